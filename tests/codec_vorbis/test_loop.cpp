// The decoder's own calling interface: passes and the give-up rule, the
// input pump's read limit, 32-frame output blocks, header limits, the arena's
// bounds, and the command-line tool on input that is not Ogg Vorbis.
#include <cstddef>

#include "codecs/vorbis/oggv_decoder.hpp"
#include "codecs/vorbis/oggv_internal.hpp"
#include "codecs/vorbis/oggv_ogg.hpp"
#include "codecs/vorbis/vorbis_plugin.hpp"
#include "tests/codec_vorbis/vorbis_test_util.hpp"

using namespace vorbis_test;

namespace {

// Input of the direct decoder tests: bytes handed out as 16-bit words (the
// earlier byte high), counting the read calls.
struct feed_t {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    int reads = 0;
    size_t limit = SIZE_MAX;  // bytes available so far
};
feed_t g_feed;

int feed_read(int16_t* out, int words) {
    ++g_feed.reads;
    const size_t end = std::min(g_feed.bytes.size(), g_feed.limit);
    int n = 0;
    while (n < words && g_feed.pos + 1 < end + 1 && g_feed.pos < end) {
        const uint8_t hi = g_feed.bytes[g_feed.pos];
        const uint8_t lo = g_feed.pos + 1 < end ? g_feed.bytes[g_feed.pos + 1] : 0;
        out[n++] = static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
        g_feed.pos += 2;
    }
    return n;
}

struct call_t {
    int produced;
    int status;
};

oggv_io_t g_io;
int16_t g_out[1024];

void open_decoder(std::vector<uint8_t> bytes) {
    g_feed = feed_t{};
    g_feed.bytes = std::move(bytes);
    oggv_set_reader(feed_read);
    g_io = oggv_io_t{};
    ASSERT_EQ(oggv_init(&g_io), 1);
}

call_t call(int requested = 1024) {
    g_io.out = g_out;
    g_io.requested = static_cast<uint16_t>(requested);
    const int got = oggv_decode(&g_io);
    EXPECT_EQ(got, g_io.produced);
    return {got, g_io.status};
}

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    // No capture pattern by chance.
    for (size_t i = 0; i + 4 <= v.size(); ++i)
        if (std::memcmp(&v[i], "OggS", 4) == 0) v[i] = 'x';
    return v;
}

// Input that never holds a page: the pump reads 100 times, gives up on the
// 101st read (whose words are not taken), and the call ends with -139; later
// calls read nothing and report -139 until the decoder is opened again.
TEST(GiveUp, RandomInputEndsAfterAHundredReads) {
    open_decoder(random_bytes(200000, 3));
    const call_t c = call();
    EXPECT_EQ(c.produced, 0);
    EXPECT_EQ(c.status, OGGV_GAVE_UP);
    EXPECT_EQ(g_feed.reads, 101);
    EXPECT_EQ(g_feed.pos, 100u * 512u + 512u);  // the 101st read's words are dropped
    for (int i = 0; i < 3; ++i) {
        const call_t later = call();
        EXPECT_EQ(later.produced, 0);
        EXPECT_EQ(later.status, OGGV_GAVE_UP);
    }
    EXPECT_EQ(g_feed.reads, 101);
    // Opening again starts afresh.
    open_decoder(random_bytes(1000, 4));
    const call_t again = call();
    EXPECT_EQ(again.status, -2);
}

// No input at all: the first call returns nothing with -2 (after its 300
// passes, one read each), every later call -139. The next stream opened
// starts its own count: its first call plays.
TEST(GiveUp, EmptyInputNeedsDataThenGivesUp) {
    open_decoder({});
    const call_t first = call();
    EXPECT_EQ(first.produced, 0);
    EXPECT_EQ(first.status, -2);
    EXPECT_EQ(g_feed.reads, 301);
    const call_t second = call();
    EXPECT_EQ(second.produced, 0);
    EXPECT_EQ(second.status, OGGV_GAVE_UP);
    EXPECT_EQ(g_feed.reads, 301);
    ASSERT_TRUE(make_ogg("blocks", 44100, 2, "4", 1.0));
    open_decoder(load(path("blocks.ogg")));
    const call_t next = call();
    EXPECT_EQ(next.produced, 1024);
    EXPECT_EQ(next.status, OGGV_OK);
}

// An Ogg stream that is not Vorbis (FLAC in Ogg): its first packet is
// refused (-132), the stream is dropped, nothing more is read, and the
// decoder gives up with -139.
TEST(GiveUp, OggThatIsNotVorbis) {
    const std::string wav = path("flac_src.wav");
    const std::string oga = path("flac.oga");
    ASSERT_TRUE(make_source(wav, 44100, 2, 0.5));
    ASSERT_TRUE(run("flac -s -f --ogg -o " + oga + " " + wav)) << "flac missing?";
    open_decoder(load(oga));
    const call_t c = call();
    EXPECT_EQ(c.produced, 0);
    EXPECT_EQ(c.status, OGGV_GAVE_UP);
    EXPECT_EQ(oggv_stream_error(), -132);
    EXPECT_EQ(g_io.rate, 0);
    const int reads = g_feed.reads;
    EXPECT_EQ(call().status, OGGV_GAVE_UP);
    EXPECT_EQ(g_feed.reads, reads);
}

// Output comes in 32-frame blocks: every call returns a multiple of 64
// samples, steady-state calls the whole request with status 1, and frames
// that do not fill a block are held for the next call; a call that ran out
// of input after producing reports 2. The held frames of the end come out
// through oggv_drain, so that the whole stream is exactly libvorbis's.
TEST(Blocks, ThirtyTwoFrameBlocksAndTheirStatus) {
    ASSERT_TRUE(make_ogg("blocks", 44100, 2, "4", 1.0));
    const std::vector<uint8_t> data = load(path("blocks.ogg"));
    int ref_ch = 0;
    const std::vector<int16_t> ref = reference(path("blocks.ogg"), &ref_ch);
    ASSERT_EQ(ref_ch, 2);
    for (int requested : {1024, 64, 192}) {
        SCOPED_TRACE("requested " + std::to_string(requested));
        open_decoder(data);
        std::vector<int16_t> pcm;
        int starved = 0;
        int full = 0;
        for (int i = 0; i < 100000; ++i) {
            const call_t c = call(requested);
            EXPECT_EQ(c.produced % 64, 0);
            pcm.insert(pcm.end(), g_out, g_out + c.produced);
            if (c.produced == requested && c.status == OGGV_OK) ++full;
            if (c.produced && c.status == OGGV_OK_STARVED) ++starved;
            if (c.produced == 0) {
                EXPECT_TRUE(c.status == -2 || c.status == OGGV_GAVE_UP) << c.status;
                break;
            }
        }
        EXPECT_GT(full, 10);
        EXPECT_GE(starved, 1);  // the end of the input
        EXPECT_LE(starved, 2);
        // 44,100 frames are not a multiple of 32: 4 frames are held.
        EXPECT_EQ(pcm.size(), (ref.size() / 64) * 64);
        // The held frames wait in the staging block, the left channel's in
        // its first 32 samples and the right channel's in the last 32.
        ASSERT_NE(g_io.state, nullptr);
        std::vector<int16_t> held(g_io.state->staging, g_io.state->staging + 64);
        g_io.out = g_out;
        g_io.requested = 1024;
        const int tail = static_cast<int>(ref.size() % 64);
        EXPECT_EQ(oggv_drain(&g_io), tail);
        bool sides_differ = false;
        for (int i = 0; i < tail / 2; ++i) {
            EXPECT_EQ(g_out[2 * i], held[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(g_out[2 * i + 1], held[32 + static_cast<size_t>(i)]) << i;
            sides_differ |= g_out[2 * i] != g_out[2 * i + 1];
        }
        EXPECT_TRUE(sides_differ) << "left and right equal: the layout is not shown";
        pcm.insert(pcm.end(), g_out, g_out + g_io.produced);
        EXPECT_EQ(oggv_drain(&g_io), 0);
        ASSERT_EQ(pcm.size(), ref.size());
        EXPECT_LE(compare(ref, 2, pcm).rms, kMaxRmsLsb);
    }
}

// A call during which the input runs dry returns what it made with status 2.
TEST(Blocks, StarvedCallKeepsItsSamples) {
    ASSERT_TRUE(make_ogg("blocks", 44100, 2, "4", 1.0));
    open_decoder(load(path("blocks.ogg")));
    g_feed.limit = 30000;
    int produced = 0;
    call_t c{};
    for (int i = 0; i < 200 && (c = call()).status == OGGV_OK; ++i) produced += c.produced;
    EXPECT_GT(produced, 0);
    EXPECT_EQ(c.status, OGGV_OK_STARVED);
    EXPECT_GT(c.produced, 0);
}

// An identification header's limits: long blocks of 8192 only from 64,000 Hz
// on; a comment header before it is refused.
TEST(Headers, IdentificationLimits) {
    auto id_packet = [](uint32_t rate, int short_log, int long_log) {
        std::vector<uint8_t> p = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 2};
        for (int k = 0; k < 4; ++k) p.push_back(static_cast<uint8_t>(rate >> (8 * k)));
        for (int k = 0; k < 12; ++k) p.push_back(0);
        p.push_back(static_cast<uint8_t>(long_log << 4 | short_log));
        p.push_back(1);
        return p;
    };
    struct header_case {
        uint32_t rate;
        int short_log;
        int long_log;
        int result;
    };
    const header_case cases[] = {
        {44100, 8, 11, 0},     {44100, 8, 13, -133}, {63999, 8, 13, -133}, {64000, 8, 13, 0},
        {96000, 8, 13, 0},     {96000, 8, 14, -133}, {44100, 5, 11, -133}, {44100, 11, 8, -133},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.short_log) + "/" + std::to_string(c.long_log));
        open_decoder({});
        std::vector<uint8_t> bytes = id_packet(c.rate, c.short_log, c.long_log);
        std::vector<uint16_t> words((bytes.size() + 1) / 2);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        oggv_frag_t frag{words.data(), static_cast<uint16_t>(2 * words.size()), 1, nullptr};
        oggv_ref_t ref{&frag, 0, static_cast<uint16_t>(bytes.size()), nullptr};
        oggv_packet_t pk{&ref, static_cast<int32_t>(bytes.size()), 1, 0, -1, 0};
        EXPECT_EQ(oggv_header_parse(oggv_stream_info(), &pk), c.result);
    }
    // A comment header first, and an identification header not at the start
    // of its stream, are refused.
    open_decoder({});
    std::vector<uint8_t> comment = {3, 'v', 'o', 'r', 'b', 'i', 's', 0};
    oggv_frag_t frag{reinterpret_cast<uint16_t*>(comment.data()), 8, 1, nullptr};
    oggv_ref_t ref{&frag, 0, 8, nullptr};
    oggv_packet_t pk{&ref, 8, 1, 0, -1, 0};
    EXPECT_EQ(oggv_header_parse(oggv_stream_info(), &pk), -133);
    std::vector<uint8_t> id = id_packet(44100, 8, 11);
    id.push_back(0);
    oggv_frag_t id_frag{reinterpret_cast<uint16_t*>(id.data()), static_cast<uint16_t>(id.size()), 1, nullptr};
    oggv_ref_t id_ref{&id_frag, 0, static_cast<uint16_t>(id.size() - 1), nullptr};
    oggv_packet_t not_first{&id_ref, static_cast<int32_t>(id.size() - 1), 0, 0, -1, 0};
    EXPECT_EQ(oggv_header_parse(oggv_stream_info(), &not_first), -133);
    not_first.first = 1;
    EXPECT_EQ(oggv_header_parse(oggv_stream_info(), &not_first), 0);
    EXPECT_EQ(oggv_header_parse(oggv_stream_info(), &pk), 0);  // the comment header after it
}

// The codec setup records keep their fields in their fixed order, with
// 16-bit counts and 16-bit entries (pointers are 8 bytes here; the two
// records without pointers have their device sizes).
TEST(SetupRecords, FieldOrder) {
    const std::vector<std::vector<size_t>> records = {
        {offsetof(oggv_setup_t, blocksizes), offsetof(oggv_setup_t, modes), offsetof(oggv_setup_t, mappings),
         offsetof(oggv_setup_t, floor_types), offsetof(oggv_setup_t, floors), offsetof(oggv_setup_t, residues),
         offsetof(oggv_setup_t, books), offsetof(oggv_setup_t, mode_count), offsetof(oggv_setup_t, mapping_count),
         offsetof(oggv_setup_t, floor_count), offsetof(oggv_setup_t, residue_count), offsetof(oggv_setup_t, book_count)},
        {offsetof(oggv_mode_t, blockflag), offsetof(oggv_mode_t, mapping)},
        {offsetof(oggv_mapping_t, submaps), offsetof(oggv_mapping_t, chmux), offsetof(oggv_mapping_t, submap_list),
         offsetof(oggv_mapping_t, coupling_steps), offsetof(oggv_mapping_t, coupling)},
        {offsetof(oggv_floor0_t, order), offsetof(oggv_floor0_t, rate), offsetof(oggv_floor0_t, barkmap),
         offsetof(oggv_floor0_t, ampbits), offsetof(oggv_floor0_t, ampdb), offsetof(oggv_floor0_t, book_count),
         offsetof(oggv_floor0_t, books)},
        {offsetof(oggv_floor1_t, classes), offsetof(oggv_floor1_t, partition_class), offsetof(oggv_floor1_t, xs),
         offsetof(oggv_floor1_t, sorted), offsetof(oggv_floor1_t, high_neighbour), offsetof(oggv_floor1_t, low_neighbour),
         offsetof(oggv_floor1_t, partitions), offsetof(oggv_floor1_t, posts), offsetof(oggv_floor1_t, mult)},
        {offsetof(oggv_residue_t, type), offsetof(oggv_residue_t, cascade), offsetof(oggv_residue_t, stage_books),
         offsetof(oggv_residue_t, begin), offsetof(oggv_residue_t, end), offsetof(oggv_residue_t, grouping),
         offsetof(oggv_residue_t, classes), offsetof(oggv_residue_t, class_book), offsetof(oggv_residue_t, stages)},
    };
    for (size_t r = 0; r < records.size(); ++r)
        for (size_t i = 1; i < records[r].size(); ++i) EXPECT_LT(records[r][i - 1], records[r][i]) << "record " << r << " field " << i;
    static_assert(sizeof(oggv_setup_t::blocksizes) == 8 && sizeof(oggv_setup_t::book_count) == 2 &&
                  sizeof(*oggv_setup_t::floor_types) == 2);
    static_assert(sizeof(oggv_mode_t) == 4 && sizeof(oggv_floor0_t) == 52);
    static_assert(sizeof(oggv_mapping_t::submaps) == 2 && sizeof(*oggv_mapping_t::chmux) == 2 &&
                  sizeof(*oggv_mapping_t::coupling) == 2 && sizeof(oggv_mapping_t::coupling_steps) == 2);
    static_assert(sizeof(*oggv_floor1_t::classes) == 2 && sizeof(*oggv_floor1_t::xs) == 2 && sizeof(oggv_floor1_t::mult) == 2);
    static_assert(sizeof(oggv_residue_t::type) == 2 && sizeof(oggv_residue_t::begin) == 4 && sizeof(*oggv_residue_t::stage_books) == 2 &&
                  sizeof(oggv_residue_t::stages) == 2);
}

// The stream information record: its layout, and an identification header
// read into it field by field (the three bit rates told apart); a refused
// header leaves no rate or channel count behind.
TEST(Headers, IdentificationFillsStreamInfo) {
    static_assert(offsetof(oggv_info_t, version) == 0 && offsetof(oggv_info_t, channels) == 2 &&
                  offsetof(oggv_info_t, rate) == 4 && offsetof(oggv_info_t, bitrate_upper) == 8 &&
                  offsetof(oggv_info_t, bitrate_nominal) == 12 && offsetof(oggv_info_t, bitrate_lower) == 16 &&
                  offsetof(oggv_info_t, spare) == 20 && offsetof(oggv_info_t, setup) == 24);
    auto parse = [](std::vector<uint8_t> bytes) {
        std::vector<uint16_t> words((bytes.size() + 1) / 2);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        oggv_frag_t frag{words.data(), static_cast<uint16_t>(2 * words.size()), 1, nullptr};
        oggv_ref_t ref{&frag, 0, static_cast<uint16_t>(bytes.size()), nullptr};
        oggv_packet_t pk{&ref, static_cast<int32_t>(bytes.size()), 1, 0, -1, 0};
        return oggv_header_parse(oggv_stream_info(), &pk);
    };
    auto put32 = [](std::vector<uint8_t>& p, uint32_t v) {
        for (int k = 0; k < 4; ++k) p.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    std::vector<uint8_t> id = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 6};
    put32(id, 48000);
    put32(id, 320000);
    put32(id, 192000);
    put32(id, 0xffffffffu);  // -1: no lower bound
    id.push_back(11 << 4 | 8);
    id.push_back(1);
    open_decoder({});
    const oggv_info_t* info = oggv_stream_info();
    EXPECT_EQ(info->rate, 0);
    ASSERT_NE(info->setup, nullptr);
    ASSERT_EQ(parse(id), 0);
    EXPECT_EQ(info->version, 0);
    EXPECT_EQ(info->channels, 6);
    EXPECT_EQ(info->rate, 48000);
    EXPECT_EQ(info->bitrate_upper, 320000);
    EXPECT_EQ(info->bitrate_nominal, 192000);
    EXPECT_EQ(info->bitrate_lower, -1);
    EXPECT_EQ(oggv_info_blocksize(oggv_stream_info(), 0), 256);
    EXPECT_EQ(oggv_info_blocksize(oggv_stream_info(), 1), 2048);
    open_decoder({});
    id[id.size() - 1] = 0;  // no framing bit
    EXPECT_EQ(parse(id), -133);
    EXPECT_EQ(info->rate, 0);
    EXPECT_EQ(info->channels, 0);
}

// The first `count` packets of an Ogg file (one logical stream).
std::vector<std::vector<uint8_t>> ogg_packets(const std::vector<uint8_t>& f, size_t count) {
    std::vector<std::vector<uint8_t>> out(1);
    size_t pos = 0;
    while (pos + 27 <= f.size() && out.size() <= count) {
        const size_t segs = f[pos + 26];
        size_t body = pos + 27 + segs;
        for (size_t i = 0; i < segs; ++i) {
            const size_t len = f[pos + 27 + i];
            if (body + len > f.size()) return {};
            out.back().insert(out.back().end(), f.begin() + static_cast<long>(body), f.begin() + static_cast<long>(body + len));
            body += len;
            if (len < 255) out.emplace_back();
        }
        pos = body;
    }
    out.resize(std::min(out.size(), count));
    return out;
}

// Header order: the comment header is not needed before the setup, and
// further comment headers are taken like the first; a setup before any
// identification is refused.
TEST(Headers, CommentOptionalSetupNeedsIdentification) {
    ASSERT_TRUE(make_ogg("blocks", 44100, 2, "4", 1.0));
    const std::vector<std::vector<uint8_t>> p = ogg_packets(load(path("blocks.ogg")), 3);
    ASSERT_EQ(p.size(), 3u);
    ASSERT_EQ(p[0][0], 1);
    ASSERT_EQ(p[1][0], 3);
    ASSERT_EQ(p[2][0], 5);
    struct order_case {
        std::vector<int> packets;  // indexes into p
        std::vector<int> results;
    };
    const order_case cases[] = {
        {{0, 2}, {0, 1}},
        {{0, 1, 1, 2}, {0, 0, 0, 1}},
        {{2}, {-133}},
        {{1, 0, 2}, {-133, 0, 1}},
    };
    for (const order_case& c : cases) {
        open_decoder({});
        for (size_t i = 0; i < c.packets.size(); ++i) {
            SCOPED_TRACE("case of " + std::to_string(c.packets.size()) + " packets, step " + std::to_string(i));
            std::vector<uint8_t> bytes = p[static_cast<size_t>(c.packets[i])];
            bytes.push_back(0);
            oggv_frag_t frag{reinterpret_cast<uint16_t*>(bytes.data()), static_cast<uint16_t>(bytes.size() & ~size_t{1}), 1, nullptr};
            oggv_ref_t ref{&frag, 0, static_cast<uint16_t>(bytes.size() - 1), nullptr};
            oggv_packet_t pk{&ref, static_cast<int32_t>(bytes.size() - 1), c.packets[i] == 0 ? 1u : 0u, 0, -1, 0};
            EXPECT_EQ(oggv_header_parse(oggv_stream_info(), &pk), c.results[i]);
            // Block sizes from the identification header on; a header packet
            // is no audio packet.
            const bool id_seen = std::find(c.packets.begin(), c.packets.begin() + static_cast<long>(i) + 1, 0) !=
                                 c.packets.begin() + static_cast<long>(i) + 1;
            EXPECT_EQ(oggv_info_blocksize(oggv_stream_info(), 1), id_seen ? 2048 : -1);
            EXPECT_EQ(oggv_packet_blocksize(oggv_stream_info(), &pk), -135);
        }
    }
}

// A zero-byte packet among the header packets is no Vorbis header: it goes to
// the header parser like any other, which refuses it as not Vorbis (-132),
// and the stream gives no sound.
TEST(Headers, AnEmptyPacketAmongThemIsRefused) {
    ASSERT_TRUE(make_ogg("empty_header", 8000, 1, "0", 0.5));
    std::vector<uint8_t> f = load(path("empty_header.ogg"));
    ASSERT_GT(f.size(), 60u);
    ASSERT_EQ(f[26], 1) << "the identification header alone on the first page";
    // one more lacing value, 0: an empty packet after the identification
    f.insert(f.begin() + 28, 0);
    f[26] = 2;
    const uint32_t crc = oggv::page_crc(f.data(), 27u + 2u + f[27]);
    for (int i = 0; i < 4; ++i) f[22 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    open_decoder(f);
    int produced = 0;
    for (int i = 0; i < 20; ++i) produced += call().produced;
    EXPECT_EQ(produced, 0);
    EXPECT_EQ(oggv_stream_error(), -132);
}

// The arena: sizes raised to multiples of 4, a request one byte past the
// room refused without a change, one that fills it exactly granted, and
// bottom blocks given back to a mark.
TEST(Arena, BoundsAndRounding) {
    open_decoder({});
    oggv_clear();
    EXPECT_EQ(oggv_arena_free(), kOggvArenaBytes);
    void* a = oggv_arena_alloc(false, 5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(oggv_arena_free(), kOggvArenaBytes - 8);
    void* t = oggv_arena_alloc(true, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(oggv_arena_free(), kOggvArenaBytes - 12);
    const uint32_t room = oggv_arena_free();
    EXPECT_EQ(oggv_arena_alloc(true, room + 1), nullptr);
    EXPECT_EQ(oggv_arena_free(), room);
    void* mark = oggv_arena_mark();
    ASSERT_NE(oggv_arena_alloc(false, room - 4), nullptr);
    EXPECT_EQ(oggv_arena_free(), 4u);
    EXPECT_NE(oggv_arena_alloc(true, 3), nullptr);
    EXPECT_EQ(oggv_arena_free(), 0u);
    oggv_arena_release(mark);
    EXPECT_EQ(oggv_arena_free(), room - 4);
    auto* z = static_cast<uint8_t*>(oggv_arena_zalloc(false, 6));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(z[i], 0);
    oggv_arena_reset(true);
    oggv_arena_reset(false);
    EXPECT_EQ(oggv_arena_free(), kOggvArenaBytes);
    open_decoder({});
}

// A packet's work areas come from the bottom of the arena and all go back,
// also when they do not fit: with 8 bytes left, the block already decoded
// is still delivered, every later packet fails without output and the
// room left stays 8 bytes; the decoder then gives up for want of output.
TEST(Arena, PacketWorkAreasGoBackWhenTheyDoNotFit) {
    ASSERT_TRUE(make_ogg("blocks", 44100, 2, "4", 1.0));
    open_decoder(load(path("blocks.ogg")));
    call_t c{};
    for (int i = 0; i < 50 && (c = call()).produced == 0; ++i) {
    }
    ASSERT_GT(c.produced, 0);
    const uint32_t room = oggv_arena_free();
    void* top = oggv_arena_top_mark();
    ASSERT_NE(oggv_arena_alloc(true, room - 8), nullptr);
    c = call();
    // At most one block of 2048 samples was waiting (1024 frames, 2048 values).
    EXPECT_LE(c.produced, 2048);
    EXPECT_EQ(oggv_arena_free(), 8u);
    EXPECT_EQ(call().produced, 0);
    EXPECT_EQ(oggv_arena_free(), 8u);
    oggv_arena_release_top(top);
    EXPECT_EQ(oggv_arena_free(), room);
}

// The command-line decoder says when its input is not Ogg Vorbis and fails.
TEST(Tool, NotVorbisInputFails) {
    const std::string tool = std::string(TEST_BINARY_DIR) + "/codecs/vorbis/vorbis_decode";
    const std::string rnd = path("random.bin");
    {
        const std::vector<uint8_t> v = random_bytes(100000, 9);
        std::ofstream f(rnd, std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.data()), static_cast<long>(v.size()));
    }
    const std::string wav = path("flac_src.wav");
    const std::string oga = path("tool_flac.oga");
    ASSERT_TRUE(make_source(wav, 44100, 2, 0.5));
    ASSERT_TRUE(run("flac -s -f --ogg -o " + oga + " " + wav));
    for (const std::string& in : {rnd, oga}) {
        SCOPED_TRACE(in);
        const std::string log = path("tool.log");
        const int rc = std::system((tool + " " + in + " " + path("tool_out.wav") + " 2>" + log + " </dev/null").c_str());
        EXPECT_NE(rc, 0);
        const std::vector<uint8_t> text = load(log);
        EXPECT_NE(std::string(text.begin(), text.end()).find("not an Ogg Vorbis file"), std::string::npos);
    }
    // A Vorbis file still decodes with success.
    ASSERT_TRUE(make_ogg("blocks", 44100, 2, "4", 1.0));
    EXPECT_EQ(std::system((tool + " " + path("blocks.ogg") + " " + path("tool_out.wav") + " 2>/dev/null </dev/null").c_str()), 0);
}

// --portable in front of the other arguments: the same bytes out as without
// it, for whole chunks and for page-by-page input.
TEST(Tool, PortableGivesTheSameOutput) {
    const std::string tool = std::string(TEST_BINARY_DIR) + "/codecs/vorbis/vorbis_decode";
    ASSERT_TRUE(make_ogg("portable", 44100, 2, "4", 2.0));
    const std::string in = path("portable.ogg");
    for (const std::string& opts : {std::string(), std::string("-p "), std::string("-c 777 ")}) {
        SCOPED_TRACE(opts);
        const std::string a = path("tool_vec.wav");
        const std::string b = path("tool_port.wav");
        ASSERT_EQ(std::system((tool + " " + opts + in + " " + a + " 2>/dev/null </dev/null").c_str()), 0);
        ASSERT_EQ(std::system((tool + " --portable " + opts + in + " " + b + " 2>/dev/null </dev/null").c_str()), 0);
        const std::vector<uint8_t> va = load(a);
        const std::vector<uint8_t> vb = load(b);
        EXPECT_GT(va.size(), 44100u * 4);
        EXPECT_TRUE(va == vb);
    }
}

// Streams beyond the decoder's memory end cleanly: a 6-channel stream at
// 48 kHz (six spectra of 1024 values) is refused as not fitting, and
// ffmpeg's pages of 35 KB can neither be held nor completed from the 20,480
// bytes the plug-in queues before its first call (the decoder gives up);
// neither outputs anything or hangs.
TEST(BeyondMemory, RefusedCleanly) {
    ASSERT_TRUE(make_ogg("wide6", 48000, 6, "4", 1.0));
    const decoded d6 = decode(load(path("wide6.ogg")), 4096);
    EXPECT_TRUE(d6.pcm.empty());
    EXPECT_EQ(oggv_stream_error(), -129);
    ASSERT_TRUE(make_ogg("ffbig", 44100, 2, "ffmpeg", 2.0));
    const decoded dff = decode(load(path("ffbig.ogg")), 4096);
    EXPECT_TRUE(dff.pcm.empty());
    EXPECT_EQ(dff.refused, 0);
}

// Four channels at 44.1 kHz: every channel keeps the overlap of a long
// block. At oggenc's quality 3 the stream fits the device's arena and plays;
// from quality 4 on a packet's work areas find no room beside the four
// overlaps, and the stream says it is beyond the decoder's memory.
TEST(BeyondMemory, FourChannelsAtCdRateFitUpToQuality3) {
    ASSERT_TRUE(make_ogg("quad44_q3", 44100, 4, "3", 1.0));
    const decoded d = decode(load(path("quad44_q3.ogg")), 4096);
    EXPECT_EQ(d.pcm.size() / 2, 44100u);
    EXPECT_EQ(oggv_stream_error(), 0);
    EXPECT_EQ(vorbis_plugin_failure(), 0);
    ASSERT_TRUE(make_ogg("quad44_q4", 44100, 4, "4", 1.0));
    const decoded d4 = decode(load(path("quad44_q4.ogg")), 4096);
    EXPECT_LT(d4.pcm.size() / 2, 44100u);
    EXPECT_EQ(vorbis_plugin_failure(), kVorbisBeyondMemory);
}

}  // namespace
