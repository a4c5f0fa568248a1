// A slide show over background music in the whole player: a song is started,
// the user goes back to the main menu and into the photo browser, picks
// "Slideshow" from a picture's option menu, and watches two JPEGs (image
// decoder) and a PNG (software view) follow each other every 5 seconds while
// the song keeps playing; back ends the show in the browser on the picture
// last shown. A GIF and a TIFF in the same folder are other files: the photo
// browser does not list them and the show passes them by.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/display_check.hpp"
#include "tests/app_photo/panel_shot.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"

namespace fs = std::filesystem;

namespace {

using panel_shot::psnr;
using panel_shot::sh;
using panel_shot::shot;

std::string text_field(const std::string& json, const std::string& name) {
  auto at = json.find("\"" + name + "\": \"");
  if (at == std::string::npos) return "";
  at += name.size() + 5;
  return json.substr(at, json.find('"', at) - at);
}

// The photo viewer's part of a state dump.
std::string photo_part(const std::string& json) {
  auto at = json.find("\"photo\": {");
  return at == std::string::npos ? "" : json.substr(at, json.find('}', at) - at + 1);
}

double mtime_s(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

TEST(PhotoSlideShow, OverBackgroundMusicFromTheOptionMenu) {
  REQUIRE_TEST_DISPLAY();
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  const std::string root = panel_shot::fresh_root("photo_music");
  const std::string pics = root + "/hdd/Pictures";
  fs::create_directories(root + "/hdd/Songs");
  ASSERT_EQ(sh("sox -n -r 22050 -c 2 -b 16 '" + root + "/hdd/Songs/long.wav' synth 60 sine 440 gain -12"), 0);
  ASSERT_EQ(sh("convert -size 800x600 -seed 7 plasma: '" + pics + "/a.jpg'"), 0);
  ASSERT_EQ(sh("convert -size 800x600 -seed 8 plasma: -blur 0x2 '" + pics + "/b.jpg'"), 0);
  ASSERT_EQ(sh("convert -size 640x480 -seed 9 plasma: -blur 0x1 '" + pics + "/c.png'"), 0);
  ASSERT_EQ(sh("convert -size 640x480 -seed 10 plasma: '" + pics + "/d.gif'"), 0);
  ASSERT_EQ(sh("convert -size 640x480 -seed 11 plasma: '" + pics + "/e.tif'"), 0);

  auto S = [&](const std::string& n) {
    return "state " + root + "/" + n + ".json\nscreenshot " + root + "/" + n + ".png\n";
  };
  const std::string P = "/mnt/hdd/Pictures/";
  // Each step waits for what it stands for; sync lets the panel catch up
  // before a screenshot.
  std::string script = "until app 5 30000\nremote select\n"             // the main menu; the song
                       "until engine_state 1302 30000\nuntil music.opening 0 30000\n"  // plays
                       "tap back\nuntil app 4\n"                         // the music browser
                       "tap back\nuntil app 5\n"                         // the main menu, on Music
                       "tap right\n"                                     // Photo
                       "tap select\nuntil browser.group 111\n"           // the photo browser
                       "tap select\nuntil browser.length 3\n"            // into Pictures (no d.gif, e.tif), on a.jpg
                       "tap right\nuntil browser.view 1\n"               // the option menu
                       "tap down\nuntil browser.menu 1\nsync\n" + S("menu") +  // on "Slideshow"
                       "tap select\nuntil photo.picture " + P + "a.jpg\nuntil photo.decode_state 1\nsync\n" +
                       S("s1") +
                       "until photo.picture " + P + "b.jpg 30000\nuntil photo.busy 0\nsync\n" + S("s2") +
                       "until photo.picture " + P + "c.png 30000\nuntil photo.decode_state 2\nuntil photo.busy 0\nsync\n" +
                       S("s3") +
                       "until photo.picture " + P + "a.jpg 30000\nuntil photo.decode_state 1\nuntil photo.busy 0\nsync\n" +
                       S("s4") +
                       "tap back\nuntil app 4\nsync\n" + S("after") + "quit\n";
  ASSERT_EQ(panel_shot::run_on_own_x(root, script, 150), 0);

  std::string menu = player_run::slurp(root + "/menu.json");
  EXPECT_EQ(player_run::json_field(menu, "app"), 4) << menu;
  EXPECT_EQ(player_run::json_field(menu, "menu"), 1) << "\"Slideshow\" highlighted: " << menu;

  const char* names[] = {"s1", "s2", "s3", "s4"};
  const char* pictures[] = {"a.jpg", "b.jpg", "c.png", "a.jpg"};
  const int decode_states[] = {1, 1, 2, 1};
  int last_position_s = -1;
  for (int i = 0; i < 4; ++i) {
    std::string s = player_run::slurp(root + "/" + names[i] + ".json");
    std::string p = photo_part(s);
    SCOPED_TRACE(std::string(names[i]) + ": " + s);
    EXPECT_EQ(player_run::json_field(s, "app"), 3);
    EXPECT_EQ(player_run::json_field(p, "slideshow"), 2);
    EXPECT_EQ(player_run::json_field(p, "count"), 3);
    EXPECT_EQ(text_field(p, "picture"), "/mnt/hdd/Pictures/" + std::string(pictures[i]));
    EXPECT_EQ(player_run::json_field(p, "decode_state"), decode_states[i]);
    // The song plays on underneath, its position moving with the clock.
    EXPECT_NE(s.find("\"slots\": [2,"), std::string::npos) << "the music player in slot 0";
    EXPECT_EQ(player_run::json_field(s, "engine_state"), 1302);
    EXPECT_EQ(text_field(s, "path"), "/mnt/hdd/Songs/long.wav");
    int pos = player_run::json_field(s, "position_s");
    EXPECT_GT(pos, last_position_s);
    last_position_s = pos;
  }
  // Each picture stays for the show's 5 seconds: the dumps are written as
  // soon as the next picture is there, so they lie about 5 s apart (never
  // much less; more on a busy machine).
  for (int i = 0; i + 1 < 4; ++i) {
    double gap = mtime_s(root + "/" + names[i + 1] + ".json") - mtime_s(root + "/" + names[i] + ".json");
    EXPECT_GT(gap, 3.5) << names[i] << " -> " << names[i + 1];
    EXPECT_LT(gap, 30.0) << names[i] << " -> " << names[i + 1];
  }
  std::string after = player_run::slurp(root + "/after.json");
  EXPECT_EQ(player_run::json_field(after, "app"), 4) << after;
  EXPECT_EQ(player_run::json_field(photo_part(after), "slideshow"), 0) << after;
  EXPECT_EQ(player_run::json_field(after, "focus"), 0) << "on a.jpg, the picture left from: " << after;
  EXPECT_EQ(player_run::json_field(after, "engine_state"), 1302) << after;

  // Each picture fitted to the panel: 800x600 on the image decoder 368 wide at
  // x 56, 640x480 in software 363 wide at x 58.
  shot s1(root + "/s1.png"), s2(root + "/s2.png"), s3(root + "/s3.png");
  ASSERT_TRUE(s1.pb && s2.pb && s3.pb);
  EXPECT_GT(psnr(s1, pics + "/a.jpg", 56, 0, 368, 272, root), 30.0);
  EXPECT_GT(psnr(s2, pics + "/b.jpg", 56, 0, 368, 272, root), 30.0);
  EXPECT_GT(psnr(s3, pics + "/c.png", 58, 0, 363, 272, root), 30.0);
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
