// AC-3 decoder: instance and function table, frame loop with CRC checks,
// bit-stream parsing, parametric bit allocation, mantissas, reconstruction,
// downmix, inverse transform, windowing and 16-bit output.
//
// Fixed-point formats used throughout:
//   mantissas      Q31 fractions
//   gains          {m, sh}: value = m / 2^30 * 2^sh, m normalised to [2^30, 2^31)
//   coefficients   Q24 (1.0 = 1 << 24), also the transform's working format
//   matrix         Q14 (16384 = 1.0)
//   window/twiddle Q31
#include "codecs/ac3/ac3_decoder.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codecs/ac3/ac3_tables.hpp"

// Hot loops that GCC unrolls: the loop control is a large share of their
// short bodies.
#if defined(__GNUC__) && !defined(__clang__)
#define AC3_UNROLLED [[gnu::optimize("unroll-loops")]]
#define AC3_UNROLLED_SCALAR [[gnu::optimize("unroll-loops", "no-tree-slp-vectorize")]]
#else
#define AC3_UNROLLED
#define AC3_UNROLLED_SCALAR
#endif

namespace ac3 {

namespace {

constexpr int kCpl = 5;  // parse index of the coupling channel
constexpr int kLfe = 6;  // parse index of the LFE channel
constexpr int kMaxCplSub = 18;
constexpr int kSlots = 6;
constexpr uint32_t kMaxFrameWords = 1920;

// Canonical channel positions.
enum { P_L = 0, P_C = 1, P_R = 2, P_LS = 3, P_RS = 4, P_LFE = 5 };

constexpr int kNfchans[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// Canonical position of each coded full-bandwidth channel by acmod.
constexpr int kCodedPos[8][5] = {
    {P_L, P_R}, {P_C}, {P_L, P_R}, {P_L, P_C, P_R}, {P_L, P_R, P_LS},
    {P_L, P_C, P_R, P_LS}, {P_L, P_R, P_LS, P_RS}, {P_L, P_C, P_R, P_LS, P_RS}};
// Output channels of each output configuration (LFE last).
constexpr int kOrder[8][6] = {{P_L, P_R, P_LFE}, {P_C, P_LFE}, {P_L, P_R, P_LFE}, {P_L, P_C, P_R, P_LFE},
                              {P_L, P_R, P_LS, P_LFE}, {P_L, P_C, P_R, P_LS, P_LFE},
                              {P_L, P_R, P_LS, P_RS, P_LFE}, {P_L, P_C, P_R, P_LS, P_RS, P_LFE}};
constexpr int kOrderLen[8] = {3, 2, 3, 4, 4, 5, 5, 6};

// Mix levels, Q14.
constexpr int32_t kCentreLevel[4] = {11585, 9742, 8192, 9742};
constexpr int32_t kSurroundLevel[4] = {11585, 8192, 0, 8192};
constexpr int32_t kExtLevel[8] = {23170, 19484, 16384, 13777, 11585, 9742, 8192, 0};
constexpr int32_t kHalfRoot2 = 11585;
constexpr int32_t kUnity = 16384;
constexpr int32_t kLog2Of11dB = 7509;  // 11 dB as log2 with 12 fraction bits

int32_t front_gain(int code) {
    static constexpr int32_t g[4] = {8192, 9742, 11585, 13777};
    return code < 4 ? g[code] : 16384;
}

// Karaoke level sets: V1 level, V1 pan, V2 level, V2 pan, M level, M pan.
constexpr float kKaraokeSets[4][6] = {
    {0, 0, 0, 0, 1.0f, 0}, {1.0f, 0, 0, 0, 1.0f, 0}, {0, 0, 1.0f, 0, 1.0f, 0}, {1.0f, 1.0f, 1.0f, -1.0f, 1.0f, 0}};

int32_t sat32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// (a * b) >> 31, rounded, for a Q31 factor.
inline int64_t mul31(int64_t a, int32_t b) { return (a * b + (int64_t{1} << 30)) >> 31; }

struct gain_t {
    int64_t m = int64_t{1} << 30;  // Q30
    int sh = 0;
};

// Brings |m| into [2^30, 2^31), m halved toward zero or doubled as often as
// needed, in one shift of the magnitude.
void normalise(gain_t& g) {
    if (g.m == 0) return;
    const bool neg = g.m < 0;
    uint64_t mag = neg ? 0 - static_cast<uint64_t>(g.m) : static_cast<uint64_t>(g.m);
    const int bits = 64 - __builtin_clzll(mag);  // |m| < 2^bits
    if (bits > 31) {
        mag >>= bits - 31;
        g.sh += bits - 31;
    } else {
        mag <<= 31 - bits;
        g.sh -= 31 - bits;
    }
    g.m = neg ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
}

// Q31 mantissa, exponent and gain -> Q24 coefficient.
inline int32_t scale_coef(int32_t mant, int exp, const gain_t& g) {
    int64_t p = int64_t{mant} * g.m;
    int shift = 37 + exp - g.sh;
    if (shift >= 63) return 0;
    if (shift <= 0) return p == 0 ? 0 : (p > 0 ? INT32_MAX : INT32_MIN);
    return sat32((p + (int64_t{1} << (shift - 1))) >> shift);
}

// Fields are read most significant bit first from a private copy of the
// frame's words, padded with zero words so that a read never needs a bounds
// check (bits past the frame read as zero).
struct bitreader_t {
    static constexpr uint32_t kPad = 16;
    uint8_t buf[2 * kMaxFrameWords + kPad] = {};  // the frame's bytes, big-endian
    uint32_t count = 0;  // bytes copied
    uint32_t pos = 0;    // bit position

    void load(const uint16_t* words, uint32_t n) {
        n = std::min(n, kMaxFrameWords);
        for (uint32_t i = 0; i < n; ++i) {
            buf[2 * i] = static_cast<uint8_t>(words[i] >> 8);
            buf[2 * i + 1] = static_cast<uint8_t>(words[i]);
        }
        // Clear what an earlier, longer frame left behind up to the padding.
        uint32_t old = count;
        if (old > 2 * n) std::memset(buf + 2 * n, 0, old - 2 * n);
        count = 2 * n;
        pos = 0;
    }
    // n = 1..32
    uint32_t get(unsigned n) {
        uint32_t bi = pos >> 3;
        if (bi > 2 * kMaxFrameWords) bi = 2 * kMaxFrameWords;  // reads the zero padding
        uint64_t v;
        std::memcpy(&v, buf + bi, sizeof v);
        v = __builtin_bswap64(v) << (pos & 7);
        pos += n;
        return static_cast<uint32_t>(v >> (64 - n));
    }
    bool bit() { return get(1) != 0; }
    void skip(uint32_t n) { pos += n; }
};

// A bit window over a bitreader_t for the mantissas: 16 to 64 bits held in a
// word, left-aligned, refilled 32 bits at a time, so that a field takes a
// compare and two shifts. Fields are 1..16 bits. Reads past the frame take
// the zero padding, as the reader's do; commit() moves the reader on by the
// bits taken.
struct bitwin_t {
    const uint8_t* buf;
    uint64_t cache;
    uint32_t next;   // byte to load next
    uint32_t start;  // the reader's position on entry
    int bits;        // valid bits in cache
    uint32_t loaded; // bits loaded since entry

    static uint32_t clamp(uint32_t byte) { return byte > 2 * kMaxFrameWords ? 2 * kMaxFrameWords : byte; }
    explicit bitwin_t(const bitreader_t& br) : buf(br.buf), start(br.pos) {
        const uint32_t b0 = clamp(br.pos >> 3);
        uint64_t v;
        std::memcpy(&v, buf + b0, sizeof v);
        cache = __builtin_bswap64(v) << (br.pos & 7);
        bits = 64 - static_cast<int>(br.pos & 7);
        loaded = static_cast<uint32_t>(bits);
        next = b0 + 8;
    }
    void refill() {
        if (bits < 16) {
            uint32_t w;
            std::memcpy(&w, buf + clamp(next), sizeof w);
            cache |= static_cast<uint64_t>(__builtin_bswap32(w)) << (32 - bits);
            bits += 32;
            loaded += 32;
            next += 4;
        }
    }
    uint32_t get(unsigned n) {
        refill();
        const uint32_t v = static_cast<uint32_t>(cache >> (64 - n));
        cache <<= n;
        bits -= static_cast<int>(n);
        return v;
    }
    // A field read as a two's complement number of n bits.
    int64_t get_signed(unsigned n) {
        refill();
        const int64_t v = static_cast<int64_t>(cache) >> (64 - n);
        cache <<= n;
        bits -= static_cast<int>(n);
        return v;
    }
    void commit(bitreader_t& br) const { br.pos = start + loaded - static_cast<uint32_t>(bits); }
};

struct frame_rec_t {
    uint16_t sync, crc1;
    int fscod, frmsizecod, frame_words;
    int bsid, bsmod, acmod, cmixlev, surmixlev, dsurmod, lfeon;
    int dialnorm, compre, compr, langcode, audprodie, mixlevel, roomtyp;
    int dialnorm2, compr2e, compr2, langcod2e, audprodi2e, mixlevel2, roomtyp2;
    int copyrightb, origbs;
    int xbsi1e, dmixmod, ltrtcmixlev, ltrtsurmixlev, lorocmixlev, lorosurmixlev;
    int xbsi2e, dsurexmod, dheadphonmod, adconvtyp, xbsi2, encinfo;
    int timecod1e, timecod1, timecod2e, timecod2;
    int addbsie, addbsil;
    uint8_t langcod, langcod2;
    uint8_t addbsi[64];
    int nfchans, nchans, shift;
};

struct chan_t {
    int blksw, dithflag;
    int chincpl, cplcoe, mstrcplco;
    int cplcoexp[kMaxCplSub], cplcomant[kMaxCplSub];
    int expstr, bwcode;
    int strtmant, endmant;
    int fsnroffst, fgaincod;
    int deltbae, deltnseg;
    uint8_t deltoffst[8], deltlen[8], deltba[8];
    uint8_t exp[256];
    // Exponents sent in this block, not yet decoded: where their groups
    // start in the frame, the strategy, the absolute exponent, the group
    // count and the first bin they fill.
    bool exp_pending;
    uint32_t exp_pos;
    int exp_strategy, exp_abs, exp_ngrps, exp_first;
    uint8_t bap[256];
    bool ba_dirty;  // the bap must be computed again (new exponents or parameters)
    // The gain per exponent of unpack_channel, then (from kDitherGains on)
    // the same with the full-rate dither level folded in, for the gain
    // mantissa gexp_m (0: none yet) and shift base gexp_base: kept from block
    // to block while the gain stays. One array, so that both are reached
    // from one address.
    int64_t gexp_m;
    int gexp_base;
    int64_t gexp[50];
};
constexpr int kDitherGains = 25;

// The work area: what a block computes from the stream before it reaches the
// output buffers. It lies beside the instance, never inside it.
struct work_t {
    int32_t coef[7][256];     // Q24 per parse index
    int32_t cpl_mant[256];    // raw coupling mantissas, Q31
    int32_t sum[6][2][256];   // coefficient sums per output position and block length
};

struct instance_t {
    const ac3_fxns_t* fxns;  // must stay first
    // parameters
    int karaoke_set, compression, lfe_out, out_config, out_channels, stereo_mode, dual_mono;
    int32_t stored_word;
    int16_t pcm_scale, cut_scale, boost_scale;  // Q13
    int16_t channel_map[6];
    int32_t aux_word;
    ac3_block_hook_t hook;
    int16_t* out;
    int16_t* out_start;
    int32_t error;
    int blocks_done;
    uint16_t dither;
    bool first_frame_done;
    int prev_acmod, prev_lfe;
    int state_words[4];  // set up by init (the first to -1); kept for the interface, not read

    // frame and block parsing
    frame_rec_t fr;
    ac3_frame_summary_t summary;
    bitreader_t br;
    int block_state;
    chan_t ch[7];
    int dynrng[2];  // d-form, integer field at bit 12
    int cplinu, cplbegf, cplendf, ncplsub, ncplbnd, phsflginu;
    uint8_t cplbndstrc[kMaxCplSub];
    uint8_t cplband_of_sub[kMaxCplSub];
    uint8_t phsflg[kMaxCplSub];
    int16_t corr_v[kMaxCplSub];  // per-band level-correction value (none carried by A/52 streams)
    int rematflg[4];
    int sdcycod, fdcycod, sgaincod, dbpbcod, floorcod;
    int csnroffst, cplfleak, cplsleak;
    uint32_t block_pos[6];  // bit position of each audio block in the frame

    // downmix
    int32_t matrix[6][6];  // [output][coded position], Q14
    bool overload;
    bool karaoke;
    int32_t pre_mag[7];  // matrix magnitude already in a channel's coefficients (kUnity: none)
    // How each coded position is mixed, from the matrix (see plan_mix).
    struct mix_group_t {
        int32_t mag;          // the magnitude its outputs take it with
        int n;                // outputs
        uint8_t out[6];
        bool negate[6];
    };
    struct mix_plan_t {
        int n;                // groups; 0 when the position reaches no output
        int32_t common;       // common_magnitude of the position
        mix_group_t group[6];
    } plan[6];

    // reconstruction
    work_t* work;             // the work area: a memory record of its own
    int32_t* sum_src[6][2];   // the sum in use (a channel's own coefficients, or sum[][]), null when none
    // Transform outputs per output position (written: the buffer may hold
    // non-zero words), and the delay store each output's next block overlaps:
    // the second half of its last windowed buffer.
    int32_t outbuf[6][256];
    bool written[6];
    int32_t delay[6][128];

    // grouped mantissa readers
    const int32_t *g1, *g2, *g4;  // the next value of the current group (kGroupEnd when used up)
};

instance_t g_instance;
work_t g_work;
std::atomic<const char*> g_last_report{nullptr};  // decoders in any thread report here
// The constant tables, built once before first use (the hot loops read them
// through this reference rather than through the once-guarded accessor).
const tables_t& T = ac3_tables_get();

void report(const char* msg, int severity) {
    (void)severity;
    g_last_report.store(msg, std::memory_order_relaxed);  // the decoder prints nothing
}

instance_t* self(ialg_obj_t* o) { return reinterpret_cast<instance_t*>(o); }

// ---------------------------------------------------------------- CRC

// t[0]: the remainder of a byte; t[z]: that of a byte followed by z zero
// bytes, so that a 16-bit word x (remainder xor input) gives
// t[1][x >> 8] ^ t[0][x & 255], and W words x_0 .. x_(W-1) give the
// exclusive or of t[2 (W - j) - 1][x_j >> 8] ^ t[2 (W - j) - 2][x_j & 255]
// (the remainder is linear in its input).
struct crc_table_t {
    uint16_t t[16][256];
    crc_table_t() {
        for (int i = 0; i < 256; ++i) {
            uint16_t r = static_cast<uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k) r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x8005 : r << 1);
            t[0][i] = r;
        }
        // A further zero byte: the low byte moves up, the high one is reduced.
        auto next = [this](uint16_t v) { return static_cast<uint16_t>(((v & 0xFF) << 8) ^ t[0][v >> 8]); };
        for (int z = 1; z < 16; ++z)
            for (int i = 0; i < 256; ++i) t[z][i] = next(t[z - 1][i]);
    }
};
const crc_table_t kCrc;

// The remainder after W more words.
template <int W>
[[gnu::always_inline]] inline uint16_t crc_words(const uint16_t* words, uint16_t crc) {
    unsigned r = 0;
    for (int j = 0; j < W; ++j) {
        const unsigned x = j == 0 ? crc ^ words[0] : words[j];
        r ^= kCrc.t[2 * (W - j) - 1][x >> 8] ^ kCrc.t[2 * (W - j) - 2][x & 0xFF];
    }
    return static_cast<uint16_t>(r);
}

}  // namespace

uint16_t ac3_crc(const uint16_t* words, uint32_t count, uint16_t crc) {
    uint32_t i = 0;
    for (; i + 7 < count; i += 8) crc = crc_words<8>(words + i, crc);
    if (i + 3 < count) crc = crc_words<4>(words + i, crc), i += 4;
    if (i + 1 < count) crc = crc_words<2>(words + i, crc), i += 2;
    if (i < count) crc = crc_words<1>(words + i, crc);
    return crc;
}

int ac3_frame_words(uint8_t code_byte) {
    int fscod = code_byte >> 6, code = code_byte & 63;
    if (fscod == 3 || code >= 38) return 0;
    return ac3_tables_get().frame_words[fscod][code];
}

namespace {

// ---------------------------------------------------------------- BSI

int parse_bsi(bitreader_t& br, frame_rec_t& f) {
    f = frame_rec_t{};
    f.sync = static_cast<uint16_t>(br.get(16));
    f.crc1 = static_cast<uint16_t>(br.get(16));
    f.fscod = static_cast<int>(br.get(2));
    f.frmsizecod = static_cast<int>(br.get(6));
    f.bsid = static_cast<int>(br.get(5));
    f.bsmod = static_cast<int>(br.get(3));
    f.acmod = static_cast<int>(br.get(3));
    if ((f.acmod & 1) && f.acmod != 1) f.cmixlev = static_cast<int>(br.get(2));
    if (f.acmod & 4) f.surmixlev = static_cast<int>(br.get(2));
    if (f.acmod == 2) f.dsurmod = static_cast<int>(br.get(2));
    f.lfeon = br.bit();
    f.dialnorm = static_cast<int>(br.get(5));
    if ((f.compre = br.bit())) f.compr = static_cast<int>(br.get(8));
    if ((f.langcode = br.bit())) f.langcod = static_cast<uint8_t>(br.get(8));
    if ((f.audprodie = br.bit())) {
        f.mixlevel = static_cast<int>(br.get(5));
        f.roomtyp = static_cast<int>(br.get(2));
    }
    if (f.acmod == 0) {
        f.dialnorm2 = static_cast<int>(br.get(5));
        if ((f.compr2e = br.bit())) f.compr2 = static_cast<int>(br.get(8));
        if ((f.langcod2e = br.bit())) f.langcod2 = static_cast<uint8_t>(br.get(8));
        if ((f.audprodi2e = br.bit())) {
            f.mixlevel2 = static_cast<int>(br.get(5));
            f.roomtyp2 = static_cast<int>(br.get(2));
        }
    }
    f.copyrightb = br.bit();
    f.origbs = br.bit();
    if (f.bsid == 6) {
        if ((f.xbsi1e = br.bit())) {
            f.dmixmod = static_cast<int>(br.get(2));
            f.ltrtcmixlev = static_cast<int>(br.get(3));
            f.ltrtsurmixlev = static_cast<int>(br.get(3));
            f.lorocmixlev = static_cast<int>(br.get(3));
            f.lorosurmixlev = static_cast<int>(br.get(3));
        }
        if ((f.xbsi2e = br.bit())) {
            f.dsurexmod = static_cast<int>(br.get(2));
            f.dheadphonmod = static_cast<int>(br.get(2));
            f.adconvtyp = br.bit();
            f.xbsi2 = static_cast<int>(br.get(8));
            f.encinfo = br.bit();
        }
    } else {
        if ((f.timecod1e = br.bit())) f.timecod1 = static_cast<int>(br.get(14));
        if ((f.timecod2e = br.bit())) f.timecod2 = static_cast<int>(br.get(14));
    }
    if ((f.addbsie = br.bit())) {
        f.addbsil = static_cast<int>(br.get(6));
        for (int i = 0; i <= f.addbsil; ++i) f.addbsi[i] = static_cast<uint8_t>(br.get(8));
    }
    f.nfchans = kNfchans[f.acmod];
    f.nchans = f.nfchans + f.lfeon;
    f.shift = f.bsid <= 8 ? 0 : f.bsid - 8;

    if (f.sync != 0x0B77) return kErrSync;
    if (f.bsid > 10) return kErrBsid;
    if (f.fscod == 3) return kErrSampleRate;
    if (f.frmsizecod >= 38) return kErrDataRate;
    f.frame_words = ac3_tables_get().frame_words[f.fscod][f.frmsizecod];
    return kErrNone;
}

// ---------------------------------------------------------------- downmix

void setup_downmix(instance_t& d) {
    const frame_rec_t& f = d.fr;
    auto& m = d.matrix;
    std::memset(m, 0, sizeof m);
    int conf = d.out_config;
    int fronts = f.acmod == 0 ? 2 : (f.acmod == 1 ? 1 : ((f.acmod & 1) ? 3 : 2));
    int surr = f.acmod >= 6 ? 2 : (f.acmod >= 4 ? 1 : 0);
    int out_fronts = (conf == 1) ? 1 : ((conf == 3 || conf == 5 || conf == 7) ? 3 : 2);
    int out_surr = (conf == 6 || conf == 7) ? 2 : ((conf == 4 || conf == 5) ? 1 : 0);
    bool ltrt = conf == 0;
    if (conf == 2) {
        ltrt = d.stereo_mode == 1 || d.stereo_mode == 3 || (d.stereo_mode == 0 && !(f.xbsi1e && f.dmixmod == 2));
    }
    bool ext = f.bsid == 6 && f.xbsi1e;
    int32_t clev = kCentreLevel[f.cmixlev], slev = kSurroundLevel[f.surmixlev];
    d.karaoke = f.bsmod == 7 && f.acmod >= 2;

    if (d.karaoke) {
        // Karaoke: L and R carry the accompaniment; C the guide melody M;
        // the surround positions the vocals V1 (Ls or S) and V2 (Rs). The
        // selected set gives each of V1, V2 and M a level and a pan
        // (+1 left, -1 right), applied with a constant-power pan law.
        const float* s = kKaraokeSets[d.karaoke_set & 3];
        auto put = [&](int pos, float level, float pan) {
            float gl = level * std::sqrt((1.0f + pan) / 2.0f), gr = level * std::sqrt((1.0f - pan) / 2.0f);
            auto q = [](float v) { return static_cast<int32_t>(v * 16384.0f); };
            if (out_fronts == 1) {
                m[P_C][pos] = q((gl + gr) / 2.0f);
            } else {
                m[P_L][pos] = q(gl);
                m[P_R][pos] = q(gr);
            }
        };
        if (out_fronts == 1) {
            m[P_C][P_L] = m[P_C][P_R] = kUnity / 2;
        } else {
            m[P_L][P_L] = m[P_R][P_R] = kUnity;
        }
        if (fronts == 3) put(P_C, s[4], s[5]);
        if (surr >= 1) put(P_LS, s[0], s[1]);
        if (surr == 2) put(P_RS, s[2], s[3]);
    } else if (f.acmod == 0) {
        int mode = d.dual_mono & 3;
        if (out_fronts == 1) {
            if (mode == 1) m[P_C][P_L] = kUnity;
            else if (mode == 2) m[P_C][P_R] = kUnity;
            else m[P_C][P_L] = m[P_C][P_R] = kUnity / 2;
        } else if (out_fronts == 2) {
            if (mode == 0) m[P_L][P_L] = m[P_R][P_R] = kUnity;
            else if (mode == 1) m[P_L][P_L] = m[P_R][P_L] = kUnity / 2;
            else if (mode == 2) m[P_L][P_R] = m[P_R][P_R] = kUnity / 2;
            else m[P_L][P_L] = m[P_R][P_L] = m[P_L][P_R] = m[P_R][P_R] = kUnity / 2;
        } else {
            if (mode == 0) m[P_L][P_L] = m[P_R][P_R] = kUnity;
            else if (mode == 1) m[P_C][P_L] = kUnity;
            else if (mode == 2) m[P_C][P_R] = kUnity;
            else m[P_C][P_L] = m[P_C][P_R] = kUnity / 2;
        }
    } else if (conf == 1) {
        if (fronts == 1) m[P_C][P_C] = kUnity;
        else m[P_C][P_L] = m[P_C][P_R] = kUnity / 2;
        if (fronts == 3) m[P_C][P_C] = clev / 2;
        if (surr == 1) m[P_C][P_LS] = slev / 2;
        if (surr == 2) m[P_C][P_LS] = m[P_C][P_RS] = slev / 2;
    } else if (conf == 0 || conf == 2) {
        if (ltrt) {
            int32_t g = ext ? front_gain(f.ltrtcmixlev) : kUnity;
            if (fronts == 1) {
                m[P_L][P_C] = m[P_R][P_C] = kHalfRoot2;
            } else {
                m[P_L][P_L] = m[P_R][P_R] = fronts == 3 ? g : kUnity;
                if (fronts == 3) m[P_L][P_C] = m[P_R][P_C] = ext ? (g * kExtLevel[f.ltrtcmixlev]) >> 14 : kHalfRoot2;
            }
            int32_t k = kHalfRoot2;
            if (ext) k = fronts == 3 ? (kExtLevel[f.ltrtsurmixlev] * g) >> 14 : kExtLevel[f.ltrtsurmixlev];
            if (surr == 1) {
                m[P_L][P_LS] = -k;
                m[P_R][P_LS] = k;
            } else if (surr == 2) {
                m[P_L][P_LS] = m[P_L][P_RS] = -k;
                m[P_R][P_LS] = m[P_R][P_RS] = k;
            }
        } else {
            int32_t g = ext ? front_gain(f.lorocmixlev) : kUnity;
            if (fronts == 1) {
                m[P_L][P_C] = m[P_R][P_C] = kHalfRoot2;
            } else {
                m[P_L][P_L] = m[P_R][P_R] = fronts == 3 ? g : kUnity;
                if (fronts == 3) m[P_L][P_C] = m[P_R][P_C] = ext ? (g * kExtLevel[f.lorocmixlev]) >> 14 : clev;
            }
            int32_t s = slev;
            if (ext) s = fronts == 3 ? (kExtLevel[f.lorosurmixlev] * g) >> 14 : kExtLevel[f.lorosurmixlev];
            if (surr == 1) {
                m[P_L][P_LS] = m[P_R][P_LS] = (s * kHalfRoot2) >> 14;
            } else if (surr == 2) {
                m[P_L][P_LS] = s;
                m[P_R][P_RS] = s;
            }
        }
    } else {
        // Outputs with surround channels or three fronts.
        if (out_fronts == 2) {
            if (fronts == 1) m[P_L][P_C] = m[P_R][P_C] = kHalfRoot2;
            else m[P_L][P_L] = m[P_R][P_R] = kUnity;
            if (fronts == 3) m[P_L][P_C] = m[P_R][P_C] = clev;
        } else {
            if (fronts == 1) m[P_C][P_C] = kUnity;
            else m[P_L][P_L] = m[P_R][P_R] = kUnity;
            if (fronts == 3) m[P_C][P_C] = kUnity;
        }
        if (out_surr == 0) {
            if (surr == 1) m[P_L][P_LS] = m[P_R][P_LS] = (slev * kHalfRoot2) >> 14;
            if (surr == 2) {
                m[P_L][P_LS] = slev;
                m[P_R][P_RS] = slev;
            }
        } else if (out_surr == 1) {
            if (surr == 1) m[P_LS][P_LS] = kUnity;
            if (surr == 2) m[P_LS][P_LS] = m[P_LS][P_RS] = slev;
        } else {
            if (surr == 1) m[P_LS][P_LS] = m[P_RS][P_LS] = kHalfRoot2;
            if (surr == 2) {
                m[P_LS][P_LS] = kUnity;
                m[P_RS][P_RS] = kUnity;
            }
        }
    }
    if (f.lfeon && d.lfe_out) m[P_LFE][P_LFE] = kUnity;

    d.overload = d.karaoke;
    for (int o = 0; o < 6; ++o) {
        int32_t sum = 0;
        for (int c = 0; c < 6; ++c) sum += m[o][c] < 0 ? -m[o][c] : m[o][c];
        if (sum > kUnity) d.overload = true;
    }
}

// ---------------------------------------------------------------- gains

gain_t channel_gain(const instance_t& d, int index) {
    const frame_rec_t& f = d.fr;
    bool second = f.acmod == 0 && index == 1;
    int dyn = d.dynrng[second ? 1 : 0];
    int compre = second ? f.compr2e : f.compre;
    int compr = (second ? f.compr2 : f.compr) << 8;
    if (compr & 0x8000) compr -= 0x10000;  // the code's integer field is signed
    int dialnorm = second ? f.dialnorm2 : f.dialnorm;

    int32_t a;  // log2 gain with the integer field at bit 12, linear fraction below
    if (d.compression == 3) {
        if (compre) a = (compr != 0 ? compr : dyn) + kLog2Of11dB;
        else a = d.overload ? dyn - kLog2Of11dB : dyn;
    } else {
        // The line modes apply the scaled word in the same units as the RF
        // mode: at scale 1.0 a code gives the gain the standard gives it
        // (0x20 doubles, 0xE0 halves). Taking (scale x d) << 1 here would
        // halve the integer field, so that +6 dB came out as x1.5 and -6 dB
        // as x0.75.
        int32_t scale = dyn <= 0 ? d.cut_scale : d.boost_scale;
        a = (scale * dyn) >> 13;
        if (d.compression == 2 && d.overload && dyn <= 0) a = dyn;
        if ((d.compression == 0 || d.compression == 1) && d.overload) a -= kLog2Of11dB;
    }
    gain_t g;
    g.m = (int64_t{1} << 30) | (int64_t{a & 0xFFF} << 18);
    g.sh = a >> 12;
    if (d.compression != 0) {
        g.m = (g.m * T.dialnorm_gain[dialnorm & 31]) >> 30;
    }
    g.m = (g.m * d.pcm_scale) >> 13;
    normalise(g);
    return g;
}

// ---------------------------------------------------------------- bit allocation

// The log-addition correction by |a - b| >> 1 over every value it can take
// (the band sums stay within 0..4608), zero from 256 on, so that no clamping
// is needed.
struct log_add_wide_t {
    uint8_t v[2560];
    log_add_wide_t() {
        for (int i = 0; i < 2560; ++i) v[i] = i < 256 ? T.log_add[i] : 0;
    }
};
const log_add_wide_t kLogAddWide;

inline int logadd(int a, int b) {
    const int c = a - b;
    return (c >= 0 ? a : b) + kLogAddWide.v[(c < 0 ? -c : c) >> 1];
}

// One step of a band's sum in one lookup: a bin of exponent e has the
// density psd = 3072 - 128 e, so with x = v + 128 e (v the sum so far, 0..4608,
// and v - psd = x - 3072), logadd(v, psd) is max(x, 3072) plus the correction
// by |x - 3072| >> 1, less 128 e; x is 0..7680.
struct band_step_t {
    static constexpr int kSize = 4608 + 128 * 24 + 1;
    uint16_t v[kSize];
    band_step_t() {
        for (int x = 0; x < kSize; ++x) v[x] = static_cast<uint16_t>(logadd(x, 3072));
    }
};
const band_step_t kBandStep;

int lowcomp_step(int a, int b0, int b1, int bin) {
    if (bin < 7) {
        if (b0 + 256 == b1) a = 384;
        else if (b0 > b1) a = std::max(0, a - 64);
    } else if (bin < 20) {
        if (b0 + 256 == b1) a = 320;
        else if (b0 > b1) a = std::max(0, a - 64);
    } else {
        a = std::max(0, a - 128);
    }
    return a;
}

// The bap by address a = (psd - mask) >> 5 over every value it can take, the
// clamping to 0..63 built in: psd is 0..3072 and the mask (rounded, plus the
// floor) -2048..8912, so the address is -279..160. Address a is at
// kZero - a, so that a bin's 4 exp is added to the address of its band.
struct bap_wide_t {
    static constexpr int kZero = 200;
    uint8_t v[512];
    bap_wide_t() {
        for (int i = 0; i < 512; ++i) v[i] = T.bap_of[std::min(63, std::max(0, kZero - i))];
    }
};
const bap_wide_t kBapWide;

// Computes the bap of bins [start, end) of one channel. Returns an error code.
AC3_UNROLLED int bit_allocate(const instance_t& d, int index, int start, int end, uint8_t* bap) {
    const tables_t& t = T;
    const chan_t& c = d.ch[index];
    const frame_rec_t& f = d.fr;
    // A delta segment reaching past band 49 is refused whatever range the
    // channel covers (an empty coupling range too).
    if (c.deltbae == 0 || c.deltbae == 1) {
        int band = 0;
        for (int seg = 0; seg < c.deltnseg; ++seg) {
            band += c.deltoffst[seg];
            if (c.deltlen[seg] > 0 && band + c.deltlen[seg] - 1 > kBands - 1) return kErrDeltaBa;
            band += c.deltlen[seg];
        }
    }
    if (end <= start) return kErrNone;
    int sdecay = kSlowDecay[d.sdcycod] >> f.shift;
    int fdecay = kFastDecay[d.fdcycod] >> f.shift;
    int sgain = kSlowGain[d.sgaincod];
    int dbknee = kDbPerBit[d.dbpbcod];
    int floor = kFloor[d.floorcod];
    int fgain = kFastGain[c.fgaincod];
    int snroffset = ((d.csnroffst - 15) << 4) + c.fsnroffst;
    snroffset <<= 2;

    // The power spectral density of a bin is 3072 - 128 exp; bands below 28
    // hold one bin each.
    const uint8_t* const exp = c.exp;
    int bndpsd[kBands], excite[kBands];
    int j = start, k = t.bin_to_band[start];
    for (; j < end && j < 28; ++j, ++k) bndpsd[k] = 3072 - (exp[j] << 7);
    while (j < end) {
        const int lastbin = std::min<int>(t.band_start[k + 1], end);
        int v = 3072 - (exp[j++] << 7);
        for (; j < lastbin; ++j) {
            const int e128 = exp[j] << 7;
            v = kBandStep.v[v + e128] - e128;
        }
        bndpsd[k++] = v;
    }

    int bndstrt = t.bin_to_band[start], bndend = t.bin_to_band[end - 1] + 1;
    int begin, fastleak = 0, slowleak = 0;
    bool lfe = index == kLfe;
    if (bndstrt == 0) {
        int lowcomp = lowcomp_step(0, bndpsd[0], bndpsd[1], 0);
        excite[0] = bndpsd[0] - fgain - lowcomp;
        lowcomp = lowcomp_step(lowcomp, bndpsd[1], bndpsd[2], 1);
        excite[1] = bndpsd[1] - fgain - lowcomp;
        begin = 7;
        for (int bin = 2; bin < 7; ++bin) {
            if (!(lfe && bin == 6)) lowcomp = lowcomp_step(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak = bndpsd[bin] - fgain;
            slowleak = bndpsd[bin] - sgain;
            excite[bin] = fastleak - lowcomp;
            if (!(lfe && bin == 6) && bndpsd[bin] <= bndpsd[bin + 1]) {
                begin = bin + 1;
                break;
            }
        }
        for (int bin = begin; bin < std::min(bndend, 22); ++bin) {
            if (!(lfe && bin == 6)) lowcomp = lowcomp_step(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
            slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
            excite[bin] = std::max(fastleak - lowcomp, slowleak);
        }
        begin = 22;
    } else {
        begin = bndstrt;
        fastleak = (d.cplfleak << 8) + 768;
        slowleak = (d.cplsleak << 8) + 768;
    }
    // The delta of each band, checked before any bap is written.
    int band_delta[kBands];
    bool deltas = false;
    if (c.deltbae == 0 || c.deltbae == 1) {
        int band = 0;
        for (int seg = 0; seg < c.deltnseg; ++seg) {
            band += c.deltoffst[seg];
            const int delta = kDeltaBa[c.deltba[seg]];
            for (int n = 0; n < c.deltlen[seg]; ++n, ++band) {
                if (band > kBands - 1) return kErrDeltaBa;
                if (band < bndstrt || band >= bndend) continue;
                if (!deltas) std::fill(band_delta + bndstrt, band_delta + bndend, 0);
                deltas = true;
                band_delta[band] += delta;
            }
        }
    }
    // Band by band from here: the excitation (the leaks from band begin on),
    // the masking curve and the bap of the band's bins. The bap of a bin is
    // that of address (psd - mask) >> 5, which is ((3072 - mask) >> 5) - 4 exp
    // exactly (128 exp is a whole multiple of 32).
    const int16_t* const hearing = t.hearing[f.fscod];
    const int hearing_shift = f.shift;
    auto band_bap = [&](int band, int ex) {
        if (bndpsd[band] < dbknee) ex += (dbknee - bndpsd[band]) >> 2;
        int mk = std::max<int>(ex, hearing[band >> hearing_shift]);
        if (deltas) mk += band_delta[band];
        mk -= snroffset + floor;
        if (mk < 0) mk = 0;
        mk = (mk & 0x1FE0) + floor;
        return kBapWide.v + kBapWide.kZero - ((3072 - mk) >> 5);
    };
    // Bands below 28 hold one bin (band k is bin k); below begin their
    // excitation is already known.
    k = bndstrt;
    for (; k < bndend && k < begin; ++k) bap[k] = band_bap(k, excite[k])[4 * exp[k]];
    for (; k < bndend && k < 28; ++k) {
        fastleak = std::max(fastleak - fdecay, bndpsd[k] - fgain);
        slowleak = std::max(slowleak - sdecay, bndpsd[k] - sgain);
        bap[k] = band_bap(k, std::max(fastleak, slowleak))[4 * exp[k]];
    }
    j = std::max(start, 28);
    for (; k < bndend; ++k) {
        fastleak = std::max(fastleak - fdecay, bndpsd[k] - fgain);
        slowleak = std::max(slowleak - sdecay, bndpsd[k] - sgain);
        const uint8_t* const bap_at = band_bap(k, std::max(fastleak, slowleak));
        const int lastbin = std::min<int>(t.band_start[k + 1], end);
        for (; j < lastbin; ++j) bap[j] = bap_at[4 * exp[j]];
    }
    return kErrNone;
}

// ---------------------------------------------------------------- exponents

// The three exponent steps (-2..2) of each 7-bit group code, then the
// lowest of the three running sums lo (0 or less) and 24 - (highest - lo):
// the exponents from e stay within 0..24 when e + lo is 0..that.
struct exp_delta_t {
    int8_t d[128][5];
    exp_delta_t() {
        for (int c = 0; c < 128; ++c) {
            int sum = 0, lo = 0, hi = 0;
            for (int n = 0; n < 3; ++n) {
                d[c][n] = static_cast<int8_t>((T.exp_group[c] >> (4 * n) & 15) - 2);
                sum += d[c][n];
                lo = std::min(lo, sum);
                hi = std::max(hi, sum);
            }
            d[c][3] = static_cast<int8_t>(lo);
            d[c][4] = static_cast<int8_t>(24 - (hi - lo));
        }
    }
};
const exp_delta_t kExpDelta;

// Reads the exponent groups of one channel into exp[first..]. Returns false
// on a negative group count.
AC3_UNROLLED bool read_exponents(bitreader_t& br, int strategy, int absexp, int ngrps, uint8_t* exp, int first) {
    if (ngrps < 0) return false;
    const tables_t& t = T;
    const int reps = strategy == 1 ? 1 : (strategy == 2 ? 2 : 4);
    // Groups that would pass the last bin (no valid stream sends them) are
    // skipped.
    const int skipped = std::max(0, ngrps - (256 - first) / (3 * reps));
    ngrps -= skipped;
    int e = absexp;
    uint8_t* out = exp + first;
    bitwin_t win(br);
    for (int g = 0; g < ngrps; ++g) {
        const unsigned code = win.get(7);
        const int8_t* delta = kExpDelta.d[code];
        if (static_cast<unsigned>(e + delta[3]) <= static_cast<unsigned>(delta[4])) {
            // The group's three exponents stay within 0..24: no clamping.
            const int e0 = e + delta[0], e1 = e0 + delta[1], e2 = e1 + delta[2];
            e = e2;
            const uint8_t v[3] = {static_cast<uint8_t>(e0), static_cast<uint8_t>(e1), static_cast<uint8_t>(e2)};
            for (int n = 0; n < 3; ++n) {
                if (reps == 1) {
                    *out++ = v[n];
                } else if (reps == 2) {
                    out[0] = out[1] = v[n];
                    out += 2;
                } else {
                    out[0] = out[1] = out[2] = out[3] = v[n];
                    out += 4;
                }
            }
            continue;
        }
        const int digits = t.exp_group[code];
        for (int n = 0; n < 3; ++n) {
            e += (digits >> (4 * n) & 15) - 2;
            const uint8_t v = static_cast<uint8_t>(e < 0 ? 0 : (e > 24 ? 24 : e));
            if (reps == 1) {
                *out++ = v;
            } else if (reps == 2) {
                out[0] = out[1] = v;
                out += 2;
            } else {
                out[0] = out[1] = out[2] = out[3] = v;
                out += 4;
            }
        }
    }
    win.commit(br);
    br.skip(static_cast<uint32_t>(7 * skipped));
    return true;
}

// ---------------------------------------------------------------- mantissas

// Dither level of a bin as a Q31 factor (streams with a reduced sample rate
// lower it by band).
inline int32_t dither_scale(int shift, int bin) {
    if (shift == 1 && bin >= 37) return 0x2CCCCCCD;
    if (shift == 2) return bin < 29 ? 0x40000000 : (bin < 37 ? 0x2CCCCCCD : 0x0CCCCCCD);
    return 0x5A82799A;
}

// The next dither value times a Q31 scale from the generator state st.
[[gnu::always_inline]] inline int32_t dither_value(uint16_t& st, int32_t scale) {
    int32_t t1 = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(st) * 0xBB75u));  // * -17547
    int32_t t2 = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(t1) * 0xBB75u));
    st = static_cast<uint16_t>(t2);
    // 2 x high word of ((t1 + t2) << 15) x scale; |t1 + t2| <= 2^16 keeps it
    // within 31 bits.
    return static_cast<int32_t>(((int64_t{t1} + t2) * scale >> 17) * 2);
}

// The mantissa values of every group code of the grouped quantisers, in
// stream order, each group closed by kGroupEnd (codes past the last valid one
// are clamped to it by the reader), and the single quantisers' values with
// their unused last code as 0. No level is kGroupEnd (-1.0), so a group
// reader needs only a pointer to its next value.
constexpr int32_t kGroupEnd = INT32_MIN;
const int32_t kNoGroup[1] = {kGroupEnd};  // a used-up group: the start of each block
struct grouped_t {
    int32_t l3[27][4], l5[125][4], l11[121][3];
    int32_t l7[8], l15[16];
    grouped_t() {
        for (int g = 0; g < 27; ++g) {
            for (int i = 0; i < 3; ++i) l3[g][i] = T.level3[T.group3[g] >> (4 * i) & 15];
            l3[g][3] = kGroupEnd;
        }
        for (int g = 0; g < 125; ++g) {
            for (int i = 0; i < 3; ++i) l5[g][i] = T.level5[T.group5[g] >> (4 * i) & 15];
            l5[g][3] = kGroupEnd;
        }
        for (int g = 0; g < 121; ++g) {
            for (int i = 0; i < 2; ++i) l11[g][i] = T.level11[T.group11[g] >> (4 * i) & 15];
            l11[g][2] = kGroupEnd;
        }
        for (int v = 0; v < 8; ++v) l7[v] = v < 7 ? T.level7[v] : 0;
        for (int v = 0; v < 16; ++v) l15[v] = v < 15 ? T.level15[v] : 0;
    }
};
const grouped_t kGrouped;

// The mantissa reader of a block: the bit window, the grouped readers'
// current groups and the dither state, held in locals while a channel's
// mantissas are read (so that they stay in registers) and handed back to the
// instance afterwards.
struct mant_reader_t {
    bitwin_t br;
    const int32_t *g1, *g2, *g4;
    uint16_t dither;
    explicit mant_reader_t(const instance_t& d) : br(d.br), g1(d.g1), g2(d.g2), g4(d.g4), dither(d.dither) {}
    void commit(instance_t& d) const {
        br.commit(d.br);
        d.g1 = g1, d.g2 = g2, d.g4 = g4;
        d.dither = dither;
    }
};

// The next value of a grouped quantiser: a new group code of Bits bits
// (clamped to the last valid group) when the current group is used up.
template <int Bits, size_t G, int N>
[[gnu::always_inline]] inline int32_t group_value(bitwin_t& br, const int32_t*& group, const int32_t (&table)[G][N]) {
    int32_t v = *group;
    if (v == kGroupEnd) {
        group = table[std::min<uint32_t>(br.get(Bits), G - 1)];
        v = *group;
    }
    ++group;
    return v;
}

// A single quantiser's mantissa of Bits bits as a Q31 fraction (widened as
// read: it is multiplied at 64 bits).
template <int Bits>
[[gnu::always_inline]] inline int64_t raw_mantissa(bitwin_t& br) {
    return br.get_signed(Bits) * (int64_t{1} << (32 - Bits));
}

// One mantissa of the given bap (0..15) as a Q31 fraction; bap 0 takes
// zero(). One jump by the bap, with every field width a constant.
template <class Zero>
[[gnu::always_inline]] inline int64_t mantissa(mant_reader_t& r, unsigned bap, Zero zero) {
    switch (bap & 15) {
        case 0:
            return zero();
        case 1:
            return group_value<5>(r.br, r.g1, kGrouped.l3);
        case 2:
            return group_value<7>(r.br, r.g2, kGrouped.l5);
        case 3:
            return kGrouped.l7[r.br.get(3)];
        case 4:
            return group_value<7>(r.br, r.g4, kGrouped.l11);
        case 5:
            return kGrouped.l15[r.br.get(4)];
        case 6: return raw_mantissa<5>(r.br);
        case 7: return raw_mantissa<6>(r.br);
        case 8: return raw_mantissa<7>(r.br);
        case 9: return raw_mantissa<8>(r.br);
        case 10: return raw_mantissa<9>(r.br);
        case 11: return raw_mantissa<10>(r.br);
        case 12: return raw_mantissa<11>(r.br);
        case 13: return raw_mantissa<12>(r.br);
        case 14: return raw_mantissa<14>(r.br);
        case 15: return raw_mantissa<16>(r.br);
        default: __builtin_unreachable();  // bap & 15 is 0..15: the jump needs no range check
    }
}

// One mantissa of the given bap as a Q31 fraction; bap 0 returns 0.
[[gnu::always_inline]] inline int64_t read_mantissa(mant_reader_t& r, int bap) {
    return mantissa(r, static_cast<unsigned>(bap), [] { return int64_t{0}; });
}

// The sum of the next two generator outputs, -65536..65534, from the state st
// (dither_value without the scale).
[[gnu::always_inline]] inline int64_t dither_sum(uint16_t& st) {
    const int64_t t1 = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(st) * 0xBB75u));
    const int64_t t2 = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(t1) * 0xBB75u));
    st = static_cast<uint16_t>(t2);
    return t1 + t2;  // widened as read: the sum is multiplied at 64 bits
}

// How bins of bap 0 are filled by unpack_bins.
enum class zero_fill_t { zero, dither, dither_by_band };

// The mantissas of bins [strt, end) times the gain per exponent gexp (see
// unpack_channel). Bins of bap 0 are 0, or dither: at the full-rate level
// the generator's sum times gexp[kDitherGains + exp] (the gain with the
// dither level folded in, so one product per bin), by band the scaled dither
// value times gexp.
template <zero_fill_t Fill>
[[gnu::always_inline]] inline void unpack_bins(mant_reader_t& r, const chan_t& c, const int64_t* gexp, int shift,
                                               int strt, int end, int32_t* out) {
    // One counter for every array: i runs from -(end - strt) up to 0 over
    // arrays addressed from bin end.
    const uint8_t* const bap = c.bap + end;
    const uint8_t* const exp = c.exp + end;
    int32_t* const dst = out + end;
    constexpr int64_t kRound = int64_t{1} << 31;
    for (intptr_t i = strt - end; i < 0; ++i) {
        const unsigned b = bap[i];
        if (b == 0) {
            if constexpr (Fill == zero_fill_t::zero) {
                dst[i] = 0;
            } else if constexpr (Fill == zero_fill_t::dither) {
                dst[i] = static_cast<int32_t>((dither_sum(r.dither) * gexp[kDitherGains + exp[i]] + kRound) >> 32);
            } else {
                const int32_t m = dither_value(r.dither, dither_scale(shift, static_cast<int>(end + i)));
                dst[i] = static_cast<int32_t>((m * gexp[exp[i]] + kRound) >> 32);
            }
            continue;
        }
        const int64_t m = read_mantissa(r, static_cast<int>(b));
        dst[i] = static_cast<int32_t>((m * gexp[exp[i]] + kRound) >> 32);
    }
}

AC3_UNROLLED void unpack_channel(instance_t& d, int index, const gain_t& g) {
    chan_t& c = d.ch[index];
    int32_t* out = d.work->coef[index];
    const int strt = c.strtmant, end = std::max(c.strtmant, c.endmant);
    mant_reader_t r(d);
    std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(strt));
    std::memset(out + end, 0, sizeof(int32_t) * static_cast<size_t>(256 - end));
    const int base = 37 - g.sh;
    if (base < 32 || base > 62 - 24) {
        // A large gain (the scaling must saturate) or a small one (the shift
        // can pass 62 bits): the general path.
        for (int bin = strt; bin < end; ++bin) {
            int32_t m;
            if (c.bap[bin] == 0) m = c.dithflag ? dither_value(r.dither, dither_scale(d.fr.shift, bin)) : 0;
            else m = static_cast<int32_t>(read_mantissa(r, c.bap[bin]));
            out[bin] = scale_coef(m, c.exp[bin], g);
        }
        r.commit(d);
        return;
    }
    // |mantissa x gain| < 2^62 and the shift is 32 to 62: the result fits.
    // The gain comes pre-shifted per exponent so that every product takes
    // the same shift of 32 (the pre-shift loses less than one unit of the
    // result).
    // The dither value is the sum times the level 0x5A82799A / 2^47; with
    // that level in the gain (|sum x gain| < 2^62) a dithered bin takes one
    // product.
    if (c.gexp_m != g.m || c.gexp_base != base) {
        for (int e = 0; e < 25; ++e) c.gexp[e] = g.m >> (base + e - 32);
        for (int e = 0; e < 25; ++e) c.gexp[kDitherGains + e] = (c.gexp[e] * 0x5A82799A + (int64_t{1} << 15)) >> 16;
        c.gexp_m = g.m;
        c.gexp_base = base;
    }
    const int64_t* const gexp = c.gexp;
    const int shift = d.fr.shift;
    if (!c.dithflag) {
        unpack_bins<zero_fill_t::zero>(r, c, gexp, shift, strt, end, out);
    } else if (shift == 0) {
        unpack_bins<zero_fill_t::dither>(r, c, gexp, shift, strt, end, out);
    } else {
        unpack_bins<zero_fill_t::dither_by_band>(r, c, gexp, shift, strt, end, out);
    }
    r.commit(d);
}

// Reads past the mantissas of a channel whose coefficients nothing takes
// (the LFE when it is not output), as unpack_channel reads them: the bit
// position, the grouped readers and the dither generator end up the same.
void skip_channel(instance_t& d, int index) {
    const chan_t& c = d.ch[index];
    mant_reader_t r(d);
    for (int bin = c.strtmant; bin < c.endmant; ++bin) {
        if (c.bap[bin] != 0) (void)read_mantissa(r, c.bap[bin]);
        else if (c.dithflag) (void)dither_sum(r.dither);
    }
    r.commit(d);
}

void unpack_coupling(instance_t& d) {
    chan_t& c = d.ch[kCpl];
    mant_reader_t r(d);
    for (int bin = c.strtmant; bin < c.endmant; ++bin) {
        d.work->cpl_mant[bin] = static_cast<int32_t>(read_mantissa(r, c.bap[bin]));
    }
    r.commit(d);
}

// Level-correction factors of the coupling coordinates by stream channel
// layout, output configuration and channel. A/52 reconstructs a coupled
// channel as the coupling channel times its coordinate (times 8) whatever the
// downmix, so every factor is 0 and the per-band value stays 0 (cleared at
// block 0 of each frame): the correction is unity. The lookup is kept so that
// the correction step and its range check stay in place.
constexpr int kCorrReference = 8;  // the configuration value whose factor is 0
int32_t corr_factor(int acmod, int config, int channel) {
    (void)acmod, (void)config, (void)channel;
    return 0;
}

// Coupled channel coefficients from the coupling channel and its coordinates.
AC3_UNROLLED int uncouple(instance_t& d, int index, const gain_t& g) {
    const tables_t& t = T;
    chan_t& c = d.ch[index];
    const chan_t& cpl = d.ch[kCpl];
    int32_t* out = d.work->coef[index];
    int bin = cpl.strtmant;
    uint16_t dither = d.dither;  // the generator's state, held in a local while the bands are done
    const bool dithflag = c.dithflag != 0;
    const int rate_shift = d.fr.shift;
    const int32_t* const cpl_mant = d.work->cpl_mant;
    const uint8_t* const cpl_bap = cpl.bap;  // bins of bap 0 take dither
    for (int sub = 0; sub < d.ncplsub; ++sub) {
        int bnd = d.cplband_of_sub[sub];
        // The coordinate: exponent and a mantissa with 31 fraction bits.
        const int exp = c.cplcoexp[bnd] + 3 * c.mstrcplco;
        const int32_t mant = c.cplcoexp[bnd] == 15 ? c.cplcomant[bnd] << 27 : (16 + c.cplcomant[bnd]) << 26;
        // Level correction of the coordinate: k = 15 selects the reference
        // level; the per-band value and the factors move it by whole steps.
        int32_t v = d.corr_v[bnd];
        int32_t a = corr_factor(d.fr.acmod, d.out_config, index), b = corr_factor(d.fr.acmod, kCorrReference, index);
        int k = ((v * a + 16384) >> 15) + 15 - ((v * b + 16384) >> 15);
        if (k < 0 || k > 30) {
            d.dither = dither;
            return kErrLevelCorr;
        }
        // The level multiplies the mantissa (high word, doubled); the product
        // is renormalised by its redundant sign bits, the shift kept within
        // 34 - exponent.
        const int32_t lp = 2 * static_cast<int32_t>((int64_t{mant} * t.level_corr[k]) >> 32);
        const int norm = lp == 0 ? 0 : std::min(__builtin_clrsb(lp), 34 - exp);
        const int32_t cmant = static_cast<int32_t>(static_cast<uint32_t>(lp) << norm);
        const int cexp = exp + norm;
        // The coefficient takes the coordinate times 32 (the reference level
        // 0.25 and the coordinates' scale of 8 of the standard): its top 15
        // bits carry every bit the coordinate has.
        gain_t bg;
        bg.m = g.m * (cmant >> 16);
        bg.sh = g.sh - cexp - 10;
        if (d.fr.acmod == 2 && index == 1 && d.phsflginu && d.phsflg[bnd]) bg.m = -bg.m;
        normalise(bg);
        const int base = 37 - bg.sh;
        if (base >= 32) {
            // The shift is 32 or more: the result fits (|m x gm| < 2^62), and
            // from 63 on it is 0.
            const int64_t gm = bg.m;
            // (x + 2^(s - 1)) >> s is ((x >> (s - 1)) + 1) >> 1, and x >> (s - 1)
            // is x >> s1 >> e with s1 = base - 1 and the bin's exponent e,
            // two shifts without a sum to bound. s1 capped at 62 keeps the
            // shift defined: from 62 bits on x (|x| < 2^62) is down to its
            // sign, 0 or -1, and further shifts keep it, as they keep the
            // shifts from 63 on at that value. Without dither a bin of bap 0
            // holds a zero mantissa.
            const uint8_t* const exp = cpl.exp + bin;
            const uint8_t* const bap = cpl_bap + bin;
            const int32_t* const mant = cpl_mant + bin;
            int32_t* const dst = out + bin;
            const int s1 = std::min(base - 1, 62);
            if (!dithflag) {
                for (int n = 0; n < 12; ++n)
                    dst[n] = static_cast<int32_t>(((((mant[n] * gm) >> s1) >> exp[n]) + 1) >> 1);
            } else if (rate_shift == 0) {
                for (int n = 0; n < 12; ++n) {
                    const int64_t m = bap[n] == 0 ? dither_value(dither, 0x5A82799A) : mant[n];
                    dst[n] = static_cast<int32_t>(((((m * gm) >> s1) >> exp[n]) + 1) >> 1);
                }
            } else {
                for (int n = 0; n < 12; ++n) {
                    const int32_t m =
                        cpl_bap[bin + n] == 0 ? dither_value(dither, dither_scale(rate_shift, bin + n)) : cpl_mant[bin + n];
                    dst[n] = static_cast<int32_t>(((((m * gm) >> s1) >> exp[n]) + 1) >> 1);
                }
            }
            bin += 12;
            continue;
        }
        for (int n = 0; n < 12; ++n, ++bin) {
            int32_t m = cpl_mant[bin];
            if (cpl_bap[bin] == 0) m = dithflag ? dither_value(dither, dither_scale(rate_shift, bin)) : 0;
            out[bin] = bg.m == 0 ? 0 : scale_coef(m, cpl.exp[bin], bg);
        }
    }
    d.dither = dither;
    return kErrNone;
}

// ---------------------------------------------------------------- transform

inline int32_t add_sat(int32_t a, int32_t b) { return sat32(int64_t{a} + b); }
inline int32_t sub_sat(int32_t a, int32_t b) { return sat32(int64_t{a} - b); }

// Additions in the transform wrap instead of overflowing: only a corrupt
// stream can reach the limits, and it then gives noise, never undefined
// behaviour.
inline int32_t wadd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wsub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// Bit-reversal permutations of 7 and 6 bits.
struct bitrev_t {
    uint8_t r128[128], r64[64];
    bitrev_t() {
        for (int i = 0; i < 128; ++i) {
            int r = 0;
            for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
            r128[i] = static_cast<uint8_t>(r);
            r64[i & 63] = static_cast<uint8_t>(r >> 1);
        }
        for (int i = 0; i < 64; ++i) {
            int r = 0;
            for (int b = 0; b < 6; ++b) r |= ((i >> b) & 1) << (5 - b);
            r64[i] = static_cast<uint8_t>(r);
        }
    }
};
const bitrev_t kBitrev;

// Twiddles of the radix-4 passes that build 16- and 64-point transforms from
// 4- and 16-point ones: W^k, W^2k, W^3k with W = e^{+j 2 pi / (4q)}, k < q,
// as Q31 cosine and sine, one array per factor and part: [r - 1][0 cos, 1 sin][k].
struct radix4_tw_t {
    int32_t q4[3][2][4], q16[3][2][16];
    static int32_t q31(double v) {
        double r = std::round(v * 2147483648.0);
        return static_cast<int32_t>(std::min(2147483647.0, std::max(-2147483648.0, r)));
    }
    template <int Q>
    static void fill(int32_t (&out)[3][2][Q]) {
        for (int k = 0; k < Q; ++k)
            for (int r = 1; r <= 3; ++r) {
                double a = 2.0 * M_PI * r * k / (4.0 * Q);
                out[r - 1][0][k] = q31(std::cos(a));
                out[r - 1][1][k] = q31(std::sin(a));
            }
    }
    radix4_tw_t() {
        fill(q4);
        fill(q16);
    }
};
const radix4_tw_t kRadix4;

// A Q31 twiddle c + js held for products with three multiplications: c,
// s - c and c + s, as 64-bit words, the width they are multiplied at.
struct tw3_t {
    int64_t c, sm, sp;
    tw3_t() = default;
    tw3_t(int64_t cos, int64_t sin) : c(cos), sm(sin - cos), sp(cos + sin) {}
};

// (a + jb) * (c + js) with Q31 c, s, truncated: the transform works in Q24
// and the output keeps 15 of those bits, so rounding each product buys
// nothing. With k = c (a + b), the real part is k - b (c + s) = ac - bs and
// the imaginary part k + a (s - c) = as + bc, exactly: every product fits in
// 63 bits, so the 64-bit words and their low 32 bits after the shift are
// those of the four-multiplication form the vector path computes. The shift
// is taken on the unsigned word.
[[gnu::always_inline]] inline void cmul(int32_t a, int32_t b, const tw3_t& w, int32_t& outr, int32_t& outi) {
    const int64_t k = (int64_t{a} + b) * w.c;
    outr = static_cast<int32_t>(static_cast<uint64_t>(k - b * w.sp) >> 31);
    outi = static_cast<int32_t>(static_cast<uint64_t>(k + a * w.sm) >> 31);
}

// The first, multiplication-free radix-4 stage on four inputs in bit-reversed
// order.
[[gnu::always_inline]] inline void radix4_first(const int32_t* xr, const int32_t* xi, int32_t* re, int32_t* im) {
    int32_t b0r = wadd(xr[0], xr[1]), b0i = wadd(xi[0], xi[1]);
    int32_t b1r = wsub(xr[0], xr[1]), b1i = wsub(xi[0], xi[1]);
    int32_t b2r = wadd(xr[2], xr[3]), b2i = wadd(xi[2], xi[3]);
    int32_t b3r = wsub(xr[2], xr[3]), b3i = wsub(xi[2], xi[3]);
    re[0] = wadd(b0r, b2r), im[0] = wadd(b0i, b2i);
    re[2] = wsub(b0r, b2r), im[2] = wsub(b0i, b2i);
    // j * b3 = (-b3i, b3r)
    re[1] = wsub(b1r, b3i), im[1] = wadd(b1i, b3r);
    re[3] = wadd(b1r, b3i), im[3] = wsub(b1i, b3r);
}

// The pre-twiddles of an inverse FFT in the order the first radix-4 stage
// reads them (bit-reversed): FFT input p is (X[hi] + j X[lo]) times (c + j s),
// with hi and lo from pre_index_t. The radix-4 twiddles per butterfly k:
// W^k, W^2k and W^3k side by side, and those of the last radix-2 stage and
// of the post-twiddle of the long transform likewise, so that every
// butterfly reads one short run of words.
struct transform_tw_t {
    tw3_t pre_long[128], pre_short[64];
    tw3_t q4[4][3], q16[16][3];
    // The last radix-2 stage and the post-twiddle of the long transform, in
    // the order the joined pass reads them: for p < 32 and q = 63 - p, the
    // stage's twiddles of bins p and q, then the post-twiddles of bins
    // 64 + p, q, 127 - p and p.
    tw3_t last[32][6];
    // The post-twiddle of the short transforms.
    tw3_t post_short[64];
    transform_tw_t() {
        const tables_t& t = T;
        for (int i = 0; i < 128; ++i) {
            const int k = kBitrev.r128[i];
            pre_long[i] = tw3_t(t.tw_long_cos[k], t.tw_long_sin[k]);
        }
        for (int i = 0; i < 64; ++i) {
            const int k = kBitrev.r64[i];
            pre_short[i] = tw3_t(t.tw_short_cos[k], t.tw_short_sin[k]);
            post_short[i] = tw3_t(t.tw_short_cos[i], t.tw_short_sin[i]);
        }
        for (int p = 0; p < 32; ++p) {
            const int q = 63 - p;
            const int half[2] = {p, q}, post[4] = {64 + p, q, 127 - p, p};
            for (int j = 0; j < 2; ++j) last[p][j] = tw3_t(t.fft_cos[half[j]], t.fft_sin[half[j]]);
            for (int j = 0; j < 4; ++j) last[p][2 + j] = tw3_t(t.tw_long_cos[post[j]], t.tw_long_sin[post[j]]);
        }
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 4; ++k) q4[k][r] = tw3_t(kRadix4.q4[r][0][k], kRadix4.q4[r][1][k]);
            for (int k = 0; k < 16; ++k) q16[k][r] = tw3_t(kRadix4.q16[r][0][k], kRadix4.q16[r][1][k]);
        }
    }
};
const transform_tw_t kTw;

// The coefficients of the pre-twiddle entries of an N-point transform (N =
// 128 long, 64 short) as constants: entry i takes
// k = i bit-reversed, hi = 256 - s / 2 - s k and lo = s k with s = 256 / N.
template <int N>
struct pre_index_t {
    uint16_t hi[N] = {}, lo[N] = {};
    constexpr pre_index_t() {
        constexpr int s = 256 / N;
        for (int i = 0; i < N; ++i) {
            int k = 0;
            for (int b = 1; b < N; b <<= 1) k = k << 1 | ((i & b) ? 1 : 0);
            hi[i] = static_cast<uint16_t>(256 - s / 2 - s * k);
            lo[i] = static_cast<uint16_t>(s * k);
        }
    }
};

// The pre-twiddle and the first radix-4 stage of an inverse FFT of N = 64 or
// 128 points in one pass (X already offset to the block's first
// coefficient). The four products of a butterfly are joined two by two as
// they come, which keeps few values alive at a time.
template <int N>
[[gnu::always_inline]] inline void pretwiddle_radix4(const int32_t* X, const tw3_t* pe, int32_t* re, int32_t* im) {
    // Fully unrolled, the coefficient addresses are constants.
    static constexpr pre_index_t<N> at{};
#pragma GCC unroll 32
    for (int i = 0; i < N; i += 4, pe += 4) {
        int32_t ar, ai, br, bi;
        cmul(X[at.hi[i]], X[at.lo[i]], pe[0], ar, ai);
        cmul(X[at.hi[i + 1]], X[at.lo[i + 1]], pe[1], br, bi);
        const int32_t b0r = wadd(ar, br), b0i = wadd(ai, bi), b1r = wsub(ar, br), b1i = wsub(ai, bi);
        cmul(X[at.hi[i + 2]], X[at.lo[i + 2]], pe[2], ar, ai);
        cmul(X[at.hi[i + 3]], X[at.lo[i + 3]], pe[3], br, bi);
        const int32_t b2r = wadd(ar, br), b2i = wadd(ai, bi), b3r = wsub(ar, br), b3i = wsub(ai, bi);
        re[i] = wadd(b0r, b2r), im[i] = wadd(b0i, b2i);
        re[i + 2] = wsub(b0r, b2r), im[i + 2] = wsub(b0i, b2i);
        // j * b3 = (-b3i, b3r)
        re[i + 1] = wsub(b1r, b3i), im[i + 1] = wadd(b1i, b3r);
        re[i + 3] = wadd(b1r, b3i), im[i + 3] = wsub(b1i, b3r);
    }
}

// The sums of one radix-4 butterfly from its four (twiddled) inputs.
[[gnu::always_inline]] inline void radix4_out(int32_t* r0, int32_t* i0, int a, int b, int c, int e, int32_t t0r,
                                              int32_t t0i, int32_t t2r, int32_t t2i, int32_t s13r, int32_t s13i,
                                              int32_t d13r, int32_t d13i) {
    const int32_t s02r = wadd(t0r, t2r), s02i = wadd(t0i, t2i), d02r = wsub(t0r, t2r), d02i = wsub(t0i, t2i);
    r0[a] = wadd(s02r, s13r), i0[a] = wadd(s02i, s13i);
    r0[c] = wsub(s02r, s13r), i0[c] = wsub(s02i, s13i);
    r0[b] = wsub(d02r, d13i), i0[b] = wadd(d02i, d13r);
    r0[e] = wadd(d02r, d13i), i0[e] = wsub(d02i, d13r);
}

// The radix-4 passes of the inverse FFT (e^{+j}) each join four transforms
// of Q points. Butterfly 0 of a group: unit twiddles.
template <int Q>
[[gnu::always_inline]] inline void radix4_plain(int32_t* r0, int32_t* i0) {
    const int32_t s13r = wadd(r0[2 * Q], r0[3 * Q]), s13i = wadd(i0[2 * Q], i0[3 * Q]);
    const int32_t d13r = wsub(r0[2 * Q], r0[3 * Q]), d13i = wsub(i0[2 * Q], i0[3 * Q]);
    radix4_out(r0, i0, 0, Q, 2 * Q, 3 * Q, r0[0], i0[0], r0[Q], i0[Q], s13r, s13i, d13r, d13i);
}

// The angle of twiddle W^(rk) of a radix-4 pass over groups of 4Q points
// in eighths of a turn when it is a whole number of them (1, 2 or 3 here,
// as rk < 3Q), else 0.
template <int Q, int R, int K>
constexpr int kEighths = (8 * R * K) % (4 * Q) == 0 ? 8 * R * K / (4 * Q) : 0;

// cmul for a twiddle at E eighths of a turn: at one eighth the Q31 cosine
// and sine are equal and at three eighths opposite, so the product takes two
// multiplications; at a quarter (cosine 0, sine 2^31 - 1) it takes none:
// floor(-b (2^31 - 1) / 2^31) is -b - 1 for b < 0, else -b, and
// floor(a (2^31 - 1) / 2^31) is a - 1 for a > 0, else a. Every product is
// exact in 64 bits, so the words are cmul's (and the vector path's).
template <int E>
[[gnu::always_inline]] inline void cmul_at(int32_t a, int32_t b, const tw3_t& w, int32_t& outr, int32_t& outi) {
    if constexpr (E == 1) {
        outr = static_cast<int32_t>(static_cast<uint64_t>((int64_t{a} - b) * w.c) >> 31);
        outi = static_cast<int32_t>(static_cast<uint64_t>((int64_t{a} + b) * w.c) >> 31);
    } else if constexpr (E == 2) {
        outr = wsub(wsub(0, b), b < 0 ? 1 : 0);
        outi = wsub(a, a > 0 ? 1 : 0);
    } else if constexpr (E == 3) {
        outr = static_cast<int32_t>(static_cast<uint64_t>((int64_t{a} + b) * w.c) >> 31);
        outi = static_cast<int32_t>(static_cast<uint64_t>((int64_t{b} - a) * w.c) >> 31);
    } else {
        cmul(a, b, w, outr, outi);
    }
}

// Butterfly K > 0 of a group with the twiddles w of K.
template <int Q, int K>
[[gnu::always_inline]] inline void radix4_twiddled(int32_t* r0, int32_t* i0, const tw3_t* w) {
    constexpr int k = K;
    int32_t t1r, t1i, t3r, t3i, t2r, t2i;
    cmul_at<kEighths<Q, 1, K>>(r0[k + 2 * Q], i0[k + 2 * Q], w[0], t1r, t1i);
    cmul_at<kEighths<Q, 3, K>>(r0[k + 3 * Q], i0[k + 3 * Q], w[2], t3r, t3i);
    const int32_t s13r = wadd(t1r, t3r), s13i = wadd(t1i, t3i), d13r = wsub(t1r, t3r), d13i = wsub(t1i, t3i);
    cmul_at<kEighths<Q, 2, K>>(r0[k + Q], i0[k + Q], w[1], t2r, t2i);
    radix4_out(r0, i0, k, k + Q, k + 2 * Q, k + 3 * Q, r0[k], i0[k], t2r, t2i, s13r, s13i, d13r, d13i);
}

// Butterflies 1..Q - 1 of every group, each with its own constant twiddle
// kinds and word addresses.
template <int Q, int N, int... J>
[[gnu::always_inline]] inline void radix4_twiddled_all(int32_t* re, int32_t* im, const tw3_t (*tw)[3],
                                                       std::integer_sequence<int, J...>) {
    (
        [&] {
            for (int s = 0; s < N; s += 4 * Q) radix4_twiddled<Q, J + 1>(re + s, im + s, tw[J + 1]);
        }(),
        ...);
}

// One radix-4 pass over all groups of 4Q points of an N-point transform,
// butterfly by butterfly: each butterfly's twiddles are read once and serve
// every group. A group's four transforms are in the order 0, 2, 1, 3 of their
// decimation phase (the bit reversal leaves them so). Butterfly 0 has unit
// twiddles; the others take W^k on the third quarter, W^2k on the second and
// W^3k on the fourth.
template <int Q, int N>
[[gnu::always_inline]] inline void radix4_pass(int32_t* re, int32_t* im, const tw3_t (*tw)[3]) {
#pragma GCC unroll 8
    for (int s = 0; s < N; s += 4 * Q) radix4_plain<Q>(re + s, im + s);
    radix4_twiddled_all<Q, N>(re, im, tw, std::make_integer_sequence<int, Q - 1>{});
}

// The radix-4 passes that build 16- and 64-point transforms from 4-point ones.
template <int N>
[[gnu::always_inline]] inline void radix4_passes(int32_t* re, int32_t* im) {
    radix4_pass<4, N>(re, im, kTw.q4);
    radix4_pass<16, N>(re, im, kTw.q16);
}

// Step p of the long transform's last radix-2 stage joined with the
// post-twiddle (see imdct_long_portable). The stage's twiddles of bins p and
// 63 - p are e^{+j 2 pi bin / 128}: bins 16, 32 and 48 are at one, two and
// three eighths of a turn.
template <int P>
[[gnu::always_inline]] inline void last_and_post(const int32_t* re, const int32_t* im, int32_t* u) {
    constexpr int p = P, q = 63 - P;
    const tw3_t* w = kTw.last[p];
    int32_t tr, ti;
    cmul_at<p == 16 ? 1 : 0>(re[p + 64], im[p + 64], w[0], tr, ti);
    const int32_t lo_pr = wadd(re[p], tr), lo_pi = wadd(im[p], ti);    // bin p
    const int32_t hi_pr = wsub(re[p], tr), hi_pi = wsub(im[p], ti);    // bin 64 + p
    cmul_at<q == 32 ? 2 : (q == 48 ? 3 : 0)>(re[q + 64], im[q + 64], w[1], tr, ti);
    const int32_t lo_qr = wadd(re[q], tr), lo_qi = wadd(im[q], ti);    // bin q
    const int32_t hi_qr = wsub(re[q], tr), hi_qi = wsub(im[q], ti);    // bin 127 - p
    int32_t yr, yi;
    cmul(hi_pr, hi_pi, w[2], yr, yi);
    u[2 * p] = wsub(0, yi), u[128 + 2 * p] = wsub(0, yr);
    cmul(lo_qr, lo_qi, w[3], yr, yi);
    u[2 * p + 1] = yr, u[129 + 2 * p] = yi;
    cmul(hi_qr, hi_qi, w[4], yr, yi);
    u[2 * q] = wsub(0, yi), u[128 + 2 * q] = wsub(0, yr);
    cmul(lo_pr, lo_pi, w[5], yr, yi);
    u[2 * q + 1] = yr, u[129 + 2 * q] = yi;
}

template <int... P>
[[gnu::always_inline]] inline void last_and_post_all(const int32_t* re, const int32_t* im, int32_t* u,
                                                     std::integer_sequence<int, P...>) {
    (last_and_post<P>(re, im, u), ...);
}

// Inverse transform of 256 coefficients into 256 words u: u[0..127] the
// independent half of the block's first 256 (unwindowed) outputs,
// u[128..255] that of the second 256.
// (The compiler's joining of the scalar stores into vector ones costs more
// instructions than it saves here.)
AC3_UNROLLED_SCALAR void imdct_long_portable(const int32_t* X, int32_t* u) {
    int32_t re[128], im[128];
    pretwiddle_radix4<128>(X, kTw.pre_long, re, im);
    radix4_passes<128>(re, im);
    // The last radix-2 stage joins bins k and k + 64; the post-twiddle takes
    // output pair p from bins 64 + p and 63 - p. The stage's butterflies p
    // and q = 63 - p give the four bins of output pairs p and q, so both
    // are done in one step without storing the stage's output.
    // Unrolled whole, as the passes before it.
    last_and_post_all(re, im, u, std::make_integer_sequence<int, 32>{});
}

// Saturates to 16 bits. Out of range is rare: one unsigned compare finds it,
// the sign picks the limit.
inline int64_t sat16(int64_t v) {
    if (static_cast<uint64_t>(v + 32768) > 65535) v = (v >> 63) ^ 32767;
    return v;
}

// The window in the order the overlap reads it: for each sample pair the
// rising value r, r - f and r + f with the falling value f, widened so that
// they are multiplied as read.
struct window_pairs_t {
    int64_t w[128][3];
    window_pairs_t() {
        for (int n = 0; n < 128; ++n) {
            const int64_t r = T.window[n], f = T.window[255 - n];
            w[n][0] = r, w[n][1] = r - f, w[n][2] = r + f;
        }
    }
};
const window_pairs_t kWindowPairs;

// Windows and overlaps one output channel: transform words u[0..127] with the
// delayed words dl into 256 samples at dst, every kSlots-th word. Sample n of
// the first half takes the current word n with the rising window and the
// delayed word n with the falling one; sample 255 - n of the second half
// takes the same two words mirrored, the current one negated. The pair is a
// complex product, (cur + j del) (r - j f), taken with three multiplications:
// with k = r (cur + del), cur r + del f = k - del (r - f) and
// del r - cur f = k - cur (r + f), exactly.
// Clipping is rare: a first pass stores the samples as they come and
// gathers the bits of every sample offset into 0..65535; only when one falls
// outside does a second pass store them all again saturated.
template <bool Saturate>
[[gnu::always_inline]] inline uint64_t window_pass(const int32_t* u, const int32_t* dl, int16_t* dst) {
    const int64_t(*w)[3] = kWindowPairs.w;
    constexpr int64_t kRound = int64_t{1} << 38;
    uint64_t seen = 0;
    // Sixteen pairs a round: the output addresses of a round are constant
    // offsets from two pointers.
#pragma GCC unroll 16
    for (int n = 0; n < 128; ++n) {
        const int64_t cur = u[n], del = dl[n];
        const int64_t k = (cur + del) * w[n][0] + kRound;
        int64_t a = (k - del * w[n][1]) >> 39;
        int64_t b = (k - cur * w[n][2]) >> 39;
        if constexpr (Saturate) {
            a = sat16(a), b = sat16(b);
        } else {
            seen |= static_cast<uint64_t>(a + 32768) | static_cast<uint64_t>(b + 32768);
        }
        dst[n * kSlots] = static_cast<int16_t>(a);
        dst[(255 - n) * kSlots] = static_cast<int16_t>(b);
    }
    return seen;
}

AC3_UNROLLED void window_portable(const int32_t* u, const int32_t* dl, int16_t* dst) {
    if (window_pass<false>(u, dl, dst) > 65535) window_pass<true>(u, dl, dst);
}

#if defined(__x86_64__)
// The same transform with AVX2: four complex products at a time with 64-bit
// lanes (vpmuldq multiplies the low, signed 32 bits of each lane), the same
// truncation and wrapping additions, so the output is identical.
#define AC3_AVX2 [[gnu::target("avx2")]]

AC3_AVX2 inline __m128i avx2_low_words(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}
// Four words widened to the low halves of four lanes.
AC3_AVX2 inline __m256i avx2_lanes(const int32_t* p) {
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// Four words p[3], p[2], p[1], p[0] in that order.
AC3_AVX2 inline __m256i avx2_lanes_rev(const int32_t* p) {
    return _mm256_cvtepi32_epi64(_mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 0x1B));
}
AC3_AVX2 inline void avx2_cmul(__m256i a, __m256i b, __m256i c, __m256i s, __m128i& re, __m128i& im) {
    const __m256i r = _mm256_sub_epi64(_mm256_mul_epi32(a, c), _mm256_mul_epi32(b, s));
    const __m256i i = _mm256_add_epi64(_mm256_mul_epi32(a, s), _mm256_mul_epi32(b, c));
    re = avx2_low_words(_mm256_srli_epi64(r, 31));
    im = avx2_low_words(_mm256_srli_epi64(i, 31));
}
AC3_AVX2 inline void avx2_store(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
AC3_AVX2 inline __m128i avx2_load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Butterflies k..k + 3 of a radix-4 pass (see radix4_pass); butterfly 0
// keeps its inputs unmultiplied (unit twiddles).
template <int Q>
AC3_AVX2 inline void avx2_radix4(int32_t* r0, int32_t* i0, const int32_t (&w)[3][2][Q], int k) {
    const int a = k, b = k + Q, c = k + 2 * Q, e = k + 3 * Q;
    __m128i t1r, t1i, t2r, t2i, t3r, t3i;
    avx2_cmul(avx2_lanes(r0 + c), avx2_lanes(i0 + c), avx2_lanes(w[0][0] + k), avx2_lanes(w[0][1] + k), t1r, t1i);
    avx2_cmul(avx2_lanes(r0 + b), avx2_lanes(i0 + b), avx2_lanes(w[1][0] + k), avx2_lanes(w[1][1] + k), t2r, t2i);
    avx2_cmul(avx2_lanes(r0 + e), avx2_lanes(i0 + e), avx2_lanes(w[2][0] + k), avx2_lanes(w[2][1] + k), t3r, t3i);
    if (k == 0) {
        t1r = _mm_blend_epi32(t1r, avx2_load(r0 + c), 1), t1i = _mm_blend_epi32(t1i, avx2_load(i0 + c), 1);
        t2r = _mm_blend_epi32(t2r, avx2_load(r0 + b), 1), t2i = _mm_blend_epi32(t2i, avx2_load(i0 + b), 1);
        t3r = _mm_blend_epi32(t3r, avx2_load(r0 + e), 1), t3i = _mm_blend_epi32(t3i, avx2_load(i0 + e), 1);
    }
    const __m128i t0r = avx2_load(r0 + a), t0i = avx2_load(i0 + a);
    const __m128i s02r = _mm_add_epi32(t0r, t2r), s02i = _mm_add_epi32(t0i, t2i);
    const __m128i d02r = _mm_sub_epi32(t0r, t2r), d02i = _mm_sub_epi32(t0i, t2i);
    const __m128i s13r = _mm_add_epi32(t1r, t3r), s13i = _mm_add_epi32(t1i, t3i);
    const __m128i d13r = _mm_sub_epi32(t1r, t3r), d13i = _mm_sub_epi32(t1i, t3i);
    avx2_store(r0 + a, _mm_add_epi32(s02r, s13r)), avx2_store(i0 + a, _mm_add_epi32(s02i, s13i));
    avx2_store(r0 + c, _mm_sub_epi32(s02r, s13r)), avx2_store(i0 + c, _mm_sub_epi32(s02i, s13i));
    avx2_store(r0 + b, _mm_sub_epi32(d02r, d13i)), avx2_store(i0 + b, _mm_add_epi32(d02i, d13r));
    avx2_store(r0 + e, _mm_add_epi32(d02r, d13i)), avx2_store(i0 + e, _mm_sub_epi32(d02i, d13r));
}

AC3_AVX2 void imdct_long_avx2(const int32_t* X, int32_t* u) {
    const tables_t& t = T;
    alignas(32) int32_t pr[128], pi[128];
    int32_t re[128], im[128];
    // Pre-twiddle in natural order: x[k] = X[255 - 2k] + j X[2k]. A lane's
    // low half of eight loaded words is an even word; the odd words of
    // X[248 - 2k ..] reversed are X[255 - 2k - 2j].
    const __m256i odd_rev = _mm256_setr_epi32(7, 7, 5, 5, 3, 3, 1, 1);
    for (int k = 0; k < 128; k += 4) {
        const __m256i ev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(X + 2 * k));
        const __m256i od =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(X + 248 - 2 * k)), odd_rev);
        __m128i r, i;
        avx2_cmul(od, ev, avx2_lanes(t.tw_long_cos + k), avx2_lanes(t.tw_long_sin + k), r, i);
        avx2_store(pr + k, r);
        avx2_store(pi + k, i);
    }
    const uint8_t* rev = kBitrev.r128;
    for (int i = 0; i < 128; i += 4) {
        const int32_t xr[4] = {pr[rev[i]], pr[rev[i + 1]], pr[rev[i + 2]], pr[rev[i + 3]]};
        const int32_t xi[4] = {pi[rev[i]], pi[rev[i + 1]], pi[rev[i + 2]], pi[rev[i + 3]]};
        radix4_first(xr, xi, re + i, im + i);
    }
    for (int s = 0; s < 128; s += 16) avx2_radix4(re + s, im + s, kRadix4.q4, 0);
    for (int s = 0; s < 128; s += 64)
        for (int k = 0; k < 16; k += 4) avx2_radix4(re + s, im + s, kRadix4.q16, k);
    // Last radix-2 stage.
    for (int k = 0; k < 64; k += 4) {
        __m128i tr, ti;
        avx2_cmul(avx2_lanes(re + 64 + k), avx2_lanes(im + 64 + k), avx2_lanes(t.fft_cos + k), avx2_lanes(t.fft_sin + k),
                  tr, ti);
        const __m128i ar = avx2_load(re + k), ai = avx2_load(im + k);
        avx2_store(re + 64 + k, _mm_sub_epi32(ar, tr)), avx2_store(im + 64 + k, _mm_sub_epi32(ai, ti));
        avx2_store(re + k, _mm_add_epi32(ar, tr)), avx2_store(im + k, _mm_add_epi32(ai, ti));
    }
    // Post-twiddle: pair m takes bin 64 + m (u[2m] = -yi, u[128 + 2m] = -yr)
    // and bin 63 - m (u[2m + 1] = yr, u[129 + 2m] = yi).
    const __m128i zero = _mm_setzero_si128();
    for (int m = 0; m < 64; m += 4) {
        __m128i ar, ai, br, bi;
        avx2_cmul(avx2_lanes(re + 64 + m), avx2_lanes(im + 64 + m), avx2_lanes(t.tw_long_cos + 64 + m),
                  avx2_lanes(t.tw_long_sin + 64 + m), ar, ai);
        avx2_cmul(avx2_lanes_rev(re + 60 - m), avx2_lanes_rev(im + 60 - m), avx2_lanes_rev(t.tw_long_cos + 60 - m),
                  avx2_lanes_rev(t.tw_long_sin + 60 - m), br, bi);
        const __m128i nai = _mm_sub_epi32(zero, ai), nar = _mm_sub_epi32(zero, ar);
        avx2_store(u + 2 * m, _mm_unpacklo_epi32(nai, br));
        avx2_store(u + 2 * m + 4, _mm_unpackhi_epi32(nai, br));
        avx2_store(u + 128 + 2 * m, _mm_unpacklo_epi32(nar, bi));
        avx2_store(u + 128 + 2 * m + 4, _mm_unpackhi_epi32(nar, bi));
    }
}
// Four samples of each half at a time: the rounded sums' high words shifted
// by 7 are the samples (the shift of 39 taken in two steps), saturated to 16
// bits by the pack as the portable clamp does.
AC3_AVX2 void window_avx2(const int32_t* u, const int32_t* dl, int16_t* dst) {
    const int32_t* w = T.window;
    const __m256i round = _mm256_set1_epi64x(int64_t{1} << 38);
    const __m256i high = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
    for (int n = 0; n < 128; n += 4) {
        const __m256i cur = avx2_lanes(u + n), del = avx2_lanes(dl + n);
        const __m256i up = avx2_lanes(w + n), down = avx2_lanes_rev(w + 252 - n);
        const __m256i a = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(cur, up), _mm256_mul_epi32(del, down)), round);
        const __m256i b = _mm256_add_epi64(_mm256_sub_epi64(_mm256_mul_epi32(del, up), _mm256_mul_epi32(cur, down)), round);
        const __m128i ah = _mm_srai_epi32(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(a, high)), 7);
        const __m128i bh = _mm_srai_epi32(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(b, high)), 7);
        alignas(16) int16_t s[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(s), _mm_packs_epi32(ah, bh));
        for (int j = 0; j < 4; ++j) {
            dst[(n + j) * kSlots] = s[j];
            dst[(255 - n - j) * kSlots] = s[4 + j];
        }
    }
}
#undef AC3_AVX2

bool avx2_available() {
    __builtin_cpu_init();  // the selection runs from a static initialiser
    return __builtin_cpu_supports("avx2");
}
#else
bool avx2_available() { return false; }
#endif

// The inner loops in use: portable or vector ones, which give the same output.
struct kernels_t {
    void (*imdct_long)(const int32_t* X, int32_t* u);
    void (*window)(const int32_t* u, const int32_t* dl, int16_t* dst);
};
kernels_t select_kernels(bool vector) {
#if defined(__x86_64__)
    if (vector && avx2_available()) return {imdct_long_avx2, window_avx2};
#endif
    (void)vector;
    return {imdct_long_portable, window_portable};
}
kernels_t g_kernels = select_kernels(true);

AC3_UNROLLED void imdct(const int32_t* X, bool short_blocks, int32_t* u) {
    if (!short_blocks) {
        g_kernels.imdct_long(X, u);
        return;
    }
    int32_t re[128], im[128];
    int32_t* r2 = re + 64;
    int32_t* i2 = im + 64;
    // X1[k] = X[2k], X2[k] = X[2k + 1]
    pretwiddle_radix4<64>(X, kTw.pre_short, re, im);
    pretwiddle_radix4<64>(X + 1, kTw.pre_short, r2, i2);
    radix4_passes<64>(re, im);
    radix4_passes<64>(r2, i2);
    for (int m = 0; m < 64; ++m) {
        int32_t yr, yi;
        cmul(re[m], im[m], kTw.post_short[m], yr, yi);
        u[2 * m] = wsub(0, yi);
        cmul(re[63 - m], im[63 - m], kTw.post_short[63 - m], yr, yi);
        u[2 * m + 1] = yr;
        cmul(r2[m], i2[m], kTw.post_short[m], yr, yi);
        u[128 + 2 * m] = wsub(0, yr);
        cmul(r2[63 - m], i2[63 - m], kTw.post_short[63 - m], yr, yi);
        u[129 + 2 * m] = yi;
    }
}

// The downmix works on the coefficients: the transform is linear, so each
// output position gets one sum of its coded channels per block length, and
// only those sums are transformed. A sum with a single unit-gain channel is
// that channel's own coefficients, without a copy.
AC3_UNROLLED void add_to_sum(instance_t& d, int o, int g, const int32_t* src, const int32_t* scaled, bool negate, int end) {
    int32_t*& sum = d.sum_src[o][g];
    int32_t* acc = d.work->sum[o][g];
    const size_t rest = sizeof(int32_t) * static_cast<size_t>(256 - end);
    if (sum == nullptr) {
        if (!negate && scaled == src) {
            sum = const_cast<int32_t*>(src);  // zero from bin end on
        } else {
            if (negate) {
                for (int n = 0; n < end; ++n) acc[n] = wsub(0, scaled[n]);
            } else {
                std::memcpy(acc, scaled, sizeof(int32_t) * static_cast<size_t>(end));
            }
            std::memset(acc + end, 0, rest);
            sum = acc;
        }
        return;
    }
    if (sum != acc) {
        // The sum so far is a channel's own coefficients: the first addition
        // reads them and writes the sum, the rest is copied.
        const int32_t* first = sum;
        if (negate) {
            for (int n = 0; n < end; ++n) acc[n] = wsub(first[n], scaled[n]);
        } else {
            for (int n = 0; n < end; ++n) acc[n] = wadd(first[n], scaled[n]);
        }
        std::memcpy(acc + end, first + end, rest);
        sum = acc;
        return;
    }
    if (negate) {
        for (int n = 0; n < end; ++n) acc[n] = wsub(acc[n], scaled[n]);
    } else {
        for (int n = 0; n < end; ++n) acc[n] = wadd(acc[n], scaled[n]);
    }
}

// The magnitude of every non-zero matrix coefficient of a coded position
// when they all share one, else kUnity.
int32_t common_magnitude(const instance_t& d, int pos) {
    int32_t mag = 0;
    for (int o = 0; o < 6; ++o) {
        const int32_t c = d.matrix[o][pos] < 0 ? -d.matrix[o][pos] : d.matrix[o][pos];
        if (c == 0) continue;
        if (mag != 0 && c != mag) return kUnity;
        mag = c;
    }
    return mag == 0 ? kUnity : mag;
}

// Groups the outputs each coded position reaches by the magnitude they take
// it with, in output order, once per matrix: outputs that take a channel
// with the same magnitude share one scaling (the centre in both fronts, a
// surround with opposite signs).
void plan_mix(instance_t& d) {
    for (int pos = 0; pos < 6; ++pos) {
        instance_t::mix_plan_t& p = d.plan[pos];
        p.n = 0;
        p.common = common_magnitude(d, pos);
        bool done[6] = {};
        for (int o = 0; o < 6; ++o) {
            const int32_t c = d.matrix[o][pos];
            if (c == 0 || done[o]) continue;
            instance_t::mix_group_t& grp = p.group[p.n++];
            grp.mag = c < 0 ? -c : c;
            grp.n = 0;
            for (int o2 = o; o2 < 6; ++o2) {
                const int32_t c2 = d.matrix[o2][pos];
                if (done[o2] || (c2 != grp.mag && c2 != -grp.mag)) continue;
                grp.out[grp.n] = static_cast<uint8_t>(o2);
                grp.negate[grp.n++] = c2 < 0;
                done[o2] = true;
            }
        }
    }
}

// Adds a coded channel, scaled by its matrix coefficients (unless its gain
// already carried them), to the sums of the outputs it reaches, by the plan
// of its position.
AC3_UNROLLED void mix_coefs(instance_t& d, int pos, int ch, bool short_block, int end) {
    const int32_t* src = d.work->coef[ch];  // zero from bin end on
    const int g = short_block ? 1 : 0;
    int32_t tmp[256];
    const instance_t::mix_plan_t& p = d.plan[pos];
    for (int k = 0; k < p.n; ++k) {
        const instance_t::mix_group_t& grp = p.group[k];
        const int32_t mag = grp.mag;
        const int32_t* scaled = src;
        if (mag != d.pre_mag[ch]) {
            for (int n = 0; n < end; ++n) tmp[n] = static_cast<int32_t>((int64_t{mag} * src[n] + 8192) >> 14);
            scaled = tmp;
        }
        for (int j = 0; j < grp.n; ++j) add_to_sum(d, grp.out[j], g, src, scaled, grp.negate[j], end);
    }
}

// Transforms the sums of every output position into its output buffer.
// Transforms the sums of every output position into its next output buffer.
void transform_sums(instance_t& d) {
    int32_t u[256];
    for (int o = 0; o < 6; ++o) {
        const int32_t* lo = d.sum_src[o][0];
        const int32_t* sh = d.sum_src[o][1];
        int32_t* const out = d.outbuf[o];
        // An output without a sum is zero; the buffer already is when it
        // held none either.
        const bool was_written = d.written[o];
        d.written[o] = lo || sh;
        if (!d.written[o]) {
            if (was_written) std::memset(out, 0, sizeof d.outbuf[o]);
            continue;
        }
        if (lo) imdct(lo, false, out);
        if (sh) {
            if (!lo) {
                imdct(sh, true, out);
            } else {
                imdct(sh, true, u);
                for (int n = 0; n < 256; ++n) out[n] = wadd(out[n], u[n]);
            }
        }
    }
}

// Clears the next output buffer of every position (a block without audio).
void clear_outputs(instance_t& d) {
    std::memset(d.outbuf, 0, sizeof d.outbuf);
    std::memset(d.written, 0, sizeof d.written);
}

// Windows every output channel: its buffer (a decoded block's, or the last
// one's again for a block lost to a CRC error) overlapped with the delay
// store, whose content then becomes the buffer's second half.
void window_and_output(instance_t& d) {
    int n_out = kOrderLen[d.out_config];
    for (int k = 0; k < n_out; ++k) {
        int pos = kOrder[d.out_config][k];
        if (pos == P_LFE && !d.lfe_out) continue;
        const int32_t* u = d.outbuf[pos];
        if (d.out) g_kernels.window(u, d.delay[pos], d.out + d.channel_map[pos]);
        std::memcpy(d.delay[pos], u + 128, sizeof d.delay[pos]);
    }
}

// ---------------------------------------------------------------- audio block

// Exponents are not decoded while the block is parsed: the position of the
// channel's groups is kept and the reader skips them (7 bits a group).
bool defer_exponents(bitreader_t& br, chan_t& c, int absexp, int ngrps, int first) {
    if (ngrps < 0) return false;  // a skip of a negative bit count
    c.exp_pending = true;
    c.exp_pos = br.pos;
    c.exp_strategy = c.expstr;
    c.exp_abs = absexp;
    c.exp_ngrps = ngrps;
    c.exp_first = first;
    br.skip(static_cast<uint32_t>(7 * ngrps));
    return true;
}

// Decodes a channel's exponents from their saved position, when its
// allocation and mantissas are reached; the reader is left where it was.
void decode_exponents(bitreader_t& br, chan_t& c) {
    if (!c.exp_pending) return;
    c.exp_pending = false;
    const uint32_t keep = br.pos;
    br.pos = c.exp_pos;
    read_exponents(br, c.exp_strategy, c.exp_abs, c.exp_ngrps, c.exp, c.exp_first);
    br.pos = keep;
}

int parse_block(instance_t& d, int blk) {
    bitreader_t& br = d.br;
    frame_rec_t& f = d.fr;
    int nf = f.nfchans;
    // The bit allocation of a channel changes only with its exponents or the
    // allocation parameters; these mark what must be computed again.
    bool ba_all = blk == 0;
    for (int ch = 0; ch < nf; ++ch) d.ch[ch].blksw = br.bit();
    for (int ch = 0; ch < nf; ++ch) d.ch[ch].dithflag = br.bit();
    d.ch[kLfe].dithflag = 0;
    int dcount = f.acmod == 0 ? 2 : 1;
    for (int i = 0; i < dcount; ++i) {
        if (br.bit()) {
            int code = static_cast<int>(br.get(8));
            int sx = code >= 128 ? code - 256 : code;
            d.dynrng[i] = sx * 128;
        } else if (blk == 0) {
            d.dynrng[i] = 0;  // a frame that opens without the word plays at 0 dB
        }
        // Blocks 1 to 5 without a word keep the one before them, as the
        // standard has it. Taking them as 0 dB would make a stream that sends
        // the word in block 0 only swing between two gains six times a frame.
    }
    // Coupling strategy.
    if (br.bit()) {
        ba_all = true;
        d.cplinu = br.bit();
        if (d.cplinu) {
            if (f.acmod == 0) return kErrCplDualMono;
            for (int ch = 0; ch < nf; ++ch) d.ch[ch].chincpl = br.bit();
            d.phsflginu = f.acmod == 2 ? br.bit() : 0;
            d.cplbegf = static_cast<int>(br.get(4));
            d.cplendf = static_cast<int>(br.get(4));
            d.ncplsub = 3 + d.cplendf - d.cplbegf;
            if (d.ncplsub < 0) return kErrSkip;
            d.ncplbnd = d.ncplsub;
            int band = 0;
            for (int s = 0; s < d.ncplsub; ++s) {
                d.cplbndstrc[s] = s > 0 ? br.bit() : 0;
                if (d.cplbndstrc[s]) --d.ncplbnd;
                else if (s > 0) ++band;
                d.cplband_of_sub[s] = static_cast<uint8_t>(band);
            }
            d.ch[kCpl].strtmant = d.cplbegf * 12 + 37;
            d.ch[kCpl].endmant = (d.cplendf + 3) * 12 + 37;
        } else {
            for (int ch = 0; ch < nf; ++ch) d.ch[ch].chincpl = 0;
        }
    } else if (blk == 0) {
        return kErrCplReuse;
    }
    if (blk == 0) std::memset(d.corr_v, 0, sizeof d.corr_v);
    // Coupling coordinates.
    if (d.cplinu) {
        bool any = false;
        for (int ch = 0; ch < nf; ++ch) {
            chan_t& c = d.ch[ch];
            if (!c.chincpl) continue;
            c.cplcoe = br.bit();
            if (c.cplcoe) {
                any = true;
                c.mstrcplco = static_cast<int>(br.get(2));
                for (int b = 0; b < d.ncplbnd; ++b) {
                    c.cplcoexp[b] = static_cast<int>(br.get(4));
                    c.cplcomant[b] = static_cast<int>(br.get(4));
                }
            }
        }
        if (f.acmod == 2 && d.phsflginu && any)
            for (int b = 0; b < d.ncplbnd; ++b) d.phsflg[b] = br.bit();
    }
    // Rematrixing.
    if (f.acmod == 2) {
        if (br.bit()) {
            int n = 4;
            if (d.cplinu && d.cplbegf <= 2) n = d.cplbegf == 0 ? 2 : 3;
            for (int i = 0; i < 4; ++i) d.rematflg[i] = i < n ? br.bit() : 0;
        } else if (blk == 0) {
            return kErrRematReuse;
        }
    }
    // Exponent strategies.
    if (d.cplinu) {
        d.ch[kCpl].expstr = static_cast<int>(br.get(2));
        if (blk == 0 && d.ch[kCpl].expstr == 0) return kErrCplExpReuse;
    }
    for (int ch = 0; ch < nf; ++ch) {
        d.ch[ch].expstr = static_cast<int>(br.get(2));
        if (blk == 0 && d.ch[ch].expstr == 0) return kErrExpReuse;
    }
    if (f.lfeon) {
        d.ch[kLfe].expstr = br.bit();
        if (blk == 0 && d.ch[kLfe].expstr == 0) return kErrLfeExpReuse;
    }
    for (int ch = 0; ch < nf; ++ch) {
        chan_t& c = d.ch[ch];
        c.strtmant = 0;
        if (c.expstr != 0) {
            if (c.chincpl) {
                c.endmant = d.ch[kCpl].strtmant;
            } else {
                c.bwcode = static_cast<int>(br.get(6));
                if (c.bwcode > 60) return kErrBandwidth;
                c.endmant = c.bwcode * 3 + 73;
            }
        }
    }
    // Exponents.
    if (d.cplinu && d.ch[kCpl].expstr != 0) {
        chan_t& c = d.ch[kCpl];
        int absexp = static_cast<int>(br.get(4)) << 1;
        int gs = c.expstr == 1 ? 3 : (c.expstr == 2 ? 6 : 12);
        int ngrps = (c.endmant - c.strtmant) / gs;
        if (!defer_exponents(br, c, absexp, ngrps, c.strtmant)) return kErrSkip;
    }
    for (int ch = 0; ch < nf; ++ch) {
        chan_t& c = d.ch[ch];
        if (c.expstr == 0) continue;
        c.exp[0] = static_cast<uint8_t>(br.get(4));
        int ngrps;
        if (c.expstr == 1) ngrps = (c.endmant - 1) / 3;
        else if (c.expstr == 2) ngrps = (c.endmant - 1 + 3) / 6;
        else ngrps = (c.endmant - 1 + 9) / 12;
        if (!defer_exponents(br, c, c.exp[0], ngrps, 1)) return kErrSkip;
        br.skip(2);  // gainrng
    }
    if (f.lfeon && d.ch[kLfe].expstr != 0) {
        chan_t& c = d.ch[kLfe];
        c.exp[0] = static_cast<uint8_t>(br.get(4));
        defer_exponents(br, c, c.exp[0], 2, 1);
        c.strtmant = 0;
        c.endmant = 7;
    }
    for (int ch = 0; ch < 7; ++ch)
        if (d.ch[ch].expstr != 0) d.ch[ch].ba_dirty = true;
    // Bit-allocation parameters.
    if (br.bit()) {
        ba_all = true;
        d.sdcycod = static_cast<int>(br.get(2));
        d.fdcycod = static_cast<int>(br.get(2));
        d.sgaincod = static_cast<int>(br.get(2));
        d.dbpbcod = static_cast<int>(br.get(2));
        d.floorcod = static_cast<int>(br.get(3));
    } else if (blk == 0) {
        return kErrBaReuse;
    }
    if (br.bit()) {
        ba_all = true;
        d.csnroffst = static_cast<int>(br.get(6));
        if (d.cplinu) {
            d.ch[kCpl].fsnroffst = static_cast<int>(br.get(4));
            d.ch[kCpl].fgaincod = static_cast<int>(br.get(3));
        }
        for (int ch = 0; ch < nf; ++ch) {
            d.ch[ch].fsnroffst = static_cast<int>(br.get(4));
            d.ch[ch].fgaincod = static_cast<int>(br.get(3));
        }
        if (f.lfeon) {
            d.ch[kLfe].fsnroffst = static_cast<int>(br.get(4));
            d.ch[kLfe].fgaincod = static_cast<int>(br.get(3));
        }
    } else if (blk == 0) {
        return kErrSnrReuse;
    }
    if (d.cplinu) {
        if (br.bit()) {
            d.ch[kCpl].ba_dirty = true;
            d.cplfleak = static_cast<int>(br.get(3));
            d.cplsleak = static_cast<int>(br.get(3));
        } else if (blk == 0) {
            return kErrLeakReuse;
        }
    }
    // Delta bit allocation.
    if (blk == 0) {
        for (int ch = 0; ch < 7; ++ch) {
            d.ch[ch].deltbae = 2;
            d.ch[ch].deltnseg = 0;
        }
    }
    if (br.bit()) {
        ba_all = true;
        if (d.cplinu) d.ch[kCpl].deltbae = static_cast<int>(br.get(2));
        for (int ch = 0; ch < nf; ++ch) d.ch[ch].deltbae = static_cast<int>(br.get(2));
        int list[6], nlist = 0;
        if (d.cplinu) list[nlist++] = kCpl;
        for (int ch = 0; ch < nf; ++ch) list[nlist++] = ch;
        for (int i = 0; i < nlist; ++i) {
            chan_t& c = d.ch[list[i]];
            if (c.deltbae != 1) continue;
            c.deltnseg = static_cast<int>(br.get(3)) + 1;
            for (int s = 0; s < c.deltnseg; ++s) {
                c.deltoffst[s] = static_cast<uint8_t>(br.get(5));
                c.deltlen[s] = static_cast<uint8_t>(br.get(4));
                c.deltba[s] = static_cast<uint8_t>(br.get(3));
            }
        }
    }
    if (br.bit()) {
        uint32_t skipl = br.get(9);
        br.skip(skipl * 8);
    }
    if (ba_all)
        for (auto& c : d.ch) c.ba_dirty = true;
    return kErrNone;
}

void clear_group_readers(instance_t& d) { d.g1 = d.g2 = d.g4 = kNoGroup; }

int decode_block(instance_t& d, int blk, bool crc_error) {
    frame_rec_t& f = d.fr;
    if (blk == 0) {
        d.br.pos = 0;
        int rc = parse_bsi(d.br, f);
        (void)rc;  // already validated by the frame information step
        setup_downmix(d);
        plan_mix(d);
        if (f.acmod != d.prev_acmod || f.lfeon != d.prev_lfe) {
            std::memset(d.delay, 0, sizeof d.delay);
            d.prev_acmod = f.acmod;
            d.prev_lfe = f.lfeon;
        }
    }
    d.block_state = crc_error ? 1 : 0;
    if (f.bsid > 10) d.block_state = 3;
    else if (f.nfchans > 5 || f.nchans > 6) d.block_state = 4;

    if (d.block_state == 0) {
        d.block_pos[blk] = d.br.pos;
        int rc = parse_block(d, blk);
        if (rc != kErrNone) return rc;
        const int nf = f.nfchans;
        // Bit allocation of every channel, its exponents decoded first.
        for (int ch = 0; ch < nf; ++ch) {
            chan_t& c = d.ch[ch];
            decode_exponents(d.br, c);
            if (!c.ba_dirty) continue;
            if ((rc = bit_allocate(d, ch, c.strtmant, c.endmant, c.bap)) != kErrNone) return rc;
            c.ba_dirty = false;
        }
        if (d.cplinu) decode_exponents(d.br, d.ch[kCpl]);
        if (f.lfeon) decode_exponents(d.br, d.ch[kLfe]);
        if (d.cplinu && d.ch[kCpl].ba_dirty) {
            chan_t& c = d.ch[kCpl];
            if ((rc = bit_allocate(d, kCpl, c.strtmant, c.endmant, c.bap)) != kErrNone) return rc;
            c.ba_dirty = false;
        }
        if (f.lfeon && d.ch[kLfe].ba_dirty) {
            if ((rc = bit_allocate(d, kLfe, 0, 7, d.ch[kLfe].bap)) != kErrNone) return rc;
            d.ch[kLfe].ba_dirty = false;
        }

        // Mantissas in stream order.
        clear_group_readers(d);
        bool cpl_read = false;
        // Every channel takes the first one's gain but the second of a dual
        // mono stream (acmod 0), which has its own range and level words.
        const gain_t g0 = channel_gain(d, 0);
        for (int ch = 0; ch < nf; ++ch) {
            gain_t g = f.acmod == 0 && ch == 1 ? channel_gain(d, 1) : g0;
            // A channel that reaches every output with the same magnitude
            // takes it with its gain (not where rematrixing mixes channels).
            d.pre_mag[ch] = f.acmod == 2 ? kUnity : d.plan[kCodedPos[f.acmod][ch]].common;
            if (d.pre_mag[ch] != kUnity) {
                g.m = (g.m * d.pre_mag[ch] + 8192) >> 14;
                normalise(g);
            }
            unpack_channel(d, ch, g);
            if (d.cplinu && d.ch[ch].chincpl) {
                if (!cpl_read) {
                    unpack_coupling(d);
                    cpl_read = true;
                }
                if ((rc = uncouple(d, ch, g)) != kErrNone) return rc;
            }
        }
        d.pre_mag[kLfe] = kUnity;
        if (f.lfeon) {
            if (d.lfe_out) unpack_channel(d, kLfe, g0);
            else skip_channel(d, kLfe);
        }

        // Rematrixing.
        if (f.acmod == 2) {
            static constexpr int kRematStart[5] = {13, 25, 37, 61, 253};
            int end = std::min(d.ch[0].endmant, d.ch[1].endmant);
            if (d.cplinu) end = std::min(end, d.ch[kCpl].strtmant);
            for (int b = 0; b < 4; ++b) {
                if (!d.rematflg[b]) continue;
                int hi = std::min(kRematStart[b + 1], end);
                for (int bin = kRematStart[b]; bin < hi; ++bin) {
                    int32_t l = d.work->coef[0][bin], r = d.work->coef[1][bin];
                    d.work->coef[0][bin] = add_sat(l, r);
                    d.work->coef[1][bin] = sub_sat(l, r);
                }
            }
        }

        // Mix every channel that reaches an output, then transform the sums.
        std::memset(d.sum_src, 0, sizeof d.sum_src);
        for (int ch = 0; ch < nf; ++ch) {
            int pos = kCodedPos[f.acmod][ch];
            if (d.plan[pos].n == 0) continue;  // reaches no output
            int end = d.cplinu && d.ch[ch].chincpl ? d.ch[kCpl].endmant : d.ch[ch].endmant;
            mix_coefs(d, pos, ch, d.ch[ch].blksw != 0, std::min(256, std::max(0, end)));
            if (d.hook) d.hook(&d, blk);
        }
        if (f.lfeon && d.lfe_out) {
            mix_coefs(d, P_LFE, kLfe, false, 7);
            if (d.hook) d.hook(&d, blk);
        }
        transform_sums(d);
    } else if (d.block_state >= 2) {
        clear_outputs(d);
    }
    window_and_output(d);
    return kErrNone;
}

// ---------------------------------------------------------------- frame level

const char* error_message(int code) {
    switch (code) {
        case kErrSync: return "decode: Sync word not found";
        case kErrSampleRate: return "decode: Invalid sample rate";
        case kErrDataRate: return "decode: Invalid data rate";
        case kErrBsid: return "decode: Unsupported bitstream id";
        case kErrDeltaBa: return "mp4270d_expand_delta: delta bit alloc past end of array";
        case kErrLevelCorr: return "PHSCOR table index out of range";
        case kErrSkip: return "mp4270d_bitskip: numbits<0";
        case kErrCplReuse: return "mp4270d_xdcall: trying to reuse coupling strategy in block 0";
        case kErrCplDualMono: return "mp4270d_xdcall: can't couple in 1+1 dual mono mode";
        case kErrRematReuse: return "mp4270d_xdcall: trying to reuse rematrix flags in block 0";
        case kErrCplExpReuse: return "mp4270d_xdcall: trying to reuse CPL exp strategy in block 0";
        case kErrExpReuse: return "mp4270d_xdcall: trying to reuse exponent strategy in block 0";
        case kErrLfeExpReuse: return "mp4270d_xdcall: trying to reuse LFE exp strategy in block 0";
        case kErrBandwidth: return "mp4270d_xdcall: chbwcod too high";
        case kErrBaReuse: return "mp4270d_xdcall: trying to reuse bit allocation info in block 0";
        case kErrSnrReuse: return "mp4270d_xdcall: trying to reuse SNR offsets in block 0";
        case kErrLeakReuse: return "mp4270d_xdcall: trying to reuse cpl leak terms in block 0";
        default: return "decode: Unknown failure in AC-3 frame info";
    }
}

constexpr int32_t result_word(int code) { return (code << 16) + 0x701; }

// Table slots.

void alg_activate(ialg_obj_t*) {}
void alg_deactivate(ialg_obj_t*) {}

int alg_alloc(const void*, ialg_fxns_t**, ialg_mem_rec_t* recs) {
    recs[0] = {static_cast<uint32_t>(sizeof(instance_t)), 4, 17, 1, nullptr};
    recs[1] = {static_cast<uint32_t>(sizeof(work_t)), 4, 17, 0, nullptr};
    return 2;
}

int alg_free(ialg_obj_t* o, ialg_mem_rec_t* recs) {
    alg_alloc(nullptr, nullptr, recs);
    recs[0].base = o;
    recs[1].base = self(o)->work;
    return 2;
}

int alg_control(ialg_obj_t* o, int cmd, void* status) {
    instance_t& d = *self(o);
    if (cmd == 0) {
        if (status) {
            auto* st = static_cast<ac3_status_t*>(status);
            st->full_channels = static_cast<int16_t>(d.fr.nfchans);
            st->lfe = static_cast<int16_t>(d.fr.lfeon);
            st->error = d.error;
        }
        return 0;
    }
    if (cmd == 1 || cmd == 2) return 0;
    return -1;
}

void reset_decoder(instance_t& d) { d.first_frame_done = false; }

int16_t to_q13(float v) {
    float s = v * 8192.0f;
    if (!(s > -32768.0f)) s = -32768.0f;  // also catches NaN
    if (s > 32767.0f) s = 32767.0f;
    return static_cast<int16_t>(s);  // truncation toward zero
}

int alg_init(ialg_obj_t* o, const ialg_mem_rec_t*, ialg_obj_t*, const void* params) {
    instance_t& d = *self(o);
    ac3_params_t p = params ? *static_cast<const ac3_params_t*>(params) : ac3_default_params();
    // Values that index a table or pick an output slot are refused when out
    // of range (the instance is left as it was): an output slot past the
    // sixth, an output configuration past 7 or a karaoke set past 3 would
    // write or read outside the layout and the tables. Every other value is
    // taken as given.
    for (int16_t slot : p.channel_map)
        if (slot < 0 || slot > 5) return -1;
    if (p.out_config < 0 || p.out_config > 7 || p.karaoke_set < 0 || p.karaoke_set > 3) return -1;
    // Clear the coefficient, delay and bit-allocation areas.
    std::memset(d.work->coef, 0, sizeof d.work->coef);
    std::memset(d.work->cpl_mant, 0, sizeof d.work->cpl_mant);
    std::memset(d.work->sum, 0, sizeof d.work->sum);
    std::memset(d.outbuf, 0, sizeof d.outbuf);
    std::memset(d.delay, 0, sizeof d.delay);
    for (auto& c : d.ch) std::memset(c.bap, 0, sizeof c.bap);
    for (int i = 0; i < 6; ++i) d.channel_map[i] = p.channel_map[i];
    d.pcm_scale = to_q13(p.pcm_scale);
    d.cut_scale = to_q13(p.cut_scale);
    d.boost_scale = to_q13(p.boost_scale);
    d.stored_word = p.stored;
    d.karaoke_set = p.karaoke_set;
    d.compression = p.compression;
    d.lfe_out = p.lfe_out == 1;
    d.out_config = p.out_config;
    d.out_channels = p.out_channels;
    d.stereo_mode = p.stereo_mode;
    d.dual_mono = p.dual_mono;
    d.state_words[0] = -1;
    d.state_words[1] = d.state_words[2] = d.state_words[3] = 0;
    ac3_dispatch(o, 0, nullptr, 0, 0);  // reset
    return 0;
}

int alg_num_alloc() { return 2; }

uint16_t alg_decode(ialg_obj_t* o, const uint16_t* words, uint32_t length);

int16_t* alg_get_output(ialg_obj_t* o, uint32_t* samples) {
    instance_t& d = *self(o);
    if (samples) *samples = static_cast<uint32_t>(d.blocks_done * d.out_channels * 256);
    return d.out_start;
}

void* alg_reserved(ialg_obj_t*, void* arg) { return arg; }

void alg_set_output(ialg_obj_t* o, int16_t* pcm) {
    self(o)->out = pcm;
    self(o)->out_start = pcm;
}

void alg_set_aux(ialg_obj_t* o, int32_t word) { self(o)->aux_word = word; }

void alg_set_hook(ialg_obj_t* o, ac3_block_hook_t hook) { self(o)->hook = hook; }

}  // namespace

const ac3_fxns_t kAc3Fxns = {
    {&kAc3Fxns.ialg, alg_activate, alg_alloc, alg_control, alg_deactivate, alg_free, alg_init, nullptr,
     alg_num_alloc},
    alg_decode,
    alg_get_output,
    alg_reserved,
    alg_set_output,
    alg_set_aux,
    alg_set_hook,
};

ac3_params_t ac3_default_params() {
    ac3_params_t p{};
    p.size = 64;
    p.unused1 = 0x10000;
    p.stored = 0;
    p.karaoke_set = 3;
    p.compression = 2;
    p.lfe_out = 1;
    p.out_config = 2;
    p.out_channels = 2;
    p.pcm_scale = 1.0f;
    p.stereo_mode = 0;
    p.dual_mono = 0;
    p.cut_scale = 1.0f;
    p.boost_scale = 1.0f;
    for (int i = 0; i < 6; ++i) p.channel_map[i] = static_cast<int16_t>(i);
    return p;
}

ac3_op_result_t ac3_dispatch(ialg_obj_t* o, int op, const uint16_t* words, uint32_t a, uint32_t b) {
    instance_t& d = *self(o);
    switch (op) {
        case 0:
            reset_decoder(d);
            return {result_word(0), nullptr};
        case 1: {
            // The header needs the first few words; the decode step loads the
            // whole frame once its size is known.
            d.br.load(words, std::min<uint32_t>(a, 16));
            int rc = parse_bsi(d.br, d.fr);
            if (rc == kErrNone) {
                d.summary.frame_words = static_cast<uint32_t>(d.fr.frame_words);
                d.summary.crc1_words = static_cast<uint32_t>(d.fr.frame_words / 2 + d.fr.frame_words / 8 - 1);
                d.summary.header = static_cast<uint32_t>(d.fr.fscod) << 30 | static_cast<uint32_t>(d.fr.frmsizecod) << 24 |
                                   static_cast<uint32_t>(d.fr.bsid) << 16 | static_cast<uint32_t>(d.fr.bsmod) << 8 |
                                   static_cast<uint32_t>(d.fr.acmod) << 4 | static_cast<uint32_t>(d.fr.lfeon);
            }
            return {result_word(rc), &d.summary};
        }
        case 2:
            return {result_word(ac3_crc(words, a, static_cast<uint16_t>(b))), nullptr};
        case 3:
            return {result_word(decode_block(d, static_cast<int>(a), b != 0)), nullptr};
        default:
            return {-1, nullptr};
    }
}

namespace {

// The remainder of a span through the dispatcher's CRC operation.
uint16_t crc_of(ialg_obj_t* o, const uint16_t* words, uint32_t count, uint16_t start) {
    return static_cast<uint16_t>(static_cast<uint32_t>(ac3_dispatch(o, 2, words, count, start).result) >> 16);
}

uint16_t alg_decode(ialg_obj_t* o, const uint16_t* words, uint32_t length) {
    instance_t& d = *self(o);
    if (length == 0 || words == nullptr) return 0;
    // The error code tells about the last frame: a frame that failed leaves
    // nothing behind that a later frame reads (block 0 of every frame sends
    // all its strategies anew), so decoding goes on with the next frame.
    d.error = kErrNone;
    d.out = d.out_start;
    d.blocks_done = 0;
    ac3_op_result_t info = ac3_dispatch(o, 1, words, length, 0);
    int code = info.result >> 16;
    if (code != kErrNone) {
        d.error = code;
        report(error_message(code), 1);
        return 0;
    }
    const auto* sum = static_cast<const ac3_frame_summary_t*>(info.record);
    uint32_t n = sum->frame_words;
    // Words beyond the caller's length read as zero.
    d.br.load(words, std::min(n, length));
    if (!d.first_frame_done) {
        d.first_frame_done = true;
        d.dither = 1;
        d.prev_acmod = -1;
        d.prev_lfe = -1;
    }
    bool crc_error = false;
    uint16_t rem1 = 0;
    for (int b = 0; b < 6; ++b) {
        if (b == 0) {
            uint32_t cnt = n / 2 + n / 8 - 1;
            rem1 = cnt + 1 <= d.br.count / 2 ? crc_of(o, words + 1, cnt, 0) : 1;
            if (rem1 != 0) crc_error = true;
        } else if (b == 2) {
            uint32_t first = n / 2 + n / 8;
            uint16_t rem2 = n <= d.br.count / 2 ? crc_of(o, words + first, n - first, rem1) : 1;
            if (rem2 != 0) crc_error = true;
        }
        ac3_op_result_t r = ac3_dispatch(o, 3, words, static_cast<uint32_t>(b), crc_error ? 1 : 0);
        int rc = r.result >> 16;
        if (rc != kErrNone) {
            d.error = rc;
            report(error_message(rc), 1);
            d.blocks_done = b;
            d.out = d.out_start;
            return static_cast<uint16_t>(b * 256);
        }
        if (d.out) d.out += 256 * kSlots;
        d.blocks_done = b + 1;
        if (d.hook) d.hook(&d, b);
    }
    d.out = d.out_start;
    d.blocks_done = 6;
    return static_cast<uint16_t>(d.out_channels * 256);
}

}  // namespace

namespace {

ialg_obj_t* create_at(instance_t* inst, work_t* work) {
    std::memset(static_cast<void*>(inst), 0, sizeof *inst);
    std::memset(static_cast<void*>(work), 0, sizeof *work);
    inst->fxns = &kAc3Fxns;
    inst->work = work;
    plan_mix(*inst);  // of the empty matrix, until the first frame sets one
    auto* o = reinterpret_cast<ialg_obj_t*>(inst);
    if (kAc3Fxns.ialg.init(o, nullptr, nullptr, nullptr) != 0) return nullptr;
    return o;
}

}  // namespace

ialg_obj_t* ac3_create() { return create_at(&g_instance, &g_work); }

static_assert(alignof(instance_t) <= alignof(std::max_align_t), "heap storage must fit an instance");
static_assert(sizeof(instance_t) % alignof(work_t) == 0, "the work area follows the instance");

// The caller's storage holds the instance, then its work area.
ialg_obj_t* ac3_create_in(void* storage, size_t bytes) {
    if (!storage || bytes < ac3_instance_bytes() || reinterpret_cast<uintptr_t>(storage) % alignof(instance_t) != 0)
        return nullptr;
    auto* inst = ::new (storage) instance_t;
    auto* work = ::new (static_cast<uint8_t*>(storage) + sizeof(instance_t)) work_t;
    return create_at(inst, work);
}

size_t ac3_instance_bytes() { return sizeof(instance_t) + sizeof(work_t); }

int ac3_init_params(ialg_obj_t* inst, const ac3_params_t* params) {
    return static_cast<const ac3_fxns_t*>(inst->fxns)->ialg.init(inst, nullptr, nullptr, params);
}

int ac3_control(ialg_obj_t* inst, int cmd, void* status) {
    return static_cast<const ac3_fxns_t*>(inst->fxns)->ialg.control(inst, cmd, status);
}
uint16_t ac3_decode(ialg_obj_t* inst, const uint16_t* words, uint32_t length) {
    return static_cast<const ac3_fxns_t*>(inst->fxns)->decode(inst, words, length);
}
int16_t* ac3_get_output(ialg_obj_t* inst, uint32_t* samples) {
    return static_cast<const ac3_fxns_t*>(inst->fxns)->get_output(inst, samples);
}
void* ac3_reserved(ialg_obj_t* inst, void* arg) { return static_cast<const ac3_fxns_t*>(inst->fxns)->reserved(inst, arg); }
void ac3_set_output(ialg_obj_t* inst, int16_t* pcm) { static_cast<const ac3_fxns_t*>(inst->fxns)->set_output(inst, pcm); }
void ac3_set_aux(ialg_obj_t* inst, int32_t word) { static_cast<const ac3_fxns_t*>(inst->fxns)->set_aux(inst, word); }
void ac3_set_block_hook(ialg_obj_t* inst, ac3_block_hook_t hook) {
    static_cast<const ac3_fxns_t*>(inst->fxns)->set_block_hook(inst, hook);
}

const char* ac3_last_report() { return g_last_report.load(std::memory_order_relaxed); }

bool ac3_use_vector_transform(bool on) {
    g_kernels = select_kernels(on);
    return g_kernels.imdct_long != imdct_long_portable;
}

void ac3_get_matrix(ialg_obj_t* inst, int32_t out[6][6], bool* overload) {
    const instance_t& d = *self(inst);
    std::memcpy(out, d.matrix, sizeof d.matrix);
    if (overload) *overload = d.overload;
}

int ac3_probe_blocks(const uint16_t* words, uint32_t length, uint32_t bitpos[6], int* nfchans) {
    auto d = std::make_unique<instance_t>();
    auto work = std::make_unique<work_t>();
    d->fxns = &kAc3Fxns;
    d->work = work.get();
    auto* o = reinterpret_cast<ialg_obj_t*>(d.get());
    alg_init(o, nullptr, nullptr, nullptr);
    uint16_t r = alg_decode(o, words, length);
    if (r == 0) return d->error != kErrNone ? d->error : -1;
    for (int b = 0; b < 6; ++b) bitpos[b] = d->block_pos[b];
    if (nfchans) *nfchans = d->fr.nfchans;
    return 0;
}

}  // namespace ac3
