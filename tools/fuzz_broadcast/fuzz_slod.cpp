// libFuzzer target: SL configuration and headers, object descriptors, program map.
#define FUZZ_TARGET fuzz_bcast::TARGET_SLOD
#include "tools/fuzz_broadcast/fuzz_main.hpp"
