// The fixed-point DCT-IV against a direct evaluation in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "codecs/wma/wma_transform.hpp"

using namespace wma;

TEST(WmaTransform, MatchesDirectDct4) {
    for (int n : {64, 128, 256, 512, 1024, 2048, 4096}) {
        SCOPED_TRACE(n);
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
}
