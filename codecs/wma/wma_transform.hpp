// Fixed-point DCT-IV through a half-length complex FFT, the core of the
// decoder's inverse transform.
#pragma once

#include <cstdint>

// Hot loops that GCC unrolls: the loop control is a large share of their
// short bodies (the portable code's instruction count drops by a tenth).
#if defined(__GNUC__) && !defined(__clang__)
#define WMA_UNROLLED [[gnu::optimize("unroll-loops")]]
#define WMA_UNROLLED_SCALAR [[gnu::optimize("unroll-loops", "no-tree-slp-vectorize")]]
#define WMA_UNROLLED_WORDS [[gnu::optimize("unroll-loops", "no-tree-loop-distribute-patterns")]]
#else
#define WMA_UNROLLED
#define WMA_UNROLLED_SCALAR
#define WMA_UNROLLED_WORDS
#endif

namespace wma {

// Transforms n values (n = 64 .. 4096, a power of two) in place:
// x[j] = (1/n) sum_k y[k] cos(pi/n (j + 1/2)(k + 1/2)), up to rounding.
// Inputs must stay below 2^30 in magnitude. scratch: n values of working
// space that belong to the caller; the form without it uses the stack.
void wma_dct4(int32_t* x, int n, int32_t* scratch);
void wma_dct4(int32_t* x, int n);

// The 2n-sample output of the transform from its n values x:
// y = -x[n/2 ..], x backwards, x[.. n/2).
void wma_unfold(int32_t* y, const int32_t* x, int n);

// The window slopes of the overlap: o[i] += (y[i] w[i]) >> 31 (rising, added
// to the saved half) and o[i] = (y[i] w[-i]) >> 31 (falling, the slope read
// backwards from w), i < count, Q31 window.
void wma_window_rise(int32_t* o, const int32_t* y, const int32_t* w, int count);
void wma_window_fall(int32_t* o, const int32_t* y, const int32_t* w, int count);

// Adds the windowed 2n-sample output of the transform of x (n values) into o:
// the rising slope (l1 samples of w1) centred on n/2, the falling one (l2
// samples, w2 read backwards from its end) centred on 3n/2, the unfolded
// output unchanged between them and zeros after. scratch: 2n values the
// vector code unfolds into; the portable code reads x directly.
void wma_window_add(int32_t* o, const int32_t* x, int n, const int32_t* w1, int l1, const int32_t* w2, int l2,
                    int32_t* scratch);

// PCM of count sample frames: (o + 2^(shift-1)) >> shift saturated to 16
// bits, from o0 (and o1, the second channel, when nch is 2) into dst with
// the channels interleaved.
void wma_pcm16(int16_t* dst, const int32_t* o0, const int32_t* o1, int nch, int count, int shift);

// The portable code's whole output step for a frame of one block of n whose
// neighbours are as long: the windowed transform output of x (n values, w
// the n-sample slope) added to the saved half o[0, n) gives the PCM
// (wma_pcm16's rounding, every stride-th value from pcm on), and its second
// half replaces the saved half; o[n, 2n) is left alone. Gives the bits of
// wma_window_add, wma_pcm16 and moving o[n, 2n) down in one pass.
void wma_window_pcm(int16_t* pcm, int stride, int32_t* o, const int32_t* x, int n, const int32_t* w, int shift);

// Clears n words at p; copies n words from `from` to `to` (the areas apart).
// Word loops: the C library's block routines take these sizes with string
// instructions, which simple cores and instruction-counting profilers run a
// byte at a time.
void wma_words_zero(int32_t* p, int n);
void wma_words_copy(int32_t* to, const int32_t* from, int n);

// Chooses the code the transform runs: 0 portable, 1 AVX2 where the processor
// has it (the default). Both give the same bits. Returns the level in use.
int wma_transform_select(int level);
// The level in use.
int wma_transform_level();

}  // namespace wma
