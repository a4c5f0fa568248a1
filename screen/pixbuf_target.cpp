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
// does for inverted (Adobe) CMYK. Asked for a size (want_w, want_h > 0), the
// decoder scales by the largest of 1/2, 1/4 and 1/8 that still gives at
// least that size, as the loader does.
GdkPixbuf* jpeg_into_target(const uint8_t* data, size_t length, GError** error, int want_w = 0, int want_h = 0) {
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
  if (want_w > 0 && want_h > 0) {
    for (cinfo.scale_denom = 2; cinfo.scale_denom <= 8; cinfo.scale_denom *= 2) {
      jpeg_calc_output_dimensions(&cinfo);
      if (cinfo.output_width < unsigned(want_w) || cinfo.output_height < unsigned(want_h)) {
        cinfo.scale_denom /= 2;
        break;
      }
    }
    if (cinfo.scale_denom > 8) cinfo.scale_denom = 8;
  }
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

// --- BMP straight into the target buffer ---

uint32_t bmp16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t bmp32(const uint8_t* p) { return bmp16(p) | bmp16(p + 2) << 16; }

// One colour channel of a 16- or 32-bit pixel: its mask, where it starts and
// how many bits it has; fewer than 8 bits are widened by repeating them.
struct bmp_channel {
  uint32_t mask = 0;
  int shift = 0, bits = 0;
  explicit bmp_channel(uint32_t m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  uint8_t of(uint32_t pixel) const {
    if (!bits) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    uint32_t out = 0;
    for (int have = 0; have < 8; have += bits) out = (out << bits) | v;
    return uint8_t(out >> (((8 + bits - 1) / bits) * bits - 8));
  }
};

// The picture's pixbuf is made over the buffer once the headers are read,
// before any row: alpha (and 4 bytes a pixel) for 32-bit pictures and for
// RLE4 and RLE8 ones, whose buffer is cleared first (every pixel a run does
// not reach stays transparent). The rows then go to buffer + row x rowstride.
GdkPixbuf* bmp_into_target(const uint8_t* data, size_t length, GError** error) {
  const auto refuse = [error](const char* text) -> GdkPixbuf* {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, text);
    return nullptr;
  };
  // The file header and the info header's size and picture size are known to
  // lie within the data (checked before any loader sees a BMP).
  const uint32_t pixels_at = bmp32(data + 10), info_size = bmp32(data + 14);
  int64_t w = 0, h = 0;
  uint32_t bpp = 0, compression = 0, colours_used = 0;
  size_t palette_entry = 4;
  bool top_down = false;
  if (info_size == 12) {
    w = bmp16(data + 18);
    h = bmp16(data + 20);
    bpp = bmp16(data + 24);
    palette_entry = 3;
  } else if (info_size >= 40 && info_size <= 124 && 14 + size_t(40) <= length) {
    w = int32_t(bmp32(data + 18));
    h = int32_t(bmp32(data + 22));
    bpp = bmp16(data + 28);
    compression = bmp32(data + 30);
    colours_used = bmp32(data + 46);
    if (h < 0) {
      top_down = true;
      h = -h;
    }
  } else {
    return refuse("BMP image has unsupported header size");
  }
  const bool rle = (compression == 1 && bpp == 8) || (compression == 2 && bpp == 4);
  const bool fields = compression == 3 && (bpp == 16 || bpp == 32);
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return refuse("BMP image has unsupported depth");
  if (compression != 0 && !rle && !fields) return refuse("BMP image has bogus header data");
  if (w <= 0 || h <= 0 || (rle && top_down)) return refuse("BMP image has bogus header data");
  // Channel masks: after a 40-byte header, or inside the longer ones.
  uint32_t masks[4] = {0, 0, 0, 0};
  if (fields) {
    const size_t at = 14 + 40;
    const size_t count = info_size == 40 ? 3 : info_size >= 56 ? 4 : 3;
    if (at + 4 * count > length) return refuse("BMP image has bogus header data");
    for (size_t i = 0; i < count; ++i) masks[i] = bmp32(data + at + 4 * i);
  } else if (bpp == 16) {
    masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
  } else if (bpp == 32) {  // the spare fourth byte is not read: opaque
    masks[0] = 0xff0000, masks[1] = 0xff00, masks[2] = 0xff;
  }
  const bmp_channel red(masks[0]), green(masks[1]), blue(masks[2]), opacity(masks[3]);
  // The colour table: blue, green, red (and a spare byte but for the core
  // header) a colour; entries the file does not hold are black.
  uint8_t palette[256][3] = {};
  if (bpp <= 8) {
    const size_t at = 14 + size_t(info_size) + (info_size == 40 && fields ? 12 : 0);
    size_t count = colours_used && colours_used < (1u << bpp) ? colours_used : (1u << bpp);
    for (size_t i = 0; i < count && at + (i + 1) * palette_entry <= length; ++i) {
      const uint8_t* e = data + at + i * palette_entry;
      palette[i][0] = e[2], palette[i][1] = e[1], palette[i][2] = e[0];
    }
  }

  const bool alpha = bpp == 32 || rle;
  const int n = alpha ? 4 : 3;
  uint8_t* buffer = target_for(g_bmp, uint64_t(w), uint64_t(h), n, error);
  if (!buffer) return nullptr;
  GdkPixbuf* pixbuf = pixbuf_over(buffer, alpha, int(w), int(h));
  if (!pixbuf) return refuse("Not enough memory to load bitmap image");
  const size_t rowstride = size_t(w) * size_t(n);
  const auto dest = [&](int64_t file_row) {
    return buffer + size_t(top_down ? file_row : h - 1 - file_row) * rowstride;
  };
  const auto put_index = [&](uint8_t* px, unsigned index) {
    px[0] = palette[index][0], px[1] = palette[index][1], px[2] = palette[index][2];
  };

  if (rle) {
    std::memset(buffer, 0, rowstride * size_t(h));
    size_t at = pixels_at;
    int64_t x = 0, y = 0;
    const auto put = [&](unsigned index) {
      if (x < w && y < h) {
        uint8_t* px = dest(y) + size_t(x) * 4;
        put_index(px, index);
        px[3] = 0xff;
      }
      ++x;
    };
    while (at + 2 <= length && y < h) {
      const unsigned count = data[at], value = data[at + 1];
      at += 2;
      if (count) {  // a run of one index (RLE4: two alternating)
        for (unsigned i = 0; i < count; ++i) put(bpp == 8 ? value : (i & 1) ? value & 15 : value >> 4);
      } else if (value == 0) {  // end of line
        x = 0, ++y;
      } else if (value == 1) {  // end of picture
        break;
      } else if (value == 2) {  // move right and up
        if (at + 2 > length) break;
        x += data[at], y += data[at + 1];
        at += 2;
      } else {  // indices as they are, padded to an even byte count
        const size_t bytes = bpp == 8 ? value : (value + 1) / 2;
        if (at + bytes > length) break;
        for (unsigned i = 0; i < value; ++i) {
          const uint8_t b = data[at + (bpp == 8 ? i : i / 2)];
          put(bpp == 8 ? b : (i & 1) ? b & 15 : b >> 4);
        }
        at += bytes + (bytes & 1);
      }
    }
    return pixbuf;
  }

  const size_t row_bytes = ((size_t(w) * bpp + 31) / 32) * 4;
  for (int64_t row = 0; row < h; ++row) {
    const size_t at = size_t(pixels_at) + size_t(row) * row_bytes;
    if (at + row_bytes > length) break;  // a short file leaves its last rows as they were
    const uint8_t* s = data + at;
    uint8_t* d = dest(row);
    for (int64_t x = 0; x < w; ++x) {
      uint8_t* px = d + size_t(x) * size_t(n);
      switch (bpp) {
        case 1: put_index(px, (s[x / 8] >> (7 - x % 8)) & 1); break;
        case 4: put_index(px, (x & 1) ? s[x / 2] & 15 : s[x / 2] >> 4); break;
        case 8: put_index(px, s[x]); break;
        case 24: px[0] = s[3 * x + 2], px[1] = s[3 * x + 1], px[2] = s[3 * x]; break;
        default: {
          const uint32_t v = bpp == 16 ? bmp16(s + 2 * x) : bmp32(s + 4 * x);
          px[0] = red.of(v), px[1] = green.of(v), px[2] = blue.of(v);
          if (n == 4) px[3] = opacity.bits ? opacity.of(v) : 0xff;
        }
      }
    }
  }
  return pixbuf;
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

// Alpha only when the colour type has its alpha bit (4) once a transparency
// chunk is expanded; palette and gray images become RGB, 16-bit samples 8-bit.
// Rows go to buffer + row x rowstride.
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
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  // A transparency chunk becomes an alpha channel (for a palette picture the
  // palette expansion adds it anyway): the colour type after the expansion
  // then has its alpha bit, as in the library's own loader. Judged by the
  // file's own colour type, a palette picture with transparency came out of
  // the library four bytes a pixel into a three-byte buffer and was refused:
  // small pictures as image editors write them never showed.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
  if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0;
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

// The toolkit's pixbuf cannot have its own has-alpha bit changed once made:
// the bit lives in the pixbuf's private structure, the library has no setter
// for it, and its "has-alpha" property is construct-only (g_object_set of it
// is refused with a warning). So the mark is kept on the object here, bit 0
// of flag, and channel count, rowstride and pixels stay as they are. The
// stock getter (gdk_pixbuf_get_has_alpha) and the stock scaling and
// compositing still see the bit the pixbuf was made with: this system reads
// the mark only through pixbuf_has_alpha, and scales a picture whose mark
// was cleared through pixbuf_opaque_source.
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

namespace {
// A BMP's headers are checked before any loader reserves what they claim.
bool bmp_refused(const uint8_t* data, size_t length, GError** error) {
  if (!data || length < 2 || data[0] != 'B' || data[1] != 'M' || plat_bmp_header_fits(data, length, UINT64_MAX))
    return false;
  g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "BMP image has bogus header data");
  return true;
}

// While its flag is on, a BMP, JPEG or PNG is decoded straight into the
// target buffer: the picture's pixbuf is made over it before any row is
// decoded. Null with no error set when the picture's loader has its flag off.
GdkPixbuf* load_into_target(const uint8_t* data, size_t length, bool* taken, GError** error, int want_w = 0,
                            int want_h = 0) {
  *taken = true;
  if (data && length >= 2 && data[0] == 'B' && data[1] == 'M' && g_bmp.use)
    return bmp_into_target(data, length, error);
  if (data && length >= 2 && data[0] == 0xff && data[1] == 0xd8 && g_jpeg.use)
    return jpeg_into_target(data, length, error, want_w, want_h);
  if (data && length >= 8 && png_sig_cmp(data, 0, 8) == 0 && g_png.use) return png_into_target(data, length, error);
  *taken = false;
  return nullptr;
}
}  // namespace

GdkPixbuf* pixbuf_target_load_data(const uint8_t* data, size_t length, GError** error) {
  if (bmp_refused(data, length, error)) return nullptr;
  bool taken = false;
  GdkPixbuf* pic = load_into_target(data, length, &taken, error);
  if (taken) return pic;
  // Otherwise the toolkit's own loader allocates as usual.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (!gdk_pixbuf_loader_write(loader, data, length, error) || !gdk_pixbuf_loader_close(loader, error)) {
    g_object_unref(loader);
    return nullptr;
  }
  pic = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pic) g_object_ref(pic);
  g_object_unref(loader);
  return pic;
}

namespace {
// Reads a picture file and, while its loader's flag is on, decodes it into
// the target buffer. *taken is false when the toolkit's own loader is to load
// it instead (no file read error, no refused BMP, the flag off).
GdkPixbuf* file_into_target(const char* host_path, bool* taken, GError** error, int want_w = 0, int want_h = 0) {
  *taken = true;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(host_path, &contents, &length, error)) return nullptr;
  const auto* data = reinterpret_cast<const uint8_t*>(contents);
  GdkPixbuf* pic = nullptr;
  if (!bmp_refused(data, length, error)) pic = load_into_target(data, length, taken, error, want_w, want_h);
  g_free(contents);
  return pic;
}
}  // namespace

GdkPixbuf* pixbuf_target_load_file_at_size(const char* host_path, int width, int height, GError** error) {
  // The size asked for, fitted to the picture's own aspect as the toolkit's
  // sized loading does (rounded to the nearest pixel).
  const int asked_w = width, asked_h = height;
  int w = 0, h = 0;
  if (width > 0 && height > 0 && gdk_pixbuf_get_file_info(host_path, &w, &h) && w > 0 && h > 0) {
    if (double(h) * asked_w > double(w) * asked_h)
      width = int(0.5 + double(w) * asked_h / h);
    else
      height = int(0.5 + double(h) * asked_w / w);
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
  }
  bool taken = false;
  GdkPixbuf* pic = file_into_target(host_path, &taken, error, width, height);
  if (!taken) return gdk_pixbuf_new_from_file_at_size(host_path, asked_w, asked_h, error);
  // The picture decoded into the buffer is scaled into a pixbuf of its own
  // when the size differs.
  const bool resize = width > 0 && height > 0;
  if (pic && resize && (gdk_pixbuf_get_width(pic) != width || gdk_pixbuf_get_height(pic) != height)) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pic, width, height, GDK_INTERP_BILINEAR);
    g_object_unref(pic);
    pic = scaled;
    if (!pic)
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                          "Not enough memory to scale image");
  }
  return pic;
}

GdkPixbuf* pixbuf_target_load_file(const char* host_path, GError** error) {
  bool taken = false;
  GdkPixbuf* pic = file_into_target(host_path, &taken, error);
  return taken ? pic : gdk_pixbuf_new_from_file(host_path, error);
}
