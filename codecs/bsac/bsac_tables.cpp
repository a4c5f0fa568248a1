// Constant and once-built tables of the BSAC decoder: band layouts per
// sampling rate, gains, the 4/3-power table, windows and twiddles.
#include <cmath>

#include "codecs/bsac/bsac_internal.hpp"

namespace bsac {

// Scale-factor band tops for 1024-line and 128-line windows per
// sampling-frequency index (0 = 96000 Hz ... 11 = 8000 Hz).
const band_row_t kBandRows[13] = {
    {96000, 41, {4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  64,  72,  80,  88,  96,  108, 120,
                 132, 144, 156, 172, 188, 212, 240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024},
     12, {4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128}},
    {88200, 41, {4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  64,  72,  80,  88,  96,  108, 120,
                 132, 144, 156, 172, 188, 212, 240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024},
     12, {4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128}},
    {64000, 47, {4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  64,  72,
                 80,  88,  100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384, 424,
                 464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024},
     12, {4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128}},
    {48000, 49, {4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,  96,
                 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448, 480,
                 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024},
     14, {4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128}},
    {44100, 49, {4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,  96,
                 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448, 480,
                 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024},
     14, {4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128}},
    {32000, 51, {4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,  96,
                 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448, 480,
                 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024},
     14, {4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128}},
    {24000, 47, {4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  76,  84,
                 92,  100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284, 308,
                 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024},
     15, {4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128}},
    {22050, 47, {4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  76,  84,
                 92,  100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284, 308,
                 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024},
     15, {4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128}},
    {16000, 43, {8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124, 136,
                 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368, 396,
                 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024},
     15, {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128}},
    {12000, 43, {8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124, 136,
                 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368, 396,
                 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024},
     15, {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128}},
    {11025, 43, {8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124, 136,
                 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368, 396,
                 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024},
     15, {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128}},
    {8000, 40, {12,  24,  36,  48,  60,  72,  84,  96,  108, 120, 132, 144, 156, 172,
                188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420, 448,
                476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024},
     15, {4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128}},
    {0, 0, {}, 0, {}},
};

const int32_t kPow43Scale[16] = {268435455, 106528681, 42275935, 16777215, 6658042, 2642245, 1048575, 416127,
                                 165140,    65536,     26007,    10321,    4096,    1625,    645,     256};

const int8_t kTnsMaxBandLong[13] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39, 39};
const int8_t kTnsMaxBandShort[13] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};

namespace {

// Uniform models of 2^bits symbols, cumulative frequencies out of 16384.
uint16_t g_uniform[10][513];

int16_t q15(double v) {
    double r = std::floor(v * 32767.0);
    if (r > 32767) r = 32767;
    if (r < -32768) r = -32768;
    return static_cast<int16_t>(r);
}

double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// Rising half (n values) of the Kaiser-Bessel-derived window of length 2n.
void kbd_half(int16_t* out, int n, double alpha) {
    double w[1025];
    double total = 0.0;
    for (int j = 0; j <= n; ++j) {
        double r = (2.0 * j - n) / n;
        w[j] = bessel_i0(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
        total += w[j];
    }
    double acc = 0.0;
    for (int j = 0; j < n; ++j) {
        acc += w[j];
        out[j] = q15(std::sqrt(acc / total));
    }
}

filter_tables_t g_tab;

void build() {
    filter_tables_t& t = g_tab;
    for (int n = 0; n < 1024; ++n) t.sine_long[n] = q15(std::sin(M_PI * (n + 0.5) / 2048.0));
    for (int n = 0; n < 128; ++n) t.sine_short[n] = q15(std::sin(M_PI * (n + 0.5) / 256.0));
    kbd_half(t.kbd_long, 1024, 4.0);
    kbd_half(t.kbd_short, 128, 6.0);
    for (int s = 0; s < 2; ++s) {
        const int16_t* sh = s ? t.kbd_short : t.sine_short;
        for (int n = 0; n < 1024; ++n) t.edge[s][n] = n < 448 ? 0 : n < 576 ? sh[n - 448] : 32767;
    }
    for (int n = 0; n < 512; ++n) {
        double a = 2.0 * M_PI * (n + 0.125) / 2048.0;
        t.pre_long[n][0] = q15(std::cos(a));
        t.pre_long[n][1] = q15(std::sin(a));
    }
    for (int n = 0; n < 64; ++n) {
        double a = 2.0 * M_PI * (n + 0.125) / 256.0;
        t.pre_short[n][0] = q15(std::cos(a));
        t.pre_short[n][1] = q15(std::sin(a));
    }
    for (int n = 0; n < 384; ++n) {
        double a = 2.0 * M_PI * n / 512.0;
        t.fft512[n][0] = static_cast<int16_t>(std::lround(32767.0 * std::cos(a)));
        t.fft512[n][1] = static_cast<int16_t>(std::lround(-32767.0 * std::sin(a)));
    }
    for (int n = 0; n < 48; ++n) {
        double a = 2.0 * M_PI * n / 64.0;
        t.fft64[n][0] = static_cast<int16_t>(std::lround(32767.0 * std::cos(a)));
        t.fft64[n][1] = static_cast<int16_t>(std::lround(-32767.0 * std::sin(a)));
    }
    // Inverse quantisation of TNS coefficients: sin(c / q), Q15.
    for (int res = 0; res < 2; ++res) {
        int r = res + 3;
        for (int c = -8; c < 8; ++c) {
            double q = (c >= 0 ? (std::ldexp(1.0, r - 1) - 0.5) : (std::ldexp(1.0, r - 1) + 0.5)) / (M_PI / 2.0);
            double k = std::sin(c / q) * 32768.0;
            long v = std::lround(k);
            if (v > 32767) v = 32767;
            t.tns_coef[res][c + 8] = static_cast<int16_t>(v);
        }
    }
    for (int i = 0; i < 128; ++i) {
        double g = std::floor(8.0 * std::pow(2.0, i / 4.0));
        t.gain[i] = g >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(g);
    }
    // 0.2 % above the exact curve: the three truncating steps of the inverse
    // quantisation then land on the exact value for small integers.
    for (int i = 0; i <= 128; ++i)
        t.pow43[i] = static_cast<int16_t>(std::lround(std::pow(256.0 + 2.0 * i, 4.0 / 3.0) * 1.002));
    for (int e = 0; e < 64; ++e) t.intensity[e] = static_cast<int16_t>(std::lround(16384.0 * std::pow(2.0, -(e - 3) / 4.0)));
    for (int b = 1; b <= 9; ++b) {
        int n = 1 << b;
        for (int s = 0; s < n; ++s) g_uniform[b][s] = static_cast<uint16_t>(16384 - (16384 / n) * (s + 1));
    }
}

// The tables are built once, by the first caller (callers in other threads
// wait for it), and only read after that; later calls cost one test.
inline void ensure_built() {
    [[maybe_unused]] static const bool built = [] {
        build();
        return true;
    }();
}

}  // namespace

const filter_tables_t& filter_tables() {
    ensure_built();
    return g_tab;
}

const uint16_t* uniform_model(int bits) {
    ensure_built();
    if (bits < 1) bits = 1;
    if (bits > 9) bits = 9;
    return g_uniform[bits];
}

int check_tables() {
    const filter_tables_t& t = filter_tables();
    int check = 0;
    // Band rows: counts, rising tops ending at the frame's width.
    for (int r = 0; r < 12; ++r) {
        const band_row_t& row = kBandRows[r];
        ++check;
        if (row.long_count < 40 || row.long_count > kMaxLongBands || row.short_count < 12 ||
            row.short_count > kMaxShortBands)
            return check;
        ++check;
        if (row.long_tops[row.long_count - 1] != 1024 || row.short_tops[row.short_count - 1] != 128) return check;
        ++check;
        for (int b = 1; b < row.long_count; ++b)
            if (row.long_tops[b] <= row.long_tops[b - 1]) return check;
        for (int b = 1; b < row.short_count; ++b)
            if (row.short_tops[b] <= row.short_tops[b - 1]) return check;
    }
    ++check;
    if (kBandRows[12].rate != 0) return check;
    // Multi-symbol models: decreasing cumulative frequencies ending in 0.
    for (int b = 1; b <= 9; ++b) {
        const uint16_t* m = uniform_model(b);
        ++check;
        int n = 1 << b;
        if (m[n - 1] != 0 || m[0] >= 16384) return check;
        for (int s = 1; s < n; ++s)
            if (m[s] >= m[s - 1]) return check;
    }
    // Spot values of the arithmetic tables.
    ++check;
    if (t.gain[0] != 8 || t.gain[1] != 9 || t.gain[4] != 16 || t.gain[111] >= 2147483647 || t.gain[112] != 2147483647)
        return check;
    ++check;
    for (int i = 0; i <= 128; ++i) {
        double ref = std::pow(256.0 + 2.0 * i, 4.0 / 3.0);
        if (std::fabs(t.pow43[i] - ref) > ref * 0.0025) return check;
    }
    ++check;
    if (t.intensity[0] != 27554 || t.intensity[1] != 23170 || t.intensity[3] != 16384) return check;
    ++check;
    for (int k = 0; k < 16; ++k) {
        double ref = std::ldexp(1.0, 28) * std::pow(2.0, -4.0 * k / 3.0);
        if (std::fabs(kPow43Scale[k] - ref) > 1.0 + ref * 1e-6) return check;
    }
    return 0;
}

}  // namespace bsac
