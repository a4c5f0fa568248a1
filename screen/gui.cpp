#include "screen/gui.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env_store.hpp"
#include "platform/display/display.hpp"
#include "screen/blit.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/osd_bar.hpp"
#include "screen/screen_ext.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"

ui_screen_t ui_screen;
GdkPixbuf*& ui_work_pixbuf = ui_screen.ui_work_pixbuf;
GdkPixbuf* osd_status_layer = nullptr;
GdkPixbuf* osd_bg_image = nullptr;
uint16_t* fb_pixels = nullptr;
busy_spinner_t busy_spinner;

GdkPixbuf* ui_softkey_caps[3];
GdkPixbuf* ui_softkey_field;
GdkPixbuf* ui_softkey_end;
GdkPixbuf* ui_alt_bg_column;
GdkPixbuf* ui_alt_badge;
GdkPixbuf* ui_alt_updown;
GdkPixbuf* ui_alt_leftright;
GdkPixbuf* ui_alt_field;
GdkPixbuf* ui_alt_end;
GdkPixbuf* ui_bar_end_left;
GdkPixbuf* ui_bar_end_right;
GdkPixbuf* ui_bar_pixbuf;
GdkPixbuf* ui_effect_strip;
GdkPixbuf* ui_effect_header;
GdkPixbuf* ui_effect_cell;
GdkPixbuf* ui_preview_pixbuf;
GdkPixbuf* ui_panel_rgba;
GdkPixbuf* ui_side_panel_rgba;

const char gui_rc_style[] =
    "style 'default' { fg[NORMAL]      = '#CCCCCC' fg[PRELIGHT]    = { 0.08, 0.08, 0.08 } fg[ACTIVE]      = { 0.00, "
    "0.00, 0.00 } fg[SELECTED]    = { 0.00, 0.00, 0.00 } fg[INSENSITIVE] = { 0.35, 0.35, 0.35 } bg[NORMAL]      = "
    "'#888888' bg[PRELIGHT]    = '#ffce00' bg[ACTIVE]      = '#000000' bg[SELECTED]    = '#ffce00' bg[INSENSITIVE] = "
    "'#d8d8d8' text[NORMAL]      = '#000000' text[ACTIVE] = { 0.0, 0.0, 0.0 } text[PRELIGHT] = { 0.0, 0.0, 0.0 } "
    "text[SELECTED] = { 0.0, 0.0, 0.0 } text[INSENSITIVE] = '#757575' base[NORMAL]      = '#000000' base[ACTIVE] = "
    "'#656565' base[PRELIGHT] =  '#656565' base[SELECTED] = '#656565' base[INSENSITIVE] = '#656565' } \n"
    " widget_class '*' style 'default' \n";

namespace {
uint8_t g_preview_buffer[163 * 86 * 3];

GdkPixbuf* new_image(bool alpha, int w, int h) { return gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h); }
}  // namespace

namespace {
pthread_mutex_t g_toolkit_lock = PTHREAD_MUTEX_INITIALIZER;
void toolkit_lock_enter() { pthread_mutex_lock(&g_toolkit_lock); }
void toolkit_lock_leave() { pthread_mutex_unlock(&g_toolkit_lock); }
}  // namespace

bool gui_toolkit_trylock() { return pthread_mutex_trylock(&g_toolkit_lock) == 0; }
void gui_toolkit_unlock() { pthread_mutex_unlock(&g_toolkit_lock); }

void gui_threads_init() {
  // g_thread_init is kept by this GLib as a call that does nothing (threads
  // are always on). The toolkit's thread lock is a mutex of our own, taken
  // through the toolkit's lock functions, so that the lock's owner is known.
  static const bool done = [] {
    g_thread_init(nullptr);
    gdk_threads_set_lock_functions(G_CALLBACK(toolkit_lock_enter), G_CALLBACK(toolkit_lock_leave));
    gdk_threads_init();
    return true;
  }();
  (void)done;
}

int gui_init() {
  gui_threads_init();
  // Without its display the player cannot run: say so and let the start-up
  // fail (gtk_init would end the process from here, and the power-off at exit
  // would report that as a clean run).
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "player: cannot open the display %s\n", name && *name ? name : "(DISPLAY is not set)");
    return -1;
  }
  gtk_rc_parse_string(gui_rc_style);
  g_log_set_fatal_mask(nullptr, GLogLevelFlags(3));

  ui_screen.ui_main_window = nullptr;
  ui_screen.ui_drawing_area = nullptr;
  ui_screen.osd_status_pixbuf = nullptr;
  ui_screen.osd_softkey_pixbuf = nullptr;
  ui_screen.msgbox_window = nullptr;
  ui_screen.movie_osd_window = nullptr;
  ui_screen.status_visible = 0;
  ui_screen.softkey_visible = 0;

  screen_ext_set_language_table(env_get(ENV_LANGUAGE));

  osd_status_layer = new_image(true, 480, 20);
  gdk_pixbuf_fill(osd_status_layer, 0);
  osd_bg_image = skin_image("background");
  ui_work_pixbuf = new_image(false, 480, 272);
  ui_softkey_caps[0] = skin_image("softkey_cap1");
  ui_softkey_caps[1] = skin_image("softkey_cap2");
  ui_softkey_caps[2] = skin_image("softkey_cap3");
  ui_softkey_field = skin_image("softkey_field");
  ui_softkey_end = skin_image("softkey_end");
  ui_alt_bg_column = skin_image("alt_bg_column");
  ui_alt_badge = skin_image("alt_badge");
  ui_alt_updown = skin_image("alt_updown");
  ui_alt_leftright = skin_image("alt_leftright");
  ui_alt_field = skin_image("alt_field");
  ui_alt_end = skin_image("alt_end");
  ui_screen.picture_browser = skin_image("picture_folder");
  ui_screen.picture_music = skin_image("picture_music");
  ui_screen.level_focus_mark = skin_image("level_focus");
  ui_bar_end_left = skin_image("bar_end_left");
  ui_bar_end_right = skin_image("bar_end_right");
  ui_bar_pixbuf = new_image(false, 253, 23);
  ui_effect_strip = new_image(false, 212, 23);
  ui_effect_header = skin_image("effect_header");
  ui_effect_cell = skin_image("effect_cell");
  if (!ui_preview_pixbuf)
    ui_preview_pixbuf = gdk_pixbuf_new_from_data(g_preview_buffer, GDK_COLORSPACE_RGB, FALSE, 8, 163, 86, 489,
                                                 nullptr, nullptr);
  if (!ui_panel_rgba) ui_panel_rgba = new_image(true, 480, 232);
  if (!ui_side_panel_rgba) ui_side_panel_rgba = new_image(true, 182, 232);

  draw_load_strips();
  panel_repaint_on_window_hide();

  screen_ext_init_screens();
  blit_load_images(nullptr);

  main_window_show();
  ui_screen.movie_osd_window = nullptr;

  if (env_get(ENV_WALLPAPER) == 1) {
    if (wallpaper_load() < 0) {
      env_set(ENV_WALLPAPER, 0);
      osd_set_wallpaper_on(0);
    } else {
      wallpaper_apply(env_get(ENV_WALLPAPER_BRIGHTNESS));
      osd_set_wallpaper_on(1);
    }
  }
  fb_pixels = gdk_fb_display_get_fb_mem();
  // The device window on the user's display (or the headless screenshots).
  plat_window_start();
  return 1;
}

namespace {
gboolean quit_in_loop(gpointer) {
  gdk_threads_enter();
  if (gtk_main_level() > 0) gtk_main_quit();
  gdk_threads_leave();
  return FALSE;
}
}  // namespace

int gui_quit() {
  // Quit from inside the loop: a quit asked for before the GUI thread has
  // entered its loop would otherwise be lost and the thread never end.
  g_idle_add_full(G_PRIORITY_HIGH, quit_in_loop, nullptr, nullptr);
  return 1;
}

void gui_teardown() {
  osd_clock_timer_stop();
  screen_ext_teardown_screens();
  if (ui_screen.overlay_window) {
    gtk_widget_destroy(ui_screen.overlay_window);
    ui_screen.overlay_window = nullptr;
  }
  if (ui_screen.movie_osd_window) {
    gtk_widget_destroy(ui_screen.movie_osd_window);
    ui_screen.movie_osd_window = nullptr;
  }
  font_close();
  if (ui_panel_rgba) g_object_unref(ui_panel_rgba);
  if (ui_side_panel_rgba) g_object_unref(ui_side_panel_rgba);
  ui_panel_rgba = nullptr;
  ui_side_panel_rgba = nullptr;
}

void main_window_setup(GtkWidget* window) {
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 272);
  gtk_widget_realize(window);
  gdk_window_set_decorations(window->window, GdkWMDecoration(0));
  gtk_container_set_border_width(GTK_CONTAINER(window), 0);
  GdkColor black = {0, 0, 0, 0};
  gtk_widget_modify_bg(window, GTK_STATE_NORMAL, &black);
}

namespace {
// With the drawing area hidden the window shows only its black background:
// the panel shows black there too (0, so the video layer shows through).
gboolean main_window_bg_expose(GtkWidget* widget, GdkEventExpose* event, gpointer) {
  if (ui_screen.ui_drawing_area && GTK_WIDGET_VISIBLE(ui_screen.ui_drawing_area)) return FALSE;
  gint ox = 0, oy = 0;
  gdk_window_get_origin(widget->window, &ox, &oy);
  uint16_t* fb = plat_fb_pixels();
  const int fw = plat_fb_width(), fh = plat_fb_height();
  {
    auto lock = plat_fb_lock();
    for (int y = event->area.y; y < event->area.y + event->area.height; ++y)
      for (int x = event->area.x; x < event->area.x + event->area.width; ++x) {
        int px = ox + x, py = oy + y;
        if (px >= 0 && py >= 0 && px < fw && py < fh) fb[py * fw + px] = 0;
      }
  }
  plat_fb_touch();
  return FALSE;
}
}  // namespace

void main_window_show() {
  if (!ui_screen.ui_main_window) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    ui_screen.ui_main_window = win;
    gtk_window_set_title(GTK_WINDOW(win), "R7 OSD Main !");
    main_window_setup(win);
    ui_screen.music_column = skin_image("music_column");
    GtkWidget* area = gtk_drawing_area_new();
    ui_screen.ui_drawing_area = area;
    gtk_widget_set_size_request(area, 480, 232);
    GdkColor black = {0, 0, 0, 0};
    gtk_widget_modify_bg(area, GTK_STATE_NORMAL, &black);
    g_signal_connect(area, "expose_event", G_CALLBACK(ui_expose_handler ? ui_expose_handler : osd_expose), ui_work_pixbuf);
    g_signal_connect(win, "expose_event", G_CALLBACK(main_window_bg_expose), nullptr);
    gtk_container_add(GTK_CONTAINER(win), area);
    gtk_window_resize(GTK_WINDOW(win), 480, 272);
    osd_top_bar_init();
    softkey_init();
    gtk_widget_show(win);
  }
  if (GTK_WIDGET_VISIBLE(ui_screen.ui_drawing_area)) return;
  osd_volume(env_get(ENV_VOLUME) & 0xff);
  gtk_widget_show(ui_screen.ui_drawing_area);
  main_window_centre();
  // The whole work image to the panel, exposed by the X server or not.
  gtk_widget_queue_draw(ui_screen.ui_drawing_area);
}

void main_window_hide() {
  if (ui_screen.ui_drawing_area) gtk_widget_hide(ui_screen.ui_drawing_area);
}

void main_window_centre() {
  ui_screen.main_x = (gdk_fb_screen_width() - 480) / 2;
  ui_screen.main_y = (gdk_fb_screen_height() - 272) / 2;
  if (ui_screen.ui_main_window) gtk_window_move(GTK_WINDOW(ui_screen.ui_main_window), ui_screen.main_x, ui_screen.main_y);
}

void osd_compose(int layer, int x, int y, int w, int h) {
  if (x + w > 480 || y + h > 272) return;
  GtkWidget* area = ui_screen.ui_drawing_area;
  if (layer == OSD_LAYER_STATUS) {
    GdkPixbuf* bar = ui_screen.osd_status_pixbuf;
    if (!bar) return;
    if (osd_bg_mode() == 1) {
      osd_fill_background(x, y, w, h, bar, x, y);
    } else if (ui_screen.status_bg_column) {
      draw_hstretch(ui_screen.status_bg_column, bar, x, 0, w);
    }
    draw_blend(osd_status_layer, x, y, w, h, bar, x, y);
    draw_copy(bar, x, y, w, h, ui_work_pixbuf, x, y);
    if (area) gtk_widget_queue_draw_area(area, x, y, w, h);
  } else if (layer == OSD_LAYER_SOFTKEY) {
    if (!ui_screen.osd_softkey_pixbuf) return;
    draw_copy(ui_screen.osd_softkey_pixbuf, x, y, w, h, ui_work_pixbuf, x, y + 252);
    if (area) gtk_widget_queue_draw_area(area, x, y + 252, w, h);
  } else {
    if (area) gtk_widget_queue_draw_area(area, x, y + 20, w, h);
  }
}

// --- Busy spinner: the four 31x30 cells of strip 22 ---

void busy_start(GtkWidget* widget, int wx, int wy, GdkPixbuf* image, int ix, int iy, int w, int h) {
  int dx = (w - 31) >> 1, dy = (h - 30) >> 1;  // rounded down
  busy_spinner.widget = widget;
  busy_spinner.image = image;
  busy_spinner.ix = ix + dx;
  busy_spinner.iy = iy + dy;
  busy_spinner.wx = wx + dx;
  busy_spinner.wy = wy + dy;
  busy_spinner.frame = 0;
  if (!busy_spinner.saved) busy_spinner.saved = new_image(false, 31, 30);
  draw_copy(image, busy_spinner.ix, busy_spinner.iy, 31, 30, busy_spinner.saved, 0, 0);
  draw_strip_cell(image, busy_spinner.ix, busy_spinner.iy, 22, 0);
  if (widget) gtk_widget_queue_draw_area(widget, busy_spinner.wx, busy_spinner.wy, 31, 30);
}

gboolean busy_tick(gpointer) {
  // busy_stop forgets the image but leaves a running timer to its caller: a
  // tick in between has no image to draw into. Drawing anyway would write
  // the saved area and the cell through a null image, and queue a repaint on
  // a widget the spinner no longer stands on; the tick waits instead.
  if (!busy_spinner.image) return TRUE;
  busy_spinner.frame = busy_spinner.frame >= 3 ? 0 : busy_spinner.frame + 1;
  draw_copy(busy_spinner.saved, 0, 0, 31, 30, busy_spinner.image, busy_spinner.ix, busy_spinner.iy);
  draw_strip_cell(busy_spinner.image, busy_spinner.ix, busy_spinner.iy, 22, busy_spinner.frame);
  if (busy_spinner.widget) gtk_widget_queue_draw_area(busy_spinner.widget, busy_spinner.wx, busy_spinner.wy, 31, 30);
  return TRUE;
}

namespace {
// The tick draws into shared images from a toolkit timeout: take the lock.
gboolean busy_timeout(gpointer data) {
  ui_lock();
  gboolean r = busy_tick(data);
  ui_unlock();
  return r;
}
}  // namespace

void busy_timer_start() {
  busy_timer_stop();
  busy_spinner.timer = g_timeout_add(300, busy_timeout, nullptr);
}

void busy_timer_stop() {
  if (busy_spinner.timer) g_source_remove(busy_spinner.timer);
  busy_spinner.timer = 0;
}

void busy_stop(int restore) {
  if (restore && busy_spinner.image) {
    draw_copy(busy_spinner.saved, 0, 0, 31, 30, busy_spinner.image, busy_spinner.ix, busy_spinner.iy);
    if (busy_spinner.widget) gtk_widget_queue_draw_area(busy_spinner.widget, busy_spinner.wx, busy_spinner.wy, 31, 30);
  }
  busy_spinner.image = nullptr;
}
