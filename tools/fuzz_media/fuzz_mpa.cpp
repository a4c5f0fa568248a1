// libFuzzer target: mpa.
#include <sys/stat.h>
#define FUZZ_TARGET fuzz_media::TARGET_MPA
#include "tools/fuzz_media/fuzz_main.hpp"
