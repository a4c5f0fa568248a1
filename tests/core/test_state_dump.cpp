// The state dump reads the screens' records under the toolkit lock from a
// thread of its own, and straight from the thread that runs the main loop.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "apps/browser/kvnavi.hpp"
#include "shell/startup/state_dump.hpp"
#include "screen/gui.hpp"
#include "screen/ui_text.hpp"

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

// In a callback of the main loop (which may hold the lock already) and in a
// thread that holds the lock, the dump reads without waiting.
TEST_F(StateDump, FromTheLoopAndUnderTheLockWithoutWaiting) {
  kvnavi.focus = 4;
  std::string from_loop;
  GMainContext* ctx = g_main_context_default();
  gdk_threads_enter();  // as a toolkit callback that holds the lock
  g_idle_add(
      [](gpointer out) -> gboolean {
        *static_cast<std::string*>(out) = state_dump_json();
        return G_SOURCE_REMOVE;
      },
      &from_loop);
  for (int i = 0; i < 100 && from_loop.empty(); ++i) g_main_context_iteration(ctx, FALSE);
  gdk_threads_leave();
  EXPECT_EQ(browser_focus(from_loop), 4) << from_loop;
  ui_lock();
  EXPECT_EQ(browser_focus(state_dump_json()), 4);
  ui_unlock();
}

}  // namespace
