#include "platform/key_script.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/coproc_encode.hpp"
#include "platform/display/display.hpp"
#include "platform/kvusb_sim.hpp"
#include "platform/mount.hpp"
#include "platform/sysdev_sim.hpp"

#include <gdk/gdk.h>
#include <glib.h>
#include <memory>

namespace {

struct runner_t {
  std::mutex lock;
  std::condition_variable cv;
  std::thread thread;
  bool stop = false;
  bool running = false;
  std::function<bool(const std::string&)> screenshot;
  std::function<std::string()> state;
  std::function<bool()> keys_settled;
};

// Never destroyed: a script thread may still be running when the process ends.
runner_t& runner() {
  static runner_t* r = new runner_t;
  return *r;
}

// Sleeps unless the script is stopped; false when it was.
bool pause_ms(int ms) {
  auto& r = runner();
  std::unique_lock<std::mutex> g(r.lock);
  return !r.cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return r.stop; });
}

bool stopped() {
  std::lock_guard<std::mutex> g(runner().lock);
  return runner().stop;
}

// Waits until the system has handled every key it has read (see
// plat_set_keys_settled_probe); a time-out is reported and the script goes on.
// False when the script was stopped.
constexpr int kSettleWaitMs = 10000;
constexpr int kSettlePollMs = 5;
bool wait_keys_settled(int line) {
  std::function<bool()> probe;
  {
    std::lock_guard<std::mutex> g(runner().lock);
    probe = runner().keys_settled;
  }
  if (!probe) return true;
  for (int waited = 0; !probe(); waited += kSettlePollMs) {
    if (waited >= kSettleWaitMs) {
      std::fprintf(stderr, "key script line %d: the last key is still not handled after %d ms; going on\n", line,
                   kSettleWaitMs);
      return true;
    }
    if (!pause_ms(kSettlePollMs)) return false;
  }
  return true;
}

constexpr int kStopWaitMs = 3000;
constexpr int kTapMs = 100;
// A released key stays up long enough for two key polls, so that taps in a
// row are seen as separate presses.
constexpr int kReleaseGapMs = 60;
constexpr int kKeyShotDelayMs = 200;

// Headless, the panel is written after every key, once the system has drawn it.
void schedule_key_screenshot() {
  g_timeout_add(
      kKeyShotDelayMs,
      [](gpointer) -> gboolean {
        gdk_threads_enter();  // a timeout: the panel is drawn under the toolkit lock
        plat_window_key_screenshot();
        gdk_threads_leave();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void press(int key, bool remote, bool down) {
  if (remote)
    plat_sysdev_set_remote_key(down ? key : 0);
  else
    plat_sysdev_set_front_key(down ? key : 0);
}

// A key held down for ms, and longer until the system has read it at least
// once: on a busy machine the key poll may not run for many seconds (a start-up
// drawing its first screens on two busy cores), and a press nobody saw would
// be lost. A front key waits as long as a CI run allows; under the hold switch
// (the system reads no front keys then) and from the remote it waits a few
// seconds. A key released unseen is reported. False when the script was stopped.
constexpr int kSeenWaitMs = 5000;
constexpr int kFrontSeenWaitMs = 120000;
constexpr int kSeenPollMs = 5;
constexpr int kStatusHoldByte = 8;  // status record byte: 1 while the hold switch is on
bool press_for(int key, bool remote, int ms, int line) {
  const unsigned before = plat_sysdev_key_seen_count();
  const int limit = remote || plat_sysdev_status_byte(kStatusHoldByte) == 1 ? kSeenWaitMs : kFrontSeenWaitMs;
  press(key, remote, true);
  bool go = pause_ms(ms);
  for (int waited = 0; go && plat_sysdev_key_seen_count() == before && waited < limit; waited += kSeenPollMs)
    go = pause_ms(kSeenPollMs);
  if (go && plat_sysdev_key_seen_count() == before && limit == kFrontSeenWaitMs)
    std::fprintf(stderr, "key script line %d: the key was not read in %d ms; released unseen\n", line, limit);
  press(key, remote, false);
  schedule_key_screenshot();
  return go;
}

// Keeps a released front key up until the system has read it up twice, so
// that the next tap is a press of its own and not the same press held on,
// however long a busy machine takes to poll the keys.
bool release_gap(bool remote, int line) {
  const unsigned before = plat_sysdev_key_up_seen_count();
  if (!pause_ms(kReleaseGapMs)) return false;
  // Remote keys come through their own record; with the hold switch on the
  // player does not read the front key at all.
  if (remote || plat_sysdev_status_byte(kStatusHoldByte) == 1) return true;
  // A player that reads no keys in that state (the USB screen, shutting
  // down) lets the script go on after a while.
  constexpr int kReleaseSeenWaitMs = 10000;
  for (int waited = 0; plat_sysdev_key_up_seen_count() - before < 2; waited += kSeenPollMs) {
    if (waited >= kReleaseSeenWaitMs) {
      std::fprintf(stderr, "key script line %d: the released key was not read in %d ms; going on\n", line,
                   kReleaseSeenWaitMs);
      return true;
    }
    if (!pause_ms(kSeenPollMs)) return false;
  }
  return true;
}

const char* until_verb(const key_script_cmd_t& c) { return c.kind == key_script_cmd_t::UNTIL ? "until" : "until-not"; }

// Polls the state dump until the field has (until) or has not (until-not) the
// value. A time-out is reported and the script goes on: the test's own checks
// then say what was wrong. False when the script was stopped.
// Writes a state dump through a temporary file renamed over the name.
void write_state(int line, const std::string& file, const std::string& json) {
  std::string tmp = file + ".tmp";
  std::ofstream out(tmp);
  out << json << "\n";
  out.close();
  if (!out || std::rename(tmp.c_str(), file.c_str()) != 0) {
    int e = errno;
    std::remove(tmp.c_str());
    std::fprintf(stderr, "key script line %d: state %s could not be written: %s\n", line, plat_escape_text(file).c_str(),
                 std::strerror(e));
  }
}

bool wait_until(const key_script_cmd_t& c) {
  using clock = std::chrono::steady_clock;
  const bool want_equal = c.kind == key_script_cmd_t::UNTIL;
  const auto start = clock::now();
  for (;;) {
    std::string value;
    const std::string json = plat_state_json();
    const bool found = plat_json_lookup(json, c.field, &value);
    if ((found && plat_json_value_matches(value, c.expect)) == want_equal) {
      if (!c.file.empty()) write_state(c.line, c.file, json);
      return true;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
    if (elapsed >= c.ms) {
      if (!c.file.empty()) write_state(c.line, c.file, json);
      std::string now = found ? c.field + " is " + value : "no " + c.field + " in the state";
      std::fprintf(stderr, "key script line %d: %s %s %s: time-out after %d ms (%s); going on\n", c.line,
                   until_verb(c), plat_escape_text(c.field).c_str(), plat_escape_text(c.expect).c_str(), c.ms,
                   plat_escape_text(now).c_str());
      return true;
    }
    if (!pause_ms(static_cast<int>(std::min<long long>(KEY_SCRIPT_POLL_MS, c.ms - elapsed)))) return false;
  }
}

// Waits until the toolkit's loop has run everything of higher priority than
// an idle turn (the display server's events so far, redraws, due timeouts)
// with no other thread in the toolkit's lock (a key handler, a decode): what
// was asked for is on the panel then.
// A time-out is reported and the script goes on. False when it was stopped.
bool wait_sync(const key_script_cmd_t& c) {
  struct sync_t {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
  };
  // Made under the toolkit lock the idle callback runs under, so that the
  // callback sees the record whole.
  gdk_threads_enter();
  // A round trip first: what the display server owes for the requests made
  // so far (repaints of windows shown, hidden or moved) is then in the
  // toolkit's queue, and runs before the idle below.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
  auto state = std::make_shared<sync_t>();
  gdk_threads_add_idle_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto& st = **static_cast<std::shared_ptr<sync_t>*>(data);
        std::lock_guard<std::mutex> g(st.lock);
        st.done = true;
        st.cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<sync_t>(state), [](gpointer data) { delete static_cast<std::shared_ptr<sync_t>*>(data); });
  gdk_threads_leave();
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::milliseconds(c.ms);
  for (;;) {
    {
      std::unique_lock<std::mutex> g(state->lock);
      if (state->cv.wait_for(g, std::chrono::milliseconds(KEY_SCRIPT_POLL_MS), [&] { return state->done; }))
        return true;
    }
    if (stopped()) return false;
    if (clock::now() >= end) {
      std::fprintf(stderr, "key script line %d: sync: time-out after %d ms; going on\n", c.line, c.ms);
      return true;
    }
  }
}

void run(std::vector<key_script_cmd_t> cmds) {
  for (const auto& c : cmds) {
    if (stopped()) return;
    switch (c.kind) {
      case key_script_cmd_t::WAIT:
        if (!pause_ms(c.ms)) return;
        break;
      case key_script_cmd_t::TAP:
      case key_script_cmd_t::REMOTE: {
        bool remote = c.kind == key_script_cmd_t::REMOTE;
        if (!wait_keys_settled(c.line) || !press_for(c.key, remote, kTapMs, c.line) || !release_gap(remote, c.line)) return;
        break;
      }
      case key_script_cmd_t::HOLD: {
        if (!wait_keys_settled(c.line) || !press_for(c.key, false, c.ms, c.line) || !release_gap(false, c.line)) return;
        break;
      }
      case key_script_cmd_t::DOWN: press(c.key, false, true); break;
      case key_script_cmd_t::UP:
        press(c.key, false, false);
        schedule_key_screenshot();
        break;
      case key_script_cmd_t::DEVICE: plat_device_control(c.control, c.value); break;
      case key_script_cmd_t::SCREENSHOT:
        if (!wait_keys_settled(c.line)) return;
        if (!plat_take_screenshot(c.file))
          std::fprintf(stderr, "key script line %d: screenshot %s failed\n", c.line, plat_escape_text(c.file).c_str());
        break;
      case key_script_cmd_t::STATE: {
        if (!wait_keys_settled(c.line)) return;
        write_state(c.line, c.file, plat_state_json());
        break;
      }
      case key_script_cmd_t::UNTIL:
      case key_script_cmd_t::UNTIL_NOT:
        if (!wait_until(c)) return;
        break;
      case key_script_cmd_t::SYNC:
        if (!wait_keys_settled(c.line) || !wait_sync(c)) return;
        break;
      case key_script_cmd_t::QUIT:
        plat_device_control("power", 1);
        return;
    }
  }
}

// Error texts carry words of the script: control bytes are escaped, and a
// script of garbage gives a bounded list.
constexpr size_t kMaxErrors = 100;
void add_error(std::vector<std::string>* errors, const std::string& text) {
  if (!errors) return;
  if (errors->size() < kMaxErrors)
    errors->push_back(plat_escape_text(text));
  else if (errors->size() == kMaxErrors)
    errors->push_back("more errors left out");
}

bool on_off(const std::string& word, int* value) {
  if (word == "on") *value = 1;
  else if (word == "off") *value = 0;
  else return false;
  return true;
}

// A dotted path of non-empty names.
bool valid_path(const std::string& path) {
  if (path.empty() || path.front() == '.' || path.back() == '.') return false;
  return path.find("..") == std::string::npos;
}

bool whole_number(const std::string& word, int* out) {
  if (word.empty() || word.size() > 9) return false;
  for (char ch : word)
    if (ch < '0' || ch > '9') return false;
  *out = std::atoi(word.c_str());
  return true;
}

// A reader of just enough JSON to find one value in the state dump.
class json_reader_t {
 public:
  explicit json_reader_t(const std::string& text) : s_(text) {}

  bool find(const std::string& path, std::string* value) {
    size_t from = 0;
    for (;;) {
      size_t dot = path.find('.', from);
      std::string name = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
      if (!enter(name)) return false;
      if (dot == std::string::npos) break;
      from = dot + 1;
    }
    space();
    if (peek() == '"') return string(value);
    size_t start = i_;
    if (!skip(0)) return false;
    *value = s_.substr(start, i_ - start);
    return true;
  }

 private:
  static constexpr int kMaxDepth = 64;
  const std::string& s_;
  size_t i_ = 0;

  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool take(char ch) {
    space();
    if (peek() != ch) return false;
    ++i_;
    return true;
  }

  // Moves to the value of the member (object) or element (array) named.
  bool enter(const std::string& name) {
    space();
    if (take('{')) {
      if (take('}')) return false;
      do {
        std::string key;
        space();
        if (peek() != '"' || !string(&key) || !take(':')) return false;
        if (key == name) return true;
        if (!skip(0)) return false;
      } while (take(','));
      return false;
    }
    int index = 0;
    if (!whole_number(name, &index) || !take('[')) return false;
    if (take(']')) return false;
    for (int n = 0;; ++n) {
      if (n == index) return true;
      if (!skip(0) || !take(',')) return false;
    }
  }

  static void put_utf8(unsigned cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | cp >> 6));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | cp >> 12));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | cp >> 18));
      out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool hex4(unsigned* cp) {
    if (i_ + 4 > s_.size()) return false;
    *cp = 0;
    for (int k = 0; k < 4; ++k) {
      char ch = s_[i_++];
      int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
      if (d < 0) return false;
      *cp = *cp << 4 | unsigned(d);
    }
    return true;
  }

  // At the opening quote: the string's text, escapes undone.
  bool string(std::string* out) {
    out->clear();
    ++i_;
    while (i_ < s_.size()) {
      char ch = s_[i_++];
      if (ch == '"') return true;
      if (ch != '\\') {
        out->push_back(ch);
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
            size_t back = i_;
            i_ += 2;
            unsigned low = 0;
            if (hex4(&low) && low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else i_ = back;
          }
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
          put_utf8(cp, out);
          break;
        }
        default: out->push_back(e); break;  // \" \\ \/
      }
    }
    return false;
  }

  // Steps over one value of any kind.
  bool skip(int depth) {
    if (depth > kMaxDepth) return false;
    space();
    char ch = peek();
    if (ch == '"') {
      std::string ignored;
      return string(&ignored);
    }
    if (ch == '{' || ch == '[') {
      const char close = ch == '{' ? '}' : ']';
      ++i_;
      if (take(close)) return true;
      do {
        if (ch == '{') {
          std::string key;
          space();
          if (peek() != '"' || !string(&key) || !take(':')) return false;
        }
        if (!skip(depth + 1)) return false;
      } while (take(','));
      return take(close);
    }
    size_t start = i_;
    while (i_ < s_.size() && std::strchr(",:]}\" \t\r\n{[", s_[i_]) == nullptr) ++i_;
    return i_ > start;
  }
};

// JSON's numbers only (no nan, inf or hexadecimal).
bool as_number(const std::string& text, double* out) {
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return end && *end == '\0';
}

}  // namespace

bool plat_json_lookup(const std::string& json, const std::string& path, std::string* value) {
  if (!valid_path(path)) return false;
  json_reader_t reader(json);
  return reader.find(path, value);
}

bool plat_json_value_matches(const std::string& value, const std::string& expect) {
  double a = 0, b = 0;
  if (as_number(value, &a) && as_number(expect, &b)) return a == b;
  return value == expect;
}

int plat_key_code(const std::string& name) {
  static const char* const names[] = {"select", "back", "left", "right", "up", "down", "f1", "f2", "f3"};
  for (int i = 0; i < 9; ++i)
    if (name == names[i]) return i + 1;
  return 0;
}

namespace {

// Parses one line of a script (numbered n) and appends its command to out.
void parse_line(std::string line, int n, std::vector<key_script_cmd_t>& out, std::vector<std::string>* errors) {
  auto fail = [&](const std::string& why) { add_error(errors, "line " + std::to_string(n) + ": " + why); };
  do {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string verb;
    if (!(ls >> verb)) continue;
    key_script_cmd_t c{};
    c.line = n;
    std::string a, b, extra;
    if (verb == "wait") {
      c.kind = key_script_cmd_t::WAIT;
      if (!(ls >> c.ms) || c.ms < 0) { fail("wait needs a time in ms"); continue; }
    } else if (verb == "tap" || verb == "down" || verb == "up" || verb == "remote" || verb == "hold") {
      c.kind = verb == "tap" ? key_script_cmd_t::TAP
             : verb == "down" ? key_script_cmd_t::DOWN
             : verb == "up" ? key_script_cmd_t::UP
             : verb == "remote" ? key_script_cmd_t::REMOTE
             : key_script_cmd_t::HOLD;
      if (!(ls >> a) || !(c.key = plat_key_code(a))) { fail("unknown key '" + a + "'"); continue; }
      if (c.kind == key_script_cmd_t::HOLD && (!(ls >> c.ms) || c.ms < 0)) { fail("hold needs a time in ms"); continue; }
    } else if (verb == "device") {
      c.kind = key_script_cmd_t::DEVICE;
      if (!(ls >> c.control)) { fail("device needs a control"); continue; }
      if (c.control == "power") {
        c.value = 1;
      } else if (c.control == "battery") {
        if (!(ls >> c.value) || c.value < 0 || c.value > 4) { fail("battery needs a level 0-4"); continue; }
      } else if (c.control == "hold" || c.control == "usb" || c.control == "av" || c.control == "earphones" ||
                 c.control == "charger" || c.control == "stick" || c.control == "tuner" ||
                 c.control == "linein") {
        if (!(ls >> b) || !on_off(b, &c.value)) { fail(c.control + " needs on or off"); continue; }
      } else {
        fail("unknown device control '" + c.control + "'");
        continue;
      }
    } else if (verb == "screenshot" || verb == "state") {
      c.kind = verb == "screenshot" ? key_script_cmd_t::SCREENSHOT : key_script_cmd_t::STATE;
      if (!(ls >> c.file)) { fail(verb + " needs a file name"); continue; }
    } else if (verb == "until" || verb == "until-not") {
      c.kind = verb == "until" ? key_script_cmd_t::UNTIL : key_script_cmd_t::UNTIL_NOT;
      c.ms = KEY_SCRIPT_UNTIL_MS;
      if (!(ls >> c.field) || !valid_path(c.field)) { fail(verb + " needs a field such as app or photo.position"); continue; }
      ls >> std::ws;
      if (ls.peek() == '"') {
        // A quoted value may hold spaces.
        ls.get();
        if (!std::getline(ls, c.expect, '"') || ls.eof()) { fail(verb + " value has no closing quote"); continue; }
      } else if (!(ls >> c.expect)) {
        fail(verb + " needs a value");
        continue;
      }
      // Then an optional time-out, then an optional "state <file>".
      if (ls >> a && a != "state") {
        if (!whole_number(a, &c.ms)) { fail(verb + " time-out must be a time in ms, not '" + a + "'"); continue; }
        a.clear();
        ls >> a;
      }
      if (!a.empty()) {
        if (a != "state") { fail("unexpected '" + a + "'"); continue; }
        if (!(ls >> c.file)) { fail(verb + " state needs a file name"); continue; }
      }
    } else if (verb == "sync") {
      c.kind = key_script_cmd_t::SYNC;
      c.ms = KEY_SCRIPT_UNTIL_MS;
      if (ls >> a && !whole_number(a, &c.ms)) { fail("sync time-out must be a time in ms, not '" + a + "'"); continue; }
    } else if (verb == "quit") {
      c.kind = key_script_cmd_t::QUIT;
    } else {
      fail("unknown command '" + verb + "'");
      continue;
    }
    if (ls >> extra) { fail("unexpected '" + extra + "'"); continue; }
    out.push_back(c);
  } while (false);
}

}  // namespace

std::vector<key_script_cmd_t> plat_key_script_parse(const std::string& text, std::vector<std::string>* errors) {
  std::vector<key_script_cmd_t> out;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) parse_line(line, ++n, out, errors);
  return out;
}

bool plat_key_script_read(const std::string& path, std::vector<key_script_cmd_t>* cmds,
                          std::vector<std::string>* errors) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    add_error(errors, path + " is a folder, not a key script");
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    add_error(errors, "cannot read " + path + ": " + std::strerror(errno));
    return false;
  }
  // Line by line: a line longer than the limit (a binary file, /dev/zero)
  // ends the reading, and the script is not run.
  std::string line;
  int n = 0;
  bool ok = true;
  for (;;) {
    line.clear();
    int ch = 0;
    while ((ch = std::getc(f)) != EOF && ch != '\n') {
      if (line.size() >= KEY_SCRIPT_MAX_LINE) break;
      line.push_back(static_cast<char>(ch));
    }
    if (ch == EOF && line.empty()) break;
    ++n;
    if (ch != EOF && ch != '\n') {
      add_error(errors, "line " + std::to_string(n) + ": longer than " + std::to_string(KEY_SCRIPT_MAX_LINE) +
                            " bytes; the script is not run");
      ok = false;
      break;
    }
    if (n > KEY_SCRIPT_MAX_LINES) {
      add_error(errors, "more than " + std::to_string(KEY_SCRIPT_MAX_LINES) + " lines; the script is not run");
      ok = false;
      break;
    }
    parse_line(line, n, *cmds, errors);
    if (ch == EOF) break;
  }
  if (std::ferror(f)) {
    add_error(errors, "cannot read " + path + ": " + std::strerror(errno));
    ok = false;
  }
  std::fclose(f);
  if (!ok) cmds->clear();
  return ok;
}

std::string plat_escape_text(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}


bool plat_device_control(const std::string& control, int value) {
  if (control == "power") {
    plat_sysdev_set_status_byte(0, 1);
  } else if (control == "hold") {
    plat_sysdev_set_status_byte(8, value ? 1 : 0);
  } else if (control == "usb") {
    plat_sysdev_set_status_byte(7, value ? 1 : 0);
  } else if (control == "av") {
    plat_sysdev_set_status_byte(8, value ? 2 : 0);
  } else if (control == "stick") {
    // The USB storage device on the host port: DEVICE_ROOT/usb.
    plat_usb_set_attached(value != 0);
  } else if (control == "tuner") {
    // The USB DMB/DAB tuner on the host port.
    plat_kvusb_set_plugged(value != 0);
  } else if (control == "earphones") {
    plat_sysdev_set_status_byte(9, value ? 1 : 0);
  } else if (control == "charger") {
    plat_sysdev_set_status_byte(4, value ? 1 : 0);
  } else if (control == "linein") {
    // The line input's cable: unplugged, the encoders get nothing from it.
    plat_linein_set_plugged(value != 0);
  } else if (control == "battery") {
    plat_sysdev_set_power_byte(2, static_cast<int8_t>(value));
    plat_sysdev_set_power_byte(3, value == 0 ? 1 : 0);
  } else {
    return false;
  }
  return true;
}

void plat_key_script_run(std::vector<key_script_cmd_t> cmds) {
  auto& r = runner();
  plat_key_script_wait();
  std::unique_lock<std::mutex> g(r.lock);
  // A script left to end by itself (see plat_key_script_stop) ends first.
  r.cv.wait(g, [&] { return !r.running; });
  r.stop = false;
  r.running = true;
  r.thread = std::thread([cmds = std::move(cmds)]() mutable {
    run(std::move(cmds));
    std::lock_guard<std::mutex> g2(runner().lock);
    runner().running = false;
    runner().cv.notify_all();
  });
}

bool plat_key_script_check_env() {
  const char* path = std::getenv("DEVICE_KEYS");
  if (!path || !*path) return true;
  std::ifstream in(path);
  if (in) return true;
  int err = errno;
  char cwd[4096] = {};
  bool relative = path[0] != '/' && getcwd(cwd, sizeof cwd);
  std::fprintf(stderr, "key script %s%s%s%s: %s; the player does not start\n", path, relative ? " (in " : "",
               relative ? cwd : "", relative ? ")" : "", std::strerror(err ? err : ENOENT));
  return false;
}

void plat_key_script_start_from_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* path = std::getenv("DEVICE_KEYS");
    if (!path || !*path) return;
    std::vector<key_script_cmd_t> cmds;
    std::vector<std::string> errors;
    bool ok = plat_key_script_read(path, &cmds, &errors);
    for (auto& e : errors)
      std::fprintf(stderr, "key script %s: %s%s\n", plat_escape_text(path).c_str(), e.c_str(), ok ? " (ignored)" : "");
    if (!ok) return;
    plat_key_script_run(std::move(cmds));
  });
}

void plat_key_script_stop() {
  auto& r = runner();
  bool ended = false;
  {
    std::unique_lock<std::mutex> g(r.lock);
    r.stop = true;
    r.cv.notify_all();
    // The power action may run on the script's own thread's behalf (quit): it
    // ends once this step returns; never wait for or join oneself.
    if (r.thread.get_id() == std::this_thread::get_id()) return;
    // A step may be inside the state dump, which can wait for the toolkit's
    // lock that the caller holds: the wait is bounded, and a script that does
    // not end in time is left to end by itself at its next step.
    ended = r.cv.wait_for(g, std::chrono::milliseconds(kStopWaitMs), [&] { return !r.running; });
  }
  if (!r.thread.joinable()) return;
  if (ended) r.thread.join();
  else r.thread.detach();
}

void plat_key_script_wait() {
  auto& r = runner();
  if (r.thread.joinable() && r.thread.get_id() != std::this_thread::get_id()) r.thread.join();
}

void plat_set_screenshot_handler(std::function<bool(const std::string&)> handler) {
  std::lock_guard<std::mutex> g(runner().lock);
  runner().screenshot = std::move(handler);
}

void plat_set_state_provider(std::function<std::string()> provider) {
  std::lock_guard<std::mutex> g(runner().lock);
  runner().state = std::move(provider);
}

void plat_set_keys_settled_probe(std::function<bool()> probe) {
  std::lock_guard<std::mutex> g(runner().lock);
  runner().keys_settled = std::move(probe);
}

bool plat_take_screenshot(const std::string& png_path) {
  std::function<bool(const std::string&)> h;
  {
    std::lock_guard<std::mutex> g(runner().lock);
    h = runner().screenshot;
  }
  return h ? h(png_path) : false;
}

std::string plat_state_json() {
  std::function<std::string()> p;
  {
    std::lock_guard<std::mutex> g(runner().lock);
    p = runner().state;
  }
  return p ? p() : std::string("{}");
}
