// The device status monitor driven by the simulated device's records.
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <thread>

#include "tests/support/display_check.hpp"
#include "shell/startup/system_device.hpp"
#include "../screen/screen_test_util.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_status.hpp"
#include "core/env_store.hpp"
#include "core/key.hpp"
#include "core/sysdev.hpp"
#include "core/tvout.hpp"
#include "core/volume.hpp"
#include "platform/sysdev_abi.hpp"
#include "apps/system/usb_mode.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/gui.hpp"
#include "screen/gui_thread.hpp"
#include "screen/msgbox.hpp"
#include "screen/ui_text.hpp"
#include "tests/support/call_recorder.hpp"
#include "tests/support/wait_until.hpp"
#include "core/filedb.hpp"
#include "core/playlist.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"

namespace {

bool ensure_gui_thread() { return test_gui_thread_start("core_gui"); }

struct StatusTest : ::testing::Test {
  void SetUp() override {
    REQUIRE_TEST_DISPLAY();
    if (!ensure_gui_thread()) GTEST_SKIP() << "needs the private X server (DISPLAY)";
    sysdev_reset_for_test();
    plat_sysdev_reset();
    sysdev_open();
    app_state_init();
    g_app_state.exit_code = 0;
    g_app_state.box_state = 0;
    g_app_state.hold_usb_state = 0;
    key_init();
    app_status_reset();
    standin_clear_calls();
  }
  void TearDown() override {
    g_app_state.exit_code = 0;
    ui_lock();
    if (msgbox_state() > 0) app_msgbox_close(0);
    ui_unlock();
  }
  // One monitor pass that reads both records whatever their pacing.
  void pass() {
    app_status_reset_pacing();
    app_status_monitor();
  }
  bool called(const std::string& c) {
    for (auto& x : standin_calls())
      if (x == c) return true;
    return false;
  }
};

}  // namespace

TEST_F(StatusTest, LowBatteryWarnsOnTheThirdReadingAndPowersOffOnTheFifth) {
  plat_sysdev_set_power_byte(3, 1);
  pass();
  pass();
  EXPECT_EQ(g_app_state.box_state.load(), 0);
  pass();
  EXPECT_EQ(g_app_state.box_state.load(), 1);
  ui_lock();
  EXPECT_GT(msgbox_state(), 0);
  ui_unlock();
  EXPECT_EQ(g_app_state.exit_code.load(), 0);
  pass();
  pass();
  EXPECT_EQ(g_app_state.exit_code.load(), 9);
}

TEST_F(StatusTest, LowBatteryTwiceThenClearShowsNothing) {
  plat_sysdev_set_power_byte(3, 1);
  pass();
  pass();
  plat_sysdev_set_power_byte(3, 0);
  pass();
  pass();
  EXPECT_EQ(g_app_state.box_state.load(), 0);
  EXPECT_EQ(g_app_state.exit_code.load(), 0);
}

TEST_F(StatusTest, PowerRequestIsIgnoredWhileTheHoldSwitchIsOn) {
  plat_sysdev_set_status_byte(8, 1);  // hold switch
  pass();
  EXPECT_EQ(key_get_hold(), KEY_HOLD_SWITCH);
  plat_sysdev_set_status_byte(0, 1);
  pass();
  EXPECT_EQ(g_app_state.exit_code.load(), 0);
  plat_sysdev_set_status_byte(0, 0);
  plat_sysdev_set_status_byte(8, 0);
  pass();
  EXPECT_EQ(key_get_hold(), KEY_HOLD_NONE);
  plat_sysdev_set_status_byte(0, 1);
  pass();
  EXPECT_EQ(g_app_state.exit_code.load(), 9);
}

TEST_F(StatusTest, RestartFlagAndPowerRecordRequest) {
  plat_sysdev_set_status_byte(6, 1);
  pass();
  EXPECT_EQ(g_app_state.exit_code.load(), 22);
  g_app_state.exit_code = 0;
  plat_sysdev_set_power_byte(5, 1);
  pass();
  EXPECT_EQ(g_app_state.exit_code.load(), 9);
}

TEST_F(StatusTest, UsbCableEntersMassStorageAndItsRemovalPowersOff) {
  plat_sysdev_set_status_byte(7, 1);
  pass();
  EXPECT_EQ(usb_mode_get(), 2);
  EXPECT_EQ(g_app_state.hold_usb_state.load(), 2);
  EXPECT_EQ(g_app_state.exit_code.load(), 0);
  plat_sysdev_set_status_byte(7, 0);
  pass();
  EXPECT_EQ(usb_mode_get(), 0);
  EXPECT_EQ(g_app_state.exit_code.load(), 9);
}

TEST_F(StatusTest, ChargerStateIsShared) {
  plat_sysdev_set_status_byte(4, 1);
  pass();
  EXPECT_EQ(app_get_charge_state(), 1);
  plat_sysdev_set_status_byte(4, 2);
  pass();
  EXPECT_EQ(app_get_charge_state(), 2);
}

// The earphone word starts at 0: with the earphones out at start-up the first
// pass leaves the output as start-up set it; a change is acted on.
TEST_F(StatusTest, EarphonesActedOnOnlyWhenTheyChange) {
  audio_output_sense(3);  // a value no pass would store
  plat_sysdev_set_status_byte(STATUS_EARPHONES, 0);
  pass();
  EXPECT_EQ(audio_output_sense_get(), 3) << "nothing to act on";
  plat_sysdev_set_status_byte(STATUS_EARPHONES, 1);
  pass();
  EXPECT_EQ(audio_output_sense_get(), 1);
  plat_sysdev_set_status_byte(STATUS_EARPHONES, 0);
  pass();
  EXPECT_EQ(audio_output_sense_get(), 0);
}

// The output checks after an AV cable is plugged in or pulled switch the TV
// output and re-arm the power timers in the toolkit's thread, holding the
// toolkit lock as the keys that re-arm those timers do.
TEST_F(StatusTest, OutputChecksRunUnderTheToolkitLock) {
  const struct {
    int output;
    std::atomic<int32_t>* timer;
    int32_t done;
  } cases[] = {{2, &g_app_state.output_on_timer, 0}, {0, &g_app_state.output_off_timer, -1}};
  const std::thread::id test_thread = std::this_thread::get_id();
  std::atomic<int> seen{0}, unlocked{0};
  auto check = [&] {
    if (std::this_thread::get_id() == test_thread) return;
    ++seen;
    if (gui_toolkit_trylock()) {
      gui_toolkit_unlock();
      ++unlocked;
    }
  };
  plat_sysdev_set_status_observer(check);
  plat_sysdev_set_request_observer([&](int, long) { check(); });
  for (const auto& c : cases) {
    seen = 0;
    unlocked = 0;
    plat_sysdev_set_status_byte(STATUS_OUTPUT, static_cast<int8_t>(c.output));
    pass();
    ASSERT_GT(c.timer->load(), 0) << c.output;
    EXPECT_TRUE(test_wait::until([&] { return c.timer->load() == c.done; })) << c.output;
    EXPECT_GT(seen.load(), 0) << c.output;
    EXPECT_EQ(unlocked.load(), 0) << "output " << c.output << ": the check ran without the toolkit lock";
  }
  EXPECT_EQ(sysdev_tv_state(), 0);
  plat_sysdev_set_status_observer(nullptr);
  plat_sysdev_set_request_observer(nullptr);
  ui_lock();
  app_cancel_lcd_and_auto_off();
  ui_unlock();
}

TEST(StatusCodes, TextsAndFallbacks) {
  struct Case {
    int code, text_id;
  } cases[] = {{1, 476}, {11, 499}, {16, 501}, {25, 514}, {-10, 463}, {-320, 484}, {-630, 506},
               {-620, 505}, {0, 475}, {13, 475}, {-999, 475}};
  for (const auto& c : cases) EXPECT_EQ(app_status_text_id(c.code), c.text_id) << c.code;
  EXPECT_EQ(app_status_or_default(13, 2), -300);
  EXPECT_EQ(app_status_or_default(13, 0), -10);
  EXPECT_EQ(app_status_or_default(13, 1), -610);
  EXPECT_EQ(app_status_or_default(13, 3), -11);
  EXPECT_EQ(app_status_or_default(13, 7), 0);
  EXPECT_EQ(app_status_or_default(-11, 2), 0);
  EXPECT_EQ(app_status_or_default(12, 2), 0);
}
