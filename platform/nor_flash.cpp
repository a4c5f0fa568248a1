/*
 * Simulates a NOR flash chip as an array of 16-bit words in memory, backed by a file on the host.
 * Mapped writes reach bus_write, a state machine that follows the unlock and command cycles and
 * then programs or erases words, while reads go straight to the array. Words are loaded on the
 * first map or access, changed blocks are marked dirty, and a flush saves them. One chip object
 * serves every mapping, and its internal helpers expect the caller to hold the chip's mutex
 * already.
 */
#include "platform/nor_flash.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "platform/path_map.hpp"

// A mapping holds nothing but its length, so a write through one mapping is seen at once through
// another.
struct plat_mem_map_t {
  size_t length;
};

namespace {

// A word program takes four writes: 0xAA at 0x5555, 0x55 at 0x2AAA, 0xA0 at 0x5555, then the data
// at its own address. An erase takes six, because a second unlock pair follows 0x80.
enum class nor_state_t {
  read,
  unlock1,       // 0xAA seen at 0x5555
  unlock2,       // 0x55 seen at 0x2AAA
  program,       // next write is the word to program
  erase_setup,   // 0x80 seen
  erase_unlock1,
  erase_unlock2,
};

// The lock covers one bus cycle, not a whole command. Two users who interleave their writes share
// the one state and break each other's sequences.
struct nor_chip_t {
  std::mutex lock;
  bool loaded = false;
  bool missing = false;
  int open_count = 0;
  std::vector<uint16_t> words;           // NOR_FLASH_WORDS
  std::vector<bool> dirty;               // per block
  std::vector<bool> protect;             // per block
  nor_state_t state = nor_state_t::read;
  plat_nor_stats_t stats{};
  std::string loaded_from;
};

// Allocated once and not deleted, so no destructor runs at exit while other code may still use the
// chip. Changes that were not flushed by then are not saved.
nor_chip_t& chip() {
  static nor_chip_t* c = new nor_chip_t;
  return *c;
}

std::string backing_path() { return plat_device_root() + "/flash.bin"; }

// Does nothing while the backing path is unchanged. After a change of device root it reads the new
// file and drops unflushed words of the old one, but keeps the block protection.
void load_locked(nor_chip_t& c) {
  std::string path = backing_path();
  if (c.loaded && c.loaded_from == path) return;
  c.words.assign(NOR_FLASH_WORDS, 0xFFFF);
  c.dirty.assign(NOR_FLASH_BLOCKS, false);
  if (c.protect.size() != NOR_FLASH_BLOCKS) c.protect.assign(NOR_FLASH_BLOCKS, false);
  c.state = nor_state_t::read;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::vector<uint8_t> bytes(NOR_FLASH_BYTES);
    size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // A short file leaves the remaining words at 0xFFFF, and an odd last byte is ignored. The
    // bytes 34 12 load as 0x1234.
    for (size_t i = 0; i < got / 2; ++i)
      c.words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  c.loaded = true;
  c.loaded_from = path;
}

// Returns true when there is nothing to save. On failure the dirty flags stay set, so a later
// flush tries the same blocks again.
bool flush_locked(nor_chip_t& c) {
  if (!c.loaded) return true;
  bool any = false;
  for (bool d : c.dirty) any = any || d;
  if (!any) return true;
  // Uses the path the words came from, not the current one, so a changed device root cannot send
  // them to another file. There is no truncation, because blocks that are skipped must keep their
  // bytes in the file.
  int fd = ::open(c.loaded_from.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return false;
  bool ok = true;
  // A new file gets every block, so that it always holds the whole chip.
  off_t size = ::lseek(fd, 0, SEEK_END);
  bool whole = size < static_cast<off_t>(NOR_FLASH_BYTES);
  std::vector<uint8_t> bytes(NOR_FLASH_BLOCK_BYTES);
  for (uint32_t b = 0; b < NOR_FLASH_BLOCKS; ++b) {
    if (!whole && !c.dirty[b]) continue;
    // A block is 0x8000 words, so block 2 starts at word 0x10000 and at file offset 0x20000.
    const uint16_t* w = &c.words[size_t(b) * (NOR_FLASH_BLOCK_BYTES / 2)];
    for (size_t i = 0; i < NOR_FLASH_BLOCK_BYTES / 2; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(w[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
    }
    off_t at = static_cast<off_t>(b) * NOR_FLASH_BLOCK_BYTES;
    if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) ok = false;
  }
  if (::close(fd) != 0) ok = false;
  if (ok) c.dirty.assign(NOR_FLASH_BLOCKS, false);
  return ok;
}

void erase_block_locked(nor_chip_t& c, uint32_t block) {
  ++c.stats.block_erases;
  if (c.protect[block]) return;
  size_t first = size_t(block) * (NOR_FLASH_BLOCK_BYTES / 2);
  for (size_t i = 0; i < NOR_FLASH_BLOCK_BYTES / 2; ++i) c.words[first + i] = 0xFFFF;
  c.dirty[block] = true;
}

// The offending write is used up, not looked at again as a first unlock cycle, so the caller must
// restart from 0xAA. A reset command sent where an unlock cycle is due ends up here too, without a
// flush.
void sequence_error(nor_chip_t& c) {
  ++c.stats.sequence_errors;
  c.state = nor_state_t::read;
}

// One write cycle on the chip's bus: word address and the 16 data lines.
void bus_write(nor_chip_t& c, uint32_t word, uint16_t value) {
  // Reset in read mode and block erase compare just the low data byte; the other commands need all
  // 16 bits to match.
  uint8_t low = static_cast<uint8_t>(value & 0xFF);
  switch (c.state) {
    case nor_state_t::read:
      if (word == NOR_CMD_ADDR1 && value == NOR_UNLOCK1) {
        c.state = nor_state_t::unlock1;
      } else if (low == NOR_CMD_RESET) {
        ++c.stats.resets;
        flush_locked(c);
      } else {
        ++c.stats.stray_writes;
      }
      return;
    case nor_state_t::unlock1:
      if (word == NOR_CMD_ADDR2 && value == NOR_UNLOCK2)
        c.state = nor_state_t::unlock2;
      else
        sequence_error(c);
      return;
    case nor_state_t::unlock2:
      if (word != NOR_CMD_ADDR1) return sequence_error(c);
      if (value == NOR_CMD_PROGRAM) {
        c.state = nor_state_t::program;
      } else if (value == NOR_CMD_ERASE_SETUP) {
        c.state = nor_state_t::erase_setup;
      } else if (value == NOR_CMD_RESET) {
        ++c.stats.resets;
        c.state = nor_state_t::read;
        // The result is not reported on the bus; after a failure the blocks stay dirty for the
        // next flush.
        flush_locked(c);
      } else {
        sequence_error(c);
      }
      return;
    case nor_state_t::program: {
      c.state = nor_state_t::read;
      ++c.stats.programs;
      // The index stays in range because a mapping cannot be longer than the chip and the
      // accessors check offsets against its length.
      uint32_t block = word / (NOR_FLASH_BLOCK_BYTES / 2);
      if (c.protect[block]) return;
      // Programming only clears bits; a 1 over a 0 stays 0.
      uint16_t old = c.words[word];
      // With old 0x00F0 and value 0x0FF0 the result is 0x00F0, which differs from the value, so a
      // conflict is counted and 0x00F0 is stored.
      if ((old & value) != value) ++c.stats.program_conflicts;
      c.words[word] = static_cast<uint16_t>(old & value);
      c.dirty[block] = true;
      return;
    }
    case nor_state_t::erase_setup:
      if (word == NOR_CMD_ADDR1 && value == NOR_UNLOCK1)
        c.state = nor_state_t::erase_unlock1;
      else
        sequence_error(c);
      return;
    case nor_state_t::erase_unlock1:
      if (word == NOR_CMD_ADDR2 && value == NOR_UNLOCK2)
        c.state = nor_state_t::erase_unlock2;
      else
        sequence_error(c);
      return;
    case nor_state_t::erase_unlock2:
      c.state = nor_state_t::read;
      if (low == NOR_CMD_BLOCK_ERASE) {
        // Any word address inside the block selects it: 0x1C123 / 0x8000 gives block 3.
        erase_block_locked(c, word / (NOR_FLASH_BLOCK_BYTES / 2));
      } else if (word == NOR_CMD_ADDR1 && value == NOR_CMD_CHIP_ERASE) {
        for (uint32_t b = 0; b < NOR_FLASH_BLOCKS; ++b) erase_block_locked(c, b);
        // erase_block_locked has counted each block, so this takes those counts back and the
        // command shows up as one chip erase.
        c.stats.block_erases -= NOR_FLASH_BLOCKS;
        ++c.stats.chip_erases;
      } else {
        sequence_error(c);
      }
      return;
  }
}

}  // namespace

int plat_mem_open(int flags) {
  (void)flags;
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  if (c.missing) {
    errno = ENOENT;
    return -1;
  }
  // The running count doubles as the descriptor: the first open gives 1, the next 2.
  return ++c.open_count;
}

int plat_mem_close(int fd) {
  if (fd < 1) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

plat_mem_map_t* plat_mem_map(int fd, uint32_t phys, size_t length) {
  if (fd < 1) {
    errno = EBADF;
    return nullptr;
  }
  if (phys != NOR_FLASH_PHYS_BASE || length == 0 || length > NOR_FLASH_BYTES) {
    errno = EINVAL;
    return nullptr;
  }
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  load_locked(c);
  return new plat_mem_map_t{length};
}

// The mapping is freed even when the flush fails, so after -1 the pointer must not be used again;
// plat_nor_flush can retry the save.
int plat_mem_unmap(plat_mem_map_t* map) {
  if (!map) {
    errno = EINVAL;
    return -1;
  }
  delete map;
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  return flush_locked(c) ? 0 : -1;
}

size_t plat_mem_length(const plat_mem_map_t* map) { return map ? map->length : 0; }

void plat_mem_write16(plat_mem_map_t* map, size_t byte_offset, uint16_t value) {
  // The offset is compared first so that the subtraction cannot wrap below zero.
  if (!map || byte_offset >= map->length || map->length - byte_offset < 2) return;
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  load_locked(c);
  bus_write(c, static_cast<uint32_t>(byte_offset / 2), value);
}

void plat_mem_write8(plat_mem_map_t* map, size_t byte_offset, uint8_t value) {
  if (!map || byte_offset >= map->length) return;
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  load_locked(c);
  // A byte cycle drives the data lines of its half of the bus.
  uint16_t data = (byte_offset & 1) ? static_cast<uint16_t>(value << 8) : value;
  bus_write(c, static_cast<uint32_t>(byte_offset / 2), data);
}

// Gives the stored word whatever state the command sequence is in, and does not disturb that
// sequence.
uint16_t plat_mem_read16(const plat_mem_map_t* map, size_t byte_offset) {
  if (!map || byte_offset >= map->length || map->length - byte_offset < 2) return 0xFFFF;
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  load_locked(c);
  return c.words[byte_offset / 2];
}

plat_nor_stats_t plat_nor_stats() {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  return c.stats;
}

void plat_nor_clear_stats() {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  c.stats = {};
}

void plat_nor_set_missing(bool missing) {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  c.missing = missing;
}

void plat_nor_set_block_protected(int block, bool on) {
  if (block < 0 || block >= static_cast<int>(NOR_FLASH_BLOCKS)) return;
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  // Protection may be set before the chip is loaded; load_locked keeps a vector that already has
  // the right size.
  if (c.protect.size() != NOR_FLASH_BLOCKS) c.protect.assign(NOR_FLASH_BLOCKS, false);
  c.protect[static_cast<size_t>(block)] = on;
}

bool plat_nor_flush() {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  return flush_locked(c);
}

// Unflushed changes are lost, so flush first to keep them. The missing flag and the open count are
// left alone.
void plat_nor_reset() {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  c.loaded = false;
  c.loaded_from.clear();
  c.words.clear();
  c.dirty.clear();
  c.protect.assign(NOR_FLASH_BLOCKS, false);
  c.state = nor_state_t::read;
  c.stats = {};
}

std::string plat_nor_backing_path() { return backing_path(); }
