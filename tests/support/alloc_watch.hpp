// The largest single allocation made while a watch is open, seen through the
// sanitizer's allocation hook (the test suite runs under AddressSanitizer).
// One watch at a time; without the sanitizer nothing is seen.
#pragma once
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own entry (its header does not come with every
// compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#define ALLOC_WATCH_AVAILABLE 1
#else
#define ALLOC_WATCH_AVAILABLE 0
#endif

namespace alloc_watch {

inline std::atomic<size_t>& largest() {
  static std::atomic<size_t> value{0};
  return value;
}
inline std::atomic<bool>& watching() {
  static std::atomic<bool> value{false};
  return value;
}

#if ALLOC_WATCH_AVAILABLE
// The hook stays installed for the process (the sanitizer has no removal);
// it records only while a watch is open.
inline void on_malloc(const volatile void*, size_t size) {
  if (!watching().load(std::memory_order_relaxed)) return;
  size_t seen = largest().load(std::memory_order_relaxed);
  while (size > seen && !largest().compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
inline void on_free(const volatile void*) {}
#endif

// Starts watching; largest() is 0 until something is allocated.
struct scope {
  scope() {
    largest() = 0;
#if ALLOC_WATCH_AVAILABLE
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    (void)installed;
#endif
    watching() = true;
  }
  ~scope() { watching() = false; }
  scope(const scope&) = delete;
  scope& operator=(const scope&) = delete;
};

}  // namespace alloc_watch
