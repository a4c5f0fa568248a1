// Application switching against recording applications: the calls each
// switch makes, in order, the player slots afterwards and the device modes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/display_check.hpp"
#include "shell/startup/system_device.hpp"
#include "apps/system/app_avail.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "core/sysdev.hpp"
#include "platform/path_map.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "tests/support/call_recorder.hpp"
#include "tests/support/standin_modules.hpp"
#include "apps/browser/kvnavi.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "apps/movie/movie.hpp"
#include "apps/music/music.hpp"
#include "apps/photo/photo.hpp"
#include "apps/popup/popup.hpp"
#include "apps/radio/radio.hpp"
#include "apps/recent/recent.hpp"
#include "apps/recorder/recorder.hpp"
#include "apps/setup/setup.hpp"
#include "apps/timer/timerrec.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "core/filedb.hpp"
#include "core/playlist.hpp"
#include "docview/text/textview.hpp"
#include "docview/viewer/docview.hpp"
#include "engine/engine.hpp"
#include "engine/engine_types.hpp"
#include "engine/rec.hpp"
#include "media/info/minfo.hpp"
#include "tests/core_switch/fakes.hpp"
#include "tests/core_switch/switch_test.hpp"

// The test's clock in seconds, returned by fake_clock through the hook that SetUp installs. SetUp
// sets it to 1000. The resume tests move it on: an item started at 1000 with the clock at 1021
// counts as played for 21 s.
int64_t g_test_now = 1000;
// Pauses the switcher asked for, in microseconds. fake_pause records them instead of sleeping, so
// tests can check both their number and their length without waiting.
std::vector<int> g_test_pauses;

namespace {
int64_t fake_clock() { return g_test_now; }
void fake_pause(int us) { g_test_pauses.push_back(us); }
}  // namespace

namespace {
// The process's device folder, removed when the process ends.
struct test_root_t {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder. This only builds the path; ensure_gui creates the folder.
  std::string path =
      (std::filesystem::temp_directory_path() / ("core_switch_" + std::to_string(getpid()))).string();
  // Uses the error_code form of remove_all because the throwing form would end the process if
  // deletion failed inside this destructor. A folder that can't be removed is simply left behind.
  ~test_root_t() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
}  // namespace

// The function-local static builds the path on the first call and removes the folder at normal
// process exit. The returned reference stays valid until then, so callers need not copy it.
const std::string& switch_test_root() {
  static test_root_t root;
  return root.path;
}

// The toolkit once per process on the private X server.
bool ensure_gui() {
  // This return comes before state is touched, so a missing DISPLAY is not remembered and a later
  // call checks again.
  if (!std::getenv("DISPLAY")) return false;
  static int state = 0;  // 0 not tried, 1 up, -1 no display
  if (state) return state > 0;
  // A busy X server may refuse a connection now and then; try again briefly.
  bool open = false;
  // Up to 20 attempts with 0.1 s after each failure, so about 2 s at worst.
  for (int i = 0; i < 20 && !open; ++i) {
    open = gtk_init_check(nullptr, nullptr);
    if (!open) usleep(100000);
  }
  // The outcome is kept for the whole process. After a failed open, each later test returns at
  // once through the state check instead of spending another 2 s on retries.
  state = open ? 1 : -1;
  if (!open) return false;
  // The folder must exist and the device root must point at it before env_load and gui_init run,
  // so that paths they resolve through the root land in the temporary folder. These steps run once
  // per process, while SetUp repeats its resets for each test and each table row.
  std::filesystem::create_directories(switch_test_root() + "/hdd/.system");
  plat_set_device_root(switch_test_root());
  env_load();
  gui_init();
  return true;
}

// Runs before each test, and table tests also call it by hand for each row, so a row can't inherit
// slots, recorded calls or pauses from the one before. A row therefore has to set its fakes after
// this call, not before it.
void SwitchTest::SetUp() {
  REQUIRE_TEST_DISPLAY();
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server (DISPLAY) and could not open it";
  sysdev_reset_for_test();
  plat_sysdev_reset();
  sysdev_open();
  app_state_init();
  standin_modules_register();
  app_unbuilt_ignore(1);  // the routing into the fakes and stand-ins is what is tested here
  // -1 marks an empty slot. An id left over here would look like a running player that the next
  // switch has to stop.
  for (int i = 0; i < 3; ++i) g_player_slots.slot[i] = -1;
  g_app_state.current_app = 0;
  g_app_state.shown_media_app = -1;
  // Environment values are loaded once per process. This one is reset here because a SwitchTable
  // row turns the slide show on, which changes the device mode expected for DAB radio.
  env_set(ENV_DMB_SLIDESHOW, 0);
  fake_apps_reset();
  g_test_now = 1000;
  g_test_pauses.clear();
  app_switch_set_clock(fake_clock);
  app_switch_set_pause(fake_pause);
  app_switch_set_encoder_stop(fake_encoder_stop);
  // The two logs are cleared last, so whatever the steps above recorded can't show up in a test's
  // expected calls or device requests.
  standin_clear_calls();
  plat_sysdev_clear_log();
}

// Takes the test functions out of the three hooks. The framework calls this once per test, so a
// table that calls SetUp for each row still gets only one TearDown, after its last row.
void SwitchTest::TearDown() {
  app_switch_set_clock(nullptr);
  app_switch_set_pause(nullptr);
  app_switch_set_encoder_stop(nullptr);
}

// Class 0 ids are the players that occupy the background slot, such as 1 for the movie and 7 for
// FM radio. Class 1 ids occupy the foreground slot. -1 covers ids that take neither slot,
// including the back code 9000 and -1 itself.
TEST_F(SwitchTest, SlotClasses) {
  struct row { int id, cls; };
  for (row r : {row{1, 0}, {2, 0}, {7, 0}, {14, 0}, {3, 1}, {6, 1}, {8, 1}, {15, 1}, {0, -1}, {4, -1}, {5, -1},
                {9, -1}, {10, -1}, {12, -1}, {13, -1}, {9000, -1}, {-1, -1}})
    EXPECT_EQ(app_slot_class(r.id), r.cls) << r.id;
}

// The main menu's media items open the file browser on their view.
TEST_F(SwitchTest, MainMenuItemsOpenTheBrowserView) {
  // The view is not simply the id: 4 opens view 5, while 6 and 15 share view 4. It is the main
  // menu being current that matters here. SwitchTable sends ids 1 and 2 with another application
  // current, and there they start the players.
  struct row { int id, view; };
  for (row r : {row{1, 1}, {2, 2}, {3, 3}, {4, 5}, {6, 4}, {15, 4}}) {
    SetUp();
    start(APP_MUSIC, -1, APP_MAINMENU);
    EXPECT_EQ(app_goto(r.id), 1);
    EXPECT_EQ(calls(), strings{"kvnavi_open(" + std::to_string(r.view) + ")"}) << r.id;
    EXPECT_EQ(app_current_id(), APP_BROWSER);
    EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), APP_MUSIC) << "the playing music is not touched";
    EXPECT_EQ(app_slot_get(SLOT_FOREGROUND), -1);
    // Each string is a request number and its value, in the order sent: first the device mode
    // (18), then request 22.
    EXPECT_EQ(device(), (strings{"18:12", "22:1"}));
  }
}

// Back (9000) resolved by the current application.
TEST_F(SwitchTest, BackResolvesByCurrentApplication) {
  struct row {
    int bg, cur;
    strings calls;
    int cur_after, bg_after;
  };
  std::vector<row> rows = {
      // From the main menu: re-enter the background player, or reopen the menu.
      {APP_MUSIC, APP_MAINMENU, {"music_on_engine_msg(3001)"}, APP_MUSIC, APP_MUSIC},
      {APP_RADIO, APP_MAINMENU, {"radio_on_engine_msg(3001)"}, APP_RADIO, APP_RADIO},
      {-1, APP_MAINMENU, {"mainmenu_open(0)"}, APP_MAINMENU, -1},
      // From the browser: the main menu, flag 1 for movie or DMB behind it.
      {-1, APP_BROWSER, {"mainmenu_open(0)"}, APP_MAINMENU, -1},
      {APP_MOVIE, APP_BROWSER, {"mainmenu_open(1)"}, APP_MAINMENU, APP_MOVIE},
      {APP_DMB, APP_BROWSER, {"mainmenu_open(1)"}, APP_MAINMENU, APP_DMB},
      {APP_MUSIC, APP_BROWSER, {"mainmenu_open(0)"}, APP_MAINMENU, APP_MUSIC},
      // From a player: stop it and open the browser on the player's group.
      {APP_MUSIC, APP_MUSIC, {"music_on_engine_msg(3015)", "kvnavi_open(2)"}, APP_BROWSER, -1},
      {APP_MOVIE, APP_MOVIE, {"movie_on_engine_msg(3015)", "kvnavi_open(1)"}, APP_BROWSER, -1},
      // From any other application the back code itself becomes current and
      // nothing is switched.
      {APP_MUSIC, APP_PHOTO, {}, APP_GO_BACK, APP_MUSIC},
      {-1, APP_RADIO, {}, APP_GO_BACK, -1},
      {APP_MUSIC, APP_SETUP, {}, APP_GO_BACK, APP_MUSIC},
  };
  for (const row& r : rows) {
    SetUp();
    // The arguments of start are the background slot, the foreground slot and the current
    // application. An optional fourth gives the viewer shown by the status icon.
    start(r.bg, -1, r.cur);
    // Both players get a file and a group even in rows that use neither, so the rows that stop a
    // player have data to work from. The start time equals the test clock, so played time is 0.
    fake_resume_set(g_fake.music, 1000, "/mnt/hdd/a.mp3");
    g_fake.music.info.group = 61;
    fake_resume_set(g_fake.movie, 1000, "/mnt/hdd/a.avi");
    g_fake.movie.info.group = 11;
    EXPECT_EQ(app_goto(APP_GO_BACK), 1);
    EXPECT_EQ(calls(), r.calls) << "bg " << r.bg << " cur " << r.cur;
    EXPECT_EQ(app_current_id(), r.cur_after) << "bg " << r.bg << " cur " << r.cur;
    EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), r.bg_after) << "bg " << r.bg << " cur " << r.cur;
  }
}

// One row per switch: start slots and getter states, the calls, the slots after.
TEST_F(SwitchTest, SwitchTable) {
  // The messages follow a pattern: a replaced player gets 3013, a newly started one 3011 and one
  // that is re-entered 3001. For example, FM radio chosen over a movie sends 3013 to the movie,
  // then 3011 to the radio. The background slot then holds the radio and the mode is 18:13. The
  // old player has to be told before the new one starts, and the comparison of whole call lists
  // enforces that order.
  struct row {
    const char* name;
    int bg, fg, shown, id;
    void (*prepare)();
    strings calls;
    int bg_after, fg_after;
    const char* mode;  // last device mode request
  };
  // The unary plus turns a lambda into a plain function pointer, the type of the prepare field.
  // That works only for lambdas without captures, so the rows change global fakes and environment
  // values instead.
  auto none = +[] {};
  std::vector<row> rows = {
      {"music behind, photo opened", APP_MUSIC, -1, -1, APP_PHOTO, none,
       {"music_close(0)", "movie_close(0)", "photo_command(5011)"}, APP_MUSIC, APP_PHOTO, "18:12"},
      {"movie behind, photo opened", APP_MOVIE, -1, -1, APP_PHOTO, none,
       {"music_close(0)", "movie_close(0)", "movie_on_engine_msg(3013)", "photo_command(5011)"}, -1, APP_PHOTO,
       "18:12"},
      {"DAB radio plays on behind photos", APP_DMB, -1, -1, APP_PHOTO, +[] { g_fake.dmb_mode = 1; },
       {"music_close(0)", "movie_close(0)", "photo_command(5011)"}, APP_DMB, APP_PHOTO, "18:12"},
      {"DMB television stops for photos", APP_DMB, -1, -1, APP_PHOTO, none,
       {"music_close(0)", "movie_close(0)", "dmb_on_engine_msg(3013)", "photo_command(5011)"}, -1, APP_PHOTO,
       "18:12"},
      {"movie behind, FM radio chosen", APP_MOVIE, -1, -1, APP_RADIO, none,
       {"music_close(0)", "movie_close(0)", "movie_on_engine_msg(3013)", "radio_on_engine_msg(3011)"}, APP_RADIO, -1,
       "18:13"},
      {"music behind, FM radio chosen", APP_MUSIC, -1, -1, APP_RADIO, none,
       {"music_close(0)", "movie_close(0)", "music_on_engine_msg(3013)", "radio_on_engine_msg(3011)"}, APP_RADIO, -1,
       "18:13"},
      {"FM radio recording is re-entered", APP_RADIO, -1, -1, APP_RADIO, +[] { g_fake.radio_mode = 2; },
       {"music_close(0)", "movie_close(0)", "radio_on_engine_msg(3001)"}, APP_RADIO, -1, "18:13"},
      {"playing movie re-entered", APP_MOVIE, -1, -1, APP_MOVIE, +[] { g_fake.movie_state = 1002; },
       {"music_close(0)", "movie_close(0)", "movie_on_engine_msg(3001)"}, APP_MOVIE, -1, "18:12"},
      {"FM radio stops for a new movie", APP_RADIO, -1, -1, APP_MOVIE, none,
       {"music_close(0)", "movie_close(0)", "radio_on_engine_msg(3013)", "movie_on_engine_msg(3011)"}, APP_MOVIE, -1,
       "18:12"},
      {"movie clears a hidden viewer", APP_MUSIC, APP_TEXTVIEW, -1, APP_MOVIE, none,
       {"music_close(0)", "movie_close(0)", "music_on_engine_msg(3013)", "movie_on_engine_msg(3011)"}, APP_MOVIE, -1,
       "18:12"},
      {"movie clears a shown photo", -1, APP_PHOTO, APP_PHOTO, APP_MOVIE, none,
       {"music_close(0)", "movie_close(0)", "movie_on_engine_msg(3011)"}, APP_MOVIE, -1, "18:12"},
      {"movie keeps a shown text", -1, APP_TEXTVIEW, APP_TEXTVIEW, APP_MOVIE, none,
       {"music_close(0)", "movie_close(0)", "movie_on_engine_msg(3011)"}, APP_MOVIE, APP_TEXTVIEW, "18:12"},
      {"music re-entered", APP_MUSIC, -1, -1, APP_MUSIC, +[] { g_fake.music_state = 1; },
       {"music_close(0)", "movie_close(0)", "music_on_engine_msg(3001)"}, APP_MUSIC, -1, "18:13"},
      {"music stops DMB", APP_DMB, -1, -1, APP_MUSIC, none,
       {"music_close(0)", "movie_close(0)", "dmb_on_engine_msg(3013)", "music_on_engine_msg(3011)"}, APP_MUSIC, -1,
       "18:13"},
      {"recorder stops the player", APP_MUSIC, -1, -1, APP_RECORDER, none,
       {"music_close(0)", "movie_close(0)", "music_on_engine_msg(3013)", "recorder_on_engine_msg(0)"}, -1,
       APP_RECORDER, "18:13"},
      {"document viewer stops the movie", APP_MOVIE, -1, -1, APP_DOCVIEW, none,
       {"movie_close(0)", "movie_on_engine_msg(3013)", "docview_show(0)"}, -1, APP_DOCVIEW, "18:13"},
      {"document viewer over music", APP_MUSIC, -1, -1, APP_DOCVIEW, none, {"docview_show(0)"}, APP_MUSIC,
       APP_DOCVIEW, "18:13"},
      {"text viewer over FM radio", APP_RADIO, -1, -1, APP_TEXTVIEW, none, {"textview_show(0)"}, APP_RADIO,
       APP_TEXTVIEW, "18:13"},
      {"DMB playing re-entered", APP_DMB, -1, -1, APP_DMB, +[] { g_fake.dmb_play_state = 4002; },
       {"music_close(0)", "movie_close(0)", "dmb_on_engine_msg(3001)"}, APP_DMB, -1, "18:12"},
      {"DMB stops music", APP_MUSIC, -1, -1, APP_DMB, none,
       {"music_close(0)", "movie_close(0)", "music_on_engine_msg(3013)", "dmb_on_engine_msg(3011)"}, APP_DMB, -1,
       "18:12"},
      {"DAB radio: audio mode", -1, -1, -1, APP_DMB, +[] { g_fake.dmb_mode = 1; },
       {"music_close(0)", "movie_close(0)", "dmb_on_engine_msg(3011)"}, APP_DMB, -1, "18:13"},
      {"DAB radio with slide show: video mode", -1, -1, -1, APP_DMB,
       +[] {
         // Both settings are needed for this case. The row above has the same DAB mode without the
         // slide show and expects 18:13; with it, video mode 18:12 is expected.
         g_fake.dmb_mode = 1;
         env_set(ENV_DMB_SLIDESHOW, 1);
       },
       {"music_close(0)", "movie_close(0)", "dmb_on_engine_msg(3011)"}, APP_DMB, -1, "18:12"},
      {"Recent Files", APP_MUSIC, -1, -1, APP_RECENT, none, {"recent_open(1)"}, APP_MUSIC, -1, "18:13"},
      {"setup", -1, -1, -1, APP_SETUP, none, {"setup_open(0)"}, -1, -1, "18:13"},
      {"popup", APP_MOVIE, -1, -1, APP_POPUP, none, {"popup_open(0)"}, APP_MOVIE, -1, "18:12"},
      {"timer list", -1, -1, -1, APP_TIMERREC, none, {"timerrec_open(1)"}, -1, -1, "18:13"},
      {"main menu with movie behind", APP_MOVIE, APP_TEXTVIEW, -1, APP_MAINMENU, none, {"mainmenu_open(1)"},
       APP_MOVIE, -1, "18:12"},
      {"main menu keeps a shown photo", APP_MUSIC, APP_PHOTO, APP_PHOTO, APP_MAINMENU, none, {"mainmenu_open(0)"},
       APP_MUSIC, APP_PHOTO, "18:12"},
      {"file browser", APP_MUSIC, APP_TEXTVIEW, -1, APP_BROWSER, none, {"kvnavi_open(0)"}, APP_MUSIC, -1, "18:12"},
      {"unknown id", APP_MUSIC, -1, -1, 11, none, {}, APP_MUSIC, -1, "18:13"},
  };
  for (const row& r : rows) {
    SetUp();
    // Recent Files is the current application on purpose. With the main menu current, media ids
    // such as the movie would open a browser view instead of reaching the player code.
    start(r.bg, r.fg, APP_RECENT, r.shown);
    // Must follow SetUp, which resets the fakes and the slide show setting and would wipe out what
    // the row prepares.
    r.prepare();
    EXPECT_EQ(app_goto(r.id), 1);
    EXPECT_EQ(calls(), r.calls) << r.name;
    EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), r.bg_after) << r.name;
    EXPECT_EQ(app_slot_get(SLOT_FOREGROUND), r.fg_after) << r.name;
    EXPECT_EQ(last_mode(), r.mode) << r.name;
    int cur = app_current_id();
    // The device is idle when both slots are empty and the browser is not current; only then must
    // the last request be 22:3. Setup with no player is idle. The file browser row is not, as
    // music still holds the background slot. The comparison works both ways, so a 22:3 on a busy
    // row fails too.
    bool idle = r.bg_after < 0 && r.fg_after < 0 && cur != APP_BROWSER;
    strings d = device();
    // The empty check comes first because back() on an empty list is undefined, and a switch may
    // send no request at all.
    EXPECT_EQ(!d.empty() && d.back() == "22:3", idle) << r.name;
  }
}

// Request 22 carries a state: a value the device already has is not sent
// again, whichever way it was sent before (start-up, a switch, the radio).
TEST_F(SwitchTest, RequestTwentyTwoOnlyWhenItsValueChanges) {
  start(-1, -1, APP_MAINMENU);
  // Sends the one expected 22:1. The browser, music and main menu steps that follow have the
  // browser current or music in a slot, so they want the value 1 again and must add nothing.
  sysdev_req22(1);  // as start-up leaves it
  EXPECT_EQ(app_goto(2), 1);  // the music view of the browser
  start(APP_MUSIC, -1, APP_BROWSER);
  EXPECT_EQ(app_goto(APP_MUSIC), 1);
  EXPECT_EQ(app_goto(APP_MAINMENU), 1);
  start(-1, -1, APP_MAINMENU);
  // Both slots are empty here and Recent Files is not the browser, so the value changes to 3 and
  // is sent. Returning to the main menu is idle as well, so the list ends with a single 22:3.
  EXPECT_EQ(app_goto(APP_RECENT), 1);
  EXPECT_EQ(app_goto(APP_MAINMENU), 1);
  strings sent;
  for (const auto& e : device())
    if (e.rfind("22:", 0) == 0) sent.push_back(e);
  // The 22:1 sent before the later calls of start is still in the list, so the whole sequence is
  // judged as one history.
  EXPECT_EQ(sent, (strings{"22:1", "22:3"}));
}

// The recorder keeps the device mode it finds.
TEST_F(SwitchTest, RecorderLeavesTheDeviceMode) {
  start(APP_MOVIE, -1, APP_MOVIE);
  sysdev_mode12();
  // Drops the mode request just made, so that the checks below see only what the switch to the
  // recorder sends.
  plat_sysdev_clear_log();
  app_goto(APP_RECORDER);
  EXPECT_EQ(app_current_id(), APP_RECORDER);
  for (const auto& d : device()) EXPECT_NE(d, "18:13");
  EXPECT_FALSE(has(device(), "22:3")) << "the recorder holds slot 1";
}

TEST_F(SwitchTest, ReplacedPlayerBecomesPrevious) {
  start(APP_MOVIE, -1, APP_MOVIE);
  app_goto(APP_RADIO);
  EXPECT_EQ(app_get_previous(), APP_MOVIE);
  EXPECT_EQ(app_current_id(), APP_RADIO);
  // A viewer replaced in slot 1 is remembered too.
  start(APP_MUSIC, APP_PHOTO, APP_PHOTO, APP_PHOTO);
  // Music stays behind the viewers, yet the photo viewer must be reported as previous: what counts
  // is the application that lost its slot, not the one still running in the other.
  app_goto(APP_TEXTVIEW);
  EXPECT_EQ(app_get_previous(), APP_PHOTO);
}

// A background start still stops the radio with 3013, but the new player gets the negative code
// -3012 instead of 3011 and the browser remains current.
TEST_F(SwitchTest, StartInBackground) {
  start(APP_RADIO, -1, APP_BROWSER);
  app_switch(APP_MUSIC, PLAYER_START_BACKGROUND);
  EXPECT_EQ(calls(), (strings{"music_close(0)", "movie_close(0)", "radio_on_engine_msg(3013)",
                              "music_on_engine_msg(-3012)"}));
  EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), APP_MUSIC);
  EXPECT_EQ(app_current_id(), APP_BROWSER);
}

// Music behind the photo viewer: back to the music screen, then the photo again.
TEST_F(SwitchTest, BackFromViewerToPlayerAndToViewer) {
  start(APP_MUSIC, APP_PHOTO, APP_PHOTO, -1);
  // Argument 0 goes from the viewer to the player, 1 from the player to the viewer. The side being
  // left is told first: the photo viewer gets 5002, then music gets 3001. Going the other way,
  // music gets 3002 and the photo viewer 5001. Both slots keep their occupants, which is what
  // makes the return possible.
  EXPECT_EQ(app_back_from_viewer(0), 1);
  EXPECT_EQ(calls(), (strings{"photo_command(5002)", "music_on_engine_msg(3001)"}));
  EXPECT_EQ(app_current_id(), APP_MUSIC);
  EXPECT_EQ(app_media_kind(), APP_PHOTO) << "the photo viewer is still open behind";
  EXPECT_EQ(app_slot_get(SLOT_FOREGROUND), APP_PHOTO);

  // Each direction is compared against its own call list, so the calls of the first trip must be
  // dropped.
  standin_clear_calls();
  EXPECT_EQ(app_back_from_viewer(1), 1);
  EXPECT_EQ(calls(), (strings{"music_on_engine_msg(3002)", "photo_command(5001)"}));
  EXPECT_EQ(app_current_id(), APP_PHOTO);

  // Text and document viewers.
  start(APP_RADIO, APP_DOCVIEW, APP_RADIO, APP_DOCVIEW);
  standin_clear_calls();
  EXPECT_EQ(app_back_from_viewer(1), 1);
  // docview_show takes 1 to show the viewer again and 2 to hide it. SwitchTable expects 0 when it
  // is first opened.
  EXPECT_EQ(calls(), (strings{"radio_on_engine_msg(3002)", "docview_show(1)"}));
  EXPECT_EQ(app_current_id(), APP_DOCVIEW);
  standin_clear_calls();
  EXPECT_EQ(app_back_from_viewer(0), 1);
  EXPECT_EQ(calls(), (strings{"docview_show(2)", "radio_on_engine_msg(3001)"}));
  EXPECT_EQ(app_current_id(), APP_RADIO);
}

TEST_F(SwitchTest, BackFromViewerWithNothingToReturnTo) {
  struct row { int bg, fg; };
  // The trip needs both a player and a viewer. The rows lack the player, the viewer or both; in
  // the third, the foreground slot is taken, but the recorder doesn't count as a viewer. Either
  // direction must return -1 without a call, a device request or a change of the current
  // application.
  for (row r : {row{-1, APP_PHOTO}, {APP_MUSIC, -1}, {APP_MUSIC, APP_RECORDER}, {-1, -1}}) {
    SetUp();
    start(r.bg, r.fg, APP_MUSIC);
    EXPECT_EQ(app_back_from_viewer(0), -1);
    EXPECT_EQ(app_back_from_viewer(1), -1);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(plat_sysdev_log().empty());
    EXPECT_EQ(app_current_id(), APP_MUSIC);
  }
}

TEST_F(SwitchTest, LeaveTable) {
  // Type 0 only leaves the screen, 1 stops movie or music and opens the browser, and 2 makes way
  // for USB. Take music with a photo in front and type 2: the photo viewer gets 5012 and music
  // 5030, both slots empty, one pause is made and the result is 1. The current application stays
  // the photo viewer, since no browser is opened.
  struct row {
    const char* name;
    int bg, fg, cur, type;
    void (*prepare)();
    int result;
    strings calls;
    int bg_after, fg_after, cur_after;
    int pauses;
  };
  auto none = +[] {};
  std::vector<row> rows = {
      {"playing music leaves its screen", APP_MUSIC, -1, APP_MUSIC, 0, +[] { g_fake.music_not_playing = 0; }, 1,
       {"music_on_engine_msg(3014)"}, APP_MUSIC, -1, APP_MUSIC, 0},
      {"stopped music is not told", APP_MUSIC, -1, APP_MUSIC, 0, none, 0, {}, APP_MUSIC, -1, APP_MUSIC, 0},
      {"movie stops to the browser", APP_MOVIE, APP_PHOTO, APP_MOVIE, 1, none, 0,
       {"movie_on_engine_msg(3015)", "kvnavi_open(1)"}, -1, -1, APP_BROWSER, 0},
      {"music stops for USB", APP_MUSIC, APP_PHOTO, APP_PHOTO, 2, none, 1,
       {"photo_command(5012)", "music_on_engine_msg(5030)"}, -1, -1, APP_PHOTO, 1},
      {"FM radio leaves its screen", APP_RADIO, -1, APP_RADIO, 1, none, 0, {"radio_on_engine_msg(3014)"}, APP_RADIO,
       -1, APP_RADIO, 0},
      {"DMB leaves its screen", APP_DMB, -1, APP_DMB, 0, none, 1, {"dmb_on_engine_msg(3014)"}, APP_DMB, -1, APP_DMB,
       0},
      {"DMB without signal", APP_DMB, -1, APP_DMB, 0, +[] { g_fake.dmb_signal_lost = 1; }, 1, {}, APP_DMB, -1,
       APP_DMB, 0},
      {"DMB is not stopped for USB here", APP_DMB, -1, APP_DMB, 2, none, 0, {}, APP_DMB, -1, APP_DMB, 0},
      {"no player, FM radio current", -1, -1, APP_RADIO, 0, none, 0, {"radio_on_engine_msg(3014)"}, -1, -1,
       APP_RADIO, 0},
      {"no player, browser current", -1, -1, APP_BROWSER, 1, none, 0, {}, -1, -1, APP_BROWSER, 0},
      {"idle recorder stops its encoders for USB", -1, APP_RECORDER, APP_RECORDER, 2, none, 0,
       {"rec_encoder_stop()"}, -1, APP_RECORDER, APP_RECORDER, 0},
      {"broadcast recorder is left to the DMB player", -1, APP_RECORDER, APP_RECORDER, 2,
       +[] { g_fake.recorder_kind = 100; }, 0, {}, -1, APP_RECORDER, APP_RECORDER, 0},
      {"a hidden viewer goes with the player", APP_MUSIC, APP_TEXTVIEW, APP_MUSIC, 1, none, 0,
       {"music_on_engine_msg(3015)", "kvnavi_open(2)"}, -1, -1, APP_BROWSER, 0},
  };
  for (const row& r : rows) {
    SetUp();
    start(r.bg, r.fg, r.cur);
    fake_resume_set(g_fake.music, 1000, "/mnt/hdd/a.mp3");
    fake_resume_set(g_fake.movie, 1000, "/mnt/hdd/a.avi");
    g_fake.movie.info.group = 11;
    g_fake.music.info.playing = g_fake.movie.info.playing = 0;  // no resume points in this table
    // Runs after the common resume data is filled in, so a row can override it.
    r.prepare();
    EXPECT_EQ(app_leave(r.type), r.result) << r.name;
    EXPECT_EQ(calls(), r.calls) << r.name;
    EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), r.bg_after) << r.name;
    EXPECT_EQ(app_slot_get(SLOT_FOREGROUND), r.fg_after) << r.name;
    EXPECT_EQ(app_current_id(), r.cur_after) << r.name;
    EXPECT_EQ(static_cast<int>(g_test_pauses.size()), r.pauses) << r.name;
    if (r.pauses) {
      // One second, in microseconds.
      EXPECT_EQ(g_test_pauses[0], 1000000) << r.name;
    }
  }
}

TEST_F(SwitchTest, LeaveClearsViewerIconAndPlayPosition) {
  start(APP_MOVIE, APP_PHOTO, APP_MOVIE, APP_PHOTO);
  // A value other than zero, so the check for 0 afterwards proves that leaving really wrote the
  // position.
  engine_shared.position_s = 77;
  app_leave(APP_LEAVE_STOP);
  EXPECT_EQ(app_media_kind(), -1);
  EXPECT_EQ(engine_shared.position_s.load(), 0);
}

TEST_F(SwitchTest, HandoverTable) {
  // Whether the new player takes the screen depends on the current application. If the player
  // being replaced is current, the new one gets 3011 and becomes current. Music behind the browser
  // instead gives the movie -3012, and the browser stays. Music replacing a movie takes the slot
  // without sending the movie 3013, and radio_leave_reset is expected only when the radio's own
  // screen was current.
  struct row {
    const char* name;
    int bg, cur, id;
    strings calls;
    int cur_after;
    const char* last22;
  };
  std::vector<row> rows = {
      {"radio to movie while the radio is shown", APP_RADIO, APP_RADIO, APP_MOVIE,
       {"music_close(0)", "movie_close(0)", "radio_on_engine_msg(3013)", "radio_leave_reset()",
        "movie_on_engine_msg(3011)"},
       APP_MOVIE, "22:1"},
      {"music to movie behind the browser", APP_MUSIC, APP_BROWSER, APP_MOVIE,
       {"music_close(0)", "movie_close(0)", "music_on_engine_msg(3013)", "movie_on_engine_msg(-3012)"}, APP_BROWSER,
       "22:1"},
      {"radio to music in the background", APP_RADIO, APP_RECENT, APP_MUSIC,
       {"music_close(0)", "movie_close(0)", "radio_on_engine_msg(3013)", "music_on_engine_msg(-3012)"}, APP_RECENT,
       "22:1"},
      {"movie to music keeps the movie", APP_MOVIE, APP_RECENT, APP_MUSIC,
       {"music_close(0)", "movie_close(0)", "music_on_engine_msg(-3012)"}, APP_RECENT, "22:1"},
      {"music to FM radio while music is shown", APP_MUSIC, APP_MUSIC, APP_RADIO,
       {"music_close(0)", "movie_close(0)", "music_on_engine_msg(3013)", "radio_on_engine_msg(3011)"}, APP_RADIO,
       "22:1"},
      {"FM radio without its screen", -1, APP_MAINMENU, APP_RADIO,
       {"music_close(0)", "movie_close(0)", "radio_on_engine_msg(3015)"}, APP_MAINMENU, "22:1"},
  };
  for (const row& r : rows) {
    SetUp();
    start(r.bg, -1, r.cur);
    EXPECT_EQ(app_handover(r.id), 1) << r.name;
    EXPECT_EQ(calls(), r.calls) << r.name;
    EXPECT_EQ(app_current_id(), r.cur_after) << r.name;
    // Whatever happens to the screen, the background slot must end up with the id that was handed
    // over.
    EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), r.id) << r.name;
    EXPECT_EQ(device().back(), r.last22) << r.name;
  }
  SetUp();
  // Only some applications can be handed over. A refusal returns -1 and must happen before any
  // application is called.
  EXPECT_EQ(app_handover(APP_PHOTO), -1);
  EXPECT_EQ(app_handover(APP_DMB), -1);
  EXPECT_TRUE(calls().empty());
}

// Movie player to the browser stores nothing; 20 s of music store nothing
// when another player is chosen, 21 s do.
TEST_F(SwitchTest, ResumePointPlayedTimeAndTarget) {
  // Played time is the test clock minus the start time, and it must exceed 20 s: 1021 - 1000 = 21
  // stores, 20 does not. Some targets store nothing however long the item played, such as the
  // browser after 600 s of a movie or the text viewer after 60 s of music. Target -1 forces the
  // save and skips the time limit, so 2 s of a movie is enough.
  struct row {
    const char* name;
    int bg, played, target;
    bool stored;
  };
  for (row r : {row{"movie to browser", APP_MOVIE, 600, APP_BROWSER, false},
                {"movie to main menu", APP_MOVIE, 600, APP_MAINMENU, false},
                {"movie to music after 21 s", APP_MOVIE, 21, APP_MUSIC, true},
                {"movie to photos after 20 s", APP_MOVIE, 20, APP_PHOTO, false},
                {"movie forced after 2 s", APP_MOVIE, 2, -1, true},
                {"music to movie after 20 s", APP_MUSIC, 20, APP_MOVIE, false},
                {"music to movie after 21 s", APP_MUSIC, 21, APP_MOVIE, true},
                {"music to recorder after 60 s", APP_MUSIC, 60, APP_RECORDER, true},
                {"music to text viewer", APP_MUSIC, 60, APP_TEXTVIEW, false},
                {"music to document viewer", APP_MUSIC, 60, APP_DOCVIEW, false},
                {"radio to music after 21 s", APP_RADIO, 21, APP_MUSIC, true},
                {"radio to music after 20 s", APP_RADIO, 20, APP_MUSIC, false},
                {"radio to browser", APP_RADIO, 100, APP_BROWSER, false},
                {"radio forced", APP_RADIO, 0, -1, true}}) {
    SetUp();
    start(r.bg, -1, r.bg);
    fake_resume_set(r.bg == APP_MOVIE ? g_fake.movie : g_fake.music, 1000, "/mnt/hdd/Music/a.mp3");
    // The radio has no file, so its start time is a separate field. The radio rows measure played
    // time from here, not from the music data filled in above.
    g_fake.radio_start = 1000;
    g_test_now = 1000 + r.played;
    app_save_resume_point(r.target);
    EXPECT_EQ(g_fake.adds.size(), r.stored ? 1u : 0u) << r.name;
    // EXPECT_EQ doesn't stop the test, so the list is checked again before its first element is
    // read.
    if (r.stored && !g_fake.adds.empty()) {
      EXPECT_EQ(g_fake.adds[0].kind, r.bg) << r.name;
    }
  }
}

// Started at 900 with the clock at 1000, the movie has played 100 s, so the time limit is not what
// blocks a row. Forcing with -1 overrides the re-entered state 1002. It does not override a paused
// movie, a missing position, an empty path or a closed player.
TEST_F(SwitchTest, ResumePointConditions) {
  struct row {
    const char* name;
    void (*prepare)();
    int target;
    bool stored;
  };
  for (row r : {row{"paused movie", +[] { g_fake.movie.info.playing = 0; }, APP_MUSIC, false},
                {"paused movie forced", +[] { g_fake.movie.info.playing = 0; }, -1, false},
                {"movie without position", +[] { g_fake.movie.info.has_position = 0; }, -1, false},
                {"movie re-entered state", +[] { g_fake.movie_state = 1002; }, APP_MUSIC, false},
                {"movie re-entered state forced", +[] { g_fake.movie_state = 1002; }, -1, true},
                {"movie without path", +[] { g_fake.movie.info.path[0] = 0; }, -1, false},
                {"movie player closed", +[] { g_fake.movie.open = false; }, -1, false}}) {
    SetUp();
    start(APP_MOVIE, -1, APP_MOVIE);
    fake_resume_set(g_fake.movie, 900, "/mnt/hdd/Video/v.avi");
    r.prepare();
    app_save_resume_point(r.target);
    EXPECT_EQ(g_fake.adds.size(), r.stored ? 1u : 0u) << r.name;
  }
}

TEST_F(SwitchTest, ResumePointEntries) {
  // Movie with A-B repeat, opened from a play list.
  start(APP_MOVIE, -1, APP_MOVIE);
  fake_resume_set(g_fake.movie, 900, "/mnt/hdd/Video/v.avi");
  // For a movie, the entry's extra field takes the repeat kind and its queue field the A-B point,
  // so 3 and 42 must come back there. The play list flag 1 becomes source 3.
  g_fake.movie.info.repeat_kind = 3;
  g_fake.movie.info.ab_point = 42;
  g_fake.movie.info.group = 11;
  g_fake.movie.info.source = 1;
  // The stamp is the clock plus this offset: 1000 + 3600 = 4600. The value outlives the test part,
  // so the music part sets it back to 0.
  env_set(ENV_CLOCK_OFFSET, 3600);
  app_save_resume_point(-1);
  // ASSERT ends the test here if the entry is missing; the reference taken next would otherwise
  // point into an empty list.
  ASSERT_EQ(g_fake.adds.size(), 1u);
  const fake_added_t& m = g_fake.adds[0];
  EXPECT_EQ(m.kind, 1);
  EXPECT_EQ(m.position, 95);
  EXPECT_EQ(m.total, 300);
  EXPECT_EQ(m.extra, 3);
  EXPECT_EQ(m.source, 3);
  EXPECT_EQ(m.group, 11);
  EXPECT_EQ(m.stamp, 1000 + 3600);
  // The stored path drops the /mnt/hdd prefix, and the lookup of the old entry must use the same
  // short form to match it.
  EXPECT_EQ(m.path, "/Video/v.avi");
  EXPECT_EQ(m.queue, 42);
  ASSERT_EQ(g_fake.finds.size(), 1u);
  EXPECT_EQ(g_fake.finds[0].path, "/Video/v.avi") << "the old entry of the item goes first";

  // Music with boundary 3 keeps its queue position; photo target only while
  // the image decoder shares the engine.
  SetUp();
  env_set(ENV_CLOCK_OFFSET, 0);
  start(APP_MUSIC, -1, APP_MUSIC);
  fake_resume_set(g_fake.music, 900, "/mnt/hdd/Music/a.mp3");
  g_fake.music.info.boundary = 3;
  g_fake.music.info.queue_pos = 7;
  g_fake.music.info.ab_point = 2;
  app_save_resume_point(-1);
  ASSERT_EQ(g_fake.adds.size(), 1u);
  // Music fills the fields differently from a movie: source is the boundary, extra the A-B point
  // and queue the queue position.
  EXPECT_EQ(g_fake.adds[0].source, 3);
  EXPECT_EQ(g_fake.adds[0].queue, 7);
  EXPECT_EQ(g_fake.adds[0].extra, 2);
  EXPECT_EQ(g_fake.adds[0].path, "/Music/a.mp3");
  // With boundary 2 the same field holds the folder depth that the resume
  // hands back to music_open.
  g_fake.music.info.boundary = 2;
  g_fake.music_depth = 3;
  app_save_resume_point(-1);
  // There is no SetUp between the two saves, so the second entry is added behind the first and
  // read at index 1.
  ASSERT_EQ(g_fake.adds.size(), 2u);
  EXPECT_EQ(g_fake.adds[1].source, 2);
  EXPECT_EQ(g_fake.adds[1].queue, 3);
  g_fake.music_depth = 1;

  // FM radio: preset mode with its index, else the frequency.
  SetUp();
  start(APP_RADIO, -1, APP_RADIO);
  env_set(ENV_FM_PRESET_MODE, 1);
  env_set(ENV_FM_PRESET_INDEX, 4);
  env_set(ENV_FM_FREQUENCY, 9870);
  app_save_resume_point(-1);
  env_set(ENV_FM_PRESET_MODE, 0);
  app_save_resume_point(-1);
  ASSERT_EQ(g_fake.adds.size(), 2u);
  EXPECT_EQ(g_fake.adds[0].kind, 7);
  // For the radio, source tells how to read position: 1 means a preset index, 0 a frequency.
  // RadioResumeChecksThePresetIndex reads entries back by the same rule.
  EXPECT_EQ(g_fake.adds[0].source, 1);
  EXPECT_EQ(g_fake.adds[0].position, 4);
  EXPECT_EQ(g_fake.adds[1].source, 0);
  EXPECT_EQ(g_fake.adds[1].position, 9870);
  // Radio entries are told apart by this number, so the lookup of an old entry carries the
  // frequency.
  EXPECT_EQ(g_fake.finds[1].position, 9870);

  // A recording radio stores nothing, even forced.
  SetUp();
  start(APP_RADIO, -1, APP_RADIO);
  g_fake.radio_mode = 2;
  app_save_resume_point(-1);
  EXPECT_TRUE(g_fake.adds.empty());
}

// Viewers follow other target rules than players: going to the browser or main menu does store an
// entry, once the viewer was shown long enough. 30 s stores, 20 s doesn't, and 3 s does when
// forced. Music sits behind the viewer in each row, yet exactly one entry of the viewer's kind is
// expected, so the player in the background adds none.
TEST_F(SwitchTest, ResumePointOfViewers) {
  struct row {
    const char* name;
    int fg, shown_for, target, source_flag;
    bool stored;
    int source;
  };
  for (row r : {row{"text viewer read long enough", APP_TEXTVIEW, 30, APP_BROWSER, 0, true, 1},
                {"text viewer just opened", APP_TEXTVIEW, 20, APP_BROWSER, 0, false, 0},
                {"text viewer just opened, forced", APP_TEXTVIEW, 3, -1, 0, true, 1},
                {"document from a play list", APP_DOCVIEW, 40, APP_MAINMENU, 1, true, 3}}) {
    SetUp();
    start(APP_MUSIC, r.fg, r.fg);
    fake_resume_t& f = r.fg == APP_TEXTVIEW ? g_fake.text : g_fake.doc;
    fake_resume_set(f, 1000, "/mnt/hdd/Docs/t.txt");
    // The flag becomes the entry's source: 0 gives 1 and 1, from a play list, gives 3.
    f.info.source = r.source_flag;
    f.info.group = 161;
    g_test_now = 1000 + r.shown_for;
    app_save_resume_point(r.target);
    ASSERT_EQ(g_fake.adds.size(), r.stored ? 1u : 0u) << r.name;
    if (!r.stored) continue;
    EXPECT_EQ(g_fake.adds[0].kind, r.fg) << r.name;
    EXPECT_EQ(g_fake.adds[0].source, r.source) << r.name;
    EXPECT_EQ(g_fake.adds[0].group, 161) << r.name;
    EXPECT_EQ(g_fake.adds[0].total, 300) << r.name;
  }
}

// A preset number from Recent Files reads preset slot 232 + index, also past
// the preset count; one outside the 25 slots reads nothing and the radio
// resumes on its frequency.
TEST_F(SwitchTest, RadioResumeChecksThePresetIndex) {
  env_set(ENV_FM_PRESET_COUNT, 5);
  // Each slot gets a different frequency, so the result shows which slot was read: index 4 gives
  // 8790 and index 24 gives 8990. These values are set once and must survive the SetUp call in
  // each row.
  for (int i = 0; i < 25; ++i) env_set(ENV_FM_PRESETS + i, 8750 + 10 * i);
  struct row { int index; bool ok; };
  // The count is 5, so 5 and 24 test slots past the count but inside the 25. -233 would address
  // 232 - 233 = -1, before the start of the environment table, so a check of the upper end alone
  // is not enough.
  for (row r : {row{0, true}, {4, true}, {5, true}, {24, true}, {25, false}, {-1, false}, {1000, false},
                {-233, false}}) {
    SetUp();
    start(-1, -1, APP_RECENT);
    env_set(ENV_FM_PRESET_COUNT, 5);
    // Index 2 and frequency 9000 are markers for the rejected rows. No preset slot holds 9000, so
    // finding both unchanged proves that nothing was read.
    env_set(ENV_FM_PRESET_INDEX, 2);
    env_set(ENV_FM_FREQUENCY, 9000);
    env_set(ENV_FM_PRESET_MODE, 0);
    // The first three fields are kind, position and source: a radio entry (7) with this preset
    // index, in preset mode (1).
    g_fake.recents = {{7, r.index, 1, 0, 0, ""}};
    EXPECT_EQ(app_resume_recent(0, 0), 1) << r.index;
    // Preset mode is switched on even when the index is rejected; only the index and frequency
    // keep their old values.
    EXPECT_EQ(env_get(ENV_FM_PRESET_MODE), 1) << r.index;
    EXPECT_EQ(app_current_id(), APP_RADIO) << r.index;
    EXPECT_TRUE(has(calls(), "radio_on_engine_msg(3011)")) << r.index;
    if (r.ok) {
      EXPECT_EQ(env_get(ENV_FM_PRESET_INDEX), r.index);
      EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 8750 + 10 * r.index);
    } else {
      EXPECT_EQ(env_get(ENV_FM_PRESET_INDEX), 2) << "no slot read, the index stays";
      EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 9000);
    }
  }
  // Frequency mode takes the stored frequency.
  SetUp();
  start(APP_MUSIC, -1, APP_RECENT);
  g_fake.recents = {{7, 10110, 0, 0, 0, ""}};
  // The first argument picks the entry in the list, the second asks for a background start. The
  // radio therefore takes the slot from music while Recent Files stays current.
  EXPECT_EQ(app_resume_recent(0, 1), 1);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 10110);
  EXPECT_EQ(env_get(ENV_FM_PRESET_MODE), 0);
  EXPECT_EQ(app_current_id(), APP_RECENT) << "handed over in the background";
  EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), APP_RADIO);
}

// Covers an empty list, a kind that can't be resumed although it has a path, and a music entry
// whose path is empty. Each must return -1 before any application is called, so the shared check
// at the end can cover all three.
TEST_F(SwitchTest, ResumeUnknownEntry) {
  start(-1, -1, APP_RECENT);
  EXPECT_EQ(app_resume_recent(0, 0), -1) << "no entry";
  g_fake.recents = {{APP_PHOTO, 0, 0, 0, 0, "/p.jpg"}, {APP_MUSIC, 0, 0, 0, 0, ""}};
  EXPECT_EQ(app_resume_recent(0, 0), -1) << "a kind without resume";
  EXPECT_EQ(app_resume_recent(1, 0), -1) << "no path";
  EXPECT_TRUE(calls().empty());
}

// The status bar's viewer icon: cell 10 for photos, 9 for texts and
// documents, the empty cell 11 for anything else.
TEST_F(SwitchTest, MediaKindIconCells) {
  ASSERT_NE(osd_status_layer, nullptr);
  // Copies the icon's area, 14 pixels wide from x 273 and 20 high, with all channels. Rows are
  // addressed through the rowstride because a pixbuf may pad them.
  auto icon = [] {
    std::vector<uint8_t> px;
    const int stride = gdk_pixbuf_get_rowstride(osd_status_layer);
    const int nch = gdk_pixbuf_get_n_channels(osd_status_layer);
    const uint8_t* base = gdk_pixbuf_get_pixels(osd_status_layer);
    for (int y = 0; y < 20; ++y)
      for (int x = 273; x < 273 + 14; ++x)
        for (int c = 0; c < nch; ++c) px.push_back(base[y * stride + x * nch + c]);
    return px;
  };
  // Indexed directly by cell number, hence 12 entries for cells up to 11. The three cells are
  // drawn first and kept as reference images.
  std::vector<uint8_t> cells[12];
  for (int cell : {9, 10, 11}) {
    osd_icon_273(cell);
    cells[cell] = icon();
  }
  // The text and document cell must differ from the other two, or matching it below would prove
  // nothing.
  ASSERT_NE(cells[9], cells[10]);
  ASSERT_NE(cells[9], cells[11]);
  struct row { int id, cell; };
  for (row r : {row{APP_PHOTO, 10}, {APP_TEXTVIEW, 9}, {APP_DOCVIEW, 9}, {APP_MUSIC, 11}, {-1, 11}, {APP_MOVIE, 11}}) {
    // Draws a different cell beforehand, 10 when 11 is expected and 11 otherwise, so the match can
    // only come from app_set_media_kind redrawing the icon.
    osd_icon_273(r.cell == 11 ? 10 : 11);  // something else first
    app_set_media_kind(r.id);
    EXPECT_EQ(icon(), cells[r.cell]) << r.id;
    // The id is stored as given even when it has no icon of its own, such as music, which shows
    // the empty cell.
    EXPECT_EQ(app_media_kind(), r.id);
  }
}
