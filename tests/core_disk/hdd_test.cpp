/*
 * Checks the layer that hands out numbered slots for open files and keeps them usable while the
 * disk beneath is unmounted and mounted again. Most tests open a slot, take the disk away with
 * hdd_unmount, then look at what the next read, write, close or mount does; hdd_slot_get shows
 * what the slot recorded, and the plat_ counters show what really happened below it. The last
 * tests share slots between threads and check the rule by which app_mark_disk_idle sets its mark.
 * That rule depends on process-wide state, so its test puts the state back by hand.
 */
#include "core/hdd.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "platform/mount.hpp"
#include "tests/core_disk/disk_fixture.hpp"

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

class HddTest : public DeviceFolder {};

// Reads up to n bytes and cuts the string to what arrived, so a short read or end of file shows as
// a shorter or empty string. A failed read gives "<error>", which keeps it apart from end of file
// in a comparison.
std::string read_n(int slot, size_t n) {
  std::string s(n, '\0');
  ssize_t r = hdd_read(slot, s.data(), n);
  if (r < 0) return "<error>";
  s.resize(static_cast<size_t>(r));
  return s;
}

// Follows one position through two unmounts: 5 bytes read leave it at 5, the explicit mount
// resumes there and 3 more bytes bring it to 8, and the read after the second unmount starts at
// the character 8.
TEST_F(HddTest, ReadContinuesAfterUnmountAndMount) {
  write_file(host("music/a.bin"), "0123456789abcdef");
  int s = hdd_open("/mnt/hdd/music/a.bin", O_RDONLY, 0);
  ASSERT_GE(s, 0);
  EXPECT_EQ(read_n(s, 5), "01234");
  ASSERT_EQ(hdd_unmount(0), 0);
  EXPECT_EQ(hdd_is_mounted(), 0);
  EXPECT_TRUE(hdd_slot_parked(s));
  // The unmount must close the descriptor behind the slot, because an open descriptor keeps the
  // volume busy.
  EXPECT_EQ(plat_open_count("/mnt/hdd"), 0);
  hdd_slot_t e{};
  ASSERT_TRUE(hdd_slot_get(s, &e));
  EXPECT_EQ(e.saved_pos, 5);
  // A descriptor of 0 is how a freed slot looks, so a parked slot has to show something else to
  // stay taken.
  EXPECT_GT(e.descriptor, 0) << "a parked slot keeps its old number";
  ASSERT_EQ(hdd_mount(0), 0);
  EXPECT_EQ(read_n(s, 3), "567");
  // A read while unmounted mounts on demand and goes on from the saved byte.
  int mounts = plat_hdd_mount_count();
  ASSERT_EQ(hdd_unmount(1), 0);
  EXPECT_EQ(read_n(s, 4), "89ab");
  EXPECT_EQ(hdd_is_mounted(), 1);
  EXPECT_EQ(plat_hdd_mount_count(), mounts + 1);
  EXPECT_EQ(hdd_close(s), 0);
  EXPECT_EQ(plat_open_count("/mnt/hdd"), 0);
}

// The first open carries O_TRUNC. Were it repeated at the reopen, "hello" would be lost and "
// world", written at position 5, would follow five zero bytes.
TEST_F(HddTest, ReopenNeverTruncatesOrCreatesAgain) {
  int s = hdd_open("/mnt/hdd/rec.bin", O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(s, 0);
  ASSERT_EQ(hdd_write(s, "hello", 5), 5);
  ASSERT_EQ(hdd_unmount(0), 0);
  ASSERT_EQ(hdd_mount(0), 0);
  ASSERT_EQ(hdd_write(s, " world", 6), 6);
  hdd_close(s);
  EXPECT_EQ(read_file(host("rec.bin")), "hello world");

  // A slot made by creat records flags 0 but reopens for writing.
  s = hdd_creat("/mnt/hdd/c.bin", 0644);
  ASSERT_GE(s, 0);
  hdd_slot_t e{};
  hdd_slot_get(s, &e);
  EXPECT_EQ(e.flags, 0);
  ASSERT_EQ(hdd_write(s, "abc", 3), 3);
  ASSERT_EQ(hdd_unmount(0), 0);
  // There is no hdd_mount before this write: the write mounts by itself. The recorded flags of 0
  // equal O_RDONLY, so a reopen that used them alone would make this write fail.
  ASSERT_EQ(hdd_write(s, "def", 3), 3);
  hdd_close(s);
  EXPECT_EQ(read_file(host("c.bin")), "abcdef");
}

TEST_F(HddTest, FailedReopenMarksSlotDead) {
  write_file(host("gone.bin"), "xyz");
  write_file(host("other.bin"), "other");
  int s = hdd_open("/mnt/hdd/gone.bin", O_RDONLY, 0);
  ASSERT_GE(s, 0);
  ASSERT_EQ(hdd_unmount(0), 0);
  // Removed from the host side while the disk is unmounted, so the reopen by path during the next
  // mount finds nothing.
  std::filesystem::remove(host("gone.bin"));
  ASSERT_EQ(hdd_mount(0), 0) << "a failed reopen does not fail the mount";
  EXPECT_TRUE(hdd_slot_dead(s));
  // Another file may now own the old descriptor number.
  int t = hdd_open("/mnt/hdd/other.bin", O_RDONLY, 0);
  ASSERT_GE(t, 0);
  char c;
  EXPECT_EQ(hdd_read(s, &c, 1), -1);
  EXPECT_EQ(hdd_lseek(s, 0, SEEK_SET), -1);
  EXPECT_EQ(hdd_mount(0), 0);
  EXPECT_FALSE(hdd_slot_parked(s)) << "a dead slot is never reopened";
  // A dead slot stays taken until it is closed. The close succeeds but must only free the slot,
  // since the number it recorded may belong to slot t by now.
  EXPECT_EQ(hdd_close(s), 0);
  EXPECT_EQ(read_n(t, 5), "other") << "closing the dead slot left the other file open";
  hdd_close(t);
}

TEST_F(HddTest, SlotTableLimits) {
  write_file(host("f.bin"), "f");
  // Needs an empty table at the start: slots are given out lowest first, so the i-th open must
  // return i.
  int slots[HDD_SLOT_COUNT];
  for (int i = 0; i < HDD_SLOT_COUNT; ++i) {
    slots[i] = hdd_open("/mnt/hdd/f.bin", O_RDONLY, 0);
    ASSERT_EQ(slots[i], i);
  }
  EXPECT_EQ(hdd_open("/mnt/hdd/f.bin", O_RDONLY, 0), -1);
  EXPECT_EQ(plat_open_count("/mnt/hdd"), HDD_SLOT_COUNT) << "the 21st descriptor was closed";
  for (int s : slots) EXPECT_EQ(hdd_close(s), 0);
  EXPECT_EQ(plat_open_count("/mnt/hdd"), 0);

  // Slot numbers outside 0..19 fail without touching anything.
  char c;
  // Covers both sides of the range, with HDD_SLOT_COUNT as the first number past the end. -1 is
  // also what a failed hdd_open returns, so passing that result on unchecked has to fail as well.
  for (int bad : {-1, -20, HDD_SLOT_COUNT, 1000}) {
    EXPECT_EQ(hdd_read(bad, &c, 1), -1);
    EXPECT_EQ(hdd_write(bad, &c, 1), -1);
    EXPECT_EQ(hdd_lseek(bad, 0, SEEK_SET), -1);
    EXPECT_EQ(hdd_close(bad), -1);
    EXPECT_EQ(hdd_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, bad, 0), MAP_FAILED);
    EXPECT_EQ(hdd_slot_fd(bad), -1);
  }
  // A free slot is not a descriptor: no read from descriptor 0.
  EXPECT_EQ(hdd_read(5, &c, 1), -1);
  // Paths that do not fit the slot's path buffer are refused.
  std::string long_path = "/mnt/hdd/" + std::string(600, 'a');
  EXPECT_EQ(hdd_open(long_path.c_str(), O_RDONLY, 0), -1);
}

// The order of the checks matters. hdd_lstat and hdd_access leave the disk alone for a path
// outside it, which can only be seen before hdd_stat, because hdd_stat mounts for any path.
TEST_F(HddTest, MountOnDemandRules) {
  write_file(root_ + "/root/etc/x.conf", "x");
  write_file(host("a.txt"), "a");
  ASSERT_EQ(hdd_unmount(0), 0);
  int mounts = plat_hdd_mount_count();
  EXPECT_EQ(hdd_unmount(0), 0) << "unmount when unmounted";
  EXPECT_EQ(hdd_open("", O_RDONLY, 0), -1);
  EXPECT_EQ(hdd_open(nullptr, O_RDONLY, 0), -1);
  EXPECT_EQ(plat_hdd_mount_count(), mounts) << "empty path mounted the disk";
  struct stat st;
  EXPECT_EQ(hdd_lstat("/etc/x.conf", &st), 0);
  EXPECT_EQ(hdd_access("/etc/x.conf", F_OK), 0);
  EXPECT_EQ(hdd_is_mounted(), 0) << "a path outside the disk mounted it";
  EXPECT_EQ(hdd_stat("/etc/x.conf", &st), 0);
  EXPECT_EQ(hdd_is_mounted(), 1) << "stat mounts for any path";
  ASSERT_EQ(hdd_unmount(0), 0);
  mounts = plat_hdd_mount_count();
  EXPECT_EQ(hdd_rename("/mnt/hdd/a.txt", "/mnt/hdd/b.txt"), 0);
  EXPECT_EQ(plat_hdd_mount_count(), mounts + 1);
  EXPECT_EQ(read_file(host("b.txt")), "a");
  // A failed mount fails the call and leaves the disk unmounted; the next call retries.
  ASSERT_EQ(hdd_unmount(0), 0);
  plat_disk_set_powered(false);
  EXPECT_EQ(hdd_open("/mnt/hdd/b.txt", O_RDONLY, 0), -1);
  EXPECT_EQ(hdd_mkdir("/mnt/hdd/d", 0777), -1);
  EXPECT_EQ(hdd_is_mounted(), 0);
  plat_disk_set_powered(true);
  EXPECT_EQ(hdd_mkdir("/mnt/hdd/d", 0777), 0);
  EXPECT_TRUE(std::filesystem::is_directory(host("d")));
}

// In each mode the slots on the disk are freed, not parked, while a slot on another path survives
// and the test must close it. Only modes 1 and 2 also unmount. Those rows come last, so the
// release after the loop meets an unmounted disk.
TEST_F(HddTest, ReleaseForUsbByMode) {
  write_file(host("a.bin"), "a");
  write_file(root_ + "/dev/node", "n");
  struct Case {
    int mode;
    int mounted_after;
  } cases[] = {{3, 1}, {5, 1}, {1, 0}, {2, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(hdd_mount(0), 0);
    int s = hdd_open("/mnt/hdd/a.bin", O_RDONLY, 0);
    int n = hdd_open("/dev/node", O_RDONLY, 0);
    ASSERT_GE(s, 0);
    ASSERT_GE(n, 0);
    EXPECT_EQ(hdd_release_for_usb(c.mode), 0) << c.mode;
    EXPECT_EQ(hdd_is_mounted(), c.mounted_after) << c.mode;
    hdd_slot_t e{};
    hdd_slot_get(s, &e);
    EXPECT_EQ(e.descriptor, 0) << "disk slot freed for mode " << c.mode;
    hdd_slot_get(n, &e);
    EXPECT_GT(e.descriptor, 0) << "other slot kept for mode " << c.mode;
    EXPECT_EQ(plat_open_count("/mnt/hdd"), 0);
    EXPECT_EQ(hdd_close(n), 0);
  }
  EXPECT_EQ(hdd_release_for_usb(1), 0) << "release while unmounted";
}

TEST_F(HddTest, UnmountRefusedWhileVolumeBusyKeepsSlotsWorking) {
  write_file(host("a.bin"), "abcdef");
  int s = hdd_open("/mnt/hdd/a.bin", O_RDONLY, 0);
  ASSERT_EQ(read_n(s, 2), "ab");
  // Opened below the slot layer, so hdd_unmount does not know of this descriptor and cannot close
  // it.
  int stray = plat_fs_open("/mnt/hdd/a.bin", O_RDONLY, 0);  // not through a slot
  ASSERT_GE(stray, 0);
  EXPECT_EQ(hdd_unmount(1), -1);
  // The EBUSY of the refused unmount must still be in errno when hdd_unmount returns, whatever it
  // does to the slots on the way out.
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(hdd_is_mounted(), 1);
  // The refusal must not cost the slot its place: 2 bytes were read before it, so the next 2 are
  // "cd".
  EXPECT_EQ(read_n(s, 2), "cd");
  plat_fs_close(stray);
  hdd_close(s);
}

TEST_F(HddTest, StreamsAndFoldersKeepTheVolumeBusy) {
  write_file(host("a.txt"), "a");
  FILE* f = plat_fs_fopen("/mnt/hdd/a.txt", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat_umount("/mnt/hdd"), -1);
  EXPECT_EQ(errno, EBUSY);
  plat_fs_fclose(f);
  DIR* d = plat_fs_opendir("/mnt/hdd");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(hdd_unmount(0), -1);
  plat_fs_closedir(d);
  EXPECT_EQ(hdd_unmount(0), 0);
  EXPECT_EQ(plat_fs_opendir("/mnt/hdd"), nullptr) << "an unmounted volume does not resolve";
  EXPECT_EQ(plat_fs_fopen("/mnt/hdd/a.txt", "r"), nullptr);
  // Mount arguments are checked.
  struct Case {
    const char* source;
    const char* target;
    const char* fstype;
    int err;
  } cases[] = {{"/dev/hda2", "/mnt/hdd", "vfat", ENOTBLK}, {"/dev/hda1", "/mnt/hdd", "ext2", ENODEV},
               {"/dev/hda1", "/mnt/other", "vfat", EINVAL}, {"/dev/mrusb1", "/mnt/mrums", "vfat", ENXIO},
               {"/dev/sda1", "/mnt/mrums", "vfat", ENOTBLK}};
  // The first three rows each change one argument of the mount that succeeds below: the source,
  // the type, then the target. The errno therefore tells which check refused it. The disk is
  // unmounted here, so EBUSY cannot hide the answer.
  for (const Case& c : cases) {
    EXPECT_EQ(plat_mount(c.source, c.target, c.fstype, HDD_MOUNT_FLAGS, nullptr), -1) << c.source;
    EXPECT_EQ(errno, c.err) << c.source;
  }
  EXPECT_EQ(plat_mount("/dev/hda1", "/mnt/hdd", "vfat", HDD_MOUNT_FLAGS, "utf8=true"), 0);
  EXPECT_EQ(plat_mount("/dev/hda1", "/mnt/hdd", "vfat", HDD_MOUNT_FLAGS, "utf8=true"), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(plat_umount("/mnt/mrums"), -1);
  EXPECT_EQ(errno, EINVAL);
  // Hand the volume back to the layer.
  EXPECT_EQ(plat_umount("/mnt/hdd"), 0);
  // The direct unmount has to come first, because a mount onto an occupied /mnt/hdd gives EBUSY,
  // as shown above.
  EXPECT_EQ(hdd_mount(0), 0);
}

TEST_F(HddTest, CloseWhileUnmounted) {
  write_file(host("a.bin"), "a");
  int s = hdd_open("/mnt/hdd/a.bin", O_RDONLY, 0);
  ASSERT_EQ(hdd_unmount(0), 0);
  EXPECT_EQ(hdd_close(s), 0);
  EXPECT_EQ(hdd_is_mounted(), 0) << "close does not mount";
  hdd_slot_t e{};
  hdd_slot_get(s, &e);
  EXPECT_EQ(e.descriptor, 0);
  EXPECT_STREQ(hdd_slot_path(s), "");
}

// A simulated node that counts its calls.
struct FakeNode {
  int opens = 0, closes = 0, ioctls = 0;
  // Receives the pointer given at registration and passes it on as the node's state, so close and
  // ioctl count on the same object.
  static int open(void* u, int, void** st) {
    auto* n = static_cast<FakeNode*>(u);
    ++n->opens;
    *st = n;
    return 0;
  }
  static void close(void* st) { ++static_cast<FakeNode*>(st)->closes; }
  // Writes back twice the request number: 21 gives 42, which shows that both the request and the
  // caller's pointer reached the node.
  static int ioctl(void* st, unsigned long req, void* arg) {
    ++static_cast<FakeNode*>(st)->ioctls;
    *static_cast<unsigned long*>(arg) = req * 2;
    return 0;
  }
  static int poll(void*, short events, int) { return events & POLLIN; }
};

TEST_F(HddTest, DeviceNodeSlotSurvivesUnmount) {
  static const plat_node_ops ops = {FakeNode::open, FakeNode::close, nullptr, nullptr,
                                    FakeNode::ioctl, FakeNode::poll, nullptr};
  FakeNode node;
  plat_node_register("/dev/idecode", &ops, &node);
  int s = hdd_open("/dev/idecode", O_RDWR, 0);
  ASSERT_GE(s, 0);
  hdd_slot_t e{};
  hdd_slot_get(s, &e);
  EXPECT_EQ(e.kind, 0);
  ASSERT_EQ(hdd_unmount(0), 0);
  unsigned long out = 0;
  EXPECT_EQ(hdd_ioctl(s, 21, &out), 0);
  EXPECT_EQ(out, 42u);
  EXPECT_EQ(hdd_is_mounted(), 0) << "ioctl does not mount";
  hdd_poll_rec_t rec{s, POLLIN | POLLOUT, 0};
  // The node is ready for POLLIN only, so one record counts as ready. The caller learns this from
  // the return value alone.
  EXPECT_EQ(hdd_poll(&rec, 1, 10), 1);
  EXPECT_EQ(rec.revents, 0) << "the record is not written back";
  ASSERT_EQ(hdd_mount(0), 0);
  EXPECT_EQ(node.opens, 1) << "a node slot is not reopened";
  hdd_fdset_t set;
  hdd_fd_zero(&set);
  hdd_fd_set(s, &set);
  EXPECT_TRUE(hdd_fd_isset(s, &set));
  hdd_fd_set(-1, &set);
  hdd_fdset_t copy = set;
  struct timeval tv = {0, 0};
  // Takes the slot itself as first argument, where POSIX select() wants the highest descriptor
  // plus one. The set also comes back unchanged, so the return value is the only answer.
  EXPECT_EQ(hdd_select(s, &set, nullptr, nullptr, &tv), 1);
  EXPECT_EQ(std::memcmp(&set, &copy, sizeof set), 0);
  hdd_fd_clr(s, &set);
  EXPECT_FALSE(hdd_fd_isset(s, &set));
  EXPECT_EQ(hdd_close(s), 0);
  EXPECT_EQ(node.closes, 1);
  // The registration points at node, a local of this test, so it must go before node does.
  plat_node_register("/dev/idecode", nullptr, nullptr);
}

}  // namespace

namespace {

class HddThreads : public DeviceFolder {};

// Four threads open, read and close files at once: every slot they get is their
// own, so each reads its own file's content.
TEST_F(HddThreads, SlotsAreTakenAndFreedUnderALock) {
  for (int t = 0; t < 4; ++t) write_file(host("t" + std::to_string(t)), std::string(64, static_cast<char>('A' + t)));
  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those locals end.
    threads.emplace_back([&, t] {
      std::string path = "/mnt/hdd/t" + std::to_string(t);
      for (int i = 0; i < 300; ++i) {
        // At most four slots are taken at once, far below the table's limit, so a failed open here
        // cannot come from a full table.
        int s = hdd_open(path.c_str(), O_RDONLY, 0);
        if (s < 0) {
          ++failed;
          continue;
        }
        char c = 0;
        if (hdd_read(s, &c, 1) != 1 || c != 'A' + t) ++wrong;
        hdd_close(s);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(plat_open_count("/mnt/hdd"), 0);
}

// The read-ahead's idle mark: every condition of the rule on its own keeps
// the mark clear, and the companion byte is cleared whatever the outcome.
int g_fig_duration = 0, g_fig_position = 0, g_fig_ab = 0;
// The hooks take no argument that could carry a test's data, so the lambdas read globals that each
// case sets.
const disk_idle_hooks_t kFigures = {[] { return g_fig_duration; }, [] { return g_fig_position; },
                                    [] { return g_fig_ab; }};

TEST_F(HddTest, DiskIdleMarkNeedsEveryCondition) {
  struct Case {
    const char* what;
    int app, power_save, charger, start_flag, flag;
    int mark;
    // The defaults leave 500 s to play and no A-B repeat, so rows without figures test only the
    // other conditions. The 31 s and 30 s rows start at position 0, which keeps the time left well
    // above the 10 s limit and lets only the length decide.
    int duration = 600, position = 100, ab = 0;
  };
  const Case cases[] = {
      {"music player, disk saving on", APP_MUSIC, 1, 0, 0, 1, 1},
      {"movie player", APP_MOVIE, 1, 0, 0, 1, 1},
      {"flag 0", APP_MUSIC, 1, 0, 0, 0, 0},
      {"photo viewer current", APP_PHOTO, 1, 0, 0, 1, 0},
      {"browser current", APP_BROWSER, 1, 0, 0, 1, 0},
      {"disk saving off", APP_MUSIC, 0, 0, 0, 1, 0},
      {"charger connected", APP_MUSIC, 1, 1, 0, 1, 0},
      {"charging done", APP_MOVIE, 1, 2, 0, 1, 0},
      {"started with an argument", APP_MUSIC, 1, 0, 1, 1, 0},
      {"31 s piece", APP_MUSIC, 1, 0, 0, 1, 1, 31, 0},
      {"30 s piece", APP_MUSIC, 1, 0, 0, 1, 0, 30, 0},
      {"A-B repeat on", APP_MUSIC, 1, 0, 0, 1, 0, 600, 100, 2},
      {"10 s left", APP_MUSIC, 1, 0, 0, 1, 1, 600, 590},
      {"9 s left", APP_MUSIC, 1, 0, 0, 1, 0, 600, 591},
  };
  app_set_disk_idle_hooks(&kFigures);
  const int saved_app = app_current_id();
  const int saved_saving = env_get(ENV_POWER_SAVE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared by hand because app_mark_disk_idle leaves an earlier mark standing. The companion
    // starts at 1 so that its clearing can be seen.
    g_player_slots.disk_idle_mark = 0;
    g_player_slots.disk_idle_companion = 1;
    app_set_current(c.app);
    env_set(ENV_POWER_SAVE, c.power_save);
    app_set_charge_state(c.charger);
    app_set_start_flag(c.start_flag);
    g_fig_duration = c.duration, g_fig_position = c.position, g_fig_ab = c.ab;
    app_mark_disk_idle(c.flag);
    EXPECT_EQ(g_player_slots.disk_idle_mark.load(), c.mark);
    EXPECT_EQ(g_player_slots.disk_idle_companion.load(), 0);
  }
  // A mark already set stays set when a later call is refused.
  g_player_slots.disk_idle_mark = 1;
  app_set_current(APP_PHOTO);
  app_mark_disk_idle(1);
  EXPECT_EQ(g_player_slots.disk_idle_mark.load(), 1);

  // Waking does the reverse of marking: the mark goes to 0 and the companion to 1.
  app_disk_wake();
  EXPECT_EQ(g_player_slots.disk_idle_mark.load(), 0);
  EXPECT_EQ(g_player_slots.disk_idle_companion.load(), 1);

  app_set_current(saved_app);
  env_set(ENV_POWER_SAVE, saved_saving);
  app_set_charge_state(0);
  app_set_start_flag(0);
  g_player_slots.disk_idle_companion = 0;
  // Without the engine's words the disk is not marked.
  app_set_disk_idle_hooks(nullptr);
  app_set_current(APP_MUSIC);
  g_player_slots.disk_idle_mark = 0;
  app_mark_disk_idle(1);
  EXPECT_EQ(g_player_slots.disk_idle_mark.load(), 0);
  app_set_current(saved_app);
}

}  // namespace
