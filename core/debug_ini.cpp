/*
 * Turns the key=value lines of a small text file into switches, numbers and clock bytes, and draws
 * diagnostic text according to them. debug_read_ini cuts the file into lines, debug_apply_line
 * looks up the key in a table, and apply stores the value or acts on it at once.
 * debug_draw_overlay and the getters use the stored values later; debug_draw_av draws only once a
 * file has been read. The numbers are atomic, but the text buffer and the clock block are plain
 * arrays without a lock, so reading the file and drawing the overlay must not overlap.
 */
#include "core/debug_ini.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <mutex>

#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "core/hook_table.hpp"
#include "core/sysdev.hpp"
#include "platform/plat_dev.hpp"

const uint8_t debug_clock_defaults[DEBUG_CLOCK_BYTES] = {15, 2, 9, 2, 1, 0, 0, 0, 1, 1, 2, 1, 2, 15, 1, 4, 3, 1};

namespace {

constexpr const char* kDevicePath = "/dev/mrr7";

enum class key_kind_t { refresh, free_memory, remote_adc, eq_bypass, movie_debug, vars_debug, preread, mpe_c1,
                        mpe_c2, lang_debug, yuv, clock_byte, clock_write };

struct key_row_t {
  const char* key;
  key_kind_t kind;
  int index;  // clock block byte
};

// A line takes the first row whose key it begins with. No key here is the start of another, so row
// order does not matter; keep that true when adding one.
constexpr key_row_t kKeys[] = {
    {"RefreshTime", key_kind_t::refresh, 0},
    {"FreeMemory", key_kind_t::free_memory, 0},
    {"RemoteControllerADCRead", key_kind_t::remote_adc, 0},
    {"EQBypass", key_kind_t::eq_bypass, 0},
    {"MovieDebug", key_kind_t::movie_debug, 0},
    {"VarsDebug", key_kind_t::vars_debug, 0},
    {"PreReadDataMin", key_kind_t::preread, 0},
    {"MPE_C1", key_kind_t::mpe_c1, 0},
    {"MPE_C2", key_kind_t::mpe_c2, 0},
    {"LangDebug", key_kind_t::lang_debug, 0},
    {"YUVScreenshot", key_kind_t::yuv, 0},
    {"PLLANumerator", key_kind_t::clock_byte, 0},
    {"PLLADenominator", key_kind_t::clock_byte, 1},
    {"PLLBNumerator", key_kind_t::clock_byte, 2},
    {"PLLBDenominator", key_kind_t::clock_byte, 3},
    {"DSPSourceClock", key_kind_t::clock_byte, 4},
    {"ARMSourceClock", key_kind_t::clock_byte, 5},
    {"SDRCSourceClock", key_kind_t::clock_byte, 6},
    {"AXLSourceClock", key_kind_t::clock_byte, 7},
    {"DSPDivisor", key_kind_t::clock_byte, 8},
    {"ARMDivisor", key_kind_t::clock_byte, 9},
    {"SDRCDivisor", key_kind_t::clock_byte, 10},
    {"AXLDivisor", key_kind_t::clock_byte, 11},
    {"AHBDivisor", key_kind_t::clock_byte, 12},
    {"MSDivisor", key_kind_t::clock_byte, 13},
    {"VENCDivisor", key_kind_t::clock_byte, 14},
    {"MMCSDDivisor", key_kind_t::clock_byte, 15},
    {"VLYNQDivisor", key_kind_t::clock_byte, 16},
    {"USBDivisor", key_kind_t::clock_byte, 17},
    {"DSPClockWriteMode", key_kind_t::clock_write, 0},
};

struct debug_state_t {
  std::atomic<int> loaded{0};
  std::atomic<int> mode{0};
  std::atomic<int> refresh{0};
  std::atomic<int> turn{0};
  std::atomic<int> device_lines{0};
  std::atomic<int> vars{0};
  std::atomic<int> eq_bypass{0};
  std::atomic<long> preread{DEBUG_PREREAD_DEFAULT};
  std::atomic<long> mpe[2]{{0}, {0}};
  std::atomic<int> yuv{0};
  uint8_t clock[DEBUG_CLOCK_BYTES] = {};
  bool clock_written = false;  // after a write, clock keys of this read change nothing
  char text[DEBUG_INI_READ_BYTES + 1] = {};
};

debug_state_t g_dbg;

// The decoder-event line, drawn by the engine thread.
struct debug_av_t {
  std::mutex lock;
  unsigned marks = 0;
  char digits[DEBUG_AV_DIGITS + 1] = {};
};
debug_av_t g_av;

hook_table<debug_ini_hooks_t> g_hooks;

void draw_ascii(const char* text, int x, int y, int width) {
  if (auto draw = g_hooks.get(&debug_ini_hooks_t::draw_text)) draw(text, x, y, width);
}

int open_device() {
  int fd = plat_open(kDevicePath, O_RDWR);
  if (fd < 0) std::perror(kDevicePath);
  return fd;
}

// Every write line writes the block as it stands; clock keys after the
// first write no longer change it.
void write_clock_block(long length) {
  int fd = open_device();
  // The length is the value of the write key: DSPClockWriteMode=5 passes bytes 0 to 4 and 6 passes
  // bytes 0 to 5. The later bytes are only kept in memory.
  plat_write(fd, g_dbg.clock, static_cast<size_t>(length));
  if (fd >= 0) plat_close(fd);
  g_dbg.clock_written = true;
}

void request_remote_adc() {
  int fd = open_device();
  plat_ioctl(fd, SYSREQ_SYSTEM, SYSMODE_DEBUG_CLOCK);
  if (fd >= 0) plat_close(fd);
}

void apply(const key_row_t& row, long v) {
  switch (row.kind) {
    case key_kind_t::refresh:
      // A value outside 1 to 1000 is stored as 0, which turns the overlay off: debug_draw_overlay
      // returns while refresh is below 1.
      g_dbg.refresh = (v >= 1 && v <= DEBUG_REFRESH_MAX) ? static_cast<int>(v) : 0;
      break;
    case key_kind_t::free_memory:
      // Only 1 acts; FreeMemory=0 leaves the mode as it is. RemoteControllerADCRead sets the same
      // mode, so the later line wins when both are 1.
      if (v == 1) g_dbg.mode = 1;
      break;
    case key_kind_t::remote_adc:
      if (v == 1) {
        request_remote_adc();
        g_dbg.mode = 2;
      }
      break;
    case key_kind_t::eq_bypass:
      g_dbg.eq_bypass = v == 1;
      if (auto bypass = g_hooks.get(&debug_ini_hooks_t::eq_bypass)) bypass(v == 1);
      break;
    case key_kind_t::movie_debug:
      g_dbg.device_lines = v == 1;
      break;
    case key_kind_t::vars_debug:
      g_dbg.vars = v == 1;
      break;
    case key_kind_t::preread:
      g_dbg.preread = v;
      break;
    case key_kind_t::mpe_c1:
      g_dbg.mpe[1] = v;
      break;
    case key_kind_t::mpe_c2:
      g_dbg.mpe[0] = v;
      break;
    case key_kind_t::lang_debug:
      if (auto dump = g_hooks.get(&debug_ini_hooks_t::dump_text_tables)) dump(v);
      break;
    case key_kind_t::yuv:
      // Keeps the low byte only, so 257 becomes 1 and -1 becomes 255.
      g_dbg.yuv = static_cast<int>(static_cast<unsigned long>(v) & 0xFF);
      break;
    case key_kind_t::clock_byte:
      if (!g_dbg.clock_written) g_dbg.clock[row.index] = static_cast<uint8_t>(static_cast<unsigned long>(v) & 0xFF);
      break;
    case key_kind_t::clock_write:
      if (v == 5 || v == 6) write_clock_block(v);
      break;
  }
}

}  // namespace

int debug_apply_line(const char* line) {
  if (!line || line[0] == '#') return 0;
  size_t len = strnlen(line, DEBUG_LINE_BYTES);
  if (len >= DEBUG_LINE_BYTES) {
    std::fprintf(stderr, "debug.ini: a line longer than %d characters is ignored\n", DEBUG_LINE_BYTES - 1);
    return 0;
  }
  for (const auto& row : kKeys) {
    size_t klen = std::strlen(row.key);
    // The key must start at the first character, so a leading space makes the line unknown. Text
    // between the key and '=' is passed over: "RefreshTime =5" still gives 5.
    if (len < klen || std::memcmp(line, row.key, klen) != 0) continue;
    const char* eq = static_cast<const char*>(std::memchr(line, '=', len));
    if (!eq) return 0;  // a key without a value changes nothing
    errno = 0;
    // Parsing stops at the first character that is not part of the number, so a carriage return at
    // the line's end is ignored. A value without digits gives 0, and one too large is clamped to
    // the range of long.
    long v = std::strtol(eq + 1, nullptr, 10);
    apply(row, v);
    return 1;
  }
  return 0;
}

// Restores the clock defaults, then applies the lines in file order. The refresh period, EQ
// bypass, read-ahead, effect and screenshot values are not reset here, so a key absent from the
// file keeps what an earlier read stored.
void debug_read_ini() {
  std::memcpy(g_dbg.clock, debug_clock_defaults, DEBUG_CLOCK_BYTES);
  g_dbg.clock_written = false;
  // This value stays only if the file does not open; otherwise the mode is cleared before the
  // lines are applied.
  g_dbg.mode = 1;
  int slot = hdd_open(DEBUG_INI_PATH, O_RDONLY, 0);
  if (slot < 0) {
    g_dbg.loaded = 0;
    return;
  }
  char* text = g_dbg.text;
  ssize_t got = hdd_read(slot, text, DEBUG_INI_READ_BYTES);
  hdd_close(slot);
  size_t size = got > 0 ? static_cast<size_t>(got) : 0;
  text[size] = 0;
  g_dbg.mode = 0;
  g_dbg.device_lines = 0;
  g_dbg.vars = 0;

  // Lines end with a line feed; the rest after the last one is not a line.
  char line[DEBUG_LINE_BYTES];
  size_t pos = 0;
  while (pos < size) {
    const void* lf = std::memchr(text + pos, '\n', size - pos);
    if (!lf) break;
    size_t end = static_cast<size_t>(static_cast<const char*>(lf) - text);
    size_t n = end - pos;
    if (n >= DEBUG_LINE_BYTES) {
      std::fprintf(stderr, "debug.ini: a line longer than %d characters is ignored\n", DEBUG_LINE_BYTES - 1);
    } else {
      std::memcpy(line, text + pos, n);
      line[n] = 0;
      debug_apply_line(line);
    }
    pos = end + 1;
  }
  g_dbg.turn = 0;
  // Set after the lines are applied, because this flag is what lets debug_draw_av start drawing.
  g_dbg.loaded = 1;
}

int debug_ini_loaded() { return g_dbg.loaded.load(); }

void debug_draw_overlay() {
  if (g_dbg.refresh.load() < 1) return;
  // With a period of 3, the turns count 1, 2 and 3 without drawing; the fourth exceeds 3, draws
  // and restarts the count, so one call in four paints.
  if (++g_dbg.turn <= g_dbg.refresh.load()) return;
  g_dbg.turn = 0;

  char* text = g_dbg.text;
  int mode = g_dbg.mode.load();
  if (mode == 1) {
    int slot = hdd_open(DEBUG_MEMINFO_PATH, O_RDONLY, 0);
    if (slot >= 0) {
      char info[DEBUG_MEMINFO_BYTES + 1];
      ssize_t got = hdd_read(slot, info, DEBUG_MEMINFO_BYTES);
      hdd_close(slot);
      info[got > 0 ? got : 0] = 0;
      const char* from = std::strstr(info, "MemFree");
      const char* k = from ? std::strchr(from, 'k') : nullptr;
      // The copy runs from "MemFree" up to the first 'k' after it, which drops the unit. If either
      // is not within the bytes read, nothing is drawn.
      if (k) {
        size_t n = static_cast<size_t>(k - from);
        std::memcpy(text, from, n);
        text[n] = 0;
        draw_ascii(text, 10, 2, 240);
      }
    }
  } else if (mode == 2) {
    // The casts keep a byte of 0x80 or more from counting as negative. Bytes 2 and 10 give 2 * 256
    // + 10 = 522.
    unsigned hi = static_cast<uint8_t>(sysdev_status_byte(14));
    unsigned lo = static_cast<uint8_t>(sysdev_status_byte(15));
    std::snprintf(text, DEBUG_INI_READ_BYTES, "Remocon ADC: %u (h:%u, l:%u)", hi * 256 + lo, hi, lo);
    draw_ascii(text, 10, 2, 240);
  }
  if (g_dbg.vars.load()) {
    std::snprintf(text, DEBUG_INI_READ_BYTES, "VAR:%ld", static_cast<long>(env_check_all()));
    draw_ascii(text, 255, 2, 80);
  }
  if (g_dbg.device_lines.load()) {
    char rec[2 * DEBUG_DEVICE_LINE_CHARS + 8] = {};
    int fd = open_device();
    plat_read(fd, rec, DEBUG_DEVICE_LINES_RECORD);
    if (fd >= 0) plat_close(fd);
    for (int i = 0; i < 2; ++i) {
      std::memcpy(text, rec + i * DEBUG_DEVICE_LINE_CHARS, DEBUG_DEVICE_LINE_CHARS);
      text[DEBUG_DEVICE_LINE_CHARS] = 0;
      draw_ascii(text, 0, 22 + 20 * i, 480);
    }
  }
}

namespace {
std::atomic<unsigned> g_av_events{0};
}  // namespace

unsigned debug_av_event_count() { return g_av_events.load(); }

// Kinds 0 and 1 draw once each until a reset, held back by their bit in marks. Kind 2 gives its
// bit back, so it can redraw as further stages arrive.
void debug_draw_av(int reset, int kind, int value) {
  if (!g_dbg.loaded.load()) return;
  g_av_events.fetch_add(1);
  std::lock_guard<std::mutex> g(g_av.lock);
  char text[32];
  if (reset == 1) {
    draw_ascii("", 0, 62, 480);
    g_av.marks = 0;
    std::memset(g_av.digits, 0, sizeof g_av.digits);
    // Place 0 starts filled, so a first kind 2 event with value 1 already shows "d-01".
    g_av.digits[0] = '0';
    return;
  }
  if (kind < 0 || kind > 2) return;
  unsigned bit = 1u << kind;
  if (g_av.marks & bit) return;
  g_av.marks |= bit;
  switch (kind) {
    case 0:
      std::snprintf(text, sizeof text, "A-%d", value);
      break;
    case 1:
      std::snprintf(text, sizeof text, "V-%d", value);
      break;
    default:
      g_av.marks &= ~bit;
      // A negative value empties place 0 as well, so the line shows only "d-" until value 0
      // arrives or a reset fills it.
      if (value < 0) {
        std::memset(g_av.digits, 0, sizeof g_av.digits);
      } else if (value < DEBUG_AV_DIGITS) {
        // The value is both position and digit: 3 puts '3' at index 3, and 11 puts '1' at index
        // 11.
        g_av.digits[value] = static_cast<char>('0' + value % 10);
      } else {
        return;
      }
      // Digits set out of order leave gaps; the line shows what is there up to the first.
      std::snprintf(text, sizeof text, "d-%s", g_av.digits);
      break;
  }
  draw_ascii(text, kind * 120, 62, 120);
}

int debug_refresh_period() { return g_dbg.refresh.load(); }
int debug_overlay_mode() { return g_dbg.mode.load(); }
int debug_device_lines() { return g_dbg.device_lines.load(); }
int debug_vars_check() { return g_dbg.vars.load(); }
int debug_eq_bypass() { return g_dbg.eq_bypass.load(); }
long debug_preread_min() { return g_dbg.preread.load(); }
void debug_mpe_params(long out[2]) {
  out[0] = g_dbg.mpe[0].load();
  out[1] = g_dbg.mpe[1].load();
}
int debug_yuv_screenshot() { return g_dbg.yuv.load(); }
const uint8_t* debug_clock_block() { return g_dbg.clock; }

void debug_ini_set_hooks(const debug_ini_hooks_t* hooks) { g_hooks.set(hooks); }

// Clears stored values only: the hooks and the event count stay, and the EQ bypass hook is not
// called, so an engine told to bypass is not told otherwise here.
void debug_reset() {
  g_dbg.loaded = 0;
  g_dbg.mode = 0;
  g_dbg.refresh = 0;
  g_dbg.turn = 0;
  g_dbg.device_lines = 0;
  g_dbg.vars = 0;
  g_dbg.eq_bypass = 0;
  g_dbg.preread = DEBUG_PREREAD_DEFAULT;
  g_dbg.mpe[0] = 0;
  g_dbg.mpe[1] = 0;
  g_dbg.yuv = 0;
  std::memcpy(g_dbg.clock, debug_clock_defaults, DEBUG_CLOCK_BYTES);
  g_dbg.clock_written = false;
  std::lock_guard<std::mutex> g(g_av.lock);
  g_av.marks = 0;
  std::memset(g_av.digits, 0, sizeof g_av.digits);
}
