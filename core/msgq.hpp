// The two System V message queues between the system's threads, and thread start.
#pragma once
#include <cstddef>
#include <pthread.h>

#include "core/result.hpp"

enum : int {
  MSGQ_KEY_UI = 101,      // notifications from the engine to the main loop
  MSGQ_KEY_ENGINE = 103,  // commands from the applications to the engine
  MSGQ_BODY_SIZE = 16,
};

// Opens (creating when missing) the queue of a key; -1 when refused.
// The system's keys map to queues private to this process, removed at exit.
int msgq_open(int key, int ignored = 0);
// Sends, waiting while the queue is full; 0 or -1.
int msgq_send(int qid, const void* msg, size_t body_size);
// Takes the oldest message of the type without waiting: 1 taken, 0 none waiting,
// or a negative result word (class 3, sub-module 4) for a kernel error.
result_code_t msgq_receive(int qid, void* buf, long type, size_t body_size);
int msgq_remove(int qid);

// Starts a thread running body(nullptr); its id, or -1 when refused.
long thread_start(void* (*body)(void*));
int thread_stop(long thread_id);

// Removes every queue this process created (installed as an exit handler by the first open).
void msgq_remove_all();
