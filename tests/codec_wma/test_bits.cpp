// Bit reader and the total-gain field.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/wma/wma_bits.hpp"
#include "codecs/wma/wma_setup.hpp"

using namespace wma;

namespace {

// Packs (value, width) fields most significant bit first.
std::vector<uint8_t> pack(std::initializer_list<std::pair<uint32_t, int>> fields) {
    std::vector<uint8_t> out;
    int used = 0;
    for (auto [v, w] : fields)
        for (int i = w - 1; i >= 0; --i) {
            if (used % 8 == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
            ++used;
        }
    return out;
}

}  // namespace

TEST(WmaBits, TotalGainAddsEscapedSteps) {
    auto buf = pack({{127, 7}, {127, 7}, {5, 7}, {0x2A, 6}});
    wma_bitreader_t br;
    br.bind(buf.data(), buf.size());
    int gain = 0;
    ASSERT_TRUE(wma_read_total_gain(br, gain));
    EXPECT_EQ(gain, 260);
    EXPECT_EQ(wma_escape_width(gain), 9);
    EXPECT_EQ(br.read(6), 0x2Au);
}

TEST(WmaBits, TotalGainRunningOutIsReported) {
    auto buf = pack({{127, 7}});
    wma_bitreader_t br;
    br.bind(buf.data(), buf.size());
    int gain = 0;
    EXPECT_FALSE(wma_read_total_gain(br, gain));
}

TEST(WmaBits, ReadsWideFieldsAndAligns) {
    auto buf = pack({{1, 1}, {0xDEADBEEF, 32}, {0x3, 2}, {0x1F, 5}, {0xAB, 8}});
    wma_bitreader_t br;
    br.bind(buf.data(), buf.size());
    EXPECT_EQ(br.read(1), 1u);
    EXPECT_EQ(br.peek32(), 0xDEADBEEFu);
    EXPECT_EQ(br.read(32), 0xDEADBEEFu);
    EXPECT_EQ(br.read(2), 3u);
    br.align();
    EXPECT_EQ(br.available(), 8u);
    EXPECT_EQ(br.read(8), 0xABu);
}

TEST(WmaBits, EveryCodeDecodesToItsSymbol) {
    struct row_t {
        const uint32_t* words;
        int count;
        const wma_vlc_t& vlc;
    };
    const row_t rows[] = {
        {kExponentCode, 121, kExponentVlc}, {kNoiseCode, 37, kNoiseVlc},   {kCoefCode0, 666, kCoefVlc[0]},
        {kCoefCode1, 555, kCoefVlc[1]},     {kCoefCode2, 1336, kCoefVlc[2]}, {kCoefCode3, 1072, kCoefVlc[3]},
        {kCoefCode4, 476, kCoefVlc[4]},     {kCoefCode5, 435, kCoefVlc[5]},
    };
    for (const row_t& r : rows)
        for (int s = 0; s < r.count; ++s) {
            // The code, then a marker, so that the reader's position is checked too.
            auto buf = pack({{r.words[s] & 0xFFFFFF, static_cast<int>(r.words[s] >> 24)}, {0x5A, 8}});
            wma_bitreader_t br;
            br.bind(buf.data(), buf.size());
            ASSERT_EQ(wma_vlc_decode(br, r.vlc), s);
            ASSERT_EQ(br.read(8), 0x5Au);
        }
}

TEST(WmaBits, TruncatedCodeIsReported) {
    // The longest exponent code cut short.
    uint32_t w = 0;
    for (uint32_t c : kExponentCode)
        if ((c >> 24) == 19) w = c;
    auto buf = pack({{(w & 0xFFFFFF) >> 11, 8}});
    wma_bitreader_t br;
    br.bind(buf.data(), buf.size());
    EXPECT_EQ(wma_vlc_decode(br, kExponentVlc), -2);
}

TEST(WmaBits, RunsAndLevelsEnumerateLevelByLevel) {
    // Set 1, channel 0: 317 runs of level 1, then 92 of level 2.
    EXPECT_EQ(kCoefLevel[0][0], 1);
    EXPECT_EQ(kCoefRun[0][316], 316);
    EXPECT_EQ(kCoefLevel[0][317], 2);
    EXPECT_EQ(kCoefRun[0][317], 0);
    EXPECT_EQ(kCoefLevel[0][663], 60);
}
