// The display-mode lock and its unlocked step, shared by the display-mode and
// output-switch modules of the engine.
#pragma once
#include <mutex>

std::mutex& eng_display_lock();
// Applies and stores a display mode; the caller holds eng_display_lock().
int eng_apply_display_mode_locked(int mode);
