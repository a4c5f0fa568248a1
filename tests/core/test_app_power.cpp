// Power timers on a running GLib loop, as in the GUI thread.
#include <glib.h>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

#include "shell/startup/system_device.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/sysdev.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/gui.hpp"
#include "screen/ui_text.hpp"
#include "test_support.hpp"
#include "tests/support/wait_until.hpp"

namespace {

struct PowerTest : ::testing::Test {
  DeviceFolder dev;
  GMainLoop* loop = nullptr;
  std::thread runner;
  void SetUp() override {
    // The toolkit lock is a real lock, as in the player: without it the
    // timers fired on the loop's thread beside the test's own calls with
    // nothing ordering the two.
    gui_threads_init();
    sysdev_reset_for_test();
    plat_sysdev_reset();
    env_load();
    sysdev_open();
    app_state_init();
    g_app_state.exit_code = 0;
    g_app_state.hold_usb_state = 0;
    g_app_state.lcd_off_timer = -1;
    for (int i = 0; i < 3; ++i) g_player_slots.slot[i] = -1;
    loop = g_main_loop_new(nullptr, FALSE);
    runner = std::thread([this] { g_main_loop_run(loop); });
  }
  void TearDown() override {
    app_cancel_lcd_and_auto_off();
    app_cancel_sleep_timer();
    app_cancel_reason_timer();
    // Quit from inside the loop, so a loop that has not started yet still ends.
    g_idle_add(
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    runner.join();
    g_main_loop_unref(loop);
    g_app_state.exit_code = 0;
  }
};

}  // namespace

TEST_F(PowerTest, LcdGoesOffThenAutoPowerOff) {
  env_set(ENV_LCD_OFF, 1);
  env_set(ENV_SYSTEM_OFF, 2);
  const auto armed = std::chrono::steady_clock::now();
  app_user_activity();
  EXPECT_GT(g_app_state.lcd_off_timer.load(), 0);
  EXPECT_TRUE(test_wait::until([] { return g_app_state.lcd_off_timer.load() == 0; }));
  EXPECT_FALSE(plat_sysdev_backlight_on());
  EXPECT_FALSE(plat_sysdev_panel_on());
  EXPECT_TRUE(test_wait::until([] { return g_app_state.exit_code.load() == EXIT_POWER_OFF; }));
  // The power-off comes at its own time, two seconds after the activity, not
  // with the LCD's at one: seen no earlier than that. (Whether it had come
  // yet when the LCD went off depends on when a busy machine lets this
  // thread look.)
  EXPECT_GE(std::chrono::steady_clock::now() - armed, std::chrono::milliseconds(2000));
  // A key switches the display back on.
  app_user_activity();
  EXPECT_TRUE(plat_sysdev_backlight_on());
  EXPECT_GT(g_app_state.lcd_off_timer.load(), 0);
}

// The LCD timer fires holding the toolkit lock, as the keys that re-arm it
// hold it: the panel's switching from the timer is seen under the lock.
TEST_F(PowerTest, LcdTimerSwitchesThePanelUnderTheToolkitLock) {
  gui_threads_init();  // the toolkit lock is a real lock
  std::atomic<int> from_timer{0}, unlocked{0};
  const std::thread::id test_thread = std::this_thread::get_id();
  plat_sysdev_set_request_observer([&](int, long) {
    if (std::this_thread::get_id() == test_thread) return;
    ++from_timer;
    if (gui_toolkit_trylock()) {
      gui_toolkit_unlock();
      ++unlocked;
    }
  });
  env_set(ENV_LCD_OFF, 1);
  app_user_activity();
  ASSERT_GT(g_app_state.lcd_off_timer.load(), 0);
  EXPECT_TRUE(test_wait::until([] { return g_app_state.lcd_off_timer.load() == 0; }));
  EXPECT_FALSE(plat_sysdev_panel_on());
  plat_sysdev_set_request_observer(nullptr);
  EXPECT_GT(from_timer.load(), 0) << "the timer switched the panel off";
  EXPECT_EQ(unlocked.load(), 0) << "the timer switched the panel without the toolkit lock";
}

TEST_F(PowerTest, ZeroSettingsKeepTheLcdOnAndThePowerOn) {
  env_set(ENV_LCD_OFF, 0);
  env_set(ENV_SYSTEM_OFF, 0);
  app_user_activity();
  EXPECT_EQ(g_app_state.lcd_off_timer.load(), -1);
  EXPECT_EQ(g_app_state.auto_off_timer.load(), 0);
}

TEST_F(PowerTest, PlayingMusicKeepsThePowerOn) {
  // A player in the background whose play state does not allow the power-off.
  app_slot_set(SLOT_BACKGROUND, APP_MUSIC);
  env_set(ENV_SYSTEM_OFF, 1);
  ui_lock();  // as the players arm it
  app_arm_power_timers(0);
  ui_unlock();
  ASSERT_GT(g_app_state.auto_off_timer.load(), 0);
  EXPECT_TRUE(test_wait::until([] { return g_app_state.auto_off_timer.load() == 0; })) << "the timer ran";
  EXPECT_EQ(g_app_state.exit_code.load(), 0);
}

TEST_F(PowerTest, StartReasonTimer) {
  app_set_start_reason(2);
  app_set_start_reason(3);
  app_set_start_reason(0);  // 3 cannot be reset
  EXPECT_EQ(app_get_start_reason(), 3);
  app_arm_reason_timer(1);
  EXPECT_TRUE(test_wait::until([] { return g_app_state.exit_code.load() == EXIT_POWER_OFF; }));
}

TEST_F(PowerTest, UsbModeKeepsTheDisplayOn) {
  g_app_state.hold_usb_state = 1;
  plat_sysdev_clear_log();
  app_user_activity();
  EXPECT_EQ(g_app_state.lcd_off_timer.load(), -1);
  g_app_state.hold_usb_state = 0;
}

// Each minute of the sleep timer counts the setting down and arms the timer
// anew; the last minute stores the power-off code.
TEST_F(PowerTest, SleepTimerCountsDownAndReArms) {
  env_set(ENV_SLEEP_TIMER, 3);
  app_arm_sleep_timer();
  const int first = g_app_state.sleep_timer.load();
  ASSERT_GT(first, 0);
  EXPECT_EQ(app_sleep_tick(nullptr), G_SOURCE_REMOVE);
  EXPECT_EQ(env_get(ENV_SLEEP_TIMER), 2);
  EXPECT_GT(g_app_state.sleep_timer.load(), 0);
  EXPECT_NE(g_app_state.sleep_timer.load(), first) << "a new timer for the next minute";
  EXPECT_EQ(g_app_state.exit_code.load(), 0);
  env_set(ENV_SLEEP_TIMER, 1);
  EXPECT_EQ(app_sleep_tick(nullptr), G_SOURCE_REMOVE);
  EXPECT_EQ(g_app_state.sleep_timer.load(), -1);
  EXPECT_EQ(g_app_state.exit_code.load(), EXIT_POWER_OFF);
}

namespace {
// Seconds until a power timer's source is due; -1 without one.
double seconds_until_due(int id) {
  if (id <= 0) return -1;
  GSource* s = g_main_context_find_source_by_id(nullptr, static_cast<guint>(id));
  if (!s) return -1;
  return static_cast<double>(g_source_get_ready_time(s) - g_get_monotonic_time()) / 1e6;
}
}  // namespace

// Timer settings from a settings file whose guards hold: one whose
// milliseconds do not fit 32 bits would wrap to a short time and switch the
// panel off (or the power) right after every start, so it loads as the
// default; any other value, in the setup's range or not, is taken as it is.
TEST_F(PowerTest, StoredTimerSecondsThatWouldWrapLoadAsTheDefault) {
  const struct {
    int32_t stored;
    double lcd, off;  // seconds the timers then run
  } cases[] = {
      {4294968, 60, 120},     // 704 ms once wrapped
      {INT32_MAX, 60, 120},
      {1000, 1000, 1000},     // past the setup's 360, no wrap
      {4294967, 4294967, 4294967},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    env_set(ENV_LCD_OFF, c.stored);
    env_set(ENV_SYSTEM_OFF, c.stored);
    ASSERT_EQ(env_save(), 1);
    ASSERT_EQ(env_load(), 1);
    app_user_activity();
    EXPECT_NEAR(seconds_until_due(g_app_state.lcd_off_timer.load()), c.lcd, 2.0);
    EXPECT_NEAR(seconds_until_due(g_app_state.auto_off_timer.load()), c.off, 2.0);
    app_cancel_lcd_and_auto_off();
  }
}
