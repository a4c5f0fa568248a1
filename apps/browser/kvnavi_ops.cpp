// The file browser's option menu beside the focused entry and the file
// operations it offers: play a file or a folder, slide shows, cartoon view,
// adding to the group's play list, wallpaper, and deleting files and folders
// with a question, a progress box and a notice when the disk refuses.
//
// A deletion removes the file from the disk first; only when that succeeded
// are its database entry, its play-queue entry and its play-list entries
// removed, so a failed deletion keeps everything that refers to the file.
#include "apps/browser/kvnavi_ops.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "apps/browser/kvnavi.hpp"
#include "apps/browser/kvnavi_links.hpp"
#include "apps/browser/kvnavi_playlist.hpp"
#include "apps/browser/kvnavi_usb.hpp"
#include "apps/system/usb_mode.hpp"
#include "apps/browser/kvnavi_screen.hpp"
#include "apps/system/app_msgbox.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "core/fileops.hpp"
#include "core/hdd.hpp"
#include "core/key.hpp"
#include "core/playlist.hpp"
#include "screen/gui.hpp"
#include "screen/msgbox.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"
#include "screen/widgets.hpp"

namespace {

// Text ids.
enum : int {
  T_PLAY_FILE = 56, T_SLIDESHOW = 57, T_CARTOON = 58, T_ADD = 59, T_DELETE = 60, T_WALLPAPER = 61,
  T_MOVE_UP = 62, T_MOVE_DOWN = 63, T_DELETE_ENTRY = 64, T_DELETE_ALL = 65, T_COPY = 67, T_PLAY_DIR = 69,
  T_DELETE_DIR = 70,
  T_TITLE_DELETE = 442, T_ERROR = 445, T_WARNING = 446, T_TITLE_WALLPAPER = 448, T_WAIT = 458,
  T_ASK_FILE = 459, T_ASK_FOLDER = 460, T_DELETE_FAILED = 461, T_LIST_FULL = 474, T_SYSTEM_ERROR = 475,
  T_TOO_LARGE = 478, T_BAD_FORMAT = 481, T_ASK_CLEAR = 498,
};

// Key words.
constexpr int kSelect = KEY_SELECT, kBack = KEY_BACK, kLeft = KEY_LEFT, kRight = KEY_RIGHT, kUp = KEY_UP,
              kDown = KEY_DOWN, kFunction = KEY_FUNCTION;

constexpr int kMenuWidth = 125, kMenuRow = 16, kMenuTextX = 8, kMenuTextY = 0;
constexpr ui_colour_t kMenuText = 0x101010ff, kMenuBg = 0xdadadaff, kMenuHiText = 0xffffffff,
                      kMenuHiBg = 0x2c5dffff, kLightIn = 0xffffffff, kLightOut = 0xdadadaff,
                      kDarkIn = 0x8b8b8bff, kDarkOut = 0x525252ff;

popup_menu_t g_menu;
bool g_menu_ready = false;
int g_menu_focus = 0;
int g_menu_kind = 0;
int g_choice = 1;        // 0 "Yes", 1 "No"
int g_pending_kind = 0;  // 0 file, 1 play-list entry, 2 whole play list
// The view that gets the keys once the open box closes; ask and show_message set it, and a
// deletion finished later by a player still uses it.
int g_return_view = 0;

// Guards the drawing below; the state changes around it run without a screen too, so views and
// choices advance in the same way.
bool can_draw() { return ui_work_pixbuf != nullptr && navui_ready(); }

// Creates the popup on first need. Without a screen it returns false and leaves the flag unset, so
// a later call tries again.
bool ensure_menu() {
  if (g_menu_ready) return true;
  if (!can_draw()) return false;
  popup_init(&g_menu, ui_screen.ui_drawing_area, ui_work_pixbuf, kMenuRow, kMenuTextX, kMenuTextY, kMenuWidth,
             kMenuText, kMenuBg, kMenuHiText, kMenuHiBg, kLightIn, kLightOut, kDarkIn, kDarkOut);
  g_menu_ready = true;
  return true;
}

uint16_t focused() {
  if (kvnavi.focus < 0 || kvnavi.focus >= kvnavi.list.count) return 0;
  return kvnavi.list.ids[kvnavi.focus];
}

const filedb_node_t* live(uint16_t id) {
  const filedb_node_t* n = id ? filedb_node(id) : nullptr;
  return n && !n->deleted ? n : nullptr;
}

void text(int id, ucs2_t* out) {
  if (ui_text(ui_text_current, id, 0, out) != 0) out[0] = 0;
}

void close_menu() {
  if (g_menu_ready && g_menu.shown) popup_close(&g_menu);
}

void highlight(int i) {
  g_menu_focus = i;
  if (g_menu_ready && g_menu.shown) popup_highlight(&g_menu, i);
}

void to_view(int view) { kvnavi_set_view(view); }

// The notice of a failure or a full list; select or back return to `back_to`.
void show_message(int title, int message, int style, int back_to) {
  // The view is set directly at the end, without kvnavi_set_view: the list beneath keeps its
  // dimming and soft keys until a key closes the notice.
  g_return_view = back_to;
  if (can_draw()) {
    app_msgbox_prepare(1);
    ucs2_t t[UI_TEXT_OUT_UNITS];
    text(title, t);
    msgbox_draw_title(t);
    text(message, t);
    msgbox_show_message(t, style);
  }
  kvnavi.view = KVNAVI_VIEW_MESSAGE;
}

void show_question(int message) {
  // Starts on "No", so a select pressed straight away cancels the deletion.
  g_choice = 1;
  if (can_draw()) {
    msgbox_create();
    msgbox_clear();
    ucs2_t t[UI_TEXT_OUT_UNITS];
    text(T_TITLE_DELETE, t);
    msgbox_draw_title(t);
    text(message, t);
    msgbox_show_question(t, g_choice);
  }
}

void redraw_question() {
  if (!can_draw()) return;
  ucs2_t t[UI_TEXT_OUT_UNITS];
  // The same choice of text that act and act_playlist made when they asked, worked out again from
  // the view and the pending kind.
  text(kvnavi.view == KVNAVI_VIEW_CONFIRM_FOLDER ? T_ASK_FOLDER : (g_pending_kind == 2 ? T_ASK_CLEAR : T_ASK_FILE), t);
  msgbox_show_question(t, g_choice);
}

void close_box() {
  if (can_draw()) msgbox_close();
}

// Relists the shown folder with the old top entry focused after a deletion;
// a shown play-list panel starts again at its first entry, since the deleted
// file may have been in it.
void relist_at_top() {
  // Copied first, because kvnavi_list_folder overwrites kvnavi.top. If the deletion left fewer
  // entries than that, the index is clamped there to the last one.
  const int top = kvnavi.top;
  kvnavi_list_folder(*kvnavi.folder, std::max(top, 0));
  kvnavi_set_repeat_profile(kvnavi.list.count);
  if (navui.layout == KVNAVI_LAYOUT_PLAYLIST) kvnavi_pl_list(kvnavi.group, 0, 0);
  if (navui.layout == KVNAVI_LAYOUT_INFO && focused()) navui_info_describe(focused(), kvnavi.group);
}

// "Delete" with "Please wait a moment." while a player finishes a deletion it
// took over; the busy flag keeps the keys out until kvnavi_delete_done.
void wait_for_player() {
  // Set before the drawing test, so keys are dropped without a screen as well.
  kvnavi.busy = 1;
  if (!can_draw()) return;
  msgbox_clear();
  ucs2_t t[UI_TEXT_OUT_UNITS];
  text(T_TITLE_DELETE, t);
  msgbox_draw_title(t);
  text(T_WAIT, t);
  msgbox_show_progress(50, t, nullptr);
}

bool playable_group(int group) { return group != GROUP_OTHER && group != GROUP_UNKNOWN && group != GROUP_ALL; }

// ---- Actions.

void add_file_to_playlist(uint16_t node) {
  const filedb_node_t* n = live(node);
  // The file's own group picks the play list, not the browser's; a folder, a dead node or a group
  // without a play list ends as -1 and the error notice.
  const int group = n && n->type != FTYPE_FOLDER ? ftype_category(n->type) : 0;
  playlist_t* list = n && playable_group(group) ? dpl_list_for_kind(group) : nullptr;
  // Above 0 the entry was added, 0 means the list is full, below 0 is an error.
  const int r = list ? dpl_append(list, node, 0) : -1;
  close_menu();
  if (r > 0) {
    kvnavi.playlist_focus = list->items.count - 1;
    kvnavi_pl_show(group);
    // The panel is now shown, but the keys stay with the file list.
    to_view(KVNAVI_VIEW_LIST);
  } else if (r == 0) {
    show_message(T_WARNING, T_LIST_FULL, MSGBOX_WARNING, KVNAVI_VIEW_LIST);
  } else {
    show_message(T_ERROR, T_SYSTEM_ERROR, MSGBOX_ERROR, KVNAVI_VIEW_LIST);
  }
}

void add_folder_to_playlist(uint16_t folder) {
  // A folder has no media group of its own, so the browser's group picks the play list.
  playlist_t* list = playable_group(kvnavi.group) ? dpl_list_for_kind(kvnavi.group) : nullptr;
  close_menu();
  if (!list) {
    show_message(T_ERROR, T_SYSTEM_ERROR, MSGBOX_ERROR, KVNAVI_VIEW_LIST);
    return;
  }
  dpl_add_folder(list, folder);  // a full list takes fewer files, without a notice
  kvnavi_pl_show(kvnavi.group);
  to_view(KVNAVI_VIEW_LIST);
}

void set_wallpaper(uint16_t node) {
  const filedb_node_t* n = live(node);
  char path[FILEDB_PATH_BYTES];
  kvnavi_preview_begin();
  close_menu();
  int r = -1;
  if (n && filedb_full_path(node, path) >= 0) r = wallpaper_from_image(path, n->type);
  if (r < 0) {
    // A failed conversion also switches off a wallpaper that was on before, in the settings and on
    // the screen.
    env_set(ENV_WALLPAPER, 0);
    osd_set_wallpaper_on(0);
    // -100 selects the too-large text; the other failures, a dead node or an unusable path
    // included, show the bad-format one.
    show_message(T_TITLE_WALLPAPER, r == -100 ? T_TOO_LARGE : T_BAD_FORMAT, MSGBOX_INFO, KVNAVI_VIEW_LIST);
    return;
  }
  env_set(ENV_WALLPAPER, 1);
  env_set(ENV_WALLPAPER_BRIGHTNESS, 0);
  osd_set_wallpaper_on(1);
  // Drawn again over the new wallpaper, the picture still focused.
  kvnavi_list_folder(*kvnavi.folder, std::max(kvnavi.focus, 0));
  kvnavi_set_repeat_profile(kvnavi.list.count);
  if (navui.layout == KVNAVI_LAYOUT_INFO) {
    navui_show_preview_area();
    kvnavi_restart_info_timer();
  }
  to_view(KVNAVI_VIEW_LIST);
}

// Opens the question and stores what a Yes will delete. Kind 0 is a file or folder of the list and
// returns to it; 1 and 2 are play-list deletions and return to the panel. The view is set last and
// later tells a folder deletion from the others.
void ask(int kind, int message, int view) {
  close_menu();
  g_pending_kind = kind;
  g_return_view = kind == 0 ? KVNAVI_VIEW_LIST : KVNAVI_VIEW_PLAYLIST;
  show_question(message);
  kvnavi.view = view;
}

// The play-list menu (view 3): play, slide show, cartoon, move, delete.
void act_playlist(int value) {
  playlist_t* list = dpl_list_for_kind(kvnavi_pl_group());
  const int i = kvnavi.playlist_focus;
  if (!list || i < 0 || i >= list->items.count) return;
  const filedb_node_t* n = live(list->items.ids[i]);
  switch (value) {
    case 0:
      close_menu();
      kvnavi_pl_play();
      break;
    case 1:
      close_menu();
      photo_open(2, i, 1, kvnavi_pl_group(), 0, 2);
      kvnavi.view = KVNAVI_VIEW_LIST;
      kvnavi_leave(APP_PHOTO);
      break;
    case 2:
      close_menu();
      docview_open(i, 1, kvnavi.group, list->values ? list->values[i] : 0, 1);
      kvnavi.view = KVNAVI_VIEW_LIST;
      kvnavi_leave(APP_DOCVIEW);
      break;
    case 12:
    case 13: {
      // Rebuilding the menu sets its focus to the first line. The old line is restored afterwards,
      // so select can be pressed again to move the entry further.
      const int kept = g_menu_focus;
      close_menu();
      // A moved entry gets a menu rebuilt beside its new row; otherwise the closed menu is drawn
      // again where it was.
      if (kvnavi_pl_move(value == 12 ? -1 : 1)) {
        kvnavi_menu_build(kvnavi.playlist_focus - kvnavi_pl_top(), KVNAVI_MENU_PLAYLIST, kvnavi_pl_group(),
                          n ? n->type : 0);
      } else if (ensure_menu()) {
        popup_draw(&g_menu, g_menu.x, g_menu.y);
      }
      highlight(kept);
      break;
    }
    case 14: ask(1, T_ASK_FILE, KVNAVI_VIEW_CONFIRM_FILES); break;
    case 15: ask(2, T_ASK_CLEAR, KVNAVI_VIEW_CONFIRM_FILES); break;
    default: break;
  }
}

// Dispatches on the value stored with a menu line in kvnavi_menu_build, not on the line's
// position. The view tells which of the three menus it came from. Several cases check the entry's
// kind before close_menu, so a mismatch leaves the menu open.
void act(int value) {
  if (kvnavi.view == KVNAVI_VIEW_USB_MENU) {
    close_menu();
    kvnavi_set_view(KVNAVI_VIEW_USB);
    if (value == 16) kvnavi_usb_copy();
    return;
  }
  if (kvnavi.view == KVNAVI_VIEW_PLAYLIST_MENU) {
    act_playlist(value);
    return;
  }
  const uint16_t node = focused();
  const filedb_node_t* n = live(node);
  const bool folder = n && n->type == FTYPE_FOLDER;
  switch (value) {
    case 0:
      close_menu();
      to_view(KVNAVI_VIEW_LIST);
      if (n && !folder && navui.layout != KVNAVI_LAYOUT_USB) kvnavi_open_focused();
      break;
    case 1:
      if (!n || folder) break;
      close_menu();
      photo_open(2, node, 0, 0, 0, 2);
      kvnavi.view = KVNAVI_VIEW_LIST;
      kvnavi_leave(APP_PHOTO);
      break;
    case 2:
      if (!n || folder) break;
      close_menu();
      docview_open(node, 0, kvnavi.group, 0, 1);
      kvnavi.view = KVNAVI_VIEW_LIST;
      kvnavi_leave(APP_DOCVIEW);
      break;
    case 3: add_file_to_playlist(node); break;
    case 5:
      if (n && !folder) ask(0, T_ASK_FILE, KVNAVI_VIEW_CONFIRM_FILES);
      break;
    case 6:
      if (n && !folder) set_wallpaper(node);
      break;
    case 8:
      if (!folder) break;
      close_menu();
      kvnavi.view = KVNAVI_VIEW_LIST;
      if (kvnavi.group == GROUP_AUDIO) {
        music_open(1, node, 0, 0, 0, 1);
        kvnavi_leave(APP_MUSIC);
      } else if (kvnavi.group == GROUP_VIDEO) {
        movie_open(1, node, 0, 0, 0);
        kvnavi_leave(APP_MOVIE);
      }
      break;
    case 9:
      if (!folder) break;
      close_menu();
      photo_open(1, node, 0, 0, 0, 2);
      kvnavi.view = KVNAVI_VIEW_LIST;
      kvnavi_leave(APP_PHOTO);
      break;
    case 10:
      if (folder) add_folder_to_playlist(node);
      break;
    case 11:
      if (folder) ask(0, T_ASK_FOLDER, KVNAVI_VIEW_CONFIRM_FOLDER);
      break;
    default: break;
  }
}

// ---- Deletions.

void after_delete_failed() {
  close_box();
  show_message(T_ERROR, T_DELETE_FAILED, MSGBOX_ERROR, g_return_view);
}

void delete_list_entries() {
  const int group = kvnavi_pl_group();
  const int i = kvnavi.playlist_focus;
  int r;
  // Music and movie deletions go through the players, which may answer 0 to finish later;
  // kvnavi_delete_list_entry answers at once with 1 or -1.
  if (group == GROUP_AUDIO) r = music_file_action(g_pending_kind, i);
  else if (group == GROUP_VIDEO) r = movie_file_action(g_pending_kind, i);
  else r = kvnavi_delete_list_entry(g_pending_kind, i, group);
  if (r == 0) {
    wait_for_player();
    return;
  }
  if (r < 0) {
    after_delete_failed();
    return;
  }
  kvnavi_update_after_delete(g_pending_kind, i);
  close_box();
  to_view(g_return_view);
}

void delete_file_entry() {
  if (g_pending_kind != 0) {
    delete_list_entries();
    return;
  }
  const uint16_t node = focused();
  const filedb_node_t* n = live(node);
  // The entry is looked up when Yes is chosen, not when the question was opened; if it is no
  // longer a live file, the box closes and nothing is deleted.
  if (!n || n->type == FTYPE_FOLDER) {
    close_box();
    to_view(g_return_view);
    return;
  }
  // The file's own category decides, since with all files shown the browser's group says nothing
  // about it.
  const int group = ftype_category(n->type);
  int r;
  if (group == GROUP_AUDIO) r = music_file_action(0, node);
  else if (group == GROUP_VIDEO) r = movie_file_action(0, node);
  else r = kvnavi_delete_file(node, group);
  if (r == 0) {
    // A player stops its file first and reports through kvnavi_delete_done.
    wait_for_player();
    return;
  }
  if (r < 0) {
    after_delete_failed();
    return;
  }
  kvnavi_update_after_delete(0, node);
  close_box();
  to_view(g_return_view);
}

void delete_folder() {
  const uint16_t node = focused();
  const filedb_node_t* n = live(node);
  if (!n || n->type != FTYPE_FOLDER) {
    close_box();
    to_view(KVNAVI_VIEW_LIST);
    return;
  }
  // The box follows the deletion's own percent word, counted against every
  // file the database knows below the folder.
  int total = 0;
  for (int g = 0; g < FILEDB_COUNTS; ++g) total += n->counts[g];
  fileops_progress.total = total;
  fileops_progress.percent = 0;
  if (can_draw()) {
    msgbox_clear();
    ucs2_t t[UI_TEXT_OUT_UNITS];
    text(T_TITLE_DELETE, t);
    msgbox_draw_title(t);
    msgbox_show_progress(50, nullptr, &fileops_progress.percent);
  }
  // Busy goes up before the lock is released and comes down after it is taken back. In between the
  // GUI thread can draw the progress while key presses are dropped.
  kvnavi.busy = 1;
  const bool held = ui_lock_held() != 0;
  if (held) ui_unlock();
  // Gives the box at least a second on screen even when the folder is small.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int r = app_delete_node_tree(node);
  // Taken back only if it was held before the deletion, so the caller finds the lock as it left
  // it.
  if (held) ui_lock();
  kvnavi.busy = 0;
  fileops_progress.percent = 100;
  if (r < 0) {
    if (can_draw()) msgbox_cancel_timer();
    show_message(T_ERROR, T_DELETE_FAILED, MSGBOX_ERROR, KVNAVI_VIEW_LIST);
  } else {
    close_box();
    kvnavi.view = KVNAVI_VIEW_LIST;
    to_view(KVNAVI_VIEW_LIST);
  }
  // Runs after success and failure alike, so the rows match what the database holds now.
  relist_at_top();
}

}  // namespace

// Fills the popup for one entry, places it beside its row and returns the number of lines; a
// negative row or an unknown kind gives 0. Each line pairs a text id with the value that act and
// act_playlist switch on, so a value changed here must change there too.
int kvnavi_menu_build(int row, int kind, int group, int type) {
  if (row < 0) return 0;
  ensure_menu();
  if (!g_menu_ready) g_menu.row_height = kMenuRow;  // the geometry without a screen
  popup_reset(&g_menu);
  g_menu_kind = kind;
  const bool photo = group == GROUP_IMAGE;
  const bool cartoon = type == 162 || type == 163;
  switch (kind) {
    case KVNAVI_MENU_FILE:
    case KVNAVI_MENU_FILE_ALL:
      if (navui.layout != KVNAVI_LAYOUT_USB) popup_add(&g_menu, T_PLAY_FILE, 0);
      if (photo) popup_add(&g_menu, T_SLIDESHOW, 1);
      else if (cartoon) popup_add(&g_menu, T_CARTOON, 2);
      if (kvnavi.group != GROUP_ALL) popup_add(&g_menu, T_ADD, 3);
      popup_add(&g_menu, T_DELETE, 5);
      if (photo && navui.layout != KVNAVI_LAYOUT_USB) {
        const int slot0 = app_slot_get(SLOT_BACKGROUND);
        // The wallpaper line is left out while a film or music holds the background slot.
        if (slot0 != APP_MOVIE && slot0 != APP_MUSIC) popup_add(&g_menu, T_WALLPAPER, 6);
      }
      break;
    case KVNAVI_MENU_FOLDER:
      if (group == GROUP_VIDEO || group == GROUP_AUDIO) popup_add(&g_menu, T_PLAY_DIR, 8);
      if (photo) popup_add(&g_menu, T_SLIDESHOW, 9);
      popup_add(&g_menu, T_ADD, 10);
      popup_add(&g_menu, T_DELETE_DIR, 11);
      break;
    case KVNAVI_MENU_FOLDER_ALL: popup_add(&g_menu, T_DELETE_DIR, 11); break;
    case KVNAVI_MENU_PLAYLIST:
      popup_add(&g_menu, T_PLAY_FILE, 0);
      if (group == GROUP_IMAGE) popup_add(&g_menu, T_SLIDESHOW, 1);
      else if (cartoon) popup_add(&g_menu, T_CARTOON, 2);
      popup_add(&g_menu, T_MOVE_UP, 12);
      popup_add(&g_menu, T_MOVE_DOWN, 13);
      popup_add(&g_menu, T_DELETE_ENTRY, 14);
      popup_add(&g_menu, T_DELETE_ALL, 15);
      break;
    case KVNAVI_MENU_USB: popup_add(&g_menu, T_COPY, 16); break;
    default: break;
  }
  g_menu_focus = 0;
  const int x = kind == KVNAVI_MENU_PLAYLIST || kind == KVNAVI_MENU_USB ? 320 : 50;
  // Rows are 21 pixels apart, starting at 52, so row 3 gives y 115. A menu that would reach below
  // 252 is moved up by its own height: at row 8, y 220 with a height of 80 becomes 140.
  int y = row * 21 + 52;
  if (y + g_menu.height > 252) y -= g_menu.height;
  g_menu.x = x;
  g_menu.y = y;
  // The file list loses its focus lines before the menu is drawn beside the
  // focused row: redrawing that row afterwards would cut the menu's top.
  if (kind == KVNAVI_MENU_FILE || kind == KVNAVI_MENU_FILE_ALL || kind == KVNAVI_MENU_FOLDER ||
      kind == KVNAVI_MENU_FOLDER_ALL)
    navui_list_dim(1);
  if (ensure_menu()) {
    popup_draw(&g_menu, x, y);
    popup_highlight(&g_menu, 0);
  }
  return g_menu.count;
}

int kvnavi_open_list_menu(int use_file_group) {
  const uint16_t node = focused();
  const filedb_node_t* n = live(node);
  if (!n) return 0;
  const bool folder = n->type == FTYPE_FOLDER;
  const bool all = kvnavi.group == GROUP_ALL;
  const int kind = folder ? (all ? KVNAVI_MENU_FOLDER_ALL : KVNAVI_MENU_FOLDER) : (all ? KVNAVI_MENU_FILE_ALL : KVNAVI_MENU_FILE);
  // The right key passes 1 and the function key 0. With all files shown, an image therefore offers
  // the slide show line by the right key but not by the function key.
  const int group = use_file_group && !folder ? static_cast<int>(ftype_category(n->type)) : kvnavi.group;
  if (kvnavi_menu_build(kvnavi.focus - kvnavi.top, kind, group, n->type) <= 0) return 0;
  kvnavi_set_view(KVNAVI_VIEW_LIST_MENU);
  return 1;
}

namespace {

// The keys of the three menus alike; `list_view` is the list the menu belongs to.
int menu_keys(int key, int list_view) {
  const int n = g_menu.count;
  switch (key & KEY_WORD_MASK) {
    case kUp:
      // Adding n before the modulo keeps the result from going negative: with 5 lines, up from 0
      // gives 4. The n > 0 test avoids a division by zero on an empty menu.
      if (n > 0) highlight((g_menu_focus + n - 1) % n);
      break;
    case kDown:
      if (n > 0) highlight((g_menu_focus + 1) % n);
      break;
    case kBack:
    case kLeft:
    case kFunction:
      close_menu();
      to_view(list_view);
      break;
    case kSelect:
    case kRight:
      if (n > 0 && g_menu_focus < n) act(g_menu.values[g_menu_focus]);
      break;
    default: break;
  }
  return 1;
}

}  // namespace

int kvnavi_keys_list_menu(int key) { return menu_keys(key, KVNAVI_VIEW_LIST); }
int kvnavi_keys_playlist_menu(int key) { return menu_keys(key, KVNAVI_VIEW_PLAYLIST); }
int kvnavi_keys_copy_target(int key) { return menu_keys(key, KVNAVI_VIEW_USB); }

// Serves four views. A notice closes on select or back; the USB wait reacts to back alone; the two
// questions take left and right to choose and select to act, and back counts as "No".
int kvnavi_keys_confirm(int key) {
  const int k = key & KEY_WORD_MASK;
  if (kvnavi.view == KVNAVI_VIEW_MESSAGE) {
    if (k == kSelect || k == kBack) {
      close_box();
      to_view(g_return_view);
    }
    return 1;
  }
  if (kvnavi.view == KVNAVI_VIEW_USB_WAIT) {
    if (k == kBack) {
      if (can_draw()) msgbox_cancel_timer();
      usb_mark_mount_failed();
    }
    return 1;
  }
  switch (k) {
    case kLeft:
    case kRight:
      g_choice = k == kLeft ? 0 : 1;
      redraw_question();
      break;
    case kSelect:
      if (g_choice == 0) {
        if (kvnavi.view == KVNAVI_VIEW_CONFIRM_FOLDER) delete_folder();
        else delete_file_entry();
      } else {
        close_box();
        to_view(g_return_view);
      }
      break;
    case kBack:
      close_box();
      to_view(g_return_view);
      break;
    default: break;
  }
  return 1;
}

// Answers 1 or -1 and never 0, so delete_file_entry does not wait. The database entry is left for
// kvnavi_update_after_delete to remove.
int kvnavi_delete_file(uint16_t node, int group) {
  char path[FILEDB_PATH_BYTES];
  const filedb_node_t* n = live(node);
  if (!n || filedb_full_path(node, path) < 0) return -1;
  // The type is copied out before the file goes, as it decides afterwards which viewer's recent
  // list is searched for the path.
  const int type = n->type;
  // The disk first: when it refuses, every reference to the file stays.
  if (hdd_remove(path) < 0) return -1;
  // The queue and play list of the group hold node ids, so they are cleaned up before the caller
  // drops the node from the database.
  if (playlist_t* q = playq_of_group(group); q && playq_find(q, node) >= 0) dpl_remove_node(q, node);
  if (playlist_t* list = dpl_list_for_kind(group)) dpl_remove_all_of_node(list, node);
  if (type == 161) recent_remove_matching(APP_TEXTVIEW, 0, path);
  if (type == 162 || type == 163) recent_remove_matching(APP_DOCVIEW, 0, path);
  return 1;
}

int kvnavi_delete_list_entry(int kind, int index, int group) {
  playlist_t* list = dpl_list_for_kind(group);
  if (!list) return -1;
  if (kind == 2) {
    if (group == GROUP_TEXT) {
      // Recent entries are removed before dpl_clear, while the ids needed to build their paths are
      // still in the list.
      for (int i = 0; i < list->items.count; ++i) {
        char path[FILEDB_PATH_BYTES];
        if (filedb_full_path(list->items.ids[i], path) < 0) continue;
        recent_remove_matching(APP_TEXTVIEW, 2, path);
        recent_remove_matching(APP_DOCVIEW, 2, path);
      }
    }
    return dpl_clear(list) < 0 ? -1 : 1;
  }
  if (kind != 1 || index < 0 || index >= list->items.count) return -1;
  char path[FILEDB_PATH_BYTES] = {};
  // Type and path are read before the removal, because afterwards the index names another entry or
  // none.
  const filedb_node_t* n = live(list->items.ids[index]);
  const int type = n ? n->type : 0;
  filedb_full_path(list->items.ids[index], path);
  if (dpl_remove_at(list, index) < 0) return -1;
  if (type == 161) recent_remove_matching(APP_TEXTVIEW, 1, path);
  if (type == 162 || type == 163) recent_remove_matching(APP_DOCVIEW, 1, path);
  return 1;
}

// Second step of a deletion that has succeeded. For kind 0 node is a database id; for kinds 1 and
// 2 it is the play-list index, handed on to the panel.
void kvnavi_update_after_delete(int kind, int node) {
  if (kind == 1 || kind == 2) {
    kvnavi_pl_after_delete(kind, node);
    return;
  }
  if (kind == 0) {
    if (node > 0) {
      const filedb_node_t* n = filedb_node(static_cast<unsigned>(node));
      // Skips a node that is already marked deleted, so it is not removed twice; the list is
      // redrawn either way.
      if (n && !n->deleted) filedb_remove(static_cast<unsigned>(node));
    }
    relist_at_top();
  }
}

// Completes what wait_for_player left open when a player answered 0. kind and index mean the same
// as in kvnavi_update_after_delete, and g_return_view still holds the view stored by ask.
int kvnavi_delete_done(int kind, int index, int result) {
  kvnavi.busy = 0;
  if (result > 0) {
    kvnavi_update_after_delete(kind, index);
    close_box();
    to_view(g_return_view);
  } else {
    // A player that could not delete the file: the wait box gives way to the
    // failure notice, so the user is not left before a box no key closes.
    after_delete_failed();
  }
  return 1;
}

// Sets the same state as show_message but draws nothing; select or back then closes the box and
// goes to back_to.
void kvnavi_show_message_view(int back_to) {
  g_return_view = back_to;
  kvnavi.view = KVNAVI_VIEW_MESSAGE;
}

int kvnavi_menu_count() { return g_menu.count; }
int kvnavi_menu_value(int i) { return i >= 0 && i < g_menu.count ? g_menu.values[i] : -1; }
int kvnavi_menu_focus() { return g_menu_focus; }
int kvnavi_menu_y() { return g_menu.y; }
int kvnavi_question_choice() { return g_choice; }

void kvnavi_ops_free() {
  if (g_menu_ready) popup_free(&g_menu);
  // Cleared so that the next ensure_menu initialises the popup again instead of using the freed
  // one.
  g_menu_ready = false;
}
