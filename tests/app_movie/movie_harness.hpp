// The movie player against the real engine: a device folder with movies made
// by ffmpeg, the file database scanned from it, the engine thread with the
// simulated coprocessor capturing audio to a WAV file, and a pump that plays
// the main loop's part (engine notifications to the player) and runs the
// toolkit timeouts.
#pragma once
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/movie/movie.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/msgq.hpp"
#include "core/playlist.hpp"
#include "engine/engine_internal.hpp"
#include "media/info/minfo.hpp"
#include "platform/audio_out.hpp"
#include "platform/coproc.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "tests/support/engine_run.hpp"
#include "tests/support/wav_read.hpp"

namespace movie_test {

inline int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// An AVI of the test pattern with MP3 sound: size, seconds, tone.
inline std::string make_movie(const std::string& path, const std::string& size, double seconds, int hz) {
  return "ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + ":rate=10 -f lavfi -i sine=frequency=" +
         std::to_string(hz) + ":sample_rate=22050 -t " + std::to_string(seconds) +
         " -c:v mpeg4 -q:v 5 -c:a libmp3lame -b:a 64k -ac 2 '" + path + "'";
}

using engine_run::note_t;

class MovieRun : public ::testing::Test {
 protected:
  std::string dir;
  std::string capture;
  std::thread engine;
  std::vector<note_t> notes;

  // Shell commands that fill dir/hdd before the scan ({hdd} stands for the folder).
  virtual std::vector<std::string> disk() = 0;
  virtual bool paced() { return false; }

  void SetUp() override {
    char tmpl[] = "/tmp/movie_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(sh("mkdir -p '" + dir + "/hdd/Movies'"), 0);
    for (std::string cmd : disk()) {
      for (size_t at; (at = cmd.find("{hdd}")) != std::string::npos;) cmd.replace(at, 5, dir + "/hdd");
      ASSERT_EQ(sh(cmd), 0) << cmd;
    }
    plat_set_device_root(dir);
    plat_mount_reset();
    env_reset_part1(0);
    env_set(ENV_MOVIE_REPEAT, 0);
    env_set(ENV_SUBTITLE, 1);
    app_state_init();
    for (int i = 0; i < PLAYER_SLOT_COUNT; ++i) g_player_slots.slot[i] = -1;
    g_player_slots.slot[SLOT_BACKGROUND] = APP_MOVIE;
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    ASSERT_EQ(playq_init_all(), 0);
    minfo_unregister_all();
    ASSERT_GE(minfo_register_all(), 0);
    capture = dir + "/capture.wav";
    engine_run::start(&engine, capture, paced());
    engine_set_movie_speed(100);
    engine_set_pitch_correction(0);
    movie_reset_for_tests();
    ASSERT_EQ(movie_init(), 1);
  }

  void TearDown() override {
    movie_on_engine_msg(PLAYER_STOP);
    pump(50);
    engine_run::stop(&engine);
    movie_reset_for_tests();
    playlist_free_all();
    filedb_release();
    plat_mount_reset();
    sh("rm -rf '" + dir + "'");
  }

  int node(const std::string& rel) { return filedb_find(("/" + rel).c_str(), 0); }

  void turn() {
    engine_run::turn(&notes, [](int code, int arg) {
      if (app_slot_get(SLOT_BACKGROUND) != APP_MOVIE) return;
      movie_set_engine_arg(arg);
      movie_on_engine_msg(code);
    });
  }

  void pump(int ms) {
    engine_run::run_until([&] { turn(); }, [] { return false; }, ms);
  }

  template <class F>
  bool run_until(F cond, int timeout_ms = 15000) {
    return engine_run::run_until([&] { turn(); }, cond, timeout_ms);
  }

  int count(int code) const { return engine_run::count(notes, code); }

  std::string describe() const {
    std::string s = "notes:";
    for (auto& x : notes) s += " " + std::to_string(x.code) + "/" + std::to_string(x.arg);
    s += " path=" + std::string(engine_shared.path) + " status=" + std::to_string(g_movie.status.load()) +
         " ps=" + std::to_string(g_movie.play_state.load()) + " state=" + std::to_string(engine_state_word()) +
         " pos=" + std::to_string(engine_shared.position_s.load());
    return s;
  }

  std::string engine_path() const { return std::string(engine_shared.path); }

  std::vector<int16_t> captured() {
    audio_out_close();
    return test_wav::read_wav16(capture);
  }
};

}  // namespace movie_test
