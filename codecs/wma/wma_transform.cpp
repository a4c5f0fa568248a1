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

// Twiddle e^(-2 pi i k / 2048) for k < 2048 from the half-circle table.
inline void twiddle(int k, int32_t& c, int32_t& s) {
    if (k < 1024) {
        c = kTwiddle[2 * k];
        s = kTwiddle[2 * k + 1];
    } else {
        c = -kTwiddle[2 * (k - 1024)];
        s = -kTwiddle[2 * (k - 1024) + 1];
    }
}

inline void cmul(int32_t& r, int32_t& i, int32_t c, int32_t s) {
    int32_t a = mul31(r, c) - mul31(i, s);
    i = mul31(r, s) + mul31(i, c);
    r = a;
}

// In-place complex FFT of m points (interleaved re, im), e^(-2 pi i jk/m),
// decimation in frequency; every radix-2 step halves, so the result is scaled
// by 1/m. A radix-4 stage does the work of two radix-2 stages with the same
// output order.
void fft(int32_t* z, int m) {
    int len = m;
    if (log2i(m) & 1) {
        const int half = len / 2;
        const int step = 2048 / len;
        for (int j = 0; j < half; ++j) {
            int32_t c, s;
            twiddle(j * step, c, s);
            int32_t* a = z + 2 * j;
            int32_t* b = a + 2 * half;
            int32_t ar = a[0], ai = a[1], br = b[0], bi = b[1];
            a[0] = half_sum(ar, br);
            a[1] = half_sum(ai, bi);
            int32_t dr = half_diff(ar, br), di = half_diff(ai, bi);
            cmul(dr, di, c, s);
            b[0] = dr;
            b[1] = di;
        }
        len = half;
    }
    for (; len >= 4; len >>= 2) {
        const int q = len / 4;
        const int step = 2048 / len;
        for (int j = 0; j < q; ++j) {
            int32_t c1, s1, c2, s2, c3, s3;
            twiddle(j * step, c1, s1);
            twiddle(2 * j * step, c2, s2);
            twiddle(3 * j * step, c3, s3);
            for (int g = 0; g < m; g += len) {
                int32_t* p0 = z + 2 * (g + j);
                int32_t* p1 = p0 + 2 * q;
                int32_t* p2 = p1 + 2 * q;
                int32_t* p3 = p2 + 2 * q;
                int32_t t0r = half_sum(p0[0], p2[0]), t0i = half_sum(p0[1], p2[1]);
                int32_t t1r = half_diff(p0[0], p2[0]), t1i = half_diff(p0[1], p2[1]);
                int32_t t2r = half_sum(p1[0], p3[0]), t2i = half_sum(p1[1], p3[1]);
                // (a1 - a3) times -i.
                int32_t t3r = half_diff(p1[1], p3[1]), t3i = half_diff(p3[0], p1[0]);
                p0[0] = half_sum(t0r, t2r);
                p0[1] = half_sum(t0i, t2i);
                int32_t yr = half_diff(t0r, t2r), yi = half_diff(t0i, t2i);
                int32_t ur = half_sum(t1r, t3r), ui = half_sum(t1i, t3i);
                int32_t vr = half_diff(t1r, t3r), vi = half_diff(t1i, t3i);
                if (j != 0) {
                    cmul(yr, yi, c2, s2);
                    cmul(ur, ui, c1, s1);
                    cmul(vr, vi, c3, s3);
                }
                p1[0] = yr;
                p1[1] = yi;
                p2[0] = ur;
                p2[1] = ui;
                p3[0] = vr;
                p3[1] = vi;
            }
        }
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
