// State shared by the ring bookkeeping and the list screen of Recent Files.
#pragma once
#include "apps/recent/recent.hpp"

struct recent_state_t {
  intring_t* fields[RECENT_FIELD_COUNT];  // kind .. queue position
  recring_t* paths;
  int visible[RECENT_CAPACITY];           // entry indices, newest first
  int visible_count;
  int focus;
  int open;
};

extern recent_state_t g_recent;

// Binds the rings when they are not bound; false when the store offers none.
bool recent_bind();
// Stores count and head in slots 148 and 149.
void recent_store_words();
// The visible list becomes every stored entry, newest first (no check).
void recent_visible_all();
// Copies a path without white space at either end into out (size bytes).
void recent_trim_copy(const char* path, char* out, size_t size);
// Drawing hooks of the list screen, called by the bookkeeping.
void recentui_after_delete(int row);
void recentui_clear_rows();
