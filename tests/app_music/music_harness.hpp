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
#include "tests/support/wav_read.hpp"

namespace music_test {

inline int sh(const std::string& cmd) { return system(cmd.c_str()); }
inline std::string fixture(const std::string& name) { return std::string(TEST_FIXTURES) + "/music/" + name; }

using test_wav::read_wav16;

using engine_run::note_t;

inline std::string ascii(const uint16_t* u) {
  std::string s;
  for (; u && *u; ++u) s += static_cast<char>(*u < 128 ? *u : '?');
  return s;
}

class MusicRun : public ::testing::Test {
 protected:
  std::string dir;
  std::string capture;
  std::thread engine;
  std::vector<note_t> notes;

  // The files to put on the disk (relative path -> fixture name) before the scan.
  virtual std::vector<std::pair<std::string, std::string>> disk() {
    return {{"Music/a_wav.wav", "tone_wav.wav"}, {"Music/b_flac.flac", "tone_flac.flac"},
            {"Music/c_mp3.mp3", "tone_mp3.mp3"}};
  }

  // Real-time output (for tests that act while a track plays) or as fast as it goes.
  virtual bool paced() { return false; }

  void SetUp() override {
    char tmpl[] = "/tmp/music_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(mkdir((dir + "/hdd").c_str(), 0755), 0);
    for (auto& [rel, name] : disk()) {
      std::string host = dir + "/hdd/" + rel;
      sh("mkdir -p \"$(dirname '" + host + "')\"");
      ASSERT_EQ(sh("cp '" + fixture(name) + "' '" + host + "'"), 0) << name;
    }
    plat_set_device_root(dir);
    plat_mount_reset();
    env_reset_part1(0);
    env_set(ENV_MUSIC_REPEAT, 0);
    env_set(ENV_MUSIC_SHUFFLE, 0);
    env_set(ENV_MUSIC_BOUNDARY, 1);
    env_set(ENV_MUSIC_LAST_FOLDER_BOUNDARY, 1);
    env_set(ENV_MUSIC_PLAYLIST_ACTIVE, 0);
    env_set(ENV_SPECTRUM, 1);
    app_state_init();
    for (int i = 0; i < PLAYER_SLOT_COUNT; ++i) g_player_slots.slot[i] = -1;
    g_player_slots.slot[SLOT_BACKGROUND] = APP_MUSIC;
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    ASSERT_EQ(playq_init_all(), 0);
    minfo_unregister_all();
    ASSERT_GE(minfo_register_all(), 0);
    capture = dir + "/capture.wav";
    engine_run::start(&engine, capture, paced());
    engine_set_music_speed(100);
    music_reset_for_tests();
    ASSERT_EQ(music_init(), 1);
  }

  void TearDown() override {
    music_on_engine_msg(PLAYER_STOP);
    pump(50);
    engine_run::stop(&engine);
    playlist_free_all();
    filedb_release();
    plat_mount_reset();
    sh("rm -rf '" + dir + "'");
  }

  int node(const std::string& rel) { return filedb_find(("/" + rel).c_str(), 0); }

  // One turn of the main loop's part: notifications to the player, then timeouts.
  void turn() {
    engine_run::turn(&notes, [](int code, int arg) {
      if (app_slot_get(SLOT_BACKGROUND) != APP_MUSIC) return;
      music_set_engine_arg(arg);
      music_on_engine_msg(code);
    });
  }

  void pump(int ms) {
    engine_run::run_until([&] { turn(); }, [] { return false; }, ms);
  }

  template <class F>
  bool run_until(F cond, int timeout_ms = 10000) {
    return engine_run::run_until([&] { turn(); }, cond, timeout_ms);
  }

  int count(int code) const { return engine_run::count(notes, code); }

  std::string describe() const {
    std::string s = "notes:";
    for (auto& x : notes) s += " " + std::to_string(x.code) + "/" + std::to_string(x.arg);
    s += " path=" + std::string(engine_shared.path) + " arg=" + std::to_string(g_music.pending_arg.load()) +
         " ps=" + std::to_string(g_music.play_state.load()) + " busy=" + std::to_string(engine_is_busy()) +
         " state=" + std::to_string(engine_state_word()) + " node=" + std::to_string(g_music.current_node.load());
    return s;
  }

  std::string engine_path() const { return std::string(engine_shared.path); }

  std::vector<int16_t> captured() {
    audio_out_close();
    return read_wav16(capture);
  }
};

}  // namespace music_test
