// The encoder's arithmetic, set-up decisions, refusals and the glue's calling
// pattern, with the project's own decoder reading what comes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/mp3enc/mp3enc.hpp"
#include "codecs/mp3enc/mp3enc_glue.hpp"
#include "tests/codec_mpa/mpa_test_util.hpp"

namespace {

TEST(Mp3encFixed, EdgeCases) {
    EXPECT_EQ(mp3enc_shr(-1, 40), -1);
    EXPECT_EQ(mp3enc_shr(5, 40), 0);
    EXPECT_EQ(mp3enc_shr(-8, 2), -2);
    EXPECT_EQ(mp3enc_shl(0x20000000, 2), 0x7FFFFFFF);
    EXPECT_EQ(mp3enc_shl(-0x20000001, 2), INT32_MIN);
    EXPECT_EQ(mp3enc_shl(3, -1), 1);
    EXPECT_EQ(mp3enc_shr_round(3, 1), 2);
    EXPECT_EQ(mp3enc_shr_round(2, 1), 1);
    EXPECT_EQ(mp3enc_shr_round(5, 32), 0);
    EXPECT_EQ(mp3enc_norm(1), 30);
    EXPECT_EQ(mp3enc_norm(0x40000000), 0);
    EXPECT_EQ(mp3enc_norm(0x08000000), 3);
    EXPECT_EQ(mp3enc_norm(0), 0);
    EXPECT_EQ(mp3enc_norm(-0x40000000), 1);  // -2^31 is the normalised form
    EXPECT_EQ(mp3enc_sat16(40000), 32767);
    EXPECT_EQ(mp3enc_sat16(-40000), -32768);
    EXPECT_EQ(mp3enc_sat16(-5), -5);
    EXPECT_EQ(mp3enc_mul31(0x40000000, 0x40000000), 0x20000000);
    EXPECT_EQ(mp3enc_pow2(0, 0), 1);
    EXPECT_EQ(mp3enc_pow2(10, 16384), 1448);
}

TEST(Mp3encFixed, Pow2FollowsTheExponential) {
    for (int k = 0; k < 20; ++k)
        for (int f = 0; f < 32768; f += 1111) {
            const double want = std::pow(2.0, k + f / 32768.0);
            EXPECT_NEAR(mp3enc_pow2(static_cast<int16_t>(k), static_cast<int16_t>(f)), want, 0.5 + want * 1e-4)
                << k << " " << f;
        }
}

// The aliasing butterflies with their Q15 coefficients: a line of 2^20 alone
// in line 17 - i of the lower subband (h) or in line i of the upper one (g)
// turns into h cs_i and -h ca_i, or g ca_i and g cs_i (bits 15..46); the
// lines 8 to 9 of both stay as they were.
TEST(Mp3encAnalysis, AliasButterfliesUseTheQ15Coefficients) {
    const int32_t cs[8] = {28098, 28892, 31117, 32221, 32621, 32740, 32764, 32767};
    const int32_t ca[8] = {-16858, -15457, -10268, -5960, -3099, -1342, -465, -121};
    const int64_t v = 1 << 20;
    for (int i = 0; i < 8; ++i)
        for (bool upper : {false, true}) {
            SCOPED_TRACE(testing::Message() << "i " << i << (upper ? " upper" : " lower"));
            int32_t lines[36] = {};
            lines[8] = lines[9] = lines[26] = lines[27] = 77;
            (upper ? lines[18 + i] : lines[17 - i]) = static_cast<int32_t>(v);
            mp3enc_alias_reduce(lines + 18);
            EXPECT_EQ(lines[17 - i], upper ? (v * ca[i]) >> 15 : (v * cs[i]) >> 15);
            EXPECT_EQ(lines[18 + i], upper ? (v * cs[i]) >> 15 : (-v * ca[i]) >> 15);
            EXPECT_EQ(lines[8], 77);
            EXPECT_EQ(lines[9], 77);
            EXPECT_EQ(lines[26], 77);
            EXPECT_EQ(lines[27], 77);
        }
}

// The scale a subband sample carries over the standard's value of the input
// at full scale 1.0: the quantiser's x^(3/4) x 2^-21.25 x 0.7501 inverted,
// over the 9 that the 36-point MDCT adds.
double line_scale() { return std::pow(std::pow(2.0, 21.25) * 32768 / 0x6004, 4.0 / 3) / 9; }

uint32_t next_random(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// One row of the filterbank against the standard's analysis in doubles
// (window C, matrixing cos((2i + 1)(k - 16) pi / 64)) at the quantiser's
// scale, subband i read at its permuted position: within 2^-14 of the row's
// largest value (and 512, a truncation floor far below a full-scale
// sample), for noise, a full-scale square and a lone impulse.
TEST(Mp3encAnalysis, PolyphaseRowFollowsTheStandardFilterbank) {
    const int pos[32] = {0, 1, 16, 17, 8, 9, 24, 25, 4, 5, 20, 21, 12, 13, 28, 29,
                         2, 3, 18, 19, 10, 11, 26, 27, 6, 7, 22, 23, 14, 15, 30, 31};
    const double pi = 3.14159265358979323846;
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(testing::Message() << "input " << kind);
        std::vector<int16_t> buf(1024);
        uint32_t seed = 7;
        for (size_t i = 0; i < buf.size(); ++i)
            buf[i] = kind == 0   ? static_cast<int16_t>(static_cast<int>(next_random(seed) % 16384) - 8192)
                     : kind == 1 ? static_cast<int16_t>((i / 11) % 2 ? 8191 : -8192)
                                 : static_cast<int16_t>(i == 380 ? 8191 : 0);
        const int p = 400;
        int32_t row[32];
        mp3enc_polyphase(buf.data(), p, row);
        double y[64] = {};
        for (int k = 0; k < 64; ++k)
            for (int j = 0; j < 8; ++j)
                y[k] += mp3enc_analysis_window_q31(k + 64 * j) / 2147483648.0 * buf[p + 225 - (k + 64 * j)] / 8192.0;
        double want[32], top = 0;
        for (int i = 0; i < 32; ++i) {
            want[i] = 0;
            for (int k = 0; k < 64; ++k) want[i] += std::cos((2 * i + 1) * (k - 16) * pi / 64) * y[k];
            want[i] *= line_scale();
            top = std::max(top, std::fabs(want[i]));
        }
        ASSERT_GT(top, 1e6);
        for (int i = 0; i < 32; ++i) EXPECT_NEAR(row[pos[i]], want[i], top / 16384 + 512) << "subband " << i;
    }
}

// The windowed 36-point MDCT of one subband against the standard's long
// block (sine window, cos(pi/72 (2n + 19)(2k + 1))) in doubles: within 2^-9
// of the largest line (the 16-bit window and the recursions) for random subband samples, a lone sample at each
// input position and a constant.
TEST(Mp3encAnalysis, LongMdctFollowsTheStandardTransform) {
    const double pi = 3.14159265358979323846;
    for (int kind = 0; kind < 38; ++kind) {
        SCOPED_TRACE(testing::Message() << "input " << kind);
        int32_t z[36];
        uint32_t seed = 99;
        for (int n = 0; n < 36; ++n)
            z[n] = kind == 0   ? static_cast<int32_t>(next_random(seed) % (1u << 24)) * 32 - (1 << 28)
                   : kind == 1 ? 1 << 26
                               : (n == kind - 2 ? 1 << 28 : 0);
        int32_t folded[18], lines[18];
        mp3enc_mdct_window(mp3enc_long_window(), folded, z, z + 18);
        mp3enc_mdct18(lines, folded);
        double want[18], top = 0;
        for (int k = 0; k < 18; ++k) {
            want[k] = 0;
            for (int n = 0; n < 36; ++n)
                want[k] += z[n] * std::sin(pi / 36 * (n + 0.5)) * std::cos(pi / 72 * (2 * n + 19) * (2 * k + 1));
            top = std::max(top, std::fabs(want[k]));
        }
        for (int k = 0; k < 18; ++k) EXPECT_NEAR(lines[k], want[k], top / 512 + 64) << "line " << k;
    }
}

// The aliasing butterflies keep bits 15..46 of their 64-bit sums, also
// where a sum needs more than 32 bits (only inputs beyond any line of
// 16-bit PCM get there): the top bits go, nothing saturates.
TEST(Mp3encAnalysis, ButterfliesKeepBits15To46) {
    struct butterfly_case {
        int32_t h, g;
    };
    const butterfly_case cases[] = {{INT32_MAX, INT32_MAX}, {-INT32_MAX, INT32_MAX}, {INT32_MAX, -INT32_MAX}, {1 << 20, -(1 << 21)}};
    for (const butterfly_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "h " << c.h << " g " << c.g);
        int32_t lines[36] = {};
        lines[17] = c.h;
        lines[18] = c.g;
        mp3enc_alias_reduce(lines + 18);
        const int64_t h_sum = int64_t{c.h} * 28098 + int64_t{c.g} * -16858;  // i = 0: cs 28098, ca -16858
        const int64_t g_sum = int64_t{c.g} * 28098 - int64_t{c.h} * -16858;
        EXPECT_EQ(static_cast<uint32_t>(lines[17]), static_cast<uint32_t>(static_cast<uint64_t>(h_sum >> 15)));
        EXPECT_EQ(static_cast<uint32_t>(lines[18]), static_cast<uint32_t>(static_cast<uint64_t>(g_sum >> 15)));
    }
}

// x^(3/4) from the 32-entry exponent and 256-entry mantissa tables: within
// the mantissa's 8 bits of |x|^(3/4) x 2^7.75 over the whole 31-bit range.
TEST(Mp3encQuantise, ThreeQuarterPowerTables) {
    EXPECT_EQ(mp3enc_pow34(0), 0);
    EXPECT_EQ(mp3enc_pow34(1), 215);  // 2^7.75 = 215.3
    // 2^30: E[0] = 2^31 - 1 times M[128] = 19,484
    EXPECT_EQ(mp3enc_pow34(0x40000000), static_cast<int32_t>((static_cast<int64_t>(INT32_MAX) * (19484 << 16)) >> 31));
    EXPECT_EQ(mp3enc_pow34(INT32_MAX), static_cast<int32_t>((static_cast<int64_t>(INT32_MAX) * (32672 << 16)) >> 31));
    uint32_t seed = 99;
    for (int bits = 8; bits <= 31; ++bits)
        for (int k = 0; k < 50; ++k) {
            seed = seed * 1664525u + 1013904223u;
            const int32_t m = static_cast<int32_t>((seed >> (32 - bits)) | (1u << (bits - 1)));
            const double want = std::pow(static_cast<double>(m), 0.75) * std::pow(2.0, 7.75);
            const double got = mp3enc_pow34(m);
            EXPECT_LE(got, want * 1.0005 + 1) << m;
            EXPECT_GE(got, want * (1 - 0.75 / 128) - 1) << m;
        }
}

// The step factor of a global gain is 2^(3/16 (210 - gain)) x 0.7501 x 64 in
// whole multiples of 64, saturated at the low gains; from gain 211 on it is
// 0 (every value quantises to 0). A quantised line is the rounded
// |x|^(3/4) x 2^-21.25 x 0.7501 x 2^(-3/16 (gain - 210)), within the
// tables' precision wherever the factor holds at least 7 bits and xrpow at
// least 8 bits above its 16 dropped ones; a smaller xrpow quantises to 0.
TEST(Mp3encQuantise, StepFactorAndQuantisedLines) {
    EXPECT_EQ(mp3enc_step_factor(0), INT32_MAX);
    EXPECT_EQ(mp3enc_step_factor(210), 0);
    EXPECT_EQ(mp3enc_step_factor(255), 0);
    EXPECT_EQ(mp3enc_step_factor(178), 48 * 64);  // 2^6 = 64, x 0.7501
    for (int g = 0; g <= 210; ++g) {
        const double ideal = std::pow(2.0, 0.1875 * (210 - g)) * 24580.0 / 32768;
        const int32_t f = mp3enc_step_factor(g);
        if (ideal * 64 >= INT32_MAX) {
            EXPECT_EQ(f, INT32_MAX) << g;
            continue;
        }
        EXPECT_EQ(f % 64, 0) << g;
        // the power rounded to a whole number, then truncated after the 0.7501
        EXPECT_NEAR(f / 64.0, ideal, 1.4 + ideal * 1e-4) << g;
    }
    EXPECT_EQ(mp3enc_quantise_line(INT32_MAX, INT32_MAX), 32767);
    EXPECT_EQ(mp3enc_quantise_line(65535, INT32_MAX), 0);
    for (int g = 75; g <= 170; g += 5)
        for (double m = 3.5e6; m < 2.1e9; m *= 1.7) {
            const double ideal = std::pow(m, 0.75) * std::pow(2.0, -21.25) * (24580.0 / 32768) * std::pow(2.0, -0.1875 * (g - 210));
            if (ideal > 8206) continue;
            const int32_t q = mp3enc_quantise_line(mp3enc_pow34(static_cast<int32_t>(m)), mp3enc_step_factor(g));
            EXPECT_NEAR(q, ideal, 1.0 + ideal * 0.015) << g << " " << m;
        }
}

// The analysis window is the synthesis window / 32: published values of the
// standard's analysis table confirm the relation.
TEST(Mp3encFixed, AnalysisWindowMatchesPublishedValues) {
    const struct {
        int i;
        double c;
    } published[] = {{0, 0.0},           {1, -0.000000477},  {16, -0.000002384}, {64, 0.000101566},
                     {128, 0.000971317}, {192, 0.003134727}, {256, 0.035780907}, {511, 0.000000477}};
    for (const auto& p : published)
        EXPECT_NEAR(mp3enc_analysis_window_q31(p.i) / 2147483648.0, p.c, 0.6e-9) << p.i;
}

struct setup_case {
    int kbps, rate, channels;
    int mpeg1, mode, frame_size, lowpass_hz, lowpass_band, side_bytes;
};

TEST(Mp3encSetup, DerivedSettings) {
    const setup_case cases[] = {
        {128, 44100, 2, 1, 1, 1152, 15402, 22, 36},  // joint stereo at ratio 11.025
        {192, 44100, 2, 1, 0, 1152, 18714, 27, 36},  // ratio 7.35: stereo, and its wider lowpass
        {320, 44100, 2, 1, 0, 1152, -1, -1, 36},     // ratio 4.41: stereo
        {64, 22050, 1, 0, 3, 576, 11025, 31, 13},    // the lowpass reaches half the rate
        {128, 32000, 2, 1, 1, 1152, 15719, 31, 36},  // ratio exactly 8: joint stereo
        {32, 8000, 1, 0, 3, 576, 4000, 31, 13},
        {64, 48000, 1, 1, 3, 1152, -1, -1, 21},
    };
    for (const setup_case& c : cases) {
        mp3enc_create_req_t req{nullptr, 1, c.kbps, c.rate, static_cast<uint16_t>(c.channels)};
        mp3enc_handle_t h = mp3enc_create(&req);
        ASSERT_NE(h, nullptr) << c.kbps << " " << c.rate;
        EXPECT_EQ(req.handle, h);
        mp3enc_setup_info_t info{};
        ASSERT_TRUE(mp3enc_get_info(h, &info));
        EXPECT_EQ(info.mpeg1, c.mpeg1);
        EXPECT_EQ(info.mode, c.mode) << c.kbps << " " << c.rate;
        EXPECT_EQ(info.frame_size, c.frame_size);
        if (c.lowpass_hz >= 0) {
            EXPECT_EQ(info.lowpass_hz, c.lowpass_hz) << c.kbps << " " << c.rate;
        }
        if (c.lowpass_band >= 0) {
            EXPECT_EQ(info.lowpass_band, c.lowpass_band) << c.kbps << " " << c.rate;
        }
        EXPECT_EQ(info.side_bytes, c.side_bytes);
    }
}

// Settings that make no valid stream still give an instance, one that is not
// ready: it encodes nothing (no division by a zero setting on the way), every
// process step says -3, and the glue refuses the recording.
TEST(Mp3encSetup, InvalidSettingsGiveAnInstanceThatIsNotReady) {
    const struct {
        int kbps, rate, channels;
    } refused[] = {{128, 12000, 2}, {8, 44100, 2}, {192, 22050, 2}, {288, 48000, 2}, {24, 22050, 1},
                   {0, 44100, 2},   {128, 0, 2},   {128, 44100, 0}, {128, 44100, 3}, {-128, 44100, 2},
                   {128, 44101, 2}, {512, 44100, 2}};
    for (const auto& r : refused) {
        SCOPED_TRACE(std::to_string(r.kbps) + " " + std::to_string(r.rate) + " " + std::to_string(r.channels));
        mp3enc_create_req_t req{nullptr, 1, r.kbps, r.rate, static_cast<uint16_t>(r.channels)};
        mp3enc_handle_t h = mp3enc_create(&req);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(req.handle, h);
        EXPECT_EQ(mp3enc_fxns_of(h), &mp3enc_fxns);
        mp3enc_setup_info_t info{};
        EXPECT_FALSE(mp3enc_get_info(h, &info));
        int16_t values[2304] = {};
        uint8_t out[4 * 1441];
        EXPECT_EQ(mp3enc_encode(&req.handle, values, 2304, out), 0);
        EXPECT_EQ(mp3enc_process(h, values, 64), -3);
        uint16_t words[8];
        EXPECT_EQ(mp3enc_read_output(h, words, 8), 0);
        EXPECT_EQ(mp3enc_flush(&req.handle, out), 0);
        const mp3enc_audio_rec_t audio{r.rate, r.channels, r.kbps};
        EXPECT_EQ(mp3enc_glue_open(0, &audio), 0);
        // with a status record too: the memory passes, the instance is not ready
        mp3enc_params_t p = mp3enc_default_params();
        p.word[5] = r.kbps;
        p.word[6] = r.rate;
        p.word[8] = r.channels;
        mp3enc_status_t status{-1, 9};
        h = mp3enc_alg_create(&p, &status);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(status.code, 0);
        EXPECT_FALSE(mp3enc_get_info(h, &info));
    }
    EXPECT_EQ(mp3enc_create(nullptr), nullptr);
}

// The memory records carry the encoder's fixed budget (instance 18,812 bytes,
// work area 30,528), and creation with a status record checks them.
TEST(Mp3encSetup, MemoryRecordsAndStatus) {
    mp3enc_mem_rec_t recs[2] = {};
    EXPECT_EQ(mp3enc_alg_num_alloc(), 2);
    ASSERT_EQ(mp3enc_alg_alloc(nullptr, nullptr, recs), 2);
    EXPECT_EQ(recs[0].size, 18812u);
    EXPECT_EQ(recs[1].size, 30528u);
    EXPECT_EQ(recs[1].alignment, 4);
    for (const mp3enc_mem_rec_t& r : recs) {
        EXPECT_EQ(r.space, 17);
        EXPECT_EQ(r.attrs, 1);
        EXPECT_GE(r.alignment, 4);
    }
    mp3enc_status_t status{-1, 9};
    mp3enc_handle_t h = mp3enc_alg_create(nullptr, &status);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.index, 0);
    // free writes the two bases and nothing else of the caller's records
    mp3enc_mem_rec_t freed[2] = {{1, 2, 3, 4, nullptr}, {5, 6, 7, 8, nullptr}};
    ASSERT_EQ(mp3enc_alg_free(h, freed), 2);
    EXPECT_EQ(freed[0].base, static_cast<void*>(h));
    ASSERT_NE(freed[1].base, nullptr);
    EXPECT_EQ(freed[0].size + freed[1].size, 6u);
    EXPECT_EQ(freed[0].alignment * 10 + freed[1].alignment, 26);
    EXPECT_EQ(freed[0].space * 10 + freed[1].space, 37);
    EXPECT_EQ(freed[0].attrs * 10 + freed[1].attrs, 48);
    recs[1].base = freed[1].base;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(recs[1].base) % static_cast<uintptr_t>(recs[1].alignment), 0u);
    // the input step lies in the work area
    const auto* input = reinterpret_cast<const unsigned char*>(mp3enc_input_buffer(h));
    const auto* work = static_cast<const unsigned char*>(recs[1].base);
    EXPECT_TRUE(input >= work && input + 2 * mp3enc_step_values <= work + recs[1].size);
    mp3enc_setup_info_t info{};
    ASSERT_TRUE(mp3enc_get_info(h, &info));  // the defaults: 128 kbit/s, 44.1 kHz, joint stereo
    EXPECT_EQ(info.mode, 1);
    mp3enc_params_t p = mp3enc_default_params();
    p.word[8] = 0x10001;  // only the low half counts: one channel
    h = mp3enc_alg_create(&p, nullptr);
    ASSERT_TRUE(mp3enc_get_info(h, &info));
    EXPECT_EQ(info.mode, 3);
}

// Word 9 of the creation record picks the quality level and the search.
TEST(Mp3encSetup, QualitySelector) {
    const struct {
        int selector, quality, fast;
    } cases[] = {{50, 9, 0}, {60, 7, 0}, {70, 5, 0}, {30, 9, 1}, {0, 9, 0}, {61, 9, 0}};
    for (const auto& c : cases) {
        mp3enc_params_t p = mp3enc_default_params();
        p.word[9] = c.selector;
        mp3enc_setup_info_t info{};
        ASSERT_TRUE(mp3enc_get_info(mp3enc_alg_create(&p, nullptr), &info)) << c.selector;
        EXPECT_EQ(info.quality, c.quality) << c.selector;
        EXPECT_EQ(info.fast_search, c.fast) << c.selector;
    }
}

// The function table: the nine words of the algorithm interface and the six
// encoder slots, each doing what its entry does.
TEST(Mp3encTable, EverySlot) {
    const ialg_fxns_t& f = mp3enc_fxns;
    EXPECT_EQ(f.self, static_cast<const void*>(&mp3enc_fxns));
    EXPECT_EQ(f.moved, nullptr);
    ASSERT_TRUE(f.activate && f.alloc && f.control && f.deactivate && f.free && f.init && f.num_alloc);
    ASSERT_TRUE(f.process && f.read_output && f.flush_output && f.read_bits && f.input_buffer && f.reserved);
    EXPECT_EQ(f.num_alloc(), 2);
    mp3enc_handle_t h = mp3enc_alg_create(nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mp3enc_fxns_of(h), &mp3enc_fxns);
    EXPECT_EQ(f.control(h, 0), 0);
    EXPECT_EQ(f.control(h, 1), 0);
    EXPECT_EQ(f.control(h, 2), -1);
    EXPECT_EQ(f.control(h, -1), -1);
    f.activate(h);
    f.deactivate(h);
    f.reserved(h);
    mp3enc_mem_rec_t recs[2] = {};
    EXPECT_EQ(f.free(h, recs), 2);
    EXPECT_EQ(recs[0].base, static_cast<void*>(h));
    EXPECT_EQ(f.input_buffer(h), mp3enc_input_buffer(h));
    // init through the table over the same areas starts the encoder again
    mp3enc_params_t p = mp3enc_default_params();
    p.word[5] = 64;
    EXPECT_EQ(f.init(h, recs, nullptr, &p), 0);
    mp3enc_setup_info_t info{};
    ASSERT_TRUE(mp3enc_get_info(h, &info));
    p.word[6] = 12000;  // refused by init: the instance stays, not ready
    EXPECT_EQ(f.init(h, recs, nullptr, &p), 0);
    EXPECT_FALSE(mp3enc_get_info(h, &info));
}

TEST(Mp3encSetup, DefaultFormat) {
    int32_t words[3] = {};
    mp3enc_default_format(words);
    EXPECT_EQ(words[0], 2);
    EXPECT_EQ(words[1], 1);
    EXPECT_EQ(words[2], 1);
    EXPECT_EQ(mp3enc_glue_passthrough(-7), -7);
}

// Encodes pairs through the glue in pieces of the given size; returns the stream.
std::vector<uint8_t> encode_glue(const std::vector<int16_t>& pairs, int rate, int channels, int kbps, size_t piece) {
    std::vector<uint8_t> stream;
    const mp3enc_audio_rec_t audio{rate, channels, kbps};
    if (!mp3enc_glue_open(0, &audio)) return stream;
    std::vector<uint8_t> area(((piece / 4608) + 2) * 2882 + 4 * 1441);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pairs.data());
    const size_t total = pairs.size() * 2;
    for (size_t pos = 0; pos < total; pos += piece) {
        mp3enc_glue_out_t out{area.data(), 0};
        EXPECT_EQ(mp3enc_glue_encode(0, bytes + pos, static_cast<int32_t>(std::min(piece, total - pos)), &out), 1);
        stream.insert(stream.end(), area.begin(), area.begin() + out.length);
    }
    mp3enc_glue_out_t out{area.data(), 0};
    EXPECT_EQ(mp3enc_glue_close(0, &out), 1);
    stream.insert(stream.end(), area.begin(), area.begin() + out.length);
    return stream;
}

std::vector<int16_t> tone(int rate, int pairs, double hz, double amp) {
    std::vector<int16_t> v(2 * static_cast<size_t>(pairs));
    for (int i = 0; i < pairs; ++i) {
        const double s = amp * std::sin(2 * M_PI * hz * i / rate);
        v[2 * i] = static_cast<int16_t>(std::lround(s * 32767));
        v[2 * i + 1] = static_cast<int16_t>(std::lround(-0.5 * s * 32767));
    }
    return v;
}

// The way the PCM is cut does not change the stream.
TEST(Mp3encGlue, PiecesDoNotMatter) {
    const std::vector<int16_t> pcm = tone(44100, 30000, 440, 0.5);
    const std::vector<uint8_t> a = encode_glue(pcm, 44100, 2, 128, 4608);
    const std::vector<uint8_t> b = encode_glue(pcm, 44100, 2, 128, 1000);
    const std::vector<uint8_t> c = encode_glue(pcm, 44100, 2, 128, 7);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
}

// A caller that places the instance and the work area by the records, at
// the first address that meets each record's alignment past an address
// aligned to 16, gets an encoder that works there: the instance starts with
// the table pointer and holds more pointers, so its record asks for this
// machine's pointer alignment (the sanitizer build stops at a misaligned
// pointer).
TEST(Mp3encSetup, AnInstancePlacedByItsRecordsEncodes) {
    mp3enc_mem_rec_t recs[2] = {};
    ASSERT_EQ(mp3enc_alg_alloc(nullptr, nullptr, recs), 2);
    alignas(16) static unsigned char instance_mem[mp3enc_instance_bytes + 16];
    alignas(16) static unsigned char work_mem[mp3enc_work_bytes + 16];
    unsigned char* const at = instance_mem + recs[0].alignment;
    recs[0].base = at;
    recs[1].base = work_mem + recs[1].alignment;
    const ialg_fxns_t* table = &mp3enc_fxns;
    std::memcpy(at, &table, sizeof table);
    mp3enc_handle_t h = reinterpret_cast<mp3enc_handle_t>(at);
    ASSERT_EQ(mp3enc_alg_init(h, recs, nullptr, nullptr), 0);
    ASSERT_EQ(mp3enc_fxns_of(h), &mp3enc_fxns);
    const std::vector<int16_t> pcm = tone(44100, 4 * 1152, 1000, 0.3);
    int16_t* const input = mp3enc_input_buffer(h);
    uint16_t words[mp3enc_ring_words + 1];
    int32_t taken = 0;
    for (size_t i = 0; i + mp3enc_step_values <= pcm.size(); i += mp3enc_step_values) {
        std::memcpy(input, pcm.data() + i, mp3enc_step_values * sizeof(int16_t));
        ASSERT_GE(mp3enc_process(h, input, mp3enc_step_values), -1);
        taken += mp3enc_read_output(h, words, mp3enc_ring_words);
    }
    EXPECT_GT(taken, 0) << "frames came out";
}

// Every length of input ends in whole frames that the project's decoder reads
// without a skip, covering the input after the encoder's delay.
TEST(Mp3encGlue, FlushCoversEveryLength) {
    const struct {
        int rate, channels, kbps, pairs;
    } cases[] = {{44100, 2, 128, 1},   {44100, 2, 128, 1151}, {44100, 2, 128, 1152}, {44100, 2, 128, 5000},
                 {22050, 1, 32, 577},  {8000, 2, 8, 3000},    {48000, 1, 320, 10},   {32000, 2, 64, 0},
                 {11025, 2, 16, 4607}, {16000, 1, 160, 2000}};
    for (const auto& c : cases) {
        const std::vector<int16_t> pcm = tone(c.rate, c.pairs, 1000, 0.3);
        const std::vector<uint8_t> stream = encode_glue(pcm, c.rate, c.channels, c.kbps, 4608);
        if (c.pairs == 0) {
            EXPECT_TRUE(stream.empty());
            continue;
        }
        ASSERT_FALSE(stream.empty()) << c.rate << " " << c.pairs;
        mpa_test::decoded d = mpa_test::decode(stream, mpa_params_t{}, 32, true);
        EXPECT_EQ(d.skipped, 0u) << c.rate << " " << c.pairs;
        EXPECT_EQ(d.sample_rate, static_cast<uint32_t>(c.rate));
        mp3enc_create_req_t req{nullptr, 1, c.kbps, c.rate, static_cast<uint16_t>(c.channels)};
        mp3enc_setup_info_t info{};
        ASSERT_TRUE(mp3enc_get_info(mp3enc_create(&req), &info));
        EXPECT_GE(static_cast<int>(d.pcm.size() / 2), c.pairs + info.delay) << c.rate << " " << c.pairs;
        EXPECT_LT(static_cast<int>(d.pcm.size() / 2), c.pairs + info.delay + 2 * info.frame_size);
    }
}

// Silence gives frames that hold nothing but stuffing; extreme values stay in range.
TEST(Mp3encGlue, SilenceAndExtremes) {
    std::vector<int16_t> pcm(2 * 20000, 0);
    std::vector<uint8_t> s = encode_glue(pcm, 44100, 2, 128, 4608);
    mpa_test::decoded d = mpa_test::decode(s, mpa_params_t{}, 32, true);
    EXPECT_EQ(d.skipped, 0u);
    for (int16_t v : d.pcm) ASSERT_EQ(v, 0);
    // the unused reservoir is filled with the marker, the version text and toggling bits
    const std::string text(s.begin(), s.end());
    EXPECT_NE(text.find("WQZN1.60"), std::string::npos);
    EXPECT_TRUE(text.find(std::string(8, '\x55')) != std::string::npos ||
                text.find(std::string(8, '\xAA')) != std::string::npos);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i / 2 / 40) % 2 ? 32767 : -32768;
    s = encode_glue(pcm, 44100, 2, 320, 4608);
    d = mpa_test::decode(s, mpa_params_t{}, 32, true);
    EXPECT_EQ(d.skipped, 0u);
    EXPECT_GT(d.pcm.size(), pcm.size());
}

}  // namespace

#include <random>

#include "tools/fuzz_mp3enc/fuzz_mp3enc_body.hpp"

namespace {

// The fuzz body over random settings and PCM: no overrun, no undefined
// behaviour, and every stream made decodes without a skip.
TEST(Mp3encFuzz, RandomSettingsAndPcm) {
    std::mt19937 rng(20261214);
    int made = 0;
    for (int run = 0; run < 300; ++run) {
        std::vector<uint8_t> data(4 + rng() % 24000);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        if (run % 3 == 0)  // many extreme samples
            for (size_t i = 4; i + 4 <= data.size(); i += 8) data[i] = 0xA5;
        if (run % 5 == 0)  // quiet input
            for (size_t i = 5; i < data.size(); i += 2) data[i] = static_cast<uint8_t>(data[i] & 1 ? 0xFF : 0);
        made += mp3enc_fuzz::run(data.data(), data.size()) > 0;
    }
    EXPECT_GT(made, 20);
}

}  // namespace

namespace {

std::vector<int16_t> music(int pairs) {
    std::vector<int16_t> v(2 * static_cast<size_t>(pairs));
    uint32_t seed = 12345;
    for (int i = 0; i < pairs; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<int>(seed >> 16) - 32768) / 32768.0;
        const double s = 0.4 * std::sin(2 * M_PI * 330 * i / 44100.0) + 0.1 * noise;
        v[2 * i] = static_cast<int16_t>(std::lround(s * 32767));
        v[2 * i + 1] = static_cast<int16_t>(std::lround((0.3 * std::sin(2 * M_PI * 2000 * i / 44100.0) - 0.1 * noise) * 32767));
    }
    return v;
}

// The whole stream through mp3enc_encode in calls of the given count, then the end.
std::vector<uint8_t> encode_calls(const std::vector<int16_t>& pcm, mp3enc_params_t p, size_t count) {
    std::vector<uint8_t> stream;
    mp3enc_handle_t h = mp3enc_alg_create(&p, nullptr);
    std::vector<uint8_t> out(mp3enc_flush_max + 2 * 2882);
    for (size_t at = 0; at < pcm.size(); at += count) {
        const auto n = static_cast<uint16_t>(std::min(count, pcm.size() - at));
        stream.insert(stream.end(), out.begin(), out.begin() + mp3enc_encode(&h, pcm.data() + at, n, out.data()));
    }
    stream.insert(stream.end(), out.begin(), out.begin() + mp3enc_flush(&h, out.data()));
    return stream;
}

void append_words(std::vector<uint8_t>& bytes, const uint16_t* words, int n) {
    for (int i = 0; i < n; ++i) {
        bytes.push_back(static_cast<uint8_t>(words[i] >> 8));
        bytes.push_back(static_cast<uint8_t>(words[i]));
    }
}

}  // namespace

// Input goes in 64-value steps through the table's process slot and the
// stream comes out of the 736-word ring, earlier byte in the high half: the
// first frame appears in the step that brings the fill to 1,744 samples (1,216
// pairs, step 38), each later one 1,152 pairs (36 steps) after it.
// Fill bits in a row of fills: the marker "WQZN" a byte at a time while 8
// bits remain, "1.60" only when 32 bits remain after it, then alternating
// bits from 0, the alternation carrying over to the next fill. The bytes are
// read back through the output ring (the next step moves them there).
TEST(Mp3encStream, AncillaryFill) {
    struct fill_case {
        std::vector<int> fills;
        std::vector<uint8_t> bytes;
    };
    const fill_case cases[] = {
        {{64}, {'W', 'Q', 'Z', 'N', '1', '.', '6', '0'}},
        {{40}, {'W', 'Q', 'Z', 'N', 0x55}},
        {{56}, {'W', 'Q', 'Z', 'N', 0x55, 0x55, 0x55}},  // 24 bits after the marker: no version text
        {{7, 9}, {0x54, 0xAF}},                          // 0101010, then 'W' and the next alternating bit, 1
        {{4, 4}, {0x55}},
        {{3, 13}, {0x4A, 0xF5}},  // 010, 'W', then 1, 0, 1, 0, 1
    };
    for (const fill_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first fill " << c.fills[0]);
        mp3enc_params_t params = mp3enc_default_params();
        mp3enc_handle_t h = mp3enc_alg_create(&params, nullptr);
        ASSERT_NE(h, nullptr);
        for (int n : c.fills) mp3enc_fill_ancillary(h, n);
        const int16_t pair[2] = {0, 0};
        mp3enc_process(h, pair, 2);  // moves the finished bytes, too few samples for a frame
        uint16_t words[mp3enc_ring_words + 1];
        const int32_t n = mp3enc_flush_output(h, words);
        std::vector<uint8_t> got;
        for (int32_t i = 0; i < n; ++i) got.push_back(static_cast<uint8_t>(i % 2 ? words[i / 2] : words[i / 2] >> 8));
        EXPECT_EQ(got, c.bytes);
    }
}

// At the lowest rates the reservoir reaches back over more frames than at
// any other: at 8 kbit/s and 24 kHz stereo a frame has 3 bytes of main data
// and silence lets main data begin 255 bytes back, so up to 86 headers wait
// for their place at once. Every frame of the stream must still start
// with its header, one frame length after the one before, and point back
// at most 255 bytes.
TEST(Mp3encStream, HeadersWaitingBehindAFullReservoir) {
    for (int rate : {24000, 22050, 16000}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        mp3enc_params_t params = mp3enc_default_params();
        params.word[5] = 8;
        params.word[6] = rate;
        std::vector<int16_t> pcm(8 * rate, 0);  // three seconds of silence, then a tone
        for (int i = 6 * rate; i < 8 * rate; ++i)
            pcm[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
        const std::vector<uint8_t> out = encode_calls(pcm, params, 2304);
        ASSERT_GT(out.size(), 1000u);
        size_t at = 0;
        int frames = 0, deepest = 0;
        while (at + 4 <= out.size()) {
            ASSERT_EQ(out[at], 0xFF) << "frame " << frames;
            ASSERT_EQ(out[at + 1] & 0xF0, 0xF0) << "frame " << frames;
            const int padding = (out[at + 2] >> 1) & 1;
            deepest = std::max(deepest, static_cast<int>(out[at + 4]));  // MPEG-2: main_data_begin, 8 bits
            at += static_cast<size_t>(72 * 8000 / rate + padding);
            ++frames;
        }
        EXPECT_EQ(at, out.size());
        EXPECT_GT(frames, 4 * rate / 576 - 4);
        EXPECT_EQ(deepest, 255);
    }
}

TEST(Mp3encTable, StepsAndOutputRing) {
    const std::vector<int16_t> pcm = music(10 * 1152);
    const mp3enc_params_t params = mp3enc_default_params();
    const std::vector<uint8_t> reference = encode_calls(pcm, params, 2304);
    ASSERT_GT(reference.size(), 3000u);

    mp3enc_handle_t h = mp3enc_alg_create(&params, nullptr);
    const ialg_fxns_t* f = mp3enc_fxns_of(h);
    ASSERT_EQ(f, &mp3enc_fxns);
    std::vector<uint8_t> stream;
    std::vector<int> steps_with_output;
    uint16_t words[mp3enc_ring_words + 1];
    const size_t steps = pcm.size() / mp3enc_step_values;
    for (size_t s = 0; s < steps; ++s) {
        int16_t* in = f->input_buffer(h);
        std::memcpy(in, &pcm[s * mp3enc_step_values], mp3enc_step_values * sizeof(int16_t));
        EXPECT_GE(f->process(h, in, mp3enc_step_values), 0);
        int got = 0;
        for (int n; (n = f->read_output(h, words, 64)) > 0; got += n) append_words(stream, words, n);
        if (got > 0) steps_with_output.push_back(static_cast<int>(s) + 1);
        if (s + 1 == 38) {  // the first frame's header, read back as bits
            ASSERT_GE(stream.size(), 4u);
            EXPECT_EQ(stream[0], 0xFF);
            EXPECT_EQ(stream[1], 0xFB);
            EXPECT_EQ(stream[2], 0x90);  // unpadded
            EXPECT_EQ(stream[3], 0x64);  // joint stereo, mid/side
        }
    }
    ASSERT_GE(steps_with_output.size(), 3u);
    EXPECT_EQ(steps_with_output[0], 38);
    EXPECT_EQ(steps_with_output[1], 38 + 36);
    EXPECT_EQ(steps_with_output[2], 38 + 72);
    // the partial word gives its byte at the flush of the output
    const int32_t tail = f->flush_output(h, words);
    EXPECT_GE(tail, 0);
    EXPECT_LE(tail, 1);
    if (tail == 1) stream.push_back(static_cast<uint8_t>(words[0] >> 8));
    ASSERT_LE(stream.size(), reference.size());
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), reference.begin()));
}

// read_bits hands out the ring's words as a bit stream; calls of any count
// (a remainder goes in a last short step) give the same stream.
TEST(Mp3encTable, ReadBitsAndCounts) {
    const std::vector<int16_t> pcm = music(4 * 1152);
    const mp3enc_params_t params = mp3enc_default_params();
    const std::vector<uint8_t> reference = encode_calls(pcm, params, 2304);
    EXPECT_EQ(encode_calls(pcm, params, 100), reference);
    EXPECT_EQ(encode_calls(pcm, params, 2), reference);
    EXPECT_EQ(encode_calls(pcm, params, 65534), reference);

    mp3enc_handle_t h = mp3enc_alg_create(&params, nullptr);
    for (size_t at = 0; at + 64 <= 1216 * 2; at += 64) mp3enc_process(h, &pcm[at], 64);
    uint16_t w = 0;
    EXPECT_EQ(mp3enc_read_bits(h, &w), 0xFFFB);
    EXPECT_EQ(w, 0xFFFB);
    EXPECT_EQ(mp3enc_read_bits(h, nullptr), 0x9064);  // joint stereo coded mid/side
    EXPECT_EQ(mp3enc_read_bits(h, &w), reference[4] << 8 | reference[5]);
}

// One process call with a large count onto a fill near the buffers' end
// (704 pairs staged in 64-value steps): each frame's worth of pairs is staged
// no further than the buffers hold, so the stream is the one of 64-value
// steps. Staged a frame at a time regardless, the pairs would be written
// past the sample buffers.
TEST(Mp3encTable, LargeCountStagesWithinTheBuffers) {
    const std::vector<int16_t> pcm = music(16 * 1152);
    const mp3enc_params_t params = mp3enc_default_params();
    const std::vector<uint8_t> reference = encode_calls(pcm, params, 2304);
    mp3enc_handle_t h = mp3enc_alg_create(&params, nullptr);
    std::vector<uint8_t> stream;
    uint16_t words[64];
    auto read_all = [&] {
        for (int n; (n = mp3enc_read_output(h, words, 64)) > 0;) append_words(stream, words, n);
    };
    size_t at = 0;
    for (int step = 0; step < 22; ++step, at += 64) {
        mp3enc_process(h, &pcm[at], 64);
        read_all();
    }
    mp3enc_process(h, &pcm[at], 32768);
    read_all();
    ASSERT_GT(stream.size(), 1000u);
    ASSERT_LE(stream.size(), reference.size());
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), reference.begin()));
}

// A caller that does not empty the ring: a frame whose bytes find no room
// makes its step answer -1, and the next step -2 (nothing taken) while they
// still find none; once the caller reads, the stream goes on unbroken.
TEST(Mp3encTable, FullRingHoldsBack) {
    const std::vector<int16_t> pcm = music(12 * 1152);
    mp3enc_params_t params = mp3enc_default_params();
    params.word[5] = 320;
    const std::vector<uint8_t> reference = encode_calls(pcm, params, 2304);
    mp3enc_handle_t h = mp3enc_alg_create(&params, nullptr);
    std::vector<uint8_t> stream;
    uint16_t words[64];
    int refusals = 0, waits = 0;
    size_t at = 0;
    while (at < pcm.size()) {
        const int16_t r = mp3enc_process(h, &pcm[at], 64);
        if (r == -2) {  // nothing taken: read, then the same step again
            ++refusals;
            for (int n; (n = mp3enc_read_output(h, words, 64)) > 0;) append_words(stream, words, n);
            continue;
        }
        ASSERT_GE(r, -1);
        waits += r == -1;
        at += 64;
    }
    EXPECT_GT(waits, 0);
    EXPECT_GT(refusals, 0);
    for (int n; (n = mp3enc_read_output(h, words, 64)) > 0;) append_words(stream, words, n);
    ASSERT_GT(stream.size(), 10000u);
    ASSERT_LE(stream.size(), reference.size());
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), reference.begin()));
}

namespace {

// SNR in dB of the decoded stream against the input pairs (the first channel,
// or both for two), the decoded stream read delay samples late.
double snr_db(const std::vector<int16_t>& in, const std::vector<int16_t>& dec, int channels, int delay) {
    double sig = 0, err = 0;
    const size_t pairs = in.size() / 2;
    for (size_t i = 0; i < pairs && 2 * (i + static_cast<size_t>(delay)) + 1 < dec.size(); ++i)
        for (int c = 0; c < channels; ++c) {
            const double x = in[2 * i + static_cast<size_t>(c)];
            const double y = dec[2 * (i + static_cast<size_t>(delay)) + static_cast<size_t>(c)];
            sig += x * x;
            err += (x - y) * (x - y);
        }
    return 10 * std::log10(sig / (err + 1e-9));
}

}  // namespace

// Quality selector 30 runs the adaptive step-size search: its streams differ
// from the plain search's, decode without a skip at every kind of rate, and
// keep its quality.
TEST(Mp3encSearch, AdaptiveSearchKeepsTheQuality) {
    const struct {
        int rate, channels, kbps;
    } cases[] = {{44100, 2, 128}, {44100, 2, 56}, {48000, 2, 320}, {22050, 1, 32}, {24000, 2, 8}, {8000, 2, 160}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.channels) + " " + std::to_string(c.kbps));
        std::vector<int16_t> pcm = music(3 * c.rate);
        mp3enc_params_t p = mp3enc_default_params();
        p.word[5] = c.kbps;
        p.word[6] = c.rate;
        p.word[8] = c.channels;
        const std::vector<uint8_t> plain = encode_calls(pcm, p, 2304);
        p.word[9] = 30;
        const std::vector<uint8_t> adaptive = encode_calls(pcm, p, 2304);
        ASSERT_FALSE(adaptive.empty());
        EXPECT_NE(adaptive, plain);
        mp3enc_setup_info_t info{};
        ASSERT_TRUE(mp3enc_get_info(mp3enc_alg_create(&p, nullptr), &info));
        EXPECT_EQ(info.fast_search, 1);
        const mpa_test::decoded a = mpa_test::decode(adaptive, mpa_params_t{}, 32, true);
        const mpa_test::decoded b = mpa_test::decode(plain, mpa_params_t{}, 32, true);
        EXPECT_EQ(a.skipped, 0u);
        const double snr_a = snr_db(pcm, a.pcm, c.channels, info.delay);
        const double snr_b = snr_db(pcm, b.pcm, c.channels, info.delay);
        std::printf("%5d Hz %d ch %3d kbit/s: SNR %.2f dB adaptive, %.2f dB plain\n", c.rate, c.channels, c.kbps, snr_a,
                    snr_b);
        EXPECT_GT(snr_a, snr_b - 1.0);
    }
    // full-scale noise drives the search to its ends
    std::vector<int16_t> loud(2 * 20000);
    uint32_t seed = 7;
    for (int16_t& v : loud) {
        seed = seed * 1664525u + 1013904223u;
        v = seed >> 31 ? 32767 : -32768;
    }
    for (const int kbps : {8, 32, 320}) {
        mp3enc_params_t p = mp3enc_default_params();
        p.word[5] = kbps;
        p.word[6] = kbps == 8 ? 24000 : 48000;
        p.word[9] = 30;
        const std::vector<uint8_t> s = encode_calls(loud, p, 2304);
        ASSERT_FALSE(s.empty()) << kbps;
        EXPECT_EQ(mpa_test::decode(s, mpa_params_t{}, 32, true).skipped, 0u) << kbps;
    }
}

// Noise a few steps above silence fits the target even at the lowest gain at
// these rates: both searches stop there, so every granule is decoded at its
// own level (a gain stepped below 0 would be written as 252 to 255 beside
// values quantised at 0 to 3: clipped full-scale noise). A lead-in of lone
// clicks too small to quantise to anything at any gain walks the searches
// down to the lowest gain before the noise starts.
TEST(Mp3encSearch, QuietNoiseKeepsItsLevel) {
    const struct {
        int rate, channels, kbps, selector, amplitude;
        bool lead_in;
    } cases[] = {{44100, 2, 128, 50, 7, false}, {44100, 2, 320, 50, 7, false}, {48000, 1, 64, 50, 4, false},
                 {44100, 2, 128, 30, 7, false}, {44100, 2, 64, 30, 4, false},  {22050, 2, 64, 50, 5, false},
                 {44100, 2, 128, 30, 7, true},  {22050, 1, 64, 30, 5, true},   {44100, 2, 128, 50, 7, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.channels) + " " + std::to_string(c.kbps) +
                     " selector " + std::to_string(c.selector) + (c.lead_in ? " after clicks" : ""));
        std::vector<int16_t> pcm(2 * 3 * static_cast<size_t>(c.rate));
        uint32_t seed = 12345;
        for (int16_t& v : pcm) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<int16_t>(static_cast<int>(seed >> 16) % (2 * c.amplitude + 1) - c.amplitude);
        }
        const size_t lead = c.lead_in ? 2 * 2 * static_cast<size_t>(c.rate) : 0;  // two seconds
        for (size_t i = 0; i < lead; ++i) pcm[i] = i % 200 < 2 ? -4 : 0;
        mp3enc_params_t p = mp3enc_default_params();
        p.word[5] = c.kbps;
        p.word[6] = c.rate;
        p.word[8] = c.channels;
        p.word[9] = c.selector;
        const mpa_test::decoded d = mpa_test::decode(encode_calls(pcm, p, 2304), mpa_params_t{}, 32, true);
        EXPECT_EQ(d.skipped, 0u);
        ASSERT_GE(d.pcm.size(), pcm.size());
        // the level of the first channel, window by window of 1,152 samples
        double in_sum = 0, out_sum = 0, loudest = 0;
        const size_t pairs = (pcm.size() - lead) / 2;
        for (size_t i = lead / 2; i < pcm.size() / 2; ++i) in_sum += static_cast<double>(pcm[2 * i]) * pcm[2 * i];
        for (size_t w = 0; w + 1152 <= d.pcm.size() / 2; w += 1152) {
            double e = 0;
            for (size_t i = w; i < w + 1152; ++i) e += static_cast<double>(d.pcm[2 * i]) * d.pcm[2 * i];
            out_sum += e;
            loudest = std::max(loudest, std::sqrt(e / 1152));
        }
        const double in_rms = std::sqrt(in_sum / static_cast<double>(pairs));
        const double out_rms = std::sqrt(out_sum / static_cast<double>(d.pcm.size() / 2 - lead / 2));
        // coarse steps this close to silence add a little (up to twice the level here)
        EXPECT_GT(out_rms, 0.25 * in_rms);
        EXPECT_LT(out_rms, 3.0 * in_rms);
        EXPECT_LT(loudest, 4.0 * in_rms);
    }
}

namespace {

// Mode and mode extension of every frame of a stream, walked by the frame
// lengths of the headers (MPEG-1 only).
struct frame_modes {
    int frames = 0, stereo = 0, joint = 0, mid_side = 0;
};
frame_modes walk_modes(const std::vector<uint8_t>& s) {
    static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int rates[] = {44100, 48000, 32000};
    frame_modes m;
    size_t at = 0;
    while (at + 4 <= s.size() && s[at] == 0xFF && (s[at + 1] & 0xF8) == 0xF8) {
        const int mode = s[at + 3] >> 6, ext = (s[at + 3] >> 4) & 3;
        ++m.frames;
        m.stereo += mode == 0;
        m.joint += mode == 1;
        m.mid_side += mode == 1 && ext == 2;
        at += static_cast<size_t>(144 * kbps[s[at + 2] >> 4] * 1000 / rates[(s[at + 2] >> 2) & 3] + ((s[at + 2] >> 1) & 1));
    }
    EXPECT_EQ(at, s.size());
    return m;
}

}  // namespace

// Two channels are coded as stereo below a compression ratio of 8 (192 and
// 320 kbit/s at 44.1 kHz), as joint stereo from there on (128 kbit/s, and
// exactly 8 at 32 kHz), and every joint-stereo frame is mid/side, whatever
// the two channels hold: here they are unrelated, the side larger than the mid.
TEST(Mp3encStereo, ModeByCompressionRatioAndMidSideInEveryJointFrame) {
    const struct {
        int rate, kbps;
        bool joint;
    } cases[] = {{44100, 128, true}, {44100, 192, false}, {44100, 320, false}, {32000, 128, true}, {48000, 224, false}};
    std::vector<int16_t> pcm = music(20 * 1152);
    for (size_t i = 1; i < pcm.size(); i += 2) pcm[i] = static_cast<int16_t>(-pcm[i - 1] / 2 + pcm[i] / 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.kbps));
        mp3enc_params_t p = mp3enc_default_params();
        p.word[5] = c.kbps;
        p.word[6] = c.rate;
        const frame_modes m = walk_modes(encode_calls(pcm, p, 2304));
        ASSERT_GE(m.frames, 20);
        EXPECT_EQ(m.joint, c.joint ? m.frames : 0);
        EXPECT_EQ(m.mid_side, c.joint ? m.frames : 0);
        EXPECT_EQ(m.stereo, c.joint ? 0 : m.frames);
    }
}
