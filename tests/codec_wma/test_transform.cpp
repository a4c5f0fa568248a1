// The inverse transform against a direct DCT-IV in floating point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "codecs/wma/wma_codes.hpp"
#include "codecs/wma/wma_core.hpp"

TEST(WmaTransform, MatchesTheDctIvAtEverySizeAndScale) {
    std::mt19937 rng(11);
    for (int n = 128; n <= 2048; n *= 2)
        for (double s : {2.0 / n, std::sqrt(2.0 / 2048)}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " s " << s);
            std::vector<int32_t> x(static_cast<size_t>(n));
            std::vector<double> in(static_cast<size_t>(n));
            // A few strong lines over a low floor, as real spectra look.
            for (int k = 0; k < n; ++k) in[static_cast<size_t>(k)] = static_cast<double>(static_cast<int>(rng() % 20001) - 10000);
            for (int t = 0; t < 4; ++t) in[rng() % static_cast<uint32_t>(n)] = 3e7 * (t & 1 ? 1 : -1);
            for (int k = 0; k < n; ++k) x[static_cast<size_t>(k)] = static_cast<int32_t>(in[static_cast<size_t>(k)]);
            wma::wma_inverse_transform(x.data(), n, s);  // in place
            double err = 0, sig = 0;
            for (int j = 0; j < n; ++j) {
                double v = 0;
                for (int k = 0; k < n; ++k) v += in[static_cast<size_t>(k)] * std::cos(M_PI / n * (j + 0.5) * (k + 0.5));
                v *= s;
                err += (x[static_cast<size_t>(j)] - v) * (x[static_cast<size_t>(j)] - v);
                sig += v * v;
            }
            // Each FFT stage but the last halves its inputs: the result keeps
            // about 2^31 / n of range; the error stays 70 dB down or more.
            EXPECT_LT(10 * std::log10(err / sig), -70.0);
        }
}

// The LSP envelope in fixed point against |A(w)|^(-1/2) in floating point, for
// random codes (the extremes of every row included) at every evaluation size
// and at fewer frequencies than the size: each value within 0.1 % of the
// envelope's maximum, and the maximum itself at full scale.
TEST(WmaTransform, LspEnvelopeFollowsThePredictionPolynomial) {
    std::mt19937 rng(7);
    const int rows[10] = {8, 16, 16, 16, 16, 16, 16, 16, 8, 8};
    for (int trial = 0; trial < 12; ++trial)
        for (int E = 128; E <= 2048; E *= 2) {
            const int n = trial % 3 == 2 ? E / 2 : E;
            int codes[10];
            for (int i = 0; i < 10; ++i)
                codes[i] = trial == 0 ? 0 : trial == 1 ? rows[i] - 1 : static_cast<int>(rng() % static_cast<uint32_t>(rows[i]));
            SCOPED_TRACE(testing::Message() << "trial " << trial << " E " << E << " n " << n);
            // A = (P + Q) / 2 from the codebook in floating point.
            std::vector<double> p = {1, 1}, q = {1, -1};
            for (int i = 0; i < 10; ++i) {
                std::vector<double>& v = (i & 1) ? q : p;
                std::vector<double> next(v.size() + 2, 0.0);
                for (size_t k = 0; k < v.size(); ++k) {
                    next[k] += v[k];
                    next[k + 1] += v[k] * wma::kLspCodebook[i][codes[i]];
                    next[k + 2] += v[k];
                }
                v = next;
            }
            std::vector<double> env(static_cast<size_t>(n));
            double top = 0;
            for (int i = 0; i < n; ++i) {
                double re = 0, im = 0;
                for (int k = 0; k < 11; ++k) {
                    const double a = (p[static_cast<size_t>(k)] + q[static_cast<size_t>(k)]) / 2, w = M_PI * i * k / E;
                    re += a * std::cos(w);
                    im -= a * std::sin(w);
                }
                env[static_cast<size_t>(i)] = std::pow(re * re + im * im, -0.25);
                top = std::max(top, env[static_cast<size_t>(i)]);
            }
            std::vector<int32_t> rel(static_cast<size_t>(n), -1);
            ASSERT_EQ(wma::wma_lsp_envelope(codes, E, n, rel.data()), wma::WMA_OK);
            double worst = 0;
            int32_t peak = 0;
            for (int i = 0; i < n; ++i) {
                worst = std::max(worst, std::fabs(rel[static_cast<size_t>(i)] / 2147483648.0 - env[static_cast<size_t>(i)] / top));
                peak = std::max(peak, rel[static_cast<size_t>(i)]);
            }
            EXPECT_LT(worst, 1e-3);
            EXPECT_GT(peak, 0x7FF00000);
        }
}
