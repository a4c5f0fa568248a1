// The service aids switched on by "debug.ini" in the system folder: the
// overlay line drawn straight into the framebuffer each main-loop turn, the
// decoder-event line the engine draws, and values other modules read
// (equaliser bypass, read-ahead threshold, effect parameters, screenshot option).
#pragma once
#include <cstdint>

enum : int {
  DEBUG_INI_READ_BYTES = 1024,
  DEBUG_LINE_BYTES = 256,  // a line holds at most 255 characters
  DEBUG_CLOCK_BYTES = 18,
  DEBUG_REFRESH_MAX = 1000,
  DEBUG_PREREAD_DEFAULT = 524288,
  DEBUG_MEMINFO_BYTES = 256,
  DEBUG_DEVICE_LINES_RECORD = 27,
  DEBUG_DEVICE_LINE_CHARS = 45,
  DEBUG_AV_DIGITS = 12,
  DEBUG_TEXT_COLOUR = 0xFFFF,
};

constexpr const char* DEBUG_INI_PATH = "/mnt/hdd/.system/debug.ini";
constexpr const char* DEBUG_MEMINFO_PATH = "/proc/meminfo";

// The clock block's defaults, in key order.
extern const uint8_t debug_clock_defaults[DEBUG_CLOCK_BYTES];

// Reads and applies the file; the file-read flag is 1 afterwards, 0 when it does not open.
void debug_read_ini();
// The file-read flag: the main loop draws the overlay while it is 1.
int debug_ini_loaded();
// One main-loop turn of the overlay.
void debug_draw_overlay();
// The decoder-event line (reset 1 clears it; kinds 0 audio, 1 video, 2 decode stages).
void debug_draw_av(int reset, int kind, int value);
// How many decoder events reached the line while the file was read (tests).
unsigned debug_av_event_count();

// Values the file sets, read by other modules.
int debug_refresh_period();
int debug_overlay_mode();
int debug_device_lines();
int debug_vars_check();
int debug_eq_bypass();
long debug_preread_min();
// The sound-effect chain's parameter record: word 0 from MPE_C2, word 1 from MPE_C1.
void debug_mpe_params(long out[2]);
int debug_yuv_screenshot();
// The clock block as the last read left it (the defaults before any read).
const uint8_t* debug_clock_block();

// Applies one line as the reader does (tests and the reader itself);
// returns 1 when it matched a key, 0 when ignored.
int debug_apply_line(const char* line);
// Back to the state before any read (tests).
void debug_reset();

// What the file asks of the floors above: the overlay's lines of text (ASCII,
// in DEBUG_TEXT_COLOUR, the line cleared to the width), the engine's EQ bypass
// and the dump of the UI text tables ("LangDebug"). Set once at start-up; an
// empty entry is skipped.
struct debug_ini_hooks_t {
  void (*draw_text)(const char* ascii, int x, int y, int width);
  void (*eq_bypass)(int on);
  void (*dump_text_tables)(long which);
};
// The table stays the caller's (a static one); nullptr takes the hooks out.
void debug_ini_set_hooks(const debug_ini_hooks_t* hooks);
