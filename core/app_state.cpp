#include "core/app_state.hpp"


#include "core/key.hpp"

app_state_t g_app_state;
player_slots_t g_player_slots;

namespace {
std::atomic<int> g_state_initialised{0};
std::atomic<int> g_start_flag{0};
std::atomic<int> g_charge_state{0};
}

void app_state_init() {
  if (g_state_initialised.exchange(1)) return;
  for (auto* w : {&g_app_state.popup_shown, &g_app_state.key_repeat_profile, &g_app_state.box_state,
                  &g_app_state.hold_usb_state, &g_app_state.msgbox_timer, &g_app_state.lcd_off_timer,
                  &g_app_state.output_off_timer, &g_app_state.auto_off_timer, &g_app_state.start_reason_timer,
                  &g_app_state.sleep_timer, &g_app_state.output_on_timer, &g_app_state.exit_code,
                  &g_app_state.shown_media_app, &g_app_state.current_app})
    w->store(-1);
  for (auto& s : g_player_slots.slot) s.store(-1);
  g_app_state.popup_shown = 0;
  g_app_state.box_state = 0;
  g_app_state.hold_usb_state = 0;
  g_app_state.msgbox_timer = 0;
  g_app_state.auto_off_timer = 0;
  g_app_state.start_reason_timer = 0;
  g_app_state.output_on_timer = 0;
  g_app_state.exit_code = 0;
  g_app_state.current_app = 0;
  g_player_slots.slot[SLOT_HELD_KEY] = 0;
  g_player_slots.slot[SLOT_REPEAT_INTERVAL] = 0;
  g_player_slots.slot[SLOT_REPEAT_COUNT] = 0;
  g_player_slots.disk_idle_mark = 0;
  g_player_slots.disk_idle_companion = 0;
  app_set_key_repeat_profile(1);
}

int app_slot_get(int i) {
  if (i < 0 || i >= PLAYER_SLOT_COUNT) return -1;
  return g_player_slots.slot[i].load();
}

void app_slot_set(int i, int value) {
  if (i < 0 || i >= PLAYER_SLOT_COUNT) return;
  int old = g_player_slots.slot[i].load();
  if (old >= 0 && old != 2) g_player_slots.slot[SLOT_PREVIOUS] = old;
  g_player_slots.slot[i] = value;
}

int app_players_idle() {
  return (app_slot_get(SLOT_BACKGROUND) < 0 && app_slot_get(SLOT_FOREGROUND) < 0) ? 1 : 0;
}

void app_set_previous(int id) { g_player_slots.slot[SLOT_PREVIOUS] = id; }
int app_get_previous() { return g_player_slots.slot[SLOT_PREVIOUS].load(); }
int app_current_id() { return g_app_state.current_app.load(); }

void app_set_current(int id) {
  g_app_state.current_app = id;
  key_set_player_active(id == APP_MOVIE || id == APP_MUSIC || id == APP_RADIO);
  app_set_key_repeat_profile(1);
}

void app_set_popup_flag(int v) { g_app_state.popup_shown = v; }
int app_exit_code() { return g_app_state.exit_code.load(); }
void app_set_exit_code(int code) { g_app_state.exit_code = code; }

int app_group_to_view(int group) {
  switch (group) {
    case 1: return 5;
    case 11: return 1;
    case 61: return 2;
    case 111: return 3;
    default: return 0;
  }
}

void app_set_start_flag(int flag) { g_start_flag = flag; }
int app_start_flag() { return g_start_flag.load(); }
int app_get_charge_state() { return g_charge_state.load(); }
void app_set_charge_state(int state) { g_charge_state = state; }
