// The movie player: loading and starting items, the engine's notifications,
// the skip after an error, play/pause with its debounce, jumps, fast seek,
// volume, bookmarks, the deferred popup settings, the file browser's delete
// requests, the screenshot and the shell's getters.
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "apps/common/app_module.hpp"
#include "apps/common/player_keys.hpp"
#include "apps/movie/movie.hpp"
#include "apps/movie/movie_links.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "core/key.hpp"
#include "apps/system/app_players.hpp"
#include "core/msgq.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "core/volume.hpp"
#include "engine/engine.hpp"
#include "engine/engine_subtitle.hpp"
#include "engine/imgosd.hpp"
#include "media/subtitle/subtitle.hpp"
#include "screen/msgbox.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"

// Runs film playback for the shell: keys and shell messages come in, engine commands go out
// through post(), and the engine's notes come back into movie_message, which moves the state on.
// movie_init must run first to open the queue, movie_open then picks the list and the item, and
// the start message begins playback through start_playback. The handlers, timers and getters all
// share this record. A timer id of 0 means that the timer is not running, node 0 means no film,
// and a negative status is an error that blocks play and pause until an item is prepared
// successfully.
movie_state_t g_movie;

namespace {

constexpr int kPriority = 200;
constexpr int kDeferMs = 500;
constexpr int kDebounceMs = 1000;
constexpr int kSkipMs = 500;
constexpr int kRefreshMs = 1000;
constexpr int kJumpSettleMs = 500;
constexpr int kSubtitleTickMs = 250;
constexpr int kTextLoading = 441, kTextWait = 458;
constexpr int kStatusBookmarkAdded = 8, kStatusListFull = 9, kStatusNodesOver = 10;
constexpr int kStatusDiskFull = -310, kStatusShotFailed = -400;
constexpr int kTypeScreenshot = 111;

// Set only once the engine queue is open, so a failed movie_init can be tried again.
int g_done = 0;
int g_qid = -1;
// Wall-clock time of the first started note since the last start message. It stays 0 until then,
// which movie_has_position relies on, and it is not renewed when the list moves to its next item.
std::time_t g_start_time = 0;
// -1 means not known yet, as between opening a film and the engine's started note. Only the value
// 1 lets the subtitle tick run.
int g_external = -1;  // engine_subtitle_is_external at the start
int g_last_jump_key = 0;
gint64 g_last_jump_us = 0;
// What the user's presses currently ask for, which may differ from what the engine does until
// debounce_fire compares the two.
int g_debounced_playing = 0;
int g_icon_code = 0;
// Counts the repeats of a held key for both seeking and volume, so each release has to set it back
// to 0.
int g_repeat = 0;
// Monotonic time at which the last seek ended, 0 before the first one. seek_repeat refuses a new
// seek for 3 seconds after it.
gint64 g_seek_end_us = 0;
// A delete request waiting for the engine to let go of the film; kind -1 means none.
int g_pending_kind = -1, g_pending_index = 0;
int g_failed_in_row = 0;  // items that failed one after the other (repeat stops after a full pass)

// One pending value per deferred code, so that two changes within the delay
// both take effect.
struct deferred_t {
  bool pending = false;
  int value = 0;
};
// Indexed by code minus MOVIE_SET_AUDIO, so 5050 to 5053 use slots 0 to 3. The four codes must
// stay consecutive.
deferred_t g_deferred[4];

// Takes the id by reference to zero it along with the source, since other code tests the id to
// learn whether the timer runs. For the same reason the callbacks zero their own id before they
// return G_SOURCE_REMOVE.
void remove_timer(unsigned& id) {
  if (id) g_source_remove(id);
  id = 0;
}

void post(int code, int arg = -1) { engine_post(ENG_MSG_TYPE_CMD, APP_MOVIE, code, arg, g_qid); }

// Monotonic microseconds, so a change of the clock does not disturb the jump and seek intervals.
gint64 now_us() { return g_get_monotonic_time(); }

int status_fail(int code) {
  result_code_t r = 0;
  result_make(&r, 1, 1, 2, 0, code);
  return r;
}

// Negative statuses are errors: they are saved with the file, which makes prepare_item refuse it
// later, and they stay in status. Positive ones are warnings, shown once and then cleared at the
// end.
void show_status() {
  int st = g_movie.status.load();
  if (st < 0) {
    // A stopped player stays stopped, so that an error met while merely showing an item does not
    // change its state.
    if (g_movie.play_state.load() != MOVIE_STOPPED) g_movie.play_state = MOVIE_ERROR;
    // The database keeps 16 bits: a packed word cut to its low half could read
    // as another status or as a positive value (a file that plays), so it is
    // kept as the playback default.
    int16_t stored = st >= INT16_MIN ? static_cast<int16_t>(st) : static_cast<int16_t>(-10);
    if (g_movie.node.load()) filedb_set_file_value(static_cast<unsigned>(g_movie.node.load()), stored);
  }
  if (movieui_is_shown()) {
    int shown = st;
    int fallback = app_status_or_default(st, 0);
    if (fallback != 0) shown = fallback;
    if (st < 0) app_msgbox_show(TITLE_ERROR, shown, 0);
    else app_msgbox_show(TITLE_WARNING, shown, 1);
  }
  if (st > 0) g_movie.status = 0;
}

// A negative code draws the last icon again, which is used when the screen comes back.
void set_icon(int code) {
  if (code >= 0) g_icon_code = code;
  movieui_status_icon(g_icon_code);
}

void osd_timeout_restart() {
  // While the popup menu is open the state is not normal, and the bar's time-out is left alone.
  if (g_movie.state_word.load() == MOVIE_STATE_NORMAL) movieui_osd_timeout_start(g_movie.osd_timeout);
}

// The subtitle file's lines are drawn while an entry of it is chosen ("None"
// chooses nothing, whatever class the file was last set to).
bool external_entry_chosen() { return g_external == 1 && engine_subtitle_current() > 0; }

void subtitle_restart() {
  // Any other subtitle source needs no tick here, because these lines are drawn by the player
  // itself.
  if (external_entry_chosen() && g_movie.subtitles_on) movieui_subtitle_tick_start(kSubtitleTickMs);
}

}  // namespace

// ---------------------------------------------------------------- screen timers

void movie_screen_timers(int mode) {
  if (mode == 0) {
    movieui_osd_timeout_stop();
    movieui_progress_stop();
    movieui_subtitle_tick_stop();
    return;
  }
  // A film in the background starts no screen timers; they come back with the re-enter message.
  if (!movieui_is_shown()) return;
  if (g_movie.state_word.load() == MOVIE_STATE_NORMAL) movieui_osd_timeout_start(g_movie.osd_timeout);
  movieui_progress_start(1000);
  subtitle_restart();
}

namespace {

gboolean refresh_fire(gpointer) {
  g_movie.refresh_timer = 0;
  if (g_movie.play_state.load() == MOVIE_PLAYING) movie_screen_timers(1);
  return G_SOURCE_REMOVE;
}

// Each call pushes the refresh a full second further, so a burst of changes ends in a single
// restart of the screen timers.
void refresh_restart() {
  remove_timer(g_movie.refresh_timer);
  g_movie.refresh_timer = ui_timeout_add(kRefreshMs, refresh_fire, nullptr, kPriority);
}

// ---------------------------------------------------------------- items

int load_item() {
  // Turns the list's current entry into the film to play. Node and record change only after all
  // checks have passed, so a failure leaves the previous film in place.
  playlist_t* q = g_movie.list;
  if (!q || !q->items.ids) return status_fail(11);
  int index = playlist_current_item(q);
  if (index < 0) return status_fail(12);
  uint16_t id = q->items.ids[index];
  filedb_node_t* n = filedb_node(id);
  if (!n || n->deleted) return status_fail(12);
  g_movie.node = id;
  g_movie.node_record = n;
  if (movieui_is_shown()) movieui_osd(1);
  return 1;
}

void build_path() {
  char path[FILEDB_PATH_BYTES] = {};
  if (g_movie.node.load() && filedb_full_path(static_cast<unsigned>(g_movie.node.load()), path) >= 0) {
    // Copies a fixed 512 bytes and then forces a terminator, so a longer path is cut to 511
    // characters. FILEDB_PATH_BYTES must therefore not be smaller than MOVIE_PATH_BYTES.
    std::memcpy(engine_shared.path, path, MOVIE_PATH_BYTES);
    engine_shared.path[MOVIE_PATH_BYTES - 1] = 0;
  } else {
    engine_shared.path[0] = 0;  // never the previous item's path
  }
}

// Fills the summary, total time and title for the current node without starting it, so
// show_stopped can use it too. It returns a negative value for a missing path, unreadable media
// information or a file already marked as failing, after show_status has reported it.
int prepare_item() {
  build_path();
  std::memset(&g_movie.summary, 0, sizeof g_movie.summary);
  int r = engine_shared.path[0] ? media_info_get(&g_movie.summary, engine_shared.path) : -10;
  if (r >= 0) {
    // This is the value show_status stored when the film failed earlier; a negative one refuses
    // the film even if its information can be read.
    int v = filedb_get_file_value(static_cast<unsigned>(g_movie.node.load()));
    if (v < 0) r = v;
  }
  if (r >= 0) {
    g_movie.status = 0;
    if (g_app_state.box_state.load() != 0) app_msgbox_close(0);
    movieui_draw_total(static_cast<int>(g_movie.summary.duration));
    // While the engine is busy the shared duration is left as it is.
    if (!engine_is_busy()) engine_shared.duration_s = static_cast<int>(g_movie.summary.duration);
  }
  filedb_node_t* n = filedb_node(static_cast<unsigned>(g_movie.node.load()));
  movieui_title(n ? n->name : nullptr);
  if (r < 0) {
    g_movie.status = r;
    show_status();
  }
  return r;
}

// Posts the open command only if the item could be prepared; on failure nothing is sent and the
// negative result tells the caller whether to skip on. The order matters: shared fields such as
// abort, progress and position are set before the command that makes the engine read them.
int start_playback(int code) {
  movie_screen_timers(0);
  movieui_subtitle_text(nullptr);  // never the last film's line
  build_path();
  g_external = -1;
  int r = prepare_item();
  if (r < 0) return r;
  g_movie.list_position = playlist_current_item(g_movie.list);
  engine_shared.open_progress = 0;
  // movie_open leaves abort at 1, and without this reset the new film would start with the abort
  // request still standing.
  engine_shared.abort = 0;
  if (movieui_is_shown()) {
    app_msgbox_prepare(1);
    ucs2_t t[UI_TEXT_OUT_UNITS];
    ui_text(ui_text_current, kTextLoading, 0, t);
    msgbox_draw_title(t);
    msgbox_show_progress(50, t, &engine_shared.open_progress);
    // This mode holds back seeks, jumps, bookmarks and the menu until the started or error note
    // sets it to normal again.
    g_movie.mode = MOVIE_MODE_OPENING;
    g_movie.total_shown = 0;
  }
  int resume = g_movie.resume_position;
  // A resume point of 600 in a film of 5400 seconds reopens at 600; one of 5400 or more lies past
  // the end, and the film opens with the caller's command.
  if (resume > 0 && resume < static_cast<int>(g_movie.summary.duration)) {
    code = ENG_CMD_REOPEN;
    engine_shared.position_s = resume;
  }
  post(code);
  // The resume point is used once, so the next item of the list does not inherit it.
  g_movie.resume_position = 0;
  return g_movie.status.load();
}

gboolean skip_fire(gpointer);

// Opens the next item half a second after a failure. While this timer is pending,
// movie_key_handler uses any key only to cancel it.
void arm_skip() {
  app_arm_power_timers(0);
  app_set_popup_flag(1);
  remove_timer(g_movie.skip_timer);
  g_movie.skip_timer = ui_timeout_add(kSkipMs, skip_fire, nullptr, kPriority);
}

// The browser, the main menu and Recent Files leave their background
// see-through while a film plays behind them; when it stops there, the screen
// in front is drawn again on its own background.
void front_screen_after_film() {
  switch (app_current_id()) {
    case APP_BROWSER: kvnavi_live_picture_ended(); break;
    case APP_MAINMENU: mainmenu_open(0); break;
    case APP_RECENT: recent_open(11); break;
    default: break;
  }
}

// Shows the loaded item without playing it. play_state must already be MOVIE_STOPPED, so that a
// failure in prepare_item leaves it that way.
void show_stopped() {
  if (movieui_is_shown()) {
    if (g_movie.state_word.load() == MOVIE_STATE_NORMAL) movieui_osd(1);
    movieui_reset();
  }
  prepare_item();
  set_icon(ENG_CMD_STOP);
  if (!movieui_is_shown()) front_screen_after_film();
}

// Moves to the next entry and plays it. At the end of a list that does not repeat it goes back to
// the first entry and shows that one stopped.
int next_item() {
  engine_shared.position_s = 0;
  g_movie.play_state = MOVIE_PLAYING;
  movie_screen_timers(0);
  playlist_t* q = g_movie.list;
  int count = playlist_play_count(q);
  if (count <= 0) return status_fail(11);
  // With 5 items and current 4, 5 >= 5 wraps to 0; the repeat setting then decides between playing
  // on and stopping there.
  if (q->current + 1 >= count) {
    if (env_get(ENV_MOVIE_REPEAT) == 0) g_movie.play_state = MOVIE_STOPPED;
    q->current = 0;
    app_arm_power_timers(0);
  } else {
    q->current = static_cast<uint16_t>(q->current + 1);
  }
  // a repeating list in which every item failed stops after one full pass
  if (g_failed_in_row >= count) g_movie.play_state = MOVIE_STOPPED;
  int r = load_item();
  if (r < 0) return r;
  if (g_movie.play_state.load() == MOVIE_PLAYING) {
    r = start_playback(ENG_CMD_OPEN);
    // The failure is counted before the skip is armed, so the next pass through here can tell when
    // a whole list has failed.
    if (r < 0) {
      ++g_failed_in_row;
      arm_skip();
    }
    return r;
  }
  g_failed_in_row = 0;
  show_stopped();
  return 1;
}

gboolean skip_fire(gpointer) {
  // Zeroed first, because keys count as a cancel while the id is set and next_item may arm a new
  // skip.
  g_movie.skip_timer = 0;
  if (g_app_state.box_state.load() != 0) app_msgbox_close(0);
  app_arm_power_timers(0);
  app_set_popup_flag(0);
  g_movie.opening = 0;
  next_item();
  return G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------- play / pause

void toggle() {
  // The engine's own state decides here, not play_state, so a toggle acts on what is really
  // running.
  if (engine_is_busy()) {
    post(ENG_CMD_PAUSE);
    movie_screen_timers(0);
    set_icon(ENG_CMD_PAUSE);
    g_movie.play_state = MOVIE_PAUSED;
    return;
  }
  if (g_movie.status.load() < 0) return;
  set_icon(ENG_CMD_OPEN);
  int ps = g_movie.play_state.load();
  // A stopped film has to be opened again, while a paused one only needs the play command.
  if (ps == MOVIE_STOPPED) {
    g_movie.play_state = MOVIE_PLAYING;
    // With opening set, an engine error on this start is shown without skipping to the next item.
    g_movie.opening = 1;
    start_playback(ENG_CMD_OPEN);
    return;
  }
  movie_screen_timers(1);
  post(ENG_CMD_PLAY);
  g_movie.play_state = MOVIE_PLAYING;
}

// Runs one second after the last press and toggles only if the engine does not yet match the
// wanted state.
gboolean debounce_fire(gpointer) {
  g_movie.pause_timer = 0;
  ui_lock_section lock;
  if (engine_is_busy() != g_debounced_playing) toggle();
  else movie_screen_timers(engine_is_busy() ? 1 : 0);
  return G_SOURCE_REMOVE;
}

// The first press acts at once; presses in the following second only change the icon and the
// wanted state. For a playing film, one press pauses it and the wanted state becomes 0. A second
// press soon after makes it 1, and debounce_fire finds the idle engine and plays again.
void play_pause() {
  if (g_movie.play_state.load() < 0 || g_movie.status.load() < 0) return;
  if (!g_movie.pause_timer) {
    g_debounced_playing = engine_is_busy();
    int before = g_movie.play_state.load();
    toggle();
    // Opening takes time, and a debounce that fired while the engine was still idle would send it
    // a second command.
    if (before == MOVIE_STOPPED) return;
  }
  g_debounced_playing = !g_debounced_playing;
  if (g_debounced_playing) {
    set_icon(ENG_CMD_OPEN);
  } else {
    set_icon(ENG_CMD_PAUSE);
    movie_screen_timers(0);
  }
  remove_timer(g_movie.pause_timer);
  g_movie.pause_timer = ui_timeout_add(kDebounceMs, debounce_fire, nullptr, kPriority);
}

// ---------------------------------------------------------------- jumps and seeking

gboolean jump_settle_fire(gpointer) {
  g_movie.jump_timer = 0;
  subtitle_restart();
  return G_SOURCE_REMOVE;
}

// Limits how often a jump is sent while each press still delays the subtitles. Presses at 0, 300,
// 700 and 1100 ms send two jumps, the first and the last: the others come within one second of the
// first while the settle timer is still running.
void jump(int key) {
  int ps = g_movie.play_state.load();
  if (g_movie.mode.load() != MOVIE_MODE_NORMAL || (ps != MOVIE_PLAYING && ps != MOVIE_PAUSED)) return;
  gint64 t = now_us();
  if (!g_movie.jump_timer || t - g_last_jump_us > 1000000) {
    post(key == KEY_LEFT ? ENG_CMD_JUMP_BACK : ENG_CMD_JUMP_FWD);
    g_last_jump_key = key;
    g_last_jump_us = t;
  }
  movieui_subtitle_text(nullptr);
  remove_timer(g_movie.jump_timer);
  // Subtitle drawing resumes half a second after the last press, so no line from a position
  // already left is drawn in between.
  g_movie.jump_timer = ui_timeout_add(kJumpSettleMs, jump_settle_fire, nullptr, kPriority);
  movieui_subtitle_tick_stop();
}

// Called for every repeat of a held seek key, with dir giving the direction. The first call starts
// the scan and later ones only raise the step as g_repeat grows.
void seek_repeat(int dir) {
  int ps = g_movie.play_state.load();
  if (g_movie.mode.load() != MOVIE_MODE_NORMAL || (ps != MOVIE_PLAYING && ps != MOVIE_PAUSED)) return;
  if (ps == MOVIE_PAUSED) app_sleep_unlocked(25000);
  int dur = engine_shared.duration_s.load();
  if (!g_movie.seeking) {
    if (g_seek_end_us && now_us() - g_seek_end_us < 3000000) return;
    // A pending play/pause debounce could otherwise toggle the engine in the middle of the scan.
    remove_timer(g_movie.pause_timer);
    sysdev_disk_power_on();
    engine_shared.trick_dir = dir;
    g_movie.trick_step = dir;
    // Direction and step are set before the scan command is posted, so the scan starts with them
    // in place.
    engine_set_trick_step(dir, 250000);
    movie_screen_timers(0);
    remove_timer(g_movie.refresh_timer);
    if (movieui_is_shown()) {
      if (g_movie.state_word.load() == MOVIE_STATE_NORMAL) movieui_osd(2);
      movieui_subtitle_text(nullptr);
      movieui_progress_start(250);
    }
    g_movie.seeking = 1;
    post(ENG_CMD_SCAN);
  }
  int step = 0;
  // Equality tests make each change of speed happen once per hold. For a film of 6000 seconds the
  // steps are 1, then jump_step, then 6000 / 50 = 120 and finally 6000 * 3 / 100 = 180. A step
  // that works out as 0 keeps the one before it.
  if (g_repeat == 10) {
    step = dir;
    movieui_progress_start(10);
  } else if (g_repeat == 35) {
    step = dir * g_movie.jump_step;
  } else if (g_repeat == 65) {
    step = dir * (dur / 50);
  } else if (g_repeat == 130) {
    step = dir * (dur * 3 / 100);
  }
  if (step != 0) {
    g_movie.trick_step = step;
    engine_set_trick_step(step, 100000);
  }
  // For this type the player moves the shared position itself, one step per repeat, and limits it
  // at both ends.
  if (g_movie.summary.type == 17) {
    int pos = engine_shared.position_s.load() + g_movie.trick_step;
    if (pos < 0) pos = 0;
    if (pos > dur - 1) pos = dur - 1;
    engine_shared.position_s = pos;
  }
  ++g_repeat;
}

// Does nothing unless a seek is running, so a release without one is harmless. The progress tick
// goes back to one second, and the remaining screen timers follow through refresh_restart.
void seek_release() {
  if (!g_movie.seeking) return;
  post(ENG_CMD_SCAN_END);
  g_movie.subtitles_on = env_get(ENV_SUBTITLE);
  g_repeat = 0;
  g_movie.seeking = 0;
  movieui_progress_start(1000);
  refresh_restart();
  g_seek_end_us = now_us();
}

// ---------------------------------------------------------------- volume, bookmark, menu

void volume_key(int key) {
  osd_timeout_restart();
  if (movieui_is_shown() && !movieui_osd_shown()) movieui_osd(2);
  int r = key == KEY_UP ? app_volume_up() : app_volume_down();
  // A negative result draws nothing.
  if (r >= 0) movieui_draw_volume(r);
}

// The first repeat of a held up or down key brings up the bar; the volume
// moves from the second on.
void volume_repeat(int dir) {
  if (player_volume_repeat(&g_repeat, g_movie.opening.load() != 0) == 0) {
    if (g_movie.state_word.load() == MOVIE_STATE_NORMAL && movieui_is_shown() && !movieui_osd_shown()) movieui_osd(2);
    movieui_osd_timeout_stop();
  } else {
    // The setting is changed and clamped first; the result then drives the sound volume and both
    // displays, so they agree at the limits.
    int v = env_add_clamped(ENV_VOLUME, dir, 40);
    volume_set(v);
    movieui_draw_volume(v);
    osd_volume(v);
  }
}

bool normal_mode() { return g_movie.mode.load() == MOVIE_MODE_NORMAL; }

// player_keys_run tries these handlers before the switch in movie_key_handler. They are matched by
// position, so their order must follow player_key_ops_t.
const player_key_ops_t kMovieKeys = {
    [](int dir) {
      if (normal_mode()) seek_repeat(dir);
    },
    [](int) {
      if (normal_mode()) seek_release();
    },
    volume_repeat,
    [] {
      osd_timeout_restart();
      // The count is shared with seek_repeat, whose speed steps depend on starting from 0.
      g_repeat = 0;
    },
    [] {
      if (movieui_is_shown()) app_back_from_viewer(1);
    },
};

void bookmark() {
  if (g_movie.mode.load() != MOVIE_MODE_NORMAL || g_movie.play_state.load() < 0) return;
  // With the bar hidden the first press only brings it up; the next one sets the bookmark.
  if (movieui_is_shown() && !movieui_osd_shown()) {
    movieui_osd(2);
    return;
  }
  playlist_t* pl = dpl_list_for_kind(MOVIE_GROUP);
  int pos = engine_shared.position_s.load();
  int r;
  // A film played from the bookmark list updates the position of its own entry; one from a folder
  // adds a new entry.
  if (g_movie.source == 1) {
    r = dpl_set_value(pl, g_movie.list_position, pos) >= 0 ? 1 : -1;
  } else {
    r = dpl_append(pl, static_cast<uint16_t>(g_movie.node.load()), pos);
  }
  if (!movieui_is_shown()) return;
  // Zero means the list is full; a negative result shows no message.
  if (r == 0) app_msgbox_show(TITLE_WARNING, kStatusListFull, 1);
  else if (r > 0) app_msgbox_show(TITLE_WARNING, kStatusBookmarkAdded, 1);
}

void menu_key() {
  if (g_movie.mode.load() != MOVIE_MODE_NORMAL) return;
  if (movieui_is_shown() && !movieui_osd_shown()) {
    movieui_osd(1);
    movieui_osd_timeout_start(g_movie.osd_timeout);
    return;
  }
  sysdev_disk_power_on();
  movieui_osd(1);
  // This state stops osd_timeout_restart and tells the re-enter message that the player returns
  // from the popup.
  g_movie.state_word = MOVIE_STATE_POPUP;
  popup_select_context(0);
  app_goto(APP_POPUP);
  movieui_osd_timeout_stop();
}

// Leaves the screen but lets a good film play on in the background. A film with an error is turned
// into a stopped one first, its pending skip is cancelled, and both shell slots are then given up.
void back_key() {
  sysdev_disk_power_on();
  movie_screen_timers(0);
  movieui_leave();
  g_movie.shown = 0;
  if (g_movie.status.load() < 0) {
    remove_timer(g_movie.skip_timer);
    app_set_popup_flag(0);
    g_movie.play_state = MOVIE_STOPPED;
    g_movie.opening = 0;
  }
  if (g_app_state.box_state.load() != 0) {
    app_msgbox_close(0);
    g_movie.mode = MOVIE_MODE_NORMAL;
  }
  if (g_movie.play_state.load() == MOVIE_STOPPED) {
    osd_icon_291(STATUS_ICON_NONE);
    osd_icon_309(STATUS_ICON_NONE);
    // The background slot is cleared only if it still names the movie player, because another
    // application may have taken it.
    if (app_slot_get(SLOT_BACKGROUND) == APP_MOVIE) app_slot_set(SLOT_BACKGROUND, -1);
    app_slot_set(SLOT_FOREGROUND, -1);
    g_app_state.shown_media_app = -1;
  }
  player_back_to_browser(g_movie.source == 1, MOVIE_GROUP, g_movie.list_position, g_movie.group, g_movie.node.load(),
                         g_movie.opening.load() != 0);
}

// ---------------------------------------------------------------- deferred settings

int deferred_slot(int code) { return code - MOVIE_SET_AUDIO; }

// Points at the remembered value of a setting. Null for an unknown code is what makes
// movie_defer_setting ignore it.
int* deferred_field(int code) {
  switch (code) {
    case MOVIE_SET_AUDIO: return &g_movie.audio_track;
    case MOVIE_SET_SUBTITLE: return &g_movie.subtitle_entry;
    case MOVIE_SET_SPEED: return &g_movie.speed;
    case MOVIE_SET_PITCH: return &g_movie.pitch;
    default: return nullptr;
  }
}

void apply_deferred(int code, int value) {
  // Without an active film in normal mode, speed and pitch are set in the engine directly instead
  // of being posted.
  bool direct = !movie_is_active() || g_movie.mode.load() != MOVIE_MODE_NORMAL;
  switch (code) {
    case MOVIE_SET_AUDIO:
      post(MOVIE_SET_AUDIO, value);
      refresh_restart();
      break;
    case MOVIE_SET_SUBTITLE:
      movieui_subtitle_tick_stop();
      engine_subtitle_select(value);
      // Read again after the selection, because the new entry may come from another source. With 1
      // the player draws the lines itself, with 0 the engine gets the command, and any other value
      // does neither.
      g_external = engine_subtitle_is_external();
      if (g_external == 1) {
        movieui_subtitle_text(nullptr);
        subtitle_restart();
      } else if (g_external == 0) {
        movieui_subtitle_text(nullptr);
        post(MOVIE_SET_SUBTITLE, value);
      }
      break;
    case MOVIE_SET_SPEED:
      if (direct) {
        engine_set_movie_speed(value);
      } else {
        post(MOVIE_SET_SPEED, value);
        refresh_restart();
      }
      break;
    case MOVIE_SET_PITCH:
      if (direct) {
        engine_set_pitch_correction(value);
      } else {
        post(MOVIE_SET_PITCH, value);
        refresh_restart();
      }
      break;
    default: break;
  }
}

gboolean deferred_fire(gpointer) {
  g_movie.deferred_timer = 0;
  ui_lock_section lock;
  for (int i = 0; i < 4; ++i) {
    if (!g_deferred[i].pending) continue;
    // Cleared before the value is applied, so a change made meanwhile is marked as pending again.
    g_deferred[i].pending = false;
    apply_deferred(MOVIE_SET_AUDIO + i, g_deferred[i].value);
  }
  return G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------- file actions

void release_player() {
  g_movie.node = 0;
  if (app_slot_get(SLOT_BACKGROUND) == APP_MOVIE) app_slot_set(SLOT_BACKGROUND, -1);
  osd_icon_291(STATUS_ICON_NONE);
  osd_icon_309(STATUS_ICON_NONE);
  app_set_key_repeat_profile(1);
}

// Kind 0 deletes a file, with index as its node id; kind 1 removes the bookmark at index; kind 2
// clears all bookmarks. A negative result names the step that failed. after_stop says that the
// engine was stopped for this action, so the player must find something to play or let go.
int run_file_action(int kind, int index, bool after_stop) {
  playlist_t* bookmarks = dpl_list_for_kind(MOVIE_GROUP);
  playlist_t* queue = playq_of_group(MOVIE_GROUP);
  std::string path;
  int result = 1;
  bool was_playing = g_movie.play_state.load() == MOVIE_PLAYING;
  if (kind == 0) {
    char p[FILEDB_PATH_BYTES] = {};
    // The file goes first: if it cannot be removed, lists and database are still unchanged.
    if (filedb_full_path(static_cast<unsigned>(index), p) < 0 || hdd_remove(p) < 0) return -1;
    path = p;
    uint16_t id = static_cast<uint16_t>(index);
    // Both lists hold node ids, so their entries are dropped before the record itself is removed.
    if (queue && playq_find(queue, id) >= 0 && dpl_remove_node(queue, id) < 0) return -3;
    if (bookmarks && dpl_remove_all_of_node(bookmarks, id) < 0) return -4;
    filedb_remove(static_cast<unsigned>(index));
    recent_remove_matching(APP_MOVIE, 0, path.c_str());
  } else if (kind == 1) {
    if (dpl_remove_at(bookmarks, index) < 0) return -7;
    // Removing one of 5 bookmarks while position 4 is current leaves 4, so the position steps back
    // to 3.
    if (bookmarks && g_movie.list_position >= bookmarks->items.count && g_movie.list_position > 0)
      --g_movie.list_position;
    recent_remove_matching(APP_MOVIE, 1, nullptr);
  } else if (kind == 2) {
    if (dpl_clear(bookmarks) < 0) return -9;
    recent_remove_matching(APP_MOVIE, 2, nullptr);
  }
  if (!after_stop) return result;
  playlist_t* l = g_movie.list;
  bool empty = !l || playlist_play_count(l) == 0;
  if (!empty) {
    // The entry after a removed one has moved into its place, so current already names the next
    // film unless the last one went.
    if (l->current >= playlist_play_count(l)) l->current = static_cast<uint16_t>(playlist_play_count(l) - 1);
    if (load_item() < 0) empty = true;
  }
  // Playback goes on only if a film was playing before the stop; otherwise the item is shown
  // stopped.
  if (!empty && was_playing && g_movie.status.load() >= 0) {
    engine_shared.abort = 0;
    start_playback(ENG_CMD_OPEN);
    return result;
  }
  if (!empty) {
    engine_shared.position_s = 0;
    g_movie.play_state = MOVIE_STOPPED;
    show_stopped();
  }
  if (app_slot_get(SLOT_BACKGROUND) == APP_MOVIE) release_player();
  return result;
}

// The mode check makes a second screenshot note, or one that comes after the mode was reset, do
// nothing.
void shot_done() {
  if (g_movie.mode.load() == MOVIE_MODE_NORMAL) return;
  app_msgbox_close(0);
  g_movie.mode = MOVIE_MODE_NORMAL;
  filedb_add_path(engine_shared.shot_path, kTypeScreenshot);
}

}  // namespace

// ---------------------------------------------------------------- public entries

int movie_init() {
  if (g_done) return 1;
  // The record starts cleared: the first start sets the play state, the
  // group and the OSD time-out before anything reads them, and the speed
  // word only tells a popup change from an unchanged value.
  g_movie.source = 0;
  g_movie.audio_track = 0;
  g_movie.subtitle_entry = 0;
  g_movie.speed = 0;
  g_movie.pitch = 0;
  g_movie.deferred_timer = g_movie.pause_timer = g_movie.skip_timer = g_movie.refresh_timer = g_movie.jump_timer = 0;
  g_movie.status = 0;
  g_movie.mode = 0;
  g_movie.total_shown = 0;
  g_movie.list_position = 0;
  g_movie.osd_timeout = 0;
  g_movie.resume_position = 0;
  g_movie.play_state = 0;
  g_movie.jump_step = 0;
  g_movie.trick_step = 0;
  g_movie.opening = 0;
  g_movie.shown = 0;
  g_movie.seeking = 0;
  g_movie.subtitles_on = env_get(ENV_SUBTITLE);
  g_movie.group = 0;
  g_movie.node = 0;
  g_movie.node_record = nullptr;
  g_movie.list = nullptr;
  std::memset(&g_movie.summary, 0, sizeof g_movie.summary);
  for (auto& d : g_deferred) d = deferred_t{};
  g_external = -1;
  // A failure here returns before g_done is set.
  g_qid = msgq_open(MSGQ_KEY_ENGINE);
  if (g_qid < 0) return result_new(1, 3, 0, RESULT_SUBMODULE_QUEUE, 1);
  g_movie.state_word = MOVIE_STATE_NORMAL;
  g_done = 1;
  return 1;
}

// Stops the running film, chooses the list and loads its item, but starts nothing; the start
// message does that. For source 0, id is a folder when kind is 1 and otherwise a file to build the
// queue around. For any other source, id is an index into the list that list_kind selects.
int movie_open(int kind, int id, int source, int list_kind, int position) {
  engine_shared.abort = 1;
  // Waits until the engine has finished, because the list and the node are about to change under
  // it.
  engine_command_wait(engine_is_busy() ? ENG_CMD_STOP_KEEP : -1);
  if (position > 0) g_movie.resume_position = position;
  playlist_t* q = nullptr;
  if (source == 0) {
    if (id <= 0) return -1;
    q = kind == 1 ? playq_build_from_folder(static_cast<unsigned>(id), MOVIE_GROUP)
                  : playq_rebuild_for(static_cast<unsigned>(id), 1);
    if (!q) return -2;
  } else {
    q = dpl_list_for_kind(list_kind == 1 || list_kind == 3 ? MOVIE_GROUP : list_kind);
    if (!q) return status_fail(13);
    if (id >= 0 && id < q->items.count) q->current = static_cast<uint16_t>(id);
    // A position given by the caller wins. With position 0 and a stored value of 900, the film
    // resumes at 900 seconds.
    if (position <= 0 && q->values && q->current < q->items.count) {
      int stored = q->values[q->current];
      if (stored > 0) g_movie.resume_position = stored;
    }
  }
  g_movie.list = q;
  g_movie.source = source == 1 ? 1 : 0;
  g_failed_in_row = 0;
  return load_item();
}

namespace {

// Handles both the shell's messages and the engine's notes. The result is 1 unless starting,
// moving on or a file action supplies its own.
int movie_message(int code) {
  int result = 1;
  switch (code) {
    case MSG_START:
    case MSG_START_BACKGROUND: {
      sysdev_req43();
      sysdev_effect_enable_video(env_get(ENV_3D_STEREO));
      g_movie.osd_timeout = 5000;
      g_start_time = 0;
      g_movie.status = 0;
      g_movie.mode = MOVIE_MODE_NORMAL;
      g_movie.opening = 1;
      g_movie.play_state = MOVIE_PLAYING;
      if (app_slot_get(SLOT_BACKGROUND) != APP_MOVIE) app_slot_set(SLOT_BACKGROUND, APP_MOVIE);
      osd_icon_291(0);
      imgosd_hide();
      if (code == MSG_START) {
        movieui_show();
        g_movie.shown = 1;
        movieui_reset();
      } else {
        movieui_leave();
        g_movie.shown = 0;
        // Lets the first re-enter message draw the total time, which was not drawn while the film
        // started in the background.
        g_movie.total_shown = 1;
      }
      set_icon(ENG_CMD_STOP);
      g_movie.state_word = MOVIE_STATE_NORMAL;
      // A film that cannot be prepared keeps its error on screen: only the
      // next-item path skips on after a failed start.
      result = start_playback(ENG_CMD_OPEN);
      if (result < 0) g_movie.opening = 0;
      g_movie.group = kvnavi_get_group();
      if (g_movie.group != MOVIE_GROUP && g_movie.group != 1) g_movie.group = MOVIE_GROUP;
      break;
    }
    case MSG_REENTER:
      // Back from the popup menu only the volume is redrawn, as long as the
      // screen is still up: one left meanwhile (the popup went on to another
      // screen) is shown again, or the movie would be current on a screen
      // that draws nothing.
      if (g_movie.state_word.load() == MOVIE_STATE_POPUP && movieui_is_shown()) {
        movieui_draw_volume(env_get(ENV_VOLUME));
      } else {
        movieui_show();
        g_movie.shown = 1;
        if (g_movie.total_shown) movieui_draw_total(engine_shared.duration_s.load());
        set_icon(-1);
      }
      g_movie.state_word = MOVIE_STATE_NORMAL;
      movie_screen_timers(1);
      break;
    // Only the screen goes away; no command is sent, so the film keeps playing.
    case MSG_LEAVE_SCREEN:
      movie_screen_timers(0);
      movieui_leave();
      g_movie.shown = 0;
      break;
    case MSG_STOP:
    case MSG_HALT:
    case MSG_STOP_FOR_BROWSER:
    case MSG_STOP_ENGINE: {
      app_set_start_reason(0);
      sysdev_effect_enable(0);
      g_movie.opening = 0;
      // A pending play/pause debounce would, when it fires, find the engine
      // idle and start the stopped film again: it goes with the stop. A
      // deferred setting stays pending and still reaches the engine.
      remove_timer(g_movie.pause_timer);
      // A film that failed, or a stop on behalf of the browser, sends the engine no command from
      // here.
      if (g_movie.status.load() >= 0 && code != MSG_STOP_FOR_BROWSER) {
        g_external = -1;
        engine_shared.abort = 1;
        movie_screen_timers(0);
        movieui_subtitle_text(nullptr);
        if (movieui_is_shown()) movieui_reset();
        // This variant posts its own stop command and returns without waiting; the other two wait
        // until the engine is done.
        if (code == MSG_STOP_ENGINE) {
          post(ENG_CMD_STOP_5030);
        } else {
          post(ENG_CMD_STOP);
          engine_command_wait(-1);
        }
        engine_shared.abort = 0;
      }
      if (code == MSG_HALT) {
        if (g_movie.skip_timer) movie_close(1);
        if (g_movie.mode.load() != MOVIE_MODE_NORMAL || g_movie.status.load() < 0) app_msgbox_close(0);
        g_movie.mode = MOVIE_MODE_NORMAL;
        // A halt on a visible screen keeps the node, so the play key can open the film again. In
        // the background the slot is given up instead.
        if (!movieui_is_shown()) {
          osd_icon_291(STATUS_ICON_NONE);
          osd_icon_309(STATUS_ICON_NONE);
          app_slot_set(SLOT_BACKGROUND, -1);
        } else {
          set_icon(ENG_CMD_STOP);
          if (g_movie.state_word.load() == MOVIE_STATE_NORMAL) movieui_osd(1);
          movieui_reset();
          movieui_draw_total(engine_shared.duration_s.load());
        }
        g_movie.play_state = MOVIE_STOPPED;
      } else {
        // A pending skip after an error would open the next film after
        // the player was stopped and left.
        remove_timer(g_movie.skip_timer);
        app_set_popup_flag(0);
        osd_icon_291(STATUS_ICON_NONE);
        osd_icon_309(STATUS_ICON_NONE);
        movieui_leave();
        g_movie.shown = 0;
        g_movie.node = 0;
        // Player slot 0 may still name the movie after these stops: left
        // at "playing", the stopped player would hold off the automatic
        // power-off and show as playing in the menus.
        g_movie.play_state = MOVIE_STOPPED;
      }
      break;
    }
    case ENG_NOTE_STARTED:
    case ENG_NOTE_RESTARTED: {
      // Set by the first item only, so the time covers the whole session and not the current film.
      if (g_start_time == 0) g_start_time = std::time(nullptr);
      g_external = engine_subtitle_is_external();
      g_movie.subtitle_entry = engine_subtitle_current();
      g_failed_in_row = 0;
      ui_lock_section lock;
      // Films of up to 1000 seconds get a step of 2, longer ones 10; seek_repeat uses it from the
      // 35th repeat on.
      g_movie.jump_step = engine_shared.duration_s.load() <= 1000 ? 2 : 10;
      g_movie.subtitles_on = env_get(ENV_SUBTITLE);
      if (g_movie.play_state.load() == MOVIE_PLAYING) movie_screen_timers(1);
      set_icon(ENG_CMD_OPEN);
      movieui_draw_total(engine_shared.duration_s.load());
      // Closes the loading or error box; mode and status are tested here before the lines below
      // reset them.
      if (g_movie.mode.load() != MOVIE_MODE_NORMAL || g_movie.status.load() < 0) app_msgbox_close(0);
      g_movie.mode = MOVIE_MODE_NORMAL;
      g_movie.opening = 0;
      g_movie.status = 0;
      g_movie.audio_track = popup_get_audio_track();
      break;
    }
    case ENG_NOTE_ENDED: {
      ui_lock_section lock;
      if (movieui_is_shown()) movieui_reset();
      g_movie.opening = 0;
      result = next_item();
      break;
    }
    case ENG_NOTE_ERROR: {
      ui_lock_section lock;
      // The loading box is closed first, so that show_status can put up the error.
      if (g_movie.mode.load() == MOVIE_MODE_OPENING) app_msgbox_close(0);
      g_movie.mode = MOVIE_MODE_NORMAL;
      show_status();
      ++g_failed_in_row;
      // A film the user started keeps its error on screen, while a failure later in the list skips
      // on. The flag is therefore tested before it is cleared.
      if (!g_movie.opening.load()) arm_skip();
      g_movie.opening = 0;
      break;
    }
    case ENG_NOTE_INFO: {
      ui_lock_section lock;
      show_status();
      break;
    }
    case ENG_NOTE_STOPPED_5025: {
      ui_lock_section lock;
      if (g_pending_kind >= 0) {
        int kind = g_pending_kind;
        // Taken before the action runs, so a further note of this kind does not repeat it.
        g_pending_kind = -1;
        result = run_file_action(kind, g_pending_index, true);
        kvnavi_delete_done(kind, g_pending_index, result);
      }
      break;
    }
    case ENG_NOTE_SCREENSHOT: {
      ui_lock_section lock;
      shot_done();
      break;
    }
    default: break;
  }
  return result;
}

}  // namespace

int movie_on_engine_msg(int code) { return movie_message(code); }

// Stores the value that show_status reads on an error or information note, so it has to arrive
// before that note is handled.
void movie_set_engine_arg(int value) { g_movie.status = value; }

int movie_key_entry(int key) { return player_key_entry(movie_key_handler, key); }

int movie_key_handler(int key) {
  key &= KEY_WORD_MASK;
  // While a skip is pending the key only cancels it and has no other effect, which leaves the
  // error on screen.
  if (g_movie.skip_timer) {
    movie_close(1);
    return 1;
  }
  // The bar stays up for 5 seconds during the first 10 seconds of a film and for 1 second after
  // that.
  g_movie.osd_timeout = engine_shared.position_s.load() <= 10 ? 5000 : 1000;
  if (player_keys_run(kMovieKeys, key)) return 1;
  bool normal = normal_mode();
  switch (key) {
    case KEY_SELECT: play_pause(); break;
    case KEY_BACK: back_key(); break;
    case KEY_LEFT:
    case KEY_RIGHT:
      if (!normal) break;
      if (movieui_is_shown() && !movieui_osd_shown()) movieui_osd(2);
      osd_timeout_restart();
      jump(key);
      break;
    case KEY_UP:
    case KEY_DOWN: volume_key(key); break;
    case KEY_FUNCTION:
      if (normal) bookmark();
      break;
    case KEY_MENU:
      if (normal) menu_key();
      break;
    case KEY_NINTH:
      if (movieui_osd_shown() || movieui_main_shown()) {
        movieui_osd(0);
        movieui_osd_timeout_stop();
      } else {
        movieui_osd(1);
        movieui_osd_timeout_start(g_movie.osd_timeout);
      }
      break;
    default: break;
  }
  return 1;
}

// Lets through only select, the long ninth key and the seek keys; every other key is reported as
// handled and dropped.
int movie_remote_key(int key) {
  key = player_remote_word(key);
  if (key == KEY_SELECT || key == key_word(KEY_STATE_LONG, KEY_NINTH) || player_remote_seek_key(key))
    return movie_key_handler(key);
  return 1;
}

// Cancels a pending skip and does nothing else; despite its name it does not stop a film.
void movie_close(int flag) {
  if (!g_movie.skip_timer) return;
  remove_timer(g_movie.skip_timer);
  g_movie.opening = 0;
  app_set_popup_flag(0);
  if (flag && movieui_is_shown()) movieui_osd(1);
}

void movie_defer_setting(int code, int value) {
  int* field = deferred_field(code);
  if (!field) return;
  // An unchanged value is ignored only when nothing is pending; otherwise the delay starts again.
  if (*field == value && !g_deferred[deferred_slot(code)].pending) return;
  *field = value;
  g_deferred[deferred_slot(code)] = {true, value};
  // Each change restarts the half second, so running through several values sends the engine just
  // the last one.
  remove_timer(g_movie.deferred_timer);
  g_movie.deferred_timer = ui_timeout_add(kDeferMs, deferred_fire, nullptr, kPriority);
}

// Setup's names for the same entries.
void movie_delay_engine_setting(int code, int value) { movie_defer_setting(code, value); }
void movie_set_subtitle_mode(int value) { movie_set_subtitle_display(value); }

void movie_set_subtitle_display(int value) {
  g_movie.subtitles_on = value;
  // The choice is remembered even without a film; only subtitle lines drawn by the player need
  // action at once.
  if (!movie_is_active() || !external_entry_chosen()) return;
  if (value) {
    movieui_subtitle_tick_start(kSubtitleTickMs);
  } else {
    movieui_subtitle_text(nullptr);
    movieui_subtitle_tick_stop();
  }
}

void movie_screenshot() {
  if (g_movie.play_state.load() < 0) return;
  uint64_t total = 0, free_bytes = 0;
  // Less than 1048576 free bytes refuses the shot; if the space cannot be read, the shot goes
  // ahead.
  if (filedb_disk_space(&total, &free_bytes) >= 0 && free_bytes < (1u << 20)) {
    app_msgbox_show(TITLE_WARNING, kStatusDiskFull, 1);
    return;
  }
  if (filedb_free_nodes() <= 4) {
    app_msgbox_show(TITLE_WARNING, kStatusNodesOver, 1);
    return;
  }
  if (!movie_is_active()) return;
  app_msgbox_prepare(1);
  ucs2_t t[UI_TEXT_OUT_UNITS];
  ucs2_from_ascii("Capture", 7, t);
  msgbox_draw_title(t);
  ui_text(ui_text_current, kTextWait, 0, t);
  msgbox_show_progress(70, t, nullptr);
  // the base name: the file name without folder and extension
  std::string base = engine_shared.path;
  size_t slash = base.rfind('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  size_t dot = base.rfind('.');
  // "/a/Film.one.avi" gives "Film.one". A dot in first place is kept, so the base name does not
  // become empty.
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  char name[FILEDB_PATH_BYTES] = {};
  int r = filedb_new_record_name("/RECORD", "SCREENSHOT", base.c_str(), "bmp", name);
  char full[sizeof engine_shared.shot_path] = {};
  if (r >= 0) r = movie_screenshot_path(name, full, sizeof full);
  if (r < 0) {
    app_msgbox_close(0);
    app_msgbox_show(TITLE_ERROR, kStatusShotFailed, 1);
    return;
  }
  // The command carries no argument, so the path must be in shared memory before it is posted.
  std::memcpy(engine_shared.shot_path, full, sizeof full);
  post(ENG_CMD_SCREENSHOT);
  g_movie.mode = MOVIE_MODE_SHOT;
}

// Returns 0 when the action touches the film in use: it then waits for the engine's stop note, and
// the browser gets the result through kvnavi_delete_done. Anything else is done at once and its
// result returned.
int movie_file_action(int kind, int index) {
  if (kind < 0 || kind > 2) return 1;
  if (movie_is_active()) {
    bool touches = (kind == 0 && index == g_movie.node.load()) ||
                   (kind == 1 && index == g_movie.list_position && g_movie.source == 1) ||
                   (kind == 2 && g_movie.source == 1);
    if (touches) {
      g_pending_kind = kind;
      g_pending_index = index;
      post(ENG_CMD_STOP_5025);
      return 0;
    }
  }
  return run_file_action(kind, index, false);
}

int movie_get_state() { return g_movie.state_word.load(); }
int movie_get_play_state() { return g_movie.play_state.load(); }
int movie_get_group() { return g_movie.group; }
void movie_set_group(int group) { g_movie.group = group == 1 ? 1 : MOVIE_GROUP; }
int movie_is_active() {
  // A paused or failed film still counts as active; only a stop, a cleared node or the loss of the
  // background slot ends it.
  return g_movie.node.load() != 0 && g_movie.play_state.load() != MOVIE_STOPPED &&
         app_slot_get(SLOT_BACKGROUND) == APP_MOVIE;
}
int movie_not_playing() { return movie_is_active() ? 0 : 1; }
int movie_has_position() { return g_movie.status.load() >= 0 && g_start_time != 0; }
std::time_t movie_get_start_time() { return g_start_time; }
int movie_get_mode() { return g_movie.mode.load(); }
int movie_get_node() { return g_movie.node.load(); }
int movie_get_list_kind() { return g_movie.source == 1 ? 3 : 1; }
int movie_get_list_position() { return g_movie.list_position; }
int movie_get_engine_arg() { return g_movie.status.load(); }

// Returns 0 without touching the record when no film is loaded. If the path cannot be built, it
// stays empty from the reset above.
int movie_get_resume(app_resume_t* r) {
  if (!r || !g_movie.node.load()) return 0;
  *r = app_resume_t{};
  r->start_time = g_start_time;
  r->has_position = movie_has_position();
  r->playing = !movie_not_playing();
  r->position = engine_shared.position_s.load();
  r->duration = engine_shared.duration_s.load();
  r->group = g_movie.group;
  r->queue_pos = g_movie.list_position;
  r->source = g_movie.source;
  char p[FILEDB_PATH_BYTES] = {};
  if (filedb_full_path(static_cast<unsigned>(g_movie.node.load()), p) >= 0) {
    std::memcpy(r->path, p, sizeof r->path);
    r->path[sizeof r->path - 1] = 0;
  }
  return 1;
}

// The popup's subtitle time shift is the subtitle file's.
int subtitle_shift_get() { return subtitle_get_shift(); }
void subtitle_shift_set(int ms) { subtitle_set_shift(ms); }

namespace {
int movie_boundary() { return env_get(ENV_MOVIE_REPEAT); }
int movie_queue_position() { return g_movie.list ? g_movie.list->current : 0; }
// Entries are matched by position. movie_on_engine_msg appears twice because shell messages and
// engine notes share one handler.
const app_module_t kMovieModule = {
    APP_MOVIE,           "movie",
    movie_init,          movie_on_engine_msg,
    movie_key_entry,     movie_on_engine_msg,
    movie_set_engine_arg, movie_close,
    movie_remote_key,    movie_get_state,
    movie_get_play_state, movie_get_engine_arg,
    movie_get_start_time, movie_get_group,
    movie_boundary,      movie_get_list_position,
    movie_queue_position,
};
}  // namespace
const app_module_t* movie_app_module() { return &kMovieModule; }

// The timers are removed here because movie_init only zeroes their ids, which would leave the old
// ones running. Clearing g_done lets the next movie_init reset the rest.
void movie_reset_for_tests() {
  remove_timer(g_movie.deferred_timer);
  remove_timer(g_movie.pause_timer);
  remove_timer(g_movie.skip_timer);
  remove_timer(g_movie.refresh_timer);
  remove_timer(g_movie.jump_timer);
  g_done = 0;
  g_start_time = 0;
  g_repeat = 0;
  g_seek_end_us = 0;
  g_failed_in_row = 0;
  g_pending_kind = -1;
}
