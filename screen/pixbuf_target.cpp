#include "screen/pixbuf_target.hpp"

#include "platform/bmp_header.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
// The engine hands out the buffer from its own thread while the toolkit's
// thread loads pictures.
struct loader_target {
  std::atomic<uint8_t*> buffer{nullptr};
  std::atomic<int> use{0};
  const char* no_memory;
};
loader_target g_bmp{nullptr, 0, "Not enough memory to load bitmap image"};
loader_target g_png{nullptr, 0, "Insufficient memory to load PNG file"};
loader_target g_jpeg{nullptr, 0, "Insufficient memory to load image, try exiting some applications to free memory"};
std::atomic<size_t> g_length{0};

const char kAlphaKey[] = "player-has-alpha";

loader_target* target_of(const char* format) {
  if (!format) return nullptr;
  if (std::strcmp(format, "bmp") == 0) return &g_bmp;
  if (std::strcmp(format, "png") == 0) return &g_png;
  if (std::strcmp(format, "jpeg") == 0) return &g_jpeg;
  return nullptr;
}

// A PNG has alpha only when its colour type has the alpha bit (4); the stock
// loader also turns a transparency chunk into alpha.
bool png_colour_type_alpha(const uint8_t* data, size_t length) {
  return length > 25 && (data[25] & 4) != 0;
}
}  // namespace

uint8_t* gdk_pixbuf__bmp_set_target_buffer(uint8_t* buffer) { return g_bmp.buffer = buffer; }
int gdk_pixbuf__bmp_set_use_target_buffer(int on) { return g_bmp.use = on; }
uint8_t* gdk_pixbuf__png_set_target_buffer(uint8_t* buffer) { return g_png.buffer = buffer; }
void gdk_pixbuf__png_set_use_target_buffer(int on) { g_png.use = on; }
uint8_t* gdk_pixbuf__jpeg_set_target_buffer(uint8_t* buffer) { return g_jpeg.buffer = buffer; }
void gdk_pixbuf__jpeg_set_use_target_buffer(int on) { g_jpeg.use = on; }
void gdk_pixbuf_set_target_length(size_t length) { g_length = length; }

uint8_t* pixbuf_target_jpeg_buffer(size_t* length) {
  uint8_t* buffer = g_jpeg.buffer;
  if (length) *length = buffer ? g_length.load() : 0;
  return buffer;
}

GdkPixbuf* gdk_pixbuf_set_has_alpha(GdkPixbuf* pixbuf, int flag) {
  if (pixbuf) g_object_set_data(G_OBJECT(pixbuf), kAlphaKey, GINT_TO_POINTER((flag & 1) + 1));
  return pixbuf;
}

int pixbuf_has_alpha(GdkPixbuf* pixbuf) {
  if (!pixbuf) return 0;
  int mark = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pixbuf), kAlphaKey));
  return mark ? mark - 1 : gdk_pixbuf_get_has_alpha(pixbuf) ? 1 : 0;
}

GdkPixbuf* pixbuf_opaque_source(GdkPixbuf* pixbuf) {
  if (!pixbuf) return nullptr;
  if (gdk_pixbuf_get_n_channels(pixbuf) != 4 || pixbuf_has_alpha(pixbuf)) return GDK_PIXBUF(g_object_ref(pixbuf));
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int rs = gdk_pixbuf_get_rowstride(pixbuf);
  GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  if (!rgb) return nullptr;
  const int out_rs = gdk_pixbuf_get_rowstride(rgb);
  const uint8_t* src = gdk_pixbuf_get_pixels(pixbuf);
  uint8_t* dst = gdk_pixbuf_get_pixels(rgb);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(dst + size_t(y) * size_t(out_rs) + size_t(x) * 3, src + size_t(y) * size_t(rs) + size_t(x) * 4, 3);
  return rgb;
}

GdkPixbuf* pixbuf_target_load_data(const uint8_t* data, size_t length, GError** error) {
  // A BMP's headers are checked before the loader reserves what they claim;
  // while the BMP loader decodes into its target, the picture must fit it.
  if (data && length >= 2 && data[0] == 'B' && data[1] == 'M') {
    if (!plat_bmp_header_fits(data, length, UINT64_MAX)) {
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "BMP image has bogus header data");
      return nullptr;
    }
    if (g_bmp.use && !plat_bmp_header_fits(data, length, g_length / 3)) {
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, g_bmp.no_memory);
      return nullptr;
    }
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (!gdk_pixbuf_loader_write(loader, data, length, error) || !gdk_pixbuf_loader_close(loader, error)) {
    g_object_unref(loader);
    return nullptr;
  }
  GdkPixbuf* pic = gdk_pixbuf_loader_get_pixbuf(loader);
  GdkPixbufFormat* fmt = gdk_pixbuf_loader_get_format(loader);
  gchar* name = fmt ? gdk_pixbuf_format_get_name(fmt) : nullptr;
  loader_target* t = target_of(name);
  g_free(name);
  if (!pic) {
    g_object_unref(loader);
    return nullptr;
  }
  if (!t || !t->use) {
    g_object_ref(pic);
    g_object_unref(loader);
    return pic;
  }
  const int w = gdk_pixbuf_get_width(pic), h = gdk_pixbuf_get_height(pic);
  const int n = gdk_pixbuf_get_n_channels(pic), rs = gdk_pixbuf_get_rowstride(pic);
  bool alpha = gdk_pixbuf_get_has_alpha(pic);
  if (t == &g_png) alpha = alpha && png_colour_type_alpha(data, length);
  const int out_n = alpha ? 4 : 3;
  const uint64_t need = uint64_t(w) * uint64_t(h) * uint64_t(out_n);
  // A picture must fit the buffer it is decoded into.
  uint8_t* const buffer = t->buffer;
  if (!buffer || need > g_length) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, t->no_memory);
    g_object_unref(loader);
    return nullptr;
  }
  const uint8_t* src = gdk_pixbuf_get_pixels(pic);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src + size_t(y) * size_t(rs);
    uint8_t* d = buffer + size_t(y) * size_t(w) * size_t(out_n);
    if (n == out_n) {
      std::memcpy(d, s, size_t(w) * size_t(n));
    } else {
      for (int x = 0; x < w; ++x) {
        std::memcpy(d + size_t(x) * size_t(out_n), s + size_t(x) * size_t(n), 3);
        if (out_n == 4) d[size_t(x) * 4 + 3] = 255;
      }
    }
  }
  g_object_unref(loader);
  return gdk_pixbuf_new_from_data(buffer, GDK_COLORSPACE_RGB, alpha, 8, w, h, w * out_n, nullptr, nullptr);
}

GdkPixbuf* pixbuf_target_load_file(const char* host_path, GError** error) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(host_path, &contents, &length, error)) return nullptr;
  GdkPixbuf* pb = pixbuf_target_load_data(reinterpret_cast<const uint8_t*>(contents), length, error);
  g_free(contents);
  return pb;
}
