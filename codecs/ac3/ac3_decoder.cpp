// AC-3 decoder: instance and function table, frame loop with CRC checks,
// bit-stream parsing, parametric bit allocation, mantissas, reconstruction,
// downmix, inverse transform, windowing and 16-bit output.
//
// Fixed-point formats used throughout:
//   mantissas      Q31 fractions
//   gains          {m, exp}: value = m / 2^30 * 2^exp, m normalised by its sign bits
//   coefficients   Q29 times 2^(the channel's exponent offset), also the
//                  transform's working format
//   output buffers Q28 (the mixing takes the exponent offset out)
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


#include "codecs/ac3/ac3_tables.hpp"

// Hot loops that GCC unrolls: the loop control is a large share of their
// short bodies.
#if defined(__GNUC__) && !defined(__clang__)
#define AC3_UNROLLED [[gnu::optimize("unroll-loops")]]
#else
#define AC3_UNROLLED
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
constexpr int kMaxExpOffset = 1;      // see channel_gain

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

// Products with a constant of 31 fraction bits: the high word of the 64-bit
// product, doubled (its lowest bit is lost).
inline int32_t mulhi2(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>((int64_t{a} * b) >> 32)) << 1);
}

// The high word of a 64-bit product.
inline int32_t mulhi(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 32); }

// A channel gain in block-floating form: the value is m / 2^30 x 2^exp, m
// normalised by its redundant sign bits.
struct cgain_t {
    int32_t m;
    int exp;
};

// A mantissa (31 fraction bits) of exponent e times a gain: the high word of
// the product, shifted right by e - exp (nothing is left of a shift past 32)
// or left by exp - e. With a gain of 1.0 at exponent 0 the coefficient has
// 29 fraction bits.
inline int32_t scale_coef(int32_t mant, int e, const cgain_t& g) {
    const int32_t p = mulhi(mant, g.m);
    const int s = e - g.exp;
    if (s >= 0) return s > 32 ? 0 : static_cast<int32_t>(int64_t{p} >> s);
    return s < -31 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(p) << -s);
}

// A cursor over 16-bit words: the current word, its value and the bit
// position within it (bits already taken, of the word width 16). Fields are
// read most significant bit first and may straddle words. The words end in a
// zero word that the cursor never passes, so that bits past the frame read
// as zero.
struct bitcursor_t {
    static constexpr int kWidth = 16;
    const uint16_t* word = nullptr;   // the current word
    const uint16_t* limit = nullptr;  // the closing zero word
    uint32_t cur = 0;                 // its value
    int bit = 0;                      // bits of it taken

    // n = 1..32
    uint32_t get(unsigned n) {
        uint32_t v = 0;
        while (n > 0) {
            const unsigned avail = static_cast<unsigned>(kWidth - bit);
            const unsigned take = n < avail ? n : avail;
            v = (v << take) | ((cur >> (avail - take)) & ((1u << take) - 1));
            bit += static_cast<int>(take);
            n -= take;
            if (bit == kWidth) {
                if (word < limit) ++word;
                cur = *word;
                bit = 0;
            }
        }
        return v;
    }
    // A field read as a two's complement number of n bits.
    int64_t get_signed(unsigned n) {
        const uint32_t v = get(n);
        return static_cast<int64_t>(v) - (static_cast<int64_t>(v >> (n - 1)) << n);
    }
};

// The bit reader of a frame: a private copy of the frame's words (the
// caller's words up to its length, zero beyond) and a cursor over them.
struct bitreader_t {
    uint16_t words[kMaxFrameWords + 1] = {};  // the last word stays zero
    uint32_t count = 0;  // words copied
    bitcursor_t c;

    void load(const uint16_t* src, uint32_t n) {
        n = std::min(n, kMaxFrameWords);
        std::memcpy(words, src, sizeof(uint16_t) * n);
        // Clear what an earlier, longer frame left behind.
        if (count > n) std::memset(words + n, 0, sizeof(uint16_t) * (count - n));
        count = n;
        seek(0);
    }
    uint32_t get(unsigned n) { return c.get(n); }
    bool bit() { return get(1) != 0; }
    // The bit position from the frame's start, and a move to one.
    uint32_t tell() const { return static_cast<uint32_t>(c.word - words) * bitcursor_t::kWidth + static_cast<uint32_t>(c.bit); }
    void seek(uint32_t pos) {
        const uint32_t w = pos / bitcursor_t::kWidth;
        c.limit = words + kMaxFrameWords;
        c.word = words + std::min(w, kMaxFrameWords);
        c.cur = *c.word;
        c.bit = w < kMaxFrameWords ? static_cast<int>(pos % bitcursor_t::kWidth) : 0;
    }
    void skip(uint32_t n) { seek(tell() + n); }
};

// The mantissa readers work on a copy of the reader's cursor (held in
// registers) and hand it back when done.
struct bitwin_t : bitcursor_t {
    explicit bitwin_t(const bitreader_t& br) : bitcursor_t(br.c) {}
    void commit(bitreader_t& br) const { br.c = *this; }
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
    // Coupling coordinates per band: exponent (cplcoexp + 3 mstrcplco) and
    // mantissa with 31 fraction bits.
    int cplco_exp[kMaxCplSub];
    int32_t cplco_mant[kMaxCplSub];
    int expstr, bwcode;
    int strtmant, endmant;
    int fsnroffst, fgaincod;
    int deltbae, deltnseg;
    uint8_t deltoffst[8], deltlen[8], deltba[8];
    uint8_t* exp;  // 256 entries in the exponent table
    // Exponents sent in this block, not yet decoded: where their groups
    // start in the frame, the strategy, the absolute exponent, the group
    // count and the first bin they fill.
    bool exp_pending;
    uint32_t exp_pos;
    int exp_strategy, exp_abs, exp_ngrps, exp_first;
    uint8_t* bap;  // 256 entries in the bit-allocation table
    bool ba_dirty;  // the bap must be computed again (new exponents or parameters)
};

// The six tables beside the instance, which init clears: the coefficients
// of the channel in hand and of its rematrixing partner, a channel's
// transform output, the output channel buffers, and the exponents and the
// bit-allocation pointers of the seven parse channels (256 each).
struct tables_area_t {
    int32_t coef[2][256];
    int32_t xform[256];
    int32_t outbuf[6][256];
    uint8_t exp[2530];
    uint8_t bap[2530];
};
static_assert(sizeof(int32_t[256]) == 1024 && sizeof(int32_t[6][256]) == 6144);
static_assert(7 * 256 <= 2530, "the exponents and pointers of every channel fit their tables");

// The work area: where the six tables are. It lies beside the instance,
// never inside it.
struct work_t {
    int32_t* coef[2];
    int32_t* xform;
    int32_t (*outbuf)[256];
    uint8_t* exp;
    uint8_t* bap;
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
    int prev_out_config, prev_lfe_out;  // the previous block's, for the delay store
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
    // reconstruction
    work_t* work;             // the work area: a memory record of its own
    tables_area_t* tables;    // the six tables (given at creation)
    int exp_offset[7];        // each coded channel's gain exponent offset (per parse index)
    // Output buffers per output position (written: a channel was mixed into
    // it in this block), and the delay store each output's next block
    // overlaps: the second half of its last windowed buffer.
    int32_t (*outbuf)[256];   // in the tables
    bool written[6];
    int32_t delay[6][128];

    // grouped mantissa readers
    const int32_t *g1, *g2, *g4;  // the next value of the current group (kGroupEnd when used up)
};

instance_t g_instance;
work_t g_work;
tables_area_t g_tables;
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

// The remainder of each byte value, for the CRC taken one byte at a time.
struct crc_table_t {
    uint16_t t[256];
    crc_table_t() {
        for (int i = 0; i < 256; ++i) {
            uint16_t r = static_cast<uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k) r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x8005 : r << 1);
            t[i] = r;
        }
    }
};
const crc_table_t kCrc;

inline uint16_t crc_byte(uint16_t crc, unsigned byte) {
    return static_cast<uint16_t>((crc << 8) ^ kCrc.t[((crc >> 8) ^ byte) & 0xFF]);
}

}  // namespace

uint16_t ac3_crc(const uint16_t* words, uint32_t count, uint16_t crc) {
    for (uint32_t i = 0; i < count; ++i) {
        crc = crc_byte(crc, words[i] >> 8);  // high byte first
        crc = crc_byte(crc, words[i] & 0xFF);
    }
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

// Steps 3 to 6 of a channel's gain from its gain word a (log2 of the gain,
// integer field at bit 27), the dialogue level (-1: none), the PCM scale (13
// fraction bits) and the channel's exponent offset of its last block.
ac3_gain_t block_gain(int32_t a, int dialnorm, int16_t pcm_scale, int prev_offset) {
    // Block-floating gain: the integer field plus one is the exponent, the
    // fraction below it a linear mantissa from 1.0 to just under 2.0.
    int exp = (a >> 27) + 1;
    int32_t m = static_cast<int32_t>(((static_cast<uint32_t>(a) >> 5 & 0x3FFFFF) | 0x400000) << 8);
    if (dialnorm >= 0) {
        exp += T.dn_exp[dialnorm & 31];
        m = mulhi2(m, T.dn_mant[dialnorm & 31]);
    }
    // The PCM scale, then normalisation. A scale of 2.0 or more can carry
    // the product past 31 bits: it is then brought back down (a negative
    // count of sign bits).
    int64_t scaled = int64_t{mulhi(m, int32_t{pcm_scale} * 65536)} * 4;
    int n = 0;
    while (scaled >= (int64_t{1} << 31) || scaled < -(int64_t{1} << 31)) scaled >>= 1, --n;
    m = static_cast<int32_t>(scaled);
    if (m != 0 && n == 0) n = __builtin_clrsb(m);
    const int exp_before = exp;
    if (n > 0) m = static_cast<int32_t>(static_cast<uint32_t>(m) << n);
    exp -= n;
    // The exponent offset: raised while the gain leaves headroom, taken back
    // out of the matrix coefficients when the channel is mixed. It is kept
    // within 0 to 1: at a gain of 1.0 the offset climbs by one every block
    // whatever the signal, and from 2 on a loud passage (a transform word of
    // half full scale or more) no longer fits the transform's 32-bit words
    // and wraps around into loud noise; at 1 the words keep a factor of two
    // of headroom over full scale.
    int k = n + prev_offset - exp_before + (m == 0x40000000 ? 1 : 0);
    k = std::clamp(k, 0, kMaxExpOffset);
    return {m, exp + k, k};
}

// The gain of coded channel `index` (parse index; the second channel of a 1+1
// stream takes the second set of words) for this block, in block-floating
// form, and the channel's exponent offset, which the mixing takes back out.
cgain_t channel_gain(instance_t& d, int index) {
    const frame_rec_t& f = d.fr;
    bool second = f.acmod == 0 && index == 1;
    int dyn = d.dynrng[second ? 1 : 0];
    int compre = second ? f.compr2e : f.compre;
    int compr = (second ? f.compr2 : f.compr) << 8;
    if (compr & 0x8000) compr -= 0x10000;  // the code's integer field is signed
    int dialnorm = second ? f.dialnorm2 : f.dialnorm;

    // The gain word: log2 of the gain with the integer field at bit 27.
    int64_t a;
    if (d.compression == 3) {
        if (compre) a = int64_t{(compr != 0 ? compr : dyn) + kLog2Of11dB} << 15;
        else a = int64_t{d.overload ? dyn - kLog2Of11dB : dyn} << 15;
    } else {
        // The line modes apply the scaled word in the same units as the RF
        // mode: at scale 1.0 a code gives the gain the standard gives it
        // (0x20 doubles, 0xE0 halves). Taking (scale x d) << 1 here would
        // halve the integer field, so that +6 dB came out as x1.5 and -6 dB
        // as x0.75.
        int32_t scale = dyn <= 0 ? d.cut_scale : d.boost_scale;
        a = int64_t{scale} * dyn * 4;
        if (d.compression == 2 && d.overload && dyn <= 0) a = int64_t{dyn} << 15;
        if ((d.compression == 0 || d.compression == 1) && d.overload) a -= int64_t{kLog2Of11dB} << 15;
    }
    const ac3_gain_t g = block_gain(sat32(a), d.compression != 0 ? dialnorm & 31 : -1, d.pcm_scale, d.exp_offset[index]);
    d.exp_offset[index] = g.offset;
    return {g.mantissa, g.exponent};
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

// True when a delta bit allocation segment of the channel reaches past band
// 49 (whatever range the channel covers, an empty coupling range too).
bool delta_past_end(const chan_t& c) {
    if (c.deltbae != 0 && c.deltbae != 1) return false;
    int band = 0;
    for (int seg = 0; seg < c.deltnseg; ++seg) {
        band += c.deltoffst[seg];
        if (c.deltlen[seg] > 0 && band + c.deltlen[seg] - 1 > kBands - 1) return true;
        band += c.deltlen[seg];
    }
    return false;
}

// Computes the bap of bins [start, end) of one channel. Returns an error code.
AC3_UNROLLED int bit_allocate(const instance_t& d, int index, int start, int end, uint8_t* bap) {
    const tables_t& t = T;
    const chan_t& c = d.ch[index];
    const frame_rec_t& f = d.fr;
    // A delta segment reaching past band 49 is refused whatever range the
    // channel covers (the block's parse has checked it already).
    if (delta_past_end(c)) return kErrDeltaBa;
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
    // skipped: decoded, they would write past the channel's 256 exponents.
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
        // A damaged group walks the running exponent out of 0..24: each
        // exponent is held at the nearer end, the running value going on
        // unheld. Taken as it comes, a negative exponent (or one past 24)
        // indexes the band-sum and bap tables far outside their bounds and
        // shifts coefficients by more than their width.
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
// (clamped to the last valid group) when the current group is used up. The
// codes past the last group (27-31, 125-127, 121-127) come only from damaged
// blocks; looked up as they are, they read past the group tables.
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

// The mantissa of a bin as read: bins of bap 0 take a dither value when the
// channel dithers, else 0.
[[gnu::always_inline]] inline int32_t bin_mantissa(mant_reader_t& r, int bap, bool dithflag, int shift, int bin) {
    if (bap != 0) return static_cast<int32_t>(read_mantissa(r, bap));
    return dithflag ? dither_value(r.dither, dither_scale(shift, bin)) : 0;
}

// The coefficients of a channel's own bins, each mantissa scaled by the gain.
AC3_UNROLLED void unpack_channel(instance_t& d, int index, const cgain_t& g, int32_t* out) {
    const chan_t& c = d.ch[index];
    const int strt = c.strtmant, end = std::max(c.strtmant, c.endmant);
    mant_reader_t r(d);
    std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(strt));
    std::memset(out + end, 0, sizeof(int32_t) * static_cast<size_t>(256 - end));
    const bool dith = c.dithflag != 0;
    const int shift = d.fr.shift;
    for (int bin = strt; bin < end; ++bin)
        out[bin] = scale_coef(bin_mantissa(r, c.bap[bin], dith, shift, bin), c.exp[bin], g);
    r.commit(d);
}

// Reads past the mantissas of a channel whose coefficients nothing takes
// (the LFE when it is not output), as unpack_channel reads them: the bit
// position, the grouped readers and the dither generator end up the same.
void skip_channel(instance_t& d, int index) {
    const chan_t& c = d.ch[index];
    mant_reader_t r(d);
    for (int bin = c.strtmant; bin < c.endmant; ++bin) (void)bin_mantissa(r, c.bap[bin], c.dithflag != 0, d.fr.shift, bin);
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

// Where the mantissa reader stands: the bit position and the grouped readers
// (the dither generator runs on).
struct reader_mark_t {
    uint32_t pos;
    const int32_t *g1, *g2, *g4;
};
reader_mark_t mark_reader(const instance_t& d) { return {d.br.tell(), d.g1, d.g2, d.g4}; }
void return_reader(instance_t& d, const reader_mark_t& m) {
    d.br.seek(m.pos);
    d.g1 = m.g1, d.g2 = m.g2, d.g4 = m.g4;
}

// The coupled bins of a channel: the coupling channel's mantissas, read from
// where the reader stands, times the channel's coordinates and gain.
AC3_UNROLLED int uncouple(instance_t& d, int index, const cgain_t& g, int32_t* out) {
    const tables_t& t = T;
    const chan_t& c = d.ch[index];
    const chan_t& cpl = d.ch[kCpl];
    int bin = cpl.strtmant;
    mant_reader_t r(d);
    const bool dith = c.dithflag != 0;
    const int shift = d.fr.shift;
    for (int sub = 0; sub < d.ncplsub; ++sub) {
        int bnd = d.cplband_of_sub[sub];
        // The coordinate: exponent and a mantissa with 31 fraction bits.
        const int exp = c.cplco_exp[bnd];
        const int32_t mant = c.cplco_mant[bnd];
        // Level correction of the coordinate: k = 15 selects the reference
        // level; the per-band value and the factors move it by whole steps.
        int32_t v = d.corr_v[bnd];
        int32_t a = corr_factor(d.fr.acmod, d.out_config, index), b = corr_factor(d.fr.acmod, kCorrReference, index);
        int k = ((v * a + 16384) >> 15) + 15 - ((v * b + 16384) >> 15);
        if (k < 0 || k > 30) {
            r.commit(d);
            return kErrLevelCorr;
        }
        // The level multiplies the mantissa (high word, doubled); the product
        // is renormalised by its redundant sign bits, the shift kept within
        // 34 - exponent.
        const int32_t lp = mulhi2(mant, t.level_corr[k]);
        const int norm = lp == 0 ? 0 : std::min(__builtin_clrsb(lp), 34 - exp);
        const int32_t cmant = static_cast<int32_t>(static_cast<uint32_t>(lp) << norm);
        const int cexp = exp + norm;
        // The band's gain: the channel's times the coordinate, times 32 (the
        // reference level 0.25 and the coordinates' scale of 8 of the
        // standard).
        cgain_t bg{mulhi2(g.m, cmant), g.exp - cexp + 5};
        if (d.fr.acmod == 2 && index == 1 && d.phsflginu && d.phsflg[bnd]) bg.m = -bg.m;
        for (int n = 0; n < 12; ++n, ++bin)
            out[bin] = scale_coef(bin_mantissa(r, cpl.bap[bin], dith, shift, bin), cpl.exp[bin], bg);
    }
    r.commit(d);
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

// (a + jb)(c + js) with constants of 31 fraction bits, each of the four
// products taken as its high word doubled.
[[gnu::always_inline]] inline void cmul(int32_t a, int32_t b, int32_t c, int32_t s, int32_t& re, int32_t& im) {
    re = wsub(mulhi2(a, c), mulhi2(b, s));
    im = wadd(mulhi2(a, s), mulhi2(b, c));
}

// In-place inverse FFT (e^{+j}) of N = 64 or 128 points whose input stands in
// bit-reversed order: one radix-4 stage over groups of four, which needs no
// multiplication, then radix-2 stages that double the group size up to N.
template <int N>
AC3_UNROLLED void fft(int32_t* re, int32_t* im) {
    for (int i = 0; i < N; i += 4) {
        // A group's four inputs stand in the order 0, 2, 1, 3.
        const int32_t b0r = wadd(re[i], re[i + 1]), b0i = wadd(im[i], im[i + 1]);
        const int32_t b1r = wsub(re[i], re[i + 1]), b1i = wsub(im[i], im[i + 1]);
        const int32_t b2r = wadd(re[i + 2], re[i + 3]), b2i = wadd(im[i + 2], im[i + 3]);
        const int32_t b3r = wsub(re[i + 2], re[i + 3]), b3i = wsub(im[i + 2], im[i + 3]);
        re[i] = wadd(b0r, b2r), im[i] = wadd(b0i, b2i);
        re[i + 2] = wsub(b0r, b2r), im[i + 2] = wsub(b0i, b2i);
        // j b3 = (-b3i, b3r)
        re[i + 1] = wsub(b1r, b3i), im[i + 1] = wadd(b1i, b3r);
        re[i + 3] = wadd(b1r, b3i), im[i + 3] = wsub(b1i, b3r);
    }
    const tables_t& t = T;
    for (int half = 4; half < N; half *= 2) {
        // Twiddle k of a group of 2 half points is e^{+j 2 pi k / (2 half)}:
        // root k x step of the 128-point table.
        const int step = 64 / half;
        for (int g = 0; g < N; g += 2 * half) {
            for (int k = 0; k < half; ++k) {
                const int a = g + k, b = a + half;
                int32_t tr = re[b], ti = im[b];
                if (k != 0) cmul(re[b], im[b], t.fft_cos[k * step], t.fft_sin[k * step], tr, ti);
                re[b] = wsub(re[a], tr), im[b] = wsub(im[a], ti);
                re[a] = wadd(re[a], tr), im[a] = wadd(im[a], ti);
            }
        }
    }
}

// Inverse transform of 256 coefficients into 256 words u: u[0..127] the
// independent half of the block's first 256 (unwindowed) outputs,
// u[128..255] that of the second 256. A 512-sample block takes a pre-twiddle
// into 128 complex values, a 128-point FFT and a post-twiddle; a pair of
// 256-sample blocks the same with two interleaved 64-point transforms.
AC3_UNROLLED void imdct(const int32_t* X, bool short_blocks, int32_t* u) {
    const tables_t& t = T;
    int32_t re[128], im[128];
    int32_t yr, yi;
    if (!short_blocks) {
        for (int k = 0; k < 128; ++k) {
            const int p = kBitrev.r128[k];
            cmul(X[255 - 2 * k], X[2 * k], t.tw_long_cos[k], t.tw_long_sin[k], re[p], im[p]);
        }
        fft<128>(re, im);
        // Output pair m takes bins 64 + m and 63 - m.
        for (int m = 0; m < 64; ++m) {
            cmul(re[64 + m], im[64 + m], t.tw_long_cos[64 + m], t.tw_long_sin[64 + m], yr, yi);
            u[2 * m] = wsub(0, yi), u[128 + 2 * m] = wsub(0, yr);
            cmul(re[63 - m], im[63 - m], t.tw_long_cos[63 - m], t.tw_long_sin[63 - m], yr, yi);
            u[2 * m + 1] = yr, u[129 + 2 * m] = yi;
        }
        return;
    }
    // The first transform takes the even coefficients, the second the odd.
    int32_t* r2 = re + 64;
    int32_t* i2 = im + 64;
    for (int k = 0; k < 64; ++k) {
        const int p = kBitrev.r64[k];
        cmul(X[254 - 4 * k], X[4 * k], t.tw_short_cos[k], t.tw_short_sin[k], re[p], im[p]);
        cmul(X[255 - 4 * k], X[4 * k + 1], t.tw_short_cos[k], t.tw_short_sin[k], r2[p], i2[p]);
    }
    fft<64>(re, im);
    fft<64>(r2, i2);
    for (int m = 0; m < 64; ++m) {
        const int q = 63 - m;
        cmul(re[m], im[m], t.tw_short_cos[m], t.tw_short_sin[m], yr, yi);
        u[2 * m] = wsub(0, yi);
        cmul(re[q], im[q], t.tw_short_cos[q], t.tw_short_sin[q], yr, yi);
        u[2 * m + 1] = yr;
        cmul(r2[m], i2[m], t.tw_short_cos[m], t.tw_short_sin[m], yr, yi);
        u[128 + 2 * m] = wsub(0, yr);
        cmul(r2[q], i2[q], t.tw_short_cos[q], t.tw_short_sin[q], yr, yi);
        u[129 + 2 * m] = yi;
    }
}

// Mixes a transformed coded channel x (canonical position pos) into every
// output that takes it: with the matrix coefficient c and the channel's
// exponent offset, k = (c >> offset) << 16 and the output word is 2 x the
// high word of k x x[n], which leaves the output words with 28 fraction bits.
// (At 4 x the high word, the words would keep the transform's 29 fraction
// bits, and the window, whose >> 11 takes 28-bit words to the standard's
// level, would play every stream twice as loud: 6 dB hot, loud passages
// clipped.) The first channel an output takes in a block sets its buffer,
// the others add to it.
inline int32_t mix_word(int32_t c, int offset, int32_t x) {
    const int32_t k = static_cast<int32_t>(static_cast<uint32_t>(c >> offset) << 16);
    return static_cast<int32_t>(static_cast<uint32_t>(mulhi(k, x)) << 1);
}

AC3_UNROLLED void mix_channel(instance_t& d, int pos, int offset, const int32_t* x) {
    for (int o = 0; o < 6; ++o) {
        const int32_t c = d.matrix[o][pos];
        if (c == 0) continue;
        int32_t* const out = d.outbuf[o];
        if (!d.written[o]) {
            for (int n = 0; n < 256; ++n) out[n] = mix_word(c, offset, x[n]);
        } else {
            for (int n = 0; n < 256; ++n) out[n] = wadd(out[n], mix_word(c, offset, x[n]));
        }
        d.written[o] = true;
    }
}

inline int32_t sat16(int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }

// Windows and overlaps one output channel: its words u[0..127] with the
// delayed words dl into 256 samples at dst, every kSlots-th word. Sample n of
// the first half takes the current word n with the rising window value and
// the delayed word n with the falling one; sample 255 - n takes the same two
// words mirrored, the current one negated. A sample is the high word of the
// 64-bit sum, plus 1024, shifted right by 11 and saturated.
AC3_UNROLLED void window_channel(const int32_t* u, const int32_t* dl, int16_t* dst) {
    const int32_t* w = T.window;
    for (int n = 0; n < 128; ++n) {
        const int64_t cur = u[n], del = dl[n], r = w[n], f = w[255 - n];
        const int32_t a = static_cast<int32_t>((cur * r + del * f) >> 32);
        const int32_t b = static_cast<int32_t>((del * r - cur * f) >> 32);
        dst[n * kSlots] = static_cast<int16_t>(sat16((a + 1024) >> 11));
        dst[(255 - n) * kSlots] = static_cast<int16_t>(sat16((b + 1024) >> 11));
    }
}

// Clears the next output buffer of every position (a block without audio).
void clear_outputs(instance_t& d) {
    std::memset(d.outbuf, 0, 6 * sizeof d.outbuf[0]);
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
        if (d.out) window_channel(u, d.delay[pos], d.out + d.channel_map[pos]);
        std::memcpy(d.delay[pos], u + 128, sizeof d.delay[pos]);
    }
}

// ---------------------------------------------------------------- audio block

// Exponents are not decoded while the block is parsed: the position of the
// channel's groups is kept and the reader skips them (7 bits a group).
bool defer_exponents(bitreader_t& br, chan_t& c, int absexp, int ngrps, int first) {
    if (ngrps < 0) return false;  // a skip of a negative bit count
    c.exp_pending = true;
    c.exp_pos = br.tell();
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
    const uint32_t keep = br.tell();
    br.seek(c.exp_pos);
    read_exponents(br, c.exp_strategy, c.exp_abs, c.exp_ngrps, c.exp, c.exp_first);
    br.seek(keep);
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
            // A range that ends before it begins has no sub-bands; the
            // coupling exponents' group count then comes out negative (error
            // 8 where they are read).
            d.ncplsub = 3 + d.cplendf - d.cplbegf;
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
                    const int e = static_cast<int>(br.get(4));
                    const int32_t m = static_cast<int32_t>(br.get(4));
                    c.cplco_exp[b] = e + 3 * c.mstrcplco;
                    c.cplco_mant[b] = e == 15 ? m << 27 : (16 + m) << 26;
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
    // The delta bit allocation of every channel in use is expanded here,
    // while the block is parsed: a segment past band 49 (error 5) abandons
    // the block before any channel of it is unpacked or mixed into the output.
    for (int i = -1; i < nf; ++i) {
        if (i < 0 && !d.cplinu) continue;
        if (delta_past_end(d.ch[i < 0 ? kCpl : i])) return kErrDeltaBa;
    }
    return kErrNone;
}

// A channel's exponents, decoded from their saved position, and its bit
// allocation when anything it rests on changed: done when its mantissas are
// reached.
int prepare_channel(instance_t& d, int ch) {
    chan_t& c = d.ch[ch];
    decode_exponents(d.br, c);
    if (!c.ba_dirty) return kErrNone;
    const int rc = ch == kLfe ? bit_allocate(d, kLfe, 0, 7, c.bap) : bit_allocate(d, ch, c.strtmant, c.endmant, c.bap);
    if (rc == kErrNone) c.ba_dirty = false;
    return rc;
}

// Rematrixing of a 2/0 stream's two channels in the flagged bands.
void rematrix(instance_t& d) {
    static constexpr int kRematStart[5] = {13, 25, 37, 61, 253};
    int32_t* const l = d.work->coef[0];
    int32_t* const r = d.work->coef[1];
    int end = std::min(d.ch[0].endmant, d.ch[1].endmant);
    if (d.cplinu) end = std::min(end, d.ch[kCpl].strtmant);
    for (int b = 0; b < 4; ++b) {
        if (!d.rematflg[b]) continue;
        int hi = std::min(kRematStart[b + 1], end);
        for (int bin = kRematStart[b]; bin < hi; ++bin) {
            const int32_t a = l[bin], c = r[bin];
            l[bin] = add_sat(a, c);
            r[bin] = sub_sat(a, c);
        }
    }
}

// The inverse transform of a coded channel (parse index ch), the block hook
// after it, and its mix into the outputs.
void transform_and_mix(instance_t& d, int blk, int ch, const int32_t* coef) {
    const bool lfe = ch == kLfe;
    imdct(coef, !lfe && d.ch[ch].blksw != 0, d.work->xform);
    if (d.hook) d.hook(&d, blk);
    mix_channel(d, lfe ? P_LFE : kCodedPos[d.fr.acmod][ch], d.exp_offset[ch], d.work->xform);
}

void clear_group_readers(instance_t& d) { d.g1 = d.g2 = d.g4 = kNoGroup; }

int decode_block(instance_t& d, int blk, bool crc_error) {
    frame_rec_t& f = d.fr;
    if (blk == 0) {
        d.br.seek(0);
        int rc = parse_bsi(d.br, f);
        (void)rc;  // already validated by the frame information step
        setup_downmix(d);
    }
    // The delay store belongs to the output channels: it is cleared when the
    // output configuration or the LFE output differs from the previous
    // block's (and on the first block), not when the stream's own channel
    // layout changes, so a join of two layouts overlaps like any block edge.
    if (d.out_config != d.prev_out_config || d.lfe_out != d.prev_lfe_out) {
        std::memset(d.delay, 0, sizeof d.delay);
        d.prev_out_config = d.out_config;
        d.prev_lfe_out = d.lfe_out;
    }
    d.block_state = crc_error ? 1 : 0;
    if (f.bsid > 10) d.block_state = 3;
    else if (f.nfchans > 5 || f.nchans > 6) d.block_state = 4;

    if (d.block_state == 0) {
        d.block_pos[blk] = d.br.tell();
        int rc = parse_block(d, blk);
        if (rc != kErrNone) return rc;
        const int nf = f.nfchans;
        // Per channel in stream order: its exponents and bit allocation, its
        // mantissas scaled by its own gain, then its transform and mix. The coupling channel's mantissas follow
        // the first coupled channel's own; every later coupled channel reads
        // them again from there. With rematrixing both channels of a 2/0
        // stream are unpacked first and rematrixed, then transformed one
        // after the other.
        clear_group_readers(d);
        std::memset(d.written, 0, sizeof d.written);
        const bool remat = f.acmod == 2 && (d.rematflg[0] | d.rematflg[1] | d.rematflg[2] | d.rematflg[3]) != 0;
        bool cpl_read = false;
        reader_mark_t cpl_at{};
        for (int ch = 0; ch < nf; ++ch) {
            int32_t* const coef = d.work->coef[remat && ch == 1 ? 1 : 0];
            if ((rc = prepare_channel(d, ch)) != kErrNone) return rc;
            const cgain_t g = channel_gain(d, ch);
            unpack_channel(d, ch, g, coef);
            if (d.cplinu && d.ch[ch].chincpl) {
                if (!cpl_read) {
                    if ((rc = prepare_channel(d, kCpl)) != kErrNone) return rc;
                    cpl_at = mark_reader(d);
                    cpl_read = true;
                    rc = uncouple(d, ch, g, coef);
                } else {
                    const reader_mark_t here = mark_reader(d);
                    return_reader(d, cpl_at);
                    rc = uncouple(d, ch, g, coef);
                    return_reader(d, here);
                }
                if (rc != kErrNone) return rc;
            }
            if (remat && ch == 0) continue;  // waits for its partner
            if (remat) {
                rematrix(d);
                transform_and_mix(d, blk, 0, d.work->coef[0]);
            }
            transform_and_mix(d, blk, ch, coef);
        }
        // A coupling channel no channel took still has its allocation checked.
        if (d.cplinu && !cpl_read && (rc = prepare_channel(d, kCpl)) != kErrNone) return rc;
        if (f.lfeon) {
            if ((rc = prepare_channel(d, kLfe)) != kErrNone) return rc;
            if (d.lfe_out) {
                unpack_channel(d, kLfe, channel_gain(d, kLfe), d.work->coef[0]);
                transform_and_mix(d, blk, kLfe, d.work->coef[0]);
            } else {
                skip_channel(d, kLfe);
            }
        }
        // An output no channel reached is cleared.
        for (int o = 0; o < 6; ++o)
            if (!d.written[o]) std::memset(d.outbuf[o], 0, sizeof d.outbuf[o]);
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

// A scale of 4.0 or more (or NaN) has no 16-bit Q13 value and converting it
// is undefined: it is held at the 16-bit limits instead.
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
    // Clear the six tables, record where they are in the work area and
    // point the instance into them; clear the delay store.
    tables_area_t& t = *d.tables;
    std::memset(&t, 0, sizeof t);
    d.work->coef[0] = t.coef[0];
    d.work->coef[1] = t.coef[1];
    d.work->xform = t.xform;
    d.work->outbuf = t.outbuf;
    d.work->exp = t.exp;
    d.work->bap = t.bap;
    d.outbuf = d.work->outbuf;
    for (int ch = 0; ch < 7; ++ch) {
        d.ch[ch].exp = d.work->exp + 256 * ch;
        d.ch[ch].bap = d.work->bap + 256 * ch;
    }
    std::memset(d.delay, 0, sizeof d.delay);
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
        d.prev_out_config = -1;
        d.prev_lfe_out = -1;
    }
    bool crc_error = false;
    uint16_t rem1 = 0;
    for (int b = 0; b < 6; ++b) {
        if (b == 0) {
            uint32_t cnt = n / 2 + n / 8 - 1;
            rem1 = cnt + 1 <= d.br.count ? crc_of(o, words + 1, cnt, 0) : 1;
            if (rem1 != 0) crc_error = true;
        } else if (b == 2) {
            uint32_t first = n / 2 + n / 8;
            uint16_t rem2 = n <= d.br.count ? crc_of(o, words + first, n - first, rem1) : 1;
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

ialg_obj_t* create_at(instance_t* inst, work_t* work, tables_area_t* tables) {
    std::memset(static_cast<void*>(inst), 0, sizeof *inst);
    std::memset(static_cast<void*>(work), 0, sizeof *work);
    inst->fxns = &kAc3Fxns;
    inst->work = work;
    inst->tables = tables;
    auto* o = reinterpret_cast<ialg_obj_t*>(inst);
    if (kAc3Fxns.ialg.init(o, nullptr, nullptr, nullptr) != 0) return nullptr;
    return o;
}

}  // namespace

ialg_obj_t* ac3_create() { return create_at(&g_instance, &g_work, &g_tables); }

static_assert(alignof(instance_t) <= alignof(std::max_align_t), "heap storage must fit an instance");
static_assert(sizeof(instance_t) % alignof(work_t) == 0, "the work area follows the instance");
static_assert((sizeof(instance_t) + sizeof(work_t)) % alignof(tables_area_t) == 0, "the tables follow the work area");

// The caller's storage holds the instance, then its work area and its tables.
ialg_obj_t* ac3_create_in(void* storage, size_t bytes) {
    if (!storage || bytes < ac3_instance_bytes() || reinterpret_cast<uintptr_t>(storage) % alignof(instance_t) != 0)
        return nullptr;
    auto* inst = ::new (storage) instance_t;
    auto* work = ::new (static_cast<uint8_t*>(storage) + sizeof(instance_t)) work_t;
    auto* tables = ::new (static_cast<uint8_t*>(storage) + sizeof(instance_t) + sizeof(work_t)) tables_area_t;
    return create_at(inst, work, tables);
}

size_t ac3_instance_bytes() { return sizeof(instance_t) + sizeof(work_t) + sizeof(tables_area_t); }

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

ac3_gain_t ac3_block_gain(int32_t gain_word, int dialnorm, float pcm_scale, int prev_offset) {
    return block_gain(gain_word, dialnorm, to_q13(pcm_scale), prev_offset);
}

int32_t ac3_mix_word(int32_t coef, int offset, int32_t x) { return mix_word(coef, offset, x); }

const char* ac3_last_report() { return g_last_report.load(std::memory_order_relaxed); }

bool ac3_use_vector_transform(bool) { return false; }

void ac3_get_matrix(ialg_obj_t* inst, int32_t out[6][6], bool* overload) {
    const instance_t& d = *self(inst);
    std::memcpy(out, d.matrix, sizeof d.matrix);
    if (overload) *overload = d.overload;
}

int ac3_probe_blocks(const uint16_t* words, uint32_t length, uint32_t bitpos[6], int* nfchans) {
    auto d = std::make_unique<instance_t>();
    auto work = std::make_unique<work_t>();
    auto tables = std::make_unique<tables_area_t>();
    d->fxns = &kAc3Fxns;
    d->work = work.get();
    d->tables = tables.get();
    auto* o = reinterpret_cast<ialg_obj_t*>(d.get());
    alg_init(o, nullptr, nullptr, nullptr);
    uint16_t r = alg_decode(o, words, length);
    if (r == 0) return d->error != kErrNone ? d->error : -1;
    for (int b = 0; b < 6; ++b) bitpos[b] = d->block_pos[b];
    if (nfchans) *nfchans = d->fr.nfchans;
    return 0;
}

}  // namespace ac3
