// Media file database: the in-memory tree of every folder and file on the disk,
// its file R7_ENTRY.SYS, the disk scan, updates by path, recording names, the
// folder queries by media group and the node-id lists.
//
// Node ids are 16-bit; 0 is no node, 1 the root folder "/". A folder's children
// form one chain through previous/next: sub-folders first, then files, each part
// in case-insensitive name order. Names are UCS-2, 0-terminated, in one pool.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/ftype.hpp"

constexpr uint16_t FILEDB_DEFAULT_SLOTS = 15000;
constexpr uint32_t FILEDB_DEFAULT_POOL = 819200;
constexpr uint16_t FILEDB_SPARE_SLOTS = 1000;
constexpr uint32_t FILEDB_SPARE_POOL = 102400;
constexpr int FILEDB_PATH_UNITS = 512;   // UCS-2 path buffers
constexpr int FILEDB_PATH_BYTES = 512;   // UTF-8 path buffers
constexpr uint16_t FILEDB_ROOT = 1;

// Index of the per-group counters of a folder.
enum filedb_count_t { FILEDB_COUNT_VIDEO, FILEDB_COUNT_AUDIO, FILEDB_COUNT_IMAGE, FILEDB_COUNT_TEXT,
                      FILEDB_COUNT_OTHER, FILEDB_COUNTS };

struct filedb_node_t {
  uint8_t deleted;        // 0 live, 1 deleted (slot may be reused)
  ftype_t type;           // 1 folder, else the file's type code
  uint16_t parent;        // 0 for the root
  uint16_t prev;          // previous sibling, 0 at the start
  uint16_t next;          // next sibling, 0 at the end
  uint32_t cluster;       // first cluster from the scan, 0 for nodes added by path
  // Folder fields.
  uint16_t first_folder;  // head of the chain when there are sub-folders
  uint16_t first_file;    // first file in the chain
  uint16_t counts[FILEDB_COUNTS];  // files of each group anywhere below
  // File fields.
  uint32_t size;
  uint32_t mtime;         // FAT date << 16 | time from the scan; seconds since 1970 when added by path
  int16_t value;          // the players' last status for the file; not saved
  uint16_t* name;         // in the pool; null for a deleted node made by the loader
};

struct filedb_t {
  filedb_node_t* nodes;
  uint16_t capacity;
  uint16_t count;
  uint8_t* pool;
  uint32_t pool_used;
  uint32_t pool_size;
};

// A list of node ids.
struct idlist_t {
  uint16_t* ids;
  uint16_t capacity;
  uint16_t count;
};

// ---- Lock ----
// The tree is changed from the main thread and, when a recording ends, from the
// engine thread. Additions, removals, loads, scans and saves take this lock
// (it is recursive); a walk that must not overlap a change takes it as well.
void filedb_lock();
void filedb_unlock();
struct filedb_guard {
  filedb_guard() { filedb_lock(); }
  ~filedb_guard() { filedb_unlock(); }
  filedb_guard(const filedb_guard&) = delete;
  filedb_guard& operator=(const filedb_guard&) = delete;
};

// ---- Set-up and state ----
int filedb_init();
int filedb_alloc(filedb_t* db, uint16_t slots, uint32_t pool_bytes);
void filedb_free(filedb_t* db);
void filedb_release();
filedb_t* filedb_table();
int filedb_is_dirty();
void filedb_set_dirty(int flag);
int filedb_disk_space(uint64_t* total, uint64_t* free_bytes);
void filedb_set_disk_space(uint64_t total, uint64_t free_bytes);
uint16_t filedb_free_nodes();
int filedb_has_free_nodes();

// ---- Node access ----
filedb_node_t* filedb_node(unsigned id);
uint16_t filedb_first_folder(unsigned id);
uint16_t filedb_first_file(unsigned id);
uint16_t filedb_prev(unsigned id);
uint16_t filedb_next(unsigned id);
int filedb_set_file_value(unsigned id, int16_t value);
int filedb_get_file_value(unsigned id);
// Counter index of a file type's group (-1 for codes that no counter takes).
int filedb_count_index(int type);

// ---- Lookup and paths ----
int filedb_find(const char* path, int ignore_case);
int filedb_find_ucs2(const uint16_t* path, int ignore_case);
// out holds FILEDB_PATH_UNITS units; returns the length, -1 when it does not fit.
int filedb_path_ucs2(unsigned id, uint16_t* out);
// out holds FILEDB_PATH_BYTES bytes. Returns 0, or -1 when the node has no
// path or its path does not convert (too long, an unpaired surrogate).
int filedb_path_utf8(unsigned id, char* out);
int filedb_full_path(unsigned id, char* out);
int filedb_compare_nodes(const filedb_node_t* a, const filedb_node_t* b);

// ---- Changing the tree ----
int filedb_free_slot(filedb_t* db, int* reuse, const uint16_t* name);
int filedb_set_node(filedb_t* db, int reuse, int id, int deleted, const uint16_t* name, uint16_t parent,
                    uint16_t prev, uint16_t next, uint32_t cluster, ftype_t type);
int filedb_new_file_node(filedb_t* db, int deleted, const uint16_t* name, uint16_t parent, uint16_t prev,
                         uint16_t next, uint32_t cluster, ftype_t type, uint32_t size, uint32_t time,
                         int16_t value);
int filedb_new_folder_node(filedb_t* db, int deleted, const uint16_t* name, uint16_t parent, uint16_t prev,
                           uint16_t next, uint32_t cluster, uint16_t first_folder, uint16_t first_file,
                           const uint16_t counts[FILEDB_COUNTS]);
int filedb_add_counts(unsigned folder, int16_t video, int16_t audio, int16_t image, int16_t text,
                      int16_t other);
int filedb_add_free_bytes(int32_t delta);
int filedb_remove(unsigned id);

// ---- The database file and the disk scan ----
constexpr const char* FILEDB_SYSTEM_DIR = "/mnt/hdd/.system";
constexpr const char* FILEDB_FILE_NAME = "R7_ENTRY.SYS";
constexpr const char* FILEDB_VERSION = "8.0.4.31";
constexpr uint32_t FILEDB_MARK_START = 12345;
constexpr uint32_t FILEDB_MARK_NODE = 54321;
constexpr uint32_t FILEDB_MARK_END = 67890;

int filedb_save();
int filedb_load();
int filedb_scan_disk();
int filedb_entry_exists();
int filedb_delete_entry_file();
int filedb_trim(filedb_t* db);
int filedb_attach_children(filedb_t* db, filedb_t* tmp, unsigned folder);
int buf_append(uint8_t* buffer, size_t capacity, size_t* fill, const void* data, size_t n);
// Reads at most size bytes of a file in one read; the read result or -1.
int file_read_all(uint8_t* buffer, size_t size, const char* path);
int filedb_check_marker(const void* p, int kind);
// Path of the database file ("/mnt/hdd/.system/R7_ENTRY.SYS").
const char* filedb_file_path();

// ---- Updates by path and recording names ----
int filedb_add_path(const char* path, int type);
int filedb_rescan_folder(unsigned folder, const char* name);
int filedb_new_record_name(const char* folder, const char* sub, const char* prefix, const char* ext, char* out);
int filedb_new_record_name2(const char* sub, const char* second, const char* ext, char* out);

// ---- Folder queries ----
int filedb_folder_has(unsigned folder, int group, int by_counts);
int filedb_collect_kind(idlist_t* list, unsigned folder, int group, int without_folders);
int filedb_nth_file(unsigned folder, unsigned id, int group);
uint16_t filedb_first_file_of(unsigned folder, int group);
uint16_t filedb_first_of_group(int group);
uint16_t filedb_next_folder_with(unsigned folder, int group);
int filedb_depth_between(unsigned a, unsigned b);
uint16_t filedb_ancestor(unsigned id, int n);

// ---- Node-id lists ----
constexpr uint16_t IDLIST_DEFAULT_CAPACITY = 3000;
int idlist_init(idlist_t* list, uint16_t capacity);
void idlist_clear(idlist_t* list);
void idlist_free(idlist_t* list);
int idlist_find(const idlist_t* list, uint16_t id);
int idlist_remove_at(idlist_t* list, int position);
