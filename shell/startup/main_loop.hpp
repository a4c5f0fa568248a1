// The main loop: one event per turn, engine notifications to the players,
// keys to the current application, held-key pacing and idle write-back.
#pragma once
#include <cstdint>

#include "core/key.hpp"  // the skip-key flag
#include "core/result.hpp"

// Key word parts: source << 12 | state << 8 | key.
enum : int {
  KEY_SOURCE_MASK = 0xF000,
  KEY_SOURCE_FRONT = 0x1000,
  KEY_SOURCE_REMOTE = 0x2000,
  KEY_LOW_MASK = 0x0FFF,
  KEY_BACK_LONG = 258,
  KEY_FUNCTION_LONG = 263,
  KEY_REPEAT_FIRST = 771,  // repeats of keys 3..6
  KEY_REPEAT_LAST = 774,
  KEY_RELEASE_FIRST = 1027,  // releases after a repeat of keys 3..6
  KEY_RELEASE_LAST = 1030,
};

enum : int {
  ENGINE_SENDER = 52,
  SETTINGS_SAVE_DELAY_S = 5,
  NOTIFICATION_PAUSE_US = 50000,
  KEY_PAUSE_US = 500,
  SWALLOW_LIMIT = 10,
  MAIN_LOOP_PAUSE_US = 100,  // before every turn of the main loop
};

// Queue ids of the two inboxes, kept by start-up for the whole run.
extern int g_ui_queue;
extern int g_engine_queue;

int app_main_iteration();
// True when every key read from the device has been handled and the next
// front key would be taken (not dropped by the swallow counter).
bool app_keys_settled();
void app_dispatch_engine_msg();
int app_remote_key(int key);
// Pending notification of the current turn (tests).
int app_pending_code();
