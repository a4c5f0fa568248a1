// The player run headless on a device folder holding WMA files made by
// ffmpeg's encoders: chosen in the music player's browser, each plays with its
// position advancing and no message box, a held key seeks in it, and the back
// key returns to the browser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/player_run.hpp"

namespace fs = std::filesystem;
using player_run::json_field;
using player_run::ready;
using player_run::sh;
using player_run::slurp;

namespace {

constexpr int kMusic = 2, kBrowser = 4;

struct wma_case_t {
  const char* codec;
  int rate, channels, kbps;
};

class MusicWma : public ::testing::TestWithParam<wma_case_t> {};

TEST_P(MusicWma, PlaysSeeksAndGoesBackToTheBrowser) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  const wma_case_t& c = GetParam();
  const std::string root = (fs::temp_directory_path() / ("e2e_wma_" + std::to_string(getpid()))).string();
  fs::remove_all(root);
  fs::create_directories(root + "/hdd/.system");
  // 40 seconds, so that a held key seeks well inside it
  ASSERT_EQ(sh("sox -n -b 16 -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " '" + root +
               "/src.wav' synth 40 sine 440 vol 0.3"),
            0);
  ASSERT_EQ(sh("ffmpeg -v error -y -i '" + root + "/src.wav' -c:a " + c.codec + " -b:a " + std::to_string(c.kbps) +
               "k '" + root + "/hdd/a_song.wma'"),
            0);
  const std::string r = root + "/";
  const std::string script =
      "until app 5 30000\nsync\n"
      "tap right\n"    // Movie -> Music
      "tap select\nuntil app 4 20000\nuntil-not browser.length 0 20000\n"  // the browser's music view
      "state " + r + "browser.json\n"
      "tap select\nuntil path /mnt/hdd/a_song.wma 20000\nuntil position_s 1 20000\n"  // a_song.wma plays
      "state " + r + "playing.json\n"
      "until position_s 3 20000\n"  // on the song's own clock
      "state " + r + "later.json\n"
      "hold right 2000\nsync\nuntil engine_state 1302 20000\n"  // the scan ended
      "state " + r + "held.json\n"
      "tap back\nuntil app 4 20000\n"
      "state " + r + "back.json\n"
      "quit\n";
  ASSERT_EQ(player_run::run(root, script), 0);
  const std::string browser = slurp(r + "browser.json"), playing = slurp(r + "playing.json"),
                    later = slurp(r + "later.json"), held = slurp(r + "held.json"), back = slurp(r + "back.json");
  EXPECT_EQ(json_field(browser, "app"), kBrowser) << browser;
  EXPECT_EQ(json_field(playing, "app"), kMusic) << playing;
  EXPECT_NE(playing.find("/mnt/hdd/a_song.wma"), std::string::npos) << playing;
  EXPECT_EQ(json_field(playing, "box_state"), 0) << "no message box: " << playing;
  EXPECT_EQ(json_field(later, "box_state"), 0) << later;
  EXPECT_GT(json_field(later, "position_s"), json_field(playing, "position_s")) << playing << "\n" << later;
  EXPECT_EQ(json_field(held, "app"), kMusic) << held;
  EXPECT_GE(json_field(held, "position_s"), json_field(later, "position_s") + 8) << later << "\n" << held;
  EXPECT_EQ(json_field(held, "box_state"), 0) << held;
  EXPECT_EQ(json_field(back, "app"), kBrowser) << back;
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Files, MusicWma,
                         ::testing::Values(wma_case_t{"wmav2", 44100, 2, 128}, wma_case_t{"wmav1", 22050, 1, 48}),
                         [](const auto& info) { return std::string(info.param.codec); });

}  // namespace
