#include "shell/startup/main_loop.hpp"

#include <atomic>
#include <ctime>

#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "core/msgq.hpp"
#include "core/sysdev.hpp"
#include "engine/engine_types.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"
#include "apps/browser/kvnavi.hpp"
#include "apps/common/app_module.hpp"
#include "apps/system/app_players.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "apps/movie/movie.hpp"
#include "apps/music/music.hpp"
#include "apps/photo/photo.hpp"
#include "apps/popup/popup.hpp"
#include "apps/radio/radio.hpp"
#include "apps/recent/recent.hpp"
#include "apps/recorder/recorder.hpp"
#include "apps/setup/setup.hpp"
#include "apps/timer/timerrec.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "apps/system/app_event.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "apps/system/app_status.hpp"
#include "core/debug_ini.hpp"
#include "core/filedb.hpp"
#include "core/key.hpp"
#include "core/playlist.hpp"
#include "core/volume.hpp"
#include "docview/text/textview.hpp"
#include "docview/viewer/docview.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"

int g_ui_queue = -1;
int g_engine_queue = -1;

namespace {

std::atomic<int> g_pending_code{0};
std::atomic<int> g_pending_arg{0};
int g_turns = 0;
// Set while a turn handles a key it took from a ring.
std::atomic<bool> g_key_turn{false};

bool in_usb_mode() {
  int s = g_app_state.hold_usb_state.load();
  return s != 0 && s != 5;
}

bool key_held() { return g_player_slots.slot[SLOT_HELD_KEY].load() != 0; }

// Idle work of a turn without a key: at most one piece of write-back.
int idle_work() {
  int result = 1;
  if (filedb_is_dirty()) filedb_save();
  if (env_is_dirty()) {
    time_t changed = env_change_time();
    if (time(nullptr) - changed > SETTINGS_SAVE_DELAY_S) result = env_save();
    return result;
  }
  if (dmb_poll_pending()) return result;
  int written = dpl_save_changed(0);
  if ((written & 0xFFFF) == 0 && g_player_slots.disk_idle_mark.load() == 1) {
    g_player_slots.disk_idle_mark = 0;
    hdd_unmount(1);
  }
  return result;
}

// Speeds the repeat of a held key up by the key-repeat profile, then pauses.
void pace_held_key() {
  int profile = g_app_state.key_repeat_profile.load();
  if (profile <= 0) {
    sleep_sec_usec(0, g_player_slots.slot[SLOT_REPEAT_INTERVAL].load());
    return;
  }
  int count = ++g_player_slots.slot[SLOT_REPEAT_COUNT];
  auto& interval = g_player_slots.slot[SLOT_REPEAT_INTERVAL];
  if (profile == 1 || profile == 2) {
    if (count == 5) interval = 100000;
    if (count == 45) interval = 25000;
  } else if (profile == 12) {
    if (count == 5) interval = 25000;
    if (count == 25) {
      interval = 25000;
      kvnavi_draw_title(1);
    }
  } else if (count == 5) {
    interval = 250000;
    kvnavi_draw_title(1);
  }
  sleep_sec_usec(0, interval.load());
}

void set_media_icon_again() {
  int cur = app_current_id();
  if (cur == APP_PHOTO || cur == APP_TEXTVIEW || cur == APP_DOCVIEW) app_set_media_kind(cur);
}

}  // namespace

int app_pending_code() { return g_pending_code.load(); }

void app_dispatch_engine_msg() {
  int code = g_pending_code.load();
  if (code == 0) return;
  int arg = g_pending_arg.load();
  if (code == ENG_NOTE_STOPPED_5030) {
    app_usb_enter(code);
    return;
  }
  // The background player takes the notification; a recording started from
  // the FM radio or the broadcast player reports to that player.
  auto deliver = [code, arg](int id) {
    app_module_engine_arg(id, arg);
    app_module_message(id, code);
  };
  if (app_slot_class(app_slot_get(SLOT_BACKGROUND)) == 0) deliver(app_slot_get(SLOT_BACKGROUND));
  if (app_slot_get(SLOT_FOREGROUND) == APP_RECORDER) deliver(app_recording_player());
}

int app_remote_key(int key) {
  if (key <= 0) return 1;
  if (g_app_state.popup_shown.load()) {
    if (app_slot_get(SLOT_BACKGROUND) == APP_MOVIE)
      app_module_close_notice(APP_MOVIE, app_current_id() == APP_MOVIE ? 1 : 0);
    else if (app_slot_get(SLOT_BACKGROUND) == APP_MUSIC)
      app_module_close_notice(APP_MUSIC, 0);
    ui_lock();
    app_msgbox_close(0);
    ui_unlock();
    return 1;
  }
  ui_lock();
  int result = 1;
  int bg = app_slot_get(SLOT_BACKGROUND);
  int cur = app_current_id();
  bool text_remote = cur == APP_TEXTVIEW && env_get(ENV_TEXT_REMOTE) == 1;
  bool doc_remote = cur == APP_DOCVIEW && env_get(ENV_DOC_REMOTE) == 1;
  if (key == KEY_FUNCTION_LONG) {
    // Music in the background goes over to FM radio; FM radio (in the
    // background or on the screen) goes back to music.
    if (bg == APP_MUSIC) {
      sysdev_disk_power_on();
      app_handover(APP_RADIO);
    } else if (bg == APP_RADIO || cur == APP_RADIO) {
      if (bg != APP_RADIO) {
        app_slot_set(SLOT_BACKGROUND, APP_RADIO);
        app_set_current(APP_RADIO);
        app_slot_set(SLOT_FOREGROUND, -1);
      }
      app_resume_or_open(2, 61, 1);
    }
  } else if (key == 5 || key == 6 || key == 773 || key == 774) {
    if (text_remote || doc_remote) {
      app_module_remote_key(cur, key);
    } else if (engine_shared.open_progress.load() < 100 && (key == 773 || key == 774) &&
               (cur == APP_MOVIE || cur == APP_MUSIC || cur == APP_DMB)) {
      volume_set_fade_state(2);
    } else {
      result = (key == 5 || key == 773) ? app_volume_up() : app_volume_down();
      if (result >= 0) {
        if (cur == APP_MOVIE) movieui_draw_volume(result);
        else if (cur == APP_SETUP) setup_notify_change(ENV_VOLUME, result);
      }
    }
  } else if (cur == APP_RECORDER) {
  } else if (text_remote || doc_remote) {
    app_module_remote_key(cur, key);
  } else if (app_slot_class(bg) == 0) {
    app_module_remote_key(bg, key);
  } else {
    // No background player: the FM radio or the broadcast player on the
    // screen, else the music player starts.
    app_module_remote_key(cur == APP_RADIO || cur == APP_DMB ? cur : APP_MUSIC, key);
    set_media_icon_again();
  }
  ui_unlock();
  return result;
}

bool app_keys_settled() {
  // The rings first: a key taken out of them has g_key_turn set already.
  // While the swallow counter runs (the disk was just powered on, or a key
  // only woke the LCD) the next front key would be dropped: a key script
  // waits for the turns that clear it, which a busy machine may be slow to run.
  return key_rings_idle() && !g_key_turn.load() && app_skip_key_flag() == 0;
}

int app_main_iteration() {
  struct key_turn_end {
    ~key_turn_end() { g_key_turn = false; }
  } turn_end;
  g_pending_code = 0;
  g_pending_arg = 0;
  if (debug_ini_loaded()) debug_draw_overlay();
  if (++g_turns > 4) {
    app_status_monitor();
    g_turns = 0;
  }
  if (app_exit_code() != 0) {
    hdd_ensure_mounted();
    return 0;
  }

  int result = 1;
  int key = 0;
  engine_msg_t msg{};
  result_code_t got = msgq_receive(g_ui_queue, &msg, MSGQ_KEY_UI, MSGQ_BODY_SIZE);
  if (got == 1) {
    if (msg.sender == ENGINE_SENDER) {
      g_pending_code = msg.code;
      g_pending_arg = msg.arg;
    }
    sleep_sec_usec(0, NOTIFICATION_PAUSE_US);
  } else if (got < 0) {
    result = got;
  } else {
    if (key_ring_waiting()) g_key_turn = true;
    key = key_ring_get();
    if (key & KEY_LOW_MASK) {
      env_touch();
    } else {
      key = 0;
      int sw = app_skip_key_flag();
      if (sw != 0) app_set_skip_key_flag(sw + 1 > SWALLOW_LIMIT ? 0 : sw + 1);
      if (key_held()) {
        key = g_player_slots.slot[SLOT_HELD_KEY].load();
      } else if (in_usb_mode()) {
        return 1;
      } else {
        if (hdd_is_mounted() && !engine_recording_active()) result = idle_work();
        app_dispatch_engine_msg();
        return result;
      }
    }
  }

  if (got != 1 && key != 0) {
    int low = key & KEY_LOW_MASK;
    bool remote = (key & KEY_SOURCE_MASK) == KEY_SOURCE_REMOTE;
    if (!remote && low == KEY_BACK_LONG) {
      app_user_activity();
      if (radio_scan_running()) {
        radio_scan_stop();
        return 1;
      }
      ui_lock();
      if (app_leave(0) != 0 && app_current_id() == APP_RECENT) app_module_open(APP_RECENT, 11);
      ui_unlock();
      int profile = g_app_state.key_repeat_profile.load();
      app_set_key_repeat_profile(profile >= 10 ? 12 : 1);
      return 1;
    }
    if (!key_held() && low >= KEY_REPEAT_FIRST && low <= KEY_REPEAT_LAST) {
      g_player_slots.slot[SLOT_HELD_KEY] = key;
      if (!radio_scan_running()) app_set_key_repeat_profile(g_app_state.key_repeat_profile.load());
    } else if (key_held() && low >= KEY_RELEASE_FIRST && low <= KEY_RELEASE_LAST) {
      g_player_slots.slot[SLOT_HELD_KEY] = 0;
    }

    if (remote) {
      if (!in_usb_mode()) {
        bool popup = g_app_state.popup_shown.load() != 0;
        bool route = true;
        if (g_app_state.box_state.load() == 1 || popup) {
          ui_lock();
          app_msgbox_close(0);
          ui_unlock();
          g_app_state.box_state = 0;
          route = popup;
        }
        if (route) {
          app_remote_key(low);
          // The timer words are written under the toolkit lock only: the
          // GUI thread's LCD time-outs write them too.
          ui_lock();
          app_arm_power_timers(0);
          ui_unlock();
        }
      } else {
        ui_lock();
        app_cancel_lcd_and_auto_off();
        g_app_state.lcd_off_timer = -1;
        ui_unlock();
      }
    } else if (low != 0) {
      if (app_skip_key_flag() != 0) {
        app_set_skip_key_flag(0);
        return 1;
      }
      if (g_app_state.lcd_off_timer.load() == 0) {
        app_set_skip_key_flag(1);
        app_user_activity();
        return 1;
      }
      bool popup = g_app_state.popup_shown.load() != 0;
      if (g_app_state.box_state.load() == 1 || popup) {
        ui_lock();
        app_msgbox_close(0);
        ui_unlock();
        g_app_state.box_state = 0;
        if (!popup) return 1;
      }
      if (g_app_state.box_state.load() == 2) {
        ui_lock();
        app_event_question(low);
        ui_unlock();
        return 1;
      }
      app_module_key(app_current_id(), low);
      app_user_activity();
    }

    if (!radio_scan_running()) {
      if (key_held())
        pace_held_key();
      else
        sleep_sec_usec(0, KEY_PAUSE_US);
    }
  }
  app_dispatch_engine_msg();
  return result;
}
