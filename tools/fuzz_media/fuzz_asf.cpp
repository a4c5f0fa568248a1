// libFuzzer target: ASF information, probe, demultiplexer and reader.
#include <sys/stat.h>
#define FUZZ_TARGET fuzz_media::TARGET_ASF
#include "tools/fuzz_media/fuzz_main.hpp"
