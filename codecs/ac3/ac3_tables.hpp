// Constant tables of the AC-3 decoder: frame sizes, the parametric bit
// allocation, quantiser levels and the transform constants, all integer: the
// ones a formula gives are kept as its rounded values, the rest as literal
// values in compact form, set out once by ac3_tables_get() without floating
// point. ac3_tables_check() verifies known entries and the formulas.
#pragma once

#include <cstdint>

namespace ac3 {

constexpr int kBands = 50;       // critical bands of the bit allocation
constexpr int kMaxBins = 256;    // transform coefficients per block

struct tables_t {
    // Frame size in 16-bit words by [fscod][frmsizecod] (fscod 0..2, code 0..37).
    uint16_t frame_words[3][38];
    // Bit allocation.
    uint8_t band_start[kBands + 1];   // first bin of each band; [50] = 253
    uint8_t bin_to_band[kMaxBins];    // band of each bin (bins 253.. map to band 49)
    uint8_t log_add[256];             // log-addition correction
    uint8_t bap_of[64];               // address -> bit-allocation pointer
    int16_t hearing[3][kBands];       // absolute hearing threshold by fscod
    // Quantiser levels of the symmetric quantisers as Q31 fractions.
    int32_t level3[3], level5[5], level7[7], level11[11], level15[15];
    // Group splitting: digits of a grouped code, packed as d0 | d1 << 4 | d2 << 8.
    uint16_t group3[27], group5[125], group11[121];
    // Exponent group split: 7-bit code -> three digits 0..4 packed the same way.
    uint16_t exp_group[128];
    // Dialogue normalisation gain by dialnorm code (entry d of 1..31 is
    // -(31 - d) dB, entry 0 unity) in block-floating form: the gain is
    // dn_mant / 2^31 x 2^dn_exp, dn_mant from 0.5 to just under 1.0.
    int16_t dn_exp[32];
    int32_t dn_mant[32];
    // Rising half of the Kaiser-Bessel-derived window (alpha 5), Q31.
    int32_t window[256];
    // Pre/post twiddles of the 512- and 256-sample transforms, Q31.
    int32_t tw_long_cos[128], tw_long_sin[128];
    int32_t tw_short_cos[64], tw_short_sin[64];
    // FFT roots e^{+j 2 pi k / 128}, k = 0..63, Q31.
    int32_t fft_cos[64], fft_sin[64];
    // Level correction 2^(-(k + 9) / 12) for k = 0..30, Q31.
    int32_t level_corr[31];
};

// Small literal tables.
extern const int16_t kSlowDecay[4];
extern const int16_t kFastDecay[4];
extern const int16_t kSlowGain[4];
extern const int16_t kDbPerBit[4];
extern const int16_t kFloor[8];
extern const int16_t kFastGain[8];
extern const int16_t kDeltaBa[8];
extern const uint8_t kMantBits[16];   // bits of a single mantissa by bap (0 for grouped)

// The built tables (built on first use; safe to call repeatedly).
const tables_t& ac3_tables_get();

// Self-check of the built tables against known published entries and
// structural rules. Returns nullptr when all checks pass, else a description.
const char* ac3_tables_check();

}  // namespace ac3
