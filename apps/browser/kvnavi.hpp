// The file browser (application 4): the media file database shown one folder
// at a time, filtered by a media group, with a focus window over the folder's
// entries, page jumps for held keys, and the hand-over of a chosen file to the
// player or viewer of its group. Its screen is in kvnavi_screen.hpp.
//
// Every entry runs in the main-loop thread under the toolkit lock (the key
// entry takes it); the two timeouts (info panel, long-name scrolling) run in
// the GUI thread and take the lock themselves.
#pragma once
#include <glib.h>

#include <cstdint>

#include "core/filedb.hpp"
#include "core/ftype.hpp"

constexpr int KVNAVI_LIST_CAPACITY = 3000;
constexpr int KVNAVI_ROWS = 10;
constexpr int KVNAVI_INFO_DELAY_MS = 900;
constexpr int KVNAVI_MARQUEE_DELAY_MS = 1200;

// Settings slots of the last folder of each group (movie, music, photo, text, all).
constexpr int KVNAVI_FOLDER_SLOT_FIRST = 13;

enum kvnavi_group_index_t : int {
  KVNAVI_GI_MOVIE = 0,
  KVNAVI_GI_MUSIC = 1,
  KVNAVI_GI_PHOTO = 2,
  KVNAVI_GI_TEXT = 3,
  KVNAVI_GI_ALL = 4,
  KVNAVI_GROUPS = 5,
};

// Views: which part of the browser takes the keys.
enum kvnavi_view_t : int {
  KVNAVI_VIEW_LIST = 0,
  KVNAVI_VIEW_LIST_MENU = 1,
  KVNAVI_VIEW_PLAYLIST = 2,
  KVNAVI_VIEW_PLAYLIST_MENU = 3,
  KVNAVI_VIEW_USB = 4,
  KVNAVI_VIEW_USB_MENU = 5,
  KVNAVI_VIEW_CONFIRM_FILES = 6,
  KVNAVI_VIEW_CONFIRM_FOLDER = 7,
  KVNAVI_VIEW_MESSAGE = 8,
  KVNAVI_VIEW_USB_WAIT = 9,
};

// The back code of the application switch.
constexpr int KVNAVI_BACK = 9000;

struct kvnavi_state_t {
  int view;
  int busy;              // 1 while a deletion or USB mode change runs: keys are dropped
  int hold_state;        // 0 none, 1 page mode, 2 page mode with an accelerated count
  int jump_count;
  int page_multiplier;
  int multiplier_length;  // length of the list shown last
  int group;             // media_group_t: 1, 11, 61, 111, 161
  idlist_t list;         // node ids of the shown folder
  int focus;             // -1 with an empty list
  int top, bottom;       // the visible window
  uint16_t items[KVNAVI_GROUPS];    // per group the focused entry
  uint16_t folders[KVNAVI_GROUPS];  // per group the folder shown last
  uint16_t* item;        // the current group's elements of the two tables
  uint16_t* folder;
  int show_playlist_on_open;
  int playlist_focus;
  int usb_focus;
  guint info_timer;
  guint marquee_timer;
  int random_seed_count;  // image count used for the last random seed
  int initialised;
};

extern kvnavi_state_t kvnavi;

// ---- Entries for the shell and the other modules ----
int kvnavi_init();
int kvnavi_open(int selector);
int kvnavi_key_entry(int key);
int kvnavi_set_group(int group);
void kvnavi_set_position(int group, int node);
int kvnavi_set_group_position(int group, int index);
int kvnavi_get_group();
int kvnavi_folder_exists(const char* path);
int kvnavi_random_picture(int node, char* out);
int kvnavi_refresh(int flag);
int kvnavi_otg_event(int event);
int kvnavi_delete_done(int kind, int index, int result);
// The shell's hold notification: 0 normal, 1 page mode, 2 accelerated page mode.
void kvnavi_draw_title(int state);

// ---- Operations inside the browser ----
int kvnavi_show(int group);
// The film or TV picture behind a list shown see-through has ended: the list
// is shown again on the background image.
void kvnavi_live_picture_ended();
int kvnavi_list_folder(unsigned folder, int index);
int kvnavi_set_view(int view);
int kvnavi_leave(int app);
int kvnavi_keys_list(int key);
int kvnavi_open_focused();
int kvnavi_go_up();
int kvnavi_move(int direction);     // +1 down, -1 up
int kvnavi_page(int direction);     // +1 page down, -1 page up
// Counts a page jump of the current hold; past ten single-page jumps the
// hold accelerates (hold state 2, multiplier from the last shown list's length).
void kvnavi_count_page_jump();
int kvnavi_next_group();
void kvnavi_set_repeat_profile(int length);
void kvnavi_restart_info_timer();
void kvnavi_restart_marquee_timer();
void kvnavi_cancel_timers();

// ---- Small rules, free of state ----
// The group index (0..4) of a media group, -1 for another value.
int kvnavi_group_index(int group);
// The media group of an open selector (1..5), 0 for another value.
int kvnavi_group_of_selector(int selector);
// The main-menu item of a group (movie 0, music 1, photo 2, text 3, all files 4).
int kvnavi_menu_item_of_group(int group);
// The visible window for a list of length n with entry index focused.
void kvnavi_window(int index, int n, int* top, int* bottom);
// Target of a page jump from top t with multiplier m in a list of n; -1 when the list does not jump.
int kvnavi_page_target(int direction, int t, int m, int n);
// The accelerated multiplier for a list length.
int kvnavi_accelerated_multiplier(int length);
// The key-repeat profile for a list length.
int kvnavi_repeat_profile(int length, int background_player);
// The group after this one for the menu key.
int kvnavi_following_group(int group);

// A one-line JSON object of the browser's state for the state dump
// ("view", "group", "focus", "top", "bottom", "length", "layout", "folder").
const char* kvnavi_state_json();

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* kvnavi_app_module();
