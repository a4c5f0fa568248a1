// The sound-effect chain: soft clip, resonator, peaking filter, stereo width
// and a final gain shift, in fixed point over 32-bit samples.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/engine.hpp"

namespace {

// Preset rows by rate class (0: up to 16 kHz, 1: up to 24 kHz, 2: up to 32 kHz, 3: above).
constexpr int32_t kK1[4] = {955, 694, 478, 347};
// Ka weighs the side difference and Kb the fed-back output, both over 8192. In each class 2 * Ka +
// Kb is within one of 8192, as 2 * 2221 + 3749 = 8191, so a steady difference passes at about
// unity gain.
constexpr int32_t kKa[4] = {4911, 3796, 2853, 2221};
constexpr int32_t kKb[4] = {-1629, 599, 2485, 3749};
constexpr int32_t kK2[10] = {-6041, -5384, -4799, -4277, -3812, -3397, -3028, -2698, -2405, -2143};
// Peaking filter (Q30): b0, b1, b2, fb1, fb2 for levels 1..10 of rate class 3,
// the class the chain runs at.
constexpr int32_t kPeak[10][5] = {
    {1074355710, -2137315163, 1063065753, 2137315163, -1063679639},
    {1074971953, -2137875514, 1063009889, 2137875514, -1064240019},
    {1075592571, -2138404790, 1062918573, 2138404790, -1064769320},
    {1076219598, -2138904699, 1062791480, 2138904699, -1065269254},
    {1076855092, -2139376858, 1062628168, 2139376858, -1065741437},
    {1077501142, -2139822796, 1062428079, 2139822796, -1066187397},
    {1078159873, -2140243959, 1062190532, 2140243959, -1066608581},
    {1078833455, -2140641715, 1061914727, 2140641715, -1067006357},
    {1079524106, -2141017357, 1061599735, 2141017357, -1067382017},
    {1080234105, -2141372106, 1061244503, 2141372106, -1067736785},
};

struct sfx_t {
    std::atomic<uint16_t> level[4] = {};
    int rate_class = 3;
    std::atomic<int32_t> M{40}, S{4};
    std::atomic<uint16_t> V{0}, L{0}, X{0}, G{0}, A{0};
    // presets in force
    std::atomic<int32_t> K1{347}, K2{0}, Ka{2221}, Kb{3749}, Kc{0};
    std::atomic<int32_t> peak[5] = {};
    // filter state
    int32_t res_p[2] = {}, res_q[2] = {};
    int32_t bq_u1[2] = {}, bq_u2[2] = {}, bq_y1[2] = {}, bq_y2[2] = {};
    int32_t w_d = 0, w_s = 0;
};

// Presets and gains are atomics, but the filter state is plain memory that both sfx_process and
// sfx_reset write, so those two must not run at the same time.
sfx_t F;

void sfx_load_preset() {
    int c = F.rate_class;
    F.K1 = kK1[c];
    F.Ka = kKa[c];
    F.Kb = kKb[c];
    int l2 = F.level[1], l3 = F.level[2], l4 = F.level[3];
    F.K2 = l2 >= 1 && l2 <= 10 ? kK2[l2 - 1] : 0;
    // At level 0 the old coefficients stay in place, unread, because sfx_process then skips the
    // filter.
    if (l3 >= 1 && l3 <= 10)
        for (int i = 0; i < 5; ++i) F.peak[i] = kPeak[l3 - 1][i];
    F.Kc = 100 * l4;
}

// Keeps the low 32 bits, so 2147483648 becomes -2147483648.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

void sfx_reset() {
    for (int c = 0; c < 2; ++c) {
        F.res_p[c] = F.res_q[c] = 0;
        F.bq_u1[c] = F.bq_u2[c] = F.bq_y1[c] = F.bq_y2[c] = 0;
    }
    F.w_d = F.w_s = 0;
}

void sfx_set_volume_range(int maximum, int step) {
    F.M = maximum;
    F.S = step;
}

// Returns the volume to play at: V raised by S for each bit that sfx_process shifts the samples
// down. A v above M is ignored and the last V used again. With M 40, S 4, V 36 and G 2, t is 44,
// so A becomes 1, the result is 40 and the shift drops to 1.
uint16_t sfx_set_volume(int v) {
    uint16_t v16 = static_cast<uint16_t>(v);
    int32_t M = F.M, S = F.S;
    if (v16 <= M) F.V = v16;
    uint16_t V = F.V, G = F.G;
    uint16_t t = static_cast<uint16_t>(V + S * G);
    if (t <= M) {
        F.A = 0;
        return t;
    }
    // The excess over M in steps of S, rounded up. A step of 0 cannot be divided by, so the whole
    // gain is taken back.
    uint16_t A = S > 0 ? static_cast<uint16_t>((S + t - M - 1) / S) : G;
    F.A = A;
    return static_cast<uint16_t>(V + S * (G - A));
}

uint16_t sfx_set_levels(int l1, int l2, int l3, int l4) {
    F.level[0] = static_cast<uint16_t>(l1);
    F.level[1] = static_cast<uint16_t>(l2);
    F.level[2] = static_cast<uint16_t>(l3);
    F.level[3] = static_cast<uint16_t>(l4);
    sfx_load_preset();
    uint16_t L = 0;
    // Level 1 alone needs no headroom, since the soft clip maps 32767 to 32767. The resonator and
    // the width stage get one bit, the peaking filter two.
    if (F.level[1] || F.level[2] || F.level[3]) L = F.level[2] ? 2 : 1;
    F.L = L;
    F.G = static_cast<uint16_t>(L + F.X);
    return sfx_set_volume(F.V);
}

int sfx_set_extra_gain(int x) {
    F.X = static_cast<uint16_t>(x);
    F.G = static_cast<uint16_t>(F.L + F.X);
    sfx_set_volume(F.V);
    return 0;
}

int sfx_shift() { return F.G - F.A; }

int sfx_any_level() { return F.level[0] || F.level[1] || F.level[2] || F.level[3]; }

void sfx_process(int count, int32_t* s) {
    uint16_t l1 = F.level[0], l2 = F.level[1], l3 = F.level[2], l4 = F.level[3];
    // With nothing on, the samples leave untouched, without even the final clamp.
    if (!l1 && !l2 && !l3 && !l4 && !F.X) return;
    size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    if (l1) {
        for (size_t i = 0; i < 2 * n; ++i) {
            int64_t u = s[i];
            // About 1.25u minus a cubic term: 16384 gives 19456, while 32767 stays 32767.
            int64_t v = 40960 * u - ((u * u) >> 15) * ((8193 * u) >> 15);
            s[i] = wrap32(v >> 15);
        }
    }
    if (l2) {
        int64_t K1 = F.K1, K2 = F.K2;
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c) {
                int64_t u = s[2 * i + c];
                int32_t& p = F.res_p[c];
                int32_t& q = F.res_q[c];
                // The order matters: q moves with the old p, h uses the new q and the old p, and p
                // moves last. A steady input of 1000 settles with q near 22406, which the final
                // shift by 4 brings to about 1400.
                q = wrap32(q + ((p * K1) >> 12));
                int64_t h = ((717 * u) >> 5) - q - ((4267 * static_cast<int64_t>(p)) >> 10);
                p = wrap32(p + ((h * K1) >> 12));
                s[2 * i + c] = wrap32((q + ((p * K2) >> 11) + h) >> 4);
            }
    }
    if (l3) {
        int64_t b0 = F.peak[0], b1 = F.peak[1], b2 = F.peak[2], f1 = F.peak[3], f2 = F.peak[4];
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c) {
                // Twelve extra fraction bits for the filter history, taken off again after it.
                // Samples outside -524288..524287 wrap here.
                int32_t u = wrap32(static_cast<int64_t>(s[2 * i + c]) * 4096);
                // The feedback terms are added because the table stores them with their signs
                // already turned.
                int64_t acc = b0 * u + b1 * F.bq_u1[c] + b2 * F.bq_u2[c] + f1 * F.bq_y1[c] + f2 * F.bq_y2[c];
                int32_t y = wrap32(acc >> 30);
                F.bq_u2[c] = F.bq_u1[c];
                F.bq_u1[c] = u;
                F.bq_y2[c] = F.bq_y1[c];
                F.bq_y1[c] = y;
                s[2 * i + c] = y >> 12;
            }
    }
    if (l4) {
        int64_t Ka = F.Ka, Kb = F.Kb, Kc = F.Kc;
        for (size_t i = 0; i < n; ++i) {
            int64_t l = s[2 * i], r = s[2 * i + 1];
            int64_t d = l - r;
            int64_t sv = (Ka * (d + F.w_d) + Kb * F.w_s) >> 13;
            int64_t w = (sv * Kc) >> 10;
            // Left gains what right loses, so l + r is unchanged. With sv at 1000 and level 4 at
            // 10, w is 976.
            s[2 * i] = wrap32(l + w);
            s[2 * i + 1] = wrap32(r - w);
            F.w_d = wrap32(d);
            F.w_s = wrap32(sv);
        }
    }
    int shift = F.G - F.A;
    // A range set below the volume (the debug settings' values) gives a
    // negative count, and a shift by one is undefined: no shift then.
    if (shift < 0) shift = 0;
    // Shifting before clamping uses the headroom: 40000 with a shift of 1 becomes 20000 instead of
    // being cut to 32767.
    for (size_t i = 0; i < 2 * n; ++i) s[i] = std::clamp<int32_t>(s[i] >> shift, -32768, 32767);
}
