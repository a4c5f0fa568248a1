#include "platform/sysdev_sim.hpp"
#include "platform/disk_watch.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>

#include "platform/display/device_screen.hpp"
#include "platform/fm_sound.hpp"
#include "platform/display/display.hpp"
#include "platform/key_script.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "platform/plat_dev.hpp"

namespace {

// System modes of request 18 that are not power actions.
bool is_system_mode(long arg) {
  switch (arg) {
    case 4: case 6: case 7: case 10: case 11: case 12: case 13: case 14: case 16: case 23: case 30:
      return true;
    default:
      return false;
  }
}

struct fm_station_t {
  int khz;
  int level;
  std::string wav;  // the station's sound, empty for silence
};

struct sim_t {
  std::mutex lock;
  std::vector<sysdev_log_entry_t> log;
  std::map<int, long> refused;  // request -> argument (-1 any)
  bool missing = false;
  int8_t status[SYSREC_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // earphones in
  int8_t power[SYSREC_SIZE] = {0, 0, 4};  // battery full
  int8_t keys[SYSREC_SIZE] = {};
  uint8_t alarm[SYSREC_SIZE] = {};
  // The wake-up alarm is kept in DEVICE_ROOT/alarm.bin across runs: the
  // record, the clock time it was written at, and whether it went off.
  long alarm_set_at = 0;
  bool alarm_done = true;
  bool alarm_loaded = false;
  bool opened = false;  // the first open is the power-on
  uint8_t board[SYSREC_BOARD_SIZE] = {1, 0x3B, 0x44, 0, 0, 0, 0};
  std::atomic<int> front_key{0};
  std::atomic<unsigned> key_seen{0};
  std::atomic<unsigned> key_up_seen{0};
  int output = 13;
  bool backlight = true;
  bool panel = true;
  bool disk_powered = true;
  // The output volume pair; a fresh board starts at the top step (the system
  // sets its own level when it opens the device).
  // Read by the sound threads without the lock: a request that holds it may
  // wait for one of those threads to end.
  std::atomic<int> vol_l{SYSDEV_VOLUME_MAX}, vol_r{SYSDEV_VOLUME_MAX};
  int fm_khz = 0;
  bool fm_on = false;
  bool fm_muted = false;
  bool fm_stereo = true;
  int input = 3;
  bool usb_toggle = false;
  int usb_host_flags = -1;  // answer of request 28 with 6; -1 follows the attached stick
  std::vector<fm_station_t> stations;
  bool stations_loaded = false;
  std::function<void(int)> power_handler;
  std::function<void()> status_observer;
  std::function<void()> key_read_observer;
  std::function<void(int, long)> request_observer;
  std::function<bool(uint16_t*, uint16_t*, uint8_t*, size_t)> frame_source;
};

sim_t& sim() {
  static sim_t* s = new sim_t;
  return *s;
}

// The audio input routed by request 16 (0 line-in, 1 microphone, 2 FM, 3 default).
constexpr int kRequestAudioInput = 16;
std::atomic<int> g_audio_input{3};
// DEVICE_CLOCK_OFFSET (seconds) starts the simulated clock ahead of (or
// behind) the host clock, as if the device had been off for that long.
long initial_clock_offset() {
  const char* e = std::getenv("DEVICE_CLOCK_OFFSET");
  return e && *e ? std::strtol(e, nullptr, 10) : 0;
}

std::atomic<long> g_clock_offset{initial_clock_offset()};

void load_stations(sim_t& s) {
  if (s.stations_loaded) return;
  s.stations_loaded = true;
  std::ifstream in(plat_device_root() + "/fm.txt");
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    fm_station_t st{};
    if (!(ls >> st.khz >> st.level)) continue;
    // An optional third word names the station's sound, relative to the device folder.
    if (ls >> st.wav && !st.wav.empty() && st.wav[0] != '/') st.wav = plat_device_root() + "/" + st.wav;
    s.stations.push_back(st);
  }
}

const fm_station_t* fm_station(sim_t& s, int khz) {
  load_stations(s);
  for (auto& st : s.stations)
    if (st.khz == khz) return &st;
  return nullptr;
}

int fm_level(sim_t& s, int khz) {
  const fm_station_t* st = fm_station(s, khz);
  return st ? st->level : 0;  // no station: no signal
}

// What the tuner plays: the tuned station's sound while it is on.
void fm_route(sim_t& s) {
  const fm_station_t* st = s.fm_on ? fm_station(s, s.fm_khz) : nullptr;
  fm_sound_set_station(st ? st->wav : std::string());
  fm_sound_set_muted(s.fm_muted);
  fm_sound_set_stereo(s.fm_stereo);
}

std::string alarm_path() { return plat_device_root() + "/alarm.bin"; }

// The clock time a record in the clock's layout stands for (local time).
long record_time(const uint8_t* rec) {
  struct tm tm {};
  tm.tm_sec = rec[0];
  tm.tm_min = rec[1];
  tm.tm_hour = rec[2];
  tm.tm_mday = rec[4];
  tm.tm_mon = rec[5] - 1;
  tm.tm_year = rec[6] + 70;
  tm.tm_isdst = -1;
  if (tm.tm_mday == 0) return -1;
  return static_cast<long>(mktime(&tm));
}

void save_alarm(const sim_t& s) {
  uint8_t b[SYSREC_SIZE + 9] = {};
  std::memcpy(b, s.alarm, SYSREC_SIZE);
  for (int i = 0; i < 8; ++i) b[SYSREC_SIZE + i] = static_cast<uint8_t>(static_cast<uint64_t>(s.alarm_set_at) >> (8 * i));
  b[SYSREC_SIZE + 8] = s.alarm_done ? 1 : 0;
  std::string p = alarm_path(), tmp = p + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b), sizeof b);
  }
  std::rename(tmp.c_str(), p.c_str());
}

void load_alarm(sim_t& s) {
  if (s.alarm_loaded) return;
  s.alarm_loaded = true;
  uint8_t b[SYSREC_SIZE + 9] = {};
  std::ifstream in(alarm_path(), std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(b), sizeof b)) return;
  std::memcpy(s.alarm, b, SYSREC_SIZE);
  uint64_t at = 0;
  for (int i = 0; i < 8; ++i) at |= static_cast<uint64_t>(b[SYSREC_SIZE + i]) << (8 * i);
  s.alarm_set_at = static_cast<long>(at);
  s.alarm_done = b[SYSREC_SIZE + 8] != 0;
}

// Whether the alarm is armed (set for a time after it was written) and due.
bool alarm_due(const sim_t& s) {
  if (s.alarm_done) return false;
  long t = record_time(s.alarm);
  return t > s.alarm_set_at && t <= plat_time();
}

// While the player runs the alarm raises reason 2 in the status record.
void check_alarm(sim_t& s) {
  load_alarm(s);
  if (!alarm_due(s)) return;
  s.alarm_done = true;
  s.status[STATUS_REASON] = 2;
  save_alarm(s);
}

// At power-on: an alarm that went off while the player was off woke it (reason 1).
void wake_by_alarm(sim_t& s) {
  load_alarm(s);
  if (!alarm_due(s)) return;
  s.alarm_done = true;
  s.status[STATUS_REASON] = 1;
  save_alarm(s);
}

std::string sysrec_path(int record) { return plat_device_root() + "/sysrec" + std::to_string(record) + ".bin"; }

void fill_rtc(uint8_t* rec, time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  std::memset(rec, 0, SYSREC_SIZE);
  rec[0] = static_cast<uint8_t>(tm.tm_sec);
  rec[1] = static_cast<uint8_t>(tm.tm_min);
  rec[2] = static_cast<uint8_t>(tm.tm_hour);
  rec[3] = static_cast<uint8_t>(tm.tm_wday);
  rec[4] = static_cast<uint8_t>(tm.tm_mday);
  rec[5] = static_cast<uint8_t>(tm.tm_mon + 1);
  rec[6] = static_cast<uint8_t>(tm.tm_year - 70);
}

std::atomic<int> g_exit_status{0};

constexpr int kUsbStorageStart = 1;      // request 29: mass storage to a PC begins
constexpr int kUsbStorageStop = 4;       // request 29: mass storage ended
constexpr int kStatusUsbCable = 7;       // status record byte: USB cable to a PC
constexpr int kStatusPowerRequest = 0;   // status record byte: the power key was pressed
constexpr int kStatusOutput = 8;         // status record byte: 1 hold switch on, 2 AV cable
constexpr int8_t kOutputHold = 1;
constexpr long kFmMute = 4, kFmUnmute = 5;  // request 15
constexpr long kOutputShutDown = 17;        // request 3: the first of the shut-down requests

// The device says it powers off before it goes dark: the device window shows
// it for a moment, and headless the panel file keeps that last picture.
void show_power_off() {
  if (plat_device_screen_kind() != PLAT_SCREEN_USB_OFF) plat_device_screen_show(PLAT_SCREEN_POWER_OFF);
  plat_window_show_last_picture();
}

void default_power_action(int code) {
  plat_disk_note_content();
  std::fflush(nullptr);
  _exit(code == 9 ? 0 : code == 22 ? 22 : g_exit_status.load());
}

constexpr size_t kLogLimit = 100000;

void log(sim_t& s, const sysdev_log_entry_t& e) {
  if (s.log.size() < kLogLimit) s.log.push_back(e);
}

class SysDev : public PlatDevice {
 public:
  long ioctl(unsigned long request, long arg) override {
    auto& s = sim();
    long result = 0;
    bool power_action = false;
    if (!(request == SYSREQ_KEY && arg == 7)) {
      std::function<void(int, long)> observer;
      {
        std::lock_guard<std::mutex> g(s.lock);
        observer = s.request_observer;
      }
      if (observer) observer(static_cast<int>(request), arg);
    }
    {
      std::lock_guard<std::mutex> g(s.lock);
      auto ref = s.refused.find(static_cast<int>(request));
      if (ref != s.refused.end() && (ref->second == -1 || ref->second == arg)) {
        log(s, {'q', static_cast<int>(request), arg, -1});
        errno = EIO;
        return -1;
      }
      result = handle(s, static_cast<int>(request), arg, &power_action);
      if (request == kRequestAudioInput && result >= 0) g_audio_input = static_cast<int>(arg);
      // The 25 ms key poll is left out of the log, which stays bounded.
      if (!(request == SYSREQ_KEY && arg == 7)) log(s, {'q', static_cast<int>(request), arg, result});
    }
    if (request == SYSREQ_OUTPUT && arg == kOutputShutDown && result >= 0) {
      // The first of the shut-down requests: from here on the device says it
      // powers off (the system draws nothing more; its last saves run on).
      if (plat_device_screen_kind() != PLAT_SCREEN_USB_OFF) plat_device_screen_show(PLAT_SCREEN_POWER_OFF);
      plat_window_put_up_last_picture();
    }
    if (power_action) {
      std::function<void(int)> h;
      {
        std::lock_guard<std::mutex> g(s.lock);
        h = s.power_handler;
      }
      plat_key_script_stop();
      plat_sysdev_write_log(plat_device_root() + "/sysdev.log");
      show_power_off();
      if (h)
        h(static_cast<int>(arg));
      else
        default_power_action(static_cast<int>(arg));
    }
    return result;
  }

  ssize_t read(void* buf, size_t count) override {
    auto& s = sim();
    int record = static_cast<int>(count);
    ssize_t r = -1;
    if (record == SYSREC_STATUS) {
      std::function<void()> observer;
      {
        std::lock_guard<std::mutex> g(s.lock);
        observer = s.status_observer;
      }
      if (observer) observer();
    }
    if (record == SYSREC_FRAME) {
      std::function<bool(uint16_t*, uint16_t*, uint8_t*, size_t)> src;
      {
        std::lock_guard<std::mutex> g(s.lock);
        src = s.frame_source;
      }
      auto* b = static_cast<uint8_t*>(buf);
      uint16_t w = 0, h = 0;
      std::memset(b, 0, SYSREC_FRAME_SIZE);
      bool ok = src ? src(&w, &h, b + 4, SYSREC_FRAME_SIZE - 4) : false;
      if (ok) {
        std::memcpy(b, &w, 2);
        std::memcpy(b + 2, &h, 2);
        r = SYSREC_FRAME_SIZE;
      }
      std::lock_guard<std::mutex> g(s.lock);
      log(s, {'r', record, 0, static_cast<long>(r)});
      if (r < 0) errno = EIO;
      return r;
    }
    std::lock_guard<std::mutex> g(s.lock);
    auto* b = static_cast<uint8_t*>(buf);
    switch (record) {
      case SYSREC_RTC:
        fill_rtc(b, static_cast<time_t>(plat_time()));
        r = SYSREC_SIZE;
        break;
      case SYSREC_ALARM:
        load_alarm(s);
        std::memcpy(b, s.alarm, SYSREC_SIZE);
        r = SYSREC_SIZE;
        break;
      case SYSREC_STATUS:
        check_alarm(s);
        std::memcpy(b, s.status, SYSREC_SIZE);
        r = SYSREC_SIZE;
        break;
      case SYSREC_POWER:
        std::memcpy(b, s.power, SYSREC_SIZE);
        r = SYSREC_SIZE;
        break;
      case SYSREC_KEYS:
        if (s.key_read_observer) s.key_read_observer();
        if (s.keys[1]) s.key_seen.fetch_add(1);
        std::memcpy(b, s.keys, SYSREC_SIZE);
        r = SYSREC_SIZE;
        break;
      case SYSREC_IDENT: {
        static const char ident[] = "simulated board";
        std::memset(b, 0, SYSREC_IDENT_SIZE);
        std::memcpy(b, ident, sizeof ident);
        r = SYSREC_IDENT_SIZE;
        break;
      }
      case SYSREC_BOARD:
        std::memcpy(b, s.board, SYSREC_BOARD_SIZE);
        r = SYSREC_BOARD_SIZE;
        break;
      case 9: case 10: case 11: {
        std::memset(b, 0, SYSREC_SYSTEM_SIZE);
        std::ifstream in(sysrec_path(record), std::ios::binary);
        in.read(reinterpret_cast<char*>(b), SYSREC_SYSTEM_SIZE);
        r = SYSREC_SYSTEM_SIZE;
        break;
      }
      case SYSREC_USB_DEVICE: {
        // Byte 0 the text length in bytes, from byte 2 a UCS-2 text.
        static const char name[] = "USB Storage";
        size_t n = sizeof name - 1;
        b[0] = static_cast<uint8_t>(2 * n);
        b[1] = 0;
        for (size_t i = 0; i < n; ++i) {
          b[2 + 2 * i] = static_cast<uint8_t>(name[i]);
          b[3 + 2 * i] = 0;
        }
        r = static_cast<ssize_t>(2 + 2 * n);
        break;
      }
      case 23: case 24: case 26:
        r = 0;
        break;
      default:
        errno = EINVAL;
        r = -1;
    }
    if (record != SYSREC_KEYS) log(s, {'r', record, 0, static_cast<long>(r)});
    return r;
  }

  ssize_t write(const void* buf, size_t count) override {
    auto& s = sim();
    int record = static_cast<int>(count);
    ssize_t r = -1;
    std::lock_guard<std::mutex> g(s.lock);
    if (record == SYSREC_ALARM) {
      load_alarm(s);
      std::memcpy(s.alarm, buf, SYSREC_SIZE);
      s.alarm_set_at = plat_time();
      s.alarm_done = false;
      // A new wake-up time ends an alarm still raised.
      if (s.status[STATUS_REASON] == 2) s.status[STATUS_REASON] = 0;
      save_alarm(s);
      r = SYSREC_SIZE;
    } else if (record >= SYSREC_SYSTEM_FIRST && record <= SYSREC_SYSTEM_LAST) {
      std::string p = sysrec_path(record);
      std::string tmp = p + ".tmp";
      {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(buf), SYSREC_SYSTEM_SIZE);
      }
      r = std::rename(tmp.c_str(), p.c_str()) == 0 ? SYSREC_SYSTEM_SIZE : -1;
    } else {
      errno = EINVAL;
    }
    log(s, {'w', record, 0, static_cast<long>(r)});
    return r;
  }

 private:
  long handle(sim_t& s, int req, long arg, bool* power_action) {
    switch (req) {
      case SYSREQ_KEY:
        if (arg == 7) {
          if (s.key_read_observer) s.key_read_observer();
          int key = s.front_key.load();
          if (key)
            s.key_seen.fetch_add(1);
          else
            s.key_up_seen.fetch_add(1);
          return key;
        }
        if (arg == 2 || arg == 3 || arg == 5 || arg == 6) return 0;
        return 0;
      case SYSREQ_POWER:
        switch (arg) {
          // The panel's light and power change what the panel shows.
          case 1: s.backlight = true; plat_fb_touch(); return 0;
          case 2: s.backlight = false; plat_fb_touch(); return 0;
          case 6: s.panel = true; plat_fb_touch(); return 0;
          case 7: s.panel = false; plat_fb_touch(); return 0;
          case 3: case 4: case 5: return 0;
          default: errno = EINVAL; return -1;
        }
      case SYSREQ_OUTPUT:
        if (arg == 13 || arg == 24 || arg == 25) s.output = static_cast<int>(arg);
        return 0;
      case SYSREQ_USB_STORAGE:
        // While the disk is handed to a PC the device shows its USB screen.
        if (arg == kUsbStorageStart) plat_device_screen_show(PLAT_SCREEN_USB);
        else if (arg == kUsbStorageStop && plat_device_screen_kind() == PLAT_SCREEN_USB)
          plat_device_screen_show(PLAT_SCREEN_NONE);
        return 0;
      case SYSREQ_VOLUME_L: case SYSREQ_VOLUME2_L: s.vol_l = static_cast<int>(arg); return 0;
      case SYSREQ_VOLUME_R: case SYSREQ_VOLUME2_R: s.vol_r = static_cast<int>(arg); return 0;
      case SYSREQ_FM_START:
        s.fm_khz = static_cast<int>(arg);
        s.fm_on = true;
        fm_route(s);
        fm_sound_start();
        return 0;
      case SYSREQ_FM_TUNE:
        s.fm_khz = static_cast<int>(arg);
        fm_route(s);
        return 0;
      case SYSREQ_FM_STOP:
        s.fm_khz = 0;
        s.fm_on = false;
        fm_route(s);
        fm_sound_stop();
        return 0;
      case SYSREQ_FM_LEVEL: return s.fm_khz ? fm_level(s, s.fm_khz) : 0;
      case SYSREQ_FM_MUTE:
        if (arg == kFmMute || arg == kFmUnmute) s.fm_muted = arg == kFmMute;
        fm_route(s);
        return 0;
      case SYSREQ_FM_STEREO:
        s.fm_stereo = arg != 0;
        fm_route(s);
        return 0;
      case SYSREQ_INPUT:
        s.input = static_cast<int>(arg);
        return 0;
      case SYSREQ_SYSTEM:
        if (arg == 10) s.disk_powered = true;
        else if (arg == 11) s.disk_powered = false;
        if (!is_system_mode(arg)) *power_action = true;
        return 0;
      case SYSREQ_READ16: return 0;
      case SYSREQ_USB_CONTROLLER:
        if (arg == 6) return s.usb_host_flags >= 0 ? s.usb_host_flags : (plat_usb_attached() ? 3 : 0);
        return 0;
      default:
        if (req >= 1 && req <= SYSREQ_MAX) return 0;
        errno = EINVAL;
        return -1;
    }
  }
};

}  // namespace

void plat_sysdev_register() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A fresh device folder gets its disk and the disk's system folder.
    std::error_code ec;
    std::filesystem::create_directories(plat_device_root() + "/hdd/.system", ec);
    plat_register_device("/dev/mrr7", [](const char*, int) -> std::shared_ptr<PlatDevice> {
      bool missing;
      {
        std::lock_guard<std::mutex> g(sim().lock);
        missing = sim().missing;
      }
      if (missing) {
        errno = ENOENT;
        return nullptr;
      }
      {
        std::lock_guard<std::mutex> g(sim().lock);
        if (!sim().opened) {
          sim().opened = true;
          wake_by_alarm(sim());
        }
      }
      plat_key_script_start_from_env();
      return std::make_shared<SysDev>();
    });
  });
}

void plat_sysdev_reset() {
  plat_device_screen_show(PLAT_SCREEN_NONE);
  auto& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  s.log.clear();
  s.refused.clear();
  s.missing = false;
  s.status_observer = nullptr;
  s.key_read_observer = nullptr;
  s.request_observer = nullptr;
  std::memset(s.status, 0, sizeof s.status);
  s.status[9] = 1;  // earphones in: the remote control works
  std::memset(s.power, 0, sizeof s.power);
  s.power[2] = 4;
  std::memset(s.keys, 0, sizeof s.keys);
  std::memset(s.alarm, 0, sizeof s.alarm);
  s.alarm_set_at = 0;
  s.alarm_done = true;
  s.alarm_loaded = false;
  s.opened = false;
  s.fm_on = s.fm_muted = false;
  s.fm_stereo = true;
  s.input = 3;
  fm_route(s);
  fm_sound_stop();
  const uint8_t board[SYSREC_BOARD_SIZE] = {1, 0x3B, 0x44, 0, 0, 0, 0};
  std::memcpy(s.board, board, sizeof board);
  s.front_key = 0;
  s.output = 13;
  s.backlight = s.panel = s.disk_powered = true;
  s.vol_l = SYSDEV_VOLUME_MAX;
  s.vol_r = SYSDEV_VOLUME_MAX;
  s.fm_khz = 0;
  s.usb_host_flags = -1;
  s.stations.clear();
  s.stations_loaded = false;
  g_clock_offset = 0;
}

void plat_sysdev_set_missing(bool missing) {
  std::lock_guard<std::mutex> g(sim().lock);
  sim().missing = missing;
}

void plat_sysdev_refuse_request(int request, long arg) {
  std::lock_guard<std::mutex> g(sim().lock);
  if (request == 0)
    sim().refused.clear();
  else
    sim().refused[request] = arg;
}

std::vector<sysdev_log_entry_t> plat_sysdev_log() {
  std::lock_guard<std::mutex> g(sim().lock);
  return sim().log;
}

void plat_sysdev_clear_log() {
  std::lock_guard<std::mutex> g(sim().lock);
  sim().log.clear();
}

void plat_sysdev_set_front_key(int code) { sim().front_key = code; }

unsigned plat_sysdev_key_seen_count() { return sim().key_seen.load(); }

unsigned plat_sysdev_key_up_seen_count() { return sim().key_up_seen.load(); }

void plat_sysdev_set_remote_key(int code) {
  std::lock_guard<std::mutex> g(sim().lock);
  sim().keys[1] = static_cast<int8_t>(code);
}

void plat_sysdev_set_status_byte(int index, int8_t value) {
  if (index < 0 || index >= SYSREC_SIZE) return;
  bool hold = false;
  {
    std::lock_guard<std::mutex> g(sim().lock);
    sim().status[index] = value;
    hold = sim().status[kStatusOutput] == kOutputHold;
  }
  // The power key with the hold switch off: the system powers off once it
  // next reads this record (up to a second later), after its saves. The
  // device says so from the press; under the hold switch the key does nothing.
  if (index == kStatusPowerRequest && value != 0 && !hold && plat_device_screen_kind() != PLAT_SCREEN_USB_OFF)
    plat_device_screen_show(PLAT_SCREEN_POWER_OFF);
  // The cable pulled while the disk is the PC's: the player will power off.
  if (index == kStatusUsbCable && value == 0 && plat_device_screen_kind() == PLAT_SCREEN_USB)
    plat_device_screen_show(PLAT_SCREEN_USB_OFF);
}

void plat_sysdev_set_power_byte(int index, int8_t value) {
  if (index < 0 || index >= SYSREC_SIZE) return;
  std::lock_guard<std::mutex> g(sim().lock);
  sim().power[index] = value;
}

int8_t plat_sysdev_status_byte(int index) {
  if (index < 0 || index >= SYSREC_SIZE) return 0;
  std::lock_guard<std::mutex> g(sim().lock);
  return sim().status[index];
}

void plat_sysdev_set_start_reason(int reason) { plat_sysdev_set_status_byte(11, static_cast<int8_t>(reason)); }

void plat_sysdev_set_board(const uint8_t bytes[SYSREC_BOARD_SIZE]) {
  std::lock_guard<std::mutex> g(sim().lock);
  std::memcpy(sim().board, bytes, SYSREC_BOARD_SIZE);
}

void plat_clock_set_offset(long seconds) { g_clock_offset = seconds; }
long plat_clock_offset() { return g_clock_offset.load(); }
long plat_time() { return static_cast<long>(time(nullptr)) + g_clock_offset.load(); }

int plat_settimeofday(long seconds) {
  g_clock_offset = seconds - static_cast<long>(time(nullptr));
  return 0;
}

int plat_sysdev_display_output() {
  std::lock_guard<std::mutex> g(sim().lock);
  return sim().output;
}
bool plat_sysdev_backlight_on() {
  std::lock_guard<std::mutex> g(sim().lock);
  return sim().backlight;
}
bool plat_sysdev_panel_on() {
  std::lock_guard<std::mutex> g(sim().lock);
  return sim().panel;
}
bool plat_sysdev_disk_powered() {
  std::lock_guard<std::mutex> g(sim().lock);
  return sim().disk_powered;
}
int plat_sysdev_volume_left() { return sim().vol_l.load(); }
int plat_sysdev_volume_right() { return sim().vol_r.load(); }
int plat_sysdev_fm_frequency() {
  std::lock_guard<std::mutex> g(sim().lock);
  return sim().fm_khz;
}

void plat_sysdev_set_usb_host_flags(int flags) {
  std::lock_guard<std::mutex> g(sim().lock);
  sim().usb_host_flags = flags;
}

void plat_set_exit_status(int status) { g_exit_status = status; }

bool plat_sysdev_write_log(const std::string& path) {
  std::vector<sysdev_log_entry_t> log = plat_sysdev_log();
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  for (const auto& e : log) {
    if (e.kind == 'q')
      std::fprintf(f, "request %d %ld -> %ld\n", e.number, e.arg, e.result);
    else
      std::fprintf(f, "%s %d -> %ld\n", e.kind == 'r' ? "read" : "write", e.number, e.result);
  }
  bool ok = std::fclose(f) == 0;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

void plat_sysdev_set_status_observer(std::function<void()> observer) {
  std::lock_guard<std::mutex> g(sim().lock);
  sim().status_observer = std::move(observer);
}

void plat_sysdev_set_key_read_observer(std::function<void()> observer) {
  std::lock_guard<std::mutex> g(sim().lock);
  sim().key_read_observer = std::move(observer);
}

void plat_sysdev_set_request_observer(std::function<void(int, long)> observer) {
  std::lock_guard<std::mutex> g(sim().lock);
  sim().request_observer = std::move(observer);
}

void plat_sysdev_set_power_handler(std::function<void(int)> handler) {
  std::lock_guard<std::mutex> g(sim().lock);
  sim().power_handler = std::move(handler);
}

void plat_sysdev_set_frame_source(std::function<bool(uint16_t*, uint16_t*, uint8_t*, size_t)> src) {
  std::lock_guard<std::mutex> g(sim().lock);
  sim().frame_source = std::move(src);
}

int plat_sysdev_audio_input() { return g_audio_input.load(); }
bool plat_sysdev_fm_muted() {
  std::lock_guard<std::mutex> g(sim().lock);
  return sim().fm_muted;
}
bool plat_sysdev_fm_stereo() {
  std::lock_guard<std::mutex> g(sim().lock);
  return sim().fm_stereo;
}
int plat_sysdev_input() {
  std::lock_guard<std::mutex> g(sim().lock);
  return sim().input;
}
long plat_sysdev_alarm_time() {
  std::lock_guard<std::mutex> g(sim().lock);
  load_alarm(sim());
  return record_time(sim().alarm);
}
void plat_sysdev_fm_read_input(int16_t* frames, size_t count) { fm_sound_read_input(frames, count); }
