// libFuzzer target: AVI information, demultiplexer and reader.
#include <sys/stat.h>
#define FUZZ_TARGET fuzz_media::TARGET_AVI
#include "tools/fuzz_media/fuzz_main.hpp"
