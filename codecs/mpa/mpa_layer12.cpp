// Layers I and II: allocation, scale factors, sample codes and requantisation
// into the subband-sample store, then the synthesis.
#include <cstring>

#include "codecs/mpa/mpa_internal.hpp"
#include "codecs/mpa/mpa_lut.hpp"

namespace mpa {
namespace {

// Requantisation and scaling in one step: a code c of a quantiser of `steps`
// steps stands for (2c - (steps - 1)) / steps times the scale factor. The
// factor scale / steps is held with 44 fraction bits, so the subband sample
// (22 fraction bits) is exact to within rounding.
inline int64_t factor(uint32_t steps, int index) {
    return ((int64_t{mpa_lut::scale_q29[index]} << 15) + steps / 2) / steps;
}

inline int32_t sample(uint32_t c, uint32_t steps, int64_t f) {
    const int64_t level = 2 * static_cast<int64_t>(c) - static_cast<int64_t>(steps - 1);
    return static_cast<int32_t>((level * f + (1 << 21)) >> 22);
}

}  // namespace

bool layer1_decode(decoder& d) {
    const frame_header& h = d.hdr;
    const int nch = h.channels;
    int alloc[2][32] = {};
    int scf[2][32];
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < h.bound) {
            for (int ch = 0; ch < nch; ++ch) alloc[ch][sb] = static_cast<int>(bb_read(d.in, 4));
        } else {
            const int a = static_cast<int>(bb_read(d.in, 4));
            alloc[0][sb] = a;
            alloc[1][sb] = a;
        }
    }
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch) scf[ch][sb] = alloc[ch][sb] ? static_cast<int>(bb_read(d.in, 6)) : 63;
    // An allocation of 15 (forbidden) reads 16-bit codes.
    int64_t f[2][32] = {};
    uint32_t steps[2][32] = {};
    for (int ch = 0; ch < nch; ++ch)
        for (int sb = 0; sb < 32; ++sb)
            if (alloc[ch][sb]) {
                steps[ch][sb] = (1u << (alloc[ch][sb] + 1)) - 1;
                f[ch][sb] = factor(steps[ch][sb], scf[ch][sb]);
            }
    for (int blk = 0; blk < 12; ++blk) {
        int32_t* out0 = &d.subband[0][blk * 32];
        int32_t* out1 = &d.subband[1][blk * 32];
        for (int sb = 0; sb < 32; ++sb) {
            if (sb < h.bound) {
                out0[sb] = alloc[0][sb] ? sample(bb_read(d.in, alloc[0][sb] + 1), steps[0][sb], f[0][sb]) : 0;
                if (nch == 2)
                    out1[sb] = alloc[1][sb] ? sample(bb_read(d.in, alloc[1][sb] + 1), steps[1][sb], f[1][sb]) : 0;
            } else if (alloc[0][sb]) {
                const uint32_t c = bb_read(d.in, alloc[0][sb] + 1);
                out0[sb] = sample(c, steps[0][sb], f[0][sb]);
                if (nch == 2) out1[sb] = sample(c, steps[1][sb], f[1][sb]);
            } else {
                out0[sb] = 0;
                out1[sb] = 0;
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
    int alloc[2][32] = {};
    int scfsi[2][32] = {};
    int scf[2][3][32];
    for (int sb = 0; sb < limit; ++sb) {
        const int nbal = rows[sb][0].bits;
        if (sb < h.bound) {
            for (int ch = 0; ch < nch; ++ch) alloc[ch][sb] = static_cast<int>(bb_read(d.in, nbal));
        } else {
            const int a = static_cast<int>(bb_read(d.in, nbal));
            alloc[0][sb] = a;
            alloc[1][sb] = a;
        }
    }
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb]) scfsi[ch][sb] = static_cast<int>(bb_read(d.in, 2));
    for (int ch = 0; ch < 2; ++ch)
        for (int p = 0; p < 3; ++p)
            for (int sb = 0; sb < 32; ++sb) scf[ch][p][sb] = 63;
    for (int sb = 0; sb < limit; ++sb) {
        for (int ch = 0; ch < nch; ++ch) {
            if (!alloc[ch][sb]) continue;
            int v[3];
            switch (scfsi[ch][sb]) {
                case 0:
                    v[0] = static_cast<int>(bb_read(d.in, 6));
                    v[1] = static_cast<int>(bb_read(d.in, 6));
                    v[2] = static_cast<int>(bb_read(d.in, 6));
                    break;
                case 1:
                    v[0] = v[1] = static_cast<int>(bb_read(d.in, 6));
                    v[2] = static_cast<int>(bb_read(d.in, 6));
                    break;
                case 2:
                    v[0] = v[1] = v[2] = static_cast<int>(bb_read(d.in, 6));
                    break;
                default:
                    v[0] = static_cast<int>(bb_read(d.in, 6));
                    v[1] = v[2] = static_cast<int>(bb_read(d.in, 6));
                    break;
            }
            for (int p = 0; p < 3; ++p) scf[ch][p][sb] = v[p];
        }
    }
    // Per subband and channel: the quantiser, and per part the sample as
    // (code x mul + add) >> 22 (the same value as sample()).
    const mpa_lut::alloc_row* row[2][32] = {};
    int64_t mul[2][3][32] = {}, add[2][3][32] = {};
    for (int ch = 0; ch < nch; ++ch)
        for (int sb = 0; sb < limit; ++sb)
            if (alloc[ch][sb]) {
                const mpa_lut::alloc_row* r = &rows[sb][alloc[ch][sb]];
                row[ch][sb] = r;
                for (int p = 0; p < 3; ++p) {
                    const int64_t f = factor(r->steps, scf[ch][p][sb]);
                    mul[ch][p][sb] = 2 * f;
                    add[ch][p][sb] = (int64_t{1} << 21) - static_cast<int64_t>(r->steps - 1) * f;
                }
            }
    for (int ch = 0; ch < 2; ++ch)
        for (int blk = 0; blk < 36; ++blk)
            for (int sb = limit; sb < 32; ++sb) d.subband[ch][blk * 32 + sb] = 0;
    for (int gr = 0; gr < 12; ++gr) {
        const int part = gr / 4;
        for (int sb = 0; sb < limit; ++sb) {
            const int chans = sb < h.bound ? nch : 1;
            for (int ch = 0; ch < chans; ++ch) {
                const mpa_lut::alloc_row* r = row[ch][sb];
                int32_t* out = &d.subband[ch][(3 * gr) * 32 + sb];
                // From the bound up, the second channel shares the codes and
                // scales them by its own factors.
                int32_t* out1 = chans == 1 && nch == 2 ? &d.subband[1][(3 * gr) * 32 + sb] : nullptr;
                if (!r) {
                    out[0] = out[32] = out[64] = 0;
                    if (out1) out1[0] = out1[32] = out1[64] = 0;
                    continue;
                }
                uint32_t code[3];
                if (r->grouping == 3 && r->bits <= 10) {
                    // Three codes of up to 10 bits in one read, first code highest.
                    const int b = r->bits;
                    const uint32_t v = bb_read(d.in, 3 * b), m = (1u << b) - 1;
                    code[0] = v >> (2 * b);
                    code[1] = (v >> b) & m;
                    code[2] = v & m;
                } else if (r->grouping == 3) {
                    for (int i = 0; i < 3; ++i) code[i] = bb_read(d.in, r->bits);
                } else {
                    uint32_t v = bb_read(d.in, r->bits);
                    for (int i = 0; i < 3; ++i) {
                        code[i] = v % r->steps;
                        v /= r->steps;
                    }
                }
                const int64_t m = mul[ch][part][sb], a = add[ch][part][sb];
                for (int i = 0; i < 3; ++i) out[32 * i] = static_cast<int32_t>((code[i] * m + a) >> 22);
                if (out1) {
                    const int64_t m1 = mul[1][part][sb], a1 = add[1][part][sb];
                    for (int i = 0; i < 3; ++i) out1[32 * i] = static_cast<int32_t>((code[i] * m1 + a1) >> 22);
                }
            }
        }
        if (gr % 4 == 0)
            for (int ch = 0; ch < nch; ++ch) call_hook(d, &d.subband[ch][3 * gr * 32]);
    }
    synth_run(d, nch, 36);
    return true;
}

}  // namespace mpa
