// A small ASF walker for the WMA tools and tests: the audio stream's format
// record from the header and the audio payload bytes from the data packets.
// It reads what the WMA tools need and no more (no index, no seeking).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/wma/wma_setup.hpp"

namespace asfwalk {

// Pulls one WMA stream out of an ASF file held in memory. walk finds the header and data objects
// by scanning for their GUIDs, fills in the format and stream number, then steps through the
// packets and appends the payloads that carry that number. Fields are read through reader_t, whose
// bad flag tells that a read ran past the end. walk needs a fresh audio_t, since it appends to
// bytes and takes a stream of -1 to mean that none was found.
struct audio_t {
    wma::wma_format_t fmt;
    int stream = -1;
    std::vector<uint8_t> bytes;  // the audio stream's payloads in order
};

namespace detail {

constexpr uint8_t kStreamProps[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kFileProps[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

struct reader_t {
    const uint8_t* p;
    size_t size;
    size_t pos = 0;
    bool bad = false;
    // Reads n bytes, at most 8, lowest first: 61 01 gives 0x161. A read past the end sets bad,
    // which stays set, so callers can read several fields and test once.
    uint64_t le(int n) {
        if (pos + static_cast<size_t>(n) > size) {
            bad = true;
            pos = size;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t{p[pos + static_cast<size_t>(i)]} << (8 * i);
        pos += static_cast<size_t>(n);
        return v;
    }
    // A field whose width is given by a 2-bit length type (0, 1, 2 or 4 bytes).
    uint64_t typed(int type) { return type == 0 ? 0 : le(type == 3 ? 4 : type); }
};

inline size_t find(const std::vector<uint8_t>& f, const uint8_t* guid, size_t from) {
    // The 24 bytes are the GUID and the 8-byte object size behind it.
    for (size_t p = from; p + 24 <= f.size(); ++p)
        if (std::memcmp(&f[p], guid, 16) == 0) return p;
    return SIZE_MAX;
}

}  // namespace detail

// false when the file has no WMA audio stream or its packets cannot be read.
inline bool walk(const std::vector<uint8_t>& f, audio_t& out) {
    using namespace detail;
    size_t fp = find(f, kFileProps, 0);
    if (fp == SIZE_MAX || fp + 104 > f.size()) return false;
    reader_t fr{f.data(), f.size(), fp + 92};
    uint32_t packet_size = static_cast<uint32_t>(fr.le(4));
    // The data loop steps by one fixed size, so the minimum and maximum packet sizes, which lie
    // side by side, must agree.
    if (packet_size == 0 || packet_size != fr.le(4)) return false;
    for (size_t sp = find(f, kStreamProps, 0); sp != SIZE_MAX; sp = find(f, kStreamProps, sp + 16)) {
        reader_t r{f.data(), f.size(), sp + 72};
        int stream = static_cast<int>(r.le(2) & 0x7F);
        r.le(4);
        uint32_t tag = static_cast<uint32_t>(r.le(2));
        if (r.bad || (tag != 0x160 && tag != 0x161)) continue;
        out.stream = stream;
        out.fmt.version = tag == 0x160 ? 1 : 2;
        out.fmt.channels = static_cast<uint16_t>(r.le(2));
        out.fmt.sample_rate = static_cast<uint32_t>(r.le(4));
        out.fmt.avg_bytes_per_sec = static_cast<uint32_t>(r.le(4));
        out.fmt.block_align = static_cast<uint32_t>(r.le(2));
        r.le(2);
        uint32_t extra = static_cast<uint32_t>(r.le(2));
        size_t x = r.pos;
        reader_t e{f.data(), f.size(), x + (out.fmt.version == 1 ? 2 : 4)};
        // The options lie 2 bytes into the extra data in version 1 and 4 bytes in version 2, hence
        // the minimum of 4 or 6. With less extra data fmt.options keeps its earlier value.
        if (extra >= (out.fmt.version == 1 ? 4u : 6u)) out.fmt.options = static_cast<uint16_t>(e.le(2));
        if (r.bad || e.bad) return false;
        break;
    }
    if (out.stream < 0) return false;
    size_t dp = find(f, kData, 0);
    if (dp == SIZE_MAX) return false;
    // Packets start after the 24-byte object header, a 16-byte file id, an 8-byte packet count and
    // 2 reserved bytes. An incomplete last packet is not read.
    for (size_t pk = dp + 50; pk + packet_size <= f.size(); pk += packet_size) {
        reader_t r{f.data() + pk, packet_size};
        uint8_t b = static_cast<uint8_t>(r.le(1));
        if (b & 0x80) {
            r.pos += b & 0x0F;
            b = static_cast<uint8_t>(r.le(1));
        }
        int flags = b;
        int props = static_cast<int>(r.le(1));
        uint64_t plen = r.typed((flags >> 5) & 3);
        r.typed((flags >> 1) & 3);
        uint64_t padding = r.typed((flags >> 3) & 3);
        r.le(4);
        r.le(2);
        if (plen == 0) plen = packet_size;
        if (plen > packet_size) continue;
        const bool multiple = flags & 1;
        int count = 1, len_type = 0;
        if (multiple) {
            int pf = static_cast<int>(r.le(1));
            count = pf & 0x3F;
            len_type = (pf >> 6) & 3;
        }
        for (int i = 0; i < count && !r.bad; ++i) {
            int stream = static_cast<int>(r.le(1) & 0x7F);
            r.typed((props >> 4) & 3);
            r.typed((props >> 2) & 3);
            uint64_t rep = r.typed(props & 3);
            r.pos += static_cast<size_t>(rep);
            // A single payload has no length field and runs up to the padding: with plen 1000,
            // padding 40 and r.pos 25 it is 960 - 25 = 935 bytes. The min gives 0 when r.pos is
            // already beyond 960.
            uint64_t len = multiple ? r.typed(len_type) : plen - padding - std::min<uint64_t>(r.pos, plen - padding);
            // Gives up the rest of this packet only; payloads already copied stay and the next
            // packet is still read.
            if (r.pos + len > plen || r.bad) break;
            // A replicated length of 1 marks a compressed payload, which holds sub-payloads with
            // their own length bytes, so it is stepped over and not copied.
            if (stream == out.stream && rep != 1)
                out.bytes.insert(out.bytes.end(), r.p + r.pos, r.p + r.pos + len);
            r.pos += static_cast<size_t>(len);
        }
    }
    return !out.bytes.empty();
}

}  // namespace asfwalk
