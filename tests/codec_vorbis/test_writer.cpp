// Streams written here with the features the common encoders leave out
// (floor 0, residue types 0 and 1, single-entry books, lookup type 2 books,
// sequence books) and random audio packets, decoded by libvorbis (oggdec) as
// the reference. Broken setups must be refused without output.
#include <random>

#include "codecs/vorbis/oggv_decoder.hpp"
#include "codecs/vorbis/oggv_internal.hpp"
#include "tests/codec_vorbis/vorbis_book_writer.hpp"
#include "tests/codec_vorbis/vorbis_test_util.hpp"

using namespace vorbis_test;

namespace {

// EMPTY_BOOK and ORDERED_PAST_32 add a book that nothing uses: one of no
// entries, and one of ordered code lengths running from 1 to 33.
enum fault_t { NONE, DUPLICATE_X, CLASS_REACH, UNDERFULL, DIM_ZERO, OVERFULL, EMPTY_BOOK, ORDERED_PAST_32 };

struct stream_spec {
    int channels;
    int floor;    // 0 or 1
    int residue;  // 0, 1 or 2
    bool coupled;
    fault_t fault = NONE;
    bool big_book = false;  // residue book of 4097 entries, the last one with a 1-bit code
    int grouping = 16;      // residue partition size
    bool shuffled_posts = false;  // floor 1 posts listed out of X order
    bool many_posts = false;      // floor 1 of 30 partitions: 77 posts
    int floor0_order = 4;
    // Channel 0 on submap 0, every other channel on submap 1 (the same floor
    // and residue).
    bool two_submaps = false;
    int long_at = -1;    // when set: the only long packet; the others short, their first floor used
    int silent_at = -1;  // when set: a packet whose floors are all unused
    // Two submaps, one a channel: channel 0 takes a second residue whose
    // classes have no books (no stage: nothing of it is in the packet).
    bool bookless_submap = false;
};

constexpr int kShort = 256;
constexpr int kLong = 1024;

// Books: 0 floor-1 master (2 entries), 1 floor-1 values (128), 2 residue
// classes (dim 2, 2 classes), 3 residue VQ (lookup 1), 4 single entry,
// 5 lookup 2 with sequence, 6 floor-0 coefficients.
std::vector<uint8_t> setup_header(const stream_spec& s) {
    bitwriter w;
    w.put(5, 8);
    w.text("vorbis");
    std::vector<book_spec> books;
    books.push_back({1, 2, {1, 1}});
    books.push_back({1, 128, std::vector<int>(128, 7)});
    books.push_back({2, 4, {2, 2, 2, 2}});
    books.push_back({2, 16, std::vector<int>(16, 4), 1, -1.5, 1.0, 2, false, {0, 1, 2, 3}});
    books.push_back({2, 1, {1}, 1, 0.25, 0.0, 1, false, {1}});
    books.push_back({2, 4, {2, 2, 2, 2}, 2, -1.0, 0.5, 3, true, {0, 1, 2, 3, 4, 5, 6, 7}});
    // Floor 0 coefficients: increasing pairs, far enough apart that the
    // filter response never vanishes.
    books.push_back({2, 4, {2, 2, 2, 2}, 2, 0.3, 0.1, 4, false, {1, 6, 2, 8, 0, 5, 3, 9}});
    if (s.big_book) {
        // Entries 0 .. 4095 take the 13-bit codes under 0, entry 4096 the code 1;
        // one value per entry, so that every entry gives its own value.
        std::vector<int> lengths(4097, 13);
        lengths[4096] = 1;
        std::vector<int> mults(4097);
        for (int i = 0; i < 4097; ++i) mults[static_cast<size_t>(i)] = (i * 2897) % 4097;
        books[3] = {1, 4097, lengths, 1, -1.0, 2.0 / 4096, 13, false, mults};
    }
    if (s.fault == UNDERFULL) books[2].lengths = {2, 2, 2, 3};
    if (s.fault == OVERFULL) books[2].lengths = {1, 2, 2, 2};
    if (s.fault == DIM_ZERO) books[3].dim = 0;
    if (s.fault == CLASS_REACH) {
        books[2] = {2, 8, std::vector<int>(8, 3)};  // 8 entries > 2^2 classes
    }
    const bool extra = s.fault == EMPTY_BOOK || s.fault == ORDERED_PAST_32;
    w.put(static_cast<uint32_t>(books.size() - (extra ? 0 : 1)), 8);
    for (const book_spec& b : books) write_book(w, b);
    if (s.fault == EMPTY_BOOK) {
        w.put(0x564342, 24);
        w.put(1, 16);  // dim
        w.put(0, 24);  // no entries
        w.put(0, 1);   // not ordered
        w.put(0, 1);   // not sparse
        w.put(0, 4);   // no lookup
    }
    if (s.fault == ORDERED_PAST_32) {
        // A complete code: one entry of each length 1 to 32, two of 33.
        auto ilog = [](uint32_t v) {
            int n = 0;
            for (; v; v >>= 1) ++n;
            return n;
        };
        w.put(0x564342, 24);
        w.put(1, 16);   // dim
        w.put(34, 24);  // entries
        w.put(1, 1);    // ordered
        w.put(0, 5);    // first length 1
        for (uint32_t e = 0; e < 32; ++e) w.put(1, ilog(34 - e));
        w.put(2, ilog(2));
        w.put(0, 4);    // no lookup
    }
    w.put(0, 6);  // one time-domain transform
    w.put(0, 16);
    w.put(0, 6);  // one floor
    if (s.floor == 1) {
        w.put(1, 16);
        const int parts = s.many_posts ? 30 : 3;
        w.put(static_cast<uint32_t>(parts), 5);  // partitions
        for (int i = 0; i < parts; ++i) w.put(static_cast<uint32_t>(i % 2), 4);
        // class 0: dim 3, one subclass bit, master book 0, sub-books none and 1
        w.put(2, 3);
        w.put(1, 2);
        w.put(0, 8);
        w.put(0, 8);
        w.put(2, 8);
        // class 1: dim 2, no subclasses, sub-book 1
        w.put(1, 3);
        w.put(0, 2);
        w.put(2, 8);
        w.put(1, 2);  // multiplier 2: range 128
        w.put(9, 4);  // rangebits: X up to 512
        const int xs[8] = {20, 60, 100, 150, 200, s.fault == DUPLICATE_X ? 100 : 280, 350, 450};
        const int shuffled[8] = {280, 60, 450, 150, 20, 100, 350, 200};
        if (s.many_posts)
            for (int i = 0; i < 75; ++i) w.put(static_cast<uint32_t>(5 + 6 * i), 9);
        else
            for (int x : s.shuffled_posts ? shuffled : xs) w.put(static_cast<uint32_t>(x), 9);
    } else {
        w.put(0, 16);
        w.put(static_cast<uint32_t>(s.floor0_order), 8);
        w.put(44100, 16);
        w.put(256, 16);   // bark map size
        w.put(6, 6);      // amplitude bits
        w.put(40, 8);     // amplitude offset
        w.put(0, 4);      // one book
        w.put(6, 8);
    }
    w.put(s.bookless_submap ? 1 : 0, 6);  // residues
    w.put(static_cast<uint32_t>(s.residue), 16);
    w.put(0, 24);
    w.put(static_cast<uint32_t>(s.residue == 2 ? kLong / 2 * s.channels : kLong / 2), 24);
    w.put(static_cast<uint32_t>(s.grouping - 1), 24);
    w.put(2 - 1, 6);    // classes
    w.put(2, 8);        // class book
    w.put(1, 3);        // class 0: pass 0
    w.put(0, 1);
    w.put(7, 3);        // class 1: passes 0, 1, 2
    w.put(0, 1);
    w.put(3, 8);
    w.put(3, 8);
    w.put(4, 8);
    w.put(5, 8);
    if (s.bookless_submap) {
        w.put(static_cast<uint32_t>(s.residue), 16);
        w.put(0, 24);
        w.put(kLong / 2, 24);
        w.put(16 - 1, 24);
        w.put(2 - 1, 6);  // classes
        w.put(2, 8);      // class book
        for (int c = 0; c < 2; ++c) {
            w.put(0, 3);  // no pass
            w.put(0, 1);
        }
    }
    const bool submaps = s.two_submaps || s.bookless_submap;
    w.put(0, 6);  // one mapping
    w.put(0, 16);
    w.put(submaps, 1);
    if (submaps) w.put(1, 4);  // two submaps
    if (s.coupled) {
        w.put(1, 1);
        w.put(0, 8);  // one step: 0 and 1
        w.put(0, 1);
        w.put(1, 1);
    } else {
        w.put(0, 1);
    }
    w.put(0, 2);
    if (submaps)
        for (int ch = 0; ch < s.channels; ++ch) w.put(ch == 0 ? 0 : 1, 4);
    // With the bookless residue, submap 0 (channel 0) takes it.
    for (int sm = 0; sm < (submaps ? 2 : 1); ++sm) {
        w.put(0, 8);
        w.put(0, 8);
        w.put(sm == 0 && s.bookless_submap ? 1 : 0, 8);
    }
    w.put(1, 6);  // two modes: short and long
    for (int flag : {0, 1}) {
        w.put(static_cast<uint32_t>(flag), 1);
        w.put(0, 16);
        w.put(0, 16);
        w.put(0, 8);
    }
    w.put(1, 1);
    return w.out;
}

std::vector<uint8_t> ident_header(int channels) {
    bitwriter w;
    w.put(1, 8);
    w.text("vorbis");
    w.put(0, 32);
    w.put(static_cast<uint32_t>(channels), 8);
    w.put(44100, 32);
    w.put(0, 32);
    w.put(128000, 32);
    w.put(0, 32);
    w.put(8, 4);   // 256
    w.put(10, 4);  // 1024
    w.put(1, 1);
    return w.out;
}

std::vector<uint8_t> comment_header() {
    bitwriter w;
    w.put(3, 8);
    w.text("vorbis");
    w.put(4, 32);
    w.text("test");
    w.put(0, 32);
    w.put(1, 1);
    return w.out;
}

void put_page(std::vector<uint8_t>& file, const std::vector<uint8_t>& packet, int flags, int64_t granule, uint32_t seq) {
    std::vector<uint8_t> p = {'O', 'g', 'g', 'S', 0, static_cast<uint8_t>(flags)};
    for (int i = 0; i < 8; ++i) p.push_back(static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * i)));
    for (uint32_t v : {0x1234u, seq, 0u})
        for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
    std::vector<uint8_t> lacing(packet.size() / 255, 255);
    lacing.push_back(static_cast<uint8_t>(packet.size() % 255));
    p.push_back(static_cast<uint8_t>(lacing.size()));
    p.insert(p.end(), lacing.begin(), lacing.end());
    p.insert(p.end(), packet.begin(), packet.end());
    const uint32_t c = oggv::page_crc(p.data(), static_cast<uint32_t>(p.size()));
    for (int i = 0; i < 4; ++i) p[22 + static_cast<size_t>(i)] = static_cast<uint8_t>(c >> (8 * i));
    file.insert(file.end(), p.begin(), p.end());
}

// A whole file: the headers, then `packets` random audio packets, one per page.
std::vector<uint8_t> write_stream(const stream_spec& s, int packets, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> file;
    uint32_t seq = 0;
    put_page(file, ident_header(s.channels), 2, 0, seq++);
    put_page(file, comment_header(), 0, 0, seq++);
    put_page(file, setup_header(s), 0, 0, seq++);
    int64_t granule = 0;
    int prev = 0;
    for (int i = 0; i < packets; ++i) {
        bitwriter w;
        int flag = static_cast<int>(rng() % 3 == 0);
        if (s.long_at >= 0) flag = i == s.long_at;
        w.put(0, 1);
        w.put(static_cast<uint32_t>(flag), 1);
        if (flag) w.put(rng() & 3, 2);
        if (i == s.silent_at) {
            for (int ch = 0; ch < s.channels; ++ch) w.put(0, 1);
        } else if (s.long_at >= 0) {
            w.put(1, 1);  // the first channel's floor is used
        }
        if (s.floor == 0) {
            // Floors written whole with small amplitudes: the curve stays
            // below 0 dB, where the reference does not limit it.
            for (int ch = 0; ch < s.channels; ++ch) {
                w.put(1 + rng() % 3, 6);
                w.put(0, 1);
                // Two coefficients a codeword of 2 bits, enough for the order.
                const int bits = 2 * ((s.floor0_order + 1) / 2);
                w.put(rng() & ((1u << bits) - 1), bits);
            }
        }
        const int bytes = 8 + static_cast<int>(rng() % 120);
        for (int k = 0; k < bytes; ++k) {
            const uint32_t v = rng() & 0xff;
            if (i != s.silent_at) w.put(v, 8);
        }
        const int n = flag ? kLong : kShort;
        if (prev) granule += prev / 4 + n / 4;
        prev = n;
        // The last page ends 100 samples early: the end trim.
        const bool last = i == packets - 1;
        put_page(file, w.out, last ? 4 : 0, last ? std::max<int64_t>(granule - 100, 0) : granule, seq++);
    }
    return file;
}

struct writer_case {
    const char* name;
    stream_spec spec;
    double floor0_rms = 0.05;  // bounds of a floor 0 stream's difference, shares of the reference's rms
    double floor0_peak = 0.08; // and peak
};

const writer_case kCases[] = {
    {"floor1_residue0_mono", {1, 1, 0, false}},
    {"floor1_residue1_stereo", {2, 1, 1, false}},
    {"floor1_residue2_coupled", {2, 1, 2, true}},
    {"floor1_residue1_coupled", {2, 1, 1, true}},
    // Residue 2 partitions of an odd size: each one ends inside a pair of
    // interleaved values.
    {"floor1_residue2_odd_grouping", {2, 1, 2, true, NONE, false, 15}},
    // Posts out of X order: each one predicted from earlier posts on both
    // sides of it, the curve drawn in X order.
    {"floor1_shuffled_posts", {2, 1, 1, true, NONE, false, 16, true}},
    // A residue without stages reads no classification: the residue of the
    // next submap starts where the floors ended.
    {"floor1_bookless_residue_submap",
     {2, 1, 1, false, NONE, false, 16, false, false, 4, false, -1, -1, true}},
    {"floor0_residue1_mono", {1, 0, 1, false}},
    {"floor0_residue2_coupled", {2, 0, 2, true}},
    // An odd order: the curve's last coefficient pairs with the 1 - w^2 term.
    {"floor0_order3_coupled", {2, 0, 2, true, NONE, false, 16, false, false, 3}},
    // Order 1: a single coefficient, the product of the other coefficients
    // empty (taking a second coefficient, as the odd-order step would, reads
    // a value that is not one and leaves the curve far off). The odd-order
    // curve sits further from the reference's at this order: looser bounds,
    // still a fifth of what a wrong curve gives.
    {"floor0_order1_stereo", {2, 0, 1, false, NONE, false, 16, false, false, 1}, 0.2, 0.5},
    {"floor0_order1_mono", {1, 0, 1, false, NONE, false, 16, false, false, 1}, 0.2, 0.5},
};

class Writer : public ::testing::TestWithParam<writer_case> {};

TEST_P(Writer, MatchesLibvorbis) {
    const writer_case& c = GetParam();
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<uint8_t> file = write_stream(c.spec, 60, seed);
        const std::string p = std::getenv("VORBIS_WRITER_KEEP") ? std::string("/tmp/") + c.name + std::to_string(seed) + ".ogg"
                                                                : path(std::string(c.name) + std::to_string(seed) + ".ogg");
        {
            std::ofstream f(p, std::ios::binary);
            f.write(reinterpret_cast<const char*>(file.data()), static_cast<long>(file.size()));
        }
        int ref_ch = 0;
        const std::vector<int16_t> ref = reference(p, &ref_ch);
        ASSERT_FALSE(ref.empty()) << "libvorbis refused the written stream";
        const decoded d = decode(file, 777);
        EXPECT_EQ(d.pcm.size() / 2, ref.size() / static_cast<size_t>(ref_ch));
        const difference e = compare(ref, ref_ch, d.pcm);
        if (c.spec.floor == 0) {
            // The floor 0 level is taken from the 256-step dB table (steps
            // of 0.55 dB, the step below the exact level): amplitudes lie up
            // to 6 % (3 % on average) below the exact ones.
            double ref_sq = 0;
            int ref_peak = 0;
            for (int16_t v : ref) {
                ref_sq += double(v) * v;
                ref_peak = std::max(ref_peak, std::abs(int(v)));
            }
            const double ref_rms = std::sqrt(ref_sq / double(ref.size()));
            EXPECT_LE(e.rms, c.floor0_rms * ref_rms);
            EXPECT_GT(e.rms, 0.005 * ref_rms) << "floor 0 levels finer than the dB table";
            EXPECT_LE(e.max, c.floor0_peak * ref_peak);
            continue;
        }
        EXPECT_LE(e.rms, kMaxRmsLsb);
        // These loud random spectra reach far beyond full scale before the
        // window: its 16-bit factors and the transform's then leave peak
        // differences of up to a score of LSB.
        EXPECT_LE(e.max, 22);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Writer, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<writer_case>& i) { return std::string(i.param.name); });

// The words a floor keeps between its two stages in every packet: the
// written floor 1 has 2 + 3 + 2 + 3 posts, the floor 0 an order of 4 (and
// the amplitude term after the coefficients).
TEST(Writer, FloorMemoSizes) {
    for (int floor : {0, 1}) {
        SCOPED_TRACE("floor " + std::to_string(floor));
        ASSERT_FALSE(decode(write_stream(stream_spec{2, floor, 2, true}, 6, 5), 4096).pcm.empty());
        int type = -2;
        const void* f = oggv_setup_floor(0, &type);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(type, floor);
        if (floor == 1)
            EXPECT_EQ(oggv_floor1_memo_size(static_cast<const oggv_floor1_t*>(f)), 10);
        else
            EXPECT_EQ(oggv_floor0_memo_size(static_cast<const oggv_floor0_t*>(f)), 5);
        EXPECT_EQ(oggv_setup_floor(1, &type), nullptr);
        EXPECT_EQ(type, -1);
    }
}

// A setup header read into its records: counts, block sizes, modes, the
// mapping, the floor 1 posts in X order with their neighbours among the
// earlier posts, and the residue's stage books (255 where a class has no
// book for a stage).
TEST(Writer, SetupRecordsHoldTheHeader) {
    ASSERT_FALSE(decode(write_stream(stream_spec{2, 1, 2, true, NONE, false, 16, true}, 6, 5), 4096).pcm.empty());
    const oggv_setup_t* s = oggv_stream_info()->setup;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->blocksizes[0], kShort);
    EXPECT_EQ(s->blocksizes[1], kLong);
    EXPECT_EQ(s->book_count, 7);
    ASSERT_EQ(s->mode_count, 2);
    EXPECT_EQ(s->modes[0].blockflag, 0);
    EXPECT_EQ(s->modes[1].blockflag, 1);
    EXPECT_EQ(s->modes[1].mapping, 0);
    ASSERT_EQ(s->mapping_count, 1);
    const oggv_mapping_t& m = s->mappings[0];
    EXPECT_EQ(m.submaps, 1);
    EXPECT_EQ(m.chmux, nullptr);
    EXPECT_EQ(m.submap_list[0], 0);
    EXPECT_EQ(m.submap_list[1], 0);
    ASSERT_EQ(m.coupling_steps, 1);
    EXPECT_EQ(m.coupling[0], 0);
    EXPECT_EQ(m.coupling[1], 1);

    ASSERT_EQ(s->floor_count, 1);
    ASSERT_EQ(s->floor_types[0], 1);
    const auto* f = static_cast<const oggv_floor1_t*>(s->floors[0]);
    EXPECT_EQ(f->partitions, 3);
    EXPECT_EQ(f->mult, 2);
    ASSERT_EQ(f->posts, 10);
    const std::vector<int> xs = {0, 512, 280, 60, 450, 150, 20, 100, 350, 200};
    const std::vector<int> sorted = {0, 6, 3, 7, 5, 9, 2, 8, 4, 1};
    const std::vector<int> low = {0, 0, 2, 3, 0, 3, 2, 5};   // posts 2 .. 9
    const std::vector<int> high = {1, 2, 1, 2, 3, 5, 4, 2};
    EXPECT_EQ(std::vector<int>(f->xs, f->xs + 10), xs);
    EXPECT_EQ(std::vector<int>(f->sorted, f->sorted + 10), sorted);
    EXPECT_EQ(std::vector<int>(f->low_neighbour, f->low_neighbour + 8), low);
    EXPECT_EQ(std::vector<int>(f->high_neighbour, f->high_neighbour + 8), high);
    const std::vector<int> class0 = {3, 1, 0, -1, 1};  // dim, subclass bits, master, sub-books
    EXPECT_EQ(std::vector<int>(f->classes, f->classes + 5), class0);
    EXPECT_EQ(f->classes[kFloor1ClassWords + kFloor1ClassDim], 2);
    EXPECT_EQ(f->classes[kFloor1ClassWords + kFloor1ClassSubBooks], 1);

    ASSERT_EQ(s->residue_count, 1);
    const oggv_residue_t& r = s->residues[0];
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.begin, 0);
    EXPECT_EQ(r.end, kLong);
    EXPECT_EQ(r.grouping, 16);
    EXPECT_EQ(r.classes, 2);
    EXPECT_EQ(r.class_book, 2);
    EXPECT_EQ(r.cascade[0], 1);
    EXPECT_EQ(r.cascade[1], 7);
    EXPECT_EQ(r.stages, 3);
    const std::vector<int> stage_books = {3, 255, 255, 255, 255, 255, 255, 255, 3, 4, 5, 255, 255, 255, 255, 255};
    EXPECT_EQ(std::vector<int>(r.stage_books, r.stage_books + 16), stage_books);
}

// The block size of an audio packet from its mode number (one bit for the
// written stream's two modes): mode 0 short, mode 1 long; a packet whose
// first bit is set is no audio packet, one without data has no size.
TEST(Writer, AudioPacketBlockSizes) {
    ASSERT_FALSE(decode(write_stream(stream_spec{2, 1, 2, true}, 6, 5), 4096).pcm.empty());
    struct size_case {
        uint8_t first_byte;
        int result;
    };
    for (const size_case& c : {size_case{0x00, kShort}, size_case{0x02, kLong}, size_case{0x01, -135}, size_case{0x03, -135}}) {
        SCOPED_TRACE("byte " + std::to_string(c.first_byte));
        alignas(2) uint8_t bytes[2] = {c.first_byte, 0};  // fragments hold the bytes in stream order
        oggv_frag_t frag{reinterpret_cast<uint16_t*>(bytes), 2, 1, nullptr};
        oggv_ref_t ref{&frag, 0, 1, nullptr};
        const oggv_packet_t pk{&ref, 1, 0, 0, -1, 3};
        EXPECT_EQ(oggv_packet_blocksize(oggv_stream_info(), &pk), c.result);
    }
    const oggv_packet_t empty{nullptr, 0, 0, 0, -1, 3};
    EXPECT_EQ(oggv_packet_blocksize(oggv_stream_info(), &empty), -136);
    // The size is read against the stream information given: a record with
    // no setup has no modes, whatever the decoder's own stream holds.
    alignas(2) uint8_t bytes[2] = {0x02, 0};
    oggv_frag_t frag{reinterpret_cast<uint16_t*>(bytes), 2, 1, nullptr};
    oggv_ref_t ref{&frag, 0, 1, nullptr};
    const oggv_packet_t pk{&ref, 1, 0, 0, -1, 3};
    const oggv_info_t no_setup{};
    EXPECT_EQ(oggv_packet_blocksize(&no_setup, &pk), -136);
    EXPECT_EQ(oggv_packet_blocksize(nullptr, &pk), -136);
    EXPECT_EQ(oggv_packet_blocksize(oggv_stream_info(), &pk), kLong);
}

// A residue grouping above 16 bits (the header allows 24) is kept whole:
// cut to 16 bits, 65,536 would become 0 and divide the partition count by
// zero. Wider than the block, it leaves every partition count at 0.
TEST(Writer, ResidueGroupingAboveSixteenBits) {
    const auto out = decode(write_stream(stream_spec{2, 1, 2, true, NONE, false, 65536}, 6, 5), 4096);
    ASSERT_FALSE(out.pcm.empty());
    EXPECT_EQ(oggv_stream_info()->setup->residues[0].grouping, 65536);
    for (int16_t v : out.pcm) ASSERT_EQ(v, 0);  // no residue: every spectrum stays 0
}

// Setups the decoder refuses: the stream is dropped, nothing is output and
// nothing is read outside its tables.
// A floor 1 header may give more than 65 posts (up to 2 + 31 x 8): one of 77
// is taken and its packets decode.
TEST(Writer, FloorOfManyPostsDecodes) {
    stream_spec spec{2, 1, 1, true};
    spec.many_posts = true;
    const decoded d = decode(write_stream(spec, 8, 11), 4096);
    EXPECT_EQ(oggv_stream_error(), 0);
    EXPECT_FALSE(d.pcm.empty());
    int type = -1;
    const void* f = oggv_setup_floor(0, &type);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(oggv_floor1_memo_size(static_cast<const oggv_floor1_t*>(f)), 77);
}

TEST(Writer, BrokenSetupsAreRefused) {
    for (fault_t f : {DUPLICATE_X, CLASS_REACH, UNDERFULL, DIM_ZERO, OVERFULL}) {
        SCOPED_TRACE("fault " + std::to_string(f));
        stream_spec s{2, 1, 2, true, f};
        const decoded d = decode(write_stream(s, 20, 5), 4096);
        EXPECT_TRUE(d.pcm.empty());
    }
    // The same stream without a fault plays.
    EXPECT_FALSE(decode(write_stream(stream_spec{2, 1, 2, true}, 20, 5), 4096).pcm.empty());
}

// Books in a setup that no floor or residue uses: one of no entries has no
// decode table and is no error (the stream plays); one whose ordered code
// lengths run past 32 is refused (the code builder counts codes of at most
// 32 bits: one more would write past its counts).
TEST(Writer, UnusedBooksOfNoEntriesAndOfLengthsPast32) {
    const decoded empty = decode(write_stream(stream_spec{2, 1, 2, true, EMPTY_BOOK}, 20, 5), 4096);
    EXPECT_FALSE(empty.pcm.empty());
    EXPECT_EQ(oggv_stream_error(), 0);
    const decoded past = decode(write_stream(stream_spec{2, 1, 2, true, ORDERED_PAST_32}, 20, 5), 4096);
    EXPECT_TRUE(past.pcm.empty());
    // and the same stream without the extra book plays
    EXPECT_FALSE(decode(write_stream(stream_spec{2, 1, 2, true}, 20, 5), 4096).pcm.empty());
}

// A residue book of 4097 entries needs more than the decoder's memory for
// its decode table and the work tree that builds it: the setup is refused
// as not fitting (-129), nothing is output, and the next stream plays.
TEST(Writer, SetupBeyondTheArenaIsRefused) {
    const decoded d = decode(write_stream(stream_spec{2, 1, 2, true, NONE, true}, 20, 5), 4096);
    EXPECT_TRUE(d.pcm.empty());
    EXPECT_EQ(oggv_stream_error(), -129);
    EXPECT_FALSE(decode(write_stream(stream_spec{2, 1, 2, true}, 20, 5), 4096).pcm.empty());
    EXPECT_EQ(oggv_stream_error(), 0);
}

// Input of the direct decoder runs: bytes handed out as 16-bit words, the
// earlier byte high.
std::vector<uint8_t> g_in;
size_t g_in_pos;

int in_read(int16_t* out, int words) {
    int n = 0;
    for (; n < words && g_in_pos < g_in.size(); ++n, g_in_pos += 2) {
        const uint8_t lo = g_in_pos + 1 < g_in.size() ? g_in[g_in_pos + 1] : 0;
        out[n] = static_cast<int16_t>(static_cast<uint16_t>(g_in[g_in_pos] << 8 | lo));
    }
    return n;
}

struct direct_run {
    std::vector<int16_t> pcm;  // interleaved stereo
    uint32_t need = 0;         // arena bytes taken while packet `at` was decoded
};

// Decodes a whole file through the decoder's own calls, 32 frames a call.
// From the call before audio packet `at` is decoded until the packet after
// it is, the arena is held to `room` free bytes (0: not held).
direct_run decode_direct(const std::vector<uint8_t>& file, int at, uint32_t room) {
    direct_run r;
    g_in = file;
    g_in_pos = 0;
    oggv_set_reader(in_read);
    oggv_io_t io{};
    EXPECT_EQ(oggv_init(&io), 1);
    int16_t out[64];
    void* hold = nullptr;
    uint32_t used_before = 0;
    bool watching = false;
    for (int calls = 0; calls < 100000; ++calls) {
        const oggv_dsp_t* d = oggv_dsp_state();
        if (!watching && d && d->last_seq == at - 1) {
            watching = true;
            used_before = oggv_arena_used();
            oggv_arena_high_reset();
            if (room) {
                hold = oggv_arena_top_mark();
                EXPECT_NE(oggv_arena_alloc(true, kOggvArenaBytes - used_before - room), nullptr);
            }
        }
        io.out = out;
        io.requested = 64;
        const int got = oggv_decode(&io);
        r.pcm.insert(r.pcm.end(), out, out + got);
        d = oggv_dsp_state();
        if (watching && !r.need && d && d->last_seq >= at) r.need = oggv_arena_high() - used_before;
        if (hold && d && d->last_seq >= at + 1) {
            oggv_arena_release_top(hold);
            hold = nullptr;
        }
        if (got == 0) break;
    }
    io.out = out;
    io.requested = 64;
    const int tail = oggv_drain(&io);
    r.pcm.insert(r.pcm.end(), out, out + tail);
    return r;
}

// A packet whose second submap's residue finds no room after the first
// submap's residue was decoded fails and gives no output; the spectra keep
// what it left, and the next block overlaps with that: channel 0 (submap 0)
// with its residue, not yet floored nor transformed (values of the residue
// books, a few units, at the output's own scale), the others with the zeros
// they were cleared to. Compared with a stream in which that packet is
// silent, the output differs only there, and only by those few units. Four
// channels: channel 0 alone on submap 0, three on submap 1, so that submap
// 1's residue needs three times the classification room; the room is held
// between the two.
TEST(Writer, FailedPacketLeavesItsResidueForTheNextOverlap) {
    stream_spec spec{4, 1, 1, false, NONE, false, 2};
    spec.two_submaps = true;
    const int at = 12;
    spec.long_at = at;
    const std::vector<uint8_t> file = write_stream(spec, 30, 9);
    stream_spec quiet = spec;
    quiet.silent_at = at;
    const std::vector<uint8_t> quiet_file = write_stream(quiet, 30, 9);

    const direct_run full = decode_direct(file, at, 0);
    const direct_run silent = decode_direct(quiet_file, at, 0);
    ASSERT_EQ(full.pcm.size(), silent.pcm.size());
    // The silent packet takes the same work areas but no partition classes:
    // the difference is the classes of submap 1's three channels.
    ASSERT_GT(full.need, silent.need);
    const uint32_t one = (full.need - silent.need) / 3;
    const direct_run failed = decode_direct(file, at, full.need - one);
    // The long packet gave no output: 256 / 4 + 1024 / 4 frames fewer.
    const size_t lost = 2 * (kShort / 4 + kLong / 4);
    ASSERT_EQ(failed.pcm.size() + lost, silent.pcm.size());
    // Up to it, every packet before decoded alike.
    const size_t before = 2 * static_cast<size_t>(at - 1) * (kShort / 2);
    EXPECT_TRUE(std::equal(failed.pcm.begin(), failed.pcm.begin() + static_cast<long>(before), silent.pcm.begin()));
    // The next packet's output (1024 / 4 + 256 / 4 frames) overlaps with what
    // the failed one left; from the packet after it on, all is alike again.
    const size_t next = before + lost;
    int left_max = 0;
    size_t left_differ = 0, right_differ = 0, later_differ = 0;
    for (size_t i = before; i < failed.pcm.size(); ++i) {
        const int e = std::abs(failed.pcm[i] - silent.pcm[i + lost]);
        if (i >= next) {
            later_differ += e != 0;
        } else if (i % 2 == 0) {
            left_differ += e != 0;
            left_max = std::max(left_max, e);
        } else {
            right_differ += e != 0;
        }
    }
    EXPECT_GT(left_differ, 0u) << "the residue left in channel 0 is not heard";
    EXPECT_LE(left_max, 8);
    EXPECT_EQ(right_differ, 0u);
    EXPECT_EQ(later_differ, 0u);
}

}  // namespace
