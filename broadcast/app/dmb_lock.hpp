// The toolkit lock around the application's drawing and state changes from
// any thread: taken only when this thread does not hold it already, so that
// the main loop's key entries (which hold it) and the GUI thread's timeouts
// and the engine thread (which do not) share one code path.
#pragma once
#include "screen/ui_text.hpp"

struct dmb_lock_guard {
  bool took;
  dmb_lock_guard() : took(ui_lock_held() == 0) {
    if (took) ui_lock();
  }
  ~dmb_lock_guard() {
    if (took) ui_unlock();
  }
  dmb_lock_guard(const dmb_lock_guard&) = delete;
  dmb_lock_guard& operator=(const dmb_lock_guard&) = delete;
};
