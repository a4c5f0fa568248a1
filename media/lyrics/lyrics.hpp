// Synchronised lyrics: the block of line records stored in an ID3v2 "USLT" frame,
// an ASF "WM/Lyrics" descriptor or an Ogg comment "LDB=USLT", and the lookup of
// the lines to show for a playback time.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int LYRICS_LINES = 4;
constexpr int LYRICS_LINE_SIZE = 93;
constexpr int LYRICS_DATA_SIZE = 16384;
constexpr int LYRICS_HEADER_SIZE = 64;
constexpr int LYRICS_FIXED_RECORD = 99;

struct lyrics_layout_t {
  int32_t lines;      // 4
  int32_t line_size;  // 93
  int32_t data_size;  // 16384
};

struct lyrics_timing_t {
  int32_t scale;   // 100 at open; the screen sets 1000 before each lookup
  int32_t window;  // 4 records
};

// The block found in the file.
struct lyrics_block_t {
  uint32_t first_record;  // file offset of the first line record
  uint16_t packing;
  uint32_t base;    // time base
  uint8_t layout;   // 0 variable records, 1 fixed 99-byte records
};

// The 64-byte header at the start of a block.
struct lyrics_header_t {
  char model[16];
  uint8_t magic[2];
  uint8_t time_base[3];
  uint8_t fields[8];
  uint8_t packing[2];
  uint8_t unused[33];
};
static_assert(sizeof(lyrics_header_t) == LYRICS_HEADER_SIZE, "64-byte header");

struct lyrics_state_t {
  uint8_t type;     // ftype_t of the track (65 Ogg: UTF-8 texts)
  int32_t handle;   // disk-layer slot
  // The slot is open. Slot 0 is a valid slot of the disk layer: a handle of
  // 0 standing for "closed" would leave a file opened there open for good,
  // one slot of twenty lost with every song.
  uint8_t is_open;
  lyrics_block_t* block;
  int32_t target;      // playback position in seconds x 100, set before each lookup
  int32_t result;      // 1 when the last lookup hit a line exactly
  int32_t present;     // a valid block was found
  int32_t last_group;  // offset (in the data) of the first record shown last
  lyrics_layout_t* layout;
  lyrics_timing_t* timing;
  uint8_t* lines;  // four lines of 93 bytes, then the 16384-byte data buffer
};

enum : int {
  LYRICS_ERR_SEEK = -5,
  LYRICS_ERR_SHORT = -8,
  LYRICS_ERR_NOT_ID3 = -10,
  LYRICS_ERR_ID3_HEADER = -12,
  LYRICS_ERR_NO_USLT = -15,
  LYRICS_ERR_NOT_ASF = -20,
  LYRICS_ERR_ASF_HEADER = -23,
  LYRICS_ERR_NO_ECD = -25,
  LYRICS_ERR_NO_WM_LYRICS = -26,
  LYRICS_ERR_OGG_SHORT = -4,
  LYRICS_ERR_NOT_OGG = -30,
  LYRICS_ERR_OGG_HEADER = -32,
  LYRICS_ERR_NO_LDB = -33,
};

int lyrics_open(lyrics_state_t* st, const char* path, int type);
int lyrics_next(lyrics_state_t* st);
int lyrics_close(lyrics_state_t* st);
int lyrics_nop(lyrics_state_t* st);

// Checks the header at buf + off (the buffer must hold off + 65 bytes); fills the
// block record. off + 64, or 0 when the header is not valid.
size_t lyrics_parse_header(const uint8_t* buf, size_t off, lyrics_block_t* block);
// The three readers (file positioned anywhere; the position is restored).
int lyrics_read_id3(int slot, lyrics_block_t* block);
int lyrics_read_asf(int slot, lyrics_block_t* block);
int lyrics_read_ogg(int slot, lyrics_block_t* block);
// The lookup over the loaded records; the start offset of the group, or -1.
// *exact is set for an exact hit.
int lyrics_find_line(lyrics_state_t* st, bool* exact);
// The output line i (0..3) of the state.
const uint8_t* lyrics_line(const lyrics_state_t* st, int i);
