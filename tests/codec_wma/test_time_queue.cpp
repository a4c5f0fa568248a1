// The plug-in's time queue.
#include <gtest/gtest.h>

#include "codecs/wma/wma_time_queue.hpp"

using namespace wma;

TEST(WmaTimeQueue, InterpolatesBetweenChunks) {
    wma_time_queue_t<32> q;
    q.reset();
    q.push(4000, 10000);
    q.push(4000, 11000);
    ASSERT_EQ(q.consume(1000), 1);
    EXPECT_EQ(q.current_time(), 10250u);
    // Rebased: 3000 bytes left from 10250 ms.
    ASSERT_EQ(q.consume(1500), 1);
    EXPECT_EQ(q.current_time(), 10250u + 1500u * 750u / 3000u);
}

TEST(WmaTimeQueue, NewestChunkUsesThePreviousRate) {
    wma_time_queue_t<32> q;
    q.reset();
    q.push(1000, 0);
    q.push(1000, 500);  // 2000 bytes/s
    ASSERT_EQ(q.consume(1000), 1);
    ASSERT_EQ(q.consume(500), 1);
    EXPECT_EQ(q.current_time(), 750u);
}

TEST(WmaTimeQueue, FullQueueMergesIntoNewestEntry) {
    wma_time_queue_t<4> q;
    q.reset();
    for (uint32_t i = 0; i < 10; ++i) q.push(100, i * 100);
    // Three entries fit; the rest was merged into the third, the reader was not overtaken.
    EXPECT_EQ(q.read_start(), 0u);
    EXPECT_EQ(q.consume(100 + 100 + 800), 1);
    EXPECT_EQ(q.consume(1), -1);
}

TEST(WmaTimeQueue, LongChunksDoNotOverflow) {
    wma_time_queue_t<32> q;
    q.reset();
    q.push(4000000, 0);
    q.push(4000000, 4000000);
    ASSERT_EQ(q.consume(3000000), 1);
    EXPECT_EQ(q.current_time(), 3000000u);
}
