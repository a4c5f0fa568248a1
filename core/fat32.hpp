// Read-only FAT32 reader working on the raw disk device: partition from the
// master boot record, boot-sector parameters, directory listing with long
// names, free-space count. One volume and one directory are open at a time;
// one 512-byte sector is cached.
#pragma once
#include <cstdint>

constexpr int FAT_LONG_NAME_UNITS = 256;
constexpr int FAT_MAX_LFN_PARTS = 20;  // 255 characters

struct fat_dirent_t {
  uint8_t name_kind;                       // 1 long name assembled, 2 short name only
  uint16_t long_name[FAT_LONG_NAME_UNITS]; // UCS-2, 0-terminated when name_kind is 1
  char short_name[13];                     // 8.3 without spaces, dot only with an extension
  uint8_t attr;
  uint16_t time;                           // FAT time
  uint16_t date;                           // FAT date
  uint32_t cluster;
  uint32_t size;
};

// Attribute bits of a directory entry.
constexpr uint8_t FAT_ATTR_HIDDEN = 0x02;
constexpr uint8_t FAT_ATTR_SYSTEM = 0x04;
constexpr uint8_t FAT_ATTR_VOLUME = 0x08;
constexpr uint8_t FAT_ATTR_DIR = 0x10;
constexpr uint8_t FAT_ATTR_LFN = 0x0F;

int fat_open(const char* device, int mode);
int fat_close(int volume);
int64_t fat_root_cluster(int volume);
int fat_opendir(int volume, uint32_t cluster);
int fat_readdir(int dir, fat_dirent_t* out);
int fat_closedir(int dir);
int fat_space(int volume, uint64_t* total, uint64_t* free_bytes);

// Sector cache and little-endian field reads of the cached sector.
// fat_read_sector returns 0, or -1 when the sector cannot be read (the cache is then empty).
int fat_read_sector(uint32_t n);
uint8_t fat_sector_byte(uint16_t offset);
uint16_t fat_u16(uint16_t offset);
uint32_t fat_u32(uint16_t offset);
uint32_t fat_entry_cluster(uint16_t offset);

// Short-name checksum that long-name entries carry (11 name bytes).
uint8_t fat_lfn_checksum(const uint8_t short_name[11]);
