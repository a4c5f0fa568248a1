// The DMB/DAB screen: the picture area on the left, the channel list panel on
// the right (band marker, signal bars, list, scroll bar, recording box), the
// shared status and soft-key bars, the volume box and the status line.
#include "broadcast/app/dmbui.hpp"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "broadcast/app/dmb_app.hpp"
#include "broadcast/app/dmb_images.hpp"
#include "broadcast/app/dmb_lock.hpp"
#include "core/env_store.hpp"
#include "engine/imgdec.hpp"
#include "screen/draw.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"
#include "screen/widgets.hpp"

namespace {

// Paints into one shared work image and queues the changed rectangles for the drawing area to
// show. Nearly all state sits in S: setters store the new value first and draw only if the screen
// is active, so a later repaint can catch up from the stored values. dmbui_show must run before
// anything appears, since it builds the widgets once and sets S.active. dmbui_teardown clears that
// flag but keeps the widgets for the next show. Two GLib timers animate the recording mark and the
// status icon, and they share a lock with the status line.
constexpr int kListX = 370, kListY = 40, kListW = 101, kListH = 212, kRowH = 21, kRows = 10;
// The recording box takes the place of the tenth row: 9 rows of 21 lines make 189, so the list
// ends at y 229, where the box starts.
constexpr int kRecRows = 9, kRecListH = 189;
constexpr int kScrollX = 471;
constexpr ui_colour_t kListText = 0xE9E9E9FF, kFocus = 0xFDEB01FF, kFocusPlain = 0x333333FF;
constexpr ui_colour_t kBorders[4] = {0x1E2D49FF, 0x0F1A2FFF, 0x22334DFF, 0x1B293FFF};
constexpr int kBorderX[4] = {368, 369, 478, 479};
constexpr ui_colour_t kStatusBox = 0x101010FF, kStatusText = 0x888888FF, kDot = 0x8BFD01FF;
constexpr ui_colour_t kClockText = 0xD0F1F7FF;
constexpr int kTextTitle = 79, kTextStartRec = 3, kTextStopRec = 4, kTextMore = 1, kTextSettings = 80,
              kTextHide = 81;
constexpr int kStripRec = 20, kStripStatus = 23;

struct bar_t {
  int x, y, h;
  ui_colour_t colour;
};
// Every bar ends on the same base line, y + h = 33, so a change to a height needs the matching
// change to y. Together they fill the 9 by 10 patch at 386, 23 that dmbui_signal_bars wipes and
// queues.
constexpr bar_t kBars[5] = {{386, 30, 3, 0xFFD201FF},
                            {388, 29, 4, 0xFFDA00FF},
                            {390, 27, 6, 0xFFE200FF},
                            {392, 25, 8, 0xFFE900FF},
                            {394, 23, 10, 0xFFEE00FF}};

// The state outlives a teardown, which is why dmbui_show resets the fields it depends on. The
// atomic members can be read without the lock, but a sequence of several fields is not atomic as a
// whole.
struct screen_t {
  bool created = false;
  std::atomic<int> active{0};
  std::atomic<int> panel_mode{DMBUI_PANELS_FULL};
  // Is 1 when both the list and the bars bits are set, whatever the strips and volume bits are.
  int full_flag = 0;
  std::atomic<int> layout{DMBUI_LAYOUT_TV};
  int band = 0;
  std::atomic<int> level{0};
  int rec_layout = 0;
  // 0 is idle, 1 blinks through blink_tick, and 2 shows the steady third cell of the recording
  // strip.
  std::atomic<int> rec_state{0};
  std::atomic<int> softkey_form{0};  // the soft-key bar's mode (0 normal, 1 to 3 the recording forms)
  int blink = 0;
  // Left edge of the last status text. The icon and the dot are placed relative to it, so it must
  // keep the old value until clear_icon has run.
  int status_x = 0;
  std::atomic<int> status_shown{0};
  int indicator = 0;
  int frame = 0;
  std::atomic<guint> indicator_timer{0};
  std::atomic<guint> blink_timer{0};
  listbox_t list{};
  scrollbar_t scroll{};
  level_field_t volume{};
  int scroll_pos = 0, scroll_total = 0;
};
screen_t S;

GdkPixbuf* work() { return ui_work_pixbuf; }

// The exchange hands the id to one caller only, so the same source is not removed twice. Zero
// means no timer is installed.
void cancel(std::atomic<guint>& timer) {
  guint id = timer.exchange(0);
  if (id) g_source_remove(id);
}

void row_bg(int x, int y, int w, int h) {
  if (!work()) return;
  // The gradient's lines y - 40 on, tiled across the row.
  int src = y - kListY;
  if (src < 0) {
    h += src;
    y -= src;
    src = 0;
  }
  if (h > kListH - src) h = kListH - src;
  if (h > 0 && w > 0) draw_tile_block(dmb_image(DMB_IMG_ROW), 0, src, 1, h, work(), x, y, w);
}

// With the background mode on, the low byte of the focus colour is replaced by alpha 85, about a
// third, so the picture behind stays visible. Otherwise a solid grey is drawn.
void focus_fill(void*, int x, int y, int w, int h) {
  if (!work()) return;
  if (osd_bg_mode()) draw_fill_alpha(work(), (kFocus & 0xFFFFFF00u) | 85u, x, y, w, h);
  else draw_fill(work(), kFocusPlain, x, y, w, h);
}

void border_lines() {
  for (int i = 0; i < 4; ++i) draw_fill(work(), kBorders[i], kBorderX[i], 40, 1, 212);
  dmbui_queue(368, 40, 2, 212);
  dmbui_queue(478, 40, 2, 212);
}

bool list_shown() { return S.active && (S.panel_mode & DMBUI_PANEL_LIST); }

void draw_clock() {
  if (!S.active || !work() || !S.rec_layout) return;
  time_t secs = dmb_rec_seconds.load();
  struct tm tm{};
  // The elapsed seconds are split as a time of day in UTC, because a local zone would add its
  // offset: 3725 gives 1:02:05.
  gmtime_r(&secs, &tm);
  char text[24];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  ucs2_t wide[24];
  ucs2_from_ascii(text, int(std::strlen(text)), wide);
  constexpr int kClockX = 415, kClockW = 55;
  draw_hstretch(dmb_image(DMB_IMG_CLOCK), work(), kClockX, 229, kClockW);
  draw_text(wide, work(), kClockText, 0, kClockX, 234, 478);
  dmbui_queue(kClockX, 234, kClockW, 16);
}

int blink_tick(void*) {
  dmb_lock_guard lock;
  // The tick returns 1 even when it has nothing to draw. The source then stays installed, the id
  // in S.blink_timer stays valid for cancel, and blinking resumes when the panel is back.
  if (!S.active || S.rec_state != 1 || dmb_get_status() < 0) return 1;
  if (!(S.panel_mode & DMBUI_PANEL_LIST)) return 1;
  draw_clock();
  S.blink ^= 1;
  if (work()) {
    draw_hstretch(dmb_image(DMB_IMG_CLOCK), work(), 377, 229, 32);
    draw_strip_cell(work(), 377, 232, kStripRec, S.blink);
  }
  dmbui_queue(377, 232, 32, 17);
  return 1;
}

void clear_icon() {
  if (!S.active || !work()) return;
  int x = S.status_x - 23;
  if (x < 368 && x >= 0) {
    draw_fill(work(), 0x000000FF, x, 100, 22, 20);
    dmbui_queue(x, 100, 22, 20);
  }
}

int indicator_tick(void*) {
  dmb_lock_guard lock;
  if (!S.active || !S.status_shown || !work()) return 1;
  int x = S.status_x;
  // Indicator 1 cycles three icon cells, while any other value leaves the icon alone and toggles a
  // small dot below it. Each drawing is skipped when a wide text leaves no room on its left.
  if (S.indicator == 1) {
    S.frame = (S.frame + 1) % 3;
    if (x - 23 >= 0) {
      draw_fill(work(), 0x000000FF, x - 23, 100, 22, 20);
      draw_strip_cell(work(), x - 23, 100, kStripStatus, S.frame);
      dmbui_queue(x - 23, 100, 22, 20);
    }
  } else {
    S.frame ^= 1;
    if (x - 12 >= 0) {
      draw_fill(work(), S.frame ? kDot : 0x000000FF, x - 12, 125, 4, 7);
      dmbui_queue(x - 12, 125, 4, 7);
    }
  }
  return 1;
}

void set_softkeys(int a, int b, int c) {
  const int ids[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    // A negative id leaves that key's present label as it is.
    if (ids[i] < 0) continue;
    ucs2_t t[UI_TEXT_OUT_UNITS] = {};
    ui_text(ui_text_current, ids[i], 0, t);
    softkey_label(i, t);
  }
}

void draw_strips() {
  if (!work()) return;
  draw_copy(dmb_image(DMB_IMG_HEADER), 0, 0, 112, 20, work(), 368, 0);
  draw_copy(dmb_image(DMB_IMG_BOTTOM), 0, 0, 112, 20, work(), 368, 252);
  dmbui_queue(368, 0, 112, 20);
  dmbui_queue(368, 252, 112, 20);
}

}  // namespace

void dmbui_queue(int x, int y, int w, int h) {
  GtkWidget* area = ui_screen.ui_drawing_area;
  if (area && w > 0 && h > 0) gtk_widget_queue_draw_area(area, x, y, w, h);
}

int dmbui_active() { return S.active.load(); }

// Safe to repeat in the sense that the widgets are built on the first call with a work image and
// the panel is painted only when the screen was inactive. The mode, list, scroll bar, marker,
// bars, title and soft keys are reset on each call.
void dmbui_show() {
  if (!S.created && work()) {
    S.created = true;
    GdkPixbuf* cache = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kListW, kListH);
    gdk_pixbuf_fill(cache, 0);
    listbox_init(&S.list, kListW, kListH, kListX + kListW, kRowH, 3, kRows, ui_screen.ui_drawing_area, work(),
                 kListX, kListY, cache, row_bg, focus_fill, 1, kListText, nullptr, kFocus);
    listbox_set_column(&S.list, 0, 0, 5, kListW, 0);
    scrollbar_init(&S.scroll, kListH, ui_screen.ui_drawing_area, work(), kScrollX, kListY);
    scrollbar_set_range(&S.scroll, 10, 9);
    level_field_init(&S.volume, ui_screen.ui_drawing_area, work(), 185, 257, 40);
    dmb_images_load();
  }
  if (!S.active && work()) {
    // Must be set before the drawing calls below, since dmbui_list_panel returns at once on an
    // inactive screen.
    S.active = 1;
    osd_show_top_bar();
    softkey_show();
    osd_set_bg_mode(0);
    osd_clear(0, 20, 480, 232);
    dmbui_queue(0, 20, 480, 232);
    S.panel_mode = 0;
    dmbui_list_panel(1);
  }
  S.panel_mode = DMBUI_PANELS_FULL;
  S.full_flag = 1;
  S.list.height = kListH;
  S.list.shown = 1;
  listbox_set_visible_rows(&S.list, kRows);
  if (S.created) {
    scrollbar_set_height(&S.scroll, kListH);
    scrollbar_set_range(&S.scroll, kRows, 7);
  }
  dmbui_list_scroll(7, 7);
  dmbui_band_marker(0);
  dmbui_signal_bars(5);
  dmbui_list_clear();
  ucs2_t title[UI_TEXT_OUT_UNITS] = {};
  if (ui_text(ui_text_current, kTextTitle, 0, title) == 0) osd_title(title);
  dmbui_softkeys();
  dmb_set_slideshow_mode(env_get(ENV_DMB_SLIDESHOW));
}

void dmbui_teardown() {
  // Done while S.active is still set: on an inactive screen dmbui_set_layout returns before it
  // blanks the picture area and stores the layout.
  dmbui_set_layout(DMBUI_LAYOUT_TV);
  S.list.shown = 0;
  S.active = 0;
  // The screen is inactive by now, so this call only puts the stored panel bits back to full and
  // paints nothing.
  if (!S.full_flag) {
    dmbui_set_panels(DMBUI_PANELS_FULL);
  }
  S.full_flag = 0;
  S.status_shown = 0;
  S.rec_layout = 0;
  cancel(S.indicator_timer);
}

void dmbui_set_panels(int mode) {
  int old = S.panel_mode;
  // The exclusive or finds a changed list bit, and only that bit is flipped before the panel is
  // redrawn. From 0x101 to 0x11 the list bit is equal, so the list stays and only the bars give
  // way to the strips.
  if ((old ^ mode) & DMBUI_PANEL_LIST) {
    S.panel_mode = old ^ DMBUI_PANEL_LIST;
    dmbui_list_panel(mode & DMBUI_PANEL_LIST);
  }
  if (S.active) {
    if (mode & DMBUI_PANEL_BARS) {
      osd_show_top_bar();
      softkey_show();
    } else {
      osd_clear_top_bar();
      softkey_clear();
      // Strips occupy the top and bottom 20 lines of the right column, so they are drawn only with
      // the bars off and after those have been cleared.
      if (mode & DMBUI_PANEL_STRIPS) draw_strips();
    }
    if ((old ^ mode) & DMBUI_PANEL_VOLUME) dmbui_volume_box(mode & DMBUI_PANEL_VOLUME ? 1 : 0);
  }
  S.full_flag = (mode & DMBUI_PANELS_FULL) == DMBUI_PANELS_FULL ? 1 : 0;
  S.panel_mode = mode;
}

int dmbui_panel_mode() { return S.panel_mode.load(); }
int dmbui_full_panels() { return S.full_flag; }

void dmbui_list_panel(int on) {
  if (!S.active || !work()) return;
  if (on) {
    draw_copy(dmb_image(DMB_IMG_HEADER), 0, 20, 112, 20, work(), 368, 20);
    dmbui_queue(0, 20, 480, 232);
    border_lines();
    S.list.shown = 1;
    // The bit has to be set before the calls below, because dmbui_signal_bars tests it through
    // list_shown. The value -1 makes the bars and the marker redraw from their stored values on
    // the fresh header.
    S.panel_mode = S.panel_mode | DMBUI_PANEL_LIST;
    listbox_repaint(&S.list);
    dmbui_signal_bars(-1);
    dmbui_band_marker(-1);
    if (S.created) scrollbar_set_pos(&S.scroll, S.scroll_pos, S.scroll_total);
    if (S.rec_layout) dmbui_list_rec_mode(1);
    draw_clock();
  } else {
    draw_fill(work(), 0x000000FF, 368, 20, 112, 232);
    dmbui_queue(368, 20, 112, 232);
    S.list.shown = 0;
    S.panel_mode = S.panel_mode & ~DMBUI_PANEL_LIST;
  }
}

// A negative level redraws the stored one, and a level above 5 counts as 5. The old bars are wiped
// with the matching header piece, whose source x is the screen x minus 368; level 3 then draws the
// bars at 386, 388 and 390.
void dmbui_signal_bars(int level) {
  if (level >= 0) S.level = level > 5 ? 5 : level;
  if (!list_shown() || !work()) return;
  draw_copy(dmb_image(DMB_IMG_HEADER), 18, 23, 9, 10, work(), 386, 23);
  for (int i = 0; i < S.level; ++i) draw_fill(work(), kBars[i].colour, kBars[i].x, kBars[i].y, 1, kBars[i].h);
  dmbui_queue(386, 23, 9, 10);
}

int dmbui_signal_level() { return S.level.load(); }

void dmbui_band_marker(int band) {
  if (band >= 0) S.band = band;
  if (!S.active || !work()) return;
  draw_copy(dmb_image(DMB_IMG_HEADER), 43, 23, 59, 11, work(), 411, 23);
  if (S.band == 0) draw_copy(dmb_image(DMB_IMG_MARKERS), 0, 0, 18, 11, work(), 411, 24);
  else draw_copy(dmb_image(DMB_IMG_MARKERS), 18, 0, 37, 11, work(), 433, 24);
  dmbui_queue(411, 24, 59, 11);
}

// A negative total keeps the stored one. Both values are kept even while the list is hidden, and
// dmbui_list_panel applies them when it returns.
void dmbui_list_scroll(int position, int total) {
  if (total >= 0) S.scroll_total = total;
  S.scroll_pos = position;
  if (!S.created || !list_shown()) return;
  if (total >= 0) scrollbar_set_range(&S.scroll, dmbui_list_rows(), total);
  scrollbar_set_pos(&S.scroll, position, S.scroll_total);
}

void dmbui_list_clear() {
  if (S.created) listbox_clear(&S.list);
}

void dmbui_list_append(const ucs2_t* text) {
  if (!S.created) return;
  listbox_value_t v[1];
  v[0].text = text;
  listbox_focus_prev(&S.list, v);
}

void dmbui_list_insert_top(const ucs2_t* text) {
  if (!S.created) return;
  listbox_value_t v[1];
  v[0].text = text;
  listbox_focus_next(&S.list, v);
}

// Accepts only rows already drawn. The rows below move up one row in the cache, the freed last row
// is cleared, and the count drops before the repaint, so the repaint sees the shortened list.
void dmbui_list_remove_row(int row) {
  if (!S.created || row < 0 || row >= S.list.rows_drawn) return;
  GdkPixbuf* cache = S.list.row_cache;
  int below = S.list.rows_drawn - row - 1;
  if (below > 0) gdk_pixbuf_copy_area(cache, 0, (row + 1) * kRowH, kListW, below * kRowH, cache, 0, row * kRowH);
  // The sub-pixbuf shares its pixels with the cache, so filling it clears the cache's last row.
  // The unref drops only this view.
  GdkPixbuf* last = gdk_pixbuf_new_subpixbuf(cache, 0, (S.list.rows_drawn - 1) * kRowH, kListW, kRowH);
  gdk_pixbuf_fill(last, 0);
  g_object_unref(last);
  --S.list.rows_drawn;
  listbox_repaint(&S.list);
}

void dmbui_list_focus(int row) {
  if (S.created) listbox_set_focus(&S.list, row);
}

int dmbui_list_rows() { return S.rec_layout ? kRecRows : kRows; }
int dmbui_list_drawn() { return S.created ? S.list.rows_drawn : 0; }

void dmbui_list_rec_mode(int on) {
  if (on) {
    // The layout, row count and height are stored before the active check, so a screen that is
    // hidden now gets the recording box when its panel is next shown.
    S.rec_layout = 1;
    listbox_set_visible_rows(&S.list, kRecRows);
    S.list.height = kRecListH;
    if (!S.active || !work()) return;
    listbox_repaint(&S.list);
    if (S.created) {
      scrollbar_set_height(&S.scroll, kRecListH);
      scrollbar_set_range(&S.scroll, kRecRows, S.scroll_total);
      scrollbar_set_pos(&S.scroll, S.scroll_pos, S.scroll_total);
    }
    draw_hstretch(dmb_image(DMB_IMG_CLOCK), work(), 370, 229, 108);
    draw_strip_cell(work(), 377, 232, kStripRec, S.rec_state == 2 ? 2 : S.blink);
    draw_clock();
    dmbui_rec_softkeys(S.rec_state);
    draw_clock();
    dmbui_queue(370, 229, 108, 23);
  } else {
    S.rec_layout = 0;
    // Form 0 lets dmbui_volume_box and dmbui_volume_value draw again. The key labels themselves
    // are not changed here.
    S.softkey_form = 0;
    listbox_set_visible_rows(&S.list, kRows);
    S.list.height = kListH;
    if (S.created && S.active) {
      // The list is repainted over its ten rows: the recording box's clock
      // would stay on the tenth row until the next list change otherwise.
      scrollbar_set_height(&S.scroll, kListH);
      scrollbar_set_range(&S.scroll, kRows, S.scroll_total);
      scrollbar_set_pos(&S.scroll, S.scroll_pos, S.scroll_total);
      listbox_repaint(&S.list);
    }
  }
}

void dmbui_softkeys() {
  S.softkey_form = 0;
  if (!S.active) return;
  set_softkeys(kTextStartRec, kTextSettings, kTextHide);
}

// Modes 0 and 2 also set the recording state, while 1 and 3 change only the labels and the form;
// state 1 comes from dmbui_rec_blink_start. The forms with -1 leave the third label alone, and a
// mode outside 0 to 3 changes nothing.
void dmbui_rec_softkeys(int mode) {
  if (mode >= 0 && mode <= 3) S.softkey_form = mode;
  switch (mode) {
    case 0:
      set_softkeys(kTextStartRec, kTextSettings, kTextHide);
      S.rec_state = 0;
      break;
    case 1:
      set_softkeys(kTextStopRec, kTextMore, -1);
      break;
    case 2:
      set_softkeys(kTextStopRec, kTextMore, -1);
      S.rec_state = 2;
      break;
    case 3: set_softkeys(kTextStartRec, kTextMore, -1); break;
    default: break;
  }
}

void dmbui_rec_indicator(int paused) {
  cancel(S.blink_timer);
  // A state other than 1 also makes any further blink_tick return without drawing over the steady
  // mark.
  S.rec_state = paused ? 2 : 0;
  if (!S.active || !work() || !S.rec_layout) return;
  draw_hstretch(dmb_image(DMB_IMG_CLOCK), work(), 377, 229, 32);
  draw_strip_cell(work(), 377, 232, kStripRec, paused ? 2 : 0);
  if (S.full_flag) dmbui_queue(377, 232, 32, 17);
}

void dmbui_rec_blink_start() {
  // State 1 must come first, or the direct blink_tick call would return without drawing. That call
  // shows the mark at once instead of a second later, and cancelling the old timer keeps two from
  // toggling the same frame.
  S.rec_state = 1;
  blink_tick(nullptr);
  cancel(S.blink_timer);
  S.blink_timer = g_timeout_add_full(200, 1000, blink_tick, nullptr, nullptr);
}

int dmbui_rec_indicator_state() { return S.rec_state.load(); }

void dmbui_volume_box(int on) {
  if (!S.created) return;
  if (S.softkey_form != 0) {
    // A recording form is in the soft-key bar, where the box sits: only the
    // field's mark changes.
    if (!on) S.volume.focused = 0;
    return;
  }
  level_field_focus(&S.volume, on);
}

int dmbui_volume_shown() { return S.volume.value; }

void dmbui_volume_value(int value) {
  if (!S.created || S.softkey_form != 0) return;
  level_field_draw(&S.volume, value);
}

// Centres the text over the picture area, or over the full 480 width with the list hidden, but
// never lets it pass x 368 unless it is wider than that. Width 300 without the list gives 90,
// which would end at 390, so it becomes 68; width 400 gives 0.
int dmbui_status_x_for(int width, int list_on) {
  int x = list_on ? (368 - width) / 2 : (480 - width) / 2;
  if (x + width > 368) x = 368 - width;
  return x < 0 ? 0 : x;
}

// A null text hides the line and starts the spectrum on an active screen; a text stops the
// spectrum in the radio layout. The timer and the old icon go first, while S.status_x still holds
// the previous position.
void dmbui_status_line(const uint16_t* text, int indicator) {
  dmb_lock_guard lock;  // the engine thread calls this too
  cancel(S.indicator_timer);
  clear_icon();
  if (!text) {
    S.status_shown = 0;
    if (S.active && work()) {
      draw_fill(work(), 0x000000FF, 0, 118, 368, 20);
      dmbui_queue(0, 118, 368, 20);
    }
    if (S.layout == DMBUI_LAYOUT_RADIO) dmbui_spectrum_reset();
    if (S.active) dmbui_spectrum_start();
    return;
  }
  if (S.layout == DMBUI_LAYOUT_RADIO) dmbui_spectrum_stop();
  if (!S.active || !work()) return;
  ucs2_t line[64];
  int n = 0;
  // At most 63 units are copied, which leaves room for the closing zero.
  while (n < 63 && text[n]) {
    line[n] = text[n];
    ++n;
  }
  line[n] = 0;
  // A text wider than the picture area loses characters at its end.
  int width = font_text_width(line);
  while (n > 0 && width > 368) {
    line[--n] = 0;
    width = font_text_width(line);
  }
  int x = dmbui_status_x_for(width, (S.panel_mode & DMBUI_PANEL_LIST) != 0);
  S.status_x = x;
  if (S.layout == DMBUI_LAYOUT_RADIO) dmbui_spectrum_reset();
  draw_fill(work(), 0x000000FF, 0, 118, 368, 20);
  dmbui_queue(0, 118, 368, 20);
  // The box has a margin of 4 on each side, cut at both edges of the picture area: x 134 and width
  // 100 give a box from 130, 108 wide.
  int bx = x - 4 < 0 ? 0 : x - 4;
  draw_fill(work(), kStatusBox, bx, 118, width + 8 > 368 - bx ? 368 - bx : width + 8, 20);
  draw_text(line, work(), kStatusText, 0, x, 120, 368);
  dmbui_queue(bx, 118, width + 8, 20);
  S.status_shown = 1;
  if (indicator == 1 || indicator == 2) {
    if (x - 19 >= 0) {
      draw_fill(work(), kStatusBox, x - 19, 118, 16, 20);
      draw_copy(dmb_image(DMB_IMG_STATUS_ICON), 0, 0, 10, 15, work(), x - 15, 120);
      dmbui_queue(x - 19, 118, 16, 20);
    }
    S.indicator = indicator;
    S.frame = 0;
    if (x - 23 >= 0) {
      // Indicator 1 starts at cell 0 and is animated from there. Indicator 2 keeps cell 2, and the
      // timer only blinks its dot.
      draw_strip_cell(work(), x - 23, 100, kStripStatus, indicator == 1 ? 0 : 2);
      dmbui_queue(x - 23, 100, 22, 20);
    }
    S.indicator_timer = g_timeout_add_full(200, indicator == 1 ? 450 : 300, indicator_tick, nullptr, nullptr);
  }
}

int dmbui_status_shown() { return S.status_shown.load(); }
int dmbui_status_x() { return S.status_x; }

// Stopping the spectrum and overlay for the TV layout happens even on an inactive screen. The
// layout itself is stored only while active, and an unknown value leaves it unchanged.
void dmbui_set_layout(int layout) {
  if (layout == DMBUI_LAYOUT_TV) {
    dmbui_spectrum_stop();
    dmbui_overlay_stop();
  }
  if (!S.active) return;
  int old = S.layout;
  switch (layout) {
    case DMBUI_LAYOUT_TV:
      imgdec_output_off();
      if (work()) draw_fill(work(), 0x000000FF, 0, 20, 368, 232);
      dmbui_queue(0, 20, 368, 232);
      break;
    case DMBUI_LAYOUT_SLIDE:
      dmbui_overlay_stop();
      // The picture area is blanked only on entry from another layout, so a repeated call keeps
      // the slide already on the screen.
      if (old != DMBUI_LAYOUT_SLIDE && work()) {
        draw_fill(work(), 0x000000FF, 0, 20, 368, 232);
        dmbui_queue(0, 20, 368, 232);
      }
      break;
    case DMBUI_LAYOUT_RADIO:
      dmbui_overlay_stop();
      // Stored before dmbui_radio_enter, so code reached from there already reads the radio
      // layout; the previous one is passed as the argument.
      S.layout = layout;
      dmbui_radio_enter(old);
      return;
    default: return;
  }
  S.layout = layout;
}

int dmbui_layout() { return S.layout.load(); }
