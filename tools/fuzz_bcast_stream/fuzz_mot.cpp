// libFuzzer target: MOT data groups.
#define FUZZ_TARGET fuzz_bcast::TARGET_MOT
#include "tools/fuzz_bcast_stream/fuzz_main.hpp"
