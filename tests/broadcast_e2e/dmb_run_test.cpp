// The player run headless with a device folder, a key script and, where the
// test gives one, the simulated USB tuner with ensembles written by
// tools/dab_ensemble. Checked on state dumps, the files the application
// writes and screenshots.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"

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
  std::string s = "wait 2500\n";
  for (int i = 0; i < 5; ++i) s += "tap right\nwait 250\n";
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

TEST(DmbRun, FirstOpenScansSavesTheTableAndBackStopsTheTuner) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_scan");
  dev.ensemble("a");
  dev.ensemble("b");
  dev.freq_list("181280\r\n205280\r\n");
  const std::string r = dev.root + "/";
  std::string script = open_dmb() + "wait 1200\nstate " + r + "scanning.json\n" +
                       "wait 9000\nstate " + r + "scanned.json\nscreenshot " + r + "scanned.png\n" +
                       "tap right\nwait 1500\nstate " + r + "stepped.json\n" +
                       "tap select\nwait 1500\nstate " + r + "radio.json\nscreenshot " + r + "radio.png\n" +
                       "tap f2\nwait 1200\nstate " + r + "popup.json\n" +
                       "tap back\nwait 1200\nstate " + r + "popup_back.json\n" +
                       "tap back\nwait 1500\nstate " + r + "back.json\nquit\n";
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

  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r + "scanned.png").c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(pixel(shot, 412, 25), q565(0x1F6FD0)) << "the TV band marker";
  EXPECT_EQ(pixel(shot, 368, 100), q565(0x1E2D49)) << "the list panel's border";
  EXPECT_EQ(pixel(shot, 100, 60), 0u) << "the picture area shows the video layer";
  g_object_unref(shot);

  std::string stepped = slurp(r + "stepped.json");
  EXPECT_EQ(json_field(dmb_of(stepped), "list_pos"), 1) << stepped;

  // Select switches to the radio band and its layout.
  std::string radio = slurp(r + "radio.json");
  EXPECT_EQ(json_field(dmb_of(radio), "band"), 1) << radio;
  EXPECT_EQ(json_field(dmb_of(radio), "layout"), 1) << radio;
  EXPECT_EQ(json_field(dmb_of(radio), "list_count"), 3) << radio;
  GdkPixbuf* rshot = gdk_pixbuf_new_from_file((r + "radio.png").c_str(), nullptr);
  ASSERT_NE(rshot, nullptr);
  EXPECT_EQ(pixel(rshot, 40, 200), q565(0x171C25)) << "the text box of the radio layout";
  EXPECT_EQ(pixel(rshot, 36, 138), q565(0x2E3D52)) << "its frame";
  EXPECT_EQ(pixel(rshot, 434, 25), q565(0xD07A1F)) << "the radio band marker";
  g_object_unref(rshot);
  // The menu key with the full panels up (a band switch shows them): the popup
  // over the screen; back returns to the screen.
  std::string popup = slurp(r + "popup.json");
  EXPECT_EQ(json_field(popup, "app"), 12) << popup;
  EXPECT_EQ(json_field(dmb_of(popup), "state"), 4002) << popup;
  std::string popup_back = slurp(r + "popup_back.json");
  EXPECT_EQ(json_field(popup_back, "app"), kDmb) << popup_back;
  EXPECT_EQ(json_field(dmb_of(popup_back), "state"), 4001) << popup_back;
  EXPECT_EQ(json_field(dmb_of(popup_back), "screen_shown"), 1) << popup_back;

  std::string back = slurp(r + "back.json");
  EXPECT_EQ(json_field(back, "app"), kMainMenu) << back;
  EXPECT_EQ(json_field(back, "box_state"), 0) << back;
  EXPECT_EQ(json_field(dmb_of(back), "screen_shown"), 0) << back;
  // The channel stepped to is the one kept for the next time.
  std::string table = capture("python3 '" + std::string(TEST_SOURCE_DIR) + "/tests/broadcast_app/fic_info.py' '" +
                              dev.system("FIC_INFO.SYS") + "'");
  EXPECT_NE(table.find("\"tv\": 1"), std::string::npos) << table;
}

TEST(DmbRun, WithoutTheTunerTheBoxSaysSoAndBackLeaves) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_none");
  const std::string r = dev.root + "/";
  std::string script = open_dmb() + "wait 9000\nstate " + r + "none.json\nscreenshot " + r + "none.png\n" +
                       "tap back\nwait 1500\nstate " + r + "back.json\nquit\n";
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
  std::string script = open_dmb() + "wait 6000\nstate " + r + "after.json\ntap back\nwait 1000\nquit\n";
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
  // The scan, then select switches to the radio band, whose first channel
  // plays; the panels hide after a while: the function key shows them, a
  // second press records, a third stops.
  std::string script = open_dmb() + "wait 9000\ntap select\nwait 5000\nstate " + r + "playing.json\n" +
                       "screenshot " + r + "playing.png\n" +
                       "tap f1\nwait 400\ntap f1\nwait 3500\nstate " + r + "recording.json\n" +
                       "tap f1\nwait 1500\nstate " + r + "stopped.json\n" +
                       "tap back\nwait 1500\nstate " + r + "background.json\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0);
  std::string playing = slurp(r + "playing.json");
  EXPECT_EQ(json_field(dmb_of(playing), "band"), 1) << playing;
  EXPECT_EQ(json_field(dmb_of(playing), "stop_reason"), 0) << playing;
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
  // "Radio Café": the name keeps the label's ASCII part.
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("DMB_Radio_Caf_", 0), 0u) << name;
  EXPECT_EQ(files[0].extension(), ".mp2");
  auto size = fs::file_size(files[0]);
  EXPECT_GT(size, 16000u) << "about two seconds at 128 kbit/s";
  EXPECT_EQ(size % 512, 0u);
  std::string probe = capture("ffprobe -v error -show_entries stream=codec_name,sample_rate -of compact '" +
                              files[0].string() + "' 2>&1");
  EXPECT_NE(probe.find("codec_name=mp2"), std::string::npos) << probe;
  std::string decoded = capture("ffmpeg -v error -i '" + files[0].string() + "' -f null - 2>&1 | head -c 2000");
  EXPECT_EQ(decoded, "") << "the recording decodes without errors";
  // Entered in the file database, written back at the power-off.
  std::string db = slurp(dev.root + "/hdd/.system/R7_ENTRY.SYS");
  std::string wide;
  for (char c : name) {
    wide += c;
    wide += '\0';
  }
  EXPECT_NE(db.find(wide), std::string::npos) << "the recording's node";
}

TEST(DmbRun, ALostSignalIsShownAndReceptionComesBack) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("dmb_lost");
  dev.ensemble("a");
  // The lock drops six seconds after it was gained, for six seconds.
  std::ofstream(dev.root + "/tuner/a/ensemble.txt", std::ios::app) << "signal_loss 6000 6000\n";
  dev.freq_list("181280\r\n");
  const std::string r = dev.root + "/";
  std::string script = open_dmb() + "wait 9000\ntap select\nwait 10000\nstate " + r + "lost.json\nscreenshot " + r +
                       "lost.png\nwait 8000\nstate " + r + "back.json\nquit\n";
  test_x::private_x x;
  ASSERT_EQ(player_run::run(dev.root, script, run_options(x, r + "stderr.txt")), 0);
  std::string lost = slurp(r + "lost.json");
  EXPECT_EQ(json_field(dmb_of(lost), "last_status"), -610) << lost;
  EXPECT_EQ(json_field(dmb_of(lost), "stop_reason"), 2) << lost;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r + "lost.png").c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  // "Cannot receive signal." on the status line across the picture area.
  int box = 0;
  for (int x = 0; x < 368; ++x) box += pixel(shot, x, 119) == q565(0x101010);
  EXPECT_GT(box, 100);
  g_object_unref(shot);
  std::string back = slurp(r + "back.json");
  EXPECT_EQ(json_field(dmb_of(back), "stop_reason"), 0) << back;
  EXPECT_EQ(json_field(dmb_of(back), "last_status"), 0) << back;
}
