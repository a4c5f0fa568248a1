// The music player: track selection, starting and stopping through the engine,
// the engine's notifications, the error notice with its automatic skip, the
// delayed actions, play/pause, seeking, A-B repeat and the keys.
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "apps/music/music.hpp"
#include "apps/common/app_module.hpp"
#include "apps/common/player_keys.hpp"
#include "apps/music/music_links.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/key.hpp"
#include "apps/system/app_players.hpp"
#include "core/msgq.hpp"
#include "core/sysdev.hpp"
#include "engine/engine.hpp"
#include "media/lyrics/lyrics.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"
#include "apps/popup/popup.hpp"
#include "apps/setup/setup.hpp"
#include "apps/system/app_status.hpp"
#include "apps/system/app_switch.hpp"
#include "core/volume.hpp"
#include "engine/engine_types.hpp"

// Runs the music player as a state machine driven from three sides: keys, messages from the shell
// and the engine, and one-shot timers. Keys and messages change g_music and the queue position,
// then music_read_info loads the track's data and music_start_track posts a command to the engine.
// The engine answers through music_on_engine_msg, which confirms the start, moves on at the end of
// a track or arms the error notice. Position, duration, path and the A-B range are shared with the
// engine through engine_shared, so they must be set before the command that uses them is posted.
music_state_t g_music;

namespace {

constexpr int kTimerPriority = 200;
constexpr int kNoticeMs = 500;
constexpr int kHoldMs = 1000;
constexpr int kCannotPlayStatus = -10;  // "Can't play this file."

int g_done = 0;
// Queue id from music_init; post() sends every player command through it, so nothing can be posted
// before music_init has succeeded.
int g_qid = -1;
// Remembered so that PLAYER_REENTER can put the same status icon back on a redrawn screen.
int g_last_command = 0;
std::time_t g_start_time = 0;
int g_delay_mode = 0;
int g_delay_value = 0;
// Raised once the player has been brought to a stop, and lowered by any message other than the
// four stop codes.
int g_stop_posted = 0;
// The state the last select press asked for; hold_run compares it with what the engine is really
// doing.
int g_desired_playing = 0;
// Counts the repeats of a held key. Seeking and volume share it, so it has to return to 0 when a
// key is released.
int g_repeat_count = 0;
lyrics_state_t g_lyrics;

// An id of 0 means that no timer is pending, and other methods test the ids for that. The run
// functions zero their own id first, so a source that has already fired is not removed a second
// time.
void remove_timer(unsigned& id) {
  if (id) g_source_remove(id);
  id = 0;
}

void post(int code, int arg = 0) { engine_post(ENG_MSG_TYPE_CMD, APP_MUSIC, code, arg, g_qid); }

int shuffle_on() { return env_get(ENV_MUSIC_SHUFFLE) == 1; }
int repeat_mode() { return env_get(ENV_MUSIC_REPEAT); }

// Sleeping with the toolkit lock held would freeze the screen, so the wait goes through
// app_sleep_unlocked when the lock is held. The plain branch splits the time: 500000 becomes 0 s
// and 500000 us.
void pause_unlocked(long us) {
  if (ui_lock_held())
    app_sleep_unlocked(us);
  else
    sleep_sec_usec(us / 1000000, us % 1000000);
}

// Blanks the tags, rates and length: a track whose information is not (yet)
// read shows none of them, rather than zero rates beside the length of the
// track before.
void draw_position_now() {
  // With the time display set to 1 the remaining time is shown: at 50 s of 200 s that is 150 s,
  // drawn as 0:02:30. A position past the end shows 0 rather than a negative time.
  int pos = engine_shared.position_s.load();
  int dur = engine_shared.duration_s.load();
  int t = env_get(ENV_TIME_DISPLAY) == 1 ? dur - pos : pos;
  if (t < 0) t = 0;
  musicui_elapsed_time(t / 3600, t / 60 % 60, t % 60);
  // The bar is 232 units long: 50 s of 200 s gives 58. The product is taken in 64 bits so that it
  // cannot overflow, and a zero duration or a position out of range leaves the bar untouched.
  if (dur > 0 && pos >= 0 && pos <= dur) musicui_progress(static_cast<int>(int64_t(pos) * 232 / dur));
}

void reset_info_areas() {
  musicui_tags(nullptr, nullptr, nullptr);
  musicui_rates(-1, -1);
  musicui_total_time(-1, 0, 0);
  // The time and the bar follow the position word: left as the progress
  // timer last drew them, the first song after the end of the queue showed
  // the last song's time (0:00:07 of 0:00:10), and a song that cannot be
  // played showed the song before it's time behind its error.
  draw_position_now();
}

void toggle_play();
int hold_fire(void*);
int notice_fire(void*);
int delay_fire(void*);
int delay_run();
void next_track();
void prev_track();

}  // namespace

// ---------------------------------------------------------------- small parts

lyrics_state_t* music_lyrics() { return &g_lyrics; }
int music_has_lyrics() { return g_lyrics.is_open && g_lyrics.present; }
playlist_t* music_play_list() { return dpl_list_for_kind(MUSIC_GROUP); }
int music_playlist_mode() { return env_get(ENV_MUSIC_PLAYLIST_ACTIVE) == 1; }

// Pause and the two jumps share one value of status_icon_309 and leave status_icon_291 alone, as
// does stop. Only an open sets both, and an unknown command clears both.
void music_set_status_icon(int command) {
  g_last_command = command;
  // -1: no status icon on the screen (a command that is none of these).
  int cell = -1;
  switch (command) {
    case ENG_CMD_OPEN: cell = 0; break;
    case ENG_CMD_PAUSE: cell = 2; break;
    case ENG_CMD_JUMP_FWD: cell = 3; break;
    case ENG_CMD_JUMP_BACK: cell = 4; break;
    case ENG_CMD_STOP: cell = 1; break;
    default: break;
  }
  musicui_status_icon(cell);
  if (command == ENG_CMD_OPEN) {
    status_icon_309(6);
    status_icon_291(1);
  } else if (command == ENG_CMD_PAUSE || command == ENG_CMD_JUMP_FWD || command == ENG_CMD_JUMP_BACK) {
    status_icon_309(5);
  } else if (command == ENG_CMD_STOP) {
    status_icon_309(7);
  } else {
    status_icon_309(STATUS_ICON_NONE);
    status_icon_291(STATUS_ICON_NONE);
  }
}

// The range is kept twice, in g_music for the keys and in engine_shared for the engine, and both
// copies must change together. The end point goes back to the full duration, so the cleared range
// spans the whole track.
void music_clear_ab() {
  g_music.ab_state = 0;
  engine_shared.ab_state = 0;
  engine_shared.ab_a_s = 0;
  engine_shared.ab_b_s = engine_shared.duration_s.load();
  musicui_ab_badge(0);
}

// Returns 1 on success, -2 without a queue and -1 when the entry is missing or deleted. The
// selection changes only on success, so after a failure current_node and node still name the
// previous track.
int music_select_current() {
  playlist_t* q = g_music.queue;
  if (!q || !q->items.ids) return -2;
  // The index comes from playlist_current_item and not from q->current, which counts in play order
  // and need not match the place in the item list.
  int index = playlist_current_item(q);
  if (index < 0) return -1;
  uint16_t id = q->items.ids[index];
  filedb_node_t* n = filedb_node(id);
  if (!n || n->deleted) return -1;
  g_music.current_node = id;
  g_music.node = n;
  musicui_counter(index + 1, q->items.count);
  return 1;
}

// Moves to the next entry and wraps at the end: with 3 tracks and current at 2, it goes to 0. Only
// end_of_track passes stop_rule, so a finished queue stops when repeat is 0, while a key press
// wraps and goes on.
void music_advance(int stop_rule) {
  playlist_t* q = g_music.queue;
  if (!q) return;
  int count = playlist_play_count(q);
  if (count <= 0) return;
  if (q->current + 1 >= count) {
    if (shuffle_on() && q->order) playq_shuffle(q, 0);
    // The position returns to the first entry even when the player is about to stop, so the next
    // play starts the queue from its beginning.
    q->current = 0;
    if (stop_rule && repeat_mode() == 0) {
      g_music.play_state = MUSIC_STOPPED;
      music_set_status_icon(ENG_CMD_STOP);
      app_arm_power_timers(0);
    }
  } else {
    q->current = static_cast<uint16_t>(q->current + 1);
  }
  music_select_current();
}

// Going back from entry 0 lands on the last one, with no new shuffle and no stop rule.
void music_go_back() {
  playlist_t* q = g_music.queue;
  if (!q) return;
  int count = playlist_play_count(q);
  if (count <= 0) return;
  q->current = static_cast<uint16_t>(q->current == 0 ? count - 1 : q->current - 1);
  music_select_current();
}

// Shows the pending argument: an error for a negative one (stored as the
// file's value), a warning otherwise.
void music_report(int) {
  int a = g_music.pending_arg.load();
  int shown_code = a;
  // A nonzero result replaces the raw code in the box only; the database still gets the raw value.
  int fallback = app_status_or_default(a, 0);
  if (fallback != 0) shown_code = fallback;
  if (a < 0) {
    // The database keeps 16 bits: a packed result word would lose its sign
    // there, so it is stored as the playback fallback.
    int16_t stored = a >= INT16_MIN ? static_cast<int16_t>(a) : static_cast<int16_t>(-10);
    // Storing the value is what makes the failure last: music_read_info looks it up first and does
    // not try to read a file whose value is negative.
    if (g_music.current_node) filedb_set_file_value(static_cast<unsigned>(g_music.current_node.load()), stored);
    int ps = g_music.play_state.load();
    // The two failed states remember whether the player was playing, so that music_read_info can
    // return to MUSIC_PLAYING or MUSIC_SELECTED once a readable track is reached.
    if (ps == MUSIC_PLAYING)
      g_music.play_state = MUSIC_FAILED_PLAYING;
    else if (ps >= 1 && ps <= 3)
      g_music.play_state = MUSIC_FAILED_IDLE;
    if (musicui_is_shown()) app_msgbox_show(TITLE_ERROR, shown_code, 0);
  } else if (musicui_is_shown()) {
    app_msgbox_show(TITLE_WARNING, shown_code, 2);
  }
  // A warning is used up once shown, but an error stays in pending_arg, where failed() and the
  // track methods look for it until a track is read or started successfully.
  if (a > 0) g_music.pending_arg = 0;
}

// Loads what is known of current_node into g_music, engine_shared and the screen. Mode 0 shows
// just the name and returns early, so pending_arg and the summary still belong to the track
// before; any other mode reads the file and renews both.
void music_read_info(int redraw, int album_mode) {
  if (!g_music.current_node) return;
  music_album_search(album_mode);
  unsigned node = static_cast<unsigned>(g_music.current_node.load());
  char path[FILEDB_PATH_BYTES] = {};
  if (filedb_full_path(node, path) >= 0) {
    // Copies the smaller of the two buffer sizes, and the next line ends the string in case the
    // path filled the target.
    std::memcpy(engine_shared.path, path, sizeof path < sizeof engine_shared.path ? sizeof path : sizeof engine_shared.path);
    engine_shared.path[sizeof engine_shared.path - 1] = 0;
  } else {
    // A path too long for the buffers names no file: the engine must not be
    // left with the previous track's path.
    engine_shared.path[0] = 0;
  }
  filedb_node_t* n = filedb_node(node);
  const uint16_t* name = n ? n->name : nullptr;
  if (album_mode == 0) {
    // Only the name is known until the track's information is read.
    reset_info_areas();
    musicui_title(name);
    return;
  }
  if (redraw) reset_info_areas();
  // The effects do not depend on the track, so they are drawn once for each drawing of the screen;
  // draw_screen clears the flag.
  if (!g_music.effects_drawn) {
    musicui_draw_effects(env_get(ENV_BBE), env_get(ENV_BBE + 1), env_get(ENV_BBE + 3), env_get(ENV_MP_ENHANCE));
    g_music.effects_drawn = 1;
  }
  musicui_title(name);
  int r = filedb_get_file_value(node);
  std::memset(&g_music.summary, 0, sizeof g_music.summary);
  // A negative value stored earlier skips the read and becomes the result directly, and an empty
  // path counts as a file that cannot be played.
  if (r >= 0) r = path[0] ? media_info_get(&g_music.summary, path) : kCannotPlayStatus;
  g_music.pending_arg = r;
  if (r >= 0) {
    g_music.after_error = 0;
    int d = static_cast<int>(g_music.summary.duration);
    // Splits seconds into hours, minutes and seconds: 3725 gives 1:02:05.
    musicui_total_time(d / 3600, d / 60 % 60, d % 60);
    // A busy engine may still be playing another track, so its duration is not overwritten here.
    if (!engine_is_busy()) engine_shared.duration_s = d;
    engine_shared.ab_b_s = d;
    // A readable track ends a run of failures and restores the state that music_report had set
    // aside.
    if (g_music.play_state == MUSIC_FAILED_IDLE) g_music.play_state = MUSIC_SELECTED;
    if (g_music.play_state == MUSIC_FAILED_PLAYING) g_music.play_state = MUSIC_PLAYING;
    musicui_tags(g_music.summary.title, g_music.summary.album, g_music.summary.artist);
  } else {
    static const uint16_t kUnknown[] = {'U', 'n', 'k', 'n', 'o', 'w', 'n', 0};
    // Records which way to skip: 2 goes on backwards after a previous key, 1 goes forwards in the
    // other cases. notice_run acts on it, so a run of bad files is crossed in the direction the
    // user was moving.
    g_music.after_error = g_music.last_nav == MUSIC_NAV_PREV ? 2 : 1;
    musicui_tags(kUnknown, kUnknown, kUnknown);
    music_report(1);
  }
  musicui_rates(static_cast<int>(g_music.summary.bit_rate / 1000), static_cast<int>(g_music.summary.sample_rate / 1000));
}

// Returns 1 once a command is posted, or the negative status if the track cannot be read. On
// failure nothing is posted and no notice is started; the caller decides whether an automatic skip
// should follow.
int music_start_track(int command) {
  musicui_clear_lyrics();
  // A restart plays the track that is already loaded, so its information, lyrics and A-B range are
  // kept.
  if (command == ENG_CMD_RESTART) {
    post(ENG_CMD_RESTART);
    music_set_status_icon(ENG_CMD_OPEN);
    music_screen_timers(0);
    return 1;
  }
  music_screen_timers(1);
  engine_shared.open_progress = 0;
  // The next and previous keys raise abort to break off the current track; it has to be down again
  // before the new command is posted.
  engine_shared.abort = 0;
  music_clear_ab();
  lyrics_close(&g_lyrics);
  std::memset(&g_lyrics, 0, sizeof g_lyrics);
  // Must come before the lines below: it fills the path and type the lyrics are opened with, and
  // the duration the resume position is checked against.
  music_read_info(1, 1);
  if (g_music.pending_arg.load() < 0) {
    g_music.opening = 0;
    return g_music.pending_arg.load();
  }
  g_music.list_position = playlist_current_item(g_music.queue);
  lyrics_open(&g_lyrics, engine_shared.path, g_music.summary.type);
  int resume = g_music.resume_position;
  // A resume position inside the track turns the open into a reopen at that second: 90 in a 240 s
  // track starts at 90, while 300 is ignored and the track starts normally. It is cleared after
  // the post, so it serves one start only.
  if (command == ENG_CMD_OPEN && resume > 0 && resume < engine_shared.duration_s.load()) {
    command = ENG_CMD_REOPEN;
    engine_shared.position_s = resume;
  }
  post(command);
  g_music.resume_position = 0;
  return 1;
}

// Arms the automatic skip after an error. A stopped player gets none, which is also how next_track
// ends a run of unplayable files.
void music_notice_start() {
  if (g_music.play_state.load() == MUSIC_STOPPED) return;
  app_arm_power_timers(0);
  app_set_popup_flag(1);
  remove_timer(g_music.notice_timer);
  g_music.notice_timer = ui_timeout_add(kNoticeMs, notice_fire, nullptr, kTimerPriority);
}

namespace {

void end_of_track() {
  // A seek that began as the track ran out asked the engine to pause a track
  // that had already stopped: the engine keeps that stop as the state to go
  // back to, and the resume the key's release posts would stop the next track
  // as soon as it plays, with the player still showing it as playing. The
  // seek ends with its track; a key still held starts a new one in the next.
  if (g_music.seek_active) {
    g_music.seek_active = 0;
    g_repeat_count = 0;
  }
  engine_shared.position_s = 0;
  g_music.after_error = 0;
  g_music.last_nav = MUSIC_NAV_NONE;
  // Set before music_advance, which reports the end of the queue by changing it to MUSIC_STOPPED;
  // the test below relies on that.
  g_music.play_state = MUSIC_PLAYING;
  music_set_status_icon(ENG_CMD_STOP);
  music_screen_timers(1);
  music_advance(1);
  if (g_music.play_state.load() == MUSIC_PLAYING) {
    if (music_start_track(ENG_CMD_OPEN) < 0) music_notice_start();
  } else {
    // The queue is finished: the first track is shown, ready to be played, but not started.
    music_read_info(1, 4);
  }
  music_clear_ab();
}

// Runs when the notice time is over. after_error chooses the direction; 0 means playback failed
// without a track key before it, and the track is then treated as ended, so the stop rule at the
// end of the queue applies.
int notice_run() {
  g_music.notice_timer = 0;
  if (g_app_state.box_state.load() != 0) app_msgbox_close(0);
  switch (g_music.after_error) {
    case 1: next_track(); break;
    case 2: prev_track(); break;
    default: end_of_track(); break;
  }
  app_arm_power_timers(0);
  app_set_popup_flag(0);
  return 0;
}

}  // namespace

// Puts an action off until the keys come to rest. Each call replaces the pending one, whatever its
// mode, because all modes share one timer: five quick presses of next move five entries but open
// only the last track.
void music_delay_action(int mode, int value) {
  remove_timer(g_music.delay_timer);
  g_delay_mode = mode;
  g_delay_value = value;
  int ms = 1000;
  if (mode == MUSIC_DELAY_TRACK) {
    if (engine_is_busy()) engine_command_wait(ENG_CMD_PAUSE);
    engine_shared.position_s = 0;
    // After an error there is no key burst to wait for, so the skip goes on after 250 ms instead
    // of a second.
    ms = g_music.after_error ? 250 : 1000;
  } else if (mode == MUSIC_DELAY_SPEED) {
    ms = 500;
    // The new speed is stored at once, while the engine hears of it only when the timer fires.
    g_music.speed = value;
  }
  g_music.delay_timer = ui_timeout_add(static_cast<guint>(ms), delay_fire, nullptr, kTimerPriority);
}

namespace {

int notice_fire(void*) { return player_locked_timeout(notice_run); }

int delay_fire(void*) { return player_locked_timeout(delay_run); }

// Carries out the action put off by music_delay_action. seek_end also calls it directly, after
// setting g_delay_mode itself, which avoids the reset of the position to 0.
int delay_run() {
  g_music.delay_timer = 0;
  int mode = g_delay_mode;
  g_delay_mode = 0;
  if (mode == MUSIC_DELAY_TRACK) {
    musicui_clear_lyrics();
    // The track keys read only the name, so the full information is read here, for the one track
    // the user settled on. It also renews after_error, tested next.
    music_read_info(0, 1);
    if (g_music.after_error && !g_music.opening.load()) {
      music_notice_start();
    } else if (g_music.play_state.load() == MUSIC_PLAYING) {
      // After a seek the track must open at the position reached, so it is reopened; after a next
      // or previous key it starts from the beginning.
      if (g_music.last_nav == MUSIC_NAV_SEEK)
        music_start_track(ENG_CMD_REOPEN);
      else
        music_start_track(ENG_CMD_OPEN);
    } else if (g_music.last_nav == MUSIC_NAV_NEXT || g_music.last_nav == MUSIC_NAV_PREV) {
      engine_shared.position_s = 0;
      music_read_info(1, 4);
      g_stop_posted = 1;
    } else if (g_music.last_nav == MUSIC_NAV_SEEK) {
      music_album_search(4);
    }
  } else if (mode == MUSIC_DELAY_ALBUM) {
    music_album_search(4);
  } else if (mode == MUSIC_DELAY_SPEED) {
    // Only an active music player with a track has the speed posted as a command; otherwise it is
    // handed to the engine by a direct call.
    if (app_slot_get(SLOT_BACKGROUND) == APP_MUSIC && g_music.current_node)
      post(ENG_CMD_SPEED, g_music.speed);
    else
      engine_set_music_speed(g_music.speed);
  }
  return 0;
}

void cancel_notice() { remove_timer(g_music.notice_timer); }

// Selects the next track at once but leaves opening it to the delayed action. Called for the right
// key and for the skip after an error.
void next_track() {
  music_screen_timers(1);
  cancel_notice();
  int ps = g_music.play_state.load();
  // States 1 to 3 become MUSIC_SELECTED. delay_run starts a track only in MUSIC_PLAYING, so a
  // paused player moves to the next track without beginning to play.
  if (ps >= 1 && ps <= 3) g_music.play_state = MUSIC_SELECTED;
  g_music.last_nav = MUSIC_NAV_NEXT;
  music_set_status_icon(ENG_CMD_STOP);
  music_advance(0);
  music_read_info(0, 0);
  // pending_arg still holds the status of the track being left, since mode 0 does not renew it. If
  // that one failed and the queue has wrapped to its start with repeat off, the player stops;
  // otherwise a queue of unplayable files would be skipped through without end.
  if (g_music.queue && g_music.queue->current == 0 && g_music.pending_arg.load() < 0 && repeat_mode() == 0)
    g_music.play_state = MUSIC_STOPPED;
  // A pending delay means an earlier press of the same burst has already done this.
  if (!g_music.delay_timer) {
    sysdev_disk_power_on();
    music_clear_ab();
  }
  if (g_music.pending_arg.load() < 0) g_music.after_error = 1;
  music_delay_action(MUSIC_DELAY_TRACK, 0);
}

// Goes to the previous track only within the first four seconds and without an A-B range: at 3 s
// it goes back, at 4 s it returns to the start of the current one.
void prev_track() {
  cancel_notice();
  if (g_music.play_state.load() == MUSIC_SEEKED) g_music.play_state = MUSIC_SELECTED;
  if (g_music.ab_state == 0 && engine_shared.position_s.load() < 4) {
    if (g_music.play_state.load() == MUSIC_PAUSED) g_music.play_state = MUSIC_SELECTED;
    engine_shared.abort = 1;
    g_music.last_nav = MUSIC_NAV_PREV;
    music_set_status_icon(ENG_CMD_STOP);
    music_screen_timers(1);
    music_go_back();
    music_read_info(0, 0);
    if (!g_music.delay_timer) {
      sysdev_disk_power_on();
      music_clear_ab();
    }
    if (g_music.pending_arg.load() < 0) g_music.after_error = 2;
    music_delay_action(MUSIC_DELAY_TRACK, 0);
    return;
  }
  sysdev_disk_power_on();
  musicui_clear_lyrics();
  if (g_music.play_state.load() == MUSIC_PLAYING) {
    music_start_track(ENG_CMD_RESTART);
  } else {
    // With nothing playing only the position word moves, to point A if one is set; play later
    // continues from there.
    engine_shared.position_s = g_music.ab_state ? engine_shared.ab_a_s.load() : 0;
    draw_position_now();
  }
}

bool failed() { return g_music.pending_arg.load() < 0 || g_music.play_state.load() < 0; }

// Decides by whether the engine is busy, not by play_state, so it reverses what is really
// happening. A failed track can be paused but not started.
void toggle_play() {
  if (engine_is_busy()) {
    post(ENG_CMD_PAUSE);
    music_screen_timers(1);
    music_set_status_icon(ENG_CMD_PAUSE);
    g_music.play_state = MUSIC_PAUSED;
    return;
  }
  if (failed()) return;
  music_set_status_icon(ENG_CMD_OPEN);
  music_screen_timers(0);
  switch (g_music.play_state.load()) {
    case MUSIC_PLAYING:
    case MUSIC_PAUSED: {
      int pos = engine_shared.position_s.load();
      bool at_b = g_music.ab_state != 0 && pos == engine_shared.ab_b_s.load();
      // Position 0, or a position resting exactly on point B, has nothing left to continue, so the
      // track or range is restarted; any other position is resumed.
      post(pos != 0 && !at_b ? ENG_CMD_PLAY : ENG_CMD_RESTART);
      break;
    }
    case MUSIC_SELECTED:
    case MUSIC_STOPPED:
      // Breaks off whatever the engine may still be doing; music_start_track lowers it again
      // before it posts the open.
      engine_shared.abort = 1;
      music_start_track(ENG_CMD_OPEN);
      break;
    case MUSIC_SEEKED:
      music_start_track(ENG_CMD_REOPEN);
      break;
    default: break;
  }
  g_music.play_state = MUSIC_PLAYING;
}

// A second after the last select press, brings the engine into line with g_desired_playing. If
// they already agree, only the screen timers are set.
int hold_run() {
  g_music.hold_timer = 0;
  if (engine_is_busy() != (g_desired_playing ? 1 : 0))
    toggle_play();
  else
    music_screen_timers(g_desired_playing ? 0 : 1);
  return 0;
}

int hold_fire(void*) { return player_locked_timeout(hold_run); }

// The first press acts at once; presses within the next second only flip the wish and the icon and
// restart the timer. Playing, then two quick presses: the first pauses and sets the wish to 0, the
// second sets it to 1, and hold_run finds the engine idle and plays again.
void play_pause() {
  if (g_music.opening.load() || failed()) return;
  int before = g_music.play_state.load();
  if (!g_music.hold_timer) {
    g_desired_playing = engine_is_busy();
    toggle_play();
  }
  if (before == MUSIC_PLAYING || before == MUSIC_PAUSED) {
    g_desired_playing = g_desired_playing >= 1 ? 0 : 1;
    music_set_status_icon(g_desired_playing ? ENG_CMD_OPEN : ENG_CMD_PAUSE);
    if (!g_desired_playing) music_screen_timers(1);
    remove_timer(g_music.hold_timer);
    g_music.hold_timer = ui_timeout_add(kHoldMs, hold_fire, nullptr, kTimerPriority);
  }
}

// A left or right key held down: one step of the seek.
void seek_step(int forward) {
  if (g_music.opening.load() || g_music.play_state.load() > 3) return;
  if (!g_music.seek_active) {
    remove_timer(g_music.hold_timer);
    sysdev_disk_power_on();
    musicui_clear_lyrics();
    // A track change is still waiting for its timer. The seek takes it over: the timer goes, and
    // the full information is read now because the steps need the duration.
    if (g_music.last_nav != MUSIC_NAV_NONE) {
      g_music.last_nav = MUSIC_NAV_SEEK;
      remove_timer(g_music.delay_timer);
      music_read_info(1, 1);
    }
    music_set_status_icon(forward ? ENG_CMD_JUMP_FWD : ENG_CMD_JUMP_BACK);
    g_music.seek_active = 1;
    // Steps start at 2 seconds. The seek timer is shortened at the sixth step and the step grows
    // to 4 seconds after the forty-sixth, so a long hold moves faster.
    g_music.seek_step = 2;
    music_screen_timers(1);
    musicui_seek_timer(250);
    post(ENG_CMD_SCAN);
  }
  int pos = engine_shared.position_s.load();
  int dur = engine_shared.duration_s.load();
  bool bad = g_music.pending_arg.load() < 0;
  if (!forward) {
    pos -= g_music.seek_step;
    // Seeking back past the start enters the previous track at its end: from 2 s a step of 2 gives
    // 0, and a previous track of 180 s continues from 180.
    if (pos < 1 || bad) {
      music_go_back();
      music_read_info(1, 1);
      if (g_music.pending_arg.load() >= 0) {
        sleep_sec_usec(0, 50000);
        engine_shared.position_s = engine_shared.duration_s.load() > 0 ? static_cast<int>(g_music.summary.duration) : 0;
        if (g_music.play_state.load() != MUSIC_PLAYING) g_music.play_state = MUSIC_SEEKED;
        // Marks that the track has changed, so seek_end reopens it instead of ending a scan in the
        // old one.
        g_music.last_nav = MUSIC_NAV_SEEK;
      }
    } else {
      engine_shared.position_s = pos;
      if (g_music.play_state.load() == MUSIC_SELECTED) g_music.play_state = MUSIC_SEEKED;
    }
  } else {
    pos += g_music.seek_step;
    // Reaching the end enters the next track at 0: 198 plus 2 in a 200 s track is already past it.
    // The queue wraps here without the stop rule.
    if (pos >= dur || bad) {
      music_advance(0);
      music_read_info(1, 1);
      engine_shared.position_s = 0;
      if (g_music.play_state.load() == MUSIC_PAUSED) g_music.play_state = MUSIC_SEEKED;
      if (g_music.play_state.load() == MUSIC_PLAYING) g_music.last_nav = MUSIC_NAV_SEEK;
    } else {
      engine_shared.position_s = pos;
      if (g_music.play_state.load() == MUSIC_SELECTED) g_music.play_state = MUSIC_SEEKED;
    }
  }
  if (g_repeat_count == 5) musicui_seek_timer(10);
  if (g_repeat_count == 45) g_music.seek_step = 4;
  // Seeking outside the A-B range gives the range up.
  if (g_music.ab_state) {
    int p = engine_shared.position_s.load();
    if (p < engine_shared.ab_a_s.load() || p > engine_shared.ab_b_s.load()) music_clear_ab();
  }
  ++g_repeat_count;
  draw_position_now();
}

// Settles the seek when the key is released. The same track just ends its scan, a changed track is
// reopened at the position reached if the player is playing, and otherwise only its information is
// shown.
void seek_end(int forward) {
  if (forward) engine_shared.abort = 0;
  remove_timer(g_music.delay_timer);
  if (g_music.pending_arg.load() < 0) {
    g_music.after_error = forward ? 1 : 2;
  } else if (g_music.last_nav == MUSIC_NAV_NONE &&
             (g_music.play_state.load() == MUSIC_PLAYING || g_music.play_state.load() == MUSIC_PAUSED)) {
    post(ENG_CMD_SCAN_END);
  } else if (g_music.last_nav != MUSIC_NAV_NONE) {
    if (g_music.play_state.load() == MUSIC_PLAYING)
      music_start_track(ENG_CMD_REOPEN);
    else {
      g_delay_mode = MUSIC_DELAY_TRACK;
      delay_run();
    }
  }
  if (g_music.play_state.load() == MUSIC_PLAYING) {
    music_set_status_icon(ENG_CMD_OPEN);
    music_screen_timers(0);
  } else {
    music_set_status_icon(ENG_CMD_PAUSE);
    music_screen_timers(1);
  }
  g_repeat_count = 0;
  g_music.seek_active = 0;
}

// Each press takes the next step: set A, set B, clear. With A at 30 s, a press at 30 does nothing
// and one at 45 gives the range 30 to 45. End points are stored before the state, so the state
// does not announce a range that is not yet set.
void ab_repeat() {
  if (g_music.opening.load() || g_music.play_state.load() == MUSIC_STOPPED || failed()) return;
  int pos = engine_shared.position_s.load();
  int dur = engine_shared.duration_s.load();
  if (g_music.ab_state == 0) {
    sysdev_disk_power_on();
    if (pos > 0 && pos < dur) {
      engine_shared.ab_a_s = pos;
      engine_shared.ab_b_s = dur;
      g_music.ab_state = 1;
      engine_shared.ab_state = 1;
      musicui_ab_badge(1);
    }
  } else if (g_music.ab_state == 1) {
    if (pos > engine_shared.ab_a_s.load()) {
      engine_shared.ab_b_s = pos;
      g_music.ab_state = 2;
      engine_shared.ab_state = 2;
      musicui_ab_badge(2);
    }
  } else {
    g_music.ab_state = 0;
    engine_shared.ab_state = 0;
    engine_shared.ab_b_s = dur;
    engine_shared.ab_a_s = 0;
    musicui_ab_badge(0);
  }
}

// Leaves the screen while music plays on. The app slots are released only if the player is stopped
// or failed; otherwise it stays the background app.
void back_key() {
  sysdev_disk_power_on();
  music_screen_timers(2);
  musicui_leave();
  g_music.screen_shown = 0;
  if (g_music.play_state.load() == MUSIC_STOPPED || failed()) {
    if (app_slot_get(SLOT_BACKGROUND) == APP_MUSIC) app_slot_set(SLOT_BACKGROUND, -1);
    app_slot_set(SLOT_FOREGROUND, -1);
    g_app_state.shown_media_app = -1;
  }
  player_back_to_browser(music_playlist_mode(), MUSIC_GROUP, g_music.list_position, g_music.group,
                         g_music.current_node.load(), g_music.opening.load() != 0);
}

// Draws the whole screen and the remembered parts the player owns; the
// track's information follows (music_read_info).
void draw_screen() {
  if (!musicui_is_shown()) {
    musicui_draw_screen();
    // A newly drawn screen has no effects on it yet; this makes music_read_info draw them.
    g_music.effects_drawn = 0;
  }
  g_music.screen_shown = 1;
  musicui_draw_badges(env_get(ENV_MUSIC_BOUNDARY), repeat_mode(), env_get(ENV_MUSIC_SHUFFLE));
  if (g_music.queue) {
    int index = playlist_current_item(g_music.queue);
    if (index >= 0) musicui_counter(index + 1, g_music.queue->items.count);
  }
  if (g_music.ab_state == 0) {
    engine_shared.ab_state = 0;
    engine_shared.ab_a_s = 0;
  }
  musicui_ab_badge(g_music.ab_state);
}

}  // namespace

// ---------------------------------------------------------------- shell entries

int music_init() {
  if (g_done) return 1;
  g_music.queue_root = 0;
  g_music.after_error = 0;
  g_music.pending_arg = 0;
  g_music.list_position = 0;
  g_music.boundary = 0;
  g_music.hold_timer = g_music.delay_timer = g_music.notice_timer = 0;
  // Stands for never started; the first PLAYER_START turns it into 0.
  g_music.ab_state = -1;
  g_music.resume_position = 0;
  g_music.last_nav = 0;
  g_music.play_state = 0;
  g_music.state_word = 0;
  g_music.seek_step = 0;
  g_music.seek_active = 0;
  g_music.effects_drawn = 0;
  g_music.opening = 0;
  g_music.screen_shown = 0;
  g_music.speed = -1;
  g_music.current_node = 0;
  g_music.group = 0;
  g_music.node = nullptr;
  g_music.album_path = nullptr;
  g_music.queue = nullptr;
  std::memset(&g_music.summary, 0, sizeof g_music.summary);
  std::memset(&g_lyrics, 0, sizeof g_lyrics);
  g_qid = msgq_open(MSGQ_KEY_ENGINE);
  if (g_qid < 0) return -1;
  g_done = 1;
  return 1;
}

// Supplies the argument that music_report later shows, so it must be set before the message it
// belongs to is handled.
void music_set_engine_arg(int arg) { g_music.pending_arg = arg; }

// Handles both the shell's player commands and the engine's notes. The notes take the toolkit lock
// themselves before they draw. The result is 1 except where a start or a file action returns its
// own.
int music_on_engine_msg(int code) {
  if (code != PLAYER_STOP && code != PLAYER_LEAVE_SCREEN && code != PLAYER_STOP_TO_BROWSER &&
      code != PLAYER_STOP_FOR_USB)
    g_stop_posted = 0;
  int result = 1;
  switch (code) {
    case PLAYER_REENTER: {
      // Read before state_word is cleared below. After the menu popup it is 1, and the screen
      // timers are then not restarted here.
      bool was_normal = g_music.state_word.load() == 0;
      draw_screen();
      // With no picture known yet the search waits half a second, with the
      // toolkit lock released, before the information and album are read.
      if (music_album_image_path()[0] == 0) pause_unlocked(500000);
      music_read_info(0, 2);
      if (engine_is_busy() && was_normal) music_screen_timers(0);
      g_music.state_word = 0;
      music_set_status_icon(g_last_command);
      break;
    }
    case PLAYER_RETURN_FROM_VIEWER:
      music_screen_timers(1);
      musicui_leave();
      g_music.screen_shown = 0;
      break;
    case PLAYER_START:
    case PLAYER_START_BACKGROUND: {
      sysdev_req43();
      sysdev_effect_enable(0);
      volume_mute_loud_video();
      g_start_time = 0;
      g_music.pending_arg = 0;
      g_music.after_error = 0;
      g_music.boundary = env_get(ENV_MUSIC_BOUNDARY);
      // Stays up until the engine reports a start, an end or an error, or until the start fails;
      // meanwhile most keys are ignored and an engine error leads to no automatic skip.
      g_music.opening = 1;
      g_music.play_state = MUSIC_PLAYING;
      g_music.last_nav = MUSIC_NAV_NONE;
      if (g_music.ab_state < 0) g_music.ab_state = 0;
      if (app_slot_get(SLOT_BACKGROUND) != APP_MUSIC) app_slot_set(SLOT_BACKGROUND, APP_MUSIC);
      status_icon_291(1);
      g_music.state_word = 0;
      if (!g_music.queue) g_music.queue = playq_of_group(MUSIC_GROUP);
      music_select_current();
      if (code == PLAYER_START) {
        draw_screen();
        music_read_info(0, 1);
      } else {
        musicui_leave();
        g_music.screen_shown = 0;
      }
      // Shows stop until the engine confirms with ENG_NOTE_STARTED, which sets the open icon.
      music_set_status_icon(ENG_CMD_STOP);
      pause_unlocked(250000);
      // A file the user opened that cannot be played keeps its "Error" box
      // until a key: no notice, so no automatic skip takes the box away.
      result = music_start_track(ENG_CMD_OPEN);
      g_music.group = kvnavi_get_group();
      if (g_music.group != MUSIC_GROUP && g_music.group != 1) g_music.group = MUSIC_GROUP;
      break;
    }
    case PLAYER_STOP:
    case PLAYER_LEAVE_SCREEN:
    case PLAYER_STOP_TO_BROWSER:
    case PLAYER_STOP_FOR_USB: {
      app_set_start_reason(0);
      engine_shared.abort = 0;
      g_music.opening = 0;
      music_screen_timers(1);
      // A pending track change, play/pause hold or error notice would, when
      // it fires after the stop, open a track or play again: a stopped
      // player would start by itself. They go with the stop.
      remove_timer(g_music.delay_timer);
      remove_timer(g_music.hold_timer);
      remove_timer(g_music.notice_timer);
      // After a failure there is nothing to stop in the engine, so no command is posted and the
      // failed state is kept.
      if (g_music.pending_arg.load() >= 0 && g_music.play_state.load() >= 0) {
        g_music.play_state = MUSIC_STOPPED;
        // The USB stop is posted without waiting; the other stops wait for the engine before they
        // go on.
        if (code == PLAYER_STOP_FOR_USB) {
          post(ENG_CMD_STOP_5030);
        } else {
          post(ENG_CMD_STOP);
          engine_command_wait(-1);
        }
        music_set_status_icon(ENG_CMD_STOP);
        g_stop_posted = 1;
        lyrics_close(&g_lyrics);
        music_clear_ab();
      }
      // If the screen is still shown, the player stays on it, stopped and with its track; if not,
      // it gives up the icons and the background slot.
      if (code == PLAYER_LEAVE_SCREEN) {
        if (musicui_is_shown()) {
          music_set_status_icon(ENG_CMD_STOP);
          g_music.play_state = MUSIC_STOPPED;
        } else {
          status_icon_291(STATUS_ICON_NONE);
          status_icon_309(STATUS_ICON_NONE);
          app_slot_set(SLOT_BACKGROUND, -1);
        }
      } else {
        status_icon_291(STATUS_ICON_NONE);
        status_icon_309(STATUS_ICON_NONE);
        musicui_leave();
        g_music.screen_shown = 0;
        // Without a current node music_not_playing returns 1 and the remote keys treat the player
        // as inactive.
        g_music.current_node = 0;
      }
      engine_set_gain_offset(0);
      break;
    }
    case ENG_NOTE_STARTED: {
      // Only the first track after PLAYER_START sets the time, so it marks the start of the
      // listening session and not of each track.
      if (g_start_time == 0) g_start_time = time(nullptr);
      g_music.after_error = 0;
      g_music.last_nav = MUSIC_NAV_NONE;
      g_music.opening = 0;
      g_music.pending_arg = 0;
      volume_fade_in_video();
      ui_lock_section lock;
      music_set_status_icon(ENG_CMD_OPEN);
      music_screen_timers(0);
      if (!g_stop_posted) music_album_search(4);
      break;
    }
    case ENG_NOTE_ENDED: {
      ui_lock_section lock;
      g_music.opening = 0;
      // A track that ended while the player was being stopped (back pressed
      // as the song ran out) leaves the player stopped: no next track, and no
      // screen or notice brought back over the one the user went to.
      if (g_music.play_state.load() == MUSIC_STOPPED) break;
      end_of_track();
      break;
    }
    case ENG_NOTE_ERROR: {
      ui_lock_section lock;
      music_report(0);
      if (!g_music.opening.load()) {
        // Keeps the skip going in the direction of the last track key. The test above must come
        // before opening is cleared, as it tells a failed open from a later error.
        g_music.after_error = g_music.last_nav == MUSIC_NAV_NEXT ? 1 : g_music.last_nav == MUSIC_NAV_PREV ? 2 : 0;
        music_notice_start();
      }
      g_music.opening = 0;
      break;
    }
    case ENG_NOTE_INFO: {
      ui_lock_section lock;
      music_report(0);
      break;
    }
    case ENG_NOTE_STOPPED_5025: {
      ui_lock_section lock;
      result = music_file_action_resume();
      break;
    }
    case ENG_NOTE_RESTARTED: {
      ui_lock_section lock;
      musicui_clear_lyrics();
      break;
    }
    default: break;
  }
  return result;
}

namespace {

// One more step of a held up or down key.
void volume_repeat(int dir) {
  player_volume_repeat(&g_repeat_count, g_music.opening.load() != 0);
  if (dir > 0) app_volume_up();
  else app_volume_down();
}

const player_key_ops_t kMusicKeys = {
    [](int dir) { seek_step(dir > 0); },
    [](int dir) {
      // end_of_track may already have ended the seek while the key was held; the release must then
      // post nothing.
      if (g_music.seek_active) seek_end(dir > 0);
    },
    volume_repeat,
    [] { g_repeat_count = 0; },
    [] {
      if (musicui_is_shown()) app_back_from_viewer(1);
    },
};

}  // namespace

int music_key_entry(int key) { return player_key_entry(music_key_handler, key); }

int music_key_handler(int key) {
  key &= KEY_WORD_MASK;
  // During an error notice any key only cancels the automatic skip and is used up by that.
  if (g_music.notice_timer) {
    music_close(0);
    return 1;
  }
  if (player_keys_run(kMusicKeys, key)) return 1;
  bool opening = g_music.opening.load() != 0;
  switch (key) {
    case KEY_SELECT: play_pause(); break;
    case key_word(KEY_STATE_LONG, KEY_SELECT): music_long_select(); break;
    case KEY_BACK: back_key(); break;
    case KEY_LEFT:
      if (!opening) prev_track();
      break;
    case KEY_RIGHT:
      if (!opening) {
        // Breaks off the current track at once; prev_track raises the same flag itself, and only
        // when it really changes the track.
        engine_shared.abort = 1;
        next_track();
      }
      break;
    case KEY_UP: app_volume_up(); break;
    case KEY_DOWN: app_volume_down(); break;
    case KEY_FUNCTION: music_bookmark(); break;
    case KEY_MENU:
      if (!opening) {
        // Tells PLAYER_REENTER that the screen was left for the popup.
        g_music.state_word = 1;
        popup_select_context(1);
        app_goto(APP_POPUP);
      }
      break;
    case KEY_NINTH: ab_repeat(); break;
    default: break;
  }
  return 1;
}

// Maps the remote's fewer keys onto the player: its back key works the A-B repeat, and its
// function key steps through the equalizer presets. Select resumes or opens music when the player
// is not active.
int music_remote_key(int key) {
  key = player_remote_word(key);
  bool active = app_slot_get(SLOT_BACKGROUND) == APP_MUSIC && g_music.current_node.load() != 0;
  switch (key) {
    case key_word(KEY_STATE_LONG, KEY_SELECT):
    case KEY_SELECT:
      if (active) return music_key_handler(key);
      return app_resume_or_open(2, MUSIC_GROUP, 0);
    case KEY_BACK:
      if (active) return music_key_handler(KEY_NINTH);
      return 1;
    case key_word(KEY_STATE_LONG, KEY_NINTH): return music_key_handler(key);
    case KEY_FUNCTION: {
      if (!active) return 1;
      int preset = env_get(ENV_EQ_PRESET);
      if (preset < 0 || preset > 6) preset = 0;
      // Steps through presets 0 to 6 and wraps, so 6 leads to 0. A stored value out of range
      // counts as 0 and leads to 1.
      int p = (preset + 1) % 7;
      int bands[5];
      // Each preset owns five consecutive settings: preset 2 uses offsets 10 to 14.
      for (int i = 0; i < 5; ++i) bands[i] = env_get(ENV_EQ_BANDS + 5 * p + i);
      musicui_draw_eq(p, bands);
      env_set(ENV_EQ_PRESET, p);
      if (app_current_id() == APP_SETUP) setup_notify_change(ENV_EQ_PRESET, p);
      engine_set_equalizer(bands[0], bands[1], bands[2], bands[3], bands[4]);
      return 1;
    }
    default:
      if (active && player_remote_seek_key(key)) return music_key_handler(key);
      return 1;
  }
}

// Cancels a pending error notice and undoes its popup flag; without a notice it does nothing. The
// failed track stays selected.
void music_close(int) {
  if (!g_music.notice_timer) return;
  remove_timer(g_music.notice_timer);
  g_music.opening = 0;
  app_set_popup_flag(0);
  app_arm_power_timers(0);
}

int music_get_state() { return g_music.state_word.load(); }
int music_get_play_state() { return g_music.play_state.load(); }
int music_get_group() { return g_music.group; }
void music_set_group(int group) { g_music.group = group == 1 ? 1 : MUSIC_GROUP; }
int music_get_boundary() { return g_music.boundary; }
std::time_t music_get_start_time() { return g_start_time; }
int music_get_list_position() { return g_music.list_position; }
int music_has_position() { return g_music.pending_arg.load() >= 0 && g_start_time != 0; }

// A paused player counts as playing here; only a stop, a missing track or the loss of the
// background slot gives 1.
int music_not_playing() {
  if (g_music.current_node.load() != 0 && g_music.play_state.load() != MUSIC_STOPPED &&
      app_slot_get(SLOT_BACKGROUND) == APP_MUSIC)
    return 0;
  return 1;
}

int music_folder_depth() {
  int d = filedb_depth_between(static_cast<unsigned>(g_music.current_node.load()), g_music.queue_root);
  // A negative depth, when the two nodes cannot be related, is taken as 1.
  return d < 0 ? 1 : d;
}

// Called by the queue actions when a stop they asked for is done.
void music_mark_stop_posted() { g_stop_posted = 1; }
void music_reset_start_time() { g_start_time = 0; }

int music_get_engine_arg() { return g_music.pending_arg.load(); }
int music_get_queue_position() { return g_music.queue ? g_music.queue->current : 0; }

namespace {
// Entries are matched by position, so their order must follow app_module_t. music_on_engine_msg
// fills two places, which is why it handles shell commands and engine notes alike.
const app_module_t kMusicModule = {
    APP_MUSIC,          "music",
    music_init,         music_on_engine_msg,
    music_key_entry,    music_on_engine_msg,
    music_set_engine_arg, music_close,
    music_remote_key,   music_get_state,
    music_get_play_state, music_get_engine_arg,
    music_get_start_time, music_get_group,
    music_get_boundary, music_get_list_position,
    music_get_queue_position,
};
}  // namespace
const app_module_t* music_app_module() { return &kMusicModule; }

// The timers must go first: music_init zeroes their ids without removing them, and a forgotten one
// would still fire. Clearing g_done lets music_init run in full again.
void music_reset_for_tests() {
  remove_timer(g_music.hold_timer);
  remove_timer(g_music.delay_timer);
  remove_timer(g_music.notice_timer);
  g_done = 0;
  g_start_time = 0;
  g_stop_posted = 0;
  g_repeat_count = 0;
  g_last_command = 0;
}
