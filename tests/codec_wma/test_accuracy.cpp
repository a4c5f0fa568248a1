// Accuracy against ffmpeg's wmav1 and wmav2 decoders on streams from ffmpeg's
// own encoders.
#include <gtest/gtest.h>

#include "tests/codec_wma/wma_test_util.hpp"

using namespace wmatest;

namespace {

struct acc_row_t {
    const char* codec;
    int rate, channels, kbps;
};

void check_row(const acc_row_t& r, bool strict, const std::string& source = "") {
    SCOPED_TRACE(testing::Message() << r.codec << " " << r.rate << " Hz x" << r.channels << " " << r.kbps << "k");
    scratch_t s;
    stream_t st = make_stream(s, r.codec, r.rate, r.channels, r.kbps, 2.0, source);
    ASSERT_TRUE(st.ok);
    int failed = -1;
    std::vector<int16_t> ours = decode(st, &failed);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(setup_of(st.fmt).noise_coding, !strict);
    err_t e = compare(ours, st.ref, r.channels, 3 * setup_of(st.fmt).frame_size);
    ASSERT_GT(e.count, st.ref.size() / r.channels * 9 / 10);
    std::printf("%s %5d Hz x%d %3dk set %d noise %d: lag %ld rms %.3f max %.0f LSB\n", r.codec, r.rate, r.channels,
                r.kbps, setup_of(st.fmt).table_set, setup_of(st.fmt).noise_coding, e.lag, e.rms, e.max);
    if (strict) {
        EXPECT_LE(e.rms, pcm_limit(st.fmt.version).rms);
        EXPECT_LE(e.max, pcm_limit(st.fmt.version).max);
    } else {
        // Both decoders add their own pseudo-random noise: only its level can
        // agree, at most a few per cent of the signal.
        EXPECT_LT(e.rms, 0.06 * rms_of(st.ref));
    }
}

}  // namespace

// Noise substitution off: sample-exact up to rounding.
TEST(WmaAccuracy, MatchesFfmpegWithoutNoiseSubstitution) {
    const acc_row_t rows[] = {
        {"wmav2", 44100, 2, 128}, {"wmav2", 44100, 1, 64},  {"wmav2", 48000, 2, 192}, {"wmav2", 48000, 2, 64},
        {"wmav2", 44100, 2, 36},  {"wmav2", 32000, 2, 64}, {"wmav2", 32000, 2, 48},  {"wmav2", 22050, 2, 64},
        {"wmav2", 22050, 1, 32},  {"wmav2", 8000, 1, 32},  {"wmav1", 44100, 2, 128}, {"wmav1", 22050, 1, 48},
    };
    for (const acc_row_t& r : rows) check_row(r, true);
}

// Noise substitution on (low bit rates): the level of the difference.
TEST(WmaAccuracy, NoiseSubstitutionStaysAtTheNoiseLevel) {
    const acc_row_t rows[] = {
        {"wmav2", 44100, 2, 32}, {"wmav2", 48000, 2, 32}, {"wmav2", 16000, 1, 32},
        {"wmav2", 11025, 1, 32}, {"wmav1", 44100, 2, 32}, {"wmav1", 48000, 2, 96},
    };
    for (const acc_row_t& r : rows) check_row(r, false);
}

// A full-scale low square wave (and a full-scale tone beside it) has spectral
// values well above those of its clipped output: they must keep their level
// through the transform, so that only the final 16-bit clipping shapes the
// wave, as in ffmpeg's decode.
TEST(WmaAccuracy, FullScaleSignalsKeepTheirLevel) {
    const acc_row_t rows[] = {
        {"wmav2", 44100, 2, 128}, {"wmav2", 48000, 2, 192}, {"wmav2", 44100, 1, 64}, {"wmav2", 22050, 2, 64},
        {"wmav2", 32000, 2, 64},  {"wmav1", 44100, 2, 128}, {"wmav1", 22050, 1, 48},
    };
    for (const acc_row_t& r : rows) {
        const std::string square = "0.999*sgn(sin(2*PI*55*t))";
        const std::string exprs = r.channels == 1 ? square : square + "|0.999*sin(2*PI*440*t)";
        check_row(r, true, "-f lavfi -i \"aevalsrc=exprs='" + exprs + "':s=" + std::to_string(r.rate) + ":d=2\"");
    }
}
