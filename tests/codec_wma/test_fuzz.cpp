// Damaged input: random and mutated packets after a valid format, every
// option combination, never a crash (the sanitizers watch) nor a hang.
#include <gtest/gtest.h>

#include <random>

#include "tests/codec_wma/wma_test_util.hpp"
#include "tools/wma/wma_fuzz.hpp"

using namespace wmatest;

namespace {

std::vector<uint8_t> header_for(const wma::wma_format_t& f) {
    static const uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 12345};
    uint8_t r = 0;
    for (uint8_t i = 0; i < 8; ++i)
        if (kRates[i] == f.sample_rate) r = i;
    std::vector<uint8_t> h(8, 0);
    h[0] = static_cast<uint8_t>(r | (f.channels == 2 ? 8 : 0) | (f.version == 2 ? 16 : 0));
    h[1] = static_cast<uint8_t>(std::min<uint32_t>((f.avg_bytes_per_sec - 500) / 250, 255));
    h[2] = static_cast<uint8_t>(f.options);
    h[3] = static_cast<uint8_t>(f.options >> 8);
    uint32_t ba = (f.block_align - 16) % 4000;
    h[4] = static_cast<uint8_t>(ba);
    h[5] = static_cast<uint8_t>(ba >> 8);
    return h;
}

}  // namespace

TEST(WmaFuzz, MutatedRealStreams) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 22050, 2, 32, 1.0);
    ASSERT_TRUE(st.ok);
    std::mt19937 rng(1234);
    for (int round = 0; round < 60; ++round) {
        wma::wma_format_t f = st.fmt;
        // Half the rounds also claim superframes and variable sizes.
        if (round % 2) f.options = static_cast<uint16_t>(f.options | 0x0E | ((round & 6) << 2));
        std::vector<uint8_t> input = header_for(f);
        std::vector<uint8_t> body = st.packets;
        int flips = 1 + static_cast<int>(rng() % 64);
        for (int i = 0; i < flips; ++i) body[rng() % body.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        input.insert(input.end(), body.begin(), body.end());
        wmafuzz::run_one(input.data(), input.size());
    }
}

TEST(WmaFuzz, RandomPacketsForEveryFormatFlag) {
    std::mt19937 rng(99);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> input(8 + 200 + rng() % 6000);
        for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
        input[4] = static_cast<uint8_t>(input[4] % 200);  // small packets: many of them
        input[5] = 0;
        wmafuzz::run_one(input.data(), input.size());
    }
}

// Inputs the fuzz target once tripped over.
TEST(WmaFuzz, KnownBadInputs) {
    for (const char* name : {"fuzz_gain_overflow.bin"}) {
        std::vector<uint8_t> input = load(std::string(TEST_FIXTURES) + "/wma/" + name);
        ASSERT_FALSE(input.empty()) << name;
        wmafuzz::run_one(input.data(), input.size());
    }
}
