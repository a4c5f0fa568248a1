// Pieces of the Vorbis decoder that tests reach directly.
#pragma once
#include <cstdint>

namespace oggv {

// Inverse MDCT of a block of n samples (64 to 8192): `spec` holds the n/2
// coefficients in Q23; `u` receives the n/2 values of the DCT-IV from which
// the n outputs follow (see block_sample). `scratch` holds n/4 complex
// 64-bit values, and n/4 more when no rotation table is given; `tw` is
// the table made by imdct_twiddles for this size (n 32-bit values).
void imdct(int n, const int32_t* spec, int32_t* u, int64_t* scratch, const int32_t* tw = nullptr);
void imdct_twiddles(int n, int32_t* tw);

// Output sample i (0 <= i < n) of a block whose DCT-IV values are `u`.
inline int64_t block_sample(const int32_t* u, int n, int i) {
    const int m = n / 2;
    if (i < m / 2) return u[i + m / 2];
    if (i < 3 * m / 2) return -static_cast<int64_t>(u[3 * m / 2 - 1 - i]);
    return -static_cast<int64_t>(u[i - 3 * m / 2]);
}

// CRC-32 of an Ogg page (checksum field taken as stored).
uint32_t page_crc(const uint8_t* p, uint32_t n);

}  // namespace oggv
