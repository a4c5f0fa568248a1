// The GUI set-up, the main window, the composition of the screen's three
// bands and the busy spinner.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>

#include "screen/draw.hpp"

// The one screen record the screen modules share.
struct ui_screen_t {
  int32_t main_x, main_y;
  GtkWidget* ui_main_window;
  GtkWidget* ui_drawing_area;
  GdkPixbuf* ui_work_pixbuf;
  int32_t status_visible;
  GdkPixbuf* osd_status_pixbuf;
  GdkPixbuf* status_bg_column;     // 1x20 RGB
  GdkPixbuf* battery_frame;        // 21x20 RGBA
  GdkPixbuf* battery_bar;          // 3x8 RGBA
  GdkPixbuf* battery_special;      // 42x14 RGBA, two cells
  GdkPixbuf* clock_icon;           // 15x20 RGBA
  GdkPixbuf* speaker_icon;         // 15x20 RGBA
  GdkPixbuf* usb_host_badge;       // 101x18 RGB
  int32_t softkey_visible;
  GdkPixbuf* osd_softkey_pixbuf;
  GdkPixbuf* music_column;         // 1x20 RGB
  // Fields of the other screens.
  GtkWidget* movie_osd_window;
  GtkWidget* msgbox_window;
  GtkWidget* msgbox_area;
  GdkPixbuf* msgbox_image;         // 254x84 RGB
  GdkPixbuf* picture_browser;      // 86x86 RGBA
  GdkPixbuf* picture_music;        // 86x86 RGBA
  GdkPixbuf* level_focus_mark;     // 10x7 RGBA
  GtkWidget* overlay_window;
  GtkWidget* overlay_area;
  GdkPixbuf* overlay_image;
};

enum osd_layer_t : int { OSD_LAYER_STATUS = 0, OSD_LAYER_MAIN = 1, OSD_LAYER_SOFTKEY = 2 };

struct busy_spinner_t {
  GtkWidget* widget;
  int wx, wy;
  GdkPixbuf* image;
  int ix, iy;
  GdkPixbuf* saved;  // 31x30 RGB
  int frame;
  guint timer;
};

extern ui_screen_t ui_screen;
extern GdkPixbuf*& ui_work_pixbuf;
extern GdkPixbuf* osd_status_layer;
extern GdkPixbuf* osd_bg_image;
extern uint16_t* fb_pixels;
extern busy_spinner_t busy_spinner;
extern const char gui_rc_style[];

// Images made by gui_init for other screens.
extern GdkPixbuf* ui_softkey_caps[3];      // 15x16 RGB
extern GdkPixbuf* ui_softkey_field;        // 1x16 RGB
extern GdkPixbuf* ui_softkey_end;          // 7x16 RGB
extern GdkPixbuf* ui_alt_bg_column;        // 1x20 RGB
extern GdkPixbuf* ui_alt_badge;            // 64x17 RGB
extern GdkPixbuf* ui_alt_updown;           // 18x16 RGB
extern GdkPixbuf* ui_alt_leftright;        // 20x16 RGB
extern GdkPixbuf* ui_alt_field;            // 1x16 RGB
extern GdkPixbuf* ui_alt_end;              // 6x16 RGB
extern GdkPixbuf* ui_bar_end_left;         // 40x23 RGBA
extern GdkPixbuf* ui_bar_end_right;        // 31x23 RGBA
extern GdkPixbuf* ui_bar_pixbuf;           // 253x23 RGB
extern GdkPixbuf* ui_effect_strip;         // 212x23 RGB, the sound-effect strip
extern GdkPixbuf* ui_effect_header;        // 40x23 RGBA
extern GdkPixbuf* ui_effect_cell;          // 31x23 RGBA
extern GdkPixbuf* ui_preview_pixbuf;       // 163x86 RGB over a static buffer
extern GdkPixbuf* ui_panel_rgba;           // 480x232 RGBA
extern GdkPixbuf* ui_side_panel_rgba;      // 182x232 RGBA

// Sets up the toolkit's threads once, its lock a plain POSIX mutex (so that
// race detectors see who holds it); gui_init calls it, tests may call it alone.
void gui_threads_init();
// The toolkit lock taken only if free at once, for a signal handler that
// draws (the boot splash): never waits, so it cannot deadlock on its own thread.
bool gui_toolkit_trylock();
void gui_toolkit_unlock();
int gui_init();
int gui_quit();
void gui_teardown();
void main_window_show();
void main_window_hide();
void main_window_setup(GtkWidget* window);
void main_window_centre();
void osd_compose(int layer, int x, int y, int w, int h);

void busy_start(GtkWidget* widget, int wx, int wy, GdkPixbuf* image, int ix, int iy, int w, int h);
void busy_stop(int restore);
void busy_timer_start();
void busy_timer_stop();
gboolean busy_tick(gpointer);
