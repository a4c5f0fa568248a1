// libFuzzer entry of the BSAC decoder. Seeds: tools/bsac/make_fuzz_seeds.sh
// DIR writes one per test stream. A long offline run:
//   build/<dir>/codecs/bsac/fuzz_bsac -runs=1000000 DIR
#include "tools/bsac/bsac_fuzz_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bsac_fuzz::run(data, size);
    return 0;
}
