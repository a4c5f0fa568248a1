// The integer filterbank against a double-precision inverse MDCT with the
// same windows and overlap-add: within the rounding of its Q15 tables and
// 16-bit samples.
#include <gtest/gtest.h>

#include <cmath>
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
        bsac::rate_tables(48000, 1024);
        d.first_frame = 0;
    }
    // One channel-0 frame of spectrum X (window order) with the given window.
    std::vector<int16_t> run(const std::vector<int32_t>& X, int seq, int shape = 0) {
        std::copy(X.begin(), X.end(), d.spectrum[0]);
        d.window_sequence[0] = static_cast<uint8_t>(seq);
        d.window_shape[0][0] = static_cast<int16_t>(shape);
        bsac::synthesis(&d, 0);
        std::vector<int16_t> out(1024);
        for (int i = 0; i < 1024; ++i) out[i] = store.pcm[2 * i];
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
            std::vector<int16_t> out(n);
            bsac::imdct_block(X.data(), out.data(), n);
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
    X[3] = 2000000000;
    X[7] = -2000000000;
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
        for (int k = 0; k < 4; ++k) S[128 * w + k] = 60000000;
    std::vector<int16_t> out = s.run(S, bsac::EIGHT_SHORT);
    std::vector<int16_t> out2 = s.run(S, bsac::EIGHT_SHORT);
    double ref = std::fabs(static_cast<double>(out2[600]));
    for (int i = 600; i < 1000; ++i) ASSERT_GE(out2[i] * static_cast<double>(out2[i - 128]), 0.0) << i;
    EXPECT_GT(ref, 0);
}

TEST(BsacSynthesis, OverloadCountsValuesFromHalfFullScale) {
    // A silent frame plays the overlap it finds: 128 values at half full
    // scale or beyond (or one beyond full scale) mark it damaged, one fewer
    // or one unit smaller does not; long frames add the overlap to their
    // first half, eight short ones play its first 448 values as they are.
    struct case_t {
        int seq, count, value;
        bool damaged;
    };
    const case_t cases[] = {
        {bsac::ONLY_LONG, 128, -16384, true},   {bsac::ONLY_LONG, 128, -16383, false},
        {bsac::ONLY_LONG, 127, 16384, false},   {bsac::ONLY_LONG, 128, 16384, true},
        {bsac::EIGHT_SHORT, 128, -16384, true}, {bsac::EIGHT_SHORT, 128, 16383, false},
        {bsac::EIGHT_SHORT, 1, -32768, false},  {bsac::LONG_STOP, 128, 16384, true},
    };
    for (const case_t& c : cases) {
        synth_t s;
        s.d.short_start = 0;
        std::fill(s.d.overlap[0], s.d.overlap[0] + 2048, int16_t{0});
        for (int i = 0; i < c.count; ++i) s.d.overlap[0][i] = static_cast<int16_t>(c.value);
        std::fill(s.d.spectrum[0], s.d.spectrum[0] + 1024, 0);
        s.d.window_sequence[0] = static_cast<uint8_t>(c.seq);
        s.d.window_shape[0][0] = 0;
        EXPECT_EQ(bsac::synthesis(&s.d, 0), c.damaged) << c.seq << " " << c.count << " x " << c.value;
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
