// BSAC spectrum reconstruction: inverse quantisation, M/S and intensity
// stereo, noise substitution and temporal noise shaping, in single-precision
// floating point on the scale of the standard's dequantised spectrum.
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

float band_gain(int sf) {
    if (sf >= 0 && sf < 256) return filter_tables().gain[sf];
    const int e = sf - 100;
    // e / 4 rounded towards minus infinity, and the quarter steps.
    const int whole = e >= 0 ? e / 4 : -((3 - e) / 4);
    return std::ldexp(filter_tables().gain_frac[e - 4 * whole], whole);
}

float inv_quant(float gain, int32_t q) {
    const filter_tables_t& t = filter_tables();
    const int32_t m = q < 0 ? -q : q;
    const float v = m < 1024 ? t.pow43[m] : static_cast<float>(std::pow(static_cast<double>(m), 4.0 / 3.0));
    return q < 0 ? -v * gain : v * gain;
}

void dequantise(int window_sequence, const int16_t* band_values, int groups, const int* group_len, float* spec,
                int max_sfb, const uint8_t* is_flags, int channel) {
    const filter_tables_t& t = filter_tables();
    for_band_lines(window_sequence, groups, group_len, max_sfb, [&](int from, int to, int idx) {
        if (channel == 1 && is_flags[idx]) return;
        const float gain = band_gain(band_values[idx]);
        // Band edges fall on multiples of 4 lines, and most lines are 0:
        // quadruples of zeros (of either sign) are passed over whole.
        for (int l = from; l < to; l += 4) {
            uint64_t pair[2];
            std::memcpy(pair, spec + l, sizeof pair);
            if (((pair[0] | pair[1]) & 0x7FFFFFFF7FFFFFFFull) == 0) continue;
            for (int k = l; k < l + 4; ++k) {
                const float q = spec[k];
                if (q == 0.0f) continue;
                const int m = static_cast<int>(q < 0 ? -q : q);
                const float v = m < 1024 ? t.pow43[m] : inv_quant(1.0f, m);
                spec[k] = q < 0 ? -v * gain : v * gain;
            }
        }
    });
}

void ms_stereo(int window_sequence, int groups, const int* group_len, float* left, float* right,
               const uint8_t* ms_flags, int max_sfb) {
    for_band_lines(window_sequence, groups, group_len, max_sfb, [&](int from, int to, int idx) {
        if (!ms_flags[idx]) return;
        // Quadruples of zeros on both sides stay zeros (band edges fall on
        // multiples of 4 lines).
        for (int l = from; l < to; l += 4) {
            uint64_t pair[4];
            std::memcpy(pair, left + l, 2 * sizeof pair[0]);
            std::memcpy(pair + 2, right + l, 2 * sizeof pair[0]);
            if (((pair[0] | pair[1] | pair[2] | pair[3]) & 0x7FFFFFFF7FFFFFFFull) == 0) continue;
            for (int k = l; k < l + 4; ++k) {
                const float a = left[k], b = right[k];
                left[k] = a + b;
                right[k] = a - b;
            }
        }
    });
}

void noise_band(float* dst, int width, uint32_t* seed, float scale) {
    if (width <= 0) return;
    double sum = 0.0;
    for (int i = 0; i < width; ++i) {
        *seed = *seed * 1664525u + 1013904223u;
        const float v = static_cast<float>(static_cast<int32_t>(*seed));
        dst[i] = v;
        sum += static_cast<double>(v) * v;
    }
    const float norm = sum > 0.0 ? static_cast<float>(scale / std::sqrt(sum)) : 0.0f;
    for (int i = 0; i < width; ++i) dst[i] *= norm;
}

void pns(int max_sfb, const uint8_t (*noise_flags)[kBandValues], const uint8_t* noise_modes, float* const* spec,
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
            // The band's energy is 2^(e / 2); a negative energy (corrupt
            // streams only) leaves the band silent.
            const int e = band_values[ch][b];
            const float scale = e < 0 ? 0.0f : std::ldexp(filter_tables().gain_frac[e & 3], e >> 2);
            const int from = f.long_off[b], to = f.long_off[b + 1];
            noise_band(spec[ch] + from, to - from, seed, scale);
        }
    }
}

void intensity(int window_sequence, int groups, const int* group_len, const float* left, float* right,
               const int16_t* band_values, const uint8_t* is_flags, int max_sfb) {
    for_band_lines(window_sequence, groups, group_len, max_sfb, [&](int from, int to, int idx) {
        if (!is_flags[idx]) return;
        // right = left x 2^(-pos / 4)
        const float w = band_gain(100 - band_values[idx]);
        for (int l = from; l < to; ++l) right[l] = left[l] * w;
    });
}

int tns_decode(int window_sequence, int max_sfb, float* spec, const tns_record_t* rec, int rate_index) {
    const frame_t& f = g_frame;
    const bool is_short = window_sequence == EIGHT_SHORT;
    const int max_order = is_short ? kMaxTnsOrderShort : kMaxTnsOrderLong;
    const int ri = rate_index < 0 || rate_index > 12 ? 4 : rate_index;
    int band_limit = is_short ? kTnsMaxBandShort[ri] : kTnsMaxBandLong[ri];
    if (band_limit > max_sfb) band_limit = max_sfb;
    const int16_t* off = is_short ? f.short_off : f.long_off;
    const int windows = rec->windows < 0 ? 0 : rec->windows > 8 ? 8 : rec->windows;
    for (int w = 0; w < windows; ++w) {
        const tns_window_t& tw = rec->win[w];
        float* x = spec + (is_short ? 128 * w : 0);
        const int nf = tw.n_filt < 0 ? 0 : tw.n_filt > 3 ? 3 : tw.n_filt;
        for (int fi = 0; fi < nf; ++fi) {
            const tns_filter_t& fl = tw.filt[fi];
            if (fl.order > max_order) return 1;
            if (fl.order <= 0) continue;
            // Reflection coefficients of the standard's inverse quantisation,
            // turned into the direct form.
            const int res = tw.coef_res == 4 ? 4 : 3;
            const double half = std::ldexp(1.0, res - 1);
            double a[kMaxTnsOrderLong + 1] = {1.0};
            for (int m = 1; m <= fl.order; ++m) {
                const int c = fl.coef[m - 1];
                const double q = (c >= 0 ? half - 0.5 : half + 0.5) / (M_PI / 2.0);
                const double k = std::sin(c / q);
                double b[kMaxTnsOrderLong + 1];
                for (int i = 1; i < m; ++i) b[i] = a[i] + k * a[m - i];
                b[m] = k;
                for (int i = 1; i <= m; ++i) a[i] = b[i];
            }
            float af[kMaxTnsOrderLong + 1];
            for (int i = 0; i <= fl.order; ++i) af[i] = static_cast<float>(a[i]);
            int bottom = fl.bottom < 0 ? 0 : fl.bottom;
            int top = fl.top;
            if (bottom > band_limit) bottom = band_limit;
            if (top > band_limit) top = band_limit;
            const int start = off[bottom], end = off[top];
            if (end <= start) continue;
            // All-pole filter: y[n] = x[n] - sum a[j] y[n - j].
            float state[kMaxTnsOrderLong] = {};
            const int n = end - start;
            const int step = fl.direction ? -1 : 1;
            int l = fl.direction ? end - 1 : start;
            for (int c = 0; c < n; ++c, l += step) {
                float acc = x[l];
                for (int j = 0; j < fl.order; ++j) acc -= state[j] * af[j + 1];
                for (int j = fl.order - 1; j > 0; --j) state[j] = state[j - 1];
                state[0] = acc;
                x[l] = acc;
            }
        }
    }
    return 0;
}

}  // namespace bsac
