// Engine memory: region allocator, pool, memory streams, file calls, block inflating.
#include "docview/engine/pagedoc_mem.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "docview/engine/docview_file_shim.hpp"
#include "docview/engine/pagedoc.hpp"

namespace {

// Hands out zeroed blocks from one lent region in two layers: the region is cut into chunk-sized
// pieces, and each chunk is filled from its base upwards with blocks. pagedoc_set_memory_region
// has to come first, since until then the region has no entries and allocation gives null. Both
// layers live in the file-wide g_region and g_pool, with no locking here, so calls must not
// overlap. Stream records and zlib's working state are pool blocks too, so they compete with page
// data for the same room. The file calls only adapt arguments and pass results through.
struct region_entry_t {
  uint16_t flags;  // bit 0 in use
  uint8_t* piece;
  size_t size;
};

// The first count entries lie in address order and cover the region without gaps, so neighbours in
// the table are neighbours in memory. Splitting and merging both rely on this.
struct region_t {
  uint8_t* start = nullptr;
  size_t size = 0;
  region_entry_t entries[PAGEDOC_REGION_ENTRIES];
  int count = 0;
  int sys_allocs = 0;
};

constexpr uint16_t kEntryInUse = 1;
constexpr uint32_t kLiveMark = 0x4C495645;  // marks a block that has not been freed

region_t g_region;
pagedoc_pool_t g_pool;

// Rounds up to a multiple of 8: 1 gives 8, 8 stays 8, 9 gives 16.
uint32_t round_up8(uint64_t n) { return static_cast<uint32_t>((n + 7) & ~uint64_t{7}); }

// Gives the chunk's piece back to the region and moves the later chunks down one slot. A chunk
// index or reference held across this call no longer means the same chunk.
void release_chunk(int index) {
  pagedoc_region_free(g_pool.chunks[index].base);
  for (int i = index; i + 1 < g_pool.chunk_count; ++i) g_pool.chunks[i] = g_pool.chunks[i + 1];
  --g_pool.chunk_count;
  g_pool.chunks[g_pool.chunk_count] = pagedoc_chunk_t{};
}

// Finds the live block whose payload is p: chunk index and block offset, or false.
bool find_block(const void* p, int* chunk_index, uint32_t* offset, uint32_t* length) {
  if (!p) return false;
  const uint8_t* q = static_cast<const uint8_t*>(p);
  for (int c = 0; c < g_pool.chunk_count; ++c) {
    const pagedoc_chunk_t& ch = g_pool.chunks[c];
    // A first payload starts one head above the base, so the tested range is shifted up by a head
    // at both ends.
    if (q < ch.base + PAGEDOC_BLOCK_HEAD || q >= ch.base + ch.used + PAGEDOC_BLOCK_HEAD) continue;
    uint32_t off = 0;
    while (off < ch.used) {
      uint32_t len = pagedoc_le32(ch.base + off);
      // The walk steps by the stored lengths. A length below the head size could stall it, and one
      // past the used mark would lead it out of the chunk.
      if (len < PAGEDOC_BLOCK_HEAD || len > ch.used - off) return false;
      if (ch.base + off + PAGEDOC_BLOCK_HEAD == q) {
        // A freed block keeps its length but loses its mark, so freeing the same payload twice is
        // refused while the block is still in the chunk.
        if (pagedoc_le32(ch.base + off + 4) != kLiveMark) return false;
        *chunk_index = c;
        *offset = off;
        *length = len;
        return true;
      }
      // The walk has gone past p, so p points inside a block and not at its payload.
      if (ch.base + off + PAGEDOC_BLOCK_HEAD > q) return false;
      off += len;
    }
    return false;
  }
  return false;
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

// Returns 1 when the region is taken over, 0 for null or when nothing is left after alignment.
// Example: a start 3 bytes past a boundary gives skew 13, and a size of 100 leaves 87, cut to 80.
int pagedoc_set_memory_region(void* start, size_t size) {
  if (!start || size < 1) return 0;
  uint8_t* s = static_cast<uint8_t*>(start);
  // The region is used from its first 16-byte boundary and in whole 16-byte
  // steps: the pool's blocks hold pointers and 32-bit words, which a region
  // at an odd address would misalign. The pool's chunks lay in the region
  // before: they are forgotten, not handed out again from the new one.
  size_t skew = (16 - reinterpret_cast<uintptr_t>(s) % 16) % 16;
  if (size <= skew) return 0;
  g_region.start = s + skew;
  g_region.size = (size - skew) & ~size_t{15};
  g_region.count = 1;
  g_region.entries[0] = region_entry_t{0, g_region.start, g_region.size};
  g_pool.chunk_count = 0;
  return 1;
}

// First fit: the piece is cut from the front of the first free entry that is big enough, and the
// rest becomes a new free entry behind it. From 65536 free bytes, a request for 16400 leaves
// 49136. The size is not rounded here; the pool asks for multiples of 8, which keeps the following
// pieces aligned.
void* pagedoc_region_alloc(size_t n) {
  if (n < 1) return nullptr;
  for (int i = 0; i < g_region.count; ++i) {
    region_entry_t& e = g_region.entries[i];
    if ((e.flags & kEntryInUse) || e.size < n) continue;
    // An exact fit needs no new entry, so it succeeds even with a full table.
    if (e.size == n) {
      e.flags |= kEntryInUse;
      return e.piece;
    }
    if (g_region.count >= PAGEDOC_REGION_ENTRIES) return nullptr;
    for (int k = g_region.count; k > i + 1; --k) g_region.entries[k] = g_region.entries[k - 1];
    g_region.entries[i + 1] = region_entry_t{0, e.piece + n, e.size - n};
    ++g_region.count;
    e.size = n;
    e.flags |= kEntryInUse;
    return e.piece;
  }
  return nullptr;
}

// Finds the piece by its start address and merges it with free neighbours, so two free entries
// never stay side by side. An unknown address is ignored. The in-use flag is not tested, so the
// piece must be one that is still handed out.
void pagedoc_region_free(void* piece) {
  int i = 0;
  while (i < g_region.count && g_region.entries[i].piece != piece) ++i;
  if (i == g_region.count) return;
  auto remove = [](int k) {
    for (int m = k; m + 1 < g_region.count; ++m) g_region.entries[m] = g_region.entries[m + 1];
    --g_region.count;
  };
  bool prev_free = i > 0 && !(g_region.entries[i - 1].flags & kEntryInUse);
  bool next_free = i + 1 < g_region.count && !(g_region.entries[i + 1].flags & kEntryInUse);
  if (prev_free && next_free) {
    g_region.entries[i - 1].size += g_region.entries[i].size + g_region.entries[i + 1].size;
    // The higher index goes first; removing i first would move the next entry down to i.
    remove(i + 1);
    remove(i);
  } else if (prev_free) {
    g_region.entries[i - 1].size += g_region.entries[i].size;
    remove(i);
  } else if (next_free) {
    g_region.entries[i].size += g_region.entries[i + 1].size;
    g_region.entries[i].flags &= static_cast<uint16_t>(~kEntryInUse);
    remove(i + 1);
  } else {
    g_region.entries[i].flags &= static_cast<uint16_t>(~kEntryInUse);
  }
}

int pagedoc_region_entry_count() { return g_region.count; }

size_t pagedoc_region_largest_free() {
  size_t best = 0;
  for (int i = 0; i < g_region.count; ++i)
    if (!(g_region.entries[i].flags & kEntryInUse) && g_region.entries[i].size > best) best = g_region.entries[i].size;
  return best;
}

// First fit never takes from the largest free piece more than the blocks ask for, so one
// piece that holds them all serves every allocation, in whatever order they come.
bool pagedoc_pool_can_take(uint64_t bytes, int pieces) {
  // An allocation adds at most one chunk and one region entry, so pieces is added to both counts.
  return bytes <= pagedoc_region_largest_free() && g_region.count + pieces <= PAGEDOC_REGION_ENTRIES &&
         g_pool.chunk_count + pieces <= PAGEDOC_POOL_CHUNKS;
}

// Forgets the chunks without returning their pieces to the region, unlike pagedoc_pool_release.
// Pieces still marked in use stay taken until the region is set again.
void pagedoc_pool_init() {
  g_pool.chunk_count = 0;
  g_pool.highest_chunk_count = 0;
  g_pool.block_count = 0;
  for (auto& c : g_pool.chunks) c = pagedoc_chunk_t{};
}

// Pass 0 tries the existing chunks in order. If none has room, a new chunk is added at the end and
// pass 1 looks only at that one. Null means a bad size, a full chunk table or no region piece
// large enough.
void* pagedoc_alloc(long size) {
  // The upper limit leaves room for rounding, the head and the chunk extra within 32 bits.
  if (size < 1 || static_cast<uint64_t>(size) > 0x7FFFFF00u) return nullptr;
  uint32_t n = round_up8(static_cast<uint64_t>(size));
  uint32_t len = n + PAGEDOC_BLOCK_HEAD;
  for (int pass = 0; pass < 2; ++pass) {
    int from = pass == 0 ? 0 : g_pool.chunk_count - 1;
    for (int c = from; c < g_pool.chunk_count; ++c) {
      pagedoc_chunk_t& ch = g_pool.chunks[c];
      // The sum is taken in 64 bits so it cannot wrap. The test is strict, so a chunk is never
      // filled to its last byte.
      if (static_cast<uint64_t>(ch.used) + len < ch.capacity) {
        uint8_t* block = ch.base + ch.used;
        put32(block, len);
        put32(block + 4, kLiveMark);
        ch.used += len;
        // Room above the mark may hold bytes of a freed last block, so the payload is cleared here
        // even though a new chunk starts out zeroed.
        pagedoc_memset(block + PAGEDOC_BLOCK_HEAD, 0, n);
        ++g_pool.block_count;
        return block + PAGEDOC_BLOCK_HEAD;
      }
    }
    if (pass == 1) break;
    if (g_pool.chunk_count >= PAGEDOC_POOL_CHUNKS) return nullptr;
    // The extra 16 bytes cover the head and the strict test above: n = 20000 needs a 20008-byte
    // block and gets a 20016-byte chunk. Small requests share a chunk of 16400.
    uint32_t cap = (n > PAGEDOC_CHUNK_MIN ? n : PAGEDOC_CHUNK_MIN) + PAGEDOC_CHUNK_EXTRA;
    uint8_t* piece = static_cast<uint8_t*>(pagedoc_region_alloc(cap));
    if (!piece) return nullptr;
    pagedoc_memset(piece, 0, cap);
    g_pool.chunks[g_pool.chunk_count] = pagedoc_chunk_t{piece, 0, cap, 0, 0};
    ++g_pool.chunk_count;
    if (g_pool.chunk_count > g_pool.highest_chunk_count) g_pool.highest_chunk_count = g_pool.chunk_count;
  }
  return nullptr;
}

void* pagedoc_calloc(long count, long size) {
  if (count < 1 || size < 1) return nullptr;
  uint64_t total = static_cast<uint64_t>(count) * static_cast<uint64_t>(size);
  if (total > 0x7FFFFF00u) return nullptr;
  return pagedoc_alloc(static_cast<long>(total));
}

// Room comes back only from the top of a chunk or when the whole chunk is dead. With blocks A, B,
// C of 24 bytes, freeing B sets freed to 24, freeing C lowers used from 72 to 48, and freeing A
// raises freed to 48, which releases the chunk. Returns 0 for an unknown payload.
int pagedoc_free(void* payload) {
  int c;
  uint32_t off, len;
  if (!find_block(payload, &c, &off, &len)) return 0;
  pagedoc_chunk_t& ch = g_pool.chunks[c];
  put32(ch.base + off + 4, 0);
  --g_pool.block_count;
  if (off + len != ch.used) {
    ch.freed += len;
    if (ch.freed >= ch.used) release_chunk(c);
  } else {
    ch.used -= len;
    if (ch.used == 0 || ch.freed >= ch.used) release_chunk(c);
  }
  return 1;
}

// Never grows in place: old and new block exist together for a while, so the pool needs room for
// both. On failure, including a size below 1, null comes back and the old block stays valid.
void* pagedoc_realloc(void* payload, long size) {
  uint32_t old = payload ? pagedoc_pool_block_size(payload) : 0;
  void* fresh = pagedoc_alloc(size);
  if (!fresh) return nullptr;
  if (old > PAGEDOC_BLOCK_HEAD) {
    // The old payload counts with its rounding: growing a 10-byte request copies 16 bytes, and the
    // rest of the new block is zero.
    uint32_t keep = old - PAGEDOC_BLOCK_HEAD;
    if (keep > static_cast<uint64_t>(size)) keep = static_cast<uint32_t>(size);
    pagedoc_memcpy(fresh, payload, keep);
  }
  if (payload) pagedoc_free(payload);
  return fresh;
}

void* pagedoc_realloc_block(void* payload, long size) { return pagedoc_realloc(payload, size); }

// The result includes the head and the rounding: a 20-byte request reports 32. Zero means p is not
// a live payload.
uint32_t pagedoc_pool_block_size(const void* pointer) {
  int c;
  uint32_t off, len;
  return find_block(pointer, &c, &off, &len) ? len : 0;
}

// Counts up to the used marks, so heads and freed blocks below a mark are included.
uint32_t pagedoc_pool_in_use() {
  uint32_t sum = 0;
  for (int c = 0; c < g_pool.chunk_count; ++c) sum += g_pool.chunks[c].used;
  return sum;
}

// Releases from the last chunk down, so nothing has to be shifted. Payloads handed out earlier
// become invalid.
void pagedoc_pool_release() {
  while (g_pool.chunk_count > 0) release_chunk(g_pool.chunk_count - 1);
  g_pool.block_count = 0;
}

const pagedoc_pool_t& pagedoc_pool_state() { return g_pool; }

// The standard functions require valid pointers even for zero bytes; the test on n lets callers
// pass null with an empty length.
void* pagedoc_memset(void* d, int c, size_t n) { return n ? std::memset(d, c, n) : d; }
void* pagedoc_memcpy(void* d, const void* s, size_t n) { return n ? std::memcpy(d, s, n) : d; }
int pagedoc_memcmp(const void* a, const void* b, size_t n) { return n ? std::memcmp(a, b, n) : 0; }

// Takes memory from the system heap, not the pool, so pagedoc_free does not recognise it. Only
// successful calls are counted.
void* pagedoc_sys_calloc(size_t count, size_t size) {
  void* p = std::calloc(count, size);
  if (!p) {
    std::printf("memory allocation error (alloc size %d)\n", static_cast<int>(count * size));
    return nullptr;
  }
  ++g_region.sys_allocs;
  return p;
}

int pagedoc_sys_alloc_count() { return g_region.sys_allocs; }

// ---- memory streams

pagedoc_memstream_t* pagedoc_mem_open(const void* bytes, uint32_t length) {
  auto* s = static_cast<pagedoc_memstream_t*>(pagedoc_alloc(sizeof(pagedoc_memstream_t)));
  if (!s) return nullptr;
  s->start = static_cast<const uint8_t*>(bytes);
  s->position = s->start;
  // Null bytes force the length to 0, so reads return 0 without touching the pointer.
  s->length = bytes ? length : 0;
  return s;
}

uint32_t pagedoc_mem_read(void* destination, uint32_t n, pagedoc_memstream_t* s) {
  uint32_t left = pagedoc_mem_left(s);
  if (n > left) n = left;
  if (n == 0) return 0;
  pagedoc_memcpy(destination, s->position, n);
  s->position += n;
  return n;
}

// Returns bytes, not items as fread does, and a partial last item is copied too.
uint32_t pagedoc_mem_read_items(void* destination, uint32_t size, uint32_t count, pagedoc_memstream_t* s) {
  uint64_t n = static_cast<uint64_t>(size) * count;
  return pagedoc_mem_read(destination, n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n), s);
}

int pagedoc_mem_seek(pagedoc_memstream_t* s, long offset, int whence) {
  long base;
  if (whence == 0) base = 0;
  else if (whence == 2) { base = static_cast<long>(s->length); offset = -offset; }
  else base = static_cast<long>(pagedoc_mem_tell(s));
  long target = base + offset;
  // A target equal to the length is allowed and leaves nothing to read. A refused seek leaves the
  // position unchanged.
  if (target < 0 || target > static_cast<long>(s->length)) return 1;
  s->position = s->start + target;
  return (whence == 0 || whence == 2) ? 0 : 1;
}

int pagedoc_mem_close(pagedoc_memstream_t* s) {
  pagedoc_free(s);
  return 1;
}

// ---- files

int pagedoc_fopen(const char* path, const char* mode) {
  // Only the exact mode r+b gives flags 0; other modes, null included, give 2.
  int flags = (mode && std::strcmp(mode, "r+b") == 0) ? 0 : 2;
  return docview_file_open(path, flags);
}
// The product is passed on as a byte count and the result is not divided back into items, so
// callers compare it with bytes.
long pagedoc_fread(void* buffer, size_t size, size_t count, int handle) {
  return docview_file_read(handle, buffer, size * count);
}
long pagedoc_fwrite(const void* buffer, size_t size, size_t count, int handle) {
  return docview_file_write(handle, buffer, size * count);
}
long pagedoc_fseek(int handle, long offset, int whence) { return docview_file_seek(handle, offset, whence); }
long pagedoc_ftell(int handle) { return docview_file_tell(handle); }
int pagedoc_fclose(int handle) { return docview_file_close(handle); }
int pagedoc_fremove(const char* path) { return docview_file_remove(path); }
int pagedoc_frename(const char* old_path, const char* new_path) { return docview_file_rename(old_path, new_path); }

// ---- inflating

namespace {
// Lets zlib draw its state from the pool; a null from here makes zlib report Z_MEM_ERROR.
voidpf pool_zalloc(voidpf, uInt items, uInt size) { return pagedoc_calloc(items, size); }
void pool_zfree(voidpf, voidpf p) { pagedoc_free(p); }
}  // namespace

int pagedoc_inflate_block(pagedoc_t* doc, uint8_t* destination, uint32_t* size, const uint8_t* source,
                          uint32_t stored) {
  z_stream z{};
  z.zalloc = pool_zalloc;
  z.zfree = pool_zfree;
  z.next_in = const_cast<Bytef*>(source);
  z.avail_in = stored;
  z.next_out = destination;
  z.avail_out = *size;
  int r = inflateInit_(&z, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  if (r != Z_OK) return r == Z_MEM_ERROR ? Z_MEM_ERROR : r;
  if (doc && doc->progress) doc->progress(20);
  // Input and output are both complete buffers, so one call with Z_FINISH must reach the end of
  // the stream.
  r = inflate(&z, Z_FINISH);
  if (doc && doc->progress) doc->progress(20);
  uint32_t produced = static_cast<uint32_t>(z.total_out);
  // Runs on failure as well, since it returns zlib's state to the pool.
  inflateEnd(&z);
  if (r == Z_STREAM_END) {
    *size = produced;
    return 0;
  }
  // Z_OK is 0, which callers take as success, so a stream that has not ended is turned into
  // Z_BUF_ERROR. On errors *size keeps the capacity.
  return r == Z_OK ? Z_BUF_ERROR : r;
}
