// Pixel data built at compile time in the toolkit's inline image stream
// (big-endian header words: magic, total length, type, row stride, width,
// height; then the raw pixels), for gdk_pixbuf_new_from_inline.
#pragma once
#include <cstdint>

template <int W, int H, int Channels>
struct inline_image_t {
  static constexpr int kPixels = W * H * Channels;
  uint8_t bytes[24 + kPixels];

  constexpr uint8_t* px(int x, int y) { return bytes + 24 + (y * W + x) * Channels; }
  // Colour 0xRRGGBBAA into the rectangle, clipped to the image.
  constexpr void fill(uint32_t colour, int x, int y, int w, int h) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) {
        if (i < 0 || j < 0 || i >= W || j >= H) continue;
        uint8_t* p = px(i, j);
        for (int c = 0; c < Channels; ++c) p[c] = static_cast<uint8_t>(colour >> (24 - 8 * c));
      }
  }
};

constexpr void inline_put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

template <int W, int H, int Channels>
constexpr inline_image_t<W, H, Channels> inline_header() {
  inline_image_t<W, H, Channels> img{};
  inline_put_be32(img.bytes + 0, 0x47646b50);  // "GdkP"
  inline_put_be32(img.bytes + 4, 24 + inline_image_t<W, H, Channels>::kPixels);
  // Raw encoding, 8-bit samples, RGB (1) or RGBA (2).
  inline_put_be32(img.bytes + 8, 0x01000000u | 0x00010000u | (Channels == 4 ? 2u : 1u));
  inline_put_be32(img.bytes + 12, W * Channels);
  inline_put_be32(img.bytes + 16, W);
  inline_put_be32(img.bytes + 20, H);
  return img;
}
