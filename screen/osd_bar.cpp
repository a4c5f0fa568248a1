/*
 * Draws a 480 x 20 bar in which each item owns a fixed patch of columns, apart from the title
 * icon, whose place follows the title's width. An update clears its patch in the status layer,
 * draws there and composes that patch, which does nothing while the bar is hidden. The layer still
 * changes then, so showing the bar later composes the current state in one go. The clock keeps
 * itself going through a one-shot timer that re-arms on every tick.
 */
#include "screen/osd_bar.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/env_store.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/gui.hpp"
#include "screen/ui_text.hpp"

namespace {
int g_bg_mode = 0;
int g_title_width = 8;
guint g_clock_timer = 0;

void clear(int x, int y, int w, int h) { draw_fill(osd_status_layer, 0, x, y, w, h); }
void recompose(int x, int y, int w, int h) {
  if (ui_screen.status_visible == 1) osd_compose(OSD_LAYER_STATUS, x, y, w, h);
}
int badge_width() { return ui_screen.usb_host_badge ? gdk_pixbuf_get_width(ui_screen.usb_host_badge) : 101; }

// Clears the full 20 rows but draws and recomposes only the 14 rows from y = 3. STATUS_ICON_NONE
// leaves the place empty.
void state_icon(int x, int cleared_w, int recomposed_w, int cell) {
  clear(x, 0, cleared_w, 20);
  // The layer is blended over the bar by its alpha: the cell goes in with its
  // own alpha (a keyed copy would leave the layer transparent there).
  if (cell != STATUS_ICON_NONE) draw_strip_cell_copy(osd_status_layer, x, 3, 14, cell);
  recompose(x, 3, recomposed_w, 14);
}

// The clock is redrawn once a minute, each time just after the minute turns,
// so that it never shows the minute before (a plain 60 s period started at
// any second of a minute would lag up to a minute behind the timers' clock).
constexpr guint kClockPeriodMs = 60000;

// The result lies between 21 and 60020 ms: 59250 ms into a minute gives 60000 - 59250 + 20 = 770.
guint ms_to_next_minute() {
  const int64_t ms = g_get_real_time() / 1000 + int64_t(plat_clock_offset()) * 1000 +
                     int64_t(env_get(ENV_CLOCK_OFFSET)) * 1000;
  // The second modulo keeps the value non-negative if the offsets push the time below zero: -1500
  // becomes 58500.
  const int64_t into = ((ms % kClockPeriodMs) + kClockPeriodMs) % kClockPeriodMs;
  // A few milliseconds past the turn, so that the drawn minute is the new one.
  return guint(kClockPeriodMs - into + 20);
}

gboolean clock_timeout(gpointer) {
  ui_lock();
  osd_clock();
  // The delay is worked out afresh on each tick, so late ticks do not add up. Returning FALSE
  // drops the source that just fired, and g_clock_timer already holds its successor.
  g_clock_timer = g_timeout_add(ms_to_next_minute(), clock_timeout, nullptr);
  ui_unlock();
  return FALSE;
}
}  // namespace

void osd_top_bar_init() {
  if (!ui_screen.osd_status_pixbuf) {
    ui_screen.osd_status_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 480, 20);
    gdk_pixbuf_fill(ui_screen.osd_status_pixbuf, 0x000000ff);
    ui_screen.status_bg_column = skin_image("status_bg");
    ui_screen.battery_frame = skin_image("battery_frame");
    ui_screen.battery_bar = skin_image("battery_bar");
    ui_screen.battery_special = skin_image("battery_special");
    ui_screen.clock_icon = skin_image("clock_icon");
    ui_screen.speaker_icon = skin_image("speaker_icon");
    ui_screen.usb_host_badge = skin_image("usb_host_badge");
  }
  if (ui_screen.speaker_icon) draw_copy(ui_screen.speaker_icon, 0, 0, 15, 20, osd_status_layer, 335, 0);
  osd_clock();
  // A repeated init replaces the pending timer; otherwise two chains of ticks would run.
  if (g_clock_timer) g_source_remove(g_clock_timer);
  g_clock_timer = g_timeout_add(ms_to_next_minute(), clock_timeout, nullptr);
  osd_icon_384(0);
}

void osd_clock_timer_stop() {
  if (g_clock_timer) g_source_remove(g_clock_timer);
  g_clock_timer = 0;
}

void osd_show_top_bar() {
  ui_screen.status_visible = 1;
  osd_compose(OSD_LAYER_STATUS, 0, 0, 480, 20);
}

// Wipes the work image but not the status layer, so osd_show_top_bar can bring the same contents
// back.
void osd_clear_top_bar() {
  draw_fill(ui_work_pixbuf, 0, 0, 0, 480, 20);
  if (ui_screen.ui_drawing_area) gtk_widget_queue_draw_area(ui_screen.ui_drawing_area, 0, 0, 480, 20);
  ui_screen.status_visible = 0;
}

void osd_title(const ucs2_t* text) {
  clear(5, 2, 260, 16);
  // osd_title_icon takes its position from this width, so the title goes first: a text 100 wide
  // gives 108, and the icon starts at x = 113.
  g_title_width = font_text_width(text) + 8;
  draw_text(text, osd_status_layer, STATUS_TEXT_COLOUR, 0, 5, 2, 265);
  recompose(5, 2, 260, 16);
}

void osd_title_icon(int on) {
  const int x = g_title_width + 5, bw = badge_width();
  if (!on) clear(x, 1, bw + 16, 18);
  if (on) {
    static const ucs2_t gt[] = {0x3e, 0};
    draw_text(gt, osd_status_layer, STATUS_TEXT_COLOUR, 0, x, 1, -1);
    if (ui_screen.usb_host_badge) draw_copy(ui_screen.usb_host_badge, 0, 0, bw, 18, osd_status_layer, x + 16, 1);
  }
  recompose(x, 1, bw + 16, 18);
}

void osd_icon_273(int cell) { state_icon(273, 14, 14, cell); }
void osd_icon_291(int cell) { state_icon(291, 14, 14, cell); }
void osd_icon_309(int cell) { state_icon(309, 18, 18, cell); }

void osd_volume(int level) {
  char digits[8];
  // The mask limits the number to 0..255, at most three digits, so both buffers suffice; 7 is
  // shown as 07.
  std::snprintf(digits, sizeof digits, "%02d", level & 0xff);
  ucs2_t text[8];
  ucs2_from_ascii(digits, int(std::strlen(digits)), text);
  clear(354, 2, 22, 16);
  draw_text(text, osd_status_layer, STATUS_TEXT_COLOUR, 0, 354, 2, 376);
  recompose(354, 2, 22, 16);
}

void osd_icon_384(int hide) {
  clear(384, 0, 15, 20);
  if (!hide && ui_screen.clock_icon) {
    int h = gdk_pixbuf_get_height(ui_screen.clock_icon);
    draw_copy(ui_screen.clock_icon, 0, 0, 15, h, osd_status_layer, 384, (20 - h) / 2);
  }
  recompose(384, 0, 15, 20);
}

gboolean osd_clock(gpointer) {
  time_t t = time_t(plat_time()) + env_get(ENV_CLOCK_OFFSET);
  struct tm tmv;
  localtime_r(&t, &tmv);
  char buf[6];
  strftime(buf, sizeof buf, "%H:%M", &tmv);
  ucs2_t text[6];
  ucs2_from_ascii(buf, 5, text);
  clear(403, 2, 44, 16);
  draw_text(text, osd_status_layer, STATUS_TEXT_COLOUR, 0, 403, 2, 447);
  recompose(403, 2, 44, 16);
  return TRUE;
}

void osd_clock_refresh() { osd_clock(); }

// Levels 0 to 4 draw that many bars from right to left: 3 puts them at x = 471, 467 and 463.
// Negative levels show one of two pictures from battery_special, the left one for -1. Anything
// above 4 leaves the previous drawing in place.
void osd_battery(int level) {
  if (level > 4) return;
  clear(455, 0, 21, 20);
  if (level >= 0) {
    if (ui_screen.battery_frame) draw_copy(ui_screen.battery_frame, 0, 0, 21, 20, osd_status_layer, 455, 0);
    for (int i = 0; i < level; ++i)
      if (ui_screen.battery_bar) draw_copy(ui_screen.battery_bar, 0, 0, 3, 8, osd_status_layer, 471 - 4 * i, 6);
  } else if (ui_screen.battery_special) {
    draw_copy(ui_screen.battery_special, level == -1 ? 0 : 21, 0, 21, 14, osd_status_layer, 455, 3);
  }
  recompose(455, 0, 21, 20);
}

void osd_set_bg_mode(int mode) { g_bg_mode = mode; }
int osd_bg_mode() { return g_bg_mode; }
