// libFuzzer target: FIB and FIG decoding.
#include "tools/fuzz_broadcast/fic_fuzz_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_fic::run(data, size);
  return 0;
}
