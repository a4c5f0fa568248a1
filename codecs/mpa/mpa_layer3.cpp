// Layer III: side information, main-data reservoir, scale factors, Huffman
// decoding, requantisation, stereo processing and the hybrid filter bank.
#include <algorithm>
#include <cstring>

#include "codecs/mpa/mpa_internal.hpp"
#include "codecs/mpa/mpa_lut.hpp"
#include "codecs/mpa/mpa_tables.hpp"
#include "mpa_lut_const.hpp"

namespace mpa {
namespace {

int rate_table(const frame_header& h) { return h.rate_index + 3 * h.version_index; }

bool is_short(const granule_channel& g) { return g.window_switching && g.block_type == 2; }

// Number of long bands in front of the short part of a mixed block.
int mixed_long_bands(const frame_header& h) { return h.version_index == 0 ? 8 : 6; }

uint32_t read_side_info(decoder& d) {
    const frame_header& h = d.hdr;
    side_info& si = d.si;
    const int nch = h.channels;
    const bool mpeg1 = h.version_index == 0;
    si.main_data_begin = static_cast<int>(bb_read(d.in, mpeg1 ? 9 : 8));
    si.private_bits = static_cast<int>(bb_read(d.in, mpeg1 ? (nch == 1 ? 5 : 3) : (nch == 1 ? 1 : 2)));
    if (mpeg1)
        for (int ch = 0; ch < nch; ++ch)
            for (int g = 0; g < 4; ++g) si.scfsi[ch][g] = static_cast<int>(bb_read(d.in, 1));
    const int granules = mpeg1 ? 2 : 1;
    for (int gr = 0; gr < granules; ++gr) {
        for (int ch = 0; ch < nch; ++ch) {
            granule_channel& g = si.gr[gr][ch];
            g = granule_channel{};
            g.part2_3_length = static_cast<int>(bb_read(d.in, 12));
            g.big_values = static_cast<int>(bb_read(d.in, 9));
            g.global_gain = static_cast<int>(bb_read(d.in, 8));
            g.scalefac_compress = static_cast<int>(bb_read(d.in, mpeg1 ? 4 : 9));
            g.window_switching = static_cast<int>(bb_read(d.in, 1));
            if (g.window_switching) {
                g.block_type = static_cast<int>(bb_read(d.in, 2));
                g.mixed_block = static_cast<int>(bb_read(d.in, 1));
                for (int r = 0; r < 2; ++r) g.table_select[r] = static_cast<int>(bb_read(d.in, 5));
                for (int w = 0; w < 3; ++w) g.subblock_gain[w] = static_cast<int>(bb_read(d.in, 3));
                g.region0_count = (g.block_type == 2 && !g.mixed_block) ? 8 : 7;
                g.region1_count = 20 - g.region0_count;
                if (g.block_type == 0) return MPA_L3_SIDE_INFO;
            } else {
                for (int r = 0; r < 3; ++r) g.table_select[r] = static_cast<int>(bb_read(d.in, 5));
                g.region0_count = static_cast<int>(bb_read(d.in, 4));
                g.region1_count = static_cast<int>(bb_read(d.in, 3));
                g.block_type = 0;
            }
            if (mpeg1) g.preflag = static_cast<int>(bb_read(d.in, 1));
            g.scalefac_scale = static_cast<int>(bb_read(d.in, 1));
            g.count1table_select = static_cast<int>(bb_read(d.in, 1));
            if (g.big_values > 288) g.big_values = 288;
        }
    }
    return 0;
}

// MPEG-1 scale factors; returns the bits read.
int read_scalefactors_mpeg1(decoder& d, int gr, int ch) {
    const granule_channel& g = d.si.gr[gr][ch];
    const int slen1 = mpa_std::slen_mpeg1[g.scalefac_compress][0];
    const int slen2 = mpa_std::slen_mpeg1[g.scalefac_compress][1];
    uint8_t* l = d.scalefac_l[ch];
    const uint32_t start = d.res.read;
    if (is_short(g)) {
        int sfb = 0;
        if (g.mixed_block) {
            for (; sfb < 8; ++sfb) l[sfb] = static_cast<uint8_t>(bb_read(d.res, slen1));
            sfb = 3;
        }
        for (; sfb < 12; ++sfb) {
            const int n = sfb < 6 ? slen1 : slen2;
            for (int w = 0; w < 3; ++w) d.scalefac_s[ch][sfb][w] = static_cast<uint8_t>(bb_read(d.res, n));
        }
        for (int w = 0; w < 3; ++w) d.scalefac_s[ch][12][w] = 0;
    } else {
        static const int group_start[5] = {0, 6, 11, 16, 21};
        for (int grp = 0; grp < 4; ++grp) {
            if (gr == 1 && d.si.scfsi[ch][grp]) continue;
            const int n = grp < 2 ? slen1 : slen2;
            for (int sfb = group_start[grp]; sfb < group_start[grp + 1]; ++sfb)
                l[sfb] = static_cast<uint8_t>(bb_read(d.res, n));
        }
        l[21] = 0;
        l[22] = 0;
    }
    return static_cast<int>(d.res.read - start);
}

// MPEG-2 and MPEG-2.5 scale factors; returns the bits read.
int read_scalefactors_lsf(decoder& d, int ch) {
    granule_channel& g = d.si.gr[0][ch];
    const int s = g.scalefac_compress;
    int slen[4] = {0, 0, 0, 0};
    int row;
    const bool intensity_channel = ch == 1 && d.hdr.mode == 1 && (d.hdr.mode_ext & 1);
    if (!intensity_channel) {
        if (s < 400) {
            slen[0] = (s >> 4) / 5;
            slen[1] = (s >> 4) % 5;
            slen[2] = (s & 15) >> 2;
            slen[3] = s & 3;
            row = 0;
            g.preflag = 0;
        } else if (s < 500) {
            slen[0] = ((s - 400) >> 2) / 5;
            slen[1] = ((s - 400) >> 2) % 5;
            slen[2] = (s - 400) & 3;
            row = 1;
            g.preflag = 0;
        } else {
            slen[0] = (s - 500) / 3;
            slen[1] = (s - 500) % 3;
            row = 2;
            g.preflag = 1;
        }
    } else {
        const int i = s >> 1;
        if (i < 180) {
            slen[0] = i / 36;
            slen[1] = (i % 36) / 6;
            slen[2] = i % 6;
            row = 3;
        } else if (i < 244) {
            slen[0] = ((i - 180) & 63) >> 4;
            slen[1] = ((i - 180) & 15) >> 2;
            slen[2] = (i - 180) & 3;
            row = 4;
        } else {
            slen[0] = (i - 244) / 3;
            slen[1] = (i - 244) % 3;
            row = 5;
        }
        g.preflag = 0;
    }
    const int kind = is_short(g) ? (g.mixed_block ? 2 : 1) : 0;
    uint8_t values[45] = {};
    int n = 0;
    const uint32_t start = d.res.read;
    for (int part = 0; part < 4; ++part) {
        const int count = mpa_std::lsf_partitions[row][kind][part];
        for (int k = 0; k < count && n < 45; ++k, ++n) {
            values[n] = static_cast<uint8_t>(slen[part] ? bb_read(d.res, slen[part]) : 0);
        }
    }
    uint8_t* l = d.scalefac_l[ch];
    int k = 0;
    if (kind == 0) {
        for (int sfb = 0; sfb < 21; ++sfb, ++k) l[sfb] = values[k];
        l[21] = l[22] = 0;
    } else {
        int sfb = 0;
        if (kind == 2) {
            for (; sfb < 6; ++sfb, ++k) l[sfb] = values[k];
            sfb = 3;
        }
        for (; sfb < 12; ++sfb)
            for (int w = 0; w < 3; ++w, ++k) d.scalefac_s[ch][sfb][w] = values[k];
        for (int w = 0; w < 3; ++w) d.scalefac_s[ch][12][w] = 0;
    }
    return static_cast<int>(d.res.read - start);
}

// The Huffman stage reads the reservoir through a 64-bit window: the bits
// from `pos` on, most significant first, `valid` of them loaded (bits past
// the written end read as 0, as with bb_peek). One load serves several
// codewords; `need` makes sure a whole pair with its linbits and signs (at
// most 19 + 2 x (13 + 1) bits) is in the window.
struct bit_window {
    const bit_buffer& b;
    uint32_t pos;
    uint64_t win = 0;
    int valid = 0;

    bit_window(const bit_buffer& buf, uint32_t at) : b(buf), pos(at) { load(); }
    void load() {
        const uint32_t first = pos / 8;
        uint64_t w = 0;
        if (first + 8 <= b.write) {
            __builtin_memcpy(&w, b.data + first, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            w = __builtin_bswap64(w);
#endif
        } else {
            for (uint32_t i = 0; i < 8; ++i) w = (w << 8) | (first + i < b.write ? b.data[first + i] : 0u);
        }
        win = w << (pos % 8);
        valid = 64 - static_cast<int>(pos % 8);
    }
    void need(int n) {
        if (valid < n) load();
    }
    // The next n (1..32) bits, not consumed.
    uint32_t peek(int n) const { return static_cast<uint32_t>(win >> (64 - n)); }
    // n (1..32) bits at offset `at` (at + n <= valid).
    uint32_t peek_at(int at, int n) const { return static_cast<uint32_t>((win << at) >> (64 - n)); }
    void skip(int n) {
        win <<= n;
        valid -= n;
        pos += static_cast<uint32_t>(n);
    }
    uint32_t read(int n) {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
    uint32_t bit() { return read(1); }
};

// One codeword through the multi-level lookup; false when no code matches.
// The window holds at least 32 bits (the longest codeword is 19).
inline bool huff_decode(bit_window& r, const mpa_lut::huff_root& root, int& a, int& v) {
    int looked = root.width;
    mpa_lut::huff_entry e = mpa_lut::huff_entries[root.offset + r.peek(looked)];
    while (e.len > looked) {
        const int w = e.b;
        e = mpa_lut::huff_entries[mpa_lut::huff_subtables[e.a] + r.peek_at(looked, w)];
        looked += w;
    }
    if (e.len == 0) return false;
    r.skip(e.len);
    a = e.a;
    v = e.b;
    return true;
}

uint32_t huffman_decode(decoder& d, const granule_channel& g, int ch, uint32_t start) {
    const frame_header& h = d.hdr;
    const int rt = rate_table(h);
    int32_t* x = d.spectrum[ch];
    const uint32_t end = start + static_cast<uint32_t>(g.part2_3_length);
    int region1, region2;
    if (is_short(g)) {
        region1 = rt == 8 ? 72 : 36;
        region2 = 576;
    } else {
        if (g.region0_count > 21 || g.region0_count + g.region1_count > 20) return MPA_L3_HUFFMAN;
        region1 = mpa_std::sfb_long[rt][g.region0_count + 1];
        region2 = mpa_std::sfb_long[rt][g.region0_count + g.region1_count + 2];
    }
    int big = g.big_values * 2;
    if (big > 576) big = 576;
    int i = 0;
    bit_window r(d.res, d.res.read);
    for (int region = 0; region < 3; ++region) {
        int stop = region == 0 ? region1 : (region == 1 ? region2 : big);
        if (stop > big) stop = big;
        const int t = g.table_select[region];
        const mpa_lut::huff_root& root = mpa_lut::pair_roots[t];
        if (i >= stop) continue;
        if (root.width == 0) {
            if (t != 0) return MPA_L3_HUFFMAN;
            for (; i < stop; ++i) x[i] = 0;
            continue;
        }
        const int linbits = root.linbits;
        for (; i < stop; i += 2) {
            int vx = 0, vy = 0;
            r.need(48);
            if (!huff_decode(r, root, vx, vy)) {
                d.res.read = r.pos;
                return MPA_L3_HUFFMAN;
            }
            if (linbits && vx == 15) vx += static_cast<int>(r.read(linbits));
            if (vx && r.bit()) vx = -vx;
            if (linbits && vy == 15) vy += static_cast<int>(r.read(linbits));
            if (vy && r.bit()) vy = -vy;
            x[i] = vx;
            x[i + 1] = vy;
        }
    }
    // Quadruples.
    while (r.pos < end && i + 4 <= 576) {
        const uint32_t before = r.pos;
        r.need(32);
        int vwxy = 0;
        if (g.count1table_select) {
            vwxy = 15 - static_cast<int>(r.read(4));
        } else {
            int unused = 0;
            if (!huff_decode(r, mpa_lut::quad_a_root, unused, vwxy)) {
                d.res.read = r.pos;
                return MPA_L3_HUFFMAN;
            }
        }
        int v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = (vwxy >> (3 - k)) & 1;
            if (v[k] && r.bit()) v[k] = -v[k];
        }
        if (r.pos > end) {
            // The quadruple runs past this channel's data: it is not part of it.
            r.pos = before;
            break;
        }
        for (int k = 0; k < 4; ++k) x[i + k] = v[k];
        i += 4;
    }
    d.res.read = r.pos;
    int nz = i;
    while (nz > 0 && x[nz - 1] == 0) --nz;
    d.nonzero[ch] = nz;
    return 0;
}

// 2^(q/4) x |x|^(4/3) (x > 0) with 28 fraction bits, saturated: mult is
// 2^((q & 3) / 4) x 2^30, base 32 - floor(q / 4).
inline int32_t requant_one(uint32_t mag, uint64_t mult, int base) {
    if (mag > 8206) mag = 8206;
    const int shift = base - mpa_lut::pow43_exp[mag];
    if (shift <= 0) return INT32_MAX;
    if (shift > 62) return 0;
    const uint64_t m = (mpa_lut::pow43_m_q30[mag] * mult + (uint64_t{1} << (shift - 1))) >> shift;
    return m > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(m);
}

// Scales lines [from, to) by 2^(q/4) x |x|^(4/3), 28 fraction bits. Values
// below 16 in magnitude (nearly all) take one lookup with the sign and the
// quarter power applied and a rounded shift.
void requant_range(int32_t* x, int from, int to, int q) {
    const int a = q >> 2;  // floor
    const uint64_t mult = static_cast<uint64_t>(mpa_lut::pow2_quarter_q30[q & 3]);
    const int base = 32 - a;
    if (a > -3) {
        // Loud: values of 16 and less can saturate too.
        for (int i = from; i < to; ++i) {
            const int32_t v = x[i];
            if (v == 0) continue;
            const int32_t r = requant_one(static_cast<uint32_t>(v < 0 ? -v : v), mult, base);
            x[i] = v < 0 ? -r : r;
        }
        return;
    }
    const int shift = -a - 2;  // small values: 26 fraction bits to 28 - a
    if (shift > 62) {
        for (int i = from; i < to; ++i) x[i] = 0;
        return;
    }
    const int64_t* small = mpa_lut::pow43_signed_q26[q & 3] + 15;
    const int64_t round = int64_t{1} << (shift - 1);
    for (int i = from; i < to; ++i) {
        const int32_t v = x[i];
        if (v == 0) continue;
        if (static_cast<uint32_t>(v + 15) < 31) {
            x[i] = static_cast<int32_t>((small[v] + round) >> shift);
        } else {
            const int32_t r = requant_one(static_cast<uint32_t>(v < 0 ? -v : v), mult, base);
            x[i] = v < 0 ? -r : r;
        }
    }
}

void requantize(decoder& d, const granule_channel& g, int ch) {
    const int rt = rate_table(d.hdr);
    int32_t* x = d.spectrum[ch];
    const int shift = g.scalefac_scale ? 4 : 2;
    const int base = g.global_gain - 210;
    const uint8_t* l = d.scalefac_l[ch];
    const int nz = d.nonzero[ch];  // lines from here on are zero
    if (!is_short(g)) {
        for (int sfb = 0; sfb < 22 && mpa_std::sfb_long[rt][sfb] < nz; ++sfb) {
            const int pre = g.preflag ? mpa_std::pretab[sfb] : 0;
            requant_range(x, mpa_std::sfb_long[rt][sfb], mpa_std::sfb_long[rt][sfb + 1],
                          base - shift * (l[sfb] + pre));
        }
        return;
    }
    int first_short = 0;
    if (g.mixed_block) {
        const int nl = mixed_long_bands(d.hdr);
        for (int sfb = 0; sfb < nl; ++sfb) {
            const int pre = g.preflag ? mpa_std::pretab[sfb] : 0;
            requant_range(x, mpa_std::sfb_long[rt][sfb], mpa_std::sfb_long[rt][sfb + 1],
                          base - shift * (l[sfb] + pre));
        }
        first_short = 3;
    }
    for (int sfb = first_short; sfb < 13 && 3 * mpa_std::sfb_short[rt][sfb] < nz; ++sfb) {
        const int width = mpa_std::sfb_short[rt][sfb + 1] - mpa_std::sfb_short[rt][sfb];
        const int start = 3 * mpa_std::sfb_short[rt][sfb];
        for (int w = 0; w < 3; ++w)
            requant_range(x, start + w * width, start + (w + 1) * width,
                          base - 8 * g.subblock_gain[w] - shift * d.scalefac_s[ch][sfb][w]);
    }
}

inline void ms_lines(int32_t* l, int32_t* r, int from, int to) {
    for (int i = from; i < to; ++i) {
        const int64_t a = l[i], b = r[i];
        l[i] = sat32(((a + b) * mpa_lut::ms_q30) >> 30);
        r[i] = sat32(((a - b) * mpa_lut::ms_q30) >> 30);
    }
}

// Intensity stereo over [from, to) at position pos. Position 7 means no
// intensity stereo for the band (MS when that is on); an MPEG-1 position above
// 7 fails the granule.
uint32_t intensity_lines(decoder& d, int32_t* l, int32_t* r, int from, int to, int pos, bool ms) {
    int32_t kl, kr;
    if (d.hdr.version_index == 0) {
        if (pos > 7) return MPA_L3_FAILED;
        if (pos == 7) {
            if (ms) ms_lines(l, r, from, to);
            return 0;
        }
        kl = mpa_lut::is_mpeg1_q30[pos][0];
        kr = mpa_lut::is_mpeg1_q30[pos][1];
    } else {
        if (pos == 7 || pos > 31) {
            if (ms) ms_lines(l, r, from, to);
            return 0;
        }
        const int parity = d.si.gr[0][1].scalefac_compress & 1;  // intensity_scale
        kl = mpa_lut::is_mpeg2_q30[parity][pos][0];
        kr = mpa_lut::is_mpeg2_q30[parity][pos][1];
    }
    for (int i = from; i < to; ++i) {
        const int64_t v = l[i];
        l[i] = static_cast<int32_t>((v * kl) >> 30);
        r[i] = static_cast<int32_t>((v * kr) >> 30);
    }
    return 0;
}

uint32_t stereo(decoder& d, int gr) {
    const frame_header& h = d.hdr;
    if (h.channels != 2 || h.mode != 1) return 0;
    const bool ms = (h.mode_ext & 2) != 0;
    const bool is = (h.mode_ext & 1) != 0;
    int32_t* l = d.spectrum[0];
    int32_t* r = d.spectrum[1];
    if (!is) {
        if (ms) ms_lines(l, r, 0, 576);
        return 0;
    }
    const int rt = rate_table(h);
    const granule_channel& g = d.si.gr[gr][1];
    const uint16_t* sl = mpa_std::sfb_long[rt];
    const uint16_t* ss = mpa_std::sfb_short[rt];
    if (is_short(g)) {
        const int first = g.mixed_block ? 3 : 0;
        if (g.mixed_block && ms) ms_lines(l, r, 0, 3 * ss[3]);
        for (int w = 0; w < 3; ++w) {
            int bound = first;
            for (int sfb = 12; sfb >= first; --sfb) {
                const int width = ss[sfb + 1] - ss[sfb];
                const int s = 3 * ss[sfb] + w * width;
                bool nz = false;
                for (int i = s; i < s + width; ++i) nz = nz || r[i] != 0;
                if (nz) {
                    bound = sfb + 1;
                    break;
                }
            }
            if (bound > 13) return MPA_L3_FAILED;
            for (int sfb = first; sfb < 13; ++sfb) {
                const int width = ss[sfb + 1] - ss[sfb];
                const int s = 3 * ss[sfb] + w * width;
                if (sfb < bound) {
                    if (ms) ms_lines(l, r, s, s + width);
                    continue;
                }
                const int psfb = sfb == 12 ? 11 : sfb;
                const uint32_t st = intensity_lines(d, l, r, s, s + width, d.scalefac_s[1][psfb][w], ms);
                if (st) return st;
            }
        }
        return 0;
    }
    int bound = 0;
    const int nz = d.nonzero[1];
    if (nz > 0) {
        while (bound < 22 && sl[bound] < nz) ++bound;
    }
    if (bound > 22) return MPA_L3_FAILED;
    for (int sfb = 0; sfb < 22; ++sfb) {
        if (sfb < bound) {
            if (ms) ms_lines(l, r, sl[sfb], sl[sfb + 1]);
            continue;
        }
        const int psfb = sfb == 21 ? 20 : sfb;
        const uint32_t st = intensity_lines(d, l, r, sl[sfb], sl[sfb + 1], d.scalefac_l[1][psfb], ms);
        if (st) return st;
    }
    return 0;
}

// ---- Hybrid filter bank -----------------------------------------------------
//
// Long blocks: the 36-point IMDCT of 18 lines is the 18-point DCT-IV
// c[m] = sum X[k] cos((2m + 1)(2k + 1) pi / 72), computed as a DCT-II of
// X[k] / (2 cos((2k + 1) pi / 72)) (c[m] = D[m] + D[m + 1]), itself one halving
// step and two 9-point DCT-II of 10 products each. The antialias butterflies
// with the neighbouring subbands are merged into the input factors (two
// products per line instead of three). The window, with the output signs and
// the frequency inversion of odd subbands folded in, takes the transform
// values to the subband samples and the overlap (22 fraction bits; every
// bound leaves them within 32 bits, so nothing saturates). The work runs with
// 24 fraction bits in 64 bits; the constants' fraction bits keep every
// product within 63 bits for any input.

namespace C = mpa_const;

// Input of one long block (lines at 28 fraction bits; the subbands below and
// above are read when Lo and Hi: their butterflies with this one).
template <bool Lo, bool Hi>
void long_input(const int32_t* x, int64_t* z) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        if constexpr (Lo)
            z[k] = (int64_t{x[k]} * C::alias_lo_q26[k][0] + int64_t{x[-1 - k]} * C::alias_lo_q26[k][1]) >> 30;
        else
            z[k] = (int64_t{x[k]} * C::imdct_h_q26[k]) >> 30;
    }
    z[8] = (int64_t{x[8]} * C::imdct_h_q26[8]) >> 30;
    z[9] = (int64_t{x[9]} * C::imdct_h_q26[9]) >> 30;
#pragma GCC unroll 8
    for (int k = 10; k < 18; ++k) {
        if constexpr (Hi)
            z[k] = (int64_t{x[k]} * C::alias_hi_q26[k - 10][0] + int64_t{x[35 - k]} * C::alias_hi_q26[k - 10][1]) >> 30;
        else
            z[k] = (int64_t{x[k]} * C::imdct_h_q26[k]) >> 30;
    }
}

// 9-point DCT-II y[m] = sum x[n] cos((2n + 1) m pi / 18). With mirrored sums
// s and differences t, the even outputs 2, 4, 8 and the odd 1, 5, 7 are each a
// 3 x 3 product whose cosines satisfy cos 20 = cos 40 + cos 80 and
// cos 10 = cos 50 + cos 70 (degrees): four products each.
inline void dct9(const int64_t* x, int64_t* y) {
    constexpr int64_t c30 = C::dct9_q25[0], c40 = C::dct9_q25[1], c80 = C::dct9_q25[2];
    constexpr int64_t c50 = C::dct9_q25[3], c70 = C::dct9_q25[4];
    const int64_t s0 = x[0] + x[8], s1 = x[1] + x[7], s2 = x[2] + x[6], s3 = x[3] + x[5], x4 = x[4];
    const int64_t t0 = x[0] - x[8], t1 = x[1] - x[7], t2 = x[2] - x[6], t3 = x[3] - x[5];
    y[0] = s0 + s1 + s2 + s3 + x4;
    y[6] = ((s0 + s2 + s3) >> 1) - s1 - x4;
    const int64_t h = (s1 >> 1) - x4;
    {
        const int64_t u = s0 - s3, v = s0 - s2;
        const int64_t p = (u * c40) >> 25, q = (v * c80) >> 25, rs = ((v * c40) >> 25) - ((u * c80) >> 25);
        y[2] = p + q + h;
        y[4] = q + rs - h;
        y[8] = p - rs - h;
    }
    {
        const int64_t u = t0 + t2, v = t0 + t3;
        const int64_t k = (t1 * c30) >> 25;
        const int64_t p = (u * c50) >> 25, q = (v * c70) >> 25, rs = ((v * c50) >> 25) - ((u * c70) >> 25);
        y[1] = p + q + k;
        y[5] = q + rs - k;
        y[7] = p - rs - k;
    }
    y[3] = ((t0 - t2 - t3) * c30) >> 25;
}

// The 18-point DCT-IV c (24 fraction bits) of the factored input z.
void long_core(const int64_t* z, int64_t* c) {
    int64_t a[9], b[9], ea[9], eb[9];
#pragma GCC unroll 9
    for (int n = 0; n < 9; ++n) {
        a[n] = z[n] + z[17 - n];
        b[n] = ((z[n] - z[17 - n]) * C::imdct_g_q26[n]) >> 26;
    }
    dct9(a, ea);
    dct9(b, eb);
    // D[2k] = ea[k], D[2k + 1] = eb[k] + eb[k + 1] (eb[9] = 0), D[18] = 0.
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const int64_t odd = eb[k] + eb[k + 1];
        c[2 * k] = ea[k] + odd;
        c[2 * k + 1] = odd + ea[k + 1];
    }
    c[16] = ea[8] + eb[8];
    c[17] = eb[8];
}

inline int32_t win_q22(int64_t c, int64_t w) { return static_cast<int32_t>((c * w + (int64_t{1} << 31)) >> 32); }

// The 36 IMDCT outputs are z[i] = c[i + 9] (i < 9), -c[26 - i] (i < 27),
// -c[i - 27]; the window W (block-type window T, subband parity Odd) holds
// their signs. The first half, added to the saved overlap, goes to the
// subband samples (stride 32), the second half becomes the new overlap.
template <int T, int Odd>
void long_output(const int64_t* c, int32_t* o, int32_t* dst) {
    constexpr const int32_t* w = C::long_win_q30[T][Odd];
#pragma GCC unroll 9
    for (int t = 0; t < 9; ++t) {
        dst[t * 32] = o[t] + win_q22(c[t + 9], w[t]);
        o[t] = win_q22(c[8 - t], w[18 + t]);
    }
#pragma GCC unroll 9
    for (int t = 9; t < 18; ++t) {
        dst[t * 32] = o[t] + win_q22(c[26 - t], w[t]);
        o[t] = win_q22(c[t - 9], w[18 + t]);
    }
}

using long_output_fn = void (*)(const int64_t*, int32_t*, int32_t*);
// By window (block type 0, 1, 3) and subband parity.
constexpr long_output_fn kLongOutput[3][2] = {{long_output<0, 0>, long_output<0, 1>},
                                              {long_output<1, 0>, long_output<1, 1>},
                                              {long_output<2, 0>, long_output<2, 1>}};
inline int window_of(int block_type) { return block_type == 3 ? 2 : block_type; }

// Short blocks: the 12-point IMDCT of each window is the 6-point DCT-IV,
// the same way (input factors, one halving step, two 3-point DCT-II), and the
// 12 outputs y[i] = c[i + 3] (i < 3), -c[8 - i] (i < 9), -c[i - 9] through
// the window with signs and the frequency inversion. `in` holds the window's
// 6 lines at stride 3; y gets 22 fraction bits.
template <int Odd>
void short_block(const int32_t* in, int64_t* y) {
    constexpr int64_t c30 = C::dct9_q25[0];
    int64_t z[6];
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k) z[k] = (int64_t{in[3 * k]} * C::short_h_q26[k]) >> 30;
    int64_t a[3], b[3];
#pragma GCC unroll 3
    for (int n = 0; n < 3; ++n) {
        a[n] = z[n] + z[5 - n];
        b[n] = ((z[n] - z[5 - n]) * C::short_g_q26[n]) >> 26;
    }
    const int64_t ea0 = a[0] + a[1] + a[2], ea1 = ((a[0] - a[2]) * c30) >> 25, ea2 = ((a[0] + a[2]) >> 1) - a[1];
    const int64_t eb0 = b[0] + b[1] + b[2], eb1 = ((b[0] - b[2]) * c30) >> 25, eb2 = ((b[0] + b[2]) >> 1) - b[1];
    const int64_t d1 = eb0 + eb1, d3 = eb1 + eb2;
    const int64_t c[6] = {ea0 + d1, d1 + ea1, ea1 + d3, d3 + ea2, ea2 + eb2, eb2};
    constexpr const int32_t* w = C::short_win_q30[Odd];
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) y[i] = win_q22(c[i + 3], w[i]);
#pragma GCC unroll 6
    for (int i = 3; i < 9; ++i) y[i] = win_q22(c[8 - i], w[i]);
#pragma GCC unroll 3
    for (int i = 9; i < 12; ++i) y[i] = win_q22(c[i - 9], w[i]);
}

template <int Odd>
void short_subband(const int32_t* in, int32_t* o, int32_t* dst) {
    // The three windows overlap at 6, 12 and 18 within the 36 outputs.
    int64_t y[3][12];
    for (int w = 0; w < 3; ++w) short_block<Odd>(in + w, y[w]);
    for (int t = 0; t < 6; ++t) dst[t * 32] = o[t];
    for (int t = 6; t < 12; ++t) dst[t * 32] = static_cast<int32_t>(o[t] + y[0][t - 6]);
    for (int t = 12; t < 18; ++t) dst[t * 32] = static_cast<int32_t>(o[t] + y[0][t - 6] + y[1][t - 12]);
    for (int t = 0; t < 6; ++t) o[t] = static_cast<int32_t>(y[1][t + 6] + y[2][t]);
    for (int t = 6; t < 12; ++t) o[t] = static_cast<int32_t>(y[2][t]);
    for (int t = 12; t < 18; ++t) o[t] = 0;
}

// The last non-zero line of a channel's spectrum (0 when there is none). The
// Huffman stage's counts bound it: stereo processing and the downmix only
// fill lines below the larger of the two channels' counts.
int last_line(const decoder& d, const int32_t* x) {
    int last = std::min(575, std::max(d.nonzero[0], d.hdr.channels == 2 ? d.nonzero[1] : 0));
    while (last > 0 && x[last] == 0) --last;
    return last;
}

void long_subband(const int32_t* x, bool lo, bool hi, int window, int sb, int32_t* o, int32_t* dst) {
    int64_t z[18], c[18];
    if (lo && hi) long_input<true, true>(x, z);
    else if (hi) long_input<false, true>(x, z);
    else if (lo) long_input<true, false>(x, z);
    else long_input<false, false>(x, z);
    long_core(z, c);
    kLongOutput[window][sb & 1](c, o, dst);
}

void hybrid(decoder& d, int gr, int ch) {
    const granule_channel& g = d.si.gr[gr][ch];
    const int rt = rate_table(d.hdr);
    const bool short_blocks = is_short(g);
    const int32_t* x = d.spectrum[ch];
    int32_t* ov = d.overlap[ch];
    int32_t* out = &d.subband[ch][18 * gr * 32];
    int limit;       // subbands from here on have no non-zero input
    int first = 0;   // subbands below are long blocks (mixed blocks: 2)
    const int32_t* src = x;
    if (!short_blocks) {
        // A subband's antialiased lines reach 8 lines into its neighbours.
        limit = std::min(32, (last_line(d, x) + 8) / 18 + 1);
        first = limit;
    } else {
        int32_t* ro = d.reorder;
        std::memset(ro, 0, sizeof d.reorder);
        int from = 0;
        if (g.mixed_block) {
            from = 3;
            first = 2;
        }
        for (int sfb = from; sfb < 13; ++sfb) {
            const int s = mpa_std::sfb_short[rt][sfb];
            const int width = mpa_std::sfb_short[rt][sfb + 1] - s;
            for (int w = 0; w < 3; ++w)
                for (int k = 0; k < width; ++k) ro[3 * (s + k) + w] = x[3 * s + w * width + k];
        }
        src = ro;
        int n = 575;
        while (n > 36 && src[n] == 0) --n;
        limit = n / 18 + 1;
    }
    const int window = window_of(g.block_type);
    for (int sb = 0; sb < limit; ++sb) {
        int32_t* o = &ov[sb * 18];
        if (sb < first) {
            // Long blocks: butterflies with the long neighbours only.
            const int win = (g.mixed_block && sb < 2) ? 0 : window;
            long_subband(&x[sb * 18], sb > 0, sb + 1 < (short_blocks ? 2 : 32), win, sb, o, out + sb);
        } else if (sb & 1) {
            short_subband<1>(&src[sb * 18], o, out + sb);
        } else {
            short_subband<0>(&src[sb * 18], o, out + sb);
        }
    }
    // No input: the saved overlap (already with the frequency inversion).
    for (int sb = limit; sb < 32; ++sb) {
        int32_t* o = &ov[sb * 18];
        for (int t = 0; t < 18; ++t) {
            out[sb + t * 32] = o[t];
            o[t] = 0;
        }
    }
    for (int i = 0; i < 18 * 32; ++i) out[i] = sat32(int64_t{out[i]} * 64);
    call_hook(d, d.subband[ch]);
}

}  // namespace

uint32_t layer3_frame_start(decoder& d) {
    const frame_header& h = d.hdr;
    const uint32_t st = read_side_info(d);
    const bool mpeg1 = h.version_index == 0;
    const int side_bytes = mpeg1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    const int main_bytes = static_cast<int>(h.slots) - 4 - side_bytes - (h.protection ? 2 : 0);
    if (st != 0 || main_bytes < 0) {
        d.status = st ? st : MPA_L3_SIDE_INFO;
        return d.status;
    }
    // Bytes of earlier frames still available, from a byte boundary on. Only
    // the last main_data_begin of them can be referred to: older ones are
    // dropped before the new main data is added.
    const uint32_t avail = bb_bits_buffered(d.res) / 8;
    const int skip = static_cast<int>(avail) - d.si.main_data_begin;
    d.res.read = d.res.write * 8 - avail * 8 + (skip > 0 ? static_cast<uint32_t>(skip) * 8 : 0u);
    bb_compact(d.res);
    uint8_t chunk[64];
    int left = main_bytes;
    while (left > 0) {
        const int n = left < 64 ? left : 64;
        if (d.in.read % 8 == 0 && d.in.read / 8 + static_cast<uint32_t>(n) <= d.in.write) {
            std::memcpy(chunk, d.in.data + d.in.read / 8, static_cast<size_t>(n));
            d.in.read += 8 * static_cast<uint32_t>(n);
        } else {
            for (int i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>(bb_read(d.in, 8));
        }
        bb_append(d.res, chunk, static_cast<uint32_t>(n));
        left -= n;
    }
    if (skip < 0) {
        // The frame's data begins before what the reservoir holds (a seek, a
        // dropped frame): it cannot be decoded; its main data stays.
        d.status = MPA_L3_RESERVOIR;
        return d.status;
    }
    return 0;
}

uint32_t layer3_granule(decoder& d, int gr) {
    const frame_header& h = d.hdr;
    const int nch = h.channels;
    d.status = 0;
    std::memset(d.spectrum, 0, sizeof d.spectrum);
    for (int ch = 0; ch < nch; ++ch) {
        const granule_channel& g = d.si.gr[gr][ch];
        const uint32_t start = d.res.read;
        if (start + static_cast<uint32_t>(g.part2_3_length) > d.res.write * 8) {
            d.status = MPA_L3_HUFFMAN;
            return d.status;
        }
        const int part2 = h.version_index == 0 ? read_scalefactors_mpeg1(d, gr, ch) : read_scalefactors_lsf(d, ch);
        uint32_t st = 0;
        if (part2 > g.part2_3_length) st = MPA_L3_HUFFMAN;
        if (!st) st = huffman_decode(d, g, ch, start);
        d.res.read = start + static_cast<uint32_t>(g.part2_3_length);
        if (st) {
            d.status = st;
            return st;
        }
        requantize(d, g, ch);
        call_hook(d, d.spectrum[ch]);
    }
    const uint32_t st = stereo(d, gr);
    if (st) {
        d.status = st;
        return st;
    }
    int out_channels = nch;
    if (d.params.downmix == 1 && nch == 2) {
        for (int i = 0; i < 576; ++i)
            d.spectrum[0][i] = static_cast<int32_t>((static_cast<int64_t>(d.spectrum[0][i]) + d.spectrum[1][i]) >> 1);
        out_channels = 1;
    }
    for (int ch = 0; ch < out_channels; ++ch) hybrid(d, gr, ch);
    // The synthesis runs over the subband stores of every channel of the
    // stream, the downmix too.
    if (h.version_index == 0) {
        if (gr == 1) synth_run(d, nch, 36);
    } else {
        synth_run(d, nch, 18);
    }
    return 0;
}

}  // namespace mpa
