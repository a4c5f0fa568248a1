// A device folder with a small scanned disk and a settings dump written by
// the test itself, for the Recent Files tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "apps/system/app_avail.hpp"
#include "apps/recent/recent.hpp"
#include "core/disk_settings.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/playlist.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"

// The second settings dump as the device keeps it: 113 little-endian words for
// slots 146..258, then 20 text slots of 512 bytes. Guards included.
struct settings_dump_t {
  static constexpr int kFirst = 146, kSlots = 113, kTexts = 20, kTextSize = 512;
  static constexpr size_t kBytes = 4 * kSlots + kTexts * kTextSize;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kBytes, 0);

  settings_dump_t() {
    set(146, 987651234);
    set(230, 567891234);
    set(257, 998877665);
    set(258, 566778899);
    text(0, "987654321");
    text(11, "567891234");
    text(18, "998877665");
    text(19, "566778899");
  }
  void set(int slot, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int b = 0; b < 4; ++b) bytes[4 * (slot - kFirst) + b] = static_cast<uint8_t>(u >> (8 * b));
  }
  int32_t get(int slot) const {
    uint32_t u = 0;
    for (int b = 0; b < 4; ++b) u |= uint32_t(bytes[4 * (slot - kFirst) + b]) << (8 * b);
    return static_cast<int32_t>(u);
  }
  void text(int slot, const std::string& s) {
    uint8_t* p = &bytes[4 * kSlots + slot * kTextSize];
    std::memset(p, 0, kTextSize);
    std::memcpy(p, s.data(), std::min<size_t>(s.size(), kTextSize - 1));
  }
  std::string text_at(int slot) const {
    const char* p = reinterpret_cast<const char*>(&bytes[4 * kSlots + slot * kTextSize]);
    return std::string(p, strnlen(p, kTextSize));
  }
  // Stores entry i (0 oldest) of a ring with the given head at its physical place.
  void entry(int head, int i, const std::vector<int32_t>& fields, const std::string& path) {
    const int place = (head + i) % 10;
    for (size_t k = 0; k < fields.size(); ++k) set(150 + 10 * int(k) + place, fields[k]);
    text(1 + place, path);
  }
  // Field f (150..220) of entry i read back the same way.
  int32_t field(int i, int f) const { return get(f + (get(149) + i) % 10); }
  std::string path(int i) const { return text_at(1 + (get(149) + i) % 10); }
};

class RecentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "recent_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    for (const char* d : {"hdd/.system", "usb", "dev", "root"}) std::filesystem::create_directories(root_ + "/" + d);
    for (const char* f : {"Music/a.mp3", "Music/b.mp3", "Music/Sub/c.flac", "Video/v.avi", "Docs/t.txt",
                          "Docs/u.txt", "Photos/p.jpg"})
      write(f, "x");
    plat_set_device_root(root_);
    app_unbuilt_ignore(1);  // resuming opens stand-in players and viewers here
    plat_mount_reset();
    hdd_reset_for_tests();
    disk_set_setting_source(env_get);
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    ASSERT_EQ(playq_init_all(), 0);
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    playlist_free_all();
    filedb_release();
    disk_set_setting_source(nullptr);
    hdd_reset_for_tests();
    plat_mount_reset();
    plat_set_device_root("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void write(const std::string& rel, const std::string& data) {
    std::filesystem::path p = root_ + "/hdd/" + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  std::string dump_path() const { return root_ + "/hdd/.system/__vars_env2.dump"; }
  // Installs a dump and loads the settings as start-up does, then the list.
  // region >= 0 sets the FM region before the list is checked.
  void load(const settings_dump_t& d, int region = -1) {
    std::ofstream(dump_path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<std::streamsize>(d.bytes.size()));
    ASSERT_EQ(env_load(), 1);
    if (region >= 0) env_set(ENV_FM_REGION, region);
    ASSERT_EQ(recent_init(), 1);
  }
  // Saves the settings and reads the second dump back.
  settings_dump_t saved() {
    EXPECT_GE(env_save(), 0);
    settings_dump_t d;
    std::ifstream in(dump_path(), std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(b.size(), settings_dump_t::kBytes);
    if (b.size() == settings_dump_t::kBytes) d.bytes = b;
    return d;
  }
  std::vector<int> visible() {
    std::vector<int> v;
    for (int r = 0; r < recent_visible_count(); ++r) v.push_back(recent_visible_index(r));
    return v;
  }
  std::vector<std::string> paths() {
    std::vector<std::string> v;
    for (int i = 0; i < recent_count(); ++i) v.push_back(recent_get_path(i));
    return v;
  }
  uint16_t node(const char* path) { return static_cast<uint16_t>(filedb_find(path, 0)); }
  std::string root_;
};

// Adds a music entry for a path with defaults for the other fields.
inline void add_music(const char* path, int position = 30, int source = 0) {
  recent_add(2, position, 200, 0, source, 61, 1000, path, 0);
}
