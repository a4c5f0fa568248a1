// The image overlay in the whole player as the user sees it: a picture drawn
// in software follows the AV cable to the TV size and back, and the next
// picture, shown by the picture decoder, is not hidden by the overlay's last
// pixels. The panel is compared with ImageMagick's resize of the same files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/display_check.hpp"
#include "tests/app_photo/panel_shot.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"

namespace fs = std::filesystem;

namespace {

using panel_shot::psnr;
using panel_shot::sh;
using panel_shot::shot;

// The viewer's part of a state dump.
std::string photo_part(const std::string& json) {
  auto at = json.find("\"photo\": {");
  return at == std::string::npos ? "" : json.substr(at, json.find('}', at) - at + 1);
}

TEST(PhotoOverlayRun, SoftwarePictureFollowsTheTvOutputAndGivesWayToTheDecoder) {
  REQUIRE_TEST_DISPLAY();
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  const std::string root = panel_shot::fresh_root("photo_overlay");
  const std::string pics = root + "/hdd/Pictures";
  ASSERT_EQ(sh("convert -size 640x480 -seed 11 plasma: -blur 0x1 '" + pics + "/a.png'"), 0);
  ASSERT_EQ(sh("convert -size 800x600 -seed 12 plasma: '" + pics + "/b.jpg'"), 0);

  auto S = [&](const std::string& n) { return "screenshot " + root + "/" + n + ".png\n"; };
  const std::string P = "until photo.picture /mnt/hdd/Pictures/";
  std::string script = "until app 5 30000\ntap right\ntap right\n"  // Movie -> Music -> Photo
                       "tap select\nuntil browser.group 111\n"
                       "tap select\nuntil browser.length 2\n"
                       "tap select\n" + P + "a.png\nuntil photo.decode_state 2\nuntil photo.overlay_shown 1\nsync\n" +
                       S("lcd") +
                       "device av on\nuntil photo.overlay_w 640\nuntil photo.overlay_shown 1\nsync\n" + S("tv") +
                       "state " + root + "/s_tv.json\n"
                       "device av off\nuntil photo.overlay_w 480\nuntil photo.overlay_shown 1\nsync\n" + S("lcd_again") +
                       "tap right\n" + P + "b.jpg\nuntil photo.decode_state 1\nuntil photo.overlay_shown 0\nsync\n" +
                       S("decoder") +
                       "tap back\nuntil app 4\nquit\n";
  ASSERT_EQ(panel_shot::run_on_own_x(root, script, 120), 0);

  shot lcd(root + "/lcd.png"), tv(root + "/tv.png"), lcd_again(root + "/lcd_again.png");
  shot decoder(root + "/decoder.png");
  ASSERT_TRUE(lcd.pb && tv.pb && lcd_again.pb && decoder.pb);
  // 640x480 on the panel: 363x272 at x 58.
  EXPECT_GT(psnr(lcd, pics + "/a.png", 58, 0, 363, 272, root), 30.0);
  // On the TV the picture is fitted to the TV's size: the whole 640x480,
  // centred in a 576-line picture.
  ASSERT_EQ(gdk_pixbuf_get_width(tv.pb), 640);
  const int tv_h = gdk_pixbuf_get_height(tv.pb);
  ASSERT_TRUE(tv_h == 480 || tv_h == 576) << tv_h;
  EXPECT_GT(psnr(tv, pics + "/a.png", 0, (tv_h - 480) / 2, 640, 480, root), 30.0)
      << player_run::slurp(root + "/s_tv.json");
  EXPECT_GT(psnr(lcd_again, pics + "/a.png", 58, 0, 363, 272, root), 30.0);
  // 800x600 by the decoder: 368 wide (a multiple of 16) at x 56.
  EXPECT_GT(psnr(decoder, pics + "/b.jpg", 56, 0, 368, 272, root), 30.0);
  if (!HasFailure()) fs::remove_all(root);
}

// A progressive JPEG too large for the software view is crossed out in the
// overlay; leaving the viewer, with back or with a key that ends a slide show,
// takes that overlay down with it, or the browser behind it can no longer be
// seen. Both pictures are of one grey: large in size, small on the disk.
TEST(PhotoOverlayRun, LeavingACrossedOutProgressivePictureTakesTheOverlayDown) {
  REQUIRE_TEST_DISPLAY();
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  struct leave_case {
    const char* what;
    const char* open;  // from the browser on a.jpg to the viewer on b.jpg
  };
  const std::string P = "until photo.picture /mnt/hdd/Pictures/";
  const leave_case cases[] = {
      {"back", "tap down\ntap select\n"},
      {"slideshow", "tap right\nuntil browser.view 1\ntap down\nuntil browser.menu 1\ntap select\n"
                    "until photo.slideshow 2\n"},
  };
  for (const leave_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = panel_shot::fresh_root(std::string("photo_leave_") + c.what);
    const std::string pics = root + "/hdd/Pictures";
    ASSERT_EQ(sh("convert -size 1600x1200 xc:gray60 -interlace JPEG '" + pics + "/a.jpg'"), 0);
    ASSERT_EQ(sh("convert -size 2000x1500 xc:gray40 -interlace JPEG '" + pics + "/b.jpg'"), 0);
    std::string script = "until app 5 30000\ntap right\ntap right\n"  // Movie -> Music -> Photo
                         "tap select\nuntil browser.group 111\n"
                         "tap select\nuntil browser.length 2\n" +
                         std::string(c.open) + P + "b.jpg 30000\nuntil photo.busy 0\nuntil photo.overlay_shown 1\n"
                         "state " + root + "/shown.json\n"
                         "tap back\nuntil app 4\nuntil photo.overlay_shown 0\nstate " + root + "/left.json\nquit\n";
    ASSERT_EQ(panel_shot::run_on_own_x(root, script, 120), 0);
    const std::string shown = photo_part(player_run::slurp(root + "/shown.json"));
    const std::string left = player_run::slurp(root + "/left.json");
    EXPECT_EQ(player_run::json_field(shown, "overlay_shown"), 1) << shown;
    EXPECT_NE(shown.find("b.jpg"), std::string::npos) << shown;
    // The browser is up and nothing of the viewer stays over it.
    EXPECT_EQ(player_run::json_field(left, "app"), 4) << left;
    EXPECT_EQ(player_run::json_field(photo_part(left), "shown"), 0) << photo_part(left);
    EXPECT_EQ(player_run::json_field(photo_part(left), "slideshow"), 0) << photo_part(left);
    EXPECT_EQ(player_run::json_field(photo_part(left), "overlay_shown"), 0) << photo_part(left);
    if (!HasFailure()) fs::remove_all(root);
  }
}

}  // namespace
