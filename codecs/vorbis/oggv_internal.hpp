// Pieces of the Vorbis decoder that tests reach directly.
#pragma once
#include <cstdint>

namespace oggv {

// Inverse MDCT of a block of n samples (64 to 8192), in place: `v` holds the
// n/2 coefficients in Q23 and receives the n/2 values of the DCT-IV from which
// the n outputs follow (see block_sample). `tw` is the table made by
// imdct_twiddles for this size (n 32-bit values); without one the shared
// table of the size is used. With `live` >= 0 the coefficients from `live` on
// are known to be zero (none live: nothing to do).
void imdct(int n, int32_t* v, const int32_t* tw = nullptr, int live = -1);
void imdct_twiddles(int n, int32_t* tw);
// The shared rotation table of a block size (built once, with the decoder's
// other constant tables, by the first caller), or none for
// a size that is not a power of two from 64 to 8192.
const int32_t* block_twiddles(int n);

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

// The rising half of the window of a block of 2h samples (h from 32 to
// 4096), h values in Q15; none for other sizes.
const uint16_t* oggv_window(int h);

struct oggv_packet_t;
// Parses one header packet: 0 identification or comment accepted, 1 setup
// complete, -129 no room, -132 not Vorbis, -133 bad header, -134 version.
int oggv_header_parse(const oggv_packet_t* pk);
// The short (0) or long (1) block size of the stream, -1 before its
// identification header.
int oggv_info_blocksize(int which);
// The block size of an audio packet: -135 not an audio packet, -136 no
// data, no setup yet or a bad mode number.
int oggv_packet_blocksize(const oggv_packet_t* pk);
