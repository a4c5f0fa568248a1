// The image overlay window: a full-screen window that shows a screen-sized part
// of its 1280 x 1152 picture, moved by the pan offset, and the two marks
// drawn straight into the framebuffer (hourglass, crossed-out picture). The
// window, its drawing area and its picture are the toolkit record's overlay
// fields, so the display size switch and the tear-down find them there.
#include "engine/imgosd.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/imgdec.hpp"
#include "platform/display/display.hpp"
#include "screen/blit.hpp"
#include "screen/draw.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/pixbuf_target.hpp"

namespace {

constexpr int kBufW = 1280, kBufH = 1152, kBufStride = kBufW * 3;
constexpr int kLargeW = 58, kLargeH = 70, kSmallW = 18, kSmallH = 28;

struct overlay_t {
  GdkPixbuf* failure = nullptr;  // the crossed-out picture, 58 x 70 RGBA
  uint8_t* buffer = nullptr;     // kept for the life of the process
  std::atomic<int> target_set{0};
  int large_w = 0, small_w = 0;  // screen widths the marks were drawn at
  imgosd_view_t view{1.0, 0, 0, 0, 0};
} O;

bool shown() { return ui_screen.overlay_window && GTK_WIDGET_VISIBLE(ui_screen.overlay_window); }

void loaders_use_target(int on) {
  gdk_pixbuf__jpeg_set_use_target_buffer(on);
  gdk_pixbuf__png_set_use_target_buffer(on);
  gdk_pixbuf__bmp_set_use_target_buffer(on);
}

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

void draw_mark(const uint16_t* icon, int w, int h, int on, int* remembered) {
  uint16_t* fb = gdk_fb_display_get_fb_mem();
  if (!fb) return;  // no display
  int sw = screen_w(), sh = screen_h();
  {
    auto lock = plat_fb_lock();
    if (on) {
      blit_copy_rect16_keyed(icon, w, 0, 0, w, h, fb, sw, unsigned(sw - w) / 2, unsigned(sh - h) / 2);
      *remembered = sw;
    } else if (*remembered == sw) {
      blit_fill_rect16(fb, sw, 0, 0, 0, sw, sh);
    }
  }
  plat_fb_touch();
}

gboolean imgosd_expose(GtkWidget* widget, GdkEventExpose* event, gpointer data) {
  GdkPixbuf* pb = static_cast<GdkPixbuf*>(data);
  if (!pb || !widget->window) return TRUE;
  int x = event->area.x, y = event->area.y, w = event->area.width, h = event->area.height;
  int px = x + O.view.pan_x, py = y + O.view.pan_y;
  if (px < 0 || py < 0) return TRUE;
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

int show(bool fill) {
  if (shown()) return 1;
  imgosd_create();
  loaders_use_target(1);
  const int sw = screen_w(), sh = screen_h();
  gint rw = 0, rh = 0;
  gtk_widget_get_size_request(ui_screen.overlay_area, &rw, &rh);
  if (rw != sw || rh != sh) gtk_widget_set_size_request(ui_screen.overlay_area, sw, sh);
  // Only what the screen shows is cleared: the rest of the buffer may hold
  // another user's pixels.
  if (fill) draw_fill(ui_screen.overlay_image, 0, 0, 0, std::min(sw, kBufW), std::min(sh, kBufH));
  gtk_widget_show_all(ui_screen.overlay_window);
  imgosd_queue_all();
  return 1;
}

}  // namespace

void imgosd_create() {
  if (ui_screen.overlay_window) return;
  if (!O.failure) O.failure = skin_image("picture_failed");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "R7 OSD ImageView !");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 272);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_container_set_border_width(GTK_CONTAINER(window), 0);
  GdkColor black{0, 0, 0, 0};
  gtk_widget_modify_bg(window, GTK_STATE_NORMAL, &black);
  if (!ui_screen.overlay_image) {
    // The overlay's picture has memory of its own: the software view decodes
    // its pictures into the engine's picture buffer and scales them from
    // there into this picture. Laid over that buffer, the scale would read
    // rows it has already overwritten (a garbled picture), and a zoom's
    // black fill would wipe the picture before scaling it (a black screen).
    static uint8_t* own = new uint8_t[size_t(kBufStride) * kBufH]();
    O.buffer = own;
    ui_screen.overlay_image = gdk_pixbuf_new_from_data(O.buffer, GDK_COLORSPACE_RGB, FALSE, 8, kBufW, kBufH,
                                                       kBufStride, nullptr, nullptr);
  }
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, screen_w(), screen_h());
  gtk_widget_modify_bg(area, GTK_STATE_NORMAL, &black);
  g_signal_connect(area, "expose_event", G_CALLBACK(imgosd_expose), ui_screen.overlay_image);
  gtk_container_add(GTK_CONTAINER(window), area);
  // The tear-down destroys the window; the next show makes a new one.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     ui_screen.overlay_window = nullptr;
                     ui_screen.overlay_area = nullptr;
                   }),
                   nullptr);
  ui_screen.overlay_area = area;
  ui_screen.overlay_window = window;
}

int imgosd_show() { return show(true); }
int imgosd_show_b() { return show(false); }

int imgosd_hide() {
  if (!ui_screen.overlay_window) return 1;
  gtk_widget_hide(ui_screen.overlay_window);
  loaders_use_target(0);
  return 1;
}

int imgosd_is_shown() { return shown() ? 1 : 0; }

void imgosd_queue_all() {
  if (!ui_screen.overlay_area) return;
  gtk_widget_queue_draw_area(ui_screen.overlay_area, 0, 0, screen_w(), screen_h());
  // The repaint also goes to the panel at once (the expose may come later).
  if (shown() && O.buffer) {
    plat_fb_mirror(0, 0, O.buffer + O.view.pan_y * kBufStride + O.view.pan_x * 3, kBufStride, 3, 0, 0,
                   std::min(screen_w(), kBufW), std::min(screen_h(), kBufH));
    plat_fb_touch();
  }
}
void imgosd_draw_panned(int dx, int dy) {
  int sw = screen_w(), sh = screen_h();
  int fw = 0, fh = 0;
  if (O.view.pic_w > 0 && O.view.pic_h > 0) fit_size_keep_aspect(O.view.pic_w, O.view.pic_h, sw, sh, &fw, &fh);
  fw = int(fw * O.view.zoom);
  fh = int(fh * O.view.zoom);
  // (zoom 2.0 at most of a picture fitted to a screen of 640 x 576 at most:
  // the zoomed picture never runs past the 1280 x 1152 buffer)
  if (fw > sw) O.view.pan_x = O.view.pan_x + dx < 0 ? 0 : std::min(O.view.pan_x + dx, fw - sw);
  if (fh > sh) O.view.pan_y = O.view.pan_y + dy < 0 ? 0 : std::min(O.view.pan_y + dy, fh - sh);
  imgosd_queue_all();
}

int imgosd_icon_large(int on) {
  draw_mark(large_icon(), kLargeW, kLargeH, on, &O.large_w);
  return 1;
}
int imgosd_icon_small(int on) {
  draw_mark(small_icon(), kSmallW, kSmallH, on, &O.small_w);
  return 1;
}

void imgosd_set_target_buffer(uint8_t* buffer, size_t length) {
  // The loaders learn the buffer's length too: a picture larger than the
  // buffer is refused instead of written past its end.
  gdk_pixbuf_set_target_length(length);
  gdk_pixbuf__jpeg_set_target_buffer(buffer);
  gdk_pixbuf__png_set_target_buffer(buffer);
  gdk_pixbuf__bmp_set_target_buffer(buffer);
  O.target_set = 1;
}
int imgosd_target_set() { return O.target_set; }
void imgosd_clear_target_set() { O.target_set = 0; }
imgosd_view_t& imgosd_view() { return O.view; }
GtkWidget* imgosd_window() { return ui_screen.overlay_window; }
GdkPixbuf* imgosd_pixbuf() { return ui_screen.overlay_window ? ui_screen.overlay_image : nullptr; }
GdkPixbuf* imgosd_failure_image() { return ui_screen.overlay_window ? O.failure : nullptr; }
