// libFuzzer target: information of DMB recordings.
#define FUZZ_TARGET fuzz_bcast::TARGET_DMB_INFO
#include "tools/fuzz_broadcast/fuzz_main.hpp"
