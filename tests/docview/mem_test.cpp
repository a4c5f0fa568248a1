// Engine memory: region allocator, pool, memory streams, block inflating.
#include <zlib.h>

#include <cstring>
#include <set>

#include "docview_support.hpp"

using namespace dvt;

namespace {

// Checks the memory layer from the bottom up: a lent region is split into pieces tracked in a
// fixed table, the pool takes chunks from that region and cuts them into blocks, and zlib's
// inflate state is in turn allocated from the pool. Region and pool are shared global state, so a
// region has to be lent before the pool is set up on it. The fixture does both around each of its
// tests, while the plain tests repeat the steps they need themselves.
struct Pool : ::testing::Test {
  void SetUp() override {
    lend();
    pagedoc_pool_init();
  }
  void TearDown() override { pagedoc_pool_release(); }
};

}  // namespace

TEST_F(Pool, SmallBlockIsZeroedAndCarriesItsLength) {
  auto* p = static_cast<uint8_t*>(pagedoc_alloc(1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << "payloads hold pointers";
  EXPECT_EQ(pagedoc_pool_block_size(p), 16u);  // 8-byte payload + 8-byte head
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(pagedoc_pool_state().chunk_count, 1);
  EXPECT_EQ(pagedoc_pool_state().chunks[0].capacity, PAGEDOC_CHUNK_MIN + PAGEDOC_CHUNK_EXTRA);
  // A request of zero or fewer bytes gives null, not a smallest block.
  EXPECT_EQ(pagedoc_alloc(0), nullptr);
  EXPECT_EQ(pagedoc_alloc(-5), nullptr);
}

TEST_F(Pool, LargeBlockGetsItsOwnChunkAndTheMarkMustStayBelowCapacity) {
  void* big = pagedoc_alloc(20000);
  ASSERT_NE(big, nullptr);
  // Held by reference on purpose: the checks after the second allocation read the live pool state
  // through it.
  const auto& st = pagedoc_pool_state();
  ASSERT_EQ(st.chunk_count, 1);
  EXPECT_EQ(st.chunks[0].capacity, 20016u);
  // 20000 bytes of payload plus the 8-byte head make 20008, which leaves 8 bytes of the chunk,
  // while the smallest block takes 16.
  EXPECT_EQ(st.chunks[0].used, 20008u);
  // used + block length must stay below the capacity: even the smallest block needs a new chunk.
  void* small = pagedoc_alloc(1);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(st.chunk_count, 2);
  EXPECT_EQ(st.highest_chunk_count, 2);
}

TEST_F(Pool, FreeingTheLastBlockLowersTheMark) {
  void* a = pagedoc_alloc(100);
  void* b = pagedoc_alloc(100);
  ASSERT_TRUE(a && b);
  const uint32_t used = pagedoc_pool_state().chunks[0].used;
  EXPECT_EQ(pagedoc_free(b), 1);
  // 100 is rounded up to a payload of 104, and the 8-byte head makes it 112.
  EXPECT_EQ(pagedoc_pool_state().chunks[0].used, used - 112);
  EXPECT_EQ(pagedoc_alloc(100), b) << "the next block of the same size lands at the same address";
}

TEST_F(Pool, FreeingEveryBlockInAnyOrderGivesTheChunkBack) {
  // The same ten blocks are freed in allocation order, in reverse and scrambled. No pool setup
  // runs between the rounds, so each round also shows that the pool works again after giving back
  // its last chunk.
  for (int order = 0; order < 3; ++order) {
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(pagedoc_alloc(40 + 8 * i));
    ASSERT_EQ(pagedoc_pool_state().chunk_count, 1);
    std::vector<int> idx{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    if (order == 1) std::reverse(idx.begin(), idx.end());
    if (order == 2) idx = {5, 0, 9, 3, 7, 1, 8, 2, 6, 4};
    for (int i : idx) EXPECT_EQ(pagedoc_free(blocks[i]), 1);
    EXPECT_EQ(pagedoc_pool_state().chunk_count, 0) << "order " << order;
    EXPECT_EQ(pagedoc_region_entry_count(), 1) << "region pieces merge back";
  }
}

TEST_F(Pool, OnlyLiveBlocksCanBeFreed) {
  auto* a = static_cast<uint8_t*>(pagedoc_alloc(64));
  void* b = pagedoc_alloc(64);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(pagedoc_free(a + 8), 0) << "inside a block";
  EXPECT_EQ(pagedoc_free(nullptr), 0);
  int local = 0;
  EXPECT_EQ(pagedoc_free(&local), 0) << "not pool memory";
  // Block b still lies above a, so this free leaves a hole below the mark. The pool must remember
  // that the hole is dead to refuse the second free.
  EXPECT_EQ(pagedoc_free(a), 1);
  EXPECT_EQ(pagedoc_free(a), 0) << "a second free of a block below the mark";
  EXPECT_EQ(pagedoc_pool_block_size(a), 0u);
  EXPECT_GT(pagedoc_pool_block_size(b), 0u);
}

TEST_F(Pool, ReallocKeepsTheContents) {
  auto* a = static_cast<uint8_t*>(pagedoc_alloc(10));
  std::memcpy(a, "abcdefghij", 10);
  auto* b = static_cast<uint8_t*>(pagedoc_realloc(a, 30000));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::memcmp(b, "abcdefghij", 10), 0);
  // The bytes beyond the 10 that were carried over read as zero, as in a fresh block.
  EXPECT_EQ(b[10], 0);
  EXPECT_EQ(pagedoc_pool_block_size(a), 0u);
  auto* c = static_cast<uint8_t*>(pagedoc_realloc(b, 4));
  EXPECT_EQ(std::memcmp(c, "abcd", 4), 0);
}

TEST_F(Pool, RunningOutOfRegionGivesNull) {
  // Replaces the region lent by SetUp. Nothing has been allocated from it yet, so setting up the
  // pool again loses no blocks.
  lend(100000);
  pagedoc_pool_init();
  std::vector<void*> got;
  void* p;
  while ((p = pagedoc_alloc(10000)) != nullptr) got.push_back(p);
  // Ten blocks of 10008 bytes would already exceed the 100000 lent. The bounds leave room for
  // chunk overhead instead of fixing one exact count.
  EXPECT_GE(got.size(), 3u);
  EXPECT_LE(got.size(), 8u);
  pagedoc_pool_release();
  EXPECT_EQ(pagedoc_region_entry_count(), 1);
  EXPECT_NE(pagedoc_alloc(10000), nullptr) << "the region is whole again after a release";
}

TEST(Region, FreeMergesWithItsNeighboursAndKeepsTheTableOnBadSize) {
  lend();
  pagedoc_pool_init();
  void* a = pagedoc_region_alloc(1000);
  void* b = pagedoc_region_alloc(1000);
  void* c = pagedoc_region_alloc(1000);
  ASSERT_TRUE(a && b && c);
  // Each allocation splits the free rest into a used piece and a smaller rest, so one entry grows
  // to four.
  EXPECT_EQ(pagedoc_region_entry_count(), 4);
  pagedoc_region_free(b);  // neither neighbour free
  EXPECT_EQ(pagedoc_region_entry_count(), 4);
  pagedoc_region_free(a);  // joins b's free entry that follows
  EXPECT_EQ(pagedoc_region_entry_count(), 3);
  pagedoc_region_free(c);  // both sides free: one entry
  EXPECT_EQ(pagedoc_region_entry_count(), 1);
  EXPECT_EQ(pagedoc_set_memory_region(region().data(), 0), 0);
  EXPECT_EQ(pagedoc_set_memory_region(nullptr, 1000), 0);
  EXPECT_EQ(pagedoc_region_entry_count(), 1) << "a refused region keeps the old table";
  // Getting a's address again shows that the refused calls left both the table and the region's
  // start alone.
  EXPECT_EQ(pagedoc_region_alloc(1000), a);
}

TEST(Region, AFullTableRefusesToSplit) {
  lend();
  std::set<void*> pieces;
  // One entry must stay for the free rest, so the table fills after one piece fewer than it has
  // entries. The set rejects an address handed out twice.
  for (int i = 0; i < PAGEDOC_REGION_ENTRIES - 1; ++i) ASSERT_TRUE(pieces.insert(pagedoc_region_alloc(64)).second);
  EXPECT_EQ(pagedoc_region_entry_count(), PAGEDOC_REGION_ENTRIES);
  EXPECT_EQ(pagedoc_region_alloc(64), nullptr) << "no room for the split-off rest";
  // The pieces are never freed one by one; lending again starts a new table.
  lend();
}

TEST(MemStream, ReadsSeeksAndStopsAtTheEnd) {
  lend();
  pagedoc_pool_init();
  const char bytes[] = "0123456789";
  pagedoc_memstream_t* s = pagedoc_mem_open(bytes, 10);
  char out[16] = {};
  EXPECT_EQ(pagedoc_mem_read(out, 4, s), 4u);
  EXPECT_EQ(std::string(out, 4), "0123");
  EXPECT_EQ(pagedoc_mem_read_items(out, 2, 2, s), 4u) << "bytes, not items";
  EXPECT_EQ(pagedoc_mem_read(out, 100, s), 2u);
  // Overwrites the earlier output so that even one copied byte would show.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(pagedoc_mem_read(out, 5, s), 0u);
  EXPECT_EQ(out[0], 'x') << "nothing copied at the end";
  EXPECT_EQ(pagedoc_mem_seek(s, 3, 0), 0);
  EXPECT_EQ(pagedoc_mem_tell(s), 3u);
  EXPECT_EQ(pagedoc_mem_seek(s, 11, 0), 1);
  EXPECT_EQ(pagedoc_mem_tell(s), 3u) << "a seek past the end keeps the position";
  // With origin 2 the offset counts back from the end: 10 - 2 = 8.
  EXPECT_EQ(pagedoc_mem_seek(s, 2, 2), 0);
  EXPECT_EQ(pagedoc_mem_tell(s), 8u);
  // Origin 1 is relative to the position, 8 - 5 = 3. The position moves although the return value
  // is 1, unlike the refused seek past the end.
  EXPECT_EQ(pagedoc_mem_seek(s, -5, 1), 1);
  EXPECT_EQ(pagedoc_mem_tell(s), 3u);
  EXPECT_EQ(pagedoc_mem_close(s), 1);
  pagedoc_pool_release();
}

namespace {
// Makes a complete zlib stream, header included. The buffer starts at the worst-case bound and is
// cut to the length that compress2 writes back into n.
std::vector<uint8_t> deflate(const std::vector<uint8_t>& in) {
  uLongf n = compressBound(in.size());
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, in.data(), in.size(), 9);
  out.resize(n);
  return out;
}
}  // namespace

TEST(Inflate, WholeBlocksInflateAndBadOnesFail) {
  lend();
  pagedoc_pool_init();
  std::vector<uint8_t> text(5000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("pagedoc "[i % 8] + i / 700);
  std::vector<uint8_t> z = deflate(text);
  std::vector<uint8_t> out(5000);
  // A stored size of 0 selects 100 bytes of the plain text as input. The checks only tell zero
  // from nonzero, so the listed error codes are not compared.
  struct {
    const char* what;
    size_t stored;
    uint32_t capacity;
    int expect;
  } cases[] = {
      {"whole", z.size(), 5000, 0},
      {"truncated stream", z.size() / 2, 5000, Z_BUF_ERROR},
      {"output too small", z.size(), 4000, Z_BUF_ERROR},
      {"not zlib", 0, 5000, Z_BUF_ERROR},
  };
  for (auto& c : cases) {
    // Goes in as the room in the output and comes back as the bytes written, so each case needs a
    // fresh copy.
    uint32_t size = c.capacity;
    const uint8_t* src = c.stored ? z.data() : text.data();
    size_t stored = c.stored ? c.stored : 100;
    int r = pagedoc_inflate_block(nullptr, out.data(), &size, src, static_cast<uint32_t>(stored));
    if (c.expect == 0) {
      EXPECT_EQ(r, 0) << c.what;
      EXPECT_EQ(size, 5000u);
      EXPECT_EQ(out, text);
    } else {
      EXPECT_NE(r, 0) << c.what;
    }
  }
  // This covers the failing cases too: an inflate that stops early must also release its state.
  EXPECT_EQ(pagedoc_pool_state().block_count, 0) << "zlib's state went back to the pool";
  pagedoc_pool_release();
}

TEST(Inflate, ZlibStateComesFromThePool) {
  lend(12000);  // a region too small for one chunk
  pagedoc_pool_init();
  std::vector<uint8_t> text(300, 'a');
  std::vector<uint8_t> z = deflate(text), out(300);
  uint32_t size = 300;
  EXPECT_EQ(pagedoc_inflate_block(nullptr, out.data(), &size, z.data(), static_cast<uint32_t>(z.size())), Z_MEM_ERROR);
  lend();
  pagedoc_pool_init();
  // Set again because the failed call may have changed it.
  size = 300;
  EXPECT_EQ(pagedoc_inflate_block(nullptr, out.data(), &size, z.data(), static_cast<uint32_t>(z.size())), 0);
  EXPECT_EQ(pagedoc_sys_alloc_count(), 0) << "nothing from the system heap";
  pagedoc_pool_release();
}

// A region lent at an odd address is used from its first 16-byte boundary:
// every block the pool hands out is aligned for the pointers it holds.
TEST(MemRegion, ARegionAtAnOddAddressHandsOutAlignedBlocks) {
  // Static, so the memory outlives the test body even if an assertion returns before the final
  // lend replaces the region.
  static std::vector<unsigned char> raw(200000);
  ASSERT_EQ(pagedoc_set_memory_region(raw.data() + 3, raw.size() - 3), 1);
  pagedoc_pool_init();
  for (long n : {1L, 7L, 24L, 1000L, 65536L}) {
    void* p = pagedoc_alloc(n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << n;
    EXPECT_GE(static_cast<unsigned char*>(p), raw.data() + 3);
    EXPECT_LE(static_cast<unsigned char*>(p) + n, raw.data() + raw.size());
  }
  pagedoc_pool_release();
  lend();
}
