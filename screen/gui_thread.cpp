#include "screen/gui_thread.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include "screen/gui.hpp"

const thread_desc_t gui_thread_desc = {gui_thread_init, gui_thread_main, gui_thread_cleanup};

namespace {
void cleanup_handler(void*) { gui_thread_cleanup(); }
}  // namespace

// A toolkit that could not be set up (no display to open) fails the start
// with -1 instead of 1: the GUI thread's main loop would otherwise run on a
// toolkit that never initialised and bring the player down at its first
// drawing, and start-up stops with a message instead.
int gui_thread_init() { return gui_init() < 0 ? -1 : 1; }

int gui_thread_cleanup() { return 1; }

void* gui_thread_main(void*) {
  int old_type = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old_type);
  pthread_cleanup_push(cleanup_handler, nullptr);
  gdk_threads_enter();
  gtk_main();
  gdk_threads_leave();
  pthread_setcanceltype(old_type, nullptr);
  pthread_cleanup_pop(1);
  return nullptr;
}
