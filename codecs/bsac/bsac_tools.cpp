// BSAC spectrum reconstruction: inverse quantisation, M/S and intensity
// stereo, noise substitution and temporal noise shaping, in fixed point.
#include <cmath>
#include <cstring>

#include "codecs/bsac/bsac_internal.hpp"

namespace bsac {

namespace {

uint32_t g_noise_seed = 0;
uint32_t g_band_seed[52];

// Visits every line range of band b: once for long windows, once per window
// of each group for eight short windows; fn(first line, end line, band index).
template <typename Fn>
void for_band_lines(int window_sequence, int groups, const int* group_len, int max_sfb, Fn fn) {
    const frame_t& f = g_frame;
    if (window_sequence != EIGHT_SHORT) {
        for (int b = 0; b < max_sfb; ++b) fn(f.long_off[b], f.long_off[b + 1], b);
        return;
    }
    int window = 0;
    for (int g = 0; g < groups; ++g) {
        for (int b = 0; b < max_sfb; ++b)
            for (int w = 0; w < group_len[g]; ++w)
                fn(128 * (window + w) + f.short_off[b], 128 * (window + w) + f.short_off[b + 1], g * max_sfb + b);
        window += group_len[g];
    }
}

}  // namespace

uint32_t& noise_seed() { return g_noise_seed; }

int32_t mul_q31(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 31); }

int32_t band_gain(int sf) {
    int e = sf - 100;
    if (sf == 0 || e <= -1) return 0;  // silenced band, or a gain too small to matter
    if (e >= 128) return 2147483647;
    return filter_tables().gain[e];
}

int32_t inv_quant(int32_t g, int32_t q) {
    const filter_tables_t& t = filter_tables();
    uint32_t m = static_cast<uint32_t>(q < 0 ? -static_cast<int64_t>(q) : q);
    if (m == 0) return 0;
    if (m > 32767) m = 32767;
    int k = 0;
    while (!(m << k & 0x4000u)) ++k;
    uint32_t n = m << k;
    int i = static_cast<int>(n >> 7) - 128;
    int fr = static_cast<int>(n & 127);
    int32_t y = (t.pow43[i] * (128 - fr) + t.pow43[i + 1] * fr) >> 7;
    int64_t p = (static_cast<int64_t>(y) * kPow43Scale[k]) >> 15;
    uint32_t r = static_cast<uint32_t>((static_cast<int64_t>(g) * p) >> 6);
    r >>= 2;
    int32_t v = static_cast<int32_t>(r);
    return q < 0 ? static_cast<int32_t>(0u - r) : v;
}

void dequantise(int window_sequence, const int16_t* band_values, int groups, const int* group_len, int32_t* spec,
                int max_sfb, const uint8_t* is_flags, int channel) {
    for_band_lines(window_sequence, groups, group_len, max_sfb, [&](int from, int to, int idx) {
        if (channel == 1 && is_flags[idx]) return;
        int32_t gain = band_gain(band_values[idx]);
        for (int l = from; l < to; ++l)
            if (spec[l]) spec[l] = gain ? inv_quant(gain, spec[l]) : 0;
    });
}

void ms_stereo(int window_sequence, int groups, const int* group_len, int32_t* left, int32_t* right,
               const uint8_t* ms_flags, int max_sfb) {
    for_band_lines(window_sequence, groups, group_len, max_sfb, [&](int from, int to, int idx) {
        if (!ms_flags[idx]) return;
        for (int l = from; l < to; ++l) {
            uint32_t a = static_cast<uint32_t>(left[l]), b = static_cast<uint32_t>(right[l]);
            left[l] = static_cast<int32_t>(a + b);
            right[l] = static_cast<int32_t>(a - b);
        }
    });
}

void noise_band(int32_t* dst, int width, uint32_t* seed, int32_t gain) {
    if (width <= 0) return;
    int16_t v[1024];
    if (width > 1024) width = 1024;
    // Pre-scale so that the raw values stay within 16 bits for any width.
    int s = static_cast<int>(std::lround(876.0 / std::sqrt(static_cast<double>(width < 16 ? 16 : width))));
    uint32_t sum = 0;
    for (int i = 0; i < width; ++i) {
        *seed = *seed * 1664525u + 1013904223u;
        // (seed x s) >> 31 with the seed taken as a signed number.
        int32_t hi = (static_cast<int32_t>(*seed) >> 16) * s * 2;
        int32_t lo = static_cast<int32_t>(((*seed & 65535u) * static_cast<uint32_t>(s)) >> 15);
        v[i] = static_cast<int16_t>((hi + lo) >> 16);
        sum += static_cast<uint32_t>(v[i] * v[i]);
    }
    int32_t norm = 0;
    if (sum) {
        double nd = std::trunc(32768.0 / std::sqrt(static_cast<double>(sum)));
        norm = nd > 32767 ? 32767 : static_cast<int32_t>(nd);
    }
    for (int i = 0; i < width; ++i) {
        int16_t w = static_cast<int16_t>((v[i] * norm) >> 7);
        dst[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(w) * gain >> 11));
    }
}

void pns(int max_sfb, const uint8_t (*noise_flags)[kBandValues], const uint8_t* noise_modes, int32_t* const* spec,
         const int16_t (*band_values)[kBandValues], int nch) {
    const frame_t& f = g_frame;
    for (int ch = 0; ch < nch; ++ch) {
        for (int b = 0; b < max_sfb && b < f.long_count; ++b) {
            if (!noise_flags[ch][b]) continue;
            // The first channel's noise starts at the running seed, saved per
            // band; a second channel with correlated noise (mode not 0) repeats
            // it from the saved seed, any other draws new noise.
            uint32_t* seed = &g_noise_seed;
            uint32_t copy = 0;
            if (ch == 1 && noise_modes[b] != 0 && noise_flags[0][b]) {
                copy = g_band_seed[b];
                seed = &copy;
            } else {
                g_band_seed[b] = g_noise_seed;
            }
            int e = band_values[ch][b];
            int32_t gain;
            if (e < 0) {
                gain = 0;  // corrupt energy: the band stays silent
            } else if (e <= 127) {
                gain = filter_tables().gain[e];
            } else {
                gain = 2147483647;
            }
            int from = f.long_off[b], to = f.long_off[b + 1];
            noise_band(spec[ch] + from, to - from, seed, gain);
        }
    }
}

void intensity(int window_sequence, int groups, const int* group_len, const int32_t* left, int32_t* right,
               const int16_t* band_values, const uint8_t* is_flags, int max_sfb) {
    const filter_tables_t& t = filter_tables();
    for_band_lines(window_sequence, groups, group_len, max_sfb, [&](int from, int to, int idx) {
        if (!is_flags[idx]) return;
        int pos = band_values[idx];
        int k = pos < 0 ? (-pos + 3) / 4 : 0;
        int e = pos + 4 * k + 3;
        int shift = k + 1;
        if (shift > 31) shift = 31;  // beyond that every value saturates anyway
        int32_t w = e <= 63 ? t.intensity[e] : 0;
        for (int l = from; l < to; ++l) {
            int64_t v = static_cast<int64_t>(mul_q31(left[l], w << 16)) << shift;
            if (v > 2147483647) v = 2147483647;
            if (v < -2147483647 - 1) v = -2147483647 - 1;
            right[l] = static_cast<int32_t>(v);
        }
    });
}

int tns_decode(int window_sequence, int max_sfb, int32_t* spec, const tns_record_t* rec, int rate_index) {
    const frame_t& f = g_frame;
    const filter_tables_t& t = filter_tables();
    const bool is_short = window_sequence == EIGHT_SHORT;
    const int max_order = is_short ? 7 : 12;
    int ri = rate_index < 0 || rate_index > 12 ? 4 : rate_index;
    int band_limit = is_short ? kTnsMaxBandShort[ri] : kTnsMaxBandLong[ri];
    if (band_limit > max_sfb) band_limit = max_sfb;
    const int16_t* off = is_short ? f.short_off : f.long_off;
    int windows = rec->windows < 0 ? 0 : rec->windows > 8 ? 8 : rec->windows;
    for (int w = 0; w < windows; ++w) {
        const tns_window_t& tw = rec->win[w];
        int32_t* x = spec + (is_short ? 128 * w : 0);
        int nf = tw.n_filt < 0 ? 0 : tw.n_filt > 3 ? 3 : tw.n_filt;
        for (int fi = 0; fi < nf; ++fi) {
            const tns_filter_t& fl = tw.filt[fi];
            if (fl.order > max_order) return 1;
            if (fl.order <= 0) continue;
            int res = tw.coef_res == 4 ? 1 : 0;
            int16_t k[32];
            for (int i = 0; i < fl.order; ++i) {
                int c = fl.coef[i];
                if (c < -8) c = -8;
                if (c > 7) c = 7;
                k[i + 1] = t.tns_coef[res][c + 8];
            }
            int16_t a[13] = {8192};
            for (int m = 1; m <= fl.order; ++m) {
                int16_t b[13];
                for (int i = 1; i < m; ++i)
                    b[i] = static_cast<int16_t>(a[i] + ((k[m] * a[m - i] * 2) >> 16));
                b[m] = static_cast<int16_t>(k[m] >> 2);
                for (int i = 1; i <= m; ++i) a[i] = b[i];
            }
            int bottom = fl.bottom < 0 ? 0 : fl.bottom;
            int top = fl.top;
            if (bottom > band_limit) bottom = band_limit;
            if (top > band_limit) top = band_limit;
            int start = off[bottom], end = off[top];
            if (end <= start) continue;
            int32_t state[12] = {};
            int n = end - start;
            int step = fl.direction ? -1 : 1;
            int l = fl.direction ? end - 1 : start;
            for (int c = 0; c < n; ++c, l += step) {
                int64_t acc = x[l];
                for (int j = 0; j < fl.order; ++j)
                    acc -= static_cast<int64_t>(mul_q31(state[j], static_cast<int32_t>(a[j + 1]) << 16)) * 4;
                if (acc > 2147483647) acc = 2147483647;
                if (acc < -2147483647 - 1) acc = -2147483647 - 1;
                int32_t y = static_cast<int32_t>(acc);
                for (int j = fl.order - 1; j > 0; --j) state[j] = state[j - 1];
                state[0] = y;
                x[l] = y;
            }
        }
    }
    return 0;
}

}  // namespace bsac
