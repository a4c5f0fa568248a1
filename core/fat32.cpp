#include "core/fat32.hpp"

#include "core/hdd.hpp"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kNoSector = 0xFFFFFFFFu;
constexpr uint32_t kEndOfChain = 0x0FFFFFF8u;  // this value and above end a chain
constexpr uint32_t kClusterMask = 0x0FFFFFFFu;
constexpr uint32_t kEntriesPerFatSector = 128;
constexpr uint32_t kMaxDirBytes = 65536u * 32u;  // a FAT directory holds at most 65536 entries

struct bpb_t {
  uint16_t bytes_per_sector;
  uint8_t sectors_per_cluster;
  uint16_t reserved;
  uint8_t fats;
  uint8_t media;
  uint16_t fat16_size;
  uint16_t sectors_per_track;
  uint16_t heads;
  uint32_t total_sectors;
  uint32_t fat32_size;
  uint32_t root_cluster;
};

struct reader_t {
  int volume = -1;
  uint8_t sector[512];
  uint32_t cached = kNoSector;
  bpb_t bpb{};
  uint32_t part_start = 0;
  uint32_t fat_start = 0;
  uint32_t data_start = 0;
  uint32_t clusters = 0;  // data clusters; valid numbers are 2 .. clusters + 1
  // Directory state.
  int dir = 0;
  int dir_counter = 0;
  uint32_t dir_cluster = 0;
  uint32_t sector_index = 0;
  uint32_t entry_index = 0;
  uint32_t walk_hops = 0;     // the chain position reached so far ...
  uint32_t walk_cluster = 0;  // ... and its cluster
  uint8_t lfn_pending = 0;    // ordinal of the sequence's first entry, 0 when none
  uint8_t lfn_expect = 0;     // ordinal the next entry of the sequence must carry
  uint8_t lfn_checksum = 0;
};

reader_t R;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Positions the device at byte n * 512 with 32-bit seeks only: two steps of n * 256,
// or for larger n sixteen steps of n * 32, each below 2^31 while n < 2^26.
void seek_sector(int slot, uint32_t n) {
  if (n <= 0xFFFF) {
    int32_t step = static_cast<int32_t>(n * 256u);
    hdd_lseek(slot, step, SEEK_SET);
    hdd_lseek(slot, step, SEEK_CUR);
  } else {
    int32_t step = static_cast<int32_t>(n * 32u);
    hdd_lseek(slot, step, SEEK_SET);
    for (int i = 0; i < 15; ++i) hdd_lseek(slot, step, SEEK_CUR);
  }
}

bool valid_cluster(uint32_t c) { return c >= 2 && c <= R.clusters + 1; }

uint32_t cluster_sector(uint32_t c) { return R.data_start + R.bpb.sectors_per_cluster * (c - 2); }

// Next cluster of c, or 0 when the chain ends here (end mark, free, bad or out of range).
// Every end mark from 0x0FFFFFF8 up ends a chain (other systems write
// 0x0FFFFFF8), and a free entry (0) ends it too instead of jumping back to the
// first data cluster, which would list another directory's entries.
uint32_t fat_next(uint32_t c) {
  if (!valid_cluster(c)) return 0;
  if (fat_read_sector(R.fat_start + c / kEntriesPerFatSector) != 0) return 0;
  uint32_t next = le32(R.sector + 4 * (c % kEntriesPerFatSector)) & kClusterMask;
  if (next >= kEndOfChain || !valid_cluster(next)) return 0;
  return next;
}

void forget_lfn() {
  R.lfn_pending = 0;
  R.lfn_expect = 0;
}

// The 8.3 name as stored: spaces left out, a dot before a present extension.
// Names come as the bytes are (upper case as FAT stores them; the lower-case
// marks some systems keep in byte 12 are not read; a first byte 0x05 stays).
void short_name(const uint8_t* e, char* out) {
  size_t n = 0;
  for (int i = 0; i < 8; ++i)
    if (e[i] != ' ') out[n++] = static_cast<char>(e[i]);
  if (e[8] != ' ') {
    out[n++] = '.';
    for (int i = 8; i < 11; ++i)
      if (e[i] != ' ') out[n++] = static_cast<char>(e[i]);
  }
  out[n] = 0;
}

// Takes one long-name entry into the record.
void take_lfn(const uint8_t* e, fat_dirent_t* out) {
  uint8_t raw = e[0];
  uint8_t k = raw & 0x3F;
  if (k == 0 || k > FAT_MAX_LFN_PARTS) {
    forget_lfn();
    return;
  }
  // The first entry of a sequence carries the end of the name (its 0x40
  // mark is not required: a sequence whose marked entry was deleted keeps the
  // parts that remain). Later entries must follow in order with the same
  // checksum.
  const bool starts = !R.lfn_pending || (raw & 0x40);
  if (starts) {
    R.lfn_pending = k;
    R.lfn_checksum = e[13];
    for (int i = 0; i < FAT_LONG_NAME_UNITS; ++i) out->long_name[i] = 0;
  } else if (k != R.lfn_expect - 1 || e[13] != R.lfn_checksum) {
    forget_lfn();
    return;
  }
  R.lfn_expect = k;
  static const uint8_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  int base = (k - 1) * 13;
  for (int u = 0; u < 13; ++u) {
    int at = base + u;
    if (at < FAT_LONG_NAME_UNITS - 1) out->long_name[at] = le16(e + kUnitOffsets[u]);
  }
  if (starts) {
    int end = base + 13;
    if (end < FAT_LONG_NAME_UNITS) out->long_name[end] = 0;
  }
  out->long_name[FAT_LONG_NAME_UNITS - 1] = 0;
}

}  // namespace

uint8_t fat_lfn_checksum(const uint8_t short_name[11]) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + short_name[i]);
  return sum;
}

int fat_read_sector(uint32_t n) {
  if (n == R.cached) return 0;
  R.cached = kNoSector;
  if (R.volume < 0) return -1;
  seek_sector(R.volume, n);
  // A sector that cannot be read (a device cut short or failing) is not taken
  // for the one asked for: the buffer still holds the last sector read, and
  // listing it would put boot code or FAT words in the database as files, and
  // the free-space count would add the same FAT sector again. The buffer is
  // cleared and no sector is recorded, so a listing ends there and the free
  // space gives -4.
  if (hdd_read(R.volume, R.sector, sizeof R.sector) != static_cast<ssize_t>(sizeof R.sector)) {
    std::memset(R.sector, 0, sizeof R.sector);
    return -1;
  }
  R.cached = n;
  return 0;
}

uint8_t fat_sector_byte(uint16_t offset) { return offset < 512 ? R.sector[offset] : 0; }
uint16_t fat_u16(uint16_t offset) { return offset <= 510 ? le16(R.sector + offset) : 0; }
uint32_t fat_u32(uint16_t offset) { return offset <= 508 ? le32(R.sector + offset) : 0; }
uint32_t fat_entry_cluster(uint16_t offset) {
  if (offset > 512 - 32) return 0;
  return (static_cast<uint32_t>(fat_u16(static_cast<uint16_t>(offset + 20))) << 16) |
         fat_u16(static_cast<uint16_t>(offset + 26));
}

int fat_open(const char* device, int mode) {
  (void)mode;
  if (R.volume >= 0) fat_close(R.volume);
  R = reader_t{};
  int slot = hdd_open(device, O_RDONLY, 0);
  if (slot < 0) return -1;
  R.volume = slot;
  // The first partition, when sector 0 is a partition table; otherwise the disk
  // is taken as an unpartitioned volume whose boot sector is sector 0.
  R.part_start = 0;
  if (fat_read_sector(0) == 0 && fat_u16(510) == 0xAA55) {
    // The partition is taken on its type alone (whatever its boot flag).
    uint8_t type = fat_sector_byte(450);
    if (type == 0x06 || type == 0x0B || type == 0x0C) R.part_start = fat_u32(454);
  }
  // An unreadable boot sector has no signature to check: -3, not values taken
  // from the previous volume's buffer.
  if (fat_read_sector(R.part_start) != 0) return -3;
  bpb_t& b = R.bpb;
  b.bytes_per_sector = fat_u16(11);
  b.sectors_per_cluster = fat_sector_byte(13);
  b.reserved = fat_u16(14);
  b.fats = fat_sector_byte(16);
  b.media = fat_sector_byte(21);
  b.fat16_size = fat_u16(22);
  b.sectors_per_track = fat_u16(24);
  b.heads = fat_u16(26);
  b.total_sectors = fat_u32(32);
  b.fat32_size = fat_u32(36);
  b.root_cluster = fat_u32(44);
  if (b.bytes_per_sector != 512) return -2;
  if (fat_u16(510) != 0xAA55) return -3;
  // Parameters that would make every later computation meaningless.
  uint8_t spc = b.sectors_per_cluster;
  if (spc == 0 || (spc & (spc - 1)) != 0 || b.reserved == 0 || b.fats == 0 || b.fat32_size == 0) return -4;
  uint64_t meta = static_cast<uint64_t>(b.reserved) + static_cast<uint64_t>(b.fats) * b.fat32_size;
  if (meta >= b.total_sectors) return -4;
  uint64_t fat_start = static_cast<uint64_t>(R.part_start) + b.reserved;
  uint64_t data_start = static_cast<uint64_t>(R.part_start) + meta;
  if (data_start + b.total_sectors - meta > 0xFFFFFFFFull) return -4;
  R.fat_start = static_cast<uint32_t>(fat_start);
  R.data_start = static_cast<uint32_t>(data_start);
  uint64_t clusters = (b.total_sectors - meta) / spc;
  uint64_t fat_entries = static_cast<uint64_t>(b.fat32_size) * kEntriesPerFatSector;
  if (clusters + 2 > fat_entries) clusters = fat_entries - 2;
  if (clusters > kClusterMask - 10) clusters = kClusterMask - 10;
  R.clusters = static_cast<uint32_t>(clusters);
  return R.volume;
}

int fat_close(int volume) {
  if (volume < 0 || volume != R.volume) return -1;
  R.dir = 0;
  hdd_close(R.volume);
  R.volume = -1;
  R.cached = kNoSector;
  return 0;
}

int64_t fat_root_cluster(int volume) {
  if (volume < 0 || volume != R.volume) return -1;
  return R.bpb.root_cluster;
}

int fat_opendir(int volume, uint32_t cluster) {
  if (volume < 0 || volume != R.volume) return -1;
  // Also -2 past the volume's last cluster (a damaged entry or boot sector):
  // listing it would read sectors outside the volume and take them for
  // entries. The scan then counts the folder as damaged (status 11).
  if (cluster < 2 || !valid_cluster(cluster)) return -2;
  R.dir_cluster = cluster;
  R.sector_index = 0;
  R.entry_index = 0;
  R.walk_hops = 0;
  R.walk_cluster = cluster;
  forget_lfn();
  R.dir = ++R.dir_counter;
  return R.dir;
}

int fat_closedir(int dir) {
  if (dir <= 0 || dir != R.dir) return -1;
  R.dir = 0;
  R.dir_counter = 0;
  return 0;
}

int fat_readdir(int dir, fat_dirent_t* out) {
  if (dir <= 0 || dir != R.dir || !out || R.volume < 0) return -2;
  out->size = 0;
  forget_lfn();
  const uint32_t spc = R.bpb.sectors_per_cluster;
  const uint32_t max_sectors = kMaxDirBytes / 512;
  for (;;) {
    if (R.entry_index > 15) R.entry_index = 0;
    if (R.entry_index == 0) {
      if (R.sector_index >= max_sectors) return -1;
      uint32_t hops = R.sector_index / spc;
      uint32_t within = R.sector_index - hops * spc;
      // The chain is followed from the start for every new sector; a cycle
      // cannot run past the directory size limit above.
      R.walk_hops = 0;
      R.walk_cluster = R.dir_cluster;
      while (R.walk_hops < hops && R.walk_cluster) {
        R.walk_cluster = fat_next(R.walk_cluster);
        ++R.walk_hops;
      }
      ++R.sector_index;
      if (!R.walk_cluster) return -1;
      if (fat_read_sector(cluster_sector(R.walk_cluster) + within) != 0) return -1;
    } else if (R.cached != cluster_sector(R.walk_cluster) + (R.sector_index - 1) % spc) {
      // The cache was used for the FAT since; fetch the directory sector again.
      if (fat_read_sector(cluster_sector(R.walk_cluster) + (R.sector_index - 1) % spc) != 0) return -1;
    }
    for (uint32_t i = R.entry_index; i < 16; ++i) {
      const uint8_t* e = R.sector + 32 * i;
      R.entry_index = i + 1;
      // A first byte of 0 ends the directory: what follows it (in this entry
      // and the next ones) is free space that may still hold old entries.
      if (e[0] == 0x00) {
        R.entry_index = 16;
        R.sector_index = max_sectors;
        return -1;
      }
      uint8_t attr = e[11];
      if (e[0] == 0xE5) {
        forget_lfn();
        continue;
      }
      if (attr == FAT_ATTR_LFN && e[12] == 0) {
        take_lfn(e, out);
        continue;
      }
      // The volume label is the entry whose attributes are 0x08 alone; other
      // entries with that bit are listed unless hidden or system.
      if (attr == FAT_ATTR_VOLUME || (attr & FAT_ATTR_HIDDEN) || (attr & FAT_ATTR_SYSTEM)) {
        forget_lfn();
        continue;
      }
      // A long name counts only when its parts came in order and its checksum
      // is that of this short entry; otherwise it belongs to an entry that was
      // deleted or renamed by a system that does not know long names.
      bool long_ok = R.lfn_pending && R.lfn_expect == 1 && R.lfn_checksum == fat_lfn_checksum(e);
      out->name_kind = long_ok ? 1 : 2;
      if (!long_ok) out->long_name[0] = 0;
      forget_lfn();
      short_name(e, out->short_name);
      out->attr = attr;
      out->time = le16(e + 22);
      out->date = le16(e + 24);
      out->cluster = (static_cast<uint32_t>(le16(e + 20)) << 16) | le16(e + 26);
      out->size = le32(e + 28);
      return 0;
    }
    R.entry_index = 16;
  }
}

int fat_space(int volume, uint64_t* total, uint64_t* free_bytes) {
  if (!total) return -1;
  if (!free_bytes) return -2;
  (void)volume;  // the one open volume is counted
  // With no volume open there is no FAT to read: -4 rather than a figure
  // counted from whatever the buffer last held.
  if (R.volume < 0) return -4;
  const uint64_t cluster_bytes = static_cast<uint64_t>(R.bpb.sectors_per_cluster) * R.bpb.bytes_per_sector;
  uint64_t entries = static_cast<uint64_t>(R.clusters) + 2;
  uint64_t free_count = 0;
  for (uint64_t s = 0; s * kEntriesPerFatSector < entries; ++s) {
    // A FAT sector that cannot be read gives -4 rather than a free figure
    // counted from whatever the buffer held (a wrong free space shown).
    if (fat_read_sector(static_cast<uint32_t>(R.fat_start + s)) != 0) return -4;
    uint64_t n = entries - s * kEntriesPerFatSector;
    if (n > kEntriesPerFatSector) n = kEntriesPerFatSector;
    for (uint64_t i = 0; i < n; ++i)
      if (le32(R.sector + 4 * i) == 0) ++free_count;
  }
  *total = static_cast<uint64_t>(R.clusters) * cluster_bytes;
  *free_bytes = free_count * cluster_bytes;
  return 0;
}
