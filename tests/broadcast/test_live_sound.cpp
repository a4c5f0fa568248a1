// DAB radio heard through the whole live path: the simulated USB tuner streams
// the audio sub-channel (Layer II with PAD from tools/broadcast/dabpad.py), the
// tuner pump fills the read-ahead ring, the engine plays it through the
// broadcast reader and the Layer II decoder, and the coprocessor's captured
// sound is compared with ffmpeg's decode of the same frames.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bcast_util.hpp"
#include "broadcast/driver/drv_dmb.hpp"
#include "broadcast/driver/kvusb.hpp"
#include "engine/engine.hpp"
#include "engine/engine_hooks.hpp"
#include "platform/kvusb_sim.hpp"
#include "tests/engine/harness.hpp"

using namespace eng_test;

int env_set(int slot, int value);  // the settings store (core)

namespace {

constexpr int kBroadcastClient = 14;  // the broadcast application's sender id
constexpr int kDabAudioSubchannel = 1;
constexpr size_t kFrame = 1152;  // stereo frames of sound a Layer II frame decodes to

// The captured sound walked one frame's worth at a time against the
// reference. Live reception that falls behind (a busy machine) loses what the
// tuner could not hold: the sound then goes on further into the service, by
// whole frames. Nothing may be repeated, reordered, put in or changed.
struct walk_t {
    size_t blocks = 0, matched = 0, jumps = 0;
    std::vector<std::string> faults;
};

// Whether the block of `got` at frame g is the block of `ref` from frame r
// on: the player's fixed-point decoder against ffmpeg's floating-point one,
// the error 40 dB below the signal and no sample more than 256 off.
bool block_equal(const std::vector<int16_t>& got, size_t g, const std::vector<int16_t>& ref, size_t r) {
    if ((r + kFrame) * 2 > ref.size()) return false;
    double error = 0, signal = 0;
    for (size_t i = 0; i < kFrame * 2; ++i) {
        const int d = got[g * 2 + i] - ref[r * 2 + i];
        if (std::abs(d) > 256) return false;
        error += static_cast<double>(d) * d;
        signal += static_cast<double>(ref[r * 2 + i]) * ref[r * 2 + i];
    }
    return error * 1e4 <= signal + 1e4 * static_cast<double>(kFrame * 2);
}

walk_t walk_capture(const std::vector<int16_t>& got, const std::vector<int16_t>& ref) {
    walk_t w;
    const size_t ref_frames = ref.size() / 2;
    w.blocks = got.size() / 2 / kFrame;
    // Where the capture lies in the reference: a whole number of frames in
    // (reception starts some frames into the service), within a small lag. The
    // decoder starts without the state of the frames before: its first frame
    // differs.
    long offset = -1;  // reference frame of captured frame 0
    size_t start = 0;     // the first captured block that is the service's
    for (size_t b = 0; offset < 0 && b < 2 && b < w.blocks; ++b)
        for (size_t k = 0; offset < 0 && (k + b + 1) * kFrame < ref_frames; ++k)
            for (long lag = -64; lag <= 64 && offset < 0; ++lag) {
                const long r = static_cast<long>(k * kFrame) + lag;
                if (r >= 0 && block_equal(got, b * kFrame, ref, static_cast<size_t>(r) + b * kFrame)) offset = r, start = b;
            }
    if (offset < 0) {
        w.faults.push_back("the capture's start is nowhere in the service");
        return w;
    }
    size_t unmatched = 0;  // blocks since the last that matched
    for (size_t b = start; b < w.blocks; ++b) {
        const size_t g = b * kFrame;
        if (block_equal(got, g, ref, static_cast<size_t>(offset) + g)) {
            if (unmatched > 0)
                w.faults.push_back(std::to_string(unmatched) + " frame(s) changed before frame " + std::to_string(b));
            unmatched = 0;
            ++w.matched;
            continue;
        }
        // A jump forward: the frame further on, after the one whose decoder
        // state the jump broke.
        bool found = false;
        for (size_t skip = 1; !found && static_cast<size_t>(offset) + g + (skip + 1) * kFrame <= ref_frames; ++skip)
            for (size_t after : {size_t(0), size_t(1)})
                if (!found && b + after < w.blocks &&
                        block_equal(got, g + after * kFrame, ref, static_cast<size_t>(offset) + g + (skip + after) * kFrame)) {
                    offset += static_cast<long>(skip * kFrame);
                    ++w.jumps;
                    w.matched += 1;
                    b += after;
                    unmatched = 0;
                    found = true;
                }
        if (!found) ++unmatched;
    }
    if (unmatched > 1) w.faults.push_back("the last " + std::to_string(unmatched) + " frames match nothing");
    return w;
}

// The slideshow mode live DAB hands the broadcast screen when it starts.
std::atomic<int> g_slideshow_mode{-1};

class LiveDabSound : public EngineRun {
protected:
    std::thread pump;
    engine_hooks_t saved_hooks = engine_hooks();
    void SetUp() override {
        // in place before the engine thread starts, as at start-up
        engine_hooks_t h = saved_hooks;
        h.dmb_set_slideshow_mode = [](int mode) { g_slideshow_mode = mode; };
        engine_hooks_set(h);
        g_slideshow_mode = -1;
        env_set(124, 2);
        EngineRun::SetUp();
    }
    // The tuner's ensemble "a" with dab.mp2 (in the test's folder) as its
    // audio sub-channel.
    void make_ensemble() {
        ASSERT_EQ(sh("python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/dab_ensemble/dab_ensemble.py' '" + dir +
                     "/tuner/a' --preset a --seconds 2 --eti-seconds 1 --audio '" + dir + "/dab.mp2' >/dev/null 2>&1"),
                  0);
    }
    // Tunes the ensemble, selects its audio sub-channel, starts the tuner
    // pump and posts the broadcast open.
    void tune_and_play() {
        plat_kvusb_reset();
        ASSERT_TRUE(plat_kvusb_plugged());
        ASSERT_EQ(kvusb_open(), 0);
        kvusb_host_start(1);
        drv_dmb_set_wait_callback([](int, int) { return 0; });
        ASSERT_EQ(drv_dmb_tune(181280, 1), 0);
        ASSERT_GE(drv_dmb_select_service(1, kDabAudioSubchannel, 0), 0);
        drv_dmb_restart_ts();
        pump = std::thread([] { tuner_pump_main(nullptr); });
        play("/.system/dab_match", ENG_CMD_OPEN, kBroadcastClient);
    }
    void TearDown() override {
        if (engine.joinable()) {
            post(ENG_CMD_EXIT, -1, kBroadcastClient);  // the broadcast client's exit wakes the pump, which then ends
            engine.join();
        }
        EngineRun::TearDown();
        if (pump.joinable()) pump.join();
        kvusb_host_start(0);
        kvusb_close();
        engine_hooks_set(saved_hooks);
        env_set(124, 0);
    }
};

TEST_F(LiveDabSound, CapturedSoundEqualsTheDecodedService) {
    // A tone with noise, so that the alignment has one answer.
    ASSERT_EQ(sh("cd '" + dir + "' && ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=48000' -f lavfi -i "
                 "'anoisesrc=r=48000:a=0.05:seed=7' -filter_complex amix=inputs=2,aformat=channel_layouts=stereo -t 4 s.wav"
                 " && twolame --quiet -p -b 128 -s 48000 -R 512 s.wav in.mp2"
                 " && python3 '" + bc_tool("dabpad.py") + "' in.mp2 dab.mp2 --label 'Heard label' --label-repeat 20"),
              0);
    // ffmpeg's PCM does not change with the PAD
    ASSERT_EQ(sh("cd '" + dir + "' && ffmpeg -v error -i in.mp2 -f s16le - | md5sum > a.md5"
                 " && ffmpeg -v error -i dab.mp2 -f s16le - | md5sum > b.md5 && cmp -s a.md5 b.md5"),
              0);
    make_ensemble();
    // The tuner sends the sub-channel in a loop: the reference is three rounds of it.
    ASSERT_EQ(sh("cd '" + dir + "' && cat dab.mp2 dab.mp2 dab.mp2 > loop.mp2 && ffmpeg -v error -y -i loop.mp2 -c:a pcm_s16le ref.wav"), 0);

    tune_and_play();
    int arg = 1;
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 30000, &arg)) << "no start";
    EXPECT_EQ(arg, 0);
    // the start readied the still decoder for the slides and told the screen
    // the stored slideshow mode
    EXPECT_EQ(E.picture_held.load(), 1);
    EXPECT_EQ(g_slideshow_mode.load(), 2);
    // Five seconds played; the position never takes the clock's special
    // values (nothing out yet, waiting for data) for a time.
    int32_t highest = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            const int32_t p = engine_shared.position_ms.load();
            highest = std::max(highest, p);
            return p >= 5000;
        },
        30000))
        << "position " << engine_shared.position_ms.load();
    EXPECT_LT(highest, 60000);
    post(ENG_CMD_STOP, 0, kBroadcastClient);
    ASSERT_TRUE(wait_for([] { return eng_ctl.state.load() == ENG_CMD_STOP; }, 20000));

    std::vector<int16_t> got = captured();
    std::vector<int16_t> ref = read_wav16(dir + "/ref.wav");
    ASSERT_GE(got.size(), 48000u * 2 * 4);
    walk_t w = walk_capture(got, ref);
    for (const std::string& f : w.faults) ADD_FAILURE() << f;
    // what a busy machine may lose, it loses now and then: most of the sound is there
    EXPECT_GE(w.matched * 4, w.blocks * 3) << w.matched << " of " << w.blocks << " frames, " << w.jumps << " jumps";
    EXPECT_LE(w.jumps, w.blocks / 20) << w.matched << " of " << w.blocks << " frames";
}

// Reception lost for some seconds while a DAB service plays: the engine keeps
// playing state, tells the loss once (5023 with -610, whatever the number of
// turns it lasts) and tells the return once (5021).
TEST_F(LiveDabSound, ALostSignalIsToldOnceAndItsReturnOnce) {
    ASSERT_EQ(sh("cd '" + dir + "' && ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=48000' -ac 2 -t 2 s.wav"
                 " && twolame --quiet -p -b 128 -s 48000 -R 512 s.wav in.mp2"
                 " && python3 '" + bc_tool("dabpad.py") + "' in.mp2 dab.mp2 --label 'Lost' --label-repeat 20"),
              0);
    make_ensemble();
    // the lock drops three seconds after it was gained, for five seconds
    ASSERT_EQ(sh("echo 'signal_loss 3000 5000' >> '" + dir + "/tuner/a/ensemble.txt'"), 0);

    tune_and_play();
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 30000)) << "no start";
    auto count = [&](int code) {
        return std::count_if(notes.begin(), notes.end(), [&](const note_t& n) { return n.code == code; });
    };
    // the loss, then the return: a second 5021
    ASSERT_TRUE(wait_for(
        [&] {
            drain();
            return count(ENG_NOTE_STARTED) >= 2;
        },
        60000))
        << count(ENG_NOTE_ERROR) << " losses told";
    EXPECT_EQ(count(ENG_NOTE_ERROR), 1);
    for (const note_t& n : notes)
        if (n.code == ENG_NOTE_ERROR) EXPECT_EQ(n.arg, -610);
    EXPECT_EQ(eng_ctl.state.load(), ENG_CMD_PLAY);
    post(ENG_CMD_STOP, 0, kBroadcastClient);
    ASSERT_TRUE(wait_for([] { return eng_ctl.state.load() == ENG_CMD_STOP; }, 20000));
}

}  // namespace
