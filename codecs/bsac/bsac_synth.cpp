// BSAC synthesis in integer arithmetic: inverse MDCT through an N/4-point
// complex FFT on Q15 twiddles, Q15 windows, overlap-add and 16-bit output;
// the rate-dependent tables (their bit rates the only floating point here).
#include <cmath>
#include <cstring>

#include "codecs/bsac/bsac_internal.hpp"

namespace bsac {

int32_t g_layer_rate[kMaxLayers];

namespace {

// Q15 twiddle product (x c - y s) >> 15 of 64-bit sums.
inline int32_t rot(int64_t x, int64_t y, int32_t c, int32_t s) { return static_cast<int32_t>((x * c - y * s) >> 15); }

// One radix-4 decimation-in-frequency stage over blocks of 4Q points of an
// N-point FFT in place: quarter k of each block becomes the sub-transform of
// the bins k mod 4, its point j turned by exp(-2 pi i k j / 4Q). Sums are
// taken in 64 bits and stored back in 32 (they wrap only on damaged data).
template <int N, int Q>
inline void radix4_stage(int32_t* re, int32_t* im, const int16_t* tw) {
    const int16_t *c1 = tw, *s1 = tw + Q, *c2 = tw + 2 * Q, *s2 = tw + 3 * Q, *c3 = tw + 4 * Q, *s3 = tw + 5 * Q;
    for (int b = 0; b < N; b += 4 * Q) {
        int32_t *r = re + b, *i = im + b;
        for (int j = 0; j < Q; ++j) {
            const int64_t s0r = int64_t{r[j]} + r[j + 2 * Q], s0i = int64_t{i[j]} + i[j + 2 * Q];
            const int64_t d0r = int64_t{r[j]} - r[j + 2 * Q], d0i = int64_t{i[j]} - i[j + 2 * Q];
            const int64_t s1r = int64_t{r[j + Q]} + r[j + 3 * Q], s1i = int64_t{i[j + Q]} + i[j + 3 * Q];
            const int64_t d1r = int64_t{r[j + Q]} - r[j + 3 * Q], d1i = int64_t{i[j + Q]} - i[j + 3 * Q];
            r[j] = static_cast<int32_t>(s0r + s1r);
            i[j] = static_cast<int32_t>(s0i + s1i);
            // bins 4k + 1: (d0 - i d1) W^j
            const int64_t ar = d0r + d1i, ai = d0i - d1r;
            r[j + Q] = rot(ar, ai, c1[j], s1[j]);
            i[j + Q] = rot(ai, -ar, c1[j], s1[j]);
            // bins 4k + 2: (s0 - s1) W^2j
            const int64_t br = s0r - s1r, bi = s0i - s1i;
            r[j + 2 * Q] = rot(br, bi, c2[j], s2[j]);
            i[j + 2 * Q] = rot(bi, -br, c2[j], s2[j]);
            // bins 4k + 3: (d0 + i d1) W^3j
            const int64_t cr = d0r - d1i, ci = d0i + d1r;
            r[j + 3 * Q] = rot(cr, ci, c3[j], s3[j]);
            i[j + 3 * Q] = rot(ci, -cr, c3[j], s3[j]);
        }
    }
}

// The last radix-4 stage, whose twiddles are all 1.
template <int N>
inline void radix4_last(int32_t* re, int32_t* im) {
    for (int b = 0; b < N; b += 4) {
        const int64_t s0r = int64_t{re[b]} + re[b + 2], s0i = int64_t{im[b]} + im[b + 2];
        const int64_t d0r = int64_t{re[b]} - re[b + 2], d0i = int64_t{im[b]} - im[b + 2];
        const int64_t s1r = int64_t{re[b + 1]} + re[b + 3], s1i = int64_t{im[b + 1]} + im[b + 3];
        const int64_t d1r = int64_t{re[b + 1]} - re[b + 3], d1i = int64_t{im[b + 1]} - im[b + 3];
        re[b] = static_cast<int32_t>(s0r + s1r);
        im[b] = static_cast<int32_t>(s0i + s1i);
        re[b + 1] = static_cast<int32_t>(d0r + d1i);
        im[b + 1] = static_cast<int32_t>(d0i - d1r);
        re[b + 2] = static_cast<int32_t>(s0r - s1r);
        im[b + 2] = static_cast<int32_t>(s0i - s1i);
        re[b + 3] = static_cast<int32_t>(d0r - d1i);
        im[b + 3] = static_cast<int32_t>(d0i + d1r);
    }
}

// A post-twiddled value (a Q15 product kept to its high bits) as a 16-bit
// sample, limited symmetrically so that its negation stays in range;
// `clipped` counts the values limited (twice full scale at the output).
inline int16_t post16(int64_t v, int& clipped) {
    v >>= 31;
    const bool over = v > 32767 || v < -32767;
    clipped += over;
    return static_cast<int16_t>(over ? (v > 0 ? 32767 : -32767) : v);
}

// Half the inverse MDCT of the N/2 inputs ((1/N) sum X[k] cos(...)): the
// DCT-IV u through an N/4-point complex FFT, then the N outputs by u's
// symmetries: the first half (`head`) is u's second half forwards, then
// backwards and negated; the second half (`tail`) u's first half backwards,
// then forwards, negated. The inputs enter the FFT 2^5 (short blocks 2^8)
// times larger and the post-twiddle keeps 2^-16 of its products. Returns the
// number of samples limited to 16 bits.
template <int N>
int imdct_halves(const int32_t* in, int16_t* __restrict head, int16_t* __restrict tail) {
    constexpr int m = N / 2, h = N / 4, q = N / 8;
    constexpr int pre_shift = N == 2048 ? 10 : 7;
    const filter_tables_t& t = filter_tables();
    const int16_t* tw = N == 2048 ? kTwiddleLong : kTwiddleShort;
    const int16_t* order = N == 2048 ? t.order512 : t.order64;
    // Point k of the FFT is (in[2k] + i in[m - 1 - 2k]) exp(-i pi (k + 1/8) / m).
    int32_t re[h], im[h];
    for (int k = 0; k < h; ++k) {
        const int64_t a = in[2 * k], b = in[m - 1 - 2 * k];
        const int32_t c = tw[2 * k], s = tw[2 * k + 1];
        re[k] = static_cast<int32_t>((a * c + b * s) >> pre_shift);
        im[k] = static_cast<int32_t>((b * c - a * s) >> pre_shift);
    }
    int clipped = 0;
    // Bin k gives u[2k] and u[m - 1 - 2k], which land in two places each:
    // u[2k] in the first half of u for k < q, else in the second half, and
    // u[m - 1 - 2k] the other way round.
    auto first = [&](int k, int64_t zr, int64_t zi) {
        const int32_t c = tw[2 * k], s = tw[2 * k + 1];
        const int16_t a = post16(zr * c + zi * s, clipped);  // u[2k]
        const int16_t b = post16(zr * s - zi * c, clipped);  // u[m - 1 - 2k]
        tail[m / 2 - 1 - 2 * k] = static_cast<int16_t>(-a);
        tail[m / 2 + 2 * k] = static_cast<int16_t>(-a);
        head[m / 2 - 1 - 2 * k] = b;
        head[m / 2 + 2 * k] = static_cast<int16_t>(-b);
    };
    auto second = [&](int k, int64_t zr, int64_t zi) {
        const int32_t c = tw[2 * k], s = tw[2 * k + 1];
        const int16_t a = post16(zr * c + zi * s, clipped);
        const int16_t b = post16(zr * s - zi * c, clipped);
        head[2 * k - m / 2] = a;
        head[3 * m / 2 - 1 - 2 * k] = static_cast<int16_t>(-a);
        tail[2 * k - m / 2] = static_cast<int16_t>(-b);
        tail[3 * m / 2 - 1 - 2 * k] = static_cast<int16_t>(-b);
    };
    if constexpr (N == 2048) {
        radix4_stage<512, 128>(re, im, kStages512);
        radix4_stage<512, 32>(re, im, kStages512 + 6 * 128);
        radix4_stage<512, 8>(re, im, kStages512 + 6 * 160);
        radix4_stage<512, 2>(re, im, kStages512 + 6 * 168);
        // The last radix-2 stage as the bins are read: bins k and k + 256
        // come from the pair at the (even) position of bin k.
        for (int k = 0; k < q; ++k) {
            const int p = order[k];
            first(k, int64_t{re[p]} + re[p + 1], int64_t{im[p]} + im[p + 1]);
            second(k + q, int64_t{re[p]} - re[p + 1], int64_t{im[p]} - im[p + 1]);
        }
    } else {
        radix4_stage<64, 16>(re, im, kStages64);
        radix4_stage<64, 4>(re, im, kStages64 + 6 * 16);
        radix4_last<64>(re, im);
        for (int k = 0; k < q; ++k) first(k, re[order[k]], im[order[k]]);
        for (int k = q; k < h; ++k) second(k, re[order[k]], im[order[k]]);
    }
    return clipped;
}

// (x w) >> 15 of a sample and a Q15 window value.
inline int16_t win(int16_t x, int16_t w) { return static_cast<int16_t>((x * w) >> 15); }

// Builds the per-layer bit rates and stores nothing else: the only floating
// point of the synthesis, kept out of line so that the rest stays integer code.
[[gnu::noinline]] void layer_rates(int32_t sample_rate, int frame_size) {
    for (int i = 0; i < kMaxLayers; ++i) {
        double v = sample_rate > 0 ? (16000.0 + 1000.0 * i) * frame_size / sample_rate : 0.0;
        g_layer_rate[i] = static_cast<int32_t>(std::trunc(v)) & ~7;
    }
}

}  // namespace

int16_t sat16(int32_t x) { return static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }

void imdct_block(const int32_t* in, int16_t* out, int n) {
    if (n == 2048) {
        imdct_halves<2048>(in, out, out + 1024);
    } else {
        imdct_halves<256>(in, out, out + 128);
    }
}

void rate_tables(int32_t sample_rate, int frame_size) {
    layer_rates(sample_rate, frame_size);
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

namespace {

// Output values of a channel: 2 s saturated to 16 bits, counting how far
// they overload; true when they overload as only damaged data makes them:
// one beyond twice full scale, or an eighth of them beyond full scale (a
// coded signal overshoots by a decibel or two, and only now and then).
struct overload_t {
    int huge = 0, over = 0;  // huge also counts the transform's limited samples
    int16_t out(int32_t s) {
        const int32_t a = s < 0 ? -s : s;
        huge += a > 32768;
        over += a >= 16384;
        return sat16(2 * s);
    }
    bool damaged() const { return huge > 0 || over >= 128; }
};

}  // namespace

bool synthesis(bsac_decoder_t* d, int ch) {
    const filter_tables_t& t = filter_tables();
    const int seq = d->window_sequence[ch];
    int16_t* shape = d->window_shape[ch];
    int16_t* ov = d->overlap[ch];
    const int32_t* spec = d->spectrum[ch];
    int16_t pcm[1024];
    overload_t load;
    int16_t head[1024], tail[1024];
    if (seq != EIGHT_SHORT) {
        load.huge += imdct_halves<2048>(spec, head, tail);
        const int s1 = shape[1] & 1, s0 = shape[0] & 1;
        const int16_t* w1 = seq == LONG_STOP ? t.edge[s1] : s1 ? t.kbd_long : t.sine_long;
        const int16_t* w2 = seq == LONG_START ? t.edge_fall[s0] : t.long_fall[s0];
        shape[1] = shape[0];
        // The first half onto the overlap (a long-stop window only overlaps
        // the slope of the short windows), the second half the next overlap.
        const int joined = seq == LONG_STOP ? 576 : 1024;
        for (int i = 0; i < joined; ++i) pcm[i] = load.out(win(head[i], w1[i]) + ov[i]);
        for (int i = joined; i < 1024; ++i) pcm[i] = load.out(win(head[i], w1[i]));
        for (int i = 0; i < 1024; ++i) ov[i] = win(tail[i], w2[i]);
        std::memset(ov + 1024, 0, 1024 * sizeof(int16_t));
        if (seq == LONG_START) d->short_start = 0;
    } else {
        int p = d->short_start ? 512 : 448;
        for (int w = 0; w < 8; ++w) {
            load.huge += imdct_halves<256>(spec + 128 * w, head, tail);
            const int s1 = shape[1] & 1, s0 = shape[0] & 1;
            shape[1] = shape[0];
            const int16_t* rise = s1 ? t.kbd_short : t.sine_short;
            // 16-bit sums: they wrap only on damaged data.
            for (int i = 0; i < 128; ++i) ov[p + i] = static_cast<int16_t>(ov[p + i] + win(head[i], rise[i]));
            for (int i = 0; i < 128; ++i) ov[p + 128 + i] = win(tail[i], t.short_fall[s0][i]);
            p += 128;
        }
        for (int i = 0; i < 1024; ++i) pcm[i] = load.out(ov[i]);
        std::memmove(ov, ov + 1024, 1024 * sizeof(int16_t));
        std::memset(ov + 1024, 0, 1024 * sizeof(int16_t));
    }
    int16_t* out = d->pcm_out;
    if (!out) return load.damaged();
    if (d->channels == 2) {
        for (int i = 0; i < 1024; ++i) out[2 * i + ch] = pcm[i];
    } else {
        for (int i = 0; i < 1024; ++i) {
            out[2 * i] = pcm[i];
            out[2 * i + 1] = 0;
        }
    }
    return load.damaged();
}

}  // namespace bsac
