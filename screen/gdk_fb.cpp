#include "screen/gdk_fb.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/display/display.hpp"

namespace {
// The one length the framebuffer is mapped with: the largest output mode,
// 640 x 576 at two bytes a pixel.
constexpr size_t kMapLength = 0xB4000;

// The display record as far as the additions touch it.
struct fb_display_t {
  int fd = -1;
  plat_fb_var_screeninfo var{};    // the mode information (as last requested or read)
  plat_fb_var_screeninfo saved{};  // the mode at open, restored at close
  plat_fb_fix_screeninfo fix{};
  uint16_t* mem = nullptr;
};
fb_display_t g_display;
std::mutex g_open_lock;
// The size the backend draws with; the stride is the driver's line length.
std::atomic<int> g_width{480}, g_height{272}, g_stride{960};

// Opened once, at the first use (the toolkit's display open on the device).
void ensure_open() {
  std::lock_guard<std::mutex> g(g_open_lock);
  if (!g_display.mem) gdk_fb_display_open();
}
}  // namespace

int gdk_fb_display_open() {
  fb_display_t& d = g_display;
  if (d.mem) return 1;
  d.fd = plat_fb_open();
  if (d.fd < 0) return -1;
  if (plat_fb_ioctl(d.fd, PLAT_FBIOGET_VSCREENINFO, &d.var) < 0 ||
      plat_fb_ioctl(d.fd, PLAT_FBIOGET_FSCREENINFO, &d.fix) < 0) {
    plat_fb_close(d.fd);
    d.fd = -1;
    return -1;
  }
  d.saved = d.var;
  // One mapping of a fixed length for the whole run, whatever the mode.
  d.mem = static_cast<uint16_t*>(plat_fb_map(d.fd, kMapLength));
  if (!d.mem) {
    plat_fb_close(d.fd);
    d.fd = -1;
    return -1;
  }
  g_width = int(d.var.xres);
  g_height = int(d.var.yres);
  g_stride = int(d.fix.line_length);
  return 1;
}

void gdk_fb_display_close() {
  std::lock_guard<std::mutex> g(g_open_lock);
  fb_display_t& d = g_display;
  if (!d.mem) return;
  plat_fb_ioctl(d.fd, PLAT_FBIOPUT_VSCREENINFO, &d.saved);
  // The simulated device has no console to put back in text mode and no
  // virtual terminal to give back: the panel has only the framebuffer.
  plat_fb_unmap(d.mem, kMapLength);
  plat_fb_close(d.fd);
  d = fb_display_t{};
}

uint16_t* gdk_fb_display_get_fb_mem() {
  ensure_open();
  return g_display.mem;
}

int gdk_fb_display_resolution_change(int width, int height) {
  ensure_open();
  fb_display_t& d = g_display;
  if (!d.mem) return -1;
  // 1. The requested size, visible and virtual; the rest stays.
  d.var.xres = d.var.xres_virtual = uint32_t(width);
  d.var.yres = d.var.yres_virtual = uint32_t(height);
  // 2. to 4. Set the mode and read back what the driver made of it.
  if (plat_fb_ioctl(d.fd, PLAT_FBIOPUT_VSCREENINFO, &d.var) < 0) {
    g_log("Gdk", G_LOG_LEVEL_WARNING, "Couldn't set specified mode");
    return -1;
  }
  if (plat_fb_ioctl(d.fd, PLAT_FBIOGET_VSCREENINFO, &d.var) < 0) {
    g_log("Gdk", G_LOG_LEVEL_WARNING, "Error getting var screen info");
    return -1;
  }
  if (plat_fb_ioctl(d.fd, PLAT_FBIOGET_FSCREENINFO, &d.fix) < 0) {
    g_log("Gdk", G_LOG_LEVEL_WARNING, "Error getting fixed screen info");
    return -1;
  }
  // 5. The size the driver reports; the stride its line length.
  g_width = int(d.var.xres);
  g_height = int(d.var.yres);
  g_stride = int(d.fix.line_length);
  // 6. The root window takes the new size and is redrawn whole: its
  // background clears the framebuffer and every shown window repaints (and
  // mirrors) itself onto it. The mapping stays as it is.
  {
    auto lock = plat_fb_lock();
    std::memset(d.mem, 0, kMapLength);
  }
  plat_fb_touch();
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (GTK_WIDGET_VISIBLE(w) && w->window) gdk_window_invalidate_rect(w->window, nullptr, TRUE);
  }
  g_list_free(tops);
  return 1;
}

int gdk_fb_screen_width() { return g_width.load(); }
int gdk_fb_screen_height() { return g_height.load(); }
int gdk_fb_display_stride() { return g_stride.load(); }
int gdk_fb_screen_stride() { return g_stride.load() / 2; }
