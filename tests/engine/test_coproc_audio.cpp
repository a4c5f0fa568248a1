// The audio output of the simulated coprocessor, fed buffer by buffer as the
// engine feeds it: the level the listener hears follows the volume pair of the
// system-control device by the volume table (1.5 dB a step, step 0 silent) and
// the output gain word of each buffer; the "mp3" and "g7xx" programs decode
// what ffmpeg decodes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/hdd.hpp"
#include "platform/coproc_abi.hpp"
#include "engine/engine_types.hpp"
#include "platform/audio_out.hpp"
#include "platform/coproc.hpp"
#include "platform/plat_dev.hpp"
#include "platform/sysdev_abi.hpp"
#include "platform/sysdev_sim.hpp"
#include "tests/support/audio_level.hpp"
#include "tests/support/wav_read.hpp"
#include "tests/support/wait_until.hpp"

namespace {

int sh(const std::string& cmd) { return system(cmd.c_str()); }

std::vector<uint8_t> slurp(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

// The bytes of the "data" chunk of a WAV file of any codec.
std::vector<uint8_t> wav_data(const std::string& path) {
    std::vector<uint8_t> f = slurp(path);
    size_t at = 12;
    while (at + 8 <= f.size()) {
        uint32_t len = f[at + 4] | f[at + 5] << 8 | f[at + 6] << 16 | static_cast<uint32_t>(f[at + 7]) << 24;
        if (memcmp(&f[at], "data", 4) == 0) {
            size_t end = std::min(f.size(), at + 8 + len);
            return std::vector<uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                        f.begin() + static_cast<std::ptrdiff_t>(end));
        }
        at += 8 + len + (len & 1);
    }
    return {};
}

using test_audio::level_db;

// ffmpeg's decode of a file as 16-bit stereo; a mono file is played on both
// channels at its own level (ffmpeg's own upmix would lower it by 3 dB).
std::vector<int16_t> ffmpeg_decode(const std::string& file, const std::string& wav) {
    if (sh("ffmpeg -v error -y -i '" + file + "' -c:a pcm_s16le '" + wav + "'") != 0) return {};
    int channels = 0;
    std::vector<int16_t> pcm = test_wav::read_wav16(wav, nullptr, &channels);
    if (channels == 2) return pcm;
    std::vector<int16_t> stereo;
    for (int16_t v : pcm) {
        stereo.push_back(v);
        stereo.push_back(v);
    }
    return channels == 1 ? stereo : std::vector<int16_t>{};
}

class CoprocAudio : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/coproc_audio_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        capture = dir + "/capture.wav";
        coproc_install();
        coproc_reset();
        plat_sysdev_reset();
        audio_out_set_target(capture);
        audio_out_set_capture_paced(false);
        mgr = hdd_open("/dev/imanage", O_RDWR, 0);
        dec = hdd_open("/dev/idecode", O_RDWR, 0);
        adec = hdd_open("/dev/adecode0", O_RDWR, 0);
        mem = hdd_open("/dev/mem", O_RDWR | O_SYNC, 0);
        sys = plat_open("/dev/mrr7", O_RDWR);
        ASSERT_GE(mgr, 0);
        ASSERT_GE(dec, 0);
        ASSERT_GE(adec, 0);
        ASSERT_GE(mem, 0);
        ASSERT_GE(sys, 0);
    }
    void TearDown() override {
        coproc_reset();
        if (map) munmap(map, map_len);
        audio_out_close();
        audio_out_set_target("");
        audio_out_capture_pacing_from_env();
        plat_sysdev_reset();
        hdd_close(mgr);
        hdd_close(dec);
        hdd_close(adec);
        hdd_close(mem);
        plat_close(sys);
        sh("rm -rf '" + dir + "'");
    }
    int ioc(uint32_t req, void* arg) { return hdd_ioctl(dec, req, arg); }

    // The volume pair as the engine sends it (requests 5 and 6, then 25 and 26).
    void volume(int left, int right) {
        ASSERT_EQ(plat_ioctl(sys, SYSREQ_VOLUME_L, left), 0);
        ASSERT_EQ(plat_ioctl(sys, SYSREQ_VOLUME_R, right), 0);
        ASSERT_EQ(plat_ioctl(sys, SYSREQ_VOLUME2_L, left), 0);
        ASSERT_EQ(plat_ioctl(sys, SYSREQ_VOLUME2_R, right), 0);
    }

    void start(const char* program, const char* codec, int kind, int rate, int bytes_per_sec) {
        hdd_ioctl(mgr, MGR_UNLOAD, nullptr);
        ASSERT_EQ(hdd_ioctl(mgr, MGR_LOAD, const_cast<char*>(program)), 0);
        ASSERT_EQ(ioc(DEC_AUDIO_CODEC, const_cast<char*>(codec)), 0);
        fmt = audio_format_t{};
        fmt.kind = kind;
        fmt.channels = 2;
        fmt.sample_rate = rate;
        fmt.bytes_per_sec = bytes_per_sec;
        fmt.area_size = 0x100000;
        fmt.desc_count = 64;
        fmt.desc_capacity = 0x8000;
        ASSERT_EQ(ioc(DEC_AUDIO_CONFIG, &fmt), 0);
        ASSERT_EQ(ioc(DEC_AUDIO_BASE, &phys), 0);
        map_len = fmt.area_size + 8192;
        void* p = hdd_mmap(nullptr, map_len, PROT_READ | PROT_WRITE, MAP_SHARED, mem, static_cast<off_t>(phys));
        ASSERT_NE(p, MAP_FAILED);
        map = static_cast<uint8_t*>(p);
        ASSERT_EQ(ioc(DEC_AUDIO_START, &fmt), 0);
    }

    // Hands the bytes over in buffers of at most `chunk` bytes, each with the gain word.
    void feed(const uint8_t* data, size_t len, size_t chunk, int gain_db = 0) {
        size_t at = 0;
        while (at < len) {
            hdd_poll_rec_t p{adec, DEC_POLL_READY, 0};
            ASSERT_EQ(hdd_poll(&p, 1, 5000), 1) << "no free buffer";
            dec_buffer_t b{};
            ASSERT_EQ(ioc(DEC_AUDIO_TAKE, &b), 0);
            size_t n = std::min({len - at, chunk, static_cast<size_t>(b.length)});
            memcpy(map + (b.addr - phys), data + at, n);
            b.length = static_cast<uint32_t>(n);
            b.gain = gain_db;
            ASSERT_EQ(ioc(DEC_AUDIO_GIVE, &b), 0);
            at += n;
        }
    }

    std::vector<int16_t> played() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (coproc_audio_queued() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(coproc_audio_queued(), 0);
        audio_out_close();
        return test_wav::read_wav16(capture);
    }

    std::string dir, capture;
    int mgr = -1, dec = -1, adec = -1, mem = -1, sys = -1;
    uint32_t phys = 0;
    uint8_t* map = nullptr;
    size_t map_len = 0;
    audio_format_t fmt{};
};

// ---- the output stage ----

struct level_case_t {
    int left, right;   // volume steps
    int gain_db;       // output gain word of the buffers
    double want_l_db;  // level against the source, from the volume table
    double want_r_db;
};

class OutputLevel : public CoprocAudio, public ::testing::WithParamInterface<level_case_t> {};

TEST_P(OutputLevel, FollowsTheVolumeTableAndTheGainWord) {
    const level_case_t& c = GetParam();
    volume(c.left, c.right);
    // a 1 kHz tone at -12 dBFS, left and right the same
    const int rate = 8000;
    std::vector<int16_t> pcm;
    for (int n = 0; n < rate; ++n) {
        auto v = static_cast<int16_t>(std::lround(8192 * std::sqrt(2.0) * std::sin(2 * M_PI * 1000 * n / rate)));
        pcm.push_back(v);
        pcm.push_back(v);
    }
    start("jpeg_pcm_dec", "pcm", AKIND_PCM, rate, rate * 4);
    feed(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, 4000, c.gain_db);
    std::vector<int16_t> out = played();
    ASSERT_EQ(out.size(), pcm.size());
    double src = level_db(pcm, 0, 0, rate);
    for (int ch = 0; ch < 2; ++ch) {
        double want = ch == 0 ? c.want_l_db : c.want_r_db;
        double got = level_db(out, ch, 100, rate - 100);  // past the first piece's ramp
        if (want <= -1000) {
            EXPECT_EQ(got, test_audio::kSilent) << "channel " << ch << " is silent";
        } else {
            // at the lowest steps the rounding to whole LSB shows in the level
            EXPECT_NEAR(got - src, want, want < -50 ? 0.3 : 0.05) << "channel " << ch;
        }
    }
    if (c.left == 40 && c.right == 40 && c.gain_db == 0) {
        EXPECT_EQ(out, pcm) << "full level passes unchanged";
    }
}

// Volume table: step s is (s - 40) x 1.5 dB, step 0 is silent. The gain word
// (dB) comes on top: 6 dB makes up the one bit the effect chain shifted out.
INSTANTIATE_TEST_SUITE_P(Steps, OutputLevel,
                         ::testing::Values(level_case_t{40, 40, 0, 0.0, 0.0}, level_case_t{39, 39, 0, -1.5, -1.5},
                                           level_case_t{20, 20, 0, -30.0, -30.0},
                                           level_case_t{1, 1, 0, -58.5, -58.5},
                                           level_case_t{30, 15, 0, -15.0, -37.5},  // balance
                                           level_case_t{0, 40, 0, -1000, 0.0},     // one side off
                                           level_case_t{0, 0, 0, -1000, -1000},    // mute
                                           level_case_t{36, 36, 6, 0.0, 0.0},
                                           level_case_t{20, 20, 12, -18.0, -18.0},
                                           level_case_t{0, 0, 6, -1000, -1000}));  // the gain never lifts mute

TEST_F(CoprocAudio, AVolumeChangeTakesEffectWhilePlaying) {
    volume(40, 40);
    const int rate = 8000;
    std::vector<int16_t> pcm(2 * 3 * rate, 0);
    for (size_t n = 0; n < pcm.size() / 2; ++n)
        pcm[2 * n] = pcm[2 * n + 1] = static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * 500 * n / rate)));
    audio_out_set_capture_paced(true);
    start("jpeg_pcm_dec", "pcm", AKIND_PCM, rate, rate * 4);
    std::thread feeder([&] { feed(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, 3200); });
    // The change comes after the first half second measured below has played
    // (the output is paced: the last second is still to come).
    test_wait::until([&] { return coproc_audio_bytes_played() >= static_cast<uint64_t>(rate) * 4 * 6 / 10; });
    volume(32, 32);  // -12 dB
    feeder.join();
    std::vector<int16_t> out = played();
    ASSERT_EQ(out.size(), pcm.size());
    double start_db = level_db(out, 0, 0, rate / 2) - level_db(pcm, 0, 0, rate / 2);
    double end_db = level_db(out, 0, 2 * rate, rate) - level_db(pcm, 0, 2 * rate, rate);
    EXPECT_NEAR(start_db, 0.0, 0.05);
    EXPECT_NEAR(end_db, -12.0, 0.05);
}

// ---- the audio programs against ffmpeg ----

// Best alignment of the decoded output with the reference: (lag in frames, worst difference).
std::pair<long, int> align(const std::vector<int16_t>& got, const std::vector<int16_t>& ref, long max_lag,
                           size_t* compared) {
    long best_lag = 0;
    double best = 1e300;
    size_t frames = std::min(got.size(), ref.size()) / 2;
    size_t probe = std::min<size_t>(frames, 20000);
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        double e = 0;
        for (size_t i = static_cast<size_t>(max_lag); i < probe; ++i) {
            long j = static_cast<long>(i) + lag;
            if (j < 0 || static_cast<size_t>(j) * 2 + 1 >= got.size()) continue;
            double d = got[2 * static_cast<size_t>(j)] - ref[2 * i];
            e += d * d;
        }
        if (e < best) {
            best = e;
            best_lag = lag;
        }
    }
    int worst = 0;
    size_t n = 0;
    for (size_t i = 0; 2 * i + 1 < ref.size(); ++i) {
        long j = static_cast<long>(i) + best_lag;
        if (j < 0 || static_cast<size_t>(j) * 2 + 1 >= got.size()) continue;
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst, std::abs(got[2 * static_cast<size_t>(j) + static_cast<size_t>(c)] -
                                             ref[2 * i + static_cast<size_t>(c)]));
        ++n;
    }
    *compared = n;
    return {best_lag, worst};
}

struct mp3_case_t {
    const char* name;
    const char* lame_args;
    int rate;
    int channels;
    size_t chunk;  // bytes a buffer
};

class Mp3Program : public CoprocAudio, public ::testing::WithParamInterface<mp3_case_t> {};

TEST_P(Mp3Program, DecodesAsFfmpegDoes) {
    const mp3_case_t& c = GetParam();
    volume(40, 40);
    std::string src = dir + "/src.wav", mp3 = dir + "/a.mp3", ref = dir + "/ref.wav";
    ASSERT_EQ(sh("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 '" + src +
                 "' synth 3 sine 300-3000 sine 440 gain -6 2>/dev/null"),
              0);
    ASSERT_EQ(sh(std::string("lame --quiet ") + c.lame_args + " '" + src + "' '" + mp3 + "'"), 0);
    std::vector<uint8_t> bytes = slurp(mp3);
    std::vector<int16_t> want = ffmpeg_decode(mp3, ref);
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(want.empty());
    start("mpeg4sp_mp3_dec", "mp3", AKIND_MP3_HW, c.rate, c.rate * 4);
    feed(bytes.data(), bytes.size(), c.chunk);
    std::vector<int16_t> got = played();
    int rate = 0;
    test_wav::read_wav16(capture, &rate);
    EXPECT_EQ(rate, c.rate);
    size_t compared = 0;
    auto [lag, worst] = align(got, want, 3000, &compared);
    // ffmpeg drops the encoder delay that the stream's own header announces; the
    // coprocessor plays every decoded sample, so the two line up after a lag.
    EXPECT_GE(compared, want.size() / 2 - 10) << "lag " << lag;
    EXPECT_LE(worst, 1) << "lag " << lag;
    // the whole stream was played: its decoded length is ffmpeg's plus the delay
    EXPECT_NEAR(static_cast<double>(got.size() / 2), static_cast<double>(want.size() / 2) + lag, 1152.0);
}

INSTANTIATE_TEST_SUITE_P(Streams, Mp3Program,
                         ::testing::Values(mp3_case_t{"stereo_44k_cbr", "-b 128", 44100, 2, 4096},
                                           mp3_case_t{"mono_22k_vbr", "-V 4", 22050, 1, 1000},
                                           mp3_case_t{"stereo_48k_small_buffers", "-b 192", 48000, 2, 417}),
                         [](const auto& info) { return std::string(info.param.name); });

struct g7xx_case_t {
    const char* name;
    int kind;               // the audio kind of the configuration
    const char* ffmpeg_codec;  // how the stream is made
    size_t chunk;
};

class G7xxProgram : public CoprocAudio, public ::testing::WithParamInterface<g7xx_case_t> {};

TEST_P(G7xxProgram, DecodesAsFfmpegDoes) {
    const g7xx_case_t& c = GetParam();
    volume(40, 40);
    std::string src = dir + "/src.wav", enc = dir + "/enc.wav", ref = dir + "/ref.wav";
    ASSERT_EQ(sh("sox -n -r 8000 -c 1 -b 16 '" + src + "' synth 2 sine 200-2500 gain -3 2>/dev/null"), 0);
    ASSERT_EQ(sh("ffmpeg -v error -y -i '" + src + "' " + c.ffmpeg_codec + " '" + enc + "'"), 0);
    std::vector<uint8_t> bytes = wav_data(enc);
    std::vector<int16_t> want = ffmpeg_decode(enc, ref);
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(want.empty());
    int bytes_per_sec = c.kind == AKIND_G7XX_LAST ? 8000 : 2000 * (c.kind + 1);
    start("jpeg_pcm_dec", "g7xx", c.kind, 8000, bytes_per_sec);
    feed(bytes.data(), bytes.size(), c.chunk);
    std::vector<int16_t> got = played();
    // Code words are decoded in whole groups of 8 samples, so at most the
    // last 7 samples (an unfinished group at the end) are not heard.
    ASSERT_LE(got.size(), want.size());
    ASSERT_GE(got.size() + 2 * 7, want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
    EXPECT_EQ(worst, 0);
}

// G.726 at 16, 24, 32 and 40 kbit/s (kinds 0 to 3) in buffers that split its
// code words, and G.711 mu-law (kind 4).
INSTANTIATE_TEST_SUITE_P(Streams, G7xxProgram,
                         ::testing::Values(g7xx_case_t{"g726_16k", 0, "-c:a g726 -b:a 16k", 999},
                                           g7xx_case_t{"g726_24k", 1, "-c:a g726 -b:a 24k", 1000},
                                           g7xx_case_t{"g726_32k", 2, "-c:a g726 -b:a 32k", 777},
                                           g7xx_case_t{"g726_40k", 3, "-c:a g726 -b:a 40k", 1001},
                                           g7xx_case_t{"mulaw", AKIND_G7XX_LAST, "-c:a pcm_mulaw", 1234}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---- the sinks ----

namespace {

// Runs body with stderr going to a file; returns what was written there.
template <class F>
std::string stderr_of(F body) {
    char path[] = "/tmp/coproc_stderr_XXXXXX";
    int fd = mkstemp(path);
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    body();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fd);
    std::vector<uint8_t> b = slurp(path);
    unlink(path);
    return std::string(b.begin(), b.end());
}

double seconds_to_write(double seconds_of_audio) {
    const int rate = 8000;
    std::vector<int16_t> piece(2 * 400, 100);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(audio_out_open(rate));
    for (int i = 0; i < static_cast<int>(seconds_of_audio * rate / 400); ++i) audio_out_write(piece.data(), 400);
    audio_out_close();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST(AudioSink, WithoutASoundCardOneLineSaysSoAndTheNullSinkPlays) {
    audio_out_set_target("alsa");
    std::vector<int16_t> piece(2 * 256, 0);
    std::string err = stderr_of([&] {
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(audio_out_open(i % 2 ? 44100 : 48000));
            audio_out_write(piece.data(), 256);
        }
        audio_out_close();
    });
    if (audio_out_kind() == audio_sink_kind::alsa) {
        audio_out_set_target("");
        GTEST_SKIP() << "a sound card opened here";
    }
    EXPECT_EQ(audio_out_kind(), audio_sink_kind::null);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("no sound card"), std::string::npos) << err;
    EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
    audio_out_set_target("");
}

TEST(AudioSink, TheCaptureIsPacedInRealTimeUnlessAskedToRunFast) {
    char tmpl[] = "/tmp/coproc_pace_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string wav = std::string(tmpl) + "/c.wav";
    audio_out_set_target(wav);
    audio_out_capture_pacing_from_env();
    unsetenv("DEVICE_AUDIO_FAST");
    EXPECT_GE(seconds_to_write(0.6), 0.55);
    setenv("DEVICE_AUDIO_FAST", "1", 1);
    audio_out_set_target(wav);
    EXPECT_LT(seconds_to_write(2.0), 1.0);
    unsetenv("DEVICE_AUDIO_FAST");
    audio_out_set_target(wav);
    audio_out_set_capture_paced(true);
    EXPECT_GE(seconds_to_write(0.3), 0.25);
    // every frame was captured in the last run
    EXPECT_EQ(test_wav::read_wav16(wav).size(), 2u * 2400u);
    audio_out_set_target("");
    audio_out_capture_pacing_from_env();
    sh(std::string("rm -rf '") + tmpl + "'");
}

namespace {

// A 440 Hz stereo tone at a rate, `seconds` long, written in pieces of 1000 frames.
void write_tone(int rate, double seconds) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> piece;
    for (size_t at = 0; at < frames; at += 1000) {
        const size_t n = std::min<size_t>(1000, frames - at);
        piece.assign(2 * n, 0);
        for (size_t i = 0; i < n; ++i)
            piece[2 * i] = piece[2 * i + 1] =
                static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440.0 * double(at + i) / rate)));
        audio_out_write(piece.data(), n);
    }
}

// The tone's frequency over a stretch of the left channel, from its rising
// zero crossings.
double tone_hz(const std::vector<int16_t>& st, int rate, size_t from, size_t to) {
    long first = -1, last = -1, crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (st[2 * (i - 1)] < 0 && st[2 * i] >= 0) {
            if (first < 0) first = long(i);
            last = long(i);
            ++crossings;
        }
    }
    return crossings > 1 ? double(crossings - 1) * rate / double(last - first) : 0.0;
}

}  // namespace

// Music at 44.1 kHz, then broadcast sound at 48 kHz into one capture: the
// file keeps its first rate and the second part keeps its pitch; the header
// counts what is in the file while it is being written.
TEST(AudioSink, ACaptureKeepsThePitchWhenTheRateChanges) {
    char tmpl[] = "/tmp/coproc_rate_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string wav = std::string(tmpl) + "/c.wav";
    audio_out_set_target(wav);
    audio_out_set_capture_paced(false);
    ASSERT_TRUE(audio_out_open(44100));
    write_tone(44100, 1.0);
    audio_out_close();
    ASSERT_TRUE(audio_out_open(48000));
    write_tone(48000, 1.0);
    // Still open: the header's lengths match the file.
    const std::vector<uint8_t> open_bytes = slurp(wav);
    ASSERT_GE(open_bytes.size(), 44u);
    auto le32 = [&](size_t at) {
        return uint32_t(open_bytes[at]) | uint32_t(open_bytes[at + 1]) << 8 | uint32_t(open_bytes[at + 2]) << 16 |
               uint32_t(open_bytes[at + 3]) << 24;
    };
    EXPECT_EQ(le32(40), open_bytes.size() - 44);
    EXPECT_EQ(le32(4), open_bytes.size() - 8);
    // A rate change while the capture stays open is converted too.
    ASSERT_TRUE(audio_out_open(32000));
    write_tone(32000, 1.0);
    audio_out_close();
    audio_out_set_target("");
    audio_out_capture_pacing_from_env();

    // The file takes the highest rate played into it (48 kHz): the sound
    // before is widened to it, never narrowed.
    int rate = 0, channels = 0;
    const std::vector<int16_t> st = test_wav::read_wav16(wav, &rate, &channels);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 2);
    const size_t frames = st.size() / 2;
    EXPECT_NEAR(double(frames), 3.0 * 48000, 3.0) << "each second of sound stays a second long";
    EXPECT_NEAR(tone_hz(st, rate, 1000, 47000), 440.0, 1.0) << "the 44.1 kHz part";
    EXPECT_NEAR(tone_hz(st, rate, 49000, 95000), 440.0, 1.0) << "the 48 kHz part";
    EXPECT_NEAR(tone_hz(st, rate, 97500, 143000), 440.0, 1.0) << "the 32 kHz part";
    sh(std::string("rm -rf '") + tmpl + "'");
}
