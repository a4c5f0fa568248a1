// A player's tests against the real engine: the simulated coprocessor, the
// readers and codecs registered, the engine thread started (its sound captured
// to a WAV file) and stopped, and the main loop's part played by the test:
// engine notifications handed to the player, then the toolkit timeouts.
#pragma once
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/msgq.hpp"
#include "engine/engine_internal.hpp"
#include "platform/audio_out.hpp"
#include "platform/coproc.hpp"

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

}  // namespace engine_run
