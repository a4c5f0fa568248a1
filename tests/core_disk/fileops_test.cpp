/*
 * Checks copying, tree deletion and folder listing by running them on real host folders mapped to
 * the device's disk (/mnt/hdd) and USB volume (/mnt/mrums). FileopsTest mounts the USB side, opens
 * the simulated control device and installs a status observer and recording hooks; the code under
 * test then reports into file-level globals that the tests compare with what is left on disk. The
 * deletion tests call scan() after writing their files, since the scan is what gives those files
 * database nodes and counts to be updated.
 */
#include "core/dirlist.hpp"
#include "core/disk_settings.hpp"
#include "core/fileops.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/playlist.hpp"
#include "core/sysdev.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "platform/sysdev_sim.hpp"
#include "tests/core_disk/db_util.hpp"
#include "tests/core_disk/disk_fixture.hpp"
#include "tests/core_disk/fat_image_util.hpp"

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/resource.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The system-control device's status record as the deletion reads it: the
// tests watch the progress at each read and raise a power event with it.
namespace {
int g_power_after = -1;  // raise the event at this read; -1 never
std::vector<int> g_percent_seen;

// What the deletion asked of the floors above, in order.
std::vector<std::string> g_hook_calls;
void record_power_off(int exit_code) { g_hook_calls.push_back("power_off " + std::to_string(exit_code)); }
void record_recent_refresh() { g_hook_calls.push_back("recent_refresh"); }
const fileops_hooks_t kRecordingHooks = {record_power_off, record_recent_refresh};

void watch_status_read() {
  g_percent_seen.push_back(fileops_progress.percent);
  // The test and the decrement are one step: from 3 the reads see 3, 2, 1 and 0, so the event
  // comes with the fourth read and the counter ends at -1, which keeps it from firing again.
  if (g_power_after >= 0 && g_power_after-- == 0) plat_sysdev_set_status_byte(0, 1);
}
}  // namespace

namespace {

class FileopsTest : public DeviceFolder {
 protected:
  void SetUp() override {
    DeviceFolder::SetUp();
    plat_usb_set_attached(true);
    plat_volume_set_mounted("/mnt/mrums", true);
    g_power_after = -1;
    g_percent_seen.clear();
    sysdev_reset_for_test();
    plat_sysdev_reset();
    ASSERT_EQ(sysdev_open(), 0);
    plat_sysdev_set_status_observer(watch_status_read);
    g_hook_calls.clear();
    fileops_set_hooks(&kRecordingHooks);
  }
  // Hooks and observer are detached first, so the releases below cannot call back into this file's
  // globals; play lists and database are freed before the base class does its own clean-up.
  void TearDown() override {
    fileops_set_hooks(nullptr);
    plat_sysdev_set_status_observer(nullptr);
    sysdev_reset_for_test();
    playlist_free_all();
    filedb_release();
    DeviceFolder::TearDown();
  }
  // A failed ASSERT returns from this helper only, not from the test that called it.
  void scan() {
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    ASSERT_EQ(playq_init_all(), 0);
  }
  // Names of a host folder in readdir order.
  static std::vector<std::string> readdir_order(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    while (dirent* de = readdir(d))
      if (de->d_name[0] != '.') out.emplace_back(de->d_name);
    closedir(d);
    return out;
  }
};

// Names in the order the copy announces them. SetUp does not empty this list, so a test clears it
// before a copy it wants to check.
std::vector<std::string> g_announced;
void announce(const char* name) { g_announced.emplace_back(name); }

TEST_F(FileopsTest, CopyTreeGivesAnIdenticalTreeInTheFoldersOrder) {
  write_file(usb("Album/one.mp3"), std::string(10000, '1'));
  write_file(usb("Album/two.mp3"), "2");
  write_file(usb("Album/a/a1.mp3"), "a1");
  write_file(usb("Album/a/a2/deep.mp3"), std::string(4096, 'd'));
  write_file(usb("Album/b/b1.mp3"), std::string(4097, 'b'));
  write_file(usb("Album/empty.txt"), "");
  fs::create_directories(usb("Album/c"));
  g_announced.clear();
  ASSERT_EQ(fileops_copy("Album", 1, "/mnt/mrums", "/mnt/hdd", announce), 1);
  int st = 0;
  std::string diff = run_command("diff -r '" + usb("Album") + "' '" + host("Album") + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << diff;
  // A folder's files come before its sub-folders; sub-folders in reverse readdir order.
  std::vector<std::string> want;
  std::vector<std::string> subs;
  for (const std::string& n : readdir_order(usb("Album"))) {
    if (fs::is_directory(usb("Album/" + n)))
      subs.push_back(n);
    else
      want.push_back(n);
  }
  std::vector<std::string> got_files(g_announced.begin(), g_announced.begin() + static_cast<long>(want.size()));
  EXPECT_EQ(got_files, want);
  std::vector<std::string> sub_first_files;
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    if (*it == "a") sub_first_files.push_back("a1.mp3");
    if (*it == "b") sub_first_files.push_back("b1.mp3");
  }
  std::vector<std::string> rest(g_announced.begin() + static_cast<long>(want.size()), g_announced.end());
  // deep.mp3 lies in a/a2, one level below the folders compared here, so it is taken out before
  // the order of a and b is checked; c holds no file and adds no name.
  rest.erase(std::remove(rest.begin(), rest.end(), "deep.mp3"), rest.end());
  EXPECT_EQ(rest, sub_first_files);
  EXPECT_EQ(g_announced.size(), 6u);
}

TEST_F(FileopsTest, CopyFileReplacesAndReportsFailures) {
  write_file(usb("song.mp3"), "new");
  write_file(host("song.mp3"), "an older, longer file");
  g_announced.clear();
  EXPECT_EQ(fileops_copy("song.mp3", 0, "/mnt/mrums", "/mnt/hdd/", announce), 1);
  EXPECT_EQ(g_announced, std::vector<std::string>{"song.mp3"});
  EXPECT_EQ(read_file(host("song.mp3")), "new") << "the destination is truncated";
  EXPECT_EQ(fileops_copy("missing.mp3", 0, "/mnt/mrums", "/mnt/hdd", nullptr), -1);
  EXPECT_EQ(fileops_copy("Nothing", 1, "/mnt/mrums", "/mnt/hdd", nullptr), -1);
  EXPECT_EQ(fileops_copy("song.mp3", 0, "/mnt/mrums", "/mnt/hdd/no/such/folder", nullptr), -1);
  std::string long_name(600, 'x');
  EXPECT_EQ(fileops_copy(long_name.c_str(), 0, "/mnt/mrums", "/mnt/hdd", nullptr), -1);
  // A full disk: the write fails, the copy reports it and leaves no partial file.
  write_file(usb("big.bin"), std::string(200000, 'z'));
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Passing RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write fails with an error instead, and the copy has to handle that.
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  // The 200000-byte source breaks off at 100000. Only the soft limit is lowered, so the old value
  // can be set again.
  struct rlimit small = {100000, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  int r = fileops_copy("big.bin", 0, "/mnt/mrums", "/mnt/hdd", nullptr);
  // Restored before the checks, so test output written to a file is not held to the small limit.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, prev);
  EXPECT_EQ(r, -1);
  EXPECT_FALSE(fs::exists(host("big.bin")));
  // The disk fills while a file of the same name is being replaced: the old
  // file stays whole and no temporary file is left.
  write_file(host("big.bin"), "the file already on the disk");
  prev = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  r = fileops_copy("big.bin", 0, "/mnt/mrums", "/mnt/hdd", nullptr);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, prev);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(read_file(host("big.bin")), "the file already on the disk");
  EXPECT_FALSE(fs::exists(host("big.bin.part~")));
  char out[512];
  // Exactly one slash must end up between folder and name however many come in; a null or empty
  // folder counts as the root.
  struct J {
    const char* folder;
    const char* name;
    const char* want;
  } joins[] = {{"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a", "///b", "/a/b"}, {nullptr, "b", "/b"},
               {"", "/b", "/b"}};
  for (const J& j : joins) {
    ASSERT_EQ(fileops_path_join(out, j.folder, j.name), 0);
    EXPECT_STREQ(out, j.want);
  }
  EXPECT_EQ(fileops_path_join(out, "/a", long_name.c_str()), -1);
}

TEST_F(FileopsTest, DeleteTreeUpdatesDatabaseQueuesListsAndProgress) {
  write_file(host("Gone/one.mp3"), "1");
  write_file(host("Gone/two.mp3"), "2");
  write_file(host("Gone/sub/three.mp3"), "3");
  write_file(host("Gone/sub/four.jpg"), "4");
  write_file(host("Keep/k.mp3"), "k");
  scan();
  uint16_t one = static_cast<uint16_t>(node_of("/Gone/one.mp3"));
  uint16_t three = static_cast<uint16_t>(node_of("/Gone/sub/three.mp3"));
  uint16_t keep = static_cast<uint16_t>(node_of("/Keep/k.mp3"));
  // Node 1 is the root, so the queue takes the three mp3 files of Gone and k.mp3; four.jpg belongs
  // to another group.
  playlist_t* q = playq_build_from_folder(1, GROUP_AUDIO);
  ASSERT_EQ(q->items.count, 4);
  playlist_t* l = dpl_list_for_kind(GROUP_AUDIO);
  // The node of one.mp3 is appended twice: the deletion has to drop both entries, not just the
  // first.
  for (uint16_t id : {one, keep, three, one}) dpl_append(l, id, 0);
  // The caller supplies the file count that the percentages are based on: 4 files give 25 for
  // each.
  fileops_progress.total = 4;
  ASSERT_EQ(fileops_delete_tree("/mnt/hdd/Gone"), 0);
  EXPECT_FALSE(fs::exists(host("Gone")));
  EXPECT_EQ(fileops_deleted_count(), 4);
  EXPECT_EQ(fileops_progress.percent, 100);
  EXPECT_EQ(g_hook_calls, std::vector<std::string>{"recent_refresh"}) << "Recent Files follows once";
  // The status can be read more than once between two files, so equal neighbours are merged before
  // the steps are compared. The leading 0 is a reading taken before the first file was counted.
  std::vector<int> steps;
  for (int p : g_percent_seen)
    if (steps.empty() || steps.back() != p) steps.push_back(p);
  EXPECT_EQ(steps, (std::vector<int>{0, 25, 50, 75, 100})) << "one step per file";
  EXPECT_EQ(node_of("/Gone"), 0);
  EXPECT_EQ(node_of("/Gone/sub/three.mp3"), 0);
  // The root's counts cover the whole tree: k.mp3 is left of four audio files, and the one image
  // is gone.
  EXPECT_EQ(filedb_node(1)->counts[FILEDB_COUNT_AUDIO], 1);
  EXPECT_EQ(filedb_node(1)->counts[FILEDB_COUNT_IMAGE], 0);
  EXPECT_EQ(child_names(1), std::vector<std::string>{"Keep"});
  // q is the pointer obtained before the delete, so the queue must be trimmed in place.
  EXPECT_EQ(q->items.count, 1);
  EXPECT_EQ(q->items.ids[0], keep);
  EXPECT_EQ(std::vector<uint16_t>(l->items.ids, l->items.ids + l->items.count), std::vector<uint16_t>{keep});
  EXPECT_EQ(filedb_is_dirty(), 1);
}

// A delete with no total counted: every step shows 100 per cent (no division
// by zero).
TEST_F(FileopsTest, DeleteWithoutATotalShowsAHundredPerCent) {
  for (int i = 0; i < 3; ++i) write_file(host("Z/f" + std::to_string(i) + ".mp3"), "x");
  scan();
  g_percent_seen.clear();
  fileops_progress.total = 0;
  ASSERT_EQ(fileops_delete_tree("/mnt/hdd/Z"), 0);
  EXPECT_FALSE(fs::exists(host("Z")));
  ASSERT_FALSE(g_percent_seen.empty());
  for (int p : g_percent_seen)
    if (p != 0) EXPECT_EQ(p, 100);
  EXPECT_EQ(fileops_progress.percent, 100);
}

TEST_F(FileopsTest, DeleteStopsOnPowerEventAndRefusesFiles) {
  for (int i = 0; i < 6; ++i) write_file(host("Tree/f" + std::to_string(i) + ".mp3"), "x");
  scan();
  // Lets three status reads pass and raises the event at the fourth, so the delete stops partway
  // through the six files.
  g_power_after = 3;
  EXPECT_EQ(fileops_delete_tree("/mnt/hdd/Tree"), -4);
  EXPECT_EQ(fileops_progress.percent, 100);
  EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"power_off 9", "recent_refresh"}))
      << "the power key powers off; Recent Files still follows what went";
  EXPECT_TRUE(fs::exists(host("Tree")));
  int left = 0;
  for (auto& e : fs::directory_iterator(host("Tree"))) left += e.is_regular_file();
  EXPECT_GT(left, 0);
  EXPECT_LT(left, 6) << "what was deleted before stays deleted";
  EXPECT_EQ(left, 6 - fileops_deleted_count());
  EXPECT_EQ(filedb_node(1)->counts[FILEDB_COUNT_AUDIO], left) << "the database follows the disk";
  g_power_after = -1;
  // The stop above also returned -4. Clearing the event makes the next two -4 results come from
  // the path itself.
  plat_sysdev_set_status_byte(0, 0);
  EXPECT_EQ(fileops_delete_tree("/mnt/hdd/Tree/f5.mp3"), -4) << "a file path";
  EXPECT_TRUE(fs::exists(host("Tree/f5.mp3")));
  EXPECT_EQ(fileops_delete_tree("/mnt/hdd/NoSuch"), -4);
  ASSERT_EQ(hdd_unmount(0), 0);
  plat_disk_set_powered(false);
  EXPECT_EQ(fileops_delete_tree("/mnt/hdd/Tree"), -5);
  plat_disk_set_powered(true);
}

// The fixture files carry their answer: byte 1 is listed as 12 and byte 2 as 71. A read that does
// not give one byte returns -1201.
int probe_by_first_byte(int slot) {
  unsigned char c = 0;
  return hdd_read(slot, &c, 1) == 1 ? c : -1201;
}

TEST_F(FileopsTest, FolderListingSortsAndBounds) {
  write_file(usb("b"), "b");
  write_file(usb("A"), "a");
  fs::create_directories(usb("z"));
  write_file(usb(".hidden"), "h");
  write_file(usb("movie.asf"), std::string(1, '\x01'));
  write_file(usb("talk.ASF"), std::string(1, '\x02'));
  write_file(usb("song.mp3"), "m");
  fs::create_symlink(usb("song.mp3"), usb("link.mp3"));
  ftype_set_asf_probe(probe_by_first_byte);
  dirlist_t list;
  ASSERT_EQ(dirlist_init(&list, 0, 0), 0);
  ASSERT_EQ(dirlist_read("/mnt/mrums", &list), 0);
  std::vector<std::pair<std::string, int>> got;
  for (int i = 0; i < list.count; ++i) got.emplace_back(list.entries[i].name, list.entries[i].kind);
  // Folders come first, then files by name. The hidden file and the symbolic link are left out, so
  // eight entries on the volume give six rows.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"z", 1}, {"A", 231}, {"b", 231}, {"movie.asf", 12}, {"song.mp3", 64}, {"talk.ASF", 71}}));
  EXPECT_STREQ(list.path, "/mnt/mrums");
  // song.mp3 is entries[4]; the position returned counts from one.
  EXPECT_EQ(dirlist_find(&list, "song.mp3"), 5);
  EXPECT_EQ(dirlist_find(&list, "nothing"), list.count);
  EXPECT_EQ(dirlist_find(nullptr, "x"), -1);
  EXPECT_EQ(dirlist_find(&list, nullptr), -2);
  EXPECT_EQ(dirlist_read("/mnt/mrums/none", &list), -11);
  EXPECT_STREQ(list.path, "/mnt/mrums") << "the path names the folder listed before";
  EXPECT_EQ(dirlist_read(nullptr, &list), -1);
  EXPECT_EQ(dirlist_read("rel", &list), -2);
  EXPECT_EQ(dirlist_read("/mnt/mrums", nullptr), -3);
  EXPECT_EQ(dirlist_entry(&list, 99), nullptr);
  dirlist_free(&list);
  ftype_set_asf_probe(nullptr);
  // A full listing keeps the first entries read, sorted; so does a full pool.
  for (int i = 0; i < 30; ++i) write_file(usb("many/f" + std::to_string(100 + i)), "x");
  // A zero limit does not mean no room: the 0, 0 call above took six entries, and here the 20
  // alone bounds the 30 files.
  ASSERT_EQ(dirlist_init(&list, 20, 0), 0);
  ASSERT_EQ(dirlist_read("/mnt/mrums/many", &list), 0);
  EXPECT_EQ(list.count, 20);
  for (int i = 1; i < list.count; ++i) EXPECT_LT(std::strcmp(list.entries[i - 1].name, list.entries[i].name), 0);
  dirlist_free(&list);
  ASSERT_EQ(dirlist_init(&list, 0, 50), 0);
  ASSERT_EQ(dirlist_read("/mnt/mrums/many", &list), 0);
  // A name such as f100 takes four characters and its terminator, so 50 / 5 = 10 names fit.
  EXPECT_EQ(list.count, 10) << "five bytes a name";
  dirlist_free(&list);
}

}  // namespace
