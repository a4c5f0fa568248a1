// BSAC spectrum reconstruction: inverse quantisation, M/S and intensity
// stereo, noise substitution and temporal noise shaping, in integer
// arithmetic on the scale of the standard's dequantised spectrum. Only the
// normalisation of a noise band takes a square root in floating point.
#include <bit>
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

// 32-bit sums and differences that wrap instead of overflowing.
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Four lines at l all 0 (band edges fall on multiples of 4 lines), tested
// as two 64-bit words.
inline bool quad_zero(const int32_t* x) {
    uint64_t a, b;
    std::memcpy(&a, x, 8);
    std::memcpy(&b, x + 2, 8);
    return (a | b) == 0;
}

// floor(32768 / sqrt(sum)), the only floating point of the reconstruction;
// kept out of line so that the rest stays integer code.
// Truncated to 16 bits: a band whose squares sum to 1 gets -32768. A band
// of zeros (sum 0) has no norm and stays zero.
[[gnu::noinline]] int32_t noise_norm(int32_t sum) {
    if (sum <= 0) return 0;
    const double v = 32768.0 / std::sqrt(static_cast<double>(sum));
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

// round(876 / sqrt(width)): the largest s with (2s - 1)^2 width <= 4 x 876^2.
int32_t noise_prescale(int width) {
    int lo = 1, hi = 876;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (static_cast<int64_t>(2 * mid - 1) * (2 * mid - 1) * width <= 4LL * 876 * 876) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

}  // namespace

uint32_t& noise_seed() { return g_noise_seed; }

int32_t band_gain(int sf) {
    const int e = sf - 100;
    if (e <= -128 || e >= 128) return 0x7FFFFFFF;
    if (e < 0 || sf == 0) return 0;
    return kGain[e];
}

namespace {

// gain x 4 |q|^(4/3) (|q| below 32768, not 0) in 64 bits: four times the
// dequantised size before it is cut to 32 bits.
int64_t dequantised_x4(int32_t gain, int32_t q) {
    const uint32_t m = static_cast<uint32_t>(q < 0 ? -q : q) & 0x7FFF;
    // m's top bit to bit 14; the 4/3 power of the octave by interpolation,
    // then the octave's own scale.
    const int k = std::countl_zero(m) - 17;
    const uint32_t n = m << k;
    const uint32_t i = (n >> 7) - 128, f = n & 127;
    const int32_t y = static_cast<int32_t>((kPow43[i] * (128 - f) + kPow43[i + 1] * f) >> 7);
    const int64_t p = (static_cast<int64_t>(y) * kPowScale[k]) >> 15;
    return (static_cast<int64_t>(gain) * p) >> 6;
}

inline int32_t signed_line(int64_t x4, int32_t q) {
    const uint32_t r = static_cast<uint32_t>(x4) >> 2;
    return q < 0 ? -static_cast<int32_t>(r) : static_cast<int32_t>(r);
}

}  // namespace

int32_t bsac_inv_quant(int32_t gain, int32_t q) {
    if ((q & 0x7FFF) == 0) return 0;
    return signed_line(dequantised_x4(gain, q), q);
}

void bsac_dequantise(int window_sequence, const int16_t* band_values, int groups, const int* group_len, int32_t* spec,
                int max_sfb, const uint8_t* is_flags, int channel) {
    const int32_t limit = line_limit(window_sequence);
    for_band_lines(window_sequence, groups, group_len, max_sfb, [&](int from, int to, int idx) {
        if (channel == 1 && is_flags[idx]) return;
        const int32_t gain = band_gain(band_values[idx]);
        // Most lines are 0: quadruples of zeros are passed over whole.
        for (int l = from; l < to; l += 4) {
            if (quad_zero(spec + l)) continue;
            for (int k = l; k < l + 4; ++k) {
                if ((spec[k] & 0x7FFF) == 0) {
                    spec[k] = 0;
                    continue;
                }
                // A line beyond the transform's range is counted at its full
                // size: cut to 32 bits it could come out as any value.
                const int64_t x4 = dequantised_x4(gain, spec[k]);
                if (x4 >= 4 * static_cast<int64_t>(limit)) ++frame_overload().beyond;
                spec[k] = signed_line(x4, spec[k]);
            }
        }
    });
}

void bsac_ms_stereo(int window_sequence, int groups, const int* group_len, int32_t* left, int32_t* right,
               const uint8_t* ms_flags, int max_sfb) {
    for_band_lines(window_sequence, groups, group_len, max_sfb, [&](int from, int to, int idx) {
        if (!ms_flags[idx]) return;
        for (int l = from; l < to; l += 4) {
            if (quad_zero(left + l) && quad_zero(right + l)) continue;
            for (int k = l; k < l + 4; ++k) {
                const int32_t a = left[k], b = right[k];
                left[k] = wrap_add(a, b);
                right[k] = wrap_sub(a, b);
            }
        }
    });
}

void bsac_noise_band(int16_t* dst, int width, uint32_t* seed, int16_t* work) {
    if (width <= 0) return;
    const int32_t s = noise_prescale(width);
    int32_t sum = 0;
    for (int i = 0; i < width; ++i) {
        *seed = *seed * 1664525u + 1013904223u;
        // (seed x s) >> 31 of the signed seed, in 32-bit steps.
        const int32_t sv = static_cast<int32_t>(*seed);
        const int32_t v = ((sv >> 16) * s * 2 + ((static_cast<int32_t>(*seed & 65535) * s) >> 15)) >> 16;
        work[i] = static_cast<int16_t>(v);
        sum += v * v;
    }
    const int32_t norm = noise_norm(sum);
    for (int i = 0; i < width; ++i) dst[i] = static_cast<int16_t>((work[i] * norm) >> 7);
}

void bsac_pns(int max_sfb, const uint8_t (*noise_flags)[kBandValues], const uint8_t* noise_modes, int32_t* const* spec,
         const int16_t (*band_values)[kBandValues], int nch) {
    const frame_t& f = g_frame;
    for (int ch = 0; ch < nch; ++ch) {
        for (int b = 0; b < max_sfb && b < f.long_count; ++b) {
            if (!noise_flags[ch][b]) continue;
            // The first channel's noise starts at the running seed, saved per
            // band; a second channel with correlated noise (mode not 0) repeats
            // it from the saved seed, any other draws new noise. The first
            // channel draws from the running seed whatever the mode: from the
            // seed saved in an earlier frame it would repeat that frame's
            // noise, and the second channel would not get the first one's.
            uint32_t* seed = &g_noise_seed;
            uint32_t copy = 0;
            if (ch == 1 && noise_modes[b] != 0 && noise_flags[0][b]) {
                copy = g_band_seed[b];
                seed = &copy;
            } else {
                g_band_seed[b] = g_noise_seed;
            }
            // The band's energy is 2^(e / 2): values of energy 2^16 times
            // 8 x 2^(e / 4) / 2^11. A negative energy (corrupt streams only)
            // leaves the band silent.
            const int e = band_values[ch][b];
            const uint32_t gain = e < 0 ? 0u : e < 128 ? static_cast<uint32_t>(kGain[e]) : 0x7FFFFFFFu;
            const int from = f.long_off[b], to = f.long_off[b + 1];
            int16_t v[1024], work[1024];
            bsac_noise_band(v, to - from, seed, work);
            int32_t* x = spec[ch] + from;
            for (int l = 0; l < to - from; ++l)
                x[l] = static_cast<int32_t>(static_cast<uint32_t>(v[l]) * gain) >> 11;
        }
    }
}

void bsac_intensity(int window_sequence, int groups, const int* group_len, const int32_t* left, int32_t* right,
               const int16_t* band_values, const uint8_t* is_flags, int max_sfb) {
    for_band_lines(window_sequence, groups, group_len, max_sfb, [&](int from, int to, int idx) {
        if (!is_flags[idx]) return;
        // right = left x 2^(-pos / 4): a Q14 weight of the quarter steps and a
        // shift of the whole ones.
        const int pos = band_values[idx];
        const int k = pos < 0 ? -pos / 4 : 0;
        const int e = pos + 4 * k + 3;
        const int shift = k + 1;
        const int32_t w = e <= 63 ? kIntensity[e] : 0;
        for (int l = from; l < to; ++l) {
            const int32_t v = bsac_mul_q31(left[l], w << 16);
            right[l] = shift > 31 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << shift);
        }
    });
}

int bsac_tns_decode(int window_sequence, int max_sfb, int32_t* spec, const tns_record_t* rec, bsac_decoder_t* d) {
    const frame_t& f = g_frame;
    const bool is_short = window_sequence == EIGHT_SHORT;
    const int max_order = is_short ? kMaxTnsOrderShort : kMaxTnsOrderLong;
    // The band limit follows the rate the frame is decoded at (that of its
    // band tables), not the rate index that get reports: a reset sets that
    // one to 44.1 kHz while the frames go on at the configured rate, and a
    // 48 kHz frame filtered up to the 44.1 kHz limit would run its filters
    // over bands its coder left alone.
    int ri = 4;
    for (int i = 0; i <= 12; ++i)
        if (bsac_index_rate(i) == table_rate()) {
            ri = i;
            break;
        }
    int band_limit = is_short ? kTnsMaxBandShort[ri] : kTnsMaxBandLong[ri];
    if (band_limit > max_sfb) band_limit = max_sfb;
    const int16_t* off = is_short ? f.short_off : f.long_off;
    const int windows = rec->windows < 0 ? 0 : rec->windows > 8 ? 8 : rec->windows;
    for (int w = 0; w < windows; ++w) {
        const tns_window_t& tw = rec->win[w];
        int32_t* x = spec + (is_short ? 128 * w : 0);
        const int nf = tw.n_filt < 0 ? 0 : tw.n_filt > 3 ? 3 : tw.n_filt;
        for (int fi = 0; fi < nf; ++fi) {
            const tns_filter_t& fl = tw.filt[fi];
            if (fl.order > max_order) {
                d->error = kBsacErrorFrame;
                return 1;
            }
            if (fl.order <= 0) continue;
            // Q15 reflection coefficients of the standard's inverse
            // quantisation, turned into the direct form in Q13, 32 bits
            // wide: the direct form of a steep filter reaches far beyond 4,
            // and held in 16 bits it would wrap into another, unstable one.
            const int16_t* kq = kTnsCoef + (tw.coef_res == 4 ? 16 : 0) + 8;
            int32_t a[kMaxTnsOrderLong + 1] = {8192};
            for (int m = 1; m <= fl.order; ++m) {
                const int c = fl.coef[m - 1] < -8 ? -8 : fl.coef[m - 1] > 7 ? 7 : fl.coef[m - 1];
                const int32_t k = kq[c];
                int32_t b[kMaxTnsOrderLong + 1];
                for (int i = 1; i < m; ++i) b[i] = a[i] + static_cast<int32_t>((static_cast<int64_t>(k) * a[m - i] * 2) >> 16);
                b[m] = k >> 2;
                for (int i = 1; i <= m; ++i) a[i] = b[i];
            }
            int bottom = fl.bottom < 0 ? 0 : fl.bottom;
            int top = fl.top;
            if (bottom > band_limit) bottom = band_limit;
            if (top > band_limit) top = band_limit;
            const int start = off[bottom], end = off[top];
            if (end <= start) continue;
            // All-pole filter: y[n] = x[n] - sum a[j] y[n - j], the products
            // (y a) >> 13 with their lowest two bits cleared.
            int32_t state[kMaxTnsOrderLong] = {};
            const int n = end - start;
            const int step = fl.direction ? -1 : 1;
            int l = fl.direction ? end - 1 : start;
            for (int c = 0; c < n; ++c, l += step) {
                int64_t acc = x[l];
                for (int j = 0; j < fl.order; ++j) acc -= ((static_cast<int64_t>(state[j]) * a[j + 1]) >> 15) * 4;
                for (int j = fl.order - 1; j > 0; --j) state[j] = state[j - 1];
                state[0] = static_cast<int32_t>(acc);
                x[l] = state[0];
            }
        }
    }
    return 0;
}

}  // namespace bsac
