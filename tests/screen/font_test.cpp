// The font engine on the generated font device image: glyphs against the
// packaged Unifont source, measuring, wrapping and drawing rules.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "screen/font.hpp"
#include "screen_test_util.hpp"

namespace {

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(test_font_image(), nullptr) << "generated font image missing"; }
  static int w(unsigned c) { return test_font_image()->widths1[c]; }
};

// Pixel (col, row) of a glyph in the image's column-major form.
bool image_pixel(const uint8_t* g, int col, int row) {
  return row < 8 ? (g[col] >> row & 1) : (g[16 + col] >> (row - 8) & 1);
}

TEST_F(FontTest, EveryGlyphMatchesUnifontHexBitForBit) {
  std::ifstream in("/usr/share/unifont/unifont.hex");
  ASSERT_TRUE(in) << "unifont.hex not installed";
  std::string line;
  int checked = 0, mismatches = 0;
  std::vector<bool> seen(65536);
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    unsigned code = std::stoul(line.substr(0, colon), nullptr, 16);
    if (code > 0xffff) continue;
    seen[code] = true;
    std::string bits = line.substr(colon + 1);
    int width = bits.size() == 64 ? 16 : 8;
    // Control codes and the invisible format characters have no width and no pixels.
    const bool control = code < 0x20 || (code >= 0x7f && code < 0xa0) || (code >= 0x200b && code <= 0x200f) ||
                         (code >= 0x202a && code <= 0x202e) || (code >= 0x2060 && code <= 0x2064) ||
                         (code >= 0x2066 && code <= 0x206f) || code == 0xfeff;
    const uint8_t* g = test_font_image()->glyphs1[code];
    if (control) {
      EXPECT_EQ(w(code), 0) << std::hex << code;
      for (int i = 0; i < 32; ++i) EXPECT_EQ(g[i], 0) << std::hex << code;
      continue;
    }
    ASSERT_EQ(w(code), width) << std::hex << code;
    int per = width / 4;
    for (int row = 0; row < 16; ++row) {
      unsigned v = std::stoul(bits.substr(size_t(row) * per, per), nullptr, 16);
      for (int col = 0; col < 16; ++col) {
        bool want = col < width && (v >> (width - 1 - col) & 1);
        if (image_pixel(g, col, row) != want) ++mismatches;
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 50000);
  EXPECT_EQ(mismatches, 0);
  // Codes without a glyph in the source have width 0.
  for (unsigned c : {0xd800u, 0xdfffu, 0xfdd0u})
    if (!seen[c]) {
      EXPECT_EQ(w(c), 0) << std::hex << c;
    }
}

// The characters that stand for file-name bytes on the simulated disk draw
// as the replacement character.
TEST_F(FontTest, NameByteCharactersDrawAsTheReplacementCharacter) {
  for (unsigned c : {0xF700u, 0xF780u, 0xF7FFu}) {
    EXPECT_EQ(w(c), w(0xFFFD)) << std::hex << c;
    EXPECT_EQ(std::memcmp(test_font_image()->glyphs1[c], test_font_image()->glyphs1[0xFFFD], 32), 0) << std::hex << c;
  }
  EXPECT_GT(w(0xFFFD), 0);
}

TEST_F(FontTest, ByteFontIsEightPixelsAndControlCodesHaveNoWidth) {
  const font_image_t* img = test_font_image();
  for (int c = 0; c < 0x20; ++c) EXPECT_EQ(img->widths0[c], 0) << c;
  for (int c = 0x20; c < 0x7f; ++c) {
    EXPECT_GT(img->widths0[c], 0) << c;
    EXPECT_LE(img->widths0[c], 8) << c;
  }
  // 'H' has two vertical strokes: two columns with several pixels set.
  const uint8_t* h = img->glyphs0['H'];
  int strong = 0;
  for (int col = 0; col < img->widths0['H']; ++col) strong += __builtin_popcount(h[col]) >= 5;
  EXPECT_EQ(strong, 2);
}

TEST_F(FontTest, AsciiFontWidthsAndRange) {
  EXPECT_EQ(font_text_width_n(u("A").data(), 2), 8);
  EXPECT_EQ(font_text_width_n(u(" ").data(), 2), 3);
  EXPECT_EQ(font_text_width_n(u("~").data(), 2), 8);
  // A unit outside 0x20..0x7E adds nothing and does not move the pen.
  const ucs2_t accented[] = {'A', 0x00e9, 'A', 0};
  EXPECT_EQ(font_text_width_n(accented, 2), 16);
  uint16_t buf[40 * 12] = {};
  const ucs2_t only_e9[] = {0x00e9, 'A', 0};
  font_draw_text_rgb565(only_e9, 0xffff, buf, 0, 0, -1, 40, 2, 0, nullptr, 0);
  uint16_t ref[40 * 12] = {};
  font_draw_text_rgb565(u("A").data(), 0xffff, ref, 0, 0, -1, 40, 2, 0, nullptr, 0);
  EXPECT_EQ(std::memcmp(buf, ref, sizeof buf), 0);
  // Glyph ink stays within rows 0..9 and within the advance.
  for (int c = 0; c < 95; ++c) {
    const uint8_t* g = font_ascii10 + c * 32;
    for (int col = 0; col < 16; ++col) {
      EXPECT_EQ(g[16 + col] & 0xfc, 0) << "rows beyond 9, code " << c + 32;
      if (col >= font_ascii10_widths[c]) {
        EXPECT_EQ(g[col] | g[16 + col], 0) << "ink past advance " << c + 32;
      }
    }
  }
}

TEST_F(FontTest, WidthsSumAndStopAt512Units) {
  std::vector<ucs2_t> t(601, 'a');
  t[600] = 0;
  EXPECT_EQ(font_text_width(t.data()), 512 * w('a'));
  EXPECT_EQ(font_text_width(nullptr), 0);
  EXPECT_EQ(font_text_width_double(nullptr), 0);
  EXPECT_EQ(font_text_width_n(nullptr, 1), 0);
  EXPECT_EQ(font_text_width8(nullptr), 0);
  // Double size: A and B each 2w - 1; a space adds only its own width.
  EXPECT_EQ(font_text_width_double(u("AB").data()), 2 * w('A') - 1 + 2 * w('B') - 1);
  EXPECT_EQ(font_text_width_double(u("A B").data()), 2 * w('A') - 1 + w(' ') + 2 * w('B') - 1);
}

TEST_F(FontTest, LineCounting) {
  const int cw = w('a');  // 8 in Unifont
  struct Case {
    std::vector<ucs2_t> text;
    int width;
    int lines;
  } cases[] = {
      {u(""), 100, 1},
      {{'a', 0x0a, 'b', 0}, 100, 2},
      {u("aaaaa"), 5 * cw, 1},
      {u("aaaaa"), 5 * cw - 1, 2},
      {u("aaaaaaaaaa"), 3 * cw, 4},
      // A unit wider than the whole width stands on a line of its own
      // instead of looping forever.
      {u("aaa"), cw - 1, 3},
      {u("a"), 0, 1},
  };
  for (auto& c : cases) EXPECT_EQ(font_count_lines(c.text.data(), c.width), c.lines) << c.width;
  EXPECT_EQ(font_count_lines_double(u("aaaa").data(), 2 * (2 * cw - 1)), 2);
}

TEST_F(FontTest, LineStart) {
  const int cw = w('a');
  auto t = u("aaaaaa");  // three units a line at 3 * cw
  EXPECT_EQ(font_line_start(t.data(), 3 * cw, 1), 0);
  EXPECT_EQ(font_line_start(t.data(), 3 * cw, 2), 3);
  EXPECT_EQ(font_line_start(t.data(), 3 * cw, 3), -1);
  // A line feed is an ordinary (zero-width) unit here.
  const ucs2_t lf[] = {'a', 0x0a, 'a', 'a', 'a', 0};
  EXPECT_EQ(font_line_start(lf, 3 * cw, 2), 4);
}

TEST_F(FontTest, TakeLine) {
  ucs2_t dst[512];
  const ucs2_t abc[] = {'a', 'b', 0x0a, 'c', 0};
  const ucs2_t* rest = font_take_line(dst, abc, 1000);
  ASSERT_EQ(rest, abc + 3);
  EXPECT_EQ(dst[0], 'a');
  EXPECT_EQ(dst[1], 'b');
  EXPECT_EQ(dst[2], 0);
  rest = font_take_line(dst, rest, 1000);
  EXPECT_EQ(dst[0], 'c');
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(*rest, 0);
  EXPECT_EQ(font_take_line(dst, rest, 1000), nullptr);

  // 600 narrow units that all fit: the first 511 and no rest.
  std::vector<ucs2_t> many(601, 'i');
  many[600] = 0;
  ucs2_t big[512];
  EXPECT_EQ(font_take_line(big, many.data(), 100000), nullptr);
  int n = 0;
  while (big[n]) ++n;
  EXPECT_EQ(n, 511);

  // Width wrapping breaks before the unit that does not fit.
  auto t = u("aaaa");
  rest = font_take_line(dst, t.data(), 2 * w('a'));
  EXPECT_EQ(rest, t.data() + 2);
  // A unit wider than the width is taken alone.
  rest = font_take_line(dst, t.data(), 1);
  EXPECT_EQ(rest, t.data() + 1);

  // The double-size cutter gives an empty line for an empty text.
  const ucs2_t empty[] = {0};
  dst[0] = 'x';
  EXPECT_EQ(font_take_line_double(dst, empty, 100), empty);
  EXPECT_EQ(dst[0], 0);
}

TEST_F(FontTest, FitTail) {
  int start = -7;
  auto t = u("abcdef");
  EXPECT_EQ(font_fit_tail(t.data(), 1000, &start), font_text_width(t.data()));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(font_fit_tail(t.data(), 2 * w('a') + 1, &start), w('e') + w('f'));
  EXPECT_EQ(start, 4);
  start = 99;
  EXPECT_EQ(font_fit_tail(nullptr, 10, &start), 0);
  EXPECT_EQ(start, 99);
}

TEST_F(FontTest, ClipDrawsGlyphAtExactEdgeAndSkipsOnePastWhilePenMoves) {
  const int cw = w('H');
  std::vector<uint8_t> img(64 * 16 * 3, 0);
  // "HH" clipped at 2 * cw: both drawn.
  font_draw_text16(u("HH").data(), 0xffffffff, img.data(), 0, 0, 2 * cw, 16, 64 * 3, 3);
  auto col_set = [&](int x) {
    for (int y = 0; y < 16; ++y)
      if (img[(y * 64 + x) * 3]) return true;
    return false;
  };
  EXPECT_TRUE(col_set(cw + 1));
  std::fill(img.begin(), img.end(), 0);
  // Clip one pixel short: the second H is skipped, a third unit still moves on.
  font_draw_text16(u("HHH").data(), 0xffffffff, img.data(), 0, 0, 2 * cw - 1, 16, 64 * 3, 3);
  EXPECT_TRUE(col_set(1));
  EXPECT_FALSE(col_set(cw + 1));
  EXPECT_FALSE(col_set(2 * cw + 1));
  // A negative x draws nothing (compared unsigned).
  std::fill(img.begin(), img.end(), 0);
  font_draw_text16(u("H").data(), 0xffffffff, img.data(), -3, 0, 64, 16, 64 * 3, 3);
  EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](uint8_t b) { return b == 0; }));
  // Height limit: a glyph whose rows would pass the limit is skipped.
  font_draw_text16(u("H").data(), 0xffffffff, img.data(), 0, 1, 64, 16, 64 * 3, 3);
  EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](uint8_t b) { return b == 0; }));
}

// A glyph whose pen stands left of column 0 draws its visible columns into
// an RGB565 buffer (with no clip, and with a clip its right end stays within),
// and nothing lands outside the row; one wholly left of 0 with a clip draws
// nothing.
TEST_F(FontTest, Rgb565GlyphLeftOfTheRowDrawsItsVisibleColumns) {
  const ucs2_t h[] = {'H', 0};
  constexpr int kW = 40, kH = 20;
  std::vector<uint16_t> whole(kW * kH, 0), cut(kW * kH, 0);
  font_draw_text_rgb565(h, 0xffff, whole.data(), 10, 2, -1, kW, 1, 0, nullptr, 0);
  struct Case { int x, clip; bool drawn; } cases[] = {{-3, -1, true}, {-3, 30, true}, {-20, 30, false}};
  for (const Case& c : cases) {
    std::vector<uint16_t> buf(kW * kH + 2 * kW, 0x1234);
    uint16_t* rows = buf.data() + kW;  // one guard row on each side
    std::fill(rows, rows + kW * kH, uint16_t{0});
    font_draw_text_rgb565(h, 0xffff, rows, c.x, 2, c.clip, kW, 1, 0, nullptr, 0);
    int lit = 0, want = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        lit += rows[y * kW + x] == 0xffff;
        const int sx = x - c.x + 10;
        const bool on = sx >= 10 && sx < kW && whole[size_t(y * kW + sx)] == 0xffff;
        want += on;
        if (c.drawn) EXPECT_EQ(rows[y * kW + x] == 0xffff, on) << c.x << " at " << x << "," << y;
      }
    if (c.drawn) EXPECT_GT(lit, 0) << c.x;
    else EXPECT_EQ(lit, 0) << c.x;
    for (int i = 0; i < kW; ++i) {
      EXPECT_EQ(buf[size_t(i)], 0x1234) << "the row above the buffer";
      EXPECT_EQ(buf[size_t(kW + kW * kH + i)], 0x1234) << "the row below";
    }
  }
}

TEST_F(FontTest, RgbaTargetsGetTheColoursAlphaAndClearBitsLeaveTarget) {
  std::vector<uint8_t> img(16 * 16 * 4, 0x11);
  font_draw_text16(u("H").data(), 0x10203040, img.data(), 0, 0, 16, 16, 16 * 4, 4);
  int set = 0, untouched = 0;
  for (size_t i = 0; i < img.size(); i += 4) {
    if (img[i] == 0x10) {
      EXPECT_EQ(img[i + 1], 0x20);
      EXPECT_EQ(img[i + 2], 0x30);
      EXPECT_EQ(img[i + 3], 0x40);
      ++set;
    } else {
      EXPECT_EQ(img[i + 3], 0x11);
      ++untouched;
    }
  }
  EXPECT_GT(set, 10);
  EXPECT_GT(untouched, 100);
  // Other channel counts draw nothing.
  std::vector<uint8_t> two(16 * 16 * 2, 0);
  font_draw_text16(u("H").data(), 0xffffffff, two.data(), 0, 0, 16, 16, 32, 2);
  EXPECT_TRUE(std::all_of(two.begin(), two.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(FontTest, OutlineRingAndMaskNibbles) {
  constexpr int W = 32, H = 20;
  std::vector<uint16_t> buf(W * H, 0);
  std::vector<uint8_t> mask(480 * H, 0);
  font_draw_text_rgb565(u("I").data(), 0xffff, buf.data(), 4, 2, -1, W, 1, 1, mask.data(), 9);
  int ring = 0, strokes = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint16_t v = buf[y * W + x];
      int nib = (x % 2 == 0) ? mask[480 * y + x / 2] >> 4 : mask[480 * y + x / 2] & 15;
      if (v == 0xffff || v == FONT_OUTLINE_565) {
        EXPECT_EQ(nib, 9) << x << "," << y;
      }
      else EXPECT_EQ(nib, 0);
      if (v == FONT_OUTLINE_565) {
        ++ring;
        // Every outline pixel touches a stroke pixel.
        bool touches = false;
        for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
          int nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < W && ny < H && buf[ny * W + nx] == 0xffff) touches = true;
        }
        EXPECT_TRUE(touches);
      }
      if (v == 0xffff) {
        ++strokes;
        for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
          EXPECT_NE(buf[(y + dy) * W + x + dx], 0) << "stroke pixel without ring";
      }
    }
  EXPECT_GT(strokes, 5);
  EXPECT_GT(ring, strokes);
}

TEST_F(FontTest, DoubleSizeDrawsTwoByTwoBlocks) {
  constexpr int W = 40, H = 34;
  std::vector<uint16_t> one(W * H, 0), two(W * H, 0);
  font_draw_text_rgb565(u("L").data(), 0xf800, one.data(), 0, 0, -1, W, 1, 0, nullptr, 0);
  font_draw_text_rgb565_outline(u("L").data(), 0xf800, two.data(), 0, 0, -1, W, 1, 0, nullptr, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(two[(2 * y + k / 2) * W + 2 * x + k % 2], one[y * W + x]);
}

// A double-size glyph is placed by its advance (2 x width - 1) against the
// clip but inked over 2 x width columns: the full block placed with its
// advance ending at the clip still gets its last column. A glyph against the
// right edge of its image writes nothing into the next row.
TEST_F(FontTest, DoubleSizeGlyphKeepsItsLastColumnAtTheClip) {
  const ucs2_t block[] = {0x2588, 0};
  const int gw = w(0x2588);
  ASSERT_GT(gw, 0);
  const int adv = 2 * gw - 1, width = 40;
  std::vector<uint8_t> img(size_t(width) * 40 * 3, 0);
  auto col_set = [&](int x) {
    for (int y = 0; y < 40; ++y)
      if (img[(size_t(y) * width + x) * 3]) return true;
    return false;
  };
  font_draw_text_n_double(block, 0xffffffff, img.data(), 0, 0, adv, 40, width * 3, 3, 1);
  EXPECT_TRUE(col_set(adv - 1));
  EXPECT_TRUE(col_set(adv)) << "the block's second column at the clip";
  std::fill(img.begin(), img.end(), 0);
  font_draw_text_n_double(block, 0xffffffff, img.data(), 0, 0, adv - 1, 40, width * 3, 3, 1);
  EXPECT_FALSE(col_set(0)) << "one pixel past the clip: skipped";
  // Against the right edge: rows 0 to 31 of the last column inked, nothing
  // wraps to the start of the next row.
  std::fill(img.begin(), img.end(), 0);
  font_draw_text_n_double(block, 0xffffffff, img.data(), width - adv, 0, width, 40, width * 3, 3, 1);
  EXPECT_TRUE(col_set(width - 1));
  EXPECT_FALSE(col_set(0));
  // The same into a 16-bit buffer with no clip (-1), outlined: nothing of the
  // glyph or its ring lands at the start of the next rows.
  std::vector<uint16_t> fb(size_t(width) * 40, 0);
  font_draw_text_rgb565_outline(block, 0xffff, fb.data(), width - adv, 2, -1, width, 1, 1, nullptr, 0);
  EXPECT_EQ(fb[size_t(10) * width + width - 1], 0xffff);
  for (int y = 0; y < 40; ++y) EXPECT_EQ(fb[size_t(y) * width], 0) << "row " << y;
}

TEST(FontNibble, EvenIndexHighOddIndexLow) {
  uint8_t b[2] = {0, 0};
  font_put_nibble(b, 0, 0xA);
  font_put_nibble(b, 1, 0x5);
  font_put_nibble(b, 3, 0xF);
  EXPECT_EQ(b[0], 0xA5);
  EXPECT_EQ(b[1], 0x0F);
}

}  // namespace
