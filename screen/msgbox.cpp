#include "screen/msgbox.hpp"

#include <cstdio>
#include <cstring>

#include "core/app_state.hpp"
#include "screen/draw.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/screen_ext.hpp"
#include "screen/ui_text.hpp"

std::atomic<int> msgbox_state_word{0};
int msgbox_progress_level = 0;
int msgbox_button_offset = 0;

namespace {
struct box_images {
  GdkPixbuf *frame_left, *frame_mid, *frame_right, *prog_left, *prog_mid, *prog_right, *bar_cap, *bar_col, *busy;
} img;
guint g_progress_timer = 0;
guint g_close_timer = 0;
int g_box_x = 0, g_box_y = 0;
ucs2_t g_text[UI_TEXT_OUT_UNITS];
// The message or question the open box shows (empty while it is closed).
ucs2_t g_shown[UI_TEXT_OUT_UNITS];

void remember_shown(const ucs2_t* text) {
  size_t n = 0;
  for (; text && text[n] && n + 1 < UI_TEXT_OUT_UNITS; ++n) g_shown[n] = text[n];
  g_shown[n] = 0;
}

GdkPixbuf* image() { return ui_screen.msgbox_image; }
void queue(int x, int y, int w, int h) {
  if (ui_screen.msgbox_area) gtk_widget_queue_draw_area(ui_screen.msgbox_area, x, y, w, h);
}
// The interior's background, rows y to y + h - 1, from x over w pixels.
void interior(int x, int y, int w, int h) {
  for (int col = x; col < x + w; ++col) draw_copy(img.frame_mid, 0, y, 1, h, image(), col, y);
}

struct button_look {
  uint32_t fill, light, dark, label;
};
constexpr button_look kHighlighted = {0x9eb6ffff, 0xe3f8ffff, 0x3788abff, 0x00234eff};
constexpr button_look kPlain = {0x7194aaff, 0x93a4b1ff, 0x4b728dff, 0x24466bff};

void button(int x, int y, int text_id, const button_look& look) {
  ui_text(ui_text_current, text_id, 0, g_text);
  draw_button(image(), x, y, 70, 19, look.fill, look.light, look.dark, g_text, look.label);
  queue(x, y, 70, 19);
}

gboolean progress_timeout(gpointer data) {
  ui_lock();
  gboolean r = msgbox_progress_cb(data);
  ui_unlock();
  return r;
}

gboolean close_timeout(gpointer data) {
  g_close_timer = 0;
  auto hook = reinterpret_cast<msgbox_hook_t>(data);
  // The hook takes the lock itself when it draws.
  if (hook && hook(data)) {
    ui_lock();
    msgbox_close();
    ui_unlock();
  }
  return FALSE;
}
}  // namespace

void msgbox_center() {
  g_box_x = (gdk_fb_screen_width() - 254) / 2;
  g_box_y = (gdk_fb_screen_height() - 84) / 2;
  if (ui_screen.msgbox_window) gtk_window_move(GTK_WINDOW(ui_screen.msgbox_window), g_box_x, g_box_y);
}

void msgbox_create() {
  if (!ui_screen.msgbox_window) {
    img.frame_left = skin_image("box_frame_left");
    img.frame_mid = skin_image("box_frame_mid");
    img.frame_right = skin_image("box_frame_right");
    img.prog_left = skin_image("box_progress_left");
    img.prog_mid = skin_image("box_progress_mid");
    img.prog_right = skin_image("box_progress_right");
    img.bar_cap = skin_image("box_bar_cap");
    img.bar_col = skin_image("box_bar_column");
    img.busy = skin_image("box_busy");
    GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(win), 254, 84);
    GdkGeometry geo{};
    geo.min_width = geo.max_width = 254;
    geo.min_height = geo.max_height = 84;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    ui_screen.msgbox_image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 254, 84);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, 254, 84);
    GdkColor black = {0, 0, 0, 0};
    gtk_widget_modify_bg(area, GTK_STATE_NORMAL, &black);
    g_signal_connect(area, "expose_event", G_CALLBACK(ui_expose_handler ? ui_expose_handler : osd_expose), ui_screen.msgbox_image);
    ui_screen.msgbox_window = win;
    ui_screen.msgbox_area = area;
    draw_copy(img.frame_left, 0, 0, 2, 84, image(), 0, 0);
    interior(2, 0, 250, 84);
    draw_copy(img.frame_right, 0, 0, 2, 84, image(), 252, 0);
    gtk_widget_show(area);
    gtk_container_add(GTK_CONTAINER(win), area);
  } else {
    interior(2, 0, 250, 84);
    queue(0, 0, 254, 84);
  }
  screen_ext_movie_tv_timer(0);
  msgbox_center();
  gtk_widget_show(ui_screen.msgbox_window);
  // Repaint the whole box (and so the panel's copy of it) without waiting
  // for the X server's exposure, which a window above may withhold.
  gtk_widget_queue_draw(ui_screen.msgbox_area);
  msgbox_state_word = MSGBOX_OPEN;
  if (ui_screen.ui_drawing_area)
    gtk_widget_queue_draw_area(ui_screen.ui_drawing_area, g_box_x - ui_screen.main_x - 1, g_box_y - ui_screen.main_y,
                               1, 84);
}

void msgbox_clear() {
  if (!image()) return;
  interior(2, 0, 250, 84);
  queue(2, 0, 250, 84);
}

void msgbox_draw_titlebar() { msgbox_clear(); }

void msgbox_draw_title(const ucs2_t* text) {
  if (!image() || !text) return;
  draw_text(text, image(), MSGBOX_TITLE_COLOUR, 0, 27, 2, -1);
  queue(27, 2, font_text_width(text), 16);
}

void msgbox_draw_icon(int style) {
  if (!image()) return;
  int cell = style == 0 ? 0 : (style == 1 || style == 4) ? 1 : style == 2 ? 2 : -1;
  if (cell >= 0) draw_strip_cell(image(), 5, 1, 21, cell);
  queue(5, 1, 20, 17);
}

void msgbox_draw_message(const ucs2_t* text) {
  if (!image()) return;
  interior(2, 56, 250, 16);
  int x = (254 - font_text_width(text)) / 2;
  if (x < 10) x = 10;
  draw_text(text, image(), MSGBOX_TEXT_COLOUR, 0, x, 56, 240);
  queue(2, 56, 250, 16);
}

void msgbox_show_message(const ucs2_t* text, int style) {
  if (!image() || !text) return;
  msgbox_draw_icon(style);
  int n = font_count_lines(text, 250);
  int ty = (n <= 1 ? 31 : 24) + (style == 4 ? 8 : 0);
  int by = n <= 1 ? 55 : 60;
  draw_text_wrapped(text, image(), MSGBOX_TEXT_COLOUR, 0, 2, ty, 2, 0.5f, 16, 250, 0);
  queue(2, ty, 250, n * 16);
  if (style != 4) button(92, by, style == 3 ? TEXT_NEXT : TEXT_OK, kHighlighted);
  remember_shown(text);
  msgbox_state_word = MSGBOX_OPEN;
}

void msgbox_show_question(const ucs2_t* text, int focus) {
  if (!image()) return;
  msgbox_draw_icon(0);
  if (text) {
    int n = font_count_lines(text, 250);
    int ty;
    if (n > 1) {
      msgbox_button_offset = 5;
      ty = 24;
    } else {
      msgbox_button_offset = 0;
      ty = 31;
    }
    draw_text_wrapped(text, image(), MSGBOX_TEXT_COLOUR, 0, 2, ty, 2, 0.5f, 16, 250, 0);
    queue(2, ty, 250, 16 * (n < 2 ? n : 2));
  }
  button(56, 55 + msgbox_button_offset, TEXT_YES, focus == 0 ? kHighlighted : kPlain);
  button(133, 55 + msgbox_button_offset, TEXT_NO, focus == 0 ? kPlain : kHighlighted);
  remember_shown(text);
  msgbox_state_word = MSGBOX_OPEN;
}

void msgbox_show_progress(int period_ms, const ucs2_t* text, std::atomic<int32_t>* percent) {
  if (!image()) return;
  msgbox_draw_icon(0);
  draw_copy(img.prog_left, 0, 0, 6, 15, image(), 15, 40);
  for (int x = 21; x < 21 + 211; ++x) draw_copy(img.prog_mid, 0, 0, 1, 15, image(), x, 40);
  draw_copy(img.prog_right, 0, 0, 6, 15, image(), 232, 40);
  queue(15, 40, 223, 15);
  msgbox_progress_level = 0;
  // A progress box opened over a running one stops the old timer: left
  // running with its id forgotten, it went on reading the old percentage
  // word (which its owner may have ended) and could close the new box.
  msgbox_cancel_timer();
  g_progress_timer = g_timeout_add(guint(period_ms), progress_timeout, percent);
  if (!percent) msgbox_draw_message(text);
  msgbox_state_word = MSGBOX_PROGRESS;
}

gboolean msgbox_progress_cb(gpointer data) {
  auto* percent = static_cast<std::atomic<int32_t>*>(data);
  if (!image()) return FALSE;
  if (!percent) {
    int f = msgbox_progress_level;
    // A level left over from a percentage bar is no frame: taken as one it
    // read past the three 7-pixel frames of the busy pattern.
    if (f < 0 || f > 2) f = 0;
    draw_tile_block(img.busy, 7 * f, 0, 7, 8, image(), 18, 40, 31);
    queue(18, 40, 217, 8);
    msgbox_progress_level = f >= 2 ? 0 : f + 1;
    return TRUE;
  }
  if (percent->load() > 100) {
    g_progress_timer = 0;
    msgbox_close();
    return FALSE;
  }
  interior(103, 56, 45, 16);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%3d%%", int(percent->load()));
  ucs2_t text[16];
  ucs2_from_ascii(buf, int(std::strlen(buf)), text);
  draw_text(text, image(), MSGBOX_PERCENT_COLOUR, 0, 103, 56, -1);
  queue(103, 56, 45, 16);
  int n = percent->load() * 217 / 100;
  if (n <= 0) {
    msgbox_progress_level = n;
    return TRUE;
  }
  if (msgbox_progress_level == 0) draw_copy_keyed(img.bar_cap, 0, 0, 1, 8, image(), 17, 40);
  if (percent->load() == 100) draw_copy_keyed(img.bar_cap, 0, 0, 1, 8, image(), 235, 40);
  if (n > 217) {
    g_log(nullptr, G_LOG_LEVEL_WARNING, "ERROR msgbox level over range!!");
    msgbox_progress_level = n;
    return TRUE;
  }
  if (n > msgbox_progress_level) {
    // After a negative percentage the level is negative: drawing from it put
    // columns left of the bar's start, over the frame and outside the image.
    int from = msgbox_progress_level < 0 ? 0 : msgbox_progress_level;
    for (int x = from + 18; x < n + 18; ++x) draw_copy(img.bar_col, 0, 0, 1, 8, image(), x, 40);
    queue(from + 17, 40, n - from + 2, 8);
  }
  msgbox_progress_level = n;
  return TRUE;
}

void msgbox_cancel_timer() {
  if (g_progress_timer) g_source_remove(g_progress_timer);
  g_progress_timer = 0;
}

void msgbox_start_timer(int period_ms, msgbox_hook_t hook) {
  // A second close timer replaces the first: the first one's id would be
  // lost, so no cancel could stop it, and its hook would close whatever box
  // shows when it fires.
  msgbox_cancel_autoclose();
  g_close_timer = g_timeout_add(guint(period_ms), close_timeout, reinterpret_cast<gpointer>(hook));
}

void msgbox_cancel_autoclose() {
  if (g_close_timer) g_source_remove(g_close_timer);
  g_close_timer = 0;
}

void msgbox_close() {
  if (g_player_slots.slot[SLOT_BACKGROUND].load() == APP_MOVIE && g_app_state.current_app.load() == APP_MOVIE)
    screen_ext_movie_tv_timer(1);
  msgbox_cancel_timer();
  if (ui_screen.msgbox_window && GTK_WIDGET_VISIBLE(ui_screen.msgbox_window)) {
    gtk_widget_hide(ui_screen.msgbox_window);
    // What lay beneath shows again (the panel's copy too).
    if (ui_screen.ui_drawing_area && GTK_WIDGET_VISIBLE(ui_screen.ui_drawing_area))
      gtk_widget_queue_draw_area(ui_screen.ui_drawing_area, g_box_x - ui_screen.main_x, g_box_y - ui_screen.main_y,
                                 254, 84);
  }
  msgbox_state_word = MSGBOX_CLOSED;
  g_shown[0] = 0;
  if (g_player_slots.slot[SLOT_FOREGROUND].load() == APP_DOCVIEW && screen_ext_docview_is_shown()) screen_ext_docview_arm_redraw();
}

int msgbox_state() { return msgbox_state_word.load(); }

const ucs2_t* msgbox_shown_text() { return g_shown; }
