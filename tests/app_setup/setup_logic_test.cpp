// Setup's keys against the settings store, the device's request log and the
// engine's equaliser: preview on change, commit on leaving an option, revert
// on back. Runs without a work image (nothing is drawn).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/startup/system_device.hpp"
#include "apps/setup/setup.hpp"
#include "apps/system/app_avail.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/sysdev.hpp"
#include "core/volume.hpp"
#include "screen/draw.hpp"
#include "screen/gui.hpp"
#include "tests/support/display_check.hpp"
#include "tests/support/toolkit.hpp"
#include "engine/engine_internal.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/font.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"
#include "screen/gui.hpp"
#include "tests/support/display_check.hpp"
#include "tests/support/toolkit.hpp"

namespace {

constexpr int kSelect = 1, kBack = 2, kLeft = 3, kRight = 4, kUp = 5, kDown = 6;

class SetupTest : public ::testing::Test {
 protected:
  std::string root;
  void SetUp() override {
    char t[] = "/tmp/setup_test_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    root = t;
    std::filesystem::create_directories(root + "/hdd/.system");
    plat_set_device_root(root);
    plat_mount_reset();
    plat_sysdev_reset();
    if (!sysdev_is_open()) sysdev_open();
    volume_set_fade_state(FADE_DIRECT);
    env_reset_part1(0);
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    plat_mount_reset();
    plat_set_device_root("");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  static void keys(std::initializer_list<int> ks) {
    for (int k : ks) setup_key_handler(k);
  }
  static void open(int page) {
    setup_select_page(page);
    setup_open(0);
  }
  // The last argument of a request in the device log, -1 when never sent.
  static long last_request(int number) {
    long arg = -1;
    for (const auto& e : plat_sysdev_log())
      if (e.kind == 'q' && e.number == number) arg = e.arg;
    return arg;
  }
};

TEST_F(SetupTest, TabRowWrapsAndOptionListReturnsToIt) {
  open(0);
  EXPECT_EQ(setup_view().level, 0);
  keys({kLeft});
  EXPECT_EQ(setup_view().tab, 2) << "left from the first tab wraps to the last";
  EXPECT_EQ(setup_view().global_tab, 2);
  EXPECT_EQ(setup_item_option(0), OPT_MENU_LANGUAGE);
  keys({kRight});
  EXPECT_EQ(setup_view().tab, 0) << "right from the last tab wraps to the first";
  keys({kUp});
  EXPECT_EQ(setup_view().level, 1);
  EXPECT_EQ(setup_view().focus, 2) << "up from the tab row enters on the last option";
  keys({kDown});
  EXPECT_EQ(setup_view().level, 0) << "down past the last option returns to the tab row";
  keys({kDown, kUp});
  EXPECT_EQ(setup_view().level, 0) << "up from the first option returns to the tab row";
  open(8);
  EXPECT_EQ(setup_view().global_tab, 17);
  EXPECT_EQ(setup_item_option(1), OPT_FM_REGION);
}

TEST_F(SetupTest, VolumePreviewsAtOnceAndBackRestoresTheStoredVolume) {
  open(1);
  keys({kDown, kDown});
  ASSERT_EQ(setup_item_option(setup_view().focus), OPT_VOLUME);
  keys({kRight, kRight});
  EXPECT_EQ(setup_item_value(1), 22);
  EXPECT_EQ(last_request(SYSREQ_VOLUME_L), 22) << "the device volume follows at once";
  EXPECT_EQ(env_get(ENV_VOLUME), 20) << "not stored before the focus leaves";
  keys({kBack});
  EXPECT_EQ(setup_view().level, 1) << "the first back only reverts";
  EXPECT_EQ(setup_item_value(1), 20);
  EXPECT_EQ(last_request(SYSREQ_VOLUME_L), 20);
  EXPECT_EQ(env_get(ENV_VOLUME), 20);
}

TEST_F(SetupTest, MovingOnCommitsTheValue) {
  open(0);
  keys({kDown, kRight, kRight});
  EXPECT_EQ(last_request(SYSREQ_BRIGHTNESS), 9);
  EXPECT_EQ(env_get(ENV_LCD_BRIGHTNESS), 7);
  keys({kDown});
  EXPECT_EQ(env_get(ENV_LCD_BRIGHTNESS), 9);
  // The slider stops at its bounds.
  keys({kUp});
  for (int i = 0; i < 20; ++i) keys({kRight});
  EXPECT_EQ(setup_item_value(0), 12);
  for (int i = 0; i < 20; ++i) keys({kLeft});
  EXPECT_EQ(setup_item_value(0), 1);
  // A choice and a value text.
  keys({kDown, kLeft});
  EXPECT_EQ(setup_item_value(1), 0);
  keys({kDown});
  EXPECT_EQ(env_get(ENV_CONTRAST), 0);
  EXPECT_EQ(env_get(ENV_LCD_BRIGHTNESS), 1);
}

TEST_F(SetupTest, WallpaperFallsBackWithoutAFileAndBrightnessKeepsItsValue) {
  open(0);
  keys({kRight, kDown, kRight});  // Wallpaper tab, "Use" without a wallpaper file
  ASSERT_EQ(setup_item_option(0), OPT_WALLPAPER);
  EXPECT_EQ(setup_item_value(0), 0) << "falls back to Don't Use";
  EXPECT_EQ(env_get(ENV_WALLPAPER), 0);
  // A grey wallpaper file: the previews load it and redraw the tab.
  std::ofstream(root + "/hdd/.system/wallpaper.rgb", std::ios::binary) << std::string(391680, char(0x80));
  keys({kRight});
  EXPECT_EQ(setup_item_value(0), 1);
  keys({kBack});
  EXPECT_EQ(setup_item_value(0), 0);
  keys({kDown});
  ASSERT_EQ(setup_item_option(setup_view().focus), OPT_WALLPAPER_BRIGHTNESS);
  keys({kRight, kRight});
  EXPECT_EQ(setup_item_value(1), 2) << "the redraw keeps the uncommitted value";
  EXPECT_EQ(setup_view().focus, 1);
  EXPECT_EQ(env_get(ENV_WALLPAPER_BRIGHTNESS), 0);
  keys({kBack});
  EXPECT_EQ(setup_item_value(1), 0);
}

TEST_F(SetupTest, EqualiserEditReachesTheEngineAndCommitsOrReverts) {
  open(1);
  keys({kRight});  // ToneCraft
  ASSERT_EQ(setup_item_option(0), OPT_EQUALIZER);
  keys({kDown, kRight});
  EXPECT_EQ(setup_view().level, 2);
  keys({kDown});  // preset 1 ("ROC": 7 5 0 5 9)
  EXPECT_EQ(setup_view().eq_preset, 1);
  EXPECT_EQ(eng_eq_get().band[0], 7);
  EXPECT_EQ(eng_eq_get().band[4], 9);
  keys({kRight, kUp, kUp, kUp});  // band 0 to 9, not past it
  EXPECT_EQ(setup_eq_level(1, 0), 9);
  EXPECT_EQ(eng_eq_get().band[0], 9);
  keys({kBack});
  EXPECT_EQ(setup_view().level, 1);
  EXPECT_EQ(env_get(ENV_EQ_PRESET), 0) << "back reverts";
  EXPECT_EQ(env_get(ENV_EQ_BANDS + 5), 7);
  EXPECT_EQ(eng_eq_get().band[0], 0) << "the engine returns to the stored preset";
  keys({kRight, kUp});  // preset 6 (wraps)
  EXPECT_EQ(setup_view().eq_preset, 6);
  keys({kRight, kDown, kDown, kSelect});
  EXPECT_EQ(setup_view().level, 1);
  EXPECT_EQ(env_get(ENV_EQ_PRESET), 6);
  EXPECT_EQ(env_get(ENV_EQ_BANDS + 30), -2);
  EXPECT_EQ(env_get(ENV_EQ_BANDS + 5), 7) << "other presets untouched";
}

namespace {

// The bounding box's top-left of the pixels of one colour in a rectangle, or
// (when other is given) of the pixels where the two images differ.
struct corner_t {
  int top = 1 << 20, left = 1 << 20;
};

corner_t corner(GdkPixbuf* pb, uint32_t rgb, int x0, int y0, int w, int h, GdkPixbuf* other = nullptr) {
  corner_t c;
  const int n = gdk_pixbuf_get_n_channels(pb), rs = gdk_pixbuf_get_rowstride(pb);
  const uint8_t* px = gdk_pixbuf_get_pixels(pb);
  const uint8_t* ox = other ? gdk_pixbuf_get_pixels(other) : nullptr;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const uint8_t* p = px + y * rs + x * n;
      const bool hit = ox ? std::memcmp(p, ox + y * rs + x * n, 3) != 0
                          : (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) == rgb;
      if (!hit) continue;
      c.top = std::min(c.top, y);
      c.left = std::min(c.left, x);
    }
  return c;
}

// Where a text's or a mark's own pixels begin when drawn at (0, 0).
corner_t alone(const ucs2_t* text, uint32_t rgb, int strip_cell = -1) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 240, 24);
  gdk_pixbuf_fill(pb, 0x010203ff);
  GdkPixbuf* blank = gdk_pixbuf_copy(pb);
  if (strip_cell >= 0)
    draw_strip_cell(pb, 0, 0, 6, strip_cell);
  else
    draw_text(text, pb, rgb << 8 | 0xff, 0, 0, 0, -1);
  corner_t c = strip_cell >= 0 ? corner(pb, 0, 0, 0, 240, 24, blank) : corner(pb, rgb, 0, 0, 240, 24);
  g_object_unref(blank);
  g_object_unref(pb);
  return c;
}

}  // namespace

// The tab's name stands at y 30 with its focus mark at y 31 just left of the
// name's room; the equaliser's preset names at top + 13, 27 and 41.
TEST_F(SetupTest, TabAndEqualiserTextsSitOnTheirRows) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ui_lock();
  ucs2_t name[UI_TEXT_OUT_UNITS];
  ASSERT_EQ(ui_text(ui_text_current, 157, 0, name), 0);
  const int w = font_text_width(name);
  setupui_tab_row(0, 0, 1, 0);
  const corner_t text = corner(ui_work_pixbuf, 0xffffff, 32, 26, 126, 20);
  EXPECT_EQ(text.top, 30 + alone(name, 0xffffff).top);
  EXPECT_EQ(text.left, 32 + (126 - w) / 2 + alone(name, 0xffffff).left);
  GdkPixbuf* before = gdk_pixbuf_copy(ui_work_pixbuf);
  setupui_tab_row(0, 0, 1, 1);
  const corner_t mark = corner(ui_work_pixbuf, 0, 32, 26, 126, 20, before);
  g_object_unref(before);
  const corner_t mark_alone = alone(nullptr, 0, 0);
  EXPECT_EQ(mark.left, 38 + (100 - w) / 2 + mark_alone.left);
  EXPECT_EQ(mark.top, 31 + mark_alone.top);

  constexpr int kTop = 60;
  setupui_eq_state(nullptr, 0, 0, 0);
  setup_item_t item{};
  setupui_create(&item, &setup_options[OPT_EQUALIZER], kTop, 0);
  ucs2_t prev[UI_TEXT_OUT_UNITS], cur[UI_TEXT_OUT_UNITS];
  ASSERT_EQ(ui_text(ui_text_current, 10000 + SETUP_EQ_PRESETS - 1, 0, prev), 0);
  ASSERT_EQ(ui_text(ui_text_current, 10000, 0, cur), 0);
  EXPECT_EQ(corner(ui_work_pixbuf, 0x999999, 226, kTop, 45, 62).top, kTop + 13 + alone(prev, 0x999999).top);
  EXPECT_EQ(corner(ui_work_pixbuf, 0xffffff, 226, kTop + 20, 45, 20).top, kTop + 27 + alone(cur, 0xffffff).top);

  // Each band's level, "%+3d" in the 16-pixel font at (274 + 28 x band,
  // top + 2): every pixel of the text drawn alone is there in the label grey.
  const int8_t bands[SETUP_EQ_PRESETS][SETUP_EQ_BANDS] = {{-9, -1, 0, 5, 9}};
  setupui_eq_state(bands, 0, 0, 0);
  setupui_create(&item, &setup_options[OPT_EQUALIZER], kTop, 0);
  const int n = gdk_pixbuf_get_n_channels(ui_work_pixbuf), rs = gdk_pixbuf_get_rowstride(ui_work_pixbuf);
  const uint8_t* work = gdk_pixbuf_get_pixels(ui_work_pixbuf);
  for (int b = 0; b < SETUP_EQ_BANDS; ++b) {
    char s[8];
    std::snprintf(s, sizeof s, "%+3d", bands[0][b]);
    ucs2_t level[8];
    ucs2_from_ascii(s, static_cast<int>(std::strlen(s)), level);
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 24);
    gdk_pixbuf_fill(pb, 0x010203ff);
    draw_text(level, pb, 0x777777ff, 0, 0, 0, -1);
    const int pn = gdk_pixbuf_get_n_channels(pb), prs = gdk_pixbuf_get_rowstride(pb);
    const uint8_t* px = gdk_pixbuf_get_pixels(pb);
    int ink = 0, missing = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x) {
        const uint8_t* p = px + y * prs + x * pn;
        if (p[0] != 0x77 || p[1] != 0x77 || p[2] != 0x77) continue;
        ++ink;
        const int wx = 274 + 28 * b + x, wy = kTop + 2 + y;
        if (wx >= 480 || wy >= 272) continue;
        const uint8_t* w = work + wy * rs + wx * n;
        if (w[0] != 0x77 || w[1] != 0x77 || w[2] != 0x77) ++missing;
      }
    g_object_unref(pb);
    EXPECT_GT(ink, 0) << s;
    EXPECT_EQ(missing, 0) << "band " << b << " level " << s;
  }
  setupui_eq_state(nullptr, 0, 0, 0);
  ui_unlock();
}

// The wallpaper preview is the whole picture at a quarter of its size:
// 120 x 68 at (210, top), its last rows (the wallpaper's bottom) included.
TEST_F(SetupTest, WallpaperPreviewShowsTheWholeQuarterPicture) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  // Grey above, red in the bottom 40 rows (10 rows of the preview).
  std::string rgb(391680, char(0x80));
  for (size_t i = 232u * 1440u; i < rgb.size(); i += 3) {
    rgb[i] = char(0xff);
    rgb[i + 1] = 0;
    rgb[i + 2] = 0;
  }
  std::ofstream(root + "/hdd/.system/wallpaper.rgb", std::ios::binary) << rgb;
  ASSERT_EQ(wallpaper_load(), 1);
  ui_lock();
  constexpr int kTop = 60;
  setup_item_t item{};
  setupui_create(&item, &setup_options[OPT_PREVIEW], kTop, 0);
  auto at = [](int x, int y) {
    const uint8_t* p = gdk_pixbuf_get_pixels(ui_work_pixbuf) + size_t(y) * gdk_pixbuf_get_rowstride(ui_work_pixbuf) +
                       size_t(x) * gdk_pixbuf_get_n_channels(ui_work_pixbuf);
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  EXPECT_EQ(at(270, kTop + 30), 0x808080u) << "the grey part";
  for (int y = kTop + 59; y < kTop + 67; ++y) EXPECT_EQ(at(270, y), 0xff0000u) << "row " << y - kTop;
  EXPECT_NE(at(270, kTop + 67), 0xff0000u) << "the frame's bottom line";
  EXPECT_NE(at(270, kTop + 68), 0xff0000u) << "nothing below the picture";
  ui_unlock();
  std::memset(wallpaper_buffer, 0, sizeof wallpaper_buffer);
}

TEST_F(SetupTest, SetTimeFieldsCarryAndStayInRange) {
  // 31 January 2030 10:00 UTC on the shown clock.
  const time_t target = 1896084000;
  env_set(ENV_CLOCK_OFFSET, static_cast<int>(target - std::time(nullptr)));
  open(2);
  keys({kDown, kRight});
  EXPECT_EQ(setup_view().level, 2);
  keys({kRight, kRight, kUp});  // day + 1
  time_t v = setup_item_value(0);
  struct tm tm {};
  gmtime_r(&v, &tm);
  EXPECT_EQ(tm.tm_mon, 1) << "31 January + 1 day is 1 February";
  EXPECT_EQ(tm.tm_mday, 1);
  keys({kLeft, kLeft});  // year
  for (int i = 0; i < 10; ++i) keys({kUp});
  v = setup_item_value(0);
  gmtime_r(&v, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2037) << "the year stops at 2037";
  for (int i = 0; i < 80; ++i) keys({kDown});
  v = setup_item_value(0);
  gmtime_r(&v, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 1970) << "the year stops at 1970";
  keys({kLeft});  // commit from the first field
  EXPECT_EQ(setup_view().level, 1);
  const time_t clock = std::time(nullptr);
  EXPECT_NEAR(static_cast<double>(env_get(ENV_CLOCK_OFFSET)), static_cast<double>(v - clock), 3.0);
}

// "Set Time" starts from the system's clock, as the status bar does, even
// when that clock runs apart from the host's.
TEST_F(SetupTest, SetTimeStartsFromTheSystemClock) {
  struct restore_t {
    ~restore_t() { plat_clock_set_offset(0); }
  } restore;
  plat_clock_set_offset(400L * 86400);
  env_set(ENV_CLOCK_OFFSET, 60);
  open(2);
  EXPECT_NEAR(static_cast<double>(setup_item_value(0)), static_cast<double>(plat_time() + 60), 3.0);
}

// The focus passing "Set Time", or select on it in the option list, changes
// nothing: the clock keeps running from where it was, however long the page
// stood open.
TEST_F(SetupTest, PassingSetTimeLeavesTheClockAlone) {
  struct restore_t {
    ~restore_t() {
      plat_clock_set_offset(0);
      app_unbuilt_ignore(0);
    }
  } restore;
  app_unbuilt_ignore(1);  // select leaves for the main menu, a stand-in here
  const struct {
    const char* what;
    std::vector<int> keys;
  } cases[] = {{"down past it", {kDown, kDown}},
               {"up past it", {kDown, kUp}},
               {"down and up again", {kDown, kDown, kUp, kUp}},
               {"select on it", {kDown, kSelect}}};
  for (const auto& c : cases) {
    plat_clock_set_offset(0);
    env_set(ENV_CLOCK_OFFSET, 60);
    open(2);
    ASSERT_EQ(setup_item_option(0), OPT_SET_TIME);
    plat_clock_set_offset(150);  // the clock turns while the page is open
    for (int k : c.keys) keys({k});
    EXPECT_EQ(env_get(ENV_CLOCK_OFFSET), 60) << c.what;
  }
}

// In the option list only the options that left/right change have their
// value focused; a list is focused while it is edited and unfocused again
// when the editor is left.
TEST_F(SetupTest, AListIsFocusedOnlyWhileEdited) {
  open(5);  // Music Player: "Boundary" (list), "Repeat" (choice) ...
  ASSERT_EQ(setup_item_option(0), OPT_BOUNDARY);
  keys({kDown});
  EXPECT_EQ(setup_item_focus(0), 0);
  keys({kRight});
  EXPECT_EQ(setup_view().level, 2);
  EXPECT_EQ(setup_item_focus(0), 1);
  // Right inside the list has no operation: the warning is logged.
  testing::internal::CaptureStderr();
  keys({kRight});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("setup: blank"), std::string::npos);
  EXPECT_EQ(setup_view().level, 2);
  keys({kLeft});
  EXPECT_EQ(setup_view().level, 1);
  EXPECT_EQ(setup_item_focus(0), 0);
  keys({kDown});
  EXPECT_EQ(setup_item_focus(1), 1) << "a choice is focused at once";
}

TEST_F(SetupTest, AlarmModeShowsTheChannelOnlyForBroadcastModes) {
  env_set(ENV_FM_PRESET_COUNT, 3);
  env_set(ENV_ALARM_CHANNEL, 9);
  open(2);
  keys({kRight});  // Alarm
  EXPECT_EQ(setup_view().item_count, 4);
  keys({kDown});
  for (int i = 0; i < 5; ++i) keys({kRight});
  EXPECT_EQ(setup_item_value(0), 5);
  EXPECT_EQ(setup_view().item_count, 5) << "FM Radio shows the channel";
  EXPECT_EQ(setup_options[OPT_ALARM_CHANNEL].maximum, 3);
  EXPECT_EQ(env_get(ENV_ALARM_CHANNEL), 0) << "a stored channel out of range is reset";
  keys({kLeft, kLeft, kLeft});
  EXPECT_EQ(setup_item_value(0), 2);
  EXPECT_EQ(setup_view().item_count, 4) << "Music Player hides it";
  keys({kDown});
  EXPECT_EQ(env_get(ENV_ALARM_MODE), 2);
}

TEST_F(SetupTest, BoundaryOffersThePlayListOnlyWhenItHoldsItems) {
  open(5);
  EXPECT_EQ(setup_item_option(0), OPT_BOUNDARY);
  EXPECT_EQ(setup_options[OPT_BOUNDARY].maximum, 2);
  keys({kDown, kLeft});
  EXPECT_EQ(setup_view().level, 1) << "left does nothing on a list";
  keys({kRight});
  EXPECT_EQ(setup_view().level, 2);
  for (int i = 0; i < 5; ++i) keys({kDown});
  EXPECT_EQ(setup_item_value(0), 2);
  keys({kLeft});
  EXPECT_EQ(setup_view().level, 1);
  EXPECT_EQ(env_get(ENV_MUSIC_BOUNDARY), 2);
}

TEST_F(SetupTest, LanguageOutsideTheTablesFallsBackToEnglish) {
  env_set(ENV_LANGUAGE, 5);
  EXPECT_EQ(setup_set_language_table(11), -1);
  EXPECT_EQ(env_get(ENV_LANGUAGE), 0);
  EXPECT_EQ(setup_set_language_table(-1), -1);
  EXPECT_EQ(setup_set_language_table(6), 1);
  ucs2_t t[UI_TEXT_OUT_UNITS];
  ASSERT_EQ(ui_text(ui_text_current, 2, 0, t), 0);
  ucs2_t en[UI_TEXT_OUT_UNITS];
  setup_set_language_table(0);
  ASSERT_EQ(ui_text(ui_text_current, 2, 0, en), 0);
  EXPECT_NE(std::u16string(reinterpret_cast<char16_t*>(t)), std::u16string(reinterpret_cast<char16_t*>(en)));
}

TEST_F(SetupTest, LoadDefaultsResetsAndAppliesTheSettings) {
  env_set(ENV_LCD_BRIGHTNESS, 2);
  env_set(ENV_VOLUME, 33);
  env_set(ENV_EQ_PRESET, 4);
  env_set(ENV_SLEEP_TIMER, 30);
  plat_sysdev_clear_log();
  EXPECT_EQ(setup_load_defaults(), 1);
  EXPECT_EQ(env_get(ENV_LCD_BRIGHTNESS), 7);
  EXPECT_EQ(env_get(ENV_VOLUME), 20);
  EXPECT_EQ(env_get(ENV_EQ_PRESET), 0);
  EXPECT_EQ(last_request(SYSREQ_BRIGHTNESS), 7);
  EXPECT_EQ(last_request(SYSREQ_VOLUME_L), 20);
  EXPECT_EQ(eng_eq_get().band[0], 0);
}

// The reset reaches the main menu: the strip look's picture background goes
// with the style (slot 35 back to the grid look).
TEST_F(SetupTest, LoadDefaultsGivesTheMainMenuItsDefaultStyle) {
  env_set(ENV_MENU_STYLE, 1);
  osd_set_image_bg(1);
  EXPECT_EQ(setup_load_defaults(), 1);
  EXPECT_EQ(env_get(ENV_MENU_STYLE), 0);
  EXPECT_EQ(osd_image_bg(), 0);
}

TEST(SetupFormat, SizesAndWidgetGeometry) {
  char s[32];
  setup_format_size(1073741824ull, 0, s, sizeof s);
  EXPECT_STREQ(s, "1024.0 MB") << "exactly 1 GiB free shows in MB";
  setup_format_size(1073741825ull, 0, s, sizeof s);
  EXPECT_STREQ(s, "1.0 GB");
  setup_format_size(1073741824ull * 40, 1, s, sizeof s);
  EXPECT_STREQ(s, "40.0 GB");
  EXPECT_EQ(setupui_slider_lit(1, 1, 12), 0);
  EXPECT_EQ(setupui_slider_lit(12, 1, 12), 168);
  EXPECT_EQ(setupui_slider_lit(0, -9, 9), 84);
  EXPECT_EQ(setupui_choice_x(2, 0), 210);
  EXPECT_EQ(setupui_choice_x(2, 1), 345);
  EXPECT_EQ(setupui_eq_segments(-9), 1);
  EXPECT_EQ(setupui_eq_segments(0), 10);
  EXPECT_EQ(setupui_eq_segments(9), 19);
}

// A choice of three or more values stays on its row (x 210..480) in every
// menu language; English keeps the 40-pixel spacing.
TEST(SetupFormat, ChoiceValuesEndInsideTheRowInEveryLanguage) {
  ASSERT_EQ(font_open(), 1) << "font image not available";
  for (int lang = 0; lang <= 10; ++lang) {
    ui_text_select(lang);
    for (const setup_option_t& o : setup_options) {
      const int count = o.maximum - o.minimum + 1;
      if (o.kind != SETUP_CHOICE || count < 3) continue;
      int widths = 0;
      for (int i = 0; i < count; ++i) {
        ucs2_t t[UI_TEXT_OUT_UNITS];
        ASSERT_EQ(ui_text(ui_text_current, o.first_text + i, 0, t), 0);
        widths += font_text_width(t);
      }
      const int gap = setupui_choice_gap(widths, count);
      EXPECT_LE(210 + widths + (count - 1) * gap + 14, 480) << "language " << lang << " option " << o.title;
      EXPECT_GE(gap, 18) << "language " << lang << " option " << o.title;
      if (lang == 0) {
        EXPECT_EQ(gap, 40) << "option " << o.title;
      }
    }
  }
  ui_text_select(0);
  font_close();
}

TEST(SetupTable, TabCountsCoverTheTable) {
  int sum = 0;
  for (int c : setup_tab_counts_default) sum += c;
  EXPECT_EQ(sum, SETUP_OPTIONS);
  for (const auto& o : setup_options) {
    EXPECT_LE(o.minimum, o.maximum) << o.title;
    if (o.kind == SETUP_CHOICE || o.kind == SETUP_VALUETEXT || o.kind == SETUP_LIST) {
      EXPECT_GT(o.first_text, 0);
    }
  }
}

}  // namespace

// The code page is a setting of its own: a fresh store reads texts and tags
// as CP949, choosing another menu language leaves it alone, and it is chosen
// in its own item.
TEST_F(SetupTest, CodePageStaysWhenTheMenuLanguageChanges) {
  env_reset_part1(0);
  EXPECT_EQ(env_get(ENV_LANGUAGE), 0);
  EXPECT_EQ(env_get(ENV_CODE_PAGE), 0) << "CP949 in a fresh store";
  open(0);
  keys({kLeft, kDown});
  ASSERT_EQ(setup_item_option(setup_view().focus), OPT_MENU_LANGUAGE);
  for (int i = 0; i < 7; ++i) keys({kRight});
  keys({kDown});
  EXPECT_EQ(env_get(ENV_LANGUAGE), 7);
  EXPECT_EQ(env_get(ENV_CODE_PAGE), 0) << "the Russian menu keeps the code page";
  ASSERT_EQ(setup_item_option(setup_view().focus), OPT_SYSTEM_LANGUAGE);
  EXPECT_EQ(setup_item_value(setup_view().focus), 0);
  for (int i = 0; i < 4; ++i) keys({kRight});
  keys({kDown});
  EXPECT_EQ(env_get(ENV_CODE_PAGE), 4) << "CP1252 chosen in its own item";
  EXPECT_EQ(env_get(ENV_LANGUAGE), 7);
  env_reset_part1(0);
  setup_set_language_table(0);
}

// The focused tab: its focus mark (a light triangle, cell 0 of strip 6) sits
// at 38 + (100 - name width) / 2, row 31, just before the centred name.
TEST(SetupScreen, TheFocusMarkOfTheSelectedTabSitsBeforeItsName) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ui_text_select(0);
  ucs2_t name[UI_TEXT_OUT_UNITS];
  ASSERT_EQ(ui_text(ui_text_current, 157, 0, name), 0);
  const int w = font_text_width(name);
  setupui_frame(0);
  setupui_tab_row(0, 0, 1, 1);
  const int x = 38 + (100 - w) / 2 + 6, y = 31 + 6;
  const uint8_t* p = gdk_pixbuf_get_pixels(ui_work_pixbuf) + size_t(y) * gdk_pixbuf_get_rowstride(ui_work_pixbuf) +
                     size_t(x) * gdk_pixbuf_get_n_channels(ui_work_pixbuf);
  EXPECT_GT(p[0], 0xc0);
  EXPECT_GT(p[1], 0xc0);
  EXPECT_GT(p[2], 0xc0);
}
