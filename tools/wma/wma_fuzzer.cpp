// libFuzzer entry for the WMA decoder (clang, -DWMA_FUZZ=ON):
//   build/<dir>/codecs/wma/fuzz_wma -max_total_time=600
#include "tools/wma/wma_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmafuzz::run_one(data, size);
    return 0;
}
