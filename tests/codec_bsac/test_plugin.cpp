// The engine's BSAC plug-in: 64-byte blocks, channel count and layer cap from
// the stream, mono in both channels, and its registry slot.
#include <gtest/gtest.h>
#include <sys/mman.h>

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

// Feeds the whole stream in chunks of `chunk` bytes, then the end mark.
std::vector<int16_t> through_plugin(const stream_t& s, int32_t bit_rate, size_t chunk) {
    static out_area_t area;
    audio_format_t fmt{};
    fmt.channels = static_cast<uint8_t>(s.asc.channels);
    fmt.sample_rate = bsac_index_rate(s.asc.rate_index);
    fmt.bit_rate = bit_rate;
    media_object_t* mo = nullptr;
    EXPECT_EQ(bsac_plugin_open(mo, &fmt), 1);
    std::vector<uint8_t> bytes;
    for (const auto& u : s.units) bytes.insert(bytes.end(), u.begin(), u.end());
    std::vector<int16_t> pcm;
    auto call = [&](const uint8_t* p, int n) {
        dec_buffer_t d{};
        EXPECT_TRUE(dec_buffer_set_data(&d, area.mem));
        d.length = static_cast<uint32_t>(out_area_t::kCap);
        EXPECT_EQ(bsac_plugin_decode(&fmt, p, n, &d), 1);
        EXPECT_EQ(d.sample_rate, fmt.sample_rate);
        EXPECT_EQ(d.bytes_per_sec, fmt.sample_rate * 4);
        auto* o = static_cast<int16_t*>(area.mem);
        pcm.insert(pcm.end(), o, o + d.length / 2);
    };
    for (size_t p = 0; p < bytes.size(); p += chunk) call(bytes.data() + p, static_cast<int>(std::min(chunk, bytes.size() - p)));
    call(nullptr, 0);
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
        std::vector<int16_t> want = direct(s, 0);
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

TEST(BsacPlugin, LayerCapFollowsTheStreamsBitRate) {
    EXPECT_EQ(bsac_plugin_decode_kbps(0, 2), 0);
    EXPECT_EQ(bsac_plugin_decode_kbps(64000, 2), 32);
    EXPECT_EQ(bsac_plugin_decode_kbps(96000, 2), 48);
    EXPECT_EQ(bsac_plugin_decode_kbps(64000, 1), 64);
    EXPECT_EQ(bsac_plugin_decode_kbps(40000, 2), 20);
    EXPECT_EQ(bsac_plugin_decode_kbps(32000, 2), 0);  // base layer rate: every layer
    stream_t s = load("bsac_48k_stereo_96k");
    ASSERT_TRUE(s.ok);
    s.units.resize(40);
    // Its nominal rate reaches the top layer (32): the full decode.
    EXPECT_TRUE(through_plugin(s, 96000, 64) == direct(s, 0));
    // A lower rate decodes fewer layers, as the direct decoder does at that rate.
    EXPECT_TRUE(through_plugin(s, 40000, 64) == direct(s, 20));
    EXPECT_FALSE(through_plugin(s, 40000, 64) == direct(s, 0));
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
