// libFuzzer entry over the document engine's open and render path (built with clang only):
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//   cmake --build build/fuzz --target pvx_fuzz
//   build/fuzz/tests/docview/pvx_fuzz -max_total_time=60 tests/fixtures/docview/
// The unit tests run a bounded structure-aware fuzz of the same path (fuzz_test.cpp).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "docview/engine/pagedoc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<unsigned char> region(0x570000);
  static const std::string path = "/tmp/pvx_fuzz_" + std::to_string(getpid()) + ".pvx";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  pagedoc_set_memory_region(region.data(), region.size());
  pagedoc_t* doc = nullptr;
  int pages = pagedoc_open(&doc, path.c_str(), nullptr, nullptr, nullptr, nullptr, size % 2);
  if (pages < 0) return 0;
  for (int page = 0; page < pages && page < 2; ++page) {
    pagedoc_set_rotation(doc, page % 3);
    pagedoc_bitmap_t* bm = pagedoc_render_page(doc, page, 100, 480, 272, 0, 0, nullptr);
    if (!pagedoc_valid(doc)) return 0;
    if (bm) bm = pagedoc_render_page(doc, page, 100, 480, 272, 0, 24, bm);
    if (!pagedoc_valid(doc)) return 0;
    if (bm) pagedoc_free_page(doc, bm);
    pagedoc_bitmap_t* rf = pagedoc_render_page_alt(doc, page, 0, 100, 480, 272, 0, 0, nullptr);
    if (!pagedoc_valid(doc)) return 0;
    if (rf) pagedoc_free_page(doc, rf);
  }
  pagedoc_close(doc);
  return 0;
}
