// Entries of the application modules, the broadcast player and the viewers
// that the core calls. Stand-ins record their calls (standin_calls) and keep
// the least state a caller relies on; the real modules replace them.
#pragma once
#include <string>
#include <vector>

// Calls made to stand-ins, in order, e.g. "mainmenu_open(0)".
std::vector<std::string> standin_calls();
void standin_clear_calls();
void standin_record(const std::string& call);

int movie_init();
int music_init();
int photo_init();
int radio_init();
int recorder_init();
int mainmenu_init();
int kvnavi_init();
int dmb_init();
void dmb_exit();
int dmb_poll_pending();
void mainmenu_restore();
int mainmenu_open(int flag);
int recent_init();
int timerrec_init();
int recent_open(int mode);
// The schedule's search: mode 1 programs the wake-up and returns the event's
// time; mode 0 returns the due event's time and fields; -1 when there is none.
long timerrec_next_event(int mode, int* kind, long* time, int* duration, int* recurrence, int* channel, int* index);
inline int timerrec_next_event(int mode) {
  return timerrec_next_event(mode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) < 0 ? -1 : 1;
}
int timerrec_start_due(int kind, int index, int redraw);
int timerrec_event_kind(int kind);
int radio_record_toggle();
void popup_select_context(int context);
void photo_command(int code);
void radio_exit();
int radio_scan_running();
void radio_scan_stop();
int radio_is_playing();
int movie_not_playing();
int music_not_playing();
void movie_screen_timers(int mode);
void music_screen_timers(int mode);
void kvnavi_draw_title(int mode);
void movieui_draw_volume(int value);
void setup_notify_change(int slot, int value);
void movie_close(int flag);
void music_close(int flag);

// Key entries (low 12 bits of the key word).
int movie_key_entry(int key);
int music_key_entry(int key);
int photo_key_handler(int key);
int kvnavi_key_entry(int key);
int mainmenu_key_entry(int key);
int textview_key_entry(int key);
int radio_key_entry(int key);
int recorder_key_handler(int key);
int recent_key_handler(int key);
int setup_key_handler(int key);
int popup_key_handler(int key);
int timerrec_key_entry(int key);
int dmb_key_entry(int key);
int docview_key_entry(int key);
int movie_remote_key(int key);
int music_remote_key(int key);
int radio_remote_key(int key);
int dmb_remote_key(int key);
int textview_remote_key(int key);
int docview_remote_key(int key);

// Notification handlers and their argument setters.
void movie_set_engine_arg(int arg);
void movie_on_engine_msg(int code);
void music_set_engine_arg(int arg);
int music_on_engine_msg(int code);
void radio_set_engine_arg(int arg);
void radio_on_engine_msg(int code);
void recorder_set_engine_arg(int arg);
void recorder_on_engine_msg(int code);
void dmb_set_engine_arg(int arg);
void dmb_on_engine_msg(int code);
int recorder_get_kind();
int radio_get_scan_flag();
int dmb_signal_lost();
int dmb_get_mode();
int dmb_lcd_off_allowed();
int movie_get_play_state();
int music_get_play_state();
void musicui_set_active();

#include "core/filedb.hpp"
#include "core/playlist.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"

int engine_state_word();
