// The FM radio in the whole player: opened from the main menu, stepped onto a
// station whose sound is heard in the audio capture, a held key seeking to
// the next station, a preset added and selected, and back to the main menu
// with the radio playing on. Checked on state dumps, the screenshot, the
// device's request log and the captured sound (against sox's resampling).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "tests/support/display_check.hpp"
#include "radio_fixture.hpp"
#include "tests/support/audio_level.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"
#include "tests/support/screenshot_colour.hpp"
#include "tests/support/wav_read.hpp"

namespace {

using player_run::json_field;
using player_run::slurp;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// The player with the key script on the private X server, its sound thrown
// away; its exit status, or -1 without the server.
int run_silent(const std::string& root, const std::string& script) {
  test_x::private_x x;
  if (x.name.empty()) return -1;
  player_run::options opt;
  opt.env = {{"DISPLAY", x.name}, {"DEVICE_AUDIO", "null"}};
  opt.timeout_s = 240;
  return player_run::run(root, script, opt);
}

}  // namespace

TEST(RadioRun, TuneHearSeekPresetAndBack) {
  REQUIRE_TEST_DISPLAY();
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  if (sh("command -v sox >/dev/null") != 0) GTEST_SKIP() << "needs sox";
  const std::string root = (std::filesystem::temp_directory_path() / ("radio_run_" + std::to_string(getpid()))).string();
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/hdd/.system");
  ASSERT_EQ(sh("sox -n -b 16 -r 22050 -c 1 '" + root + "/news.wav' synth 4 sine 300-1200 vol 0.5"), 0);
  ASSERT_EQ(sh("sox '" + root + "/news.wav' -r 44100 -c 2 '" + root + "/ref.wav'"), 0);
  std::ofstream(root + "/fm.txt") << "# kHz level sound\n90100 50 news.wav\n95900 70\n101300 55\n";

  const std::string r = root + "/";
  std::string script = "until app 5 30000\n";
  for (int i = 0; i < 6; ++i) script += "tap right\n";  // Movie .. Radio
  script += "tap select\nuntil app 7\nuntil radio.radio_shown 1\nuntil radio.fm_tuned 89100\nsync\n"
            "state " + r + "open.json\n"
            "screenshot " + r + "radio.png\n";
  for (int i = 0; i < 10; ++i) script += "tap right\n";  // 89.1 -> 90.1
  // Tuned, the station plays for a stretch of the device's time that the
  // capture must hold before the seek tunes away.
  script += "until radio.fm_tuned 90100\nwait 1500\n"
            "state " + r + "station.json\n"
            // The held key starts a seek that goes on after the release until it
            // stops on a station.
            "hold right 1500\nsync\nuntil-not radio.fm_frequency 90100\nuntil radio.radio_seeking 0 30000\n"
            "until-not radio.fm_tuned 90100\n"
            "state " + r + "seek.json\n"
            "tap f3\nuntil radio.fm_preset_count 1\n"
            "state " + r + "preset.json\n"
            "tap select\nuntil radio.fm_preset_mode 1\nsync\n"
            "state " + r + "preset_mode.json\n"
            "tap back\nuntil app 5\n"
            "state " + r + "back.json\n"
            "quit\n";
  test_x::private_x x;
  ASSERT_FALSE(x.name.empty());
  player_run::options opt;
  opt.env = {{"DISPLAY", x.name}, {"DEVICE_AUDIO", r + "capture.wav"}, {"DEVICE_AUDIO_FAST", "1"}};
  opt.timeout_s = 120;
  ASSERT_EQ(player_run::run(root, script, opt), 0);

  std::string open = slurp(r + "open.json");
  EXPECT_EQ(json_field(open, "app"), 7) << open;
  EXPECT_EQ(json_field(open, "fm_tuned"), 89100);
  EXPECT_EQ(json_field(open, "radio_shown"), 1);
  std::string station = slurp(r + "station.json");
  EXPECT_EQ(json_field(station, "fm_frequency"), 90100) << station;
  EXPECT_EQ(json_field(station, "fm_tuned"), 90100);
  std::string seek = slurp(r + "seek.json");
  EXPECT_EQ(json_field(seek, "radio_seeking"), 0) << seek;
  int found = json_field(seek, "fm_frequency");
  EXPECT_TRUE(found == 95900 || found == 101300) << "the seek stops on a station: " << seek;
  EXPECT_EQ(json_field(seek, "fm_tuned"), found);
  std::string preset = slurp(r + "preset.json");
  EXPECT_EQ(json_field(preset, "fm_preset_count"), 1) << preset;
  std::string mode = slurp(r + "preset_mode.json");
  EXPECT_EQ(json_field(mode, "fm_preset_mode"), 1) << mode;
  EXPECT_NE(mode.find("\"fm_label\": \"PRESET CH 01\""), std::string::npos) << mode;
  std::string back = slurp(r + "back.json");
  EXPECT_EQ(json_field(back, "app"), 5) << back;
  EXPECT_EQ(json_field(back, "fm_tuned"), found) << "the radio plays on behind the main menu";

  // The dial on the screen: the panel colour and the frequency digits drawn.
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r + "radio.png").c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  const uint8_t* p = gdk_pixbuf_get_pixels(shot) + 100 * gdk_pixbuf_get_rowstride(shot) + 200 * gdk_pixbuf_get_n_channels(shot);
  EXPECT_LT(p[0] + p[1] + p[2], 3 * 40) << "the dark panel";
  int bright = 0;
  for (int y = 110; y < 133; ++y)
    for (int x = 57; x < 165; ++x) {
      const uint8_t* q = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
      bright += q[0] > 160 && q[1] > 160 && q[2] > 160;
    }
  EXPECT_GT(bright, 100) << "the frequency digits";
  g_object_unref(shot);

  // The tuner requests the device saw, and the station's sound in the capture.
  std::string log = slurp(r + "sysdev.log");
  EXPECT_NE(log.find("request 9 89100"), std::string::npos);
  EXPECT_NE(log.find("request 11 90100"), std::string::npos);
  EXPECT_NE(log.find("request 10 0"), std::string::npos) << "the tuner is switched off at shut-down";
  std::vector<int16_t> cap = test_wav::read_wav16(r + "capture.wav");
  std::vector<int16_t> ref = test_wav::read_wav16(r + "ref.wav");
  ASSERT_GT(cap.size(), 2u * 44100);
  size_t first = test_audio::first_audible(cap);
  ASSERT_LT(2 * (first + 8192), cap.size()) << "the station was never heard";
  double best = -1;
  for (size_t k = 0; k + 8192 < ref.size() / 2 && k < 44100; k += 1) {
    double c = test_audio::correlation(cap, ref, first > k ? first - k : 0, k, 4096);
    if (c > best) best = c;
    if (best > 0.98) break;
  }
  EXPECT_GT(best, 0.95) << "the captured sound is the station's";
  std::filesystem::remove_all(root);
}

// F1 on a station records what the station plays: an MP3 in RECORD/RADIO that
// ffmpeg decodes and whose sound is the station's sweep.
TEST(RadioRun, RecordsTheStationToMp3) {
  REQUIRE_TEST_DISPLAY();
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  if (sh("command -v sox >/dev/null && command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "needs sox and ffmpeg";
  const std::string root =
      (std::filesystem::temp_directory_path() / ("radio_rec_" + std::to_string(getpid()))).string();
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/hdd/.system");
  ASSERT_EQ(sh("sox -n -b 16 -r 22050 -c 1 '" + root + "/news.wav' synth 8 sine 300-1200 vol 0.5"), 0);
  std::ofstream(root + "/fm.txt") << "90100 50 news.wav\n95900 70\n";
  const std::string r = root + "/";
  std::string script = "until app 5 30000\n";
  for (int i = 0; i < 6; ++i) script += "tap right\n";  // Movie .. Radio
  script += "tap select\nuntil app 7\n";
  for (int i = 0; i < 10; ++i) script += "tap right\n";  // 89.1 -> 90.1
  // The recording runs until its own clock (the position, what the engine
  // has written) shows three seconds: at least two seconds of the station
  // must be in it. The engine begins recording a while after the key, later
  // still on a busy machine, so a stretch of the device's time from the key
  // may hold much less.
  script += "until radio.fm_tuned 90100\nsync\nscreenshot " + r + "listening.png\n"
            "tap f1\nuntil radio.radio_recording 1\nuntil position_s 3 60000\n"
            "state " + r + "recording.json\n"
            "tap f1\nuntil radio.radio_recording 0\nsync\nscreenshot " + r + "stopped.png\n"
            "state " + r + "stopped.json\n"
            "quit\n";
  ASSERT_EQ(run_silent(root, script), 0);
  std::string rec = slurp(r + "recording.json");
  EXPECT_EQ(json_field(rec, "radio_recording"), 1) << rec;
  EXPECT_EQ(json_field(slurp(r + "stopped.json"), "radio_recording"), 0);
  // Stopped, the soft keys are the radio's own again (not the recording's "...").
  EXPECT_EQ(screenshot::count_changed(r + "listening.png", r + "stopped.png", 0, screenshot::kSoftKeyLabelsY, 480,
                                      screenshot::kSoftKeyLabelsH),
            0)
      << "the soft keys after the recording are not the radio's";

  std::string file;
  for (const auto& e : std::filesystem::directory_iterator(root + "/hdd/RECORD/RADIO"))
    if (e.path().extension() == ".mp3") file = e.path().string();
  ASSERT_FALSE(file.empty()) << "no recording in RECORD/RADIO";
  EXPECT_EQ(sh("ffmpeg -v error -i '" + file + "' -f null - 2>'" + r + "ff.txt'"), 0);
  EXPECT_EQ(slurp(r + "ff.txt"), "") << "ffmpeg reports errors in the recording";
  ASSERT_EQ(sh("ffmpeg -v error -y -i '" + file + "' -ac 1 -ar 22050 '" + r + "rec.wav'"), 0);
  std::vector<int16_t> got = test_wav::read_wav16(r + "rec.wav");
  std::vector<int16_t> ref = test_wav::read_wav16(root + "/news.wav");
  ASSERT_GT(got.size(), 22050u * 2) << "at least two seconds recorded";
  // The recording is some stretch of the looping sweep: a window one second
  // in, searched for along the sweep.
  const size_t at = 22050, n = 4096;
  auto corr = [&](size_t k) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < n; ++i) {
      double a = got[at + i], b = ref[(k + i) % ref.size()];
      xy += a * b, xx += a * a, yy += b * b;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
  };
  double best = -1;
  for (size_t k = 0; k < ref.size() && best < 0.9; k += 2) best = std::max(best, corr(k));
  EXPECT_GT(best, 0.9) << "the recorded sound is the station's";
  std::filesystem::remove_all(root);
}

// The station is heard at the output volume, like music: at the default
// volume 20 it plays 30 dB (20 steps of 1.5 dB) below the station's own
// level, and eight taps of down take it 12 dB lower again. Measured on the
// captured sound in 50 ms windows against the station's file.
TEST(RadioRun, StationPlaysAtTheOutputVolume) {
  REQUIRE_TEST_DISPLAY();
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  if (sh("command -v sox >/dev/null") != 0) GTEST_SKIP() << "needs sox";
  const std::string root =
      (std::filesystem::temp_directory_path() / ("radio_volume_" + std::to_string(getpid()))).string();
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/hdd/.system");
  ASSERT_EQ(sh("sox -n -b 16 -r 44100 -c 2 '" + root + "/tone.wav' synth 2 sine 1000 vol 0.5"), 0);
  std::ofstream(root + "/fm.txt") << "90100 50 tone.wav\n";
  const std::string r = root + "/";
  std::string script = "until app 5 20000\n";
  for (int i = 0; i < 6; ++i) script += "tap right\n";  // Movie .. Radio
  script += "tap select\nuntil app 7\n";
  for (int i = 0; i < 10; ++i) script += "tap right\n";  // 89.1 -> 90.1
  // Each level plays for a stretch of the device's time that the capture
  // must hold.
  script += "until radio.fm_tuned 90100\nuntil out_volume.0 20\nwait 1500\nstate " + r + "at20.json\n";
  for (int i = 0; i < 8; ++i) script += "tap down\n";
  script += "until out_volume.0 12\nwait 1500\nstate " + r + "at12.json\nquit\n";
  test_x::private_x x;
  ASSERT_FALSE(x.name.empty());
  player_run::options opt;
  opt.env = {{"DISPLAY", x.name}, {"DEVICE_AUDIO", r + "capture.wav"}};
  opt.timeout_s = 120;
  ASSERT_EQ(player_run::run(root, script, opt), 0);
  EXPECT_EQ(json_field(slurp(r + "at20.json"), "volume"), 20);
  EXPECT_EQ(json_field(slurp(r + "at12.json"), "volume"), 12);

  std::vector<int16_t> ref = test_wav::read_wav16(r + "tone.wav");
  std::vector<int16_t> cap = test_wav::read_wav16(r + "capture.wav");
  ASSERT_GT(ref.size(), 2u * 44100);
  const double station = test_audio::level_db(ref, 0, 0, 44100);
  const size_t window = 2205;
  int at20 = 0, at12 = 0, last = -1;
  double loudest = test_audio::kSilent;
  for (size_t w = 0; (w + 1) * window * 2 <= cap.size(); ++w) {
    double l = test_audio::level_db(cap, 0, w * window, window);
    loudest = std::max(loudest, l);
    if (std::fabs(l - (station - 30)) < 0.75) ++at20, last = 20;
    if (std::fabs(l - (station - 42)) < 0.75 && last == 20) ++at12;
  }
  EXPECT_LT(loudest, station - 29) << "never louder than volume 20 allows";
  EXPECT_GE(at20, 5) << "the station at volume 20 (station " << station << " dBFS)";
  EXPECT_GE(at12, 5) << "the station after turning it down to 12";
  std::filesystem::remove_all(root);
}

// "Auto Scan" from the radio's popup bar, chosen with Select or with Right:
// the key that starts the scan does not end it; the scan runs over the band
// and stores the stations of the tuner's table as presets, the first tuned.
TEST(RadioRun, AutoScanChosenWithEitherKeyStoresTheStations) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the private X server (DISPLAY)";
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  for (const char* key : {"select", "right"}) {
    SCOPED_TRACE(key);
    const std::string root =
        (std::filesystem::temp_directory_path() / ("radio_scan_" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/hdd/.system");
    std::ofstream(root + "/fm.txt") << "90100 50\n95900 70\n101300 55\n";
    const std::string r = root + "/";
    std::string script = "until app 5 30000\n";
    for (int i = 0; i < 6; ++i) script += "tap right\n";  // Movie .. Radio
    script += "tap select\nuntil app 7\nuntil radio.fm_tuned 89100\nsync\n"
              "tap f2\nuntil popup.item 40 10000\nsync\n"
              "tap " + std::string(key) + "\nuntil app 7 10000\n"
              "until radio.fm_preset_count 3 120000\nuntil radio.radio_scan 0 30000\nsync\n"
              "state " + r + "scanned.json\nquit\n";
    ASSERT_EQ(run_silent(root, script), 0);
    const std::string s = slurp(r + "scanned.json");
    EXPECT_EQ(json_field(s, "radio_scan"), 0) << s;
    EXPECT_EQ(json_field(s, "fm_preset_count"), 3) << s;
    EXPECT_NE(s.find("\"fm_presets\": [90100, 95900, 101300, 0,"), std::string::npos) << s;
    EXPECT_EQ(json_field(s, "fm_preset_mode"), 1) << s;
    EXPECT_EQ(json_field(s, "fm_tuned"), 90100) << "on preset 1: " << s;
    std::filesystem::remove_all(root);
  }
}
