// The engine's pieces on their own: speed change, the sound-effect chain, the
// codec and reader registries, equaliser and spectrum, volume and gain offset,
// and the read-ahead ring's disk marks.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shell/startup/system_device.hpp"
#include "core/hdd.hpp"
#include "core/sysdev.hpp"
#include "platform/coproc_abi.hpp"
#include "codecs/ac3/ac3_plugin.hpp"
#include "codecs/bsac/bsac_plugin.hpp"
#include "codecs/flac/flac_plugin.hpp"
#include "codecs/mpa/mpa_plugin.hpp"
#include "codecs/vorbis/vorbis_plugin.hpp"
#include "codecs/wma/wma_plugin.hpp"
#include "engine/engine_internal.hpp"
#include "platform/coproc.hpp"
#include "media/readers/asf_reader.hpp"
#include "media/readers/avi_reader.hpp"
#include "media/readers/ps_reader.hpp"
#include "media/readers/readers.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "tests/engine/sysdev_link_guard.hpp"

namespace {

// ---- speed ----
class SpeedApply : public ::testing::Test {
protected:
    void SetUp() override {
        engine_sw_audio_mode = 1;  // the music speed is in force
        engine_ring.type = 66;
        E.file_flag = 1;
        engine_audio_fmt.channels = 2;
        engine_set_pitch_correction(0);
    }
    void TearDown() override { engine_set_music_speed(100); }
    static std::vector<int16_t> ramp(int frames) {
        std::vector<int16_t> v(static_cast<size_t>(frames) * 2 * 2, 0);  // room for the slow-down
        for (int i = 0; i < frames; ++i) {
            v[2 * i] = static_cast<int16_t>(i * 3 - 1500);
            v[2 * i + 1] = static_cast<int16_t>(-i * 5 + 7);
        }
        return v;
    }
    int apply(int percent, std::vector<int16_t>& v, int bytes, int cap = 0) {
        engine_set_music_speed(percent);
        speed_filter_setup(percent / 100.0f, 2, 44100);
        return speed_apply(reinterpret_cast<uint8_t*>(v.data()), bytes, cap);
    }
};

TEST_F(SpeedApply, FrameCountsOfTheFixedPatterns) {
    struct {
        int percent;
        int out_bytes;
    } cases[] = {{70, 5716}, {80, 5000}, {90, 4448}, {110, 3640}, {120, 3336}, {130, 3080}, {140, 2860}, {150, 2668},
                 {75, 4000}, {100, 4000}};
    for (auto& c : cases) {
        auto v = ramp(1000);
        EXPECT_EQ(apply(c.percent, v, 4000), c.out_bytes) << c.percent << "%";
    }
}

TEST_F(SpeedApply, InsertsAveragesAndSkipsInPattern) {
    auto v = ramp(14);
    auto in = v;
    ASSERT_EQ(apply(70, v, 14 * 4), 20 * 4);
    // frame 1, then the average of frames 1 and 2 (truncated toward 0), then frame 2
    EXPECT_EQ(v[0], in[0]);
    EXPECT_EQ(v[2], static_cast<int16_t>((in[0] + in[2]) / 2));
    EXPECT_EQ(v[3], static_cast<int16_t>((in[1] + in[3]) / 2));
    EXPECT_EQ(v[4], in[2]);
    v = ramp(14);
    ASSERT_EQ(apply(140, v, 14 * 4), 10 * 4);
    // frames 1, 2, 3, 5, 6, 8, 9, 10, 12, 13 are kept
    const int kept[] = {0, 1, 2, 4, 5, 7, 8, 9, 11, 12};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(v[2 * k], in[2 * kept[k]]) << k;
}

TEST_F(SpeedApply, UntouchedAtNormalSpeedAndForLiveBroadcast) {
    auto v = ramp(100);
    auto in = v;
    EXPECT_EQ(apply(100, v, 400), 400);
    EXPECT_EQ(v, in);
    engine_ring.type = 72;
    EXPECT_EQ(apply(150, v, 400), 400);
    EXPECT_EQ(v, in);
}

TEST_F(SpeedApply, PitchFilterRunsEvenWithoutAPattern) {
    engine_set_pitch_correction(1);
    auto v = ramp(1000);
    auto in = v;
    EXPECT_EQ(apply(75, v, 4000), 4000);
    EXPECT_NE(v, in);
}

TEST_F(SpeedApply, OutputStaysWithinTheCapacity) {
    auto v = ramp(1000);
    EXPECT_EQ(apply(70, v, 4000, 4400), 4400);
}

TEST_F(SpeedApply, SettersRefuseOutOfRange) {
    EXPECT_EQ(engine_set_music_speed(120), 1);
    EXPECT_EQ(engine_set_music_speed(69), -1);
    EXPECT_EQ(engine_set_music_speed(151), -1);
    EXPECT_EQ(engine_set_movie_speed(151), -1);
    EXPECT_EQ(engine_speed_in_force(), 120);
}

// ---- sound-effect chain ----
class Sfx : public ::testing::Test {
protected:
    void SetUp() override {
        sfx_reset();
        sfx_set_volume_range(40, 4);
        sfx_set_extra_gain(0);
        sfx_set_levels(0, 0, 0, 0);
        sfx_set_volume(0);
    }
};

TEST_F(Sfx, NothingOnLeavesSamplesUntouched) {
    int32_t s[] = {70000, -70000, 32767, -32768, 5, -5};
    int32_t before[6];
    memcpy(before, s, sizeof s);
    sfx_process(3, s);
    EXPECT_EQ(0, memcmp(before, s, sizeof s));
}

TEST_F(Sfx, SoftClipValues) {
    sfx_set_levels(1, 0, 0, 0);
    int32_t s[] = {32767, 16384, 1000, -1000, 0, -32768};
    sfx_process(3, s);
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], 19456);
    EXPECT_EQ(s[2], 1249);
    EXPECT_EQ(s[3], -1250);  // arithmetic shifts round toward minus infinity
    EXPECT_EQ(s[4], 0);
    EXPECT_EQ(s[5], -32767);
}

TEST_F(Sfx, LevelClassesAndShift) {
    struct {
        int l[4];
        int x;
        int shift;
    } cases[] = {{{0, 3, 0, 0}, 0, 1}, {{0, 0, 5, 0}, 0, 2}, {{0, 0, 0, 2}, 0, 1}, {{1, 0, 0, 0}, 0, 0},
                 {{0, 3, 0, 0}, 1, 2}, {{0, 0, 5, 0}, 1, 3}, {{0, 0, 0, 0}, 1, 1}};
    for (auto& c : cases) {
        sfx_set_extra_gain(c.x);
        sfx_set_levels(c.l[0], c.l[1], c.l[2], c.l[3]);
        EXPECT_EQ(sfx_shift(), c.shift);
    }
}

TEST_F(Sfx, VolumeHeadroom) {
    sfx_set_levels(0, 0, 5, 0);  // G = 2
    EXPECT_EQ(sfx_set_volume(36), 40);
    EXPECT_EQ(sfx_shift(), 1);  // one step given up
    EXPECT_EQ(sfx_set_volume(10), 18);
    EXPECT_EQ(sfx_shift(), 2);
    EXPECT_EQ(sfx_set_volume(45), 18);  // above the maximum: V stays 10
    int32_t s[] = {4000, -4000};
    sfx_set_levels(0, 0, 0, 0);
    sfx_set_extra_gain(1);
    sfx_process(1, s);
    EXPECT_EQ(s[0], 2000);
    EXPECT_EQ(s[1], -2000);
}

// A volume range set below the volume (the debug settings' values) leaves
// the final gain a negative shift: the samples pass unshifted, never shifted
// by a negative count.
TEST_F(Sfx, ARangeBelowTheVolumeLeavesTheSamplesUnshifted) {
    EXPECT_EQ(sfx_set_volume(30), 30);
    sfx_set_volume_range(10, 4);
    sfx_set_extra_gain(1);  // the chain runs: the final gain is applied
    ASSERT_LT(sfx_shift(), 0);
    int32_t s[] = {4000, -4000, 32767, -32768};
    sfx_process(2, s);
    EXPECT_EQ(s[0], 4000);
    EXPECT_EQ(s[1], -4000);
    EXPECT_EQ(s[2], 32767);
    EXPECT_EQ(s[3], -32768);
}

TEST_F(Sfx, FiltersStayBoundedOnFullScaleInput) {
    sfx_set_levels(1, 10, 10, 9);
    std::vector<int32_t> s(2 * 4096);
    for (size_t i = 0; i < s.size(); ++i) s[i] = (i / 2) % 20 < 10 ? 32767 : -32768;
    sfx_process(4096, s.data());
    for (int32_t v : s) {
        ASSERT_LE(v, 32767);
        ASSERT_GE(v, -32768);
    }
}

TEST(Ac3FrameSizes, TableKnownEntriesAndShape) {
    struct {
        unsigned rate, code;
        uint16_t words;
    } known[] = {{0, 0, 64}, {0, 1, 64}, {0, 37, 1280}, {1, 0, 69}, {1, 1, 70}, {1, 8, 139},
                 {1, 37, 1394}, {2, 0, 96}, {2, 37, 1920}, {3, 0, 0}, {0, 38, 0}};
    for (auto& k : known) EXPECT_EQ(engine_ac3_frame_words(k.rate, k.code), k.words) << k.rate << "/" << k.code;
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 1; c < 38; ++c) {
            EXPECT_GE(engine_ac3_frame_words(r, c), engine_ac3_frame_words(r, c - 1));
            if (r != 1 && c % 2) {
                EXPECT_EQ(engine_ac3_frame_words(r, c), engine_ac3_frame_words(r, c - 1));
            }
        }
}

// ---- registries ----
TEST(CodecRegistry, LookupSetsBothPointers) {
    codec_registry_clear();
    ASSERT_EQ(codec_register_all(), 1);
    struct {
        int audio, video, result;
    } cases[] = {{34, 1, 3}, {45, 0, 1}, {99, 12, 2}, {99, 98, 0}, {7, 19, 3}, {44, 16, 3}};
    for (auto& c : cases) {
        EXPECT_EQ(codec_lookup(c.audio, c.video), c.result) << c.audio << "/" << c.video;
        EXPECT_EQ(codec_current_audio() != nullptr, (c.result & 1) != 0);
        EXPECT_EQ(codec_current_video() != nullptr, (c.result & 2) != 0);
        if (codec_current_audio()) {
            EXPECT_EQ(codec_current_audio()->format_id, c.audio);
        }
        if (codec_current_video()) {
            EXPECT_EQ(codec_current_video()->format_id, c.video);
        }
    }
    codec_registry_clear();
}

TEST(CodecRegistry, ThousandRecordsAtMost) {
    codec_registry_clear();
    static codec_plugin_t recs[1001];
    for (int i = 0; i < 1000; ++i) {
        recs[i] = codec_plugin_t{i + 1000, nullptr, 0, nullptr, nullptr, nullptr};
        ASSERT_EQ(codec_register(&recs[i]), 1);
    }
    recs[1000] = codec_plugin_t{5000, nullptr, 0, nullptr, nullptr, nullptr};
    EXPECT_EQ(codec_register(&recs[1000]), -1);
    EXPECT_EQ(codec_lookup(5000, 1999), 2);
    EXPECT_EQ(recs[999].next, nullptr);
    codec_registry_clear();
}

// Start-up registers the 28 records in their fixed order, each with its own
// operations or the stubs of the formats the coprocessor decodes.
TEST(CodecRegistry, RecordsInTheirOrderWithTheirOperations) {
    codec_registry_clear();
    ASSERT_EQ(codec_register_all(), 1);
    using open_fn = int (*)(media_object_t*, audio_format_t*);
    using decode_fn = int (*)(audio_format_t*, const uint8_t*, int, dec_buffer_t*);
    using close_fn = int (*)(media_object_t*);
    ASSERT_EQ(codec_lookup(38, -12345), 1);  // a stub record
    const open_fn so = codec_current_audio()->open;
    const decode_fn sd = codec_current_audio()->decode;
    const close_fn sc = codec_current_audio()->close;
    EXPECT_EQ(so(nullptr, nullptr), 1);
    EXPECT_EQ(sd(nullptr, nullptr, 0, nullptr), 1);
    EXPECT_EQ(sc(nullptr), 1);
    const struct {
        int id;
        open_fn open;
        decode_fn decode;
        close_fn close;
    } rows[] = {{7, ac3_plugin_open, ac3_plugin_decode, sc},
                {38, so, sd, sc},
                {16, so, sd, sc},
                {17, so, sd, sc},
                {18, so, sd, sc},
                {39, so, sd, sc},
                {9, so, sd, sc},
                {45, flac_plugin_open, flac_plugin_decode, flac_plugin_close},
                {3, mpa_plugin_open, mpa_plugin_decode, sc},
                {4, mpa_plugin_open, mpa_plugin_decode, sc},
                {1, so, sd, sc},
                {2, so, sd, sc},
                {10, so, sd, sc},
                {11, so, sd, sc},
                {12, so, sd, sc},
                {25, wma_plugin_open, wma_plugin_decode, wma_plugin_close},
                {26, wma_plugin_open, wma_plugin_decode, wma_plugin_close},
                {27, wma_plugin_open, wma_plugin_decode, wma_plugin_close},
                {28, wma_plugin_open, wma_plugin_decode, wma_plugin_close},
                {13, so, sd, sc},
                {14, so, sd, sc},
                {15, so, sd, sc},
                {19, so, sd, sc},
                {6, vorbis_plugin_open, vorbis_plugin_decode, vorbis_plugin_close},
                {32, so, sd, sc},
                {34, so, pcm_plugin_decode, sc},
                {37, so, sd, sc},
                {44, bsac_plugin_open, bsac_plugin_decode, sc}};
    ASSERT_EQ(codec_lookup(7, -12345), 1);  // the head
    const codec_plugin_t* p = codec_current_audio();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->format_id, r.id);
        EXPECT_EQ(p->open, r.open);
        EXPECT_EQ(p->reserved, 0);
        EXPECT_EQ(p->decode, r.decode);
        EXPECT_EQ(p->close, r.close);
        p = p->next;
    }
    EXPECT_EQ(p, nullptr);
    codec_registry_clear();
}

// Registration stops at the first record refused and keeps the ones before it.
TEST(CodecRegistry, RegisterAllStopsAtTheFirstRefusedRecord) {
    codec_registry_clear();
    static codec_plugin_t recs[990];
    for (int i = 0; i < 990; ++i) {
        recs[i] = codec_plugin_t{i + 1000, nullptr, 0, nullptr, nullptr, nullptr};
        ASSERT_EQ(codec_register(&recs[i]), 1);
    }
    EXPECT_EQ(codec_register_all(), -1);
    // the first ten records (AC-3 .. the second MPEG audio id) went in, MPEG-1 video did not
    EXPECT_EQ(codec_lookup(4, 7), 3);
    EXPECT_EQ(codec_current_audio()->next, nullptr);
    EXPECT_EQ(codec_lookup(1, 45), 2);
    codec_registry_clear();
}

TEST(CodecRegistry, PcmMonoBecomesStereo) {
    const int16_t mono[] = {1, -2, 32767, -32768};
    std::vector<int16_t> out(8, 99);
    dec_buffer_t b{};
    void* low = dec_low_alloc(64);
    ASSERT_NE(low, nullptr);
    ASSERT_TRUE(dec_buffer_set_data(&b, low));
    audio_format_t f{};
    f.channels = 1;
    f.sample_rate = 22050;
    f.bytes_per_sec = 88200;
    EXPECT_EQ(pcm_plugin_decode(&f, reinterpret_cast<const uint8_t*>(mono), 8, &b), 1);
    ASSERT_EQ(b.length, 16u);
    memcpy(out.data(), low, 16);
    EXPECT_EQ(out, (std::vector<int16_t>{1, 1, -2, -2, 32767, 32767, -32768, -32768}));
    EXPECT_EQ(b.sample_rate, 22050);
    EXPECT_EQ(b.bytes_per_sec, 88200);
    f.channels = 2;
    EXPECT_EQ(pcm_plugin_decode(&f, reinterpret_cast<const uint8_t*>(mono), 8, &b), 1);
    EXPECT_EQ(b.length, 8u);
    EXPECT_EQ(0, memcmp(low, mono, 8));
    dec_low_free(low, 64);
}

int nop_open(media_object_t*, int, void*) { return 0; }
int nop_read(media_object_t*, dec_buffer_t*, int*) { return 3; }
int nop_seek(media_object_t*, uint32_t*) { return 0; }
int nop_close(media_object_t*) { return 0; }

TEST(ReaderRegistry, FirstRegisteredWinsAndZeroNeverMatches) {
    reader_registry_clear();
    static stream_reader_t a{{66, 0, 0, 0, 0, 0, 0, 0}, nop_open, nop_read, nop_seek, nop_close, nullptr};
    static stream_reader_t b{{73, 66, 0, 0, 0, 0, 0, 0}, nop_open, nop_read, nop_seek, nop_close, nullptr};
    ASSERT_EQ(reader_register(&a), 1);
    ASSERT_EQ(reader_register(&b), 1);
    int32_t res = 0;
    EXPECT_EQ(reader_find_by_type(66, &res), &a);
    EXPECT_EQ(reader_find_by_type(73, &res), &b);
    EXPECT_EQ(reader_find_by_type(0x100 | 66, &res), &a);  // the low byte counts
    res = 0;
    EXPECT_EQ(reader_find_by_type(0, &res), nullptr);
    EXPECT_LT(res, 0);
    EXPECT_EQ(reader_find_by_type(65, &res), nullptr);
    reader_registry_clear();
}

// Every type code of the player's readers finds its reader, in the order
// they are registered.
TEST(ReaderRegistry, EachTypeCodeFindsItsReader) {
    reader_registry_clear();
    ASSERT_EQ(reader_register_all(), 1);
    struct {
        stream_reader_t* reader;
        std::vector<int> codes;
    } table[] = {{&h264_reader, {212}},
                 {&ps_reader, {14}},
                 {&mpa_reader, {63, 64, 69, 74}},
                 {&asf_reader, {12, 71, 13, 67, 70, 15, 19}},
                 {&avi_reader, {11, 16, 18}},
                 {&ogg_reader, {65}},
                 {&wav_reader, {66}},
                 {&flac_reader, {73}}};
    for (const auto& row : table)
        for (int code : row.codes) {
            int32_t res = 0;
            EXPECT_EQ(reader_find_by_type(code, &res), row.reader) << "type " << code;
        }
    reader_registry_clear();
}

// ---- equaliser, spectrum, volume: against the simulated decoder ----
class Sound : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/engine_unit_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        plat_set_device_root(dir);
        plat_mount_reset();
        coproc_install();
        coproc_reset();
        ASSERT_EQ(engine_devices_open(), 1);
        engine_set_eq_bypass(0);
        sfx_set_extra_gain(0);
        sfx_set_levels(0, 0, 0, 0);
        E.sfx_on = 0;
        E.play_state = PLAY_STOPPED;
        E.pause_state = 0;
        E.muted = 0;
        engine_video_cfg.kind = VKIND_NONE;
    }
    void TearDown() override {
        engine_set_eq_bypass(0);
        E.sfx_on = 0;
        E.play_state = PLAY_STOPPED;
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
    void load() {
        engine_mgr_ioctl(MGR_UNLOAD, nullptr);
        ASSERT_GE(engine_load_program("jpeg_pcm_dec"), 0);
    }
    std::string dir;
};

TEST_F(Sound, EqualiserBandsAreSignedBytes) {
    load();
    EXPECT_EQ(engine_set_equalizer(200, -1, 3, 0, 255), 1);
    eq_record_t r{};
    ASSERT_TRUE(coproc_eq_last(&r));
    EXPECT_EQ(r.band[0], -56);
    EXPECT_EQ(r.band[1], -1);
    EXPECT_EQ(r.band[2], 3);
    EXPECT_EQ(r.band[4], -1);
    EXPECT_EQ(r.enable, 0);  // not the software effect path
    EXPECT_EQ(E.eq_strong.load(), 1);
    EXPECT_EQ(engine_set_equalizer(2, 2, 2, 2, 2), 1);
    EXPECT_EQ(E.eq_strong.load(), 0);
    E.sfx_on = 1;  // the software path with audio only sends enable 1
    EXPECT_EQ(engine_set_equalizer(0, 0, 0, 0, 4), 1);
    ASSERT_TRUE(coproc_eq_last(&r));
    EXPECT_EQ(r.enable, 1);
    EXPECT_EQ(sfx_shift(), 1);  // the strong flag is the chain's extra gain
    EXPECT_EQ(engine_set_equalizer(0, 0, 0, 0, 0), 1);
}

TEST_F(Sound, BypassSendsEnableZeroAndQuietSpectrum) {
    load();
    engine_set_eq_bypass(1);
    EXPECT_EQ(engine_set_equalizer(0, 0, 0, 0, 0), 1);
    eq_record_t r{};
    ASSERT_TRUE(coproc_eq_last(&r));
    EXPECT_EQ(r.enable, 0);
    E.play_state = PLAY_PLAYING;
    int before = coproc_request_count(DEC_SPECTRUM);
    int16_t bands[10];
    EXPECT_EQ(engine_read_spectrum(bands), 1);
    for (int16_t b : bands) EXPECT_EQ(b, -52);
    EXPECT_EQ(coproc_request_count(DEC_SPECTRUM), before);
}

TEST_F(Sound, SpectrumQuietWhenStoppedOrMuted) {
    load();
    ASSERT_EQ(engine_set_equalizer(0, 0, 0, 0, 0), 1);
    int16_t bands[10];
    int before = coproc_request_count(DEC_SPECTRUM);
    EXPECT_EQ(engine_read_spectrum(bands), 1);
    for (int16_t b : bands) EXPECT_EQ(b, -52);
    E.play_state = PLAY_PLAYING;
    E.muted = 1;
    EXPECT_EQ(engine_read_spectrum(bands), 1);
    for (int16_t b : bands) EXPECT_EQ(b, -52);
    EXPECT_EQ(coproc_request_count(DEC_SPECTRUM), before);
    E.muted = 0;
    E.pause_state = 1;  // paused: the play state stays at playing
    EXPECT_EQ(engine_read_spectrum(bands), 1);
    for (int16_t b : bands) EXPECT_EQ(b, -52);
    EXPECT_EQ(coproc_request_count(DEC_SPECTRUM), before);
    E.pause_state = 0;
    EXPECT_EQ(engine_read_spectrum(bands), 1);
    EXPECT_EQ(coproc_request_count(DEC_SPECTRUM), before + 1);
}

TEST_F(Sound, FailedSetMakesTheSpectrumResend) {
    engine_mgr_ioctl(MGR_UNLOAD, nullptr);  // no program: the decoder refuses the record
    E.sfx_on = 1;
    EXPECT_EQ(engine_set_equalizer(1, 0, 0, 0, 0), -1);
    EXPECT_EQ(eng_eq_get().enable, 0);
    load();
    E.play_state = PLAY_PLAYING;
    int sets = coproc_request_count(DEC_EQ_SET);
    int16_t bands[10];
    EXPECT_EQ(engine_read_spectrum(bands), 1);
    for (int16_t b : bands) EXPECT_EQ(b, -52);
    EXPECT_EQ(coproc_request_count(DEC_EQ_SET), sets + 1);
    eq_record_t r{};
    ASSERT_TRUE(coproc_eq_last(&r));
    EXPECT_EQ(r.enable, 1);
    EXPECT_EQ(r.band[0], 1);
    EXPECT_EQ(eng_eq_get().enable, 1);
}

// The volume, equaliser and effect setters only keep the gain offset (the
// feeder puts it in every PCM buffer); none of them sends it to the decoder.
TEST_F(Sound, VolumeEqualiserAndEffectsKeepTheGainOffsetWithoutSendingIt) {
    load();
    sysdev_link_guard link_closed_at_end;
    sysdev_open();  // the volume pair goes to the system-control device
    sfx_set_volume_range(40, 4);
    sfx_set_extra_gain(0);
    E.vol_left = 12;
    E.vol_right = 10;
    struct Case {
        const char* what;
        int sfx_on;
        std::function<int()> set;
        int want_offset;
    };
    const Case cases[] = {
        {"volume, chain on", 1, [] { return engine_set_volume(12, 10); }, 4},
        {"volume, chain off", 0, [] { return engine_set_volume(12, 10); }, 0},
        {"effect levels", 1, [] { return engine_set_effect_params(0, 3, 0, 0); }, 4},
        {"equaliser", 1, [] { return engine_set_equalizer(0, 0, 0, 0, 0); }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sfx_set_levels(0, 3, 0, 0);  // gain shift 1
        E.sfx_on = c.sfx_on;
        E.gain_offset = -7;
        const int sent = coproc_request_count(DEC_GAIN_OFFSET);
        EXPECT_GE(c.set(), 0);
        EXPECT_EQ(engine_gain_offset(), c.want_offset);
        EXPECT_EQ(coproc_request_count(DEC_GAIN_OFFSET), sent);
    }
    E.sfx_on = 0;
    sfx_set_levels(0, 0, 0, 0);
}

// Repositioning a broadcast recording quiets both decoders first: both are
// flushed, then the audio is paused and the video put in its trick mode.
TEST_F(Sound, BroadcastRepositioningFlushesBothDecodersFirst) {
    load();
    media_object_t m{};
    m.handle = -1;
    engine_audio_fmt.kind = AKIND_MP3_HW;
    engine_video_cfg.kind = VKIND_MPEG4;
    E.reader = nullptr;  // no reader to reopen: only the decoder requests
    const size_t mark = coproc_request_order().size();
    EXPECT_EQ(engine_seek_broadcast_file(&m, 0), 1);
    std::vector<uint32_t> seen;
    const std::vector<uint32_t> all = coproc_request_order();
    for (size_t i = mark; i < all.size(); ++i)
        if (all[i] == DEC_AUDIO_FLUSH || all[i] == DEC_VIDEO_FLUSH || all[i] == DEC_AUDIO_PAUSE ||
            all[i] == DEC_TRICK_FF)
            seen.push_back(all[i]);
    EXPECT_EQ(seen, (std::vector<uint32_t>{DEC_AUDIO_FLUSH, DEC_VIDEO_FLUSH, DEC_AUDIO_PAUSE, DEC_TRICK_FF}));
    engine_audio_fmt.kind = AKIND_NONE;
    engine_video_cfg.kind = VKIND_NONE;
}

// Trick play starts from where the feeder has got to: the reached position
// is the restart position, and the jumps count from it.
TEST_F(Sound, TrickPlayStartsFromTheReachedPosition) {
    load();
    static stream_reader_t reader{};
    reader.seek = [](media_object_t*, uint32_t*) { return 0; };
    media_object_t m{};
    m.handle = -1;
    E.reader = &reader;
    engine_video_cfg.kind = VKIND_MPEG4;
    engine_video_cfg.seekable = 1;
    E.play_state = PLAY_PLAYING;
    E.last_chunk_ms = 7000;
    EXPECT_EQ(engine_ff_start(&m, 3000, 0, 0), 0);
    EXPECT_EQ(E.play_state, PLAY_FF);
    EXPECT_EQ(E.last_chunk_ms, 7000);
    EXPECT_EQ(E.trick_restart_ms, 7000);
    E.play_state = PLAY_STOPPED;
    E.reader = nullptr;
    engine_video_cfg.kind = VKIND_NONE;
}

// Leaving a rewind over a damaged file whose reader lands every seek at one
// place after the reached position: the search for the restart place still
// ends, never asks for a place before the start, and restarts where the
// reader lands. The stand-in reader refuses seeks past a ceiling, so a search
// that would run for ever fails here instead of hanging.
TEST_F(Sound, RewindEndsOverAReaderThatLandsEverySeekAtOnePlace) {
    load();
    static int seeks;
    static uint32_t furthest_asked;
    static constexpr int kCeiling = 1000000;
    seeks = 0;
    furthest_asked = 0;
    static stream_reader_t reader{};
    reader.seek = [](media_object_t*, uint32_t* pos) {
        if (++seeks > kCeiling) return -1;
        furthest_asked = std::max(furthest_asked, *pos);
        *pos = 5000;  // every seek lands here
        return 0;
    };
    media_object_t m{};
    m.handle = -1;
    E.reader = &reader;
    engine_video_cfg.kind = VKIND_MPEG4;
    engine_video_cfg.seekable = 1;
    engine_shared.duration_s = 60;
    E.play_state = PLAY_REW;
    E.trick_entry_pause = 1;  // paused at entry: nothing is pre-fed
    E.last_chunk_ms = 1000;   // the reached position, before the landing place
    EXPECT_EQ(engine_rew_stop(&m, 1000), 0);
    EXPECT_LE(seeks, 2 + 4 * (60 * 1000 / 250 + 2));
    EXPECT_LE(furthest_asked, 1250u);  // a place before the start would be a huge unsigned one
    EXPECT_EQ(E.trick_restart_ms, 5000);
    EXPECT_EQ(E.play_state, PLAY_PLAYING);
    E.play_state = PLAY_STOPPED;
    E.trick_entry_pause = 0;
    E.reader = nullptr;
    engine_shared.duration_s = 0;
    engine_video_cfg.kind = VKIND_NONE;
}

TEST_F(Sound, CloseTwiceLeavesEverythingIdle) {
    media_object_t m{};
    m.handle = -1;
    engine_close_media(&m);
    engine_close_media(&m);
    EXPECT_EQ(engine_play_state(), PLAY_STOPPED);
    EXPECT_EQ(engine_audio_fmt.kind, AKIND_NONE);
    EXPECT_EQ(engine_video_cfg.kind, VKIND_NONE);
    EXPECT_EQ(engine_current_reader(), nullptr);
}

TEST_F(Sound, UnknownProgramIsRefused) {
    engine_mgr_ioctl(MGR_UNLOAD, nullptr);
    EXPECT_LT(engine_load_program("something_else"), 0);
    EXPECT_GE(engine_load_program("mpeg4sp_mp3_dec"), 0);
    EXPECT_EQ(coproc_program(), "mpeg4sp_mp3_dec");
}

// ---- the read-ahead ring and the disk ----
class Ring : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/engine_ring_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(mkdir((dir + "/hdd").c_str(), 0755), 0);
        plat_set_device_root(dir);
        plat_mount_reset();
        if (!engine_ring.data) engine_ring.data = new uint8_t[RING_SIZE];
        engine_ring.chunk = 4096;
        engine_ring.rd = engine_ring.wr = engine_ring.avail = 0;
        engine_ring.idle = engine_ring.end = 0;
        engine_ring.disk_managed = 1;
        engine_ring.disk_wake = 1;
        engine_ring.threshold = RING_THRESHOLD_DEFAULT;
        engine_ring.image_busy = 0;
        engine_file_ops.read = [](int h, void* b, int n) { return static_cast<int>(hdd_read(h, b, static_cast<size_t>(n))); };
        E.disk_idle_marks = 0;
        E.disk_wakes = 0;
    }
    void TearDown() override {
        if (m.handle >= 0) hdd_close(m.handle);
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
    void open_file(size_t bytes) {
        std::string host = dir + "/hdd/data.bin";
        FILE* f = fopen(host.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> block(65536);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
        for (size_t done = 0; done < bytes; done += block.size())
            fwrite(block.data(), 1, std::min(block.size(), bytes - done), f);
        fclose(f);
        m.handle = hdd_open("/mnt/hdd/data.bin", O_RDONLY, 0);
        ASSERT_GE(m.handle, 0);
    }
    media_object_t m{};
    std::string dir;
};

TEST_F(Ring, FullRingMarksTheDiskIdleAndDrainingWakesIt) {
    m.handle = -1;
    open_file(6u << 20);
    int fills = 0;
    while (!engine_ring.idle && fills < 2000) {
        ASSERT_EQ(readahead_fill(&m), 1);
        ++fills;
    }
    ASSERT_EQ(engine_ring.idle.load(), 1);
    EXPECT_GT(engine_ring.avail.load(), RING_FULL_MARK);
    EXPECT_EQ(E.disk_idle_marks.load(), 1);
    EXPECT_EQ(E.disk_wakes.load(), 0);
    // the reader drains it; filling waits, and below 0x180000 the disk is woken once
    engine_ring.avail = RING_WAKE_MARK;
    readahead_fill(&m);
    EXPECT_EQ(E.disk_wakes.load(), 0);
    engine_ring.avail = RING_WAKE_MARK - 1;
    uint32_t wr = engine_ring.wr;
    readahead_fill(&m);
    readahead_fill(&m);
    EXPECT_EQ(E.disk_wakes.load(), 1);
    EXPECT_EQ(engine_ring.wr.load(), wr);  // nothing read yet
    engine_ring.avail = RING_THRESHOLD_DEFAULT - 1;
    readahead_fill(&m);
    EXPECT_EQ(engine_ring.idle.load(), 0);
    EXPECT_EQ(engine_ring.avail.load(), RING_THRESHOLD_DEFAULT - 1 + 4096);
}

// The engine's part of the disk-idle rule, at its edges.
TEST(DiskIdle, EngineWordsDecideTheirPartOfTheRule) {
    struct Case {
        int duration, position, ab;
        bool may_idle;
    };
    const Case cases[] = {
        {31, 0, 0, true},  {30, 0, 0, false}, {600, 590, 0, true},
        {600, 591, 0, false}, {600, 0, 1, false}, {0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.duration) + "s at " + std::to_string(c.position) + "s, A-B " + std::to_string(c.ab));
        engine_shared.duration_s = c.duration;
        engine_shared.position_s = c.position;
        engine_shared.ab_state = c.ab;
        EXPECT_EQ(eng_disk_may_idle(), c.may_idle);
    }
    engine_shared.duration_s = 0;
    engine_shared.position_s = 0;
    engine_shared.ab_state = 0;
}

TEST_F(Ring, FullMeansOneByteAboveTheMark) {
    m.handle = -1;
    open_file(1u << 20);
    engine_ring.avail = RING_FULL_MARK;
    engine_ring.wr = RING_FULL_MARK;
    readahead_fill(&m);
    EXPECT_EQ(engine_ring.idle.load(), 0);
    EXPECT_EQ(engine_ring.avail.load(), RING_FULL_MARK + 4096);
    EXPECT_EQ(engine_ring.wr.load(), 0u);  // wrapped at the end of the ring
    engine_ring.avail = RING_FULL_MARK + 1;
    readahead_fill(&m);
    EXPECT_EQ(engine_ring.idle.load(), 1);
    EXPECT_EQ(E.disk_idle_marks.load(), 1);
}

TEST_F(Ring, ShortFileEndsAndMarksTheDiskIdle) {
    m.handle = -1;
    open_file(100000);
    for (int i = 0; i < 100 && !engine_ring.end; ++i) readahead_fill(&m);
    EXPECT_EQ(engine_ring.end.load(), 1);
    EXPECT_EQ(engine_ring.avail.load(), 100000u);
    EXPECT_EQ(E.disk_idle_marks.load(), 1);
    EXPECT_EQ(engine_ring.data[99999], static_cast<uint8_t>((99999 % 65536) * 7));
    readahead_fill(&m);  // nothing more after the end
    EXPECT_EQ(engine_ring.avail.load(), 100000u);
}

}  // namespace
