// Key input: the 25 ms poll of the front keys and the remote control, turned
// into key event words (short press, long press, repeat, release) kept in two
// three-slot rings that the main loop reads one word per turn.
#pragma once
#include <cstdint>

// A key event word: source << 12 | state << 8 | key.
using key_event_t = int;

enum : int {
  KEY_SRC_FRONT = 1,
  KEY_SRC_REMOTE = 2,
  KEY_STATE_PRESS = 0,
  KEY_STATE_LONG = 1,
  KEY_STATE_LONG_RELEASE = 2,
  KEY_STATE_REPEAT = 3,
  KEY_STATE_REPEAT_RELEASE = 4,
  KEY_SELECT = 1,
  KEY_BACK = 2,
  KEY_LEFT = 3,
  KEY_RIGHT = 4,
  KEY_UP = 5,
  KEY_DOWN = 6,
  KEY_FUNCTION = 7,
  KEY_MENU = 8,
  KEY_NINTH = 9,
  KEY_MODE_REPEAT = 2,  // 250 ms limit
  KEY_MODE_LONG = 3,    // 500 ms limit
  KEY_HOLD_NONE = 0,
  KEY_HOLD_SYSTEM = 1,
  KEY_HOLD_SWITCH = 2,
  KEY_POLL_MS = 25,
  KEY_POLL_PRIORITY = 100,
};

// The word a key handler sees once the source is masked off (word & 0xfff):
// state << 8 | key. key_word(KEY_STATE_REPEAT, KEY_LEFT) is left held down,
// key_word(KEY_STATE_PRESS, k) is the plain key code k.
constexpr key_event_t key_word(int state, int key) { return (state & 0xF) << 8 | (key & 0xFF); }
// Mask that strips the source from a key event word.
constexpr key_event_t KEY_WORD_MASK = 0xFFF;

key_event_t key_event_make(int source, int state, int key);
key_event_t key_event_with_state(key_event_t word, int state);

void key_init();
void key_poll_start();
void key_poll_stop();
int key_poll_cb(void* unused);
key_event_t key_ring_get();
// True when a key event waits in a ring.
bool key_ring_waiting();
// True when no key is down and no key event waits in a ring.
bool key_rings_idle();
void key_set_hold(int value);
void key_set_hold_if_allowed(int value);
int key_get_hold();
void key_set_player_active(int flag);
void key_set_remote_enabled(int flag);
void app_set_key_repeat_profile(int profile);
void key_front_event(int source, int key, int immediate);
void key_remote_event(int source, int key, int immediate);

// The skip-key flag: set when the disk powers up or a key only lights the
// screen, so that the main loop drops the next key word instead of acting on
// it; the loop counts it up and clears it.
void app_set_skip_key_flag(int value);
int app_skip_key_flag();

// What the key poll asks of the applications above it: the FM radio's scan,
// which a long press stops, and the browser's title, which shows the repeat
// profile. Set once at start-up; an empty entry is skipped (no scan runs).
struct key_hooks_t {
  int (*radio_scan_running)();
  void (*radio_scan_stop)();
  void (*browser_draw_title)(int state);
};
// The table stays the caller's (a static one); nullptr takes the hooks out.
void key_set_hooks(const key_hooks_t* hooks);
