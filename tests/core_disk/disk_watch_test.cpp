// The disk folder changed while the player was off: the database file goes
// (the disk is scanned at start, as after a PC had the disk); a change the
// player made itself in its system folder does not count.
#include "platform/disk_watch.hpp"
#include "tests/core_disk/disk_fixture.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

class DiskWatchTest : public DeviceFolder {
 protected:
  std::string db() const { return host(".system/R7_ENTRY.SYS"); }
};

TEST_F(DiskWatchTest, DatabaseDroppedOnlyWhenTheMediaChanged) {
  // Each change is made under the disk folder (its argument).
  auto put = [](const std::string& path, const char* data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    bool dropped;
  } cases[] = {
      {"nothing changed", [](const std::string&) {}, false},
      {"only the system folder", [&](const std::string& h) { put(h + "/.system/other.cfg", "x"); }, false},
      {"a file added", [&](const std::string& h) { put(h + "/Music/new.mp3", "abc"); }, true},
      {"a file grown", [&](const std::string& h) { put(h + "/Music/a.mp3", "longer"); }, true},
      {"a file removed", [](const std::string& h) { fs::remove(h + "/Music/a.mp3"); }, true},
      {"a folder added", [](const std::string& h) { fs::create_directories(h + "/Photos"); }, true},
      {"a file's time changed",
       [](const std::string& h) {
         const std::string f = h + "/Music/a.mp3";
         fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1));
       },
       true},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_ + "/hdd");
    fs::remove(root_ + "/dev/hdd.content");
    fs::create_directories(host("Music"));
    write_file(host("Music/a.mp3"), "abc");
    write_file(db(), "database");
    // The player went off with this content.
    plat_disk_note_content();
    c.change(root_ + "/hdd");
    EXPECT_EQ(plat_disk_check_offline_changes(), c.dropped ? 1 : 0) << c.what;
    EXPECT_EQ(fs::exists(db()), !c.dropped) << c.what;
    // The next start with nothing changed keeps the (new) database.
    write_file(db(), "database");
    EXPECT_EQ(plat_disk_check_offline_changes(), 0) << c.what;
    EXPECT_TRUE(fs::exists(db())) << c.what;
  }
}

TEST_F(DiskWatchTest, NothingNotedYetScansOnceAndWithoutADatabaseRemovesNothing) {
  fs::create_directories(host("Music"));
  write_file(host("Music/a.mp3"), "abc");
  fs::remove(root_ + "/dev/hdd.content");
  // No database yet: nothing to drop.
  EXPECT_EQ(plat_disk_check_offline_changes(), 0);
  // A database from a player that noted nothing (an older one): scanned once.
  fs::remove(root_ + "/dev/hdd.content");
  write_file(db(), "database");
  EXPECT_EQ(plat_disk_check_offline_changes(), 1);
  write_file(db(), "database");
  EXPECT_EQ(plat_disk_check_offline_changes(), 0);
  EXPECT_EQ(read_file(db()), "database");
}

}  // namespace
