/*
 * Drives a system-control device through one file descriptor: raw_request sends numbered requests
 * and raw_read fetches a record picked by its byte count. g_link holds the descriptor and marks of
 * the last known state, which several switches test to skip a request that would change nothing.
 * sysdev_open has to run first, because both raw helpers return -1 without a descriptor. The mode
 * lock in g_link holds back the system modes sent through mode_send, while other requests still
 * pass. Clock and alarm records are turned into time_t on reading, and a time_t into an alarm
 * record on writing.
 */
#include "core/sysdev.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "core/key.hpp"
#include "core/tvout.hpp"
#include "core/volume.hpp"
#include "platform/plat_dev.hpp"

namespace {

constexpr const char* kDevicePath = "/dev/mrr7";
constexpr int kKeyCodeArg = 7;

// The link's words. Several threads send requests; each mark is one word.
struct sysdev_link_t {
  std::atomic<int> fd{-1};
  std::atomic<int> opened{0};
  std::atomic<int> board_cached{0};
  uint8_t board[SYSREC_BOARD_SIZE] = {};
  // The marks for disk, video, backlight and panel start at 1, so a first switch to off is sent
  // and a switch to on before it is skipped.
  std::atomic<int> disk_powered{1};
  std::atomic<int> mode12_active{1};
  std::atomic<int> mode_lock{0};
  std::atomic<int> backlight_on{1};
  std::atomic<int> panel_on{1};
  std::atomic<int> cache41{-1};
  std::atomic<int> cache22{0};
  std::atomic<int> toggle{3};
  int8_t spare_status = 0;  // byte 13 of the status record at open
};

sysdev_link_t g_link;

// Records 3 and 4 as last read; each reader gets a copy of its own in a
// per-thread buffer, so that two threads never share one buffer: the key poll,
// the status monitor and the engine read records at the same time, and a
// shared buffer would hand one of them the bytes of another record (or a torn
// mix), and sysdev_status_byte a byte of whichever record came last.
thread_local int8_t t_status[SYSREC_SIZE];
thread_local int8_t t_power[SYSREC_SIZE];

long raw_request(int request, long arg) {
  int fd = g_link.fd.load();
  if (fd < 0) return -1;
  return plat_ioctl(fd, static_cast<unsigned long>(request), arg);
}

ssize_t raw_read(void* buf, int record) {
  int fd = g_link.fd.load();
  if (fd < 0) return -1;
  return plat_read(fd, buf, static_cast<size_t>(record));
}

// A single system-mode send, skipped while the mode lock holds.
void mode_send(int mode) {
  if (g_link.mode_lock.load()) return;
  raw_request(SYSREQ_SYSTEM, mode);
}

}  // namespace

bool sysdev_is_open() { return g_link.opened.load() != 0; }

result_code_t sysdev_open() {
  if (g_link.opened.load()) return 1;
  int fd = plat_open(kDevicePath, O_RDWR);
  if (fd < 0) return result_new(1, RESULT_CLASS_SYSCALL, RESULT_MODULE_SYSDEV, 0, 11);
  // Stored before the setup calls below, which reach the device through it; opened is set only
  // after them.
  g_link.fd = fd;
  tvout_remember_standard(env_get(ENV_TV_STANDARD));
  tvout_mark_off();
  raw_request(SYSREQ_STATE23, 0);
  volume_set(0);
  sysdev_req27(env_get(ENV_STEREO));
  sysdev_mode13();
  int8_t status[SYSREC_SIZE] = {};
  // The copy starts as zeros, so after a failed read the output sense and the returned start
  // reason are 0.
  if (const int8_t* record = sysdev_status_record()) std::memcpy(status, record, sizeof status);
  audio_output_sense(status[STATUS_EARPHONES]);
  g_link.spare_status = status[13];
  volume_set_fade_state(FADE_HOLD);
  sysdev_set_41(env_get(ENV_CONTRAST));
  audio_set_output_mode(env_get(ENV_SPEAKER));
  sysdev_board_info();
  raw_request(SYSREQ_SYSTEM, SYSMODE_OPEN);
  raw_request(SYSREQ_INPUT, 3);
  g_link.opened = 1;
  return status[STATUS_REASON];
}

int sysdev_request(int request, int arg) { return raw_request(request, arg) < 0 ? -1 : 1; }

long sysdev_request_answer(int request, int arg) {
  long r = raw_request(request, arg);
  return r < 0 ? -1 : r;
}

int sysdev_read(void* buffer, size_t, int record) {
  if (!buffer) return -1;
  return raw_read(buffer, record) < 0 ? -1 : 0;
}

// The request announces the record before the bytes are written; -1 means that it was refused, -2
// that the write failed.
int sysdev_write(const void* buffer, size_t, int record) {
  if (raw_request(SYSREQ_RECORD_WRITE, record) < 0) return -1;
  int fd = g_link.fd.load();
  if (fd < 0 || plat_write(fd, buffer, static_cast<size_t>(record)) < 0) return -2;
  return 0;
}

int sysdev_read_typed(int type, void* buffer) {
  if (type < 23 || type > 26 || !buffer) return -1;
  return raw_read(buffer, type) < 0 ? -2 : 1;
}

// The pointer leads into the calling thread's buffer: the next call on that thread overwrites it,
// and it must not be used after the thread ends.
int8_t* sysdev_status_record() {
  if (raw_read(t_status, SYSREC_STATUS) < 0) return nullptr;
  return t_status;
}

int8_t* sysdev_power_record() {
  if (raw_read(t_power, SYSREC_POWER) < 0) return nullptr;
  return t_power;
}

int sysdev_key_status() {
  int8_t rec[SYSREC_SIZE];
  if (raw_read(rec, SYSREC_KEYS) < 0) return -1;
  return rec[1];
}

// Asks the device nothing: the byte comes from this thread's own status buffer, which is zero
// until the thread first calls sysdev_status_record. An index out of range gives 0.
int sysdev_status_byte(int index) {
  if (index < 0 || index >= SYSREC_SIZE) return 0;
  return t_status[index];
}

const uint8_t* sysdev_board_info() {
  // The mark is set only after a good read, so a failed one is tried again at the next call; the
  // caller gets a non-null pointer either way.
  if (!g_link.board_cached.load()) {
    std::memset(g_link.board, 0, sizeof g_link.board);
    if (raw_read(g_link.board, SYSREC_BOARD) >= 0) g_link.board_cached = 1;
  }
  return g_link.board;
}

// Bytes 0 to 6 are second, minute, hour, weekday, day, month from 1 and years since 1970. With 30,
// 15, 8, 2, 5, 3, 54 the year field is 54 + 70 = 124 and the month field 2: 5 March 2024, 08:15:30
// local time. mktime ignores the weekday it is given, so byte 3 is handed out as read.
time_t rtc_to_time(const uint8_t* rec, int* out_byte3) {
  if (!rec) return -1;
  struct tm tm {};
  tm.tm_year = rec[6] + 70;
  tm.tm_mon = rec[5] - 1;
  tm.tm_mday = rec[4];
  tm.tm_hour = rec[2];
  tm.tm_min = rec[1];
  tm.tm_sec = rec[0];
  tm.tm_wday = rec[3];
  tm.tm_isdst = 0;
  time_t t = mktime(&tm);
  if (out_byte3) *out_byte3 = rec[3];
  return t;
}

int time_to_rtc(time_t t, uint8_t* rec, int byte3) {
  if (!rec) return -1;
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return -2;
  // The year takes one byte counted from 1970, so 1970 to 2225 fit; others give -2 with rec
  // untouched.
  if (tm.tm_year < 70 || tm.tm_year - 70 > 255) return -2;
  std::memset(rec, 0, SYSREC_SIZE);
  rec[0] = static_cast<uint8_t>(tm.tm_sec);
  rec[1] = static_cast<uint8_t>(tm.tm_min);
  rec[2] = static_cast<uint8_t>(tm.tm_hour);
  rec[3] = static_cast<uint8_t>(byte3);
  rec[4] = static_cast<uint8_t>(tm.tm_mday);
  rec[5] = static_cast<uint8_t>(tm.tm_mon + 1);
  rec[6] = static_cast<uint8_t>(tm.tm_year - 70);
  return 0;
}

// The time doubles as the result, so a good read returns seconds, not 1; a failed read leaves both
// outputs unwritten.
result_code_t sysdev_read_record1(time_t* out, int* weekday) {
  uint8_t rec[SYSREC_SIZE] = {};
  if (raw_read(rec, SYSREC_RTC) < 0) return result_new(1, RESULT_CLASS_SYSCALL, RESULT_MODULE_SYSDEV, 0, 1001);
  time_t t = rtc_to_time(rec, weekday);
  if (out) *out = t;
  return static_cast<result_code_t>(t);
}

result_code_t sysdev_read_alarm(time_t* out) {
  uint8_t rec[SYSREC_SIZE] = {};
  if (raw_read(rec, SYSREC_ALARM) < 0) return result_new(1, RESULT_CLASS_SYSCALL, RESULT_MODULE_SYSDEV, 0, 1101);
  time_t t = rtc_to_time(rec, nullptr);
  if (out) *out = t;
  return static_cast<result_code_t>(t);
}

int sysdev_write_record(time_t t, int byte3) {
  uint8_t rec[SYSREC_SIZE] = {};
  if (time_to_rtc(t, rec, byte3) != 0) return -5;
  return sysdev_write(rec, sizeof rec, SYSREC_ALARM) == 0 ? 0 : -1;
}

int sysdev_read_u16_pair(int* width, int* height, uint8_t* buffer) {
  // Zeroed first, so the early returns leave both sizes at 0.
  if (width) *width = 0;
  if (height) *height = 0;
  if (!buffer) return -10;
  if (raw_read(buffer, SYSREC_FRAME) < 0) return -20;
  uint16_t w, h;
  std::memcpy(&w, buffer, 2);
  std::memcpy(&h, buffer + 2, 2);
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

result_code_t sysdev_req21(int level) {
  if (level < 1) return result_new(1, RESULT_CLASS_SYSCALL, RESULT_MODULE_SYSDEV, 0, 350);
  return sysdev_request(SYSREQ_BRIGHTNESS, level);
}

result_code_t sysdev_read_req2_5(int* out) {
  if (!out) return result_new(1, RESULT_CLASS_SYSCALL, RESULT_MODULE_SYSDEV, 0, 340);
  *out = static_cast<int>(raw_request(SYSREQ_POWER, 5));
  return 1;
}

result_code_t sysdev_read_req2_3(int* out) {
  int v = static_cast<int>(raw_request(SYSREQ_POWER, 3));
  if (out) *out = v;
  return 1;
}

result_code_t sysdev_read_req2_4(int* out) {
  int v = static_cast<int>(raw_request(SYSREQ_POWER, 4));
  if (out) *out = v;
  return 1;
}

int sysdev_req22(int value) {
  if (value == g_link.cache22.load()) return 1;
  g_link.cache22 = value;
  return sysdev_request(SYSREQ_STATE22, value);
}

int sysdev_req27(int value) {
  if (value != 0 && value != 1) return -1;
  return static_cast<int>(raw_request(SYSREQ_STEREO, value));
}

int sysdev_set_41(int value) {
  // The cache starts at -1, so a first contrast of 0 is still sent.
  if (g_link.cache41.load() != value) {
    raw_request(SYSREQ_CONTRAST, value);
    g_link.cache41 = value;
  }
  return 1;
}

int sysdev_req43() {
  if (raw_request(SYSREQ_PLAY_START, 0) < 0) raw_request(SYSREQ_STATE23, 4);
  return 1;
}

int sysdev_req16_3() { return sysdev_request(SYSREQ_INPUT, 3); }
// Keeps the low 16 bits, so the -1 of a refused request comes out as 65535.
int sysdev_read_req19(int value) { return static_cast<int>(raw_request(SYSREQ_READ16, value) & 0xFFFF); }
int sysdev_write_req20(int a, int b) {
  // a fills the low half and b the high: 320 and 240 give 240 * 65536 + 320 = 15728960. The mask
  // keeps the sign bits of a negative a out of b's half.
  uint32_t packed = (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFFu);
  return sysdev_request(SYSREQ_PAIR, static_cast<int>(packed));
}
// Both requests are sent even when the first is refused, as in the other paired setters below.
int sysdev_req30_31(int gain) {
  int a = sysdev_request(SYSREQ_RECORDER_GAIN_A, gain);
  int b = sysdev_request(SYSREQ_RECORDER_GAIN_B, gain);
  return a < 0 || b < 0 ? -1 : 1;
}
int sysdev_req36_37(int gain) {
  int a = sysdev_request(SYSREQ_INPUT_GAIN_A, gain);
  int b = sysdev_request(SYSREQ_INPUT_GAIN_B, gain);
  return a < 0 || b < 0 ? -1 : 1;
}
int sysdev_req5_6(int a, int b) {
  int r1 = sysdev_request(SYSREQ_VOLUME_L, a);
  int r2 = sysdev_request(SYSREQ_VOLUME_R, b);
  return r1 < 0 || r2 < 0 ? -1 : 1;
}

int sysdev_req25_26(int a, int b) {
  int r1 = sysdev_request(SYSREQ_VOLUME2_L, a);
  int r2 = sysdev_request(SYSREQ_VOLUME2_R, b);
  return r1 < 0 || r2 < 0 ? -1 : 1;
}

int sysdev_req38(int gain) { return sysdev_request(SYSREQ_RECORDER_GAIN, gain); }

void sysdev_power_on() {
  if (sysdev_tv_state() || g_link.backlight_on.load()) return;
  sleep_sec_usec(0, 200000);
  raw_request(SYSREQ_POWER, 1);
  g_link.backlight_on = 1;
}

void sysdev_power_off() {
  if (!g_link.backlight_on.load()) return;
  raw_request(SYSREQ_POWER, 2);
  g_link.backlight_on = 0;
}

int sysdev_power_state() { return g_link.backlight_on.load(); }

void sysdev_panel_on() {
  if (sysdev_tv_state() || g_link.panel_on.load()) return;
  raw_request(SYSREQ_POWER, 6);
  // With the mode lock on, these two are dropped, yet panel_on still changes;
  // sysdev_set_system_mode reads that mark on release to send the modes that fit it.
  mode_send(SYSMODE_PANEL_ON_PRE);
  mode_send(SYSMODE_PANEL_ON);
  g_link.panel_on = 1;
}

void sysdev_panel_off() {
  if (!g_link.panel_on.load()) return;
  raw_request(SYSREQ_POWER, 7);
  mode_send(SYSMODE_PANEL_OFF);
  g_link.panel_on = 0;
}

void sysdev_display_on() {
  sysdev_panel_on();
  sysdev_power_on();
}

void sysdev_display_off() {
  sysdev_power_off();
  sysdev_panel_off();
}

void sysdev_mode12() {
  if (g_link.mode12_active.load()) return;
  // Sent without mode_send, so the mode lock does not stop it. The mark moves only when the
  // request is accepted, so a refused one is sent again at the next call.
  if (raw_request(SYSREQ_SYSTEM, SYSMODE_VIDEO_ON) >= 0) g_link.mode12_active = 1;
}

void sysdev_mode13() {
  if (!g_link.mode12_active.load()) return;
  if (raw_request(SYSREQ_SYSTEM, SYSMODE_VIDEO_OFF) >= 0) g_link.mode12_active = 0;
}

void sysdev_set_system_mode(int kind) {
  if (kind == 1 || kind == 4) {
    // Cleared first, or mode_send would drop the modes that follow; kind 3 sets the lock last for
    // the same reason.
    g_link.mode_lock = 0;
    if (g_link.panel_on.load()) {
      mode_send(SYSMODE_PANEL_ON_PRE);
      mode_send(SYSMODE_PANEL_ON);
    } else {
      mode_send(SYSMODE_PANEL_OFF);
    }
  } else if (kind == 3) {
    mode_send(SYSMODE_PANEL_OFF);
    mode_send(SYSMODE_LOCKED);
    g_link.mode_lock = 1;
  }
}

void sysdev_disk_power_on() {
  if (g_link.disk_powered.load()) return;
  app_set_skip_key_flag(1);
  if (raw_request(SYSREQ_SYSTEM, SYSMODE_DISK_ON) >= 0) g_link.disk_powered = 1;
}

// Waits 1.05 s before the request, unlike sysdev_disk_power_off_now, which also ignores the mark.
void sysdev_disk_power_off() {
  if (!g_link.disk_powered.load()) return;
  sleep_sec_usec(1, 50000);
  if (raw_request(SYSREQ_SYSTEM, SYSMODE_DISK_OFF) >= 0) g_link.disk_powered = 0;
}

void sysdev_disk_power_off_now() {
  if (raw_request(SYSREQ_SYSTEM, SYSMODE_DISK_OFF) >= 0) g_link.disk_powered = 0;
}

int sysdev_disk_powered() { return g_link.disk_powered.load(); }

// The disk is unmounted and 1.05 s pass before the exit request goes out. If exit_code is refused,
// SYSMODE_POWER_OFF follows after 0.05 s. When both are refused the result is -1, otherwise that
// of hdd_unmount.
int sysdev_power_action(int exit_code) {
  hdd_ensure_mounted();
  int result = hdd_unmount(0);
  sleep_sec_usec(1, 50000);
  if (raw_request(SYSREQ_SYSTEM, exit_code) < 0) {
    sleep_sec_usec(0, 50000);
    if (raw_request(SYSREQ_SYSTEM, SYSMODE_POWER_OFF) < 0) return -1;
  }
  return result;
}

// Alternates between 2 and 3, beginning with 2 because the mark starts at 3. out gets the value
// sent; the return value is the device's answer, or -1.
int sysdev_req1_toggle(int* out) {
  int v = g_link.toggle.load() == 3 ? 2 : 3;
  g_link.toggle = v;
  if (out) *out = v;
  long r = raw_request(SYSREQ_KEY, v);
  return r < 0 ? -1 : static_cast<int>(r);
}

int sysdev_read_key(int* out) {
  long r = raw_request(SYSREQ_KEY, kKeyCodeArg);
  if (out) *out = static_cast<int>(r);
  return 1;
}

// Both of the last two bytes must be 0xFF: 12 FF FF becomes 12 00 00, while 12 34 FF stays.
void sysdev_clear_ff_tail(uint8_t* buffer, size_t length) {
  if (!buffer || length < 2) return;
  if (buffer[length - 2] == 0xFF && buffer[length - 1] == 0xFF) {
    buffer[length - 2] = 0;
    buffer[length - 1] = 0;
  }
}

void sysdev_display_11() { raw_request(SYSREQ_OUTPUT, 11); }

void sysdev_exit_outputs() {
  raw_request(SYSREQ_OUTPUT, 17);
  raw_request(SYSREQ_USB_STORAGE, 4);
  raw_request(SYSREQ_OUTPUT, 12);
}

void sysdev_wake() {
  raw_request(SYSREQ_INPUT, 3);
  // Has to precede sysdev_display_on, which sends nothing while sysdev_tv_state() is non-zero.
  tvout_to_lcd();
  sysdev_display_on();
}

void sysdev_reset_for_test() {
  int fd = g_link.fd.exchange(-1);
  if (fd >= 0) plat_close(fd);
  g_link.opened = 0;
  // The board bytes themselves stay, but with this mark at 0 the next sysdev_board_info clears and
  // rereads them.
  g_link.board_cached = 0;
  g_link.disk_powered = 1;
  g_link.mode12_active = 1;
  g_link.mode_lock = 0;
  g_link.backlight_on = 1;
  g_link.panel_on = 1;
  g_link.cache41 = -1;
  g_link.cache22 = 0;
  g_link.toggle = 3;
  g_link.spare_status = 0;
}
