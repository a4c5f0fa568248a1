// Timer recordings and the alarm: the wake-up programmed for daily, weekday
// and one-shot entries (checked against Python's datetime), the choice
// between the alarm and the list, due events and their windows, consuming
// one-shot events, a damaged list in the settings, the list and form keys,
// the row texts, and a due event reaching the shell through the real schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/display_check.hpp"
#include "shell/startup/system_device.hpp"
#include "apps/timer/timerrec.hpp"
#include "apps/system/app_avail.hpp"
#include "apps/system/app_event.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "core/sysdev.hpp"
#include "core/volume.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/draw.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"
#include "tests/support/toolkit.hpp"

namespace {

std::vector<std::string> g_boxes;

// Seconds of a UTC calendar time.
long at(int y, int mo, int d, int h, int mi, int s = 0) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<long>(timegm(&tm));
}

class TimerTest : public ::testing::Test {
 protected:
  std::string root;

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    char tmpl[] = "/tmp/player-timer-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    std::filesystem::create_directories(root + "/hdd/.system");
    plat_set_device_root(root);
    audio_reset_for_test();
    sysdev_reset_for_test();
    plat_sysdev_reset();
    plat_mount_reset();
    env_load();
    app_state_init();
    app_unbuilt_ignore(1);
    hdd_unmount(0);
    plat_umount(HDD_MOUNT_POINT);
    ASSERT_EQ(hdd_mount(0), 0);
    ASSERT_GE(sysdev_open(), 0);
    g_boxes.clear();
    timerrec_set_box_hook(+[](int what, int status, int focus) {
      g_boxes.push_back(std::to_string(what) + ":" + std::to_string(status) + ":" + std::to_string(focus));
    });
    ASSERT_EQ(timerrec_init(), 1);
    while (timerrec_count() > 0) timerrec_remove(0);
    env_set(ENV_ALARM_MODE, 0);
    env_set(ENV_CLOCK_OFFSET, 0);
  }
  void TearDown() override {
    timerrec_set_box_hook(nullptr);
    app_event_set_services(nullptr);
    plat_sysdev_reset();
    plat_set_device_root("");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // Moves the simulated clock to a calendar time.
  static void now_is(long t) { plat_clock_set_offset(t - static_cast<long>(time(nullptr))); }
  static void add(int kind, long start, long recurrence, int duration = 0, int channel = 0, int use = 1) {
    ASSERT_EQ(timerrec_append({kind, start, duration, recurrence, channel, use}), 1);
  }
  static void set_alarm(int mode, long time_of_day, int recurrence, int duration = 0, int channel = 0) {
    env_set(ENV_ALARM_MODE, mode);
    env_set(ENV_ALARM_TIME, static_cast<int>(time_of_day));
    env_set(ENV_ALARM_DURATION, duration);
    env_set(ENV_ALARM_RECURRING, recurrence);
    env_set(ENV_ALARM_CHANNEL, channel);
  }
  static long due(int* kind = nullptr, int* index = nullptr, int* duration = nullptr) {
    int k = 0, i = 0, d = 0, r = 0, c = 0;
    long t = 0;
    long result = timerrec_next_event(0, &k, &t, &d, &r, &c, &i);
    if (kind) *kind = k;
    if (index) *index = i;
    if (duration) *duration = d;
    return result;
  }
  static long wake() { return timerrec_next_event(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }
};

}  // namespace

TEST_F(TimerTest, WakeUpOfDailyWeekdayAndOneShotEntriesMatchesPythonsCalendar) {
  if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "needs python3";
  // Every day of a week (14 December 2026 is a Monday), before, at, just
  // before and after an entry at 07:00, for each recurrence.
  struct row {
    long now;
    int recurrence;
  };
  std::vector<row> rows;
  for (int day = 14; day <= 20; ++day)
    for (long now : {at(2026, 12, day, 6, 0), at(2026, 12, day, 7, 0), at(2026, 12, day, 6, 59, 15),
                     at(2026, 12, day, 8, 0), at(2026, 12, day, 23, 59, 59)})
      for (int rec : {0, 1, 2}) rows.push_back({now, rec});
  const std::string cases = root + "/cases.txt", script = root + "/next.py", out = root + "/expected.txt";
  {
    std::ofstream f(cases);
    for (const auto& r : rows) f << r.now << " 7 0 " << r.recurrence << "\n";
    std::ofstream py(script);
    py << "import sys, datetime\n"
          "utc = datetime.timezone.utc\n"
          "for line in sys.stdin:\n"
          "    now, hh, mm, rec = map(int, line.split())\n"
          "    n = datetime.datetime.fromtimestamp(now, utc).replace(second=0)\n"
          "    d = n.date()\n"
          "    while True:\n"
          "        c = datetime.datetime.combine(d, datetime.time(hh, mm), tzinfo=utc)\n"
          "        if c > n and (rec != 2 or c.weekday() < 5):\n"
          "            break\n"
          "        d += datetime.timedelta(days=1)\n"
          "    print(int(c.timestamp()), c.isoweekday() % 7)\n";
  }
  ASSERT_EQ(std::system(("python3 '" + script + "' < '" + cases + "' > '" + out + "'").c_str()), 0);
  std::ifstream expected(out);
  for (const auto& r : rows) {
    long want = 0;
    int want_weekday = 0;
    ASSERT_TRUE(expected >> want >> want_weekday);
    SCOPED_TRACE("now " + std::to_string(r.now) + " recurrence " + std::to_string(r.recurrence));
    while (timerrec_count() > 0) timerrec_remove(0);
    add(10, at(2000, 1, 1, 7, 0), r.recurrence);
    now_is(r.now);
    EXPECT_EQ(wake(), want);
    int weekday_byte = -1;
    EXPECT_EQ(timerrec_last_wakeup(&weekday_byte), want) << "the clock's own time (no offset)";
    EXPECT_EQ(weekday_byte, want_weekday);
    EXPECT_EQ(plat_sysdev_alarm_time(), want) << "written to the clock";
  }
}

TEST_F(TimerTest, ClockOffsetAndWeekdayNumberOfTheClockCarryOver) {
  // The user's clock runs an hour ahead of the device clock (setting 1).
  env_set(ENV_CLOCK_OFFSET, 3600);
  add(10, at(2000, 1, 1, 7, 0), 1);
  now_is(at(2026, 12, 14, 5, 0));  // user's time 06:00
  EXPECT_EQ(wake(), at(2026, 12, 14, 7, 0));
  EXPECT_EQ(timerrec_last_wakeup(nullptr), at(2026, 12, 14, 6, 0)) << "the device's own time";
}

TEST_F(TimerTest, NextEventPrefersTheComingOneAndTheRecordingOnATie) {
  now_is(at(2026, 12, 15, 5, 0));
  set_alarm(5, at(2000, 1, 1, 6, 30), 1);
  add(8, at(2000, 1, 1, 6, 0), 1);
  EXPECT_EQ(wake(), at(2026, 12, 15, 6, 0)) << "the recording comes first";
  while (timerrec_count() > 0) timerrec_remove(0);
  add(8, at(2000, 1, 1, 6, 30), 1);
  int kind = 0;
  now_is(at(2026, 12, 15, 6, 31));
  EXPECT_EQ(due(&kind), at(2026, 12, 15, 6, 30));
  EXPECT_EQ(kind, 8) << "a tie of due events goes to the list";
  // A past alarm and a coming recording: the coming one.
  while (timerrec_count() > 0) timerrec_remove(0);
  add(9, at(2000, 1, 1, 9, 0), 1);
  now_is(at(2026, 12, 15, 7, 0));
  EXPECT_EQ(wake(), at(2026, 12, 15, 9, 0));
  // Nothing at all: the wake-up is cleared (the clock's time minus a second).
  while (timerrec_count() > 0) timerrec_remove(0);
  env_set(ENV_ALARM_MODE, 0);
  EXPECT_EQ(wake(), -1);
  EXPECT_LT(plat_sysdev_alarm_time(), plat_time());
}

TEST_F(TimerTest, DueEventsAndTheirWindows) {
  struct row {
    const char* what;
    long start, recurrence;
    int duration;
    long now;
    bool due;
  } rows[] = {
      {"daily, a minute ago", at(2000, 1, 1, 10, 0), 1, 0, at(2026, 12, 16, 10, 1), true},
      {"daily, not yet", at(2000, 1, 1, 10, 0), 1, 0, at(2026, 12, 16, 9, 58), false},
      {"within 30 seconds counts as now", at(2000, 1, 1, 10, 0), 1, 0, at(2026, 12, 16, 9, 59, 40), true},
      // The duration is in minutes: a 30-minute window is open after 20 minutes ...
      {"inside its window", at(2000, 1, 1, 10, 0), 1, 30, at(2026, 12, 16, 10, 20), true},
      // ... and over after 31.
      {"window over", at(2000, 1, 1, 10, 0), 1, 30, at(2026, 12, 16, 10, 31), false},
      {"dated, on its date", at(2000, 1, 1, 10, 0), at(2026, 12, 16, 0, 0), 0, at(2026, 12, 16, 10, 5), true},
      {"dated, another day", at(2000, 1, 1, 10, 0), at(2026, 12, 17, 0, 0), 0, at(2026, 12, 16, 10, 5), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    while (timerrec_count() > 0) timerrec_remove(0);
    add(10, r.start, r.recurrence, r.duration);
    now_is(r.now);
    EXPECT_EQ(due() >= 0, r.due);
  }
  // A disabled entry is never due.
  while (timerrec_count() > 0) timerrec_remove(0);
  add(10, at(2000, 1, 1, 10, 0), 1, 0, 0, 0);
  now_is(at(2026, 12, 16, 10, 1));
  EXPECT_EQ(due(), -1);
  // Of several due entries the latest start wins.
  add(9, at(2000, 1, 1, 9, 0), 1);
  add(11, at(2000, 1, 1, 10, 0), 1);
  add(8, at(2000, 1, 1, 9, 30), 1);
  int kind = 0, index = -1;
  EXPECT_EQ(due(&kind, &index), at(2026, 12, 16, 10, 0));
  EXPECT_EQ(kind, 11);
  EXPECT_EQ(index, 2);
}

TEST_F(TimerTest, StartingAOneShotEventConsumesIt) {
  add(9, at(2000, 1, 1, 9, 0), 0);
  add(10, at(2000, 1, 1, 11, 0), 1);
  EXPECT_EQ(timerrec_start_due(9, 0, 0), 1);
  ASSERT_EQ(timerrec_count(), 1);
  timer_entry_t e{};
  timerrec_get(0, &e);
  EXPECT_EQ(e.kind, 10);
  set_alarm(2, at(2000, 1, 1, 7, 0), 0);
  now_is(at(2026, 12, 16, 7, 1));
  int kind = 0;
  EXPECT_GE(due(&kind), 0);
  EXPECT_EQ(kind, 2);
  timerrec_start_due(2, 0, 0);
  EXPECT_EQ(env_get(ENV_ALARM_MODE), 0) << "the alarm is off";
  EXPECT_LT(plat_sysdev_alarm_time(), plat_time()) << "and the wake-up cleared";
  timerrec_remove(0);
  EXPECT_EQ(timerrec_start_due(8, 0, 0), -1) << "an empty list";
}

TEST_F(TimerTest, ADamagedListKeepsItsGoodEntriesWithANotice) {
  add(10, at(2000, 1, 1, 7, 0), 1, 30);
  add(10, at(2000, 1, 1, 8, 0), 1);
  add(9, at(2000, 1, 1, 9, 0), 1);
  // Damage the columns as a corrupted schedule file could.
  intring_set(env_list_for_id(4), 77, 1);         // an unknown kind
  intring_set(env_list_for_id(24), 9999, 2);      // a duration out of range
  intring_set(env_list_for_id(34), 4, 0);         // an unused recurrence code
  intring_set(env_list_for_id(54), 5, 2);         // a use flag that is neither
  env_set(ENV_ALARM_MODE, 42);
  testing::internal::CaptureStderr();
  ASSERT_EQ(timerrec_init(), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("unknown kind"), std::string::npos) << err;
  EXPECT_NE(err.find("alarm"), std::string::npos) << err;
  ASSERT_EQ(timerrec_count(), 2);
  timer_entry_t a{}, b{};
  timerrec_get(0, &a);
  timerrec_get(1, &b);
  // What the search takes as it is stays as stored: code 4 repeats every
  // day (it is never consumed as a one-shot), 9999 minutes and use 5 too.
  EXPECT_EQ(a.duration, 30);
  EXPECT_EQ(a.recurrence, 4);
  EXPECT_EQ(b.kind, 9);
  EXPECT_EQ(b.duration, 9999);
  EXPECT_EQ(b.use, 5);
  EXPECT_EQ(env_get(ENV_ALARM_MODE), 0);
  EXPECT_EQ(env_sched_get(ENV_SCHED_COUNT), 2);
  // The user is told once, when the list opens: "Please check disk."
  app_set_current(APP_TIMERREC);
  timerrec_open(1);
  EXPECT_EQ(timerrec_view().last_notice, 11);
  timerrec_set_box_hook(+[](int, int, int) {});  // forgets the last notice
  timerrec_open(2);
  timerrec_open(1);
  EXPECT_EQ(timerrec_view().last_notice, 0) << "once only";
}

// "Use" takes its two values with left and right, and the entry keeps the
// one chosen.
TEST_F(TimerTest, UseTurnsOffAndOnWithLeftAndRight) {
  app_set_current(APP_TIMERREC);
  timerrec_open(1);
  now_is(at(2026, 12, 16, 12, 0));
  timerrec_key_handler(7);  // new entry, "Use" focused
  ASSERT_EQ(timerrec_view().form.field, 0);
  const struct {
    int key, use;
  } steps[] = {{4, 1}, {3, 0}, {3, 0}, {4, 1}, {3, 0}};
  for (const auto& st : steps) {
    timerrec_key_handler(st.key);
    EXPECT_EQ(timerrec_view().form.values[0], st.use) << "key " << st.key;
  }
  timerrec_key_handler(1);  // save
  ASSERT_EQ(timerrec_count(), 1);
  timer_entry_t e{};
  timerrec_get(0, &e);
  EXPECT_EQ(e.use, 0);
}

TEST_F(TimerTest, ListAndFormKeys) {
  app_set_current(APP_TIMERREC);
  timerrec_open(1);
  now_is(at(2026, 12, 16, 12, 0));
  // New entry: defaults, then kind FM radio and a minute later.
  timerrec_key_handler(7);
  auto v = timerrec_view();
  EXPECT_EQ(v.form.state, TIMERREC_FORM_NEW);
  EXPECT_EQ(v.form.values[0], 1);
  EXPECT_EQ(v.form.values[1], 6);
  timerrec_key_handler(6);  // kind
  timerrec_key_handler(4);
  timerrec_key_handler(4);
  EXPECT_EQ(timerrec_view().form.values[1], 8);
  timerrec_key_handler(6);  // channel
  timerrec_key_handler(6);  // recurrence
  timerrec_key_handler(6);  // the date is skipped: time
  EXPECT_EQ(timerrec_view().form.field, 5);
  timerrec_key_handler(4);  // into the time: hour
  timerrec_key_handler(4);  // minute
  timerrec_key_handler(5);  // +1
  timerrec_key_handler(1);  // back to the form
  timerrec_key_handler(6);  // duration
  timerrec_key_handler(3);  // not below 0
  EXPECT_EQ(timerrec_view().form.values[6], 0);
  timerrec_key_handler(4);
  timerrec_key_handler(4);
  timerrec_key_handler(2);  // back restores the remembered 0 ...
  EXPECT_EQ(timerrec_view().form.values[6], 0);
  EXPECT_EQ(timerrec_view().form.state, TIMERREC_FORM_NEW) << "... and stays in the form";
  timerrec_key_handler(1);  // save
  ASSERT_EQ(timerrec_count(), 1);
  timer_entry_t e{};
  timerrec_get(0, &e);
  EXPECT_EQ(e.kind, 8);
  EXPECT_EQ(e.start, at(2026, 12, 16, 12, 1));
  EXPECT_EQ(plat_sysdev_alarm_time(), at(2026, 12, 16, 12, 1)) << "the wake-up is programmed";
  // The same start time again: it is kept, with the overlap warning.
  timerrec_key_handler(7);
  for (int i = 0; i < 4; ++i) timerrec_key_handler(6);  // to the time
  timerrec_key_handler(4);
  timerrec_key_handler(4);
  timerrec_key_handler(5);
  timerrec_key_handler(1);
  timerrec_key_handler(1);
  ASSERT_EQ(timerrec_count(), 2);
  EXPECT_EQ(timerrec_view().last_notice, 20);
  // Editing: select opens the focused entry, the kind cycles within 6..11.
  timerrec_key_handler(1);
  EXPECT_EQ(timerrec_view().form.state, TIMERREC_FORM_CHANGE);
  timerrec_key_handler(6);
  for (int i = 0; i < 10; ++i) timerrec_key_handler(4);
  EXPECT_EQ(timerrec_view().form.values[1], 11);
  EXPECT_EQ(timerrec_view().form.values[2], 0) << "a channel within every bound stays";
  timerrec_key_handler(1);
  timerrec_get(0, &e);
  EXPECT_EQ(e.kind, 11);
  EXPECT_EQ(e.channel, 0);
  // Focus wraps.
  timerrec_key_handler(5);
  EXPECT_EQ(timerrec_view().focus, 1);
  timerrec_key_handler(6);
  EXPECT_EQ(timerrec_view().focus, 0);
  // Delete: "No" first; left chooses "Yes".
  timerrec_key_handler(8);
  ASSERT_FALSE(g_boxes.empty());
  EXPECT_EQ(g_boxes.back(), "1:24:1");
  timerrec_key_handler(7);  // nothing else acts while the question is open
  EXPECT_EQ(timerrec_view().form.state, TIMERREC_FORM_NONE);
  timerrec_key_handler(1);
  EXPECT_EQ(timerrec_count(), 2) << "No keeps the entry";
  timerrec_key_handler(8);
  timerrec_key_handler(3);
  timerrec_key_handler(1);
  EXPECT_EQ(timerrec_count(), 1);
  timerrec_key_handler(9);
  timerrec_key_handler(3);
  timerrec_key_handler(1);
  EXPECT_EQ(timerrec_count(), 0);
  EXPECT_LT(plat_sysdev_alarm_time(), plat_time()) << "an empty list clears the wake-up";
  // A full list refuses a new entry.
  for (int i = 0; i < 10; ++i) add(10, at(2000, 1, 1, i, 0), 1);
  timerrec_key_handler(7);
  EXPECT_EQ(timerrec_view().last_notice, 21);
  EXPECT_EQ(timerrec_view().form.state, TIMERREC_FORM_NONE);
  timerrec_key_handler(2);
  EXPECT_EQ(timerrec_view().shown, 0);
}

// A delete question open when the list is left for a due event is gone when
// the list opens again: select then opens the focused entry's form and
// deletes nothing, and back leaves. On a second open while shown the list
// keeps its focus.
TEST_F(TimerTest, AQuestionLeftOpenIsGoneWhenTheListOpensAgain) {
  app_set_current(APP_TIMERREC);
  add(10, at(2000, 1, 1, 6, 0), 1);
  add(10, at(2000, 1, 1, 7, 0), 1);
  timerrec_open(1);
  timerrec_key_handler(9);  // delete all?
  timerrec_key_handler(3);  // "Yes" focused
  ASSERT_EQ(timerrec_view().question, 2);
  timerrec_open(2);  // a due event takes the screen
  timerrec_open(1);
  EXPECT_EQ(timerrec_view().question, 0);
  timerrec_key_handler(1);
  EXPECT_EQ(timerrec_count(), 2) << "nothing deleted unseen";
  EXPECT_EQ(timerrec_view().form.state, TIMERREC_FORM_CHANGE);
  timerrec_key_handler(2);  // closes the unchanged form
  ASSERT_EQ(timerrec_view().form.state, TIMERREC_FORM_NONE);
  timerrec_key_handler(6);
  ASSERT_EQ(timerrec_view().focus, 1);
  app_set_current(APP_SETUP);
  timerrec_open(1);  // opened again while shown, from whichever application
  EXPECT_EQ(timerrec_view().focus, 1) << "the shown list keeps its focus";
  app_set_current(APP_TIMERREC);
  timerrec_key_handler(2);
  EXPECT_EQ(timerrec_view().shown, 0) << "back leaves";
}

// The form's date row holds today's date until the user sets another; an
// entry that is not dated keeps its recurrence when it is saved.
TEST_F(TimerTest, TheFormsDateStartsOnToday) {
  app_set_current(APP_TIMERREC);
  timerrec_open(1);
  now_is(at(2026, 12, 16, 12, 0));
  timerrec_key_handler(7);
  EXPECT_NEAR(timerrec_view().form.date, at(2026, 12, 16, 12, 0), 60);
  timerrec_key_handler(1);
  timer_entry_t e{};
  ASSERT_EQ(timerrec_get(0, &e), 1);
  EXPECT_EQ(e.recurrence, 0);
  timerrec_key_handler(1);  // editing it: today again
  EXPECT_NEAR(timerrec_view().form.date, at(2026, 12, 16, 12, 0), 60);
  timerrec_key_handler(2);
}

TEST_F(TimerTest, DatesStopAt2037) {
  app_set_current(APP_TIMERREC);
  timerrec_open(1);
  now_is(at(2036, 6, 1, 12, 0));
  timerrec_key_handler(7);
  timerrec_key_handler(6);
  timerrec_key_handler(6);
  timerrec_key_handler(6);  // recurrence
  for (int i = 0; i < 3; ++i) timerrec_key_handler(4);
  EXPECT_EQ(timerrec_view().form.values[3], TIMERREC_DATED);
  timerrec_key_handler(6);  // the date field now applies
  EXPECT_EQ(timerrec_view().form.field, 4);
  timerrec_key_handler(4);  // year
  for (int i = 0; i < 5; ++i) timerrec_key_handler(5);
  timerrec_key_handler(1);
  struct tm tm {};
  time_t d = static_cast<time_t>(timerrec_view().form.date);
  gmtime_r(&d, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2037);
  timerrec_key_handler(1);
  timer_entry_t e{};
  ASSERT_EQ(timerrec_get(0, &e), 1);
  EXPECT_GT(e.recurrence, 4) << "a dated entry stores its date";
}

TEST_F(TimerTest, RowTexts) {
  timerui_row_t r;
  timerui_row_text({8, at(2000, 1, 1, 6, 5), 0, 1, 3, 1}, &r);
  EXPECT_STREQ(r.mode, "FM Radio - Preset CH03");
  EXPECT_STREQ(r.date, "Daily");
  EXPECT_STREQ(r.time, "06:05");
  EXPECT_STREQ(r.duration, "Continuous");
  EXPECT_EQ(r.use_cell, 0);
  timerui_row_text({10, at(2000, 1, 1, 23, 59), 120, at(2006, 3, 5, 0, 0), 0, 0}, &r);
  EXPECT_STREQ(r.mode, "Line-in Audio");
  EXPECT_STREQ(r.date, "06-03-05");
  EXPECT_STREQ(r.duration, "120 minutes");
  EXPECT_EQ(r.use_cell, -1);
  timerui_row_text({6, at(2000, 1, 1, 0, 0), 0, 2, 4, 1}, &r);
  EXPECT_STREQ(r.mode, "DMB TV") << "a channel the table does not know shows the kind alone";
  EXPECT_STREQ(r.date, "Weekdays");
}

namespace {

// The white pixels of a rectangle of a pixbuf: their count and the columns of
// the leftmost and rightmost one.
struct ink_t {
  int count = 0, left = 1 << 20, right = -1;
};

ink_t white_in(GdkPixbuf* pb, int x0, int y0, int w, int h) {
  ink_t ink;
  const int n = gdk_pixbuf_get_n_channels(pb), rs = gdk_pixbuf_get_rowstride(pb);
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const uint8_t* p = gdk_pixbuf_get_pixels(pb) + y * rs + x * n;
      if (p[0] != 0xff || p[1] != 0xff || p[2] != 0xff) continue;
      ++ink.count;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
    }
  return ink;
}

// The pixels of a UTF-8 text drawn alone in white on black.
ink_t text_alone(const char* utf8) {
  gunichar2* u = g_utf8_to_utf16(utf8, -1, nullptr, nullptr, nullptr);
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 200, 20);
  gdk_pixbuf_fill(pb, 0x000000ff);
  draw_text(reinterpret_cast<const ucs2_t*>(u), pb, 0xffffffff, 0, 0, 0, -1);
  ink_t ink = white_in(pb, 0, 0, 200, 20);
  g_object_unref(pb);
  g_free(u);
  return ink;
}

}  // namespace

// The list in Russian, as a user with that menu language sees it: the row's
// texts in the table's words, the duration with its number, and on the work
// image the duration column holds the whole text, centred in its 88 pixels.
TEST_F(TimerTest, TheListInRussianShowsTheDurationWithItsNumber) {
  ui_text_select(UI_LANG_RUSSIAN);
  struct restore_t {
    ~restore_t() { ui_text_select(UI_LANG_ENGLISH); }
  } restore;
  timerui_row_t r;
  timerui_row_text({10, at(2000, 1, 1, 23, 59), 10, 0, 0, 1}, &r);
  EXPECT_STREQ(r.duration, "10 минут");
  EXPECT_STREQ(r.date, "Однократно");
  timerui_row_text({10, at(2000, 1, 1, 23, 59), 0, 1, 0, 1}, &r);
  EXPECT_STREQ(r.duration, "Непрерывно");

  REQUIRE_TEST_DISPLAY();

  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ui_text_select(UI_LANG_RUSSIAN);  // the toolkit's set-up took the language of the settings
  add(10, at(2000, 1, 1, 23, 59), 0, 10);
  ui_lock();
  timerui_draw_list();
  // Row 0 of the list: y 40, text 3 pixels down; the duration column x 392..480.
  const ink_t got = white_in(ui_work_pixbuf, 392, 43, 88, 16);
  ui_unlock();
  const ink_t want = text_alone("10 минут");
  EXPECT_EQ(got.count, want.count);
  EXPECT_EQ(got.right - got.left, want.right - want.left);
  EXPECT_GT(want.count, text_alone("минут").count);
}

namespace {
int g_signal_lost = 0;
}  // namespace
int dmb_signal_lost() { return g_signal_lost; }

// Behind the list the image background gives way only to a live picture:
// DMB TV with its signal, or a playing film.
TEST_F(TimerTest, TheListKeepsItsBackgroundOverDmbWithoutSignal) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  struct restore_t {
    ~restore_t() {
      g_signal_lost = 0;
      app_slot_set(SLOT_BACKGROUND, -1);
    }
  } restore;
  app_slot_set(SLOT_BACKGROUND, APP_DMB);
  ui_lock();
  g_signal_lost = 1;
  timerui_draw_list();
  EXPECT_EQ(osd_image_bg(), 1);
  g_signal_lost = 0;
  timerui_draw_list();
  EXPECT_EQ(osd_image_bg(), 0);
  ui_unlock();
}

// A redraw request while the list is not shown leaves the screen in front
// as it is.
TEST_F(TimerTest, ARedrawOfTheHiddenListDrawsNothing) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  add(10, at(2000, 1, 1, 23, 59), 0, 10);
  ui_lock();
  timerrec_open(2);
  draw_fill(ui_work_pixbuf, 0x123456ff, 0, 20, 480, 232);
  timerrec_open(11);
  const uint8_t* p = gdk_pixbuf_get_pixels(ui_work_pixbuf) + 45 * gdk_pixbuf_get_rowstride(ui_work_pixbuf) +
                     100 * gdk_pixbuf_get_n_channels(ui_work_pixbuf);
  EXPECT_EQ(p[0] << 16 | p[1] << 8 | p[2], 0x123456);
  ui_unlock();
}

// The form's focused row lies on the highlight of its kind: one colour for a
// new entry (function key), another for a changed one (select on an entry).
TEST_F(TimerTest, TheFormsKindChoosesItsRowHighlight) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  add(10, at(2000, 1, 1, 6, 0), 1);
  app_set_current(APP_TIMERREC);
  ui_lock();
  timerrec_open(1);
  // The first form row (x 80, y 80, 320 x 21), at its right end past the value.
  auto row_colour = [] {
    const uint8_t* p = gdk_pixbuf_get_pixels(ui_work_pixbuf) + 82 * gdk_pixbuf_get_rowstride(ui_work_pixbuf) +
                       395 * gdk_pixbuf_get_n_channels(ui_work_pixbuf);
    return p[0] << 16 | p[1] << 8 | p[2];
  };
  const struct {
    int key;
    int state;
    int colour;
  } forms[] = {{7, TIMERREC_FORM_NEW, 0x2d5a2d}, {1, TIMERREC_FORM_CHANGE, 0x5a4a1c}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.key);
    timerrec_key_handler(f.key);
    ASSERT_EQ(timerrec_view().form.state, f.state);
    EXPECT_EQ(row_colour(), f.colour);
    timerrec_key_handler(2);  // closes the unchanged form
    ASSERT_EQ(timerrec_view().form.state, TIMERREC_FORM_NONE);
  }
  timerrec_key_handler(2);
  ui_unlock();
}

TEST_F(TimerTest, ADueRecordingReachesTheShellThroughTheSchedule) {
  // The shell's own services (no fakes): the real schedule answers.
  app_event_set_services(nullptr);
  add(10, at(2000, 1, 1, 14, 0), 0, 30);
  now_is(at(2026, 12, 16, 14, 10));
  int kind = 0, arg = 0;
  EXPECT_EQ(app_fetch_due_event(1, &kind, &arg, 1), 1);
  EXPECT_EQ(kind, 10);
  EXPECT_EQ(timerrec_count(), 0) << "the one-shot entry was consumed";
  EXPECT_GT(g_app_state.start_reason_timer.load(), 0) << "its remaining 20 minutes are armed";
  EXPECT_EQ(app_fetch_due_event(1, &kind, &arg, 1), 0);
}

// Removing a row moves the rows below it up one row and leaves the freed
// bottom row empty.
TEST_F(TimerTest, RemovingARowMovesTheRowsBelowUp) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  add(10, at(2000, 1, 1, 23, 59), 0, 10);
  add(10, at(2000, 1, 1, 22, 0), 0, 120);
  add(10, at(2000, 1, 1, 21, 11), 0, 1);
  ui_lock();
  timerui_draw_list();
  auto row_ink = [](int row) { return white_in(ui_work_pixbuf, 242, 40 + 21 * row + 3, 238, 16); };
  const ink_t second = row_ink(1), third = row_ink(2);
  ASSERT_GT(third.count, 0);
  ASSERT_NE(second.count, third.count);
  timerui_remove_row(1);
  const ink_t moved = row_ink(1), freed = row_ink(2);
  ui_unlock();
  EXPECT_EQ(moved.count, third.count);
  EXPECT_EQ(moved.left, third.left);
  EXPECT_EQ(freed.count, 0);
}
