// Waiting on a condition in tests: the deadline only catches a hang, so it is
// generous (a machine whose every core is busy is many times slower than an
// idle one); a test never waits a fixed time for something to happen.
#pragma once
#include <chrono>
#include <thread>

namespace test_wait {

// Polls cond until it holds (true) or timeout_ms have passed (false).
template <class F>
bool until(F cond, int timeout_ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace test_wait
