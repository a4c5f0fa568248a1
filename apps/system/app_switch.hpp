// Moving between applications: going to a screen, leaving a player's screen,
// returning from a foreground viewer, handing playback over between players,
// resuming Recent Files entries and saving resume points.
//
// All of these run in the main loop (or a GUI-thread timer) with the toolkit
// lock held; they are not meant to be called from two threads at once.
#pragma once

#include <cstdint>

#include "core/app_state.hpp"

// Switch codes taken by app_goto and app_switch besides the application ids.
enum app_switch_code_t : int {
  APP_GO_BACK = 9000,             // resolved by app_goto from the current application
  APP_BACK_FROM_MAINMENU = 9010,  // re-enter the background player or reopen the main menu
  APP_MAINMENU_FROM_BROWSER = 9020,
  APP_BACK_FROM_MOVIE = 9110,     // stop the movie player and open the file browser
  APP_BACK_FROM_MUSIC = 9120,     // stop the music player and open the file browser
};

// app_leave types.
enum : int {
  APP_LEAVE_SCREEN = 0,   // leave the background player's screen, playback goes on
  APP_LEAVE_STOP = 1,     // stop it and open the file browser
  APP_LEAVE_FOR_USB = 2,  // stop it through the engine before a USB mode
};

// Players that reached this many seconds of playback leave a resume point
// when another application is shown.
constexpr int APP_RESUME_MIN_SECONDS = 21;

// 0 for the players 1, 2, 7, 14 (slot 0); 1 for the viewers and recorder
// 3, 6, 8, 15 (slot 1); -1 for every other id.
int app_slot_class(int id);

// Goes to an application or resolves a switch code; returns 1.
int app_goto(int id);
// Puts the id into its slot and shows it; code -3012 starts a player without
// its screen. Returns 1.
int app_switch(int id, int code);
// Leaves or stops the background player (APP_LEAVE_*); non-zero when a
// player was told to leave or stop.
int app_leave(int type);
// Returns from the foreground viewer (flag 1) or to the background player
// (flag 0); -1 with no effect when there is nothing to return to, else 1.
int app_back_from_viewer(int flag);
// Hands playback over to the movie player, music player or FM radio (1, 2, 7).
int app_handover(int id);
// Opens the Recent Files entry at index; with background set, playback
// starts without its screen. 1, or -1 when the entry's item is not found.
int app_resume_recent(int index, int background);
// Resumes the newest Recent Files entry of the kind, else opens the first
// file of the group from the start. 1, or -1 when there is nothing to open.
int app_resume_or_open(int kind, int group, int background);
// Stores Recent Files entries for the playing items before the target
// application is shown; -1 drops the target and played-time rules
// (shut-down, hand-over, leaving a player).
void app_save_resume_point(int target);
// Deletes a folder tree of the media file database (file browser); when
// the folder holds the playing movie or music file, the player leaves its
// screen and the engine is waited for first. The delete's result, -1 for a
// bad node or path.
int app_delete_node_tree(int node);
// Draws the status bar's viewer icon for the shown media and remembers it.
void app_set_media_kind(int id);
int app_media_kind();

// Clock used for the played-time rule and the local time of Recent Files
// entries (seconds; time() by default). Tests replace it; null restores.
void app_switch_set_clock(int64_t (*clock)());
// Pause used by app_leave after stopping through the engine (microseconds;
// a real sleep by default). Tests replace it; null restores.
void app_switch_set_pause(void (*pause_us)(int));
// The recorder's encoder stop app_leave calls when no engine command can stop
// a recording (the engine's rec_encoder_stop by default). Tests replace it;
// null restores.
void app_switch_set_encoder_stop(int (*stop)());

// ---- The resume points the players and viewers report ----

// What a player or viewer reports for its resume point.
struct app_resume_t {
  int64_t start_time;  // clock value when playback (or showing) began
  int32_t has_position;
  int32_t playing;
  int32_t position;     // seconds (players) or the viewer's position
  int32_t duration;     // seconds; total or page count for the viewers
  int32_t group;
  int32_t repeat_kind;  // movie: 3 while A-B repeat is set
  int32_t ab_point;     // A-B point (movie) or A-B value (music)
  int32_t boundary;     // music play boundary
  int32_t queue_pos;    // music position in its queue
  int32_t source;       // viewers and players: 1 when opened from a play list
  char path[512];       // device path, "/mnt/hdd/..."
};

// Each fills r and returns 1, or 0 when nothing is open.
int movie_get_resume(app_resume_t* r);
int music_get_resume(app_resume_t* r);
int textview_get_resume(app_resume_t* r);
int docview_get_resume(app_resume_t* r);



