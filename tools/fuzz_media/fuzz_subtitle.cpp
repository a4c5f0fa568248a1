// libFuzzer target: subtitle files (SAMI, SubRip, MicroDVD).
#include <sys/stat.h>
#define FUZZ_TARGET fuzz_media::TARGET_SUBTITLE
#include "tools/fuzz_media/fuzz_main.hpp"
