// WMA files (audio-only ASF from ffmpeg's encoders) played end to end: the
// ASF reader, the registry's WMA plug-in and the simulated coprocessor,
// against ffmpeg's own decoder.
#include "tests/engine/harness.hpp"

using namespace eng_test;

namespace {

struct wma_case_t {
    const char* codec;
    int rate, channels, kbps;
};

class PlayWma : public EngineRun, public ::testing::WithParamInterface<wma_case_t> {
protected:
    // Encodes a 2.5 s test signal onto the disk; returns the host path.
    std::string make_wma(const wma_case_t& c, const char* name) {
        const std::string src = dir + "/src.wav";
        EXPECT_EQ(sh("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                     " -b 16 -e signed '" + src + "' synth 2.5 sine 440 sine 1500 vol 0.4 2>/dev/null"),
                  0);
        const std::string host = dir + "/hdd/" + name;
        EXPECT_EQ(sh("ffmpeg -v error -y -i '" + src + "' -c:a " + c.codec + " -b:a " + std::to_string(c.kbps) +
                     "k '" + host + "'"),
                  0);
        return host;
    }

    // ffmpeg's decode, widened to stereo as the player plays mono.
    std::vector<int16_t> ffmpeg_stereo(const std::string& host) {
        const std::string ref_path = dir + "/ref.wav";
        EXPECT_EQ(sh("ffmpeg -v error -y -i '" + host + "' -c:a pcm_s16le '" + ref_path + "'"), 0);
        int ch = 0;
        std::vector<int16_t> ref = read_wav16(ref_path, nullptr, &ch);
        if (ch == 1) {
            std::vector<int16_t> st;
            for (int16_t v : ref) st.push_back(v), st.push_back(v);
            ref.swap(st);
        }
        return ref;
    }
};

TEST_P(PlayWma, MatchesFfmpeg) {
    const wma_case_t& c = GetParam();
    const std::string host = make_wma(c, "a.wma");
    play("/mnt/hdd/a.wma");
    int arg = 1;
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 5000, &arg))
        << "status " << (notes.empty() ? 0 : notes.back().code) << "/" << (notes.empty() ? 0 : notes.back().arg);
    EXPECT_EQ(arg, 0);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 15000, &arg));
    EXPECT_EQ(arg, 0);
    std::vector<int16_t> got = captured();
    std::vector<int16_t> ref = ffmpeg_stereo(host);
    ASSERT_GT(ref.size(), static_cast<size_t>(c.rate) * 2 * 2);
    EXPECT_EQ(got.size(), ref.size());
    lag_match_t m = align_stereo(got, ref, 4096);
    RecordProperty("lag", m.lag);
    std::printf("%s %d Hz x%d %dk: lag %d rms %.3f max %d LSB\n", c.codec, c.rate, c.channels, c.kbps, m.lag, m.rms,
                m.worst);
    EXPECT_LE(m.rms, 1.0) << "lag " << m.lag;
    EXPECT_LE(m.worst, 4) << "lag " << m.lag;
}

INSTANTIATE_TEST_SUITE_P(Files, PlayWma,
                         ::testing::Values(wma_case_t{"wmav2", 44100, 2, 128}, wma_case_t{"wmav2", 22050, 1, 32},
                                           wma_case_t{"wmav1", 44100, 2, 128}, wma_case_t{"wmav1", 22050, 1, 48},
                                           wma_case_t{"wmav2", 8000, 1, 32}),
                         [](const auto& info) {
                             return std::string(info.param.codec) + "_" + std::to_string(info.param.rate) + "_" +
                                    std::to_string(info.param.channels);
                         });

}  // namespace
