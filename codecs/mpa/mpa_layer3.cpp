// Layer III: side information, main-data reservoir, scale factors, Huffman
// decoding, requantisation, stereo processing and the hybrid filter bank.
#include <algorithm>
#include <cstring>

#include "codecs/mpa/mpa_internal.hpp"
#include "codecs/mpa/mpa_lut.hpp"
#include "codecs/mpa/mpa_tables.hpp"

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
    const int32_t start = d.res.level;
    if (is_short(g)) {
        int sfb = 0;
        if (g.mixed_block) {
            for (; sfb < 8; ++sfb) l[sfb] = static_cast<uint8_t>(res_read(d.res, slen1));
            sfb = 3;
        }
        for (; sfb < 12; ++sfb) {
            const int n = sfb < 6 ? slen1 : slen2;
            for (int w = 0; w < 3; ++w) d.scalefac_s[ch][sfb][w] = static_cast<uint8_t>(res_read(d.res, n));
        }
        for (int w = 0; w < 3; ++w) d.scalefac_s[ch][12][w] = 0;
    } else {
        static const int group_start[5] = {0, 6, 11, 16, 21};
        for (int grp = 0; grp < 4; ++grp) {
            if (gr == 1 && d.si.scfsi[ch][grp]) continue;
            const int n = grp < 2 ? slen1 : slen2;
            for (int sfb = group_start[grp]; sfb < group_start[grp + 1]; ++sfb)
                l[sfb] = static_cast<uint8_t>(res_read(d.res, n));
        }
        l[21] = 0;
        l[22] = 0;
    }
    return static_cast<int>(start - d.res.level);
}

// MPEG-2 and MPEG-2.5 scale factors; returns the bits read.
int read_scalefactors_lsf(decoder& d, int ch) {
    granule_channel& g = d.si.gr[0][ch];
    const int s = g.scalefac_compress;
    int slen[4] = {0, 0, 0, 0};
    int row;
    // The mode extension means intensity stereo in joint stereo frames only:
    // read in a plain stereo or dual-channel frame whose extension bits are
    // set, the intensity layout would misread the channel's scale factors
    // and with them the rest of its granule.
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
    const int32_t start = d.res.level;
    for (int part = 0; part < 4; ++part) {
        const int count = mpa_std::lsf_partitions[row][kind][part];
        for (int k = 0; k < count && n < 45; ++k, ++n) {
            values[n] = static_cast<uint8_t>(slen[part] ? res_read(d.res, slen[part]) : 0);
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
    return static_cast<int>(start - d.res.level);
}

// The Huffman stage reads the reservoir through a 64-bit bit cache: the bits
// from `pos` on, most significant first, `valid` of them loaded (bits past
// the written end read as 0). One load serves several codewords; `need`
// makes sure a whole pair with its linbits and signs (at most 19 + 2 x
// (13 + 1) bits) is in the cache.
struct bit_window {
    const reservoir& b;
    uint32_t pos;
    int32_t level;  // bits written from pos on
    uint64_t win = 0;
    int valid = 0;

    explicit bit_window(const reservoir& r) : b(r), pos(r.read), level(r.level) { load(); }
    void load() {
        win = res_window(b, pos, level);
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
        if (pos >= kReservoirBits) pos -= kReservoirBits;
        level -= n;
    }
    uint32_t read(int n) {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
    uint32_t bit() { return read(1); }
    // Hands the position back to the reservoir.
    void store(reservoir& r) const {
        r.read = pos;
        r.level = level;
    }
};

// One codeword through the multi-level lookup; false when no code matches.
// The window holds at least 32 bits (the longest codeword is 19).
inline bool huff_decode(bit_window& r, const mpa_lut::huff_root& root, int& a, int& v) {
    int looked = root.width;
    mpa_lut::huff_entry e = mpa_lut::huff_entries[root.offset + r.peek(looked)];
    while (e.length > looked) {
        const int w = e.b;
        e = mpa_lut::huff_entries[mpa_lut::huff_subtables[e.a] + r.peek_at(looked, w)];
        looked += w;
    }
    if (e.length == 0) return false;
    r.skip(e.length);
    a = e.a;
    v = e.b;
    return true;
}

uint32_t huffman_decode(decoder& d, const granule_channel& g, int ch, int32_t end_level) {
    const frame_header& h = d.hdr;
    const int rt = rate_table(h);
    int32_t* x = d.spectrum[ch];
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
    bit_window r(d.res);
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
                r.store(d.res);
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
    while (r.level > end_level && i + 4 <= 576) {
        r.need(32);
        int vwxy = 0;
        if (g.count1table_select) {
            vwxy = 15 - static_cast<int>(r.read(4));
        } else {
            int unused = 0;
            if (!huff_decode(r, mpa_lut::quad_a_root, unused, vwxy)) {
                r.store(d.res);
                return MPA_L3_HUFFMAN;
            }
        }
        int v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = (vwxy >> (3 - k)) & 1;
            if (v[k] && r.bit()) v[k] = -v[k];
        }
        // A quadruple that runs past this channel's data is kept; the reader
        // is set back to the data's end by the caller.
        for (int k = 0; k < 4; ++k) x[i + k] = v[k];
        i += 4;
    }
    r.store(d.res);
    return 0;
}

// ---- Requantisation -----------------------------------------------------------
//
// |x|^(4/3) x 32 from the 129-row table T: x normalised by the left shift e
// that brings its top bit to bit 14, T interpolated over the 7 bits below
// the table's index, then scaled by E[e] = 2^(28 - 4e/3). The band's gain
// (global gain and scale factor, G x S >> 15) times that, >> 6, gives the
// line with 28 fraction bits.

// |x|^(4/3) x 32 for 0 < v < 2^15.
inline int32_t pow43(uint32_t v) {
    int e = 0;
    while ((v << e) < 0x4000u) {
        if ((v << e) < 0x400u) e += 4;
        else ++e;
    }
    // A nibble step can pass bit 14: step back.
    while ((v << e) >= 0x8000u) --e;
    const uint32_t n = v << e;
    const uint32_t i = (n >> 7) - 128, f = n & 127;
    const int32_t t = (mpa_lut::pow43_t[i] * static_cast<int32_t>(128 - f) + mpa_lut::pow43_t[i + 1] * static_cast<int32_t>(f)) >> 7;
    return static_cast<int32_t>((int64_t{mpa_lut::pow43_e[e]} * t) >> 15);
}

// Scales the non-zero lines of [from, to) by gain.
void requant_range(int32_t* x, int from, int to, int64_t gain) {
    for (int i = from; i < to; ++i) {
        const int32_t v = x[i];
        if (v == 0) continue;
        const uint32_t mag = static_cast<uint32_t>(v < 0 ? -v : v);
        const int32_t y = sat32((gain * pow43(mag)) >> 6);
        x[i] = v < 0 ? -y : y;
    }
}

inline int64_t long_gain(const granule_channel& g, int sf, int pre) {
    return (int64_t{mpa_lut::global_gain_q28[g.global_gain]} * mpa_lut::scalefactor_q15[g.scalefac_scale][pre][sf & 31]) >> 15;
}

inline int64_t short_gain(const granule_channel& g, int w, int sf) {
    return (int64_t{mpa_lut::global_gain_q28[g.global_gain] >> (2 * g.subblock_gain[w])} *
            mpa_lut::scalefactor_q15[g.scalefac_scale][0][sf & 31]) >> 15;
}

void requantize(decoder& d, const granule_channel& g, int ch) {
    const int rt = rate_table(d.hdr);
    int32_t* x = d.spectrum[ch];
    const uint8_t* l = d.scalefac_l[ch];
    if (!is_short(g)) {
        for (int sfb = 0; sfb < 22; ++sfb)
            requant_range(x, mpa_std::sfb_long[rt][sfb], mpa_std::sfb_long[rt][sfb + 1],
                          long_gain(g, l[sfb], g.preflag ? mpa_std::pretab[sfb] : 0));
        return;
    }
    int first_short = 0;
    if (g.mixed_block) {
        const int nl = mixed_long_bands(d.hdr);
        for (int sfb = 0; sfb < nl; ++sfb)
            requant_range(x, mpa_std::sfb_long[rt][sfb], mpa_std::sfb_long[rt][sfb + 1],
                          long_gain(g, l[sfb], g.preflag ? mpa_std::pretab[sfb] : 0));
        first_short = 3;
    }
    for (int sfb = first_short; sfb < 13; ++sfb) {
        const int width = mpa_std::sfb_short[rt][sfb + 1] - mpa_std::sfb_short[rt][sfb];
        const int start = 3 * mpa_std::sfb_short[rt][sfb];
        for (int w = 0; w < 3; ++w)
            requant_range(x, start + w * width, start + (w + 1) * width, short_gain(g, w, d.scalefac_s[ch][sfb][w]));
    }
}

// ---- Stereo processing --------------------------------------------------------
//
// Factors with 12 fraction bits applied to the lines shifted right by 12.

inline void ms_lines(int32_t* l, int32_t* r, int from, int to) {
    constexpr int64_t k = 2896;  // 4096 / sqrt(2)
    for (int i = from; i < to; ++i) {
        const int64_t a = l[i], b = r[i];
        l[i] = sat32(((a + b) >> 12) * k);
        r[i] = sat32(((a - b) >> 12) * k);
    }
}

// Intensity stereo over [from, to) at position pos: both channels from the
// unscaled left value. Position 7 means no intensity stereo for the band
// (MS when that is on); an MPEG-1 position above 7 fails the granule.
uint32_t intensity_lines(decoder& d, int32_t* l, int32_t* r, int from, int to, int pos, bool ms) {
    int32_t kl, kr;
    if (d.hdr.version_index == 0 && pos > 7) return MPA_L3_FAILED;
    if (pos == 7) {
        if (ms) ms_lines(l, r, from, to);
        return 0;
    }
    if (d.hdr.version_index == 0) {
        kl = mpa_lut::is_mpeg1_q12[pos][0];
        kr = mpa_lut::is_mpeg1_q12[pos][1];
    } else {
        // The standard's factor for the parity of the right channel's
        // scalefac_compress: odd gives 2^(-1/2), even 2^(-1/4). Read the
        // other way round, intensity-coded MPEG-2 streams would come out
        // with the wrong balance between the channels.
        const int parity = d.si.gr[0][1].scalefac_compress & 1;
        kl = mpa_lut::is_mpeg2_q12[parity][pos & 31][0];
        kr = mpa_lut::is_mpeg2_q12[parity][pos & 31][1];
    }
    for (int i = from; i < to; ++i) {
        const int32_t v = l[i] >> 12;
        l[i] = kl * v;
        r[i] = kr * v;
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
            // 1 + the highest band of this window with a non-zero right line.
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
                // Band 12 carries no scale factor: it takes the position of
                // band 11. Its stored 0 would be a position too, one that
                // puts an MPEG-1 band wholly into the right channel.
                const int pos = d.scalefac_s[1][sfb < 12 ? sfb : 11][w];
                const uint32_t st = intensity_lines(d, l, r, s, s + width, pos, ms);
                if (st) return st;
            }
        }
        return 0;
    }
    int bound = 0;
    for (int sfb = 21; sfb >= 0; --sfb) {
        bool nz = false;
        for (int i = sl[sfb]; i < sl[sfb + 1]; ++i) nz = nz || r[i] != 0;
        if (nz) {
            bound = sfb + 1;
            break;
        }
    }
    if (bound > 22) return MPA_L3_FAILED;
    // Below the bound MS (when on); from the bound up intensity. Band 21
    // carries no scale factor: it takes the position of band 20, as the
    // intensity-coded top of the spectrum would otherwise stay wholly in the
    // left channel, unscaled.
    for (int sfb = 0; sfb < 22; ++sfb) {
        if (sfb < bound) {
            if (ms) ms_lines(l, r, sl[sfb], sl[sfb + 1]);
            continue;
        }
        const int pos = d.scalefac_l[1][sfb < 21 ? sfb : 20];
        const uint32_t st = intensity_lines(d, l, r, sl[sfb], sl[sfb + 1], pos, ms);
        if (st) return st;
    }
    return 0;
}

// ---- Hybrid filter bank -------------------------------------------------------
//
// Antialias butterflies (12-bit coefficients) on the long-block spectrum;
// per subband a 36-point IMDCT (the 18-point DCT-IV with 31-fraction-bit
// constants and 64-bit products) or, for short blocks, three 12-point IMDCTs
// (12-fraction-bit constants, (x >> 12) x c products), windowed and
// overlapped. Subband samples and the overlap store have 28 fraction bits;
// odd time samples of odd subbands are negated on output.

void antialias(int32_t* x, int subbands) {
    for (int b = 1; b < subbands; ++b)
        for (int i = 0; i < 8; ++i) {
            int32_t& lo = x[18 * b - 1 - i];
            int32_t& hi = x[18 * b + i];
            const int64_t a = lo >> 12, dd = hi >> 12;
            lo = sat32(a * mpa_lut::alias_cs_q12[i] - dd * mpa_lut::alias_ca_q12[i]);
            hi = sat32(dd * mpa_lut::alias_cs_q12[i] + a * mpa_lut::alias_ca_q12[i]);
        }
}

// The 36 windowed outputs of one long block.
void imdct36(const int32_t* in, int block_type, int32_t* out) {
    int64_t c[18];
    for (int m = 0; m < 18; ++m) {
        int64_t s = 0;
        for (int k = 0; k < 18; ++k) s += (int64_t{in[k]} * mpa_lut::imdct36_q31[m][k]) >> 31;
        c[m] = sat32(s);
    }
    const int32_t* w = mpa_lut::window_q31[block_type];
    for (int i = 0; i < 36; ++i) {
        const int64_t v = i < 9 ? c[i + 9] : (i < 27 ? -c[26 - i] : -c[i - 27]);
        out[i] = sat32((v * w[i]) >> 31);
    }
}

// The 36 outputs of three short blocks (lines of window w at in[3k + w]).
void imdct12x3(const int32_t* in, int32_t* out) {
    for (int i = 0; i < 36; ++i) out[i] = 0;
    const int16_t* w = mpa_lut::window_q12[2];
    for (int win = 0; win < 3; ++win) {
        for (int i = 0; i < 12; ++i) {
            int64_t s = 0;
            for (int k = 0; k < 6; ++k) s += int64_t{in[3 * k + win] >> 12} * mpa_lut::imdct12_q12[i][k];
            out[6 + 6 * win + i] = sat32(out[6 + 6 * win + i] + ((sat32(s) >> 12) * int64_t{w[i]}));
        }
    }
}

inline int32_t neg(int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; }

// Overlap-add and output of one subband: samples t of block 18 gr + t.
void overlap_out(const int32_t* y, int sb, int32_t* o, int32_t* dst) {
    const bool odd = sb & 1;
    for (int t = 0; t < 18; ++t) {
        const int32_t v = sat32(int64_t{y[t]} + o[t]);
        dst[t * 32] = odd && (t & 1) ? neg(v) : v;
        o[t] = y[18 + t];
    }
}

void hybrid(decoder& d, int gr, int ch) {
    const granule_channel& g = d.si.gr[gr][ch];
    const int rt = rate_table(d.hdr);
    const bool short_blocks = is_short(g);
    int32_t* x = d.spectrum[ch];
    int32_t* ov = d.overlap[ch];
    int32_t* out = &d.subband[ch][18 * gr * 32];
    int first = 32;  // subbands below are long blocks
    const int32_t* src = x;
    if (!short_blocks) {
        antialias(x, 32);
    } else {
        first = g.mixed_block ? 2 : 0;
        if (first) antialias(x, first);
        int32_t* ro = d.reorder;
        std::memset(ro, 0, sizeof d.reorder);
        for (int i = 0; i < 18 * first; ++i) ro[i] = x[i];
        for (int sfb = g.mixed_block ? 3 : 0; sfb < 13; ++sfb) {
            const int s = mpa_std::sfb_short[rt][sfb];
            const int width = mpa_std::sfb_short[rt][sfb + 1] - s;
            for (int w = 0; w < 3; ++w)
                for (int k = 0; k < width; ++k) ro[3 * (s + k) + w] = x[3 * s + w * width + k];
        }
        src = ro;
    }
    int n = 575;
    while (n > 36 && src[n] == 0) --n;
    const int limit = 32 - (576 - n - 1) / 18;
    int32_t y[36];
    for (int sb = 0; sb < limit; ++sb) {
        if (sb < first) {
            const int type = (g.mixed_block && sb < 2) ? 0 : g.block_type;
            imdct36(&src[sb * 18], type, y);
        } else {
            imdct12x3(&src[sb * 18], y);
        }
        overlap_out(y, sb, &ov[sb * 18], out + sb);
    }
    // No input: the overlap alone.
    for (int sb = limit; sb < 32; ++sb) {
        int32_t* o = &ov[sb * 18];
        for (int t = 0; t < 18; ++t) {
            out[sb + t * 32] = (sb & 1) && (t & 1) ? neg(o[t]) : o[t];
            o[t] = 0;
        }
    }
    call_hook(d, d.subband[ch]);
}

}  // namespace

uint32_t layer3_frame_start(decoder& d) {
    const frame_header& h = d.hdr;
    const uint32_t st = read_side_info(d);
    const bool mpeg1 = h.version_index == 0;
    const int side_bytes = mpeg1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    const int main_bytes = static_cast<int>(h.slots) - 4 - side_bytes - (h.protection ? 2 : 0);
    if (st != 0) {
        d.status = st;
        return d.status;
    }
    // Bytes of earlier frames still available: the odd bits below a byte
    // boundary are dropped from the read side.
    reservoir& res = d.res;
    const int32_t avail = res.level > 0 ? res.level / 8 : 0;
    res_skip(res, res.level - avail * 8);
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
        for (int i = 0; i < n; ++i) res_append(res, chunk[i]);
        left -= n;
    }
    const int skip = avail - d.si.main_data_begin;
    if (skip < 0) {
        // The frame's data begins before what the reservoir holds (a seek, a
        // dropped frame): it cannot be decoded; its main data stays.
        d.status = MPA_L3_RESERVOIR;
        return d.status;
    }
    // The frame's data: main_data_begin bytes back from its own main data.
    // Counted from the write side, so that a ring that overwrote the oldest
    // (unused) bytes of earlier frames still finds it.
    const int32_t keep = (d.si.main_data_begin + (main_bytes > 0 ? main_bytes : 0)) * 8;
    res_skip(res, res.level - keep);
    return 0;
}

uint32_t layer3_granule(decoder& d, int gr) {
    const frame_header& h = d.hdr;
    const int nch = h.channels;
    d.status = 0;
    std::memset(d.spectrum, 0, sizeof d.spectrum);
    for (int ch = 0; ch < nch; ++ch) {
        const granule_channel& g = d.si.gr[gr][ch];
        // Bits past the reservoir's content read as 0.
        const uint32_t start = d.res.read;
        const int32_t start_level = d.res.level;
        if (h.version_index == 0) read_scalefactors_mpeg1(d, gr, ch);
        else read_scalefactors_lsf(d, ch);
        const uint32_t st = huffman_decode(d, g, ch, start_level - g.part2_3_length);
        // Steps back over a quadruple read past the data, or skips what is left.
        d.res.read = start;
        d.res.level = start_level;
        res_skip(d.res, g.part2_3_length);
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
