// Main menu: state, layouts, selection moves, keys and the items' actions.
#include "apps/mainmenu/mainmenu.hpp"

#include <glib.h>

#include "apps/common/app_module.hpp"
#include "apps/system/app_msgbox.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/ftype.hpp"
#include "core/key.hpp"
#include "screen/gui.hpp"
#include "screen/msgbox.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "apps/recorder/recorder.hpp"
#include "apps/system/app_power.hpp"
#include "apps/system/app_status.hpp"
#include "apps/system/app_switch.hpp"
#include "core/volume.hpp"

// Holds which page and item of the menu are selected and turns keys into moves, page changes or
// switches to other applications. mainmenu_key_entry takes the toolkit lock and passes a key to
// the open question or to mainmenu_key_handler, which moves the selection or has act carry out the
// chosen item. Positions on screen and item ids are separate: the state stores positions, and
// g_items maps them to the ids that act understands. A layout must be set before the state is
// used, so several entries select the full one when the main page's count is still 0.
mainmenu_state_t mainmenu_state;
int (*mainmenu_switch)(int id) = app_goto;
mainmenu_grid_t mainmenu_grid;

namespace {

// Item ids by position, per layout and page; -1 ends a page.
constexpr int8_t kFull[MENU_PAGES][MENU_MAX_ITEMS] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
    {0, 1, 4, 5, 3, 6, 7, 8, 2, -1},
    {0, 1, 2, 3, 4, 5, -1, -1, -1, -1},
};
// Leaves out main items 5 and 8, setup item 6 and record item 2, and orders the setup page
// differently. Ids keep their meaning in both layouts, so act needs no knowledge of which is in
// use.
constexpr int8_t kReduced[MENU_PAGES][MENU_MAX_ITEMS] = {
    {0, 1, 2, 3, 4, 6, 7, 9, -1, -1},
    {0, 1, 2, 3, 4, 5, 7, 8, -1, -1},
    {0, 1, 3, 4, 5, -1, -1, -1, -1, -1},
};

// Copy of the chosen table, filled by mainmenu_set_layout; unused positions hold -1.
int8_t g_items[MENU_PAGES][MENU_MAX_ITEMS];
bool g_question_open = false;
int g_question_choice = 0;
bool g_init_done = false;

// Main page items 0..4: the media group and the application each opens.
constexpr int kMediaGroup[5] = {GROUP_VIDEO, GROUP_AUDIO, GROUP_IMAGE, GROUP_TEXT, GROUP_ALL};
constexpr int kMediaApp[5] = {APP_MOVIE, APP_MUSIC, APP_PHOTO, APP_TEXTVIEW, APP_BROWSER};
// Setup items -> setup page; Record items -> recorder kind (item 5: timer list).
constexpr int kSetupPage[9] = {0, 1, 2, 3, 4, 5, 7, 8, 6};
constexpr int kRecordKind[5] = {0, 1, 100, 2, 3};

constexpr int kQuestionText = 497;       // "Load default settings?"
constexpr int kSetupTitle = 447;         // "Setup"

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The page goes to the first slot and each page's selected position to the slots right after it.
// mainmenu_restore reads the same order, so the two must change together.
void save_selection() {
  env_set(ENV_MAINMENU_FIRST, mainmenu_state.page);
  for (int p = 0; p < MENU_PAGES; ++p) env_set(ENV_MAINMENU_FIRST + 1 + p, mainmenu_state.selected[p]);
}

// The normal bar state every switch leaves behind.
void restore_bars() {
  osd_set_bg_mode(0);
  osd_show_top_bar();
  if (!ui_screen.softkey_visible) softkey_show();
}

// Switches to an application.
void go(int app) {
  restore_bars();
  mainmenu_switch(app);
}

void open_page(int page) {
  mainmenu_state.page = int8_t(page);
  mainmenu_draw();
}

// Takes an item id, not a position. An id of -1, from an empty position, matches no branch and
// does nothing.
void act(int page, int item) {
  switch (page) {
    case MENU_PAGE_MAIN:
      if (item >= 0 && item <= 4) {
        // With the resume setting on, the browser's own position is left alone; otherwise it is
        // put at position 1 of the item's media group before the switch.
        if (env_get(ENV_BROWSER_RESUME) == 0) kvnavi_set_position(kMediaGroup[item], 1);
        restore_bars();
        mainmenu_switch(kMediaApp[item]);
      } else if (item == 5) {
        go(APP_DMB);
      } else if (item == 6) {
        go(APP_RADIO);
      } else if (item == 7) {
        open_page(MENU_PAGE_RECORD);
      } else if (item == 8) {
        go(APP_RECENT);
      } else if (item == 9) {
        open_page(MENU_PAGE_SETUP);
      }
      break;
    case MENU_PAGE_SETUP:
      if (item < 0 || item > 8) return;
      if (item == 3) debug_read_ini();
      setup_select_page(kSetupPage[item]);
      go(APP_SETUP);
      break;
    case MENU_PAGE_RECORD:
      if (item == 5) {
        go(APP_TIMERREC);
      } else if (item >= 0 && item < 5) {
        // The kind is chosen before the switch, so that it is already set when the recorder opens.
        recorder_select_kind(kRecordKind[item]);
        go(APP_RECORDER);
      }
      break;
    default:
      break;
  }
}

void select_position(int next) {
  int page = mainmenu_state.page;
  int old = mainmenu_state.selected[page];
  if (next == old) return;
  mainmenu_state.selected[page] = int8_t(next);
  if (mainmenu_look() == MENU_LOOK_STRIP) {
    int first = mainmenu_state.first_visible[page];
    // The strip shows six items. A move outside them shifts the window just far enough: from first
    // 0, going to 6 makes first 1, and wrapping from 0 to 9 makes it 4. The icons are then redrawn
    // as a whole, so the old item needs no drawing of its own.
    if (next < first || next >= first + 6) {
      mainmenu_state.first_visible[page] = int8_t(next < first ? next : next - 5);
      mainmenu_draw_page_icons();
      mainmenu_draw_item(next, 1);
      osd_compose(OSD_LAYER_MAIN, 0, 0, 480, 252);
      return;
    }
  }
  mainmenu_draw_item(next, 1);
  mainmenu_draw_item(old, 0);
  osd_compose(OSD_LAYER_MAIN, 0, 0, 480, 252);
}

void change_volume(int delta) {
  volume_set_fade_state(2);
  int level = clamp(env_get(ENV_VOLUME) + delta, 0, 40);
  level = volume_set(level);
  // A negative result from volume_set leaves the stored level and the display as they were.
  if (level >= 0) {
    env_set(ENV_VOLUME, level);
    osd_volume(level);
  }
}

void open_question() {
  g_question_open = true;
  g_question_choice = 0;
  msgbox_create();
  ucs2_t text[UI_TEXT_OUT_UNITS];
  ui_text(ui_text_current, kSetupTitle, 0, text);
  msgbox_draw_title(text);
  // The one text buffer is reused here, so the title has to be drawn before this call overwrites
  // it.
  ui_text(ui_text_current, kQuestionText, 0, text);
  msgbox_show_question(text, 0);
}

}  // namespace

int mainmenu_init() {
  if (g_init_done) return 1;
  mainmenu_state = mainmenu_state_t{};
  g_question_open = false;
  g_question_choice = 0;
  mainmenu_set_layout(1);
  g_init_done = true;
  return 1;
}

// Puts every page's selection and strip window back to the start, so a saved selection must be
// restored after this call, not before it. The current page is left as it is.
void mainmenu_set_layout(int full) {
  const auto& table = full ? kFull : kReduced;
  for (int p = 0; p < MENU_PAGES; ++p) {
    int n = 0;
    for (int i = 0; i < MENU_MAX_ITEMS; ++i) {
      g_items[p][i] = table[p][i];
      if (table[p][i] >= 0) ++n;
    }
    mainmenu_state.count[p] = int8_t(n);
    mainmenu_state.selected[p] = 0;
    mainmenu_state.first_visible[p] = 0;
  }
  mainmenu_grid.full_layout = full ? 1 : 0;
  mainmenu_grid.columns = full ? 5 : 4;
  mainmenu_grid.rows = 2;
  // Full layout: pitch 460/5 = 92, icon offset 14, name offset 0. Reduced: pitch 460/4 = 115, icon
  // offset 25, name offset 11, both halves rounded down.
  mainmenu_grid.pitch = 460 / mainmenu_grid.columns;
  mainmenu_grid.icon_offset = (mainmenu_grid.pitch - 64) / 2;
  mainmenu_grid.name_offset = (mainmenu_grid.pitch - 92) / 2;
}

void mainmenu_restore() {
  if (mainmenu_state.count[0] == 0) mainmenu_set_layout(1);
  // Settings from a damaged store are brought into range.
  mainmenu_state.page = int8_t(clamp(env_get(ENV_MAINMENU_FIRST), 0, MENU_PAGES - 1));
  for (int p = 0; p < MENU_PAGES; ++p) {
    // A position saved under a longer layout is also cut here: 9 on a page of 8 items becomes 7,
    // and the strip then starts at 2 so that the item is the last one visible.
    int s = clamp(env_get(ENV_MAINMENU_FIRST + 1 + p), 0, mainmenu_state.count[p] - 1);
    mainmenu_state.selected[p] = int8_t(s);
    mainmenu_state.first_visible[p] = int8_t(s > 5 ? s - 5 : 0);
  }
}

int mainmenu_item_at(int page, int position) {
  if (page < 0 || page >= MENU_PAGES || position < 0 || position >= MENU_MAX_ITEMS) return -1;
  if (mainmenu_state.count[0] == 0) mainmenu_set_layout(1);
  return position < mainmenu_state.count[page] ? g_items[page][position] : -1;
}

// Works on positions alone and changes no state. Up and down keep the column and wrap within it;
// left and right run through all items in order and wrap at the ends.
int mainmenu_move(int key, int s, int n, int m) {
  if (n <= 0 || m <= 0) return 0;
  int row = s / m, col = s % m;
  switch (key) {
    case KEY_UP: {
      int r = row - 1;
      if (r < 0) {
        r = (n + m - 1) / m - 1;
        // The last row may be short. With 9 items in 5 columns, up from 3 lands on 8, but up from
        // 4 would be 9, so it steps back a row and stays on 4.
        if (r * m + col > n - 1) --r;
      }
      return r * m + col;
    }
    case KEY_DOWN: {
      int next = (row + 1) * m + col;
      // No item below means back to the top of the column: of 9 items in 5 columns, down from 7
      // gives 2.
      return next > n - 1 ? col : next;
    }
    case KEY_LEFT:
      return s == 0 ? n - 1 : s - 1;
    case KEY_RIGHT:
      return s + 1 > n - 1 ? 0 : s + 1;
    default:
      return s;
  }
}

void mainmenu_focus_group(int group) {
  int pos = group == GROUP_VIDEO ? 0 : group == GROUP_AUDIO ? 1 : group == GROUP_IMAGE ? 2
          : group == GROUP_TEXT ? 3 : group == GROUP_ALL ? 4 : -1;
  mainmenu_state.page = MENU_PAGE_MAIN;
  // The five media items sit at positions 0 to 4 in both layouts, so the position needs no lookup.
  // An unknown group keeps the previous selection.
  if (pos >= 0) mainmenu_state.selected[MENU_PAGE_MAIN] = int8_t(pos);
  mainmenu_state.first_visible[MENU_PAGE_MAIN] = 0;
}

int mainmenu_question_open() { return g_question_open ? 1 : 0; }
int mainmenu_question_choice() { return g_question_choice; }

int mainmenu_open(int flag) {
  if (flag != 0 && flag != 1) return 1;
  if (mainmenu_state.count[0] == 0) mainmenu_set_layout(1);
  // A question left open earlier would otherwise go on taking the menu's keys.
  g_question_open = false;
  mainmenu_draw();
  return 1;
}

int mainmenu_key_entry(int key) {
  ui_lock();
  // The handlers below do not lock for themselves; they count on the lock taken here.
  if (g_question_open) mainmenu_defaults_question_key(key);
  else mainmenu_key_handler(key);
  ui_unlock();
  return 1;
}

int mainmenu_key_handler(int key) {
  if (mainmenu_state.count[0] == 0) mainmenu_set_layout(1);
  int page = mainmenu_state.page;
  if (page < 0 || page >= MENU_PAGES) page = mainmenu_state.page = MENU_PAGE_MAIN;
  int n = mainmenu_state.count[page];
  int s = clamp(mainmenu_state.selected[page], 0, n - 1);
  bool strip = mainmenu_look() == MENU_LOOK_STRIP;
  switch (key) {
    case KEY_SELECT:
      // Saved before acting, because act may change the page. Entering Setup from the main page
      // therefore stores the main page.
      save_selection();
      act(page, mainmenu_item_at(page, s));
      break;
    case KEY_BACK:
      save_selection();
      if (page != MENU_PAGE_MAIN) {
        open_page(MENU_PAGE_MAIN);
      } else {
        restore_bars();
        mainmenu_switch(APP_GO_BACK);
      }
      break;
    case KEY_LEFT:
    // A held key arrives with the repeat state in the byte above its code. The four direction keys
    // accept it; a repeat of select, back or function falls to the default and is ignored.
    case KEY_STATE_REPEAT << 8 | KEY_LEFT:
      select_position(mainmenu_move(KEY_LEFT, s, n, mainmenu_grid.columns));
      break;
    case KEY_RIGHT:
    case KEY_STATE_REPEAT << 8 | KEY_RIGHT:
      select_position(mainmenu_move(KEY_RIGHT, s, n, mainmenu_grid.columns));
      break;
    case KEY_UP:
    case KEY_STATE_REPEAT << 8 | KEY_UP:
      // The strip is a single row, which leaves up and down free for the volume.
      if (strip) change_volume(1);
      else select_position(mainmenu_move(KEY_UP, s, n, mainmenu_grid.columns));
      break;
    case KEY_DOWN:
    case KEY_STATE_REPEAT << 8 | KEY_DOWN:
      if (strip) change_volume(-1);
      else select_position(mainmenu_move(KEY_DOWN, s, n, mainmenu_grid.columns));
      break;
    case KEY_FUNCTION:
      if (page == MENU_PAGE_MAIN) go(APP_RECENT);
      else if (page == MENU_PAGE_SETUP) open_question();
      break;
    default:
      break;
  }
  return 1;
}

int mainmenu_defaults_question_key(int key) {
  switch (key) {
    case KEY_LEFT:
    case KEY_RIGHT: {
      g_question_choice ^= 1;
      ucs2_t text[UI_TEXT_OUT_UNITS];
      ui_text(ui_text_current, kQuestionText, 0, text);
      msgbox_show_question(text, g_question_choice);
      break;
    }
    case KEY_SELECT:
      msgbox_close();
      g_question_open = false;
      // Choice 0 is Yes. The menu is redrawn after the defaults load because they may change its
      // style; No and the back key just close the box.
      if (g_question_choice == 0) {
        setup_load_defaults();
        mainmenu_draw();
      }
      break;
    case KEY_BACK:
      msgbox_close();
      g_question_open = false;
      break;
    default:
      break;
  }
  return 1;
}

namespace {
const app_module_t kMainMenuModule = {
    APP_MAINMENU, "mainmenu", mainmenu_init, mainmenu_open, mainmenu_key_entry,
    nullptr,      nullptr,    nullptr,       nullptr,       nullptr,
    nullptr,      nullptr,    nullptr,       nullptr,       nullptr,
    nullptr,      nullptr,
};
}  // namespace
const app_module_t* mainmenu_app_module() { return &kMainMenuModule; }
