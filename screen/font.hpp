// Bitmap font engine: three proportional fonts, measured, wrapped and drawn
// into RGB/RGBA images and RGB565 buffers.
//   font 0: the 8-pixel byte font (codes 0..255) from the font device
//   font 1: the 16-pixel UCS-2 font from the font device
//   font 2: the built-in 10-pixel ASCII font (0x20..0x7E)
#pragma once
#include <cstddef>
#include <cstdint>

using ucs2_t = uint16_t;

enum font_id_t : int { FONT_BYTE8 = 0, FONT_UCS16 = 1, FONT_ASCII10 = 2 };

constexpr size_t FONT_IMAGE_SIZE = 0x220000;
constexpr size_t FONT_IMAGE_GLYPHS1 = 0x000000;
constexpr size_t FONT_IMAGE_WIDTHS1 = 0x200000;
constexpr size_t FONT_IMAGE_GLYPHS0 = 0x210000;
constexpr size_t FONT_IMAGE_WIDTHS0 = 0x210800;

// Layout of the font device's mapped image.
struct font_image_t {
  uint8_t glyphs1[65536][32];
  uint8_t widths1[65536];
  uint8_t glyphs0[256][8];
  uint8_t widths0[256];
  uint8_t unused[0xF700];
};
static_assert(sizeof(font_image_t) == FONT_IMAGE_SIZE);
static_assert(offsetof(font_image_t, widths1) == FONT_IMAGE_WIDTHS1);
static_assert(offsetof(font_image_t, glyphs0) == FONT_IMAGE_GLYPHS0);
static_assert(offsetof(font_image_t, widths0) == FONT_IMAGE_WIDTHS0);

constexpr uint16_t FONT_OUTLINE_565 = 0x0821;

extern const uint8_t font_ascii10[95 * 32];
extern const uint8_t font_ascii10_widths[95];
extern const uint8_t* font_glyph_tables[3];
extern const uint8_t* font_width_tables[3];
extern const int font_heights[3];
extern const int font_code_low[3];
extern const int font_code_high[3];
extern int font_fd;
extern font_image_t* font_base;

// Device.
int font_open();
void font_close();
const uint8_t* font_width_table();
int font_height(int font);

// Measuring.
int font_text_width(const ucs2_t* text);
int font_text_width_double(const ucs2_t* text);
int font_text_width_n(const ucs2_t* text, int font);
int font_text_width8(const char* text);
int font_fit_tail(const ucs2_t* text, int width, int* start_out);
int font_count_lines(const ucs2_t* text, int width);
int font_count_lines_double(const ucs2_t* text, int width);
int font_line_start(const ucs2_t* text, int width, int n);
// dst holds 512 units; returns where the rest starts, or null.
const ucs2_t* font_take_line(ucs2_t* dst, const ucs2_t* src, int width);
const ucs2_t* font_take_line_double(ucs2_t* dst, const ucs2_t* src, int width);

// Drawing into 3- or 4-channel images; colour 0xRRGGBBAA; bg is ignored.
int font_draw_glyph16(int code, int* width_out, uint32_t colour, uint8_t* pixels, int x, int y, int clip_x,
                      int limit_y, int rowstride, int channels, int height, const uint8_t* widths,
                      const uint8_t* glyphs);
int font_draw_text16(const ucs2_t* text, uint32_t colour, uint8_t* pixels, int x, int y, int clip_x, int limit_y,
                     int rowstride, int channels);
int font_draw_text_n(const ucs2_t* text, uint32_t colour, uint8_t* pixels, int x, int y, int clip_x, int limit_y,
                     int rowstride, int channels, int font);
int font_draw_text_n_double(const ucs2_t* text, uint32_t colour, uint8_t* pixels, int x, int y, int clip_x,
                            int limit_y, int rowstride, int channels, int font);
int font_draw_glyph8(int code, int* width_out, uint32_t colour, uint8_t* pixels, int x, int y, int clip_x,
                     int limit_y, int rowstride, int channels);
int font_draw_text8(const char* text, uint32_t colour, uint8_t* pixels, int x, int y, int clip_x, int limit_y,
                    int rowstride, int channels);

// Drawing into RGB565 buffers of `stride` pixels a row; the mask plane has 480 bytes a row.
int font_draw_text_rgb565(const ucs2_t* text, uint16_t colour565, uint16_t* buffer, int x, int y, int clip_x,
                          int stride, int font, int outline, uint8_t* mask, int mask_value);
int font_draw_text_rgb565_outline(const ucs2_t* text, uint16_t colour565, uint16_t* buffer, int x, int y,
                                  int clip_x, int stride, int font, int outline, uint8_t* mask, int mask_value);
void font_put_nibble(uint8_t* buffer, int index, int value);

// Loads a font image from memory instead of the device (tests, tools).
void font_use_image(font_image_t* image);
