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
inline constexpr int32_t synth_window_q16[257] = {
    0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11, -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53, -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154, -161, -169, -176, -183, -190, -196, -202, -208,
    213, 218, 222, 225, 227, 228, 228, 227, 224, 221, 215, 208, 200, 189, 177, 163,
    146, 127, 106, 83, 57, 29, -2, -36, -72, -111, -153, -197, -244, -294, -347, -401,
    -459, -519, -581, -645, -711, -779, -848, -919, -991, -1064, -1137, -1210, -1283, -1356, -1428, -1498,
    -1567, -1634, -1698, -1759, -1817, -1870, -1919, -1962, -2001, -2032, -2057, -2075, -2085, -2087, -2080, -2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082, 70, -998, -2122, -3300, -4533, -5818, -7154, -8540,
    -9975, -11455, -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992,
    75038,
};
// D[i] x 65536 for i = 0..511.
constexpr int32_t synth_window_at(int i) {
    if (i <= 256) return synth_window_q16[i];
    const int32_t v = synth_window_q16[512 - i];
    return (i % 64 == 0) ? v : -v;
}

}  // namespace mpa_std
