/*
 * Fuzz targets that feed hostile bytes to the disk code through real files under a private
 * temporary device root. One target writes a partitioned FAT32 image, mounts it, walks its folders
 * and asks for the space; the other writes a media database or a play-list file, loads it and
 * queries the result. Both take their mode from the first input byte: raw bytes go in as they are,
 * while patches alter a small valid base built here, so inputs get past the first header checks.
 * Most library results are ignored; a broken invariant calls abort(), which the fuzzer reports as
 * a crash.
 */
#include "tools/fuzz/disk_fuzz.hpp"

#include "core/fat32.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/playlist.hpp"
#include "platform/path_map.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kClusters = 200;
constexpr uint32_t kPartStart = 8;
constexpr uint32_t kReserved = 32;
// Rounds up to whole 512-byte sectors of 128 four-byte entries, counting the two reserved entries:
// (200 + 2 + 127) / 128 = 2.
constexpr uint32_t kFatSize = (kClusters + 2 + 127) / 128;

const std::string& device_root() {
  static std::string root = [] {
    // A memory file system where there is one: the targets write their input
    // (and the loaders save state files with synchronous writes) on every run.
    char shm[] = "/dev/shm/disk_fuzz_XXXXXX";
    char tmpl[] = "/tmp/disk_fuzz_XXXXXX";
    // mkdtemp fills in the template it is given, so the array itself holds the directory name on
    // success.
    std::string r = mkdtemp(shm) ? shm : mkdtemp(tmpl) ? tmpl : "";
    if (r.empty()) std::abort();
    // The exit handler cannot capture, so it needs a static copy; this one is built before the
    // handler is registered and so outlives it.
    static std::string made = r;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    // Parents come before their children, because mkdir creates one level at a time.
    for (const char* d : {"/dev", "/hdd", "/hdd/.system", "/hdd/Music", "/usb", "/root"}) mkdir((r + d).c_str(), 0755);
    for (const char* f : {"/hdd/Music/a.mp3", "/hdd/Music/b.mp3", "/hdd/x.avi"})
      if (FILE* fp = std::fopen((r + f).c_str(), "w")) std::fclose(fp);
    return r;
  }();
  plat_set_device_root(root);
  return root;
}

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    // An input of just the mode byte leaves nothing to write, yet the file must still be emptied
    // of the previous run's bytes.
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

// The budget is shared by the whole recursion, so a folder chain that loops or fans out stops
// after a fixed number of entries in total.
int list(int vol, uint32_t cluster, int depth, int* budget) {
  int d = fat_opendir(vol, cluster);
  if (d < 0) return 0;
  std::vector<uint32_t> subs;
  fat_dirent_t e;
  while (*budget > 0 && fat_readdir(d, &e) == 0) {
    --*budget;
    if (e.name_kind == 1 && e.long_name[FAT_LONG_NAME_UNITS - 1] != 0) std::abort();  // always terminated
    if ((e.attr & FAT_ATTR_DIR) && e.short_name[0] != '.' && subs.size() < 8) subs.push_back(e.cluster);
  }
  // Subfolders are visited after this close, so the recursion holds one directory handle at a time
  // rather than one per level.
  fat_closedir(d);
  if (depth < 6)
    for (uint32_t c : subs) list(vol, c, depth + 1, budget);
  return 0;
}

}  // namespace

std::vector<uint8_t> disk_fuzz_base_volume() {
  uint32_t total = kReserved + 2 * kFatSize + kClusters;
  std::vector<uint8_t> img((kPartStart + total) * 512ull, 0);
  uint8_t* mbr = img.data();
  mbr[450] = 0x0C;
  put32(mbr + 454, kPartStart);
  put32(mbr + 458, total);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  uint8_t* b = mbr + kPartStart * 512;
  b[0] = 0xEB;
  put16(b + 11, 512);
  b[13] = 1;
  put16(b + 14, kReserved);
  b[16] = 2;
  b[21] = 0xF8;
  put32(b + 32, total);
  put32(b + 36, kFatSize);
  put32(b + 44, 2);
  b[510] = 0x55;
  b[511] = 0xAA;
  auto fat = [&](uint32_t c, uint32_t v) {
    // Writes the entry to both FAT copies, which must agree; entry 3 lands 12 bytes into each.
    for (uint32_t f = 0; f < 2; ++f) put32(b + (kReserved + f * kFatSize) * 512 + 4 * c, v);
  };
  // Data clusters are numbered from 2, so cluster 2 starts at partition sector 32 + 4 + 0 = 36.
  auto cluster = [&](uint32_t c) { return b + (kReserved + 2 * kFatSize + c - 2) * 512; };
  fat(0, 0x0FFFFFF8);
  fat(1, 0x0FFFFFFF);
  fat(2, 0x0FFFFFFF);  // root
  fat(3, 4);           // sub-folder over two clusters
  fat(4, 0x0FFFFFF8);
  fat(5, 0x0FFFFFFF);  // a file
  auto entry = [&](uint8_t* e, const char* name11, uint8_t attr, uint32_t first, uint32_t size) {
    std::memcpy(e, name11, 11);
    e[11] = attr;
    put16(e + 20, first >> 16);
    put16(e + 26, first & 0xFFFF);
    put32(e + 28, size);
    put16(e + 24, (40 << 9) | (1 << 5) | 1);
  };
  // Root: a long-named folder and a file.
  uint8_t* r = cluster(2);
  const char sub_short[] = "LONGFO~1   ";
  // Both long-name parts carry this checksum of the short name, which ties them to the short entry
  // stored right after them.
  uint8_t sum = fat_lfn_checksum(reinterpret_cast<const uint8_t*>(sub_short));
  const char16_t* lname = u"Long folder name";
  static const int off[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // The last part is stored first and marked 0x40. The name has 16 units, so part 2 holds "ame", a
  // zero and nine 0xFFFF fillers.
  for (int p = 2; p >= 1; --p) {
    uint8_t* e = r + 32 * (2 - p);
    e[0] = static_cast<uint8_t>(p | (p == 2 ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = sum;
    for (int u = 0; u < 13; ++u) {
      int at = (p - 1) * 13 + u;
      put16(e + off[u], at < 16 ? lname[at] : (at == 16 ? 0 : 0xFFFF));
    }
  }
  entry(r + 64, sub_short, 0x10, 3, 0);
  entry(r + 96, "SONG    MP3", 0x20, 5, 300);
  // Sub-folder: ".", "..", then 20 files spilling into its second cluster.
  uint8_t* s = cluster(3);
  entry(s, ".          ", 0x10, 3, 0);
  entry(s + 32, "..         ", 0x10, 0, 0);
  // A 512-byte cluster holds 16 entries; after "." and "..", files 0-13 fill cluster 3 and 14-19
  // run on into cluster 4, which is adjacent in the image.
  for (int i = 0; i < 20; ++i) {
    char n[12];
    std::snprintf(n, sizeof n, "FILE%02d  TXT", i);
    entry(s + 64 + 32 * i, n, 0x20, 0, static_cast<uint32_t>(i));
  }
  return img;
}

int disk_fuzz_fat(const uint8_t* data, size_t size) {
  const std::string& root = device_root();
  if (size < 1) return 0;
  std::vector<uint8_t> img;
  if (data[0] & 1) {
    img.assign(data + 1, data + size);
  } else {
    img = disk_fuzz_base_volume();
    for (size_t i = 1; i + 3 <= size; i += 3) {
      // Two bytes times 3 span up to 196,605, beyond the 124,928-byte image, hence the modulo.
      size_t at = (static_cast<size_t>(data[i]) << 8 | data[i + 1]) * 3 % img.size();
      img[at] = data[i + 2];
    }
  }
  write_file(root + "/dev/fuzz", img.data(), img.size());
  int vol = fat_open("/dev/fuzz", 0);
  if (vol >= 0) {
    int64_t rc = fat_root_cluster(vol);
    int budget = 20000;
    if (rc >= 2) list(vol, static_cast<uint32_t>(rc), 0, &budget);
    uint64_t total = 0, free_bytes = 0;
    fat_space(vol, &total, &free_bytes);
    if (free_bytes > total + 2ull * 65536 * 512) std::abort();  // free never exceeds the FAT's reach
  }
  // Closes each slot even when the open failed, so no volume carries over into the next run.
  for (int s = 0; s < HDD_SLOT_COUNT; ++s) fat_close(s);
  return 0;
}

std::vector<uint8_t> disk_fuzz_base_database() {
  std::vector<uint8_t> f;
  auto le = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le(8, 4);
  for (char c : std::string(FILEDB_VERSION)) f.push_back(static_cast<uint8_t>(c));
  le(1 << 30, 8);
  le(1 << 29, 8);
  le(FILEDB_MARK_START, 4);
  // Equals the number of node records below, the deleted one included.
  le(5, 2);
  auto folder = [&](const char16_t* name, int parent, int prev, int next, int ff, int fi, int audio) {
    le(FILEDB_MARK_NODE, 4);
    le(0, 1);
    le(1, 1);
    le(2, 4);
    for (const char16_t* u = name; *u; ++u) le(*u, 2);
    le(0, 2);
    le(static_cast<uint64_t>(parent), 2);
    le(static_cast<uint64_t>(prev), 2);
    le(static_cast<uint64_t>(next), 2);
    le(static_cast<uint64_t>(ff), 2);
    le(static_cast<uint64_t>(fi), 2);
    for (int k = 0; k < 5; ++k) le(k == 1 ? static_cast<uint64_t>(audio) : 0, 2);
  };
  folder(u"/", 0, 0, 0, 1, 0, 0);
  folder(u"/", 0, 0, 0, 2, 0, 1);
  // Nodes are numbered by position from 0: Music is 2, under node 1, with file 3 (a.mp3, which
  // names 2 as its parent) and next node 4, the deleted one.
  folder(u"Music", 1, 0, 4, 0, 3, 1);
  le(FILEDB_MARK_NODE, 4);  // Music/a.mp3
  le(0, 1);
  le(64, 1);
  le(9, 4);
  for (char16_t u : std::u16string(u"a.mp3")) le(u, 2);
  le(0, 2);
  le(2, 2);
  le(0, 2);
  le(0, 2);
  le(1234, 4);
  le(0x5A215A21, 4);
  le(FILEDB_MARK_NODE, 4);  // a deleted node
  // The other nodes have 0 here; a deleted node ends after this byte.
  le(1, 1);
  le(FILEDB_MARK_END, 4);
  return f;
}

int disk_fuzz_loaders(const uint8_t* data, size_t size) {
  const std::string& root = device_root();
  if (size < 1) return 0;
  static bool ready = false;
  if (!ready) {
    ready = filedb_init() == 0 && playq_init_all() == 0;
    if (!ready) return 0;
  }
  if (data[0] % 3 != 1) {
    if (data[0] % 3 == 0) {
      write_file(root + "/hdd/.system/R7_ENTRY.SYS", data + 1, size - 1);
    } else {
      // Patches (offset, value) over the valid database.
      std::vector<uint8_t> db = disk_fuzz_base_database();
      // A one-byte offset reaches at most the first 256 bytes; an odd last byte is dropped.
      for (size_t i = 1; i + 2 <= size; i += 2) db[data[i] % db.size()] = data[i + 1];
      write_file(root + "/hdd/.system/R7_ENTRY.SYS", db.data(), db.size());
    }
    if (filedb_load() == 0) {
      filedb_t* db = filedb_table();
      char path[FILEDB_PATH_BYTES];
      for (unsigned id = 0; id < db->count; ++id) {
        // Feeds each path the database builds back into the lookup.
        if (filedb_path_utf8(id, path) >= 0) filedb_find(path, 1);
        filedb_full_path(id, path);
        filedb_next_folder_with(id, GROUP_AUDIO);
        filedb_depth_between(1, id);
        filedb_nth_file(id, 3, GROUP_ALL);
      }
      idlist_t list;
      if (idlist_init(&list, 0) == 0) {
        filedb_collect_kind(&list, 1, GROUP_ALL, 0);
        idlist_free(&list);
      }
      playq_build_from_folder(1, GROUP_AUDIO);
      filedb_save();
    }
  } else {
    // The play list over the database file's tree.
    std::vector<uint8_t> base = disk_fuzz_base_database();
    write_file(root + "/hdd/.system/R7_ENTRY.SYS", base.data(), base.size());
    filedb_load();
    write_file(root + "/hdd/.system/music.dpl", data + 1, size - 1);
    dpl_load_all();
    playlist_t* l = dpl_list_for_kind(GROUP_AUDIO);
    // The shuffle order, when present, must cover exactly the items, and the current index must
    // lie inside a non-empty list.
    if (l->items.count > l->items.capacity || (l->order && l->order->count != l->items.count)) std::abort();
    if (l->items.count && l->current >= l->items.count) std::abort();
  }
  return 0;
}
