// The inverse transform against a direct DCT-IV in floating point.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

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
