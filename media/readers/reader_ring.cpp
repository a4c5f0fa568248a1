#include <cstring>

#include "core/result.hpp"
#include "media/media_io.hpp"
#include "media/readers/readers.hpp"

namespace {
constexpr int kReaderSubModule = 11;
constexpr int kReaderOpenCode = 10;

// Copies n bytes out of the ring from its read offset, wrapping at its end.
void ring_copy(uint8_t* dst, uint32_t n) {
  uint32_t rd = engine_ring.rd.load() % RING_SIZE;
  uint32_t first = RING_SIZE - rd < n ? RING_SIZE - rd : n;
  std::memcpy(dst, engine_ring.data + rd, first);
  if (n > first) std::memcpy(dst + first, engine_ring.data, n - first);
  engine_ring.rd.store((rd + n) % RING_SIZE);
  engine_ring.avail.fetch_sub(n);
}
}  // namespace

void reader_ring_empty() {
  engine_ring.rd.store(0);
  engine_ring.wr.store(0);
  engine_ring.avail.store(0);
}

size_t reader_ring_read(int slot, void* dst, size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  if (n == 0) return 0;
  uint32_t avail = engine_ring.data ? engine_ring.avail.load() : 0;
  if (avail > RING_SIZE) avail = RING_SIZE;
  if (avail >= n) {
    ring_copy(out, static_cast<uint32_t>(n));
    return n;
  }
  if (avail) ring_copy(out, avail);
  size_t got = mio_read_some(slot, out + avail, n - avail);
  reader_ring_empty();
  return avail + got;
}

int32_t reader_open_failure() {
  return result_new(0, RESULT_CLASS_SYSCALL, 0, kReaderSubModule, kReaderOpenCode);
}
