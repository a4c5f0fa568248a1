// The whole player under the private X server, driven by a key script: the
// screenshots it takes are checked against the layout's positions and colours.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/display_check.hpp"

namespace fs = std::filesystem;

namespace {

uint32_t q565(uint32_t rgb) {
  unsigned r = rgb >> 19 & 31, g = rgb >> 10 & 63, b = rgb >> 3 & 31;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

uint32_t pixel(GdkPixbuf* pb, int x, int y) {
  const uint8_t* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Runs the player with the script; returns its exit status, -1 on a timeout.
int run_player(const std::string& player, const std::string& root, const std::string& script, int timeout_s) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DEVICE_ROOT", root.c_str(), 1);
    setenv("DEVICE_KEYS", script.c_str(), 1);
    setenv("DEVICE_HEADLESS", "1", 1);
    setenv("DEVICE_AUDIO", "null", 1);
    unsetenv("DEVICE_DISPLAY");
    execl(player.c_str(), player.c_str(), (char*)nullptr);
    _exit(127);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(PlayerKeys, HomeScreenAndAMessageBoxFromAKeyScript) {
  REQUIRE_TEST_DISPLAY();
  const std::string player = std::string(TEST_BINARY_DIR) + "/player";
  if (access(player.c_str(), X_OK) != 0) GTEST_SKIP() << "the player is not built";
  const std::string root = fs::temp_directory_path() / ("player_keys_" + std::to_string(getpid()));
  fs::create_directories(root + "/hdd/.system");
  const std::string script = root + "/keys.txt";
  {
    std::ofstream k(script);
    // Back ends the channel scan that waits for the receiver, a second back
    // leaves the player.
    k << "# the main menu, then the broadcast player's box (no receiver attached)\n"
      << "until app 5 30000\nsync\nscreenshot " << root << "/home.png\n"
      << "tap down\ntap select\nuntil app 14 20000\nuntil dmb.scan_state 1 20000\nsync\nscreenshot " << root
      << "/box.png\n"
      << "tap back\nuntil dmb.scan_state 0 20000\ntap back\nuntil app 5 20000\nuntil box_state 0 20000\nsync\n"
      << "screenshot " << root << "/closed.png\nquit\n";
  }
  EXPECT_EQ(run_player(player, root, script, 60), 0);

  GdkPixbuf* home = gdk_pixbuf_new_from_file((root + "/home.png").c_str(), nullptr);
  GdkPixbuf* box = gdk_pixbuf_new_from_file((root + "/box.png").c_str(), nullptr);
  GdkPixbuf* closed = gdk_pixbuf_new_from_file((root + "/closed.png").c_str(), nullptr);
  ASSERT_NE(home, nullptr);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(closed, nullptr);
  // Soft-key bar rows 252 and 271 and its body.
  EXPECT_EQ(pixel(home, 1, 252), q565(0x9e9e9e));
  EXPECT_EQ(pixel(home, 1, 271), q565(0x343434));
  EXPECT_EQ(pixel(home, 1, 262), q565(0x676767));
  // The box at (113, 94) ("Cannot detect DMB Receiver." under a progress bar):
  // its frame differs from the menu, a title icon in cell (5, 1).
  EXPECT_NE(pixel(box, 113 + 93, 94 + 56), pixel(home, 113 + 93, 94 + 56));
  int icon_differs = 0;
  for (int y = 1; y < 18; ++y)
    for (int x = 5; x < 25; ++x) icon_differs += pixel(box, 113 + x, 94 + y) != pixel(closed, 113 + x, 94 + y);
  EXPECT_GT(icon_differs, 20) << "title icon";
  // Closed: the menu shows again where the box was.
  EXPECT_EQ(pixel(closed, 113 + 93, 94 + 56), pixel(home, 113 + 93, 94 + 56));
  g_object_unref(home);
  g_object_unref(box);
  g_object_unref(closed);
  fs::remove_all(root);
}

}  // namespace
