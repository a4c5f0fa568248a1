#include "apps/system/app_players.hpp"

#include "apps/common/app_module.hpp"
#include "apps/recorder/recorder.hpp"
#include "apps/system/app_switch.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/result.hpp"
#include "core/volume.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"

int app_recording_player() {
  switch (recorder_get_kind()) {
    case 2: return APP_RADIO;
    case 100: return APP_DMB;
    default: return APP_RECORDER;
  }
}

void app_notify_players(int code) {
  app_save_resume_point(-1);
  if ((code == PLAYER_LEAVE_SCREEN || code == PLAYER_STOP) && app_slot_class(app_slot_get(SLOT_BACKGROUND)) == 0)
    app_module_message(app_slot_get(SLOT_BACKGROUND), code);
  if (app_slot_get(SLOT_FOREGROUND) == APP_RECORDER) app_module_message(app_recording_player(), code);
  if (code == PLAYER_STOP) app_slot_set(SLOT_FOREGROUND, -1);
}

void app_sleep_unlocked(long microseconds) {
  ui_unlock();
  sleep_sec_usec(microseconds / 1000000, microseconds % 1000000);
  ui_lock();
}

namespace {

// A volume key while a song fades in would take the fade's level (5 at its
// start) as the new setting and store it: up made the song quieter for good.
// The fade ends first, so that the key steps the setting as at any other time.
void end_fade_for_key() {
  if (volume_get_fade_state() == FADE_RUNNING) volume_fade_stop();
}

}  // namespace

int app_volume_up() {
  end_fade_for_key();
  int v = env_add_clamped(ENV_VOLUME, 1, 40);
  int r = volume_set(v);
  if (r >= 0) osd_volume(r);
  return r;
}

int app_volume_down() {
  end_fade_for_key();
  int v = env_add_clamped(ENV_VOLUME, -1, 40);
  int r = volume_set(v);
  if (r >= 0) osd_volume(r);
  return r;
}
