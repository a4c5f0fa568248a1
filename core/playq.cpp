/*
 * Builds the queues the players step through, one for each media group, from folders of the file
 * database. A rebuild empties the queue, fills it from a start folder, shuffles the order if
 * wanted and only then looks up the current slot, since shuffling moves it. playq_init_all must
 * run first, and it also creates the four user lists. The queues are shared records that each
 * rebuild overwrites, so a returned pointer shows the latest contents rather than a copy.
 */
#include "core/disk_settings.hpp"
#include "core/env_store.hpp"
#include "core/playlist.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

playlist_t g_queues[4];
const int kGroups[4] = {GROUP_VIDEO, GROUP_AUDIO, GROUP_IMAGE, GROUP_TEXT};
constexpr int kMaxDepth = 256;

void empty(playlist_t* q) {
  q->items.count = 0;
  if (q->order) q->order->count = 0;
  q->current = 0;
}

// False means full, and fill passes that up so that the whole walk ends. Unlike dpl_append it
// stamps nothing, as queues are not saved.
bool queue_append(playlist_t* q, uint16_t id) {
  if (q->items.count >= q->items.capacity) return false;
  uint16_t n = q->items.count;
  q->items.ids[n] = id;
  if (q->order && q->order->ids && q->order->count < q->order->capacity) q->order->ids[q->order->count++] = n;
  q->items.count = static_cast<uint16_t>(n + 1);
  return true;
}

// seen: the folders already filled from. A damaged database can link a folder
// below itself; each folder is then still taken once (a walk that followed
// the links would double at every such folder).
bool fill(playlist_t* q, unsigned folder, int group, bool recursive, int depth, std::vector<bool>& seen) {
  // An id outside the table is not tracked. A folder met again returns true, because the queue
  // still has room and the walk goes on.
  if (folder < seen.size()) {
    if (seen[folder]) return true;
    seen[folder] = true;
  }
  // Bounds each sibling chain by the number of nodes; seen covers folders only, not a chain of
  // files that loops.
  uint32_t limit = static_cast<uint32_t>(filedb_table()->count) + 1;
  for (uint16_t f = filedb_first_file(folder); f && limit--; f = filedb_next(f)) {
    filedb_node_t* n = filedb_node(f);
    if (!n) break;
    if (n->deleted || n->type == FTYPE_FOLDER || !ftype_in_group(group, n->type)) continue;
    if (!queue_append(q, f)) return false;
  }
  // Reaching the depth limit is not an error: the folder's own files are in, its sub-folders are
  // left out.
  if (!recursive || depth >= kMaxDepth) return true;
  limit = static_cast<uint32_t>(filedb_table()->count) + 1;
  for (uint16_t s = filedb_first_folder(folder); s && limit--; s = filedb_next(s)) {
    filedb_node_t* n = filedb_node(s);
    if (!n || n->type != FTYPE_FOLDER) break;
    if (n->deleted) continue;
    if (!fill(q, s, group, true, depth + 1, seen)) return false;
  }
  return true;
}

bool shuffle_on() { return disk_setting(ENV_MUSIC_SHUFFLE) == 1; }

// The music branch: start folder and recursion from the boundary mode.
playlist_t* rebuild_music(int mode, unsigned file, int level) {
  playlist_t* q = playq_of_group(GROUP_AUDIO);
  if (!q || !q->items.ids) return nullptr;
  empty(q);
  unsigned start = FILEDB_ROOT;
  // Mode 0 takes everything from the root, mode 1 only the files of the chosen ancestor folder,
  // mode 2 that folder with its sub-folders. A level below 1 is taken as 1.
  if (mode != 0) start = filedb_ancestor(file, level <= 0 ? 1 : level);
  // A level past the root (the ancestor walk gives 0): filled from the root.
  // From node 0 a queue that is not recursive would be empty, without the
  // file being played.
  if (!start) start = FILEDB_ROOT;
  playq_fill(q, start, GROUP_AUDIO, mode != 1);
  if (shuffle_on()) playq_shuffle(q, static_cast<uint16_t>(file));
  // Looked up after the shuffle, which puts the file in slot 0 when it is in the queue. A file
  // that did not fit leaves current at 0.
  int pos = playq_find(q, static_cast<uint16_t>(file));
  q->current = static_cast<uint16_t>(pos < 0 ? 0 : pos);
  return q;
}

}  // namespace

int playq_init_all() {
  // Only the audio records get a play order, and only the user lists get values. Each record is
  // freed before it is set up, so the call can be repeated. Queue i and list i share the error -(i
  // + 1): -2 stands for either audio record.
  const uint16_t qcap[4] = {PLAYQ_MAX_CAPACITY, PLAYQ_MAX_CAPACITY, PLAYQ_MAX_CAPACITY, 5};
  for (int i = 0; i < 4; ++i) {
    playlist_free(&g_queues[i]);
    if (playlist_init(&g_queues[i], kGroups[i], qcap[i], kGroups[i] == GROUP_AUDIO, 0) != 0) return -(i + 1);
  }
  const uint16_t lcap[4] = {100, 300, 300, 100};
  for (int i = 0; i < 4; ++i) {
    playlist_t* l = dpl_record(i);
    playlist_free(l);
    if (playlist_init(l, kGroups[i], lcap[i], kGroups[i] == GROUP_AUDIO, 1) != 0) return -(i + 1);
  }
  return 0;
}

void playlist_free_all() {
  for (int i = 0; i < 4; ++i) {
    playlist_free(&g_queues[i]);
    playlist_free(dpl_record(i));
  }
}

playlist_t* playq_of_group(int group) {
  for (int i = 0; i < 4; ++i)
    if (kGroups[i] == group) return &g_queues[i];
  return nullptr;
}

int playq_fill(playlist_t* queue, unsigned folder, int group, int recursive) {
  // Appends to what the queue holds, so callers empty it first. A full queue still returns 0 with
  // the files that fitted.
  if (!queue || !queue->items.ids) return -1;
  std::vector<bool> seen(static_cast<size_t>(filedb_table()->count) + 1);
  fill(queue, folder, group, recursive != 0, 0, seen);
  return 0;
}

playlist_t* playq_build_from_folder(unsigned folder, int group) {
  filedb_node_t* n = filedb_node(folder);
  playlist_t* q = playq_of_group(group);
  // Tested before the queue is emptied, so a refused call leaves the old queue as it was.
  if (!n || n->deleted || n->type != FTYPE_FOLDER || !q || !q->items.ids) return nullptr;
  empty(q);
  playq_fill(q, folder, group, 1);
  // An id of 0 asks for no particular first item, so the shuffle alone decides what plays first.
  if (q->order && shuffle_on()) playq_shuffle(q, 0);
  q->current = 0;
  return q;
}

playlist_t* playq_rebuild_for(unsigned file, int level) {
  filedb_node_t* n = filedb_node(file);
  if (!n || n->deleted || n->type == FTYPE_FOLDER) return nullptr;
  int group = ftype_category(n->type);
  playlist_t* q = playq_of_group(group);
  if (!q || !q->items.ids) return nullptr;
  if (group == GROUP_AUDIO) {
    // Setting 3 is handled like 2, and a value outside the range like 0. The level matters only
    // for audio; the other groups take just the files of the parent folder.
    int mode = disk_setting(ENV_MUSIC_BOUNDARY);
    if (mode == 3) mode = 2;
    if (mode < 0 || mode > 2) mode = 0;
    return rebuild_music(mode, file, level);
  }
  empty(q);
  playq_fill(q, n->parent, group, 0);
  int pos = playq_find(q, static_cast<uint16_t>(file));
  q->current = static_cast<uint16_t>(pos < 0 ? 0 : pos);
  return q;
}

playlist_t* playq_rebuild_music(int mode, unsigned file) {
  if (mode < 0 || mode > 2) mode = 0;
  return rebuild_music(mode, file, 1);
}

playlist_t* playq_for_file(unsigned file) {
  filedb_node_t* n = filedb_node(file);
  if (!n || n->deleted || n->type == FTYPE_FOLDER) return nullptr;
  int group = ftype_category(n->type);
  // Works from the parent folder, not the file itself: the queue is built around the first fitting
  // file of the folder found here. Null when there is no such folder or file.
  uint16_t folder = filedb_next_folder_with(n->parent, group);
  if (!folder) return nullptr;
  uint16_t first = filedb_first_file_of(folder, group);
  if (!first) return nullptr;
  return playq_rebuild_for(first, 1);
}

playlist_t* playq_select(playlist_t* queue, int position) {
  if (!queue || !queue->items.ids || position < 0 || position >= queue->items.count) return nullptr;
  // position is an item position, not a slot. Shuffling changes the order but not the items, so
  // the position is still valid when its slot is searched below.
  if (queue->order && shuffle_on()) playq_shuffle(queue, queue->items.ids[position]);
  if (queue->order && queue->order->ids) {
    for (int s = 0; s < queue->order->count; ++s)
      if (queue->order->ids[s] == position) {
        queue->current = static_cast<uint16_t>(s);
        break;
      }
  } else {
    queue->current = static_cast<uint16_t>(position);
  }
  return queue;
}

int playq_fit_capacity(int group) {
  playlist_t* q = playq_of_group(group);
  if (!q) return -1;
  if (!q->items.ids) return 0;  // the queues are not created yet
  filedb_node_t* root = filedb_node(FILEDB_ROOT);
  int k = filedb_count_index(group);
  int files = root && k >= 0 ? root->counts[k] : 0;
  int cap = q->items.capacity;
  // Keeps a buffer that has 10 to 100 entries to spare, so small changes do not reallocate. With
  // 200 files a capacity of 210 to 300 stays, while 15000 shrinks to 300. At 295 files 300 is too
  // tight and becomes 395.
  if (cap <= files + 100 && cap >= files + 10) return 0;
  int want = files + 100;
  if (want > PLAYQ_MAX_CAPACITY) want = PLAYQ_MAX_CAPACITY;
  // With 14950 files the wish of 15050 is cut to 15000; a queue already that large is left alone.
  if (want == cap || want < 1) return 0;
  // New buffers for the items and the order, both or neither.
  auto* ids = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(want), sizeof(uint16_t)));
  uint16_t* oids = nullptr;
  if (ids && q->order && q->order->ids) {
    oids = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(want), sizeof(uint16_t)));
    if (!oids) {
      std::free(ids);
      ids = nullptr;
    }
  }
  // Without memory the old buffers stay in use and the queue is unchanged.
  if (!ids) return 0;
  uint16_t keep = q->items.count < want ? q->items.count : static_cast<uint16_t>(want);
  if (keep) std::memcpy(ids, q->items.ids, keep * sizeof(uint16_t));
  std::free(q->items.ids);
  q->items.ids = ids;
  q->items.capacity = static_cast<uint16_t>(want);
  q->items.count = keep;
  if (oids) {
    // Keep the order slots whose positions still exist.
    uint16_t n = 0;
    // After a cut to 3 items the order 4, 0, 3, 2, 1 becomes 0, 2, 1: the remaining entries keep
    // their sequence.
    for (int s = 0; s < q->order->count; ++s)
      if (q->order->ids[s] < keep) oids[n++] = q->order->ids[s];
    std::free(q->order->ids);
    q->order->ids = oids;
    q->order->capacity = static_cast<uint16_t>(want);
    q->order->count = n;
  }
  if (q->current >= q->items.count) q->current = 0;
  return 0;
}

void playq_fit_all() {
  // The text queue is left out here and keeps its small fixed size.
  playq_fit_capacity(GROUP_VIDEO);
  playq_fit_capacity(GROUP_AUDIO);
  playq_fit_capacity(GROUP_IMAGE);
}

int playq_fit_group(unsigned ignored, int group) {
  (void)ignored;
  return playq_fit_capacity(group);
}
