// libFuzzer target: transport packets, tables and access units.
#define FUZZ_TARGET fuzz_bcast::TARGET_TS
#include "tools/fuzz_broadcast/fuzz_main.hpp"
