// A player's tests against the real engine: the simulated coprocessor, the
// readers and codecs registered, the engine thread started (its sound captured
// to a WAV file) and stopped, and the main loop's part played by the test:
// engine notifications handed to the player, then the toolkit timeouts.
#pragma once
#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/startup/media_register.hpp"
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
#include "tests/support/wav_read.hpp"

namespace engine_run {

struct note_t {
  int code;
  int arg;
};

// Starts the engine thread; paced capture plays in real time.
inline void start(std::thread* engine, const std::string& capture, bool paced) {
  audio_out_set_target(capture);
  audio_out_set_capture_paced(paced);
  coproc_install();
  coproc_reset();
  engine_reset_for_tests();
  engine_shared.abort = 0;
  engine_shared.position_s = 0;
  engine_shared.duration_s = 0;
  reader_registry_clear();
  ASSERT_EQ(reader_register_all(), 1);
  codec_registry_clear();
  ASSERT_EQ(codec_register_all(), 1);
  *engine = std::thread([] { engine_thread_main(nullptr); });
  for (int i = 0; i < 2000 && !E.init_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(E.init_done);
}

inline void stop(std::thread* engine) {
  if (engine->joinable()) {
    engine_post(ENG_MSG_TYPE_CMD, -1, ENG_CMD_EXIT, 0, engine_inbox_qid());
    engine->join();
  }
  audio_out_close();
  audio_out_set_target("");
}

// One turn of the main loop's part: every waiting notification to deliver,
// then the timeouts that are due.
template <class F>
void turn(std::vector<note_t>* notes, F deliver) {
  engine_msg_t m{};
  while (msgq_receive(engine_ui_qid(), &m, ENG_MSG_TYPE_NOTE, ENG_MSG_BODY) == 1) {
    notes->push_back({m.code, m.arg});
    deliver(m.code, m.arg);
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Turns until cond holds (true) or the time is up (false).
template <class T, class C>
bool run_until(T turn_once, C cond, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    turn_once();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline int count(const std::vector<note_t>& notes, int code) {
  int n = 0;
  for (auto& x : notes) n += x.code == code;
  return n;
}

// A player application against the real engine: a device folder in a fresh
// temporary directory, the file database scanned from its disk, the engine
// thread capturing the sound to dir/capture.wav, and the player's message
// handler fed with the engine's notifications while it is in player slot 0.
// A player's fixture fills the disk, sets its settings and starts the player.
class player_fixture : public ::testing::Test {
 protected:
  std::string dir;
  std::string capture;
  std::thread engine;
  std::vector<note_t> notes;

  // app: the player's application id; tmp_template: mkdtemp's template;
  // timeout_ms: how long run_until waits unless told.
  player_fixture(int app, std::string tmp_template, int timeout_ms)
      : app_(app), tmp_template_(std::move(tmp_template)), timeout_ms_(timeout_ms) {}

  // Puts the files on dir/hdd before the scan.
  virtual void fill_disk() = 0;
  // The player's settings, after the settings are reset.
  virtual void settings() = 0;
  // Real-time output (for tests that act while a track plays) or as fast as it goes.
  virtual bool paced() { return false; }
  // Starts the player once the engine runs.
  virtual void start_player() = 0;
  // Hands one engine notification to the player.
  virtual void deliver(int code, int arg) = 0;
  // Tells the player to stop, in TearDown.
  virtual void stop_player() = 0;
  // After the engine stopped in TearDown.
  virtual void after_engine_stop() {}
  // The player's words for describe().
  virtual std::string player_words() const = 0;

  void SetUp() override {
    std::vector<char> tmpl(tmp_template_.begin(), tmp_template_.end());
    tmpl.push_back('\0');
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl.data();
    fill_disk();
    if (HasFatalFailure()) return;
    plat_set_device_root(dir);
    plat_mount_reset();
    env_reset_part1(0);
    settings();
    app_state_init();
    for (int i = 0; i < PLAYER_SLOT_COUNT; ++i) g_player_slots.slot[i] = -1;
    g_player_slots.slot[SLOT_BACKGROUND] = app_;
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    ASSERT_EQ(playq_init_all(), 0);
    minfo_unregister_all();
    ASSERT_GE(minfo_register_all(), 0);
    capture = dir + "/capture.wav";
    start(&engine, capture, paced());
    start_player();
  }

  void TearDown() override {
    stop_player();
    pump(50);
    stop(&engine);
    after_engine_stop();
    playlist_free_all();
    filedb_release();
    plat_mount_reset();
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  int node(const std::string& rel) { return filedb_find(("/" + rel).c_str(), 0); }

  // One turn of the main loop's part: notifications to the player, then timeouts.
  void turn() {
    engine_run::turn(&notes, [this](int code, int arg) {
      if (app_slot_get(SLOT_BACKGROUND) != app_) return;
      deliver(code, arg);
    });
  }

  void pump(int ms) {
    engine_run::run_until([&] { turn(); }, [] { return false; }, ms);
  }

  template <class F>
  bool run_until(F cond, int timeout_ms = -1) {
    return engine_run::run_until([&] { turn(); }, cond, timeout_ms < 0 ? timeout_ms_ : timeout_ms);
  }

  int count(int code) const { return engine_run::count(notes, code); }

  std::string describe() const {
    std::string s = "notes:";
    for (auto& x : notes) s += " " + std::to_string(x.code) + "/" + std::to_string(x.arg);
    return s + " path=" + std::string(engine_shared.path) + player_words();
  }

  std::string engine_path() const { return std::string(engine_shared.path); }

  std::vector<int16_t> captured() {
    audio_out_close();
    return test_wav::read_wav16(capture);
  }

 private:
  int app_;
  std::string tmp_template_;
  int timeout_ms_;
};

}  // namespace engine_run
