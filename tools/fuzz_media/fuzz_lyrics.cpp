// libFuzzer target: lyrics.
#include <sys/stat.h>
#define FUZZ_TARGET fuzz_media::TARGET_LYRICS
#include "tools/fuzz_media/fuzz_main.hpp"
