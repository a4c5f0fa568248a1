// BSAC synthesis: inverse MDCT through an N/4-point complex FFT, windowing,
// overlap-add and 16-bit output; the rate-dependent tables.
#include <cmath>
#include <cstring>

#include "codecs/bsac/bsac_internal.hpp"

namespace bsac {

int32_t g_layer_rate[kMaxLayers];

namespace {

int64_t g_re[512];
int64_t g_im[512];
int16_t g_block[2048];
int16_t g_perm512[512];
int16_t g_perm64[64];

// Output order of the FFT below: position p holds bin k, p's digits (base 4
// from the top, a last base-2 digit for 512 points) being k's digits reversed.
void build_perm(int16_t* perm, int q) {
    for (int k = 0; k < q; ++k) {
        int rest = k, p = 0, weight = q;
        while (weight > 1) {
            int radix = weight >= 4 ? 4 : 2;
            weight /= radix;
            p += (rest % radix) * weight;
            rest /= radix;
        }
        perm[k] = static_cast<int16_t>(p);
    }
}

inline void rotate(int64_t& re, int64_t& im, const int16_t* w) {
    int64_t r = (re * w[0] - im * w[1] + 16384) >> 15;
    im = (re * w[1] + im * w[0] + 16384) >> 15;
    re = r;
}

// Radix-4 decimation-in-frequency FFT of q points (a radix-2 stage last when
// q is not a power of 4); outputs in the order of build_perm. tw holds
// exp(-2 pi i n / q) in Q15 for n < 3q/4.
void fft(int q, const int16_t (*tw)[2]) {
    int len = q;
    for (; len >= 4; len >>= 2) {
        const int q4 = len >> 2;
        const int step = q / len;
        for (int s = 0; s < q; s += len) {
            int64_t* r = g_re + s;
            int64_t* i = g_im + s;
            for (int j = 0; j < q4; ++j) {
                int64_t t0r = r[j] + r[j + 2 * q4], t0i = i[j] + i[j + 2 * q4];
                int64_t t1r = r[j] - r[j + 2 * q4], t1i = i[j] - i[j + 2 * q4];
                int64_t t2r = r[j + q4] + r[j + 3 * q4], t2i = i[j + q4] + i[j + 3 * q4];
                int64_t t3r = r[j + q4] - r[j + 3 * q4], t3i = i[j + q4] - i[j + 3 * q4];
                int64_t y1r = t1r + t3i, y1i = t1i - t3r;
                int64_t y2r = t0r - t2r, y2i = t0i - t2i;
                int64_t y3r = t1r - t3i, y3i = t1i + t3r;
                r[j] = t0r + t2r;
                i[j] = t0i + t2i;
                if (j) {
                    rotate(y1r, y1i, tw[j * step]);
                    rotate(y2r, y2i, tw[2 * j * step]);
                    rotate(y3r, y3i, tw[3 * j * step]);
                }
                r[j + q4] = y1r;
                i[j + q4] = y1i;
                r[j + 2 * q4] = y2r;
                i[j + 2 * q4] = y2i;
                r[j + 3 * q4] = y3r;
                i[j + 3 * q4] = y3i;
            }
        }
    }
    if (len == 2) {
        for (int s = 0; s < q; s += 2) {
            int64_t ar = g_re[s], ai = g_im[s];
            g_re[s] = ar + g_re[s + 1];
            g_im[s] = ai + g_im[s + 1];
            g_re[s + 1] = ar - g_re[s + 1];
            g_im[s + 1] = ai - g_im[s + 1];
        }
    }
}

}  // namespace

int16_t sat16(int32_t x) { return static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }

namespace {

int16_t sat16_64(int64_t x) { return static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }

// Q15 window product, rounded to the nearest unit.
inline int16_t window_mul(int16_t x, int16_t w) { return static_cast<int16_t>((x * w + 16384) >> 15); }

}  // namespace

// n/2 spectral values in, n samples out at half the output scale.
void imdct_block(const int32_t* in, int16_t* out, int n) {
    const filter_tables_t& t = filter_tables();
    // Built once, by the first caller (callers in other threads wait for it).
    [[maybe_unused]] static const bool perm_built = [] {
        build_perm(g_perm512, 512);
        build_perm(g_perm64, 64);
        return true;
    }();
    const int m = n / 2, q = n / 4;
    const int16_t(*pre)[2] = n == 2048 ? t.pre_long : t.pre_short;
    for (int k = 0; k < q; ++k) {
        int64_t a = in[2 * k], b = in[m - 1 - 2 * k];
        int64_t c = pre[k][0], s = pre[k][1];
        g_re[k] = (a * c + b * s) >> 10;
        g_im[k] = (b * c - a * s) >> 10;
    }
    fft(q, n == 2048 ? t.fft512 : t.fft64);
    const int16_t* rev = n == 2048 ? g_perm512 : g_perm64;
    const int shift = n == 2048 ? 31 : 28;
    const int64_t round = int64_t{1} << (shift - 1);
    int32_t y[1024];
    for (int k = 0; k < q; ++k) {
        int r = rev[k];
        int64_t tr = g_re[r], ti = g_im[r];
        int64_t c = pre[k][0], s = pre[k][1];
        int64_t ur = tr * c + ti * s;
        int64_t ui = ti * c - tr * s;
        y[2 * k] = sat16_64((ur + round) >> shift);
        y[m - 1 - 2 * k] = sat16_64(-((ui + round) >> shift));
    }
    for (int i = 0; i < m / 2; ++i) out[i] = sat16(y[i + m / 2]);
    for (int i = m / 2; i < 3 * m / 2; ++i) out[i] = sat16(-y[3 * m / 2 - 1 - i]);
    for (int i = 3 * m / 2; i < n; ++i) out[i] = sat16(-y[i - 3 * m / 2]);
}

void rate_tables(int32_t sample_rate, int frame_size) {
    for (int i = 0; i < kMaxLayers; ++i) {
        double v = sample_rate > 0 ? (16000.0 + 1000.0 * i) * frame_size / sample_rate : 0.0;
        g_layer_rate[i] = static_cast<int32_t>(std::trunc(v)) & ~7;
    }
    frame_t& f = g_frame;
    std::memset(f.long_off, 0, sizeof f.long_off);
    std::memset(f.short_off, 0, sizeof f.short_off);
    f.long_count = 0;
    f.short_count = 0;
    int row = 3;
    for (int r = 0; kBandRows[r].rate; ++r)
        if (kBandRows[r].rate == sample_rate) {
            row = r;
            break;
        }
    if (frame_size != 1024) return;
    const band_row_t& br = kBandRows[row];
    f.long_count = br.long_count;
    f.short_count = br.short_count;
    for (int b = 0; b < br.long_count; ++b) f.long_off[b + 1] = br.long_tops[b];
    for (int b = 0; b < br.short_count; ++b) f.short_off[b + 1] = br.short_tops[b];
    filter_tables();
}

void synthesis(bsac_decoder_t* d, int ch) {
    const filter_tables_t& t = filter_tables();
    const int seq = d->window_sequence[ch];
    int16_t* shape = d->window_shape[ch];
    int16_t* ov = d->overlap[ch];
    const int32_t* spec = d->spectrum[ch];
    int16_t pcm[1024];
    auto long_rise = [&](int s) { return s ? t.kbd_long : t.sine_long; };
    auto short_rise = [&](int s) { return s ? t.kbd_short : t.sine_short; };
    if (seq != EIGHT_SHORT) {
        int16_t* x = g_block;
        imdct_block(spec, x, 2048);
        const int16_t* w1 = seq == LONG_STOP ? t.edge[shape[1] & 1] : long_rise(shape[1] & 1);
        const int16_t* w2 = seq == LONG_START ? t.edge[shape[0] & 1] : long_rise(shape[0] & 1);
        for (int i = 0; i < 1024; ++i) x[i] = window_mul(x[i], w1[i]);
        for (int i = 0; i < 1024; ++i) x[1024 + i] = window_mul(x[1024 + i], w2[1023 - i]);
        shape[1] = shape[0];
        int keep = seq == LONG_STOP ? 576 : 1024;
        for (int i = 0; i < 1024; ++i) pcm[i] = sat16((x[i] + (i < keep ? ov[i] : 0)) * 2);
        std::memcpy(ov, x + 1024, 2048);
        if (seq == LONG_START) d->short_start = 0;
    } else {
        int p = d->short_start ? 512 : 448;
        int16_t y[256];
        for (int w = 0; w < 8; ++w) {
            imdct_block(spec + 128 * w, y, 256);
            const int16_t* w1 = short_rise(shape[1] & 1);
            const int16_t* w2 = short_rise(shape[0] & 1);
            for (int i = 0; i < 128; ++i) y[i] = window_mul(y[i], w1[i]);
            for (int i = 0; i < 128; ++i) y[128 + i] = window_mul(y[128 + i], w2[127 - i]);
            shape[1] = shape[0];
            for (int i = 0; i < 128; ++i) ov[p + i] = sat16(ov[p + i] + y[i]);
            for (int i = 0; i < 128; ++i) ov[p + 128 + i] = y[128 + i];
            p += 128;
        }
        for (int i = 0; i < 1024; ++i) pcm[i] = sat16(ov[i] * 2);
        std::memmove(ov, ov + 1024, 2048);
        std::memset(ov + 1024, 0, 2048);
    }
    int16_t* out = d->pcm_out;
    if (!out) return;
    if (d->channels == 2) {
        for (int i = 0; i < 1024; ++i) out[2 * i + ch] = pcm[i];
    } else {
        for (int i = 0; i < 1024; ++i) {
            out[2 * i] = pcm[i];
            out[2 * i + 1] = 0;
        }
    }
}

}  // namespace bsac
