// The application-state block, the player slots and the application ids.
#pragma once
#include <atomic>
#include <cstdint>

enum app_id_t : int {
  APP_NONE = 0,
  APP_MOVIE = 1,
  APP_MUSIC = 2,
  APP_PHOTO = 3,
  APP_BROWSER = 4,
  APP_MAINMENU = 5,
  APP_TEXTVIEW = 6,
  APP_RADIO = 7,
  APP_RECORDER = 8,
  APP_RECENT = 9,
  APP_SETUP = 10,
  APP_POPUP = 12,
  APP_TIMERREC = 13,
  APP_DMB = 14,
  APP_DOCVIEW = 15,
};

// Codes the shell sends to the players besides the engine's notifications.
enum player_msg_t : int {
  PLAYER_REENTER = 3001,
  PLAYER_RETURN_FROM_VIEWER = 3002,
  PLAYER_START = 3011,
  PLAYER_START_BACKGROUND = -3012,
  PLAYER_STOP = 3013,
  PLAYER_LEAVE_SCREEN = 3014,
  PLAYER_STOP_TO_BROWSER = 3015,
  PLAYER_START_IN_RECORDER = 3016,
  PLAYER_STOP_FOR_USB = 5030,
};

// Fourteen words, then the six player slots and the two disk mark bytes.
// Words are written by one thread and read by others, hence atomic.
struct app_state_t {
  std::atomic<int32_t> popup_shown;
  std::atomic<int32_t> key_repeat_profile;
  std::atomic<int32_t> box_state;
  std::atomic<int32_t> hold_usb_state;
  std::atomic<int32_t> msgbox_timer;
  std::atomic<int32_t> lcd_off_timer;
  std::atomic<int32_t> output_off_timer;
  std::atomic<int32_t> auto_off_timer;
  std::atomic<int32_t> start_reason_timer;
  std::atomic<int32_t> sleep_timer;
  std::atomic<int32_t> output_on_timer;
  std::atomic<int32_t> exit_code;
  std::atomic<int32_t> shown_media_app;
  std::atomic<int32_t> current_app;
};

enum : int {
  SLOT_BACKGROUND = 0,
  SLOT_FOREGROUND = 1,
  SLOT_PREVIOUS = 2,
  SLOT_HELD_KEY = 3,
  SLOT_REPEAT_INTERVAL = 4,
  SLOT_REPEAT_COUNT = 5,
  PLAYER_SLOT_COUNT = 6,
};

struct player_slots_t {
  std::atomic<int32_t> slot[PLAYER_SLOT_COUNT];
  std::atomic<uint8_t> disk_idle_mark;
  std::atomic<uint8_t> disk_idle_companion;
};

extern app_state_t g_app_state;
extern player_slots_t g_player_slots;

// Fills the block as start-up does (once).
void app_state_init();
int app_slot_get(int i);
void app_slot_set(int i, int value);
int app_players_idle();
void app_set_previous(int id);
int app_get_previous();
int app_current_id();
void app_set_current(int id);
void app_set_popup_flag(int v);
int app_exit_code();
void app_set_exit_code(int code);
int app_group_to_view(int group);
// Start flag: set when the program was started with an argument.
void app_set_start_flag(int flag);
int app_start_flag();
// The charger state word the status monitor keeps: positive while a charger
// is connected.
int app_get_charge_state();
void app_set_charge_state(int state);
