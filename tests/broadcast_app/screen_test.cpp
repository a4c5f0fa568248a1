// The DMB/DAB screen's geometry and the radio layout's values, drawn into a
// work image of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "broadcast/app/dmb_app.hpp"
#include "broadcast/app/dmbui.hpp"
#include "screen/gui.hpp"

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

TEST_F(DrawnScreen, ABrokenSlideChangesNothing) {
  dmbui_set_layout(DMBUI_LAYOUT_RADIO);
  const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02};
  dmbui_show_slide(junk, sizeof junk);
  EXPECT_EQ(dmbui_layout(), DMBUI_LAYOUT_RADIO);
  dmbui_show_slide(nullptr, 10);
  EXPECT_EQ(dmbui_layout(), DMBUI_LAYOUT_RADIO);
}
