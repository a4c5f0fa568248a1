#include "core/key.hpp"

#include <atomic>
#include <chrono>
#include <glib.h>

#include "core/app_state.hpp"
#include "core/hook_table.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kRing = 3;
constexpr long kDecisionPauseUs = 500;
constexpr long kScanLimitUs = 500;
constexpr long kRepeatLimitUs = 250000;
constexpr long kLongLimitUs = 500000;
constexpr long kScanStopWindowUs = 499999;

// One source's ring and records. Ring slots are written by the poll (GUI
// thread) and cleared by the main loop; each is one atomic word.
struct source_t {
  std::atomic<int> ring[kRing];
  std::atomic<int> write{0};
  std::atomic<int> read{0};
  std::atomic<int> current{0};    // code read by the last poll
  std::atomic<int> last_code{0};  // code of the last stored long/repeat event
  std::atomic<int> delivered{0};
  bool pending = false;
  int pending_key = 0;
  int swallowed = 0;  // a key whose long press gives no event, until it is released
  bool before_scan = false;  // the press began while no FM scan ran
  clock_type::time_point pressed{};
};

struct key_state_t {
  std::atomic<int> hold{0};
  std::atomic<unsigned> poll_timer{0};
  std::atomic<int> player_active{0};
  std::atomic<int> mode{KEY_MODE_LONG};
  std::atomic<int> last_mode{0};
  std::atomic<int> remote_enabled{0};
  source_t front;
  source_t remote;
  clock_type::time_point long_decided{};
};

key_state_t g_keys;
std::atomic<int> g_skip_key{0};
hook_table<key_hooks_t> g_hooks;

bool scan_running() {
  auto running = g_hooks.get(&key_hooks_t::radio_scan_running);
  return running && running();
}

void scan_stop() {
  if (auto stop = g_hooks.get(&key_hooks_t::radio_scan_stop)) stop();
}

long us_since(clock_type::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - t).count());
}

int read_front_code() {
  int code = 0;
  sysdev_read_key(&code);
  return code;
}

int read_code(const source_t& s) { return &s == &g_keys.front ? read_front_code() : sysdev_key_status(); }

void clear_ring(source_t& s) {
  for (auto& slot : s.ring) slot = 0;
  s.write = 0;
  s.read = 0;
}

// The release step: a long or repeat event at the read slot becomes its release.
void release_step(source_t& s) {
  if (s.current.load() == s.last_code.load()) return;
  auto& slot = s.ring[s.read.load()];
  int ev = slot.load();
  int state = (ev >> 8) & 0xF;
  if (ev && state == KEY_STATE_LONG) slot = key_event_with_state(ev, KEY_STATE_LONG_RELEASE);
  else if (ev && state == KEY_STATE_REPEAT) slot = key_event_with_state(ev, KEY_STATE_REPEAT_RELEASE);
  if (scan_running() && us_since(g_keys.long_decided) <= kScanStopWindowUs) scan_stop();
}

void store_long(source_t& s, int source, int key, bool remote) {
  auto& slot = s.ring[s.write.load()];
  if (slot.load() == 0) {
    int mode = g_keys.mode.load();
    if (remote) {
      if (key == KEY_SELECT || key == KEY_BACK || key == KEY_FUNCTION) {
        slot = key_event_make(source, KEY_STATE_LONG, key);
      } else if (key >= KEY_LEFT && key <= KEY_DOWN) {
        clear_ring(s);
        s.ring[0] = key_event_make(source, KEY_STATE_REPEAT, key);
      } else {
        // No long press for the other remote keys. The key is swallowed until
        // it is released: the next poll would otherwise start a new decision
        // on the still-held key and store a short press when it comes up, so
        // a key held past the limit would still act at its release.
        s.swallowed = key;
        return;
      }
    } else if (mode == KEY_MODE_LONG) {
      slot = key_event_make(source, KEY_STATE_LONG, key);
    } else {
      clear_ring(s);
      s.ring[0] = key_event_make(source, key == KEY_SELECT ? KEY_STATE_LONG : KEY_STATE_REPEAT, key);
    }
  }
  s.last_code = key;
  g_keys.last_mode = g_keys.mode.load();
}

void store_press(source_t& s, int source, int key, bool remote) {
  auto& slot = s.ring[s.write.load()];
  if (slot.load() == 0) {
    slot = key_event_make(source, KEY_STATE_PRESS, key);
    s.write = (s.write.load() + 1) % kRing;
  } else {
    store_long(s, source, key, remote);
  }
}

void key_event(source_t& s, int source, int key, int immediate, bool remote) {
  if (key == 0 || s.ring[s.write.load()].load() != 0) return;
  // A new press (not the decision on an immediate one still held).
  if (immediate || !s.pending) s.before_scan = !scan_running();
  if (immediate) {
    s.pressed = clock_type::now();
    s.pending = true;
    s.pending_key = key;
    store_press(s, source, key, remote);
    return;
  }
  long limit = scan_running() ? kScanLimitUs
               : g_keys.mode.load() == KEY_MODE_REPEAT ? kRepeatLimitUs
                                                       : kLongLimitUs;
  s.pressed = clock_type::now();
  bool long_outcome = false;
  for (;;) {
    sleep_sec_usec(0, kDecisionPauseUs);
    if (read_code(s) != s.current.load()) break;
    if (us_since(s.pressed) > limit) {
      g_keys.long_decided = clock_type::now();
      long_outcome = true;
      break;
    }
  }
  if (long_outcome && scan_running() && s.before_scan) {
    // The press that started the FM auto scan (Select or Right on the popup's
    // "Auto Scan") is still down when the scan's short limit decides it long.
    // Its long event would reach the radio, where any key ends the scan, and
    // its release would stop the scan too, so that the scan could never run.
    // It gives no event until it is released; a press made during the scan
    // still ends it.
    s.swallowed = key;
  } else if (long_outcome) {
    store_long(s, source, key, remote);
  } else if (!s.pending) {
    store_press(s, source, key, remote);
  }
}

void poll_front() {
  source_t& s = g_keys.front;
  int code = read_front_code();
  if (s.pending && code == s.current.load()) key_front_event(KEY_SRC_FRONT, s.pending_key, 0);
  s.pending = false;
  code = read_front_code();
  s.current = code;
  int ev = s.ring[s.write.load()].load();
  if (ev && ((ev >> 8) & 0xF) != KEY_STATE_PRESS) release_step(s);
  if (code != s.swallowed) s.swallowed = 0;
  if (code < 1 || code > 9 || code == s.swallowed) return;
  bool player = g_keys.player_active.load() != 0;
  int mode = KEY_MODE_LONG;
  int immediate = 0;
  switch (code) {
    case KEY_SELECT: immediate = !player; break;
    case KEY_LEFT: case KEY_RIGHT: mode = KEY_MODE_REPEAT; immediate = !player; break;
    case KEY_UP: case KEY_DOWN: mode = KEY_MODE_REPEAT; immediate = 1; break;
    default: break;
  }
  g_keys.mode = mode;
  key_front_event(KEY_SRC_FRONT, code, immediate);
}

void poll_remote() {
  source_t& s = g_keys.remote;
  int code = sysdev_key_status();
  if (s.pending && code == s.current.load()) key_remote_event(KEY_SRC_REMOTE, s.pending_key, 0);
  s.pending = false;
  code = sysdev_key_status();
  if (code < 0) {
    sleep_sec_usec(0, 2000);
    return;
  }
  s.current = code & 0xFF;
  code &= 0xFF;
  int ev = s.ring[s.write.load()].load();
  if (ev && ((ev >> 8) & 0xF) != KEY_STATE_PRESS) release_step(s);
  if (code != s.swallowed) s.swallowed = 0;
  if (code == 0 || code == s.swallowed) return;
  int mode = KEY_MODE_LONG;
  int immediate = 0;
  if (code == KEY_LEFT || code == KEY_RIGHT) {
    mode = KEY_MODE_REPEAT;
  } else if (code == KEY_UP || code == KEY_DOWN) {
    mode = KEY_MODE_REPEAT;
    immediate = 1;
  }
  g_keys.mode = mode;
  key_remote_event(KEY_SRC_REMOTE, code, immediate);
}

bool event_waiting(const source_t& s) { return s.ring[s.read.load()].load() != 0; }

key_event_t ring_take(source_t& s, bool* had_event) {
  auto& slot = s.ring[s.read.load()];
  int ev = slot.load();
  *had_event = ev != 0;
  if (!ev) return 0;
  bool held = g_keys.hold.load() != 0;
  switch ((ev >> 8) & 0xF) {
    case KEY_STATE_PRESS:
      slot = 0;
      s.read = (s.read.load() + 1) % kRing;
      return ev;
    case KEY_STATE_LONG_RELEASE:
      slot = 0;
      s.delivered = 0;
      if (held) clear_ring(s);
      return 0;
    case KEY_STATE_REPEAT_RELEASE:
      slot = 0;
      s.delivered = 0;
      if (held) clear_ring(s);
      return ev;
    default:
      if (s.delivered.load() == 0) {
        s.delivered = 1;
        return ev;
      }
      return 0;
  }
}

}  // namespace

key_event_t key_event_make(int source, int state, int key) {
  return (source & 0xF) << 12 | key_word(state, key);
}

key_event_t key_event_with_state(key_event_t word, int state) { return (word & ~0x0F00) | (state & 0xF) << 8; }

void key_init() {
  g_keys.hold = 0;
  g_keys.player_active = 0;
  g_keys.mode = KEY_MODE_LONG;
  g_keys.last_mode = 0;
  for (source_t* s : {&g_keys.front, &g_keys.remote}) {
    clear_ring(*s);
    s->current = 0;
    s->last_code = 0;
    s->delivered = 0;
    s->pending = false;
    s->pending_key = 0;
    s->swallowed = 0;
  }
}

bool key_ring_waiting() { return event_waiting(g_keys.front) || event_waiting(g_keys.remote); }

int key_poll_cb(void*) {
  if (g_keys.hold.load() == KEY_HOLD_NONE) poll_front();
  if (g_keys.remote_enabled.load()) poll_remote();
  sleep_sec_usec(0, kDecisionPauseUs);
  return 1;
}

void key_poll_start() {
  unsigned old = g_keys.poll_timer.exchange(0);
  if (old) g_source_remove(old);
  g_keys.poll_timer = g_timeout_add_full(KEY_POLL_PRIORITY, KEY_POLL_MS, key_poll_cb, nullptr, nullptr);
}

void key_poll_stop() {
  unsigned old = g_keys.poll_timer.exchange(0);
  if (old) g_source_remove(old);
}

bool key_rings_idle() {
  return !key_ring_waiting() && g_keys.front.current.load() == 0 &&
         g_keys.remote.current.load() == 0;
}

key_event_t key_ring_get() {
  bool had = false;
  key_event_t ev = ring_take(g_keys.front, &had);
  if (had) return ev;
  return ring_take(g_keys.remote, &had);
}

void key_front_event(int source, int key, int immediate) { key_event(g_keys.front, source, key, immediate, false); }
void key_remote_event(int source, int key, int immediate) { key_event(g_keys.remote, source, key, immediate, true); }

void key_set_hold(int value) {
  g_keys.hold = value;
  if (!value) return;
  for (source_t* s : {&g_keys.front, &g_keys.remote}) {
    int ev = s->ring[s->read.load()].load();
    int state = (ev >> 8) & 0xF;
    if (ev && (state == KEY_STATE_LONG || state == KEY_STATE_REPEAT)) {
      s->current = 0;
      release_step(*s);
      return;
    }
  }
}

void key_set_hold_if_allowed(int value) {
  if (g_keys.hold.load() == KEY_HOLD_SWITCH) return;
  key_set_hold(value);
}

int key_get_hold() { return g_keys.hold.load(); }
void key_set_player_active(int flag) { g_keys.player_active = flag; }
void key_set_remote_enabled(int flag) { g_keys.remote_enabled = flag; }

void app_set_key_repeat_profile(int profile) {
  g_app_state.key_repeat_profile = profile;
  g_player_slots.slot[SLOT_REPEAT_COUNT] = 0;
  if (auto title = g_hooks.get(&key_hooks_t::browser_draw_title)) title(0);
  if (profile == 0 || profile == 10 || profile == 11) g_player_slots.slot[SLOT_REPEAT_INTERVAL] = 250000;
  else if (profile == 1 || profile == 12) g_player_slots.slot[SLOT_REPEAT_INTERVAL] = 150000;
  else if (profile == 2) g_player_slots.slot[SLOT_REPEAT_INTERVAL] = 100000;
}

void app_set_skip_key_flag(int value) { g_skip_key = value; }
int app_skip_key_flag() { return g_skip_key.load(); }

void key_set_hooks(const key_hooks_t* hooks) { g_hooks.set(hooks); }
