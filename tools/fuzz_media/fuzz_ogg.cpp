// libFuzzer target: ogg.
#include <sys/stat.h>
#define FUZZ_TARGET fuzz_media::TARGET_OGG
#include "tools/fuzz_media/fuzz_main.hpp"
