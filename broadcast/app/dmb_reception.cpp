// Reception control: bringing the USB tuner up, waiting for it, tuning the
// current channel, starting and stopping the engine on the live stream,
// reporting reception errors and trying again. Driven by the application's
// entries and by toolkit timeouts that run in the GUI thread.
#include <glib.h>

#include <cstdio>
#include <cstring>

#include "broadcast/app/dmb_app.hpp"
#include "broadcast/app/dmb_lock.hpp"
#include "broadcast/app/dmbui.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_status.hpp"
#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "apps/system/app_players.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "apps/system/usb_mode.hpp"
#include "core/volume.hpp"
#include "engine/engine.hpp"
#include "screen/msgbox.hpp"
#include "screen/ui_text.hpp"

namespace {

// Priority 200 equals GLib's default idle priority, so these timeouts run only after sources of
// default priority that are ready.
constexpr int kPriority = 200;
constexpr int kPollMs = 1000, kRetryMs = 10000, kDiskSleepMs = 60000;
constexpr int kTuneTries = 5;
constexpr int kTextTuning = 82, kTextNoSignal = 506;
constexpr int kTextDmb = 449, kTextScanning = 450, kTextWait = 458, kTextNoReceiver = 505;

// Each holds a GLib source id, with 0 for no timer. A callback that ends its source must clear the
// id first, or a later cancel would remove a source that no longer exists.
std::atomic<guint> g_deferred_timer{0}, g_poll_timer{0}, g_retry_timer{0}, g_autohide_timer{0},
    g_disk_timer{0};
std::atomic<int> g_deferred_kind{0}, g_deferred_delay{0}, g_deferred_runs{0};
std::atomic<int> g_poll_purpose{0}, g_poll_countdown{0}, g_poll_cancel{0};
// -1 matches no mode, so the first request always reaches the engine.
std::atomic<int> g_last_window{-1};
uint16_t g_status_text[64];

void cancel(std::atomic<guint>& timer) {
  // The exchange hands the id to one caller only, so two threads cancelling together cannot remove
  // the same source twice.
  guint id = timer.exchange(0);
  if (id) g_source_remove(id);
}

guint add_timer(int ms, GSourceFunc fn) { return g_timeout_add_full(kPriority, guint(ms), fn, nullptr, nullptr); }

int dmb_retune_later(void*) {
  g_retry_timer = 0;
  dmb_lock_guard lock;
  dmb_schedule(DMB_CMD_RETUNE, 500);
  return 0;
}

int dmb_autohide_run(void*) {
  g_autohide_timer = 0;
  dmb_lock_guard lock;
  // This timer fires once: a panel left up because of tuning stays until the timer is armed again.
  if (dmb_tuning.load()) return 0;
  // A running recording has stop_reason 1, and then only the volume panel is taken down.
  if (dmb_player.stop_reason == 0 || !dmb_player.recording) dmb_panel_action(0);
  else if (dmbui_panel_mode() == DMBUI_PANEL_VOLUME) dmb_panel_action(0);
  return 0;
}

// Returning 1 repeats the tick every minute, so a disk woken in between is put back to sleep. The
// tick ends itself once a condition for sleeping no longer holds.
int dmb_disk_sleep_tick(void*) {
  if (dmb_player.recording || env_get(ENV_POWER_SAVE) == 0 || app_current_id() != DMB_APP_ID ||
      dmb_scan_state() != 0 || app_get_charge_state() > 0 || dmb_player.last_status < 0) {
    g_disk_timer = 0;
    return 0;
  }
  hdd_unmount(1);
  sysdev_disk_power_off_now();
  return 1;
}

}  // namespace

std::atomic<int> dmb_tuning{0};
std::atomic<int> dmb_retune_pending{0};
std::atomic<int> dmb_error_count{0};
// The starting limit holds until a deferred retune lowers it to 10.
std::atomic<int> dmb_error_limit{300};

// Other threads may take the lock during the wait, so a caller must not rely on state it read
// before the call.
void dmb_engine_wait(int code) {
  // The engine thread draws under the toolkit lock while it stops or
  // retunes: never hold the lock while waiting for it.
  bool held = ui_lock_held() != 0;
  if (held) ui_unlock();
  engine_command_wait(code);
  if (held) ui_lock();
}

const uint16_t* dmb_status_text() { return g_status_text; }

// Fills the one shared buffer, cutting the text to 63 units and a zero. The next call overwrites
// what dmb_status_text returned earlier.
void dmb_load_status_text(int text_id) {
  uint16_t t[UI_TEXT_OUT_UNITS] = {};
  ui_text(ui_text_current, text_id, 0, t);
  size_t n = 0;
  while (n + 1 < sizeof g_status_text / sizeof g_status_text[0] && t[n]) {
    g_status_text[n] = t[n];
    ++n;
  }
  g_status_text[n] = 0;
}

int dmb_status_known(int code) { return app_status_or_default(code, 1) == 0; }

int dmb_start_reception(int reason) {
  // The stop leaves stop_reason at 4, which leads into the branch below that checks the USB mode
  // and waits for the tuner.
  if (reason == 4) dmb_stop_reception(4);
  dmb_autohide_stop();
  dmb_stop_status_timer();
  dmb_engine_wait(DMB_CMD_STOP);
  if (dmb_player.stop_reason > 3) {
    // With the port still in host mode only the tuner has to be awaited. Reason 6 closed the link
    // and stopped the host, so it needs the full bring-up.
    if (usb_mode_get() == USB_MODE_HOST_DMB && dmb_player.stop_reason != 6) {
      dmb_start_status_timer(reason);
    } else {
      usb_mode_set(USB_MODE_HOST_DMB);
      if (dmb_hw.link_open() < 0) {
        dmb_player.last_status = DMB_ST_NO_RECEIVER;
        dmb_report_result(DMB_ST_NO_RECEIVER, 4);
      } else {
        dmb_hw.host_start(1);
        dmb_start_status_timer(reason);
      }
    }
    return 1;
  }
  if (dmb_retune_pending.load()) {
    engine_shared.abort = 1;
    dmbui_signal_bars(3);
    dmb_post(DMB_CMD_RETUNE);
  } else if (reason == 3) {
    // Reason 3 is the retry after a stop with reason 2: the tuner keeps its channel, and the
    // stream is reopened only if there was no signal.
    dmbui_status_line(g_status_text, 2);
    if (dmb_player.last_status == DMB_ST_NO_SIGNAL) dmb_post(DMB_CMD_OPEN);
  } else {
    dmb_start_status_timer(reason);
  }
  return 1;
}

int dmb_stop_reception(int reason) {
  // Other reasons, such as the -1 of a recording error, change nothing here.
  if (reason != 2 && reason != 4 && reason != 5 && reason != 6) return 1;
  // Reason 2 is the light stop: the retry timer survives and the engine is not told to stop.
  if (reason != 2) dmb_retry_cancel();
  dmb_stop_status_timer();
  dmb_autohide_stop();
  dmb_status_icons(1306);
  // Must come before stop_reason is set, because ending a recording resets it to 0.
  if (reason == 6 && dmb_player.recording) dmb_record_toggle();
  dmb_player.stop_reason = reason;
  if (reason != 2 && dmb_player.last_status != DMB_ST_TUNE_FAILED) {
    dmb_post(DMB_CMD_STOP);
    dmb_engine_wait(-1);
  }
  if (reason == 6) {
    usb_leave_mode(USB_MODE_HOST_DMB);
    dmb_hw.host_start(0);
    dmb_hw.link_close();
  }
  return 1;
}

// Starts the wait for the tuner and forgets the previous error and stop reason. The timer is armed
// last, so the first poll finds every field set.
void dmb_start_status_timer(int purpose) {
  dmb_stop_status_timer();
  // Without a tuner, five polls count down from 5 to 0 and the sixth reports the missing receiver,
  // about six seconds after the start.
  g_poll_countdown = 5;
  g_poll_purpose = purpose;
  g_poll_cancel = 0;
  dmb_player.last_status = 0;
  dmb_player.stop_reason = 0;
  g_poll_timer = add_timer(kPollMs, dmb_receiver_poll);
}

void dmb_stop_status_timer() {
  cancel(g_poll_timer);
  g_poll_purpose = 0;
}

int dmb_poll_running() { return g_poll_timer.load() != 0 ? 1 : 0; }
// Only sets a flag: the next poll then ends as if the countdown had run out.
void dmb_poll_cancel() { g_poll_cancel = 1; }

int dmb_receiver_poll(void*) {
  int keep = 0;
  if (g_poll_cancel.load() || g_poll_countdown.load() <= 0) {
    dmb_player.last_status = DMB_ST_NO_RECEIVER;
    g_poll_timer = 0;
    g_poll_purpose = 0;
    dmb_lock_guard lock;
    dmb_report_result(DMB_ST_NO_RECEIVER, 4);
    return 0;
  }
  int present = dmb_hw.tuner_present();
  if (present <= 0) {
    keep = 1;
  } else if (g_poll_purpose.load() == 4) {
    // The id is cleared before the scan step because that step normally starts the next poll
    // timer. The early return keeps that new id from being wiped at the end of the function.
    g_poll_timer = 0;
    g_poll_purpose = 0;
    dmb_lock_guard lock;
    dmb_channel_scan(-1);
    g_poll_countdown = g_poll_countdown.load() - 1;
    return 0;
  } else if (dmb_scan_state() != 0) {
    dmb_lock_guard lock;
    // Starts the scan over, since this poll was not started as a scan step.
    dmb_schedule(5, 500);
    keep = 1;
  } else {
    // The tuner gets a second to settle before the retune.
    sleep_sec_usec(1, 0);
    // Taken after the sleep, so the lock is not held during that second.
    dmb_lock_guard lock;
    g_poll_timer = 0;
    g_poll_purpose = 0;
    dmb_player.stop_reason = 0;
    dmb_schedule(DMB_CMD_RETUNE, 500);
  }
  g_poll_countdown = g_poll_countdown.load() - 1;
  if (!keep) g_poll_timer = 0;
  return keep;
}

// Returns 1 when the channel is tuned and its stream restarted, 0 when the tuner answers with a
// positive value, and -1 on failure or an empty list. The lock is taken only for short steps,
// never across the tuner calls.
int dmb_tune_current(int from_engine) {
  if (dmb_player.list_count <= 0) return -1;
  if (!from_engine) dmb_engine_wait(DMB_CMD_STOP);
  // A copy taken under the lock: a scan in the GUI thread replaces the table.
  dmb_channel_t rec{};
  bool have;
  {
    dmb_lock_guard lock;
    const dmb_channel_t* ch = dmb_current_channel();
    have = ch != nullptr;
    if (ch) rec = *ch;
  }
  if (!have || rec.freq_khz <= 0) {
    dmb_lock_guard lock;
    dmb_report_result(DMB_ST_TUNE_FAILED, 4);
    return -1;
  }
  int r = -1;
  // Up to five tries, ending at the first result that is not negative.
  for (int i = 0; i < kTuneTries && r < 0; ++i) r = dmb_hw.tune(rec.freq_khz, 1);
  if (r < 0) {
    dmb_lock_guard lock;
    dmb_report_result(DMB_ST_TUNE_FAILED, 4);
    return -1;
  }
  if (r > 0) return 0;
  int s = 0;
  // A TV entry with tmid 1 and dscty 24 selects kind 2, a radio entry with tmid 0 selects kind 1.
  // Only tmid 3 passes the packet address. An unlisted tmid selects nothing and still goes on to
  // restart the stream.
  switch (rec.tmid) {
    case 0: s = dmb_hw.select_service(1, rec.subch, 0); break;
    case 1: s = dmb_hw.select_service(rec.dscty == 0 || rec.dscty == 24 ? 2 : 3, rec.subch, 0); break;
    case 3: s = dmb_hw.select_service(4, rec.subch, uint16_t(rec.packet_addr)); break;
    default: break;
  }
  if (s < 0) {
    dmb_lock_guard lock;
    dmb_report_result(DMB_ST_TUNE_FAILED, 4);
    return -1;
  }
  dmb_hw.restart_ts();
  {
    dmb_lock_guard lock;
    dmbui_signal_bars(3);
    dmbui_status_line(g_status_text, 2);
  }
  // The mark makes the next dmb_poll_pending save the table with the new channel position.
  if (from_engine) dmb_mark_changed();
  else dmb_post(DMB_CMD_OPEN);
  // While this flag is up, dmb_schedule drops retries of kind -1.
  dmb_retune_pending = 0;
  dmb_tuning = 1;
  return 1;
}

// Turns a status code into signal bars, messages, a retry and a stop. Codes of -600 and below are
// treated as reception errors. A negative reason, as the recorder passes, ends a running recording
// and leaves reception alone.
int dmb_report_result(int code, int reason) {
  if (!dmb_status_known(code)) code = DMB_ST_SIGNAL_LOST;
  dmb_player.last_status = code;
  if (code <= -600) {
    bool show = true;
    // A missing tuner overrides whatever error was reported, as it explains the others and needs
    // the stop with reason 4.
    if (dmb_hw.tuner_present() <= 0) {
      code = DMB_ST_NO_RECEIVER;
      dmb_player.last_status = code;
      reason = 4;
      dmbui_signal_bars(0);
    } else if (dmb_player.starting) {
      reason = 4;
      dmbui_signal_bars(0);
    } else if (code == DMB_ST_SIGNAL_LOST) {
      dmbui_signal_bars(1);
    } else if (code == DMB_ST_TUNE_FAILED) {
      dmbui_signal_bars(1);
      reason = 4;
    }
    // A lost signal shows only in the bars, without a message. With reason 2 its retry comes from
    // dmb_engine_error instead.
    if (code == DMB_ST_SIGNAL_LOST) show = false;
    if (show) {
      dmb_panel_action(9);
      dmb_show_error();
      // The retry reads stop_reason when it fires, three seconds after the stop below has set it.
      dmb_schedule(-1, 3000);
    } else if (reason == 4) {
      // No data yet while a start was in progress: the stop below would end
      // reception for good, so the start is tried again like after any
      // other reception error.
      dmb_schedule(-1, 3000);
    }
  }
  if (dmb_player.recording && reason < 0) {
    dmb_record_toggle();
    dmb_status_icons(1306);
  } else {
    // Stored here too because dmb_stop_reception ignores some reasons, such as 0 or 1, without
    // recording them.
    if (reason >= 0) dmb_player.stop_reason = reason;
    sysdev_effect_enable(0);
    dmb_stop_reception(reason);
  }
  dmb_player.busy_box = 0;
  dmb_tuning = 0;
  app_arm_power_timers(0);
  return 1;
}

void dmb_show_error() {
  if (!dmb_player.screen_shown) return;
  int st = dmb_player.last_status;
  if (st == DMB_ST_NO_SIGNAL || st == DMB_ST_TUNE_FAILED) {
    msgbox_close();
    dmb_load_status_text(kTextNoSignal);
    dmbui_status_line(g_status_text, 0);
  } else if (st == DMB_ST_NO_RECEIVER) {
    dmbui_status_line(nullptr, 0);
    dmb_busy_box(2);
  } else {
    dmbui_status_line(nullptr, 0);
    app_msgbox_show(st >= 0 ? TITLE_WARNING : TITLE_ERROR, st, 0);
  }
  // A positive status is a warning and is dropped once shown. Negative ones stay, since the block
  // writer, the recording clock and the disk sleep check them.
  if (dmb_player.last_status > 0) dmb_player.last_status = 0;
}

void dmb_busy_box(int kind) {
  // Reset even when the screen is hidden, so an old abort request does not outlive this call.
  engine_shared.abort = 0;
  engine_shared.open_progress = 0;
  if (!dmb_player.screen_shown) return;
  dmb_player.busy_box = 1;
  uint16_t title[UI_TEXT_OUT_UNITS] = {}, message[UI_TEXT_OUT_UNITS] = {};
  ui_text(ui_text_current, kind == 4 ? kTextScanning : kTextDmb, 0, title);
  ui_text(ui_text_current, kind == 2 ? kTextNoReceiver : kTextWait, 0, message);
  app_msgbox_prepare(1);
  msgbox_draw_title(title);
  // The box gets the address of the scan's counter rather than its present value.
  if (kind == 4) msgbox_show_progress(70, nullptr, dmb_scan_percent());
  else msgbox_show_progress(70, message, nullptr);
}

// All deferred commands share one timer, so a new request replaces the one still waiting. Kind 5
// draws the scan box at once, before the delay.
void dmb_schedule(int kind, int delay_ms) {
  if (kind == 5) {
    *dmb_scan_percent() = 0;
    dmb_busy_box(4);
    dmbui_signal_bars(1);
    if (dmb_player.list_count > 0) dmbui_status_line(nullptr, 0);
  }
  // Returns before the cancel, so a command already waiting is kept.
  if (kind == -1 && dmb_retune_pending.load()) return;
  dmb_cancel_deferred();
  g_deferred_kind = kind;
  g_deferred_delay = delay_ms;
  g_deferred_timer = add_timer(delay_ms, dmb_deferred_run);
}

void dmb_cancel_deferred() { cancel(g_deferred_timer); }
// Reports 0 once the timer has fired or been cancelled, although the stored kind remains.
int dmb_deferred_kind() { return g_deferred_timer.load() ? g_deferred_kind.load() : 0; }

int dmb_deferred_delay() { return g_deferred_timer.load() ? g_deferred_delay.load() : -1; }

int dmb_deferred_runs() { return g_deferred_runs.load(); }

int dmb_deferred_run(void*) {
  // Cleared first because the commands below may schedule again, and clearing it later would lose
  // the new id.
  g_deferred_timer = 0;
  g_deferred_runs.fetch_add(1);
  int kind = g_deferred_kind.load();
  dmb_lock_guard lock;
  // A scan has already drawn its own box, so it gets no tuning text.
  if (kind != 5) {
    dmb_load_status_text(kTextTuning);
    dmbui_status_line(g_status_text, 1);
    if (kind != DMB_CMD_RETUNE_BAND) app_sleep_unlocked(10000);
  }
  switch (kind) {
    case 1:
    case 3: dmb_start_reception(kind); break;
    case -1:
      // A full stop is restarted from the tuner wait, a light one only resumes. With any other
      // stop_reason, for example 0 after a restart in the meantime, the retry does nothing.
      if (dmb_player.stop_reason > 3) dmb_start_reception(1);
      else if (dmb_player.stop_reason == 2) dmb_start_reception(3);
      break;
    case 5:
      // State 0 makes dmb_channel_scan begin a new scan with an empty table instead of taking the
      // next step of the old one.
      dmb_scan_set_state(0);
      dmb_channel_scan(dmb_table.band);
      break;
    case DMB_CMD_RETUNE:
    case DMB_CMD_RETUNE_BAND:
      if (usb_mode_get() == USB_MODE_HOST_DMB) {
        engine_shared.abort = 1;
        dmbui_signal_bars(3);
        dmb_post(kind);
        // Gives the engine thread the time to take up the retune before
        // the error count starts again.
        sleep_sec_usec(0, 500000);
        dmb_error_count = 0;
        // Nine engine errors after the retune are only reported, the tenth schedules another
        // retune.
        dmb_error_limit = 10;
      }
      break;
    default: break;
  }
  return 0;
}

// Works for band 0 only. A negative mode forces the window to 0, 0 even if that was the last
// request, while a repeated mode is skipped.
void dmb_set_video_window(int mode) {
  if (dmb_table.band != 0) return;
  if (mode < 0) {
    g_last_window = 0;
    engine_set_window(0, 0);
    return;
  }
  if (mode == g_last_window.load()) return;
  if (mode) engine_set_window(255, 255);
  else engine_set_window(0, 0);
  g_last_window = mode;
}

// A nonzero argument stops the timer and mounts the disk again for use, zero starts the one-minute
// wait.
void dmb_disk_sleep_arm(int cancel_it) {
  if (cancel_it) {
    cancel(g_disk_timer);
    hdd_mount(1);
    return;
  }
  if (dmb_player.recording || env_get(ENV_POWER_SAVE) == 0) return;
  cancel(g_disk_timer);
  g_disk_timer = add_timer(kDiskSleepMs, dmb_disk_sleep_tick);
}

// Each call restarts the delay, so it counts from the latest one.
void dmb_autohide_arm(int delay_ms) {
  cancel(g_autohide_timer);
  g_autohide_timer = add_timer(delay_ms, dmb_autohide_run);
}

void dmb_autohide_stop() { cancel(g_autohide_timer); }

void dmb_autohide_arm_if_shown(int on) {
  if (!on) {
    dmb_autohide_stop();
    return;
  }
  if (dmb_player.screen_shown && dmb_player.state == DMB_STATE_NORMAL) dmb_autohide_arm(2000);
}

void dmb_retry_cancel() { cancel(g_retry_timer); }

// The retune is posted about 10.5 seconds later: ten here, then the half second of the deferred
// command.
void dmb_retry_start() {
  cancel(g_retry_timer);
  g_retry_timer = add_timer(kRetryMs, dmb_retune_later);
}

void dmb_engine_error() {
  dmb_error_count = dmb_error_count.load() + 1;
  dmb_disk_sleep_arm(1);
  // Errors during a scan are counted but neither reported nor retried.
  if (dmb_scan_state() != 0) return;
  dmb_lock_guard lock;
  // The test is for equality, so errors beyond the limit are reported again until the deferred
  // retune resets the count.
  if (dmb_error_count.load() == dmb_error_limit.load()) dmb_schedule(DMB_CMD_RETUNE, 500);
  else dmb_report_result(dmb_player.last_status, 2);
  if (dmb_player.last_status <= -600 && dmb_player.stop_reason == 2) dmb_retry_start();
  app_arm_power_timers(1);
}

// Stops all five timers. The error count, its limit and the status text keep their values.
void dmb_reception_reset() {
  cancel(g_deferred_timer);
  cancel(g_poll_timer);
  cancel(g_retry_timer);
  cancel(g_autohide_timer);
  cancel(g_disk_timer);
  g_poll_purpose = 0;
  g_last_window = -1;
}
