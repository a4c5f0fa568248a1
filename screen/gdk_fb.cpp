#include "screen/gdk_fb.hpp"

#include <gtk/gtk.h>

#include <cstring>

#include <atomic>

#include "platform/display/display.hpp"

namespace {
// The display record's size as the backend draws with it.
std::atomic<int> g_width{480}, g_height{272}, g_stride{480};
}  // namespace

uint16_t* gdk_fb_display_get_fb_mem() { return plat_fb_pixels(); }

int gdk_fb_display_resolution_change(int width, int height) {
  if (plat_fb_set_mode(width, height) < 0) {
    g_log("Gdk", G_LOG_LEVEL_WARNING, "Couldn't set specified mode");
    return -1;
  }
  g_width = plat_fb_width();
  g_height = plat_fb_height();
  g_stride = plat_fb_stride();
  // The root window takes the new size and is redrawn whole: every shown
  // window repaints (and mirrors) itself onto the cleared framebuffer.
  {
    auto lock = plat_fb_lock();
    std::memset(plat_fb_pixels(), 0, PLAT_FB_BYTES);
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
int gdk_fb_screen_stride() { return g_stride.load(); }
