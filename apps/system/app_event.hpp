// Due timer events: starting the application of an alarm or timer recording
// when the clock wakes the player or raises its alarm, and the question box
// ("Start alarm?", "Start timer recording?") asked while the player is in use.
#pragma once
#include <cstdint>

enum : int {
  EVENT_TIMER_PRIORITY = 200,
  EVENT_ASK_AGAIN_MS = 3000,
  EVENT_ANSWER_TIMEOUT_MS = 10000,
  EVENT_TIMER_SHOW = 1,
  EVENT_TIMER_TIMEOUT = 2,
  EVENT_QUESTION_TITLE = 217,
  EVENT_STATUS_RECORDING = 22,  // "Start timer recording?"
  EVENT_STATUS_ALARM = 23,      // "Start alarm?"
  EVENT_REASON_ALARM = 2,       // status record byte 11 when the alarm rises
  EVENT_MAX_PRESET = 24,
};

// Question state and choice words.
enum : int { QUESTION_CLOSED = 0, QUESTION_WAITING = 1, QUESTION_ANSWERED = 2 };
enum : int { CHOICE_YES = 0, CHOICE_NO = 1 };

// The schedule's entry that is due now.
struct app_due_entry_t {
  int kind;     // 1..11, see app_alarm_start
  int minutes;  // duration, 0 for none
  int repeat;   // 0 once, 1..4 repeating, above 4 once
  int arg;      // channel or preset, counted from 1
  int index;    // entry index in the schedule
};

// What the due events need of the schedule (timer list), the recorder, the
// broadcast player and the viewers. The defaults stand in until those modules
// exist: no entry is ever due, screens and recorders are not touched, and the
// kind mappings are the schedule's documented ones. Tests install their own.
struct app_event_services_t {
  // timerrec_next_event in mode 0: the entry's start time (local clock), negative when none.
  long (*next_due)(app_due_entry_t* out);
  // timerrec_next_event in mode 1: programs the next wake-up alarm.
  void (*program_wakeup)();
  void (*start_due)(int kind, int index, int zero);
  int (*event_kind)(int kind);  // 0 alarm, 1 timer recording, -1 neither
  void (*timerrec_open)(int mode);
  void (*textview_show)(int mode);
  void (*docview_show)(int mode);
  void (*dmb_start_channel)(int band, int channel);
  void (*dmb_request_record)();
  void (*radio_record_toggle)();
  void (*recorder_select_kind)(int kind);
  int (*recorder_kind_of_alarm)(int kind);
  void (*recorder_start)(int zero);
  // The pause before the query at power-on (one second, then app_pause_one_second).
  void (*power_on_pause)();
};

// Installs the services (null restores the defaults).
void app_event_set_services(const app_event_services_t* services);
const app_event_services_t& app_event_default_services();

// mode 0 at power-on, 1 while running. Result 1 when an event is due (and not over).
int app_fetch_due_event(int mode, int* kind_out, int* arg_out, int arm);
int app_alarm_start(int mode);
// -1 shows, 0 is the time-out, -2 cancels; other values are key words (low 12 bits).
void app_event_question(int key);
void app_arm_event_timer(int mode, int milliseconds);
void app_cancel_event_timer();
int app_event_timer_cb(void* unused);
// record: the status monitor's copy of the status record, or null to read it here.
void app_watch_alarm_flag(int8_t* record);

// Inspection and reset (tests).
int app_event_question_state();
int app_event_choice();
int app_event_timer_mode();
void app_event_reset();
// The one-second pause of the start-up and of the query at power-on.
void app_pause_one_second();
