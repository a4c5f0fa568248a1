#include "codecs/wma/wma_core.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "codecs/wma/wma_codes.hpp"

namespace wma {

namespace {

// Spectral values and the transform output are in 1/32 of a PCM step.
constexpr int kUnitBits = 5;
constexpr int32_t kDitherExp = 0x28F5C28F;  // 0.32 in Q31
constexpr int32_t kDitherLsp = 0x51EB851F;  // 0.64 in Q31
constexpr int64_t kSpecTop = INT32_MAX;  // spectral values saturate here

// Working storage, sized for the largest stream (N = 2048, two channels).
// Spectral area: per channel N words, the coefficients, then the transform
// output; the 16-bit levels of a sub-frame sit at its end until they are
// expanded in place.
int32_t g_spectral[WMA_MAX_CHANNELS * WMA_MAX_N];
// Overlap store: the low 16 bits of each stored value, channels interleaved,
// then per channel one sign bit per value (first value in the top bit).
uint16_t g_overlap[WMA_OVERLAP_BYTES / 2];

inline int32_t clamp_spec(int64_t v) {
    if (static_cast<uint64_t>(v + kSpecTop) > static_cast<uint64_t>(2 * kSpecTop)) return v < 0 ? -kSpecTop : kSpecTop;
    return static_cast<int32_t>(v);
}

// Multipliers keep an exponent of at most 35 (their mantissa is halved).
wma_float_t cap35(wma_float_t f) {
    if (f.e > 35) {
        f.m = f.e - 35 >= 31 ? 0 : f.m >> (f.e - 35);
        f.e = 35;
    }
    return f;
}

inline int32_t q31(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 31); }
inline int32_t q30(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 30); }

// The inverse transform of n spectral values in place (a DCT-IV scaled by s):
// a pre-rotation, a half-length complex FFT (radix 2, decimation in
// frequency, each stage but the last halving its inputs, Q30 twiddles, then
// bit reversal) and a post-rotation in Q31. The rotations and twiddles come
// from the tables (the recurrences they stand for drift by several units over
// a long transform).
}  // namespace

void wma_inverse_transform(int32_t* x, int n, double s) {
    const int m = n / 2;
    int32_t* const z = x;  // the complex points, interleaved
    double S = s * n * 536870912.0;  // s n 2^29
    int h = 0;
    while (std::fabs(S) > 2147483647.0) {
        S /= 2;
        ++h;
    }
    const int32_t s31 = static_cast<int32_t>(std::lround(S));
    // Pre-rotation: z_k = (X[2k] + i X[n-1-2k]) (s n / 4) e^(-i pi (4k+1) / 4n),
    // in place: z_k and z_{m-1-k} take the four words that hold their inputs.
    int lg = 0;
    while ((1 << lg) < n) ++lg;
    const int32_t* rot = kRotation + kRotationOffset[lg - 6];
    auto pre = [&](int k, int32_t re, int32_t im) {
        const int32_t c = q31(s31, rot[2 * k]), sn = q31(s31, rot[2 * k + 1]);
        z[2 * k] = q31(re, c) - q31(im, sn);
        z[2 * k + 1] = q31(re, sn) + q31(im, c);
    };
    for (int k = 0; k < m / 2; ++k) {
        const int k2 = m - 1 - k;
        const int32_t re1 = x[2 * k], im1 = x[n - 1 - 2 * k], re2 = x[2 * k2], im2 = x[n - 1 - 2 * k2];
        pre(k, re1, im1);
        pre(k2, re2, im2);
    }
    // FFT of m points; twiddle e^(-2 pi i j / len) from the 2048-point table.
    for (int len = m; len >= 2; len >>= 1) {
        const int half = len / 2;
        const bool last = len == 2;
        const int stride = 2048 / len;
        for (int j = 0; j < half; ++j) {
            const int32_t wc = kTwiddle[2 * j * stride] >> 1, ws = kTwiddle[2 * j * stride + 1] >> 1;
            for (int i = j; i < m; i += len) {
                int32_t ar = z[2 * i], ai = z[2 * i + 1], br = z[2 * (i + half)], bi = z[2 * (i + half) + 1];
                if (!last) {
                    ar >>= 1;
                    ai >>= 1;
                    br >>= 1;
                    bi >>= 1;
                }
                z[2 * i] = ar + br;
                z[2 * i + 1] = ai + bi;
                const int32_t dr = ar - br, di = ai - bi;
                z[2 * (i + half)] = q30(dr, wc) - q30(di, ws);
                z[2 * (i + half) + 1] = q30(dr, ws) + q30(di, wc);
            }
        }
    }
    int bits = 0;
    while ((1 << bits) < m) ++bits;
    for (int i = 0; i < m; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        if (r > i) {
            std::swap(z[2 * i], z[2 * r]);
            std::swap(z[2 * i + 1], z[2 * r + 1]);
        }
    }
    // Post-rotation by e^(-i pi l / n), from 1.0 in steps of -pi/n:
    // x[2l] = Re, x[n-1-2l] = -Im.
    const int32_t* post = kPostRotation + kRotationOffset[lg - 6];
    auto out = [&](int l, int32_t re, int32_t im) {
        x[2 * l] = q31(re, post[2 * l]) - q31(im, post[2 * l + 1]);
        x[n - 1 - 2 * l] = -(q31(re, post[2 * l + 1]) + q31(im, post[2 * l]));
    };
    for (int l = 0; l < m / 2; ++l) {
        const int l2 = m - 1 - l;
        const int32_t re1 = z[2 * l], im1 = z[2 * l + 1], re2 = z[2 * l2], im2 = z[2 * l2 + 1];
        out(l, re1, im1);
        out(l2, re2, im2);
    }
    if (h > 0)
        for (int i = 0; i < n; ++i) x[i] = clamp_spec(int64_t{x[i]} * (int64_t{1} << h));
}

namespace {

// (a m) >> (e + extra) for a pseudo-float multiplier, saturated to +-2^30.
int32_t apply(int64_t a, wma_float_t f, int extra) {
    const int sh = f.e + extra;
    const int64_t p = a * f.m;
    if (sh >= 63) return 0;
    if (sh >= 0) return clamp_spec(p >> sh);  // sh < 63
    const int up = -sh;
    if (p == 0) return 0;
    if (up > 30) return p < 0 ? static_cast<int32_t>(-kSpecTop) : static_cast<int32_t>(kSpecTop);
    const int64_t lim = int64_t{1} << (31 - up);
    if (p >= lim) return static_cast<int32_t>(kSpecTop);
    if (p <= -lim) return static_cast<int32_t>(-kSpecTop);
    return static_cast<int32_t>(p * (int64_t{1} << up));
}

// 32 level M plus a dither term (Q13): in exponent mode a level above 9 bits
// is halved until it fits, the multiplier's exponent making up for it.
int32_t level_value(int level, wma_float_t f, bool halve, int64_t dither) {
    int halvings = 0;
    if (halve)
        while (level > 511 || level < -511) {
            level = level < 0 ? -((-level) >> 1) : level >> 1;
            ++halvings;
        }
    f = cap35(f);
    f.e -= halvings;
    const int64_t a = (int64_t{level} << 13) + (dither >> halvings);  // level in Q13
    return apply(a, f, 13 - kUnitBits);
}

// sqrt(a / b) of two positive pseudo-floats: the mantissas' quotient in
// floating point brought into [1, 2), its root from the square-root table
// (interpolated), times sqrt(1/2) when the exponent difference is odd.
wma_float_t sqrt_ratio(wma_float_t a, wma_float_t b) {
    double qm = static_cast<double>(a.m) / b.m;  // (1/2, 2)
    int de = a.e - b.e;                            // a / b = qm 2^-de
    if (qm < 1.0) {
        qm *= 2;
        ++de;
    }
    const uint32_t frac = static_cast<uint32_t>((qm - 1.0) * 1073741824.0);  // Q30
    const int idx = static_cast<int>(frac >> 22);
    const int64_t rem = frac & ((1u << 22) - 1);
    int64_t r = kSqrtTable[idx] + (((int64_t{kSqrtTable[idx + 1]} - kSqrtTable[idx]) * rem) >> 22);
    if (de & 1) {
        r = (r * 0x5A82799A) >> 31;  // sqrt(1/2) in Q31
        --de;
    }
    return wma_normalise(r, 30 + de / 2);
}

int log2i(int v) {
    int r = 0;
    while ((1 << r) < v) ++r;
    return r;
}

// cos and -sin of pi j / 16 for j = 0 .. 31, Q31, from the first octant's
// constants.
void fixed_cs(int j, int32_t& co, int32_t& si) {
    // cos(r pi / 16) for r = 0 .. 8; sin(r pi / 16) is the entry at 8 - r.
    static constexpr int32_t kOctant[9] = {INT32_MAX,  2106220352, 1984016189, 1785567396, 1518500250,
                                           1193077991, 821806413,  418953276,  0};
    const int r = j & 7;
    const int32_t c = kOctant[r], s = kOctant[8 - r];
    int32_t sn = 0;
    switch (j >> 3) {
    case 0: co = c; sn = s; break;
    case 1: co = -s; sn = c; break;
    case 2: co = -c; sn = -s; break;
    default: co = s; sn = -c; break;
    }
    si = -sn;
}

const int32_t* window_of(int len) { return kWindow + kWindowOffset[log2i(len) - 6]; }

// 17-bit overlap values.
int overlap_read(int nch, int c, int j, int N) {
    const uint16_t lo = g_overlap[j * nch + c];
    const uint16_t* sign = g_overlap + nch * N + c * (N / 16);
    const bool neg = (sign[j >> 4] >> (15 - (j & 15))) & 1;
    return neg ? static_cast<int>(lo) - 65536 : static_cast<int>(lo);
}

void overlap_write(int nch, int c, int j, int N, int v) {
    g_overlap[j * nch + c] = static_cast<uint16_t>(v & 0xFFFF);
    uint16_t* sign = g_overlap + nch * N + c * (N / 16);
    const uint16_t bit = static_cast<uint16_t>(0x8000u >> (j & 15));
    if (v < 0) sign[j >> 4] = static_cast<uint16_t>(sign[j >> 4] | bit);
    else sign[j >> 4] = static_cast<uint16_t>(sign[j >> 4] & ~bit);
}

}  // namespace

wma_float_t wma_normalise(int64_t m, int32_t e) {
    wma_float_t f;
    if (m == 0) return f;
    const bool neg = m < 0;
    uint64_t u = neg ? static_cast<uint64_t>(-m) : static_cast<uint64_t>(m);
    while (u >= (uint64_t{1} << 31)) {
        u >>= 1;
        --e;
    }
    while (u < (uint64_t{1} << 29)) {
        u <<= 2;
        e += 2;
    }
    if (u < (uint64_t{1} << 30)) {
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

wma_float_t wma_quant_step(int g) {
    // Low gains: one value per group of eight (about 1.739, 3.478, 6.956).
    if (g < 18) return wma_normalise(0x0DE939B1, 27 - (g >> 3));
    if (g <= 145) return wma_normalise(kQuantStep[g - 18], 24 - (g >> 3));
    const int e = std::max(5, 31 - std::max(5, static_cast<int>(std::ceil(g / 20.0 * std::log2(10.0)))));
    const double v = std::pow(10.0, g / 20.0) * std::ldexp(1.0, e);
    const double capped = std::min(std::floor(v), 4294967295.0);
    return wma_normalise(static_cast<int64_t>(capped), e);
}

int32_t* wma_decoder_t::spectrum(int c) { return g_spectral + c * su_.frame_size; }

int16_t* wma_decoder_t::levels(int c) {
    return reinterpret_cast<int16_t*>(spectrum(c)) + 2 * su_.frame_size - ch_[c].coded_count;
}

uint32_t wma_decoder_t::open(const wma_format_t& f, wma_input_fn input, void* input_ctx) {
    const uint32_t r = wma_derive_setup(f, su_);
    if (r != WMA_OK) return r;
    const int N = su_.frame_size;
    if (N > WMA_MAX_N || f.channels * (2 * N + 2 + N / 8) > WMA_OVERLAP_BYTES) return WMA_E_OUTOFMEMORY;
    fmt_ = f;
    for (wma_channel_t& c : ch_) c = wma_channel_t{};
    if (!su_.exponent_mode) {
        // The envelope buffer is kept across re-opens; close frees it.
        const size_t words = static_cast<size_t>(N) * f.channels;
        if (lsp_env_words_ < words) {
            delete[] lsp_env_;
            lsp_env_ = new (std::nothrow) int32_t[words];
            lsp_env_words_ = lsp_env_ ? words : 0;
            if (!lsp_env_) return WMA_E_OUTOFMEMORY;
        }
        std::fill(lsp_env_, lsp_env_ + words, 0x7FFFFFFF);
    }
    // Dispatch for this stream.
    decode_channels_ = f.channels == 2 ? &wma_decoder_t::channels_stereo : &wma_decoder_t::channels_mono;
    if (su_.exponent_mode && !su_.noise_coding) {
        decode_frame_ = &wma_decoder_t::frame_direct;
        put_level_ = &wma_decoder_t::dequantise_level;
    } else {
        decode_frame_ = &wma_decoder_t::frame_general;
        put_level_ = &wma_decoder_t::store_level;
    }
    reconstruct_ = su_.exponent_mode ? &wma_decoder_t::reconstruct_exponent : &wma_decoder_t::reconstruct_lsp;
    transform_ = &wma_inverse_transform;
    prepare_output_ = &wma_decoder_t::prepare_output;
    store_fall_ = &wma_decoder_t::store_fall;
    emit_channel_ = &wma_decoder_t::emit_windowed;
    br_ = wma_bitreader_t{};
    br_.input = input;
    br_.input_ctx = input_ctx;
    br_.new_packet = su_.superframes ? wma_packet_super : wma_packet_plain;
    br_.header_bits = su_.offset_bits + 11;
    discontinuity_ = true;
    frames_left_ = 0;
    fc_state_ = 0;
    last_counter_ = 0;
    resend_sizes_ = true;
    have_fall_ = false;
    prev_last_ = N;
    cur_count_ = 1;
    cur_size_[0] = N;
    cur_pos_[0] = 0;
    next_first_ = N;
    step_ = 0;
    r_pending_ = -1;
    first_subframe_ = true;
    discard_ = 0;
    discard_from_l1_ = true;
    output_ready_ = false;
    seed_ = 0;
    last_v_ = 0;
    std::memset(g_spectral, 0, sizeof g_spectral);
    std::memset(g_overlap, 0, sizeof g_overlap);
    return WMA_OK;
}

void wma_decoder_t::close() {
    delete[] lsp_env_;
    lsp_env_ = nullptr;
    lsp_env_words_ = 0;
}

void wma_decoder_t::reset() {
    br_.empty();
    br_.header_present = false;
    br_.last_seq = -2;
    br_.first_packet = true;
    br_.in_frame = false;
    discontinuity_ = true;
    // The next frame step asks for a packet start.
    frames_left_ = 0;
    fc_state_ = 0;
    step_ = 0;
    r_pending_ = -1;
}

void wma_decoder_t::mark_drained() {
    for (int c = 0; c < fmt_.channels; ++c) ch_[c].read_pos = fall_start_;
}

uint32_t wma_decoder_t::packet_start() {
    br_.in_frame = false;
    br_.next_packet_unread = false;
    if (su_.superframes) {
        while (!br_.header_present) {
            // The rest of the packet after its last frame is padding.
            br_.empty();
            br_.pos = br_.block_len;
            const uint32_t r = br_.fetch();
            if (r == WMA_E_LOSTSYNC) discontinuity_ = true;
            else if (r != WMA_OK) return r;
        }
        // The reader checks every header's sequence number as it takes it
        // (also those of packets a long frame runs through): a gap there,
        // an open or a reset make this packet a discontinuity.
        const uint32_t hw = br_.header_word;
        const int width = su_.offset_bits + 3;
        uint32_t offset = (hw << 8) >> (32 - width);
        // A bit offset of 0: no frame of an earlier packet ends here, and
        // the reader stands at the packet's first data bit (the bits a
        // damaged frame left over are dropped). Only while the reader is
        // still in the packet's first block: past it, those bytes are gone.
        if (offset == 0 && br_.first_block) br_.to_first_data_bit();
        if (discontinuity_) {
            // The reader stands after the header (its block was just taken
            // or a lost packet left it there): skip to the first frame that
            // starts in this packet.
            while (offset > 0) {
                const int step = static_cast<int>(std::min<uint32_t>(offset, 24));
                const uint32_t r = br_.ensure(step);
                if (r != WMA_OK && r != WMA_E_LOSTSYNC) return r;
                if (r == WMA_E_LOSTSYNC) break;  // the offset ran past the packet
                br_.take(step);
                offset -= static_cast<uint32_t>(step);
            }
        }
        frames_left_ = static_cast<int>((hw >> 24) & 15);
        br_.header_present = false;
    } else {
        if (br_.header_word == static_cast<uint32_t>(last_counter_)) {
            do {
                br_.empty();
                br_.pos = br_.block_len;
                const uint32_t r = br_.fetch();
                if (r != WMA_OK) return r;
            } while (br_.header_word == static_cast<uint32_t>(last_counter_));
        } else {
            // Its first block came in already: read it again from its start.
            br_.empty();
            br_.pos = 0;
        }
        last_counter_ = static_cast<int>(br_.header_word);
        frames_left_ = 1;
    }
    if (discontinuity_) {
        mark_drained();
        std::memset(g_overlap, 0, sizeof g_overlap);
        discard_from_l1_ = true;
        discard_ = 0;
        discontinuity_ = false;
    }
    fc_state_ = 0;
    return WMA_OK;
}

int wma_decoder_t::waiting() const {
    if (!output_ready_) return 0;
    return std::max(0, fall_start_ - ch_[0].read_pos);
}

uint32_t wma_decoder_t::frame_step() {
    if (br_.no_input && br_.pos >= br_.block_len) {
        const uint32_t r = br_.fetch();
        if (r != WMA_OK) {
            if (r == WMA_E_LOSTSYNC) discontinuity_ = true;
            return r;
        }
    }
    for (;;) {
        switch (fc_state_) {
        case 0:
            resend_sizes_ = true;
            fc_state_ = 1;
            break;
        case 1:
            sub_index_ = 0;
            frame_complete_ = false;
            if (frames_left_ <= 0) return WMA_NO_MORE_FRAMES;
            fc_state_ = 2;
            break;
        case 2:
            // The previous sub-frame's PCM must be out before its area is reused.
            if (output_ready_)
                for (int c = 0; c < fmt_.channels; ++c)
                    if (ch_[c].read_pos < fall_start_) return WMA_E_BROKEN_FRAME;
            if (output_ready_)
                for (int c = 0; c < fmt_.channels; ++c) (void)(this->*store_fall_)(c);
            output_ready_ = false;
            step_ = 0;
            r_pending_ = -1;
            br_.in_frame = true;
            fc_state_ = 3;
            break;
        case 3: {
            const uint32_t r = (this->*decode_frame_)();
            if (r != WMA_OK) {
                // A plain packet's frame ran into the next packet, or a packet
                // was lost: the frame is abandoned.
                if (r == WMA_E_LOSTSYNC) discontinuity_ = true;
                return r;
            }
            fc_state_ = 4;
            break;
        }
        case 4:
            (void)(this->*prepare_output_)();
            ++sub_index_;
            if (!frame_complete_) {
                fc_state_ = 2;
                return WMA_OK;
            }
            if (su_.superframes) {
                prev_last_ = cur_size_[cur_count_ - 1];
                cur_count_ = 1;
                cur_size_[0] = next_first_;
                cur_pos_[0] = 0;
            }
            --frames_left_;
            fc_state_ = 1;
            br_.in_frame = false;
            return frames_left_ <= 0 ? WMA_NO_MORE_FRAMES : WMA_OK;
        default:
            fc_state_ = 0;
            break;
        }
    }
}

uint32_t wma_decoder_t::set_sizes() {
    const int N = su_.frame_size;
    const int idx = sub_index_;
    if (idx >= cur_count_ || idx >= 16) return WMA_E_BROKEN_FRAME;
    const int n = cur_size_[idx];
    const int end = cur_pos_[idx] + n;
    if (end < N) {
        if (end + next_size_ > N || idx + 1 >= 16) return WMA_E_BROKEN_FRAME;
        cur_size_[idx + 1] = next_size_;
        cur_pos_[idx + 1] = end;
        cur_count_ = idx + 2;
        frame_complete_ = false;
    } else {
        frame_complete_ = true;
        next_first_ = next_size_;
    }
    int k = 0;
    if (cur_count_ > 1 || n != N) {
        if (n < 1 || n > N) return WMA_E_BROKEN_FRAME;
        k = 0;
        while ((n << (k + 1)) <= N) ++k;
        if (k >= su_.block_sizes) return WMA_E_BROKEN_FRAME;
    }
    n_ = n;
    k_ = k;
    p_ = idx > 0 ? cur_size_[idx - 1] : prev_last_;
    q_ = frame_complete_ ? next_first_ : cur_size_[idx + 1];
    first_ = fmt_.version == 1 ? 3 * n / N : 0;
    limit_ = static_cast<int>(static_cast<int64_t>(n) * su_.coef_limit / N);
    hbs_ = su_.noise_coding ? wma_high_band_start(fmt_, su_, n) : limit_;
    return WMA_OK;
}

int32_t wma_decoder_t::noise_draw() {
    seed_ = seed_ * 1664525u + 1013904223u;
    const int32_t s = static_cast<int32_t>(seed_);
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(s >> 4) + static_cast<uint32_t>(s >> 2));
    const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(last_v_));
    last_v_ = v;
    return r;
}

// The general frame decoder: header, levels, then each coded channel is
// rebuilt from its levels (exponent or LSP envelope, noise bands, dither).
uint32_t wma_decoder_t::frame_general() {
    if (step_ <= 6) {
        const uint32_t r = header();
        if (r != WMA_OK) return r;
    }
    if (step_ == 7) {
        const uint32_t r = (this->*decode_channels_)();
        if (r != WMA_OK) return r;
        step_ = 8;
    }
    if (step_ == 8) {
        const int nch = fmt_.channels;
        const int n = n_;
        bool any = false;
        for (int c = 0; c < nch; ++c) any = any || ch_[c].coded;
        const wma_float_t q = any ? wma_quant_step(gain_) : wma_float_t{};
        for (int c = 0; c < nch; ++c) {
            if (ch_[c].coded) (this->*reconstruct_)(c, q);
            else std::fill(spectrum(c), spectrum(c) + n, 0);
        }
        finish_subframe(any);
    }
    return WMA_OK;
}

// The direct frame decoder (exponent mode without noise coding): each level
// is dequantised as it is decoded, straight into the channel's area.
uint32_t wma_decoder_t::frame_direct() {
    if (step_ <= 6) {
        const uint32_t r = header();
        if (r != WMA_OK) return r;
        // The levels land in areas that start as zeros.
        q_step_ = wma_quant_step(gain_);
        for (int c = 0; c < fmt_.channels; ++c) std::fill(spectrum(c), spectrum(c) + n_, 0);
        d_band_ = -1;
    }
    if (step_ == 7) {
        const uint32_t r = (this->*decode_channels_)();
        if (r != WMA_OK) return r;
        // Version 1 aligns after every channel's levels here, the mono one
        // included (the stereo decoder aligns after each of its two).
        if (fmt_.version == 1 && fmt_.channels == 1) br_.align();
        step_ = 8;
    }
    if (step_ == 8) {
        bool any = false;
        for (int c = 0; c < fmt_.channels; ++c) {
            if (!ch_[c].coded) std::fill(spectrum(c), spectrum(c) + n_, 0);
            any = any || ch_[c].coded;
        }
        finish_subframe(any);
    }
    return WMA_OK;
}

// Mid/side, the zero range above the limit and the transform of every coded
// channel.
void wma_decoder_t::finish_subframe(bool any) {
    const int nch = fmt_.channels;
    const int n = n_;
    if (nch == 2 && ms_ && any) {
        int32_t* const s0 = spectrum(0);
        int32_t* const s1 = spectrum(1);
        for (int i = 0; i < n; ++i) {
            const int32_t m = s0[i], s = s1[i];
            s0[i] = clamp_spec(int64_t{m} + s);
            s1[i] = clamp_spec(int64_t{m} - s);
        }
        ch_[0].coded = ch_[1].coded = true;
    }
    if (!su_.noise_coding)
        for (int c = 0; c < nch; ++c) std::fill(spectrum(c) + limit_, spectrum(c) + n, 0);
    for (int c = 0; c < nch; ++c)
        if (ch_[c].coded) transform_(spectrum(c), n, fmt_.version == 1 ? std::sqrt(2.0 / su_.frame_size) : 2.0 / n);
    step_ = 9;
}

// Resampling of the stored LSP envelope from size `from` to size `to`.
static void resample(int32_t* env, int from, int to) {
    if (from == to || from <= 0) return;
    if (to < from) {
        const int r = from / to;
        for (int i = 0; i < to; ++i) env[i] = env[i * r];
    } else {
        const int r = to / from;
        for (int i = to - 1; i >= 0; --i) env[i] = env[i / r];
    }
}

uint32_t wma_decoder_t::header() {
    const int N = su_.frame_size;
    const int nch = fmt_.channels;
    uint32_t r = WMA_OK;
    if (step_ == 0) {
        int w = 0;
        if (su_.variable_sizes) {
            int l = 0;
            while ((1 << (l + 1)) <= su_.max_subframes) ++l;  // log2(M)
            int ll = 0;
            while ((1 << (ll + 1)) <= l) ++ll;                 // floor(log2(log2(M)))
            w = ll + 1;
        }
        // With variable sizes 12 bits cover the three size codes and the
        // channel flags.
        r = br_.ensure(su_.variable_sizes ? 12 : (nch == 2 ? 3 : 1));
        if (r != WMA_OK) return r;
        if (su_.variable_sizes) {
            int codes[3] = {};
            const int count = resend_sizes_ ? 3 : 1;
            for (int i = 0; i < count; ++i) codes[i] = static_cast<int>(br_.take(w));
            for (int i = 0; i < count; ++i)
                if (codes[i] >= su_.block_sizes) return WMA_E_BROKEN_FRAME;
            if (resend_sizes_) {
                prev_last_ = N >> codes[0];
                cur_count_ = 1;
                cur_size_[0] = N >> codes[1];
                cur_pos_[0] = 0;
                resend_sizes_ = false;
            }
            next_size_ = N >> codes[count - 1];
        } else {
            next_size_ = N;
            cur_count_ = 1;
            cur_size_[0] = N;
            cur_pos_[0] = 0;
            prev_last_ = N;
        }
        r = set_sizes();
        if (r != WMA_OK) return r;
        ms_ = nch == 2 && br_.take(1) != 0;
        bool any = false;
        for (int c = 0; c < nch; ++c) {
            ch_[c].coded = br_.take(1) != 0;
            any = any || ch_[c].coded;
        }
        if (!any) {
            // A silent sub-frame: LSP envelopes follow the new size.
            if (!su_.exponent_mode && sub_index_ > 0)
                for (int c = 0; c < nch; ++c) resample(lsp_env_ + c * N, p_, n_);
            for (int c = 0; c < nch; ++c) ch_[c].coded_count = 0;
            first_subframe_ = false;
            step_ = 8;
            return WMA_OK;
        }
        step_ = 1;
        r_val_ = 1;
    }
    if (step_ == 1) {
        if (r_val_ == 1) {
            r = br_.ensure(21);
            if (r != WMA_OK) return r;
        }
        for (;;) {
            uint32_t v;
            r = br_.read(7, v);
            if (r != WMA_OK) return r;
            r_val_ += static_cast<int>(v);
            if (v != 127) break;
        }
        gain_ = r_val_;
        esc_bits_ = wma_escape_width(gain_);
        for (int c = 0; c < nch; ++c) {
            wma_channel_t& ch = ch_[c];
            ch.coded_count = ch.coded ? (su_.noise_coding ? hbs_ : limit_) - first_ : 0;
            std::fill(std::begin(ch.noise_flag), std::end(ch.noise_flag), 0);
        }
        step_ = su_.noise_coding ? 2 : 4;
        r_ch_ = 0;
        r_band_ = su_.first_noise_band[k_];
    }
    const int* edges = su_.edges[k_];
    const int nb = su_.bands[k_];
    if (step_ == 2) {
        for (; r_ch_ < nch; ++r_ch_, r_band_ = su_.first_noise_band[k_]) {
            wma_channel_t& ch = ch_[r_ch_];
            if (!ch.coded) continue;
            if (r_band_ == su_.first_noise_band[k_]) {
                r = br_.ensure(nb - r_band_);
                if (r != WMA_OK) return r;
            }
            for (; r_band_ < nb; ++r_band_) {
                const int lo = std::max(edges[r_band_], hbs_), hi = std::min(edges[r_band_ + 1], limit_);
                if (lo >= limit_) break;
                // Every band up to the limit has its flag, an empty one too
                // (only version 1 has bands that end below the high-band
                // start); an empty band adds no coded coefficients.
                uint32_t v;
                r = br_.read(1, v);
                if (r != WMA_OK) return r;
                ch.noise_flag[r_band_] = static_cast<uint8_t>(v);
                if (!v && hi > lo) ch.coded_count += hi - lo;
            }
        }
        step_ = 3;
        r_ch_ = 0;
        r_band_ = 0;
        r_pos_ = 0;
    }
    if (step_ == 3) {
        for (; r_ch_ < nch; ++r_ch_, r_band_ = 0, r_pos_ = 0) {
            wma_channel_t& ch = ch_[r_ch_];
            if (!ch.coded) continue;
            for (; r_band_ < nb; ++r_band_) {
                if (!ch.noise_flag[r_band_]) continue;
                if (r_pos_ == 0) {
                    uint32_t v;
                    r = br_.read(7, v);
                    if (r != WMA_OK) return r;
                    r_val_ = static_cast<int>(v) - 19;
                } else {
                    int s;
                    r = wma_tree_decode(br_, kNoiseTree, s);
                    if (r != WMA_OK) return r;
                    r_val_ += s - 18;
                }
                ch.noise_power[r_band_] = r_val_;
                ++r_pos_;
            }
        }
        step_ = 4;
    }
    if (step_ == 4) {
        env_present_ = true;
        if (su_.variable_sizes && n_ != N) {
            uint32_t v;
            r = br_.read(1, v);
            if (r != WMA_OK) return r;
            env_present_ = v != 0;
        }
        for (int c = 0; c < nch; ++c) {
            ch_[c].nonzero = false;
            if (ch_[c].coded_count > 0) std::fill(levels(c), levels(c) + ch_[c].coded_count, int16_t{0});
        }
        step_ = 5;
        r_ch_ = 0;
        r_band_ = 0;
        r_val_ = 36;
    }
    if (step_ == 5) {
        for (; r_ch_ < nch; ++r_ch_, r_band_ = 0, r_val_ = 36) {
            wma_channel_t& ch = ch_[r_ch_];
            if (su_.exponent_mode) {
                if (!env_present_) {
                    // The stored exponents stay, with the size they were
                    // decoded at; a channel without any yet keeps its
                    // cleared ones (taken at the sub-frame's size).
                    continue;
                }
                if (!ch.coded) {
                    std::fill(std::begin(ch.exps), std::end(ch.exps), 0);
                    ch.exp_max = 0;
                    ch.exp_size = n_;
                    continue;
                }
                for (; r_band_ < nb; ++r_band_) {
                    if (fmt_.version == 1 && r_band_ == 0) {
                        uint32_t v;
                        r = br_.read(5, v);
                        if (r != WMA_OK) return r;
                        r_val_ = static_cast<int>(v) + 10;
                    } else {
                        int s;
                        r = wma_tree_decode(br_, kExponentTree, s);
                        if (r != WMA_OK) return r;
                        r_val_ += s - 60;
                    }
                    ch.exps[r_band_] = r_val_;
                }
                ch.exp_max = *std::max_element(ch.exps, ch.exps + nb);
                ch.exp_size = n_;
                continue;
            }
            // LSP mode.
            int32_t* env = lsp_env_ + r_ch_ * N;
            if (!env_present_) {
                if (sub_index_ > 0) resample(env, p_, n_);
                continue;
            }
            if (!ch.coded) {
                std::fill(env, env + n_, 0x7FFFFFFF);  // flat
                continue;
            }
            for (; r_band_ < 10; ++r_band_) {
                uint32_t v;
                r = br_.read(r_band_ == 0 || r_band_ >= 8 ? 3 : 4, v);
                if (r != WMA_OK) return r;
                ch.lsp_codes[r_band_] = static_cast<int>(v);
            }
            r = lsp_envelope(r_ch_);
            if (r != WMA_OK) return r;
        }
        step_ = 6;
    }
    if (step_ == 6) {
        step_ = 7;
        r_ch_ = 0;
        r_pos_ = 0;
        r_pending_ = -1;
    }
    return WMA_OK;
}

// The mono channel-coefficient decoder: channel 0 with the first table pair.
uint32_t wma_decoder_t::channels_mono() {
    if (r_ch_ > 0) return WMA_OK;
    if (ch_[0].coded) {
        const uint32_t r = channel_levels(0, (su_.table_set - 1) * 2);
        if (r != WMA_OK) return r;
    }
    r_ch_ = 1;
    return WMA_OK;
}

// The stereo one: channel 0, then channel 1 (with the mid/side pair when the
// sub-frame is mid/side), resuming at the channel it stopped in; version 1
// aligns to a byte after each.
uint32_t wma_decoder_t::channels_stereo() {
    for (; r_ch_ < 2; ++r_ch_, r_pos_ = 0, r_pending_ = -1) {
        if (!ch_[r_ch_].coded) continue;
        const uint32_t r = channel_levels(r_ch_, (su_.table_set - 1) * 2 + ((r_ch_ == 1 && ms_) ? 1 : 0));
        if (r != WMA_OK) return r;
        if (fmt_.version == 1) br_.align();
    }
    return WMA_OK;
}

// One channel's levels, resumable at the position and pending symbol; each
// goes to the frame decoder's level step.
uint32_t wma_decoder_t::channel_levels(int c, int table) {
    wma_channel_t& ch = ch_[c];
    const uint16_t* tree = kCoefTree[table];
    const uint16_t* runs = kCoefRun[table];
    const uint16_t* lvls = kCoefLevel[table];
    const int count = ch.coded_count;
    while (r_pos_ < count) {
        if (r_pending_ < 0) {
            int s;
            const uint32_t r = wma_tree_decode(br_, tree, s);
            if (r != WMA_OK) return r;
            r_pending_ = s;
        }
        int run, level;
        bool positive = true;
        if (r_pending_ == 0) {
            const uint32_t r = br_.ensure(su_.frame_bits + esc_bits_ + 1);
            if (r != WMA_OK) return r;
            level = static_cast<int>(br_.take(esc_bits_));
            run = static_cast<int>(br_.take(su_.frame_bits));
            positive = br_.take(1) != 0;
        } else if (r_pending_ == 1) {
            run = count - r_pos_ - 1;
            level = 0;
        } else {
            const uint32_t r = br_.ensure(1);
            if (r != WMA_OK) return r;
            run = runs[r_pending_ - 2];
            level = lvls[r_pending_ - 2];
            positive = br_.take(1) != 0;
        }
        r_pending_ = -1;
        const int idx = r_pos_ + run;
        if (idx >= count) return WMA_E_BROKEN_FRAME;
        if (level) {
            (this->*put_level_)(c, idx, positive ? level : -level);
            ch.nonzero = true;
        }
        r_pos_ = idx + 1;
    }
    return WMA_OK;
}

void wma_decoder_t::store_level(int c, int idx, int level) { levels(c)[idx] = static_cast<int16_t>(level); }

void wma_decoder_t::dequantise_level(int c, int idx, int level) {
    const int i = first_ + idx;
    const int b = env_band(ch_[c], i);
    if (b != d_band_ || c != d_ch_) {
        d_band_ = b;
        d_ch_ = c;
        d_mult_ = wma_fmul(q_step_, wma_normalise(kDbNeg[std::clamp(ch_[c].exp_max - ch_[c].exps[b], 0, 71)], 31));
    }
    spectrum(c)[i] = level_value(level, d_mult_, true, 0);
}

// The envelope band of coefficient i of the current sub-frame (exponent
// mode): it maps to envelope coefficient i (64 m / n) / 64 of the size m the
// exponents were decoded at. A cursor per channel follows rising indices.
int wma_decoder_t::env_band(const wma_channel_t& ch, int i) {
    const int N = su_.frame_size;
    const int n = n_;
    const int m = ch.exp_size > 0 ? ch.exp_size : n;
    int mk = 0;
    while ((m << (mk + 1)) <= N) ++mk;
    mk = std::min(mk, su_.block_sizes - 1);
    const int* eedges = su_.edges[mk];
    const int enb = su_.bands[mk];
    const int e = static_cast<int>((i * (int64_t{64} * m / n)) / 64);
    int& b = band_cursor_[&ch - ch_];
    if (b < 0 || b >= enb || eedges[b] > e) b = 0;
    while (b + 1 < enb && eedges[b + 1] <= e) ++b;
    return b;
}

// rel(i): the envelope relative to its maximum, from the band exponents or
// from the LSP envelope buffer.
int32_t wma_decoder_t::rel_exponent(int c, int i) {
    const wma_channel_t& ch = ch_[c];
    return kDbNeg[std::clamp(ch.exp_max - ch.exps[env_band(ch, i)], 0, 71)];
}

int32_t wma_decoder_t::rel_lsp(int c, int i) { return lsp_env_[c * su_.frame_size + i]; }

void wma_decoder_t::reconstruct_exponent(int c, wma_float_t q) { rebuild(c, q, &wma_decoder_t::rel_exponent); }

void wma_decoder_t::reconstruct_lsp(int c, wma_float_t q) { rebuild(c, q, &wma_decoder_t::rel_lsp); }

void wma_decoder_t::rebuild(int c, wma_float_t q, rel_fn rel_of) {
    wma_channel_t& ch = ch_[c];
    const int n = n_;
    const int first = first_, limit = limit_, hbs = hbs_;
    const int* edges = su_.edges[k_];
    const int nb = su_.bands[k_];
    const bool noise = su_.noise_coding;
    const int m = ch.exp_size > 0 ? ch.exp_size : n;
    band_cursor_[c] = -1;
    auto rel = [&](int i) { return (this->*rel_of)(c, i); };
    const wma_float_t base = q;
    const int32_t dither = su_.exponent_mode ? kDitherExp : kDitherLsp;
    auto mult = [&](int i) { return wma_fmul(base, wma_normalise(rel(i), 31)); };
    int32_t* const out = spectrum(c);
    const int16_t* lv = levels(c);  // read front to back ahead of the writes
    // Version 1 below the first coded coefficient: dither at the envelope of
    // the first non-empty band (exponent mode) or of the first coded one.
    if (first > 0) {
        const wma_float_t f = mult(su_.exponent_mode ? 0 : first);
        for (int i = 0; i < first; ++i)
            out[i] = apply((int64_t{noise_draw()} * dither) >> 31, f, 28);
    }
    int j = 0;
    auto coded = [&](int lo, int hi) {
        for (int i = lo; i < hi; ++i) {
            const int level = lv[j++];
            const int64_t d = noise ? (int64_t{noise_draw()} * dither) >> (31 + 20) : 0;
            out[i] = level_value(level, mult(i), su_.exponent_mode, d);
        }
    };
    coded(first, hbs);
    if (!noise) {
        for (int i = limit; i < n; ++i) out[i] = 0;
        return;
    }
    // Noise bands: their levels relative to the last one.
    int last = -1;
    for (int b = 0; b < nb; ++b) {
        const int lo = std::max(edges[b], hbs), hi = std::min(edges[b + 1], limit);
        if (hi > lo && ch.noise_flag[b]) last = b;
    }
    const bool by_exponent = su_.exponent_mode &&
                             (m == n || (fmt_.version == 2 && fmt_.sample_rate >= 32000 && fmt_.sample_rate < 44100));
    // Mean square of the envelope over a band, from a 64-bit sum.
    auto power_of = [&](int lo, int hi) {
        int64_t sum = 0;
        for (int i = lo; i < hi; ++i) sum += (int64_t{rel(i)} * rel(i)) >> 31;
        return wma_normalise(std::max<int64_t>(sum / (hi - lo), 1), 31);
    };
    wma_float_t p_last = wma_normalise(1, 31);
    int e_last = 0;
    if (last >= 0) {
        const int lo = std::max(edges[last], hbs), hi = std::min(edges[last + 1], limit);
        p_last = power_of(lo, hi);
        e_last = ch.exps[env_band(ch, lo)];
    }
    for (int b = 0; b < nb; ++b) {
        const int lo = std::max(edges[b], hbs), hi = std::min(edges[b + 1], limit);
        if (hi <= lo) continue;
        if (!ch.noise_flag[b]) {
            coded(lo, hi);
            continue;
        }
        wma_float_t ratio;
        if (by_exponent) {
            const int d = ch.exps[env_band(ch, lo)] - e_last;
            ratio = d >= 0 ? wma_float_t{kDbPosExp[std::min(d, 62)], kDbPosMant[std::min(d, 62)]}
                           : wma_normalise(kDbNeg[std::min(-d, 71)], 31);
        } else {
            ratio = sqrt_ratio(power_of(lo, hi), p_last);
        }
        const wma_float_t f0 = wma_fmul(wma_quant_step(ch.noise_power[b]), ratio);
        for (int i = lo; i < hi; ++i) {
            const wma_float_t f = wma_fmul(f0, wma_normalise(rel(i), 31));
            out[i] = apply(noise_draw(), cap35(f), 24);  // 2^-24 r 10^(P/20) ratio rel
        }
    }
    const wma_float_t fl = mult(std::max(limit - 1, 0));
    for (int i = limit; i < n; ++i) out[i] = apply((int64_t{noise_draw()} * dither) >> 31, fl, 28);
}

namespace {

// (a b) >> 31 for a Q25 value a of up to 36 bits and a Q31 twiddle b.
inline int64_t wide_q31(int64_t a, int32_t b) { return static_cast<int64_t>((static_cast<__int128>(a) * b) >> 31); }

// env = |A|^(-1/2) as a pseudo-float from the real and imaginary parts of A
// (Q25): the squared magnitude as a 64-bit sum shifted right by 20 (Q30),
// then its fourth root through the table and the 2^(k/4) steps.
wma_float_t lsp_env_value(int64_t re, int64_t im) {
    const uint64_t sq = (static_cast<uint64_t>(re * re) + static_cast<uint64_t>(im * im)) >> 20;
    // A zero magnitude stands for the largest envelope value there is.
    const uint64_t vv = sq < 1 ? 1 : sq;
    // vv^(-1/4) with vv = m 2^(L - 30) in Q30, m in [2^30, 2^31).
    const int L = 63 - __builtin_clzll(vv);
    const uint64_t mm = L >= 30 ? vv >> (L - 30) : vv << (30 - L);
    const int Ex = L - 30;
    const int ae = Ex >= 0 ? Ex / 4 : -((-Ex + 3) / 4);
    const int be = Ex - 4 * ae;
    const uint32_t frac = static_cast<uint32_t>(mm - (uint64_t{1} << 30));
    const int idx = static_cast<int>(frac >> 22);
    const int64_t rem = frac & ((1u << 22) - 1);
    int64_t r = kFourthRoot[idx] + (((int64_t{kFourthRoot[idx + 1]} - kFourthRoot[idx]) * rem) >> 22);
    r = (r * kQuarterPow2[be]) >> 31;
    return wma_normalise(r, 31 + ae);
}

}  // namespace

// The ten codebook values c_i = -2 cos w_i (Q30, taken to Q25) give the
// prediction polynomial A = (P + Q) / 2 with P = (1 + z^-1) times the factors
// 1 + c z^-1 + z^-2 of the even values and Q = (1 - z^-1) times those of the
// odd ones. A(w_i), w_i = pi i / E, is the 2E-point real transform of its
// eleven coefficients, split as i = i1 + 32 i2 and k = G k1 + k2 (G = E / 16):
// first, for each k2, a 32-point transform over k1 with the fixed twiddles
// of multiples of pi/16; then the general stage, which turns the column k2
// by e^(-i pi k2 i / E) and sums the columns. env(i) = |A|^(-1/2); each value
// is divided by the maximum through the reciprocal table.
uint32_t wma_lsp_envelope(const int codes[10], int E, int n, int32_t* rel) {
    constexpr int kQ = 25;
    int64_t p[12] = {int64_t{1} << kQ, int64_t{1} << kQ}, q[12] = {int64_t{1} << kQ, -(int64_t{1} << kQ)};
    int pd = 1, qd = 1;
    for (int i = 0; i < 10; ++i) {
        const int64_t c = kLspQ30[16 * i + codes[i]] >> (30 - kQ);
        int64_t* poly = (i & 1) ? q : p;
        int& deg = (i & 1) ? qd : pd;
        int64_t next[12] = {};
        for (int k = 0; k <= deg; ++k) {
            next[k] += poly[k];
            next[k + 1] += (poly[k] * c) >> kQ;
            next[k + 2] += poly[k];
        }
        deg += 2;
        std::copy(next, next + 12, poly);
    }
    int64_t a[11];
    for (int k = 0; k < 11; ++k) a[k] = (p[k] + q[k]) / 2;  // the z^-11 terms cancel
    // Fixed-twiddle stage: Y[k2][i1] = sum over k1 of a[G k1 + k2] W32^(k1 i1).
    const int G = E / 16;
    const int cols = std::min(G, 11);
    int64_t yr[11][32], yi[11][32];
    for (int k2 = 0; k2 < cols; ++k2)
        for (int i1 = 0; i1 < 32; ++i1) {
            int64_t re = 0, im = 0;
            for (int k = k2; k < 11; k += G) {
                int32_t fc, fs;
                fixed_cs(((k - k2) / G * i1) & 31, fc, fs);
                re += wide_q31(a[k], fc);
                im += wide_q31(a[k], fs);
            }
            yr[k2][i1] = re;
            yi[k2][i1] = im;
        }
    // General stage; cos and -sin of pi j / E for any j from the table's
    // first quarter.
    const int32_t* rot = kPostRotation + kRotationOffset[log2i(E) - 6];
    auto cs = [&](int j, int32_t& co, int32_t& si) {
        j %= 2 * E;
        const bool lower = j >= E;  // angle in [pi, 2 pi): both negate
        if (lower) j -= E;
        if (j < E / 2) {
            co = rot[2 * j];
            si = rot[2 * j + 1];
        } else if (j == E / 2) {
            co = 0;
            si = -INT32_MAX;
        } else {  // pi - angle: cos negates, sin stays
            co = -rot[2 * (E - j)];
            si = rot[2 * (E - j) + 1];
        }
        if (lower) {
            co = -co;
            si = -si;
        }
    };
    // The pass runs twice (the maximum, then the values relative to it), so
    // nothing but the envelope buffer holds the envelope.
    auto evaluate = [&](auto use) {
        for (int i = 0; i < n; ++i) {
            const int i1 = i & 31;
            int64_t re = yr[0][i1], im = yi[0][i1];
            for (int k2 = 1; k2 < cols; ++k2) {
                int32_t co, si;
                cs(k2 * i, co, si);
                re += wide_q31(yr[k2][i1], co) - wide_q31(yi[k2][i1], si);
                im += wide_q31(yr[k2][i1], si) + wide_q31(yi[k2][i1], co);
            }
            use(i, lsp_env_value(re, im));
        }
    };
    wma_float_t best;
    bool have = false;
    evaluate([&](int, wma_float_t f) {
        if (!have || f.e < best.e || (f.e == best.e && f.m > best.m)) best = f;
        have = true;
    });
    if (best.m == 0) return WMA_E_FAIL;
    // 1 / max: the mantissa taken to 32 bits, 1 + f with f in [0, 1), its
    // reciprocal 2^32 / (1 + f) interpolated from the table.
    const uint32_t top = static_cast<uint32_t>(best.m) << 1;
    const uint32_t frac = top - 0x80000000u;
    const int idx = static_cast<int>(frac >> 23);
    const uint64_t rem = frac & ((1u << 23) - 1);
    const uint64_t recip = kReciprocal[idx] - (((uint64_t{kReciprocal[idx]} - kReciprocal[idx + 1]) * rem) >> 23);
    evaluate([&](int i, wma_float_t f) {
        // rel = f.m 2^-f.e recip 2^(best.e - 62), in Q31.
        const int sh = 31 + f.e - best.e;
        const uint64_t prod = static_cast<uint64_t>(f.m) * recip;
        rel[i] = sh >= 64 ? 0 : static_cast<int32_t>(std::min<uint64_t>(prod >> sh, INT32_MAX));
    });
    return WMA_OK;
}

// The LSP envelope of the current sub-frame at E = the frame size, or the
// sub-frame's size with encoder option bit 5, for its first n frequencies.
uint32_t wma_decoder_t::lsp_envelope(int ch) {
    const int E = (fmt_.options & WMA_OPT_LSP_CURRENT) ? n_ : su_.frame_size;
    return wma_lsp_envelope(ch_[ch].lsp_codes, E, n_, lsp_env_ + ch * su_.frame_size);
}

// After a sub-frame: where its output runs, and the start-up discard. The
// sample frames left to hand out.
int wma_decoder_t::prepare_output() {
    const int n = n_;
    l1_ = std::min(p_, n);
    l2_ = std::min(n, q_);
    rise_start_ = (n - l1_) / 2;
    fall_start_ = n + (n - l2_) / 2;
    for (int c = 0; c < fmt_.channels; ++c) ch_[c].read_pos = rise_start_;
    output_ready_ = true;
    if (discard_from_l1_) {
        // After open, a stream that opens with a silent sub-frame (an
        // envelope, every channel coded, every level 0) drops two frames.
        bool silent = first_subframe_ && env_present_;
        for (int c = 0; c < fmt_.channels && silent; ++c) silent = ch_[c].coded && !ch_[c].nonzero;
        discard_ = silent ? 2 * su_.frame_size : l1_;
        discard_from_l1_ = false;
    }
    first_subframe_ = false;
    const int skip = std::min(discard_, fall_start_ - rise_start_);
    for (int c = 0; c < fmt_.channels; ++c) ch_[c].read_pos += skip;
    discard_ -= skip;
    return fall_start_ - rise_start_ - skip;
}

// The windowed fall of channel c's finished sub-frame goes to the overlap
// store, in whole PCM steps, 17 bits.
uint32_t wma_decoder_t::store_fall(int c) {
    const int n = n_;
    const int N = su_.frame_size;
    const int nch = fmt_.channels;
    const int32_t* w = window_of(l2_);
    const int32_t* x = spectrum(c);
    for (int j = 0; j < l2_; ++j) {
        const int i = fall_start_ + j;
        const int32_t y = i < 3 * n / 2 ? x[3 * n / 2 - 1 - i] : x[i - 3 * n / 2];
        const int64_t v = ((int64_t{y} * w[l2_ - 1 - j]) >> 33) >> 3;
        overlap_write(nch, c, j, N, static_cast<int>(std::clamp<int64_t>(v, -65536, 65535)));
    }
    return WMA_OK;
}

int wma_decoder_t::emit(int16_t* pcm, int16_t* pcm2, int count) {
    if (!output_ready_ || count <= 0) return 0;
    const int nch = fmt_.channels;
    const int cnt = std::min(count, fall_start_ - ch_[0].read_pos);
    if (cnt <= 0) return 0;
    for (int c = 0; c < nch; ++c) {
        if (pcm2) (this->*emit_channel_)(c, c == 0 ? pcm : pcm2, 1, cnt);
        else (this->*emit_channel_)(c, pcm + c, nch, cnt);
    }
    return cnt;
}

// One channel's next cnt samples from its read position: the rise
// overlap-added with the stored fall, then the flat part.
int wma_decoder_t::emit_windowed(int c, int16_t* dst, int stride, int cnt) {
    const int nch = fmt_.channels;
    const int N = su_.frame_size;
    const int n = n_;
    const int32_t* w = window_of(l1_);
    const int rise_end = rise_start_ + l1_;
    const int32_t* x = spectrum(c);
    int pos = ch_[c].read_pos;
    for (int t = 0; t < cnt; ++t, ++pos) {
        const int32_t y = pos < n / 2 ? -x[n / 2 + pos] : x[3 * n / 2 - 1 - pos];
        int64_t v;
        if (pos < rise_end) {
            const int j = pos - rise_start_;
            v = (((int64_t{y} * w[j]) >> 33) + 8 * int64_t{overlap_read(nch, c, j, N)}) >> 3;
        } else {
            v = y >> kUnitBits;
        }
        dst[t * stride] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
    }
    ch_[c].read_pos = pos;
    return cnt;
}

}  // namespace wma
