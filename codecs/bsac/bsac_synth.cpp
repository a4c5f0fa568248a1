// BSAC synthesis in integer arithmetic: inverse MDCT through an N/4-point
// complex FFT on Q15 twiddles, Q15 windows, overlap-add and 16-bit output;
// the rate-dependent tables (their bit rates the only floating point here).
#include <cmath>
#include <cstring>

#include "codecs/bsac/bsac_internal.hpp"

namespace bsac {

int32_t g_layer_rate[kMaxLayers];

namespace {

// 32-bit sums and differences that wrap instead of overflowing.
inline int32_t add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// A value (x, y) turned by the Q15 twiddle (c, s): (x c - y s) >> 15 and
// (y c + x s) >> 15, each from two 64-bit products.
inline void turn(int64_t x, int64_t y, int64_t c, int64_t s, int32_t& out_x, int32_t& out_y) {
    out_x = static_cast<int32_t>((x * c - y * s) >> 15);
    out_y = static_cast<int32_t>((y * c + x * s) >> 15);
}

// One radix-4 decimation-in-frequency stage over blocks of 4Q points of an
// N-point FFT in place: quarter k of each block becomes the sub-transform of
// the bins k mod 4, its point j turned by exp(-2 pi i k j / 4Q) (point 0 by
// 1: it is left as it is). Sums are taken in 64 bits and stored back in 32
// (they wrap only on damaged data). Kept out of line: on pointers it cannot
// tell apart the compiler keeps the loop scalar, cheaper here than its
// vector form of the 64-bit sums and products.
template <int N, int Q>
[[gnu::noinline]] void radix4_stage(int32_t* re, int32_t* im, const int16_t* tw) {
    const int16_t *c1 = tw, *s1 = tw + Q, *c2 = tw + 2 * Q, *s2 = tw + 3 * Q, *c3 = tw + 4 * Q, *s3 = tw + 5 * Q;
    for (int b = 0; b < N; b += 4 * Q) {
        int32_t *r = re + b, *i = im + b;
        for (int j = 0; j < Q; ++j) {
            const int64_t x0r = r[j], x1r = r[j + Q], x2r = r[j + 2 * Q], x3r = r[j + 3 * Q];
            const int64_t x0i = i[j], x1i = i[j + Q], x2i = i[j + 2 * Q], x3i = i[j + 3 * Q];
            const int64_t s0r = x0r + x2r, s0i = x0i + x2i, d0r = x0r - x2r, d0i = x0i - x2i;
            const int64_t s1r = x1r + x3r, s1i = x1i + x3i, d1r = x1r - x3r, d1i = x1i - x3i;
            r[j] = static_cast<int32_t>(s0r + s1r);
            i[j] = static_cast<int32_t>(s0i + s1i);
            // bins 4k + 1: (d0 - i d1) W^j; 4k + 2: (s0 - s1) W^2j; 4k + 3: (d0 + i d1) W^3j
            const int64_t ar = d0r + d1i, ai = d0i - d1r;
            const int64_t br = s0r - s1r, bi = s0i - s1i;
            const int64_t cr = d0r - d1i, ci = d0i + d1r;
            if (j == 0) {
                r[Q] = static_cast<int32_t>(ar), i[Q] = static_cast<int32_t>(ai);
                r[2 * Q] = static_cast<int32_t>(br), i[2 * Q] = static_cast<int32_t>(bi);
                r[3 * Q] = static_cast<int32_t>(cr), i[3 * Q] = static_cast<int32_t>(ci);
                continue;
            }
            if constexpr (Q == 2) {
                // Eighth turns: c = -s, c = 0 and c = s, two products each.
                r[j + Q] = static_cast<int32_t>(((ar + ai) * c1[j]) >> 15);
                i[j + Q] = static_cast<int32_t>(((ai - ar) * c1[j]) >> 15);
                r[j + 2 * Q] = static_cast<int32_t>((bi * -s2[j]) >> 15);
                i[j + 2 * Q] = static_cast<int32_t>((br * s2[j]) >> 15);
                r[j + 3 * Q] = static_cast<int32_t>(((cr - ci) * c3[j]) >> 15);
                i[j + 3 * Q] = static_cast<int32_t>(((ci + cr) * c3[j]) >> 15);
                continue;
            }
            turn(ar, ai, c1[j], s1[j], r[j + Q], i[j + Q]);
            turn(br, bi, c2[j], s2[j], r[j + 2 * Q], i[j + 2 * Q]);
            turn(cr, ci, c3[j], s3[j], r[j + 3 * Q], i[j + 3 * Q]);
        }
    }
}

// The last radix-4 stage, whose twiddles are all 1.
template <int N>
inline void radix4_last(int32_t* re, int32_t* im) {
    for (int b = 0; b < N; b += 4) {
        const int32_t s0r = add32(re[b], re[b + 2]), s0i = add32(im[b], im[b + 2]);
        const int32_t d0r = sub32(re[b], re[b + 2]), d0i = sub32(im[b], im[b + 2]);
        const int32_t s1r = add32(re[b + 1], re[b + 3]), s1i = add32(im[b + 1], im[b + 3]);
        const int32_t d1r = sub32(re[b + 1], re[b + 3]), d1i = sub32(im[b + 1], im[b + 3]);
        re[b] = add32(s0r, s1r);
        im[b] = add32(s0i, s1i);
        re[b + 1] = add32(d0r, d1i);
        im[b + 1] = sub32(d0i, d1r);
        re[b + 2] = sub32(s0r, s1r);
        im[b + 2] = sub32(s0i, s1i);
        re[b + 3] = sub32(d0r, d1i);
        im[b + 3] = add32(d0i, d1r);
    }
}

// How post16 treats values beyond 16 bits.
enum limit_t { kUnlimited, kDetect, kLimit };

// A post-twiddled value (a Q15 product kept to its high bits) as a 16-bit
// sample. kLimit limits it symmetrically so that its negation stays in
// range and counts the values limited in `clipped` (twice full scale at the
// output); kDetect only makes `clipped` nonzero when a value would be
// limited (the caller then runs the limiting pass); kUnlimited is for
// values known to fit.
template <limit_t limit>
inline int16_t post16(int64_t v, int& clipped) {
    v >>= 31;
    if constexpr (limit == kUnlimited) return static_cast<int16_t>(v);
    const bool over = static_cast<uint64_t>(v + 32767) > 65534;
    if constexpr (limit == kDetect) {
        clipped |= over;
        return static_cast<int16_t>(v);
    }
    clipped += over;
    return static_cast<int16_t>(over ? (v > 0 ? 32767 : -32767) : v);
}

// The post-twiddle of the FFT's bins into both halves of the transform's
// output; bin k gives u[2k] and u[m - 1 - 2k], which land in two places
// each: u[2k] in the first half of u for k < q, else in the second half, and
// u[m - 1 - 2k] the other way round. Returns the count (or flag) of post16.
template <int N, limit_t limit>
int post_twiddle(const int32_t* re, const int32_t* im, const int16_t* order, int16_t* __restrict head,
                 int16_t* __restrict tail) {
    constexpr int m = N / 2, h = N / 4, q = N / 8;
    const int16_t* tw = N == 2048 ? kTwiddleLong : kTwiddleShort;
    int clipped = 0;
    auto first = [&](int k, int64_t zr, int64_t zi) {
        const int32_t c = tw[2 * k], s = tw[2 * k + 1];
        const int16_t a = post16<limit>(zr * c + zi * s, clipped);  // u[2k]
        const int16_t b = post16<limit>(zr * s - zi * c, clipped);  // u[m - 1 - 2k]
        tail[m / 2 - 1 - 2 * k] = static_cast<int16_t>(-a);
        tail[m / 2 + 2 * k] = static_cast<int16_t>(-a);
        head[m / 2 - 1 - 2 * k] = b;
        head[m / 2 + 2 * k] = static_cast<int16_t>(-b);
    };
    auto second = [&](int k, int64_t zr, int64_t zi) {
        const int32_t c = tw[2 * k], s = tw[2 * k + 1];
        const int16_t a = post16<limit>(zr * c + zi * s, clipped);
        const int16_t b = post16<limit>(zr * s - zi * c, clipped);
        head[2 * k - m / 2] = a;
        head[3 * m / 2 - 1 - 2 * k] = static_cast<int16_t>(-a);
        tail[2 * k - m / 2] = static_cast<int16_t>(-b);
        tail[3 * m / 2 - 1 - 2 * k] = static_cast<int16_t>(-b);
    };
    if constexpr (N == 2048) {
        // The last radix-2 stage as the bins are read: bins k and k + 256
        // come from the pair at the (even) position of bin k.
        for (int k = 0; k < q; ++k) {
            const int p = order[k];
            first(k, int64_t{re[p]} + re[p + 1], int64_t{im[p]} + im[p + 1]);
            second(k + q, int64_t{re[p]} - re[p + 1], int64_t{im[p]} - im[p + 1]);
        }
    } else {
        for (int k = 0; k < q; ++k) first(k, re[order[k]], im[order[k]]);
        for (int k = q; k < h; ++k) second(k, re[order[k]], im[order[k]]);
    }
    return clipped;
}

// Point k of the FFT: (in[2k] + i in[m - 1 - 2k]) exp(-i pi (k + 1/8) / m),
// the inputs 2^5 (short blocks 2^8) times larger.
template <int N>
[[gnu::noinline]] void pre_twiddle(const int32_t* in, int32_t* re, int32_t* im) {
    constexpr int m = N / 2, h = N / 4;
    constexpr int pre_shift = N == 2048 ? 10 : 7;
    const int16_t* tw = N == 2048 ? kTwiddleLong : kTwiddleShort;
    auto point = [&](int k) {
        const int64_t a = in[2 * k], b = in[m - 1 - 2 * k];
        const int64_t c = tw[2 * k], s = tw[2 * k + 1];
        re[k] = static_cast<int32_t>((a * c + b * s) >> pre_shift);
        im[k] = static_cast<int32_t>((b * c - a * s) >> pre_shift);
    };
    for (int k = 0; k < h; k += 4) {
        point(k);
        point(k + 1);
        point(k + 2);
        point(k + 3);
    }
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
    constexpr int h = N / 4;
    const filter_tables_t& t = filter_tables();
    const int16_t* order = N == 2048 ? t.order512 : t.order64;
    int32_t re[h], im[h];
    pre_twiddle<N>(in, re, im);
    if constexpr (N == 2048) {
        radix4_stage<512, 128>(re, im, kStages512);
        radix4_stage<512, 32>(re, im, kStages512 + 6 * 128);
        radix4_stage<512, 8>(re, im, kStages512 + 6 * 160);
        radix4_stage<512, 2>(re, im, kStages512 + 6 * 168);
    } else {
        radix4_stage<64, 16>(re, im, kStages64);
        radix4_stage<64, 4>(re, im, kStages64 + 6 * 16);
        radix4_last<64>(re, im);
    }
    // Bins whose parts stay within 2^30 (the long transform's radix-2 sums
    // of values within 2^29) give samples within 2^14.5: no sample needs
    // limiting. Else the limiting pass runs where a sample needs it.
    uint32_t top = 0;
    for (int k = 0; k < h; ++k)
        top |= static_cast<uint32_t>(re[k] ^ (re[k] >> 31)) | static_cast<uint32_t>(im[k] ^ (im[k] >> 31));
    if (top < (N == 2048 ? 1u << 29 : 1u << 30)) return post_twiddle<N, kUnlimited>(re, im, order, head, tail);
    if (!post_twiddle<N, kDetect>(re, im, order, head, tail)) return 0;
    return post_twiddle<N, kLimit>(re, im, order, head, tail);
}

// (x w) >> 15 of a sample and a Q15 window value.
// Written as the high half of the product doubled plus the top bit of its
// low half, which vector units compute directly.
inline int16_t win(int16_t x, int16_t w) {
    const int16_t high = static_cast<int16_t>((x * w) >> 16);
    const uint16_t low = static_cast<uint16_t>(x * w);
    return static_cast<int16_t>(static_cast<uint16_t>(high << 1) | (low >> 15));
}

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
    // The 1024 samples of s = x + y (y only when given), in loops the
    // compiler runs on vectors: the counts first, then the samples, in 16
    // bits when no value reaches half of full scale.
    template <bool sum>
    void out(const int16_t* __restrict x, const int16_t* __restrict y, int16_t* __restrict pcm) {
        // Parts within +-8191 give values within +-16382, below half of
        // full scale: nothing to count.
        uint16_t top = 0;
        for (int i = 0; i < 1024; ++i)
            top |= static_cast<uint16_t>((x[i] < 0 ? -x[i] : x[i]) | (sum ? (y[i] < 0 ? -y[i] : y[i]) : 0));
        if (top < 8192) {
            for (int i = 0; i < 1024; ++i)
                pcm[i] = static_cast<int16_t>(2 * static_cast<uint16_t>(sum ? x[i] + y[i] : x[i]));
            return;
        }
        int h = 0, o = 0;
        for (int i = 0; i < 1024; ++i) {
            const int32_t s = sum ? x[i] + y[i] : x[i];
            const int32_t a = s < 0 ? -s : s;
            h += a > 32768;
            o += a >= 16384;
        }
        huge += h;
        over += o;
        if (o == 0) {
            for (int i = 0; i < 1024; ++i)
                pcm[i] = static_cast<int16_t>(2 * static_cast<uint16_t>(sum ? x[i] + y[i] : x[i]));
            return;
        }
        for (int i = 0; i < 1024; ++i) pcm[i] = sat16(2 * (sum ? x[i] + y[i] : x[i]));
    }
    bool damaged() const { return huge > 0 || over >= 128; }
};

// n windowed values (x w) >> 15 into dst.
template <int n>
inline void window(const int16_t* __restrict x, const int16_t* __restrict w, int16_t* __restrict dst) {
    for (int i = 0; i < n; ++i) dst[i] = win(x[i], w[i]);
}

}  // namespace

bool synthesis_pcm(bsac_decoder_t* d, int ch, int16_t* pcm) {
    const filter_tables_t& t = filter_tables();
    const int seq = d->window_sequence[ch];
    int16_t* shape = d->window_shape[ch];
    int16_t* ov = d->overlap[ch];
    const int32_t* spec = d->spectrum[ch];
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
        int16_t rise[1024];
        window<1024>(head, w1, rise);
        if (seq == LONG_STOP) std::memset(ov + 576, 0, 448 * sizeof(int16_t));
        load.out<true>(rise, ov, pcm);
        window<1024>(tail, w2, ov);
        if (seq == LONG_START) d->short_start = 0;
    } else {
        int p = d->short_start ? 512 : 448;
        for (int w = 0; w < 8; ++w) {
            load.huge += imdct_halves<256>(spec + 128 * w, head, tail);
            const int s1 = shape[1] & 1, s0 = shape[0] & 1;
            shape[1] = shape[0];
            int16_t rise[128];
            window<128>(head, s1 ? t.kbd_short : t.sine_short, rise);
            // 16-bit sums: they wrap only on damaged data.
            for (int i = 0; i < 128; ++i) ov[p + i] = static_cast<int16_t>(ov[p + i] + rise[i]);
            window<128>(tail, t.short_fall[s0], ov + p + 128);
            p += 128;
        }
        load.out<false>(ov, nullptr, pcm);
        std::memmove(ov, ov + 1024, 1024 * sizeof(int16_t));
        std::memset(ov + 1024, 0, 1024 * sizeof(int16_t));
    }
    return load.damaged();
}

bool synthesis(bsac_decoder_t* d, int ch) {
    int16_t pcm[1024];
    const bool damaged = synthesis_pcm(d, ch, pcm);
    int16_t* out = d->pcm_out;
    if (!out) return damaged;
    if (d->channels == 2) {
        for (int i = 0; i < 1024; ++i) out[2 * i + ch] = pcm[i];
    } else {
        for (int i = 0; i < 1024; ++i) {
            out[2 * i] = pcm[i];
            out[2 * i + 1] = 0;
        }
    }
    return damaged;
}

bool synthesis_stereo(bsac_decoder_t* d) {
    int16_t pcm[2][1024];
    const bool damaged0 = synthesis_pcm(d, 0, pcm[0]);
    const bool damaged1 = synthesis_pcm(d, 1, pcm[1]);
    if (int16_t* out = d->pcm_out)
        for (int i = 0; i < 1024; ++i) {
            out[2 * i] = pcm[0][i];
            out[2 * i + 1] = pcm[1][i];
        }
    return damaged0 || damaged1;
}

}  // namespace bsac
