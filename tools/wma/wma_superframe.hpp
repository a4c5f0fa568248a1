// Test-side syntax writer: packs whole WMA frames (taken from plain packets)
// into superframe packets, where a packet header gives the number of frames
// that start in the packet and the bit offset of the first of them, and
// frames run on across packet boundaries (bit reservoir).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wmasf {

struct bit_writer_t {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) put_bit((v >> i) & 1);
    }
    void put_bit(uint32_t b) {
        if (bits % 8 == 0) bytes.push_back(0);
        if (b) bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80 >> (bits % 8)));
        ++bits;
    }
};

// A frame: its first `bits` bits of `data`.
struct frame_t {
    const uint8_t* data;
    size_t bits;
};

// Packs the frames into packets of packet_bytes; offset_bits is the bit-offset
// width the decoder derives from the format. Packets start with sequence
// number first_seq. Returns the packets back to back; nothing when more than
// 15 frames would start in one packet.
inline std::vector<uint8_t> pack(const std::vector<frame_t>& frames, int offset_bits, size_t packet_bytes,
                                 int first_seq = 0) {
    bit_writer_t stream;
    std::vector<size_t> starts;
    for (const frame_t& f : frames) {
        starts.push_back(stream.bits);
        for (size_t i = 0; i < f.bits; ++i) stream.put_bit((f.data[i / 8] >> (7 - i % 8)) & 1);
    }
    const size_t hdr = static_cast<size_t>(offset_bits) + 11;
    const size_t payload = packet_bytes * 8 - hdr;
    std::vector<uint8_t> out;
    size_t next = 0;
    for (size_t p = 0; p * payload < stream.bits; ++p) {
        const size_t lo = p * payload, hi = lo + payload;
        size_t first = next, count = 0;
        while (next < starts.size() && starts[next] < hi) {
            ++next;
            ++count;
        }
        if (count > 15) return {};  // the header counts at most 15
        bit_writer_t pk;
        pk.put(static_cast<uint32_t>((first_seq + static_cast<int>(p)) & 15), 4);
        pk.put(static_cast<uint32_t>(count), 4);
        pk.put(count ? static_cast<uint32_t>(starts[first] - lo) : 0, offset_bits + 3);
        for (size_t i = lo; i < hi; ++i)
            pk.put_bit(i < stream.bits ? (stream.bytes[i / 8] >> (7 - i % 8)) & 1 : 0);
        pk.bytes.resize(packet_bytes, 0);
        out.insert(out.end(), pk.bytes.begin(), pk.bytes.end());
    }
    return out;
}

// For each frame, whether it is the first frame that starts in its packet
// (such frames carry the previous and current sub-frame sizes).
inline std::vector<bool> first_in_packet(const std::vector<frame_t>& frames, int offset_bits, size_t packet_bytes) {
    const size_t payload = packet_bytes * 8 - static_cast<size_t>(offset_bits) - 11;
    std::vector<bool> first;
    size_t at = 0, last_packet = SIZE_MAX;
    for (const frame_t& f : frames) {
        size_t p = at / payload;
        first.push_back(p != last_packet);
        last_packet = p;
        at += f.bits;
    }
    return first;
}

}  // namespace wmasf
