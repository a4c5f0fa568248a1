// Boot-flash programming from an image file on the disk root.
//
// The image "/mnt/hdd/R7_PTIM" holds a 10-byte header (marker FF 1F FF, the
// number n of 64 KiB blocks, three spare bytes, marker FF 1F FF) and then the
// n blocks as 16-bit little-endian words. It is programmed into the NOR flash
// that the board boots from, mapped from the physical memory device.
#pragma once
#include <cstdint>

enum flash_result_t : int {
  FLASH_PROGRAMMED = 1,
  FLASH_NO_IMAGE = -1,        // no memory device, no mapping, or no image file
  FLASH_BAD_MARKER2 = -2,     // file stays
  FLASH_BAD_MARKER1 = -3,     // file stays
  FLASH_EMPTY = -4,           // file stays
  FLASH_WRONG_BOARD = -5,     // file and its node deleted
  FLASH_BAD_BLOCK_COUNT = -6, // n is more than the window holds; file stays
  FLASH_SHORT_IMAGE = -7,     // the file lacks whole blocks of its n (cut short); nothing erased, file stays
  FLASH_VERIFY_FAILED = -8,   // the flash does not read back as the image; file stays
};

enum : uint32_t {
  FLASH_PHYS_BASE = 0x100000,
  FLASH_WINDOW_BYTES = 0x400000,
  FLASH_BLOCK_BYTES = 0x10000,
  FLASH_MAX_BLOCKS = FLASH_WINDOW_BYTES / FLASH_BLOCK_BYTES,  // 64
  FLASH_HEADER_BYTES = 10,
  FLASH_BUSY_TURNS = 500,
  FLASH_TEXT_TITLE = 452,  // "Firmware Upgrade"
  FLASH_TEXT_WAIT = 509,   // "Do not power off. ..."
};

constexpr const char* FLASH_IMAGE_PATH = "/mnt/hdd/R7_PTIM";
constexpr const char* FLASH_IMAGE_NODE = "/R7_PTIM";

// Programs the image when there is one and the board takes it (see flash_result_t).
// Called by start-up in the main thread with the toolkit lock held.
int flash_update_from_file();
// True for the board records the images are made for (bytes 0..2).
bool flash_board_accepted(const uint8_t* board);

// The progress box of a programming run, which the screens above draw: shown
// before the first block is erased (then the display request goes out and the
// box stays a moment with the toolkit lock released), hidden again when the
// flash does not read back as the image. Set once at start-up; without it the
// flash is programmed without a box.
struct flash_hooks_t {
  void (*show_progress)();
  void (*pause_unlocked)(long microseconds);
  void (*hide_progress)();
};
// The table stays the caller's (a static one); nullptr takes the hooks out.
void flash_set_hooks(const flash_hooks_t* hooks);
