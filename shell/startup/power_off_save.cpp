#include "shell/startup/system_device.hpp"

#include "apps/movie/movie.hpp"
#include "apps/music/music.hpp"
#include "apps/radio/radio.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"

void env_save_at_power_off() {
  int mark = 0;
  if (app_slot_get(1) == APP_TEXTVIEW) {
    mark = 1;
  } else {
    switch (app_slot_get(0)) {
      case APP_MOVIE: mark = movie_not_playing() ? 0 : 1; break;
      case APP_MUSIC: mark = music_not_playing() ? 0 : 1; break;
      case APP_RADIO: mark = radio_is_playing() == 0 ? 1 : 0; break;
      default: mark = 0; break;
    }
  }
  if (env_get(ENV_BOOT_RESUME) != 0) env_set(ENV_RESUME_MARK, mark);
  env_save();
}
