// A thread the start-up runs: its set-up, its body and its clean-up.
#pragma once

struct thread_desc_t {
  int (*init)();
  void* (*body)(void*);
  int (*cleanup)();
};
