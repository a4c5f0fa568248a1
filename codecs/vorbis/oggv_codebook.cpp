// Codebooks: header unpacking into packed decode tables, entry decoding and
// fixed-point vector decodes.
#include "codecs/vorbis/oggv_codebook.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/vorbis/oggv_ogg.hpp"

namespace {

static_assert(sizeof(void*) != 8 || sizeof(codebook_t) == 64, "book records are kept small: one per book in the arena");

bool g_short_of_room;

template <class T>
T* take(uint32_t count, bool top) {
    T* p = oggv_new<T>(count, top);
    if (!p) g_short_of_room = true;
    return p;
}

// b^dim, or entries + 1 once it passes entries.
uint64_t power_capped(uint64_t b, int dim, uint64_t entries) {
    uint64_t acc = 1;
    for (int i = 0; i < dim; ++i) {
        acc *= b;
        if (acc > entries) return entries + 1;
    }
    return acc;
}

// The largest q with q^dim <= entries.
int32_t lookup1_values(int32_t entries, int32_t dim) {
    const int bits = oggv_ilog(static_cast<uint32_t>(entries));
    const int64_t down = static_cast<int64_t>(bits - 1) * (dim - 1) / dim;
    int64_t q = down >= 31 ? 1 : entries >> down;
    if (q < 1) q = 1;
    const auto e = static_cast<uint64_t>(entries);
    while (q > 1 && power_capped(static_cast<uint64_t>(q), dim, e) > e) --q;
    while (power_capped(static_cast<uint64_t>(q + 1), dim, e) <= e) ++q;
    return static_cast<int32_t>(q);
}

// A header float as mantissa (bit 30 set, negated for a negative value) and
// exponent; 0 has exponent -9999.
void float_unpack(uint32_t x, int32_t* mant, int16_t* exp) {
    uint32_t m = x & 0x1fffff;
    if (m == 0) {
        *mant = 0;
        *exp = -9999;
        return;
    }
    int e = static_cast<int>((x >> 21) & 0x3ff) - 788;
    while (!(m & 0x40000000u)) {
        m <<= 1;
        --e;
    }
    *mant = (x & 0x80000000u) ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
    *exp = static_cast<int16_t>(e);
}

int32_t shift_step(int32_t v, int s) {
    if (s >= 0) return s >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << s);
    return s <= -31 ? (v < 0 ? -1 : 0) : v >> -s;
}

// Code lengths, the table form and the multiplicands of one book while it is
// being built.
struct book_build {
    uint16_t* lengths;      // per entry, 0 without a codeword
    uint16_t* mults;        // lookup type 1, kind 1: the quantvals multiplicands
    int32_t quantvals;
    int lookup;
    int leaf_width;         // bytes
};

// Leaf value of entry e (used entries counted by `used_no`); lookup type 2
// with packed vectors reads its multiplicands here.
bool leaf_value(codebook_t* b, const book_build& k, oggpack_buffer* r, int32_t e, int32_t used_no, uint32_t* out) {
    switch (b->dec_kind) {
    case 0:
        *out = static_cast<uint32_t>(e);
        return true;
    case 3:
        *out = static_cast<uint32_t>(used_no);
        return true;
    case 2: {
        uint32_t v = 0;
        uint32_t idx = static_cast<uint32_t>(e);
        for (int d = 0; d < b->dim; ++d) {
            v |= (idx % static_cast<uint32_t>(k.quantvals)) << (d * b->q_bits);
            idx /= static_cast<uint32_t>(k.quantvals);
        }
        *out = v;
        return true;
    }
    default: {
        uint32_t v = 0;
        if (k.lookup == 1) {
            uint32_t idx = static_cast<uint32_t>(e);
            for (int d = 0; d < b->dim; ++d) {
                v |= static_cast<uint32_t>(k.mults[idx % static_cast<uint32_t>(k.quantvals)]) << (d * b->q_bits);
                idx /= static_cast<uint32_t>(k.quantvals);
            }
        } else {
            for (int d = 0; d < b->dim; ++d) v |= static_cast<uint32_t>(oggpack_fetch(r, b->q_bits)) << (d * b->q_bits);
        }
        *out = v;
        return true;
    }
    }
}

// Assigns the codewords (each used entry the lowest free codeword of its
// length, in entry order) and lays their paths into a work tree of two
// 32-bit words per node, then packs it into the cells.
bool build_table(codebook_t* b, const book_build& k, oggpack_buffer* r) {
    const int32_t used = b->used_count;
    const bool packed_type2 = b->dec_kind == 1 && k.lookup == 2;
    if (used == 0) {
        // Multiplicands of a packed type 2 book are still in the header.
        b->single_value = -1;
        if (packed_type2)
            for (int32_t e = 0; e < b->entry_count; ++e)
                for (int d = 0; d < b->dim; ++d) oggpack_fetch(r, b->q_bits);
        return true;
    }
    if (used == 1) {
        for (int32_t e = 0; e < b->entry_count; ++e) {
            uint32_t v = 0;
            if (packed_type2 || k.lengths[e]) leaf_value(b, k, r, e, 0, &v);
            if (k.lengths[e]) {
                b->single_value = static_cast<int32_t>(v & 0x7fffffff);
            }
        }
        return true;
    }
    const uint32_t cells = static_cast<uint32_t>(b->dec_leaf_cells + 1) * static_cast<uint32_t>(used) - 2;
    b->dec_cells = take<uint16_t>(cells, true);
    void* mark = oggv_arena_mark();
    const uint32_t nodes_max = static_cast<uint32_t>(used) - 1;
    auto* tree = take<uint32_t>(2 * nodes_max, false);
    if (!b->dec_cells || !tree) {
        oggv_arena_release(mark);
        return false;
    }
    uint32_t marker[33];
    std::memset(marker, 0, sizeof marker);
    uint32_t nodes = 1;
    int32_t used_no = 0;
    bool ok = true;
    for (int32_t e = 0; e < b->entry_count && ok; ++e) {
        const int len = k.lengths[e];
        uint32_t value = 0;
        if (len || packed_type2) leaf_value(b, k, r, e, used_no, &value);
        if (!len) continue;
        const uint32_t code = marker[len];
        if (len < 32 && (code >> len)) {
            ok = false;  // over-full
            break;
        }
        // The markers of this length and of the longer ones move past the code.
        for (int j = len; j > 0; --j) {
            if (marker[j] & 1) {
                marker[j] = j == 1 ? marker[1] + 1 : marker[j - 1] << 1;
                break;
            }
            ++marker[j];
        }
        uint32_t below = code;
        for (int j = len + 1; j < 33; ++j) {
            if ((marker[j] >> 1) != below) break;
            below = marker[j];
            marker[j] = marker[j - 1] << 1;
        }
        // The path, the codeword's first bit from the root.
        uint32_t node = 0;
        for (int d = 0; d < len && ok; ++d) {
            const uint32_t bit = (code >> (len - 1 - d)) & 1;
            uint32_t& slot = tree[2 * node + bit];
            if (d == len - 1) {
                if (slot) ok = false;
                slot = 0x80000000u | value;
            } else if (slot == 0) {
                // A tree of n used entries has n - 1 nodes: one more is an
                // under-full tree, whose paths would be laid past the end of
                // the work tree and then packed past the end of the table.
                if (nodes >= nodes_max) {
                    ok = false;
                    break;
                }
                slot = nodes;
                node = nodes++;
            } else if (slot & 0x80000000u) {
                ok = false;
            } else {
                node = slot;
            }
        }
        ++used_no;
    }
    // An under-full tree (codewords left over) is refused like an over-full
    // one: it does not fit the work tree and the table (see the node count).
    for (int j = 1; j < 33 && ok; ++j)
        if (marker[j] & (0xffffffffu >> (32 - j))) ok = false;
    if (ok && !oggpack_at_end(r) && b->dec_leaf_cells == 1) {
        for (uint32_t i = 0; i < 2 * nodes_max; ++i) {
            const uint32_t w = tree[i];
            b->dec_cells[i] = static_cast<uint16_t>((w & 0x80000000u) ? 0x8000u | (w & 0x7fff) : w);
        }
    } else if (ok && !oggpack_at_end(r)) {
        // Nodes from the last made to the root, from the end of the table
        // backwards; each node's work word then holds its cell index.
        uint32_t pos = cells;
        for (uint32_t n = nodes_max; n-- > 0;) {
            const uint32_t a = tree[2 * n];
            const uint32_t c = tree[2 * n + 1];
            const bool la = a & 0x80000000u;
            const bool lc = c & 0x80000000u;
            pos -= 2 + (la ? 1 : 0) + (lc ? 1 : 0);
            uint16_t* t = b->dec_cells + pos;
            auto high = [](uint32_t w) { return static_cast<uint16_t>(0x8000u | ((w >> 16) & 0x7fff)); };
            auto low = [](uint32_t w) { return static_cast<uint16_t>(w & 0xffff); };
            auto index = [tree](uint32_t w) { return static_cast<uint16_t>(tree[2 * w]); };
            if (la && lc) {
                t[0] = high(a);
                t[1] = high(c);
                t[2] = low(a);
                t[3] = low(c);
            } else if (la) {
                t[0] = high(a);
                t[1] = index(c);
                t[2] = low(a);
            } else if (lc) {
                t[0] = index(a);
                t[1] = high(c);
                t[2] = low(c);
            } else {
                t[0] = index(a);
                t[1] = index(c);
            }
            tree[2 * n] = pos;
        }
    }
    oggv_arena_release(mark);
    return ok && !oggpack_at_end(r);
}

}  // namespace

int vorbis_book_unpack(oggpack_buffer* r, codebook_t* b) {
    std::memset(b, 0, sizeof *b);
    b->single_value = -1;
    g_short_of_room = false;
    if (oggpack_fetch(r, 24) != 0x564342) return -1;
    b->dim = static_cast<int32_t>(oggpack_fetch(r, 16));
    const int64_t entries = oggpack_fetch(r, 24);
    if (entries < 0 || entries == 0xffffff || oggpack_at_end(r)) return -1;
    b->entry_count = static_cast<int32_t>(entries);
    // A book of vectors without values would make every read of one take
    // no bits: a residue read from it would never end. (A book without
    // entries has no table; reading from it fails.)
    if (b->dim == 0) return -1;
    void* mark = oggv_arena_mark();
    auto fail = [mark] {
        oggv_arena_release(mark);
        return -1;
    };
    book_build k{};
    k.lengths = take<uint16_t>(static_cast<uint32_t>(b->entry_count), false);
    if (!k.lengths) return fail();
    const int32_t n = b->entry_count;
    if (oggpack_fetch(r, 1) == 0) {
        const bool sparse = oggpack_fetch(r, 1) == 1;
        if (sparse) {
            // Count the used entries on a copy of the reader first.
            oggpack_buffer probe = *r;
            int32_t count = 0;
            for (int32_t e = 0; e < n; ++e)
                if (oggpack_fetch(&probe, 1) == 1) {
                    ++count;
                    oggpack_fetch(&probe, 5);
                }
            if (oggpack_at_end(&probe)) return fail();
            b->used_count = count;
        } else {
            b->used_count = n;
        }
        for (int32_t e = 0; e < n; ++e) {
            if (!sparse || oggpack_fetch(r, 1) == 1) k.lengths[e] = static_cast<uint16_t>(oggpack_fetch(r, 5) + 1);
        }
    } else {
        int len = static_cast<int>(oggpack_fetch(r, 5)) + 1;
        for (int32_t e = 0; e < n;) {
            const int64_t run = oggpack_fetch(r, oggv_ilog(static_cast<uint32_t>(n - e)));
            // A length past 32 is refused too: the code builder's markers
            // hold 33 lengths, and one more would write past them.
            if (run < 0 || len > 32) return fail();
            for (int64_t i = 0; i < run && e < n; ++i) k.lengths[e++] = static_cast<uint16_t>(len);
            ++len;
        }
        b->used_count = n;
    }
    if (oggpack_at_end(r)) return fail();
    for (int32_t e = 0; e < n; ++e)
        if (k.lengths[e] > b->dec_maxlength) b->dec_maxlength = static_cast<int16_t>(k.lengths[e]);

    k.lookup = static_cast<int>(oggpack_fetch(r, 4));
    if (k.lookup == 1 || k.lookup == 2) {
        float_unpack(static_cast<uint32_t>(oggpack_fetch(r, 32)), &b->q_min_mant, &b->q_minp);
        float_unpack(static_cast<uint32_t>(oggpack_fetch(r, 32)), &b->q_del_mant, &b->q_delp);
        b->q_bits = static_cast<int16_t>(oggpack_fetch(r, 4) + 1);
        b->q_seq = static_cast<int16_t>(oggpack_fetch(r, 1));
        if (oggpack_at_end(r)) return fail();
        b->q_del_mant >>= b->q_bits;
        b->q_delp = static_cast<int16_t>(b->q_delp + b->q_bits);
    }
    const int dim = b->dim;
    switch (k.lookup) {
    case 0:
        b->dec_kind = 0;
        k.leaf_width = oggv_ilog(static_cast<uint32_t>(n)) / 8 + 1;
        break;
    case 1: {
        k.quantvals = lookup1_values(n, dim);
        const int total1 = (b->q_bits * dim + 8) / 8;
        const int total2 = (oggv_ilog(static_cast<uint32_t>(k.quantvals - 1)) * dim + 8) / 8 + (b->q_bits + 7) / 8;
        uint16_t* to;
        if (total1 <= 4 && total1 <= total2) {
            k.mults = take<uint16_t>(static_cast<uint32_t>(k.quantvals), false);
            to = k.mults;
            b->dec_kind = 1;
            k.leaf_width = total1;
        } else {
            b->q_values = take<uint16_t>(static_cast<uint32_t>(k.quantvals), true);
            to = b->q_values;
            b->dec_kind = 2;
        }
        if (!to) return fail();
        for (int32_t i = 0; i < k.quantvals; ++i) to[i] = static_cast<uint16_t>(oggpack_fetch(r, b->q_bits));
        if (b->dec_kind == 2) {
            b->q_bits = static_cast<int16_t>(oggv_ilog(static_cast<uint32_t>(k.quantvals - 1)));
            k.leaf_width = (b->q_bits * dim + 8) / 8;
        }
        break;
    }
    case 2: {
        const int w = (b->q_bits * dim + 8) / 8;
        if (w <= 4) {
            b->dec_kind = 1;
            k.leaf_width = w;
        } else {
            b->dec_kind = 3;
            k.leaf_width = b->used_count > 1 ? oggv_ilog(static_cast<uint32_t>(b->used_count - 1)) / 8 + 1 : 1;
        }
        break;
    }
    default:
        return fail();
    }
    // No header gives a leaf wider than 4 bytes: an entry count below 2^24
    // keeps quantvals^dim below it, so column indexes take at most 31 bits.
    // Node size: cells of two bytes in every usable book.
    int node = 2;
    if (b->used_count >= 2) {
        const int w = k.leaf_width == 3 ? 4 : k.leaf_width;
        node = oggv_ilog(static_cast<uint32_t>(3 * b->used_count - 6)) + 1 <= 4 * w ? w / 2 : w;
        if (node < 2) node = 2;
    }
    if (node == 4) return fail();
    b->dec_node_bytes = static_cast<int16_t>(node);
    b->dec_leaf_cells = static_cast<int16_t>(k.leaf_width > node ? 2 : 1);
    // One cell per leaf numbers the nodes in 15 bits: a book of more than
    // 32,768 used entries would need more, but its lengths and tree alone
    // take more than the decoder's memory, so its set-up is refused first.
    if (!build_table(b, k, r)) return fail();
    if (b->dec_kind == 3) {
        b->q_values = take<uint16_t>(static_cast<uint32_t>(b->used_count) * static_cast<uint32_t>(dim), true);
        if (!b->q_values) return fail();
        uint16_t* to = b->q_values;
        for (int32_t e = 0; e < n; ++e) {
            for (int d = 0; d < dim; ++d) {
                const auto v = static_cast<uint16_t>(oggpack_fetch(r, b->q_bits));
                if (k.lengths[e]) *to++ = v;
            }
        }
    }
    if (oggpack_at_end(r)) return fail();
    b->q_mask = static_cast<uint16_t>((1u << b->q_bits) - 1);
    oggv_arena_release(mark);
    return 0;
}

bool vorbis_book_short_of_room() { return g_short_of_room; }

int32_t oggv_scale_pow2(int32_t v, int e) {
    const int first = e >> 1;  // rounded down
    return shift_step(shift_step(v, first), e - first);
}

namespace {

// Walks the table with the bits of `v` (first bit lowest); the leaf value,
// the bits used in *used, or -1 when more than `limit` bits were needed.
[[gnu::always_inline]] inline int32_t book_walk(const codebook_t* b, uint32_t v, int limit, int* used) {
    const uint16_t* t = b->dec_cells;
    int n = 0;
    if (b->dec_leaf_cells == 1) {
        uint32_t node = 0;
        while (n < limit) {
            const uint16_t c = t[2 * node + ((v >> n) & 1)];
            ++n;
            if (c & 0x8000) {
                *used = n;
                return c & 0x7fff;
            }
            node = c;
        }
    } else {
        uint32_t idx = 0;
        while (n < limit) {
            const uint32_t bit = (v >> n) & 1;
            const uint16_t c = t[idx + bit];
            ++n;
            if (c & 0x8000) {
                *used = n;
                const uint16_t lo = bit == 0 ? t[idx + 2] : t[idx + ((t[idx] & 0x8000) ? 3 : 2)];
                return static_cast<int32_t>((static_cast<uint32_t>(c & 0x7fff) << 16) | lo);
            }
            idx = c;
        }
    }
    *used = n + 1;
    return -1;
}

[[gnu::always_inline]] inline int32_t decode_leaf(const codebook_t* b, oggpack_buffer* r) {
    if (!b->dec_cells) {
        if (b->single_value < 0) {
            oggpack_fetch(r, 33);
            return -1;
        }
        return oggpack_fetch(r, b->dec_maxlength) < 0 ? -1 : b->single_value;
    }
    const int avail = r->has(static_cast<uint64_t>(b->dec_maxlength)) ? b->dec_maxlength : static_cast<int>(r->left());
    const uint32_t v = r->look32();
    int used = 0;
    const int32_t leaf = book_walk(b, v, b->dec_maxlength, &used);
    if (leaf < 0 || used > avail) {
        r->skip(33);
        return -1;
    }
    r->advance(static_cast<uint32_t>(used));
    return leaf;
}

// Codewords of one book read one after another: the next bits stay in a
// local window, refilled from the packet only when it holds fewer than the
// longest codeword. Reads and failures leave the reader exactly where
// decode_leaf would; finish() hands the position back after the last read.
class leaf_run {
public:
    leaf_run(const codebook_t* b, oggpack_buffer* r)
        : b_(b),
          r_(r),
          end_(r->left()),
          maxlen_(b->dec_maxlength),
          wide_(b->dec_leaf_cells == 2) {}

    // The next leaf value, or -1 (the reader is then past the codeword, as
    // after decode_leaf).
    [[gnu::always_inline]] int32_t next() {
        if (!b_->dec_cells) return plain();
        return wide_ ? next_tabled<true>() : next_tabled<false>();
    }

    // The same for a book with a table whose leaves take kWide ? 2 : 1 cells.
    template <bool kWide>
    [[gnu::always_inline]] int32_t next_tabled() {
        if (have_ < maxlen_) {
            sync();
            window_ = r_->look57();
            have_ = 64 - (r_->headbit & 7);
        }
        int used = 0;
        const int32_t leaf = book_walk(b_, static_cast<uint32_t>(window_), maxlen_, &used);
        if (leaf < 0 || pos_ + static_cast<uint64_t>(used) > end_) {
            sync();
            r_->skip(33);
            return -1;
        }
        pos_ += static_cast<uint64_t>(used);
        window_ >>= used;
        have_ -= used;
        return leaf;
    }

    bool wide() const { return wide_; }

    void finish() { sync(); }

private:
    // Books without a table: one codeword at a time through the reader.
    int32_t plain() {
        sync();
        const int32_t leaf = decode_leaf(b_, r_);
        pos_ = synced_ = 0;
        end_ = r_->left();
        return leaf;
    }

    // Moves the reader to where the run stands.
    void sync() {
        if (pos_ != synced_) r_->advance(static_cast<uint32_t>(pos_ - synced_));
        synced_ = pos_;
    }

    const codebook_t* b_;
    oggpack_buffer* r_;
    uint64_t pos_ = 0;     // bits read in the run
    uint64_t synced_ = 0;  // bits of them the reader has been moved past
    uint64_t end_;         // bits left in the packet when the run began
    uint64_t window_ = 0;
    int have_ = 0;
    int maxlen_;
    bool wide_;
};

int32_t wrap_add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// A book's minimum and delta brought to fixed-point position `point`, once
// per run of vectors rather than once per vector.
struct dequant {
    int32_t add;
    int dshift;
    bool one_step;  // a right shift below 31 bits is the same in one step as in two
    dequant(const codebook_t* b, int point)
        : add(oggv_scale_pow2(b->q_min_mant, b->q_minp - point)),
          dshift(b->q_delp - point),
          one_step(dshift <= 0 && dshift > -31) {}
    int32_t value(uint32_t m, uint32_t del) const {
        const auto prod = static_cast<int32_t>(m * del);
        return wrap_add(add, one_step ? prod >> -dshift : oggv_scale_pow2(prod, dshift));
    }
};

// The dim values of a leaf, handed to put(k, value); the leaf's form is
// settled once, outside the loop over the values.
template <class Put>
[[gnu::always_inline]] inline void leaf_values(const codebook_t* b, uint32_t leaf, const dequant& dq, Put put) {
    const int dim = b->dim;
    const auto del = static_cast<uint32_t>(b->q_del_mant);
    if (b->q_seq) {
        int32_t last = 0;
        for (int k = 0; k < dim; ++k) {
            uint32_t m;
            if (b->dec_kind == 1)
                m = (leaf >> (k * b->q_bits)) & b->q_mask;
            else if (b->dec_kind == 2)
                m = b->q_values[(leaf >> (k * b->q_bits)) & b->q_mask];
            else
                m = b->q_values[leaf * static_cast<uint32_t>(dim) + static_cast<uint32_t>(k)];
            last = wrap_add(dq.value(m, del), last);
            put(k, last);
        }
        return;
    }
    const int bits = b->q_bits;
    const uint32_t mask = b->q_mask;
    if (b->dec_kind == 1) {
        for (int k = 0; k < dim; ++k, leaf >>= bits) put(k, dq.value(leaf & mask, del));
    } else if (b->dec_kind == 2) {
        const uint16_t* q = b->q_values;
        for (int k = 0; k < dim; ++k, leaf >>= bits) put(k, dq.value(q[leaf & mask], del));
    } else {
        const uint16_t* q = b->q_values + leaf * static_cast<uint32_t>(dim);
        for (int k = 0; k < dim; ++k) put(k, dq.value(q[k], del));
    }
}

template <class Put>
[[gnu::always_inline]] inline bool vector_put(const codebook_t* b, leaf_run& lr, const dequant& dq, Put put) {
    if (b->dec_kind == 0) return false;
    const int32_t leaf = lr.next();
    if (leaf < 0) return false;
    leaf_values(b, static_cast<uint32_t>(leaf), dq, put);
    return true;
}

// Vectors stored or added in order until n values.
template <bool Add>
int run(const codebook_t* b, int32_t* out, oggpack_buffer* r, int n, int point) {
    const dequant dq(b, point);
    leaf_run lr(b, r);
    int i = 0;
    while (i < n) {
        const int room = n - i;
        int32_t* o = out + i;
        if (!vector_put(b, lr, dq, [o, room](int k, int32_t v) {
                if (k < room) o[k] = Add ? wrap_add(o[k], v) : v;
            }))
            return -1;
        i += b->dim;
    }
    lr.finish();
    return 0;
}

}  // namespace

int32_t ogg_decode_packed_entry_number(const codebook_t* book, oggpack_buffer* r) { return decode_leaf(book, r); }

int32_t vorbis_book_entry(const codebook_t* book, oggpack_buffer* r) {
    if (book->dec_kind != 0) return -1;
    return decode_leaf(book, r);
}

int vorbis_book_decode_vector(const codebook_t* book, oggpack_buffer* r, int32_t* vector, int point) {
    leaf_run lr(book, r);
    if (!vector_put(book, lr, dequant(book, point), [vector](int k, int32_t v) { vector[k] = v; })) return -1;
    lr.finish();
    return 0;
}

int vorbis_book_vector_plain(const codebook_t* book, oggpack_buffer* r, int32_t* vector, int point) {
    return vorbis_book_decode_vector(book, r, vector, point);
}

int vorbis_book_spread_add(const codebook_t* book, int32_t* out, oggpack_buffer* r, int n, int point,
                           int32_t*) {
    const int step = n / book->dim;
    if (book->dec_kind == 0) return -1;
    // All codewords of the run must be in the packet before anything is added.
    oggpack_buffer probe = *r;
    leaf_run check(book, &probe);
    for (int j = 0; j < step; ++j)
        if (check.next() < 0) {
            *r = probe;
            return -1;
        }
    const dequant dq(book, point);
    leaf_run lr(book, r);
    for (int j = 0; j < step; ++j)
        if (!vector_put(book, lr, dq, [out, j, step](int k, int32_t v) { out[j + k * step] = wrap_add(out[j + k * step], v); }))
            return -1;
    lr.finish();
    return 0;
}

int vorbis_book_run_add(const codebook_t* book, int32_t* out, oggpack_buffer* r, int n, int point, int32_t*) {
    return run<true>(book, out, r, n, point);
}

int vorbis_book_run_set(const codebook_t* book, int32_t* out, oggpack_buffer* r, int n, int point, int32_t*) {
    return run<false>(book, out, r, n, point);
}

int vorbis_book_decodevv_add(const codebook_t* book, int32_t** channels, int offset, int ch, oggpack_buffer* r, int n,
                             int point, int32_t* scratch) {
    const int dim = book->dim;
    if (ch == 2 && book->dec_cells && book->dec_kind == 1 && !book->q_seq && book->q_minp <= point && book->q_delp <= point &&
        (dim == 1 || dim == 2 || (dim == 4 && n % 2 == 0) || (dim == 8 && n % 4 == 0))) {
        // Two channels from packed vectors: the values come straight from the leaf.
        const int mshift = point - book->q_minp;
        const int32_t add = mshift >= 31 ? (book->q_min_mant < 0 ? -1 : 0) : book->q_min_mant >> mshift;
        // Shifts of 31 and more leave the sign, as one of 31 does.
        const int dshift = std::min(point - book->q_delp, 31);
        const uint32_t mask = book->q_mask;
        const int bits = book->q_bits;
        const auto del = static_cast<uint32_t>(book->q_del_mant);
        auto value = [add, dshift, del](uint32_t field) { return wrap_add(add, static_cast<int32_t>(field * del) >> dshift); };
        int32_t* a = channels[0] + offset;
        int32_t* c = channels[1] + offset;
        leaf_run lr(book, r);
        int32_t leaf;
        // A vector of kDim values fills kDim / 2 positions of both channels.
        auto pairs_of = [&]<int kDim, bool kWide>() {
            for (int i = 0; i < n; i += kDim / 2) {
                if ((leaf = lr.next_tabled<kWide>()) < 0) return false;
                auto l = static_cast<uint32_t>(leaf);
                for (int k = 0; k < kDim / 2; ++k, l >>= 2 * bits) {
                    a[i + k] = wrap_add(a[i + k], value(l & mask));
                    c[i + k] = wrap_add(c[i + k], value((l >> bits) & mask));
                }
            }
            return true;
        };
        auto pairs = [&]<int kDim>() {
            return lr.wide() ? pairs_of.template operator()<kDim, true>() : pairs_of.template operator()<kDim, false>();
        };
        bool ok = true;
        if (dim == 1) {
            for (int i = 0; i < n && ok; ++i) {
                ok = false;
                if ((leaf = lr.next()) < 0) break;
                a[i] = wrap_add(a[i], value(static_cast<uint32_t>(leaf) & mask));
                if ((leaf = lr.next()) < 0) break;
                c[i] = wrap_add(c[i], value(static_cast<uint32_t>(leaf) & mask));
                ok = true;
            }
        } else if (dim == 2) {
            ok = pairs.operator()<2>();
        } else if (dim == 4) {
            ok = pairs.operator()<4>();
        } else {
            ok = pairs.operator()<8>();
        }
        if (!ok) return -1;
        lr.finish();
        return 0;
    }
    // Every other book: a vector at a time, its values dealt to the channels in turn.
    (void)scratch;
    const dequant dq(book, point);
    leaf_run lr(book, r);
    int i = offset;
    int chptr = 0;
    const int end = offset + n;
    while (i < end) {
        if (!vector_put(book, lr, dq, [&](int, int32_t v) {
                if (i >= end) return;
                channels[chptr][i] = wrap_add(channels[chptr][i], v);
                if (++chptr == ch) {
                    chptr = 0;
                    ++i;
                }
            }))
            return -1;
    }
    lr.finish();
    return 0;
}
