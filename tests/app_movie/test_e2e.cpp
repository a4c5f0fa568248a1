// The whole player on a private X server: from the main menu's Movie item
// through the browser a movie plays with picture, sound and subtitles; the
// bar shows and hides, stays up while paused, the jump and back keys work,
// and the picture on the panel is ffmpeg's decode of the film. State dumps
// are taken every quarter second and searched, so slow machines only move
// the moment a state is reached.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/audio_level.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"
#include "tests/support/screenshot_colour.hpp"
#include "tests/support/wav_read.hpp"
#include "screen/bidi.hpp"
#include "screen/font.hpp"

namespace fs = std::filesystem;
using player_run::json_field;
using player_run::sh;
using player_run::slurp;

namespace {

constexpr int kMovie = 1, kBrowser = 4;
// The subtitle box's top line with the bar and the main window gone.
constexpr int kBottomBoxTop = 272 - 162 - 16 + 9 * 16;
// The same for one line at double size (five lines of 32 pixels).
constexpr int kBottomDoubleTop = 272 - 162 - 16 + 4 * 32;

// A field of the movie player's part of a dump.
int movie_field(const std::string& json, const std::string& name) {
  auto at = json.find("\"movie\": {");
  if (at == std::string::npos) return INT32_MIN;
  return json_field(json.substr(at), name);
}

std::string movie_text(const std::string& json) {
  auto at = json.find("\"movie\": {");
  if (at == std::string::npos) return "";
  auto s = json.find("\"subtitle\": \"", at);
  if (s == std::string::npos) return "";
  s += 13;
  return json.substr(s, json.find('"', s) - s);
}

// A key script that dumps the state every 250 ms under numbered names.
struct Script {
  std::string root, text;
  int n = 0;
  explicit Script(std::string r) : root(std::move(r)) {}
  void line(const std::string& l) { text += l + "\n"; }
  // What the panel shows once drawn: a state dump and a screenshot, root/name.json and .png.
  void snap(const std::string& name) {
    line("sync");
    line("state " + root + "/" + name + ".json");
    line("screenshot " + root + "/" + name + ".png");
  }
  // Dumps for ms milliseconds; returns the names.
  std::vector<std::string> watch(int ms) {
    std::vector<std::string> names;
    for (int t = 0; t < ms; t += 250) {
      names.push_back(root + "/d" + std::to_string(n++) + ".json");
      line("state " + names.back());
      line("wait 250");
    }
    return names;
  }
};

// The first dump of the list for which cond holds ("" none).
std::string first(const std::vector<std::string>& names, const std::function<bool(const std::string&)>& cond) {
  for (const auto& f : names) {
    std::string j = slurp(f);
    if (!j.empty() && cond(j)) return j;
  }
  return "";
}

using shot = screenshot::image;

// PSNR of rows y0..y1 of the panel against an RGB picture of 480 columns.
double psnr(const shot& s, const std::vector<uint8_t>& rgb, int y0, int y1) {
  double se = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < 480; ++x)
      for (int k = 0; k < 3; ++k) {
        double d = double(s.at(x, y)[k]) - rgb[(size_t(y) * 480 + x) * 3 + k];
        se += d * d;
      }
  double mse = se / (480.0 * (y1 - y0) * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// White pixels of a row band in the panel's middle third.
int bright(const std::string& png, int y0, int y1) { return screenshot::count_colour(png, 0xffffff, 160, y0, 160, y1 - y0); }

class MovieE2e : public ::testing::Test {
 protected:
  player_run::device_dir dev{"movie_e2e"};
  const std::string& root = dev.root;
  std::string hdd(const std::string& rel) const { return dev.hdd(rel); }

  // From the main menu's Movie item to the browser's movie view.
  static void to_browser(Script& s) {
    s.line("until app 5 30000");
    s.line("tap select");
    s.line("until app 4 20000");
    s.line("until-not browser.length 0 20000");
    s.line("sync");
  }
  // Runs the player with the script on a private X server (and more settings
  // of the simulated device).
  void run_player(const Script& s, const std::vector<std::pair<std::string, std::string>>& more = {}) {
    test_x::private_x x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    player_run::options run_opt;
    run_opt.env = {{"DISPLAY", x.name}};
    run_opt.env.insert(run_opt.env.end(), more.begin(), more.end());
    run_opt.timeout_s = 180;
    // The player's standard output (its traces) goes to a file: it inherits
    // this process's, pointed there for the run.
    std::fflush(stdout);
    int saved = dup(1);
    int out = open((root + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    dup2(out, 1);
    close(out);
    int status = player_run::run(root, s.text, run_opt);
    dup2(saved, 1);
    close(saved);
    ASSERT_EQ(status, 0);
  }
  // The film's first picture as ffmpeg decodes it: RGB, 480x272.
  void first_frame(const std::string& name, std::vector<uint8_t>* rgb) {
    ASSERT_EQ(sh("ffmpeg -v error -y -i '" + hdd(name) + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + root +
                 "/frame.rgb'"),
              0);
    std::ifstream f(root + "/frame.rgb", std::ios::binary);
    rgb->assign(std::istreambuf_iterator<char>(f), {});
    ASSERT_EQ(rgb->size(), size_t(480 * 272 * 3));
  }

  // A still picture (a plasma, dark enough that white subtitle text stands
  // out) filmed for the given seconds with a 440 Hz tone.
  void film(const std::string& name, int seconds) {
    ASSERT_EQ(sh("convert -size 480x272 -seed 3 plasma: -level 0%,150% '" + root + "/pic.png'"), 0);
    ASSERT_EQ(sh("ffmpeg -v error -y -loop 1 -i '" + root + "/pic.png' -f lavfi -i sine=frequency=440:sample_rate=44100 "
                 "-t " + std::to_string(seconds) + " -r 10 -c:v mpeg4 -q:v 2 -c:a libmp3lame -b:a 128k -ac 2 '" +
                 hdd(name) + "'"),
              0);
  }
};

// A subtitle file in UTF-8 that begins with the byte-order mark shows its
// letters as written, whatever the code page of the setting: the mark names
// the encoding.
TEST_F(MovieE2e, ASubtitleFileWithTheUtf8MarkShowsItsLetters) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  film("film.avi", 12);
  const std::string text = "Gr\u00fc\u00dfe \u00e0 Z\u00fcrich";
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"film.srt", "1\r\n00:00:01,000 --> 00:00:11,000\r\n" + text + "\r\n\r\n"},
      {"film.smi", "<SAMI><BODY>\r\n<SYNC Start=1000><P>" + text + "\r\n<SYNC Start=11000><P>&nbsp;\r\n</BODY></SAMI>\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(hdd("film.srt"));
    fs::remove(hdd("film.smi"));
    std::ofstream(hdd(c.name), std::ios::binary) << "\xEF\xBB\xBF" << c.body;
    Script s(root);
    to_browser(s);
    s.line("tap select");  // film.avi
    s.line("until engine_state 1302 30000");
    s.line("until movie.subtitle \"" + text + "\" 20000 state " + root + "/shown.json");
    s.line("quit");
    ASSERT_NO_FATAL_FAILURE(run_player(s));
    const std::string shown = slurp(root + "/shown.json");
    EXPECT_EQ(movie_text(shown), text) << shown;
  }
}

TEST_F(MovieE2e, PlaysWithBarSubtitlesKeysAndThePictureOfTheFilm) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  film("film.avi", 40);
  std::ofstream(hdd("film.srt")) << "1\r\n00:00:01,000 --> 00:00:30,000\r\nHello subtitle\r\n\r\n";
  Script s(root);
  to_browser(s);
  s.line("state " + root + "/browser.json");
  s.line("tap select");  // film.avi
  s.line("until engine_state 1302 30000");
  s.line("until-not position_s 0 30000");
  s.line("until movie.subtitle \"Hello subtitle\" 30000 state " + root + "/playing.json");
  s.line("sync");
  s.line("screenshot " + root + "/bar.png");
  // the bar hides after its time-out once the picture moves
  s.line("until movie.osd 0 30000 state " + root + "/hidden.json");
  s.line("until movie.box_top " + std::to_string(kBottomBoxTop) + " 5000");
  s.line("sync");
  s.line("state " + root + "/settled.json");
  s.line("screenshot " + root + "/nobar.png");
  s.line("tap select");  // pause
  s.line("until engine_state 1303 10000");
  s.line("sync");
  s.line("state " + root + "/paused.json");  // pausing leaves the hidden bar hidden
  s.line("tap up");  // a volume key brings the bar up
  auto paused = s.watch(8000);  // past the bar's time-out: nothing may move while paused
  s.line("tap select");  // play
  s.line("until engine_state 1302 10000");
  auto resumed = s.watch(2500);  // the counter runs on
  s.line("tap right");  // 10 s on
  auto jumped = s.watch(3000);
  s.line("tap back");
  s.line("until app " + std::to_string(kBrowser) + " 20000 state " + root + "/back.json");
  s.line("quit");
  ASSERT_NO_FATAL_FAILURE(run_player(s));

  EXPECT_EQ(json_field(slurp(root + "/browser.json"), "app"), kBrowser);
  // playing, the bar and the main window up, the subtitle over the picture
  std::string playing = slurp(root + "/playing.json");
  ASSERT_EQ(movie_text(playing), "Hello subtitle") << playing;
  EXPECT_EQ(json_field(playing, "engine_state"), 1302);
  EXPECT_GE(json_field(playing, "position_s"), 1);
  EXPECT_EQ(json_field(playing, "app"), kMovie);
  EXPECT_EQ(json_field(playing, "box_state"), 0);
  EXPECT_NE(playing.find("/mnt/hdd/film.avi"), std::string::npos);
  EXPECT_EQ(movie_field(playing, "osd"), 1);
  EXPECT_EQ(movie_field(playing, "main"), 1);
  // with the main window up the text box's top line is its top + 69; one line
  // is bottom-aligned in the ten the box holds
  EXPECT_EQ(movie_field(playing, "box_top"), 69 + 9 * 16) << playing;
  EXPECT_EQ(movie_field(playing, "box_height"), 16);
  shot bar(root + "/bar.png");
  ASSERT_NE(bar.pb, nullptr);
  EXPECT_GT(bright(root + "/bar.png", 213, 229), 40) << "the subtitle's white text";

  // the bar and the main window go after the time-out; the subtitle moves down
  std::string hidden = slurp(root + "/hidden.json");
  ASSERT_EQ(movie_field(hidden, "osd"), 0) << hidden;
  EXPECT_EQ(movie_field(hidden, "main"), 0);
  EXPECT_GE(json_field(hidden, "position_s"), 5) << "not before the time-out";
  std::string settled = slurp(root + "/settled.json");
  EXPECT_EQ(movie_field(settled, "box_top"), kBottomBoxTop) << settled;
  shot nobar(root + "/nobar.png");
  ASSERT_NE(nobar.pb, nullptr);
  EXPECT_GT(bright(root + "/nobar.png", 238, 254), 40) << "the subtitle's white text at the bottom";
  // the picture above the subtitle is the film's own frame
  std::vector<uint8_t> rgb;
  ASSERT_NO_FATAL_FAILURE(first_frame("film.avi", &rgb));
  EXPECT_GT(psnr(nobar, rgb, 0, 236), 30.0);

  // paused: the position stands and the bar, once up, stays up past its time-out
  std::string at_pause = slurp(root + "/paused.json");
  EXPECT_EQ(movie_field(at_pause, "osd"), 0) << at_pause;
  std::string p0 = first(paused, [](const std::string& j) { return json_field(j, "engine_state") == 1303; });
  ASSERT_FALSE(p0.empty()) << slurp(paused.back());
  std::string p_last = slurp(paused.back());
  EXPECT_EQ(json_field(p_last, "engine_state"), 1303);
  EXPECT_EQ(movie_field(p_last, "osd"), 1) << p_last;
  EXPECT_EQ(json_field(p_last, "position_s"), json_field(p0, "position_s"));

  std::string r_last = slurp(resumed.back());
  EXPECT_EQ(json_field(r_last, "engine_state"), 1302) << r_last;
  EXPECT_GT(json_field(r_last, "position_s"), json_field(p_last, "position_s"));
  int before_jump = json_field(r_last, "position_s");
  std::string j = first(jumped, [&](const std::string& d) { return json_field(d, "position_s") >= before_jump + 9; });
  EXPECT_FALSE(j.empty()) << "10 s on from " << before_jump << ": " << slurp(jumped.back());

  EXPECT_EQ(json_field(slurp(root + "/back.json"), "app"), kBrowser) << slurp(root + "/back.json");
}

// Pixels of a shot that show the film's picture where the browser shows
// something else (the still film's frame as ffmpeg decodes it, RGB, 480 wide).
int film_pixels(const shot& browser, const shot& s, const std::vector<uint8_t>& frame) {
  int n = 0;
  for (int y = 0; y < 272; ++y)
    for (int x = 0; x < 480; ++x) {
      const uint8_t* f = &frame[(size_t(y) * 480 + x) * 3];
      if (f[0] + f[1] + f[2] < 120) continue;  // dark parts of the film tell nothing
      const uint8_t *b = browser.at(x, y), *p = s.at(x, y);
      bool like_film = true, like_browser = true;
      for (int k = 0; k < 3; ++k) {
        like_film = like_film && std::abs(int(p[k]) - int(f[k])) < 16;
        like_browser = like_browser && std::abs(int(b[k]) - int(f[k])) < 40;
      }
      n += like_film && !like_browser;
    }
  return n;
}

// When a film ends, its last picture leaves the video layer: neither the
// stopped player nor the browser shows it. Left with back, the film plays on
// behind the browser; when it ends there, its picture goes too.
TEST_F(MovieE2e, TheLastPictureGoesWithTheFilm) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  film("film.avi", 3);
  Script s(root);
  to_browser(s);
  s.line("screenshot " + root + "/before.png");
  s.line("tap select");  // film.avi
  s.line("until engine_state 1302 30000 state " + root + "/playing.json");
  s.line("until-not video_frames 0 30000");  // the film's own first picture
  s.line("until video_lit 1 30000");
  s.line("sync");
  s.line("screenshot " + root + "/playing.png");
  // the end leaves the stopped player up, and the layer clears after it
  s.line("until-not engine_state 1302 60000");
  s.line("until video_lit 0 10000 state " + root + "/ended.json");
  s.line("sync");
  s.line("screenshot " + root + "/ended.png");
  s.line("tap select");  // again, then back while it plays
  s.line("until engine_state 1302 30000 state " + root + "/again.json");
  s.line("until video_lit 1 30000");
  s.line("tap back");
  s.line("until app " + std::to_string(kBrowser) + " 20000");
  // (the film is 3 s long: it ends behind the browser)
  s.line("until video_lit 0 10000 state " + root + "/left.json");
  s.line("sync");
  s.line("screenshot " + root + "/left.png");
  s.line("quit");
  ASSERT_NO_FATAL_FAILURE(run_player(s));

  std::string playing = slurp(root + "/playing.json"), again = slurp(root + "/again.json");
  ASSERT_EQ(json_field(playing, "engine_state"), 1302) << playing;
  ASSERT_EQ(json_field(again, "engine_state"), 1302) << again;
  std::string stopped = slurp(root + "/ended.json");
  EXPECT_EQ(json_field(stopped, "app"), kMovie) << stopped;
  EXPECT_NE(json_field(stopped, "engine_state"), 1302) << stopped;
  EXPECT_EQ(json_field(stopped, "video_lit"), 0) << stopped;
  std::string left = slurp(root + "/left.json");
  EXPECT_EQ(json_field(left, "app"), kBrowser) << left;
  EXPECT_EQ(json_field(left, "video_lit"), 0) << left;
  EXPECT_NE(json_field(left, "engine_state"), 1302) << left;
  std::vector<uint8_t> frame;
  ASSERT_NO_FATAL_FAILURE(first_frame("film.avi", &frame));
  shot before(root + "/before.png"), play(root + "/playing.png"), end(root + "/ended.png"), gone(root + "/left.png");
  ASSERT_TRUE(before.pb && play.pb && end.pb && gone.pb);
  int shown = film_pixels(before, play, frame);
  EXPECT_GT(shown, 480 * 272 / 10) << "the film shows while it plays";
  EXPECT_LT(film_pixels(before, end, frame), shown / 50) << "after the end";
  EXPECT_LT(film_pixels(before, gone, frame), shown / 50) << "after leaving";
}

// A 4:3 film on the panel has black bands beside its picture; with the AV
// cable plugged in and pulled again during the film they stay black, not
// striped with what the TV-sized picture left in the video layer.
TEST_F(MovieE2e, TheBandsBesideTheFilmStayBlackAfterTheCableIsPulled) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 30 "
               "-c:v mpeg4 -c:a libmp3lame '" + hdd("film.avi") + "'"),
            0);
  Script s(root);
  to_browser(s);
  s.line("tap select");
  s.line("until engine_state 1302 30000");
  s.line("until-not video_frames 0 30000");
  s.line("sync");
  s.line("screenshot " + root + "/panel.png");
  s.line("device av on");
  s.line("until screen_w 640 20000");
  s.line("device av off");  // the TV-sized pictures go on for the second the player checks the cable

  s.line("until screen_w 480 20000");
  s.line("sync");
  s.line("state " + root + "/back.json");
  s.line("screenshot " + root + "/back.png");
  s.line("quit");
  ASSERT_NO_FATAL_FAILURE(run_player(s));
  const std::string back = slurp(root + "/back.json");
  ASSERT_EQ(json_field(back, "screen_w"), 480) << back;
  ASSERT_EQ(json_field(back, "engine_state"), 1302) << back;
  // The bands: 50 columns at either side, between the bars' rows.
  constexpr int kBand = 50 * 140;
  for (const char* png : {"/panel.png", "/back.png"}) {
    EXPECT_EQ(screenshot::count_colour(root + png, 0x000000, 0, 60, 50, 140), kBand) << png << ": left band";
    EXPECT_EQ(screenshot::count_colour(root + png, 0x000000, 430, 60, 50, 140), kBand) << png << ": right band";
  }
}

// The film's sound, captured as it plays, is ffmpeg's decode of it. (Real
// time: the volume's fade-in after the start follows the wall clock.)
TEST_F(MovieE2e, SoundIsTheFilmsOwn) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=15 -f lavfi -i "
               "\"aevalsrc='0.3*sin(2*PI*500*t)*sin(2*PI*0.9*t)+0.2*sin(2*PI*1300*t)':s=44100\" "
               "-t 6 -c:v mpeg4 -c:a libmp3lame -b:a 128k -ac 2 '" + hdd("tone.avi") + "'"),
            0);
  Script s(root);
  to_browser(s);
  s.line("tap select");
  // the whole six seconds, to the film's end
  s.line("until engine_state 1302 30000 state " + root + "/started.json");
  s.line("until-not engine_state 1302 60000");
  s.line("quit");
  std::string wav = root + "/capture.wav";
  ASSERT_NO_FATAL_FAILURE(run_player(s, {{"DEVICE_AUDIO", wav}}));
  std::string started = slurp(root + "/started.json");
  EXPECT_EQ(json_field(started, "engine_state"), 1302) << started;
  EXPECT_EQ(json_field(started, "app"), kMovie);
  int rate = 0, channels = 0;
  std::vector<int16_t> cap = test_wav::read_wav16(wav, &rate, &channels);
  ASSERT_EQ(channels, 2);
  ASSERT_GT(cap.size(), size_t(rate) * 2 * 4) << "at least 4 s of sound";
  ASSERT_EQ(sh("ffmpeg -v error -y -i '" + hdd("tone.avi") + "' -map 0:a -ar " + std::to_string(rate) +
               " -ac 2 -f s16le '" + root + "/ref.raw'"),
            0);
  std::vector<double> x_l = test_audio::left_channel(cap), ref = test_audio::left_channel(test_wav::read_s16le(root + "/ref.raw"));
  // two windows of a second, after the fade-in
  for (size_t from : {x_l.size() / 2, x_l.size() * 3 / 4}) {
    double e = test_audio::aligned_residual(x_l, from, size_t(rate), ref);
    EXPECT_LT(e, 0.1) << "residual at sample " << from << ": " << e;
  }
}

// An MPEG-1 program stream as ffmpeg writes it (the sample device's
// program.mpg): the picture keeps moving while the counter runs, and the
// length of a six-second film reads six seconds. Its demultiplexer holds the
// whole small file at once, so pictures and sound must still reach the
// decoders in the order of their time stamps.
TEST_F(MovieE2e, ProgramStreamPictureMovesAndItsLengthIsWhole) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  // The test pattern with its hue turning: every second looks different.
  ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i \"testsrc=size=352x288:rate=25,hue=H=PI*t/3\" "
               "-f lavfi -i sine=frequency=330:sample_rate=44100 -t 6 -c:v mpeg1video -b:v 1500k -c:a mp2 -b:a 192k -f mpeg '" + hdd("program.mpg") + "'"),
            0);
  Script s(root);
  to_browser(s);
  s.line("tap select");
  s.line("until position_s 2 20000");
  s.line("sync");
  s.line("screenshot " + root + "/two.png");
  s.line("until position_s 4 20000");
  s.line("sync");
  s.line("screenshot " + root + "/four.png");
  s.line("state " + root + "/four.json");
  s.line("quit");
  ASSERT_NO_FATAL_FAILURE(run_player(s));
  std::string four = slurp(root + "/four.json");
  ASSERT_EQ(json_field(four, "position_s"), 4) << four;
  EXPECT_EQ(json_field(four, "engine_state"), 1302);
  EXPECT_EQ(json_field(four, "duration_s"), 6) << "ffprobe: 6.0 s";
  // Opening the film traced what its demultiplexer measured, then the prefill.
  const std::string out = slurp(root + "/stdout.txt");
  size_t at = 0;
  for (const char* line : {"\n\rDuration of mpeg file (ms) ", "\n\rAverage bitrate of mpeg file (kbps) ",
                           "\n\rAverage intra-vop interval (ms) ", "\n\rAverage intra-vop interval (bytes) ",
                           "\n\n\rPrefilling buffers..\n\r", "\n\rVideo queue pre-loaded (): ",
                           "\n\rAudio queue pre-loaded (): "}) {
    size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\nin: " << out;
    if (found != std::string::npos) at = found;
  }
  // The picture between the title line and the bar changed its colours
  // between the two moments.
  int changed = screenshot::count_changed(root + "/two.png", root + "/four.png", 80, 40, 320, 160);
  EXPECT_GT(changed, 320 * 160 / 4) << "the picture stood still";
}

// Back in the browser while a film plays, the list is drawn see-through over
// the picture (no info panel); when the film ends there, the browser comes
// back on its background image with the info panel instead of staying black.
TEST_F(MovieE2e, BrowserGetsItsBackgroundBackWhenTheFilmBehindEnds) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  film("short.avi", 4);
  Script s(root);
  to_browser(s);
  s.line("tap select");
  s.line("until position_s 1 20000");
  s.line("tap back");
  s.line("until app 4");
  s.line("sync");
  s.line("state " + root + "/behind.json");
  s.line("until-not engine_state 1302 20000");
  s.line("until browser.layout 1 5000");
  s.line("sync");
  s.line("state " + root + "/ended.json");
  s.line("screenshot " + root + "/ended.png");
  s.line("quit");
  ASSERT_NO_FATAL_FAILURE(run_player(s));
  std::string behind = slurp(root + "/behind.json"), ended = slurp(root + "/ended.json");
  EXPECT_EQ(json_field(behind, "app"), kBrowser);
  EXPECT_EQ(json_field(behind, "layout"), 0) << "the list over the playing film: " << behind;
  EXPECT_EQ(json_field(ended, "app"), kBrowser);
  EXPECT_NE(json_field(ended, "engine_state"), 1302);
  EXPECT_EQ(json_field(ended, "layout"), 1) << "the info panel is back: " << ended;
  // The panel's group picture and the background image are drawn again:
  // hardly a black pixel left in the info panel's area.
  int black = screenshot::count_colour(root + "/ended.png", 0x000000, 300, 44, 170, 200);
  EXPECT_LT(black, 170 * 200 / 10) << "the info panel stayed black";
}

// The OSD bar (progress strip, times and volume) covers the film behind it:
// no pixel of a red film shows through any of its 21 rows while the time on
// it ticks, neither with the main window up (rows 231..251 of the panel) nor
// alone at the bottom (rows 251..271) after the bar came back with a jump,
// shown while paused.
TEST_F(MovieE2e, TheOsdBarCoversTheFilmWhileItsTimeTicks) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i color=c=red:size=480x272:rate=10 -f lavfi -i "
               "sine=frequency=440:sample_rate=44100 -t 30 -c:v mpeg4 -q:v 2 -c:a libmp3lame -b:a 128k '" +
               hdd("red.avi") + "'"),
            0);
  Script s(root);
  to_browser(s);
  s.line("tap select");
  for (int t : {1, 2}) {
    s.line("until position_s " + std::to_string(t) + " 20000");
    s.snap("with" + std::to_string(t));
  }
  s.line("until movie.osd 0 20000");
  s.line("tap right");  // the jump brings the bar back alone
  s.line("until movie.osd 1 5000 state " + root + "/jumped.json");
  s.line("tap select");
  s.line("until engine_state 1303 5000");
  // Past 10 s the bar's time-out is a second once the position moves on: on a
  // busy machine it can hide the bar before the pause is handled, and the
  // pause does not show it. A volume key shows it again, and with the film
  // paused no time-out hides it.
  s.line("tap up");
  s.line("until movie.osd 1 5000");
  s.snap("alone");
  s.line("quit");
  ASSERT_NO_FATAL_FAILURE(run_player(s));
  auto red = [&](const std::string& png, int y0, int y1) {
    return screenshot::count_colour(root + "/" + png, 0xff0000, 0, y0, 480, y1 - y0);
  };
  const std::string jumped = slurp(root + "/jumped.json");
  EXPECT_EQ(movie_field(jumped, "osd"), 1) << jumped;
  EXPECT_EQ(movie_field(jumped, "main"), 0) << jumped;
  const struct {
    const char* name;
    int main, bar_top;
  } shots[] = {{"with1", 1, 231}, {"with2", 1, 231}, {"alone", 0, 251}};
  for (const auto& c : shots) {
    SCOPED_TRACE(c.name);
    const std::string j = slurp(root + "/" + c.name + ".json");
    ASSERT_EQ(movie_field(j, "osd"), 1) << j;
    ASSERT_EQ(movie_field(j, "main"), c.main) << j;
    const std::string png = std::string(c.name) + ".png";
    EXPECT_GT(red(png, 40, 220), 480 * 180 * 9 / 10) << "the film plays above the bar";
    EXPECT_EQ(red(png, c.bar_top, c.bar_top + 21), 0) << "the film shows through the bar";
  }
}

// A film that ended behind the main menu leaves the stopped player in the
// background. The menu's Movie item then opens the browser on the films and
// the film stays stopped; back from the menu goes to the stopped player, which
// stays stopped too.
TEST_F(MovieE2e, TheMovieItemOpensTheBrowserOverAStoppedFilm) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  film("short.avi", 4);
  Script s(root);
  to_browser(s);
  s.line("tap select");
  s.line("until position_s 1 20000");
  s.line("tap back");
  s.line("until app 4 5000");
  s.line("tap back");
  s.line("until app 5 5000");
  s.line("until-not engine_state 1302 20000");
  // The end of the film loads the list's first film again, stopped: the state
  // the later steps compare with is the one that load leaves.
  s.line("until engine_state 1306 20000");
  s.snap("ended");
  s.line("tap select");  // the Movie item, where the menu came back to
  s.line("until app 4 5000");
  s.snap("item");
  s.line("tap down");
  s.snap("browsing");
  s.line("tap back");
  s.line("until app 5 5000");
  s.line("tap back");
  s.line("until app 1 5000");
  s.snap("player");
  s.line("quit");
  ASSERT_NO_FATAL_FAILURE(run_player(s));
  const std::string ended = slurp(root + "/ended.json");
  EXPECT_EQ(json_field(ended, "app"), 5) << ended;
  EXPECT_NE(ended.find("\"slots\": [1,"), std::string::npos) << "the stopped player in the background: " << ended;
  const int stopped = json_field(ended, "engine_state");
  EXPECT_NE(stopped, 1302) << ended;
  for (const char* f : {"item", "browsing"}) {
    const std::string j = slurp(root + "/" + f + ".json");
    EXPECT_EQ(json_field(j, "app"), kBrowser) << f << ": " << j;
    auto b = j.find("\"browser\": {");
    ASSERT_NE(b, std::string::npos) << j;
    EXPECT_EQ(json_field(j.substr(b), "group"), 11) << "the browser on the films: " << j;
    EXPECT_EQ(json_field(j, "engine_state"), stopped) << "the film started again: " << f << ": " << j;
    EXPECT_EQ(json_field(j, "position_s"), 0) << j;
  }
  const std::string player = slurp(root + "/player.json");
  EXPECT_EQ(json_field(player, "app"), kMovie) << player;
  EXPECT_EQ(json_field(player, "engine_state"), stopped) << "back from the menu re-enters, not restarts: " << player;
}

// Hebrew and Arabic subtitles at double size under the matching code page
// (System Language): the screenshot's white subtitle pixels are exactly the
// line drawn in display order (Arabic shaped), centred in the box, and not
// the line in the order it is stored.
TEST_F(MovieE2e, DoubleSizeHebrewAndArabicSubtitlesAreDrawnInDisplayOrder) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  static font_image_t font{};
  {
    std::ifstream in(std::string(TEST_BINARY_DIR) + "/generated/screen/mrfont.img", std::ios::binary);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(&font), sizeof font)) << "generated font image missing";
    font_use_image(&font);
  }
  // A dark still picture: no white but the subtitle's.
  ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i color=c=0x202040:s=480x272:r=10 -f lavfi -i "
               "sine=frequency=440:sample_rate=44100 -t 30 -c:v mpeg4 -q:v 2 -c:a libmp3lame -b:a 128k -ac 2 '" +
               hdd("film.avi") + "'"),
            0);
  // The first run leaves the settings file that the cases change.
  {
    Script s(root);
    s.line("until app 5 30000");
    s.line("quit");
    ASSERT_NO_FATAL_FAILURE(run_player(s));
  }
  const std::string settings = root + "/hdd/.system/__vars_env1.dump";
  ASSERT_TRUE(fs::exists(settings));
  struct Case {
    int code_page;
    const char* iconv;
    const char* utf8;
  } cases[] = {{6, "CP1255", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd 12"},
               {7, "CP1256", "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iconv);
    // System Language (slot 84) and subtitles at double size (slot 15 = 2).
    {
      std::fstream f(settings, std::ios::in | std::ios::out | std::ios::binary);
      for (auto [slot, value] : {std::pair<int, int32_t>{84, c.code_page}, {15, 2}}) {
        f.seekp(4 * slot);
        f.write(reinterpret_cast<const char*>(&value), 4);
      }
      ASSERT_TRUE(f.good());
    }
    gsize n = 0;
    gchar* bytes = g_convert(c.utf8, -1, c.iconv, "UTF-8", nullptr, &n, nullptr);
    ASSERT_NE(bytes, nullptr);
    std::ofstream(hdd("film.srt"), std::ios::binary)
        << "1\r\n00:00:01,000 --> 00:00:29,000\r\n" << std::string(bytes, n) << "\r\n\r\n";
    g_free(bytes);
    Script s(root);
    to_browser(s);
    s.line("tap select");  // film.avi
    s.line("until engine_state 1302 30000");
    s.line("until movie.box_height 32 30000");
    s.line("until movie.osd 0 30000");
    s.line("until movie.box_top " + std::to_string(kBottomDoubleTop) + " 5000");
    s.snap("double");
    s.line("quit");
    ASSERT_NO_FATAL_FAILURE(run_player(s));
    std::string dump = slurp(root + "/double.json");
    ASSERT_EQ(movie_field(dump, "box_top"), kBottomDoubleTop) << dump;
    ASSERT_EQ(movie_field(dump, "box_height"), 32) << dump;

    // The line as the player draws it: measured in stored order, centred in
    // 475 pixels from x 5, drawn from the given units.
    std::vector<ucs2_t> stored;
    {
      gunichar2* u16 = g_utf8_to_utf16(c.utf8, -1, nullptr, nullptr, nullptr);
      for (gunichar2* p = u16; *p; ++p) stored.push_back(ucs2_t(*p));
      g_free(u16);
      stored.push_back(0);
    }
    const int x = 5 + int(0.5f * float(475 - font_text_width_double(stored.data())));
    auto mask = [&](const ucs2_t* units) {
      std::vector<uint16_t> fb(480 * 272, 0);
      font_draw_text_rgb565_outline(units, 0xffff, fb.data(), x, kBottomDoubleTop, -1, 480, 1, 1, nullptr, 0);
      std::vector<bool> m(fb.size());
      for (size_t i = 0; i < fb.size(); ++i) m[i] = fb[i] == 0xffff;
      return m;
    };
    std::vector<ucs2_t> shown(1025, 0);
    ASSERT_GT(bidi_to_visual(shown.data(), 1024, stored.data()), 0);
    const std::vector<bool> display_order = mask(shown.data()), stored_order = mask(stored.data());
    ASSERT_NE(display_order, stored_order);
    shot shotted(root + "/double.png");
    ASSERT_NE(shotted.pb, nullptr);
    std::vector<bool> seen(480 * 272);
    for (int y = 0; y < 272; ++y)
      for (int px = 0; px < 480; ++px) {
        const uint8_t* p = shotted.at(px, y);
        seen[size_t(y) * 480 + px] = p[0] >= 240 && p[1] >= 240 && p[2] >= 240;
      }
    int differ = 0;
    for (size_t i = 0; i < seen.size(); ++i) differ += seen[i] != display_order[i];
    EXPECT_EQ(differ, 0) << "white pixels not those of the line in display order";
    EXPECT_NE(seen, stored_order);
    fs::rename(root + "/double.png", root + "/double_" + std::to_string(c.code_page) + ".png");
  }
}

}  // namespace
