// libFuzzer target: MPEG program stream information and the m2dApi reader.
#include <sys/stat.h>
#define FUZZ_TARGET fuzz_media::TARGET_PS
#include "tools/fuzz_media/fuzz_main.hpp"
