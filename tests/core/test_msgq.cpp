#include <atomic>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include "core/msgq.hpp"

namespace {
struct msg_t {
  long type;
  int32_t body[4];
};
}  // namespace

TEST(MessageQueues, OpenSendReceiveAndRemove) {
  int a = msgq_open(9101);
  ASSERT_GE(a, 0);
  EXPECT_EQ(msgq_open(9101), a);  // the same key gives the same queue
  msg_t m{};
  EXPECT_EQ(msgq_receive(a, &m, 101, 16), 0);  // empty: 0 at once

  msg_t other{103, {1, 2, 3, 4}};
  msg_t mine{101, {52, 5021, 7, 0}};
  ASSERT_EQ(msgq_send(a, &other, 16), 0);
  ASSERT_EQ(msgq_send(a, &mine, 16), 0);
  ASSERT_EQ(msgq_receive(a, &m, 101, 16), 1);  // type 101 leaves 103 waiting
  EXPECT_EQ(m.body[1], 5021);
  EXPECT_EQ(msgq_receive(a, &m, 101, 16), 0);
  ASSERT_EQ(msgq_receive(a, &m, 103, 16), 1);
  EXPECT_EQ(m.body[0], 1);

  EXPECT_EQ(msgq_remove(a), 0);
  result_code_t r = msgq_receive(a, &m, 101, 16);
  EXPECT_LT(r, 0);
  EXPECT_EQ(result_field(r, RESULT_FIELD_CLASS), RESULT_CLASS_SYSCALL);
  EXPECT_EQ(result_field(r, RESULT_FIELD_SUBMODULE), RESULT_SUBMODULE_QUEUE);
  int code = result_field(r, RESULT_FIELD_CODE);
  EXPECT_TRUE(code == 35 || code == 37) << code;
  EXPECT_NE(msgq_open(9101), a);  // a removed key opens a new queue
}

TEST(Threads, StartRunsTheBody) {
  static std::atomic<int> ran{0};
  long t = thread_start([](void*) -> void* {
    ran = 1;
    return nullptr;
  });
  ASSERT_NE(t, -1);
  pthread_join(static_cast<pthread_t>(t), nullptr);
  EXPECT_EQ(ran.load(), 1);
}

// The main loop's idle wait: a message sent from another thread ends it at
// once; without one it lasts its time-out; a ring before the wait is not lost.
TEST(MessageQueues, TheIdleWaitEndsWithTheNextMessage) {
  int q = msgq_open(9102);
  ASSERT_GE(q, 0);
  msgq_wait_ring(0);  // forget earlier rings
  auto t0 = std::chrono::steady_clock::now();
  std::thread sender([q] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    msg_t m{101, {52, 5021, 0, 0}};
    msgq_send(q, &m, 16);
  });
  msgq_wait_ring(10000);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  sender.join();
  EXPECT_LT(waited, 5.0) << "the message woke the wait";
  msg_t m{};
  EXPECT_EQ(msgq_receive(q, &m, 101, 16), 1);

  t0 = std::chrono::steady_clock::now();
  msgq_wait_ring(60);
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.055);

  msgq_ring();
  t0 = std::chrono::steady_clock::now();
  msgq_wait_ring(10000);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
  msgq_remove(q);
}
