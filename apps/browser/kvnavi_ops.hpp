// The file browser's option menu and its file operations (views 1, 6, 7, 8):
// the menu beside the focused entry, the deletion questions and notices, and
// the deletions themselves.
#pragma once
#include <cstdint>

// Menu kinds.
enum : int {
  KVNAVI_MENU_FILE = 0,        // a file in a media group
  KVNAVI_MENU_FOLDER = 1,      // a folder in a media group
  KVNAVI_MENU_PLAYLIST = 2,    // a play-list entry
  KVNAVI_MENU_FILE_ALL = 3,    // a file in the all-files group
  KVNAVI_MENU_FOLDER_ALL = 4,  // a folder in the all-files group
  KVNAVI_MENU_USB = 5,         // a USB list entry
};

// Builds and draws the menu for a row of the list; the number of items (0
// when the row is negative).
int kvnavi_menu_build(int row, int kind, int group, int type);
// The function key (current group) or the right key on a file (the file's own
// group): the menu of the focused entry, view 1. 0 when nothing is focused.
int kvnavi_open_list_menu(int use_file_group);
// The menu keys of a file-list entry (view 1), of a play-list entry (view 3)
// and of a USB list entry (view 5); each closes its menu back to its list.
int kvnavi_keys_list_menu(int key);
int kvnavi_keys_playlist_menu(int key);
int kvnavi_keys_copy_target(int key);
int kvnavi_keys_confirm(int key);
// Deletes a file of a group that no player handles: the disk first, then its
// play-queue and play-list entries and its Recent Files entries. 1 done, -1
// when the disk refused (nothing else is touched then).
int kvnavi_delete_file(uint16_t node, int group);
// Removes play-list entry `index` (kind 1) or empties the list (kind 2) of a
// group no player handles; 1 done, -1 failed.
int kvnavi_delete_list_entry(int kind, int index, int group);
// The lists after a deletion (kind 0: the node leaves the database and the
// folder is relisted at the old top entry).
void kvnavi_update_after_delete(int kind, int node);

// A notice is on show (view 8); select or back return to `back_to`.
void kvnavi_show_message_view(int back_to);

// Frees the menu's images (toolkit teardown).
void kvnavi_ops_free();

// State for tests.
int kvnavi_menu_count();
int kvnavi_menu_value(int i);
int kvnavi_menu_focus();
int kvnavi_menu_y();
int kvnavi_question_choice();

// Services of the players.
int music_file_action(int kind, int node_or_position);
int movie_file_action(int kind, int node_or_position);
int recent_remove_matching(int kind, int mode, const char* full_path);
