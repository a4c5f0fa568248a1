// The photo viewer in the whole player: from the main menu's Photo item into
// the browser, a picture opened full screen, zoom and pan, next and previous
// with wrap-around, a file cut short, a damaged file, and back to the
// browser; a palette PNG with transparency as ImageMagick writes small
// pictures. The panel is compared with ImageMagick's resize of the same files.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/display_check.hpp"
#include "tests/app_photo/panel_shot.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"
#include "tests/support/screenshot_colour.hpp"

namespace fs = std::filesystem;

namespace {

using panel_shot::psnr;
using panel_shot::sh;
using panel_shot::shot;

// Sampled pixels of rows y0 to y1 that differ between two screenshots.
int differing_rows(const shot& a, const shot& b, int y0, int y1) {
  int n = 0;
  for (int y = y0; y < y1; y += 4)
    for (int x = 0; x < 480; x += 4) n += std::memcmp(a.at(x, y), b.at(x, y), 3) != 0;
  return n;
}

int differing(const shot& a, const shot& b) { return differing_rows(a, b, 0, 272); }

// Pixels of the rectangle that are not black.
int lit_pixels(const shot& s, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) n += (s.at(x, y)[0] | s.at(x, y)[1] | s.at(x, y)[2]) > 8;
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
  REQUIRE_TEST_DISPLAY();
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  const std::string root = panel_shot::fresh_root("photo_run");
  const std::string pics = root + "/hdd/Pictures";
  ASSERT_EQ(sh("convert -size 800x600 -seed 7 plasma: '" + pics + "/a.jpg'"), 0);
  ASSERT_EQ(sh("convert -size 640x480 -seed 4 plasma: -blur 0x1 '" + pics + "/b.png'"), 0);
  ASSERT_EQ(sh("convert -size 1024x768 -seed 5 plasma: -interlace JPEG '" + pics + "/c.jpg'"), 0);
  // A copy cut to its first third, and one whose picture data is damaged a
  // third of the way in.
  ASSERT_EQ(sh("head -c $(( $(stat -c %s '" + pics + "/a.jpg') / 3 )) '" + pics + "/a.jpg' > '" + pics + "/d_cut.jpg'"), 0);
  ASSERT_EQ(sh("cp '" + pics + "/a.jpg' '" + pics + "/e_bad.jpg' && printf '\\377\\001%.0s' $(seq 1000) | "
               "dd of='" + pics + "/e_bad.jpg' bs=1 seek=$(( $(stat -c %s '" + pics + "/a.jpg') / 3 )) conv=notrunc status=none"),
            0);

  auto S = [&](const std::string& n) { return "screenshot " + root + "/" + n + ".png\n"; };
  // Each step waits for what it stands for; sync lets the panel catch up
  // before a screenshot (a key's decode holds the toolkit's lock until done).
  const std::string P = "until photo.picture /mnt/hdd/Pictures/";
  std::string script = "until app 5 30000\ntap right\ntap right\n"  // Movie -> Music -> Photo
                       "tap select\nuntil browser.group 111\n"                  // the browser, photo group
                       "tap select\nuntil browser.length 5\n"                   // into Pictures
                       "tap select\n" + P + "a.jpg\nuntil photo.decode_state 1\nsync\n"  // a.jpg full screen
                       "state " + root + "/s_open.json\n" + S("a") +
                       "tap select\nuntil photo.zoom_step 1\nsync\n" + S("a_zoom") +  // 150 %
                       "tap right\nuntil photo.busy 0\nsync\n" + S("a_pan") +                  // pan 32
                       "tap back\nuntil photo.zoom_step 0\nsync\n" + S("a_back") +   // 100 % again
                       "tap right\n" + P + "b.png\nuntil photo.decode_state 2\nsync\n" + S("b") +  // PNG in software
                       // A software redraw shows the busy spinner for a moment with the
                       // toolkit's lock released: the step is set by then, the picture not.
                       "tap select\nuntil photo.zoom_step 1\nuntil photo.spinner 0\nsync\n" + S("b_zoom") +
                       "tap back\nuntil photo.zoom_step 0\nuntil photo.spinner 0\nsync\n"
                       // c.jpg follows another picture drawn in software: decode_state stays 2, and
                       // the viewer lets go of the lock for 200 ms before it decodes; it is
                       // busy until the picture is drawn.
                       "tap right\n" + P + "c.jpg\nuntil photo.busy 0\nsync\n" + S("c") +    // progressive JPEG
                       "tap right\n" + P + "d_cut.jpg\nuntil photo.decode_state 1\nuntil photo.busy 0\nsync\n" + S("d") +
                       "tap right\n" + P + "e_bad.jpg\nuntil photo.decode_state -11\nsync\n" + S("e") +  // damaged
                       "tap right\n" + P + "a.jpg\nuntil photo.decode_state 1\nsync\n" + S("wrap") +  // back to a.jpg
                       "tap left\n" + P + "e_bad.jpg\nuntil photo.decode_state -11\nsync\n" + S("wrap_back") +
                       "tap left\n" + P + "d_cut.jpg\nuntil photo.decode_state 1\nuntil photo.busy 0\nsync\n"
                       "tap left\n" + P + "c.jpg\nsync\n"                             // c.jpg
                       "tap back\nuntil app 4\nsync\n"
                       "state " + root + "/s_back.json\nquit\n";
  ASSERT_EQ(panel_shot::run_on_own_x(root, script, 120), 0);

  std::string open = player_run::slurp(root + "/s_open.json");
  EXPECT_EQ(player_run::json_field(open, "app"), 3) << open;
  std::string back = player_run::slurp(root + "/s_back.json");
  EXPECT_EQ(player_run::json_field(back, "app"), 4) << back;
  EXPECT_EQ(player_run::json_field(back, "focus"), 2) << back;  // on c.jpg, the picture left from

  shot a(root + "/a.png"), a_zoom(root + "/a_zoom.png"), a_pan(root + "/a_pan.png"), a_back(root + "/a_back.png");
  shot b(root + "/b.png"), b_zoom(root + "/b_zoom.png"), c(root + "/c.png"), d(root + "/d.png"), e(root + "/e.png");
  shot wrap(root + "/wrap.png"), wrap_back(root + "/wrap_back.png");
  ASSERT_TRUE(a.pb && b.pb && c.pb && d.pb && e.pb && wrap.pb);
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
  // Zoomed, the software picture covers the whole panel: 150 % of 363x272.
  EXPECT_GT(lit_pixels(b_zoom, 0, 0, 480, 272), 480 * 272 * 9 / 10);
  // The cut copy shows what could be decoded, the top of a.jpg, and black
  // below it; the damaged one is crossed out.
  EXPECT_EQ(red_in_centre(d), 0);
  EXPECT_LT(differing_rows(a, d, 0, 40), 20);
  EXPECT_EQ(lit_pixels(d, 56, 230, 368, 42), 0);
  EXPECT_GT(lit_pixels(a, 56, 230, 368, 42), 10000);
  EXPECT_GT(red_in_centre(e), 100);
  EXPECT_EQ(red_in_centre(a), 0);
  EXPECT_LT(differing(a, wrap), 200);
  EXPECT_GT(red_in_centre(wrap_back), 100);
  if (!HasFailure()) fs::remove_all(root);
}

// A palette PNG with a transparency chunk (ImageMagick's "PNG8:" of a picture
// with transparent parts) is shown, decoded in software, not crossed out.
TEST(PhotoRun, APalettePngWithTransparencyShows) {
  REQUIRE_TEST_DISPLAY();
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  const std::string root = panel_shot::fresh_root("photo_trns");
  const std::string pics = root + "/hdd/Pictures";
  ASSERT_EQ(sh("convert -size 480x272 -seed 4 plasma: -blur 0x1 -fill black -draw 'rectangle 0,0 40,40' "
               "-transparent black -colors 32 PNG8:'" + pics + "/t.png'"),
            0);
  std::string script = "until app 5 30000\ntap right\ntap right\n"
                       "tap select\nuntil browser.group 111\n"
                       "tap select\nuntil browser.length 1\n"
                       "tap select\nuntil photo.picture /mnt/hdd/Pictures/t.png\nuntil photo.busy 0\nsync\n"
                       "state " + root + "/s.json\nscreenshot " + root + "/t.png\nquit\n";
  ASSERT_EQ(panel_shot::run_on_own_x(root, script, 120), 0);
  const std::string s = player_run::slurp(root + "/s.json");
  const auto photo = s.find("\"photo\": ");
  ASSERT_NE(photo, std::string::npos) << s;
  EXPECT_EQ(player_run::json_field(s.substr(photo), "decode_state"), 2) << s;
  shot t(root + "/t.png");
  ASSERT_TRUE(t.pb);
  EXPECT_EQ(red_in_centre(t), 0);
  // Away from the transparent corner the picture is ImageMagick's.
  EXPECT_GT(psnr(t, pics + "/t.png", 0, 0, 480, 272, root), 20.0);
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
