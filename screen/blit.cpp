#include "screen/blit.hpp"

#include <cstdlib>
#include <ctime>

#include "core/env_store.hpp"
#include "core/wstr.hpp"
#include "screen/bidi.hpp"
#include "screen/draw.hpp"
#include "screen/gui.hpp"

const uint16_t blit_noise_table[20] = {0x0001, 0x0001, 0x0001, 0x0001, 0x0841, 0x0841, 0x0841,
                                       0x0841, 0x0841, 0x0841, 0x0841, 0x1082, 0x1082, 0x1082,
                                       0x1082, 0x1082, 0x1082, 0x1082, 0x1082, 0x18c3};

uint16_t blit_rgba_to_rgb565(uint32_t c) {
  return uint16_t((c >> 27 & 0x1f) << 11 | (c >> 18 & 0x3f) << 5 | (c >> 11 & 0x1f));
}

uint32_t blit_average_rgba(uint32_t a, uint32_t b) {
  uint32_t r = ((a >> 24) + (b >> 24)) / 2;
  uint32_t g = ((a >> 16 & 0xff) + (b >> 16 & 0xff)) / 2;
  uint32_t bl = ((a >> 8 & 0xff) + (b >> 8 & 0xff)) / 2;
  return r << 24 | g << 16 | bl << 8 | 0xff;
}

void blit_fill_rect16(uint16_t* buf, int stride, uint16_t value, int x, int y, int w, int h) {
  for (int r = 0; r < h; ++r) {
    uint16_t* p = buf + size_t(y + r) * size_t(stride) + size_t(x);
    for (int i = 0; i < w; ++i) p[i] = value;
  }
}

void blit_copy_rect16(const uint16_t* src, int src_stride, int sx, int sy, int w, int h, uint16_t* dst,
                      int dst_stride, int dx, int dy) {
  for (int r = 0; r < h; ++r) {
    const uint16_t* s = src + size_t(sy + r) * size_t(src_stride) + size_t(sx);
    uint16_t* d = dst + size_t(dy + r) * size_t(dst_stride) + size_t(dx);
    for (int i = 0; i < w; ++i) d[i] = s[i];
  }
}

void blit_copy_rect16_keyed(const uint16_t* src, int src_stride, int sx, int sy, int w, int h, uint16_t* dst,
                            int dst_stride, int dx, int dy) {
  for (int r = 0; r < h; ++r) {
    const uint16_t* s = src + size_t(sy + r) * size_t(src_stride) + size_t(sx);
    uint16_t* d = dst + size_t(dy + r) * size_t(dst_stride) + size_t(dx);
    for (int i = 0; i < w; ++i)
      if (s[i]) d[i] = s[i];
  }
}

void blit_palette_rows(uint16_t* dst, int dst_stride, int x, int y, const uint8_t* src, int src_stride, int w, int h,
                       const uint32_t* palette) {
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + size_t(r) * size_t(src_stride);
    uint16_t* d = dst + size_t(y + r) * size_t(dst_stride) + size_t(x);
    for (int i = 0; i < w; ++i) d[i] = blit_rgba_to_rgb565(palette[s[i]]);
  }
}

void blit_scaled_copy(uint16_t* dst, int dst_stride, int x, int y, const uint8_t* src, int src_stride, int w, int h,
                      const uint32_t* palette, int ratio) {
  if (ratio < 3 || ratio > 7 || w <= 0) return;
  const int q = w / ratio, rem = w % ratio;
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + size_t(r) * size_t(src_stride);
    uint16_t* d = dst + size_t(y + r) * size_t(dst_stride) + size_t(x);
    for (int g = 0; g < q; ++g)
      for (int i = 0; i <= ratio - 2; ++i) {
        int k = g * ratio + i;
        d[g * (ratio - 1) + i] = blit_rgba_to_rgb565(blit_average_rgba(palette[s[k]], palette[s[k + 1]]));
      }
    const int base = q * ratio, out = q * (ratio - 1);
    for (int i = 0; i < rem; ++i) {
      int k = base + i;
      uint32_t c = i + 1 < rem ? blit_average_rgba(palette[s[k]], palette[s[k + 1]]) : palette[s[k]];
      d[out + i] = blit_rgba_to_rgb565(c);
    }
  }
}

void blit_palette_rows_scaled(uint16_t* dst, int dst_stride, int x, int y, const uint8_t* src, int src_stride, int w,
                              int h, const uint32_t* palette) {
  blit_scaled_copy(dst, dst_stride, x, y, src, src_stride, w, h, palette, 3);
}

int blit_blend_text(const ucs2_t* text, uint16_t colour, uint16_t* buf, int stride, int x, int y, int clip_x,
                    int font, int outline) {
  return font_draw_text_rgb565(text, colour, buf, x, y, clip_x, stride, font, outline, nullptr, 0);
}

namespace {
bool rtl_code_page() {
  int cp = env_get(ENV_CODE_PAGE);
  return cp == 6 || cp == 7;
}

template <bool Twice>
void wrapped(const ucs2_t* text, uint16_t colour, uint16_t* buf, int stride, int x, int y, int width, int max_lines,
             float align, int font, int outline, uint8_t* mask, int mask_value) {
  if (!text || !*text) return;
  static ucs2_t visual[1025];
  const ucs2_t* rest = text;
  for (int i = 0; i < max_lines && rest && *rest; ++i) {
    rest = Twice ? font_take_line_double(draw_line_buffer, rest, width) : font_take_line(draw_line_buffer, rest, width);
    const ucs2_t* line = draw_line_buffer;
    int lx = x;
    if (align != 0.0f) {
      int lw = Twice ? font_text_width_double(line) : font_text_width(line);
      int k = int(align * float(width - lw));
      lx = k < 0 ? x : x + k;
    }
    // Measured in logical order, drawn in display order (both sizes).
    if (rtl_code_page()) {
      bidi_to_visual(visual, 1024, draw_line_buffer);
      line = visual;
    }
    if (Twice)
      font_draw_text_rgb565_outline(line, colour, buf, lx, y + 32 * i, -1, stride, font, outline, mask, mask_value);
    else
      font_draw_text_rgb565(line, colour, buf, lx, y + 16 * i, -1, stride, font, outline, mask, mask_value);
  }
}
}  // namespace

void blit_text16_wrapped(const ucs2_t* text, uint16_t colour, uint16_t* buf, int stride, int x, int y, int width,
                         int max_lines, float align, int font, int outline, uint8_t* mask, int mask_value) {
  wrapped<false>(text, colour, buf, stride, x, y, width, max_lines, align, font, outline, mask, mask_value);
}

void blit_text16_wrapped_double(const ucs2_t* text, uint16_t colour, uint16_t* buf, int stride, int x, int y,
                                int width, int max_lines, float align, int font, int outline, uint8_t* mask,
                                int mask_value) {
  wrapped<true>(text, colour, buf, stride, x, y, width, max_lines, align, font, outline, mask, mask_value);
}

int fb_draw_text(const ucs2_t* text, uint16_t colour, int x, int y, int width, int outline) {
  if (!fb_pixels) return 1;
  blit_fill_rect16(fb_pixels, 480, 0, x, y, width, 16);
  blit_blend_text(text, colour, fb_pixels, 480, x, y, x + width, 1, outline);
  return 1;
}

int fb_draw_text_wrapped(const ucs2_t* text, uint16_t colour, int x, int y, int width, int max_lines, float align,
                         int outline) {
  const ucs2_t* rest = text;
  for (int i = 0; i < max_lines && (rest = draw_next_line(draw_line_buffer, rest)); ++i) {
    int lx = align == 0.0f ? x : x + int(align * float(width - font_text_width(draw_line_buffer)));
    fb_draw_text(draw_line_buffer, colour, lx, y + 16 * i, width, outline);
  }
  return 1;
}

void blit_fill_plane4(uint8_t* plane, int plane_stride, uint8_t value, int x, int y, int w, int h) {
  for (int r = 0; r < h; ++r) {
    uint8_t* p = plane + size_t(y + r) * size_t(plane_stride) + size_t(x / 2);
    for (int i = 0; i < w / 2; ++i) p[i] = value;
  }
}

void blit_noise_rect(void*, int stride, int x, int y, int w, int h) {
  if (!fb_pixels) return;
  std::srand(unsigned(std::time(nullptr)));
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) fb_pixels[size_t(y + r) * size_t(stride) + size_t(x + i)] = blit_noise_table[std::rand() % 20];
}

void blit_noise_rect_plane(void*, int stride, uint8_t* plane, int plane_stride, uint8_t value, int x, int y, int w,
                           int h) {
  blit_noise_rect(nullptr, stride, x, y, w, h);
  blit_fill_plane4(plane, plane_stride, value, x, y, w, h);
}

void* blit_load_images(void* arg) { return arg; }
void blit_nop() {}
