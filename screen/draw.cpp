#include "screen/draw.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/display/display.hpp"
#include "platform/path_map.hpp"
#include "core/env_store.hpp"
#include "core/ftype.hpp"
#include "core/wstr.hpp"
#include "screen/bidi.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/pixbuf_target.hpp"
#include "screen/screen_ext.hpp"
#include "screen/ui_text.hpp"

icon_strip_t icon_strips[ICON_STRIP_COUNT];
ui_expose_fn ui_expose_handler = nullptr;
ucs2_t draw_line_buffer[1025];

// A line of more than 512 units without a line feed within them would, as
// the text routines take it, run to the end of the text (or, cut at 512, go
// on as a row of its own and push the later lines down): a line is cut at
// the line buffer's 1,024 units and the next row is the next line.
const ucs2_t* draw_next_line(ucs2_t* dst, const ucs2_t* src) {
  constexpr size_t kLineUnits = 1024;
  if (!src || src[0] == 0) return nullptr;
  size_t i = 0;
  while (src[i] != 0 && src[i] != 10) {
    if (i < kLineUnits) dst[i] = src[i];
    ++i;
  }
  dst[i < kLineUnits ? i : kLineUnits] = 0;
  return src[i] == 10 ? src + i + 1 : src + i;
}

const uint8_t* skin_data(const char* name);

namespace {

struct view {
  uint8_t* px;
  int w, h, rs, n;
  explicit view(GdkPixbuf* pb)
      : px(gdk_pixbuf_get_pixels(pb)),
        w(gdk_pixbuf_get_width(pb)),
        h(gdk_pixbuf_get_height(pb)),
        rs(gdk_pixbuf_get_rowstride(pb)),
        n(gdk_pixbuf_get_n_channels(pb)) {}
  uint8_t* at(int x, int y) const { return px + size_t(y) * size_t(rs) + size_t(x) * size_t(n); }
};

// Keeps a rectangle inside an image; false when nothing is left. Every
// pixel operation clips: the images are plain pixel memory, and a rectangle
// reaching past an image's edge would write past the row into the next one,
// or past the image's last row into memory that is not the image's.
bool clip_rect(const view& v, int& x, int& y, int& w, int& h) {
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  w = std::min(w, v.w - x);
  h = std::min(h, v.h - y);
  return w > 0 && h > 0;
}

// Keeps a copy inside both images (the same fault on either side: reading
// past the source, writing past the destination).
bool clip_copy(const view& s, int& sx, int& sy, int& w, int& h, const view& d, int& dx, int& dy) {
  if (sx < 0) { w += sx; dx -= sx; sx = 0; }
  if (sy < 0) { h += sy; dy -= sy; sy = 0; }
  if (dx < 0) { w += dx; sx -= dx; dx = 0; }
  if (dy < 0) { h += dy; sy -= dy; dy = 0; }
  w = std::min({w, s.w - sx, d.w - dx});
  h = std::min({h, s.h - sy, d.h - dy});
  return w > 0 && h > 0;
}

// Alpha of a source pixel: its own alpha, or for a 3-channel source the
// sample after its blue (the next pixel's red, 0 at the end of the row).
inline int src_alpha(const view& s, const uint8_t* p, int x) {
  if (s.n == 4) return p[3];
  return x + 1 < s.w ? p[3] : 0;
}

const struct {
  int cell_w, count, w, h;
  bool rgba;
} kStrips[ICON_STRIP_COUNT] = {
    {9, 11, 117, 12, true},   {67, 5, 335, 16, true},  {18, 13, 234, 23, false}, {23, 6, 138, 7, true},
    {29, 5, 145, 15, true},   {16, 31, 496, 16, true}, {11, 8, 88, 13, true},    {6, 13, 78, 8, true},
    {20, 2, 40, 8, true},     {23, 7, 161, 7, true},   {13, 4, 52, 13, true},    {16, 3, 48, 13, true},
    {14, 2, 28, 17, true},    {18, 3, 54, 13, true},   {14, 11, 154, 14, true},  {17, 4, 68, 10, true},
    {16, 5, 80, 1, true},     {4, 4, 16, 4, true},     {53, 4, 212, 23, true},   {27, 3, 81, 27, false},
    {32, 3, 96, 17, false},   {20, 3, 60, 17, false},  {31, 4, 124, 30, true},   {22, 3, 66, 20, true},
    {10, 1, 10, 16, true},
};

const icon_strip_t* strip_cell(int strip, int cell) {
  if (strip < 0 || strip >= ICON_STRIP_COUNT) return nullptr;
  const icon_strip_t& s = icon_strips[strip];
  if (!s.image || cell < 0 || cell >= s.cell_count) return nullptr;
  return &s;
}

}  // namespace

GdkPixbuf* skin_image(const char* name) {
  const uint8_t* d = skin_data(name);
  if (!d) {
    std::fprintf(stderr, "screen: no skin image %s\n", name);
    return nullptr;
  }
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_inline(-1, d, FALSE, &err);
  if (!pb) {
    std::fprintf(stderr, "screen: skin image %s: %s\n", name, err ? err->message : "?");
    g_clear_error(&err);
  }
  return pb;
}

void draw_fill(GdkPixbuf* pb, ui_colour_t colour, int x, int y, int w, int h) {
  view v(pb);
  if ((v.n != 3 && v.n != 4) || !clip_rect(v, x, y, w, h)) return;
  const uint8_t c[4] = {uint8_t(colour >> 24), uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
  for (int r = 0; r < h; ++r) {
    uint8_t* p = v.at(x, y + r);
    for (int i = 0; i < w; ++i, p += v.n) std::memcpy(p, c, size_t(v.n));
  }
}

void draw_fill_alpha(GdkPixbuf* pb, ui_colour_t colour, int x, int y, int w, int h) {
  view v(pb);
  if (!clip_rect(v, x, y, w, h)) return;
  const unsigned a = colour & 0xff;
  const unsigned c[3] = {colour >> 24, colour >> 16 & 0xff, colour >> 8 & 0xff};
  for (int r = 0; r < h; ++r) {
    uint8_t* p = v.at(x, y + r);
    for (int i = 0; i < w; ++i, p += v.n)
      for (int k = 0; k < 3; ++k) p[k] = uint8_t(a == 255 ? c[k] : c[k] * a / 255 + p[k] * (255 - a) / 255);
  }
}

void draw_scale_brightness(GdkPixbuf* pb, float factor, int x, int y, int w, int h) {
  view v(pb);
  if (!clip_rect(v, x, y, w, h)) return;
  // Any factor from 256 up turns every lit channel full on; a larger one
  // (a stored brightness far past the setup's range) is capped there, as a
  // float past the range of unsigned has no defined conversion.
  float kf = std::min(factor, 256.0f) * 255.0f;
  unsigned k = kf > 0 ? unsigned(kf) : 0;
  for (int r = 0; r < h; ++r) {
    uint8_t* p = v.at(x, y + r);
    for (int i = 0; i < w; ++i, p += v.n)
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(255u, p[c] * k / 255));
  }
}

void draw_copy(GdkPixbuf* src, int sx, int sy, int w, int h, GdkPixbuf* dst, int dx, int dy) {
  view s(src), d(dst);
  if (!clip_copy(s, sx, sy, w, h, d, dx, dy)) return;
  for (int r = 0; r < h; ++r) {
    const uint8_t* sp = s.at(sx, sy + r);
    uint8_t* dp = d.at(dx, dy + r);
    for (int i = 0; i < w; ++i, sp += s.n, dp += d.n) {
      dp[0] = sp[0];
      dp[1] = sp[1];
      dp[2] = sp[2];
      if (d.n == 4) dp[3] = s.n == 4 ? sp[3] : 255;
    }
  }
}

void draw_copy_keyed(GdkPixbuf* src, int sx, int sy, int w, int h, GdkPixbuf* dst, int dx, int dy) {
  view s(src), d(dst);
  if (!clip_copy(s, sx, sy, w, h, d, dx, dy)) return;
  for (int r = 0; r < h; ++r) {
    const uint8_t* sp = s.at(sx, sy + r);
    uint8_t* dp = d.at(dx, dy + r);
    for (int i = 0; i < w; ++i, sp += s.n, dp += d.n) {
      if (src_alpha(s, sp, sx + i) == 0) continue;
      dp[0] = sp[0];
      dp[1] = sp[1];
      dp[2] = sp[2];
    }
  }
}

void draw_blend(GdkPixbuf* src, int sx, int sy, int w, int h, GdkPixbuf* dst, int dx, int dy) {
  view s(src), d(dst);
  if (!clip_copy(s, sx, sy, w, h, d, dx, dy)) return;
  for (int r = 0; r < h; ++r) {
    const uint8_t* sp = s.at(sx, sy + r);
    uint8_t* dp = d.at(dx, dy + r);
    for (int i = 0; i < w; ++i, sp += s.n, dp += d.n) {
      unsigned a = unsigned(src_alpha(s, sp, sx + i));
      for (int k = 0; k < 3; ++k)
        dp[k] = uint8_t(a == 255 ? sp[k] : dp[k] * (255 - a) / 255 + sp[k] * a / 255);
    }
  }
}

void draw_tile_block(GdkPixbuf* src, int sx, int sy, int w, int h, GdkPixbuf* dst, int dx, int dy, int count) {
  view s(src), d(dst);
  // The count is worked out by dividing by the block's width: a block of no
  // width has nothing to tile and is not divided by.
  if (w <= 0) return;
  if (count < 0 || dx + w * count > d.w) count = (d.w - dx) / w;
  if (d.n != 3 && d.n != 4) return;
  for (int k = 0; k < count; ++k) {
    int a = sx, b = sy, ww = w, hh = h, x = dx + k * w, y = dy;
    if (!clip_copy(s, a, b, ww, hh, d, x, y)) continue;
    draw_copy(src, a, b, ww, hh, dst, x, y);
  }
}

void draw_hstretch(GdkPixbuf* src, GdkPixbuf* dst, int x, int y, int width) {
  view s(src), d(dst);
  for (int r = 0; r < s.h; ++r) {
    if (y + r < 0 || y + r >= d.h) continue;
    const uint8_t* sp = s.at(0, r);
    for (int i = 0; i < width; ++i) {
      if (x + i < 0 || x + i >= d.w) continue;
      uint8_t* dp = d.at(x + i, y + r);
      dp[0] = sp[0];
      dp[1] = sp[1];
      dp[2] = sp[2];
      if (d.n == 4) dp[3] = s.n == 4 ? sp[3] : 255;
    }
  }
}

void draw_vstretch(GdkPixbuf* src, GdkPixbuf* dst, int x, int y, int height) {
  view s(src);
  for (int r = 0; r < height; ++r) draw_copy(src, 0, 0, s.w, 1, dst, x, y + r);
}

GdkPixbuf* draw_new_hstretched(GdkPixbuf* src, int width) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, gdk_pixbuf_get_has_alpha(src), 8, width,
                                 gdk_pixbuf_get_height(src));
  if (pb) draw_hstretch(src, pb, 0, 0, width);
  return pb;
}

void draw_floor_bytes(GdkPixbuf* pb) {
  view v(pb);
  for (int r = 0; r < v.h; ++r) {
    uint8_t* p = v.at(0, r);
    for (int i = 0; i < v.w * v.n; ++i) p[i] = std::max<uint8_t>(p[i], 5);
  }
}

void draw_button(GdkPixbuf* pb, int x, int y, int w, int h, ui_colour_t fill, ui_colour_t light, ui_colour_t dark,
                 const ucs2_t* label, ui_colour_t text_colour) {
  draw_fill(pb, light, x, y + 1, 1, h - 2);
  draw_fill(pb, light, x + 1, y, w - 2, 1);
  draw_fill(pb, fill, x + 1, y + 1, w - 2, h - 2);
  draw_fill(pb, dark, x + 1, y + h - 1, w - 2, 1);
  draw_fill(pb, dark, x + w - 1, y + 1, 1, h - 2);
  if (label) {
    int lx = x + (w - font_text_width(label)) / 2;
    if (lx < x + 4) lx = x + 4;
    draw_text(label, pb, text_colour, 0, lx, y + (h - 14) / 2, x + w);
  }
}

void draw_load_strips() {
  for (int i = 0; i < ICON_STRIP_COUNT; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "strip%02d", i);
    icon_strip_t& s = icon_strips[i];
    if (!s.image) s.image = skin_image(name);
    s.height = kStrips[i].h;
    s.cell_width = kStrips[i].cell_w;
    s.cell_count = kStrips[i].count;
  }
  ui_expose_handler = osd_expose;
}

void draw_strip_cell(GdkPixbuf* dst, int x, int y, int strip, int cell) {
  if (const icon_strip_t* s = strip_cell(strip, cell))
    draw_copy_keyed(s->image, cell * s->cell_width, 0, s->cell_width, s->height, dst, x, y);
}

void draw_strip_cell_blend(GdkPixbuf* dst, int x, int y, int strip, int cell) {
  if (const icon_strip_t* s = strip_cell(strip, cell))
    draw_blend(s->image, cell * s->cell_width, 0, s->cell_width, s->height, dst, x, y);
}

void draw_strip_cell_copy(GdkPixbuf* dst, int x, int y, int strip, int cell) {
  const icon_strip_t* s = strip_cell(strip, cell);
  if (!s) return;
  view sv(s->image), dv(dst);
  int sx = cell * s->cell_width, sy = 0, w = s->cell_width, h = s->height;
  if (clip_copy(sv, sx, sy, w, h, dv, x, y)) gdk_pixbuf_copy_area(s->image, sx, sy, w, h, dst, x, y);
}

void draw_strip_copy(int strip, int sx, int sy, int w, int h, GdkPixbuf* dst, int dx, int dy) {
  if (strip < 0 || strip >= ICON_STRIP_COUNT || !icon_strips[strip].image) return;
  view sv(icon_strips[strip].image), dv(dst);
  if (clip_copy(sv, sx, sy, w, h, dv, dx, dy)) gdk_pixbuf_copy_area(icon_strips[strip].image, sx, sy, w, h, dst, dx, dy);
}

int draw_strip_cell_width(int strip) {
  return strip >= 0 && strip < ICON_STRIP_COUNT ? icon_strips[strip].cell_width : 0;
}

void draw_digits(GdkPixbuf* dst, int x, int y, int strip, const char* text) {
  if (!text || strip < 0 || strip >= ICON_STRIP_COUNT || !icon_strips[strip].image) return;
  const icon_strip_t& s = icon_strips[strip];
  for (int i = 0; text[i]; ++i) {
    char c = text[i];
    if (c >= 0x2e && c <= 0x3a)
      draw_blend(s.image, (c - 0x2e) * s.cell_width, 0, s.cell_width, s.height, dst, x + i * s.cell_width, y);
  }
}

int type_icon_cell(int code) {
  switch (code) {
    case 11: case 16: case 18: return 1;
    case 12: return 5;
    case 13: case 15: case 19: return 4;
    case 14: return 3;
    case 64: case 69: case 74: return 7;
    case 65: return 10;
    case 66: return 9;
    case 67: case 70: case 71: return 8;
    case 73: return 15;
    case 111: return 19;
    case 112: return 17;
    case 113: return 20;
    case 161: return 23;
    case 162: case 163: return 24;
    case 211: case 222: case 223: return 2;
    default: break;
  }
  switch (ftype_category(code)) {
    case 11: return 0;
    case 61: return 6;
    case 111: return 16;
    default: return 26;
  }
}

// --- Text ---

namespace {
// Text clip inside the image: a clip past the right edge would write into
// the next row (or past the image on its last row).
int text_clip(const view& v, int clip_x) { return clip_x < 0 || clip_x > v.w ? v.w : clip_x; }
int text_x(int x, int clip) { return x < 0 || x >= clip ? 0 : x; }
}  // namespace

void draw_text(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t, int x, int y, int clip_x) {
  if (!text) return;
  view v(pb);
  int clip = text_clip(v, clip_x);
  font_draw_text16(text, colour, v.px, text_x(x, clip), y, clip, v.h, v.rs, v.n);
}

void draw_text8(const char* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t, int x, int y, int clip_x) {
  if (!text) return;
  view v(pb);
  int clip = text_clip(v, clip_x);
  font_draw_text8(text, colour, v.px, text_x(x, clip), y, clip, v.h, v.rs, v.n);
}

void draw_text_double(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t, int x, int y, int clip_x) {
  if (!text) return;
  view v(pb);
  int clip = text_clip(v, clip_x);
  font_draw_text_n_double(text, colour, v.px, text_x(x, clip), y, clip, v.h, v.rs, v.n, 1);
}

int draw_field_font(const ucs2_t* text, int width) {
  if (!text || font_text_width(text) <= width) return FONT_UCS16;
  for (const ucs2_t* p = text; *p; ++p)
    if (*p < 0x20 || *p > 0x7e) return -1;
  return font_text_width_n(text, FONT_ASCII10) <= width ? FONT_ASCII10 : -1;
}

int draw_text_field(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, int x, int y, int width, int centre) {
  if (!text) return FONT_UCS16;
  const int font = draw_field_font(text, width);
  const bool small = font == FONT_ASCII10;
  const int w = small ? font_text_width_n(text, FONT_ASCII10) : font_text_width(text);
  const int tx = centre && w < width ? x + (width - w) / 2 : x;
  // The 16-pixel font has its baseline on row 13, the 10-pixel one on row 8.
  const int ty = small ? y + 4 : y;
  draw_text_font(text, pb, colour, 0, tx, ty, x + width, small ? FONT_ASCII10 : FONT_UCS16);
  return font;
}

void draw_text_font(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t bg, int x, int y, int clip_x,
                    int font) {
  if (!text) return;
  if (font == 1) {
    draw_text(text, pb, colour, bg, x, y, clip_x);
  } else if (font == 2) {
    view v(pb);
    int clip = text_clip(v, clip_x);
    font_draw_text_n(text, colour, v.px, text_x(x, clip), y, clip, v.h, v.rs, v.n, 2);
  }
}

void draw_text_wrapped(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t bg, int x, int y,
                       int max_lines, float align, int line_h, int width, int bidi) {
  if (!text || !*text) return;
  static ucs2_t visual[1025];
  const ucs2_t* rest = text;
  for (int i = 0; i < max_lines && rest; ++i) {
    rest = font_take_line(draw_line_buffer, rest, width);
    const ucs2_t* line = draw_line_buffer;
    if (bidi) {
      bidi_to_visual(visual, 1024, draw_line_buffer);
      line = visual;
    }
    int lx = x;
    if (align != 0.0f) lx = x + int(align * float(width - font_text_width(line)));
    draw_text(line, pb, colour, bg, lx, y + i * line_h, x + width);
    if (!rest || !*rest) break;
  }
}

void draw_text_wrapped_refresh(GtkWidget* widget, GdkPixbuf* pb, const ucs2_t* text, ui_colour_t colour,
                               ui_colour_t bg, int x, int y, int max_lines, float align, int width) {
  draw_text_wrapped(text, pb, colour, bg, x, y, max_lines, align, 16, width, 0);
  if (widget) gtk_widget_queue_draw(widget);
}

void draw_text_lines_double(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t bg, int x, int y,
                            int max_lines, float align, int width) {
  const ucs2_t* rest = text;
  for (int i = 0; i < max_lines && (rest = draw_next_line(draw_line_buffer, rest)); ++i) {
    int lx = x;
    if (align != 0.0f) lx = x + int(align * float(width - font_text_width_double(draw_line_buffer)));
    draw_text_double(draw_line_buffer, pb, colour, bg, lx, y + 32 * i, -1);
  }
}

void draw_text_lines_double_refresh(GtkWidget* widget, GdkPixbuf* pb, const ucs2_t* text, ui_colour_t colour,
                                    ui_colour_t bg, int x, int y, int max_lines, float align, int width) {
  draw_text_lines_double(text, pb, colour, bg, x, y, max_lines, align, width);
  if (widget) gtk_widget_queue_draw(widget);
}

void draw_text_lines_font(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t bg, int x, int y,
                          int max_lines, float align, int width, int clip_x, int line_h, int font) {
  const ucs2_t* rest = text;
  for (int i = 0; i < max_lines && (rest = draw_next_line(draw_line_buffer, rest)); ++i) {
    int lx = x;
    if (align != 0.0f) lx = x + int(align * float(width - font_text_width_n(draw_line_buffer, font)));
    draw_text_font(draw_line_buffer, pb, colour, bg, lx, y + line_h * i, clip_x, font);
  }
}

// --- Images ---

namespace {
int round_half_away(double v) { return int(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }
}  // namespace

void fit_size_keep_aspect(int w, int h, int max_w, int max_h, int* out_w, int* out_h) {
  if (w > max_w) {
    *out_w = max_w;
    *out_h = round_half_away(double(h) * max_w / w);
    if (*out_h > max_h) {
      *out_h = max_h;
      *out_w = round_half_away(double(w) * max_h / h);
    }
  } else if (h > max_h) {
    *out_h = max_h;
    *out_w = round_half_away(double(w) * max_h / h);
  } else {
    *out_w = w;
    *out_h = h;
  }
}

GdkPixbuf* image_load_file(const char* path, int mode, int max_w, int max_h) {
  if (!path) return nullptr;
  std::string host = plat_map_path(path);
  if (host.empty()) return nullptr;
  // Through the picture loaders: while a loader's target flag is on, its
  // pictures are decoded into the target buffer.
  if (mode == 0) return pixbuf_target_load_file(host.c_str(), nullptr);
  if (mode != 1) return nullptr;
  int w = 0, h = 0;
  if (!gdk_pixbuf_get_file_info(host.c_str(), &w, &h) || w <= 0 || h <= 0) return nullptr;
  int ow = 0, oh = 0;
  fit_size_keep_aspect(w, h, max_w, max_h, &ow, &oh);
  if (ow <= 0 || oh <= 0) return nullptr;
  return pixbuf_target_load_file_at_size(host.c_str(), ow, oh, nullptr);
}

int image_size_ok(int type_code, int w, int h, int against_budget, int progressive, uint32_t budget) {
  // Width and height come from a file's header: multiply in 64 bits.
  uint64_t pixels = uint64_t(uint32_t(w)) * uint64_t(uint32_t(h));
  uint64_t need;
  if (progressive) {
    need = pixels * 4;
    if (budget == 0x570000) budget = 2880000;
  } else {
    need = pixels * ((type_code == 111 || type_code == 112) ? 3 : 4);
  }
  return need <= (against_budget ? uint64_t(budget) : uint64_t(0x300000)) ? 1 : 0;
}

int image_read_brief(const char* path, int* width, int* height, int* progressive) {
  std::string host = path ? plat_map_path(path) : std::string();
  if (host.empty()) return -1;
  int w = 0, h = 0;
  if (!gdk_pixbuf_get_file_info(host.c_str(), &w, &h)) return -1;
  *width = w;
  *height = h;
  *progressive = 0;
  // A JPEG is progressive when its frame header is SOF2 (or another
  // progressive frame type) rather than a baseline or extended one.
  std::FILE* f = std::fopen(host.c_str(), "rb");
  if (!f) return -1;
  uint8_t head[2];
  if (std::fread(head, 1, 2, f) == 2 && head[0] == 0xff && head[1] == 0xd8) {
    for (;;) {
      int c = std::fgetc(f);
      if (c != 0xff) break;
      int marker;
      do marker = std::fgetc(f);
      while (marker == 0xff);
      if (marker == EOF || marker == 0xd9 || marker == 0xda) break;
      if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
      int hi = std::fgetc(f), lo = std::fgetc(f);
      if (hi == EOF || lo == EOF) break;
      if (marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce) {
        *progressive = 1;
        break;
      }
      if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) break;
      if (std::fseek(f, long(hi << 8 | lo) - 2, SEEK_CUR) != 0) break;
    }
  }
  std::fclose(f);
  return 0;
}

int image_file_ok(const char* path, int type_code, int against_budget, uint32_t budget) {
  int w = 0, h = 0, progressive = 0;
  // A file whose summary cannot be read has no size to judge: refused rather
  // than judged by a summary that was never filled in.
  if (screen_ext_picture_summary(path, &w, &h, &progressive) < 0) return 0;
  return image_size_ok(type_code, w, h, against_budget, progressive, budget);
}

gboolean osd_expose(GtkWidget* widget, GdkEventExpose* event, gpointer data) {
  GdkPixbuf* pb = static_cast<GdkPixbuf*>(data);
  // A drawing area connected with no image draws nothing rather than
  // reading through a null pixbuf.
  if (!pb || !event || !widget->window) return TRUE;
  view v(pb);
  int x = event->area.x, y = event->area.y, w = event->area.width, h = event->area.height;
  // An exposed area larger than the image is cut to the image: drawing it
  // whole read rows and columns past the pixbuf's memory.
  if (!clip_rect(v, x, y, w, h)) return TRUE;
  const uint8_t* p = v.at(x, y);
  if (v.n == 4)
    gdk_draw_rgb_32_image(widget->window, widget->style->black_gc, x, y, w, h, GDK_RGB_DITHER_MAX, p, v.rs);
  else
    gdk_draw_rgb_image(widget->window, widget->style->black_gc, x, y, w, h, GDK_RGB_DITHER_MAX, p, v.rs);
  // The panel shows the same pixels: mirror them into the framebuffer at the
  // window's place on the screen. The main window lies beneath the system's
  // other windows (message box, overlay, movie OSD): where one of them is
  // shown, the main window's pixels stay out of the panel.
  gint ox = 0, oy = 0;
  gdk_window_get_origin(widget->window, &ox, &oy);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  struct area {
    int x, y, w, h;
  } above[8];
  int n_above = 0;
  if (top && top == ui_screen.ui_main_window) {
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l && n_above < 8; l = l->next) {
      GtkWidget* t = GTK_WIDGET(l->data);
      if (t == top || !GTK_WIDGET_VISIBLE(t) || !t->window || !gdk_window_is_viewable(t->window)) continue;
      // The device window, and any window on another display, is not on the
      // panel and hides nothing of it.
      if (t == plat_window_widget() || gtk_widget_get_screen(t) != gtk_widget_get_screen(top)) continue;
      gint tx = 0, ty = 0, tw = 0, th = 0;
      gdk_window_get_origin(t->window, &tx, &ty);
      gdk_drawable_get_size(t->window, &tw, &th);
      above[n_above++] = {tx - ox, ty - oy, tw, th};  // in the widget's coordinates
    }
    g_list_free(tops);
  }
  auto mirror_part = [&](int rx, int ry, int rw, int rh) {
    if (n_above == 0) {
      plat_fb_mirror(ox, oy, v.px, v.rs, v.n, rx, ry, rw, rh);
      return;
    }
    for (int row = ry; row < ry + rh; ++row) {
      for (int col = rx; col < rx + rw;) {
        int covered_to = -1;
        for (int i = 0; i < n_above; ++i) {
          const area& a = above[i];
          if (row >= a.y && row < a.y + a.h && col >= a.x && col < a.x + a.w) covered_to = std::max(covered_to, a.x + a.w);
        }
        if (covered_to >= 0) {
          col = covered_to;
          continue;
        }
        int end = rx + rw;
        for (int i = 0; i < n_above; ++i) {
          const area& a = above[i];
          if (row >= a.y && row < a.y + a.h && a.x > col) end = std::min(end, a.x);
        }
        plat_fb_mirror(ox, oy, v.px, v.rs, v.n, col, row, end - col, 1);
        col = end;
      }
    }
  };
  // Only the exposed region reaches the window (the toolkit clips the drawing
  // to it); its bounding box would also cover what lies between two exposed
  // strips, such as a page drawn straight into the framebuffer between the
  // status bar and the soft-key bar.
  GdkRectangle* rects = nullptr;
  gint n_rects = 0;
  if (event->region) gdk_region_get_rectangles(event->region, &rects, &n_rects);
  const GdkRectangle whole = {x, y, w, h};
  for (int r = 0; r < (rects ? n_rects : 1); ++r) {
    GdkRectangle part{};
    if (!gdk_rectangle_intersect(rects ? &rects[r] : &whole, &whole, &part)) continue;
    mirror_part(part.x, part.y, part.width, part.height);
  }
  g_free(rects);
  return TRUE;
}

namespace {

// What a hidden window uncovers: the toolkit's framebuffer backend paints the
// root window's background there at once (0, through which the video layer
// shows) and the system's other windows repaint their part through their own
// expose handlers.
gboolean window_unmapped(GSignalInvocationHint*, guint n_params, const GValue* params, gpointer) {
  if (n_params < 1) return TRUE;
  GtkWidget* w = GTK_WIDGET(g_value_get_object(&params[0]));
  GtkWidget* main = ui_screen.ui_main_window;
  if (!GTK_IS_WINDOW(w) || !GTK_WIDGET_TOPLEVEL(w) || !w->window || !main ||
      w == plat_window_widget() || gtk_widget_get_screen(w) != gtk_widget_get_screen(main))
    return TRUE;
  gint x = 0, y = 0, ww = 0, wh = 0;
  gdk_window_get_origin(w->window, &x, &y);
  gdk_drawable_get_size(w->window, &ww, &wh);
  const int sw = plat_fb_width(), sh = plat_fb_height();
  const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + ww, sw), y1 = std::min(y + wh, sh);
  uint16_t* fb = plat_fb_pixels();
  if (fb && x1 > x0 && y1 > y0) {
    const int stride = plat_fb_stride();
    {
      auto lock = plat_fb_lock();
      for (int row = y0; row < y1; ++row) std::fill(fb + size_t(row) * stride + x0, fb + size_t(row) * stride + x1, 0);
    }
    plat_fb_touch();
  }
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* t = GTK_WIDGET(l->data);
    if (t != w && GTK_WIDGET_VISIBLE(t) && t != plat_window_widget() &&
        gtk_widget_get_screen(t) == gtk_widget_get_screen(main))
      gtk_widget_queue_draw(t);
  }
  g_list_free(tops);
  return TRUE;
}

}  // namespace

void panel_repaint_on_window_hide() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));  // the signal exists once the class does
  g_signal_add_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), 0, window_unmapped, nullptr, nullptr);
}

void screen_set_size(int width, int height) {
  if (gdk_fb_screen_width() == 480 && width > 480) screen_ext_movie_tv_timer(0);
  bool main_shown = ui_screen.ui_drawing_area && GTK_WIDGET_VISIBLE(ui_screen.ui_drawing_area);
  bool overlay_shown = ui_screen.overlay_window && GTK_WIDGET_VISIBLE(ui_screen.overlay_window);
  if (main_shown) main_window_hide();
  if (overlay_shown) gtk_widget_hide(ui_screen.overlay_window);
  gdk_fb_display_resolution_change(width, height);
  if (main_shown) main_window_show();
  if (overlay_shown) {
    if (ui_screen.overlay_area) gtk_widget_set_size_request(ui_screen.overlay_area, width, height);
    screen_ext_photo_redraw(0.0);
    gtk_widget_show(ui_screen.overlay_window);
    g_usleep(200000);
  }
  screen_ext_movie_place_osd();
  main_window_centre();
  GtkWidget* osd = screen_ext_movie_osd_window();
  bool area_shown = ui_screen.ui_drawing_area && GTK_WIDGET_VISIBLE(ui_screen.ui_drawing_area);
  bool osd_shown = osd && GTK_WIDGET_VISIBLE(osd);
  if (env_get(ENV_DITHERING) && gdk_fb_screen_width() <= 480 && !area_shown && !osd_shown) screen_ext_movie_tv_timer(1);
  screen_ext_docview_set_screen_size(gdk_fb_screen_width(), gdk_fb_screen_height());
}

void widget_set_bg_pixbuf(GtkWidget* widget, GdkPixbuf* pb) {
  GdkPixmap* pixmap = nullptr;
  gdk_pixbuf_render_pixmap_and_mask(pb, &pixmap, nullptr, 0);
  gtk_widget_realize(widget);
  GtkStyle* style = gtk_style_copy(gtk_widget_get_style(widget));
  if (style->bg_pixmap[GTK_STATE_NORMAL]) g_object_unref(style->bg_pixmap[GTK_STATE_NORMAL]);
  style->bg_pixmap[GTK_STATE_NORMAL] = pixmap;
  gtk_widget_set_style(widget, style);
  g_object_unref(style);
}

void widget_set_bg_colour(GtkWidget* widget, uint32_t pixel) {
  GtkStyle* style = gtk_style_copy(gtk_widget_get_style(widget));
  style->bg[GTK_STATE_NORMAL].pixel = pixel;
  style->bg[GTK_STATE_NORMAL].red = 0xffff;
  style->bg[GTK_STATE_NORMAL].green = 0;
  style->bg[GTK_STATE_NORMAL].blue = 0xffff;
  gtk_widget_set_style(widget, style);
  g_object_unref(style);
}

void* identity(void* p) { return p; }
void draw_nop() {}

int draw_pixbuf_info(GdkPixbuf* pb, int* width, int* height, int* rowstride, uint8_t** pixels) {
  view v(pb);
  if (width) *width = v.w;
  if (height) *height = v.h;
  if (rowstride) *rowstride = v.rs;
  if (pixels) *pixels = v.px;
  return v.n;
}

void debug_dump_bytes(const uint8_t* data, int n) {
  for (int i = 0; i < n; ++i) {
    std::printf("0x%02d, ", data[i]);
    if (i % 10 == 0 && i > 0) std::printf("\n");
  }
}
