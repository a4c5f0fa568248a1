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

// Bit-reversed index of i among 2048 entries; shifted down for smaller sizes.
const uint16_t* reversal() {
    static uint16_t rev[2048];
    static bool built = false;
    if (!built) {
        for (int i = 0; i < 2048; ++i) {
            int r = 0;
            for (int k = 0; k < 11; ++k) r |= ((i >> k) & 1) << (10 - k);
            rev[i] = static_cast<uint16_t>(r);
        }
        built = true;
    }
    return rev;
}

inline int32_t half_sum(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} + b) >> 1); }
inline int32_t half_diff(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} - b) >> 1); }

// In-place complex FFT of m points (interleaved re, im), e^(-2 pi i jk/m),
// decimation in frequency; every stage halves, so the result is scaled by 1/m.
void fft(int32_t* z, int m) {
    for (int len = m; len >= 8; len >>= 1) {
        const int half = len / 2;
        const int step = 2 * (2048 / len);
        const int32_t* tw = kTwiddle;
        for (int j = 0; j < half; ++j, tw += step) {
            const int32_t c = tw[0], s = tw[1];
            for (int g = 0; g < m; g += len) {
                int32_t* a = z + 2 * (g + j);
                int32_t* b = a + 2 * half;
                int32_t ar = a[0], ai = a[1], br = b[0], bi = b[1];
                a[0] = half_sum(ar, br);
                a[1] = half_sum(ai, bi);
                int32_t dr = half_diff(ar, br), di = half_diff(ai, bi);
                b[0] = mul31(dr, c) - mul31(di, s);
                b[1] = mul31(dr, s) + mul31(di, c);
            }
        }
    }
    if (m >= 4) {
        // Twiddles 1 and -i.
        for (int g = 0; g < m; g += 4) {
            int32_t* p = z + 2 * g;
            int32_t r0 = p[0], i0 = p[1], r1 = p[2], i1 = p[3], r2 = p[4], i2 = p[5], r3 = p[6], i3 = p[7];
            p[0] = half_sum(r0, r2);
            p[1] = half_sum(i0, i2);
            p[2] = half_sum(r1, r3);
            p[3] = half_sum(i1, i3);
            p[4] = half_diff(r0, r2);
            p[5] = half_diff(i0, i2);
            p[6] = half_diff(i1, i3);
            p[7] = half_diff(r3, r1);
        }
    }
    for (int g = 0; g < m; g += 2) {
        int32_t* p = z + 2 * g;
        int32_t r0 = p[0], i0 = p[1], r1 = p[2], i1 = p[3];
        p[0] = half_sum(r0, r1);
        p[1] = half_sum(i0, i1);
        p[2] = half_diff(r0, r1);
        p[3] = half_diff(i0, i1);
    }
    // Bit-reversal permutation.
    const uint16_t* rev = reversal();
    const int shift = 11 - log2i(m);
    for (int i = 0; i < m; ++i) {
        int r = rev[i] >> shift;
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
