// Two decoders of their own in two threads at once: each gives, bit for bit,
// what it gives when it decodes alone. Working areas shared between decoders
// would mix the two streams.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>

#include "tests/codec_wma/wma_test_util.hpp"

using namespace wmatest;

TEST(WmaThreads, TwoDecodersAtOnceMatchEachDecodedAlone) {
    scratch_t s1, s2;
    // Different versions, rates, channel counts and block sizes, so that
    // every working area is used with other sizes by the other thread.
    const stream_t a = make_stream(s1, "wmav2", 44100, 2, 128, 3.0);
    const stream_t b = make_stream(s2, "wmav1", 22050, 1, 32, 3.0);
    ASSERT_TRUE(a.ok && b.ok);

    auto core_a = std::make_unique<wma::wma_core_t>();
    auto core_b = std::make_unique<wma::wma_core_t>();
    const std::vector<int16_t> alone_a = decode(*core_a, a);
    const std::vector<int16_t> alone_b = decode(*core_b, b);
    ASSERT_GT(alone_a.size(), 44100u * 2);
    ASSERT_GT(alone_b.size(), 22050u);

    for (int round = 0; round < 3; ++round) {
        std::vector<int16_t> out_a, out_b;
        std::latch start(2);
        std::thread ta([&] {
            start.arrive_and_wait();
            out_a = decode(*core_a, a);
        });
        std::thread tb([&] {
            start.arrive_and_wait();
            out_b = decode(*core_b, b);
        });
        ta.join();
        tb.join();
        EXPECT_TRUE(out_a == alone_a) << "round " << round;
        EXPECT_TRUE(out_b == alone_b) << "round " << round;
    }
}
