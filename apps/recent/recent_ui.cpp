// The Recent Files list screen: one row per stored entry, newest first, with
// its icon, name, the date it was stored, its source mark and the percentage
// reached; select resumes, the soft keys delete one or all.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "apps/recent/recent.hpp"
#include "apps/recent/recent_internal.hpp"
#include "apps/common/app_module.hpp"
#include "apps/system/app_switch.hpp"
#include "core/key.hpp"
#include "core/app_state.hpp"
#include "core/charset.hpp"
#include "core/filedb.hpp"
#include "screen/draw.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"
#include "screen/widgets.hpp"
#include "apps/movie/movie.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "core/playlist.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"

namespace {

// Layout of the list.
constexpr int kListX = 0, kListY = 40, kListW = 480, kListH = 212;
// Ten rows of 21 pixels take 210 of the list's 212, so all RECENT_CAPACITY entries fit without
// scrolling.
constexpr int kRowH = 21, kTextY = 3;
// The title row covers y 20 to 39 and ends where the list begins.
constexpr int kTitleY = 20, kTitleH = 20;
constexpr ui_colour_t kTextColour = 0xffffffff;
constexpr ui_colour_t kFocusLineColour = 0xfdeb01ff;
constexpr ui_colour_t kTitleColour = 0x8bfd01ff;
constexpr ui_colour_t kPlainFocusFill = 0x333333ff;
// Kept as a pointer-sized integer because the list box hands it to focus_bar as a void pointer; 85
// of 255 is one third.
constexpr intptr_t kFocusAlpha = 85;
constexpr int kTypeStrip = 5, kSourceStrip = 10;
constexpr int kRadioIcon = 25;

// Text ids of the title and the soft keys.
constexpr int kTextTitle = 92, kTextSoft0 = 93, kTextSoft1 = 94, kTextSoft2 = 95;

// Key words.
constexpr int kKeySelect = KEY_SELECT, kKeyBack = KEY_BACK, kKeyUp = KEY_UP, kKeyDown = KEY_DOWN, kKeyMenu = KEY_MENU,
              kKeyRemote = KEY_NINTH;
// A held key arrives as a different word from a pressed one, so the handler lists both for the
// focus to keep moving.
constexpr int kKeyUpRepeat = key_word(KEY_STATE_REPEAT, KEY_UP), kKeyDownRepeat = key_word(KEY_STATE_REPEAT, KEY_DOWN);

constexpr int kRadioKind = 7, kDocumentKind = 15;
// Bounds the preset number of a stored radio entry before it is added to the settings slot.
constexpr int kPresetCount = 25;

listbox_t g_list;
// Set once g_list is fully set up; code that may run before the first drawn show tests it before
// touching the list.
bool g_created = false;
GdkPixbuf* g_title_column = nullptr;

// The title row's background: a 1-pixel column stretched over the row.
GdkPixbuf* title_column() {
  // Built on first use and then kept. The colour darkens downwards: at y 0, v is 48, giving red
  // 24, green 32, blue 48.
  if (!g_title_column) {
    g_title_column = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, kTitleH);
    for (int y = 0; y < kTitleH; ++y) {
      const uint32_t v = static_cast<uint32_t>(0x30 - y);
      draw_fill(g_title_column, (v / 2) << 24 | (v * 2 / 3) << 16 | v << 8 | 0xff, 0, y, 1, 1);
    }
    // Replaces the last pixel of the gradient with a lighter one, which becomes a line under the
    // title when stretched.
    draw_fill(g_title_column, 0x5a6878ff, 0, kTitleH - 1, 1, 1);
  }
  return g_title_column;
}

void row_background(int x, int y, int w, int h) { osd_clear(x, y, w, h); }

void focus_bar(void* arg, int x, int y, int w, int h) {
  // Over a background image the bar is see-through so that the picture remains; on a plain
  // background it is a solid fill.
  if (osd_image_bg()) {
    const auto alpha = static_cast<uint32_t>(reinterpret_cast<intptr_t>(arg));
    draw_fill_alpha(ui_work_pixbuf, alpha & 0xff, x, y, w, h);
  } else {
    draw_fill(ui_work_pixbuf, kPlainFocusFill, x, y, w, h);
  }
}

bool ensure_list() {
  if (g_created) return true;
  // Without the work image nothing is created and false is returned, so a later show tries again.
  if (!ui_work_pixbuf) return false;
  GdkPixbuf* cache = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kListW, kListH);
  if (!cache) return false;
  // Starts the cache fully transparent, as new pixbuf memory is not cleared.
  gdk_pixbuf_fill(cache, 0);
  listbox_init(&g_list, kListW, kListH, kListX + kListW, kRowH, kTextY, RECENT_CAPACITY, ui_screen.ui_drawing_area,
               ui_work_pixbuf, kListX, kListY, cache, row_background, focus_bar, 5, kTextColour,
               reinterpret_cast<void*>(kFocusAlpha), kFocusLineColour);
  // Type 2 columns take a picture cell from a strip and type 0 columns a text, which is what
  // push_row must supply. The last column starts at 437 and is 43 wide, ending at the list's width
  // of 480.
  listbox_set_column(&g_list, 0, 2, 1, 16, kTypeStrip);
  listbox_set_column(&g_list, 1, 0, 17, 292, 0);
  listbox_set_column(&g_list, 2, 0, 320, 90, 0);
  listbox_set_column(&g_list, 3, 2, 411, 25, kSourceStrip);
  listbox_set_column(&g_list, 4, 0, 437, 43, 0);
  g_list.shown = 1;
  g_list.focus_lines = 1;
  g_created = true;
  return true;
}

// UTF-8 to a 0-terminated UCS-2 text of at most units - 1 units; bytes that
// do not convert become '?'.
void to_ucs2(const char* text, ucs2_t* out, size_t units) {
  std::memset(out, 0, units * sizeof(ucs2_t));
  size_t written = 0;
  // The limit is in bytes and leaves one unit free: 64 units allow 126 bytes, so the terminator
  // lands at index 63 at the latest. If nothing is written the text is empty.
  charset_convert_retry(text, std::strlen(text), "UTF-8", "UCS-2LE", '?', out, (units - 1) * sizeof(ucs2_t),
                        nullptr, &written);
  out[std::min(written / sizeof(ucs2_t), units - 1)] = 0;
}

// Whether a picture plays behind the screen (the background image then stays off).
bool live_picture_behind() {
  const int player = app_slot_get(SLOT_BACKGROUND);
  // Broadcast counts as a live picture only in mode 0 with a signal, and a movie only while
  // playing; a paused movie does not.
  if (player == APP_DMB) return dmb_get_mode() == 0 && dmb_signal_lost() == 0;
  if (player == APP_MOVIE) return movie_get_play_state() == PLAYER_PLAYING;
  return false;
}

void draw_title_row() {
  if (osd_image_bg()) {
    draw_hstretch(title_column(), ui_work_pixbuf, 0, kTitleY, kListW);
  } else {
    draw_fill(ui_work_pixbuf, 0x000000ff, 0, kTitleY, kListW, kTitleH);
  }
  ucs2_t text[64];
  to_ucs2("Recent Played List", text, 64);
  draw_text(text, ui_work_pixbuf, kTitleColour, 0, 5, 22, -1);
}

void push_row(int index) {
  static recent_row_text_t t;
  recent_row_text(index, &t);
  // These buffers are shared between calls, so rows must be pushed one at a time.
  static ucs2_t name[512], date[64], percent[32];
  to_ucs2(t.name, name, 512);
  to_ucs2(t.date, date, 64);
  to_ucs2(t.percent, percent, 32);
  listbox_value_t values[5];
  // Value k belongs to column k as set in ensure_list; a cell goes to columns 0 and 3, a text to
  // the others.
  values[0].cell = t.icon_cell;
  values[1].text = name;
  values[2].text = date;
  values[3].cell = t.source_cell;
  values[4].text = percent;
  listbox_push_bottom(&g_list, values);
}

void fill_rows() {
  listbox_clear(&g_list);
  for (int row = 0; row < g_recent.visible_count; ++row) push_row(g_recent.visible[row]);
}

// Algorithm of a show: the screen, then one row per stored entry. Without
// the toolkit's work image only the visible list is rebuilt.
void fill_screen() {
  g_recent.focus = 0;
  const bool drawn = ensure_list();
  if (drawn) {
    // Comes before the drawing, because the title row and the focus bar choose their look by this
    // setting.
    osd_set_image_bg(live_picture_behind() ? 0 : 1);
    const int code_page = env_get(ENV_CODE_PAGE);
    g_list.rtl = code_page == 6 || code_page == 7;
    draw_title_row();
    listbox_clear(&g_list);
    osd_show_top_bar();
    softkey_set_mode(0);
    softkey_draw_caps();
    softkey_show();
    osd_compose(OSD_LAYER_MAIN, 0, 0, 480, 232);

    ucs2_t text[UI_TEXT_OUT_UNITS];
    if (ui_text(ui_text_current, kTextTitle, 0, text) == 0) osd_title(text);
    ucs2_t soft[3][UI_TEXT_OUT_UNITS];
    const int ids[3] = {kTextSoft0, kTextSoft1, kTextSoft2};
    for (int i = 0; i < 3; ++i) {
      if (ui_text(ui_text_current, ids[i], 0, soft[i]) != 0) soft[i][0] = 0;
    }
    softkey_labels(soft[0], soft[1], soft[2]);
  }

  // Asking for the count also syncs the rings, which recent_visible_all relies on. While the
  // screen is closed the visible list is left as it was.
  if (recent_count() == 0) {
    g_recent.visible_count = 0;
  } else if (g_recent.open) {
    recent_visible_all();
    if (drawn) fill_rows();
  }
  if (drawn && g_list.rows_drawn > 0) listbox_set_focus(&g_list, 0);
}

void move_focus(int step) {
  const int n = g_recent.visible_count;
  if (n <= 0) return;
  // Wraps at both ends: with 10 rows, a step up from row 0 gives 9 and a step down from row 9
  // gives 0.
  int f = g_recent.focus + step;
  if (f < 0) f = n - 1;
  if (f >= n) f = 0;
  g_recent.focus = f;
  if (g_created) listbox_set_focus(&g_list, f);
}

}  // namespace

void recentui_after_delete(int row) {
  recent_visible_all();
  // Deleting the bottom row moves the focus up: of 5 rows, losing row 4 leaves 4, so the focus
  // becomes 3. Elsewhere the focus number stays and the next older entry moves under it.
  if (g_recent.visible_count == row) g_recent.focus = row > 0 ? row - 1 : 0;
  if (g_recent.focus >= g_recent.visible_count) g_recent.focus = 0;
  if (!g_created) return;
  fill_rows();
  if (g_list.rows_drawn > 0) listbox_set_focus(&g_list, g_recent.focus);
}

void recentui_clear_rows() {
  if (g_created) listbox_clear(&g_list);
}

void recent_row_text(int index, recent_row_text_t* out) {
  std::memset(out, 0, sizeof *out);
  // Set before the entry is read, so a bad index leaves blank texts and no source mark.
  out->source_cell = -1;
  recent_entry_t e;
  if (recent_get_entry(index, &e) < 0) return;

  if (e.kind == kRadioKind) {
    if (e.source == 0) {
      // The position is in kHz, so 89100 is shown as 89.10 MHz.
      std::snprintf(out->name, sizeof out->name, "FM Radio %5.2f MHz", e.position / 1000.0);
    } else {
      // The frequency comes from the preset as it is now, with 0 for a number outside the table.
      // The label counts from one, so position 0 reads PRESET : 1.
      const int frequency = e.position >= 0 && e.position < kPresetCount ? env_get(ENV_FM_PRESETS + e.position) : 0;
      std::snprintf(out->name, sizeof out->name, "FM Radio %5.2f MHz [PRESET : %ld]", frequency / 1000.0,
                    static_cast<long>(e.position) + 1);
    }
    out->icon_cell = kRadioIcon;
    std::snprintf(out->percent, sizeof out->percent, " ");
  } else {
    char path[RECENT_PATH_SIZE];
    recent_trim_copy(e.path, path, sizeof path);
    int type = 0;
    {
      filedb_guard guard;
      const int node_id = path[0] ? filedb_find(path, 0) : 0;
      const filedb_node_t* node = node_id > 0 ? filedb_node(static_cast<unsigned>(node_id)) : nullptr;
      // The type is copied out so that the node is not used after the guard ends; it stays 0 when
      // the file is unknown or deleted.
      if (node && !node->deleted) type = node->type;
    }
    out->icon_cell = type_icon_cell(type);
    const char* slash = std::strrchr(e.path, '/');
    std::snprintf(out->name, sizeof out->name, "%s", slash ? slash + 1 : e.path);
    out->source_cell = e.source;
    // The bits above a document's page must go before the comparison with the total. The 64-bit
    // type keeps the product with 100 from overflowing.
    const int64_t position = e.kind == kDocumentKind ? (e.position & RECENT_DOC_PAGE_MASK) : e.position;
    long percent = 0;
    // Page 30 of 120 gives 25; a missing total or a position outside it shows 0%.
    if (e.total > 0 && position >= 0 && position <= e.total) percent = static_cast<long>(position * 100 / e.total);
    std::snprintf(out->percent, sizeof out->percent, "%ld%%", percent);
  }

  const time_t stamp = e.stamp;
  struct tm tm {};
  if (localtime_r(&stamp, &tm))
    std::snprintf(out->date, sizeof out->date, "%02d.%02d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
}

int recent_open(int mode) {
  switch (mode) {
    case 1:
      if (!g_recent.open) {
        // Set before the drawing, since fill_screen adds rows only while the screen is open. A
        // repeated open call draws nothing.
        g_recent.open = 1;
        fill_screen();
      }
      break;
    case 2: g_recent.open = 0; break;
    case 11: fill_screen(); break;
    default: break;
  }
  return 1;
}

int recent_key_handler(int key) {
  // Held for the whole key, so each case must leave by break to reach the unlock at the end.
  ui_lock();
  const int n = g_recent.visible_count;
  switch (key) {
    case kKeySelect:
      if (n > 0) {
        // The screen is marked closed before control passes to the resumed application, so a later
        // open with mode 1 draws it afresh.
        g_recent.open = 0;
        app_resume_recent(g_recent.visible[g_recent.focus], 0);
      }
      break;
    case kKeyBack:
      g_recent.open = 0;
      app_goto(APP_MAINMENU);
      break;
    case kKeyUp:
    case kKeyUpRepeat: move_focus(-1); break;
    case kKeyDown:
    case kKeyDownRepeat: move_focus(1); break;
    case kKeyMenu:
      // Passes both the entry index and the row: the first picks what leaves the rings, the second
      // where the focus goes.
      if (n > 0) recent_delete(g_recent.visible[g_recent.focus], g_recent.focus);
      break;
    case kKeyRemote:
      if (n > 0) {
        recentui_clear_rows();
        recent_delete_all();
      }
      break;
    default: break;
  }
  ui_unlock();
  return 1;
}

namespace {
const app_module_t kRecentModule = {
    .id = APP_RECENT,
    .name = "recent",
    .init = recent_init,
    .open = recent_open,
    .key_entry = recent_key_handler,
};
}  // namespace
const app_module_t* recent_app_module() { return &kRecentModule; }
