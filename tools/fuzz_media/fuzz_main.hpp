// libFuzzer entry for one media target (FUZZ_TARGET names it).
#pragma once
#include "tools/fuzz_media/fuzz_bodies.hpp"
#include "tools/fuzz_media/fuzz_hdd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_media::run(FUZZ_TARGET, fuzz_media::hdd_dir(), data, size);
  return 0;
}
