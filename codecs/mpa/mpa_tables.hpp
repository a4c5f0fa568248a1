// Standard tables of MPEG audio (Layers I, II and III), in a compact form shared
// by the decoder and by any encoder: the Huffman code lists, the band layouts,
// the bit-rate and sample-rate tables, the Layer II allocation description and
// the synthesis window. The decoder's lookup structures are generated from these
// by tools/mpa/mpa_gentab.cpp at build time (see mpa_lut.hpp).
#pragma once
#include <cstdint>

namespace mpa_std {

// Version index used by the tables: 0 = MPEG-1, 1 = MPEG-2, 2 = MPEG-2.5.
// Sample-rate table index: rate_index + 3 * version index (0..8).
constexpr int kRateTables = 9;

// Bit rates in kbit/s for index 0..14 (0 = free format), by [lsf][layer - 1].
extern const uint16_t bitrate_kbps[2][3][15];
// Sample rates in Hz by [version index][sample-rate index].
extern const uint32_t sample_rate_hz[3][3];

// Layer III scale-factor bands: start lines of the 22 long bands plus the end
// (576), and of the 13 short bands plus the end (192), per rate table.
extern const uint16_t sfb_long[kRateTables][23];
extern const uint16_t sfb_short[kRateTables][14];

// Layer III pre-emphasis per long band.
extern const uint8_t pretab[22];
// MPEG-1 scalefac_compress -> (slen1, slen2).
extern const uint8_t slen_mpeg1[16][2];
// MPEG-2 scale-factor partitions: number of scale factors per partition, by
// [row][block kind: 0 long, 1 short, 2 mixed][partition]. Rows 0..2 are the
// scalefac_compress ranges <400, 400..499, 500..511; rows 3..5 the ranges for the
// intensity-stereo channel <180, 180..243, 244..255 (of scalefac_compress / 2).
extern const uint8_t lsf_partitions[6][3][4];

// Huffman code lists. Each pair table is a string of "length:hexcode" tokens
// for (x, y) in row order over a dim x dim square; the quadruple table A lists
// the 16 codes of vwxy = 0..15. Table B is a plain 4-bit code (15 - vwxy).
struct pair_table {
    const char* codes;  // nullptr for the tables that do not exist (0, 4, 14)
    uint8_t dim;        // values 0..dim-1 per coordinate (16 with escapes)
    uint8_t linbits;    // escape bits added to a coordinate of 15
};
extern const pair_table pair_tables[32];
extern const char* const quad_a_codes;

// Layer II allocation tables: ISO/IEC 11172-3 B.2a..B.2d and the lower
// sample-rate table of ISO/IEC 13818-3. Each table is a list of runs of
// subbands sharing one row: {subband count, allocation bits, classes...} where
// the classes are indices into the 17 quantisation classes (steps 3, 5, 7, 9,
// 15, 31, ..., 65535); allocation value v selects class list[v - 1].
struct alloc_run {
    uint8_t subbands;
    uint8_t nbal;
    int8_t classes[15];
};
struct alloc_table {
    uint8_t sblimit;
    uint8_t runs;
    alloc_run run[4];
};
extern const alloc_table layer2_alloc[5];  // 0 = B.2a, 1 = B.2b, 2 = B.2c, 3 = B.2d, 4 = lower rates
extern const uint32_t layer2_steps[17];

// Synthesis window: the published coefficients D[0..256] of the synthesis
// window, each an exact multiple of 1/65536, as integers (D x 65536). The rest
// follows from D[512 - i] = D[i] when i is a multiple of 64, else -D[i].
extern const int32_t synth_window_q16[257];
int32_t synth_window_at(int i);  // D[i] x 65536 for i = 0..511

}  // namespace mpa_std
