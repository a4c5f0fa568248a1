// Host files whose names a FAT long name cannot hold as they are (bytes that
// are not UTF-8, control characters, '"', '\\', characters outside the basic
// plane): listed on the simulated disk, and reachable again for reading,
// copying and deleting.
#include "core/disk_text.hpp"
#include "core/fileops.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/playlist.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "tests/core_disk/db_util.hpp"
#include "tests/core_disk/disk_fixture.hpp"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char* const kNames[] = {
    "plain.mp3",
    "bad\xff\xfe.mp3",              // not UTF-8
    "ctl\x01\x1b.mp3",              // control characters
    "q\"uote.mp3",                  // '"'
    "back\\slash.mp3",              // '\'
    "star*colon:.mp3",
    "caf\xc3\xa9.mp3",              // UTF-8, kept as it is
    "note\xf0\x9f\x8e\xb5.mp3",     // outside the basic plane
    "cut\xe2\x82.mp3",              // a sequence cut short
    "long\xc0\xaf.mp3",             // an overlong form
    "pua\xef\x9c\x80.mp3",          // a character that stands for a byte
};

std::string utf8(const std::u16string& s) {
  std::vector<uint16_t> units(s.begin(), s.end());
  units.push_back(0);
  char out[1024];
  return disk_ucs2_to_utf8(units.data(), out, sizeof out) < 0 ? std::string() : std::string(out);
}

TEST(HostNames, ReachTheDeviceAsCharactersAndComeBackUnchanged) {
  for (const char* name : kNames) {
    std::u16string dev = plat_host_name_to_device(name);
    for (char16_t c : dev) {
      EXPECT_FALSE(c < 0x20 || c == 0x7F || (c < 0x80 && std::strchr("\"*:<>?\\|", c))) << name;
      EXPECT_FALSE(c >= 0xD800 && c <= 0xDFFF) << name;
    }
    EXPECT_EQ(plat_device_name_to_host(utf8(dev)), name);
  }
  EXPECT_EQ(plat_host_name_to_device("caf\xc3\xa9.mp3"), u"caf\u00e9.mp3");
  EXPECT_EQ(plat_host_name_to_device("a\xff"), std::u16string(u"a") + char16_t(0xF7FF));
}

class OddNames : public DeviceFolder {
 protected:
  void SetUp() override {
    DeviceFolder::SetUp();
    plat_usb_set_attached(true);
    plat_volume_set_mounted("/mnt/mrums", true);
    for (const char* name : kNames) write_file(host(std::string("Odd/") + name), std::string("data of ") + name);
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    ASSERT_EQ(playq_init_all(), 0);
  }
  void TearDown() override {
    playlist_free_all();
    filedb_release();
    DeviceFolder::TearDown();
  }
};

TEST_F(OddNames, AreListedReadCopiedAndDeleted) {
  int folder = node_of("/Odd");
  ASSERT_GT(folder, 0);
  std::vector<std::string> listed = child_names(static_cast<unsigned>(folder));
  ASSERT_EQ(listed.size(), std::size(kNames));
  for (const std::string& shown : listed) {
    SCOPED_TRACE(shown);
    int id = node_of("/Odd/" + shown);
    ASSERT_GT(id, 0);
    char path[FILEDB_PATH_BYTES];
    ASSERT_GE(filedb_full_path(static_cast<unsigned>(id), path), 0);
    std::string host_name = plat_device_name_to_host(shown);
    // Read through the disk file layer, as a player opens it.
    int slot = hdd_open(path, O_RDONLY, 0);
    ASSERT_GE(slot, 0);
    char buf[128] = {};
    ssize_t got = hdd_read(slot, buf, sizeof buf - 1);
    hdd_close(slot);
    EXPECT_EQ(std::string(buf, got > 0 ? static_cast<size_t>(got) : 0), "data of " + host_name);
    // Copied to the USB stick under its own host name, then deleted from the disk.
    EXPECT_EQ(fileops_copy_file(shown.c_str(), "/mnt/hdd/Odd", "/mnt/mrums"), 1);
    EXPECT_TRUE(fs::exists(usb(host_name)));
    EXPECT_EQ(hdd_remove(path), 0);
    EXPECT_FALSE(fs::exists(host("Odd/" + host_name)));
  }
}

// A tree of such names copied from the USB stick arrives with its host names,
// and the database learns it under the same names as a scan gives.
TEST_F(OddNames, ATreeCopiedFromTheStickKeepsItsNames) {
  for (const char* name : kNames) write_file(usb(std::string("Stick/") + name), name);
  ASSERT_EQ(fileops_copy("Stick", 1, "/mnt/mrums", "/mnt/hdd", nullptr), 1);
  for (const char* name : kNames) EXPECT_EQ(read_file(host(std::string("Stick/") + name)), name);
  ASSERT_EQ(filedb_rescan_folder(FILEDB_ROOT, "Stick"), 0);
  int odd = node_of("/Odd"), stick = node_of("/Stick");
  ASSERT_GT(stick, 0);
  std::vector<std::string> scanned = child_names(static_cast<unsigned>(odd));
  std::vector<std::string> copied = child_names(static_cast<unsigned>(stick));
  std::sort(scanned.begin(), scanned.end());
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, scanned);
}

}  // namespace
