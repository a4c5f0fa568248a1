// The software picture view: libjpeg or gdk-pixbuf decodes the picture, which
// is fitted to the screen and scaled into the image overlay's picture, and
// redrawn at zoom 1.0, 1.5 or 2.0.
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>  // after <cstdio>: it needs FILE and size_t

#include "apps/photo/photo.hpp"
#include "apps/system/app_players.hpp"
#include "platform/path_map.hpp"
#include "screen/draw.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/pixbuf_target.hpp"

uint8_t* engine_picture_buffer(uint32_t* size);

namespace {

constexpr int kViewBudget = 1464320;
constexpr int kBufW = 1280, kBufH = 1152;

struct jpeg_err_t {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// An error in libjpeg leaves the decode through the jump buffer; it never ends
// the process.
void jpeg_error_exit_cb(j_common_ptr c) {
  char text[JMSG_LENGTH_MAX];
  c->err->format_message(c, text);
  std::fprintf(stderr, "jpeg: %s\n", text);
  longjmp(reinterpret_cast<jpeg_err_t*>(c->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

void create_decompress(jpeg_decompress_struct& cinfo, jpeg_err_t& err) {
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit_cb;
  err.mgr.emit_message = jpeg_quiet;
  jpeg_create_decompress(&cinfo);
}

struct view_t {
  char path[512] = {};
  int width = 0, height = 0, use_libjpeg = 0, kind = 0, wait = 0;
  GdkPixbuf* picture = nullptr;
  int state = 0;
} V;

void free_pixels(guchar* p, gpointer) { free(p); }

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

int sw() { return gdk_fb_screen_width(); }
int sh() { return gdk_fb_screen_height(); }

// The overlay's crossed-out picture blended into its picture, centred on the
// screen.
void failure_display(bool clear_all) {
  GdkPixbuf* pb = imgosd_pixbuf();
  if (!pb) return;
  if (clear_all) gdk_pixbuf_fill(pb, 0);
  imgosd_view().pan_x = imgosd_view().pan_y = 0;
  if (GdkPixbuf* mark = imgosd_failure_image()) {
    const int w = gdk_pixbuf_get_width(mark), h = gdk_pixbuf_get_height(mark);
    draw_blend(mark, 0, 0, w, h, pb, (sw() - w) / 2, (sh() - h) / 2);
  }
  imgosd_queue_all();
}

bool decode_kept() {
  uint32_t budget = 0;
  engine_picture_buffer(&budget);
  if (!budget) budget = kBufW * kBufH * 3;
  V.state = image_size_ok(V.kind, V.width, V.height, 1, V.use_libjpeg, budget);
  if (V.state <= 0) return false;
  if (V.picture) g_object_unref(V.picture);
  V.picture = jpeg_load_file(V.path, V.use_libjpeg, V.width, V.height, kViewBudget);
  if (!V.picture) V.state = -11;
  else if (gdk_pixbuf_get_has_alpha(V.picture)) {
    // Transparent parts show black.
    int w = gdk_pixbuf_get_width(V.picture), h = gdk_pixbuf_get_height(V.picture);
    GdkPixbuf* flat = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(flat, 0);
    gdk_pixbuf_composite(V.picture, flat, 0, 0, w, h, 0, 0, 1, 1, GDK_INTERP_NEAREST, 255);
    g_object_unref(V.picture);
    V.picture = flat;
  }
  imgosd_clear_target_set();
  return V.state > 0;
}

// Scales the picture into the overlay's picture at the zoom, centred.
void draw_zoomed(double zoom) {
  GdkPixbuf* dst = imgosd_pixbuf();
  if (!dst || !V.picture) return;
  int pw = gdk_pixbuf_get_width(V.picture), ph = gdk_pixbuf_get_height(V.picture);
  int fw = 0, fh = 0;
  fit_size_keep_aspect(pw, ph, sw(), sh(), &fw, &fh);
  int zw = int(fw * zoom), zh = int(fh * zoom);
  if (zw > kBufW) zw = kBufW;
  if (zh > kBufH) zh = kBufH;
  int x = zw < sw() ? (sw() - zw) / 2 : 0, W = zw < sw() ? sw() : zw;
  int y = zh < sh() ? (sh() - zh) / 2 : 0, H = zh < sh() ? sh() : zh;
  imgosd_view_t& v = imgosd_view();
  v.zoom = zoom;
  v.pic_w = pw;
  v.pic_h = ph;
  v.pan_x = (W - sw()) / 2;
  v.pan_y = (H - sh()) / 2;
  gdk_pixbuf_fill(dst, 0);
  if (zw > 0 && zh > 0)
    gdk_pixbuf_scale(V.picture, dst, x, y, zw, zh, x, y, double(zw) / pw, double(zh) / ph, GDK_INTERP_TILES);
  imgosd_queue_all();
}

}  // namespace

GdkPixbuf* jpeg_load_file(const char* path, int use_libjpeg, int width, int height, int pixel_budget) {
  std::string host = path ? plat_map_path(path) : std::string();
  if (host.empty()) return nullptr;
  if (!use_libjpeg) return gdk_pixbuf_new_from_file(host.c_str(), nullptr);
  if (width <= 0 || height <= 0) return nullptr;
  FILE* f = std::fopen(host.c_str(), "rb");
  if (!f) return nullptr;
  int d = 1;
  int64_t w = width, h = height;
  while (d < 8 && w * h >= pixel_budget) {
    d *= 2;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  size_t capacity = size_t(w) * size_t(h) * 3;
  uint8_t* out = static_cast<uint8_t*>(malloc(capacity ? capacity : 1));
  jpeg_decompress_struct cinfo{};
  jpeg_err_t err{};
  create_decompress(cinfo, err);
  jpeg_stdio_src(&cinfo, f);
  int ow = 0, oh = 0;
  // The caller's size is the header's; a file whose real size differs does not
  // pass the buffer's end.
  bool ok = out && decode_rows(cinfo, err, d, out, size_t(w) * 3, capacity, &ow, &oh);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  if (!ok) {
    free(out);
    return nullptr;
  }
  return gdk_pixbuf_new_from_data(out, GDK_COLORSPACE_RGB, FALSE, 8, ow, oh, int(w) * 3, free_pixels, nullptr);
}

int jpeg_load_memory(uint8_t* out, int stride, const uint8_t* data, unsigned length, size_t capacity) {
  if (!out || !data || length == 0 || stride <= 0) return -1;
  jpeg_decompress_struct cinfo{};
  jpeg_err_t err{};
  create_decompress(cinfo, err);
  jpeg_mem_src(&cinfo, data, length);
  int ow, oh;
  bool ok = decode_rows(cinfo, err, 1, out, size_t(stride), capacity, &ow, &oh);
  jpeg_destroy_decompress(&cinfo);
  return ok ? 1 : -1;
}

int photo_show_sw(const char* path, int width, int height, int use_libjpeg, int kind, int wait) {
  std::snprintf(V.path, sizeof V.path, "%s", path ? path : "");
  V.width = width;
  V.height = height;
  V.use_libjpeg = use_libjpeg;
  V.kind = kind;
  V.wait = wait;
  if (!imgosd_pixbuf()) return -1;
  V.state = 1;
  imgosd_icon_small(1);
  if (wait) app_sleep_unlocked(200000);
  if (V.picture) g_object_unref(V.picture);
  V.picture = nullptr;
  gdk_pixbuf_fill(imgosd_pixbuf(), 0);
  bool ok = decode_kept();
  imgosd_icon_small(0);
  if (!ok) {
    failure_display(false);
    return V.state;
  }
  draw_zoomed(1.0);
  return V.state;
}

int photo_redraw_sw_result(double zoom) {
  if (!imgosd_pixbuf()) return -1;
  imgosd_view_t& v = imgosd_view();
  if (zoom != 0.0 && zoom == v.zoom) return 1;
  if (zoom == 0.0) {
    if (V.state < 0 || !V.picture) {
      failure_display(true);
      return -1;
    }
    zoom = v.zoom;
  }
  if (imgosd_target_set() == 1 && !decode_kept()) {
    failure_display(true);
    return -1;
  }
  draw_zoomed(zoom);
  return 1;
}

void photo_redraw_sw(double zoom) { photo_redraw_sw_result(zoom); }
