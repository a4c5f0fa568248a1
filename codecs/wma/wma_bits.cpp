#include "codecs/wma/wma_bits.hpp"

#include <algorithm>

namespace wma {

uint32_t wma_bitreader_t::fetch() {
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    const uint32_t r = input ? input(&d, &n, input_ctx) : WMA_E_INVALIDARG;
    if (wma_failed(r)) return r;
    if (n == 0 || !d) {
        no_input = true;
        return WMA_E_NOMOREDATA;
    }
    no_input = false;
    block = d;
    block_len = n;
    pos = 0;
    next_packet_unread = false;
    first_block = r == WMA_NEW_PACKET;
    if (r != WMA_NEW_PACKET) return WMA_OK;
    return new_packet(*this);
}

uint32_t wma_packet_plain(wma_bitreader_t& br) {
    br.header_word = (br.header_word + 1) & 0x3FF;
    // A plain frame never runs into the next packet: one that does is
    // damaged, and reading on would decode the next packet's bytes as its
    // own and lose that packet's frame too. The frame is abandoned as a
    // broken one and the block stays unread: the packet start reads the
    // packet again from its start (nothing of it is skipped).
    br.next_packet_unread = br.in_frame;
    return br.in_frame ? WMA_E_BROKEN_FRAME : WMA_OK;
}

void wma_bitreader_t::to_first_data_bit() {
    empty();
    pos = std::min<uint32_t>(static_cast<uint32_t>(header_bits / 8), block_len);
    const int rem = header_bits % 8;
    if (rem && pos < block_len) {
        const uint8_t b = static_cast<uint8_t>(block[pos++] << rem);
        cache |= uint64_t{b} << (56 - bits);
        bits += 8 - rem;
    }
}

uint32_t wma_packet_super(wma_bitreader_t& br) {
    const uint8_t* d = br.block;
    const uint32_t n = br.block_len;
    uint8_t head[4] = {};
    std::copy(d, d + std::min<uint32_t>(n, 4), head);
    br.header_word = uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3];
    br.header_present = true;
    const int seq = static_cast<int>(br.header_word >> 28);
    const bool lost = !br.first_packet && seq != ((br.last_seq + 1) & 15);
    br.last_seq = seq;
    br.first_packet = false;
    // Lost synchronisation: the bits of the frame being read are worthless,
    // the reader goes on right after the header.
    if (lost) br.empty();
    // Step over the header: whole bytes, then the rest of the last one.
    br.pos = std::min<uint32_t>(static_cast<uint32_t>(br.header_bits / 8), n);
    const int rem = br.header_bits % 8;
    if (rem && br.pos < n) {
        const uint8_t b = static_cast<uint8_t>(br.block[br.pos++] << rem);
        br.cache |= uint64_t{b} << (56 - br.bits);
        br.bits += 8 - rem;
    }
    return lost ? WMA_E_LOSTSYNC : WMA_OK;
}

// Walks the tree over the cached bits and asks only for the code's own
// length, not for a whole 32-bit peek: the last codes of a stream lie fewer
// than 32 bits before its end, and a peek of 32 would wait for input that
// never comes, so the last frame would be lost.
uint32_t wma_tree_decode(wma_bitreader_t& br, const uint16_t* tree, int& sym) {
    for (;;) {
        br.top_up();
        const uint32_t v = static_cast<uint32_t>(br.cache >> 32);
        uint32_t idx = v >> 30;
        int used = 2;
        int level = 1;
        uint16_t e = tree[idx];
        bool too_long = false;
        while (!(e & 0x8000)) {
            if (level >= 14) {
                too_long = true;
                break;
            }
            const int gb = level < 8 ? 2 : 1;
            idx += e + ((v << used) >> (32 - gb));
            used += gb;
            ++level;
            e = tree[idx];
        }
        const int len = too_long ? used : (e >> 10) & 31;
        if (len <= br.bits) {
            if (too_long) return WMA_E_FAIL;
            int s = e & 1023;
            if (s >= 1020) s = tree[idx + 1 + (s & 3)];
            br.cache <<= len;
            br.bits -= len;
            sym = s;
            return WMA_OK;
        }
        // The walk went through bits not yet read: read them and walk again.
        const uint32_t r = br.ensure(std::min(std::max(len, br.bits + 1), 32));
        if (r != WMA_OK) return r;
    }
}

}  // namespace wma
