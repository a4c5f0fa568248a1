// DMB television recordings (transport streams with MPEG-4 systems, H.264 and
// MPEG audio, written by tools/broadcast/tsmux.py) played end to end through the
// broadcast reader, with a seek; the sound against ffmpeg's decode of the
// Layer II stream that went in, or against the BSAC decoder's own output of
// the BSAC frames that went in.
#include <atomic>

#include "codecs/bsac/bsac_plugin.hpp"
#include "core/app_state.hpp"
#include "tests/engine/harness.hpp"
#include "tools/bsac/bsac_stream.hpp"

using namespace eng_test;

extern stream_reader_t dmb_reader;

namespace {

class PlayDmb : public EngineRun {
protected:
    // The broadcast reader's opens, counted as the engine thread makes them
    // (the engine may have closed the reader again before a test looks).
    static std::atomic<int>& dmb_opens() {
        static std::atomic<int> n{0};
        return n;
    }
    static inline int (*real_open)(media_object_t*, int, void*) = nullptr;
    // The video kind the reader found, taken on the engine thread as it opens
    // (the engine clears its own word again when the stream ends).
    static std::atomic<int>& opened_video_kind() {
        static std::atomic<int> k{VKIND_NONE};
        return k;
    }
    static int counting_open(media_object_t* m, int arg, void* eof) {
        ++dmb_opens();
        int r = real_open(m, arg, eof);
        opened_video_kind() = engine_video_cfg.kind;
        return r;
    }
    void SetUp() override {
        real_open = dmb_reader.open;
        dmb_reader.open = counting_open;
        dmb_opens() = 0;
        opened_video_kind() = VKIND_NONE;
        EngineRun::SetUp();
    }
    void TearDown() override {
        EngineRun::TearDown();
        dmb_reader.open = real_open;
    }
    std::string mp2;
    // A recording of `seconds` on the disk; returns its device path.
    std::string make_recording(const char* name, double seconds, const std::string& extra = "") {
        std::string s = std::to_string(seconds);
        mp2 = dir + "/in.mp2";
        EXPECT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -t " + s +
                     " -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 30 -bf 0 '" + dir + "/v.h264'"),
                  0);
        EXPECT_EQ(sh("ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=48000,aformat=channel_layouts=stereo' -t " + s +
                     " -c:a mp2 -b:a 128k -f mp2 '" + mp2 + "'"),
                  0);
        EXPECT_EQ(sh("python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/broadcast/tsmux.py' dmb --video '" + dir +
                     "/v.h264' --mp2 '" + mp2 + "' -o '" + dir + "/hdd/" + name + "' " + extra),
                  0);
        return std::string("/mnt/hdd/") + name;
    }
};

TEST_F(PlayDmb, RecordingPlaysWithItsSound) {
    std::string path = make_recording("a.dmb", 3.0);
    play(path);
    int arg = 1;
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 8000, &arg))
        << "status " << (notes.empty() ? 0 : notes.back().code) << "/" << (notes.empty() ? 0 : notes.back().arg);
    EXPECT_EQ(arg, 0);
    EXPECT_EQ(dmb_opens().load(), 1) << "the broadcast reader opened the recording";
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 20000, &arg));
    // the H.264 pictures reached the coprocessor and were shown (3 s at 30 a second)
    EXPECT_GE(coproc_video_frames_shown() + coproc_video_frames_dropped(), 60u);
    std::vector<int16_t> got = captured();
    ASSERT_EQ(sh("ffmpeg -v error -y -i '" + mp2 + "' -c:a pcm_s16le '" + dir + "/ref.wav'"), 0);
    std::vector<int16_t> ref = read_wav16(dir + "/ref.wav");
    ASSERT_GT(got.size(), ref.size() / 2);
    lag_match_t m = align_stereo(got, ref, 4096);
    // The fixed-point decoder against ffmpeg's floating-point one.
    EXPECT_GE(m.below_db(), 40.0) << "lag " << m.lag << " rms " << m.rms;
    EXPECT_LE(m.worst, 256) << "lag " << m.lag;
}

// The BSAC sound of a television recording is the decoder's output of the
// same frames (as bsac_decode gives it), the mono stream in both channels. The
// recording of a DMB radio service (sound without pictures) is refused: the
// broadcast reader opens only a program with pictures and sound.
struct bsac_case_t {
    const char* stream;
    bool video;
};

class PlayDmbBsac : public PlayDmb, public testing::WithParamInterface<bsac_case_t> {};

TEST_P(PlayDmbBsac, RecordingPlaysTheDecodersSound) {
    const std::string name = GetParam().stream;
    std::string base = std::string(TEST_FIXTURES) + "/bsac/" + name;
    std::string file = (GetParam().video ? "tv_" : "radio_") + name + ".dmb";
    std::string video;
    if (GetParam().video) {
        ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 6.6 -c:v libx264 "
                     "-profile:v baseline -pix_fmt yuv420p -g 30 -bf 0 '" + dir + "/v.h264'"),
                  0);
        video = " --video '" + dir + "/v.h264'";
    }
    ASSERT_EQ(sh("python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/broadcast/tsmux.py' dmb" + video + " --bsac '" +
                 base + "' -o '" + dir + "/hdd/" + file + "'"),
              0);
    // The reference: the frames through the decoder as bsac_decode runs it.
    std::vector<std::vector<uint8_t>> units;
    ASSERT_TRUE(bsactool::split_units(bsactool::read_file(base + ".frames"), units));
    std::vector<uint8_t> asc_bytes = bsactool::read_file(base + ".asc");
    bsac_asc_t asc{};
    ASSERT_EQ(bsac_parse_asc(asc_bytes.data(), static_cast<int>(asc_bytes.size()), &asc), 0);
    static bsac_decoder_t dec;
    static bsac_storage_t store;
    // The plug-in decodes the layers up to its bit-rate class; a recording's
    // audio record gives no rate in the class's range, so the class is the
    // lowest one (32 kbit/s a channel).
    bsac_open_with(&dec, &store, asc.channels, asc.rate_index, bsac_plugin_decode_kbps(0));
    std::vector<int16_t> pcm, ref;
    for (const auto& u : units) ASSERT_EQ(bsactool::decode_unit(&dec, u, asc.channels, pcm), 0);
    for (size_t i = 0; i < pcm.size(); i += static_cast<size_t>(asc.channels)) {
        ref.push_back(pcm[i]);
        ref.push_back(pcm[i + static_cast<size_t>(asc.channels) - 1]);
    }
    play("/mnt/hdd/" + file);
    int arg = 1;
    if (!GetParam().video) {
        ASSERT_TRUE(wait_note(ENG_NOTE_ERROR, 30000, &arg));
        EXPECT_LT(arg, 0);
        EXPECT_EQ(dmb_opens().load(), 1) << "the broadcast reader was asked to open the recording";
        return;
    }
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 8000, &arg))
        << "status " << (notes.empty() ? 0 : notes.back().code) << "/" << (notes.empty() ? 0 : notes.back().arg);
    EXPECT_EQ(arg, 0);
    EXPECT_EQ(dmb_opens().load(), 1) << "the broadcast reader opened the recording";
    EXPECT_EQ(opened_video_kind().load(), GetParam().video ? VKIND_H264 : VKIND_NONE);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 30000, &arg));
    std::vector<int16_t> got = captured();
    ASSERT_GT(got.size(), ref.size() / 2);
    lag_match_t m = align_stereo(got, ref, 4096);
    // The fixed-point decoder against ffmpeg's floating-point one.
    EXPECT_GE(m.below_db(), 40.0) << "lag " << m.lag << " rms " << m.rms;
    EXPECT_LE(m.worst, 256) << "lag " << m.lag;
}

INSTANTIATE_TEST_SUITE_P(Streams, PlayDmbBsac,
                         testing::Values(bsac_case_t{"bsac_48k_stereo_64k_long", true},
                                         bsac_case_t{"bsac_44k_mono_48k", true},
                                         bsac_case_t{"bsac_48k_stereo_64k_long", false},
                                         bsac_case_t{"bsac_44k_mono_48k", false}),
                         [](const testing::TestParamInfo<bsac_case_t>& i) {
                             return std::string(i.param.video ? "Tv_" : "Radio_") + i.param.stream;
                         });

TEST_F(PlayDmb, SeekInARecording) {
    std::string path = make_recording("b.dmb", 12.0);
    play(path, ENG_CMD_OPEN, APP_MOVIE);
    int arg = 1;
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 8000, &arg));
    ASSERT_TRUE(wait_for([] { return engine_shared.position_s.load() >= 1; }, 8000));
    post(ENG_CMD_JUMP_FWD, 0, APP_MOVIE);  // ten seconds on, or two before the end
    ASSERT_TRUE(wait_for([] { return engine_shared.position_s.load() >= 9; }, 8000));
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 20000, &arg));
}

// A scan held past the end of a paused recording ends two seconds before its
// end: both position words hold that place, not the place the key reached.
TEST_F(PlayDmb, ScanPastTheEndOfAPausedRecording) {
    std::string path = make_recording("c.dmb", 12.0);
    play(path, ENG_CMD_OPEN, APP_MOVIE);
    int arg = 1;
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 8000, &arg));
    ASSERT_TRUE(wait_for([] { return engine_shared.position_s.load() >= 1; }, 8000));
    post(ENG_CMD_PAUSE, 0, APP_MOVIE);
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_PAUSE && engine_pause_state() != 0; }));
    post(ENG_CMD_SCAN, 0, APP_MOVIE);
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_PAUSE && !engine_is_busy(); }));
    const int dur = engine_shared.duration_s;
    ASSERT_GT(dur, 2);
    // the movie player moved the place past the end while the key was held
    engine_shared.position_s = dur + 20;
    engine_shared.position_ms = 0;
    post(ENG_CMD_SCAN_END, 0, APP_MOVIE);
    ASSERT_TRUE(wait_for([] { return engine_shared.position_ms.load() != 0; }));
    EXPECT_EQ(engine_shared.position_s.load(), dur - 2);
    EXPECT_EQ(engine_shared.position_ms.load(), (dur - 2) * 1000);
    EXPECT_EQ(engine_state_word(), ENG_CMD_PAUSE);
}

}  // namespace
