#include "core/msgq.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/ipc.h>
#include <sys/msg.h>

#if defined(PLAYER_TSAN)
// The kernel's queues order a send before the receive that takes the message;
// the race detector does not see into the kernel, so it is told.
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace {

#if defined(PLAYER_TSAN)
char g_queue_sync[64];
void* queue_sync(int qid) { return &g_queue_sync[static_cast<unsigned>(qid) % sizeof g_queue_sync]; }
void sent_on(int qid) { __tsan_release(queue_sync(qid)); }
void received_on(int qid) { __tsan_acquire(queue_sync(qid)); }
#else
void sent_on(int) {}
void received_on(int) {}
#endif

// Key -> queue id of the private queues of this process.
std::mutex g_lock;
std::map<int, int>* g_queues = nullptr;

int code_for_errno(int e) {
  switch (e) {
    case EINTR: return 36;
    case E2BIG: return 32;
    case EACCES: return 33;
    case EFAULT: return 34;
    case EINVAL: return 37;
    case EIDRM: return 35;
    default: return 31;
  }
}

}  // namespace

int msgq_open(int key, int) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_queues) {
    g_queues = new std::map<int, int>;
    std::atexit(msgq_remove_all);
  }
  auto it = g_queues->find(key);
  if (it != g_queues->end()) return it->second;
  // A private queue (mode 0600, removed at exit) stands for the key instead of
  // a keyed queue open to everyone that outlives the process. A keyed queue
  // of mode 0666 lets any local user put commands into the player's queues,
  // and one left behind by a killed earlier run hands its stale messages to
  // the next start; private queues also keep runs and tests apart.
  int id = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  if (id < 0) return -1;
  (*g_queues)[key] = id;
  return id;
}

int msgq_send(int qid, const void* msg, size_t body_size) {
  sent_on(qid);
  // A send that waits on a full queue and is interrupted by a signal is sent
  // again: returning the interruption would drop the command (the exit command
  // among them) although nothing was wrong with it.
  for (;;) {
    int r = msgsnd(qid, msg, body_size, 0);
    if (r == 0 || errno != EINTR) return r == 0 ? 0 : -1;
  }
}

result_code_t msgq_receive(int qid, void* buf, long type, size_t body_size) {
  ssize_t r = msgrcv(qid, buf, body_size, type, IPC_NOWAIT);
  if (r >= 0) {
    received_on(qid);
    return 1;
  }
  if (errno == ENOMSG) return 0;
  return result_new(0, RESULT_CLASS_SYSCALL, 0, RESULT_SUBMODULE_QUEUE, code_for_errno(errno));
}

int msgq_remove(int qid) {
  int r = msgctl(qid, IPC_RMID, nullptr);
  std::lock_guard<std::mutex> g(g_lock);
  if (g_queues) {
    for (auto it = g_queues->begin(); it != g_queues->end(); ++it) {
      if (it->second == qid) {
        g_queues->erase(it);
        break;
      }
    }
  }
  return r;
}

void msgq_remove_all() {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_queues) return;
  for (auto& kv : *g_queues) msgctl(kv.second, IPC_RMID, nullptr);
  g_queues->clear();
}

long thread_start(void* (*body)(void*)) {
  pthread_t t;
  if (pthread_create(&t, nullptr, body, nullptr) != 0) return -1;
  return static_cast<long>(t);
}

int thread_stop(long thread_id) {
  pthread_t t = static_cast<pthread_t>(thread_id);
  pthread_cancel(t);
  pthread_join(t, nullptr);
  return 1;
}
