// The player binary on a device folder with one song made by sox: the remote
// select key opens music, the song plays to its end, the capture of the audio
// output holds the whole song at the level the volume sets, and the state dump
// shows the music player in front and in player slot 0.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/display_check.hpp"
#include "tests/app_music/music_harness.hpp"
#include "tests/support/audio_level.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/recent_entry.hpp"

namespace {

using player_run::slurp;

// Runs the player with a key script, its sound captured to root/capture.wav;
// its exit status, or -1 after a minute.
int run_player(const std::string& root, const std::string& script) {
  player_run::options o;
  o.env = {{"DEVICE_AUDIO", root + "/capture.wav"}};
  return player_run::run(root, script, o);
}

struct TempRoot {
  std::string path;
  TempRoot() {
    char t[] = "/tmp/music-e2e-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Six channels at 48 kHz by oggenc, written to $F: a setup larger than the
// decoder's memory, found only as the first pages are decoded.
constexpr const char* kSixChannelOgg =
    "sox -n -r 48000 -c 6 -b 16 \"$F.wav\" synth 2 sine 440 gain -8 && oggenc -Q \"$F.wav\" -o \"$F\" && rm \"$F.wav\"";

// Writes one word of the first settings file that a first run of the player
// left (slots 0 to 145).
::testing::AssertionResult set_setting(const std::string& root, int slot, int32_t value) {
  std::fstream f(root + "/hdd/.system/__vars_env1.dump", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(4 * slot);
  f.write(reinterpret_cast<const char*>(&value), 4);
  if (!f.good()) return ::testing::AssertionFailure() << "no settings file";
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(MusicEndToEnd, RemoteSelectPlaysTheSongIntoTheCapture) {
  REQUIRE_TEST_DISPLAY();
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  std::string song = tmp.path + "/hdd/Songs/tune.wav";
  ASSERT_EQ(music_test::sh("sox -n -r 22050 -c 2 -b 16 '" + song + "' synth 1.5 sine 523 sine 784 gain -8"), 0);
  // At a volume of 9 or less a song starts at its level without the fade-in,
  // whose steps follow the wall clock: on a busy machine they come late and
  // bunched, and the song would be compared through a ramp of the machine's
  // making. The first run leaves the settings file the volume is set in.
  ASSERT_EQ(run_player(tmp.path, "until app 5 30000\nquit\n"), 0);
  ASSERT_TRUE(set_setting(tmp.path, 114, 9));  // volume
  int status = run_player(tmp.path,
                          "until app 5 30000\nsync\n"
                          "remote select\n"
                          "until path /mnt/hdd/Songs/tune.wav 30000\n"
                          "until music.play_state 4 30000\nsync\n"  // the end of the list handled
                          "state " + tmp.path + "/s1.json\n"
                          "screenshot " + tmp.path + "/shot.png\n"
                          "quit\n");
  ASSERT_EQ(status, 0) << "the player did not power off cleanly";
  // The music screen: the file name in green on the title line, the track
  // counter in green at (430, 29), the time digits at (227, 182) and (393, 182).
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((tmp.path + "/shot.png").c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  auto count_green = [&](int x, int y, int w, int h) {
    int n = 0;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) {
        const uint8_t* p = gdk_pixbuf_get_pixels(shot) + j * gdk_pixbuf_get_rowstride(shot) +
                           i * gdk_pixbuf_get_n_channels(shot);
        n += p[0] > 0x70 && p[0] < 0xa0 && p[1] > 0xe0 && p[2] < 0x30;  // 0x8bfd01 through RGB565
      }
    return n;
  };
  EXPECT_GT(count_green(5, 22, 200, 16), 30) << "title";
  EXPECT_EQ(count_green(5, 60, 200, 100), 0) << "nothing green below the title";
  EXPECT_GT(count_green(430, 29, 50, 8), 10) << "track counter";
  g_object_unref(shot);
  std::string s1 = slurp(tmp.path + "/s1.json");
  EXPECT_NE(s1.find("\"app\": 2"), std::string::npos) << s1;
  EXPECT_NE(s1.find("\"slots\": [2,"), std::string::npos) << s1;
  EXPECT_NE(s1.find("\"path\": \"/mnt/hdd/Songs/tune.wav\""), std::string::npos) << s1;
  EXPECT_NE(s1.find("\"volume\": 9,"), std::string::npos) << "the volume set before the run: " << s1;
  // Played to its end: one song, repeat off, the engine stopped.
  EXPECT_NE(s1.find("\"engine_state\": 1306"), std::string::npos) << s1;

  int rate = 0, channels = 0;
  std::vector<int16_t> out = music_test::read_wav16(tmp.path + "/capture.wav", &rate, &channels);
  std::vector<int16_t> ref = music_test::read_wav16(song);
  ASSERT_EQ(rate, 22050);
  ASSERT_EQ(channels, 2);
  ASSERT_EQ(ref.size(), 2u * 33075u);
  // The song is heard whole and in order, at the level the volume sets.
  size_t lag = test_audio::start_of(out, ref);
  EXPECT_GT(test_audio::worst_block_correlation(out, ref, lag, 1024), 0.99)
      << "lag " << lag << ", " << out.size() / 2 << " frames heard of " << ref.size() / 2;
}

// A first file the player cannot play (a damaged MP3; a six-channel WAV made
// by sox, refused as it is read), opened from the browser: its "Error" box stays up (no notice runs to skip it) until a key
// closes it; a right press then plays the next file of the folder whole.
TEST(MusicEndToEnd, AnUnplayableFirstFileKeepsItsBoxUntilAKey) {
  REQUIRE_TEST_DISPLAY();
  struct Case {
    const char* name;
    const char* make;  // a command writing the file to $F, or empty for the damaged fixture
    const char* text;  // the box's text, where it is checked
  } cases[] = {
      {"a_broken.mp3", "", nullptr},
      {"a_six.wav", "sox -n -r 48000 -c 6 -b 16 \"$F\" synth 2 sine 440 gain -8", "Unsupported codec."},
      // Six channels at 48 kHz: a setup larger than the decoder's memory,
      // found only as the first pages are decoded.
      {"a_six.ogg",
       kSixChannelOgg,
       "Can't play this file."},
      {"a_six_ffmpeg.ogg",
       "ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000 -t 2 -af \"pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0\" "
       "-c:a libvorbis \"$F\"",
       "Can't play this file."},
      // A FLAC file whose stream information is damaged (its rate, channels,
      // sample size and length all ones): its first frame says otherwise.
      {"a_damaged_header.flac",
       "sox -n -r 44100 -c 2 -b 16 \"$F.wav\" synth 2 sine 440 gain -8 && flac -s \"$F.wav\" -o \"$F\" && rm \"$F.wav\" && "
       "printf '\\377\\377\\377\\377\\377\\377\\377\\377' | dd of=\"$F\" bs=1 seek=18 conv=notrunc status=none",
       "File format is wrong."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot tmp;
    std::filesystem::create_directories(tmp.path + "/hdd/Songs");
    const std::string first = tmp.path + "/hdd/Songs/" + c.name;
    if (c.make[0])
      ASSERT_EQ(music_test::sh(std::string("F='") + first + "'; " + c.make), 0);
    else
      std::filesystem::copy_file(music_test::fixture("broken.mp3"), first);
    // A sweep: only its own start lines it up with what was heard. The song
    // fades in from a few steps of the output's least step, and a steady tone
    // matched itself a whole number of periods later just as well, so that a
    // busy machine's slower fade could find the song thousands of frames late.
    std::string song = tmp.path + "/hdd/Songs/b_tune.wav";
    ASSERT_EQ(music_test::sh("sox -n -r 22050 -c 2 -b 16 '" + song + "' synth 1.0 sine 300-1200 gain -8"), 0);
    // The box over the failed file once the player has given up the open;
    // the first remote key only closes it, the second moves on.
    // The player names the next file a short while before it opens it: until
    // the engine takes the open, its state is still the stop it was left in,
    // so the script waits for it to leave that stop before it waits for the end.
    int status = run_player(tmp.path,
                            "until app 5 30000\n"
                            "remote select\n"
                            "until box_state 1 30000\n"
                            "until music.opening 0 30000\nsync\n"
                            "state " + tmp.path + "/s1.json\n"
                            "remote right\n"
                            "until box_state 0 30000\nsync\n"
                            "state " + tmp.path + "/s2.json\n"
                            "remote right\n"
                            "until path /mnt/hdd/Songs/b_tune.wav 30000\n"
                            "until-not engine_state 1306 30000\n"
                            "until engine_state 1306 30000\n"
                            "state " + tmp.path + "/s3.json\n"
                            "quit\n");
    ASSERT_EQ(status, 0);
    std::string s1 = slurp(tmp.path + "/s1.json");
    std::string s2 = slurp(tmp.path + "/s2.json");
    std::string s3 = slurp(tmp.path + "/s3.json");
    // The error box over the failed file, with no skip under way.
    EXPECT_NE(s1.find("\"path\": \"/mnt/hdd/Songs/" + std::string(c.name) + "\""), std::string::npos) << s1;
    EXPECT_NE(s1.find("\"box_state\": 1"), std::string::npos) << s1;
    EXPECT_NE(s1.find("\"notice\": 0"), std::string::npos) << "no automatic skip: " << s1;
    if (c.text) EXPECT_NE(s1.find(std::string("\"box_text\": \"") + c.text + "\""), std::string::npos) << s1;
    // The key closed the box and left the failed file where it was.
    EXPECT_NE(s2.find("\"path\": \"/mnt/hdd/Songs/" + std::string(c.name) + "\""), std::string::npos) << s2;
    // Then the next file played to its end, after which the queue is back on
    // its first file (repeat off) with the engine stopped.
    EXPECT_NE(s3.find("\"app\": 2"), std::string::npos) << s3;
    EXPECT_NE(s3.find("\"engine_state\": 1306"), std::string::npos) << s3;
    std::vector<int16_t> out = music_test::read_wav16(tmp.path + "/capture.wav");
    std::vector<int16_t> ref = music_test::read_wav16(song);
    size_t lag = test_audio::start_of(out, ref);
    EXPECT_GT(test_audio::worst_block_correlation(out, ref, lag, 1024), 0.99) << "the second file was heard whole";
  }
}

// An Ogg Vorbis song whose decoder gives up partway for want of memory (a
// page, or a packet's work areas, larger than it holds: ffmpeg's encoder on
// loud noise at a high quality) says "Can't play this file." once the sound
// it could decode has run out: it was not played to its end.
TEST(MusicEndToEnd, AnOggSongTheDecoderGivesUpOnPartwaySaysSo) {
  REQUIRE_TEST_DISPLAY();
  struct Case {
    const char* name;
    const char* make;  // writes the song to $F
    double heard_s;    // the tone heard for this long before the box
  } cases[] = {
      // A stereo tone at the highest quality: not a page of it fits.
      {"tone_q10.ogg", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=10 -ac 2 -c:a libvorbis -q:a 10 \"$F\"",
       0.0},
      // 10 s of a tone, then 20 s of noise whose pages the decoder cannot hold.
      {"tone_then_noise.ogg",
       "ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=10 -f lavfi -i anoisesrc=d=20:c=pink:r=44100:seed=7 "
       "-filter_complex \"[0][1]concat=n=2:v=0:a=1,aformat=channel_layouts=stereo\" -c:a libvorbis -q:a 6 \"$F\"",
       9.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot tmp;
    std::filesystem::create_directories(tmp.path + "/hdd/Songs");
    const std::string song = tmp.path + "/hdd/Songs/a_" + c.name;
    ASSERT_EQ(music_test::sh(std::string("F='") + song + "'; " + c.make), 0);
    ASSERT_EQ(run_player(tmp.path,
                         "until app 5 30000\n"
                         "remote select\n"
                         "until box_state 1 40000\n"
                         "until music.opening 0 30000\nsync\n"
                         "state " + tmp.path + "/s1.json\n"
                         "quit\n"),
              0);
    const std::string s1 = slurp(tmp.path + "/s1.json");
    EXPECT_NE(s1.find("\"box_text\": \"Can't play this file.\""), std::string::npos) << s1;
    EXPECT_NE(s1.find("\"path\": \"/mnt/hdd/Songs/a_" + std::string(c.name) + "\""), std::string::npos) << s1;
    int rate = 0, channels = 0;
    const std::vector<int16_t> out = music_test::read_wav16(tmp.path + "/capture.wav", &rate, &channels);
    if (c.heard_s > 0) {
      // The tone that decodes was heard, up to where the decoder stopped.
      ASSERT_EQ(channels, 2);
      const size_t first = test_audio::first_audible(out);
      EXPECT_NEAR(test_audio::tone_hz(out, rate, first, size_t(c.heard_s * rate)), 440, 5);
    }
  }
}

TEST(MusicEndToEnd, BackLeavesForTheFileBrowser) {
  REQUIRE_TEST_DISPLAY();
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  ASSERT_EQ(music_test::sh("sox -n -r 22050 -c 2 -b 16 '" + tmp.path + "/hdd/Songs/t.wav' synth 1.0 sine 330"), 0);
  int status = run_player(tmp.path,
                          "until app 5 30000\nsync\n"
                          "remote select\n"
                          "until app 2 30000\nuntil music.opening 0 30000\n"
                          "tap back\n"
                          "until app 4 20000\n"
                          "state " + tmp.path + "/s1.json\n"
                          "quit\n");
  ASSERT_EQ(status, 0);
  std::string s1 = slurp(tmp.path + "/s1.json");
  EXPECT_NE(s1.find("\"app\": 4"), std::string::npos) << s1;
}

// The volume keys are heard: a steady tone plays after the fade-in at step 20,
// four presses of down and then eight of up; the capture holds one steady
// level per step, where the volume table puts it (1.5 dB a step below step 40).
TEST(MusicEndToEnd, TheCapturedLevelFollowsTheVolumeKeys) {
  REQUIRE_TEST_DISPLAY();
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  std::string song = tmp.path + "/hdd/Songs/tone.wav";
  ASSERT_EQ(music_test::sh("sox -n -r 22050 -c 2 -b 16 '" + song + "' synth 14 sine 1000 gain -6"), 0);
  // The fade from 5 to 20 once the song plays ends when the output stage
  // plays at 20; each key is followed by the volume it sets. The waits are
  // the steady stretches the capture must hold, in the device's own time.
  std::string script = "until app 5 30000\nremote select\nuntil engine_state 1302 30000\n"
                       "until out_volume.0 20 30000\nwait 2000\n";
  for (int i = 0; i < 4; ++i) script += "tap down\nuntil volume " + std::to_string(19 - i) + "\n";
  script += "wait 1500\n";
  for (int i = 0; i < 8; ++i) script += "tap up\nuntil volume " + std::to_string(17 + i) + "\n";
  script += "wait 1500\nstate " + tmp.path + "/s1.json\nquit\n";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_player(tmp.path, script), 0);
  const long run_s = long(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  std::string s1 = slurp(tmp.path + "/s1.json");
  EXPECT_NE(s1.find("\"volume\": 24"), std::string::npos) << s1;
  // The capture plays in real time: at least the fade and the 5 s of steady
  // stretches after the song started, and never more than the whole run took.
  EXPECT_NE(s1.find("\"engine_state\": 1302"), std::string::npos) << s1;
  int position = player_run::json_field(s1, "position_s");
  EXPECT_GE(position, 5) << s1;
  EXPECT_LE(position, run_s) << s1;

  std::vector<int16_t> out = music_test::read_wav16(tmp.path + "/capture.wav");
  std::vector<int16_t> ref = music_test::read_wav16(song);
  double source_db = test_audio::level_db(ref, 0, 0, 22050);
  // Steady stretches of at least half a second, in 100 ms windows.
  const size_t window = 2205;
  std::vector<double> plateaus;
  double run_level = test_audio::kSilent;
  int run = 0;
  for (size_t at = 0; 2 * (at + window) <= out.size(); at += window) {
    double l = test_audio::level_db(out, 0, at, window);
    if (std::fabs(l - run_level) < 0.05) {
      if (++run == 5) plateaus.push_back(l - source_db);
    } else {
      run_level = l;
      run = 1;
    }
  }
  std::string seen;
  for (double p : plateaus) seen += " " + std::to_string(p);
  const double want[] = {-30.0, -36.0, -24.0};  // steps 20, 16, 24
  size_t next = 0;
  for (double p : plateaus)
    if (next < 3 && std::fabs(p - want[next]) < 0.1) ++next;
  EXPECT_EQ(next, 3u) << "steady levels against the source (dB):" << seen;
  // Both channels alike (balance 0).
  size_t end = out.size() / 2 - 4 * window;
  EXPECT_NEAR(test_audio::level_db(out, 0, end, window), test_audio::level_db(out, 1, end, window), 0.01);
}

// Right held down from the first of five 8-second songs seeks through them:
// past a song's end the seek goes on in the next one. Released once it has
// reached the third, the player plays on where the seek stopped: the song the
// seek was in (the third, or a later one when the release came late on a busy
// machine, never an earlier one) from the position it had, and onwards from
// there. The timers that draw the moving time while the key is held run beside
// the key handler; the run ends in order with no sanitizer report.
TEST(MusicEndToEnd, AHeldRightSeeksAcrossSongsAndPlaysOnWhereItStopped) {
  REQUIRE_TEST_DISPLAY();
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  const int hz[5] = {300, 400, 500, 600, 700};
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(music_test::sh("sox -n -r 22050 -c 2 -b 16 '" + tmp.path + "/hdd/Songs/t" + std::to_string(i + 1) +
                             ".wav' synth 8 sine " + std::to_string(hz[i]) + " vol 0.3"),
              0);
  const std::string r = tmp.path + "/";
  player_run::options o;
  o.env = {{"DEVICE_AUDIO", "null"}};
  o.stderr_file = r + "stderr.txt";
  o.timeout_s = 120;
  int status = player_run::run(tmp.path,
                               "until app 5 30000\nsync\n"
                               "remote select\n"
                               "until engine_state 1302 20000\n"
                               "state " + r + "first.json\n"
                               "down right\n"
                               "until path /mnt/hdd/Songs/t3.wav 30000\n"
                               "up right\n"
                               "state " + r + "landed.json\n"
                               "until engine_state 1302 20000\n"
                               "state " + r + "playing.json\n"
                               "quit\n",
                               o);
  const std::string err = slurp(r + "stderr.txt");
  ASSERT_EQ(status, 0) << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  const std::string first = slurp(r + "first.json"), landed = slurp(r + "landed.json"),
                    playing = slurp(r + "playing.json");
  EXPECT_NE(first.find("\"path\": \"/mnt/hdd/Songs/t1.wav\""), std::string::npos) << first;
  // The song the seek stopped in: t3 or later.
  int song = 0;
  for (int i = 3; i <= 5; ++i)
    if (landed.find("\"path\": \"/mnt/hdd/Songs/t" + std::to_string(i) + ".wav\"") != std::string::npos) song = i;
  ASSERT_NE(song, 0) << "the seek reached the third song before the release: " << landed;
  const int at = player_run::json_field(landed, "position_s");
  EXPECT_GE(at, 0) << landed;
  EXPECT_LT(at, 8) << landed;
  // Playing on from there, in the same song.
  EXPECT_NE(playing.find("\"path\": \"/mnt/hdd/Songs/t" + std::to_string(song) + ".wav\""), std::string::npos)
      << "landed in t" << song << " at " << at << " s: " << playing;
  EXPECT_EQ(player_run::json_field(playing, "app"), 2) << playing;
  EXPECT_GE(player_run::json_field(playing, "position_s"), at) << landed << "\n" << playing;
}

namespace {

// The place in a song of linear sweep heard in each tenth of a second of a
// capture: the sweep's frequency there, from the zero crossings of the left
// channel, read back as seconds of the song. -1 where the capture is silent
// (the volume fade starts low, so only near silence counts).
std::vector<double> sweep_times(const std::vector<int16_t>& out, int rate, double f0, double f1, double seconds) {
  const size_t window = static_cast<size_t>(rate) / 10;
  std::vector<double> t;
  for (size_t at = 0; 2 * (at + window) <= out.size(); at += window) {
    // A window with a quiet stretch (the output muted around a jump, or
    // paused) is not read: its crossings would give a place in between.
    bool quiet = false;
    for (size_t j = 0; j < 10; ++j) quiet = quiet || test_audio::level_db(out, 0, at + j * window / 10, window / 10) < -75;
    // Nor is a window that the mute cuts into: a few milliseconds of muted
    // output (both channels exactly 0; the noise in the right channel never
    // is for long) lower its count of crossings, and so the place it reads.
    size_t zero_run = 0;
    for (size_t i = at; i < at + window && !quiet; ++i) {
      zero_run = out[2 * i] == 0 && out[2 * i + 1] == 0 ? zero_run + 1 : 0;
      quiet = zero_run >= 32;
    }
    if (quiet) {
      t.push_back(-1);
      continue;
    }
    int crossings = 0;
    for (size_t i = at + 1; i < at + window; ++i) crossings += (out[2 * i - 2] < 0) != (out[2 * i] < 0);
    const double f = crossings * 10.0 / 2.0;
    t.push_back((f - f0) / (f1 - f0) * seconds);
  }
  return t;
}

// A jump in what was heard: the song time before it and where it landed.
struct heard_jump_t {
  double from, to;
};

// The jumps of a capture's song times: between two heard windows the song
// moved more than half a second away from the time that passed. A window that
// holds both sides of a jump reads as a place in between: two jumps in windows
// next to each other are one.
std::vector<heard_jump_t> heard_jumps(const std::vector<double>& t) {
  std::vector<heard_jump_t> jumps;
  long last = -1, last_jump = -2;
  for (long i = 0; i < static_cast<long>(t.size()); ++i) {
    if (t[static_cast<size_t>(i)] < 0) continue;
    if (last >= 0) {
      const double moved = t[static_cast<size_t>(i)] - t[static_cast<size_t>(last)];
      if (std::fabs(moved - 0.1 * static_cast<double>(i - last)) > 0.5) {
        if (last_jump == last && last == i - 1)
          jumps.back().to = t[static_cast<size_t>(i)];
        else
          jumps.push_back({t[static_cast<size_t>(last)], t[static_cast<size_t>(i)]});
        last_jump = i;
      }
    }
    last = i;
  }
  return jumps;
}

}  // namespace

// An Ogg Vorbis song goes on playing after each way the music player's keys
// jump in it: A-B repeat (F3 at A, F3 at B, the player goes back to A when B
// is reached), Right held (a forward scan) and Left held (a backward scan).
// The song is a rising sweep, so each tenth of a second of the capture tells
// the place of the song heard: the capture shows each jump landing where the
// state said the position went, the song heard on from there, and its end.
TEST(MusicEndToEnd, AnOggSongPlaysOnAfterEveryJumpOfTheKeys) {
  REQUIRE_TEST_DISPLAY();
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  const std::string src = tmp.path + "/src.wav", song = tmp.path + "/hdd/Songs/sweep.ogg";
  constexpr double kF0 = 300, kF1 = 4300, kLength = 30;
  // The noise in the right channel and the high quality keep the pages short
  // (about an eighth of a second), so that a jump lands close to the place
  // asked for.
  ASSERT_EQ(music_test::sh("sox -n -r 44100 -c 2 -b 16 -e signed '" + src + "' synth 30 sine 300:4300 whitenoise vol 0.6"),
            0);
  ASSERT_EQ(music_test::sh("oggenc -Q -q 8 '" + src + "' -o '" + song + "'"), 0);
  const std::string r = tmp.path + "/";
  // The engine takes up the play state as soon as the key's release reaches
  // it, before it has jumped; the sound is muted while the key is held and
  // comes back as the engine ends the jump, the position set to the landing.
  const std::string after_scan = "until-not out_volume.0 0 30000 state ";
  player_run::options o;
  o.env = {{"DEVICE_AUDIO", r + "capture.wav"}};
  o.stderr_file = r + "stderr.txt";
  o.timeout_s = 180;
  int status = player_run::run(tmp.path,
                               "until app 5 30000\nsync\n"
                               "remote select\n"
                               "until engine_state 1302 30000\n"
                               // A at 3 s, B at 5 s: back to A once B is reached, then A-B off
                               "until position_s 3 30000\ntap f3\n"
                               "until position_s 5 30000\ntap f3\n"
                               // A-B off as soon as the jump back is seen, two seconds
                               // before B comes round again
                               "until position_s 3 30000\nstate " + r + "ab.json\ntap f3\n"
                               // a forward scan from 6 s
                               "until position_s 6 30000\nhold right 1200\n"
                               "until engine_state 1302 30000\n" + after_scan + r + "fwd.json\n"
                               // heard on to 25 s, then a backward scan (well before the
                               // end, however late a busy machine reads the key)
                               "until position_s 25 60000\nhold left 1200\n"
                               "until engine_state 1302 30000\n" + after_scan + r + "back.json\n"
                               // heard on to the end
                               "until music.play_state 4 60000\nsync\n"
                               "state " + r + "end.json\n"
                               "quit\n",
                               o);
  const std::string err = slurp(r + "stderr.txt");
  ASSERT_EQ(status, 0) << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
  EXPECT_EQ(err.find("time-out"), std::string::npos) << err;
  const int fwd = player_run::json_field(slurp(r + "fwd.json"), "position_s");
  const int back = player_run::json_field(slurp(r + "back.json"), "position_s");
  EXPECT_GT(fwd, 7) << slurp(r + "fwd.json");
  EXPECT_LT(back, 24) << slurp(r + "back.json");

  int rate = 0;
  std::vector<int16_t> out = music_test::read_wav16(r + "capture.wav", &rate);
  ASSERT_EQ(rate, 44100);
  const std::vector<double> t = sweep_times(out, rate, kF0, kF1, kLength);
  const std::vector<heard_jump_t> jumps = heard_jumps(t);
  std::string seen;
  for (const auto& j : jumps) seen += " " + std::to_string(j.from) + "->" + std::to_string(j.to);
  // The three jumps in order, each landing on the page that holds the place
  // asked for, then the end of the song. The page may begin before that place
  // (a page is about an eighth of a second); the first place read after the
  // jump comes later than the landing: the tenth that holds both sides of the
  // jump reads as a place in between and is merged into the jump, and the
  // sound comes back when the engine next looks at its clock, a moment after
  // the landing played on muted. So the place first heard lies from half a
  // second before the place asked for to 0.6 s after it; the position after a
  // scan is read once the sound is back, on a busy machine up to a second
  // later, and in whole seconds (the place is up to a second past them).
  std::string trace;
  for (size_t i = 0; i < t.size(); i += 5) trace += " " + std::to_string(static_cast<int>(t[i] * 10) / 10.0).substr(0, 4);
  ASSERT_EQ(jumps.size(), 3u) << "jumps heard:" << seen << "\nplaces heard every half second:" << trace;
  auto landed_near = [&](double heard, double asked) { return heard >= asked - 0.5 && heard <= asked + 0.6; };
  auto scan_landed_near = [&](double heard, double read) { return heard >= read - 1.5 && heard <= read + 1.6; };
  EXPECT_NEAR(jumps[0].from, 5, 1.0) << seen;
  EXPECT_PRED2(landed_near, jumps[0].to, 3.0) << seen;
  EXPECT_PRED2(scan_landed_near, jumps[1].to, fwd) << seen;
  EXPECT_PRED2(scan_landed_near, jumps[2].to, back) << seen;
  double last = -1;
  for (double v : t)
    if (v >= 0) last = v;
  EXPECT_GT(last, kLength - 0.5) << "the song was heard to its end";
}

// The counter of an Ogg Vorbis song names what is heard, for oggenc's pages,
// ffmpeg's pages of a second and the long pages of a low rate: A-B repeat
// marked with F3 at 5 s and 9 s on the counter is heard going back from 9 s
// to 5 s (the landing page may begin a little before 5 s), and a short song
// at 8 kHz never counts past its length.
TEST(MusicEndToEnd, TheOggCounterNamesWhatIsHeard) {
  REQUIRE_TEST_DISPLAY();
  struct case_t {
    const char* name;
    int rate, channels;
    double f1;           // the sweep's top, below half the rate
    const char* encode;  // from src.wav to the song
    double page_s;       // how long the encoder's pages are at most
  };
  const case_t cases[] = {
      {"oggenc 44.1 kHz", 44100, 2, 4300, "oggenc -Q SRC -o SONG", 1.2},
      {"ffmpeg 44.1 kHz", 44100, 2, 4300, "ffmpeg -v error -i SRC -c:a libvorbis SONG", 1.2},
      // Pages of several seconds: the jump lands where the page holding A
      // begins, which may be the song's start.
      {"oggenc 8 kHz mono", 8000, 1, 3500, "oggenc -Q SRC -o SONG", 5.5},
  };
  constexpr double kF0 = 200, kLength = 14;
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot tmp;
    std::filesystem::create_directories(tmp.path + "/hdd/Songs");
    const std::string r = tmp.path + "/";
    const std::string src = r + "src.wav", song = r + "hdd/Songs/sweep.ogg";
    ASSERT_EQ(music_test::sh("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                             " -b 16 -e signed '" + src + "' synth 14 sine " + std::to_string(int(kF0)) + ":" +
                             std::to_string(int(c.f1)) + " vol 0.6"),
              0);
    std::string cmd = c.encode;
    cmd.replace(cmd.find("SRC"), 3, "'" + src + "'");
    cmd.replace(cmd.find("SONG"), 4, "'" + song + "'");
    ASSERT_EQ(music_test::sh(cmd), 0) << cmd;
    player_run::options o;
    o.env = {{"DEVICE_AUDIO", r + "capture.wav"}};
    o.stderr_file = r + "stderr.txt";
    o.timeout_s = 120;
    int status = player_run::run(tmp.path,
                                 "until app 5 30000\nsync\n"
                                 "remote select\n"
                                 "until engine_state 1302 30000\n"
                                 "until position_s 5 30000\ntap f3\n"
                                 "until position_s 9 30000\ntap f3\n"
                                 // A-B off on the way from A to B again
                                 "until position_s 5 30000\nuntil position_s 7 30000\ntap f3\n"
                                 "until music.play_state 4 60000\nsync\n"
                                 "quit\n",
                                 o);
    const std::string err = slurp(r + "stderr.txt");
    ASSERT_EQ(status, 0) << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
    EXPECT_EQ(err.find("time-out"), std::string::npos) << err;
    int rate = 0;
    std::vector<int16_t> out = music_test::read_wav16(r + "capture.wav", &rate);
    ASSERT_EQ(rate, c.rate);
    const std::vector<double> t = sweep_times(out, rate, kF0, c.f1, kLength);
    const std::vector<heard_jump_t> jumps = heard_jumps(t);
    std::string seen;
    for (const auto& j : jumps) seen += " " + std::to_string(j.from) + "->" + std::to_string(j.to);
    std::string trace;
    for (size_t i = 0; i < t.size(); i += 5) trace += " " + std::to_string(static_cast<int>(t[i] * 10) / 10.0).substr(0, 4);
    ASSERT_EQ(jumps.size(), 1u) << "jumps heard:" << seen << "\nplaces heard every half second:" << trace;
    // B is reached on the counter within the tenth of a second it is read in
    // and the time the engine takes to jump; the landing page begins at most
    // a page before A.
    EXPECT_NEAR(jumps[0].from, 9.2, 0.4) << seen << "\n" << trace;
    EXPECT_GT(jumps[0].to, 5 - c.page_s) << seen;
    EXPECT_LT(jumps[0].to, 5.4) << seen;
  }

  // Three seconds at 8 kHz: the counter stays within the song while it plays.
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  const std::string r = tmp.path + "/";
  ASSERT_EQ(music_test::sh("sox -n -r 8000 -c 1 -b 16 -e signed '" + r + "src.wav' synth 3 sine 300:3000 vol 0.6"), 0);
  ASSERT_EQ(music_test::sh("oggenc -Q '" + r + "src.wav' -o '" + r + "hdd/Songs/short.ogg'"), 0);
  player_run::options o;
  o.env = {{"DEVICE_AUDIO", r + "capture.wav"}};
  ASSERT_EQ(player_run::run(tmp.path,
                            "until app 5 30000\nsync\n"
                            "remote select\n"
                            "until engine_state 1302 30000\n"
                            "until position_s 4 6000 state " + r + "past.json\n"
                            "until music.play_state 4 30000\n"
                            "quit\n",
                            o),
            0);
  const std::string past = slurp(r + "past.json");
  EXPECT_LT(player_run::json_field(past, "position_s"), 4) << past;
}

// A chained Ogg Vorbis song whose links differ in rate and channels (two
// oggenc files one after the other, as players and streams write them): each
// link is heard at its own rate, the second neither an octave up nor cut
// short, whichever comes first, and the length shown is both links'
// together. Each link is a steady tone; the capture is read in tenths of a
// second at its own rate (the highest played).
TEST(MusicEndToEnd, EachLinkOfAChainedOggIsHeardAtItsOwnRate) {
  REQUIRE_TEST_DISPLAY();
  struct link_t {
    int rate, channels, hz;
  };
  struct case_t {
    const char* name;
    link_t first, second;
  };
  const case_t cases[] = {
      {"44.1 kHz stereo, then 22.05 kHz mono", {44100, 2, 440}, {22050, 1, 660}},
      {"16 kHz mono, then 48 kHz stereo", {16000, 1, 550}, {48000, 2, 330}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot tmp;
    std::filesystem::create_directories(tmp.path + "/hdd/Songs");
    const std::string r = tmp.path + "/";
    auto encode = [&](const link_t& l, const std::string& name) {
      return "sox -n -r " + std::to_string(l.rate) + " -c " + std::to_string(l.channels) + " -b 16 -e signed '" + r +
             name + ".wav' synth 3 sine " + std::to_string(l.hz) + " vol 0.5 && oggenc -Q '" + r + name + ".wav' -o '" +
             r + name + ".ogg'";
    };
    ASSERT_EQ(music_test::sh(encode(c.first, "a") + " && " + encode(c.second, "b") + " && cat '" + r + "a.ogg' '" + r +
                             "b.ogg' > '" + r + "hdd/Songs/chain.ogg'"),
              0);
    player_run::options o;
    o.env = {{"DEVICE_AUDIO", r + "capture.wav"}};
    o.stderr_file = r + "stderr.txt";
    o.timeout_s = 120;
    const int status = player_run::run(tmp.path,
                                       "until app 5 30000\nsync\nremote select\n"
                                       "until engine_state 1302 30000\n"
                                       "until duration_s 6 30000 state " + r + "length.json\n"
                                       "until music.play_state 4 60000\nsync\nquit\n",
                                       o);
    const std::string err = slurp(r + "stderr.txt");
    ASSERT_EQ(status, 0) << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
    // The length the player shows is both links' together.
    const std::string length = slurp(r + "length.json");
    EXPECT_EQ(player_run::json_field(length, "duration_s"), 6) << length;
    int rate = 0;
    const std::vector<int16_t> out = music_test::read_wav16(r + "capture.wav", &rate);
    ASSERT_EQ(rate, std::max(c.first.rate, c.second.rate));
    // Tenths of a second heard as each link's tone, and as either tone at
    // another link's rate (the second an octave up or down, or the first).
    const size_t tenth = static_cast<size_t>(rate) / 10;
    int first = 0, second = 0, wrong = 0, last_first = -1, first_second = -1;
    const double wrong_hz[] = {c.second.hz * double(c.first.rate) / c.second.rate,
                               c.first.hz * double(c.second.rate) / c.first.rate};
    for (size_t at = 0, i = 0; 2 * (at + tenth) <= out.size(); at += tenth, ++i) {
      if (test_audio::level_db(out, 0, at, tenth) < -75) continue;
      const double hz = test_audio::tone_hz(out, rate, at, tenth);
      if (std::fabs(hz - c.first.hz) < 25) {
        ++first;
        last_first = int(i);
      } else if (std::fabs(hz - c.second.hz) < 25) {
        ++second;
        if (first_second < 0) first_second = int(i);
      } else {
        for (double w : wrong_hz) wrong += std::fabs(hz - w) < 25;
      }
    }
    EXPECT_GE(first, 27) << "tenths of the first link's tone";
    EXPECT_GE(second, 27) << "tenths of the second link's tone";
    EXPECT_EQ(wrong, 0) << "tenths of a tone at the other link's rate";
    EXPECT_LT(last_first, first_second) << "the links in their order";
  }
}

// ffmpeg writes the wave header of a 16-bit stereo song above 48 kHz in its
// extensible form (tag 0xFFFE, the PCM tag in the sub-format): it plays as
// the PCM it is, heard whole, with its length shown. The next song, sox's
// four channels in the same form, is refused as before: the output takes one
// or two.
TEST(MusicEndToEnd, AWaveInTheExtensibleFormPlays) {
  REQUIRE_TEST_DISPLAY();
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  const std::string song = tmp.path + "/hdd/Songs/a_wide.wav", quad = tmp.path + "/hdd/Songs/b_quad.wav";
  ASSERT_EQ(music_test::sh("ffmpeg -v error -y -f lavfi -i \"aevalsrc='0.3*sin(2*PI*523*t)|0.3*sin(2*PI*784*t)':s=96000\" "
                           "-t 2 -c:a pcm_s16le '" + song + "' && sox -n -r 44100 -c 4 -b 16 '" + quad + "' synth 2 sine 440"),
            0);
  for (const auto& f : {song, quad})
    ASSERT_EQ(music_test::sh("od -An -tx1 -j20 -N2 '" + f + "' | grep -q 'fe ff'"), 0) << f << ": not the extensible form";
  int status = run_player(tmp.path,
                          "until app 5 30000\nsync\nremote select\n"
                          "until engine_state 1302 30000\nstate " + tmp.path + "/playing.json\n"
                          "until path /mnt/hdd/Songs/b_quad.wav 30000\nuntil box_state 1 30000\nstate " + tmp.path +
                          "/quad.json\nuntil music.play_state 4 30000\nsync\nquit\n");
  ASSERT_EQ(status, 0);
  const std::string playing = slurp(tmp.path + "/playing.json");
  EXPECT_EQ(playing.find("Unsupported codec."), std::string::npos) << playing;
  EXPECT_NE(playing.find("\"duration_s\": 2"), std::string::npos) << playing;
  const std::string refused = slurp(tmp.path + "/quad.json");
  EXPECT_NE(refused.find("\"box_text\": \"Unsupported codec.\""), std::string::npos) << refused;
  int rate = 0, channels = 0;
  std::vector<int16_t> out = music_test::read_wav16(tmp.path + "/capture.wav", &rate, &channels);
  ASSERT_EQ(rate, 96000);
  ASSERT_EQ(channels, 2);
  ASSERT_EQ(music_test::sh("ffmpeg -v error -y -i '" + song + "' -f s16le '" + tmp.path + "/ref.raw'"), 0);
  std::vector<int16_t> ref = test_wav::read_s16le(tmp.path + "/ref.raw");
  size_t lag = test_audio::start_of(out, ref);
  EXPECT_GT(test_audio::worst_block_correlation(out, ref, lag, 2048), 0.99)
      << "lag " << lag << ", " << out.size() / 2 << " frames heard of " << ref.size() / 2;
}

// An APEv2 tag at the end of a CBR MP3, as taggers write it, holding a cover
// of over a megabyte (a PNG of noise: its compressed bytes often look like
// frame headers): the length shown is the audio's own, and the song ends
// with its audio, with none of the cover's bytes played as sound.
TEST(MusicEndToEnd, ACoverInATrailingApeTagIsNeitherCountedNorPlayed) {
  REQUIRE_TEST_DISPLAY();
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  const std::string song = tmp.path + "/hdd/Songs/tagged.mp3", cover = tmp.path + "/cover.png";
  ASSERT_EQ(music_test::sh("sox -n -r 44100 -c 2 -b 16 '" + tmp.path + "/src.wav' synth 3 sine 523 sine 784 gain -8 && "
                           "lame --quiet -t -b 128 '" + tmp.path + "/src.wav' '" + song + "' && "
                           "convert -seed 7 -size 640x640 xc: +noise Random '" + cover + "'"),
            0);
  // madplay decodes every frame, the encoder's delay and padding included,
  // as the player does (lame's -t: no information frame, which madplay
  // would leave out).
  ASSERT_EQ(music_test::sh("madplay -Q -o raw:'" + tmp.path + "/ref.raw' '" + song + "'"), 0);
  {
    // The tag: a header and a footer of 32 bytes around two items.
    auto le32 = [](uint32_t v) {
      std::string s(4, '\0');
      for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
      return s;
    };
    const std::string png = slurp(cover);
    ASSERT_GT(png.size(), 1000000u);
    const std::string value = std::string("cover.png") + '\0' + png;
    std::string items = le32(uint32_t(value.size())) + le32(2) + "Cover Art (Front)" + '\0' + value;
    items += le32(5) + le32(0) + "Title" + '\0' + "Tones";
    const uint32_t size = uint32_t(items.size() + 32);
    auto frame = [&](uint32_t flags) { return "APETAGEX" + le32(2000) + le32(size) + le32(2) + le32(flags) + std::string(8, '\0'); };
    std::ofstream(song, std::ios::binary | std::ios::app) << frame(0xA0000000u) << items << frame(0x80000000u);
  }
  int status = run_player(tmp.path,
                          "until app 5 30000\nsync\nremote select\n"
                          "until engine_state 1302 30000\nstate " + tmp.path + "/playing.json\n"
                          "until music.play_state 4 60000\nsync\nquit\n");
  ASSERT_EQ(status, 0);
  const std::string playing = slurp(tmp.path + "/playing.json");
  EXPECT_NE(playing.find("\"duration_s\": 3,"), std::string::npos) << playing;
  int rate = 0, channels = 0;
  std::vector<int16_t> out = music_test::read_wav16(tmp.path + "/capture.wav", &rate, &channels);
  ASSERT_EQ(rate, 44100);
  std::vector<int16_t> ref = test_wav::read_s16le(tmp.path + "/ref.raw");
  const size_t lag = test_audio::start_of(out, ref);
  EXPECT_GT(test_audio::worst_block_correlation(out, ref, lag, 2048), 0.99) << "lag " << lag;
  // After the song's last frame: silence, not the cover's bytes.
  const size_t end = lag + ref.size() / 2;
  ASSERT_GE(out.size() / 2, end) << "the song was heard whole";
  EXPECT_LT(test_audio::level_db(out, 0, end, out.size() / 2 - end), -80.0);
}

// A FLAC song that ffmpeg wrote to a pipe (its stream information cannot
// give the total): the player shows its length, and the counter runs to it.
TEST(MusicEndToEnd, AFlacSongWrittenToAPipeShowsItsLength) {
  REQUIRE_TEST_DISPLAY();
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  const std::string song = tmp.path + "/hdd/Songs/piped.flac";
  ASSERT_EQ(music_test::sh("ffmpeg -v error -y -f lavfi -i sine=f=523:r=44100 -t 4.5 -ac 2 -f flac - > '" + song + "'"),
            0);
  int status = run_player(tmp.path,
                          "until app 5 30000\nsync\nremote select\n"
                          "until engine_state 1302 30000\nuntil position_s 3 30000\nstate " + tmp.path + "/late.json\n"
                          "until music.play_state 4 30000\nsync\nquit\n");
  ASSERT_EQ(status, 0);
  const std::string late = slurp(tmp.path + "/late.json");
  EXPECT_NE(late.find("\"duration_s\": 4,"), std::string::npos) << late;
  EXPECT_NE(late.find("\"position_s\": 3,"), std::string::npos) << late;
}

// "LCD Off" of 10 s with a song playing: the panel goes dark (the window and
// the screenshot black) while the song plays on; the first key brings the
// picture back.
TEST(MusicEndToEnd, ThePanelGoesDarkAfterLcdOffAndTheFirstKeyLightsIt) {
  REQUIRE_TEST_DISPLAY();
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  ASSERT_EQ(music_test::sh("sox -n -r 22050 -c 2 -b 16 '" + tmp.path + "/hdd/Songs/long.wav' synth 90 sine 440 gain -8"),
            0);
  ASSERT_EQ(run_player(tmp.path, "until app 5 30000\nquit\n"), 0);
  ASSERT_TRUE(set_setting(tmp.path, 115, 10));  // "LCD Off" after 10 s
  const std::string& r = tmp.path;
  int status = run_player(r, "until app 5 30000\nsync\n"
                             "remote select\n"
                             "until app 2 30000\nuntil music.opening 0 30000\nsync\n"
                             "screenshot " + r + "/lit.png\n"
                             "until panel_lit 0 40000\n"
                             "state " + r + "/dark.json\n"
                             "screenshot " + r + "/dark.png\n"
                             "tap f3\nuntil panel_lit 1 10000\nsync\n"
                             "state " + r + "/again.json\n"
                             "screenshot " + r + "/again.png\n"
                             "quit\n");
  ASSERT_EQ(status, 0);
  auto lit_pixels = [](const std::string& png) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!pb) return -1;
    int n = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(pb); ++y)
      for (int x = 0; x < gdk_pixbuf_get_width(pb); ++x) {
        const uint8_t* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
        n += (p[0] | p[1] | p[2]) != 0;
      }
    g_object_unref(pb);
    return n;
  };
  EXPECT_GT(lit_pixels(r + "/lit.png"), 10000);
  EXPECT_EQ(lit_pixels(r + "/dark.png"), 0);
  EXPECT_GT(lit_pixels(r + "/again.png"), 10000);
  // The song played on in the dark and after.
  for (const char* s : {"/dark.json", "/again.json"}) {
    const std::string j = slurp(r + s);
    EXPECT_EQ(player_run::json_field(j, "app"), 2) << j;
    EXPECT_NE(j.find("\"path\": \"/mnt/hdd/Songs/long.wav\""), std::string::npos) << j;
    EXPECT_EQ(player_run::json_field(j, "engine_state"), 1302) << j;
  }
}

// The time field shows the song it stands beside: after the last song of the
// folder the player stops on the first with 0:00:00, and a song that cannot
// be played shows 0:00:00 behind its error, not the time the song before it
// had reached.
TEST(MusicEndToEnd, TheTimeShownIsTheSongsOwn) {
  REQUIRE_TEST_DISPLAY();
  struct Case {
    const char* second;  // the folder's second file
    const char* make;    // a command writing it to $F
    const char* until;   // the script's wait for the moment looked at
  } cases[] = {
      {"b_tune.wav", "sox -n -r 22050 -c 2 -b 16 \"$F\" synth 3 sine 660 gain -8",
       "until path /mnt/hdd/Songs/a_tune.wav 30000\nuntil music.play_state 4 30000\n"},
      {"b_six.ogg",
       kSixChannelOgg,
       "until box_state 1 30000\nuntil music.opening 0 30000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    TempRoot tmp;
    std::filesystem::create_directories(tmp.path + "/hdd/Songs");
    ASSERT_EQ(music_test::sh("sox -n -r 22050 -c 2 -b 16 '" + tmp.path +
                             "/hdd/Songs/a_tune.wav' synth 4 sine 440 gain -8"),
              0);
    ASSERT_EQ(music_test::sh(std::string("F='") + tmp.path + "/hdd/Songs/" + c.second + "'; " + c.make), 0);
    int status = run_player(tmp.path, std::string("until app 5 30000\n"
                                                  "remote select\n"
                                                  "until path /mnt/hdd/Songs/") +
                                          c.second + " 30000\n" + c.until + "sync\n" +
                                          "state " + tmp.path + "/s.json\nquit\n");
    ASSERT_EQ(status, 0);
    const std::string s = slurp(tmp.path + "/s.json");
    const auto music = s.find("\"music\": ");
    ASSERT_NE(music, std::string::npos) << s;
    EXPECT_EQ(player_run::json_field(s.substr(music), "elapsed_shown"), 0) << s;
  }
}

// Recent Files resumes a song where its entry says: the percentage the list
// shows and the place the song plays on from are one figure, for a long
// constant-rate song and for a variable-rate one (found through its Xing
// table).
TEST(MusicEndToEnd, RecentFilesResumesASongAtItsStoredPlace) {
  REQUIRE_TEST_DISPLAY();
  struct resume_case {
    const char* encode;  // the encoder, from s.wav to the song
    int seconds, stored;
  };
  const resume_case cases[] = {{"lame --quiet -b 32 s.wav", 660, 594},
                               {"lame --quiet -V 2 s.wav", 120, 60},
                               {"ffmpeg -loglevel error -threads 1 -i s.wav", 660, 594}};
  for (const resume_case& c : cases) {
    SCOPED_TRACE(c.encode);
    TempRoot tmp;
    std::filesystem::create_directories(tmp.path + "/hdd/.system");
    std::filesystem::create_directories(tmp.path + "/hdd/Songs");
    const std::string r = tmp.path + "/";
    // A rising sweep: a variable-rate encoder gives its frames different sizes.
    ASSERT_EQ(music_test::sh("cd '" + r + "' && sox -n -r 22050 -c 1 -b 16 s.wav synth " + std::to_string(c.seconds) +
                             " sine 200-4000 vol 0.3 && " + c.encode + " hdd/Songs/s.mp3 && rm s.wav"),
              0);
    recent_entry::store(tmp.path, {2, c.stored, c.seconds, 0, 0, 61, 0, 0}, "/Songs/s.mp3");
    player_run::options o;
    o.env = {{"DEVICE_AUDIO", "null"}, {"TZ", "UTC"}};
    o.stderr_file = r + "stderr.txt";
    o.timeout_s = 120;
    const int status = player_run::run(tmp.path,
                                       recent_entry::keys_to_resume(2) + "until engine_state 1302 30000\n"
                                       "state " + r + "resumed.json\nquit\n",
                                       o);
    const std::string err = slurp(r + "stderr.txt");
    ASSERT_EQ(status, 0) << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
    const std::string resumed = slurp(r + "resumed.json");
    EXPECT_NE(resumed.find("\"path\": \"/mnt/hdd/Songs/s.mp3\""), std::string::npos) << resumed;
    EXPECT_GE(player_run::json_field(resumed, "position_s"), c.stored) << resumed;
    EXPECT_LT(player_run::json_field(resumed, "position_s"), c.stored + 6) << resumed;
  }
}

// An entry resumed while its own song plays on in the background (Back to
// the browser, Back to the main menu, Recent Files): the song stops where it
// plays and goes on at the entry's place, not where it was.
TEST(MusicEndToEnd, AnEntryResumedWhileItsSongPlaysInTheBackgroundStartsAtItsPlace) {
  REQUIRE_TEST_DISPLAY();
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/.system");
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  const std::string r = tmp.path + "/";
  ASSERT_EQ(music_test::sh("cd '" + r + "' && sox -n -r 22050 -c 1 -b 16 s.wav synth 660 sine 200-4000 vol 0.3 && "
                           "lame --quiet -b 32 s.wav hdd/Songs/s.mp3 && rm s.wav"),
            0);
  recent_entry::store(tmp.path, {2, 594, 660, 0, 0, 61, 0, 0}, "/Songs/s.mp3");
  player_run::options o;
  o.env = {{"DEVICE_AUDIO", "null"}, {"TZ", "UTC"}};
  o.stderr_file = r + "stderr.txt";
  o.timeout_s = 120;
  const int status = player_run::run(
      tmp.path,
      "until app 5 30000\nsync\nremote select\nuntil engine_state 1302 30000\nuntil position_s 6 30000\n"
      "tap back\nuntil app 4 20000\nsync\ntap back\nuntil app 5 20000\nsync\n"
      // Back from the browser focuses the Music icon: Recent Files is two to
      // the right of the icon below it.
      "tap down\ntap right\ntap right\ntap select\nuntil app 9 20000\nsync\n"
      "tap select\nuntil app 2 20000\nuntil engine_state 1302 30000\nsync\nstate " + r + "resumed.json\nquit\n",
      o);
  ASSERT_EQ(status, 0);
  const std::string resumed = slurp(r + "resumed.json");
  EXPECT_GE(player_run::json_field(resumed, "position_s"), 594) << resumed;
  EXPECT_LT(player_run::json_field(resumed, "position_s"), 600) << resumed;
}
