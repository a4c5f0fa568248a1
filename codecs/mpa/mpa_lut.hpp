// Lookup structures of the MPEG audio decoder, generated at build time from the
// compact standard tables (mpa_tables.hpp) by tools/mpa/mpa_gentab.cpp, which
// also checks them (prefix-free codes, Kraft sums, symbol counts, known rows).
#pragma once
#include <cstdint>

namespace mpa_lut {

// Multi-level Huffman lookup, four bytes an entry. An entry whose length is
// at most the number of bits looked at so far is a leaf: a = x, b = y
// (quadruples: b = vwxy), the codeword being length bits long in total.
// Otherwise a indexes huff_subtables and b is the subtable's lookup width.
struct huff_entry {
    uint8_t a;
    uint8_t b;
    uint8_t length;
    uint8_t zero;
};
static_assert(sizeof(huff_entry) == 4);
struct huff_root {
    uint32_t offset;  // first entry of the first-level lookup in huff_entries
    uint8_t width;    // first-level lookup width; 0 for a table without codes
    uint8_t linbits;
};
extern const huff_entry huff_entries[];
extern const uint32_t huff_subtables[];  // entry offset of every subtable
extern const huff_root pair_roots[32];
extern const huff_root quad_a_root;
extern const uint32_t huff_entry_count;
extern const uint32_t huff_subtable_count;

// Plain code lists for encoders and checks: code and length of (x, y) at
// [x * 16 + y] for the 16 base tables (ids 0..15, 16 = table 16's tree,
// 17 = table 24's tree); quad_a_code/len by vwxy.
struct huff_code {
    uint16_t code;
    uint8_t len;
    uint8_t pad;
};
extern const huff_code pair_codes[18][256];
extern const huff_code quad_a_code[16];
int pair_code_set(int table_id);  // index into pair_codes for table 0..31, -1 if none

// Synthesis window in the arrangement the windowing reads: 17 rows of 32
// coefficients (x 16384), row r holding -D[(16 - r) + 32k] for k = 0..15,
// the second 16 repeating the first.
extern const int16_t window_rows[17][32];

// Layer III.
extern const int32_t global_gain_q28[256];        // G[g] = 2^(28 + (g - 206) / 4), saturated
extern const int16_t scalefactor_q15[2][4][32];   // S[scalefac_scale][pretab][scale factor]
extern const int16_t pow43_t[129];                // T[i] ~ 1627.9 (1 + i/128)^(4/3)
extern const int32_t pow43_e[16];                 // E[e] = 2^(28 - 4e/3)
extern const int16_t alias_cs_q12[8];
extern const int16_t alias_ca_q12[8];
extern const int32_t window_q31[4][36];           // by block type
extern const int16_t window_q12[4][36];
extern const int32_t imdct36_q31[18][18];         // cos((2m + 1)(2k + 1) pi / 72)
extern const int16_t imdct12_q12[12][6];          // cos((2i + 7)(2k + 1) pi / 24)
extern const int16_t is_mpeg1_q12[7][2];          // (k_left, k_right) for is_pos 0..6
extern const int16_t is_mpeg2_q12[2][32][2];      // by scalefac_compress & 1 (1: io = 2^(-1/2)), position

// Layers I and II.
extern const int16_t layer1_mult_q14[17];  // 2^nb / (2^nb - 1) by bits per sample nb = 2..16
extern const int16_t layer2_c_q14[17];     // by quantisation class
extern const int32_t layer2_d_q15[17];
extern const int16_t scale_q14[64];        // 2^(1 - i/3); 32767 for 2.0, 0 from 49 on
struct alloc_row {
    uint32_t steps;     // row 0: 0
    uint16_t bits;      // row 0: allocation bits of the subband
    uint32_t grouping;  // 1 = three samples in one codeword, 3 = three codewords
    uint32_t cls;       // quantisation class
};
extern const alloc_row layer2_rows[5][32][16];

}  // namespace mpa_lut
