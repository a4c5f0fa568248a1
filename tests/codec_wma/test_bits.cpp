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
