// Codebooks written here, read back through the packed decode tables: the
// table form each book gets, every codeword's vector at several fixed-point
// positions against values worked out independently, the reader's place
// after the book, the two-channel path against the general one, and books
// that must be refused.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>

#include "codecs/vorbis/oggv_codebook.hpp"
#include "codecs/vorbis/oggv_decoder.hpp"
#include "codecs/vorbis/oggv_ogg.hpp"
#include "tests/codec_vorbis/vorbis_book_writer.hpp"
#include "tests/codec_vorbis/vorbis_test_util.hpp"

using namespace vorbis_test;

namespace {

// A packet held as references of `piece` bytes into one fragment.
struct packet {
    std::vector<uint16_t> store;
    oggv_frag_t frag{};
    std::vector<oggv_ref_t> refs;
    packet(const std::vector<uint8_t>& bytes, size_t piece) : store((bytes.size() + 1) / 2 + 1) {
        std::memcpy(store.data(), bytes.data(), bytes.size());
        frag = oggv_frag_t{store.data(), static_cast<uint16_t>(store.size() * 2), 1, nullptr};
        for (size_t at = 0; at < bytes.size(); at += piece)
            refs.push_back(oggv_ref_t{&frag, static_cast<uint16_t>(at),
                                      static_cast<uint16_t>(std::min(piece, bytes.size() - at)), nullptr});
        for (size_t i = 0; i + 1 < refs.size(); ++i) refs[i].next = &refs[i + 1];
    }
    void start(oggpack_buffer* r) { oggpack_readinit(r, refs.data()); }
};

// A book read from a fresh arena; the reader then stands after it.
struct read_book {
    packet p;
    oggpack_buffer r{};
    codebook_t b{};
    int result;
    read_book(const std::vector<uint8_t>& bytes, size_t piece) : p(bytes, piece) {
        oggv_clear();
        p.start(&r);
        result = vorbis_book_unpack(&r, &b);
    }
};

// The codeword of every used entry, assigned the way the format defines it:
// in entry order, the lowest codeword of the entry's length that neither has
// an earlier codeword as its prefix nor is the prefix of one.
std::vector<uint32_t> codewords(const std::vector<int>& lengths) {
    std::vector<uint32_t> code(lengths.size());
    std::vector<std::pair<uint32_t, int>> taken;
    for (size_t e = 0; e < lengths.size(); ++e) {
        const int len = lengths[e];
        if (!len) continue;
        for (uint32_t c = 0; c < (1u << len); ++c) {
            bool clash = false;
            for (const auto& [tc, tl] : taken) {
                const int l = std::min(len, tl);
                if ((c >> (len - l)) == (tc >> (tl - l))) clash = true;
            }
            if (!clash) {
                code[e] = c;
                taken.emplace_back(c, len);
                break;
            }
        }
    }
    return code;
}

void put_codeword(bitwriter& w, uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) w.put((code >> i) & 1, 1);
}

// The dequantised vector of entry e at position `point`: the minimum and
// each multiple of the delta rounded down on their own, then summed.
std::vector<int32_t> expected_vector(const book_spec& b, int e, int point) {
    std::vector<int32_t> v;
    int32_t last = 0;
    const int quantvals = static_cast<int>(b.mults.size());
    int idx = e;
    for (int k = 0; k < b.dim; ++k) {
        int m;
        if (b.lookup == 1) {
            m = b.mults[static_cast<size_t>(idx % quantvals)];
            idx /= quantvals;
        } else {
            m = b.mults[static_cast<size_t>(e * b.dim + k)];
        }
        auto x = static_cast<int32_t>(std::floor(std::ldexp(b.min, -point)) + std::floor(std::ldexp(m * b.delta, -point)));
        if (b.seq) x += last;
        last = x;
        v.push_back(x);
    }
    return v;
}

// Lengths of a complete tree over n used entries (n >= 2): as many of the
// shorter length as leave room for the rest one bit longer.
std::vector<int> complete_lengths(int n) {
    int len = 0;
    while ((1 << (len + 1)) <= n) ++len;
    const int longer = 2 * (n - (1 << len));
    std::vector<int> l(static_cast<size_t>(n), len);
    for (int i = 0; i < longer; ++i) l[static_cast<size_t>(n - 1 - i)] = len + 1;
    return l;
}

// Appends codewords of used entries (to `order` too) until the packet ends
// on a byte boundary, so that nothing but padding could follow; false when
// the lengths never get there.
bool end_on_byte(bitwriter& w, const book_spec& b, const std::vector<uint32_t>& code, std::vector<int>& order) {
    std::vector<int> used;
    for (int e = 0; e < b.entries; ++e)
        if (b.lengths[static_cast<size_t>(e)]) used.push_back(e);
    std::mt19937 rng(3);
    for (int tries = 0; w.bit != 0 && tries < 64; ++tries) {
        int pick = used[rng() % used.size()];
        for (int e : used)
            if ((w.bit + b.lengths[static_cast<size_t>(e)]) % 8 == 0) pick = e;
        put_codeword(w, code[static_cast<size_t>(pick)], b.lengths[static_cast<size_t>(pick)]);
        order.push_back(pick);
    }
    return w.bit == 0;
}

struct book_case {
    const char* name;
    book_spec book;
    int kind;        // expected table form
    int leaf_cells;
};

std::vector<int> sparse_lengths() { return {2, 0, 2, 0, 0, 2, 2}; }

std::vector<int> seq_mults(int entries, int dim, int bits) {
    std::vector<int> m;
    std::mt19937 rng(static_cast<unsigned>(entries * 31 + bits));
    for (int i = 0; i < entries * dim; ++i) m.push_back(static_cast<int>(rng() % (1u << bits)));
    return m;
}

const book_case kBooks[] = {
    // 81 entries, dim 4, 3 values of 4 bits: packed vectors of 12 bits, two cells a leaf.
    {"lookup1_packed", {4, 81, complete_lengths(81), 1, -1.5, 0.75, 4, false, {0, 5, 11}}, 1, 2},
    // The same with 8-bit values: column indexes of 2 bits, one cell a leaf.
    {"lookup1_columns", {4, 81, complete_lengths(81), 1, -1.5, 0.75, 8, false, {0, 130, 255}}, 2, 1},
    // Small dimension and values: packed in one cell.
    {"lookup1_small", {2, 25, complete_lengths(25), 1, -2.0, 1.0, 3, false, {0, 1, 2, 3, 4}}, 1, 1},
    // Lookup type 2 of a sparse book: every entry's values are in the header.
    {"lookup2_sparse_packed", {2, 7, sparse_lengths(), 2, -3.0, 0.5, 3, false, seq_mults(7, 2, 3)}, 1, 1},
    {"lookup2_sparse_wide", {3, 7, sparse_lengths(), 2, -100.0, 0.25, 16, false, seq_mults(7, 3, 16)}, 3, 1},
    {"lookup2_two_cells", {4, 20, complete_lengths(20), 2, 0.5, 0.125, 6, false, seq_mults(20, 4, 6)}, 1, 2},
    // Eight values of 2 bits: 16-bit packed vectors, two cells a leaf, the
    // direct two-channel path of dimension 8.
    {"lookup2_dim8_two_cells", {8, 40, complete_lengths(40), 2, -1.0, 1.0, 2, false, seq_mults(40, 8, 2)}, 1, 2},
    // Sequence book of dimension 3: each value adds the ones before.
    {"lookup2_sequence", {3, 9, complete_lengths(9), 2, -1.0, 0.25, 4, true, seq_mults(9, 3, 4)}, 1, 1},
    {"lookup0_entries", {1, 300, complete_lengths(300), 0, 0, 0, 1, false, {}}, 0, 1},
};

class Books : public ::testing::TestWithParam<book_case> {};

// The book record keeps its fields in their fixed order (the decode table
// before its cell sizes, each exponent after its mantissa, the multiplicands
// last).
TEST(BookRecord, FieldOrder) {
    const size_t at[] = {offsetof(codebook_t, dim),           offsetof(codebook_t, entry_count),
                         offsetof(codebook_t, used_count),    offsetof(codebook_t, dec_maxlength),
                         offsetof(codebook_t, dec_cells),     offsetof(codebook_t, dec_node_bytes),
                         offsetof(codebook_t, dec_leaf_cells), offsetof(codebook_t, dec_kind),
                         offsetof(codebook_t, q_min_mant),    offsetof(codebook_t, q_minp),
                         offsetof(codebook_t, q_del_mant),    offsetof(codebook_t, q_delp),
                         offsetof(codebook_t, q_seq),         offsetof(codebook_t, q_bits),
                         offsetof(codebook_t, q_mask),        offsetof(codebook_t, q_values)};
    for (size_t i = 1; i < std::size(at); ++i) EXPECT_LT(at[i - 1], at[i]) << "field " << i;
}

TEST_P(Books, EveryCodewordDecodes) {
    const book_case& c = GetParam();
    const book_spec& spec = c.book;
    const std::vector<uint32_t> code = codewords(spec.lengths);
    std::vector<int> used;
    for (int e = 0; e < spec.entries; ++e)
        if (spec.lengths[static_cast<size_t>(e)]) used.push_back(e);
    // The book, a marker, then every used entry's codeword twice in a shuffled order.
    std::vector<int> order = used;
    order.insert(order.end(), used.begin(), used.end());
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    bitwriter w;
    write_book(w, spec);
    w.put(0x2d, 8);
    for (int e : order) put_codeword(w, code[static_cast<size_t>(e)], spec.lengths[static_cast<size_t>(e)]);
    ASSERT_TRUE(end_on_byte(w, spec, code, order));
    const size_t total_bits = (w.out.size() - 1) * 8 + static_cast<size_t>(w.bit == 0 ? 8 : w.bit);

    for (size_t piece : {size_t{5}, size_t{4096}}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        for (int point : {-8, -12, 0}) {
            SCOPED_TRACE("point " + std::to_string(point));
            read_book rb(w.out, piece);
            ASSERT_EQ(rb.result, 0);
            oggpack_buffer& r = rb.r;
            const codebook_t& b = rb.b;
            EXPECT_EQ(b.dec_kind, c.kind);
            EXPECT_EQ(b.dec_leaf_cells, c.leaf_cells);
            EXPECT_EQ(b.dec_node_bytes, 2);
            EXPECT_EQ(b.used_count, static_cast<int32_t>(used.size()));
            // The reader stands just after the book.
            ASSERT_EQ(oggpack_fetch(&r, 8), 0x2d);
            std::vector<int32_t> v(static_cast<size_t>(spec.dim));
            for (int e : order) {
                SCOPED_TRACE("entry " + std::to_string(e));
                if (spec.lookup == 0) {
                    ASSERT_EQ(vorbis_book_entry(&b, &r), e);
                    continue;
                }
                EXPECT_EQ(vorbis_book_entry(&b, &r), -1);  // leaves hold values, not entries
                ASSERT_EQ(vorbis_book_decode_vector(&b, &r, v.data(), point), 0);
                EXPECT_EQ(v, expected_vector(spec, e, point));
            }
            EXPECT_EQ(static_cast<size_t>(oggpack_bit_count(&r)), total_bits);
            EXPECT_EQ(oggpack_at_end(&r), 0);
            // The last codeword ended the packet: the next decode fails.
            EXPECT_LT(ogg_decode_packed_entry_number(&b, &r), 0);
            EXPECT_EQ(oggpack_at_end(&r), -1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Books, ::testing::ValuesIn(kBooks),
                         [](const testing::TestParamInfo<book_case>& i) { return std::string(i.param.name); });

// Residue decodes of one book: two interleaved channels through the direct
// path (packed books) and the general one must agree with the vectors; three
// channels, spread and run adds likewise.
TEST(BookVectors, InterleavedSpreadAndRunAdds) {
    for (const book_case& c : kBooks) {
        const book_spec& spec = c.book;
        if (spec.lookup == 0 || spec.seq) continue;
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> code = codewords(spec.lengths);
        std::vector<int> used;
        for (int e = 0; e < spec.entries; ++e)
            if (spec.lengths[static_cast<size_t>(e)]) used.push_back(e);
        const int dim = spec.dim;
        const int vectors = 12;  // 12 x dim values: whole positions for 2 and 3 channels
        std::vector<int> seq;
        std::mt19937 rng(9);
        for (int i = 0; i < vectors; ++i) seq.push_back(used[rng() % used.size()]);
        bitwriter w;
        write_book(w, spec);
        for (int e : seq) put_codeword(w, code[static_cast<size_t>(e)], spec.lengths[static_cast<size_t>(e)]);
        std::vector<int> tail;
        ASSERT_TRUE(end_on_byte(w, spec, code, tail));
        std::vector<int32_t> values;
        for (int e : seq)
            for (int32_t x : expected_vector(spec, e, -8)) values.push_back(x);
        const int n = vectors * dim;
        for (int ch : {2, 3}) {
            SCOPED_TRACE("channels " + std::to_string(ch));
            read_book rb(w.out, 7);
            ASSERT_EQ(rb.result, 0);
            oggpack_buffer& r = rb.r;
            const codebook_t& b = rb.b;
            std::vector<std::vector<int32_t>> out(static_cast<size_t>(ch), std::vector<int32_t>(static_cast<size_t>(n / ch + 8), 1));
            std::vector<int32_t*> ptr;
            for (auto& o : out) ptr.push_back(o.data());
            std::vector<int32_t> scratch(static_cast<size_t>(dim));
            ASSERT_EQ(vorbis_book_decodevv_add(&b, ptr.data(), 3, ch, &r, n / ch, -8, scratch.data()), 0);
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(out[static_cast<size_t>(i % ch)][static_cast<size_t>(3 + i / ch)], 1 + values[static_cast<size_t>(i)]) << i;
            for (auto& o : out) EXPECT_EQ(o[2], 1);  // nothing before the offset
            // Past the vectors written, the call runs out of packet.
            EXPECT_EQ(vorbis_book_decodevv_add(&b, ptr.data(), 0, ch, &r, 2 + static_cast<int>(tail.size()) * dim, -8,
                                               scratch.data()),
                      -1);
        }
        {
            read_book rb(w.out, 7);
            ASSERT_EQ(rb.result, 0);
            oggpack_buffer& r = rb.r;
            const codebook_t& b = rb.b;
            std::vector<int32_t> out(static_cast<size_t>(n), 2);
            std::vector<int32_t> scratch(static_cast<size_t>(dim));
            ASSERT_EQ(vorbis_book_spread_add(&b, out.data(), &r, n, -8, scratch.data()), 0);
            const int step = n / dim;
            for (int j = 0; j < step; ++j)
                for (int k = 0; k < dim; ++k)
                    EXPECT_EQ(out[static_cast<size_t>(j + k * step)], 2 + values[static_cast<size_t>(j * dim + k)]);
        }
        {
            read_book rb(w.out, 7);
            ASSERT_EQ(rb.result, 0);
            oggpack_buffer& r = rb.r;
            const codebook_t& b = rb.b;
            // The run stops one value short of the last vector: its rest is dropped.
            std::vector<int32_t> out(static_cast<size_t>(n), 0);
            ASSERT_EQ(vorbis_book_run_set(&b, out.data(), &r, n - 1, -8, nullptr), 0);
            for (int i = 0; i < n - 1; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], values[static_cast<size_t>(i)]);
            EXPECT_EQ(out[static_cast<size_t>(n - 1)], 0);
        }
    }
}

// Books the decoder refuses: a leaf of three bytes with so many entries that
// a node index needs more than 15 bits (node size 4), over-full lengths and a
// lookup type above 2. A book too large for the arena is refused for room.
TEST(BookVectors, RefusedBooks) {
    struct refused {
        const char* name;
        book_spec book;
        bool for_room;
    };
    auto lengths_of = [](int n, int len) { return std::vector<int>(static_cast<size_t>(n), len); };
    std::vector<int> wide_mults(105);
    for (int i = 0; i < 105; ++i) wide_mults[static_cast<size_t>(i)] = i * 2;
    std::vector<int> mid_mults(100);
    for (int i = 0; i < 100; ++i) mid_mults[static_cast<size_t>(i)] = i * 2;
    const refused cases[] = {
        // 105 x 105 entries of dim 2, 8-bit values: 3-byte leaves, 11,025 used.
        {"node_size_4", {2, 11025, lengths_of(11025, 14), 1, 0, 1, 8, false, wide_mults}, false},
        // 100 x 100: node indexes fit, but the table of 29,998 cells does not fit the arena.
        {"table_beyond_arena", {2, 10000, lengths_of(10000, 14), 1, 0, 1, 8, false, mid_mults}, true},
        {"over_full", {1, 5, {2, 2, 2, 2, 2}, 0, 0, 0, 1, false, {}}, false},
        {"under_full", {1, 3, {2, 2, 2}, 0, 0, 0, 1, false, {}}, false},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.name);
        bitwriter w;
        write_book(w, c.book);
        EXPECT_EQ(read_book(w.out, 4096).result, -1);
        EXPECT_EQ(vorbis_book_short_of_room(), c.for_room);
        // Scratch was given back.
        EXPECT_EQ(oggv_arena_bottom_used(), 0u);
    }
    // Lookup type 3.
    bitwriter bad;
    bad.put(0x564342, 24);
    bad.put(1, 16);
    bad.put(2, 24);
    bad.put(0, 1);
    bad.put(0, 1);
    bad.put(0, 5);
    bad.put(0, 5);
    bad.put(3, 4);
    EXPECT_EQ(read_book(bad.out, 4096).result, -1);
}

// An under-full code (codewords left over) has a node with one child, so its
// tree has more nodes than a full tree of as many entries: more than the work
// tree and the decode table are made for. It is refused also where the memory
// past them is clear, so that nothing there stops the paths being laid.
TEST(BookVectors, UnderFullCodesRefusedOverClearMemory) {
    struct under_full {
        const char* name;
        std::vector<int> lengths;
    };
    const under_full cases[] = {
        {"three_of_four", {2, 2, 2}},
        {"one_of_eight_missing", {3, 3, 3, 3, 3, 3, 3}},
        {"short_then_long", {1, 3, 3}},
        {"last_branch_half_used", {2, 2, 2, 3}},
    };
    for (const under_full& c : cases) {
        SCOPED_TRACE(c.name);
        bitwriter w;
        write_book(w, book_spec{1, static_cast<int>(c.lengths.size()), c.lengths});
        oggv_clear();
        void* mark = oggv_arena_mark();
        ASSERT_NE(oggv_arena_zalloc(false, oggv_arena_free()), nullptr);
        oggv_arena_release(mark);
        packet p(w.out, 4096);
        oggpack_buffer r{};
        codebook_t b{};
        p.start(&r);
        EXPECT_EQ(vorbis_book_unpack(&r, &b), -1);
        EXPECT_EQ(oggv_arena_bottom_used(), 0u);
    }
    // The same entries with the code completed are read.
    bitwriter full;
    write_book(full, book_spec{1, 4, {2, 2, 2, 2}});
    EXPECT_EQ(read_book(full.out, 4096).result, 0);
}

// A zero minimum gives 0 whatever the point; exponents are applied in two steps.
TEST(BookVectors, ScalePowersOfTwo) {
    EXPECT_EQ(oggv_scale_pow2(0, 9000), 0);
    EXPECT_EQ(oggv_scale_pow2(0x40000000, -30), 1);
    EXPECT_EQ(oggv_scale_pow2(-0x40000000, -31), -1);  // rounded down
    EXPECT_EQ(oggv_scale_pow2(-0x40000000, -9999), -1);
    EXPECT_EQ(oggv_scale_pow2(0x40000000, -9999), 0);
    EXPECT_EQ(oggv_scale_pow2(3, 4), 48);
    EXPECT_EQ(oggv_scale_pow2(3, 40), 0);  // the low 32 bits of a product
}

}  // namespace
