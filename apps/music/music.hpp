// The music player (application 2): plays the music play queue one track at a
// time through the engine, keeps playing behind other screens, and draws its
// screen through the musicui_* entries.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

#include "core/filedb.hpp"
#include "core/playlist.hpp"
#include "media/info/minfo.hpp"

// Play states of the player.
enum : int {
  MUSIC_PLAYING = 0,
  MUSIC_PAUSED = 1,
  MUSIC_SELECTED = 2,      // another track was chosen while not playing
  MUSIC_SEEKED = 3,        // the position was moved while not playing
  MUSIC_STOPPED = 4,
  MUSIC_FAILED_IDLE = -1,  // the track failed while in 1..3
  MUSIC_FAILED_PLAYING = -2,
};

// Last navigation.
enum : int { MUSIC_NAV_NONE = 0, MUSIC_NAV_NEXT = 1, MUSIC_NAV_PREV = 2, MUSIC_NAV_SEEK = 3 };

// Delayed actions.
enum : int { MUSIC_DELAY_TRACK = 1, MUSIC_DELAY_ALBUM = 2, MUSIC_DELAY_SPEED = 3 };

constexpr int MUSIC_GROUP = 61;
constexpr int MUSIC_PATH_BYTES = 512;

struct music_state_t {
  uint16_t queue_root;
  int after_error;                 // 1 next, 2 previous, 0 the end-of-track rule
  std::atomic<int32_t> pending_arg;
  int list_position;
  int boundary;
  unsigned hold_timer, delay_timer, notice_timer;
  int ab_state;
  int resume_position;
  int last_nav;
  std::atomic<int32_t> play_state;
  std::atomic<int32_t> state_word;
  int seek_step;
  int seek_active;
  int effects_drawn;
  std::atomic<int32_t> opening;
  int screen_shown;
  int speed;
  std::atomic<int32_t> current_node;
  int group;
  filedb_node_t* node;
  const char* album_path;
  playlist_t* queue;
  media_summary_t summary;
};

extern music_state_t g_music;

// ---- Shell entries ----
int music_init();
int music_on_engine_msg(int code);
void music_set_engine_arg(int arg);
int music_key_entry(int key);
int music_key_handler(int key);
int music_remote_key(int key);
void music_close(int flag);
int music_get_state();
int music_get_play_state();
int music_get_group();
void music_set_group(int group);
int music_get_boundary();
std::time_t music_get_start_time();
int music_get_list_position();
int music_has_position();
int music_not_playing();
int music_folder_depth();
int music_get_engine_arg();
int music_get_queue_position();
// Lets a test start the player again against a new engine inbox.
void music_reset_for_tests();
void music_delay_action(int mode, int value);

// ---- Queue actions ----
int music_open(int kind, int node_or_position, int source, int list_group, int resume_position, int folder_depth);
// Changes the boundary; returns 1 or the failure code (also kept for
// music_boundary_result()).
int music_apply_boundary(int boundary, int store);
int music_boundary_result();
int music_set_shuffle(int value);
void music_repeat_changed(int value);
int music_file_action(int kind, int node_or_position);
int music_bookmark();
int music_long_select();
void music_album_search(int mode);

// ---- Inner steps shared by the player's files ----
int music_select_current();
void music_advance(int stop_rule);
void music_go_back();
int music_start_track(int command);
void music_read_info(int redraw, int album_mode);
void music_report(int failed_track);
void music_notice_start();
void music_clear_ab();
void music_set_status_icon(int command);
int music_playlist_mode();
playlist_t* music_play_list();
// The album picture chosen by the last search ("" none); the track itself for
// a picture inside it.
const char* music_album_image_path();

// ---- Screen ----
void musicui_draw_screen();
void musicui_leave();
void musicui_set_active();
int musicui_is_shown();
// Whether the no-picture animation runs (its timer is set).
int musicui_animating();
// The seconds of the time last drawn in the elapsed-time field (the remaining
// time in that mode), -1 before any.
int musicui_elapsed_shown();
void musicui_status_icon(int cell);
void musicui_title(const uint16_t* text);
void musicui_counter(int number, int count);
void musicui_draw_badges(int boundary, int repeat, int shuffle);
void musicui_ab_badge(int state);
// A negative hour leaves the total time blank (a track whose length is not read yet).
void musicui_total_time(int h, int m, int s);
void musicui_elapsed_time(int h, int m, int s);
void musicui_progress(int fill);
void musicui_tags(const uint16_t* title, const uint16_t* album, const uint16_t* artist);
void musicui_lyrics(const uint16_t* text);
void musicui_clear_lyrics();
// Negative rates leave both values blank (not read yet), the "kHz" label stays.
void musicui_rates(int kbps, int khz);
void musicui_draw_effects(int bbe, int mach3bass, int surround, int mp_enhance);
void musicui_draw_eq(int preset, const int* bands);
void musicui_softkeys();
void musicui_album_image(int mode, const char* path, uint32_t offset, uint32_t length);
void music_screen_timers(int mode);
// Runs one progress tick now (tests and the seek path).
int musicui_progress_tick();
int musicui_spectrum_tick();
// Remembered values (tests).
int musicui_fill();
int musicui_icon_cell();
int musicui_bar_height(int bar);
const uint16_t* musicui_title_text();
const uint16_t* musicui_tag_text(int line);  // 0 artist, 1 title, 2 album
const uint16_t* musicui_lyrics_text();
void musicui_counter_get(int* number, int* count);
// The shown bit rate, sample rate and total time in seconds; -1 for a blank one.
void musicui_info_get(int* kbps, int* khz, int* total_s);
// Formats a bit rate as the screen shows it ("320kb", "1.4Mb").
void musicui_format_rate(int kbps, char* out, int size);
// Heights of the 20 spectrum bars from ten bands (-52 silence), before the
// one-level fall limit.
void musicui_bar_targets(const int16_t* bands, int* heights20);
// The lyrics reader state of the current track.
struct lyrics_state_t;
lyrics_state_t* music_lyrics();
int music_has_lyrics();

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* music_app_module();
