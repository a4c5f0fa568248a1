#include "shell/startup/state_dump.hpp"

#include <cstdio>
#include <string>

#include "apps/browser/kvnavi.hpp"
#include "apps/movie/movie.hpp"
#include "apps/music/music.hpp"
#include "apps/photo/photo.hpp"
#include "apps/popup/popup.hpp"
#include "apps/radio/radio.hpp"
#include "apps/recorder/recorder.hpp"
#include "apps/setup/setup.hpp"
#include "apps/timer/timerrec.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/key.hpp"
#include "shell/startup/main_loop.hpp"
#include "docview/text/textview.hpp"
#include "docview/viewer/docview.hpp"
#include "engine/engine_types.hpp"
#include "platform/coproc.hpp"
#include "platform/display/display.hpp"
#include "platform/key_script.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/msgbox.hpp"
#include "screen/ui_text.hpp"
#include "engine/engine.hpp"

namespace {

std::string json_string(const char* s) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", *p);
      out += buf;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

// One screen's record, when that screen is in the build and has one to give.
// A screen's record, left out while the screen has none (empty).
void add_record(std::string& j, const char* name, const char* (*record)()) {
  const char* b = record();
  if (b && *b) j += std::string(", \"") + name + "\": " + b;
}

// A record that is always there, even when empty.
void add_record_always(std::string& j, const char* name, const char* (*record)()) {
  const char* b = record();
  if (b) j += std::string(", \"") + name + "\": " + b;
}

// The screens' records change in key handlers and toolkit callbacks under the
// toolkit lock; a dump from another thread (the key script's) reads them under
// it too. The GUI thread and a thread that holds the lock read them as they stand.
// Each record is built in a buffer of the calling thread's own: a dump in the
// loop and one under the lock may run at once, and neither frees or rewrites
// the text the other is still copying.
class screen_records_lock {
 public:
  screen_records_lock() : took_(ui_lock_needed() != 0) {
    if (took_) ui_lock();
  }
  ~screen_records_lock() {
    if (took_) ui_unlock();
  }
  screen_records_lock(const screen_records_lock&) = delete;
  screen_records_lock& operator=(const screen_records_lock&) = delete;

 private:
  bool took_;
};

}  // namespace

std::string state_dump_json() {
  std::string j = "{";
  j += "\"app\": " + std::to_string(app_current_id());
  j += ", \"slots\": [" + std::to_string(app_slot_get(0)) + ", " + std::to_string(app_slot_get(1)) + ", " +
       std::to_string(app_slot_get(2)) + "]";
  j += ", \"engine_state\": " + std::to_string(engine_state_word());
  j += ", \"position_s\": " + std::to_string(engine_shared.position_s.load());
  j += ", \"duration_s\": " + std::to_string(engine_shared.duration_s.load());
  // Pictures the coprocessor has decoded and drawn since the start.
  j += ", \"video_frames\": " + std::to_string(coproc_video_frames_shown());
  // 1 while a film's picture (or a photo) is on the video layer.
  j += ", \"video_lit\": " + std::to_string(plat_video_layer_lit());
  // 0 while the panel is dark (its light off), 1 while it shows a picture.
  j += ", \"panel_lit\": " + std::to_string(plat_display_dark() ? 0 : 1);
  // The panel's mode: 480 wide on the panel, 640 while the TV output is on.
  j += ", \"screen_w\": " + std::to_string(plat_fb_width());
  {
    // The players write the path under the toolkit lock.
    screen_records_lock players;
    char path[sizeof engine_shared.path + 1] = {};
    for (size_t i = 0; i < sizeof engine_shared.path && engine_shared.path[i]; ++i) path[i] = engine_shared.path[i];
    j += ", \"path\": " + json_string(path);
  }
  j += ", \"volume\": " + std::to_string(env_get(ENV_VOLUME));
  // The pair the output stage plays at now (the fade and the balance applied).
  j += ", \"out_volume\": [" + std::to_string(plat_sysdev_volume_left()) + ", " +
       std::to_string(plat_sysdev_volume_right()) + "]";
  j += ", \"exit_code\": " + std::to_string(app_exit_code());
  j += ", \"box_state\": " + std::to_string(g_app_state.box_state.load());
  j += ", \"key_hold\": " + std::to_string(key_get_hold());
  j += ", \"usb_state\": " + std::to_string(g_app_state.hold_usb_state.load());
  j += ", \"settings_dirty\": " + std::string(env_is_dirty() ? "true" : "false");
  {
    screen_records_lock screens;
    // The file browser's view and focus, when the browser is in the build.
    // The text of the message box on the panel ("" while none is open).
    {
      gchar* text = g_utf16_to_utf8(msgbox_shown_text(), -1, nullptr, nullptr, nullptr);
      j += ", \"box_text\": " + json_string(text ? text : "");
      g_free(text);
    }
    add_record(j, "browser", kvnavi_state_json);
    add_record_always(j, "textview", textview_state_json);
    add_record_always(j, "docview", docview_state_json);
    add_record(j, "setup", setup_state_json);
    add_record_always(j, "photo", photo_state_json);
    add_record(j, "popup", popup_state_json);
    // The players' and recorders' records change in key handlers and timers too.
    add_record(j, "recorder", recorder_state_json);
    add_record_always(j, "radio", radio_state_json);
    add_record_always(j, "timer", timerrec_state_json);
    add_record(j, "dmb", dmb_state_json);
    add_record_always(j, "movie", movie_state_json);
    // The music player's play state (it changes when the engine's end-of-track
    // note is handled, after the engine stopped), whether a track is still
    // opening (until the engine's start note is handled), its notice, and
    // whether the animation that stands for a missing album picture runs,
    // and the track counter it shows (the track's place in the queue).
    int counter_number = 0, counter_count = 0;
    musicui_counter_get(&counter_number, &counter_count);
    j += ", \"music\": {\"play_state\": " + std::to_string(g_music.play_state.load()) +
         ", \"opening\": " + std::to_string(g_music.opening.load()) +
         ", \"notice\": " + std::to_string(g_music.notice_timer ? 1 : 0) +
         ", \"animation\": " + std::to_string(musicui_animating()) +
         ", \"elapsed_shown\": " + std::to_string(musicui_elapsed_shown()) +
         ", \"counter_number\": " + std::to_string(counter_number) +
         ", \"counter_count\": " + std::to_string(counter_count) + "}";
  }
  // The list of calls to stand-in modules stays in the dump's shape for its
  // readers; the player links every module, so it is always empty.
  j += ", \"calls\": []}";
  return j;
}

void state_dump_install() {
  plat_set_state_provider(state_dump_json);
  plat_set_keys_settled_probe(app_keys_settled);
}
