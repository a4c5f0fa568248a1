// libFuzzer entry of the database and play-list loader target.
#include "tools/fuzz/disk_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return disk_fuzz_loaders(data, size); }
