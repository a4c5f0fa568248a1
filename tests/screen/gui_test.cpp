// The GUI set-up on the private X server: main window, bars, message box,
// busy spinner, display size switch and the framebuffer mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "tools/lib/filedb_enter.hpp"
#include "tests/support/display_check.hpp"
#include "core/env_store.hpp"
#include "platform/display/display.hpp"
#include "platform/path_map.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/msgbox.hpp"
#include "screen/osd_bar.hpp"
#include "screen/pixbuf_target.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"
#include "screen/widgets.hpp"
#include "screen_test_util.hpp"
#include "tests/support/picture_summary_hook.hpp"

namespace fs = std::filesystem;

namespace {

uint16_t to565(uint32_t rgb) {
  return uint16_t((rgb >> 19 & 0x1f) << 11 | (rgb >> 10 & 0x3f) << 5 | (rgb >> 3 & 0x1f));
}

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensure_gui(); }
  void SetUp() override {
    REQUIRE_TEST_DISPLAY();
    ASSERT_TRUE(ensure_gui()) << "the toolkit could not open the display";
  }
  GdkPixbuf* work() { return ui_work_pixbuf; }
};

TEST_F(GuiTest, MainWindowAndCentring) {
  ASSERT_NE(ui_screen.ui_main_window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(ui_screen.ui_main_window)), "R7 OSD Main !");
  EXPECT_EQ(gdk_pixbuf_get_width(work()), 480);
  EXPECT_EQ(gdk_pixbuf_get_height(work()), 272);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(work()), 3);
  EXPECT_EQ(fb_pixels, plat_fb_pixels());
  main_window_centre();
  EXPECT_EQ(ui_screen.main_x, 0);
  EXPECT_EQ(ui_screen.main_y, 0);

  uint16_t* before = gdk_fb_display_get_fb_mem();
  struct Mode {
    int w, h, x, y;
  } modes[] = {{640, 576, 80, 152}, {640, 480, 80, 104}, {480, 272, 0, 0}};
  for (const Mode& m : modes) {
    screen_set_size(m.w, m.h);
    EXPECT_EQ(gdk_fb_display_get_fb_mem(), before);
    EXPECT_EQ(gdk_fb_screen_width(), m.w);
    EXPECT_EQ(gdk_fb_screen_stride(), plat_fb_stride());
    plat_fb_fix_screeninfo fix{};
    const int fd = plat_fb_open();
    ASSERT_EQ(plat_fb_ioctl(fd, PLAT_FBIOGET_FSCREENINFO, &fix), 0);
    plat_fb_close(fd);
    EXPECT_EQ(gdk_fb_display_stride(), int(fix.line_length)) << "the display stride is the driver's line length";
    EXPECT_EQ(ui_screen.main_x, m.x);
    EXPECT_EQ(ui_screen.main_y, m.y);
    EXPECT_TRUE(GTK_WIDGET_VISIBLE(ui_screen.ui_drawing_area));
  }
  // A mode the display refuses keeps the size and reports -1.
  EXPECT_EQ(gdk_fb_display_resolution_change(800, 600), -1);
  EXPECT_EQ(gdk_fb_screen_width(), 480);
  pump();
}

// A mode change whose read-back fails says which, with the toolkit's
// warning, returns -1 and keeps the size the display draws with.
TEST_F(GuiTest, ResolutionChangeReadBackFailuresWarnAndKeepTheSize) {
  static std::vector<std::string> warned;
  warned.clear();
  const guint handler = g_log_set_handler(
      "Gdk", GLogLevelFlags(G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) { warned.emplace_back(message); }, nullptr);
  ASSERT_EQ(gdk_fb_display_resolution_change(480, 272), 1);
  struct Case {
    unsigned long request;
    const char* warning;
  } cases[] = {{PLAT_FBIOPUT_VSCREENINFO, "Couldn't set specified mode"},
               {PLAT_FBIOGET_VSCREENINFO, "Error getting var screen info"},
               {PLAT_FBIOGET_FSCREENINFO, "Error getting fixed screen info"}};
  for (const Case& c : cases) {
    warned.clear();
    plat_fb_fail_next(c.request);
    EXPECT_EQ(gdk_fb_display_resolution_change(640, 480), -1) << c.warning;
    ASSERT_EQ(warned.size(), 1u) << c.warning;
    EXPECT_EQ(warned[0], c.warning);
    EXPECT_EQ(gdk_fb_screen_width(), 480) << c.warning;
    EXPECT_EQ(gdk_fb_screen_height(), 272) << c.warning;
    plat_fb_fail_next(0);
    ASSERT_EQ(gdk_fb_display_resolution_change(480, 272), 1);
  }
  g_log_remove_handler("Gdk", handler);
}

TEST_F(GuiTest, ComposeChecksTheScreenBounds) {
  osd_show_top_bar();
  draw_fill(ui_screen.osd_status_pixbuf, 0xff00ffff, 0, 0, 480, 20);
  draw_fill(work(), 0x000000ff, 0, 0, 480, 272);
  osd_compose(OSD_LAYER_SOFTKEY, 0, 0, 481, 20);
  osd_compose(OSD_LAYER_SOFTKEY, 0, 2, 10, 271);
  EXPECT_EQ(rgb_at(work(), 0, 252), 0u);
  osd_compose(OSD_LAYER_SOFTKEY, 470, 0, 10, 20);
  EXPECT_NE(rgb_at(work(), 475, 260), 0u);
  EXPECT_EQ(rgb_at(work(), 469, 260), 0u);
  // Any layer but 0 and 2 is the main area: nothing is copied.
  osd_compose(7, 0, 0, 480, 20);
  EXPECT_EQ(rgb_at(work(), 10, 30), 0u);
}

TEST_F(GuiTest, BatteryVolumeAndHiding) {
  osd_show_top_bar();
  osd_battery(4);
  pump();
  GdkPixbuf* bar = skin_image("battery_bar");
  const uint32_t bar_top = rgb_at(bar, 1, 0);
  for (int x : {459, 463, 467, 471}) EXPECT_EQ(rgb_at(work(), x + 1, 6), bar_top) << x;
  osd_battery(0);
  for (int x : {459, 463, 467, 471}) EXPECT_NE(rgb_at(work(), x + 1, 6), bar_top) << x;
  // Level 5 leaves the field as it was.
  std::vector<uint8_t> before(gdk_pixbuf_get_pixels(osd_status_layer),
                              gdk_pixbuf_get_pixels(osd_status_layer) + 480 * 20 * 4);
  osd_battery(5);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), gdk_pixbuf_get_pixels(osd_status_layer)));
  // -2 and -7 both show the second special cell.
  osd_battery(-2);
  std::vector<uint8_t> minus2(gdk_pixbuf_get_pixels(osd_status_layer),
                              gdk_pixbuf_get_pixels(osd_status_layer) + 480 * 20 * 4);
  osd_battery(-7);
  EXPECT_TRUE(std::equal(minus2.begin(), minus2.end(), gdk_pixbuf_get_pixels(osd_status_layer)));
  osd_battery(-1);
  EXPECT_FALSE(std::equal(minus2.begin(), minus2.end(), gdk_pixbuf_get_pixels(osd_status_layer)));
  g_object_unref(bar);

  // Volume: the low byte in two digits; compare the layer with the text drawn alone.
  struct Case {
    int level;
    const char* text;
  } cases[] = {{40, "40"}, {7, "07"}, {300, "44"}};
  for (const Case& c : cases) {
    osd_volume(c.level);
    GdkPixbuf* ref = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 480, 20);
    gdk_pixbuf_fill(ref, 0);
    draw_text(u(c.text).data(), ref, STATUS_TEXT_COLOUR, 0, 354, 2, 376);
    for (int y = 2; y < 18; ++y)
      for (int x = 354; x < 376; ++x)
        ASSERT_EQ(std::memcmp(px(osd_status_layer, x, y), px(ref, x, y), 4), 0) << c.level << " at " << x;
    g_object_unref(ref);
  }

  // Hidden bar: the title still goes into the layer and shows on the next show.
  osd_clear_top_bar();
  for (int x = 0; x < 480; x += 7) ASSERT_EQ(rgb_at(work(), x, 10), 0u);
  osd_title(u("Hidden").data());
  EXPECT_EQ(rgb_at(work(), 10, 10), 0u);
  osd_show_top_bar();
  int lit = 0;
  for (int y = 2; y < 18; ++y)
    for (int x = 5; x < 60; ++x) lit += rgb_at(work(), x, y) != rgb_at(work(), 300, 1);
  EXPECT_GT(lit, 20);
}

// Whether the bar's clock field shows text, drawn alone, exactly.
bool bar_clock_reads(const char* text) {
  GdkPixbuf* ref = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 480, 20);
  gdk_pixbuf_fill(ref, 0);
  draw_text(u(text).data(), ref, STATUS_TEXT_COLOUR, 0, 403, 2, 447);
  int diff = 0;
  for (int y = 2; y < 18; ++y)
    for (int x = 403; x < 447; ++x) diff += std::memcmp(px(osd_status_layer, x, y), px(ref, x, y), 4) != 0;
  g_object_unref(ref);
  return diff == 0;
}

TEST_F(GuiTest, ClockShowsLocalTimeWithTheSettingsOffset) {
  // Put the clock at five past nine: slot 1 holds the difference.
  time_t now = time_t(plat_time());
  struct tm tmv;
  localtime_r(&now, &tmv);
  tmv.tm_hour = 9;
  tmv.tm_min = 5;
  tmv.tm_sec = 0;
  time_t target = mktime(&tmv);
  env_set(ENV_CLOCK_OFFSET, int(target - now));
  osd_clock_refresh();
  EXPECT_TRUE(bar_clock_reads("09:05"));
  env_set(ENV_CLOCK_OFFSET, 0);
}

TEST_F(GuiTest, ClockTurnsWithTheMinute) {
  // The bar is started two seconds before 09:06; it must read 09:06 soon
  // after the minute turns, not a whole period after it was started.
  time_t now = time_t(plat_time());
  struct tm tmv;
  localtime_r(&now, &tmv);
  tmv.tm_hour = 9;
  tmv.tm_min = 5;
  tmv.tm_sec = 58;
  env_set(ENV_CLOCK_OFFSET, int(mktime(&tmv) - now));
  osd_top_bar_init();
  EXPECT_TRUE(bar_clock_reads("09:05"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!bar_clock_reads("09:06") && std::chrono::steady_clock::now() < deadline) pump(100);
  EXPECT_TRUE(bar_clock_reads("09:06"));
  osd_clock_timer_stop();
  env_set(ENV_CLOCK_OFFSET, 0);
}

// A label stands at (x0 + 23, 3) in the 16-pixel font and is clipped at
// x0 + 150: a label too long for its field is cut there, not drawn smaller.
// The two fields' texts of the second look stand at (133, 3) and (278, 3).
TEST_F(GuiTest, SoftKeyTextsStandOnRowThreeAndLongLabelsAreClipped) {
  softkey_set_mode(0);
  softkey_draw_caps();
  GdkPixbuf* bar = ui_screen.osd_softkey_pixbuf;
  struct text_case { int mode; int slot; const char* text; int x; int clip; };
  const text_case cases[] = {
      {0, 1, "Menu", 183, 310},
      {0, 0, "Bookmark to Playlist!", 23, 150},
      {1, 0, "Repeat", 133, -1},
      {1, 1, "All", 278, -1},
  };
  for (const text_case& c : cases) {
    if (c.mode == 0) {
      softkey_set_mode(0);
      softkey_draw_caps();
    } else {
      softkey_draw_alt();
    }
    GdkPixbuf* want = gdk_pixbuf_copy(bar);
    const std::u16string t(c.text, c.text + std::char_traits<char>::length(c.text));
    std::vector<ucs2_t> text(t.begin(), t.end());
    text.push_back(0);
    if (c.mode == 0) {
      draw_hstretch(ui_softkey_field, want, 160 * c.slot + 18, 2, 132);
      draw_text(text.data(), want, 0x808080ff, 0, c.x, 3, c.clip);
      softkey_label(c.slot, text.data());
    } else if (c.slot == 0) {
      draw_hstretch(ui_alt_field, want, 128, 2, 125);
      draw_text(text.data(), want, 0x101010ff, 0, c.x, 3, -1);
      softkey_alt_left(text.data());
    } else {
      draw_hstretch(ui_alt_field, want, 273, 2, 145);
      draw_text(text.data(), want, 0xff0000ff, 0, c.x, 3, -1);
      softkey_alt_right(text.data(), 0, 0xff0000ff);
    }
    const size_t bytes = size_t(gdk_pixbuf_get_rowstride(bar)) * 20;
    EXPECT_TRUE(std::equal(gdk_pixbuf_get_pixels(bar), gdk_pixbuf_get_pixels(bar) + bytes, gdk_pixbuf_get_pixels(want)))
        << c.text;
    g_object_unref(want);
  }
  softkey_set_mode(0);
  softkey_draw_caps();
}

// A label or setting text with descenders, then one without: the bar looks
// as if only the second had been drawn (the glyph box of a text on row 3
// reaches row 18, below the field, and nothing of the first text stays there).
TEST_F(GuiTest, ASoftKeyTextLeavesNothingOfTheTextBefore) {
  auto units = [](const char* s) {
    std::vector<ucs2_t> v(s, s + std::char_traits<char>::length(s));
    v.push_back(0);
    return v;
  };
  const std::vector<ucs2_t> low = units("gjpqy gjpqy"), plain = units("AHE");
  GdkPixbuf* bar = ui_screen.osd_softkey_pixbuf;
  const size_t bytes = size_t(gdk_pixbuf_get_rowstride(bar)) * 20;
  struct field_case {
    int mode, slot;
  } cases[] = {{0, 0}, {0, 2}, {1, 0}, {1, 1}};
  for (const field_case& c : cases) {
    auto draw = [&](const std::vector<ucs2_t>& text) {
      if (c.mode == 0)
        softkey_label(c.slot, text.data());
      else if (c.slot == 0)
        softkey_alt_left(text.data());
      else
        softkey_alt_right(text.data(), 0, 0x101010ff);
    };
    auto fresh = [&] {
      if (c.mode == 0) {
        softkey_set_mode(0);
        softkey_draw_caps();
      } else {
        softkey_draw_alt();
      }
    };
    fresh();
    draw(plain);
    const std::vector<uint8_t> want(gdk_pixbuf_get_pixels(bar), gdk_pixbuf_get_pixels(bar) + bytes);
    fresh();
    draw(low);
    draw(plain);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), gdk_pixbuf_get_pixels(bar)))
        << "mode " << c.mode << " field " << c.slot << ": a row of the text before stays";
  }
  softkey_set_mode(0);
  softkey_draw_caps();
}

// The expose handler draws the exposed area straight from the image's
// memory: an area larger than the image is cut to it (drawing it whole read
// past the pixbuf), and an area connected with no image draws nothing.
TEST_F(GuiTest, ExposeLargerThanTheImageIsCutToIt) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_size_request(win, 64, 64);
  gtk_widget_realize(win);
  GdkPixbuf* small = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 10, 7);
  gdk_pixbuf_fill(small, 0x336699ff);
  GdkEventExpose ev{};
  ev.type = GDK_EXPOSE;
  ev.window = win->window;
  for (GdkRectangle area : {GdkRectangle{0, 0, 480, 272}, GdkRectangle{5, 3, 40, 40}, GdkRectangle{-4, -4, 8, 8}}) {
    ev.area = area;
    EXPECT_TRUE(osd_expose(win, &ev, small));
  }
  EXPECT_TRUE(osd_expose(win, &ev, nullptr));
  g_object_unref(small);
  gtk_widget_destroy(win);
}

TEST_F(GuiTest, SoftKeyModes) {
  softkey_show();
  softkey_set_mode(0);
  softkey_draw_caps();
  std::vector<uint8_t> plain(gdk_pixbuf_get_pixels(ui_screen.osd_softkey_pixbuf),
                             gdk_pixbuf_get_pixels(ui_screen.osd_softkey_pixbuf) + 480 * 20 * 4);
  softkey_alt_left(u("ignored").data());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), gdk_pixbuf_get_pixels(ui_screen.osd_softkey_pixbuf)));
  softkey_label(1, u("Menu").data());
  EXPECT_FALSE(std::equal(plain.begin(), plain.end(), gdk_pixbuf_get_pixels(ui_screen.osd_softkey_pixbuf)));
  // The label stands at (160 + 23, 3) in 0x808080; the bar's rows 0 and 19.
  int grey = 0;
  for (int y = 3; y < 19; ++y)
    for (int x = 183; x < 310; ++x) grey += rgb_at(work(), x, 252 + y) == 0x808080u;
  EXPECT_GT(grey, 10);
  EXPECT_EQ(rgb_at(work(), 100, 252), 0x9e9e9eu);
  EXPECT_EQ(rgb_at(work(), 100, 271), 0x343434u);
  EXPECT_EQ(rgb_at(work(), 1, 260), 0x676767u);

  softkey_draw_alt();
  EXPECT_EQ(softkey_mode(), 1);
  std::vector<uint8_t> alt(gdk_pixbuf_get_pixels(ui_screen.osd_softkey_pixbuf),
                           gdk_pixbuf_get_pixels(ui_screen.osd_softkey_pixbuf) + 480 * 20 * 4);
  softkey_label(0, u("ignored").data());
  EXPECT_TRUE(std::equal(alt.begin(), alt.end(), gdk_pixbuf_get_pixels(ui_screen.osd_softkey_pixbuf)));
  softkey_alt_right(u("On").data(), 0, 0xff0000ff);
  int red = 0;
  for (int y = 3; y < 19; ++y)
    for (int x = 278; x < 320; ++x) red += rgb_at(work(), x, 252 + y) == 0xff0000u;
  EXPECT_GT(red, 5);
  softkey_set_mode(0);
  softkey_draw_caps();
  softkey_clear();
  EXPECT_EQ(rgb_at(work(), 100, 260), 0u);
}

TEST_F(GuiTest, BusySpinnerIsCentredAndRestores) {
  draw_fill(work(), 0x203040ff, 0, 20, 480, 232);
  busy_start(ui_screen.ui_drawing_area, 10, 20, work(), 10, 20, 100, 50);
  EXPECT_EQ(busy_spinner.ix, 44);
  EXPECT_EQ(busy_spinner.iy, 30);
  GdkPixbuf* ref = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 31, 30);
  gdk_pixbuf_fill(ref, 0x203040ff);
  draw_strip_cell(ref, 0, 0, 22, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 31; ++x) ASSERT_EQ(rgb_at(work(), 44 + x, 30 + y), rgb_at(ref, x, y));
  busy_tick(nullptr);
  EXPECT_EQ(busy_spinner.frame, 1);
  busy_stop(1);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 31; ++x) ASSERT_EQ(rgb_at(work(), 44 + x, 30 + y), 0x203040u);
  // busy_stop(0) leaves the spinner's pixels.
  busy_start(nullptr, 0, 0, work(), 0, 20, 31, 30);
  busy_stop(0);
  EXPECT_EQ(rgb_at(work(), 0 + 15, 20 + 4), rgb_at(ref, 15, 4));
  g_object_unref(ref);
  // A tick after busy_stop (its timer still running) has no image: it draws
  // nothing, into no image, and the frame stays.
  const int frame = busy_spinner.frame;
  int criticals = 0;
  guint handler = g_log_set_handler(
      "GdkPixbuf", G_LOG_LEVEL_CRITICAL, [](const gchar*, GLogLevelFlags, const gchar*, gpointer n) { ++*static_cast<int*>(n); },
      &criticals);
  EXPECT_EQ(busy_tick(nullptr), TRUE);
  g_log_remove_handler("GdkPixbuf", handler);
  EXPECT_EQ(criticals, 0);
  EXPECT_EQ(busy_spinner.frame, frame);
}

class MsgboxTest : public GuiTest {
 protected:
  GdkPixbuf* box() { return ui_screen.msgbox_image; }
  void open() {
    msgbox_create();
    msgbox_clear();
  }
};

// The title bar under its other name draws what clearing the box draws.
TEST_F(MsgboxTest, DrawTitlebarDrawsTheClearedBox) {
  open();
  msgbox_show_message(u("Disk full.").data(), 0);
  std::vector<uint8_t> cleared;
  for (auto draw : {msgbox_clear, msgbox_draw_titlebar}) {
    draw_fill(box(), 0x123456ff, 0, 0, 254, 84);
    draw();
    const uint8_t* p = gdk_pixbuf_get_pixels(box());
    std::vector<uint8_t> now(p, p + size_t(gdk_pixbuf_get_rowstride(box())) * 84);
    if (cleared.empty()) cleared = now;
    else EXPECT_EQ(now, cleared);
  }
  EXPECT_NE(rgb_at(box(), 127, 42), 0x123456u);
  EXPECT_NE(rgb_at(box(), 127, 10), 0x123456u);
  msgbox_close();
}

TEST_F(MsgboxTest, OneAndTwoLineMessagesAndStyles) {
  open();
  EXPECT_EQ(msgbox_state(), 1);
  gint x = 0, y = 0;
  pump(100);
  gtk_window_get_position(GTK_WINDOW(ui_screen.msgbox_window), &x, &y);
  EXPECT_EQ(x, 113);
  EXPECT_EQ(y, 94);

  msgbox_show_message(u("Disk full.").data(), 0);
  EXPECT_EQ(rgb_at(box(), 93, 56), 0x9eb6ffu) << "Ok button at (92, 55)";
  EXPECT_EQ(rgb_at(box(), 92, 56), 0xe3f8ffu);
  int white = 0;
  for (int yy = 31; yy < 47; ++yy)
    for (int xx = 2; xx < 252; ++xx) white += rgb_at(box(), xx, yy) == 0xffffffu;
  EXPECT_GT(white, 20);

  // Two lines: text at 24, button at 60.
  msgbox_clear();
  std::vector<ucs2_t> long_text(60, 'W');
  long_text.back() = 0;
  msgbox_show_message(long_text.data(), 1);
  EXPECT_EQ(rgb_at(box(), 93, 61), 0x9eb6ffu);
  EXPECT_NE(rgb_at(box(), 93, 56), 0x9eb6ffu);

  // Style 4: no button, text 8 pixels lower.
  msgbox_clear();
  msgbox_show_message(u("Wait").data(), 4);
  EXPECT_NE(rgb_at(box(), 93, 56), 0x9eb6ffu);
  int top = -1;
  for (int yy = 0; yy < 84 && top < 0; ++yy)
    for (int xx = 2; xx < 252; ++xx)
      if (rgb_at(box(), xx, yy) == 0xffffffu) {
        top = yy;
        break;
      }
  EXPECT_GE(top, 39);
  EXPECT_LT(top, 55);

  // The panel shows the box: every pixel of the box image is in the
  // framebuffer at the window's place, in RGB565.
  pump(150);
  int differ = 0;
  for (int yy = 0; yy < 84; ++yy)
    for (int xx = 0; xx < 254; ++xx) {
      bool d = plat_fb_pixels()[(94 + yy) * 480 + 113 + xx] != to565(rgb_at(box(), xx, yy));
      differ += d;
    }
  EXPECT_EQ(differ, 0);
  // The main window repaints beneath the open box: the panel keeps the box.
  draw_fill(work(), 0xff0000ff, 0, 20, 480, 232);
  gtk_widget_queue_draw(ui_screen.ui_drawing_area);
  pump(100);
  EXPECT_EQ(plat_fb_pixels()[(94 + 40) * 480 + 113 + 120], to565(rgb_at(box(), 120, 40)));
  EXPECT_EQ(plat_fb_pixels()[(94 + 40) * 480 + 100], 0xf800);
  EXPECT_EQ(plat_fb_pixels()[(94 + 40) * 480 + 113 + 254], 0xf800);
  // Closed, the main window shows there again.
  msgbox_close();
  pump(100);
  EXPECT_EQ(plat_fb_pixels()[(94 + 40) * 480 + 113 + 120], 0xf800);
  EXPECT_EQ(msgbox_state(), 0);
}

TEST_F(MsgboxTest, QuestionFocusSwapsButtonLooks) {
  open();
  msgbox_show_question(u("Delete this file?").data(), 0);
  EXPECT_EQ(rgb_at(box(), 57, 56), 0x9eb6ffu);
  EXPECT_EQ(rgb_at(box(), 134, 56), 0x7194aau);
  msgbox_show_question(nullptr, 1);
  EXPECT_EQ(rgb_at(box(), 57, 56), 0x7194aau);
  EXPECT_EQ(rgb_at(box(), 134, 56), 0x9eb6ffu);
  msgbox_close();
}

TEST_F(MsgboxTest, PercentageBarAndClosePastHundred) {
  open();
  static std::atomic<int32_t> percent{50};
  msgbox_show_progress(100000, nullptr, &percent);
  EXPECT_EQ(msgbox_state(), 2);
  EXPECT_TRUE(msgbox_progress_cb(&percent));
  GdkPixbuf* col = skin_image("box_bar_column");
  const uint32_t c = rgb_at(col, 0, 4);
  EXPECT_EQ(rgb_at(box(), 18 + 107, 44), c) << "108 pixels at 50%";
  EXPECT_NE(rgb_at(box(), 18 + 108, 44), c);
  // " 50%" in the percentage colour.
  int amber = 0;
  for (int yy = 56; yy < 72; ++yy)
    for (int xx = 103; xx < 148; ++xx) amber += rgb_at(box(), xx, yy) == 0xf7bf07u;
  EXPECT_GT(amber, 10);
  percent = 100;
  EXPECT_TRUE(msgbox_progress_cb(&percent));
  EXPECT_EQ(rgb_at(box(), 18 + 216, 44), c);
  EXPECT_EQ(msgbox_progress_level, 217);
  percent = 101;
  EXPECT_FALSE(msgbox_progress_cb(&percent));
  EXPECT_EQ(msgbox_state(), 0);
  g_object_unref(col);
}

// What a box left over from an earlier one may not do: a replaced close
// timer's hook never runs, a replaced progress timer no longer reads its
// percentage, a bar after a negative percentage grows from its start, and a
// leftover level is taken as frame 0.
TEST_F(MsgboxTest, TimersOfAReplacedBoxStopAndOddLevelsStayInTheBar) {
  open();
  static int fired = 0;
  fired = 0;
  msgbox_hook_t hook = [](void*) -> int {
    ++fired;
    return 0;
  };
  msgbox_start_timer(20, hook);
  msgbox_start_timer(100000, hook);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) pump(20);
  EXPECT_EQ(fired, 0) << "the replaced close timer still ran";
  msgbox_cancel_autoclose();

  // A progress box over a running one: the old timer is gone, not left to
  // read its percentage word.
  static std::atomic<int32_t> first{10}, second{20};
  msgbox_show_progress(100000, nullptr, &first);
  msgbox_show_progress(100000, nullptr, &second);
  EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, &first), nullptr) << "the replaced progress timer runs on";
  EXPECT_NE(g_main_context_find_source_by_user_data(nullptr, &second), nullptr);

  // A negative percentage, then a positive one: nothing changes left of x 17.
  std::vector<uint32_t> left;
  for (int y = 40; y < 48; ++y)
    for (int x = 0; x < 17; ++x) left.push_back(rgb_at(box(), x, y));
  second = -40;
  msgbox_progress_cb(&second);
  EXPECT_LT(msgbox_progress_level, 0);
  second = 30;
  msgbox_progress_cb(&second);
  std::vector<uint32_t> after;
  for (int y = 40; y < 48; ++y)
    for (int x = 0; x < 17; ++x) after.push_back(rgb_at(box(), x, y));
  EXPECT_EQ(after, left) << "the bar grew left of its start";
  msgbox_cancel_timer();

  // A busy bar taking over a level of 65 draws its first frame.
  msgbox_show_progress(100000, u("Please wait").data(), nullptr);
  msgbox_progress_cb(nullptr);
  std::vector<uint32_t> frame0;
  for (int x = 18; x < 18 + 217; ++x) frame0.push_back(rgb_at(box(), x, 44));
  msgbox_progress_level = 65;
  msgbox_progress_cb(nullptr);
  std::vector<uint32_t> odd;
  for (int x = 18; x < 18 + 217; ++x) odd.push_back(rgb_at(box(), x, 44));
  EXPECT_EQ(odd, frame0);
  EXPECT_EQ(msgbox_progress_level, 1);
  msgbox_close();
  msgbox_cancel_autoclose();
}

TEST_F(MsgboxTest, BusyBarCyclesThreeFrames) {
  open();
  msgbox_show_progress(100000, u("Please wait").data(), nullptr);
  int frames[4];
  std::vector<uint32_t> bars[4];
  for (int i = 0; i < 4; ++i) {
    frames[i] = msgbox_progress_level;
    msgbox_progress_cb(nullptr);
    for (int x = 18; x < 18 + 217; ++x) bars[i].push_back(rgb_at(box(), x, 44));
  }
  EXPECT_EQ(frames[0], 0);
  EXPECT_EQ(frames[1], 1);
  EXPECT_EQ(frames[2], 2);
  EXPECT_EQ(frames[3], 0);
  // The bar runs: from one frame to the next a good part of its pixels change
  // (a pattern that barely moves reads as a bar standing full), and after
  // three frames it is where it started.
  for (int i = 0; i < 3; ++i) {
    int changed = 0;
    for (size_t x = 0; x < bars[i].size(); ++x) changed += bars[i][x] != bars[i + 1][x];
    EXPECT_GT(changed, 217 / 4) << "frame " << i << " to " << i + 1;
  }
  EXPECT_EQ(bars[0], bars[3]);
  msgbox_close();
  msgbox_cancel_autoclose();
}

TEST_F(GuiTest, WallpaperFilesAndBackground) {
  const std::string sys = plat_device_root() + "/hdd/.system/wallpaper.rgb";
  // The older 480x232 form: black bars, the picture in rows 20..251.
  {
    std::vector<uint8_t> data(WALLPAPER_OLD_BYTES, 0x80);
    FILE* f = fopen(sys.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
  ASSERT_EQ(wallpaper_load(), 1);
  EXPECT_EQ(wallpaper_buffer[0], 0);
  EXPECT_EQ(wallpaper_buffer[19 * 1440], 0);
  EXPECT_EQ(wallpaper_buffer[20 * 1440], 0x80);
  EXPECT_EQ(wallpaper_buffer[251 * 1440 + 1439], 0x80);
  EXPECT_EQ(wallpaper_buffer[252 * 1440], 0);
  // One byte short of the full size: refused.
  {
    std::vector<uint8_t> data(WALLPAPER_BYTES - 1, 0x10);
    FILE* f = fopen(sys.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
  EXPECT_EQ(wallpaper_load(), -1);
  // Brightness: level 0 changes nothing, -5 halves (k = 127), 5 scales by 1.5 capped.
  std::memset(wallpaper_buffer, 200, sizeof wallpaper_buffer);
  EXPECT_EQ(wallpaper_apply(0), 1);
  EXPECT_EQ(wallpaper_buffer[100], 200);
  EXPECT_EQ(wallpaper_apply(-5), 1);
  EXPECT_EQ(wallpaper_buffer[100], 200 * 127 / 255);
  EXPECT_EQ(wallpaper_apply(5), 1);
  EXPECT_EQ(wallpaper_buffer[100], (200 * 127 / 255) * 382 / 255);
  // The background fill: black with the use-image flag 0, whatever the wallpaper.
  osd_set_wallpaper_on(1);
  osd_set_image_bg(0);
  draw_fill(work(), 0xffffffff, 0, 20, 480, 232);
  osd_clear(0, 20, 480, 232);
  EXPECT_EQ(rgb_at(work(), 240, 100), 0u);
  osd_set_image_bg(1);
  osd_clear(0, 20, 480, 232);
  EXPECT_EQ(px(work(), 240, 100)[0], wallpaper_buffer[100 * 1440 + 240 * 3]);
  osd_set_wallpaper_on(0);
  osd_clear(0, 20, 480, 232);
  EXPECT_EQ(rgb_at(work(), 240, 100), rgb_at(osd_bg_image, 240, 100));
  osd_set_image_bg(0);
}

// The drawing-area scroll bar with a range below 1 (none stored, or a
// caller's negative one) keeps its thumb at the top, as with range 1, instead
// of dividing by it and drawing above the bar.
TEST_F(GuiTest, ScrollAreaWithoutARangeKeepsItsThumbAtTheTop) {
  GtkWidget* bar = vscroll_new(50);
  g_object_ref_sink(bar);
  GdkPixbuf* pb = GDK_PIXBUF(g_object_get_data(G_OBJECT(bar), "pixbuf_frame"));
  ASSERT_NE(pb, nullptr);
  vscroll_set_range(bar, 5, 100);  // a thumb of 8 pixels
  const size_t bytes = size_t(gdk_pixbuf_get_rowstride(pb)) * 50;
  const std::vector<uint8_t> top(gdk_pixbuf_get_pixels(pb), gdk_pixbuf_get_pixels(pb) + bytes);
  for (int range : {-4, -1}) {
    vscroll_set_pos(bar, 3, range);
    EXPECT_EQ(std::vector<uint8_t>(gdk_pixbuf_get_pixels(pb), gdk_pixbuf_get_pixels(pb) + bytes), top) << range;
  }
  vscroll_destroy(bar);
  g_object_unref(bar);
}

TEST_F(GuiTest, WallpaperFromPictures) {
  install_picture_summary();
  const std::string dir = plat_device_root() + "/hdd";
  struct Case {
    int w, h, x, y, pw, ph;
  } cases[] = {{640, 480, 58, 0, 363, 272}, {100, 100, 190, 86, 100, 100}};
  for (const Case& c : cases) {
    std::string name = "/pic" + std::to_string(c.w) + ".png";
    GdkPixbuf* pic = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, c.w, c.h);
    gdk_pixbuf_fill(pic, 0x000000ff);  // black: stored as (5, 5, 5)
    ASSERT_TRUE(gdk_pixbuf_save(pic, (dir + name).c_str(), "png", nullptr, nullptr));
    g_object_unref(pic);
    ASSERT_GT(filedb_enter::path(name), 0) << "entered as the disk scan would";
    ASSERT_EQ(wallpaper_from_image(("/mnt/hdd" + name).c_str(), 113), 1) << name;
    auto at = [](int x, int y) { return wallpaper_buffer + y * 1440 + x * 3; };
    EXPECT_EQ(at(c.x, c.y)[0], 5);
    EXPECT_EQ(at(c.x + c.pw - 1, c.y + c.ph - 1)[2], 5);
    if (c.x > 0) {
      EXPECT_EQ(at(c.x - 1, c.y)[0], 0x10);
    }
    if (c.x + c.pw < 480) {
      EXPECT_EQ(at(c.x + c.pw, c.y)[0], 0x10);
    }
    if (c.y > 0) {
      EXPECT_EQ(at(c.x, c.y - 1)[1], 0x10);
    }
  }
  EXPECT_EQ(wallpaper_from_image("/mnt/hdd/pic100.png", 64), -50);
  EXPECT_EQ(wallpaper_from_image("/mnt/hdd/missing.png", 113), -100);
  // The saved file is the full raw form.
  EXPECT_EQ(fs::file_size(plat_device_root() + "/hdd/.system/wallpaper.rgb"), uintmax_t(WALLPAPER_BYTES));
}


// A wallpaper made from a picture while a picture view has the loaders'
// target flags on: the picture is decoded into the target buffer (at the
// JPEG loader's own reduced size, the largest that still covers the fitted
// one) and only then scaled; the wallpaper is the same as with the flags off.
TEST_F(GuiTest, WallpaperFromAPictureWhileTheTargetFlagsAreOn) {
  install_picture_summary();
  const std::string file = plat_device_root() + "/hdd/wide.jpg";
  ASSERT_EQ(std::system(("convert -size 1000x750 gradient:orange-navy -fill white -draw 'circle 500,375 500,100' " +
                         file).c_str()),
            0);
  ASSERT_GT(filedb_enter::path("/wide.jpg"), 0) << "entered as the disk scan would";
  ASSERT_EQ(wallpaper_from_image("/mnt/hdd/wide.jpg", 112), 1);
  const std::vector<uint8_t> flags_off(wallpaper_buffer, wallpaper_buffer + WALLPAPER_BYTES);

  std::vector<uint8_t> target(1000 * 750 * 3, 0xee);
  const auto flags = [&](int on) {
    gdk_pixbuf__jpeg_set_use_target_buffer(on);
    gdk_pixbuf__png_set_use_target_buffer(on);
    gdk_pixbuf__bmp_set_use_target_buffer(on);
  };
  gdk_pixbuf__jpeg_set_target_buffer(target.data());
  gdk_pixbuf_set_target_length(target.size());
  flags(1);
  std::memset(wallpaper_buffer, 0, WALLPAPER_BYTES);
  const int made = wallpaper_from_image("/mnt/hdd/wide.jpg", 112);
  flags(0);
  gdk_pixbuf__jpeg_set_target_buffer(nullptr);
  gdk_pixbuf_set_target_length(0);
  ASSERT_EQ(made, 1);
  EXPECT_TRUE(std::equal(flags_off.begin(), flags_off.end(), wallpaper_buffer)) << "the wallpaper differs";
  // 363 x 272 is covered by the half-size decode (500 x 375), not by a quarter.
  GdkPixbuf* half = gdk_pixbuf_new_from_file_at_size(file.c_str(), 500, 375, nullptr);
  ASSERT_NE(half, nullptr);
  int differ = 0;
  for (int y = 0; y < 375; ++y)
    differ += std::memcmp(target.data() + size_t(y) * 1500,
                          gdk_pixbuf_get_pixels(half) + y * gdk_pixbuf_get_rowstride(half), 1500) != 0;
  EXPECT_EQ(differ, 0) << "rows of the half-size decode not in the target buffer";
  EXPECT_EQ(target[500 * 375 * 3], 0xee) << "written past the decoded picture";
  g_object_unref(half);
}

}  // namespace

namespace {

// The byte font against the X server's own rendering of the same packaged
// font (an independent reader of the font file).
TEST_F(GuiTest, ByteFontMatchesTheXServersRendering) {
  GdkFont* xf = gdk_font_load("-misc-fixed-medium-r-normal--8-80-75-75-c-50-iso8859-1");
  if (!xf) GTEST_SKIP() << "the X server has no 5x8 font";
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixmap* pm = gdk_pixmap_new(root, 16, 16, -1);
  GdkGC* gc = gdk_gc_new(pm);
  GdkColor black = {0, 0, 0, 0}, white = {0, 0xffff, 0xffff, 0xffff};
  gdk_gc_set_rgb_fg_color(gc, &black);
  const font_image_t* img = test_font_image();
  int compared = 0, mismatched = 0;
  for (int c = 0x20; c < 0x100; ++c) {
    if (c >= 0x7f && c < 0xa0) continue;
    gdk_gc_set_rgb_fg_color(gc, &black);
    gdk_draw_rectangle(pm, gc, TRUE, 0, 0, 16, 16);
    gdk_gc_set_rgb_fg_color(gc, &white);
    const char ch = char(c);
    gdk_draw_text(pm, xf, gc, 0, xf->ascent, &ch, 1);
    GdkPixbuf* pb = gdk_pixbuf_get_from_drawable(nullptr, pm, gdk_drawable_get_colormap(root), 0, 0, 0, 0, 8, 8);
    ASSERT_NE(pb, nullptr);
    // Our byte font is set proportionally: the same ink, moved to column 0,
    // and one blank column after it (the space and the digits aside).
    int first = 8, last = -1;
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 8; ++y)
        if (px(pb, x, y)[0] > 128) first = std::min(first, x), last = std::max(last, x);
    if (last < 0) first = 0;
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 8; ++y) {
        bool x_on = x + first < 8 && px(pb, x + first, y)[0] > 128;
        bool ours = x < img->widths0[c] && (img->glyphs0[c][x] >> y & 1);
        mismatched += x_on != ours;
      }
    if (last >= 0 && (c < '0' || c > '9')) {
      EXPECT_EQ(img->widths0[c], std::min(last - first + 2, 8)) << c;
    }
    ++compared;
    g_object_unref(pb);
  }
  EXPECT_EQ(compared, 191);
  EXPECT_EQ(mismatched, 0);
  g_object_unref(gc);
  g_object_unref(pm);
  gdk_font_unref(xf);
}

// Start-up with the wallpaper setting on and no wallpaper file turns the setting off.
TEST_F(GuiTest, StartWithoutWallpaperFileSwitchesTheSettingOff) { EXPECT_EQ(env_get(ENV_WALLPAPER), 0); }

}  // namespace

namespace {

TEST_F(GuiTest, StateIconsAndTitleMarker) {
  osd_show_top_bar();
  struct Field {
    void (*set)(int);
    int x, w;
  } fields[] = {{osd_icon_273, 273, 14}, {osd_icon_291, 291, 14}, {osd_icon_309, 309, 18}};
  for (const Field& f : fields) {
    f.set(6);
    // The cell with its alpha is in the layer at (x, 3); cell 11 leaves it empty.
    int opaque = 0;
    for (int y = 3; y < 17; ++y)
      for (int x = f.x; x < f.x + 14; ++x) opaque += px(osd_status_layer, x, y)[3] > 0;
    EXPECT_GT(opaque, 10) << f.x;
    f.set(STATUS_ICON_NONE);
    for (int y = 0; y < 20; ++y)
      for (int x = f.x; x < f.x + f.w; ++x) ASSERT_EQ(px(osd_status_layer, x, y)[3], 0) << f.x;
  }
  // The marker after the title: '>' at (title width + 5, 1), the badge 16 further.
  osd_title(u("AB").data());
  const int tw = font_text_width(u("AB").data()) + 8;
  // Switching the marker on draws over the layer and clears nothing: a pixel
  // in the gap between '>' and the badge stays.
  uint8_t* gap = const_cast<uint8_t*>(px(osd_status_layer, tw + 20, 18));
  gap[0] = 1, gap[1] = 2, gap[2] = 3, gap[3] = 255;
  osd_title_icon(1);
  EXPECT_EQ(px(osd_status_layer, tw + 20, 18)[2], 3) << "switching the marker on cleared its rectangle";
  EXPECT_EQ(std::memcmp(px(osd_status_layer, tw + 21, 1), px(ui_screen.usb_host_badge, 0, 0), 3), 0);
  EXPECT_EQ(px(osd_status_layer, tw + 21, 1)[3], 255);
  osd_title_icon(0);
  for (int y = 1; y < 19; ++y)
    for (int x = tw + 5; x < tw + 5 + 101 + 16; ++x) ASSERT_EQ(px(osd_status_layer, x, y)[3], 0);
}

}  // namespace

namespace {

TEST_F(GuiTest, ShowingAVisibleMainWindowChangesNothing) {
  osd_volume(12);
  std::vector<uint8_t> before(gdk_pixbuf_get_pixels(osd_status_layer),
                              gdk_pixbuf_get_pixels(osd_status_layer) + 480 * 20 * 4);
  env_set(ENV_VOLUME, 33);
  gtk_window_move(GTK_WINDOW(ui_screen.ui_main_window), 7, 9);
  ui_screen.main_x = 7;
  main_window_show();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), gdk_pixbuf_get_pixels(osd_status_layer)));
  EXPECT_EQ(ui_screen.main_x, 7);
  // Hidden and shown again: the volume comes from the setting and the window is centred.
  main_window_hide();
  main_window_show();
  EXPECT_FALSE(std::equal(before.begin(), before.end(), gdk_pixbuf_get_pixels(osd_status_layer)));
  EXPECT_EQ(ui_screen.main_x, 0);
  env_set(ENV_VOLUME, 0);
}

}  // namespace
