// One run of the whole player through what a user does in an afternoon, one
// application after the other, each left while it still works in the
// background: a song, a film, the FM radio's seek, DMB reception after its
// first scan, a line-in recording, and the PC's USB cable plugged in and
// pulled, which powers the player off. Every step waits on the player's state,
// so the run holds on a busy machine and under the race detector (where the
// player ends with its status if the detector reports anything).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"

namespace {

namespace fs = std::filesystem;
using player_run::json_field;
using player_run::sh;
using player_run::slurp;

constexpr int kMovie = 1, kMusic = 2, kMainMenu = 5, kRadio = 7, kRecorder = 8, kDmb = 14;
constexpr int kPlaying = 1302;

// The integer field of one nested part of a state dump ("radio": {...}).
int part_field(const std::string& json, const std::string& part, const std::string& name) {
  auto at = json.find("\"" + part + "\": {");
  if (at == std::string::npos) return INT32_MIN;
  return json_field(json.substr(at, json.find('}', at) - at), name);
}

std::vector<std::string> files_in(const std::string& dir, const std::string& ext) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.path().extension() == ext) out.push_back(e.path().string());
  return out;
}

}  // namespace

TEST(PlayerSession, MusicFilmRadioSeekDmbRecordingAndUsbCableToPowerOff) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  if (sh("command -v sox >/dev/null && command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
    GTEST_SKIP() << "needs sox and ffmpeg";
  player_run::device_dir dev("whole_session");
  const std::string r = dev.root + "/";
  ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 '" + dev.hdd("tune.wav") + "' synth 30 sine 440 gain -10"), 0);
  ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -f lavfi -i sine=frequency=440:sample_rate=44100 "
               "-t 3 -c:v mpeg4 -q:v 4 -c:a libmp3lame -b:a 128k -ac 2 '" + dev.hdd("film.avi") + "'"),
            0);
  // Two FM stations above the start frequency for the seek to find, and one
  // DMB ensemble on the air for the first open's scan.
  std::ofstream(r + "fm.txt") << "95900 70\n101300 55\n";
  ASSERT_EQ(sh("python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/dab_ensemble/dab_ensemble.py' '" + r +
               "tuner/a' --preset a >/dev/null"),
            0);
  std::ofstream(dev.hdd(".system/DMB_FREQ_LIST.txt"), std::ios::binary) << "181280\r\n";

  std::string s = "until app 5 30000\nsync\n";
  // Music (the menu's second item): the song from the browser, heard moving.
  s += "tap right\ntap select\nuntil app 4 10000\nsync\ntap select\nuntil app 2 10000\n"
       "until engine_state 1302 30000\nuntil-not position_s 0 30000\nstate " + r + "music.json\n"
       "tap back\nuntil app 4 10000\ntap back\nuntil app 5 10000\n";
  // The film (first item): played a second, left while it plays, ended.
  s += "tap left\ntap select\nuntil app 4 10000\nsync\ntap select\nuntil engine_state 1302 30000\n"
       "until position_s 1 30000\nstate " + r + "movie.json\n"
       "tap back\nuntil app 4 10000\ntap back\nuntil app 5 10000\nuntil-not engine_state 1302 30000\n";
  // The radio (seventh item): a held right seeks up to the next station.
  for (int i = 0; i < 6; ++i) s += "tap right\n";
  s += "tap select\nuntil app 7 10000\nuntil radio.fm_tuned 89100 10000\n"
       "hold right 1500\nuntil radio.radio_seeking 0 30000\nuntil-not radio.fm_tuned 89100 30000\n"
       "state " + r + "radio.json\ntap back\nuntil app 5 10000\n";
  // DMB (sixth item): the first open scans, then the first channel plays.
  s += "tap left\ntap select\nuntil app 14 10000\nuntil dmb.starts 1 60000\nuntil engine_state 1302 30000\n"
       "state " + r + "dmb.json\ntap back\nuntil app 5 10000\n";
  // A line-in recording (Record, its second item "Audio"): recorded, stopped.
  s += "tap right\ntap right\ntap select\nsync\ntap right\ntap select\nuntil app 8 10000\nsync\n"
       "tap f1\nuntil recorder.record_state 1 15000\nuntil position_s 2 20000\n"
       "state " + r + "recording.json\ntap f1\nuntil recorder.record_state 2 15000\n"
       "state " + r + "recorded.json\ntap back\nuntil app 5 10000\nstate " + r + "menu.json\n";
  // The PC's cable: the disk goes to the PC; pulled, the player powers off.
  s += "device usb on\nuntil usb_state 2 15000\nstate " + r + "usb.json\ndevice usb off\n";

  test_x::private_x x;
  ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
  player_run::options o;
  o.env = {{"DISPLAY", x.name}};
  o.timeout_s = 600;
  o.stderr_file = r + "stderr.txt";
  const int status = player_run::run(dev.root, s, o);
  const std::string err = slurp(r + "stderr.txt");
  ASSERT_EQ(status, 0) << "the player did not end in order: "
                       << (err.size() > 4000 ? err.substr(err.size() - 4000) : err);

  const std::string music = slurp(r + "music.json");
  EXPECT_EQ(json_field(music, "app"), kMusic) << music;
  EXPECT_EQ(json_field(music, "engine_state"), kPlaying) << music;
  EXPECT_NE(music.find("\"path\": \"/mnt/hdd/tune.wav\""), std::string::npos) << music;

  const std::string movie = slurp(r + "movie.json");
  EXPECT_EQ(json_field(movie, "app"), kMovie) << movie;
  EXPECT_NE(movie.find("\"path\": \"/mnt/hdd/film.avi\""), std::string::npos) << movie;

  const std::string radio = slurp(r + "radio.json");
  EXPECT_EQ(json_field(radio, "app"), kRadio) << radio;
  const int found = part_field(radio, "radio", "fm_tuned");
  EXPECT_TRUE(found == 95900 || found == 101300) << "the seek stops on a station: " << radio;
  EXPECT_EQ(part_field(radio, "radio", "radio_seeking"), 0) << radio;

  const std::string dmb = slurp(r + "dmb.json");
  EXPECT_EQ(json_field(dmb, "app"), kDmb) << dmb;
  EXPECT_EQ(json_field(dmb, "engine_state"), kPlaying) << dmb;
  EXPECT_GE(part_field(dmb, "dmb", "list_count"), 1) << "the scan found the ensemble's channels: " << dmb;
  EXPECT_TRUE(fs::exists(dev.hdd(".system/FIC_INFO.SYS"))) << "the scan's table saved";

  const std::string recording = slurp(r + "recording.json");
  EXPECT_EQ(json_field(recording, "app"), kRecorder) << recording;
  EXPECT_EQ(part_field(recording, "recorder", "record_state"), 1) << recording;
  EXPECT_EQ(part_field(slurp(r + "recorded.json"), "recorder", "record_state"), 2);
  EXPECT_EQ(json_field(slurp(r + "menu.json"), "app"), kMainMenu);
  const std::vector<std::string> mp3 = files_in(dev.hdd("RECORD"), ".mp3");
  ASSERT_EQ(mp3.size(), 1u) << "one line-in recording";
  EXPECT_EQ(player_run::capture("ffmpeg -v error -i '" + mp3[0] + "' -f null - 2>&1"), "") << mp3[0];
  const double seconds =
      std::atof(player_run::capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + mp3[0] + "'").c_str());
  EXPECT_GT(seconds, 1.5) << mp3[0];

  EXPECT_EQ(json_field(slurp(r + "usb.json"), "usb_state"), 2);
}
