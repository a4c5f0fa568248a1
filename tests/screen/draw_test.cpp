// Pixel operations, icon strips, text into images and the image helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "screen/draw.hpp"
#include "screen/ui_text.hpp"
#include "screen_test_util.hpp"

namespace {

GdkPixbuf* make(bool alpha, int w, int h, uint32_t fill) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  gdk_pixbuf_fill(pb, fill);
  return pb;
}

struct Pixbufs {
  std::vector<GdkPixbuf*> v;
  GdkPixbuf* operator()(bool alpha, int w, int h, uint32_t fill) {
    v.push_back(make(alpha, w, h, fill));
    return v.back();
  }
  ~Pixbufs() {
    for (auto* p : v) g_object_unref(p);
  }
};

class DrawTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_font_image();
    draw_load_strips();
  }
  Pixbufs pb;
};

TEST_F(DrawTest, BlendRule) {
  struct Case {
    uint8_t src, alpha, dst, want;
  } cases[] = {
      {0, 0, 200, 200},      // alpha 0 leaves the target
      {17, 255, 200, 17},    // alpha 255 copies
      {0, 128, 255, 127},    // black over white at 128
      {255, 128, 0, 128},    // white over black at 128
      {255, 1, 255, 255},    // two truncated quotients never exceed 255
  };
  for (const Case& c : cases) {
    GdkPixbuf* s = pb(true, 1, 1, uint32_t(c.src) << 24 | uint32_t(c.src) << 16 | uint32_t(c.src) << 8 | c.alpha);
    GdkPixbuf* d = pb(true, 1, 1, uint32_t(c.dst) << 24 | uint32_t(c.dst) << 16 | uint32_t(c.dst) << 8 | 0x33);
    draw_blend(s, 0, 0, 1, 1, d, 0, 0);
    EXPECT_EQ(px(d, 0, 0)[0], c.want) << int(c.src) << "/" << int(c.alpha) << "/" << int(c.dst);
    EXPECT_EQ(px(d, 0, 0)[3], 0x33) << "target alpha untouched";
  }
}

TEST_F(DrawTest, FillStoresAlphaOnlyInFourChannelImages) {
  GdkPixbuf* a = pb(true, 4, 4, 0);
  GdkPixbuf* b = pb(false, 4, 4, 0);
  draw_fill(a, 0x11223344, 1, 1, 2, 2);
  draw_fill(b, 0x11223344, 1, 1, 2, 2);
  EXPECT_EQ(px(a, 1, 1)[3], 0x44);
  EXPECT_EQ(rgb_at(a, 2, 2), 0x112233u);
  EXPECT_EQ(rgb_at(b, 2, 2), 0x112233u);
  EXPECT_EQ(rgb_at(b, 0, 0), 0u);
  EXPECT_EQ(rgb_at(b, 3, 3), 0u);
}

TEST_F(DrawTest, FillAlphaAndBrightness) {
  GdkPixbuf* a = pb(false, 2, 1, 0xffffffff);
  draw_fill_alpha(a, 0x00000080, 0, 0, 1, 1);
  EXPECT_EQ(px(a, 0, 0)[0], 127);  // 0 * 128 / 255 + 255 * 127 / 255
  EXPECT_EQ(px(a, 1, 0)[0], 255);
  GdkPixbuf* b = pb(true, 1, 1, 0x64c8fa10);
  draw_scale_brightness(b, 1.5f, 0, 0, 1, 1);
  // k = 382: 100 -> 149, 200 -> 255 (capped), 250 -> 255; alpha untouched.
  EXPECT_EQ(px(b, 0, 0)[0], 149);
  EXPECT_EQ(px(b, 0, 0)[1], 255);
  EXPECT_EQ(px(b, 0, 0)[3], 0x10);
  GdkPixbuf* c = pb(false, 1, 1, 0x64c8faff);
  draw_scale_brightness(c, 1.0f, 0, 0, 1, 1);
  EXPECT_EQ(rgb_at(c, 0, 0), 0x64c8fau);
  draw_scale_brightness(c, 0.5f, 0, 0, 1, 1);  // k = 127
  EXPECT_EQ(px(c, 0, 0)[0], 100 * 127 / 255);
}

TEST_F(DrawTest, CopyAndKeyedCopyAlphaRules) {
  GdkPixbuf* rgb = pb(false, 3, 1, 0);
  // Pixels: (0, 9, 9), (50, 1, 1), (60, 2, 2): red of the next pixel is the alpha.
  uint8_t* p = gdk_pixbuf_get_pixels(rgb);
  const uint8_t vals[9] = {0, 9, 9, 50, 1, 1, 60, 2, 2};
  std::memcpy(p, vals, 9);
  GdkPixbuf* dst = pb(true, 3, 1, 0xaaaaaa20);
  draw_copy(rgb, 0, 0, 3, 1, dst, 0, 0);
  EXPECT_EQ(px(dst, 0, 0)[3], 255) << "from RGB the copy is opaque";
  GdkPixbuf* dst2 = pb(false, 3, 1, 0xaaaaaaff);
  draw_copy_keyed(rgb, 0, 0, 3, 1, dst2, 0, 0);
  EXPECT_EQ(rgb_at(dst2, 0, 0), 0x000909u);  // next red 50: drawn
  EXPECT_EQ(rgb_at(dst2, 1, 0), 0x320101u);  // next red 60: drawn
  EXPECT_EQ(rgb_at(dst2, 2, 0), 0xaaaaaau);  // last of the row: alpha 0
  GdkPixbuf* rgba = pb(true, 2, 1, 0);
  uint8_t* q = gdk_pixbuf_get_pixels(rgba);
  const uint8_t v2[8] = {1, 2, 3, 0, 4, 5, 6, 9};
  std::memcpy(q, v2, 8);
  GdkPixbuf* dst3 = pb(true, 2, 1, 0x77777733);
  draw_copy_keyed(rgba, 0, 0, 2, 1, dst3, 0, 0);
  EXPECT_EQ(rgb_at(dst3, 0, 0), 0x777777u);
  EXPECT_EQ(rgb_at(dst3, 1, 0), 0x040506u);
  EXPECT_EQ(px(dst3, 1, 0)[3], 0x33) << "keyed copy never writes alpha";
}

TEST_F(DrawTest, CopiesStayInsideTheirImages) {
  // A rectangle from data that reaches past either image is cut to fit.
  GdkPixbuf* s = pb(false, 4, 4, 0x102030ff);
  GdkPixbuf* d = pb(false, 6, 6, 0);
  draw_copy(s, 2, 2, 10, 10, d, 4, 4);
  EXPECT_EQ(rgb_at(d, 5, 5), 0x102030u);
  EXPECT_EQ(rgb_at(d, 3, 3), 0u);
  draw_fill(d, 0xffffffff, -5, -5, 100, 100);
  EXPECT_EQ(rgb_at(d, 0, 0), 0xffffffu);
  draw_blend(s, -1, 0, 3, 3, d, -2, 7);
}

TEST_F(DrawTest, TileAndStretch) {
  GdkPixbuf* s = pb(true, 2, 1, 0);
  uint8_t* p = gdk_pixbuf_get_pixels(s);
  const uint8_t v[8] = {10, 0, 0, 200, 20, 0, 0, 100};
  std::memcpy(p, v, 8);
  GdkPixbuf* d = pb(true, 7, 1, 0);
  draw_tile_block(s, 0, 0, 2, 1, d, 1, 0, -1);  // count = (7 - 1) / 2 = 3
  EXPECT_EQ(px(d, 1, 0)[0], 10);
  EXPECT_EQ(px(d, 2, 0)[3], 100);
  EXPECT_EQ(px(d, 6, 0)[0], 20);
  EXPECT_EQ(px(d, 0, 0)[0], 0);
  GdkPixbuf* d2 = pb(true, 5, 1, 0);
  draw_hstretch(s, d2, 1, 0, 3);
  EXPECT_EQ(px(d2, 3, 0)[0], 10);
  EXPECT_EQ(px(d2, 3, 0)[3], 200);
  EXPECT_EQ(px(d2, 4, 0)[0], 0);
  GdkPixbuf* h = draw_new_hstretched(s, 9);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(h), 9);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(h));
  EXPECT_EQ(px(h, 8, 0)[0], 10);
  g_object_unref(h);
  GdkPixbuf* d3 = pb(true, 2, 4, 0);
  draw_vstretch(s, d3, 0, 1, 2);
  EXPECT_EQ(px(d3, 1, 2)[0], 20);
  EXPECT_EQ(px(d3, 1, 3)[0], 0);
}

TEST_F(DrawTest, FloorBytes) {
  GdkPixbuf* a = pb(false, 2, 1, 0x0004ffff);
  draw_floor_bytes(a);
  EXPECT_EQ(rgb_at(a, 0, 0), 0x0505ffu);
}

TEST_F(DrawTest, StripCellsAndCounts) {
  GdkPixbuf* d = pb(true, 40, 20, 0x12345678);
  GdkPixbuf* ref = pb(true, 40, 20, 0x12345678);
  draw_strip_cell(d, 0, 0, 14, -1);
  draw_strip_cell(d, 0, 0, 14, 11);  // = count
  draw_strip_cell(d, 0, 0, 25, 0);
  draw_strip_cell(d, 0, 0, -1, 0);
  EXPECT_EQ(std::memcmp(gdk_pixbuf_get_pixels(d), gdk_pixbuf_get_pixels(ref), 40 * 20 * 4), 0);
  draw_strip_cell(d, 0, 0, 14, 6);
  EXPECT_NE(std::memcmp(gdk_pixbuf_get_pixels(d), gdk_pixbuf_get_pixels(ref), 40 * 20 * 4), 0);
  EXPECT_EQ(draw_strip_cell_width(5), 16);
  EXPECT_EQ(draw_strip_cell_width(22), 31);
  // The table's geometry matches the images.
  for (int s = 0; s < ICON_STRIP_COUNT; ++s) {
    ASSERT_NE(icon_strips[s].image, nullptr) << s;
    EXPECT_EQ(gdk_pixbuf_get_height(icon_strips[s].image), icon_strips[s].height) << s;
    EXPECT_GE(gdk_pixbuf_get_width(icon_strips[s].image), icon_strips[s].cell_width * icon_strips[s].cell_count) << s;
  }
}

TEST_F(DrawTest, DigitsTakeOneCellPerCharacter) {
  // 3:07 on strip 0 draws cells 5, 12, 2, 9 at x, x + 9, x + 18, x + 27.
  GdkPixbuf* d = pb(false, 60, 12, 0);
  draw_digits(d, 2, 0, 0, "3:07");
  const int cells[4] = {5, 12, 2, 9};
  for (int i = 0; i < 4; ++i) {
    GdkPixbuf* one = pb(false, 9, 12, 0);
    draw_blend(icon_strips[0].image, cells[i] * 9, 0, 9, 12, one, 0, 0);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 9; ++x) ASSERT_EQ(rgb_at(d, 2 + 9 * i + x, y), rgb_at(one, x, y)) << i;
  }
  // Characters outside '.'..':' keep their cell empty.
  GdkPixbuf* e = pb(false, 30, 12, 0);
  draw_digits(e, 0, 0, 0, "a1");
  for (int x = 0; x < 9; ++x)
    for (int y = 0; y < 12; ++y) EXPECT_EQ(rgb_at(e, x, y), 0u);
}

TEST_F(DrawTest, LargeDigitsLeaveTargetWhereTheNeighbourIsBlack) {
  GdkPixbuf* d = pb(false, 18, 23, 0x406080ff);
  draw_digits(d, 0, 0, 2, "1");
  const uint8_t* strip = gdk_pixbuf_get_pixels(icon_strips[2].image);
  const int rs = gdk_pixbuf_get_rowstride(icon_strips[2].image);
  int kept = 0, drawn = 0;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 17; ++x) {
      uint8_t next_red = strip[y * rs + (3 * 18 + x + 1) * 3];
      if (next_red == 0) {
        EXPECT_EQ(rgb_at(d, x, y), 0x406080u) << x << "," << y;
        ++kept;
      } else {
        ++drawn;
      }
    }
  EXPECT_GT(kept, 100);
  EXPECT_GT(drawn, 10);
}

TEST_F(DrawTest, TypeIconCells) {
  struct Case {
    int code, cell;
  } cases[] = {{11, 1}, {16, 1}, {18, 1}, {12, 5}, {13, 4}, {15, 4}, {19, 4}, {14, 3}, {20, 0}, {60, 0},
               {64, 7}, {69, 7}, {74, 7}, {65, 10}, {66, 9}, {67, 8}, {70, 8}, {71, 8}, {73, 15}, {61, 6},
               {110, 6}, {111, 19}, {112, 17}, {113, 20}, {114, 16}, {161, 23}, {162, 24}, {163, 24},
               {211, 2}, {222, 2}, {223, 2}, {212, 26}, {231, 26}, {5, 26}, {170, 26}, {-1, 26}};
  for (const Case& c : cases) EXPECT_EQ(type_icon_cell(c.code), c.cell) << c.code;
}

TEST_F(DrawTest, ButtonFrameAndLabelPlacement) {
  GdkPixbuf* d = pb(false, 100, 30, 0x010101ff);
  draw_button(d, 10, 5, 70, 19, 0x9eb6ffff, 0xe3f8ffff, 0x3788abff, nullptr, 0);
  EXPECT_EQ(rgb_at(d, 10, 5), 0x010101u) << "corners stay";
  EXPECT_EQ(rgb_at(d, 79, 23), 0x010101u);
  EXPECT_EQ(rgb_at(d, 10, 6), 0xe3f8ffu);
  EXPECT_EQ(rgb_at(d, 11, 5), 0xe3f8ffu);
  EXPECT_EQ(rgb_at(d, 40, 15), 0x9eb6ffu);
  EXPECT_EQ(rgb_at(d, 40, 23), 0x3788abu);
  EXPECT_EQ(rgb_at(d, 79, 10), 0x3788abu);
  // A label wider than the button starts 4 pixels inside the left edge.
  GdkPixbuf* e = pb(false, 100, 30, 0);
  auto wide = u("WWWWWWWWWWWW");
  draw_button(e, 10, 5, 40, 19, 0x000000ff, 0x000000ff, 0x000000ff, wide.data(), 0xffffffff);
  int first = -1;
  for (int x = 0; x < 100 && first < 0; ++x)
    for (int y = 0; y < 30; ++y)
      if (rgb_at(e, x, y) == 0xffffffu) {
        first = x;
        break;
      }
  GdkPixbuf* ref = pb(false, 100, 30, 0);
  draw_text(wide.data(), ref, 0xffffffff, 0, 14, 7, 50);
  int ref_first = -1;
  for (int x = 0; x < 100 && ref_first < 0; ++x)
    for (int y = 0; y < 30; ++y)
      if (rgb_at(ref, x, y) == 0xffffffu) {
        ref_first = x;
        break;
      }
  EXPECT_EQ(first, ref_first);
  EXPECT_GE(first, 14);
}

TEST_F(DrawTest, TextPositionRules) {
  auto t = u("HI");
  GdkPixbuf* a = pb(false, 40, 16, 0);
  GdkPixbuf* b = pb(false, 40, 16, 0);
  draw_text(t.data(), a, 0xffffffff, 0, -5, 0, -1);  // x below 0 -> 0, clip -1 -> width
  draw_text(t.data(), b, 0xffffffff, 0, 0, 0, 40);
  EXPECT_EQ(std::memcmp(gdk_pixbuf_get_pixels(a), gdk_pixbuf_get_pixels(b),
                        size_t(gdk_pixbuf_get_rowstride(a)) * 16), 0);
  // A clip past the image's right edge is held at the edge.
  GdkPixbuf* c = pb(false, 12, 16, 0);
  draw_text(u("HHHH").data(), c, 0xffffffff, 0, 0, 0, 1000);
  draw_text(nullptr, c, 0xffffffff, 0, 0, 0, -1);
}

TEST_F(DrawTest, WrappedTextCentresEachLine) {
  GdkPixbuf* d = pb(false, 200, 40, 0);
  auto t = u("AB\nC");
  draw_text_wrapped(t.data(), d, 0xffffffff, 0, 0, 0, 2, 0.5f, 16, 200, 0);
  // Line 2 "C" is centred: x = 0.5 * (200 - w(C)).
  GdkPixbuf* ref = pb(false, 200, 40, 0);
  draw_text(u("C").data(), ref, 0xffffffff, 0, int(0.5f * float(200 - font_text_width(u("C").data()))), 16, 200);
  for (int y = 16; y < 32; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(rgb_at(d, x, y), rgb_at(ref, x, y)) << x << "," << y;
  // Three lines with max 2: nothing below row 32.
  GdkPixbuf* e = pb(false, 200, 60, 0);
  draw_text_wrapped(u("A\nB\nC").data(), e, 0xffffffff, 0, 0, 0, 2, 0.0f, 16, 200, 0);
  for (int y = 32; y < 60; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(rgb_at(e, x, y), 0u);
}

TEST(ImageHelpers, FitSizeKeepAspect) {
  struct Case {
    int w, h, mw, mh, ow, oh;
  } cases[] = {{1000, 500, 480, 272, 480, 240}, {500, 1000, 480, 272, 136, 272}, {300, 200, 480, 272, 300, 200},
               {640, 480, 480, 272, 363, 272},  {100, 100, 480, 272, 100, 100}, {481, 100, 480, 272, 480, 100}};
  for (const Case& c : cases) {
    int ow = 0, oh = 0;
    fit_size_keep_aspect(c.w, c.h, c.mw, c.mh, &ow, &oh);
    EXPECT_EQ(ow, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(oh, c.oh) << c.w << "x" << c.h;
  }
}

TEST(ImageHelpers, SizeBudget) {
  struct Case {
    int type, w, h, against, progressive;
    uint32_t budget;
    int ok;
  } cases[] = {
      {112, 1600, 1200, 0, 0, 0, 0},         // 5,760,000 bytes
      {112, 1024, 768, 0, 0, 0, 1},          // 2,359,296
      {112, 1000, 720, 1, 1, 0x570000, 1},   // 2,880,000 against the replaced budget
      {112, 1001, 720, 1, 1, 0x570000, 0},
      {113, 1024, 768, 0, 0, 0, 1},          // 4 bytes: 3,145,728 exactly
      {113, 1025, 768, 0, 0, 0, 0},
      {111, 100, 100, 1, 0, 29999, 0},
      {111, 100, 100, 1, 0, 30000, 1},
      // Header values whose product overflows 32 bits are refused.
      {112, 65536, 65536, 0, 0, 0, 0},
      {112, 70000, 70000, 1, 0, 0xffffffffu, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(image_size_ok(c.type, c.w, c.h, c.against, c.progressive, c.budget), c.ok) << c.w << "x" << c.h;
}

TEST(TextHelpers, ThousandsGrouping) {
  struct Case {
    long long v;
    const char* s;
  } cases[] = {{1234567, "1,234,567"}, {12, "12"}, {0, "0"}, {-1234, "-1,234"}, {-123, "-,123"}, {123, "123"},
               {1000, "1,000"}};
  for (const Case& c : cases) {
    char buf[128];
    format_thousands(buf, c.v);
    EXPECT_STREQ(buf, c.s);
  }
}

TEST(TextHelpers, WidenAndCentre) {
  test_font_image();
  ucs2_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  const char src[] = "a\xe9";
  EXPECT_EQ(ucs2_from_ascii(src, 0, out), src);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 9);
  ucs2_from_ascii(src, 2, out);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 0x00e9);
  EXPECT_EQ(out[2], 0);
  // A text wider than the range gives 0, never a negative x.
  std::vector<ucs2_t> wide(14, 'a');  // 13 x 8 = 104 pixels
  wide.back() = 0;
  EXPECT_EQ(text_centre_x(wide.data(), 10, 50), 0);
  EXPECT_EQ(text_centre_x(u("aa").data(), 10, 50), 10 + (50 - 16) / 2);
}

}  // namespace

namespace {

// With the bidi flag a right-to-left line is drawn in display order.
TEST_F(DrawTest, WrappedTextWithBidiDrawsDisplayOrder) {
  const ucs2_t hebrew[] = {0x05d0, 0x05d1, 0x05d2, 0};  // alef bet gimel
  const ucs2_t reversed[] = {0x05d2, 0x05d1, 0x05d0, 0};
  GdkPixbuf* a = pb(false, 100, 16, 0);
  GdkPixbuf* b = pb(false, 100, 16, 0);
  draw_text_wrapped(hebrew, a, 0xffffffff, 0, 0, 0, 1, 0.0f, 16, 100, 1);
  draw_text(reversed, b, 0xffffffff, 0, 0, 0, 100);
  EXPECT_EQ(std::memcmp(gdk_pixbuf_get_pixels(a), gdk_pixbuf_get_pixels(b), size_t(gdk_pixbuf_get_rowstride(a)) * 16),
            0);
  // Without it the units are drawn as given.
  GdkPixbuf* c = pb(false, 100, 16, 0);
  draw_text_wrapped(hebrew, c, 0xffffffff, 0, 0, 0, 1, 0.0f, 16, 100, 0);
  EXPECT_NE(std::memcmp(gdk_pixbuf_get_pixels(c), gdk_pixbuf_get_pixels(b), size_t(gdk_pixbuf_get_rowstride(c)) * 16),
            0);
}

}  // namespace
