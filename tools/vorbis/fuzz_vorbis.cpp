// libFuzzer target: the Ogg page layer and the Vorbis decoder (through the
// plug-in). Seeds: any .ogg files, e.g. from oggenc. A run:
//   build/<dir>/codecs/vorbis/fuzz_vorbis -max_total_time=600 <seed folder>
#include "tools/vorbis/vorbis_fuzz_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorbis_fuzz::run(data, size);
    return 0;
}
