// The music player against the real engine: a device folder with the music
// fixtures on its disk, the file database scanned from it, the engine thread
// with the simulated coprocessor capturing audio to a WAV file, and a pump
// that plays the main loop's part (engine notifications to the player) and
// runs the toolkit timeouts.
#pragma once
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apps/music/music.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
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

namespace music_test {

using player_run::sh;
inline std::string fixture(const std::string& name) { return std::string(TEST_FIXTURES) + "/music/" + name; }

using test_wav::read_wav16;

using engine_run::note_t;

inline std::string ascii(const uint16_t* u) {
  std::string s;
  for (; u && *u; ++u) s += static_cast<char>(*u < 128 ? *u : '?');
  return s;
}

class MusicRun : public engine_run::player_fixture {
 protected:
  MusicRun() : player_fixture(APP_MUSIC, "/tmp/music_test_XXXXXX", 10000) {}

  // The files to put on the disk (relative path -> fixture name) before the scan.
  virtual std::vector<std::pair<std::string, std::string>> disk() {
    return {{"Music/a_wav.wav", "tone_wav.wav"}, {"Music/b_flac.flac", "tone_flac.flac"},
            {"Music/c_mp3.mp3", "tone_mp3.mp3"}};
  }

  void fill_disk() override {
    ASSERT_EQ(mkdir((dir + "/hdd").c_str(), 0755), 0);
    for (auto& [rel, name] : disk()) {
      std::string host = dir + "/hdd/" + rel;
      sh("mkdir -p \"$(dirname '" + host + "')\"");
      ASSERT_EQ(sh("cp '" + fixture(name) + "' '" + host + "'"), 0) << name;
    }
  }

  void settings() override {
    env_set(ENV_MUSIC_REPEAT, 0);
    env_set(ENV_MUSIC_SHUFFLE, 0);
    env_set(ENV_MUSIC_BOUNDARY, 1);
    env_set(ENV_MUSIC_LAST_FOLDER_BOUNDARY, 1);
    env_set(ENV_MUSIC_PLAYLIST_ACTIVE, 0);
    env_set(ENV_SPECTRUM, 1);
  }

  void start_player() override {
    engine_set_music_speed(100);
    music_reset_for_tests();
    ASSERT_EQ(music_init(), 1);
  }

  void deliver(int code, int arg) override {
    music_set_engine_arg(arg);
    music_on_engine_msg(code);
  }

  void stop_player() override { music_on_engine_msg(PLAYER_STOP); }

  std::string player_words() const override {
    return " arg=" + std::to_string(g_music.pending_arg.load()) + " ps=" + std::to_string(g_music.play_state.load()) +
           " busy=" + std::to_string(engine_is_busy()) + " state=" + std::to_string(engine_state_word()) +
           " node=" + std::to_string(g_music.current_node.load());
  }
};

}  // namespace music_test
