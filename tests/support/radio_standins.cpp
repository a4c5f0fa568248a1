// The recorder's panel for tests of the FM radio without the recorder: the
// radio records without the bar. Weak: the recorder's own win when linked.
#include "apps/recorder/recorder.hpp"
#include "tests/support/call_recorder.hpp"

#define STANDIN __attribute__((weak))

STANDIN void recorder_soft_keys(int) {}
STANDIN void recorder_draw_panel(int) {}
STANDIN void recorder_show_name(const ucs2_t*) {}
STANDIN void recorder_clock_start() {}
STANDIN void recorder_clock_stop(int) {}
STANDIN void recorder_screen_hide() { standin_record("recorder_screen_hide()"); }
