// Bitmap font engine over the font device's mapped image.
#include "screen/font.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/fontdev.hpp"

// Measures, wraps and draws text from column-wise bitmap glyphs into RGB/RGBA images and RGB565
// buffers. Measuring, wrapping and drawing share one set of width and glyph tables, so a measured
// width matches the pen's movement. Mapping the device, or handing in an image, switches fonts 0
// and 1 from empty tables to real ones; until then they measure zero and draw nothing, while font
// 2 works from its built-in tables. The line takers cut a text into buffers that the text drawers
// can then put out one by one.
const uint8_t font_ascii10[95 * 32] = {
#include "screen/font_ascii10_data.inc"
};

// Indexed by code minus 32: 'A' (65) is entry 33, 8 pixels wide.
const uint8_t font_ascii10_widths[95] = {3, 3, 6, 9, 7, 11, 8, 4, 5, 5, 7, 7, 4, 5, 3, 6, 6, 5, 6, 6, 7, 6, 6, 6,
                                         6, 6, 3, 4, 8, 8, 8, 6, 10, 8, 7, 8, 8, 7, 7, 8, 8, 5, 5, 7, 6, 9, 8, 9,
                                         7, 9, 7, 7, 7, 8, 7, 11, 7, 7, 7, 5, 6, 5, 8, 7, 4, 6, 7, 6, 7, 6, 4, 7,
                                         7, 3, 4, 7, 3, 9, 7, 7, 7, 7, 5, 5, 4, 7, 7, 9, 6, 7, 5, 6, 5, 6, 8};

namespace {
// Tables that stand in for a missing device: every glyph empty and zero wide.
uint8_t empty_widths[65536];
// One glyph is enough here, because the zero widths stop the drawers before they index further in.
uint8_t empty_glyphs[32];
}  // namespace

// These three tables and the three below are indexed by font number, so their order must stay the
// same; set_tables replaces the empty entries.
const uint8_t* font_glyph_tables[3] = {empty_glyphs, empty_glyphs, font_ascii10};
const uint8_t* font_width_tables[3] = {empty_widths, empty_widths, font_ascii10_widths};
const int font_heights[3] = {8, 16, 10};
// Subtracted from a code before either table is indexed, since font 2's tables start at the space.
const int font_code_low[3] = {0, 0, 32};
const int font_code_high[3] = {255, 65535, 126};
int font_fd = -1;
font_image_t* font_base = nullptr;

namespace {
constexpr int kMaxUnits = 512;
constexpr int kMaxCountUnits = 10000;
// One less than the 512 units of a line buffer, which leaves room for the terminator.
constexpr int kLineUnits = 511;
const uint8_t* glyphs_of[3] = {};
bool tables_set = false;

// Pointers of font 1 (and 0) are only valid after an image was mapped.
inline int w1(unsigned c) { return tables_set ? font_width_tables[1][c & 0xffff] : 0; }
// Advance at double size: a width of 8 gives 15, as the last doubled column is not counted, while
// a space keeps its single width. The double-size drawers use the same formula, so both must
// change together.
inline int wd(unsigned c) { return c == 0x20 ? w1(c) : 2 * w1(c) - 1; }

// Keeps pointers into the image instead of copying it, so the image must outlive all measuring and
// drawing.
void set_tables(font_image_t* img) {
  font_base = img;
  font_glyph_tables[0] = &img->glyphs0[0][0];
  font_width_tables[0] = img->widths0;
  font_glyph_tables[1] = &img->glyphs1[0][0];
  font_width_tables[1] = img->widths1;
  font_glyph_tables[2] = font_ascii10;
  font_width_tables[2] = font_ascii10_widths;
  tables_set = true;
  (void)glyphs_of;
}

// A glyph is 32 bytes, one byte per column for the top eight rows, then 16 more for the rows
// below, with bit 0 uppermost. Column 3, row 10 is bit 2 of byte 19.
inline bool bit32(const uint8_t* g, int col, int row) {
  return row < 8 ? (g[col] >> row & 1) : (g[16 + col] >> (row - 8) & 1);
}

// Overwrites without blending: 0xFF8000C0 stores FF, 80, 00, and the C0 only where there is a
// fourth channel.
inline void put_image_pixel(uint8_t* pixels, int x, int y, int rowstride, int channels, uint32_t colour) {
  uint8_t* p = pixels + size_t(y) * size_t(rowstride) + size_t(x) * size_t(channels);
  p[0] = uint8_t(colour >> 24);
  p[1] = uint8_t(colour >> 16);
  p[2] = uint8_t(colour >> 8);
  if (channels == 4) p[3] = uint8_t(colour);
}

// Font 0 is refused because its glyphs are 8 bytes long and the callers step by 32.
bool font_ok(int font) { return font == 1 || font == 2; }

// The clip tests compare unsigned, so a negative clip means no clip. A pen
// left of the target (or above it) draws nothing: a sum that wraps round
// would otherwise pass the test and write before the buffer.
inline bool past(int pos, int size, int limit) {
  if (pos < 0) return true;
  // With a limit of 480, a glyph 8 wide at 473 ends at 481 and is left out whole, not cut. A limit
  // of -1 becomes the largest unsigned value, which no such sum exceeds.
  return unsigned(pos) + unsigned(size) > unsigned(limit);
}
}  // namespace

void font_use_image(font_image_t* image) { set_tables(image); }

// Returns 1, or -1 with the tables left as they were, so text calls still work after a failure.
int font_open() {
#ifdef PLAYER_FONT_IMAGE
  plat_fontdev_set_source(PLAYER_FONT_IMAGE);
#endif
  font_fd = plat_fontdev_open();
  if (font_fd < 0) {
    font_fd = -1;
    return -1;
  }
  void* m = mmap(nullptr, FONT_IMAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, font_fd, 0);
  if (m == MAP_FAILED) {
    close(font_fd);
    font_fd = -1;
    return -1;
  }
  set_tables(static_cast<font_image_t*>(m));
  return 1;
}

// Closing the descriptor does not undo the mapping, so the table pointers stay usable afterwards.
// A second call does nothing.
void font_close() {
  if (font_fd >= 0) close(font_fd);
  font_fd = -1;
}

const uint8_t* font_width_table() { return font_width_tables[1]; }

int font_height(int font) { return font >= 0 && font <= 2 ? font_heights[font] : 0; }

int font_text_width(const ucs2_t* text) {
  if (!text) return 0;
  int sum = 0;
  for (int i = 0; i < kMaxUnits && text[i]; ++i) sum += w1(text[i]);
  return sum;
}

int font_text_width_double(const ucs2_t* text) {
  if (!text) return 0;
  int sum = 0;
  for (int i = 0; i < kMaxUnits && text[i]; ++i) sum += wd(text[i]);
  return sum;
}

// Codes outside the font's range add nothing, just as font_draw_text_n skips them without moving
// the pen.
int font_text_width_n(const ucs2_t* text, int font) {
  if (!text || font < 0 || font > 2) return 0;
  if (font != 2 && !tables_set) return 0;
  int sum = 0;
  for (int i = 0; i < kMaxUnits && text[i]; ++i) {
    int c = text[i];
    if (c < font_code_low[font] || c > font_code_high[font]) continue;
    sum += font_width_tables[font][c - font_code_low[font]];
  }
  return sum;
}

int font_text_width8(const char* text) {
  if (!text || !tables_set) return 0;
  int sum = 0;
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  for (int i = 0; i < kMaxUnits && text[i]; ++i) sum += font_width_tables[0][uint8_t(text[i])];
  return sum;
}

// Finds the longest end of the text that fits, adding widths from the last unit backwards. With
// four units of 6 and a width of 15 it returns 12 and sets the start to 2. If even the last unit
// is too wide, the start is the text's length and the result 0; a null text leaves start_out
// unwritten.
int font_fit_tail(const ucs2_t* text, int width, int* start_out) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  int sum = 0;
  for (size_t i = n; i-- > 0;) {
    int a = w1(text[i]);
    if (sum + a > width) {
      *start_out = int(i + 1);
      return sum;
    }
    sum += a;
  }
  *start_out = 0;
  return sum;
}

namespace {
// Line counting shared by the single and double size; a unit wider than the
// whole width stands on a line of its own instead of breaking forever.
template <typename Adv>
int count_lines(const ucs2_t* text, int width, Adv adv) {
  if (!text) return 1;
  int lines = 1, lw = 0;
  for (int i = 0; i <= kMaxCountUnits - 1;) {
    unsigned u = text[i];
    if (!u) return lines;
    if (u == 0x0a) {
      lw = 0;
      ++lines;
    }
    int a = adv(u);
    // The unit is not consumed here but tried again on the new line. The test for a non-empty line
    // makes sure that the retry is accepted, however wide the unit is. With a width of 20 and
    // units of 8, the third unit (24) opens line two.
    if (lw + a > width && lw != 0) {
      ++lines;
      lw = 0;
      continue;
    }
    lw += a;
    ++i;
  }
  return lines;
}

// Breaks at the unit that no longer fits, not at word ends, and returns where the next line
// starts.
template <typename Adv>
const ucs2_t* take_line(ucs2_t* dst, const ucs2_t* src, int width, Adv adv) {
  int lw = 0, n = 0;
  for (const ucs2_t* p = src;; ++p) {
    if (!*p) {
      dst[n] = 0;
      // Pointing at the terminator lets the next font_take_line call return null and end the
      // caller's loop.
      return p;
    }
    if (*p == 0x0a) {
      dst[n] = 0;
      return p + 1;
    }
    int a = adv(*p);
    // Requiring at least one unit in the line keeps a unit wider than the line from returning the
    // same position again and again.
    if (lw + a > width && n > 0) {
      dst[n] = 0;
      return p;
    }
    dst[n++] = *p;
    lw += a;
    if (n == kLineUnits) {
      dst[n] = 0;
      // A full buffer ends the text: dst still holds a valid line of 511 units, but the rest is
      // not reachable through the result.
      return nullptr;
    }
  }
}
}  // namespace

// A trailing line feed counts as one more, empty line, which font_take_line does not hand out.
int font_count_lines(const ucs2_t* text, int width) { return count_lines(text, width, w1); }
int font_count_lines_double(const ucs2_t* text, int width) { return count_lines(text, width, wd); }

int font_line_start(const ucs2_t* text, int width, int n) {
  if (n <= 1) return 0;
  if (!text) return -1;
  int count = 1, lw = 0;
  for (int i = 0; i <= kMaxCountUnits - 1;) {
    unsigned u = text[i];
    if (!u) return -1;
    int a = w1(u);
    if (lw + a > width && lw != 0) {
      lw = 0;
      if (++count == n) return i;
      continue;
    }
    lw += a;
    ++i;
  }
  return -1;
}

const ucs2_t* font_take_line(ucs2_t* dst, const ucs2_t* src, int width) {
  // dst is not written in this case, so its old content must not be taken for a line.
  if (!src || !*src) return nullptr;
  return take_line(dst, src, width, w1);
}

const ucs2_t* font_take_line_double(ucs2_t* dst, const ucs2_t* src, int width) {
  if (!src) return nullptr;
  // Unlike the single-size version, an empty text gives an empty line and a non-null result, so a
  // loop has to check for the terminator itself.
  if (!*src) {
    dst[0] = 0;
    return src;
  }
  return take_line(dst, src, width, wd);
}

// Takes a table index, not a character code, and reports the width before any clipping, so the
// caller can advance past a glyph that was not drawn.
int font_draw_glyph16(int code, int* width_out, uint32_t colour, uint8_t* pixels, int x, int y, int clip_x,
                      int limit_y, int rowstride, int channels, int height, const uint8_t* widths,
                      const uint8_t* glyphs) {
  int w = widths[code];
  *width_out = w;
  if (w == 0) return 0;
  if (past(x, w, clip_x) || past(y, height, limit_y)) return 0;
  if (channels != 3 && channels != 4) return 0;
  // A glyph stores 16 columns; a larger width only widens the advance.
  if (w > 16) w = 16;
  const uint8_t* g = glyphs + size_t(code) * 32;
  for (int c = 0; c < w; ++c)
    for (int r = 0; r < height; ++r)
      if (bit32(g, c, r)) put_image_pixel(pixels, x + c, y + r, rowstride, channels, colour);
  return 1;
}

// The result is 1 on every path, so it does not tell whether anything was drawn.
int font_draw_text_n(const ucs2_t* text, uint32_t colour, uint8_t* pixels, int x, int y, int clip_x, int limit_y,
                     int rowstride, int channels, int font) {
  if (!text || !font_ok(font) || (font == 1 && !tables_set)) return 1;
  for (int i = 0; i < kMaxUnits && text[i]; ++i) {
    int c = text[i];
    if (c < font_code_low[font] || c > font_code_high[font]) continue;
    int w = 0;
    font_draw_glyph16(c - font_code_low[font], &w, colour, pixels, x, y, clip_x, limit_y, rowstride, channels,
                      font_heights[font], font_width_tables[font], font_glyph_tables[font]);
    x += w;
  }
  return 1;
}

int font_draw_text16(const ucs2_t* text, uint32_t colour, uint8_t* pixels, int x, int y, int clip_x, int limit_y,
                     int rowstride, int channels) {
  return font_draw_text_n(text, colour, pixels, x, y, clip_x, limit_y, rowstride, channels, 1);
}

int font_draw_text_n_double(const ucs2_t* text, uint32_t colour, uint8_t* pixels, int x, int y, int clip_x,
                            int limit_y, int rowstride, int channels, int font) {
  if (!text || !font_ok(font) || (font == 1 && !tables_set)) return 1;
  if (channels != 3 && channels != 4) return 1;
  const int h = font_heights[font];
  for (int i = 0; i < kMaxUnits && text[i]; ++i) {
    int c = text[i];
    if (c < font_code_low[font] || c > font_code_high[font]) continue;
    int gi = c - font_code_low[font];
    int w = font_width_tables[font][gi];
    int adv = c == 0x20 ? w : 2 * w - 1;
    // Here too a glyph is drawn whole or not at all, tested with its doubled height; the pen moves
    // on either way.
    bool fits = !past(x, adv, clip_x) && !past(y, 2 * h, limit_y);
    if (w > 0 && fits) {
      const uint8_t* g = font_glyph_tables[font] + size_t(gi) * 32;
      for (int col = 0; col < w && col < 16; ++col)
        for (int r = 0; r < h; ++r)
          if (bit32(g, col, r))
            for (int dy = 0; dy < 2; ++dy)
              for (int dx = 0; dx < 2; ++dx)
                // A glyph covers one column more than its advance, so one
                // placed against a clip at the image's right edge would put
                // that column into the next row (past the pixels in the last
                // row): a pixel outside its row is dropped.
                if ((x + 2 * col + dx + 1) * channels <= rowstride)
                  put_image_pixel(pixels, x + 2 * col + dx, y + 2 * r + dy, rowstride, channels, colour);
    }
    x += adv;
  }
  return 1;
}

int font_draw_glyph8(int code, int* width_out, uint32_t colour, uint8_t* pixels, int x, int y, int clip_x,
                     int limit_y, int rowstride, int channels) {
  if (!tables_set) {
    *width_out = 0;
    return 0;
  }
  int w = font_width_tables[0][code & 0xff];
  *width_out = w;
  if (w == 0) return 0;
  if (past(x, w, clip_x) || past(y, 8, limit_y)) return 0;
  if (channels != 3 && channels != 4) return 0;
  if (w > 8) w = 8;
  // Font 0 has one byte per column and eight per glyph, so bit32 does not apply.
  const uint8_t* g = font_glyph_tables[0] + size_t(code & 0xff) * 8;
  for (int c = 0; c < w; ++c)
    for (int r = 0; r < 8; ++r)
      if (g[c] >> r & 1) put_image_pixel(pixels, x + c, y + r, rowstride, channels, colour);
  return 1;
}

int font_draw_text8(const char* text, uint32_t colour, uint8_t* pixels, int x, int y, int clip_x, int limit_y,
                    int rowstride, int channels) {
  if (!text) return 1;
  for (int i = 0; i < kMaxUnits && text[i]; ++i) {
    int w = 0;
    font_draw_glyph8(uint8_t(text[i]), &w, colour, pixels, x, y, clip_x, limit_y, rowstride, channels);
    x += w;
  }
  return 1;
}

// Even indexes are the high half of a byte: index 5 with value 3 turns byte 2 from 0xA0 into 0xA3,
// leaving its other half alone.
void font_put_nibble(uint8_t* buffer, int index, int value) {
  uint8_t& b = buffer[index / 2];
  if (index % 2 == 0) b = uint8_t((b & 0x0f) | (value & 0x0f) << 4);
  else b = uint8_t((b & 0xf0) | (value & 0x0f));
}

namespace {
constexpr int kMaskRow = 480;

// Writes the pixel and its mask nibble together. The buffer's height is not known here, so the
// caller must keep the text above the lower end.
struct rgb565_pen {
  uint16_t* buf;
  int stride;
  uint16_t colour;
  uint8_t* mask;
  int mask_value;
  // A clip of -1 clips nothing, so a glyph (or its outline, one pixel round
  // it) may reach past either end of a row: such pixels are dropped instead
  // of landing before the buffer or in the next row.
  void put(int x, int y, uint16_t v) {
    if (x < 0 || y < 0 || x >= stride) return;
    buf[size_t(y) * size_t(stride) + size_t(x)] = v;
    // A mask row is 960 nibbles whatever the stride: x 5, y 2 is nibble 1925, the low half of byte
    // 962.
    if (mask) font_put_nibble(mask, y * kMaskRow * 2 + x, mask_value);
  }
  uint16_t get(int x, int y) const { return buf[size_t(y) * size_t(stride) + size_t(x)]; }
  // Must be asked before get, which does no checking of its own.
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < stride; }
};

// Each glyph is filled first and outlined second, because the outline pass reads the buffer to
// recognise pixels of the text.
int draw565(const ucs2_t* text, uint16_t colour, uint16_t* buffer, int x, int y, int clip_x, int stride, int font,
            int outline, uint8_t* mask, int mask_value, bool twice) {
  if (!text || !font_ok(font) || (font == 1 && !tables_set)) return 1;
  rgb565_pen pen{buffer, stride, colour, mask, mask_value};
  const int h = font_heights[font];
  for (int i = 0; i < kMaxUnits && text[i]; ++i) {
    int c = text[i];
    if (c < font_code_low[font] || c > font_code_high[font]) continue;
    int gi = c - font_code_low[font];
    int w = font_width_tables[font][gi];
    int adv = twice ? (c == 0x20 ? w : 2 * w - 1) : w;
    if (w == 0) {
      x += adv;
      continue;
    }
    // The clip test compares the unit's right end unsigned, wrapping as the
    // sum does: a clip of -1 clips nothing, and a unit that starts left of
    // column 0 but ends right of it draws its visible columns. The pen drops
    // the pixels outside the row, which would otherwise land in the row above
    // or before the buffer.
    if (uint32_t(uint32_t(x) + uint32_t(adv)) > uint32_t(clip_x)) {
      x += adv;
      continue;
    }
    const uint8_t* g = font_glyph_tables[font] + size_t(gi) * 32;
    int cols = w > 16 ? 16 : w;
    if (!twice) {
      for (int col = 0; col < cols; ++col)
        for (int r = 0; r < h; ++r)
          if (bit32(g, col, r)) pen.put(x + col, y + r, colour);
      if (outline) {
        // The bounds are checked first because neighbours can lie one step outside the glyph,
        // where bit32 would read wrong bits.
        auto in_glyph = [&](int col, int r) { return col >= 0 && col < cols && r >= 0 && r < h && bit32(g, col, r); };
        for (int col = 0; col < cols; ++col)
          for (int r = 0; r < h; ++r) {
            if (!bit32(g, col, r)) continue;
            const int nb[4][2] = {{col - 1, r}, {col + 1, r}, {col, r - 1}, {col, r + 1}};
            for (auto& q : nb) {
              if (in_glyph(q[0], q[1])) continue;
              int px = x + q[0], py = y + q[1];
              if (!pen.inside(px, py)) continue;
              // With a mask, a pixel already in the text colour is kept, so the outline does not
              // eat into the glyph drawn before it.
              if (mask && pen.get(px, py) == colour) continue;
              pen.put(px, py, FONT_OUTLINE_565);
            }
          }
      }
    } else {
      for (int col = 0; col < cols; ++col)
        for (int r = 0; r < h; ++r)
          if (bit32(g, col, r))
            for (int k = 0; k < 4; ++k) pen.put(x + 2 * col + (k & 1), y + 2 * r + (k >> 1), colour);
      if (outline) {
        for (int col = 0; col < cols; ++col)
          for (int r = 0; r < h; ++r) {
            if (!bit32(g, col, r)) continue;
            int bx = x + 2 * col, by = y + 2 * r;
            // The eight pixels along the sides of the 2x2 block, without its corners: for a block
            // at 10, 20 they lie in columns 9 and 12 and in rows 19 and 22.
            const int nb[8][2] = {{bx - 1, by}, {bx - 1, by + 1}, {bx + 2, by}, {bx + 2, by + 1},
                                  {bx, by - 1}, {bx + 1, by - 1}, {bx, by + 2}, {bx + 1, by + 2}};
            for (auto& q : nb) {
              if (!pen.inside(q[0], q[1])) continue;
              // Recognises the text by its colour in the buffer, so a background pixel of the same
              // colour gets no outline either.
              if (pen.get(q[0], q[1]) == colour) continue;
              pen.put(q[0], q[1], FONT_OUTLINE_565);
            }
          }
      }
    }
    x += adv;
  }
  return 1;
}
}  // namespace

int font_draw_text_rgb565(const ucs2_t* text, uint16_t colour565, uint16_t* buffer, int x, int y, int clip_x,
                          int stride, int font, int outline, uint8_t* mask, int mask_value) {
  return draw565(text, colour565, buffer, x, y, clip_x, stride, font, outline, mask, mask_value, false);
}

// Draws at double size; whether there is an outline still depends on the outline argument.
int font_draw_text_rgb565_outline(const ucs2_t* text, uint16_t colour565, uint16_t* buffer, int x, int y,
                                  int clip_x, int stride, int font, int outline, uint8_t* mask, int mask_value) {
  return draw565(text, colour565, buffer, x, y, clip_x, stride, font, outline, mask, mask_value, true);
}
