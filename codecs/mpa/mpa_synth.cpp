// Polyphase synthesis: 32 subband samples per channel and block become 32 PCM
// samples. A fast 32-point DCT gives the block's 32 distinct matrixing values,
// from which the standard's 64-entry V vector is laid out in a 16-slot ring per
// channel; the window (the standard's exact coefficients) then sums 16
// products per output sample. The ring keeps each row in the order of age
// from the newest vector on, so the window's coefficients are the same in
// every block: the portable code has them as constants in its instructions.
//
// Scales: subband samples have 22 fraction bits (so that no intermediate of
// the DCT overflows 64 bits with the transform's largest gains); the window
// holds D x 65536 exactly, so the sums are exact and every kernel gives the
// same output.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "codecs/mpa/mpa_internal.hpp"
#include "codecs/mpa/mpa_tables.hpp"
#include "mpa_lut_const.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif





namespace mpa {
namespace {

// The window by ring row j (0..16) and age a (0..15, the blocks since the
// vector was made). Row j of the ring holds, at even ages, V[j] of the vector
// and at odd ages -V[32 + j] (= X[16 - j], stored without its sign), so that
// output j is the sum over ages of D[32a + j] x V[j] (even ages) and
// D[32a + j] x V[32 + j] (odd ages); output 32 - j (j = 1..15) reads
// V[32 - j] = -V[j] and V[64 - j] = V[32 + j] through D[32a + 32 - j], the
// same rows with other coefficients. Row 16 is zero at even ages (V[16] = 0).
constexpr int32_t window_primary(int j, int a) {
    if (j == 16 && (a & 1) == 0) return 0;
    const int32_t d = mpa_std::synth_window_at(32 * a + j);
    return (a & 1) ? -d : d;
}
constexpr int32_t window_partner(int j, int a) { return -mpa_std::synth_window_at(32 * (a + 1) - j); }

struct window_table {
    int64_t primary[17][16];
    int64_t partner[17][16];  // row 0 and row 16 unused
};
constexpr window_table make_window_table() {
    window_table t{};
    for (int j = 0; j <= 16; ++j)
        for (int a = 0; a < 16; ++a) {
            t.primary[j][a] = window_primary(j, a);
            t.partner[j][a] = (j == 0 || j == 16) ? 0 : window_partner(j, a);
        }
    return t;
}
alignas(32) constexpr window_table kWindow = make_window_table();

// Ring of one channel: two tables (by the parity of the newest slot) of 17
// rows; a row keeps each of its 16 values twice, at slot and slot + 16, so
// that the values from the newest slot on are 16 consecutive ones in the
// order of their age.
constexpr int kRowStride = 32;
constexpr int kTableStride = 17 * kRowStride;

// Rounded to 16 bits and clamped without branches (the same values as sat16).
inline int16_t pcm_of(int64_t acc) {
    const int64_t v = (acc + (1 << 22)) >> 23;
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// A product by a window coefficient. Small coefficients go through a
// register: the compiler would otherwise spell them as shifts and additions,
// which take more instructions than one multiply.
template <int64_t C>
inline int64_t mul_by(int64_t v) {
    if constexpr (C != 0 && C > -256 && C < 256) {
        int64_t c = C;
        asm("" : "+r"(c));
        return v * c;
    } else {
        return v * C;
    }
}

// Sum over ages of the row's values by coefficients known when compiling.
template <int J, int... A>
inline int64_t dot_primary(const int64_t* r, std::integer_sequence<int, A...>) {
    return (mul_by<kWindow.primary[J][A]>(r[A]) + ...);
}
template <int J, int... A>
inline int64_t dot_partner(const int64_t* r, std::integer_sequence<int, A...>) {
    return (mul_by<kWindow.partner[J][A]>(r[A]) + ...);
}

// The clamp's bounds, held in registers over the whole block.
struct clamp_bounds {
    int64_t lo, hi;
};
inline int16_t pcm_of(int64_t acc, const clamp_bounds& c) {
    int64_t v = (acc + (1 << 22)) >> 23;
    v = v < c.lo ? c.lo : v;
    return static_cast<int16_t>(v > c.hi ? c.hi : v);
}

template <int J>
inline void window_rows_scalar(const int64_t* u, int16_t* out, const clamp_bounds& c) {
    constexpr auto ages = std::make_integer_sequence<int, 16>{};
    const int64_t* r = u + J * kRowStride;
    out[2 * J] = pcm_of(dot_primary<J>(r, ages), c);
    // Each product reads its value from memory (one instruction with the
    // coefficient), rather than the compiler holding the 16 values of a
    // row in registers for both sums, which runs out of them.
    asm volatile("" ::: "memory");
    if constexpr (J != 0 && J != 16) out[2 * (32 - J)] = pcm_of(dot_partner<J>(r, ages), c);
    asm volatile("" ::: "memory");
}

template <int... J>
inline void window_all_scalar(const int64_t* u, int16_t* out, std::integer_sequence<int, J...>) {
    clamp_bounds c{-32768, 32767};
    asm("" : "+r"(c.lo), "+r"(c.hi));
    (window_rows_scalar<J>(u, out, c), ...);
}

// The 32 outputs of one block (stride 2) from the table of the newest slot,
// starting at that slot.
void window_scalar(const int64_t* u, int16_t* out) {
    window_all_scalar(u, out, std::make_integer_sequence<int, 17>{});
}

#if defined(__x86_64__)
// The same with two signed 32 x 32 -> 64 bit products per instruction (the
// values are 32-bit numbers held in 64 bits).
__attribute__((target("sse4.1"))) inline int64_t sse41_dot(const int64_t* c, const int64_t* r) {
    __m128i acc = _mm_setzero_si128();
    for (int q = 0; q < 8; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 2 * q));
        acc = _mm_add_epi64(acc, _mm_mul_epi32(v, _mm_load_si128(reinterpret_cast<const __m128i*>(c + 2 * q))));
    }
    return _mm_cvtsi128_si64(_mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc)));
}

__attribute__((target("sse4.1"))) void window_sse41(const int64_t* u, int16_t* out) {
    for (int j = 0; j <= 16; ++j) {
        out[2 * j] = pcm_of(sse41_dot(kWindow.primary[j], u + j * kRowStride));
        if (j != 0 && j != 16) out[2 * (32 - j)] = pcm_of(sse41_dot(kWindow.partner[j], u + j * kRowStride));
    }
}

// Four products per instruction.
__attribute__((target("avx2"), always_inline)) inline int64_t avx2_dot(const int64_t* c, const int64_t* r) {
    const __m256i* v = reinterpret_cast<const __m256i*>(r);
    const __m256i* p = reinterpret_cast<const __m256i*>(c);
    __m256i acc = _mm256_mul_epi32(_mm256_loadu_si256(v), _mm256_load_si256(p));
    acc = _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_loadu_si256(v + 1), _mm256_load_si256(p + 1)));
    acc = _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_loadu_si256(v + 2), _mm256_load_si256(p + 2)));
    acc = _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_loadu_si256(v + 3), _mm256_load_si256(p + 3)));
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return _mm_cvtsi128_si64(_mm_add_epi64(h, _mm_unpackhi_epi64(h, h)));
}

__attribute__((target("avx2"))) void window_avx2(const int64_t* u, int16_t* out) {
    for (int j = 0; j <= 16; ++j) {
        out[2 * j] = pcm_of(avx2_dot(kWindow.primary[j], u + j * kRowStride));
        if (j != 0 && j != 16) out[2 * (32 - j)] = pcm_of(avx2_dot(kWindow.partner[j], u + j * kRowStride));
    }
}
#endif

using window_fn = void (*)(const int64_t*, int16_t*);
// Chosen when the first decoder opens, and by synth_select; read once per
// call of synth_run.
std::atomic<window_fn> g_window_run{window_scalar};

// out[k] = sum over n of in[n] cos((2n + 1) k pi / 2N), by halving: the sums
// of mirrored inputs give the even outputs, their scaled differences the odd
// ones. The constants of size N start at Off in dct32_q27 (27 fraction bits).
template <int N, int Off, typename T>
inline void dct(const T* in, int64_t* out) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        int64_t a[N / 2], b[N / 2], ea[N / 2], eb[N / 2];
#pragma GCC unroll 16
        for (int n = 0; n < N / 2; ++n) {
            const int64_t lo = in[n], hi = in[N - 1 - n];
            a[n] = lo + hi;
            b[n] = ((lo - hi) * mpa_const::dct32_q27[Off + n] + (int64_t{1} << 26)) >> 27;
        }
        dct<N / 2, Off + N / 2>(a, ea);
        dct<N / 2, Off + N / 2>(b, eb);
#pragma GCC unroll 16
        for (int k = 0; k < N / 2 - 1; ++k) {
            out[2 * k] = ea[k];
            out[2 * k + 1] = eb[k] + eb[k + 1];
        }
        out[N - 2] = ea[N / 2 - 1];
        out[N - 1] = eb[N / 2 - 1];
    }
}

}  // namespace

namespace {

std::atomic<int> g_level_cap{2};
std::once_flag g_tables_once;

int supported_level() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return 2;
    if (__builtin_cpu_supports("sse4.1")) return 1;
#endif
    return 0;
}

}  // namespace

int synth_select(int level) {
    g_level_cap.store(level, std::memory_order_relaxed);
    const int use = std::min(level, supported_level());
    window_fn run = window_scalar;
#if defined(__x86_64__)
    if (use == 1) run = window_sse41;
    if (use == 2) run = window_avx2;
#endif
    g_window_run.store(run, std::memory_order_relaxed);
    return use;
}

// The first decoder that opens chooses the window code.
void synth_prepare() {
    std::call_once(g_tables_once, [] { synth_select(g_level_cap.load(std::memory_order_relaxed)); });
}

// Each block's 32-point DCT gives X[0..31]; V[j] = X[j + 16] (j < 16),
// V[16] = 0, V[32 + j] = -X[16 - j]. The newest vector goes into the table of
// its slot's parity as V[j] (read at even ages) and into the other as
// X[16 - j] (read at odd ages, see window_primary).
void synth_run(decoder& d, int channels, int blocks) {
    const window_fn window_run = g_window_run.load(std::memory_order_relaxed);
    for (int ch = 0; ch < channels; ++ch) {
        int64_t* ring = d.synth_v[ch];
        for (int b = 0; b < blocks; ++b) {
            const unsigned phase = (d.phase + static_cast<unsigned>(b)) & 15u;
            const int slot = static_cast<int>((16u - phase) & 15u);  // the newest vector
            const int32_t* s = &d.subband[ch][b * 32];
            int64_t x[32];
            dct<32, 0>(s, x);
            int64_t* same = ring + (slot & 1) * kTableStride + slot;
            int64_t* other = ring + (~slot & 1) * kTableStride + slot;
            for (int j = 0; j < 16; ++j) {
                const int64_t v = static_cast<int32_t>(x[j + 16]);
                same[j * kRowStride] = v;
                same[j * kRowStride + 16] = v;
            }
            for (int j = 0; j <= 16; ++j) {
                const int64_t v = static_cast<int32_t>(x[16 - j]);
                other[j * kRowStride] = v;
                other[j * kRowStride + 16] = v;
            }
            window_run(ring + (slot & 1) * kTableStride + slot, d.pcm + (b * 32) * 2 + ch);
        }
        call_hook(d, d.pcm);
    }
    d.phase = (d.phase + static_cast<unsigned>(blocks)) & 15u;
}

}  // namespace mpa
