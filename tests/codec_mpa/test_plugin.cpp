// The engine's MPEG audio plug-in: staging by 32 bytes, PCM collection and the
// audio format fields it writes.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "engine/engine_types.hpp"
#include "codecs/mpa/mpa_plugin.hpp"
#include "tests/codec_mpa/mpa_test_util.hpp"

using namespace mpa_test;

namespace {

// An output area below 4 GiB, as the engine's descriptors require.
struct low_area {
    void* p = nullptr;
    size_t size;
    explicit low_area(size_t n) : size(n) {
        p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED) p = nullptr;
    }
    ~low_area() {
        if (p) munmap(p, size);
    }
};

// Hands the stream over in chunks with an output capacity of `capacity` bytes,
// then calls without input (the end of the stream) until nothing comes out.
std::vector<int16_t> run_plugin(const std::vector<uint8_t>& data, size_t chunk, uint8_t channels, audio_format_t& fmt,
                                uint32_t capacity = 1 << 20) {
    low_area area(1 << 20);
    EXPECT_NE(area.p, nullptr);
    std::vector<int16_t> pcm;
    if (!area.p) return pcm;
    fmt = audio_format_t{};
    fmt.channels = channels;
    EXPECT_EQ(mpa_plugin_open(nullptr, &fmt), 1);
    dec_buffer_t out{};
    EXPECT_TRUE(dec_buffer_set_data(&out, area.p));
    auto call = [&](const uint8_t* p, size_t n) {
        out.length = capacity;
        EXPECT_EQ(mpa_plugin_decode(&fmt, p, static_cast<int>(n), &out), 1);
        EXPECT_LE(out.length, capacity);
        EXPECT_EQ(out.length % 4, 0u);
        const int16_t* s = reinterpret_cast<const int16_t*>(area.p);
        pcm.insert(pcm.end(), s, s + out.length / 2);
        if (out.length) {
            EXPECT_EQ(out.sample_rate, fmt.sample_rate);
            EXPECT_EQ(out.bytes_per_sec, fmt.bytes_per_sec);
        }
        return out.length;
    };
    for (size_t pos = 0; pos < data.size(); pos += chunk) call(&data[pos], std::min(chunk, data.size() - pos));
    for (int i = 0; i < 1000 && call(nullptr, 0) != 0; ++i) {
    }
    return pcm;
}

// Every byte handed over is decoded, whatever the chunk size and however
// little output fits per call: what does not fit is kept for the next call,
// and the end of the stream delivers the last frame.
TEST(Plugin, CollectsThePcmOfEveryFrameWhateverTheChunkAndCapacity) {
    for (const char* file : {"l3_44k_vbr_stereo.mp3", "l2_48k_ffmpeg.mp2", "l3_22k_joint.mp3"}) {
        const std::vector<uint8_t> data = load(fixture(file));
        const std::vector<int16_t> ref = load_pcm(fixture(std::string(file) + ".ref"));
        const decoded direct = decode(data, mpa_params_t{}, 32, true);
        ASSERT_EQ(direct.pcm.size(), ref.size()) << file;
        for (size_t chunk : {size_t{31}, size_t{417}, size_t{4096}, data.size()}) {
            for (uint32_t capacity : {uint32_t{1} << 20, uint32_t{3 * 4608 + 100}, uint32_t{1000}}) {
                audio_format_t fmt{};
                const std::vector<int16_t> pcm = run_plugin(data, chunk, 2, fmt, capacity);
                EXPECT_EQ(pcm, direct.pcm) << file << " chunk " << chunk << " capacity " << capacity;
                EXPECT_EQ(static_cast<uint32_t>(fmt.sample_rate), direct.sample_rate);
                EXPECT_EQ(fmt.bytes_per_sec, fmt.sample_rate * 4);
                EXPECT_GT(fmt.bit_rate, 32000);
            }
        }
    }
}

// The input area is fixed: a chunk that does not fit beside the kept bytes is
// refused whole (-1, no output) and the stream around it decodes as if it had
// never come; a chunk as large as the engine's staging area is taken.
TEST(Plugin, InputPastTheFixedAreaIsRefusedAndKeptBytesStillDecode) {
    const std::vector<uint8_t> data = load(fixture("l3_44k_vbr_stereo.mp3"));
    const std::vector<int16_t> direct = decode(data, mpa_params_t{}, 32, true).pcm;
    low_area area(1 << 20);
    ASSERT_NE(area.p, nullptr);
    const size_t cut = data.size() / 2 + 7;
    struct c {
        size_t junk;  // bytes handed over between the two halves
        int result;
    } cases[] = {{kMpaPluginInputBytes + 1, -1}, {kMpaPluginInputBytes - 40, -1}, {0xe0000 + 204800, 1}};
    for (const c& k : cases) {
        audio_format_t fmt{};
        fmt.channels = 2;
        ASSERT_EQ(mpa_plugin_open(nullptr, &fmt), 1);
        dec_buffer_t out{};
        ASSERT_TRUE(dec_buffer_set_data(&out, area.p));
        std::vector<int16_t> pcm;
        auto call = [&](const uint8_t* p, size_t n, uint32_t capacity) {
            out.length = capacity;
            const int r = mpa_plugin_decode(&fmt, p, static_cast<int>(n), &out);
            const int16_t* smp = reinterpret_cast<const int16_t*>(area.p);
            pcm.insert(pcm.end(), smp, smp + out.length / 2);
            return r;
        };
        // A small capacity keeps more than one block of the first half.
        EXPECT_EQ(call(data.data(), cut, 1000), 1);
        const std::vector<uint8_t> junk(k.junk, 0);
        const size_t before = pcm.size();
        EXPECT_EQ(call(junk.data(), junk.size(), 1 << 20), k.result) << k.junk;
        if (k.result < 0) {
            EXPECT_EQ(out.length, 0u);
            EXPECT_EQ(pcm.size(), before);
        } else {
            // Taken: the zeros hold no frame; what came before is decoded.
            for (int i = 0; i < 1000 && call(nullptr, 0, 1 << 20) != 0 && out.length != 0; ++i) {
            }
            continue;
        }
        EXPECT_EQ(call(data.data() + cut, data.size() - cut, 1 << 20), 1);
        for (int i = 0; i < 1000 && call(nullptr, 0, 1 << 20) == 1 && out.length != 0; ++i) {
        }
        EXPECT_EQ(pcm, direct) << k.junk;
    }
}

TEST(Plugin, MonoIsDoubledAndFormatFieldsFollowTheStream) {
    struct c {
        const char* file;
        int rate;
        int bit_rate;
    } cases[] = {{"l3_16k_mono_crc.mp3", 16000, 32000}, {"l2_48k_mono56.mp2", 48000, 56000},
                 {"l1_48k_mono_crc.mp1", 48000, 384000}};
    for (const c& k : cases) {
        audio_format_t fmt{};
        const std::vector<int16_t> pcm = run_plugin(load(fixture(k.file)), 1000, 1, fmt);
        ASSERT_GT(pcm.size(), 1000u) << k.file;
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) ASSERT_EQ(pcm[i], pcm[i + 1]) << k.file;
        EXPECT_EQ(fmt.sample_rate, k.rate);
        EXPECT_EQ(fmt.bytes_per_sec, k.rate * 4);
        EXPECT_EQ(fmt.bit_rate, k.bit_rate);
        const std::vector<int16_t> ref = load_pcm(fixture(std::string(k.file) + ".ref"));
        EXPECT_GE(compare(pcm, ref).snr_db, kMinSnrDb) << k.file;
    }
}

// A mono stream in a container that claims two channels: the decoder writes
// only the left positions, so the right ones would hold the previous frames'
// samples (or a stale frame of another stream); the left sample is doubled
// as for a stream the container calls mono.
TEST(Plugin, MonoStreamIsDoubledWhateverTheContainerClaims) {
    for (const char* file : {"l3_16k_mono_crc.mp3", "l2_48k_mono56.mp2"}) {
        audio_format_t fmt{};
        const std::vector<int16_t> pcm = run_plugin(load(fixture(file)), 1000, 2, fmt);
        ASSERT_GT(pcm.size(), 1000u) << file;
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) ASSERT_EQ(pcm[i], pcm[i + 1]) << file << " " << i;
    }
}

TEST(Plugin, OpenStartsANewStream) {
    const std::vector<uint8_t> a = load(fixture("l2_48k_ffmpeg.mp2"));
    const std::vector<uint8_t> b = load(fixture("l3_22k_joint.mp3"));
    audio_format_t fmt{};
    run_plugin(a, 500, 2, fmt);
    // The second open forgets the first stream's layer and staged bytes.
    const std::vector<int16_t> pcm = run_plugin(b, 333, 2, fmt);
    EXPECT_EQ(fmt.sample_rate, 22050);
    EXPECT_EQ(pcm, decode(b, mpa_params_t{}, 32, true).pcm);
}

// A lame stream with its header frame: every frame comes out, the header
// frame as 1152 samples of silence and nothing trimmed, whatever the chunks.
TEST(Plugin, DeliversTheHeaderFrameAndEveryOtherWhateverTheChunk) {
    const temp_dir tmp;
    ASSERT_FALSE(tmp.path.empty());
    const std::string& dir = tmp.path;
    const std::string wav = dir + "/in.wav", mp3 = dir + "/out.mp3";
    ASSERT_EQ(std::system(("sox -R -n -r 22050 -c 2 -b 16 '" + wav + "' synth 0.77 pluck C3 sine 3000 vol 0.5 && " +
                           "lame --quiet -V 4 '" + wav + "' '" + mp3 + "'")
                              .c_str()),
              0);
    const std::vector<uint8_t> data = load(mp3);
    const decoded direct = decode(data, mpa_params_t{}, 32, true);
    // MPEG-2 at 22.05 kHz: 576 samples a frame, the header frame included.
    ASSERT_EQ(direct.pcm.size() / 2, direct.returns.size() * 576);
    ASSERT_GT(direct.pcm.size() / 2, static_cast<size_t>(22050 * 0.77));
    for (size_t i = 0; i < 576 * 2; ++i) ASSERT_EQ(direct.pcm[i], 0) << i;
    for (size_t chunk : {size_t{31}, size_t{4096}, data.size()}) {
        for (uint32_t capacity : {uint32_t{1} << 20, uint32_t{1000}}) {
            audio_format_t fmt{};
            EXPECT_EQ(run_plugin(data, chunk, 2, fmt, capacity), direct.pcm) << "chunk " << chunk << " capacity " << capacity;
        }
    }
}

}  // namespace
