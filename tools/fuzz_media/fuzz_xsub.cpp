// libFuzzer target: AVI bitmap-subtitle (XSUB) packets.
#include <sys/stat.h>
#define FUZZ_TARGET fuzz_media::TARGET_XSUB
#include "tools/fuzz_media/fuzz_main.hpp"
