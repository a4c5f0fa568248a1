// The command-line decoder: ASF in, WAV out through the plug-in.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "tests/codec_wma/wma_test_util.hpp"
#include "tests/support/shell.hpp"
#include "tests/support/wav_read.hpp"

using namespace wmatest;

TEST(WmaTool, DecodesAnAsfFileLikeFfmpeg) {
    scratch_t s;
    // the version of the format comes from the file (rates and bit rates
    // where neither encoder substitutes noise)
    const struct {
        const char* codec;
        int rate, channels, kbps;
    } rows[] = {{"wmav2", 32000, 1, 48}, {"wmav2", 32000, 2, 48}, {"wmav1", 22050, 1, 48}, {"wmav1", 44100, 2, 128}};
    for (const auto& r : rows) {
        const int channels = r.channels, rate = r.rate;
        SCOPED_TRACE(testing::Message() << r.codec << " x" << channels);
        stream_t st = make_stream(s, r.codec, rate, channels, r.kbps, 1.5);
        ASSERT_TRUE(st.ok);
        std::string wav = s.path("out.wav");
        ASSERT_TRUE(run(std::string(WMA_DECODE_PATH) + " '" + s.path("x.asf") + "' '" + wav + "'"));
        int got_rate = 0, ch = 0;
        std::vector<int16_t> stereo = test_wav::read_wav16(wav, &got_rate, &ch);
        ASSERT_EQ(got_rate, rate);
        ASSERT_EQ(ch, 2);
        std::vector<int16_t> ours;
        for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
            ours.push_back(stereo[i]);
            if (channels == 2) ours.push_back(stereo[i + 1]);
        }
        err_t e = compare(ours, st.ref, channels, 4096);
        EXPECT_LE(e.rms, pcm_limit(st.fmt.version).rms);
        EXPECT_LE(e.max, pcm_limit(st.fmt.version).max);
        EXPECT_GT(e.count, st.ref.size() / channels * 9 / 10);
    }
}

TEST(WmaTool, RefusesAFileWithoutWmaAudio) {
    scratch_t s;
    ASSERT_TRUE(run("ffmpeg -y -loglevel error -f lavfi -i sine=d=0.5 -c:a pcm_s16le '" + s.path("x.wav") + "'"));
    EXPECT_FALSE(run(std::string(WMA_DECODE_PATH) + " '" + s.path("x.wav") + "' '" + s.path("o.wav") + "'"));
}

TEST(WmaTool, AMissingFileIsNamedAsMissing) {
    scratch_t s;
    int status = -1;
    const std::string out = test_shell::capture(
        std::string(WMA_DECODE_PATH) + " '" + s.path("gone.asf") + "' '" + s.path("o.wav") + "' 2>&1", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(out.find("cannot open " + s.path("gone.asf") + ": No such file or directory"), std::string::npos) << out;
    EXPECT_EQ(out.find("no WMA audio stream"), std::string::npos) << out;
}
