#include "media/subtitle/subtitle.hpp"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/hdd.hpp"
#include "media/media_types.hpp"
#include "media/media_io.hpp"

namespace {

constexpr int kJumpLimit = 6000000;
constexpr int kFrameMs = 40;
constexpr size_t kReadPiece = 2048;
constexpr int kSaturate = 0x7FFFFFFF;

std::recursive_mutex g_lock;
subtitle_state_t g_st = {-1, SUBTITLE_NONE, 0, {}};
std::vector<uint8_t> g_buf;
subtitle_class_t g_classes[SUBTITLE_CLASSES];
int g_count = 0;
int g_selected = 0;  // 0..7, or -1 for both of the first two
int g_shift = 0;
// The file begins with the UTF-8 byte-order mark: its text is UTF-8 whatever
// the code page of the setting.
bool g_utf8 = false;

int lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool same_nocase(size_t at, const char* s) {
  size_t n = std::strlen(s);
  if (at + n > g_buf.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (lower(g_buf[at + i]) != lower(static_cast<uint8_t>(s[i]))) return false;
  return true;
}

// value x base + digit, held at the largest int instead of overflowing.
int accumulate(int value, int base, int digit) {
  if (value < 0) return value;
  long long v = static_cast<long long>(value) * base + digit;
  return v > kSaturate ? kSaturate : static_cast<int>(v);
}

void name_classes(int kind) {
  const char* fmt = kind == SUBTITLE_SAMI ? "Smi #%d" : kind == SUBTITLE_SRT ? "Srt #%d" : "Sub #%d";
  for (int i = 0; i < SUBTITLE_CLASSES; ++i) std::snprintf(g_classes[i].name, sizeof(g_classes[i].name), fmt, i + 1);
}

void reset_classes() {
  for (subtitle_class_t& c : g_classes) {
    c = subtitle_class_t{};
    std::snprintf(c.name, sizeof(c.name), "None");
    c.last_start = -1;
  }
  g_count = 0;
}

// A reading cursor over the buffer for one class.
struct cursor_t {
  uint32_t& at;
  bool end() const { return at >= g_buf.size(); }
  int get() { return end() ? -1 : g_buf[at++]; }
  int peek() const { return end() ? -1 : g_buf[at]; }
  bool has(size_t n) const { return at + n <= g_buf.size(); }
  // Moves to the next byte equal to c (past it with past); false at the end.
  bool find(uint8_t c, bool past) {
    while (!end()) {
      if (g_buf[at] == c) {
        if (past) ++at;
        return true;
      }
      ++at;
    }
    return false;
  }
};

struct text_t {
  char* out;
  size_t limit;
  size_t n = 0;
  void add(char c) {
    if (n < limit) out[n++] = c;
  }
};

bool is_break(int b) { return b == '\r' || b == '\n'; }
// After a CR or LF has been taken: a CR LF pair is one line break. Only an LF
// after a CR is passed over, so files with bare LF line ends keep every byte.
void finish_break(cursor_t& c, int b) {
  if (b == '\r' && c.peek() == '\n') c.get();
}

int sami_start() {
  uint32_t p = 0;
  uint32_t style = 0;
  bool body = false;
  for (;;) {
    cursor_t c{p};
    if (!c.find('<', false)) break;
    uint32_t q = p;
    p = q + 1;
    if (!c.has(5)) break;
    if (same_nocase(p, "body>")) {
      p += 5;
      body = true;
      break;
    }
    if (same_nocase(p, "style")) {
      style = q;
      p += 5;
      continue;
    }
    if (same_nocase(p, "sync")) {
      p = q;
      body = true;
      break;
    }
  }
  if (!body) return SUBTITLE_ERR_ENDED;
  int counter = 0;
  uint32_t pending = 0;
  bool plain_unseen = true, plain_seen = false, sync_seen = false;
  for (;;) {
    cursor_t c{p};
    if (!c.find('<', false)) break;
    uint32_t q = p;
    p = q + 1;
    if (same_nocase(p, "sync")) {
      pending = q;
      sync_seen = true;
      p += 4;
    }
    if (!cursor_t{p}.has(8)) break;
    if (same_nocase(p, "p class=")) {
      p += 8;
      if (!cursor_t{p}.has(4)) break;
      char tag[4];
      std::memcpy(tag, &g_buf[p], 4);
      p += 4;
      bool known = false;
      for (int i = 0; i < counter; ++i)
        if (std::memcmp(g_classes[i].tag, tag, 4) == 0) known = true;
      if (known) continue;
      std::memcpy(g_classes[counter].tag, tag, 4);
      if (g_classes[counter].start == 0) g_classes[counter].start = pending;
      ++counter;
      pending = 0;
      if (counter == SUBTITLE_CLASSES) break;
    } else if (plain_unseen && same_nocase(p, "p>")) {
      g_classes[counter].start = pending;
      plain_unseen = false;
      plain_seen = true;
      p += 2;
    }
  }
  g_count = counter > 0 ? counter : plain_seen ? 1 : 0;
  // A body without a SYNC tag holds no entry; one with SYNC tags but no
  // paragraph loads with no class.
  if (g_count == 0 && !sync_seen) return SUBTITLE_ERR_ENDED;
  // Display names from the style sheet, before the first class's start.
  uint32_t limit = g_classes[0].start;
  for (uint32_t i = style; i < limit && i < g_buf.size(); ++i) {
    if (g_buf[i] != '.' || i + 5 > g_buf.size()) continue;
    for (int k = 0; k < counter; ++k) {
      if (std::memcmp(&g_buf[i + 1], g_classes[k].tag, 4) != 0) continue;
      for (uint32_t j = i + 5; j + 5 <= limit; ++j) {
        if (!same_nocase(j, "name:")) continue;
        size_t n = 0;
        char* name = g_classes[k].name;
        for (uint32_t m = j + 5; m < limit && g_buf[m] != ';' && n < sizeof(g_classes[k].name) - 1; ++m)
          if (g_buf[m] != '"') name[n++] = static_cast<char>(g_buf[m]);
        name[n] = 0;
        break;
      }
    }
  }
  return SUBTITLE_OK;
}

// The bytes of a line-break tag after its '<' ("br>", in either case), or 0
// for any other tag.
uint32_t line_break_tag(uint32_t at) { return same_nocase(at, "br>") ? 3 : 0; }

// One SAMI entry of class cls.
int sami_entry(cursor_t& c, int cls, text_t& text, int* start) {
  for (;;) {
    if (!c.find('<', true)) return SUBTITLE_ERR_REFUSED;
    if (same_nocase(c.at, "!--")) continue;
    break;
  }
  if (!same_nocase(c.at, "sync ")) return SUBTITLE_ERR_NO_SYNC;
  c.at += 5;
  if (!c.has(6)) return SUBTITLE_ERR_REFUSED;
  c.at += 6;
  for (;;) {
    int b = c.get();
    if (b < 0) return SUBTITLE_ERR_REFUSED;
    if (b == '>') break;
    if (b >= '0' && b <= '9' && *start >= 0) *start = accumulate(*start, 10, b - '0');
    if (b == '-') *start = -1;
  }
  if (!c.find('<', false)) return SUBTITLE_ERR_REFUSED;
  if (same_nocase(c.at, "<p class=")) {
    if (!c.has(13)) return SUBTITLE_ERR_REFUSED;
    if (std::memcmp(&g_buf[c.at + 9], g_classes[cls].tag, 4) != 0) *start = -1;
  }
  if (!c.find('>', true)) return SUBTITLE_ERR_REFUSED;
  for (;;) {
    int b = c.get();
    if (b < 0) return SUBTITLE_ERR_REFUSED;
    if (b == '<') {
      if (uint32_t n = line_break_tag(c.at)) {
        c.at += n;
        text.add('\n');
        if (c.peek() == '\r' && c.has(2) && g_buf[c.at + 1] == '\n') c.at += 2;
        continue;
      }
      if (same_nocase(c.at, "sync") || same_nocase(c.at, "/bod")) {
        --c.at;
        return SUBTITLE_OK;
      }
      if (!c.find('>', true)) return SUBTITLE_ERR_REFUSED;
      continue;
    }
    if (b == '&') {
      const char* rep = nullptr;
      uint32_t used = 0;
      if (same_nocase(c.at, "nbsp"))
        rep = " ", used = 4;
      else if (same_nocase(c.at, "quot"))
        rep = "\"", used = 4;
      else if (same_nocase(c.at, "lt"))
        rep = "<", used = 2;
      else if (same_nocase(c.at, "gt"))
        rep = ">", used = 2;
      if (rep) {
        c.at += used;
        text.add(rep[0]);
        if (c.peek() == ';') c.get();
      } else {
        text.add('&');
      }
      continue;
    }
    if (b == '\r' || b == '\n') continue;
    text.add(static_cast<char>(b));
  }
}

int srt_entry(cursor_t& c, text_t& text, int* start, int* end) {
  // The counter line (empty lines before it are passed over).
  bool any = false;
  for (;;) {
    int b = c.get();
    if (b < 0) return SUBTITLE_ERR_REFUSED;
    if (is_break(b)) {
      finish_break(c, b);
      if (any) break;
      continue;
    }
    any = true;
  }
  // The timing line.
  int* value = start;
  bool after_colon = false;
  for (;;) {
    int b = c.get();
    if (b < 0) return SUBTITLE_ERR_REFUSED;
    if (is_break(b)) {
      finish_break(c, b);
      break;
    }
    if (b >= '0' && b <= '9') {
      *value = accumulate(*value, after_colon ? 6 : 10, b - '0');
      after_colon = false;
    } else if (b == ':') {
      after_colon = true;
    } else if (b == ' ' && value == start) {
      value = end;
      for (int i = 0; i < 4 && !c.end() && !is_break(c.peek()); ++i) c.get();
    }
  }
  // Text lines up to an empty line. A last entry that the file ends in
  // (no empty line after it) is shown: ended with -2 it would be lost, and
  // many files end right after their last text line.
  bool in_tag = false;
  for (;;) {
    int b = c.get();
    if (b < 0) return SUBTITLE_OK;
    if (is_break(b)) {
      finish_break(c, b);
      int n = c.peek();
      if (n < 0 || is_break(n)) {
        if (n >= 0) finish_break(c, c.get());
        return SUBTITLE_OK;
      }
      text.add('\n');
      continue;
    }
    if (b == '<') in_tag = true;
    if (!in_tag) text.add(static_cast<char>(b));
    if (b == '>') in_tag = false;
  }
}

int sub_entry(cursor_t& c, text_t& text, int* start, int* end) {
  auto frames = [&](int* out) -> int {
    for (;;) {
      int b = c.get();
      if (b < 0) return SUBTITLE_ERR_REFUSED;
      if (is_break(b)) {
        finish_break(c, b);
        *start = *end = -1;
        return 0;
      }
      if (b == '{') break;
    }
    int v = 0;
    for (;;) {
      int b = c.get();
      if (b < 0) return SUBTITLE_ERR_REFUSED;
      if (is_break(b)) {
        finish_break(c, b);
        *start = *end = -1;
        return 0;
      }
      if (b == '}') break;
      if (b >= '0' && b <= '9') v = accumulate(v, 10, b - '0');
    }
    long long ms = static_cast<long long>(v) * kFrameMs;
    *out = ms > kSaturate ? kSaturate : static_cast<int>(ms);
    return 1;
  };
  int r = frames(start);
  if (r <= 0) return r < 0 ? r : SUBTITLE_OK;
  r = frames(end);
  if (r <= 0) return r < 0 ? r : SUBTITLE_OK;
  // The last entry of a file needs no '{' after it: it is shown (ended with
  // -2 it would be lost).
  for (;;) {
    int b = c.get();
    if (b < 0) return SUBTITLE_OK;
    if (is_break(b)) {
      finish_break(c, b);
      break;
    }
    text.add(b == '|' ? '\n' : static_cast<char>(b));
  }
  while (!c.end() && c.peek() != '{') c.get();
  return SUBTITLE_OK;
}

// Reads the next entry of class cls into the line slot.
int read_slot(subtitle_state_t* st, int cls, int slot, size_t limit) {
  subtitle_line_t& line = st->line[slot];
  if (!line.consumed) return SUBTITLE_OK;
  line.consumed = 0;
  std::memset(line.new_text, 0, sizeof(line.new_text));
  line.new_length = 0;
  if (line.end > 0) {
    line.new_text[0] = ' ';
    line.new_length = 1;
    line.start = line.end;
    line.end = 0;
    return SUBTITLE_OK;
  }
  line.start = 0;
  line.end = 0;
  subtitle_class_t& k = g_classes[cls];
  uint32_t cur = k.cursor;
  cursor_t c{cur};
  text_t text{line.new_text, limit};
  int start = 0, end = 0;
  int r;
  switch (st->kind) {
    case SUBTITLE_SAMI:
      r = sami_entry(c, cls, text, &start);
      break;
    case SUBTITLE_SRT:
      r = srt_entry(c, text, &start, &end);
      break;
    case SUBTITLE_SUB:
      r = sub_entry(c, text, &start, &end);
      break;
    default:
      r = SUBTITLE_ERR_ENDED;
      break;
  }
  if (r < 0) {
    line.consumed = 1;
    return r;
  }
  k.cursor = cur;
  int delay = engine_shared.output_delay_ms.load();
  if (delay < start)
    start -= delay;
  else if (start > 0)
    start = 0;
  if (start > 0 && k.last_start > 0 && start - k.last_start > kJumpLimit) {
    start = -1;
  } else {
    k.last_start = start;
    long long s = static_cast<long long>(start) - g_shift;
    start = s > kSaturate ? kSaturate : s < -1 ? -1 : static_cast<int>(s);
  }
  line.new_length = static_cast<int>(text.n);
  line.start = start < 0 ? -1 : start;
  line.end = end;
  return SUBTITLE_OK;
}

int next_line_locked(subtitle_state_t* st) {
  if (!st || st->handle < 0) return SUBTITLE_ERR_ENDED;
  if (g_selected < 0) {
    for (int i = 0; i < 2 && i < g_count; ++i) {
      int r = read_slot(st, i, i, SUBTITLE_TEXT_BOTH - 1);
      if (r < 0) return r;
    }
    return SUBTITLE_OK;
  }
  int cls = g_selected < g_count ? g_selected : 0;
  return read_slot(st, cls, cls < 2 ? cls : 0, SUBTITLE_TEXT - 1);
}

void close_locked() {
  if (g_st.handle >= 0) hdd_close(g_st.handle);
  g_st.handle = -1;
  g_buf.clear();
  g_buf.shrink_to_fit();
  g_utf8 = false;
  reset_classes();
}

}  // namespace

subtitle_state_t* subtitle_state() { return &g_st; }
bool subtitle_text_utf8() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  return g_utf8;
}
const subtitle_class_t* subtitle_classes() { return g_classes; }
int subtitle_class_count() { return g_count; }

int subfile_load(const char* movie_path) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  close_locked();
  g_shift = 0;
  g_selected = 0;
  g_st.kind = SUBTITLE_NONE;
  g_st.both = 0;
  std::memset(g_st.line, 0, sizeof(g_st.line));
  if (!movie_path) return SUBTITLE_ERR_NO_FILE;
  std::string base = movie_path;
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return SUBTITLE_ERR_NO_FILE;
  base.resize(dot + 1);
  static const struct {
    const char* ext;
    int kind;
  } kTries[] = {{"smi", SUBTITLE_SAMI}, {"smil", SUBTITLE_SAMI}, {"srt", SUBTITLE_SRT}, {"sub", SUBTITLE_SUB}};
  int slot = -1, kind = SUBTITLE_NONE;
  for (const auto& t : kTries) {
    slot = hdd_open((base + t.ext).c_str(), O_RDONLY, 0);
    if (slot >= 0) {
      kind = t.kind;
      break;
    }
  }
  if (slot < 0) return SUBTITLE_ERR_NO_FILE;
  g_st.handle = slot;
  g_st.kind = kind;
  name_classes(kind);
  int64_t size = mio_size(slot);
  if (size < 0) return SUBTITLE_ERR_REFUSED;
  mio_seek(slot, 0, SEEK_SET);
  g_buf.resize(static_cast<size_t>(size));
  size_t have = 0;
  while (have < g_buf.size()) {
    size_t n = g_buf.size() - have < kReadPiece ? g_buf.size() - have : kReadPiece;
    size_t got = mio_read_some(slot, g_buf.data() + have, n);
    if (got == 0) break;
    have += got;
  }
  g_buf.resize(have);
  // A UTF-8 file that says so with its mark was read in the code page of the
  // setting, every accented letter garbled, though the mark names the
  // encoding: its text is converted from UTF-8. The mark itself comes before
  // the first entry and is skipped with what else precedes it.
  g_utf8 = g_buf.size() >= 3 && g_buf[0] == 0xEF && g_buf[1] == 0xBB && g_buf[2] == 0xBF;
  if (kind == SUBTITLE_SUB && (g_buf.empty() || g_buf[0] == 0)) return SUBTITLE_ERR_REFUSED;
  if (!g_buf.empty() && g_buf[0] == 0) return SUBTITLE_ERR_REFUSED;
  if (g_buf.size() >= 2 && (g_buf[1] == 0 || (g_buf[0] == 0xFF && g_buf[1] == 0xFE) ||
                            (g_buf[0] == 0xFE && g_buf[1] == 0xFF)))
    return SUBTITLE_ERR_REFUSED;
  int r = SUBTITLE_OK;
  if (kind == SUBTITLE_SAMI) {
    r = sami_start();
  } else {
    uint32_t at = 0;
    if (kind == SUBTITLE_SRT) {
      while (at < g_buf.size() && !(g_buf[at] >= '0' && g_buf[at] <= '9')) ++at;
    } else {
      while (at < g_buf.size() && g_buf[at] != '{') {
        if (g_buf[at] == 0) return SUBTITLE_ERR_REFUSED;
        ++at;
      }
    }
    if (at >= g_buf.size()) r = SUBTITLE_ERR_ENDED;
    g_classes[0].start = at;
    g_count = 1;
  }
  if (r < 0) {
    g_count = 0;
    return r;
  }
  for (int i = 0; i < SUBTITLE_CLASSES; ++i) g_classes[i].cursor = g_classes[i].start;
  for (subtitle_line_t& l : g_st.line) l.consumed = 1;
  return SUBTITLE_OK;
}

int subtitle_next_line(subtitle_state_t* st) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  return next_line_locked(st);
}

int subtitle_close() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  close_locked();
  return 1;
}

int subtitle_get_menu_count() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  return g_count + (g_count >= 2 ? 1 : 0);
}

void subtitle_class_name(int entry, char* out) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (g_count == 0) {
    std::memcpy(out, "None", 5);
    return;
  }
  int cls = g_count == 1 ? entry - 1 : entry - 2;
  if (g_count >= 2 && entry == 1) {
    std::snprintf(out, 32, "Smi 1&2");
    return;
  }
  // Past the class table there is no name to copy (the entry would be
  // read from beyond it).
  if (cls < 0 || cls >= SUBTITLE_CLASSES) {
    std::memcpy(out, "None", 5);
    return;
  }
  std::memcpy(out, g_classes[cls].name, sizeof(g_classes[cls].name));
}

int subtitle_set_mode(int entry) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (g_st.handle < 0) return -1;
  if (g_count < 2) {
    // One class: entry 1 only. Entry 0 would switch to the two-class mode and a
    // larger entry would select a class beyond the table.
    if (entry < 1 || entry > 1) return -1;
    g_selected = entry - 1;
    return 0;
  }
  if (entry < 1 || entry > g_count + 1) return -1;
  g_selected = entry == 1 ? -1 : entry - 2;
  return 0;
}

int subtitle_get_mode() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  return g_selected + 1;
}

int subtitle_get_shift() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  return g_shift;
}

int subtitle_set_shift(int ms) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  g_shift = ms;  // the popup keeps it within its range; starts are computed wide and saturate
  if (g_st.handle < 0) return 1;
  return subtitle_sync_to_time(&g_st, engine_shared.position_ms.load());
}

int subtitle_sync_to_time(subtitle_state_t* st, int t) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (!st || st->handle < 0) return SUBTITLE_ERR_ENDED;
  st->both = g_selected == -1;
  std::memset(st->line, 0, sizeof(st->line));
  for (subtitle_class_t& k : g_classes) {
    k.cursor = k.start;
    k.last_start = -1;
  }
  int saved = g_selected;
  int slots = st->both ? (g_count < 2 ? g_count : 2) : 1;
  for (int i = 0; i < slots; ++i) {
    int cls = st->both ? i : (g_selected < g_count ? g_selected : 0);
    int slot = st->both ? i : (cls < 2 ? cls : 0);
    size_t limit = st->both ? SUBTITLE_TEXT_BOTH - 1 : SUBTITLE_TEXT - 1;
    bool found = false;
    subtitle_line_t kept{};
    uint32_t kept_cursor = g_classes[cls].start;
    for (;;) {
      // Read as the next line is read: the blank that clears a line at its
      // end time is a line too, so a time between two lines finds the blank.
      st->line[slot].consumed = 1;
      int r = read_slot(st, cls, slot, limit);
      if (r < 0) {
        if (!found) {
          g_selected = saved;
          return r;
        }
        break;
      }
      const subtitle_line_t& l = st->line[slot];
      int s = l.start < 0 ? 0 : l.start;
      if (l.start >= 0 && (l.start <= t || !found)) {
        kept = l;
        kept_cursor = g_classes[cls].cursor;
        found = true;
      }
      if (s >= t) break;
    }
    st->line[slot].start = kept.start;
    // The end goes back with the line: the slot holds the end of the last
    // line the search read, and the blank that clears the kept line comes
    // from its end, so without it the line would stay on the screen until
    // the next line's start (or vanish at another line's end).
    st->line[slot].end = kept.end;
    st->line[slot].new_length = kept.new_length;
    std::memcpy(st->line[slot].new_text, kept.new_text, sizeof(kept.new_text));
    st->line[slot].consumed = 0;
    g_classes[cls].cursor = kept_cursor;
  }
  g_selected = saved;
  return SUBTITLE_OK;
}
