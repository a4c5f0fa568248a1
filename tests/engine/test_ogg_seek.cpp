// Ogg Vorbis after a jump in the file: reopening at a stored position, the
// music player's scan in both directions, A-B repeat and repeat-one each
// restart the Vorbis plug-in somewhere past the stream's headers. The capture
// must go on with the song from the new place to its end, sample for sample
// as libvorbis decodes it, and the position must follow.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/harness.hpp"

int env_set(int slot, int value);  // the settings store (core)

namespace {

using namespace eng_test;

constexpr int kMusic = 2;
constexpr int kRate = 44100;
constexpr int kSeconds = 6;

class OggSeek : public EngineRun {
protected:
    std::string song;
    std::vector<int16_t> ref;
    std::vector<uint64_t> granules;  // of the song's pages, in file order

    void SetUp() override {
        EngineRun::SetUp();
        if (HasFatalFailure()) return;
        // A rising sweep under noise: every moment of the song sounds
        // different, so a capture that went on from the wrong place does not
        // match; at this quality a page holds about a quarter second.
        const std::string src = dir + "/src.wav";
        ASSERT_EQ(sh("sox -n -r " + std::to_string(kRate) + " -c 2 -b 16 -e signed '" + src + "' synth " +
                     std::to_string(kSeconds) + " sine 200-3000 pinknoise vol 0.5 2>/dev/null"),
                  0);
        ASSERT_EQ(sh("oggenc -Q -q 5 '" + src + "' -o '" + dir + "/hdd/song.ogg'"), 0);
        std::ifstream in(dir + "/hdd/song.ogg", std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t at = 0; at + 27 <= file.size();) {
            ASSERT_EQ(std::string(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4), "OggS");
            uint64_t g = 0;
            for (int i = 7; i >= 0; --i) g = g << 8 | file[at + 6 + static_cast<size_t>(i)];
            granules.push_back(g);
            size_t body = 0;
            for (size_t i = 0; i < file[at + 26]; ++i) body += file[at + 27 + i];
            at += 27 + file[at + 26] + body;
        }
        ASSERT_GT(granules.size(), 12u);
        const std::string ref_path = dir + "/ref.wav";
        ASSERT_EQ(sh("oggdec -Q -b 16 '" + dir + "/hdd/song.ogg' -o '" + ref_path + "'"), 0);
        ref = read_wav16(ref_path);
        ASSERT_EQ(ref.size(), static_cast<size_t>(2 * kRate * kSeconds));
        song = "/mnt/hdd/song.ogg";
    }

    void TearDown() override {
        env_set(6, 0);
        EngineRun::TearDown();
    }

    // The first frame heard after a jump to second t: the jump lands on the
    // first page whose time reaches t, and the sound goes on from where the
    // page before it ended.
    size_t landing_frame(int t) const {
        uint64_t before = 0;
        for (uint64_t g : granules) {
            if (g != 0 && g * 1000 / kRate >= static_cast<uint64_t>(t) * 1000) break;
            before = g;
        }
        return static_cast<size_t>(before);
    }

    // The capture ends with the song from the landing place of second `from`
    // on, as libvorbis decodes it (past the first block after the jump),
    // within the few LSB that the decoder's 16-bit transform factors leave.
    void expect_plays_on_from(const std::vector<int16_t>& got, int from) {
        const size_t from_frame = landing_frame(from) + 2048;
        const size_t tail = ref.size() - 2 * from_frame;
        ASSERT_GE(got.size(), tail) << "only " << got.size() / 2 << " frames captured";
        int worst = 0;
        size_t at_got = got.size() - tail, at_ref = ref.size() - tail;
        for (size_t i = 0; i < tail; ++i) worst = std::max(worst, std::abs(got[at_got + i] - ref[at_ref + i]));
        EXPECT_LE(worst, 6) << "the capture does not end with the song from " << from << " s";
    }

    void wait_ended() {
        int arg = 1;
        ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 30000, &arg));
        EXPECT_EQ(arg, 0);
        drain();
        for (auto& n : notes) EXPECT_NE(n.code, ENG_NOTE_ERROR);
    }
};

TEST_F(OggSeek, ReopenAtAStoredPositionPlaysFromThere) {
    engine_shared.position_s = 4;
    play(song, ENG_CMD_REOPEN);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    EXPECT_GE(engine_shared.position_s.load(), 3);
    wait_ended();
    std::vector<int16_t> got = captured();
    expect_plays_on_from(got, 4);
    // and nothing of the song before the page it landed on
    EXPECT_LE(got.size(), ref.size() - 2 * landing_frame(4));
    EXPECT_GT(landing_frame(4), static_cast<size_t>(kRate) * 3);
}

struct scan_case_t {
    const char* name;
    int wait_s;  // the position reached before the key goes down
    int to_s;    // where the player moved the position while the key was held
};

class OggScan : public OggSeek, public ::testing::WithParamInterface<scan_case_t> {};

TEST_P(OggScan, PlaysOnWhereTheScanStopped) {
    const scan_case_t c = GetParam();
    audio_out_set_capture_paced(true);
    play(song);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    ASSERT_TRUE(wait_for([&] { return engine_shared.position_s >= c.wait_s; }));
    post(ENG_CMD_SCAN, 0, kMusic);
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_PAUSE && !engine_is_busy(); }));
    engine_shared.position_s = c.to_s;
    post(ENG_CMD_SCAN_END, 0, kMusic);
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_PLAY && coproc_audio_running(); }));
    // the position goes on from where the sound goes on (the start of the
    // page the scan landed on, a little before the place it stopped at),
    // never showing a place before that
    int lowest = c.to_s;
    ASSERT_TRUE(wait_for([&] {
        lowest = std::min(lowest, engine_shared.position_s.load());
        return engine_shared.position_s > c.to_s || engine_state_word() == ENG_CMD_STOP;
    }));
    const int landing_ms = static_cast<int>(landing_frame(c.to_s) * 1000 / kRate);
    EXPECT_GE(lowest, (landing_ms - 250) / 1000) << "the position went back before the sound";
    EXPECT_LE(lowest, (landing_ms + 250) / 1000) << "the position is ahead of the sound";
    EXPECT_LT(engine_shared.position_s.load(), kSeconds);
    wait_ended();
    expect_plays_on_from(captured(), c.to_s);
}

INSTANTIATE_TEST_SUITE_P(Directions, OggScan,
                         ::testing::Values(scan_case_t{"forward", 0, 4}, scan_case_t{"backward", 3, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OggSeek, ABRepeatGoesBackToThePointA) {
    audio_out_set_capture_paced(true);
    play(song);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    engine_shared.ab_a_s = 2;
    engine_shared.ab_b_s = 3;
    engine_shared.ab_state = 2;
    ASSERT_TRUE(wait_note(ENG_NOTE_RESTARTED, 10000));
    engine_shared.ab_state = 0;
    wait_ended();
    std::vector<int16_t> got = captured();
    expect_plays_on_from(got, 2);
    // the stretch from A to B was heard twice: more than the song's length came
    // out. The position runs up to a page and the decoder's read-ahead before
    // the sound on Ogg, so how much of the second between A and B is heard
    // again depends on how far the decoding ran ahead: on a busy machine less
    // than half of it.
    EXPECT_GT(got.size(), ref.size());
}

TEST_F(OggSeek, RepeatOnePlaysTheWholeSongAgain) {
    env_set(6, 2);
    play(song);
    ASSERT_TRUE(wait_note(ENG_NOTE_RESTARTED, 10000));
    env_set(6, 0);
    wait_ended();
    std::vector<int16_t> got = captured();
    ASSERT_GE(got.size(), 2 * ref.size());
    expect_plays_on_from(got, 0);
}

// A ten-second jump back (the movie player's left key, the engine's trick
// path): what the plug-in still held of the place left is not played after
// the jump, and the position goes on from the landing place, never from the
// place left.
TEST_F(OggSeek, JumpBackCountsFromWhereTheSoundGoesOn) {
    const std::string src = dir + "/long.wav";
    ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 -e signed '" + src + "' synth 16 sine 200-3000 pinknoise vol 0.5 2>/dev/null"), 0);
    ASSERT_EQ(sh("oggenc -Q -q 5 '" + src + "' -o '" + dir + "/hdd/long.ogg'"), 0);
    audio_out_set_capture_paced(true);
    play("/mnt/hdd/long.ogg");
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    ASSERT_TRUE(wait_for([] { return engine_shared.position_s >= 12; }, 20000)) << engine_shared.position_s.load();
    post(ENG_CMD_JUMP_BACK);
    ASSERT_TRUE(wait_for([] { return engine_shared.position_s <= 5; }, 4000)) << engine_shared.position_s.load();
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_PLAY && coproc_audio_running(); }));
    // and it stays there while the song plays on from the landing place
    const auto played = coproc_audio_bytes_played();
    ASSERT_TRUE(wait_for([&] { return coproc_audio_bytes_played() > played + 44100u * 4u; }, 8000));
    EXPECT_LE(engine_shared.position_s.load(), 7);
    post(ENG_CMD_STOP);
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
}

}  // namespace
