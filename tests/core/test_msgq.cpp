#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <gtest/gtest.h>
#include <sys/msg.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// A send that waits on a full queue and is interrupted by a signal still
// delivers its message.
TEST(MessageQueues, AnInterruptedSendOnAFullQueueStillSends) {
  int q = msgq_open(9104);
  ASSERT_GE(q, 0);
  msg_t fill{103, {0, 0, 0, 0}};
  int sent = 0;
  while (msgsnd(q, &fill, 16, IPC_NOWAIT) == 0) ++sent;
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_GT(sent, 0);

  static std::atomic<int> handled{0};
  struct sigaction sa {};
  sa.sa_handler = [](int) { handled.fetch_add(1); };  // no SA_RESTART: the wait ends with EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  std::atomic<pid_t> tid{0};
  std::atomic<int> result{-2};
  std::thread sender([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    msg_t last{101, {52, 7, 0, 0}};
    result = msgq_send(q, &last, 16);
  });
  // Waits until the sender sleeps in the kernel (state S), then interrupts it.
  auto asleep = [&] {
    if (tid.load() == 0) return false;
    std::ifstream f("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!asleep() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(asleep());
  pthread_kill(sender.native_handle(), SIGUSR1);
  while (handled.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GT(handled.load(), 0);

  msg_t m{};
  ASSERT_EQ(msgq_receive(q, &m, 103, 16), 1);  // room for the waiting send
  sender.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(msgq_receive(q, &m, 101, 16), 1) << "the interrupted message arrived";
  EXPECT_EQ(m.body[1], 7);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(msgq_remove(q), 0);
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

