// The image overlay window: a full-screen window that shows a screen-sized part
// of the 1280 x 1152 picture buffer, moved by the pan offset, and the two marks
// drawn straight into the framebuffer (hourglass, crossed-out picture).
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

#include "apps/photo/photo.hpp"
#include "engine/imgdec.hpp"
#include "platform/display/display.hpp"
#include "screen/blit.hpp"
#include "screen/draw.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/pixbuf_target.hpp"

// Keeps one window and one RGB picture buffer in the shared state O, built on the first show and
// reused afterwards. The software view draws into the buffer through the pixbuf, then
// imgosd_queue_all asks GTK for a repaint and also copies the visible part to the panel. The
// pixbuf is null until the first show, so the overlay has to come up before a picture can be
// drawn. The marks bypass the window and depend only on the screen width they were drawn at.
uint8_t* engine_picture_buffer(uint32_t* size);

namespace {

constexpr int kBufW = 1280, kBufH = 1152, kBufStride = kBufW * 3;
constexpr int kLargeW = 58, kLargeH = 70, kSmallW = 18, kSmallH = 28;

struct overlay_t {
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  // Wraps buffer without copying it, so pixels written through either are the same memory.
  GdkPixbuf* pixbuf = nullptr;
  uint8_t* buffer = nullptr;  // kept for the life of the process
  bool shown = false;
  int target_set = 0;
  int large_w = 0, small_w = 0;  // screen widths the marks were drawn at
  imgosd_view_t view{1.0, 0, 0, 0, 0};
} O;

int screen_w() { return gdk_fb_screen_width(); }
int screen_h() { return gdk_fb_screen_height(); }

// The crossed-out picture: a framed landscape with a red cross.
const uint16_t* large_icon() {
  static uint16_t px[kLargeW * kLargeH];
  static bool made = false;
  if (made) return px;
  const uint16_t frame = 0xffff, sky = 0x5d7f, hill = 0x3666, cross = 0xf800;
  for (int y = 0; y < kLargeH; ++y)
    for (int x = 0; x < kLargeW; ++x) {
      uint16_t v = 0;
      if (y >= 10 && y < 60) {
        bool edge = x < 2 || x >= kLargeW - 2 || y < 12 || y >= 58;
        // The hill's edge is a sawtooth 20 columns wide: it starts at row 41 for x = 0 and climbs
        // to row 32 for x = 19.
        v = edge ? frame : (y > 40 - (x % 20) / 2 ? hill : sky);
      }
      int d1 = x * kLargeH / kLargeW - y, d2 = (kLargeW - 1 - x) * kLargeH / kLargeW - y;
      if ((d1 >= -3 && d1 <= 3) || (d2 >= -3 && d2 <= 3)) v = cross;
      px[y * kLargeW + x] = v;
    }
  made = true;
  return px;
}

// The hourglass.
const uint16_t* small_icon() {
  static uint16_t px[kSmallW * kSmallH];
  static bool made = false;
  if (made) return px;
  for (int y = 0; y < kSmallH; ++y) {
    // Half the glass's width, shrinking to the waist and growing again: 8 at row 0, 0 at row 14, 7
    // at row 27. At the waist only columns 8 and 9 are drawn, both as white outline.
    int half = y < kSmallH / 2 ? (kSmallH / 2 - y) * 8 / 14 : (y - kSmallH / 2) * 8 / 14;
    for (int x = 0; x < kSmallW; ++x) {
      uint16_t v = 0;
      if (y < 2 || y >= kSmallH - 2) v = 0xc618;
      else if (x >= 8 - half && x <= 9 + half) v = (x == 8 - half || x == 9 + half) ? 0xffff : 0xfea0;
      px[y * kSmallW + x] = v;
    }
  }
  made = true;
  return px;
}

// Switching off clears the whole screen, not just the mark's rectangle, and only if the screen
// still has the width remembered at the last drawing; after a change of width the framebuffer is
// left alone.
void draw_mark(const uint16_t* icon, int w, int h, int on, int* remembered) {
  uint16_t* fb = gdk_fb_display_get_fb_mem();
  int sw = screen_w(), sh = screen_h();
  if (on) {
    blit_copy_rect16_keyed(icon, w, 0, 0, w, h, fb, sw, unsigned(sw - w) / 2, unsigned(sh - h) / 2);
    *remembered = sw;
  } else if (*remembered == sw) {
    blit_fill_rect16(fb, sw, 0, 0, 0, sw, sh);
  }
  plat_fb_touch();
}

gboolean imgosd_expose(GtkWidget* widget, GdkEventExpose* event, gpointer data) {
  GdkPixbuf* pb = static_cast<GdkPixbuf*>(data);
  if (!pb || !widget->window) return TRUE;
  int x = event->area.x, y = event->area.y, w = event->area.width, h = event->area.height;
  int px = x + O.view.pan_x, py = y + O.view.pan_y;
  if (px < 0 || py < 0) return TRUE;
  // Cuts the area at the buffer's edge: with pan_x 1000, an exposed strip at x 200 and 200 wide
  // starts at buffer column 1200 and keeps 80 columns.
  w = std::min(w, kBufW - px);
  h = std::min(h, kBufH - py);
  if (w <= 0 || h <= 0) return TRUE;
  const uint8_t* p = gdk_pixbuf_get_pixels(pb) + py * kBufStride + px * 3;
  gdk_draw_rgb_image(widget->window, widget->style->black_gc, x, y, w, h, GDK_RGB_DITHER_MAX,
                     const_cast<guchar*>(p), kBufStride);
  // The panel shows what the window shows.
  plat_fb_mirror(0, 0, gdk_pixbuf_get_pixels(pb) + O.view.pan_y * kBufStride + O.view.pan_x * 3, kBufStride, 3, x, y,
                 w, h);
  plat_fb_touch();
  return TRUE;
}

void create() {
  uint32_t size = 0;
  O.buffer = engine_picture_buffer(&size);
  if (!O.buffer) {
    // Without the engine's buffer the overlay keeps one of its own.
    static uint8_t* own = new uint8_t[kBufStride * kBufH]();
    O.buffer = own;
  }
  O.window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_title(GTK_WINDOW(O.window), "R7 OSD ImageView !");
  gtk_window_move(GTK_WINDOW(O.window), 0, 0);
  GdkColor black{0, 0, 0, 0};
  gtk_widget_modify_bg(O.window, GTK_STATE_NORMAL, &black);
  // No destroy function is passed, so the pixbuf never frees the buffer, which must outlive it.
  // The pixbuf must exist before the expose handler is connected, as its pointer is the handler's
  // data.
  O.pixbuf = gdk_pixbuf_new_from_data(O.buffer, GDK_COLORSPACE_RGB, FALSE, 8, kBufW, kBufH, kBufStride, nullptr,
                                      nullptr);
  O.area = gtk_drawing_area_new();
  gtk_widget_set_size_request(O.area, screen_w(), screen_h());
  gtk_widget_modify_bg(O.area, GTK_STATE_NORMAL, &black);
  g_signal_connect(O.area, "expose_event", G_CALLBACK(imgosd_expose), O.pixbuf);
  gtk_container_add(GTK_CONTAINER(O.window), O.area);
}

// An overlay already up is left untouched, so fill clears nothing then.
int show(bool fill) {
  if (O.shown) return 1;
  if (!O.window) create();
  if (fill) memset(O.buffer, 0, size_t(kBufStride) * kBufH);
  gtk_widget_set_size_request(O.area, screen_w(), screen_h());
  gtk_widget_show_all(O.window);
  // Set before the repaint, because imgosd_queue_all copies to the panel only while shown is true.
  O.shown = true;
  imgosd_queue_all();
  return 1;
}

}  // namespace

int imgosd_show() { return show(true); }
// Keeps the buffer's pixels, so a picture decoded earlier comes up again without a new decode.
int imgosd_show_b() { return show(false); }

int imgosd_hide() {
  if (!O.window || !O.shown) return 1;
  gtk_widget_hide(O.window);
  O.shown = false;
  blit_fill_rect16(gdk_fb_display_get_fb_mem(), screen_w(), 0, 0, 0, screen_w(), screen_h());
  plat_fb_touch();
  return 1;
}

int imgosd_is_shown() { return O.shown ? 1 : 0; }

void imgosd_queue_all() {
  if (!O.area) return;
  gtk_widget_queue_draw_area(O.area, 0, 0, screen_w(), screen_h());
  // The repaint also goes to the panel at once (the expose may come later).
  if (O.shown && O.pixbuf) {
    plat_fb_mirror(0, 0, O.buffer + O.view.pan_y * kBufStride + O.view.pan_x * 3, kBufStride, 3, 0, 0, screen_w(),
                   screen_h());
    plat_fb_touch();
  }
}

// Moves the pan only on an axis where the zoomed picture exceeds the screen. Fitted to 320 x 240
// at zoom 2.0 it is 640 wide, so pan_x ends at 320 and a step of 32 from 300 stops there. Without
// a picture size only the repaint happens.
void imgosd_draw_panned(int dx, int dy) {
  int sw = screen_w(), sh = screen_h();
  int fw = 0, fh = 0;
  if (O.view.pic_w > 0 && O.view.pic_h > 0) fit_size_keep_aspect(O.view.pic_w, O.view.pic_h, sw, sh, &fw, &fh);
  fw = int(fw * O.view.zoom);
  fh = int(fh * O.view.zoom);
  // The pan stays inside the picture buffer as well as the picture.
  if (fw > sw) O.view.pan_x = std::clamp(O.view.pan_x + dx, 0, std::min(fw, kBufW) - sw);
  if (fh > sh) O.view.pan_y = std::clamp(O.view.pan_y + dy, 0, std::min(fh, kBufH) - sh);
  imgosd_queue_all();
}

void imgosd_icon_large(int on) { draw_mark(large_icon(), kLargeW, kLargeH, on, &O.large_w); }
void imgosd_icon_small(int on) { draw_mark(small_icon(), kSmallW, kSmallH, on, &O.small_w); }

void imgosd_set_target_buffer(uint8_t* buffer) {
  gdk_pixbuf__jpeg_set_target_buffer(buffer);
  gdk_pixbuf__png_set_target_buffer(buffer);
  gdk_pixbuf__bmp_set_target_buffer(buffer);
  // While this is 1, photo_redraw_sw decodes the picture again before scaling; the decode then
  // clears it.
  O.target_set = 1;
}
int imgosd_target_set() { return O.target_set; }
void imgosd_clear_target_set() { O.target_set = 0; }
// Callers get the live state and may change the pan directly, without the clamping of
// imgosd_draw_panned.
imgosd_view_t& imgosd_view() { return O.view; }
GdkPixbuf* imgosd_pixbuf() { return O.pixbuf; }
