#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup/system_device.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "core/app_state.hpp"
#include "core/app_switch.hpp"
#include "core/env_store.hpp"
#include "core/main_loop.hpp"
#include "core/msgq.hpp"
#include "core/sysdev.hpp"
#include "engine/engine_types.hpp"
#include "platform/sysdev_sim.hpp"
#include "tests/support/call_recorder.hpp"
#include "core/app_msgbox.hpp"
#include "core/app_power.hpp"
#include "core/app_status.hpp"
#include "core/filedb.hpp"
#include "core/key.hpp"
#include "core/playlist.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"
#include "test_support.hpp"

namespace {

struct msg_t {
  long type;
  int32_t body[4];
};

struct MainLoopTest : ::testing::Test {
  DeviceFolder dev;
  void SetUp() override {
    sysdev_reset_for_test();
    plat_sysdev_reset();
    env_load();
    app_state_init();
    g_app_state.exit_code = 0;
    g_app_state.box_state = 0;
    g_app_state.lcd_off_timer = -1;
    g_app_state.popup_shown = 0;
    for (int i = 0; i < PLAYER_SLOT_COUNT; ++i) g_player_slots.slot[i] = -1;
    g_player_slots.slot[SLOT_HELD_KEY] = 0;
    app_set_skip_key_flag(0);
    g_ui_queue = msgq_open(MSGQ_KEY_UI);
    ASSERT_GE(g_ui_queue, 0);
    msg_t m{};
    while (msgq_receive(g_ui_queue, &m, MSGQ_KEY_UI, 16) == 1) {
    }
    key_init();
    system_device_open();
    standin_clear_calls();
  }
  void post_note(int sender, int code, int arg) {
    msg_t m{MSGQ_KEY_UI, {sender, code, arg, 0}};
    ASSERT_EQ(msgq_send(g_ui_queue, &m, 16), 0);
  }
};

}  // namespace

TEST_F(MainLoopTest, EngineNotificationGoesToTheBackgroundPlayer) {
  // The broadcast player in the background: its start ends with the engine's
  // ended notification.
  app_slot_set(SLOT_BACKGROUND, APP_DMB);
  app_set_current(APP_MAINMENU);
  dmb_player.starting = 1;
  post_note(52, 5022, 0);
  EXPECT_EQ(app_main_iteration(), 1);
  EXPECT_EQ(dmb_player.starting.load(), 0);
  // A message from another sender is taken but not dispatched.
  dmb_player.starting = 1;
  post_note(3, 5022, 0);
  app_main_iteration();
  EXPECT_EQ(dmb_player.starting.load(), 1);
  dmb_player.starting = 0;
}

TEST_F(MainLoopTest, ExitCodeEndsTheLoop) {
  app_set_exit_code(9);
  EXPECT_EQ(app_main_iteration(), 0);
  app_set_exit_code(0);
}

TEST_F(MainLoopTest, IdleTurnSavesSettingsOnlyAfterFiveQuietSeconds) {
  env_save();
  env_set(ENV_VOLUME, 25);
  app_main_iteration();
  EXPECT_TRUE(env_is_dirty());
  // Age the change past the delay: the next idle turn writes the files.
  // (The change time is a whole-second stamp; the loop compares against now.)
  sleep_sec_usec(6, 0);
  app_main_iteration();
  EXPECT_FALSE(env_is_dirty());
  auto bytes = read_bytes(dev.system("__vars_env1.dump"));
  ASSERT_EQ(bytes.size(), 584u);
  EXPECT_EQ(bytes[4 * ENV_VOLUME], 25);
}

// A remote key with no player behind a shown viewer (it goes to the music player)
// brings the viewer's icon back in the status bar.
TEST_F(MainLoopTest, RemoteKeyBehindAViewerRedrawsItsIcon) {
  for (int viewer : {APP_PHOTO, APP_TEXTVIEW, APP_DOCVIEW}) {
    g_app_state.current_app = viewer;
    g_app_state.shown_media_app = -1;
    standin_clear_calls();
    EXPECT_EQ(app_remote_key(3), 1);
    EXPECT_EQ(app_media_kind(), viewer);
  }
  g_app_state.current_app = APP_MAINMENU;
  g_app_state.shown_media_app = -1;
  app_remote_key(3);
  EXPECT_EQ(app_media_kind(), -1);
}
