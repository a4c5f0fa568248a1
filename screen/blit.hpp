// Pixel library for 16-bit RGB565 buffers (the framebuffer and its likes).
#pragma once
#include <cstdint>

#include "screen/font.hpp"

// Draws on 16-bit pixel memory (fills, copies, palette conversion, text, noise), mostly in a
// buffer the caller passes as a bare pointer and stride. No buffer height goes with them, so a
// callee cannot tell from its arguments where the last row ends, and the caller has to keep the
// bottom edge inside. The fb_ functions take neither pointer nor stride, so their caller does not
// choose the target.
extern const uint16_t blit_noise_table[20];

// RGB565 spends its 16 bits as 5 red, 6 green and 5 blue, which leaves no place for alpha: a
// caller that still needs it must keep the 32-bit colour.
uint16_t blit_rgba_to_rgb565(uint32_t colour);
uint32_t blit_average_rgba(uint32_t a, uint32_t b);
void blit_fill_rect16(uint16_t* buf, int stride, uint16_t value, int x, int y, int w, int h);
void blit_copy_rect16(const uint16_t* src, int src_stride, int sx, int sy, int w, int h, uint16_t* dst,
                      int dst_stride, int dx, int dy);
void blit_copy_rect16_keyed(const uint16_t* src, int src_stride, int sx, int sy, int w, int h, uint16_t* dst,
                            int dst_stride, int dx, int dy);
// The palette comes without a length, so it needs an entry for each byte value that occurs in src,
// up to 256 entries.
void blit_palette_rows(uint16_t* dst, int dst_stride, int x, int y, const uint8_t* src, int src_stride, int w, int h,
                       const uint32_t* palette);
void blit_scaled_copy(uint16_t* dst, int dst_stride, int x, int y, const uint8_t* src, int src_stride, int w, int h,
                      const uint32_t* palette, int ratio);
void blit_palette_rows_scaled(uint16_t* dst, int dst_stride, int x, int y, const uint8_t* src, int src_stride, int w,
                              int h, const uint32_t* palette);
int blit_blend_text(const ucs2_t* text, uint16_t colour, uint16_t* buf, int stride, int x, int y, int clip_x,
                    int font, int outline);
void blit_text16_wrapped(const ucs2_t* text, uint16_t colour, uint16_t* buf, int stride, int x, int y, int width,
                         int max_lines, float align, int font, int outline, uint8_t* mask, int mask_value);
void blit_text16_wrapped_double(const ucs2_t* text, uint16_t colour, uint16_t* buf, int stride, int x, int y,
                                int width, int max_lines, float align, int font, int outline, uint8_t* mask,
                                int mask_value);
int fb_draw_text(const ucs2_t* text, uint16_t colour, int x, int y, int width, int outline);
int fb_draw_text_wrapped(const ucs2_t* text, uint16_t colour, int x, int y, int width, int max_lines, float align,
                         int outline);
void blit_fill_plane4(uint8_t* plane, int plane_stride, uint8_t value, int x, int y, int w, int h);
void blit_noise_rect(void* unused, int stride, int x, int y, int w, int h);
void blit_noise_rect_plane(void* unused, int stride, uint8_t* plane, int plane_stride, uint8_t value, int x, int y,
                           int w, int h);
// The signature is the one pthread_create takes as a start routine.
void* blit_load_images(void* arg);
void blit_nop();
