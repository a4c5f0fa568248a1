// The software picture view: libjpeg or gdk-pixbuf decodes the picture into
// the engine's picture buffer (engine/imgdec_sw.hpp); it is fitted to the
// screen and scaled into the image overlay's picture, and redrawn at zoom 1.0,
// 1.5 or 2.0, with the busy spinner over the overlay while it works.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "apps/photo/photo.hpp"
#include "apps/system/app_players.hpp"
#include "screen/draw.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/pixbuf_target.hpp"
#include "screen/ui_text.hpp"

uint8_t* engine_picture_buffer(uint32_t* size);

namespace {

constexpr int kViewBudget = 1464320;
constexpr int kBufW = 1280, kBufH = 1152;

struct view_t {
  char path[512] = {};
  int width = 0, height = 0, use_libjpeg = 0, kind = 0, wait = 0;
  GdkPixbuf* picture = nullptr;
  int state = 0;
} V;

int sw() { return gdk_fb_screen_width(); }
int sh() { return gdk_fb_screen_height(); }

// The overlay's crossed-out picture blended into its picture, centred on the
// screen.
void failure_display(bool clear_all) {
  GdkPixbuf* pb = imgosd_pixbuf();
  if (!pb) return;
  if (clear_all) gdk_pixbuf_fill(pb, 0);
  // The view goes back to the corner the mark is drawn in: left at the pan
  // of a zoomed picture before, it would show what is left of that picture
  // and not the mark.
  imgosd_view().pan_x = imgosd_view().pan_y = 0;
  if (GdkPixbuf* mark = imgosd_failure_image()) {
    const int w = gdk_pixbuf_get_width(mark), h = gdk_pixbuf_get_height(mark);
    draw_blend(mark, 0, 0, w, h, pb, (sw() - w) / 2, (sh() - h) / 2);
  }
  imgosd_queue_all();
}

bool decode_kept() {
  uint32_t budget = 0;
  if (!engine_picture_buffer(&budget)) {
    // The buffer as the loaders were given it.
    size_t length = 0;
    pixbuf_target_jpeg_buffer(&length);
    budget = uint32_t(std::min<size_t>(length, UINT32_MAX));
  }
  V.state = image_size_ok(V.kind, V.width, V.height, 1, V.use_libjpeg, budget);
  if (V.state <= 0) return false;
  if (V.picture) g_object_unref(V.picture);
  V.picture = jpeg_load_file(V.path, V.use_libjpeg, V.width, V.height, kViewBudget);
  if (!V.picture) V.state = -11;
  // A picture with alpha keeps its 4-byte pixels but is shown as opaque.
  else if (pixbuf_has_alpha(V.picture)) gdk_pixbuf_set_has_alpha(V.picture, 0);
  imgosd_clear_target_set();
  return V.state > 0;
}

// The busy spinner centred in the screen-sized part of the overlay's picture,
// at its corner or at the pan offset; the panel shows it at once.
void spinner_start(bool at_pan) {
  GdkPixbuf* pb = imgosd_pixbuf();
  const imgosd_view_t& v = imgosd_view();
  busy_start(ui_screen.overlay_area, 0, 0, pb, at_pan ? v.pan_x : 0, at_pan ? v.pan_y : 0, sw(), sh());
  imgosd_queue_all();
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
  if (zw > 0 && zh > 0) {
    GdkPixbuf* src = pixbuf_opaque_source(V.picture);
    if (src) {
      // The scale's offsets are the target's position (x, y), not 0: the
      // scaled picture's origin has to sit where the target rectangle starts.
      // With offsets 0 a picture narrower or lower than the screen (a 4:3
      // picture back at 1.0) would be drawn from its own (x, y) onwards: shifted
      // left or up, its first x columns or y rows cut off and the rest of the
      // rectangle filled with its stretched edge.
      gdk_pixbuf_scale(src, dst, x, y, zw, zh, x, y, double(zw) / pw, double(zh) / ph, GDK_INTERP_TILES);
      g_object_unref(src);
    }
  }
  imgosd_queue_all();
}

}  // namespace

int photo_show_sw(const char* path, int width, int height, int use_libjpeg, int kind, int wait) {
  std::snprintf(V.path, sizeof V.path, "%s", path ? path : "");
  V.width = width;
  V.height = height;
  V.use_libjpeg = use_libjpeg;
  V.kind = kind;
  V.wait = wait;
  if (!imgosd_pixbuf()) return -1;
  V.state = 1;
  spinner_start(false);
  if (wait) app_sleep_unlocked(200000);
  if (V.picture) g_object_unref(V.picture);
  V.picture = nullptr;
  // Only the screen-sized corner is cleared; the panel keeps the spinner
  // until the picture is drawn.
  draw_fill(imgosd_pixbuf(), 0, 0, 0, std::min(sw(), kBufW), std::min(sh(), kBufH));
  bool ok = decode_kept();
  busy_stop(0);
  if (!ok) {
    failure_display(false);
    return V.state;
  }
  draw_zoomed(1.0);
  return V.state;
}

int photo_redraw_sw(double zoom) {
  if (!imgosd_pixbuf()) return -1;
  imgosd_view_t& v = imgosd_view();
  if (zoom != 0.0 && zoom == v.zoom) return 1;
  if (zoom == 0.0) {
    // Without a decoded picture (a decode that failed, or a picture the size
    // test refused, decode state 0) the redraw after a change of output shows
    // the failure display again: there is nothing to scale, and going on would
    // leave a black screen in place of the crossed-out picture the viewer
    // showed before the change.
    if (V.state < 0 || !V.picture) {
      failure_display(true);
      return -1;
    }
    zoom = v.zoom;
  }
  v.zoom = zoom;
  spinner_start(true);
  // The pause lets the spinner be seen; it releases the toolkit lock and
  // takes it again, so it is made only where this thread took the lock (the
  // viewer's keys). A thread that holds no lock (the main thread at
  // power-off, switching the TV output back to the panel) would come back
  // from it holding the lock, and every other thread that draws would wait
  // for it; a toolkit callback, under the loop's own hold, would wait on
  // itself (the lock is not recursive).
  if (ui_lock_held()) app_sleep_unlocked(200000);
  busy_stop(0);
  if (imgosd_target_set() == 1 && !decode_kept()) {
    failure_display(true);
    return -1;
  }
  draw_zoomed(zoom);
  return 1;
}

