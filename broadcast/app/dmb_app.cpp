// Application 14: DMB television (band 0) and DAB radio (band 1). Its entries
// for the shell, the engine's notifications, the keys, the panel and band
// actions, the alarm and timer start and the exit.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "apps/common/app_module.hpp"
#include "apps/popup/popup.hpp"
#include "apps/setup/setup.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "broadcast/app/dmb_lock.hpp"
#include "broadcast/app/dmbui.hpp"
#include "broadcast/ts/ts_reader.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "apps/system/app_players.hpp"
#include "core/msgq.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "apps/system/usb_mode.hpp"
#include "core/volume.hpp"
#include "engine/engine.hpp"
#include "engine/imgdec.hpp"
#include "screen/msgbox.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"

dmb_player_t dmb_player{};
// The band dmb_start_channel asked for, or -1 when none is pending.
std::atomic<int> dmb_pending_band{-1};
std::atomic<int> dmb_list_shortened{0};
// The list position whose label is on the radio display, -1 for none. started() compares it with
// the current position to avoid drawing the same label again.
std::atomic<int> dmb_label_shown{-1};

namespace {

constexpr int kTextTv = 111, kTextRadio = 112;
constexpr int kCellPlaying = 6, kCellPaused = 5, kCellStopped = 7, kCellBand = 4;
constexpr int kPresets = 7;

std::atomic<int> g_qid{-1};
// Counts the repeats of a held key. Zero marks the first repeat, and the release codes reset it.
std::atomic<int> g_repeat_count{0};
// Remembered so that dmb_status_icons(-1) can redraw the icons without a new engine state; -1 when
// there is none.
std::atomic<int> g_last_engine_state{-1};
std::atomic<int> g_started_count{0};  // engine start notifications taken (state dump)
std::atomic<int> g_started_band{-1};  // the band that played at the last of them
bool g_init_done = false;             // dmb_init ran (it runs once a start-up)

// Brings up the full panel set but keeps the volume panel if it was open. The focus and scroll
// position are applied after the panels change, and arm decides whether the panels hide themselves
// again after 2000 ms.
void show_full_then(bool arm) {
  dmbui_set_panels(DMBUI_PANELS_FULL | (dmbui_panel_mode() & DMBUI_PANEL_VOLUME));
  dmbui_list_focus(dmb_player.focus_row);
  dmbui_list_scroll(dmb_player.list_pos, -1);
  if (arm) dmb_autohide_arm(2000);
  dmb_set_video_window(0);
}

void compact_panels() {
  dmbui_set_panels(DMBUI_PANELS_COMPACT);
  dmbui_list_focus(dmb_player.focus_row);
  dmbui_list_scroll(dmb_player.list_pos, -1);
}

void hide_all_full_video() {
  dmbui_set_panels(0);
  dmb_set_video_window(1);
}

void select_layout_by_band() {
  if (dmb_table.band == 1) dmbui_set_layout(DMBUI_LAYOUT_RADIO);
  else dmbui_set_layout(DMBUI_LAYOUT_TV);
}

// Moves the current channel by one with wrap-around and redraws the list.
void step_channel(int dir) {
  // Needs a non-empty list, which dmb_panel_action checks before it calls. The op passed to the
  // redraw says what moved: 0 and 1 the focus up or down, 2 and 3 the list under a fixed focus, 4
  // and 5 a wrap to the top or bottom.
  int count = dmb_player.list_count, rows = dmbui_list_rows();
  int pos = dmb_player.list_pos, focus = dmb_player.focus_row;
  int op;
  if (dir < 0) {
    if (pos == 0) {
      // With 10 channels and 4 rows, stepping up from the first gives position 9 and focus row 3.
      // With only 3 channels the focus is row 2, the position itself.
      pos = count - 1;
      focus = count > rows ? rows - 1 : pos;
      op = 5;
    } else {
      --pos;
      if (focus > 0) {
        --focus;
        op = 0;
      } else {
        op = 2;
      }
    }
  } else {
    if (pos == count - 1) {
      pos = 0;
      focus = 0;
      op = 4;
    } else {
      ++pos;
      if (focus < rows - 1 && focus < count - 1) {
        ++focus;
        op = 1;
      } else {
        op = 3;
      }
    }
  }
  dmb_player.list_pos = pos;
  dmb_player.focus_row = focus;
  dmb_list_redraw(op);
  dmbui_list_scroll(pos, -1);
  dmb_retune_pending = 1;
  // The step only moves the list; tuning follows 700 ms later. The pending flag stays set until
  // started() reports the new reception.
  dmb_schedule(DMB_CMD_RETUNE, 700);
}

// Changes to the other band if it has channels. Otherwise it only shows a warning titled with that
// band's name and leaves the running reception untouched.
void switch_band() {
  int other = dmb_table.band == 0 ? 1 : 0;
  if (dmb_count_channels(other) <= 0) {
    uint16_t title[UI_TEXT_OUT_UNITS] = {};
    ui_text(ui_text_current, other == 1 ? kTextRadio : kTextTv, 0, title);
    app_msgbox_prepare(1);
    app_msgbox_show(TITLE_WARNING, DMB_ST_NO_CHANNEL, 3);
    msgbox_draw_title(title);
    return;
  }
  dmb_autohide_stop();
  dmbui_set_panels(DMBUI_PANELS_COMPACT);
  dmb_disk_sleep_arm(1);
  // The list position of the band being left is stored before the other band is selected, so that
  // it can be returned to later.
  if (dmb_table.band == 0) dmb_table.tv_channel = dmb_player.list_pos;
  else dmb_table.radio_channel = dmb_player.list_pos;
  if (dmb_table.band == 0) {
    // Opens the full panels while the TV band is still current, which takes the video out of full
    // screen before the radio layout is drawn.
    dmb_panel_action(9);
    dmbui_set_layout(DMBUI_LAYOUT_RADIO);
  } else {
    picture_layer_set(0);  // the radio's slideshow pictures leave the decoder's layer
    dmbui_set_layout(DMBUI_LAYOUT_TV);
  }
  // A band that cannot be selected, or one whose list turns out empty, gets command 5, the same
  // one start_anew schedules when it has no usable channel list.
  if (dmb_select_band(other, 1) < 0) {
    dmb_schedule(5, 500);
  } else {
    // Tells the engine to give up what it is doing; started() clears the flag when the new
    // reception runs.
    engine_shared.abort = 1;
    dmbui_signal_bars(1);
    if (dmb_player.list_count > 0) {
      dmb_schedule(DMB_CMD_RETUNE_BAND, 500);
      dmb_mark_changed();
    } else {
      dmb_schedule(5, 500);
    }
  }
  dmb_set_video_window(0);
}

// Shared first part of every stop code. Deferred commands and timers are cancelled before the
// caller stops the reception, so none of them acts on it afterwards, and a running recording is
// closed while the reception still exists.
void leave_cleanup_common() {
  dmb_disk_sleep_arm(1);
  app_set_start_reason(0);
  dmb_cancel_deferred();
  dmb_record_cancel_action();
  dmb_autohide_stop();
  dmb_stop_status_timer();
  dmbui_status_line(nullptr, 0);
  if (dmb_player.recording) dmb_record_toggle();
}

void after_start_common() {
  app_sleep_unlocked(500);
  dmb_set_video_window(-1);
}

// Enters the screen either onto a reception that is already running, which only needs redrawing,
// or from a stopped state, where the counters and status are reset and the first command is
// scheduled 500 ms ahead. Both ways then set the recorder mode.
void start_anew(int code) {
  dmb_tuning = 1;
  // Makes started() draw the radio label even if the list position is the same as before.
  dmb_label_shown = -1;
  dmb_show_screen();
  if (usb_mode_get() == USB_MODE_HOST_DMB) {
    // Reception goes on in the background: only the screen is drawn again.
    dmb_build_list();
    dmbui_signal_bars(-1);
    dmb_autohide_arm_if_shown(1);
    dmb_write_band_path();
    select_layout_by_band();
  } else {
    dmbui_signal_bars(0);
    sysdev_req43();
    dmb_engine_wait(-1);
    // Anything above 3 counts as stopped, so dmb_reception_stopped answers 1 until started() sets
    // the reason back to 0 or 1.
    dmb_player.stop_reason = 4;
    dmb_error_limit = 300;
    dmb_error_count = 0;
    dmb_list_shortened = 0;
    dmb_player.last_status = 0;
    dmb_player.busy_box = 0;
    dmb_rec_seconds = 0;
    dmb_status_icons(1306);
    dmb_player.state = DMB_STATE_NORMAL;
    dmb_player.starting = 1;
    // Without a channel table the TV band is assumed and command 5 is scheduled. Setting
    // table_state to 1 makes the next start take the other branch.
    if (dmb_player.table_state <= 0) {
      dmb_table.band = 0;
      dmbui_set_layout(DMBUI_LAYOUT_TV);
      dmb_schedule(5, 500);
      dmb_player.table_state = 1;
    } else {
      dmb_write_band_path();
      select_layout_by_band();
      int built = dmb_build_list();
      // Command 1 is scheduled only when the list could be built; otherwise this start also goes
      // to command 5.
      dmb_schedule(built == 1 ? 1 : 5, 500);
    }
  }
  if (code == PLAYER_START_IN_RECORDER) {
    // by_recorder changes how Back leaves: the reception is stopped in any case, and the
    // application slots are left alone.
    dmb_player.by_recorder = 1;
    dmb_list_make_room();
    dmbui_list_rec_mode(1);
    dmbui_list_focus(dmb_player.focus_row);
    dmbui_rec_softkeys(3);
    app_set_current(DMB_APP_ID);
  } else {
    dmb_player.by_recorder = 0;
  }
  after_start_common();
}

// Comes back to a screen that was left for the popup or another application. The popup state means
// the screen is still built, so at most the soft keys are drawn; the normal state needs the
// screen, list and layout again.
void reenter() {
  if (dmb_player.state == DMB_STATE_NORMAL) {
    dmb_show_screen();
    dmb_build_list();
  } else if (!dmb_player.recording) {
    // Back from the popup its soft-key bar would stay over this screen's
    // keys, naming actions of the popup: they are drawn again.
    dmbui_softkeys();
  }
  if (dmb_player.state == DMB_STATE_NORMAL) {
    if (dmb_table.band == 0) {
      dmbui_set_layout(DMBUI_LAYOUT_TV);
    } else {
      dmbui_set_layout(DMBUI_LAYOUT_RADIO);
      dmb_show_current_label();
    }
  }
  // Reset only after the checks above, which need the old value to tell the popup from another
  // screen.
  dmb_player.state = DMB_STATE_NORMAL;
  after_start_common();
  dmb_disk_sleep_arm(0);
  dmb_autohide_arm_if_shown(1);
}

// There are three outcomes. Leaving with the screen shown stops the reception with reason 5 and
// keeps the screen; leaving without it also gives up the background slot; the remaining codes stop
// the reception and take the screen down.
void stop_codes(int code) {
  leave_cleanup_common();
  if (code == PLAYER_LEAVE_SCREEN && dmb_player.screen_shown) {
    msgbox_close();
    if (dmb_player.busy_box) engine_shared.abort = 1;
    dmb_player.busy_box = 0;
    dmb_status_icons(1306);
    dmb_player.stop_reason = 5;
    // In the popup state the panels are not opened, as they would be drawn over the popup.
    if (dmb_player.state == DMB_STATE_NORMAL) dmb_panel_action(9);
    dmb_stop_reception(5);
  } else if (code == PLAYER_LEAVE_SCREEN) {
    dmb_player.stop_reason = 0;
    app_slot_set(SLOT_BACKGROUND, -1);
    dmb_stop_reception(6);
    dmb_status_icons(-2);
  } else {
    dmb_player.stop_reason = 0;
    dmb_stop_reception(6);
    dmb_status_icons(-2);
    dmbui_set_panels(DMBUI_PANEL_BARS);
    dmb_hide_screen();
  }
  dmb_effects_off();
  dmb_player.starting = 0;
  dmb_tuning = 0;
  app_arm_power_timers(0);
}

// Brings everything in line with a reception that has just begun: label, icons, message box, error
// counters, sound and video mode, and the power timers. It runs for each start notification, so
// also after a retune.
void started() {
  g_started_count.fetch_add(1);
  g_started_band = dmb_table.band;
  dmb_error_limit = 300;
  dmb_error_count = 0;
  {
    // Covers the drawing only. The scope ends before the recording below takes the lock again.
    dmb_lock_guard lock;
    if (dmb_table.band == 1 && dmb_label_shown.load() != dmb_player.list_pos.load()) {
      dmbui_set_layout(DMBUI_LAYOUT_RADIO);
      dmb_show_current_label();
    }
    dmb_autohide_arm_if_shown(1);
    dmb_status_icons(1301);
    msgbox_close();
    dmbui_status_line(nullptr, 0);
    dmbui_signal_bars(5);
  }
  // Both values mean a running reception: 1 while recording, 0 otherwise. Key 265 and the
  // equalizer key accept only 0.
  dmb_player.stop_reason = dmb_player.recording ? 1 : 0;
  dmb_player.last_status = 0;
  dmb_player.busy_box = 0;
  engine_shared.abort = 0;
  dmb_player.starting = 0;
  if (dmb_table.band == 0) {
    if (dmb_player.screen_shown) dmb_set_video_window(-1);
    sysdev_mode12();
    sysdev_effect_enable_video(env_get(ENV_3D_STEREO));
  } else {
    if (env_get(ENV_DMB_SLIDESHOW) == 0 && app_slot_get(SLOT_FOREGROUND) != APP_PHOTO) sysdev_mode13();
    dmb_effects_off();
  }
  dmb_retune_pending = 0;
  dmb_tuning = 0;
  app_arm_power_timers(0);
  // The exchange takes the request exactly once. If it stayed set, the next retune would toggle
  // the recording again.
  if (dmb_player.record_on_start.exchange(0)) {
    dmb_lock_guard lock;
    dmb_record_toggle();
  } else {
    dmb_disk_sleep_arm(0);
  }
}

// Back either stops the reception or lets it play on behind the main menu. It goes on only if no
// poll is running, stop_reason is 0 or 1 and the recorder did not open the screen.
int leave_with_back() {
  dmb_list_shortened = 0;
  dmbui_status_line(nullptr, 0);
  msgbox_close();
  dmb_player.busy_box = 0;
  bool stopped = true;
  if (dmb_poll_running()) {
    engine_shared.abort = 1;
    // The abort flag is set first so that the engine can break off, and the poll is cancelled
    // before the reception is stopped.
    dmb_poll_cancel();
    dmb_player.stop_reason = 4;
    dmb_stop_reception(6);
  } else if (dmb_player.stop_reason > 1 || dmb_player.by_recorder) {
    dmb_stop_reception(6);
  } else {
    // Reception goes on in the background, with a retune still pending
    // after a channel step.
    stopped = false;
    // Only the reception survives in the background; a recording ends here.
    if (dmb_player.recording) dmb_record_toggle();
    dmbui_set_panels(0);
  }
  if (stopped) {
    // Reception ended with the tuner link closed: an action still pending
    // (a start or a scan scheduled by the switch-in half a second ago, a
    // retry) would open the link again behind the main menu and leave the
    // tuner running with no screen to stop it from.
    dmb_cancel_deferred();
    dmb_status_icons(-2);
    if (!dmb_player.by_recorder) {
      // The background slot is cleared only if this application still holds it, so another player
      // that has taken it over is not disturbed.
      if (app_slot_get(SLOT_BACKGROUND) == DMB_APP_ID) app_slot_set(SLOT_BACKGROUND, -1);
      app_slot_set(SLOT_FOREGROUND, -1);
      app_set_media_kind(-1);
    }
    dmb_effects_off();
    dmb_player.starting = 0;
    dmb_tuning = 0;
    app_arm_power_timers(0);
  }
  dmb_disk_sleep_arm(1);
  dmb_player.stop_reason = 0;
  dmbui_set_panels(DMBUI_PANEL_BARS);
  dmb_hide_screen();
  int r = app_goto(APP_MAINMENU);
  app_sleep_unlocked(10000);
  dmb_set_video_window(1);
  return r;
}

int on_msg_result(int code) { return dmb_on_engine_msg(code); }

// The entries the shell calls. Keys enter through dmb_key_entry, which takes the toolkit lock, and
// engine messages arrive through on_msg_result.
const app_module_t kModule = {DMB_APP_ID, "dmb", dmb_init, nullptr, dmb_key_entry, on_msg_result,
                              dmb_set_engine_arg, nullptr, dmb_remote_key, dmb_get_play_state, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

const app_module_t* dmb_app_module() { return &kModule; }

// Sends a command to the engine over the queue that dmb_init opened; before that the queue id is
// -1.
int dmb_post(int code) {
  return engine_post(ENG_MSG_TYPE_CMD, DMB_SENDER, code, -1, g_qid.load());
}

void dmb_effects_off() { sysdev_effect_enable(0); }

int dmb_init() {
  // Once a start-up: a second call would free the channel records while the
  // list, the engine's retune and a running recording still use them, and
  // clear the state of a running reception (its band and list lost).
  if (g_init_done) return 1;
  g_init_done = true;
  dmb_reset_freq_list();
  dmb_hw.set_wait_callback(dmb_wait_hook);
  dmb_clear_header();
  dmb_free_records();
  dmb_player.record_on_start = 0;
  dmb_player.table_state = 0;
  dmb_player.starting = 0;
  dmb_player.list_count = 0;
  dmb_player.focus_row = 0;
  dmb_player.list_pos = 0;
  dmb_player.by_recorder = 0;
  dmb_player.stop_reason = 0;
  dmb_player.last_status = 0;
  dmb_player.busy_box = 0;
  dmb_player.screen_shown = 0;
  dmb_player.recording = 0;
  dmb_player.state = 0;
  int q = msgq_open(MSGQ_KEY_ENGINE);
  g_qid = q;
  // Without the queue the state stays 0 and no channel table is loaded. The result is 1 either
  // way, so it does not tell the two cases apart.
  if (q < 0) return 1;
  dmb_player.state = DMB_STATE_NORMAL;
  dmb_load_table();
  return 1;
}

// Lets the next dmb_init run in full again.
void dmb_reset_for_test() { g_init_done = false; }

// The value is kept as last_status, which the key handler reads to tell a missing receiver or a
// failed scan.
void dmb_set_engine_arg(int arg) { dmb_player.last_status = arg; }

int dmb_on_engine_msg(int code) {
  // Any message replaces the situation a pending retry was meant for, so the retry is dropped
  // before the code is handled. Unknown codes do nothing more than that.
  dmb_retry_cancel();
  switch (code) {
    case PLAYER_START:
    case PLAYER_START_IN_RECORDER: start_anew(code); break;
    case PLAYER_REENTER: reenter(); break;
    case PLAYER_RETURN_FROM_VIEWER:
      // Only the screen is put away and the video set to full; the reception is not touched.
      dmbui_set_panels(0);
      dmb_set_video_window(1);
      dmb_hide_screen();
      break;
    case PLAYER_STOP:
    case PLAYER_LEAVE_SCREEN:
    case PLAYER_STOP_FOR_USB: stop_codes(code); break;
    case DMB_NOTE_STARTED: started(); break;
    case DMB_NOTE_ENDED: {
      dmb_lock_guard lock;
      dmb_status_icons(1306);
      dmb_player.starting = 0;
      dmb_effects_off();
      break;
    }
    case DMB_NOTE_ERROR: dmb_engine_error(); break;
    case DMB_NOTE_INFO: {
      dmb_lock_guard lock;
      dmb_show_error();
      dmb_tuning = 0;
      app_arm_power_timers(0);
      break;
    }
    case DMB_NOTE_SHOT: {
      // The box may have been closed in the meantime by a stop or by Back. A late answer is then
      // ignored and its picture is not entered.
      if (!dmb_player.busy_box) break;
      dmb_lock_guard lock;
      msgbox_close();
      dmb_player.busy_box = 0;
      // The file database takes the path below the mount point. The prefix is compared before rel
      // is passed on.
      const char* rel = engine_shared.shot_path + std::strlen(HDD_MOUNT_POINT);
      // Only a picture that was written is entered (the engine answers also
      // when it could not take one).
      struct stat st {};
      if (std::strncmp(engine_shared.shot_path, HDD_MOUNT_POINT, std::strlen(HDD_MOUNT_POINT)) == 0 &&
          hdd_stat(engine_shared.shot_path, &st) == 0 && st.st_size > 0)
        filedb_add_path(rel, 111);
      break;
    }
    default: break;
  }
  return 1;
}

// Takes the toolkit lock around the handler, which draws and does not lock by itself.
int dmb_key_entry(int key) {
  ui_lock();
  int r = dmb_key_handler(key);
  ui_unlock();
  return r;
}

// Codes 1 to 9 are key presses. The held keys 3 to 6 repeat as 768 plus the key, so 771 to 774,
// and their releases are 1024 plus the key, 1027 to 1030.
int dmb_key_handler(int key) {
  switch (key) {
    case 1:
      if (dmb_player.recording) {
        // While recording, key 1 switches between the two record actions instead of changing the
        // band.
        if (dmb_record_action_kind() == 1) {
          dmbui_rec_blink_start();
          dmb_record_action(2);
        } else {
          dmbui_rec_indicator(1);
          dmb_record_action(1);
        }
      } else if (dmb_scan_state() != 0 || dmb_player.last_status == DMB_ST_NO_RECEIVER) {
      } else if (dmb_player.stop_reason == 5) {
        // Reason 5 is what stop_codes leaves when it keeps the screen up. Key 1 then starts the
        // reception again, provided there is a channel.
        if (dmb_player.list_count > 0) dmb_schedule(1, 500);
      } else {
        dmb_panel_action(5);
      }
      return 1;
    case 2:
      // During a scan Back cancels the scan and stays on the screen; leaving takes a second press.
      // With a negative status it leaves at once.
      if (dmb_scan_state() != 0 && dmb_player.last_status >= 0) {
        dmb_scan_cancel();
        return 1;
      }
      return leave_with_back();
    case 3: dmb_panel_action(3); return 1;
    case 4: dmb_panel_action(4); return 1;
    case 5: dmb_panel_action(1); return 1;
    case 6: dmb_panel_action(2); return 1;
    case 7:
      // Ignored while a message box is open. The disk is powered on before the action, as key 8
      // does too.
      if (msgbox_state() == 0) {
        sysdev_disk_power_on();
        dmb_panel_action(6);
      }
      return 1;
    case 8:
      if (msgbox_state() == 0) {
        sysdev_disk_power_on();
        dmb_panel_action(7);
      }
      return 1;
    case 9:
      if (msgbox_state() == 0) dmb_panel_action(8);
      return 1;
    case 265:
      // Going back to the viewer needs a running reception, no recording and a visible screen;
      // otherwise the key is swallowed.
      if (dmb_player.stop_reason == 0 && !dmb_player.recording && dmb_player.screen_shown) {
        if (dmb_table.band == 0 && app_slot_get(SLOT_FOREGROUND) == APP_PHOTO) {
          // the photo viewer finds its picture gone from the decoder's layer
          // when it comes back, and decodes it again
          picture_layer_set(0);
        } else {
          app_back_from_viewer(1);
        }
      }
      return 1;
    case 771:
    case 772:
      // Stops the auto-hide at the first repeat so that the panels stay while the key is held. The
      // release arms it again for 2000 ms and resets the count.
      if (g_repeat_count.load() == 0) dmb_autohide_stop();
      dmb_panel_action(key == 771 ? 3 : 4);
      g_repeat_count = g_repeat_count.load() + 1;
      return 1;
    case 773:
    case 774:
      dmb_panel_action(key == 773 ? 1 : 2);
      if (g_repeat_count.load() == 0) {
        dmb_autohide_stop();
        if (dmb_player.busy_box) volume_set_fade_state(2);
      }
      g_repeat_count = g_repeat_count.load() + 1;
      return 1;
    case 1027:
    case 1028:
    case 1029:
    case 1030:
      dmb_autohide_arm(2000);
      g_repeat_count = 0;
      return 1;
    default: return 1;
  }
}

// Translates the remote's codes to the handler's. Its keys 3 and 4 are crossed, so their repeats
// (771, 772) and releases (1027, 1028) have to be crossed the same way.
int dmb_remote_key(int key) {
  switch (key) {
    case 1: return dmb_key_handler(1);
    case 2: return dmb_key_handler(7);
    case 3: return dmb_key_handler(4);
    case 4: return dmb_key_handler(3);
    case 258: return dmb_key_handler(265);
    case 771: return dmb_key_handler(772);
    case 772: return dmb_key_handler(771);
    case 1027: return dmb_key_handler(1028);
    case 1028: return dmb_key_handler(1027);
    case 7: {
      if (dmb_table.band != 1 || dmb_player.stop_reason != 0) return 1;
      // Steps through the seven presets and wraps: 6 is followed by 0.
      int preset = (env_get(ENV_EQ_PRESET) + 1) % kPresets;
      int b[5];
      // Five consecutive settings per preset, so preset 2 reads offsets 10 to 14.
      for (int i = 0; i < 5; ++i) b[i] = env_get(ENV_EQ_BANDS + 5 * preset + i);
      if (dmb_player.screen_shown) dmbui_draw_value_box(preset, b[0], b[1], b[2], b[3], b[4]);
      env_set(ENV_EQ_PRESET, preset);
      // An open setup screen is told of the change, so that it does not go on showing the old
      // preset.
      if (app_current_id() == APP_SETUP) setup_notify_change(ENV_EQ_PRESET, preset);
      engine_set_equalizer(int8_t(b[0]), int8_t(b[1]), int8_t(b[2]), int8_t(b[3]), int8_t(b[4]));
      return 1;
    }
    default: return 1;
  }
}

// Does nothing while the screen is hidden. The panel mode is read once at the start, so the cases
// decide by what was visible before the action.
void dmb_panel_action(int action) {
  if (!dmb_player.screen_shown) return;
  int mode = dmbui_panel_mode();
  // True only if every flag of the full set is on; a compact set does not count.
  bool full = (mode & DMBUI_PANELS_FULL) == DMBUI_PANELS_FULL;
  switch (action) {
    case 0:
      // The radio keeps its compact panels, since it has no picture to uncover. TV hides
      // everything or goes compact, depending on the aspect ratio and channel list settings.
      if (dmb_table.band == 1) {
        dmbui_set_panels(DMBUI_PANELS_COMPACT);
      } else if (env_get(ENV_ASPECT_RATIO) == 1 || env_get(ENV_DMB_CHANNEL_LIST) != 0) {
        hide_all_full_video();
      } else {
        compact_panels();
        dmb_set_video_window(0);
      }
      break;
    case 1:
    case 2: {
      if (action == 1) app_volume_up();
      else app_volume_down();
      // The full set needs no extra volume panel. Otherwise it is added to whatever is open, and
      // only if it is not there yet.
      if (!full) {
        if (!(dmbui_panel_mode() & DMBUI_PANEL_VOLUME)) dmbui_set_panels(dmbui_panel_mode() | DMBUI_PANEL_VOLUME);
        dmbui_volume_value(env_get(ENV_VOLUME));
      }
      dmb_autohide_arm(2000);
      break;
    }
    case 3:
    case 4:
      dmb_autohide_stop();
      // With the list hidden, the first press only opens it; the channel changes from the next
      // press on.
      if (!(mode & DMBUI_PANEL_LIST)) {
        compact_panels();
        dmb_autohide_arm(2000);
        break;
      }
      // A channel step would break a recording, and step_channel relies on a list that is not
      // empty.
      if (dmb_player.recording || dmb_player.list_count <= 0) break;
      step_channel(action == 3 ? -1 : 1);
      break;
    case 5: switch_band(); break;
    case 6:
      // The first press only shows the panels. Recording is toggled by a press made while they are
      // all visible.
      if (full) {
        dmb_autohide_stop();
        dmb_record_toggle();
      } else {
        show_full_then(true);
      }
      break;
    case 7:
      if (!full) {
        show_full_then(true);
      } else if (!dmb_player.recording) {
        dmb_autohide_stop();
        // Set before the switch so that reenter() recognises the return from the popup and does
        // not rebuild the screen.
        dmb_player.state = DMB_STATE_POPUP;
        popup_select_context(dmb_table.band == 0 ? 4 : 5);
        app_goto(APP_POPUP);
      }
      break;
    case 8:
      // Here the key alternates between the full set and the reduced view. With the channel list
      // setting on in the TV band it instead alternates between full panels and none, where an
      // open list or volume panel counts as something to hide.
      if (dmb_table.band == 1 || env_get(ENV_DMB_CHANNEL_LIST) == 0) {
        if (!full) show_full_then(true);
        else if (dmb_table.band == 1) dmbui_set_panels(DMBUI_PANELS_COMPACT);
        else if (env_get(ENV_ASPECT_RATIO) == 1) hide_all_full_video();
        else dmbui_set_panels(DMBUI_PANELS_COMPACT);
      } else if (!(mode & (DMBUI_PANEL_LIST | DMBUI_PANEL_VOLUME))) {
        show_full_then(true);
      } else {
        hide_all_full_video();
      }
      break;
    case 9:
      // Unlike the other actions that open the panels, this one arms no auto-hide, so they stay.
      if (!full) {
        dmb_autohide_stop();
        show_full_then(false);
      }
      break;
    default: break;
  }
}

void dmb_write_band_path() {
  const char* path = dmb_table.band == 1 ? DMB_RADIO_PATH : DMB_TV_PATH;
  std::snprintf(engine_shared.path, sizeof engine_shared.path, "%s", path);
}

int dmb_get_play_state() { return dmb_player.state; }
int dmb_get_mode() { return dmb_table.band; }
// Reasons 0 and 1 are a running reception, plain or recording; 4 and 5 are stopped.
int dmb_reception_stopped() { return dmb_player.stop_reason > 3 ? 1 : 0; }
// TV always keeps the display on, radio only while it is tuning.
int dmb_keep_lcd_on() { return dmb_table.band == 0 ? 1 : dmb_tuning.load(); }
int dmb_signal_lost() { return dmb_reception_stopped(); }
int dmb_lcd_off_allowed() { return dmb_keep_lcd_on(); }

// Prepares a band and channel, as for an alarm or a timer. A negative channel keeps the one last
// used in that band. Every accepted call ends with the screen hidden.
void dmb_start_channel(int band, int channel) {
  dmb_pending_band = -1;
  // Only the two bands exist: another would be stored in the channel table's
  // header and saved, and a table file with such a band is refused whole at
  // the next start (every channel lost to a rescan).
  if (band != 0 && band != 1) return;
  if (channel >= 0) {
    if (band == 0) dmb_table.tv_channel = channel;
    else dmb_table.radio_channel = channel;
  }
  // If the reception runs in the background with reason 0, it is retuned after 500 ms. Otherwise
  // the band is only selected, after stopping a reception that still holds the slot and waiting a
  // second, and no command is scheduled here.
  bool holds = app_slot_get(SLOT_BACKGROUND) == DMB_APP_ID;
  if (holds && dmb_player.stop_reason == 0) {
    dmb_table.band = band;
    dmb_pending_band = band;
    dmb_select_band(band, -1);
    dmb_schedule(DMB_CMD_RETUNE, 500);
  } else {
    if (holds) {
      dmb_stop_reception(6);
      sleep_sec_usec(1, 0);
    }
    dmb_table.band = band;
    dmb_pending_band = band;
    dmb_select_band(band, -1);
  }
  dmb_hide_screen();
}

// Takes effect at the next start notification, where started() consumes it.
void dmb_request_record() { dmb_player.record_on_start = 1; }

void dmb_exit() {
  // Reached from the power-off path, which holds no lock, while the engine
  // thread may still draw the signal bars under it.
  ui_lock_section lock;
  dmb_disk_sleep_arm(1);
  if (app_slot_get(SLOT_BACKGROUND) == DMB_APP_ID || app_current_id() == DMB_APP_ID) {
    dmb_panel_action(9);
    // The recording is closed before the reception it reads from is stopped.
    if (dmb_player.recording) dmb_record_toggle();
    dmb_poll_pending();
    dmb_stop_reception(6);
  }
  // No timer of this application may fire during the shut-down: a start or
  // a retry still pending would open the tuner link again after the stop.
  dmb_reception_reset();
}

int dmb_set_slideshow_mode(int mode) {
  if (mode < 0 || mode > 2) return 1;
  // Mode 0 enables the first output only, mode 1 the second only and mode 2 both. A mode outside
  // that range changes nothing.
  ts_reader_set_pad(1, mode != 1 ? 1 : 0);
  ts_reader_set_pad(2, mode != 0 ? 1 : 0);
  // The radio layout belongs to the radio band: in the TV band its boxes,
  // labels and logo would be drawn over the TV picture, so nothing is drawn.
  // The engine thread sets the mode as a channel starts: the redraw takes the
  // toolkit lock, or it would draw into the panel's images while the GUI
  // thread copies them to the panel.
  if (mode == 0 && dmb_table.band == 1) {
    dmb_lock_guard lock;
    dmbui_set_layout(DMBUI_LAYOUT_RADIO);
  }
  return 1;
}

// Safe to call repeatedly: a screen that is already up is not built again.
void dmb_show_screen() {
  if (dmb_player.screen_shown) return;
  dmbui_show();
  dmb_status_icons(-1);
  dmb_player.screen_shown = 1;
}

void dmb_hide_screen() {
  // The timer goes first, as it would otherwise act on panels that are already torn down.
  dmb_autohide_stop();
  dmbui_teardown();
  dmb_player.screen_shown = 0;
}

void dmb_status_icons(int engine_state) {
  // A value from 0 up is stored as the new state, -1 redraws the stored one, and -2 forgets it,
  // which clears both icons. The state is stored even if the check below skips the drawing.
  if (engine_state >= 0) g_last_engine_state = engine_state;
  else if (engine_state == -2) g_last_engine_state = -1;
  int s = g_last_engine_state.load();
  int cell = s == 1301 ? kCellPlaying : s == 1303 ? kCellPaused : s == 1306 ? kCellStopped : STATUS_ICON_NONE;
  // The status bar shows the background player's state on every screen: a
  // reception that stops while the main menu or the browser is up (the tuner
  // pulled) shows the stop mark there too.
  if (!dmbui_active() && app_slot_get(SLOT_BACKGROUND) != DMB_APP_ID) return;
  osd_icon_309(cell);
  osd_icon_291(cell == STATUS_ICON_NONE ? STATUS_ICON_NONE : kCellBand);
}

void dmb_show_current_label() {
  const dmb_channel_t* ch = dmb_current_channel();
  if (!ch) return;
  uint16_t text[256];
  dmb_label_ucs2(ch->label, text, 256);
  dmbui_show_text(text, 1);
  // Recorded only after the label was really drawn; without a current channel the old value stays.
  dmb_label_shown = dmb_player.list_pos.load();
}

const char* dmb_state_json() {
  // The text stays valid until the next call on the same thread; each thread has its own buffer.
  thread_local char buf[768];
  std::snprintf(buf, sizeof buf,
                "{\"band\": %d, \"list_count\": %d, \"list_pos\": %d, \"focus_row\": %d, \"stop_reason\": %d, "
                "\"last_status\": %d, \"recording\": %d, \"rec_seconds\": %d, \"table_state\": %d, \"scan_state\": %d, "
                "\"scan_percent\": %d, \"screen_shown\": %d, \"state\": %d, \"panel_mode\": %d, \"layout\": %d, "
                "\"signal\": %d, \"busy_box\": %d, \"tuning\": %d, \"deferred\": %d, \"msgbox\": %d, \"starts\": %d, \"started_band\": %d, \"overlay\": %d, \"slide_length\": %d, "
                "\"slides_shown\": %d, \"history\": %d, \"overlays\": %d}",
                dmb_table.band, dmb_player.list_count.load(), dmb_player.list_pos.load(), dmb_player.focus_row.load(),
                dmb_player.stop_reason.load(), dmb_player.last_status.load(), dmb_player.recording.load(),
                dmb_rec_seconds.load(), dmb_player.table_state.load(), dmb_scan_state(), dmb_scan_percent()->load(),
                dmb_player.screen_shown.load(), dmb_player.state.load(), dmbui_panel_mode(), dmbui_layout(),
                dmbui_signal_level(), dmb_player.busy_box.load(), dmb_tuning.load(), dmb_deferred_kind(), msgbox_state(),
                g_started_count.load(), g_started_band.load(), dmbui_overlay_shown(), dmbui_last_slide_length(),
                dmbui_slides_shown(), dmbui_history_entries(), dmbui_overlays_drawn());
  return buf;
}
