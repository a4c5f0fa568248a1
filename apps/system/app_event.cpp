#include "apps/system/app_event.hpp"

#include <atomic>
#include <glib.h>

#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "apps/system/app_players.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/msgbox.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "apps/photo/photo.hpp"
#include "apps/popup/popup.hpp"
#include "apps/radio/radio.hpp"
#include "apps/recorder/recorder.hpp"
#include "apps/timer/timerrec.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "apps/system/app_status.hpp"
#include "core/filedb.hpp"
#include "core/key.hpp"
#include "core/playlist.hpp"
#include "docview/text/textview.hpp"
#include "docview/viewer/docview.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"

namespace {

// Longest start-reason timer the toolkit's millisecond timeouts can hold: a
// longer event (about 46 days and more) would overflow the 32-bit
// milliseconds and end the event weeks early.
constexpr long kMaxReasonSeconds = 4000000;

// The services of the running player: the schedule, the recorder, the FM
// radio, the broadcast player and the viewers, each through its own entry.
long next_due_entry(app_due_entry_t* out) {
  int kind = 0, duration = 0, recurrence = 0, channel = 0, index = 0;
  long when = 0;
  long start = timerrec_next_event(0, &kind, &when, &duration, &recurrence, &channel, &index);
  if (start < 0) return -1;
  out->kind = kind;
  out->minutes = duration;
  out->repeat = recurrence;
  out->arg = channel;
  out->index = index;
  return start;
}
void program_wakeup_default() { timerrec_next_event(1); }
void start_due_default(int kind, int index, int redraw) { timerrec_start_due(kind, index, redraw); }
void timerrec_open_default(int mode) { timerrec_open(mode); }
void textview_show_default(int mode) { textview_show(mode); }
void docview_show_default(int mode) { docview_show(mode); }
void radio_record_default() { radio_record_toggle(); }
void recorder_start_default(int state) { recorder_start(state); }
void power_on_pause_default() {
  sleep_sec_usec(1, 0);
  app_pause_one_second();
}

const app_event_services_t kDefaults = {
    next_due_entry,        program_wakeup_default, start_due_default,    timerrec_event_kind,
    timerrec_open_default, textview_show_default,  docview_show_default, dmb_start_channel,
    dmb_request_record,    radio_record_default,   recorder_select_kind, recorder_kind_of_alarm,
    recorder_start_default, power_on_pause_default,
};

std::atomic<const app_event_services_t*> g_services{&kDefaults};
const app_event_services_t& svc() { return *g_services.load(); }

// The question and its timer; changed under the toolkit lock.
struct question_t {
  std::atomic<int> state{QUESTION_CLOSED};
  std::atomic<int> choice{CHOICE_YES};
  std::atomic<int> saved_reason{0};
  std::atomic<int> timer_id{0};
  std::atomic<int> timer_mode{0};
  std::atomic<int> last_reason_byte{0};
  ucs2_t text[UI_TEXT_OUT_UNITS] = {};
};
question_t g_q;

void close_box() {
  g_app_state.box_state = 0;
  app_msgbox_close(0);
}

void leave_current_screen() {
  switch (app_current_id()) {
    case APP_PHOTO: photo_command(5002); break;
    case APP_TEXTVIEW: svc().textview_show(2); break;
    case APP_POPUP: popup_key_handler(2); break;
    case APP_TIMERREC: svc().timerrec_open(2); break;
    case APP_DOCVIEW: svc().docview_show(2); break;
    default: break;
  }
}

// Tunes to the stored preset for an FM event when there is one. The index
// comes from the schedule file: one past the 25 preset slots would read
// whatever setting follows them, and one at or past the preset count reads a
// slot that holds no preset (a deleted one keeps its old frequency), so both
// would tune a station nobody chose. The radio then keeps its frequency.
void select_fm_preset(int preset) {
  int count = env_get(ENV_FM_PRESET_COUNT);
  if (count < 1 || preset < 0 || preset > EVENT_MAX_PRESET || preset >= count) return;
  int frequency = env_get(ENV_FM_PRESETS + preset);
  if (frequency < 1) return;
  env_set(ENV_FM_FREQUENCY, frequency);
  env_set(ENV_FM_PRESET_INDEX, preset);
  env_set(ENV_FM_PRESET_MODE, 1);
}

// Opens the question box for a due event; false when there is none to ask about.
bool open_question() {
  app_cancel_event_timer();
  int kind = 0, arg = 0;
  if (app_fetch_due_event(1, &kind, &arg, 0) == 0) {
    svc().program_wakeup();
    return false;
  }
  // The event's group is checked before the box is prepared: for a kind of
  // neither group, box state 2 with no question shown would send every front
  // key to the question, and the next prepared box would ask again, without
  // end.
  int group = svc().event_kind(kind);
  if (group != 0 && group != 1) return false;
  g_q.saved_reason = app_get_start_reason();
  app_msgbox_prepare(1);
  app_msgbox_cancel_timer();
  g_app_state.box_state = 2;
  ucs2_t title[UI_TEXT_OUT_UNITS] = {};
  ui_text(ui_text_current, EVENT_QUESTION_TITLE, 0, title);
  msgbox_draw_title(title);
  const uint16_t* text = app_status_text(group == 1 ? EVENT_STATUS_RECORDING : EVENT_STATUS_ALARM);
  size_t i = 0;
  for (; i + 1 < UI_TEXT_OUT_UNITS && text[i]; ++i) g_q.text[i] = text[i];
  g_q.text[i] = 0;
  g_q.state = QUESTION_WAITING;
  return true;
}

void answer(int choice) {
  app_cancel_event_timer();
  close_box();
  g_q.state = QUESTION_CLOSED;
  if (choice == CHOICE_YES) {
    int saved = g_q.saved_reason.load();
    app_alarm_start(1);
    app_set_start_reason(saved == 1 ? 1 : 2);
    svc().program_wakeup();
  } else if (app_get_start_reason() == 1 && g_app_state.start_reason_timer.load() <= 0) {
    // Woken only for this event: nothing else to do but power off.
    app_set_exit_code(EXIT_POWER_OFF);
  }
}

}  // namespace

void app_event_set_services(const app_event_services_t* services) {
  g_services = services ? services : &kDefaults;
}

const app_event_services_t& app_event_default_services() { return kDefaults; }

int app_fetch_due_event(int mode, int* kind_out, int* arg_out, int arm) {
  int kind_local = 0, arg_local = 0;
  if (!kind_out) kind_out = &kind_local;
  if (!arg_out) arg_out = &arg_local;
  if (mode == 0) svc().power_on_pause();
  app_due_entry_t entry{};
  long start = svc().next_due(&entry);
  if (start < 0) {
    *kind_out = 0;
    if (mode == 0) {
      app_set_current(APP_MAINMENU);
      mainmenu_open(0);
    }
    return 0;
  }
  *kind_out = entry.kind;
  *arg_out = entry.arg - 1;
  if (arm && (entry.repeat == 0 || entry.repeat > 4)) svc().start_due(entry.kind, entry.index, 0);
  long seconds = static_cast<long>(entry.minutes) * 60;
  if (seconds > 0) {
    if (mode != 0) {
      long now = plat_time() + env_get(ENV_CLOCK_OFFSET);
      seconds = start + seconds - now;
      if (seconds < 1) return 0;
    }
    if (seconds > kMaxReasonSeconds) seconds = kMaxReasonSeconds;
    app_arm_reason_timer(static_cast<int>(seconds));
  }
  return 1;
}

int app_alarm_start(int mode) {
  int kind = 0, arg = 0;
  if (app_fetch_due_event(mode, &kind, &arg, 1) == 0) return 0;
  leave_current_screen();
  app_notify_players(PLAYER_STOP);
  if (kind != 0) app_set_current(-1);
  osd_set_bg_mode(0);
  osd_show_top_bar();

  const auto& s = svc();
  bool opened = true;
  switch (kind) {
    case 0:
      if (mode == 0) {
        app_set_current(APP_MAINMENU);
        mainmenu_open(0);
      }
      return 0;
    case 1:
    case 2:
      if (app_resume_or_open(kind, kind == 1 ? 11 : 61, 0) < 0) app_goto(APP_MAINMENU);
      break;
    case 3:
    case 4:
      s.dmb_start_channel(kind - 3, arg);
      app_goto(APP_DMB);
      break;
    case 5:
    case 8:
      select_fm_preset(arg);
      if (kind == 5) {
        app_goto(APP_RADIO);
      } else {
        s.recorder_select_kind(2);
        app_goto(APP_RECORDER);
        s.radio_record_toggle();
      }
      break;
    case 6:
    case 7:
      s.dmb_start_channel(kind - 6, arg);
      s.recorder_select_kind(100);
      app_goto(APP_RECORDER);
      s.dmb_request_record();
      break;
    default: {
      int recorder = kind >= 9 ? s.recorder_kind_of_alarm(kind) : -1;
      if (recorder >= 0) {
        s.recorder_select_kind(recorder);
        app_goto(APP_RECORDER);
        s.recorder_start(0);
      } else {
        opened = false;
      }
      break;
    }
  }
  // An event of a kind nobody starts must not leave the player without a screen.
  if (!opened) app_goto(APP_MAINMENU);
  return 1;
}

void app_event_question(int key) {
  int hold = g_app_state.hold_usb_state.load();
  if (hold != 0 && hold != 5) {
    if (g_q.state.load() == QUESTION_WAITING) {
      app_cancel_event_timer();
      close_box();
      g_q.state = QUESTION_CLOSED;
    }
    return;
  }
  bool waiting = g_q.state.load() == QUESTION_WAITING;
  // "Another box" is one other than the question itself: taken as any box,
  // an alarm flag rising again while the question is up would turn its
  // 10-second answer time-out into a re-ask every 3 seconds that finds its
  // own box each time, and an alarm nobody answers would never start.
  if (key == -1 && !waiting && msgbox_state() > 0) {
    app_arm_event_timer(EVENT_TIMER_SHOW, EVENT_ASK_AGAIN_MS);
    return;
  }
  if (!waiting) {
    // Only a show request opens the question; anything else finds nothing to answer.
    if (key != -1) {
      if (g_app_state.box_state.load() == 2) g_app_state.box_state = 0;
      return;
    }
    if (!open_question()) return;
  }

  int chosen = -1;
  switch (key) {
    case 1: chosen = g_q.choice.load(); break;
    case 3:
    case key_word(KEY_STATE_REPEAT, KEY_LEFT): g_q.choice = CHOICE_YES; break;
    case 4:
    case key_word(KEY_STATE_REPEAT, KEY_RIGHT): g_q.choice = CHOICE_NO; break;
    case -1:
      g_q.choice = CHOICE_YES;
      app_arm_event_timer(EVENT_TIMER_TIMEOUT, EVENT_ANSWER_TIMEOUT_MS);
      break;
    case 0: chosen = CHOICE_YES; break;
    case -2: chosen = CHOICE_NO; break;
    default: return;
  }
  if (chosen < 0) {
    msgbox_show_question(g_q.text, g_q.choice.load());
    return;
  }
  answer(chosen);
}

void app_arm_event_timer(int mode, int milliseconds) {
  int old = g_q.timer_id.exchange(0);
  if (old > 0) g_source_remove(static_cast<guint>(old));
  g_q.timer_mode = mode;
  guint ms = milliseconds > 0 ? static_cast<guint>(milliseconds) : 0u;
  g_q.timer_id = static_cast<int>(g_timeout_add_full(EVENT_TIMER_PRIORITY, ms, app_event_timer_cb, nullptr, nullptr));
}

void app_cancel_event_timer() {
  int old = g_q.timer_id.exchange(0);
  if (old > 0) g_source_remove(static_cast<guint>(old));
  g_q.timer_mode = 0;
}

int app_event_timer_cb(void*) {
  switch (g_q.timer_mode.load()) {
    case EVENT_TIMER_SHOW:
      // Drawing from a toolkit timeout takes the lock like every other drawer.
      ui_lock();
      app_event_question(-1);
      ui_unlock();
      return 1;
    case EVENT_TIMER_TIMEOUT:
      ui_lock();
      app_event_question(0);
      app_cancel_event_timer();
      ui_unlock();
      return 0;
    default:
      app_cancel_event_timer();
      return 0;
  }
}

void app_watch_alarm_flag(int8_t* record) {
  int8_t* rec = record ? record : sysdev_status_record();
  if (!rec) return;
  int byte = rec[STATUS_REASON];
  if (byte == EVENT_REASON_ALARM && g_q.last_reason_byte.load() != EVENT_REASON_ALARM) {
    rec[STATUS_REASON] = 0;
    if (record) {
      g_q.last_reason_byte = 0;
      sysdev_disk_power_on();
      ui_lock();
      app_arm_power_timers(1);  // the timer words are written under the lock
      app_event_question(-1);
      ui_unlock();
    }
  }
  g_q.last_reason_byte = byte;
}

int app_event_question_state() { return g_q.state.load(); }
int app_event_choice() { return g_q.choice.load(); }
int app_event_timer_mode() { return g_q.timer_mode.load(); }

void app_event_reset() {
  app_cancel_event_timer();
  g_q.state = QUESTION_CLOSED;
  g_q.choice = CHOICE_YES;
  g_q.saved_reason = 0;
  g_q.last_reason_byte = 0;
}

void app_pause_one_second() { sleep_sec_usec(1, 0); }
