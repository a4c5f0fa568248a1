// libFuzzer target: Layer II frames with PAD, dynamic labels.
#define FUZZ_TARGET fuzz_bcast::TARGET_PAD
#include "tools/fuzz_broadcast/fuzz_main.hpp"
