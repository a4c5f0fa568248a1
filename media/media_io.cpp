/*
 * Gives parsers full-length reads and 64-bit offsets over the slot-based disk layer, whose own
 * offsets are 32-bit.
 */
#include "media/media_io.hpp"

#include <cstdio>

#include "core/hdd.hpp"

bool mio_read(int slot, void* buf, size_t n) { return mio_read_some(slot, buf, n) == n; }

size_t mio_read_some(int slot, void* buf, size_t n) {
  size_t got = 0;
  auto* p = static_cast<unsigned char*>(buf);
  while (got < n) {
    ssize_t r = hdd_read(slot, p + got, n - got);
    // End of file and failure both stop here; the caller gets the bytes read so far and can't tell
    // which it was.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

int64_t mio_seek(int slot, int64_t offset, int whence) {
  if (whence == SEEK_CUR && (offset > INT32_MAX || offset < INT32_MIN)) {
    int64_t here = mio_tell(slot);
    if (here < 0) return -1;
    offset += here;
    whence = SEEK_SET;
  }
  if (offset > INT32_MAX || offset < INT32_MIN) return -1;
  if (whence == SEEK_SET && offset < 0) return -1;
  int32_t r = hdd_lseek(slot, static_cast<int32_t>(offset), whence);
  return r < 0 ? -1 : r;
}

bool mio_skip(int slot, int64_t n) { return mio_seek(slot, n, SEEK_CUR) >= 0; }

int64_t mio_tell(int slot) {
  int32_t r = hdd_lseek(slot, 0, SEEK_CUR);
  return r < 0 ? -1 : r;
}

int64_t mio_size(int slot) {
  int64_t here = mio_tell(slot);
  if (here < 0) return -1;
  int64_t end = mio_seek(slot, 0, SEEK_END);
  // The position is put back even when the seek to the end failed.
  mio_seek(slot, here, SEEK_SET);
  return end;
}
