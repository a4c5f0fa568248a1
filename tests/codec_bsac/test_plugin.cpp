// The engine's BSAC plug-in: 64-byte blocks, two channels (mono when the
// record says so, in both), the layer cap from the record's bit rate, the tail
// trim while live reception waits, and its registry slot.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/bsac/bsac_plugin.hpp"
#include "engine/engine.hpp"
#include "tests/codec_bsac/bsac_test_util.hpp"

using namespace bsactest;

namespace {

// Output memory the engine's 32-bit data address can reach.
struct out_area_t {
    static constexpr size_t kCap = 1 << 20;
    void* mem = mmap(nullptr, kCap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ~out_area_t() { munmap(mem, kCap); }
};

// Feeds the whole stream in chunks of `chunk` bytes, padded with zero bytes to
// whole 64-byte blocks (zeros after the last frame decode to nothing).
std::vector<int16_t> through_plugin(const stream_t& s, int32_t bit_rate, size_t chunk, int channels = 0) {
    static out_area_t area;
    audio_format_t fmt{};
    fmt.channels = static_cast<uint8_t>(channels ? channels : s.asc.channels);
    fmt.sample_rate = bsac_index_rate(s.asc.rate_index);
    fmt.bit_rate = bit_rate;
    // not rate x 4: the output record takes the format record's byte rate
    fmt.bytes_per_sec = fmt.sample_rate * 4 + 8;
    media_object_t* mo = nullptr;
    EXPECT_EQ(bsac_plugin_open(mo, &fmt), 1);
    std::vector<uint8_t> bytes;
    for (const auto& u : s.units) bytes.insert(bytes.end(), u.begin(), u.end());
    bytes.resize((bytes.size() + 63) / 64 * 64, 0);
    std::vector<int16_t> pcm;
    auto call = [&](const uint8_t* p, int n) {
        dec_buffer_t d{};
        EXPECT_TRUE(dec_buffer_set_data(&d, area.mem));
        d.length = static_cast<uint32_t>(out_area_t::kCap);
        EXPECT_EQ(bsac_plugin_decode(&fmt, p, n, &d), 1);
        EXPECT_EQ(d.sample_rate, fmt.sample_rate);
        EXPECT_EQ(d.bytes_per_sec, fmt.bytes_per_sec);
        auto* o = static_cast<int16_t*>(area.mem);
        pcm.insert(pcm.end(), o, o + d.length / 2);
    };
    for (size_t p = 0; p < bytes.size(); p += chunk) call(bytes.data() + p, static_cast<int>(std::min(chunk, bytes.size() - p)));
    return pcm;
}

std::vector<int16_t> direct(const stream_t& s, int kbps) {
    decoder_t dec;
    dec.open(s.asc.channels, s.asc.rate_index, kbps);
    std::vector<int16_t> pcm;
    for (const auto& u : s.units) {
        std::vector<int16_t> one;
        bsactool::decode_unit(&dec.d, u, s.asc.channels, one);
        for (int i = 0; i < 1024; ++i) {
            pcm.push_back(one[static_cast<size_t>(i) * s.asc.channels]);
            pcm.push_back(one[static_cast<size_t>(i) * s.asc.channels + (s.asc.channels - 1)]);
        }
    }
    return pcm;
}

}  // namespace

TEST(BsacPlugin, BlocksGiveTheSameOutputAsDirectDecoding) {
    for (const char* name : {"bsac_48k_stereo_64k_kbd", "bsac_44k_mono_32k_toggle"}) {
        SCOPED_TRACE(name);
        stream_t s = load(name);
        ASSERT_TRUE(s.ok);
        std::vector<int16_t> want = direct(s, 32);
        for (size_t chunk : {size_t{64}, size_t{7}, size_t{1000}}) {
            std::vector<int16_t> got = through_plugin(s, 0, chunk);
            ASSERT_EQ(got.size(), want.size()) << chunk;
            EXPECT_TRUE(got == want) << chunk;
        }
    }
}

TEST(BsacPlugin, MonoComesOutInBothChannels) {
    stream_t s = load("bsac_44k_mono_48k");
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.asc.channels, 1);
    std::vector<int16_t> got = through_plugin(s, 0, 64);
    ASSERT_EQ(got.size(), s.units.size() * 2048);
    bool any = false;
    for (size_t i = 0; i < got.size(); i += 2) {
        ASSERT_EQ(got[i], got[i + 1]) << i;
        any = any || got[i] != 0;
    }
    EXPECT_TRUE(any);
}

// The layer cap comes from the record's bit rate taken as kbit/s per channel
// when it lies in 32..64, else 32 (layer 16): a stream's bit rate in bit/s,
// its nominal rate or none all decode up to layer 16.
TEST(BsacPlugin, LayerCapFromTheRateClass) {
    const struct {
        int32_t bit_rate;
        int kbps;
    } rows[] = {{0, 32}, {31, 32}, {32, 32}, {40, 40}, {64, 64}, {65, 32}, {96000, 32}, {-48, 32}};
    for (const auto& r : rows) EXPECT_EQ(bsac_plugin_decode_kbps(r.bit_rate), r.kbps) << r.bit_rate;
    stream_t s = load("bsac_48k_stereo_96k");  // top layer 32
    ASSERT_TRUE(s.ok);
    s.units.resize(40);
    const std::vector<int16_t> all = direct(s, 0), upto16 = direct(s, 32), upto24 = direct(s, 40);
    ASSERT_FALSE(all == upto16);
    ASSERT_FALSE(upto24 == upto16);
    EXPECT_TRUE(through_plugin(s, 96000, 64) == upto16);
    EXPECT_TRUE(through_plugin(s, 0, 64) == upto16);
    EXPECT_TRUE(through_plugin(s, 40, 64) == upto24);
}

// Open always sets two channels: a record with no channel count, or with a
// count the decoder has no use for, still decodes a stereo stream as stereo.
TEST(BsacPlugin, OpenSetsTwoChannels) {
    stream_t s = load("bsac_48k_stereo_64k_kbd");
    ASSERT_TRUE(s.ok);
    s.units.resize(30);
    const std::vector<int16_t> want = direct(s, 32);
    for (int channels : {2, 6}) EXPECT_TRUE(through_plugin(s, 0, 64, channels) == want) << channels;
    // A record that says mono is the one exception: a mono stream decoded as
    // two channels is refused frame by frame and comes out silent.
    stream_t m = load("bsac_44k_mono_48k");
    ASSERT_TRUE(m.ok);
    m.units.resize(30);
    decoder_t as_stereo;
    as_stereo.open(2, m.asc.rate_index, 32);
    int refused = 0;
    for (const auto& u : m.units) {
        std::vector<int16_t> one;
        refused += bsactool::decode_unit(&as_stereo.d, u, 2, one) != 0;
    }
    EXPECT_EQ(refused, static_cast<int>(m.units.size()));
    std::vector<int16_t> mono = through_plugin(m, 0, 64);
    EXPECT_TRUE(mono == direct(m, 32));
}

// While live reception waits for its sound, each frame ends at the first of
// its ninth-last .. second-last sample pairs that lies within 63 (both
// channels, as unsigned 16-bit values) of the last pair; a file is not cut.
TEST(BsacPlugin, LiveWaitTrimsEachFramesTail) {
    stream_t s = load("bsac_48k_stereo_64k_kbd");
    ASSERT_TRUE(s.ok);
    s.units.resize(60);
    const std::vector<int16_t> full = direct(s, 32);
    ASSERT_EQ(full.size(), s.units.size() * 2048);
    auto near = [](int16_t a, int16_t b) { return std::abs(int(uint16_t(a)) - int(uint16_t(b))) <= 63; };
    std::vector<int16_t> want;
    int cut_frames = 0;
    for (size_t f = 0; f < s.units.size(); ++f) {
        const int16_t* pcm = full.data() + f * 2048;
        const int16_t* last = pcm + 2046;
        int keep_pairs = 1024;
        for (int back = 8; back >= 1; --back) {
            const int16_t* p = last - 2 * back;
            if (near(p[0], last[0]) && near(p[1], last[1])) {
                keep_pairs = 1024 - back;
                break;
            }
        }
        cut_frames += keep_pairs != 1024;
        want.insert(want.end(), pcm, pcm + 2 * keep_pairs);
    }
    // The streams' silent and slowly changing stretches give frames of both kinds.
    ASSERT_GT(cut_frames, 0);
    ASSERT_LT(cut_frames, static_cast<int>(s.units.size()));
    engine_live_wait = 1;
    const std::vector<int16_t> live = through_plugin(s, 0, 64), live_chunks = through_plugin(s, 0, 1000);
    engine_live_wait = 0;
    EXPECT_TRUE(live == want);
    EXPECT_TRUE(live_chunks == want);
    EXPECT_TRUE(through_plugin(s, 0, 64) == full);
}

TEST(BsacPlugin, RegisteredInItsSlot) {
    static bool once = codec_register_all() == 1;
    ASSERT_TRUE(once);
    EXPECT_EQ(codec_lookup(44, -12345) & 1, 1);
    codec_plugin_t* p = codec_current_audio();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->format_id, 44);
    EXPECT_EQ(p->open, &bsac_plugin_open);
    EXPECT_EQ(p->decode, &bsac_plugin_decode);
}

TEST(BsacPlugin, ConfigurationRecordOfTheStream) {
    // The channel count and rate of each test stream's configuration.
    const struct {
        const char* name;
        int channels, rate;
    } rows[] = {{"bsac_48k_stereo_96k", 2, 48000}, {"bsac_48k_mono_64k", 1, 48000}, {"bsac_44k_mono_32k_toggle", 1, 44100}};
    for (const auto& r : rows) {
        stream_t s = load(r.name);
        ASSERT_TRUE(s.ok) << r.name;
        EXPECT_EQ(s.asc.object_type, 22);
        EXPECT_EQ(s.asc.channels, r.channels);
        EXPECT_EQ(bsac_index_rate(s.asc.rate_index), r.rate);
    }
    const uint8_t aac_lc[] = {0x12, 0x10};  // object type 2
    bsac_asc_t a{};
    EXPECT_EQ(bsac_parse_asc(aac_lc, 2, &a), -1);
    const uint8_t six_ch[] = {0xB1, 0x30};  // object type 22, 64 kHz, 6 channels
    EXPECT_EQ(bsac_parse_asc(six_ch, 2, &a), -1);
    EXPECT_EQ(bsac_parse_asc(six_ch, 1, &a), -1);
}

// A call keeps to the room the output record's length gives: the frames that
// fit are written whole, in order, and not a byte goes past the room.
TEST(BsacPlugin, OutputKeepsToTheRoomItIsGiven) {
    stream_t s = load("bsac_48k_stereo_64k_kbd");
    ASSERT_TRUE(s.ok);
    s.units.resize(12);
    const std::vector<int16_t> want = direct(s, 32);
    std::vector<uint8_t> bytes;
    for (const auto& u : s.units) bytes.insert(bytes.end(), u.begin(), u.end());
    bytes.resize((bytes.size() + 63) / 64 * 64, 0);
    static out_area_t area;
    auto* mem = static_cast<uint8_t*>(area.mem);
    const struct {
        uint32_t room, frames;
    } rows[] = {{4096 * 3, 3}, {4096 * 3 + 4092, 3}, {4095, 0}, {4096, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.room);
        audio_format_t fmt{};
        fmt.channels = 2;
        fmt.sample_rate = bsac_index_rate(s.asc.rate_index);
        fmt.bytes_per_sec = fmt.sample_rate * 4;
        ASSERT_EQ(bsac_plugin_open(nullptr, &fmt), 1);
        std::memset(mem, 0xA5, r.room + 8192);
        dec_buffer_t d{};
        ASSERT_TRUE(dec_buffer_set_data(&d, mem));
        d.length = r.room;
        EXPECT_EQ(bsac_plugin_decode(&fmt, bytes.data(), static_cast<int>(bytes.size()), &d), 1);
        EXPECT_EQ(d.length, r.frames * 4096);
        const auto* o = reinterpret_cast<const int16_t*>(mem);
        EXPECT_TRUE(std::equal(o, o + d.length / 2, want.begin()));
        bool untouched = true;
        for (uint32_t i = r.room; i < r.room + 8192; ++i) untouched = untouched && mem[i] == 0xA5;
        EXPECT_TRUE(untouched);
    }
}
