// Set-up decisions derived from the stream format.
#include <gtest/gtest.h>

#include "codecs/wma/wma_setup.hpp"

using namespace wma;

namespace {

// Checks what wma_derive_setup makes of a stream format, plus the separate gain-to-width mapping
// of wma_escape_width. The fmt helper turns a rate, a bit rate and a channel count into a format,
// with kbit/s becoming bytes per second (128 gives 16000). The tests vary its fields, derive a
// set-up from the result and compare the status or the derived fields with fixed expectations.
wma_format_t fmt(uint32_t rate, uint32_t kbps, int ch, int version = 2, uint16_t opts = 0x1) {
    wma_format_t f;
    f.sample_rate = rate;
    f.avg_bytes_per_sec = kbps * 1000 / 8;
    f.block_align = 2000;
    f.version = static_cast<uint16_t>(version);
    f.channels = static_cast<uint16_t>(ch);
    f.options = opts;
    return f;
}

}  // namespace

// The bps1 notes on the stereo rows are 1.6 times the bits per channel sample: 128000 / (44100 *
// 2) is 1.45, which gives 2.32. Rows without noise coding expect a factor of exactly 0.
TEST(WmaSetup, WorkedCases) {
    struct row_t {
        uint32_t rate, kbps;
        int ch, version;
        int n, set;
        bool noise;
        double factor;
    };
    const row_t rows[] = {
        {44100, 128, 2, 2, 2048, 3, false, 0.0},  // bps1 about 2.32
        {44100, 32, 2, 2, 2048, 1, true, 0.4},    // bps1 about 0.58, limit 8820 Hz
        {22050, 20, 1, 2, 1024, 3, true, 0.7},
        {32000, 64, 2, 1, 1024, 3, true, 0.75},   // version 1 at 32 kHz: N = 1024
        {32000, 32, 2, 2, 2048, 2, true, 0.7},    // version 2 at 32 kHz: N = 2048, bps1 0.8
        {8000, 12, 1, 2, 512, 3, false, 0.0},     // bps 1.5 at 8 kHz: off
        {16000, 16, 1, 2, 512, 3, true, 0.5},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz " << r.kbps << " kbit/s v" << r.version);
        wma_setup_t s;
        // ASSERT ends the whole test here, since the fields of s mean nothing after a refusal; the
        // rows that follow are then not run.
        ASSERT_EQ(wma_derive_setup(fmt(r.rate, r.kbps, r.ch, r.version), s), WMA_OK);
        EXPECT_EQ(s.frame_size, r.n);
        EXPECT_EQ(s.table_set, r.set);
        EXPECT_EQ(s.noise_coding, r.noise);
        EXPECT_DOUBLE_EQ(s.noise_factor, r.factor);
    }
    // The limit is the noise factor times half the sample rate: 0.4 * 22050 = 8820 Hz.
    wma_setup_t s;
    ASSERT_EQ(wma_derive_setup(fmt(44100, 32, 2), s), WMA_OK);
    EXPECT_DOUBLE_EQ(s.high_freq, 8820.0);
}

TEST(WmaSetup, RefusedFormats) {
    struct row_t {
        wma_format_t f;
        uint32_t want;
    };
    // Each row starts from a format that is accepted, so the changed field alone explains the
    // refusal. The row with two bad fields pins precedence: a zero rate is reported ahead of three
    // channels.
    auto with = [](auto change) {
        wma_format_t f = fmt(44100, 128, 2);
        change(f);
        return f;
    };
    const row_t rows[] = {
        {with([](wma_format_t& f) { f.sample_rate = 0; }), WMA_E_INVALIDARG},
        {with([](wma_format_t& f) { f.sample_rate = 48001; }), WMA_E_INVALIDARG},
        {with([](wma_format_t& f) { f.channels = 0; }), WMA_E_INVALIDARG},
        {with([](wma_format_t& f) { f.channels = 3; }), WMA_E_NOTSUPPORTED},
        {with([](wma_format_t& f) { f.channels = 3, f.sample_rate = 0; }), WMA_E_INVALIDARG},
        {with([](wma_format_t& f) { f.avg_bytes_per_sec = 0; }), WMA_E_INVALIDARG},
        {with([](wma_format_t& f) { f.version = 3; }), WMA_E_INVALIDARG},
        {with([](wma_format_t& f) { f.block_align = 0; }), WMA_E_INVALIDARG},
        // So few bits that the frame doubles past what the spectral buffer holds.
        {with([](wma_format_t& f) { f.avg_bytes_per_sec = 1; }), WMA_E_OUTOFMEMORY},
    };
    for (const row_t& r : rows) {
        wma_setup_t s;
        EXPECT_EQ(wma_derive_setup(r.f, s), r.want);
    }
}

TEST(WmaSetup, LowRateDoublesFrameWhileItFits) {
    // 16 kHz mono at 8 bit/s: a 512-sample frame holds under one byte.
    wma_format_t f = fmt(16000, 0, 1);
    // Set directly because fmt works in whole kbit/s, and its 0 would be refused. At 8 bit/s, 512
    // samples hold 0.26 bits and 1024 hold 0.51, yet only one doubling is expected.
    f.avg_bytes_per_sec = 1;
    wma_setup_t s;
    ASSERT_EQ(wma_derive_setup(f, s), WMA_OK);
    EXPECT_EQ(s.frame_size, 1024);
}

// At 44100 Hz a frame has 2048 samples, so the cap is 2048 / 128 = 16 sub-frames. The last row
// differs from the third only in bit rate: 48000 / 8 / 2 = 3000 bytes/s per channel, against 8000.
TEST(WmaSetup, SubframeCountsFollowTheOptions) {
    struct row_t {
        uint16_t opts;
        uint32_t kbps;
        int m;
    };
    const row_t rows[] = {
        {0x1, 128, 1},
        {0x1 | 0x4 | 0x18, 128, 1},  // variable sizes without superframes: ignored
        {0x1 | 0x2 | 0x4, 128, 8},
        {0x1 | 0x2 | 0x4 | 0x08, 128, 16},
        {0x1 | 0x2 | 0x4 | 0x18, 128, 16},  // capped at N / 128
        {0x1 | 0x2 | 0x4, 48, 2},           // 3000 bytes/s per channel
    };
    for (const row_t& r : rows) {
        wma_setup_t s;
        ASSERT_EQ(wma_derive_setup(fmt(44100, r.kbps, 2, 2, r.opts), s), WMA_OK);
        EXPECT_EQ(s.max_subframes, r.m) << r.opts;
    }
}

TEST(WmaSetup, BandTablesEndAtTheBlockSize) {
    // 24000 Hz: the 12 kHz edge lands exactly on n = 2048 and ends the table.
    for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
        for (int version : {1, 2}) {
            wma_setup_t s;
            ASSERT_EQ(wma_derive_setup(fmt(rate, 64, 2, version, 0x1 | 0x2 | 0x4 | 0x08), s), WMA_OK);
            // Version 1 is checked for the full frame size only; version 2 has one table per block
            // size.
            int tables = version == 1 ? 1 : s.block_sizes;
            for (int k = 0; k < tables; ++k) {
                SCOPED_TRACE(testing::Message() << rate << " v" << version << " k" << k);
                // Guards the checks below: with no bands, the first and last edge would be the
                // same entry.
                ASSERT_GT(s.bands[k], 0);
                EXPECT_EQ(s.edges[k][0], 0);
                EXPECT_EQ(s.edges[k][s.bands[k]], s.frame_size >> k);
                // Strictly rising edges mean that no band is empty.
                for (int b = 0; b < s.bands[k]; ++b) EXPECT_LT(s.edges[k][b], s.edges[k][b + 1]);
            }
        }
    }
    wma_setup_t s;
    ASSERT_EQ(wma_derive_setup(fmt(44100, 128, 2, 2, 0x1 | 0x2 | 0x4), s), WMA_OK);
    EXPECT_EQ(s.bands[2], 17);
    EXPECT_EQ(s.edges[2][1], 4);
    EXPECT_EQ(s.edges[2][16], 360);
    // The 22050 class has a layout of its own for 512 coefficients.
    for (uint32_t rate : {22050u, 24000u}) {
        ASSERT_EQ(wma_derive_setup(fmt(rate, 64, 2, 2, 0x1 | 0x2 | 0x4), s), WMA_OK);
        // Picks the table for 512 = 2^9 coefficients, whatever the frame size: k is 1 for a
        // 1024-sample frame and 2 for 2048.
        const int k = s.frame_bits - 9;
        EXPECT_EQ(s.bands[k], 23) << rate;
        EXPECT_EQ(s.edges[k][4], 20) << rate;
        EXPECT_EQ(s.edges[k][21], 356) << rate;
    }
    // Fixed block size, so table 0 covers all 2048 coefficients. An edge at 12 kHz followed by a
    // separate closing edge would give one band more than 23.
    ASSERT_EQ(wma_derive_setup(fmt(24000, 32, 1), s), WMA_OK);
    EXPECT_EQ(s.bands[0], 23);
}

TEST(WmaSetup, EscapeWidthFromGain) {
    // The pairs sit on both sides of each step (14/15, 31/32, 39/40, 44/45); 260 shows that the
    // width stays at 9 for large gains.
    const int cases[][2] = {{1, 13}, {14, 13}, {15, 12}, {31, 12}, {32, 11}, {39, 11}, {40, 10}, {44, 10}, {45, 9}, {260, 9}};
    for (const auto& c : cases) EXPECT_EQ(wma_escape_width(c[0]), c[1]) << c[0];
}
