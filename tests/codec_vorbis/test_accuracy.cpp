// Decoding of files from oggenc and from ffmpeg's own Vorbis encoder through
// the plug-in, against libvorbis (oggdec -b 16): within kMaxRmsLsb and kMaxPeakLsb,
// and exactly libvorbis's length, whole-file and in odd chunk sizes. Samples
// are cut to 16 bits by an arithmetic shift, not rounded: they lie half an LSB
// below the reference's rounded ones on average.
#include "tests/codec_vorbis/vorbis_test_util.hpp"

using namespace vorbis_test;

namespace {

struct stream_case {
    const char* name;
    int rate;
    int channels;
    const char* quality;  // oggenc -q, or "ffmpeg"
    int ref_right;        // reference channel compared with the right output
};

// References are in WAV order (L, R, C, ...): the right output, the front
// right, is their second channel also for 3 and 6 channels (Vorbis order L,
// C, R, ...). Streams of more channels are made at a low rate so that their
// spectra fit the decoder's memory; the ffmpeg stream is re-paged into pages
// of about 4 KB (its own pages of 35 KB do not fit, see BeyondMemory).
const stream_case kStreams[] = {
    {"q-1_44k_stereo", 44100, 2, "-1", 1},   {"q4_44k_stereo", 44100, 2, "4", 1},
    {"q10_44k_stereo", 44100, 2, "10", 1},   {"q4_8k_stereo", 8000, 2, "4", 1},
    {"q4_22k_mono", 22050, 1, "4", 0},       {"q10_44k_mono", 44100, 1, "10", 0},
    {"q4_96k_stereo", 96000, 2, "4", 1},     {"q-1_96k_mono", 96000, 1, "-1", 0},
    {"q4_8k_6ch", 8000, 6, "4", 1},          {"q4_48k_3ch", 48000, 3, "4", 1},
    {"ffmpeg_44k_stereo", 44100, 2, "ffmpeg4k", 1},
};

class Accuracy : public ::testing::TestWithParam<stream_case> {};

TEST_P(Accuracy, MatchesLibvorbisWholeAndInOddChunks) {
    const stream_case& c = GetParam();
    ASSERT_TRUE(make_ogg(c.name, c.rate, c.channels, c.quality)) << "encoder missing?";
    const std::string ogg = path(std::string(c.name) + ".ogg");
    int ref_ch = 0;
    const std::vector<int16_t> ref = reference(ogg, &ref_ch);
    ASSERT_FALSE(ref.empty());
    const std::vector<uint8_t> data = load(ogg);
    // Chunk 0: one Ogg page a chunk, as the engine's reader hands them (a
    // chunk larger than the input ring is refused).
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{333}, size_t{4097}}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        const decoded d = decode(data, chunk);
        EXPECT_EQ(d.refused, 0);
        EXPECT_EQ(d.pcm.size() / 2, ref.size() / static_cast<size_t>(ref_ch));
        ASSERT_FALSE(d.rates.empty());
        EXPECT_EQ(d.rates.back(), c.rate);
        EXPECT_EQ(d.channels, std::min(c.channels, 2));
        const difference e = compare(ref, ref_ch, d.pcm, 0, c.ref_right);
        EXPECT_LE(e.rms, kMaxRmsLsb);
        EXPECT_LE(e.max, kMaxPeakLsb);
        EXPECT_NEAR(e.mean, -0.5, 0.15);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Accuracy, ::testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<stream_case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = 'm';
                             return n;
                         });

// Pages rewritten by the re-paginator: odd splits of packets over pages, very
// large pages, and damage that the decoder skips as libvorbis does.
struct page_case {
    const char* label;
    const char* mode;
    int arg;
};

const page_case kPages[] = {
    {"split_777", "split", 777},      {"split_50000", "split", 50000}, {"split_65025", "split", 65025},
    {"bad_crc", "badcrc", 5},         {"missing_page", "drop", 6},     {"junk_prefix", "junk", 5000},
    {"bad_crc_setup", "badcrc", 1},
};

class Pages : public ::testing::TestWithParam<page_case> {};

TEST_P(Pages, DecodeLikeLibvorbis) {
    const page_case& c = GetParam();
    ASSERT_TRUE(make_ogg("pages_src", 44100, 2, "2", 6.0));
    const std::string out = path(std::string("pages_") + c.label + ".ogg");
    ASSERT_TRUE(run("python3 " + repage_tool() + " " + path("pages_src.ogg") + " " + out + " " + c.mode + " " +
                    std::to_string(c.arg)));
    const std::vector<uint8_t> data = load(out);
    int ref_ch = 0;
    std::vector<int16_t> ref = reference(out, &ref_ch);
    if (std::string(c.mode) == "badcrc" && c.arg == 1) {
        // Without its comment header the stream does not start: no output.
        const decoded d = decode(data, 4096);
        EXPECT_TRUE(d.pcm.empty());
        return;
    }
    ASSERT_FALSE(ref.empty());
    if (c.arg >= 50000) {
        // Pages larger than the decoder's memory: what fits is decoded like
        // libvorbis, then the stream ends (the decoder gives up) instead of
        // waiting for input forever.
        const decoded d = decode(data, 4096);
        EXPECT_EQ(d.refused, 0);
        EXPECT_LT(d.pcm.size() / 2, ref.size() / static_cast<size_t>(ref_ch));
        EXPECT_LE(compare(ref, ref_ch, d.pcm).max, kMaxPeakLsb);
        return;
    }
    for (size_t chunk : {size_t{4096}, size_t{1001}}) {
        const decoded d = decode(data, chunk);
        EXPECT_EQ(d.refused, 0);
        EXPECT_EQ(d.pcm.size() / 2, ref.size() / static_cast<size_t>(ref_ch));
        const difference e = compare(ref, ref_ch, d.pcm);
        EXPECT_LE(e.rms, kMaxRmsLsb);
        EXPECT_LE(e.max, kMaxPeakLsb);
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, Pages, ::testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<page_case>& i) { return std::string(i.param.label); });

// Chained files: links follow one another without a gap; the reported rate
// and channel count follow the links.
TEST(Chained, LinksPlayStraightThrough) {
    ASSERT_TRUE(make_ogg("chain_a", 44100, 2, "3", 1.5));
    ASSERT_TRUE(make_ogg("chain_b", 44100, 2, "8", 1.0));
    ASSERT_TRUE(make_ogg("chain_c", 22050, 1, "0", 1.0));
    // (A q -1 link at 44.1 kHz, with its long blocks of 4096, needs nearly
    // all of the decoder's memory by itself; after another link the Ogg
    // layer's fragments leave it too little, so the third link is q 0.)
    ASSERT_TRUE(make_ogg("chain_d", 44100, 2, "0", 0.7));
    const std::string same = path("chain_abd.ogg");
    ASSERT_TRUE(run("cat " + path("chain_a.ogg") + " " + path("chain_b.ogg") + " " + path("chain_d.ogg") + " > " + same));
    int ref_ch = 0;
    const std::vector<int16_t> ref = reference(same, &ref_ch);
    const decoded d = decode(load(same), 3001);
    EXPECT_EQ(d.pcm.size(), ref.size());
    const difference e = compare(ref, ref_ch, d.pcm);
    EXPECT_LE(e.rms, kMaxRmsLsb);
    EXPECT_LE(e.max, kMaxPeakLsb);

    // A rate and channel change: each link is decoded to its own exact length.
    const std::string mixed = path("chain_ac.ogg");
    ASSERT_TRUE(run("cat " + path("chain_a.ogg") + " " + path("chain_c.ogg") + " > " + mixed));
    const decoded a = decode(load(path("chain_a.ogg")), 4096);
    const decoded cc = decode(load(path("chain_c.ogg")), 4096);
    const decoded m = decode(load(mixed), 4096);
    ASSERT_EQ(m.pcm.size(), a.pcm.size() + cc.pcm.size());
    EXPECT_TRUE(std::equal(a.pcm.begin(), a.pcm.end(), m.pcm.begin()));
    EXPECT_TRUE(std::equal(cc.pcm.begin(), cc.pcm.end(), m.pcm.begin() + static_cast<long>(a.pcm.size())));
    ASSERT_FALSE(m.rates.empty());
    EXPECT_EQ(m.rates.front(), 44100);
    EXPECT_EQ(m.rates.back(), 22050);
    EXPECT_EQ(m.channels, 1);
}

}  // namespace
