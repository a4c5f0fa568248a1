// Recent Files bookkeeping: the nine rings over the settings store, kept in
// step with the count and head words, and the check against the file database.
#include "apps/recent/recent.hpp"

#include <cstring>

#include "apps/recent/recent_internal.hpp"
#include "core/filedb.hpp"
#include "core/ftype.hpp"
#include "core/playlist.hpp"
#include "core/str.hpp"

// Keeps recent items column-wise in nine rings, where one index means the same item in all of
// them. The stored count and head are the authority: accessors first copy them into the rings
// through sync_rings, so a change to the rings must be followed by recent_store_words or the next
// access undoes it. Loops that remove entries run from the newest index down, because a removal
// shifts the indices above it, which are already visited. The visible list and the focus in
// g_recent are shared with the list screen, which reads and changes them directly.
recent_state_t g_recent;

namespace {

constexpr int kRadioKind = 7;
constexpr int kPresetCount = 25;

// Kinds whose entries are checked against the file database; radio entries (kind 7) are checked
// against the band instead.
bool kind_is_file(int kind) { return kind == 1 || kind == 2 || kind == 6 || kind == 15; }

// Turns a field id into its place in g_recent.fields: 150 gives 0 and 220 gives 7, while 155 or
// 230 gives -1.
int field_slot(int field) {
  if (field < RECENT_KIND || field > RECENT_QUEUE || field % 10 != 0) return -1;
  return (field - RECENT_KIND) / 10;
}

// The media group whose play list an entry of a kind comes from.
int group_of_kind(int kind) {
  switch (kind) {
    case 1: return GROUP_VIDEO;
    case 2: return GROUP_AUDIO;
    case 6:
    case 15: return GROUP_TEXT;
    default: return 0;
  }
}

// Count and head as the settings hold them, or 0 and 0 when either lies
// outside the rings (a damaged settings file must not index past them).
void stored_words(uint32_t* count, uint32_t* head) {
  int c = env_get(ENV_RECENT_COUNT);
  int h = env_get(ENV_RECENT_HEAD);
  // The count may equal the capacity (10, a full ring), but the head is a slot number and ends at
  // 9. One bad word resets both, since neither means anything without the other.
  if (c < 0 || c > RECENT_CAPACITY || h < 0 || h >= RECENT_CAPACITY) {
    env_set(ENV_RECENT_COUNT, 0);
    env_set(ENV_RECENT_HEAD, 0);
    c = 0;
    h = 0;
  }
  *count = static_cast<uint32_t>(c);
  *head = static_cast<uint32_t>(h);
}

// Makes every ring agree with the stored count and head.
bool sync_rings() {
  // Binding is retried on each access until the store offers all nine lists; after that it costs
  // one pointer test.
  if (!recent_bind()) return false;
  uint32_t count, head;
  stored_words(&count, &head);
  for (intring_t* r : g_recent.fields) {
    r->count = count;
    r->head = head;
  }
  g_recent.paths->count = count;
  g_recent.paths->head = head;
  return true;
}

// Entries by the path ring, which stands for all nine; 0 while nothing is bound. The value is
// current after sync_rings.
uint32_t ring_count() { return g_recent.paths ? g_recent.paths->count : 0; }

bool index_ok(int index) { return index >= 0 && static_cast<uint32_t>(index) < ring_count(); }

// Removes entry index from all nine rings, keeps the visible list pointing at
// the same entries (a shown entry after the removed one moves down by one),
// and stores the words.
void remove_entry(int index) {
  // The caller has checked the index and synced the rings. With visible rows 3, 2, 0, removing
  // entry 2 leaves 2, 0: the row of entry 2 goes and entry 3 is now entry 2.
  const uint32_t i = static_cast<uint32_t>(index);
  for (intring_t* r : g_recent.fields) intring_remove(r, i);
  recring_remove(g_recent.paths, i);
  int n = 0;
  for (int k = 0; k < g_recent.visible_count; ++k) {
    int v = g_recent.visible[k];
    if (v == index) continue;
    g_recent.visible[n++] = v > index ? v - 1 : v;
  }
  g_recent.visible_count = n;
  recent_store_words();
}

void visible_push(int index) {
  if (g_recent.visible_count < RECENT_CAPACITY) g_recent.visible[g_recent.visible_count++] = index;
}

// Whether a stored file entry still names a playable item of its kind.
bool file_entry_valid(int index) {
  char path[RECENT_PATH_SIZE];
  // An entry without a path, or with nothing but white space in it, fails here before the database
  // is asked.
  recent_trim_copy(recent_get_path(index), path, sizeof path);
  if (path[0] == 0) return false;
  int node_id = filedb_find(path, 0);
  if (node_id <= 0) return false;
  const filedb_node_t* node = filedb_node(static_cast<unsigned>(node_id));
  if (!node || node->deleted) return false;
  if (node->type == FTYPE_FOLDER || node->type == FTYPE_UNKNOWN) return false;
  const int kind = recent_get_field(index, RECENT_KIND);
  const int group = ftype_category(node->type);
  // The file may have been replaced by one of another type under the same name, so its present
  // media group must still fit the stored kind.
  if (group == GROUP_VIDEO && kind != 1) return false;
  if (group == GROUP_AUDIO && kind != 2) return false;
  if (group == GROUP_TEXT && kind != 6 && kind != 15) return false;
  // An entry played from a play list also needs its file to be in that list still; being in the
  // database is not enough.
  if (recent_get_field(index, RECENT_SOURCE) == RECENT_SOURCE_PLAYLIST) {
    playlist_t* list = dpl_list_for_kind(group_of_kind(kind));
    if (!list || playq_find(list, static_cast<uint16_t>(node_id)) < 0) return false;
  }
  return true;
}

// A radio entry's frequency lies inside the current band.
bool radio_entry_valid(int index) {
  const int position = recent_get_field(index, RECENT_POSITION);
  int frequency;
  // With source 0 the position is the frequency itself in kHz; with another source it is a preset
  // number from 0 to 24 whose frequency is read from the settings now, so a changed preset changes
  // the result.
  if (recent_get_field(index, RECENT_SOURCE) == 0) {
    frequency = position;
  } else {
    if (position < 0 || position >= kPresetCount) return false;
    frequency = env_get(ENV_FM_PRESETS + position);
  }
  return frequency >= radio_band_min() && frequency <= radio_band_max();
}

}  // namespace

bool recent_bind() {
  // The path pointer doubles as the mark that all rings are bound. The rings are gathered in a
  // local array and the pointer is set last, so a failure half way leaves g_recent unbound.
  if (g_recent.paths) return true;
  intring_t* fields[RECENT_FIELD_COUNT];
  for (int k = 0; k < RECENT_FIELD_COUNT; ++k) {
    fields[k] = env_list_for_id(RECENT_KIND + 10 * k);
    if (!fields[k] || fields[k]->capacity != RECENT_CAPACITY) return false;
  }
  recring_t* paths = env_string_list();
  if (!paths || paths->capacity != RECENT_CAPACITY || paths->item_size != RECENT_PATH_SIZE) return false;
  std::memcpy(g_recent.fields, fields, sizeof fields);
  g_recent.paths = paths;
  return true;
}

// The rings must be bound, as the path ring is read without a check. Its count and head are stored
// for all nine.
void recent_store_words() {
  env_set(ENV_RECENT_COUNT, static_cast<int>(g_recent.paths->count));
  env_set(ENV_RECENT_HEAD, static_cast<int>(g_recent.paths->head));
}

// With three entries this gives rows 2, 1, 0. It does not sync, so the rings must already agree
// with the settings.
void recent_visible_all() {
  g_recent.visible_count = 0;
  for (int i = static_cast<int>(ring_count()) - 1; i >= 0; --i) visible_push(i);
}

void recent_trim_copy(const char* path, char* out, size_t size) {
  if (size == 0) return;
  out[0] = 0;
  if (!path) return;
  // The length is bounded because a stored path may fill its slot with no terminator. The cut to
  // the buffer's size comes before the trimming.
  size_t n = strnlen(path, RECENT_PATH_SIZE);
  if (n > size - 1) n = size - 1;
  std::memcpy(out, path, n);
  out[n] = 0;
  str_trim(out);
}

int recent_init() {
  g_recent.visible_count = 0;
  g_recent.focus = 0;
  g_recent.open = 0;
  // Dropping the pointer makes the next sync look the rings up again. The result is 1 even when
  // they can't be bound; the list is then empty.
  g_recent.paths = nullptr;
  sync_rings();
  recent_refresh();
  return 1;
}

int recent_count() {
  if (!sync_rings()) return 0;
  return static_cast<int>(ring_count());
}

int recent_get_field(int index, int field) {
  const int k = field_slot(field);
  if (k < 0 || !sync_rings() || !index_ok(index)) return -1;
  return intring_get(g_recent.fields[k], static_cast<uint32_t>(index));
}

const char* recent_get_path(int index) {
  if (!sync_rings() || !index_ok(index)) return nullptr;
  return reinterpret_cast<const char*>(recring_get(g_recent.paths, static_cast<uint32_t>(index)));
}

int recent_get_entry(int index, recent_entry_t* out) {
  if (!sync_rings() || !index_ok(index)) return -1;
  // The order must follow the field ids 150 to 220, as slot k is written through pointer k.
  int32_t* words[RECENT_FIELD_COUNT] = {&out->kind,   &out->position, &out->total, &out->extra,
                                        &out->source, &out->group,    &out->stamp, &out->queue_pos};
  for (int k = 0; k < RECENT_FIELD_COUNT; ++k)
    *words[k] = intring_get(g_recent.fields[k], static_cast<uint32_t>(index));
  std::memcpy(out->path, recring_get(g_recent.paths, static_cast<uint32_t>(index)), RECENT_PATH_SIZE);
  out->path[RECENT_PATH_SIZE - 1] = 0;
  return 1;
}

int recent_add(int kind, int position, int total, int extra, int source, int group, int stamp, const char* path,
               int queue_pos) {
  if (!sync_rings()) return -1;
  // Same order as the field ids. The visible list is not touched here; recent_refresh or
  // recent_visible_all rebuilds it.
  const int32_t values[RECENT_FIELD_COUNT] = {kind, position, total, extra, source, group, stamp, queue_pos};
  for (int k = 0; k < RECENT_FIELD_COUNT; ++k) intring_push_back(g_recent.fields[k], values[k]);
  recring_push_text(g_recent.paths, path);
  recent_store_words();
  return 1;
}

// Removes the matching entries rather than reporting them, and returns 1 whether or not there were
// any. A radio entry matches by position and source, another kind by path and source; the third
// and fifth arguments play no part.
int recent_find(int kind, int position, int, int source, int, const char* path) {
  if (!sync_rings()) return 1;
  char wanted[RECENT_PATH_SIZE];
  recent_trim_copy(path, wanted, sizeof wanted);
  for (int i = static_cast<int>(ring_count()) - 1; i >= 0; --i) {
    if (recent_get_field(i, RECENT_KIND) != kind) continue;
    if (kind == kRadioKind) {
      if (recent_get_field(i, RECENT_POSITION) == position && recent_get_field(i, RECENT_SOURCE) == source)
        remove_entry(i);
      continue;
    }
    if (!path) break;
    if (std::strncmp(recent_get_path(i), wanted, RECENT_PATH_SIZE) == 0 &&
        recent_get_field(i, RECENT_SOURCE) == source)
      remove_entry(i);
  }
  return 1;
}

int recent_delete(int index, int row) {
  // The entry leaves the rings before the screen is told, because recentui_after_delete rebuilds
  // its rows from what remains. A negative row skips the screen.
  if (!sync_rings() || !index_ok(index)) return -1;
  remove_entry(index);
  if (row >= 0) recentui_after_delete(row);
  return 1;
}

int recent_remove_matching(int kind, int mode, const char* full_path) {
  if (!sync_rings() || ring_count() == 0) return 0;
  static const char kMount[] = "/mnt/hdd";
  const char* wanted = nullptr;
  // Stored paths are compared without the mount point: "/mnt/hdd/MUSIC/a.mp3" is looked up as
  // "/MUSIC/a.mp3". A path elsewhere leaves wanted null, which ends modes other than 2.
  if (full_path && std::strncmp(full_path, kMount, sizeof kMount - 1) == 0) wanted = full_path + sizeof kMount - 1;
  if (mode != 2 && !wanted) return 0;
  int removed = 0;
  for (int i = static_cast<int>(ring_count()) - 1; i >= 0; --i) {
    if (recent_get_field(i, RECENT_KIND) != kind) continue;
    const char* stored = recent_get_path(i);
    if (stored[0] == 0) continue;
    const bool from_list = recent_get_field(i, RECENT_SOURCE) == RECENT_SOURCE_PLAYLIST;
    bool hit = false;
    // Mode 0 matches the path from any source, mode 1 only entries played from a play list, and
    // mode 2 takes all play list entries of the kind without looking at the path.
    switch (mode) {
      case 0: hit = std::strncmp(stored, wanted, RECENT_PATH_SIZE) == 0; break;
      case 1: hit = from_list && std::strncmp(stored, wanted, RECENT_PATH_SIZE) == 0; break;
      case 2: hit = from_list; break;
      default: break;
    }
    if (hit) {
      remove_entry(i);
      ++removed;
    }
  }
  return removed;
}

void recent_delete_all() {
  if (!sync_rings()) return;
  for (intring_t* r : g_recent.fields) intring_clear(r);
  recring_clear(g_recent.paths);
  // Stores the emptied words; without this the next sync would bring the old count back.
  recent_store_words();
  g_recent.visible_count = 0;
  g_recent.focus = 0;
}

void recent_refresh() {
  g_recent.visible_count = 0;
  if (!sync_rings()) return;
  // Held over the whole loop, so the nodes that file_entry_valid looks at stay under one guard.
  filedb_guard guard;
  for (int i = static_cast<int>(ring_count()) - 1; i >= 0; --i) {
    const int kind = recent_get_field(i, RECENT_KIND);
    if (kind == kRadioKind) {
      // A radio entry that passes stays stored but gets no visible row from this function; the
      // same holds for kinds that are neither radio nor file.
      if (!radio_entry_valid(i)) remove_entry(i);
      continue;
    }
    if (!kind_is_file(kind)) continue;
    if (file_entry_valid(i)) {
      visible_push(i);
    } else {
      remove_entry(i);
    }
  }
  if (g_recent.focus >= g_recent.visible_count) g_recent.focus = 0;
}

// Gives the entry index, not the row, of the first visible match, which is the newest one. Stored
// entries without a visible row are not found.
int recent_find_kind(int kind) {
  for (int k = 0; k < g_recent.visible_count; ++k) {
    if (recent_get_field(g_recent.visible[k], RECENT_KIND) == kind) return g_recent.visible[k];
  }
  return -1;
}

int recent_visible_count() { return g_recent.visible_count; }

int recent_visible_index(int row) {
  if (row < 0 || row >= g_recent.visible_count) return -1;
  return g_recent.visible[row];
}

int recent_focus() { return g_recent.focus; }
int recent_is_open() { return g_recent.open; }
