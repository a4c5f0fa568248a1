// Page images: the bi-level (JBIG) decoder and the JPEG decoders with their source managers.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jbig.h>
#include <jpeglib.h>
#include <jerror.h>
}

#include "docview/engine/pagedoc.hpp"

// The decoders speak the version-62 interface and hand libjpeg its real record size.
static_assert(JPEG_LIB_VERSION == 62, "libjpeg with the version-62 interface expected");

// ---- the libraries' memory

namespace {

// Depth of the decodes running on this thread; while above 0, libjpeg and
// JBIG-KIT take their memory from the engine's pool.
thread_local int t_pool_decodes = 0;

struct pool_decode {
  pool_decode() { ++t_pool_decodes; }
  ~pool_decode() { --t_pool_decodes; }
  pool_decode(const pool_decode&) = delete;
  pool_decode& operator=(const pool_decode&) = delete;
};

void* library_alloc(size_t n) {
  if (t_pool_decodes == 0) return std::malloc(n);
  return n > 0x7FFFFF00u ? nullptr : pagedoc_alloc(static_cast<long>(n));
}

void library_free(void* p) {
  if (!p) return;
  if (t_pool_decodes > 0 && pagedoc_free(p)) return;
  std::free(p);
}

}  // namespace

// libjpeg's memory manager gets and returns its pools through these four
// calls, which the shared library makes by name: the player's definitions take
// the place of the library's own. During a decode of the document engine they
// draw from the engine's pool (a pool that runs dry ends the decode through the
// error exit, never on the system heap); every other libjpeg user of the
// process (the photo viewer's software path, the toolkit's image loaders)
// keeps the system heap.
extern "C" {
void* jpeg_get_small(j_common_ptr, size_t size) { return library_alloc(size); }
void jpeg_free_small(j_common_ptr, void* object, size_t) { library_free(object); }
void* jpeg_get_large(j_common_ptr, size_t size) { return library_alloc(size); }
void jpeg_free_large(j_common_ptr, void* object, size_t) { library_free(object); }
}

// JBIG-KIT's own malloc, realloc and free calls, renamed to these when the
// build makes the engine's copy of the library. JBIG-KIT ends the process when
// an allocation fails, so it must never see one: the decoder checks before it
// starts that the pool holds what the image header implies
// (pagedoc_bilevel_memory_need), and should the pool still run dry the block
// comes from the system heap (counted; the tests expect none).
namespace {
int g_jbig_heap_blocks = 0;

void* jbig_alloc(size_t size) {
  void* p = library_alloc(size);
  if (p || t_pool_decodes == 0) return p;
  ++g_jbig_heap_blocks;
  return std::malloc(size);
}
}  // namespace

extern "C" {
void* pagedoc_jbig_malloc(size_t size) { return jbig_alloc(size); }
void pagedoc_jbig_free(void* p) { library_free(p); }
void* pagedoc_jbig_realloc(void* p, size_t size) {
  if (!p) return jbig_alloc(size);
  if (t_pool_decodes == 0 || pagedoc_pool_block_size(p) == 0) return std::realloc(p, size);
  void* fresh = size <= 0x7FFFFF00u ? pagedoc_realloc(p, static_cast<long>(size)) : nullptr;
  if (fresh) return fresh;
  // Out of the pool: the block moves to the heap.
  const uint32_t old = pagedoc_pool_block_size(p) - PAGEDOC_BLOCK_HEAD;
  ++g_jbig_heap_blocks;
  fresh = std::malloc(size);
  if (fresh) {
    pagedoc_memcpy(fresh, p, old < size ? old : size);
    pagedoc_free(p);
  }
  return fresh;
}
}

int pagedoc_jbig_heap_blocks() { return g_jbig_heap_blocks; }

// ---- bi-level images

bool pagedoc_bilevel_header_ok(const uint8_t* data, uint32_t length, uint32_t want_width, uint32_t want_height) {
  if (!data || length < 20) return false;
  // The bi-level image header: at least one plane (plane 0 is the one
  // taken), a lowest layer not above the highest (T.82 refuses that too),
  // and exactly the size the caller expects. What the planes and layers
  // cost in memory is checked against the pool before JBIG-KIT starts.
  const uint32_t xd = static_cast<uint32_t>(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7];
  const uint32_t yd = static_cast<uint32_t>(data[8]) << 24 | data[9] << 16 | data[10] << 8 | data[11];
  if (data[2] == 0 || data[0] > data[1]) return false;
  if (want_width && want_height) return xd == want_width && yd == want_height;
  return xd != 0 && yd != 0 && (static_cast<uint64_t>(xd) + 7) / 8 * yd <= 0x1000000u;
}

uint64_t pagedoc_bilevel_memory_need(const uint8_t* bih) {
  // JBIG-KIT's decoder allocates, per plane, the full-size bitmap and the one
  // of the next lower resolution layer, an arithmetic decoder state (4 KiB of
  // probabilities and a few words) per layer, and arrays of a few words per
  // layer; the small blocks share the pool's chunks.
  const uint64_t xd = static_cast<uint64_t>(bih[4]) << 24 | bih[5] << 16 | bih[6] << 8 | bih[7];
  const uint64_t yd = static_cast<uint64_t>(bih[8]) << 24 | bih[9] << 16 | bih[10] << 8 | bih[11];
  const uint64_t planes = bih[2], layers = bih[1] >= bih[0] ? bih[1] - bih[0] + 1u : 1u;
  const uint64_t full = yd * ((xd + 7) / 8);
  const uint64_t half = (yd + 1) / 2 * ((xd + 15) / 16);
  constexpr uint64_t kBlock = PAGEDOC_BLOCK_HEAD + PAGEDOC_CHUNK_EXTRA + PAGEDOC_BLOCK_ALIGN;
  return planes * (full + half + 2 * kBlock + layers * 8192) + 4 * (PAGEDOC_CHUNK_MIN + PAGEDOC_CHUNK_EXTRA);
}

namespace {
// Set by the last bi-level decode of this thread that gave null for want of pool memory.
thread_local bool t_bilevel_out_of_memory = false;
}  // namespace

bool pagedoc_bilevel_out_of_memory() { return t_bilevel_out_of_memory; }

uint8_t* pagedoc_decode_bilevel(pagedoc_t* doc, const uint8_t* data, uint32_t length, uint32_t want_width,
                                uint32_t want_height) {
  t_bilevel_out_of_memory = false;
  if (!pagedoc_bilevel_header_ok(data, length, want_width, want_height)) return nullptr;
  // A picture the pool cannot hold is refused before JBIG-KIT starts.
  if (!pagedoc_pool_can_take(pagedoc_bilevel_memory_need(data), 32)) {
    t_bilevel_out_of_memory = true;
    return nullptr;
  }
  if (!want_width || !want_height) {
    want_width = static_cast<uint32_t>(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7];
    want_height = static_cast<uint32_t>(data[8]) << 24 | data[9] << 16 | data[10] << 8 | data[11];
  }
  pool_decode in_pool;
  jbg_dec_state state;
  jbg_dec_init(&state);
  if (want_width && want_height) jbg_dec_maxsize(&state, want_width, want_height);
  // Fed in pieces, so that the document's progress hears 30 while JBIG-KIT
  // decodes and not only before and after a long image.
  constexpr uint32_t kPiece = 1024;
  if (doc && doc->progress) doc->progress(30);
  int r = JBG_EAGAIN;
  for (uint32_t offset = 0; offset < length && r == JBG_EAGAIN;) {
    const uint32_t piece = length - offset < kPiece ? length - offset : kPiece;
    size_t consumed = 0;
    r = jbg_dec_in(&state, const_cast<unsigned char*>(data + offset), piece, &consumed);
    if (doc && doc->progress) doc->progress(30);
    if (consumed == 0 && r == JBG_EAGAIN) break;  // nothing taken: no way on
    offset += static_cast<uint32_t>(consumed);
  }
  uint8_t* out = nullptr;
  if (r == JBG_EOK || r == JBG_EOK_INTR) {
    unsigned long w = jbg_dec_getwidth(&state);
    unsigned long h = jbg_dec_getheight(&state);
    const unsigned char* plane = jbg_dec_getimage(&state, 0);
    bool size_ok = (!want_width || w == want_width) && (!want_height || h == want_height);
    if (plane && size_ok && w > 0 && h > 0) {
      unsigned long bytes = jbg_dec_getsize(&state);
      if (bytes == ((w + 7) / 8) * h && bytes <= 0x7FFFFF00ul) {
        // The bitmap is kept and the rest of the decoder state released: the
        // state's image pointers are public (jbig.h, lhp[d & 1] holds layer
        // d's planes), so the plane's pointer is cleared there and
        // jbg_dec_free leaves it alone. The bitmap is a block of the pool,
        // which the caller frees.
        for (unsigned char** images : state.lhp) {
          if (out || !images || images[0] != plane) continue;
          if (pagedoc_pool_block_size(images[0]) != 0) {
            out = images[0];
            images[0] = nullptr;
          }
        }
        if (!out) {
          // The pool ran dry while JBIG-KIT decoded and the plane came from
          // the system heap (counted as such): a block the caller's pool free
          // would not take back, so the bitmap is copied into the pool.
          out = static_cast<uint8_t*>(pagedoc_alloc(static_cast<long>(bytes)));
          if (out) pagedoc_memcpy(out, plane, bytes);
          else t_bilevel_out_of_memory = true;
        }
      }
    }
  }
  jbg_dec_free(&state);
  return out;
}

// ---- JPEG

namespace {

constexpr size_t kSourceBuffer = 4096;

struct error_mgr_t {
  jpeg_error_mgr pub;
  jmp_buf back;
};

struct source_mgr_t {
  jpeg_source_mgr pub;
  pagedoc_memstream_t* stream;
  int file;
  JOCTET* buffer;
  int start_of_file;
};

const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

void init_source(j_decompress_ptr cinfo) {
  reinterpret_cast<source_mgr_t*>(cinfo->src)->start_of_file = 1;
}

boolean fill_buffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<source_mgr_t*>(cinfo->src);
  long n = src->stream ? static_cast<long>(pagedoc_mem_read(src->buffer, kSourceBuffer, src->stream))
                       : pagedoc_fread(src->buffer, 1, kSourceBuffer, src->file);
  if (n <= 0) {
    if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    src->pub.next_input_byte = kEndOfImage;
    src->pub.bytes_in_buffer = 2;
  } else {
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<size_t>(n);
  }
  src->start_of_file = 0;
  return TRUE;
}

void skip_input(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  auto* src = cinfo->src;
  while (n > static_cast<long>(src->bytes_in_buffer)) {
    n -= static_cast<long>(src->bytes_in_buffer);
    fill_buffer(cinfo);
  }
  src->next_input_byte += n;
  src->bytes_in_buffer -= static_cast<size_t>(n);
}

void term_source(j_decompress_ptr) {}

source_mgr_t* install_source(j_decompress_ptr cinfo) {
  if (!cinfo->src) {
    cinfo->src = static_cast<jpeg_source_mgr*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(source_mgr_t)));
    auto* src = reinterpret_cast<source_mgr_t*>(cinfo->src);
    src->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kSourceBuffer));
  }
  auto* src = reinterpret_cast<source_mgr_t*>(cinfo->src);
  src->pub.init_source = init_source;
  src->pub.fill_input_buffer = fill_buffer;
  src->pub.skip_input_data = skip_input;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = term_source;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  src->stream = nullptr;
  src->file = -1;
  return src;
}

int rdiv(long a, long b) {
  long q = a / b;
  if (a % b > b / 2) ++q;
  return static_cast<int>(q);
}

}  // namespace

extern "C" void pagedoc_jpeg_error_exit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  longjmp(reinterpret_cast<error_mgr_t*>(cinfo->err)->back, 1);
}

void pagedoc_jpeg_memory_source(j_decompress_ptr cinfo, pagedoc_memstream_t* stream) {
  install_source(cinfo)->stream = stream;
}

void pagedoc_jpeg_file_source(j_decompress_ptr cinfo, int handle) { install_source(cinfo)->file = handle; }

namespace {

// Everything one decode holds; released on every outcome by finish().
struct jpeg_job_t {
  jpeg_decompress_struct cinfo;
  error_mgr_t err;
  pagedoc_memstream_t* stream;
  int* map;
  uint8_t* row;
  uint8_t* out;  // result of a windowed decode, freed when it fails
  bool created;
};  // lives in a zeroed pool block

void job_finish(jpeg_job_t* job) {
  if (job->created) jpeg_destroy_decompress(&job->cinfo);
  job->created = false;
  if (job->map) pagedoc_free(job->map);
  if (job->row) pagedoc_free(job->row);
  if (job->stream) pagedoc_mem_close(job->stream);
  job->map = nullptr;
  job->row = nullptr;
  job->stream = nullptr;
}

// Sets up decompression over a memory stream and reads the header. False when it fails or
// the picture does not have three components. Must be followed by the setjmp of the caller.
bool job_setup(jpeg_job_t* job, const uint8_t* data, uint32_t size) {
  job->stream = pagedoc_mem_open(data, size);
  if (!job->stream) return false;
  job->cinfo.err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = reinterpret_cast<void (*)(j_common_ptr)>(pagedoc_jpeg_error_exit);
  jpeg_CreateDecompress(&job->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  job->created = true;
  pagedoc_jpeg_memory_source(&job->cinfo, job->stream);
  jpeg_read_header(&job->cinfo, TRUE);
  if (job->cinfo.num_components != 3) return false;
  job->cinfo.out_color_space = JCS_RGB;
  return true;
}

}  // namespace

namespace {
int scaled_body(jpeg_job_t* job, pagedoc_t* doc, const uint8_t* data, uint32_t size, int tw, int th, int x0, int y0,
                int x1, int y1, int pass_x, int pass_y, uint8_t* pixels, pagedoc_plot_fn plot) {
  if (!job_setup(job, data, size)) return 0;
  jpeg_start_decompress(&job->cinfo);
  const int sw = static_cast<int>(job->cinfo.output_width);
  const int sh = static_cast<int>(job->cinfo.output_height);
  job->row = static_cast<uint8_t*>(pagedoc_alloc(static_cast<long>(sw) * 3));
  if (!job->row) longjmp(job->err.back, 1);
  JSAMPROW rowp = job->row;
  if (sw < tw) {
    // Enlarging: target index to source index.
    const int s = th < tw ? sw : sh;
    const int d = th < tw ? tw : th;
    job->map = static_cast<int*>(pagedoc_calloc(d + 10, sizeof(int)));
    if (!job->map) longjmp(job->err.back, 1);
    for (int t = 0; t <= d + 9; ++t) job->map[t] = rdiv(static_cast<long>(t) * s, d);
    int* map = job->map;
    if (x1 > d + 9) x1 = d + 9;
    if (y1 > d + 9) y1 = d + 9;
    int first = map[y0], last = map[y1];
    if (last > sh - 1) last = sh - 1;
    int i = y0;
    for (int j = 0; j < sh; ++j) {
      jpeg_read_scanlines(&job->cinfo, &rowp, 1);
      if (j < first || j > last) continue;
      while (i <= y1 && map[i] < j) ++i;
      for (int ii = i; ii <= y1 && map[ii] == j; ++ii) {
        for (int k = x0; k <= x1; ++k) {
          int sx = map[k];
          if (sx >= sw) continue;
          const uint8_t* p = job->row + sx * 3;
          plot(doc, pixels, p[0], p[1], p[2], pass_x, pass_y, k - x0, ii - y0);
        }
      }
    }
  } else {
    // Reducing or equal: source index to target index. Every source pixel that lands in the
    // window is plotted (the darkening plot keeps the smallest value), so a part of the
    // picture equals the same part of a whole decode.
    const int s = sh < sw ? sw : sh;
    const int d = sh < sw ? tw : th;
    job->map = static_cast<int*>(pagedoc_calloc(s + 10, sizeof(int)));
    if (!job->map) longjmp(job->err.back, 1);
    for (int i = 0; i <= s + 9; ++i) job->map[i] = rdiv(static_cast<long>(i) * d, s);
    int* map = job->map;
    int sx0 = rdiv(static_cast<long>(x0) * s, d) - 2, sx1 = rdiv(static_cast<long>(x1) * s, d) + 2;
    int sy0 = rdiv(static_cast<long>(y0) * s, d) - 2, sy1 = rdiv(static_cast<long>(y1) * s, d) + 2;
    if (sx0 < 0) sx0 = 0;
    if (sy0 < 0) sy0 = 0;
    if (sx1 > sw - 1) sx1 = sw - 1;
    if (sy1 > sh - 1) sy1 = sh - 1;
    for (int i = 0; i < sh; ++i) {
      jpeg_read_scanlines(&job->cinfo, &rowp, 1);
      if (i < sy0 || i > sy1) continue;
      int ty = map[i];
      if (ty < y0 || ty > y1) continue;
      for (int j = sx0; j <= sx1; ++j) {
        int tx = map[j];
        if (tx < x0 || tx > x1) continue;
        const uint8_t* p = job->row + j * 3;
        plot(doc, pixels, p[0], p[1], p[2], pass_x, pass_y, tx - x0, ty - y0);
      }
    }
  }
  jpeg_finish_decompress(&job->cinfo);
  return 1;
}
}  // namespace

int pagedoc_decode_jpeg_scaled(pagedoc_t* doc, const uint8_t* data, uint32_t size, int tw, int th, int x0, int y0,
                               int x1, int y1, int pass_x, int pass_y, uint8_t* pixels, pagedoc_plot_fn plot) {
  if (!data || size == 0 || tw < 1 || th < 1 || !plot) return 0;
  pool_decode in_pool;
  jpeg_job_t* job = static_cast<jpeg_job_t*>(pagedoc_alloc(sizeof(jpeg_job_t)));
  if (!job) return 0;
  int result = 0;
  if (setjmp(job->err.back) == 0) result = scaled_body(job, doc, data, size, tw, th, x0, y0, x1, y1, pass_x, pass_y, pixels, plot);
  job_finish(job);
  pagedoc_free(job);
  return result;
}

namespace {

// Whole or windowed decode into blue, green, red rows.
uint8_t* window_body(jpeg_job_t* job, const uint8_t* data, uint32_t size, int* width,
                     int* height, int* row_bytes, bool crop, int x0, int y0, int x1, int y1) {
  if (!job_setup(job, data, size)) return nullptr;
  jpeg_start_decompress(&job->cinfo);
  int sw = static_cast<int>(job->cinfo.output_width), sh = static_cast<int>(job->cinfo.output_height);
  if (!crop) {
    x0 = 0, y0 = 0, x1 = sw - 1, y1 = sh - 1;
  } else {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > sw - 1) x1 = sw - 1;
    if (y1 > sh - 1) y1 = sh - 1;
    if (x1 < x0 || y1 < y0) longjmp(job->err.back, 1);
  }
  int w = x1 - x0 + 1, h = y1 - y0 + 1;
  job->row = static_cast<uint8_t*>(pagedoc_alloc(static_cast<long>(sw) * 3));
  uint8_t* out = static_cast<uint8_t*>(pagedoc_calloc(static_cast<long>(w) * 3, h));
  job->out = out;
  if (!job->row || !out) longjmp(job->err.back, 1);
  JSAMPROW rowp = job->row;
  for (int j = 0; j < sh && j <= y1; ++j) {
    jpeg_read_scanlines(&job->cinfo, &rowp, 1);
    if (j < y0) continue;
    uint8_t* o = out + static_cast<size_t>(j - y0) * w * 3;
    for (int i = 0; i < w; ++i) {
      const uint8_t* p = job->row + (x0 + i) * 3;
      o[i * 3] = p[2];
      o[i * 3 + 1] = p[1];
      o[i * 3 + 2] = p[0];
    }
  }
  jpeg_abort_decompress(&job->cinfo);
  *width = w;
  *height = h;
  *row_bytes = w * 3;
  return out;
}

uint8_t* decode_window(const uint8_t* data, uint32_t size, int* width, int* height, int* row_bytes, bool crop,
                       int x0, int y0, int x1, int y1) {
  if (!data || size == 0) return nullptr;
  pool_decode in_pool;
  jpeg_job_t* job = static_cast<jpeg_job_t*>(pagedoc_alloc(sizeof(jpeg_job_t)));
  if (!job) return nullptr;
  uint8_t* result = nullptr;
  if (setjmp(job->err.back) == 0) result = window_body(job, data, size, width, height, row_bytes, crop, x0, y0, x1, y1);
  if (!result && job->out) pagedoc_free(job->out);
  job_finish(job);
  pagedoc_free(job);
  return result;
}

uint8_t* rgb565_window(const uint8_t* data, uint32_t size, int* width, int* height, int* row_bytes, bool crop,
                       int x0, int y0, int x1, int y1) {
  if (!data || size < 8) return nullptr;
  uint32_t sw = pagedoc_le32(data), sh = pagedoc_le32(data + 4);
  if (sw == 0 || sh == 0 || sw > 0xFFFF || sh > 0xFFFF) return nullptr;
  if (static_cast<uint64_t>(sw) * sh * 2 > size - 8) return nullptr;
  if (!crop) {
    x0 = 0, y0 = 0, x1 = static_cast<int>(sw) - 1, y1 = static_cast<int>(sh) - 1;
  } else {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > static_cast<int>(sw) - 1) x1 = static_cast<int>(sw) - 1;
    if (y1 > static_cast<int>(sh) - 1) y1 = static_cast<int>(sh) - 1;
    if (x1 < x0 || y1 < y0) return nullptr;
  }
  int w = x1 - x0 + 1, h = y1 - y0 + 1;
  auto* out = static_cast<uint8_t*>(pagedoc_calloc(static_cast<long>(w) * 3, h));
  if (!out) return nullptr;
  for (int j = 0; j < h; ++j) {
    const uint8_t* row = data + 8 + (static_cast<size_t>(y0 + j) * sw + x0) * 2;
    uint8_t* o = out + static_cast<size_t>(j) * w * 3;
    for (int i = 0; i < w; ++i) {
      unsigned p = pagedoc_le16(row + i * 2);
      o[i * 3] = static_cast<uint8_t>((p >> 8) & 0xF8);
      o[i * 3 + 1] = static_cast<uint8_t>((p & 0x7E0) >> 3);
      o[i * 3 + 2] = static_cast<uint8_t>((p << 3) & 0xFF);
    }
  }
  *width = w;
  *height = h;
  *row_bytes = w * 3;
  return out;
}

}  // namespace

uint8_t* pagedoc_decode_jpeg_rgb(const uint8_t* data, uint32_t size, int* width, int* height, int* row_bytes) {
  return decode_window(data, size, width, height, row_bytes, false, 0, 0, 0, 0);
}

uint8_t* pagedoc_decode_jpeg_crop(const uint8_t* data, uint32_t size, int* width, int* height, int* row_bytes,
                                  int x0, int y0, int x1, int y1) {
  return decode_window(data, size, width, height, row_bytes, true, x0, y0, x1, y1);
}

uint8_t* pagedoc_rgb565_to_bgr(const uint8_t* data, uint32_t size, int* width, int* height, int* row_bytes) {
  return rgb565_window(data, size, width, height, row_bytes, false, 0, 0, 0, 0);
}

uint8_t* pagedoc_rgb565_crop_to_bgr(const uint8_t* data, uint32_t size, int* width, int* height,
                                    int* row_bytes, int x0, int y0, int x1, int y1) {
  return rgb565_window(data, size, width, height, row_bytes, true, x0, y0, x1, y1);
}

namespace {

// Plot of the window decoders: pixels is a blue, green, red buffer whose width is pass_x.
int plot_into_bgr(pagedoc_t*, uint8_t* buffer, int r, int g, int b, int stride, int, int dx, int dy) {
  uint8_t* p = buffer + (static_cast<size_t>(dy) * stride + dx) * 3;
  p[0] = static_cast<uint8_t>(b);
  p[1] = static_cast<uint8_t>(g);
  p[2] = static_cast<uint8_t>(r);
  return 1;
}

}  // namespace

uint8_t* pagedoc_decode_jpeg_window_crop(const uint8_t* data, uint32_t size, int tw, int th, int x0, int y0, int x1,
                                         int y1, int* out_w, int* out_h) {
  if (tw < 1 || th < 1) return nullptr;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > tw - 1) x1 = tw - 1;
  if (y1 > th - 1) y1 = th - 1;
  if (x1 < x0 || y1 < y0) return nullptr;
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  auto* out = static_cast<uint8_t*>(pagedoc_calloc(static_cast<long>(w) * 3, h));
  if (!out) return nullptr;
  pagedoc_memset(out, 0xFF, static_cast<size_t>(w) * h * 3);
  if (!pagedoc_decode_jpeg_scaled(nullptr, data, size, tw, th, x0, y0, x1, y1, w, 0, out, plot_into_bgr)) {
    pagedoc_free(out);
    return nullptr;
  }
  *out_w = w;
  *out_h = h;
  return out;
}

uint8_t* pagedoc_decode_jpeg_window(const uint8_t* data, uint32_t size, int x0, int y0, int x1, int y1, int ow,
                                    int oh, uint32_t* count) {
  if (ow < 1 || oh < 1) return nullptr;
  int w, h, rb;
  uint8_t* src = pagedoc_decode_jpeg_crop(data, size, &w, &h, &rb, x0, y0, x1, y1);
  if (!src) return nullptr;
  auto* out = static_cast<uint8_t*>(pagedoc_calloc(static_cast<long>(ow) * 3, oh));
  auto* hit = static_cast<uint8_t*>(pagedoc_calloc(ow, oh));
  if (!out || !hit) {
    if (out) pagedoc_free(out);
    if (hit) pagedoc_free(hit);
    pagedoc_free(src);
    return nullptr;
  }
  pagedoc_memset(out, 0xFF, static_cast<size_t>(ow) * oh * 3);
  for (int i = 0; i < h; ++i) {
    const int ty = static_cast<int>(static_cast<long>(i) * oh / h);
    for (int j = 0; j < w; ++j) {
      const int tx = static_cast<int>(static_cast<long>(j) * ow / w);
      uint8_t* o = out + (static_cast<size_t>(ty) * ow + tx) * 3;
      const uint8_t* s = src + static_cast<size_t>(i) * rb + j * 3;
      uint8_t& seen = hit[static_cast<size_t>(ty) * ow + tx];
      for (int k = 0; k < 3; ++k) o[k] = seen ? static_cast<uint8_t>((o[k] + s[k]) / 2) : s[k];
      seen = 1;
    }
  }
  pagedoc_free(hit);
  pagedoc_free(src);
  if (count) *count = static_cast<uint32_t>(ow) * oh * 3;
  return out;
}
