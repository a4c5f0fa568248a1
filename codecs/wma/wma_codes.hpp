// The format's code tables (wma_codes.cpp) and the lookup tables generated
// from them and from the arithmetic rules at build time (wma_lut.cpp, written by
// tools/wma/wma_gentab.cpp).
#pragma once

#include <cstdint>

namespace wma {

// Source tables: one word per symbol, (code length << 24) | code.
extern const uint32_t kExponentCode[121];
extern const uint32_t kNoiseCode[37];
extern const uint32_t kCoefCode0[666];
extern const uint32_t kCoefCode1[555];
extern const uint32_t kCoefCode2[1336];
extern const uint32_t kCoefCode3[1072];
extern const uint32_t kCoefCode4[476];
extern const uint32_t kCoefCode5[435];
// Runs per level, level 1 first. Every level has at least one run and the
// runs of a table add up to its symbol count less the escape and the end of
// block (664, 553, 1334, 1070, 474, 433), so the largest levels are 60, 40,
// 340, 180, 70 and 40 (the last level of each table has one run).
extern const uint16_t kCoefRuns0[60];
extern const uint16_t kCoefRuns1[40];
extern const uint16_t kCoefRuns2[340];
extern const uint16_t kCoefRuns3[180];
extern const uint16_t kCoefRuns4[70];
extern const uint16_t kCoefRuns5[40];
extern const double kLspCodebook[10][16];

// Run and level of coefficient symbol s at index s - 2.
extern const uint16_t* const kCoefRun[6];
extern const uint16_t* const kCoefLevel[6];
// Code trees of 16-bit nodes (exponent deltas, noise-power deltas and the
// six coefficient codes: set 1 channel 0, set 1 mid/side, set 2 ..., set 3
// ...); see wma_bits.hpp.
extern const uint16_t kExponentTree[];
extern const uint16_t kNoiseTree[];
extern const uint16_t* const kCoefTree[6];
// Quantiser steps for gains 18 to 145: 10^(g/20) 2^(24 - (g >> 3)), truncated.
extern const uint32_t kQuantStep[128];

// 10^(-d/16) for d = 0 .. 71 in Q31.
extern const int32_t kDbNeg[72];
// 10^(d/16) for d = 0 .. 62: mantissa in [2^30, 2^31) and exponent (value = m / 2^e).
extern const int32_t kDbPosMant[63];
extern const int8_t kDbPosExp[63];
// LSP codebook in Q30, row r at 16 r.
extern const int32_t kLspQ30[160];
// (1 + i/256)^(-1/4) for i = 0 .. 256 and 2^(-k/4) for k = 0 .. 3, Q31.
extern const int32_t kFourthRoot[257];
extern const int32_t kQuarterPow2[4];
// sqrt(1 + i/256) for i = 0 .. 256, Q30.
extern const int32_t kSqrtTable[257];
// 2^32 / (1 + i/256) for i = 0 .. 256, at most 2^32 - 1.
extern const uint32_t kReciprocal[257];
// Sine window slopes for L = 64 << i, i = 0 .. 6: sin((j + 1/2) pi / 2L), Q31,
// concatenated; kWindowOffset[i] is where slope i starts.
extern const int32_t kWindow[8128];
extern const int32_t kWindowOffset[7];
// Pre/post rotation of the size-n transform, n = 64 << i: cos and -sin of
// pi (4k + 1) / 4n for k < n/2, interleaved, Q31.
extern const int32_t kRotation[8128];
extern const int32_t kRotationOffset[7];
// Post rotation: cos and -sin of pi k / n, same layout.
extern const int32_t kPostRotation[8128];
// FFT twiddles for size 2048: cos and -sin of 2 pi k / 2048, k < 1024, Q31.
extern const int32_t kTwiddle[2048];

}  // namespace wma
