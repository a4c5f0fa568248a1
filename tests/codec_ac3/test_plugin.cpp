// The engine plug-in: frame assembly from arbitrary chunks in either byte
// order, stereo output, format and buffer records.
#include <gtest/gtest.h>

#include <cstring>

#include "ac3_frame_builder.hpp"
#include "ac3_test_util.hpp"
#include "codecs/ac3/ac3_plugin.hpp"
#include "tests/support/low_buffer.hpp"

using namespace ac3test;

namespace {

struct run_result_t {
    std::vector<int16_t> pcm;
    audio_format_t fmt{};
    dec_buffer_t last{};
};

// Opens the plug-in and feeds the bytes in chunks of the given sizes (cycled).
run_result_t feed(const std::vector<uint8_t>& bytes, const std::vector<size_t>& chunks, int sample_rate = 48000) {
    run_result_t r;
    r.fmt.sample_rate = sample_rate;
    EXPECT_EQ(ac3_plugin_open(nullptr, &r.fmt), 0);
    low_buffer_t out(1 << 20);
    EXPECT_NE(out.data, nullptr);
    size_t pos = 0, k = 0;
    while (pos < bytes.size()) {
        size_t n = std::min(chunks[k++ % chunks.size()], bytes.size() - pos);
        dec_buffer_t d{};
        EXPECT_TRUE(dec_buffer_set_data(&d, out.data));
        d.length = 0;
        EXPECT_EQ(ac3_plugin_decode(&r.fmt, bytes.data() + pos, static_cast<int>(n), &d), 1);
        const auto* s = reinterpret_cast<const int16_t*>(out.data);
        r.pcm.insert(r.pcm.end(), s, s + d.length / 2);
        r.last = d;
        pos += n;
    }
    return r;
}

// The plug-in opened for a 48 kHz stream, with an output buffer of its own.
struct opened_t {
    audio_format_t fmt{};
    low_buffer_t out;
    dec_buffer_t d{};
    explicit opened_t(size_t bytes = 1 << 20) : out(bytes) {
        fmt.sample_rate = 48000;
        EXPECT_EQ(ac3_plugin_open(nullptr, &fmt), 0);
        EXPECT_TRUE(dec_buffer_set_data(&d, out.data));
    }
    int decode(const uint8_t* p, size_t n) { return ac3_plugin_decode(&fmt, p, static_cast<int>(n), &d); }
    std::vector<int16_t> pcm() const {
        const auto* s = reinterpret_cast<const int16_t*>(out.data);
        return {s, s + d.length / 2};
    }
};

std::vector<uint8_t> swapped(std::vector<uint8_t> b) {
    for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

}  // namespace

// The same stream in one piece, in odd-sized chunks and byte-swapped gives the
// decoder's left and right slots, frame for frame. (A swapped stream arrives
// in host order already: swapping its words once more would give the decoder
// 0x770B and every frame would be refused.)
TEST(Ac3Plugin, ChunksAndByteOrdersGiveTheSameStereo) {
    std::vector<uint8_t> stream = load(fixture("a20_48cpl_nd.ac3"));
    std::vector<int16_t> expect = pick(decode_slots(stream, ac3::ac3_default_params()), {0, 2});
    ASSERT_FALSE(expect.empty());
    struct feed_case {
        const char* what;
        bool swap;
        std::vector<size_t> chunks;
    } cases[] = {
        {"whole", false, {1 << 20}},        {"bytes", false, {1}},          {"odd sizes", false, {7, 333, 5, 1001}},
        {"swapped whole", true, {1 << 20}}, {"swapped odd", true, {3, 517}}, {"header split", true, {5, 1, 4090}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_result_t r = feed(c.swap ? swapped(stream) : stream, c.chunks);
        EXPECT_EQ(r.pcm, expect);
        EXPECT_EQ(r.fmt.channels, 2);
        EXPECT_EQ(r.fmt.bytes_per_sec, 48000 * 4);
        EXPECT_EQ(r.last.bytes_per_sec, 48000 * 4);
        EXPECT_EQ(r.last.sample_rate, 48000);
    }
}

// Bytes before the first sync word are skipped; a header with an invalid
// frame-size code drops the rest of its call; later calls decode again.
TEST(Ac3Plugin, SkipsJunkAndDropsInvalidHeaders) {
    std::vector<uint8_t> stream = load(fixture("a20_48_nd.ac3"));
    std::vector<int16_t> expect = pick(decode_slots(stream, ac3::ac3_default_params()), {0, 2});
    std::vector<uint8_t> junk(1000);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i % 11);  // never 0x0B or 0x77
    std::vector<uint8_t> input = junk;
    input.insert(input.end(), stream.begin(), stream.end());
    EXPECT_EQ(feed(input, {600, 4096}).pcm, expect);

    audio_format_t fmt{};
    fmt.sample_rate = 48000;
    ASSERT_EQ(ac3_plugin_open(nullptr, &fmt), 0);
    low_buffer_t out(1 << 20);
    dec_buffer_t d{};
    ASSERT_TRUE(dec_buffer_set_data(&d, out.data));
    std::vector<uint8_t> bad = {0x0B, 0x77, 0, 0, 0x27, 0x40, 1, 2, 3};  // frame-size code 39
    bad.insert(bad.end(), stream.begin(), stream.end());
    EXPECT_EQ(ac3_plugin_decode(&fmt, bad.data(), static_cast<int>(bad.size()), &d), 1);
    EXPECT_EQ(d.length, 0u);
    d.length = 0;
    EXPECT_EQ(ac3_plugin_decode(&fmt, stream.data(), static_cast<int>(stream.size()), &d), 1);
    EXPECT_EQ(d.length, expect.size() * 2);
}

// A reset forgets a half-assembled frame.
TEST(Ac3Plugin, ResetForgetsAPartialFrame) {
    std::vector<uint8_t> stream = load(fixture("a20_48_nd.ac3"));
    std::vector<int16_t> expect = pick(decode_slots(stream, ac3::ac3_default_params()), {0, 2});
    audio_format_t fmt{};
    fmt.sample_rate = 48000;
    ASSERT_EQ(ac3_plugin_open(nullptr, &fmt), 0);
    low_buffer_t out(1 << 20);
    dec_buffer_t d{};
    ASSERT_TRUE(dec_buffer_set_data(&d, out.data));
    ASSERT_EQ(ac3_plugin_decode(&fmt, stream.data(), 300, &d), 1);
    EXPECT_EQ(d.length, 0u);
    ac3_plugin_reset();
    d.length = 0;
    ASSERT_EQ(ac3_plugin_decode(&fmt, stream.data(), static_cast<int>(stream.size()), &d), 1);
    const auto* s = reinterpret_cast<const int16_t*>(out.data);
    EXPECT_EQ(std::vector<int16_t>(s, s + d.length / 2), expect);
}

// A mono stream comes out as stereo with equal channels; the format record
// gets the decoder's channel count.
TEST(Ac3Plugin, MonoStreamGivesEqualChannels) {
    run_result_t r = feed(load(fixture("a10_44fixed_nd.ac3")), {2000}, 44100);
    ASSERT_FALSE(r.pcm.empty());
    EXPECT_EQ(r.pcm.size() % 3072, 0u);
    bool signal = false;
    for (size_t i = 0; i < r.pcm.size(); i += 2) {
        ASSERT_EQ(r.pcm[i], r.pcm[i + 1]);
        signal = signal || r.pcm[i] != 0;
    }
    EXPECT_TRUE(signal);
    EXPECT_EQ(r.fmt.channels, 1);
    EXPECT_EQ(r.fmt.bytes_per_sec, 44100 * 4);
}

// A frame that fails part-way gives only the blocks decoded before the
// failure; the next frame decodes in full.
TEST(Ac3Plugin, FrameFailingPartWayGivesItsGoodBlocks) {
    frame_spec_t s;
    s.bad_bandwidth_block = 3;
    std::vector<uint8_t> bytes = ac3edit::join_frames({build_frame(s), build_frame(frame_spec_t{})});
    run_result_t r = feed(bytes, {1 << 20});
    EXPECT_EQ(r.pcm.size(), (3u * 256 + 1536) * 2);
    EXPECT_EQ(r.fmt.channels, 1);
}

// Given a room, a call places no more than it: a chunk of many frames (as a
// program-stream or AVI reader hands one on) keeps what does not fit, and the
// next calls, with or without input, go on from there with nothing lost.
TEST(Ac3Plugin, TheRoomGivenIsNeverPassedAndTheRestWaits) {
    std::vector<uint8_t> stream = load(fixture("a20_48cpl_nd.ac3"));
    std::vector<int16_t> expect = pick(decode_slots(stream, ac3::ac3_default_params()), {0, 2});
    ASSERT_GT(expect.size(), 3u * 3072) << "the fixture holds more frames than the room";
    audio_format_t fmt{};
    fmt.sample_rate = 48000;
    ASSERT_EQ(ac3_plugin_open(nullptr, &fmt), 0);
    // The decoder writes a frame's six slots at the output address before
    // they are compacted: room for two frames' stereo when the second's six
    // slots fit too.
    constexpr uint32_t kRoom = 1536 * 4 + 1536 * 12 + 100;
    low_buffer_t out(1 << 20);
    std::vector<int16_t> pcm;
    size_t pos = 0;
    for (int call = 0; call < 10000 && pcm.size() < expect.size(); ++call) {
        dec_buffer_t d{};
        ASSERT_TRUE(dec_buffer_set_data(&d, out.data));
        d.length = kRoom;
        size_t n = std::min<size_t>(call % 2 ? 0 : 8192, stream.size() - pos);
        ASSERT_EQ(ac3_plugin_decode(&fmt, n ? stream.data() + pos : nullptr, static_cast<int>(n), &d), 1);
        pos += n;
        ASSERT_LE(d.length, kRoom) << "call " << call;
        const auto* s = reinterpret_cast<const int16_t*>(out.data);
        pcm.insert(pcm.end(), s, s + d.length / 2);
    }
    EXPECT_EQ(pcm, expect);
}

// A sync word in the other byte order than the stream's is taken as a frame
// start too: with an invalid frame-size code behind it, the rest of that call
// is dropped, and the next call decodes again.
TEST(Ac3Plugin, SyncIsSearchedInBothByteOrders) {
    std::vector<uint8_t> stream = load(fixture("a20_48_nd.ac3"));
    std::vector<int16_t> expect = pick(decode_slots(stream, ac3::ac3_default_params()), {0, 2});
    const uint32_t frame_bytes = static_cast<uint32_t>(ac3::ac3_frame_words(stream[4])) * 2;
    ASSERT_GT(stream.size(), 3u * frame_bytes);
    std::vector<uint8_t> input(stream.begin(), stream.begin() + frame_bytes);
    const uint8_t other[] = {0x77, 0x0B, 0, 0, 0x3F, 0x3F};  // frame-size code 63 either way
    input.insert(input.end(), std::begin(other), std::end(other));
    input.insert(input.end(), stream.begin() + frame_bytes, stream.begin() + 2 * frame_bytes);
    opened_t o;
    ASSERT_EQ(o.decode(input.data(), input.size()), 1);
    ASSERT_EQ(o.d.length, 1536u * 4) << "the second frame goes with the rest of the call";
    EXPECT_EQ(o.pcm(), std::vector<int16_t>(expect.begin(), expect.begin() + 3072));
    o.d.length = 0;
    ASSERT_EQ(o.decode(stream.data() + 2 * frame_bytes, frame_bytes), 1);
    EXPECT_EQ(o.d.length, 1536u * 4) << "the next call decodes again";
}

// The decoder writes at the output address: the output buffer holds the six
// slots of the frame while it is compacted, and nothing is written past that.
TEST(Ac3Plugin, DecodesAtTheOutputAddress) {
    std::vector<uint8_t> stream = load(fixture("a20_48_nd.ac3"));
    const uint32_t frame_bytes = static_cast<uint32_t>(ac3::ac3_frame_words(stream[4])) * 2;
    opened_t o(1 << 16);
    std::memset(o.out.data, 0x5A, 1 << 16);
    ASSERT_EQ(o.decode(stream.data(), frame_bytes), 1);
    ASSERT_EQ(o.d.length, 1536u * 4);
    const auto* b = static_cast<const uint8_t*>(o.out.data);
    bool touched = false;
    for (uint32_t i = 1536 * 4; i < 1536 * 12; ++i) touched = touched || b[i] != 0x5A;
    EXPECT_TRUE(touched) << "the slots beyond the stereo were written in the output";
    for (uint32_t i = 1536 * 12; i < (1 << 16); ++i) ASSERT_EQ(b[i], 0x5A) << i;
}
