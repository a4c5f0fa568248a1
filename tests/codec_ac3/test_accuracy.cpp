// Decoding accuracy against two independent decoders (ffmpeg's float
// decoder, recorded by make.sh, and liba52, run here), for every channel
// layout, and the downmix matrix checked with one active channel at a time.
#include <gtest/gtest.h>

#include <cmath>

#include "ac3_frame_builder.hpp"
#include "ac3_test_util.hpp"

using namespace ac3test;

namespace {

ac3::ac3_params_t params_for(int config, int channels, int lfe) {
    ac3::ac3_params_t p = ac3::ac3_default_params();
    p.out_config = config;
    p.out_channels = channels;
    p.lfe_out = lfe;
    return p;
}

void print_figures(const char* stream, const char* against, const err_fig_t& e) {
    std::printf("[ figures ] %-22s vs %-7s rms %.3f LSB, max %.0f LSB over %zu samples\n", stream, against, e.rms, e.max,
                e.count);
}

}  // namespace

// 2/0 and 1/0 streams of both ffmpeg encoders at all three sample rates, with
// and without coupling and rematrixing: within 1 LSB RMS and 4 LSB maximum
// of both reference decoders.
TEST(Ac3Accuracy, TwoAndOneChannelStreamsMatchBothReferences) {
    struct stream_case {
        const char* name;
        bool mono;
    } cases[] = {
        {"a20_48", false}, {"a20_48cpl", false}, {"a20_48plain", false}, {"a20_44", false},
        {"a20_32", false}, {"a20_48fixed", false}, {"a10_48", true},    {"a10_44fixed", true},
        {"a20_48short", false}, {"a10_44short", true},  // with 256-sample transforms
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stream = load(fixture(std::string(c.name) + "_nd.ac3"));
        ASSERT_FALSE(stream.empty());
        int frames = 0;
        std::vector<int16_t> slots = decode_slots(stream, c.mono ? params_for(1, 1, 0) : params_for(2, 2, 0), &frames);
        ASSERT_EQ(frames, static_cast<int>(ac3edit::split_frames(stream).size()));
        std::vector<int16_t> mine = c.mono ? pick(slots, {1}) : pick(slots, {0, 2});

        std::vector<int16_t> ff = load_s16(fixture(std::string(c.name) + "_nd.ff.s16"));
        ASSERT_EQ(mine.size(), ff.size());
        err_fig_t e = compare(mine, ff);
        print_figures(c.name, "ffmpeg", e);
        EXPECT_LE(e.rms, 1.0);
        EXPECT_LE(e.max, 4.0);

        int ch = 0;
        std::vector<int16_t> a52 = reference(stream, c.mono ? ac3ref::mix_t::mono : ac3ref::mix_t::stereo, &ch);
        ASSERT_EQ(mine.size(), a52.size());
        e = compare(mine, a52);
        print_figures(c.name, "liba52", e);
        EXPECT_LE(e.rms, 1.0);
        EXPECT_LE(e.max, 4.0);
    }
}

// Dither: the dithered originals differ from their undithered copies by the
// noise put into the zero-bit bins. Its level must be of the order of the
// reference decoder's (whose generator is uniform over +-0.707 where ours is
// triangular with the same bound, so ours is about 3 dB quieter).
TEST(Ac3Accuracy, DitherNoiseLevelIsComparableToReference) {
    for (const char* name : {"a20_48", "a10_48"}) {
        SCOPED_TRACE(name);
        bool mono = name[1] == '1';
        auto p = mono ? params_for(1, 1, 0) : params_for(2, 2, 0);
        std::vector<uint8_t> plain_stream = load(fixture(std::string(name) + "_nd.ac3"));
        std::vector<uint8_t> dith_stream = load(fixture(std::string(name) + ".ac3"));
        std::vector<int> slots = mono ? std::vector<int>{1} : std::vector<int>{0, 2};
        std::vector<int16_t> plain = pick(decode_slots(plain_stream, p), slots);
        std::vector<int16_t> dith = pick(decode_slots(dith_stream, p), slots);
        ASSERT_EQ(plain.size(), dith.size());
        err_fig_t mine = compare(dith, plain);
        auto mix = mono ? ac3ref::mix_t::mono : ac3ref::mix_t::stereo;
        err_fig_t ref = compare(reference(dith_stream, mix, nullptr), reference(plain_stream, mix, nullptr));
        std::printf("[ figures ] %s dither noise: ours %.1f LSB RMS, liba52 %.1f LSB RMS\n", name, mine.rms, ref.rms);
        ASSERT_GT(ref.rms, 1.0);
        EXPECT_GT(mine.rms / ref.rms, 0.55);
        EXPECT_LT(mine.rms / ref.rms, 0.9);
    }
}

// Every layout ffmpeg's encoders make, decoded to its own configuration with
// LFE output, channel by channel against liba52.
TEST(Ac3Accuracy, EveryLayoutMatchesReferenceChannelByChannel) {
    struct layout_case {
        const char* name;
        int acmod;
        bool lfe;
    } cases[] = {
        {"l10lfe", 1, true}, {"l20lfe", 2, true}, {"l30", 3, false},  {"l30lfe", 3, true},       {"l21", 4, false},
        {"l21lfe", 4, true}, {"l31", 5, false},   {"l31lfe", 5, true}, {"l22", 6, false},        {"l32", 7, false},
        {"l32lfe", 7, true}, {"l32lfe_nocpl", 7, true},               {"l32lfe_fixed", 7, true},
        {"l32lfe_short", 7, true},
    };
    // Slots of the channels of each configuration, in liba52's channel order.
    static const std::vector<int> kSlotsOf[8] = {{0, 2}, {1}, {0, 2}, {0, 1, 2}, {0, 2, 3}, {0, 1, 2, 3}, {0, 2, 3, 4},
                                                 {0, 1, 2, 3, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stream = load(fixture(std::string(c.name) + "_nd.ac3"));
        ASSERT_FALSE(stream.empty());
        std::vector<int> slots = kSlotsOf[c.acmod];
        if (c.lfe) slots.insert(slots.begin(), 5);  // liba52 puts the LFE first
        int nch = static_cast<int>(slots.size());
        std::vector<int16_t> mine = pick(decode_slots(stream, params_for(c.acmod, nch, 1)), slots);
        int ref_ch = 0;
        std::vector<int16_t> ref = reference(stream, ac3ref::mix_t::native, &ref_ch);
        ASSERT_EQ(ref_ch, nch);
        ASSERT_EQ(mine.size(), ref.size());
        for (int k = 0; k < nch; ++k) {
            std::vector<int16_t> a, b;
            for (size_t i = static_cast<size_t>(k); i < mine.size(); i += static_cast<size_t>(nch)) {
                a.push_back(mine[i]);
                b.push_back(ref[i]);
            }
            err_fig_t e = compare(a, b);
            EXPECT_LE(e.rms, 1.0) << "channel " << k;
            EXPECT_LE(e.max, 4.0) << "channel " << k;
        }
    }
}

// The downmix matrix, with streams in which one coded channel carries a tone:
// each output must be that channel (liba52's decoding of it) times the
// expected coefficient.
TEST(Ac3Downmix, OneActiveChannelGivesTheMatrixCoefficients) {
    struct mix_case {
        const char* stream;
        int ref_index;   // the active channel in liba52's native order
        int config;
        int stereo_mode;
        int slot_a, slot_b;
        int coef_a, coef_b;  // expected coefficients, 14 fraction bits
    } cases[] = {
        // 3/2 + LFE, default levels (centre code 1 = 0.595, surround code 1 = 0.5), Lt/Rt by default.
        {"d51_0", 1, 2, 0, 0, 2, 16384, 0},
        {"d51_1", 3, 2, 0, 0, 2, 0, 16384},
        {"d51_2", 2, 2, 0, 0, 2, 11585, 11585},
        {"d51_4", 4, 2, 0, 0, 2, -11585, 11585},
        {"d51_5", 5, 2, 0, 0, 2, -11585, 11585},
        {"d51_3", 0, 2, 0, 0, 2, 0, 0},
        {"d51_3", 0, 2, 0, 5, 0, 16384, 0},
        // Lo/Ro.
        {"d51_2", 2, 2, 2, 0, 2, 9742, 9742},
        {"d51_4", 4, 2, 2, 0, 2, 8192, 0},
        {"d51_5", 5, 2, 2, 0, 2, 0, 8192},
        {"d51_0", 1, 2, 2, 0, 2, 16384, 0},
        // Mono output.
        {"d51_0", 1, 1, 0, 1, 1, 8192, 8192},
        {"d51_2", 2, 1, 0, 1, 1, 4871, 4871},
        {"d51_5", 5, 1, 0, 1, 1, 4096, 4096},
        // 3/0, 2/2 and 3/2 outputs.
        {"d51_4", 4, 3, 0, 0, 2, 8192, 0},
        {"d51_2", 2, 3, 0, 1, 1, 16384, 16384},
        {"d51_2", 2, 6, 0, 0, 2, 9742, 9742},
        {"d51_5", 5, 6, 0, 4, 3, 16384, 0},
        {"d51_5", 5, 4, 0, 3, 0, 8192, 0},
        {"d51_4", 4, 7, 0, 3, 4, 16384, 0},
        // Explicit mix levels: centre and surround at 0.707 (codes 0).
        {"d51lev_2", 2, 2, 2, 0, 2, 11585, 11585},
        {"d51lev_4", 4, 2, 2, 0, 2, 11585, 0},
        // Alternate syntax, Lo/Ro preferred: g(loro centre 1) = 9742,
        // centre 9742 x 1.189, surround 9742 x 0.595; on request Lt/Rt:
        // centre 13777 x 0.841, surround 13777 x 0.5.
        {"d51x_2", 2, 2, 0, 0, 2, (9742 * 19484) >> 14, (9742 * 19484) >> 14},
        {"d51x_4", 4, 2, 0, 0, 2, (9742 * 9742) >> 14, 0},
        {"d51x_2", 2, 2, 1, 0, 2, (13777 * 13777) >> 14, (13777 * 13777) >> 14},
        {"d51x_4", 4, 2, 1, 0, 2, -((13777 * 8192) >> 14), (13777 * 8192) >> 14},
        // 2/1: a single surround.
        {"d21_s", 2, 2, 0, 0, 2, -11585, 11585},
        {"d21_s", 2, 2, 2, 0, 2, (8192 * 11585) >> 14, (8192 * 11585) >> 14},
        {"d21_s", 2, 4, 0, 3, 0, 16384, 0},
        {"d21_s", 2, 6, 0, 3, 4, 11585, 11585},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " config " + std::to_string(c.config) + " mode " + std::to_string(c.stereo_mode) +
                     " slots " + std::to_string(c.slot_a) + "," + std::to_string(c.slot_b));
        std::vector<uint8_t> stream = load(fixture(std::string(c.stream) + "_nd.ac3"));
        ASSERT_FALSE(stream.empty());
        ac3::ac3_params_t p = params_for(c.config, 6, 1);
        p.stereo_mode = c.stereo_mode;
        std::vector<int16_t> slots = decode_slots(stream, p);
        int nch = 0;
        std::vector<int16_t> ref = reference(stream, ac3ref::mix_t::native, &nch);
        ASSERT_GT(nch, c.ref_index);
        std::vector<double> active;
        for (size_t i = static_cast<size_t>(c.ref_index); i < ref.size(); i += static_cast<size_t>(nch)) active.push_back(ref[i]);
        ASSERT_EQ(active.size() * 6, slots.size());
        double peak = 0;
        for (double v : active) peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 5000.0) << "the active channel is silent";
        for (auto [slot, coef] : {std::pair{c.slot_a, c.coef_a}, std::pair{c.slot_b, c.coef_b}}) {
            std::vector<double> expect;
            for (double v : active) expect.push_back(v * coef / 16384.0);
            err_fig_t e = compare(pick(slots, {slot}), expect);
            EXPECT_LE(e.rms, 1.0) << "slot " << slot;
            EXPECT_LE(e.max, 4.0) << "slot " << slot;
        }
    }
}

// Dialogue normalisation: a stream at -20 dB is played 11 dB down in the
// line modes that apply it, unchanged in compression mode 0.
TEST(Ac3Gain, DialnormScalesTheOutput) {
    std::vector<uint8_t> stream = load(fixture("m20_dialnorm_nd.ac3"));
    int nch = 0;
    std::vector<int16_t> ref = reference(stream, ac3ref::mix_t::stereo, &nch);
    struct gain_case {
        int compression;
        double gain;
    } cases[] = {{2, std::pow(10.0, -11.0 / 20.0)}, {1, std::pow(10.0, -11.0 / 20.0)}, {0, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compression);
        ac3::ac3_params_t p = params_for(2, 2, 0);
        p.compression = c.compression;
        std::vector<int16_t> mine = pick(decode_slots(stream, p), {0, 2});
        std::vector<double> expect;
        for (int16_t v : ref) expect.push_back(v * c.gain);
        err_fig_t e = compare(mine, expect);
        EXPECT_LE(e.rms, 1.0);
        EXPECT_LE(e.max, 4.0);
    }
}

// PCM scale parameter: half scale halves the output.
TEST(Ac3Gain, PcmScaleParameter) {
    std::vector<uint8_t> stream = load(fixture("a20_48_nd.ac3"));
    ac3::ac3_params_t p = params_for(2, 2, 0);
    std::vector<int16_t> full = pick(decode_slots(stream, p), {0, 2});
    p.pcm_scale = 0.5f;
    std::vector<int16_t> half = pick(decode_slots(stream, p), {0, 2});
    std::vector<double> expect;
    for (int16_t v : full) expect.push_back(v * 0.5);
    err_fig_t e = compare(half, expect);
    EXPECT_LE(e.max, 1.0);
}

// A full-scale square wave overshoots: the output clips at the limits and
// never wraps around (nor do the transform's words on the way: with the
// channel's exponent offset allowed past 1 they would).
TEST(Ac3Output, SaturatesWithoutWrapping) {
    std::vector<uint8_t> stream = load(fixture("sat10_nd.ac3"));
    std::vector<int16_t> mine = pick(decode_slots(stream, params_for(1, 1, 0)), {1});
    ac3ref::pcm_t ref;
    ASSERT_TRUE(ac3ref::decode(stream, ac3ref::mix_t::mono, ref));
    ASSERT_EQ(mine.size(), ref.samples.size());
    int high = 0, low = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
        float r = ref.samples[i];
        float clipped = std::min(32767.0f, std::max(-32768.0f, r));
        EXPECT_LE(std::fabs(mine[i] - clipped), 4.0f) << i;
        if (r > 32771.0f) {
            ++high;
            EXPECT_EQ(mine[i], 32767) << i;
        } else if (r < -32772.0f) {
            ++low;
            EXPECT_EQ(mine[i], -32768) << i;
        }
    }
    EXPECT_GT(high, 10);
    EXPECT_GT(low, 10);
}

// The output plays at the level of the reference decoders: a stream decoded
// here and by ffmpeg agree in level to within 0.2 % (the output words of the
// mixing have 28 fraction bits, which the window takes to 16-bit samples; at
// 29 every stream would play twice as loud).
TEST(Ac3Output, PlaysAtTheLevelOfTheReference) {
    for (const char* name : {"a20_48", "a10_48", "a20_48short"}) {
        SCOPED_TRACE(name);
        const bool mono = name[1] == '1';
        std::vector<uint8_t> stream = load(fixture(std::string(name) + "_nd.ac3"));
        std::vector<int16_t> slots = decode_slots(stream, mono ? params_for(1, 1, 0) : params_for(2, 2, 0));
        std::vector<int16_t> mine = mono ? pick(slots, {1}) : pick(slots, {0, 2});
        std::vector<int16_t> ff = load_s16(fixture(std::string(name) + "_nd.ff.s16"));
        ASSERT_EQ(mine.size(), ff.size());
        double cross = 0, power = 0;
        for (size_t i = 0; i < ff.size(); ++i) cross += double(mine[i]) * ff[i], power += double(ff[i]) * ff[i];
        ASSERT_GT(power, 0.0);
        EXPECT_NEAR(cross / power, 1.0, 0.002);
    }
}

// A channel's gain for one block by the steps' own numbers: the gain word's
// integer field plus one as the exponent and its fraction as a linear
// mantissa from 1.0; the dialogue level's mantissa taken as the high word
// doubled; the PCM scale as 4 x the high word, then normalisation; the
// exponent offset from the sign bits, the last offset and the exponent, plus
// one for a mantissa of exactly 1.0, kept within 0 and 1.
TEST(Ac3Gain, BlockGainStepsByTheirNumbers) {
    struct gain_case {
        int32_t word;
        int dialnorm;
        float pcm_scale;
        int prev_offset;
        int32_t mantissa;
        int exponent, offset;
    } cases[] = {
        {0, -1, 1.0f, 0, 0x40000000, 1, 1},              // unity: offset 0 -> 1
        {0, -1, 1.0f, 1, 0x40000000, 1, 1},              // and there it stays (2 is past the limit)
        {0, 31, 1.0f, 0, 0x40000000, 1, 1},              // dialogue level 31 is unity
        {0, 25, 1.0f, 0, 1076291376, 0, 1},              // -6 dB: 1.0024 x 2^0, half the unity gain
        {1 << 27, -1, 1.0f, 0, 0x40000000, 1, 0},        // +1 in log2: exponent up, offset 0
        {-(1 << 26), -1, 1.0f, 0, 0x60000000, 0, 1},     // -0.5 in log2: mantissa 1.5 one exponent down
        {0, -1, 0.5f, 0, 0x40000000, 0, 1},              // PCM scale 0.5
        {1 << 26, -1, 3.0f, 0, 1207959552, 2, 0},        // 1.5 x 3.0 passes 31 bits: brought down, not wrapped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("word " + std::to_string(c.word) + " dialnorm " + std::to_string(c.dialnorm) + " scale " +
                     std::to_string(c.pcm_scale) + " offset " + std::to_string(c.prev_offset));
        ac3::ac3_gain_t g = ac3::ac3_block_gain(c.word, c.dialnorm, c.pcm_scale, c.prev_offset);
        EXPECT_EQ(g.mantissa, c.mantissa);
        EXPECT_EQ(g.exponent, c.exponent);
        EXPECT_EQ(g.offset, c.offset);
    }
}

// A PCM scale of 4.0 or more (or NaN) has no 16-bit value of 13 fraction
// bits: it is held at the largest (smallest) one, so that a scale of 5 is
// the loudest gain, never one of the other sign (a plain conversion of
// 40,960 to 16 bits is undefined and comes out as -24,576 where it wraps).
TEST(Ac3Gain, ScalesBeyondSixteenBitsAreHeldAtTheLimits) {
    const ac3::ac3_gain_t top = ac3::ac3_block_gain(0, -1, 32767.0f / 8192.0f, 0);
    const ac3::ac3_gain_t low = ac3::ac3_block_gain(0, -1, -4.0f, 0);
    for (const float scale : {4.0f, 5.0f, 1e9f}) {
        SCOPED_TRACE(scale);
        const ac3::ac3_gain_t g = ac3::ac3_block_gain(0, -1, scale, 0);
        EXPECT_EQ(g.mantissa, top.mantissa);
        EXPECT_EQ(g.exponent, top.exponent);
        EXPECT_GT(g.mantissa, 0);
    }
    for (const float scale : {-5.0f, -1e9f, std::nanf("")}) {
        SCOPED_TRACE(scale);
        const ac3::ac3_gain_t g = ac3::ac3_block_gain(0, -1, scale, 0);
        EXPECT_EQ(g.mantissa, low.mantissa);
        EXPECT_EQ(g.exponent, low.exponent);
    }
}

// The mixing formula: k = (c >> offset) << 16, output 2 x the high word of
// k x x (the shift floors a negative coefficient).
TEST(Ac3Downmix, MixWordByTheFormula) {
    struct mix_case {
        int32_t coef;
        int offset;
        int32_t x, out;
    } cases[] = {
        {16384, 0, 1 << 28, 1 << 27},
        {16384, 1, 1 << 29, 1 << 27},
        {-11585, 1, 1 << 28, -47456256},
        {11585, 1, -3, -2},
        {0, 1, 123456, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.coef) + " >> " + std::to_string(c.offset) + " x " + std::to_string(c.x));
        EXPECT_EQ(ac3::ac3_mix_word(c.coef, c.offset, c.x), c.out);
    }
}

// Channel gains, seen through the dither noise of frames whose mantissas all
// have zero bits: the dither sequence restarts with every instance, so the
// output scales sample by sample with the gain.
// The line modes give a code the standard's gain (0x20 doubles, 0xE0 halves),
// as the RF mode does, not half of it in the log domain (x1.5 and x0.75).
TEST(Ac3Gain, DynamicRangeAndOverloadGains) {
    struct gain_case {
        const char* what;
        int acmod;
        int dynrng;        // code in block 0, -1 none
        int compression;
        float cut_scale;
        int config;
        double gain;       // expected output relative to the plain decode
    } cases[] = {
        {"dynrng +6 dB", 1, 0x20, 2, 1.0f, 1, 2.0},
        {"dynrng -6 dB", 1, 0xE0, 2, 1.0f, 1, 0.5},
        {"dynrng x1.5", 1, 0x10, 2, 1.0f, 1, 1.5},
        {"dynrng -6 dB at cut scale 0.5", 1, 0xE0, 1, 0.5f, 1, 0.75},
        {"dynrng -6 dB in mode 0", 1, 0xE0, 0, 1.0f, 1, 0.5},
        {"3/2 to stereo overloads: mode 1 lowers 11 dB", 7, -1, 1, 1.0f, 2, 1.1667 / 4},
        {"3/2 to stereo overloads: mode 2 applies a cut in full", 7, 0xE0, 2, 0.5f, 2, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame_spec_t s;
        s.acmod = c.acmod;
        s.dither = true;
        s.absexp = 9;
        s.chbwcod = 40;
        std::vector<ac3edit::frame_t> plain(3, build_frame(s));
        s.dynrng = c.dynrng;
        s.dynrng_every_block = true;
        std::vector<ac3edit::frame_t> with(3, build_frame(s));
        ac3::ac3_params_t p = params_for(c.config, 2, 0);
        std::vector<int> slots = c.config == 1 ? std::vector<int>{1} : std::vector<int>{0, 2};
        p.compression = 2;
        std::vector<int16_t> ref = pick(decode_slots(ac3edit::join_frames(plain), p), slots);
        p.compression = c.compression;
        p.cut_scale = c.cut_scale;
        std::vector<int16_t> out = pick(decode_slots(ac3edit::join_frames(with), p), slots);
        std::vector<double> expect;
        double peak = 0;
        for (int16_t v : ref) {
            expect.push_back(v * c.gain);
            peak = std::max(peak, std::fabs(v * c.gain));
        }
        ASSERT_GT(peak, 500.0);
        ASSERT_LT(peak, 32000.0);
        err_fig_t e = compare(out, expect);
        EXPECT_LE(e.max, 2.0 + peak * 0.001);
    }
}

// A dynamic-range word holds for the rest of its frame: a word sent in block 0
// only raises all six blocks. The next frame that opens without one starts
// again at 0 dB. Under a rule that took every block without a word as 0 dB,
// blocks 2 to 5 of a frame with a block-0 word would equal the plain stream.
TEST(Ac3Gain, AWordHoldsForTheRestOfItsFrameAndAFrameWithoutOneStartsAtZeroDb) {
    frame_spec_t s;
    s.dither = true;
    s.absexp = 9;
    s.chbwcod = 40;
    ac3edit::frame_t p0 = build_frame(s);
    s.dynrng = 0x20;
    ac3edit::frame_t w = build_frame(s);
    std::vector<ac3edit::frame_t> plain{p0, p0, p0};
    std::vector<ac3edit::frame_t> with{w, w, p0};
    ac3::ac3_params_t p = params_for(1, 2, 0);
    std::vector<int16_t> ref = pick(decode_slots(ac3edit::join_frames(plain), p), {1});
    std::vector<int16_t> out = pick(decode_slots(ac3edit::join_frames(with), p), {1});
    ASSERT_EQ(ref.size(), out.size());
    ASSERT_EQ(ref.size(), 3u * 1536);
    for (size_t b = 1; b < 6; ++b) {
        double o = 0, r = 0;
        for (size_t i = 0; i < 256; ++i) {
            o += std::fabs(out[1536 + b * 256 + i]);
            r += std::fabs(ref[1536 + b * 256 + i]);
        }
        ASSERT_GT(r, 0.0);
        EXPECT_GT(o, r * 1.6) << "block " << b << " keeps block 0's word";
    }
    for (size_t i = 256; i < 1536; ++i) ASSERT_EQ(out[2 * 1536 + i], ref[2 * 1536 + i]) << i;
}

