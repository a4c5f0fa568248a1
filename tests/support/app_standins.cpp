// Stand-ins for the application modules and shell services that a test
// program of one subsystem leaves out. They are weak: in a program that links
// the real module, its definitions replace these. They record their calls
// (tests/support/call_recorder.hpp) and keep the least state callers use.
// The stand-ins join the module table only when a test registers them
// (tests/support/standin_modules.hpp); until then the shell treats them as
// not built.
#include <atomic>
#include <glib.h>
#include <cstring>
#include <string>

#include "apps/browser/kvnavi.hpp"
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
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/debug_ini.hpp"
#include "core/flash.hpp"
#include "core/key.hpp"
#include "core/sysdev.hpp"
#include "core/tvout.hpp"
#include "apps/system/usb_mode.hpp"
#include "core/volume.hpp"
#include "docview/text/textview.hpp"
#include "docview/viewer/docview.hpp"
#include "engine/engine.hpp"
#include "engine/engine_types.hpp"
#include "engine/rec.hpp"
#include "screen/screen_ext.hpp"
#include "tests/support/call_recorder.hpp"

#define STANDIN __attribute__((weak))

namespace {

void rec(const char* name, int a) { standin_record(std::string(name) + "(" + std::to_string(a) + ")"); }
void rec(const char* name) { standin_record(std::string(name) + "()"); }

}  // namespace

// ---- Power timers, status monitor, due events.
STANDIN void app_watch_alarm_flag(int8_t*) {}
STANDIN void app_event_question(int key) { rec("app_event_question", key); }
STANDIN void app_cancel_event_timer() {}
STANDIN int app_alarm_start(int kind) {
  rec("app_alarm_start", kind);
  return 0;
}

// ---- Message boxes.

// ---- Application switching: the least of going to a screen.
STANDIN int app_goto(int id) {
  rec("app_goto", id);
  app_set_current(id);
  if (id == APP_MAINMENU) mainmenu_open(0);
  return 1;
}
STANDIN int app_leave(int type) {
  rec("app_leave", type);
  return 0;
}
STANDIN int app_resume_recent(int index, int) {
  rec("app_resume_recent", index);
  return -1;
}
STANDIN int app_resume_or_open(int kind, int, int) {
  rec("app_resume_or_open", kind);
  return 1;
}
STANDIN void app_save_resume_point(int) {}
STANDIN int app_handover(int id) {
  rec("app_handover", id);
  return 1;
}

// ---- Volume, audio routing, display output.
STANDIN int volume_set(int value) {
  if (value < 0) value = 0;
  if (value > 40) value = 40;
  sysdev_request(SYSREQ_VOLUME_L, value);
  sysdev_request(SYSREQ_VOLUME_R, value);
  return value;
}
STANDIN void volume_set_fade_state(int) {}
STANDIN void audio_output_sense(int earphones) { key_set_remote_enabled(earphones == 1); }
STANDIN void audio_set_output_mode(int) {}
STANDIN int tvout_set_standard(int) { return 1; }
STANDIN void tvout_mark_off() {}
STANDIN int sysdev_tv_state() { return 0; }
STANDIN void tvout_to_lcd() {}
STANDIN int tvout_disable() { return 1; }
STANDIN int tvout_enable() { rec("tvout_enable"); return 1; }
STANDIN int usb_leave_mode(int mode) { rec("usb_leave_mode", mode); return 1; }
STANDIN int usb_mode_set(int mode) { rec("usb_mode_set", mode); return 1; }
STANDIN int usb_enter_mode(int mode) { rec("usb_enter_mode", mode); return 1; }

// ---- Boot flash, debug overlay.
STANDIN int flash_update_from_file() { return -1; }
STANDIN int debug_ini_loaded() { return 0; }
STANDIN void debug_draw_overlay() {}

// ---- Application modules.
STANDIN int movie_init() { return 1; }
STANDIN int music_init() { return 1; }
STANDIN int photo_init() { return 1; }
STANDIN int radio_init() { return 1; }
STANDIN int recorder_init() { return 1; }
STANDIN int mainmenu_init() { return 1; }
STANDIN int kvnavi_init() { return 1; }
STANDIN int dmb_init() { return 1; }
STANDIN void dmb_exit() {}
STANDIN int dmb_poll_pending() { return 0; }
STANDIN void mainmenu_restore() { rec("mainmenu_restore"); }
STANDIN int mainmenu_open(int flag) {
  rec("mainmenu_open", flag);
  return 1;
}STANDIN int recent_init() { return 1; }
STANDIN int timerrec_init() { return 1; }
STANDIN int recent_open(int mode) {
  rec("recent_open", mode);
  return 1;
}STANDIN long timerrec_next_event(int mode, int*, long*, int*, int*, int*, int*) {
  if (mode == 1) rec("timerrec_next_event", mode);
  return -1;
}
STANDIN int timerrec_start_due(int kind, int, int) {
  rec("timerrec_start_due", kind);
  return 1;
}
STANDIN int timerrec_event_kind(int kind) {
  if (kind >= 1 && kind <= 5) return 0;
  if (kind >= 6 && kind <= 11) return 1;
  return -1;
}
STANDIN int radio_record_toggle() {
  rec("radio_record_toggle");
  return 1;
}
STANDIN void popup_select_context(int) {}
STANDIN int photo_command(int) { return 1; }
STANDIN void radio_exit() {}
STANDIN int radio_scan_running() { return 0; }
STANDIN void radio_scan_stop() { rec("radio_scan_stop"); }
STANDIN int radio_is_playing() { return 0; }
STANDIN int movie_not_playing() { return 1; }
STANDIN int music_not_playing() { return 1; }
STANDIN void movie_screen_timers(int) {}
STANDIN void music_screen_timers(int) {}
STANDIN void kvnavi_draw_title(int) {}
STANDIN void movieui_draw_volume(int value) { rec("movieui_draw_volume", value); }
STANDIN void setup_notify_change(int, int value) { rec("setup_notify_change", value); }
STANDIN void movie_close(int flag) { rec("movie_close", flag); }
STANDIN void music_close(int flag) { rec("music_close", flag); }

STANDIN int movie_key_entry(int k) { rec("movie_key_entry", k); return 1; }
STANDIN int music_key_entry(int k) { rec("music_key_entry", k); return 1; }
STANDIN int photo_key_handler(int k) { rec("photo_key_handler", k); return 1; }
STANDIN int kvnavi_key_entry(int k) { rec("kvnavi_key_entry", k); return 1; }
STANDIN int mainmenu_key_entry(int k) { rec("mainmenu_key_entry", k); return 1; }
STANDIN int textview_key_entry(int k) { rec("textview_key_entry", k); return 1; }
STANDIN int radio_key_entry(int k) { rec("radio_key_entry", k); return 1; }
STANDIN int recorder_key_handler(int k) { rec("recorder_key_handler", k); return 1; }
STANDIN int recent_key_handler(int k) { rec("recent_key_handler", k); return 1; }
STANDIN int setup_key_handler(int k) { rec("setup_key_handler", k); return 1; }
STANDIN int popup_key_handler(int k) { rec("popup_key_handler", k); return 1; }
STANDIN int timerrec_key_entry(int k) { rec("timerrec_key_entry", k); return 1; }
STANDIN int dmb_key_entry(int k) { rec("dmb_key_entry", k); return 1; }
STANDIN int docview_key_entry(int k) { rec("docview_key_entry", k); return 1; }
STANDIN int movie_remote_key(int k) { rec("movie_remote_key", k); return 1; }
STANDIN int music_remote_key(int k) { rec("music_remote_key", k); return 1; }
STANDIN int radio_remote_key(int k) { rec("radio_remote_key", k); return 1; }
STANDIN int dmb_remote_key(int k) { rec("dmb_remote_key", k); return 1; }
STANDIN int textview_remote_key(int k) { rec("textview_remote_key", k); return 1; }
STANDIN int docview_remote_key(int k) { rec("docview_remote_key", k); return 1; }

STANDIN void movie_set_engine_arg(int) {}
STANDIN int movie_on_engine_msg(int code) {
  rec("movie_on_engine_msg", code);
  return 1;
}
STANDIN void music_set_engine_arg(int) {}
STANDIN int music_on_engine_msg(int code) {
  rec("music_on_engine_msg", code);
  return 1;
}STANDIN void radio_set_engine_arg(int) {}
STANDIN int radio_on_engine_msg(int code) {
  rec("radio_on_engine_msg", code);
  return 1;
}
STANDIN void recorder_set_engine_arg(int) {}
STANDIN void recorder_on_engine_msg(int code) { rec("recorder_on_engine_msg", code); }STANDIN void dmb_set_engine_arg(int) {}
STANDIN int dmb_on_engine_msg(int code) { rec("dmb_on_engine_msg", code); return 1; }STANDIN int recorder_get_kind() { return 0; }
STANDIN int radio_get_scan_flag() { return 0; }
STANDIN int dmb_signal_lost() { return 0; }
STANDIN int dmb_get_mode() { return 0; }
STANDIN int dmb_lcd_off_allowed() { return 0; }
STANDIN int movie_get_play_state() { return 0; }
STANDIN int music_get_play_state() { return 0; }
STANDIN void musicui_set_active() {}

// ---- Application entries the switching calls (apps/system/app_switch.hpp).
STANDIN int movie_get_resume(app_resume_t*) { return 0; }
STANDIN int music_get_resume(app_resume_t*) { return 0; }
STANDIN int music_folder_depth() { return 1; }
STANDIN int textview_get_resume(app_resume_t*) { return 0; }
STANDIN int docview_get_resume(app_resume_t*) { return 0; }
STANDIN int64_t radio_get_start_time() { return 0; }
STANDIN int movie_get_state() { return 1001; }
STANDIN int music_get_state() { return 0; }
STANDIN int radio_get_mode() { return 0; }
STANDIN int dmb_get_play_state() { return 4001; }
STANDIN void radio_leave_reset() { rec("radio_leave_reset"); }
STANDIN int kvnavi_open(int view) {
  rec("kvnavi_open", view);
  return 1;
}STANDIN int textview_show(int mode) {
  rec("textview_show", mode);
  return 1;
}STANDIN int docview_show(int mode) {
  rec("docview_show", mode);
  return 1;
}STANDIN int setup_open(int mode) {
  rec("setup_open", mode);
  return 1;
}STANDIN int popup_open(int mode) {
  rec("popup_open", mode);
  return 1;
}STANDIN int timerrec_open(int mode) {
  rec("timerrec_open", mode);
  return 1;
}STANDIN void recorder_clock_control(int mode) { rec("recorder_clock_control", mode); }
STANDIN int rec_encoder_stop() { rec("rec_encoder_stop"); return 1; }
STANDIN int movie_open(int, int item, int, int, int) { rec("movie_open", item); return 1; }
STANDIN int music_open(int, int item, int, int, int, int) { rec("music_open", item); return 1; }
STANDIN int music_apply_boundary(int boundary, int) {
  rec("music_apply_boundary", boundary);
  return 1;
}
STANDIN int textview_open(int item, int, int, int) { rec("textview_open", item); return 1; }
STANDIN int docview_open(int item, int, int, int, int) { rec("docview_open", item); return 1; }
STANDIN int docview_is_shown() { return 0; }
STANDIN void docview_arm_redraw() { rec("docview_arm_redraw"); }
STANDIN void movie_set_group(int) {}
STANDIN void music_set_group(int) {}
STANDIN void textview_set_group(int) {}
STANDIN void docview_set_group(int) {}
STANDIN int recent_get_field(int, int) { return -1; }
STANDIN const char* recent_get_path(int) { return nullptr; }
STANDIN int recent_find_kind(int) { return -1; }
STANDIN int recent_find(int, int, int, int, int, const char*) { return -1; }
STANDIN int recent_add(int kind, int, int, int, int, int, int, const char*, int) {
  rec("recent_add", kind);
  return 1;
}

// ---- Engine state word for the state dump.
namespace {
std::atomic<int> g_engine_state{1306};
}
STANDIN int engine_state_word() { return g_engine_state.load(); }

// The engine's shared words, until the engine library provides them.
STANDIN engine_shared_t engine_shared;

// ---- The screens' records in the state dump: none without the screen.
STANDIN const char* kvnavi_state_json() { return nullptr; }
STANDIN const char* textview_state_json() { return nullptr; }
STANDIN const char* docview_state_json() { return nullptr; }
STANDIN const char* setup_state_json() { return nullptr; }
STANDIN const char* photo_state_json() { return nullptr; }
STANDIN const char* popup_state_json() { return nullptr; }
STANDIN const char* recorder_state_json() { return nullptr; }
STANDIN const char* radio_state_json() { return nullptr; }
STANDIN const char* timerrec_state_json() { return nullptr; }
STANDIN const char* dmb_state_json() { return nullptr; }
STANDIN const char* movie_state_json() { return nullptr; }
