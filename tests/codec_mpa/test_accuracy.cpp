// Decoding of streams from independent encoders (lame, twolame, ffmpeg and the
// Layer I writer of tools/mpa), compared with an independent decoder's output
// (ffmpeg's floating-point decoders, see tests/fixtures/mpa/make.sh).
#include <gtest/gtest.h>

#include "tests/codec_mpa/mpa_test_util.hpp"

using namespace mpa_test;

namespace {

struct stream_case {
    const char* file;
    uint32_t rate;
    int channels;
    uint16_t step;  // samples per delivery
};

const stream_case kStreams[] = {
    {"l3_44k_cbr128_joint.mp3", 44100, 2, 1152},
    {"l3_44k_vbr_stereo.mp3", 44100, 2, 1152},
    {"l3_44k_cbr320_stereo.mp3", 44100, 2, 1152},
    {"l3_48k_dual_crc.mp3", 48000, 2, 1152},
    {"l3_32k_mono.mp3", 32000, 1, 1152},
    {"l3_22k_joint.mp3", 22050, 2, 576},
    {"l3_24k_vbr_joint.mp3", 24000, 2, 576},
    {"l3_16k_mono_crc.mp3", 16000, 1, 576},
    {"l3_11k_joint.mp3", 11025, 2, 576},
    {"l3_12k_stereo_crc.mp3", 12000, 2, 576},
    {"l3_8k_mono.mp3", 8000, 1, 576},
    // Mixed blocks made from short ones: its scale factors are read anew and
    // some passages go to nearly three times full scale, which must clip at
    // the rails rather than wrap round to the opposite one.
    {"l3_32k_mono_mixed.mp3", 32000, 1, 1152},
    {"l2_44k_twolame_joint.mp2", 44100, 2, 1152},
    {"l2_32k_mono_crc.mp2", 32000, 1, 1152},
    {"l2_48k_mono56.mp2", 48000, 1, 1152},
    {"l2_44k_mono32.mp2", 44100, 1, 1152},
    {"l2_48k_dual.mp2", 48000, 2, 1152},
    {"l2_22k_stereo.mp2", 22050, 2, 1152},
    {"l2_48k_ffmpeg.mp2", 48000, 2, 1152},
    {"l1_44k_joint.mp1", 44100, 2, 384},
    {"l1_48k_mono_crc.mp1", 48000, 1, 384},
    {"l1_22k_stereo.mp1", 22050, 2, 384},
};

class Accuracy : public ::testing::TestWithParam<stream_case> {};

TEST_P(Accuracy, MatchesReferenceDecoder) {
    const stream_case& c = GetParam();
    const std::vector<uint8_t> data = load(fixture(c.file));
    const std::vector<int16_t> ref = load_pcm(fixture(std::string(c.file) + ".ref"));
    ASSERT_FALSE(data.empty()) << c.file;
    ASSERT_FALSE(ref.empty()) << c.file;
    const decoded d = decode(data, mpa_params_t{}, 32, true);
    EXPECT_EQ(d.sample_rate, c.rate);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.skipped, 0u);
    // Every frame is delivered, the last one included.
    EXPECT_EQ(d.pcm.size(), ref.size()) << c.file;
    for (uint16_t r : d.returns) EXPECT_TRUE(r == c.step || (r == 1 && c.step == 1152)) << r;
    const error_stats e = compare(d.pcm, ref);
    EXPECT_EQ(e.lag, 0);
    EXPECT_GE(e.snr_db, kMinSnrDb) << c.file;
    EXPECT_LE(e.max, kMaxBurst) << c.file;
    std::printf("%-28s rms %.2f LSB, max %d LSB, %.1f dB below the signal over %zu sample instants\n", c.file, e.rms,
                e.max, e.snr_db, e.compared);
}

INSTANTIATE_TEST_SUITE_P(Streams, Accuracy, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<stream_case>& i) {
                             std::string s = i.param.file;
                             for (char& ch : s)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

// Calls without input decode the last frame, which no header follows.
TEST(Stream, LastFrameNeedsCallWithoutInput) {
    const std::vector<uint8_t> data = load(fixture("l2_44k_twolame_joint.mp2"));
    const std::vector<int16_t> ref = load_pcm(fixture("l2_44k_twolame_joint.mp2.ref"));
    const decoded plain = decode(data, mpa_params_t{}, 32, false);
    const decoded flushed = decode(data, mpa_params_t{}, 32, true);
    EXPECT_EQ(flushed.pcm.size(), ref.size());
    EXPECT_LT(plain.pcm.size(), ref.size());
    EXPECT_GE(compare(flushed.pcm, ref).snr_db, kMinSnrDb);
}

// Starting in the middle of a Layer III stream: frames whose main data lies
// before the start are dropped, later ones decode as from the start.
TEST(Stream, StartInMiddleDropsFramesWithoutTheirMainData) {
    const std::vector<uint8_t> data = load(fixture("l3_44k_vbr_stereo.mp3"));
    const std::vector<int16_t> ref = load_pcm(fixture("l3_44k_vbr_stereo.mp3.ref"));
    // Find the sync of the tenth frame.
    size_t pos = 0;
    int frame = 0;
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0xFF && (data[i + 1] & 0xE0) == 0xE0) {
            if (++frame == 10) {
                pos = i;
                break;
            }
        }
    }
    ASSERT_GT(pos, 0u);
    const std::vector<uint8_t> tail(data.begin() + static_cast<long>(pos), data.end());
    const decoded d = decode(tail);
    ASSERT_GT(d.frames, 4);
    // The first delivered frame is the k-th of the tail; try the plausible k.
    double best = 0;
    for (int k = 0; k < 6; ++k) {
        const size_t offset = static_cast<size_t>(9 + k) * 1152 * 2;
        if (offset >= ref.size()) break;
        std::vector<int16_t> sub(ref.begin() + static_cast<long>(offset), ref.end());
        // The overlap of the first decoded granule is missing: skip one frame.
        best = std::max(best, compare(d.pcm, sub, 0, 1152).snr_db);
    }
    EXPECT_GE(best, kMinSnrDb);
    // Frames whose main data lay before the start were dropped (the good
    // frames after them clear the skipped count).
    EXPECT_LT(static_cast<size_t>(d.frames), ref.size() / 2304 - 9);
}

}  // namespace

namespace {

double level(const std::vector<int16_t>& pcm) {
    double sum = 0;
    for (int16_t v : pcm) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(pcm.size()));
}

// The same source through a Layer I and a Layer II encoder comes out at the
// same level.
TEST(Stream, LayerOneAndTwoGiveEqualLevels) {
    const decoded l1 = decode(load(fixture("l1_44k_joint.mp1")));
    const decoded l2 = decode(load(fixture("l2_44k_twolame_joint.mp2")));
    ASSERT_GT(l1.frames, 50);
    ASSERT_GT(l2.frames, 15);
    const double a = level(l1.pcm), b = level(l2.pcm);
    EXPECT_GT(a, 3000.0);
    EXPECT_NEAR(a / b, 1.0, 0.02);
}

}  // namespace
