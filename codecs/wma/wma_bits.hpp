// Bit reader of the WMA decoder: pulls the stream in blocks through the input
// callback, most significant bit first. Superframe packets start with a
// header word that the reader takes off and checks; the frames' bits run on
// from one packet into the next. Every read first makes sure of its bits:
// when the input has no more, it returns WMA_E_NOMOREDATA and has consumed
// nothing, so the caller can stop and try the same read again later.
#pragma once

#include <cstdint>

#include "codecs/wma/wma_setup.hpp"

namespace wma {

// Input callback: hands out the next block of the current packet (at most 128
// bytes). WMA_OK for a block inside the packet, WMA_NEW_PACKET for the first
// block of one, WMA_E_ONHOLD when fewer bytes were queued than asked,
// WMA_E_INVALIDARG for a missing argument. A count of 0 is an empty block: no
// input yet.
using wma_input_fn = uint32_t (*)(const uint8_t** data, uint32_t* count, void* ctx);

struct wma_bitreader_t;
// What a new packet's first block means to the reader (superframe or plain).
using wma_packet_fn = uint32_t (*)(wma_bitreader_t& br);
uint32_t wma_packet_plain(wma_bitreader_t& br);
uint32_t wma_packet_super(wma_bitreader_t& br);

struct wma_bitreader_t {
    wma_input_fn input = nullptr;
    void* input_ctx = nullptr;
    wma_packet_fn new_packet = wma_packet_plain;  // chosen at open
    int header_bits = 0;         // superframe packet header: bit-offset width + 11
    // Superframe mode: the header of the packet whose first block was taken
    // last, until the packet start takes it (header_present). Plain mode:
    // a 10-bit packet counter.
    uint32_t header_word = 0;
    bool header_present = false;
    int last_seq = -2;           // sequence number of the last packet header
    bool first_packet = true;    // the next packet's number is not checked
    bool in_frame = false;       // plain mode: a new packet inside a frame is an error
    // Plain mode: a frame ran into the next packet, whose first block is
    // taken but unread (the packet start reads it again from its start).
    bool next_packet_unread = false;
    bool first_block = false;    // the current block is its packet's first
    bool no_input = false;       // the last fetch found no bytes
    const uint8_t* block = nullptr;  // the current block
    uint32_t block_len = 0;
    uint32_t pos = 0;            // bytes of it taken into the cache
    uint64_t cache = 0;          // the next bits from the top down
    int bits = 0;                // real bits in the cache

    // Superframe mode: drops what is cached and stands at the first data bit
    // of the packet whose first block is the current one.
    void to_first_data_bit();

    // Drops what is cached; the current block stays where it is.
    void empty() {
        cache = 0;
        bits = 0;
    }

    // Takes the next block from the callback.
    uint32_t fetch();

    // Makes sure n bits (0 to 32) are cached.
    uint32_t ensure(int n) {
        while (bits < n) {
            if (pos < block_len) {
                cache |= uint64_t{block[pos++]} << (56 - bits);
                bits += 8;
                continue;
            }
            const uint32_t r = fetch();
            if (r != WMA_OK) return r;
        }
        return WMA_OK;
    }

    // Caches up to 32 bits from the current block without fetching.
    void top_up() {
        while (bits <= 56 - 8 && bits < 32 && pos < block_len) {
            cache |= uint64_t{block[pos++]} << (56 - bits);
            bits += 8;
        }
    }

    // The next n bits (1 to 32) once ensure(n) has succeeded.
    uint32_t take(int n) {
        const uint32_t v = static_cast<uint32_t>(cache >> (64 - n));
        cache <<= n;
        bits -= n;
        return v;
    }

    // Reads n bits (1 to 32) into v.
    uint32_t read(int n, uint32_t& v) {
        const uint32_t r = ensure(n);
        if (r != WMA_OK) return r;
        v = take(n);
        return WMA_OK;
    }

    // Drops the bits up to the next byte boundary of the stream.
    void align() {
        const int pad = bits & 7;
        cache <<= pad;
        bits -= pad;
    }
};

// Decodes one symbol with a code tree of 16-bit nodes: a 4-entry root indexed
// by the next 2 bits; an inner node (bit 15 clear) holds the distance to its
// group of children, chosen by the next 2 bits for the first eight levels
// and by 1 bit for six more; a leaf holds 0x8000 | length << 10 | symbol,
// where symbols 1020 to 1023 send to the word 1 + (value & 3) entries on.
// WMA_OK with sym set, WMA_E_FAIL for a code longer than the tree, or the
// reader's result when the input holds fewer bits than the code.
uint32_t wma_tree_decode(wma_bitreader_t& br, const uint16_t* tree, int& sym);

}  // namespace wma
