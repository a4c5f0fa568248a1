// The player binary driven by key scripts: the main menu's Setup item opens
// setup, changes are previewed, committed when the focus moves on or select
// leaves, reverted by back, and the settings dump holds exactly the committed
// values; back always leads out to the main menu.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <string>

#include "tests/support/player_run.hpp"

namespace {

using player_run::json_field;
using player_run::slurp;

struct TempRoot {
  std::string path;
  TempRoot() {
    char t[] = "/tmp/setup-e2e-XXXXXX";
    path = mkdtemp(t);
    std::filesystem::create_directories(path + "/hdd");
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string part1(const std::string& root) { return slurp(root + "/hdd/.system/__vars_env1.dump"); }

int32_t word(const std::string& dump, int slot) {
  const size_t off = size_t(slot) * 4;
  if (dump.size() < off + 4) return INT32_MIN;
  return int32_t(uint32_t(uint8_t(dump[off])) | uint32_t(uint8_t(dump[off + 1])) << 8 |
                 uint32_t(uint8_t(dump[off + 2])) << 16 | uint32_t(uint8_t(dump[off + 3])) << 24);
}

// The "setup" object of a state dump ("" when setup is not shown).
std::string setup_of(const std::string& json) {
  auto at = json.find("\"setup\": {");
  if (at == std::string::npos) return "";
  return json.substr(at + 9, json.find('}', at) - at - 8);
}

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d && std::filesystem::exists(std::string(TEST_BINARY_DIR) + "/player");
}

// From the home screen (Movie selected) to the Setup sub-page, then the item.
std::string to_setup(int item) {
  std::string s = "until app 5 30000\ntap left\ntap select\nsync\n";
  for (int i = 0; i < item; ++i) s += "tap right\n";
  return s + "tap select\nuntil app 10\nsync\n";
}

TEST(SetupInThePlayer, CommitRevertAndLeave) {
  if (!have_display()) GTEST_SKIP() << "needs the private X server and the player";
  TempRoot tmp;
  const std::string& r = tmp.path;
  // First run: settle the settings file as a fresh start writes it.
  ASSERT_EQ(player_run::run(r, "until app 5 30000\nquit\n"), 0);
  const std::string before = part1(r);
  ASSERT_EQ(before.size(), 146u * 4) << "the first settings dump";

  // Display: brightness 7 -> 9 committed by moving down; contrast changed and
  // reverted by back; back again leaves to the menu.
  int status = player_run::run(r, to_setup(0) +
                                      "state " + r + "/a0.json\n"
                                      "tap down\ntap right\ntap right\nsync\n"
                                      "state " + r + "/a1.json\n"
                                      "tap down\ntap left\nsync\n"
                                      "state " + r + "/a2.json\n"
                                      "screenshot " + r + "/display.png\n"
                                      "tap back\nsync\n"
                                      "state " + r + "/a3.json\n"
                                      "tap back\nuntil app 5\n"
                                      "state " + r + "/a4.json\n"
                                      "until settings_dirty false 30000\nquit\n");
  ASSERT_EQ(status, 0);
  const std::string a0 = slurp(r + "/a0.json"), a1 = slurp(r + "/a1.json"), a2 = slurp(r + "/a2.json"),
                    a3 = slurp(r + "/a3.json"), a4 = slurp(r + "/a4.json");
  EXPECT_EQ(json_field(a0, "app"), 10) << a0;
  EXPECT_EQ(json_field(setup_of(a0), "level"), 0) << a0;
  EXPECT_EQ(json_field(setup_of(a1), "value"), 9) << a1;
  EXPECT_EQ(json_field(setup_of(a2), "option"), 1) << a2;
  EXPECT_EQ(json_field(setup_of(a2), "value"), 0) << a2;
  EXPECT_EQ(json_field(setup_of(a3), "value"), 1) << "back reverts the contrast: " << a3;
  EXPECT_EQ(json_field(a3, "app"), 10);
  EXPECT_EQ(json_field(a4, "app"), 5) << "the second back leaves setup: " << a4;

  const std::string after = part1(r);
  ASSERT_EQ(after.size(), before.size());
  for (int slot = 0; slot < 146; ++slot) {
    if (slot == 28) continue;
    if (slot >= 109 && slot <= 112) continue;  // the main menu's page and selections
    if (slot == 1) continue;                   // the clock offset follows the simulated clock
    EXPECT_EQ(word(after, slot), word(before, slot)) << "slot " << slot;
  }
  EXPECT_EQ(word(after, 28), 9) << "the committed brightness";
  EXPECT_EQ(word(after, 29), 1) << "the reverted contrast";

  // The screenshot shows the Display page: tab row and option titles.
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r + "/display.png").c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  const int rs = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  int white = 0;
  for (int y = 77; y < 93; ++y)
    for (int x = 60; x < 195; ++x) {
      const guchar* p = px + y * rs + x * n;
      white += p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
  EXPECT_GT(white, 40) << "the first option's title in white";
  g_object_unref(shot);
}

TEST(SetupInThePlayer, VolumePreviewIsRevertedAndSelectCommits) {
  if (!have_display()) GTEST_SKIP() << "needs the private X server and the player";
  TempRoot tmp;
  const std::string& r = tmp.path;
  // Sound: volume up three steps is heard at once, back restores it; then
  // "Stereo" changed and select commits it and leaves.
  int status = player_run::run(r, to_setup(1) +
                                      "tap down\ntap down\ntap right\ntap right\ntap right\n"
                                      "until setup.value 23\n"
                                      "state " + r + "/b0.json\n"
                                      "tap back\nuntil setup.value 20\n"
                                      "state " + r + "/b1.json\n"
                                      "tap down\ntap down\ntap left\ntap select\nuntil app 5\n"
                                      "state " + r + "/b2.json\n"
                                      "until settings_dirty false 30000\nquit\n");
  ASSERT_EQ(status, 0);
  const std::string b0 = slurp(r + "/b0.json"), b1 = slurp(r + "/b1.json"), b2 = slurp(r + "/b2.json");
  EXPECT_EQ(json_field(setup_of(b0), "option"), 11) << b0;
  EXPECT_EQ(json_field(setup_of(b0), "value"), 23) << b0;
  EXPECT_EQ(json_field(b0, "volume"), 20) << "not stored while previewed";
  EXPECT_EQ(json_field(setup_of(b1), "value"), 20) << b1;
  EXPECT_EQ(json_field(b2, "app"), 5) << b2;
  const std::string dump = part1(r);
  EXPECT_EQ(word(dump, 114), 20);
  EXPECT_EQ(word(dump, 40), 0) << "select committed Mono";
}

// Display > Wallpaper with a grey wallpaper file that is not in use: the
// tab's "Preview" loads the picture and shows it at the stored wallpaper
// brightness, darker at -5 (factor 0.5) and lighter at 5 (factor 1.5).
TEST(SetupInThePlayer, WallpaperPreviewShowsTheStoredBrightness) {
  if (!have_display()) GTEST_SKIP() << "needs the private X server and the player";
  struct level_case {
    int level;
    int grey;  // the picture's 0x80 at that level
  };
  const level_case cases[] = {{-5, 0x40}, {5, 0xc0}};
  for (const level_case& c : cases) {
    SCOPED_TRACE(c.level);
    TempRoot tmp;
    const std::string& r = tmp.path;
    ASSERT_EQ(player_run::run(r, "until app 5 30000\nquit\n"), 0);
    std::string dump = part1(r);
    ASSERT_EQ(dump.size(), 146u * 4);
    auto put = [&dump](int slot, int32_t v) {
      for (int i = 0; i < 4; ++i) dump[size_t(slot) * 4 + size_t(i)] = char(uint32_t(v) >> (8 * i) & 255);
    };
    put(32, 0);  // the wallpaper not in use: nothing loaded at start-up
    put(33, c.level);
    {
      std::ofstream out(r + "/hdd/.system/__vars_env1.dump", std::ios::binary | std::ios::trunc);
      out.write(dump.data(), std::streamsize(dump.size()));
      std::ofstream(r + "/hdd/.system/wallpaper.rgb", std::ios::binary) << std::string(480 * 272 * 3, char(0x80));
    }
    ASSERT_EQ(player_run::run(r, to_setup(0) + "tap right\nuntil setup.global_tab 1\nsync\n"
                                                   "screenshot " + r + "/wallpaper.png\nquit\n"),
              0);
    GdkPixbuf* shot = gdk_pixbuf_new_from_file((r + "/wallpaper.png").c_str(), nullptr);
    ASSERT_NE(shot, nullptr);
    const int rs = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
    auto near = [&](int want) {
      int count = 0;
      for (int y = 40; y < 252; ++y)
        for (int x = 211; x < 329; ++x) {
          const guchar* p = gdk_pixbuf_get_pixels(shot) + y * rs + x * n;
          count += std::abs(p[0] - want) < 10 && std::abs(p[1] - want) < 10 && std::abs(p[2] - want) < 10;
        }
      return count;
    };
    EXPECT_GT(near(c.grey), 118 * 60) << "the quarter picture at the stored brightness";
    EXPECT_EQ(near(0x80), 0) << "not the picture as stored";
    g_object_unref(shot);
  }
}

// System > Alarm while the player is on: "FM Radio" chosen for a wake-up
// time a minute ahead, back to the menu; at that minute the question comes,
// its time-out answers yes and the radio plays. The one-shot alarm is then
// turned off rather than moved to the next day.
TEST(SetupInThePlayer, AnAlarmSetWhileOnGoesOffAtItsMinute) {
  if (!have_display()) GTEST_SKIP() << "needs the private X server and the player";
  TempRoot tmp;
  const std::string& r = tmp.path;
  player_run::options opt;
  opt.env = {{"TZ", "UTC"}};
  ASSERT_EQ(player_run::run(r, "until app 5 30000\nquit\n", opt), 0);
  std::string dump = part1(r);
  ASSERT_EQ(dump.size(), 146u * 4);
  // The device clock starts 20 s into a minute; the alarm is at the next one.
  const long now = static_cast<long>(time(nullptr));
  const long hour = now - now % 3600;
  const long offset = hour + 620 - now;
  auto put = [&dump](int slot, int32_t v) {
    for (int i = 0; i < 4; ++i) dump[size_t(slot) * 4 + size_t(i)] = char(uint32_t(v) >> (8 * i) & 255);
  };
  put(91, 0);                              // Alarm Mode "Off"
  put(92, static_cast<int32_t>(hour + 660));  // Wakeup Time: the next minute
  put(93, 0);                              // continuous
  put(94, 0);                              // once
  put(1, 0);                               // the clock offset: the device clock alone
  {
    std::ofstream out(r + "/hdd/.system/__vars_env1.dump", std::ios::binary | std::ios::trunc);
    out.write(dump.data(), std::streamsize(dump.size()));
  }
  opt.env.push_back({"DEVICE_CLOCK_OFFSET", std::to_string(offset)});
  opt.timeout_s = 150;
  // System (the last item of the Setup page, one left of the first) > Alarm
  // (global tab 6) > "Alarm Mode" five steps to "FM Radio"; select commits
  // and leaves.
  const std::string script = "until app 5 30000\ntap left\ntap select\nsync\n"
                             "tap left\ntap select\nuntil app 10\nuntil setup.page 2\nsync\n"
                             "tap right\nuntil setup.global_tab 6\nsync\n"
                             "tap down\ntap right\ntap right\ntap right\ntap right\ntap right\n"
                             "until setup.value 5\ntap select\nuntil app 5\n"
                             "state " + r + "/set.json\n"
                             "until app 7 120000\n"
                             "state " + r + "/radio.json\n"
                             "quit\n";
  ASSERT_EQ(player_run::run(r, script, opt), 0);
  const std::string set = slurp(r + "/set.json"), radio = slurp(r + "/radio.json");
  EXPECT_GT(json_field(set, "timer_wakeup"), 0) << "the wake-up is programmed: " << set;
  EXPECT_EQ(json_field(radio, "app"), 7) << "the alarm started the radio: " << radio;
  EXPECT_EQ(word(part1(r), 91), 0) << "the one-shot alarm is turned off";
}

// Pixels of a band of a screenshot, for comparing two shots.
std::string band(const std::string& png, int y, int h) {
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!pb) return "";
  const int rs = gdk_pixbuf_get_rowstride(pb);
  std::string out(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(pb)) + size_t(y) * size_t(rs), size_t(h) * size_t(rs));
  g_object_unref(pb);
  return out;
}

TEST(SetupInThePlayer, MenuLanguageRedrawsAtOnceAndIsKept) {
  if (!have_display()) GTEST_SKIP() << "needs the private X server and the player";
  TempRoot tmp;
  const std::string& r = tmp.path;
  // Display > Appearance: "Menu Language" one step right (Korean), moved off
  // (committed), then select leaves to the main menu.
  int status = player_run::run(r, to_setup(0) +
                                      "tap right\ntap right\nuntil setup.global_tab 2\nsync\n"
                                      "screenshot " + r + "/en.png\n"
                                      "tap down\ntap right\nsync\n"
                                      "screenshot " + r + "/ko.png\n"
                                      "state " + r + "/ko.json\n"
                                      "tap down\ntap select\nuntil app 5\nsync\n"
                                      "screenshot " + r + "/menu.png\n"
                                      "state " + r + "/menu.json\n"
                                      "until settings_dirty false 30000\nquit\n");
  ASSERT_EQ(status, 0);
  EXPECT_EQ(json_field(setup_of(slurp(r + "/ko.json")), "option"), 6);
  EXPECT_EQ(json_field(setup_of(slurp(r + "/ko.json")), "value"), 1);
  EXPECT_EQ(json_field(slurp(r + "/menu.json"), "app"), 5);
  EXPECT_NE(band(r + "/en.png", 26, 20), band(r + "/ko.png", 26, 20)) << "the tab row is redrawn in the new language";
  EXPECT_NE(band(r + "/en.png", 77, 16), band(r + "/ko.png", 77, 16)) << "and the option titles";
  EXPECT_EQ(word(part1(r), 34), 1) << "the language is kept";
}

// Display > Appearance as the user sees it: the title "Text Scroll Speed" is
// whole beside its slider, and of "Menu Style"'s two choices the unticked one
// is an open box, not a filled one like the ticked one.
TEST(SetupInThePlayer, SliderTitlesAreWholeAndAnUntickedBoxIsOpen) {
  if (!have_display()) GTEST_SKIP() << "needs the private X server and the player";
  TempRoot tmp;
  const std::string& r = tmp.path;
  int status = player_run::run(r, to_setup(0) +
                                      "tap right\ntap right\nuntil setup.global_tab 2\nsync\n"
                                      "screenshot " + r + "/appearance.png\n"
                                      "state " + r + "/appearance.json\n"
                                      "quit\n");
  ASSERT_EQ(status, 0);
  EXPECT_EQ(json_field(setup_of(slurp(r + "/appearance.json")), "global_tab"), 2);
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r + "/appearance.png").c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  const int rs = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  auto white_in = [&](int x0, int y0, int w, int h) {
    int count = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) {
        const guchar* p = px + y * rs + x * n;
        count += p[0] > 200 && p[1] > 200 && p[2] > 200;
      }
    return count;
  };
  // Language, Code Page, then Text Scroll Speed (a slider) at y 153: the
  // title's last letters "ed" lie at x 180..195.
  EXPECT_GT(white_in(180, 153, 16, 16), 10) << "the end of \"Text Scroll Speed\"";
  // Menu Style at y 191: two choices at x 210 (ticked, the default) and 345;
  // each mark is 11 x 13 at (x, 193) with its box at x + 1 .. x + 10.
  EXPECT_GT(white_in(213, 197, 5, 5), 5) << "the ticked box is filled";
  EXPECT_EQ(white_in(348, 197, 5, 5), 0) << "the unticked box is open";
  EXPECT_GT(white_in(345, 195, 11, 10), 10) << "and has a frame";
  g_object_unref(shot);
}

}  // namespace
