// The command protocol: pause and resume, reopen at a position, stops, exit,
// jumps, speed and pitch correction, and commands posted while busy.
#include <cmath>
#include <future>

#include "shell/startup/system_device.hpp"
#include "core/app_state.hpp"
#include "core/sysdev.hpp"
#include "core/env_store.hpp"
#include "core/volume.hpp"
#include "apps/system/app_players.hpp"
#include "platform/sysdev_abi.hpp"
#include "platform/sysdev_sim.hpp"
#include "tests/engine/harness.hpp"
#include "tests/engine/sysdev_link_guard.hpp"

using namespace eng_test;

namespace {

constexpr int kMusic = 2;

bool has_note(const std::vector<note_t>& notes, int code) {
    for (auto& n : notes)
        if (n.code == code) return true;
    return false;
}

// Frequency of the left channel from its zero crossings, over [from, to) frames.
double frequency(const std::vector<int16_t>& s, int rate, size_t from, size_t to) {
    size_t frames = s.size() / 2;
    if (to > frames) to = frames;
    int crossings = 0;
    // A sample of 0 counts as positive, so -1, 0, 1 is one crossing and not two.
    for (size_t i = from + 1; i < to; ++i)
        if ((s[2 * (i - 1)] < 0) != (s[2 * i] < 0)) ++crossings;
    // A cycle crosses zero twice: 2000 crossings in 44100 frames at 44100 Hz give 2000 / 2 * 44100
    // / 44100 = 1000 Hz.
    return crossings / 2.0 * rate / static_cast<double>(to - from);
}

TEST_F(EngineRun, PauseHoldsOutputAndResumeLosesNothing) {
    // The paced capture takes the sound at playing speed; unpaced it would take it at once, and
    // the two-second tone could be over before the pause arrives.
    audio_out_set_capture_paced(true);
    play(put("sine1k_2s.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    ASSERT_TRUE(wait_for([] { return engine_shared.position_ms.load() > 150; }));
    post(ENG_CMD_PAUSE);
    ASSERT_TRUE(wait_for([] { return engine_pause_state() == 1 && !coproc_audio_running(); }));
    EXPECT_EQ(engine_is_busy(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint64_t held = coproc_audio_bytes_played();
    int32_t pos = engine_shared.position_ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(coproc_audio_bytes_played(), held);
    EXPECT_EQ(engine_shared.position_ms.load(), pos);
    EXPECT_GT(pos, 100);
    int16_t bands[10];
    EXPECT_EQ(engine_read_spectrum(bands), 1);
    for (int16_t b : bands) EXPECT_EQ(b, -52);
    post(ENG_CMD_PLAY);
    ASSERT_TRUE(wait_for([] { return coproc_audio_running(); }));
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 8000));
    EXPECT_FALSE(has_note(notes, ENG_NOTE_ERROR));
    EXPECT_EQ(captured(), reference("sine1k_2s.wav"));
}

// The equaliser goes to the coprocessor after the audio start, both when
// playback starts and when it resumes from a pause.
TEST_F(EngineRun, EqualiserIsSentAfterTheAudioStart) {
    audio_out_set_capture_paced(true);
    // Where the first equaliser record and the first audio start lie among the
    // requests from `from` on; npos for one not seen.
    struct seen_t {
        size_t start, eq;
    };
    auto order_from = [](size_t from) {
        std::vector<uint32_t> o = coproc_request_order();
        seen_t s{std::string::npos, std::string::npos};
        for (size_t i = from; i < o.size(); ++i) {
            if (o[i] == DEC_AUDIO_START && s.start == std::string::npos) s.start = i;
            if (o[i] == DEC_EQ_SET && s.eq == std::string::npos) s.eq = i;
        }
        return s;
    };
    // The mark leaves out requests made while the engine started up. It is taken again before the
    // resume, so that the first start and equaliser record cannot stand in for the second pair.
    size_t mark = coproc_request_order().size();
    play(put("sine1k_2s.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    ASSERT_TRUE(wait_for([&] { return order_from(mark).eq != std::string::npos; }));
    seen_t s = order_from(mark);
    // A start that was not seen is npos, the largest value, so this also fails when the equaliser
    // record came without a start.
    EXPECT_LT(s.start, s.eq);
    post(ENG_CMD_PAUSE);
    ASSERT_TRUE(wait_for([] { return engine_pause_state() == 1 && !coproc_audio_running(); }));
    mark = coproc_request_order().size();
    post(ENG_CMD_PLAY);
    ASSERT_TRUE(wait_for([&] { return order_from(mark).eq != std::string::npos; }));
    s = order_from(mark);
    EXPECT_LT(s.start, s.eq);
    post(ENG_CMD_STOP);
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
}

TEST_F(EngineRun, ReopenPlaysFromTheStoredPosition) {
    std::string path = put("sweep_14s.wav");
    // play writes the path and clears open_progress but leaves position_s alone, so the stored
    // position has to be set before it.
    engine_shared.position_s = 5;
    play(path, ENG_CMD_REOPEN);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    EXPECT_GE(engine_shared.position_s.load(), 5);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 20000));
    std::vector<int16_t> ref = reference("sweep_14s.wav");
    // The file has 8000 stereo frames a second: 5 * 8000 * 2 = 80000 samples are cut from the
    // front of the reference, and the rest must match exactly.
    std::vector<int16_t> want(ref.begin() + 5 * 8000 * 2, ref.end());
    EXPECT_EQ(captured(), want);
}

TEST_F(EngineRun, FlacReopenSeeksToWholeSeconds) {
    std::string path = put("sweep_4s.flac");
    engine_shared.position_s = 2;
    play(path, ENG_CMD_REOPEN);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 20000));
    std::vector<int16_t> ref = reference("sweep_4s.flac");
    // At 22050 Hz two seconds are 2 * 22050 * 2 = 88200 samples. A seek that landed on a FLAC
    // block boundary beside the whole second would shift the sound and fail.
    std::vector<int16_t> want(ref.begin() + 2 * 22050 * 2, ref.end());
    EXPECT_EQ(captured(), want);
}

struct stop_case_t {
    int code;
    bool keeps_position;
};

class StopCode : public EngineRun, public ::testing::WithParamInterface<stop_case_t> {};

TEST_P(StopCode, StopsWithoutNotifying) {
    audio_out_set_capture_paced(true);
    play(put("sine1k_2s.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    // A position of at least 1 is needed here: at 0, a kept position could not be told from a
    // cleared one below.
    ASSERT_TRUE(wait_for([] { return engine_shared.position_s >= 1; }));
    post(GetParam().code);
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP && !engine_is_busy(); }));
    EXPECT_TRUE(wait_for([] { return !coproc_audio_running(); }));
    EXPECT_EQ(engine_play_state(), PLAY_STOPPED);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drain();
    EXPECT_FALSE(has_note(notes, ENG_NOTE_ENDED));
    EXPECT_FALSE(has_note(notes, ENG_NOTE_ERROR));
    EXPECT_EQ(engine_shared.position_s.load() != 0, GetParam().keeps_position);
    // a second stop while stopped changes nothing and posts nothing
    post(ENG_CMD_STOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drain();
    EXPECT_EQ(engine_state_word(), ENG_CMD_STOP);
    // notes is not cleared in this test, so the single entry is the one posted when play started.
    EXPECT_EQ(notes.size(), 1u);  // only 5021
}

INSTANTIATE_TEST_SUITE_P(Codes, StopCode, ::testing::Values(stop_case_t{ENG_CMD_STOP, false}, stop_case_t{ENG_CMD_STOP_KEEP, true}));

struct notify_stop_t {
    int code;
    int note;
};

class NotifyingStop : public EngineRun, public ::testing::WithParamInterface<notify_stop_t> {};

TEST_P(NotifyingStop, PostsItsAnswer) {
    audio_out_set_capture_paced(true);
    play(put("sine1k_2s.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    post(GetParam().code);
    // wait_note writes arg only when it finds the note; starting from -99 keeps the check for 0
    // from passing on the initial value.
    int arg = -99;
    ASSERT_TRUE(wait_note(GetParam().note, 3000, &arg));
    EXPECT_EQ(arg, 0);
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
}

INSTANTIATE_TEST_SUITE_P(Codes, NotifyingStop,
                         ::testing::Values(notify_stop_t{ENG_CMD_STOP_END, ENG_NOTE_ENDED},
                                           notify_stop_t{ENG_CMD_STOP_5025, ENG_NOTE_STOPPED_5025},
                                           notify_stop_t{ENG_CMD_STOP_5030, ENG_NOTE_STOPPED_5030}));

TEST_F(EngineRun, ExitEndsTheThread) {
    play(put("wav16_mono_22k.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    post(ENG_CMD_EXIT, -1);
    // The join runs in another thread so that it can be waited for with a limit. Once joined, the
    // engine thread is no longer joinable, and TearDown sends no second exit.
    auto done = std::async(std::launch::async, [this] { engine.join(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(engine_is_exiting(), 1);
    EXPECT_EQ(engine_is_busy(), 0);
}

TEST_F(EngineRun, JumpsMoveTenSeconds) {
    audio_out_set_capture_paced(true);
    play(put("sweep_14s.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    post(ENG_CMD_JUMP_FWD);
    // From near 0 the jump lands at 10 or later; the jump back from there lands near 0, with room
    // up to 4 for sound played in between. The play state is awaited between them so that the
    // second jump also starts from playing.
    ASSERT_TRUE(wait_for([] { return engine_shared.position_s >= 10; }, 4000)) << engine_shared.position_s.load();
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_PLAY; }));
    post(ENG_CMD_JUMP_BACK);
    ASSERT_TRUE(wait_for([] { return engine_shared.position_s <= 4; }, 4000)) << engine_shared.position_s.load();
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_PLAY && coproc_audio_running(); }));
    post(ENG_CMD_STOP);
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
    EXPECT_FALSE(has_note(notes, ENG_NOTE_ERROR));
}

struct speed_case_t {
    int percent;
    int pitch;
    double length_ratio;  // output frames per input frame
    double hz;            // pitch of the 1 kHz tone in the output
};

class Speed : public EngineRun, public ::testing::WithParamInterface<speed_case_t> {};

TEST_P(Speed, ChangesLengthAndKeepsPitchWhenCorrected) {
    const speed_case_t& c = GetParam();
    // The settings are posted as the music client, the sender that play uses by default. The open
    // is queued behind them and commands are taken in order, so both are in force before the file
    // starts.
    post(ENG_CMD_PITCH, c.pitch, kMusic);
    post(ENG_CMD_SPEED, c.percent, kMusic);
    ASSERT_TRUE(wait_for([&] { return engine_speed_in_force() == c.percent || engine_client() == kMusic; }));
    play(put("sine1k_2s.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 20000));
    EXPECT_EQ(engine_pitch_correction(), c.pitch);
    std::vector<int16_t> got = captured();
    double in_frames = 2 * 44100.0;
    // At 70 percent the 88200 input frames become about 126000, a ratio of 1.4286; the tolerance
    // of 0.01 is 882 frames.
    EXPECT_NEAR(got.size() / 2 / in_frames, c.length_ratio, 0.01);
    double f = frequency(got, 44100, 8820, got.size() / 2 - 4410);
    EXPECT_NEAR(f, c.hz, c.hz * 0.03) << c.percent << "% pitch " << c.pitch;
}

// The length ratio is 100 / percent with or without correction. Only the tone differs: at 150
// percent 1000 Hz becomes 1500 uncorrected and stays 1000 when corrected.
INSTANTIATE_TEST_SUITE_P(Cases, Speed,
                         ::testing::Values(speed_case_t{70, 0, 10.0 / 7, 700}, speed_case_t{70, 1, 10.0 / 7, 1000},
                                           speed_case_t{150, 0, 2.0 / 3, 1500}, speed_case_t{150, 1, 2.0 / 3, 1000},
                                           speed_case_t{120, 1, 5.0 / 6, 1000}, speed_case_t{100, 1, 1.0, 1000}));

TEST_F(EngineRun, CommandsPostedWhileBusyAreTakenInOrder) {
    std::string a = put("wav16_mono_22k.wav");
    std::string b = put("wav8_stereo_11k.wav");
    play(a);
    // the engine is busy opening: this command must still be seen
    post(ENG_CMD_STOP);
    // play sets open_progress to 0, so a value above it shows that the open was taken up; the stop
    // state alone could be the one from before the open.
    ASSERT_TRUE(wait_for([] {
        return engine_shared.open_progress > 0 && engine_state_word() == ENG_CMD_STOP && !engine_is_busy();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drain();
    EXPECT_FALSE(has_note(notes, ENG_NOTE_STARTED));
    EXPECT_FALSE(coproc_audio_running());
    play(b);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 10000));
    EXPECT_EQ(engine_state_word(), ENG_CMD_STOP);
}

// Pause and play posted back to back while the engine plays: the pause is
// taken at the next turn, and the play, still queued when the engine goes to
// sleep in the pause, wakes it. The song plays on to its end.
TEST_F(EngineRun, APlayQueuedBehindAPauseWakesTheEngine) {
    audio_out_set_capture_paced(true);
    play(put("sine1k_2s.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    ASSERT_TRUE(wait_for([] { return engine_shared.position_ms.load() > 150; }));
    ASSERT_EQ(engine_is_busy(), 1);
    post(ENG_CMD_PAUSE);
    post(ENG_CMD_PLAY);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 8000)) << "state " << engine_state_word();
    EXPECT_FALSE(has_note(notes, ENG_NOTE_ERROR));
}

TEST_F(EngineRun, OpenFailuresAreNotified) {
    // Three ways to fail follow: a RIFF header with no valid chunks after it, a file that does not
    // exist, and a good WAV under the extension .ogx. Each gives a negative argument with the
    // error note.
    sh("printf 'RIFF....WAVEjunk' > '" + dir + "/hdd/bad.wav'");
    play("/mnt/hdd/bad.wav");
    int arg = 0;
    ASSERT_TRUE(wait_note(ENG_NOTE_ERROR, 5000, &arg));
    EXPECT_LT(arg, 0);
    // Each open waits for its own error: the note of the one before must not
    // count, or the next path is written while the engine still reads this one.
    notes.clear();
    play("/mnt/hdd/missing.wav");
    ASSERT_TRUE(wait_note(ENG_NOTE_ERROR, 5000, &arg));
    EXPECT_LT(arg, 0);
    sh("cp '" + fixture("wav16_mono_22k.wav") + "' '" + dir + "/hdd/song.ogx'");
    notes.clear();
    play("/mnt/hdd/song.ogx");
    ASSERT_TRUE(wait_note(ENG_NOTE_ERROR, 5000, &arg));
    EXPECT_LT(arg, 0);
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
    EXPECT_EQ(engine_current_reader(), nullptr);
}

TEST_F(EngineRun, PostToAMissingQueueFails) {
    EXPECT_LT(engine_post(ENG_MSG_TYPE_CMD, kMusic, ENG_CMD_STOP, 0, -1), 0);
}

TEST_F(EngineRun, CommandWaitReturnsAtOnceWhenIdleAndClearsAbort) {
    engine_shared.abort = 1;
    auto t0 = std::chrono::steady_clock::now();
    engine_command_wait(-1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(engine_shared.abort.load(), 0);
}

}  // namespace

namespace {

TEST_F(EngineRun, ABRepeatRestartsAtThePointA) {
    audio_out_set_capture_paced(true);
    play(put("sine1k_2s.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    // The points are written before the state: the engine runs in its own thread and could
    // otherwise see state 2 while the old points are still there.
    engine_shared.ab_a_s = 0;
    engine_shared.ab_b_s = 1;
    engine_shared.ab_state = 2;
    ASSERT_TRUE(wait_note(ENG_NOTE_RESTARTED, 4000));
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_PLAY; }));
    EXPECT_LT(engine_shared.position_s.load(), 1);
    // With the repeat still on, playback would go back to 0 each time it reached second 1, and the
    // end would not come.
    engine_shared.ab_state = 0;
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 5000));
    EXPECT_FALSE(has_note(notes, ENG_NOTE_ERROR));
}

TEST_F(EngineRun, MusicScanHoldsThenSeeks) {
    audio_out_set_capture_paced(true);
    play(put("sweep_14s.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    post(ENG_CMD_SCAN, 0, kMusic);
    // The scan command leaves the engine idle in the pause state, so the position can be written
    // from here without playback moving it on.
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_PAUSE && !engine_is_busy(); }));
    // the music player moves the position while the user holds the key
    engine_shared.position_s = 9;
    post(ENG_CMD_SCAN_END, 0, kMusic);
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_PLAY && coproc_audio_running(); }));
    EXPECT_TRUE(wait_for([] { return engine_shared.position_s >= 9; }));
    EXPECT_LT(engine_shared.position_s.load(), 12);
    post(ENG_CMD_STOP);
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
}

}  // namespace

int env_set(int slot, int value);  // the settings store (core)

namespace {

TEST_F(EngineRun, RepeatModeRestartsTheMusicFile) {
    // Slot 6 of the settings store holds the repeat mode: 2 starts the file again at its end, 0
    // lets it end. It is set back only after a restart has been seen.
    env_set(6, 2);
    play(put("wav16_mono_22k.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_RESTARTED, 5000));
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_PLAY; }));
    env_set(6, 0);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 5000));
    EXPECT_FALSE(has_note(notes, ENG_NOTE_ERROR));
    // every restart played the file again from its start
    std::vector<int16_t> got = captured();
    std::vector<int16_t> ref = reference("wav16_mono_22k.wav");
    // The number of restarts depends on how soon the engine sees the 0, so the test asks for at
    // least two passes and compares just the last one. The sizes are in samples, memcmp's length
    // in bytes.
    ASSERT_GE(got.size(), 2 * ref.size());
    EXPECT_EQ(0, memcmp(got.data() + got.size() - ref.size(), ref.data(), ref.size() * 2));
}

TEST_F(EngineRun, JumpsWhilePausedStayPausedUntilPlay) {
    audio_out_set_capture_paced(true);
    play(put("sweep_14s.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    post(ENG_CMD_PAUSE);
    ASSERT_TRUE(wait_for([] { return engine_pause_state() == 1 && !coproc_audio_running(); }));
    // Two jumps of ten seconds would pass the end of the 14-second file, so the position is
    // expected near the end, at 13 or later, with the engine still paused.
    post(ENG_CMD_JUMP_FWD);
    post(ENG_CMD_JUMP_FWD);
    ASSERT_TRUE(wait_for([] { return engine_shared.position_s >= 13 && engine_state_word() == ENG_CMD_PAUSE; }, 6000))
        << engine_shared.position_s.load() << " " << engine_state_word();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The pause state is 2 after a jump in the pause, where the plain pause above gave 1.
    EXPECT_EQ(engine_pause_state(), 2);
    EXPECT_FALSE(coproc_audio_running());
    post(ENG_CMD_PLAY);
    // the engine resumes the decoders first, then clears its pause state
    ASSERT_TRUE(wait_for([] { return coproc_audio_running() && engine_pause_state() == 0; }))
        << "pause state " << engine_pause_state();
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 5000));
}

TEST_F(EngineRun, MovieSettingsWhilePlaying) {
    audio_out_set_capture_paced(true);
    play(put("sine1k_2s.wav"), ENG_CMD_OPEN, 1);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    // Sender 1 is the movie client, here with a sound file. The pitch is posted last and commands
    // are taken in order, so once it reads 1 the speed has been taken too.
    post(ENG_CMD_SPEED, 120, 1);
    post(ENG_CMD_PITCH, 1, 1);
    ASSERT_TRUE(wait_for([] { return engine_pitch_correction() == 1; }));
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_PLAY && coproc_audio_running(); }, 3000));
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 8000));
    EXPECT_FALSE(has_note(notes, ENG_NOTE_ERROR));
    engine_set_movie_speed(100);
}

}  // namespace

// After a recorder's stop with 1345 or 5030 and at the engine's exit with the
// recorder as its client, the engine asks the system device for input 3
// (request 16 with 3); other stops and other clients do not.
TEST_F(EngineRun, RecorderStopsAndExitSelectInputThree) {
    // Made before the link is opened, since it stores the fade state when it is constructed and
    // puts that back at the end of the test.
    sysdev_link_guard link_closed_at_end;
    sysdev_open();  // the engine asks the system-control device
    auto asked = [] {
        for (const sysdev_log_entry_t& e : plat_sysdev_log())
            if (e.kind == 'q' && e.number == SYSREQ_INPUT && e.arg == 3) return true;
        return false;
    };
    struct Row {
        int code, client;
        bool asks;
    } rows[] = {
        {ENG_CMD_REC_STOP_ENC, APP_RECORDER, true},
        {ENG_CMD_STOP_5030, APP_RECORDER, true},
        {ENG_CMD_STOP_5025, APP_RECORDER, false},
        {ENG_CMD_STOP_END, APP_RECORDER, false},
        {ENG_CMD_REC_STOP_ENC, APP_MUSIC, false},
        {ENG_CMD_STOP_5030, APP_MOVIE, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " from " + std::to_string(r.client));
        plat_sysdev_clear_log();
        // Without this the 5025 answer to the row before would end the wait below at once, before
        // this row's command was taken.
        notes.clear();
        post(r.code, 0, r.client);
        // Commands are taken in order: once the next one is answered, this one is done.
        post(ENG_CMD_STOP_5025, 0, APP_MUSIC);
        ASSERT_TRUE(wait_note(ENG_NOTE_STOPPED_5025));
        EXPECT_EQ(asked(), r.asks);
    }
    for (int client : {APP_MUSIC, APP_RECORDER}) {
        SCOPED_TRACE(client);
        plat_sysdev_clear_log();
        post(ENG_CMD_EXIT, -1, client);
        engine.join();
        EXPECT_EQ(asked(), client == APP_RECORDER);
        // The recorder's pass needs a running engine, so one is started afresh after the music
        // pass. After the recorder's the thread stays joined, and TearDown has nothing to stop.
        if (client == APP_MUSIC) {
            engine_reset_for_tests();
            engine = std::thread([] { engine_thread_main(nullptr); });
            ASSERT_TRUE(wait_for([] { return E.init_done != 0; }));
        }
    }
}

// Volume up pressed as soon as a song plays, while it fades in from 5: the
// setting steps from 20 to 21, as it does later in the song, and is kept; down
// steps back to 20.
TEST_F(EngineRun, VolumeKeyDuringTheFadeInStepsTheSetting) {
    // The setting and the held fade have to be in place before the song starts, which turns the
    // hold into a running fade.
    env_set(ENV_VOLUME, 20);
    volume_set_fade_state(FADE_HOLD);
    audio_out_set_capture_paced(true);
    play(put("sweep_14s.wav"), ENG_CMD_OPEN, APP_MUSIC);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    ASSERT_EQ(volume_get_fade_state(), FADE_RUNNING) << "the fade of the song's start";
    // A step from the faded level, 5, would give 6; 21 shows that the step is made from the
    // setting.
    EXPECT_EQ(app_volume_up(), 21);
    EXPECT_EQ(env_get(ENV_VOLUME), 21);
    EXPECT_EQ(volume_get_fade_state(), FADE_DIRECT);
    EXPECT_EQ(app_volume_down(), 20);
    EXPECT_EQ(env_get(ENV_VOLUME), 20);
    post(ENG_CMD_STOP, 0, APP_MUSIC);
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
}

// A damaged equaliser preset (slot 42 past the seven presets) starts the
// engine with the first preset's bands: the formula would read the effect
// levels after the bands (slots 78 to 82) as bands.
TEST_F(EngineRun, AnEqualiserPresetPastTheSevenStartsWithTheFirst) {
    // The preset is read as the engine starts, so the fixture's engine is ended first and a new
    // one is started on the changed slots.
    post(ENG_CMD_EXIT, -1, 2);
    engine.join();
    std::vector<std::pair<int, int>> kept;
    for (int slot : {42, 43, 44, 45, 46, 47, 78, 79, 80, 81, 82}) kept.emplace_back(slot, env_get(slot));
    struct restore_t {
        // Puts the slots back after an early return from a failed ASSERT as well; the vector is
        // declared before this object and so outlives the reference.
        std::vector<std::pair<int, int>>& kept;
        ~restore_t() {
            for (auto [slot, v] : kept) env_set(slot, v);
        }
    } restore{kept};
    env_set(42, 7);
    // With five bands a preset from slot 43, preset 7 would begin at 43 + 7 * 5 = 78. The first
    // preset holds 1 to 5 and the slots from 78 hold 3, so the two readings give different bands.
    for (int i = 0; i < 5; ++i) env_set(43 + i, i + 1);
    for (int slot = 78; slot <= 82; ++slot) env_set(slot, 3);
    engine_reset_for_tests();
    engine = std::thread([] { engine_thread_main(nullptr); });
    ASSERT_GE(engine_wait_started(), 0);
    eq_record_t eq = eng_eq_get();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(eq.band[i], i + 1) << "band " << i;
    post(ENG_CMD_EXIT, -1, 2);
    engine.join();
    // The slots are put back by hand before the second start, so that the engine takes up the old
    // values; the restore object acts only at the end of the test.
    for (auto [slot, v] : kept) env_set(slot, v);
    engine_reset_for_tests();
    engine = std::thread([] { engine_thread_main(nullptr); });
    ASSERT_GE(engine_wait_started(), 0);
}
