#include "platform/key_script.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/display/display.hpp"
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
        if (!plat_take_screenshot(c.file)) std::fprintf(stderr, "key script: screenshot %s failed\n", c.file.c_str());
        break;
      case key_script_cmd_t::STATE: {
        std::ofstream out(c.file + ".tmp");
        out << plat_state_json() << "\n";
        out.close();
        std::rename((c.file + ".tmp").c_str(), c.file.c_str());
        break;
      }
      case key_script_cmd_t::QUIT:
        plat_device_control("power", 1);
        return;
    }
  }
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

std::vector<key_script_cmd_t> plat_key_script_parse(const std::string& text, std::vector<std::string>* errors) {
  std::vector<key_script_cmd_t> out;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  auto fail = [&](const std::string& why) {
    if (errors) errors->push_back("line " + std::to_string(n) + ": " + why);
  };
  while (std::getline(in, line)) {
    ++n;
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
                 c.control == "charger" || c.control == "stick") {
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

void plat_key_script_start_from_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* path = std::getenv("DEVICE_KEYS");
    if (!path || !*path) return;
    std::ifstream in(path);
    if (!in) {
      std::fprintf(stderr, "key script: cannot read %s\n", path);
      return;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<std::string> errors;
    auto cmds = plat_key_script_parse(ss.str(), &errors);
    for (auto& e : errors) std::fprintf(stderr, "key script %s: %s (ignored)\n", path, e.c_str());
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
