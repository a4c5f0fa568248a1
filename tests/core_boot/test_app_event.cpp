// Due timer events and the alarm question.
#include <atomic>
#include <string>
#include <vector>

#include "shell/startup/app_modules.hpp"
#include "apps/system/app_avail.hpp"
#include "boot_test_util.hpp"
#include "apps/system/app_event.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "screen/msgbox.hpp"
#include "screen/ui_text.hpp"
#include "tests/support/wait_until.hpp"

namespace {

// The schedule and neighbours as the test sets them; every call is logged.
struct fake_t {
  bool due = false;
  long start = 0;
  app_due_entry_t entry{};
  std::vector<std::string> calls;
};
fake_t g_fake;

void log(const std::string& s) { g_fake.calls.push_back(s); }
std::string call(const char* name, std::initializer_list<int> args) {
  std::string s = std::string(name) + "(";
  bool first = true;
  for (int a : args) {
    s += (first ? "" : ",") + std::to_string(a);
    first = false;
  }
  return s + ")";
}

const app_event_services_t kFake = {
    [](app_due_entry_t* out) -> long {
      if (!g_fake.due) return -1;
      *out = g_fake.entry;
      return g_fake.start;
    },
    [] { log("wakeup()"); },
    [](int k, int i, int z) { log(call("start_due", {k, i, z})); },
    [](int k) { return app_event_default_services().event_kind(k); },
    [](int m) { log(call("timerrec_open", {m})); },
    [](int m) { log(call("textview_show", {m})); },
    [](int m) { log(call("docview_show", {m})); },
    [](int b, int c) { log(call("dmb_start_channel", {b, c})); },
    [] { log("dmb_request_record()"); },
    [] { log("radio_record_toggle()"); },
    [](int k) { log(call("recorder_select_kind", {k})); },
    [](int k) { return app_event_default_services().recorder_kind_of_alarm(k); },
    [](int z) { log(call("recorder_start", {z})); },
    [] { log("pause()"); },
};

long local_now() { return plat_time() + env_get(ENV_CLOCK_OFFSET); }

// The shell starts a due event from the toolkit's loop, under its lock; the
// screens it opens draw, so the tests hold the lock the same way.
int alarm_start_locked() {
  ui_lock();
  int r = app_alarm_start(1);
  ui_unlock();
  return r;
}

// As the shell fetches a due event: under the toolkit lock (at power-on it
// may open the main menu, which draws).
int fetch_locked(int mode, int* kind, int* arg, int arm) {
  ui_lock();
  int r = app_fetch_due_event(mode, kind, arg, arm);
  ui_unlock();
  return r;
}

class EventTest : public BootFolder {
 protected:
  void SetUp() override {
    BootFolder::SetUp();
    if (!gui()) GTEST_SKIP() << "needs the private X server (DISPLAY)";
    app_state_init();
    app_modules_register_all();
    app_unbuilt_ignore(1);  // the due events open stand-in applications here
    g_app_state.exit_code = 0;
    g_app_state.box_state = 0;
    g_app_state.hold_usb_state = 0;
    app_cancel_reason_timer();
    app_set_start_reason(0);
    app_event_reset();
    g_fake = fake_t{};
    app_event_set_services(&kFake);
    app_set_current(APP_MUSIC);
  }
  void TearDown() override {
    if (gui()) {
      ui_lock();
      app_event_reset();
      g_app_state.box_state = 0;
      if (msgbox_state() > 0) msgbox_close();
      ui_unlock();
      app_cancel_reason_timer();
      g_app_state.exit_code = 0;
    }
    app_event_set_services(nullptr);
    BootFolder::TearDown();
  }
  void due(int kind, int minutes = 0, int repeat = 1, int arg = 1, int index = 3, long start = -1) {
    g_fake.due = true;
    g_fake.start = start < 0 ? local_now() : start;
    g_fake.entry = {kind, minutes, repeat, arg, index};
  }
  bool logged(const std::string& c) const {
    for (const auto& x : g_fake.calls)
      if (x == c) return true;
    return false;
  }
  void key(int k) {
    ui_lock();
    app_event_question(k);
    ui_unlock();
  }
  int reason_timer() const { return g_app_state.start_reason_timer.load(); }
};

TEST_F(EventTest, FetchAtPowerOnAndWhileRunning) {
  int kind = -7, arg = -7;
  // Nothing due: at power-on the main menu is opened.
  EXPECT_EQ(fetch_locked(0, &kind, &arg, 1), 0);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(app_current_id(), APP_MAINMENU);
  EXPECT_TRUE(logged("pause()"));
  app_set_current(APP_MUSIC);
  EXPECT_EQ(fetch_locked(1, &kind, &arg, 1), 0);
  EXPECT_EQ(app_current_id(), APP_MUSIC);

  struct row {
    int mode, minutes, repeat, arm;
    long started_ago;
    int result;
    bool consumed, timer;
  };
  const row rows[] = {
      {0, 30, 0, 1, 0, 1, true, true},       // one-shot at power-on, full duration
      {0, 0, 0, 1, 0, 1, true, false},       // no duration, no timer
      {1, 30, 2, 1, 60, 1, false, true},     // weekly entry stays in the schedule
      {1, 30, 5, 1, 60, 1, true, true},      // repeat kinds above 4 are one-shot
      {1, 30, 0, 0, 60, 1, false, true},     // a peek consumes nothing
      {1, 30, 0, 1, 30 * 60, 0, true, false},  // over: nothing left
      {1, 30, 0, 1, 30 * 60 + 100, 0, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("mode " + std::to_string(r.mode) + " repeat " + std::to_string(r.repeat) + " ago " +
                 std::to_string(r.started_ago));
    app_cancel_reason_timer();
    g_fake.calls.clear();
    due(6, r.minutes, r.repeat, 4, 9, local_now() - r.started_ago);
    EXPECT_EQ(fetch_locked(r.mode, &kind, &arg, r.arm), r.result);
    EXPECT_EQ(kind, 6);
    EXPECT_EQ(arg, 3);
    EXPECT_EQ(logged("start_due(6,9,0)"), r.consumed);
    EXPECT_EQ(reason_timer() > 0, r.timer);
    EXPECT_EQ(logged("pause()"), r.mode == 0);
  }
}

TEST_F(EventTest, AlarmStartOpensTheKindsApplication) {
  env_set(ENV_FM_PRESET_COUNT, 3);
  env_set(ENV_FM_PRESETS + 0, 87500);
  env_set(ENV_FM_PRESETS + 1, 99100);
  env_set(ENV_FM_PRESETS + 2, 0);
  struct row {
    int kind, arg;
    int app;
    std::vector<std::string> calls;
  };
  const std::vector<row> rows = {
      {3, 5, APP_DMB, {"dmb_start_channel(0,4)"}},
      {4, 2, APP_DMB, {"dmb_start_channel(1,1)"}},
      {5, 2, APP_RADIO, {}},
      {6, 1, APP_RECORDER, {"dmb_start_channel(0,0)", "recorder_select_kind(100)", "dmb_request_record()"}},
      {7, 3, APP_RECORDER, {"dmb_start_channel(1,2)", "recorder_select_kind(100)", "dmb_request_record()"}},
      {8, 1, APP_RECORDER, {"recorder_select_kind(2)", "radio_record_toggle()"}},
      {9, 1, APP_RECORDER, {"recorder_select_kind(0)", "recorder_start(0)"}},
      {10, 1, APP_RECORDER, {"recorder_select_kind(1)", "recorder_start(0)"}},
      {11, 1, APP_RECORDER, {"recorder_select_kind(3)", "recorder_start(0)"}},
      {12, 1, APP_MAINMENU, {}},  // a kind nobody starts: back to the main menu
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("kind " + std::to_string(r.kind));
    app_set_current(APP_MUSIC);
    g_fake.calls.clear();
    due(r.kind, 0, 1, r.arg);
    EXPECT_EQ(alarm_start_locked(), 1);
    EXPECT_EQ(app_current_id(), r.app);
    for (const auto& c : r.calls) EXPECT_TRUE(logged(c)) << c;
    size_t neighbour_calls = 0;
    for (const auto& c : g_fake.calls) neighbour_calls += c != "wakeup()" && c.rfind("start_due", 0) != 0;
    EXPECT_EQ(neighbour_calls, r.calls.size());
  }
  // Music or movie with nothing to play falls back to the main menu.
  for (int kind : {1, 2}) {
    app_set_current(APP_RADIO);
    due(kind);
    EXPECT_EQ(alarm_start_locked(), 1);
    EXPECT_EQ(app_current_id(), APP_MAINMENU) << kind;
  }
  g_fake.due = false;
  EXPECT_EQ(alarm_start_locked(), 0);
}

TEST_F(EventTest, LeavingTheCurrentScreen) {
  struct row {
    int app;
    const char* call;
  };
  const row rows[] = {{APP_TEXTVIEW, "textview_show(2)"}, {APP_TIMERREC, "timerrec_open(2)"}, {APP_DOCVIEW, "docview_show(2)"}};
  for (const auto& r : rows) {
    app_set_current(r.app);
    g_fake.calls.clear();
    due(9);
    alarm_start_locked();
    EXPECT_EQ(g_fake.calls.front(), r.call);
  }
}

TEST_F(EventTest, FmPresetTakenOnlyWhenStored) {
  env_set(ENV_FM_PRESET_COUNT, 2);
  env_set(ENV_FM_PRESETS + 0, 87500);
  env_set(ENV_FM_PRESETS + 1, 101300);
  env_set(ENV_FM_PRESETS + 5, 95000);  // beyond the count
  struct row {
    int kind, arg;  // arg as the schedule stores it (from 1)
    int frequency, index;
  };
  const row rows[] = {
      {5, 2, 101300, 1},  // preset 2
      {8, 1, 87500, 0},
      {8, 6, 70000, 9},   // beyond the stored presets: frequency kept, still records
      {5, 0, 70000, 9},   // no preset
      {5, 26, 70000, 9},  // beyond the preset table
      {5, -1000, 70000, 9},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("kind " + std::to_string(r.kind) + " arg " + std::to_string(r.arg));
    env_set(ENV_FM_FREQUENCY, 70000);
    env_set(ENV_FM_PRESET_INDEX, 9);
    env_set(ENV_FM_PRESET_MODE, 0);
    g_fake.calls.clear();
    due(r.kind, 0, 1, r.arg);
    alarm_start_locked();
    EXPECT_EQ(env_get(ENV_FM_FREQUENCY), r.frequency);
    EXPECT_EQ(env_get(ENV_FM_PRESET_INDEX), r.index);
    EXPECT_EQ(env_get(ENV_FM_PRESET_MODE), r.frequency != 70000 ? 1 : 0);
    EXPECT_EQ(app_current_id(), r.kind == 5 ? APP_RADIO : APP_RECORDER);
    EXPECT_EQ(logged("radio_record_toggle()"), r.kind == 8);
  }
  // Presets past the table are refused even when the count claims them.
  env_set(ENV_FM_PRESET_COUNT, 40);
  env_set(ENV_FM_FREQUENCY, 70000);
  due(5, 0, 1, 26);
  alarm_start_locked();
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 70000);
}

TEST_F(EventTest, QuestionKeysAndAnswers) {
  due(2);
  key(-1);
  EXPECT_EQ(app_event_question_state(), QUESTION_WAITING);
  EXPECT_EQ(g_app_state.box_state.load(), 2);
  EXPECT_EQ(app_event_timer_mode(), EVENT_TIMER_TIMEOUT);
  EXPECT_EQ(app_event_choice(), CHOICE_YES);
  ui_lock();
  EXPECT_GT(msgbox_state(), 0);
  ui_unlock();
  key(4);
  EXPECT_EQ(app_event_choice(), CHOICE_NO);
  key(771);
  EXPECT_EQ(app_event_choice(), CHOICE_YES);
  key(772);
  EXPECT_EQ(app_event_choice(), CHOICE_NO);
  key(5);  // other keys do nothing
  EXPECT_EQ(app_event_question_state(), QUESTION_WAITING);
  key(1);  // answers No
  EXPECT_EQ(app_event_question_state(), QUESTION_CLOSED);
  EXPECT_EQ(g_app_state.box_state.load(), 0);
  EXPECT_EQ(app_event_timer_mode(), 0);
  EXPECT_EQ(app_current_id(), APP_MUSIC) << "No leaves everything as it was";
  EXPECT_EQ(g_app_state.exit_code.load(), 0);

  // Yes by Select starts the event and marks the start reason for leaving later.
  due(9, 10);
  key(-1);
  key(1);
  EXPECT_EQ(app_current_id(), APP_RECORDER);
  EXPECT_EQ(app_get_start_reason(), 2);
  EXPECT_TRUE(logged("wakeup()"));
  EXPECT_GT(reason_timer(), 0);
  ui_lock();
  EXPECT_EQ(msgbox_state(), 0);
  ui_unlock();
}

TEST_F(EventTest, TimeOutAnswersYesAndCancelAnswersNo) {
  due(5);
  key(-1);
  // The time-out timer's turn.
  ASSERT_EQ(app_event_timer_mode(), EVENT_TIMER_TIMEOUT);
  EXPECT_EQ(app_event_timer_cb(nullptr), 0);
  EXPECT_EQ(app_current_id(), APP_RADIO);
  EXPECT_EQ(app_event_timer_mode(), 0);

  app_set_current(APP_MUSIC);
  due(5);
  key(-1);
  // Any other box cancels the question.
  ui_lock();
  app_msgbox_show(TITLE_WARNING, 10, 0);
  ui_unlock();
  EXPECT_EQ(app_event_question_state(), QUESTION_CLOSED);
  EXPECT_EQ(app_current_id(), APP_MUSIC);
  EXPECT_EQ(g_app_state.box_state.load(), 1);
}

TEST_F(EventTest, AskedAgainWhileAnotherBoxIsShown) {
  ui_lock();
  app_msgbox_show(TITLE_WARNING, 10, 0);
  ui_unlock();
  due(2);
  key(-1);
  EXPECT_EQ(app_event_question_state(), QUESTION_CLOSED);
  EXPECT_EQ(app_event_timer_mode(), EVENT_TIMER_SHOW);
  // Three seconds later the box is still there: asked again later.
  EXPECT_EQ(app_event_timer_cb(nullptr), 1);
  EXPECT_EQ(app_event_timer_mode(), EVENT_TIMER_SHOW);
  ui_lock();
  app_msgbox_close(0);
  ui_unlock();
  app_event_timer_cb(nullptr);
  EXPECT_EQ(app_event_question_state(), QUESTION_WAITING);
  EXPECT_EQ(app_event_timer_mode(), EVENT_TIMER_TIMEOUT);
}

// The alarm flag rising again while the question is up: the question's own
// box is not another box, so the answer time-out stays and answers Yes.
TEST_F(EventTest, ShowAgainWhileTheQuestionIsUpKeepsItsTimeOut) {
  due(5);
  key(-1);
  ASSERT_EQ(app_event_question_state(), QUESTION_WAITING);
  key(4);  // No chosen
  key(-1);
  EXPECT_EQ(app_event_question_state(), QUESTION_WAITING);
  ASSERT_EQ(app_event_timer_mode(), EVENT_TIMER_TIMEOUT);
  EXPECT_EQ(app_event_choice(), CHOICE_YES);
  EXPECT_EQ(app_event_timer_cb(nullptr), 0);
  EXPECT_EQ(app_current_id(), APP_RADIO) << "the alarm started";
}

// An event of a kind outside both groups shows no question and leaves the box
// state alone: the keys go on to the application.
TEST_F(EventTest, EventOfAnotherGroupShowsNothing) {
  due(20);
  key(-1);
  EXPECT_EQ(app_event_question_state(), QUESTION_CLOSED);
  EXPECT_EQ(g_app_state.box_state.load(), 0);
  ui_lock();
  EXPECT_EQ(msgbox_state(), 0);
  ui_unlock();
}

// An event of 70 days arms the start-reason timer for the longest time the
// toolkit's millisecond timeout holds, not for a wrapped-around few weeks.
TEST_F(EventTest, LongEventTimerDoesNotWrap) {
  due(5, 70 * 24 * 60);
  int kind = 0, arg = 0;
  EXPECT_EQ(fetch_locked(0, &kind, &arg, 1), 1);
  const int id = reason_timer();
  ASSERT_GT(id, 0);
  GSource* src = g_main_context_find_source_by_id(nullptr, static_cast<guint>(id));
  ASSERT_NE(src, nullptr);
  const gint64 left_s = (g_source_get_ready_time(src) - g_get_monotonic_time()) / G_USEC_PER_SEC;
  EXPECT_GT(left_s, 3900000) << "at least 45 days";
  app_cancel_reason_timer();
}

// The real timers on the toolkit's loop: asked again 3 seconds after the other
// box went, then no key for 10 seconds answers Yes.
TEST_F(EventTest, TimersRunOnTheToolkitLoop) {
  auto wait_for = [](auto cond, int ms) {
    for (int t = 0; t < ms && !cond(); t += 50) usleep(50000);
    return cond();
  };
  ui_lock();
  app_msgbox_show(TITLE_WARNING, 10, 0);
  ui_unlock();
  due(2, 0);
  key(-1);
  ui_lock();
  app_msgbox_close(0);
  ui_unlock();
  EXPECT_EQ(app_event_question_state(), QUESTION_CLOSED);
  EXPECT_TRUE(wait_for([] { return app_event_question_state() == QUESTION_WAITING; }, 4500)) << "not asked again";
  EXPECT_EQ(app_current_id(), APP_MUSIC);
  EXPECT_TRUE(wait_for([] { return app_event_question_state() == QUESTION_CLOSED; }, 11500)) << "no time-out";
  // The question closes before the answer starts the alarm on the toolkit's
  // thread: wait for the alarm's screen, then for the timer's callback to let
  // go of the lock, so that nothing of it runs on into the next test.
  EXPECT_TRUE(wait_for([] { return app_current_id() == APP_MAINMENU; }, 10000));
  ui_lock();
  ui_unlock();
  EXPECT_EQ(g_app_state.box_state.load(), 0);
  EXPECT_EQ(app_event_timer_mode(), 0);
  EXPECT_EQ(app_current_id(), APP_MAINMENU) << "music with nothing to play falls back to the menu";
}

TEST_F(EventTest, VanishedEventAndUsbMode) {
  key(-1);  // nothing due
  EXPECT_EQ(app_event_question_state(), QUESTION_CLOSED);
  EXPECT_EQ(g_app_state.box_state.load(), 0);
  EXPECT_TRUE(logged("wakeup()"));
  // A key that reaches a closed question opens nothing.
  due(2);
  key(0);
  key(-2);
  EXPECT_EQ(app_event_question_state(), QUESTION_CLOSED);
  EXPECT_EQ(app_current_id(), APP_MUSIC);

  key(-1);
  ASSERT_EQ(app_event_question_state(), QUESTION_WAITING);
  g_app_state.hold_usb_state = 1;
  key(1);
  EXPECT_EQ(app_event_question_state(), QUESTION_CLOSED);
  EXPECT_EQ(g_app_state.box_state.load(), 0);
  EXPECT_EQ(app_event_timer_mode(), 0);
  EXPECT_EQ(app_current_id(), APP_MUSIC);
  key(-1);
  EXPECT_EQ(app_event_question_state(), QUESTION_CLOSED);
}

TEST_F(EventTest, NoAfterWakingForTheEventPowersOff) {
  app_set_start_reason(1);
  due(2);  // no duration: no start-reason timer
  key(-1);
  key(4);
  key(1);
  EXPECT_EQ(g_app_state.exit_code.load(), EXIT_POWER_OFF);
  // With the start-reason timer running, it does the power-off later.
  g_app_state.exit_code = 0;
  due(2, 5);
  key(-1);
  key(-2);
  EXPECT_GT(reason_timer(), 0);
  EXPECT_EQ(g_app_state.exit_code.load(), 0);
  // Yes keeps start reason 1.
  due(2);
  key(-1);
  key(1);
  EXPECT_EQ(app_get_start_reason(), 1);
}

TEST_F(EventTest, AlarmFlagOfTheStatusRecord) {
  int8_t rec[16] = {};
  rec[STATUS_REASON] = 2;
  due(2);
  app_watch_alarm_flag(rec);
  EXPECT_EQ(rec[STATUS_REASON], 0) << "cleared in the record";
  EXPECT_EQ(app_event_question_state(), QUESTION_WAITING);
  key(-2);
  // The device still reports 2: no second question until it changed.
  rec[STATUS_REASON] = 2;
  app_watch_alarm_flag(rec);
  EXPECT_EQ(app_event_question_state(), QUESTION_CLOSED);
  rec[STATUS_REASON] = 0;
  app_watch_alarm_flag(rec);
  rec[STATUS_REASON] = 2;
  app_watch_alarm_flag(rec);
  EXPECT_EQ(app_event_question_state(), QUESTION_WAITING);
  key(-2);
  // Read by itself (start-up, shut-down): remembered, never asked.
  app_event_reset();
  plat_sysdev_set_status_byte(STATUS_REASON, 2);
  app_watch_alarm_flag(nullptr);
  EXPECT_EQ(app_event_question_state(), QUESTION_CLOSED);
  rec[STATUS_REASON] = 2;
  app_watch_alarm_flag(rec);
  EXPECT_EQ(app_event_question_state(), QUESTION_CLOSED);
}

}  // namespace

namespace {

// A message box's automatic close runs in the GUI thread holding the toolkit
// lock: while another thread holds the lock the box stays, and it closes once
// the lock is free. A probe due just after the close, at the same priority,
// shows that the GUI thread reached the close.
TEST_F(EventTest, MessageBoxClosesItselfUnderTheToolkitLock) {
  static std::atomic<int> probe{0};
  probe = 0;
  ui_lock();
  app_msgbox_show(-1, 16, 1);  // "You are in AV OUT mode." for a second
  ASSERT_GT(msgbox_state(), 0);
  g_timeout_add_full(
      MSGBOX_CLOSE_PRIORITY, 1100,
      [](gpointer) -> gboolean {
        probe = 1;
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  // Held: the close waits for the lock, and so does everything after it.
  test_wait::until([] { return probe.load() != 0; }, 3000);
  EXPECT_GT(msgbox_state(), 0) << "closed while another thread held the lock";
  EXPECT_EQ(g_app_state.box_state.load(), 1);
  ui_unlock();
  EXPECT_TRUE(test_wait::until([] { return g_app_state.box_state.load() == 0 && probe.load() != 0; }));
  ui_lock();
  EXPECT_EQ(msgbox_state(), 0);
  ui_unlock();
}

}  // namespace
