// The simulated physical memory device "/dev/mem" and the boot flash behind it.
//
// The host's /dev/mem is never opened. A user of physical memory opens the
// simulated device, maps a window and reads and writes it through the
// accessors below, which stand for the bus cycles of the mapped memory. The
// only window that is backed is the boot flash: 4 MiB from physical address
// 0x100000, a NOR chip of 16-bit words that takes the JEDEC command cycles
// (two unlock cycles at word addresses 0x5555 and 0x2AAA, then a command)
// for word program, block erase, chip erase and reset to read mode. The chip
// keeps its contents in DEVICE_ROOT/flash.bin (word i at bytes 2i, 2i + 1, low
// byte first); a missing file is an erased chip (every byte 0xFF).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum : uint32_t {
  NOR_FLASH_PHYS_BASE = 0x100000,
  NOR_FLASH_BYTES = 0x400000,
  NOR_FLASH_BLOCK_BYTES = 0x10000,
  NOR_FLASH_BLOCKS = NOR_FLASH_BYTES / NOR_FLASH_BLOCK_BYTES,
  NOR_FLASH_WORDS = NOR_FLASH_BYTES / 2,
  NOR_CMD_ADDR1 = 0x5555,  // word addresses of the unlock cycles
  NOR_CMD_ADDR2 = 0x2AAA,
  NOR_UNLOCK1 = 0xAA,
  NOR_UNLOCK2 = 0x55,
  NOR_CMD_PROGRAM = 0xA0,
  NOR_CMD_ERASE_SETUP = 0x80,
  NOR_CMD_CHIP_ERASE = 0x10,
  NOR_CMD_BLOCK_ERASE = 0x50,
  NOR_CMD_RESET = 0xF0,
};

// A mapped window of physical memory.
struct plat_mem_map_t;

// Opens the simulated memory device: a descriptor of 1 or more, or -1 with
// errno set (ENOENT while the device is made missing).
int plat_mem_open(int flags);
int plat_mem_close(int fd);
// Maps length bytes from physical address phys; null (errno EINVAL) for any
// window other than (a part of) the boot flash from its first byte. The
// mapping stays valid after the descriptor is closed.
plat_mem_map_t* plat_mem_map(int fd, uint32_t phys, size_t length);
int plat_mem_unmap(plat_mem_map_t* map);
size_t plat_mem_length(const plat_mem_map_t* map);
// Bus cycles at a byte offset into the window (16-bit ones at even offsets).
// Offsets outside the window are ignored (reads give 0xFFFF).
void plat_mem_write16(plat_mem_map_t* map, size_t byte_offset, uint16_t value);
void plat_mem_write8(plat_mem_map_t* map, size_t byte_offset, uint8_t value);
uint16_t plat_mem_read16(const plat_mem_map_t* map, size_t byte_offset);

// ---- The simulated chip, for tests and tools ----

// What the chip has seen since the last reset of these counts.
struct plat_nor_stats_t {
  long block_erases;     // block erase commands carried out
  long chip_erases;
  long programs;         // word program commands carried out
  long program_conflicts;  // programs that needed a 0 bit to become 1 (not possible on NOR)
  long sequence_errors;  // command cycles that broke an unlock or command sequence
  long stray_writes;     // writes in read mode that start no sequence
  long resets;           // reset commands (0xF0)
};
plat_nor_stats_t plat_nor_stats();
void plat_nor_clear_stats();
// Makes the next opens of the memory device fail (ENOENT).
void plat_nor_set_missing(bool missing);
// Protects a block: erase and program commands for it are taken but change nothing.
void plat_nor_set_block_protected(int block, bool on);
// Writes every changed block to DEVICE_ROOT/flash.bin now (the chip also does
// it at each reset command and when the window is unmapped).
bool plat_nor_flush();
// Forgets the chip's contents and protection; the next map reads flash.bin again.
void plat_nor_reset();
// Host path of the backing file.
std::string plat_nor_backing_path();
