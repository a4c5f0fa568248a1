// libFuzzer target: information of DMB recordings.
#define FUZZ_TARGET fuzz_bcast::TARGET_DMB_INFO
#include "tools/fuzz_bcast_stream/fuzz_main.hpp"
