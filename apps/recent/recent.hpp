// Recent Files (application 9): the last ten items played or read, kept
// column-wise in nine rings over settings slots (eight int fields over
// 150..229, the paths over string slots 1..10; count in 148, head in 149),
// the visible list that the list screen shows, and the list screen itself.
//
// Entry indices are ring positions: 0 is the oldest stored entry, count - 1
// the newest. The visible list holds entry indices newest first.
#pragma once
#include <cstdint>

#include "core/env_store.hpp"

constexpr int RECENT_CAPACITY = 10;
constexpr int RECENT_PATH_SIZE = ENV_STRING_SIZE;

// Field ids: the list id of each field's ring.
enum recent_field_t : int {
  RECENT_KIND = 150,
  RECENT_POSITION = 160,
  RECENT_TOTAL = 170,
  RECENT_EXTRA = 180,
  RECENT_SOURCE = 190,
  RECENT_GROUP = 200,
  RECENT_STAMP = 210,
  RECENT_QUEUE = 220,
};
constexpr int RECENT_FIELD_COUNT = 8;

// Source values with a meaning of their own.
constexpr int RECENT_SOURCE_PLAYLIST = 3;
// A document's position keeps the page in its low 28 bits.
constexpr int32_t RECENT_DOC_PAGE_MASK = 0x0FFFFFFF;

// One entry, as the rings hold it column-wise.
struct recent_entry_t {
  int32_t kind;
  int32_t position;
  int32_t total;
  int32_t extra;
  int32_t source;
  int32_t group;
  int32_t stamp;
  int32_t queue_pos;
  char path[RECENT_PATH_SIZE];
};

int recent_init();
// Field 150..220 of an entry; -1 for an index outside the stored entries or another field id.
int recent_get_field(int index, int field);
// Path of an entry; null for an index outside the stored entries.
const char* recent_get_path(int index);
// Reads a whole entry; 1, or -1 for an index outside the stored entries.
int recent_get_entry(int index, recent_entry_t* out);
int recent_add(int kind, int position, int total, int extra, int source, int group, int stamp, const char* path,
               int queue_pos);
int recent_find(int kind, int position, int unused1, int source, int unused2, const char* path);
// Deletes one entry; with row >= 0 the list screen loses that row. 1, or -1 for a bad index.
int recent_delete(int index, int row);
// Deletes the entries of a kind whose file the file browser deleted; returns the number deleted.
int recent_remove_matching(int kind, int mode, const char* full_path);
// Deletes every entry.
void recent_delete_all();
void recent_refresh();
int recent_find_kind(int kind);
int recent_count();

// The visible list.
int recent_visible_count();
// Entry index shown at a row; -1 outside the list.
int recent_visible_index(int row);
int recent_focus();
int recent_is_open();

// The list screen's entries.
int recent_open(int mode);
int recent_key_handler(int key);

// Texts of the list screen's columns for an entry, UTF-8 (exposed for the tests).
struct recent_row_text_t {
  char name[1024];
  char date[32];
  char percent[16];
  int icon_cell;    // strip 5
  int source_cell;  // strip 10, -1 none
};
void recent_row_text(int index, recent_row_text_t* out);

// Band limits of the FM radio in kHz (the radio module's; a fallback from
// the region setting stands in while the radio is not linked).
int radio_band_min();
int radio_band_max();

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* recent_app_module();
