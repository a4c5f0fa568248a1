// BSAC frame header, layer structure and bit positions, the arithmetic
// decoder, and the layer loop: side information and bit-sliced spectral data.
#include <cstring>

#include "codecs/bsac/bsac_internal.hpp"

namespace bsac {

frame_t g_frame;
int16_t g_quant[2][1024];

namespace {

// ---- per-frame decoding state ----
layer_t g_layers[kMaxLayers];
int g_est[kMaxLayers];
int g_pos[kMaxLayers + 1];
int16_t g_own_layer_table[6 * kMaxLayers];

// The bit-plane state, in one place (one base address for all of it). Per
// channel and line of decoding order (lines of group g start at
// g_group_start[g]; groups start at multiples of 128 lines, so a line's
// position in its quadruple is its global index mod 4):
struct plane_state_t {
    int8_t left[2][1024];     // planes still to decode
    uint8_t bits[2][1024];    // the line's decoded bits as a number, capped at 16
    uint8_t sign[2][1024];    // sign decoded (1 + the sign bit; 0: not yet, or line still zero)
    uint16_t mag[2][1024];
    // Per channel and coding band of decoding order (band li / 32 holds
    // line li: groups start at multiples of 128 lines, so the bands of all
    // groups number 32): its top plane and its row of kLargeStepOffset, -1
    // for none.
    uint8_t top[2][32];
    int8_t row[2][32];
    uint8_t sig[2][256];  // per quadruple: lines already non-zero before this plane
    uint8_t cur[2][256];  // per quadruple: bits of this plane so far
    // Lines with planes left (left >= 1), one bit per line.
    uint64_t open[2][16];
};
plane_state_t g_ps;
int8_t g_cband[2][8][32];
int g_group_start[8];

int top_plane(int v) { return v <= 14 ? (v + 1) / 2 : v - 7; }

// Width of a window group's lines: 1024 for long windows, 128 per window.
int group_lines(const frame_t& f, int g) { return f.window_sequence == EIGHT_SHORT ? 128 * f.group_len[g] : 1024; }

// The end of the next enhancement layer of a group from the previous end.
int layer_step(int32_t rate, int prev) {
    if (rate == 44100 || rate == 48000) {
        int e = prev + 8;
        return e % 32 ? e + 4 : e;
    }
    if (rate == 32000 || rate == 24000 || rate == 22050) return prev + 16;
    if (rate == 16000 || rate == 12000 || rate == 11025) return prev + 32;
    return prev + 64;
}

// First line of the short-window base of a group, rounded by rate.
int short_base_end(int32_t rate, int init) {
    if (rate == 44100 || rate == 48000) {
        int m = init % 32;
        if (m >= 16) return 32 * (init / 32) + 20;
        if (m >= 4) return 32 * (init / 32) + 8;
        return init;
    }
    if (rate == 32000 || rate == 24000 || rate == 22050) return init / 16 * 16;
    if (rate == 16000 || rate == 12000 || rate == 11025) return init / 32 * 32;
    if (rate == 8000) return init / 64 * 64;
    return init;
}

// ---- side information ----

struct group_counts_t {
    int end[8], cb[8], sfb[8];
};

int bsac_layer_side_info(arith_t* a, side_t* s, const layer_t& ly, const group_counts_t& prev, bool base) {
    const frame_t& f = g_frame;
    const models_t& m = models();
    const int g = ly.grp;
    int cost = 0;
    // Coding-band information, channel by channel.
    for (int ch = 0; ch < f.nch; ++ch) {
        const int type = f.cband_si_type[ch];
        const bool first = prev.cb[g] == 0;
        const uint16_t* model = m.cband[first ? 7 : m.cbook[type]];
        const int limit = first ? m.limit_first[type] : m.limit[type];
        for (int c = prev.cb[g]; c < ly.cb && c < 32; ++c) {
            int v = 0;
            cost += bsac_decode_symbol(a, model, &v);
            // A value beyond its type's limit is clamped to the limit and
            // decoding goes on. No coder writes one within the unit: it is
            // counted for the frame's diagnostics (past the unit's end,
            // where the last symbol decodes from zeros, valid units meet one
            // too), and the frame still plays.
            if (v > limit) {
                if (a->pos <= a->end) ++frame_overload().misread;
                v = limit;
            }
            g_cband[ch][g][c] = static_cast<int8_t>(v);
        }
    }
    // Scale-factor bands, channel by channel.
    for (int ch = 0; ch < f.nch; ++ch) {
        const int model_row = base ? f.base_scf_model[ch] : f.enh_scf_model[ch];
        const uint16_t* scf = m.scf[model_row & 7];
        for (int b = prev.sfb[g]; b < ly.sfb; ++b) {
            const int idx = f.window_sequence == EIGHT_SHORT ? g * f.max_sfb + b : b;
            if (idx >= kBandValues) break;
            if (!s->stereo_done[idx]) {
                s->stereo_done[idx] = 1;
                const bool pns_band = f.pns_present && b >= f.pns_start;
                if (f.nch == 1) {
                    if (pns_band) {
                        int v = 0;
                        cost += bsac_decode_symbol(a, kNoiseFlagModel, &v);
                        s->noise_flag[0][idx] = static_cast<uint8_t>(v);
                    }
                } else if (f.ms_mask != 2) {
                    int stereo = 0;
                    if (f.ms_mask == 1) {
                        cost += bsac_decode_symbol(a, kMsUsedModel, &stereo);
                    } else if (f.ms_mask == 3) {
                        cost += bsac_decode_symbol(a, kStereoInfoModel, &stereo);
                    }
                    s->ms_flag[idx] = stereo == 1;
                    s->is_flag[idx] = static_cast<uint8_t>(stereo >= 2 ? stereo - 1 : 0);
                    if (pns_band) {
                        for (int c = 0; c < 2; ++c) {
                            int v = 0;
                            cost += bsac_decode_symbol(a, kNoiseFlagModel, &v);
                            s->noise_flag[c][idx] = static_cast<uint8_t>(v);
                        }
                        if (f.ms_mask == 3 && stereo == 3 && s->noise_flag[0][idx] && s->noise_flag[1][idx]) {
                            int v = 0;
                            cost += bsac_decode_symbol(a, kNoiseModeModel, &v);
                            s->noise_mode[idx] = static_cast<uint8_t>(v);
                        }
                    }
                }
            }
            int value;
            if (s->noise_flag[ch][idx]) {
                if (!s->noise_seen[ch]) {
                    int v = 0;
                    cost += bsac_decode_symbol(a, m.noise_energy, &v);
                    s->max_noise_energy[ch] = static_cast<int16_t>(v);
                    s->noise_seen[ch] = 1;
                }
                int d = 0;
                cost += bsac_decode_symbol(a, scf, &d);
                value = s->max_noise_energy[ch] - d;
            } else if (ch == 1 && s->is_flag[idx]) {
                int c = 0;
                if (model_row) cost += bsac_decode_symbol(a, scf, &c);
                value = (c & 1) ? -(c + 1) / 2 : c / 2;
            } else if (model_row) {
                int d = 0;
                cost += bsac_decode_symbol(a, scf, &d);
                value = f.max_scalefactor[ch] - d;
            } else {
                value = f.max_scalefactor[ch];
            }
            s->band_value[ch][idx] = static_cast<int16_t>(value);
        }
    }
    return cost;
}

// ---- arithmetic decoder ----

// The frame's bits for the arithmetic decoder, with room for a whole frame
// buffer and 8 bytes of zeros after it for the reads of read_bits.
uint8_t g_arith_bytes[2 * kBsacFrameWords + 8];

// n (1 to 30) bits from the read position; bits at and past the end read as 0.
inline uint32_t read_bits(arith_t* a, int n) {
    const int pos = a->pos;
    a->pos += n;
    if (pos >= a->end) return 0;
    const uint8_t* b = a->bytes + (pos >> 3);
    const uint64_t x = (uint64_t{b[0]} << 56) | (uint64_t{b[1]} << 48) | (uint64_t{b[2]} << 40) |
                       (uint64_t{b[3]} << 32) | (uint64_t{b[4]} << 24) | (uint64_t{b[5]} << 16) |
                       (uint64_t{b[6]} << 8) | b[7];
    return static_cast<uint32_t>((x << (pos & 7)) >> (64 - n));
}

inline void shift_in(arith_t* a) {
    const int n = a->pending;
    if (n <= 0) return;
    a->range <<= n;
    a->value = (a->value << n) | read_bits(a, n);
}

// The number of the thresholds 2^29 .. 2^22 above the range: 29 -
// floor(log2(range)) within 0 .. 8, by the leading zeros of the range (as
// of 1 for range 0). No table probability lies within 2^8 of 0 or 16384
// (except 0 itself, which keeps the whole range), so a two-symbol decode
// from a range of 2^29 or more leaves at least 2^23.
constexpr int8_t kRenorm[32] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8, 8, 8,
                                8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
inline int renorm_count(uint32_t range) { return kRenorm[__builtin_clz(range | 1)]; }

inline int binary_decode(arith_t* a, uint32_t p0, int* bit_out) {
    shift_in(a);
    const uint32_t r = a->range >> 14;
    const uint32_t t = r * p0;
    if (a->value >= t) {
        *bit_out = 1;
        a->value -= t;
        a->range = r * (16384u - p0);
    } else {
        *bit_out = 0;
        a->range = t;
    }
    a->pending = renorm_count(a->range);
    return a->pending;
}

// ---- bit-sliced spectral data ----

// Gives lines [lo, hi) of channel ch, within coding band lo / 32, that
// band's planes (value v) when a layer first reaches them.
inline void open_lines(const models_t& m, int ch, int lo, int hi, int v) {
    const int top = top_plane(v);
    g_ps.top[ch][lo >> 5] = static_cast<uint8_t>(top);
    g_ps.row[ch][lo >> 5] = m.offset_row[v & 31];
    std::memset(&g_ps.left[ch][lo], top, static_cast<size_t>(hi - lo));
    if (top > 0) g_ps.open[ch][lo >> 6] |= ((uint64_t{1} << (hi - lo)) - 1) << (lo & 63);
}

// The probability tables of one channel's coding band at the current plane.
struct band_p0_t {
    int band = -1;
    const uint16_t* zero = nullptr;
    const uint16_t* nonzero = nullptr;
};

// One visit of line li of channel ch at plane p (the line has p or more
// planes left): its next bit, and its sign right after its first 1 bit.
// False when the budget ends the pass.
template <int ch>
[[gnu::always_inline]] inline bool visit(arith_t* a, const models_t& m, band_p0_t& bp, int li, int p, int budget,
                                         int& spent) {
    const int left = g_ps.left[ch][li];
    int bits = g_ps.bits[ch][li];
    const int sign_done = g_ps.sign[ch][li];
    if (bits == 0 || sign_done) {
        if (bp.band != li >> 5) {
            bp.band = li >> 5;
            const int row = g_ps.row[ch][li >> 5] < 0 ? 10 : g_ps.row[ch][li >> 5];
            const int d = g_ps.top[ch][li >> 5] - p;
            bp.zero = &m.zero_p0[row][d < 0 ? 0 : d > 3 ? 3 : d][0][0][0];
            bp.nonzero = m.nonzero_p0[row][d < 1 ? 0 : d > 4 ? 3 : d - 1];
        }
        const int q = li >> 2;
        int cur = g_ps.cur[ch][q];
        if ((li & 3) == 0) {
            g_ps.sig[ch][q] = static_cast<uint8_t>((g_ps.sig[ch][q] | cur) & 15);
            cur = 0;
        }
        const uint32_t p0 = bits ? bp.nonzero[bits] : bp.zero[(g_ps.sig[ch][q] * 4 + (li & 3)) * 9 + (cur < 8 ? cur : 8)];
        int bit = 0;
        spent += binary_decode(a, p0, &bit);
        if (bit) {
            const int mag = g_ps.mag[ch][li] + (1 << (p - 1));
            g_ps.mag[ch][li] = static_cast<uint16_t>(mag > 32767 ? 32767 : mag);
        }
        g_ps.cur[ch][q] = static_cast<uint8_t>((cur << 1) | bit);
        bits = (bits << 1) | bit;
        if (bits > 16) bits = 16;
        g_ps.bits[ch][li] = static_cast<uint8_t>(bits);
    }
    if (bits && !sign_done) {
        if (budget - spent <= 0) return false;
        int sign = 0;
        spent += binary_decode(a, 8192, &sign);
        g_ps.sign[ch][li] = static_cast<uint8_t>(1 + sign);
    }
    g_ps.left[ch][li] = static_cast<int8_t>(left - 1);
    if (left == 1) g_ps.open[ch][li >> 6] &= ~(uint64_t{1} << (li & 63));
    return budget - spent > 0;
}

// Decodes planes `top` down to `thr` of the lines [lo, hi) (global decoding
// index) that have planes left, the channels interleaved line by line, while
// the budget lasts; `top` may lie above the lines' highest plane (planes
// without a line to visit decode nothing). Returns the bits spent; *rest
// gets a bound of the planes the lines have left afterwards.
template <int nch>
int spectral_slices(arith_t* a, int lo, int hi, int top, int thr, int budget, int* rest) {
    const models_t& m = models();
    arith_t c = *a;  // the decoder's registers in locals for the pass
    int spent = 0;
    *rest = top < thr - 1 ? top : thr - 1;
    for (int p = top; p >= thr && p >= 1; --p) {
        if (budget - spent <= 0) {
            *rest = p;
            break;
        }
        band_p0_t bp0, bp1;
        for (int w = lo >> 6; w <= (hi - 1) >> 6; ++w) {
            uint64_t lines = g_ps.open[0][w] | (nch == 2 ? g_ps.open[1][w] : 0);
            if (w == lo >> 6) lines &= ~uint64_t{0} << (lo & 63);
            if (w == (hi - 1) >> 6 && (hi & 63)) lines &= ~(~uint64_t{0} << (hi & 63));
            while (lines) {
                const int li = 64 * w + __builtin_ctzll(lines);
                lines &= lines - 1;
                if ((g_ps.left[0][li] >= p && !visit<0>(&c, m, bp0, li, p, budget, spent)) ||
                    (nch == 2 && g_ps.left[1][li] >= p && !visit<1>(&c, m, bp1, li, p, budget, spent))) {
                    *a = c;
                    *rest = p;
                    return spent;
                }
            }
        }
    }
    *a = c;
    return spent;
}

int bsac_spectral_slices(arith_t* a, int lo, int hi, int top, int thr, int budget, int* rest) {
    return g_frame.nch == 2 ? spectral_slices<2>(a, lo, hi, top, thr, budget, rest)
                            : spectral_slices<1>(a, lo, hi, top, thr, budget, rest);
}

}  // namespace

void arith_start(arith_t* a, const uint16_t* words, int bit_pos, int bits) {
    if (bits > 16 * kBsacFrameWords) bits = 16 * kBsacFrameWords;
    if (bits < 0) bits = 0;
    const int n = (bits + 7) / 8;
    for (int i = 0; i < n / 2; ++i) {
        g_arith_bytes[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        g_arith_bytes[2 * i + 1] = static_cast<uint8_t>(words[i]);
    }
    if (n & 1) g_arith_bytes[n - 1] = static_cast<uint8_t>(words[n / 2] >> 8);
    if (bits & 7) g_arith_bytes[n - 1] = static_cast<uint8_t>(g_arith_bytes[n - 1] & (0xFF00 >> (bits & 7)));
    std::memset(g_arith_bytes + n, 0, 8);
    a->bytes = g_arith_bytes;
    a->pos = bit_pos;
    a->end = bits;
}

namespace {

struct arith_slot_t {
    uint32_t value, range;
    int32_t pending;
};
arith_slot_t g_arith_slot[kArithSlots];

}  // namespace

void bsac_arith_init(int slot) { g_arith_slot[slot] = {0, 1, 30}; }

void bsac_arith_save(int slot, const arith_t* a) { g_arith_slot[slot] = {a->value, a->range, a->pending}; }

void bsac_arith_load(int slot, arith_t* a) {
    a->value = g_arith_slot[slot].value;
    a->range = g_arith_slot[slot].range;
    a->pending = g_arith_slot[slot].pending;
}

int bsac_decode_symbol(arith_t* a, const uint16_t* cum, int* symbol_out) {
    shift_in(a);
    uint32_t r = a->range >> 14;
    // A range below 2^14 (left by a damaged frame's range of 0) divides as
    // 2^14: a quotient by 0 would stop the process.
    if (r == 0) r = 1;
    const uint32_t c = a->value / r;
    int s = 0;
    while (cum[s] > c) ++s;
    const uint32_t upper = s == 0 ? 16384u : cum[s - 1];
    a->value -= r * cum[s];
    a->range = r * (upper - cum[s]);
    // A range of 0 (only a damaged frame gets one) takes the most bits any
    // decode takes, 16, instead of a negative shift.
    a->pending = a->range ? bsac_norm(static_cast<int32_t>(a->range)) - 1 : 16;
    *symbol_out = s;
    return a->pending;
}

int decode_bit(arith_t* a, int p0, int* bit_out) { return binary_decode(a, static_cast<uint32_t>(p0), bit_out); }

// ---- layers ----

int bsac_layer_structure(int window_sequence, int groups, const int* group_len, int base_band, int top_layer,
                         int max_sfb, const int16_t (*band_off)[52], int long_bands, int16_t* layer_table) {
    const int32_t rate = table_rate();
    const bool is_short = window_sequence == EIGHT_SHORT;
    layer_t ly[kMaxLayers];
    int n = 0;
    int slayer = 0;
    int last[8] = {};
    for (int g = 0; g < groups; ++g) last[g] = band_off[g][max_sfb];
    if (!is_short) {
        const int bend = 32 * base_band < last[0] ? 32 * base_band : last[0];
        slayer = (bend + 31) / 32;
        // The layer list and the layer table hold 100 layers. A frame's
        // fields give at most 95 (a 5-bit base_band or 1,024 lines in 32-line
        // sub-layers, a 6-bit top_layer), but a caller that asks for more
        // would have both written past their end: it is refused.
        if (slayer + top_layer > kMaxLayers) return -1;
        for (int l = 0; l < slayer; ++l) {
            const int e = 32 * (l + 1) < bend ? 32 * (l + 1) : bend;
            ly[n++] = layer_t{0, e, l + 1, 0, 0};
        }
        int prev = bend;
        for (int j = 0; j < top_layer; ++j) {
            int e = prev >= last[0] ? last[0] : layer_step(rate, prev);
            if (e > last[0]) e = last[0];
            ly[n++] = layer_t{0, e, (e + 31) / 32, 0, 0};
            prev = e;
        }
    } else {
        int end[8] = {};
        for (int g = 0; g < groups; ++g) {
            int init = short_base_end(rate, 4 * base_band * group_len[g]);
            if (init > last[g]) init = last[g];
            end[g] = init;
            slayer += (init + 31) / 32;
        }
        if (slayer + top_layer > kMaxLayers) return -1;  // past the 100 layers: refused, as above
        for (int g = 0; g < groups; ++g)
            for (int k = 1; 32 * (k - 1) < end[g]; ++k) {
                const int e = 32 * k < end[g] ? 32 * k : end[g];
                ly[n++] = layer_t{g, e, k, 0, 0};
            }
        int cycle[8];
        for (int g = 0, c = 0; g < groups; ++g)
            for (int w = 0; w < group_len[g] && c < 8; ++w) cycle[c++] = g;
        for (int j = 0; j < top_layer; ++j) {
            const int g = cycle[j % 8];
            int e = end[g] >= last[g] ? last[g] : layer_step(rate, end[g]);
            if (e > last[g]) e = last[g];
            end[g] = e;
            ly[n++] = layer_t{g, e, (e + 31) / 32, 0, 0};
        }
    }
    // Runs of layers sharing a coding band: the first of a run carries the
    // scale-factor bands of the whole run.
    for (int L = 0; L < n; ++L)
        ly[L].flush = L >= n - 1 || ly[L].cb != ly[L + 1].cb || ly[L].grp != ly[L + 1].grp;
    // A group's runs end further and further on: its band search goes on
    // from where the last run left it. Long windows search the rate's long
    // bands; a short-window search stops at max_sfb, where its result is
    // capped anyway.
    const int bands = is_short ? max_sfb : long_bands;
    int band[8] = {};
    for (int L = 0; L < n;) {
        int E = L;
        while (!ly[E].flush) ++E;
        int& b = band[ly[L].grp];
        while (b + 1 < bands && band_off[ly[L].grp][b + 1] < ly[E].end) ++b;
        for (; L <= E; ++L) ly[L].sfb = b + 1 < max_sfb ? b + 1 : max_sfb;
    }
    for (int L = 0; L < n; ++L) {
        layer_array(layer_table, kLayerGroup)[L] = static_cast<int16_t>(ly[L].grp);
        layer_array(layer_table, kLayerEnd)[L] = static_cast<int16_t>(ly[L].end);
        layer_array(layer_table, kLayerCbands)[L] = static_cast<int16_t>(ly[L].cb);
        layer_array(layer_table, kLayerSfb)[L] = static_cast<int16_t>(ly[L].sfb);
        layer_array(layer_table, kLayerFlush)[L] = static_cast<int16_t>(ly[L].flush);
    }
    return slayer;
}

void layer_positions(const layer_t* ly, int T, int slayer, int H, int F, int* est, int* pos) {
    const frame_t& f = g_frame;
    const models_t& m = models();
    // Side-information estimates.
    int cb[8] = {}, sfb[8] = {};
    for (int L = 0; L < T; ++L) {
        const int g = ly[L].grp;
        int e = 0;
        for (int ch = 0; ch < f.nch; ++ch) {
            for (int c = cb[g]; c < ly[L].cb; ++c) e += c == 0 ? 11 : m.max_cband_len[f.cband_si_type[ch]];
            if (ly[L].sfb > sfb[g]) e += (ly[L].sfb - sfb[g]) * (f.max_sfb_si_len[ch] + 5);
        }
        if (ly[L].cb > cb[g]) cb[g] = ly[L].cb;
        if (ly[L].sfb > sfb[g]) sfb[g] = ly[L].sfb;
        est[L] = e;
    }
    auto dscale = [&](int i) { return f.nch * g_layer_rate[i < 0 ? 0 : i >= kMaxLayers ? kMaxLayers - 1 : i]; };
    auto est_of = [&](int L) { return L >= 0 ? est[L] : 0; };
    const int flen = F > dscale(f.top_layer) ? F : dscale(f.top_layer);
    pos[T] = flen;
    int limit = flen - est_of(T - 1);
    for (int L = T - 1; L >= slayer; --L) {
        pos[L] = limit < dscale(L - slayer) ? limit : dscale(L - slayer);
        limit = pos[L] - est_of(L - 1);
    }
    for (int L = slayer - 1; L >= 1; --L) {
        pos[L] = limit;
        limit = pos[L] - est_of(L - 1);
    }
    pos[0] = H;
    if (H > limit) {
        int need = H - limit;
        for (int L = T - 1; L >= slayer && need != 0; --L) {
            const int spare = pos[L + 1] - pos[L] - est[L];
            int give;
            if (spare >= need) {
                give = need;
                need = 0;
            } else {
                give = spare;
                need -= spare;
            }
            for (int k = 1; k <= L; ++k) pos[k] += give;
        }
    } else if (slayer > 0) {
        const int extra = limit - H;
        for (int L = 1; L < slayer; ++L) pos[L] = pos[L - 1] + est[L - 1] + extra / slayer + (L <= extra % slayer ? 1 : 0);
    }
    // Cut to the frame, the end of the last layer too: no layer gets bits
    // beyond the frame's end.
    for (int L = T; L >= 0; --L) {
        if (pos[L] <= F) break;
        pos[L] = F;
    }
}

// The decoding order of eight short windows interleaves the windows of a group
// in runs of four lines; this puts the values back window by window.
void copy_to_spectrum(bsac_decoder_t* d) {
    const frame_t& f = g_frame;
    for (int ch = 0; ch < 2; ++ch) {
        int32_t* spec = d->spectrum[ch];
        if (f.window_sequence != EIGHT_SHORT) {
            for (int i = 0; i < 1024; ++i) spec[i] = g_quant[ch][i];
            continue;
        }
        int first_window = 0;
        int pos = 0;
        for (int g = 0; g < f.groups; ++g) {
            int len = f.group_len[g];
            for (int q = 0; q < 32; ++q)
                for (int w = 0; w < len; ++w)
                    for (int k = 0; k < 4; ++k) spec[128 * (first_window + w) + 4 * q + k] = g_quant[ch][pos++];
            first_window += len;
        }
    }
}

int bsac_tns_max_band(int window_sequence) {
    return window_sequence == EIGHT_SHORT ? g_frame.short_count : g_frame.long_count;
}

int bsac_tns_data(int window_sequence, tns_record_t* t, bsac_ring_t* r) {
    bool is_short = window_sequence == EIGHT_SHORT;
    t->windows = is_short ? 8 : 1;
    for (int w = 0; w < t->windows; ++w) {
        tns_window_t& tw = t->win[w];
        tw.n_filt = bsac_getbits(r, nullptr, is_short ? 1 : 2);
        tw.coef_res = 3;
        if (tw.n_filt) tw.coef_res = bsac_getbits(r, nullptr, 1) + 3;
        int top = bsac_tns_max_band(window_sequence);
        for (int i = 0; i < tw.n_filt; ++i) {
            tns_filter_t& fl = tw.filt[i];
            fl.length = bsac_getbits(r, nullptr, is_short ? 4 : 6);
            fl.order = bsac_getbits(r, nullptr, is_short ? 3 : 5);
            fl.top = top;
            // A filter longer than the bands above it starts at band 0: a
            // negative band would index before the band table.
            fl.bottom = top - fl.length < 0 ? 0 : top - fl.length;
            top = fl.bottom;
            if (!fl.order) continue;
            fl.direction = bsac_getbits(r, nullptr, 1);
            fl.compress = bsac_getbits(r, nullptr, 1);
            int bits = tw.coef_res - fl.compress;
            for (int k = 0; k < fl.order; ++k) {
                uint16_t raw = bsac_getbits(r, nullptr, bits);
                int v = raw;
                if (v & (1 << (bits - 1))) v -= 1 << bits;
                if (k < 31) {
                    fl.raw[k] = raw;
                    fl.coef[k] = static_cast<int16_t>(v);
                }
            }
        }
    }
    return 0;
}

namespace {

// The layer table's last array (the bit where each layer starts), each
// layer's side-information estimate in the layer work table, and the frame
// bits at which each enhancement layer ends in the work area.
void store_layer_tables(bsac_decoder_t* d, int16_t* table, int count) {
    const int n = count < kMaxLayers ? count : kMaxLayers;
    for (int L = 0; L < n; ++L) layer_array(table, kLayerStart)[L] = static_cast<int16_t>(g_pos[L]);
    if (d->layer_work) {
        int32_t* est = reinterpret_cast<int32_t*>(d->layer_work);
        for (int L = 0; L < n; ++L) est[L] = g_est[L];
    }
    int16_t* ends = reinterpret_cast<int16_t*>(d->work_area + kBsacLayerEndsAt);
    for (int i = 0; i < kMaxLayers; ++i) ends[i] = static_cast<int16_t>(g_frame.nch * g_layer_rate[i]);
}

}  // namespace

int bsac_decode_raw_frame(bsac_decoder_t* d) {
    frame_t& f = g_frame;
    bsac_ring_t* r = &d->frame;
    // The caller's work areas start every frame cleared.
    std::memset(d->work_area, 0, kBsacWorkBytes);
    if (d->layer_work) std::memset(d->layer_work, 0, kBsacLayerWorkBytes);
    if (d->layer_table) std::memset(d->layer_table, 0, kBsacLayerTableBytes);
    // The frame's evidence of damage, from its side information to its
    // synthesis.
    frame_overload() = {};
    auto* tns = reinterpret_cast<tns_record_t*>(d->tns_storage[0]);
    auto* tns1 = reinterpret_cast<tns_record_t*>(d->tns_storage[1]);
    tns_record_t* tnsr[2] = {tns, tns1};
    side_t* s = reinterpret_cast<side_t*>(d->work_area);
    const int avail = bsac_ring_bits(r);

    f.nch = d->channels;
    f.frame_bits = 8 * bsac_getbits(r, nullptr, 11);
    f.header_length = bsac_getbits(r, nullptr, 4);
    if (bsac_getbits(r, nullptr, 1)) {
        d->error = kBsacErrorFrame;  // the segmented mode is not decoded
        return 0;
    }
    f.top_layer = bsac_getbits(r, nullptr, 6);
    f.base_snf_thr = bsac_getbits(r, nullptr, 2) + 1;
    for (int ch = 0; ch < f.nch; ++ch) f.max_scalefactor[ch] = bsac_getbits(r, nullptr, 8);
    f.base_band = bsac_getbits(r, nullptr, 5);
    for (int ch = 0; ch < f.nch; ++ch) {
        f.cband_si_type[ch] = bsac_getbits(r, nullptr, 5);
        f.base_scf_model[ch] = bsac_getbits(r, nullptr, 3);
        f.enh_scf_model[ch] = bsac_getbits(r, nullptr, 3);
        f.max_sfb_si_len[ch] = bsac_getbits(r, nullptr, 4);
    }
    bsac_getbits(r, nullptr, 1);
    f.window_sequence = bsac_getbits(r, nullptr, 2);
    f.window_shape = bsac_getbits(r, nullptr, 1);
    const bool is_short = f.window_sequence == EIGHT_SHORT;
    f.max_sfb = bsac_getbits(r, nullptr, is_short ? 4 : 6);
    // Only a long window's max_sfb has a limit (51, the largest band table).
    // Bands beyond the rate's table have cleared offsets and hold no lines:
    // an eight-short frame with max_sfb 15 where the rate has 14 bands, or a
    // long one with 50 where it has 49, decodes its other bands.
    if (!is_short && f.max_sfb > 51) {
        d->error = kBsacErrorFrame;
        return 0;
    }
    f.groups = 1;
    f.group_len[0] = 1;
    if (is_short) {
        for (int i = 1; i < 8; ++i) f.group_len[i] = 0;
        int grouping = bsac_getbits(r, nullptr, 7);
        for (int bit = 6; bit >= 0; --bit) {
            if (grouping & (1 << bit)) {
                ++f.group_len[f.groups - 1];
            } else {
                f.group_len[f.groups++] = 1;
            }
        }
    }
    f.pns_present = bsac_getbits(r, nullptr, 1);
    f.pns_start = f.pns_present ? bsac_getbits(r, nullptr, 6) : 0;
    f.ms_mask = f.nch == 2 ? bsac_getbits(r, nullptr, 2) : 0;
    for (int ch = 0; ch < f.nch; ++ch) {
        f.tns_present[ch] = bsac_getbits(r, nullptr, 1);
        if (f.tns_present[ch]) bsac_tns_data(f.window_sequence, tnsr[ch], r);
        f.ltp_present[ch] = bsac_getbits(r, nullptr, 1);
    }
    // LTP data is not parsed: a frame that has it would be misread from
    // there on, so it is refused.
    for (int ch = 0; ch < f.nch; ++ch) {
        if (f.ltp_present[ch]) {
            d->error = kBsacErrorFrame;
            return 0;
        }
    }
    int header_bits = avail - bsac_ring_bits(r);
    if (f.header_length == 15) {
        if (header_bits <= 119) {
            d->error = kBsacErrorFrame;
            return 0;
        }
    } else if (f.header_length != 0 && f.header_length + 7 != (header_bits + 7) / 8) {
        d->error = kBsacErrorFrame;
        return 0;
    }
    // The frame buffer always holds the whole frame and its closing zeros
    // when bsac_decode_frame fills it; a frame longer than what lies there
    // could only come from a direct call, and is refused rather than read
    // from stale words.
    if (f.frame_bits > avail) {
        d->error = kBsacErrorFrame;
        return 0;
    }
    const int nch = f.nch;
    unsigned highest = d->decode_kbps == 0 ? static_cast<unsigned>(f.top_layer)
                                           : static_cast<uint16_t>(d->decode_kbps - 16);
    if (highest > static_cast<unsigned>(f.top_layer)) highest = static_cast<unsigned>(f.top_layer);
    // The frame's band offsets: the long bands, or per window group the
    // short bands scaled by the group's length.
    std::memset(f.band_off, 0, sizeof f.band_off);
    if (is_short) {
        for (int g = 0; g < f.groups; ++g)
            for (int b = 0; b <= f.short_count; ++b)
                f.band_off[g][b] = static_cast<int16_t>(f.short_off[b] * f.group_len[g]);
    } else {
        for (int b = 0; b <= f.long_count && b < 52; ++b) f.band_off[0][b] = f.long_off[b];
    }
    bool silent = false;
    if (f.max_sfb == 0) {
        silent = true;
        std::memset(g_quant, 0, sizeof g_quant);
    } else {
        int misalign = (avail - bsac_ring_bits(r)) & 7;
        if (misalign) bsac_getbits(r, nullptr, 8 - misalign);
        header_bits = avail - bsac_ring_bits(r);

        // The layer table lives in the caller's storage; a decoder set up
        // without it uses one of its own.
        int16_t* table = d->layer_table ? reinterpret_cast<int16_t*>(d->layer_table) : g_own_layer_table;
        if (!d->layer_table) std::memset(g_own_layer_table, 0, sizeof g_own_layer_table);
        const int slayer = bsac_layer_structure(f.window_sequence, f.groups, f.group_len, f.base_band, f.top_layer,
                                                f.max_sfb, f.band_off, f.long_count, table);
        if (slayer < 0) {
            d->error = kBsacErrorFrame;
            return 0;
        }
        const int count = slayer + f.top_layer;
        for (int L = 0; L < count; ++L)
            g_layers[L] = layer_t{layer_array(table, kLayerGroup)[L], layer_array(table, kLayerEnd)[L],
                                  layer_array(table, kLayerCbands)[L], layer_array(table, kLayerSfb)[L],
                                  layer_array(table, kLayerFlush)[L]};
        layer_positions(g_layers, count, slayer, header_bits, f.frame_bits, g_est, g_pos);
        store_layer_tables(d, table, count);

        std::memset(g_ps.left, 0, sizeof g_ps.left);
        std::memset(g_ps.bits, 0, sizeof g_ps.bits);
        std::memset(g_ps.sign, 0, sizeof g_ps.sign);
        std::memset(g_ps.mag, 0, sizeof g_ps.mag);
        std::memset(g_ps.sig, 0, sizeof g_ps.sig);
        std::memset(g_ps.cur, 0, sizeof g_ps.cur);
        std::memset(g_cband, 0, sizeof g_cband);
        std::memset(g_ps.open, 0, sizeof g_ps.open);
        int planes_left = 0;  // a bound of the planes any line has left
        for (int g = 0, w = 0; g < f.groups; ++g) {
            g_group_start[g] = 128 * w;
            w += f.group_len[g];
        }
        const models_t& m = models();
        // The frame buffer holds the frame's words from its start.
        arith_t a{};
        arith_start(&a, d->frame.start, header_bits, f.frame_bits);
        bsac_arith_init(0);
        bsac_arith_load(0, &a);
        group_counts_t prev{};
        const int layers = slayer + static_cast<int>(highest);
        int budget = 0;
        for (int L = 0; L < layers && L < count; ++L) {
            const layer_t& ly = g_layers[L];
            const int g = ly.grp;
            budget += g_pos[L + 1] - g_pos[L];
            const bool base = L < slayer;
            // A layer's side information is decoded even when the budget
            // is 0 or less: its coder wrote it, and skipping it would leave
            // the arithmetic decoder behind the bits of every later layer.
            budget -= bsac_layer_side_info(&a, s, ly, prev, base);
            // Lines reached now start with their coding band's top plane.
            const int gs = g_group_start[g];
            const int width = group_lines(f, g);
            const int to = ly.end < width ? ly.end : width;
            const int from = prev.end[g];
            int top = 0;
            for (int ch = 0; ch < nch; ++ch)
                for (int lo = from; lo < to; lo = (lo | 31) + 1) {
                    const int v = g_cband[ch][g][lo >> 5];
                    open_lines(m, ch, gs + lo, gs + ((lo | 31) + 1 < to ? (lo | 31) + 1 : to), v);
                    if (top_plane(v) > top) top = top_plane(v);
                }
            if (to > prev.end[g]) prev.end[g] = to;
            if (ly.cb > prev.cb[g]) prev.cb[g] = ly.cb;
            if (ly.sfb > prev.sfb[g]) prev.sfb[g] = ly.sfb;
            if (to > from) {
                int rest = 0;
                // The base sub-layers stop at the 2-bit field plus one (as
                // stored), not one plane lower: a threshold of the field plus
                // two leaves the lowest plane of the base layer undecoded and
                // puts the arithmetic decoder out of step with its coder.
                budget -= bsac_spectral_slices(&a, gs + from, gs + to, top, base ? f.base_snf_thr : 1, budget, &rest);
                if (rest > planes_left) planes_left = rest;
            }
            // Every line reached so far, all groups in order: the lines with
            // planes left are exactly the open ones.
            if (budget > 0) budget -= bsac_spectral_slices(&a, 0, 1024, planes_left, 1, budget, &planes_left);
        }
        // Sign 2 (a 1 bit) negates: (mag ^ -1) + 1.
        for (int ch = 0; ch < nch; ++ch)
            for (int i = 0; i < 1024; ++i) {
                const int neg = g_ps.sign[ch][i] >> 1;
                g_quant[ch][i] = static_cast<int16_t>((g_ps.mag[ch][i] ^ -neg) + neg);
            }
        for (int ch = nch; ch < 2; ++ch) std::memset(g_quant[ch], 0, sizeof g_quant[ch]);
    }
    copy_to_spectrum(d);

    // Reconstruction and tools.
    int32_t* spec[2] = {d->spectrum[0], d->spectrum[1]};
    for (int ch = 0; ch < nch; ++ch)
        bsac_dequantise(f.window_sequence, s->band_value[ch], f.groups, f.group_len, spec[ch], f.max_sfb, s->is_flag, ch);
    if (nch == 2 && f.ms_mask) {
        if (f.ms_mask == 2) {
            for (int i = 0; i < kBandValues; ++i) s->ms_flag[i] = 1;
        }
        bsac_ms_stereo(f.window_sequence, f.groups, f.group_len, spec[0], spec[1], s->ms_flag, f.max_sfb);
    }
    if (f.pns_present) bsac_pns(f.max_sfb, s->noise_flag, s->noise_mode, spec, s->band_value, nch);
    if (nch == 2 && f.ms_mask == 3)
        bsac_intensity(f.window_sequence, f.groups, f.group_len, spec[0], spec[1], s->band_value[1], s->is_flag, f.max_sfb);
    for (int ch = 0; ch < nch; ++ch) {
        if (!f.tns_present[ch]) continue;
        if (bsac_tns_decode(f.window_sequence, f.max_sfb, spec[ch], tnsr[ch], d)) return 0;
    }
    // Each channel's 1,024 samples go into the first spectrum array, channel
    // 0 at its start, channel 1 after it, and from there into the output.
    typedef int16_t pcm16_t __attribute__((__may_alias__));  // the spectrum storage seen as samples
    pcm16_t* pcm = reinterpret_cast<pcm16_t*>(d->spectrum[0]);
    for (int ch = 0; ch < nch; ++ch) {
        d->cur_channel = static_cast<int16_t>(ch);
        d->window_sequence[ch] = static_cast<uint8_t>(f.window_sequence);
        d->window_shape[ch][0] = static_cast<int16_t>(f.window_shape);
        scale_spectrum(spec[ch], f.window_sequence);
        bsac_synthesis(d, f.window_sequence, d->window_shape[ch], spec[ch], d->overlap[ch], pcm + 1024 * ch);
    }
    // Nothing in the synthesis fails: samples beyond 16 bits saturate, lines
    // beyond the transform's range wrap, and the frame plays. What the frame
    // showed of such values stays in frame_overload() for diagnostics.
    if (int16_t* out = d->pcm_out) {
        // Two channels interleaved; one channel (configured or coded) with a
        // 0 after each sample.
        const bool both = nch == 2 && d->channels == 2;
        for (int i = 0; i < 1024; ++i) {
            out[2 * i] = pcm[i];
            out[2 * i + 1] = both ? pcm[1024 + i] : 0;
        }
    }
    if (silent) d->error = kBsacErrorFrame;
    return 1;
}

}  // namespace bsac
