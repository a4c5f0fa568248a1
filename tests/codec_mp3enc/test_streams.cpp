// Streams of tools/mp3_encode checked by independent tools: ffmpeg, ffprobe,
// lame and madplay decode them cleanly, the frame walker checks the frame
// layout, and the decoded sound is compared with the sox-made input and with
// what libshine makes of the same input at the same bit rate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/mp3enc/mp3enc.hpp"
#include "tests/codec_mpa/mpa_test_util.hpp"
#include "tests/support/wav_read.hpp"

namespace {

struct run_result {
    int status;
    std::string out;
};

run_result run(const std::string& cmd) {
    run_result r{-1, {}};
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = pclose(p);
    return r;
}

class Mp3encStreams : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mp3enc_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        encoder_ = std::string(TEST_BINARY_DIR) + "/tools/mp3_encode";
        walker_ = std::string(TEST_SOURCE_DIR) + "/tools/mp3enc/mp3_frames.py";
    }
    void TearDown() override { run("rm -rf " + dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_, encoder_, walker_;
};

// Signals made by sox: name and synth arguments (each gets the rate and channel count).
struct signal_case {
    const char* name;
    const char* sox;  // effects after "-n"
};
// Noise comes first: it fixes the delay of the libshine streams of its configuration
// (cross-correlation is ambiguous on periodic signals). It is band-limited so that
// the encoder's bit-rate lowpass leaves its level alone.
const signal_case kSignals[] = {
    {"noise", "synth 2 whitenoise lowpass 3000 lowpass 3000 gain -6"},
    {"speech", "synth 2 pinknoise lowpass 3500 tremolo 4 90 gain -3"},
    {"sine", "synth 2 sine 1000 gain -6"},
    {"sweep", "synth 2 sine 100-6000 gain -6"},
    {"music", "synth 2 pluck 220 pluck 330 tremolo 3 40 gain -3"},
    {"square", "synth 2 square 441"},
};

struct config_case {
    int rate, channels, kbps;
};
// The configurations of the stream checks and of the quality rule.
const config_case kConfigs[] = {{44100, 2, 128}, {22050, 1, 32}, {48000, 2, 192},
                                {16000, 2, 64},  {32000, 2, 128}, {44100, 1, 64}};
std::string config_name(const ::testing::TestParamInfo<config_case>& i) {
    return std::to_string(i.param.rate) + "_" + std::to_string(i.param.channels) + "ch_" +
           std::to_string(i.param.kbps);
}

// Input and decoded samples of one channel aligned by the given delay.
struct measure {
    double level_db = 0, snr = 0, seg_snr = 0;
};

measure compare(const std::vector<int16_t>& in, const std::vector<int16_t>& dec, int channels, size_t delay,
                size_t frames) {
    measure m;
    double sig = 0, err = 0, dsig = 0, seg_sum = 0;
    int segs = 0;
    const size_t seg = 256;
    for (size_t s = 0; s + seg <= frames; s += seg) {
        double ss = 0, se = 0;
        for (size_t i = s; i < s + seg; ++i)
            for (int c = 0; c < channels; ++c) {
                const double x = in[i * channels + c], y = dec[(i + delay) * channels + c];
                ss += x * x;
                se += (x - y) * (x - y);
                dsig += y * y;
            }
        sig += ss;
        err += se;
        if (ss > 1e3) {  // segments with sound, clamped as usual to -10..35 dB
            double snr = 10 * std::log10(ss / (se + 1e-9));
            snr = std::max(-10.0, std::min(35.0, snr));
            seg_sum += snr;
            ++segs;
        }
    }
    m.level_db = 10 * std::log10(dsig / sig);
    m.snr = 10 * std::log10(sig / (err + 1e-9));
    m.seg_snr = segs ? seg_sum / segs : 0;
    return m;
}

// Delay of dec against in (first channel), by cross-correlation.
size_t find_delay(const std::vector<int16_t>& in, const std::vector<int16_t>& dec, int channels) {
    size_t best = 0;
    double best_v = -1e300;
    for (size_t d = 0; d < 4000; ++d) {
        double v = 0;
        for (size_t i = 8000; i < 12000; ++i) v += static_cast<double>(in[i * channels]) * dec[(i + d) * channels];
        if (v > best_v) {
            best_v = v;
            best = d;
        }
    }
    return best;
}

class Mp3encSignals : public Mp3encStreams, public ::testing::WithParamInterface<config_case> {};

// One configuration per case, so that they run side by side.
TEST_P(Mp3encSignals, DecodeCleanlyAndMatchTheInput) {
    const bool shine = run("ffmpeg -hide_banner -encoders").out.find("libshine") != std::string::npos;
    {
        const config_case& c = GetParam();
        size_t sdelay = 0;
        for (const signal_case& s : kSignals) {
            const bool noisy = std::string(s.name) == "noise" || std::string(s.name) == "speech";
            const std::string tag = std::string(s.name) + " " + std::to_string(c.rate) + "/" +
                                    std::to_string(c.channels) + "/" + std::to_string(c.kbps);
            SCOPED_TRACE(tag);
            const std::string wav = path("in.wav"), mp3 = path("out.mp3"), dec = path("dec.wav");
            // -R: the same noise every run, so the delay found in it is too.
            ASSERT_EQ(run("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 " +
                          wav + " " + s.sox)
                          .status,
                      0);
            ASSERT_EQ(run(encoder_ + " " + wav + " " + mp3 + " " + std::to_string(c.kbps)).status, 0);
            // ffmpeg: no message at all
            const run_result ff = run("ffmpeg -v error -nostdin -i " + mp3 + " -y " + dec);
            EXPECT_EQ(ff.out, "");
            // ffprobe: rate and a duration of the decoded length
            const run_result probe =
                run("ffprobe -v error -show_entries stream=sample_rate,duration -of default=nw=1 " + mp3);
            EXPECT_NE(probe.out.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe.out;
            // the frame walker: layout, padding, main_data_begin limits
            const run_result walk = run("python3 " + walker_ + " " + mp3);
            EXPECT_EQ(walk.status, 0) << walk.out;
            // the project's own decoder
            const mpa_test::decoded own = mpa_test::decode(mpa_test::load(mp3), mpa_params_t{}, 32, true);
            EXPECT_EQ(own.skipped, 0u);
            EXPECT_EQ(own.sample_rate, static_cast<uint32_t>(c.rate));

            int rate = 0, ch = 0;
            const std::vector<int16_t> in = test_wav::read_wav16(wav);
            const std::vector<int16_t> out = test_wav::read_wav16(dec, &rate, &ch);
            ASSERT_EQ(ch, c.channels);
            const size_t n = in.size() / c.channels;
            const size_t dn = out.size() / c.channels;
            mp3enc_create_req_t req{nullptr, 1, c.kbps, c.rate, static_cast<uint16_t>(c.channels)};
            mp3enc_setup_info_t info{};
            ASSERT_TRUE(mp3enc_get_info(mp3enc_create(&req), &info));
            const size_t delay = static_cast<size_t>(info.delay);
            // the decoded length covers the whole input after the delay
            ASSERT_GE(dn, n + delay);
            const double duration = std::atof(probe.out.substr(probe.out.find("duration=") + 9).c_str());
            EXPECT_NEAR(duration, static_cast<double>(dn) / c.rate, 0.03) << probe.out;
            if (noisy) {
                EXPECT_EQ(find_delay(in, out, c.channels), delay);
            }
            const measure ours = compare(in, out, c.channels, delay, n);
            EXPECT_NEAR(ours.level_db, 0.0, 0.5);
            if (!shine) continue;
            const std::string smp3 = path("shine.mp3"), sdec = path("shine.wav");
            ASSERT_EQ(run("ffmpeg -v error -nostdin -i " + wav + " -c:a libshine -b:a " + std::to_string(c.kbps) +
                          "k -y " + smp3)
                          .status,
                      0);
            // libshine takes the MPEG-1 rates only (ffmpeg resamples the others): no comparison there
            if (run("ffprobe -v error -show_entries stream=sample_rate -of default=nw=1 " + smp3).out !=
                "sample_rate=" + std::to_string(c.rate) + "\n") {
                std::printf("%-8s %5d Hz %d ch %3d kbit/s: level %+.2f dB, SNR %.2f dB, seg SNR %.2f dB "
                            "(libshine does not take this rate)\n",
                            s.name, c.rate, c.channels, c.kbps, ours.level_db, ours.snr, ours.seg_snr);
                continue;
            }
            ASSERT_EQ(run("ffmpeg -v error -nostdin -i " + smp3 + " -y " + sdec).status, 0);
            const std::vector<int16_t> sout = test_wav::read_wav16(sdec);
            if (std::string(s.name) == "noise") sdelay = find_delay(in, sout, c.channels);
            // libshine drops the end of the input: compare both over what it keeps
            const size_t common = std::min(n, sout.size() / c.channels - sdelay);
            const measure ref = compare(in, sout, c.channels, sdelay, common);
            const measure ours_common = compare(in, out, c.channels, delay, common);
            std::printf("%-8s %5d Hz %d ch %3d kbit/s: level %+.2f dB, SNR %.2f dB (libshine %.2f), seg SNR %.2f dB "
                        "(libshine %.2f)\n",
                        s.name, c.rate, c.channels, c.kbps, ours.level_db, ours_common.snr, ref.snr,
                        ours_common.seg_snr, ref.seg_snr);
        }
    }
}


INSTANTIATE_TEST_SUITE_P(Configs, Mp3encSignals,
                         ::testing::ValuesIn(kConfigs), config_name);
// What the encoder promises at the configurations of the stream checks, the
// low rates and the extension's included: ffmpeg decodes the stream without
// a message, nothing clips that the input did not drive to full scale, and
// SNR and segmental SNR stay at floors measured from the encoder's own rules
// (no psychoacoustic model and no noise shaping: the frame's budget and the
// global gain alone set the noise). The figures of libshine (shineenc) and
// lame -q 7 at the same bit rate are printed beside ours, all decoded by
// ffmpeg, as a comparison only. Repeatable sox input, so every run measures
// the same.
class Mp3encQuality : public Mp3encStreams, public ::testing::WithParamInterface<config_case> {};

// The signals above and the mix of the speed benchmark (tools/bench/codecs/mp3enc.sh).
std::vector<signal_case> quality_signals() {
    std::vector<signal_case> v(std::begin(kSignals), std::end(kSignals));
    v.push_back({"mix", "synth 2 pluck C3 pluck E4 sine 2500 pinknoise vol 0.5"});
    return v;
}
// Every rate and bit rate the stream checks use, the low rates and the extension's included.
// At 8 kHz and 160 kbit/s neither reference takes the configuration (libshine
// refuses it, lame drops to 64 kbit/s).
const config_case kQualityConfigs[] = {{44100, 2, 128}, {22050, 1, 32}, {48000, 2, 192}, {16000, 2, 64},
                                       {32000, 2, 128}, {44100, 1, 64}, {11025, 2, 8},   {8000, 2, 160},
                                       {24000, 2, 8},   {22050, 2, 160}, {48000, 1, 64}, {32000, 2, 320}};

// The floors, 2 dB below what the encoder measures: SNR and segmental SNR.
struct quality_floor {
    int rate, channels, kbps;
    const char* signal;
    double snr, seg_snr;
};
const quality_floor kFloors[] = {
#include "quality_floors.inc"
};

const quality_floor* floor_of(const config_case& c, const std::string& signal) {
    for (const quality_floor& f : kFloors)
        if (f.rate == c.rate && f.channels == c.channels && f.kbps == c.kbps && signal == f.signal) return &f;
    return nullptr;
}

int peak(const std::vector<int16_t>& v) {
    int p = 0;
    for (int16_t x : v) p = std::max(p, std::abs(static_cast<int>(x)));
    return p;
}
// Samples at full scale in the decoded stream.
size_t full_scale(const std::vector<int16_t>& v) {
    return static_cast<size_t>(std::count_if(v.begin(), v.end(), [](int16_t x) { return x >= 32767 || x <= -32767; }));
}

TEST_P(Mp3encQuality, CleanDecodeNoClippingAndTheMeasuredFloors) {
    const config_case& c = GetParam();
    const std::string wav = path("in.wav"), dec = path("dec.wav");
    const std::string kbps = std::to_string(c.kbps);
    struct coder {
        const char* name;
        std::string cmd;  // @ the input, % the output
        size_t delay = 0;
    };
    // a reference that is missing or changes the rate or the bit rate is left out
    const std::string probe = "ffprobe -v error -show_entries stream=sample_rate,bit_rate -of default=nw=1 ";
    const std::string expect_probe =
        "sample_rate=" + std::to_string(c.rate) + "\nbit_rate=" + std::to_string(c.kbps * 1000) + "\n";
    coder coders[] = {{"ours", encoder_ + " @ % " + kbps},
                      {"libshine", "shineenc -q -b " + kbps + " @ %"},
                      {"lame -q 7", "lame --silent -q 7 -b " + kbps + " @ %"}};
    for (const signal_case& s : quality_signals()) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(run("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 " +
                      wav + " " + s.sox)
                      .status,
                  0);
        const std::vector<int16_t> in = test_wav::read_wav16(wav);
        std::vector<int16_t> outs[3];
        bool have[3] = {true, true, true};
        size_t common = in.size() / c.channels;
        for (int k = 0; k < 3; ++k) {
            std::string cmd = coders[k].cmd, mp3 = path("out.mp3");
            cmd.replace(cmd.find('@'), 1, wav);
            cmd.replace(cmd.find('%'), 1, mp3);
            const int status = run(cmd).status;
            if (k > 0 && (status != 0 || run(probe + mp3).out != expect_probe)) {
                have[k] = false;
                continue;
            }
            ASSERT_EQ(status, 0) << cmd;
            const run_result ff = run("ffmpeg -v error -nostdin -i " + mp3 + " -y " + dec);
            ASSERT_EQ(ff.status, 0);
            if (k == 0) {
                EXPECT_EQ(ff.out, "");
            }
            outs[k] = test_wav::read_wav16(dec);
            // noise comes first and fixes each encoder's delay
            if (std::string(s.name) == "noise") coders[k].delay = find_delay(in, outs[k], c.channels);
            ASSERT_GE(outs[k].size() / c.channels, coders[k].delay);
            common = std::min(common, outs[k].size() / c.channels - coders[k].delay);
        }
        measure m[3];
        std::string cells[3][2];
        for (int k = 0; k < 3; ++k) {
            if (!have[k]) {
                cells[k][0] = cells[k][1] = "-";
                continue;
            }
            m[k] = compare(in, outs[k], c.channels, coders[k].delay, common);
            char b[2][16];
            std::snprintf(b[0], sizeof b[0], "%.2f", m[k].snr);
            std::snprintf(b[1], sizeof b[1], "%.2f", m[k].seg_snr);
            cells[k][0] = b[0];
            cells[k][1] = b[1];
        }
        std::printf("quality %-6s %5d Hz %d ch %3d kbit/s: SNR %6s (libshine %6s, lame %6s)  "
                    "seg SNR %6s (libshine %6s, lame %6s)\n",
                    s.name, c.rate, c.channels, c.kbps, cells[0][0].c_str(), cells[1][0].c_str(),
                    cells[2][0].c_str(), cells[0][1].c_str(), cells[1][1].c_str(), cells[2][1].c_str());
        // no clipping below an input peak of -2 dBFS (the square, at -1 dBFS,
        // overshoots by the ripple of its missing harmonics in every encoder)
        if (peak(in) < 26000) {
            EXPECT_EQ(full_scale(outs[0]), 0u);
        }
        const quality_floor* f = floor_of(c, s.name);
        ASSERT_NE(f, nullptr);
        EXPECT_GE(m[0].snr, f->snr);
        EXPECT_GE(m[0].seg_snr, f->seg_snr);
    }
}

INSTANTIATE_TEST_SUITE_P(Configs, Mp3encQuality, ::testing::ValuesIn(kQualityConfigs), config_name);

}  // namespace

namespace {

// Every bit rate and sample rate the encoder takes, one and two channels,
// over long, loud and varied input (full-scale noise, speech-like noise,
// music, silence, full-scale square waves): the frame walker finds the
// layout right and no frame's main data reaching back further than the
// reservoir holds, and ffmpeg, madplay and the project's decoder read the
// whole stream without a message.
class Mp3encEveryRate : public Mp3encStreams, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(Mp3encEveryRate, EveryBitRateDecodesWhole) {
    const int rate = std::get<0>(GetParam()), channels = std::get<1>(GetParam());
    static const int kMpeg1[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kLower[] = {8, 16, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160};
    std::vector<int> rates(std::begin(kLower), std::end(kLower));
    if (rate >= 32000) rates.assign(std::begin(kMpeg1), std::end(kMpeg1));
    const std::string r = " -r " + std::to_string(rate) + " -b 16 ";
    const char* pieces[] = {"synth 0.6 whitenoise whitenoise", "synth 0.6 pinknoise pinknoise tremolo 4 90",
                            "synth 0.6 pluck C3 pluck E4 sine 2500 pinknoise", "trim 0 0.6",
                            "synth 0.6 square 441 square 97"};
    {
        std::string parts;
        for (size_t i = 0; i < std::size(pieces); ++i) {
            const std::string piece = path("p" + std::to_string(i) + ".wav");
            ASSERT_EQ(run("sox -R -n -c " + std::to_string(channels) + r + piece + " " + pieces[i]).status, 0);
            parts += " " + piece;
        }
        const std::string wav = path("in.wav"), mp3 = path("out.mp3");
        ASSERT_EQ(run("sox" + parts + " " + wav).status, 0);
        const size_t n = test_wav::read_wav16(wav).size() / static_cast<size_t>(channels);
        for (const int kbps : rates) {
            SCOPED_TRACE(std::to_string(rate) + " Hz " + std::to_string(channels) + " ch " + std::to_string(kbps));
            ASSERT_EQ(run(encoder_ + " " + wav + " " + mp3 + " " + std::to_string(kbps)).status, 0);
            const run_result walk = run("python3 " + walker_ + " " + mp3);
            EXPECT_EQ(walk.status, 0) << walk.out;
            EXPECT_EQ(run("ffmpeg -v error -nostdin -i " + mp3 + " -f null -").out, "");
            const run_result mad = run("madplay -q -o raw:/dev/null " + mp3);
            EXPECT_EQ(mad.status, 0);
            EXPECT_EQ(mad.out, "");
            const mpa_test::decoded own = mpa_test::decode(mpa_test::load(mp3), mpa_params_t{}, 32, true);
            EXPECT_EQ(own.skipped, 0u);
            mp3enc_create_req_t req{nullptr, 1, kbps, rate, static_cast<uint16_t>(channels)};
            mp3enc_setup_info_t info{};
            ASSERT_TRUE(mp3enc_get_info(mp3enc_create(&req), &info));
            EXPECT_GE(own.pcm.size() / 2, n + static_cast<size_t>(info.delay));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Mp3encEveryRate,
                         ::testing::Combine(::testing::Values(8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000),
                                            ::testing::Values(1, 2)));

// Frame layout at 128 kbit/s, 44.1 kHz joint stereo, and the other decoders.
TEST_F(Mp3encStreams, FrameLayoutAndOtherDecoders) {
    const std::string wav = path("in.wav"), mp3 = path("out.mp3");
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 4 pinknoise tremolo 2 50 gain -3").status, 0);
    ASSERT_EQ(run(encoder_ + " " + wav + " " + mp3).status, 0);
    const run_result walk = run("python3 " + walker_ + " " + mp3 + " --json");
    ASSERT_EQ(walk.status, 0) << walk.out;
    // {"size": 417, "padding": 0, ..., "mdb": 0, "scfsi": [15, 15], ..., "header": "fffb9064"}
    std::vector<int> sizes, mdbs;
    std::vector<std::string> headers;
    for (size_t at = walk.out.find("\"size\": "); at != std::string::npos; at = walk.out.find("\"size\": ", at + 1)) {
        sizes.push_back(std::atoi(walk.out.c_str() + at + 8));
        const size_t m = walk.out.find("\"mdb\": ", at);
        mdbs.push_back(std::atoi(walk.out.c_str() + m + 7));
        const size_t sc = walk.out.find("\"scfsi\": ", at);
        EXPECT_EQ(walk.out.substr(sc, 17), "\"scfsi\": [15, 15]");
        const size_t h = walk.out.find("\"header\": \"", at);
        headers.push_back(walk.out.substr(h + 11, 8));
    }
    ASSERT_GT(sizes.size(), 150u);
    // 417 or 418 bytes, the first unpadded, and no drift from the exact
    // 417.96 bytes per frame (about 24 of every 25 frames padded)
    long total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        ASSERT_TRUE(sizes[i] == 417 || sizes[i] == 418) << i;
        EXPECT_EQ(headers[i], sizes[i] == 418 ? "fffb9264" : "fffb9064") << i;
        EXPECT_LE(mdbs[i], 511);
        total += sizes[i];
        EXPECT_NEAR(static_cast<double>(total), (i + 1) * 144.0 * 128000 / 44100, 1.0) << i;
    }
    EXPECT_EQ(sizes[0], 417);
    EXPECT_EQ(sizes[1], 418);
    EXPECT_EQ(mdbs[0], 0);
    // lame and libmad (madplay) read it without a complaint
    const run_result lame = run("lame --decode " + mp3 + " " + path("lame.wav"));
    EXPECT_EQ(lame.status, 0) << lame.out;
    EXPECT_EQ(lame.out.find("rror"), std::string::npos) << lame.out;
    const run_result mad = run("madplay -q -o wave:" + path("mad.wav") + " " + mp3);
    EXPECT_EQ(mad.status, 0) << mad.out;
    EXPECT_EQ(mad.out, "");
}

// The 2.5 extension has its own sync; low rates keep main_data_begin within 255.
TEST_F(Mp3encStreams, LowRatesAndTheExtension) {
    const struct {
        int rate, kbps;
        const char* header;  // first two header bytes
    } cases[] = {{11025, 8, "ffe3"}, {8000, 160, "ffe3"}, {24000, 8, "fff3"}, {22050, 160, "fff3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.kbps));
        const std::string wav = path("in.wav"), mp3 = path("out.mp3");
        ASSERT_EQ(run("sox -n -r " + std::to_string(c.rate) + " -c 2 -b 16 " + wav +
                      " synth 3 pinknoise lowpass 2000 gain -3").status, 0);
        ASSERT_EQ(run(encoder_ + " " + wav + " " + mp3 + " " + std::to_string(c.kbps)).status, 0);
        const run_result walk = run("python3 " + walker_ + " " + mp3 + " --json");
        ASSERT_EQ(walk.status, 0) << walk.out;
        EXPECT_NE(walk.out.find(std::string("\"header\": \"") + c.header), std::string::npos);
        EXPECT_EQ(run("ffmpeg -v error -nostdin -i " + mp3 + " -f null -").out, "");
        const run_result mad = run("madplay -q -o wave:" + path("mad.wav") + " " + mp3);
        EXPECT_EQ(mad.out, "");
    }
}

// Streams of the adaptive step-size search (quality selector 30) and of the
// portable path read cleanly in ffmpeg and madplay; --portable changes nothing.
TEST_F(Mp3encStreams, AdaptiveSearchAndPortablePath) {
    const struct {
        int rate, channels, kbps;
    } cases[] = {{44100, 2, 128}, {48000, 1, 64}, {24000, 2, 8}, {11025, 2, 8}, {32000, 2, 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.channels) + " " + std::to_string(c.kbps));
        const std::string wav = path("in.wav"), mp3 = path("out.mp3"), plain = path("plain.mp3"),
                          portable = path("portable.mp3");
        ASSERT_EQ(run("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 " + wav +
                      " synth 3 pluck C3 pluck E4 sine 2500 pinknoise vol 0.5").status, 0);
        const std::string kbps = " " + std::to_string(c.kbps);
        ASSERT_EQ(run(encoder_ + " --selector 30 " + wav + " " + mp3 + kbps).status, 0);
        ASSERT_EQ(run(encoder_ + " " + wav + " " + plain + kbps).status, 0);
        ASSERT_EQ(run(encoder_ + " --portable " + wav + " " + portable + kbps).status, 0);
        EXPECT_EQ(run("cmp " + plain + " " + portable).status, 0);
        EXPECT_NE(run("cmp " + plain + " " + mp3).status, 0);
        EXPECT_EQ(run("ffmpeg -v error -nostdin -i " + mp3 + " -f null -").out, "");
        const run_result mad = run("madplay -q -o wave:" + path("mad.wav") + " " + mp3);
        EXPECT_EQ(mad.status, 0);
        EXPECT_EQ(mad.out, "");
    }
}

// The tool refuses what the encoder refuses, with a message and no file.
TEST_F(Mp3encStreams, ToolRefusals) {
    const std::string wav = path("in.wav"), mp3 = path("out.mp3");
    ASSERT_EQ(run("sox -n -r 12000 -c 2 -b 16 " + wav + " synth 1 sine 440").status, 0);
    run_result r = run(encoder_ + " " + wav + " " + mp3 + " 32");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("cannot encode 12000 Hz"), std::string::npos) << r.out;
    EXPECT_NE(access(mp3.c_str(), F_OK), 0);
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 1 sine 440").status, 0);
    r = run(encoder_ + " " + wav + " " + mp3 + " 16");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(access(mp3.c_str(), F_OK), 0);
    // A file that is not there is named as such; one that is there but not a
    // WAV file is named by its format.
    r = run(encoder_ + " " + path("missing.wav") + " " + mp3);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("cannot open " + path("missing.wav") + ": No such file or directory"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("not a 16-bit"), std::string::npos) << r.out;
    ASSERT_EQ(run("head -c 3000 /dev/urandom >" + path("noise.wav")).status, 0);
    r = run(encoder_ + " " + path("noise.wav") + " " + mp3);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("not a 16-bit"), std::string::npos) << r.out;
    EXPECT_NE(access(mp3.c_str(), F_OK), 0);
}

}  // namespace
