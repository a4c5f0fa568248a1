/*
 * Polls the power and status records of the device and turns changes into actions: battery
 * display, warning box, USB mode, charging, earphones, alarm, TV output and display key. Each
 * app_status_monitor call runs both checks, which pace themselves by the clock. g_mon keeps the
 * values last seen, so most handlers act on a change and not on a level. The checks take the
 * toolkit lock themselves around drawing and timer changes. The USB functions further down record
 * the new state, stop the power timers and enter the mode.
 */
#include "apps/system/app_status.hpp"

#include <atomic>
#include <ctime>
#include <glib.h>

#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/filedb.hpp"
#include "core/key.hpp"
#include "core/sysdev.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"
#include "apps/system/app_event.hpp"
#include "core/playlist.hpp"
#include "core/tvout.hpp"
#include "apps/system/usb_mode.hpp"
#include "core/volume.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"

namespace {

// The check waits for more than this, so readings are at least 5 clock seconds apart.
constexpr int kPowerCheckSeconds = 4;
constexpr int kUsbLeaveHoldOff = 5;
// Low readings in a row: the warning appears from the third, about 10 seconds after the first, and
// the fifth powers off, about 20 seconds after it.
constexpr int kLowBatteryBox = 3;
constexpr int kLowBatteryOff = 5;

// The values last acted on, and the times in seconds of the last checks. A battery_shown of -1
// means no level has been drawn yet.
struct monitor_t {
  std::atomic<int> battery_shown{-1};
  std::atomic<int> low_count{0};
  std::atomic<int> restart{0};
  std::atomic<int> usb_cable{0};
  std::atomic<int> earphones{0};
  std::atomic<int> output{0};
  std::atomic<long> power_checked{0};
  std::atomic<long> status_checked{0};
  std::atomic<long> usb_left{0};
  std::atomic<int> busy{0};
};

monitor_t g_mon;

void remove_timer(std::atomic<int32_t>& word) {
  // Swapping in -1 takes the id once, so a repeated call removes nothing.
  int id = word.exchange(-1);
  if (id > 0) g_source_remove(static_cast<guint>(id));
}

int output_off_check(void*) {
  // A word of 0 or below means the check was cancelled.
  if (g_app_state.output_off_timer.load() <= 0) return G_SOURCE_REMOVE;
  int8_t* s = sysdev_status_record();
  // The record is read again after the delay, so the TV output is switched off only if the value
  // is still 0. Without a record the output is left alone, but the power timers still restart.
  if (s && s[STATUS_OUTPUT] == 0) {
    g_mon.busy = 0;
    tvout_disable();
  }
  g_app_state.output_off_timer = -1;
  app_arm_power_timers(1);
  return G_SOURCE_REMOVE;
}

int output_on_check(void*) {
  if (g_app_state.output_on_timer.load() <= 0) return G_SOURCE_REMOVE;
  int8_t* s = sysdev_status_record();
  // Likewise, the output is enabled only if the value is still 2 after the delay.
  if (s && s[STATUS_OUTPUT] == 2) tvout_enable();
  g_app_state.output_on_timer = 0;
  app_arm_power_timers(1);
  return G_SOURCE_REMOVE;
}

// The output checks switch the TV output and re-arm the power timers, whose
// words keys change under the toolkit lock: they fire holding it.
int add_check(GSourceFunc fn) {
  return static_cast<int>(ui_timeout_add(OUTPUT_CHECK_MS, fn, nullptr, POWER_TIMER_PRIORITY));
}

bool in_usb_mode() {
  int s = g_app_state.hold_usb_state.load();
  return s != 0 && s != 5;
}

void check_power_record(long now) {
  if (now - g_mon.power_checked.load() <= kPowerCheckSeconds) return;
  int8_t* p = sysdev_power_record();
  // The time is not stored on a failed read, so the next pass tries again at once.
  if (!p) return;
  g_mon.power_checked = now;
  int level = p[POWER_BATTERY_LEVEL];
  // During charging the display shows the charge sign, so the level is neither drawn nor
  // remembered.
  if (level != g_mon.battery_shown.load() && app_get_charge_state() == 0) {
    ui_lock();
    osd_battery(level);
    ui_unlock();
    g_mon.battery_shown = level;
  }
  if (p[POWER_REQUEST]) app_set_exit_code(EXIT_POWER_OFF);
  if (p[POWER_LOW_BATTERY]) {
    int n = ++g_mon.low_count;
    if (n >= kLowBatteryBox) {
      ui_lock();
      app_msgbox_show(TITLE_WARNING, 1, 0);
      ui_unlock();
    }
    if (n >= kLowBatteryOff) app_set_exit_code(EXIT_POWER_OFF);
  } else if (g_mon.low_count.load() != 0) {
    // One reading without the low flag starts the count again from zero.
    g_mon.low_count = 0;
    ui_lock();
    app_msgbox_close(0);
    ui_unlock();
  }
}

void check_status_record(long now) {
  // At most one successful read in each clock second.
  if (now == g_mon.status_checked.load()) return;
  int8_t* s = sysdev_status_record();
  if (!s) return;
  g_mon.status_checked = now;
  if (s[STATUS_POWER_REQUEST] != 0) {
    // With the hold switch on, the request is ignored. Either way the rest of the record is
    // skipped for this pass.
    if (key_get_hold() != KEY_HOLD_SWITCH) app_set_exit_code(EXIT_POWER_OFF);
    return;
  }
  // Copy the bytes: the handlers below may read the record again.
  int8_t rec[SYSREC_SIZE];
  for (int i = 0; i < SYSREC_SIZE; ++i) rec[i] = s[i];

  int restart = rec[STATUS_RESTART];
  if (restart != g_mon.restart.load()) {
    g_mon.restart = restart;
    if (restart == 1) app_set_exit_code(EXIT_RESTART);
  }

  long left = g_mon.usb_left.load();
  // After USB mode is left, cable changes wait. With usb_left at 100, a pass at 105 is skipped and
  // one at 106 acts. The skipped change is not stored in usb_cable, so it is still noticed later.
  if (now - left > kUsbLeaveHoldOff && g_app_state.hold_usb_state.load() < 3) {
    g_mon.usb_left = 0;
    int cable = rec[STATUS_USB_CABLE] ? 1 : 0;
    if (cable != g_mon.usb_cable.load()) {
      g_mon.usb_cable = cable;
      ui_lock();
      if (cable == 0) {
        usb_leave_mode(2);
        app_set_exit_code(EXIT_POWER_OFF);
      } else {
        usb_mode_set(2);
      }
      ui_unlock();
    }
  }

  int charger = rec[STATUS_CHARGER];
  if (charger != app_get_charge_state()) {
    ui_lock();
    if (charger == 1) {
      if (!in_usb_mode()) sysdev_set_system_mode(0);
      osd_battery(-1);
    } else if (charger == 0) {
      if (!in_usb_mode()) sysdev_set_system_mode(1);
      // The record is read again; the level drawn is the one remembered
      // from before charging (the next power pass draws a new one).
      sysdev_power_record();
      osd_battery(g_mon.battery_shown.load());
    } else if (charger == 2) {
      osd_battery(-2);
    }
    ui_unlock();
    app_set_charge_state(charger);
    if (!in_usb_mode()) {
      ui_lock();  // the timer words are written under the lock
      // Restarts the counts for the new charge state without lighting a dark panel.
      app_arm_power_timers(0);
      ui_unlock();
    }
  }

  int ear = rec[STATUS_EARPHONES];
  if (ear != g_mon.earphones.load()) {
    g_mon.earphones = ear;
    audio_output_sense(ear);
  }

  app_watch_alarm_flag(rec);

  int out = rec[STATUS_OUTPUT];
  if (out != g_mon.output.load()) {
    g_mon.output = out;
    if (out == 1) {
      key_set_hold(KEY_HOLD_SWITCH);
    } else if (out == 0) {
      key_set_hold(KEY_HOLD_NONE);
      // Both checks are removed, so after a quick change from 2 to 0 only the newest one is
      // pending.
      remove_timer(g_app_state.output_off_timer);
      remove_timer(g_app_state.output_on_timer);
      g_app_state.output_on_timer = 0;
      g_app_state.output_off_timer = add_check(output_off_check);
    } else if (out == 2) {
      key_set_hold(KEY_HOLD_NONE);
      remove_timer(g_app_state.output_off_timer);
      remove_timer(g_app_state.output_on_timer);
      g_app_state.output_on_timer = add_check(output_on_check);
    }
  }

  // Runs after the output handling, so a hold set or released in this pass already counts. The key
  // toggles the panel, with a timer word of 0 meaning dark.
  if (rec[STATUS_DISPLAY_KEY] != 0 && key_get_hold() != KEY_HOLD_SWITCH) {
    ui_lock();
    if (g_app_state.lcd_off_timer.load() == 0)
      app_arm_lcd_timer(1);
    else
      app_lcd_off();
    ui_unlock();
  }
}

}  // namespace

void app_status_monitor() {
  long now = static_cast<long>(time(nullptr));
  check_power_record(now);
  check_status_record(now);
}

void app_set_usb_state(int state) {
  // Stored first, because app_user_activity and the monitor read it to leave the power timers and
  // system mode alone during USB use.
  g_app_state.hold_usb_state = state;
  if (state == USB_STATE_NONE) {
    key_set_hold_if_allowed(0);
    return;
  }
  if (state == USB_STATE_DEVICE || state == USB_STATE_MASS_STORAGE) key_set_hold_if_allowed(KEY_HOLD_SYSTEM);
  sysdev_display_on();
  app_cancel_lcd_and_auto_off();
  // USB mode is entered here only when app_leave returns 0.
  if (app_leave(2) == 0) app_usb_enter(0);
}

void app_usb_enter(int) {
  sleep_sec_usec(0, 1000);
  int state = g_app_state.hold_usb_state.load();
  if (state == USB_STATE_MASS_STORAGE) filedb_delete_entry_file();
  // The USB_STATE_HOST_DMB state keeps the event timer and the system mode as they are.
  if (state != USB_STATE_HOST_DMB) {
    app_cancel_event_timer();
    sysdev_set_system_mode(3);
  }
  usb_enter_mode(state);
}

// Starts the waiting time during which check_status_record ignores the cable.
void app_set_usb_leave_time(long t) { g_mon.usb_left = t; }
void app_set_busy_flag(int v) { g_mon.busy = v; }
int app_get_busy_flag() { return g_mon.busy.load(); }

// The busy flag and any pending output check are left untouched.
void app_status_reset() {
  g_mon.battery_shown = -1;
  g_mon.low_count = 0;
  app_set_charge_state(0);
  g_mon.restart = 0;
  g_mon.usb_cable = 0;
  g_mon.earphones = 0;
  g_mon.output = 0;
  g_mon.power_checked = 0;
  g_mon.status_checked = 0;
  g_mon.usb_left = 0;
}

// Lets the next monitor call read both records at once. The remembered values stay, so unchanged
// inputs are not reported again.
void app_status_reset_pacing() {
  g_mon.power_checked = 0;
  g_mon.status_checked = 0;
}
