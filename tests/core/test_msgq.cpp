#include <atomic>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>
#include <sys/msg.h>

#include "core/msgq.hpp"

namespace {
struct msg_t {
  long type;
  int32_t body[4];
};
}  // namespace

// The queue behind a key is the process's own: not reachable through the
// key by another process and closed to other users, so no one else can post
// into it and nothing of an earlier run is found in it.
TEST(MessageQueues, AKeysQueueIsPrivateToTheProcess) {
  int q = msgq_open(9102);
  ASSERT_GE(q, 0);
  msqid_ds st{};
  ASSERT_EQ(msgctl(q, IPC_STAT, &st), 0);
  EXPECT_EQ(st.msg_perm.mode & 0777, 0600u);
  EXPECT_EQ(st.msg_perm.__key, IPC_PRIVATE);
  EXPECT_EQ(st.msg_qnum, 0u);
  EXPECT_LT(msgget(9102, 0), 0) << "no queue under the key itself";
  EXPECT_EQ(msgq_remove(q), 0);
}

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

