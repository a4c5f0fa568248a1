// The fixed-point DCT-IV against a direct evaluation in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "codecs/wma/wma_transform.hpp"

using namespace wma;

TEST(WmaTransform, MatchesDirectDct4) {
    for (int level : {0, 1})
    for (int n : {64, 128, 256, 512, 1024, 2048, 4096}) {
        SCOPED_TRACE(n);
        SCOPED_TRACE(wma_transform_select(level));
        std::vector<int32_t> y(n);
        uint32_t seed = 12345;
        for (int k = 0; k < n; ++k) {
            seed = seed * 1664525u + 1013904223u;
            // Mostly small values with a few loud lines, as in real spectra.
            int32_t v = static_cast<int32_t>(seed >> 8) - (1 << 23);
            y[k] = (k % 37 == 3) ? v * 32 : v / 4;
        }
        std::vector<int32_t> x = y;
        wma_dct4(x.data(), n);
        double err2 = 0, maxerr = 0;
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int k = 0; k < n; ++k) s += y[k] * std::cos(M_PI / n * (j + 0.5) * (k + 0.5));
            s /= n;
            double e = x[j] - s;
            err2 += e * e;
            maxerr = std::max(maxerr, std::fabs(e));
        }
        // The values are in 1/16 of a PCM step: well under one step of error.
        EXPECT_LT(std::sqrt(err2 / n), 4.0);
        EXPECT_LT(maxerr, 16.0);
    }
    wma_transform_select(1);
}

// The vector code must give the portable code's bits for every size, also
// for full-scale input, and it must be the one chosen by default.
TEST(WmaTransform, VectorCodeGivesThePortableBits) {
    const int level = wma_transform_select(1);
    if (level == 0) GTEST_SKIP() << "no AVX2 on this processor";
    for (int n : {64, 128, 256, 512, 1024, 2048, 4096}) {
        SCOPED_TRACE(n);
        for (int pattern = 0; pattern < 3; ++pattern) {
            std::vector<int32_t> y(n);
            uint32_t seed = 777u + static_cast<uint32_t>(n + pattern);
            for (int k = 0; k < n; ++k) {
                seed = seed * 1664525u + 1013904223u;
                const int32_t r = static_cast<int32_t>(seed) >> 2;  // full range, below 2^30
                y[k] = pattern == 0 ? r : pattern == 1 ? ((k & 1) ? (1 << 30) : -(1 << 30)) : r >> 12;
            }
            std::vector<int32_t> portable = y, vector = y;
            wma_transform_select(0);
            wma_dct4(portable.data(), n);
            wma_transform_select(1);
            wma_dct4(vector.data(), n);
            ASSERT_EQ(portable, vector);
        }
    }
}

// The unfolding and the window slopes: vector and portable code alike, and
// the portable code as the definition says, also for counts with a tail.
TEST(WmaTransform, UnfoldAndWindowSlopesGiveThePortableBits) {
    const bool vector = wma_transform_select(1) == 1;
    for (int n : {64, 256, 2048}) {
        SCOPED_TRACE(n);
        std::vector<int32_t> x(n), w(n);
        uint32_t seed = 99u + static_cast<uint32_t>(n);
        for (int i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            x[i] = static_cast<int32_t>(seed) >> 2;
            w[i] = static_cast<int32_t>(seed >> 1);
        }
        std::vector<int32_t> y(2 * n);
        wma_transform_select(0);
        wma_unfold(y.data(), x.data(), n);
        for (int i = 0; i < 2 * n; ++i) {
            const int32_t want = i < n / 2 ? -x[n / 2 + i] : i < 3 * n / 2 ? x[3 * n / 2 - 1 - i] : x[i - 3 * n / 2];
            ASSERT_EQ(y[i], want) << i;
        }
        for (int count : {n, n - 3}) {
            std::vector<int32_t> rise0(count, 5), rise1(count, 5), fall0(count), fall1(count);
            wma_transform_select(0);
            wma_window_rise(rise0.data(), y.data(), w.data(), count);
            wma_window_fall(fall0.data(), y.data(), w.data() + count - 1, count);
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(rise0[i], 5 + static_cast<int32_t>((int64_t{y[i]} * w[i]) >> 31));
                ASSERT_EQ(fall0[i], static_cast<int32_t>((int64_t{y[i]} * w[count - 1 - i]) >> 31));
            }
            if (!vector) continue;
            std::vector<int32_t> y1(2 * n);
            wma_transform_select(1);
            wma_unfold(y1.data(), x.data(), n);
            ASSERT_EQ(y1, y);
            wma_window_rise(rise1.data(), y.data(), w.data(), count);
            wma_window_fall(fall1.data(), y.data(), w.data() + count - 1, count);
            ASSERT_EQ(rise1, rise0);
            ASSERT_EQ(fall1, fall0);
        }
    }
    wma_transform_select(1);
}

// The windowed overlap of one transform output, for every pair of slope
// lengths: the portable code (which reads the transform output in place)
// and the vector code give the bits of the step-by-step definition: unfold,
// rising slope added around n/2, the middle copied, falling slope around
// 3n/2, zeros after.
TEST(WmaTransform, WindowedOverlapGivesTheStepwiseBits) {
    for (int n : {64, 256, 2048}) {
        std::vector<int32_t> x(n), w(n), y(2 * n), scratch(2 * n);
        uint32_t seed = 5u + static_cast<uint32_t>(n);
        for (int i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            x[i] = static_cast<int32_t>(seed) >> 2;
            w[i] = static_cast<int32_t>(seed >> 1);
        }
        for (int l1 = 64; l1 <= n; l1 *= 2)
            for (int l2 = 64; l2 <= n; l2 *= 2) {
                SCOPED_TRACE(testing::Message() << n << " " << l1 << " " << l2);
                std::vector<int32_t> want(2 * n, 7);
                wma_transform_select(0);
                wma_unfold(y.data(), x.data(), n);
                const int r0 = (n - l1) / 2, r1 = (n + l1) / 2, f0 = n + (n - l2) / 2, f1 = n + (n + l2) / 2;
                for (int i = 0; i < l1; ++i) want[r0 + i] += static_cast<int32_t>((int64_t{y[r0 + i]} * w[i]) >> 31);
                for (int i = r1; i < f0; ++i) want[i] = y[i];
                for (int i = 0; i < l2; ++i)
                    want[f0 + i] = static_cast<int32_t>((int64_t{y[f0 + i]} * w[l2 - 1 - i]) >> 31);
                for (int i = f1; i < 2 * n; ++i) want[i] = 0;
                for (int level : {0, 1}) {
                    if (wma_transform_select(level) != level) continue;
                    std::vector<int32_t> o(2 * n, 7);
                    wma_window_add(o.data(), x.data(), n, w.data(), l1, w.data(), l2, scratch.data());
                    ASSERT_EQ(o, want) << "level " << level;
                }
            }
    }
    wma_transform_select(1);
}

// PCM output: rounded to nearest (halves up), saturated to 16 bits, the
// channels interleaved; the vector and the portable code alike, for counts
// with a tail that the vector code leaves to the portable loop.
TEST(WmaTransform, PcmRoundsSaturatesAndInterleaves) {
    struct pcm_case_t {
        int32_t in;     // 1/8 of a step
        int16_t want;
    };
    const pcm_case_t cases[] = {
        {0, 0},           {3, 0},           {4, 1},          {-4, 0},           {-5, -1},
        {12, 2},          {-12, -1},        {262139, 32767}, {262140, 32767},   {262144, 32767},
        {-262144, -32768}, {-262148, -32768}, {-262149, -32768}, {1 << 30, 32767}, {-(1 << 30), -32768},
        {262135, 32767},  {262131, 32766},  {-262140, -32767},
    };
    const int nc = static_cast<int>(std::size(cases));
    for (int level : {0, 1})
        for (int nch : {1, 2})
            for (int count : {1, 7, 8, 9, 17, 40}) {
                wma_transform_select(level);
                SCOPED_TRACE(testing::Message() << "level " << level << " channels " << nch << " count " << count);
                std::vector<int32_t> o0(count), o1(count);
                for (int i = 0; i < count; ++i) {
                    o0[i] = cases[i % nc].in;
                    o1[i] = cases[(i + 5) % nc].in;
                }
                std::vector<int16_t> pcm(static_cast<size_t>(count * nch) + 1, 0x5555);
                wma_pcm16(pcm.data(), o0.data(), o1.data(), nch, count, 3);
                for (int i = 0; i < count; ++i) {
                    EXPECT_EQ(pcm[i * nch], cases[i % nc].want) << "frame " << i << " in " << o0[i];
                    if (nch == 2) {
                        EXPECT_EQ(pcm[i * nch + 1], cases[(i + 5) % nc].want) << "frame " << i;
                    }
                }
                EXPECT_EQ(pcm[count * nch], 0x5555) << "written past the end";
            }
    wma_transform_select(1);
}

// The one-pass output step of a long block between long blocks: the bits of
// the windowed overlap, the PCM conversion and the saved half moved down,
// for both channel layouts, also where the PCM saturates.
TEST(WmaTransform, OnePassWindowPcmGivesTheStepwiseBits) {
    wma_transform_select(0);
    for (int n : {64, 256, 2048})
        for (int stride : {1, 2})
            for (int loud : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "n " << n << " stride " << stride << " loud " << loud);
                std::vector<int32_t> x(n), w(n), saved(2 * n, 0), scratch(2 * n);
                uint32_t seed = 99u + static_cast<uint32_t>(n * 4 + stride * 2 + loud);
                auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
                for (int i = 0; i < n; ++i) {
                    // Loud values drive the sums past 16 bits of PCM.
                    x[i] = static_cast<int32_t>(next()) >> (loud ? 2 : 12);
                    w[i] = static_cast<int32_t>(next() >> 1);
                    saved[i] = static_cast<int32_t>(next()) >> (loud ? 3 : 13);
                }
                // Stepwise: overlap into the frame output, PCM of its first
                // half, the second half becomes the saved half.
                std::vector<int32_t> o = saved;
                wma_window_add(o.data(), x.data(), n, w.data(), n, w.data(), n, scratch.data());
                std::vector<int16_t> mono(n);
                wma_pcm16(mono.data(), o.data(), nullptr, 1, n, 3);
                std::vector<int16_t> want(static_cast<size_t>(n) * stride, 0x1234);
                for (int i = 0; i < n; ++i) want[static_cast<size_t>(i) * stride] = mono[i];
                std::vector<int32_t> want_saved(2 * n, 0);
                std::copy(o.begin() + n, o.end(), want_saved.begin());

                std::vector<int16_t> pcm(static_cast<size_t>(n) * stride, 0x1234);
                std::vector<int32_t> got = saved;
                wma_window_pcm(pcm.data(), stride, got.data(), x.data(), n, w.data(), 3);
                ASSERT_EQ(pcm, want);
                ASSERT_EQ(got, want_saved);
                if (loud) {
                    EXPECT_TRUE(std::count(pcm.begin(), pcm.end(), 32767) > 0 &&
                                std::count(pcm.begin(), pcm.end(), -32768) > 0)
                        << "the loud case must reach both limits";
                }
            }
    wma_transform_select(1);
}
