/*
 * Builds a FAT32 disk image, an MBR with one partition, that mirrors a host folder tree. The tree
 * is first read into nested entries and hashed, then the volume is sized, each entry gets a run of
 * clusters, and the tables and directories are written to a temporary file that replaces the image
 * by rename. Short names must be settled before directory sizes are counted, and clusters
 * allocated before directories are written, because each step reads the fields the earlier one
 * filled. One entry point builds unconditionally; the other compares the hash with a signature
 * file beside the image and rebuilds only on a difference. Both hold one lock throughout.
 */
#include "platform/disk_image.hpp"

#include "platform/path_map.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kPartStart = 2048;
constexpr uint16_t kReserved = 32;
constexpr uint8_t kFats = 2;
constexpr uint16_t kFsInfoSector = 1;
constexpr uint16_t kBackupBoot = 6;
constexpr uint32_t kEndOfChain = 0x0FFFFFFFu;
constexpr uint32_t kMaxDirEntries = 65536;
constexpr uint64_t kMiB = 1024ull * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;
constexpr uint64_t kMaxVolume = 32 * kGiB - kMiB;  // the system's reader reaches 32 GiB
// Hashed ahead of the tree, so changing this text makes existing signatures mismatch and the next
// update rebuild the image.
constexpr const char* kFormatTag = "fat32-image-1";

struct entry_t {
  std::string name;         // host name (UTF-8)
  std::u16string lfn;       // the long name as UCS-2
  bool dir = false;
  uint64_t size = 0;
  int64_t mtime = 0;
  // Base padded with spaces to 8 bytes, then the extension padded to 3, without the dot:
  // README.TXT is stored as "README  TXT".
  uint8_t short_name[11];
  bool need_lfn = false;
  // First cluster of the entry's run, set by allocate; it stays 0 for an empty file, which owns no
  // cluster.
  uint32_t cluster = 0;
  uint32_t nclusters = 0;
  std::vector<entry_t> kids;
};

// An upper-case form that does not fit in 16 bits leaves the unit as it was, so folding never
// changes a name's length.
uint16_t upper_unit(uint16_t u) {
  gunichar c = g_unichar_toupper(u);
  return c > 0xFFFF ? u : static_cast<uint16_t>(c);
}

// The host name as the long name of its entry (bytes a long name cannot hold
// as characters become the byte characters of plat_host_name_to_device).
bool to_ucs2(const std::string& s, std::u16string& out) {
  out = plat_host_name_to_device(s);
  return !out.empty();
}

bool valid_long_name(const std::u16string& n) {
  if (n.empty() || n.size() > 255) return false;
  if (n.back() == u'.' || n.back() == u' ') return false;
  for (char16_t c : n) {
    if (c < 0x20 || c == 0x7F) return false;
    // strchr narrows its argument to a char, so U+013A would pass for ':' (0x3A). Units from 0x80
    // up are therefore replaced by a harmless 'a'.
    if (std::strchr("\"*/:<>?\\|", c < 0x80 ? static_cast<int>(c) : 'a') != nullptr && c < 0x80) return false;
  }
  return true;
}

bool short_char_ok(char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  // strchr also finds the string's terminating zero, hence the separate test for 0.
  return std::strchr("$%'-_@~`!(){}^#&", c) != nullptr && c != 0;
}

// An 8.3 name stored as it is: upper case, valid characters, no long name needed.
bool lossless_short(const std::string& n, uint8_t out[11]) {
  // Splitting at the first dot is enough: in "A.B.C" the second dot lands in the extension, where
  // short_char_ok refuses it. A leading dot gives an empty base and is refused too.
  size_t dot = n.find('.');
  std::string base = dot == std::string::npos ? n : n.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : n.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (char c : base + ext)
    if (!short_char_ok(c)) return false;
  std::memset(out, ' ', 11);
  std::memcpy(out, base.data(), base.size());
  std::memcpy(out + 8, ext.data(), ext.size());
  return true;
}

// Derives the stem for a generated name: "my file.tar.gz" splits at its last dot, loses spaces and
// inner dots, and gives MYFILETA and GZ. Leading dots go first, so ".profile" becomes a base
// without an extension.
void basis_name(const std::string& n, std::string& base, std::string& ext) {
  std::string s;
  size_t start = 0;
  while (start < n.size() && n[start] == '.') ++start;
  s = n.substr(start);
  size_t dot = s.rfind('.');
  std::string b = dot == std::string::npos ? s : s.substr(0, dot);
  std::string e = dot == std::string::npos ? "" : s.substr(dot + 1);
  auto conv = [](const std::string& in, size_t max) {
    std::string out;
    for (size_t i = 0; i < in.size() && out.size() < max; ++i) {
      unsigned char c = static_cast<unsigned char>(in[i]);
      if (c == ' ' || c == '.') continue;
      if (c >= 0x80) {
        // One '_' for each multi-byte character.
        if ((c & 0xC0) == 0x80) continue;
        out.push_back('_');
        continue;
      }
      char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      out.push_back(short_char_ok(u) ? u : '_');
    }
    return out;
  };
  base = conv(b, 8);
  ext = conv(e, 3);
  // A name like " .txt" has nothing left before its last dot; the base must still hold a
  // character.
  if (base.empty()) base = "_";
}

std::string key11(const uint8_t s[11]) { return std::string(reinterpret_cast<const char*>(s), 11); }

// Gives every child an 8.3 name unique in its folder.
void assign_short_names(std::vector<entry_t>& kids) {
  std::set<std::string> used;
  for (entry_t& e : kids) {
    // short_name is filled only when lossless_short succeeds; the short-circuit keeps the lookup
    // from reading it otherwise.
    e.need_lfn = !lossless_short(e.name, e.short_name) || used.count(key11(e.short_name));
    if (!e.need_lfn) used.insert(key11(e.short_name));
  }
  // Generated names come in a second pass, after the exact ones have claimed theirs. With
  // LONGFI~1.TXT in the folder, "longfilename.txt" finds ~1 taken and becomes LONGFI~2.TXT.
  for (entry_t& e : kids) {
    if (!e.need_lfn) continue;
    std::string base, ext;
    basis_name(e.name, base, ext);
    for (uint32_t n = 1;; ++n) {
      std::string tail = "~" + std::to_string(n);
      // The base gives way as the number grows: "~1" leaves it six characters, "~10" five.
      std::string b = base.substr(0, 8 - std::min<size_t>(8, tail.size())) + tail;
      std::memset(e.short_name, ' ', 11);
      std::memcpy(e.short_name, b.data(), b.size());
      std::memcpy(e.short_name + 8, ext.data(), ext.size());
      if (!used.count(key11(e.short_name))) break;
    }
    used.insert(key11(e.short_name));
  }
}

// FNV-1a over n bytes. The running value goes in as h and comes back, so chained calls hash their
// data as one sequence.
uint64_t fnv(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Reads the folder tree; the hash covers everything the image shows.
void read_tree(const std::string& host, entry_t& dir, uint64_t& hash, plat_disk_image_stats& st) {
  // A folder that cannot be opened shows up as an empty one and is not counted as skipped.
  DIR* d = opendir(host.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* de = readdir(d)) {
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    names.emplace_back(de->d_name);
  }
  closedir(d);
  // readdir promises no order. Sorting keeps the hash, the ~n numbers and the winner of a case
  // clash the same from run to run.
  std::sort(names.begin(), names.end());
  std::set<std::u16string> folded;
  uint32_t slots = 2;  // directory entries used, counting a long name for every child
  for (const std::string& name : names) {
    std::string path = host + "/" + name;
    struct stat sb;
    entry_t e;
    e.name = name;
    // lstat does not follow symbolic links, so they are skipped like devices and sockets. The size
    // limit comes from the 32-bit size field of a directory entry. A long name takes one slot per
    // 13 units, rounded up: 14 units need two.
    if (lstat(path.c_str(), &sb) != 0 || !(S_ISDIR(sb.st_mode) || S_ISREG(sb.st_mode)) || !to_ucs2(name, e.lfn) ||
        !valid_long_name(e.lfn) || (S_ISREG(sb.st_mode) && static_cast<uint64_t>(sb.st_size) >= 0xFFFFFFFFull) ||
        slots + 1 + (e.lfn.size() + 12) / 13 > kMaxDirEntries) {
      ++st.skipped;
      continue;
    }
    std::u16string f;
    for (char16_t c : e.lfn) f.push_back(static_cast<char16_t>(upper_unit(c)));
    // Long names are compared without regard to case, so "README" and "readme" cannot both exist
    // in one folder; the first in sorted order is kept.
    if (!folded.insert(f).second) {
      ++st.skipped;
      continue;
    }
    slots += static_cast<uint32_t>(1 + (e.lfn.size() + 12) / 13);
    e.dir = S_ISDIR(sb.st_mode);
    e.size = e.dir ? 0 : static_cast<uint64_t>(sb.st_size);
    e.mtime = sb.st_mtime;
    // The extra byte is the terminating zero, which separates the path from what follows. The path
    // includes the host folder, so moving the same tree elsewhere changes the hash.
    hash = fnv(hash, path.data(), path.size() + 1);
    int64_t words[3] = {e.dir ? 1 : 0, static_cast<int64_t>(e.size), static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec};
    hash = fnv(hash, words, sizeof words);
    if (e.dir) {
      ++st.folders;
      read_tree(path, e, hash, st);
    } else {
      ++st.files;
    }
    dir.kids.push_back(std::move(e));
  }
  assign_short_names(dir.kids);
}

// Counts 32-byte slots; a subfolder adds "." and "..", the root has neither. A subfolder with
// README.TXT and a 14-unit long name needs 2 + 1 + 3 = 6. dir_bytes must write exactly this many.
uint32_t dir_entries(const entry_t& dir, bool root) {
  uint32_t n = root ? 0 : 2;
  for (const entry_t& k : dir.kids) n += 1 + (k.need_lfn ? static_cast<uint32_t>((k.lfn.size() + 12) / 13) : 0);
  return n;
}

// Clusters the tree needs with clusters of `cb` bytes.
uint64_t clusters_needed(const entry_t& dir, bool root, uint64_t cb) {
  // Even an empty folder takes one cluster, an empty file none. With 4096-byte clusters 128 slots
  // fit in one, and 129 need two. The rounding must stay the same as in allocate, which relies on
  // this total having been checked against the volume.
  uint64_t n = std::max<uint64_t>(1, (dir_entries(dir, root) * 32ull + cb - 1) / cb);
  for (const entry_t& k : dir.kids) n += k.dir ? clusters_needed(k, false, cb) : (k.size + cb - 1) / cb;
  return n;
}

// Hands out clusters in one rising sequence, each folder before its children, so every entry is
// contiguous and the root gets cluster 2, the number written in the boot sector.
void allocate(entry_t& dir, bool root, uint64_t cb, uint32_t& next, std::vector<uint32_t>& fat) {
  auto run = [&](uint32_t count) {
    uint32_t first = next;
    // A run of 3 from cluster 5 sets fat[5] = 6, fat[6] = 7 and fat[7] to the end mark.
    for (uint32_t i = 0; i < count; ++i) fat[first + i] = i + 1 < count ? first + i + 1 : kEndOfChain;
    next += count;
    return first;
  };
  dir.nclusters = static_cast<uint32_t>(std::max<uint64_t>(1, (dir_entries(dir, root) * 32ull + cb - 1) / cb));
  dir.cluster = run(dir.nclusters);
  for (entry_t& k : dir.kids) {
    if (k.dir) {
      allocate(k, false, cb, next, fat);
    } else {
      k.nclusters = static_cast<uint32_t>((k.size + cb - 1) / cb);
      k.cluster = k.nclusters ? run(k.nclusters) : 0;
    }
  }
}

// Stores the low 16 bits in little-endian order, byte by byte, whatever the host's own order.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// Rotates the sum right by one bit and adds the next byte: from 3 the rotation gives 129. Readers
// use it to match long-name slots to their short entry, so it must be taken from the final short
// name.
uint8_t lfn_checksum(const uint8_t s[11]) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + s[i]);
  return sum;
}

// The cluster number is split, high half at offset 20 and low half at 26: 0x00012345 becomes
// 0x0001 and 0x2345. The one modification time serves as creation, access and write time.
void short_entry(uint8_t* e, const uint8_t name[11], uint8_t attr, uint32_t cluster, uint32_t size, int64_t mtime) {
  std::memset(e, 0, 32);
  std::memcpy(e, name, 11);
  e[11] = attr;
  uint16_t date, time;
  plat_fat_datetime(mtime, &date, &time);
  put16(e + 14, time);
  put16(e + 16, date);
  put16(e + 18, date);
  put16(e + 20, cluster >> 16);
  put16(e + 22, time);
  put16(e + 24, date);
  put16(e + 26, cluster & 0xFFFF);
  put32(e + 28, size);
}

// Needs the clusters from allocate. The buffer starts zeroed, and the first slot left zero ends
// the listing for a reader.
std::vector<uint8_t> dir_bytes(const entry_t& dir, bool root, uint32_t parent_cluster, uint64_t cb) {
  std::vector<uint8_t> out(static_cast<size_t>(dir.nclusters) * cb, 0);
  uint8_t* e = out.data();
  if (!root) {
    uint8_t dot[11], dotdot[11];
    std::memset(dot, ' ', 11);
    std::memset(dotdot, ' ', 11);
    dot[0] = '.';
    dotdot[0] = dotdot[1] = '.';
    short_entry(e, dot, 0x10, dir.cluster, 0, dir.mtime);
    e += 32;
    short_entry(e, dotdot, 0x10, parent_cluster, 0, dir.mtime);
    e += 32;
  }
  // Byte positions of the 13 name units in a slot; the gaps hold the attribute, type, checksum and
  // cluster fields.
  static const uint8_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (const entry_t& k : dir.kids) {
    if (k.need_lfn) {
      uint32_t parts = static_cast<uint32_t>((k.lfn.size() + 12) / 13);
      uint8_t sum = lfn_checksum(k.short_name);
      // The slots go out last part first, and that first one written carries the 0x40 mark: a
      // 20-unit name gives 0x42, then 0x01.
      for (uint32_t p = parts; p >= 1; --p) {
        std::memset(e, 0, 32);
        e[0] = static_cast<uint8_t>(p | (p == parts ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = sum;
        for (uint32_t u = 0; u < 13; ++u) {
          size_t at = (p - 1) * 13 + u;
          // One zero ends the name and 0xFFFF pads the rest. For 20 units the second part holds 7
          // units, the zero and five pads; a name of exactly 13 units gets neither.
          uint16_t v = at < k.lfn.size() ? static_cast<uint16_t>(k.lfn[at]) : (at == k.lfn.size() ? 0 : 0xFFFF);
          put16(e + kUnitOffsets[u], v);
        }
        e += 32;
      }
    }
    short_entry(e, k.short_name, k.dir ? 0x10 : 0x20, k.cluster, static_cast<uint32_t>(k.size), k.mtime);
    e += 32;
  }
  return out;
}

// Goes on after a short write, moving pointer and offset together; a write that returns 0 or an
// error ends it with false.
bool pwrite_all(int fd, const void* data, size_t n, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n) {
    ssize_t w = pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

bool write_dirs(int fd, const entry_t& dir, bool root, uint32_t parent_cluster, uint64_t cb, uint64_t data_offset) {
  std::vector<uint8_t> bytes = dir_bytes(dir, root, parent_cluster, cb);
  // Cluster numbers start at 2, so cluster 5 with 4096-byte clusters lies 12288 bytes into the
  // data area.
  if (!pwrite_all(fd, bytes.data(), bytes.size(), data_offset + (dir.cluster - 2ull) * cb)) return false;
  // FAT32 wants 0, not the root's real cluster, in the ".." entry of a folder directly under the
  // root.
  for (const entry_t& k : dir.kids)
    if (k.dir && !write_dirs(fd, k, false, root ? 0 : dir.cluster, cb, data_offset)) return false;
  return true;
}

// Held for a whole build or update, since calls for the same image share its ".tmp" and ".sig"
// names.
std::mutex g_lock;

uint64_t tree_hash(const std::string& folder, entry_t& root, plat_disk_image_stats& st) {
  uint64_t hash = fnv(0xcbf29ce484222325ull, kFormatTag, std::strlen(kFormatTag));
  struct stat sb;
  if (stat(folder.c_str(), &sb) == 0) root.mtime = sb.st_mtime;
  read_tree(folder, root, hash, st);
  return hash;
}

int build_from_tree(entry_t& root, const std::string& image, const plat_disk_image_options& opt,
                    plat_disk_image_stats& st) {
  // Volume size and cluster size.
  uint8_t spc = opt.sectors_per_cluster;
  uint64_t volume = opt.volume_bytes;
  if (!volume) {
    // Twice the content and 256 MiB, at least 1 GiB, with the cluster size that
    // the usual formatting tools pick for that size.
    const struct { uint8_t spc; uint64_t limit; } sizes[] = {{8, 8 * kGiB}, {16, 16 * kGiB}, {32, kMaxVolume}};
    // The need is recounted for each row because larger clusters round up more. Content of 3 GiB
    // asks for 6.25 GiB and stays in the first row; 10 GiB asks for 20.25 GiB and ends in the
    // last, which takes what remains and is capped below.
    for (const auto& s : sizes) {
      uint8_t use = spc ? spc : s.spc;
      uint64_t need = clusters_needed(root, true, use * 512ull) * use * 512ull;
      volume = std::max<uint64_t>(kGiB, (2 * need + 256 * kMiB + kMiB - 1) / kMiB * kMiB);
      if (volume <= s.limit || s.spc == 32) {
        if (!spc) spc = s.spc;
        break;
      }
    }
    volume = std::min(volume, kMaxVolume);
  }
  if (!spc) spc = volume <= 8 * kGiB ? 8 : volume <= 16 * kGiB ? 16 : 32;
  const uint64_t cb = spc * 512ull;
  const uint32_t total = static_cast<uint32_t>(volume / kSector);
  // Sized as if the tables took no room themselves, so it comes out slightly generous. For 1 GiB
  // with 8 sectors per cluster: 2097152 sectors, 2048 per table, 261628 clusters.
  uint32_t fat_size = static_cast<uint32_t>(((static_cast<uint64_t>(total - kReserved) / spc + 2) * 4 + kSector - 1) / kSector);
  uint32_t clusters = (total - kReserved - kFats * fat_size) / spc;
  // Readers tell the FAT type by the cluster count alone and would take a smaller volume for
  // FAT16.
  if (clusters < 65525) {
    errno = EINVAL;  // too small for FAT32
    return -1;
  }
  // Must precede allocate, which indexes the table by cluster number without checking the range.
  uint64_t need = clusters_needed(root, true, cb);
  if (need > clusters) {
    errno = ENOSPC;
    return -1;
  }
  // Two more entries than clusters, as numbers 0 and 1 are reserved and the last cluster is
  // clusters + 1.
  std::vector<uint32_t> fat(static_cast<size_t>(clusters) + 2, 0);
  fat[0] = 0x0FFFFFF8u;
  fat[1] = 0x0FFFFFFFu;
  uint32_t next = 2;
  allocate(root, true, cb, next, fat);
  st.clusters = clusters;
  st.used_clusters = next - 2;
  st.partition_start = kPartStart;
  st.partition_sectors = total;

  // Built beside the image and renamed over it at the end, so a failed build leaves the previous
  // image in place.
  std::string tmp = image + ".tmp";
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const uint64_t part = static_cast<uint64_t>(kPartStart) * kSector;
  // Sets the full length at once; ranges not written afterwards, such as the unused tail of each
  // table, read as zeros.
  bool ok = ftruncate(fd, static_cast<off_t>(part + static_cast<uint64_t>(total) * kSector)) == 0;

  uint8_t mbr[512] = {};
  put32(mbr + 440, 0x4D524844u);  // disk signature
  uint8_t* pe = mbr + 446;
  pe[0] = 0x00;
  pe[1] = 0xFE; pe[2] = 0xFF; pe[3] = 0xFF;  // CHS beyond the addressable range: use LBA
  pe[4] = 0x0C;
  pe[5] = 0xFE; pe[6] = 0xFF; pe[7] = 0xFF;
  put32(pe + 8, kPartStart);
  put32(pe + 12, total);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  ok = ok && pwrite_all(fd, mbr, sizeof mbr, 0);

  uint8_t boot[512] = {};
  // A short jump over the parameter block: 2 + 0x58 is offset 90, where the halt loop below sits.
  boot[0] = 0xEB; boot[1] = 0x58; boot[2] = 0x90;
  std::memcpy(boot + 3, "MRDISK  ", 8);
  put16(boot + 11, kSector);
  boot[13] = spc;
  put16(boot + 14, kReserved);
  boot[16] = kFats;
  boot[21] = 0xF8;
  put16(boot + 24, 63);
  put16(boot + 26, 255);
  put32(boot + 28, kPartStart);
  put32(boot + 32, total);
  put32(boot + 36, fat_size);
  put32(boot + 44, 2);
  put16(boot + 48, kFsInfoSector);
  put16(boot + 50, kBackupBoot);
  boot[64] = 0x80;
  boot[66] = 0x29;
  put32(boot + 67, 0x20261214u);
  std::memcpy(boot + 71, "NO NAME    ", 11);
  std::memcpy(boot + 82, "FAT32   ", 8);
  boot[90] = 0xF4;  // hlt
  boot[91] = 0xEB;  // jmp back to it
  boot[92] = 0xFD;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  uint8_t info[512] = {};
  put32(info, 0x41615252u);
  put32(info + 484, 0x61417272u);
  // Free clusters and the next one to try, hints for a reader's allocator.
  put32(info + 488, clusters - (next - 2));
  put32(info + 492, next);
  // Little-endian storage puts 0x55 and 0xAA at offsets 510 and 511, as in the boot sector.
  put32(info + 508, 0xAA550000u);
  for (uint32_t base : {0u, static_cast<uint32_t>(kBackupBoot)}) {
    ok = ok && pwrite_all(fd, boot, sizeof boot, part + base * kSector);
    ok = ok && pwrite_all(fd, info, sizeof info, part + (base + 1) * kSector);
  }
  // Sector 2 of each copy carries only the boot signature.
  uint8_t sig[512] = {};
  sig[510] = 0x55;
  sig[511] = 0xAA;
  ok = ok && pwrite_all(fd, sig, sizeof sig, part + 2 * kSector);
  ok = ok && pwrite_all(fd, sig, sizeof sig, part + (kBackupBoot + 2) * kSector);

  std::vector<uint8_t> fat_bytes(fat.size() * 4);
  for (size_t i = 0; i < fat.size(); ++i) put32(fat_bytes.data() + 4 * i, fat[i]);
  for (uint32_t f = 0; f < kFats; ++f)
    ok = ok && pwrite_all(fd, fat_bytes.data(), fat_bytes.size(),
                          part + (static_cast<uint64_t>(kReserved) + static_cast<uint64_t>(f) * fat_size) * kSector);
  const uint64_t data_offset = part + (static_cast<uint64_t>(kReserved) + static_cast<uint64_t>(kFats) * fat_size) * kSector;
  ok = ok && write_dirs(fd, root, true, 0, cb, data_offset);
  // Kept because close may change errno.
  int e = errno;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), image.c_str()) != 0) {
    // Taken before unlink can overwrite it; the fallbacks ensure that -1 does not come with errno
    // 0, as after a write that returned 0.
    e = errno ? errno : e;
    ::unlink(tmp.c_str());
    errno = e ? e : EIO;
    return -1;
  }
  return 0;
}

}  // namespace

// Packs local time into the FAT fields: years since 1980, month and day; hours, minutes and
// two-second steps. 2024-03-15 13:45:31 gives 22639 and 28079, losing the odd second. Earlier than
// 1980 becomes the first representable day.
void plat_fat_datetime(int64_t unix_seconds, uint16_t* date, uint16_t* time) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
    *date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
    *time = 0;
    return;
  }
  // 2107 is the last year that 7 bits counted from 1980 can hold; month, day and time are kept.
  if (tm.tm_year > 207) tm.tm_year = 207;
  *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Leaves the signature file alone, so a later update still judges by the one already there. The
// statistics are handed out even when the build fails.
int plat_disk_image_build(const std::string& folder, const std::string& image,
                          const plat_disk_image_options& options, plat_disk_image_stats* stats) {
  std::lock_guard<std::mutex> g(g_lock);
  plat_disk_image_stats st;
  entry_t root;
  tree_hash(folder, root, st);
  int r = build_from_tree(root, image, options, st);
  if (stats) *stats = st;
  return r;
}

// Returns 1 after a rebuild, 0 when the image is current and -1 when building failed.
int plat_disk_image_update(const std::string& folder, const std::string& image) {
  std::lock_guard<std::mutex> g(g_lock);
  plat_disk_image_stats st;
  entry_t root;
  uint64_t hash = tree_hash(folder, root, st);
  char want[32];
  std::snprintf(want, sizeof want, "%016llx", static_cast<unsigned long long>(hash));
  std::string sig_path = image + ".sig";
  char have[32] = {};
  if (FILE* f = std::fopen(sig_path.c_str(), "r")) {
    if (!std::fgets(have, sizeof have, f)) have[0] = 0;
    std::fclose(f);
  }
  struct stat sb;
  // A matching signature does not count if the image itself is gone.
  if (std::strcmp(have, want) == 0 && ::stat(image.c_str(), &sb) == 0) return 0;
  if (build_from_tree(root, image, plat_disk_image_options{}, st) != 0) return -1;
  // Written only after a successful build, so a failed one is tried again next time. If it cannot
  // be stored the result is still 1, and the next update simply compares with what is there.
  if (FILE* f = std::fopen(sig_path.c_str(), "w")) {
    std::fputs(want, f);
    std::fclose(f);
  }
  return 1;
}
