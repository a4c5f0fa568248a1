// Switching to an application that is not in the build: the user stays where
// the request came from, that screen is entered again, a notice tells why, and
// nothing of the playing state changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/system/app_avail.hpp"
#include "apps/system/app_msgbox.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "screen/msgbox.hpp"
#include "tests/core_switch/fakes.hpp"
#include "tests/core_switch/switch_test.hpp"

namespace {

// Only the applications a case marks count as missing; the marks the
// stand-ins of this test binary made are put back afterwards.
struct UnbuiltTest : SwitchTest {
  std::vector<int> marked;
  void SetUp() override {
    SwitchTest::SetUp();
    app_unbuilt_ignore(0);
    for (int id = 1; id <= 15; ++id) {
      if (!app_is_built(id)) marked.push_back(id);
      app_mark_built(id);
    }
  }
  void TearDown() override {
    app_msgbox_close(0);
    for (int id = 1; id <= 15; ++id) app_mark_built(id);
    for (int id : marked) app_mark_unbuilt(id);
    app_unbuilt_ignore(1);
    SwitchTest::TearDown();
  }
};

}  // namespace

TEST_F(UnbuiltTest, MarksCoverApplicationIdsOnly) {
  EXPECT_EQ(app_mark_unbuilt(0), 0);
  EXPECT_EQ(app_mark_unbuilt(16), 0);
  EXPECT_EQ(app_is_built(APP_GO_BACK), 1);
  EXPECT_EQ(app_is_built(-1), 1);
  EXPECT_EQ(app_refuse_unbuilt(APP_MUSIC), 0);
  EXPECT_EQ(g_app_state.box_state.load(), 0);
  EXPECT_EQ(app_mark_unbuilt(APP_MUSIC), 1);
  EXPECT_EQ(app_is_built(APP_MUSIC), 0);
  app_unbuilt_ignore(1);
  EXPECT_EQ(app_is_built(APP_MUSIC), 1);
  app_unbuilt_ignore(0);
  app_mark_built(APP_MUSIC);
  EXPECT_EQ(app_is_built(APP_MUSIC), 1);
}

TEST_F(UnbuiltTest, RefusedSwitchesLeaveTheUserWhereTheyWere) {
  for (int id : {APP_PHOTO, APP_MOVIE, APP_POPUP, APP_RADIO, APP_DMB, APP_TEXTVIEW}) app_mark_unbuilt(id);
  struct row {
    const char* what;
    int bg, cur, target;
    strings calls;   // the re-entry of the screen the user is on
    int cur_after;
  };
  const std::vector<row> rows = {
      {"a picture from the browser while music plays", APP_MUSIC, APP_BROWSER, APP_PHOTO, {"kvnavi_open(0)"},
       APP_BROWSER},
      {"a movie from the browser: the music is not stopped", APP_MUSIC, APP_BROWSER, APP_MOVIE, {"kvnavi_open(0)"},
       APP_BROWSER},
      {"the music player's Settings soft key", APP_MUSIC, APP_MUSIC, APP_POPUP, {"music_on_engine_msg(3001)"},
       APP_MUSIC},
      {"FM radio from the main menu", APP_MUSIC, APP_MAINMENU, APP_RADIO, {"mainmenu_open(0)"}, APP_MAINMENU},
      {"a text file from the browser", -1, APP_BROWSER, APP_TEXTVIEW, {"kvnavi_open(0)"}, APP_BROWSER},
      {"a due event with no screen yet", -1, -1, APP_DMB, {"mainmenu_open(0)"}, APP_MAINMENU},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    start(r.bg, -1, r.cur);
    standin_clear_calls();
    g_app_state.box_state = 0;
    EXPECT_EQ(app_goto(r.target), 1);
    EXPECT_EQ(calls(), r.calls);
    EXPECT_EQ(app_current_id(), r.cur_after);
    EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), r.bg);
    EXPECT_EQ(app_slot_get(SLOT_FOREGROUND), -1);
    EXPECT_EQ(g_app_state.box_state.load(), 1) << "the notice is up";
    EXPECT_EQ(msgbox_state(), 1);
    EXPECT_GT(g_app_state.msgbox_timer.load(), 0) << "and closes by itself";
    app_msgbox_close(0);
  }
}

TEST_F(UnbuiltTest, HandOverAndResumeOfAnUnbuiltPlayerOpenNothing) {
  app_mark_unbuilt(APP_RADIO);
  app_mark_unbuilt(APP_MOVIE);
  start(APP_MUSIC, -1, APP_MUSIC);
  EXPECT_EQ(app_handover(APP_RADIO), -1);
  EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), APP_MUSIC);
  EXPECT_EQ(app_current_id(), APP_MUSIC);
  EXPECT_EQ(calls(), strings{"music_on_engine_msg(3001)"});

  start(-1, -1, APP_RECENT);
  standin_clear_calls();
  EXPECT_EQ(app_resume_or_open(APP_RADIO, 0, 0), -1);
  EXPECT_EQ(app_resume_or_open(APP_MOVIE, 11, 0), -1);
  EXPECT_EQ(app_current_id(), APP_RECENT);
  EXPECT_FALSE(has(calls(), "movie_open(1)"));
  EXPECT_EQ(g_app_state.box_state.load(), 1);
}
