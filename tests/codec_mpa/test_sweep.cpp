// Streams made at test time by lame, twolame and ffmpeg over the bit rates,
// sample rates and channel modes of all three MPEG versions: every frame is
// delivered (the length equals ffmpeg's decode), the error at least 40 dB
// below the signal of ffmpeg's floating-point decoder and without bursts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/codec_mpa/mpa_test_util.hpp"

using namespace mpa_test;

namespace {

struct sweep_case {
    const char* name;
    int rate;
    int channels;
    const char* encode;     // shell command, IN and OUT replaced
    const char* reference;  // ffmpeg decoder
};

const sweep_case kCases[] = {
    {"l3_44k_32_joint", 44100, 2, "lame --quiet -t -b 32 -m j IN OUT", "mp3float"},
    {"l3_44k_96_stereo", 44100, 2, "lame --quiet -t -b 96 -m s IN OUT", "mp3float"},
    {"l3_48k_160_joint", 48000, 2, "lame --quiet -t -b 160 -m j IN OUT", "mp3float"},
    {"l3_32k_256_dual", 32000, 2, "lame --quiet -t -b 256 -m d IN OUT", "mp3float"},
    {"l3_44k_v0_joint", 44100, 2, "lame --quiet -t -V 0 -m j IN OUT", "mp3float"},
    {"l3_44k_320_stereo", 44100, 2, "lame --quiet -t -b 320 -m s IN OUT", "mp3float"},
    {"l3_11k_v4_joint", 11025, 2, "lame --quiet -t -V 4 -m j IN OUT", "mp3float"},
    {"l3_48k_112_mono", 48000, 1, "lame --quiet -t -b 112 -m m IN OUT", "mp3float"},
    {"l3_24k_8_mono", 24000, 1, "lame --quiet -t -b 8 -m m IN OUT", "mp3float"},
    {"l3_22k_160_stereo", 22050, 2, "lame --quiet -t -b 160 -m s IN OUT", "mp3float"},
    {"l3_16k_v6_joint", 16000, 2, "lame --quiet -t -V 6 -m j IN OUT", "mp3float"},
    {"l3_12k_64_joint", 12000, 2, "lame --quiet -t -b 64 -m j IN OUT", "mp3float"},
    {"l3_11k_24_mono", 11025, 1, "lame --quiet -t -b 24 -m m IN OUT", "mp3float"},
    {"l3_8k_8_stereo", 8000, 2, "lame --quiet -t -b 8 -m s IN OUT", "mp3float"},
    {"l2_48k_384_stereo", 48000, 2, "twolame --quiet -b 384 -m s IN OUT", "mp2float"},
    {"l2_44k_80_mono", 44100, 1, "twolame --quiet -b 80 -m m IN OUT", "mp2float"},
    {"l2_32k_128_joint", 32000, 2, "twolame --quiet -b 128 -m j IN OUT", "mp2float"},
    {"l2_24k_96_stereo", 24000, 2, "twolame --quiet -b 96 -m s IN OUT", "mp2float"},
    {"l2_16k_8_mono", 16000, 1, "twolame --quiet -b 8 -m m IN OUT", "mp2float"},
    {"l2_48k_ffmpeg_64_mono", 48000, 1, "ffmpeg -v error -y -i IN -c:a mp2 -b:a 64k -f mp2 OUT", "mp2float"},
    {"l2_44k_ffmpeg_320", 44100, 2, "ffmpeg -v error -y -i IN -c:a mp2 -b:a 320k -f mp2 OUT", "mp2float"},
    {"l2_22k_ffmpeg_48", 22050, 2, "ffmpeg -v error -y -i IN -c:a mp2 -b:a 48k -f mp2 OUT", "mp2float"},
};

class Sweep : public ::testing::TestWithParam<sweep_case> {
protected:
    void SetUp() override { ASSERT_FALSE(tmp_.path.empty()); }
    temp_dir tmp_;
    const std::string& dir_ = tmp_.path;
};

TEST_P(Sweep, DeliversEveryFrameWellBelowTheSignal) {
    const sweep_case& c = GetParam();
    const std::string wav = dir_ + "/in.wav", out = dir_ + "/out", ref = dir_ + "/ref.s16";
    // Plucked strings, a high tone and noise: short and long blocks.
    const std::string src = "sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                            " -b 16 '" + wav + "' synth 1.3 pluck C3 pluck E4 sine 3000 pinknoise vol 0.5 " +
                            "fade 0 1.3 0.1 2>/dev/null";
    ASSERT_EQ(std::system(src.c_str()), 0);
    ASSERT_EQ(std::system(replace(replace(c.encode, "IN", "'" + wav + "'"), "OUT", "'" + out + "'").c_str()), 0);
    const std::string map = c.channels == 1 ? " -filter_complex \"[0:a]channelmap=map=0|0:channel_layout=stereo\"" : "";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -c:a " + std::string(c.reference) + " -i '" + out + "'" + map +
                           " -f s16le '" + ref + "'")
                              .c_str()),
              0);
    const std::vector<uint8_t> data = load(out);
    const std::vector<int16_t> expected = load_pcm(ref);
    ASSERT_FALSE(data.empty());
    ASSERT_FALSE(expected.empty());
    const decoded d = decode(data, mpa_params_t{}, 32, true);
    EXPECT_EQ(d.skipped, 0u);
    EXPECT_EQ(d.pcm.size(), expected.size());
    const error_stats e = compare(d.pcm, expected, 0);
    EXPECT_GE(e.snr_db, kMinSnrDb);
    EXPECT_LE(e.max, kMaxBurst);
    std::printf("%-24s rms %.2f LSB, max %d LSB, %.1f dB below the signal\n", c.name, e.rms, e.max, e.snr_db);
}

INSTANTIATE_TEST_SUITE_P(Encoders, Sweep, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<sweep_case>& i) { return std::string(i.param.name); });

}  // namespace
