#include "codecs/wma/wma_core.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#include "codecs/wma/wma_codes.hpp"
#include "codecs/wma/wma_transform.hpp"

namespace wma {

namespace {

// Our spectral values are in 1/8 of a PCM step, before the transform's 1/n.
// The unit leaves headroom under the transform's 2^30 limit: a full-scale low
// square wave needs spectral values of about 1.2 x 2^30 in 1/16 of a step,
// and saturating them would lower the level of everything the block holds.
constexpr int kUnitBits = 3;
constexpr int32_t kDitherExp = 0x28F5C28F;  // 0.32 in Q31
constexpr int32_t kDitherLsp = 0x51EB851F;  // 0.64 in Q31
constexpr int kMaxExp = 100;
constexpr int kMinExp = -60;

// Spectral values saturate at +-kSpecTop (the transform's input limit).
constexpr int64_t kSpecTop = int64_t{1} << 30;

// Saturates to +-2^30; out of range is rare: one unsigned compare finds it.
inline int32_t clamp_i32(int64_t v) {
    constexpr int64_t kTop = kSpecTop;
    if (static_cast<uint64_t>(v + kTop) > static_cast<uint64_t>(2 * kTop)) return v < 0 ? -kTop : kTop;
    return static_cast<int32_t>(v);
}

// (a * m) >> sh for a pseudo-float multiplier, saturated to +-2^30.
int32_t apply(int64_t a, wma_float_t f, int extra) {
    constexpr int32_t kTop = 1 << 30;
    const int sh = f.e + extra;
    const int64_t p = a * f.m;
    if (sh >= 63) return 0;
    if (sh >= 0) return clamp_i32(p >> sh);
    const int up = -sh;
    if (p == 0) return 0;
    if (up > 30) return p < 0 ? -kTop : kTop;
    const int64_t lim = int64_t{1} << (30 - up);
    if (p >= lim) return kTop;
    if (p <= -lim) return -kTop;
    return static_cast<int32_t>(p * (int64_t{1} << up));
}

uint64_t isqrt64(uint64_t v) {
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

int log2i(int v) {
    int r = 0;
    while ((1 << r) < v) ++r;
    return r;
}

}  // namespace

wma_float_t wma_normalise(int64_t m, int32_t e) {
    wma_float_t f;
    if (m == 0) return f;
    bool neg = m < 0;
    uint64_t u = neg ? static_cast<uint64_t>(-m) : static_cast<uint64_t>(m);
    while (u >= (uint64_t{1} << 31)) {
        u >>= 1;
        --e;
    }
    while (u < (uint64_t{1} << 30)) {
        u <<= 1;
        ++e;
    }
    f.m = neg ? -static_cast<int32_t>(u) : static_cast<int32_t>(u);
    f.e = e;
    return f;
}

wma_float_t wma_fmul(wma_float_t a, wma_float_t b) {
    if (a.m == 0 || b.m == 0) return wma_float_t{};
    return wma_normalise((int64_t{a.m} * b.m) >> 31, a.e + b.e - 31);
}

wma_float_t wma_pow20(int g) {
    g = std::clamp(g, WMA_POW20_MIN, WMA_POW20_MAX);
    return wma_float_t{kPow20Exp[g - WMA_POW20_MIN], kPow20Mant[g - WMA_POW20_MIN]};
}

uint32_t wma_core_t::open(const wma_format_t& f) {
    uint32_t r = wma_derive_setup(f, su_);
    if (r != WMA_OK) return r;
    fmt_ = f;
    for (wma_channel_t& c : ch_) c = wma_channel_t{};
    // Transform scale s (2/n in version 2, sqrt(2/N) in version 1) times n and
    // our unit; the transform divides by n.
    for (int k = 0; k < su_.block_sizes; ++k) {
        int n = su_.frame_size >> k;
        double s = f.version == 1 ? std::sqrt(2.0 / su_.frame_size) : 2.0 / n;
        double v = s * n * (1 << kUnitBits);
        int x;
        double fr = std::frexp(v, &x);
        scale_[k] = wma_normalise(static_cast<int64_t>(fr * 2147483648.0), 31 - x);
    }
    prev_k_ = cur_k_ = next_k_ = 0;
    resend_sizes_ = true;
    pos_ = 0;
    seed_ = 0;
    last_v_ = 0;
    carry_len_ = 0;
    carry_skip_ = 0;
    last_seq_ = -2;
    pcm_len_ = pcm_pos_ = 0;
    discard_ = su_.frame_size;
    first_subframe_ = true;
    return WMA_OK;
}

void wma_core_t::discontinuity() {
    for (int c = 0; c < fmt_.channels; ++c) std::fill(std::begin(ch_[c].out), std::end(ch_[c].out), 0);
    carry_len_ = 0;
    resend_sizes_ = true;
    pos_ = 0;
    last_seq_ = -2;
    discard_ = su_.frame_size;
}

int32_t wma_core_t::noise_draw() {
    seed_ = seed_ * 1664525u + 1013904223u;
    int32_t s = static_cast<int32_t>(seed_);
    int32_t v = (s >> 4) + (s >> 2);
    int32_t r = static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(last_v_));
    last_v_ = v;
    return r;
}

size_t wma_core_t::take_pcm(int16_t* dst, size_t count) {
    size_t avail = (pcm_len_ - pcm_pos_) / fmt_.channels;
    size_t n = std::min(count, avail);
    std::memcpy(dst, pcm_ + pcm_pos_, n * fmt_.channels * sizeof(int16_t));
    pcm_pos_ += n * fmt_.channels;
    if (pcm_pos_ == pcm_len_) pcm_pos_ = pcm_len_ = 0;
    return n;
}

namespace {

// Appends bits [from, from + count) of src to dst at bit position at.
void append_bits(uint8_t* dst, size_t at, const uint8_t* src, size_t from, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        size_t sb = from + i, db = at + i;
        int bit = (src[sb >> 3] >> (7 - (sb & 7))) & 1;
        if (bit) dst[db >> 3] = static_cast<uint8_t>(dst[db >> 3] | (0x80 >> (db & 7)));
        else dst[db >> 3] = static_cast<uint8_t>(dst[db >> 3] & ~(0x80 >> (db & 7)));
    }
}

}  // namespace

uint32_t wma_core_t::decode_packet(const uint8_t* data, size_t size) {
    if (!data || size == 0) return WMA_E_INVALIDARG;
    // Room for the PCM of every frame this packet can complete.
    if (pcm_pos_ > 0) {
        std::memmove(pcm_, pcm_ + pcm_pos_, (pcm_len_ - pcm_pos_) * sizeof(int16_t));
        pcm_len_ -= pcm_pos_;
        pcm_pos_ = 0;
    }
    if (!su_.superframes) {
        wma_bitreader_t br;
        br.bind(data, size);
        resend_sizes_ = true;
        pos_ = 0;
        uint32_t r = decode_frame(br);
        last_frame_bits_ = br.position(size);
        if (wma_failed(r)) discontinuity();
        return r;
    }

    // Superframe: sequence (4), frames starting here (4), bit offset of the
    // first of them.
    const size_t hdr = static_cast<size_t>(su_.offset_bits) + 11;
    if (size * 8 < hdr) return WMA_E_BROKEN_FRAME;
    wma_bitreader_t hb;
    hb.bind(data, size);
    int seq = static_cast<int>(hb.read(4));
    int frames = static_cast<int>(hb.read(4));
    size_t offset = hb.read(su_.offset_bits + 3);
    const size_t payload = size * 8 - hdr;
    bool continues = last_seq_ >= 0 && seq == ((last_seq_ + 1) & 15) && carry_len_ > 0;
    last_seq_ = seq;
    if (offset > payload) {
        discontinuity();
        return WMA_E_BROKEN_FRAME;
    }
    // The stream: the carried frame start, then this packet's payload.
    uint8_t* const buf = packet_bits_;
    if (continues && carry_len_ + payload > sizeof carry_ * 8) continues = false;  // too long for a frame
    if (payload > sizeof carry_ * 8) {
        discontinuity();
        return WMA_E_BROKEN_FRAME;
    }
    size_t bits = 0;
    if (continues) {
        std::memcpy(buf, carry_, (carry_len_ + 7) / 8);
        bits = carry_len_;
    } else {
        // A new start: no overlap, the lead-in is dropped again.
        discontinuity();
        last_seq_ = seq;
    }
    size_t payload_at = bits;
    append_bits(buf, bits, data, hdr, payload);
    bits += payload;
    std::memset(buf + (bits + 7) / 8, 0, 8);
    size_t bytes = (bits + 7) / 8;
    if (continues && frames == 0) {
        // The carried frame goes on through the whole packet.
        if (bits > sizeof carry_ * 8) {
            discontinuity();
            return WMA_E_BROKEN_FRAME;
        }
        std::memcpy(carry_, buf, bytes);
        carry_len_ = bits;
        return WMA_OK;
    }

    wma_bitreader_t br;
    br.bind(buf, bytes);
    uint32_t r = WMA_OK;
    if (continues) {
        r = decode_frame(br);
        if (wma_failed(r)) {
            discontinuity();
            return r;
        }
    }
    // Every frame that starts here but the last is complete in this packet.
    br.bind(buf, bytes);
    br.skip(payload_at + offset);
    resend_sizes_ = true;
    pos_ = 0;
    for (int i = 0; i + 1 < frames; ++i) {
        r = decode_frame(br);
        if (wma_failed(r)) {
            discontinuity();
            return r;
        }
    }
    carry_len_ = 0;
    if (frames > 0) {
        size_t at = br.position(bytes);
        if (at > bits) {
            discontinuity();
            return WMA_E_BROKEN_FRAME;
        }
        carry_len_ = bits - at;
        std::memset(carry_, 0, sizeof carry_);
        append_bits(carry_, 0, buf, at, carry_len_);
    }
    return WMA_OK;
}

uint32_t wma_core_t::finish_stream() {
    if (!su_.superframes || carry_len_ == 0) return WMA_OK;
    const size_t bytes = (carry_len_ + 7) / 8;
    const size_t bits = carry_len_;
    carry_len_ = 0;
    if (pcm_pos_ > 0) {
        std::memmove(pcm_, pcm_ + pcm_pos_, (pcm_len_ - pcm_pos_) * sizeof(int16_t));
        pcm_len_ -= pcm_pos_;
        pcm_pos_ = 0;
    }
    const size_t kept = pcm_len_;
    wma_bitreader_t br;
    br.bind(carry_, bytes);
    uint32_t r = decode_frame(br);
    if (!wma_failed(r) && br.position(bytes) > bits) r = WMA_E_BROKEN_FRAME;  // ran into the padding bits
    if (wma_failed(r)) {
        pcm_len_ = kept;
        discontinuity();
    }
    return r;
}

uint32_t wma_core_t::decode_frame(wma_bitreader_t& br) {
    pos_ = 0;
    frame_done_ = false;
    pcm_done_ = false;
    while (!frame_done_) {
        uint32_t r = decode_subframe(br);
        if (wma_failed(r)) return r;
        if (br.overrun()) return WMA_E_BROKEN_FRAME;
    }
    emit_frame();
    return WMA_OK;
}

WMA_UNROLLED uint32_t wma_core_t::decode_subframe(wma_bitreader_t& br) {
    const int N = su_.frame_size;
    const int nch = fmt_.channels;
    // Sizes.
    if (su_.variable_sizes) {
        int w = 0;
        for (int v = su_.block_sizes - 1; v > 0; v >>= 1) ++w;
        auto size_code = [&](int& k) {
            k = static_cast<int>(br.read(w));
            return k < su_.block_sizes;
        };
        if (resend_sizes_) {
            resend_sizes_ = false;
            if (!size_code(prev_k_) || !size_code(cur_k_)) return WMA_E_BROKEN_FRAME;
        } else {
            prev_k_ = cur_k_;
            cur_k_ = next_k_;
        }
        if (!size_code(next_k_)) return WMA_E_BROKEN_FRAME;
    } else {
        prev_k_ = cur_k_ = next_k_ = 0;
    }
    const int k = cur_k_;
    const int n = N >> k;
    if (pos_ + n > N) return WMA_E_BROKEN_FRAME;

    // Channel flags.
    ms_ = false;
    if (nch == 2) ms_ = br.read(1) != 0;
    bool any = false;
    for (int c = 0; c < nch; ++c) {
        ch_[c].coded = br.read(1) != 0;
        any = any || ch_[c].coded;
    }
    const int first = fmt_.version == 1 ? 3 : 0;
    const int limit = su_.coef_limit >> k;
    const int hbs = su_.noise_coding ? wma_high_band_start(fmt_, su_, n) : limit;
    const int bk = k < su_.block_sizes ? k : 0;
    const int* edges = su_.edges[bk];
    const int nb = su_.bands[bk];

    if (any) {
        int gain = 0;
        if (!wma_read_total_gain(br, gain)) return WMA_E_BROKEN_FRAME;
        const int esc = wma_escape_width(gain);

        for (int c = 0; c < nch; ++c) {
            wma_channel_t& ch = ch_[c];
            ch.coded_count = ch.coded ? limit - first : 0;
            std::fill(std::begin(ch.noise_band), std::end(ch.noise_band), false);
        }
        if (su_.noise_coding) {
            for (int c = 0; c < nch; ++c) {
                wma_channel_t& ch = ch_[c];
                if (!ch.coded) continue;
                ch.coded_count = hbs - first;
                for (int b = 0; b < nb; ++b) {
                    int lo = std::max(edges[b], hbs), hi = std::min(edges[b + 1], limit);
                    if (hi <= lo) continue;
                    ch.noise_band[b] = br.read(1) != 0;
                    if (!ch.noise_band[b]) ch.coded_count += hi - lo;
                }
            }
            for (int c = 0; c < nch; ++c) {
                wma_channel_t& ch = ch_[c];
                if (!ch.coded) continue;
                bool firstp = true;
                int p = 0;
                for (int b = 0; b < nb; ++b) {
                    if (!ch.noise_band[b]) continue;
                    if (firstp) {
                        p = static_cast<int>(br.read(7)) - 19;
                        firstp = false;
                    } else {
                        int s = wma_vlc_decode(br, kNoiseVlc);
                        if (s < 0) return s == -1 ? WMA_E_FAIL : WMA_E_BROKEN_FRAME;
                        p += s - 18;
                    }
                    ch.noise_power[b] = p;
                }
            }
        }
        // Envelope present.
        bool env = true;
        if (su_.variable_sizes && N != n) env = br.read(1) != 0;
        (void)env;
        for (int c = 0; c < nch; ++c) {
            wma_channel_t& ch = ch_[c];
            if (!env) {
                if (ch.exp_k < 0) return WMA_E_BROKEN_FRAME;
                continue;
            }
            if (!ch.coded) {
                continue;
            }
            if (!su_.exponent_mode) {
                int codes[10];
                for (int i = 0; i < 10; ++i) codes[i] = static_cast<int>(br.read(i == 0 || i >= 8 ? 3 : 4));
                lsp_envelope(ch, codes, n);
                ch.exp_k = bk;
                continue;
            }
            int e = 36;
            int mx = INT32_MIN;
            for (int b = 0; b < nb; ++b) {
                if (fmt_.version == 1 && b == 0) {
                    e = static_cast<int>(br.read(5)) + 10;
                } else {
                    int s = wma_vlc_decode(br, kExponentVlc);
                    if (s < 0) return s == -1 ? WMA_E_FAIL : WMA_E_BROKEN_FRAME;
                    e += s - 60;
                }
                if (e < kMinExp || e > kMaxExp) return WMA_E_BROKEN_FRAME;
                ch.exps[b] = e;
                mx = std::max(mx, e);
            }
            ch.exp_max = mx;
            ch.exp_k = bk;
        }
        // Coefficients.
        for (int c = 0; c < nch; ++c) {
            wma_channel_t& ch = ch_[c];
            if (!ch.coded) continue;
            int table = (su_.table_set - 1) * 2 + ((c == 1 && ms_) ? 1 : 0);
            uint32_t r = decode_coefs(br, ch, table, ch.coded_count, esc);
            if (r != WMA_OK) return r;
            if (fmt_.version == 1 && nch == 2) br.align();
        }
        if (br.overrun()) return WMA_E_BROKEN_FRAME;
        // A stream that opens with a silent frame (an envelope, every channel
        // coded, no level other than 0) starts its sound one frame later: that
        // frame's output is dropped too.
        if (first_subframe_ && env) {
            bool silent = true;
            for (int c = 0; c < nch && silent; ++c)
                silent = ch_[c].coded && std::all_of(ch_[c].levels, ch_[c].levels + ch_[c].coded_count,
                                                     [](int32_t v) { return v == 0; });
            if (silent) discard_ = 2 * N;
        }
        wma_float_t q = wma_pow20(gain);
        for (int c = 0; c < nch; ++c)
            if (ch_[c].coded) reconstruct(ch_[c], k, n, q);
    }
    first_subframe_ = false;
    // Mid/side to left/right.
    if (nch == 2 && ms_ && (ch_[0].coded || ch_[1].coded)) {
        for (int c = 0; c < 2; ++c)
            if (!ch_[c].coded) {
                std::fill(ch_[c].spec, ch_[c].spec + n, 0);
                ch_[c].spec_top = 0;
            }
        int32_t* const s0 = ch_[0].spec;
        int32_t* const s1 = ch_[1].spec;
        if (ch_[0].spec_top + ch_[1].spec_top <= kSpecTop) {
            // Neither sum can reach the saturation limit.
            for (int i = 0; i < n; ++i) {
                const int32_t m = s0[i], s = s1[i];
                s0[i] = m + s;
                s1[i] = m - s;
            }
        } else {
            for (int i = 0; i < n; ++i) {
                const int32_t m = s0[i], s = s1[i];
                s0[i] = clamp_i32(int64_t{m} + s);
                s1[i] = clamp_i32(int64_t{m} - s);
            }
        }
        ch_[0].coded = ch_[1].coded = true;
    }
    // A frame of one block between blocks as long, with nothing to drop: the
    // portable code windows, overlaps and writes the PCM in one pass.
    const bool direct = n == N && prev_k_ == 0 && next_k_ == 0 && discard_ == 0 && wma_transform_level() == 0;
    for (int c = 0; c < nch; ++c) {
        wma_channel_t& ch = ch_[c];
        if (ch.coded) wma_dct4(ch.spec, n, dct_scratch_);
        else std::fill(ch.spec, ch.spec + n, 0);
        if (direct)
            wma_window_pcm(pcm_ + pcm_len_ + c, nch, ch.out, ch.spec, n, kWindow + kWindowOffset[log2i(n) - 6],
                           kUnitBits);
        else
            window_add(ch, n);
    }
    pcm_done_ = direct;
    pos_ += n;
    if (pos_ >= N) frame_done_ = true;
    return WMA_OK;
}

WMA_UNROLLED uint32_t wma_core_t::decode_coefs(wma_bitreader_t& br, wma_channel_t& c, int table, int count, int esc) {
    wma_words_zero(c.levels, count);
    const wma_vlc_t& vlc = kCoefVlc[table];
    const uint16_t* runs = kCoefRun[table];
    const uint16_t* lvls = kCoefLevel[table];
    const uint32_t* fast = kCoefFast[table];
    // The largest level magnitude of each table's one-look symbols; the
    // longer codes raise c.level_top as they come.
    static const auto fast_top = [] {
        std::array<int32_t, 6> top{};
        for (int t = 0; t < 6; ++t)
            for (int i = 0; i < (1 << WMA_COEF_FAST_BITS); ++i)
                top[t] = std::max(top[t], std::abs(static_cast<int32_t>(kCoefFast[t][i]) >> 18));
        return top;
    }();
    c.level_top = fast_top[table];
    int pos = 0;
    int32_t* const levels = c.levels;
    while (pos < count) {
        // Most symbols: code and sign bit from one lookup of the next bits,
        // with the reader's cache in registers (the level stores could alias
        // it in memory).
        uint64_t cache = br.cache_word();
        int bits = br.cached();
        for (;;) {
            if (bits < 32) {
                br.set_cache(cache, bits);
                br.peek32();  // refills
                cache = br.cache_word();
                bits = br.cached();
            }
            const uint32_t e = fast[cache >> (64 - WMA_COEF_FAST_BITS)];
            const int len = static_cast<int>(e & 63);
            if (e == 0 || bits < len) break;
            // Past the end (also when every coefficient is there): the end
            // below, or the code again through the longer path, which fails.
            const int idx = pos + static_cast<int>((e >> 6) & 0xFFF);
            if (idx >= count) break;
            levels[idx] = static_cast<int32_t>(e) >> 18;
            cache <<= len;
            bits -= len;
            pos = idx + 1;
        }
        br.set_cache(cache, bits);
        if (pos >= count) break;
        int s = wma_vlc_decode(br, vlc);
        if (s < 0) return s == -1 ? WMA_E_FAIL : WMA_E_BROKEN_FRAME;
        int run, level;
        if (s == 0) {
            level = static_cast<int>(br.read(esc));
            run = static_cast<int>(br.read(su_.frame_bits));
        } else if (s == 1) {
            break;
        } else {
            run = runs[s - 2];
            level = lvls[s - 2];
        }
        bool pos_sign = br.read(1) != 0;
        int idx = pos + run;
        if (idx >= count) return WMA_E_BROKEN_FRAME;
        c.level_top = std::max(c.level_top, level);
        levels[idx] = pos_sign ? level : -level;
        pos = idx + 1;
        if (br.overrun()) return WMA_E_BROKEN_FRAME;
    }
    return WMA_OK;
}

WMA_UNROLLED void wma_core_t::reconstruct(wma_channel_t& c, int k, int n, wma_float_t q) {
    const int first = fmt_.version == 1 ? 3 : 0;
    const int limit = su_.coef_limit >> k;
    const int hbs = su_.noise_coding ? wma_high_band_start(fmt_, su_, n) : limit;
    const int* edges = su_.edges[k];
    const int nb = su_.bands[k];
    const int ek = c.exp_k;
    const int m = su_.frame_size >> ek;
    const int* eedges = su_.edges[ek];
    const int enb = su_.bands[ek];
    const wma_float_t base = wma_fmul(q, scale_[k]);

    // Per coefficient of this size: the envelope band it falls in. Coefficient
    // i maps to envelope coefficient i m / n.
    auto env_band_start = [&](int b) { return static_cast<int>((static_cast<int64_t>(eedges[b]) * n + m - 1) / m); };
    int32_t* const rel_of = rel_of_;
    // Exponent mode: where each envelope band starts at this size (n past the last).
    int band_start[WMA_MAX_BANDS + 1];
    if (su_.exponent_mode) {
        for (int b = 0; b < enb; ++b) {
            int lo = env_band_start(b), hi = b + 1 < enb ? env_band_start(b + 1) : n;
            int d = std::clamp(c.exp_max - c.exps[b], 0, 71);
            band_start[b] = std::min(lo, n);
            if (lo < n) std::fill(rel_of + lo, rel_of + std::min(hi, n), kDbNeg[d]);
        }
        band_start[enb] = n;
    } else {
        for (int i = 0; i < n; ++i) rel_of[i] = c.lsp_rel[static_cast<int64_t>(i) * m / n];
    }
    const int32_t dither = su_.exponent_mode ? kDitherExp : kDitherLsp;
    auto mult = [&](int i) { return wma_fmul(base, wma_normalise(rel_of[i], 31)); };
    int32_t* out = c.spec;
    const bool noise = su_.noise_coding;
    // Raised to the saturation limit by every run that may reach it.
    c.spec_top = noise ? kSpecTop : 0;

    // Below the first coded coefficient.
    for (int i = 0; i < first; ++i) out[i] = noise ? apply((int64_t{noise_draw()} * dither) >> 31, mult(i), 28 + 5) : 0;

    int j = 0;   // next coded level
    int eb = 0;  // envelope band of the next coefficient (exponent mode)
    auto coded_range = [&](int lo, int hi) {
        for (int i = lo; i < hi;) {
            // A run of coefficients sharing one multiplier: the rest of an
            // envelope band, or equal LSP envelope values.
            int e;
            if (su_.exponent_mode) while (eb < enb && band_start[eb + 1] <= i) ++eb;
            if (su_.exponent_mode && eb < enb) {
                e = std::min(hi, band_start[eb + 1]);
            } else {
                e = i + 1;
                while (e < hi && rel_of[e] == rel_of[i]) ++e;
            }
            const wma_float_t f = mult(i);
            if (!noise && f.e >= 0 && f.e + 13 < 63) {
                // (level 2^13 m) >> (e + 13) without the saturating steps apply() needs,
                // and without the saturation when no level can reach it.
                // The levels are read through a pointer of the loop's own (j,
                // captured by reference, would be loaded and stored each step).
                const int64_t top = (int64_t{c.level_top} * std::abs(int64_t{f.m})) >> f.e;
                const int32_t* lv = c.levels + j - i;
                j += e - i;
                if (top < kSpecTop) {
                    for (; i < e; ++i) out[i] = static_cast<int32_t>((int64_t{lv[i]} * f.m) >> f.e);
                    c.spec_top = std::max(c.spec_top, top + 1);
                    continue;
                }
                for (; i < e; ++i) out[i] = clamp_i32((int64_t{lv[i]} * f.m) >> f.e);
                c.spec_top = kSpecTop;
                continue;
            }
            c.spec_top = kSpecTop;
            for (; i < e; ++i) {
                int64_t a = int64_t{c.levels[j++]} << 13;  // level in Q13
                if (noise) a += (int64_t{noise_draw()} * dither) >> (31 + 20);
                out[i] = apply(a, f, 13);
            }
        }
    };
    coded_range(first, hbs);
    if (noise) {
        // Power of each noise band, mean of the squared envelope, Q31.
        int64_t power[WMA_MAX_BANDS] = {};
        int last = -1;
        for (int b = 0; b < nb; ++b) {
            int lo = std::max(edges[b], hbs), hi = std::min(edges[b + 1], limit);
            if (hi <= lo || !c.noise_band[b]) continue;
            int64_t sum = 0;
            for (int i = lo; i < hi; ++i) sum += (int64_t{rel_of[i]} * rel_of[i]) >> 31;
            power[b] = std::max<int64_t>(sum / (hi - lo), 1);
            last = b;
        }
        for (int b = 0; b < nb; ++b) {
            int lo = std::max(edges[b], hbs), hi = std::min(edges[b + 1], limit);
            if (hi <= lo) continue;
            if (!c.noise_band[b]) {
                coded_range(lo, hi);
                continue;
            }
            // ratio = sqrt(P_b / P_last) from a Q30 quotient.
            uint64_t qr = (static_cast<uint64_t>(power[b]) << 30) / static_cast<uint64_t>(power[last]);
            wma_float_t ratio = wma_normalise(static_cast<int64_t>(isqrt64(qr)), 15);
            wma_float_t f0 = wma_fmul(wma_fmul(wma_pow20(c.noise_power[b]), ratio), scale_[k]);
            for (int i = lo; i < hi; ++i) {
                wma_float_t f = wma_fmul(f0, wma_normalise(rel_of[i], 31));
                // 2^-24 r in units of 1/32 of a step: r 2^-29 of a coefficient.
                out[i] = apply(noise_draw(), f, 29);
            }
        }
        wma_float_t fl = mult(std::max(limit - 1, 0));
        for (int i = limit; i < n; ++i) out[i] = apply((int64_t{noise_draw()} * dither) >> 31, fl, 28 + 5);
    } else {
        for (int i = limit; i < n; ++i) out[i] = 0;
    }
}

// The LSP envelope of an n-coefficient sub-frame: A(w)^(-1/2) from the line
// spectral pairs at w = pi i / N (the frame size's spacing; the sub-frame's
// own size with encoder option bit 5), stored relative to its maximum.
void wma_core_t::lsp_envelope(wma_channel_t& ch, const int* codes, int n) {
    const int N = (fmt_.options & WMA_OPT_LSP_CURRENT) ? n : su_.frame_size;
    int32_t c[10];
    for (int i = 0; i < 10; ++i) c[i] = kLspQ28[16 * i + codes[i]];
    int32_t* const mant = lsp_mant_;
    int32_t* const expo = lsp_expo_;
    const int32_t* post = kPostRotation + kRotationOffset[log2i(N) - 6];
    int best = 0;
    for (int i = 0; i < n; ++i) {
        // w = 2 cos(pi i / N), Q28 (i < n <= N).
        int32_t w;
        if (i < N / 2) w = post[2 * i] >> 2;
        else if (i == N / 2) w = 0;
        else w = -(post[2 * (N - i)] >> 2);
        int64_t p = int64_t{1} << 27, q = int64_t{1} << 27;
        for (int j = 1; j < 10; j += 2) {
            q = (q * (int64_t{w} + c[j - 1])) >> 28;
            p = (p * (int64_t{w} + c[j])) >> 28;
        }
        __int128 v = (static_cast<__int128>(p) * p * ((int64_t{1} << 29) - w) +
                      static_cast<__int128>(q) * q * ((int64_t{1} << 29) + w)) >> 56;
        int64_t vv = v < 1 ? 1 : (v > INT64_MAX ? INT64_MAX : static_cast<int64_t>(v));
        // v^(-1/4) with v = m 2^(L - 30 - 28), m in [2^30, 2^31).
        int L = 63 - __builtin_clzll(static_cast<uint64_t>(vv));
        uint64_t m = L >= 30 ? static_cast<uint64_t>(vv) >> (L - 30) : static_cast<uint64_t>(vv) << (30 - L);
        int E = L - 28;
        int a = E >= 0 ? E / 4 : -((-E + 3) / 4);
        int b = E - 4 * a;
        uint32_t frac = static_cast<uint32_t>(m - (uint64_t{1} << 30));
        int idx = static_cast<int>(frac >> 22);
        int64_t rem = frac & ((1u << 22) - 1);
        int64_t r = kFourthRoot[idx] + (((int64_t{kFourthRoot[idx + 1]} - kFourthRoot[idx]) * rem) >> 22);
        r = (r * kQuarterPow2[b]) >> 31;
        wma_float_t f = wma_normalise(r, 31 + a);
        mant[i] = f.m;
        expo[i] = f.e;
        if (i > 0 && (expo[i] < expo[best] || (expo[i] == expo[best] && mant[i] > mant[best]))) best = i;
    }
    for (int i = 0; i < n; ++i) {
        int sh = expo[i] - expo[best];
        int64_t ratio = (int64_t{mant[i]} << 31) / mant[best];
        ch.lsp_rel[i] = sh >= 63 ? 0 : static_cast<int32_t>(std::min<int64_t>(ratio >> sh, INT32_MAX));
    }
}

void wma_core_t::window_add(wma_channel_t& c, int n) {
    // The 2n-sample output of the transform, windowed, lands at
    // N/2 + pos - n/2 of the frame output.
    const int N = su_.frame_size;
    const int pn = N >> prev_k_, qn = N >> next_k_;
    const int l1 = std::min(pn, n), l2 = std::min(qn, n);
    int32_t* o = c.out + N / 2 + pos_ - n / 2;
    const int32_t* w1 = kWindow + kWindowOffset[log2i(l1) - 6];
    const int32_t* w2 = kWindow + kWindowOffset[log2i(l2) - 6];
    wma_window_add(o, c.spec, n, w1, l1, w2, l2, unfolded_);
}

void wma_core_t::emit_frame() {
    const int N = su_.frame_size;
    const int nch = fmt_.channels;
    if (pcm_done_) {
        pcm_len_ += static_cast<size_t>(N) * nch;
        return;
    }
    int16_t* dst = pcm_ + pcm_len_;
    // The first output after a start holds only the transform's lead-in.
    const int skip = std::min(discard_, N);
    discard_ -= skip;
    const int32_t* o0 = ch_[0].out + skip;
    const int32_t* o1 = ch_[nch - 1].out + skip;
    const int count = N - skip;
    wma_pcm16(dst, o0, o1, nch, count, kUnitBits);
    for (int c = 0; c < nch; ++c) {
        int32_t* o = ch_[c].out;
        wma_words_copy(o, o + N, N);
        wma_words_zero(o + N, N);
    }
    pcm_len_ += static_cast<size_t>(N - skip) * nch;
}

}  // namespace wma
