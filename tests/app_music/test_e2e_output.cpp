// Through the player and its keys, with the sound captured: songs at two
// rates each heard at its own pitch, and a volume key pressed while a song
// fades in steps the volume that was set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/app_music/music_harness.hpp"
#include "tests/support/audio_level.hpp"
#include "tests/support/display_check.hpp"
#include "tests/support/player_run.hpp"

using player_run::slurp;

// An 8 kHz song, then a 44.1 kHz one with a 4.6 kHz tone, played from the
// main menu one after the other: the capture holds the second at 4.6 kHz (at
// 8 kHz it would fold to 3.4 kHz) and the first at its 1 kHz.
TEST(MusicOutput, ASongAfterOneAtALowerRateKeepsItsPitch) {
  REQUIRE_TEST_DISPLAY();
  player_run::device_dir dev("music_rates");
  std::filesystem::create_directories(dev.hdd("Songs"));
  ASSERT_EQ(music_test::sh("sox -n -r 8000 -c 2 -b 16 '" + dev.root + "/hdd/Songs/a.wav' synth 2 sine 1000 gain -6"), 0);
  ASSERT_EQ(music_test::sh("sox -n -r 44100 -c 2 -b 16 '" + dev.root + "/hdd/Songs/b.wav' synth 2 sine 4600 gain -6"), 0);
  player_run::options o;
  o.env = {{"DEVICE_AUDIO", dev.root + "/capture.wav"}};
  ASSERT_EQ(player_run::run(dev.root,
                            "until app 5 30000\nsync\nremote select\n"
                            "until path /mnt/hdd/Songs/b.wav 30000\n"
                            "until music.play_state 4 30000\nsync\nquit\n",
                            o),
            0);
  int rate = 0;
  std::vector<int16_t> out = music_test::read_wav16(dev.root + "/capture.wav", &rate);
  ASSERT_EQ(rate, 44100);
  const size_t frames = out.size() / 2;
  ASSERT_GT(frames, 3u * 44100u);
  // the middle of the first song (from its start: the fade does not move the
  // crossings), and the last second of the second
  size_t first = 0;
  while (first < frames && out[2 * first] == 0) ++first;
  EXPECT_NEAR(test_audio::tone_hz(out, rate, first + 22050, 22050), 1000.0, 20.0);
  EXPECT_NEAR(test_audio::tone_hz(out, rate, frames - 44100, 33075), 4600.0, 20.0);
}

// Up pressed as soon as a song plays, while its volume fades in from 5: the
// volume goes from 20 to 21 and stays 21 after the power-off.
TEST(MusicOutput, UpDuringTheFadeInStepsTheSetVolume) {
  REQUIRE_TEST_DISPLAY();
  player_run::device_dir dev("music_fade_key");
  std::filesystem::create_directories(dev.hdd("Songs"));
  ASSERT_EQ(music_test::sh("sox -n -r 22050 -c 2 -b 16 '" + dev.root + "/hdd/Songs/tone.wav' synth 10 sine 1000 gain -6"), 0);
  player_run::options o;
  o.env = {{"DEVICE_AUDIO", "null"}};
  ASSERT_EQ(player_run::run(dev.root,
                            "until app 5 30000\nsync\nremote select\nuntil engine_state 1302 30000\n"
                            "tap up\nuntil volume 21 5000\nstate " + dev.root + "/s.json\nquit\n",
                            o),
            0);
  EXPECT_EQ(player_run::json_field(slurp(dev.root + "/s.json"), "volume"), 21) << slurp(dev.root + "/s.json");
  FILE* p = popen(("python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/settings' --root '" + dev.root + "' get 114").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64] = {};
  if (!fgets(line, sizeof line, p)) line[0] = 0;
  pclose(p);
  EXPECT_EQ(atoi(line), 21) << line;
}
