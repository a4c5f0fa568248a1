// Files played end to end through the engine thread and the simulated
// coprocessor, compared with sox's and flac's own conversions.
#include "tests/engine/harness.hpp"

using namespace eng_test;

namespace {

struct play_case_t {
    const char* file;
    int max_diff;  // LSB; 24-bit sources are rounded to 16 bits
};

class PlayFile : public EngineRun, public ::testing::WithParamInterface<play_case_t> {};

TEST_P(PlayFile, OutputEqualsReferenceConversion) {
    const play_case_t& c = GetParam();
    std::string path = put(c.file);
    play(path);
    int arg = 1;
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 10000, &arg)) << "no 5021";
    EXPECT_EQ(arg, 0);
    EXPECT_EQ(engine_shared.open_progress.load(), 100);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 20000, &arg))
        << "no 5022; state " << engine_state_word() << " position " << engine_shared.position_ms.load()
        << " ms, queued " << coproc_audio_queued() << ", played " << coproc_audio_bytes_played() << ", status "
        << (notes.empty() ? 0 : notes.back().code) << "/" << (notes.empty() ? 0 : notes.back().arg);
    EXPECT_EQ(arg, 0);
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
    std::vector<int16_t> got = captured();
    std::vector<int16_t> ref = reference(c.file);
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(got.size(), ref.size());
    int worst = 0;
    size_t first_bad = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        int d = std::abs(got[i] - ref[i]);
        if (d > worst) worst = d;
        if (d > c.max_diff && first_bad == got.size()) first_bad = i;
    }
    EXPECT_LE(worst, c.max_diff) << "first difference at sample " << first_bad;
}

INSTANTIATE_TEST_SUITE_P(Files, PlayFile,
                         ::testing::Values(play_case_t{"wav16_stereo_44k.wav", 0}, play_case_t{"wav16_mono_22k.wav", 0},
                                           play_case_t{"wav16_stereo_48k.wav", 0}, play_case_t{"wav8_mono_8k.wav", 0},
                                           play_case_t{"wav8_stereo_11k.wav", 0},
                                           play_case_t{"flac16_stereo_44k.flac", 0},
                                           play_case_t{"flac16_mono_22k.flac", 0}, play_case_t{"flac8_mono_16k.flac", 0},
                                           play_case_t{"flac24_stereo_48k.flac", 1}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
