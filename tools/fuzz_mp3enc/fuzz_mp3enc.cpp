// libFuzzer entry of the MP3 encoder.
#include "tools/fuzz_mp3enc/fuzz_mp3enc_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mp3enc_fuzz::run(data, size);
    return 0;
}
