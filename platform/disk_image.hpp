// The raw disk "/dev/hda": a sparse FAT32 image made from the disk folder.
//
// Layout: a master boot record with one partition of type 0x0C at LBA 2048,
// 512-byte sectors; in it a FAT32 volume (two FATs, FSInfo, backup boot sector)
// holding every folder and regular file of the folder with its real size and
// modification time, long names with their checksums and generated 8.3 names.
// File clusters are allocated in the FATs but their data is never written, so
// the image stays sparse. Entries FAT cannot hold are left out (names with
// characters FAT forbids or outside the basic plane, longer than 255 units,
// duplicates that differ only in case, files of 4 GiB or more, links, devices).
#pragma once
#include <cstdint>
#include <string>

struct plat_disk_image_options {
  uint64_t volume_bytes = 0;        // 0: chosen from the content (at least 1 GiB)
  uint8_t sectors_per_cluster = 0;  // 0: chosen from the volume size
};

struct plat_disk_image_stats {
  uint32_t folders = 0;   // without the root
  uint32_t files = 0;
  uint32_t skipped = 0;   // entries left out
  uint32_t clusters = 0;  // data clusters of the volume
  uint32_t used_clusters = 0;
  uint32_t partition_start = 0;
  uint32_t partition_sectors = 0;
};

// Writes the image of `folder` to `image` (through a temporary file and a rename).
// Returns 0, or -1 with errno set.
int plat_disk_image_build(const std::string& folder, const std::string& image,
                          const plat_disk_image_options& options, plat_disk_image_stats* stats);

// Rebuilds `image` when the content of `folder` changed since the last build
// (names, types, sizes and modification times). Returns 1 when it was rebuilt,
// 0 when it was current, -1 with errno on failure.
int plat_disk_image_update(const std::string& folder, const std::string& image);

// FAT date and time words of a host time (local time, as the vfat driver keeps them).
void plat_fat_datetime(int64_t unix_seconds, uint16_t* date, uint16_t* time);
