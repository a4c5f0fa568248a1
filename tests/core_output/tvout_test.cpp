// Display output: LCD and TV with the subsystems that follow the switch.
#include <gtest/gtest.h>

#include "core/env_store.hpp"
#include "core/sysdev.hpp"
#include "core/tvout.hpp"
#include "core/volume.hpp"
#include "output_support.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/gdk_fb.hpp"

using words_t = std::vector<std::string>;

namespace {
// Sets the speaker to automatic, under which a switch to the TV sends 8:1 and the way back 8:0.
// The log is cleared again afterwards, so requests caused by this preparation do not count.
struct TvoutTest : OutputTest {
  void SetUp() override {
    OutputTest::SetUp();
    env_set(ENV_SPEAKER, SPEAKER_AUTO_OFF);
    audio_output_sense(0);
    volume_set_fade_state(FADE_DIRECT);
    plat_sysdev_clear_log();
  }
  void TearDown() override {
    // Must run before the base tear-down, while the link is still open, and brings a test that
    // ended on the TV back to the LCD.
    tvout_disable();
    OutputTest::TearDown();
  }
};
}  // namespace

// Output 24 is NTSC at 640x480, 25 is PAL at 640x576 and 13 the LCD at 480x272. The order matters:
// going to the TV, the LCD goes dark (2:2, 2:7) before the output changes, and coming back the
// output changes (3:13) before the LCD is lit (2:6, 2:1).
TEST_F(TvoutTest, EnableFollowsTheStandard) {
  struct Case {
    int standard, width, height, output;
    words_t calls;
  } cases[] = {
      {TV_STANDARD_NTSC, 640, 480, 24,
       {"photo_wait_decode()", "imgdec_output_off()", "engine_output_tv_480()", "photo_schedule_osd(24)",
        "rec_encoder_tvout(0,2)"}},
      {TV_STANDARD_PAL, 640, 576, 25,
       {"photo_wait_decode()", "imgdec_output_off()", "engine_output_tv_576()", "photo_schedule_osd(25)",
        "rec_encoder_tvout(0,3)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    env_set(ENV_TV_STANDARD, c.standard);
    recorded().clear();
    plat_sysdev_clear_log();
    EXPECT_EQ(tvout_enable(), 1);
    EXPECT_EQ(sysdev_tv_state(), 1);
    EXPECT_EQ(recorded(), c.calls);
    // Speaker off for the TV's sound, back light and panel off, then the output.
    EXPECT_EQ(requests_of({2, 3, 8}), (words_t{"8:1", "2:2", "2:7", "3:" + std::to_string(c.output)}));
    EXPECT_EQ(plat_sysdev_display_output(), c.output);
    EXPECT_FALSE(plat_sysdev_backlight_on());
    EXPECT_EQ(gdk_fb_screen_width(), c.width);
    EXPECT_EQ(gdk_fb_screen_height(), c.height);
    plat_sysdev_clear_log();
    recorded().clear();
    // A repeated call still answers 1 but does not even wait for the decoder, so the record stays
    // empty for the check of the way back.
    EXPECT_EQ(tvout_enable(), 1);
    EXPECT_TRUE(requests().empty()) << "already on the TV";
    EXPECT_TRUE(recorded().empty());

    EXPECT_EQ(tvout_disable(), 1);
    EXPECT_EQ(sysdev_tv_state(), 0);
    EXPECT_EQ(recorded(), (words_t{"photo_wait_decode()", "imgdec_output_off()", "engine_output_lcd()",
                                   "rec_encoder_tvout(1,1)", "photo_schedule_osd(13)"}));
    EXPECT_EQ(requests_of({2, 3, 8}), (words_t{"8:0", "3:13", "2:6", "2:1"}));
    EXPECT_EQ(plat_sysdev_display_output(), 13);
    EXPECT_TRUE(plat_sysdev_backlight_on());
    EXPECT_TRUE(plat_sysdev_panel_on());
    EXPECT_EQ(gdk_fb_screen_width(), 480);
    EXPECT_EQ(gdk_fb_screen_height(), 272);
    plat_sysdev_clear_log();
    EXPECT_EQ(tvout_disable(), 1);
    EXPECT_TRUE(requests().empty()) << "already on the LCD";
  }
}

// The value 2 is neither NTSC nor PAL. The switch still reports 1 and sets the TV state, but sends
// no output request and calls no hook after the wait, so output 13 and the LCD's size remain.
TEST_F(TvoutTest, UnknownStandardOnlyMarksTheTvAndDarkensTheLcd) {
  env_set(ENV_TV_STANDARD, 2);
  tvout_set_standard(env_get(ENV_TV_STANDARD));
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(tvout_enable(), 1);
  EXPECT_EQ(sysdev_tv_state(), 1);
  EXPECT_EQ(requests_of({2, 3}), (words_t{"2:2", "2:7"}));
  EXPECT_EQ(recorded(), words_t{"photo_wait_decode()"});
  EXPECT_EQ(gdk_fb_screen_width(), 480);
  EXPECT_EQ(plat_sysdev_display_output(), 13);
}

// The wait comes before anything is changed, so a failure in either direction leaves state and
// device as they were, with no half-done switch.
TEST_F(TvoutTest, RunningDecodeThatDoesNotEndStopsTheSwitch) {
  g_wait_decode_result = -1;
  EXPECT_EQ(tvout_enable(), -1);
  EXPECT_EQ(sysdev_tv_state(), 0);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(recorded(), words_t{"photo_wait_decode()"});
  g_wait_decode_result = 1;
  ASSERT_EQ(tvout_enable(), 1);
  g_wait_decode_result = -1;
  plat_sysdev_clear_log();
  EXPECT_EQ(tvout_disable(), -1);
  EXPECT_EQ(sysdev_tv_state(), 1);
  EXPECT_TRUE(requests().empty());
  // Needed for the tear-down: with -1 still set, its tvout_disable would refuse and the test would
  // end on the TV.
  g_wait_decode_result = 1;
}

// A decode state of -11 skips imgdec_output_off, whereas the usual 1 calls it; the switch itself
// goes through either way.
TEST_F(TvoutTest, PictureOutputStaysWhileTheLastDecodeIsNotDone) {
  g_decode_state = -11;
  ASSERT_EQ(tvout_enable(), 1);
  for (const auto& c : recorded()) EXPECT_NE(c, "imgdec_output_off()");
}

TEST_F(TvoutTest, StandardChangesOnlyOnTheTv) {
  // On the LCD the call does nothing; the switch to the TV takes setting 30.
  env_set(ENV_TV_STANDARD, TV_STANDARD_NTSC);
  // Gives the remembered standard a known value, so the check below can tell that the PAL call on
  // the LCD did not replace it.
  tvout_remember_standard(TV_STANDARD_NTSC);
  EXPECT_EQ(tvout_set_standard(TV_STANDARD_PAL), 1);
  EXPECT_TRUE(requests().empty()) << "on the LCD nothing is sent";
  EXPECT_EQ(tvout_get_standard(), TV_STANDARD_NTSC);
  ASSERT_EQ(tvout_enable(), 1);
  EXPECT_EQ(gdk_fb_screen_height(), 480) << "setting 30";
  tvout_disable();
  env_set(ENV_TV_STANDARD, TV_STANDARD_PAL);
  ASSERT_EQ(tvout_enable(), 1);
  EXPECT_EQ(gdk_fb_screen_height(), 576);
  plat_sysdev_clear_log();
  recorded().clear();
  EXPECT_EQ(tvout_set_standard(TV_STANDARD_PAL), 1);
  EXPECT_TRUE(requests().empty()) << "unchanged";
  // A change while on the TV sends the output request and resizes the screen. The resize does not
  // show in recorded(), because that hook is the real screen_set_size.
  EXPECT_EQ(tvout_set_standard(TV_STANDARD_NTSC), 1);
  EXPECT_EQ(requests(), words_t{"3:24"});
  EXPECT_EQ(gdk_fb_screen_height(), 480);
  EXPECT_TRUE(recorded().empty()) << "the engine's output is left alone";
  EXPECT_EQ(tvout_get_standard(), TV_STANDARD_NTSC);
  plat_sysdev_refuse_request(SYSREQ_OUTPUT);
  EXPECT_EQ(tvout_set_standard(TV_STANDARD_PAL), -1);
  // Ends the refusal before the tear-down, which needs the output request to get back to the LCD.
  plat_sysdev_refuse_request(0);
}

TEST_F(TvoutTest, DisplayOutputRequestAndWakeToLcd) {
  EXPECT_EQ(sysdev_display_output(25), 1);
  EXPECT_EQ(plat_sysdev_display_output(), 25);
  plat_sysdev_refuse_request(SYSREQ_OUTPUT);
  // The refused request still answers 1 here, while tvout_set_standard gives -1 in the same case,
  // so this result does not tell whether the output changed.
  EXPECT_EQ(sysdev_display_output(13), 1);
  plat_sysdev_refuse_request(0);
  ASSERT_EQ(tvout_enable(), 1);
  // Waking must end TV mode by itself: tvout_disable is not called before the checks that the LCD
  // is back.
  sysdev_wake();
  EXPECT_EQ(sysdev_tv_state(), 0);
  EXPECT_EQ(plat_sysdev_display_output(), 13);
  EXPECT_TRUE(plat_sysdev_backlight_on());
}
