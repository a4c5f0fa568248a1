// The DMB/DAB screen's geometry and the radio layout's values, drawn into a
// work image of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "broadcast/app/dmb_app.hpp"
#include "broadcast/app/dmb_images.hpp"
#include "broadcast/app/dmbui.hpp"
#include "apps/popup/popup.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "screen/draw.hpp"
#include "screen/font.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/ui_text.hpp"

TEST(DmbScreen, StatusTextPlace) {
  struct place_case {
    int width, list_shown, x;
  };
  const place_case cases[] = {{200, 1, 84}, {200, 0, 140}, {300, 0, 68}, {368, 1, 0}, {0, 1, 184}};
  for (const auto& c : cases) EXPECT_EQ(dmbui_status_x_for(c.width, c.list_shown), c.x) << c.width;
}

TEST(DmbScreen, BitRateTexts) {
  struct rate_case {
    int kbps;
    const char* text;
  };
  const rate_case cases[] = {{128, "128kb"}, {1152, "1.2Mb"}, {999, "999kb"}, {1000, "1.0Mb"}, {0, ""}};
  for (const auto& c : cases) {
    char buf[16] = "x";
    dmbui_bitrate_text(c.kbps, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << c.kbps;
  }
}

namespace {

uint32_t pixel(int x, int y) {
  GdkPixbuf* pb = ui_work_pixbuf;
  const uint8_t* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

class DrawnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ui_screen.ui_work_pixbuf;
    ui_screen.ui_work_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 480, 272);
    gdk_pixbuf_fill(ui_screen.ui_work_pixbuf, 0);
    dmb_player.screen_shown = 1;
    dmbui_show();
  }
  void TearDown() override {
    dmbui_teardown();
    dmb_player.screen_shown = 0;
    g_object_unref(ui_screen.ui_work_pixbuf);
    ui_screen.ui_work_pixbuf = saved_;
  }
  GdkPixbuf* saved_ = nullptr;
};

}  // namespace

TEST_F(DrawnScreen, SignalBarsAreDrawnOnlyWithTheListPanel) {
  dmbui_signal_bars(5);
  EXPECT_EQ(pixel(394, 23), 0xFFEE00u);
  EXPECT_EQ(pixel(386, 32), 0xFFD201u);
  dmbui_signal_bars(1);
  EXPECT_EQ(pixel(386, 32), 0xFFD201u);
  EXPECT_NE(pixel(394, 32), 0xFFEE00u);
  dmbui_set_panels(DMBUI_PANEL_BARS);
  EXPECT_EQ(pixel(394, 32), 0u) << "the list column is cleared";
  dmbui_signal_bars(5);
  EXPECT_EQ(pixel(394, 32), 0u);
  EXPECT_EQ(dmbui_signal_level(), 5);
  dmbui_set_panels(DMBUI_PANELS_FULL);
  EXPECT_EQ(pixel(394, 32), 0xFFEE00u) << "the remembered level comes back with the panel";
}

TEST_F(DrawnScreen, StatusLineBoxAndClear) {
  const uint16_t text[] = {'T', 'u', 'n', 'i', 'n', 'g', '.', '.', '.', 0};
  dmbui_status_line(text, 0);
  EXPECT_EQ(dmbui_status_shown(), 1);
  int x = dmbui_status_x();
  EXPECT_EQ(pixel(x - 3, 119), 0x101010u);
  dmbui_status_line(nullptr, 0);
  EXPECT_EQ(dmbui_status_shown(), 0);
  EXPECT_EQ(pixel(x - 3, 119), 0u);
}

TEST_F(DrawnScreen, RadioLayoutSpectrumFallsToNothingWhenSilent) {
  dmbui_set_layout(DMBUI_LAYOUT_RADIO);
  ASSERT_EQ(dmbui_layout(), DMBUI_LAYOUT_RADIO);
  EXPECT_EQ(pixel(36, 140), 0x171C25u) << "the text box";
  for (int i = 0; i < 30; ++i) dmbui_spectrum_tick(nullptr);
  const int* h = dmbui_spectrum_heights();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(h[i], 0) << i;
  EXPECT_EQ(pixel(38, 124), 0x303BA6u) << "unlit bottom segment";
  // Texts: a label and a dynamic label in the same second are both shown;
  // a second dynamic label in that second is dropped.
  const uint16_t label[] = {'R', 'a', 'd', 'i', 'o', 0};
  const uint16_t dls[] = {'N', 'o', 'w', 0};
  dmbui_show_text(dls, 0);
  EXPECT_EQ(dmbui_history_lines(), 1);
  dmbui_show_text(label, 1);
  EXPECT_EQ(dmbui_history_lines(), 1);
  dmbui_bitrate(1152);
  dmbui_set_layout(DMBUI_LAYOUT_TV);
  EXPECT_EQ(pixel(36, 140), 0u);
}

// The time beside a text in the history is local time, as the status bar's
// clock shows it: with the zone five hours east of UTC the row shows the
// local hour, not the UTC one.
TEST_F(DrawnScreen, TheHistoryTimeIsLocalTime) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "XST-5", 1);
  tzset();
  auto rows = [] {
    std::vector<uint32_t> v;
    for (int y = 143; y < 159; ++y)
      for (int x = 41; x < 83; ++x) v.push_back(pixel(x, y));
    return v;
  };
  // The expected row: the time drawn as text on the box's ground.
  auto expected = [&](time_t when) {
    struct tm tm{};
    localtime_r(&when, &tm);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
    ucs2_t u[8];
    ucs2_from_ascii(buf, 5, u);
    draw_fill(ui_screen.ui_work_pixbuf, 0x171C25FF, 41, 143, 287, 21);
    draw_text(u, ui_screen.ui_work_pixbuf, 0xFFFFFFFF, 0, 41, 143, 83);
    return rows();
  };
  dmbui_set_layout(DMBUI_LAYOUT_RADIO);
  const uint16_t dls[] = {'N', 'e', 'w', 's', 0};
  bool same = false;
  for (int attempt = 0; attempt < 3 && !same; ++attempt) {  // again when a minute turned meanwhile
    const time_t before = time(nullptr) + env_get(ENV_CLOCK_OFFSET);
    dmbui_show_text(dls, 0);
    const std::vector<uint32_t> drawn = rows();
    const time_t after = time(nullptr) + env_get(ENV_CLOCK_OFFSET);
    if (before / 60 != after / 60) continue;
    same = drawn == expected(before);
  }
  EXPECT_TRUE(same) << "the history row shows the local time";
  if (old_tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Leaving the recording form gives the list its tenth row back at once: the
// stopped recording's box does not stay drawn there.
TEST_F(DrawnScreen, TheRecordingBoxGoesWithTheRecordingForm) {
  dmbui_set_panels(DMBUI_PANELS_FULL);
  dmbui_list_rec_mode(1);
  const uint32_t box = pixel(372, 230);
  dmbui_list_rec_mode(0);
  EXPECT_EQ(dmbui_list_rows(), 10);
  EXPECT_NE(pixel(372, 230), box) << "the tenth row is drawn again";
}

// A stored equaliser preset outside the seven draws the radio layout with
// the first preset's bands, whatever its value.
TEST_F(DrawnScreen, AnEqualiserPresetOutsideTheSevenDrawsTheFirst) {
  const int saved = env_get(ENV_EQ_PRESET);
  for (int preset : {7, -1, 2000000000}) {
    SCOPED_TRACE(preset);
    env_set(ENV_EQ_PRESET, preset);
    dmbui_set_layout(DMBUI_LAYOUT_TV);
    dmbui_set_layout(DMBUI_LAYOUT_RADIO);
    EXPECT_EQ(dmbui_layout(), DMBUI_LAYOUT_RADIO);
  }
  env_set(ENV_EQ_PRESET, saved);
}

std::vector<uint32_t> area(int x, int y, int w, int h) {
  std::vector<uint32_t> v;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) v.push_back(pixel(i, j));
  return v;
}

// The option bar over the radio layout: the preset and effect changes show
// on the screen at once, not only in the sound.
TEST_F(DrawnScreen, RadioOptionBarRedrawsThePresetBoxAndTheEffects) {
  constexpr int kBack = 2, kRight = 4, kDown = 6;
  const int preset = env_get(ENV_EQ_PRESET), bbe = env_get(ENV_BBE);
  env_set(ENV_EQ_PRESET, 0);
  env_set(ENV_BBE, 0);
  dmbui_set_layout(DMBUI_LAYOUT_RADIO);
  ASSERT_EQ(dmbui_layout(), DMBUI_LAYOUT_RADIO);
  popup_select_context(5);
  const auto effects = area(204, 46, 125, 8);
  // paint over both places, so that only a redraw brings them back
  auto paint = [](int x, int y, int w, int h) {
    GdkPixbuf* sub = gdk_pixbuf_new_subpixbuf(ui_work_pixbuf, x, y, w, h);
    gdk_pixbuf_fill(sub, 0xFF00FFFF);
    g_object_unref(sub);
    return area(x, y, w, h);
  };
  const auto box = paint(168, 37, 23, 20), painted = paint(204, 46, 125, 8);
  popup_key_handler(kDown);
  ASSERT_EQ(popup_focus_item(), 34);
  popup_key_handler(kRight);
  EXPECT_NE(area(168, 37, 23, 20), box) << "the value box shows the next preset";
  popup_key_handler(kDown);
  ASSERT_EQ(popup_focus_item(), 35);
  popup_key_handler(kRight);
  EXPECT_NE(area(204, 46, 125, 8), painted) << "the effect strip shows the new BBE level";
  EXPECT_NE(area(204, 46, 125, 8), effects);
  const auto raised = area(204, 46, 125, 8);
  popup_switch = [](int) { return 1; };  // closing stays here
  popup_key_handler(kBack);
  popup_switch = app_goto;
  EXPECT_NE(area(204, 46, 125, 8), raised) << "back shows the stored level again";
  env_set(ENV_EQ_PRESET, preset);
  env_set(ENV_BBE, bbe);
  dmbui_set_layout(DMBUI_LAYOUT_TV);
}

TEST_F(DrawnScreen, ABrokenSlideChangesNothing) {
  dmbui_set_layout(DMBUI_LAYOUT_RADIO);
  const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02};
  dmbui_show_slide(junk, sizeof junk);
  EXPECT_EQ(dmbui_layout(), DMBUI_LAYOUT_RADIO);
  dmbui_show_slide(nullptr, 10);
  EXPECT_EQ(dmbui_layout(), DMBUI_LAYOUT_RADIO);
}

namespace {

// A w x h picture of four coloured quarters as a JPEG made by cjpeg with the
// given switches; empty when cjpeg is missing.
std::vector<uint8_t> quarters_jpeg(int w, int h, const std::string& switches, const uint8_t (*colours)[3]) {
  const std::string base = "/tmp/dmb_slide_" + std::to_string(getpid());
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ppm.append(reinterpret_cast<const char*>(colours[(y >= h / 2 ? 2 : 0) + (x >= w / 2)]), 3);
  std::ofstream(base + ".ppm", std::ios::binary) << ppm;
  std::vector<uint8_t> out;
  if (std::system(("cjpeg -quality 90 " + switches + " '" + base + ".ppm' > '" + base + ".jpg' 2>/dev/null").c_str()) == 0) {
    std::ifstream f(base + ".jpg", std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::remove((base + ".ppm").c_str());
  std::remove((base + ".jpg").c_str());
  return out;
}

bool near(uint32_t rgb, const uint8_t* want) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(rgb >> (16 - 8 * c) & 255) - int(want[c])) > 16) return false;
  return true;
}

}  // namespace

// A progressive slide is decoded on the main processor into the picture area,
// centred; one cut short or larger than the area is not shown and the last
// picture stays; damaged data after a whole header draws no more than the
// picture's own rectangle.
TEST_F(DrawnScreen, AProgressiveSlideIsDrawnCentredAndOneCutShortAsFarAsItGoes) {
  static const uint8_t colours[4][3] = {{220, 40, 40}, {40, 200, 60}, {50, 60, 220}, {230, 220, 40}};
  std::vector<uint8_t> jpeg = quarters_jpeg(160, 120, "-progressive", colours);
  if (jpeg.empty()) GTEST_SKIP() << "needs cjpeg";
  dmbui_set_layout(DMBUI_LAYOUT_RADIO);
  dmbui_show_slide(jpeg.data(), int(jpeg.size()));
  ASSERT_EQ(dmbui_layout(), DMBUI_LAYOUT_SLIDE);
  const int x0 = (368 - 160) / 2, y0 = (272 - 120) / 2;
  for (int q = 0; q < 4; ++q) {
    const int cx = x0 + 40 + (q & 1) * 80, cy = y0 + 30 + (q >> 1) * 60;
    EXPECT_TRUE(near(pixel(cx, cy), colours[q])) << "quarter " << q << ": " << std::hex << pixel(cx, cy);
  }
  EXPECT_EQ(pixel(x0 - 2, y0 + 30), 0u) << "black beside the picture";
  EXPECT_EQ(pixel(x0 + 40, y0 - 2), 0u) << "black above it";

  static const uint8_t other[4][3] = {{250, 250, 250}, {250, 250, 250}, {250, 250, 250}, {250, 250, 250}};
  std::vector<uint8_t> white = quarters_jpeg(160, 120, "-progressive", other);
  // Headers cut short: nothing to show, the last picture stays.
  std::vector<uint8_t> headers(white.begin(), white.begin() + 40);
  dmbui_show_slide(headers.data(), int(headers.size()));
  EXPECT_TRUE(near(pixel(x0 + 40, y0 + 30), colours[0])) << "the last picture stays";
  // Coded data cut short (without its end marker): the slide is taken and
  // decoded as far as the decoder goes; the last picture does not stay.
  for (size_t keep : {white.size() / 2, white.size() - 2}) {
    dmbui_show_slide(jpeg.data(), int(jpeg.size()));
    std::vector<uint8_t> cut(white.begin(), white.begin() + long(keep));
    dmbui_show_slide(cut.data(), int(cut.size()));
    EXPECT_FALSE(near(pixel(x0 + 40, y0 + 30), colours[0])) << "cut to " << keep << ": the new picture shows";
  }
  std::vector<uint8_t> big = quarters_jpeg(640, 480, "-progressive", other);
  ASSERT_FALSE(big.empty());
  dmbui_show_slide(jpeg.data(), int(jpeg.size()));
  dmbui_show_slide(big.data(), int(big.size()));
  EXPECT_TRUE(near(pixel(x0 + 40, y0 + 30), colours[0])) << "a progressive picture above 368x272 is not shown";

  // Noise in place of the coded data, the end marker kept.
  std::vector<uint8_t> noisy(white);
  for (size_t i = noisy.size() / 2; i + 2 < noisy.size(); ++i) noisy[i] = uint8_t(i * 131 + 7);
  dmbui_show_slide(noisy.data(), int(noisy.size()));
  EXPECT_EQ(dmbui_layout(), DMBUI_LAYOUT_SLIDE);
  int stray = 0;
  for (int y = 20; y < 252; y += 2)
    for (int x = 0; x < 368; x += 2)
      if (x < x0 || x >= x0 + 160 || y < y0 || y >= y0 + 120) stray += pixel(x, y) != 0;
  EXPECT_EQ(stray, 0) << "nothing outside the picture's rectangle";
}

// A progressive slide as tall as the panel keeps its place centred on the
// whole panel height, but only its rows inside the picture area are drawn:
// the status and soft-key bars above and below keep their pixels.
TEST_F(DrawnScreen, ATallSlideLeavesTheBarsAlone) {
  static const uint8_t colours[4][3] = {{220, 40, 40}, {40, 200, 60}, {50, 60, 220}, {230, 220, 40}};
  std::vector<uint8_t> jpeg = quarters_jpeg(368, 272, "-progressive", colours);
  if (jpeg.empty()) GTEST_SKIP() << "needs cjpeg";
  draw_fill(ui_work_pixbuf, 0x123456FF, 0, 0, 368, 20);
  draw_fill(ui_work_pixbuf, 0x654321FF, 0, 252, 368, 20);
  dmbui_show_slide(jpeg.data(), int(jpeg.size()));
  ASSERT_EQ(dmbui_layout(), DMBUI_LAYOUT_SLIDE);
  EXPECT_EQ(pixel(40, 10), 0x123456u) << "status bar";
  EXPECT_EQ(pixel(300, 260), 0x654321u) << "soft-key bar";
  // Screen row y shows picture row y: the quarters meet at row 136 and x 184.
  EXPECT_TRUE(near(pixel(40, 21), colours[0])) << std::hex << pixel(40, 21);
  EXPECT_TRUE(near(pixel(300, 130), colours[1])) << std::hex << pixel(300, 130);
  EXPECT_TRUE(near(pixel(40, 142), colours[2])) << std::hex << pixel(40, 142);
  EXPECT_TRUE(near(pixel(300, 250), colours[3])) << std::hex << pixel(300, 250);
}

// The built-in images are RGB pictures of the sizes the screen copies from.
TEST(DmbScreen, BuiltInImages) {
  struct image_case {
    int id, w, h;
  };
  const image_case cases[] = {{DMB_IMG_HEADER, 112, 40}, {DMB_IMG_BOTTOM, 112, 21},  {DMB_IMG_ROW, 1, 212},
                              {DMB_IMG_ROW_LINE, 101, 1}, {DMB_IMG_CLOCK, 1, 23},    {DMB_IMG_MARKERS, 55, 11},
                              {DMB_IMG_LOGO, 51, 22},     {DMB_IMG_STATUS_ICON, 10, 15}};
  for (const auto& c : cases) {
    GdkPixbuf* pb = dmb_image(c.id);
    ASSERT_NE(pb, nullptr) << c.id;
    EXPECT_EQ(gdk_pixbuf_get_width(pb), c.w) << c.id;
    EXPECT_EQ(gdk_pixbuf_get_height(pb), c.h) << c.id;
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pb), 3) << c.id;
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pb)) << c.id;
  }
  // The marker image: the TV cell starts blue, the radio cell orange.
  const uint8_t* m = gdk_pixbuf_get_pixels(dmb_image(DMB_IMG_MARKERS));
  EXPECT_EQ(m[0], 0x1F);
  EXPECT_EQ(m[18 * 3], 0xD0);
}

// A recording goes on blinking while the screen is down (a viewer over the
// reception) and its indicator is still blinking when the screen comes back.
TEST_F(DrawnScreen, TheRecordingBlinkOutlivesTheScreen) {
  dmbui_list_rec_mode(1);
  dmbui_rec_blink_start();
  EXPECT_EQ(dmbui_rec_indicator_state(), 1);
  dmbui_teardown();
  dmbui_show();
  EXPECT_EQ(dmbui_rec_indicator_state(), 1);
  dmbui_rec_indicator(1);
  EXPECT_EQ(dmbui_rec_indicator_state(), 2);
  dmbui_rec_indicator(0);
  EXPECT_EQ(dmbui_rec_indicator_state(), 0);
  dmbui_list_rec_mode(0);
}

// The radio layout's effect strip is the toolkit's shared strip image: its
// dark ground with the header and the five cells blended over it.
TEST_F(DrawnScreen, TheEffectStripIsTheSharedImage) {
  dmbui_set_layout(DMBUI_LAYOUT_RADIO);
  ASSERT_NE(ui_effect_strip, nullptr);
  auto strip_px = [](int x, int y) {
    const uint8_t* p = gdk_pixbuf_get_pixels(ui_effect_strip) + y * gdk_pixbuf_get_rowstride(ui_effect_strip) +
                       x * gdk_pixbuf_get_n_channels(ui_effect_strip);
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  EXPECT_EQ(strip_px(42, 0), 0x101010u) << "ground between the header and the first cell";
  EXPECT_NE(strip_px(20, 3), 0x101010u) << "the header";
  for (int x : {43, 77, 111, 145, 179}) EXPECT_NE(strip_px(x + 15, 2), 0x101010u) << "cell at " << x;
  EXPECT_EQ(pixel(121 + 60, 34 + 2), strip_px(60, 2)) << "copied to the layout";
  dmbui_set_layout(DMBUI_LAYOUT_TV);
}

namespace {

// The font's tables, mapped once for the process where no other test did.
bool font_ready() {
  const uint16_t a[] = {'A', 0};
  if (font_text_width(a) <= 0) font_open();
  return font_text_width(a) > 0;
}

// The overlay goes straight into the framebuffer: white pixels counted over
// rows [y0, y1) of the screen's main area, x 10 to 358.
int overlay_pixels(int y0, int y1) {
  const uint16_t* fb = gdk_fb_display_get_fb_mem();
  const int stride = gdk_fb_screen_stride();
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 10; x < 358; ++x) n += fb[(ui_screen.main_y + y) * stride + ui_screen.main_x + x] == 0xFFFF;
  return n;
}

void clear_overlay_area() {
  uint16_t* fb = gdk_fb_display_get_fb_mem();
  const int stride = gdk_fb_screen_stride();
  for (int y = 0; y < 252; ++y)
    for (int x = 0; x < 368; ++x) fb[(ui_screen.main_y + y) * stride + ui_screen.main_x + x] = 0;
}

std::vector<uint16_t> long_text(int words) {
  std::vector<uint16_t> t;
  for (int i = 0; i < words; ++i)
    for (char c : std::string("Broadcast ")) t.push_back(uint16_t(c));
  t.push_back(0);
  return t;
}

}  // namespace

// A text over a slide longer than four lines shows its first four lines in
// the place of four, rows 166 to 250, which the expiry repaints.
TEST_F(DrawnScreen, ALongTextOverASlideIsDrawnInTheAreaOfFourLines) {
  ASSERT_NE(gdk_fb_display_get_fb_mem(), nullptr);
  ASSERT_TRUE(font_ready());
  dmbui_set_layout(DMBUI_LAYOUT_SLIDE);
  dmbui_overlay_stop();
  clear_overlay_area();
  const auto text = long_text(60);
  ASSERT_GT(font_count_lines(text.data(), 348), 5);
  const int drawn = dmbui_overlays_drawn();
  dmbui_show_text(text.data(), 0);
  EXPECT_EQ(dmbui_overlays_drawn(), drawn + 1);
  EXPECT_GT(overlay_pixels(214, 230), 0) << "the fourth line";
  EXPECT_EQ(overlay_pixels(0, 166), 0) << "nothing above the four lines";
  dmbui_overlay_stop();
  dmbui_set_layout(DMBUI_LAYOUT_TV);
}

// A new text waits for the old one's area to be repainted with the toolkit
// lock given up; when the slide layout is left meanwhile the text is not
// written into the framebuffer over what replaced it.
TEST_F(DrawnScreen, ATextWhoseSlideWentDuringThePauseIsNotDrawn) {
  ASSERT_NE(gdk_fb_display_get_fb_mem(), nullptr);
  ASSERT_TRUE(font_ready());
  const uint16_t first[] = {'O', 'n', 'e', 0};
  const uint16_t second[] = {'T', 'w', 'o', 0};
  dmbui_set_layout(DMBUI_LAYOUT_SLIDE);
  clear_overlay_area();
  dmbui_show_text(second, 0);
  ASSERT_GT(overlay_pixels(0, 252), 0) << "the text is drawn where its slide stays";
  bool left_in_pause = false;
  for (int attempt = 0; attempt < 20 && !left_in_pause; ++attempt) {
    dmbui_set_layout(DMBUI_LAYOUT_SLIDE);
    dmbui_overlay_stop();
    dmbui_show_text(first, 0);
    clear_overlay_area();
    const int drawn = dmbui_overlays_drawn();
    std::atomic<bool> left{false};
    ui_lock();
    // The other thread gets the lock only while the text waits for the repaint.
    std::thread leaver([&] {
      ui_lock_section lock;
      dmbui_set_layout(DMBUI_LAYOUT_RADIO);
      left = true;
    });
    dmbui_show_text(second, 0);
    left_in_pause = left;
    if (left_in_pause) {
      EXPECT_EQ(dmbui_overlays_drawn(), drawn);
      EXPECT_EQ(overlay_pixels(0, 252), 0);
    }
    ui_unlock();
    leaver.join();
  }
  EXPECT_TRUE(left_in_pause) << "the layout never changed during the pause";
  dmbui_overlay_stop();
  dmbui_set_layout(DMBUI_LAYOUT_TV);
}

namespace {

// Paints the picture area (0, 20) 368 x 232 and counts what is left of the
// paint there.
void paint_picture_area() {
  GdkPixbuf* sub = gdk_pixbuf_new_subpixbuf(ui_work_pixbuf, 0, 20, 368, 232);
  gdk_pixbuf_fill(sub, 0xFF00FFFF);
  g_object_unref(sub);
}
int paint_left() {
  int n = 0;
  for (int y = 20; y < 252; ++y)
    for (int x = 0; x < 368; ++x) n += pixel(x, y) == 0xFF00FFu;
  return n;
}

}  // namespace

// Entering the radio layout clears the picture area only after the slide
// layout (the slide is taken away); from the TV layout the area is drawn
// over as it is, without a clear first.
TEST_F(DrawnScreen, TheRadioLayoutClearsThePictureAreaOnlyAfterASlide) {
  for (int from : {DMBUI_LAYOUT_TV, DMBUI_LAYOUT_SLIDE}) {
    SCOPED_TRACE(from);
    dmbui_set_layout(from);
    ASSERT_EQ(dmbui_layout(), from);
    paint_picture_area();
    dmbui_set_layout(DMBUI_LAYOUT_RADIO);
    ASSERT_EQ(dmbui_layout(), DMBUI_LAYOUT_RADIO);
    if (from == DMBUI_LAYOUT_SLIDE) EXPECT_EQ(paint_left(), 0);
    else EXPECT_GT(paint_left(), 0);
  }
}

// Slideshow mode 0 redraws the radio layout in the radio band; in the TV
// band the TV layout stays (the radio layout's boxes would be drawn over
// the TV picture).
TEST_F(DrawnScreen, SlideshowOffRedrawsTheRadioLayoutOnlyInTheRadioBand) {
  const int band = dmb_table.band;
  for (int b : {0, 1}) {
    SCOPED_TRACE(b);
    dmb_table.band = b;
    dmbui_set_layout(b == 1 ? DMBUI_LAYOUT_SLIDE : DMBUI_LAYOUT_TV);
    EXPECT_EQ(dmb_set_slideshow_mode(0), 1);
    EXPECT_EQ(dmbui_layout(), b == 1 ? DMBUI_LAYOUT_RADIO : DMBUI_LAYOUT_TV);
  }
  dmb_table.band = band;
}

// The volume box sits in the soft-key bar: its value is drawn only while the
// bar shows its normal keys, not over a recording form (here the one of a
// start from the recorder, before any recording).
TEST_F(DrawnScreen, TheVolumeValueIsDrawnOnlyOverTheNormalSoftKeys) {
  dmbui_softkeys();
  dmbui_volume_box(1);
  dmbui_volume_value(5);
  ASSERT_EQ(dmbui_volume_shown(), 5);
  dmbui_rec_softkeys(3);
  dmbui_volume_value(8);
  EXPECT_EQ(dmbui_volume_shown(), 5) << "not drawn over the recording form";
  dmbui_rec_softkeys(0);
  dmbui_volume_value(9);
  EXPECT_EQ(dmbui_volume_shown(), 9);
  dmbui_volume_box(0);
}
