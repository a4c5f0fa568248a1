// Counting pixels of one colour in a screenshot PNG of the panel.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace screenshot {

// A screenshot PNG held for reading its pixels (RGB bytes at x, y).
struct image {
  GdkPixbuf* pb = nullptr;
  explicit image(const std::string& path) { pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr); }
  ~image() {
    if (pb) g_object_unref(pb);
  }
  image(const image&) = delete;
  image& operator=(const image&) = delete;
  const uint8_t* at(int x, int y) const {
    return gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  }
};

// Pixels of the rectangle within a few steps of an RGB colour (the panel keeps
// 16 bits a pixel, so each channel may be off by the bits it lost); -1 when
// the file cannot be read.
inline int count_colour(const std::string& png, uint32_t rgb, int x, int y, int w, int h) {
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!pb) return -1;
  int n = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      const uint8_t* p = gdk_pixbuf_get_pixels(pb) + size_t(j) * gdk_pixbuf_get_rowstride(pb) +
                         size_t(i) * gdk_pixbuf_get_n_channels(pb);
      n += std::abs(int(p[0]) - int(rgb >> 16 & 255)) < 8 && std::abs(int(p[1]) - int(rgb >> 8 & 255)) < 4 &&
           std::abs(int(p[2]) - int(rgb & 255)) < 8;
    }
  g_object_unref(pb);
  return n;
}

// Pixels of the rectangle that differ between two screenshots; -1 when either
// cannot be read.
inline int count_changed(const std::string& a_png, const std::string& b_png, int x, int y, int w, int h) {
  const image a(a_png), b(b_png);
  if (!a.pb || !b.pb) return -1;
  int n = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      const uint8_t *p = a.at(i, j), *q = b.at(i, j);
      n += p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
    }
  return n;
}

// The label fields of the soft-key bar, beside the three numbered caps.
constexpr int kSoftKeyLabelsY = 254, kSoftKeyLabelsH = 16;

}  // namespace screenshot
