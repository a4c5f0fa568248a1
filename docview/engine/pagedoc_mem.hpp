// Engine memory (region allocator and pool), memory streams, file access, block inflating.
//
// The engine never touches the system heap: the caller lends one region and the pool packs
// zeroed blocks into chunks carved from it. Blocks carry an 8-byte head (length word and a
// live mark) and 8-byte granular payloads, so every payload is aligned for pointers.
#pragma once
#include <cstddef>
#include <cstdint>

struct pagedoc_t;

constexpr int PAGEDOC_REGION_ENTRIES = 1024;
constexpr int PAGEDOC_POOL_CHUNKS = 5120;
constexpr uint32_t PAGEDOC_CHUNK_MIN = 16384;
constexpr uint32_t PAGEDOC_CHUNK_EXTRA = 16;
constexpr uint32_t PAGEDOC_BLOCK_HEAD = 8;   // length word + live mark
constexpr uint32_t PAGEDOC_BLOCK_ALIGN = 8;

struct pagedoc_chunk_t {
  uint8_t* base;
  uint32_t zero;      // kept 0
  uint32_t capacity;
  uint32_t used;      // bump mark
  uint32_t freed;     // bytes freed below the mark
};

struct pagedoc_pool_t {
  pagedoc_chunk_t chunks[PAGEDOC_POOL_CHUNKS];
  int chunk_count;
  int highest_chunk_count;
  int block_count;
};

int pagedoc_set_memory_region(void* start, size_t size);
void pagedoc_pool_init();
void* pagedoc_alloc(long size);
void* pagedoc_calloc(long count, long size);
int pagedoc_free(void* payload);
void* pagedoc_realloc(void* payload, long size);
void* pagedoc_realloc_block(void* payload, long size);
uint32_t pagedoc_pool_block_size(const void* pointer);
uint32_t pagedoc_pool_in_use();
void pagedoc_pool_release();
const pagedoc_pool_t& pagedoc_pool_state();
// Region allocator (chunk-sized pieces); exposed for tests.
void* pagedoc_region_alloc(size_t size);
// Largest free piece of the region.
size_t pagedoc_region_largest_free();
// True when the pool can hand out blocks of bytes in all, in up to pieces allocations, whatever
// their sizes: the largest free piece of the region holds them all, and the region and the
// pool have room for that many more entries.
bool pagedoc_pool_can_take(uint64_t bytes, int pieces);
void pagedoc_region_free(void* piece);
int pagedoc_region_entry_count();
// The memory functions that the engine and its library glue call.
void* pagedoc_memset(void* d, int c, size_t n);
void* pagedoc_memcpy(void* d, const void* s, size_t n);
int pagedoc_memcmp(const void* a, const void* b, size_t n);
void* pagedoc_sys_calloc(size_t count, size_t size);
int pagedoc_sys_alloc_count();

// Memory stream over bytes it does not own.
struct pagedoc_memstream_t {
  const uint8_t* start;
  const uint8_t* position;
  uint32_t length;
};
pagedoc_memstream_t* pagedoc_mem_open(const void* bytes, uint32_t length);
uint32_t pagedoc_mem_read(void* destination, uint32_t n, pagedoc_memstream_t* stream);
uint32_t pagedoc_mem_read_items(void* destination, uint32_t size, uint32_t count, pagedoc_memstream_t* stream);
int pagedoc_mem_seek(pagedoc_memstream_t* stream, long offset, int whence);
int pagedoc_mem_close(pagedoc_memstream_t* stream);
inline uint32_t pagedoc_mem_left(const pagedoc_memstream_t* s) {
  return s->length - static_cast<uint32_t>(s->position - s->start);
}
inline uint32_t pagedoc_mem_tell(const pagedoc_memstream_t* s) {
  return static_cast<uint32_t>(s->position - s->start);
}

// stdio-like file calls over the viewer's file operations.
int pagedoc_fopen(const char* path, const char* mode);
long pagedoc_fread(void* buffer, size_t size, size_t count, int handle);
long pagedoc_fwrite(const void* buffer, size_t size, size_t count, int handle);
long pagedoc_fseek(int handle, long offset, int whence);
long pagedoc_ftell(int handle);
int pagedoc_fclose(int handle);
int pagedoc_fremove(const char* path);
int pagedoc_frename(const char* old_path, const char* new_path);

// Inflates one zlib stream of stored bytes into destination (capacity *size); 0 with *size
// set to the bytes produced, or the zlib error.
int pagedoc_inflate_block(pagedoc_t* doc, uint8_t* destination, uint32_t* size, const uint8_t* source,
                          uint32_t stored);

// Little-endian reads.
inline uint16_t pagedoc_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t pagedoc_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
