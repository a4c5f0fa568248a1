// The generated lookup structures against the compact standard tables, and
// known entries of the standard tables.
#include <gtest/gtest.h>

#include <cmath>

#include "codecs/mpa/mpa_lut.hpp"
#include "codecs/mpa/mpa_tables.hpp"

namespace {

// Walks the lookup for a codeword left-aligned in `bits` (32 bits).
bool walk(const mpa_lut::huff_root& root, uint32_t bits, int& a, int& b, int& len) {
    auto peek = [&](int from, int w) { return static_cast<uint32_t>((uint64_t{bits} << from) >> (32 - w)) & ((1u << w) - 1); };
    int looked = root.width;
    mpa_lut::huff_entry e = mpa_lut::huff_entries[root.offset + peek(0, looked)];
    for (int guard = 0; e.length > looked; ++guard) {
        if (guard > 6) return false;
        const int w = e.b;
        e = mpa_lut::huff_entries[mpa_lut::huff_subtables[e.a] + peek(looked, w)];
        looked += w;
    }
    a = e.a;
    b = e.b;
    len = e.length;
    return len > 0;
}

TEST(Tables, EveryPairCodeDecodesToItsValuesWhateverFollows) {
    int tables = 0;
    for (int t = 1; t < 32; ++t) {
        const int set = mpa_lut::pair_code_set(t);
        if (t == 4 || t == 14) {
            EXPECT_EQ(set, -1);
            EXPECT_EQ(mpa_lut::pair_roots[t].width, 0);
            continue;
        }
        ASSERT_GE(set, 0) << t;
        const int dim = mpa_std::pair_tables[t].dim;
        uint64_t kraft = 0;
        for (int x = 0; x < dim; ++x) {
            for (int y = 0; y < dim; ++y) {
                const mpa_lut::huff_code c = mpa_lut::pair_codes[set][x * 16 + y];
                ASSERT_GT(c.len, 0) << t << " " << x << " " << y;
                kraft += uint64_t{1} << (32 - c.len);
                for (uint32_t tail : {0u, 0xFFFFFFFFu, 0x9E3779B9u}) {
                    const uint32_t bits = (uint32_t{c.code} << (32 - c.len)) | (tail >> c.len);
                    int a = -1, b = -1, len = 0;
                    ASSERT_TRUE(walk(mpa_lut::pair_roots[t], bits, a, b, len)) << t;
                    EXPECT_EQ(a, x);
                    EXPECT_EQ(b, y);
                    EXPECT_EQ(len, c.len);
                }
            }
        }
        EXPECT_EQ(kraft, uint64_t{1} << 32) << "table " << t;
        EXPECT_EQ(mpa_lut::pair_roots[t].linbits, mpa_std::pair_tables[t].linbits);
        ++tables;
    }
    EXPECT_EQ(tables, 29);
    // Quadruple table A.
    for (int v = 0; v < 16; ++v) {
        const mpa_lut::huff_code c = mpa_lut::quad_a_code[v];
        int a = -1, b = -1, len = 0;
        ASSERT_TRUE(walk(mpa_lut::quad_a_root, uint32_t{c.code} << (32 - c.len), a, b, len));
        EXPECT_EQ(b, v);
        EXPECT_EQ(len, c.len);
    }
}

TEST(Tables, LookupEntriesAreFourBytesWithSubtablesIndexedByTheirFirstByte) {
    static_assert(sizeof(mpa_lut::huff_entry) == 4);
    ASSERT_LT(mpa_lut::huff_subtable_count, 256u);
    for (uint32_t i = 0; i < mpa_lut::huff_entry_count; ++i) {
        const mpa_lut::huff_entry& e = mpa_lut::huff_entries[i];
        EXPECT_EQ(e.zero, 0) << i;
        if (e.length > 19) {
            // A subtable: its index and a width the walk can peek.
            EXPECT_LT(e.a, mpa_lut::huff_subtable_count) << i;
            EXPECT_GE(e.b, 1) << i;
            EXPECT_LE(e.b, 5) << i;
        } else if (e.length > 0) {
            EXPECT_LE(e.a, 15) << i;
            EXPECT_LE(e.b, 15) << i;
        }
    }
}

TEST(Tables, KnownCodesOfTheStandard) {
    struct k {
        int table, x, y;
        uint16_t code;
        uint8_t len;
    } known[] = {
        {1, 0, 0, 1, 1},   {1, 1, 1, 0, 3},    {7, 0, 0, 1, 1},    {13, 0, 0, 1, 1},
        {15, 0, 0, 7, 3},  {16, 15, 15, 3, 8}, {24, 15, 15, 3, 4}, {24, 0, 0, 0xf, 4},
        {13, 15, 14, 0, 19}, {13, 15, 12, 1, 19}, {16, 1, 1, 4, 4},
    };
    for (const k& c : known) {
        const mpa_lut::huff_code h = mpa_lut::pair_codes[mpa_lut::pair_code_set(c.table)][c.x * 16 + c.y];
        EXPECT_EQ(h.code, c.code) << c.table << " " << c.x << " " << c.y;
        EXPECT_EQ(h.len, c.len) << c.table << " " << c.x << " " << c.y;
    }
    EXPECT_EQ(mpa_lut::quad_a_code[0].len, 1);
    EXPECT_EQ(mpa_lut::quad_a_code[15].len, 6);
}

TEST(Tables, BandsPartitionsAndRates) {
    for (int r = 0; r < mpa_std::kRateTables; ++r) {
        EXPECT_EQ(mpa_std::sfb_long[r][22], 576);
        EXPECT_EQ(mpa_std::sfb_short[r][13], 192);
        for (int i = 1; i < 23; ++i) EXPECT_GT(mpa_std::sfb_long[r][i], mpa_std::sfb_long[r][i - 1]);
        for (int i = 1; i < 14; ++i) EXPECT_GT(mpa_std::sfb_short[r][i], mpa_std::sfb_short[r][i - 1]);
    }
    // Known rows: 44.1 kHz long, 48 kHz short, 24 kHz long, 8 kHz long.
    EXPECT_EQ(mpa_std::sfb_long[0][21], 418);
    EXPECT_EQ(mpa_std::sfb_short[1][12], 126);
    EXPECT_EQ(mpa_std::sfb_long[4][18], 332);
    EXPECT_EQ(mpa_std::sfb_long[8][17], 566);
    int pretab_sum = 0;
    for (int v : mpa_std::pretab) pretab_sum += v;
    EXPECT_EQ(pretab_sum, 19);
    EXPECT_EQ(mpa_std::sample_rate_hz[2][2], 8000u);
    EXPECT_EQ(mpa_std::bitrate_kbps[0][2][9], 128);
    EXPECT_EQ(mpa_std::bitrate_kbps[1][0][14], 256);
}

TEST(Tables, LayerTwoAllocationRows) {
    const int limits[5] = {27, 30, 8, 12, 30};
    for (int t = 0; t < 5; ++t) {
        for (int sb = 0; sb < 32; ++sb) {
            const mpa_lut::alloc_row* rows = mpa_lut::layer2_rows[t][sb];
            if (sb >= limits[t]) {
                EXPECT_EQ(rows[0].bits, 0);
                continue;
            }
            const int nbal = rows[0].bits;
            EXPECT_TRUE(nbal >= 2 && nbal <= 4);
            for (int v = 1; v < (1 << nbal); ++v) {
                const mpa_lut::alloc_row& r = rows[v];
                ASSERT_GT(r.steps, 2u);
                if (r.grouping == 1) {
                    EXPECT_TRUE(r.steps == 3 || r.steps == 5 || r.steps == 9);
                    EXPECT_LE(std::pow(double(r.steps), 3), std::pow(2.0, r.bits));
                } else {
                    EXPECT_EQ(r.steps, (1u << r.bits) - 1);
                }
                if (v > 1) {
                    EXPECT_GT(r.steps, rows[v - 1].steps);
                }
            }
        }
    }
    // B.2a subband 0 ends with 65535 steps; the lower-rate table's last run has 9.
    EXPECT_EQ(mpa_lut::layer2_rows[0][0][15].steps, 65535u);
    EXPECT_EQ(mpa_lut::layer2_rows[4][29][3].steps, 9u);
    EXPECT_EQ(mpa_lut::layer2_rows[2][7][7].steps, 127u);
}

TEST(Tables, SynthesisWindowRowsAndSymmetry) {
    const int16_t row16[16] = {0, 7, -53, 115, -509, 1288, -1643, 9372, -18760, -9372, -1643, -1288, -509, -115, -53, -7};
    const int16_t row0[16] = {1, 26, -36, 392, 11, 2432, 2494, 16005, -16005, -2494, -2432, -11, -392, 36, -26, -1};
    int largest = 0;
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(mpa_lut::window_rows[16][k], row16[k]);
        EXPECT_EQ(mpa_lut::window_rows[0][k], row0[k]);
    }
    for (int r = 0; r <= 16; ++r)
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(mpa_lut::window_rows[r][k], mpa_lut::window_rows[r][k + 16]);
            largest = std::max(largest, std::abs(int{mpa_lut::window_rows[r][k]}));
        }
    EXPECT_EQ(largest, 18760);
    // D[256] = 1.144989014, D[i] and D[512 - i].
    EXPECT_EQ(mpa_std::synth_window_at(256), 75038);
    for (int i = 1; i < 256; ++i)
        EXPECT_EQ(mpa_std::synth_window_at(512 - i), i % 64 ? -mpa_std::synth_window_at(i) : mpa_std::synth_window_at(i));
}

TEST(Tables, RequantisationConstants) {
    // Layer III: global gain, scale factors, the 4/3 power and its exponents.
    EXPECT_EQ(mpa_lut::global_gain_q28[206], 1 << 28);
    EXPECT_EQ(mpa_lut::global_gain_q28[210], 1 << 29);
    EXPECT_EQ(mpa_lut::global_gain_q28[218], 2147483647);
    EXPECT_EQ(mpa_lut::global_gain_q28[255], 2147483647);
    EXPECT_EQ(mpa_lut::global_gain_q28[0], 0);
    const int16_t s0[5] = {32767, 23170, 16384, 11585, 8192};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mpa_lut::scalefactor_q15[0][0][i], s0[i]);
    EXPECT_EQ(mpa_lut::scalefactor_q15[1][0][1], 16384);  // scalefac_scale 1: a factor 2 a step
    EXPECT_EQ(mpa_lut::scalefactor_q15[0][3][1], 8192);   // pretab 3 and scale factor 1
    EXPECT_EQ(mpa_lut::pow43_t[0], 1629);
    EXPECT_EQ(mpa_lut::pow43_t[1], 1646);
    EXPECT_EQ(mpa_lut::pow43_t[2], 1663);
    EXPECT_EQ(mpa_lut::pow43_t[127], 4080);
    EXPECT_EQ(mpa_lut::pow43_t[128], 4101);
    for (int i = 0; i <= 128; ++i) EXPECT_NEAR(mpa_lut::pow43_t[i], 1627.9 * std::pow(1 + i / 128.0, 4.0 / 3.0), 2.0) << i;
    EXPECT_EQ(mpa_lut::pow43_e[0], (1 << 28) - 1);
    EXPECT_EQ(mpa_lut::pow43_e[3], (1 << 24) - 1);
    EXPECT_EQ(mpa_lut::pow43_e[9], 65536);
    EXPECT_EQ(mpa_lut::pow43_e[12], 4096);
    // Antialias coefficients and intensity pairs with 12 fraction bits.
    const int16_t cs[8] = {3512, 3612, 3890, 4028, 4078, 4093, 4096, 4096};
    const int16_t ca[8] = {-2107, -1932, -1284, -745, -387, -168, -58, -15};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(mpa_lut::alias_cs_q12[i], cs[i]);
        EXPECT_EQ(mpa_lut::alias_ca_q12[i], ca[i]);
    }
    const int16_t is1[7][2] = {{0, 4095}, {865, 3230}, {1499, 2596}, {2048, 2047}, {2596, 1499}, {3230, 865}, {4095, 0}};
    for (int p = 0; p < 7; ++p) {
        EXPECT_EQ(mpa_lut::is_mpeg1_q12[p][0], is1[p][0]);
        EXPECT_EQ(mpa_lut::is_mpeg1_q12[p][1], is1[p][1]);
    }
    // MPEG-2: odd scalefac_compress 2^(-1/2) a step, even 2^(-1/4).
    EXPECT_EQ(mpa_lut::is_mpeg2_q12[1][2][1], 2896);
    EXPECT_EQ(mpa_lut::is_mpeg2_q12[1][1][0], 2896);
    EXPECT_EQ(mpa_lut::is_mpeg2_q12[0][2][1], 3444);
    EXPECT_EQ(mpa_lut::is_mpeg2_q12[0][0][0], 4095);
    EXPECT_EQ(mpa_lut::layer1_mult_q14[2], 21845);
    EXPECT_EQ(mpa_lut::layer1_mult_q14[16], 16384);
    EXPECT_EQ(mpa_lut::layer2_c_q14[3], 29127);
    EXPECT_EQ(mpa_lut::layer2_d_q15[2], 8192);
    // Scale factors: 2.0 held as 32767, 1.0 = 16384, 0 from index 49 on.
    EXPECT_EQ(mpa_lut::scale_q14[0], 32767);
    EXPECT_EQ(mpa_lut::scale_q14[1], 26008);
    EXPECT_EQ(mpa_lut::scale_q14[3], 16384);
    EXPECT_EQ(mpa_lut::scale_q14[48], 1);
    for (int i = 49; i < 64; ++i) EXPECT_EQ(mpa_lut::scale_q14[i], 0) << i;
}

}  // namespace
