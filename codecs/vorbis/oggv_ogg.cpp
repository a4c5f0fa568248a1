// The Vorbis decoder's arena and its Ogg page and packet layer (see oggv_ogg.hpp).
#include "codecs/vorbis/oggv_ogg.hpp"

#include "codecs/vorbis/oggv_internal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

// ---------------------------------------------------------------- arena

namespace {

// The host block behind the arena (see kOggvHostArenaBytes), and the bytes
// taken from each end as the device counts them.
alignas(8) uint8_t g_arena[kOggvHostArenaBytes];
// Initial end, current end, current start, initial start.
uint8_t* const g_init_end = g_arena + kOggvHostArenaBytes;
// The free gap lies between g_cur_start, which moves up as the bottom end hands out blocks, and
// g_cur_end, which moves down for the top end.
uint8_t* g_cur_end = g_arena + kOggvHostArenaBytes;
uint8_t* g_cur_start = g_arena;
uint8_t* const g_init_start = g_arena;
// These two counts decide whether a request fits. They are kept apart from the pointers because a
// record can be larger here than on the device.
uint32_t g_dev_bottom;
uint32_t g_dev_top;
// The device count of each end at every 4-byte position handed out as a
// mark, so that a release restores the count with the position.
uint16_t g_bottom_at[kOggvHostArenaBytes / 4 + 1];
uint16_t g_top_at[kOggvHostArenaBytes / 4 + 1];
// Highest combined use of both ends since the last oggv_arena_high_reset.
uint32_t g_high;

void note_use() {
    const uint32_t used = oggv_arena_used();
    g_high = std::max(g_high, used);
}

// Index of a 4-byte position in the mark tables. The very end of the arena gives
// kOggvHostArenaBytes / 4, hence the one extra entry in each table.
size_t slot(const uint8_t* p) { return static_cast<size_t>(p - g_arena) / 4; }

}  // namespace

uint32_t oggv_arena_used() { return g_dev_bottom + g_dev_top; }
uint32_t oggv_arena_high() { return g_high; }
uint32_t oggv_arena_bottom_used() { return g_dev_bottom; }
void oggv_arena_high_reset() {
    // The restart value is the present use, not zero, since blocks still held count towards the
    // next peak.
    g_high = oggv_arena_used();
}
void* oggv_arena_mark() {
    // The count is stored under the position itself, so the plain pointer is all a caller has to
    // keep. Take the mark before the allocations it should undo.
    g_bottom_at[slot(g_cur_start)] = static_cast<uint16_t>(g_dev_bottom);
    return g_cur_start;
}
void* oggv_arena_top_mark() {
    g_top_at[slot(g_cur_end)] = static_cast<uint16_t>(g_dev_top);
    return g_cur_end;
}
void oggv_arena_release_top(void* mark) {
    auto* m = static_cast<uint8_t*>(mark);
    // A release may only move the end upwards. Null, or a mark at or below the current end,
    // changes nothing, so releasing the same mark twice is harmless.
    if (m && m > g_cur_end && m <= g_init_end) {
        g_cur_end = m;
        g_dev_top = g_top_at[slot(m)];
    }
}
uint32_t oggv_arena_free() { return kOggvArenaBytes - oggv_arena_used(); }

void* oggv_zero(void* p, uint32_t n) {
    if (n) std::memset(p, 0, n);
    return p;
}

// A request has to pass two tests: its device size against the device counts, and its host size
// against the real gap between the pointers. When either fails, null is returned and neither end
// has moved.
void* oggv_arena_take(bool top, uint32_t n, uint32_t align, bool clear, uint32_t device_n) {
    // The device's rule: the request raised to a multiple of 4 must fit the
    // gap between the two ends; one that exactly fills it succeeds.
    const uint32_t ds = (device_n + 3) & ~3u;
    // The first test also covers a wrapped rounding: a device_n of 0xffffffff would give ds = 0
    // and pass the second test alone.
    if (device_n > kOggvArenaBytes || ds > kOggvArenaBytes - oggv_arena_used()) return nullptr;
    const uintptr_t s = (static_cast<uintptr_t>(n) + 3) & ~uintptr_t{3};
    // The alignment is used as a mask below, so it must be a power of two; anything under 4 is
    // raised to 4.
    const uintptr_t a = align > 4 ? align : 4;
    const auto start = reinterpret_cast<uintptr_t>(g_cur_start);
    const auto end = reinterpret_cast<uintptr_t>(g_cur_end);
    uint8_t* p;
    if (top) {
        if (s > end - start) return nullptr;
        // The start is rounded down, which leaves padding above the block. With end 1000, s 20 and
        // alignment 8, 980 becomes 976 and 4 bytes are padding; the device count grows by ds
        // alone.
        const uintptr_t at = (end - s) & ~(a - 1);
        if (at < start) return nullptr;
        p = g_cur_end - (end - at);
        g_cur_end = p;
        g_dev_top += ds;
    } else {
        const uintptr_t at = (start + a - 1) & ~(a - 1);
        // Rounding up can carry `at` past the end, so that is tested first; otherwise end - at
        // would wrap to a huge gap.
        if (at > end || s > end - at) return nullptr;
        p = g_cur_start + (at - start);
        g_cur_start = p + s;
        g_dev_bottom += ds;
    }
    note_use();
    // Clears the n bytes asked for, not the bytes added by rounding or alignment.
    if (clear) oggv_zero(p, n);
    return p;
}

void* oggv_arena_alloc(bool top, uint32_t n) { return oggv_arena_take(top, n, 4, false); }
void* oggv_arena_zalloc(bool top, uint32_t n) { return oggv_arena_take(top, n, 4, true); }

// Gives back everything taken from the bottom since the mark. Unlike the top release the position
// is not checked, so the mark must come from oggv_arena_mark and must not lie above the current
// start.
void oggv_arena_release(void* mark) {
    if (!mark) return;
    g_cur_start = static_cast<uint8_t*>(mark);
    g_dev_bottom = g_bottom_at[slot(g_cur_start)];
}

// Empties one end and leaves the other alone. The recorded peak stays as it is.
void oggv_arena_reset(bool top) {
    if (top) {
        g_cur_end = g_init_end;
        g_dev_top = 0;
    } else {
        g_cur_start = g_init_start;
        g_dev_bottom = 0;
    }
}

// ---------------------------------------------------------------- fragments

oggv_frag_pool_t* oggv_pool_create() { return oggv_new<oggv_frag_pool_t>(1, false); }

// Takes a reference from the pool's free list, or from the arena when the list is empty; null when
// the arena has no room either.
oggv_ref_t* oggv_ref_get(oggv_frag_pool_t* pool) {
    oggv_ref_t* r = pool->free_refs;
    if (r) {
        pool->free_refs = r->next;
    } else {
        r = oggv_new<oggv_ref_t>(1, false);
        if (!r) return nullptr;
    }
    // A reused reference still carries its old begin and length, and its next points into the free
    // list, so all fields are set again.
    r->frag = nullptr;
    r->begin = 0;
    r->length = 0;
    r->next = nullptr;
    return r;
}

oggv_ref_t* oggv_frag_get(oggv_frag_pool_t* pool, uint32_t n_words) {
    oggv_frag_t* f = pool->free_frags;
    if (f) {
        // Just the head of the free list is considered: a request larger than that fragment
        // returns null without trying the arena.
        if (f->size < 2 * n_words) return nullptr;
        // The reference is obtained before the fragment is unlinked, so a failure here leaves the
        // pool's fragment list unchanged.
        oggv_ref_t* r = oggv_ref_get(pool);
        if (!r) return nullptr;
        pool->free_frags = static_cast<oggv_frag_t*>(f->link);
        // `link` has two uses: the next free fragment while this one is free, and the owning pool
        // while it is in use. oggv_ref_drop_one and oggv_chain_split rely on the second.
        f->link = pool;
        f->refcount = 1;
        pool->outstanding = static_cast<uint16_t>(pool->outstanding + f->size);
        r->frag = f;
        return r;
    }
    // The mark undoes the record and its data if a later step fails. The reference comes last, so
    // one taken from the free list cannot be lost that way.
    void* mark = oggv_arena_mark();
    f = oggv_new<oggv_frag_t>(1, false);
    auto* data = f ? static_cast<uint16_t*>(oggv_arena_alloc(false, 2 * std::max<uint32_t>(n_words, 8))) : nullptr;
    oggv_ref_t* r = data ? oggv_ref_get(pool) : nullptr;
    if (!r) {
        oggv_arena_release(mark);
        return nullptr;
    }
    f->data = data;
    // The size is the requested byte count, not the allocated one: for 4 words, 16 bytes are taken
    // but 8 are recorded. It is held in 16 bits, so n_words has to stay below 32,768.
    f->size = static_cast<uint16_t>(2 * n_words);
    f->refcount = 1;
    f->link = pool;
    pool->outstanding = static_cast<uint16_t>(pool->outstanding + f->size);
    r->frag = f;
    return r;
}

// Returns the reference to the pool, and the fragment too once its last reference is gone. The
// pool must be read from `link` first, because freeing the fragment overwrites that field.
void oggv_ref_drop_one(oggv_ref_t* ref) {
    oggv_frag_t* f = ref->frag;
    auto* pool = static_cast<oggv_frag_pool_t*>(f->link);
    if (--f->refcount == 0) {
        pool->outstanding = static_cast<uint16_t>(pool->outstanding - f->size);
        f->link = pool->free_frags;
        pool->free_frags = f;
    }
    ref->frag = nullptr;
    ref->next = pool->free_refs;
    pool->free_refs = ref;
}

void oggv_chain_drop(oggv_ref_t* chain) {
    while (chain) {
        // The successor is saved first, since dropping a reference reuses its next field for the
        // free list.
        oggv_ref_t* next = chain->next;
        oggv_ref_drop_one(chain);
        chain = next;
    }
}

// Drops n bytes from the front and returns the new head, null when nothing is left. With lengths
// 10 and 20 and n = 15, the first reference is dropped and the second keeps its last 15 bytes.
oggv_ref_t* oggv_chain_cut_front(oggv_ref_t* chain, uint32_t n) {
    // The loop stops as soon as n reaches 0, so an empty reference at the new front, such as a
    // write area not yet committed, survives the cut.
    while (chain && n && n >= chain->length) {
        n -= chain->length;
        oggv_ref_t* next = chain->next;
        oggv_ref_drop_one(chain);
        chain = next;
    }
    if (chain && n) {
        chain->begin = static_cast<uint16_t>(chain->begin + n);
        chain->length = static_cast<uint16_t>(chain->length - n);
    }
    return chain;
}

// Detaches the first n bytes as a chain of their own without copying data. It returns null, with
// the chain unchanged, when n is 0, the chain is too short or no reference can be had.
oggv_ref_t* oggv_chain_split(oggv_ref_t** read_end, oggv_ref_t** write_end, uint32_t n) {
    oggv_ref_t* const first = *read_end;
    if (n == 0 || !first) return nullptr;
    oggv_ref_t* r = first;
    uint32_t left = n;
    while (left > r->length) {
        left -= r->length;
        r = r->next;
        if (!r) return nullptr;  // past the end
    }
    if (left == r->length) {
        // The cut is at the end of r.
        *read_end = r->next;
        // Nothing remains behind the cut, so the tail must not keep pointing into the detached
        // piece.
        if (!r->next) *write_end = nullptr;
        r->next = nullptr;
        return first;
    }
    // The cut is inside r: a second reference to its fragment takes the rest.
    oggv_ref_t* rest = oggv_ref_get(static_cast<oggv_frag_pool_t*>(r->frag->link));
    if (!rest) return nullptr;
    rest->frag = r->frag;
    // Both pieces now share the fragment, and it may return to the pool only after both are
    // dropped. Cutting 30 bytes off a 100-byte reference leaves lengths 30 and 70 on one fragment.
    ++r->frag->refcount;
    rest->begin = static_cast<uint16_t>(r->begin + left);
    rest->length = static_cast<uint16_t>(r->length - left);
    rest->next = r->next;
    r->length = static_cast<uint16_t>(left);
    r->next = nullptr;
    *read_end = rest;
    // `rest` ends at the same byte as r did before, so a later commit still finds the right place
    // to append.
    if (*write_end == r) *write_end = rest;
    return first;
}

oggv_ref_t* oggv_chain_last(oggv_ref_t* chain) {
    if (!chain) return nullptr;
    while (chain->next) chain = chain->next;
    return chain;
}

// Returns the new tail. When `last` is null there is nothing to link to, and the caller has to set
// its own head pointer.
oggv_ref_t* oggv_chain_append(oggv_ref_t* last, oggv_ref_t* chain) {
    if (!chain) return last;
    if (last) last->next = chain;
    return oggv_chain_last(chain);
}

uint32_t oggv_chain_bytes(const oggv_ref_t* chain) {
    uint32_t n = 0;
    for (; chain; chain = chain->next) n += chain->length;
    return n;
}

// ---------------------------------------------------------------- byte reader

int oggv_byte_reader_init(oggv_byte_reader_t* r, oggv_ref_t* chain) {
    r->first = chain;
    // `ref` and `pos` remember the reference reached last and the offset of its first byte, so
    // rising positions need no new walk from the start.
    r->ref = chain;
    r->pos = 0;
    return chain ? 0 : -1;
}

namespace {

// Finds the address of byte `pos` of the chain, or null past its end. With lengths 10 and 20,
// position 15 moves to the second reference, sets r->pos to 10 and yields that reference's byte 5.
uint8_t* byte_at(oggv_byte_reader_t* r, uint32_t pos) {
    // The chain is linked one way, so a position before the current reference means starting again
    // from the first.
    if (pos < r->pos) {
        r->ref = r->first;
        r->pos = 0;
    }
    while (r->ref && pos >= r->pos + r->ref->length) {
        r->pos += r->ref->length;
        r->ref = r->ref->next;
    }
    if (!r->ref) return nullptr;
    return reinterpret_cast<uint8_t*>(r->ref->frag->data) + r->ref->begin + (pos - r->pos);
}

}  // namespace

int oggv_byte_get1(oggv_byte_reader_t* r, uint32_t pos) {
    const uint8_t* p = byte_at(r, pos);
    // A position past the end reads as 0, so callers check beforehand that enough bytes are
    // buffered.
    return p ? *p : 0;
}

uint32_t oggv_byte_get4(oggv_byte_reader_t* r, uint32_t pos) {
    uint32_t v = 0;
    // Little-endian, taken from the highest byte down: the bytes 4F 67 67 53 give 0x5367674f.
    // Going byte by byte lets the value straddle two fragments.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint32_t>(oggv_byte_get1(r, pos + static_cast<uint32_t>(i)));
    return v;
}

// Writes into the fragment itself, so every reference that covers these bytes sees the change.
// Bytes past the end are skipped.
void oggv_byte_put4(oggv_byte_reader_t* r, uint32_t value, uint32_t pos) {
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t* p = byte_at(r, pos + i);
        if (p) *p = static_cast<uint8_t>(value >> (8 * i));
    }
}

// ---------------------------------------------------------------- pages

namespace {

int page_byte(oggv_page_t* p, uint32_t pos) {
    oggv_byte_reader_t r;
    if (oggv_byte_reader_init(&r, p->header) < 0) return -1;
    return oggv_byte_get1(&r, pos);
}

uint32_t page_word(oggv_page_t* p, uint32_t pos) {
    oggv_byte_reader_t r;
    if (oggv_byte_reader_init(&r, p->header) < 0) return 0xffffffffu;
    return oggv_byte_get4(&r, pos);
}

}  // namespace

int oggv_page_version(oggv_page_t* p) { return page_byte(p, 4); }
// The flag tests need a page with a header: for an empty page page_byte gives -1, whose bits are
// all set, and each flag would read as 1.
int oggv_page_is_continued(oggv_page_t* p) { return page_byte(p, 5) & 1; }
int oggv_page_is_first(oggv_page_t* p) { return (page_byte(p, 5) >> 1) & 1; }
int oggv_page_is_last(oggv_page_t* p) { return (page_byte(p, 5) >> 2) & 1; }

int64_t oggv_page_granule(oggv_page_t* p) {
    oggv_byte_reader_t r;
    if (oggv_byte_reader_init(&r, p->header) < 0) return -1;
    const uint64_t lo = oggv_byte_get4(&r, 6);
    const uint64_t hi = oggv_byte_get4(&r, 10);
    return static_cast<int64_t>(hi << 32 | lo);
}

uint32_t oggv_page_serial(oggv_page_t* p) { return page_word(p, 14); }
uint32_t oggv_page_seqno(oggv_page_t* p) { return page_word(p, 18); }

int oggv_page_packet_count(oggv_page_t* p) {
    oggv_byte_reader_t r;
    if (oggv_byte_reader_init(&r, p->header) < 0) return 0;
    const int segs = oggv_byte_get1(&r, 26);
    int n = 0;
    // A lacing value below 255 ends a packet, so this counts the packets that end on the page.
    // Lacing 255, 40, 255 gives 1: the last packet goes on to the next page.
    for (int i = 0; i < segs; ++i) n += oggv_byte_get1(&r, 27 + static_cast<uint32_t>(i)) < 255;
    return n;
}

void oggv_page_drop(oggv_page_t* p) {
    if (!p) return;
    oggv_chain_drop(p->header);
    oggv_chain_drop(p->body);
    *p = oggv_page_t{};
}

namespace {

constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        // Shifts the byte through the polynomial, highest bit first. For i = 1 the set bit reaches
        // the top after seven shifts, and the eighth leaves 0x04c11db7.
        for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
        t[i] = r;
    }
    return t;
}();

}  // namespace

// Starts from 0 with no final inversion and carries the sum across references. The checksum field
// is summed as it stands, so the caller has to zero it first.
uint32_t oggv_page_crc(oggv_ref_t* chain, uint32_t n) {
    uint32_t crc = 0;
    for (; chain && n; chain = chain->next) {
        const uint8_t* p = oggv_ref_bytes(chain);
        const uint32_t k = std::min<uint32_t>(n, chain->length);
        for (uint32_t i = 0; i < k; ++i) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ p[i]) & 0xff];
        n -= k;
    }
    return crc;
}

namespace oggv {

uint32_t page_crc(const uint8_t* p, uint32_t n) {
    uint32_t crc = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The checksum field, bytes 22 to 25, counts as zero here, so the buffer need not be
        // changed.
        const uint8_t b = (i >= 22 && i < 26) ? 0 : p[i];
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xff];
    }
    return crc;
}

}  // namespace oggv

// ---------------------------------------------------------------- sync state

oggv_sync_t* oggv_sync_create() {
    // If the pool does not fit, the release also takes back the sync record.
    void* mark = oggv_arena_mark();
    auto* s = oggv_new<oggv_sync_t>(1, false);
    if (!s || !(s->pool = oggv_pool_create())) {
        oggv_arena_release(mark);
        return nullptr;
    }
    return s;
}

// First half of a write: the caller stores its words at the returned address, then calls
// oggv_sync_commit. Until then the area sits at the tail with length 0 and does not count as
// input.
uint16_t* oggv_sync_write_area(oggv_sync_t* s, uint32_t n_words) {
    oggv_ref_t* w = s->write_end;
    if (w && w->length == 0) {
        // The newest fragment is still empty: reuse it when it is large enough.
        if (w->frag->size < 2 * n_words) return nullptr;
        return w->frag->data + w->begin / 2;
    }
    oggv_ref_t* r = oggv_frag_get(s->pool, n_words);
    if (!r) return nullptr;
    if (w)
        w->next = r;
    else
        s->read_end = r;
    s->write_end = r;
    return r->frag->data;
}

int oggv_sync_commit(oggv_sync_t* s, uint32_t n_words) {
    // Accepts the words stored in the write area, refusing a count that would run past the
    // fragment. The swap is done in place, so each stored word must be committed exactly once.
    oggv_ref_t* w = s->write_end;
    if (!w || static_cast<uint32_t>(w->frag->size) < w->begin + w->length + 2 * n_words) return OGGV_NO_ROOM;
    // Words carry the earlier byte in their high half: stored in stream order.
    uint16_t* p = w->frag->data + (w->begin + w->length) / 2;
    // A little-endian host holds the word 0x4F67 as the bytes 67 4F; swapped, they lie in stream
    // order 4F 67.
    if constexpr (std::endian::native == std::endian::little)
        for (uint32_t i = 0; i < n_words; ++i) p[i] = static_cast<uint16_t>(p[i] << 8 | p[i] >> 8);
    w->length = static_cast<uint16_t>(w->length + 2 * n_words);
    s->fill += static_cast<int32_t>(2 * n_words);
    return 0;
}

namespace {

// Drops n bytes from the front of the buffered input.
void sync_drop(oggv_sync_t* s, uint32_t n) {
    // The chain, its tail, the fill count and the consumed total must change together. n must not
    // exceed the fill.
    s->read_end = oggv_chain_cut_front(s->read_end, n);
    if (!s->read_end) s->write_end = nullptr;
    s->fill -= static_cast<int32_t>(n);
    s->consumed += n;
}

// Skips at least one byte and up to the next 'O'; returns the bytes skipped.
int32_t sync_resync(oggv_sync_t* s) {
    // The measured sizes belong to the candidate page that failed and must not be applied to the
    // next one.
    s->header_bytes = 0;
    s->body_bytes = 0;
    uint32_t skipped = 1;
    // The failed candidate may itself begin with 'O'; without this one-byte step the search would
    // stop at the same place again.
    sync_drop(s, 1);
    while (s->read_end) {
        oggv_ref_t* r = s->read_end;
        if (r->length == 0) {
            // A caller may already hold its address, so it must not go back to the pool.
            if (r == s->write_end) break;  // an empty write area stays
            s->read_end = r->next;
            oggv_ref_drop_one(r);
            continue;
        }
        const uint8_t* p = oggv_ref_bytes(r);
        const void* o = std::memchr(p, 'O', r->length);
        const uint32_t k = o ? static_cast<uint32_t>(static_cast<const uint8_t*>(o) - p) : r->length;
        sync_drop(s, k);
        skipped += k;
        if (o) break;
    }
    // Negative, so that it cannot be confused with a page length or with 0 for more input needed.
    return -static_cast<int32_t>(skipped);
}

}  // namespace

// Returns the length of the page found, 0 when more input is needed, or minus the bytes skipped.
// The header and body sizes stay in the sync state, so a page that arrives in pieces is not
// measured from scratch.
int32_t oggv_sync_find_page(oggv_sync_t* s, oggv_page_t* page) {
    oggv_page_drop(page);
    oggv_byte_reader_t br;
    if (s->header_bytes == 0) {
        if (s->fill < 27) return 0;
        oggv_byte_reader_init(&br, s->read_end);
        if (oggv_byte_get4(&br, 0) != 0x5367674fu) return sync_resync(s);  // "OggS"
        // 27 fixed bytes plus one lacing value per segment: 3 segments make a header of 30 bytes.
        s->header_bytes = static_cast<int16_t>(oggv_byte_get1(&br, 26) + 27);
    }
    if (s->fill < s->header_bytes) return 0;
    oggv_byte_reader_init(&br, s->read_end);
    if (s->body_bytes == 0)
        for (int i = 27; i < s->header_bytes; ++i) s->body_bytes += oggv_byte_get1(&br, static_cast<uint32_t>(i));
    const uint32_t hlen = static_cast<uint32_t>(s->header_bytes);
    const uint32_t blen = static_cast<uint32_t>(s->body_bytes);
    if (hlen + blen > static_cast<uint32_t>(s->fill)) return 0;
    const uint32_t stored = oggv_byte_get4(&br, 22);
    // The page checksum is defined with its own field zeroed. The stored value is put back before
    // the comparison, because after a mismatch these bytes are searched for the next page.
    oggv_byte_put4(&br, 0, 22);
    const uint32_t crc = oggv_page_crc(s->read_end, hlen + blen);
    oggv_byte_put4(&br, stored, 22);
    if (crc != stored) return sync_resync(s);
    if (!page) {
        // No record: the page is cut off the buffered input, which takes no
        // reference.
        sync_drop(s, hlen + blen);
        s->unsynced = 0;
        s->header_bytes = 0;
        s->body_bytes = 0;
        return static_cast<int32_t>(hlen + blen);
    }
    oggv_page_t got{};
    // The header goes first because the body starts where it ends. As separate chains the two can
    // be queued independently by oggv_stream_add_page.
    got.header = oggv_chain_split(&s->read_end, &s->write_end, hlen);
    got.header_len = static_cast<int32_t>(hlen);
    if (blen) {
        got.body = oggv_chain_split(&s->read_end, &s->write_end, blen);
        got.body_len = static_cast<int32_t>(blen);
    }
    if (!got.header || (blen && !got.body)) {
        // No reference left for the split: the page stays buffered. Counted
        // as taken, it would be lost, and the buffered count would no
        // longer match the bytes still held.
        if (got.header) {
            // Put the header back in front (the rest keeps its place).
            oggv_chain_last(got.header)->next = s->read_end;
            s->read_end = got.header;
            if (!s->write_end) s->write_end = oggv_chain_last(got.header);
        }
        // The measured sizes stay set, so the next call goes straight to the checksum and tries
        // the split again.
        return 0;
    }
    // Splitting, unlike sync_drop, does not touch the counters, so they are adjusted here once
    // both pieces are held.
    s->consumed += hlen + blen;
    s->fill -= static_cast<int32_t>(hlen + blen);
    s->unsynced = 0;
    s->header_bytes = 0;
    s->body_bytes = 0;
    *page = got;
    return static_cast<int32_t>(hlen + blen);
}

int32_t oggv_sync_next_page(oggv_sync_t* s, oggv_page_t* page) {
    while (true) {
        const int32_t r = oggv_sync_find_page(s, page);
        if (r >= 0) return r;
        // A run of skips is reported once as OGGV_HOLE; further skips stay silent until a found
        // page clears the flag. Each pass drops at least one byte, so the loop ends.
        if (!s->unsynced) {
            s->unsynced = 1;
            return OGGV_HOLE;
        }
    }
}

// Any address from oggv_sync_write_area is void afterwards, as its fragment goes back to the pool.
void oggv_sync_restart(oggv_sync_t* s, uint32_t consumed) {
    oggv_chain_drop(s->read_end);
    s->read_end = nullptr;
    s->write_end = nullptr;
    s->fill = 0;
    s->unsynced = 0;
    s->header_bytes = 0;
    s->body_bytes = 0;
    s->consumed = consumed;
}

// ---------------------------------------------------------------- stream state

namespace {

// Top bit of body_fill and next_fill: the packet's end has been seen. The lower 31 bits are its
// byte count, so mask the bit off before using them as a length.
constexpr uint32_t kComplete = 0x80000000u;

void stream_clear(oggv_stream_t* os, uint32_t serial) {
    *os = oggv_stream_t{};
    os->serial = serial;
    // -1 stands for no page seen yet, which keeps the first page from being reported as a gap.
    os->expected_seq = -1;
}

// Adds the lacing values from lace_pos into next_fill until one below 255
// (which completes the piece and sets `clear`).
void next_lace(oggv_stream_t* os) {
    if (os->lacing_count < 0) return;
    oggv_byte_reader_t r;
    oggv_byte_reader_init(&r, os->header_head);
    // If the values run out on a 255, the piece stays without kComplete and goes on in the next
    // page. Lacing 255, 255, 10 gives 520 bytes, complete.
    while (os->lace_pos < os->lacing_count) {
        const int v = oggv_byte_get1(&r, 27u + os->lace_pos);
        ++os->lace_pos;
        os->next_fill += static_cast<uint32_t>(v);
        if (v < 255) {
            os->next_fill |= kComplete;
            os->clear = 1;
            break;
        }
    }
}

void cut_body(oggv_stream_t* os, uint32_t n) {
    os->body_head = oggv_chain_cut_front(os->body_head, n);
    if (!os->body_head) os->body_tail = nullptr;
}

}  // namespace

oggv_stream_t* oggv_stream_create(uint32_t serial) {
    auto* os = oggv_new<oggv_stream_t>(1, false);
    if (os) stream_clear(os, serial);
    return os;
}

// Takes over the page's chains in every case: they are queued, or dropped when the page is
// refused, and the page record is left empty.
int oggv_stream_add_page(oggv_stream_t* os, oggv_page_t* page) {
    if (oggv_page_serial(page) != os->serial) {
        oggv_page_drop(page);
        return OGGV_OTHER_SERIAL;
    }
    if (oggv_page_version(page) > 0) {
        oggv_page_drop(page);
        return OGGV_BAD_VERSION;
    }
    // -27 marks the front page as not yet measured; being negative, it also keeps next_lace from
    // reading values.
    if (!os->header_head) os->lacing_count = -27;
    os->header_tail = oggv_chain_append(os->header_tail, page->header);
    if (!os->header_head) os->header_head = page->header;
    if (page->body) {
        os->body_tail = oggv_chain_append(os->body_tail, page->body);
        if (!os->body_head) os->body_head = page->body;
    }
    *page = oggv_page_t{};
    return 0;
}

void oggv_stream_restart(oggv_stream_t* os) { oggv_stream_restart_serial(os, os->serial); }

void oggv_stream_restart_serial(oggv_stream_t* os, uint32_t serial) {
    // The chains go back to the pool before stream_clear wipes the pointers to them.
    oggv_chain_drop(os->header_head);
    oggv_chain_drop(os->body_head);
    stream_clear(os, serial);
}

// Works through the queued pages until body_fill holds a whole packet. Returns 1 for a packet
// ready, 0 when more pages are needed, or a hole or span code, after which the caller simply calls
// again.
int oggv_stream_prepare(oggv_stream_t* os) {
    while (!(os->body_fill & kComplete) && os->header_head) {
        // Done with the current page (or none measured yet): go to the next.
        if (os->lacing_count >= 0) {
            os->header_head = oggv_chain_cut_front(os->header_head, 27u + static_cast<uint32_t>(os->lacing_count));
            if (!os->header_head) os->header_tail = nullptr;
        }
        os->lacing_count = -27;
        os->lace_pos = 0;
        os->clear = 0;
        if (!os->header_head) break;
        oggv_byte_reader_t r;
        oggv_byte_reader_init(&r, os->header_head);
        const uint32_t seq = oggv_byte_get4(&r, 18);
        const int flags = oggv_byte_get1(&r, 5);
        os->lacing_count = static_cast<int16_t>(oggv_byte_get1(&r, 26));
        os->next_fill = 0;
        if (seq != static_cast<uint32_t>(os->expected_seq)) {
            os->hole = os->expected_seq == -1 ? 1 : 2;
            // The piece held from earlier pages has lost its continuation, so its bytes must leave
            // the body queue or the next packet would start with them.
            cut_body(os, os->body_fill & ~kComplete);
            os->body_fill = 0;
        }
        const bool continued = flags & 1;
        // Taken after the sequence check, so that lost pages are reported as a hole and not as a
        // span too.
        const bool none_set = os->hole == 0 && os->span == 0;
        if (continued && os->body_fill == 0) {
            // The start of the first piece is lost: drop the piece.
            next_lace(os);
            // If the lost packet fills the whole page, body_fill stays 0 and a continued next page
            // is dropped in the same way.
            cut_body(os, os->next_fill & ~kComplete);
            os->next_fill = 0;
            if (none_set) os->span = 2;
        } else if (!continued && os->body_fill) {
            // The held piece expected a continuation, but this page starts a new packet, so the
            // piece can never be completed.
            cut_body(os, os->body_fill & ~kComplete);
            os->body_fill = 0;
            if (none_set) os->span = 2;
        }
        os->expected_seq = static_cast<int32_t>(seq + 1);
        os->last_page = (flags >> 2) & 1;
        os->first_page = (flags >> 1) & 1;
        if (os->lace_pos < os->lacing_count) {
            uint64_t g = 0;
            for (int i = 7; i >= 0; --i) g = (g << 8) | static_cast<uint32_t>(oggv_byte_get1(&r, 6u + static_cast<uint32_t>(i)));
            os->granule = static_cast<int64_t>(g);
            // The first call finishes the piece held so far, the second looks one packet ahead.
            // With 255 bytes held and lacing 45, 30, body_fill becomes 300 and next_fill 30, both
            // complete.
            next_lace(os);
            os->body_fill += os->next_fill;
            os->next_fill = 0;
            next_lace(os);
        }
    }
    if (os->hole == 2) {
        os->hole = os->clear ? 0 : 1;
        // Raising the packet number leaves a gap in the numbering where data was lost.
        ++os->packet_no;
        return OGGV_HOLE;
    }
    if (os->span == 2) {
        os->span = os->clear ? 0 : 1;
        ++os->packet_no;
        return OGGV_SPAN;
    }
    return (os->body_fill & kComplete) ? 1 : 0;
}

// Hands over the next packet, or discards it when `packet` is null. The record's previous data is
// dropped first, even if no new packet follows.
int oggv_stream_next_packet(oggv_stream_t* os, oggv_packet_t* packet) {
    oggv_packet_drop(packet);
    const int r = oggv_stream_prepare(os);
    if (r != 1) return r;
    const uint32_t bytes = os->body_fill & ~kComplete;
    if (packet) {
        packet->first = os->first_page;
        // Being on the last page is not enough: no further piece may have begun and every lacing
        // value must be used.
        packet->last = os->last_page && os->next_fill == 0 && os->lace_pos >= os->lacing_count;
        // The page's granule position belongs to the last packet that ends on it. With lacing 40,
        // 50, 255 the first packet gets -1 and the second the position, as the 255 piece does not
        // end here.
        packet->granule = (os->next_fill & kComplete) ? -1 : os->granule;
        packet->packet_no = os->packet_no;
        packet->bytes = static_cast<int32_t>(bytes);
        packet->data = bytes ? oggv_chain_split(&os->body_head, &os->body_tail, bytes) : nullptr;
        if (bytes && !packet->data) {
            // No reference for the split: the packet waits in the queue.
            // Handed out without its data it would be lost, and the next
            // packet would be read from its bytes.
            packet->bytes = 0;
            return 0;
        }
    } else {
        cut_body(os, bytes);
    }
    // The piece looked at in advance becomes the current one, complete or not, and the look-ahead
    // moves on by one.
    os->body_fill = os->next_fill;
    os->next_fill = 0;
    next_lace(os);
    ++os->packet_no;
    os->first_page = 0;
    return 1;
}

void oggv_packet_drop(oggv_packet_t* packet) {
    if (!packet) return;
    oggv_chain_drop(packet->data);
    *packet = oggv_packet_t{};
    // A cleared record would claim granule position 0; -1 says it is unknown.
    packet->granule = -1;
}
