// Bit reader over a block of compressed bytes, most significant bit first,
// with a 32-bit cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/wma/wma_codes.hpp"

namespace wma {

class wma_bitreader_t {
public:
    void bind(const uint8_t* data, size_t size) {
        p_ = data;
        end_ = data + size;
        cache_ = 0;
        bits_ = 0;
        overrun_ = false;
    }

    bool overrun() const { return overrun_; }
    // Bits consumed since bind().
    size_t position(size_t size_bytes) const { return size_bytes * 8 - available(); }

    // Bits still available (cache plus unread bytes).
    size_t available() const { return bits_ + static_cast<size_t>(end_ - p_) * 8; }
    bool has(size_t n) const { return available() >= n; }

    // Reads n bits (1 to 32). Reading past the end gives zero bits and sets
    // the overrun flag.
    uint32_t read(int n) {
        if (static_cast<size_t>(n) > available()) {
            overrun_ = true;
            p_ = end_;
            cache_ = 0;
            bits_ = 0;
            return 0;
        }
        if (n > 24) {
            uint32_t hi = read(n - 16);
            return (hi << 16) | read(16);
        }
        refill();
        uint32_t v = static_cast<uint32_t>(cache_ >> (64 - n));
        cache_ <<= n;
        bits_ -= n;
        return v;
    }

    // Bits in the cache (all of them real input).
    int cached() const { return bits_; }

    // For hot loops that keep the cache in registers: the cache (the next
    // bits from the top down, cached() of them real) and putting it back
    // (taken bits shifted out, the count lowered) before any other call.
    uint64_t cache_word() const { return cache_; }
    void set_cache(uint64_t cache, int bits) {
        cache_ = cache;
        bits_ = bits;
    }

    // Drops n bits that a peek32() made sure of (n <= 32 and n <= available()).
    void consume(int n) {
        cache_ <<= n;
        bits_ -= n;
    }

    // The next 32 bits, zero-padded past the end. The cache is refilled only
    // when it holds fewer than 32 bits.
    uint32_t peek32() {
        if (bits_ < 32) refill();
        return static_cast<uint32_t>(cache_ >> 32);
    }

    void skip(size_t n) {
        while (n > 24) {
            read(24);
            n -= 24;
        }
        if (n) read(static_cast<int>(n));
    }

    // Drops the bits up to the next byte boundary.
    void align() {
        size_t pad = available() % 8;
        if (pad) skip(pad);
    }

private:
    void refill() {
        if (bits_ <= 56 && end_ - p_ >= 8) {
            // Whole bytes of one 8-byte load; the bits past them are the
            // following bytes, which a later refill ORs in again unchanged.
            uint64_t w;
            std::memcpy(&w, p_, 8);
            w = __builtin_bswap64(w);
            cache_ |= w >> bits_;
            const int take = (63 - bits_) >> 3;
            p_ += take;
            bits_ += 8 * take;
            return;
        }
        while (bits_ <= 56 && p_ < end_) {
            cache_ |= uint64_t{*p_++} << (56 - bits_);
            bits_ += 8;
        }
    }

    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t cache_ = 0;
    int bits_ = 0;
    bool overrun_ = false;
};

// Decodes one symbol of a prefix code: the symbol, -1 for a code that is not in
// the table, -2 when the input holds fewer bits than the code.
inline int wma_vlc_decode(wma_bitreader_t& br, const wma_vlc_t& vlc) {
    uint32_t v = br.peek32();
    uint32_t e = vlc.table[v >> (32 - vlc.root_bits)];
    int used = vlc.root_bits;
    while (!(e & WMA_VLC_LEAF)) {
        if (e == 0) return -1;
        int bits = static_cast<int>(e & 31);
        uint32_t idx = (v << used) >> (32 - bits);
        e = vlc.table[(e >> 5) + idx];
        used += bits;
    }
    int len = static_cast<int>((e >> 16) & 0x7FFF);
    if (!br.has(static_cast<size_t>(len))) {
        br.read(32);  // marks the overrun
        return -2;
    }
    br.consume(len);
    return static_cast<int>(e & 0xFFFF);
}

// Reads the total gain (7-bit steps added while they are 127) into gain;
// WMA_E_NOMOREDATA (as false) when the field runs past the input.
bool wma_read_total_gain(wma_bitreader_t& br, int& gain);

}  // namespace wma
