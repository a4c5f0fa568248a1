// Helpers for tools and tests that take AC-3 streams apart, edit frames and
// put them back together: frame splitting, bit writing and CRC repair.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "codecs/ac3/ac3_decoder.hpp"

namespace ac3edit {

using frame_t = std::vector<uint16_t>;  // one frame as 16-bit words in host order

// Splits a big-endian elementary stream into frames.
inline std::vector<frame_t> split_frames(const std::vector<uint8_t>& data) {
    std::vector<frame_t> frames;
    size_t pos = 0;
    while (pos + 6 <= data.size()) {
        if (data[pos] != 0x0B || data[pos + 1] != 0x77) {
            ++pos;
            continue;
        }
        int words = ac3::ac3_frame_words(data[pos + 4]);
        if (words == 0 || pos + 2 * static_cast<size_t>(words) > data.size()) break;
        frame_t w(static_cast<size_t>(words));
        for (int i = 0; i < words; ++i) w[i] = static_cast<uint16_t>(data[pos + 2 * i] << 8 | data[pos + 2 * i + 1]);
        frames.push_back(std::move(w));
        pos += 2 * static_cast<size_t>(words);
    }
    return frames;
}

inline std::vector<uint8_t> join_frames(const std::vector<frame_t>& frames) {
    std::vector<uint8_t> out;
    for (const auto& f : frames)
        for (uint16_t v : f) {
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        }
    return out;
}

inline void set_bits(frame_t& w, uint32_t pos, unsigned n, uint32_t value) {
    for (unsigned i = 0; i < n; ++i, ++pos) {
        uint16_t mask = static_cast<uint16_t>(0x8000u >> (pos & 15));
        if (value >> (n - 1 - i) & 1u) w[pos >> 4] = static_cast<uint16_t>(w[pos >> 4] | mask);
        else w[pos >> 4] = static_cast<uint16_t>(w[pos >> 4] & ~mask);
    }
}

// Makes both CRC words of a frame valid. crc1 is the first word of its span,
// so its value is found by solving the linear system the CRC forms over GF(2).
inline void fix_crcs(frame_t& w) {
    uint32_t n = static_cast<uint32_t>(w.size());
    uint32_t first = n / 2 + n / 8;
    uint32_t span = first - 1;
    w[1] = 0;
    uint16_t base = ac3::ac3_crc(&w[1], span, 0);
    uint32_t rows[16];  // bit b: effect of crc1 bit b on remainder bit r; bit 16 the target
    uint16_t col[16];
    for (int b = 0; b < 16; ++b) {
        w[1] = static_cast<uint16_t>(1u << b);
        col[b] = static_cast<uint16_t>(ac3::ac3_crc(&w[1], span, 0) ^ base);
    }
    for (int r = 0; r < 16; ++r) {
        rows[r] = (base >> r & 1u) << 16;
        for (int b = 0; b < 16; ++b) rows[r] |= (col[b] >> r & 1u) << b;
    }
    int piv_row = 0, pivot_of[16];
    for (int b = 0; b < 16; ++b) {
        pivot_of[b] = -1;
        for (int r = piv_row; r < 16; ++r)
            if (rows[r] >> b & 1u) {
                std::swap(rows[r], rows[piv_row]);
                break;
            }
        if (piv_row >= 16 || !(rows[piv_row] >> b & 1u)) continue;
        for (int r = 0; r < 16; ++r)
            if (r != piv_row && (rows[r] >> b & 1u)) rows[r] ^= rows[piv_row];
        pivot_of[b] = piv_row++;
    }
    uint16_t x = 0;
    for (int b = 0; b < 16; ++b)
        if (pivot_of[b] >= 0 && (rows[pivot_of[b]] >> 16 & 1u)) x = static_cast<uint16_t>(x | 1u << b);
    w[1] = x;
    w[n - 1] = 0;
    w[n - 1] = ac3::ac3_crc(&w[first], n - first - 1, 0);
}

inline bool crcs_ok(const frame_t& w) {
    uint32_t n = static_cast<uint32_t>(w.size()), first = n / 2 + n / 8;
    return ac3::ac3_crc(&w[1], first - 1, 0) == 0 && ac3::ac3_crc(&w[first], n - first, 0) == 0;
}

// Clears every dither flag of the frames and repairs both CRC words, so that
// decoders that differ only in their dither generators produce comparable
// output. With short_blocks, also sets the block-switch flag of every channel
// in the odd blocks (and in every block of each third frame). Returns -1 when
// all went well, else the index of the first frame our decoder could not
// take apart (the frames before it are edited).
inline long undither(std::vector<frame_t>& frames, bool short_blocks = false) {
    for (size_t i = 0; i < frames.size(); ++i) {
        frame_t& w = frames[i];
        uint32_t bitpos[6];
        int nf = 0;
        if (ac3::ac3_probe_blocks(w.data(), static_cast<uint32_t>(w.size()), bitpos, &nf) != 0) return static_cast<long>(i);
        for (int b = 0; b < 6; ++b) {
            set_bits(w, bitpos[b] + static_cast<uint32_t>(nf), static_cast<unsigned>(nf), 0);
            if (short_blocks && ((b & 1) || i % 3 == 2)) set_bits(w, bitpos[b], static_cast<unsigned>(nf), (1u << nf) - 1);
        }
        fix_crcs(w);
        if (!crcs_ok(w)) return static_cast<long>(i);
    }
    return -1;
}

// Writes fields most significant bit first into a frame of fixed size.
struct bit_writer_t {
    frame_t words;
    uint32_t pos = 0;
    explicit bit_writer_t(size_t nwords) : words(nwords, 0) {}
    void put(unsigned n, uint32_t value) {
        set_bits(words, pos, n, value);
        pos += n;
    }
};

}  // namespace ac3edit
