// The decoder's calling contract: one sub-frame a call, resumed wherever the
// input ran out; PCM handed out before the next sub-frame; the start-up
// discard of the first sub-frame's rise.
#include <gtest/gtest.h>

#include <random>

#include "tests/codec_wma/wma_test_util.hpp"
#include "tools/wma/wma_superframe.hpp"
#include "tools/wma/wma_syntax.hpp"

using namespace wmatest;

namespace {

// The test streams: ffmpeg's plain packets of both versions, the same frames
// repacked into superframes smaller than a frame, and written streams with
// variable sizes (exponent and line-spectral envelopes).
std::vector<stream_t> test_streams(const scratch_t& s) {
    std::vector<stream_t> out;
    for (const char* codec : {"wmav1", "wmav2"}) {
        stream_t st = make_stream(s, codec, 22050, 2, 48, 0.6);
        EXPECT_TRUE(st.ok) << codec;
        if (!st.ok) continue;
        out.push_back(st);
    }
    if (!out.empty()) {
        stream_t sf = out.back();
        sf.fmt.options = static_cast<uint16_t>(sf.fmt.options | wma::WMA_OPT_SUPERFRAME);
        sf.fmt.block_align = 200;
        sf.packets = wmasf::pack(frames_of(out.back()), setup_of(sf.fmt).offset_bits, 200);
        out.push_back(sf);
    }
    for (uint16_t options : {0x0007, 0x0006}) {
        stream_t w;
        w.fmt = written_format(44100, 2, 128, options);
        w.packets = wmasyntax::variable_stream(w.fmt, 24, 5, false);
        EXPECT_FALSE(w.packets.empty());
        out.push_back(w);
    }
    return out;
}

}  // namespace

TEST(WmaResume, PiecesOfAnySizeGiveThePcmOfTheWholeStream) {
    scratch_t s;
    for (const stream_t& st : test_streams(s)) {
        SCOPED_TRACE(testing::Message() << "version " << st.fmt.version << " options " << st.fmt.options);
        const run_t whole = decode_run(st.fmt, st.packets);
        ASSERT_EQ(whole.failed, 0);
        ASSERT_GT(whole.pcm.size(), 4096u);
        ASSERT_GT(rms_of(whole.pcm), 1.0);
        const run_t bytes = decode_run(st.fmt, st.packets, [] { return size_t{1}; });
        EXPECT_EQ(bytes.failed, 0);
        EXPECT_TRUE(bytes.pcm == whole.pcm) << bytes.pcm.size() << " against " << whole.pcm.size();
        std::mt19937 rng(3);
        const run_t random = decode_run(st.fmt, st.packets, [&] { return size_t{1} + rng() % 700; });
        EXPECT_EQ(random.failed, 0);
        EXPECT_TRUE(random.pcm == whole.pcm) << random.pcm.size() << " against " << whole.pcm.size();
    }
}

// A caller that decodes on without taking the PCM: the next sub-frame would
// reuse the area the waiting PCM is computed from, so the decoder reports a
// broken frame instead (and starts over at the next packet); nothing is
// written anywhere (the sanitizer build checks).
TEST(WmaResume, DecodingWithoutTakingThePcmIsRefused) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 44100, 2, 128, 1.0);
    ASSERT_TRUE(st.ok);
    feeder_t in;
    in.data = st.packets.data();
    in.avail = st.packets.size();
    static wma::wma_context_t ctx;
    ASSERT_EQ(wma::wma_api_reset(&ctx, feeder_t::read, &in), wma::WMA_API_OK);
    wma::wma_set_format(&ctx, st.fmt.sample_rate, st.fmt.avg_bytes_per_sec, st.fmt.block_align, st.fmt.version,
                        st.fmt.channels, st.fmt.options);
    ASSERT_EQ(wma::wma_api_open(&ctx), wma::WMA_API_OK);
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        const int r = wma::wma_api_decode(&ctx);
        // 1 once the input is spent: a packet header could not be read.
        EXPECT_TRUE(r == wma::WMA_API_OK || (r == wma::WMA_API_FAIL && in.pos == in.avail)) << r;
        if (ctx.last_failure == wma::WMA_E_BROKEN_FRAME) ++refused;
    }
    EXPECT_GE(refused, 5);  // each one costs the rest of a packet and the next
    // The PCM of one sub-frame at most is waiting, never more.
    std::vector<int16_t> pcm(2 * 8192);
    EXPECT_LE(wma::wma_api_get_pcm(&ctx, pcm.data(), 8192), 2048);
    EXPECT_EQ(wma::wma_api_close(&ctx), wma::WMA_API_OK);
    EXPECT_EQ(wma::wma_api_close(&ctx), wma::WMA_API_NO_CONTEXT);
}

// An open that fails leaves the decoder bound: close releases it (0), a
// second close finds none (2); decode and PCM refuse an unopened decoder.
TEST(WmaResume, CloseAfterAFailedOpenReleasesTheDecoder) {
    feeder_t in;
    wma::wma_context_t ctx{};
    ASSERT_EQ(wma::wma_api_reset(&ctx, feeder_t::read, &in), wma::WMA_API_OK);
    for (const uint16_t channels : {uint16_t{2}, uint16_t{3}}) {
        wma::wma_set_format(&ctx, 44100, 16000, channels == 2 ? 0 : 743, 2, channels, 1);
        // a bad argument (1), or a channel count the decoder does not support (7)
        EXPECT_EQ(wma::wma_api_open(&ctx), channels == 2 ? wma::WMA_API_FAIL : wma::WMA_API_UNSUPPORTED) << channels;
        EXPECT_EQ(wma::wma_api_decode(&ctx), wma::WMA_API_NO_CONTEXT) << channels;
        std::vector<int16_t> pcm(4096);
        EXPECT_EQ(wma::wma_api_get_pcm(&ctx, pcm.data(), 2048), 0) << channels;
        EXPECT_EQ(wma::wma_api_close(&ctx), wma::WMA_API_OK) << channels;
        EXPECT_EQ(wma::wma_api_close(&ctx), wma::WMA_API_NO_CONTEXT) << channels;
    }
}

// Each decode call yields at most one sub-frame; with fixed sizes that is N
// samples, and the split form puts the two channels into their own buffers.
TEST(WmaResume, OneSubFrameACallAndTheSplitForm) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 44100, 2, 128, 1.0);
    ASSERT_TRUE(st.ok);
    const std::vector<int16_t> whole = decode(st);
    feeder_t in;
    in.data = st.packets.data();
    in.avail = st.packets.size();
    static wma::wma_context_t ctx;
    wma::wma_api_reset(&ctx, feeder_t::read, &in);
    wma::wma_set_format(&ctx, st.fmt.sample_rate, st.fmt.avg_bytes_per_sec, st.fmt.block_align, st.fmt.version,
                        st.fmt.channels, st.fmt.options);
    ASSERT_EQ(wma::wma_api_open(&ctx), wma::WMA_API_OK);
    std::vector<int16_t> left(4096), right(4096), joined;
    for (int i = 0; i < 400 && in.pos < st.packets.size(); ++i) {
        wma::wma_api_decode(&ctx);
        int got = 0, n;
        while ((n = wma::wma_api_get_pcm(&ctx, left.data() + got, 300, right.data() + got)) > 0) got += n;
        EXPECT_LE(got, 2048);
        for (int j = 0; j < got; ++j) {
            joined.push_back(left[static_cast<size_t>(j)]);
            joined.push_back(right[static_cast<size_t>(j)]);
        }
    }
    ASSERT_GT(joined.size(), 8192u);
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), whole.begin()));
    wma::wma_api_close(&ctx);
}

// After open the rise of the first sub-frame is dropped, L1 = min(p, n)
// samples; a stream whose first sub-frame is short loses less than a frame.
TEST(WmaResume, StartUpDropsTheFirstSubFramesRise) {
    for (uint32_t seed : {5u, 9u, 21u}) {
        SCOPED_TRACE(seed);
        wma::wma_format_t f = written_format(44100, 2, 128, 0x0007);
        std::vector<uint8_t> packets = wmasyntax::variable_stream(f, 8, seed, false);
        ASSERT_FALSE(packets.empty());
        feeder_t in;
        in.data = packets.data();
        in.avail = packets.size();
        static wma::wma_context_t ctx;
        wma::wma_api_reset(&ctx, feeder_t::read, &in);
        wma::wma_set_format(&ctx, f.sample_rate, f.avg_bytes_per_sec, f.block_align, f.version, f.channels, f.options);
        ASSERT_EQ(wma::wma_api_open(&ctx), wma::WMA_API_OK);
        int waiting = -1;
        for (int i = 0; i < 20 && waiting < 0; ++i) {
            wma::wma_api_decode(&ctx);
            if (ctx.last_word == wma::WMA_OK || ctx.last_word == wma::WMA_NO_MORE_FRAMES) waiting = ctx.decoder->waiting();
        }
        const wma::wma_decoder_t& d = *ctx.decoder;
        const int n = d.subframe_size(), l1 = d.rise_length(), l2 = d.fall_length();
        // The sub-frame's output is n + (L1 - L2)/2 samples from its rise start.
        EXPECT_EQ(waiting, std::max(0, n + (l1 - l2) / 2 - l1)) << "n " << n << " L1 " << l1 << " L2 " << l2;
        wma::wma_api_close(&ctx);
    }
}
