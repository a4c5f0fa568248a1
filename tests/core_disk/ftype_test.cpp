/*
 * Checks how file codes are derived from names and, for .asf files, from content, how codes fall
 * into groups, and how paths are split and created. The name, group and path-splitting tables need
 * no disk. FtypeDisk adds real folders and an installed probe function, because an .asf name alone
 * gives 231 and the first byte of the file has to decide.
 */
#include "core/ftype.hpp"
#include "core/hdd.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "tests/core_disk/disk_fixture.hpp"

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// 231 is the answer for a name that matches nothing. The rows fix the edges: case is ignored, the
// last dot decides (a.b.mp3 is 64), a dot in a folder name does not count (dir.mp3/file), and a
// longer or shorter extension such as mp33 or jpe is no match.
TEST(Ftype, FromNameTable) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"a.avi", 11},       {"clip.DivX", 11},  {"x.264", 212},     {"m.mpg", 14},
      {"m.MPEG", 14},      {"vcd.dat", 14},    {"q.mov", 214},     {"w.wmv", 13},
      {"s.m4a", 215},      {"s.aac", 215},     {"d.ac3", 216},     {"l.m3u", 217},
      {"a.mp1", 62},       {"a.mp2", 63},      {"x.MP3", 64},      {"a.b.mp3", 64},
      {"w.wav", 66},       {"w.wma", 67},      {"o.ogg", 65},      {"b.bmp", 111},
      {"g.gif", 219},      {"j.jpeg", 112},    {"j.JPG", 112},     {"p.png", 113},
      {"t.tiff", 218},     {"t.tif", 218},     {"r.TXT", 161},     {"s.smil", 211},
      {"s.smi", 211},      {"s.srt", 222},     {"s.sub", 223},     {"d.pvx", 162},
      {"b.dmb", 17},       {"f.FLAC", 73},     {"ends.", 231},     {"nodot", 231},
      {"/mnt/mrums/a.asf", 231},               {"dir.mp3/file", 231},
      {"x.mp33", 231},     {"x.jpe", 231},     {"", 231},
  };
  for (const Case& c : cases) EXPECT_EQ(ftype_from_name(c.name), c.code) << c.name;
  EXPECT_EQ(ftype_from_name(nullptr), 231);
  const uint16_t ucs[] = {'S', 'o', 'n', 'g', 0x00E9, '.', 'f', 'l', 'a', 'c', 0};
  EXPECT_EQ(ftype_from_ucs2_name(ucs), 73);
  // 0xD800 needs a low surrogate after it and gets a dot, so the conversion fails as a whole and
  // the valid .mp3 at the end is not used.
  const uint16_t bad[] = {'a', 0xD800, '.', 'm', 'p', '3', 0};
  EXPECT_EQ(ftype_from_ucs2_name(bad), 231) << "unpaired surrogate does not convert";
}

TEST(Ftype, GroupsAndSelectors) {
  // A group is named by the first code of its range, and the rows probe both ends: 11 and 60 give
  // 11, while 61 gives 61.
  struct Cat {
    int code, group;
  } cats[] = {{17, 11}, {73, 61}, {162, 161}, {217, 211}, {0, 1},   {231, 231}, {255, 231},
              {10, 1},  {11, 11}, {60, 11},   {61, 61},   {110, 61}, {111, 111}, {160, 111},
              {161, 161}, {210, 161}, {211, 211}, {230, 211},
              // GIF and TIFF are files of the other group, like the subtitles beside them.
              {219, 211}, {218, 211}, {217, 211}, {220, 211}};
  for (const Cat& c : cats) EXPECT_EQ(ftype_category(c.code), c.group) << c.code;
  // A selector that starts a group accepts the whole range (11 takes 60 but not 61), 1 even takes
  // 231, and a code inside a range matches only itself (64 takes 64 but not 65).
  struct Sel {
    int selector, code, in;
  } sels[] = {{1, 231, 1},  {231, 231, 1}, {211, 231, 0}, {64, 64, 1},   {64, 65, 0},
              {11, 11, 1},  {11, 60, 1},   {11, 61, 0},   {61, 73, 1},   {111, 112, 1},
              {161, 162, 1}, {211, 217, 1}, {211, 230, 1}, {161, 211, 0}, {1, 1, 1},
              {111, 219, 0}, {111, 218, 0}, {211, 219, 1}, {211, 218, 1}, {219, 219, 1}};
  for (const Sel& s : sels) EXPECT_EQ(ftype_in_group(s.selector, s.code), s.in) << s.selector << "/" << s.code;
}

TEST(PathHelpers, DirnameBasename) {
  struct D {
    const char* path;
    const char* out;
    int r;
  } dirs[] = {{"/", "", 0},      {"a", "", -1},       {"/a", "/", 0},  {"/a/b/", "/a", 0},
              {"/a/b", "/a", 0}, {"name", "", -1},    {"a/b", "a", 0}, {"/a/", "/", 0}};
  for (const D& d : dirs) {
    // Prefilled so that the empty result expected for "/" has to be written by the call.
    char out[512] = "junk";
    EXPECT_EQ(path_dirname(d.path, out), d.r) << d.path;
    if (d.r == 0) {
      EXPECT_STREQ(out, d.out) << d.path;
    }
  }
  struct B {
    const char* path;
    const char* out;
    const char* path_after;
    int r;
  } bases[] = {{"/", "/", "/", 0},         {"/a/b/", "b", "/a/b", 0}, {"/a/b", "b", "/a/b", 0},
               {"/x", "x", "/x", 0},        {"plain", "", "plain", -1}};
  for (const B& b : bases) {
    char path[512];
    // path_basename cuts a trailing slash in the caller's own buffer (/a/b/ becomes /a/b), so it
    // needs a writable copy, not the literal.
    std::strcpy(path, b.path);
    char out[512] = "";
    EXPECT_EQ(path_basename(path, out), b.r) << b.path;
    if (b.r == 0) {
      EXPECT_STREQ(out, b.out) << b.path;
    }
    EXPECT_STREQ(path, b.path_after);
  }
  EXPECT_EQ(name_is_dot_entry("."), 1);
  EXPECT_EQ(name_is_dot_entry(".."), 1);
  EXPECT_EQ(name_is_dot_entry("..."), 0);
  EXPECT_EQ(name_is_hidden(".system"), 1);
  EXPECT_EQ(name_is_hidden("a.b"), 0);
}

class FtypeDisk : public DeviceFolder {};

TEST_F(FtypeDisk, MkdirsCreatesOnlyMissingFolders) {
  std::filesystem::create_directories(host("A"));
  EXPECT_EQ(path_mkdirs("/mnt/hdd/A/B"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(host("A/B")));
  EXPECT_EQ(path_mkdirs("//mnt//hdd/C//D/"), 0) << "empty components are skipped";
  EXPECT_TRUE(std::filesystem::is_directory(host("C/D")));
  EXPECT_EQ(path_exists("/mnt/hdd/C/D"), 1);
  EXPECT_EQ(path_exists("/mnt/hdd/C/E"), 0);
  write_file(host("F"), "file");
  EXPECT_LT(path_mkdirs("/mnt/hdd/F/G"), 0) << "a file in the way";
  std::string too_long = "/mnt/hdd/" + std::string(520, 'x');
  EXPECT_EQ(path_mkdirs(too_long.c_str()), -1);
}

int first_byte_probe(int slot) {
  unsigned char c = 0;
  // An empty file such as e.asf gives no byte, and this failure is what ends up as 231.
  if (hdd_read(slot, &c, 1) != 1) return -1201;
  return c;  // the fixture's first byte is the kind
}

TEST_F(FtypeDisk, AsfProbedByContentOnlyOnTheDisk) {
  ftype_set_asf_probe(first_byte_probe);
  write_file(host("v.asf"), std::string(1, '\x01'));
  write_file(host("a.ASF"), std::string(1, '\x02'));
  write_file(host("n.asf"), std::string(1, '\x00'));
  write_file(host("e.asf"), "");
  write_file(usb("v.asf"), std::string(1, '\x01'));
  plat_usb_set_attached(true);
  plat_volume_set_mounted("/mnt/mrums", true);
  EXPECT_EQ(ftype_from_name("/mnt/hdd/v.asf"), 12);
  EXPECT_EQ(ftype_from_name("/mnt/hdd/a.ASF"), 71);
  EXPECT_EQ(ftype_from_name("/mnt/hdd/n.asf"), 231);
  EXPECT_EQ(ftype_from_name("/mnt/hdd/e.asf"), 231);
  EXPECT_EQ(ftype_from_name("/mnt/mrums/v.asf"), 231);
  EXPECT_EQ(ftype_probe_asf("/mnt/mrums/v.asf"), 12) << "the probe itself works anywhere";
  // v.mp3 was never written, yet its code is -5 and not the -6 of a missing file: the extension is
  // checked before the file is looked for.
  struct P {
    const char* path;
    int r;
  } probes[] = {{nullptr, -1}, {"rel.asf", -2}, {"/as", -3}, {"/mnt/hdd/v.mp3", -5},
                {"/mnt/hdd/missing.asf", -6}};
  for (const P& p : probes) EXPECT_EQ(ftype_probe_asf(p.path), p.r) << (p.path ? p.path : "null");
  EXPECT_EQ(plat_open_count("/mnt/hdd"), 0) << "every probe closed its slot";
  ftype_set_asf_probe(nullptr);
}

}  // namespace
