// The GUI thread: the one thread that runs the toolkit's main loop.
#pragma once
#include "core/thread_desc.hpp"

// Runs the toolkit set-up (gui_init); always 1.
int gui_thread_init();
// The thread body: the toolkit main loop under the toolkit lock; returns 0.
void* gui_thread_main(void* unused);
// The clean-up handler run when the body leaves its loop.
int gui_thread_cleanup();

extern const thread_desc_t gui_thread_desc;
