// The whole player with a device folder of real media, driven by a key
// script: from the main menu into the file browser's music group, into a
// folder, the info panel describing the focused song, and select hands the
// song to the music player. Checked on the state dumps and the screenshots.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/display_check.hpp"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The panel is RGB565: compare colours at that depth.
uint32_t q565(uint32_t rgb) {
  unsigned r = rgb >> 19 & 31, g = rgb >> 10 & 63, b = rgb >> 3 & 31;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

uint32_t pixel(GdkPixbuf* pb, int x, int y) {
  const uint8_t* p =
      gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

int count(GdkPixbuf* pb, uint32_t colour, int x, int y, int w, int h) {
  int n = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) n += pixel(pb, i, j) == q565(colour);
  return n;
}

int run_player(const std::string& root, const std::string& script, int timeout_s) {
  const std::string player = std::string(TEST_BINARY_DIR) + "/player";
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DEVICE_ROOT", root.c_str(), 1);
    setenv("DEVICE_KEYS", script.c_str(), 1);
    setenv("DEVICE_HEADLESS", "1", 1);
    setenv("DEVICE_AUDIO", "null", 1);
    unsetenv("DEVICE_DISPLAY");
    execl(player.c_str(), player.c_str(), static_cast<char*>(nullptr));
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

TEST(BrowserPlayerRun, MainMenuToTheMusicGroupAndASongToTheMusicPlayer) {
  REQUIRE_TEST_DISPLAY();
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  const std::string root = fs::temp_directory_path() / ("browser_run_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root + "/hdd/Music");
  fs::create_directories(root + "/hdd/Pictures");
  const std::string fx = std::string(TEST_FIXTURES) + "/browser/";
  fs::copy_file(fx + "tone.mp3", root + "/hdd/Music/tone.mp3");
  fs::copy_file(fx + "voice.wav", root + "/hdd/Music/Voice.wav");
  fs::copy_file(fx + "picture.jpg", root + "/hdd/Pictures/one.jpg");
  const std::string script = root + "/keys.txt";
  std::ofstream(script) << "until app 5 30000\nsync\n"
                           "tap right\nsync\n"  // Movie -> Music
                           "tap select\n"  // the browser, music group
                           "until app 4 30000\nuntil browser.length 1 30000\nsync\n"
                           "state " + root + "/s_browser.json\n"
                           "screenshot " + root + "/browser_root.png\n"
                           "tap select\n"  // into Music
                           "until browser.folder_path /Music 30000\n"
                           "until-not browser.described 0 30000\nsync\n"  // the info panel describes tone.mp3
                           "screenshot " + root + "/browser_music.png\n"
                           "tap select\n"  // tone.mp3 to the music player
                           "until app 2 30000\nsync\n"
                           "state " + root + "/s_music.json\n"
                           "quit\n";
  ASSERT_EQ(run_player(root, script, 90), 0);

  const std::string s1 = slurp(root + "/s_browser.json");
  EXPECT_NE(s1.find("\"app\": 4"), std::string::npos) << s1;
  const std::string s2 = slurp(root + "/s_music.json");
  EXPECT_NE(s2.find("\"app\": 2"), std::string::npos) << s2;

  GError* err = nullptr;
  GdkPixbuf* top = gdk_pixbuf_new_from_file((root + "/browser_root.png").c_str(), &err);
  ASSERT_NE(top, nullptr) << (err ? err->message : "");
  // One entry ("Music", the picture folder holds no music): focus lines on row
  // 0 only, the counter 0001 of 0001, the title path "/" in green.
  EXPECT_EQ(pixel(top, 100, 40), q565(0xfdeb01));
  EXPECT_EQ(pixel(top, 100, 60), q565(0xfdeb01));
  EXPECT_NE(pixel(top, 100, 61), q565(0xfdeb01));
  EXPECT_GT(count(top, 0x8bfd01, 30, 22, 20, 16), 5);
  // The preview area (303, 49) shows the music group's picture: the main
  // menu's Music icon, orange around a white note, 64 x 64 at (25, 10) of it.
  auto orange = [top](int x, int y, int w, int h) {
    int n = 0;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) {
        const uint32_t p = pixel(top, i, j);
        n += (p >> 16) > 0xc0 && (p >> 8 & 255) > 0x40 && (p >> 8 & 255) < 0xb0 && (p & 255) < 0x60;
      }
    return n;
  };
  EXPECT_GT(orange(303 + 25, 49 + 10, 64, 64), 1500) << "the Music icon";
  EXPECT_EQ(orange(303, 49, 25, 86), 0) << "nothing of it left of x 25";
  g_object_unref(top);

  GdkPixbuf* music = gdk_pixbuf_new_from_file((root + "/browser_music.png").c_str(), &err);
  ASSERT_NE(music, nullptr);
  // Two songs, the first focused; the info panel's text area with the song's
  // lines in its colour; the title path "/Music" is wider than "/".
  EXPECT_EQ(pixel(music, 100, 40), q565(0xfdeb01));
  EXPECT_EQ(pixel(music, 468, 240), q565(0x141414));
  EXPECT_GT(count(music, 0x999999, 300, 164, 170, 78), 60);
  EXPECT_GT(count(music, 0x8bfd01, 30, 22, 80, 16), count(music, 0x8bfd01, 30, 22, 12, 16) + 10);
  g_object_unref(music);
  for (const char* shot : {"browser_root.png", "browser_music.png"})
    fs::copy_file(root + "/" + shot, std::string(TEST_BINARY_DIR) + "/run_" + shot,
                  fs::copy_options::overwrite_existing);
  fs::remove_all(root);
}

}  // namespace

namespace {

// A song whose path is longer than the path buffers (twelve folders of 61
// characters): selecting it must not play the song played before it, and the
// user is told it cannot be played.
TEST(BrowserPlayerRun, ASongTooDeepIsRefusedAndNeverPlaysAnotherFile) {
  REQUIRE_TEST_DISPLAY();
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  const std::string root = fs::temp_directory_path() / ("browser_deep_" + std::to_string(getpid()));
  fs::remove_all(root);
  const std::string fx = std::string(TEST_FIXTURES) + "/browser/";
  fs::create_directories(root + "/hdd/A");
  fs::copy_file(fx + "tone.mp3", root + "/hdd/A/other.mp3");
  std::string deep = root + "/hdd";
  for (int i = 0; i < 12; ++i) deep += "/" + std::string(60, 'D') + char('a' + i);
  fs::create_directories(deep);
  fs::copy_file(fx + "tone.mp3", deep + "/song.mp3");
  ASSERT_GT(deep.size() - root.size() - 4 + 9 + 8, 700u);

  std::string script =
      "until app 5 30000\n"
      "tap right\n"
      "tap select\nuntil app 4\nuntil browser.length 2\n"  // the browser, music group: A, then the deep folder
      "tap select\nuntil browser.folder_path /A\nuntil browser.length 1\n"  // into A
      // other.mp3 (1 s) plays to its end in front: the player has handled the
      // end of the list (the engine stops before it does).
      "tap select\nuntil path /mnt/hdd/A/other.mp3 30000\nuntil music.play_state 4 30000\n"
      "state " + root + "/s_other.json\n"
      "tap back\nuntil app 4\nuntil slots.0 -1\n"  // back to the browser, in A, the player closed
      "tap left\nuntil browser.length 2\n"  // up to the root, A focused
      "tap down\nuntil browser.focus 1\n";
  // Down the chain: each folder holds the next one, the last the song; the
  // browser lists a folder in the key's handler.
  for (int i = 0; i < 12; ++i) script += "tap select\nsync\n";
  script += "state " + root + "/s_deep_folder.json\n"
            "tap select\nuntil box_state 1\nsync\n"  // song.mp3
            "state " + root + "/s_deep.json\n"
            "screenshot " + root + "/deep.png\n"
            "quit\n";
  std::ofstream(root + "/keys.txt") << script;
  ASSERT_EQ(run_player(root, root + "/keys.txt", 120), 0);

  const std::string s1 = slurp(root + "/s_other.json");
  ASSERT_NE(s1.find("\"path\": \"/mnt/hdd/A/other.mp3\""), std::string::npos) << s1;
  const std::string s2 = slurp(root + "/s_deep.json");
  // Still in the browser with the notice up; no player took anything.
  EXPECT_NE(s2.find("\"app\": 4"), std::string::npos) << s2;
  EXPECT_NE(s2.find("\"slots\": [-1,"), std::string::npos) << s2;
  EXPECT_NE(s2.find("\"box_state\": 1"), std::string::npos) << s2;
  fs::copy_file(root + "/deep.png", std::string(TEST_BINARY_DIR) + "/run_deep.png", fs::copy_options::overwrite_existing);
  fs::remove_all(root);
}

}  // namespace
