#include "screen/pixbuf_target.hpp"

#include "platform/bmp_header.hpp"

#include <jpeglib.h>
#include <png.h>

#include <atomic>
#include <csetjmp>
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

// Where a picture of w x h with n bytes a pixel goes: the loader's target
// buffer, or null (with the loader's out-of-memory error) when there is none.
// The buffer is the coprocessor's picture memory, mapped with a length: a
// picture larger than it would be written past the mapping, so it is refused
// the same way (whoever turns a flag on is meant to keep every picture inside).
uint8_t* target_for(loader_target& t, uint64_t w, uint64_t h, int n, GError** error) {
  uint8_t* const buffer = t.buffer;
  if (!buffer || w * h * uint64_t(n) > g_length.load()) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, t.no_memory);
    return nullptr;
  }
  return buffer;
}

GdkPixbuf* pixbuf_over(uint8_t* buffer, bool alpha, int w, int h) {
  // No destroy function: releasing the pixbuf never frees the buffer.
  return gdk_pixbuf_new_from_data(buffer, GDK_COLORSPACE_RGB, alpha, 8, w, h, w * (alpha ? 4 : 3), nullptr, nullptr);
}

// --- JPEG straight into the target buffer ---

struct jpeg_fail {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail_exit(j_common_ptr cinfo) {
  jpeg_fail* f = reinterpret_cast<jpeg_fail*>(cinfo->err);
  cinfo->err->format_message(cinfo, f->message);
  std::longjmp(f->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

// Decodes rows into buffer + row x rowstride: three bytes a pixel (grayscale
// rows expanded in place), four for CMYK, converted in place as the loader
// does for inverted (Adobe) CMYK.
GdkPixbuf* jpeg_into_target(const uint8_t* data, size_t length, GError** error) {
  jpeg_decompress_struct cinfo;
  jpeg_fail fail;
  cinfo.err = jpeg_std_error(&fail.mgr);
  fail.mgr.error_exit = jpeg_fail_exit;
  fail.mgr.emit_message = jpeg_quiet;
  fail.message[0] = 0;
  jpeg_create_decompress(&cinfo);
  if (setjmp(fail.jump)) {
    jpeg_destroy_decompress(&cinfo);
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Error interpreting JPEG image file (%s)",
                fail.message);
    return nullptr;
  }
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(length));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  const int comps = cinfo.output_components;
  const bool alpha = comps == 4;
  const int n = alpha ? 4 : 3;
  uint8_t* buffer = target_for(g_jpeg, uint64_t(w), uint64_t(h), n, error);
  if (!buffer || (comps != 1 && comps != 3 && comps != 4)) {
    if (buffer)
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "Unsupported number of color components (%d)",
                  comps);
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  const size_t rowstride = size_t(w) * size_t(n);
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* row = buffer + size_t(cinfo.output_scanline) * rowstride;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&cinfo, rows, 1);
    if (comps == 1) {
      for (int x = w - 1; x >= 0; --x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = row[x];
    } else if (comps == 4) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = row + 4 * x;
        const unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        p[0] = uint8_t(k * c / 255);
        p[1] = uint8_t(k * m / 255);
        p[2] = uint8_t(k * y / 255);
        p[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return pixbuf_over(buffer, alpha, w, h);
}

// --- PNG straight into the target buffer ---

struct png_source {
  const uint8_t* data;
  size_t length, at;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t count) {
  png_source* src = static_cast<png_source*>(png_get_io_ptr(png));
  if (count > src->length - src->at) png_error(png, "Read Error");
  std::memcpy(out, src->data + src->at, count);
  src->at += count;
}

struct png_fail {
  std::jmp_buf jump;
  char message[256];
};

void png_fail_exit(png_structp png, png_const_charp message) {
  png_fail* f = static_cast<png_fail*>(png_get_error_ptr(png));
  std::snprintf(f->message, sizeof f->message, "%s", message);
  std::longjmp(f->jump, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// Alpha only when the colour type has its alpha bit (4); palette and gray
// images become RGB, 16-bit samples 8-bit. Rows go to buffer + row x rowstride.
GdkPixbuf* png_into_target(const uint8_t* data, size_t length, GError** error) {
  png_fail fail;
  fail.message[0] = 0;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &fail, png_fail_exit, png_quiet);
  if (!png) return nullptr;
  png_infop info = png_create_info_struct(png);
  png_source src{data, length, 0};
  png_bytep* volatile rows = nullptr;
  if (!info || setjmp(fail.jump)) {
    g_free(rows);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Fatal error in PNG image file: %s",
                fail.message);
    return nullptr;
  }
  png_set_read_fn(png, &src, png_read_memory);
  png_read_info(png, info);
  const int colour = png_get_color_type(png, info);
  const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0;
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
  if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int w = static_cast<int>(png_get_image_width(png, info)), h = static_cast<int>(png_get_image_height(png, info));
  uint8_t* buffer = target_for(g_png, uint64_t(w), uint64_t(h), alpha ? 4 : 3, error);
  if (!buffer || png_get_rowbytes(png, info) != size_t(w) * (alpha ? 4 : 3)) {
    if (buffer) g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Bad PNG row layout");
    png_destroy_read_struct(&png, &info, nullptr);
    return nullptr;
  }
  rows = g_new(png_bytep, size_t(h));
  for (int y = 0; y < h; ++y) rows[y] = buffer + size_t(y) * size_t(w) * (alpha ? 4 : 3);
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  g_free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return pixbuf_over(buffer, alpha, w, h);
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
  // While its flag is on, a JPEG or PNG is decoded straight into the target
  // buffer: the picture's pixbuf is made over it before any row is decoded.
  if (data && length >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff && g_jpeg.use)
    return jpeg_into_target(data, length, error);
  if (data && length >= 8 && png_sig_cmp(data, 0, 8) == 0 && g_png.use) return png_into_target(data, length, error);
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
