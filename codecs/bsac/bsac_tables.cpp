// Constant and once-built tables of the BSAC decoder: band layouts per
// sampling rate, windows, twiddles, powers and the arithmetic models.
#include <algorithm>

#include "codecs/bsac/bsac_internal.hpp"

namespace bsac {

// Scale-factor band tops per sampling-frequency index (0 = 96000 Hz ...
// 11 = 8000 Hz): for 1024-line and 128-line windows, then for 960-line and
// 120-line windows.
const band_row_t kBandRows[13] = {
    {96000,
     41, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72,
          80, 88, 96, 108, 120, 132, 144, 156, 172, 188, 212, 240, 276, 320, 384, 448,
          512, 576, 640, 704, 768, 832, 896, 960, 1024},
     12, {4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128},
     40, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72,
          80, 88, 96, 108, 120, 132, 144, 156, 172, 188, 212, 240, 276, 320, 384, 448,
          512, 576, 640, 704, 768, 832, 896, 960},
     12, {4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 120}},
    {88200,
     41, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72,
          80, 88, 96, 108, 120, 132, 144, 156, 172, 188, 212, 240, 276, 320, 384, 448,
          512, 576, 640, 704, 768, 832, 896, 960, 1024},
     12, {4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128},
     40, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72,
          80, 88, 96, 108, 120, 132, 144, 156, 172, 188, 212, 240, 276, 320, 384, 448,
          512, 576, 640, 704, 768, 832, 896, 960},
     12, {4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 120}},
    {64000,
     47, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72,
          80, 88, 100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384, 424,
          464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024},
     12, {4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128},
     46, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72,
          80, 88, 100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384, 424,
          464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 960},
     12, {4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 120}},
    {48000,
     49, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 88,
          96, 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416,
          448, 480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928,
          1024},
     14, {4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128},
     49, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 88,
          96, 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416,
          448, 480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928,
          960},
     14, {4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 120}},
    {44100,
     49, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 88,
          96, 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416,
          448, 480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928,
          1024},
     14, {4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128},
     49, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 88,
          96, 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416,
          448, 480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928,
          960},
     14, {4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 120}},
    {32000,
     51, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 88,
          96, 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416,
          448, 480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928,
          960, 992, 1024},
     14, {4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128},
     49, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 88,
          96, 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416,
          448, 480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928,
          960},
     14, {4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 120}},
    {24000,
     47, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 52, 60, 68, 76, 84,
          92, 100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284, 308,
          336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024},
     15, {4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128},
     46, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 52, 60, 68, 76, 84,
          92, 100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284, 308,
          336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960},
     15, {4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 120}},
    {22050,
     47, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 52, 60, 68, 76, 84,
          92, 100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284, 308,
          336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024},
     15, {4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128},
     46, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 52, 60, 68, 76, 84,
          92, 100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284, 308,
          336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960},
     15, {4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 120}},
    {16000,
     43, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 100, 112, 124, 136, 148,
          160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368, 396, 424, 456,
          492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024},
     15, {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128},
     42, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 100, 112, 124, 136, 148,
          160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368, 396, 424, 456,
          492, 532, 572, 616, 664, 716, 772, 832, 896, 960},
     15, {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 120}},
    {12000,
     43, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 100, 112, 124, 136, 148,
          160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368, 396, 424, 456,
          492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024},
     15, {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128},
     42, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 100, 112, 124, 136, 148,
          160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368, 396, 424, 456,
          492, 532, 572, 616, 664, 716, 772, 832, 896, 960},
     15, {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 120}},
    {11025,
     43, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 100, 112, 124, 136, 148,
          160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368, 396, 424, 456,
          492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024},
     15, {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128},
     42, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 100, 112, 124, 136, 148,
          160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368, 396, 424, 456,
          492, 532, 572, 616, 664, 716, 772, 832, 896, 960},
     15, {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 120}},
    {8000,
     40, {12, 24, 36, 48, 60, 72, 84, 96, 108, 120, 132, 144, 156, 172, 188, 204,
          220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420, 448, 476, 508, 544, 580,
          620, 664, 712, 764, 820, 880, 944, 1024},
     15, {4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128},
     40, {12, 24, 36, 48, 60, 72, 84, 96, 108, 120, 132, 144, 156, 172, 188, 204,
          220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420, 448, 476, 508, 544, 580,
          620, 664, 712, 764, 820, 880, 944, 960},
     15, {4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 120}},
    {0, 0, {}, 0, {}, 0, {}, 0, {}},
};

const int8_t kTnsMaxBandLong[13] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39, 39};
const int8_t kTnsMaxBandShort[13] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};

namespace {

// Where the FFT of the synthesis leaves bin k of its q points: radix-4
// decimation-in-frequency stages while four or more points are left in a
// block, then one radix-2 stage when q is not a power of 4, leave bin k at
// the position whose mixed-radix digits are those of k read backwards.
filter_tables_t g_tab;
models_t g_models;

void build_models() {
    models_t& m = g_models;
    for (int r = 0; r < 8; ++r) {
        m.scf[r] = kScfModelData + kScfModelDataStart[r];
        m.cband[r] = kCbandModelData + kCbandModelDataStart[r];
    }
    for (int i = 0; i < 512; ++i) m.noise_energy[i] = static_cast<uint16_t>(16384 - 32 * (i + 1));
    for (int i = 0; i < 1016; ++i) m.p0[i] = static_cast<uint16_t>(256 * (kSpectrumP0Code[i] - '#' + 15));
    for (int i = 0; i < 512; ++i) {
        const char c = kSmallStepCode[i];
        (&m.small_step[0][0][0])[i] = static_cast<int8_t>(c == '.' ? -1 : c - '0');
    }
    auto p0_at = [&](int idx) { return m.p0[idx < 0 ? 0 : idx > 1015 ? 1015 : idx]; };
    for (int row = 0; row < 11; ++row)
        for (int d = 0; d < 4; ++d) {
            for (int sig = 0; sig < 16; ++sig)
                for (int pos = 0; pos < 4; ++pos)
                    for (int cur = 0; cur < 9; ++cur) {
                        const int small = cur < 8 ? m.small_step[sig][pos][cur] : -1;
                        m.zero_p0[row][d][sig][pos][cur] =
                            row == 10 ? 8192 : p0_at(kLargeStepOffset[row][d] + (small < 0 ? 0 : small));
                    }
            for (int bits = 1; bits <= 16; ++bits)
                m.nonzero_p0[row][d][bits] = row == 10 ? 8192 : p0_at(kLargeStepOffset[row][4 + d] + bits - 1);
        }
    for (int i = 0; i < 32; ++i) {
        m.offset_row[i] = static_cast<int8_t>(kModelOffsetRowCode[i] - 'A');
        m.cbook[i] = static_cast<int8_t>(kCbandCbookCode[i] - 'A');
        m.limit[i] = static_cast<int8_t>(kCbandLimitCode[i] - 'A');
        m.limit_first[i] = static_cast<int8_t>(kCbandLimitFirstCode[i] - 'A');
        m.max_cband_len[i] = static_cast<int8_t>(kMaxCbandSiLenCode[i] - 'A');
    }
}

void build() {
    filter_tables_t& t = g_tab;
    t.sine_long = kSineLong;
    t.sine_short = kSineShort;
    t.kbd_long = kKbdLong;
    t.kbd_short = kKbdShort;
    for (int s = 0; s < 2; ++s) {
        const int16_t* sh = s ? kKbdShort : kSineShort;
        for (int n = 0; n < 1024; ++n) t.edge[s][n] = n < 448 ? 0 : n < 576 ? sh[n - 448] : 32767;
        const int16_t* lg = s ? kKbdLong : kSineLong;
        for (int n = 0; n < 1024; ++n) t.long_fall[s][n] = lg[1023 - n];
        for (int n = 0; n < 1024; ++n) t.edge_fall[s][n] = t.edge[s][1023 - n];
        for (int n = 0; n < 128; ++n) t.short_fall[s][n] = sh[127 - n];
    }
    build_models();
}

// The tables are built once, by the first caller (callers in other threads
// wait for it), and only read after that; later calls cost one test.
inline void ensure_built() {
    [[maybe_unused]] static const bool built = [] {
        build();
        return true;
    }();
}

// Count, sum and weighted sum of a table in the transcription's row-major
// layout; rows of cumulative models padded with zeros to `width`.
struct figures_t {
    int count = 0;
    long long sum = 0, wsum = 0;
    void add(long long v) {
        ++count;
        sum += v;
        wsum += static_cast<long long>(count) * v;
    }
};

figures_t padded_rows(const uint16_t* const* rows, int n, int width) {
    figures_t f;
    for (int r = 0; r < n; ++r) {
        bool ended = false;
        for (int k = 0; k < width; ++k) {
            f.add(ended ? 0 : rows[r][k]);
            if (!ended && rows[r][k] == 0) ended = true;
        }
    }
    return f;
}

template <typename T>
figures_t plain(const T* v, int n) {
    figures_t f;
    for (int i = 0; i < n; ++i) f.add(v[i]);
    return f;
}

}  // namespace

const filter_tables_t& filter_tables() {
    ensure_built();
    return g_tab;
}

const models_t& models() {
    ensure_built();
    return g_models;
}

int check_models() {
    const models_t& m = models();
    const figures_t got[kModelCheckCount] = {
        padded_rows(m.scf, 8, 64),
        padded_rows(m.cband, 8, 32),
        plain(m.p0, 1016),
        plain(&kLargeStepOffset[0][0], 80),
        plain(m.offset_row, 32),
        plain(&m.small_step[0][0][0], 512),
        plain(kMsUsedModel, 2),
        plain(kStereoInfoModel, 4),
        plain(kNoiseFlagModel, 2),
        plain(kNoiseModeModel, 4),
        plain(m.noise_energy, 512),
        plain(m.cbook, 32),
        plain(m.limit, 32),
        plain(m.limit_first, 32),
        plain(m.max_cband_len, 32),
    };
    for (int i = 0; i < kModelCheckCount; ++i) {
        const model_check_t& c = kModelChecks[i];
        if (got[i].count != c.count || got[i].sum != c.sum || got[i].wsum != c.wsum) return 1 + i;
    }
    // Every cumulative model falls strictly to its closing 0.
    for (int r = 0; r < 16; ++r) {
        const uint16_t* row = r < 8 ? m.scf[r] : m.cband[r - 8];
        for (int k = 1; row[k - 1] != 0; ++k)
            if (row[k] >= row[k - 1]) return 100 + r;
    }
    return 0;
}

int check_tables() {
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
        ++check;
        if (row.long960_count < 40 || row.long960_count > kMaxLongBands || row.short120_count != row.short_count ||
            row.long960_tops[row.long960_count - 1] != 960 || row.short120_tops[row.short120_count - 1] != 120)
            return check;
        for (int b = 1; b < row.long960_count; ++b)
            if (row.long960_tops[b] <= row.long960_tops[b - 1]) return check;
        for (int b = 1; b < row.short120_count; ++b)
            if (row.short120_tops[b] <= row.short120_tops[b - 1]) return check;
    }
    ++check;
    if (kBandRows[12].rate != 0) return check;
    ++check;
    if (check_models() != 0) return check;
    // Power-complementary windows: w[n]^2 + w[N-1-n]^2 within a few units
    // of the square of full scale.
    ++check;
    const int16_t* rising[4] = {kSineLong, kKbdLong, kSineShort, kKbdShort};
    for (int r = 0; r < 4; ++r) {
        const int n_half = r < 2 ? 1024 : 128;
        for (int n = 0; n < n_half; ++n) {
            const int32_t a = rising[r][n], b = rising[r][n_half - 1 - n];
            const int32_t sum = a * a + b * b;
            if (sum < 32767 * 32767 - 4 * 32767 || sum > 32767 * 32767 + 4 * 32767) return check;
        }
    }
    // FFT turns: a half turn at n = 0, a quarter turn further at M/4, the
    // eighth's cos and sin alike; the bit reversals are their own inverses.
    ++check;
    if (kFftTwiddle512[0] != -32767 || kFftTwiddle512[1] != 0 || kFftTwiddle512[2 * 128] != 0 ||
        kFftTwiddle512[2 * 128 + 1] != -32767 || kFftTwiddle512[2 * 64] != kFftTwiddle512[2 * 64 + 1] ||
        kFftTwiddle64[2 * 16 + 1] != -32767 || kFftTwiddle64[2 * 8] != kFftTwiddle64[2 * 8 + 1])
        return check;
    for (int i = 0; i < 32; ++i)
        if (kBitReverse5[kBitReverse5[i]] != i || (i < 8 && kBitReverse3[kBitReverse3[i]] != i)) return check;
    // The 4/3 power: 8^(4/3) = 16 exactly, 1000^(4/3) = 10^4 within the table.
    ++check;
    if (bsac_inv_quant(8, 8) != 16 || bsac_inv_quant(8, 1000) < 9975 || bsac_inv_quant(8, 1000) > 10025) return check;
    return 0;
}

}  // namespace bsac
