// The FM radio (application 7): tuning the tuner behind the system-control
// device, 25 presets in the settings store, step, seek and auto scan over the
// band of the user's region, and recording the received sound to MP3 through
// the engine. fmui_* is its screen: the dial, the frequency, the needle and
// the preset grid.
#pragma once
#include <cstdint>

#include "core/key.hpp"

// Tuning limits of the selected region, kHz.
struct fm_band_t {
  int32_t minimum;
  int32_t maximum;
  int32_t step;
};

enum : int {
  RADIO_PRESETS = 25,
  RADIO_CANDIDATES = 100,
  RADIO_REGIONS = 6,
  RADIO_DEFAULT_REGION = 4,
  RADIO_MODE_LISTENING = 0,
  RADIO_MODE_RECORDING = 1,
  RADIO_MODE_HALTED = 2,
  RADIO_DIR_DOWN = key_word(KEY_STATE_REPEAT, KEY_LEFT),
  RADIO_DIR_UP = key_word(KEY_STATE_REPEAT, KEY_RIGHT),
};

// ---- Entries of the shell, the key layer and the popup menu ----
int radio_init();
int radio_on_engine_msg(int code);
int radio_key_entry(int key);
int radio_key_handler(int key);
int radio_remote_key(int key);
int radio_seek_running();
void radio_seek_stop();
int radio_scan_running();
void radio_scan_stop();
// The FM screen's parts of the toolkit's start and tear-down.
void fmui_init_hook();
void fmui_teardown_hook();
void radio_exit();
void radio_leave_reset();
int radio_get_mode();
int radio_is_halted();
int radio_is_playing();
int radio_get_scan_flag();
void radio_set_engine_arg(int code);
int64_t radio_get_start_time();
int radio_band_min();
int radio_band_max();
int radio_record_toggle();
void radio_scan_start();
void radio_clear_presets();
void radio_set_region(int region);

// ---- Inner steps, called by the timeouts (and tests) ----
int radio_seek(int direction);
int radio_seek_tick(void* unused = nullptr);
int radio_scan_tick(void* unused = nullptr);
void radio_scan_finish();
int radio_start();
void radio_step(int direction);
void radio_add_preset();
void radio_delete_preset();

// ---- Inspection for tests ----
struct radio_view_t {
  int mode;
  fm_band_t band;
  int handover;
  int shown;
  int recording;
  int shell_state;
  int scan_state;
  int direction;
  int continue_flag;
  int seek_state;
  int pending_error;
  int hold_count;
  int threshold;
  int candidates;
  int first_found;
  int last_notice;  // status of the last message box, 0 none
};
radio_view_t radio_view();
// Replaces the pauses of the seek and the scan (null: the real pause).
void radio_set_sleep_hook(void (*hook)(long microseconds));
// Replaces the message boxes (title, status); null: the real boxes.
void radio_set_notice_hook(void (*hook)(int title, int status));
// Back to the state after start-up (tests).
void radio_reset_for_test();

// ---- The screen ----
void fmui_build();
void fmui_hide();
int fmui_shown();
void fmui_softkeys();
void fmui_band_label(int region, int minimum, int maximum);
void fmui_show_frequency(int khz, int preset_number);
void fmui_needle(int position);
int fmui_needle_position();
void fmui_preset_label(int on, int number);
int fmui_preset_label_state();
void fmui_preset_cell(int index, int khz, int kind);
void fmui_preset_grid();
// The texts last drawn (tests): frequency digits, preset label, band labels.
const char* fmui_last_frequency_text();
const char* fmui_last_preset_text();
const char* fmui_last_cell_text(int index);
// The radio's record in the state dump: tuning, presets, scan and recording.
const char* radio_state_json();

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* radio_app_module();
