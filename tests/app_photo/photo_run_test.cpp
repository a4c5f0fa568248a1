// The photo viewer in the whole player: from the main menu's Photo item into
// the browser, a picture opened full screen, zoom and pan, next and previous
// with wrap-around, a damaged file, and back to the browser. The panel is
// compared with ImageMagick's resize of the same files.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/app_photo/panel_shot.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"
#include "tests/support/screenshot_colour.hpp"

namespace fs = std::filesystem;

namespace {

using panel_shot::psnr;
using panel_shot::sh;
using panel_shot::shot;

int differing(const shot& a, const shot& b) {
  int n = 0;
  for (int y = 0; y < 272; y += 4)
    for (int x = 0; x < 480; x += 4) n += std::memcmp(a.at(x, y), b.at(x, y), 3) != 0;
  return n;
}

// Pixels of the crossed-out mark (pure red) in the panel's centre.
int red_in_centre(const shot& s) {
  int n = 0;
  for (int y = 101; y < 171; ++y)
    for (int x = 211; x < 269; ++x) {
      const uint8_t* p = s.at(x, y);
      n += p[0] > 240 && p[1] < 16 && p[2] < 16;
    }
  return n;
}

TEST(PhotoRun, OpenStepZoomPanAndBackToTheBrowser) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the private X server (DISPLAY)";
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  const std::string root = fs::temp_directory_path() / ("photo_run_" + std::to_string(getpid()));
  fs::remove_all(root);
  const std::string pics = root + "/hdd/Pictures";
  fs::create_directories(pics);
  ASSERT_EQ(sh("convert -size 800x600 -seed 7 plasma: '" + pics + "/a.jpg'"), 0);
  ASSERT_EQ(sh("convert -size 640x480 -seed 4 plasma: -blur 0x1 '" + pics + "/b.png'"), 0);
  ASSERT_EQ(sh("convert -size 1024x768 -seed 5 plasma: -interlace JPEG '" + pics + "/c.jpg'"), 0);
  ASSERT_EQ(sh("head -c 3000 '" + pics + "/a.jpg' > '" + pics + "/d_cut.jpg'"), 0);

  auto S = [&](const std::string& n) { return "screenshot " + root + "/" + n + ".png\n"; };
  std::string script = "wait 4000\ntap right\nwait 300\ntap right\nwait 300\n"  // Movie -> Music -> Photo
                       "tap select\nwait 1200\n"                                    // the browser, photo group
                       "tap select\nwait 1200\n"                                    // into Pictures
                       "tap select\nwait 2000\n"                                   // a.jpg full screen
                       "state " + root + "/s_open.json\n" + S("a") +
                       "tap select\nwait 1000\n" + S("a_zoom") +                    // 150 %
                       "tap right\nwait 1000\n" + S("a_pan") +                      // pan 32
                       "tap back\nwait 1000\n" + S("a_back") +                      // 100 % again
                       "tap right\nwait 2000\n" + S("b") +                          // PNG in software
                       "tap select\nwait 1200\n" + S("b_zoom") +
                       "tap back\nwait 800\n"
                       "tap right\nwait 2000\n" + S("c") +                          // progressive JPEG
                       "tap right\nwait 3500\n" + S("d") +                          // truncated JPEG
                       "tap right\nwait 2000\n" + S("wrap") +                       // back to a.jpg
                       "tap left\nwait 3500\n" + S("wrap_back") +                   // and to the last one
                       "tap left\nwait 1500\n"                                      // c.jpg
                       "tap back\nwait 1000\n"
                       "state " + root + "/s_back.json\nquit\n";
  // Its own X server: the overlay window must not lie under another test's player.
  test_x::private_x x;
  ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
  player_run::options opt;
  opt.env = {{"DISPLAY", x.name}};
  opt.timeout_s = 120;
  ASSERT_EQ(player_run::run(root, script, opt), 0);

  std::string open = player_run::slurp(root + "/s_open.json");
  EXPECT_EQ(player_run::json_field(open, "app"), 3) << open;
  std::string back = player_run::slurp(root + "/s_back.json");
  EXPECT_EQ(player_run::json_field(back, "app"), 4) << back;
  EXPECT_EQ(player_run::json_field(back, "focus"), 2) << back;  // on c.jpg, the picture left from

  shot a(root + "/a.png"), a_zoom(root + "/a_zoom.png"), a_pan(root + "/a_pan.png"), a_back(root + "/a_back.png");
  shot b(root + "/b.png"), b_zoom(root + "/b_zoom.png"), c(root + "/c.png"), d(root + "/d.png");
  shot wrap(root + "/wrap.png"), wrap_back(root + "/wrap_back.png");
  ASSERT_TRUE(a.pb && b.pb && c.pb && d.pb && wrap.pb);
  // 800x600 fitted: 363 wide raised to 368, centred at x 56.
  EXPECT_GT(psnr(a, pics + "/a.jpg", 56, 0, 368, 272, root), 30.0);
  // 640x480 in software: 363x272 at x 58.
  EXPECT_GT(psnr(b, pics + "/b.png", 58, 0, 363, 272, root), 30.0);
  // 1024x768 progressive: 363x272 at x 58.
  EXPECT_GT(psnr(c, pics + "/c.jpg", 58, 0, 363, 272, root), 30.0);
  EXPECT_GT(differing(a, a_zoom), 1000);
  EXPECT_GT(differing(a_zoom, a_pan), 1000);
  EXPECT_LT(differing(a, a_back), 200);
  EXPECT_GT(differing(b, b_zoom), 1000);
  EXPECT_GT(red_in_centre(d), 100);
  EXPECT_EQ(red_in_centre(a), 0);
  EXPECT_LT(differing(a, wrap), 200);
  EXPECT_GT(red_in_centre(wrap_back), 100);
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
