/*
 * Builds a small partitioned FAT32 image in memory and lists FAT volumes in two separate ways that
 * tests can compare. The TinyFat constructor lays down the partition table, boot sector and both
 * FATs; directory entries and chains are then added by hand before save writes the buffer out. For
 * a long name, long_entries runs first and returns the slot for short_entry. mdir_listing parses
 * the text of mtools while reader_listing walks the volume through the FAT reader, and both use
 * the same folder keys and time format.
 */
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "tests/core_disk/fat_image_util.hpp"

#include "core/disk_text.hpp"
#include "core/fat32.hpp"
#include "tests/support/shell.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace {
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}
}  // namespace

TinyFat::TinyFat(uint32_t n) : clusters(n) {
  // A 512-byte sector holds 128 four-byte entries, and entries 0 and 1 belong to no cluster: 126
  // clusters need one sector, 127 need two.
  fat_size = (n + 2 + 127) / 128;
  uint32_t total = reserved + 2 * fat_size + n;
  bytes.assign((part_start + total) * 512ull, 0);
  uint8_t* mbr = bytes.data();
  mbr[450] = 0x0C;
  put32(mbr + 454, part_start);
  put32(mbr + 458, total);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  uint8_t* b = boot();
  b[0] = 0xEB;
  b[1] = 0x58;
  b[2] = 0x90;
  // sector() and cluster() have 512-byte sectors, one sector per cluster and two FATs built into
  // their arithmetic, so these fields must change together with them.
  put16(b + 11, 512);
  b[13] = 1;
  put16(b + 14, reserved);
  b[16] = 2;
  b[21] = 0xF8;
  put32(b + 32, total);
  put32(b + 36, fat_size);
  put32(b + 44, 2);
  b[510] = 0x55;
  b[511] = 0xAA;
  set_fat(0, 0x0FFFFFF8);
  set_fat(1, 0x0FFFFFFF);
  // Ends the root's chain after one cluster, which leaves it 16 slots of 32 bytes.
  set_fat(2, 0x0FFFFFFF);
}

void TinyFat::set_fat(uint32_t c, uint32_t value) {
  for (uint32_t f = 0; f < 2; ++f) put32(sector(reserved + f * fat_size) + 4 * c, value);
}

void TinyFat::short_entry(uint32_t c, int i, const char name11[12], uint8_t attr, uint32_t first, uint32_t size) {
  uint8_t* e = cluster(c) + 32 * i;
  std::memset(e, 0, 32);
  std::memcpy(e, name11, 11);
  e[11] = attr;
  put16(e + 20, first >> 16);
  // Seconds are stored halved, so 28 means 56.
  put16(e + 22, (12 << 11) | (34 << 5) | 28);  // 12:34:56
  put16(e + 24, ((2020 - 1980) << 9) | (5 << 5) | 17);
  put16(e + 26, first & 0xFFFF);
  put32(e + 28, size);
}

int TinyFat::long_entries(uint32_t c, int i, const std::u16string& name, const char short11[12]) {
  // Rounds up to pieces of 13 units: 13 need one entry, 14 need two.
  int parts = static_cast<int>((name.size() + 12) / 13);
  // Ties the long entries to their short one, so short_entry must get the same 11 bytes.
  uint8_t sum = fat_lfn_checksum(reinterpret_cast<const uint8_t*>(short11));
  static const int off[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // The last piece goes first, marked with 0x40: a 20-unit name puts 0x42 in slot i and 0x01 in
  // slot i + 1, and i + 2 is returned.
  for (int p = parts; p >= 1; --p, ++i) {
    uint8_t* e = cluster(c) + 32 * i;
    std::memset(e, 0, 32);
    e[0] = static_cast<uint8_t>(p | (p == parts ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = sum;
    for (int u = 0; u < 13; ++u) {
      size_t at = static_cast<size_t>((p - 1) * 13 + u);
      // One 0 ends the name and 0xFFFF pads the rest; a name that fills its last piece exactly
      // gets neither.
      uint16_t v = at < name.size() ? name[at] : (at == name.size() ? 0 : 0xFFFF);
      put16(e + off[u], v);
    }
  }
  return i;
}

void TinyFat::save(const std::string& path) const {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string run_command(const std::string& cmd, int* status) { return test_shell::capture(cmd, status); }

bool mdir_listing(const std::string& image, uint64_t offset, Listing& out, uint64_t* free_bytes) {
  int st = 0;
  std::string cmd = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 mdir -/ -i '" + image + "@@" + std::to_string(offset) +
                    "' ::/ 2>&1";
  std::string text = run_command(cmd, &st);
  if (st != 0) return false;
  std::istringstream in(text);
  std::string line, dir;
  static const std::regex dir_re("^Directory for ::(.*)$");
  // mdir writes hours before ten with one digit (" 0:09").
  static const std::regex ent_re("^(.+?) +(<DIR>|[0-9]+) +([0-9]{4}-[0-9]{2}-[0-9]{2}) +([0-9]{1,2}:[0-9]{2}) {0,2}(.*)$");
  static const std::regex free_re("^ +([0-9 ]+) bytes free");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, dir_re)) {
      dir = m[1];
      if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      // Creates the key even if no entry follows, so an empty folder is still listed.
      out[dir];
      continue;
    }
    if (std::regex_search(line, m, free_re) && free_bytes) {
      std::string digits;
      for (char c : std::string(m[1])) if (c != ' ') digits += c;
      *free_bytes = std::stoull(digits);
      continue;
    }
    if (dir.empty() || !std::regex_match(line, m, ent_re)) continue;
    std::string shortcol = m[1], longname = m[5];
    while (!longname.empty() && longname.back() == ' ') longname.pop_back();
    std::string name = longname;
    // Without a long name the padded 8.3 column is joined: "README   TXT" becomes "README.TXT".
    if (name.empty()) {
      std::istringstream parts(shortcol);
      std::string base, ext;
      parts >> base >> ext;
      name = ext.empty() ? base : base + "." + ext;
    }
    std::string time = m[4];
    if (time.size() == 4) time = "0" + time;
    out[dir].push_back(ListedEntry{name, m[2], m[3], time});
  }
  return true;
}

namespace {
void list_dir(int volume, uint32_t cluster, const std::string& path, Listing& out) {
  std::vector<std::pair<std::string, uint32_t>> subdirs;
  int d = fat_opendir(volume, cluster);
  auto& entries = out[path];
  if (d < 0) return;
  fat_dirent_t e;
  while (fat_readdir(d, &e) == 0) {
    std::string name = e.short_name;
    if (e.name_kind == 1) {
      char utf8[1024];
      if (disk_ucs2_to_utf8(e.long_name, utf8, sizeof utf8) >= 0) name = utf8;
    }
    char date[16], time[8];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1980 + (e.date >> 9), (e.date >> 5) & 15, e.date & 31);
    std::snprintf(time, sizeof time, "%02d:%02d", e.time >> 11, (e.time >> 5) & 63);
    bool dir = e.attr & FAT_ATTR_DIR;
    entries.push_back(ListedEntry{name, dir ? "<DIR>" : std::to_string(e.size), date, time});
    // Following "." or ".." would recurse without end.
    if (dir && name != "." && name != "..") subdirs.emplace_back(name, e.cluster);
  }
  fat_closedir(d);
  // Recursing only after fat_closedir keeps one directory open at a time, however deep the tree.
  for (auto& [name, c] : subdirs) list_dir(volume, c, path == "/" ? "/" + name : path + "/" + name, out);
}
}  // namespace

Listing reader_listing(int volume) {
  Listing out;
  int64_t root = fat_root_cluster(volume);
  // Data clusters are numbered from 2, so a smaller or negative result gives an empty listing.
  if (root >= 2) list_dir(volume, static_cast<uint32_t>(root), "/", out);
  return out;
}
