// The music screen: the figures it shows (rates, spectrum bar heights,
// progress fill) and, on the private X server, what lands in the work image:
// title, progress bar, spectrum, right-to-left tags and the album picture.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "apps/browser/kvnavi.hpp"
#include "engine/imgdec.hpp"
#include "platform/coproc_image.hpp"
#include "tests/support/display_check.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "tests/app_music/music_harness.hpp"

using namespace music_test;

namespace {

// The font image the build generated, handed to the font engine.
bool load_font() {
  static bool ok = [] {
    auto* img = new font_image_t;
    std::ifstream in(std::string(TEST_BINARY_DIR) + "/generated/screen/mrfont.img", std::ios::binary);
    in.read(reinterpret_cast<char*>(img), sizeof(font_image_t));
    if (!in) return false;
    font_use_image(img);
    return true;
  }();
  return ok;
}

// The toolkit set up once on the private X server; false without one.
bool ensure_gui() {
  if (!std::getenv("DISPLAY") || !load_font()) return false;
  static bool done = false;
  if (!done) {
    done = true;
    gui_init();
  }
  return ui_work_pixbuf != nullptr;
}

uint32_t rgb_at(int x, int y) {
  GdkPixbuf* pb = ui_work_pixbuf;
  const uint8_t* p = gdk_pixbuf_get_pixels(pb) + size_t(y) * gdk_pixbuf_get_rowstride(pb) +
                     size_t(x) * gdk_pixbuf_get_n_channels(pb);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The pixels of a rectangle, row by row.
std::vector<uint32_t> pixels(int x, int y, int w, int h) {
  std::vector<uint32_t> v;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) v.push_back(rgb_at(i, j));
  return v;
}

int count_colour(int x, int y, int w, int h, uint32_t rgb) {
  int n = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) n += rgb_at(i, j) == rgb;
  return n;
}

bool reddish(uint32_t c) { return (c >> 16) > 180 && ((c >> 8) & 0xff) < 80 && (c & 0xff) < 80; }

struct Shown {
  Shown() { musicui_draw_screen(); }
  ~Shown() { musicui_leave(); }
};

}  // namespace

TEST(MusicScreenFigures, BitRatesAreShownInKilobitsOrMegabits) {
  struct {
    int kbps;
    const char* text;
  } cases[] = {{0, "0kb"}, {128, "128kb"}, {320, "320kb"}, {999, "999kb"}, {1000, "1.0Mb"}, {1411, "1.4Mb"}};
  for (auto& c : cases) {
    char out[16];
    musicui_format_rate(c.kbps, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.kbps;
  }
}

TEST(MusicScreenFigures, SpectrumBarHeightsFromTheTenBands) {
  int16_t silence[10], full[10], edge[10];
  for (int i = 0; i < 10; ++i) {
    silence[i] = -52;
    full[i] = 0;
    edge[i] = -52;
  }
  edge[0] = -12;
  int h[20];
  musicui_bar_targets(silence, h);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(h[i], 0) << i;
  musicui_bar_targets(full, h);
  EXPECT_EQ(h[0], 22);
  for (int i = 1; i < 20; ++i) EXPECT_EQ(h[i], 26) << i;
  // First band 40 above silence, the rest silent: bar 0 leans on the slope, bar 2 halves.
  musicui_bar_targets(edge, h);
  EXPECT_EQ(h[0], 26);
  EXPECT_EQ(h[1], 20);
  EXPECT_EQ(h[2], 10);
  EXPECT_EQ(h[3], 0);
}

TEST(MusicScreenFigures, ProgressTickNeedsADuration) {
  musicui_set_active();
  engine_shared.duration_s = 0;
  engine_shared.position_s = 30;
  int before = musicui_fill();
  EXPECT_EQ(musicui_progress_tick(), 0);
  EXPECT_EQ(musicui_fill(), before);
  struct {
    int pos, dur, fill;
  } cases[] = {{50, 100, 116}, {0, 100, 0}, {100, 100, 232}, {1, 3, 77}, {7, 7000, 0}};
  for (auto& c : cases) {
    engine_shared.duration_s = c.dur;
    engine_shared.position_s = c.pos;
    EXPECT_EQ(musicui_progress_tick(), 1);
    EXPECT_EQ(musicui_fill(), c.fill) << c.pos << "/" << c.dur;
  }
  // A position past the duration leaves the bar as it was.
  engine_shared.position_s = 120;
  engine_shared.duration_s = 100;
  musicui_progress_tick();
  EXPECT_EQ(musicui_fill(), 0);
  musicui_leave();
  engine_shared.duration_s = 0;
  engine_shared.position_s = 0;
}

TEST(MusicScreenDrawn, TitleProgressAndUnlitSpectrumLandInTheWorkImage) {
  REQUIRE_TEST_DISPLAY();
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server";
  env_set(ENV_CODE_PAGE, 4);
  Shown shown;
  static const uint16_t title[] = {'S', 'o', 'n', 'g', ' ', 'O', 'n', 'e', 0};
  musicui_title(title);
  EXPECT_GT(count_colour(5, 22, 120, 16, 0x8bfd01), 20) << "title in green";
  engine_shared.duration_s = 100;
  engine_shared.position_s = 25;
  musicui_progress_tick();
  EXPECT_EQ(musicui_fill(), 58);
  EXPECT_EQ(rgb_at(227 + 10, 174), 0x6fb6ffu) << "filled part";
  EXPECT_EQ(rgb_at(227 + 100, 174), 0x303848u) << "empty part";
  // Bar 0, level 0: the unlit pattern starts with 48,59,166.
  EXPECT_EQ(rgb_at(224, 123), 0x303ba6u);
  EXPECT_EQ(rgb_at(225, 123), 0x050505u);
  EXPECT_EQ(rgb_at(231, 123), 0x050505u) << "the unlit pattern is eight pixels wide";
  EXPECT_EQ(rgb_at(232, 123), 0x000000u) << "and no wider";
  engine_shared.duration_s = 0;
  engine_shared.position_s = 0;
}

TEST(MusicScreenDrawn, RightToLeftCodePagesRightAlignTheTags) {
  REQUIRE_TEST_DISPLAY();
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server";
  static const uint16_t artist[] = {'A', 'B', 'C', 0};
  env_set(ENV_CODE_PAGE, 4);
  {
    Shown shown;
    musicui_tags(nullptr, nullptr, artist);
    EXPECT_GT(count_colour(40, 170, 40, 16, 0xffffff), 5) << "left to right: from x 40";
    EXPECT_EQ(count_colour(120, 170, 46, 16, 0xffffff), 0);
  }
  env_set(ENV_CODE_PAGE, 7);
  {
    Shown shown;
    musicui_tags(nullptr, nullptr, artist);
    EXPECT_EQ(count_colour(0, 170, 100, 16, 0xffffff), 0);
    EXPECT_GT(count_colour(120, 170, 46, 16, 0xffffff), 5) << "right to left: ends at x 166";
  }
  env_set(ENV_CODE_PAGE, 4);
}

namespace {

class PictureTracks : public MusicRun {
 protected:
  // The browser's folder list, as the system's start-up makes it.
  void SetUp() override {
    if (!kvnavi.list.ids) ASSERT_GE(idlist_init(&kvnavi.list, KVNAVI_LIST_CAPACITY), 0);
    MusicRun::SetUp();
  }

 private:
  std::vector<std::pair<std::string, std::string>> disk() override {
    return {{"Pics/tone_pic.mp3", "tone_pic.mp3"}, {"Pics/tone_pic.jpg", "cover.jpg"},
            {"Folder/a_wav.wav", "tone_wav.wav"}, {"Folder/cover.jpg", "cover.jpg"},
            {"Several/a_wav.wav", "tone_wav.wav"}, {"Several/one.jpg", "cover.jpg"},
            {"Several/two.jpg", "cover.jpg"},     {"Several/three.jpg", "cover.jpg"},
            {"Several/scan.png", "cover.jpg"},
            {"Prog/song.wav", "tone_wav.wav"},    {"Prog/song.jpg", "cover_progressive.jpg"},
            {"Other/red.jpg", "red.jpg"},         {"Base/tune.wav", "tone_wav.wav"},
            {"Base/tune.jpg", "cover.jpg"}};
  }

 protected:
  // Plays the track with album pictures on until the engine reports the start.
  void start(const char* track) {
    env_set(ENV_ALBUM_IMAGE, 1);
    ASSERT_EQ(music_open(2, node(track), 0, 61, 0, 1), 1);
    music_on_engine_msg(PLAYER_START);
    ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  }
};

}  // namespace

TEST_F(PictureTracks, APictureInsideTheTrackWinsOverTheFileBesideIt) {
  REQUIRE_TEST_DISPLAY();
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server";
  env_set(ENV_ALBUM_IMAGE, 1);
  const int decodes = coproc_request_count(IMG_REQ_6851);
  ASSERT_EQ(music_open(2, node("Pics/tone_pic.mp3"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  EXPECT_STREQ(music_album_image_path(), "/mnt/hdd/Pics/tone_pic.mp3");
  // The image decoder decoded the picture from its place inside the track.
  EXPECT_EQ(coproc_request_count(IMG_REQ_6851), decodes + 1);
  // The 64x48 picture is centred in the 186x120 box at (10, 50).
  EXPECT_TRUE(reddish(rgb_at(103, 110))) << std::hex << rgb_at(103, 110);
  music_on_engine_msg(PLAYER_STOP);
}

TEST_F(PictureTracks, AFolderPictureIsFoundForATrackWithoutOne) {
  REQUIRE_TEST_DISPLAY();
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server";
  env_set(ENV_ALBUM_IMAGE, 1);
  ASSERT_EQ(music_open(2, node("Folder/a_wav.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  EXPECT_STREQ(music_album_image_path(), "/mnt/hdd/Folder/cover.jpg");
  // The blue picture with its yellow disc: yellow in the middle, blue at its edge.
  uint32_t mid = rgb_at(103, 110);
  EXPECT_GT(mid >> 16, 180u) << std::hex << mid;
  EXPECT_GT((mid >> 8) & 0xff, 150u) << std::hex << mid;
  uint32_t edge = rgb_at(73, 88);
  EXPECT_GT(edge & 0xff, 150u) << std::hex << edge;
  music_on_engine_msg(PLAYER_STOP);
}

// A folder of several pictures: the browser's folder list becomes them and
// the picture shown is one of its JPEGs.
TEST_F(PictureTracks, OneOfSeveralJpegsOfTheFolderIsChosen) {
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server";
  env_set(ENV_ALBUM_IMAGE, 1);
  ASSERT_EQ(music_open(2, node("Several/a_wav.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  const std::string chosen = music_album_image_path();
  EXPECT_TRUE(chosen == "/mnt/hdd/Several/one.jpg" || chosen == "/mnt/hdd/Several/two.jpg" ||
              chosen == "/mnt/hdd/Several/three.jpg")
      << chosen;
  EXPECT_EQ(kvnavi.list.count, 4) << "the folder's pictures, the PNG too";
  music_on_engine_msg(PLAYER_STOP);
}

namespace {

struct decoder_calls {
  int decodes, windows, fetches;
  static decoder_calls now() {
    return {coproc_request_count(IMG_REQ_6851), coproc_request_count(IMG_REQ_6859), coproc_request_count(IMG_REQ_685E)};
  }
};

}  // namespace

// A baseline JPEG named like the track (a path no other test shows): one decode by the image decoder to at most
// 160 x 100, one thumbnail window into memory, one fetch into the screen's
// picture, with the decoder marked as holding the album picture; the picture
// is drawn centred in the box and no animation runs.
TEST_F(PictureTracks, ABaselineJpegIsDecodedByTheImageDecoderAndFetched) {
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server";
  const decoder_calls before = decoder_calls::now();
  ASSERT_NO_FATAL_FAILURE(start("Base/tune.wav"));
  ASSERT_STREQ(music_album_image_path(), "/mnt/hdd/Base/tune.jpg");
  const decoder_calls after = decoder_calls::now();
  EXPECT_EQ(after.decodes - before.decodes, 1);
  EXPECT_EQ(after.windows - before.windows, 1);
  EXPECT_EQ(after.fetches - before.fetches, 1);
  const img_window_rec_t w = coproc_image_last_window();
  EXPECT_EQ(w.mode, IMG_WINDOW_THUMB);
  EXPECT_EQ(w.dst_w, 64) << "fitted into 160 x 100, not enlarged";
  EXPECT_EQ(w.dst_h, 48);
  EXPECT_EQ(coproc_image_decoded_width(), 64);
  EXPECT_EQ(picture_layer_state(), 3);
  EXPECT_EQ(musicui_animating(), 0);
  // 64 x 48 centred in the 186 x 120 box: x 71..134, y 86..133; the
  // picture's blue at its four edges, its yellow disc in the middle.
  auto blue = [](uint32_t c) { return (c & 0xff) > 150 && (c >> 16) < 100; };
  const int edges[][2] = {{73, 110}, {132, 110}, {103, 88}, {103, 131}};
  for (const auto& e : edges)
    EXPECT_TRUE(blue(rgb_at(e[0], e[1]))) << e[0] << "," << e[1] << " " << std::hex << rgb_at(e[0], e[1]);
  EXPECT_FALSE(blue(rgb_at(67, 110)));
  EXPECT_FALSE(blue(rgb_at(138, 110)));
  EXPECT_GT(rgb_at(103, 110) >> 16, 180u) << std::hex << rgb_at(103, 110);
  music_on_engine_msg(PLAYER_STOP);
}

// A progressive JPEG is not given to the image decoder: the no-picture
// animation runs in the box instead.
TEST_F(PictureTracks, AProgressiveJpegStartsTheAnimation) {
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server";
  const decoder_calls before = decoder_calls::now();
  ASSERT_NO_FATAL_FAILURE(start("Prog/song.wav"));
  ASSERT_STREQ(music_album_image_path(), "/mnt/hdd/Prog/song.jpg");
  const decoder_calls after = decoder_calls::now();
  EXPECT_EQ(after.decodes, before.decodes);
  EXPECT_EQ(after.fetches, before.fetches);
  EXPECT_EQ(musicui_animating(), 1);
  music_on_engine_msg(PLAYER_STOP);
}

// Mode 2 shows the picture the screen fetched for that path, as kept: a
// thumbnail another screen had the decoder make meanwhile (here a red
// picture) does not take the album picture's place, and nothing is fetched.
TEST_F(PictureTracks, ReusingTheAlbumPictureKeepsItWhateverTheDecoderHoldsSince) {
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server";
  ASSERT_NO_FATAL_FAILURE(start("Folder/a_wav.wav"));
  ASSERT_STREQ(music_album_image_path(), "/mnt/hdd/Folder/cover.jpg");
  picture_layer_set(2);
  int x, y, w, h;
  ASSERT_EQ(imgdec_decode_thumb("/mnt/hdd/Other/red.jpg", nullptr, 64, 48, 0, 0, 144, 86, &x, &y, &w, &h, 0, 0), 1);
  const decoder_calls before = decoder_calls::now();
  musicui_album_image(0, nullptr, 0, 0);
  musicui_album_image(2, "/mnt/hdd/Folder/cover.jpg", 0, 0);
  EXPECT_EQ(decoder_calls::now().fetches, before.fetches);
  EXPECT_EQ(decoder_calls::now().decodes, before.decodes);
  const uint32_t mid = rgb_at(103, 110), edge = rgb_at(103, 88);
  EXPECT_FALSE(reddish(mid)) << std::hex << mid;
  EXPECT_GT(mid >> 16, 180u) << std::hex << mid;
  EXPECT_GT(edge & 0xff, 150u) << std::hex << edge;
  // Another path decodes again.
  musicui_album_image(2, "/mnt/hdd/Other/red.jpg", 0, 0);
  EXPECT_EQ(decoder_calls::now().decodes, before.decodes + 1);
  EXPECT_TRUE(reddish(rgb_at(103, 110))) << std::hex << rgb_at(103, 110);
  music_on_engine_msg(PLAYER_STOP);
}

// The status icon shows the player's state for the commands it knows and
// nothing for any other (no command drawn yet).
TEST(MusicScreenDrawn, TheStatusIconIsLeftEmptyForACommandItDoesNotShow) {
  REQUIRE_TEST_DISPLAY();
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server";
  Shown shown;
  auto icon = [] { return pixels(226, 150, 67, 16); };
  musicui_status_icon(-1);
  const auto empty = icon();
  music_set_status_icon(ENG_CMD_STOP);
  EXPECT_EQ(musicui_icon_cell(), 1);
  EXPECT_NE(icon(), empty) << "stopped is drawn";
  music_set_status_icon(0);
  EXPECT_EQ(icon(), empty) << "no command, no icon";
  music_set_status_icon(ENG_CMD_PAUSE);
  EXPECT_EQ(musicui_icon_cell(), 2);
  // Only the open command shows playing; a restart, resume or reopen is none
  // of the commands the screen shows.
  struct {
    int command, cell;
  } cases[] = {{ENG_CMD_OPEN, 0},      {ENG_CMD_STOP, 1},      {ENG_CMD_PAUSE, 2},
               {ENG_CMD_JUMP_FWD, 3},  {ENG_CMD_JUMP_BACK, 4}, {ENG_CMD_RESTART, -1},
               {ENG_CMD_PLAY, -1},     {ENG_CMD_REOPEN, -1},   {ENG_CMD_SCAN, -1}};
  for (const auto& c : cases) {
    music_set_status_icon(c.command);
    EXPECT_EQ(musicui_icon_cell(), c.cell) << c.command;
    if (c.cell < 0) EXPECT_EQ(icon(), empty) << c.command;
  }
}

// The A-B badge shows its off cell too: the dimmed letters are there before
// any point is set.
TEST(MusicScreenDrawn, TheABBadgeShowsItsOffCell) {
  REQUIRE_TEST_DISPLAY();
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server";
  Shown shown;
  auto badge = [] { return pixels(440, 152, 18, 13); };
  musicui_ab_badge(-1);
  const auto empty = badge();
  musicui_ab_badge(0);
  const auto off = badge();
  EXPECT_NE(off, empty) << "off is drawn";
  musicui_ab_badge(1);
  EXPECT_NE(badge(), off);
  musicui_ab_badge(0);
  EXPECT_EQ(badge(), off);
}

// Ten hours or more keep every hour digit: "10:00:05" starts with "1", and
// its second cell shows the "0" that starts "0:00:05".
TEST(MusicScreenDrawn, TimesOfTenHoursShowEveryHourDigit) {
  REQUIRE_TEST_DISPLAY();
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server";
  Shown shown;
  for (int x : {393, 227}) {
    auto draw = [x](int h) {
      if (x == 393)
        musicui_total_time(h, 0, 5);
      else
        musicui_elapsed_time(h, 0, 5);
    };
    draw(0);
    const auto zero = pixels(x, 182, 9, 12);
    const auto colon = pixels(x + 9, 182, 9, 12);
    draw(10);
    EXPECT_NE(pixels(x, 182, 9, 12), zero) << x << ": the first cell is the 1";
    EXPECT_EQ(pixels(x + 9, 182, 9, 12), zero) << x << ": the second cell is the 0";
    EXPECT_NE(pixels(x + 9, 182, 9, 12), colon) << x;
    EXPECT_NE(pixels(x + 63, 182, 9, 12), std::vector<uint32_t>(9 * 12, pixels(x + 63, 182, 1, 1)[0]))
        << x << ": the last seconds digit is drawn";
  }
  musicui_total_time(0, 0, 0);
}

// With album pictures off the box shows its default picture as soon as the
// track's information is read, before the engine reports the start.
TEST_F(PictureTracks, AlbumPicturesOffShowTheDefaultPictureFromTheStart) {
  REQUIRE_TEST_DISPLAY();
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server";
  env_set(ENV_ALBUM_IMAGE, 0);
  ASSERT_EQ(music_open(2, node("Folder/a_wav.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START);
  EXPECT_EQ(musicui_animating(), 1);
  EXPECT_STREQ(music_album_image_path(), "");
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  EXPECT_STREQ(music_album_image_path(), "") << "no picture is searched";
  music_on_engine_msg(PLAYER_STOP);
}
