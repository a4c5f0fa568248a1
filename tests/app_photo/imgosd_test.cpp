// The overlay's framebuffer marks and pan limits.
#include <gtest/gtest.h>

#include "apps/photo/photo.hpp"
#include "platform/display/display.hpp"
#include "screen/gdk_fb.hpp"

namespace {

int lit(int x0, int y0, int w, int h) {
  const uint16_t* fb = plat_fb_pixels();
  int stride = plat_fb_stride(), n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) n += fb[y * stride + x] != 0;
  return n;
}

TEST(ImgOsd, MarksAreCentredAndRemovedOnlyOnTheirScreen) {
  ASSERT_GE(gdk_fb_display_resolution_change(480, 272), 0);
  std::fill(plat_fb_pixels(), plat_fb_pixels() + 480 * 272, uint16_t(0));
  imgosd_icon_large(1);
  // 58 x 70 at (211, 101): nothing outside it.
  EXPECT_GT(lit(211, 101, 58, 70), 500);
  EXPECT_EQ(lit(0, 0, 480, 101), 0);
  EXPECT_EQ(lit(0, 171, 480, 101), 0);
  EXPECT_EQ(lit(0, 101, 211, 70), 0);
  imgosd_icon_large(0);
  EXPECT_EQ(lit(0, 0, 480, 272), 0);
  imgosd_icon_small(1);
  EXPECT_GT(lit(231, 122, 18, 28), 100);  // 18 x 28 at ((480-18)/2, (272-28)/2)
  EXPECT_EQ(lit(0, 0, 231, 272), 0);
  imgosd_icon_small(0);
  // Drawn on the LCD, left alone after a switch to 640 x 480.
  imgosd_icon_large(1);
  ASSERT_GE(gdk_fb_display_resolution_change(640, 480), 0);
  plat_fb_pixels()[5] = 0x1234;
  imgosd_icon_large(0);
  EXPECT_EQ(plat_fb_pixels()[5], 0x1234);
  ASSERT_GE(gdk_fb_display_resolution_change(480, 272), 0);
}

TEST(ImgOsd, PanStaysInsideThePicture) {
  ASSERT_GE(gdk_fb_display_resolution_change(480, 272), 0);
  imgosd_view_t& v = imgosd_view();
  v = imgosd_view_t{2.0, 20, 0, 1000, 500};  // fitted 480 x 240, zoomed 960 x 480
  imgosd_draw_panned(-50, 0);
  EXPECT_EQ(v.pan_x, 0);
  imgosd_draw_panned(500, 0);
  EXPECT_EQ(v.pan_x, 480);
  imgosd_draw_panned(0, 1000);
  EXPECT_EQ(v.pan_y, 480 - 272);
  // A picture no wider than the screen keeps its offset.
  v = imgosd_view_t{1.0, 0, 0, 300, 200};
  imgosd_draw_panned(32, 32);
  EXPECT_EQ(v.pan_x, 0);
  EXPECT_EQ(v.pan_y, 0);
  // Never past the 1280 x 1152 picture buffer.
  ASSERT_GE(gdk_fb_display_resolution_change(640, 576), 0);
  v = imgosd_view_t{2.0, 0, 0, 1000, 1000};  // 576 x 576 fitted, 1152 x 1152 zoomed
  imgosd_draw_panned(5000, 5000);
  EXPECT_LE(v.pan_x + 640, 1280);
  EXPECT_LE(v.pan_y + 576, 1152);
  ASSERT_GE(gdk_fb_display_resolution_change(480, 272), 0);
}

}  // namespace
