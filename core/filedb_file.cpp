// The database file R7_ENTRY.SYS and the disk scan.
#include "core/disk_text.hpp"
#include "core/wstr.hpp"
#include "core/fat32.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/journal.hpp"
#include "platform/mount.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kSaveBuffer = 100000;
constexpr size_t kLoadBufferMin = 1048576;
constexpr size_t kLoadBufferMax = 16u * 1048576;  // far above any database of 16-bit ids
constexpr uint16_t kScanSlots = 3000;
constexpr uint32_t kScanPool = 524288;
constexpr int kMaxNameUnits = 255;

// Flags of the synchronous state-file writes.
constexpr int kStateWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_SYNC;

char g_path[64];

const char* db_path() {
  if (!g_path[0]) std::snprintf(g_path, sizeof g_path, "%s/%s", FILEDB_SYSTEM_DIR, FILEDB_FILE_NAME);
  return g_path;
}

void put_le(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Buffered writer that flushes when the next field would not fit.
struct field_writer {
  int slot;
  std::unique_ptr<uint8_t[]> buf{new uint8_t[kSaveBuffer]};
  size_t fill = 0;
  int error = 0;

  bool put(int code, const void* data, size_t n) {
    if (error) return false;
    if (fill + n > kSaveBuffer) {
      if (!flush()) {
        error = code;
        return false;
      }
    }
    return buf_append(buf.get(), kSaveBuffer, &fill, data, n) == 0 || (error = code, false);
  }
  bool put_int(int code, uint64_t v, int n) {
    uint8_t b[8];
    put_le(b, v, n);
    return put(code, b, static_cast<size_t>(n));
  }
  bool flush() {
    size_t done = 0;
    while (done < fill) {
      ssize_t w = hdd_write(slot, buf.get() + done, fill - done);
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    fill = 0;
    return true;
  }
};

// Bounds-checked reader over the loaded bytes.
struct field_reader {
  const uint8_t* data;
  size_t len;
  size_t pos = 0;
  bool ok = true;
  uint64_t get(int n) {
    if (!ok || pos + static_cast<size_t>(n) > len) {
      ok = false;
      return 0;
    }
    uint64_t v = get_le(data + pos, n);
    pos += static_cast<size_t>(n);
    return v;
  }
};

}  // namespace

const char* filedb_file_path() { return db_path(); }

int buf_append(uint8_t* buffer, size_t capacity, size_t* fill, const void* data, size_t n) {
  if (!buffer || !fill || *fill > capacity || n > capacity - *fill) return -1;
  if (n) std::memcpy(buffer + *fill, data, n);
  *fill += n;
  return 0;
}

int file_read_all(uint8_t* buffer, size_t size, const char* path) {
  int slot = hdd_open(path, O_RDONLY, 0);
  if (slot < 0) return -1;
  std::memset(buffer, 0, size);
  ssize_t got = hdd_read(slot, buffer, size);
  hdd_close(slot);
  return got < 0 ? -1 : static_cast<int>(got);
}

int filedb_check_marker(const void* p, int kind) {
  if (!p) return -1;
  uint32_t v = static_cast<uint32_t>(get_le(static_cast<const uint8_t*>(p), 4));
  switch (kind) {
    case 0: return v == FILEDB_MARK_START ? 0 : -1;
    case 1: return v == FILEDB_MARK_NODE ? 0 : -1;
    case 2: return v == FILEDB_MARK_END ? 0 : -1;
    default: return -1;
  }
}

int filedb_entry_exists() { return path_exists(db_path()); }
int filedb_delete_entry_file() { return hdd_remove(db_path()); }

// ---- Save ----------------------------------------------------------------

int filedb_save() {
  filedb_guard guard;
  filedb_t* db = filedb_table();
  if (!db->nodes) return -1;
  path_mkdirs(FILEDB_SYSTEM_DIR);
  // Written beside the old file and renamed over it: a write that fails
  // half-way (a full disk, a power cut) leaves the database of the last save
  // instead of a cut file, which the next start would delete and rescan,
  // losing every value stored with the nodes.
  char tmp[80];
  std::snprintf(tmp, sizeof tmp, "%s.new", db_path());
  field_writer w;
  w.slot = hdd_open(tmp, kStateWriteFlags, 0666);
  if (w.slot < 0) return -1;
  const uint32_t vlen = static_cast<uint32_t>(std::strlen(FILEDB_VERSION));
  uint64_t total = 0, free_bytes = 0;
  filedb_disk_space(&total, &free_bytes);
  // The header always fits the empty buffer.
  w.put_int(-1, vlen, 4);
  w.put(-1, FILEDB_VERSION, vlen);
  w.put_int(-1, total, 8);
  w.put_int(-1, free_bytes, 8);
  w.put_int(-1, FILEDB_MARK_START, 4);
  w.put_int(-1, db->count, 2);
  for (uint32_t id = 0; id < db->count && !w.error; ++id) {
    const filedb_node_t& n = db->nodes[id];
    w.put_int(-12, FILEDB_MARK_NODE, 4);
    bool live = !n.deleted && n.name;
    w.put_int(-13, live ? 0 : 1, 1);
    if (!live) continue;
    w.put_int(-14, n.type, 1);
    w.put_int(-15, n.cluster, 4);
    for (const uint16_t* u = n.name;; ++u) {
      w.put_int(-16, *u, 2);
      if (!*u || w.error) break;
    }
    w.put_int(-17, n.parent, 2);
    w.put_int(-18, n.prev, 2);
    w.put_int(-19, n.next, 2);
    if (n.type == FTYPE_FOLDER) {
      w.put_int(-20, n.first_folder, 2);
      w.put_int(-21, n.first_file, 2);
      uint8_t counts[2 * FILEDB_COUNTS];
      for (int k = 0; k < FILEDB_COUNTS; ++k) put_le(counts + 2 * k, n.counts[k], 2);
      // The buffer is written out first when fewer than 12 bytes are free.
      if (kSaveBuffer - w.fill < 12 && !w.error && !w.flush()) w.error = -22;
      w.put(-22, counts, sizeof counts);
    } else {
      w.put_int(-24, n.size, 4);
      w.put_int(-25, n.mtime, 4);
    }
  }
  w.put_int(-27, FILEDB_MARK_END, 4);
  int result = w.error;
  if (!result && !w.flush()) result = -28;
  if (hdd_close(w.slot) != 0 && !result) result = -28;
  if (!result && hdd_rename(tmp, db_path()) != 0) result = -28;
  if (result) {
    hdd_remove(tmp);
    return result;
  }
  filedb_set_dirty(0);
  journal_note_saved();
  return 0;
}

// ---- Load ----------------------------------------------------------------

namespace {

int restore_full_size(filedb_t* db);

int load_records(const uint8_t* data, size_t len) {
  filedb_t* db = filedb_table();
  if (len < 4) return -2;
  if (filedb_check_marker(data + len - 4, 2) != 0) return -3;
  field_reader r{data, len - 4};
  uint32_t vlen = static_cast<uint32_t>(r.get(4));
  const size_t want = std::strlen(FILEDB_VERSION);
  if (!r.ok || vlen != want || r.pos + vlen > r.len || std::memcmp(data + r.pos, FILEDB_VERSION, vlen) != 0)
    return -4;
  r.pos += vlen;
  uint64_t total = r.get(8);
  uint64_t free_bytes = r.get(8);
  if (!r.ok) return -5;
  filedb_set_disk_space(total, free_bytes);
  if (r.get(4) != FILEDB_MARK_START || !r.ok) return -5;
  uint32_t n = static_cast<uint32_t>(r.get(2));
  // A count below 2 cannot hold the two root folders (checked below).
  if (!r.ok || n < 2) return -5;
  uint32_t take = std::min<uint32_t>(n, db->capacity);
  uint16_t name[kMaxNameUnits + 1];
  for (uint32_t id = 0; id < take; ++id) {
    if (r.get(4) != FILEDB_MARK_NODE) return -5;
    uint64_t deleted = r.get(1);
    if (!r.ok) return -5;
    if (deleted) {
      if (filedb_new_file_node(db, 1, nullptr, 0, 0, 0, 0, 0, 0, 0, 0) != static_cast<int>(id)) return -5;
      continue;
    }
    ftype_t type = static_cast<ftype_t>(r.get(1));
    uint32_t cluster = static_cast<uint32_t>(r.get(4));
    int units = 0;
    for (;;) {
      uint16_t u = static_cast<uint16_t>(r.get(2));
      // A name longer than a FAT name (255 units) would run past the name
      // buffer: the file is damaged.
      if (!r.ok || units > kMaxNameUnits) return -5;
      name[units++] = u;
      if (!u) break;
    }
    uint16_t links[3];
    // A link to an id past the node count is unsafe: the nodes it names do
    // not exist, and the updater that links a new file between two
    // neighbours would write through the missing node (a crash when a file
    // is copied or recorded into that folder).
    for (uint16_t& l : links) {
      l = static_cast<uint16_t>(r.get(2));
      if (l >= n) r.ok = false;
    }
    if (!r.ok) return -5;
    int made;
    if (type == FTYPE_FOLDER) {
      uint16_t first_folder = static_cast<uint16_t>(r.get(2));
      uint16_t first_file = static_cast<uint16_t>(r.get(2));
      uint16_t counts[FILEDB_COUNTS];
      for (uint16_t& c : counts) c = static_cast<uint16_t>(r.get(2));
      // The same for the first sub-folder and first file.
      if (!r.ok || first_folder >= n || first_file >= n) return -5;
      made = filedb_new_folder_node(db, 0, name, links[0], links[1], links[2], cluster, first_folder, first_file,
                                    counts);
    } else {
      uint32_t size = static_cast<uint32_t>(r.get(4));
      uint32_t time = static_cast<uint32_t>(r.get(4));
      if (!r.ok) return -5;
      made = filedb_new_file_node(db, 0, name, links[0], links[1], links[2], cluster, type, size, time, 0);
    }
    if (made != static_cast<int>(id)) return -5;
  }
  // Nodes 0 and 1 must be live folders: every walk of the disk starts at the
  // root, so a file that lacks them would load as an empty disk (no file to
  // browse or play, a copy or recording refused for want of the root
  // folder), and being loaded it would never be replaced by a scan.
  for (unsigned id : {0u, 1u}) {
    filedb_node_t* node = filedb_node(id);
    if (!node || node->deleted || node->type != FTYPE_FOLDER) return -5;
  }
  return 0;
}

}  // namespace

int filedb_load() {
  filedb_guard guard;
  filedb_t* db = filedb_table();
  if (restore_full_size(db) != 0) return -1;
  db->count = 0;
  db->pool_used = 0;
  struct stat st;
  // The buffer takes the whole file (one byte more, so that a file that grew
  // meanwhile is not taken for a whole one); 1 MiB when its size is unknown.
  // A full database of long names is larger than 1 MiB, and a fixed 1 MiB
  // buffer would take its good file for a cut one.
  size_t size = kLoadBufferMin;
  if (hdd_stat(db_path(), &st) == 0 && st.st_size >= 0)
    size = std::min<size_t>(static_cast<size_t>(st.st_size) + 1, kLoadBufferMax);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size]);
  int result;
  int got = buf ? file_read_all(buf.get(), size, db_path()) : -1;
  if (got < 0)
    result = -1;
  else
    result = load_records(buf.get(), static_cast<size_t>(got));
  if (result != 0) {
    db->count = 0;
    db->pool_used = 0;
    hdd_remove(db_path());
    return result;
  }
  filedb_trim(db);
  filedb_set_dirty(0);
  return 0;
}

int filedb_trim(filedb_t* db) {
  if (!db) return -1;
  // The pool only shrinks in what it offers: names stay where they are.
  if (db->pool_size - db->pool_used > FILEDB_SPARE_POOL) db->pool_size = db->pool_used + FILEDB_SPARE_POOL;
  if (static_cast<uint32_t>(db->capacity - db->count) > FILEDB_SPARE_SLOTS) {
    uint16_t cap = static_cast<uint16_t>(db->count + FILEDB_SPARE_SLOTS);
    void* p = std::realloc(db->nodes, static_cast<size_t>(cap) * sizeof(filedb_node_t));
    if (p) {
      db->nodes = static_cast<filedb_node_t*>(p);
      db->capacity = cap;
    }
  }
  return 0;
}

// ---- Scan ----------------------------------------------------------------

int filedb_attach_children(filedb_t* db, filedb_t* tmp, unsigned folder) {
  if (!db || !tmp || !db->nodes) return -1;
  if (db->count >= db->capacity) return -1;
  uint32_t n = std::min<uint32_t>(tmp->count, static_cast<uint32_t>(db->capacity - db->count));
  uint16_t first_folder = 0, first_file = 0;
  uint16_t last = 0;
  bool have_last = false;  // node 0 may be the first attached (the scan's root nodes)
  for (uint32_t i = 0; i < n; ++i) {
    const filedb_node_t& src = tmp->nodes[i];
    size_t bytes = (wstr_len(src.name) + 1) * sizeof(uint16_t);
    if (!src.name || db->pool_used + bytes > db->pool_size) break;
    uint16_t id = db->count;
    filedb_node_t& dst = db->nodes[id];
    dst = src;
    dst.name = reinterpret_cast<uint16_t*>(db->pool + db->pool_used);
    std::memcpy(dst.name, src.name, bytes);
    db->pool_used += static_cast<uint32_t>(bytes);
    dst.parent = static_cast<uint16_t>(folder);
    dst.prev = last;
    dst.next = 0;
    if (have_last) db->nodes[last].next = id;
    last = id;
    have_last = true;
    ++db->count;
    if (dst.type == FTYPE_FOLDER) {
      if (!first_folder) first_folder = id;
    } else if (!first_file) {
      first_file = id;
    }
  }
  filedb_node_t* f = filedb_node(folder);
  if (f) {
    f->first_folder = first_folder;
    f->first_file = first_file;
  }
  return 0;
}

namespace {

// Reads one folder's entries into the work area (sorted) and attaches them.
// Returns the folder status: 0, 11 (damage seen), -3/-4 (a node could not be made);
// *full is set when the database has no room left.
int scan_folder(int volume, unsigned folder, filedb_t& tmp, bool* full) {
  filedb_node_t* f = filedb_node(folder);
  tmp.count = 0;
  tmp.pool_used = 0;
  int status = 0;
  int16_t counts[FILEDB_COUNTS] = {0, 0, 0, 0, 0};
  int dir = f ? fat_opendir(volume, f->cluster) : -1;
  if (dir < 0) return 11;
  char folder_path[FILEDB_PATH_BYTES];
  bool have_path = filedb_full_path(folder, folder_path) >= 0;
  if (have_path && std::strcmp(folder_path, "/mnt/hdd/") == 0) folder_path[8] = 0;
  fat_dirent_t e;
  uint16_t name[512];
  while (fat_readdir(dir, &e) == 0) {
    if ((e.attr & FAT_ATTR_HIDDEN) || e.short_name[0] == '.') continue;
    if (tmp.count >= tmp.capacity) break;
    if (e.name_kind == 1) {
      if (e.long_name[0] == '.') continue;
      size_t n = wstr_len(e.long_name);
      std::memcpy(name, e.long_name, (n + 1) * sizeof(uint16_t));
    } else {
      bool ascii = true;
      for (const char* c = e.short_name; *c; ++c) ascii = ascii && static_cast<unsigned char>(*c) < 0x80;
      if (!ascii || disk_utf8_to_ucs2(e.short_name, sizeof e.short_name, name, 512) < 0) continue;
    }
    if (e.attr & FAT_ATTR_DIR) {
      if (e.cluster < 2) status = 11;
      if (filedb_new_folder_node(&tmp, 0, name, 0, 0, 0, e.cluster, 0, 0, nullptr) < 0) {
        status = -3;
        break;
      }
      continue;
    }
    ftype_t type;
    size_t sl = std::strlen(e.short_name);
    if (sl >= 4 && strcasecmp(e.short_name + sl - 4, ".asf") == 0) {
      char utf8[FILEDB_PATH_BYTES];
      char full[FILEDB_PATH_BYTES];
      if (!have_path || disk_ucs2_to_utf8(name, utf8, sizeof utf8) < 0) continue;
      if (std::snprintf(full, sizeof full, "%s/%s", folder_path, utf8) >= static_cast<int>(sizeof full)) continue;
      int probe = ftype_probe_asf(full);
      type = probe < 0 ? FTYPE_UNKNOWN : static_cast<ftype_t>(probe);
    } else {
      type = ftype_from_ucs2_name(name);
    }
    uint32_t time = static_cast<uint32_t>(e.date) << 16 | e.time;
    if (filedb_new_file_node(&tmp, 0, name, 0, 0, 0, e.cluster, type, e.size, time, 0) < 0) {
      status = -4;
      break;
    }
    int k = filedb_count_index(type);
    if (k >= 0 && counts[k] < INT16_MAX) ++counts[k];
  }
  fat_closedir(dir);
  if (tmp.count >= 2)
    std::stable_sort(tmp.nodes, tmp.nodes + tmp.count,
                     [](const filedb_node_t& a, const filedb_node_t& b) { return filedb_compare_nodes(&a, &b) < 0; });
  filedb_add_counts(folder, counts[0], counts[1], counts[2], counts[3], counts[4]);
  if (tmp.count && filedb_attach_children(filedb_table(), &tmp, folder) < 0) *full = true;
  return status;
}

}  // namespace

namespace {
// A trimmed database (after a load or scan) gets its full size back before it is
// filled again; -1 when that allocation fails.
int restore_full_size(filedb_t* db) {
  if (db->nodes && db->capacity >= FILEDB_DEFAULT_SLOTS && db->pool_size >= FILEDB_DEFAULT_POOL) return 0;
  filedb_free(db);
  return filedb_alloc(db, 0, 0) == 0 ? 0 : -1;
}
}  // namespace

int filedb_scan_disk() {
  filedb_guard guard;
  filedb_t* db = filedb_table();
  if (restore_full_size(db) != 0) return -2;
  db->count = 0;
  db->pool_used = 0;
  plat_fs_sync();
  int volume = fat_open("/dev/hda", 0);
  if (volume < 0) {
    // A damaged boot record leaves the device open as the volume: release it.
    for (int slot = 0; slot < HDD_SLOT_COUNT; ++slot)
      if (fat_close(slot) == 0) break;
    return -1;
  }
  int64_t root_cluster = fat_root_cluster(volume);
  if (root_cluster < 0) {
    fat_close(volume);
    return -1;
  }
  // A root folder that cannot be read (its cluster below 2 or past the
  // volume) is a folder the scan cannot open: status 11, and the database
  // holds the two root nodes.
  filedb_t tmp{};
  if (filedb_alloc(&tmp, kScanSlots, kScanPool) != 0) {
    fat_close(volume);
    return -2;
  }
  static const uint16_t root_name[] = {'/', 0};
  if (filedb_new_folder_node(&tmp, 0, root_name, 0, 0, 0, static_cast<uint32_t>(root_cluster), 0, 0, nullptr) != 0) {
    filedb_free(&tmp);
    fat_close(volume);
    return -3;
  }
  if (filedb_new_folder_node(&tmp, 0, root_name, 0, 0, 0, static_cast<uint32_t>(root_cluster), 0, 0, nullptr) != 1) {
    filedb_free(&tmp);
    fat_close(volume);
    return -4;
  }
  // Attached under parent 0 they become nodes 0 and 1, linked to each other,
  // node 0's first sub-folder being 1.
  filedb_attach_children(db, &tmp, 0);
  int result = 0;
  bool full = false;
  for (unsigned folder = FILEDB_ROOT; folder && !full;) {
    int status = scan_folder(volume, folder, tmp, &full);
    if (status == 11) result = 11;
    unsigned next = 0;
    for (unsigned id = folder + 1; id < db->count; ++id) {
      const filedb_node_t& n = db->nodes[id];
      if (!n.deleted && n.type == FTYPE_FOLDER) {
        next = id;
        break;
      }
    }
    folder = next;
  }
  filedb_free(&tmp);
  uint64_t total = 0, free_bytes = 0;
  if (fat_space(volume, &total, &free_bytes) == 0) filedb_set_disk_space(total, free_bytes);
  fat_close(volume);
  filedb_trim(db);
  filedb_set_dirty(1);
  filedb_save();
  return result;
}
