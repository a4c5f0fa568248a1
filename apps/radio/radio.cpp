// The FM radio: tuner control, presets, step, seek, auto scan and recording.
#include "apps/radio/radio.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "apps/common/app_module.hpp"
#include "apps/popup/popup.hpp"
#include "apps/recorder/recorder.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/key.hpp"
#include "core/charset.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "apps/system/app_players.hpp"
#include "core/msgq.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "core/volume.hpp"
#include "engine/engine.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"

namespace {

// Limits and step in kHz, indexed by the stored region number. Entry 0 spans 87500 to 108000 in
// steps of 100, so 205 steps and 206 channels; entry 1 uses steps of 50. The index is checked
// against RADIO_REGIONS before it is used.
constexpr fm_band_t kBands[RADIO_REGIONS] = {
    {87500, 108000, 100}, {80600, 110300, 50}, {87500, 108000, 50},
    {76000, 90000, 50},   {87500, 108000, 100}, {87500, 108000, 100},
};

// Keys (the key word's low 12 bits).
enum : int {
  kKeySelect = KEY_SELECT, kKeyBack = KEY_BACK, kKeyLeft = KEY_LEFT, kKeyRight = KEY_RIGHT, kKeyUp = KEY_UP,
  kKeyDown = KEY_DOWN, kKeyFunction = KEY_FUNCTION, kKeyMenu = KEY_MENU, kKeyPreset = KEY_NINTH,
  kKeyLongBack = key_word(KEY_STATE_LONG, KEY_BACK), kKeyViewerBack = key_word(KEY_STATE_LONG, KEY_NINTH),
  kKeyUpHeld = key_word(KEY_STATE_REPEAT, KEY_UP), kKeyDownHeld = key_word(KEY_STATE_REPEAT, KEY_DOWN),
  // These two serve as range bounds: the key handler compares against them with < and <=, so the
  // codes of the four arrow keys must stay in one run from KEY_LEFT to KEY_DOWN.
  kKeyReleaseFirst = key_word(KEY_STATE_REPEAT_RELEASE, KEY_LEFT),
  kKeyReleaseLast = key_word(KEY_STATE_REPEAT_RELEASE, KEY_DOWN),
};

constexpr int kTimeoutPriority = 200;
// These are only the gaps between timer calls. A seek tick that tests a station sleeps 2000 +
// 100000 + 5 x 50000 + 500 microseconds, about 350 ms, inside the callback itself.
constexpr int kSeekMs = 30, kScanMs = 50, kRecordCommandMs = 1000;
constexpr int kStatusPresetFull = 3, kStatusRegistered = 4, kStatusNodesOver = 10;
constexpr int kStatusDiskFull = -310, kStatusRecordFailed = -300, kStatusTooBig = -330;
constexpr uint64_t kMinFreeBytes = 1048576;
constexpr int kTitleHandover = 41;
constexpr int kIconClear = 11, kIconRadio = 6, kIconHalted = 7, kIconLine = 3;
constexpr int kRecordKindFm = 2;
constexpr int kInputFm = 2, kGainFm = 6;
constexpr int kNameUnits = 128;

// A station met by the scan. The level ranks stations when there are more of them than preset
// slots.
struct candidate_t {
  int khz;
  int level;
};

// Cleared with memset, so it must stay plain data. The zero state therefore has to be a valid
// start: nothing shown, nothing recording, no scan step taken.
struct radio_state_t {
  int mode;
  fm_band_t band;
  int handover;
  int shown;
  int recording;
  // 2 from the moment the popup is opened until the next engine message, otherwise 1. It tells
  // MSG_REENTER that the screen is still built.
  int shell_state;
  // 0 or 1 prepares a scan on the next tick, 2 sweeps the band, 3 settles the presets. It goes
  // back to 0 at the end.
  int scan_state;
  int direction;
  int continue_flag;
  // 0 while searching, 1 for a station just found within a tick, 2 once the seek has landed on it.
  // At 2 the next tick steps twice to get clear of that station.
  int seek_state;
  int pending_error;
  candidate_t candidates[RADIO_CANDIDATES];
};

radio_state_t g_radio;
// Counts repeats of a held step key. Zero marks the start of a new hold, so whatever ends a hold
// or a seek must reset it.
int g_hold_count = 0;
int g_hold_start = 0;
// Where the radio goes back to if a scan ends without storing a preset.
int g_return_khz = 0;
int g_first_found = 0;
int g_next_khz = 0;
int g_scan_presets = 0;
int g_scan_candidates = 0;
int g_last_level = 0;
int g_previous_khz = 0;
int g_jump = 2;
// Lowest level accepted as a station: 1 for a scan, 2 for a seek.
int g_threshold = 1;
// The last command asked for: 0 start, 1 pause, 2 resume. The select key also reads it to tell
// whether the recording is paused, so it changes at once, before the engine hears of it.
int g_record_command = 0;
guint g_scan_timer = 0;
// A nonzero id means that the seek is running; the key handler decides on this before anything
// else. The scan timer's id is used the same way.
guint g_seek_timer = 0;
guint g_record_timer = 0;
std::atomic<int64_t> g_start_time{0};
int g_qid = -1;
uint16_t g_name[kNameUnits + 1] = {};
void (*g_sleep_hook)(long) = nullptr;

int g_last_notice = 0;
void (*g_notice_hook)(int, int) = nullptr;

// A message box with a status, remembered for inspection.
void notice(int title, int status) {
  g_last_notice = status;
  if (g_notice_hook)
    g_notice_hook(title, status);
  else
    app_msgbox_show(title, status, 0);
}

// Blocks the calling thread, which for seek and scan is the one running the timer callbacks. 50000
// becomes 0 seconds and 50000 microseconds; the hook lets a caller replace the real wait.
void pause_us(long us) {
  if (g_sleep_hook)
    g_sleep_hook(us);
  else
    sleep_sec_usec(us / 1000000, us % 1000000);
}

// Any value other than RADIO_DIR_DOWN counts as up.
bool is_down(int direction) { return direction == RADIO_DIR_DOWN; }

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The preset count, index and slots as the settings hold them, kept inside
// the grid: a damaged or hand-edited store never indexes past it.
int preset_count() { return clamp_int(env_get(ENV_FM_PRESET_COUNT), 0, RADIO_PRESETS); }
int preset_index() { return clamp_int(env_get(ENV_FM_PRESET_INDEX), 0, RADIO_PRESETS - 1); }
// An index outside the grid reads as 0, the same as an empty slot, so callers test for a value
// above 0.
int preset_at(int i) { return i >= 0 && i < RADIO_PRESETS ? env_get(ENV_FM_PRESETS + i) : 0; }
void set_preset(int i, int khz) {
  if (i >= 0 && i < RADIO_PRESETS) env_set(ENV_FM_PRESETS + i, khz);
}

int frequency() { return env_get(ENV_FM_FREQUENCY); }

// Takes the id by reference and zeroes it, so a second call does nothing. GLib complains when
// asked to remove an id that is already gone.
void remove_source(guint& id) {
  if (id) g_source_remove(id);
  id = 0;
}

// Moves only the tuner. The stored frequency and the display are separate, and callers that want
// all three to agree must set them too.
void tune(int khz) { sysdev_req11(khz); }

void show(int khz, int preset_number) { fmui_show_frequency(khz, preset_number); }

void ui_text_to(int id, ucs2_t* out) {
  if (ui_text(ui_text_current, id, 0, out) != 0) out[0] = 0;
}

void record_softkeys(int state) {
  recorder_soft_keys(state);
  // Idle, the recorder draws only its own key: the radio's keys beside it,
  // which the recording's labels covered, come back here.
  if (state == 0) fmui_softkeys();
}
void record_clock_start() {
  recorder_clock_start();
}
void record_clock_stop(int paused) {
  recorder_clock_stop(paused);
}

void draw_record_bar(const uint16_t* name) {
  recorder_draw_panel(kRecordKindFm);
  recorder_show_name(name);
}

// ---- Record commands ----

int record_command_fire(void*) {
  // Returning 0 makes GLib drop this timer, so its id is forgotten first; otherwise the next
  // record_command would try to remove a source that no longer exists.
  g_record_timer = 0;
  switch (g_record_command) {
    case 0: engine_post(ENG_MSG_TYPE_CMD, APP_RADIO, ENG_CMD_REC_START, 0, g_qid); break;
    case 1:
      // Pause goes out only while the engine is busy and resume only while it is not, so a command
      // that no longer fits the engine's state is dropped.
      if (engine_is_busy()) engine_post(ENG_MSG_TYPE_CMD, APP_RADIO, ENG_CMD_REC_PAUSE, 0, g_qid);
      break;
    case 2:
      if (!engine_is_busy()) engine_post(ENG_MSG_TYPE_CMD, APP_RADIO, ENG_CMD_REC_RUN, 0, g_qid);
      break;
    default: break;
  }
  return 0;
}

// Delays the command by a second and lets a newer one replace it. Pause at 0 ms and resume at 400
// ms leave a single resume firing at 1400 ms; if the engine is still busy then, nothing is posted
// and the recording simply goes on.
void record_command(int mode) {
  g_record_command = mode;
  remove_source(g_record_timer);
  g_record_timer = ui_timeout_add(kRecordCommandMs, record_command_fire, nullptr, kTimeoutPriority);
}

// ---- Seek ----

void seek_end() {
  remove_source(g_seek_timer);
  g_hold_count = 0;
  sysdev_req15_off();
}

int seek_timer_cb(void*) { return radio_seek_tick(); }

// The direction is the held key's own code, which lets the key handler compare later repeats with
// it. A seek already running is ended first, so there is never more than one seek timer.
void seek_begin(int direction) {
  g_threshold = 2;
  g_first_found = 0;
  g_radio.direction = direction;
  if (g_seek_timer) seek_end();
  g_seek_timer = ui_timeout_add(kSeekMs, seek_timer_cb, nullptr, kTimeoutPriority);
}

// ---- Scan ----

int scan_timer_cb(void*) { return radio_scan_tick(); }

// Appends to the grid while the scan runs. Once the grid is full further stations are not stored
// here, but scan_found still collects them as candidates for the final choice.
void scan_store_preset(int khz) {
  if (g_scan_presets >= RADIO_PRESETS) return;
  int k = g_scan_presets;
  fmui_preset_cell(k, khz, 1);
  set_preset(k, khz);
  env_set(ENV_FM_PRESET_COUNT, k + 1);
  g_scan_presets = k + 1;
}

void scan_finish_step() {
  // With nothing found the presets stay empty and the old frequency returns. Otherwise preset mode
  // is switched on and the first preset is tuned.
  if (g_scan_presets == 0) {
    env_set(ENV_FM_FREQUENCY, g_return_khz);
    show(g_return_khz, -1);
  } else {
    env_set(ENV_FM_PRESET_MODE, 1);
    env_set(ENV_FM_PRESET_INDEX, 0);
    fmui_preset_label(1, 1);
    if (g_scan_candidates > RADIO_PRESETS) {
      candidate_t* c = g_radio.candidates;
      // Picks the strongest stations, then puts them back in frequency order. With two slots and
      // candidates 88100 at level 3, 95000 at 7 and 101000 at 5, the grid gets 95000 and 101000.
      // The stable sort lets the lower frequency win a tie. The second sort stays in range only
      // because there are more candidates than slots.
      std::stable_sort(c, c + g_scan_candidates, [](const candidate_t& a, const candidate_t& b) { return a.level > b.level; });
      std::sort(c, c + RADIO_PRESETS, [](const candidate_t& a, const candidate_t& b) { return a.khz < b.khz; });
      env_set(ENV_FM_PRESET_COUNT, RADIO_PRESETS);
      for (int i = 0; i < RADIO_PRESETS; ++i) {
        set_preset(i, c[i].khz);
        fmui_preset_cell(i, c[i].khz, 1);
      }
    }
    int khz = preset_at(0);
    fmui_preset_cell(0, khz, 2);
    show(khz, 1);
    env_set(ENV_FM_FREQUENCY, khz);
  }
  g_radio.scan_state = 0;
  tune(frequency());
  remove_source(g_scan_timer);
  app_arm_power_timers(0);
}

// radio_seek has already stored the station as the current frequency. With a step of 100, a sweep
// at 94900 finds 95000; at 95000 it finds 95000 again, which is not above the previous one. The
// jump grows to 4, the next frequency becomes 95400 and the tick adds one more step, so the search
// resumes at 95500, clear of the old station.
void scan_found(int level) {
  int f = frequency();
  if (f > g_previous_khz) {
    g_jump = 2;
    scan_store_preset(f);
    if (g_scan_candidates < RADIO_CANDIDATES) g_radio.candidates[g_scan_candidates++] = {f, level};
    g_previous_khz = f;
    g_last_level = level;
  } else {
    // Fell back on a station already known: jump further ahead.
    g_jump = std::min(g_jump + 2, 4);
    pause_us(2000);
    g_next_khz = f + g_radio.band.step * g_jump;
    tune(g_next_khz);
  }
}

// ---- Radio start and keys ----

void status_icons(int cell309, int cell291) {
  osd_icon_309(cell309);
  osd_icon_291(cell291);
}

void stop_tuner_and_recording() {
  app_set_start_reason(0);
  if (g_radio.recording) radio_record_toggle();
  sysdev_req10_stop();
}

// Builds the screen only if it is not up, then restores the labels, clock and file name of a
// recording that went on without it. The flag must be set before radio_start, which programs the
// tuner only when it is.
void open_screen() {
  if (!g_radio.shown) {
    fmui_build();
    radio_set_region(env_get(ENV_FM_REGION));
    if (g_radio.recording) {
      record_softkeys(1);
      record_clock_start();
      draw_record_bar(g_name);
    }
  }
  g_radio.shown = 1;
}

// A fresh start with the screen: the tuner on, the screen built.
void start_anew() {
  sysdev_req43();
  g_start_time = static_cast<int64_t>(plat_time());
  open_screen();
  radio_start();
  // The tuner plays again: a radio halted before listens now. Left halted,
  // its keys would neither step nor seek, and back would clear the player
  // slots and icons while the tuner plays on, so that nothing could stop it.
  if (g_radio.mode == RADIO_MODE_HALTED) g_radio.mode = RADIO_MODE_LISTENING;
  g_radio.handover = 0;
}

void preset_toggle() {
  if (preset_count() < 1) return;
  int on = env_get(ENV_FM_PRESET_MODE) == 1 ? 0 : 1;
  env_set(ENV_FM_PRESET_MODE, on);
  int index = preset_index();
  if (on) {
    // Turning presets on moves to the selected slot's frequency, unless the slot is empty. Turning
    // them off keeps the frequency as it is and only leaves the grid.
    int khz = preset_at(index);
    if (khz > 0) env_set(ENV_FM_FREQUENCY, khz);
  }
  fmui_preset_cell(index, preset_at(index), on ? 2 : 1);
  fmui_preset_label(on, index + 1);
  show(frequency(), on ? index + 1 : -1);
  tune(frequency());
}

// The first three repeats (counts 0, 1 and 2) step one channel each and the fourth starts a seek.
// From then on the key handler takes the keys itself while the seek timer runs. In preset mode a
// hold just keeps stepping.
void held_key(int key) {
  if (g_hold_count == 0) g_hold_start = frequency();
  bool preset_mode = env_get(ENV_FM_PRESET_MODE) == 1;
  if (preset_mode || g_hold_count <= 2) {
    radio_step(key);
  } else if (g_hold_count == 3) {
    seek_begin(key);
  }
  ++g_hold_count;
}

// Leaving does not stop the tuner in plain listening, so the radio plays on behind the menu. Only
// a radio handed over from the recorder is stopped here; a halted one just gives up its icons and
// player slots.
void leave_to_menu() {
  sysdev_disk_power_on();
  if (g_radio.mode == RADIO_MODE_HALTED) {
    status_icons(kIconClear, kIconClear);
    app_slot_set(SLOT_BACKGROUND, -1);
    app_slot_set(SLOT_FOREGROUND, -1);
    app_set_media_kind(-1);
  } else if (g_radio.mode == RADIO_MODE_RECORDING) {
    if (g_radio.recording) radio_record_toggle();
  }
  if (g_radio.handover) {
    if (g_radio.recording) radio_record_toggle();
    sysdev_req10_stop();
    status_icons(kIconClear, kIconClear);
  }
  g_radio.mode = RADIO_MODE_LISTENING;
  g_radio.scan_state = 0;
  radio_leave_reset();
  app_goto(APP_MAINMENU);
}

void to_ucs2_name(const char* utf8) {
  std::memset(g_name, 0, sizeof g_name);
  size_t written = 0;
  charset_convert_retry(utf8, std::strlen(utf8), "UTF-8", "UCS-2LE", '?', g_name, kNameUnits * sizeof(uint16_t),
                        nullptr, &written);
  // The converter reports bytes and a unit has two: 24 bytes put the terminator at index 12. The
  // clamp keeps it within the one extra unit of the array.
  g_name[std::min<size_t>(written / 2, kNameUnits)] = 0;
}

// The caller has already set the recording flag, so each failure must clear it again or the next
// toggle would try to stop a recording that never began. The engine gets the path through shared
// memory, and it has to be there before the start command goes out a second later.
int record_start() {
  engine_shared.position_s = 0;
  uint64_t total = 0, free_bytes = 0;
  if (filedb_disk_space(&total, &free_bytes) < 0 || free_bytes < kMinFreeBytes) {
    notice(TITLE_WARNING, kStatusDiskFull);
    g_radio.recording = 0;
    return 0;
  }
  recorder_select_kind(kRecordKindFm);
  char rel[FILEDB_PATH_BYTES] = {};
  if (filedb_new_record_name2("RADIO", nullptr, "mp3", rel) < 0 || !rel[0]) {
    notice(TITLE_ERROR, kStatusRecordFailed);
    g_radio.recording = 0;
    return 0;
  }
  std::snprintf(engine_shared.path, sizeof engine_shared.path, "/mnt/hdd%s", rel);
  const char* slash = std::strrchr(engine_shared.path, '/');
  to_ucs2_name(slash ? slash + 1 : engine_shared.path);
  // A recording can start while another application is in front; then nothing of its panel is
  // drawn.
  bool current = app_current_id() == APP_RADIO;
  if (current) recorder_show_name(g_name);
  if (filedb_free_nodes() <= 4) {
    notice(TITLE_WARNING, kStatusNodesOver);
    g_radio.recording = 0;
    return 0;
  }
  if (current) {
    record_softkeys(1);
    record_clock_start();
  }
  record_command(0);
  g_radio.mode = RADIO_MODE_RECORDING;
  return 1;
}

int record_stop() {
  app_set_start_reason(0);
  if (app_current_id() == APP_RADIO) record_softkeys(0);
  record_clock_stop(0);
  // Drops a command still waiting. A recording stopped within its first second has not been
  // started in the engine, so the start must not fire afterwards; the engine is then not active
  // and the result stays 1.
  remove_source(g_record_timer);
  int result = 1;
  if (engine_recording_active()) {
    result = engine_post(ENG_MSG_TYPE_CMD, APP_RADIO, ENG_CMD_REC_STOP, 0, g_qid);
    // Waits for the stop command to be dealt with before the mode changes, so callers that stop
    // the tuner next do so after the recording.
    engine_command_wait(-1);
  }
  g_radio.mode = RADIO_MODE_LISTENING;
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {
bool g_init_done = false;

// Clears the radio's state and opens the engine inbox (1, or the packed
// error of the failed open).
int reset_state() {
  // The timer ids lie outside this struct and are not touched, so running timers must be removed
  // before a reset.
  std::memset(&g_radio, 0, sizeof g_radio);
  g_radio.shell_state = 1;
  g_radio.band = kBands[RADIO_DEFAULT_REGION];
  g_hold_count = g_hold_start = g_return_khz = g_first_found = 0;
  g_next_khz = g_scan_presets = g_scan_candidates = g_last_level = g_previous_khz = 0;
  g_jump = 2;
  g_threshold = 1;
  g_record_command = 0;
  int region = env_get(ENV_FM_REGION);
  // A stored region out of range leaves the default band set above.
  if (region >= 0 && region < RADIO_REGIONS) g_radio.band = kBands[region];
  g_qid = msgq_open(MSGQ_KEY_ENGINE);
  if (g_qid < 0) {
    result_code_t w = 1;
    result_set_field(&w, RESULT_CLASS_SYSCALL, RESULT_FIELD_CLASS);
    result_set_field(&w, RESULT_SUBMODULE_QUEUE, RESULT_FIELD_SUBMODULE);
    return w;
  }
  return 1;
}
}  // namespace

// Runs once: a second call leaves a running radio as it is.
int radio_init() {
  if (g_init_done) return 1;
  const int r = reset_state();
  // Only success is remembered, so after a failed open a later call tries again.
  if (r == 1) g_init_done = true;
  return r;
}

// An unknown region keeps the current band if that is usable. The band must have a positive step
// and a maximum above its minimum.
void radio_set_region(int region) {
  if (region >= 0 && region < RADIO_REGIONS) {
    g_radio.band = kBands[region];
  } else if (g_radio.band.step <= 0 || g_radio.band.maximum <= g_radio.band.minimum) {
    // Never keep limits that stall a seek or divide by zero.
    g_radio.band = kBands[0];
  }
  int shown_region = region >= 0 && region < RADIO_REGIONS ? region : 0;
  fmui_band_label(shown_region, g_radio.band.minimum, g_radio.band.maximum);
}

int radio_start() {
  int f = frequency();
  int preset_mode = env_get(ENV_FM_PRESET_MODE) == 1;
  int index = preset_mode ? preset_index() : -1;
  int result = 1;
  // Without the shown flag the tuner is not programmed at all and only the icons are set. The
  // background start raises the flag around its call for this reason.
  if (g_radio.shown) {
    fmui_preset_label(preset_mode, index + 1);
    show(f, index >= 0 ? index + 1 : -1);
    if (preset_mode) fmui_preset_cell(index, preset_at(index), 2);
    sysdev_req16(kInputFm);
    sysdev_req36_37(kGainFm);
    result = sysdev_req9_start(f);
    sysdev_req33(env_get(ENV_FM_STEREO));
  }
  status_icons(kIconRadio, kIconLine);
  sysdev_req22(1);
  return result;
}

int radio_on_engine_msg(int code) {
  g_radio.scan_state = 0;
  switch (code) {
    case MSG_REENTER:
      if (g_radio.shell_state == 2) {
        record_softkeys(g_radio.recording ? 1 : 0);
        radio_start();
      } else {
        open_screen();
        radio_start();
      }
      break;
    case MSG_LEAVE_SCREEN: radio_leave_reset(); break;
    case MSG_START:
      start_anew();
      volume_fade_in();
      break;
    case MSG_STOP_FOR_BROWSER: {  // background start
      sysdev_req43();
      g_start_time = static_cast<int64_t>(plat_time());
      g_radio.shown = 1;
      radio_start();
      // Nothing was built, so the flag goes back down; otherwise open_screen would later skip
      // building the screen.
      g_radio.shown = 0;
      volume_fade_in();
      break;
    }
    case MSG_FROM_RECORDER: {
      start_anew();
      ucs2_t title[UI_TEXT_OUT_UNITS];
      ui_text_to(kTitleHandover, title);
      osd_title(title);
      app_set_current(APP_RADIO);
      // Has to follow start_anew, which clears it. While set, the back key stops the tuner as well
      // as leaving.
      g_radio.handover = 1;
      static const char kStandBy[] = "     Stand by";
      uint16_t standby[sizeof kStandBy] = {};
      // Copies the 13 characters and leaves the zeroed 14th unit as terminator.
      for (size_t i = 0; i + 1 < sizeof kStandBy; ++i) standby[i] = static_cast<uint16_t>(kStandBy[i]);
      draw_record_bar(standby);
      volume_fade_in();
      break;
    }
    case MSG_STOP:
      stop_tuner_and_recording();
      radio_leave_reset();
      g_radio.mode = RADIO_MODE_LISTENING;
      status_icons(kIconClear, kIconClear);
      break;
    case MSG_HALT:
      stop_tuner_and_recording();
      // On screen the radio stays halted so that select can start it again. In the background
      // nobody can resume it from here, so the icons and the background slot are given up.
      if (g_radio.shown) {
        status_icons(kIconHalted, kIconLine);
        g_radio.mode = RADIO_MODE_HALTED;
      } else {
        status_icons(kIconClear, kIconClear);
        app_slot_set(SLOT_BACKGROUND, -1);
        g_radio.mode = RADIO_MODE_LISTENING;
      }
      break;
    case NOTE_ERROR: {
      ui_lock();
      record_softkeys(0);
      record_clock_stop(0);
      g_radio.mode = RADIO_MODE_LISTENING;
      g_radio.recording = 0;
      int error = g_radio.pending_error;
      // The recording flag was cleared just above, so this toggle starts a new recording: one that
      // grew too big continues in a new file, without a message.
      if (error == kStatusTooBig) {
        radio_record_toggle();
      } else if (g_radio.shown) {
        int fallback = app_status_or_default(error, 2);
        notice(TITLE_ERROR, fallback != 0 ? fallback : error);
      }
      ui_unlock();
      break;
    }
    default: break;
  }
  g_radio.shell_state = 1;
  return 1;
}

int radio_key_entry(int key) {
  ui_lock();
  int r = radio_key_handler(key);
  ui_unlock();
  return r;
}

int radio_key_handler(int key) {
  if (g_seek_timer) {
    // While a seek runs it takes all keys. A repeat in its direction asks it to run on past
    // stations, any other press withdraws that.
    if ((key == RADIO_DIR_DOWN || key == RADIO_DIR_UP) && key == g_radio.direction) {
      g_radio.continue_flag = 1;
    } else if (key < kKeyReleaseFirst) {
      g_radio.continue_flag = 0;
      g_hold_count = 0;
    } else {
      g_radio.continue_flag = 0;
      g_hold_count = 0;
      // On release the seek ends at once if it rests on a station; otherwise it goes on to the
      // next one and stops there.
      if (g_radio.seek_state == 2) seek_end();
    }
    return 1;
  }
  if (g_scan_timer) {
    // Any key breaks off a scan. The presets found so far are kept; with none, the radio stays
    // where the sweep had got to.
    g_return_khz = frequency();
    radio_scan_finish();
    return 1;
  }
  const int mode = g_radio.mode;
  switch (key) {
    case kKeySelect:
      if (mode == RADIO_MODE_HALTED) {
        radio_start();
        g_radio.mode = RADIO_MODE_LISTENING;
      } else if (mode == RADIO_MODE_RECORDING) {
        // The clock reacts at once, while the engine hears of it a second later through
        // record_command.
        if (g_record_command == 1) {
          record_clock_start();
          record_command(2);
        } else {
          record_clock_stop(1);
          record_command(1);
        }
      } else {
        preset_toggle();
      }
      break;
    case kKeyBack: leave_to_menu(); break;
    case kKeyLeft:
    case kKeyRight:
      if (mode == RADIO_MODE_LISTENING) radio_step(key == kKeyLeft ? RADIO_DIR_DOWN : RADIO_DIR_UP);
      break;
    case kKeyUp:
    case kKeyUpHeld:
      // Read before the volume goes up, as it must have been 0 until now. On the way down it is
      // read after the change, to catch the step from 1 to 0.
      if (env_get(ENV_VOLUME) == 0) sysdev_req15_off();
      app_volume_up();
      break;
    case kKeyDown:
    case kKeyDownHeld:
      app_volume_down();
      if (env_get(ENV_VOLUME) == 0) sysdev_req15_on();
      break;
    case kKeyFunction:
      sysdev_disk_power_on();
      if (mode != RADIO_MODE_HALTED) radio_record_toggle();
      break;
    case kKeyMenu:
      if (mode == RADIO_MODE_LISTENING) {
        // Set before the switch so that the return from the popup finds it.
        g_radio.shell_state = 2;
        popup_select_context(6);
        app_goto(APP_POPUP);
      }
      break;
    case kKeyPreset:
      if (mode == RADIO_MODE_LISTENING) {
        if (env_get(ENV_FM_PRESET_MODE) == 1)
          radio_delete_preset();
        else
          radio_add_preset();
      }
      break;
    case kKeyViewerBack:
      if (!g_radio.recording && g_radio.shown) app_back_from_viewer(1);
      break;
    case RADIO_DIR_DOWN:
    case RADIO_DIR_UP:
      if (mode == RADIO_MODE_LISTENING) held_key(key);
      break;
    default:
      if (key >= kKeyReleaseFirst && key <= kKeyReleaseLast && mode == RADIO_MODE_LISTENING) g_hold_count = 0;
      break;
  }
  return 1;
}

// Lets through only a few keys and swallows the rest, returning 1 either way. The remote's back
// key acts as the preset key, except in the photo application, where it is ignored.
int radio_remote_key(int key) {
  int k = key;
  if (k == kKeyLongBack) {
    k = kKeyViewerBack;
  } else if (k == kKeyBack) {
    if (app_current_id() == APP_PHOTO) return 1;
    k = kKeyPreset;
  } else if (!(k == kKeySelect || k == kKeyLeft || k == kKeyRight || k == RADIO_DIR_DOWN || k == RADIO_DIR_UP ||
               k == key_word(KEY_STATE_REPEAT_RELEASE, KEY_LEFT) ||
               k == key_word(KEY_STATE_REPEAT_RELEASE, KEY_RIGHT))) {
    return 1;
  }
  radio_key_handler(k);
  return 1;
}

void radio_step(int direction) {
  const fm_band_t& b = g_radio.band;
  if (env_get(ENV_FM_PRESET_MODE) != 1) {
    int f = frequency() + (is_down(direction) ? -b.step : b.step);
    // Wraps at both ends. In entry 0 of the table, up from 108000 gives 108100 and so 87500; down
    // from 87500 gives 87400 and so 108000.
    if (f > b.maximum) f = b.minimum;
    if (f < b.minimum) f = b.maximum;
    show(f, -1);
    env_set(ENV_FM_FREQUENCY, f);
    tune(f);
    return;
  }
  if (preset_count() < 2) return;
  int start = preset_index();
  fmui_preset_cell(start, preset_at(start), 1);
  int i = start;
  for (;;) {
    // Walks the whole grid in a circle and skips empty slots. Coming back to the start ends the
    // loop, so it cannot run forever.
    i = is_down(direction) ? (i == 0 ? RADIO_PRESETS - 1 : i - 1) : (i == RADIO_PRESETS - 1 ? 0 : i + 1);
    if (i == start) return;
    if (preset_at(i) > 0) break;
  }
  env_set(ENV_FM_PRESET_INDEX, i);
  env_set(ENV_FM_FREQUENCY, preset_at(i));
  fmui_preset_cell(i, preset_at(i), 2);
  show(preset_at(i), i + 1);
  tune(preset_at(i));
}

// Measures five channels, from one behind the current to three ahead, and settles on the
// strongest. Down from 95000 with a step of 100 it tries 95100, 95000, 94900, 94800 and 94700.
// Returns the level, or 0 with the stored frequency unchanged but the tuner left on the last
// channel tried.
int radio_seek(int direction) {
  const fm_band_t& b = g_radio.band;
  const int c = frequency(), s = b.step;
  const bool down = is_down(direction);
  int list[5];
  for (int k = 0; k < 5; ++k) {
    int f = down ? c + s - k * s : c - s + k * s;
    if (down && f < b.minimum) f = b.maximum;
    // A scan does not wrap upwards: a channel from the bottom of the band would look like a
    // station already passed.
    if (!down && f > b.maximum && g_radio.scan_state == 0) f = b.minimum;
    list[k] = f;
  }
  int best = 0, best_level = 0;
  for (int f : list) {
    tune(f);
    pause_us(50000);
    int level = sysdev_req14();
    // The strict comparison keeps the earlier channel when two are equally strong.
    if (level >= g_threshold && level > best_level) {
      best = f;
      best_level = level;
      if (down) show(f, -1);
    }
  }
  if (best == 0) return 0;
  show(best, -1);
  env_set(ENV_FM_FREQUENCY, best);
  tune(best);
  return best_level;
}

int radio_seek_tick(void*) {
  sysdev_req15_on();
  radio_step(g_radio.direction);
  // One step up from 95000 would reach 95100, and radio_seek, which looks one channel back, would
  // find 95000 again. From 95200 it begins at 95100.
  if (g_radio.seek_state == 2) {
    pause_us(500);
    radio_step(g_radio.direction);
  }
  pause_us(2000);
  // A quick look first: only a channel with some signal is worth the longer wait and the
  // five-channel search.
  int level = sysdev_req14();
  if (level <= 0) {
    g_radio.seek_state = 0;
  } else {
    pause_us(100000);
    g_radio.seek_state = radio_seek(g_radio.direction) > 0 ? 1 : 0;
  }
  pause_us(500);
  if (g_radio.seek_state == 1) {
    // With the key still held the timer stays, and the next tick moves on from this station.
    if (!g_radio.continue_flag) seek_end();
    g_radio.seek_state = 2;
    if (g_first_found == 0) g_first_found = frequency();
    sysdev_req15_off();
  } else if (!g_radio.continue_flag) {
    int f = frequency();
    // One full turn of the band ends the seek: on the first station found,
    // or, with none found, where the hold began. A seek that began off the
    // channel grid never meets its start again: it stops when the band has
    // been passed once (the hold start's channel reached from either side).
    const fm_band_t& b = g_radio.band;
    // A hold begun at 95030 with a step of 100 wraps to 87500 and then meets 95000, which is 30
    // away and ends the seek.
    bool back_at_start = g_first_found == 0 && (f == g_hold_start || std::abs(f - g_hold_start) < b.step);
    if (f == g_first_found || back_at_start) seek_end();
  }
  // Harmless after seek_end: GLib ignores the return value of a source that has already been
  // removed.
  return 1;
}

void radio_seek_stop() { seek_end(); }
int radio_seek_running() { return static_cast<int>(g_seek_timer); }

// Only arms the timer. The old presets are not cleared until the first tick, 50 ms later.
void radio_scan_start() {
  g_threshold = 1;
  remove_source(g_scan_timer);
  g_radio.scan_state = 0;
  g_scan_timer = ui_timeout_add(kScanMs, scan_timer_cb, nullptr, kTimeoutPriority);
  sysdev_req15_on();
}

int radio_scan_tick(void*) {
  switch (g_radio.scan_state) {
    case 0:
    case 1:
      g_scan_presets = g_scan_candidates = 0;
      g_previous_khz = 0;
      g_jump = 2;
      // Must be read before the sweep overwrites the stored frequency with the bottom of the band.
      g_return_khz = frequency();
      radio_clear_presets();
      g_next_khz = g_radio.band.minimum;
      g_radio.direction = RADIO_DIR_UP;
      env_set(ENV_FM_FREQUENCY, g_next_khz);
      show(g_next_khz, -1);
      g_radio.scan_state = 2;
      tune(g_next_khz);
      break;
    case 2: {
      env_set(ENV_FM_FREQUENCY, g_next_khz);
      show(g_next_khz, -1);
      tune(g_next_khz);
      pause_us(2000);
      int level = sysdev_req14();
      // Only a channel with a signal costs the quarter second that radio_seek takes.
      if (level >= g_threshold) {
        int r = radio_seek(g_radio.direction);
        if (r > 0) scan_found(r);
      }
      pause_us(500);
      if (g_next_khz > g_radio.band.maximum || g_scan_candidates >= RADIO_CANDIDATES) {
        // This calls back into the function with state 3, which settles the presets and removes
        // the timer; the 0 returned next agrees with that.
        radio_scan_finish();
        return 0;
      }
      g_next_khz += g_radio.band.step;
      tune(g_next_khz);
      break;
    }
    case 3: scan_finish_step(); return 0;
    default: break;
  }
  return 1;
}

// Runs the final step directly instead of waiting for the timer, so presets and frequency are
// settled on return.
void radio_scan_finish() {
  g_radio.scan_state = 3;
  radio_scan_tick();
  remove_source(g_scan_timer);
  sysdev_req15_off();
}

int radio_scan_running() { return static_cast<int>(g_scan_timer); }

void radio_scan_stop() {
  if (!g_scan_timer) return;
  g_return_khz = frequency();
  radio_scan_finish();
}

void radio_clear_presets() {
  // Preset mode goes off too, since it would point at an empty slot. The current frequency is not
  // touched.
  env_set(ENV_FM_PRESET_MODE, 0);
  env_set(ENV_FM_PRESET_INDEX, 0);
  env_set(ENV_FM_PRESET_COUNT, 0);
  env_clear_range(ENV_FM_PRESETS, 0, RADIO_PRESETS);
  fmui_preset_label(0, 0);
  fmui_preset_grid();
}

// Keeps the presets in rising order and refuses duplicates. Adding 97300 to 88100, 95000 and
// 101000 stops at slot 1, because it lies between 95000 and 101000, and takes slot 2 while 101000
// moves to slot 3.
void radio_add_preset() {
  int n = preset_count();
  if (n >= RADIO_PRESETS) {
    notice(TITLE_WARNING, kStatusPresetFull);
    return;
  }
  int f = frequency();
  int place = n;
  if (n > 0 && preset_at(0) > f) {
    place = 0;
  } else {
    for (int i = 0; i < n; ++i) {
      if (preset_at(i) == f) {
        notice(TITLE_WARNING, kStatusRegistered);
        return;
      }
      if (f > preset_at(i) && (i + 1 >= n || f < preset_at(i + 1))) {
        place = i + 1;
        break;
      }
    }
  }
  // Moves from the top down, so no slot is overwritten before it has been copied.
  for (int i = n; i > place; --i) {
    set_preset(i, preset_at(i - 1));
    fmui_preset_cell(i, preset_at(i), 1);
  }
  env_set(ENV_FM_PRESET_COUNT, n + 1);
  set_preset(place, f);
  fmui_preset_cell(place, f, 1);
}

void radio_delete_preset() {
  int n = preset_count();
  if (n < 1) return;
  // The stored index may lie beyond the last preset, so it is brought back into the used part
  // first.
  int k = std::min(preset_index(), n - 1);
  for (int i = k; i + 1 < n; ++i) {
    set_preset(i, preset_at(i + 1));
    fmui_preset_cell(i, preset_at(i), 1);
  }
  // The slot keeps its index and now holds the next preset. Deleting the last of three selects
  // index 1; deleting the only one gives -1, which turns preset mode off and keeps the frequency.
  int index = k == n - 1 ? n - 2 : k;
  env_set(ENV_FM_PRESET_COUNT, n - 1);
  if (index < 0) {
    env_set(ENV_FM_PRESET_MODE, 0);
    fmui_preset_label(0, 0);
    env_set(ENV_FM_PRESET_INDEX, 0);
  } else {
    env_set(ENV_FM_PRESET_INDEX, index);
    env_set(ENV_FM_FREQUENCY, preset_at(index));
    fmui_preset_cell(index, preset_at(index), 2);
  }
  show(frequency(), index >= 0 ? index + 1 : -1);
  // After the shift the old last slot still holds a copy, so it is emptied.
  set_preset(n - 1, 0);
  fmui_preset_cell(n - 1, 0, 0);
  tune(frequency());
}

int radio_record_toggle() {
  // The flag flips before the work is done, and record_start takes it back if it fails.
  g_radio.recording = !g_radio.recording;
  if (g_radio.recording) return record_start();
  return record_stop();
}

void radio_exit() {
  {
    // At power-off, from the main loop's thread: the state dump reads the
    // timers' ids under the toolkit lock.
    ui_lock_section lock;
    remove_source(g_scan_timer);
    remove_source(g_seek_timer);
  }
  sysdev_req10_stop();
}

// Only the screen goes away; the tuner and a recording carry on.
void radio_leave_reset() {
  g_radio.shown = 0;
  fmui_hide();
}

// Gives the shell state, 1 or 2, and not the RADIO_MODE_ value that radio_is_halted tests.
int radio_get_mode() { return g_radio.shell_state; }
int radio_is_halted() { return g_radio.mode == RADIO_MODE_HALTED ? 1 : 0; }
int radio_is_playing() { return radio_is_halted(); }
int radio_get_scan_flag() { return g_radio.scan_state; }
// Must be called before NOTE_ERROR arrives, as that handler reads the code from here.
void radio_set_engine_arg(int code) { g_radio.pending_error = code; }
int64_t radio_get_start_time() { return g_start_time.load(); }
int radio_band_min() { return g_radio.band.minimum; }
int radio_band_max() { return g_radio.band.maximum; }

radio_view_t radio_view() {
  // Filled by position, so the order has to match the fields of radio_view_t.
  return {g_radio.mode,       g_radio.band,      g_radio.handover,      g_radio.shown,
          g_radio.recording,  g_radio.shell_state, g_radio.scan_state,  g_radio.direction,
          g_radio.continue_flag, g_radio.seek_state, g_radio.pending_error, g_hold_count,
          g_threshold,        g_scan_candidates, g_first_found, g_last_notice};
}

const char* radio_state_json() {
  // The returned pointer stays good until the same thread calls this again.
  thread_local std::string j;
  j = "{\"radio_mode\": " + std::to_string(g_radio.mode);
  j += ", \"radio_shown\": " + std::to_string(g_radio.shown);
  j += ", \"radio_recording\": " + std::to_string(g_radio.recording);
  j += ", \"radio_scan\": " + std::to_string(g_radio.scan_state);
  j += ", \"radio_seeking\": " + std::to_string(g_seek_timer ? 1 : 0);
  j += ", \"radio_band\": [" + std::to_string(g_radio.band.minimum) + ", " + std::to_string(g_radio.band.maximum) +
       ", " + std::to_string(g_radio.band.step) + "]";
  j += ", \"fm_frequency\": " + std::to_string(frequency());
  j += ", \"fm_tuned\": " + std::to_string(plat_sysdev_fm_frequency());
  j += ", \"fm_preset_mode\": " + std::to_string(env_get(ENV_FM_PRESET_MODE));
  // The index and count are the raw stored values, without the clamping that the rest of the code
  // applies.
  j += ", \"fm_preset_index\": " + std::to_string(env_get(ENV_FM_PRESET_INDEX));
  j += ", \"fm_preset_count\": " + std::to_string(env_get(ENV_FM_PRESET_COUNT));
  j += ", \"fm_presets\": [";
  for (int i = 0; i < RADIO_PRESETS; ++i) j += (i ? ", " : "") + std::to_string(preset_at(i));
  j += "], \"fm_needle\": " + std::to_string(fmui_needle_position());
  j += ", \"fm_label\": \"" + std::string(fmui_last_preset_text()) + "\"";
  j += ", \"fm_digits\": \"" + std::string(fmui_last_frequency_text()) + "\"}";
  return j.c_str();
}

void radio_set_sleep_hook(void (*hook)(long)) { g_sleep_hook = hook; }
void radio_set_notice_hook(void (*hook)(int, int)) { g_notice_hook = hook; }

void radio_reset_for_test() {
  remove_source(g_scan_timer);
  remove_source(g_seek_timer);
  remove_source(g_record_timer);
  // The timers are removed above because the reset leaves their ids alone.
  reset_state();
  g_init_done = true;
  g_last_notice = 0;
  fmui_hide();
}

namespace {
int radio_open_entry(int code) { return radio_on_engine_msg(code); }
int radio_msg_entry(int code) { return radio_on_engine_msg(code); }
// Opening the radio and sending it a message both end in radio_on_engine_msg, so the code passed
// decides what happens, not the entry used.
app_module_t radio_module() {
  app_module_t m{};
  m.id = APP_RADIO;
  m.name = "radio";
  m.init = radio_init;
  m.open = radio_open_entry;
  m.key_entry = radio_key_entry;
  m.on_msg = radio_msg_entry;
  m.set_engine_arg = radio_set_engine_arg;
  m.remote_key = radio_remote_key;
  return m;
}
const app_module_t kRadioModule = radio_module();
}  // namespace
const app_module_t* radio_app_module() { return &kRadioModule; }
