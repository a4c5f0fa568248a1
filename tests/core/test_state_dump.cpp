// The state dump reads the screens' records under the toolkit lock from a
// thread of its own, and straight from the thread that runs the main loop.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "apps/browser/kvnavi.hpp"
#include "shell/startup/state_dump.hpp"
#include "screen/gui.hpp"
#include "screen/ui_text.hpp"
#include "tests/support/wait_until.hpp"

namespace {

int browser_focus(const std::string& json) {
  auto at = json.find("\"browser\": {");
  if (at == std::string::npos) return -1;
  auto f = json.find("\"focus\": ", at);
  return f == std::string::npos ? -1 : std::stoi(json.substr(f + 9));
}

class StateDump : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gui_threads_init();
  }
  void TearDown() override { kvnavi.focus = 0; }
};

// A key handler that changes the browser's focus holds the lock: a dump asked
// for meanwhile shows the focus after the handler, never the half-way one.
TEST_F(StateDump, WaitsForAKeyHandlerThatHoldsTheLock) {
  ui_lock();
  kvnavi.focus = 7;  // half-way
  std::atomic<bool> done{false};
  std::string json;
  std::thread dump([&] {
    json = state_dump_json();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load()) << "the dump did not wait for the lock";
  kvnavi.focus = 9;
  ui_unlock();
  dump.join();
  EXPECT_EQ(browser_focus(json), 9) << json;
  // The lock is free again afterwards.
  ui_lock();
  ui_unlock();
}

// Work handed to the main loop: run by this thread when no other one runs
// the loop, else by the loop's own thread (a GUI thread another test of the
// process started). The record is shared, so a callback that runs late never
// writes into a finished test.
struct loop_work_t {
  std::atomic<bool> done{false};
  std::string json;         // the callback's dump
  std::atomic<int> bad{0};  // dumps that were not whole
  int dumps = 1;
  int focus = 0;
};

bool whole(const std::string& json, int focus) {
  return browser_focus(json) == focus && json.find("\"timer\": {\"timer_shown\"") != std::string::npos &&
         json.back() == '}';
}

#if defined(PLAYER_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
// The work goes to the loop's thread through GLib's lock of the loop's
// context, which the race detector does not see into: it is told.
void handed_to_loop(void* p) { __tsan_release(p); }
void taken_in_loop(void* p) { __tsan_acquire(p); }
#else
void handed_to_loop(void*) {}
void taken_in_loop(void*) {}
#endif

void run_in_loop(const std::shared_ptr<loop_work_t>& work) {
  auto* handed = new std::shared_ptr<loop_work_t>(work);
  handed_to_loop(handed);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        taken_in_loop(data);
        loop_work_t& w = **static_cast<std::shared_ptr<loop_work_t>*>(data);
        for (int i = 0; i < w.dumps; ++i) {
          std::string json = state_dump_json();
          if (!whole(json, w.focus)) ++w.bad;
          if (i == 0) w.json = json;
        }
        w.done = true;
        return G_SOURCE_REMOVE;
      },
      handed, [](gpointer data) { delete static_cast<std::shared_ptr<loop_work_t>*>(data); });
}

bool wait_loop_work(const std::shared_ptr<loop_work_t>& work) {
  return test_wait::until([&] {
    g_main_context_iteration(g_main_context_default(), FALSE);  // nothing when another thread runs the loop
    return work->done.load();
  });
}

// In a callback of the main loop (which may hold the lock already) and in a
// thread that holds the lock, the dump reads without waiting.
TEST_F(StateDump, FromTheLoopAndUnderTheLockWithoutWaiting) {
  kvnavi.focus = 4;
  auto work = std::make_shared<loop_work_t>();
  work->focus = 4;
  // As a toolkit callback that holds the lock, when this thread runs the
  // loop; a GUI thread that runs it may need the lock before it comes to
  // the callback.
  const bool own = g_main_context_acquire(g_main_context_default());
  if (own) gdk_threads_enter();
  run_in_loop(work);
  const bool ran = wait_loop_work(work);
  if (own) {
    gdk_threads_leave();
    g_main_context_release(g_main_context_default());
  }
  ASSERT_TRUE(ran);
  EXPECT_EQ(browser_focus(work->json), 4) << work->json;
  ui_lock();
  EXPECT_EQ(browser_focus(state_dump_json()), 4);
  ui_unlock();
}

// Dumps in the loop (which read without the lock) and dumps under the lock in
// another thread at the same time: each gets whole records.
TEST_F(StateDump, DumpsInTheLoopAndUnderTheLockAtOnceStayWhole) {
  kvnavi.focus = 3;
  auto work = std::make_shared<loop_work_t>();
  work->focus = 3;
  work->dumps = 200;
  run_in_loop(work);
  std::atomic<bool> ran{false};
  std::thread loop([&] { ran = wait_loop_work(work); });
  int bad_locked = 0;
  for (int i = 0; i < work->dumps; ++i) {
    ui_lock();
    if (!whole(state_dump_json(), 3)) ++bad_locked;
    ui_unlock();
  }
  loop.join();
  ASSERT_TRUE(ran.load());
  EXPECT_EQ(work->bad.load(), 0);
  EXPECT_EQ(bad_locked, 0);
}

}  // namespace
