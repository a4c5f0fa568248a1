// The text viewer: file window, lines, page layout, scrolling, keys.
#include "docview/text/textview.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/common/app_module.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/charset.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/key.hpp"
#include "core/playlist.hpp"
#include "core/ring.hpp"
#include "docview/text/textui.hpp"
#include "docview/text/viewer_links.hpp"
#include "screen/bidi.hpp"
#include "screen/msgbox.hpp"
#include "screen/font.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"

namespace {

constexpr int kTextGroup = 161;
constexpr int kBackReload = 49152;
constexpr int kReadPiece = 16384;
constexpr int kTextBookmarkAdded = 487, kTextListFull = 474, kTextSystemError = 475;
constexpr int kMessageMs = 2000;
constexpr int kPopupContext = 3;
constexpr int kStatusIconCell = 11;
constexpr int kScrollPerPage = 300;

// Key words.
enum : int {
  kKeySelect = KEY_SELECT, kKeyBack = KEY_BACK, kKeyLeft = KEY_LEFT, kKeyRight = KEY_RIGHT, kKeyUp = KEY_UP,
  kKeyDown = KEY_DOWN, kKeyFunction = KEY_FUNCTION, kKeyMenu = KEY_MENU, kKeyRemote = KEY_NINTH,
  kKeyLeftRepeat = key_word(KEY_STATE_REPEAT, KEY_LEFT), kKeyRightRepeat = key_word(KEY_STATE_REPEAT, KEY_RIGHT),
  kKeyUpRepeat = key_word(KEY_STATE_REPEAT, KEY_UP), kKeyDownRepeat = key_word(KEY_STATE_REPEAT, KEY_DOWN),
  kKeyToPlayer = key_word(KEY_STATE_LONG, KEY_NINTH), kRemoteToPlayer = key_word(KEY_STATE_LONG, KEY_BACK),
};

// The part of the file held in memory: bytes [start, start + len) of the
// file, a line feed added behind the last line when it reaches the end.
struct window_t {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(TEXTVIEW_WINDOW + 8, 0);
  int64_t start = 0;
  int64_t len = 0;
  int64_t read_end = 0;  // end of the bytes read: those past start + len hold no line feed
  bool valid = false;
  bool reaches_end = false;
};

struct line_t {
  std::vector<ucs2_t> text{0};  // UCS-2, 0-terminated
  int64_t offset = 0;
  int64_t length = 0;  // bytes of the line without its line feed
  int64_t next = 0;    // offset of the following line
  bool end = false;    // past the last line
};

struct viewer_t {
  char path[FILEDB_PATH_BYTES] = {};
  uint16_t node = 0;
  int group = kTextGroup;
  int from_list = 0;
  int list_index = -1;
  std::time_t start_time = 0;
  int64_t start_pos = 0;
  int start_part = 1;
  int64_t size = -1;
  int encoding = TEXT_CP949;
  window_t win;
  bool end_of_text = false;
  bool open = false;
  // Per screen row (row 0 first): the line's byte offset, the part shown (0
  // for an empty row past the end), the line's byte length. Offsets and
  // lengths are kept as unsigned 32-bit patterns: a FAT file stays below 4 GiB.
  intring_t* row_offsets = nullptr;
  intring_t* row_parts = nullptr;
  intring_t* row_lengths = nullptr;
  std::vector<ucs2_t> row_text[TEXTVIEW_ROWS] = {{0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}};
  std::vector<ucs2_t> row_visual[TEXTVIEW_ROWS] = {{0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}};
  int period_ms = 0;
  guint timer = 0;
  unsigned timer_generation = 0;
  bool message = false;
  bool popup_return = false;
};
viewer_t V;
int g_file_reads = 0;

// Opens the text for reading; every read of the file goes through here.
int open_text() {
  ++g_file_reads;
  return hdd_open(V.path, O_RDONLY, 0);
}

int32_t ring_word(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int64_t ring_value(int32_t w) { return static_cast<int64_t>(static_cast<uint32_t>(w)); }

// Row r of the screen; an empty row while the rings are not there.
textview_row_t row_at(int r) {
  if (!V.row_offsets) return textview_row_t{};
  const auto at = static_cast<uint32_t>(r);
  return {ring_value(intring_get(V.row_offsets, at)), intring_get(V.row_parts, at),
          ring_value(intring_get(V.row_lengths, at))};
}

// A new last row (the first drops out of a full ring).
void push_row(const textview_row_t& row) {
  intring_push_back(V.row_offsets, ring_word(row.offset));
  intring_push_back(V.row_parts, row.part);
  intring_push_back(V.row_lengths, ring_word(row.length));
}

// A new first row (the last drops out).
void push_row_front(const textview_row_t& row) {
  intring_push_front(V.row_offsets, ring_word(row.offset));
  intring_push_front(V.row_parts, row.part);
  intring_push_front(V.row_lengths, ring_word(row.length));
}

void rings_new() {
  V.row_offsets = intring_new(TEXTVIEW_ROWS);
  V.row_parts = intring_new(TEXTVIEW_ROWS);
  V.row_lengths = intring_new(TEXTVIEW_ROWS);
}

void rings_free() {
  intring_free(V.row_offsets);
  intring_free(V.row_parts);
  intring_free(V.row_lengths);
  V.row_offsets = V.row_parts = V.row_lengths = nullptr;
}

int unit() { return textview_unit_size(V.encoding); }

int64_t align_down(int64_t v) { return v - v % unit(); }

bool is_lf(const uint8_t* p) {
  switch (V.encoding) {
    case TEXT_UTF16LE: return p[0] == 0x0A && p[1] == 0;
    case TEXT_UTF16BE: return p[0] == 0 && p[1] == 0x0A;
    case TEXT_UTF32LE: return p[0] == 0x0A && p[1] == 0 && p[2] == 0 && p[3] == 0;
    case TEXT_UTF32BE: return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0x0A;
    default: return p[0] == 0x0A;
  }
}

void put_lf(uint8_t* p) {
  std::memset(p, 0, static_cast<size_t>(unit()));
  if (V.encoding == TEXT_UTF16BE) p[1] = 0x0A;
  else if (V.encoding == TEXT_UTF32BE) p[3] = 0x0A;
  else p[0] = 0x0A;
}

// Scroll-bar values of a byte offset: the file size may pass what an int holds.
int scaled(int64_t v) {
  int shift = 0;
  while ((V.size + 1) >> shift > INT_MAX / kScrollPerPage) ++shift;
  return static_cast<int>(v >> shift);
}

void set_scroll_range() { textui_scroll_range(kScrollPerPage, scaled(V.size + 1)); }

int64_t file_size_of(int slot) {
  struct stat st {};
  if (hdd_fstat(slot, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Reads the window at the offset; false when the file cannot be read there.
bool textview_load_window(int64_t offset) {
  window_t& w = V.win;
  offset = std::max<int64_t>(0, align_down(offset));
  const int slot = open_text();
  if (slot < 0) return false;
  if (V.size < 0) {
    V.size = file_size_of(slot);
    if (V.size < 0) {
      hdd_close(slot);
      return false;
    }
    set_scroll_range();
  }
  const int fd = hdd_slot_fd(slot);
  int64_t n = 0;
  while (fd >= 0 && n < TEXTVIEW_WINDOW) {
    const ssize_t got = pread(fd, w.bytes.data() + n, static_cast<size_t>(std::min<int64_t>(kReadPiece, TEXTVIEW_WINDOW - n)),
                              static_cast<off_t>(offset + n));
    if (got <= 0) break;
    n += got;
  }
  hdd_close(slot);
  if (fd < 0) return false;
  const int u = unit();
  n -= n % u;
  w.start = offset;
  w.read_end = offset + n;
  w.valid = true;
  w.reaches_end = offset + n >= V.size || n < TEXTVIEW_WINDOW - u;
  if (!w.reaches_end) {
    // Keep whole lines; a window without any line feed is cut at its end.
    int64_t keep = n;
    for (int64_t i = n - u; i >= 0; i -= u)
      if (is_lf(&w.bytes[static_cast<size_t>(i)])) {
        keep = i + u;
        break;
      }
    w.len = keep;
  } else {
    if (n == 0 || !is_lf(&w.bytes[static_cast<size_t>(n - u)])) {
      put_lf(&w.bytes[static_cast<size_t>(n)]);
      n += u;
    }
    w.len = n;
  }
  std::memset(&w.bytes[static_cast<size_t>(w.len)], 0, 4);
  return true;
}

bool in_window(int64_t off) { return V.win.valid && off >= V.win.start && off < V.win.start + V.win.len; }
bool past_end(int64_t off) { return V.win.valid && V.win.reaches_end && off >= V.win.start + V.win.len; }

// Finds the line feed at or after off inside the window, or -1.
int64_t find_lf(int64_t off) {
  const int u = unit();
  const uint8_t* b = V.win.bytes.data();
  const int64_t end = V.win.start + V.win.len;
  if (u == 1) {
    const void* p = std::memchr(b + (off - V.win.start), 0x0A, static_cast<size_t>(end - off));
    return p ? V.win.start + (static_cast<const uint8_t*>(p) - b) : -1;
  }
  for (int64_t i = off; i + u <= end; i += u)
    if (is_lf(b + (i - V.win.start))) return i;
  return -1;
}

std::vector<ucs2_t> convert(const uint8_t* bytes, int64_t n) {
  std::vector<ucs2_t> out;
  if (n > 0) {
    gsize written = 0;
    char* c = charset_convert_g_retry(reinterpret_cast<const char*>(bytes), static_cast<gssize>(n),
                                      charset_code_page_name(V.encoding), "UCS-2LE", CHARSET_FILLER, &written);
    if (c) {
      out.resize(written / 2);
      for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<ucs2_t>(static_cast<uint8_t>(c[2 * i]) | static_cast<uint8_t>(c[2 * i + 1]) << 8);
      g_free(c);
    }
  }
  out.push_back(0);
  return out;
}

// Moves the window's start to just after its first line feed, when one lies
// before `limit`: the window then begins at a line start.
void begin_after_first_lf(int64_t limit) {
  window_t& w = V.win;
  const int u = unit();
  for (int64_t q = w.start; q + u <= w.start + w.len && q < limit; q += u) {
    if (!is_lf(&w.bytes[static_cast<size_t>(q - w.start)])) continue;
    const int64_t cut = q + u - w.start;
    std::memmove(w.bytes.data(), w.bytes.data() + cut, static_cast<size_t>(w.len - cut) + 4);
    w.start += cut;
    w.len -= cut;
    return;
  }
}

// Reads the window at `at` and lets it begin after its first line feed
// before `limit`; false when the file cannot be read there.
bool load_window_from_line(int64_t at, int64_t limit) {
  at = std::max<int64_t>(0, at);
  if (!textview_load_window(at)) return false;
  if (at > 0) begin_after_first_lf(limit);
  return true;
}

// The line at a byte offset.
line_t textview_get_line(int64_t off) {
  line_t l;
  l.offset = off;
  off = align_down(off);
  if (!in_window(off) && !past_end(off)) {
    const bool before = V.win.valid && off < V.win.start;
    if (before) V.end_of_text = false;
    // Before the window: read it again 49,152 bytes before its start, from a
    // line start; elsewhere (a jump, the first line) from the line itself.
    if (!(before ? load_window_from_line(V.win.start - kBackReload, off) : textview_load_window(off)) ||
        (!in_window(off) && !past_end(off)))
      textview_load_window(off);
  }
  if (!in_window(off)) {  // past the end, or the file cannot be read
    l.end = true;
    l.next = off;
    V.end_of_text = true;
    return l;
  }
  int64_t lf = find_lf(off);
  if (lf < 0 && !V.win.reaches_end && V.win.start != off) {
    // The line goes on past the window: read it again from the first line
    // start found from 16,384 bytes before the line (never before the
    // window's start).
    const int64_t from = std::max(align_down(off - kReadPiece), V.win.start);
    if (!load_window_from_line(from, off + 1) || !in_window(off)) textview_load_window(off);
    lf = in_window(off) ? find_lf(off) : -1;
    if (lf < 0 && V.win.start != off) {
      // Still no end in sight: the window from the line on.
      textview_load_window(off);
      lf = in_window(off) ? find_lf(off) : -1;
    }
  }
  if (lf >= 0) {
    l.length = lf - off;
    l.next = lf + unit();
  } else {
    // A line longer than the window: cut at the next multiple of the window size.
    const int64_t cut = std::min(V.win.start + V.win.len, (off / TEXTVIEW_WINDOW + 1) * TEXTVIEW_WINDOW);
    l.length = cut - off;
    l.next = cut;
  }
  V.end_of_text = false;
  l.text = convert(V.win.bytes.data() + (off - V.win.start), l.length);
  return l;
}

// Offset of the line before the line that starts at off, found in the window:
// it is read again 49,152 bytes earlier only when the search passes its start.
// A line longer than the window is shown as pieces cut at multiples of the
// window size, so that the piece before any offset is found within one
// window's bytes.
int64_t textview_prev_line_start(int64_t off) {
  const int u = unit();
  off = align_down(off);
  if (off <= 0) return 0;
  // Whether the byte at pos is a line feed; -1 when the window cannot be read there.
  auto lf_at = [&](int64_t pos) -> int {
    const window_t& w = V.win;
    if (!w.valid || pos < w.start || pos >= w.read_end) {
      int64_t at = w.valid && pos < w.start && pos >= w.start - kBackReload ? w.start - kBackReload
                                                                               : pos + u - kBackReload;
      if (!textview_load_window(std::max<int64_t>(0, at)) || pos < w.start || pos >= w.read_end) return -1;
    }
    return pos < w.start + w.len && is_lf(&w.bytes[static_cast<size_t>(pos - w.start)]) ? 1 : 0;
  };
  const int before = lf_at(off - u);
  if (before < 0) return std::max<int64_t>(0, align_down(off - TEXTVIEW_WINDOW));
  const bool after_lf = before == 1;
  const int64_t e = after_lf ? off - u : off;  // where the previous piece's text ends
  const int64_t floor_at = std::max<int64_t>(0, e - TEXTVIEW_WINDOW);
  for (int64_t q = e - u; q >= floor_at; q -= u) {
    const int lf = lf_at(q);
    if (lf < 0) return std::max<int64_t>(0, align_down(off - TEXTVIEW_WINDOW));
    if (lf == 1) return q + u;
  }
  if (floor_at == 0) return 0;
  return after_lf ? (e / TEXTVIEW_WINDOW) * TEXTVIEW_WINDOW : floor_at;
}

const uint8_t* widths() { return font_width_table(); }

int g_bar_pos = 0, g_bar_total = 0;  // the figures last handed to the scroll bar

void show_position() {
  const int64_t pos = row_at(0).offset;
  textui_percent(V.size > 0 ? static_cast<double>(pos) * 100.0 / static_cast<double>(V.size) : 0.0);
  g_bar_pos = scaled(pos);
  g_bar_total = scaled(V.size + 1);
  textui_scroll_pos(g_bar_pos, g_bar_total);
}

void textview_draw_row(int row, const ucs2_t* text, int count) {
  std::vector<ucs2_t>& keep = V.row_text[row];
  keep.assign(text, text + count);
  keep.push_back(0);
  // The code-page setting, not the file's encoding, decides the direction: a
  // row is put into display order only under the Hebrew or Arabic code page.
  // A byte-order mark stays in the first line and is drawn with it.
  const int cp = env_get(ENV_CODE_PAGE);
  if (cp == TEXT_CP1255 || cp == TEXT_CP1256) {
    std::vector<ucs2_t> visual(1025, 0);
    bidi_to_visual(visual.data(), 1024, keep.data());
    visual.resize(static_cast<size_t>(std::find(visual.begin(), visual.end(), ucs2_t{0}) - visual.begin()) + 1);
    V.row_visual[row] = visual;
    textui_draw_row(visual.data(), row);
    return;
  }
  V.row_visual[row] = keep;
  textui_draw_row(keep.data(), row);
}

void draw_empty_row(int row) { textview_draw_row(row, nullptr, 0); }

// The font's wrapping walks stop after 10,000 characters, and a line in the
// window may be six times as long: the rest of such a line could never be
// shown. A line that long is walked here by the same rule to its end.
constexpr size_t kFontWalkUnits = 9999;

// Part `part` of a long line: its first character, or -1 past the last
// part; with part 0 the number of parts.
int long_line_walk(const ucs2_t* text, int part) {
  const uint8_t* w = widths();
  int lines = 1, width = 0;
  for (int i = 0; text[i];) {
    const int a = w[text[i]];
    if (width + a > TEXTVIEW_ROW_WIDTH && width != 0) {
      width = 0;
      if (++lines == part) return i;
      continue;
    }
    width += a;
    ++i;
  }
  return part == 0 ? lines : part <= 1 ? 0 : -1;
}

bool long_line(const line_t& l) { return l.text.size() > kFontWalkUnits; }

// Wrapped parts of a line: where the row's text width runs out.
int parts_of(const line_t& l) {
  if (long_line(l)) return long_line_walk(l.text.data(), 0);
  return font_count_lines(l.text.data(), TEXTVIEW_ROW_WIDTH);
}

int part_start(const line_t& l, int part) {
  if (long_line(l)) return long_line_walk(l.text.data(), part);
  return font_line_start(l.text.data(), TEXTVIEW_ROW_WIDTH, part);
}

// Draws the given part of a line in a row; whether the row reached the line's end.
bool draw_part(int row, const line_t& l, int part) {
  const int start = part_start(l, part);
  if (start < 0) {
    textview_draw_row(row, nullptr, 0);
    return true;
  }
  int ends = 0;
  const int n = textview_row_take(l.text.data() + start, widths(), &ends);
  textview_draw_row(row, l.text.data() + start, n);
  return ends != 0;
}

void textview_render_page(int64_t offset, int part) {
  if (V.end_of_text) return;
  line_t l;
  bool in_progress = false;
  int parts = 1;
  for (int row = 0; row < TEXTVIEW_ROWS; ++row) {
    if (V.end_of_text) {
      push_row({});
      draw_empty_row(row);
      continue;
    }
    if (!in_progress) {
      l = textview_get_line(offset);
      if (l.end) {
        // Nothing is left after the last line: the row shows that empty
        // rest and the rows below it stay empty.
        push_row({l.offset, std::max(part, 1), 0});
        draw_empty_row(row);
        continue;
      }
      parts = parts_of(l);
      part = std::clamp(part, 1, parts);
    } else {
      ++part;
    }
    push_row({l.offset, part, l.length});
    const bool ends = draw_part(row, l, part);
    in_progress = !ends && part < parts;
    if (!in_progress) {
      offset = l.next;
      part = 1;
    }
  }
  show_position();
}

void textview_line_down() {
  const textview_row_t last = row_at(TEXTVIEW_ROWS - 1);
  if (V.end_of_text || last.part == 0) return;
  line_t l = textview_get_line(last.offset);
  if (l.end) return;
  textview_row_t row{};
  int part = 1;
  if (last.part < parts_of(l)) {
    row = {last.offset, last.part + 1, last.length};
    part = last.part + 1;
  } else {
    l = textview_get_line(l.next);
    row = {l.offset, 1, l.end ? 0 : l.length};
  }
  push_row(row);
  for (int r = 0; r + 1 < TEXTVIEW_ROWS; ++r) {
    V.row_text[r] = V.row_text[r + 1];
    V.row_visual[r] = V.row_visual[r + 1];
  }
  textui_scroll_rows(-1);
  if (l.end) textview_draw_row(TEXTVIEW_ROWS - 1, nullptr, 0);
  else draw_part(TEXTVIEW_ROWS - 1, l, part);
  show_position();
}

void textview_line_up() {
  const textview_row_t first = row_at(0);
  if (first.offset == 0 && first.part <= 1) return;
  V.end_of_text = false;
  textview_row_t row{};
  line_t l;
  if (first.part > 1) {
    l = textview_get_line(first.offset);
    row = {first.offset, first.part - 1, first.length};
  } else {
    l = textview_get_line(textview_prev_line_start(first.offset));
    if (l.end) return;
    row = {l.offset, parts_of(l), l.length};
  }
  for (int r = TEXTVIEW_ROWS - 1; r > 0; --r) {
    V.row_text[r] = V.row_text[r - 1];
    V.row_visual[r] = V.row_visual[r - 1];
  }
  textui_scroll_rows(+1);
  draw_part(0, l, row.part);
  push_row_front(row);
  V.end_of_text = false;
  show_position();
}

void textview_page_down() {
  const textview_row_t last = row_at(TEXTVIEW_ROWS - 1);
  if (V.end_of_text || last.part == 0) return;
  line_t l = textview_get_line(last.offset);
  if (l.end) return;
  if (last.part < parts_of(l)) {
    textview_render_page(last.offset, last.part + 1);
    return;
  }
  textview_render_page(l.next, 1);
}

void textview_page_up() {
  const textview_row_t first = row_at(0);
  if (first.offset == 0 && first.part <= 1) return;
  V.end_of_text = false;
  int count = first.part <= 1 ? TEXTVIEW_ROWS : TEXTVIEW_ROWS + 1 - first.part;
  int64_t off = first.offset;
  while (count > 0) {
    if (off <= 0) {
      textview_render_page(0, 1);
      return;
    }
    off = textview_prev_line_start(off);
    line_t l = textview_get_line(off);
    count -= parts_of(l);
  }
  V.end_of_text = false;
  textview_render_page(off, 1 - count);
}

// ---- Auto scroll: the tick carries the generation it was started with.
void autoscroll_stop() {
  ++V.timer_generation;
  if (V.timer) g_source_remove(V.timer);
  V.timer = 0;
}

// Each tick pages down and starts a fresh timeout with the same period; its
// own timeout ends. A tick that finds the viewer closed or not on the screen
// (a tick already due when it was left) pages nothing: it would lay out
// rows of a file no longer open.
gboolean autoscroll_tick(gpointer data) {
  ui_lock();
  const auto generation = static_cast<unsigned>(reinterpret_cast<uintptr_t>(data));
  if (generation == V.timer_generation) {
    V.timer = 0;
    if (V.open && textui_shown()) {
      textview_page_down();
      V.timer = g_timeout_add(static_cast<guint>(V.period_ms), autoscroll_tick, data);
    }
  }
  ui_unlock();
  return FALSE;
}

void autoscroll_start() {
  autoscroll_stop();
  if (V.period_ms <= 0) return;
  V.timer = g_timeout_add(static_cast<guint>(V.period_ms), autoscroll_tick,
                          reinterpret_cast<gpointer>(static_cast<uintptr_t>(V.timer_generation)));
}

// ---- Bookmark.
int message_closed(void*) {
  V.message = false;
  return 1;
}

void show_message(int text_id) {
  ucs2_t text[UI_TEXT_OUT_UNITS];
  if (ui_text(ui_text_current, text_id, 0, text) != 0) text[0] = 0;
  msgbox_create();
  msgbox_show_message(text, MSGBOX_INFO);
  V.message = true;
  msgbox_start_timer(kMessageMs, message_closed);
}

// The message names what the play list did: "Bookmark added to Playlist."
// only when the entry was taken, "Playlist is full." or a system error
// otherwise, so that a lost bookmark is not reported as added. A list index
// that no longer names this file (the list changed while the text was open)
// would overwrite another file's value: the bookmark is appended instead.
void textview_add_bookmark() {
  const int64_t pos = row_at(0).offset;
  playlist_t* list = dpl_list_for_kind(kTextGroup);
  int result = kTextSystemError;
  if (list && pos <= INT32_MAX) {
    const auto value = static_cast<int32_t>(pos);
    const bool listed = V.from_list == 1 && V.list_index >= 0 && V.list_index < list->items.count &&
                        list->items.ids[V.list_index] == V.node;
    if (listed) {
      if (dpl_set_value(list, V.list_index, value) == 0) result = kTextBookmarkAdded;
    } else {
      result = dpl_append(list, V.node, value) == 1 ? kTextBookmarkAdded : kTextListFull;
    }
  }
  show_message(result);
}

// ---- Opening and leaving.
void textview_open_file() {
  V.message = false;
  const int bg = app_slot_get(SLOT_BACKGROUND);
  if (bg == APP_MOVIE || bg == APP_MUSIC || bg == APP_DMB) app_set_key_repeat_profile(0);
  const int cp = env_get(ENV_CODE_PAGE);
  V.encoding = cp >= 0 && cp <= TEXT_UTF32BE ? cp : TEXT_CP949;
  const int slot = open_text();
  if (slot >= 0) {
    uint8_t head[4] = {};
    const ssize_t n = hdd_read(slot, head, sizeof head);
    hdd_close(slot);
    V.encoding = textview_detect_encoding(head, n > 0 ? static_cast<int>(n) : 0, V.encoding);
  }
  textui_open();
  V.win = window_t{};
  V.end_of_text = false;
  rings_free();
  rings_new();
  for (auto& t : V.row_text) t.assign(1, 0);
  for (auto& t : V.row_visual) t.assign(1, 0);
  V.open = true;
  const filedb_node_t* node = V.node ? filedb_node(V.node) : nullptr;
  textui_title(node && !node->deleted ? node->name : nullptr);
  if (V.size >= 0) set_scroll_range();
  textview_load_window(V.start_pos);
  // A file that shrank since the position was kept opens at the top: laid
  // out from past its end the page would be empty, with no row to page up
  // from (an empty row names offset 0, the top). The size kept with the
  // position is that of the file as it was, so the file is asked.
  struct stat now {};
  if (V.start_pos > 0 && hdd_stat(V.path, &now) == 0 && V.start_pos >= static_cast<int64_t>(now.st_size)) {
    V.start_pos = 0;
    V.start_part = 1;
    V.size = static_cast<int64_t>(now.st_size);
    set_scroll_range();
    textview_load_window(0);
  }
  textview_render_page(V.start_pos, V.start_part);
}

void textview_close_file() {
  autoscroll_stop();
  if (!V.open) return;
  textui_close();
  const textview_row_t first = row_at(0);
  V.start_pos = first.part > 0 ? first.offset : V.start_pos;
  V.start_part = first.part > 0 ? first.part : 1;
  rings_free();
  V.open = false;
}

void leave_to_browser() {
  osd_icon_273(kStatusIconCell);
  textview_close_file();
  if (V.from_list == 1) {
    kvnavi_set_group_position(V.group, V.list_index);
  } else {
    kvnavi_set_group(V.group);
    kvnavi_set_position(V.group, V.node);
  }
  app_set_media_kind(-1);
  app_goto(APP_BROWSER);
}

int textview_key_handler(int key) {
  switch (key) {
    case kKeySelect:
    case kKeyRemote: autoscroll_stop(); break;
    case kKeyBack: autoscroll_stop(); leave_to_browser(); break;
    case kKeyLeft:
    case kKeyLeftRepeat: autoscroll_stop(); textview_page_up(); break;
    case kKeyRight:
    case kKeyRightRepeat: autoscroll_stop(); textview_page_down(); break;
    case kKeyUp:
    case kKeyUpRepeat: autoscroll_stop(); textview_line_up(); break;
    case kKeyDown:
    case kKeyDownRepeat: autoscroll_stop(); textview_line_down(); break;
    case kKeyFunction: autoscroll_stop(); textview_add_bookmark(); break;
    case kKeyMenu:
      autoscroll_stop();
      // Without a popup menu in the build the switch refuses and shows the
      // viewer again, which clears the return flag: the viewer stays usable.
      V.popup_return = true;
      popup_select_context(kPopupContext);
      app_goto(APP_POPUP);
      break;
    case kKeyToPlayer: autoscroll_stop(); app_back_from_viewer(0); break;
    default: break;
  }
  return 1;
}

app_module_t describe_module() {
  app_module_t m{};
  m.id = APP_TEXTVIEW;
  m.name = "textview";
  m.open = textview_show;
  m.key_entry = textview_key_entry;
  m.remote_key = textview_remote_key;
  m.get_group = textview_get_group;
  return m;
}
const app_module_t kTextviewModule = describe_module();

}  // namespace

const app_module_t* textview_app_module() { return &kTextviewModule; }

// ---- Pieces.
int textview_unit_size(int encoding) {
  switch (encoding) {
    case TEXT_UTF16LE:
    case TEXT_UTF16BE: return 2;
    case TEXT_UTF32LE:
    case TEXT_UTF32BE: return 4;
    default: return 1;
  }
}

int textview_detect_encoding(const uint8_t* head, int n, int fallback) {
  struct mark_t {
    uint8_t bytes[4];
    int n;
    int encoding;
  };
  static const mark_t kMarks[] = {{{0x00, 0x00, 0xFE, 0xFF}, 4, TEXT_UTF32BE}, {{0xFF, 0xFE, 0x00, 0x00}, 4, TEXT_UTF32LE},
                                  {{0xEF, 0xBB, 0xBF, 0}, 3, TEXT_UTF8},        {{0xFF, 0xFE, 0, 0}, 2, TEXT_UTF16LE},
                                  {{0xFE, 0xFF, 0, 0}, 2, TEXT_UTF16BE}};
  for (const mark_t& m : kMarks)
    if (n >= m.n && std::memcmp(head, m.bytes, static_cast<size_t>(m.n)) == 0) return m.encoding;
  return fallback;
}


int textview_row_take(const ucs2_t* text, const uint8_t* w, int* ends) {
  int sum = 0, n = 0;
  *ends = 0;
  while (true) {
    const ucs2_t c = text[n];
    if (c == 0 || c == 0x0A) {
      *ends = 1;
      return n;
    }
    if (n == TEXTVIEW_ROW_CHARS) return n;
    // a character wider than the whole row still gets a row of its own
    if (sum + w[c] > TEXTVIEW_ROW_WIDTH && n > 0) return n;
    sum += w[c];
    ++n;
  }
}

int textview_file_reads() { return g_file_reads; }
void textview_scroll_figures(int* position, int* total) {
  *position = g_bar_pos;
  *total = g_bar_total;
}

int textview_rows(textview_row_t* out) {
  if (!V.open) return 0;
  for (int r = 0; r < TEXTVIEW_ROWS; ++r) out[r] = row_at(r);
  return TEXTVIEW_ROWS;
}

void textview_row_text(int row, ucs2_t* out, int visual) {
  out[0] = 0;
  if (row < 0 || row >= TEXTVIEW_ROWS) return;
  const auto& t = visual ? V.row_visual[row] : V.row_text[row];
  const size_t n = std::min<size_t>(t.size(), 1024);
  std::copy(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n), out);
  out[n] = 0;
}

int textview_encoding() { return V.encoding; }
int textview_end_of_text() { return V.end_of_text ? 1 : 0; }

const char* textview_state_json() {
  thread_local std::string s;
  // The dump is asked for from the key script's thread.
  const bool lock = ui_lock_needed() != 0;
  if (lock) ui_lock();
  s = "{\"open\": " + std::to_string(V.open ? 1 : 0) + ", \"encoding\": " + std::to_string(V.encoding) +
      ", \"size\": " + std::to_string(V.size) + ", \"position\": " + std::to_string(textview_get_position()) +
      ", \"part\": " + std::to_string(V.open ? row_at(0).part : V.start_part) +
      ", \"end_of_text\": " + std::to_string(V.end_of_text ? 1 : 0) + ", \"theme\": " + std::to_string(textui_theme()) +
      ", \"autoscroll\": " + std::to_string(V.timer ? 1 : 0) + ", \"message\": " + std::to_string(V.message ? 1 : 0) +
      ", \"rows\": [";
  for (int r = 0; r < TEXTVIEW_ROWS; ++r) {
    char b[96];
    const textview_row_t row = row_at(r);
    std::snprintf(b, sizeof b, "%s[%lld, %d, %lld]", r ? ", " : "", static_cast<long long>(row.offset), row.part,
                  static_cast<long long>(row.length));
    s += b;
  }
  s += "], \"text\": [";
  for (int r = 0; r < TEXTVIEW_ROWS; ++r) {
    s += r ? ", \"" : "\"";
    for (const ucs2_t* p = V.row_text[r].data(); *p; ++p) {
      char b[8];
      if (*p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\') {
        s += static_cast<char>(*p);
      } else {
        std::snprintf(b, sizeof b, "\\u%04x", *p);
        s += b;
      }
    }
    s += "\"";
  }
  s += "]}";
  if (lock) ui_unlock();
  return s.c_str();
}

// ---- Entries.
int textview_open(int id, int from_list, int group, int position) {
  // An index the list does not hold (or no list) would read a node id from
  // past the list's end: nothing is opened, and the file open before stays
  // with its own list, index and group (the resume point and the back key
  // name that file, not an entry that does not exist).
  if (from_list == 1) {
    const playlist_t* list = dpl_list_for_kind(group);
    if (!list || id < 0 || id >= list->items.count) return -1;
  }
  V.group = group;
  V.from_list = from_list == 1 ? 1 : 0;
  if (V.from_list) {
    playlist_t* list = dpl_list_for_kind(group);
    V.list_index = id;
    V.node = list->items.ids[id];
  } else {
    V.node = static_cast<uint16_t>(id);
    V.list_index = -1;
  }
  char path[FILEDB_PATH_BYTES] = {};
  if (filedb_full_path(V.node, path) < 0) path[0] = 0;
  if (position == 0) {
    if (std::strcmp(path, V.path) != 0) {
      V.start_pos = 0;
      V.start_part = 1;
      V.size = -1;
    }
  } else {
    struct stat st {};
    if (hdd_stat(path, &st) != 0) return -1;
    V.start_pos = std::max(0, position);
    V.start_part = 1;
    V.size = static_cast<int64_t>(st.st_size);
    set_scroll_range();
  }
  std::snprintf(V.path, sizeof V.path, "%s", path);
  return 1;
}

int textview_show(int mode) {
  if (mode == VIEWER_OPEN || mode == VIEWER_SHOW_AGAIN) {
    if (V.popup_return) {
      V.popup_return = false;
      return 1;
    }
    if (mode == VIEWER_OPEN) V.start_time = std::time(nullptr);
    textview_open_file();
    app_set_media_kind(APP_TEXTVIEW);
  } else if (mode == VIEWER_LEAVE) {
    textview_close_file();
  }
  return 1;
}

int textview_key_entry(int key) {
  ui_lock();
  if (V.message) {
    if (key == kKeySelect || key == kKeyBack) {
      msgbox_close();
      V.message = false;
    }
  } else {
    textview_key_handler(key);
  }
  ui_unlock();
  return 1;
}

int textview_remote_key(int key) {
  int k = -1;
  switch (key) {
    case kKeyLeft: case kKeyLeftRepeat: k = kKeyLeft; break;
    case kKeyRight: case kKeyRightRepeat: k = kKeyRight; break;
    case kKeyUp: case kKeyUpRepeat: k = kKeyDown; break;
    case kKeyDown: case kKeyDownRepeat: k = kKeyUp; break;
    case kRemoteToPlayer: k = kKeyToPlayer; break;
    default: return 1;
  }
  return textview_key_entry(k);
}

int textview_set_colors(int theme) {
  textui_set_theme(theme);
  V.end_of_text = false;
  const textview_row_t first = row_at(0);
  if (V.open) textview_render_page(first.part > 0 ? first.offset : V.start_pos, first.part > 0 ? first.part : 1);
  return 1;
}

int textview_set_code_page(int value) {
  V.encoding = value >= 0 && value <= TEXT_UTF32BE ? value : TEXT_CP949;
  V.win = window_t{};
  return textview_set_colors(-1);
}

int textview_set_autoscroll(int seconds) {
  if (seconds == 0) return 1;
  V.period_ms = seconds * 1000;
  autoscroll_start();
  return 1;
}

int64_t textview_get_position() { return V.open && row_at(0).part > 0 ? row_at(0).offset : V.start_pos; }
std::time_t textview_get_start_time() { return V.start_time; }
int textview_get_group() { return V.group; }
int64_t textview_get_total() { return V.size; }
const char* textview_get_path() { return V.path; }
int textview_get_from_list() { return V.from_list; }
void textview_set_group(int group) { V.group = group; }

int textview_get_resume(app_resume_t* r) {
  if (!r || !V.path[0]) return 0;
  *r = app_resume_t{};
  r->start_time = V.start_time;
  r->has_position = 1;
  r->position = static_cast<int32_t>(std::min<int64_t>(textview_get_position(), INT32_MAX));
  r->duration = static_cast<int32_t>(std::clamp<int64_t>(V.size, 0, INT32_MAX));
  r->group = V.group;
  r->source = V.from_list;
  std::snprintf(r->path, sizeof r->path, "%s", V.path);
  return 1;
}
