// The timer-recording screens: the list of entries under a column header and
// the entry form, a panel over the list with seven field rows.
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "apps/timer/timerrec.hpp"
#include "core/app_state.hpp"
#include "core/charset.hpp"
#include "core/env_store.hpp"
#include "screen/draw.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"
#include "screen/widgets.hpp"
#include "apps/movie/movie.hpp"
#include "apps/music/music.hpp"
#include "broadcast/app/dmb_app.hpp"

namespace {

// The list area is 210 pixels high and a row is 21, so exactly ten rows fit, the same number as
// TIMERREC_MAX, and the list needs no scrolling. Changing one of the three means changing the
// others.
constexpr int kListX = 0, kListY = 40, kListW = 480, kListH = 210, kRowH = 21, kTextY = 3;
constexpr ui_colour_t kText = 0xffffffff, kFocus = 0xfdeb01ff, kHeaderText = 0x8bfd01ff;
constexpr ui_colour_t kPanel = 0x1c2630ff, kPanelEdge = 0x6a8aa8ff, kRowHi[2] = {0x2d5a2dff, 0x5a4a1cff};
constexpr int kMarkStrip = 6, kMarkCell = 7;
constexpr int kFormX = 65, kFormY = 54, kFormW = 350, kFormH = 178;
// Seven rows of 21 pixels from y 80 end at 227, inside the panel, whose lower border begins at
// 230.
constexpr int kFieldX = 80, kFieldY = 80, kFieldW = 320, kFieldH = 21;
constexpr int kHeaderIds[5] = {100, 101, 102, 103, 104};
// Column i runs from entry i to entry i + 1, which is why there are six values for five columns.
// The list columns in ensure_list are set out from the same edges and have to move with them.
constexpr int kHeaderSpans[6] = {0, 40, 236, 323, 390, 480};
// Indexed by the form's field number, the same order that form_value and timerrec_form_t::field
// use.
constexpr int kFieldLabels[7] = {107, 110, 117, 120, 125, 126, 127};

listbox_t g_list;
bool g_created = false;
GdkPixbuf* g_edge[3] = {};  // left edge, middle column, right edge of the form panel
GdkPixbuf* g_row_hi[2] = {};  // the focused form row: a new entry, a changed entry

// Yields an empty string both when the text id is not found and when the UTF-16 cannot be
// converted, so callers can append the result without a check. The scan for the end stops at the
// buffer size, since the text is passed on with an explicit length.
std::string text_utf8(int id) {
  ucs2_t t[UI_TEXT_OUT_UNITS];
  if (ui_text(ui_text_current, id, 0, t) != 0) return "";
  glong n = 0;
  while (n < UI_TEXT_OUT_UNITS && t[n]) ++n;
  gchar* s = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(t), n, nullptr, nullptr, nullptr);
  std::string r = s ? s : "";
  g_free(s);
  return r;
}

// Writes at most units - 1 characters and then the terminator, so units must be at least 1.
// Invalid UTF-8 makes the conversion return null, which leaves an empty string in out.
void to_ucs2(const std::string& s, ucs2_t* out, size_t units) {
  glong n = 0;
  gunichar2* u = g_utf8_to_utf16(s.c_str(), -1, nullptr, &n, nullptr);
  size_t i = 0;
  for (; u && i < static_cast<size_t>(n) && i + 1 < units; ++i) out[i] = u[i];
  out[i] = 0;
  g_free(u);
}

// The broadcast channel's label in UTF-8, empty when there is none.
std::string channel_label(int kind, int channel) {
  // Kind 6 reads band 0 and kind 7 band 1; the other kinds have no broadcast label. Channel 0
  // stands for the recently tuned one, which has no fixed name to show.
  if ((kind != 6 && kind != 7) || channel <= 0) return "";
  char raw[512] = {};
  if (dmb_channel_label(kind == 6 ? 0 : 1, channel, raw, sizeof raw) <= 0 || !raw[0]) return "";
  uint16_t u[256] = {};
  size_t written = 0;
  // The limit of sizeof u - 2 bytes keeps the last unit of the zeroed buffer as a terminator. The
  // count comes back in bytes and is halved below to get UTF-16 units.
  charset_convert_retry(raw, std::strlen(raw), "CP949", "UCS-2LE", '?', u, sizeof u - 2, nullptr, &written);
  gchar* s = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(u), static_cast<glong>(written / 2), nullptr, nullptr,
                             nullptr);
  std::string r = s ? s : "";
  g_free(s);
  return r;
}

// Formats in the local time zone, because the entries hold local calendar time. A time that cannot
// be broken down gives an empty string.
std::string strf(const char* fmt, long t) {
  struct tm tm {};
  time_t tt = static_cast<time_t>(t);
  if (!localtime_r(&tt, &tm)) return "";
  char b[32];
  std::strftime(b, sizeof b, fmt, &tm);
  return b;
}

// Zero minutes means continuous and gets its own text; 90 becomes "90" followed by the unit text.
std::string duration_text(int minutes) {
  if (minutes == 0) return text_utf8(128);
  return std::to_string(minutes) + " " + text_utf8(129);
}

bool drawable() { return ui_work_pixbuf != nullptr; }

// Callers pass work pixbuf coordinates, while the main layer is addressed 20 pixels higher: the
// list's y of 20 becomes 0.
void queue(int x, int y, int w, int h) { osd_compose(OSD_LAYER_MAIN, x, y - 20, w, h); }

void row_background(int x, int y, int w, int h) { osd_clear(x, y, w, h); }

// Draws only the four inner edges, at x 40, 236, 323 and 390, through both header and rows.
void separators() {
  for (int i = 1; i < 5; ++i) draw_fill(ui_work_pixbuf, 0x5a6878ff, kHeaderSpans[i], 20, 1, 232);
}

// The translucent bar also tints the column lines it crosses, so they are drawn again on top of
// it.
void focus_bar(void*, int x, int y, int w, int h) {
  draw_fill_alpha(ui_work_pixbuf, 85, x, y, w, h);
  separators();
}

// Creates the list on first use. Until there is a work pixbuf it returns false and leaves
// g_created unset, so a later call tries again.
bool ensure_list() {
  if (g_created) return true;
  if (!drawable()) return false;
  GdkPixbuf* cache = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kListW, kListH);
  if (!cache) return false;
  gdk_pixbuf_fill(cache, 0);
  listbox_init(&g_list, kListW, kListH, kListX + kListW, kRowH, kTextY, TIMERREC_MAX, ui_screen.ui_drawing_area,
               ui_work_pixbuf, kListX, kListY, cache, row_background, focus_bar, 5, kText, nullptr, kFocus);
  // The text columns start two pixels right of their separator and end at the next one: 42 + 194
  // is 236, 238 + 85 is 323.
  listbox_set_column(&g_list, 0, 2, 12, 28, kMarkStrip);
  listbox_set_column(&g_list, 1, 0, 42, 194, 0);
  listbox_set_column(&g_list, 2, 1, 238, 85, 0);
  listbox_set_column(&g_list, 3, 1, 325, 65, 0);
  listbox_set_column(&g_list, 4, 1, 392, 88, 0);
  g_list.shown = 1;
  g_list.focus_lines = 1;
  g_created = true;
  return true;
}

// The images are built once and kept, with g_edge[0] as the mark that this was done. The middle
// one is a single pixel wide because the form stretches it over the 342 pixels between the two
// 4-pixel edges.
void ensure_panel_images() {
  if (g_edge[0]) return;
  g_edge[0] = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, kFormH);
  g_edge[1] = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, kFormH);
  g_edge[2] = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, kFormH);
  for (auto* pb : g_edge) {
    if (!pb) continue;
    draw_fill(pb, kPanel, 0, 0, gdk_pixbuf_get_width(pb), kFormH);
    draw_fill(pb, kPanelEdge, 0, 0, gdk_pixbuf_get_width(pb), 2);
    draw_fill(pb, kPanelEdge, 0, kFormH - 2, gdk_pixbuf_get_width(pb), 2);
  }
  if (g_edge[0]) draw_fill(g_edge[0], kPanelEdge, 0, 0, 2, kFormH);
  // Starts at x 2 of the 4-pixel image, so that the border lies on the panel's outer right side.
  if (g_edge[2]) draw_fill(g_edge[2], kPanelEdge, 2, 0, 2, kFormH);
  for (int i = 0; i < 2; ++i) {
    g_row_hi[i] = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kFieldW, kFieldH);
    if (g_row_hi[i]) draw_fill(g_row_hi[i], kRowHi[i], 0, 0, kFieldW, kFieldH);
  }
}

void draw_header() {
  draw_fill(ui_work_pixbuf, 0x202a34ff, 0, 20, 480, 20);
  for (int i = 0; i < 5; ++i) {
    ucs2_t t[UI_TEXT_OUT_UNITS];
    if (ui_text(ui_text_current, kHeaderIds[i], 0, t) != 0) continue;
    draw_text_field(t, ui_work_pixbuf, kHeaderText, kHeaderSpans[i], 22, kHeaderSpans[i + 1] - kHeaderSpans[i], 1);
  }
}

// Reads the state afresh through timerrec_view, so a changed field only has to be redrawn for its
// new value to show.
std::string form_value(int field) {
  timerrec_view_t v = timerrec_view();
  const auto& f = v.form;
  switch (field) {
    case 0: return text_utf8(f.values[0] ? 109 : 108);
    // Kinds 6 to 11 map to texts 111 to 116.
    case 1: return text_utf8(110 + f.values[1] - 5);
    case 2: {
      int c = f.values[2];
      if (c == 0) return text_utf8(118);
      if (c < 0) return "-";
      std::string label = channel_label(f.values[1], c);
      if (!label.empty()) return label;
      char b[16];
      std::snprintf(b, sizeof b, "%02d", c);
      return text_utf8(119) + b;
    }
    case 3: return text_utf8(121 + f.values[3]);
    // Values up to 4 are not dates, the same limit the recurrence column uses, and leave the row
    // blank.
    case 4: return f.date > 4 ? strf("%Y/%m/%d", f.date) : "";
    case 5: return strf("%H:%M", f.time);
    case 6: return duration_text(f.values[6]);
    default: return "";
  }
}

}  // namespace

// Clears the whole row first, so unused characters are zero. A kind outside 6 to 11 gives no kind
// text instead of reading a wrong text id.
void timerui_row_text(const timer_entry_t& e, timerui_row_t* out) {
  std::memset(out, 0, sizeof *out);
  std::string mode = e.kind >= 6 && e.kind <= 11 ? text_utf8(110 + e.kind - 5) : "";
  std::string label = channel_label(e.kind, e.channel);
  if (!label.empty()) {
    mode += " - " + label;
  } else if (e.kind == TIMERREC_KIND_FM && e.channel > 0) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", e.channel);
    mode += " - " + text_utf8(119) + b;
  }
  std::snprintf(out->mode, sizeof out->mode, "%s", mode.c_str());
  // Above 4 the recurrence is itself the date. Otherwise 0, 1 and 2 select texts 121 to 123, and a
  // stray value such as 3 or -1 is shown as 0, once.
  std::string date = e.recurrence > 4 ? strf("%y-%m-%d", e.recurrence)
                                      : text_utf8(121 + static_cast<int>(e.recurrence < 0 || e.recurrence > 2 ? 0 : e.recurrence));
  std::snprintf(out->date, sizeof out->date, "%s", date.c_str());
  std::snprintf(out->time, sizeof out->time, "%s", strf("%H:%M", e.start).c_str());
  std::snprintf(out->duration, sizeof out->duration, "%s", duration_text(e.duration).c_str());
  // Enabled (1) becomes cell 0; disabled becomes -1.
  out->use_cell = e.use ? e.use - 1 : -1;
}

void timerui_draw_list() {
  if (!ensure_list()) return;
  const int player = app_slot_get(SLOT_BACKGROUND);
  // A live picture is a TV reception that has not stopped or a movie that is playing; only without
  // one is the image background switched on.
  const bool live = (player == APP_DMB && dmb_get_mode() == 0 && dmb_signal_lost() == 0) ||
                    (player == APP_MOVIE && movie_not_playing() == 0);
  osd_set_image_bg(live ? 0 : 1);
  osd_clear(0, 20, 480, 232);
  osd_show_top_bar();
  softkey_set_mode(0);
  softkey_draw_caps();
  softkey_show();
  draw_header();
  ucs2_t title[UI_TEXT_OUT_UNITS];
  if (ui_text(ui_text_current, 96, 0, title) == 0) osd_title(title);
  ucs2_t soft[3][UI_TEXT_OUT_UNITS];
  for (int i = 0; i < 3; ++i)
    if (ui_text(ui_text_current, 97 + i, 0, soft[i]) != 0) soft[i][0] = 0;
  softkey_labels(soft[0], soft[1], soft[2]);
  // Rows are appended below, so the old ones have to go first or the list would grow with each
  // redraw.
  listbox_clear(&g_list);
  const int n = timerrec_count();
  for (int i = 0; i < n; ++i) {
    timer_entry_t e{};
    timerrec_get(i, &e);
    timerui_row_t r;
    timerui_row_text(e, &r);
    static ucs2_t mode[160], date[32], time_text[16], duration[48];
    to_ucs2(r.mode, mode, 160);
    to_ucs2(r.date, date, 32);
    to_ucs2(r.time, time_text, 16);
    to_ucs2(r.duration, duration, 48);
    listbox_value_t values[5];
    values[0].cell = r.use_cell;
    values[1].text = mode;
    values[2].text = date;
    values[3].text = time_text;
    values[4].text = duration;
    listbox_push_bottom(&g_list, values);
  }
  separators();
  // A focus beyond the end, as after entries were removed, falls back to the first row. An empty
  // list gets no focus.
  int focus = timerrec_view().focus;
  if (n > 0) listbox_set_focus(&g_list, focus < n ? focus : 0);
  queue(0, 20, 480, 232);
}

void timerui_focus(int, int row) {
  if (!g_created) return;
  listbox_set_focus(&g_list, row);
}

// The rows below move up one row in the row cache, the freed bottom row is
// cleared, and the box is repainted from the cache.
void timerui_remove_row(int row) {
  // Works on the drawn rows only; the recording itself is not removed here.
  if (!g_created || row < 0 || row >= g_list.rows_drawn) return;
  GdkPixbuf* cache = g_list.row_cache;
  const int below = g_list.rows_drawn - row - 1;
  if (below > 0) gdk_pixbuf_copy_area(cache, 0, (row + 1) * kRowH, kListW, below * kRowH, cache, 0, row * kRowH);
  // The sub-pixbuf shares the cache's pixels, so filling it clears the cache row itself, and the
  // unref drops only the wrapper.
  GdkPixbuf* last = gdk_pixbuf_new_subpixbuf(cache, 0, (g_list.rows_drawn - 1) * kRowH, kListW, kRowH);
  gdk_pixbuf_fill(last, 0);
  g_object_unref(last);
  --g_list.rows_drawn;
  // Removing the last row while it has the focus moves the focus up by one; once the list is empty
  // it becomes -1.
  if (g_list.focus_row >= g_list.rows_drawn) g_list.focus_row = g_list.rows_drawn - 1;
  listbox_repaint(&g_list);
}

void timerui_draw_form() {
  // Has to run before the form state is copied below, since it may set the date.
  timerrec_form_date();  // the date row it draws
  if (!drawable()) return;
  ensure_panel_images();
  const auto f = timerrec_view().form;
  draw_copy(g_edge[0], 0, 0, 4, kFormH, ui_work_pixbuf, kFormX, kFormY);
  if (g_edge[1]) draw_hstretch(g_edge[1], ui_work_pixbuf, kFormX + 4, kFormY, kFormW - 8);
  draw_copy(g_edge[2], 0, 0, 4, kFormH, ui_work_pixbuf, kFormX + kFormW - 4, kFormY);
  ucs2_t t[UI_TEXT_OUT_UNITS];
  // Clearing the lowest bit drops the editing flag, so 10 and 11 both count as a new entry.
  if (ui_text(ui_text_current, (f.state & ~1) == TIMERREC_FORM_NEW ? 105 : 106, 0, t) == 0)
    draw_text_field(t, ui_work_pixbuf, kHeaderText, kFormX, kFormY + 3, kFormW, 1);
  for (int i = 0; i < TIMERREC_FIELDS; ++i) timerui_draw_field(i);
  queue(kFormX, kFormY, kFormW, kFormH);
}

// Repaints one row completely: background, label, value and edit mark. The background must come
// first, as it wipes the old value and mark.
void timerui_draw_field(int field) {
  if (field == 4) timerrec_form_date();
  if (!drawable() || field < 0 || field >= TIMERREC_FIELDS) return;
  ensure_panel_images();
  const auto f = timerrec_view().form;
  if ((f.state & ~1) == TIMERREC_FORM_NONE) return;
  const int y = kFieldY + kFieldH * field;
  const bool focused = f.field == field;
  GdkPixbuf* highlight = g_row_hi[(f.state & ~1) == TIMERREC_FORM_NEW ? 0 : 1];
  if (focused && highlight)
    draw_copy(highlight, 0, 0, kFieldW, kFieldH, ui_work_pixbuf, kFieldX, y);
  else
    draw_fill(ui_work_pixbuf, kPanel, kFieldX, y, kFieldW, kFieldH);
  ucs2_t t[UI_TEXT_OUT_UNITS];
  if (ui_text(ui_text_current, kFieldLabels[field], 0, t) == 0)
    draw_text_field(t, ui_work_pixbuf, 0xccccccff, kFieldX + 2, y + 2, 150, 0);
  std::string value = form_value(field);
  to_ucs2(value, t, UI_TEXT_OUT_UNITS);
  draw_text_field(t, ui_work_pixbuf, kText, kFieldX + 160, y + 2, kFieldW - 162, 0);
  if ((f.state & 1) && focused && (field == 4 || field == 5)) {
    // The sub-field being edited: a mark under it.
    const int step = field == 4 ? 30 : 24;
    // Values start at x 240. The date's year, month and day marks fall at 240, 268 and 294, the
    // time's hour and minute marks at 240 and 264.
    const int sub_x = kFieldX + 160 + (field == 4 ? (f.sub == 0 ? 0 : 28 + (f.sub - 1) * 26) : f.sub * step);
    draw_strip_cell_blend(ui_work_pixbuf, sub_x, y + kFieldH - 8, kMarkStrip, kMarkCell);
  }
  queue(kFieldX, y, kFieldW, kFieldH);
}
