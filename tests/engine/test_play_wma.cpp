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
    // The decoder floors PCM and keeps the overlap in whole steps, where
    // ffmpeg rounds: about half a step low on average. Version 1's transform
    // scale takes five halvings to fit 31 bits, and its output is shifted
    // back: the transform's rounding counts 32-fold.
    const bool v1 = std::string(c.codec) == "wmav1";
    EXPECT_LE(m.rms, v1 ? 4.0 : 1.5) << "lag " << m.lag;
    EXPECT_LE(m.worst, v1 ? 24 : 4) << "lag " << m.lag;
}

INSTANTIATE_TEST_SUITE_P(Files, PlayWma,
                         ::testing::Values(wma_case_t{"wmav2", 44100, 2, 128}, wma_case_t{"wmav2", 22050, 1, 32},
                                           wma_case_t{"wmav1", 44100, 2, 128}, wma_case_t{"wmav1", 22050, 1, 48},
                                           wma_case_t{"wmav2", 8000, 1, 32}),
                         [](const auto& info) {
                             return std::string(info.param.codec) + "_" + std::to_string(info.param.rate) + "_" +
                                    std::to_string(info.param.channels);
                         });

// Damaged packets cost their own audio only: one packet whose payload is
// overwritten and one whose header is, in a 45 s file. Playback goes on to the
// end without an error, and the last seconds are ffmpeg's decode of the
// undamaged file.
TEST_F(EngineRun, DamagedWmaPacketsAreSkipped) {
    const std::string src = dir + "/src.wav", host = dir + "/hdd/d.wma", clean = dir + "/clean.wav";
    ASSERT_EQ(sh("sox -n -r 22050 -c 1 -b 16 -e signed '" + src + "' synth 45 sine 200-3000 vol 0.4 2>/dev/null"), 0);
    ASSERT_EQ(sh("ffmpeg -v error -y -i '" + src + "' -c:a wmav2 -b:a 32k '" + host + "'"), 0);
    ASSERT_EQ(sh("ffmpeg -v error -y -i '" + host + "' -c:a pcm_s16le '" + clean + "'"), 0);
    FILE* f = fopen(host.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    std::vector<uint8_t> junk(300);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
    for (long at : {size / 5, size / 2}) {
        fseek(f, at, SEEK_SET);
        fwrite(junk.data(), 1, junk.size(), f);
    }
    fclose(f);
    play("/mnt/hdd/d.wma");
    int arg = 1;
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 5000, &arg));
    EXPECT_EQ(arg, 0);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 30000, &arg));
    EXPECT_EQ(arg, 0);
    for (const note_t& n : notes) EXPECT_NE(n.code, ENG_NOTE_ERROR);
    std::vector<int16_t> got = captured();
    int ch = 0;
    std::vector<int16_t> mono = read_wav16(clean, nullptr, &ch);
    ASSERT_EQ(ch, 1);
    std::vector<int16_t> ref;
    for (int16_t v : mono) ref.push_back(v), ref.push_back(v);
    std::printf("damaged file: %zu of %zu samples played\n", got.size(), ref.size());
    // most of the file played, and not more than it holds
    EXPECT_GT(got.size(), ref.size() * 8 / 10);
    EXPECT_LE(got.size(), ref.size());
    const size_t tail = 2 * 8 * 22050;
    ASSERT_GT(got.size(), tail);
    std::vector<int16_t> got_tail(got.end() - static_cast<long>(tail), got.end());
    std::vector<int16_t> ref_tail(ref.end() - static_cast<long>(tail), ref.end());
    lag_match_t m = align_stereo(got_tail, ref_tail, 4096);
    EXPECT_LE(m.rms, 1.5) << "lag " << m.lag;  // floored PCM, as above
    EXPECT_LE(m.worst, 4) << "lag " << m.lag;
}

}  // namespace
