// Every test stream, with all layers and with each reduced-layer reference,
// against the reference decoder's output (FLAC, decoded with flac -d),
// output k following unit k. The integer decoder is not bit-exact: its
// inverse quantisation keeps about 32 q^(4/3) before the gain (a truncation
// of up to 1 % for the small values that dominate), its filterbank 16-bit
// samples on Q15 tables. The difference stays at least 40 dB below the
// signal in every stream, its RMS at a few tens of LSB at most, and no
// sample is off by more than 1 % of full scale: a wrong band, window or
// overlap would show as a burst far above that.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/codec_bsac/bsac_test_util.hpp"

using namespace bsactest;

namespace {

// Samples of a WAV file read from a command's output.
std::vector<int16_t> wav_from(const std::string& cmd) {
    std::vector<uint8_t> bytes;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        pclose(p);
    }
    std::vector<int16_t> out;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        uint32_t len = bytes[pos + 4] | (bytes[pos + 5] << 8) | (bytes[pos + 6] << 16) | (uint32_t{bytes[pos + 7]} << 24);
        if (std::equal(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos) + 4, "data")) {
            size_t end = std::min(bytes.size(), pos + 8 + len);
            for (size_t i = pos + 8; i + 1 < end; i += 2)
                out.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
            break;
        }
        pos += 8 + len + (len & 1);
    }
    return out;
}

struct ref_t {
    const char* stream;
    int layers;  // -1: all
};

const ref_t kRefs[] = {
    {"bsac_48k_stereo_64k_long", -1},   {"bsac_48k_stereo_64k_long", 0},  {"bsac_48k_stereo_64k_long", 8},
    {"bsac_48k_stereo_96k", -1},        {"bsac_48k_stereo_96k", 0},       {"bsac_48k_stereo_96k", 16},
    {"bsac_48k_stereo_64k_kbd", -1},    {"bsac_48k_stereo_64k_kbd", 0},   {"bsac_48k_stereo_64k_kbd", 8},
    {"bsac_48k_stereo_64k_tns", -1},    {"bsac_48k_stereo_64k_tns", 0},   {"bsac_48k_stereo_64k_tns", 8},
    {"bsac_48k_stereo_32k", -1},        {"bsac_48k_mono_64k", -1},        {"bsac_48k_mono_64k", 0},
    {"bsac_48k_mono_64k", 16},          {"bsac_44k_stereo_96k_toggle", -1}, {"bsac_44k_stereo_96k_toggle", 0},
    {"bsac_44k_stereo_96k_toggle", 16}, {"bsac_44k_stereo_40k_kbd", -1},  {"bsac_44k_stereo_40k_kbd", 0},
    {"bsac_44k_stereo_40k_kbd", 2},     {"bsac_44k_mono_48k", -1},        {"bsac_44k_mono_48k", 0},
    {"bsac_44k_mono_48k", 16},          {"bsac_44k_mono_48k_tns", -1},    {"bsac_44k_mono_48k_tns", 0},
    {"bsac_44k_mono_48k_tns", 16},      {"bsac_44k_mono_32k_toggle", -1}, {"bsac_44k_mono_32k_toggle", 0},
    {"bsac_44k_mono_32k_toggle", 8},
};

}  // namespace

TEST(BsacReference, EveryStreamAndLayerMatchesTheReferenceDecoder) {
    for (const ref_t& r : kRefs) {
        std::string name = std::string(r.stream) + (r.layers >= 0 ? "_maxl" + std::to_string(r.layers) : "");
        SCOPED_TRACE(name);
        stream_t s = load(r.stream);
        ASSERT_TRUE(s.ok);
        std::vector<int16_t> want = wav_from("flac -s -d -c '" + fixture(name + ".flac") + "' 2>/dev/null");
        ASSERT_EQ(want.size(), s.units.size() * 1024 * s.asc.channels) << "reference not decoded";
        decoder_t dec;
        dec.open(s.asc.channels, s.asc.rate_index, r.layers >= 0 ? 16 + r.layers : 0);
        std::vector<int16_t> got;
        for (const auto& u : s.units) ASSERT_EQ(bsactool::decode_unit(&dec.d, u, s.asc.channels, got), 0);
        ASSERT_EQ(got.size(), want.size());
        double sum = 0, signal = 0;
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            int d = got[i] - want[i];
            sum += static_cast<double>(d) * d;
            signal += static_cast<double>(want[i]) * want[i];
            worst = std::max(worst, std::abs(d));
        }
        double rms = std::sqrt(sum / static_cast<double>(got.size()));
        double below = 10.0 * std::log10(signal / std::max(sum, 1.0));
        EXPECT_GE(below, 40.0);
        EXPECT_LE(rms, 24.0);
        EXPECT_LE(worst, 32768 / 100);
        std::printf("%-36s rms %.2f max %d, %.1f dB below the signal\n", name.c_str(), rms, worst, below);
    }
}
