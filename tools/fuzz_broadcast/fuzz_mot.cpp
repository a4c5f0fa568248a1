// libFuzzer target: MOT data groups.
#define FUZZ_TARGET fuzz_bcast::TARGET_MOT
#include "tools/fuzz_broadcast/fuzz_main.hpp"
