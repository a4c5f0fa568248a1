// The Ogg page and packet layer on pages made here: finding pages in
// fragmented input, packets across pages and fragments, and the reports of
// holes, spans, other versions and serial numbers, and bad commits.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "codecs/vorbis/oggv_bitwise.hpp"
#include "codecs/vorbis/oggv_decoder.hpp"
#include "codecs/vorbis/oggv_internal.hpp"
#include "codecs/vorbis/oggv_ogg.hpp"

namespace {

struct page_spec {
    std::vector<int> lacing;  // lacing values
    int flags = 0;            // 1 continued, 2 first, 4 last
    int64_t granule = 0;
    uint32_t serial = 77;
    uint32_t seq = 0;
    int version = 0;
    uint8_t fill = 0;         // body byte values start here and count up
};

std::vector<uint8_t> make_page(const page_spec& p) {
    std::vector<uint8_t> v = {'O', 'g', 'g', 'S', static_cast<uint8_t>(p.version), static_cast<uint8_t>(p.flags)};
    for (int k = 0; k < 8; ++k) v.push_back(static_cast<uint8_t>(static_cast<uint64_t>(p.granule) >> (8 * k)));
    for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(p.serial >> (8 * k)));
    for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(p.seq >> (8 * k)));
    for (int k = 0; k < 4; ++k) v.push_back(0);
    v.push_back(static_cast<uint8_t>(p.lacing.size()));
    size_t body = 0;
    for (int l : p.lacing) {
        v.push_back(static_cast<uint8_t>(l));
        body += static_cast<size_t>(l);
    }
    for (size_t i = 0; i < body; ++i) v.push_back(static_cast<uint8_t>(p.fill + i));
    const uint32_t crc = oggv::page_crc(v.data(), static_cast<uint32_t>(v.size()));
    for (int k = 0; k < 4; ++k) v[22 + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (8 * k));
    return v;
}

std::vector<uint8_t> chain_bytes(const oggv_ref_t* r) {
    std::vector<uint8_t> v;
    for (; r; r = r->next) v.insert(v.end(), oggv_ref_bytes(r), oggv_ref_bytes(r) + r->length);
    return v;
}

// A fresh sync and stream state in an emptied arena.
class OggLayer : public ::testing::Test {
protected:
    void SetUp() override {
        oggv_io_t io{};
        oggv_init(&io);
        oggv_clear();
        sync = oggv_sync_create();
        os = oggv_stream_create(77);
        ASSERT_TRUE(sync && os);
    }
    void TearDown() override {
        oggv_io_t io{};
        oggv_init(&io);
    }
    // Commits the bytes in reads of `words` words (a trailing odd byte is
    // padded with 0), as the read callback delivers them.
    void feed(const std::vector<uint8_t>& bytes, uint32_t words) {
        for (size_t pos = 0; pos < bytes.size(); pos += 2 * words) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(words, (bytes.size() - pos + 1) / 2));
            uint16_t* area = oggv_sync_write_area(sync, n);
            ASSERT_NE(area, nullptr);
            for (uint32_t i = 0; i < n; ++i) {
                const size_t k = pos + 2 * i;
                const uint8_t lo = k + 1 < bytes.size() ? bytes[k + 1] : 0;
                area[i] = static_cast<uint16_t>(bytes[k] << 8 | lo);
            }
            ASSERT_EQ(oggv_sync_commit(sync, n), 0);
        }
    }
    // Two pages of the stream, fed in one fragment: a (a packet of 10 bytes,
    // one of 20) then b (one of 15).
    void feed_two_pages(std::vector<uint8_t>& a, std::vector<uint8_t>& b) {
        a = make_page({{10, 20}, 2, 0, 77, 0, 0, 1});
        b = make_page({{15}, 0, 0, 77, 1, 0, 100});
        std::vector<uint8_t> in = a;
        in.insert(in.end(), b.begin(), b.end());
        feed(in, 256);
    }
    // All pages found, in order, added to the stream; the find results.
    std::vector<int32_t> take_pages() {
        std::vector<int32_t> results;
        oggv_page_t page{};
        int32_t r;
        while ((r = oggv_sync_find_page(sync, &page)) != 0) {
            results.push_back(r);
            if (r > 0) oggv_stream_add_page(os, &page);
        }
        return results;
    }
    oggv_sync_t* sync = nullptr;
    oggv_stream_t* os = nullptr;
};

// Garbage before the first page is skipped in steps that end before each 'O';
// the page is then found across fragments of 14 bytes, starting at an odd
// offset, and its checksum is taken over exactly its own bytes.
TEST_F(OggLayer, GarbageThenPageAcrossFragments) {
    std::vector<uint8_t> in = {'x', 'x', 'O', 'y', 'y'};
    const std::vector<uint8_t> page = make_page({{20, 7}, 2, 5});
    in.insert(in.end(), page.begin(), page.end());
    in.push_back('z');  // a byte after the page
    feed(in, 7);
    oggv_page_t got{};
    EXPECT_EQ(oggv_sync_find_page(sync, &got), -2);  // "xx"
    EXPECT_EQ(oggv_sync_find_page(sync, &got), -3);  // "Oyy"
    EXPECT_EQ(oggv_sync_find_page(sync, &got), static_cast<int32_t>(page.size()));
    EXPECT_EQ(chain_bytes(got.header), std::vector<uint8_t>(page.begin(), page.begin() + 29));
    EXPECT_EQ(chain_bytes(got.body), std::vector<uint8_t>(page.begin() + 29, page.end()));
    EXPECT_EQ(oggv_page_serial(&got), 77u);
    EXPECT_EQ(oggv_page_granule(&got), 5);
    EXPECT_EQ(oggv_page_is_first(&got), 1);
    EXPECT_EQ(oggv_page_packet_count(&got), 2);
    EXPECT_EQ(sync->consumed, 5u + page.size());
    EXPECT_EQ(oggv_sync_find_page(sync, &got), 0);  // 'z' and its pad: too short for a page
    oggv_page_drop(&got);
}

// A page whose checksum is wrong is skipped; the next good page is found.
TEST_F(OggLayer, BadChecksumSkipped) {
    std::vector<uint8_t> bad = make_page({{10}, 2});
    bad[30] ^= 1;
    const std::vector<uint8_t> good = make_page({{12}, 0, 0, 77, 1});
    std::vector<uint8_t> in = bad;
    in.insert(in.end(), good.begin(), good.end());
    feed(in, 256);
    const std::vector<int32_t> r = take_pages();
    ASSERT_FALSE(r.empty());
    int32_t skipped = 0;
    for (size_t i = 0; i + 1 < r.size(); ++i) {
        EXPECT_LT(r[i], 0);
        skipped -= r[i];
    }
    EXPECT_EQ(skipped, static_cast<int32_t>(bad.size()));
    EXPECT_EQ(r.back(), static_cast<int32_t>(good.size()));
}

// A packet over three pages is delivered whole with the granule position of
// the page it ends on; packets on one page take -1 except the last one.
TEST_F(OggLayer, PacketsAcrossPages) {
    std::vector<uint8_t> in = make_page({{30, 255}, 2, 100, 77, 0, 0, 1});
    const std::vector<uint8_t> p1 = make_page({{255}, 1, -1, 77, 1, 0, 2});
    const std::vector<uint8_t> p2 = make_page({{40, 50, 60}, 1 | 4, 900, 77, 2, 0, 3});
    in.insert(in.end(), p1.begin(), p1.end());
    in.insert(in.end(), p2.begin(), p2.end());
    feed(in, 100);
    take_pages();
    struct expect_t {
        int32_t bytes;
        int64_t granule;
        uint32_t first;
        uint32_t last;
    };
    // The first packet is the last one completed on its page: it takes the
    // page's position.
    const expect_t want[] = {{30, 100, 1, 0}, {255 + 255 + 40, -1, 0, 0}, {50, -1, 0, 0}, {60, 900, 0, 1}};
    oggv_packet_t pk{};
    for (const expect_t& w : want) {
        ASSERT_EQ(oggv_stream_next_packet(os, &pk), 1);
        EXPECT_EQ(pk.bytes, w.bytes);
        EXPECT_EQ(static_cast<int32_t>(chain_bytes(pk.data).size()), w.bytes);
        EXPECT_EQ(pk.granule, w.granule);
        EXPECT_EQ(pk.first, w.first);
        EXPECT_EQ(pk.last, w.last);
    }
    EXPECT_EQ(oggv_stream_next_packet(os, &pk), 0);
    oggv_packet_drop(&pk);
}

// A missing page: one -10 report, the partial packet dropped, then the next
// complete packet. A page that does not continue a held partial packet: -11.
TEST_F(OggLayer, HoleAndSpanReports) {
    std::vector<uint8_t> in = make_page({{10, 255}, 2, 0, 77, 0});
    // Page 1 is missing; page 2 continues a packet whose start is lost.
    const std::vector<uint8_t> p2 = make_page({{20, 30}, 1, 0, 77, 2});
    in.insert(in.end(), p2.begin(), p2.end());
    feed(in, 256);
    take_pages();
    oggv_packet_t pk{};
    ASSERT_EQ(oggv_stream_next_packet(os, &pk), 1);
    EXPECT_EQ(pk.bytes, 10);
    EXPECT_EQ(oggv_stream_next_packet(os, &pk), OGGV_HOLE);
    ASSERT_EQ(oggv_stream_next_packet(os, &pk), 1);
    EXPECT_EQ(pk.bytes, 30);
    EXPECT_EQ(oggv_stream_next_packet(os, &pk), 0);
    // A partial packet, then a page that is not its continuation.
    const std::vector<uint8_t> p3 = make_page({{255}, 0, 0, 77, 3});
    const std::vector<uint8_t> p4 = make_page({{5}, 0, 0, 77, 4});
    std::vector<uint8_t> more = p3;
    more.insert(more.end(), p4.begin(), p4.end());
    feed(more, 256);
    take_pages();
    EXPECT_EQ(oggv_stream_next_packet(os, &pk), OGGV_SPAN);
    ASSERT_EQ(oggv_stream_next_packet(os, &pk), 1);
    EXPECT_EQ(pk.bytes, 5);
    oggv_packet_drop(&pk);
}

// A page body above 32,767 bytes (up to 255 x 255 are possible) is measured
// whole and found.
TEST_F(OggLayer, PageBodyAboveThirtyTwoKilobytes) {
    const std::vector<uint8_t> page = make_page({std::vector<int>(140, 255), 0, 0, 77, 0});
    ASSERT_EQ(page.size(), 27u + 140u + 140u * 255u);
    feed(page, 256);
    EXPECT_EQ(take_pages(), (std::vector<int32_t>{static_cast<int32_t>(page.size())}));
}

// The first page of a stream counts as a hole already reported: a broken
// packet after it, before any hole was reported, is dropped without a span
// report, and the packets around it come through.
TEST_F(OggLayer, SpanAfterTheFirstPageDroppedSilently) {
    std::vector<uint8_t> in = make_page({{10, 255}, 2, 0, 77, 0});
    for (const page_spec& p : {page_spec{{7}, 0, 0, 77, 1}, page_spec{{255}, 0, 0, 77, 2}, page_spec{{9}, 0, 0, 77, 3}}) {
        const std::vector<uint8_t> page = make_page(p);
        in.insert(in.end(), page.begin(), page.end());
    }
    feed(in, 256);
    take_pages();
    oggv_packet_t pk{};
    std::vector<int> got;
    int r;
    while ((r = oggv_stream_next_packet(os, &pk)) != 0) got.push_back(r == 1 ? pk.bytes : r);
    oggv_packet_drop(&pk);
    EXPECT_EQ(got, (std::vector<int>{10, 7, 9}));
}

// Pages of another serial number or version are refused and dropped; a
// commit without a write area, or larger than it, is refused.
TEST_F(OggLayer, RefusedPagesAndCommits) {
    struct refuse_case {
        page_spec page;
        int result;
    };
    const refuse_case cases[] = {
        {{{10}, 2, 0, 78, 0}, OGGV_OTHER_SERIAL},
        {{{10}, 2, 0, 77, 0, 1}, OGGV_BAD_VERSION},
        {{{10}, 2, 0, 77, 0, 0}, 0},
    };
    for (const refuse_case& c : cases) {
        feed(make_page(c.page), 256);
        oggv_page_t page{};
        ASSERT_GT(oggv_sync_find_page(sync, &page), 0);
        EXPECT_EQ(oggv_stream_add_page(os, &page), c.result);
        EXPECT_EQ(page.header, nullptr);
    }
    oggv_sync_restart(sync, 0);
    EXPECT_EQ(oggv_sync_commit(sync, 1), OGGV_NO_ROOM);  // no write area
    ASSERT_NE(oggv_sync_write_area(sync, 256), nullptr);
    EXPECT_EQ(oggv_sync_commit(sync, 257), OGGV_NO_ROOM);
    EXPECT_EQ(oggv_sync_commit(sync, 256), 0);
    EXPECT_EQ(sync->fill, 512);
}

// With no room left for one more reference, a page or packet that ends
// inside a fragment cannot be split off the buffered input: it stays there
// whole (nothing consumed, 0 returned) and comes out once room returns, and
// so do the pages and packets after it. With one spare reference the page
// header is split off, the body is not, and the header goes back in front.
TEST_F(OggLayer, NoReferenceLeftKeepsPagesAndPacketsWhole) {
    for (int spare : {0, 1}) {
        SCOPED_TRACE("spare references " + std::to_string(spare));
        SetUp();
        std::vector<uint8_t> a, b;
        feed_two_pages(a, b);
        const int32_t fill = sync->fill;
        oggv_ref_t* kept = spare ? oggv_ref_get(sync->pool) : nullptr;
        void* top = oggv_arena_top_mark();
        ASSERT_NE(oggv_arena_alloc(true, oggv_arena_free()), nullptr);
        if (kept) {
            kept->next = sync->pool->free_refs;
            sync->pool->free_refs = kept;
        }
        oggv_page_t page{};
        EXPECT_EQ(oggv_sync_find_page(sync, &page), 0);
        EXPECT_EQ(page.header, nullptr);
        EXPECT_EQ(sync->fill, fill);
        EXPECT_EQ(sync->consumed, 0u);
        oggv_arena_release_top(top);
        for (const std::vector<uint8_t>* want : {&a, &b}) {
            ASSERT_EQ(oggv_sync_find_page(sync, &page), static_cast<int32_t>(want->size()));
            std::vector<uint8_t> got = chain_bytes(page.header);
            const std::vector<uint8_t> body = chain_bytes(page.body);
            got.insert(got.end(), body.begin(), body.end());
            EXPECT_EQ(got, *want);
            ASSERT_EQ(oggv_stream_add_page(os, &page), 0);
        }
        // The first packet ends inside its page's body reference.
        top = oggv_arena_top_mark();
        ASSERT_NE(oggv_arena_alloc(true, oggv_arena_free()), nullptr);
        oggv_packet_t pk{};
        EXPECT_EQ(oggv_stream_next_packet(os, &pk), 0);
        EXPECT_EQ(pk.data, nullptr);
        oggv_arena_release_top(top);
        struct packet_want {
            size_t at, bytes;  // in the pages' bodies
        };
        for (const packet_want& w : {packet_want{29, 10}, packet_want{39, 20}}) {
            ASSERT_EQ(oggv_stream_next_packet(os, &pk), 1);
            EXPECT_EQ(chain_bytes(pk.data), std::vector<uint8_t>(a.begin() + static_cast<long>(w.at),
                                                                 a.begin() + static_cast<long>(w.at + w.bytes)));
        }
        ASSERT_EQ(oggv_stream_next_packet(os, &pk), 1);
        EXPECT_EQ(chain_bytes(pk.data), std::vector<uint8_t>(b.begin() + 28, b.end()));
        EXPECT_EQ(oggv_stream_next_packet(os, &pk), 0);
        oggv_packet_drop(&pk);
    }
}

// Without a page record the page found is cut off the buffered input, which
// needs no reference: it goes also when none is left, and the page after it
// is found whole.
TEST_F(OggLayer, PageWithoutRecordCutOffWithNoReferenceLeft) {
    std::vector<uint8_t> a, b;
    feed_two_pages(a, b);
    const int32_t fill = sync->fill;
    void* top = oggv_arena_top_mark();
    ASSERT_NE(oggv_arena_alloc(true, oggv_arena_free()), nullptr);
    EXPECT_EQ(oggv_sync_find_page(sync, nullptr), static_cast<int32_t>(a.size()));
    EXPECT_EQ(sync->fill, fill - static_cast<int32_t>(a.size()));
    EXPECT_EQ(sync->consumed, a.size());
    oggv_arena_release_top(top);
    oggv_page_t page{};
    ASSERT_EQ(oggv_sync_find_page(sync, &page), static_cast<int32_t>(b.size()));
    std::vector<uint8_t> got = chain_bytes(page.header);
    const std::vector<uint8_t> body = chain_bytes(page.body);
    got.insert(got.end(), body.begin(), body.end());
    EXPECT_EQ(got, b);
    EXPECT_EQ(sync->fill, 0);
    oggv_page_drop(&page);
}

// Fragments are recycled: dropping every reference returns a fragment to the
// pool, and the next request takes it instead of new arena room.
TEST_F(OggLayer, FragmentsRecycled) {
    oggv_frag_pool_t* pool = sync->pool;
    oggv_ref_t* a = oggv_frag_get(pool, 256);
    ASSERT_NE(a, nullptr);
    a->length = 100;
    EXPECT_EQ(pool->outstanding, 512);
    oggv_ref_t* end = a;
    oggv_ref_t* rest = a;
    oggv_ref_t* front = oggv_chain_split(&rest, &end, 40);
    ASSERT_EQ(front, a);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->frag, a->frag);
    EXPECT_EQ(a->frag->refcount, 2);
    EXPECT_EQ(rest->begin, 40);
    EXPECT_EQ(rest->length, 60);
    EXPECT_EQ(end, rest);
    const uint32_t free_before = oggv_arena_free();
    oggv_chain_drop(front);
    EXPECT_EQ(pool->outstanding, 512);
    oggv_chain_drop(rest);
    EXPECT_EQ(pool->outstanding, 0);
    oggv_ref_t* again = oggv_frag_get(pool, 256);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(oggv_arena_free(), free_before);  // taken from the pool
    oggv_chain_drop(again);
    // A pooled fragment smaller than a request is not handed out.
    EXPECT_EQ(oggv_frag_get(pool, 300), nullptr);
}

}  // namespace

namespace {

// The bit reader over a packet in pieces: references at odd offsets, one of
// length 0, pieces shorter than a look; every read matches the bits of the
// joined bytes (least significant first), and reads past the end give -1.
TEST(BitReader, ReadsAcrossReferences) {
    std::vector<uint16_t> store(64);
    auto* bytes = reinterpret_cast<uint8_t*>(store.data());
    for (int i = 0; i < 128; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    oggv_frag_t frag{store.data(), 128, 4, nullptr};
    // Pieces: [3, 3 + 5), [9, 9 + 0), [11, 11 + 2), [20, 20 + 17).
    oggv_ref_t r3{&frag, 20, 17, nullptr};
    oggv_ref_t r2{&frag, 11, 2, &r3};
    oggv_ref_t r1{&frag, 9, 0, &r2};
    oggv_ref_t r0{&frag, 3, 5, &r1};
    std::vector<uint8_t> joined;
    for (const oggv_ref_t* r = &r0; r; r = r->next) joined.insert(joined.end(), bytes + r->begin, bytes + r->begin + r->length);
    auto bits_at = [&](size_t pos, int n) {
        uint64_t v = 0;
        for (int k = 0; k < n; ++k) v |= static_cast<uint64_t>((joined[(pos + static_cast<size_t>(k)) / 8] >> ((pos + static_cast<size_t>(k)) % 8)) & 1) << k;
        return static_cast<int64_t>(v);
    };
    for (int step : {1, 3, 7, 13, 32}) {
        SCOPED_TRACE("step " + std::to_string(step));
        oggpack_buffer b;
        oggpack_readinit(&b, &r0);
        size_t pos = 0;
        while (pos + static_cast<size_t>(step) <= joined.size() * 8) {
            EXPECT_EQ(oggpack_look(&b, step), bits_at(pos, step)) << pos;
            EXPECT_EQ(oggpack_fetch(&b, step), bits_at(pos, step)) << pos;
            pos += static_cast<size_t>(step);
            EXPECT_EQ(oggpack_bit_count(&b), static_cast<int64_t>(pos));
            EXPECT_EQ(oggpack_byte_count(&b), static_cast<int64_t>((pos + 7) / 8));
        }
        EXPECT_EQ(oggpack_at_end(&b), 0);
        EXPECT_EQ(oggpack_look(&b, 0), 0);
        if (pos < joined.size() * 8) continue;
        EXPECT_EQ(oggpack_look(&b, 1), -1);
        EXPECT_EQ(oggpack_fetch(&b, 1), -1);
        EXPECT_EQ(oggpack_at_end(&b), -1);
        EXPECT_EQ(oggpack_look(&b, 0), -1);
    }
    // A look that would run past the end fails without moving.
    oggpack_buffer b;
    oggpack_readinit(&b, &r0);
    for (size_t pos = 0; pos < 160; pos += 32) EXPECT_EQ(oggpack_fetch(&b, 32), bits_at(pos, 32));
    EXPECT_EQ(oggpack_fetch(&b, 20), bits_at(160, 20));
    EXPECT_EQ(oggpack_look(&b, 32), -1);  // 12 bits left
    EXPECT_EQ(oggpack_look(&b, 12), bits_at(180, 12));
    EXPECT_EQ(oggpack_at_end(&b), 0);
}

// The reader's own record while it reads: the current word and the bit in
// its pair, the bytes of the reference from that word on, and the bytes of
// the references left behind; past the last byte `headend` is -1. Pieces
// start at odd and even bytes: [5, 5 + 3), an empty one, [16, 16 + 4).
TEST(BitReader, RecordFollowsWordsAndReferences) {
    static_assert(offsetof(oggpack_buffer, headend) == 0 && offsetof(oggpack_buffer, headbit) == 4 &&
                  offsetof(oggpack_buffer, headbit) < offsetof(oggpack_buffer, headptr) &&
                  offsetof(oggpack_buffer, headptr) < offsetof(oggpack_buffer, head) &&
                  offsetof(oggpack_buffer, head) < offsetof(oggpack_buffer, first) &&
                  offsetof(oggpack_buffer, first) < offsetof(oggpack_buffer, count));
    static_assert(sizeof(oggv_mask) / sizeof(oggv_mask[0]) == 33);
    for (int n = 0; n < 32; ++n) EXPECT_EQ(oggv_mask[n], (1u << n) - 1) << n;
    EXPECT_EQ(oggv_mask[32], 0xffffffffu);
    std::vector<uint16_t> store(16);
    auto* bytes = reinterpret_cast<uint8_t*>(store.data());
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(0x10 + i);
    oggv_frag_t frag{store.data(), 32, 3, nullptr};
    oggv_ref_t r2{&frag, 16, 4, nullptr};
    oggv_ref_t r1{&frag, 9, 0, &r2};
    oggv_ref_t r0{&frag, 5, 3, &r1};
    struct step_case {
        int bits;         // fetched before the check
        int64_t value;    // what the fetch gave
        int word;         // expected word index in the fragment
        int headbit;
        int headend;
        int count;
        const oggv_ref_t* head;
    };
    const step_case steps[] = {
        {0, 0, 2, 8, 4, 0, &r0},            // byte 5: the later byte of word 2
        {4, 0x5, 2, 12, 4, 0, &r0},         // low half of byte 5 (0x15)
        {8, 0x61, 3, 4, 2, 0, &r0},         // high half of 0x15, low half of 0x16
        {12, 0x171, 8, 0, 4, 3, &r2},       // to the end of r0: the empty r1 passed over
        {9, 0x120, 8, 9, 4, 3, &r2},        // 0x20 and bit 0 of 0x21
        {23, 0x119110, 10, 0, 0, 3, &r2},   // exactly to the last bit: still in the packet
    };
    oggpack_buffer b;
    oggpack_readinit(&b, &r0);
    for (const step_case& c : steps) {
        SCOPED_TRACE("after " + std::to_string(c.bits) + " bits");
        if (c.bits) EXPECT_EQ(oggpack_fetch(&b, c.bits), c.value);
        EXPECT_EQ(b.headptr - store.data(), c.word);
        EXPECT_EQ(b.headbit, c.headbit);
        EXPECT_EQ(b.headend, c.headend);
        EXPECT_EQ(b.count, c.count);
        EXPECT_EQ(b.head, c.head);
        EXPECT_EQ(b.first, &r0);
    }
    EXPECT_EQ(oggpack_at_end(&b), 0);
    EXPECT_EQ(oggpack_fetch(&b, 1), -1);
    EXPECT_EQ(b.headend, -1);
    EXPECT_EQ(oggpack_at_end(&b), -1);
}

}  // namespace
