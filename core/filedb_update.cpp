// Database updates by path, refresh after a copy, and recording names.
#include "core/dirlist.hpp"
#include "core/disk_text.hpp"
#include "core/wstr.hpp"
#include "core/disk_settings.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/playlist.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr int kMaxQueue = 1000;

bool folder_node(unsigned id) {
  filedb_node_t* n = filedb_node(id);
  return n && !n->deleted && n->type == FTYPE_FOLDER;
}

// The last node of a folder's chain, 0 for an empty folder.
uint16_t chain_last(unsigned folder) {
  uint16_t cur = filedb_first_file(folder);
  if (!cur) cur = filedb_first_folder(folder);
  uint16_t last = 0;
  uint32_t limit = static_cast<uint32_t>(filedb_table()->count) + 1;
  while (cur && limit--) {
    last = cur;
    cur = filedb_next(cur);
  }
  return last;
}

}  // namespace

int filedb_add_path(const char* path, int type) {
  filedb_guard guard;
  if (!path) return -2;
  char full[FILEDB_PATH_BYTES];
  if (std::strcmp(path, "/") == 0) {
    std::snprintf(full, sizeof full, "/mnt/hdd");
  } else if (std::snprintf(full, sizeof full, "%s/%s", "/mnt/hdd", path[0] == '/' ? path + 1 : path) >=
             static_cast<int>(sizeof full)) {
    return -1;
  }
  size_t fl = std::strlen(full);
  if (fl > 1 && full[fl - 1] == '/') full[fl - 1] = 0;
  struct stat st;
  if (hdd_lstat(full, &st) != 0) return -1;
  bool is_dir = S_ISDIR(st.st_mode);

  char folder_path[FILEDB_PATH_BYTES];
  if (std::strlen(path) >= sizeof folder_path || path_dirname(path, folder_path) != 0) return -2;
  int folder = filedb_find(folder_path, 1);
  if (folder <= 0 || !folder_node(static_cast<unsigned>(folder))) return -3;
  char copy[FILEDB_PATH_BYTES], base[FILEDB_PATH_BYTES];
  std::snprintf(copy, sizeof copy, "%s", path);
  if (path_basename(copy, base) != 0 || !base[0] || std::strcmp(base, "/") == 0) return -4;
  uint16_t name[512];
  if (disk_utf8_to_ucs2(base, std::strlen(base) + 1, name, 512) < 0) return -5;

  // Place in the folder's chain.
  uint16_t next = 0;
  bool found_place = false;
  uint32_t limit = static_cast<uint32_t>(filedb_table()->count) + 1;
  if (is_dir) {
    for (uint16_t cur = filedb_first_folder(folder); cur && limit--; cur = filedb_next(cur)) {
      filedb_node_t* n = filedb_node(cur);
      if (!n || n->type != FTYPE_FOLDER) break;
      if (n->deleted || !n->name) continue;
      int c = wstr_compare_nocase(n->name, name);
      if (c == 0) return -7;
      if (c > 0) {
        next = cur;
        found_place = true;
        break;
      }
    }
    if (!found_place) next = filedb_first_file(folder);
  } else {
    for (uint16_t cur = filedb_first_file(folder); cur && limit--; cur = filedb_next(cur)) {
      filedb_node_t* n = filedb_node(cur);
      if (!n) break;
      if (n->deleted || !n->name) continue;
      int c = wstr_compare_nocase(n->name, name);
      if (c == 0) return -7;
      if (c > 0) {
        next = cur;
        break;
      }
    }
  }
  uint16_t prev = next ? filedb_prev(next) : chain_last(static_cast<unsigned>(folder));

  filedb_t* db = filedb_table();
  int id;
  ftype_t ftype = 0;
  if (is_dir) {
    id = filedb_new_folder_node(db, 0, name, static_cast<uint16_t>(folder), prev, next, 0, 0, 0, nullptr);
  } else {
    ftype = static_cast<ftype_t>(type ? type : ftype_from_name(full));
    id = filedb_new_file_node(db, 0, name, static_cast<uint16_t>(folder), prev, next, 0, ftype,
                              static_cast<uint32_t>(st.st_size), static_cast<uint32_t>(st.st_mtime), 0);
  }
  if (id < 0) return -8;
  if (!is_dir) {
    int k = filedb_count_index(ftype);
    if (k >= 0) {
      int16_t d[FILEDB_COUNTS] = {0, 0, 0, 0, 0};
      d[k] = 1;
      filedb_add_counts(static_cast<unsigned>(folder), d[0], d[1], d[2], d[3], d[4]);
    }
    playq_fit_group(static_cast<unsigned>(folder), ftype_category(ftype));
  }
  if (prev) filedb_node(prev)->next = static_cast<uint16_t>(id);
  if (next) filedb_node(next)->prev = static_cast<uint16_t>(id);
  filedb_node_t* f = filedb_node(static_cast<unsigned>(folder));
  if (is_dir) {
    if (!f->first_folder || next == f->first_folder) f->first_folder = static_cast<uint16_t>(id);
  } else {
    if (!f->first_file || next == f->first_file) f->first_file = static_cast<uint16_t>(id);
  }
  int64_t size = st.st_size;
  filedb_add_free_bytes(static_cast<int32_t>(size > INT32_MAX ? -static_cast<int64_t>(INT32_MAX) : -size));
  filedb_set_dirty(1);
  return id;
}

int filedb_rescan_folder(unsigned folder, const char* name) {
  filedb_guard guard;
  if (!name || !*name) return -1;
  char base[FILEDB_PATH_BYTES], full[FILEDB_PATH_BYTES];
  if (filedb_full_path(folder, base) < 0) return -2;
  size_t bl = std::strlen(base);
  // The root's path ends in '/': without dropping it the children's paths
  // would hold "//" and not be found.
  if (bl > 1 && base[bl - 1] == '/') base[bl - 1] = 0;
  if (std::snprintf(full, sizeof full, "%s/%s", base, name) >= static_cast<int>(sizeof full)) return -2;
  struct stat st;
  if (hdd_lstat(full, &st) != 0) return -2;
  if (!S_ISDIR(st.st_mode)) {
    int old = filedb_find(full + 8, 1);
    if (old > FILEDB_ROOT) filedb_remove(static_cast<unsigned>(old));
    return filedb_add_path(full + 8, 0);
  }
  int id = filedb_find(full + 8, 1);
  if (id <= 0) id = filedb_add_path(full + 8, 0);
  if (id <= 0) return -2;
  uint16_t queue[kMaxQueue];
  int head = 0, tail = 0;
  queue[tail++] = static_cast<uint16_t>(id);
  while (head < tail) {
    char dir_path[FILEDB_PATH_BYTES];
    if (filedb_full_path(queue[head++], dir_path) < 0) continue;
    DIR* d = dirlist_opendir(dir_path);
    if (!d) continue;
    while (dirent* de = dirlist_readdir(d)) {
      if (de->d_name[0] == '.') continue;
      char entry[FILEDB_PATH_BYTES];
      if (std::snprintf(entry, sizeof entry, "%s/%s", dir_path, de->d_name) >= static_cast<int>(sizeof entry)) continue;
      struct stat es;
      if (hdd_lstat(entry, &es) != 0) continue;
      int node = filedb_find(entry + 8, 1);
      if (S_ISDIR(es.st_mode)) {
        if (node <= 0) node = filedb_add_path(entry + 8, 0);
        if (node > 0 && tail < kMaxQueue) queue[tail++] = static_cast<uint16_t>(node);
      } else if (S_ISREG(es.st_mode)) {
        if (node > FILEDB_ROOT) filedb_remove(static_cast<unsigned>(node));
        filedb_add_path(entry + 8, 0);
      }
    }
    dirlist_closedir(d);
  }
  return 0;
}

namespace {

// Makes a folder (a path relative to the disk root) exist on the disk and in the
// database; its node id, or codes for the disk (-1) and the database (-2).
// A folder the database knows but that was removed from the disk behind its
// back (from a PC, say) is made again, keeping its node.
int ensure_folder(const char* rel) {
  char full[FILEDB_PATH_BYTES];
  if (std::snprintf(full, sizeof full, "/mnt/hdd%s", rel) >= static_cast<int>(sizeof full)) return -1;
  int id = filedb_find(rel, 1);
  if (id > 0 && !folder_node(static_cast<unsigned>(id))) return -1;
  if (!path_exists(full) && path_mkdirs(full) != 0) return -1;
  struct stat st;
  if (hdd_lstat(full, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;  // a file is in the way
  if (id > 0) return id;
  id = filedb_add_path(rel, 0);
  return id > 0 ? id : -2;
}

// Next free name in folder `sub_id` (relative path `sub_rel`) for the stem.
int next_name(int sub_id, const char* sub_rel, const char* stem_utf8, const uint16_t* stem, size_t tail_units,
              const char* ext, char* out) {
  size_t stem_len = wstr_len(stem);
  size_t ext_len = std::strlen(ext);
  int highest = 0;
  uint32_t limit = static_cast<uint32_t>(filedb_table()->count) + 1;
  uint16_t cur = filedb_first_folder(static_cast<unsigned>(sub_id));
  if (!cur) cur = filedb_first_file(static_cast<unsigned>(sub_id));
  for (; cur && limit--; cur = filedb_next(cur)) {
    filedb_node_t* n = filedb_node(cur);
    if (!n) break;
    if (n->deleted || !n->name || wstr_len(n->name) < stem_len) continue;
    if (std::memcmp(n->name, stem, stem_len * sizeof(uint16_t)) != 0) continue;
    uint16_t rest[16];
    size_t k = 0;
    for (const uint16_t* u = n->name + stem_len; *u && k < tail_units; ++u) rest[k++] = *u;
    rest[k] = 0;
    char text[64];
    if (disk_ucs2_to_utf8(rest, text, sizeof text) < 0) continue;
    size_t tl = std::strlen(text);
    if (tl < ext_len || std::strcmp(text + tl - ext_len, ext) != 0) continue;
    // The counter has three digits or more: after _999 comes _1000. A number
    // too large for the counter is read as the largest one (no overflow).
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX - 1) v = INT_MAX - 1;
    if (v > highest) highest = static_cast<int>(v);
  }
  int counter = highest > 0 ? highest + 1 : 1;
  // Never hand out a name that exists on the disk although the database lacks it.
  for (; counter < INT_MAX; ++counter) {
    int n = std::snprintf(out, FILEDB_PATH_BYTES, "%s/%s%03d.%s", sub_rel, stem_utf8, counter, ext);
    if (n < 0 || n >= FILEDB_PATH_BYTES - 8) return -5;
    char full[FILEDB_PATH_BYTES + 8];
    std::snprintf(full, sizeof full, "/mnt/hdd%s", out);
    if (!path_exists(full)) return 0;
  }
  return -5;
}

bool today(struct tm* out) {
  time_t now = std::time(nullptr) + disk_setting(ENV_CLOCK_OFFSET);
  return localtime_r(&now, out) != nullptr;
}

}  // namespace

int filedb_new_record_name(const char* folder, const char* sub, const char* prefix, const char* ext, char* out) {
  filedb_guard guard;
  if (!folder) return -1;
  if (!sub) return -2;
  if (!prefix) return -3;
  if (!ext) return -4;
  if (!out) return -5;
  int f = ensure_folder(folder);
  if (f == -1) return -6;
  if (f < 0) return -7;
  char sub_rel[FILEDB_PATH_BYTES];
  if (std::snprintf(sub_rel, sizeof sub_rel, "%s/%s", folder, sub) >= static_cast<int>(sizeof sub_rel)) return -8;
  int s = ensure_folder(sub_rel);
  if (s == -1) return -8;
  if (s < 0) return -9;
  struct tm tm;
  if (!today(&tm)) return -5;
  char stem[200];
  std::snprintf(stem, sizeof stem, "%s_%02d%02d%02d_", prefix, tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
  uint16_t wstem[100];
  if (disk_utf8_to_ucs2(stem, std::strlen(stem) + 1, wstem, 100) < 0) return -5;
  return next_name(s, sub_rel, stem, wstem, 15, ext, out);
}

int filedb_new_record_name2(const char* sub, const char* second, const char* ext, char* out) {
  filedb_guard guard;
  if (!sub) return -1;
  if (!out) return -2;
  if (!ext) return -2;
  int f = ensure_folder("/RECORD");
  if (f == -1) return -3;
  if (f < 0) return -4;
  char sub_rel[FILEDB_PATH_BYTES];
  if (std::snprintf(sub_rel, sizeof sub_rel, "/RECORD/%s", sub) >= static_cast<int>(sizeof sub_rel)) return -5;
  int s = ensure_folder(sub_rel);
  if (s == -1) return -5;
  if (s < 0) return -6;
  struct tm tm;
  if (!today(&tm)) return -5;
  // The second part is a name as the user sees it (a channel label, say),
  // so it is taken as UTF-8 of the basic plane and kept whole: read as plain
  // ASCII, a label with one accented letter would not convert and the
  // recording of that channel would fail for want of a name. A path
  // separator in it is refused: "../x" from a broadcast label would put the
  // recording outside its folder.
  char stem[200];
  int len;
  if (second)
    len = std::snprintf(stem, sizeof stem, "%s_%s_%02d%02d%02d_", sub, second, tm.tm_year % 100, tm.tm_mon + 1,
                        tm.tm_mday);
  else
    len = std::snprintf(stem, sizeof stem, "%s_%02d%02d%02d_", sub, tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
  if (len < 0 || len >= static_cast<int>(sizeof stem) || std::strpbrk(stem, "/\\")) return -5;
  uint16_t wstem[100];
  if (disk_utf8_to_ucs2(stem, std::strlen(stem) + 1, wstem, 100) < 0) return -5;
  return next_name(s, sub_rel, stem, wstem, 7, ext, out);
}
