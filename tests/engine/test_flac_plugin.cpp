// The FLAC plug-in driven directly, as the engine's feeder drives it: each
// decode steps the decoder once, metadata blocks give empty results until the
// first frame, and the decoder's end is what ends the stream.
#include <fcntl.h>

#include "codecs/flac/flac_plugin.hpp"
#include "core/hdd.hpp"
#include "tests/engine/harness.hpp"

using namespace eng_test;

namespace {

struct flac_file_t {
    media_object_t m{};
    void* area = nullptr;
    static constexpr size_t kArea = 1 << 16;
    dec_buffer_t out{};

    explicit flac_file_t(const std::string& device_path, uint64_t size) {
        m.handle = hdd_open(device_path.c_str(), O_RDONLY, 0);
        m.file_size = size;
        m.stream_samples = 88200;
        m.duration = 4;
        m.sample_rate = 22050;
        area = dec_low_alloc(kArea);
    }
    ~flac_file_t() {
        if (m.handle >= 0) hdd_close(m.handle);
        dec_low_free(area, kArea);
    }
    int decode() {
        out = dec_buffer_t{};
        dec_buffer_set_data(&out, area);
        out.length = kArea;
        return flac_plugin_decode(&engine_audio_fmt, nullptr, 0, &out);
    }
};

uint64_t host_size(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

TEST_F(EngineRun, FlacDecodeStepsTheDecoderOncePerCall) {
    const std::string dev = put("sweep_4s.flac");
    flac_file_t f(dev, host_size(dir + "/hdd/sweep_4s.flac"));
    ASSERT_GE(f.m.handle, 0);
    ASSERT_EQ(flac_plugin_open(&f.m, &engine_audio_fmt), 0);
    // The file holds four metadata blocks (stream information, seek table,
    // comments, padding): four empty steps, then frames of 4096 samples.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(f.decode(), 0) << i;
        EXPECT_EQ(f.out.length, 0u) << i;
        EXPECT_FALSE(flac_plugin_at_end()) << i;
    }
    uint64_t frames = 0;
    int calls = 0;
    while (!flac_plugin_at_end() && calls < 100) {
        ASSERT_EQ(f.decode(), 0);
        ++calls;
        if (f.out.length == 0) continue;
        EXPECT_TRUE(f.out.length == 4096 * 4 || frames + f.out.length / 4 == 88200) << f.out.length;
        EXPECT_EQ(f.out.time_ms, static_cast<int32_t>(frames * 1000 / 88200 * 4));
        EXPECT_EQ(f.out.bytes_per_sec, 22050 * 4);
        frames += f.out.length / 4;
    }
    EXPECT_EQ(frames, 88200u);
    // 22 frames and the step that finds the end
    EXPECT_EQ(calls, 23);
    flac_plugin_close(&f.m);
}

// A stream whose information block gives no total (as an encoder writing to a
// pipe leaves it): dividing by that total would stop the player with a
// division by zero; each frame's time comes from the sample rate instead.
TEST_F(EngineRun, FlacFrameTimeWithoutATotalComesFromTheRate) {
    const std::string dev = put("sweep_4s.flac");
    flac_file_t f(dev, host_size(dir + "/hdd/sweep_4s.flac"));
    ASSERT_GE(f.m.handle, 0);
    f.m.stream_samples = 0;
    ASSERT_EQ(flac_plugin_open(&f.m, &engine_audio_fmt), 0);
    uint64_t frames = 0;
    for (int calls = 0; !flac_plugin_at_end() && calls < 100; ++calls) {
        ASSERT_EQ(f.decode(), 0);
        if (f.out.length == 0) continue;
        EXPECT_EQ(f.out.time_ms, static_cast<int32_t>(frames * 1000 / 22050));
        frames += f.out.length / 4;
    }
    EXPECT_EQ(frames, 88200u);
    flac_plugin_close(&f.m);
}

TEST_F(EngineRun, FlacOpenRebindsWithoutRewindingAndClearsTheCount) {
    // A second open in the middle of the stream (the engine restarting its
    // decoders) keeps the decoder's place and counts bytes afresh: the stream
    // goes on where it was and ends with every frame out.
    const std::string dev = put("sweep_4s.flac");
    flac_file_t f(dev, host_size(dir + "/hdd/sweep_4s.flac"));
    ASSERT_EQ(flac_plugin_open(&f.m, &engine_audio_fmt), 0);
    uint64_t frames = 0;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(f.decode(), 0);
        frames += f.out.length / 4;
    }
    ASSERT_EQ(frames, 4u * 4096);
    ASSERT_EQ(flac_plugin_open(&f.m, &engine_audio_fmt), 0);
    for (int calls = 0; calls < 100 && !flac_plugin_at_end(); ++calls) {
        ASSERT_EQ(f.decode(), 0);
        frames += f.out.length / 4;
    }
    EXPECT_EQ(frames, 88200u);
    EXPECT_TRUE(flac_plugin_at_end());
    flac_plugin_close(&f.m);
}

// A jump lands on whole seconds (2.5 s goes to the sample at 2 s), and the
// frame the jump decodes to find its place comes out of the next call, from
// that sample on. A jump the decoder refuses (past the end, or one the file
// layer fails) leaves decoding going: every later call succeeds and the stream
// still reaches its end.
TEST_F(EngineRun, FlacJumpsToWholeSecondsAndARefusedJumpKeepsDecoding) {
    const std::string dev = put("sweep_4s.flac");
    flac_file_t f(dev, host_size(dir + "/hdd/sweep_4s.flac"));
    ASSERT_EQ(flac_plugin_open(&f.m, &engine_audio_fmt), 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(f.decode(), 0);
    ASSERT_EQ(flac_plugin_seek(&f.m, 2500), 0);
    ASSERT_EQ(f.decode(), 0);
    EXPECT_EQ(f.out.time_ms, 2000);
    // the rest of the 4,096-sample frame from sample 40,960 that holds 44,100
    EXPECT_EQ(f.out.length, (45056u - 44100u) * 4);
    ASSERT_EQ(f.decode(), 0);
    EXPECT_EQ(f.out.length, 4096u * 4);
    EXPECT_EQ(f.out.time_ms, static_cast<int32_t>(45056ull * 1000 / 88200 * 4));
    EXPECT_EQ(flac_plugin_seek(&f.m, 10000), -2);
    // a jump the file layer fails (a handle it does not know)
    const int handle = f.m.handle;
    f.m.handle = 4000;
    EXPECT_EQ(flac_plugin_seek(&f.m, 1000), -2);
    f.m.handle = handle;
    uint64_t after = 0;
    for (int calls = 0; calls < 100 && !flac_plugin_at_end(); ++calls) {
        ASSERT_EQ(f.decode(), 0) << calls;
        after += f.out.length / 4;
    }
    EXPECT_TRUE(flac_plugin_at_end());
    EXPECT_GT(after, 0u);
    flac_plugin_close(&f.m);
}

}  // namespace
