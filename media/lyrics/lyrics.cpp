/*
 * Finds a block of timed line records inside an ID3v2, ASF or Ogg file, loads up to 16384 bytes of
 * it and picks four lines for a playback position. lyrics_open chooses a reader by type code; the
 * reader searches for its tag, checks the block header and leaves the offset of the first record.
 * After that lyrics_next works from memory alone, on the target the caller set beforehand. The
 * block, timing and line buffers are shared statics, so a second open overwrites what an earlier
 * state points to.
 */
#include "media/lyrics/lyrics.hpp"

#include <cstring>
#include <fcntl.h>
#include <functional>

#include "core/hdd.hpp"
#include "media/media_io.hpp"

namespace {

constexpr size_t kBlock = 512;
constexpr int kHistory = 31;
// Bytes stepped over when "OggS" turns up among a record's bytes. The figure is fixed; the page's
// own segment count is not read.
constexpr int kOggPageSkip = 44;

// This player's model tag first, then the tags of the family's other players.
const char kModels[4][16] = {
    {'[', 'M', 'I', 'R', 'A', 'V', ' ', 'R', '7', ']'},
    {'[', 'M', 'I', 'R', 'A', 'V', ' ', 'R', '5', ']'},
    {'[', 'M', 'I', 'R', 'A', 'V', ' ', 'R', '3', ']'},
    {'[', 'M', 'I', 'R', 'A', 'V', ' ', 'P', '1', ']'},
};

const uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfEcdGuid[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};

lyrics_block_t g_block;
lyrics_layout_t g_layout;
lyrics_timing_t g_timing;
// The four lines take 4 x 93 = 372 bytes, so the record data starts at index 372.
uint8_t g_lines[LYRICS_LINES * LYRICS_LINE_SIZE + LYRICS_DATA_SIZE];

// Searches block by block for a match. The first block is read at pos (or given);
// positions from..last of each block are compared (from only in the first),
// each later block is read back bytes before the end of the previous one. Stops
// with not_found after max_blocks blocks or when limit positions were compared.
int64_t block_search(int slot, int64_t pos, const uint8_t* first, size_t first_n, size_t from, size_t last,
                     size_t back, uint64_t limit, int max_blocks, size_t need,
                     const std::function<bool(const uint8_t*)>& match, int not_found) {
  uint8_t buf[kBlock];
  uint64_t count = 0;
  for (int blocks = 0;; ++blocks) {
    const uint8_t* b = buf;
    size_t n;
    if (blocks == 0 && first) {
      b = first;
      n = first_n;
    } else {
      if (mio_seek(slot, pos, SEEK_SET) < 0) return LYRICS_ERR_SEEK;
      n = mio_read_some(slot, buf, kBlock);
      // Only the first block may be short and still be searched; a later partial block ends the
      // search unread.
      if (blocks > 0 && n < kBlock) return LYRICS_ERR_SHORT;
    }
    for (size_t i = blocks == 0 ? from : 0; i <= last && i + need <= n; ++i) {
      if (match(b + i)) return pos + static_cast<int64_t>(i);
      ++count;
    }
    if (n < kBlock) return not_found;
    if (max_blocks && blocks + 1 >= max_blocks) return not_found;
    // Tested after a whole block, so a search can run past limit by part of a block. A limit of 0
    // means none.
    if (limit && count >= limit) return not_found;
    // back must equal kBlock - (last + 1), or positions are missed or compared twice. With last
    // 507 and back 4 the next block starts at 508, and a tag cut by the block's end is seen whole
    // there.
    pos += static_cast<int64_t>(kBlock - back);
  }
}

// Reads the block around a hit: the 512 bytes from at (header at hdr in them).
int check_hit(int slot, int64_t at, size_t hdr, lyrics_block_t* block, int bad_header) {
  uint8_t buf[kBlock];
  if (mio_seek(slot, at, SEEK_SET) < 0) return LYRICS_ERR_SEEK;
  // All 512 bytes must be there: a hit too near the end of the file is refused even if its header
  // would fit.
  if (!mio_read(slot, buf, kBlock)) return LYRICS_ERR_SHORT;
  if (lyrics_parse_header(buf, hdr, block) == 0) return bad_header;
  block->first_record = static_cast<uint32_t>(at + static_cast<int64_t>(hdr) + LYRICS_HEADER_SIZE);
  return 1;
}

// Runs a reader with the file position saved and restored.
int with_saved_position(int slot, lyrics_block_t* block, const std::function<int()>& body) {
  int64_t saved = mio_tell(slot);
  int r;
  if (mio_seek(slot, 0, SEEK_SET) < 0) {
    r = LYRICS_ERR_SEEK;
  } else {
    r = body();
  }
  if (saved >= 0) mio_seek(slot, saved, SEEK_SET);
  // Readers return 1 for success only, so a failed one never leaves a usable record offset behind.
  if (r != 1) block->first_record = 0;
  return r;
}

// ---- records ----

struct records_t {
  const uint8_t* d;
  size_t size;
  const lyrics_block_t* block;

  size_t head() const { return 6; }
  bool fits(long off) const { return off >= 0 && static_cast<size_t>(off) + head() <= size; }
  uint8_t kind(long off) const { return d[off]; }
  uint8_t check_value() const { return block->packing == 0x8081 ? 0x80 : 0x00; }
  // This test is what ends a walk. The kind must be 7 or 8 and the check byte, whose place depends
  // on the layout, must match the packing; zero bytes after the loaded data have kind 0 and fail.
  bool valid(long off) const {
    if (!fits(off)) return false;
    uint8_t k = d[off];
    uint8_t check = block->layout == 0 ? d[off + 1] : d[off + 2];
    return (k == 7 || k == 8) && check == check_value();
  }
  uint32_t time(long off) const {
    uint8_t hi, lo, mid;
    if (block->layout == 0) {
      hi = d[off + 2];
      lo = d[off + 3];
      mid = d[off + 4];
    } else {
      hi = d[off + 1];
      lo = d[off + 3];
      mid = d[off + 4];
    }
    // Seven bits come from each byte: hi 1, mid 2, lo 3 give 16384 + 256 + 3 = 16643.
    uint32_t raw = (uint32_t{hi & 0x7Fu} << 14) | (uint32_t{mid & 0x7Fu} << 7) | (lo & 0x7Fu);
    // The difference wraps at 24 bits, so a time before the base becomes a very large one and
    // counts as far in the future.
    return (raw - block->base) & 0xFFFFFFu;
  }
  // True when "OggS" stands at one of n positions from p.
  bool page_inside(size_t p, size_t n) const {
    for (size_t i = 0; i < n; ++i)
      if (p + i + 4 <= size && std::memcmp(d + p + i, "OggS", 4) == 0) return true;
    return false;
  }
  // The next record, or -1 when it would pass the end of the data.
  long next(long off) const {
    long nxt;
    if (block->layout == 0) {
      size_t n = d[off + 5];
      if (static_cast<size_t>(off) + 6 + n > size) return -1;
      // Six header bytes, then the text: a record at 100 with 20 text bytes is followed by one at
      // 126, or at 170 when a page header lies inside.
      nxt = off + 6 + static_cast<long>(n);
      if (page_inside(static_cast<size_t>(off) + 5, n)) nxt += kOggPageSkip;
    } else {
      nxt = off + LYRICS_FIXED_RECORD;
    }
    return fits(nxt) ? nxt : -1;
  }
  // Copies the text of a record into a 93-byte line.
  void copy_line(long off, uint8_t* line) const {
    std::memset(line, 0, LYRICS_LINE_SIZE);
    if (off < 0 || !fits(off)) return;
    uint8_t k = d[off];
    if (k != 7 && k != 8) return;
    if (block->layout == 0) {
      size_t n = d[off + 5];
      size_t src = static_cast<size_t>(off) + 6;
      if (src + n > size) return;
      size_t out = 0;
      // At most a line's bytes: a text longer than the line would run on
      // into the next line and, from the last one, into the record data.
      for (size_t j = 0; j < n && out < LYRICS_LINE_SIZE; ++j) {
        // Moving src, not j, steps over the page header without counting it as text.
        if (src + j + 4 <= size && std::memcmp(d + src + j, "OggS", 4) == 0) src += kOggPageSkip;
        if (src + j >= size) break;
        line[out++] = d[src + j];
      }
    } else {
      size_t src = static_cast<size_t>(off) + 6;
      size_t out = 0;
      for (size_t j = 0; j < LYRICS_FIXED_RECORD && src + j < size && out < LYRICS_LINE_SIZE; ++j)
        if (j % 3 != 2) line[out++] = d[src + j];
    }
  }
};

}  // namespace

// The packing word is read first because it decides how the magic and the model tag must look. A
// return of 0 may leave packing, layout or base already overwritten in the block.
size_t lyrics_parse_header(const uint8_t* buf, size_t off, lyrics_block_t* block) {
  const uint8_t* h = buf + off;
  uint16_t packing = mio_be16(h + 29);
  block->packing = packing;
  bool packed = packing == 0x8080 || packing == 0x8081;
  uint8_t var_magic[2] = {0x02, 0x00}, fixed_magic[2] = {0x01, 0x00};
  if (packed) {
    var_magic[0] |= 0x80;
    // In packed form a zero byte is stored as 0x80, so the magic 02 00 becomes 82 80.
    var_magic[1] |= 0x80;
    fixed_magic[0] |= 0x80;
    fixed_magic[1] |= 0x80;
  }
  if (std::memcmp(h + 16, var_magic, 2) == 0) {
    block->layout = 0;
  } else if (std::memcmp(h + 16, fixed_magic, 2) == 0) {
    block->layout = 1;
  } else {
    return 0;
  }
  if (h[0] != '[') return 0;
  bool known = false;
  for (const auto& model : kModels) {
    bool same = true;
    for (int i = 0; i < 16 && same; ++i) {
      uint8_t want = static_cast<uint8_t>(model[i]);
      if (packed && want == 0) want = 0x80;
      same = h[i] == want;
    }
    if (same) known = true;
  }
  if (!known) return 0;
  uint32_t b18 = h[18], b19 = h[19], b20 = h[20];
  // Bytes 05 22 01 give 0x25 from the low parts, 0x20000 and 0x800, and with 0x80000 added a base
  // of 0xA0825.
  block->base = (((b18 & 0x1Fu) + (b19 & 0xE0u)) | (b19 & 0x07u) << 16 | (b20 & 0x1Fu) << 11) + 0x80000u;
  // The byte after the header is the first record's kind and must start a group; hence the 65
  // bytes needed.
  if (h[LYRICS_HEADER_SIZE] != 0x08) return 0;
  return off + LYRICS_HEADER_SIZE;
}

int lyrics_read_id3(int slot, lyrics_block_t* block) {
  return with_saved_position(slot, block, [&]() -> int {
    uint8_t first[kBlock];
    size_t n = mio_read_some(slot, first, kBlock);
    if (n < 10 || std::memcmp(first, "ID3", 3) != 0) return LYRICS_ERR_NOT_ID3;
    // Each size byte carries 7 bits, and the 10-byte tag header is not included: 00 00 02 01 means
    // 257 + 10 = 267.
    uint64_t tag_size = (uint64_t{first[6]} << 21 | uint64_t{first[7]} << 14 | uint64_t{first[8]} << 7 | first[9]) + 10;
    int64_t hit = block_search(
        slot, 0, first, n, 10, 507, 4, tag_size, 0, 4, [](const uint8_t* p) { return std::memcmp(p, "USLT", 4) == 0; },
        LYRICS_ERR_NO_USLT);
    if (hit < 0) return static_cast<int>(hit);
    return check_hit(slot, hit + 4, 12, block, LYRICS_ERR_ID3_HEADER);
  });
}

int lyrics_read_asf(int slot, lyrics_block_t* block) {
  return with_saved_position(slot, block, [&]() -> int {
    uint8_t head[30];
    if (!mio_read(slot, head, 30) || std::memcmp(head, kAsfHeaderGuid, 16) != 0) return LYRICS_ERR_NOT_ASF;
    uint32_t header_size = mio_le32(head + 16);
    int64_t ecd = block_search(
        slot, 30, nullptr, 0, 0, 485, 26, header_size, 0, 26,
        [](const uint8_t* p) { return std::memcmp(p, kAsfEcdGuid, 16) == 0; }, LYRICS_ERR_NO_ECD);
    if (ecd < 0) return static_cast<int>(ecd);
    uint8_t size[4];
    // The object's size follows its 16-byte GUID. The name search starts at ecd + 26, past the
    // GUID, the 8-byte size and the 2-byte descriptor count.
    if (mio_seek(slot, ecd + 16, SEEK_SET) < 0 || !mio_read(slot, size, 4)) return LYRICS_ERR_SHORT;
    // Each later block starts right after the last position compared (23
    // bytes back from the block's end): stepping back only 21 would never
    // compare two positions of each block, and a name starting at either
    // would be missed.
    int64_t name = block_search(
        slot, ecd + 26, nullptr, 0, 0, 488, 23, mio_le32(size), 0, 18,
        [](const uint8_t* p) {
          static const char kName[] = "WM/Lyrics";
          for (int i = 0; i < 9; ++i)
            if (p[2 * i] != static_cast<uint8_t>(kName[i])) return false;
          return true;
        },
        LYRICS_ERR_NO_WM_LYRICS);
    if (name < 0) return static_cast<int>(name);
    // Six bytes lie between the name and the block: the name's 0 unit, the value type and the
    // value length.
    return check_hit(slot, name + 18, 6, block, LYRICS_ERR_ASF_HEADER);
  });
}

int lyrics_read_ogg(int slot, lyrics_block_t* block) {
  return with_saved_position(slot, block, [&]() -> int {
    uint8_t first[kBlock];
    if (!mio_read(slot, first, kBlock)) return LYRICS_ERR_OGG_SHORT;
    if (std::memcmp(first, "OggS", 4) != 0) return LYRICS_ERR_NOT_OGG;
    // No byte limit here, but ten blocks at most: the last position compared is 9 x 503 + 502 =
    // 5029.
    int64_t hit = block_search(
        slot, 0, first, kBlock, 4, 502, 9, 0, 10, 8, [](const uint8_t* p) { return std::memcmp(p, "LDB=USLT", 8) == 0; },
        LYRICS_ERR_NO_LDB);
    if (hit < 0) return static_cast<int>(hit);
    return check_hit(slot, hit + 8, 12, block, LYRICS_ERR_OGG_HEADER);
  });
}

// Returns -1 only when the file can't be opened, leaving the state untouched. A file without
// lyrics still gives 1 with present 0, and its slot stays open until lyrics_close.
int lyrics_open(lyrics_state_t* st, const char* path, int type) {
  int slot = path ? hdd_open(path, O_RDONLY, 0) : -1;
  if (slot < 0) return -1;
  st->handle = slot;
  st->is_open = 1;
  st->type = static_cast<uint8_t>(type);
  g_block = {};
  g_layout = {LYRICS_LINES, LYRICS_LINE_SIZE, LYRICS_DATA_SIZE};
  g_timing = {100, 4};
  std::memset(g_lines, 0, sizeof(g_lines));
  st->block = &g_block;
  st->layout = &g_layout;
  st->timing = &g_timing;
  st->lines = g_lines;
  st->result = 1;
  st->present = 0;
  st->last_group = 0;
  int r = 0;
  switch (type) {
    case 63:
    case 64:
    case 69:
    case 74:
      r = lyrics_read_id3(slot, &g_block);
      break;
    case 67:
    case 71:
      r = lyrics_read_asf(slot, &g_block);
      break;
    case 65:
      r = lyrics_read_ogg(slot, &g_block);
      break;
    default:
      break;
  }
  if (r == 1) {
    int64_t saved = mio_tell(slot);
    if (mio_seek(slot, g_block.first_record, SEEK_SET) >= 0) {
      // A short read is fine: the buffer was cleared above, and the zeros end the walk.
      mio_read_some(slot, g_lines + LYRICS_LINES * LYRICS_LINE_SIZE, LYRICS_DATA_SIZE);
      st->present = 1;
    }
    if (saved >= 0) mio_seek(slot, saved, SEEK_SET);
  }
  return 1;
}

// Walks the records from offset 0 on every call, so jumps backward need no special care. It stops
// at the first record at or after the target, picks the group to show, and copies four records
// from there into the lines.
int lyrics_find_line(lyrics_state_t* st, bool* exact) {
  *exact = false;
  records_t rec{st->lines + LYRICS_LINES * LYRICS_LINE_SIZE, LYRICS_DATA_SIZE, st->block};
  // Record time and target are both divided before comparing. At scale 100 the divisor is 10, so a
  // record at 1239 is an exact hit for target 1234: both give 123.
  int32_t div = st->timing->scale / 10;
  if (div <= 0) div = 1;
  uint32_t target = static_cast<uint32_t>(st->target < 0 ? 0 : st->target) / static_cast<uint32_t>(div);
  if (!rec.valid(0)) {
    st->last_group = 0;
    return -1;
  }
  long hist[kHistory];
  int hcount = 0;
  // Newest first: hist[0] is the record just reached, and the oldest drops out once 31 are held.
  auto push = [&](long off) {
    int n = hcount < kHistory ? hcount : kHistory - 1;
    std::memmove(hist + 1, hist, static_cast<size_t>(n) * sizeof(long));
    hist[0] = off;
    if (hcount < kHistory) ++hcount;
  };
  // Start for a record in the future: the first group start among the three
  // records before it, else the fourth before it. first_before: the history
  // index of the record just before it.
  auto future_start = [&](int first_before) -> long {
    for (int k = first_before; k < first_before + 3 && k < hcount; ++k)
      if (rec.kind(hist[k]) == 8) return hist[k];
    int k = first_before + 3;
    if (k < hcount) return hist[k];
    return hcount > 0 ? hist[hcount - 1] : 0;
  };
  long start = 0;
  bool copy = true;
  long off = 0;
  for (size_t steps = 0;; ++steps) {
    if (!rec.valid(off)) {
      // The invalid record was not pushed, so the one just before it is at index 0.
      start = future_start(0);
      break;
    }
    push(off);
    uint32_t t = rec.time(off) / static_cast<uint32_t>(div);
    if (t < target) {
      long nxt = rec.next(off);
      if (nxt < 0 || steps + 1 >= LYRICS_DATA_SIZE) {
        start = future_start(0);
        // The data ended before the target was reached: the lines and last_group stay as they are.
        copy = false;
        break;
      }
      off = nxt;
      continue;
    }
    if (t == target) {
      *exact = true;
      start = off;
      // Steps back from a kind 7 record to the kind 8 that starts its group, three records at
      // most.
      for (int k = 1; k <= 3 && k < hcount && rec.kind(start) == 7; ++k) start = hist[k];
    } else {
      // The future record itself is at index 0, so the search for a group start begins at 1.
      start = future_start(1);
    }
    break;
  }
  if (!copy) return static_cast<int>(start);

  // Keep the window while the chosen group is still inside the lines shown.
  if (start != st->last_group) {
    int idx_s = -1, idx_l = -1;
    for (int k = 0; k < hcount && k < kHistory - 1; ++k) {
      if (hist[k] == start && idx_s < 0) idx_s = k;
      if (hist[k] == st->last_group && idx_l < 0) idx_l = k;
    }
    // The new start lies d records after the group shown, and 4 - d records of the old window
    // remain from there. If one of them is of kind 8, the window stays. With d = 2, the start and
    // the record after it are tested.
    if (idx_s >= 0 && idx_l > idx_s && idx_l - idx_s <= 3) {
      int d = idx_l - idx_s;
      long r = start;
      for (int k = 0; k < 4 - d && r >= 0 && rec.fits(r); ++k) {
        if (rec.kind(r) == 8) {
          start = st->last_group;
          break;
        }
        r = rec.next(r);
      }
    }
  }
  st->last_group = static_cast<int32_t>(start);
  long r = start;
  for (int i = 0; i < LYRICS_LINES; ++i) {
    uint8_t* line = st->lines + i * LYRICS_LINE_SIZE;
    if (r >= 0 && rec.valid(r)) {
      rec.copy_line(r, line);
      r = rec.next(r);
    } else {
      std::memset(line, 0, LYRICS_LINE_SIZE);
      // Once a record is invalid, the remaining lines are cleared too.
      r = -1;
    }
  }
  return static_cast<int>(start);
}

// Without a loaded block nothing changes, and result keeps the 1 set at open.
int lyrics_next(lyrics_state_t* st) {
  if (st->present && st->lines && st->block && st->timing) {
    bool exact = false;
    lyrics_find_line(st, &exact);
    st->result = exact ? 1 : 0;
  }
  return 1;
}

int lyrics_close(lyrics_state_t* st) {
  // is_open makes a second close harmless to a slot since given to another file.
  if (st->is_open) hdd_close(st->handle);
  st->is_open = 0;
  st->handle = 0;
  return 1;
}

int lyrics_nop(lyrics_state_t*) { return 1; }

// i is not checked against 0..3. A line may fill all 93 bytes and then has no closing 0.
const uint8_t* lyrics_line(const lyrics_state_t* st, int i) {
  return st->lines ? st->lines + i * LYRICS_LINE_SIZE : nullptr;
}
