// libFuzzer entry of the FAT32 reader target.
#include "tools/fuzz/disk_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return disk_fuzz_fat(data, size); }
