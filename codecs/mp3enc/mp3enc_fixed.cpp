// Fixed-point helpers shared by the encoder stages.
#include "codecs/mp3enc/mp3enc.hpp"
#include "codecs/mpa/mpa_tables.hpp"

int32_t mp3enc_shr(int32_t x, int16_t n) {
    if (n < 0) return mp3enc_shl(x, static_cast<int16_t>(-n));
    if (n > 30) return x < 0 ? -1 : 0;
    return x >> n;
}

int32_t mp3enc_shl(int32_t x, int16_t n) {
    if (n <= 0) return mp3enc_shr(x, static_cast<int16_t>(-n));
    for (; n > 0; --n) {
        if (x > 0x3FFFFFFF) return 0x7FFFFFFF;
        if (x < -0x40000000) return INT32_MIN;
        x = static_cast<int32_t>(static_cast<uint32_t>(x) << 1);
    }
    return x;
}

int32_t mp3enc_shr_round(int32_t x, int16_t n) {
    if (n > 31) return 0;
    int32_t r = mp3enc_shr(x, n);
    if (n > 0 && ((static_cast<uint32_t>(x) >> (n - 1)) & 1u)) r += 1;
    return r;
}

int32_t mp3enc_mul31(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 31);
}

int16_t mp3enc_norm(int32_t x) {
    static const int8_t fix[16] = {2, 2, 1, 1, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
    if (x == 0) return 0;
    uint32_t v = static_cast<uint32_t>(x < 0 ? ~x : x);
    if (v == 0) return 31;  // x = -1
    int16_t n = 0;
    while ((v & 0xF0000000u) == 0) {
        v <<= 4;
        n = static_cast<int16_t>(n + 4);
    }
    return static_cast<int16_t>(n + fix[v >> 28]);
}

int32_t mp3enc_sat16(int32_t x) {
    if ((x >> 15) > 0) return 32767;
    if ((x >> 15) < -1) return -32768;
    return x;
}

int32_t mp3enc_pow2(int16_t k, int16_t f) {
    // T[i] = round(16384 x 2^(i/32)), i = 0..32
    static const int32_t T[33] = {16384, 16743, 17109, 17484, 17867, 18258, 18658, 19066, 19484, 19911, 20347,
                                  20792, 21247, 21713, 22188, 22674, 23170, 23678, 24196, 24726, 25268, 25821,
                                  26386, 26964, 27554, 28158, 28774, 29405, 30048, 30706, 31379, 32066, 32767};
    const int i = (f >> 10) & 31;
    const int32_t a = (f & 0x3FF) << 5;
    const int32_t y = T[i] * 65536 - (T[i] - T[i + 1]) * a * 2;
    return mp3enc_shr_round(y, static_cast<int16_t>(30 - k));
}

int32_t mp3enc_analysis_window_q31(int i) {
    // The analysis window is the synthesis window divided by 32: C[i] = D[i] / 32,
    // and D[i] x 65536 is an integer, so C[i] x 2^31 = D[i] x 65536 x 1024 exactly.
    return mpa_std::synth_window_at(i) * 1024;
}
