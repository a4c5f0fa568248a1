// Play lists (the four user lists saved as .dpl files) and play queues (the
// lists the players step through). Both are playlist_t records of node ids of
// the media file database, with an optional play order and per-item values.
#pragma once
#include <cstdint>
#include <ctime>

#include "core/filedb.hpp"

struct playlist_t {
  idlist_t items;    // node ids in list order
  idlist_t* order;   // play order (positions into items), or null
  uint16_t current;  // index into the order when there is one, else into the items
  int32_t* values;   // one value per item position, or null
  int group;         // 11 video, 61 audio, 111 image, 161 text
};

constexpr uint16_t PLAYQ_MAX_CAPACITY = 15000;
constexpr const char* DPL_DIR = "/mnt/hdd/.system";

// ---- Records ----
int playlist_init(playlist_t* list, int group, uint16_t capacity, int with_order, int with_values);
int playlist_free(playlist_t* list);
void playlist_free_all();
int playlist_group(const playlist_t* list);
// The item position of the current entry (through the play order when there
// is one); -1 for none, an empty list or no list.
int playlist_current_item(const playlist_t* list);
// The entries a play steps through: the order's length, else the items'; 0 for no list.
int playlist_play_count(const playlist_t* list);

// ---- Play lists ----
playlist_t* dpl_list_for_kind(int group);
int dpl_mark_changed(playlist_t* list, time_t stamp);
time_t dpl_changed_stamp(const playlist_t* list);
int dpl_append(playlist_t* list, uint16_t id, int32_t value);
int dpl_add_folder(playlist_t* list, unsigned folder);
int playq_find(const playlist_t* list, uint16_t id);
int dpl_remove_at(playlist_t* list, int position);
int dpl_remove_node(playlist_t* list, uint16_t id);
int dpl_remove_all_of_node(playlist_t* list, uint16_t id);
int order_remove(idlist_t* order, int slot);
int dpl_clear(playlist_t* list);
int dpl_swap(playlist_t* list, int a, int b);
int dpl_set_value(playlist_t* list, int position, int32_t value);
int dpl_save_changed(int all);
int dpl_load_all();
// Play-list files of the last dpl_load_all that were there but damaged (kept
// aside as "<name>.bad" and written again from the items read before the damage).
int dpl_damaged_lists();
// The four play-list records (0 movie, 1 music, 2 photo, 3 text).
playlist_t* dpl_record(int index);
// File name of a play list ("music.dpl" ...), null for other records.
const char* dpl_file_name(const playlist_t* list);

// ---- Play queues ----
int playq_init_all();
playlist_t* playq_of_group(int group);
int playq_fill(playlist_t* queue, unsigned folder, int group, int recursive);
playlist_t* playq_build_from_folder(unsigned folder, int group);
playlist_t* playq_rebuild_for(unsigned file, int level);
playlist_t* playq_rebuild_music(int mode, unsigned file);
playlist_t* playq_for_file(unsigned file);
playlist_t* playq_select(playlist_t* queue, int position);
int playq_shuffle(playlist_t* list, uint16_t first_id);
int playq_unshuffle(playlist_t* list);
int playq_fit_capacity(int group);
void playq_fit_all();
int playq_fit_group(unsigned ignored, int group);
