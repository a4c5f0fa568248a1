// A film whose data is heavily damaged, opened from the browser: the player
// says it cannot play it (the error box stays, nothing plays) instead of
// stopping on a black screen, and Back leads out to the browser. The same
// film undamaged plays.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"

namespace {

using player_run::json_field;
using player_run::sh;
using player_run::slurp;

constexpr int kMovie = 1, kBrowser = 4, kStopped = 1306, kPlaying = 1302;

int movie_field(const std::string& json, const std::string& name) {
  const auto at = json.find("\"movie\": ");
  return at == std::string::npos ? INT32_MIN : json_field(json.substr(at), name);
}

// The player with the key script on a private X server; its exit status, or -1.
int run_on_private_x(const std::string& root, const std::string& script) {
  test_x::private_x x;
  if (x.name.empty()) return -1;
  player_run::options opt;
  opt.env = {{"DISPLAY", x.name}};
  opt.timeout_s = 180;
  return player_run::run(root, script, opt);
}

TEST(MovieDamagedAvi, HeavilyFlippedDataSaysItCannotPlayAndBackLeaves) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  player_run::device_dir dev("movie_flipped");
  const std::string& root = dev.root;
  // ffmpeg's film of 30 s; every byte of its "movi" data has a 5 % chance of
  // a flipped bit (the headers and the index stay whole). One encoding
  // thread, so that the film's bytes are the same on every machine.
  ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=440 -t 30 "
               "-threads 1 -c:v mpeg4 -vtag XVID -c:a libmp3lame '" + dev.hdd("a_whole.avi") + "'"),
            0);
  std::string film = slurp(dev.hdd("a_whole.avi"));
  const size_t movi = film.find("movi"), index = film.rfind("idx1");
  ASSERT_NE(movi, std::string::npos);
  ASSERT_NE(index, std::string::npos);
  std::mt19937 rng(7);
  for (size_t i = movi + 4; i < index; ++i)
    if (rng() % 20 == 0) film[i] = char(film[i] ^ (1 << (rng() % 8)));
  std::ofstream(dev.hdd("b_flipped.avi"), std::ios::binary) << film;

  // The Movie item opens the browser on the films: the whole one plays, the
  // flipped one shows its error; Back closes the box, Back again leaves.
  const std::string script =
      "until app 5 30000\ntap select\nuntil app 4 20000\nuntil browser.length 2 20000\nsync\n"
      "tap select\nuntil engine_state 1302 30000\nuntil-not position_s 0 30000\nstate " + root + "/whole.json\n"
      "tap back\nuntil app 4 20000\ntap down\nuntil browser.focus 1 5000\n"
      "tap select\nuntil app 1 20000\nuntil box_state 1 30000\nsync\nstate " + root + "/flipped.json\n"
      "tap back\nuntil box_state 0 10000\ntap back\nuntil app 4 20000\nstate " + root + "/back.json\nquit\n";
  ASSERT_EQ(run_on_private_x(root, script), 0);

  const std::string whole = slurp(root + "/whole.json");
  EXPECT_EQ(json_field(whole, "engine_state"), kPlaying) << whole;
  const std::string flipped = slurp(root + "/flipped.json");
  EXPECT_EQ(json_field(flipped, "app"), kMovie) << flipped;
  EXPECT_EQ(json_field(flipped, "box_state"), 1) << "the error box is up: " << flipped;
  EXPECT_EQ(movie_field(flipped, "play_state"), -1) << flipped;
  EXPECT_EQ(json_field(flipped, "engine_state"), kStopped) << flipped;
  EXPECT_EQ(json_field(flipped, "position_s"), 0) << flipped;
  EXPECT_EQ(json_field(slurp(root + "/back.json"), "app"), kBrowser);
}

// An empty film opened from the browser: the box says the player cannot play
// it (the playback message, not the broadcast one), and Back leads out.
// The film fails as it opens; half a second later the player skips on, finds
// the list's one film unplayable again and stops there with the box up. The
// state is taken once that has happened: a busy machine can let the first
// half second pass before a state taken at once is written.
TEST(MovieDamagedAvi, AnEmptyFilmSaysItCannotPlayThisFile) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  player_run::device_dir dev("movie_empty");
  const std::string& root = dev.root;
  std::ofstream(dev.hdd("empty.avi"), std::ios::binary).flush();
  const std::string script =
      "until app 5 30000\ntap select\nuntil app 4 20000\nuntil browser.length 1 20000\nsync\n"
      "tap select\nuntil app 1 20000\nuntil box_state 1 30000\nuntil movie.play_state -1 20000\nsync\n"
      "state " + root + "/empty.json\n"
      "tap back\nuntil box_state 0 10000\ntap back\nuntil app 4 20000\nstate " + root + "/back.json\nquit\n";
  ASSERT_EQ(run_on_private_x(root, script), 0);

  const std::string empty = slurp(root + "/empty.json");
  EXPECT_EQ(json_field(empty, "app"), kMovie) << empty;
  EXPECT_EQ(json_field(empty, "box_state"), 1) << "the box stays up: " << empty;
  EXPECT_NE(empty.find("\"box_text\": \"Can't play this file.\""), std::string::npos) << empty;
  EXPECT_EQ(movie_field(empty, "play_state"), -1) << "the film that failed to start stays, nothing skips on: " << empty;
  EXPECT_EQ(json_field(empty, "engine_state"), kStopped) << empty;
  EXPECT_EQ(json_field(slurp(root + "/back.json"), "app"), kBrowser);
}

// A film three folders of 200 characters deep: its path does not fit the
// players' 512-byte path, so Select on it says the film cannot be played
// (and nothing plays) instead of doing nothing.
TEST(MovieDamagedAvi, AFilmWhosePathIsTooLongSaysItCannotPlay) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  player_run::device_dir dev("movie_deep");
  const std::string& root = dev.root;
  const std::string deep = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c');
  ASSERT_EQ(sh("mkdir -p '" + dev.hdd(deep) + "' && ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 "
               "-t 3 -c:v mpeg4 -vtag XVID '" + dev.hdd(deep + "/film.avi") + "'"),
            0);
  std::string script = "until app 5 30000\ntap select\nuntil app 4 20000\nsync\n";
  for (int level = 0; level < 3; ++level) script += "tap select\nsync\n";  // into the folders
  script += "until browser.length 1 10000\ntap select\nuntil box_state 1 10000\nstate " + root + "/deep.json\nquit\n";
  ASSERT_EQ(run_on_private_x(root, script), 0);
  const std::string d = slurp(root + "/deep.json");
  EXPECT_EQ(json_field(d, "app"), kBrowser) << d;
  EXPECT_NE(d.find("\"box_text\": \"Can't play this file.\""), std::string::npos) << d;
  EXPECT_NE(json_field(d, "engine_state"), kPlaying) << d;
}

}  // namespace
