// Ogg Vorbis decoder: Ogg pages and packets, headers, codebooks, floors,
// residues, mapping, inverse MDCT and overlap-add, all in integer arithmetic
// (tables are built with floating point once, at set-up).
//
// Fixed-point formats: residues with 8 fraction bits, floor 0 coefficients with 24, floor factors in
// Q31, spectra and transform outputs in Q23 (1.0 = full scale), trigonometric
// and window tables in Q15 (16 bits), every product by a Q15 factor floored. Output samples are the
// windowed Q23 sums shifted right by 8 and clipped to 16 bits.
#include "codecs/vorbis/oggv_decoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "codecs/vorbis/oggv_bitwise.hpp"
#include "codecs/vorbis/oggv_codebook.hpp"
#include "codecs/vorbis/oggv_internal.hpp"
#include "codecs/vorbis/oggv_ogg.hpp"

namespace {

// ---------------------------------------------------------------- arena

// Everything a logical stream builds (setup, DSP state) comes from the top of
// the decoder's arena; per-packet and set-up scratch from the bottom,
// released before returning.
// Set when a block could not be had: a setup that fails for it is told
// apart from a damaged one, a packet that fails for it gets room.
bool g_out_of_room;

template <class T>
T* arena_new(size_t count, bool top = true) {
    T* p = count > 0x3fffffff ? nullptr : oggv_new<T>(static_cast<uint32_t>(count), top);
    if (!p) g_out_of_room = true;
    return p;
}

// Scratch taken from the bottom after construction is given back on scope exit.
struct scratch_mark {
    void* mark = oggv_arena_mark();
    ~scratch_mark() { oggv_arena_release(mark); }
};

// ---------------------------------------------------------------- helpers

// Wrapping 32-bit addition (a damaged stream may overflow; the result is then noise).
int32_t wadd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Clearing of spectra, kept as a word loop: the C library's block
// routines take these sizes with string instructions, which simple cores and
// instruction-counting profilers run a byte at a time.
#if defined(__GNUC__) && !defined(__clang__)
#define OGGV_WORD_LOOP [[gnu::optimize("no-tree-loop-distribute-patterns")]]
#else
#define OGGV_WORD_LOOP
#endif

OGGV_WORD_LOOP void words_zero(int32_t* p, int n) {
    for (int i = 0; i < n; ++i) p[i] = 0;
}

// ---------------------------------------------------------------- bit reader

using oggv::bitreader;

// ---------------------------------------------------------------- codebooks

// Fixed-point positions of decoded vectors: residues with 8 fraction bits,
// floor 0 coefficients (radians) with 24.
constexpr int kResiduePoint = -8;
constexpr int kFloor0Point = -24;

// ---------------------------------------------------------------- setup records

using setup_t = oggv_setup_t;
using residue_t = oggv_residue_t;
using mapping_t = oggv_mapping_t;

// The stream information of the current logical stream.
oggv_info_t g_info;

// The exponents of a book's minimum and delta lie in [lo, hi]. A zero value
// has no exponent to check: its stored exponent (-9999) would refuse every
// stream whose residue or floor book starts at 0.
bool exponent_in(const codebook_t& b, int lo, int hi) {
    auto in = [lo, hi](int32_t mant, int e) { return mant == 0 || (e >= lo && e <= hi); };
    return in(b.q_min_mant, b.q_minp) && in(b.q_del_mant, b.q_delp);
}

inline int16_t read16(bitreader& br, int bits) { return static_cast<int16_t>(br.read(bits)); }

oggv_floor1_t* oggv_floor1_unpack(const oggv_info_t* info, bitreader& br) {
    const setup_t& s = *info->setup;
    auto* f = arena_new<oggv_floor1_t>(1);
    if (!f) return nullptr;
    f->partitions = read16(br, 5);
    f->partition_class = arena_new<int16_t>(static_cast<size_t>(f->partitions));
    if (!f->partition_class) return nullptr;
    int maxclass = -1;
    for (int i = 0; i < f->partitions; ++i) {
        f->partition_class[i] = read16(br, 4);
        maxclass = std::max<int>(maxclass, f->partition_class[i]);
    }
    f->classes = arena_new<int16_t>(static_cast<size_t>(kFloor1ClassWords * (maxclass + 1)));
    if (!f->classes) return nullptr;
    for (int c = 0; c <= maxclass; ++c) {
        int16_t* cl = f->classes + c * kFloor1ClassWords;
        cl[kFloor1ClassDim] = static_cast<int16_t>(br.read(3) + 1);
        cl[kFloor1ClassSubBits] = read16(br, 2);
        cl[kFloor1ClassMaster] = -1;
        if (cl[kFloor1ClassSubBits]) {
            cl[kFloor1ClassMaster] = read16(br, 8);
            if (cl[kFloor1ClassMaster] >= s.book_count) return nullptr;
        }
        for (int k = 0; k < (1 << cl[kFloor1ClassSubBits]); ++k) {
            int16_t& book = cl[kFloor1ClassSubBooks + k];
            book = static_cast<int16_t>(static_cast<int>(br.read(8)) - 1);
            if (book >= s.book_count) return nullptr;
        }
    }
    f->mult = static_cast<int16_t>(br.read(2) + 1);
    const int rangebits = static_cast<int>(br.read(4));
    int posts = 2;
    for (int i = 0; i < f->partitions; ++i) posts += f->classes[f->partition_class[i] * kFloor1ClassWords + kFloor1ClassDim];
    // At most 2 + 31 x 8 posts (31 partitions of classes of dimension 8).
    if (posts > kFloor1MaxPosts) return nullptr;
    f->posts = static_cast<int16_t>(posts);
    f->xs = arena_new<uint16_t>(static_cast<size_t>(posts));
    f->sorted = arena_new<int16_t>(static_cast<size_t>(posts));
    f->high_neighbour = arena_new<int16_t>(static_cast<size_t>(posts - 2));
    f->low_neighbour = arena_new<int16_t>(static_cast<size_t>(posts - 2));
    if (!f->xs || !f->sorted || !f->high_neighbour || !f->low_neighbour) return nullptr;
    f->xs[0] = 0;
    f->xs[1] = static_cast<uint16_t>(1 << rangebits);
    int n = 2;
    for (int i = 0; i < f->partitions; ++i) {
        const int dim = f->classes[f->partition_class[i] * kFloor1ClassWords + kFloor1ClassDim];
        for (int k = 0; k < dim; ++k) f->xs[n++] = static_cast<uint16_t>(br.read(rangebits));
    }
    if (br.past_end()) return nullptr;
    // Order of the posts by X: a bottom-up merge sort through one scratch
    // array (on equal X the later run's post first).
    {
        scratch_mark mark;
        auto* tmp = arena_new<int16_t>(static_cast<size_t>(posts), false);
        if (!tmp) return nullptr;
        for (int i = 0; i < posts; ++i) f->sorted[i] = static_cast<int16_t>(i);
        for (int run = 1; run < posts; run *= 2) {
            for (int lo = 0; lo < posts; lo += 2 * run) {
                const int mid = std::min(lo + run, posts);
                const int hi = std::min(lo + 2 * run, posts);
                int a = lo;
                int b = mid;
                int o = lo;
                while (a < mid && b < hi) tmp[o++] = f->xs[f->sorted[b]] <= f->xs[f->sorted[a]] ? f->sorted[b++] : f->sorted[a++];
                while (a < mid) tmp[o++] = f->sorted[a++];
                while (b < hi) tmp[o++] = f->sorted[b++];
            }
            std::copy(tmp, tmp + posts, f->sorted);
        }
    }
    // Equal X values are refused: a post between two neighbours at one X
    // would divide its prediction by zero.
    for (int i = 1; i < posts; ++i)
        if (f->xs[f->sorted[i]] == f->xs[f->sorted[i - 1]]) return nullptr;
    for (int i = 2; i < posts; ++i) {
        int lo = 0;
        int hi = 1;
        int lx = -1;
        int hx = 1 << 20;
        for (int j = 0; j < i; ++j) {
            const int x = f->xs[j];
            if (x < f->xs[i] && x > lx) {
                lx = x;
                lo = j;
            }
            if (x > f->xs[i] && x < hx) {
                hx = x;
                hi = j;
            }
        }
        f->low_neighbour[i - 2] = static_cast<int16_t>(lo);
        f->high_neighbour[i - 2] = static_cast<int16_t>(hi);
    }
    return f;
}

oggv_floor0_t* oggv_floor0_unpack(const oggv_info_t* info, bitreader& br) {
    const setup_t& s = *info->setup;
    auto* f = arena_new<oggv_floor0_t>(1);
    if (!f) return nullptr;
    f->order = static_cast<int32_t>(br.read(8));
    f->rate = static_cast<int32_t>(br.read(16));
    f->barkmap = static_cast<int32_t>(br.read(16));
    f->ampbits = read16(br, 6);
    f->ampdb = read16(br, 8);
    f->book_count = static_cast<int16_t>(br.read(4) + 1);
    if (f->order < 1 || f->rate < 1 || f->barkmap < 1) return nullptr;
    for (int i = 0; i < f->book_count; ++i) {
        f->books[i] = read16(br, 8);
        if (f->books[i] >= s.book_count) return nullptr;
        const codebook_t& b = s.books[f->books[i]];
        if (!exponent_in(b, -54, 8)) return nullptr;
    }
    return br.past_end() ? nullptr : f;
}

// The book number of stage `stage` of residue class `c`: 255 for none.
constexpr int16_t kNoStageBook = 255;

// 0, or 1 for a header the decoder refuses.
int oggv_residue_unpack(residue_t* r, const oggv_info_t* info, bitreader& br) {
    const setup_t& s = *info->setup;
    r->type = read16(br, 16);
    if (r->type > 2) return 1;
    r->begin = static_cast<int32_t>(br.read(24));
    r->end = static_cast<int32_t>(br.read(24));
    r->grouping = static_cast<int32_t>(br.read(24)) + 1;
    r->classes = static_cast<int16_t>(br.read(6) + 1);
    r->class_book = read16(br, 8);
    if (r->class_book >= s.book_count) return 1;
    r->cascade = arena_new<int16_t>(static_cast<size_t>(r->classes));
    r->stage_books = arena_new<int16_t>(8 * static_cast<size_t>(r->classes));
    if (!r->cascade || !r->stage_books) return 1;
    for (int c = 0; c < r->classes; ++c) {
        int bits = static_cast<int>(br.read(3));
        if (br.read(1)) bits |= static_cast<int>(br.read(5)) << 3;
        r->cascade[c] = static_cast<int16_t>(bits);
    }
    r->stages = 0;
    for (int c = 0; c < r->classes; ++c)
        for (int k = 0; k < 8; ++k) {
            r->stage_books[c * 8 + k] = kNoStageBook;
            if (r->cascade[c] & (1 << k)) {
                const int b = static_cast<int>(br.read(8));
                if (b >= s.book_count || !exponent_in(s.books[b], -38, 24)) return 1;
                r->stage_books[c * 8 + k] = static_cast<int16_t>(b);
                r->stages = static_cast<int16_t>(std::max(k + 1, static_cast<int>(r->stages)));
            }
        }
    // The classification book must not yield class numbers of `classes` or
    // more: they would index past the class tables while a packet is decoded.
    const codebook_t& cb = s.books[r->class_book];
    double reach = 1;
    for (int i = 0; i < cb.dim && reach <= cb.entry_count; ++i) reach *= r->classes;
    if (cb.entry_count > reach) return 1;
    return br.past_end() ? 1 : 0;
}

// 0, or 1 for a header the decoder refuses (the mapping type is read before).
int oggv_mapping_unpack(mapping_t* m, const oggv_info_t* info, bitreader& br) {
    const setup_t& s = *info->setup;
    const int channels = info->channels;
    m->submaps = br.read(1) ? static_cast<int16_t>(br.read(4) + 1) : int16_t{1};
    if (br.read(1)) {
        m->coupling_steps = static_cast<int16_t>(br.read(8) + 1);
        m->coupling = arena_new<int16_t>(2 * static_cast<size_t>(m->coupling_steps));
        if (!m->coupling) return 1;
        const int bits = oggv_ilog(static_cast<uint32_t>(channels - 1));
        for (int i = 0; i < m->coupling_steps; ++i) {
            const int mag = m->coupling[2 * i] = read16(br, bits);
            const int ang = m->coupling[2 * i + 1] = read16(br, bits);
            if (mag == ang || mag >= channels || ang >= channels) return 1;
        }
    }
    if (br.read(2) != 0) return 1;
    if (m->submaps > 1) {
        m->chmux = arena_new<int16_t>(static_cast<size_t>(channels));
        if (!m->chmux) return 1;
        for (int c = 0; c < channels; ++c) {
            m->chmux[c] = read16(br, 4);
            if (m->chmux[c] >= m->submaps) return 1;
        }
    }
    m->submap_list = arena_new<int16_t>(2 * static_cast<size_t>(m->submaps));
    if (!m->submap_list) return 1;
    for (int i = 0; i < m->submaps; ++i) {
        br.read(8);
        m->submap_list[2 * i] = read16(br, 8);
        m->submap_list[2 * i + 1] = read16(br, 8);
        if (m->submap_list[2 * i] >= s.floor_count || m->submap_list[2 * i + 1] >= s.residue_count) return 1;
    }
    return br.past_end() ? 1 : 0;
}

// The submap of channel c under mapping m, its floor and its residue.
inline int submap_of(const mapping_t& m, int c) { return m.submaps > 1 ? m.chmux[c] : 0; }
inline int submap_floor(const mapping_t& m, int sm) { return m.submap_list[2 * sm]; }
inline int submap_residue(const mapping_t& m, int sm) { return m.submap_list[2 * sm + 1]; }

bool setup_unpack(bitreader& br, const oggv_info_t* info) {
    setup_t* s = info->setup;
    s->book_count = static_cast<int16_t>(br.read(8) + 1);
    s->books = arena_new<codebook_t>(static_cast<size_t>(s->book_count));
    if (!s->books) return false;
    for (int i = 0; i < s->book_count; ++i)
        if (vorbis_book_unpack(&br, &s->books[i]) != 0) {
            if (vorbis_book_short_of_room()) g_out_of_room = true;
            return false;
        }
    const int ntimes = static_cast<int>(br.read(6)) + 1;
    for (int i = 0; i < ntimes; ++i)
        if (br.read(16) != 0) return false;
    s->floor_count = static_cast<int16_t>(br.read(6) + 1);
    s->floor_types = arena_new<int16_t>(static_cast<size_t>(s->floor_count));
    s->floors = arena_new<void*>(static_cast<size_t>(s->floor_count));
    if (!s->floor_types || !s->floors) return false;
    for (int i = 0; i < s->floor_count; ++i) {
        const uint32_t type = br.read(16);
        if (type > 1) return false;
        s->floor_types[i] = static_cast<int16_t>(type);
        s->floors[i] = type == 0 ? static_cast<void*>(oggv_floor0_unpack(info, br)) : static_cast<void*>(oggv_floor1_unpack(info, br));
        if (!s->floors[i]) return false;
    }
    s->residue_count = static_cast<int16_t>(br.read(6) + 1);
    s->residues = arena_new<residue_t>(static_cast<size_t>(s->residue_count));
    if (!s->residues) return false;
    for (int i = 0; i < s->residue_count; ++i)
        if (oggv_residue_unpack(&s->residues[i], info, br) != 0) return false;
    s->mapping_count = static_cast<int16_t>(br.read(6) + 1);
    s->mappings = arena_new<mapping_t>(static_cast<size_t>(s->mapping_count));
    if (!s->mappings) return false;
    for (int i = 0; i < s->mapping_count; ++i)
        if (br.read(16) != 0 || oggv_mapping_unpack(&s->mappings[i], info, br) != 0) return false;
    s->mode_count = static_cast<int16_t>(br.read(6) + 1);
    s->modes = arena_new<oggv_mode_t>(static_cast<size_t>(s->mode_count));
    if (!s->modes) return false;
    for (int i = 0; i < s->mode_count; ++i) {
        s->modes[i].blockflag = read16(br, 1);
        if (br.read(16) != 0 || br.read(16) != 0) return false;
        s->modes[i].mapping = read16(br, 8);
        if (s->modes[i].mapping >= s->mapping_count) return false;
    }
    if (br.read(1) != 1) return false;
    return !br.past_end();
}


// ---------------------------------------------------------------- tables

// Floor 1 levels: 10^((140 (i + 1) / 256 - 140) / 20) in Q31.
int32_t g_db[256];

// Transform tables, 16-bit Q15 (each the floor of 32768 x value, at most
// 32767), as (sin, cos) pairs: g_t0[i] of the angle i pi / 2048 for i = 0 ..
// 512 (0 to pi/4), g_t1[i] of (i + 0.5) pi / 2048 for i = 0 .. 511.
uint16_t g_t0[513][2];
uint16_t g_t1[512][2];
// Reversal of 4 bits; three of them reverse up to 12.
constexpr uint8_t kRev4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
// cos(pi/8), cos(pi/4) and cos(3 pi/8) in Q15, the turns of the 16-point kernel.
constexpr int32_t kCos1 = 30274, kCos2 = 23170, kCos3 = 12540;

uint16_t q15_floor(double v) { return static_cast<uint16_t>(std::min(32767.0, std::floor(32768.0 * v))); }

void build_trig_tables() {
    for (int i = 0; i < 256; ++i) {
        const double v = std::pow(10.0, (140.0 * (i + 1) / 256.0 - 140.0) / 20.0);
        g_db[i] = static_cast<int32_t>(std::min(2147483647.0, std::nearbyint(v * 2147483648.0)));
    }
    for (int i = 0; i <= 512; ++i) {
        g_t0[i][0] = q15_floor(std::sin(M_PI * i / 2048.0));
        g_t0[i][1] = q15_floor(std::cos(M_PI * i / 2048.0));
    }
    for (int i = 0; i < 512; ++i) {
        g_t1[i][0] = q15_floor(std::sin(M_PI * (i + 0.5) / 2048.0));
        g_t1[i][1] = q15_floor(std::cos(M_PI * (i + 0.5) / 2048.0));
    }
}

// Every constant table of the decoder (these and the window tables) is
// built once, by the first caller; callers in other threads wait for it, and
// the tables are only read after that. Later calls cost one test.
void build_tables();
inline void make_tables() {
    [[maybe_unused]] static const bool built = [] {
        build_tables();
        return true;
    }();
}

}  // namespace

// ---------------------------------------------------------------- transform

namespace oggv {

namespace {

// A Q15 sine and cosine (signed: the table value or its negation).
struct q15_cs {
    int32_t s, c;
};

// Angles are counted in steps of pi / 16384, an eighth of a g_t0 step.
// Sine and cosine of a steps, 0 <= a <= 8192 (0 to pi/2): multiples of 8 are
// g_t0 entries, odd multiples of 4 g_t1 entries; the angles between them
// (blocks of 4096 and 8192 only) lie on the straight line from one entry to
// the next, floored. Above pi/4 sine and cosine trade places.
inline q15_cs quarter_cs(int a) {
    const bool upper = a > 4096;
    if (upper) a = 8192 - a;
    const int i = a >> 3;
    const int f = a & 7;
    const uint16_t* lo = f < 4 ? g_t0[i] : g_t1[i];
    const int k = f & 3;  // quarters of the way from lo to the next entry
    int32_t s = lo[0], c = lo[1];
    if (k != 0) {
        const uint16_t* hi = f < 4 ? g_t1[i] : g_t0[i + 1];
        s += ((hi[0] - s) * k) >> 2;
        c += ((hi[1] - c) * k) >> 2;
    }
    return upper ? q15_cs{c, s} : q15_cs{s, c};
}

// The same for 0 <= a < 16384 (0 to pi): above pi/2 the cosine turns negative.
q15_cs half_turn_cs(int a) {
    if (a <= 8192) return quarter_cs(a);
    const q15_cs m = quarter_cs(16384 - a);
    return {m.s, -m.c};
}

// A 32-bit value times a Q15 factor: floor(v x f / 2^15), kept to 32 bits.
inline int32_t qmul(int32_t v, int32_t f) { return static_cast<int32_t>((int64_t{v} * f) >> 15); }

// Wrapping 32-bit subtraction and negation (see wadd).
inline int32_t wsub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wneg(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

// The complex value at p times (c - i s).
inline void rotate(int32_t* p, q15_cs t) {
    const int32_t x = p[0], y = p[1];
    p[0] = wadd(qmul(x, t.c), qmul(y, t.s));
    p[1] = wsub(qmul(y, t.c), qmul(x, t.s));
}

// The turns of the 16-point kernel, exp(-i pi k / 8) for k = 0 .. 7, from
// the three constants; k = 0 and k = 4 (1 and -i) take no product.
constexpr q15_cs kTurn16[8] = {{0, 0},          {kCos3, kCos1},  {kCos2, kCos2},  {kCos1, kCos3},
                               {0, 0},          {kCos1, -kCos3}, {kCos2, -kCos2}, {kCos3, -kCos1}};

inline void turn16(int32_t* p, int k) {
    if (k == 0) return;
    if (k == 4) {
        const int32_t x = p[0];
        p[0] = p[1];
        p[1] = wneg(x);
        return;
    }
    rotate(p, kTurn16[k]);
}

// One decimation-in-frequency butterfly: a + b stays at a, (a - b) at b.
inline void butterfly(int32_t* a, int32_t* b) {
    const int32_t dr = wsub(a[0], b[0]), di = wsub(a[1], b[1]);
    a[0] = wadd(a[0], b[0]);
    a[1] = wadd(a[1], b[1]);
    b[0] = dr;
    b[1] = di;
}

// Forward complex transform of 16 points in place, output in bit-reversed
// order: radix-2 stages of 16, 8, 4 and 2 points turned by the constants.
void fft16(int32_t* v) {
    for (int len = 16, stride = 1; len > 1; len >>= 1, stride <<= 1)
        for (int b = 0; b < 16; b += len)
            for (int k = 0; k < len / 2; ++k) {
                int32_t* a = v + 2 * (b + k);
                int32_t* c = a + len;  // half a run further on, two words a point
                butterfly(a, c);
                turn16(c, k * stride);
            }
}

// Forward complex transform of l points (16 to 2048) in place, output in
// bit-reversed order: radix-2 stages turned by g_t0 down to runs of 16, then
// the 16-point kernel on each run.
void fft(int32_t* v, int l) {
    for (int len = l; len > 16; len >>= 1) {
        const int step = 32768 / len;  // angle steps of 2 pi / len
        for (int k = 0; k < len / 2; ++k) {
            const q15_cs t = half_turn_cs(k * step);
            for (int b = 0; b < l; b += len) {
                int32_t* a = v + 2 * (b + k);
                int32_t* c = a + len;
                butterfly(a, c);
                if (k) rotate(c, t);
            }
        }
    }
    for (int b = 0; b < l; b += 16) fft16(v + 2 * b);
}

// Swaps the complex values of l = 2^bits points (bits up to 11) into
// bit-reversed order, the 12-bit reversal made of three 4-bit ones.
void bit_reverse(int32_t* v, int bits) {
    const int l = 1 << bits;
    for (int i = 0; i < l; ++i) {
        const int r12 = kRev4[i & 15] << 8 | kRev4[(i >> 4) & 15] << 4 | kRev4[(i >> 8) & 15];
        const int r = r12 >> (12 - bits);
        if (r > i) {
            std::swap(v[2 * i], v[2 * r]);
            std::swap(v[2 * i + 1], v[2 * r + 1]);
        }
    }
}

// Interleaves the two halves of the 2h words at p in place (h a power of
// two): a0 .. a(h-1) b0 .. b(h-1) becomes a0 b0 a1 b1 ... The second quarter
// trades places with the third, then each half is interleaved the same way.
void interleave_halves(int32_t* p, int h) {
    if (h < 2) return;
    const int q = h / 2;
    std::swap_ranges(p + q, p + h, p + h);
    interleave_halves(p, q);
    interleave_halves(p + h, q);
}

}  // namespace

}  // namespace oggv

// The transform of a block of n samples in place over its n / 2 spectral
// values, all in 32-bit integers with Q15 factors: the DCT-IV u of the n / 2
// values through a complex transform of l = n / 4 points, then the kept
// values of y (vector[2j] = y[n/4 - 1 - j] = u[n/2 - 1 - j], vector[2j + 1] =
// y[3n/4 - 1 - j] = -u[j]).
void oggv_imdct(int n, int32_t* vector) {
    using namespace oggv;
    const int bits = oggv_ilog(static_cast<uint32_t>(n)) - 3;  // log2 l
    if (n < 64 || n > 8192 || n != 1 << (bits + 2)) return;
    make_tables();
    const int m = n / 2;
    const int l = n / 4;
    int32_t* v = vector;
    // Pre-rotation: the pair of v[2p] and v[m - 1 - 2p] times exp(-i 2 pi p / n)
    // into complex place p; p and l - 1 - p read and write the same four places.
    const int pre_step = 32768 / n;
    for (int p = 0; p < l / 2; ++p) {
        const int q = l - 1 - p;
        int32_t zp[2] = {v[2 * p], v[m - 1 - 2 * p]};
        int32_t zq[2] = {v[2 * q], v[m - 1 - 2 * q]};
        rotate(zp, quarter_cs(p * pre_step));
        rotate(zq, quarter_cs(q * pre_step));
        v[2 * p] = zp[0];
        v[2 * p + 1] = zp[1];
        v[2 * q] = zq[0];
        v[2 * q + 1] = zq[1];
    }
    fft(v, l);
    bit_reverse(v, bits);
    // Post-rotation of complex place q by exp(-i pi (4q + 1) / 2n): the real
    // part is u[2q], the imaginary part negated u[m - 1 - 2q]; q and l - 1 - q
    // again share their four places.
    for (int q = 0; q < l / 2; ++q) {
        const int q2 = l - 1 - q;
        const q15_cs t1 = quarter_cs((4 * q + 1) * 8192 / n);
        const q15_cs t2 = quarter_cs((4 * q2 + 1) * 8192 / n);
        const int32_t x1 = v[2 * q], y1 = v[2 * q + 1], x2 = v[2 * q2], y2 = v[2 * q2 + 1];
        v[2 * q] = wadd(qmul(x1, t1.c), qmul(y1, t1.s));
        v[m - 1 - 2 * q] = wsub(qmul(x1, t1.s), qmul(y1, t1.c));
        v[2 * q2] = wadd(qmul(x2, t2.c), qmul(y2, t2.s));
        v[m - 1 - 2 * q2] = wsub(qmul(x2, t2.s), qmul(y2, t2.c));
    }
    // Into the kept layout in place: the values turned end for end, the half
    // holding u[m/2 - 1] .. u[0] turned back and negated, then the two halves
    // interleaved.
    std::reverse(v, v + m);
    std::reverse(v + m / 2, v + m);
    for (int j = m / 2; j < m; ++j) v[j] = wneg(v[j]);
    interleave_halves(v, m / 2);
}

namespace {

void build_window_slopes();

void build_tables() {
    build_trig_tables();
    build_window_slopes();
}

// ---------------------------------------------------------------- DSP state

using dsp_t = oggv_dsp_t;

inline const setup_t& setup_of(const dsp_t* d) { return *d->stream_info->setup; }
inline int prev_size(const dsp_t* d) { return setup_of(d).blocksizes[d->prev_long]; }
inline int cur_size(const dsp_t* d) { return setup_of(d).blocksizes[d->cur_long]; }

// The stream channel output on the left (side 0) or the right (side 1).
// Streams of 3 and of 5 to 8 channels carry the centre as their second
// channel and the front right as the third (Vorbis I channel order); taking
// channel 1 as the right output would play the centre on the right and lose
// the right channel.
inline int output_channel(int channels, int side) {
    if (side == 0 || channels == 1) return 0;
    return channels == 3 || (channels >= 5 && channels <= 8) ? 2 : 1;
}

struct decoder_t {
    dsp_t* dsp;
    int headers;     // headers read of the current stream
};
decoder_t g_dec;

// Rising halves of the window (Q15, 16 bits) for every block size, made with
// the other constant tables and kept outside the arena: for half size h,
// entry i = floor(32768 sin(pi/2 sin^2(pi (i + 0.5) / (2h)))), at most 32767.
// Index = log2 of the block size.
constexpr int kMinBlockLog = 6, kMaxBlockLog = 13;
uint16_t g_window_store[(1 << kMaxBlockLog) - (1 << kMinBlockLog) / 2];
const uint16_t* g_window[kMaxBlockLog + 1];

void build_window_slopes() {
    for (int lg = kMinBlockLog; lg <= kMaxBlockLog; ++lg) {
        uint16_t* w = g_window_store + ((1 << lg) - (1 << kMinBlockLog)) / 2;
        const int len = (1 << lg) / 2;
        for (int i = 0; i < len; ++i) {
            const double x = std::sin(M_PI * (i + 0.5) / (2.0 * len));
            const double v = std::floor(32768.0 * std::sin(M_PI / 2 * x * x));
            w[i] = static_cast<uint16_t>(std::min(v, 32767.0));
        }
        g_window[lg] = w;
    }
}

}  // namespace

// The window table of half size h (32 to 4096), or none.
const uint16_t* oggv_window(int h) {
    const int lg = oggv_ilog(static_cast<uint32_t>(h));
    if (lg < kMinBlockLog || lg > kMaxBlockLog || h != 1 << (lg - 1)) return nullptr;
    make_tables();
    return g_window[lg];
}

namespace {

// Starts the DSP state over: no block decoded, granule tracking off; -1
// without stream information or setup.
int oggv_dsp_restart(dsp_t* d) {
    if (!d || !d->stream_info || !d->stream_info->setup) return -1;
    d->out_first = d->out_limit = -1;
    d->granule = d->last_seq = d->samples_done = -1;
    return 0;
}

// The DSP state of the stream, from the top of the arena: the record, the
// vector scratch, the two pointer lists, and per channel a spectrum of half a
// long block and the overlap kept from the previous block (a quarter of a
// long block). None when the arena cannot hold it. Counted at the device's
// sizes, a 4-channel stream at 44.1 kHz fits at oggenc's quality 3 (peak
// 50,896 of 51,136 bytes) and not from quality 4 on: its packets' work areas
// find no room beside the four overlaps, as on the device.
dsp_t* oggv_dsp_create(oggv_info_t* info) {
    const setup_t* s = info->setup;
    auto* d = arena_new<dsp_t>(1);
    if (!d) return nullptr;
    d->stream_info = info;
    const auto half = static_cast<size_t>(s->blocksizes[1] / 2);
    const auto nch = static_cast<size_t>(info->channels);
    int dim = 1;
    for (int i = 0; i < s->book_count; ++i) dim = std::max<int>(dim, s->books[i].dim);
    d->vector_scratch = arena_new<int32_t>(static_cast<size_t>(dim));
    d->spectrum = arena_new<int32_t*>(nch);
    d->overlap_keep = arena_new<int32_t*>(nch);
    if (!d->vector_scratch || !d->spectrum || !d->overlap_keep) return nullptr;
    for (size_t c = 0; c < nch; ++c) {
        d->spectrum[c] = arena_new<int32_t>(half);
        d->overlap_keep[c] = arena_new<int32_t>(half / 2);
        if (!d->spectrum[c] || !d->overlap_keep[c]) return nullptr;
    }
    if (!oggv_window(s->blocksizes[0] / 2) || !oggv_window(s->blocksizes[1] / 2)) return nullptr;
    d->prev_long = d->cur_long = 0;
    oggv_dsp_restart(d);
    return d;
}

// ---------------------------------------------------------------- floors

int floor1_range(int mult) {
    static const int kRange[4] = {256, 128, 86, 64};
    return kRange[mult - 1];
}

}  // namespace

// Words of per-packet data of a floor: the coefficients and the amplitude
// term (floor 0), the post values (floor 1).
int oggv_floor0_memo_size(const oggv_floor0_t* f) { return f->order + 1; }
int oggv_floor1_memo_size(const oggv_floor1_t* f) { return f->posts; }

namespace {

// Floor 1 post values with their unused flag in bit 15: a post without a
// coded difference keeps its prediction and the flag.
constexpr int32_t kPostUnused = 0x8000;
inline int post_value(int32_t w) { return w & 0x7fff; }

// Reads the floor 1 posts of one channel into `memo`; none when the channel
// is silent.
[[gnu::noinline]] int32_t* oggv_floor1_inverse1(dsp_t* d, const oggv_floor1_t* f, int32_t* memo) {
    const setup_t& s = setup_of(d);
    bitreader& br = d->reader;
    if (br.read(1) != 1) return nullptr;
    const int range = floor1_range(f->mult);
    const int bits = oggv_ilog(static_cast<uint32_t>(range - 1));
    int y[kFloor1MaxPosts];
    y[0] = static_cast<int>(br.read(bits));
    y[1] = static_cast<int>(br.read(bits));
    int off = 2;
    for (int i = 0; i < f->partitions; ++i) {
        const int16_t* cl = f->classes + f->partition_class[i] * kFloor1ClassWords;
        const int cdim = cl[kFloor1ClassDim];
        const int cbits = cl[kFloor1ClassSubBits];
        const int csub = (1 << cbits) - 1;
        int cval = 0;
        if (cbits) {
            cval = vorbis_book_entry(&s.books[cl[kFloor1ClassMaster]], &br);
            if (cval < 0) return nullptr;
        }
        for (int j = 0; j < cdim; ++j) {
            const int book = cl[kFloor1ClassSubBooks + (cval & csub)];
            cval >>= cbits;
            if (book >= 0) {
                const int v = vorbis_book_entry(&s.books[book], &br);
                if (v < 0) return nullptr;
                y[off + j] = v;
            } else {
                y[off + j] = 0;
            }
        }
        off += cdim;
    }
    if (br.past_end()) return nullptr;
    // Amplitude synthesis: predicted values and coded differences. Values
    // are kept to 0 .. 0x7fff (only a damaged stream leaves that range).
    auto keep = [](int v) { return std::clamp(v, 0, 0x7fff); };
    memo[0] = keep(y[0]);
    memo[1] = keep(y[1]);
    for (int i = 2; i < f->posts; ++i) {
        const int lo = f->low_neighbour[i - 2];
        const int hi = f->high_neighbour[i - 2];
        const int x0 = f->xs[lo];
        const int x1 = f->xs[hi];
        const int y0 = post_value(memo[lo]);
        const int y1 = post_value(memo[hi]);
        const int dy = y1 - y0;
        const int adx = x1 - x0;
        const int err = std::abs(dy) * (f->xs[i] - x0);
        const int offv = err / adx;
        const int predicted = dy < 0 ? y0 - offv : y0 + offv;
        const int val = y[i];
        const int highroom = range - predicted;
        const int lowroom = predicted;
        const int room = std::min(highroom, lowroom) * 2;
        if (val) {
            memo[lo] &= ~kPostUnused;
            memo[hi] &= ~kPostUnused;
            if (val >= room) {
                memo[i] = keep(highroom > lowroom ? val - lowroom + predicted : predicted - val + highroom - 1);
            } else {
                memo[i] = keep((val & 1) ? predicted - (val + 1) / 2 : predicted + val / 2);
            }
        } else {
            memo[i] = keep(predicted) | kPostUnused;
        }
    }
    return memo;
}

// A spectrum value times a Q31 factor: floor(r x factor / 2^16), kept to 32 bits.
inline int32_t apply_floor(int32_t r, int32_t factor) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(r) * factor) >> 16)));
}

void render_line(int n, int x0, int x1, int y0, int y1, int32_t* v) {
    // y moves from y0 towards y1 and never passes it: with both ends in
    // 0 .. 255 every level is in the table.
    y0 = std::clamp(y0, 0, 255);
    y1 = std::clamp(y1, 0, 255);
    const int dy = y1 - y0;
    const int adx = x1 - x0;
    int ady = std::abs(dy);
    const int base = dy / adx;
    const int sy = dy < 0 ? base - 1 : base + 1;
    int x = x0;
    int y = y0;
    int err = 0;
    ady -= std::abs(base * adx);
    const int end = std::min(n, x1);
    if (x < end) v[x] = apply_floor(v[x], g_db[y]);
    while (++x < end) {
        err += ady;
        if (err >= adx) {
            err -= adx;
            y += sy;
        } else {
            y += base;
        }
        if (v[x]) v[x] = apply_floor(v[x], g_db[y]);
    }
}

// The floor 1 curve over the spectrum; 0 after clearing it (no memo).
[[gnu::noinline]] int oggv_floor1_inverse2(dsp_t* d, const oggv_floor1_t* f, const int32_t* memo, int32_t* v) {
    const int n = cur_size(d) / 2;
    if (!memo) {
        words_zero(v, n);
        return 0;
    }
    int lx = 0;
    int ly = std::clamp(post_value(memo[0]) * f->mult, 0, 255);
    for (int k = 1; k < f->posts; ++k) {
        const int i = f->sorted[k];
        if (memo[i] & kPostUnused) continue;
        const int hx = f->xs[i];
        const int hy = std::clamp(post_value(memo[i]) * f->mult, 0, 255);
        if (lx < n) render_line(n, lx, hx, ly, hy, v);
        lx = hx;
        ly = hy;
    }
    for (int j = lx; j < n; ++j) v[j] = apply_floor(v[j], g_db[ly]);
    return 1;
}

// Floor 0: the line spectral pair coefficients of one channel (Q24
// radians) and after them the amplitude term, into `memo`; none when the
// channel is silent.
int32_t* oggv_floor0_inverse1(dsp_t* d, const oggv_floor0_t* f, int32_t* memo) {
    const setup_t& s = setup_of(d);
    bitreader& br = d->reader;
    const int amp = static_cast<int>(br.read(f->ampbits));
    if (amp <= 0 || br.past_end()) return nullptr;
    const int booknum = static_cast<int>(br.read(oggv_ilog(static_cast<uint32_t>(f->book_count))));
    if (br.past_end() || booknum >= f->book_count) return nullptr;
    const codebook_t* b = &s.books[f->books[booknum]];
    int32_t* coef = memo;
    if (vorbis_book_run_set(b, coef, &br, f->order, kFloor0Point, d->vector_scratch) != 0) return nullptr;
    // Each vector continues from the last value of the one before.
    int32_t last = 0;
    for (int i = 0; i < f->order; i += b->dim) {
        const int end = std::min(f->order, i + b->dim);
        for (int k = i; k < end; ++k) coef[k] = wadd(coef[k], last);
        last = coef[end - 1];
    }
    // The amplitude term of the level in dB (Q4): amplitude x ampdb x 16 / (2^ampbits - 1).
    memo[f->order] = static_cast<int32_t>(static_cast<uint64_t>(amp) * static_cast<uint64_t>(f->ampdb) * 16u /
                                          ((uint64_t{1} << f->ampbits) - 1u));
    return memo;
}

// Floor 0 curve (Vorbis I section 6.2), all in integers.
namespace floor0_math {

// Frequencies (Hz) at which the bark scale reaches i / 2.
constexpr uint16_t kBarkLook[54] = {
    0,    51,   102,  154,  206,  258,  311,  365,  420,  477,  535,   594,   656,   719,   785,   854,   926,  1002,
    1082, 1166, 1256, 1352, 1454, 1564, 1683, 1812, 1953, 2107, 2276,  2463,  2670,  2900,  3155,  3440,  3756, 4106,
    4493, 4919, 5387, 5901, 6466, 7094, 7798, 8599, 9528, 10623, 11935, 13524, 15453, 17775, 20517, 23667, 27183, 31004};

// cos(pi i / 128) in Q14 (nearest, and one more from i = 65 on).
struct cos_table {
    int32_t t[129];
    cos_table() {
        for (int i = 0; i <= 128; ++i) t[i] = static_cast<int32_t>(std::lround(16384.0 * std::cos(M_PI * i / 128.0))) + (i > 64 ? 1 : 0);
    }
};
// 1 / sqrt(0.5 + k / 128) in Q16 and the steps between its entries.
struct isqrt_table {
    int32_t s[65];
    int16_t d[64];
    isqrt_table() {
        for (int k = 0; k <= 64; ++k) s[k] = static_cast<int32_t>(std::lround(65536.0 / std::sqrt(0.5 + k / 128.0)));
        for (int k = 0; k < 64; ++k) d[k] = static_cast<int16_t>(s[k] - s[k + 1]);
    }
};
const cos_table& cos_q14() {
    static const cos_table t;
    return t;
}
const isqrt_table& isqrt_q16() {
    static const isqrt_table t;
    return t;
}

// A frequency in half-bark units, Q15.
uint32_t bark_q15(uint32_t f) {
    for (int i = 0; i < 53; ++i)
        if (kBarkLook[i] <= f && f < kBarkLook[i + 1])
            return (static_cast<uint32_t>(i) << 15) +
                   (((f - kBarkLook[i]) * ((1u << 31) / static_cast<uint32_t>(kBarkLook[i + 1] - kBarkLook[i]))) >> 16);
    return 54u << 15;
}

// The frequency at which map entry k starts. (The last table entry has no
// entry after it: a boundary there stays at its frequency.)
uint32_t map_boundary(uint32_t k, uint32_t imap, uint32_t tb) {
    const auto b = static_cast<uint32_t>((static_cast<uint64_t>(k * imap) * tb) >> 32);
    const uint32_t i = b >> 14;
    if (i >= 53) return kBarkLook[53];
    return kBarkLook[i] + ((b & 0x3fff) * static_cast<uint32_t>(kBarkLook[i + 1] - kBarkLook[i])) / 16384u;
}

// Cosine (Q14) of a = angle / pi in Q16, 0 <= a < 128 x 512.
int32_t cos_of(uint32_t a) {
    const int32_t* t = cos_q14().t;
    const uint32_t i = a / 512;
    return (t[i] * 512 - static_cast<int32_t>(a % 512) * (t[i] - t[i + 1])) / 512;
}

// The shift that brings v below 2^16.
int shift_16(uint32_t v) { return std::max(0, static_cast<int>(std::bit_width(v)) - 16); }

}  // namespace floor0_math

// The floor 0 curve over the spectrum v (the first stage left the
// coefficients, Q24 radians, and the amplitude term in the channel's memo);
// 0 after clearing it (no memo).
int oggv_floor0_inverse2(dsp_t* d, const oggv_floor0_t* f, const int32_t* memo, int32_t* v) {
    using namespace floor0_math;
    const int n = cur_size(d) / 2;
    if (!memo) {
        words_zero(v, n);
        return 0;
    }
    const int32_t* coef = memo;
    const int64_t amp = memo[f->order];
    const int m = f->order;
    const auto ln = static_cast<uint32_t>(f->barkmap);
    const auto nyq = static_cast<uint32_t>(f->rate / 2);
    const uint32_t imap = (1u << 31) / ln;
    const uint32_t tb = bark_q15(nyq);
    const uint32_t fbase = nyq / static_cast<uint32_t>(n);
    const uint32_t fdy = nyq - fbase * static_cast<uint32_t>(n);
    const int32_t* t = cos_q14().t;
    int32_t cs[256];
    for (int j = 0; j < m; ++j) {
        const auto a = static_cast<int32_t>((static_cast<int64_t>(coef[j]) * 5340354) >> 32);
        if (a < 0 || a / 512 >= 128) {
            words_zero(v, n);
            return 1;
        }
        cs[j] = t[a / 512] - ((a % 512) * (t[a / 512] - t[a / 512 + 1])) / 512;
    }
    const isqrt_table& iq = isqrt_q16();
    uint32_t fr = 0;
    uint32_t ferr = 0;
    uint32_t map = 0;
    uint32_t nextf = ln > 1 ? map_boundary(1, imap, tb) : 9999999u;
    int i = 0;
    while (i < n) {
        const int32_t w = cos_of((map * imap) >> 15);
        auto dist = [w](int32_t c) { return static_cast<uint32_t>(std::abs(c - w)); };
        // Order 1 has no second coefficient: read as written, p would take
        // cs[1] and the odd-order step cs[m - 1] = cs[0] again, a value past
        // the curve's coefficients. p starts as the odd-order step leaves it
        // (46341 << 14) and that step is not repeated.
        uint32_t q = 46341u * dist(cs[0]);
        uint32_t p = m > 1 ? 46341u * dist(cs[1]) : 46341u << 14;
        int e = 0;
        int sh;
        for (int j = 3; j < m; j += 2) {
            sh = shift_16(p | q);
            q = (q >> sh) * dist(cs[j - 1]);
            p = (p >> sh) * dist(cs[j]);
            e += sh;
        }
        sh = shift_16(p | q);
        if (m & 1) {
            if (m > 1) {
                q = (q >> sh) * dist(cs[m - 1]);
                p = (p >> sh) << 14;
                e += sh;
                sh = shift_16(p | q);
            }
            p >>= sh;
            q >>= sh;
            e += sh - 14 * ((m + 1) / 2);
            p = p * p >> 16;
            q = q * q >> 16;
            e = 2 * e + m;
            q += static_cast<uint32_t>((static_cast<int64_t>(p) * (16384 - w * w / 16384)) / 16384);
        } else {
            p >>= sh;
            q >>= sh;
            e += sh - 7 * m;
            p = p * p >> 16;
            q = q * q >> 16;
            e = 2 * e + m;
            q = static_cast<uint32_t>((static_cast<int64_t>(p) * (16384 - w) + static_cast<int64_t>(q) * (16384 + w)) / 16384);
        }
        if (q >> 16) {
            q >>= 1;
            e += 1;
        } else {
            while (q && !(q & 0x8000)) {
                q <<= 1;
                e -= 1;
            }
        }
        // 1 / sqrt(q x 2^e), scaled for the level in dB (Q12).
        const uint32_t k = (q >> 9) & 63;
        const uint32_t dd = q & 0x3ff;
        int64_t r = (iq.s[k] - (iq.d[k] * static_cast<int64_t>(dd)) / 1024) * ((e & 1) ? 5792 : 8192);
        const int rs = (e >= 0 ? e / 2 : -((1 - e) / 2)) + 21;
        r = rs >= 0 ? (rs >= 63 ? (r < 0 ? -1 : 0) : r >> rs) : (-rs >= 32 ? r : r << -rs);
        const int64_t level = amp * r - int64_t{f->ampdb} * 4096;
        int32_t factor;
        if (level > 0)
            factor = INT32_MAX;
        else if (level < -573440)
            factor = 0;
        else
            factor = g_db[((level + 573440) * 467) >> 20];
        v[i] = apply_floor(v[i], factor);
        while (++i < n) {
            ferr += fdy;
            if (ferr >= static_cast<uint32_t>(n)) {
                ferr -= static_cast<uint32_t>(n);
                fr += 1;
            }
            fr += fbase;
            if (fr >= nextf) break;
            v[i] = apply_floor(v[i], factor);
        }
        map += 1;
        while (map + 1 < ln) {
            nextf = map_boundary(map + 1, imap, tb);
            if (fr <= nextf) break;
            map += 1;
        }
        if (map + 1 >= ln) nextf = 9999999u;
        if (map >= ln) map = ln - 1;
    }
    return 1;
}

// ---------------------------------------------------------------- residues

// 0 (also when the packet ends early), or 1 when scratch cannot be taken.
[[gnu::noinline]] int oggv_residue_inverse(dsp_t* d, const residue_t* r, int32_t** vecs, const uint8_t* nz, int nch) {
    const setup_t& s = setup_of(d);
    bitreader& br = d->reader;
    const int half = cur_size(d) / 2;
    const codebook_t* cb = &s.books[r->class_book];
    const int size = r->type == 2 ? half * nch : half;
    const int begin = std::min(r->begin, size);
    const int end = std::min(r->end, size);
    if (end <= begin) return 0;
    const int parts = (end - begin) / r->grouping;
    if (parts == 0) return 0;
    const int words = cb->dim;
    int chans = r->type == 2 ? 1 : nch;
    bool any = false;
    for (int c = 0; c < nch; ++c) any |= nz[c];
    if (!any) return 0;
    scratch_mark mark;
    auto* cls = arena_new<uint8_t>(static_cast<size_t>(chans) * static_cast<size_t>(parts + words), false);
    if (!cls) return 1;
    auto active = [&](int c) { return r->type == 2 || nz[c]; };
    // Passes in which no class has a book read nothing (but the first reads
    // the classes): they are skipped.
    int passes = 1;
    for (int k = 0; k < r->classes; ++k) passes |= r->cascade[k];
    // A residue whose classes have no book has no stage: its classification
    // is not in the packet either.
    for (int pass = 0; pass < r->stages; ++pass) {
        if (!(passes & (1 << pass))) continue;
        int pc = 0;
        while (pc < parts) {
            if (pass == 0) {
                for (int c = 0; c < chans; ++c) {
                    if (!active(c)) continue;
                    int t = vorbis_book_entry(cb, &br);
                    if (t < 0) return 0;
                    for (int i = words - 1; i >= 0; --i) {
                        cls[c * (parts + words) + pc + i] = static_cast<uint8_t>(t % r->classes);
                        t /= r->classes;
                    }
                }
            }
            for (int i = 0; i < words && pc < parts; ++i, ++pc) {
                for (int c = 0; c < chans; ++c) {
                    if (!active(c)) continue;
                    const int k = cls[c * (parts + words) + pc];
                    if (!(r->cascade[k] & (1 << pass))) continue;
                    const int bn = r->stage_books[k * 8 + pass];
                    const codebook_t* b = &s.books[bn];
                    const int off = begin + pc * r->grouping;
                    int res;
                    if (r->type == 0)
                        res = vorbis_book_spread_add(b, vecs[c] + off, &br, r->grouping, kResiduePoint, d->vector_scratch);
                    else if (r->type == 1)
                        res = vorbis_book_run_add(b, vecs[c] + off, &br, r->grouping, kResiduePoint, d->vector_scratch);
                    else
                    {
                        // Interleaved positions off .. off + grouping - 1 of all
                        // channels, exactly: a begin or grouping that is not a
                        // multiple of the channel count would otherwise shift
                        // the values of every partition after the first.
                        const int first = off / nch;
                        res = vorbis_book_decodevv_add(b, vecs, first, nch, &br, (off + r->grouping) / nch - first,
                                                       kResiduePoint, d->vector_scratch);
                    }
                    if (res != 0) return 0;
                }
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------- synthesis


// Saves the part of a block of n samples that overlaps the next block: the
// kept values of its last half, right[j] = y[3n/4 - 1 - j] = y[3n/4 + j].
void oggv_imdct_keep_right(int n, const int32_t* vector, int32_t* right) {
    for (int j = 0; j < n / 4; ++j) right[j] = vector[2 * j + 1];
}

// The spectral decode of an audio packet under mapping m (the block size is
// the DSP state's current one): floors, residues, inverse coupling, floor
// curves and the inverse transform of every channel. The packet's work
// areas (vector and flag lists, nonzero and memo lists, the floor memos)
// come from the bottom of the arena and go in one release. 0, or 1 when
// they cannot be had or a residue cannot be decoded.
int oggv_mapping_inverse(dsp_t* d, const mapping_t& m) {
    const setup_t& s = setup_of(d);
    const int nch = g_info.channels;
    const int n = cur_size(d);
    const int half = n / 2;
    const auto count = static_cast<size_t>(nch);
    scratch_mark mark;
    auto** vecs = arena_new<int32_t*>(count, false);
    auto* flags = arena_new<uint8_t>(count, false);
    auto* nonzero = arena_new<uint8_t>(count, false);
    auto** memos = arena_new<int32_t*>(count, false);
    if (!vecs || !flags || !nonzero || !memos) return 1;
    auto floor_of = [&](int c) { return submap_floor(m, submap_of(m, c)); };
    // Floors.
    for (int c = 0; c < nch; ++c) {
        const int fl = floor_of(c);
        const bool one = s.floor_types[fl] == 1;
        const int words = one ? oggv_floor1_memo_size(static_cast<oggv_floor1_t*>(s.floors[fl]))
                              : oggv_floor0_memo_size(static_cast<oggv_floor0_t*>(s.floors[fl]));
        auto* memo = arena_new<int32_t>(static_cast<size_t>(words), false);
        if (!memo) return 1;
        memos[c] = one ? oggv_floor1_inverse1(d, static_cast<oggv_floor1_t*>(s.floors[fl]), memo)
                       : oggv_floor0_inverse1(d, static_cast<oggv_floor0_t*>(s.floors[fl]), memo);
        nonzero[c] = memos[c] != nullptr;
        words_zero(d->spectrum[c], half);
    }
    for (int i = 0; i < m.coupling_steps; ++i)
        if (nonzero[m.coupling[2 * i]] || nonzero[m.coupling[2 * i + 1]]) nonzero[m.coupling[2 * i]] = nonzero[m.coupling[2 * i + 1]] = 1;
    // Residues per submap. Each channel's spectrum stays zero from `top` on:
    // the inverse coupling need not reach further.
    int top[256];
    std::fill(top, top + nch, half);
    for (int sm = 0; sm < m.submaps; ++sm) {
        int k = 0;
        const residue_t* res = &s.residues[submap_residue(m, sm)];
        for (int c = 0; c < nch; ++c) {
            if (submap_of(m, c) != sm) continue;
            vecs[k] = d->spectrum[c];
            flags[k] = nonzero[c];
            ++k;
        }
        const int reach = res->type == 2 ? (std::min(res->end, half * k) + k - 1) / k : std::min(res->end, half);
        for (int c = 0; c < nch; ++c)
            if (submap_of(m, c) == sm) top[c] = reach;
        // On failure the spectra keep what the residues before left there;
        // the next block overlaps with it.
        if (oggv_residue_inverse(d, res, vecs, flags, k) != 0) return 1;
    }
    // Inverse coupling.
    for (int i = m.coupling_steps - 1; i >= 0; --i) {
        int32_t* mg = d->spectrum[m.coupling[2 * i]];
        int32_t* an = d->spectrum[m.coupling[2 * i + 1]];
        const int reach = top[m.coupling[2 * i]] = top[m.coupling[2 * i + 1]] = std::max(top[m.coupling[2 * i]], top[m.coupling[2 * i + 1]]);
        // With s = the angle taken with the sign of the magnitude: a positive
        // angle gives (m, m - s), any other (m + s, m). Written as selections
        // (wrapping 32-bit arithmetic) so that the loop has no branches.
        for (int j = 0; j < reach; ++j) {
            const uint32_t mv = static_cast<uint32_t>(mg[j]);
            const int32_t av = an[j];
            const uint32_t sv = static_cast<int32_t>(mv) > 0 ? static_cast<uint32_t>(av) : 0u - static_cast<uint32_t>(av);
            const bool pos = av > 0;
            an[j] = static_cast<int32_t>(pos ? mv - sv : mv);
            mg[j] = static_cast<int32_t>(pos ? mv : mv + sv);
        }
    }
    // Floor curves (a silent channel is cleared), then the transforms.
    for (int c = 0; c < nch; ++c) {
        const int fl = floor_of(c);
        if (s.floor_types[fl] == 1)
            oggv_floor1_inverse2(d, static_cast<oggv_floor1_t*>(s.floors[fl]), memos[c], d->spectrum[c]);
        else
            oggv_floor0_inverse2(d, static_cast<oggv_floor0_t*>(s.floors[fl]), memos[c], d->spectrum[c]);
    }
    for (int c = 0; c < nch; ++c)
        if (memos[c]) oggv_imdct(n, d->spectrum[c]);  // zero stays zero
    return 0;
}

// Decodes one audio packet into the spectra and the output of its block.
// Returns the block flag, or -136 (no data, bad mode number, missing window
// flag), -135 (not an audio packet), -129 (the spectral decode failed). A
// packet that fails after its mode was read has already moved the block
// sizes on and kept the previous block's overlap part. With `decode` off
// the spectra are left alone: only the block sizes, the output range and
// the granule position move on.
int oggv_synthesis(dsp_t* d, const oggv_packet_t& pk, bool decode) {
    const setup_t& s = setup_of(d);
    if (pk.bytes == 0 || !pk.data) return -136;
    bitreader& br = d->reader;
    br.init(pk.data);
    if (br.read(1) != 0) return -135;
    const int mode = static_cast<int>(br.read(oggv_ilog(static_cast<uint32_t>(s.mode_count - 1))));
    if (br.past_end() || mode >= s.mode_count) return -136;
    const int flag = s.modes[mode].blockflag;
    const int n = s.blocksizes[flag];
    // The second half of the previous block is all that its overlap with
    // this block needs: keep it before the spectra are rebuilt.
    d->prev_long = d->cur_long;
    d->cur_long = flag;
    for (int c = 0; c < g_info.channels; ++c) oggv_imdct_keep_right(prev_size(d), d->spectrum[c], d->overlap_keep[c]);
    if (flag) {
        br.read(2);
        if (br.past_end()) return -136;
    }
    if (decode && oggv_mapping_inverse(d, s.mappings[s.modes[mode].mapping]) != 0) return -129;
    // The block's output overlaps the kept part of the previous block; it is
    // made when it is read (oggv_unroll_lap). The first block gives none.
    const int frames = d->out_first < 0 ? 0 : prev_size(d) / 4 + n / 4;
    d->out_first = 0;
    d->out_limit = static_cast<int16_t>(frames);
    // Granule positions: tracking starts again after a gap in the packet
    // numbers; the first position met trims the start of a stream that
    // begins late (or the end of one whose only position is its last), and
    // the last packet's position trims the end.
    const int64_t seq = pk.packet_no - 3;
    if (d->last_seq == -1 || d->last_seq + 1 != seq) d->granule = d->samples_done = -1;
    d->last_seq = seq;
    d->samples_done = d->samples_done == -1 ? 0 : d->samples_done + frames;
    if (d->granule == -1) {
        if (pk.granule >= 0) {
            d->granule = pk.granule;
            if (d->samples_done > pk.granule) {
                const int64_t cut = d->samples_done - pk.granule;
                if (pk.last)
                    d->out_limit = static_cast<int16_t>(std::max<int64_t>(d->out_limit - cut, -1));
                else
                    d->out_first = static_cast<int16_t>(std::min<int64_t>(d->out_first + cut, d->out_limit));
            }
        }
    } else {
        // A damaged position near the largest one overflowed the count: it
        // stays at the largest until the next page's own position.
        d->granule = d->granule > INT64_MAX - frames ? INT64_MAX : d->granule + frames;
        if (pk.granule >= 0 && pk.granule != d->granule) {
            if (d->granule > pk.granule && pk.last)
                d->out_limit = static_cast<int16_t>(std::max<int64_t>(d->out_limit - (d->granule - pk.granule), -1));
            d->granule = pk.granule;
        }
    }
    return flag;
}


// Last header error of the stream (0 when none): -129 when the setup did
// not fit the arena, -132 not Vorbis, -133 a bad header, -134 another version.
int g_stream_error;

// Prepares the stream information of a new logical stream: an empty setup
// record at the top of the arena. 1 when it cannot be taken.
int oggv_info_prepare(oggv_info_t* info) {
    g_dec.dsp = nullptr;
    g_dec.headers = 0;
    *info = oggv_info_t{};
    info->setup = arena_new<setup_t>(1);
    return info->setup ? 0 : 1;
}

}  // namespace

int oggv_header_parse(oggv_info_t* info, const oggv_packet_t* pk) {
    if (!pk) return -133;
    setup_t* s = info->setup;
    bitreader br;
    br.init(pk->data);
    const int type = static_cast<int>(br.read(8));
    char magic[6];
    for (char& ch : magic) ch = static_cast<char>(br.read(8));
    if (br.past_end() || std::memcmp(magic, "vorbis", 6) != 0) return -132;
    if (type == 1) {
        if (!pk->first || g_dec.headers != 0) return -133;
        if (!s) return -129;
        if (br.read(32) != 0) return -134;
        info->version = 0;
        info->channels = static_cast<int16_t>(br.read(8));
        info->rate = static_cast<int32_t>(br.read(32));
        info->bitrate_upper = static_cast<int32_t>(br.read(32));
        info->bitrate_nominal = static_cast<int32_t>(br.read(32));
        info->bitrate_lower = static_cast<int32_t>(br.read(32));
        const int b0 = static_cast<int>(br.read(4));
        const int b1 = static_cast<int>(br.read(4));
        const uint32_t framing = br.read(1);
        // Long blocks of 8192 only from 64,000 Hz on.
        const bool ok = !br.past_end() && framing == 1 && info->channels >= 1 && info->rate >= 1 && b0 >= 6 && b1 >= b0 && b1 <= 13 &&
                        (info->rate >= 64000 || b1 <= 12);
        if (!ok) {
            info->rate = 0;
            info->channels = 0;
            return -133;
        }
        s->blocksizes[0] = 1 << b0;
        s->blocksizes[1] = 1 << b1;
        g_dec.headers = 1;
        return 0;
    }
    // A comment header is not read; the setup needs only the identification.
    if (type == 3) return g_dec.headers == 0 ? -133 : 0;
    if (type != 5 || g_dec.headers == 0) return -133;
    g_out_of_room = false;
    if (!setup_unpack(br, info)) {
        // Told apart for oggv_stream_error: a setup too large for the arena.
        if (g_out_of_room && g_stream_error == 0) g_stream_error = -129;
        return -133;
    }
    g_dec.headers = 3;
    return 1;
}

int oggv_info_blocksize(const oggv_info_t* info, int which) {
    const setup_t* s = info ? info->setup : nullptr;
    if (!s || info->rate == 0 || which < 0 || which > 1) return -1;
    return s->blocksizes[which];
}

int oggv_packet_blocksize(const oggv_info_t* info, const oggv_packet_t* pk) {
    const setup_t* s = info ? info->setup : nullptr;
    if (!pk || !pk->data || pk->bytes == 0) return -136;
    bitreader br;
    br.init(pk->data);
    if (br.read(1) != 0) return -135;
    if (!s || g_dec.headers != 3) return -136;
    const int mode = static_cast<int>(br.read(oggv_ilog(static_cast<uint32_t>(s->mode_count - 1))));
    if (br.past_end() || mode >= s->mode_count) return -136;
    return s->blocksizes[s->modes[mode].blockflag];
}

namespace {

// ---------------------------------------------------------------- decoder state

// The give-up rules: passes without output, reads in one pull.
constexpr uint32_t kPassLimit = 300;
constexpr int kReadLimit = 100;
constexpr int kReadWords = 256;

oggv_read_fn g_reader;
oggv_state_t g_state;
uint32_t g_passes;       // passes since the last call that produced output
int32_t g_give_up;
uint8_t g_open;
int32_t g_block_space;   // frames still missing in the staging block
int16_t g_staging[64];   // one block of 32 frames: left 0..31, right 32..63
uint32_t g_blocks;       // 32-frame blocks delivered
oggv_packet_t g_packet;
oggv_sync_t* g_sync;
oggv_stream_t* g_os;
// The input pump's words: its page record, the pending-page flag and the
// read threshold.
oggv_page_t g_pump_page;
bool g_pending;
uint32_t g_read_threshold;
// The last pull of input found no room in the arena for the next read.
bool g_room_short;

int drop_stream_code(int code) {
    if (g_stream_error == 0) g_stream_error = code;
    g_os = nullptr;
    return code;
}

}  // namespace

void oggv_drop_stream() { g_os = nullptr; }

void oggv_clear() {
    oggv_arena_reset(true);
    oggv_arena_reset(false);
    g_dec.dsp = nullptr;
    g_info.setup = nullptr;
    g_dec.headers = 0;
    g_os = nullptr;
    g_sync = nullptr;
    g_pending = false;
    g_read_threshold = 0;
    g_room_short = false;
    g_pump_page = oggv_page_t{};
    g_packet = oggv_packet_t{};
    g_packet.granule = -1;
}

int oggv_open_state(oggv_state_t* st) {
    if (g_open) return 1;
    g_open = 1;
    oggv_clear();
    g_stream_error = 0;
    g_sync = oggv_sync_create();
    oggv_stream_t* os = g_sync ? oggv_stream_create(0) : nullptr;
    g_os = os && oggv_info_prepare(&g_info) == 0 ? os : nullptr;
    g_block_space = 32;
    st->staging = g_staging;
    st->sync = g_sync;
    st->bitrate = -1;
    st->rate = 0;
    st->channels = 0;
    st->ready = 0;
    return 1;
}

int oggv_start(oggv_state_t* st) {
    // The pass count starts again too: kept from a stream that gave up, it
    // would make the next one give up on its first pass.
    g_passes = 0;
    g_give_up = 0;
    g_open = 0;
    return oggv_open_state(st);
}

// Gives back the top of the arena: the DSP state together with the setup
// (codebooks, floors, residues, mappings, modes) it decodes with.
void oggv_release_top() {
    oggv_arena_reset(true);
    g_dec.dsp = nullptr;
    g_info.setup = nullptr;
}

namespace {
uint32_t g_links_ended = 0;  // logical streams ended, counted for the plug-in's time
}  // namespace

uint32_t oggv_links_ended() { return g_links_ended; }

void oggv_new_link(oggv_state_t* st) {
    ++g_links_ended;
    oggv_release_top();
    if (oggv_info_prepare(&g_info) != 0) g_os = nullptr;
    st->ready = 0;
}

namespace {

// Runs the input pump once: takes in pages and reads input until a packet is
// waiting and enough is buffered, the input runs dry, or the pump gives up.
void OGGV_demux(oggv_state_t* st) {
    int reads = 0;
    while (true) {
        if (!g_os) return;
        oggv_frag_pool_t* pool = g_sync->pool;
        bool read = false;
        if (g_pending) {
            if (!g_dec.dsp) {
                oggv_stream_restart_serial(g_os, oggv_page_serial(&g_pump_page));
                oggv_stream_add_page(g_os, &g_pump_page);
                g_pending = false;
                continue;
            }
            if (!pool->free_frags) return;
            read = true;
        }
        if (!read) {
            int32_t got;
            while ((got = oggv_sync_find_page(g_sync, &g_pump_page)) < 0) {
            }
            if (got > 0) {
                if (oggv_page_serial(&g_pump_page) != g_os->serial) {
                    g_pending = true;
                    g_read_threshold = 0;
                    return;
                }
                if (g_dec.dsp) g_read_threshold = static_cast<uint32_t>(got + got / 2);
                oggv_stream_add_page(g_os, &g_pump_page);
                continue;
            }
            if (oggv_stream_prepare(g_os) != 0 && !pool->free_frags && g_read_threshold < pool->outstanding) return;
        }
        uint16_t* area = oggv_sync_write_area(g_sync, kReadWords);
        // No room for the input: the buffered page is larger than the arena
        // leaves for it (until a read is taken in again).
        if (!area) {
            g_room_short = true;
            return;
        }
        const int words = g_reader ? g_reader(reinterpret_cast<int16_t*>(area), kReadWords) : 0;
        if (words <= 0) st->status = -2;
        if (++reads > kReadLimit) {
            g_give_up = 1;
            return;
        }
        if (words <= 0) return;
        oggv_sync_commit(g_sync, static_cast<uint32_t>(std::min(words, kReadWords)));
        g_room_short = false;
    }
}

}  // namespace

int oggv_pull_input(oggv_state_t* st) {
    OGGV_demux(st);
    return 0;
}

namespace {


// The kept value of output sample i of a block of n samples, and the sign
// that the sample takes it with. The first half (current block) comes from
// the even places of its spectrum, y[n/4 - 1 - j] at 2j, its second quarter
// as the mirror of the first (odd symmetry: negated); the second half
// (previous block) from the overlap keep, y[3n/4 + j] at j, its first
// quarter as the mirror of the second (even symmetry).
struct kept_t {
    int32_t value;
    bool negated;
};
inline int32_t wneg(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }
inline kept_t kept_first_half(const int32_t* spectrum, int n, int i) {
    if (i < n / 4) return {spectrum[2 * (n / 4 - 1 - i)], false};
    return {spectrum[2 * (i - n / 4)], true};
}
inline int32_t kept_second_half(const int32_t* keep, int n, int i) {
    return keep[i < 3 * n / 4 ? 3 * n / 4 - 1 - i : i - 3 * n / 4];
}

// A kept value times a Q15 factor: floor(v x w / 2^15), kept to 32 bits.
inline int32_t q15_product(int32_t v, uint16_t w) {
    return static_cast<int32_t>((static_cast<int64_t>(v) * w) >> 15);
}

// To 16 bits: shifted right by 8 (arithmetic), clipped.
inline int16_t to_pcm(int32_t v) {
    v >>= 8;
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// Output samples [first, first + count) of the current block, the left
// output channel's at `out` and the right one's at `out` + `stride`: the
// second half of the previous block (Np samples) against the first half of
// this one (Nc), in up to three runs: pre-lap (previous long, current
// short: the previous block alone), cross-lap (2h samples through the window
// of the shorter block), post-lap (previous short, current long: this block
// alone).
void oggv_unroll_lap(const dsp_t* d, int16_t* out, int stride, int first, int count) {
    const int np = prev_size(d);
    const int nc = cur_size(d);
    const int h = std::min(np, nc) / 4;
    const uint16_t* w = oggv_window(2 * h);
    const int pre = np > nc ? np / 4 - h : 0;
    const int left = output_channel(g_info.channels, 0);
    const int right = output_channel(g_info.channels, 1);
    const int32_t* up[2] = {d->overlap_keep[left], d->overlap_keep[right]};
    const int32_t* uc[2] = {d->spectrum[left], d->spectrum[right]};
    int16_t* o[2] = {out, out + stride};
    for (int t = first; t < first + count; ++t) {
        for (int c = 0; c < 2; ++c) {
            int32_t v;
            if (t < pre) {
                v = kept_second_half(up[c], np, np / 2 + t);
            } else if (t < pre + 2 * h) {
                const int x = t - pre;
                const int32_t kp = kept_second_half(up[c], np, np / 2 + pre + x);
                const kept_t kc = kept_first_half(uc[c], nc, nc / 4 - h + x);
                const uint32_t a = static_cast<uint32_t>(q15_product(kp, w[2 * h - 1 - x]));
                const uint32_t b = static_cast<uint32_t>(q15_product(kc.value, w[x]));
                v = static_cast<int32_t>(kc.negated ? a - b : a + b);
            } else {
                const kept_t k = kept_first_half(uc[c], nc, nc / 4 + h + (t - pre - 2 * h));
                v = k.negated ? wneg(k.value) : k.value;
            }
            o[c][t - first] = to_pcm(v);
        }
    }
}

// With `out` empty: the samples of the current block still to be delivered.
// Else makes up to `max` of them, the left output channel's at `out` and the
// right one's at `out` + `channel_stride`, and returns their number (they
// stay to be delivered until oggv_dsp_read consumes them).
int oggv_dsp_pcmout(const dsp_t* d, int16_t* out, int channel_stride, int max) {
    if (d->out_first < 0 || d->out_first >= d->out_limit) return 0;
    const int ready = d->out_limit - d->out_first;
    if (!out) return ready;
    const int n = std::min(ready, max);
    if (n > 0) oggv_unroll_lap(d, out, channel_stride, d->out_first, n);
    return std::max(n, 0);
}

// Consumes n delivered samples; -131 when fewer are ready.
int oggv_dsp_read(dsp_t* d, int n) {
    if (oggv_dsp_pcmout(d, nullptr, 0, 0) < n) return -131;
    d->out_first = static_cast<int16_t>(d->out_first + n);
    return 0;
}

// Takes the next packet; a hole or span in the pages reaches the decoder as
// a packet without data. 0 when none is waiting.
int next_packet() {
    const int r = oggv_stream_next_packet(g_os, &g_packet);
    if (r == 1) return 1;
    if (r == OGGV_HOLE || r == OGGV_SPAN) {
        g_packet = oggv_packet_t{};
        g_packet.granule = -1;
        g_packet.packet_no = g_os->packet_no - 1;
        return 1;
    }
    return 0;
}

void release_packet() { oggv_packet_drop(&g_packet); }

// One pass: output from the current block in 32-frame blocks, packets taken
// and decoded, and one pull of input when nothing more can be made.
int oggv_packet_loop(oggv_state_t* st, int16_t* out, int want) {
    int result = 0;
    while (true) {
        if (!g_os) break;
        dsp_t* d = g_dec.dsp;
        if (d && oggv_dsp_pcmout(d, nullptr, 0, 0) > 0) {
            // Into the staging block: left frames at 0..31, right at 32..63.
            const int frames = oggv_dsp_pcmout(d, g_staging + (32 - g_block_space), 32, g_block_space);
            oggv_dsp_read(d, frames);
            g_block_space -= frames;
            if (g_block_space == 0) {
                int16_t* o = out + result;
                for (int i = 0; i < 32; ++i) {
                    o[2 * i] = g_staging[i];
                    o[2 * i + 1] = g_staging[32 + i];
                }
                result += 64;
                ++g_blocks;
                g_block_space = 32;
                if (result == want) return result;
            }
            continue;
        }
        if (!next_packet()) {
            if (d && g_pending) oggv_new_link(st);
            break;
        }
        if (!d) {
            const int r = oggv_header_parse(&g_info, &g_packet);
            release_packet();
            if (r < 0) {
                drop_stream_code(r);
                return result;
            }
            if (r > 0) {
                st->rate = g_info.rate;
                st->bitrate = g_info.bitrate_nominal;
                st->channels = g_info.channels;
                g_dec.dsp = oggv_dsp_create(&g_info);
                if (g_dec.dsp)
                    st->ready = 1;
                else
                    // The setup does not leave room for the decoder's
                    // buffers: the stream's next packet, taken for a
                    // header, drops it.
                    g_stream_error = -129;
            }
            continue;
        }
        const int r = oggv_synthesis(d, g_packet, true);
        release_packet();
        if (r < 0) break;
    }
    oggv_pull_input(st);
    return result;
}

int oggv_decode_loop(oggv_state_t* st, int16_t* out, int requested) {
    st->status = 1;
    int produced = 0;
    while (produced < requested) {
        if (g_give_up) break;
        const int r = oggv_packet_loop(st, out + produced, requested - produced);
        if (static_cast<int16_t>(r) < 0) {
            st->status = static_cast<int16_t>(r);
            break;
        }
        produced += r;
        if (++g_passes >= kPassLimit + 1) g_give_up = 1;
    }
    if (st->status != -2 && g_give_up) st->status = OGGV_GAVE_UP;
    if (produced) g_passes = 0;
    return produced;
}

}  // namespace

void oggv_set_reader(oggv_read_fn fn) { g_reader = fn; }

void oggv_default_format(uint32_t defaults[3]) {
    defaults[0] = 1;
    defaults[1] = 4;
    defaults[2] = 5;
}

int oggv_init(oggv_io_t* io) {
    make_tables();
    oggv_start(&g_state);
    oggv_arena_high_reset();
    io->status = 0;
    io->state = &g_state;
    return 1;
}

void oggv_reset(oggv_io_t* io) {
    (void)io;
    if (g_os) oggv_stream_restart(g_os);
    if (g_sync) oggv_sync_restart(g_sync, 0);
}

int oggv_decode(oggv_io_t* io) {
    oggv_state_t* st = &g_state;
    const int got = oggv_decode_loop(st, io->out, io->requested);
    io->produced = static_cast<uint16_t>(got);
    io->bitrate = st->bitrate;
    io->rate = st->rate;
    io->channels = st->channels;
    io->status = st->status;
    if (got && st->status == -2) io->status = OGGV_OK_STARVED;
    return got;
}

int oggv_drain(oggv_io_t* io) {
    const int frames = 32 - g_block_space;
    int n = 0;
    if (frames > 0 && io->requested >= 2 * frames) {
        n = 2 * frames;
        for (int i = 0; i < frames; ++i) {
            io->out[2 * i] = g_staging[i];
            io->out[2 * i + 1] = g_staging[32 + i];
        }
        g_block_space = 32;
    }
    io->produced = static_cast<uint16_t>(n);
    return n;
}

int oggv_stream_error() { return g_stream_error; }

oggv_info_t* oggv_stream_info() { return &g_info; }

const oggv_dsp_t* oggv_dsp_state() { return g_dec.dsp; }

int64_t oggv_next_output_position() {
    const dsp_t* d = g_dec.dsp;
    if (!d || d->granule < 0) return -1;
    // The current block's samples not yet made end at its granule position;
    // the frames in the staging block were made but not handed out.
    return d->granule - oggv_dsp_pcmout(d, nullptr, 0, 0) - (32 - g_block_space);
}

const void* oggv_setup_floor(int i, int* type) {
    const setup_t* s = g_info.setup;
    *type = -1;
    if (!s || g_dec.headers != 3 || i < 0 || i >= s->floor_count) return nullptr;
    *type = s->floor_types[i];
    return s->floors[i];
}

bool oggv_input_out_of_room() { return g_room_short || g_out_of_room; }

size_t oggv_arena_size() { return kOggvArenaBytes; }
size_t oggv_arena_peak() { return oggv_arena_high(); }
void oggv_arena_peak_reset() { oggv_arena_high_reset(); }
