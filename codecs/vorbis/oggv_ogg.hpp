// The Vorbis decoder's memory arena and its Ogg page and packet layer.
//
// Arena: one static block, taken from both ends. The top holds what lives as
// long as a logical stream (setup, DSP state), the bottom the Ogg layer (kept
// until the decoder is opened again) and scratch (released to a mark before
// its user returns). Sizes are raised to multiples of 4.
//
// Ogg layer: input is committed in 16-bit words into fragments taken from the
// bottom of the arena; pages, packets and the buffered input are chains of
// references into those fragments (reference-counted, recycled through a
// pool, never given back to the arena). Packets are never copied. A fragment
// keeps its bytes in stream order: the words are swapped into it as they are
// committed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---------------------------------------------------------------- arena

constexpr uint32_t kOggvArenaBytes = 51136;

// The arena is counted in the sizes its blocks have on the device, whose
// pointers are 4 bytes wide: a record holds 4 bytes per pointer there, and
// an array of pointers 4 bytes per entry. This host's records are larger
// (8-byte pointers), so the static block behind the arena is larger than
// kOggvArenaBytes while the count of the bytes taken, and the limit a block
// must fit under, are the device's: a stream fits here exactly when it
// fits the device's 51,136 bytes.
template <class T>
struct oggv_device_size {
    static constexpr uint32_t value = std::is_pointer_v<T> ? 4u : static_cast<uint32_t>(sizeof(T));
};
constexpr uint32_t kOggvHostArenaBytes = 3 * kOggvArenaBytes;

// Takes n bytes (raised to a multiple of 4) from the top or the bottom; none
// when they do not fit (the arena is then unchanged).
void* oggv_arena_alloc(bool top, uint32_t n);
// The same, with the n requested bytes cleared.
void* oggv_arena_zalloc(bool top, uint32_t n);
// Gives back every bottom block taken at or after `mark` (none: nothing).
void oggv_arena_release(void* mark);
// Gives back the whole top (top) or the whole bottom.
void oggv_arena_reset(bool top);
// Clears n bytes and returns p.
void* oggv_zero(void* p, uint32_t n);
// Bytes in use now and the most in use since the last peak reset.
uint32_t oggv_arena_used();
uint32_t oggv_arena_high();
uint32_t oggv_arena_bottom_used();
void oggv_arena_high_reset();
// The current bottom (a mark for oggv_arena_release).
void* oggv_arena_mark();
// The current top, and giving back every top block taken after it.
void* oggv_arena_top_mark();
void oggv_arena_release_top(void* mark);
// Bytes still free between the two ends.
uint32_t oggv_arena_free();

// A block of n bytes here that is device_n bytes on the device (counted
// against the arena), aligned to `align`.
void* oggv_arena_take(bool top, uint32_t n, uint32_t align, bool clear, uint32_t device_n);
inline void* oggv_arena_take(bool top, uint32_t n, uint32_t align, bool clear) {
    return oggv_arena_take(top, n, align, clear, n);
}
// A block for count records of T from the arena, aligned for T, counted at
// the record's size on the device.
template <class T>
T* oggv_new(uint32_t count, bool top = true) {
    const uint32_t c = count ? count : 1;
    return static_cast<T*>(oggv_arena_take(top, static_cast<uint32_t>(sizeof(T)) * c, static_cast<uint32_t>(alignof(T)),
                                           true, oggv_device_size<T>::value * c));
}

// ---------------------------------------------------------------- fragments

struct oggv_frag_pool_t;

struct oggv_frag_t {
    uint16_t* data;     // the words (bytes in stream order)
    uint16_t size;      // capacity in bytes
    int16_t refcount;
    void* link;         // owning pool while in use, next free fragment in the pool
};

struct oggv_ref_t {
    oggv_frag_t* frag;
    uint16_t begin;     // byte offset in the fragment
    uint16_t length;    // bytes
    oggv_ref_t* next;
};

struct oggv_frag_pool_t {
    oggv_frag_t* free_frags;
    oggv_ref_t* free_refs;
    uint16_t outstanding;  // capacity handed out, in bytes
};
// Sizes of these records on the device.
template <>
struct oggv_device_size<oggv_frag_t> {
    static constexpr uint32_t value = 12;
};
template <>
struct oggv_device_size<oggv_ref_t> {
    static constexpr uint32_t value = 12;
};
template <>
struct oggv_device_size<oggv_frag_pool_t> {
    static constexpr uint32_t value = 12;
};

inline const uint8_t* oggv_ref_bytes(const oggv_ref_t* r) {
    return reinterpret_cast<const uint8_t*>(r->frag->data) + r->begin;
}

oggv_frag_pool_t* oggv_pool_create();
oggv_ref_t* oggv_frag_get(oggv_frag_pool_t* pool, uint32_t n_words);
oggv_ref_t* oggv_ref_get(oggv_frag_pool_t* pool);
void oggv_ref_drop_one(oggv_ref_t* ref);
void oggv_chain_drop(oggv_ref_t* chain);
oggv_ref_t* oggv_chain_cut_front(oggv_ref_t* chain, uint32_t n);
oggv_ref_t* oggv_chain_split(oggv_ref_t** read_end, oggv_ref_t** write_end, uint32_t n);
oggv_ref_t* oggv_chain_last(oggv_ref_t* chain);
oggv_ref_t* oggv_chain_append(oggv_ref_t* last, oggv_ref_t* chain);
uint32_t oggv_chain_bytes(const oggv_ref_t* chain);

// Byte reader over a chain (page headers).
struct oggv_byte_reader_t {
    oggv_ref_t* first;
    oggv_ref_t* ref;
    uint32_t pos;  // chain position of ref's first byte
};
int oggv_byte_reader_init(oggv_byte_reader_t* r, oggv_ref_t* chain);
int oggv_byte_get1(oggv_byte_reader_t* r, uint32_t pos);
uint32_t oggv_byte_get4(oggv_byte_reader_t* r, uint32_t pos);
void oggv_byte_put4(oggv_byte_reader_t* r, uint32_t value, uint32_t pos);

// ---------------------------------------------------------------- pages

struct oggv_page_t {
    oggv_ref_t* header;
    int32_t header_len;
    oggv_ref_t* body;
    int32_t body_len;
};

int oggv_page_version(oggv_page_t* p);
int oggv_page_is_continued(oggv_page_t* p);
int oggv_page_is_first(oggv_page_t* p);
int oggv_page_is_last(oggv_page_t* p);
int64_t oggv_page_granule(oggv_page_t* p);
uint32_t oggv_page_serial(oggv_page_t* p);
uint32_t oggv_page_seqno(oggv_page_t* p);
int oggv_page_packet_count(oggv_page_t* p);
void oggv_page_drop(oggv_page_t* p);
uint32_t oggv_page_crc(oggv_ref_t* chain, uint32_t n);

// ---------------------------------------------------------------- sync state

struct oggv_sync_t {
    oggv_frag_pool_t* pool;
    oggv_ref_t* write_end;
    oggv_ref_t* read_end;
    int32_t fill;
    uint16_t unsynced;
    int16_t header_bytes;
    // Up to 255 x 255 bytes: a 16-bit count would turn negative above
    // 32,767 and such a page would never be found.
    int32_t body_bytes;
    uint32_t consumed;
};
template <>
struct oggv_device_size<oggv_sync_t> {
    static constexpr uint32_t value = 28;
};

oggv_sync_t* oggv_sync_create();
uint16_t* oggv_sync_write_area(oggv_sync_t* s, uint32_t n_words);
int oggv_sync_commit(oggv_sync_t* s, uint32_t n_words);
int32_t oggv_sync_find_page(oggv_sync_t* s, oggv_page_t* page);
int32_t oggv_sync_next_page(oggv_sync_t* s, oggv_page_t* page);
void oggv_sync_restart(oggv_sync_t* s, uint32_t consumed);

// ---------------------------------------------------------------- stream state

struct oggv_stream_t {
    oggv_ref_t* header_tail;  // write end
    oggv_ref_t* header_head;  // read end
    oggv_ref_t* body_tail;
    oggv_ref_t* body_head;
    uint16_t last_page;
    uint16_t first_page;
    uint32_t serial;
    int32_t expected_seq;
    int64_t packet_no;
    int64_t granule;
    int16_t lacing_count;
    uint32_t body_fill;
    uint16_t hole;
    uint16_t span;
    uint16_t clear;
    uint16_t lace_pos;
    uint32_t next_fill;
};
template <>
struct oggv_device_size<oggv_stream_t> {
    static constexpr uint32_t value = 64;
};

struct oggv_packet_t {
    oggv_ref_t* data;
    int32_t bytes;
    uint32_t first;
    uint32_t last;
    int64_t granule;
    int64_t packet_no;
};

enum : int {
    OGGV_HOLE = -10,
    OGGV_SPAN = -11,
    OGGV_BAD_VERSION = -12,
    OGGV_OTHER_SERIAL = -13,
    OGGV_NO_ROOM = -14,
};

oggv_stream_t* oggv_stream_create(uint32_t serial);
int oggv_stream_add_page(oggv_stream_t* os, oggv_page_t* page);
void oggv_stream_restart(oggv_stream_t* os);
void oggv_stream_restart_serial(oggv_stream_t* os, uint32_t serial);
int oggv_stream_prepare(oggv_stream_t* os);
int oggv_stream_next_packet(oggv_stream_t* os, oggv_packet_t* packet);
void oggv_packet_drop(oggv_packet_t* packet);
