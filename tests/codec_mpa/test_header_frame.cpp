// Streams that start with a header frame instead of audio ("Xing", "Info" or
// "VBRI"), made at test time by lame and by ffmpeg's libmp3lame: the header
// frame is decoded as a frame like any other (it holds no audio: silence),
// and nothing is trimmed, neither the encoder delay nor the padding. The
// rest is the stream without its header frame, sample for sample, within
// 40 dB of ffmpeg's floating-point decode of that. Edited copies of a lame
// stream cover the header forms no packaged encoder writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/mpa/mpa_tables.hpp"
#include "tests/codec_mpa/mpa_test_util.hpp"

using namespace mpa_test;

namespace {

enum class edit {
    none,
    xing_only,  // the LAME extension's encoder name overwritten: a plain "Info" header
    vbri,       // the header frame blanked and a "VBRI" header written at byte 36
    long_trims, // delay 1000, padding 2000 recorded
};

struct header_case {
    const char* name;
    int rate;
    int channels;
    const char* encode;  // shell command, IN and OUT replaced
    edit change;
};

const header_case kCases[] = {
    {"lame_44k_cbr128", 44100, 2, "lame --quiet -b 128 IN OUT", edit::none},
    {"lame_44k_v2", 44100, 2, "lame --quiet -V 2 IN OUT", edit::none},
    {"lame_48k_crc", 48000, 2, "lame --quiet -p -b 160 IN OUT", edit::none},
    {"lame_32k_mono", 32000, 1, "lame --quiet -b 96 -m m IN OUT", edit::none},
    {"lame_22k_mono", 22050, 1, "lame --quiet -b 64 -m m IN OUT", edit::none},
    {"lame_16k_v5_joint", 16000, 2, "lame --quiet -V 5 -m j IN OUT", edit::none},
    {"lame_11k_stereo", 11025, 2, "lame --quiet -b 48 -m s IN OUT", edit::none},
    {"lame_8k_v6_mono", 8000, 1, "lame --quiet -V 6 -m m IN OUT", edit::none},
    {"ffmpeg_44k_128", 44100, 2, "ffmpeg -nostdin -v error -y -i IN -c:a libmp3lame -b:a 128k -f mp3 OUT", edit::none},
    {"ffmpeg_48k_v2_mono", 48000, 1, "ffmpeg -nostdin -v error -y -i IN -c:a libmp3lame -q:a 2 -f mp3 OUT", edit::none},
    {"ffmpeg_22k_96", 22050, 2, "ffmpeg -nostdin -v error -y -i IN -c:a libmp3lame -b:a 96k -f mp3 OUT", edit::none},
    {"xing_without_lame", 44100, 2, "lame --quiet -b 128 IN OUT", edit::xing_only},
    {"vbri", 44100, 2, "lame --quiet -b 128 IN OUT", edit::vbri},
    {"long_trims", 22050, 2, "lame --quiet -b 64 IN OUT", edit::long_trims},
};

size_t find(const std::vector<uint8_t>& data, const char* what, size_t from = 0) {
    const size_t n = std::strlen(what);
    const auto it = std::search(data.begin() + static_cast<long>(from), data.end(), what, what + n,
                                [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    return it == data.end() ? std::string::npos : static_cast<size_t>(it - data.begin());
}

// The first frame: after an ID3v2 tag, the first sync.
size_t first_frame(const std::vector<uint8_t>& d) {
    size_t i = 0;
    if (d.size() > 10 && d[0] == 'I' && d[1] == 'D' && d[2] == '3')
        i = 10 + ((size_t{d[6]} << 21) | (size_t{d[7]} << 14) | (size_t{d[8]} << 7) | d[9]);
    for (; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] >= 0xE0) return i;
    return std::string::npos;
}

// Bit rate in kbit/s of a Layer III header.
uint32_t kbps_of(const uint8_t* h) {
    const bool mpeg1 = (h[1] & 0x08) != 0;
    return mpa_std::bitrate_kbps[mpeg1 ? 0 : 1][2][h[2] >> 4];
}

void put_be(std::vector<uint8_t>& d, size_t at, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) d[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v);
}

// Runs a shell command with a time limit, so that a tool that stops answering
// on a crowded machine ends the test with its name instead of hanging it; a
// command that ran out of time is tried once more.
int run_tool(const std::string& command) {
    std::string quoted = "'";
    for (char ch : command) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    const std::string limited = "timeout -k 10 240 sh -c " + quoted + "'";
    for (int attempt = 0;; ++attempt) {
        const int status = std::system(limited.c_str());
        const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (rc != 124 && rc != 137) return rc;
        std::fprintf(stderr, "out of time (attempt %d): %s\n", attempt + 1, command.c_str());
        if (attempt == 1) return rc;
    }
}

// Applies an edit to a lame stream whose first frame is its header frame.
void apply(edit change, std::vector<uint8_t>& d) {
    if (change == edit::none) return;
    const size_t lame = find(d, "LAME");
    ASSERT_NE(lame, std::string::npos);
    switch (change) {
        case edit::xing_only:
            std::memcpy(&d[lame], "GOGO", 4);
            break;
        case edit::long_trims:
            put_be(d, lame + 21, (1000u << 12) | 2000u, 3);
            break;
        case edit::vbri: {
            // The next frame starts with the same two header bytes.
            size_t next = lame;
            do next = find(d, std::string{char(d[0]), char(d[1])}.c_str(), next + 1);
            while (next != std::string::npos && d[next + 2] >> 4 == 0);
            ASSERT_NE(next, std::string::npos);
            std::fill(d.begin() + 4, d.begin() + static_cast<long>(next), 0);
            std::memcpy(&d[36], "VBRI", 4);
            put_be(d, 40, 1, 2);  // version
            put_be(d, 42, 576, 2);
            put_be(d, 44, 75, 2);
            put_be(d, 46, static_cast<uint32_t>(d.size()), 4);
            put_be(d, 50, 51, 4);
            break;
        }
        default:
            break;
    }
}

class HeaderFrame : public ::testing::TestWithParam<header_case> {
protected:
    void SetUp() override { ASSERT_FALSE(tmp_.path.empty()); }
    temp_dir tmp_;
    const std::string& dir_ = tmp_.path;
};

TEST_P(HeaderFrame, IsDecodedAsAFrameAndNothingIsTrimmed) {
    const header_case& c = GetParam();
    const std::string wav = dir_ + "/in.wav", out = dir_ + "/out.mp3", rest = dir_ + "/rest.mp3",
                      ref = dir_ + "/ref.s16";
    const std::string src = "sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                            " -b 16 '" + wav + "' synth 1.3037 pluck C3 pluck E4 sine 3000 pinknoise vol 0.5 2>/dev/null";
    ASSERT_EQ(run_tool(src), 0);
    ASSERT_EQ(run_tool(replace(replace(c.encode, "IN", "'" + wav + "'"), "OUT", "'" + out + "'")), 0);
    std::vector<uint8_t> data = load(out);
    ASSERT_GT(data.size(), 1000u);
    apply(c.change, data);
    FILE* f = std::fopen(out.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);

    // The stream from its second frame on: no header frame, nothing to trim.
    const size_t first = first_frame(data);
    ASSERT_NE(first, std::string::npos);
    const uint8_t* h = &data[first];
    const bool mpeg1 = (h[1] & 0x08) != 0;
    const int samples = mpeg1 ? 1152 : 576;
    const size_t second = first + static_cast<size_t>(samples / 8 * 1000 * kbps_of(h) / static_cast<uint32_t>(c.rate)) +
                          ((h[2] >> 1) & 1);
    ASSERT_LT(second, data.size());
    ASSERT_EQ(data[second], 0xFF);
    const std::vector<uint8_t> tail(data.begin() + static_cast<long>(second), data.end());
    f = std::fopen(rest.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
    std::fclose(f);

    const decoded d = decode(data, mpa_params_t{}, 32, true);
    const decoded alone = decode(tail, mpa_params_t{}, 32, true);
    if (data[0] == 0xFF) {
        EXPECT_EQ(d.skipped, 0u);  // (ffmpeg writes an ID3v2 tag first)
    }
    EXPECT_EQ(d.channels, c.channels);
    // One frame more than the rest, every one of full length; the first silent.
    const size_t frame_values = static_cast<size_t>(samples) * 2;
    ASSERT_EQ(d.pcm.size(), alone.pcm.size() + frame_values);
    for (size_t i = 0; i < frame_values; ++i) ASSERT_EQ(d.pcm[i], 0) << i;
    EXPECT_TRUE(std::equal(alone.pcm.begin(), alone.pcm.end(), d.pcm.begin() + static_cast<long>(frame_values)));

    const std::string map = c.channels == 1 ? " -filter_complex \"[0:a]channelmap=map=0|0:channel_layout=stereo\"" : "";
    ASSERT_EQ(run_tool("ffmpeg -nostdin -v error -y -c:a mp3float -i '" + rest + "'" + map + " -f s16le '" + ref + "'"), 0);
    const std::vector<int16_t> expected = load_pcm(ref);
    EXPECT_EQ(alone.pcm.size(), expected.size());
    const error_stats e = compare(alone.pcm, expected, 0);
    EXPECT_GE(e.snr_db, kMinSnrDb);
    EXPECT_LE(e.max, kMaxBurst);
    // The command-line decoder writes the same samples.
    const std::string raw = dir_ + "/out.raw";
    ASSERT_EQ(run_tool(std::string(MPA_DECODE_PATH) + " '" + out + "' '" + raw + "' 2>/dev/null"), 0);
    EXPECT_EQ(load_pcm(raw), d.pcm);
}

INSTANTIATE_TEST_SUITE_P(Encoders, HeaderFrame, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<header_case>& i) { return std::string(i.param.name); });

}  // namespace
