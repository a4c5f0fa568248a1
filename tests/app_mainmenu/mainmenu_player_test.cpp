// The player binary driven by key scripts: the menu is the home screen, the
// items a user reaches act or tell why they cannot, the choice is kept in the
// settings, and the next start shows the strip look on the kept icon.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/display_check.hpp"
#include "tests/support/player_run.hpp"
#include <string>

namespace {

using player_run::slurp;

int run_player(const std::string& root, const std::string& script) { return player_run::run(root, script); }

int field(const std::string& json, const std::string& name) { return player_run::json_field(json, name); }

// A settings word of the two dump files (slots 0..145 and from 146 on).
int32_t setting(const std::string& root, int slot) {
  std::string file = root + (slot < 146 ? "/hdd/.system/__vars_env1.dump" : "/hdd/.system/__vars_env2.dump");
  std::string b = slurp(file);
  size_t off = size_t(slot < 146 ? slot : slot - 146) * 4;
  if (b.size() < off + 4) return INT32_MIN;
  return int32_t(uint32_t(uint8_t(b[off])) | uint32_t(uint8_t(b[off + 1])) << 8 | uint32_t(uint8_t(b[off + 2])) << 16 |
                 uint32_t(uint8_t(b[off + 3])) << 24);
}

void set_setting(const std::string& root, int slot, int32_t v) {
  std::string file = root + (slot < 146 ? "/hdd/.system/__vars_env1.dump" : "/hdd/.system/__vars_env2.dump");
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(slot < 146 ? slot : slot - 146) * 4);
  uint32_t u = uint32_t(v);
  char b[4] = {char(u & 255), char(u >> 8 & 255), char(u >> 16 & 255), char(u >> 24 & 255)};
  f.write(b, 4);
}

struct shot {
  GdkPixbuf* pb = nullptr;
  explicit shot(const std::string& path) { pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr); }
  ~shot() {
    if (pb) g_object_unref(pb);
  }
  const guchar* px(int x, int y) const {
    return gdk_pixbuf_get_pixels(pb) + size_t(y) * gdk_pixbuf_get_rowstride(pb) + size_t(x) * gdk_pixbuf_get_n_channels(pb);
  }
  // Pixels near a colour (the panel is RGB565, so within a step of it).
  int near(int x, int y, int w, int h, uint32_t rgb) const {
    int n = 0;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) {
        const guchar* p = px(i, j);
        n += std::abs(p[0] - int(rgb >> 16 & 255)) <= 8 && std::abs(p[1] - int(rgb >> 8 & 255)) <= 4 &&
             std::abs(p[2] - int(rgb & 255)) <= 8;
      }
    return n;
  }
  int lit(int x, int y, int w, int h) const {
    int n = 0;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) {
        const guchar* p = px(i, j);
        n += p[0] + p[1] + p[2] > 24;
      }
    return n;
  }
};

struct TempRoot {
  std::string path;
  TempRoot() {
    char t[] = "/tmp/mainmenu-e2e-XXXXXX";
    path = mkdtemp(t);
    std::filesystem::create_directories(path + "/hdd");
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

TEST(MenuInThePlayer, HomeScreenNoticesSubPagesAndTheKeptChoice) {
  if (!std::filesystem::exists(std::string(TEST_BINARY_DIR) + "/player")) GTEST_SKIP() << "no player binary";
  REQUIRE_TEST_DISPLAY();
  TempRoot tmp;
  const std::string& r = tmp.path;
  int status = run_player(r,
                          "until app 5 30000\nsync\n"
                          "screenshot " + r + "/home.png\n"
                          "state " + r + "/s0.json\n"
                          "tap down\n"       // Movie -> DMB
                          "tap select\n"     // the DMB/DAB player, here without its receiver
                          "until app 14 20000\nuntil dmb.scan_state 1 20000\n"
                          "state " + r + "/s1.json\n"
                          "tap back\n"       // ends the channel scan that waits for the receiver
                          "until dmb.scan_state 0 20000\n"
                          "tap back\n"       // back on the menu, nothing left open
                          "until app 5 20000\nuntil box_state 0 20000\n"
                          "state " + r + "/s2.json\n"
                          "tap up\n"         // DMB -> Movie
                          "tap left\n"       // Movie -> Setup
                          "tap select\n"     // the Setup page
                          "sync\n"
                          "screenshot " + r + "/setup.png\n"
                          "tap right\n"
                          "tap right\n"
                          "tap back\n"       // page 0 again, the choice saved
                          "sync\n"
                          "state " + r + "/s3.json\n"
                          "quit\n");
  ASSERT_EQ(status, 0) << "the player did not power off cleanly";
  std::string s0 = slurp(r + "/s0.json"), s1 = slurp(r + "/s1.json"), s2 = slurp(r + "/s2.json"),
              s3 = slurp(r + "/s3.json");
  EXPECT_EQ(field(s0, "app"), 5) << s0;
  EXPECT_EQ(field(s1, "app"), 14) << s1;
  EXPECT_EQ(field(s2, "app"), 5) << s2;
  EXPECT_EQ(field(s2, "box_state"), 0) << s2;
  EXPECT_EQ(field(s3, "app"), 5) << s3;

  // The home screen: ten tiles at the grid positions, Movie's name highlighted.
  {
    shot home(r + "/home.png");
    ASSERT_NE(home.pb, nullptr);
    for (int p = 0; p < 10; ++p) {
      int x = 10 + 92 * (p % 5) + 14, y = 43 + 105 * (p / 5);
      EXPECT_GT(home.lit(x + 8, y + 8, 48, 48), 48 * 48 * 9 / 10) << p;
    }
    EXPECT_GT(home.near(10, 107, 92, 16, 0x101010), 10);  // selected name
    EXPECT_GT(home.near(102, 107, 92, 16, 0x999999), 10);  // the others
    EXPECT_EQ(home.near(102, 107, 92, 16, 0x101010), 0);
  }
  // The Setup page has nine tiles; the tenth cell stays empty.
  {
    shot setup(r + "/setup.png");
    ASSERT_NE(setup.pb, nullptr);
    EXPECT_GT(setup.lit(10 + 92 * 3 + 22, 148 + 8, 48, 48), 48 * 48 * 9 / 10);
    EXPECT_EQ(setup.lit(10 + 92 * 4 + 14, 148, 64, 64), 0);
  }
  // Page and selections of the three pages as the last key saved them (back
  // saves before it leaves the Setup page).
  EXPECT_EQ(setting(r, 109), 1);
  EXPECT_EQ(setting(r, 110), 9);
  EXPECT_EQ(setting(r, 111), 2);
  EXPECT_EQ(setting(r, 112), 0);

  // Next start: the strip look, restored on the Setup page's third icon.
  set_setting(r, 35, 1);
  set_setting(r, 147, 1);
  status = run_player(r,
                      "until app 5 30000\nsync\n"
                      "screenshot " + r + "/strip.png\n"
                      "tap up\n"  // volume up in the strip look
                      "sync\n"
                      "state " + r + "/s4.json\n"
                      "quit\n");
  ASSERT_EQ(status, 0);
  shot strip(r + "/strip.png");
  ASSERT_NE(strip.pb, nullptr);
  EXPECT_GT(strip.near(100 + 48 * 2, 216, 40, 1, 0x74f101), 30);  // frame on the third cell
  EXPECT_EQ(strip.near(100, 216, 40, 1, 0x74f101), 0);
  EXPECT_GT(strip.near(100 + 48 * 2, 259, 40, 10, 0xcccccc), 10);  // its name under it
  std::string s4 = slurp(r + "/s4.json");
  EXPECT_EQ(field(s4, "volume"), 21) << s4;
}
