#include "platform/key_script.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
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

#include "platform/display/display.hpp"
#include "platform/kvusb_sim.hpp"
#include "platform/mount.hpp"
#include "platform/sysdev_sim.hpp"

#include <glib.h>

namespace {

struct runner_t {
  std::mutex lock;
  std::condition_variable cv;
  std::thread thread;
  bool stop = false;
  bool running = false;
  std::function<bool(const std::string&)> screenshot;
  std::function<std::string()> state;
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
        plat_window_key_screenshot();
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

void run(std::vector<key_script_cmd_t> cmds) {
  for (const auto& c : cmds) {
    switch (c.kind) {
      case key_script_cmd_t::WAIT:
        if (!pause_ms(c.ms)) return;
        break;
      case key_script_cmd_t::TAP:
      case key_script_cmd_t::REMOTE: {
        bool remote = c.kind == key_script_cmd_t::REMOTE;
        press(c.key, remote, true);
        bool go = pause_ms(kTapMs);
        press(c.key, remote, false);
        schedule_key_screenshot();
        if (!go || !pause_ms(kReleaseGapMs)) return;
        break;
      }
      case key_script_cmd_t::HOLD: {
        press(c.key, false, true);
        bool go = pause_ms(c.ms);
        press(c.key, false, false);
        schedule_key_screenshot();
        if (!go || !pause_ms(kReleaseGapMs)) return;
        break;
      }
      case key_script_cmd_t::DOWN: press(c.key, false, true); break;
      case key_script_cmd_t::UP:
        press(c.key, false, false);
        schedule_key_screenshot();
        break;
      case key_script_cmd_t::DEVICE: plat_device_control(c.control, c.value); break;
      case key_script_cmd_t::SCREENSHOT:
        if (!plat_take_screenshot(c.file))
          std::fprintf(stderr, "key script line %d: screenshot %s failed\n", c.line, plat_escape_text(c.file).c_str());
        break;
      case key_script_cmd_t::STATE: {
        std::string tmp = c.file + ".tmp";
        std::ofstream out(tmp);
        out << plat_state_json() << "\n";
        out.close();
        if (!out || std::rename(tmp.c_str(), c.file.c_str()) != 0) {
          int e = errno;
          std::remove(tmp.c_str());
          std::fprintf(stderr, "key script line %d: state %s could not be written: %s\n", c.line,
                       plat_escape_text(c.file).c_str(), std::strerror(e));
        }
        break;
      }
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

}  // namespace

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
                 c.control == "charger" || c.control == "stick" || c.control == "tuner") {
        if (!(ls >> b) || !on_off(b, &c.value)) { fail(c.control + " needs on or off"); continue; }
      } else {
        fail("unknown device control '" + c.control + "'");
        continue;
      }
    } else if (verb == "screenshot" || verb == "state") {
      c.kind = verb == "screenshot" ? key_script_cmd_t::SCREENSHOT : key_script_cmd_t::STATE;
      if (!(ls >> c.file)) { fail(verb + " needs a file name"); continue; }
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
  std::lock_guard<std::mutex> g(r.lock);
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
  {
    std::lock_guard<std::mutex> g(r.lock);
    r.stop = true;
    r.cv.notify_all();
  }
  // The power action may run on the script's own thread's behalf; never join oneself.
  if (r.thread.joinable() && r.thread.get_id() != std::this_thread::get_id()) r.thread.join();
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
