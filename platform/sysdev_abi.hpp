// The interface of the system-control device "/dev/mrr7" as both sides see
// it: request numbers (plain numbers with one int argument), record numbers
// (the byte count of a read or write) and the record layouts.
#pragma once
#include <cstdint>

// Request numbers, sent as plain numbers (not encoded ioctl codes).
enum sysdev_request_t : int {
  SYSREQ_KEY = 1,
  SYSREQ_POWER = 2,
  SYSREQ_OUTPUT = 3,
  SYSREQ_VOLUME_L = 5,
  SYSREQ_VOLUME_R = 6,
  SYSREQ_SPEAKER = 8,
  SYSREQ_FM_START = 9,
  SYSREQ_FM_STOP = 10,
  SYSREQ_FM_TUNE = 11,
  SYSREQ_FM_LEVEL = 14,
  SYSREQ_FM_MUTE = 15,
  SYSREQ_INPUT = 16,
  SYSREQ_RECORD_WRITE = 17,
  SYSREQ_SYSTEM = 18,
  SYSREQ_READ16 = 19,
  SYSREQ_PAIR = 20,
  SYSREQ_BRIGHTNESS = 21,
  SYSREQ_STATE22 = 22,
  SYSREQ_STATE23 = 23,
  SYSREQ_EFFECT_BRACKET = 24,
  SYSREQ_VOLUME2_L = 25,
  SYSREQ_VOLUME2_R = 26,
  SYSREQ_STEREO = 27,
  SYSREQ_USB_CONTROLLER = 28,
  SYSREQ_USB_STORAGE = 29,
  SYSREQ_RECORDER_GAIN_A = 30,
  SYSREQ_RECORDER_GAIN_B = 31,
  SYSREQ_FM_STEREO = 33,
  SYSREQ_INPUT_GAIN_A = 36,
  SYSREQ_INPUT_GAIN_B = 37,
  SYSREQ_RECORDER_GAIN = 38,
  SYSREQ_CONTRAST = 41,
  SYSREQ_PLAY_START = 43,
  SYSREQ_TV_BRIGHTNESS = 44,
  SYSREQ_MAX = 44,
};

// The output volume steps of requests 5, 6, 25 and 26: 0 (silent) to 40.
constexpr int SYSDEV_VOLUME_MAX = 40;

// Arguments of request 18 that are system modes.
enum : int {
  SYSMODE_PANEL_OFF = 4,
  SYSMODE_PANEL_ON = 6,
  SYSMODE_OPEN = 14,
  SYSMODE_POWER_OFF = 9,
  SYSMODE_DISK_ON = 10,
  SYSMODE_DISK_OFF = 11,
  SYSMODE_VIDEO_ON = 12,
  SYSMODE_VIDEO_OFF = 13,
  SYSMODE_LOCKED = 16,
  SYSMODE_PANEL_ON_PRE = 23,
  SYSMODE_DEBUG_CLOCK = 30,
};

// Record numbers (the byte count of a transfer).
enum : int {
  SYSREC_RTC = 1,
  SYSREC_ALARM = 2,
  SYSREC_STATUS = 3,
  SYSREC_POWER = 4,
  SYSREC_KEYS = 5,
  SYSREC_IDENT = 6,
  SYSREC_BOARD = 7,
  SYSREC_SYSTEM_FIRST = 9,  // persistent system records 9..11
  SYSREC_SYSTEM_LAST = 11,
  SYSREC_TYPED_FIRST = 23,  // typed records 23..26
  SYSREC_USB_DEVICE = 25,
  SYSREC_TYPED_LAST = 26,
  SYSREC_FRAME = 28,
  SYSREC_SIZE = 16,
  SYSREC_BOARD_SIZE = 7,
  SYSREC_IDENT_SIZE = 4089,
  SYSREC_SYSTEM_SIZE = 4096,
  SYSREC_FRAME_SIZE = 4 + 640 * 576 * 2,
};

// Status record (record 3) bytes.
enum : int {
  STATUS_POWER_REQUEST = 0,
  STATUS_CHARGER = 4,
  STATUS_RESTART = 6,
  STATUS_USB_CABLE = 7,
  STATUS_OUTPUT = 8,
  STATUS_EARPHONES = 9,
  STATUS_REASON = 11,
  STATUS_DISPLAY_KEY = 12,
  STATUS_SPARE = 13,
};

// Power record (record 4) bytes.
enum : int {
  POWER_BATTERY_LEVEL = 2,
  POWER_LOW_BATTERY = 3,
  POWER_REQUEST = 5,
  POWER_AV_OUTPUT = 8,
};

struct rtc_record_t {
  uint8_t seconds, minutes, hours, caller, day, month, year_since_1970;
  uint8_t zero[9];
};
static_assert(sizeof(rtc_record_t) == SYSREC_SIZE);

struct board_info_t {
  uint8_t bytes[SYSREC_BOARD_SIZE];
};
static_assert(sizeof(board_info_t) == 7);
