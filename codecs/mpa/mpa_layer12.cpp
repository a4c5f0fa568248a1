// Layers I and II: allocation, scale factors, sample codes and requantisation
// into the subband-sample store, then the synthesis.
//
// A code becomes a 16-bit fraction s (the code's top bit inverted as the
// sign, its other bits shifted up to 15 fraction bits, plus the quantiser's
// offset), then x = saturate16((s x multiplier) >> 14) with 15 fraction bits,
// and the subband sample (x x scale factor) >> 1 with 28 fraction bits (the
// scale factors have 14).
#include "codecs/mpa/mpa_internal.hpp"
#include "codecs/mpa/mpa_lut.hpp"

namespace mpa {
namespace {

// The fraction of a code c of n bits with offset `add` (15 fraction bits).
inline int32_t code_fraction(uint32_t c, int n, int32_t add) {
    const int32_t sign = (c >> (n - 1)) & 1 ? 0 : -32768;
    return sign + static_cast<int32_t>((c & ((1u << (n - 1)) - 1)) << (16 - n)) + add;
}

inline int16_t requantise(int32_t s, int32_t multiplier) { return sat16((s * multiplier) >> 14); }

inline int32_t scaled(int16_t x, int index) { return (int32_t{x} * mpa_lut::scale_q14[index]) >> 1; }

// Layer I: a code of nb bits, offset 2^(1 - nb), multiplier 2^nb / (2^nb - 1).
// An allocation of 15 (forbidden) gives 16-bit codes with multiplier 16384.
inline int16_t layer1_fraction(uint32_t c, int nb) {
    return requantise(code_fraction(c, nb, 1 << (16 - nb)), mpa_lut::layer1_mult_q14[nb]);
}

// Layer II: bits of a quantiser of `steps` steps (the smallest n with 2^n >= steps).
inline int layer2_bits(uint32_t steps) {
    int n = 0;
    while ((1u << n) < steps) ++n;
    return n;
}

}  // namespace

bool layer1_decode(decoder& d) {
    const frame_header& h = d.hdr;
    const int nch = h.channels;
    int16_t(&alloc)[2][32] = d.allocation;
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < h.bound) {
            for (int ch = 0; ch < nch; ++ch) alloc[ch][sb] = static_cast<int16_t>(bb_read(d.in, 4));
        } else {
            const int16_t a = static_cast<int16_t>(bb_read(d.in, 4));
            alloc[0][sb] = a;
            alloc[1][sb] = a;
        }
    }
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            d.scale_index[ch][0][sb] = static_cast<int16_t>(alloc[ch][sb] ? bb_read(d.in, 6) : 63);
    for (int blk = 0; blk < 12; ++blk) {
        for (int sb = 0; sb < 32; ++sb) {
            if (sb < h.bound) {
                for (int ch = 0; ch < nch; ++ch)
                    d.codes[ch][0][sb] = static_cast<int16_t>(alloc[ch][sb] ? bb_read(d.in, alloc[ch][sb] + 1) : 0);
            } else {
                const int16_t c = static_cast<int16_t>(alloc[0][sb] ? bb_read(d.in, alloc[0][sb] + 1) : 0);
                d.codes[0][0][sb] = c;
                d.codes[1][0][sb] = c;
            }
        }
        for (int ch = 0; ch < nch; ++ch) {
            int32_t* out = &d.subband[ch][blk * 32];
            for (int sb = 0; sb < 32; ++sb) {
                const int nb = alloc[ch][sb] + 1;
                if (nb == 1) {
                    out[sb] = 0;
                    continue;
                }
                const int16_t x = layer1_fraction(static_cast<uint16_t>(d.codes[ch][0][sb]), nb);
                d.fractions[ch][0][sb] = x;
                out[sb] = scaled(x, d.scale_index[ch][0][sb]);
            }
        }
        if (blk % 4 == 0)
            for (int ch = 0; ch < nch; ++ch) call_hook(d, &d.subband[ch][blk * 32]);
    }
    synth_run(d, nch, 12);
    return true;
}

bool layer2_decode(decoder& d) {
    const frame_header& h = d.hdr;
    const int nch = h.channels;
    const int limit = h.sblimit;
    const auto& rows = mpa_lut::layer2_rows[h.alloc_table];
    int16_t(&alloc)[2][32] = d.allocation;
    for (int sb = 0; sb < 32; ++sb) {
        if (sb >= limit) {
            alloc[0][sb] = 0;
            alloc[1][sb] = 0;
            continue;
        }
        const int nbal = rows[sb][0].bits;
        if (sb < h.bound) {
            for (int ch = 0; ch < nch; ++ch) alloc[ch][sb] = static_cast<int16_t>(bb_read(d.in, nbal));
        } else {
            const int16_t a = static_cast<int16_t>(bb_read(d.in, nbal));
            alloc[0][sb] = a;
            alloc[1][sb] = a;
        }
    }
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            d.scfsi[ch][sb] = static_cast<int16_t>(sb < limit && alloc[ch][sb] ? bb_read(d.in, 2) : 0);
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < nch; ++ch) {
            int16_t* v[3] = {&d.scale_index[ch][0][sb], &d.scale_index[ch][1][sb], &d.scale_index[ch][2][sb]};
            if (sb >= limit || !alloc[ch][sb]) {
                *v[0] = *v[1] = *v[2] = 63;
                continue;
            }
            switch (d.scfsi[ch][sb]) {
                case 0:
                    *v[0] = static_cast<int16_t>(bb_read(d.in, 6));
                    *v[1] = static_cast<int16_t>(bb_read(d.in, 6));
                    *v[2] = static_cast<int16_t>(bb_read(d.in, 6));
                    break;
                case 1:
                    *v[0] = *v[1] = static_cast<int16_t>(bb_read(d.in, 6));
                    *v[2] = static_cast<int16_t>(bb_read(d.in, 6));
                    break;
                case 2:
                    *v[0] = *v[1] = *v[2] = static_cast<int16_t>(bb_read(d.in, 6));
                    break;
                default:
                    *v[0] = static_cast<int16_t>(bb_read(d.in, 6));
                    *v[1] = *v[2] = static_cast<int16_t>(bb_read(d.in, 6));
                    break;
            }
        }
    }
    for (int gr = 0; gr < 12; ++gr) {
        const int part = gr / 4;
        // Codes: below the bound per channel, from the bound up once and
        // shared; 0 above the limit.
        for (int sb = 0; sb < 32; ++sb) {
            const int chans = sb < h.bound ? nch : 1;
            for (int ch = 0; ch < chans; ++ch) {
                int16_t* code = &d.codes[ch][0][sb];  // rows 0..2 at a stride of 32
                const int a = sb < limit ? alloc[ch][sb] : 0;
                if (a == 0) {
                    code[0] = code[32] = code[64] = 0;
                    continue;
                }
                const mpa_lut::alloc_row& r = rows[sb][a];
                if (r.grouping == 3) {
                    for (int i = 0; i < 3; ++i) code[32 * i] = static_cast<int16_t>(bb_read(d.in, r.bits));
                } else {
                    uint32_t v = bb_read(d.in, r.bits);
                    for (int i = 0; i < 3; ++i) {
                        code[32 * i] = static_cast<int16_t>(v % r.steps);
                        v /= r.steps;
                    }
                }
            }
            if (chans == 1 && nch == 2)
                for (int i = 0; i < 3; ++i) d.codes[1][i][sb] = d.codes[0][i][sb];
        }
        // Requantise and scale into blocks 3 gr .. 3 gr + 2.
        for (int ch = 0; ch < nch; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                const int a = alloc[ch][sb];
                if (a != 0) {
                    const mpa_lut::alloc_row& r = rows[sb][a];
                    const int n = layer2_bits(r.steps);
                    for (int i = 0; i < 3; ++i)
                        d.fractions[ch][i][sb] =
                            requantise(code_fraction(static_cast<uint16_t>(d.codes[ch][i][sb]), n,
                                                     mpa_lut::layer2_d_q15[r.cls]),
                                       mpa_lut::layer2_c_q14[r.cls]);
                }
                // Without allocation the scale factor (index 63) is 0.
                const int index = d.scale_index[ch][part][sb];
                for (int i = 0; i < 3; ++i)
                    d.subband[ch][(3 * gr + i) * 32 + sb] = scaled(d.fractions[ch][i][sb], index);
            }
        }
        if (gr % 4 == 0)
            for (int ch = 0; ch < nch; ++ch) call_hook(d, &d.subband[ch][3 * gr * 32]);
    }
    synth_run(d, nch, 36);
    return true;
}

}  // namespace mpa
