// Shared helpers of the screen toolkit tests.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "screen/font.hpp"

// The font image the build generated, loaded once into memory and handed to
// the font engine (no device needed).
inline font_image_t* test_font_image() {
  static font_image_t* img = [] {
    auto* p = new font_image_t;
    std::ifstream in(std::string(TEST_BINARY_DIR) + "/generated/screen/mrfont.img", std::ios::binary);
    in.read(reinterpret_cast<char*>(p), sizeof(font_image_t));
    if (!in) {
      delete p;
      return static_cast<font_image_t*>(nullptr);
    }
    font_use_image(p);
    return p;
  }();
  return img;
}

inline std::vector<ucs2_t> u(const char* s) {
  std::vector<ucs2_t> v;
  for (; *s; ++s) v.push_back(uint8_t(*s));
  v.push_back(0);
  return v;
}

inline const uint8_t* px(GdkPixbuf* pb, int x, int y) {
  return gdk_pixbuf_get_pixels(pb) + size_t(y) * gdk_pixbuf_get_rowstride(pb) + size_t(x) * gdk_pixbuf_get_n_channels(pb);
}

inline uint32_t rgb_at(GdkPixbuf* pb, int x, int y) {
  const uint8_t* p = px(pb, x, y);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
