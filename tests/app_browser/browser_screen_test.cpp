// The browser's screen on the private X server: the title row, the focus bar,
// the info panel with media texts, picture previews and the unsupported mark,
// and the long-name scrolling. Skipped without a display.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/display_check.hpp"
#include "apps/browser/kvnavi.hpp"
#include "apps/browser/kvnavi_ops.hpp"
#include "apps/browser/kvnavi_usb.hpp"
#include "screen/msgbox.hpp"
#include "screen/softkey.hpp"
#include "apps/system/usb_mode.hpp"
#include "core/sysdev.hpp"
#include "platform/sysdev_sim.hpp"
#include "apps/browser/kvnavi_screen.hpp"
#include "apps/browser/kvnavi_playlist.hpp"
#include "screen/draw.hpp"
#include "screen/ui_text.hpp"
#include "apps/system/app_msgbox.hpp"
#include "engine/imgosd.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/wallpaper.hpp"
#include "tests/app_browser/browser_fixture.hpp"
#include "tests/support/engine_run.hpp"
#include "platform/coproc_image.hpp"
#include "engine/imgdec.hpp"

extern int standin_music_takes_deletions;

namespace {

font_image_t* font_image() {
  static font_image_t* img = [] {
    auto* p = new font_image_t;
    std::ifstream in(std::string(TEST_BINARY_DIR) + "/generated/screen/mrfont.img", std::ios::binary);
    in.read(reinterpret_cast<char*>(p), sizeof(font_image_t));
    if (!in) {
      delete p;
      return static_cast<font_image_t*>(nullptr);
    }
    font_use_image(p);
    return p;
  }();
  return img;
}

// Runs the toolkit's loop as the GUI thread's loop does, without the toolkit
// lock: its own event source takes the lock for each turn and the browser's
// timeouts take it themselves. (The toolkit's pending-events call lets go of
// the lock and takes it again, so from a thread that does not hold it, it
// would leave the lock taken and the next key handler waiting for ever.)
void pump(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
}

uint32_t rgb(int x, int y) {
  GdkPixbuf* pb = ui_work_pixbuf;
  const uint8_t* p = gdk_pixbuf_get_pixels(pb) + size_t(y) * gdk_pixbuf_get_rowstride(pb) +
                     size_t(x) * gdk_pixbuf_get_n_channels(pb);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Pixels of one colour in a rectangle of the work image.
int count_colour(uint32_t colour, int x, int y, int w, int h) {
  int n = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) n += rgb(i, j) == colour;
  return n;
}

class BrowserScreen : public BrowserDisk {
 protected:
  void populate() override {
    copy_fixture("tone.mp3", "Songs/tone.mp3");
    write("Songs/broken.mp3", std::string(3000, 'z'));
    write("Songs/" + std::string(60, 'L') + " a name far too long for the list row.mp3", std::string(10, 'y'));
    copy_fixture("picture.jpg", "Pics/one.jpg");
    copy_fixture("picture.png", "Pics/three.png");
    write("Pics/Sub/deeper/x.jpg");
    for (int i = 0; i < 3; ++i) write("Pics/Sub/m" + std::to_string(i) + ".mp3");
  }
  void SetUp() override {
    REQUIRE_TEST_DISPLAY();
    BrowserDisk::SetUp();
    static bool gui = false;
    if (!gui) {
      ASSERT_NE(font_image(), nullptr);
      env_set(ENV_WALLPAPER, 0);
      gui_init();
      gui = true;
    }
    ASSERT_NE(ui_work_pixbuf, nullptr);
    // The engine's picture buffer, which previews decode into.
    imgosd_set_target_buffer(picture_buffer.data(), picture_buffer.size());
  }
  void TearDown() override {
    imgosd_set_target_buffer(nullptr, 0);
    BrowserDisk::TearDown();
  }
  std::vector<uint8_t> picture_buffer = std::vector<uint8_t>(0x680000);
  void save(const char* name) {
    gdk_pixbuf_save(ui_work_pixbuf, (std::string(TEST_BINARY_DIR) + "/browser_" + name + ".png").c_str(), "png",
                    nullptr, nullptr);
  }
  // Runs the loop until the condition holds or a deadline passes.
  static bool pump_until(const std::function<bool()>& done, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 10) {
      if (done()) return true;
      pump(10);
    }
    return done();
  }
  // Waits for the info timer (900 ms) to describe the focused entry, and for
  // the marquee timer that a rest starts too.
  void rest() { pump_until([] { return kvnavi.info_timer == 0 && kvnavi.marquee_timer == 0; }); }
  // Waits for the info timer, then for the picture preview it starts: a
  // software decode under the sanitizers on a busy machine takes longer.
  void rest_until_picture() {
    rest();
    for (int waited = 0; waited < 60000 && navui.preview_state != KVNAVI_PREVIEW_PICTURE; waited += 20) pump(20);
  }
};

// The browser's screen with the engine running: picture previews go to the
// simulated coprocessor's image decoder or to the software decode.
class BrowserPreview : public BrowserScreen {
 protected:
  void populate() override {
    BrowserScreen::populate();
    copy_fixture("picture.jpg", "Zkinds/a_baseline.jpg");
    copy_fixture("progressive.jpg", "Zkinds/b_progressive.jpg");
    copy_fixture("picture.png", "Zkinds/c.png");
    copy_fixture("picture.bmp", "Zkinds/d.bmp");
  }
  void SetUp() override {
    BrowserScreen::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The fixture reset the disk file layer, which closed the engine's device
    // handles of an earlier test: the engine opens its devices again.
    E.h_manage = E.h_decode = E.h_mem = E.h_img = -1;
    for (int& h : E.h_vdec) h = -1;
    for (int& h : E.h_adec) h = -1;
    engine_run::start(&engine_, root_ + "/capture.wav", false);
  }
  void TearDown() override {
    kvnavi_preview_end();
    engine_run::stop(&engine_);
    BrowserScreen::TearDown();
  }
  std::thread engine_;
};

TEST_F(BrowserPreview, PicturePreviewAndItsRemovalWhenTheFocusMoves) {
  kvnavi_open(3);
  kvnavi_keys_list(1);  // into Pics
  ASSERT_EQ(focused(), "Sub");
  rest();
  EXPECT_EQ(navui.info_text, "files in folder :");
  EXPECT_EQ(navui.preview_state, KVNAVI_PREVIEW_GROUP);
  EXPECT_GT(count_colour(0xa2a2a2, 300, 214, 170, 14), 3);  // the counts line
  kvnavi_keys_list(6);
  ASSERT_EQ(focused(), "one.jpg");
  rest_until_picture();
  save("preview");
  ASSERT_EQ(navui.preview_state, KVNAVI_PREVIEW_PICTURE) << navui.info_text;
  EXPECT_EQ(navui.info_text.rfind("1.64KB\r\n320x200, 24bit, JPEG", 0), 0u) << navui.info_text;
  // The gradient from red (top) to blue (bottom), fitted by the image decoder
  // to 144x86 (137 raised to a multiple of 16) and centred (9 columns of
  // background on either side).
  uint32_t top = rgb(NAVUI_PREVIEW_X + 80, NAVUI_PREVIEW_Y + 3);
  uint32_t bottom = rgb(NAVUI_PREVIEW_X + 80, NAVUI_PREVIEW_Y + 82);
  EXPECT_GT(top >> 16, 0xe0u) << std::hex << top;
  EXPECT_LT(top & 0xff, 0x20u) << std::hex << top;
  EXPECT_GT(bottom & 0xff, 0xe0u) << std::hex << bottom;
  EXPECT_LT(bottom >> 16, 0x20u) << std::hex << bottom;
  EXPECT_LT(rgb(NAVUI_PREVIEW_X + 5, NAVUI_PREVIEW_Y + 3) >> 16, 0x40u);
  EXPECT_GT(rgb(NAVUI_PREVIEW_X + 14, NAVUI_PREVIEW_Y + 3) >> 16, 0xe0u);
  // Moving on restores the group picture at once, switches the image
  // decoder's picture output off and clears the text.
  imgdec_output_on();
  ASSERT_TRUE(coproc_image_output_on());
  kvnavi_keys_list(6);
  EXPECT_EQ(navui.preview_state, KVNAVI_PREVIEW_GROUP);
  EXPECT_FALSE(coproc_image_output_on());
  EXPECT_TRUE(navui.info_text.empty());
  EXPECT_EQ(count_colour(0x999999, 300, 164, 170, 78), 0);
  rest();
  EXPECT_EQ(focused(), "three.png");
  EXPECT_EQ(navui.preview_state, KVNAVI_PREVIEW_PICTURE);
  // The PNG's yellow rectangle on green, scaled 2x into the centre.
  EXPECT_GT(count_colour(0xffff00, NAVUI_PREVIEW_X, NAVUI_PREVIEW_Y, NAVUI_PREVIEW_W, NAVUI_PREVIEW_H), 500);
  // The loader decoded it into the engine's picture buffer, rows tight.
  GdkPixbuf* png = gdk_pixbuf_new_from_file(host("Pics/three.png").c_str(), nullptr);
  ASSERT_NE(png, nullptr);
  const int n = gdk_pixbuf_get_n_channels(png), w = gdk_pixbuf_get_width(png);
  const uint8_t* row1 = gdk_pixbuf_get_pixels(png) + gdk_pixbuf_get_rowstride(png);
  const uint8_t* buffer = engine_picture_buffer(nullptr);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(buffer + w * n, buffer + w * n + n), std::vector<uint8_t>(row1, row1 + n))
      << "the second row's first pixel";
  g_object_unref(png);
}


struct decoder_calls {
  int decodes, windows, fetches;
  static decoder_calls now() {
    return {coproc_request_count(IMG_REQ_6851), coproc_request_count(IMG_REQ_6859), coproc_request_count(IMG_REQ_685E)};
  }
};

// Which decoder makes each kind of preview: a baseline JPEG goes to the image
// decoder (one decode, one thumbnail window of at most 144 x 86, one fetch into
// the preview); a progressive JPEG, a PNG and a BMP never reach it, they are
// loaded in software. The progressive JPEG is decoded by libjpeg within the
// preview's pixel budget: 320 x 200 at 1/2, 160 x 100 in the engine's picture
// buffer (the toolkit's loader would have put it there at full size).
TEST_F(BrowserPreview, OnlyABaselineJpegGoesToTheImageDecoder) {
  kvnavi_open(3);
  for (int i = 0; i < 10 && focused() != "Zkinds"; ++i) kvnavi_keys_list(6);
  ASSERT_EQ(focused(), "Zkinds");
  kvnavi_keys_list(1);
  auto count_in_preview = [](auto match) {
    int n = 0;
    for (int y = NAVUI_PREVIEW_Y; y < NAVUI_PREVIEW_Y + NAVUI_PREVIEW_H; ++y)
      for (int x = NAVUI_PREVIEW_X; x < NAVUI_PREVIEW_X + NAVUI_PREVIEW_W; ++x) n += match(rgb(x, y));
    return n;
  };
  auto red = [](uint32_t c) { return (c >> 16) > 0xd0 && (c & 0xff) < 0x40 && ((c >> 8) & 0xff) < 0x40; };
  auto blue = [](uint32_t c) { return (c & 0xff) > 0xd0 && (c >> 16) < 0x40 && ((c >> 8) & 0xff) < 0x40; };
  struct Case {
    const char* name;
    int by_decoder;
  } cases[] = {{"a_baseline.jpg", 1}, {"b_progressive.jpg", 0}, {"c.png", 0}, {"d.bmp", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(focused(), c.name);
    const decoder_calls before = decoder_calls::now();
    rest_until_picture();
    ASSERT_EQ(navui.preview_state, KVNAVI_PREVIEW_PICTURE) << navui.info_text;
    const decoder_calls after = decoder_calls::now();
    EXPECT_EQ(after.decodes - before.decodes, c.by_decoder);
    EXPECT_EQ(after.windows - before.windows, c.by_decoder);
    EXPECT_EQ(after.fetches - before.fetches, c.by_decoder);
    if (c.by_decoder) {
      const img_window_rec_t w = coproc_image_last_window();
      EXPECT_EQ(w.mode, IMG_WINDOW_THUMB);
      EXPECT_EQ(w.dst_w, 144);
      EXPECT_EQ(w.dst_h, 86);
    }
    EXPECT_EQ(picture_layer_state(), 2) << "the decoder in the preview's use";
    const std::string name = c.name;
    if (name == "b_progressive.jpg") {
      const uint8_t* buffer = engine_picture_buffer(nullptr);
      ASSERT_NE(buffer, nullptr);
      const uint8_t* last_row = buffer + (99 * 160 + 80) * 3;
      EXPECT_GT(last_row[2], 0xd0) << "the 100th row of a 160-pixel picture is blue";
      EXPECT_LT(last_row[0], 0x40);
    }
    if (name == "c.png") {
      EXPECT_GT(count_in_preview([](uint32_t v) { return v == 0xffff00u; }), 500);
    } else if (name == "d.bmp") {
      // 48 x 32, not enlarged: its white square of 17 x 17 on blue.
      EXPECT_GT(count_in_preview(blue), 1000);
      EXPECT_EQ(count_in_preview([](uint32_t v) { return v == 0xffffffu; }), 17 * 17);
    } else {
      // Red at the top, blue at the bottom, in the middle of the preview.
      EXPECT_TRUE(red(rgb(NAVUI_PREVIEW_X + 80, NAVUI_PREVIEW_Y + 3))) << std::hex << rgb(NAVUI_PREVIEW_X + 80, NAVUI_PREVIEW_Y + 3);
      EXPECT_TRUE(blue(rgb(NAVUI_PREVIEW_X + 80, NAVUI_PREVIEW_Y + 82))) << std::hex << rgb(NAVUI_PREVIEW_X + 80, NAVUI_PREVIEW_Y + 82);
    }
    kvnavi_keys_list(6);
  }
}

TEST_F(BrowserScreen, InfoLayoutShowsTitleCounterFocusAndMusicText) {
  kvnavi_open(2);
  EXPECT_EQ(navui.layout, KVNAVI_LAYOUT_INFO);
  EXPECT_EQ(navui.title_width, 480);
  kvnavi_keys_list(6);
  kvnavi_keys_list(1);  // into Songs
  ASSERT_EQ(focused(), "broken.mp3");
  kvnavi_keys_list(6);
  kvnavi_keys_list(6);
  ASSERT_EQ(focused(), "tone.mp3");
  rest();
  save("music");
  EXPECT_NE(navui.info_text.find("\r\n44kHz, 128kbps, Stereo"), std::string::npos) << navui.info_text;
  EXPECT_EQ(navui.info_text.rfind("16.73KB\r\n00:00:01, ", 0), 0u) << navui.info_text;
  // The info text in its colour inside the text area; the area's background.
  EXPECT_GT(count_colour(0x999999, 300, 164, 170, 78), 30);
  EXPECT_EQ(rgb(468, 240), 0x141414u);
  // The focus bar's lines on the third row (row 2), the connector beside it.
  const int row_y = NAVUI_LIST_Y + 2 * NAVUI_ROW_H;
  EXPECT_EQ(rgb(100, row_y), 0xfdeb01u);
  EXPECT_EQ(rgb(100, row_y + NAVUI_ROW_H - 1), 0xfdeb01u);
  EXPECT_NE(rgb(100, NAVUI_LIST_Y), 0xfdeb01u);
  EXPECT_EQ(rgb(290, row_y + 5), 0xfdeb01u);
  // The folder path in green in the title row, the counter in grey at its right.
  EXPECT_GT(count_colour(0x8bfd01, 30, 22, 200, 16), 20);
  EXPECT_GT(count_colour(0xaaaaaa, 458, 22, 22, 16), 10);
  EXPECT_EQ(navui.stored_length, 3);
}

// "Set Wallpaper" from the option menu: a picture that loads becomes the
// wallpaper and stays focused in the list drawn again over it; one that does
// not load leaves the wallpaper off and says why.
class WallpaperPictures : public BrowserScreen {
 protected:
  void populate() override {
    BrowserScreen::populate();
    write("Pics/two.jpg", "not a picture");
  }
};

TEST_F(WallpaperPictures, SetWallpaperKeepsThePictureFocusedOrSaysWhyNot) {
  kvnavi_open(3);
  kvnavi_list_folder(FILEDB_ROOT, 0);
  while (focused() != "Pics") kvnavi_keys_list(6);
  kvnavi_keys_list(1);
  ASSERT_EQ(listed(), (std::vector<std::string>{"Sub", "one.jpg", "three.png", "two.jpg"}));
  auto set_wallpaper = [] {
    kvnavi_key_entry(7);
    int guard = 0;
    while (kvnavi_menu_value(kvnavi_menu_focus()) != 6 && guard++ < 8) kvnavi_key_entry(6);
    ASSERT_EQ(kvnavi_menu_value(kvnavi_menu_focus()), 6);
    kvnavi_key_entry(1);
  };
  struct {
    const char* name;
    int wallpaper_on;
    int view;
  } const cases[] = {{"two.jpg", 0, KVNAVI_VIEW_MESSAGE}, {"three.png", 1, KVNAVI_VIEW_LIST}};
  for (const auto& c : cases) {
    while (focused() != c.name) kvnavi_keys_list(6);
    env_set(ENV_WALLPAPER, 1 - c.wallpaper_on);
    set_wallpaper();
    EXPECT_EQ(env_get(ENV_WALLPAPER), c.wallpaper_on) << c.name;
    EXPECT_EQ(kvnavi.view, c.view) << c.name;
    if (kvnavi.view == KVNAVI_VIEW_MESSAGE) kvnavi_key_entry(2);
    EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST) << c.name;
    EXPECT_EQ(focused(), c.name) << "the picture stays focused";
  }
  EXPECT_EQ(env_get(ENV_WALLPAPER_BRIGHTNESS), 0);
  kvnavi_preview_end();
  env_set(ENV_WALLPAPER, 0);
  osd_set_wallpaper_on(0);
}

TEST_F(BrowserScreen, NoPreviewWhileAMoviePlaysBehind) {
  app_slot_set(SLOT_BACKGROUND, APP_MOVIE);  // the stand-in movie player reports "playing"
  kvnavi_open(3);
  EXPECT_EQ(navui.layout, KVNAVI_LAYOUT_LIST);  // a live picture behind: no info panel
  app_slot_set(SLOT_BACKGROUND, -1);
}

TEST_F(BrowserScreen, UnreadableFileGetsTheMarkAndItsValueStored) {
  kvnavi_open(2);
  kvnavi_keys_list(6);
  kvnavi_keys_list(1);
  ASSERT_EQ(focused(), "broken.mp3");
  const int id = node("/Songs/broken.mp3");
  EXPECT_EQ(filedb_get_file_value(unsigned(id)), 0);
  rest();
  save("unsupported");
  EXPECT_LT(filedb_get_file_value(unsigned(id)), 0);
  EXPECT_EQ(navui.unsupported_shown, 1);
  EXPECT_EQ(rgb(420, 87), 0xe03030u);
  EXPECT_EQ(navui.info_text, "2.93KB");
}

TEST_F(BrowserScreen, LongNamesScrollAfterTheFocusRests) {
  kvnavi_open(2);
  kvnavi_keys_list(6);
  kvnavi_keys_list(1);
  kvnavi_keys_list(6);
  ASSERT_EQ(focused().substr(0, 3), "LLL");
  EXPECT_TRUE(pump_until([] { return navui.marquee_on == 1; }));
  kvnavi_keys_list(6);  // a short name: the scrolling stops and does not start again
  EXPECT_EQ(navui.marquee_on, 0);
  ASSERT_NE(kvnavi.marquee_timer, 0u);
  ASSERT_TRUE(pump_until([] { return kvnavi.marquee_timer == 0; })) << "the rest's marquee timer fired";
  EXPECT_EQ(navui.marquee_on, 0);
}

// Keys given to the right-hand panel's views, each followed by whether the
// panel's focus row shows its focus lines. The views' key handlers are
// picked as the key entry picks them; like the other screen tests, without
// the key entry's toolkit lock.
struct highlight_case {
  const char* what;
  int key;
  int view;
  bool lines;
};

void expect_panel_highlight(std::initializer_list<highlight_case> steps) {
  for (const highlight_case& c : steps) {
    switch (kvnavi.view) {
      case KVNAVI_VIEW_LIST: kvnavi_keys_list(c.key); break;
      case KVNAVI_VIEW_PLAYLIST: kvnavi_keys_playlist(c.key); break;
      case KVNAVI_VIEW_PLAYLIST_MENU: kvnavi_keys_playlist_menu(c.key); break;
      case KVNAVI_VIEW_USB: kvnavi_keys_usb_host(c.key); break;
      case KVNAVI_VIEW_USB_MENU: kvnavi_keys_copy_target(c.key); break;
      default: break;
    }
    ASSERT_EQ(kvnavi.view, c.view) << c.what;
    EXPECT_EQ(rgb(300, NAVUI_LIST_Y) == 0xfdeb01u, c.lines) << c.what;
  }
}

// The play-list panel: its title word one row lower than the file list's
// path, the whole three-digit counter on the screen, and the scrolling of a
// focused entry's name that does not fit the panel.
TEST_F(BrowserScreen, PlayListPanelTitleCounterAndLongNames) {
  const std::string long_name = std::string(60, 'L') + " a name far too long for the list row.mp3";
  playlist_t* list = dpl_list_for_kind(GROUP_AUDIO);
  dpl_clear(list);
  ASSERT_GT(dpl_append(list, uint16_t(node(("/Songs/" + long_name).c_str())), 0), 0);
  ASSERT_GT(dpl_append(list, uint16_t(node("/Songs/tone.mp3")), 0), 0);
  kvnavi_open(2);
  kvnavi_keys_list(9);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  save("playlist");
  // "Playlist" as drawn alone at (0, 1) of a scratch image matches the
  // panel's title row from (362, 22) pixel for pixel.
  GdkPixbuf* word = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 90, 18);
  gdk_pixbuf_fill(word, 0x000000ff);
  ucs2_t title[16];
  ucs2_from_ascii("Playlist", 8, title);
  draw_text(title, word, 0x92cfffff, 0, 0, 1, 90);
  int mismatched = 0, lit = 0;
  for (int j = 0; j < 18; ++j)
    for (int i = 0; i < 90; ++i) {
      const uint8_t* p = gdk_pixbuf_get_pixels(word) + j * gdk_pixbuf_get_rowstride(word) + i * 4;
      const bool want = (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) == 0x92cfffu;
      lit += want;
      mismatched += want != (rgb(362 + i, 22 + j) == 0x92cfffu);
    }
  g_object_unref(word);
  EXPECT_GT(lit, 30);
  EXPECT_EQ(mismatched, 0);
  // "001" over "002" from x 463, nothing of them further left.
  EXPECT_GT(count_colour(0xc4c4c4, 463, 22, 6, 16), 4);
  EXPECT_GT(count_colour(0xc4c4c4, 473, 22, 7, 16), 4);
  EXPECT_EQ(count_colour(0xc4c4c4, 440, 22, 23, 16), 0);
  // The panel's focus lines while it has the keys: not in the file list's
  // view, nor while its menu is open.
  EXPECT_EQ(rgb(300, NAVUI_LIST_Y), 0xfdeb01u) << "the panel shown with the keys";
  expect_panel_highlight({
      {"to the file list", 8, KVNAVI_VIEW_LIST, false},
      {"back to the play list", 8, KVNAVI_VIEW_PLAYLIST, true},
      {"its menu", 7, KVNAVI_VIEW_PLAYLIST_MENU, false},
      {"the menu closed", 2, KVNAVI_VIEW_PLAYLIST, true},
  });
  // The focused long name scrolls once the focus rests; a short one does not.
  for (int waited = 0; waited < 10000 && navui.marquee_on == 0; waited += 20) pump(20);
  EXPECT_EQ(navui.marquee_on, 1);
  kvnavi_keys_playlist(6);
  EXPECT_EQ(kvnavi_pl_focus(), 1);
  EXPECT_EQ(navui.marquee_on, 0);
  kvnavi_keys_playlist(2);
  dpl_clear(list);
}

// Over a background image the panel gets its header image in the title row,
// its two-tone frame, a narrower list one pixel further right and a solid
// focus bar; on a plain background
// again the grey line and the black title row come back.
TEST_F(BrowserScreen, PlayListPanelFrameFollowsTheBackground) {
  playlist_t* list = dpl_list_for_kind(GROUP_AUDIO);
  dpl_clear(list);
  ASSERT_GT(dpl_append(list, uint16_t(node("/Songs/tone.mp3")), 0), 0);
  kvnavi_open(2);
  osd_set_image_bg(1);
  kvnavi_keys_list(9);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  save("playlist_image");
  struct pixel_case {
    int x, y;
    uint32_t want;
  };
  const pixel_case framed[] = {
      {290, 120, 0x3c5679}, {291, 120, 0x2f486c}, {478, 120, 0x3c5679}, {479, 120, 0x2f486c},
      {300, 250, 0x3c5679}, {300, 251, 0x2f486c}, {440, 48, 0x07114b},
      // the title row is the header image, not the picture behind the panel
      {300, 20, 0x3c5679}, {300, 39, 0x2f486c}, {476, 20, 0x3c5679},
  };
  for (const auto& c : framed) EXPECT_EQ(rgb(c.x, c.y), c.want) << c.x << "," << c.y;
  kvnavi_keys_playlist(9);
  EXPECT_EQ(navui.layout, KVNAVI_LAYOUT_INFO) << "hidden over an image: the info panel comes back";
  EXPECT_NE(navui.described, 0) << "describing the focused entry at once";
  osd_set_image_bg(0);
  kvnavi_keys_list(9);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  const pixel_case plain[] = {
      {290, 120, 0xb6b6b6}, {300, 39, 0xb6b6b6}, {300, 30, 0x000000}, {440, 48, 0x333333},
  };
  for (const auto& c : plain) EXPECT_EQ(rgb(c.x, c.y), c.want) << c.x << "," << c.y;
  kvnavi_keys_playlist(2);
  dpl_clear(list);
}

// The play-list panel has its scroll bar right of its list (x 473 on a plain
// background, 471 over an image): drawn with the counter, its thumb at the
// top for the first entry and lower for the last.
TEST_F(BrowserScreen, PlayListPanelHasItsScrollBar) {
  playlist_t* list = dpl_list_for_kind(GROUP_AUDIO);
  dpl_clear(list);
  for (int i = 0; i < 25; ++i) ASSERT_GT(dpl_append(list, uint16_t(node("/Songs/tone.mp3")), 0), 0);
  kvnavi_open(2);
  for (int image : {0, 1}) {
    SCOPED_TRACE(image);
    osd_set_image_bg(image);
    const int x = image ? 471 : 473;
    auto column = [x] {
      std::vector<uint32_t> v;
      for (int y = 40; y < 250; ++y)
        for (int i = x; i < x + 7; ++i) v.push_back(rgb(i, y));
      return v;
    };
    kvnavi_keys_list(9);
    ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
    save(image ? "playlist_bar_image" : "playlist_bar");
    const auto first = column();
    EXPECT_LT(count_colour(0x000000, x, 40, 7, 210), 7 * 210 / 2) << "the bar is drawn";
    kvnavi_keys_playlist(5);  // up: wraps to the last entry
    ASSERT_EQ(kvnavi.playlist_focus, 24);
    EXPECT_NE(column(), first) << "the thumb moved";
    kvnavi_keys_playlist(6);  // down
    EXPECT_EQ(column(), first) << "and came back";
    kvnavi_keys_playlist(9);
  }
  osd_set_image_bg(0);
  kvnavi_keys_playlist(2);
  dpl_clear(list);
}

TEST_F(BrowserScreen, AllFilesUsesTheFullWidthList) {
  kvnavi_open(5);
  EXPECT_EQ(navui.layout, KVNAVI_LAYOUT_LIST);
  save("allfiles");
  // The focus line runs to the right edge of the full-width list.
  EXPECT_EQ(rgb(470, NAVUI_LIST_Y), 0xfdeb01u);
  kvnavi_open(1);
  EXPECT_EQ(navui.layout, KVNAVI_LAYOUT_INFO);
  EXPECT_NE(rgb(470, NAVUI_LIST_Y), 0xfdeb01u);
  // The toolkit's teardown hook frees the records; the next show makes them again.
  navui_free_list();
  osd_clear(0, 20, 480, 232);
  kvnavi_open(5);
  EXPECT_EQ(rgb(470, NAVUI_LIST_Y), 0xfdeb01u);
}

// The device list in the right-hand panel: its names in light blue, its
// counter ("%03d" twice) at x 463 beside the scroll bar.
TEST_F(BrowserScreen, DevicePanelNamesAndCounter) {
  kvnavi_open(5);
  ASSERT_EQ(kvnavi_otg_show(), 1);
  kvnavi_set_view(KVNAVI_VIEW_USB);
  kvnavi_usb_list_for_tests("/mnt/hdd/Songs");
  ASSERT_EQ(kvnavi_usb_count(), 3);
  save("device_panel");
  EXPECT_GT(count_colour(0xbce0ff, 309, NAVUI_LIST_Y, 164, 3 * NAVUI_ROW_H), 40) << "the names";
  EXPECT_EQ(count_colour(0xffffff, 309, NAVUI_LIST_Y, 164, 3 * NAVUI_ROW_H), 0) << "no white names";
  EXPECT_GT(count_colour(0xc4c4c4, 463, 22, 17, 16), 10) << "the counter";
  EXPECT_EQ(count_colour(0xc4c4c4, 440, 22, 23, 16), 0) << "nothing of it left of x 463";
  EXPECT_LT(count_colour(0x000000, 473, NAVUI_LIST_Y, 7, 210), 7 * 210 / 2) << "the panel's scroll bar";
  kvnavi_refresh(1);
  EXPECT_EQ(navui.layout, KVNAVI_LAYOUT_LIST);
}

// The device panel's focus lines while the device list has the keys: off
// when the menu key gives them to the file list or the entry menu opens, on
// again when they come back.
TEST_F(BrowserScreen, DevicePanelHighlightFollowsTheKeys) {
  kvnavi_open(5);
  ASSERT_EQ(kvnavi_otg_show(), 1);
  kvnavi_set_view(KVNAVI_VIEW_USB);
  kvnavi_usb_list_for_tests("/mnt/hdd/Songs");
  ASSERT_GT(kvnavi_usb_count(), 0);
  EXPECT_EQ(rgb(300, NAVUI_LIST_Y), 0xfdeb01u) << "the panel shown with the keys";
  expect_panel_highlight({
      {"to the file list", 8, KVNAVI_VIEW_LIST, false},
      {"back to the device list", 8, KVNAVI_VIEW_USB, true},
      {"its menu", 7, KVNAVI_VIEW_USB_MENU, false},
      {"the menu closed", 2, KVNAVI_VIEW_USB, true},
  });
  kvnavi_refresh(1);
}

// The device panel's title in a right-to-left code page: the folder name in
// display order, cut to the tail that fits 175 pixels (so the leading "/"
// of a long name is not shown), where a left-to-right page shows its head.
TEST_F(BrowserScreen, DevicePanelTitleKeepsItsTailInRightToLeftPages) {
  const std::string name(40, 'W');
  std::filesystem::create_directories(host(name));
  kvnavi_open(5);
  ASSERT_EQ(kvnavi_otg_show(), 1);
  std::vector<uint32_t> head[2];
  int rightmost[2] = {0, 0};
  const int pages[2] = {0, 6};
  for (int i = 0; i < 2; ++i) {
    env_set(ENV_CODE_PAGE, pages[i]);
    kvnavi_usb_list_for_tests(("/mnt/hdd/" + name).c_str());
    for (int y = 22; y < 38; ++y)
      for (int x = 292; x < 300; ++x) head[i].push_back(rgb(x, y));
    for (int x = 292; x < 480; ++x)
      if (count_colour(0x92cfff, x, 22, 1, 16) > 0) rightmost[i] = x;
  }
  env_set(ENV_CODE_PAGE, 0);
  EXPECT_GT(count_colour(0x92cfff, 292, 22, 8, 16), 0) << "a title is drawn";
  EXPECT_NE(head[0], head[1]) << "the right-to-left title starts further into the name";
  EXPECT_LE(rightmost[1], 292 + 175);
  EXPECT_LE(rightmost[0], 465) << "clipped at x 465";
  kvnavi_refresh(1);
}

// A folder whose path cannot be built has "???" as its title: three
// characters' ink at x 30, nothing further right; a real folder's path
// reaches further.
TEST_F(BrowserScreen, AFolderWithoutAPathIsTitledWithQuestionMarks) {
  kvnavi_open(2);
  const uint32_t green = NAVUI_PATH_COLOUR >> 8;
  navui_draw_path(unsigned(node("/Songs")));
  const int real = count_colour(green, 60, 22, 300, 16);
  EXPECT_GT(real, 0) << "the path /Songs reaches past x 60";
  navui_draw_path(60000u);  // no such node
  save("no_path");
  EXPECT_GT(count_colour(green, 30, 22, 30, 16), 10) << "???";
  EXPECT_EQ(count_colour(green, 60, 22, 300, 16), 0) << "nothing but the three marks";
  kvnavi_refresh(1);
}

// A play-list entry whose deletion the music player takes over: the question
// gives way to the wait box ("Please wait a moment.") and the keys are out until the
// player reports; then the play list has the keys again.
TEST_F(BrowserScreen, APlayListDeletionAPlayerTakesOverShowsTheWait) {
  playlist_t* list = dpl_list_for_kind(GROUP_AUDIO);
  ASSERT_NE(list, nullptr);
  ASSERT_GT(dpl_append(list, uint16_t(node("/Songs/tone.mp3")), 0), 0);
  kvnavi_open(2);
  kvnavi_key_entry(9);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  kvnavi_key_entry(7);
  int guard = 0;
  while (kvnavi_menu_value(kvnavi_menu_focus()) != 14 && guard++ < 8) kvnavi_key_entry(6);
  ASSERT_EQ(kvnavi_menu_value(kvnavi_menu_focus()), 14);
  kvnavi_key_entry(1);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_CONFIRM_FILES);
  kvnavi_key_entry(3);  // Yes
  standin_music_takes_deletions = 1;
  kvnavi_key_entry(1);
  standin_music_takes_deletions = 0;
  EXPECT_EQ(kvnavi.busy, 1);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_CONFIRM_FILES);
  EXPECT_EQ(msgbox_state(), MSGBOX_PROGRESS) << "the question gave way to the wait";
  kvnavi_key_entry(2);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_CONFIRM_FILES) << "keys are out while the player works";
  ASSERT_GE(dpl_remove_at(list, 0), 0);
  kvnavi_delete_done(1, 0, 1);
  EXPECT_EQ(kvnavi.busy, 0);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
}

// The third soft key's cell of the soft-key bar.
std::vector<uint32_t> third_softkey() {
  std::vector<uint32_t> v;
  for (int y = 252; y < 272; ++y)
    for (int x = 330; x < 480; ++x) v.push_back(rgb(x, y));
  return v;
}

int differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// While host mode is being entered the third soft key reads "..." (a few
// dots, far less ink than "Enable USB Host"); the list's own label is back
// once the notice of a refused entry is closed.
TEST_F(BrowserScreen, TheThirdSoftKeyIsDotsWhileHostModeIsEntered) {
  sysdev_open();
  kvnavi_open(5);
  const std::vector<uint32_t> label = third_softkey();
  const ucs2_t nothing[1] = {0};
  softkey_label(2, nothing);
  const std::vector<uint32_t> bare = third_softkey();
  kvnavi_set_view(KVNAVI_VIEW_LIST);
  ASSERT_EQ(third_softkey(), label);
  const int ink = differing(label, bare);
  ASSERT_GT(ink, 60) << "Enable USB Host";
  usb_reset_for_test();
  plat_sysdev_refuse_request(SYSREQ_USB_CONTROLLER, 0);
  kvnavi_key_entry(9);
  plat_sysdev_refuse_request(0);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_MESSAGE);
  const int dots = differing(third_softkey(), bare);
  EXPECT_GT(dots, 0);
  EXPECT_LT(dots, ink / 3) << "...";
  kvnavi_key_entry(2);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  EXPECT_EQ(third_softkey(), label);
  usb_reset_for_test();
  hdd_mount(0);
}

}  // namespace

// Files no player or viewer takes: select leaves the browser as it was, with
// no notice and no switch.
class UnplayableFiles : public BrowserScreen {
  void populate() override {
    write("a.ac3");
    write("b.srt");
  }
};

TEST_F(UnplayableFiles, SelectOnAFileNoPlayerTakesDoesNothing) {
  kvnavi_open(5);
  for (const char* name : {"a.ac3", "b.srt"}) {
    ASSERT_EQ(focused(), name);
    g_app_state.box_state = 0;
    kvnavi_keys_list(1);
    EXPECT_EQ(app_current_id(), APP_BROWSER) << name;
    EXPECT_EQ(g_app_state.box_state.load(), 0) << name << ": no notice";
    EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST) << name;
    EXPECT_EQ(focused(), name) << "the focus stays";
    kvnavi_keys_list(6);
  }
}
