// Bit reader, code trees and the superframe packet header.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/wma/wma_bits.hpp"
#include "codecs/wma/wma_codes.hpp"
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

// Serves a buffer as one packet in blocks of `block` bytes, the first
// `avail` bytes only.
struct source_t {
    std::vector<uint8_t> data;
    size_t block = 128;
    size_t avail = ~size_t{0};
    size_t pos = 0;
    size_t packet = ~size_t{0};  // packet length (a new packet starts after it)
    static uint32_t input(const uint8_t** out, uint32_t* count, void* ctx) {
        auto* s = static_cast<source_t*>(ctx);
        const size_t end = std::min(s->avail, s->data.size());
        const size_t in_packet = s->packet - s->pos % s->packet;
        const size_t n = std::min({s->block, in_packet, s->data.size() - std::min(s->pos, s->data.size())});
        if (n == 0 || s->pos + n > end) {
            *count = 0;
            return WMA_NEW_PACKET;  // an empty block: no input yet
        }
        const bool first = s->pos % s->packet == 0;
        *out = s->data.data() + s->pos;
        *count = static_cast<uint32_t>(n);
        s->pos += n;
        return first ? WMA_NEW_PACKET : WMA_OK;
    }
    void bind(wma_bitreader_t& br) {
        br.input = input;
        br.input_ctx = this;
    }
};

}  // namespace

TEST(WmaBits, EveryCodeDecodesToItsSymbolThroughItsTree) {
    struct row_t {
        const uint32_t* words;
        int count;
        const uint16_t* tree;
    };
    const row_t rows[] = {
        {kExponentCode, 121, kExponentTree}, {kNoiseCode, 37, kNoiseTree},      {kCoefCode0, 666, kCoefTree[0]},
        {kCoefCode1, 555, kCoefTree[1]},     {kCoefCode2, 1336, kCoefTree[2]}, {kCoefCode3, 1072, kCoefTree[3]},
        {kCoefCode4, 476, kCoefTree[4]},     {kCoefCode5, 435, kCoefTree[5]},
    };
    for (const row_t& r : rows)
        for (int s = 0; s < r.count; ++s) {
            // The code, then a marker, so that the reader's position is checked too.
            source_t src;
            src.data = pack({{r.words[s] & 0xFFFFFF, static_cast<int>(r.words[s] >> 24)}, {0x5A, 8}});
            wma_bitreader_t br;
            src.bind(br);
            int sym = -1;
            ASSERT_EQ(wma_tree_decode(br, r.tree, sym), WMA_OK);
            ASSERT_EQ(sym, s);
            uint32_t v = 0;
            ASSERT_EQ(br.read(8, v), WMA_OK);
            ASSERT_EQ(v, 0x5Au);
        }
}

TEST(WmaBits, TreeRootHasFourEntriesAndLongWalksFail) {
    // A one-bit code sits in two root entries; every leaf's length fits.
    int leaves = 0;
    for (int i = 0; i < 4; ++i) leaves += (kExponentTree[i] & 0x8000) != 0;
    EXPECT_EQ(leaves, 2);  // the 1-bit exponent code 0: entries 0 and 1
    EXPECT_EQ((kExponentTree[0] >> 10) & 31, 1);
    // Inner nodes that point at themselves: the walk passes fourteen levels.
    const uint16_t endless[4] = {0, 0, 0, 0};
    source_t src;
    src.data.assign(8, 0);
    wma_bitreader_t br;
    src.bind(br);
    int sym = 0;
    EXPECT_EQ(wma_tree_decode(br, endless, sym), WMA_E_FAIL);
}

TEST(WmaBits, ReadsStopWithoutConsumingWhenInputRunsOut) {
    // The longest exponent code (19 bits) arrives a byte at a time.
    uint32_t w = 0;
    int want = 0;
    for (int s = 0; s < 121; ++s)
        if ((kExponentCode[s] >> 24) == 19) {
            w = kExponentCode[s];
            want = s;
        }
    source_t src;
    src.data = pack({{w & 0xFFFFFF, 19}, {0x3, 2}, {0x1F, 5}, {0x2A, 6}, {0xAB, 8}});
    src.block = 1;
    src.avail = 1;
    wma_bitreader_t br;
    src.bind(br);
    int sym = -1, tries = 0;
    uint32_t r;
    while ((r = wma_tree_decode(br, kExponentTree, sym)) == WMA_E_NOMOREDATA) {
        EXPECT_TRUE(br.no_input);
        ++src.avail;
        ++tries;
    }
    ASSERT_EQ(r, WMA_OK);
    EXPECT_EQ(sym, want);
    EXPECT_EQ(tries, 2);
    uint32_t v = 0;
    ASSERT_EQ(br.read(2, v), WMA_OK);
    EXPECT_EQ(v, 3u);
    ASSERT_EQ(br.read(5, v), WMA_E_NOMOREDATA);  // nothing consumed
    ++src.avail;
    ASSERT_EQ(br.read(5, v), WMA_OK);
    EXPECT_EQ(v, 0x1Fu);
    br.align();
    src.avail = 100;
    ASSERT_EQ(br.read(8, v), WMA_OK);
    EXPECT_EQ(v, 0xABu);
}

TEST(WmaBits, SuperframeHeaderIsSteppedOverAndCheckedForGaps) {
    // Two packets of 4 bytes with a 14-bit header (offset width 3): sequence
    // 1, then 2 (in order), then 5 (a gap). The data bits run on across them.
    source_t src;
    src.packet = 4;
    src.data = pack({{1, 4}, {1, 4}, {0, 6}, {0x2AAAA, 18},  //
                     {2, 4}, {0, 4}, {0, 6}, {0x15555, 18},  //
                     {5, 4}, {0, 4}, {0, 6}, {0x3FFFF, 18}});
    wma_bitreader_t br;
    src.bind(br);
    br.new_packet = wma::wma_packet_super;
    br.header_bits = 14;
    uint32_t v = 0;
    ASSERT_EQ(br.read(18, v), WMA_OK);
    EXPECT_EQ(v, 0x2AAAAu);
    EXPECT_TRUE(br.header_present);
    br.first_packet = false;
    br.header_present = false;
    br.last_seq = 1;
    ASSERT_EQ(br.read(18, v), WMA_OK);  // sequence 2 follows 1
    EXPECT_EQ(v, 0x15555u);
    EXPECT_EQ(br.header_word >> 28, 2u);
    br.last_seq = 2;
    EXPECT_EQ(br.read(18, v), WMA_E_LOSTSYNC);  // 5 does not follow 2
    ASSERT_EQ(br.read(18, v), WMA_OK);          // the reader goes on after the header
    EXPECT_EQ(v, 0x3FFFFu);
}

TEST(WmaBits, RunsAndLevelsEnumerateLevelByLevel) {
    // Set 1, channel 0: 317 runs of level 1, then 92 of level 2.
    EXPECT_EQ(kCoefLevel[0][0], 1);
    EXPECT_EQ(kCoefRun[0][316], 316);
    EXPECT_EQ(kCoefLevel[0][317], 2);
    EXPECT_EQ(kCoefRun[0][317], 0);
    EXPECT_EQ(kCoefLevel[0][663], 60);
}

// Every coefficient table: its first levels' run counts, each level's runs
// 0 .. R - 1 in order, and its last symbol at the largest level, which has a
// single run.
TEST(WmaBits, EveryTableEnumeratesItsRunsPerLevel) {
    struct table_case {
        int table, symbols;
        std::vector<int> first_runs;
        int largest;
    } cases[] = {
        {0, 666, {317, 92, 62, 60, 19, 17}, 60}, {1, 555, {311, 91, 61, 28, 10}, 40},
        {2, 1336, {181, 110, 78, 63, 61, 62}, 340}, {3, 1072, {351, 122, 76, 61, 41}, 180},
        {4, 476, {113, 68, 49, 42, 40, 32}, 70},  {5, 435, {214, 72, 42, 40, 18}, 40},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.table);
        const uint16_t* run = kCoefRun[c.table];
        const uint16_t* level = kCoefLevel[c.table];
        const int n = c.symbols - 2;
        int i = 0;
        for (size_t l = 0; l < c.first_runs.size(); ++l)
            for (int r = 0; r < c.first_runs[l]; ++r, ++i) {
                ASSERT_EQ(level[i], static_cast<int>(l) + 1) << i;
                ASSERT_EQ(run[i], r) << i;
            }
        for (; i < n; ++i) {
            ASSERT_TRUE(level[i] == level[i - 1] + 1 || level[i] == level[i - 1]) << i;
            ASSERT_EQ(run[i], level[i] == level[i - 1] ? run[i - 1] + 1 : 0) << i;
        }
        EXPECT_EQ(level[n - 1], c.largest);
        EXPECT_EQ(run[n - 1], 0);
        EXPECT_NE(level[n - 2], c.largest);
    }
}

TEST(WmaBits, EscapeWidthFollowsTheGain) {
    // 1 + 127 + 127 + 5 = 260 takes 9 bits; the steps of the table.
    const int rows[][2] = {{260, 9}, {14, 13}, {15, 12}, {31, 12}, {32, 11}, {39, 11}, {40, 10}, {44, 10}, {45, 9}};
    for (auto [gain, bits] : rows) EXPECT_EQ(wma_escape_width(gain), bits) << gain;
}
