// Switching between applications and the resume points of Recent Files.
#include "apps/system/app_switch.hpp"

#include "apps/radio/radio.hpp"
#include "apps/movie/movie.hpp"
#include "apps/music/music.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "apps/browser/kvnavi.hpp"
#include "docview/text/textview.hpp"
#include "docview/viewer/docview.hpp"
#include "apps/setup/setup.hpp"
#include "apps/popup/popup.hpp"
#include "apps/timer/timerrec.hpp"
#include "apps/recorder/recorder.hpp"

#include <cstring>
#include <ctime>

#include "apps/system/app_avail.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/fileops.hpp"
#include "core/key.hpp"
#include "core/playlist.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "engine/engine.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"
#include "apps/browser/kvnavi.hpp"
#include "apps/common/app_module.hpp"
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
#include "docview/text/textview.hpp"
#include "docview/viewer/docview.hpp"
#include "engine/engine_types.hpp"
#include "engine/rec.hpp"
#include "media/info/minfo.hpp"

// Recent Files (its module defines these).
int recent_get_field(int index, int field);
const char* recent_get_path(int index);
int recent_find_kind(int kind);
int recent_find(int kind, int position, int unused1, int source, int unused2, const char* path);
int recent_add(int kind, int position, int total, int extra, int source, int group, int stamp, const char* path,
               int queue_pos);

namespace {

// Recent Files entry fields.
constexpr int FIELD_KIND = 150;
constexpr int FIELD_POSITION = 160;
constexpr int FIELD_SOURCE = 190;  // 3: from a play list; music: boundary; FM radio: preset mode
constexpr int FIELD_GROUP = 200;
constexpr int FIELD_QUEUE = 220;
constexpr int SOURCE_PLAYLIST = 3;

int64_t default_clock() { return static_cast<int64_t>(std::time(nullptr)); }
void default_pause(int us) { sleep_sec_usec(us / 1000000, us % 1000000); }

int64_t (*g_clock)() = default_clock;
void (*g_pause)(int) = default_pause;
int (*g_encoder_stop)() = rec_encoder_stop;

constexpr const char* DISK_PREFIX = "/mnt/hdd";
constexpr int FM_PRESET_SLOTS = 25;

// Sends a shell code to a player's (or the recorder's) message handler.
void player_msg(int id, int code) {
  if (app_slot_class(id) == 0 || id == APP_RECORDER) app_module_message(id, code);
}

void close_popups() {
  app_module_close_notice(APP_MUSIC, 0);
  app_module_close_notice(APP_MOVIE, 0);
}

bool no_media_shown() { return g_app_state.shown_media_app.load() < 0; }

// A DMB background player that needs the video mode: television, or any
// broadcast while the slide show is on.
bool dmb_needs_video() { return dmb_get_mode() == 0 || env_get(ENV_DMB_SLIDESHOW) != 0; }

// Device mode after a switch, and request 22 when no player is left.
void settle_device_mode(bool send_idle) {
  int bg = app_slot_get(SLOT_BACKGROUND);
  int fg = app_slot_get(SLOT_FOREGROUND);
  int cur = app_current_id();
  if (cur != APP_RECORDER) {
    if ((bg == APP_DMB && dmb_needs_video()) || bg == APP_MOVIE || fg == APP_PHOTO || cur == APP_BROWSER)
      sysdev_mode12();
    else
      sysdev_mode13();
  }
  if (send_idle && app_players_idle() && cur != APP_BROWSER) sysdev_req22(3);
}

// Player slot 0 takes the movie or DMB player: a viewer that is no longer
// shown leaves slot 1, a shown photo or document goes away.
void video_player_takes_screen() {
  if (app_slot_get(SLOT_FOREGROUND) >= 0 && no_media_shown()) app_slot_set(SLOT_FOREGROUND, -1);
  int shown = g_app_state.shown_media_app.load();
  if (shown == APP_PHOTO || shown == APP_DOCVIEW) {
    app_set_media_kind(-1);
    app_slot_set(SLOT_FOREGROUND, -1);
  }
}

// The path as Recent Files and the database keep it (without "/mnt/hdd").
const char* disk_relative(const char* path) {
  size_t n = std::strlen(DISK_PREFIX);
  if (std::strncmp(path, DISK_PREFIX, n) == 0 && (path[n] == '/' || path[n] == 0)) return path + n;
  return path;
}

bool in_list(int v, std::initializer_list<int> list) {
  for (int x : list)
    if (x == v) return true;
  return false;
}

int played_seconds(int64_t start) { return static_cast<int>(g_clock() - start); }

int local_time() { return static_cast<int>(g_clock() + env_get(ENV_CLOCK_OFFSET)); }

void save_file_entry(int kind, const app_resume_t& r, int extra, int source, int queue) {
  const char* path = disk_relative(r.path);
  if (!path[0]) return;
  recent_find(kind, r.position, 0, source, 0, path);
  recent_add(kind, r.position, r.duration, extra, source, r.group, local_time(), path, queue);
}

// Play-list group a Recent Files kind is queued in.
int list_group_of_kind(int kind) {
  switch (kind) {
    case APP_MOVIE: return 11;
    case APP_MUSIC: return 61;
    default: return 161;
  }
}

void set_group(int kind, int group) {
  switch (kind) {
    case APP_MOVIE: movie_set_group(group); break;
    case APP_MUSIC: music_set_group(group); break;
    case APP_TEXTVIEW: textview_set_group(group); break;
    case APP_DOCVIEW: docview_set_group(group); break;
    default: break;
  }
}

// Shows the application of a resumed item. This is app_goto without the main
// menu's redirection of media ids to the file browser: an item resumed while
// the main menu is shown (remote key, due event) must show its player.
void show_resumed(int id) {
  app_save_resume_point(id);
  app_set_current(id);
  app_switch(id, -1);
}

// Opens a file item in its player or viewer and shows it (or, for movie and
// music with background set, starts it without its screen).
// A kind that is not in this build opens nothing: -1 after the notice.
int open_and_show(int kind, int item, int list_flag, int list_group, int position, int boundary,
                  int boundary_value, int background) {
  if (app_refuse_unbuilt(kind)) return -1;
  switch (kind) {
    case APP_MOVIE: movie_open(2, item, list_flag, list_group, position); break;
    case APP_MUSIC:
      music_apply_boundary(boundary, 0);
      music_open(2, item, list_flag, list_group, position, boundary_value);
      break;
    case APP_TEXTVIEW: textview_open(item, list_flag, list_group, position); break;
    case APP_DOCVIEW: docview_open(item, list_flag, list_group, position, 0); break;
    default: return -1;
  }
  if ((kind == APP_MOVIE || kind == APP_MUSIC) && background)
    app_handover(kind);
  else
    show_resumed(kind);
  return 1;
}

}  // namespace

void app_switch_set_clock(int64_t (*clock)()) { g_clock = clock ? clock : default_clock; }
void app_switch_set_pause(void (*pause_us)(int)) { g_pause = pause_us ? pause_us : default_pause; }
void app_switch_set_encoder_stop(int (*stop)()) { g_encoder_stop = stop ? stop : rec_encoder_stop; }

int app_slot_class(int id) {
  switch (id) {
    case APP_MOVIE:
    case APP_MUSIC:
    case APP_RADIO:
    case APP_DMB: return 0;
    case APP_PHOTO:
    case APP_TEXTVIEW:
    case APP_RECORDER:
    case APP_DOCVIEW: return 1;
    default: return -1;
  }
}

void app_set_media_kind(int id) {
  int cell = 11;
  if (id == APP_PHOTO) cell = 10;
  else if (id == APP_TEXTVIEW || id == APP_DOCVIEW) cell = 9;
  osd_icon_273(cell);
  g_app_state.shown_media_app = id;
}

int app_media_kind() { return g_app_state.shown_media_app.load(); }

int app_goto(int id) {
  int cur = app_current_id();
  if (id == APP_GO_BACK) {
    switch (cur) {
      case APP_MOVIE: id = APP_BACK_FROM_MOVIE; break;
      case APP_MUSIC: id = APP_BACK_FROM_MUSIC; break;
      case APP_BROWSER: id = APP_MAINMENU_FROM_BROWSER; break;
      case APP_MAINMENU: id = APP_BACK_FROM_MAINMENU; break;
      // From any other application the code itself becomes current and
      // nothing is switched (the next switch takes the screen again).
      default: break;
    }
  }
  if (cur == APP_MAINMENU) {
    int view = -1;
    switch (id) {
      case APP_MOVIE: view = 1; break;
      case APP_MUSIC: view = 2; break;
      case APP_PHOTO: view = 3; break;
      case APP_BROWSER: view = 5; break;
      case APP_TEXTVIEW:
      case APP_DOCVIEW: view = 4; break;
      default: break;
    }
    if (view >= 0) {
      if (app_refuse_unbuilt(APP_BROWSER)) return 1;
      sysdev_mode12();
      sysdev_req22(1);
      app_module_open(APP_BROWSER, view);
      app_set_current(APP_BROWSER);
      return 1;
    }
  }
  if (app_refuse_unbuilt(id)) return 1;
  app_save_resume_point(id);
  app_set_current(id);
  app_switch(id, -1);
  return 1;
}

int app_switch(int id, int code) {
  int old = app_slot_get(SLOT_BACKGROUND);
  int cls = app_slot_class(id);
  if (cls == 0) app_slot_set(SLOT_BACKGROUND, id);
  else if (cls == 1) app_slot_set(SLOT_FOREGROUND, id);

  switch (id) {
    case APP_MOVIE:
      close_popups();
      sysdev_mode12();
      sysdev_req22(1);
      video_player_takes_screen();
      if (old == APP_RADIO || old == APP_MUSIC || old == APP_DMB) player_msg(old, PLAYER_STOP);
      if (code == PLAYER_START_BACKGROUND) player_msg(APP_MOVIE, PLAYER_START_BACKGROUND);
      else player_msg(APP_MOVIE, app_module_state(APP_MOVIE, -1) == 1002 ? PLAYER_REENTER : PLAYER_START);
      break;
    case APP_MUSIC:
      close_popups();
      sysdev_req22(1);
      if (old == APP_RADIO || old == APP_DMB || old == APP_MOVIE) player_msg(old, PLAYER_STOP);
      if (code == PLAYER_START_BACKGROUND) player_msg(APP_MUSIC, PLAYER_START_BACKGROUND);
      else player_msg(APP_MUSIC, app_module_state(APP_MUSIC, -1) == 1 ? PLAYER_REENTER : PLAYER_START);
      break;
    case APP_PHOTO:
      close_popups();
      sysdev_req22(1);
      sysdev_mode12();
      if (old == APP_MOVIE || (old == APP_DMB && dmb_get_mode() == 0)) {
        // DAB radio plays on behind the pictures; television stops.
        player_msg(old, PLAYER_STOP);
        app_slot_set(SLOT_BACKGROUND, -1);
      }
      app_module_open(APP_PHOTO, PHOTO_OPEN);
      break;
    case APP_BROWSER:
      sysdev_mode12();
      sysdev_req22(1);
      main_window_show();
      if (no_media_shown()) app_slot_set(SLOT_FOREGROUND, -1);
      app_module_open(APP_BROWSER, 0);
      break;
    case APP_MAINMENU:
    case APP_MAINMENU_FROM_BROWSER: {
      if (no_media_shown()) app_slot_set(SLOT_FOREGROUND, -1);
      app_set_current(APP_MAINMENU);
      int bg = app_slot_get(SLOT_BACKGROUND);
      app_module_open(APP_MAINMENU, bg == APP_DMB || bg == APP_MOVIE ? 1 : 0);
      break;
    }
    case APP_TEXTVIEW: app_module_open(APP_TEXTVIEW, VIEWER_OPEN); break;
    case APP_RADIO:
      close_popups();
      sysdev_req22(1);
      if (radio_get_mode() == 2) {
        player_msg(APP_RADIO, PLAYER_REENTER);
      } else {
        if (old == APP_MUSIC) {
          player_msg(APP_MUSIC, PLAYER_STOP);
        } else if (old == APP_MOVIE || old == APP_DMB) {
          player_msg(old, PLAYER_STOP);
          engine_command_wait(-1);
        }
        player_msg(APP_RADIO, PLAYER_START);
      }
      break;
    case APP_RECORDER:
      app_set_media_kind(-1);
      close_popups();
      sysdev_req22(1);
      app_slot_set(SLOT_BACKGROUND, -1);
      if (old >= 0) player_msg(old, PLAYER_STOP);
      player_msg(APP_RECORDER, 0);
      break;
    case APP_RECENT: app_module_open(APP_RECENT, 1); break;
    case APP_SETUP: app_module_open(APP_SETUP, 0); break;
    case APP_POPUP: app_module_open(APP_POPUP, 0); break;
    case APP_TIMERREC: app_module_open(APP_TIMERREC, 1); break;
    case APP_DMB:
      close_popups();
      sysdev_mode12();
      sysdev_req22(1);
      video_player_takes_screen();
      if (old == APP_RADIO || old == APP_MUSIC || old == APP_MOVIE) player_msg(old, PLAYER_STOP);
      player_msg(APP_DMB, app_module_state(APP_DMB, -1) == DMB_STATE_PLAYING ? PLAYER_REENTER : PLAYER_START);
      break;
    case APP_DOCVIEW:
      if (old == APP_MOVIE || old == APP_DMB) {
        if (old == APP_MOVIE) app_module_close_notice(APP_MOVIE, 0);
        player_msg(old, PLAYER_STOP);
        app_slot_set(SLOT_BACKGROUND, -1);
      }
      app_module_open(APP_DOCVIEW, VIEWER_OPEN);
      break;
    case APP_BACK_FROM_MAINMENU: {
      int bg = app_slot_get(SLOT_BACKGROUND);
      if (bg < 0) {
        app_module_open(APP_MAINMENU, 0);
        app_set_current(APP_MAINMENU);
      } else {
        player_msg(bg, PLAYER_REENTER);
        app_set_current(bg);
      }
      break;
    }
    case APP_BACK_FROM_MOVIE:
    case APP_BACK_FROM_MUSIC: app_leave(APP_LEAVE_STOP); break;
    default: break;
  }
  settle_device_mode(true);
  return 1;
}

int app_leave(int type) {
  int cur = app_current_id();
  if (cur == APP_PHOTO && type == APP_LEAVE_FOR_USB) app_module_open(APP_PHOTO, PHOTO_CLOSE);
  int bg = app_slot_get(SLOT_BACKGROUND);
  if (bg < 0 && type != APP_LEAVE_FOR_USB) {
    if (cur == APP_RADIO || cur == APP_DMB) player_msg(cur, PLAYER_LEAVE_SCREEN);
    return 0;
  }
  sysdev_disk_power_on();
  if (type != APP_LEAVE_STOP) app_save_resume_point(-1);

  int result = 0;
  switch (bg) {
    case APP_MOVIE:
    case APP_MUSIC:
      if (type == APP_LEAVE_SCREEN) {
        int playing = bg == APP_MOVIE ? !movie_not_playing() : !music_not_playing();
        if (playing) {
          player_msg(bg, PLAYER_LEAVE_SCREEN);
          result = 1;
        }
      } else if (type == APP_LEAVE_STOP) {
        app_resume_t r{};
        int group = (bg == APP_MOVIE ? movie_get_resume(&r) : music_get_resume(&r)) ? r.group : 0;
        player_msg(bg, PLAYER_STOP_TO_BROWSER);
        app_slot_set(SLOT_BACKGROUND, -1);
        app_module_open(APP_BROWSER, app_group_to_view(group));
        app_set_current(APP_BROWSER);
      } else {
        player_msg(bg, PLAYER_STOP_FOR_USB);
        g_pause(1000000);
        app_slot_set(SLOT_BACKGROUND, -1);
        app_slot_set(SLOT_FOREGROUND, -1);
        result = 1;
      }
      break;
    case APP_RADIO: player_msg(APP_RADIO, PLAYER_LEAVE_SCREEN); break;
    case APP_DMB:
      if (type == APP_LEAVE_SCREEN) {
        if (!dmb_signal_lost()) player_msg(APP_DMB, PLAYER_LEAVE_SCREEN);
        result = 1;
      }
      break;
    default:
      // No background player: only a USB mode gets here; stop a recording.
      if (app_slot_get(SLOT_FOREGROUND) == APP_RECORDER) {
        // A broadcast recording runs through the tuner, whose USB host mode
        // the broadcast player enters itself while it records: nothing is
        // stopped here and the leave returns 0 at once.
        if (recorder_get_kind() == 100) return 0;
        if (engine_is_busy()) {
          recorder_clock_control(0);
          engine_post(ENG_MSG_TYPE_CMD, APP_RECORDER, ENG_CMD_STOP_5030, 0, engine_inbox_qid());
          g_pause(1000000);
          result = 1;
        } else {
          g_encoder_stop();
        }
      }
      break;
  }
  if (app_slot_get(SLOT_BACKGROUND) < 0) {
    if (app_slot_get(SLOT_FOREGROUND) != app_current_id()) app_slot_set(SLOT_FOREGROUND, -1);
    app_set_media_kind(-1);
  }
  engine_shared.position_s = 0;
  return result;
}

int app_back_from_viewer(int flag) {
  int bg = app_slot_get(SLOT_BACKGROUND);
  int fg = app_slot_get(SLOT_FOREGROUND);
  if (bg < 0 || fg < 0 || fg == APP_RECORDER) return -1;
  sysdev_disk_power_on();
  int cur = app_current_id();
  switch (cur) {
    case APP_MOVIE:
    case APP_MUSIC:
    case APP_RADIO:
    case APP_DMB: player_msg(cur, PLAYER_RETURN_FROM_VIEWER); break;
    case APP_PHOTO: app_module_open(APP_PHOTO, PHOTO_LEAVE); break;
    case APP_TEXTVIEW:
    case APP_DOCVIEW: app_module_open(cur, VIEWER_LEAVE); break;
    default: break;
  }
  if (flag) {
    switch (fg) {
      case APP_PHOTO: app_module_open(APP_PHOTO, PHOTO_SHOW_AGAIN); break;
      case APP_TEXTVIEW:
      case APP_DOCVIEW: app_module_open(fg, VIEWER_SHOW_AGAIN); break;
      default: return 1;
    }
    app_set_current(fg);
  } else {
    app_set_media_kind(cur);
    player_msg(bg, PLAYER_REENTER);
    app_set_current(bg);
  }
  return 1;
}

int app_handover(int id) {
  if (id != APP_MOVIE && id != APP_MUSIC && id != APP_RADIO) return -1;
  if (app_refuse_unbuilt(id)) return -1;
  close_popups();
  app_save_resume_point(-1);
  int old = app_slot_get(SLOT_BACKGROUND);
  int cur = app_current_id();
  app_slot_set(SLOT_BACKGROUND, id);
  if (id == APP_MOVIE) {
    if (old == APP_RADIO) {
      player_msg(APP_RADIO, PLAYER_STOP);
      radio_leave_reset();
    } else if (old == APP_MUSIC) {
      player_msg(APP_MUSIC, PLAYER_STOP);
    }
  } else if (id == APP_MUSIC) {
    if (old == APP_RADIO) player_msg(APP_RADIO, PLAYER_STOP);
  } else if (old == APP_MOVIE || old == APP_MUSIC) {
    player_msg(old, PLAYER_STOP);
  }
  if (old >= 0 && old == cur) {
    if (id == APP_RADIO) {
      player_msg(id, PLAYER_START);
      app_set_current(id);
    } else {
      app_set_current(id);
      player_msg(id, PLAYER_START);
    }
  } else {
    player_msg(id, id == APP_RADIO ? PLAYER_STOP_TO_BROWSER : PLAYER_START_BACKGROUND);
  }
  settle_device_mode(false);
  sysdev_req22(app_players_idle() && app_current_id() != APP_BROWSER ? 3 : 1);
  return 1;
}

void app_save_resume_point(int target) {
  bool forced = target == -1;
  int bg = app_slot_get(SLOT_BACKGROUND);
  app_resume_t r{};
  if (bg == APP_MOVIE && movie_get_resume(&r)) {
    bool store = forced ? (r.has_position && r.playing)
                        : (in_list(target, {1, 2, 3, 7, 8, 14, 15}) &&
                           played_seconds(r.start_time) >= APP_RESUME_MIN_SECONDS && r.has_position &&
                           app_module_state(APP_MOVIE, -1) == MOVIE_STATE_NORMAL && r.playing);
    if (store)
      save_file_entry(APP_MOVIE, r, r.repeat_kind, r.source == 1 ? SOURCE_PLAYLIST : 1,
                      r.repeat_kind == 3 ? r.ab_point : 0);
  } else if (bg == APP_MUSIC && music_get_resume(&r)) {
    bool target_ok = in_list(target, {1, 2, 7, 8, 14}) || (target == APP_PHOTO && engine_image_decoder_free() == 0);
    bool store = forced ? (r.has_position && r.playing)
                        : (target_ok && played_seconds(r.start_time) >= APP_RESUME_MIN_SECONDS && r.has_position &&
                           app_module_state(APP_MUSIC, -1) == MUSIC_STATE_NORMAL && r.playing);
    // The last field (the entry's "queue position"): with boundary 3 the
    // queue position, which the resume does not read (it reopens play-list
    // entries by their place in the play list). With every other boundary it
    // holds the folder depth, the folder levels from the queue root down to
    // the track: app_resume_recent hands this field to music_open as its
    // folder depth, which rebuilds the queue around the same folder. A queue
    // position or 0 there would be taken for a depth on resume, and a song
    // played from a folder with its sub-folders would come back with the
    // queue of its own folder only, or of a folder far above it.
    if (store)
      save_file_entry(APP_MUSIC, r, r.ab_point, r.boundary, r.boundary == 3 ? r.queue_pos : music_folder_depth());
  } else if (bg == APP_RADIO && radio_get_mode() != 2) {
    bool store = forced || (in_list(target, {1, 2, 7, 8, 14}) &&
                            played_seconds(radio_get_start_time()) >= APP_RESUME_MIN_SECONDS);
    if (store) {
      int mode = env_get(ENV_FM_PRESET_MODE);
      int value = mode ? env_get(ENV_FM_PRESET_INDEX) : env_get(ENV_FM_FREQUENCY);
      recent_find(APP_RADIO, value, 0, mode, 0, nullptr);
      recent_add(APP_RADIO, value, 0, 0, mode, 0, local_time(), "", 0);
    }
  }

  int fg = app_slot_get(SLOT_FOREGROUND);
  if (fg != APP_TEXTVIEW && fg != APP_DOCVIEW) return;
  app_resume_t v{};
  if (!(fg == APP_TEXTVIEW ? textview_get_resume(&v) : docview_get_resume(&v))) return;
  if (!forced && played_seconds(v.start_time) < APP_RESUME_MIN_SECONDS) return;
  save_file_entry(fg, v, 0, v.source == 1 ? SOURCE_PLAYLIST : 1, 0);
}

int app_resume_recent(int index, int background) {
  int kind = recent_get_field(index, FIELD_KIND);
  int position = recent_get_field(index, FIELD_POSITION);
  int source = recent_get_field(index, FIELD_SOURCE);
  int group = recent_get_field(index, FIELD_GROUP);
  int extra = recent_get_field(index, FIELD_QUEUE);

  switch (kind) {
    case APP_MOVIE:
    case APP_MUSIC:
    case APP_TEXTVIEW:
    case APP_DOCVIEW: {
      const char* path = recent_get_path(index);
      if (!path || !path[0]) return -1;
      int node = filedb_find(disk_relative(path), 0);
      if (node <= 0) return -1;  // the file is gone
      int item = node, list_flag = 0, list_group = 0;
      if (source == SOURCE_PLAYLIST) {
        list_group = list_group_of_kind(kind);
        playlist_t* list = dpl_list_for_kind(list_group);
        // The item's position among the list's items (what the players
        // open), not its slot in a shuffled play order.
        int at = list ? idlist_find(&list->items, static_cast<uint16_t>(node)) : -1;
        if (at < 0) return -1;
        item = at;
        list_flag = 1;
      }
      // Music: the boundary is the entry's source field; boundary 2 takes
      // its stored queue position, every other boundary the value 1.
      int boundary_value = source == 2 ? extra : 1;
      if (open_and_show(kind, item, list_flag, list_group, position, source, boundary_value, background) < 0)
        return -1;
      set_group(kind, group);
      return 1;
    }
    case APP_RADIO: {
      if (app_refuse_unbuilt(APP_RADIO)) return -1;
      int frequency = position;
      // A preset index reads the preset slot 232 + index. An index outside the
      // slots reads nothing: the radio resumes on the frequency it has.
      const bool preset_slot = position >= 0 && position < FM_PRESET_SLOTS;
      if (source != 0) frequency = preset_slot ? env_get(ENV_FM_PRESETS + position) : env_get(ENV_FM_FREQUENCY);
      env_set(ENV_FM_PRESET_MODE, source);
      if (source != 0 && preset_slot) env_set(ENV_FM_PRESET_INDEX, position);
      env_set(ENV_FM_FREQUENCY, frequency);
      if (background) app_handover(APP_RADIO);
      else show_resumed(APP_RADIO);
      return 1;
    }
    default: return -1;
  }
}

int app_resume_or_open(int kind, int group, int background) {
  int index = recent_find_kind(kind);
  if (index >= 0 && app_resume_recent(index, background) == 1) return 1;
  if (kind == APP_RADIO) {
    if (app_refuse_unbuilt(APP_RADIO)) return -1;
    if (background) app_handover(APP_RADIO);
    else show_resumed(APP_RADIO);
    return 1;
  }
  if (kind != APP_MOVIE && kind != APP_MUSIC && kind != APP_TEXTVIEW && kind != APP_DOCVIEW) return -1;
  int node = filedb_first_of_group(group);
  if (node <= 0) return -1;
  if (open_and_show(kind, node, 0, 0, 0, 1, 1, background) < 0) return -1;
  set_group(kind, group);
  return 1;
}

int app_delete_node_tree(int node) {
  if (node <= 0) return -1;
  int bg = app_slot_get(SLOT_BACKGROUND);
  if (bg == APP_MOVIE || bg == APP_MUSIC) {
    app_resume_t r{};
    int have = bg == APP_MOVIE ? movie_get_resume(&r) : music_get_resume(&r);
    int playing_node = have && r.path[0] ? filedb_find(disk_relative(r.path), 0) : 0;
    if (playing_node > 0 && filedb_depth_between(static_cast<unsigned>(node), static_cast<unsigned>(playing_node)) > 0) {
      int held = ui_lock_held();
      if (!held) ui_lock();
      app_leave(APP_LEAVE_SCREEN);
      // The engine thread may need the lock while it stops.
      ui_unlock();
      engine_command_wait(-1);
      if (held) ui_lock();
      app_set_key_repeat_profile(g_app_state.key_repeat_profile.load() >= 10 ? 12 : 1);
    }
  }
  char path[FILEDB_PATH_BYTES];
  if (filedb_full_path(static_cast<unsigned>(node), path) < 0) return -1;
  key_set_hold_if_allowed(1);
  int result = fileops_delete_tree(path);
  key_set_hold_if_allowed(0);
  return result;
}
