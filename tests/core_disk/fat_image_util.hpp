// Helpers of the disk tests: a tiny FAT32 volume crafted byte by byte, and the
// listing that mtools' mdir prints for an image.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A partitioned FAT32 image with one sector per cluster, small enough to craft
// directory entries and chains by hand. Cluster 2 is the root directory.
struct TinyFat {
  uint32_t clusters;
  uint32_t part_start = 8;
  uint16_t reserved = 32;
  uint32_t fat_size;
  std::vector<uint8_t> bytes;

  explicit TinyFat(uint32_t clusters);
  uint8_t* sector(uint32_t volume_sector) { return bytes.data() + (part_start + volume_sector) * 512ull; }
  uint8_t* boot() { return sector(0); }
  uint8_t* cluster(uint32_t c) { return sector(reserved + 2 * fat_size + (c - 2)); }
  void set_fat(uint32_t c, uint32_t value);  // both FAT copies
  // Writes a short entry (11-byte name) at slot i of cluster c.
  void short_entry(uint32_t c, int i, const char name11[12], uint8_t attr, uint32_t first_cluster, uint32_t size);
  // Writes the long-name entries of `name` ending right before slot `i` of cluster c
  // (returns the slot of the short entry that must follow).
  int long_entries(uint32_t c, int i, const std::u16string& name, const char short11[12]);
  void save(const std::string& path) const;
};

// One listed entry: name as shown (long name, or 8.3 with a dot), size, "<DIR>".
struct ListedEntry {
  std::string name;
  std::string size;  // decimal, or "<DIR>"
  std::string date;  // YYYY-MM-DD
  std::string time;  // HH:MM
  bool operator==(const ListedEntry& o) const {
    return name == o.name && size == o.size && date == o.date && time == o.time;
  }
};
using Listing = std::map<std::string, std::vector<ListedEntry>>;  // folder path -> entries

// Runs `mdir -/` (recursive) on an image (partition at byte offset) and parses it.
// free_bytes receives the "bytes free" figure. Returns false when mdir fails.
bool mdir_listing(const std::string& image, uint64_t offset, Listing& out, uint64_t* free_bytes);
// Lists the open FAT volume with the reader, recursively from its root.
Listing reader_listing(int volume);
std::string run_command(const std::string& cmd, int* status);
