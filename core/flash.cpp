#include "core/flash.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/hook_table.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "platform/mount.hpp"
#include "platform/nor_flash.hpp"

static_assert(uint32_t{FLASH_PHYS_BASE} == uint32_t{NOR_FLASH_PHYS_BASE});
static_assert(uint32_t{FLASH_WINDOW_BYTES} == uint32_t{NOR_FLASH_BYTES});
static_assert(uint32_t{FLASH_BLOCK_BYTES} == uint32_t{NOR_FLASH_BLOCK_BYTES});

namespace {

constexpr uint8_t kMarker[3] = {0xFF, 0x1F, 0xFF};
constexpr uint32_t kWordsPerBlock = FLASH_BLOCK_BYTES / 2;
constexpr long kEraseSettleUs = 100000;
constexpr long kProgramSettleUs = 200000;
constexpr long kShowBoxUs = 100000;

// Byte offsets of the command words in the window.
constexpr size_t kCmd1 = size_t(NOR_CMD_ADDR1) * 2;
constexpr size_t kCmd2 = size_t(NOR_CMD_ADDR2) * 2;

volatile uint32_t g_busy_sink;

void unlock(plat_mem_map_t* w) {
  plat_mem_write16(w, kCmd1, NOR_UNLOCK1);
  plat_mem_write16(w, kCmd2, NOR_UNLOCK2);
}

void erase_block(plat_mem_map_t* w, uint32_t block) {
  unlock(w);
  plat_mem_write16(w, kCmd1, NOR_CMD_ERASE_SETUP);
  unlock(w);
  plat_mem_write8(w, size_t(block) * FLASH_BLOCK_BYTES, NOR_CMD_BLOCK_ERASE);
  unlock(w);
  plat_mem_write16(w, kCmd1, NOR_CMD_RESET);
}

void program_word(plat_mem_map_t* w, uint32_t word, uint16_t value) {
  unlock(w);
  plat_mem_write16(w, kCmd1, NOR_CMD_PROGRAM);
  plat_mem_write16(w, size_t(word) * 2, value);
  // The chip's program time: a fixed pace, no status polling.
  for (uint32_t i = 0; i < FLASH_BUSY_TURNS; ++i) g_busy_sink = i;
}

// -1 at the end of the stream.
int next_byte(FILE* f) { return std::fgetc(f); }

bool marker_ok(FILE* f) {
  for (uint8_t m : kMarker)
    if (next_byte(f) != m) return false;
  return true;
}

// Reads the next image word (low byte first); a lone last byte gets 0xFF above it.
bool next_word(FILE* f, uint16_t* out) {
  int lo = next_byte(f);
  if (lo < 0) return false;
  int hi = next_byte(f);
  *out = static_cast<uint16_t>(lo | (hi < 0 ? 0xFF : hi) << 8);
  return true;
}

hook_table<flash_hooks_t> g_hooks;

void show_progress_box() {
  if (auto show = g_hooks.get(&flash_hooks_t::show_progress)) show();
  sysdev_display_11();
  if (auto pause = g_hooks.get(&flash_hooks_t::pause_unlocked)) pause(kShowBoxUs);
}

void hide_progress_box() {
  if (auto hide = g_hooks.get(&flash_hooks_t::hide_progress)) hide();
}

void delete_image() {
  hdd_remove(FLASH_IMAGE_PATH);
  int node = filedb_find(FLASH_IMAGE_NODE, 1);
  if (node > 0) {
    filedb_remove(static_cast<unsigned>(node));
    filedb_save();
  }
}

// Compares the flash with the image data from the file's current position. A
// flash that did not take the image must not be reported as programmed: the
// file would be deleted and the board restarted into a broken boot flash.
bool verify(plat_mem_map_t* w, FILE* f, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) {
    uint16_t want = 0;
    if (!next_word(f, &want)) return true;  // the image's data ends here
    if (plat_mem_read16(w, size_t(i) * 2) != want) {
      std::fprintf(stderr, "boot flash: word %u reads 0x%04x, the image has 0x%04x\n", i,
                   plat_mem_read16(w, size_t(i) * 2), want);
      return false;
    }
  }
  return true;
}

int program_image(plat_mem_map_t* w) {
  board_info_t board{};
  if (sysdev_read(&board, sizeof board, SYSREC_BOARD) < 0 || !flash_board_accepted(board.bytes))
    return FLASH_WRONG_BOARD;

  FILE* f = plat_fs_fopen(FLASH_IMAGE_PATH, "r");
  if (!f) return FLASH_NO_IMAGE;
  int c = std::fgetc(f);
  if (c == EOF) {
    plat_fs_fclose(f);
    return FLASH_EMPTY;
  }
  std::ungetc(c, f);
  if (!marker_ok(f)) {
    plat_fs_fclose(f);
    return FLASH_BAD_MARKER1;
  }
  int n = next_byte(f);
  for (int i = 0; i < 3; ++i) next_byte(f);
  if (!marker_ok(f)) {
    plat_fs_fclose(f);
    return FLASH_BAD_MARKER2;
  }
  // More blocks than the window holds would erase and write past the mapping.
  if (n > static_cast<int>(FLASH_MAX_BLOCKS)) {
    std::fprintf(stderr, "boot flash: the image claims %d blocks, the flash has %u\n", n, FLASH_MAX_BLOCKS);
    plat_fs_fclose(f);
    return FLASH_BAD_BLOCK_COUNT;
  }
  // An image whose data ends inside its last block is programmed as far as
  // it goes (the rest of that block stays erased). One that lacks whole
  // blocks its header announces is a file cut short (a copy that did not
  // finish): programming it would erase boot blocks and leave them empty, a
  // board that no longer starts. It is refused before anything is erased.
  const long need = static_cast<long>(FLASH_HEADER_BYTES) + static_cast<long>(n > 0 ? n - 1 : 0) * FLASH_BLOCK_BYTES;
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || (n > 0 && st.st_size <= need)) {
    std::fprintf(stderr, "boot flash: the image file holds %lld bytes, too few for its %d blocks\n",
                 static_cast<long long>(st.st_size), n);
    plat_fs_fclose(f);
    return FLASH_SHORT_IMAGE;
  }

  sysdev_status_record();
  show_progress_box();

  sysdev_status_record();
  for (int b = 0; b < n; ++b) {
    erase_block(w, static_cast<uint32_t>(b));
    sleep_sec_usec(0, kEraseSettleUs);
  }
  sleep_sec_usec(0, kProgramSettleUs);
  sysdev_status_record();

  const uint32_t words = static_cast<uint32_t>(n) * kWordsPerBlock;
  uint16_t value = 0;
  for (uint32_t i = 0; i < words && next_word(f, &value); ++i) program_word(w, i, value);
  unlock(w);
  plat_mem_write16(w, kCmd1, NOR_CMD_RESET);

  bool same = std::fseek(f, FLASH_HEADER_BYTES, SEEK_SET) == 0 && verify(w, f, words);
  plat_fs_fclose(f);
  if (!same) {
    hide_progress_box();
    return FLASH_VERIFY_FAILED;
  }
  return FLASH_PROGRAMMED;
}

}  // namespace

void flash_set_hooks(const flash_hooks_t* hooks) { g_hooks.set(hooks); }

bool flash_board_accepted(const uint8_t* board) {
  if (!board) return false;
  if (board[0] == 1) return board[1] == 0x3B && board[2] == 0x44;
  if (board[0] == 9) return board[1] == 0x22 && board[2] == 0x44;
  return false;
}

int flash_update_from_file() {
  int fd = plat_mem_open(O_RDWR);
  if (fd < 0) return FLASH_NO_IMAGE;
  sysdev_status_record();
  plat_mem_map_t* window = plat_mem_map(fd, FLASH_PHYS_BASE, FLASH_WINDOW_BYTES);
  plat_mem_close(fd);
  if (!window) return FLASH_NO_IMAGE;

  int result = program_image(window);
  plat_mem_unmap(window);
  // A programmed image, and one for another kind of board, are not tried again.
  if (result == FLASH_PROGRAMMED || result == FLASH_WRONG_BOARD) delete_image();
  return result;
}
