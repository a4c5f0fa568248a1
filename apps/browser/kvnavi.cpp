/*
 * Lists one folder of the file database at a time, filtered by the current media group, and turns
 * keys into focus moves, page jumps, menus and the opening of files. State lives in the global
 * kvnavi, whose item and folder pointers aim at the current group's elements of its two tables.
 * kvnavi_show builds the screen and restores the remembered entry; kvnavi_list_folder then fills
 * list, window, focus and saved path together. Keys enter at kvnavi_key_entry and go to the
 * handler of the current view. kvnavi_init has to succeed before a folder is listed, because it
 * prepares the list and sets the pointers.
 */
#include "apps/browser/kvnavi.hpp"
#include "apps/browser/kvnavi_ops.hpp"
#include "apps/browser/kvnavi_playlist.hpp"
#include "apps/browser/kvnavi_usb.hpp"
#include "core/playlist.hpp"

#include "apps/system/app_avail.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/browser/kvnavi_links.hpp"
#include "apps/browser/kvnavi_screen.hpp"
#include "apps/common/app_module.hpp"
#include "apps/system/app_msgbox.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/key.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"

namespace {

// Generation of the timers: a timeout that was cancelled while it already
// waited for the toolkit lock sees a newer generation and does nothing.
// The main loop may cancel them outside the toolkit lock (the hold
// notification), so the generations and the timer ids are atomic words.
std::atomic<unsigned> g_info_generation{0};
std::atomic<unsigned> g_marquee_generation{0};

void timer_clear(guint* id) { __atomic_store_n(id, 0u, __ATOMIC_RELEASE); }
// Hands the timer id to one taker and leaves 0 behind, so when two threads cancel at once just one
// of them calls g_source_remove with it.
guint timer_take(guint* id) { return __atomic_exchange_n(id, 0u, __ATOMIC_ACQ_REL); }
void timer_set(guint* id, guint value) { __atomic_store_n(id, value, __ATOMIC_RELEASE); }

// The order matches the KVNAVI_GI_ constants: the position found here indexes the per-group tables
// and is added to KVNAVI_FOLDER_SLOT_FIRST, so audio at position 1 keeps its folder path in
// settings slot 14.
constexpr int kGroups[KVNAVI_GROUPS] = {GROUP_VIDEO, GROUP_AUDIO, GROUP_IMAGE, GROUP_TEXT, GROUP_ALL};
// "Can't play this file.", closed after a short while.
constexpr int kCannotPlayStatus = -10;
constexpr int kNoticeSeconds = 2;

int rtl_code_page() {
  int cp = env_get(ENV_CODE_PAGE);
  return cp == 6 || cp == 7;
}

bool live_picture_behind() {
  int bg = app_slot_get(SLOT_BACKGROUND);
  if (bg == APP_MOVIE) return movie_get_play_state() == PLAYER_PLAYING;
  if (bg == APP_DMB) return dmb_get_mode() == 0 && !dmb_signal_lost();
  return false;
}

// Id 0 stands for no node, and a deleted node can still be found by its id, so both become null
// here and callers need a single test.
const filedb_node_t* live_node(unsigned id) {
  if (id == 0) return nullptr;
  const filedb_node_t* n = filedb_node(id);
  return n && !n->deleted ? n : nullptr;
}

bool is_folder(unsigned id) {
  const filedb_node_t* n = live_node(id);
  return n && n->type == FTYPE_FOLDER;
}

uint16_t parent_of(unsigned id) {
  const filedb_node_t* n = live_node(id);
  return n ? n->parent : 0;
}

// An empty list has focus -1 and yields 0, which live_node and is_folder reject, so callers may
// pass the result on unchecked.
uint16_t focused_node() {
  if (kvnavi.focus < 0 || kvnavi.focus >= kvnavi.list.count) return 0;
  return kvnavi.list.ids[kvnavi.focus];
}

int current_gi() {
  int gi = kvnavi_group_index(kvnavi.group);
  return gi < 0 ? KVNAVI_GI_ALL : gi;
}

void draw_counter(int length) { navui_draw_counter(kvnavi.focus, length); }

// Lists the folder of the remembered item with it focused; without one, with
// `resume` the folder stored in the group's string slot, else the root.
void list_remembered(int resume) {
  uint16_t item = *kvnavi.item;
  if (item) {
    // A remembered item is listed in its folder; one that is gone gives
    // the root folder, whatever the resume setting.
    uint16_t folder = live_node(item) ? parent_of(item) : 0;
    // The lookup uses the current group's filter, as the listing does, so the index can be passed
    // to kvnavi_list_folder. A negative index means the item is not shown in its folder under this
    // group, and the root is listed instead.
    int index = folder ? filedb_nth_file(folder, item, kvnavi.group) : -1;
    if (index >= 0) {
      kvnavi_list_folder(folder, index);
      return;
    }
    *kvnavi.item = 0;
    kvnavi_list_folder(0, 0);
    return;
  }
  if (resume) {
    const char* path = env_get_string(KVNAVI_FOLDER_SLOT_FIRST + current_gi());
    int id = path && path[0] ? filedb_find(path, 1) : 0;
    if (id > 0 && is_folder(unsigned(id))) {
      kvnavi_list_folder(unsigned(id), 0);
      return;
    }
  }
  kvnavi_list_folder(0, 0);
}

// One-shot timer: data carries the generation at the time it was started, not the entry. The focus
// is read when the timer fires, so the panel describes the entry focused by then.
gboolean info_timeout(gpointer data) {
  unsigned generation = unsigned(GPOINTER_TO_UINT(data));
  ui_lock();
  if (generation == g_info_generation.load()) {
    // The source ends with the FALSE returned below; clearing its id first keeps a later cancel
    // from removing an id GLib no longer holds.
    timer_clear(&kvnavi.info_timer);
    if (navui.layout == KVNAVI_LAYOUT_INFO && kvnavi.view == KVNAVI_VIEW_LIST && focused_node())
      navui_info_describe(focused_node(), kvnavi.group);
  }
  ui_unlock();
  return FALSE;
}

// Picks its target when it fires: in the file list the focused row counted from the window's top,
// in the play-list view the panel's own row, and in another view nothing.
gboolean marquee_timeout(gpointer data) {
  unsigned generation = unsigned(GPOINTER_TO_UINT(data));
  ui_lock();
  if (generation == g_marquee_generation.load()) {
    timer_clear(&kvnavi.marquee_timer);
    if (kvnavi.view == KVNAVI_VIEW_LIST && focused_node())
      navui_marquee_start(focused_node(), kvnavi.focus - kvnavi.top, kvnavi.view);
    else if (kvnavi.view == KVNAVI_VIEW_PLAYLIST)
      kvnavi_pl_marquee_start();
  }
  ui_unlock();
  return FALSE;
}

void cancel_info_timer() {
  ++g_info_generation;
  if (guint id = timer_take(&kvnavi.info_timer)) g_source_remove(id);
}

// Cancels the start of the long-name scrolling; with `stop_running` also a
// scrolling that runs (that touches the screen: under the toolkit lock only).
void cancel_marquee_timer(bool stop_running = true) {
  ++g_marquee_generation;
  if (guint id = timer_take(&kvnavi.marquee_timer)) g_source_remove(id);
  if (stop_running) navui_marquee_stop();
}

void restart_both() {
  kvnavi_restart_marquee_timer();
  kvnavi_restart_info_timer();
}

// Redraws the window top..bottom from the list and focuses the focus row.
void draw_window() {
  // Rows count from the window's top: with top 15 and focus 20 the focus lands on row 5.
  navui_list_clear();
  for (int i = kvnavi.top; i <= kvnavi.bottom; ++i) navui_list_push_bottom(kvnavi.list.ids[i]);
  navui_list_focus(kvnavi.focus - kvnavi.top);
}

int browser_open_entry(int mode) { return kvnavi_open(mode); }

const app_module_t kBrowserModule = {
    APP_BROWSER, "browser", kvnavi_init, browser_open_entry, kvnavi_key_entry, nullptr, nullptr, nullptr,
    nullptr,     nullptr,   nullptr,     nullptr,            nullptr,          nullptr, nullptr, nullptr,
    nullptr,
};

}  // namespace

const app_module_t* kvnavi_app_module() { return &kBrowserModule; }

// ---------------------------------------------------------------- small rules

int kvnavi_group_index(int group) {
  for (int i = 0; i < KVNAVI_GROUPS; ++i)
    if (kGroups[i] == group) return i;
  return -1;
}

int kvnavi_group_of_selector(int selector) {
  switch (selector) {
    case 1: return GROUP_VIDEO;
    case 2: return GROUP_AUDIO;
    case 3: return GROUP_IMAGE;
    case 4: return GROUP_TEXT;
    case 5: return GROUP_ALL;
    default: return 0;
  }
}

int kvnavi_menu_item_of_group(int group) {
  int gi = kvnavi_group_index(group);
  return gi < 0 ? KVNAVI_GI_ALL : gi;
}

// Puts the focused entry on the top row while ten entries remain from it, else shows the last full
// window. With n 25, index 12 gives 12..21 and index 20 gives 15..24; with n 4, index 2 gives
// 0..3. An empty list gives 0..-1, a window with no rows.
void kvnavi_window(int index, int n, int* top, int* bottom) {
  if (n <= 0) {
    *top = 0;
    *bottom = -1;
    return;
  }
  int t = index + KVNAVI_ROWS <= n ? index : std::max(0, n - KVNAVI_ROWS);
  *top = t;
  *bottom = std::min(t + KVNAVI_ROWS - 1, n - 1);
}

// Lists of up to 20 entries do not jump. With n 35 and m 1, going down from top 0 gives 10, 20 and
// 30; entry 30 is shown in window 25..34, and from top 25 the next jump wraps to 0. Going up from
// top 0 gives 25, 15, 5 and 0.
int kvnavi_page_target(int direction, int t, int m, int n) {
  if (n <= 2 * KVNAVI_ROWS) return -1;
  const int step = KVNAVI_ROWS * m;
  if (direction > 0) return t < n - step - 1 ? std::min(t + step, n - 1) : 0;
  return t == 0 ? n - KVNAVI_ROWS : std::max(0, t - step);
}

// One page for each full hundred entries, and at least 1: 250 entries give 2, 199 give 1.
int kvnavi_accelerated_multiplier(int length) {
  int m = static_cast<int>(length * 0.1 / 10);
  return m < 2 ? 1 : m;
}

int kvnavi_repeat_profile(int length, int background_player) {
  if (length <= 2 * KVNAVI_ROWS) return 1;
  return background_player == APP_MOVIE || background_player == APP_MUSIC ? 10 : 12;
}

int kvnavi_following_group(int group) {
  switch (group) {
    case GROUP_VIDEO: return GROUP_AUDIO;
    case GROUP_AUDIO: return GROUP_IMAGE;
    case GROUP_IMAGE: return GROUP_TEXT;
    case GROUP_TEXT: return GROUP_VIDEO;
    default: return group;
  }
}

// ---------------------------------------------------------------- entries

int kvnavi_init() {
  if (kvnavi.initialised) return 1;
  kvnavi = kvnavi_state_t{};
  if (idlist_init(&kvnavi.list, KVNAVI_LIST_CAPACITY) < 0) return -1;
  kvnavi.group = GROUP_ALL;
  // These pointers aim into the state object itself, so they have to be set after the reset above,
  // and a copy of kvnavi would still point into the original.
  kvnavi.item = &kvnavi.items[KVNAVI_GI_ALL];
  kvnavi.folder = &kvnavi.folders[KVNAVI_GI_ALL];
  kvnavi.focus = -1;
  kvnavi.bottom = -1;
  kvnavi.page_multiplier = 1;
  kvnavi.usb_focus = -1;
  kvnavi.initialised = 1;
  return 1;
}

int kvnavi_open(int selector) {
  if (selector == 0) return kvnavi_show(-1);
  int group = kvnavi_group_of_selector(selector);
  if (group == 0) return 1;
  return kvnavi_show(group);
}

int kvnavi_key_entry(int key) {
  // Tested before the lock is taken: delete_folder releases the toolkit lock while it works and
  // relies on this flag to keep keys away from the state.
  if (kvnavi.busy) return 1;
  ui_lock();
  int r = 1;
  switch (kvnavi.view) {
    case KVNAVI_VIEW_LIST: r = kvnavi_keys_list(key); break;
    case KVNAVI_VIEW_LIST_MENU: r = kvnavi_keys_list_menu(key); break;
    case KVNAVI_VIEW_PLAYLIST_MENU: r = kvnavi_keys_playlist_menu(key); break;
    case KVNAVI_VIEW_USB_MENU: r = kvnavi_keys_copy_target(key); break;
    case KVNAVI_VIEW_USB: r = kvnavi_keys_usb_host(key); break;
    case KVNAVI_VIEW_PLAYLIST: r = kvnavi_keys_playlist(key); break;
    case KVNAVI_VIEW_CONFIRM_FILES:
    case KVNAVI_VIEW_CONFIRM_FOLDER:
    case KVNAVI_VIEW_MESSAGE:
    case KVNAVI_VIEW_USB_WAIT: r = kvnavi_keys_confirm(key); break;
    default:
      // A view whose panel this build lacks goes back to the list.
      kvnavi_set_view(KVNAVI_VIEW_LIST);
      break;
  }
  ui_unlock();
  return r;
}

int kvnavi_set_group(int group) {
  int gi = kvnavi_group_index(group);
  if (gi >= 0) {
    // Group, item and folder change together, since kvnavi_list_folder writes through the two
    // pointers and picks the settings slot by the group. An unknown group keeps all three and just
    // redraws the current icon.
    kvnavi.group = group;
    kvnavi.item = &kvnavi.items[gi];
    kvnavi.folder = &kvnavi.folders[gi];
  }
  navui_group_picture(kvnavi.group);
  navui_draw_group_icon(kvnavi.group);
  return 1;
}

// Plants the entry that the next kvnavi_show will focus in the group's slot, before the group is
// switched. An unknown group writes to the current group's slot.
void kvnavi_set_position(int group, int node) {
  int gi = kvnavi_group_index(group);
  if (gi < 0) gi = current_gi();
  kvnavi.items[gi] = static_cast<uint16_t>(node);
  kvnavi.show_playlist_on_open = 0;
  kvnavi_set_group(group);
}

// Opens no panel itself: the flag and index wait for the next kvnavi_show, which opens the play
// list at that index and clears the flag.
int kvnavi_set_group_position(int group, int index) {
  kvnavi_set_group(group);
  kvnavi.playlist_focus = index;
  kvnavi.show_playlist_on_open = 1;
  return 1;
}

int kvnavi_get_group() { return kvnavi.group; }

int kvnavi_refresh(int flag) {
  kvnavi.busy = 0;
  if (flag > 0 && navui.layout == KVNAVI_LAYOUT_USB) {
    kvnavi_usb_closed();
    return 1;
  }
  if (flag > 0 && app_current_id() == APP_BROWSER && kvnavi.view == KVNAVI_VIEW_LIST)
    kvnavi_list_folder(*kvnavi.folder, std::max(kvnavi.focus, 0));
  return 1;
}

void kvnavi_draw_title(int state) {
  // On the first step from normal to held, pending timeouts are dropped. False leaves a running
  // scroll alone, because stopping it touches the screen and this call may come without the
  // toolkit lock.
  if (kvnavi.hold_state == 0 && state != 0) {
    cancel_info_timer();
    cancel_marquee_timer(false);
  }
  kvnavi.jump_count = 0;
  if (state == 1) kvnavi.page_multiplier = 1;
  if (state == 2) kvnavi.page_multiplier = kvnavi_accelerated_multiplier(kvnavi.multiplier_length);
  kvnavi.hold_state = state;
}

// ---------------------------------------------------------------- inside

int kvnavi_show(int group) {
  if (!kvnavi.initialised) kvnavi_init();
  kvnavi.view = KVNAVI_VIEW_LIST;
  kvnavi.hold_state = 0;
  kvnavi.usb_focus = -1;
  if (group != -1) kvnavi_set_group(group);
  const bool live = live_picture_behind();
  navui_build(live ? 1 : 0);
  // The info panel needs a still background and a single media group; over a live picture or with
  // all files the plain list is used.
  navui_set_layout(live || kvnavi.group == GROUP_ALL ? KVNAVI_LAYOUT_LIST : KVNAVI_LAYOUT_INFO);
  navui_group_picture(kvnavi.group);
  navui_draw_group_icon(kvnavi.group);
  navui_softkeys(KVNAVI_VIEW_LIST, kvnavi.group, navui.layout, usb_mode_get());
  kvnavi.hold_state = 0;
  list_remembered(env_get(ENV_BROWSER_RESUME));
  kvnavi_set_repeat_profile(kvnavi.list.count);
  // A pending play-list show opens the panel at the stored focus.
  if (!kvnavi.show_playlist_on_open) kvnavi.playlist_focus = 0;
  const bool show_list = kvnavi.show_playlist_on_open && kvnavi.group != GROUP_ALL;
  kvnavi.show_playlist_on_open = 0;
  if (show_list && kvnavi_pl_show(kvnavi.group)) {
    kvnavi_set_view(KVNAVI_VIEW_PLAYLIST);
    return 1;
  }
  if (navui.layout == KVNAVI_LAYOUT_INFO) navui_show_preview_area();
  kvnavi_restart_info_timer();  // started in the info layout only
  kvnavi_restart_marquee_timer();
  return 1;
}

void kvnavi_live_picture_ended() {
  // Built see-through over a film or the TV: drawn again on its own
  // background, with the info panel, once that picture is gone.
  if (app_current_id() != APP_BROWSER || kvnavi.view != KVNAVI_VIEW_LIST || osd_image_bg() != 0 ||
      live_picture_behind())
    return;
  kvnavi_show(-1);
}

// Changes list, window, focus, remembered item, remembered folder and saved path in one pass, so
// they agree with each other; code that changes folder should come through here. Folder 0, a file
// or a deleted folder gives the root.
int kvnavi_list_folder(unsigned folder, int index) {
  if (folder == 0 || !is_folder(folder)) folder = FILEDB_ROOT;
  filedb_collect_kind(&kvnavi.list, folder, kvnavi.group, 0);
  const int n = kvnavi.list.count;
  kvnavi.multiplier_length = n;
  navui_marquee_stop();
  if (n == 0) {
    kvnavi.focus = -1;
    kvnavi.top = 0;
    kvnavi.bottom = -1;
    *kvnavi.item = 0;
    navui_list_clear();
    navui_draw_counter(-1, 0);
  } else {
    // Callers pass indexes from before a deletion or refresh: index 12 in a list now 8 long
    // becomes 7.
    index = std::clamp(index, 0, n - 1);
    kvnavi_window(index, n, &kvnavi.top, &kvnavi.bottom);
    kvnavi.focus = index;
    *kvnavi.item = kvnavi.list.ids[index];
    draw_window();
    navui_draw_counter(index, n);
  }
  *kvnavi.folder = static_cast<uint16_t>(folder);
  navui_draw_path(folder);
  char path[FILEDB_PATH_BYTES];
  // The slot follows the current group, so each group resumes in its own folder. If the path
  // cannot be built, the slot keeps its previous value.
  if (filedb_path_utf8(folder, path) >= 0) env_set_string(KVNAVI_FOLDER_SLOT_FIRST + current_gi(), path);
  return 1;
}

// Moves the keys to another part of the screen. The branches compare the new view with the old one
// in kvnavi.view to dim, highlight and unhighlight, so the assignment must stay after them.
int kvnavi_set_view(int view) {
  if (view == KVNAVI_VIEW_LIST) {
    navui_list_dim(0);
    kvnavi_set_repeat_profile(kvnavi.list.count);
    if (rtl_code_page()) list_remembered(1);
  } else if (view == KVNAVI_VIEW_LIST_MENU || (view == KVNAVI_VIEW_PLAYLIST && kvnavi.view == 0) ||
             (view == KVNAVI_VIEW_USB && kvnavi.view == 0)) {
    navui_list_dim(1);
  }
  if (view == KVNAVI_VIEW_PLAYLIST && kvnavi.group != GROUP_ALL) {
    kvnavi_pl_highlight(1);
    const playlist_t* pl = dpl_list_for_kind(kvnavi.group);
    kvnavi_set_repeat_profile(pl ? pl->items.count : 0);
  } else if (view == KVNAVI_VIEW_PLAYLIST_MENU ||
             (view == KVNAVI_VIEW_LIST && (kvnavi.view == KVNAVI_VIEW_PLAYLIST || kvnavi.view == KVNAVI_VIEW_PLAYLIST_MENU))) {
    kvnavi_pl_highlight(0);
  }
  if (view == KVNAVI_VIEW_USB) {
    kvnavi_usb_highlight(1);
    kvnavi_set_repeat_profile(kvnavi_usb_count());
  } else if (view == KVNAVI_VIEW_USB_MENU ||
             (view == KVNAVI_VIEW_LIST && (kvnavi.view == KVNAVI_VIEW_USB || kvnavi.view == KVNAVI_VIEW_USB_MENU))) {
    kvnavi_usb_highlight(0);
  }
  kvnavi.view = view;
  navui_softkeys(view, kvnavi.group, navui.layout, usb_mode_get());
  kvnavi_restart_marquee_timer();
  return 1;
}

// Timers and the preview are ended before the switch, so no pending timeout draws list rows over
// the next application.
int kvnavi_leave(int app) {
  kvnavi_cancel_timers();
  kvnavi_preview_end();
  if (app == KVNAVI_BACK) mainmenu_focus_group(kvnavi.group);
  app_goto(app);
  return 1;
}

void kvnavi_set_repeat_profile(int length) {
  app_set_key_repeat_profile(kvnavi_repeat_profile(length, app_slot_get(SLOT_BACKGROUND)));
}

void kvnavi_restart_info_timer() {
  cancel_info_timer();
  navui_info_focus_moved();
  if (navui.layout != KVNAVI_LAYOUT_INFO) return;
  // The generation is read after the cancel has raised it. If it was 7, the new timeout carries 8,
  // and an old callback still holding 7 does nothing.
  timer_set(&kvnavi.info_timer,
            g_timeout_add(KVNAVI_INFO_DELAY_MS, info_timeout, GUINT_TO_POINTER(g_info_generation.load())));
}

void kvnavi_restart_marquee_timer() {
  cancel_marquee_timer();
  timer_set(&kvnavi.marquee_timer,
            g_timeout_add(KVNAVI_MARQUEE_DELAY_MS, marquee_timeout, GUINT_TO_POINTER(g_marquee_generation.load())));
}

void kvnavi_cancel_timers() {
  cancel_info_timer();
  cancel_marquee_timer();
}

// Moves by one entry with wrap-round at both ends. The whole window is redrawn when a wrap leaves
// the visible part; a scroll by one pushes a single row.
int kvnavi_move(int direction) {
  const int n = kvnavi.list.count;
  if (n == 0 || kvnavi.focus < 0) return 1;
  if (direction > 0) {
    if (kvnavi.focus == n - 1) {
      kvnavi.focus = 0;
      if (kvnavi.top != 0) {
        kvnavi_window(0, n, &kvnavi.top, &kvnavi.bottom);
        draw_window();
      } else {
        navui_list_focus(0);
      }
    } else if (kvnavi.focus + 1 > kvnavi.bottom) {
      // With window 0..9 and focus 9 this gives window 1..10 and focus 10, drawn on row 9.
      ++kvnavi.focus;
      ++kvnavi.top;
      ++kvnavi.bottom;
      navui_list_push_bottom(kvnavi.list.ids[kvnavi.focus]);
      navui_list_focus(kvnavi.focus - kvnavi.top);
    } else {
      ++kvnavi.focus;
      navui_list_focus(kvnavi.focus - kvnavi.top);
    }
  } else {
    if (kvnavi.focus == 0) {
      kvnavi.focus = n - 1;
      if (kvnavi.bottom != n - 1) {
        kvnavi.top = std::max(0, n - KVNAVI_ROWS);
        kvnavi.bottom = n - 1;
        draw_window();
      } else {
        navui_list_focus(kvnavi.focus - kvnavi.top);
      }
    } else if (kvnavi.focus - 1 < kvnavi.top) {
      const bool full = kvnavi.bottom - kvnavi.top + 1 == KVNAVI_ROWS;
      --kvnavi.focus;
      --kvnavi.top;
      if (full) --kvnavi.bottom;
      navui_list_push_top(kvnavi.list.ids[kvnavi.focus]);
      navui_list_focus(0);
    } else {
      --kvnavi.focus;
      navui_list_focus(kvnavi.focus - kvnavi.top);
    }
  }
  *kvnavi.item = kvnavi.list.ids[kvnavi.focus];
  draw_counter(-1);
  return 1;
}

int kvnavi_page(int direction) {
  const int n = kvnavi.list.count;
  int target = kvnavi_page_target(direction, kvnavi.top, kvnavi.page_multiplier, n);
  if (target < 0) return 1;
  kvnavi_list_folder(*kvnavi.folder, target);
  kvnavi_count_page_jump();
  return 1;
}

void kvnavi_count_page_jump() {
  ++kvnavi.jump_count;
  // The eleventh jump of a hold is the first to pass this test, and the jump after it uses the new
  // multiplier. With 250 entries that means 20 entries at a time instead of 10.
  if (kvnavi.page_multiplier == 1 && kvnavi.jump_count > 10) {
    kvnavi.hold_state = 2;
    kvnavi.page_multiplier = kvnavi_accelerated_multiplier(kvnavi.multiplier_length);
  }
}

int kvnavi_open_focused() {
  uint16_t node = focused_node();
  const filedb_node_t* n = live_node(node);
  if (!n) return 1;
  if (n->type == FTYPE_FOLDER) {
    kvnavi_list_folder(node, 0);
    kvnavi_set_repeat_profile(kvnavi.list.count);
    return 1;
  }
  if (navui.layout == KVNAVI_LAYOUT_USB) return 1;
  // A file whose path does not fit the path buffers cannot be opened by any
  // player: refused here, before a player could fall back on another file.
  char path[FILEDB_PATH_BYTES];
  if (filedb_full_path(node, path) < 0) {
    app_msgbox_show(TITLE_ERROR, kCannotPlayStatus, kNoticeSeconds);
    return 1;
  }
  switch (ftype_category(n->type)) {
    case GROUP_VIDEO:
      movie_open(2, node, 0, 0, 0);
      kvnavi_leave(APP_MOVIE);
      break;
    case GROUP_AUDIO:
      music_open(2, node, 0, 0, 0, 1);
      kvnavi_leave(APP_MUSIC);
      break;
    case GROUP_IMAGE:
      photo_open(2, node, 0, 0, 0, 0);
      kvnavi_leave(APP_PHOTO);
      break;
    case GROUP_TEXT:
      if (n->type == 161) {
        textview_open(node, 0, kvnavi.group, 0);
        kvnavi_leave(APP_TEXTVIEW);
      } else if (n->type == 162 || n->type == 163) {
        docview_open(node, 0, kvnavi.group, 1, 0);
        kvnavi_leave(APP_DOCVIEW);
      }
      break;
    default:
      // No player or viewer takes the file (.ac3, .m4a, subtitles ...): the key does nothing.
      break;
  }
  return 1;
}

int kvnavi_go_up() {
  // An empty folder has no item, so its own id is used; otherwise the item's parent is the folder
  // shown.
  unsigned folder = *kvnavi.item ? parent_of(*kvnavi.item) : *kvnavi.folder;
  if (folder == 0 || folder == FILEDB_ROOT || !is_folder(folder)) return kvnavi_leave(KVNAVI_BACK);
  uint16_t parent = parent_of(folder);
  // Focuses the folder just left in its parent's list, or the first entry when the group's filter
  // does not show it.
  int index = filedb_nth_file(parent, folder, kvnavi.group);
  kvnavi_list_folder(parent, index < 0 ? 0 : index);
  kvnavi_set_repeat_profile(kvnavi.list.count);
  return 1;
}

int kvnavi_next_group() {
  int next = kvnavi_following_group(kvnavi.group);
  if (next == kvnavi.group) return 1;
  kvnavi_set_group(next);
  list_remembered(1);
  kvnavi_set_repeat_profile(kvnavi.list.count);
  if (navui.layout == KVNAVI_LAYOUT_INFO) {
    navui_show_preview_area();
    kvnavi_restart_info_timer();
  }
  return 1;
}

// Presses and repeats share their cases, so a held key acts on each repeat. While hold_state is
// set, up and down turn pages; the release cases below set it back to 0.
int kvnavi_keys_list(int key) {
  switch (key) {
    case KEY_SELECT:
      restart_both();
      return kvnavi_open_focused();
    case KEY_BACK:
      if (navui.layout == KVNAVI_LAYOUT_USB) return kvnavi_usb_leave();
      return kvnavi_leave(KVNAVI_BACK);
    case KEY_LEFT:
    case key_word(KEY_STATE_REPEAT, KEY_LEFT):
      restart_both();
      return kvnavi_go_up();
    case KEY_RIGHT:
    case key_word(KEY_STATE_REPEAT, KEY_RIGHT): {
      kvnavi_restart_marquee_timer();
      uint16_t node = focused_node();
      // Right enters a folder but opens the menu on a file, and the 1 makes that menu use the
      // file's own group instead of the browser's.
      if (is_folder(node)) {
        kvnavi_list_folder(node, 0);
        kvnavi_set_repeat_profile(kvnavi.list.count);
        kvnavi_restart_info_timer();
      } else if (node) {
        kvnavi_open_list_menu(1);
      }
      return 1;
    }
    case KEY_FUNCTION:
      kvnavi_open_list_menu(0);
      return 1;
    case KEY_UP:
    case key_word(KEY_STATE_REPEAT, KEY_UP):
      if (kvnavi.hold_state) return kvnavi_page(-1);
      restart_both();
      return kvnavi_move(-1);
    case KEY_DOWN:
    case key_word(KEY_STATE_REPEAT, KEY_DOWN):
      if (kvnavi.hold_state) return kvnavi_page(1);
      restart_both();
      return kvnavi_move(1);
    case KEY_MENU:
      if (navui.layout == KVNAVI_LAYOUT_PLAYLIST) return kvnavi_set_view(KVNAVI_VIEW_PLAYLIST);  // "to Playlist"
      if (navui.layout == KVNAVI_LAYOUT_USB) return kvnavi_set_view(KVNAVI_VIEW_USB);            // "to Host List"
      if (kvnavi.group != GROUP_ALL) return kvnavi_next_group();
      return 1;
    // Toggles the second panel: with all files it enters or leaves the USB host, in a media group
    // it shows or hides the play list.
    case KEY_NINTH:
      if (kvnavi.group == GROUP_ALL) {
        if (navui.layout == KVNAVI_LAYOUT_LIST && usb_mode_get() != 5) return kvnavi_usb_enable();
        if (navui.layout != KVNAVI_LAYOUT_LIST) return kvnavi_usb_leave();
      } else {
        if (navui.layout == KVNAVI_LAYOUT_PLAYLIST) {
          kvnavi_pl_hide();
          kvnavi_set_view(KVNAVI_VIEW_LIST);
        } else if (navui.layout != KVNAVI_LAYOUT_USB && kvnavi_pl_show(kvnavi.group)) {
          kvnavi_set_view(KVNAVI_VIEW_PLAYLIST);
        }
      }
      kvnavi_restart_marquee_timer();
      return 1;
    case key_word(KEY_STATE_REPEAT_RELEASE, KEY_UP):
    case key_word(KEY_STATE_REPEAT_RELEASE, KEY_DOWN):
      kvnavi.hold_state = 0;
      restart_both();
      return 1;
    default:
      return 1;
  }
}

const char* kvnavi_state_json() {
  thread_local char buf[400 + FILEDB_PATH_BYTES];
  // The shown folder's path, printable ASCII only (others as '?').
  // Start-up loads and trims the tree on the main thread under the tree's
  // lock while a key script may already ask for this dump.
  char where[FILEDB_PATH_BYTES] = "";
  {
    filedb_guard guard;
    if (kvnavi.folder && filedb_path_utf8(*kvnavi.folder, where) < 0) where[0] = 0;
  }
  // Quotes, backslashes and bytes outside printable ASCII would break the JSON text or its
  // encoding. The test holds for signed and unsigned char, as a byte of 0x80 or more is either
  // negative or above 0x7e.
  for (char* q = where; *q; ++q)
    if (*q < 0x20 || *q > 0x7e || *q == '"' || *q == '\\') *q = '?';
  const playlist_t* pl = kvnavi.group != GROUP_ALL ? dpl_list_for_kind(kvnavi.group) : nullptr;
  std::snprintf(buf, sizeof buf,
                "{\"view\": %d, \"group\": %d, \"focus\": %d, \"top\": %d, \"bottom\": %d, \"length\": %d, "
                "\"layout\": %d, \"folder\": %d, \"hold\": %d, \"pl_focus\": %d, \"pl_top\": %d, "
                "\"pl_length\": %d, \"menu\": %d, \"usb_length\": %d, \"described\": %d, \"preview\": %d, \"folder_path\": \"%s\"}",
                kvnavi.view, kvnavi.group, kvnavi.focus, kvnavi.top, kvnavi.bottom, kvnavi.list.count,
                navui.layout, kvnavi.folder ? *kvnavi.folder : 0, kvnavi.hold_state, kvnavi.playlist_focus,
                kvnavi_pl_top(), pl ? int(pl->items.count) : 0,
                kvnavi.view == KVNAVI_VIEW_LIST_MENU || kvnavi.view == KVNAVI_VIEW_PLAYLIST_MENU
                    ? kvnavi_menu_value(kvnavi_menu_focus())
                    : -1,
                kvnavi.view == KVNAVI_VIEW_USB || kvnavi.view == KVNAVI_VIEW_USB_MENU ? kvnavi_usb_count() : 0,
                navui.described, navui.preview_state, where);
  return buf;
}
