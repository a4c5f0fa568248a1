// Timer recordings and the alarm: the entry columns, the due and next event
// searches, the wake-up programming and the keys of the list and the form.
#include "apps/timer/timerrec.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/common/app_module.hpp"
#include "apps/system/app_msgbox.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/key.hpp"
#include "core/env_store.hpp"
#include "apps/system/app_players.hpp"
#include "core/sysdev.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/msgbox.hpp"
#include "screen/ui_text.hpp"
#include "broadcast/app/dmb_app.hpp"

namespace {

// The order must match the kCol enum below: timerrec_init attaches the list with id kListIds[c] to
// g_cols[c], so swapping two ids would swap two columns.
constexpr int kListIds[6] = {4, 14, 24, 34, 44, 54};  // kind, start, duration, recurrence, channel, use
enum { kColKind, kColStart, kColDuration, kColRecurrence, kColChannel, kColUse };
// Indexes 0 to 4 here are the numbers alarm_field takes, so alarm_field(3) is the alarm's
// recurrence.
constexpr int kAlarmIds[5] = {91, 92, 93, 94, 95};  // mode, time, duration, recurrence, channel

enum : int {
  kKeySelect = KEY_SELECT, kKeyBack = KEY_BACK, kKeyLeft = KEY_LEFT, kKeyRight = KEY_RIGHT, kKeyUp = KEY_UP,
  kKeyDown = KEY_DOWN, kKeyFunction = KEY_FUNCTION, kKeyMenu = KEY_MENU, kKeyRemote = KEY_NINTH,
  kKeyLeftHeld = key_word(KEY_STATE_REPEAT, KEY_LEFT), kKeyRightHeld = key_word(KEY_STATE_REPEAT, KEY_RIGHT),
  kKeyUpHeld = key_word(KEY_STATE_REPEAT, KEY_UP), kKeyDownHeld = key_word(KEY_STATE_REPEAT, KEY_DOWN),
};

enum : int {
  kStatusCheckDisk = 11, kStatusOverlap = 20, kStatusListFull = 21, kStatusAskDelete = 24, kStatusAskDeleteAll = 25,
  kTitleDelete = 442,
};

enum : int { kFieldUse, kFieldKind, kFieldChannel, kFieldRecurrence, kFieldDate, kFieldTime, kFieldDuration };

// Form limits: minimum, bound (exclusive), step.
struct limit_t {
  int lo, bound, step;
};

// Six parallel lists: the same index in each column makes up one entry, so every insertion and
// removal has to touch all six.
intring_t* g_cols[6] = {};
intring_t* g_alarm[5] = {};
timerrec_view_t g_view{};
// Written by the main loop (also at power-off), read by the state dump from
// the key script's thread.
std::atomic<long> g_wakeup{-1};
std::atomic<int> g_wakeup_byte{0};

// When set, it takes the place of the real message boxes and gets the box kind, the status and the
// focused answer.
void (*g_box_hook)(int, int, int) = nullptr;
// Entries of a damaged list were dropped at start-up: the user is told on
// the list's first opening.
bool g_repaired = false;
int g_last_notice = 0;

// The message boxes: a warning that closes after two seconds, the delete
// question with its focused answer, and closing it.
void notice(int status) {
  g_last_notice = status;
  if (g_box_hook)
    g_box_hook(TIMERREC_BOX_MESSAGE, status, 0);
  else
    app_msgbox_show(TITLE_WARNING, status, 2);
}

void question_box(int status, int focus) {
  if (g_box_hook) {
    g_box_hook(TIMERREC_BOX_QUESTION, status, focus);
    return;
  }
  msgbox_create();
  msgbox_clear();
  ucs2_t title[UI_TEXT_OUT_UNITS];
  if (ui_text(ui_text_current, kTitleDelete, 0, title) != 0) title[0] = 0;
  msgbox_draw_title(title);
  msgbox_show_question(app_status_text(status), focus);
}

void close_box() {
  if (g_box_hook)
    g_box_hook(TIMERREC_BOX_CLOSE, 0, 0);
  else
    msgbox_close();
}

// Decides which function gets the next key: the list, the form, or the editing of one part of a
// date or time.
enum handler_t { kHandlerList, kHandlerForm, kHandlerSub };
handler_t g_handler = kHandlerList;

// A column that is not attached reads as 0, which the event search takes as an entry without a
// kind or not in use.
int col(int c, int i) { return g_cols[c] ? intring_get(g_cols[c], static_cast<uint32_t>(i)) : 0; }
int alarm_field(int f) { return g_alarm[f] ? intring_get(g_alarm[f], 0) : 0; }

// Column 0 stands for all six, since they grow and shrink together. Call it after each change of
// the list, so that the stored count and head follow the columns.
void store_count() {
  if (!g_cols[0]) return;
  env_sched_set(ENV_SCHED_COUNT, static_cast<int>(g_cols[0]->count));
  env_sched_set(ENV_SCHED_HEAD, static_cast<int>(g_cols[0]->head));
}

// Times of entries and events are on this scale, the clock plus the user's offset. program_wakeup
// takes the offset off again before it writes to the clock.
long now_local() { return plat_time() + env_get(ENV_CLOCK_OFFSET); }

bool local(long t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  return localtime_r(&tt, out) != nullptr;
}

// Takes a copy, so the caller's fields are not normalised along with it. With tm_isdst at -1,
// mktime itself works out whether daylight saving applies on that day.
long make_time(struct tm tm) {
  tm.tm_isdst = -1;
  return static_cast<long>(mktime(&tm));
}

bool same_day(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// One source's entries as the search sees them.
struct source_entry_t {
  int kind;
  long start;
  int duration;
  long recurrence;
};

// The event of one source (Algorithms): index and candidate time, -1 when none.
int find_event(const source_entry_t* entries, int count, int mode, long now, long* t_out) {
  // Mode 0 looks for the entry that is due now, any other mode for the next one to come. Both work
  // on today's date, or on the stored date of a dated entry.
  struct tm now_tm {};
  if (!local(now, &now_tm)) return -1;
  struct tm now_min_tm = now_tm;
  now_min_tm.tm_sec = 0;
  // Seconds are dropped because entries start on whole minutes: at 20:00:45 an entry for 20:00
  // compares as equal to now.
  const long now_min = make_time(now_min_tm);
  int best = -1, fallback = -1;
  long best_t = 0, fallback_t = 0;
  int remaining = -1, future = -1;
  long remaining_t = 0, future_t = 0;
  for (int i = 0; i < count; ++i) {
    const source_entry_t& e = entries[i];
    if (e.kind == 0) continue;
    struct tm start_tm {};
    if (!local(e.start, &start_tm)) continue;
    struct tm day = now_tm;
    // A recurrence above 4 is not a code but a stored time that gives the day. Such an entry can
    // be due only on that day.
    if (e.recurrence > 4) {
      if (!local(e.recurrence, &day)) continue;
      if (mode == 0 && !same_day(day, now_tm)) continue;
    }
    // Only the hour and minute of the stored start count; its date is replaced by the day chosen
    // above.
    day.tm_hour = start_tm.tm_hour;
    day.tm_min = start_tm.tm_min;
    day.tm_sec = 0;
    const long t = make_time(day);
    if (mode == 0) {
      // The window of an entry with a duration (minutes) is over.
      if (e.duration > 0 && t + static_cast<long>(e.duration) * 60 <= now_min) continue;
      // Of several running entries the one that started last wins, and on equal times the lower
      // index. With 20:00 for 60 minutes and 20:30 for 60 minutes, at 20:45 the second is chosen.
      if (t <= now_min && (best < 0 || t > best_t)) {
        best = i;
        best_t = t;
      }
      continue;
    }
    // Taken before the weekday test, so a list holding only weekday entries still gives a result
    // at the weekend.
    if (fallback < 0 || t < fallback_t) {
      fallback = i;
      fallback_t = t;
    }
    // Drops a weekday entry whose next turn is neither today nor tomorrow: on Saturday, on Friday
    // once its time has passed, and on Sunday while its time is still ahead. On Sunday after its
    // time it stays, because tomorrow is Monday.
    if (e.recurrence == TIMERREC_WEEKDAYS) {
      const int wday = now_tm.tm_wday;
      if (wday == 6 || (wday == 5 && t <= now_min) || (wday == 0 && t > now_min)) continue;
    }
    if (remaining < 0 || t < remaining_t) {
      remaining = i;
      remaining_t = t;
    }
    if (t > now_min && (future < 0 || t < future_t)) {
      future = i;
      future_t = t;
    }
  }
  if (mode == 0) {
    if (best >= 0) *t_out = best_t;
    return best;
  }
  // Preference: the earliest time still ahead, then the earliest of all that are left, then the
  // fallback. At 22:00 with entries for 07:00 and 06:30 nothing is ahead, so 06:30 is returned.
  // Its time still carries today's date; program_wakeup moves it to the right day.
  if (future >= 0) {
    *t_out = future_t;
    return future;
  }
  if (remaining >= 0) {
    *t_out = remaining_t;
    return remaining;
  }
  if (fallback >= 0) *t_out = fallback_t;
  return fallback;
}

// Clears the wake-up: the clock's own time minus one second.
int clear_wakeup() {
  int byte3 = 0;
  // The time through the out value: the result word is 32 bits wide.
  time_t clock_read = -1;
  sysdev_read_record1(&clock_read, &byte3);
  const long clock = static_cast<long>(clock_read);
  // The value starts at -1, so a read that does not fill it in ends here and nothing is written.
  if (clock < 0) return -1;
  if (sysdev_write_record(static_cast<time_t>(clock - 1), byte3) < 0) return -3;
  // -1 stands for no wake-up. It is set only after the write succeeded, so a refused write leaves
  // the last known value.
  g_wakeup = -1;
  g_wakeup_byte = byte3;
  return 0;
}

// Programs the wake-up for an event (kind 0: none).
long program_wakeup(int kind, long t, long recurrence) {
  int clock_wday_number = 0;
  time_t clock_read = -1;
  sysdev_read_record1(&clock_read, &clock_wday_number);
  const long clock = static_cast<long>(clock_read);
  if (clock < 0) return -1;
  if (kind == 0) {
    if (sysdev_write_record(static_cast<time_t>(clock - 1), clock_wday_number) < 0) return -41;
    g_wakeup = -1;
    return -1;
  }
  // Only the hour and minute of the event time are used below; the day is worked out again from
  // the recurrence.
  struct tm ev {};
  if (!local(t, &ev)) return -3;
  const long now = now_local();
  struct tm now_tm {};
  if (!local(now, &now_tm)) return -4;
  struct tm day{};
  if (recurrence > 4) {
    if (!local(recurrence, &day)) return -5;
  } else {
    day = now_tm;
    // Hour and minute as one number, 07:05 as 705, which compares in the order of the day.
    const int ev_hm = ev.tm_hour * 100 + ev.tm_min;
    const int now_hm = now_tm.tm_hour * 100 + now_tm.tm_min;
    const bool weekdays = recurrence == TIMERREC_WEEKDAYS;
    // Still ahead today: the day stays, but a weekday entry moves to Monday, one day on from
    // Sunday or two from Saturday.
    if (ev_hm > now_hm) {
      if (weekdays && now_tm.tm_wday == 0) day.tm_mday += 1;
      if (weekdays && now_tm.tm_wday == 6) day.tm_mday += 2;
    } else {
      day.tm_mday += 1;
      // The coming Monday: on Friday the 10th this is 10 - 5 + 8 = 13, on Saturday the 11th 11 - 6
      // + 8 = 13. A day past the end of the month is carried over by mktime.
      if (weekdays && (now_tm.tm_wday == 5 || now_tm.tm_wday == 6)) day.tm_mday = now_tm.tm_mday - now_tm.tm_wday + 8;
    }
  }
  day.tm_hour = ev.tm_hour;
  day.tm_min = ev.tm_min;
  day.tm_sec = 0;
  const long local_t = make_time(day);
  if (local_t < 0) return -6;
  // Back from the user's time to the clock's own time, the reverse of now_local.
  const long clock_t_ = local_t - env_get(ENV_CLOCK_OFFSET);
  struct tm at{}, clock_tm{};
  if (!local(clock_t_, &at) || !local(clock, &clock_tm)) return -7;
  // Shifts the clock's own weekday number by the days between clock and event, so it does not
  // matter which day the clock counts as 0. If the clock reads 4 on a Friday (tm_wday 5) and the
  // event is on Monday (1), this gives (1 - 5 + 4 + 7) % 7 = 0. The second round keeps the result
  // in 0 to 6 even for a negative start.
  const int byte = ((at.tm_wday - clock_tm.tm_wday + clock_wday_number + 7) % 7 + 7) % 7;
  if (sysdev_write_record(static_cast<time_t>(clock_t_), byte) < 0) return -8;
  g_wakeup = clock_t_;
  g_wakeup_byte = byte;
  // The return value is in the user's time, while g_wakeup holds the clock's time.
  return local_t;
}

// ---- Entry validation ----

bool valid_kind(int kind) { return kind >= TIMERREC_KIND_FIRST && kind <= TIMERREC_KIND_LAST; }

// False when a stored entry cannot be read as a timer recording: its kind is
// none of 6..11. Left in the list, an alarm kind (1..5) would start as the
// alarm and, being consumed as one, switch the user's own alarm off; any
// other value starts nothing. Every other column is kept as stored: the
// search, the wake-up and the row texts take any value of them.
bool entry_readable(int i) { return valid_kind(col(kColKind, i)); }

// Needs the columns attached, so timerrec_init calls it last. It uses the raw count rather than
// timerrec_count, so entries beyond TIMERREC_MAX are checked too.
void validate_list() {
  if (!g_cols[0]) return;
  int removed = 0;
  // From the end down: a removal moves only the later entries, which have been checked already.
  for (int i = static_cast<int>(g_cols[0]->count) - 1; i >= 0; --i) {
    if (entry_readable(i)) continue;
    std::fprintf(stderr, "timer: timer recording %d had an unknown kind (%d) and was removed\n", i + 1,
                 col(kColKind, i));
    for (auto* c : g_cols) intring_remove(c, static_cast<uint32_t>(i));
    ++removed;
  }
  if (removed) {
    store_count();
    g_repaired = true;
  }
  // Setup names the alarm's mode and recurrence from tables of 6 and 3
  // texts: a value outside them would be read past their ends.
  int mode = alarm_field(0);
  if (mode < 0 || mode > 5) {
    std::fprintf(stderr, "timer: the alarm had an unknown mode (%d) and was switched off\n", mode);
    env_set(ENV_ALARM_MODE, 0);
    g_repaired = true;
  }
  // Reset without setting g_repaired, so this correction alone gives the user no message.
  int rec = alarm_field(3);
  if (rec < 0 || rec > 2) env_set(ENV_ALARM_RECURRING, 0);
}

// ---- Form ----

limit_t field_limit(int field) {
  // Step 0 marks the fields without a simple value, date and time; change_value leaves them alone
  // and the right key opens their parts instead.
  switch (field) {
    case kFieldUse: return {0, 2, 1};
    case kFieldKind: return {TIMERREC_KIND_FIRST, TIMERREC_KIND_LAST + 1, 1};
    case kFieldChannel: return {0, timerrec_channel_bound(g_view.form.values[kFieldKind]), 1};
    case kFieldRecurrence: return {0, 4, 1};
    // The bound is one step above the maximum because change_value stops at bound - step, which is
    // TIMERREC_MAX_DURATION itself.
    case kFieldDuration: return {0, TIMERREC_MAX_DURATION + 10, 10};
    default: return {0, 0, 0};
  }
}

// Keeps the value from before the first of a run of changes to one field: after 10, 20, 30 it
// still holds 10, and one back key returns there. -1 means nothing is kept.
void remember(int field, long value) {
  auto& f = g_view.form;
  if (f.old_value == -1 || f.old_field != field) {
    f.old_value = value;
    f.old_field = field;
  }
}

// Date and time are long values held outside the values array, so their field numbers must not be
// used as an index into it. set_field_raw follows the same split.
long field_raw(int field) {
  const auto& f = g_view.form;
  if (field == kFieldDate) return f.date;
  if (field == kFieldTime) return f.time;
  return f.values[field];
}

void set_field_raw(int field, long v) {
  auto& f = g_view.form;
  if (field == kFieldDate)
    f.date = v;
  else if (field == kFieldTime)
    f.time = v;
  else
    f.values[field] = static_cast<int>(v);
}

// The number of channels depends on the kind, so a channel above the new bound goes back to 0.
// Needed after every change of the kind, also when it is undone.
void kind_changed() {
  auto& f = g_view.form;
  int bound = timerrec_channel_bound(f.values[kFieldKind]);
  if (f.values[kFieldChannel] > bound) f.values[kFieldChannel] = 0;
  timerui_draw_field(kFieldChannel);
}

void change_value(int delta_sign) {
  auto& f = g_view.form;
  const int field = f.field;
  limit_t l = field_limit(field);
  if (l.step == 0) return;
  int v = f.values[field];
  if (delta_sign < 0 && v > l.lo) {
    remember(field, v);
    f.values[field] = v - l.step;
  } else if (delta_sign > 0 && v < l.bound - l.step) {
    remember(field, v);
    f.values[field] = v + l.step;
  } else {
    return;
  }
  timerui_draw_field(field);
  if (field == kFieldKind) kind_changed();
  // The date counts only for a dated recurrence, so its field has to be redrawn along with it.
  if (field == kFieldRecurrence) timerui_draw_field(kFieldDate);
}

bool field_skipped(int field) { return field == kFieldDate && g_view.form.values[kFieldRecurrence] != TIMERREC_DATED; }

void move_field(int step) {
  auto& f = g_view.form;
  int old = f.field;
  int n = f.field;
  do {
    // Adding TIMERREC_FIELDS keeps the remainder from going negative: one step up from field 0
    // lands on the last field. The loop goes on past the date while the recurrence is not dated.
    n = (n + step + TIMERREC_FIELDS) % TIMERREC_FIELDS;
  } while (field_skipped(n));
  f.field = n;
  // Forgets the kept value, so back on the new field closes the form instead of undoing a change
  // elsewhere.
  f.old_value = -1;
  timerui_draw_field(old);
  timerui_draw_field(n);
}

void open_form(int state) {
  auto& f = g_view.form;
  f = timerrec_form_t{};
  f.state = state;
  f.old_value = -1;
  f.old_field = -1;
  if (state == TIMERREC_FORM_NEW) {
    f.values[kFieldUse] = 1;
    f.values[kFieldKind] = TIMERREC_KIND_FIRST;
    f.values[kFieldChannel] = 0;
    f.values[kFieldRecurrence] = TIMERREC_ONCE;
    f.values[kFieldDuration] = 0;
    // 0 means no date chosen yet. The current time is filled in once a date is needed.
    f.date = 0;
    f.time = now_local();
  } else {
    timer_entry_t e{};
    timerrec_get(g_view.focus, &e);
    f.values[kFieldUse] = e.use;
    f.values[kFieldKind] = e.kind;
    f.values[kFieldChannel] = e.channel;
    // The stored recurrence holds either a code or a date; the form keeps the two apart, and
    // save_form joins them again.
    f.values[kFieldRecurrence] = e.recurrence > 4 ? TIMERREC_DATED : static_cast<int>(e.recurrence);
    f.date = e.recurrence > 4 ? e.recurrence : 0;
    f.time = e.start;
    f.values[kFieldDuration] = e.duration;
  }
  g_handler = kHandlerForm;
  timerui_draw_form();
}

void close_form() {
  g_view.form.state = TIMERREC_FORM_NONE;
  g_handler = kHandlerList;
  if (app_current_id() == APP_TIMERREC) timerui_draw_list();
}

// Time of day as one number, 20:15 as 2015, or -1 if the time cannot be converted.
int hour_minute(long t) {
  struct tm tm {};
  if (!local(t, &tm)) return -1;
  return tm.tm_hour * 100 + tm.tm_min;
}

void save_form() {
  auto& f = g_view.form;
  timer_entry_t e{};
  e.use = f.values[kFieldUse];
  e.kind = f.values[kFieldKind];
  e.channel = f.values[kFieldChannel];
  e.recurrence = f.values[kFieldRecurrence] == TIMERREC_DATED ? f.date : f.values[kFieldRecurrence];
  // A date of 4 or less would be read back as a recurrence code, so the current time takes its
  // place.
  if (f.values[kFieldRecurrence] == TIMERREC_DATED && f.date <= 4) e.recurrence = now_local();
  e.start = f.time;
  e.duration = f.values[kFieldDuration];
  // The lowest bit of the state only says that a part of a date or time is being edited, so it is
  // masked out to tell a new entry from a changed one.
  if ((f.state & ~1) == TIMERREC_FORM_NEW) {
    if (!valid_kind(e.kind)) return;
    // Looked up before the append, or the new entry would clash with itself. Only the time of day
    // is compared, and a clash only warns: the entry is stored all the same.
    bool clash = false;
    if (e.use) {
      const int hm = hour_minute(e.start);
      for (int i = 0; i < timerrec_count(); ++i)
        if (col(kColUse, i) && hour_minute(col(kColStart, i)) == hm) clash = true;
    }
    timerrec_append(e);
    if (app_current_id() == APP_TIMERREC) timerui_draw_list();
    if (clash) {
      app_sleep_unlocked(50000);
      notice(kStatusOverlap);
    }
  } else {
    const auto at = static_cast<uint32_t>(g_view.focus);
    // A due event may have removed entries while the form was open; an index past the end is then
    // not written.
    if (g_view.focus < timerrec_count()) {
      intring_set(g_cols[kColKind], e.kind, at);
      intring_set(g_cols[kColStart], static_cast<int32_t>(e.start), at);
      intring_set(g_cols[kColDuration], e.duration, at);
      intring_set(g_cols[kColRecurrence], static_cast<int32_t>(e.recurrence), at);
      intring_set(g_cols[kColChannel], e.channel, at);
      intring_set(g_cols[kColUse], e.use, at);
      store_count();
    }
  }
  close_form();
  // Any saved change can alter which event comes next, so the wake-up is programmed again.
  timerrec_next_event(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void form_keys(int key) {
  auto& f = g_view.form;
  switch (key) {
    case kKeyDown:
    case kKeyDownHeld: move_field(1); break;
    case kKeyUp:
    case kKeyUpHeld: move_field(-1); break;
    case kKeyLeft:
    case kKeyLeftHeld: change_value(-1); break;
    case kKeyRight:
    case kKeyRightHeld:
      if (f.field == kFieldDate || f.field == kFieldTime) {
        // Kept before the line below fills in an empty date, so that back also takes the filled-in
        // date away again.
        remember(f.field, field_raw(f.field));
        if (f.field == kFieldDate && f.date <= 4) f.date = now_local();
        f.state |= 1;
        f.sub = 0;
        g_handler = kHandlerSub;
        timerui_draw_field(f.field);
      } else {
        change_value(1);
      }
      break;
    case kKeySelect: save_form(); break;
    case kKeyBack:
      // The first back undoes the change of this field; with nothing to undo, back closes the form
      // without saving.
      if (f.old_value != -1 && f.old_field == f.field) {
        set_field_raw(f.field, f.old_value);
        f.old_value = -1;
        if (f.field == kFieldKind) kind_changed();
        timerui_draw_field(f.field);
        if (f.field == kFieldRecurrence) timerui_draw_field(kFieldDate);
      } else {
        close_form();
      }
      break;
    default: break;
  }
}

// Adds delta to a sub-field of the broken-down local time; mktime normalises.
long adjust(long t, int field, int sub, int delta) {
  // A day that does not exist runs on into the next month: 31 January 2023 plus one month becomes
  // 3 March 2023.
  struct tm tm {};
  if (!local(t, &tm)) return t;
  if (field == kFieldDate) {
    if (sub == 0) tm.tm_year += delta;
    if (sub == 1) tm.tm_mon += delta;
    if (sub == 2) tm.tm_mday += delta;
  } else {
    if (sub == 0) tm.tm_hour += delta;
    if (sub == 1) tm.tm_min += delta;
  }
  long r = make_time(tm);
  // Dates stay within what the clock and a 32-bit time can hold.
  struct tm out {};
  // Out of range, the old time is returned and the key has no effect.
  if (r < 0 || !local(r, &out) || out.tm_year + 1900 > TIMERREC_LAST_YEAR || out.tm_year < 70) return t;
  return r;
}

void sub_keys(int key) {
  auto& f = g_view.form;
  const int field = f.field;
  // Last part number: a date has year, month and day (0 to 2), a time hour and minute (0 to 1).
  const int last = field == kFieldDate ? 2 : 1;
  switch (key) {
    case kKeyUp:
    case kKeyUpHeld: set_field_raw(field, adjust(field_raw(field), field, f.sub, 1)); break;
    case kKeyDown:
    case kKeyDownHeld: set_field_raw(field, adjust(field_raw(field), field, f.sub, -1)); break;
    case kKeyRight:
    case kKeyRightHeld:
      if (f.sub < last) ++f.sub;
      break;
    case kKeyLeft:
    case kKeyLeftHeld:
      // Left on the first part goes back to the form. Like select, it keeps the new value and the
      // remembered one, so back in the form can still undo it.
      if (f.sub > 0) {
        --f.sub;
      } else {
        f.state &= ~1;
        g_handler = kHandlerForm;
      }
      break;
    case kKeySelect:
      f.state &= ~1;
      g_handler = kHandlerForm;
      break;
    case kKeyBack:
      if (f.old_value != -1 && f.old_field == field) set_field_raw(field, f.old_value);
      f.old_value = -1;
      f.state &= ~1;
      g_handler = kHandlerForm;
      break;
    default: break;
  }
  timerui_draw_field(field);
}

// ---- List ----

void ask(int question) {
  // 1 asks about the focused entry, 2 about the whole list. While it is not 0, list_keys passes
  // each key to question_keys.
  g_view.question = question;
  g_view.answer = 1;  // "No" first
  question_box(question == 1 ? kStatusAskDelete : kStatusAskDeleteAll, g_view.answer);
}

void delete_done(bool all) {
  const int n = timerrec_count();
  store_count();
  // After a single deletion the focus keeps its index, which is now the next entry; if the last
  // one went, it moves up to the new last one.
  if (all || g_view.focus >= n) g_view.focus = n > 0 ? (all ? 0 : n - 1) : 0;
  if (app_current_id() == APP_TIMERREC) timerui_draw_list();
  timerrec_next_event(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (n == 0) timerrec_next_event(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void question_keys(int key) {
  switch (key) {
    case kKeyLeft:
    case kKeyLeftHeld:
      g_view.answer = 0;
      question_box(g_view.question == 1 ? kStatusAskDelete : kStatusAskDeleteAll, 0);
      break;
    case kKeyRight:
    case kKeyRightHeld:
      g_view.answer = 1;
      question_box(g_view.question == 1 ? kStatusAskDelete : kStatusAskDeleteAll, 1);
      break;
    case kKeySelect: {
      const int q = g_view.question;
      const bool yes = g_view.answer == 0;
      // Cleared before the answer is carried out, so the following keys reach the list again
      // whichever answer was given.
      g_view.question = 0;
      close_box();
      if (!yes) break;
      if (q == 1) {
        timerrec_remove(g_view.focus);
        delete_done(false);
      } else {
        while (timerrec_count() > 0) timerrec_remove(0);
        delete_done(true);
      }
      break;
    }
    default: break;
  }
}

void move_focus(int step) {
  const int n = timerrec_count();
  if (n <= 0) return;
  int old = g_view.focus;
  int f = old + step;
  if (f < 0) f = n - 1;
  if (f >= n) f = 0;
  g_view.focus = f;
  timerui_focus(old, f);
}

void list_keys(int key) {
  // An open question comes first; otherwise select would open the form behind the box.
  if (g_view.question) {
    question_keys(key);
    return;
  }
  const int n = timerrec_count();
  switch (key) {
    case kKeyFunction:
      if (n >= TIMERREC_MAX)
        notice(kStatusListFull);
      else
        open_form(TIMERREC_FORM_NEW);
      break;
    case kKeySelect:
      if (n > 0) open_form(TIMERREC_FORM_CHANGE);
      break;
    case kKeyBack:
      // Lets the next timerrec_open draw the list anew with the focus on the first entry.
      g_view.shown = 0;
      app_goto(APP_MAINMENU);
      break;
    case kKeyUp:
    case kKeyUpHeld: move_focus(-1); break;
    case kKeyDown:
    case kKeyDownHeld: move_focus(1); break;
    case kKeyMenu:
      if (n > 0) ask(1);
      break;
    case kKeyRemote:
      if (n > 0) ask(2);
      break;
    default: break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

int timerrec_init() {
  for (int c = 0; c < 6; ++c) g_cols[c] = env_list_for_id(kListIds[c]);
  for (int a = 0; a < 5; ++a) g_alarm[a] = env_list_for_id(kAlarmIds[a]);
  g_view = timerrec_view_t{};
  g_view.form.old_value = -1;
  g_handler = kHandlerList;
  // Must come before validate_list, which sets it when something was repaired.
  g_repaired = false;
  validate_list();
  return 1;
}

int timerrec_count() {
  if (!g_cols[0]) return 0;
  int n = static_cast<int>(g_cols[0]->count);
  // The cap matters to timerrec_next_event, which copies this many entries into an array of
  // TIMERREC_MAX.
  return n < 0 ? 0 : n > TIMERREC_MAX ? TIMERREC_MAX : n;
}

int timerrec_get(int index, timer_entry_t* out) {
  // On a bad index the output is left untouched, so callers that ignore the result clear it first.
  if (!out || index < 0 || index >= timerrec_count()) return -1;
  out->kind = col(kColKind, index);
  out->start = col(kColStart, index);
  out->duration = col(kColDuration, index);
  out->recurrence = col(kColRecurrence, index);
  out->channel = col(kColChannel, index);
  out->use = col(kColUse, index);
  return 1;
}

int timerrec_append(const timer_entry_t& e) {
  if (!g_cols[0] || timerrec_count() >= TIMERREC_MAX) return -1;
  intring_push_back(g_cols[kColKind], e.kind);
  intring_push_back(g_cols[kColStart], static_cast<int32_t>(e.start));
  intring_push_back(g_cols[kColDuration], e.duration);
  intring_push_back(g_cols[kColRecurrence], static_cast<int32_t>(e.recurrence));
  intring_push_back(g_cols[kColChannel], e.channel);
  intring_push_back(g_cols[kColUse], e.use);
  store_count();
  return 1;
}

int timerrec_remove(int index) {
  if (index < 0 || index >= timerrec_count()) return -1;
  // The index goes from all six columns, or the later entries would mix their values. Every later
  // entry moves down by one.
  for (auto* c : g_cols) intring_remove(c, static_cast<uint32_t>(index));
  store_count();
  return 1;
}

// 0 for the alarm, 1 for a timer recording, -1 for anything else.
int timerrec_event_kind(int kind) {
  if (kind >= 1 && kind <= 5) return 0;
  if (kind >= 6 && kind <= 11) return 1;
  return -1;
}

int timerrec_channel_bound(int kind) {
  switch (kind) {
    case 6: return dmb_count_channels(0) + 1;
    case 7: return dmb_count_channels(1) + 1;
    case TIMERREC_KIND_FM: {
      int n = env_get(ENV_FM_PRESET_COUNT);
      // The bound is exclusive, so channels run from 0 to the count. A stored count of -3 gives 1,
      // one of 40 gives 26.
      return (n < 0 ? 0 : n > 25 ? 25 : n) + 1;
    }
    default: return -1;
  }
}

long timerrec_next_event(int mode, int* kind, long* time_out, int* duration, int* recurrence, int* channel,
                         int* index) {
  // Together with the dropped seconds in find_event this rounds to the nearest minute: at 07:59:40
  // an 08:00 entry already counts as due.
  const long now = now_local() + 30;
  source_entry_t alarm{alarm_field(0), alarm_field(1), alarm_field(2), alarm_field(3)};
  if (alarm.kind < 1 || alarm.kind > 5) alarm.kind = 0;
  // Entries not in use stay zeroed, and kind 0 is skipped by the search. The indexes found thus
  // remain those of the stored list.
  source_entry_t list[TIMERREC_MAX] = {};
  const int n = timerrec_count();
  for (int i = 0; i < n; ++i) {
    if (col(kColUse, i) == 0) continue;
    list[i] = {col(kColKind, i), col(kColStart, i), col(kColDuration, i), col(kColRecurrence, i)};
  }
  long ta = 0, tl = 0;
  const int a = find_event(&alarm, 1, mode, now, &ta);
  const int l = find_event(list, n, mode, now, &tl);
  bool take_alarm;
  if (a < 0 && l < 0) {
    if (mode == 1) program_wakeup(0, 0, 0);
    else {
      // Nothing due: the wake-up is cleared only when none is due either.
      clear_wakeup();
    }
    return -1;
  } else if (a < 0 || l < 0) {
    take_alarm = a >= 0;
  } else if (mode == 0) {
    // With both due, the one that started later is taken; on equal times the recording.
    take_alarm = ta > tl;
  } else {
    // A time still ahead beats one that has passed and only comes round tomorrow: at 22:00 a
    // recording at 23:00 goes before an alarm at 07:00.
    const bool fa = ta > now, fl = tl > now;
    if (fa != fl) take_alarm = fa;
    else if (fa) take_alarm = ta <= tl;
    else take_alarm = ta < tl;
  }
  int k, d, r, c, idx;
  long t;
  if (take_alarm) {
    k = alarm.kind;
    t = ta;
    d = alarm_field(2);
    r = alarm_field(3);
    c = alarm_field(4);
    idx = 0;
  } else {
    k = col(kColKind, l);
    t = tl;
    d = col(kColDuration, l);
    r = col(kColRecurrence, l);
    c = col(kColChannel, l);
    idx = l;
  }
  // In mode 1 the output pointers are not filled; the result is the programmed time, or negative
  // on failure.
  if (mode == 1) return program_wakeup(k, t, r);
  if (kind) *kind = k;
  if (time_out) *time_out = t;
  if (duration) *duration = d;
  if (recurrence) *recurrence = r;
  if (channel) *channel = c;
  if (index) *index = idx;
  return t;
}

int timerrec_start_due(int kind, int index, int) {
  const int group = timerrec_event_kind(kind);
  if (group == 1) {
    if (timerrec_count() == 0) return -1;
    // Starting an event uses it up: a recording leaves the list, and the alarm below has its mode
    // set to 0.
    timerrec_remove(index);
    if (g_view.focus >= timerrec_count()) g_view.focus = timerrec_count() > 0 ? timerrec_count() - 1 : 0;
  } else if (group == 0) {
    env_set(ENV_ALARM_MODE, 0);
    clear_wakeup();
  }
  return 1;
}

long timerrec_last_wakeup(int* weekday_byte) {
  if (weekday_byte) *weekday_byte = g_wakeup_byte;
  return g_wakeup;
}

int timerrec_open(int mode) {
  switch (mode) {
    case 1:
      dmb_count_channels(0);
      g_view.form = timerrec_form_t{};
      g_view.form.old_value = -1;
      // A delete question left open when the list was left (a due event
      // takes the screen) is no longer on the panel: kept, the next select
      // would answer it unseen and delete entries, and back would not leave.
      g_view.question = 0;
      g_handler = kHandlerList;
      // Opened again while already shown, the list keeps its focus and is not redrawn.
      if (!g_view.shown) {
        g_view.shown = 1;
        g_view.focus = 0;
        timerui_draw_list();
      }
      if (g_repaired) {
        g_repaired = false;
        notice(kStatusCheckDisk);
      }
      break;
    case 2: g_view.shown = 0; break;
    case 11:
      // Only while the list is up: drawn behind another application's
      // screen, it would cover that screen.
      if (g_view.shown) timerui_draw_list();
      break;
    default: break;
  }
  return 1;
}

int timerrec_key_handler(int key) {
  switch (g_handler) {
    case kHandlerForm: form_keys(key); break;
    case kHandlerSub: sub_keys(key); break;
    default: list_keys(key); break;
  }
  return 1;
}

int timerrec_key_entry(int key) {
  // The key functions draw and take no lock themselves, so this entry holds the toolkit lock
  // around them. Whoever calls timerrec_key_handler directly must hold it already.
  ui_lock();
  timerrec_key_handler(key);
  ui_unlock();
  return 1;
}

long timerrec_form_date() {
  auto& f = g_view.form;
  if ((f.state & ~1) == TIMERREC_FORM_NONE) return 0;
  // Reading can change the form: an empty date becomes the current time here.
  if (f.date <= 4) f.date = now_local();
  return f.date;
}

timerrec_view_t timerrec_view() {
  timerrec_view_t v = g_view;
  // Held outside g_view, so the last notice outlasts the reset of the view in timerrec_init.
  v.last_notice = g_last_notice;
  return v;
}

void timerrec_set_box_hook(void (*hook)(int what, int status, int focus)) {
  g_box_hook = hook;
  g_last_notice = 0;
}

const char* timerrec_state_json() {
  // One string for each thread: the returned pointer holds until the same thread calls again.
  thread_local std::string j;
  j = "{\"timer_shown\": " + std::to_string(g_view.shown);
  j += ", \"timer_focus\": " + std::to_string(g_view.focus);
  j += ", \"timer_form\": " + std::to_string(g_view.form.state);
  j += ", \"timer_field\": " + std::to_string(g_view.form.field);
  j += ", \"timer_question\": " + std::to_string(g_view.question);
  j += ", \"timer_count\": " + std::to_string(timerrec_count());
  j += ", \"timer_entries\": [";
  for (int i = 0; i < timerrec_count(); ++i) {
    timer_entry_t e{};
    timerrec_get(i, &e);
    j += std::string(i ? ", " : "") + "[" + std::to_string(e.kind) + ", " + std::to_string(e.start) + ", " +
         std::to_string(e.duration) + ", " + std::to_string(e.recurrence) + ", " + std::to_string(e.channel) + ", " +
         std::to_string(e.use) + "]";
  }
  j += "], \"alarm_mode\": " + std::to_string(alarm_field(0));
  j += ", \"timer_wakeup\": " + std::to_string(g_wakeup.load()) + "}";
  return j.c_str();
}

namespace {
app_module_t timer_module() {
  app_module_t m{};
  m.id = APP_TIMERREC;
  m.name = "timer";
  m.init = timerrec_init;
  m.open = timerrec_open;
  m.key_entry = timerrec_key_entry;
  return m;
}
const app_module_t kTimerModule = timer_module();
}  // namespace
const app_module_t* timerrec_app_module() { return &kTimerModule; }
