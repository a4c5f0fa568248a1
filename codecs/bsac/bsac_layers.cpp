// BSAC frame header, layer structure, arithmetic decoding of the side
// information and of the bit-sliced spectral data.
//
// NOTE: the probability models used here (coding-band information, scale
// factors, stereo and noise flags, the spectral bit probabilities) and the
// short-window layer steps are equiprobable stand-ins. The frame header, TNS
// data, layer bit positions, the arithmetic decoder itself and everything
// after the quantised values are complete, but the spectral values of real
// streams only come out right once the coded model tables replace
// uniform_model() and kSpectralP0.
#include <cstring>

#include "codecs/bsac/bsac_internal.hpp"

namespace bsac {

frame_t g_frame;
int16_t g_quant[2][1024];
arith_t g_arith;

namespace {

constexpr int kSpectralP0 = 8192;  // stand-in probability of a 0 bit (of 16384)

arith_t g_slot[1];

bsac_ring_t* g_bits = nullptr;  // the frame buffer of the frame in decoding

uint32_t read_bits(int n) {
    uint32_t v = 0;
    while (n > 0) {
        int k = n > 16 ? 16 : n;
        v = (v << k) | bsac_getbits(g_bits, nullptr, k);
        n -= k;
    }
    return v;
}

void renormalise() {
    int n = g_arith.renorm_bits;
    if (n <= 0) return;
    if (n > 30) n = 30;
    g_arith.range <<= n;
    g_arith.value = (g_arith.value << n) | read_bits(n);
}

// Layer table: six arrays of 100 entries.
enum { LT_GROUP = 0, LT_END = 1, LT_CBANDS = 2, LT_SFB = 3, LT_START = 4, LT_POS = 5 };

int16_t* layer_array(bsac_decoder_t* d, int which) {
    return reinterpret_cast<int16_t*>(d->layer_table) + which * kMaxLayers;
}

side_t* side_of(bsac_decoder_t* d) { return reinterpret_cast<side_t*>(d->work_area); }

// Bandwidth steps of the enhancement layers for long windows, by sampling rate.
int enhancement_step(int32_t rate, int layer) {
    if (rate == 44100 || rate == 48000) return layer % 3 == 2 ? 8 : 12;
    if (rate == 22050 || rate == 24000 || rate == 32000) return 16;
    if (rate == 11025 || rate == 12000 || rate == 16000) return 32;
    return 64;
}

// Scale-factor band of a line given in the group's decoding order.
int band_of_line(const frame_t& f, int g, int line) {
    if (f.window_sequence == EIGHT_SHORT) {
        int len = f.group_len[g];
        int wl = (line / (4 * len)) * 4 + (line & 3);
        int b = 0;
        while (b + 1 < f.short_count && f.short_off[b + 1] <= wl) ++b;
        return b;
    }
    int b = 0;
    while (b + 1 < f.long_count && f.long_off[b + 1] <= line) ++b;
    return b;
}

int group_lines(const frame_t& f, int g) {
    if (f.window_sequence == EIGHT_SHORT) return f.short_off[f.max_sfb] * f.group_len[g];
    return f.long_off[f.max_sfb];
}

int group_base(const frame_t& f, int g) {
    int w = 0;
    for (int i = 0; i < g; ++i) w += f.group_len[i];
    return 128 * w;
}

// Largest coded value of the coding-band information per type.
int cband_limit(int type) {
    int lim = 6 + type;
    return lim > 22 ? 22 : lim;
}

int model_bits(int limit) {
    int b = 1;
    while ((1 << b) <= limit) ++b;
    return b;
}

int top_plane(int si) { return si <= 14 ? (si + 1) / 2 : si - 7; }

// Builds the layers: returns slayer_size, fills the layer table up to
// slayer_size + highest layers.
int layer_structure(bsac_decoder_t* d, int layers_total_cap, int* count_out) {
    const frame_t& f = g_frame;
    int16_t* grp = layer_array(d, LT_GROUP);
    int16_t* end = layer_array(d, LT_END);
    int16_t* st = layer_array(d, LT_START);
    int n = 0;
    int slayer = 0;
    int reached[8] = {};
    if (f.window_sequence != EIGHT_SHORT) {
        int top = f.long_off[f.max_sfb];
        int base_end = 32 * f.base_band < top ? 32 * f.base_band : top;
        for (int l = 0; l < base_end && n < kMaxLayers; l += 32) {
            grp[n] = 0;
            st[n] = static_cast<int16_t>(l);
            end[n] = static_cast<int16_t>(l + 32 < base_end ? l + 32 : base_end);
            ++n;
        }
        slayer = n;
        reached[0] = base_end;
        for (int i = 0; n < kMaxLayers && n < layers_total_cap + slayer; ++i) {
            int e = reached[0] + enhancement_step(d->sample_rate, i);
            if (e > top) e = top;
            grp[n] = 0;
            st[n] = static_cast<int16_t>(reached[0]);
            end[n] = static_cast<int16_t>(e);
            reached[0] = e;
            ++n;
        }
    } else {
        for (int g = 0; g < f.groups; ++g) {
            int top = group_lines(f, g);
            int base_end = 4 * f.base_band * f.group_len[g];
            if (base_end > top) base_end = top;
            for (int l = 0; l < base_end && n < kMaxLayers; l += 32) {
                grp[n] = static_cast<int16_t>(g);
                st[n] = static_cast<int16_t>(l);
                end[n] = static_cast<int16_t>(l + 32 < base_end ? l + 32 : base_end);
                ++n;
            }
            reached[g] = base_end;
        }
        slayer = n;
        for (int i = 0; n < kMaxLayers && n < layers_total_cap + slayer; ++i) {
            int g = i % f.groups;
            int step = enhancement_step(d->sample_rate, i) / 8;
            if (step < 4) step = 4;
            int e = reached[g] + step * f.group_len[g];
            if (e > group_lines(f, g)) e = group_lines(f, g);
            grp[n] = static_cast<int16_t>(g);
            st[n] = static_cast<int16_t>(reached[g]);
            end[n] = static_cast<int16_t>(e);
            reached[g] = e;
            ++n;
        }
    }
    int16_t* cb = layer_array(d, LT_CBANDS);
    int16_t* sfb = layer_array(d, LT_SFB);
    for (int i = 0; i < n; ++i) {
        cb[i] = static_cast<int16_t>((end[i] + 31) / 32);
        sfb[i] = static_cast<int16_t>(end[i] > 0 ? band_of_line(f, grp[i], end[i] - 1) + 1 : 0);
    }
    *count_out = n;
    return slayer;
}

struct layer_state_t {
    int cband_done[8];
    int sfb_done[8];
};

// Value of the scale-factor model m: a difference of up to 2^(m + 1) - 1.
int decode_scf(int model) {
    int v = 0;
    decode_symbol(g_bits, uniform_model(model + 1), &v);
    return v;
}

int layer_side_info(bsac_decoder_t* d, side_t* s, int layer, int base, layer_state_t* ls) {
    const frame_t& f = g_frame;
    int g = layer_array(d, LT_GROUP)[layer];
    int new_cb = layer_array(d, LT_CBANDS)[layer];
    int new_sfb = layer_array(d, LT_SFB)[layer];
    int used = 0;
    for (int ch = 0; ch < f.nch; ++ch) {
        int type = f.cband_si_type[ch];
        int lim = cband_limit(type);
        for (int cb = ls->cband_done[g]; cb < new_cb && cb < 32; ++cb) {
            int v = 0;
            used += decode_symbol(g_bits, uniform_model(model_bits(lim)), &v);
            if (v > lim) v = lim;
            s->cband_si[ch][g][cb] = static_cast<int8_t>(v);
            int planes = top_plane(v);
            int gl = group_lines(f, g);
            for (int l = cb * 32; l < cb * 32 + 32 && l < gl; ++l) {
                int line = group_base(f, g) + l;
                if (line < 1024) s->plane[ch][line] = static_cast<int8_t>(planes);
            }
        }
    }
    for (int ch = 0; ch < f.nch; ++ch) {
        int model = base ? f.base_scf_model[ch] : f.enh_scf_model[ch];
        for (int b = ls->sfb_done[g]; b < new_sfb; ++b) {
            int idx = f.window_sequence == EIGHT_SHORT ? g * f.max_sfb + b : b;
            if (idx >= kBandValues) continue;
            if (!s->stereo_done[idx]) {
                s->stereo_done[idx] = 1;
                bool stereo_bands = !(f.nch == 2 && f.ms_mask == 2);
                if (f.nch == 2 && f.ms_mask == 1) {
                    int v = 0;
                    used += decode_symbol(g_bits, uniform_model(1), &v);
                    s->ms_flag[idx] = static_cast<uint8_t>(v);
                } else if (f.nch == 2 && f.ms_mask == 3) {
                    int v = 0;
                    used += decode_symbol(g_bits, uniform_model(2), &v);
                    s->ms_flag[idx] = v == 1;
                    s->is_flag[idx] = v >= 2;
                }
                if (stereo_bands && f.pns_present && b >= f.pns_start) {
                    for (int c = 0; c < f.nch; ++c) {
                        int v = 0;
                        used += decode_symbol(g_bits, uniform_model(1), &v);
                        s->noise_flag[c][idx] = static_cast<uint8_t>(v);
                    }
                    if (f.nch == 2 && f.ms_mask == 3 && s->noise_flag[0][idx] && s->noise_flag[1][idx]) {
                        int v = 0;
                        used += decode_symbol(g_bits, uniform_model(2), &v);
                        s->noise_mode[idx] = static_cast<uint8_t>(v);
                    }
                }
            }
            int value;
            if (s->noise_flag[ch][idx]) {
                if (!s->noise_seen[ch]) {
                    int v = 0;
                    used += decode_symbol(g_bits, uniform_model(9), &v);
                    s->max_noise_energy[ch] = static_cast<int16_t>(v);
                    s->noise_seen[ch] = 1;
                }
                value = s->max_noise_energy[ch] - decode_scf(model);
                used += g_arith.renorm_bits;
            } else if (ch == 1 && s->is_flag[idx]) {
                int c = model ? decode_scf(model) : 0;
                if (model) used += g_arith.renorm_bits;
                value = (c & 1) ? (c + 1) / -2 : c / 2;
            } else if (model) {
                value = f.max_scalefactor[ch] - decode_scf(model);
                used += g_arith.renorm_bits;
            } else {
                value = f.max_scalefactor[ch];
            }
            s->band_value[ch][idx] = static_cast<int16_t>(value);
        }
    }
    if (new_cb > ls->cband_done[g]) ls->cband_done[g] = new_cb;
    if (new_sfb > ls->sfb_done[g]) ls->sfb_done[g] = new_sfb;
    return used;
}

// Decodes bit planes from the highest pending one down to `thr` over
// [from, to) of every channel; lines not yet reached by a layer are skipped
// unless `mark` is set, which marks them reached. Returns the bits used.
int spectral_slices(side_t* s, int from, int to, int thr, int budget, bool mark) {
    const frame_t& f = g_frame;
    int used = 0;
    int top = 0;
    for (int ch = 0; ch < f.nch; ++ch)
        for (int l = from; l < to; ++l) {
            if (mark) s->started[ch][l] = 1;
            if (s->started[ch][l] && s->plane[ch][l] > top) top = s->plane[ch][l];
        }
    for (int p = top; p >= thr && p >= 1; --p) {
        for (int ch = 0; ch < f.nch; ++ch) {
            for (int l = from; l < to; ++l) {
                if (!s->started[ch][l] || s->plane[ch][l] != p) continue;
                if (budget - used <= 0) return used;
                int bit = 0;
                used += decode_bit(g_bits, kSpectralP0, &bit);
                s->plane[ch][l] = static_cast<int8_t>(p - 1);
                if (bit) {
                    int mag = g_quant[ch][l];
                    bool first = mag == 0;
                    if (mag < 0) mag = -mag;
                    mag += 1 << (p - 1);
                    if (mag > 32767) mag = 32767;
                    int sign = 0;
                    if (first) {
                        used += decode_bit(g_bits, 8192, &sign);
                    } else {
                        sign = g_quant[ch][l] < 0;
                    }
                    g_quant[ch][l] = static_cast<int16_t>(sign ? -mag : mag);
                }
            }
        }
    }
    return used;
}

}  // namespace

void arith_init(arith_t* slot) {
    slot->value = 0;
    slot->range = 1;
    slot->renorm_bits = 30;
}

int bsac_norm(int32_t x) {
    if (x == 0) return 0;
    uint32_t u = static_cast<uint32_t>(x < 0 ? ~x : x);
    int n = 0;
    while (!(u & 0x80000000u)) {
        u <<= 1;
        ++n;
    }
    return n - 1;
}

int decode_symbol(bsac_ring_t* r, const uint16_t* cum, int* symbol_out) {
    g_bits = r;
    renormalise();
    uint32_t range = g_arith.range >> 14;
    if (range == 0) range = 1;
    uint32_t c = g_arith.value / range;
    int s = 0;
    while (cum[s] > c) ++s;
    uint32_t upper = s == 0 ? 16384u : cum[s - 1];
    g_arith.value -= cum[s] * range;
    g_arith.range = (upper - cum[s]) * range;
    int n = bsac_norm(static_cast<int32_t>(g_arith.range)) - 1;
    g_arith.renorm_bits = n < 0 ? 0 : n;
    *symbol_out = s;
    return g_arith.renorm_bits;
}

int decode_bit(bsac_ring_t* r, int p0, int* bit_out) {
    g_bits = r;
    renormalise();
    uint32_t r14 = g_arith.range >> 14;
    uint32_t t = static_cast<uint32_t>(p0) * r14;
    if (g_arith.value < t) {
        *bit_out = 0;
        g_arith.range = t;
    } else {
        *bit_out = 1;
        g_arith.value -= t;
        g_arith.range = 16384u * r14 - t;
    }
    // The number of the thresholds 2^29 .. 2^22 above the range.
    int n = g_arith.range ? __builtin_clz(g_arith.range) - 2 : 8;
    n = n < 0 ? 0 : n > 8 ? 8 : n;
    g_arith.renorm_bits = n;
    return n;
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

int tns_max_band(int window_sequence) {
    return window_sequence == EIGHT_SHORT ? g_frame.short_count : g_frame.long_count;
}

int parse_tns_data(bsac_ring_t* r, int window_sequence, tns_record_t* t) {
    bool is_short = window_sequence == EIGHT_SHORT;
    t->windows = is_short ? 8 : 1;
    for (int w = 0; w < t->windows; ++w) {
        tns_window_t& tw = t->win[w];
        tw.n_filt = bsac_getbits(r, nullptr, is_short ? 1 : 2);
        tw.coef_res = 3;
        if (tw.n_filt) tw.coef_res = bsac_getbits(r, nullptr, 1) + 3;
        int top = tns_max_band(window_sequence);
        for (int i = 0; i < tw.n_filt; ++i) {
            tns_filter_t& fl = tw.filt[i];
            fl.length = bsac_getbits(r, nullptr, is_short ? 4 : 6);
            fl.order = bsac_getbits(r, nullptr, is_short ? 3 : 5);
            fl.top = top;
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

int decode_raw_frame(bsac_decoder_t* d) {
    frame_t& f = g_frame;
    bsac_ring_t* r = &d->frame;
    g_bits = r;
    std::memset(d->work_area, 0, 8180);
    std::memset(d->spectrum[0], 0, 8192);
    std::memset(d->layer_work, 0, kBsacLayerWorkBytes);
    std::memset(d->layer_table, 0, kBsacLayerTableBytes);
    auto* tns = reinterpret_cast<tns_record_t*>(d->tns_storage[0]);
    auto* tns1 = reinterpret_cast<tns_record_t*>(d->tns_storage[1]);
    tns_record_t* tnsr[2] = {tns, tns1};
    side_t* s = side_of(d);
    const int avail = bsac_ring_bits(r);

    f.nch = d->channels;
    f.frame_bits = 8 * bsac_getbits(r, nullptr, 11);
    f.header_length = bsac_getbits(r, nullptr, 4);
    if (bsac_getbits(r, nullptr, 1)) {
        d->error = kBsacErrorFrame;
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
    if (f.max_sfb > (is_short ? f.short_count : f.long_count)) {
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
        if (f.tns_present[ch]) parse_tns_data(r, f.window_sequence, tnsr[ch]);
        f.ltp_present[ch] = bsac_getbits(r, nullptr, 1);
    }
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
    if (f.frame_bits > avail) {
        d->error = kBsacErrorFrame;
        return 0;
    }
    // Channel 1 follows the window of channel 0.
    int nch = f.nch;
    unsigned highest = d->decode_kbps == 0 ? static_cast<unsigned>(f.top_layer)
                                           : static_cast<uint16_t>(d->decode_kbps - 16);
    if (highest > static_cast<unsigned>(f.top_layer)) highest = static_cast<unsigned>(f.top_layer);
    std::memset(g_quant, 0, sizeof g_quant);

    bool silent = false;
    if (f.max_sfb == 0) {
        silent = true;
    } else {
        int misalign = (avail - bsac_ring_bits(r)) & 7;
        if (misalign) bsac_getbits(r, nullptr, 8 - misalign);
        header_bits = avail - bsac_ring_bits(r);

        int layers = 0;
        int slayer = layer_structure(d, static_cast<int>(highest), &layers);
        // Bit positions of the layers.
        int16_t* pos = layer_array(d, LT_POS);
        auto clampf = [&](int v) { return v > f.frame_bits ? f.frame_bits : v; };
        int base_end = clampf(nch * g_layer_rate[0]);
        if (base_end < header_bits) base_end = header_bits;
        int base_bits = base_end - header_bits;
        for (int i = 0; i < slayer; ++i) {
            int share = base_bits / slayer;
            int extra = i < base_bits % slayer ? 1 : 0;
            s->layer_bits[i] = share + extra;
            pos[i] = static_cast<int16_t>(header_bits + i * share + (i < base_bits % slayer ? i : base_bits % slayer));
        }
        for (int L = slayer; L < layers; ++L) {
            int i = L - slayer + 1;
            int start = clampf(nch * g_layer_rate[i - 1 < kMaxLayers ? i - 1 : kMaxLayers - 1]);
            int end = i == f.top_layer ? f.frame_bits : clampf(nch * g_layer_rate[i < kMaxLayers ? i : kMaxLayers - 1]);
            if (end < start) end = start;
            pos[L] = static_cast<int16_t>(start);
            s->layer_bits[L] = end - start;
        }
        arith_init(&g_slot[0]);
        g_arith = g_slot[0];
        layer_state_t ls{};
        int budget = 0;
        for (int L = 0; L < layers; ++L) {
            budget += s->layer_bits[L];
            if (budget <= 0) continue;
            int g = layer_array(d, LT_GROUP)[L];
            budget -= layer_side_info(d, s, L, L < slayer, &ls);
            int gb = group_base(f, g);
            int from = gb + layer_array(d, LT_START)[L];
            int to = gb + layer_array(d, LT_END)[L];
            if (budget > 0)
                budget -= spectral_slices(s, from, to, L < slayer ? f.base_snf_thr + 1 : 1, budget, true);
            if (budget > 0) budget -= spectral_slices(s, 0, 1024, 1, budget, false);
        }
    }
    copy_to_spectrum(d);

    // Reconstruction and tools.
    int32_t* spec[2] = {d->spectrum[0], d->spectrum[1]};
    for (int ch = 0; ch < nch; ++ch)
        dequantise(f.window_sequence, s->band_value[ch], f.groups, f.group_len, spec[ch], f.max_sfb, s->is_flag, ch);
    if (nch == 2 && f.ms_mask) {
        if (f.ms_mask == 2) {
            for (int i = 0; i < kBandValues; ++i) s->ms_flag[i] = 1;
        }
        ms_stereo(f.window_sequence, f.groups, f.group_len, spec[0], spec[1], s->ms_flag, f.max_sfb);
    }
    if (f.pns_present) pns(f.max_sfb, s->noise_flag, s->noise_mode, spec, s->band_value, nch);
    if (nch == 2 && f.ms_mask == 3)
        intensity(f.window_sequence, f.groups, f.group_len, spec[0], spec[1], s->band_value[1], s->is_flag, f.max_sfb);
    for (int ch = 0; ch < nch; ++ch) {
        if (!f.tns_present[ch]) continue;
        // The TNS band limit follows the rate the frame is decoded at.
        int rate_index = 3;
        for (int i = 0; i <= 12; ++i)
            if (bsac_index_rate(i) == d->sample_rate) rate_index = i;
        if (tns_decode(f.window_sequence, f.max_sfb, spec[ch], tnsr[ch], rate_index)) {
            d->error = kBsacErrorFrame;
            return 0;
        }
    }
    for (int ch = 0; ch < nch; ++ch) {
        d->cur_channel = static_cast<int16_t>(ch);
        d->window_sequence[ch] = static_cast<uint8_t>(f.window_sequence);
        d->window_shape[ch][0] = static_cast<int16_t>(f.window_shape);
        synthesis(d, ch);
    }
    if (silent) d->error = kBsacErrorFrame;
    return 1;
}

}  // namespace bsac
