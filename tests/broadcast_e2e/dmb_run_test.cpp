// The player run headless with a device folder, a key script and, where the
// test gives one, the simulated USB tuner with ensembles written by
// tools/dab_ensemble. Checked on state dumps, the files the application
// writes and screenshots.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"
#include "tests/support/screenshot_colour.hpp"
#include "tests/support/wav_read.hpp"

namespace fs = std::filesystem;
using player_run::capture;
using player_run::json_field;
using player_run::ready;
using player_run::sh;
using player_run::slurp;

namespace {

constexpr int kMainMenu = 5, kDmb = 14;

struct Device : player_run::device_dir {
  using device_dir::device_dir;
  std::string system(const std::string& f) const { return root + "/hdd/.system/" + f; }
  void ensemble(const std::string& preset) const {
    ASSERT_EQ(sh("python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/dab_ensemble/dab_ensemble.py' '" + root +
                 "/tuner/" + preset + "' --preset " + preset + " >/dev/null"),
              0);
  }
  void freq_list(const std::string& text) const { std::ofstream(system("DMB_FREQ_LIST.txt"), std::ios::binary) << text; }
};

// The key presses from the main menu's first item to its DMB item.
std::string open_dmb() {
  std::string s = "until app 5 30000\n";
  for (int i = 0; i < 5; ++i) s += "tap right\n";
  return s + "tap select\n";
}

std::string dmb_of(const std::string& state) {
  auto at = state.find("\"dmb\": {");
  if (at == std::string::npos) return "";
  return state.substr(at + 7, state.find('}', at) - at - 6);
}

uint32_t pixel(GdkPixbuf* pb, int x, int y) {
  const uint8_t* p =
      gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The end of the player's messages, for a run that did not end in order.
std::string tail(const std::string& path) {
  std::string all = slurp(path);
  return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

uint32_t q565(uint32_t rgb) {
  unsigned r = rgb >> 19 & 31, g = rgb >> 10 & 63, b = rgb >> 3 & 31;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// The channel table read by the Python reader, compared with what the
// ensembles declare: every component of every service, with its frequency.
std::string compare_with_declarations(const std::string& table, const std::vector<std::string>& services) {
  std::string script = R"PY(
import json, subprocess, sys
table = json.loads(subprocess.check_output([sys.executable, sys.argv[1], sys.argv[2]]))
got = sorted((r["freq"], r["subch"], r["tmid"], r["label"]) for r in table["records"])
want = []
for path in sys.argv[3:]:
    ens = json.load(open(path))
    for s in ens["services"]:
        for c in s["components"]:
            want.append((ens["frequency"], c["subch"], c["tmid"], s["label"].strip()))
want.sort()
print("same" if got == want else "got %s want %s" % (got, want))
)PY";
  std::string py = fs::temp_directory_path() / ("dmb_compare_" + std::to_string(getpid()) + ".py");
  std::ofstream(py) << script;
  std::string cmd = "python3 '" + py + "' '" + std::string(TEST_SOURCE_DIR) + "/tests/broadcast_app/fic_info.py' '" +
                    table + "'";
  for (const auto& s : services) cmd += " '" + s + "'";
  std::string out = capture(cmd + " 2>&1");
  fs::remove(py);
  return out;
}

player_run::options run_options(const test_x::private_x& x, const std::string& stderr_file) {
  player_run::options o;
  o.env = {{"DISPLAY", x.name}};
  o.timeout_s = 120;
  o.stderr_file = stderr_file;
  return o;
}

}  // namespace

// The first open scans, saves the table and plays the first TV channel; a
// step tunes the next one, select switches to the radio band, whose channel
// plays too; back leaves reception running in the background.
TEST(DmbRun, FirstOpenScansThenTvAndRadioPlay) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_scan");
  dev.ensemble("a");
  dev.ensemble("b");
  dev.freq_list("181280\r\n205280\r\n");
  const std::string r = dev.root + "/";
  // The panels hide two seconds after a start; with the default settings the
  // list stays (compact panels), so left and right step at once.
  std::string script = open_dmb() + "until app 14 20000\nuntil dmb.scan_state 1 20000\nstate " + r + "scanning.json\n" +
                       "until dmb.scan_state 0 20000\nstate " + r + "scanned.json\n" +
                       "until dmb.starts 1 15000\nuntil engine_state 1302 15000\nuntil-not video_frames 0 15000\nsync\n"
                       "state " + r + "tv.json\n"
                       "screenshot " + r + "tv.png\n" +
                       "until dmb.panel_mode 17 5000\n" +
                       "tap right\nuntil dmb.starts 2 15000\nstate " + r + "stepped.json\n" +
                       "tap select\nuntil dmb.started_band 1 20000\nuntil path /.system/dab_match 15000\n"
                       "until engine_state 1302 15000\nsync\nstate " + r + "radio.json\nscreenshot " + r +
                       "radio.png\n" +
                       "until dmb.panel_mode 17 5000\ntap f2\nuntil dmb.panel_mode 257 5000\nstate " + r +
                       "menu_first.json\n" +
                       "tap f2\nuntil app 12 3000\nstate " + r + "popup.json\n" +
                       "tap back\nuntil app 14 3000\nuntil dmb.state 4001 5000\nuntil dmb.screen_shown 1 5000\nsync\n"
                       "state " + r + "popup_back.json\n" +
                       "tap back\nuntil app 5 3000\nuntil dmb.screen_shown 0 5000\nuntil box_state 0 5000\nsync\n"
                       "state " + r + "back.json\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0);

  std::string scanning = slurp(r + "scanning.json");
  EXPECT_EQ(json_field(scanning, "app"), kDmb) << scanning;
  EXPECT_EQ(json_field(dmb_of(scanning), "scan_state"), 1) << scanning;

  std::string scanned = slurp(r + "scanned.json");
  std::string d = dmb_of(scanned);
  EXPECT_EQ(json_field(d, "scan_state"), 0) << d;
  EXPECT_EQ(json_field(d, "scan_percent"), 100) << d;
  EXPECT_EQ(json_field(d, "band"), 0) << d;
  EXPECT_EQ(json_field(d, "list_count"), 2) << "one TV service in each ensemble: " << d;

  EXPECT_EQ(compare_with_declarations(dev.system("FIC_INFO.SYS"),
                                      {dev.root + "/tuner/a/services.json", dev.root + "/tuner/b/services.json"}),
            "same\n");
  EXPECT_EQ(slurp(dev.system("DMB_FREQ_LIST.txt")), "181280\r\n205280\r\n") << "a usable list is kept as it is";

  // The first TV channel plays after the scan: its picture shows through the
  // picture area beside the list panel.
  std::string tv = slurp(r + "tv.json");
  EXPECT_EQ(json_field(tv, "engine_state"), 1302) << tv << slurp(r + "stderr.txt");
  EXPECT_EQ(json_field(dmb_of(tv), "stop_reason"), 0) << tv;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r + "tv.png").c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(pixel(shot, 412, 25), q565(0x1F6FD0)) << "the TV band marker";
  EXPECT_EQ(pixel(shot, 368, 100), q565(0x1E2D49)) << "the list panel's border";
  std::set<uint32_t> colours;
  for (int y = 30; y < 240; y += 6)
    for (int x = 10; x < 360; x += 6) colours.insert(pixel(shot, x, y));
  EXPECT_GT(colours.size(), 8u) << "the picture area shows the channel's picture";
  g_object_unref(shot);

  std::string stepped = slurp(r + "stepped.json");
  EXPECT_EQ(json_field(dmb_of(stepped), "list_pos"), 1) << stepped;

  // Select switches to the radio band and its layout, and its first channel
  // plays (the TV stream stopped, the DAB stream started).
  std::string radio = slurp(r + "radio.json");
  EXPECT_EQ(json_field(dmb_of(radio), "band"), 1) << radio;
  EXPECT_EQ(json_field(dmb_of(radio), "layout"), 1) << radio;
  EXPECT_EQ(json_field(dmb_of(radio), "list_count"), 3) << radio;
  EXPECT_EQ(json_field(dmb_of(radio), "stop_reason"), 0) << radio << slurp(r + "stderr.txt");
  EXPECT_EQ(json_field(dmb_of(radio), "last_status"), 0) << radio;
  EXPECT_EQ(json_field(radio, "engine_state"), 1302) << radio;
  EXPECT_NE(radio.find("\"path\": \"/.system/dab_match\""), std::string::npos) << radio;
  GdkPixbuf* rshot = gdk_pixbuf_new_from_file((r + "radio.png").c_str(), nullptr);
  ASSERT_NE(rshot, nullptr);
  EXPECT_EQ(pixel(rshot, 40, 200), q565(0x171C25)) << "the text box of the radio layout";
  EXPECT_EQ(pixel(rshot, 36, 138), q565(0x2E3D52)) << "its frame";
  EXPECT_EQ(pixel(rshot, 434, 25), q565(0xD07A1F)) << "the radio band marker";
  // The parts of the radio layout left black: the TV channel's last picture
  // does not show through them.
  int lit = 0;
  for (int y = 24; y < 250; y += 2)
    for (int x : {2, 10, 20, 30, 336, 346, 356, 366}) lit += pixel(rshot, x, y) != 0;
  for (int y = 60; y < 70; ++y)
    for (int x = 40; x < 330; x += 3) lit += pixel(rshot, x, y) != 0;
  EXPECT_EQ(lit, 0) << "black margins of the radio layout";
  g_object_unref(rshot);
  // The menu key with the panels hidden shows them first; the second press
  // opens the popup over the screen; back returns to the screen.
  std::string menu_first = slurp(r + "menu_first.json");
  EXPECT_EQ(json_field(menu_first, "app"), kDmb) << menu_first;
  EXPECT_EQ(json_field(dmb_of(menu_first), "panel_mode"), 0x101) << menu_first;
  std::string popup = slurp(r + "popup.json");
  EXPECT_EQ(json_field(popup, "app"), 12) << popup;
  EXPECT_EQ(json_field(dmb_of(popup), "state"), 4002) << popup;
  std::string popup_back = slurp(r + "popup_back.json");
  EXPECT_EQ(json_field(popup_back, "app"), kDmb) << popup_back;
  EXPECT_EQ(json_field(dmb_of(popup_back), "state"), 4001) << popup_back;
  EXPECT_EQ(json_field(dmb_of(popup_back), "screen_shown"), 1) << popup_back;
  EXPECT_EQ(json_field(popup_back, "engine_state"), 1302) << "the radio played on under the popup: " << popup_back;

  // Back while receiving: the main menu, reception in the background.
  std::string back = slurp(r + "back.json");
  EXPECT_EQ(json_field(back, "app"), kMainMenu) << back;
  EXPECT_EQ(json_field(back, "box_state"), 0) << back;
  EXPECT_EQ(json_field(dmb_of(back), "screen_shown"), 0) << back;
  EXPECT_NE(back.find("\"slots\": [14,"), std::string::npos) << back;
  EXPECT_EQ(json_field(back, "engine_state"), 1302) << back;
  // The channel stepped to is the one kept for the next time.
  std::string table = capture("python3 '" + std::string(TEST_SOURCE_DIR) + "/tests/broadcast_app/fic_info.py' '" +
                              dev.system("FIC_INFO.SYS") + "'");
  EXPECT_NE(table.find("\"tv\": 1"), std::string::npos) << table;
}

namespace {

// The device's settings files with the given slots changed (slot=value ...).
void set_settings(const Device& dev, const std::string& slots) {
  for (const char* f : {"__vars_env1.dump", "__vars_env2.dump", "__vars_env_sched.dump"})
    fs::copy_file(std::string(TEST_FIXTURES) + "/core/intact/" + f, dev.system(f), fs::copy_options::overwrite_existing);
  ASSERT_EQ(sh("python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/settings' --root '" + dev.root + "' set " + slots),
            0);
}

// The play and stop marks of the status bar's state icon at (309, 3), 18 x 14.
int play_mark(const std::string& png) { return screenshot::count_colour(png, 0x7BC721, 309, 3, 18, 14); }
int stop_mark(const std::string& png) { return screenshot::count_colour(png, 0xC6514A, 309, 3, 18, 14); }

}  // namespace

// F2 while the TV channel's panels are hidden by their time-out shows them,
// and the second F2 opens the popup; back returns to the screen. With the
// default aspect the time-out leaves the channel list (compact panels, the
// bars hidden), with the aspect setting at 1 it hides every panel.
TEST(DmbRun, F2WithThePanelsHiddenShowsThemAndThenOpensThePopup) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  const struct {
    int aspect, hidden_mode;
  } cases[] = {{0, 0x11}, {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("aspect setting " + std::to_string(c.aspect));
    Device dev("dmb_f2_" + std::to_string(c.aspect));
    dev.ensemble("a");
    dev.freq_list("181280\r\n");
    ASSERT_NO_FATAL_FAILURE(set_settings(dev, "17=" + std::to_string(c.aspect)));
    const std::string r = dev.root + "/";
    std::string script = open_dmb() + "until dmb.starts 1 30000\nuntil dmb.panel_mode " + std::to_string(c.hidden_mode) +
                         " 10000\nstate " + r + "hidden.json\n" + "tap f2\nuntil dmb.panel_mode 257 5000\nstate " + r +
                         "shown.json\n" + "tap f2\nuntil app 12 5000\nstate " + r + "popup.json\n" +
                         "tap back\nuntil app 14 5000\nstate " + r + "back.json\nquit\n";
    test_x::private_x x;
    ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0) << tail(r + "stderr.txt");
    const std::string hidden = slurp(r + "hidden.json"), shown = slurp(r + "shown.json"),
                      popup = slurp(r + "popup.json"), back = slurp(r + "back.json");
    EXPECT_EQ(json_field(dmb_of(hidden), "panel_mode"), c.hidden_mode) << hidden;
    EXPECT_EQ(json_field(hidden, "engine_state"), 1302) << hidden;
    EXPECT_EQ(json_field(shown, "app"), kDmb) << "the first F2 only shows the panels: " << shown;
    EXPECT_EQ(json_field(dmb_of(shown), "panel_mode"), 0x101) << shown;
    EXPECT_EQ(json_field(popup, "app"), 12) << popup;
    EXPECT_EQ(json_field(dmb_of(popup), "state"), 4002) << popup;
    EXPECT_EQ(json_field(back, "app"), kDmb) << back;
    EXPECT_EQ(json_field(back, "engine_state"), 1302) << "the channel played on under the popup: " << back;
  }
}

// The tuner pulled while a TV channel plays stops reception, and the status
// bar's state icon turns from the play mark to the stop mark: on the DMB
// screen (its panels shown with F2), and behind the main menu, where the
// channel played on in the background after back.
TEST(DmbRun, ThePulledTunerTurnsTheStatusIconToStopOnTheScreenAndBehindTheMenu) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  const struct {
    const char* name;
    const char* to_the_place;  // keys from the playing channel to where the tuner is pulled
    int app;
  } cases[] = {{"the DMB screen", "until dmb.panel_mode 17 10000\ntap f2\nuntil dmb.panel_mode 257 5000\n", kDmb},
               {"the main menu", "tap back\nuntil app 5 5000\n", kMainMenu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device dev("dmb_pulled");
    dev.ensemble("a");
    dev.freq_list("181280\r\n");
    const std::string r = dev.root + "/";
    std::string script = open_dmb() + "until dmb.starts 1 30000\n" + c.to_the_place + "sync\nscreenshot " + r +
                         "playing.png\nstate " + r + "playing.json\ndevice tuner off\n" +
                         "until dmb.last_status -620 20000\nuntil engine_state 1306 20000\nsync\nscreenshot " + r +
                         "pulled.png\nstate " + r + "pulled.json\nquit\n";
    test_x::private_x x;
    ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0) << tail(r + "stderr.txt");
    const std::string playing = slurp(r + "playing.json"), pulled = slurp(r + "pulled.json");
    EXPECT_EQ(json_field(playing, "app"), c.app) << playing;
    EXPECT_EQ(json_field(playing, "engine_state"), 1302) << playing;
    // (The DMB screen's panels hide again two seconds after F2, and the
    // status bar with them: its mark is looked at while they are up.)
    if (c.app == kMainMenu || json_field(dmb_of(playing), "panel_mode") == 0x101) {
      EXPECT_GT(play_mark(r + "playing.png"), 20) << "the play mark while the channel plays";
      EXPECT_EQ(stop_mark(r + "playing.png"), 0);
    }
    EXPECT_EQ(json_field(pulled, "app"), c.app) << pulled;
    EXPECT_EQ(json_field(pulled, "engine_state"), 1306) << pulled;
    EXPECT_EQ(json_field(dmb_of(pulled), "last_status"), -620) << pulled;
    EXPECT_EQ(play_mark(r + "pulled.png"), 0) << "the play mark stayed after the tuner was pulled";
    EXPECT_GT(stop_mark(r + "pulled.png"), 20) << "the stop mark";
  }
}

namespace {

// Where a captured stretch of stereo sound lies in a reference: the lag (in
// frames) of the best match of `len` frames from `from`, with its RMS and
// largest difference; rms < 0 when nothing matches within 8 LSB RMS.
struct match_t {
  long lag = -1;
  double rms = -1;
  int worst = 0;
};
match_t locate(const std::vector<int16_t>& got, size_t from, size_t len, const std::vector<int16_t>& ref) {
  match_t m;
  if (got.size() < 2 * (from + len)) return m;
  double best = 1e300;
  for (size_t lag = 0; 2 * (lag + len) <= ref.size(); ++lag) {
    double e = 0;
    for (size_t i = 0; i < len && e < best; i += 5) {
      double d = got[2 * (from + i)] - ref[2 * (lag + i)];
      e += d * d;
    }
    if (e < best) best = e, m.lag = static_cast<long>(lag);
  }
  double sum = 0;
  for (size_t i = 0; i < 2 * len; ++i) {
    int d = std::abs(got[2 * from + i] - ref[2 * static_cast<size_t>(m.lag) + i]);
    m.worst = std::max(m.worst, d);
    sum += static_cast<double>(d) * d;
  }
  m.rms = std::sqrt(sum / (2.0 * static_cast<double>(len)));
  if (m.rms > 8) m.rms = -1;
  return m;
}

// What the player sent to the sound output (capture.wav in the device folder)
// is bsac_decode's output of the fixture's frames (ref.wav): past the start
// (silence before the first unit, the volume's slow fade-in, and whatever
// played before the channel was reached), the last two loud quarter seconds
// lie in the reference at the lags of their distance, equal up to rounding.
void expect_the_decoders_sound(const std::string& r, const char* what) {
  int rate = 0, channels = 0;
  std::vector<int16_t> got = test_wav::read_wav16(r + "capture.wav", &rate, &channels);
  std::vector<int16_t> ref = test_wav::read_wav16(r + "ref.wav");
  EXPECT_EQ(rate, 48000);
  ASSERT_EQ(channels, 2);
  const size_t frames = got.size() / 2, len = 12000;
  ASSERT_GT(frames, 4 * 48000u) << "about four seconds of sound";
  auto loud = [&](size_t from) {
    double e = 0;
    for (size_t i = 0; i < len; ++i) e += static_cast<double>(got[2 * (from + i)]) * got[2 * (from + i)];
    return std::sqrt(e / static_cast<double>(len)) > 200;
  };
  std::vector<size_t> picks;
  for (size_t from = frames - len - 3000; from > 2 * 48000 && picks.size() < 2; from -= 3000)
    if (loud(from) && (picks.empty() || picks.back() >= from + len)) picks.push_back(from);
  ASSERT_EQ(picks.size(), 2u) << "two loud quarter seconds";
  match_t a = locate(got, picks[1], len, ref);
  match_t b = locate(got, picks[0], len, ref);
  ASSERT_GE(a.rms, 0) << "the sound is not the stream's";
  ASSERT_GE(b.rms, 0) << "the sound is not the stream's";
  EXPECT_LE(a.rms, 1.0);
  EXPECT_LE(b.rms, 1.0);
  EXPECT_LE(std::max(a.worst, b.worst), 4);
  EXPECT_EQ(b.lag - a.lag, static_cast<long>(picks[0] - picks[1])) << "the sound runs on without gaps";
  std::printf("live BSAC sound of the %s: rms %.3f / %.3f, max %d / %d\n", what, a.rms, b.rms, a.worst, b.worst);
}

const std::string kBsacStream = std::string(TEST_FIXTURES) + "/bsac/bsac_48k_stereo_64k_long";

// The reference of the fixture's frames, and the settings for a sound output
// that passes the samples unchanged (full volume, centred balance).
void prepare_bsac_run(const Device& dev) {
  ASSERT_EQ(sh("'" + std::string(BSAC_DECODE_PATH) + "' '" + kBsacStream + ".frames' '" + kBsacStream + ".asc' '" +
               dev.root + "/ref.wav'"),
            0);
  dev.freq_list("181280\r\n");
  for (const char* f : {"__vars_env1.dump", "__vars_env2.dump", "__vars_env_sched.dump"})
    fs::copy_file(std::string(TEST_FIXTURES) + "/core/intact/" + f, dev.system(f));
  ASSERT_EQ(sh("python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/settings' --root '" + dev.root + "' set 114=40 39=0"), 0);
}

}  // namespace

// A DMB television channel with BSAC sound, live from the simulated tuner:
// what the player sends to the sound output is bsac_decode's output of the
// same frames.
TEST(DmbRun, TheBsacSoundOfATvChannelIsTheDecodersOutput) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_bsac");
  const std::string r = dev.root + "/";
  ASSERT_EQ(sh("cd '" + r + "' && ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 6.6 -c:v libx264 "
               "-profile:v baseline -pix_fmt yuv420p -g 15 -bf 0 -b:v 120k v.h264 && python3 '" +
               std::string(TEST_SOURCE_DIR) + "/tools/broadcast/tsmux.py' dmb --video v.h264 --fps 15 --bsac '" +
               kBsacStream + "' -o tv.ts && python3 '" + std::string(TEST_SOURCE_DIR) +
               "/tools/dab_ensemble/dab_ensemble.py' '" + r + "tuner/a' --preset a --tv-ts tv.ts >/dev/null"),
            0);
  ASSERT_NO_FATAL_FAILURE(prepare_bsac_run(dev));
  // The channel plays on for a stretch of the device's time: the capture
  // must hold some seconds of its sound.
  std::string script = open_dmb() + "until engine_state 1302 30000\nwait 5000\nstate " + r + "tv.json\nquit\n";
  test_x::private_x x;
  player_run::options o = run_options(x, r + "stderr.txt");
  o.env.push_back({"DEVICE_AUDIO", r + "capture.wav"});
  ASSERT_EQ(player_run::run(dev.root, script, o), 0);
  std::string tv = slurp(r + "tv.json");
  EXPECT_EQ(json_field(tv, "engine_state"), 1302) << tv << tail(r + "stderr.txt");
  expect_the_decoders_sound(r, "TV channel");
}

// A DMB radio service (a transport stream of BSAC sound alone, "Sample
// Radio", listed with the TV services), reached live by a step from the TV
// channel: its stream holds no program with pictures and sound, so the
// stream reader goes on searching it while its data comes (no "no signal"
// after some seconds), and a step back to the TV channel ends the search and
// plays it. A first run scans (the order of the two services in the list
// follows the scan) and leaves the TV service current; the second starts with
// it and steps to the radio service and back.
TEST(DmbRun, ALiveRadioServiceIsSearchedUntilAnotherChannelIsChosen) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_bsac_radio");
  const std::string r = dev.root + "/";
  const std::string tsmux = "python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/broadcast/tsmux.py' dmb";
  ASSERT_EQ(sh("cd '" + r + "' && ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 4 -c:v libx264 "
               "-profile:v baseline -pix_fmt yuv420p -g 15 -bf 0 -b:v 120k v.h264 && " + tsmux +
               " --video v.h264 --fps 15 --bsac '" + std::string(TEST_FIXTURES) + "/bsac/bsac_48k_stereo_96k' -o tv.ts && " +
               tsmux + " --bsac '" + kBsacStream + "' -o radio.ts && python3 '" + std::string(TEST_SOURCE_DIR) +
               "/tools/dab_ensemble/dab_ensemble.py' '" + r +
               "tuner/a' --preset a --tv-ts tv.ts --dmb-radio-ts radio.ts >/dev/null"),
            0);
  dev.freq_list("181280\r\n");
  // The positions of the two services in the TV list and the current one,
  // from the saved table.
  auto table = [&] {
    return capture("python3 -c 'import json,subprocess,sys; t=json.loads(subprocess.check_output([sys.executable,"
                   "sys.argv[1],sys.argv[2]])); l=[x[\"label\"] for x in t[\"records\"] if x[\"dscty\"]==24]; "
                   "print(len(l), l.index(\"Sample Radio\"), l.index(\"Sample TV\"), t[\"tv\"])' '" +
                   std::string(TEST_SOURCE_DIR) + "/tests/broadcast_app/fic_info.py' '" + dev.system("FIC_INFO.SYS") +
                   "' 2>&1");
  };
  test_x::private_x x;
  player_run::options o = run_options(x, r + "stderr.txt");
  ASSERT_EQ(player_run::run(dev.root, open_dmb() + "until dmb.starts 1 30000\nquit\n", o), 0) << tail(r + "stderr.txt");
  std::string at = table();
  int count = -1, radio_at = -1, tv_at = -1, current = -1;
  ASSERT_EQ(std::sscanf(at.c_str(), "%d %d %d %d", &count, &radio_at, &tv_at, &current), 4) << at;
  ASSERT_EQ(count, 2) << at;
  const std::string to_tv = tv_at > radio_at ? "tap right" : "tap left", to_radio = tv_at > radio_at ? "tap left" : "tap right";
  if (current != tv_at) {
    ASSERT_EQ(player_run::run(dev.root, open_dmb() + "until dmb.starts 1 30000\n" + to_tv + "\nuntil dmb.starts 2 20000\nquit\n", o), 0)
        << tail(r + "stderr.txt");
    at = table();
    ASSERT_EQ(std::sscanf(at.c_str(), "%d %d %d %d", &count, &radio_at, &tv_at, &current), 4) << at;
    ASSERT_EQ(current, tv_at) << "the TV service is current: " << at;
  }
  // The wait for a "no signal" is expected to run out: the search goes on.
  std::string keys = open_dmb() + "until dmb.starts 1 30000\nuntil engine_state 1302 10000\nstate " + r +
                     "tv.json\n" + to_radio + "\nuntil dmb.last_status -600 15000\nstate " + r + "radio.json\n" +
                     to_tv + "\nuntil dmb.starts 2 30000\nuntil engine_state 1302 10000\nstate " + r +
                     "back.json\nquit\n";
  ASSERT_EQ(player_run::run(dev.root, keys, o), 0) << tail(r + "stderr.txt");
  std::string tv = slurp(r + "tv.json");
  EXPECT_EQ(json_field(dmb_of(tv), "list_pos"), tv_at) << tv;
  EXPECT_EQ(json_field(tv, "engine_state"), 1302) << tv;
  std::string radio = slurp(r + "radio.json");
  EXPECT_EQ(json_field(dmb_of(radio), "list_pos"), radio_at) << radio;
  EXPECT_EQ(json_field(dmb_of(radio), "last_status"), 0) << radio << tail(r + "stderr.txt");
  EXPECT_NE(json_field(radio, "engine_state"), 1302) << "nothing plays: " << radio;
  std::string back = slurp(r + "back.json");
  EXPECT_EQ(json_field(dmb_of(back), "list_pos"), tv_at) << back;
  EXPECT_EQ(json_field(dmb_of(back), "starts"), 2) << back;
  EXPECT_EQ(json_field(back, "engine_state"), 1302) << "the TV channel plays again: " << back << tail(r + "stderr.txt");
}

// The first open has no channel table: the scan makes one and then tunes its
// first TV channel, whose live stream must play like after a start with the
// table already saved.
TEST(DmbRun, AfterTheFirstScanTheFirstTvChannelPlays) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_scan_play");
  dev.ensemble("a");
  dev.freq_list("181280\r\n");
  const std::string r = dev.root + "/";
  std::string script = open_dmb() + "until engine_state 1302 30000\nstate " + r + "playing.json\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0);
  ASSERT_TRUE(fs::exists(dev.system("FIC_INFO.SYS")));
  std::string playing = slurp(r + "playing.json");
  EXPECT_EQ(json_field(playing, "app"), kDmb) << playing;
  EXPECT_EQ(json_field(playing, "engine_state"), 1302) << playing << slurp(r + "stderr.txt");
  std::string d = dmb_of(playing);
  EXPECT_EQ(json_field(d, "scan_state"), 0) << d;
  EXPECT_EQ(json_field(d, "last_status"), 0) << d;
  // Joining the broadcast in its middle is no decoder error for the terminal.
  const std::string err = slurp(r + "stderr.txt");
  EXPECT_EQ(err.find(" @ 0x"), std::string::npos) << tail(r + "stderr.txt");
}

TEST(DmbRun, WithoutTheTunerTheBoxSaysSoAndBackLeaves) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_none");
  const std::string r = dev.root + "/";
  // The scan of the built-in frequencies finds no tuner and says so (until
  // it tries again): the dump that saw it, the box, then back at once.
  std::string script = open_dmb() + "until app 14 20000\nuntil dmb.last_status -620 60000 state " + r +
                       "none.json\nsync\nscreenshot " + r + "none.png\n" +
                       "tap back\nuntil app 5 10000\nuntil box_state 0 10000\nstate " + r + "back.json\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, "")), 0);
  std::string none = slurp(r + "none.json");
  EXPECT_EQ(json_field(none, "app"), kDmb) << none;
  EXPECT_EQ(json_field(dmb_of(none), "last_status"), -620) << none;
  // The scan made the frequency list with the built-in frequencies.
  std::string list = slurp(dev.system("DMB_FREQ_LIST.txt"));
  EXPECT_EQ(list.rfind("181280\r\n183008\r\n", 0), 0u) << list;
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 18) << list;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r + "none.png").c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  // The message box (254x84, centred) is up over the screen.
  EXPECT_NE(pixel(shot, 240, 136), 0u);
  g_object_unref(shot);
  std::string back = slurp(r + "back.json");
  EXPECT_EQ(json_field(back, "app"), kMainMenu) << back;
  EXPECT_EQ(json_field(back, "box_state"), 0) << back;
}

TEST(DmbRun, ADamagedChannelTableIsScannedAgain) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_damaged");
  dev.ensemble("a");
  dev.freq_list("181280\r\n");
  std::ofstream(dev.system("FIC_INFO.SYS"), std::ios::binary) << std::string(300, '\x55');
  const std::string r = dev.root + "/";
  std::string script = open_dmb() + "until dmb.starts 1 30000\nuntil dmb.scan_state 0 30000\nstate " + r +
                       "after.json\ntap back\nuntil app 5 10000\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, "")), 0);
  std::string after = slurp(r + "after.json");
  EXPECT_EQ(json_field(dmb_of(after), "scan_state"), 0) << after;
  EXPECT_EQ(json_field(dmb_of(after), "list_count"), 1) << after;
  EXPECT_EQ(compare_with_declarations(dev.system("FIC_INFO.SYS"), {dev.root + "/tuner/a/services.json"}), "same\n");
}

TEST(DmbRun, ARecordingOfTheLiveRadioChannelIsItsLayerIIStream) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_record");
  dev.ensemble("a");
  dev.freq_list("181280\r\n");
  const std::string r = dev.root + "/";
  // The scan and the first TV channel, then select switches to the radio
  // band, whose first channel plays; the panels hide after a while: the
  // function key shows them, a second press records, a third stops.
  std::string script = open_dmb() + "until dmb.starts 1 30000\ntap select\nuntil dmb.started_band 1 20000\n" +
                       "until engine_state 1302 15000\nuntil-not dmb.history 0 15000\nsync\n" +
                       "state " + r + "playing.json\nscreenshot " + r + "playing.png\n" +
                       "until dmb.panel_mode 17 5000\n" +
                       "tap f1\nuntil-not dmb.panel_mode 17 5000\ntap f1\nuntil dmb.recording 1 5000\n"
                       "until dmb.rec_seconds 3 30000\nsync\nstate " + r + "recording.json\n" +
                       "screenshot " + r + "recording.png\n" +
                       "tap f1\nuntil dmb.recording 0 5000\nuntil dmb.stop_reason 0 5000\nstate " + r + "stopped.json\n" +
                       "tap back\nuntil app 5 10000\nstate " + r + "background.json\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0);
  std::string playing = slurp(r + "playing.json");
  EXPECT_EQ(json_field(dmb_of(playing), "band"), 1) << playing;
  EXPECT_EQ(json_field(dmb_of(playing), "stop_reason"), 0) << playing << slurp(r + "stderr.txt");
  EXPECT_EQ(json_field(playing, "engine_state"), 1302) << playing;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r + "playing.png").c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  // The channel's label in the text history, in the label colour.
  int label_pixels = 0;
  for (int y = 143; y < 164; ++y)
    for (int x = 83; x < 328; ++x) label_pixels += pixel(shot, x, y) == q565(0x8BFD01);
  EXPECT_GT(label_pixels, 20);
  g_object_unref(shot);

  std::string recording = slurp(r + "recording.json");
  EXPECT_EQ(json_field(dmb_of(recording), "recording"), 1) << recording;
  EXPECT_EQ(json_field(dmb_of(recording), "stop_reason"), 1) << recording;
  EXPECT_GE(json_field(dmb_of(recording), "rec_seconds"), 2) << recording;
  // The recording clock "0:00:0N" is whole: its last digit at x 463..470.
  GdkPixbuf* rec_shot = gdk_pixbuf_new_from_file((r + "recording.png").c_str(), nullptr);
  ASSERT_NE(rec_shot, nullptr);
  int clock_pixels = 0;
  for (int y = 234; y < 250; ++y)
    for (int x = 463; x < 471; ++x) clock_pixels += pixel(rec_shot, x, y) == q565(0xD0F1F7);
  EXPECT_GT(clock_pixels, 5) << "the clock's last digit";
  g_object_unref(rec_shot);

  std::string stopped = slurp(r + "stopped.json");
  EXPECT_EQ(json_field(dmb_of(stopped), "recording"), 0) << stopped;
  EXPECT_EQ(json_field(dmb_of(stopped), "stop_reason"), 0) << stopped;

  // Back while receiving: the application stays the background player.
  std::string background = slurp(r + "background.json");
  EXPECT_EQ(json_field(background, "app"), kMainMenu) << background;
  EXPECT_NE(background.find("\"slots\": [14,"), std::string::npos) << background;

  std::vector<fs::path> files;
  if (fs::exists(dev.root + "/hdd/RECORD/DMB"))
    for (auto& e : fs::directory_iterator(dev.root + "/hdd/RECORD/DMB")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  // "Radio Café": the name holds the label as it is.
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("DMB_Radio Caf\xc3\xa9_", 0), 0u) << name;
  EXPECT_EQ(files[0].extension(), ".mp2");
  auto size = fs::file_size(files[0]);
  EXPECT_GT(size, 16000u) << "about two seconds at 128 kbit/s";
  // The recording ends on a whole frame: ffprobe's last packet ends at the file's end.
  const std::string frames = capture("ffprobe -v error -show_entries packet=pos,size -of csv=p=0 '" +
                                     files[0].string() + "' | tail -n 1");
  long long last_pos = -1, last_size = -1;
  ASSERT_EQ(std::sscanf(frames.c_str(), "%lld,%lld", &last_pos, &last_size), 2) << frames;
  EXPECT_EQ(uint64_t(last_pos + last_size), size) << "the last frame is whole";
  std::string probe = capture("ffprobe -v error -show_entries stream=codec_name,sample_rate -of compact '" +
                              files[0].string() + "' 2>&1");
  EXPECT_NE(probe.find("codec_name=mp2"), std::string::npos) << probe;
  std::string decoded = capture("ffmpeg -v error -i '" + files[0].string() + "' -f null - 2>&1 | head -c 2000");
  EXPECT_EQ(decoded, "") << "the recording decodes without errors";
  // Entered in the file database, written back at the power-off.
  std::string db = slurp(dev.root + "/hdd/.system/R7_ENTRY.SYS");
  std::string wide;  // the name as the database keeps it, UCS-2LE
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const int len = c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    unsigned u = len == 1 ? c : c & (len == 2 ? 0x1Fu : 0x0Fu);
    for (int k = 1; k < len && i + k < name.size(); ++k) u = u << 6 | (static_cast<unsigned char>(name[i + k]) & 0x3Fu);
    wide += static_cast<char>(u & 0xFF);
    wide += static_cast<char>(u >> 8);
    i += static_cast<size_t>(len);
  }
  EXPECT_NE(db.find(wide), std::string::npos) << "the recording's node";
}

// A user's television recording: recorded from the live channel, then found
// in the browser and played by the movie player with its duration, its
// clock running and its picture. Every step waits on the player's state.
namespace {

// The key presses that record the first TV channel until the recording clock
// shows `seconds` and stop it, then go back to the main menu (reception
// going on) and open the browser's RECORD/DMB folder, its state dumped into
// `folder_state`.
std::string record_tv_and_open_its_folder(int seconds, const std::string& folder_state) {
  return open_dmb() + "until app 14 10000\nuntil dmb.starts 1 60000\nuntil dmb.panel_mode 17 10000\n"
         // the panels, then the recording
         "tap f1\nuntil-not dmb.panel_mode 17 5000\ntap f1\nuntil dmb.recording 1 5000\n"
         "until dmb.rec_seconds " + std::to_string(seconds) + " 30000\ntap f1\nuntil dmb.recording 0 5000\n"
         "tap back\nuntil app 5 5000\ntap left\ntap select\nuntil app 4 5000\n"
         "until browser.folder_path / 5000\ntap select\nuntil browser.folder_path /RECORD 5000\n"
         "tap select\nuntil browser.folder_path /RECORD/DMB 5000\nstate " + folder_state + "\n";
}

// The files of the disk's RECORD/DMB folder.
std::vector<fs::path> dmb_recordings(const Device& dev) {
  std::vector<fs::path> files;
  if (fs::exists(dev.root + "/hdd/RECORD/DMB"))
    for (auto& e : fs::directory_iterator(dev.root + "/hdd/RECORD/DMB")) files.push_back(e.path());
  return files;
}

}  // namespace

TEST(DmbRun, ARecordingOfTheLiveTvChannelPlaysFromTheBrowser) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_tv_record");
  dev.ensemble("a");
  dev.freq_list("181280\r\n");
  const std::string r = dev.root + "/";
  const std::string script = record_tv_and_open_its_folder(8, r + "folder.json") +
                             "tap select\nuntil app 1 10000\nuntil position_s 3 20000\nstate " + r +
                             "playing.json\nsync\nscreenshot " + r + "playing.png\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0);
  const std::vector<fs::path> files = dmb_recordings(dev);
  ASSERT_EQ(files.size(), 1u) << tail(r + "stderr.txt");
  EXPECT_EQ(files[0].extension(), ".dmb");
  const double probed =
      std::atof(capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + files[0].string() + "'").c_str());
  EXPECT_GT(probed, 7.0) << "eight seconds recorded";
  // It holds the tuner's blocks as they came, every one whole (its last
  // packet may be cut where the last block ends), and decodes without a
  // broken frame.
  const std::string ts = slurp(files[0].string());
  EXPECT_EQ(ts.size() % 512, 0u) << ts.size();
  // A recording starts wherever the broadcast is, often inside a picture: the
  // video decoder's remarks on its first pictures are no fault of the file.
  // Nothing else may be damaged, its end least of all.
  EXPECT_EQ(capture("ffmpeg -v error -i '" + files[0].string() +
                    "' -f null - 2>&1 | grep -v '^\\[mpeg4 @' | tail -c 2000"),
            "");

  std::string folder = slurp(r + "folder.json");
  EXPECT_NE(folder.find("\"folder_path\": \"/RECORD/DMB\""), std::string::npos) << folder;
  std::string playing = slurp(r + "playing.json");
  ASSERT_EQ(json_field(playing, "app"), 1) << playing << tail(r + "stderr.txt");
  EXPECT_NE(playing.find("\"path\": \"/mnt/hdd/RECORD/DMB/" + files[0].filename().string() + "\""), std::string::npos)
      << playing;
  EXPECT_EQ(json_field(playing, "engine_state"), 1302) << playing;
  EXPECT_EQ(json_field(playing, "position_s"), 3) << playing;
  EXPECT_NEAR(json_field(playing, "duration_s"), probed, 1.5) << playing;
  EXPECT_EQ(json_field(playing, "box_state"), 0) << "no message over the film: " << playing;
  // The recorded test picture fills the panel: its colour bars, not black.
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r + "playing.png").c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  std::set<uint32_t> colours;
  int lit = 0;
  for (int y = 40; y < 220; y += 2)
    for (int x = 0; x < 480; x += 2) {
      uint32_t c = pixel(shot, x, y);
      colours.insert(c);
      lit += c != 0;
    }
  g_object_unref(shot);
  EXPECT_GT(lit, 240 * 90 / 2) << "at least half the picture area lit";
  EXPECT_GE(colours.size(), 8u) << "the colour bars";
}

// A television recording stopped by the user once it holds a second (the
// file is opened a second after the recording clock starts: stopped as the
// clock shows 2 s, it holds about one), played from the browser: it ends as
// a film does, with no message, and its length is the recording's.
TEST(DmbRun, AOneSecondTvRecordingPlaysToItsEnd) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_short_record");
  dev.ensemble("a");
  dev.freq_list("181280\r\n");
  const std::string r = dev.root + "/";
  const std::string script = record_tv_and_open_its_folder(2, r + "folder.json") +
                             "tap select\nuntil app 1 10000\nuntil engine_state 1302 20000\nstate " + r +
                             "playing.json\nuntil movie.play_state 3 30000\nuntil engine_state 1306 10000\nsync\n"
                             "state " + r + "end.json\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0);
  const std::vector<fs::path> files = dmb_recordings(dev);
  ASSERT_EQ(files.size(), 1u) << tail(r + "stderr.txt");
  const double probed =
      std::atof(capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + files[0].string() + "'").c_str());
  EXPECT_GT(probed, 0.5) << "about a second recorded";
  const std::string playing = slurp(r + "playing.json");
  EXPECT_EQ(json_field(playing, "app"), 1) << playing;
  EXPECT_EQ(json_field(playing, "engine_state"), 1302) << playing;
  EXPECT_LE(json_field(playing, "duration_s"), probed + 1.5) << playing;
  const std::string end = slurp(r + "end.json");
  EXPECT_EQ(json_field(end, "engine_state"), 1306) << end;
  EXPECT_EQ(json_field(end, "box_state"), 0) << "no message: " << end << tail(r + "stderr.txt");
}

// Television recordings lost with SIGKILL in their first second on disk,
// once their file holds the given bytes: the next start tells each one, and
// one it keeps plays from the browser with its pictures and no message (a
// recording cut before the broadcast's first key picture is removed and told
// as unfinished, never kept to say "Unsupported codec." when played).
TEST(DmbRun, ATvRecordingCutByAKillIsKeptOnlyWhenItPlays) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  for (uintmax_t bytes : {8192u, 45056u, 65536u}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes on disk");
    Device dev("dmb_killed_" + std::to_string(bytes));
    dev.ensemble("a");
    dev.freq_list("181280\r\n");
    const std::string r = dev.root + "/";
    test_x::private_x x;
    const std::string record = open_dmb() + "until app 14 10000\nuntil dmb.starts 1 60000\nuntil dmb.panel_mode 17 10000\n"
                               "tap f1\nuntil-not dmb.panel_mode 17 5000\ntap f1\nuntil dmb.recording 1 5000\nwait 600000\n";
    const pid_t pid = player_run::start(dev.root, record, run_options(x, r + "stderr.txt"));
    ASSERT_GT(pid, 0);
    bool reached = false;
    for (int i = 0; i < 6000 && !reached; ++i) {
      const std::vector<fs::path> files = dmb_recordings(dev);
      std::error_code ec;
      reached = files.size() == 1 && fs::file_size(files[0], ec) >= bytes && !ec;
      if (!reached) usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(reached) << "the recording did not reach its bytes" << tail(r + "stderr.txt");

    // The next start's report; a kept recording is then played from the browser.
    const std::string again = "until app 5 30000\nuntil box_state 1 15000\nstate " + r + "started.json\nquit\n";
    ASSERT_EQ(player_run::run(dev.root, again, run_options(x, r + "stderr2.txt")), 0) << tail(r + "stderr2.txt");
    std::string started = slurp(r + "started.json");
    for (size_t at; (at = started.find("\\u000a")) != std::string::npos;) started.replace(at, 6, " ");
    if (dmb_recordings(dev).empty()) {
      EXPECT_EQ(started.find("recording kept"), std::string::npos) << started;
      EXPECT_NE(started.find("1 unfinished file removed"), std::string::npos) << started;
      continue;
    }
    EXPECT_NE(started.find("1 recording kept"), std::string::npos) << started;
    const std::string play = "until app 5 30000\ntap right\ntap right\ntap right\ntap right\ntap select\n"
                             "until app 4 5000\nuntil browser.folder_path / 5000\ntap select\n"
                             "until browser.folder_path /RECORD 5000\ntap select\n"
                             "until browser.folder_path /RECORD/DMB 5000\ntap select\nuntil app 1 10000\n"
                             "until-not video_frames 0 20000\nstate " + r + "playing.json\nquit\n";
    ASSERT_EQ(player_run::run(dev.root, play, run_options(x, r + "stderr3.txt")), 0) << tail(r + "stderr3.txt");
    const std::string playing = slurp(r + "playing.json");
    EXPECT_EQ(json_field(playing, "app"), 1) << playing;
    EXPECT_GT(json_field(playing, "video_frames"), 0) << "the kept recording shows its pictures: " << playing;
    EXPECT_EQ(json_field(playing, "box_state"), 0) << "no message: " << playing;
  }
}

namespace {

// A device whose ensemble "a" loses its lock six seconds after it was gained,
// for the given time.
void lose_signal(const Device& dev, int for_ms) {
  dev.ensemble("a");
  std::ofstream(dev.root + "/tuner/a/ensemble.txt", std::ios::app) << "signal_loss 6000 " << for_ms << "\n";
  dev.freq_list("181280\r\n");
}

// The key script up to the lost signal on the radio channel after the first
// TV channel, with its state dump and screenshot as r + "lost.json" and
// r + "lost.png".
std::string until_signal_lost(const std::string& r) {
  return open_dmb() + "until dmb.starts 1 30000\ntap select\nuntil dmb.started_band 1 20000\n" +
         "until dmb.last_status -610 30000\nsync\nstate " + r + "lost.json\nscreenshot " + r + "lost.png\n";
}

// The width of the status line's box (its row above the text) in a screenshot.
int status_box_width(const std::string& png) {
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!shot) return -1;
  int box = 0;
  for (int x = 0; x < 368; ++x) box += pixel(shot, x, 119) == q565(0x101010);
  g_object_unref(shot);
  return box;
}

}  // namespace

TEST(DmbRun, ALostSignalIsShownAndReceptionComesBack) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_lost");
  lose_signal(dev, 6000);
  const std::string r = dev.root + "/";
  // The radio channel after the first TV channel: its lock drops six seconds
  // after the retune, comes back six seconds later, and the ten-second retry
  // tunes again.
  std::string script = until_signal_lost(r) + "until dmb.stop_reason 0 60000\nuntil engine_state 1302 30000\nstate " +
                       r + "back.json\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0);
  std::string lost = slurp(r + "lost.json");
  EXPECT_EQ(json_field(dmb_of(lost), "last_status"), -610) << lost;
  EXPECT_EQ(json_field(dmb_of(lost), "stop_reason"), 2) << lost;
  // "Cannot receive signal." on the status line across the picture area: 22
  // glyphs of 8 pixels and 4 pixels of box either side.
  EXPECT_EQ(status_box_width(r + "lost.png"), 22 * 8 + 8);
  std::string back = slurp(r + "back.json");
  EXPECT_EQ(json_field(dmb_of(back), "stop_reason"), 0) << back;
  EXPECT_EQ(json_field(dmb_of(back), "last_status"), 0) << back;
  EXPECT_EQ(json_field(back, "engine_state"), 1302) << back;
}

// With the menu in Russian the lost signal is told in Russian: the status
// box holds "Нет сигнала." (12 glyphs), not the English text.
TEST(DmbRun, ALostSignalIsToldInTheMenuLanguage) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_lost_ru");
  lose_signal(dev, 60000);
  set_settings(dev, "34=7");
  const std::string r = dev.root + "/";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, until_signal_lost(r) + "quit\n", run_options(x, r + "stderr.txt")), 0);
  std::string lost = slurp(r + "lost.json");
  EXPECT_EQ(json_field(dmb_of(lost), "last_status"), -610) << lost;
  EXPECT_EQ(status_box_width(r + "lost.png"), 12 * 8 + 8);
}

namespace {

// Mean squared error of two RGB pictures of one size, as PSNR in dB.
double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  double mse = se / double(n);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The pixbuf's RGB bytes, rows packed.
std::vector<uint8_t> rgb_of(GdkPixbuf* pb) {
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  std::vector<uint8_t> out;
  out.reserve(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t p = pixel(pb, x, y);
      out.push_back(uint8_t(p >> 16));
      out.push_back(uint8_t(p >> 8));
      out.push_back(uint8_t(p));
    }
  return out;
}

}  // namespace

// The popup's screenshot while a TV channel plays: a BMP in RECORD/SCREENSHOT
// that holds the channel's picture, compared with ffmpeg's decode of the
// transport stream the tuner delivers (the frame that fits best, since the
// stream is cycled and the moment of the shot is not known to the frame).
TEST(DmbRun, TheScreenshotOfATvChannelHoldsItsPicture) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_shot");
  dev.ensemble("a");
  dev.freq_list("181280\r\n");
  const std::string r = dev.root + "/";
  // Menu key twice (the first shows the hidden panels), up to the popup's
  // last item (Screenshot), select.
  std::string script = open_dmb() + "until dmb.starts 1 30000\nuntil engine_state 1302 15000\n"
                       "until dmb.panel_mode 17 10000\n" +
                       "tap f2\nuntil-not dmb.panel_mode 17 5000\ntap f2\nuntil app 12 3000\ntap up\nuntil popup.item 32 2000\n" +
                       "state " + r + "popup.json\ntap select\nuntil app 14 3000\nuntil dmb.busy_box 0 5000\n"
                       "until box_state 0 5000\nsync\n" +
                       "state " + r + "shot.json\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0);
  std::string popup = slurp(r + "popup.json");
  EXPECT_EQ(json_field(popup, "app"), 12) << popup;
  std::string shot_state = slurp(r + "shot.json");
  EXPECT_EQ(json_field(shot_state, "app"), kDmb) << shot_state;
  EXPECT_EQ(json_field(shot_state, "box_state"), 0) << "the progress box closed: " << shot_state;
  EXPECT_EQ(json_field(shot_state, "engine_state"), 1302) << "the channel plays on: " << shot_state;

  std::vector<fs::path> files;
  if (fs::exists(dev.root + "/hdd/RECORD/SCREENSHOT"))
    for (auto& e : fs::directory_iterator(dev.root + "/hdd/RECORD/SCREENSHOT")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u) << slurp(r + "stderr.txt");
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("Sample TV_", 0), 0u) << name;
  EXPECT_EQ(files[0].extension(), ".bmp");
  GdkPixbuf* bmp = gdk_pixbuf_new_from_file(files[0].c_str(), nullptr);
  ASSERT_NE(bmp, nullptr) << "the BMP reads";
  const int w = gdk_pixbuf_get_width(bmp), h = gdk_pixbuf_get_height(bmp);
  ASSERT_GT(w, 16);
  ASSERT_GT(h, 16);
  std::vector<uint8_t> got = rgb_of(bmp);
  g_object_unref(bmp);
  // Every frame of the stream, at the screenshot's size.
  std::string frames = capture("ffmpeg -v error -i '" + dev.root + "/tuner/a/subch_2.bin' -vf scale=" +
                               std::to_string(w) + ":" + std::to_string(h) + " -f rawvideo -pix_fmt rgb24 -");
  const size_t size = got.size();
  ASSERT_GE(frames.size(), size * 10) << "ffmpeg decodes the channel's stream";
  double best = 0;
  for (size_t at = 0; at + size <= frames.size(); at += size)
    best = std::max(best, psnr(got.data(), reinterpret_cast<const uint8_t*>(frames.data()) + at, size));
  EXPECT_GT(best, 20.0) << "the screenshot is a frame of the channel (best PSNR " << best << " dB)";
  // Entered in the file database, written back at the power-off.
  std::string db = slurp(dev.root + "/hdd/.system/R7_ENTRY.SYS");
  std::string wide;
  for (char c : name) {
    wide += c;
    wide += '\0';
  }
  EXPECT_NE(db.find(wide), std::string::npos) << "the screenshot's node";
}

// A DAB channel whose PAD carries two dynamic labels and a JPEG slide as MOT
// data (made by dabpad.py, put into the ensemble by dab_ensemble.py). The
// slide turns the radio layout into the slideshow layout, and a label that
// comes after it (the sub-channel is cycled) lies over the picture area.
class DmbSlides : public ::testing::Test {
 protected:
  using colours_t = uint8_t[4][3];
  static constexpr int kOverlayTries = 3;
  static constexpr colours_t kQuarters = {{220, 40, 40}, {40, 200, 60}, {50, 60, 220}, {230, 220, 40}};
  // A w x h picture of four coloured quarters written by cjpeg (with the
  // given switches) as the device folder's `name`.
  static bool make_slide(const std::string& root, const std::string& name, int w, int h, const colours_t& colours,
                         const std::string& switches = "") {
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ppm.append(reinterpret_cast<const char*>(colours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)]), 3);
    std::ofstream(root + "/" + name + ".ppm", std::ios::binary) << ppm;
    return sh("cd '" + root + "' && cjpeg -quality 90 " + switches + " " + name + ".ppm > " + name) == 0;
  }
  // The channel's PAD: two labels, then the given slides (device folder
  // names), over six seconds of tone; true when the ensemble was written.
  static bool ensemble(Device& dev, const std::string& slides) {
    const std::string r = dev.root + "/";
    if (sh("cd '" + dev.root + "' && ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=48000,aformat=channel_layouts=stereo' -t 6 tone.wav"
           " && twolame --quiet -b 128 -s 48000 -R 512 tone.wav tone.mp2"
           " && python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/broadcast/dabpad.py' tone.mp2 pad.mp2"
           " --label 'Now: slides test' --label 'Next: the news' " + slides) != 0)
      return false;
    if (sh("python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/dab_ensemble/dab_ensemble.py' '" + r +
           "tuner/a' --preset a --audio '" + r + "pad.mp2' >/dev/null") != 0)
      return false;
    dev.freq_list("181280\r\n");
    return true;
  }
  // Runs the scan, switches to the radio band and waits for the slide and
  // the label over it; true when the run ended in order.
  bool run(Device& dev) {
    const std::string r = dev.root + "/";
    // A 160x120 slide of four coloured quarters; the labels and the slide
    // come in the tone's first seconds.
    if (!make_slide(dev.root, "slide.jpg", 160, 120, kQuarters) || !ensemble(dev, "--slide slide.jpg")) return false;
    std::string script = open_dmb() + "until dmb.starts 1 30000\ntap select\nuntil dmb.started_band 1 20000\n" +
                         "until-not dmb.history 0 15000\nsync\nscreenshot " + r + "radio.png\nstate " + r +
                         "radio.json\n" + "until-not dmb.slides_shown 0 15000\nsync\nscreenshot " + r +
                         "slide.png\nstate " + r + "slide.json\n";
    // The label lasts 5 s and a slide that comes again ends it, so the
    // picture of it counts only when the state before and after it shows the
    // same label still over the same slide: up to three tries.
    for (int i = 0; i < kOverlayTries; ++i) {
      const std::string n = r + "overlay" + std::to_string(i);
      script += "until dmb.overlay 1 15000\nstate " + n + "a.json\nsync\nscreenshot " + n + ".png\nstate " + n +
                "b.json\n";
    }
    script += "quit\n";
    test_x::private_x x;
    return player_run::run(dev.root, script, run_options(x, r + "stderr.txt")) == 0;
  }
  // Mean colours of the quarters of a w x h picture at (x0, y0) in the
  // screenshot, each checked against the colours it was made of.
  static void expect_quarters(const std::string& png, int x0, int y0, int w, int h, const colours_t& colours) {
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    ASSERT_NE(shot, nullptr) << png;
    for (int q = 0; q < 4; ++q) {
      const int qx = x0 + (q & 1) * (w / 2), qy = y0 + (q >> 1) * (h / 2);
      double sum[3] = {0, 0, 0};
      int n = 0;
      for (int y = qy + h / 12; y < qy + h / 2 - h / 12; ++y)
        for (int x = qx + w / 16; x < qx + w / 2 - w / 16; ++x, ++n) {
          uint32_t p = pixel(shot, x, y);
          sum[0] += p >> 16;
          sum[1] += (p >> 8) & 255;
          sum[2] += p & 255;
        }
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(sum[c] / n, colours[q][c], 16.0) << png << " quarter " << q << " channel " << c;
    }
    g_object_unref(shot);
  }
};

TEST_F(DmbSlides, TheSlideTakesThePictureAreaAndALabelLiesOverIt) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_slides");
  ASSERT_TRUE(run(dev)) << tail(dev.root + "/stderr.txt");
  const std::string r = dev.root + "/";
  // Before the slide: the radio layout with the channel's label in green.
  std::string radio = slurp(r + "radio.json");
  EXPECT_EQ(json_field(dmb_of(radio), "layout"), 1) << radio << slurp(r + "stderr.txt");
  GdkPixbuf* lshot = gdk_pixbuf_new_from_file((r + "radio.png").c_str(), nullptr);
  ASSERT_NE(lshot, nullptr);
  int green = 0;
  for (int y = 143; y < 164; ++y)
    for (int x = 83; x < 328; ++x) green += pixel(lshot, x, y) == q565(0x8BFD01);
  g_object_unref(lshot);
  EXPECT_GT(green, 20) << "the channel's label in the history";

  // The slide came as a MOT object: the slideshow layout, sound going on.
  std::string slide = slurp(r + "slide.json");
  EXPECT_EQ(json_field(dmb_of(slide), "layout"), 2) << slide;
  EXPECT_EQ(json_field(slide, "engine_state"), 1302) << "the sound plays on: " << slide;
  EXPECT_EQ(json_field(dmb_of(slide), "stop_reason"), 0) << slide;

  // A dynamic label over the slide: white text in the bottom rows, centred.
  std::string shot, before, after;
  for (int i = 0; i < kOverlayTries && shot.empty(); ++i) {
    const std::string n = r + "overlay" + std::to_string(i);
    before = slurp(n + "a.json");
    after = slurp(n + "b.json");
    const std::string a = dmb_of(before), b = dmb_of(after);
    if (json_field(a, "overlay") == 1 && json_field(b, "overlay") == 1 &&
        json_field(a, "overlays") == json_field(b, "overlays") &&
        json_field(a, "slides_shown") == json_field(b, "slides_shown"))
      shot = n + ".png";
  }
  ASSERT_FALSE(shot.empty()) << "no label stayed over the slide for its picture; last states:\n" << before << "\n"
                             << after;
  EXPECT_EQ(json_field(dmb_of(after), "layout"), 2) << after;
  GdkPixbuf* oshot = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
  ASSERT_NE(oshot, nullptr);
  int text = 0, left = 0, right = 0;
  for (int y = 208; y < 251; ++y)
    for (int x = 10; x < 358; ++x)
      if (pixel(oshot, x, y) == q565(0xFFFFFF)) {
        ++text;
        (x < 184 ? left : right) += 1;
      }
  g_object_unref(oshot);
  EXPECT_GT(text, 40) << "the label's text over the slide";
  EXPECT_GT(left, 10);
  EXPECT_GT(right, 10) << "the line is centred";
}

// The slide's picture in the picture area, centred in 368x272, drawn by the
// image decoder on its own layer while the radio's sound plays on.
TEST_F(DmbSlides, TheSlidesPictureShows) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_slide_picture");
  ASSERT_TRUE(run(dev)) << tail(dev.root + "/stderr.txt");
  expect_quarters(dev.root + "/slide.png", (368 - 160) / 2, (272 - 120) / 2, 160, 120, kQuarters);
}

// Slides in a row: a whole one, one cut short, one whose coded data is noise
// (its end marker kept), then a progressive one, and the stream comes round to
// the first again. The one cut short shows as far as it decodes, black below;
// the noisy one leaves it on the screen; the progressive one, decoded on the
// main processor, replaces it, and the first shows again after it. The radio joins the cycled stream anywhere: each step
// waits for its slide by the slide's length.
TEST_F(DmbSlides, DamagedSlidesLeaveTheLastPictureAndAProgressiveOneShows) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_slide_row");
  const std::string r = dev.root + "/";
  static constexpr colours_t kOther = {{200, 60, 200}, {60, 200, 200}, {200, 200, 60}, {120, 120, 120}};
  ASSERT_TRUE(make_slide(dev.root, "s1.jpg", 160, 120, kQuarters));
  ASSERT_TRUE(make_slide(dev.root, "whole.jpg", 160, 120, kOther, "-optimize"));
  ASSERT_TRUE(make_slide(dev.root, "s4.jpg", 120, 90, kOther, "-progressive"));
  std::ifstream f(r + "whole.jpg", std::ios::binary);
  std::string whole((std::istreambuf_iterator<char>(f)), {});
  ASSERT_GT(whole.size(), 600u);
  std::ofstream(r + "s2.jpg", std::ios::binary) << whole.substr(0, whole.size() * 2 / 3);
  std::string noisy = whole;
  for (size_t i = noisy.size() / 2; i + 2 < noisy.size(); ++i) noisy[i] = char(i * 131 + 7);
  std::ofstream(r + "s3.jpg", std::ios::binary) << noisy;
  std::set<uintmax_t> sizes;
  for (const char* n : {"s1.jpg", "s2.jpg", "s3.jpg", "s4.jpg"}) sizes.insert(fs::file_size(r + n));
  ASSERT_EQ(sizes.size(), 4u) << "each slide is known by its length";
  auto length_of = [&](const char* n) { return std::to_string(fs::file_size(r + n)); };
  ASSERT_TRUE(ensemble(dev, "--slide s1.jpg --slide s2.jpg --slide s3.jpg --slide s4.jpg"));
  std::string script = open_dmb() + "until dmb.starts 1 30000\ntap select\nuntil dmb.started_band 1 20000\n" +
                       "until dmb.slide_length " + length_of("s1.jpg") + " 20000\nsync\nscreenshot " + r +
                       "first.png\n" + "until dmb.slide_length " + length_of("s3.jpg") + " 15000 state " + r +
                       "damaged.json\nsync\nscreenshot " + r + "damaged.png\n" +
                       "until dmb.slide_length " + length_of("s4.jpg") + " 15000 state " + r +
                       "progressive.json\nsync\nscreenshot " + r + "progressive.png\n" + "until dmb.slide_length " +
                       length_of("s1.jpg") + " 15000\nsync\nscreenshot " + r + "again.png\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0) << tail(r + "stderr.txt");
  std::string damaged = slurp(r + "damaged.json");
  EXPECT_EQ(json_field(dmb_of(damaged), "slide_length"), int(fs::file_size(r + "s3.jpg"))) << damaged
                                                                                            << slurp(r + "stderr.txt");
  EXPECT_EQ(json_field(dmb_of(damaged), "layout"), 2) << damaged;
  EXPECT_EQ(json_field(damaged, "engine_state"), 1302) << "the sound plays on: " << damaged;
  std::string progressive = slurp(r + "progressive.json");
  EXPECT_EQ(json_field(dmb_of(progressive), "slide_length"), int(fs::file_size(r + "s4.jpg"))) << progressive;
  expect_quarters(r + "first.png", (368 - 160) / 2, (272 - 120) / 2, 160, 120, kQuarters);
  {
    // The cut slide's top half (its upper quarters) and black at its foot.
    GdkPixbuf* shot = gdk_pixbuf_new_from_file((r + "damaged.png").c_str(), nullptr);
    ASSERT_NE(shot, nullptr);
    const int x0 = (368 - 160) / 2, y0 = (272 - 120) / 2;
    for (int q = 0; q < 2; ++q) {
      const uint32_t p = pixel(shot, x0 + 40 + q * 80, y0 + 30);
      EXPECT_NEAR(int(p >> 16), kOther[q][0], 16) << "quarter " << q;
      EXPECT_NEAR(int((p >> 8) & 255), kOther[q][1], 16) << "quarter " << q;
      EXPECT_NEAR(int(p & 255), kOther[q][2], 16) << "quarter " << q;
    }
    for (int x = x0 + 8; x < x0 + 152; x += 8) EXPECT_EQ(pixel(shot, x, y0 + 116) & 0xF0F0F0u, 0u) << x;
    g_object_unref(shot);
  }
  expect_quarters(r + "progressive.png", (368 - 120) / 2, (272 - 90) / 2, 120, 90, kOther);
  expect_quarters(r + "again.png", (368 - 160) / 2, (272 - 120) / 2, 160, 120, kQuarters);
  // Nothing of the first picture is left around the smaller one.
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r + "progressive.png").c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(pixel(shot, (368 - 160) / 2 + 4, (272 - 120) / 2 + 4), 0u) << "the first slide's corner";
  g_object_unref(shot);
}


// Slideshow "Off": the radio's texts go on in the history and no slide is
// shown, from the first start and after a retune of the channel (every start
// of the radio's sound sets which of its texts and pictures come through).
// The wait ends after three more texts than before the retune: the channel's
// PAD cycle (labels, then the slide) has come round whole since it.
TEST_F(DmbSlides, WithTheSlideshowOffNoSlideComesAfterARetune) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_slides_off");
  const std::string r = dev.root + "/";
  set_settings(dev, "124=0");
  ASSERT_TRUE(make_slide(dev.root, "slide.jpg", 160, 120, kQuarters));
  ASSERT_TRUE(ensemble(dev, "--slide slide.jpg"));
  std::string script = open_dmb() + "until dmb.starts 1 30000\ntap select\nuntil dmb.started_band 1 20000\n" +
                       "until dmb.history 2 20000 state " + r + "first.json\ntap right\n" +
                       "until dmb.history 6 60000 state " + r + "after.json\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0) << tail(r + "stderr.txt");
  const std::string first = dmb_of(slurp(r + "first.json")), after = dmb_of(slurp(r + "after.json"));
  EXPECT_EQ(json_field(first, "history"), 2) << first << tail(r + "stderr.txt");
  EXPECT_EQ(json_field(first, "slides_shown"), 0) << first;
  EXPECT_EQ(json_field(after, "history"), 6) << after << tail(r + "stderr.txt");
  EXPECT_GT(json_field(after, "starts"), json_field(first, "starts")) << "the channel was tuned again: " << after;
  EXPECT_EQ(json_field(after, "slides_shown"), 0) << after;
  EXPECT_EQ(json_field(after, "layout"), 1) << "the radio layout stays: " << after;
}

namespace {

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Reception that must go on, or end in "no signal", with the player answering
// the keys: after the script, back leaves for the main menu and the player
// ends in order (under the sanitizers: no leak, no report).
void expect_left_cleanly(const std::string& r, const std::string& back_file) {
  std::string back = slurp(r + back_file);
  EXPECT_EQ(json_field(back, "app"), kMainMenu) << back << tail(r + "stderr.txt");
  const std::string err = slurp(r + "stderr.txt");
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << tail(r + "stderr.txt");
  EXPECT_EQ(err.find("runtime error"), std::string::npos) << tail(r + "stderr.txt");
}

// One back leaves, whatever reception is doing (a second one in the main
// menu would return to reception running in the background).
const std::string kLeave = "tap back\nuntil app 5 4000\n";

}  // namespace

// The tuner hands on noise in place of every sub-channel (the FIC is sound,
// so the channel is found and tuned): nothing in the stream is a program, so
// the stream reader goes on searching it while its data comes (no "no
// signal" after a while, no picture), and the keys are answered all the
// while: back leaves.
TEST(DmbAir, GarbageBlocksInEverySubchannel) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_air_garbage");
  dev.ensemble("a");
  dev.freq_list("181280\r\n");
  uint32_t x = 20240229;
  for (const char* f : {"subch_1.bin", "subch_2.bin", "subch_3.bin"}) {
    const std::string p = dev.root + "/tuner/a/" + f;
    std::vector<uint8_t> b = bytes_of(p);
    ASSERT_FALSE(b.empty()) << p;
    for (uint8_t& v : b) v = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    write_bytes(p, b);
  }
  const std::string r = dev.root + "/";
  // The wait for a "no signal" is expected to run out: the search goes on.
  std::string script = open_dmb() + "until dmb.list_count 1 40000\nuntil dmb.last_status -600 15000\nstate " + r +
                       "garbage.json\n" + kLeave + "state " + r + "back.json\nquit\n";
  test_x::private_x xs;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(xs, r + "stderr.txt")), 0) << tail(r + "stderr.txt");
  std::string g = slurp(r + "garbage.json");
  EXPECT_EQ(json_field(g, "app"), kDmb) << g;
  EXPECT_EQ(json_field(dmb_of(g), "list_count"), 1) << "the TV service of the ensemble: " << g;
  EXPECT_EQ(json_field(dmb_of(g), "last_status"), 0) << "still searching: " << g;
  EXPECT_EQ(json_field(dmb_of(g), "starts"), 0) << "noise never plays: " << g;
  expect_left_cleanly(r, "back.json");
}

// Every FIB of every frame fails its CRC: the scan finds nothing, ends, and
// the application says so instead of waiting for the channels.
TEST(DmbAir, EveryFibFailsItsCrc) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_air_fic");
  dev.ensemble("a");
  dev.freq_list("181280\r\n");
  const std::string fic = dev.root + "/tuner/a/fic.bin";
  std::vector<uint8_t> b = bytes_of(fic);
  ASSERT_EQ(b.size() % 32, 0u);
  for (size_t at = 31; at < b.size(); at += 32) b[at] ^= 0x5A;  // the low byte of each FIB's CRC
  write_bytes(fic, b);
  const std::string r = dev.root + "/";
  // Once the scan ended, nothing starts for a while of the device's time.
  std::string script = open_dmb() + "until app 14 20000\nuntil dmb.scan_state 1 20000\nuntil dmb.scan_state 0 40000\n"
                       "wait 1500\nstate " + r +
                       "scanned.json\n" + kLeave + "state " + r + "back.json\nquit\n";
  test_x::private_x xs;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(xs, r + "stderr.txt")), 0) << tail(r + "stderr.txt");
  std::string s = slurp(r + "scanned.json");
  EXPECT_EQ(json_field(s, "app"), kDmb) << s;
  EXPECT_EQ(json_field(dmb_of(s), "scan_state"), 0) << s;
  EXPECT_EQ(json_field(dmb_of(s), "list_count"), 0) << s;
  EXPECT_EQ(json_field(dmb_of(s), "starts"), 0) << s;
  expect_left_cleanly(r, "back.json");
}

// The TV sub-channel's transport stream with a continuity error in every
// packet (each PID's counter steps by two): the channel is tuned and
// reception runs on (the sound's rate still comes from a frame header, the
// pictures play), the bars show the damage, and back leaves.
TEST(DmbAir, AContinuityErrorInEveryTransportPacket) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_air_cc");
  dev.ensemble("a");
  dev.freq_list("181280\r\n");
  const std::string ts = dev.root + "/tuner/a/subch_2.bin";
  std::vector<uint8_t> b = bytes_of(ts);
  std::vector<uint8_t> next(8192, 0);
  size_t packets = 0;
  for (size_t at = 0; at + 188 <= b.size(); at += 188) {
    if (b[at] != 0x47) continue;
    unsigned pid = (b[at + 1] & 0x1F) << 8 | b[at + 2];
    b[at + 3] = uint8_t((b[at + 3] & 0xF0) | next[pid]);
    next[pid] = uint8_t((next[pid] + 2) & 15);
    ++packets;
  }
  ASSERT_GT(packets, 100u) << "the sub-channel holds 188-byte packets";
  write_bytes(ts, b);
  const std::string r = dev.root + "/";
  // Reception runs on for a stretch of the device's time, its damage counted.
  std::string script = open_dmb() + "until dmb.starts 1 30000\nuntil engine_state 1302 15000\nwait 5000\nstate " + r +
                       "cc.json\n" + kLeave +
                       "state " + r + "back.json\nquit\n";
  test_x::private_x xs;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(xs, r + "stderr.txt")), 0) << tail(r + "stderr.txt");
  std::string c = slurp(r + "cc.json");
  EXPECT_EQ(json_field(c, "app"), kDmb) << c;
  EXPECT_GE(json_field(dmb_of(c), "starts"), 1) << c;
  EXPECT_EQ(json_field(c, "engine_state"), 1302) << c;
  EXPECT_EQ(json_field(dmb_of(c), "stop_reason"), 0) << c;
  EXPECT_LE(json_field(dmb_of(c), "signal"), 1) << "every unit is damaged: " << c;
  expect_left_cleanly(r, "back.json");
}

// A first open on a fresh device (no channel table) whose tuner finds nothing
// to scan, its ensemble's description being unreadable or missing: once the
// scan is through, the list is empty and the status line cleared, the tuning
// state is over (the panels hide and the screen turns off again), and back
// leaves.
TEST(DmbAir, AScanThatFindsNothingEndsWithAnEmptyListAndAClearedLine) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "missing" : "junk");
    Device dev(std::string("dmb_air_scan_") + (remove ? "missing" : "junk"));
    dev.ensemble("a");
    dev.freq_list("181280\r\n");
    const std::string txt = dev.root + "/tuner/a/ensemble.txt";
    if (remove) fs::remove(txt);
    else std::ofstream(txt, std::ios::binary | std::ios::trunc) << "frequency 181280\nfic fi";
    const std::string r = dev.root + "/";
    const std::string script = open_dmb() + "until app 14 20000\nuntil dmb.scan_percent 100 60000\n"
                               "until dmb.scan_state 0 30000\nuntil dmb.tuning 0 5000\nsync\nstate " + r +
                               "scanned.json\nscreenshot " + r + "scanned.png\n" + kLeave + "state " + r +
                               "back.json\nquit\n";
    test_x::private_x xs;
    ASSERT_EQ(player_run::run(dev.root, script, run_options(xs, r + "stderr.txt")), 0) << tail(r + "stderr.txt");
    const std::string j = slurp(r + "scanned.json");
    EXPECT_EQ(json_field(j, "app"), kDmb) << j;
    EXPECT_EQ(json_field(dmb_of(j), "scan_state"), 0) << j;
    EXPECT_EQ(json_field(dmb_of(j), "list_count"), 0) << j;
    EXPECT_EQ(json_field(dmb_of(j), "tuning"), 0) << j;
    EXPECT_EQ(json_field(dmb_of(j), "last_status"), 0) << j;
    EXPECT_EQ(json_field(dmb_of(j), "msgbox"), 0) << "the scan's progress box is closed: " << j;
    EXPECT_EQ(status_box_width(r + "scanned.png"), 0) << "the status line is cleared";
    // The table is stored all the same, with no channel: a header and its trailer.
    EXPECT_EQ(fs::exists(dev.system("FIC_INFO.SYS")) ? fs::file_size(dev.system("FIC_INFO.SYS")) : 0u, 24u + 4u);
    expect_left_cleanly(r, "back.json");
  }
}

namespace {

// The channel found by a first run's scan; the tuner's ensemble then damaged
// in `how` (its description replaced by `junk`, or removed).
void scan_then_damage(const Device& dev, const test_x::private_x& xs, const std::string& junk, bool remove) {
  dev.ensemble("a");
  dev.freq_list("181280\r\n");
  const std::string r = dev.root + "/";
  ASSERT_EQ(player_run::run(dev.root, open_dmb() + "until engine_state 1302 60000\nquit\n",
                            run_options(xs, r + "stderr1.txt")),
            0);
  ASSERT_TRUE(fs::exists(dev.system("FIC_INFO.SYS")));
  const std::string txt = dev.root + "/tuner/a/ensemble.txt";
  if (remove)
    fs::remove(txt);
  else
    std::ofstream(txt, std::ios::binary | std::ios::trunc) << junk;
}

}  // namespace

// A description of the ensemble that the tuner cannot read (cut short, or
// noise) is met as a missing one is: the channel from the earlier scan is
// tuned, there is no signal, and the status line says so instead of staying
// on "Tuning...".
TEST(DmbAir, AJunkEnsembleDescriptionSaysNoSignalAsAMissingOne) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  std::string noise(3000, '\0');
  uint32_t x = 99;
  for (char& c : noise) c = char((x = x * 1664525u + 1013904223u) >> 24);
  struct junk_case {
    const char* name;
    std::string text;
    bool remove;
  };
  for (const junk_case& c : {junk_case{"missing", "", true}, junk_case{"cut short", "frequency 181280\nfic fi", false},
                             junk_case{"noise", noise, false}}) {
    SCOPED_TRACE(c.name);
    Device dev(std::string("dmb_air_junk_") + (c.remove ? "missing" : c.text.size() > 100 ? "noise" : "cut"));
    test_x::private_x xs;
    scan_then_damage(dev, xs, c.text, c.remove);
    const std::string r = dev.root + "/";
    const std::string script = open_dmb() + "until app 14 20000\nuntil dmb.last_status -600 60000\nuntil dmb.tuning 0 3000\n"
                               "state " + r + "junk.json\n" + kLeave + "state " + r + "back.json\nquit\n";
    ASSERT_EQ(player_run::run(dev.root, script, run_options(xs, r + "stderr.txt")), 0) << tail(r + "stderr.txt");
    const std::string j = slurp(r + "junk.json");
    EXPECT_EQ(json_field(j, "app"), kDmb) << j;
    EXPECT_EQ(json_field(dmb_of(j), "last_status"), -600) << "no signal: " << j;
    EXPECT_EQ(json_field(dmb_of(j), "tuning"), 0) << j;
    EXPECT_EQ(json_field(dmb_of(j), "starts"), 0) << j;
    expect_left_cleanly(r, "back.json");
  }
}
