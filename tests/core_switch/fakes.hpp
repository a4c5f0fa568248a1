// Controllable application entries for the switching tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "apps/system/app_switch.hpp"

struct fake_resume_t {
  bool open = false;
  app_resume_t info{};
};

// A Recent Files entry as the fake list holds it.
struct fake_recent_t {
  int kind, position, source, group, queue;
  std::string path;
};

// An entry passed to recent_add.
struct fake_added_t {
  int kind, position, total, extra, source, group, stamp;
  std::string path;
  int queue;
};

struct fake_found_t {
  int kind, position, source, unused1, unused2;
  std::string path;
};

struct fake_apps_t {
  int movie_state = 1001;
  int music_state = 0;
  int radio_mode = 0;
  int dmb_play_state = 4001;
  int dmb_mode = 0;
  int dmb_signal_lost = 0;
  int movie_not_playing = 1;
  int music_not_playing = 1;
  int music_depth = 1;  // folder levels from the queue root to the track
  int recorder_kind = 0;
  fake_resume_t movie, music, text, doc;
  int64_t radio_start = 0;
  std::vector<fake_recent_t> recents;
  std::vector<fake_added_t> adds;
  std::vector<fake_found_t> finds;
};

extern fake_apps_t g_fake;
void fake_apps_reset();
// Stands in for the engine's encoder stop (app_switch_set_encoder_stop).
int fake_encoder_stop();
// Marks the item open and playing since start, at 95 s of 300 s, group 61.
void fake_resume_set(fake_resume_t& f, int64_t start, const char* path);
