/*
 * Keeps the folder and file tree of the disk in one table of nodes that refer to each other by
 * 16-bit index, with their names packed in a pool that is only ever appended to. Lookups split a
 * path and follow the sibling chains downwards, while path building climbs the parent links and
 * writes the names back from the top. New nodes take an unused slot first and a deleted one only
 * when the table is full. Removal unlinks a node but leaves its slot and name for reuse. The
 * table, dirty flag and disk-space figures are shared state, and filedb_init must succeed before
 * nodes can be reached.
 */
#include "core/filedb.hpp"

#include "core/disk_text.hpp"
#include "core/wstr.hpp"
#include "core/journal.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Recursive, so a thread that already holds it can call filedb_remove, which locks again. The
// other functions here that change the tree do not lock by themselves and rely on the caller.
std::recursive_mutex g_lock;
filedb_t g_db;
uint8_t g_dirty = 0;
uint64_t g_total_bytes = 0;
uint64_t g_free_bytes = 0;


bool live_folder(const filedb_node_t* n) { return n && !n->deleted && n->type == FTYPE_FOLDER; }

}  // namespace

void filedb_lock() { g_lock.lock(); }
void filedb_unlock() { g_lock.unlock(); }

// ---- Set-up and state ------------------------------------------------------------

int filedb_alloc(filedb_t* db, uint16_t slots, uint32_t pool_bytes) {
  // Zero for either size selects the default. The old contents of db are overwritten without being
  // freed, so a table in use must go through filedb_free first, as filedb_init does. Returns -1
  // when the nodes cannot be allocated and -2 when the pool cannot.
  if (!db) return -1;
  if (slots == 0) slots = FILEDB_DEFAULT_SLOTS;
  if (pool_bytes == 0) pool_bytes = FILEDB_DEFAULT_POOL;
  // Clearing the low bit keeps the size even, for example 819201 becomes 819200.
  pool_bytes &= ~1u;  // names are 16-bit units
  *db = filedb_t{};
  db->nodes = static_cast<filedb_node_t*>(std::calloc(slots, sizeof(filedb_node_t)));
  if (!db->nodes) return -1;
  db->pool = static_cast<uint8_t*>(std::calloc(pool_bytes, 1));
  if (!db->pool) {
    std::free(db->nodes);
    db->nodes = nullptr;
    return -2;
  }
  db->capacity = slots;
  db->pool_size = pool_bytes;
  return 0;
}

// Resetting the struct afterwards makes a second call harmless and leaves count at 0, so
// filedb_node then finds nothing.
void filedb_free(filedb_t* db) {
  if (!db) return;
  std::free(db->nodes);
  std::free(db->pool);
  *db = filedb_t{};
}

// Drops any earlier tree, so node pointers and ids held from before are invalid afterwards. The
// new table is empty, without even a root node, and is freed again when the disk's mount directory
// is absent.
int filedb_init() {
  g_total_bytes = 0;
  g_free_bytes = 0;
  filedb_free(&g_db);
  if (filedb_alloc(&g_db, 0, 0) != 0) return -1;
  if (!path_exists("/mnt/hdd")) {
    filedb_free(&g_db);
    return -1;
  }
  g_dirty = 0;
  return 0;
}

void filedb_release() { filedb_free(&g_db); }
filedb_t* filedb_table() { return &g_db; }
int filedb_is_dirty() { return g_dirty; }
// The journal is told on every call that sets the flag, even if it was set already, and not when
// the flag is cleared.
void filedb_set_dirty(int flag) {
  g_dirty = flag ? 1 : 0;
  if (flag) journal_note_unsaved();
}

// Hands out the remembered figures without asking the disk. Either pointer may be null, but not
// both.
int filedb_disk_space(uint64_t* total, uint64_t* free_bytes) {
  if (!total && !free_bytes) return -1;
  if (total) *total = g_total_bytes;
  if (free_bytes) *free_bytes = g_free_bytes;
  return 0;
}

void filedb_set_disk_space(uint64_t total, uint64_t free_bytes) {
  g_total_bytes = total;
  g_free_bytes = free_bytes;
}

// Deleted slots are counted only when at most 4 unused ones remain, so the usual call avoids
// walking the table and gives a lower bound. With capacity 15000, count 14998 and 10 deleted nodes
// the result is 2 + 10 = 12.
uint16_t filedb_free_nodes() {
  uint32_t spare = static_cast<uint16_t>(g_db.capacity - g_db.count);
  if (spare <= 4)
    for (uint32_t i = 0; i < g_db.count; ++i)
      if (g_db.nodes[i].deleted) ++spare;
  return static_cast<uint16_t>(spare > 0xFFFF ? 0xFFFF : spare);
}

int filedb_has_free_nodes() { return filedb_free_nodes() > 4 ? 1 : 0; }

// ---- Node access ----------------------------------------------------------------

filedb_node_t* filedb_node(unsigned id) {
  // Only the low 16 bits count, so 65537 means node 1. Id 0 yields slot 0 rather than null once
  // the table has entries, and deleted nodes are returned too, so callers must test for both where
  // it matters.
  id &= 0xFFFF;
  if (!g_db.nodes || id >= g_db.count) return nullptr;
  return &g_db.nodes[id];
}

uint16_t filedb_first_folder(unsigned id) {
  filedb_node_t* n = filedb_node(id);
  return live_folder(n) ? n->first_folder : 0;
}

uint16_t filedb_first_file(unsigned id) {
  filedb_node_t* n = filedb_node(id);
  return live_folder(n) ? n->first_file : 0;
}

// Unlike the first-child queries this does not check the deleted flag: a removed node still gives
// its old neighbour until its slot is reused.
uint16_t filedb_prev(unsigned id) {
  filedb_node_t* n = filedb_node(id);
  return n ? n->prev : 0;
}

uint16_t filedb_next(unsigned id) {
  filedb_node_t* n = filedb_node(id);
  return n ? n->next : 0;
}

int filedb_set_file_value(unsigned id, int16_t value) {
  filedb_node_t* n = filedb_node(id);
  if (!n) return -1;
  if (n->type == FTYPE_FOLDER) return -2;
  n->value = value;
  return 0;
}

int filedb_get_file_value(unsigned id) {
  filedb_node_t* n = filedb_node(id);
  // -10 reports a missing node or a folder.
  if (!n || n->type == FTYPE_FOLDER) return -10;
  return n->value;
}

int filedb_count_index(int type) {
  switch (ftype_category(type)) {
    case GROUP_VIDEO: return FILEDB_COUNT_VIDEO;
    case GROUP_AUDIO: return FILEDB_COUNT_AUDIO;
    case GROUP_IMAGE: return FILEDB_COUNT_IMAGE;
    case GROUP_TEXT: return FILEDB_COUNT_TEXT;
    case GROUP_OTHER:
    case GROUP_UNKNOWN: return FILEDB_COUNT_OTHER;
    default: return -1;
  }
}

// ---- Lookup and paths ----------------------------------------------------------------

int filedb_compare_nodes(const filedb_node_t* a, const filedb_node_t* b) {
  // Folders sort before files whatever their names, which is the order of a sibling chain. A node
  // without a name compares as an empty string.
  bool fa = a->type == FTYPE_FOLDER, fb = b->type == FTYPE_FOLDER;
  if (fa != fb) return fa ? -1 : 1;
  static const uint16_t empty[] = {0};
  return wstr_compare_nocase(a->name ? a->name : empty, b->name ? b->name : empty);
}

int filedb_find(const char* path, int ignore_case) {
  if (!path) return 0;
  uint16_t wide[FILEDB_PATH_UNITS];
  if (disk_utf8_to_ucs2(path, std::strlen(path) + 1, wide, FILEDB_PATH_UNITS) < 0) return 0;
  return filedb_find_ucs2(wide, ignore_case);
}

// Returns the node id, or 0 when nothing matches. The path must start with '/', and "/" alone is
// the root. For "/a/b", "a" is sought among the root's children and "b" among those of the match.
int filedb_find_ucs2(const uint16_t* path, int ignore_case) {
  if (!path || path[0] != '/') return 0;
  if (path[1] == 0) return FILEDB_ROOT;
  if (g_db.count <= FILEDB_ROOT) return 0;
  uint16_t buf[FILEDB_PATH_UNITS];
  size_t len = 0;
  while (len < FILEDB_PATH_UNITS - 1 && path[len]) {
    buf[len] = path[len];
    ++len;
  }
  if (path[len]) return 0;  // longer than a path can be
  buf[len] = 0;
  // Folders head the chain and files follow, so starting at the first folder covers both; the
  // first file is the start only when there are no sub-folders.
  uint16_t cur = filedb_first_folder(FILEDB_ROOT);
  if (!cur) cur = filedb_first_file(FILEDB_ROOT);
  size_t pos = 1;  // after the leading '/'
  for (;;) {
    size_t end = pos;
    while (buf[end] && buf[end] != '/') ++end;
    // Has to be noted before the separator is overwritten with a terminator, after which the two
    // cases look the same.
    bool last = buf[end] == 0;
    buf[end] = 0;
    const uint16_t* comp = buf + pos;
    uint16_t match = 0;
    // The chain is walked at most count times, so a damaged chain cannot loop.
    for (uint32_t steps = 0; cur && steps < g_db.count; ++steps) {
      filedb_node_t* n = filedb_node(cur);
      if (!n) break;
      if (!n->deleted && n->name &&
          (ignore_case ? wstr_compare_nocase(comp, n->name) : wstr_compare(comp, n->name)) == 0) {
        match = cur;
        break;
      }
      cur = n->next;
    }
    if (!match) return 0;
    if (last) return match;
    pos = end + 1;
    size_t next_end = pos;
    while (buf[next_end] && buf[next_end] != '/') ++next_end;
    // Another component follows the next one, so the next one must be a folder and a match without
    // sub-folders ends the search.
    if (buf[next_end] == '/') {
      cur = filedb_first_folder(match);
      if (!cur) return 0;
    } else {
      cur = filedb_first_folder(match);
      if (!cur) cur = filedb_first_file(match);
    }
  }
}

// A path takes at most 511 units plus the terminator.
int filedb_path_ucs2(unsigned id, uint16_t* out) {
  if (!out) return -1;
  out[0] = 0;
  filedb_node_t* n = filedb_node(id);
  if (!n || id == 0) return -1;
  if ((id & 0xFFFF) == FILEDB_ROOT) {
    out[0] = '/';
    out[1] = 0;
    return 1;
  }
  // Collect the chain of ids up to the root, then write names from the top.
  uint16_t chain[FILEDB_PATH_UNITS / 2];
  int depth = 0;
  unsigned cur = id & 0xFFFF;
  while (cur != FILEDB_ROOT) {
    filedb_node_t* c = filedb_node(cur);
    // Each level needs at least a '/' and one name unit, so 256 entries are enough for any path
    // that fits in 512 units. The same limit ends the climb if parent links form a loop.
    if (!c || cur == 0 || depth >= static_cast<int>(sizeof chain / sizeof chain[0])) return -1;
    chain[depth++] = static_cast<uint16_t>(cur);
    cur = c->parent;
  }
  size_t len = 0;
  for (int i = depth - 1; i >= 0; --i) {
    const uint16_t* name = g_db.nodes[chain[i]].name;
    if (!name) return -1;
    size_t nl = wstr_len(name);
    if (len + 1 + nl >= FILEDB_PATH_UNITS) {
      out[0] = 0;
      return -1;
    }
    out[len++] = '/';
    std::memcpy(out + len, name, nl * sizeof(uint16_t));
    len += nl;
  }
  out[len] = 0;
  return static_cast<int>(len);
}

int filedb_path_utf8(unsigned id, char* out) {
  if (!out) return -1;
  out[0] = 0;
  uint16_t wide[FILEDB_PATH_UNITS];
  if (filedb_path_ucs2(id, wide) < 0) return -1;
  // Every failed conversion gives -1, also one the converter reports with an
  // error number (a path that does not fit, an unpaired surrogate in a
  // name): callers test the sign only, and would take the cut or partial
  // path for the node's own, opening or remembering another folder.
  return disk_ucs2_to_utf8(wide, out, FILEDB_PATH_BYTES) < 0 ? -1 : 0;
}

int filedb_full_path(unsigned id, char* out) {
  if (!out) return -1;
  char rel[FILEDB_PATH_BYTES];
  out[0] = 0;
  if (filedb_path_utf8(id, rel) < 0) return -1;
  size_t n = std::strlen(rel);
  // 8 is the length of "/mnt/hdd", so the relative path may have at most 503 bytes, leaving one
  // for the terminator. The root gives "/mnt/hdd/" and returns 9.
  if (8 + n >= FILEDB_PATH_BYTES) return -1;
  std::memcpy(out, "/mnt/hdd", 8);
  std::memcpy(out + 8, rel, n + 1);
  return static_cast<int>(8 + n);
}

// ---- Changing the tree ----------------------------------------------------------------

int filedb_free_slot(filedb_t* db, int* reuse, const uint16_t* name) {
  if (!db || !db->nodes) return -1;
  int dummy;
  if (!reuse) reuse = &dummy;
  // Appending comes first, so deleted slots stay untouched until the table is full.
  if (db->count < db->capacity) {
    *reuse = 0;
    return db->count;
  }
  // First choice is a deleted slot whose old name is at least as long, because its pool space can
  // be written over. The second pass takes any deleted slot, with reuse 0 so that the name gets
  // new pool space.
  size_t want = wstr_len(name);
  for (uint32_t i = 0; i < db->count; ++i) {
    filedb_node_t& n = db->nodes[i];
    if (n.deleted && n.name && wstr_len(n.name) >= want) {
      *reuse = 1;
      return static_cast<int>(i);
    }
  }
  for (uint32_t i = 0; i < db->count; ++i) {
    if (db->nodes[i].deleted) {
      *reuse = 0;
      return static_cast<int>(i);
    }
  }
  return -1;
}

int filedb_set_node(filedb_t* db, int reuse, int id, int deleted, const uint16_t* name, uint16_t parent,
                    uint16_t prev, uint16_t next, uint32_t cluster, ftype_t type) {
  // An id equal to count appends; a larger one is refused because it would leave a gap of unset
  // nodes.
  if (!db || !db->nodes || id < 0 || id >= db->capacity || id > db->count) return -1;
  filedb_node_t& n = db->nodes[id];
  if (deleted) {
    n = filedb_node_t{};
    n.deleted = 1;
  } else {
    if (!name) return -1;
    size_t units = wstr_len(name) + 1;
    // Includes the terminator: a three-letter name takes 4 units, 8 bytes.
    size_t bytes = units * sizeof(uint16_t);
    uint16_t* dst;
    if (reuse && n.name && wstr_len(n.name) + 1 >= units) {
      dst = n.name;
    } else {
      if (db->pool_used + bytes > db->pool_size) return -1;
      dst = reinterpret_cast<uint16_t*>(db->pool + db->pool_used);
      db->pool_used += static_cast<uint32_t>(bytes);
    }
    // The target pointer is kept in dst because the node is cleared next, which would lose n.name.
    // memmove allows name to overlap the pool space being written.
    std::memmove(dst, name, bytes);
    n = filedb_node_t{};
    n.name = dst;
    n.type = type;
    n.cluster = cluster;
    // Only this node's own links are stored. The neighbours and the parent's first-child fields
    // are left for the caller to update.
    n.parent = parent;
    n.prev = prev;
    n.next = next;
  }
  // Count grows last, so a failed append leaves the table's length unchanged.
  if (id == db->count) ++db->count;
  return id;
}

int filedb_new_file_node(filedb_t* db, int deleted, const uint16_t* name, uint16_t parent, uint16_t prev,
                         uint16_t next, uint32_t cluster, ftype_t type, uint32_t size, uint32_t time,
                         int16_t value) {
  int reuse = 0;
  int id = filedb_free_slot(db, &reuse, name);
  if (id < 0) return -1;
  if (filedb_set_node(db, reuse, id, deleted, name, parent, prev, next, cluster, type) < 0) return -1;
  if (!deleted) {
    filedb_node_t& n = db->nodes[id];
    n.size = size;
    n.mtime = time;
    n.value = value;
  }
  return id;
}

int filedb_new_folder_node(filedb_t* db, int deleted, const uint16_t* name, uint16_t parent, uint16_t prev,
                           uint16_t next, uint32_t cluster, uint16_t first_folder, uint16_t first_file,
                           const uint16_t counts[FILEDB_COUNTS]) {
  int reuse = 0;
  int id = filedb_free_slot(db, &reuse, name);
  if (id < 0) return -1;
  if (filedb_set_node(db, reuse, id, deleted, name, parent, prev, next, cluster, FTYPE_FOLDER) < 0) return -1;
  if (!deleted) {
    filedb_node_t& n = db->nodes[id];
    n.first_folder = first_folder;
    n.first_file = first_file;
    if (counts) std::memcpy(n.counts, counts, sizeof n.counts);
  }
  return id;
}

// Applies the changes to the folder and each ancestor up to the root, since a folder counts the
// files anywhere below it. Counters are held within 0 to 65535, so taking 1 from 0 leaves 0.
int filedb_add_counts(unsigned folder, int16_t video, int16_t audio, int16_t image, int16_t text,
                      int16_t other) {
  filedb_node_t* n = filedb_node(folder);
  if (!live_folder(n)) return -1;
  const int16_t d[FILEDB_COUNTS] = {video, audio, image, text, other};
  unsigned cur = folder & 0xFFFF;
  // Up to the root; the walk is bounded so a damaged parent chain cannot loop.
  for (uint32_t steps = 0; cur && steps <= g_db.count; ++steps) {
    filedb_node_t* f = filedb_node(cur);
    if (!f || f->type != FTYPE_FOLDER) break;
    for (int k = 0; k < FILEDB_COUNTS; ++k) {
      int v = f->counts[k] + d[k];
      f->counts[k] = static_cast<uint16_t>(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v));
    }
    if (cur == FILEDB_ROOT) break;
    cur = f->parent;
  }
  return 0;
}

int filedb_add_free_bytes(int32_t delta) {
  // Widened to 64 bits before negation, as the lowest 32-bit value has no positive counterpart.
  // Taking off more than is free sets the figure to 0 and returns -1.
  if (delta < 0 && static_cast<uint64_t>(-static_cast<int64_t>(delta)) > g_free_bytes) {
    g_free_bytes = 0;
    return -1;
  }
  g_free_bytes = static_cast<uint64_t>(static_cast<int64_t>(g_free_bytes) + delta);
  return 0;
}

int filedb_remove(unsigned id) {
  filedb_guard guard;
  filedb_node_t* n = filedb_node(id);
  // The two root nodes and a node already deleted are refused (-1): removed
  // again, a deleted node's counts would be taken off its folder twice and
  // its neighbours relinked around a node no longer in the chain.
  if (!n || n->deleted || (id & 0xFFFF) <= FILEDB_ROOT) return -1;
  // The comparisons with the parent's 16-bit fields below need the masked id.
  id &= 0xFFFF;
  bool file = n->type != FTYPE_FOLDER;
  if (file) {
    int k = filedb_count_index(n->type);
    if (k >= 0) {
      int16_t d[FILEDB_COUNTS] = {0, 0, 0, 0, 0};
      d[k] = -1;
      filedb_add_counts(n->parent, d[0], d[1], d[2], d[3], d[4]);
    }
  }
  // The link itself is tested as well because filedb_node(0) returns slot 0, which must not be
  // relinked as if it were a sibling.
  if (filedb_node_t* p = filedb_node(n->prev); p && n->prev) p->next = n->next;
  if (filedb_node_t* q = filedb_node(n->next); q && n->next) q->prev = n->prev;
  if (filedb_node_t* parent = filedb_node(n->parent); parent && parent->type == FTYPE_FOLDER) {
    if (parent->first_folder == id) {
      filedb_node_t* nx = filedb_node(n->next);
      // The next sibling may already be the first file. If folder 5 is followed by file 9,
      // removing 5 sets first_folder to 0 while first_file stays 9.
      parent->first_folder = (nx && n->next && nx->type == FTYPE_FOLDER) ? n->next : 0;
    }
    if (parent->first_file == id) parent->first_file = n->next;
  }
  if (file) g_free_bytes += n->size;
  // The name stays in place, so filedb_free_slot can later match the slot by name length.
  n->deleted = 1;
  filedb_set_dirty(1);
  return 0;
}
