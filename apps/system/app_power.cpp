/*
 * Arms one-shot toolkit timeouts that darken the LCD or end the program with the power-off exit
 * code. Their source ids live in words of g_app_state, where a value above 0 is an armed timer.
 * User activity restarts the LCD and auto-off counts together, while the sleep and start-reason
 * timers run on their own. When a timer fires, its callback checks what the players are doing or
 * why the device started before it acts. The arm and cancel functions expect the toolkit lock to
 * be held.
 */
#include "apps/system/app_power.hpp"

#include <atomic>
#include <glib.h>

#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "apps/system/app_players.hpp"
#include "core/sysdev.hpp"
#include "screen/ui_text.hpp"
#include "apps/movie/movie.hpp"
#include "apps/music/music.hpp"
#include "apps/radio/radio.hpp"
#include "apps/recorder/recorder.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_status.hpp"
#include "core/filedb.hpp"
#include "core/key.hpp"
#include "core/playlist.hpp"
#include "core/tvout.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"

namespace {

// The settings as they were when the timers were armed; the callbacks test these copies, not the
// stored settings.
std::atomic<int> g_lcd_seconds{0};
std::atomic<int> g_auto_off_seconds{0};
// What app_reason_timeout does: 1 powers off unless a question is open, 2 tells the players to
// leave the screen, 3 powers off.
std::atomic<int> g_start_reason_word{0};

// Leaves the word as it is, so each caller must write it afterwards. Values of 0 and -1 are
// markers, not source ids, and are skipped.
void remove_source(std::atomic<int32_t>& word) {
  int id = word.load();
  if (id > 0) g_source_remove(static_cast<guint>(id));
}

// The power timers fire holding the toolkit lock, as the keys that re-arm
// them run: a timer firing without it while a key re-armed it could remove
// the key's new timer or overwrite its word (the panel dark with no timer, or
// an LCD that never goes off again), and the music screen's timers would be
// changed beside a key handler that draws.
int add_power_timeout(guint ms, GSourceFunc fn) {
  return static_cast<int>(ui_timeout_add(ms, fn, nullptr, POWER_TIMER_PRIORITY));
}

int add_seconds(int seconds, GSourceFunc fn) { return add_power_timeout(static_cast<guint>(seconds) * 1000u, fn); }

bool usb_owns_device() {
  int s = g_app_state.hold_usb_state.load();
  return s != 0 && s != 5;
}

// Which of the players and viewers keep the LCD on when its timer fires.
bool lcd_may_go_off() {
  int fg = app_slot_get(SLOT_FOREGROUND);
  int bg = app_slot_get(SLOT_BACKGROUND);
  // With the recorder in front, its kind alone decides; the background player is not looked at.
  if (fg == APP_RECORDER) {
    int kind = recorder_get_kind();
    if (kind == 1 || kind == 2 || kind == 3) return true;
    if (kind == 100) return dmb_signal_lost() || dmb_get_mode() == 1;
    return false;
  }
  // These two tests must come before the general one below, which keeps the LCD on for the movie
  // and broadcast players. A background movie in play state 0 falls through to it and stays lit.
  if (bg == APP_MOVIE && movie_get_play_state() != 0 && fg < 0) return true;
  if (bg == APP_DMB && fg < 0 && dmb_lcd_off_allowed() == 0)
    return dmb_signal_lost() || env_get(ENV_DMB_SLIDESHOW) == 0;
  int cur = app_current_id();
  if (bg == APP_MOVIE || bg == APP_DMB) return false;
  if (cur == APP_PHOTO || cur == APP_TEXTVIEW || cur == APP_DOCVIEW) return false;
  if (radio_get_scan_flag() == 2) return false;
  return true;
}

bool auto_off_allowed() {
  int fg = app_slot_get(SLOT_FOREGROUND);
  int bg = app_slot_get(SLOT_BACKGROUND);
  if (app_players_idle()) return true;
  if (app_current_id() == APP_RECORDER && !engine_is_busy()) return true;
  if (fg < 0) {
    if (bg == APP_DMB && dmb_signal_lost()) return true;
    if (bg == APP_RADIO && radio_is_playing() == 1) return true;
    if (bg == APP_MOVIE && movie_get_play_state() != 0) return true;
    if (bg == APP_MUSIC && music_get_play_state() != 0) return true;
  }
  if (fg == APP_RECORDER) {
    int kind = recorder_get_kind();
    if (kind == 100 && dmb_signal_lost()) return true;
    if (kind == 2 && radio_is_playing() == 1) return true;
  }
  return false;
}

}  // namespace

void app_user_activity() {
  // While USB is in use the panel is lit and no timer is started; -1 marks it as lit without a
  // timer.
  if (usb_owns_device()) {
    sysdev_display_on();
    g_app_state.lcd_off_timer = -1;
    return;
  }
  // The lock is taken here because the arm functions write the timer words without taking it.
  ui_lock();
  app_arm_power_timers(1);
  ui_unlock();
}

void app_arm_power_timers(int wake) {
  app_arm_lcd_timer(wake);
  // The old source goes first, so that a single count runs. A setting of 0 leaves auto-off
  // disarmed.
  remove_source(g_app_state.auto_off_timer);
  g_app_state.auto_off_timer = 0;
  int secs = env_get(ENV_SYSTEM_OFF);
  g_auto_off_seconds = secs;
  if (secs > 0) g_app_state.auto_off_timer = add_seconds(secs, app_auto_off_timeout);
}

void app_arm_lcd_timer(int wake) {
  int secs = env_get(ENV_LCD_OFF);
  g_lcd_seconds = secs;
  if (wake) {
    // A word of 0 means app_lcd_off darkened the panel and changed the music screen's timers,
    // which are resumed here. The test must run before the word is rewritten below.
    if (app_current_id() == APP_MUSIC && g_app_state.lcd_off_timer.load() == 0) {
      musicui_set_active();
      if (music_get_play_state() == 0) music_screen_timers(0);
    }
    sysdev_display_on();
  }
  // With wake 0 the count restarts but the panel is left as it is.
  remove_source(g_app_state.lcd_off_timer);
  g_app_state.lcd_off_timer = secs <= 0 ? -1 : add_seconds(secs, app_lcd_timeout);
}

void app_lcd_off() {
  sysdev_display_off();
  if (app_current_id() == APP_MUSIC && music_get_play_state() == 0) music_screen_timers(2);
  remove_source(g_app_state.lcd_off_timer);
  // 0 marks the panel as dark. The display key and the next wake-up both rely on it.
  g_app_state.lcd_off_timer = 0;
}

int app_lcd_timeout(void*) {
  // The timer runs once: its source ends with this call.
  g_app_state.lcd_off_timer = -1;
  // In TV state 1 the panel is not darkened; the count starts again.
  if (sysdev_tv_state() == 1) {
    app_arm_lcd_timer(1);
    return G_SOURCE_REMOVE;
  }
  if (g_lcd_seconds.load() <= 0) return G_SOURCE_REMOVE;
  if (lcd_may_go_off()) app_lcd_off();
  return G_SOURCE_REMOVE;
}

int app_auto_off_timeout(void*) {
  // If a player is still in use, nothing is re-armed here; the next app_arm_power_timers starts a
  // new count.
  g_app_state.auto_off_timer = 0;
  if (g_auto_off_seconds.load() > 0 && auto_off_allowed()) app_set_exit_code(EXIT_POWER_OFF);
  return G_SOURCE_REMOVE;
}

int app_sleep_tick(void*) {
  // The setting itself is the countdown. From 2, the first tick stores 1 and re-arms, and the
  // second stores 0 and powers off.
  int minutes = env_get(ENV_SLEEP_TIMER);
  env_set(ENV_SLEEP_TIMER, minutes - 1);
  if (minutes <= 1) {
    g_app_state.sleep_timer = -1;
    app_set_exit_code(EXIT_POWER_OFF);
    return G_SOURCE_REMOVE;
  }
  // Re-armed: this source goes and a new one counts the next minute.
  app_arm_sleep_timer();
  return G_SOURCE_REMOVE;
}

int app_reason_timeout(void*) {
  g_app_state.start_reason_timer = 0;
  switch (g_start_reason_word.load()) {
    case 1:
      // With a question open the reason stays 1 and the power-off is skipped.
      if (g_app_state.box_state.load() != 2) {
        g_start_reason_word = 0;
        app_set_exit_code(EXIT_POWER_OFF);
      }
      break;
    case 3:
      app_set_exit_code(EXIT_POWER_OFF);
      break;
    case 2:
      app_notify_players(PLAYER_LEAVE_SCREEN);  // the timeout holds the toolkit lock
      g_start_reason_word = 0;
      break;
    default:
      break;
  }
  return G_SOURCE_REMOVE;
}

void app_cancel_lcd_timer() {
  remove_source(g_app_state.lcd_off_timer);
  // A 0 is kept, so a dark panel is still known to be dark after the cancel.
  if (g_app_state.lcd_off_timer.load() > 0) g_app_state.lcd_off_timer = -1;
}

void app_cancel_auto_off_timer() {
  remove_source(g_app_state.auto_off_timer);
  g_app_state.auto_off_timer = 0;
}

void app_cancel_lcd_and_auto_off() {
  app_cancel_lcd_timer();
  app_cancel_auto_off_timer();
}

void app_cancel_sleep_timer() {
  remove_source(g_app_state.sleep_timer);
  g_app_state.sleep_timer = -1;
}

void app_cancel_reason_timer() {
  remove_source(g_app_state.start_reason_timer);
  g_app_state.start_reason_timer = 0;
}

// Starts a fresh full minute from the minutes left in the setting; below 1 the timer stays off.
void app_arm_sleep_timer() {
  app_cancel_sleep_timer();
  if (env_get(ENV_SLEEP_TIMER) >= 1)
    g_app_state.sleep_timer = add_power_timeout(SLEEP_TICK_MS, app_sleep_tick);
}

void app_arm_reason_timer(int seconds) {
  app_cancel_reason_timer();
  g_app_state.start_reason_timer = add_seconds(seconds, app_reason_timeout);
}

void app_set_start_reason(int value) {
  // Reason 3 is final: later values are ignored, and the timeout does not clear it.
  if (g_start_reason_word.load() != 3) g_start_reason_word = value;
}

int app_get_start_reason() { return g_start_reason_word.load(); }

void app_request_power_off() { app_set_exit_code(EXIT_POWER_OFF); }
