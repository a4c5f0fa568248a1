#include "core/fat32.hpp"
#include "core/disk_text.hpp"
#include "core/wstr.hpp"
#include "platform/disk_image.hpp"
#include "platform/mount.hpp"
#include "tests/core_disk/disk_fixture.hpp"
#include "tests/core_disk/fat_image_util.hpp"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

class FatTest : public DeviceFolder {
 protected:
  // Puts an image where the reader can open it as a device node.
  std::string install(const std::string& host_image, const char* node = "disk") {
    std::filesystem::copy_file(host_image, root_ + "/dev/" + node, std::filesystem::copy_options::overwrite_existing);
    return std::string("/dev/") + node;
  }
  std::string install(const TinyFat& t, const char* node = "disk") {
    t.save(root_ + "/dev/" + node);
    return std::string("/dev/") + node;
  }
  std::string tool_image() {
    std::string img = root_ + "/tool.img";
    int st = 0;
    run_command(std::string(TEST_FIXTURES) + "/disk/make_tool_image.sh '" + img + "' '" + root_ + "/work' 2>&1", &st);
    EXPECT_EQ(st, 0);
    return img;
  }
};

// Rewrites every other end-of-chain word 0x0FFFFFFF of both FATs to 0x0FFFFFF8.
void mix_end_marks(const std::string& img, uint64_t part_offset) {
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t bs[512];
  f.seekg(static_cast<std::streamoff>(part_offset));
  f.read(reinterpret_cast<char*>(bs), 512);
  uint32_t reserved = bs[14] | bs[15] << 8;
  uint32_t fatsz = bs[36] | bs[37] << 8 | bs[38] << 16 | static_cast<uint32_t>(bs[39]) << 24;
  std::vector<uint8_t> fat(fatsz * 512ull);
  f.seekg(static_cast<std::streamoff>(part_offset + reserved * 512ull));
  f.read(reinterpret_cast<char*>(fat.data()), static_cast<std::streamsize>(fat.size()));
  int changed = 0;
  for (size_t i = 2; i < fat.size() / 4; ++i) {
    uint32_t v = fat[4 * i] | fat[4 * i + 1] << 8 | fat[4 * i + 2] << 16 | static_cast<uint32_t>(fat[4 * i + 3]) << 24;
    if (v == 0x0FFFFFFF && (changed++ % 2) == 0) fat[4 * i] = 0xF8;
  }
  for (int copy = 0; copy < 2; ++copy) {
    f.seekp(static_cast<std::streamoff>(part_offset + (reserved + copy * fatsz) * 512ull));
    f.write(reinterpret_cast<const char*>(fat.data()), static_cast<std::streamsize>(fat.size()));
  }
  ASSERT_GT(changed, 4);
}

// A lower-case name that fits 8.3 in plain ASCII (stored by the tool as a
// short entry with lower-case marks, no long name), upper-cased: as the entry
// stores it.
std::string short_form(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return name;
  std::string up;
  for (char c : name) {
    // Mixed or upper case and other characters take a long name.
    if (c == ' ' || static_cast<unsigned char>(c) >= 0x80 || std::isupper(static_cast<unsigned char>(c))) return name;
    up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return up;
}

TEST_F(FatTest, ToolImageListsLikeMdir) {
  std::string img = tool_image();
  mix_end_marks(img, 1048576);
  Listing expect;
  uint64_t expect_free = 0;
  ASSERT_TRUE(mdir_listing(img, 1048576, expect, &expect_free));
  int vol = fat_open(install(img).c_str(), 0);
  ASSERT_GE(vol, 0);
  Listing got = reader_listing(vol);
  ASSERT_EQ(got.size(), expect.size());
  for (auto& [dir, entries] : expect) {
    ASSERT_TRUE(got.count(dir)) << dir;
    ASSERT_EQ(got[dir].size(), entries.size()) << dir;
    for (size_t i = 0; i < entries.size(); ++i) {
      // mdir shows an 8.3 name with the lower-case marks of byte 12 applied;
      // the reader gives the stored (upper-case) bytes.
      EXPECT_EQ(got[dir][i].name, short_form(entries[i].name)) << dir;
      EXPECT_EQ(got[dir][i].size, entries[i].size) << dir << "/" << entries[i].name;
      EXPECT_EQ(got[dir][i].date, entries[i].date) << dir << "/" << entries[i].name;
      EXPECT_EQ(got[dir][i].time, entries[i].time) << dir << "/" << entries[i].name;
    }
  }
  EXPECT_EQ(got["/Music/Album"].size(), 2u + 1 + 58) << "multi-cluster directory with deleted entries";
  uint64_t total = 0, free_bytes = 0;
  ASSERT_EQ(fat_space(vol, &total, &free_bytes), 0);
  EXPECT_EQ(free_bytes, expect_free);
  int st;
  std::string info = run_command("MTOOLS_SKIP_CHECK=1 minfo -i '" + img + "@@1048576' :: 2>&1", &st);
  EXPECT_NE(info.find("free clusters=" + std::to_string(free_bytes / 512)), std::string::npos) << info;
  EXPECT_EQ(fat_close(vol), 0);
  EXPECT_EQ(fat_close(vol), -1);
}

TEST_F(FatTest, SynthesisedDiskImagePassesFsckAndListsLikeMdir) {
  write_file(host("Music/Album One/01 A rather long track title.mp3"), std::string(9000, 'x'));
  write_file(host("Music/short.mp3"), "s");
  write_file(host("Music/Short2.MP3"), "s2");
  write_file(host("Music/UPPER.MP3"), "u");
  write_file(host(".system/R7_ENTRY.SYS"), "x");
  write_file(host("Photos/Été à Paris.jpg"), "jpeg");
  write_file(host("ünïcödé/ñ.txt"), "t");
  write_file(host("bad:name.txt"), "':' stands for its byte on FAT");
  for (int i = 0; i < 150; ++i) write_file(host("Many/item number " + std::to_string(i) + ".txt"), "n");
  std::string img = root_ + "/dev/hda";
  plat_disk_image_stats st;
  plat_disk_image_options small;  // small enough for a quick fsck
  small.volume_bytes = 40ull << 20;
  small.sectors_per_cluster = 1;
  ASSERT_EQ(plat_disk_image_build(root_ + "/hdd", img, small, &st), 0);
  EXPECT_EQ(st.files, 158u);
  EXPECT_EQ(st.skipped, 0u) << "the name with ':' is kept, its ':' as a character of its own";
  EXPECT_EQ(st.partition_start, 2048u);
  int status = 0;
  std::string part = root_ + "/part.img";
  run_command("dd if='" + img + "' of='" + part + "' bs=1M skip=1 conv=sparse 2>/dev/null", &status);
  std::string fsck = run_command("fsck.fat -n '" + part + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << fsck;
  Listing expect;
  uint64_t expect_free = 0;
  ASSERT_TRUE(mdir_listing(img, 1048576, expect, &expect_free));
  {
    int st2 = 0;
    std::string plain = run_command("MTOOLS_SKIP_CHECK=1 mdir -/ -i '" + img + "@@1048576' ::/ 2>&1", &st2);
    std::string all = run_command("MTOOLS_SKIP_CHECK=1 mdir -/ -a -i '" + img + "@@1048576' ::/ 2>&1", &st2);
    EXPECT_EQ(plain, all) << "no hidden or system entries: mdir -a lists the same";
  }
  std::string node = install(img, "image");
  int vol = fat_open(node.c_str(), 0);
  ASSERT_GE(vol, 0);
  Listing got = reader_listing(vol);
  EXPECT_EQ(got, expect);
  uint64_t total = 0, free_bytes = 0;
  ASSERT_EQ(fat_space(vol, &total, &free_bytes), 0);
  EXPECT_EQ(free_bytes, expect_free);
  EXPECT_EQ(total, static_cast<uint64_t>(st.clusters) * 512);
  fat_close(vol);
  // Opening the raw disk again does not rebuild an unchanged image ...
  std::filesystem::remove(part);
  auto before = std::filesystem::last_write_time(img);
  EXPECT_EQ(plat_disk_image_update(root_ + "/hdd", img), 1) << "first update writes the signature";
  EXPECT_EQ(plat_disk_image_update(root_ + "/hdd", img), 0);
  // ... and a change to the folder does.
  write_file(host("Music/new.mp3"), "new");
  EXPECT_EQ(plat_disk_image_update(root_ + "/hdd", img), 1);
  (void)before;
}

TEST_F(FatTest, LongNameAssemblyRules) {
  TinyFat t(200);
  int i = 0;
  i = t.long_entries(2, i, u"Thirteen1.mp3", "THIRTE~1MP3");  // 13 units: one part
  t.short_entry(2, i++, "THIRTE~1MP3", 0x20, 0, 1);
  i = t.long_entries(2, i, u"Fourteen_c.txt", "FOURTE~1TXT");  // 14 units: two parts
  t.short_entry(2, i++, "FOURTE~1TXT", 0x20, 0, 2);
  i = t.long_entries(2, i, u"orphan long name", "ORPHAN~1TXT");
  t.short_entry(2, i++, "ORPHAN~1TXT", 0x20, 0, 3);
  t.cluster(2)[32 * (i - 1)] = 0xE5;                          // deleted short entry
  t.short_entry(2, i++, "A B     TXT", 0x20, 0, 4);          // AB.TXT, no long name of its own
  i = t.long_entries(2, i, u"bad checksum name", "BADSUM~1TXT");
  t.short_entry(2, i++, "OTHER~1 TXT", 0x20, 0, 5);           // checksum does not match
  t.short_entry(2, i++, "NOEXT      ", 0x20, 0, 6);
  t.short_entry(2, i++, "HIDDEN  TXT", 0x22, 0, 7);
  t.short_entry(2, i++, "SYSTEM  TXT", 0x24, 0, 8);
  t.short_entry(2, i++, "VOLUME     ", 0x08, 0, 0);
  t.short_entry(2, i++, "LAST    TXT", 0x20, 0, 9);
  ASSERT_LE(i, 32);  // entries past 16 spill into cluster 3, the root's second cluster
  t.set_fat(2, 3);
  t.set_fat(3, 0x0FFFFFFF);
  int vol = fat_open(install(t).c_str(), 0);
  ASSERT_GE(vol, 0);
  int d = fat_opendir(vol, 2);
  ASSERT_EQ(d, 1);
  struct Want {
    int kind;
    const char* name;
    uint32_t size;
  } want[] = {{1, "Thirteen1.mp3", 1}, {1, "Fourteen_c.txt", 2}, {2, "AB.TXT", 4},
              {2, "OTHER~1.TXT", 5},   {2, "NOEXT", 6},          {2, "LAST.TXT", 9}};
  fat_dirent_t e;
  for (const Want& w : want) {
    ASSERT_EQ(fat_readdir(d, &e), 0) << w.name;
    EXPECT_EQ(e.name_kind, w.kind) << w.name;
    EXPECT_EQ(e.size, w.size) << w.name;
    if (w.kind == 1) {
      char utf8[512];
      ASSERT_GE(disk_ucs2_to_utf8(e.long_name, utf8, sizeof utf8), 0);
      EXPECT_STREQ(utf8, w.name);
    } else {
      EXPECT_STREQ(e.short_name, w.name);
    }
    EXPECT_EQ(e.date, ((2020 - 1980) << 9) | (5 << 5) | 17);
  }
  EXPECT_EQ(fat_readdir(d, &e), -1);
  EXPECT_EQ(fat_readdir(d + 1, &e), -2) << "not the open directory";
  EXPECT_EQ(fat_closedir(d), 0);
  EXPECT_EQ(fat_closedir(d), -1);
  EXPECT_EQ(fat_opendir(vol, 2), 1) << "the counter starts again after a close";
  EXPECT_EQ(fat_opendir(vol, 1), -2);
  EXPECT_EQ(fat_opendir(vol + 1, 2), -1);
  fat_close(vol);
}

// The reader's rules for partitions and entries, as other systems write them:
// the partition is found by its type whatever its boot flag; an entry with the
// volume bit among others (0x28) is listed; a long-name part is any entry with
// attributes 0x0F and byte 12 zero (its cluster word is not looked at); and the
// parts left after the marked first part was deleted still name the entry.
TEST_F(FatTest, PartitionAndEntryRules) {
  TinyFat t(200);
  t.bytes[446] = 0x01;  // a boot flag other than 0x00 and 0x80
  int i = 0;
  t.short_entry(2, i++, "LABEL   TXT", 0x28, 0, 1);
  i = t.long_entries(2, i, u"cluster word not zero.txt", "CLUSTE~1TXT");
  t.cluster(2)[32 * (i - 1) + 26] = 5;  // the last part's cluster word
  t.short_entry(2, i++, "CLUSTE~1TXT", 0x20, 0, 2);
  const std::u16string orphan = u"abcdefghijklmnopqrstuvwxyz.txt";  // three parts
  int first = i;
  i = t.long_entries(2, i, orphan, "ABCDEF~1TXT");
  t.cluster(2)[32 * first] = 0xE5;  // the marked part (3) deleted: parts 2 and 1 remain
  t.short_entry(2, i++, "ABCDEF~1TXT", 0x20, 0, 3);
  t.short_entry(2, i++, "VOLUME     ", 0x08, 0, 0);  // the label itself is never listed
  ASSERT_LE(i, 16);
  t.set_fat(2, 0x0FFFFFFF);
  int vol = fat_open(install(t).c_str(), 0);
  ASSERT_GE(vol, 0) << "the partition opens";
  int d = fat_opendir(vol, 2);
  fat_dirent_t e;
  auto long_text = [&] {
    char utf8[512];
    return disk_ucs2_to_utf8(e.long_name, utf8, sizeof utf8) >= 0 ? std::string(utf8) : std::string("?");
  };
  ASSERT_EQ(fat_readdir(d, &e), 0);
  EXPECT_EQ(e.size, 1u);
  EXPECT_EQ(e.attr, 0x28);
  EXPECT_STREQ(e.short_name, "LABEL.TXT");
  ASSERT_EQ(fat_readdir(d, &e), 0);
  EXPECT_EQ(e.size, 2u);
  EXPECT_EQ(e.name_kind, 1);
  EXPECT_EQ(long_text(), "cluster word not zero.txt");
  ASSERT_EQ(fat_readdir(d, &e), 0);
  EXPECT_EQ(e.size, 3u);
  EXPECT_EQ(e.name_kind, 1);
  EXPECT_EQ(long_text(), "abcdefghijklmnopqrstuvwxyz") << "the 26 units of parts 1 and 2";
  EXPECT_EQ(fat_readdir(d, &e), -1);
  fat_close(vol);
}

// A directory cluster past the end of the volume is refused like one below 2:
// listing it would read sectors outside the volume as entries.
TEST_F(FatTest, DirectoryClusterPastTheVolumeIsRefused) {
  TinyFat t(200);
  int vol = fat_open(install(t).c_str(), 0);
  ASSERT_GE(vol, 0);
  EXPECT_EQ(fat_opendir(vol, 201), 1) << "the last cluster";
  EXPECT_EQ(fat_opendir(vol, 202), -2);
  EXPECT_EQ(fat_opendir(vol, 100000), -2);
  fat_close(vol);
}

TEST_F(FatTest, DamagedLongNameOrdinalsAreRefused) {
  TinyFat t(200);
  int i = t.long_entries(2, 0, u"zero ordinal", "ZERO~1  TXT");
  t.cluster(2)[0] = 0x40;  // ordinal 0
  t.short_entry(2, i++, "ZERO~1  TXT", 0x20, 0, 1);
  int j = t.long_entries(2, i, u"big ordinal", "BIG~1   TXT");
  t.cluster(2)[32 * j - 32 * (j - i)] = 0x40 | 25;  // above 20
  i = j;
  t.short_entry(2, i++, "BIG~1   TXT", 0x20, 0, 2);
  // Out-of-order parts: 2 then 2 again.
  j = t.long_entries(2, i, u"twenty-seven characters ok", "ORDER~1 TXT");
  t.cluster(2)[32 * (i + 1)] = 2;
  i = j;
  t.short_entry(2, i++, "ORDER~1 TXT", 0x20, 0, 3);
  int vol = fat_open(install(t).c_str(), 0);
  int d = fat_opendir(vol, 2);
  fat_dirent_t e;
  for (int k = 1; k <= 3; ++k) {
    ASSERT_EQ(fat_readdir(d, &e), 0);
    EXPECT_EQ(e.name_kind, 2) << k;
    EXPECT_EQ(e.size, static_cast<uint32_t>(k));
  }
  EXPECT_EQ(fat_readdir(d, &e), -1);
  fat_close(vol);
}

TEST_F(FatTest, TwentyPartNameComesBackWhole) {
  TinyFat t(200);
  std::u16string name;
  for (int k = 0; k < 255; ++k) name.push_back(static_cast<char16_t>('a' + k % 26));
  int i = t.long_entries(2, 0, name, "AAAAAA~1   ");
  ASSERT_EQ(i, 20);
  // 21 entries do not fit one sector of 16: continue the root in cluster 3.
  t.set_fat(2, 3);
  t.set_fat(3, 0x0FFFFFF8);
  std::memcpy(t.cluster(3), t.cluster(2) + 512 - 0, 0);
  // Move entries 16..19 into cluster 3 and put the short entry after them.
  TinyFat u(200);
  u.set_fat(2, 3);
  u.set_fat(3, 0x0FFFFFF8);
  int k = u.long_entries(2, 0, name, "AAAAAA~1   ");  // writes slots 0..19: 16..19 spill over
  (void)k;
  std::memcpy(u.cluster(3), u.cluster(2) + 512, 4 * 32);  // the spill landed right after cluster 2's sector
  u.short_entry(3, 4, "AAAAAA~1   ", 0x20, 0, 42);
  int vol = fat_open(install(u).c_str(), 0);
  int d = fat_opendir(vol, 2);
  fat_dirent_t e;
  ASSERT_EQ(fat_readdir(d, &e), 0);
  EXPECT_EQ(e.name_kind, 1);
  EXPECT_EQ(wstr_len(e.long_name), 255u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(e.long_name)), name);
  EXPECT_EQ(e.size, 42u);
  EXPECT_EQ(fat_readdir(d, &e), -1);
  fat_close(vol);
}

TEST_F(FatTest, ChainsEndOnEveryEndMarkCycleAndBadCluster) {
  struct Case {
    const char* what;
    uint32_t link;  // FAT value of cluster 2 (the root's first cluster)
    uint32_t link3; // FAT value of cluster 3
    int entries;    // entries the root lists
  } cases[] = {
      {"end 0x0FFFFFF8", 0x0FFFFFF8, 0, 16},  {"end 0x0FFFFFFF", 0x0FFFFFFF, 0, 16},
      {"end 0x0FFFFFFA", 0x0FFFFFFA, 0, 16},  {"high bits ignored", 0xFFFFFFFF, 0, 16},
      {"two clusters", 3, 0x0FFFFFF8, 32},     {"cycle 2->3->2", 3, 2, -1},
      {"self loop", 2, 0, -1},                 {"out of range", 5000, 0, 16},
      {"free entry", 0, 0, 16},               {"bad cluster mark", 0x0FFFFFF7, 0, 16},
  };
  for (const Case& c : cases) {
    TinyFat t(200);
    t.set_fat(2, c.link);
    t.set_fat(3, c.link3);
    for (int i = 0; i < 16; ++i) {
      char n[12];
      std::snprintf(n, sizeof n, "F%02d     TXT", i);
      t.short_entry(2, i, n, 0x20, 0, 1);
      std::snprintf(n, sizeof n, "G%02d     TXT", i);
      t.short_entry(3, i, n, 0x20, 0, 1);
    }
    int vol = fat_open(install(t).c_str(), 0);
    ASSERT_GE(vol, 0) << c.what;
    int d = fat_opendir(vol, 2);
    fat_dirent_t e;
    int n = 0;
    while (fat_readdir(d, &e) == 0 && n < 1000000) ++n;
    if (c.entries >= 0)
      EXPECT_EQ(n, c.entries) << c.what;
    else
      EXPECT_LE(n, 65536) << c.what << ": a cycle is bounded by the directory size limit";
    fat_close(vol);
  }
}

// A first name byte of 0 marks the end of the directory, even where the rest of
// the entry and the entries after it still hold what an earlier listing left.
TEST_F(FatTest, EndMarkStopsTheListingBeforeStaleEntries) {
  TinyFat t(200);
  t.set_fat(2, 0x0FFFFFFF);
  t.short_entry(2, 0, "ONE     TXT", 0x20, 0, 1);
  t.short_entry(2, 1, "TWO     TXT", 0x20, 0, 2);
  t.short_entry(2, 2, "STALE   TXT", 0x20, 0, 3);
  t.cluster(2)[32 * 2] = 0x00;
  t.short_entry(2, 3, "GHOST   TXT", 0x20, 0, 4);
  int vol = fat_open(install(t).c_str(), 0);
  ASSERT_GE(vol, 0);
  int d = fat_opendir(vol, 2);
  fat_dirent_t e;
  std::vector<std::string> names;
  while (fat_readdir(d, &e) == 0 && names.size() < 100) names.push_back(e.short_name);
  EXPECT_EQ(names, (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
  fat_close(vol);
}

TEST_F(FatTest, FreeSpaceCountsPartialLastFatSector) {
  TinyFat t(200);
  // Mark clusters 2..9 used; all others free. Entries 0..201 are counted: 128 + 74.
  for (uint32_t c = 3; c < 10; ++c) t.set_fat(c, 0x0FFFFFFF);
  // Entries past cluster 201 (in the last FAT sector) must not be counted.
  for (uint32_t c = 202; c < 256; ++c) t.set_fat(c, 0);
  // A free entry is a word of 0: one with only its top bits set is not free.
  t.set_fat(100, 0x10000000);
  int vol = fat_open(install(t).c_str(), 0);
  uint64_t total = 0, free_bytes = 0;
  EXPECT_EQ(fat_space(vol, nullptr, &free_bytes), -1);
  EXPECT_EQ(fat_space(vol, &total, nullptr), -2);
  ASSERT_EQ(fat_space(vol, &total, &free_bytes), 0);
  EXPECT_EQ(total, 200u * 512);
  EXPECT_EQ(free_bytes, (200u - 9) * 512);
  fat_close(vol);
}

TEST_F(FatTest, DamagedBootRecordsGiveClearErrors) {
  struct Case {
    const char* what;
    int offset;  // byte within the boot sector (volume sector 0); -1 for the MBR signature
    uint8_t value;
    int result;
  } cases[] = {
      {"bytes per sector 1024", 12, 4, -2},
      {"boot signature", 510, 0, -3},
      {"sectors per cluster 0", 13, 0, -4},
      {"sectors per cluster 3", 13, 3, -4},
      {"no FATs", 16, 0, -4},
      {"no reserved sectors", 14, 0, -4},
      {"FAT size 0", 36, 0, -4},
  };
  for (const Case& c : cases) {
    TinyFat t(200);
    if (c.what == std::string("FAT size 0")) std::memset(t.boot() + 36, 0, 4);
    if (c.what == std::string("no reserved sectors")) std::memset(t.boot() + 14, 0, 2);
    t.boot()[c.offset] = c.value;
    EXPECT_EQ(fat_open(install(t).c_str(), 0), c.result) << c.what;
    fat_close(0);
    for (int s = 0; s < 20; ++s) fat_close(s);
  }
  // Without a partition table the disk is read as one unpartitioned volume.
  TinyFat t(200);
  t.short_entry(2, 0, "ONLY    TXT", 0x20, 0, 77);
  std::vector<uint8_t> raw(t.bytes.begin() + t.part_start * 512, t.bytes.end());
  std::ofstream(root_ + "/dev/raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  int vol = fat_open("/dev/raw", 0);
  ASSERT_GE(vol, 0);
  int d = fat_opendir(vol, 2);
  fat_dirent_t e;
  ASSERT_EQ(fat_readdir(d, &e), 0);
  EXPECT_EQ(e.size, 77u);
  fat_close(vol);
  // A device that does not open; an empty device.
  EXPECT_EQ(fat_open("/dev/none", 0), -1);
  std::ofstream(root_ + "/dev/empty").close();
  EXPECT_EQ(fat_open("/dev/empty", 0), -3);
  for (int s = 0; s < 20; ++s) fat_close(s);
  EXPECT_EQ(plat_open_count("/mnt/hdd"), 0);
}

// A disk cut short (a device whose later sectors cannot be read) lists nothing
// past the cut and gives no free-space figure: the sector buffer still holds
// the last sector read, and taking it for the one asked for would list boot
// code or FAT words as files and count free clusters twice.
TEST_F(FatTest, UnreadableSectorsAreNotTakenForTheOnesAskedFor) {
  TinyFat t(200);
  t.short_entry(2, 0, "ONLY    TXT", 0x20, 0, 77);
  const uint32_t boot = t.part_start;
  struct Case {
    const char* what;
    uint32_t first, sectors;  // image sectors kept
    int listed;               // entries of the root listed
  } cases[] = {
      {"the boot sector alone", boot, 1, 0},
      {"up to the first FAT sector", boot, t.reserved + 1u, 0},
      {"the whole volume", 0, static_cast<uint32_t>(t.bytes.size() / 512), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(root_ + "/dev/cut", std::ios::binary)
        .write(reinterpret_cast<const char*>(t.bytes.data() + c.first * 512ull), c.sectors * 512ll);
    int vol = fat_open("/dev/cut", 0);
    ASSERT_GE(vol, 0);
    int d = fat_opendir(vol, 2);
    ASSERT_EQ(d, 1);
    fat_dirent_t e;
    int listed = 0;
    while (fat_readdir(d, &e) == 0 && listed < 20) ++listed;
    EXPECT_EQ(listed, c.listed);
    uint64_t total = 0, free_bytes = 0;
    EXPECT_EQ(fat_space(vol, &total, &free_bytes), c.listed ? 0 : -4) << free_bytes;
    fat_close(vol);
  }
  EXPECT_EQ(plat_open_count("/mnt/hdd"), 0);
}

}  // namespace
