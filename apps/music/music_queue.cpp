// What the music player plays: opening a file, folder or play-list item, the
// boundary and shuffle, the bookmark into the music play list, the rebuild on
// a long select, the browser's delete and remove actions, the album picture
// search, and the resume point for Recent Files.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/music/music.hpp"
#include "apps/music/music_links.hpp"
#include "apps/system/app_msgbox.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "core/key.hpp"
#include "core/msgq.hpp"
#include "core/str.hpp"
#include "core/result.hpp"
#include "engine/engine.hpp"
#include "screen/osd_bar.hpp"

namespace {

int g_boundary = -1;  // the queue's boundary, -1 before the first use
int g_shuffle = -1;   // the queue's shuffle flag, -1 before the first use
int g_boundary_result = 1;
char g_album_path[MUSIC_PATH_BYTES];
char g_decoded_path[MUSIC_PATH_BYTES];
int g_pending_kind = -1;
int g_pending_target = 0;

bool active() { return app_slot_get(SLOT_BACKGROUND) == APP_MUSIC && g_music.current_node.load() != 0; }

int current_boundary() {
  if (g_boundary < 0) g_boundary = env_get(ENV_MUSIC_BOUNDARY);
  return g_boundary;
}

int current_shuffle() {
  if (g_shuffle < 0) g_shuffle = env_get(ENV_MUSIC_SHUFFLE);
  return g_shuffle;
}

void redraw_badges() {
  if (musicui_is_shown())
    musicui_draw_badges(env_get(ENV_MUSIC_BOUNDARY), env_get(ENV_MUSIC_REPEAT), env_get(ENV_MUSIC_SHUFFLE));
}

// Copies src into a 512-byte buffer; false (and nothing copied) when it does not fit.
bool put_path(char* dst, const std::string& src) {
  if (src.size() >= MUSIC_PATH_BYTES) return false;
  std::memcpy(dst, src.c_str(), src.size() + 1);
  return true;
}

// Stops the player after the queue or the play list was emptied under it.
bool g_action_stopped = false;  // the running file action stopped playback

void stop_emptied() {
  g_action_stopped = true;
  g_music.play_state = MUSIC_STOPPED;
  music_on_engine_msg(PLAYER_LEAVE_SCREEN);
}

void after_removal_continue(int continue_flag) {
  if (!continue_flag || !g_music.queue) return;
  if (playlist_play_count(g_music.queue) == 0) {
    stop_emptied();
    return;
  }
  if (g_music.queue->current >= playlist_play_count(g_music.queue))
    g_music.queue->current = static_cast<uint16_t>(playlist_play_count(g_music.queue) - 1);
  music_select_current();
  if (g_music.play_state.load() == MUSIC_PLAYING) {
    engine_shared.abort = 1;
    music_start_track(ENG_CMD_OPEN);
  } else {
    engine_shared.position_s = 0;
    g_music.play_state = MUSIC_STOPPED;
    music_read_info(1, 1);
  }
}

// Runs a browser file action; continue_flag is set when the player had
// stopped for it and should go on with the new current track.
int run_file_action(int kind, int target, int continue_flag) {
  playlist_t* pl = music_play_list();
  bool from_list = music_playlist_mode();
  std::string removed_path;
  int result = 1;
  g_action_stopped = false;
  const bool in_slot = app_slot_get(SLOT_BACKGROUND) == APP_MUSIC;
  if (kind == 1) {
    if (pl && target >= 0 && target < pl->items.count) {
      char p[FILEDB_PATH_BYTES] = {};
      if (filedb_full_path(pl->items.ids[target], p) >= 0) removed_path = p;
    }
    if (dpl_remove_at(pl, target) < 0) return -7;
    if (from_list) {
      if (!pl || pl->items.count == 0) {
        env_set(ENV_MUSIC_BOUNDARY, env_get(ENV_MUSIC_LAST_FOLDER_BOUNDARY));
        env_set(ENV_MUSIC_PLAYLIST_ACTIVE, 0);
        g_boundary = env_get(ENV_MUSIC_BOUNDARY);
        if (active()) stop_emptied();
      } else {
        after_removal_continue(continue_flag);
      }
    }
    recent_remove_matching(APP_MUSIC, 1, removed_path.c_str());
  } else if (kind == 0) {
    unsigned node = static_cast<unsigned>(target);
    char p[FILEDB_PATH_BYTES] = {};
    if (filedb_full_path(node, p) < 0 || hdd_remove(p) < 0) return -1;
    removed_path = p;
    playlist_t* q = playq_of_group(MUSIC_GROUP);
    if (q && playq_find(q, static_cast<uint16_t>(node)) >= 0 && dpl_remove_node(q, static_cast<uint16_t>(node)) < 0)
      return -3;
    if (pl && dpl_remove_all_of_node(pl, static_cast<uint16_t>(node)) < 0) return -4;
    if (g_music.current_node.load() == static_cast<int>(node) || continue_flag) {
      playlist_t* played = from_list ? pl : q;
      g_music.queue = played;
      if (!played || playlist_play_count(played) == 0)
        stop_emptied();
      else
        after_removal_continue(1);
    }
    recent_remove_matching(APP_MUSIC, 0, removed_path.c_str());
  } else if (kind == 2) {
    if (dpl_clear(pl) < 0) return -9;
    if (from_list) {
      env_set(ENV_MUSIC_BOUNDARY, env_get(ENV_MUSIC_LAST_FOLDER_BOUNDARY));
      env_set(ENV_MUSIC_PLAYLIST_ACTIVE, 0);
      g_boundary = env_get(ENV_MUSIC_BOUNDARY);
      if (active()) stop_emptied();
    }
    recent_remove_matching(APP_MUSIC, 2, nullptr);
  }
  // Playback this action stopped, or a track that had failed: the player
  // gives up its slot and forgets the track.
  if (in_slot && (g_action_stopped || g_music.pending_arg.load() < 0)) {
    g_music.current_node = 0;
    if (app_slot_get(SLOT_BACKGROUND) == APP_MUSIC) app_slot_set(SLOT_BACKGROUND, -1);
    status_icon_291(STATUS_ICON_NONE);
    status_icon_309(STATUS_ICON_NONE);
    app_set_key_repeat_profile(1);
  }
  return result;
}

}  // namespace

const char* music_album_image_path() { return g_album_path; }
int music_boundary_result() { return g_boundary_result; }

int music_open(int kind, int node_or_position, int source, int list_group, int resume_position, int folder_depth) {
  (void)list_group;
  engine_shared.abort = 1;
  g_boundary = env_get(ENV_MUSIC_BOUNDARY);
  if (resume_position > 0) g_music.resume_position = resume_position;
  if (engine_is_busy()) engine_command_wait(ENG_CMD_STOP_KEEP);
  playlist_t* q = nullptr;
  if (source == 0) {
    filedb_node_t* n = filedb_node(static_cast<unsigned>(node_or_position));
    if (node_or_position <= 0 || !n || n->deleted) return -1;
    if (kind == 1) {
      if (n->type != FTYPE_FOLDER) return -1;
      // A folder plays with its sub-folders: boundary 2 goes through the
      // boundary change (not stored as the track's), so the last folder
      // boundary, the boundary setting and its badge all name it.
      music_apply_boundary(2, 0);
      env_set(ENV_MUSIC_BOUNDARY, env_get(ENV_MUSIC_LAST_FOLDER_BOUNDARY));
      q = playq_build_from_folder(static_cast<unsigned>(node_or_position), MUSIC_GROUP);
      if (!q) return -2;
      g_music.queue_root = static_cast<uint16_t>(node_or_position);
    } else {
      if (n->type == FTYPE_FOLDER) return -1;
      int last = env_get(ENV_MUSIC_LAST_FOLDER_BOUNDARY);
      if (last < 0 || last > 2) last = 0;
      env_set(ENV_MUSIC_BOUNDARY, last);
      env_set(ENV_MUSIC_PLAYLIST_ACTIVE, 0);
      g_boundary = last;
      q = playq_rebuild_for(static_cast<unsigned>(node_or_position), folder_depth);
      if (!q) return -2;
    }
  } else if (source == 1) {
    playlist_t* pl = music_play_list();
    if (!pl || node_or_position < 0 || node_or_position >= pl->items.count) return -1;
    if (!filedb_node(pl->items.ids[node_or_position])) return -1;
    if (current_boundary() != 3 && g_boundary >= 0 && g_boundary <= 2)
      env_set(ENV_MUSIC_LAST_FOLDER_BOUNDARY, g_boundary);
    g_boundary = 3;
    env_set(ENV_MUSIC_BOUNDARY, 3);
    env_set(ENV_MUSIC_PLAYLIST_ACTIVE, 1);
    q = playq_select(pl, node_or_position);
    if (!q) return -2;
    if (resume_position <= 0 && pl->values) {
      int stored = pl->values[node_or_position];
      if (stored > 0) g_music.resume_position = stored;
    }
  } else {
    return -1;
  }
  g_music.queue = q;
  if (music_select_current() < 0) return -1;
  if (kind != 1) {
    int depth = folder_depth > 0 ? folder_depth : 1;
    g_music.queue_root = filedb_ancestor(static_cast<unsigned>(g_music.current_node.load()), depth);
  }
  return 1;
}

int music_apply_boundary(int b, int store) {
  g_boundary_result = 1;
  int previous = current_boundary();
  if (b == previous || b < 0 || b > 3) return 1;
  bool on = active();
  if (b == 3) {
    playlist_t* pl = music_play_list();
    if (!pl || pl->items.count == 0) {
      result_code_t r = 0;
      result_make(&r, 1, 3, 12, 0, 20);
      g_boundary_result = r;
      return r;
    }
    if (on) {
      // The play list goes on from its own current item. One left past the
      // end of a list that shrank names no track: the folder's track would
      // stay current and the list's start below would play it, though it is
      // not on the list. Such a list goes on from its first item.
      if (playlist_current_item(pl) < 0) playq_select(pl, 0);
      g_music.queue = pl;
    }
    env_set(ENV_MUSIC_PLAYLIST_ACTIVE, 1);
    if (previous != 3) env_set(ENV_MUSIC_LAST_FOLDER_BOUNDARY, previous);
  } else {
    env_set(ENV_MUSIC_PLAYLIST_ACTIVE, 0);
    if (on) {
      playlist_t* q = playq_rebuild_music(b, static_cast<unsigned>(g_music.current_node.load()));
      if (q) g_music.queue = q;
    }
    env_set(ENV_MUSIC_LAST_FOLDER_BOUNDARY, b);
    if (b == 2 && g_music.current_node.load())
      g_music.queue_root = filedb_ancestor(static_cast<unsigned>(g_music.current_node.load()), 1);
  }
  if (on) {
    music_select_current();
    if (b == 3 && engine_is_busy()) {
      engine_shared.abort = 1;
      music_start_track(ENG_CMD_OPEN);
    }
  }
  if (store) g_music.boundary = b;
  g_boundary = b;
  redraw_badges();
  return 1;
}

int music_set_shuffle(int value) {
  value = value ? 1 : 0;
  if (value == current_shuffle()) return 1;
  g_shuffle = value;
  env_set(ENV_MUSIC_SHUFFLE, value);
  if (active() && g_music.queue) {
    uint16_t id = static_cast<uint16_t>(g_music.current_node.load());
    if (value)
      playq_shuffle(g_music.queue, id);
    else
      playq_unshuffle(g_music.queue);
    int pos = playq_find(g_music.queue, id);
    if (pos >= 0) g_music.queue->current = static_cast<uint16_t>(pos);
  }
  redraw_badges();
  return 1;
}

void music_repeat_changed(int value) {
  if (musicui_is_shown()) musicui_draw_badges(env_get(ENV_MUSIC_BOUNDARY), value, env_get(ENV_MUSIC_SHUFFLE));
}

int music_file_action(int kind, int target) {
  if (kind < 0 || kind > 2) return 1;
  bool touches = false;
  if (active()) {
    bool from_list = music_playlist_mode();
    if (kind == 0) touches = target == g_music.current_node.load();
    if (kind == 1) touches = from_list && target == g_music.list_position;
    if (kind == 2) touches = from_list;
  }
  if (touches) {
    g_pending_kind = kind;
    g_pending_target = target;
    engine_post(ENG_MSG_TYPE_CMD, APP_MUSIC, ENG_CMD_STOP_5025, 0, msgq_open(MSGQ_KEY_ENGINE));
    return 0;
  }
  return run_file_action(kind, target, 0);
}

int music_file_action_resume() {
  if (g_pending_kind < 0) return 1;
  int kind = g_pending_kind;
  int target = g_pending_target;
  g_pending_kind = -1;
  int r = run_file_action(kind, target, 1);
  kvnavi_delete_done(kind, target, r);
  return r;
}

namespace {
// Not in the status table: shown as its system-error text.
constexpr status_code_t kBookmarkFailed = -1;
}  // namespace

int music_bookmark() {
  if (g_music.pending_arg.load() < 0 || !g_music.current_node.load()) return 0;
  playlist_t* pl = music_play_list();
  int position = engine_shared.position_s.load();
  int r;
  if (music_playlist_mode()) {
    r = dpl_set_value(pl, g_music.list_position, position) >= 0 ? 1 : -1;
  } else {
    r = dpl_append(pl, static_cast<uint16_t>(g_music.current_node.load()), position);
  }
  // A bookmark the list did not take is not reported as added: a full list
  // says so, any other failure (a stale play-list position) shows the
  // system-error text of the status table.
  if (musicui_is_shown()) {
    if (r == 0)
      app_msgbox_show(TITLE_WARNING, 9, 2);
    else if (r < 0)
      app_msgbox_show(TITLE_ERROR, kBookmarkFailed, 2);
    else
      app_msgbox_show(-1, 8, 2);
  }
  return r;
}

int music_long_select() {
  if (music_playlist_mode() || !g_music.current_node.load()) return 0;
  playlist_t* q = playq_for_file(static_cast<unsigned>(g_music.current_node.load()));
  if (!q) return 0;
  g_music.queue = q;
  // A pending track change or play/pause settle would act on the old queue
  // after this start.
  for (unsigned* id : {&g_music.delay_timer, &g_music.hold_timer}) {
    if (*id) g_source_remove(*id);
    *id = 0;
  }
  g_music.opening = 0;
  engine_shared.abort = 1;
  g_music.pending_arg = 0;
  g_music.after_error = 0;
  g_music.play_state = MUSIC_PLAYING;
  g_music.last_nav = MUSIC_NAV_NONE;
  if (engine_is_busy()) engine_command_wait(ENG_CMD_STOP);
  music_select_current();
  return music_start_track(ENG_CMD_OPEN);
}

void music_album_search(int mode) {
  if (!g_music.current_node.load()) return;
  unsigned node = static_cast<unsigned>(g_music.current_node.load());
  char track[FILEDB_PATH_BYTES] = {};
  if (filedb_full_path(node, track) < 0) {
    engine_shared.path[0] = 0;  // never the previous track's path
    return;
  }
  std::memcpy(engine_shared.path, track, sizeof track);
  engine_shared.path[sizeof engine_shared.path - 1] = 0;
  if (env_get(ENV_ALBUM_IMAGE) == 0) {
    g_album_path[0] = 0;
    musicui_album_image(0, "", 0, 0);
    return;
  }
  if (mode == 1) {
    g_album_path[0] = 0;
    return;
  }
  if (mode == 0) {
    musicui_album_image(0, nullptr, 0, 0);
    return;
  }
  const media_summary_t& s = g_music.summary;
  bool embedded = s.picture_offset != 0;
  auto decode = [&](int m) {
    bool shown = musicui_is_shown();
    if (shown) key_set_hold_if_allowed(1);
    musicui_album_image(m, g_album_path, embedded ? s.picture_offset : 0, embedded ? s.picture_length : 0);
    if (shown) key_set_hold_if_allowed(0);
    std::memcpy(g_decoded_path, g_album_path, sizeof g_decoded_path);
  };
  auto search = [&]() {
    g_album_path[0] = 0;
    if (embedded) {
      put_path(g_album_path, track);
      return;
    }
    if (!musicui_is_shown()) return;
    std::string t = track;
    size_t dot = t.rfind('.');
    size_t slash = t.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      for (const char* ext : {".jpg", ".jpeg"}) {
        std::string cand = t.substr(0, dot) + ext;
        if (cand.size() >= MUSIC_PATH_BYTES || cand.compare(0, 8, "/mnt/hdd") != 0) continue;
        if (kvnavi_folder_exists(cand.c_str() + 8)) {
          put_path(g_album_path, cand);
          return;
        }
      }
    }
    // A JPEG file of the track's folder, from a random place on.
    char p[FILEDB_PATH_BYTES] = {};
    if (kvnavi_random_picture(node, p) == 1 && p[0]) put_path(g_album_path, p);
  };
  switch (mode) {
    case 4:
      search();
      if (!g_album_path[0]) {
        musicui_album_image(1, nullptr, 0, 0);
      } else if (str_compare_nullsafe(g_album_path, g_decoded_path, nullptr) == 0 && musicui_is_shown()) {
        musicui_album_image(2, g_album_path, 0, 0);
      } else {
        decode(1);
      }
      break;
    case 2:
      if (g_album_path[0] && str_compare_nullsafe(g_album_path, g_decoded_path, nullptr) == 0) {
        musicui_album_image(2, g_album_path, 0, 0);
      } else if (g_album_path[0]) {
        decode(1);
      } else {
        search();
        if (g_album_path[0]) decode(1); else musicui_album_image(1, nullptr, 0, 0);
      }
      break;
    case 3:
      if (g_album_path[0]) decode(1);
      break;
    default: break;
  }
}

int music_get_resume(app_resume_t* r) {
  if (!r || !g_music.current_node.load()) return 0;
  *r = app_resume_t{};
  r->start_time = music_get_start_time();
  r->has_position = music_has_position();
  r->playing = !music_not_playing();
  r->position = engine_shared.position_s.load();
  r->duration = engine_shared.duration_s.load();
  r->group = g_music.group;
  r->ab_point = g_music.ab_state > 0 ? g_music.ab_state : 0;
  r->boundary = g_music.boundary;
  r->queue_pos = g_music.list_position;
  r->source = music_playlist_mode() ? 1 : 0;
  char p[FILEDB_PATH_BYTES] = {};
  if (filedb_full_path(static_cast<unsigned>(g_music.current_node.load()), p) >= 0) put_path(r->path, p);
  return 1;
}
