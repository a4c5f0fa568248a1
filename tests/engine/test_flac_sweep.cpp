// FLAC streams made here by flac from a varied source (plucked chords, a
// sweep, noise bursts, silence, clicks, a full-scale square) over the
// encoder's levels, sample widths, channel counts, rates and block sizes
// (odd ones too), played through the engine's FLAC path and compared with
// flac's own decode converted to 16-bit stereo by sox.
#include "tests/engine/harness.hpp"

using namespace eng_test;

namespace {

struct flac_case_t {
    int level;  // flac -0 .. -8
    int bits;
    int channels;
    int rate;
    int block;  // 0: the level's own
};

class FlacSweep : public EngineRun, public ::testing::WithParamInterface<flac_case_t> {};

TEST_P(FlacSweep, PlaysAsFlacDecodes) {
    const flac_case_t& c = GetParam();
    const std::string wav = dir + "/src.wav", host = dir + "/hdd/s.flac", dec = dir + "/dec.wav", ref = dir + "/ref.wav";
    const std::string fmt = " -r " + std::to_string(c.rate) + " -b " + std::to_string(c.bits) + " -c " +
                            std::to_string(c.channels) + " ";
    // Each part made apart and joined: sox's synth lays one tone on each
    // channel, so the chord, the sweep and the noise differ between channels.
    const std::string parts[] = {
        "synth 0.6 pluck C3 pluck E4 pluck G3 vol 0.7",
        "synth 0.5 sine 20-" + std::to_string(c.rate / 2) + " square 100-3000 vol 0.5",
        "synth 0.4 whitenoise pinknoise synth square amod 9",
        "trim 0 0.2",
        "synth 0.002 sine 2000 sine 500 pad 0 0.098 repeat 3",
        "synth 0.3 square 55 sine 440 norm -0.1",
    };
    std::string join = "sox";
    for (size_t i = 0; i < std::size(parts); ++i) {
        const std::string p = dir + "/p" + std::to_string(i) + ".wav";
        ASSERT_EQ(sh("sox -R -n" + fmt + "'" + p + "' " + parts[i] + " 2>/dev/null"), 0) << parts[i];
        join += " '" + p + "'";
    }
    ASSERT_EQ(sh(join + " '" + wav + "'"), 0);
    const std::string block = c.block ? " --lax --blocksize=" + std::to_string(c.block) : "";
    ASSERT_EQ(sh("flac -s -f -" + std::to_string(c.level) + block + " -o '" + host + "' '" + wav + "'"), 0);
    ASSERT_EQ(sh("flac -s -d -f -o '" + dec + "' '" + host + "'"), 0);
    ASSERT_EQ(sh("sox -D '" + dec + "' -b 16 -e signed -c 2 '" + ref + "'"), 0);

    play("/mnt/hdd/s.flac");
    int arg = 1;
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 10000, &arg));
    EXPECT_EQ(arg, 0);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 20000, &arg))
        << "state " << engine_state_word() << " position " << engine_shared.position_ms.load() << " ms, queued "
        << coproc_audio_queued() << ", played " << coproc_audio_bytes_played() << ", last note "
        << (notes.empty() ? 0 : notes.back().code) << "/" << (notes.empty() ? 0 : notes.back().arg);
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
    const std::vector<int16_t> got = captured(), want = read_wav16(ref);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size());
    // 24-bit samples are rounded to 16 bits, sox's conversion may land on the
    // other side of a half.
    const int limit = c.bits == 24 ? 1 : 0;
    int worst = 0;
    size_t first_bad = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(got[i] - want[i]);
        worst = std::max(worst, d);
        if (d > limit && first_bad == got.size()) first_bad = i;
    }
    EXPECT_LE(worst, limit) << "first difference at sample " << first_bad;
}

INSTANTIATE_TEST_SUITE_P(Streams, FlacSweep,
                         ::testing::Values(flac_case_t{0, 16, 2, 44100, 0}, flac_case_t{5, 16, 2, 44100, 0},
                                           flac_case_t{8, 16, 2, 48000, 0}, flac_case_t{8, 16, 1, 22050, 0},
                                           flac_case_t{3, 8, 1, 8000, 0}, flac_case_t{6, 8, 2, 11025, 0},
                                           flac_case_t{1, 24, 2, 48000, 0}, flac_case_t{8, 24, 1, 96000, 0},
                                           flac_case_t{5, 16, 2, 32000, 16}, flac_case_t{5, 16, 2, 44100, 17},
                                           flac_case_t{5, 16, 1, 44100, 1153}, flac_case_t{2, 16, 2, 44100, 4607},
                                           flac_case_t{8, 24, 2, 44100, 8191}, flac_case_t{7, 8, 2, 16000, 333},
                                           flac_case_t{4, 16, 2, 12000, 20000}, flac_case_t{4, 16, 2, 44100, 65535},
                                           // the whole file one frame: its clock is asked before the
                                           // first piece of it is out
                                           flac_case_t{4, 16, 2, 12000, 65535}),
                         [](const auto& info) {
                             const flac_case_t& c = info.param;
                             return "l" + std::to_string(c.level) + "_" + std::to_string(c.bits) + "bit_" +
                                    std::to_string(c.channels) + "ch_" + std::to_string(c.rate) + "_b" +
                                    std::to_string(c.block);
                         });

}  // namespace

namespace {

using FlacClock = EngineRun;

// A FLAC song's position comes from its sound as it plays: the counter moves
// while it plays and stops at its length.
TEST_F(FlacClock, ASongShowsItsPositionWhilePlaying) {
    audio_out_set_capture_paced(true);
    const std::string wav = dir + "/src.wav", host = dir + "/hdd/s.flac";
    ASSERT_EQ(sh("sox -R -n -r 44100 -b 16 -c 2 '" + wav + "' synth 3 sine 440 vol 0.5 2>/dev/null"), 0);
    ASSERT_EQ(sh("flac -s -f -5 -o '" + host + "' '" + wav + "'"), 0);
    play("/mnt/hdd/s.flac");
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 10000));
    ASSERT_TRUE(wait_for([] { return engine_shared.position_ms.load() >= 1000; }, 20000))
        << "state " << engine_state_word() << " position " << engine_shared.position_ms.load() << " ms";
    EXPECT_EQ(engine_state_word(), ENG_CMD_PLAY);
    EXPECT_LE(engine_shared.position_ms.load(), 3000);
    EXPECT_TRUE(wait_note(ENG_NOTE_ENDED, 20000));
}

}  // namespace
