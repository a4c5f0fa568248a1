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
#include "tests/support/player_run.hpp"
#include "tests/support/wav_read.hpp"

namespace movie_test {

using player_run::sh;

// An AVI of the test pattern with MP3 sound: size, seconds, tone.
inline std::string make_movie(const std::string& path, const std::string& size, double seconds, int hz) {
  return "ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + ":rate=10 -f lavfi -i sine=frequency=" +
         std::to_string(hz) + ":sample_rate=22050 -t " + std::to_string(seconds) +
         " -c:v mpeg4 -q:v 5 -c:a libmp3lame -b:a 64k -ac 2 '" + path + "'";
}

using engine_run::note_t;

class MovieRun : public engine_run::player_fixture {
 protected:
  MovieRun() : player_fixture(APP_MOVIE, "/tmp/movie_test_XXXXXX", 15000) {}

  // Shell commands that fill dir/hdd before the scan ({hdd} stands for the folder).
  virtual std::vector<std::string> disk() = 0;

  void fill_disk() override {
    ASSERT_EQ(sh("mkdir -p '" + dir + "/hdd/Movies'"), 0);
    for (std::string cmd : disk()) {
      for (size_t at; (at = cmd.find("{hdd}")) != std::string::npos;) cmd.replace(at, 5, dir + "/hdd");
      ASSERT_EQ(sh(cmd), 0) << cmd;
    }
  }

  void settings() override {
    env_set(ENV_MOVIE_REPEAT, 0);
    env_set(ENV_SUBTITLE, 1);
  }

  void start_player() override {
    engine_set_movie_speed(100);
    engine_set_pitch_correction(0);
    movie_reset_for_tests();
    ASSERT_EQ(movie_init(), 1);
  }

  void deliver(int code, int arg) override {
    movie_set_engine_arg(arg);
    movie_on_engine_msg(code);
  }

  void stop_player() override { movie_on_engine_msg(PLAYER_STOP); }
  void after_engine_stop() override { movie_reset_for_tests(); }

  std::string player_words() const override {
    return " status=" + std::to_string(g_movie.status.load()) + " ps=" + std::to_string(g_movie.play_state.load()) +
           " state=" + std::to_string(engine_state_word()) + " pos=" + std::to_string(engine_shared.position_s.load());
  }
};

}  // namespace movie_test
