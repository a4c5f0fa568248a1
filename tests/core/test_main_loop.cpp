#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/startup/app_modules.hpp"
#include "shell/startup/system_device.hpp"
#include "apps/common/app_module.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "shell/startup/main_loop.hpp"
#include "apps/system/app_players.hpp"
#include "core/msgq.hpp"
#include "core/sysdev.hpp"
#include "engine/engine_types.hpp"
#include "platform/sysdev_sim.hpp"
#include "tests/support/call_recorder.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "apps/system/app_status.hpp"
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
    sysdev_open();
    app_modules_register_all();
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
  EXPECT_TRUE(env_is_dirty()) << "saved by the idle turn right after the change";
  // Age the change past the delay: the next idle turn writes the files.
  // (The change time is a whole-second stamp; the loop compares against now.)
  env_age_change_for_test(SETTINGS_SAVE_DELAY_S + 1);
  app_main_iteration();
  EXPECT_FALSE(env_is_dirty());
  auto bytes = read_bytes(dev.system("__vars_env1.dump"));
  ASSERT_EQ(bytes.size(), 584u);
  EXPECT_EQ(bytes[4 * ENV_VOLUME], 25);
}

// A key script presses its next key only once the player would take it:
// after the disk was powered on the next front key is dropped until ten turns
// without a key have passed, which a busy machine may be slow to run. Until
// then the keys are not settled; the front key of a script waiting on that
// reaches the application.
TEST_F(MainLoopTest, KeysAreNotSettledWhileTheNextFrontKeyWouldBeDropped) {
  EXPECT_TRUE(app_keys_settled());
  app_set_skip_key_flag(1);  // as the disk's power-on sets it
  int turns = 0;
  for (; !app_keys_settled() && turns < 50; ++turns) {
    EXPECT_EQ(app_skip_key_flag(), turns + 1);
    app_main_iteration();
  }
  EXPECT_EQ(turns, 10) << "ten turns without a key clear it";
  EXPECT_EQ(app_skip_key_flag(), 0);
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

// The shell reaches the applications only through the module table: a fake
// module per application records what it is given.
namespace {

std::vector<std::string> g_module_calls;

template <int Id>
struct fake_module {
  static void note(const char* what, int value) {
    g_module_calls.push_back(std::to_string(Id) + ":" + what + "(" + std::to_string(value) + ")");
  }
  static int key(int k) { return note("key", k), 1; }
  static int msg(int code) { return note("msg", code), 1; }
  static void arg(int a) { note("arg", a); }
  static int remote(int k) { return note("remote", k), 1; }
  static app_module_t describe() {
    app_module_t m{};
    m.id = Id;
    m.name = "fake";
    m.key_entry = key;
    m.on_msg = msg;
    m.set_engine_arg = arg;
    m.remote_key = remote;
    return m;
  }
};

template <int... Ids>
void register_fakes(std::integer_sequence<int, Ids...>) {
  static const app_module_t modules[] = {fake_module<Ids>::describe()...};
  for (const app_module_t& m : modules) app_module_register(&m);
}

struct ModuleRoutingTest : MainLoopTest {
  void SetUp() override {
    MainLoopTest::SetUp();
    register_fakes(std::integer_sequence<int, APP_MOVIE, APP_MUSIC, APP_PHOTO, APP_BROWSER, APP_MAINMENU,
                                         APP_TEXTVIEW, APP_RADIO, APP_RECORDER, APP_RECENT, APP_SETUP, APP_POPUP,
                                         APP_TIMERREC, APP_DMB, APP_DOCVIEW>{});
    g_module_calls.clear();
  }
  void TearDown() override { app_modules_register_all(); }
};

}  // namespace

TEST_F(ModuleRoutingTest, AKeyGoesToTheKeyEntryOfTheCurrentApplication) {
  const int press = key_word(KEY_STATE_PRESS, KEY_SELECT);
  for (int app : {APP_MOVIE, APP_MUSIC, APP_PHOTO, APP_BROWSER, APP_MAINMENU, APP_TEXTVIEW, APP_RADIO, APP_RECORDER,
                  APP_RECENT, APP_SETUP, APP_POPUP, APP_TIMERREC, APP_DMB, APP_DOCVIEW}) {
    SCOPED_TRACE(app);
    g_app_state.current_app = app;
    g_module_calls.clear();
    key_front_event(KEY_SRC_FRONT, KEY_SELECT, 1);
    EXPECT_EQ(app_main_iteration(), 1);
    EXPECT_EQ(g_module_calls, std::vector<std::string>{std::to_string(app) + ":key(" + std::to_string(press) + ")"});
  }
  // An application without a module takes no key, and nothing else does.
  app_module_unregister(APP_SETUP);
  g_app_state.current_app = APP_SETUP;
  g_module_calls.clear();
  key_front_event(KEY_SRC_FRONT, KEY_SELECT, 1);
  EXPECT_EQ(app_main_iteration(), 1);
  EXPECT_TRUE(g_module_calls.empty());
}

TEST_F(ModuleRoutingTest, NotificationsGoToTheBackgroundPlayerWithTheirArgument) {
  g_app_state.current_app = APP_MAINMENU;
  for (int player : {APP_MOVIE, APP_MUSIC, APP_RADIO, APP_DMB}) {
    SCOPED_TRACE(player);
    app_slot_set(SLOT_BACKGROUND, player);
    g_module_calls.clear();
    post_note(ENGINE_SENDER, 5022, 7);
    EXPECT_EQ(app_main_iteration(), 1);
    const std::string p = std::to_string(player);
    EXPECT_EQ(g_module_calls, (std::vector<std::string>{p + ":arg(7)", p + ":msg(5022)"}));
  }
  // A viewer in the background slot is no player: nothing is sent.
  app_slot_set(SLOT_BACKGROUND, APP_PHOTO);
  g_module_calls.clear();
  post_note(ENGINE_SENDER, 5022, 7);
  app_main_iteration();
  EXPECT_TRUE(g_module_calls.empty());
}

TEST_F(ModuleRoutingTest, ShellCodesAndRemoteKeysReachTheBackgroundPlayer) {
  struct row {
    int bg, cur, code;
    std::vector<std::string> calls;
  };
  const std::vector<row> rows = {
      {APP_MUSIC, APP_BROWSER, PLAYER_STOP, {"2:msg(3013)"}},
      {APP_MOVIE, APP_MAINMENU, PLAYER_LEAVE_SCREEN, {"1:msg(3014)"}},
      {APP_RADIO, APP_RADIO, PLAYER_REENTER, {}},  // only leave and stop go to the background
      {-1, APP_MAINMENU, PLAYER_STOP, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.code);
    app_slot_set(SLOT_BACKGROUND, r.bg);
    app_slot_set(SLOT_FOREGROUND, APP_PHOTO);
    g_app_state.current_app = r.cur;
    g_module_calls.clear();
    app_notify_players(r.code);
    EXPECT_EQ(g_module_calls, r.calls);
    EXPECT_EQ(app_slot_get(SLOT_FOREGROUND), r.code == PLAYER_STOP ? -1 : APP_PHOTO);
  }
  // A remote key goes to the background player, else to the radio or the
  // broadcast player on the screen, else to the music player.
  const std::vector<row> remote = {
      {APP_MOVIE, APP_BROWSER, 3, {"1:remote(3)"}},
      {APP_DMB, APP_MAINMENU, 3, {"14:remote(3)"}},
      {-1, APP_RADIO, 3, {"7:remote(3)"}},
      {-1, APP_MAINMENU, 3, {"2:remote(3)"}},
  };
  for (const row& r : remote) {
    SCOPED_TRACE(r.cur);
    app_slot_set(SLOT_BACKGROUND, r.bg);
    app_slot_set(SLOT_FOREGROUND, -1);
    g_app_state.current_app = r.cur;
    g_module_calls.clear();
    EXPECT_EQ(app_remote_key(r.code), 1);
    EXPECT_EQ(g_module_calls, r.calls);
  }
}
