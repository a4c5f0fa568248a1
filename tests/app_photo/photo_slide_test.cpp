// The viewer's queue walk, refused zoom after a failed picture, the remembered
// failure and the slide show's 5-second step, on pictures that cannot be shown
// (no display needed).
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/startup/media_register.hpp"
#include "apps/common/app_module.hpp"
#include "apps/photo/photo.hpp"
#include "apps/browser/kvnavi.hpp"
#include "tests/support/display_check.hpp"
#include "tests/support/toolkit.hpp"
#include "core/ftype.hpp"
#include "core/app_state.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/playlist.hpp"
#include "media/info/minfo.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "tests/app_photo/photo_disk.hpp"

namespace fs = std::filesystem;

namespace {

class PhotoQueue : public ::testing::Test {
 protected:
  std::string root;
  void SetUp() override {
    char tmpl[] = "/tmp/photo_queue_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    for (const char* d : {"hdd/Pictures", "usb", "dev", "root"}) fs::create_directories(root + "/" + d);
    for (const char* n : {"p1.jpg", "p2.jpg", "p3.jpg"})
      std::ofstream(root + "/hdd/Pictures/" + n) << "not a picture";
    plat_set_device_root(root);
    photo_disk_up();
  }
  void TearDown() override {
    photo_disk_down();
    plat_set_device_root("");
    fs::remove_all(root);
  }
  int node(const char* path) { return filedb_find(path, 1); }
  int position() { return static_cast<playlist_t*>(photo_state().queue)->current; }
  void run_loop_ms(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Runs the loop until the queue leaves position from (at most 30 s); the
  // milliseconds that took.
  long run_loop_until_moved(int from) {
    const auto start = std::chrono::steady_clock::now();
    while (position() == from && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }
};

TEST_F(PhotoQueue, StepsWrapAroundAndFailuresAreRemembered) {
  int first = node("/Pictures/p1.jpg");
  ASSERT_GT(first, 0);
  ASSERT_EQ(photo_open(0, first, 0, 111, 0, 0), 1);
  // The open code answers with the show's result.
  EXPECT_LT(photo_command(PHOTO_OPEN), 0);
  EXPECT_EQ(photo_get_decode_state(), -11);
  EXPECT_LT(photo_state().result, 0);
  EXPECT_LT(filedb_get_file_value(unsigned(first)), 0);
  EXPECT_EQ(position(), 0);
  // Zoom is refused after a failed picture; left wraps to the last one.
  photo_key_handler(1);
  EXPECT_EQ(photo_state().zoom_step, 0);
  photo_key_handler(3);
  EXPECT_EQ(position(), 2);
  EXPECT_STREQ(photo_state().path, "/mnt/hdd/Pictures/p3.jpg");
  photo_key_handler(4);
  EXPECT_EQ(position(), 0);
  photo_key_handler(772);  // right, repeating
  EXPECT_EQ(position(), 1);
  EXPECT_EQ(photo_open(0, 0, 0, 111, 0, 0), -1);
  EXPECT_EQ(photo_open(0, first, 7, 111, 0, 0), -1);
}

// The browser's current group at the open is the group back returns to; a
// play-list open reads the play list of the group it is given.
TEST_F(PhotoQueue, OpenTakesTheBrowsersGroupAndTheGivenGroupsPlayList) {
  // Back goes to the browser, which this test program does not hold: the
  // switch says so in a message box, which needs the toolkit.
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  const int first = node("/Pictures/p1.jpg");
  ASSERT_GT(dpl_append(dpl_list_for_kind(GROUP_IMAGE), uint16_t(first), 0), 0);
  const int refused = photo_open(2, 0, 1, GROUP_ALL, 0, 0);
  EXPECT_LT(refused, 0) << "all files has no play list";
  EXPECT_NE(refused, -1) << "the packed code of a missing list";
  ASSERT_EQ(photo_open(2, 0, 1, GROUP_IMAGE, 0, 0), 1);
  ASSERT_EQ(photo_open(0, first, 0, GROUP_IMAGE, 0, 0), 1);
  kvnavi_set_group(GROUP_ALL);
  photo_command(PHOTO_OPEN);
  photo_key_handler(2);  // back at 100 %: to the browser, on the picture
  EXPECT_EQ(kvnavi_get_group(), GROUP_ALL);
  EXPECT_EQ(photo_state().shown, 0);
}

TEST_F(PhotoQueue, SlideShowAdvancesEveryFiveSecondsUntilLeft) {
  ASSERT_EQ(photo_open(0, node("/Pictures/p1.jpg"), 0, 111, 0, 2), 1);
  photo_command(PHOTO_OPEN);
  EXPECT_EQ(photo_state().slideshow, 2);
  EXPECT_NE(photo_state().slide_timer, 0u);
  // The next picture comes after the slide period, never sooner (a busy
  // machine may make it later).
  EXPECT_GE(run_loop_until_moved(0), 4900);
  EXPECT_EQ(position(), 1);
  EXPECT_NE(photo_state().slide_timer, 0u);  // armed again
  photo_command(PHOTO_CLOSE);
  EXPECT_EQ(photo_state().slideshow, 0);
  EXPECT_EQ(photo_state().slide_timer, 0u);
  run_loop_ms(200);
  EXPECT_EQ(position(), 1);
}

}  // namespace
