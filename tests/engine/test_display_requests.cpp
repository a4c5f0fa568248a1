// The engine's display-mode, zoom and output switches: which decoder requests
// they send, the output mode they record, and the picture rectangle.
#include <array>

#include "platform/coproc.hpp"
#include "platform/coproc_abi.hpp"
#include "shell/startup/system_device.hpp"
#include "tests/engine/harness.hpp"
#include "tests/engine/sysdev_link_guard.hpp"

using namespace eng_test;

namespace {

class DisplayRequests : public EngineRun {
protected:
    void with_video(int w, int h) {
        engine_video_cfg = video_config_t{};
        engine_video_cfg.kind = VKIND_MPEG4;
        engine_video_cfg.width = w;
        engine_video_cfg.height = h;
        engine_video_cfg.size_valid = 1;
    }
    void TearDown() override {
        engine_video_cfg.kind = VKIND_NONE;
        EngineRun::TearDown();
    }
};

TEST_F(DisplayRequests, ModeAndZoomGiveTheRectangle) {
    with_video(720, 576);
    ASSERT_EQ(engine_output_lcd(), 1);
    ASSERT_EQ(engine_apply_display_mode(0), 1);
    int x, y, w, h;
    engine_video_rect(&x, &y, &w, &h);
    EXPECT_EQ((std::array<int, 4>{x, y, w, h}), (std::array<int, 4>{64, 0, 352, 272}));
    EXPECT_EQ(coproc_request_count(DEC_DISPLAY_MODE), 2);  // the output switch re-applies it

    ASSERT_EQ(engine_apply_display_mode(1), 1);
    ASSERT_EQ(engine_set_zoom_percent(50), 1);
    engine_video_rect(&x, &y, &w, &h);
    EXPECT_EQ((std::array<int, 4>{x, y, w, h}), (std::array<int, 4>{120, 68, 240, 136}));
    int zooms = coproc_request_count(DEC_ZOOM);
    EXPECT_EQ(engine_set_zoom_percent(50), 1);  // the stored value: nothing sent
    EXPECT_EQ(coproc_request_count(DEC_ZOOM), zooms);
    EXPECT_EQ(engine_set_zoom_percent(100), 1);
}

TEST_F(DisplayRequests, TvLinesAndVariants) {
    with_video(640, 480);
    int before = coproc_request_count(DEC_OUT_TV_576_2) + coproc_request_count(DEC_OUT_TV_480_1);
    E.output_mode = 1;
    EXPECT_EQ(engine_set_tv_lines(1), 1);  // on the panel: nothing
    EXPECT_EQ(E.output_mode, 1);
    EXPECT_EQ(coproc_request_count(DEC_OUT_TV_576_2) + coproc_request_count(DEC_OUT_TV_480_1), before);

    ASSERT_EQ(engine_output_tv_480(), 1);
    EXPECT_EQ(E.output_mode, 2);
    EXPECT_EQ(engine_set_tv_variant(1), 1);  // variant 2, re-applied on the 480-line output
    EXPECT_EQ(E.output_mode, 4);
    EXPECT_EQ(coproc_request_count(DEC_OUT_TV_480_2), 1);
    EXPECT_EQ(engine_set_tv_lines(1), 1);
    EXPECT_EQ(coproc_request_count(DEC_OUT_TV_576_2), 1);
    EXPECT_EQ(E.output_mode, 5);
    EXPECT_EQ(engine_output_lcd(), 1);
    EXPECT_EQ(E.output_mode, 1);
    engine_set_tv_variant(0);
}

// A video started on the TV and brought back to the panel gets its own
// rectangle, not the one of the video that played on the panel before.
TEST_F(DisplayRequests, BackOnThePanelTheRectangleFollowsTheVideo) {
    with_video(720, 576);
    ASSERT_EQ(engine_output_lcd(), 1);
    ASSERT_EQ(engine_apply_display_mode(0), 1);
    ASSERT_EQ(engine_output_tv_480(), 1);
    with_video(1280, 544);
    ASSERT_EQ(engine_apply_display_mode(0), 1);
    ASSERT_EQ(engine_output_lcd(), 1);
    int x, y, w, h;
    engine_video_rect(&x, &y, &w, &h);
    EXPECT_EQ((std::array<int, 4>{x, y, w, h}), (std::array<int, 4>{0, 32, 480, 208}));
}

// The backlight switched off for a mode change comes back on when the
// decoder refuses the mode: the panel never stays dark.
TEST_F(DisplayRequests, ARefusedModeLeavesTheBacklightOn) {
    sysdev_link_guard link_closed_at_end;
    sysdev_open();
    sysdev_power_on();
    ASSERT_EQ(sysdev_power_state(), 1);
    with_video(640, 480);
    E.play_state = PLAY_PLAYING;
    coproc_refuse_request(DEC_DISPLAY_MODE, true);
    EXPECT_EQ(engine_apply_display_mode(1), -1);
    coproc_refuse_request(DEC_DISPLAY_MODE, false);
    E.play_state = PLAY_STOPPED;
    EXPECT_EQ(sysdev_power_state(), 1);
    EXPECT_TRUE(plat_sysdev_backlight_on());
}

TEST_F(DisplayRequests, WithoutVideoOnlyTheWordsChange) {
    engine_video_cfg.kind = VKIND_NONE;
    E.tv_variant = 1;
    int sent = coproc_request_count(DEC_OUT_TV_480_1);
    EXPECT_EQ(engine_output_tv_480(), 1);
    EXPECT_EQ(E.output_mode, 2);
    EXPECT_EQ(coproc_request_count(DEC_OUT_TV_480_1), sent);
    int modes = coproc_request_count(DEC_DISPLAY_MODE);
    EXPECT_EQ(engine_apply_display_mode(2), 1);
    EXPECT_EQ(E.display_mode, 2);
    EXPECT_EQ(coproc_request_count(DEC_DISPLAY_MODE), modes);
    engine_output_lcd();
    EXPECT_EQ(E.output_mode, 1);
    engine_apply_display_mode(0);
}

}  // namespace
