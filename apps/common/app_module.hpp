// The shape every application module offers the shell, and the codes the
// shell and the engine send to the players and viewers.
//
// A module is a group of free functions around one static state record
// (music_*, kvnavi_*, mainmenu_* ...). Each module describes its entries once
// in an app_module_t, which its header hands out (music_app_module() ...).
// The start-up registers every module of the player in one list
// (app_modules_register_all); the shell routes keys, notifications and
// switches through the registered entries (app_module_find and the calls
// below), and other modules ask whether an application is present in this
// build (app_module_available).
//
// Threads and locks:
// - every entry runs in the main-loop thread, except drawing done by toolkit
//   timeouts in the GUI thread (which already holds the toolkit lock);
// - a key entry takes the toolkit lock (ui_lock) around its key handler and
//   releases it (ui_unlock) before returning the handler's result;
// - engine notifications reach the message handler without the lock: the
//   handler takes ui_lock around each stretch that draws;
// - shell codes arrive from key handling and switches, which hold the lock;
// - a module never takes the lock twice.
#pragma once

#include <ctime>

#include "core/app_state.hpp"  // app_id_t, player_msg_t, player slots
#include "apps/system/app_switch.hpp"  // switch codes, app_goto ...

// ---------------------------------------------------------------------------
// Codes.

// Engine notifications forwarded to the slot-0 player's message handler
// (same values as engine_note_t in engine/engine_types.hpp).
enum : int {
  NOTE_RESTARTED = 1308,  // the engine restarted the track (repeat, A-B loop)
  NOTE_STARTED = 5021,    // playing started (or resumed after a reception error)
  NOTE_ENDED = 5022,      // end of playback
  NOTE_ERROR = 5023,      // error; the engine argument is a status code
  NOTE_INFO = 5024,       // information; a status code or a jump result
  NOTE_STOPPED = 5026,    // stopped on request 5025
  NOTE_STOPPED_SHELL = 5031,  // answer to 5030, handled by the shell alone
};

// Shell codes, spelled by what the players do on them (the values are the
// player_msg_t ones of core/app_state.hpp).
enum : int {
  MSG_REENTER = 3001,          // the loaded player becomes current again
  MSG_LEAVE_SCREEN = 3002,     // a foreground viewer takes the display
  MSG_START = 3011,            // start anew with the screen
  MSG_START_BACKGROUND = -3012,  // start anew without the screen
  MSG_STOP = 3013,             // stop for good, hide the screen
  MSG_HALT = 3014,             // stop, a shown screen stays up stopped
  MSG_STOP_FOR_BROWSER = 3015, // music/movie: stop, the browser takes over;
                               // FM radio: start in the background
  MSG_FROM_RECORDER = 3016,    // the recorder hands its recording over
  MSG_STOP_ENGINE = 5030,      // stop through the engine (answer 5031)
};

// Photo viewer codes (photo_command).
enum : int {
  PHOTO_SHOW_AGAIN = 5001,
  PHOTO_LEAVE = 5002,
  PHOTO_OPEN = 5011,
  PHOTO_CLOSE = 5012,
};

// Text and document viewer modes (textview_show, docview_show).
enum : int {
  VIEWER_OPEN = 0,
  VIEWER_SHOW_AGAIN = 1,
  VIEWER_LEAVE = 2,
};

// Switch codes of app_goto / app_switch: apps/system/app_switch.hpp (APP_GO_BACK ...).

// State words the shell reads from the players.
enum : int {
  MUSIC_STATE_NORMAL = 0,
  MUSIC_STATE_POPUP = 1,     // left for the popup menu: come back with 3001
  MOVIE_STATE_NORMAL = 1001,
  MOVIE_STATE_POPUP = 1002,
  DMB_STATE_PLAYING = 4002,
  PLAYER_PLAYING = 0,        // play state 0 means playing in every player
};

// Entries return 1 for success.
enum : int { APP_OK = 1, APP_FAIL = -1 };

// ---------------------------------------------------------------------------
// The entries of one module. Entries that a kind of module does not have are
// null. Players: init, open (the message handler with a shell code), key
// entry, message handler, set engine argument, close notice (movie and music),
// remote-key remap and the getters. Viewers and screens: init, open (mode),
// key entry; the photo viewer also a message handler.
struct app_module_t {
  int id = 0;                                  // app_id_t
  const char* name = nullptr;                  // for logs and the state dump
  int (*init)() = nullptr;                     // once at start-up; 1, or -1 (no engine inbox)
  int (*open)(int mode) = nullptr;             // open / switch-in with a mode or shell code
  int (*key_entry)(int key) = nullptr;         // key word (state << 8 | key), under ui_lock
  int (*on_msg)(int code) = nullptr;           // shell codes and engine notifications
  void (*set_engine_arg)(int arg) = nullptr;   // argument of the next notification
  void (*close_notice)(int flag) = nullptr;    // cancel a pending automatic skip
  int (*remote_key)(int key) = nullptr;        // remote key -> the player's own key word

  // Getters read by the shell, the resume saver, the popup menu, the browser.
  int (*get_state)() = nullptr;                // state word (0/1, 1001/1002, 4002)
  int (*get_play_state)() = nullptr;           // 0 playing; other values the player's own
  int (*get_engine_arg)() = nullptr;           // pending engine argument, < 0 unresolved error
  std::time_t (*get_start_time)() = nullptr;   // time of the item's first 5021, 0 before
  int (*get_group)() = nullptr;                // media group: 61/1 music, 11/1 movie
  int (*get_boundary)() = nullptr;             // boundary or repeat kind for Recent Files
  int (*get_list_pos)() = nullptr;             // play-list position
  int (*get_queue_pos)() = nullptr;            // queue position
};

// ---------------------------------------------------------------------------
// Registry of the modules present in this build (apps/common).

// Records a module's entries; a later registration of the same id replaces the
// earlier one. Ids outside 1..15 are ignored. Returns 1, or 0 when ignored.
int app_module_register(const app_module_t* module);
// The registered entries of an application, or null.
const app_module_t* app_module_find(int id);
// 1 when a module for the id is registered, or when the id is marked built
// (apps/system/app_avail.hpp); else 0.
int app_module_available(int id);
// Forgets a registration (tests).
void app_module_unregister(int id);

// ---------------------------------------------------------------------------
// Calls into the registered module of an application. An id without a
// module, or a module without that entry, is skipped: the call does nothing
// and returns the value given for that case.

// The key entry (key word = state << 8 | key); 0 when skipped.
int app_module_key(int id, int key);
// The open entry with a mode or shell code; 0 when skipped.
int app_module_open(int id, int mode);
// The message handler with a shell code or engine notification; 0 when skipped.
int app_module_message(int id, int code);
// Sets the argument of the next notification.
void app_module_engine_arg(int id, int arg);
// The close notice (cancels a pending automatic skip).
void app_module_close_notice(int id, int flag);
// The remote-key entry; 0 when skipped.
int app_module_remote_key(int id, int key);
// The state word, or `absent` when skipped.
int app_module_state(int id, int absent);
