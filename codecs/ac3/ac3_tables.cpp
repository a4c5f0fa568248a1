// Tables of the AC-3 decoder. Values follow the published A/52 tables; the
// long ones are kept as run lengths or built from the formula behind them.
#include "codecs/ac3/ac3_tables.hpp"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace ac3 {

const int16_t kSlowDecay[4] = {0x0f, 0x11, 0x13, 0x15};
const int16_t kFastDecay[4] = {0x3f, 0x53, 0x67, 0x7b};
const int16_t kSlowGain[4] = {0x540, 0x4d8, 0x478, 0x410};
const int16_t kDbPerBit[4] = {0x000, 0x700, 0x900, 0xb00};
const int16_t kFloor[8] = {0x2f0, 0x2b0, 0x270, 0x230, 0x1f0, 0x170, 0x0f0, -0x800};
const int16_t kFastGain[8] = {0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400};
// deltba code -> mask change: codes 0..3 lower, 4..7 raise the mask.
const int16_t kDeltaBa[8] = {-512, -384, -256, -128, 128, 256, 384, 512};
const uint8_t kMantBits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

namespace {

// Nominal bit rates (kbit/s) of the frame-size codes, two codes per rate.
constexpr int kRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                            192, 224, 256, 320, 384, 448, 512, 576, 640};

// Band widths of the 50 critical bands as runs {count, width}.
constexpr int kBandRuns[5][2] = {{28, 1}, {7, 3}, {6, 6}, {4, 12}, {5, 24}};

// The log-addition table is non-increasing from 64 in steps of one: run
// lengths of the values 64, 63, ..., 1 (the rest of the 256 entries are 0).
constexpr uint8_t kLogAddRuns[64] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 2, 1, 1, 2, 1,
    1, 2, 1, 1, 2, 1, 2, 2, 1, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3,
    2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 8, 8, 11, 14, 19, 32};

// bap by address as runs {count, bap}.
constexpr uint8_t kBapRuns[16][2] = {{1, 0}, {5, 1}, {2, 2}, {3, 3}, {2, 4}, {2, 5}, {4, 6}, {4, 7},
                                     {4, 8}, {4, 9}, {4, 10}, {4, 11}, {4, 12}, {4, 13}, {8, 14}, {9, 15}};

// Absolute hearing threshold per band, in units of 16 (value / 16), for
// 48 kHz, 44.1 kHz and 32 kHz.
constexpr uint8_t kHearing16[3][kBands] = {
    {0x4d, 0x4d, 0x44, 0x40, 0x3e, 0x3c, 0x3b, 0x3b, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x39, 0x39, 0x39, 0x38,
     0x38, 0x37, 0x37, 0x36, 0x36, 0x35, 0x35, 0x34, 0x34, 0x33, 0x32, 0x31, 0x30, 0x2f, 0x2f, 0x2f, 0x2f,
     0x30, 0x31, 0x34, 0x39, 0x3e, 0x42, 0x46, 0x49, 0x4a, 0x46, 0x44, 0x44, 0x52, 0x80, 0x84, 0x84},
    {0x4f, 0x4f, 0x46, 0x41, 0x3e, 0x3d, 0x3c, 0x3b, 0x3b, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x39, 0x39, 0x39,
     0x38, 0x38, 0x38, 0x37, 0x37, 0x36, 0x36, 0x35, 0x35, 0x34, 0x34, 0x32, 0x31, 0x30, 0x2f, 0x2f, 0x2f,
     0x2f, 0x30, 0x32, 0x35, 0x39, 0x3e, 0x42, 0x45, 0x4a, 0x49, 0x46, 0x44, 0x48, 0x63, 0x84, 0x84},
    {0x58, 0x58, 0x4b, 0x45, 0x42, 0x3f, 0x3e, 0x3d, 0x3c, 0x3b, 0x3b, 0x3b, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a,
     0x3a, 0x3a, 0x3a, 0x39, 0x39, 0x39, 0x39, 0x38, 0x38, 0x38, 0x37, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31,
     0x30, 0x2f, 0x2f, 0x2f, 0x30, 0x31, 0x33, 0x35, 0x3c, 0x41, 0x47, 0x4a, 0x46, 0x44, 0x45, 0x4e}};

int32_t q31(double v) {
    double s = std::round(v * 2147483648.0);
    if (s > 2147483647.0) s = 2147483647.0;
    if (s < -2147483648.0) s = -2147483648.0;
    return static_cast<int32_t>(s);
}

void fill_levels(int32_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = q31(double(2 * i - (n - 1)) / n);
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

tables_t g_tables;
std::once_flag g_once;

void build(tables_t& t) {
    // Frame sizes: 32 ms frames at 48 kHz (2 words per kbit/s), 48 ms at
    // 32 kHz (3 words), and at 44.1 kHz the truncated size, one word more
    // for the odd code of each pair.
    for (int code = 0; code < 38; ++code) {
        int rate = kRates[code / 2];
        t.frame_words[0][code] = static_cast<uint16_t>(rate * 2);
        t.frame_words[1][code] = static_cast<uint16_t>(rate * 1536000 / 44100 / 16 + (code & 1));
        t.frame_words[2][code] = static_cast<uint16_t>(rate * 3);
    }
    int band = 0, bin = 0;
    for (const auto& run : kBandRuns) {
        for (int i = 0; i < run[0]; ++i) {
            t.band_start[band] = static_cast<uint8_t>(bin);
            for (int k = 0; k < run[1]; ++k) t.bin_to_band[bin + k] = static_cast<uint8_t>(band);
            bin += run[1];
            ++band;
        }
    }
    t.band_start[kBands] = static_cast<uint8_t>(bin);
    for (int b = bin; b < kMaxBins; ++b) t.bin_to_band[b] = kBands - 1;
    int pos = 0;
    for (int v = 0; v < 64; ++v)
        for (int i = 0; i < kLogAddRuns[v] && pos < 256; ++i) t.log_add[pos++] = static_cast<uint8_t>(64 - v);
    while (pos < 256) t.log_add[pos++] = 0;
    pos = 0;
    for (const auto& run : kBapRuns)
        for (int i = 0; i < run[0]; ++i) t.bap_of[pos++] = run[1];
    for (int f = 0; f < 3; ++f)
        for (int b = 0; b < kBands; ++b) t.hearing[f][b] = static_cast<int16_t>(kHearing16[f][b] * 16);

    fill_levels(t.level3, 3);
    fill_levels(t.level5, 5);
    fill_levels(t.level7, 7);
    fill_levels(t.level11, 11);
    fill_levels(t.level15, 15);
    for (int g = 0; g < 27; ++g) t.group3[g] = static_cast<uint16_t>(g / 9 | (g / 3 % 3) << 4 | (g % 3) << 8);
    for (int g = 0; g < 125; ++g) t.group5[g] = static_cast<uint16_t>(g / 25 | (g / 5 % 5) << 4 | (g % 5) << 8);
    for (int g = 0; g < 121; ++g) t.group11[g] = static_cast<uint16_t>(g / 11 | (g % 11) << 4);
    for (int g = 0; g < 128; ++g) {
        int c = g < 125 ? g : 124;  // codes 125..127 are invalid; clamp
        t.exp_group[g] = static_cast<uint16_t>(c / 25 | (c / 5 % 5) << 4 | (c % 5) << 8);
    }
    for (int d = 0; d < 32; ++d) {
        const double v = d == 0 ? 1.0 : std::pow(10.0, -(31 - d) / 20.0);
        int e = static_cast<int>(std::floor(std::log2(v))) + 1;
        long long m = std::llround(std::ldexp(v, 31 - e));
        if (m >= (1LL << 31)) m >>= 1, ++e;
        t.dn_exp[d] = static_cast<int16_t>(e);
        t.dn_mant[d] = static_cast<int32_t>(m);
    }

    // Kaiser-Bessel-derived window: cumulative Kaiser kernel of 257 points.
    double kernel[257], total = 0.0;
    const double alpha = 5.0;
    for (int j = 0; j <= 256; ++j) {
        double r = (j - 128.0) / 128.0;
        kernel[j] = bessel_i0(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
        total += kernel[j];
    }
    double acc = 0.0;
    for (int n = 0; n < 256; ++n) {
        acc += kernel[n];
        t.window[n] = q31(std::sqrt(acc / total));
    }
    for (int k = 0; k < 128; ++k) {
        double a = 2.0 * M_PI * (8 * k + 1) / 4096.0;
        t.tw_long_cos[k] = q31(-std::cos(a));
        t.tw_long_sin[k] = q31(-std::sin(a));
    }
    for (int k = 0; k < 64; ++k) {
        double a = 2.0 * M_PI * (8 * k + 1) / 2048.0;
        t.tw_short_cos[k] = q31(-std::cos(a));
        t.tw_short_sin[k] = q31(-std::sin(a));
        double r = 2.0 * M_PI * k / 128.0;
        t.fft_cos[k] = q31(std::cos(r));
        t.fft_sin[k] = q31(std::sin(r));
    }
    for (int k = 0; k < 31; ++k) t.level_corr[k] = q31(std::pow(2.0, -(k + 9) / 12.0));
}

}  // namespace

const tables_t& ac3_tables_get() {
    std::call_once(g_once, [] { build(g_tables); });
    return g_tables;
}

const char* ac3_tables_check() {
    const tables_t& t = ac3_tables_get();
    static char msg[128];
    auto fail = [](const char* what, int index, long got) {
        std::snprintf(msg, sizeof msg, "%s[%d] = %ld", what, index, got);
        return msg;
    };
    // Frame sizes: published corner entries.
    static const struct { int f, c, words; } sizes[] = {
        {0, 0, 64}, {0, 37, 1280}, {1, 0, 69}, {1, 1, 70}, {1, 37, 1394}, {2, 0, 96}, {2, 37, 1920}, {1, 16, 278}, {1, 19, 349}};
    for (const auto& s : sizes)
        if (t.frame_words[s.f][s.c] != s.words) return fail("frame_words", s.f * 100 + s.c, t.frame_words[s.f][s.c]);
    // Bands: 50 bands covering bins 0..252, published starts.
    static const struct { int band, start; } starts[] = {{27, 27}, {28, 28}, {35, 49}, {36, 55}, {41, 85}, {45, 133}, {49, 229}, {50, 253}};
    for (const auto& s : starts)
        if (t.band_start[s.band] != s.start) return fail("band_start", s.band, t.band_start[s.band]);
    for (int b = 0; b < kBands; ++b)
        for (int bin = t.band_start[b]; bin < t.band_start[b + 1]; ++bin)
            if (t.bin_to_band[bin] != b) return fail("bin_to_band", bin, t.bin_to_band[bin]);
    // Log addition: 64 at 0, monotonic with unit steps, 0 at the end.
    if (t.log_add[0] != 64 || t.log_add[255] != 0) return fail("log_add", 0, t.log_add[0]);
    for (int i = 1; i < 256; ++i)
        if (t.log_add[i] > t.log_add[i - 1] || t.log_add[i - 1] - t.log_add[i] > 1) return fail("log_add", i, t.log_add[i]);
    static const struct { int i, v; } la[] = {{1, 0x3f}, {12, 0x34}, {13, 0x34}, {40, 0x20}, {75, 0x10}, {100, 0x0a}, {158, 3}, {159, 2}, {177, 2}, {178, 1}, {209, 1}, {210, 0}};
    for (const auto& e : la)
        if (t.log_add[e.i] != e.v) return fail("log_add", e.i, t.log_add[e.i]);
    // bap: 64 addresses, non-decreasing from 0 to 15.
    if (t.bap_of[0] != 0 || t.bap_of[63] != 15 || t.bap_of[5] != 1 || t.bap_of[6] != 2 || t.bap_of[47] != 14)
        return fail("bap_of", 0, t.bap_of[0]);
    for (int i = 1; i < 64; ++i)
        if (t.bap_of[i] < t.bap_of[i - 1]) return fail("bap_of", i, t.bap_of[i]);
    if (t.hearing[0][0] != 0x4d0 || t.hearing[1][49] != 0x840 || t.hearing[2][49] != 0x4e0) return fail("hearing", 0, t.hearing[0][0]);
    // Quantiser levels are symmetric and strictly increasing.
    const int32_t* levels[5] = {t.level3, t.level5, t.level7, t.level11, t.level15};
    const int counts[5] = {3, 5, 7, 11, 15};
    for (int q = 0; q < 5; ++q)
        for (int i = 0; i < counts[q]; ++i) {
            if (levels[q][i] != -levels[q][counts[q] - 1 - i]) return fail("level", q * 100 + i, levels[q][i]);
            if (i && levels[q][i] <= levels[q][i - 1]) return fail("level", q * 100 + i, levels[q][i]);
        }
    if (t.level3[2] != q31(2.0 / 3.0) || t.level15[0] != q31(-14.0 / 15.0)) return fail("level3", 2, t.level3[2]);
    // Group splits reproduce the code.
    for (int g = 0; g < 125; ++g) {
        int d = t.exp_group[g];
        if ((d & 15) * 25 + (d >> 4 & 15) * 5 + (d >> 8) != g) return fail("exp_group", g, d);
        d = t.group5[g];
        if ((d & 15) * 25 + (d >> 4 & 15) * 5 + (d >> 8) != g) return fail("group5", g, d);
    }
    for (int g = 0; g < 27; ++g)
        if ((t.group3[g] & 15) * 9 + (t.group3[g] >> 4 & 15) * 3 + (t.group3[g] >> 8) != g) return fail("group3", g, t.group3[g]);
    for (int g = 0; g < 121; ++g)
        if ((t.group11[g] & 15) * 11 + (t.group11[g] >> 4 & 15) != g) return fail("group11", g, t.group11[g]);
    // -6 dB at dialnorm 25 (within rounding), unity at 31 and 0.
    if (t.dn_exp[25] != 0 || std::abs(t.dn_mant[25] - 1076291389) > 2) return fail("dn_mant", 25, t.dn_mant[25]);
    for (int d : {0, 31})
        if (t.dn_exp[d] != 1 || t.dn_mant[d] != (1 << 30)) return fail("dn_mant", d, t.dn_mant[d]);
    for (int d = 1; d < 32; ++d)
        if (t.dn_mant[d] < (1 << 30)) return fail("dn_mant", d, t.dn_mant[d]);
    // Window: published first values, power complementary.
    if (std::abs(t.window[0] / 2147483648.0 - 0.000136) > 0.0000015 || std::abs(t.window[1] / 2147483648.0 - 0.000244) > 0.0000015)
        return fail("window", 0, t.window[0]);
    for (int n = 0; n < 256; ++n) {
        double a = t.window[n] / 2147483648.0, b = t.window[255 - n] / 2147483648.0;
        if (std::abs(a * a + b * b - 1.0) > 1e-8) return fail("window", n, t.window[n]);
    }
    static const struct { int k; double v; } corr[] = {{0, 0.5946}, {3, 0.5}, {15, 0.25}, {30, 0.1051}};
    for (const auto& c : corr)
        if (std::abs(t.level_corr[c.k] / 2147483648.0 - c.v) > 0.00006) return fail("level_corr", c.k, t.level_corr[c.k]);
    return nullptr;
}

}  // namespace ac3
