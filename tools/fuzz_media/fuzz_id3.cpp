// libFuzzer target: id3.
#include <sys/stat.h>
#define FUZZ_TARGET fuzz_media::TARGET_ID3
#include "tools/fuzz_media/fuzz_main.hpp"
