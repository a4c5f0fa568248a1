// What the coprocessor's simulated nodes share: every registration carries a
// small number naming the node, and each open's state is that number; the
// worker threads (players, the capture) stop under the node's mutex.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/mount.hpp"

// The open of a node: its state is the number it was registered with.
inline int coproc_node_open(void* user, int, void** state) {
    *state = user;
    return 0;
}

inline void coproc_node_close(void*) {}

// The number an open's state stands for.
template <class Id>
Id coproc_node_id(const void* state) {
    return static_cast<Id>(reinterpret_cast<uintptr_t>(state));
}

// Registers the node at path with the number id.
inline void coproc_node_add(const char* path, const plat_node_ops* ops, int id) {
    plat_node_register(path, ops, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
}

// Ends a worker that runs while *run holds: clears it, wakes the worker and
// waits for it with the mutex (held through g) let go meanwhile.
inline void coproc_worker_stop(bool* run, std::condition_variable& cv, std::thread& worker,
                               std::unique_lock<std::mutex>& g) {
    if (!*run) return;
    *run = false;
    cv.notify_all();
    g.unlock();
    worker.join();
    g.lock();
}
