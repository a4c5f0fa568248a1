// BSAC synthesis: inverse MDCT through an N/4-point complex FFT, windowing,
// overlap-add and 16-bit output; the rate-dependent tables.
#include <bit>
#include <cmath>
#include <cstring>

#include "codecs/bsac/bsac_internal.hpp"

namespace bsac {

int32_t g_layer_rate[kMaxLayers];

namespace {

// One radix-4 decimation-in-frequency stage over blocks of 4Q points of an
// N-point FFT in place: quarter k of each block becomes the sub-transform of
// the bins k mod 4, its point j turned by exp(-2 pi i k j / 4Q).
template <int N, int Q>
inline void radix4_stage(float* re, float* im, const float* tw) {
    const float *c1 = tw, *s1 = tw + Q, *c2 = tw + 2 * Q, *s2 = tw + 3 * Q, *c3 = tw + 4 * Q, *s3 = tw + 5 * Q;
    for (int b = 0; b < N; b += 4 * Q) {
        float *r = re + b, *i = im + b;
        for (int j = 0; j < Q; ++j) {
            const float s0r = r[j] + r[j + 2 * Q], s0i = i[j] + i[j + 2 * Q];
            const float d0r = r[j] - r[j + 2 * Q], d0i = i[j] - i[j + 2 * Q];
            const float s1r = r[j + Q] + r[j + 3 * Q], s1i = i[j + Q] + i[j + 3 * Q];
            const float d1r = r[j + Q] - r[j + 3 * Q], d1i = i[j + Q] - i[j + 3 * Q];
            r[j] = s0r + s1r;
            i[j] = s0i + s1i;
            // bins 4k + 1: (d0 - i d1) W^j
            const float ar = d0r + d1i, ai = d0i - d1r;
            r[j + Q] = ar * c1[j] - ai * s1[j];
            i[j + Q] = ar * s1[j] + ai * c1[j];
            // bins 4k + 2: (s0 - s1) W^2j
            const float br = s0r - s1r, bi = s0i - s1i;
            r[j + 2 * Q] = br * c2[j] - bi * s2[j];
            i[j + 2 * Q] = br * s2[j] + bi * c2[j];
            // bins 4k + 3: (d0 + i d1) W^3j
            const float cr = d0r - d1i, ci = d0i + d1r;
            r[j + 3 * Q] = cr * c3[j] - ci * s3[j];
            i[j + 3 * Q] = cr * s3[j] + ci * c3[j];
        }
    }
}

// The last radix-4 stage, whose twiddles are all 1.
template <int N>
inline void radix4_last(float* re, float* im) {
    for (int b = 0; b < N; b += 4) {
        const float s0r = re[b] + re[b + 2], s0i = im[b] + im[b + 2];
        const float d0r = re[b] - re[b + 2], d0i = im[b] - im[b + 2];
        const float s1r = re[b + 1] + re[b + 3], s1i = im[b + 1] + im[b + 3];
        const float d1r = re[b + 1] - re[b + 3], d1i = im[b + 1] - im[b + 3];
        re[b] = s0r + s1r;
        im[b] = s0i + s1i;
        re[b + 1] = d0r + d1i;
        im[b + 1] = d0i - d1r;
        re[b + 2] = s0r - s1r;
        im[b + 2] = s0i - s1i;
        re[b + 3] = d0r - d1i;
        im[b + 3] = d0i + d1r;
    }
}

// The inverse MDCT of the N/2 inputs, scaled by 2/N: the DCT-IV u through
// an N/4-point complex FFT, then the N outputs by u's symmetries: the first
// half (`head`) is u's second half forwards, then backwards and negated; the
// second half (`tail`) u's first half backwards, then forwards, negated.
template <int N>
void imdct_halves(const float* in, float* __restrict head, float* __restrict tail) {
    constexpr int m = N / 2, h = N / 4, q = N / 8;
    const filter_tables_t& t = filter_tables();
    const float* pre_cos = N == 2048 ? t.pre_long[0] : t.pre_short[0];
    const float* pre_sin = N == 2048 ? t.pre_long[1] : t.pre_short[1];
    const float(*post)[2] = N == 2048 ? t.post_long : t.post_short;
    const int16_t* order = N == 2048 ? t.order512 : t.order64;
    // Point k of the FFT is (in[2k] + i in[m - 1 - 2k]) exp(-i pi (k + 1/8) / m):
    // the two input runs gathered first, so that the products run in step.
    float re[h], im[h], a[h], b[h];
    for (int k = 0; k < h; k += 4) {
        a[k] = in[2 * k];
        a[k + 1] = in[2 * k + 2];
        a[k + 2] = in[2 * k + 4];
        a[k + 3] = in[2 * k + 6];
        b[k] = in[m - 1 - 2 * k];
        b[k + 1] = in[m - 3 - 2 * k];
        b[k + 2] = in[m - 5 - 2 * k];
        b[k + 3] = in[m - 7 - 2 * k];
    }
    for (int k = 0; k < h; ++k) {
        re[k] = a[k] * pre_cos[k] - b[k] * pre_sin[k];
        im[k] = a[k] * pre_sin[k] + b[k] * pre_cos[k];
    }
    // Bin k gives u[2k] and u[m - 1 - 2k], which land in two places each:
    // u[2k] in the first half of u for k < q, else in the second half, and
    // u[m - 1 - 2k] the other way round.
    auto first = [&](int k, float zr, float zi) {
        const float a = zr * post[k][0] - zi * post[k][1];     // u[2k]
        const float b = -(zr * post[k][1] + zi * post[k][0]);  // u[m - 1 - 2k]
        tail[m / 2 - 1 - 2 * k] = -a;
        tail[m / 2 + 2 * k] = -a;
        head[m / 2 - 1 - 2 * k] = b;
        head[m / 2 + 2 * k] = -b;
    };
    auto second = [&](int k, float zr, float zi) {
        const float a = zr * post[k][0] - zi * post[k][1];
        const float b = -(zr * post[k][1] + zi * post[k][0]);
        head[2 * k - m / 2] = a;
        head[3 * m / 2 - 1 - 2 * k] = -a;
        tail[2 * k - m / 2] = -b;
        tail[3 * m / 2 - 1 - 2 * k] = -b;
    };
    if constexpr (N == 2048) {
        radix4_stage<512, 128>(re, im, t.stages512);
        radix4_stage<512, 32>(re, im, t.stages512 + 6 * 128);
        radix4_stage<512, 8>(re, im, t.stages512 + 6 * 160);
        radix4_stage<512, 2>(re, im, t.stages512 + 6 * 168);
        // The last radix-2 stage as the bins are read: bins k and k + 256
        // come from the pair at the (even) position of bin k.
        for (int k = 0; k < q; ++k) {
            const int p = order[k];
            first(k, re[p] + re[p + 1], im[p] + im[p + 1]);
            second(k + q, re[p] - re[p + 1], im[p] - im[p + 1]);
        }
    } else {
        radix4_stage<64, 16>(re, im, t.stages64);
        radix4_stage<64, 4>(re, im, t.stages64 + 6 * 16);
        radix4_last<64>(re, im);
        for (int k = 0; k < q; ++k) first(k, re[order[k]], im[order[k]]);
        for (int k = q; k < h; ++k) second(k, re[order[k]], im[order[k]]);
    }
}

// dst = x w (+ dst when adding), over n values.
template <int n>
inline void windowed(float* __restrict dst, const float* __restrict x, const float* __restrict w) {
    for (int i = 0; i < n; ++i) dst[i] = x[i] * w[i];
}
template <int n>
inline void windowed_add(float* __restrict dst, const float* __restrict x, const float* __restrict w) {
    for (int i = 0; i < n; ++i) dst[i] += x[i] * w[i];
}

}  // namespace

int16_t sat16(float x) {
    if (x != x) return 0;  // a corrupt stream's overflowed spectrum
    if (x >= 32767.0f) return 32767;
    if (x <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::lrintf(x));
}

void imdct_block(const float* in, float* out, int n) {
    if (n == 2048) {
        imdct_halves<2048>(in, out, out + 1024);
    } else {
        imdct_halves<256>(in, out, out + 128);
    }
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

namespace {

// Saturates a channel's 1,024 output values value(i) as sat16 does, without
// a branch per value; true when they overload as only damaged data makes
// them: one beyond twice full scale, or an eighth of them beyond full scale
// (a coded signal overshoots by a decibel or two, and only now and then).
template <typename Value>
bool saturate(Value value, int16_t* __restrict pcm) {
    int huge = 0, over = 0;
    for (int i = 0; i < 1024; ++i) {
        const float v = value(i);
        const float a = std::fabs(v);
        huge += a > 65536.0f;
        over += a >= 32767.0f;
        // Adding 1.5 x 2^23 rounds to an integer (ties to even, as lrintf)
        // held in the low bits of the sum; beyond 16 bits the sums still
        // order as their values do, infinities included. NaN gives 0.
        constexpr int32_t kZero = 0x4B400000;
        int32_t k = std::bit_cast<int32_t>(v + 12582912.0f);
        k = (k < kZero - 32768 ? kZero - 32768 : k > kZero + 32767 ? kZero + 32767 : k) - kZero;
        k &= ((std::bit_cast<int32_t>(v) & 0x7FFFFFFF) > 0x7F800000) - 1;
        pcm[i] = static_cast<int16_t>(k);
    }
    return huge > 0 || over >= 128;
}

}  // namespace

bool synthesis(bsac_decoder_t* d, int ch) {
    const filter_tables_t& t = filter_tables();
    const int seq = d->window_sequence[ch];
    int16_t* shape = d->window_shape[ch];
    float* ov = d->overlap[ch];
    const float* spec = d->spectrum[ch];
    int16_t pcm[1024];
    bool overload = false;
    float head[1024], tail[1024];
    if (seq != EIGHT_SHORT) {
        imdct_halves<2048>(spec, head, tail);
        const int s1 = shape[1] & 1, s0 = shape[0] & 1;
        const float* w1 = seq == LONG_STOP ? t.edge[s1] : s1 ? t.kbd_long : t.sine_long;
        const float* w2 = seq == LONG_START ? t.edge_fall[s0] : t.long_fall[s0];
        shape[1] = shape[0];
        // The first half onto the overlap (a long-stop window only overlaps
        // the slope of the short windows), the second half the next overlap.
        if (seq == LONG_STOP) {
            windowed_add<576>(ov, head, w1);
            windowed<448>(ov + 576, head + 576, w1 + 576);
            overload = saturate([&](int i) { return ov[i]; }, pcm);
        } else {
            overload = saturate([&](int i) { return ov[i] + head[i] * w1[i]; }, pcm);
        }
        windowed<1024>(ov, tail, w2);
        std::memset(ov + 1024, 0, 1024 * sizeof(float));
        if (seq == LONG_START) d->short_start = 0;
    } else {
        int p = d->short_start ? 512 : 448;
        for (int w = 0; w < 8; ++w) {
            imdct_halves<256>(spec + 128 * w, head, tail);
            const int s1 = shape[1] & 1, s0 = shape[0] & 1;
            shape[1] = shape[0];
            windowed_add<128>(ov + p, head, s1 ? t.kbd_short : t.sine_short);
            windowed<128>(ov + p + 128, tail, t.short_fall[s0]);
            p += 128;
        }
        overload = saturate([&](int i) { return ov[i]; }, pcm);
        std::memmove(ov, ov + 1024, 1024 * sizeof(float));
        std::memset(ov + 1024, 0, 1024 * sizeof(float));
    }
    int16_t* out = d->pcm_out;
    if (!out) return overload;
    if (d->channels == 2) {
        for (int i = 0; i < 1024; ++i) out[2 * i + ch] = pcm[i];
    } else {
        for (int i = 0; i < 1024; ++i) {
            out[2 * i] = pcm[i];
            out[2 * i + 1] = 0;
        }
    }
    return overload;
}

}  // namespace bsac
