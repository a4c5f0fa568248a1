// The engine plug-in: input ring, output capacity, time, reset and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "codecs/wma/wma_plugin.hpp"
#include "tests/codec_wma/wma_test_util.hpp"
#include "tests/support/low_buffer.hpp"

using namespace wmatest;

namespace {

audio_format_t format_of(const stream_t& st) {
    audio_format_t f{};
    f.kind = AKIND_ASF_A;
    f.channels = static_cast<uint8_t>(st.fmt.channels);
    f.sample_rate = static_cast<int32_t>(st.fmt.sample_rate);
    f.bit_rate = static_cast<int32_t>(st.fmt.avg_bytes_per_sec * 8);
    f.asf_options = st.fmt.options;
    f.asf_block_align = static_cast<int32_t>(st.fmt.block_align);
    return f;
}

struct feed_result_t {
    std::vector<int16_t> pcm;  // stereo
    uint32_t largest = 0;
    int calls = 0;
    std::vector<int32_t> times;
    std::vector<int32_t> chunk_times;  // the time given with each chunk
};

// Feeds the packets in chunks of chunk bytes, with an output capacity of cap
// bytes per call, then drains with empty calls.
feed_result_t feed(const stream_t& st, size_t chunk, uint32_t cap) {
    feed_result_t r;
    audio_format_t f = format_of(st);
    EXPECT_EQ(wma_plugin_open(nullptr, &f), 1);
    low_buffer_t out(1 << 20);
    size_t pos = 0;
    int32_t t = 1000;
    const double ms_per_byte = 1000.0 / st.fmt.avg_bytes_per_sec;
    auto call = [&](const uint8_t* p, int n) {
        dec_buffer_t d{};
        EXPECT_TRUE(dec_buffer_set_data(&d, out.data));
        d.length = cap;
        d.time_ms = t;
        r.chunk_times.push_back(t);
        int rc = wma_plugin_decode(&f, p, n, &d);
        EXPECT_GE(rc, 0);
        EXPECT_LE(d.length, cap);
        r.largest = std::max(r.largest, d.length);
        if (d.length) r.times.push_back(d.time_ms);
        const auto* s = reinterpret_cast<const int16_t*>(out.data);
        r.pcm.insert(r.pcm.end(), s, s + d.length / 2);
        ++r.calls;
        return d.length;
    };
    while (pos < st.packets.size()) {
        size_t n = std::min(chunk, st.packets.size() - pos);
        call(st.packets.data() + pos, static_cast<int>(n));
        pos += n;
        t += static_cast<int32_t>(n * ms_per_byte);
    }
    for (int i = 0; i < 1000 && call(nullptr, 0) > 0; ++i) {
    }
    wma_plugin_close(nullptr);
    return r;
}

}  // namespace

TEST(WmaPlugin, EmptyCallWithNothingQueuedReturnsZero) {
    audio_format_t f{};
    f.channels = 2;
    f.sample_rate = 44100;
    f.bit_rate = 128000;
    f.asf_block_align = 743;
    f.asf_options = 1;
    ASSERT_EQ(wma_plugin_open(nullptr, &f), 1);
    low_buffer_t out(4096);
    dec_buffer_t d{};
    ASSERT_TRUE(dec_buffer_set_data(&d, out.data));
    d.length = 4096;
    EXPECT_EQ(wma_plugin_decode(&f, nullptr, 0, &d), 0);
    EXPECT_EQ(d.length, 0u);
    EXPECT_EQ(wma_plugin_close(nullptr), 1);
}

TEST(WmaPlugin, OpenRefusesBadFormats) {
    struct row_t {
        int32_t block_align;
        int32_t rate;
        uint8_t channels;
    };
    const row_t rows[] = {{0, 44100, 2}, {21846, 44100, 2}, {743, 0, 2}, {743, 96000, 2}, {743, 44100, 0}};
    for (const row_t& r : rows) {
        audio_format_t f{};
        f.channels = r.channels;
        f.sample_rate = r.rate;
        f.bit_rate = 128000;
        f.asf_block_align = r.block_align;
        f.asf_options = 1;
        errno = 0;
        EXPECT_EQ(wma_plugin_open(nullptr, &f), -1) << r.block_align << " " << r.rate;
        EXPECT_EQ(errno, EINVAL);
        wma_plugin_close(nullptr);
    }
}

TEST(WmaPlugin, OutputMatchesTheDecoderAndNeverOverfillsTheBuffer) {
    scratch_t s;
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        stream_t st = make_stream(s, "wmav2", 44100, channels, 64, 1.5);
        ASSERT_TRUE(st.ok);
        std::vector<int16_t> direct = decode(st);
        // Small output buffers: the decode loop must stop and go on next call.
        feed_result_t r = feed(st, 1000, 3000);
        EXPECT_LE(r.largest, 3000u);
        ASSERT_EQ(r.pcm.size() / 2, direct.size() / channels);
        for (size_t i = 0; i < direct.size() / channels; ++i) {
            ASSERT_EQ(r.pcm[2 * i], direct[i * channels]) << i;
            ASSERT_EQ(r.pcm[2 * i + 1], direct[i * channels + channels - 1]) << i;
        }
        // Times rise with the stream.
        for (size_t i = 1; i < r.times.size(); ++i) EXPECT_GE(r.times[i], r.times[i - 1]);
    }
}

// An output's time is the start time of the chunk the decoder was reading
// when the output began (never a time between two chunks'); an output made
// of PCM the decoder already held, with no read in its call, keeps the time
// of the output before it (never -1, which the engine would stamp as 0).
TEST(WmaPlugin, OutputTimeIsTheStartOfTheChunkBeingRead) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 44100, 2, 64, 2.0);
    ASSERT_TRUE(st.ok);
    for (const uint32_t cap : {1u << 19, 3000u}) {
        SCOPED_TRACE(cap);
        // Chunks of 700 bytes: several per packet, so that times between
        // two chunks' would show.
        feed_result_t r = feed(st, 700, cap);
        ASSERT_GT(r.times.size(), 4u);
        for (size_t i = 0; i < r.times.size(); ++i) {
            const bool a_chunk_time =
                std::find(r.chunk_times.begin(), r.chunk_times.end(), r.times[i]) != r.chunk_times.end();
            EXPECT_TRUE(a_chunk_time || (i > 0 && r.times[i] == r.times[i - 1])) << i << " " << r.times[i];
            if (i > 0) EXPECT_GE(r.times[i], r.times[i - 1]) << i;
        }
    }
}

// Superframes with the bit reservoir: the last packet's last frame, which the
// decoder holds back for a next packet, comes out at the end of the stream.
TEST(WmaPlugin, SuperframeStreamEndsWithItsLastFrame) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 22050, 2, 64, 1.0);
    ASSERT_TRUE(st.ok);
    std::vector<int16_t> plain = decode(st);
    stream_t sf = st;
    sf.fmt.options = static_cast<uint16_t>(st.fmt.options | 0x0002);
    sf.fmt.block_align = 700;
    wma::wma_setup_t su;
    ASSERT_EQ(wma::wma_derive_setup(sf.fmt, su), wma::WMA_OK);
    sf.packets = wmasf::pack(frames_of(st), su.offset_bits, sf.fmt.block_align);
    for (uint32_t cap : {1000u, 65536u}) {
        SCOPED_TRACE(cap);
        feed_result_t r = feed(sf, 333, cap);
        ASSERT_EQ(r.pcm.size(), plain.size());
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), r.pcm.begin()));
    }
}

TEST(WmaPlugin, ResetAfterASeekGoesOnDecoding) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 22050, 2, 48, 2.0);
    ASSERT_TRUE(st.ok);
    audio_format_t f = format_of(st);
    ASSERT_EQ(wma_plugin_open(nullptr, &f), 1);
    low_buffer_t out(1 << 20);
    size_t ba = st.fmt.block_align, total = 0;
    auto call = [&](size_t from, size_t n) {
        dec_buffer_t d{};
        EXPECT_TRUE(dec_buffer_set_data(&d, out.data));
        d.length = 1 << 20;
        EXPECT_EQ(wma_plugin_decode(&f, st.packets.data() + from, static_cast<int>(n), &d), 1);
        total += d.length;
    };
    call(0, 5 * ba + 17);  // a partial packet stays queued
    EXPECT_EQ(wma_plugin_reset(4096), 0);
    size_t mid = st.packets.size() / ba / 2 * ba;
    size_t before = total;
    call(mid, 8 * ba);
    EXPECT_GT(total, before);
    wma_plugin_close(nullptr);
}

TEST(WmaPlugin, DamagedPacketsCostOnlyTheirOwnAudio) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 44100, 2, 128, 2.0);
    ASSERT_TRUE(st.ok);
    std::vector<int16_t> clean = decode(st);
    stream_t bad = st;
    const size_t ba = st.fmt.block_align;
    const size_t damaged = 20;
    for (size_t i = 0; i < ba; i += 3) bad.packets[damaged * ba + i] ^= 0x5A;
    std::vector<int16_t> out = decode(bad);
    ASSERT_EQ(out.size(), clean.size());
    // Samples differ only around the damaged frame (its frame and the overlap
    // into the next).
    const size_t n = static_cast<size_t>(setup_of(st.fmt).frame_size), ch = 2;
    for (size_t i = 0; i < out.size() / ch; ++i) {
        size_t frame = i / n + 1;  // the first frame's lead-in is dropped
        if (frame >= damaged && frame <= damaged + 1) continue;
        ASSERT_EQ(out[i * ch], clean[i * ch]) << i;
    }
}

// A damaged packet whose frame the damage sends past the packet's end (a
// packet of 0xFF bytes, or bits flipped in it): that frame ran into the next
// packet, the rest of that packet was read away and its first block joined
// to the packet after it, so that every later frame broke (silence to the
// end of the song). Now the next packet is read from its start: three frames
// after the damaged one the sound is the clean stream's, to the end.
TEST(WmaPlugin, DamagedPacketCostsOnlyItsFrame) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 44100, 2, 128, 3.0);
    ASSERT_TRUE(st.ok);
    std::vector<int16_t> clean = decode(st);
    const size_t ba = st.fmt.block_align;
    const size_t n = static_cast<size_t>(setup_of(st.fmt).frame_size), ch = 2;
    const size_t packets = st.packets.size() / ba;
    ASSERT_GT(packets, 30u);
    int broke = 0;
    std::mt19937 rng(3);
    for (int trial = 0; trial < 50; ++trial) {
        const size_t damaged = 20 + static_cast<size_t>(trial % 5);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " packet " << damaged);
        stream_t bad = st;
        uint8_t* p = &bad.packets[damaged * ba];
        if (trial < 5) {
            std::fill(p, p + ba, uint8_t{0xFF});
        } else {
            for (int k = 0; k < 8; ++k) p[rng() % ba] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        std::vector<int16_t> out = decode(bad);
        // A broken frame resets the decoder: its frame and the start-up part
        // of the next are not played, so the sound after it is compared
        // from the end.
        const size_t tail = (packets - damaged - 3) * n * ch;
        ASSERT_GE(out.size(), tail);
        ASSERT_LE(out.size(), clean.size());
        broke += out.size() != clean.size();
        ASSERT_TRUE(std::equal(out.end() - static_cast<long>(tail), out.end(), clean.end() - static_cast<long>(tail)));
    }
    EXPECT_GT(broke, 0);
}

// A stream that ends with part of a packet: the end-of-stream calls cannot
// read that packet's header (an underrun, which the decoder reports as 1) and
// still succeed, with every whole packet's sound out.
TEST(WmaPlugin, PartialPacketAtTheEndIsNotAnError) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 22050, 2, 48, 1.0);
    ASSERT_TRUE(st.ok);
    const feed_result_t clean = feed(st, 1000, 65536);
    stream_t cut = st;
    cut.packets.insert(cut.packets.end(), st.packets.begin(), st.packets.begin() + 37);
    const feed_result_t r = feed(cut, 1000, 65536);  // feed() checks every call's result
    EXPECT_EQ(r.pcm, clean.pcm);
}
