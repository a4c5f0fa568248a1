// The broadcast module's channel table for tests of the timer list without it:
// no channels and no labels. Weak: the broadcast module's own win when linked.
#include "broadcast/app/dmb_app.hpp"

#define STANDIN __attribute__((weak))

STANDIN int dmb_count_channels(int) { return 0; }
STANDIN int dmb_channel_label(int, int, char* out, int size) {
  if (out && size > 0) out[0] = 0;
  return 0;
}
