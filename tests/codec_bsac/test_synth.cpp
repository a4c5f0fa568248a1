// The integer filterbank against a double-precision inverse MDCT with the
// same windows and overlap-add: within the rounding of its Q15 tables and
// 16-bit samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "tests/codec_bsac/bsac_test_util.hpp"

using namespace bsactest;

namespace {

// x[n] = (2/N) sum X[k] cos(2 pi / N (n + n0)(k + 1/2)), n0 = (N/2 + 1)/2.
std::vector<double> imdct_model(const std::vector<double>& X) {
    const int n = static_cast<int>(X.size()) * 2;
    const double n0 = (n / 2.0 + 1.0) / 2.0;
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        double acc = 0;
        for (int k = 0; k < n / 2; ++k) acc += X[k] * std::cos(2.0 * M_PI / n * (i + n0) * (k + 0.5));
        x[i] = acc * 2.0 / n;
    }
    return x;
}

double sine_w(int n, int len) { return std::sin(M_PI * (n + 0.5) / (2.0 * len)); }

// A decoder set up for 48 kHz stereo, first frame tables built.
struct synth_t : decoder_t {
    synth_t() {
        open(2, 3);
        bsac_rate_tables(48000, 1024);
        d.first_frame = 0;
    }
    // One channel-0 frame of spectrum X (window order) with the given window.
    std::vector<int16_t> run(const std::vector<int32_t>& X, int seq, int shape = 0) {
        std::copy(X.begin(), X.end(), d.spectrum[0]);
        d.window_sequence[0] = static_cast<uint8_t>(seq);
        d.window_shape[0][0] = static_cast<int16_t>(shape);
        bsac::frame_overload() = {};
        bsac::scale_spectrum(d.spectrum[0], seq);
        std::vector<int16_t> out(1024);
        bsac_synthesis(&d, seq, d.window_shape[0], d.spectrum[0], d.overlap[0], out.data());
        return out;
    }
};

}  // namespace

TEST(BsacSynthesis, InverseTransformMatchesTheDefinition) {
    std::mt19937 rng(11);
    for (int n : {2048, 256}) {
        SCOPED_TRACE(n);
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<int32_t> X(n / 2);
            std::vector<double> Xd(n / 2);
            // Spectra whose transform stays within 16 bits.
            const int amp = n == 2048 ? 40000 : 20000;
            for (int k = 0; k < n / 2; ++k) {
                int v = static_cast<int>(rng() % (2 * amp + 1)) - amp;
                if (k > n / 4) v /= 16;
                X[k] = v;
                Xd[k] = v;
            }
            // In place: the scaled spectrum becomes n 16-bit samples.
            std::vector<int32_t> buf(1024, 0);
            std::copy(X.begin(), X.end(), buf.begin());
            bsac::scale_spectrum(buf.data(), n == 2048 ? bsac::ONLY_LONG : bsac::EIGHT_SHORT);
            bsac_imdct(buf.data(), n);
            std::vector<int16_t> out(n);
            std::memcpy(out.data(), buf.data(), 2 * n);
            std::vector<double> want = imdct_model(Xd);
            double err = 0, worst = 0;
            for (int i = 0; i < n; ++i) {
                double e = 2.0 * out[i] - want[i];  // half the transform, in 16 bits
                err += e * e;
                worst = std::max(worst, std::fabs(e));
            }
            // A few units of the doubled output: 16-bit samples on Q15 tables.
            EXPECT_LT(std::sqrt(err / n), 1.5);
            EXPECT_LT(worst, 5.0);
        }
    }
}

TEST(BsacSynthesis, LongFramesOverlapIntoTheModelsOutput) {
    synth_t s;
    std::mt19937 rng(2);
    std::vector<double> prev_tail(1024, 0.0);
    for (int frame = 0; frame < 4; ++frame) {
        std::vector<int32_t> X(1024);
        std::vector<double> Xd(1024);
        for (int k = 0; k < 1024; ++k) {
            int v = k < 200 ? static_cast<int>(rng() % 40001) - 20000 : 0;
            X[k] = v;
            Xd[k] = v;
        }
        std::vector<int16_t> out = s.run(X, bsac::ONLY_LONG);
        std::vector<double> x = imdct_model(Xd);
        double err = 0;
        for (int i = 0; i < 1024; ++i) {
            double want = x[i] * sine_w(i, 1024) + prev_tail[i];
            err += (out[i] - want) * (out[i] - want);
        }
        for (int i = 0; i < 1024; ++i) prev_tail[i] = x[1024 + i] * sine_w(1023 - i, 1024);
        // Even 16-bit output (twice a 16-bit sum) of truncated Q15 products:
        // a few units, no more.
        EXPECT_LT(std::sqrt(err / 1024), 3.0) << "frame " << frame;
    }
}

TEST(BsacSynthesis, FullScaleSaturatesInsteadOfWrapping) {
    synth_t s;
    std::vector<int32_t> X(1024, 0);
    X[3] = 60000000;
    X[7] = -60000000;
    for (int rep = 0; rep < 3; ++rep) {
        std::vector<int16_t> out = s.run(X, bsac::ONLY_LONG);
        bool hi = false, lo = false;
        for (int16_t v : out) {
            hi = hi || v == 32767;
            lo = lo || v == -32768;
        }
        EXPECT_TRUE(hi && lo);
    }
    // Eight short windows of full-scale spectra: saturated sums, no wrapped signs.
    std::vector<int32_t> S(1024, 0);
    for (int w = 0; w < 8; ++w)
        for (int k = 0; k < 4; ++k) S[128 * w + k] = 2000000;
    std::vector<int16_t> out = s.run(S, bsac::EIGHT_SHORT);
    std::vector<int16_t> out2 = s.run(S, bsac::EIGHT_SHORT);
    double ref = std::fabs(static_cast<double>(out2[600]));
    for (int i = 600; i < 1000; ++i) ASSERT_GE(out2[i] * static_cast<double>(out2[i - 128]), 0.0) << i;
    EXPECT_GT(ref, 0);
}

TEST(BsacSynthesis, LimitedSamplesKeepTheTransformsSymmetry) {
    // Lines loud enough to take the transform past 16 bits: the limited
    // samples are +-32767, so the first half stays odd about its middle and
    // the second even (a -32768 negated would come back as -32768).
    for (int n : {2048, 256}) {
        SCOPED_TRACE(n);
        std::vector<int32_t> buf(1024, 0);
        for (int k = 0; k < n / 2; k += 3) buf[k] = (k % 2 ? 1 : -1) * (n == 2048 ? 60000000 : 4000000);
        bsac::scale_spectrum(buf.data(), n == 2048 ? bsac::ONLY_LONG : bsac::EIGHT_SHORT);
        bsac::frame_overload() = {};
        bsac_imdct(buf.data(), n);
        EXPECT_GT(bsac::frame_overload().limited, 0);
        std::vector<int16_t> out(n);
        std::memcpy(out.data(), buf.data(), 2 * n);
        const int m = n / 2;
        int lowest = 0;
        for (int i = 0; i < m; ++i) {
            ASSERT_EQ(out[i], -out[m - 1 - i]) << i;
            ASSERT_EQ(out[m + i], out[n - 1 - i]) << i;
            lowest = std::min<int>(lowest, out[i]);
        }
        EXPECT_EQ(lowest, -32767);
    }
}

TEST(BsacSynthesis, LoudOverlapPlaysSaturatedOnlyHugeValuesMarkDamage) {
    // A silent frame plays the overlap it finds, doubled and saturated:
    // however much of it sits at or beyond full scale, the frame plays. Only
    // a transform far beyond 16 bits (no coded signal gets there) marks the
    // frame damaged.
    struct case_t {
        int seq, count, value;
        int32_t line;  // lines 5 .. 5 + lines - 1 of this size, signs scattered
        int lines;
        bool damaged;
    };
    const case_t cases[] = {
        {bsac::ONLY_LONG, 1024, -16384, 0, 0, false},  {bsac::ONLY_LONG, 1024, 16384, 0, 0, false},
        {bsac::ONLY_LONG, 1024, 32767, 0, 0, false},   {bsac::EIGHT_SHORT, 448, -32768, 0, 0, false},
        {bsac::LONG_STOP, 576, 20000, 0, 0, false},    {bsac::ONLY_LONG, 0, 0, 60000000, 1, false},
        {bsac::ONLY_LONG, 0, 0, 60000000, 400, true},    {bsac::EIGHT_SHORT, 0, 0, 4000000, 1, false},
        {bsac::EIGHT_SHORT, 0, 0, 4000000, 100, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seq << " " << c.count << " x " << c.value << " lines " << c.lines << " x "
                                         << c.line);
        synth_t s;
        s.d.short_start = 0;
        std::fill(s.d.overlap[0], s.d.overlap[0] + 2048, int16_t{0});
        for (int i = 0; i < c.count; ++i) s.d.overlap[0][i] = static_cast<int16_t>(c.value);
        std::vector<int32_t> X(1024, 0);
        for (int w = 0; w < (c.seq == bsac::EIGHT_SHORT ? 8 : 1); ++w)
            for (int k = 0; k < c.lines; ++k) X[128 * w + 5 + k] = k * k % 7 < 3 ? c.line : -c.line;
        std::vector<int16_t> out = s.run(X, c.seq);
        EXPECT_EQ(bsac::frame_overload().damaged(), c.damaged);
        if (c.count) {
            const int want = std::clamp(2 * c.value, -32768, 32767);
            EXPECT_EQ(out[0], want);
            EXPECT_EQ(out[c.count - 1], want);
        }
    }
}

namespace {

// The standard's forward MDCT of 2,048 samples under the sine window,
// X[k] = 2 sum w[n] s[n] cos(2 pi / N (n + n0)(k + 1/2)), rounded to the
// decoder's 32-bit spectrum; lines from `top` on cleared (a low-pass).
std::vector<int32_t> forward_mdct(const double* s, int top) {
    static std::vector<double> cosine;
    if (cosine.empty())
        for (int i = 0; i < 8192; ++i) cosine.push_back(std::cos(2.0 * M_PI * i / 8192.0));
    std::vector<double> ws(2048);
    for (int n = 0; n < 2048; ++n) ws[n] = sine_w(n < 1024 ? n : 2047 - n, 1024) * s[n];
    std::vector<int32_t> X(1024, 0);
    for (int k = 0; k < top; ++k) {
        double acc = 0;
        // (n + 512.5)(k + 1/2) / 2048 turns = (2n + 1025)(2k + 1) / 8192
        for (int n = 0; n < 2048; ++n) acc += ws[n] * cosine[((2 * n + 1025) * (2 * k + 1)) & 8191];
        X[k] = static_cast<int32_t>(std::lround(2.0 * acc));
    }
    return X;
}

}  // namespace

TEST(BsacSynthesis, LoudAndClippedSignalsPlaySaturated) {
    // Spectra of loud sound as a coder makes them (the forward transform of
    // the signal, low-passed at 15 kHz) through the synthesis, frame after
    // frame: every frame plays, near the signal limited to 16 bits.
    const int frames = 20, len = 1024 * (frames + 1);
    const int top = 15000 * 2048 / 44100;
    std::vector<double> square(len), mix(len);
    for (int i = 0; i < len; ++i) {
        // A 0 dBFS 441 Hz square wave, its harmonics below 15 kHz.
        double v = 0;
        for (int h = 1; h * 441 < 15000; h += 2) v += std::sin(2 * M_PI * h * 441 * i / 44100.0) / h;
        square[i] = 32767 * 4 / M_PI * v;
        // A mix of three tones at half full scale each, clipped.
        const double m = 16384 * (std::sin(2 * M_PI * 220 * i / 44100.0) + std::sin(2 * M_PI * 1375 * i / 44100.0) +
                                  std::sin(2 * M_PI * 3100 * i / 44100.0 + 1.0));
        mix[i] = std::clamp(m, -32767.0, 32767.0);
    }
    for (const std::vector<double>* sig : {&square, &mix}) {
        SCOPED_TRACE(sig == &square ? "square" : "clipped mix");
        synth_t s;
        double err = 0, energy = 0;
        int saturated = 0;
        for (int f = 0; f < frames; ++f) {
            std::vector<int16_t> out = s.run(forward_mdct(sig->data() + 1024 * f, top), bsac::ONLY_LONG);
            ASSERT_FALSE(bsac::frame_overload().damaged()) << "frame " << f << " muted";
            if (f == 0) continue;  // the first frame overlaps with silence
            for (int i = 0; i < 1024; ++i) {
                const double want = std::clamp((*sig)[1024 * f + i], -32768.0, 32767.0);
                err += (out[i] - want) * (out[i] - want);
                energy += want * want;
                saturated += out[i] == 32767 || out[i] == -32768;
            }
        }
        // Within the low-pass of the signal (the mix's clipping has lines
        // above 15 kHz) and the rounding: 25 dB below the signal or better.
        EXPECT_LT(10 * std::log10(err / energy), -25.0);
        if (sig == &square) EXPECT_GT(saturated, 1000);  // its overshoot is limited, not wrapped
    }
}

TEST(BsacSynthesis, ShortWindowsStartLaterUntilALongStartFrame) {
    // A single impulse-like short spectrum: find where window 0 begins.
    auto first_nonzero = [](const std::vector<int16_t>& v) {
        for (int i = 0; i < 1024; ++i)
            if (v[i]) return i;
        return 1024;
    };
    std::vector<int32_t> S(1024, 0);
    for (int k = 0; k < 8; ++k) S[k] = 400000;
    {
        synth_t s;  // straight after a reset
        EXPECT_EQ(first_nonzero(s.run(S, bsac::EIGHT_SHORT)) / 64, 512 / 64);
    }
    {
        synth_t s;
        s.run(std::vector<int32_t>(1024, 0), bsac::LONG_START);
        EXPECT_EQ(s.d.short_start, 0);
        EXPECT_EQ(first_nonzero(s.run(S, bsac::EIGHT_SHORT)) / 64, 448 / 64);
    }
}

TEST(BsacSynthesis, ShortWindowTailsArePlayedOnce) {
    // The last short window of a frame straight after a reset reaches
    // beyond sample 1599 of the timeline: its tail plays in the next frame
    // and never again, whatever frames follow.
    synth_t s;
    std::vector<int32_t> S(1024, 0), zero(1024, 0);
    for (int k = 0; k < 8; ++k) S[7 * 128 + k] = 400000;
    s.run(S, bsac::EIGHT_SHORT);
    const std::vector<int16_t> tail = s.run(zero, bsac::LONG_START);
    EXPECT_TRUE(std::any_of(tail.begin() + 576, tail.begin() + 640, [](int16_t v) { return v != 0; }));
    for (int seq : {bsac::EIGHT_SHORT, bsac::ONLY_LONG}) {
        const std::vector<int16_t> out = s.run(zero, seq);
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[i], 0) << "sequence " << seq << " sample " << i;
    }
}

TEST(BsacSynthesis, LongStopIgnoresTheOverlapBeyondItsSlope) {
    synth_t s;
    std::vector<int32_t> X(1024, 0);
    for (int k = 0; k < 64; ++k) X[k] = 300000;
    s.run(X, bsac::ONLY_LONG);  // leaves a tail over the whole next frame
    std::vector<int16_t> out = s.run(std::vector<int32_t>(1024, 0), bsac::LONG_STOP);
    bool before = false;
    for (int i = 0; i < 576; ++i) before = before || out[i] != 0;
    EXPECT_TRUE(before);
    for (int i = 576; i < 1024; ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST(BsacSynthesis, KbdAndSineFramesJoinWithoutSeams) {
    // A steady cosine coded in consecutive frames of either shape comes out
    // as the same steady signal: perfect reconstruction across shape changes.
    synth_t s;
    const int shapes[] = {0, 1, 1, 0, 1, 0, 0};
    std::vector<int32_t> X(1024, 0);
    X[40] = 2000000;
    std::vector<int16_t> prev;
    for (int f = 0; f < 7; ++f) {
        std::vector<int16_t> out = s.run(X, bsac::ONLY_LONG, shapes[f]);
        if (f >= 2) {
            // Same spectrum each frame: the steady state repeats with the
            // frame's phase; the energy stays the same.
            double e0 = 0, e1 = 0;
            for (int i = 0; i < 1024; ++i) {
                e0 += static_cast<double>(prev[i]) * prev[i];
                e1 += static_cast<double>(out[i]) * out[i];
            }
            EXPECT_NEAR(e1 / e0, 1.0, 0.02) << f;
        }
        prev = out;
    }
}

// The band layouts of 960-line frames, against the standard's figures: the
// number of 960-line and 120-line bands per sampling rate, and band edges
// shared with the 1024-line layout up to the frame's top line. The layer
// rates follow the frame size too.
TEST(BsacRateTables, FramesOf960LinesTakeThe960And120LineBands) {
    struct case_t {
        int32_t rate;
        int long_bands, short_bands;   // 960-line and 120-line windows
        int long1024, short128;        // 1024-line and 128-line windows
        int tail[3];                   // the last three long band tops at 960
        int32_t layer0_960;            // layer 0's bits per channel at 960
    };
    const case_t cases[] = {
        {96000, 40, 12, 41, 12, {832, 896, 960}, 160},   {88200, 40, 12, 41, 12, {832, 896, 960}, 168},
        {64000, 46, 12, 47, 12, {904, 944, 960}, 240},   {48000, 49, 14, 49, 14, {896, 928, 960}, 320},
        {44100, 49, 14, 49, 14, {896, 928, 960}, 344},   {32000, 49, 14, 51, 14, {896, 928, 960}, 480},
        {24000, 46, 15, 47, 15, {832, 896, 960}, 640},   {22050, 46, 15, 47, 15, {832, 896, 960}, 696},
        {16000, 42, 15, 43, 15, {832, 896, 960}, 960},   {12000, 42, 15, 43, 15, {832, 896, 960}, 1280},
        {11025, 42, 15, 43, 15, {832, 896, 960}, 1392},  {8000, 40, 15, 40, 15, {880, 944, 960}, 1920},
        // 7350 Hz has no row: the 48 kHz bands.
        {7350, 49, 14, 49, 14, {896, 928, 960}, 2088},
    };
    const bsac::frame_t saved = bsac::g_frame;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.rate);
        bsac_rate_tables(c.rate, 1024);
        const bsac::frame_t f1024 = bsac::g_frame;
        ASSERT_EQ(f1024.long_count, c.long1024);
        ASSERT_EQ(f1024.short_count, c.short128);
        EXPECT_EQ(f1024.long_off[c.long1024], 1024);
        EXPECT_EQ(f1024.short_off[c.short128], 128);

        bsac_rate_tables(c.rate, 960);
        const bsac::frame_t& f = bsac::g_frame;
        ASSERT_EQ(f.long_count, c.long_bands);
        ASSERT_EQ(f.short_count, c.short_bands);
        EXPECT_EQ(f.long_off[0], 0);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f.long_off[c.long_bands - 2 + k], c.tail[k]) << k;
        EXPECT_EQ(f.short_off[c.short_bands], 120);
        // Every edge below the top one is the 1024-line layout's.
        for (int b = 0; b < c.long_bands; ++b) EXPECT_EQ(f.long_off[b], f1024.long_off[b]) << b;
        for (int b = 0; b < c.short_bands; ++b) EXPECT_EQ(f.short_off[b], f1024.short_off[b]) << b;
        // Nothing beyond the top edge.
        for (int b = c.long_bands + 1; b < 52; ++b) EXPECT_EQ(f.long_off[b], 0) << b;
        // (16000 + 1000 i) x 960 / rate, truncated to a multiple of 8.
        EXPECT_EQ(bsac::g_layer_rate[0], c.layer0_960);
        EXPECT_EQ(bsac::g_layer_rate[48], static_cast<int32_t>(64000.0 * 960 / c.rate) & ~7);
    }
    // Any other frame size has no bands.
    bsac_rate_tables(48000, 512);
    EXPECT_EQ(bsac::g_frame.long_count, 0);
    EXPECT_EQ(bsac::g_frame.short_count, 0);
    for (int b = 0; b < 52; ++b) EXPECT_EQ(bsac::g_frame.long_off[b], 0) << b;
    bsac_rate_tables(48000, 1024);
    bsac::g_frame = saved;
}

// The frame size the decoder holds reaches the tables on the first frame
// after a reset. No stream tells the decoder of 960-line frames (the set
// command always stores 1024), so the instance's field is written here
// directly: units then decode with the 960-line bands and layer rates, and
// a reset with 1024 back gives the 1024-line ones again.
TEST(BsacRateTables, TheInstancesFrameSizeSelectsTheBandsAfterAReset) {
    stream_t s = load("bsac_48k_stereo_64k_long");
    ASSERT_TRUE(s.ok);
    decoder_t dec;
    dec.open(2, 3);
    for (int size : {960, 1024}) {
        SCOPED_TRACE(size);
        bsac_reset(&dec.d);
        dec.d.frame_size = static_cast<int16_t>(size);
        std::vector<int16_t> pcm;
        for (size_t i = 0; i < 40; ++i) ASSERT_EQ(bsactool::decode_unit(&dec.d, s.units[i], 2, pcm), 0) << i;
        EXPECT_EQ(pcm.size(), 40u * 2048u);
        EXPECT_EQ(bsac::g_frame.long_count, 49);
        EXPECT_EQ(bsac::g_frame.long_off[49], size);
        EXPECT_EQ(bsac::g_frame.short_off[14], size / 8);
        EXPECT_EQ(bsac::g_layer_rate[0], size == 960 ? 320 : 336);
    }
}
