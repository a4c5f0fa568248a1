// The DMB/DAB application (application 14): live DMB television and DAB
// radio from the USB tuner, its channel table, the channel scan, reception
// control, broadcast recording and screenshots.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "broadcast/driver/drv_dmb.hpp"

// ---------------------------------------------------------------------------
// Channel table (the file FIC_INFO.SYS).

constexpr uint32_t DMB_TABLE_MAGIC = 0x069F6BC7;    // 111,111,111
constexpr uint32_t DMB_TABLE_TRAILER = 0x0D3ED78E;  // 222,222,222
constexpr int DMB_MAX_CHANNELS = 50;
constexpr int DMB_MAX_BAND_LIST = 20;
constexpr int DMB_LABEL_BYTES = 64;
constexpr const char* DMB_TABLE_PATH = "/mnt/hdd/.system/FIC_INFO.SYS";
constexpr const char* DMB_FREQ_PATH = "/mnt/hdd/.system/DMB_FREQ_LIST.txt";
constexpr const char* DMB_TV_PATH = "/.system/dmb_match";
constexpr const char* DMB_RADIO_PATH = "/.system/dab_match";

struct dmb_channel_t {
  int32_t subch;
  int32_t tmid;
  int32_t ascty;
  int32_t dscty;
  int32_t packet_addr;
  int32_t freq_khz;
  char label[DMB_LABEL_BYTES];
};
static_assert(sizeof(dmb_channel_t) == 88, "channel record");
static_assert(offsetof(dmb_channel_t, freq_khz) == 20 && offsetof(dmb_channel_t, label) == 24, "channel fields");

// The file's 24-byte header, the records and the trailer word.
struct fic_info_t {
  int32_t band;
  int32_t tv_channel;
  int32_t radio_channel;
  int32_t count;
  int32_t reserved;
  uint32_t magic;
  dmb_channel_t* records;  // in memory only: DMB_MAX_CHANNELS records
  uint32_t trailer;
};
constexpr int DMB_TABLE_HEADER_BYTES = 24;

// ---------------------------------------------------------------------------
// The application's record. Every field is a word that the main loop, the GUI
// thread's timers, the engine thread and the tuner pump may read or write.
struct dmb_player_t {
  std::atomic<int> record_on_start;
  std::atomic<int> table_state;   // 1 loaded or created, -1 none, 0 before init
  std::atomic<int> starting;
  std::atomic<int> list_count;
  std::atomic<int> focus_row;
  std::atomic<int> list_pos;
  std::atomic<int> by_recorder;
  std::atomic<int> stop_reason;   // 0, 1 receiving; 2, 4, 5, 6 stopped
  std::atomic<int> last_status;
  std::atomic<int> busy_box;
  std::atomic<int> screen_shown;
  std::atomic<int> state;         // 4001, or 4002 over the popup menu
  std::atomic<int> recording;
};

extern dmb_player_t dmb_player;
extern fic_info_t dmb_table;

enum : int {
  DMB_STATE_NORMAL = 4001,
  DMB_STATE_POPUP = 4002,
  DMB_APP_ID = 14,
  DMB_SENDER = 14,
  DMB_ENGINE_QUEUE = 103,
};

// Engine commands and notifications of this application.
enum : int {
  DMB_CMD_OPEN = 1301,
  DMB_CMD_STOP = 1306,
  DMB_CMD_SHOT = 5040,
  DMB_CMD_RETUNE = 6000,
  DMB_CMD_RETUNE_BAND = 6001,
  DMB_NOTE_STARTED = 5021,
  DMB_NOTE_ENDED = 5022,
  DMB_NOTE_ERROR = 5023,
  DMB_NOTE_INFO = 5024,
  DMB_NOTE_SHOT = 5041,
};

// Status codes.
enum : int {
  DMB_ST_NO_SIGNAL = -600,
  DMB_ST_SIGNAL_LOST = -610,
  DMB_ST_NO_RECEIVER = -620,
  DMB_ST_TUNE_FAILED = -630,
  DMB_ST_REC_FAILED = -300,
  DMB_ST_DISK_FULL = -310,
  DMB_ST_DISK_FULL_REC = -320,
  DMB_ST_TOO_BIG = -330,
  DMB_ST_SHOT_FAILED = -400,
  DMB_ST_FILES_OVER = 10,
  DMB_ST_NO_CHANNEL = 26,
};

// ---------------------------------------------------------------------------
// The tuner as this application reaches it. The defaults call the receiver
// driver and the tuner link; a missing function counts as a missing tuner.
// Tests install fakes.
struct dmb_hw_t {
  int (*tune)(int freq_khz, int mode);
  int (*start_fic)(dmb_service_cb_t cb);
  int (*select_service)(int kind, int subch, uint16_t packet_addr);
  void (*restart_ts)();
  int (*read_ts)(void* buf, int len);
  void (*set_wait_callback)(dmb_app_wait_cb_t cb);
  int (*link_open)();
  int (*link_close)();
  int (*host_start)(int on);
  int (*tuner_present)();
};
extern dmb_hw_t dmb_hw;
// Back to the driver's own functions.
void dmb_hw_reset();

// ---------------------------------------------------------------------------
// Entries of application 14 (the shell, the popup, the setup and timer screens).
// Runs once; later calls return 1 at once.
int dmb_init();
// Tests: the next dmb_init runs as the first of a start-up.
void dmb_reset_for_test();
int dmb_on_engine_msg(int code);
void dmb_set_engine_arg(int arg);
int dmb_key_entry(int key);
int dmb_key_handler(int key);
int dmb_remote_key(int key);
int dmb_poll_pending();
int dmb_get_play_state();
int dmb_get_mode();
int dmb_reception_stopped();
int dmb_keep_lcd_on();
void dmb_start_channel(int band, int channel);
void dmb_request_record();
void dmb_exit();
void dmb_scan_channels();
void dmb_capture();
int dmb_set_slideshow_mode(int mode);
int dmb_count_channels(int band);
const char* dmb_channel_label(int band, int n);
int dmb_channel_label(int band, int n, char* out, int size);
int dmb_tune_current(int from_engine);

// The names other chapters call them by.
int dmb_signal_lost();
int dmb_lcd_off_allowed();
void dmb_show_channel_list();

// Application internals shared by its modules.
void dmb_panel_action(int action);
void dmb_show_screen();
void dmb_hide_screen();
void dmb_status_icons(int engine_state);
int dmb_post(int code);
void dmb_effects_off();
extern std::atomic<int> dmb_tuning;
extern std::atomic<int> dmb_retune_pending;
extern std::atomic<int> dmb_pending_band;
extern std::atomic<int> dmb_list_shortened;
extern std::atomic<int> dmb_label_shown;
extern std::atomic<int> dmb_error_count;
extern std::atomic<int> dmb_error_limit;
// Shows the current channel's label as the radio title.
void dmb_show_current_label();

// Reception control.
int dmb_start_reception(int reason);
int dmb_stop_reception(int reason);
void dmb_start_status_timer(int purpose);
void dmb_stop_status_timer();
int dmb_poll_running();
void dmb_poll_cancel();
int dmb_receiver_poll(void* unused);
int dmb_report_result(int code, int reason);
void dmb_show_error();
void dmb_busy_box(int kind);
void dmb_schedule(int kind, int delay_ms);
void dmb_cancel_deferred();
int dmb_deferred_kind();
// The delay (ms) the pending deferred action was scheduled with, -1 without one (tests).
int dmb_deferred_delay();
int dmb_deferred_run(void* unused);
// How many deferred actions ran (tests).
int dmb_deferred_runs();
void dmb_set_video_window(int mode);
void dmb_disk_sleep_arm(int cancel);
void dmb_autohide_arm(int delay_ms);
void dmb_autohide_stop();
void dmb_autohide_arm_if_shown(int on);
void dmb_retry_cancel();
void dmb_retry_start();
void dmb_engine_error();
// engine_command_wait without holding the toolkit lock meanwhile.
void dmb_engine_wait(int code);
// The status line text of reception ("Tuning..." or "Cannot receive signal.").
const uint16_t* dmb_status_text();
void dmb_load_status_text(int text_id);
int dmb_status_known(int code);
// Cancels every timer of reception (tests and exit).
void dmb_reception_reset();

// Channel table.
int dmb_load_table();
int dmb_save_table();
void dmb_mark_changed();
int dmb_table_changed();
int dmb_select_band(int band, int n);
// The engine's path for the live stream of the current band.
void dmb_write_band_path();
int dmb_build_list();
void dmb_list_redraw(int op);
int dmb_service_found_cb(int subch, int tmid, int ascty, int dscty, int packet_addr, const char* label);
int dmb_wait_hook(int, int);
// Record index of channel list entry i, -1 outside the list.
int dmb_list_entry(int i);
const dmb_channel_t* dmb_current_channel();
void dmb_free_records();
void dmb_clear_header();
// The label of a record as UCS-2 (at most units - 1 units and the 0).
void dmb_label_ucs2(const char* label, uint16_t* out, size_t units);

// Channel scan and the frequency list.
int dmb_channel_scan(int band);
void dmb_reset_freq_list();
int dmb_read_freq_list();
int dmb_freq_count();
int dmb_freq_at(int i);
// Index of the frequency the scan is on.
int dmb_freq_scanning();
int dmb_scan_state();
void dmb_scan_set_state(int state);
std::atomic<int32_t>* dmb_scan_percent();
void dmb_scan_cancel();

// Recording, the block writer and the screenshot.
int dmb_record_toggle();
void dmb_record_action(int kind);
int dmb_record_action_kind();
void dmb_record_cancel_action();
int dmb_record_action_run(void* unused);
void dmb_rec_clock_start(int interval_ms, int reset);
void dmb_rec_clock_stop();
int dmb_rec_clock_tick(void* unused);
void dmb_list_make_room();
int dmbrec_open(int band, int unused);
int dmbrec_close(int band);
int dmbrec_is_enabled();
void dmbrec_enable(int on);
int dmbrec_write_block();
int dmb_get_status();
const char* dmb_record_path();
extern std::atomic<int32_t> dmb_rec_seconds;
// Makes a label safe as a part of a file name: ASCII letters, digits and a
// few marks; "CHnn" (nn the channel's list position + 1) when nothing is left.
void dmb_safe_name(const char* label, int channel, char* out, size_t size);
// The block writer's counters (tests).
uint64_t dmbrec_written();
void dmbrec_reset();
// The record in the state dump: band, channel list, reception and recording.
const char* dmb_state_json();

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* dmb_app_module();
