// The movie player (application 1): plays one item of the movie play queue or
// of the movie bookmark list at a time through the engine, turns keys into
// engine commands and carries the settings the popup menu changes while a film
// plays. Its screen (OSD bar, times, volume, title, subtitles) is movieui_*.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/filedb.hpp"
#include "core/playlist.hpp"
#include "media/info/minfo.hpp"

// Play states.
enum : int { MOVIE_ERROR = -1, MOVIE_PLAYING = 0, MOVIE_PAUSED = 1, MOVIE_STOPPED = 3 };
// Modes.
enum : int { MOVIE_MODE_NORMAL = 0, MOVIE_MODE_OPENING = 1, MOVIE_MODE_SHOT = 2 };
// Deferred setting codes (also the engine commands they become).
enum : int { MOVIE_SET_AUDIO = 5050, MOVIE_SET_SUBTITLE = 5051, MOVIE_SET_SPEED = 5052, MOVIE_SET_PITCH = 5053 };

constexpr int MOVIE_GROUP = 11;
constexpr int MOVIE_PATH_BYTES = 512;

struct movie_state_t {
  int source;  // 0 the play queue of a folder, 1 the bookmark list
  int audio_track;
  int subtitle_entry;
  int speed;
  int pitch;
  unsigned deferred_timer;
  unsigned pause_timer;
  unsigned skip_timer;
  unsigned refresh_timer;
  unsigned jump_timer;
  std::atomic<int32_t> status;
  std::atomic<int32_t> mode;
  int total_shown;
  int list_position;
  int osd_timeout;
  int resume_position;
  std::atomic<int32_t> play_state;
  int jump_step;
  int trick_step;
  std::atomic<int32_t> opening;
  int shown;
  std::atomic<int32_t> state_word;
  int seeking;
  int subtitles_on;
  int group;
  std::atomic<int32_t> node;
  filedb_node_t* node_record;
  playlist_t* list;
  media_summary_t summary;
};

extern movie_state_t g_movie;

// ---- Shell entries ----
int movie_init();
int movie_open(int kind, int id, int source, int list_kind, int position);
int movie_on_engine_msg(int code);
void movie_set_engine_arg(int value);
int movie_key_entry(int key);
int movie_key_handler(int key);
int movie_remote_key(int key);
void movie_close(int flag);
int movie_get_state();
int movie_get_play_state();
int movie_get_group();
void movie_set_group(int group);
int movie_is_active();
int movie_not_playing();
int movie_has_position();
std::time_t movie_get_start_time();
int movie_get_mode();
int movie_get_node();
int movie_get_list_kind();
int movie_get_list_position();
int movie_get_engine_arg();
void movie_screen_timers(int mode);

// ---- Popup menu and setup ----
void movie_defer_setting(int code, int value);
void movie_set_subtitle_display(int value);
void movie_screenshot();
// The screenshot's device path for a database name into out; -400 when it
// does not fit.
int movie_screenshot_path(const char* name, char* out, size_t size);
// Planar YUV 4:2:2 (Y, then U and V at half width) to bottom-up BGR rows.
void movie_yuv422_to_bgr(const uint8_t* yuv, int width, int height, uint8_t* bgr);
// ---- File browser ----
int movie_file_action(int kind, int index);

// Lets a test start the player again against a new engine inbox.
void movie_reset_for_tests();

// ---- Screen (movieui) ----
// Draws (show 1) or takes down (show 0) a bitmap subtitle: width x height
// indices into palette. The subtitle layer's renderer; 1 when drawn.
int subtitle_draw_bitmap(const uint8_t* bitmap, int width, int height, const uint32_t* palette, int show);
void movieui_show();
// The screen's soft-key labels drawn again while it is shown.
void movieui_softkeys();
void movieui_leave();
int movieui_is_shown();
void movieui_reset();
void movieui_osd(int mode);
int movieui_osd_shown();
int movieui_main_shown();
void movieui_place_osd();
// The movie OSD's own window (the toolkit places it on a new output size).
typedef struct _GtkWidget GtkWidget;
GtkWidget* movieui_osd_window();
void movieui_osd_timeout_start(int ms);
void movieui_osd_timeout_stop();
void movieui_progress_start(int ms);
void movieui_progress_stop();
void movieui_progress_draw(int reset);
void movieui_draw_time(int h, int m, int s, int right);
void movieui_draw_total(int seconds);
void movieui_draw_volume(int volume);
void movieui_title(const uint16_t* name);
void movieui_status_icon(int code);
void movieui_subtitle_text(const uint16_t* text);
void movieui_set_subtitle_size(int value);
void movieui_set_subtitle_colour(int index);
void movieui_subtitle_tick_start(int ms);
void movieui_subtitle_tick_stop();
int movieui_subtitle_tick_running();
void movieui_set_video_rect(int x, int y, int w, int h);
void movieui_tv_timer(int start);

// Pure parts of the screen (tests).
int movieui_volume_level(int volume);          // 0..20
int movieui_progress_x(int position, int duration);  // 0..476, -1 when not drawn
// Width a bitmap subtitle is drawn at on a screen, or -1 when it does not fit.
int movieui_bitmap_width(int width, int screen_width, int* ratio);
// Top line of the subtitle text box for the number of lines.
int movieui_subtitle_top(int base, int lines, int double_size);
// The two-class merge of the subtitle tick: which class lines are due and
// what is shown (UTF-8 in and out). Returns 1 when something is shown.
struct movieui_merge_t {
  const char* first_new;
  const char* second_new;
  const char* first_shown;
  const char* second_shown;
  bool first_due, second_due;
};
int movieui_merge_two(const movieui_merge_t& in, char* out, int size);
// What the screen last drew (tests and the state dump).
const uint16_t* movieui_subtitle_shown();
int movieui_subtitle_box(int* top, int* height);
int movieui_progress_drawn();
// The OSD bar's image (progress strip over the info line), 0 before it is built.
typedef struct _GdkPixbuf GdkPixbuf;
GdkPixbuf* movieui_osd_image();
// The TV output's 4-bit overlay plane (480 bytes a row).
const uint8_t* movieui_overlay_plane();
const char* movie_state_json();
// The subtitle time shift in ms (the popup menu's setting).
int subtitle_shift_get();
void subtitle_shift_set(int ms);

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* movie_app_module();
