// Timer recording and the alarm (application 13): the list of up to ten
// timer recordings kept column-wise in the schedule slots, the one alarm in
// settings 91..95, the search for the event that is due or comes next, the
// programming of the clock's wake-up, and the list and form screens.
#pragma once
#include <ctime>

enum : int {
  TIMERREC_MAX = 10,
  TIMERREC_FIELDS = 7,
  TIMERREC_KIND_FIRST = 6,   // DMB TV recording
  TIMERREC_KIND_FM = 8,
  TIMERREC_KIND_LAST = 11,   // built-in microphone
  TIMERREC_ONCE = 0,
  TIMERREC_DAILY = 1,
  TIMERREC_WEEKDAYS = 2,
  TIMERREC_DATED = 3,        // the form's "Scheduled Date"; stored as the date itself
  TIMERREC_MAX_DURATION = 360,
  TIMERREC_LAST_YEAR = 2037,
  // Form states.
  TIMERREC_FORM_NONE = 0,
  TIMERREC_FORM_NEW = 10,
  TIMERREC_FORM_CHANGE = 20,
};

// One timer recording as its six columns hold it.
struct timer_entry_t {
  int kind;        // 6..11
  long start;      // seconds, local calendar time
  int duration;    // minutes, 0 continuous
  long recurrence; // 0 once, 1 daily, 2 weekdays, above 4 the date of a dated entry
  int channel;     // 0 recently tuned, n the n-th channel or FM preset
  int use;         // 1 enabled
};

int timerrec_init();
int timerrec_open(int mode);
int timerrec_key_entry(int key);
int timerrec_key_handler(int key);
int timerrec_event_kind(int kind);
long timerrec_next_event(int mode, int* kind, long* time, int* duration, int* recurrence, int* channel, int* index);
// The same search without the fields: 1 when an event was found, else -1.
inline int timerrec_next_event(int mode) {
  return timerrec_next_event(mode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) < 0 ? -1 : 1;
}
int timerrec_start_due(int kind, int index, int redraw);

// List access (the screens and tests).
int timerrec_count();
int timerrec_get(int index, timer_entry_t* out);
// Appends an entry to the six columns; -1 when the list is full.
int timerrec_append(const timer_entry_t& e);
int timerrec_remove(int index);

// The wake-up the last mode-1 search programmed (clock time, weekday byte), -1 when cleared.
long timerrec_last_wakeup(int* weekday_byte);

// Screen state for the screens and tests.
struct timerrec_form_t {
  int state;        // TIMERREC_FORM_*, +1 while a date or time field is edited
  int field;        // 0 use, 1 kind, 2 channel, 3 recurrence, 4 date, 5 time, 6 duration
  int sub;          // sub-field of the date (year, month, day) or time (hour, minute)
  int values[TIMERREC_FIELDS];  // use, kind, channel, recurrence, (unused), (unused), duration
  long date;        // seconds, 0 none
  long time;        // seconds
  long old_value;   // before the first change of the focused field, -1 none
  int old_field;
};
struct timerrec_view_t {
  int shown;
  int focus;
  int question;     // 0 none, 1 delete one, 2 delete all
  int answer;       // 0 Yes, 1 No
  timerrec_form_t form;
  int last_notice;  // status of the last warning, 0 none
};
timerrec_view_t timerrec_view();
// The open form's date, which becomes today's when it has none (the date
// field asks for it when it is drawn); 0 without an open form.
long timerrec_form_date();
// Replaces the message boxes (tests): what is TIMERREC_BOX_*, the status
// shown, the focused answer of a question.
enum : int { TIMERREC_BOX_MESSAGE = 0, TIMERREC_BOX_QUESTION = 1, TIMERREC_BOX_CLOSE = 2 };
void timerrec_set_box_hook(void (*hook)(int what, int status, int focus));
int timerrec_channel_bound(int kind);

// ---- The screens ----
void timerui_draw_list();
void timerui_focus(int old_row, int row);
void timerui_remove_row(int row);
void timerui_draw_form();
void timerui_draw_field(int field);
// The texts of a row (tests): mode, date, time and duration columns.
struct timerui_row_t {
  char mode[160];
  char date[32];
  char time[16];
  char duration[48];
  int use_cell;
};
void timerui_row_text(const timer_entry_t& e, timerui_row_t* out);
// The schedule's record in the state dump.
const char* timerrec_state_json();

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* timerrec_app_module();
