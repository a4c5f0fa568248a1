// MSB-first bit reader over a bounded byte range: a read past the end sets
// `over` and gives zero bits.
#pragma once
#include <cstdint>

struct bc_bits_t {
  const uint8_t* p;
  uint32_t n;
  uint64_t pos = 0;  // in bits
  bool over = false;
  uint32_t get(unsigned k) {
    uint32_t v = 0;
    for (unsigned i = 0; i < k; ++i) {
      if (pos >= uint64_t{n} * 8) {
        over = true;
        v <<= 1;
        continue;
      }
      v = (v << 1) | ((p[pos >> 3] >> (7 - (pos & 7))) & 1u);
      ++pos;
    }
    return v;
  }
  uint64_t get64(unsigned k) {
    if (k <= 32) return get(k);
    uint64_t hi = get(k - 32);
    return hi << 32 | get(32);
  }
};
