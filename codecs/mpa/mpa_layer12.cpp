// Layers I and II: allocation, scale factors, sample codes and requantisation
// into the subband-sample store, then the synthesis.
#include <cstring>

#include "codecs/mpa/mpa_internal.hpp"
#include "codecs/mpa/mpa_lut.hpp"

namespace mpa {
namespace {

// Fraction with 15 fraction bits of an nb-bit Layer I code.
int16_t layer1_fraction(uint32_t c, int nb) {
    int32_t s = ((c >> (nb - 1)) & 1) ? 0 : -32768;
    s += static_cast<int32_t>((c & ((1u << (nb - 1)) - 1)) << (16 - nb));
    s += 1 << (16 - nb);
    return sat16((static_cast<int64_t>(s) * mpa_lut::layer1_mult_q14[nb]) >> 14);
}

// Fraction with 15 fraction bits of a Layer II code of class q.
int16_t layer2_fraction(uint32_t c, uint32_t steps, uint32_t q) {
    int n = 0;
    while ((1u << n) < steps) ++n;
    int32_t s = ((c >> (n - 1)) & 1) ? 0 : -32768;
    s += static_cast<int32_t>((c & ((1u << (n - 1)) - 1)) << (16 - n));
    s += mpa_lut::layer2_d_q15[q];
    return sat16((static_cast<int64_t>(s) * mpa_lut::layer2_c_q14[q]) >> 14);
}

// Subband sample with 28 fraction bits.
inline int32_t scale(int16_t fraction, int index) {
    return static_cast<int32_t>((static_cast<int64_t>(fraction) * mpa_lut::scale_q29[index]) >> 16);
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
    for (int blk = 0; blk < 12; ++blk) {
        uint32_t code[2][32] = {};
        for (int sb = 0; sb < 32; ++sb) {
            if (sb < h.bound) {
                for (int ch = 0; ch < nch; ++ch)
                    if (alloc[ch][sb]) code[ch][sb] = bb_read(d.in, alloc[ch][sb] + 1);
            } else if (alloc[0][sb]) {
                code[0][sb] = bb_read(d.in, alloc[0][sb] + 1);
                code[1][sb] = code[0][sb];
            }
        }
        for (int ch = 0; ch < nch; ++ch) {
            int32_t* out = &d.subband[ch][blk * 32];
            for (int sb = 0; sb < 32; ++sb) {
                if (!alloc[ch][sb]) {
                    out[sb] = 0;
                    continue;
                }
                out[sb] = scale(layer1_fraction(code[ch][sb], alloc[ch][sb] + 1), scf[ch][sb]);
            }
            if (blk % 4 == 0) call_hook(d, out);
        }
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
    for (int gr = 0; gr < 12; ++gr) {
        uint32_t code[2][3][32] = {};
        for (int sb = 0; sb < limit; ++sb) {
            const int chans = sb < h.bound ? nch : 1;
            for (int ch = 0; ch < chans; ++ch) {
                const int a = alloc[ch][sb];
                if (!a) continue;
                const mpa_lut::alloc_row& r = rows[sb][a];
                if (r.grouping == 3) {
                    for (int i = 0; i < 3; ++i) code[ch][i][sb] = bb_read(d.in, r.bits);
                } else {
                    uint32_t v = bb_read(d.in, r.bits);
                    for (int i = 0; i < 3; ++i) {
                        code[ch][i][sb] = v % r.steps;
                        v /= r.steps;
                    }
                }
            }
            if (sb >= h.bound && nch == 2)
                for (int i = 0; i < 3; ++i) code[1][i][sb] = code[0][i][sb];
        }
        const int part = gr / 4;
        for (int ch = 0; ch < nch; ++ch) {
            for (int i = 0; i < 3; ++i) {
                int32_t* out = &d.subband[ch][(3 * gr + i) * 32];
                for (int sb = 0; sb < 32; ++sb) {
                    const int a = sb < limit ? alloc[ch][sb] : 0;
                    if (!a) {
                        out[sb] = 0;
                        continue;
                    }
                    const mpa_lut::alloc_row& r = rows[sb][a];
                    out[sb] = scale(layer2_fraction(code[ch][i][sb], r.steps, r.cls), scf[ch][part][sb]);
                }
            }
            if (gr % 4 == 0) call_hook(d, &d.subband[ch][3 * gr * 32]);
        }
    }
    synth_run(d, nch, 36);
    return true;
}

}  // namespace mpa
