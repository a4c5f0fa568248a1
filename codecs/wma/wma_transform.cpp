#include "codecs/wma/wma_transform.hpp"

#include "codecs/wma/wma_codes.hpp"

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace wma {

namespace {

constexpr int kMaxPoints = 2048;  // complex points of the largest FFT (n = 4096)

int log2i(int n) {
    int r = 0;
    while ((1 << r) < n) ++r;
    return r;
}

// Twiddle e^(-2 pi i k / 2048) for k < 2048 from the half-circle table.
void twiddle(int k, int32_t& c, int32_t& s) {
    k &= 2047;
    if (k < 1024) {
        c = kTwiddle[2 * k];
        s = kTwiddle[2 * k + 1];
    } else {
        c = -kTwiddle[2 * (k - 1024)];
        s = -kTwiddle[2 * (k - 1024) + 1];
    }
}

constexpr int kRotationPoints = 4064;  // points of the rotations of all sizes, 32 + 64 + .. + 2048

// The words rot3 multiplies by for the rotation (c, s): c, c + s, s - c.
void rot3_words(int32_t c, int32_t s, int64_t* w) {
    w[0] = c;
    w[1] = int64_t{c} + s;
    w[2] = int64_t{s} - c;
}

// Per butterfly length L (a power of two, 2 .. 2048) the twiddles it needs,
// pairs (c, s) in the order the butterflies read them:
//   radix-2 at L: of k for k < L/2, at half[L .. 2L)
//   radix-4 at L: of k, 2k and 3k for k < L/4, in quad[0], quad[1], quad[2]
//   at (L/2 - 2) .. (L - 2).
// Bit reversal of every index below 2048 among 11 bits.
struct fft_tables_t {
    int32_t half[2 * kMaxPoints];
    int32_t quad[3][kMaxPoints];
    // The same twiddles side by side for the portable stages: at 9 (q - 1)
    // for q = L/4, per k the twiddles of 2k, k and 3k (the order the
    // butterfly rotates its outputs in) as three 64-bit words each (the
    // width they are multiplied at): c, c + s and s - c, for products of
    // three multiplies (see rot3).
    int64_t quad9[9 * kMaxPoints / 2];
    uint16_t rev[kMaxPoints];
    // The portable code's pre and post rotations per transform size n = 64 << i,
    // from point kRotationOffset[i] / 2 on: the rotation of each point as
    // rot3 takes it (three words), and where the post rotation reads point l
    // of the FFT output (its bit reversal among log2(n/2) bits, times 2).
    int64_t pre3[3 * kRotationPoints];
    int64_t post3[3 * kRotationPoints];
    uint16_t post_at[kRotationPoints];

    fft_tables_t() {
        for (int L = 2; L <= kMaxPoints; L <<= 1) {
            const int step = kMaxPoints / L;
            for (int k = 0; k < L / 2; ++k) twiddle(k * step, half[L + 2 * k], half[L + 2 * k + 1]);
            if (L < 4) continue;
            for (int t = 0; t < 3; ++t) {
                int32_t* q = quad[t] + L / 2 - 2;
                for (int k = 0; k < L / 4; ++k) twiddle((t + 1) * k * step, q[2 * k], q[2 * k + 1]);
                // Twiddle t (of (t + 1) k) goes to place 1, 0, 2.
                int64_t* q9 = quad9 + 9 * (L / 4 - 1) + 3 * (t == 1 ? 0 : t == 0 ? 1 : 2);
                for (int k = 0; k < L / 4; ++k) {
                    int32_t c, s;
                    twiddle((t + 1) * k * step, c, s);
                    rot3_words(c, s, q9 + 9 * k);
                }
            }
        }
        for (int i = 0; i < kMaxPoints; ++i) {
            int r = 0;
            for (int b = 0; b < 11; ++b) r |= ((i >> b) & 1) << (10 - b);
            rev[i] = static_cast<uint16_t>(r);
        }
        for (int i = 0; i < 7; ++i) {
            const int at = kRotationOffset[i] / 2, m = 32 << i;
            for (int l = 0; l < m; ++l) {
                rot3_words(kRotation[2 * (at + l)], kRotation[2 * (at + l) + 1], pre3 + 3 * (at + l));
                rot3_words(kPostRotation[2 * (at + l)], kPostRotation[2 * (at + l) + 1], post3 + 3 * (at + l));
                post_at[at + l] = static_cast<uint16_t>(2 * (rev[l] >> (6 - i)));
            }
        }
    }
};

const fft_tables_t& tables() {
    static const fft_tables_t t;
    return t;
}

// Points stay below 2^28.5 in magnitude through every stage (the pre rotation
// takes 2^30 components to that, each radix-2 step halves a sum of two, each
// radix-4 step quarters a sum of four, a rotation keeps the length), so the
// sums of four inside a radix-4 butterfly fit 32 bits.
inline int32_t hs(int32_t a, int32_t b) { return (a + b) >> 1; }
inline int32_t hd(int32_t a, int32_t b) { return (a - b) >> 1; }

// (r + i j) (c + s j), Q31 twiddle.
inline void cmul(int32_t& r, int32_t& i, int64_t c, int64_t s) {
    const int64_t a = int64_t{r} * c - int64_t{i} * s;
    const int64_t b = int64_t{r} * s + int64_t{i} * c;
    r = static_cast<int32_t>(a >> 31);
    i = static_cast<int32_t>(b >> 31);
}

// The radix-4 butterfly on p0..p3 (q complex points apart), outputs not yet
// rotated: p0 sum, p1 (a0 + a2) - (a1 + a3), p2 (a0 - a2) - i (a1 - a3),
// p3 (a0 - a2) + i (a1 - a3), each over 4, rounded (one shift of the whole
// sum).
inline void butterfly4(int32_t* p0, int32_t* p1, int32_t* p2, int32_t* p3, int32_t& yr, int32_t& yi,
                       int32_t& ur, int32_t& ui, int32_t& vr, int32_t& vi) {
    const int32_t t0r = p0[0] + p2[0], t0i = p0[1] + p2[1];
    const int32_t t1r = p0[0] - p2[0], t1i = p0[1] - p2[1];
    const int32_t t2r = p1[0] + p3[0], t2i = p1[1] + p3[1];
    const int32_t t3r = p1[1] - p3[1], t3i = p3[0] - p1[0];  // (a1 - a3) times -i
    p0[0] = (t0r + t2r + 2) >> 2;
    p0[1] = (t0i + t2i + 2) >> 2;
    yr = (t0r - t2r + 2) >> 2;
    yi = (t0i - t2i + 2) >> 2;
    ur = (t1r + t3r + 2) >> 2;
    ui = (t1i + t3i + 2) >> 2;
    vr = (t1r - t3r + 2) >> 2;
    vi = (t1i - t3i + 2) >> 2;
}

inline void put(int32_t* a, int32_t r, int32_t i) {
    a[0] = r;
    a[1] = i;
}

// The butterfly without twiddles (the first of a group, the last stage).
inline void butterfly4_plain(int32_t* p0, int32_t* p1, int32_t* p2, int32_t* p3) {
    int32_t yr, yi, ur, ui, vr, vi;
    butterfly4(p0, p1, p2, p3, yr, yi, ur, ui, vr, vi);
    put(p1, yr, yi);
    put(p2, ur, ui);
    put(p3, vr, vi);
}

// (r + i j) (c + s j) >> 33 with three multiplies, w = {c, c + s, s - c}:
// c (r + i) - i (c + s) and c (r + i) + r (s - c) are the products of four
// multiplies exactly (all in 64 bits: |r|, |i| < 2^30.5, |c|, |s| <= 2^31).
inline void rot3(int64_t r, int64_t i, const int64_t* w, int32_t* out) {
    const int64_t k = (r + i) * w[0];
    out[0] = static_cast<int32_t>((k - i * w[1]) >> 33);
    out[1] = static_cast<int32_t>((k + r * w[2]) >> 33);
}

// One twiddled radix-4 butterfly on a0..a3 into o0..o3, w the twiddles of
// 2k, k and 3k as rot3 takes them. The same sums as butterfly4, worked in 64 bits (the values are
// those of the 32-bit sums, which cannot overflow, and are read as the
// products need them); the quarter of the rotated outputs is taken with the
// products' own shift (rounding down, where butterfly4, which the last
// stage uses, rounds to nearest: each stage divides the error of the stages
// before it, so the last one's matters most). The second output's product is done before the third
// and fourth are formed.
inline void radix4_twiddled_at(int64_t a0r, int64_t a0i, int64_t a1r, int64_t a1i, int64_t a2r, int64_t a2i,
                               int64_t a3r, int64_t a3i, const int64_t* w, int32_t* o0, int32_t* o1, int32_t* o2,
                               int32_t* o3) {
    const int64_t t0r = a0r + a2r, t0i = a0i + a2i, t1r = a0r - a2r, t1i = a0i - a2i;
    const int64_t t2r = a1r + a3r, t2i = a1i + a3i;
    const int64_t t3r = a1i - a3i, t3i = a3r - a1r;  // (a1 - a3) times -i
    o0[0] = static_cast<int32_t>((t0r + t2r + 2) >> 2);
    o0[1] = static_cast<int32_t>((t0i + t2i + 2) >> 2);
    rot3(t0r - t2r, t0i - t2i, w, o1);
    rot3(t1r + t3r, t1i + t3i, w + 3, o2);
    rot3(t1r - t3r, t1i - t3i, w + 6, o3);
}

// Butterflies 1 .. q-1 of a radix-4 group whose first quarter starts at p0,
// w9 the twiddles per butterfly: one moving pointer and the quarter's length
// address all four quarters, so that few registers hold addresses.
inline void radix4_twiddled(int32_t* p0, int q, const int64_t* w9) {
    const std::ptrdiff_t s = 2 * q;
    const int32_t* const end = p0 + s;
    const int64_t* w = w9 + 9;
    for (int32_t* a = p0 + 2; a < end; a += 2, w += 9)
        radix4_twiddled_at(a[0], a[1], a[s], a[s + 1], a[2 * s], a[2 * s + 1], a[3 * s], a[3 * s + 1], w, a, a + s,
                           a + 2 * s, a + 3 * s);
}

// The twiddle pairs of k, 2k, 3k for the radix-4 stage with q = len/4.
struct quad_tw_t {
    const int32_t* w1;
    const int32_t* w2;
    const int32_t* w3;
};
inline quad_tw_t quad_tw(const fft_tables_t& t, int q) {
    return {t.quad[0] + 2 * q - 2, t.quad[1] + 2 * q - 2, t.quad[2] + 2 * q - 2};
}

// The four quarters of the butterfly group starting at point g.
struct quarters_t {
    int32_t* p0;
    int32_t* p1;
    int32_t* p2;
    int32_t* p3;
};
inline quarters_t quarters(int32_t* z, int g, int q) {
    int32_t* p0 = z + 2 * g;
    return {p0, p0 + 2 * q, p0 + 4 * q, p0 + 6 * q};
}

#if defined(__x86_64__)
#define WMA_AVX2 [[gnu::target("avx2")]]

// Four complex values (re, im interleaved) a register; the same arithmetic as
// the portable code, so both give the same bits.
WMA_AVX2 inline __m256i ld8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
WMA_AVX2 inline void st8(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
WMA_AVX2 inline __m256i hs8(__m256i a, __m256i b) { return _mm256_srai_epi32(_mm256_add_epi32(a, b), 1); }
WMA_AVX2 inline __m256i hd8(__m256i a, __m256i b) { return _mm256_srai_epi32(_mm256_sub_epi32(a, b), 1); }
// (a + b) / 4 and (a - b) / 4, rounded.
WMA_AVX2 inline __m256i q4(__m256i v) { return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(2)), 2); }
WMA_AVX2 inline __m256i qs8(__m256i a, __m256i b) { return q4(_mm256_add_epi32(a, b)); }
WMA_AVX2 inline __m256i qd8(__m256i a, __m256i b) { return q4(_mm256_sub_epi32(a, b)); }

// z times w, four Q31 twiddles (c, s interleaved): the products of the low
// (real) and high (imaginary) halves of each pair in 64 bits, the sums
// shifted right by S as the portable code's shifts: rounding down, or to
// nearest with Round (the results fit 32 bits).
template <int S, bool Round>
WMA_AVX2 inline __m256i cmul8(__m256i z, __m256i w) {
    const __m256i zi = _mm256_srli_epi64(z, 32);
    const __m256i ws = _mm256_srli_epi64(w, 32);
    __m256i re = _mm256_sub_epi64(_mm256_mul_epi32(z, w), _mm256_mul_epi32(zi, ws));
    __m256i im = _mm256_add_epi64(_mm256_mul_epi32(z, ws), _mm256_mul_epi32(zi, w));
    if constexpr (Round) {
        const __m256i half = _mm256_set1_epi64x(int64_t{1} << (S - 1));
        re = _mm256_add_epi64(re, half);
        im = _mm256_add_epi64(im, half);
    }
    if constexpr (S <= 32) return _mm256_blend_epi32(_mm256_srli_epi64(re, S), _mm256_slli_epi64(im, 32 - S), 0xAA);
    else return _mm256_srai_epi32(_mm256_blend_epi32(_mm256_srli_epi64(re, 32), im, 0xAA), S - 32);
}

WMA_AVX2 inline __m256i backwards8(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// (a * b) >> 31 lane by lane, eight lanes.
WMA_AVX2 inline __m256i mulq31_8(__m256i a, __m256i b) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 31);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), 1);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

WMA_AVX2 int window_rise_avx2(int32_t* o, const int32_t* y, const int32_t* w, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) st8(o + i, _mm256_add_epi32(ld8(o + i), mulq31_8(ld8(y + i), ld8(w + i))));
    return i;
}

WMA_AVX2 int window_fall_avx2(int32_t* o, const int32_t* y, const int32_t* w, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) st8(o + i, mulq31_8(ld8(y + i), backwards8(ld8(w - i - 7))));
    return i;
}

// PCM, eight sample frames a step: round, shift, saturate to 16 bits (pack),
// interleave the channels. Returns the frames done.
int pcm16_sse2(int16_t* dst, const int32_t* o0, const int32_t* o1, int nch, int count, int shift) {
    const __m128i half = _mm_set1_epi32(1 << (shift - 1));
    const __m128i sh = _mm_cvtsi32_si128(shift);
    auto pcm4 = [&](const int32_t* o) {
        return _mm_sra_epi32(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(o)), half), sh);
    };
    int i = 0;
    if (nch == 2) {
        for (; i + 8 <= count; i += 8) {
            const __m128i l = _mm_packs_epi32(pcm4(o0 + i), pcm4(o0 + i + 4));
            const __m128i r = _mm_packs_epi32(pcm4(o1 + i), pcm4(o1 + i + 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi16(l, r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 8), _mm_unpackhi_epi16(l, r));
        }
    } else {
        for (; i + 8 <= count; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(pcm4(o0 + i), pcm4(o0 + i + 4)));
    }
    return i;
}

// Pre rotation of four pairs (x[2k], x[n-1-2k]) a step, the portable
// arithmetic: the 64-bit sums shifted right by 33.
WMA_AVX2 void pre_rotate_avx2(int32_t* z, const int32_t* x, int n, const int32_t* rot) {
    for (int k = 0; k < n / 2; k += 4) {
        const __m256i re_in = ld8(x + 2 * k);                   // even lanes: x[2k]
        const __m256i im_in = backwards8(ld8(x + n - 8 - 2 * k));  // even lanes: x[n-1-2k]
        const __m256i w = ld8(rot + 2 * k);
        const __m256i ws = _mm256_srli_epi64(w, 32);
        const __m256i re = _mm256_sub_epi64(_mm256_mul_epi32(re_in, w), _mm256_mul_epi32(im_in, ws));
        const __m256i im = _mm256_add_epi64(_mm256_mul_epi32(re_in, ws), _mm256_mul_epi32(im_in, w));
        st8(z + 2 * k, _mm256_srai_epi32(_mm256_blend_epi32(_mm256_srli_epi64(re, 32), im, 0xAA), 1));
    }
}

WMA_AVX2 void unfold_avx2(int32_t* y, const int32_t* x, int n) {
    const int h = n / 2;
    const __m256i zero = _mm256_setzero_si256();
    for (int i = 0; i < h; i += 8) st8(y + i, _mm256_sub_epi32(zero, ld8(x + h + i)));
    for (int i = 0; i < n; i += 8) st8(y + h + i, backwards8(ld8(x + n - 8 - i)));
}

// Points l .. l+3 of the FFT output (bit-reversed places) times their post
// rotation.
WMA_AVX2 inline __m256i post_block(const int32_t* z, const int32_t* post, const uint16_t* rev, int shift, int l) {
    const __m128i idx = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rev + l));
    const __m128i r = _mm_srli_epi32(_mm_cvtepu16_epi32(idx), shift);
    return cmul8<30, true>(_mm256_i32gather_epi64(reinterpret_cast<const long long*>(z), r, 8), ld8(post + 2 * l));
}

// Post rotation of four points a step, read through the bit-reversal table;
// the point blocks at l and at its mirror m - 4 - l are done together, since
// each fills the odd places of the other's output (x[n-1-2l] = -im of l).
WMA_AVX2 void post_rotate_avx2(int32_t* x, const int32_t* z, int n, const int32_t* post, const uint16_t* rev,
                               int shift) {
    const int m = n / 2;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i mirror = _mm256_set_epi32(1, 0, 3, 0, 5, 0, 7, 0);  // odd lane 2j+1 from lane 7-2j
    for (int l = 0; l < m / 2; l += 4) {
        const int lm = m - 4 - l;
        const __m256i u = post_block(z, post, rev, shift, l), um = post_block(z, post, rev, shift, lm);
        const __m256i neg_im_m = _mm256_sub_epi32(zero, _mm256_permutevar8x32_epi32(um, mirror));
        const __m256i neg_im = _mm256_sub_epi32(zero, _mm256_permutevar8x32_epi32(u, mirror));
        st8(x + 2 * l, _mm256_blend_epi32(u, neg_im_m, 0xAA));
        st8(x + 2 * lm, _mm256_blend_epi32(um, neg_im, 0xAA));
    }
}

// The last radix-4 stage (butterflies of four neighbouring points, no
// twiddles), two butterflies a step: the first and second halves of each
// butterfly gathered into two registers.
WMA_AVX2 void last_stage_avx2(int32_t* z, int m) {
    for (int g = 0; g < m; g += 8) {
        const __m256i ga = ld8(z + 2 * g), gb = ld8(z + 2 * g + 8);
        const __m256i x = _mm256_permute2x128_si256(ga, gb, 0x20);  // a0 a1 | b0 b1
        const __m256i y = _mm256_permute2x128_si256(ga, gb, 0x31);  // a2 a3 | b2 b3
        const __m256i s = _mm256_add_epi32(x, y);                  // t0 t2
        // t1 = p0 - p2; t3 = (p1 - p3) times -i.
        const __m256i d1 = _mm256_sub_epi32(x, y), d2 = _mm256_sub_epi32(y, x);
        __m256i d = _mm256_blend_epi32(d1, _mm256_shuffle_epi32(d1, 0xB1), 0x44);
        d = _mm256_blend_epi32(d, _mm256_shuffle_epi32(d2, 0xB1), 0x88);  // t1 t3
        const __m256i sx = _mm256_shuffle_epi32(s, 0x4E), dx = _mm256_shuffle_epi32(d, 0x4E);
        const __m256i out01 = _mm256_blend_epi32(qs8(s, sx), qd8(sx, s), 0xCC);
        const __m256i out23 = _mm256_blend_epi32(qs8(d, dx), qd8(dx, d), 0xCC);
        st8(z + 2 * g, _mm256_permute2x128_si256(out01, out23, 0x20));
        st8(z + 2 * g + 8, _mm256_permute2x128_si256(out01, out23, 0x31));
    }
}

WMA_AVX2 void radix2_avx2(int32_t* z, int m, const int32_t* w) {
    const int half = m / 2;
    for (int j = 0; j < half; j += 4) {
        int32_t* a = z + 2 * j;
        int32_t* b = a + 2 * half;
        const __m256i av = ld8(a), bv = ld8(b);
        st8(a, hs8(av, bv));
        st8(b, cmul8<31, false>(hd8(av, bv), ld8(w + 2 * j)));
    }
}

// One radix-4 stage of butterfly length len (q = len/4 a multiple of 4). The
// first butterfly of a group takes no twiddle (as in the portable code).
WMA_AVX2 void radix4_avx2(int32_t* z, int m, int len, const fft_tables_t& t) {
    const int q = len / 4;
    const auto [w1, w2, w3] = quad_tw(t, q);
    for (int g = 0; g < m; g += len) {
        const auto [p0, p1, p2, p3] = quarters(z, g, q);
        for (int j = 0; j < q; j += 4) {
            const __m256i a0 = ld8(p0 + 2 * j), a1 = ld8(p1 + 2 * j), a2 = ld8(p2 + 2 * j), a3 = ld8(p3 + 2 * j);
            const __m256i t0 = _mm256_add_epi32(a0, a2), t1 = _mm256_sub_epi32(a0, a2);
            const __m256i t2 = _mm256_add_epi32(a1, a3);
            // (a1 - a3) times -i: re a1i - a3i, im a3r - a1r.
            const __m256i d1 = _mm256_shuffle_epi32(_mm256_sub_epi32(a1, a3), 0xB1);
            const __m256i d2 = _mm256_shuffle_epi32(_mm256_sub_epi32(a3, a1), 0xB1);
            const __m256i t3 = _mm256_blend_epi32(d1, d2, 0xAA);
            st8(p0 + 2 * j, qs8(t0, t2));
            const __m256i y = _mm256_sub_epi32(t0, t2), u = _mm256_add_epi32(t1, t3), v = _mm256_sub_epi32(t1, t3);
            __m256i ry = cmul8<33, false>(y, ld8(w2 + 2 * j));
            __m256i ru = cmul8<33, false>(u, ld8(w1 + 2 * j));
            __m256i rv = cmul8<33, false>(v, ld8(w3 + 2 * j));
            if (j == 0) {
                ry = _mm256_blend_epi32(ry, q4(y), 0x03);
                ru = _mm256_blend_epi32(ru, q4(u), 0x03);
                rv = _mm256_blend_epi32(rv, q4(v), 0x03);
            }
            st8(p1 + 2 * j, ry);
            st8(p2 + 2 * j, ru);
            st8(p3 + 2 * j, rv);
        }
    }
}
#endif

int supported_level() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return 1;
#endif
    return 0;
}

int g_level = supported_level();  // 0 portable, 1 AVX2

#if defined(__x86_64__)
// In-place complex FFT of m points (interleaved re, im), e^(-2 pi i jk/m),
// decimation in frequency, scaled by 1/m; the result is in bit-reversed order.
// A radix-2 stage first when log2 m is odd, radix-4 stages after it. The
// vector code; dct4_portable() below has the same arithmetic.
void fft_avx2(int32_t* z, int m, const fft_tables_t& t) {
    int len = m;
    if (log2i(m) & 1) {
        radix2_avx2(z, m, t.half + m);
        len = m / 2;
    }
    for (; len >= 16; len >>= 2) radix4_avx2(z, m, len, t);
    last_stage_avx2(z, m);
}
#endif

// The radix-4 stages between the first and the last one (len from len0 down
// to 16), in place.
WMA_UNROLLED_SCALAR void fft_middle(int32_t* z, int m, int len0, const fft_tables_t& t) {
    for (int len = len0; len > 4; len >>= 2) {
        const int q = len / 4;
        const int64_t* w9 = t.quad9 + 9 * (q - 1);
        for (int g = 0; g < m; g += len) {
            const auto [p0, p1, p2, p3] = quarters(z, g, q);
            butterfly4_plain(p0, p1, p2, p3);
            radix4_twiddled(p0, q, w9);
        }
    }
}

// The portable transform: the same arithmetic as the vector code's pre
// rotation, FFT stages and post rotation one after the other, with the pre
// rotation done as the first FFT stage reads its points from x. (Doing the
// post rotation in the last stage likewise costs more instructions than it
// saves, as does the compiler's joining of scalar operations into vector ones.)
WMA_UNROLLED_SCALAR void dct4_portable(int32_t* x, int n, int32_t* z, const fft_tables_t& t, const int64_t* rot,
                                       const int64_t* post, const uint16_t* post_at) {
    const int m = n / 2;
    // Point k of the pre-rotated input: the pair (x[2k], x[n-1-2k]), over 4
    // (the products of rot3).
    auto pre = [x, n, rot](int k, int64_t& r, int64_t& i) {
        const int64_t yr = x[2 * k], yi = x[n - 1 - 2 * k];
        const int64_t* w = rot + 3 * k;
        const int64_t p = (yr + yi) * w[0];
        r = (p - yi * w[1]) >> 33;
        i = (p + yr * w[2]) >> 33;
    };
    int len;
    if (log2i(m) & 1) {
        const int half = m / 2;
        const int32_t* w = t.half + m;
        for (int j = 0; j < half; ++j) {
            int64_t ar, ai, br, bi;
            pre(j, ar, ai);
            pre(j + half, br, bi);
            int32_t* a = z + 2 * j;
            int32_t* b = a + 2 * half;
            a[0] = hs(static_cast<int32_t>(ar), static_cast<int32_t>(br));
            a[1] = hs(static_cast<int32_t>(ai), static_cast<int32_t>(bi));
            int32_t dr = hd(static_cast<int32_t>(ar), static_cast<int32_t>(br));
            int32_t di = hd(static_cast<int32_t>(ai), static_cast<int32_t>(bi));
            cmul(dr, di, w[2 * j], w[2 * j + 1]);
            b[0] = dr;
            b[1] = di;
        }
        len = half;
    } else {
        const int q = m / 4;
        const int64_t* w9 = t.quad9 + 9 * (q - 1);
        const auto [p0, p1, p2, p3] = quarters(z, 0, q);
        int32_t* const first[4] = {p0, p1, p2, p3};
        for (int u = 0; u < 4; ++u) {
            int64_t r, i;
            pre(u * q, r, i);
            put(first[u], static_cast<int32_t>(r), static_cast<int32_t>(i));
        }
        butterfly4_plain(p0, p1, p2, p3);
        for (int j = 1; j < q; ++j) {
            int64_t a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i;
            pre(j, a0r, a0i);
            pre(j + q, a1r, a1i);
            pre(j + 2 * q, a2r, a2i);
            pre(j + 3 * q, a3r, a3i);
            radix4_twiddled_at(a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i, w9 + 9 * j, p0 + 2 * j, p1 + 2 * j,
                               p2 + 2 * j, p3 + 2 * j);
        }
        len = q;
    }
    fft_middle(z, m, len, t);
    for (int g = 0; g < m; g += 4) {
        int32_t* p0 = z + 2 * g;
        butterfly4_plain(p0, p0 + 2, p0 + 4, p0 + 6);
    }
    // Post rotation reads the FFT output in natural order through the
    // bit-reversal table; it doubles (the pre rotation took a quarter, the
    // transform's scale wants a half), rounded.
    for (int l = 0; l < m; ++l) {
        const int32_t* p = z + post_at[l];
        const int64_t zr = p[0], zi = p[1];
        const int64_t* w = post + 3 * l;
        const int64_t k = (zr + zi) * w[0];
        constexpr int64_t half = int64_t{1} << 29;
        x[2 * l] = static_cast<int32_t>((k - zi * w[1] + half) >> 30);
        x[n - 1 - 2 * l] = static_cast<int32_t>(-((k + zr * w[2] + half) >> 30));
    }
}

// (v + 2^(shift-1)) >> shift saturated to 16 bits; no branch: the
// saturation is a minimum and a maximum.
inline int16_t pcm_of(int32_t v, int shift) {
    v = static_cast<int32_t>(static_cast<uint32_t>(v) + (1u << (shift - 1))) >> shift;
    // Out of range: 0x7fff for positive values, -0x8000 for negative ones.
    const int32_t top = (v >> 31) ^ 0x7fff;
    return static_cast<int16_t>(static_cast<uint32_t>(v + 0x8000) > 0xffffu ? top : v);
}

// wma_window_pcm: as wma_window_add with both slopes n long, the values of x
// land pairwise either side of the fold points (y[h - 1 - k] = -x[n - 1 - k],
// y[h + k] = x[n - 1 - k]; y[3h - 1 - k] = y[3h + k] = x[k]), and both
// slopes read the same two window values, from the middle outwards. Shift
// and stride as constants where they are the decoder's (fewer registers).
template <class Pcm>
inline void window_pcm_pairs(int16_t* pcm, std::ptrdiff_t stride, int32_t* o, const int32_t* x, int n,
                             const int32_t* w, Pcm to_pcm) {
    const int h = n / 2;
    const int32_t* const wm = w + h;
    int32_t* const om = o + h;
    int16_t* const pm = pcm + h * stride;
    auto pair = [&](int k) {
        const int64_t v = x[n - 1 - k], u = x[k];
        const int64_t wd = wm[-1 - k], wu = wm[k];
        const int32_t a = om[-1 - k] + static_cast<int32_t>((-v * wd) >> 31);
        const int32_t b = om[k] + static_cast<int32_t>((v * wu) >> 31);
        om[-1 - k] = static_cast<int32_t>((u * wu) >> 31);
        om[k] = static_cast<int32_t>((u * wd) >> 31);
        pm[(-1 - k) * stride] = to_pcm(a);
        pm[k * stride] = to_pcm(b);
    };
    // Two pairs a step (h is even): the loop control is a tenth of a pair.
    for (int k = 0; k < h; k += 2) {
        pair(k);
        pair(k + 1);
    }
}

template <int Shift, int Stride>
WMA_UNROLLED void window_pcm(int16_t* pcm, int32_t* o, const int32_t* x, int n, const int32_t* w) {
    window_pcm_pairs(pcm, Stride, o, x, n, w, [](int32_t v) { return pcm_of(v, Shift); });
}

void window_pcm_any(int16_t* pcm, int stride, int32_t* o, const int32_t* x, int n, const int32_t* w, int shift) {
    window_pcm_pairs(pcm, stride, o, x, n, w, [shift](int32_t v) { return pcm_of(v, shift); });
}

}  // namespace

WMA_UNROLLED_WORDS void wma_words_zero(int32_t* p, int n) {
    for (int i = 0; i < n; ++i) p[i] = 0;
}
WMA_UNROLLED_WORDS void wma_words_copy(int32_t* to, const int32_t* from, int n) {
    for (int i = 0; i < n; ++i) to[i] = from[i];
}

int wma_transform_select(int level) {
    g_level = std::min(level, supported_level());
    return g_level;
}

int wma_transform_level() { return g_level; }

void wma_window_rise(int32_t* o, const int32_t* y, const int32_t* w, int count) {
    int i = 0;
#if defined(__x86_64__)
    if (g_level == 1) i = window_rise_avx2(o, y, w, count);
#endif
    for (; i < count; ++i) o[i] += static_cast<int32_t>((int64_t{y[i]} * w[i]) >> 31);
}

void wma_window_fall(int32_t* o, const int32_t* y, const int32_t* w, int count) {
    int i = 0;
#if defined(__x86_64__)
    if (g_level == 1) i = window_fall_avx2(o, y, w, count);
#endif
    for (; i < count; ++i) o[i] = static_cast<int32_t>((int64_t{y[i]} * w[-i]) >> 31);
}

WMA_UNROLLED void wma_window_add(int32_t* o, const int32_t* x, int n, const int32_t* w1, int l1, const int32_t* w2, int l2,
                    int32_t* scratch) {
    const int h = n / 2;
    const int r0 = h - l1 / 2, r1 = h + l1 / 2;
    const int f0 = 3 * h - l2 / 2, f1 = 3 * h + l2 / 2;
#if defined(__x86_64__)
    if (g_level == 1) {
        wma_unfold(scratch, x, n);
        wma_window_rise(o + r0, scratch + r0, w1, l1);
        std::copy(scratch + r1, scratch + f0, o + r1);
        wma_window_fall(o + f0, scratch + f0, w2 + l2 - 1, l2);
        std::fill(o + f1, o + 2 * n, 0);
        return;
    }
#endif
    // The unfolded output read straight from x: y[i] = -x[h + i] (i < h),
    // x[3h - 1 - i] (i < 3h), x[i - 3h]. The slopes meet the fold points h
    // and 3h in their middles, where each value of x lands on two samples
    // the same distance either side: y[h - 1 - k] = -x[n - 1 - k] and
    // y[h + k] = x[n - 1 - k]; y[3h - 1 - k] = y[3h + k] = x[k].
    auto mul = [](int32_t y, int32_t w) { return static_cast<int32_t>((int64_t{y} * w) >> 31); };
    const int32_t* rise = w1 + l1 / 2;  // w1 at the fold point h
    for (int k = 0; k < l1 / 2; ++k) {
        const int32_t v = x[n - 1 - k];
        o[h - 1 - k] += mul(-v, rise[-1 - k]);
        o[h + k] += mul(v, rise[k]);
    }
    for (int i = r1; i < f0; ++i) o[i] = x[3 * h - 1 - i];
    const int32_t* fall = w2 + l2 / 2;  // w2 at the fold point 3h, read backwards
    for (int k = 0; k < l2 / 2; ++k) {
        const int32_t v = x[k];
        o[3 * h - 1 - k] = mul(v, fall[k]);
        o[3 * h + k] = mul(v, fall[-1 - k]);
    }
    wma_words_zero(o + f1, 2 * n - f1);
}

void wma_pcm16(int16_t* dst, const int32_t* o0, const int32_t* o1, int nch, int count, int shift) {
    int i = 0;
#if defined(__x86_64__)
    if (g_level == 1) i = pcm16_sse2(dst, o0, o1, nch, count, shift);
#endif
    auto pcm = [shift](int32_t v) { return pcm_of(v, shift); };
    if (nch == 2) {
        for (; i < count; ++i) {
            dst[2 * i] = pcm(o0[i]);
            dst[2 * i + 1] = pcm(o1[i]);
        }
    } else {
        for (; i < count; ++i) dst[i] = pcm(o0[i]);
    }
}

void wma_window_pcm(int16_t* pcm, int stride, int32_t* o, const int32_t* x, int n, const int32_t* w, int shift) {
    if (shift == 3 && stride == 2) window_pcm<3, 2>(pcm, o, x, n, w);
    else if (shift == 3 && stride == 1) window_pcm<3, 1>(pcm, o, x, n, w);
    else window_pcm_any(pcm, stride, o, x, n, w, shift);
}

void wma_unfold(int32_t* y, const int32_t* x, int n) {
    const int h = n / 2;
#if defined(__x86_64__)
    if (g_level == 1) {
        unfold_avx2(y, x, n);
        std::copy(x, x + h, y + 3 * h);
        return;
    }
#endif
    for (int i = 0; i < h; ++i) y[i] = -x[h + i];
    for (int i = 0; i < n; ++i) y[h + i] = x[n - 1 - i];
    std::copy(x, x + h, y + 3 * h);
}

void wma_dct4(int32_t* x, int n) {
    alignas(32) int32_t z[2 * kMaxPoints];
    wma_dct4(x, n, z);
}

WMA_UNROLLED void wma_dct4(int32_t* x, int n, int32_t* z) {
    const fft_tables_t& t = tables();
#if defined(__x86_64__)
    if (g_level == 1) {
        const int m = n / 2;
        const int32_t* rot = kRotation + kRotationOffset[log2i(n) - 6];
        const int32_t* post = kPostRotation + kRotationOffset[log2i(n) - 6];
        // Pairs (x[2k], x[n-1-2k]) rotated, over 4: |z| stays below 2^28.5.
        pre_rotate_avx2(z, x, n, rot);
        fft_avx2(z, m, t);
        // Post rotation reads the FFT output in natural order through the
        // bit-reversal table, doubling.
        post_rotate_avx2(x, z, n, post, t.rev, 11 - log2i(m));
        return;
    }
#endif
    const int at = kRotationOffset[log2i(n) - 6] / 2;
    dct4_portable(x, n, z, t, t.pre3 + 3 * at, t.post3 + 3 * at, t.post_at + at);
}

}  // namespace wma
