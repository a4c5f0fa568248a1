// Bit reader over a packet held as a chain of fragment references, and the
// oggpack_* entries over it.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "codecs/vorbis/oggv_ogg.hpp"

// 2^n - 1 for n = 0 to 32.
inline constexpr uint32_t oggv_mask[33] = {
    0x00000000, 0x00000001, 0x00000003, 0x00000007, 0x0000000f, 0x0000001f, 0x0000003f, 0x0000007f, 0x000000ff,
    0x000001ff, 0x000003ff, 0x000007ff, 0x00000fff, 0x00001fff, 0x00003fff, 0x00007fff, 0x0000ffff, 0x0001ffff,
    0x0003ffff, 0x0007ffff, 0x000fffff, 0x001fffff, 0x003fffff, 0x007fffff, 0x00ffffff, 0x01ffffff, 0x03ffffff,
    0x07ffffff, 0x0fffffff, 0x1fffffff, 0x3fffffff, 0x7fffffff, 0xffffffff};

namespace oggv {

// Reads a packet held as a chain of references, through the 16-bit words of
// their fragments (bytes in stream order inside each word). Bits are taken
// least significant first from each byte.
struct bitreader {
    int32_t headend = -1;                // bytes of `head` from the current word on; -1 past the end
    int16_t headbit = 0;                 // bit inside the current word pair, 0 to 15
    const uint16_t* headptr = nullptr;   // the current word
    const oggv_ref_t* head = nullptr;    // the current reference
    const oggv_ref_t* first = nullptr;   // the packet's first reference
    int32_t count = 0;                   // bytes of the references left behind

    void init(const oggv_ref_t* chain) {
        first = head = chain;
        count = 0;
        if (!chain) {
            headend = -1;
            headbit = 0;
            headptr = nullptr;
            return;
        }
        enter(chain, 0);
        settle();
    }
    bool past_end() const { return headend < 0; }
    // Bits of the current reference from the reading position.
    int64_t here() const { return int64_t{headend} * 8 - headbit; }
    const uint8_t* byte_ptr() const { return reinterpret_cast<const uint8_t*>(headptr) + (headbit >> 3); }

    // Bits left in the packet; 0 past its end.
    uint64_t left() const {
        if (past_end()) return 0;
        uint64_t n = static_cast<uint64_t>(here());
        for (const oggv_ref_t* r = head->next; r; r = r->next) n += uint64_t{r->length} * 8;
        return n;
    }
    // True when at least n bits are left.
    bool has(uint64_t n) const {
        if (past_end()) return false;
        if (static_cast<uint64_t>(here()) >= n) return true;
        return left() >= n;
    }
    // Bits read so far (the whole packet once past its end).
    uint64_t bit_pos() const {
        if (!head) return 0;
        if (past_end()) {
            uint64_t n = 0;
            for (const oggv_ref_t* r = first; r; r = r->next) n += r->length;
            return n * 8;
        }
        const auto word_byte = static_cast<int64_t>(headptr - head->frag->data) * 2;
        return static_cast<uint64_t>((int64_t{count} + word_byte - head->begin) * 8 + headbit);
    }

    // The next 64 bits (at least 57 of them real) without moving; missing
    // bits read as 0.
    uint64_t look57() const {
        if (past_end()) return 0;
        const uint8_t* p = byte_ptr();
        const int64_t in_ref = headend - (headbit >> 3);
        uint64_t acc = 0;
        if (in_ref >= 8) {
            std::memcpy(&acc, p, 8);
            if constexpr (std::endian::native == std::endian::big) acc = __builtin_bswap64(acc);
        } else {
            acc = gather(p, static_cast<int>(in_ref));
        }
        return acc >> (headbit & 7);
    }
    // The next 32 bits without moving; missing bits read as 0.
    uint32_t look32() const { return static_cast<uint32_t>(look57()); }
    // The next n (0 to 32) bits without moving; missing bits read as 0.
    uint32_t look(int n) const { return look32() & oggv_mask[n]; }

    // Moves n bits on (n not beyond the packet).
    void advance(uint32_t n) {
        headbit = static_cast<int16_t>(headbit + static_cast<int32_t>(n & 15));
        const int32_t words = static_cast<int32_t>(n >> 4);
        headptr += words;
        headend -= 2 * words;
        settle();
    }
    // Moves n bits on; past the end the reader is left past the end.
    void skip(int n) {
        if (!has(static_cast<uint64_t>(n)))
            headend = -1;
        else
            advance(static_cast<uint32_t>(n));
    }
    // The next n bits (0 to 32), moving past them; 0 and past the end when
    // fewer are left.
    uint32_t read(int n) {
        if (!has(static_cast<uint64_t>(n))) {
            headend = -1;
            return 0;
        }
        const uint32_t v = look(n);
        advance(static_cast<uint32_t>(n));
        return v;
    }

private:
    // Starts reading reference r, `carry` bits after its first byte.
    void enter(const oggv_ref_t* r, int64_t carry) {
        head = r;
        headptr = r->frag->data + (r->begin >> 1);
        headend = static_cast<int32_t>(r->length + (r->begin & 1));
        const int64_t bit = (r->begin & 1) * 8 + carry;
        headptr += bit >> 4;
        headend -= static_cast<int32_t>((bit >> 4) * 2);
        headbit = static_cast<int16_t>(bit & 15);
    }
    // Keeps the word pair in range and moves on to the next reference with
    // bytes left once the current one is used up; past the last byte of the
    // packet the reader is past the end.
    void settle() {
        if (headbit >= 16) {
            headbit = static_cast<int16_t>(headbit - 16);
            ++headptr;
            headend -= 2;
        }
        while (here() <= 0) {
            const oggv_ref_t* r = head->next;
            while (r && r->length == 0) r = r->next;
            if (!r) {
                if (here() < 0) headend = -1;
                return;
            }
            const int64_t excess = -here();
            count += head->length;
            enter(r, excess);
        }
    }
    // Eight bytes from p (`in_ref` of them in the current reference, then
    // those of the following ones), missing ones as 0.
    [[gnu::noinline]] uint64_t gather(const uint8_t* p, int in_ref) const {
        uint64_t acc = 0;
        int k = 0;
        for (; k < in_ref && k < 8; ++k) acc |= uint64_t{p[k]} << (8 * k);
        for (const oggv_ref_t* r = head->next; r && k < 8; r = r->next) {
            const uint8_t* q = oggv_ref_bytes(r);
            for (int i = 0; i < r->length && k < 8; ++i, ++k) acc |= uint64_t{q[i]} << (8 * k);
        }
        return acc;
    }
};

}  // namespace oggv

using oggpack_buffer = oggv::bitreader;

// Starts reading at the first byte of a packet chain.
inline void oggpack_readinit(oggpack_buffer* b, const oggv_ref_t* chain) { b->init(chain); }
// The next `bits` bits (0 to 32) without moving, or -1 past the end.
inline int64_t oggpack_look(oggpack_buffer* b, int bits) {
    if (!b->has(static_cast<uint64_t>(bits))) return -1;
    return b->look(bits);
}
// The same, moving past them; past the end the reader stays past the end.
inline int64_t oggpack_fetch(oggpack_buffer* b, int bits) {
    const int64_t v = oggpack_look(b, bits);
    if (v < 0)
        b->headend = -1;
    else
        b->advance(static_cast<uint32_t>(bits));
    return v;
}
inline int oggpack_at_end(const oggpack_buffer* b) { return b->past_end() ? -1 : 0; }
inline int64_t oggpack_byte_count(const oggpack_buffer* b) { return static_cast<int64_t>((b->bit_pos() + 7) / 8); }
inline int64_t oggpack_bit_count(const oggpack_buffer* b) { return static_cast<int64_t>(b->bit_pos()); }
