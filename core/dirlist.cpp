/*
 * Lists one folder into two arrays of fixed size: entries with a type code and a name pointer, and
 * a pool holding the names back to back. dirlist_init allocates both, dirlist_read refills and
 * sorts them, and dirlist_free releases them. A refill writes the pool from its start again, so
 * names and entries taken earlier must not be used after the next dirlist_read.
 */
#include "core/dirlist.hpp"

#include "core/hdd.hpp"
#include "platform/mount.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

DIR* dirlist_opendir(const char* device_path) { return plat_fs_opendir(device_path); }
dirent* dirlist_readdir(DIR* d) { return plat_fs_readdir(d); }
int dirlist_closedir(DIR* d) { return plat_fs_closedir(d); }

// Overwrites both pointers without freeing them, so the list must not own arrays when this is
// called.
int dirlist_init(dirlist_t* list, uint16_t capacity, uint32_t pool_size) {
  if (!list) return -1;
  list->path[0] = 0;
  if (!capacity) capacity = DIRLIST_DEFAULT_CAPACITY;
  if (!pool_size) pool_size = DIRLIST_DEFAULT_POOL;
  list->count = 0;
  list->pool_used = 0;
  list->entries = static_cast<dirlist_entry_t*>(std::calloc(capacity, sizeof(dirlist_entry_t)));
  if (!list->entries) return -2;
  list->pool = static_cast<char*>(std::calloc(pool_size, 1));
  if (!list->pool) {
    std::free(list->entries);
    list->entries = nullptr;
    return -3;
  }
  list->capacity = capacity;
  list->pool_size = pool_size;
  return 0;
}

int dirlist_free(dirlist_t* list) {
  if (!list) return 0;
  std::free(list->entries);
  std::free(list->pool);
  list->entries = nullptr;
  list->pool = nullptr;
  list->count = 0;
  list->capacity = 0;
  list->pool_used = 0;
  list->pool_size = 0;
  return 0;
}

int dirlist_clear(dirlist_t* list) {
  if (!list) return -1;
  list->count = 0;
  list->pool_used = 0;
  return 0;
}

int dirlist_compare(const dirlist_entry_t* a, const dirlist_entry_t* b) {
  bool fa = a->kind == FTYPE_FOLDER, fb = b->kind == FTYPE_FOLDER;
  // Folders sort before files. Names that differ only in case compare equal, and std::sort
  // promises no fixed order for those.
  if (fa != fb) return fa ? -1 : 1;
  return strcasecmp(a->name, b->name);
}

int dirlist_read(const char* path, dirlist_t* list) {
  if (!path) return -1;
  if (path[0] != '/') return -2;
  if (!list) return -3;
  dirlist_clear(list);
  if (!list->entries || !list->pool) return -3;
  DIR* d = dirlist_opendir(path);
  if (!d) return -11;
  // Written only after the folder opens: on -11 the count is 0 but path still holds the earlier
  // folder.
  std::snprintf(list->path, sizeof list->path, "%s", path);
  while (dirent* de = dirlist_readdir(d)) {
    const char* name = de->d_name;
    if (name[0] == '.') continue;  // also "." and ".."
    // The cut falls in the order the directory returns its entries, before sorting, so a full list
    // need not hold the alphabetically first names. The result is still 0.
    if (list->count >= list->capacity) break;
    char full[512];
    if (std::snprintf(full, sizeof full, "%s/%s", path, name) >= static_cast<int>(sizeof full)) continue;
    struct stat st;
    if (hdd_lstat(full, &st) != 0) continue;
    ftype_t kind;
    if (S_ISDIR(st.st_mode)) {
      kind = FTYPE_FOLDER;
    } else if (S_ISREG(st.st_mode)) {
      size_t n = std::strlen(name);
      if (n >= 4 && strcasecmp(name + n - 4, ".asf") == 0) {
        // An .asf file gets its type from a probe, not from its name; if the probe fails it stays
        // listed as FTYPE_UNKNOWN.
        int r = ftype_probe_asf(full);
        kind = r < 0 ? FTYPE_UNKNOWN : static_cast<ftype_t>(r);
      } else {
        kind = ftype_from_name(full);
      }
    } else {
      continue;
    }
    size_t bytes = std::strlen(name) + 1;
    if (list->pool_used + bytes > list->pool_size) break;
    char* dst = list->pool + list->pool_used;
    std::memcpy(dst, name, bytes);
    list->pool_used += static_cast<uint32_t>(bytes);
    list->entries[list->count++] = dirlist_entry_t{kind, dst};
  }
  dirlist_closedir(d);
  if (list->count >= 2)
    std::sort(list->entries, list->entries + list->count,
              [](const dirlist_entry_t& a, const dirlist_entry_t& b) { return dirlist_compare(&a, &b) < 0; });
  return 0;
}

dirlist_entry_t* dirlist_entry(dirlist_t* list, int n) {
  if (!list || n < 0 || n >= list->count) return nullptr;
  return &list->entries[n];
}

// A match gives a one-based position: the entry at index 0 returns 1, whereas dirlist_entry counts
// from 0.
int dirlist_find(const dirlist_t* list, const char* name) {
  if (!list) return -1;
  if (!name) return -2;
  for (int i = 0; i < list->count; ++i)
    if (std::strcmp(list->entries[i].name, name) == 0) return i + 1;
  return list->count;
}
