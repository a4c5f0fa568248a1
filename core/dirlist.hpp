// Sorted listing of one folder of any mounted file system (the USB storage
// device, the source of a copy), through the ordinary directory calls.
#pragma once
#include <cstdint>

#include "core/ftype.hpp"

constexpr uint16_t DIRLIST_DEFAULT_CAPACITY = 3000;
constexpr uint32_t DIRLIST_DEFAULT_POOL = 512000;

struct dirlist_entry_t {
  ftype_t kind;  // 1 folder, else the file's type code
  char* name;    // in the pool, as the file system returns it
};

struct dirlist_t {
  char path[512];
  dirlist_entry_t* entries;
  uint16_t capacity;
  uint16_t count;
  char* pool;
  uint32_t pool_used;
  uint32_t pool_size;
};

int dirlist_init(dirlist_t* list, uint16_t capacity, uint32_t pool_size);
int dirlist_free(dirlist_t* list);
int dirlist_clear(dirlist_t* list);
int dirlist_read(const char* path, dirlist_t* list);
dirlist_entry_t* dirlist_entry(dirlist_t* list, int n);
int dirlist_find(const dirlist_t* list, const char* name);
int dirlist_compare(const dirlist_entry_t* a, const dirlist_entry_t* b);

// opendir/closedir on a device path (through the device's path mapping); null when it does not resolve.
#include <dirent.h>
DIR* dirlist_opendir(const char* device_path);
// The next entry, named as the device names it (see plat_fs_readdir).
dirent* dirlist_readdir(DIR* d);
int dirlist_closedir(DIR* d);
