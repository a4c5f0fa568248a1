// The arithmetic models, the layer structure, the layer bit positions and the
// arithmetic decoder against the worked examples of the BSAC rules and a
// check vector taken from a real unit (bsac_48k_stereo_96k, unit 3).
#include <gtest/gtest.h>

#include "tests/codec_bsac/bsac_test_util.hpp"

using namespace bsactest;

TEST(BsacLayers, ModelsMatchTheirTranscriptionFigures) {
    EXPECT_EQ(bsac::check_models(), 0);
    const bsac::models_t& m = bsac::models();
    // cband_si_type 12: row 4 (13 symbols) and limit 12 after coding band 0;
    // row 7 (23 symbols) and limit 12 for a layer starting at band 0.
    EXPECT_EQ(m.cbook[12], 4);
    EXPECT_EQ(m.limit[12], 12);
    EXPECT_EQ(m.limit_first[12], 12);
    auto symbols = [](const uint16_t* cum) {
        int n = 1;
        while (cum[n - 1] != 0) ++n;
        return n;
    };
    EXPECT_EQ(symbols(m.cband[4]), 13);
    EXPECT_EQ(symbols(m.cband[7]), 23);
    const int scf_symbols[8] = {2, 4, 8, 16, 16, 32, 32, 64};
    for (int r = 0; r < 8; ++r) EXPECT_EQ(symbols(m.scf[r]), scf_symbols[r]) << r;
    EXPECT_EQ(m.scf[0][0], 1);  // a real two-symbol model
    EXPECT_EQ(symbols(m.noise_energy), 512);
    // The worked spectral probabilities: v = 9 uses row 8.
    EXPECT_EQ(m.offset_row[9], 8);
    EXPECT_EQ(bsac::kLargeStepOffset[8][1] + m.small_step[8][2][2], 552);
    EXPECT_EQ(m.p0[552], 15616);
    EXPECT_EQ(bsac::kLargeStepOffset[8][6] + 2, 953);
    EXPECT_EQ(m.p0[953], 9216);
}

namespace {

// An arithmetic decoder on `bits` bits of `words`, its registers from slot 0
// as a frame starts them.
void start_on(bsac::arith_t* a, const uint16_t* words, int bits) {
    bsac::arith_start(a, words, 0, bits);
    bsac_arith_init(0);
    bsac_arith_load(0, a);
}

}  // namespace

TEST(BsacLayers, ArithmeticDecoderCostsTheBitsItWillRead) {
    // A binary decode leaving the range at 0x0150_0000 costs 5 bits: the
    // thresholds 2^29 .. 2^25 exceed it. The two-symbol decode counts the
    // thresholds down to 2^22 only: 8 at most.
    uint16_t zeros[8] = {};
    bsac::arith_t a{};
    start_on(&a, zeros, 128);
    EXPECT_EQ(a.value, 0u);
    EXPECT_EQ(a.range, 1u);
    EXPECT_EQ(a.pending, 30);
    int bit = -1;
    // value 0 after the first 30 bits: a 0 bit, range = p0 x 2^16.
    EXPECT_EQ(bsac::decode_bit(&a, 0x150, &bit), 5);
    EXPECT_EQ(bit, 0);
    EXPECT_EQ(a.range, 0x1500000u);
    // 0x150_0000 << 5 >> 14 = 0xA800, times p0 = 1: all 8 thresholds lie
    // above it (it would take 14 shifts to reach 2^29).
    EXPECT_EQ(bsac::decode_bit(&a, 1, &bit), 8);
    EXPECT_EQ(a.range, 0xA800u);
    EXPECT_EQ(a.pos, 30 + 5);
    // The next decode shifts in those 8 bits and no more: range 0xA8_0000,
    // a sign leaves (0xA8_0000 >> 14) x 8192, about 2^22.4: 7 thresholds.
    EXPECT_EQ(bsac::decode_bit(&a, 8192, &bit), 7);
    EXPECT_EQ(a.pos, 30 + 5 + 8);
    EXPECT_EQ(a.range, (0xA800u << 8 >> 14) * 8192u);
    // Bits past the end of the frame read as 0.
    uint16_t ones[2] = {0xFFFF, 0xFFFF};
    start_on(&a, ones, 8);
    int sym = -1;
    bsac_decode_symbol(&a, bsac::kMsUsedModel, &sym);
    EXPECT_EQ(sym, 0);
    EXPECT_EQ(a.value, (0xFFu << 22) - 11469u * 65536u);
    // A range of 0 (a damaged frame's) decodes on without a division by 0:
    // the multi-symbol decode divides as by 2^14 and leaves a range the next
    // shift brings to 2^29 or more; the two-symbol decode keeps 0 and takes
    // its most, 8 bits.
    start_on(&a, ones, 8);
    a.pending = 0;
    a.range = 0;
    a.value = 12345;
    const int shift = bsac_decode_symbol(&a, bsac::kMsUsedModel, &sym);
    ASSERT_GT(a.range, 0u);
    EXPECT_GE(uint64_t{a.range} << shift, uint64_t{1} << 29);
    EXPECT_LT(uint64_t{a.range} << shift, uint64_t{1} << 30);
    a.pending = 0;
    a.range = 0;
    EXPECT_EQ(bsac::decode_bit(&a, 0x150, &bit), 8);
    EXPECT_EQ(a.range, 0u);
    start_on(&a, ones, 8);
    bsac_decode_symbol(&a, bsac::kMsUsedModel, &sym);
    // The registers go to a slot and come back from it.
    bsac_arith_save(0, &a);
    bsac::arith_t b{};
    bsac_arith_load(0, &b);
    EXPECT_EQ(b.value, a.value);
    EXPECT_EQ(b.range, a.range);
    EXPECT_EQ(b.pending, a.pending);
}

// The redundant sign bits of a 32-bit value, and the shift a multi-symbol
// decode takes from them: up to the range's top bit at bit 29.
TEST(BsacLayers, NormCountsTheRedundantSignBits) {
    const struct {
        int32_t x;
        int norm;
    } cases[] = {{0, 0},          {1, 30},          {-1, 31},        {0x20000000, 1}, {0x3FFFFFFF, 1},
                 {0x40000000, 0}, {INT32_MIN, 0},   {-0x40000000, 1}, {0x00010000, 14}, {0x7FFFFFFF, 0}};
    for (const auto& c : cases) EXPECT_EQ(bsac_norm(c.x), c.norm) << c.x;
    // A symbol of width 1 out of 16384 leaves the range at 2^15 x 1 after
    // a range of 2^29: 14 bits to shift in.
    const uint16_t cum[] = {16383, 0};
    uint16_t zeros[8] = {};
    bsac::arith_t a{};
    start_on(&a, zeros, 128);
    a.pending = 0;
    a.range = 1u << 29;
    a.value = (1u << 15) * 16383u + 5;
    int sym = -1;
    EXPECT_EQ(bsac_decode_symbol(&a, cum, &sym), 14);
    EXPECT_EQ(sym, 0);
    EXPECT_EQ(a.range, 1u << 15);
}

namespace {

// The header of unit `k` of a stream, decoded into g_frame; the decoder's
// layer table into *table when given.
void decode_header_of(const char* name, size_t k, std::vector<uint8_t>* unit, std::vector<int16_t>* table = nullptr) {
    stream_t s = load(name);
    ASSERT_TRUE(s.ok);
    decoder_t dec;
    dec.open(s.asc.channels, s.asc.rate_index);
    for (size_t i = 0; i <= k; ++i) {
        std::vector<uint16_t> w = words_of(s.units[i]);
        bsac_decode_frame(&dec.d, w.data(), static_cast<uint16_t>(w.size()), 1);
    }
    *unit = s.units[k];
    if (table) {
        const int16_t* t = reinterpret_cast<const int16_t*>(dec.d.layer_table);
        table->assign(t, t + 6 * bsac::kMaxLayers);
    }
}

// The frame's band offsets of f, from the rate's band tables.
void band_offsets_of(const bsac::frame_t& f, int16_t (*off)[52]) {
    for (int g = 0; g < 8; ++g)
        for (int b = 0; b < 52; ++b) off[g][b] = 0;
    if (f.window_sequence == bsac::EIGHT_SHORT) {
        for (int g = 0; g < f.groups; ++g)
            for (int b = 0; b <= f.short_count; ++b) off[g][b] = static_cast<int16_t>(f.short_off[b] * f.group_len[g]);
    } else {
        for (int b = 0; b <= f.long_count; ++b) off[0][b] = f.long_off[b];
    }
}

// The layer structure of the fields of f, read back from the layer table
// it fills; *count gets slayer + top_layer.
int layers_of(const bsac::frame_t& f, bsac::layer_t* ly, int* count) {
    int16_t off[8][52];
    band_offsets_of(f, off);
    int16_t table[6 * bsac::kMaxLayers] = {};
    const int slayer = bsac_layer_structure(f.window_sequence, f.groups, f.group_len, f.base_band, f.top_layer,
                                            f.max_sfb, off, f.long_count, table);
    *count = slayer < 0 ? 0 : slayer + f.top_layer;
    using bsac::layer_array;
    for (int L = 0; L < *count; ++L)
        ly[L] = bsac::layer_t{layer_array(table, bsac::kLayerGroup)[L], layer_array(table, bsac::kLayerEnd)[L],
                              layer_array(table, bsac::kLayerCbands)[L], layer_array(table, bsac::kLayerSfb)[L],
                              layer_array(table, bsac::kLayerFlush)[L]};
    return slayer;
}

}  // namespace

TEST(BsacLayers, PositionsFollowTheCheckVectorOfARealUnit) {
    std::vector<uint8_t> unit;
    decode_header_of("bsac_48k_stereo_96k", 3, &unit);
    const bsac::frame_t& f = bsac::g_frame;
    ASSERT_EQ(f.window_sequence, bsac::LONG_STOP);
    ASSERT_EQ(f.top_layer, 32);
    ASSERT_EQ(f.base_band, 10);
    ASSERT_EQ(f.max_sfb, 46);
    ASSERT_EQ(f.cband_si_type[0], 12);
    ASSERT_EQ(f.max_sfb_si_len[1], 4);
    ASSERT_EQ(unit.size() * 8, 1560u);
    bsac::layer_t ly[bsac::kMaxLayers];
    int count = 0;
    const int slayer = layers_of(f, ly, &count);
    ASSERT_EQ(slayer, 10);
    ASSERT_EQ(count, 42);
    int est[bsac::kMaxLayers], pos[bsac::kMaxLayers + 1];
    bsac::layer_positions(ly, count, slayer, 96, 1560, est, pos);
    const int want_est[13] = {166, 106, 88, 70, 52, 52, 52, 34, 34, 34, 34, 0, 0};
    for (int L = 0; L < count; ++L) {
        int want = L < 13 ? want_est[L] : (L - 13) % 3 == 0 ? 34 : 0;
        ASSERT_EQ(est[L], want) << "layer " << L;
    }
    const int want_pos[29] = {96,  262, 368, 456,  526,  578,  630,  682,  716,  750,  784,  832,  880,  912, 960,
                              1008, 1040, 1088, 1136, 1168, 1216, 1264, 1296, 1344, 1392, 1424, 1472, 1520, 1552};
    for (int L = 0; L <= count; ++L) {
        // The rules leave the end of the last layer at 2048, beyond the
        // frame; here it is cut to the frame's 1560 bits like the others.
        int want = L < 29 ? want_pos[L] : 1560;
        ASSERT_EQ(pos[L], want) << "layer " << L;
    }
    // The run rule: layers 10, 11 and 12 share coding band 11 and end at
    // 332, 344 and 352; all three reach band 30, only the first brings it.
    EXPECT_EQ(ly[10].end, 332);
    EXPECT_EQ(ly[11].end, 344);
    EXPECT_EQ(ly[12].end, 352);
    for (int L = 10; L <= 12; ++L) {
        EXPECT_EQ(ly[L].cb, 11);
        EXPECT_EQ(ly[L].sfb, 30);
        EXPECT_EQ(ly[L].flush, L == 12);
    }
}

TEST(BsacLayers, EightShortWindowsCycleThroughTheirGroups) {
    // 48 kHz, base_band 10, max_sfb 11 (last line 80 per window).
    bsac_rate_tables(48000, 1024);
    bsac::frame_t& f = bsac::g_frame;
    const bsac::frame_t saved = f;
    struct case_t {
        int groups;
        int len[8];
    };
    const case_t cases[] = {{8, {1, 1, 1, 1, 1, 1, 1, 1}}, {3, {2, 3, 3}}, {2, {7, 1}}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.groups);
        f.window_sequence = bsac::EIGHT_SHORT;
        f.base_band = 10;
        f.max_sfb = 11;
        f.top_layer = 40;
        f.nch = 1;
        f.groups = c.groups;
        for (int g = 0; g < 8; ++g) f.group_len[g] = c.len[g];
        bsac::layer_t ly[bsac::kMaxLayers];
        int count = 0;
        int slayer = layers_of(f, ly, &count);
        // Model: the base of group g is 4 x 10 x len rounded (mod 32: >= 16
        // -> +20, >= 4 -> +8), capped at 80 x len; 32-line sub-layers.
        int want_slayer = 0, end[8], n = 0;
        for (int g = 0; g < c.groups; ++g) {
            int init = 40 * c.len[g], m = init % 32;
            init = m >= 16 ? init / 32 * 32 + 20 : m >= 4 ? init / 32 * 32 + 8 : init;
            init = std::min(init, 80 * c.len[g]);
            end[g] = init;
            for (int k = 1; 32 * (k - 1) < init; ++k, ++n) {
                ASSERT_EQ(ly[n].grp, g);
                ASSERT_EQ(ly[n].end, std::min(32 * k, init));
                ASSERT_EQ(ly[n].cb, k);
            }
            want_slayer += (init + 31) / 32;
        }
        ASSERT_EQ(slayer, want_slayer);
        ASSERT_EQ(count, slayer + 40);
        int cycle[8], k = 0;
        for (int g = 0; g < c.groups; ++g)
            for (int w = 0; w < c.len[g]; ++w) cycle[k++] = g;
        for (int j = 0; j < 40; ++j) {
            int g = cycle[j % 8];
            int e = end[g] + 8;
            if (e % 32) e += 4;
            end[g] = std::min(e, 80 * c.len[g]);
            ASSERT_EQ(ly[slayer + j].grp, g) << j;
            ASSERT_EQ(ly[slayer + j].end, end[g]) << j;
        }
    }
    // The worked example: eight groups of one, ends 32, 40 per group, then
    // 52, 64, 76 and 80 in turn.
    f.groups = 8;
    for (int g = 0; g < 8; ++g) f.group_len[g] = 1;
    bsac::layer_t ly[bsac::kMaxLayers];
    int count = 0;
    ASSERT_EQ(layers_of(f, ly, &count), 16);
    EXPECT_EQ(ly[0].end, 32);
    EXPECT_EQ(ly[1].end, 40);
    EXPECT_EQ(ly[15].grp, 7);
    EXPECT_EQ(ly[16].end, 52);
    EXPECT_EQ(ly[24].end, 64);
    EXPECT_EQ(ly[32].end, 76);
    EXPECT_EQ(ly[40].end, 80);
    EXPECT_EQ(ly[55].end, 80);
    f = saved;
}

TEST(BsacLayers, LongLayerStepsByRate) {
    bsac::frame_t& f = bsac::g_frame;
    const bsac::frame_t saved = f;
    struct case_t {
        int32_t rate;
        int first_steps[4];
    };
    const case_t cases[] = {{48000, {12, 12, 8, 12}}, {44100, {12, 12, 8, 12}}, {32000, {16, 16, 16, 16}},
                            {22050, {16, 16, 16, 16}}, {16000, {32, 32, 32, 32}}, {8000, {64, 64, 64, 64}}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.rate);
        bsac_rate_tables(c.rate, 1024);
        f.window_sequence = bsac::ONLY_LONG;
        f.groups = 1;
        f.group_len[0] = 1;
        f.base_band = 5;
        f.max_sfb = f.long_count;
        f.top_layer = 10;
        bsac::layer_t ly[bsac::kMaxLayers];
        int count = 0;
        int slayer = layers_of(f, ly, &count);
        ASSERT_EQ(slayer, 5);
        int prev = 160;
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(ly[slayer + j].end - prev, c.first_steps[j]) << j;
            prev = ly[slayer + j].end;
        }
    }
    // An empty base: the enhancement layers start at line 0.
    bsac_rate_tables(48000, 1024);
    f.base_band = 0;
    bsac::layer_t ly[bsac::kMaxLayers];
    int count = 0;
    EXPECT_EQ(layers_of(f, ly, &count), 0);
    EXPECT_EQ(ly[0].end, 12);  // 0 + 8, not a multiple of 32: + 4
    f = saved;
}

TEST(BsacLayers, StructureComesFromItsArgumentsIntoTheFirstFiveArrays) {
    // The frame state says something else entirely: eight short windows,
    // no bands, no layers. The arguments describe a long frame at 48 kHz.
    bsac_rate_tables(48000, 1024);
    bsac::frame_t& f = bsac::g_frame;
    const bsac::frame_t saved = f;
    int16_t off[8][52] = {};
    for (int b = 0; b <= f.long_count; ++b) off[0][b] = f.long_off[b];
    const int long_bands = f.long_count;
    f.window_sequence = bsac::EIGHT_SHORT;
    f.groups = 8;
    for (int g = 0; g < 8; ++g) f.group_len[g] = 1;
    f.base_band = 0;
    f.top_layer = 0;
    f.max_sfb = 0;
    f.long_count = 0;
    f.short_count = 0;
    const int group_len[8] = {1};
    int16_t table[6 * bsac::kMaxLayers];
    std::fill(std::begin(table), std::end(table), int16_t{-7});
    const int slayer = bsac_layer_structure(bsac::ONLY_LONG, 1, group_len, 10, 32, 46, off, long_bands, table);
    ASSERT_EQ(slayer, 10);
    const int n = slayer + 32;
    using bsac::layer_array;
    // The worked layers of the real unit with these fields (see the check
    // vector above): ten 32-line base sub-layers, then 12, 12, 8 lines, so
    // layer 41 ends at 320 + 10 x 32 + 24.
    const struct {
        int layer, end, cb, sfb, flush;
    } want[] = {{0, 32, 1, -1, 1}, {9, 320, 10, -1, 1}, {10, 332, 11, 30, 0}, {11, 344, 11, 30, 0},
                {12, 352, 11, 30, 1}, {n - 1, 664, 21, 40, 1}};
    for (const auto& w : want) {
        SCOPED_TRACE(w.layer);
        EXPECT_EQ(layer_array(table, bsac::kLayerGroup)[w.layer], 0);
        EXPECT_EQ(layer_array(table, bsac::kLayerEnd)[w.layer], w.end);
        EXPECT_EQ(layer_array(table, bsac::kLayerCbands)[w.layer], w.cb);
        if (w.sfb >= 0) EXPECT_EQ(layer_array(table, bsac::kLayerSfb)[w.layer], w.sfb);
        EXPECT_EQ(layer_array(table, bsac::kLayerFlush)[w.layer], w.flush);
    }
    // Nothing past the layers, and nothing in the last array (the layer
    // positions come later).
    for (int a = 0; a < 5; ++a)
        for (int L = n; L < bsac::kMaxLayers; ++L) ASSERT_EQ(table[a * bsac::kMaxLayers + L], -7) << a << " " << L;
    for (int L = 0; L < bsac::kMaxLayers; ++L) ASSERT_EQ(layer_array(table, bsac::kLayerStart)[L], -7) << L;
    // More layers than the table holds (no 6-bit top_layer gets there) are
    // refused and leave the table as it was.
    std::fill(std::begin(table), std::end(table), int16_t{-7});
    EXPECT_EQ(bsac_layer_structure(bsac::ONLY_LONG, 1, group_len, 31, 80, 46, off, long_bands, table), -1);
    for (int16_t v : table) ASSERT_EQ(v, -7);
    f = saved;
}
