// Stand-ins for the recorder's and the broadcast player's entries that a due
// timer event calls. Weak: the recorder and the broadcast module replace them
// when they are linked.
#include <string>

#include "apps/recorder/recorder.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "tests/support/call_recorder.hpp"

#define STANDIN __attribute__((weak))

STANDIN void recorder_select_kind(int kind) { standin_record("recorder_select_kind(" + std::to_string(kind) + ")"); }
STANDIN int recorder_kind_of_alarm(int kind) {
  switch (kind) {
    case 8: return 2;
    case 9: return 0;
    case 10: return 1;
    case 11: return 3;
    default: return -1;
  }
}
STANDIN int recorder_start(int state) {
  standin_record("recorder_start(" + std::to_string(state) + ")");
  return 1;
}
STANDIN void dmb_start_channel(int band, int channel) {
  standin_record("dmb_start_channel(" + std::to_string(band) + "," + std::to_string(channel) + ")");
}
STANDIN void dmb_request_record() { standin_record("dmb_request_record()"); }
