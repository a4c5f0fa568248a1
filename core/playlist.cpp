/*
 * Keeps the four user play lists in memory and in their files, and supplies list operations that
 * the play queues use as well. playq_init_all has to create the records before dpl_load_all can
 * fill them; a record without an id array is passed over by loading and saving. A change is noted
 * as a time stamp per list, and dpl_save_changed later writes the stamped lists and clears their
 * stamps. The files hold paths rather than node ids, so loading looks each path up in the database
 * again.
 */
#include "core/playlist.hpp"

#include "core/disk_settings.hpp"
#include "core/env_store.hpp"
#include "core/hdd.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>

namespace {

constexpr size_t kSaveBuffer = 10000;
constexpr size_t kLoadBuffer = 100000;
constexpr int kMaxPath = 511;
// O_TRUNC clears what an interrupted save left in the .new file. O_SYNC makes each write wait for
// the disk, so the data is written before the rename.
constexpr int kStateWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_SYNC;

// The four user play lists; their files and changed stamps.
playlist_t g_lists[4];
// 0 means nothing to save, otherwise the time of the last change. The index is that of g_lists.
time_t g_stamps[4];
// Index i means the same list in kFiles, kGroups, g_lists and g_stamps, and playq_init_all relies
// on the same order when it sets groups through dpl_record.
const char* const kFiles[4] = {"movie.dpl", "music.dpl", "photo.dpl", "txt.dpl"};
const int kGroups[4] = {GROUP_VIDEO, GROUP_AUDIO, GROUP_IMAGE, GROUP_TEXT};

// Recognises a user list by its address. A play queue gives -1, so editing calls can stamp a queue
// without any effect.
int list_index(const playlist_t* list) {
  for (int i = 0; i < 4; ++i)
    if (list == &g_lists[i]) return i;
  return -1;
}

void stamp(playlist_t* list) { dpl_mark_changed(list, std::time(nullptr)); }

// Appends without stamping (loading, queue filling).
int append_plain(playlist_t* list, uint16_t id, int32_t value) {
  // Gives 1 when appended, 0 when full, -1 without a list or id array. The new position goes to
  // the end of the play order, so an order that was never shuffled stays 0, 1, 2 and so on.
  if (!list || !list->items.ids) return -1;
  uint16_t n = list->items.count;
  if (n >= list->items.capacity) return 0;
  list->items.ids[n] = id;
  if (list->order && list->order->ids && list->order->count < list->order->capacity)
    list->order->ids[list->order->count++] = n;
  if (list->values) list->values[n] = value;
  list->items.count = static_cast<uint16_t>(n + 1);
  return 1;
}

// Runs after the removal, with the new count; removed is a slot when there is an order, else a
// position. Removing slot 0 while slot 2 is current gives 1, so the same entry stays current.
// Removing the current entry keeps the index and the next entry moves into it; if it was the last,
// slot 2 of 3, the index steps back to 1.
void adjust_current(playlist_t* list, int removed) {
  uint16_t new_count = list->items.count;
  if (list->current != 0 && (removed < list->current || list->current >= new_count)) --list->current;
}

// Removes the item at `position` from items and order and moves current.
void remove_item(playlist_t* list, int position) {
  idlist_remove_at(&list->items, position);
  if (list->order && list->order->ids) {
    // order_remove takes a slot, not an item position, so the slot that holds this position is
    // looked up first.
    int slot = -1;
    for (int s = 0; s < list->order->count; ++s)
      if (list->order->ids[s] == position) {
        slot = s;
        break;
      }
    if (slot >= 0) {
      order_remove(list->order, slot);
      adjust_current(list, slot);
    }
  } else {
    adjust_current(list, position);
  }
}

// Writes the lowest byte first whatever the processor: 0x1234 in two bytes becomes 34 12. get_le
// reads it back.
void put_le(uint8_t* p, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Relative path of a node ("/Music/a.mp3"); false when it has none.
bool rel_path(uint16_t id, char* out) {
  char full[FILEDB_PATH_BYTES];
  if (filedb_full_path(id, full) < 0) return false;
  // Skips 8 characters, the length of "/mnt/hdd". The caller's buffer must hold FILEDB_PATH_BYTES.
  std::strcpy(out, full + 8);
  return true;
}

// Gathers the small fields of one file into larger writes. The first failure clears ok and later
// puts do nothing, so save_one can write everything and test once at the end. The last bytes reach
// the disk only through a final flush.
struct dpl_writer {
  int slot;
  uint8_t buf[kSaveBuffer];
  size_t fill = 0;
  bool ok = true;
  bool flush() {
    size_t done = 0;
    // hdd_write may take only a part, so the rest is offered again from where it stopped. Zero
    // counts as a failure, since the loop would otherwise make no progress.
    while (done < fill) {
      ssize_t w = hdd_write(slot, buf + done, fill - done);
      if (w <= 0) return ok = false;
      done += static_cast<size_t>(w);
    }
    fill = 0;
    return true;
  }
  void put(const void* data, size_t n) {
    if (!ok) return;
    // With 9998 bytes waiting, a 4-byte mark would pass 10000, so the buffer is written out first
    // and the mark starts at its beginning.
    if (fill + n > kSaveBuffer && !flush()) return;
    if (buf_append(buf, kSaveBuffer, &fill, data, n) != 0) ok = false;
  }
  void put_int(uint32_t v, int n) {
    uint8_t b[4];
    put_le(b, v, n);
    put(b, static_cast<size_t>(n));
  }
};

// Written beside the old file and renamed over it: a write that fails half-way
// (a full disk, a power cut) leaves the list as it was last saved instead of
// a cut file, and the list stays changed for the next try.
bool save_one(int i) {
  playlist_t* list = &g_lists[i];
  char path[128], tmp[140];
  std::snprintf(path, sizeof path, "%s/%s", DPL_DIR, kFiles[i]);
  std::snprintf(tmp, sizeof tmp, "%s.new", path);
  // Without the system folder the file does not open: the list is skipped
  // and stays changed.
  auto w = std::make_unique<dpl_writer>();
  w->slot = hdd_open(tmp, kStateWriteFlags, 0666);
  if (w->slot < 0) return false;
  char p[FILEDB_PATH_BYTES];
  // The current entry is saved as a path, because neither node ids nor the play order are in the
  // file.
  int cur = playlist_current_item(list);
  if (cur < 0 || !rel_path(list->items.ids[cur], p)) p[0] = 0;
  // Layout: start mark (4 bytes), item count (2), length of the current path (2), that path; for
  // each item a mark (4), path length (2), path and value (4); then the end mark (4). The item
  // "/Music/a.mp3" has 12 characters and takes 22 bytes. parse_one must follow any change made
  // here.
  w->put_int(FILEDB_MARK_START, 4);
  w->put_int(list->items.count, 2);
  w->put_int(static_cast<uint32_t>(std::strlen(p)), 2);
  w->put(p, std::strlen(p));
  for (int k = 0; k < list->items.count; ++k) {
    // A node without a path still gets a record, with length 0, so that the number of records
    // matches the count in the header.
    if (!rel_path(list->items.ids[k], p)) p[0] = 0;
    w->put_int(FILEDB_MARK_NODE, 4);
    w->put_int(static_cast<uint32_t>(std::strlen(p)), 2);
    w->put(p, std::strlen(p));
    w->put_int(static_cast<uint32_t>(list->values ? list->values[k] : 0), 4);
  }
  w->put_int(FILEDB_MARK_END, 4);
  bool ok = w->ok && w->flush();
  // Closed after a failed write too. An error on closing also counts, so such a file does not
  // replace the old one.
  if (hdd_close(w->slot) != 0) ok = false;
  if (ok && hdd_rename(tmp, path) != 0) ok = false;
  if (!ok) hdd_remove(tmp);
  return ok;
}

enum load_result_t { LOAD_OK, LOAD_MISSING, LOAD_DAMAGED };

// Loads one list; LOAD_DAMAGED when the file is there but not a whole play list
// (the items before the damage are kept).
load_result_t parse_one(int i, uint8_t* buf);

int g_damaged_lists = 0;

load_result_t load_one(int i, uint8_t* buf) {
  char path[128];
  std::snprintf(path, sizeof path, "%s/%s", DPL_DIR, kFiles[i]);
  auto empty = [&](load_result_t r) {
    g_lists[i].items.count = 0;
    if (g_lists[i].order) g_lists[i].order->count = 0;
    g_lists[i].current = 0;
    return r;
  };
  struct stat st;
  if (hdd_stat(path, &st) != 0) return empty(LOAD_MISSING);
  // A folder or other special file under this name counts as damaged, not as missing.
  if (!S_ISREG(st.st_mode)) return empty(LOAD_DAMAGED);
  load_result_t r = parse_one(i, buf);
  if (r == LOAD_MISSING) return empty(LOAD_MISSING);
  // A damaged list keeps the items before the damage; its file is written
  // again only after the next change.
  return r;
}

load_result_t parse_one(int i, uint8_t* buf) {
  playlist_t* list = &g_lists[i];
  // Cleared before reading, so that an early return leaves an empty list rather than the old
  // entries.
  list->items.count = 0;
  if (list->order) list->order->count = 0;
  list->current = 0;
  char path[128];
  std::snprintf(path, sizeof path, "%s/%s", DPL_DIR, kFiles[i]);
  int got = file_read_all(buf, kLoadBuffer, path);
  if (got < 0) return LOAD_MISSING;
  if (got < 4) return LOAD_DAMAGED;
  size_t len = static_cast<size_t>(got);
  // Both marks are tested before any item is read, so a file that lost its end gives no items at
  // all. Only damage between the marks keeps the items before it.
  if (get_le(buf, 4) != FILEDB_MARK_START || get_le(buf + len - 4, 4) != FILEDB_MARK_END) return LOAD_DAMAGED;
  size_t end = len - 4;
  // Start mark, count and length take 8 bytes; with the end mark the shortest accepted file has
  // 12.
  if (end < 8) return LOAD_DAMAGED;
  uint32_t count = get_le(buf + 4, 2);
  uint32_t cur_len = get_le(buf + 6, 2);
  // The length comes from the file, so it is held against the path limit and the data read before
  // the copy uses it.
  if (cur_len > kMaxPath || 8 + cur_len > end) return LOAD_DAMAGED;
  char current_path[FILEDB_PATH_BYTES];
  std::memcpy(current_path, buf + 8, cur_len);
  current_path[cur_len] = 0;
  size_t pos = 8 + cur_len;
  uint16_t current_id = 0;
  bool bad = false;
  // Items beyond the capacity are not read, and the file still counts as whole.
  for (uint32_t k = 0; k < count && k < list->items.capacity; ++k) {
    if (pos + 6 > end || get_le(buf + pos, 4) != FILEDB_MARK_NODE) {
      bad = true;
      break;
    }
    uint32_t plen = get_le(buf + pos + 4, 2);
    // Mark, length, path and value must fit before the end mark: from pos 8 a 12-character path
    // ends its record at 30, so end must be at least 30.
    if (plen > kMaxPath || pos + 6 + plen + 4 > end) {
      bad = true;
      break;
    }
    char item[FILEDB_PATH_BYTES];
    std::memcpy(item, buf + pos + 6, plen);
    item[plen] = 0;
    int32_t value = static_cast<int32_t>(get_le(buf + pos + 6 + plen, 4));
    pos += 6 + plen + 4;
    if (std::memchr(item, 0, plen)) continue;  // an embedded terminator names no file
    int id = filedb_find(item, 0);
    filedb_node_t* n = filedb_node(static_cast<unsigned>(id));
    // An item that is gone or no longer belongs to this list's group is left out without counting
    // as damage.
    if (id <= 0 || !n || n->deleted || n->type == FTYPE_FOLDER || ftype_category(n->type) != list->group) continue;
    append_plain(list, static_cast<uint16_t>(id), value);
    // Remembered as a node id, since the items left out shift the positions.
    if (std::strcmp(item, current_path) == 0) current_id = static_cast<uint16_t>(id);
  }
  // The file has no play order, so with shuffle on a new one is drawn with the current item first.
  // The search for current comes afterwards because shuffling changes the slots.
  if (list->order && disk_setting(ENV_MUSIC_SHUFFLE) == 1) playq_shuffle(list, current_id);
  int c = current_id ? playq_find(list, current_id) : -1;
  list->current = static_cast<uint16_t>(c < 0 ? 0 : c);
  return bad ? LOAD_DAMAGED : LOAD_OK;
}

}  // namespace

int playlist_current_item(const playlist_t* list) {
  // Both the slot and the position found in it are range-checked, so a result of 0 or more can
  // index items.ids directly.
  if (!list || list->items.count == 0) return -1;
  int pos = list->current;
  if (list->order && list->order->ids) {
    if (list->current >= list->order->count) return -1;
    pos = list->order->ids[list->current];
  }
  return pos < list->items.count ? pos : -1;
}

int playlist_play_count(const playlist_t* list) {
  if (!list) return 0;
  return (list->order && list->order->ids) ? list->order->count : list->items.count;
}

// ---- Records --------------------------------------------------------------------

int playlist_init(playlist_t* list, int group, uint16_t capacity, int with_order, int with_values) {
  // Overwrites the record without freeing it, so one in use needs playlist_free first. After a
  // failure, whatever was allocated before it is released again.
  if (!list) return -1;
  *list = playlist_t{};
  if (idlist_init(&list->items, capacity) != 0) return -1;
  if (with_order) {
    list->order = static_cast<idlist_t*>(std::calloc(1, sizeof(idlist_t)));
    if (!list->order) {
      idlist_free(&list->items);
      return -2;
    }
    if (idlist_init(list->order, list->items.capacity) != 0) {
      std::free(list->order);
      list->order = nullptr;
      idlist_free(&list->items);
      return -3;
    }
  }
  if (with_values) {
    list->values = static_cast<int32_t*>(std::calloc(list->items.capacity, sizeof(int32_t)));
    if (!list->values) {
      playlist_free(list);
      return -4;
    }
  }
  list->group = group;
  dpl_mark_changed(list, 0);  // a fresh record has nothing to save
  return 0;
}

int playlist_free(playlist_t* list) {
  // order and values are set to null so that a later call does not free them twice. The group
  // stays as it was.
  if (!list) return -1;
  idlist_free(&list->items);
  if (list->order) {
    idlist_free(list->order);
    std::free(list->order);
    list->order = nullptr;
  }
  std::free(list->values);
  list->values = nullptr;
  list->current = 0;
  return 0;
}

int playlist_group(const playlist_t* list) { return list ? list->group : GROUP_UNKNOWN; }

// ---- Play lists -------------------------------------------------------------------

playlist_t* dpl_list_for_kind(int group) {
  for (int i = 0; i < 4; ++i)
    if (kGroups[i] == group) return &g_lists[i];
  return nullptr;
}

const char* dpl_file_name(const playlist_t* list) {
  int i = list_index(list);
  return i < 0 ? nullptr : kFiles[i];
}

// A stamp of 0 marks the list as having nothing to save. A record that is not one of the four
// lists gives -2 and nothing changes.
int dpl_mark_changed(playlist_t* list, time_t stamp_value) {
  if (!list) return -1;
  int i = list_index(list);
  if (i < 0) return -2;
  g_stamps[i] = stamp_value;
  return 0;
}

time_t dpl_changed_stamp(const playlist_t* list) {
  int i = list_index(list);
  return i < 0 ? 0 : g_stamps[i];
}

int dpl_append(playlist_t* list, uint16_t id, int32_t value) {
  int r = append_plain(list, id, value);
  // Only a real addition is stamped; a full list returns 0 and has nothing new to save.
  if (r == 1) stamp(list);
  return r;
}

namespace {
// Files of the folder, then each sub-folder depth first; stops once the list is full.
int add_folder_files(playlist_t* list, unsigned folder, int depth, bool* full) {
  int added = 0;
  // Limits the walk by the number of nodes, so that a sibling chain looping back on itself still
  // ends.
  uint32_t limit = static_cast<uint32_t>(filedb_table()->count) + 1;
  for (uint16_t f = filedb_first_file(folder); f && limit--; f = filedb_next(f)) {
    filedb_node_t* n = filedb_node(f);
    if (!n) break;
    if (n->deleted || n->type == FTYPE_FOLDER || ftype_category(n->type) != list->group) continue;
    if (dpl_append(list, f, 0) != 1) {
      *full = true;
      return added;
    }
    ++added;
  }
  if (depth > 256) return added;
  limit = static_cast<uint32_t>(filedb_table()->count) + 1;
  for (uint16_t s = filedb_first_folder(folder); s && limit--; s = filedb_next(s)) {
    filedb_node_t* n = filedb_node(s);
    if (!n || n->type != FTYPE_FOLDER) break;
    if (n->deleted) continue;
    added += add_folder_files(list, s, depth + 1, full);
    if (*full) break;
  }
  return added;
}
}  // namespace

int dpl_add_folder(playlist_t* list, unsigned folder) {
  // Returns the number of files added. When the list fills up, the files added so far stay in it.
  if (!list) return -1;
  // A deleted node or a file has no children: nothing is added.
  if (!filedb_node(folder)) return -2;
  bool full = false;
  return add_folder_files(list, folder, 0, &full);
}

int playq_find(const playlist_t* list, uint16_t id) {
  if (!list) return -1;
  // Finds the first occurrence and gives its slot when there is an order, else its position. With
  // items 7, 9, 4 and order 2, 0, 1, id 4 is at position 2 and the result is slot 0.
  int pos = idlist_find(&list->items, id);
  if (pos < 0) return -1;
  if (!list->order || !list->order->ids) return pos;
  for (int s = 0; s < list->order->count; ++s)
    if (list->order->ids[s] == pos) return s;
  return -1;
}

int dpl_remove_at(playlist_t* list, int position) {
  if (!list || !list->items.ids || position < 0 || position >= list->items.count) return -1;
  // The values move before remove_item lowers the count that the length is computed from. Removing
  // position 1 of 5 moves 3 values down, and the freed last one is zeroed.
  if (list->values) {
    std::memmove(list->values + position, list->values + position + 1,
                 (static_cast<size_t>(list->items.count) - static_cast<size_t>(position) - 1) * sizeof(int32_t));
    list->values[list->items.count - 1] = 0;
  }
  remove_item(list, position);
  stamp(list);
  return 1;
}

int dpl_remove_node(playlist_t* list, uint16_t id) {
  if (!list || !list->items.ids) return -1;
  int pos = idlist_find(&list->items, id);
  if (pos < 0) return 0;
  remove_item(list, pos);
  return 1;
}

int dpl_remove_all_of_node(playlist_t* list, uint16_t id) {
  if (!list || !list->items.ids) return -1;
  int removed = 0;
  // Goes from the end, so a removal shifts only positions that were already visited.
  for (int pos = list->items.count - 1; pos >= 0; --pos) {
    if (pos >= list->items.count || list->items.ids[pos] != id) continue;
    if (dpl_remove_at(list, pos) == 1) ++removed;
  }
  return removed;
}

// The order must stay a list of valid positions, so entries above the removed position drop by
// one. Removing slot 0 from 2, 0, 3, 1 leaves 0, 3, 1 and then gives 0, 2, 1.
int order_remove(idlist_t* order, int slot) {
  if (!order || !order->ids || slot < 0 || slot >= order->count) return -1;
  uint16_t removed = order->ids[slot];
  std::memmove(order->ids + slot, order->ids + slot + 1,
               (static_cast<size_t>(order->count) - static_cast<size_t>(slot) - 1) * sizeof(uint16_t));
  --order->count;
  for (int s = 0; s < order->count; ++s)
    if (order->ids[s] > removed) --order->ids[s];
  return 0;
}

int dpl_clear(playlist_t* list) {
  if (!list) return -1;
  // The buffers and the capacity are kept. The stamp makes the next save write the empty list.
  list->items.count = 0;
  list->current = 0;
  if (list->order) list->order->count = 0;
  if (list->values) std::memset(list->values, 0, list->items.capacity * sizeof(int32_t));
  stamp(list);
  return 0;
}

int dpl_swap(playlist_t* list, int a, int b) {
  if (!list || !list->items.ids) return -1;
  if (a < 0 || b < 0 || a >= list->items.count || b >= list->items.count) return -2;
  if (list->order && (a >= list->order->count || b >= list->order->count)) return -3;
  if (a == b) return -4;
  stamp(list);
  int cur_item = playlist_current_item(list);
  std::swap(list->items.ids[a], list->items.ids[b]);
  if (list->values) std::swap(list->values[a], list->values[b]);
  if (list->order && list->order->ids) {
    // Order entries are positions, so after the exchange the current slot names the other item.
    // The slot of the item's new position is looked up to keep the same item current.
    if (cur_item == a || cur_item == b) {
      int moved_to = cur_item == a ? b : a;
      int slot = -1;
      for (int s = 0; s < list->order->count; ++s)
        if (list->order->ids[s] == moved_to) slot = s;
      if (slot >= 0) {
        // Take items A, B, C, order 0, 1, 2, current 0, and a swap of 0 and 1. Without shuffle,
        // current becomes 1. With shuffle the order becomes 1, 0, 2 and current stays 0, so the
        // place reached in the play order is kept; A is current either way.
        if (disk_setting(ENV_MUSIC_SHUFFLE) == 1 && slot != list->current)
          std::swap(list->order->ids[slot], list->order->ids[list->current]);
        else
          list->current = static_cast<uint16_t>(slot);
      }
    }
  } else if (list->current == a) {
    list->current = static_cast<uint16_t>(b);
  } else if (list->current == b) {
    list->current = static_cast<uint16_t>(a);
  }
  return 0;
}

int dpl_set_value(playlist_t* list, int position, int32_t value) {
  if (!list) return -1;
  if (position < 0 || position >= list->items.count) return -2;
  if (!list->values) return -3;
  list->values[position] = value;
  stamp(list);
  return 0;
}

int dpl_save_changed(int all) {
  int written = 0;
  for (int i = 0; i < 4; ++i) {
    if (!all && g_stamps[i] == 0) continue;
    // A record not yet created has a count of 0, and writing it would replace the saved file with
    // an empty one.
    if (!g_lists[i].items.ids) continue;
    // A list that could not be written keeps its stamp, so the next call tries it again.
    if (save_one(i)) {
      g_stamps[i] = 0;
      ++written;
    }
  }
  return written;
}

int dpl_load_all() {
  // One buffer serves the lists in turn. A missing file counts neither as loaded nor as damaged,
  // and loading leaves the stamps alone.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kLoadBuffer]);
  int loaded = 0;
  g_damaged_lists = 0;
  for (int i = 0; i < 4; ++i) {
    if (!g_lists[i].items.ids) continue;
    load_result_t r = load_one(i, buf.get());
    if (r == LOAD_OK) ++loaded;
    if (r == LOAD_DAMAGED) ++g_damaged_lists;
  }
  return loaded;
}

int playq_shuffle(playlist_t* list, uint16_t first_id) {
  if (!list) return -1;
  if (!list->order || !list->order->ids) return -2;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  idlist_t* o = list->order;
  if (o->count <= 1) return 0;
  auto item_at = [&](int slot) -> uint16_t {
    uint16_t pos = o->ids[slot];
    return pos < list->items.count ? list->items.ids[pos] : 0;
  };
  // Follows the slot of first_id through the swaps; -1 means it was not met. In each step the item
  // at i goes to c, or the one at c comes to i.
  int noted = -1;
  for (int i = 0; i + 1 < o->count; ++i) {
    // c lies after i, up to the last slot. The loop stops one slot early, so the divisor is at
    // least 1.
    int c = i + 1 + std::rand() % (o->count - i - 1);
    if (first_id && item_at(i) == first_id)
      noted = c;
    else if (first_id && item_at(c) == first_id)
      noted = i;
    std::swap(o->ids[i], o->ids[c]);
  }
  // Brings first_id to slot 0. With items A, B, C and C first, picks of 1 and 2 turn order 0, 1, 2
  // into 1, 2, 0 with noted at 1; this swap gives 2, 1, 0, so C plays first.
  if (noted > 0) std::swap(o->ids[noted], o->ids[0]);
  return 0;
}

int playq_unshuffle(playlist_t* list) {
  if (!list) return -1;
  if (!list->order || !list->order->ids) return -2;
  // Covers all items again in list order. current is not moved, so a caller that wants to keep its
  // item must look up the slot with playq_find.
  list->order->count = list->items.count;
  for (int s = 0; s < list->order->count; ++s) list->order->ids[s] = static_cast<uint16_t>(s);
  return 0;
}

int dpl_damaged_lists() { return g_damaged_lists; }

playlist_t* dpl_record(int index) { return index >= 0 && index < 4 ? &g_lists[index] : nullptr; }
