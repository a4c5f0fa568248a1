#include "engine/imgdec_sw.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>  // after <cstdio>: it needs FILE and size_t

#include "platform/path_map.hpp"
#include "screen/pixbuf_target.hpp"

namespace {

struct jpeg_err_t {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// An error in libjpeg leaves the decode through the jump buffer; it never ends
// the process.
void jpeg_error_exit_cb(j_common_ptr c) {
  c->err->output_message(c);
  longjmp(reinterpret_cast<jpeg_err_t*>(c->err)->jump, 1);
}

void create_decompress(jpeg_decompress_struct& cinfo, jpeg_err_t& err) {
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit_cb;
  jpeg_create_decompress(&cinfo);
}

// Decodes with libjpeg from an open source into rows of the given stride; the
// output size comes back. Refuses CMYK and YCCK (their 4-byte pixels would not
// fit a 3-byte layout) and pictures whose rows pass the capacity.
bool decode_rows(jpeg_decompress_struct& cinfo, jpeg_err_t& err, int denom, uint8_t* out, size_t stride,
                 size_t capacity, int* ow, int* oh) {
  if (setjmp(err.jump)) return false;
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) return false;
  cinfo.scale_num = 1;
  cinfo.scale_denom = unsigned(denom);
  // Always three bytes a pixel: the one-byte rows of a gray picture under a
  // three-byte picture buffer would come out garbled.
  cinfo.out_color_space = JCS_RGB;
  jpeg_calc_output_dimensions(&cinfo);
  size_t row = size_t(cinfo.output_width) * 3;
  if (row > stride || stride * cinfo.output_height > capacity) return false;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = out + size_t(cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_decompress(&cinfo);
  *ow = int(cinfo.output_width);
  *oh = int(cinfo.output_height);
  return true;
}

// The memory source: libjpeg's source record, then the data, how much of it
// has been handed to the decoder, and its length.
struct photo_jpeg_source_t {
  jpeg_source_mgr pub;
  const JOCTET* data;
  size_t handed;
  size_t length;
};

photo_jpeg_source_t* source_of(j_decompress_ptr cinfo) { return reinterpret_cast<photo_jpeg_source_t*>(cinfo->src); }

void source_init(j_decompress_ptr cinfo) {
  photo_jpeg_source_t* s = source_of(cinfo);
  s->pub.next_input_byte = s->data;
  s->pub.bytes_in_buffer = s->length;
  s->handed = s->length;
}

// The rest of the data once, then end-of-image markers for as long as the
// decoder asks: a cut picture is finished with what it has.
boolean source_fill(j_decompress_ptr cinfo) {
  static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
  photo_jpeg_source_t* s = source_of(cinfo);
  if (s->handed < s->length) {
    s->pub.next_input_byte = s->data + s->handed;
    s->pub.bytes_in_buffer = s->length - s->handed;
    s->handed = s->length;
  } else {
    s->pub.next_input_byte = kEndOfImage;
    s->pub.bytes_in_buffer = sizeof kEndOfImage;
  }
  return TRUE;
}

// A skip past the end leaves the source empty: the next read gets the
// end-of-image marker.
void source_skip(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  size_t step = std::min(size_t(n), src->bytes_in_buffer);
  src->next_input_byte += step;
  src->bytes_in_buffer -= step;
}

void source_term(j_decompress_ptr) {}

}  // namespace

void photo_jpeg_mem_src(jpeg_decompress_struct* cinfo, const uint8_t* data, size_t length) {
  // One record per decompressor, from its permanent pool, reused after.
  if (!cinfo->src || cinfo->src->init_source != source_init)
    cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(photo_jpeg_source_t)));
  photo_jpeg_source_t* s = source_of(cinfo);
  s->pub.init_source = source_init;
  s->pub.fill_input_buffer = source_fill;
  s->pub.skip_input_data = source_skip;
  s->pub.resync_to_restart = jpeg_resync_to_restart;
  s->pub.term_source = source_term;
  s->data = data;
  s->length = length;
  s->pub.next_input_byte = data;
  s->pub.bytes_in_buffer = length;
  s->handed = length;
}

GdkPixbuf* jpeg_load_file(const char* path, int use_libjpeg, int width, int height, int pixel_budget) {
  std::string host = path ? plat_map_path(path) : std::string();
  if (host.empty()) return nullptr;
  // The toolkit's loaders decode into the engine's picture buffer while their
  // flags are on.
  if (!use_libjpeg) return pixbuf_target_load_file(host.c_str(), nullptr);
  if (width <= 0 || height <= 0) return nullptr;
  size_t capacity = 0;
  uint8_t* out = pixbuf_target_jpeg_buffer(&capacity);
  if (!out) return nullptr;
  FILE* f = std::fopen(host.c_str(), "rb");
  if (!f) return nullptr;
  int d = 1;
  int64_t w = width, h = height;
  while (d < 8 && w * h >= pixel_budget) {
    d *= 2;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  jpeg_decompress_struct cinfo{};
  jpeg_err_t err{};
  create_decompress(cinfo, err);
  jpeg_stdio_src(&cinfo, f);
  int ow = 0, oh = 0;
  // The caller's size is the header's; a file whose real size differs, or a
  // picture the buffer cannot hold, does not pass the buffer's end.
  const size_t tight = size_t(w) * size_t(h) * 3;
  bool ok = tight <= capacity && decode_rows(cinfo, err, d, out, size_t(w) * 3, tight, &ow, &oh);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  if (!ok) return nullptr;
  return gdk_pixbuf_new_from_data(out, GDK_COLORSPACE_RGB, FALSE, 8, ow, oh, int(w) * 3, nullptr, nullptr);
}

int jpeg_load_memory(uint8_t* out, int stride, const uint8_t* data, unsigned length, size_t capacity) {
  if (!out || !data || length == 0 || stride <= 0) return -1;
  jpeg_decompress_struct cinfo{};
  jpeg_err_t err{};
  create_decompress(cinfo, err);
  photo_jpeg_mem_src(&cinfo, data, length);
  int ow, oh;
  bool ok = decode_rows(cinfo, err, 1, out, size_t(stride), capacity, &ow, &oh);
  jpeg_destroy_decompress(&cinfo);
  return ok ? 1 : -1;
}

