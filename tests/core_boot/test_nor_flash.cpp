// The simulated NOR chip behind the physical memory device.
#include <cerrno>
#include <fcntl.h>

#include "boot_test_util.hpp"

namespace {

class NorTest : public BootFolder {
 protected:
  void SetUp() override {
    BootFolder::SetUp();
    int fd = plat_mem_open(O_RDWR);
    ASSERT_GT(fd, 0);
    map_ = plat_mem_map(fd, NOR_FLASH_PHYS_BASE, NOR_FLASH_BYTES);
    plat_mem_close(fd);
    ASSERT_NE(map_, nullptr);
  }
  void TearDown() override {
    if (map_) plat_mem_unmap(map_);
    BootFolder::TearDown();
  }
  void cycle(uint32_t word, uint16_t v) { plat_mem_write16(map_, size_t(word) * 2, v); }
  void unlock() {
    cycle(0x5555, 0xAA);
    cycle(0x2AAA, 0x55);
  }
  void program(uint32_t word, uint16_t v) {
    unlock();
    cycle(0x5555, 0xA0);
    cycle(word, v);
  }
  void erase(uint32_t block) {
    unlock();
    cycle(0x5555, 0x80);
    unlock();
    plat_mem_write8(map_, size_t(block) * 0x10000, 0x50);
  }
  uint16_t at(uint32_t word) { return plat_mem_read16(map_, size_t(word) * 2); }

  plat_mem_map_t* map_ = nullptr;
};

TEST_F(NorTest, NewChipIsErasedAndProgrammingOnlyClearsBits) {
  EXPECT_EQ(at(0), 0xFFFF);
  EXPECT_EQ(at(NOR_FLASH_WORDS - 1), 0xFFFF);
  program(7, 0x1234);
  EXPECT_EQ(at(7), 0x1234);
  // A second program over it cannot set bits again.
  program(7, 0x4321);
  EXPECT_EQ(at(7), 0x1234 & 0x4321);
  auto s = plat_nor_stats();
  EXPECT_EQ(s.programs, 2);
  EXPECT_EQ(s.program_conflicts, 1);
  EXPECT_EQ(s.sequence_errors, 0);
}

TEST_F(NorTest, BlockEraseClearsOnlyItsBlock) {
  const uint32_t words_per_block = 0x8000;
  program(0, 0x0000);
  program(words_per_block - 1, 0x0101);
  program(words_per_block, 0x0202);  // first word of block 1
  erase(0);
  EXPECT_EQ(at(0), 0xFFFF);
  EXPECT_EQ(at(words_per_block - 1), 0xFFFF);
  EXPECT_EQ(at(words_per_block), 0x0202);
  EXPECT_EQ(plat_nor_stats().block_erases, 1);
}

TEST_F(NorTest, BrokenSequencesChangeNothing) {
  struct step {
    uint32_t word;
    uint16_t value;
  };
  // Each row is a command gone wrong, ending with the write that would have changed data.
  const std::vector<std::vector<step>> cases = {
      {{0x5555, 0xAA}, {0x2AAB, 0x55}, {0x5555, 0xA0}, {3, 0x0000}},  // second unlock at the wrong address
      {{0x5555, 0xAA}, {0x2AAA, 0x54}, {0x5555, 0xA0}, {3, 0x0000}},  // wrong unlock value
      {{0x5554, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}, {3, 0x0000}},  // first unlock misplaced
      {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA1}, {3, 0x0000}},  // unknown command
      {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x0, 0x30}},  // not 0x50
      {{3, 0x0000}},  // a plain write in read mode
  };
  program(3, 0x00FF);
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const auto& s : cases[i]) cycle(s.word, s.value);
    EXPECT_EQ(at(3), 0x00FF) << "case " << i;
  }
  auto s = plat_nor_stats();
  EXPECT_GE(s.sequence_errors + s.stray_writes, static_cast<long>(cases.size()));
  EXPECT_EQ(s.block_erases, 0);
  // The chip is back in read mode and takes a good command.
  program(3, 0x000F);
  EXPECT_EQ(at(3), 0x000F);
}

TEST_F(NorTest, ContentsLiveInTheBackingFileLowByteFirst) {
  program(0, 0xBEEF);
  program(0x8000 * 5 + 2, 0x1122);
  unlock();
  cycle(0x5555, 0xF0);  // back to read mode writes the file
  auto bytes = file_bytes(root() + "/flash.bin");
  ASSERT_EQ(bytes.size(), size_t(NOR_FLASH_BYTES));
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[1], 0xBE);
  EXPECT_EQ(bytes[5 * 0x10000 + 4], 0x22);
  EXPECT_EQ(bytes[5 * 0x10000 + 5], 0x11);
  EXPECT_EQ(bytes[2], 0xFF);
  // A fresh chip reads the file back.
  plat_mem_unmap(map_);
  plat_nor_reset();
  int fd = plat_mem_open(O_RDWR);
  map_ = plat_mem_map(fd, NOR_FLASH_PHYS_BASE, NOR_FLASH_BYTES);
  ASSERT_NE(map_, nullptr);
  EXPECT_EQ(at(0), 0xBEEF);
  EXPECT_EQ(at(0x8000 * 5 + 2), 0x1122);
}

TEST_F(NorTest, ProtectedBlockTakesCommandsButKeepsItsData) {
  program(0x8000, 0x1111);
  plat_nor_set_block_protected(1, true);
  erase(1);
  program(0x8001, 0x0000);
  EXPECT_EQ(at(0x8000), 0x1111);
  EXPECT_EQ(at(0x8001), 0xFFFF);
}

TEST(NorDevice, OnlyTheBootFlashWindowMaps) {
  int fd = plat_mem_open(O_RDWR);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(plat_mem_map(fd, 0x28bb000, 0x1000), nullptr);
  EXPECT_EQ(plat_mem_map(fd, NOR_FLASH_PHYS_BASE, NOR_FLASH_BYTES + 2), nullptr);
  EXPECT_EQ(plat_mem_map(-1, NOR_FLASH_PHYS_BASE, NOR_FLASH_BYTES), nullptr);
  plat_mem_map_t* m = plat_mem_map(fd, NOR_FLASH_PHYS_BASE, 0x10000);
  ASSERT_NE(m, nullptr);
  // Cycles past the mapped length go nowhere.
  EXPECT_EQ(plat_mem_read16(m, 0x10000), 0xFFFF);
  plat_mem_write16(m, 0x10000, 0);
  EXPECT_EQ(plat_mem_unmap(m), 0);
  plat_mem_close(fd);
  plat_nor_set_missing(true);
  errno = 0;
  EXPECT_EQ(plat_mem_open(O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  plat_nor_set_missing(false);
}

}  // namespace
