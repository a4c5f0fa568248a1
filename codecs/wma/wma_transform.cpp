#include "codecs/wma/wma_transform.hpp"

#include "codecs/wma/wma_codes.hpp"

namespace wma {

namespace {

inline int32_t mul31(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 31); }
inline int32_t mul32(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 32); }

int log2i(int n) {
    int r = 0;
    while ((1 << r) < n) ++r;
    return r;
}

// In-place complex FFT of m points (interleaved re, im), e^(-2 pi i jk/m),
// decimation in frequency; every stage halves, so the result is scaled by 1/m.
void fft(int32_t* z, int m) {
    for (int len = m; len >= 2; len >>= 1) {
        int half = len / 2;
        int stride = 2048 / len;
        for (int g = 0; g < m; g += len) {
            int32_t* a = z + 2 * g;
            int32_t* b = a + 2 * half;
            for (int j = 0; j < half; ++j) {
                int32_t ar = a[2 * j], ai = a[2 * j + 1], br = b[2 * j], bi = b[2 * j + 1];
                a[2 * j] = static_cast<int32_t>((int64_t{ar} + br) >> 1);
                a[2 * j + 1] = static_cast<int32_t>((int64_t{ai} + bi) >> 1);
                int32_t dr = static_cast<int32_t>((int64_t{ar} - br) >> 1);
                int32_t di = static_cast<int32_t>((int64_t{ai} - bi) >> 1);
                if (j == 0) {
                    b[0] = dr;
                    b[1] = di;
                } else {
                    int32_t c = kTwiddle[2 * j * stride], s = kTwiddle[2 * j * stride + 1];
                    b[2 * j] = mul31(dr, c) - mul31(di, s);
                    b[2 * j + 1] = mul31(dr, s) + mul31(di, c);
                }
            }
        }
    }
    // Bit-reversal permutation.
    int bits = log2i(m);
    for (int i = 0; i < m; ++i) {
        int r = 0;
        for (int k = 0; k < bits; ++k) r |= ((i >> k) & 1) << (bits - 1 - k);
        if (r > i) {
            int32_t t0 = z[2 * i], t1 = z[2 * i + 1];
            z[2 * i] = z[2 * r];
            z[2 * i + 1] = z[2 * r + 1];
            z[2 * r] = t0;
            z[2 * r + 1] = t1;
        }
    }
}

}  // namespace

void wma_dct4(int32_t* x, int n) {
    static int32_t z[4096];
    int m = n / 2;
    const int32_t* rot = kRotation + kRotationOffset[log2i(n) - 6];
    const int32_t* post = kPostRotation + kRotationOffset[log2i(n) - 6];
    for (int k = 0; k < m; ++k) {
        int32_t yr = x[2 * k], yi = x[n - 1 - 2 * k];
        int32_t c = rot[2 * k], s = rot[2 * k + 1];
        z[2 * k] = mul32(yr, c) - mul32(yi, s);
        z[2 * k + 1] = mul32(yr, s) + mul32(yi, c);
    }
    fft(z, m);
    for (int l = 0; l < m; ++l) {
        int32_t zr = z[2 * l], zi = z[2 * l + 1];
        int32_t c = post[2 * l], s = post[2 * l + 1];
        int32_t ur = mul31(zr, c) - mul31(zi, s);
        int32_t ui = mul31(zr, s) + mul31(zi, c);
        x[2 * l] = ur;
        x[n - 1 - 2 * l] = -ui;
    }
}

}  // namespace wma
