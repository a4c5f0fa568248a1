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

// x^(3/4) tables: E[n] = round(2^(31 - 0.75 n)) for a value normalised by n
// left shifts (E[0] = 2^31 - 1), M[j] = round(32768 (j / 256)^0.75) for its
// mantissa j / 256 (j = 128..255 after normalisation).
namespace {
const int32_t kPow34Exp[32] = {
    2147483647, 1276901417, 759250125, 451452825, 268435456, 159612677,
    94906266, 56431603, 33554432, 19951585, 11863283, 7053950,
    4194304, 2493948, 1482910, 881744, 524288, 311744,
    185364, 110218, 65536, 38968, 23170, 13777,
    8192, 4871, 2896, 1722, 1024, 609,
    362, 215,
};
const int16_t kPow34Mant[256] = {
    0, 512, 861, 1167, 1448, 1712, 1963, 2203, 2435, 2660, 2879, 3093,
    3301, 3505, 3706, 3902, 4096, 4287, 4474, 4659, 4842, 5023, 5201, 5377,
    5552, 5724, 5895, 6064, 6232, 6398, 6563, 6727, 6889, 7049, 7209, 7368,
    7525, 7681, 7836, 7990, 8144, 8296, 8447, 8597, 8747, 8896, 9044, 9191,
    9337, 9482, 9627, 9771, 9915, 10057, 10199, 10341, 10481, 10621, 10761, 10900,
    11038, 11176, 11313, 11449, 11585, 11721, 11856, 11990, 12124, 12258, 12391, 12523,
    12655, 12787, 12918, 13049, 13179, 13309, 13438, 13567, 13696, 13824, 13952, 14079,
    14206, 14333, 14459, 14585, 14711, 14836, 14961, 15085, 15209, 15333, 15457, 15580,
    15703, 15825, 15947, 16069, 16191, 16312, 16433, 16554, 16674, 16794, 16914, 17034,
    17153, 17272, 17391, 17509, 17627, 17745, 17863, 17980, 18097, 18214, 18331, 18447,
    18563, 18679, 18795, 18910, 19026, 19140, 19255, 19370, 19484, 19598, 19712, 19825,
    19939, 20052, 20165, 20278, 20390, 20503, 20615, 20727, 20838, 20950, 21061, 21172,
    21283, 21394, 21505, 21615, 21725, 21835, 21945, 22055, 22164, 22274, 22383, 22492,
    22600, 22709, 22817, 22925, 23034, 23141, 23249, 23357, 23464, 23571, 23678, 23785,
    23892, 23999, 24105, 24211, 24317, 24423, 24529, 24635, 24740, 24846, 24951, 25056,
    25161, 25266, 25370, 25475, 25579, 25683, 25787, 25891, 25995, 26099, 26202, 26305,
    26409, 26512, 26615, 26718, 26820, 26923, 27025, 27127, 27230, 27332, 27434, 27535,
    27637, 27739, 27840, 27941, 28043, 28144, 28245, 28345, 28446, 28547, 28647, 28747,
    28848, 28948, 29048, 29148, 29247, 29347, 29447, 29546, 29645, 29745, 29844, 29943,
    30041, 30140, 30239, 30337, 30436, 30534, 30632, 30731, 30829, 30927, 31024, 31122,
    31220, 31317, 31415, 31512, 31609, 31706, 31803, 31900, 31997, 32094, 32190, 32287,
    32383, 32480, 32576, 32672,
};
}  // namespace

int32_t mp3enc_pow34(int32_t m) {
    if (m <= 0) return 0;
    const int16_t n = mp3enc_norm(m);
    const int32_t j = n > 23 ? m << (n - 23) : m >> (23 - n);
    return mp3enc_mul31(kPow34Exp[n], static_cast<int32_t>(kPow34Mant[j]) << 16);
}

int32_t mp3enc_step_factor(int gain) {
    const int32_t e = (210 - gain) * 6144;  // 2^(3/16 (210 - gain)) as a Q15 exponent
    const int32_t p = mp3enc_pow2(static_cast<int16_t>(e >> 15), static_cast<int16_t>(e & 0x7FFF));
    return mp3enc_shl(static_cast<int32_t>((static_cast<int64_t>(p) * 0x60040000) >> 31), 6);
}
