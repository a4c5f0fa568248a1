// Test-side ASF writer: one WMA audio stream, each stream packet (block-align
// bytes) carried as one media object in one data packet. Enough for ffmpeg to
// read the streams the syntax writer makes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/wma/wma_setup.hpp"

namespace asfwrite {

namespace detail {

inline void le(std::vector<uint8_t>& o, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void guid(std::vector<uint8_t>& o, const uint8_t (&g)[16]) { o.insert(o.end(), g, g + 16); }

constexpr uint8_t kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kFileProps[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kStreamProps[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr uint8_t kNoErrorCorrection[16] = {0x00, 0x57, 0xFB, 0x20, 0x55, 0x5B, 0xCF, 0x11,
                                            0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr uint8_t kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kFileId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr size_t kPacketOverhead = 27;

}  // namespace detail

// The ASF file for the given stream packets (block_align bytes each).
inline std::vector<uint8_t> write(const wma::wma_format_t& f, const std::vector<uint8_t>& packets) {
    using namespace detail;
    const size_t ba = f.block_align;
    const size_t count = packets.size() / ba;
    const uint32_t packet_size = static_cast<uint32_t>(ba + kPacketOverhead);
    // WAVEFORMATEX with the codec's extra data.
    std::vector<uint8_t> wfx;
    le(wfx, f.version == 1 ? 0x160 : 0x161, 2);
    le(wfx, f.channels, 2);
    le(wfx, f.sample_rate, 4);
    le(wfx, f.avg_bytes_per_sec, 4);
    le(wfx, f.block_align, 2);
    le(wfx, 16, 2);
    if (f.version == 1) {
        le(wfx, 4, 2);
        le(wfx, 0, 2);
        le(wfx, f.options, 2);
    } else {
        le(wfx, 10, 2);
        le(wfx, 0, 4);
        le(wfx, f.options, 2);
        le(wfx, 0, 4);
    }
    const uint64_t ms_per_packet = uint64_t{ba} * 1000 / f.avg_bytes_per_sec;
    std::vector<uint8_t> fp;
    guid(fp, kFileProps);
    le(fp, 104, 8);
    guid(fp, kFileId);
    le(fp, 0, 8);
    le(fp, 0, 8);
    le(fp, count, 8);
    le(fp, count * ms_per_packet * 10000, 8);
    le(fp, count * ms_per_packet * 10000, 8);
    le(fp, 0, 8);
    le(fp, 2, 4);
    le(fp, packet_size, 4);
    le(fp, packet_size, 4);
    le(fp, f.avg_bytes_per_sec * 8, 4);
    std::vector<uint8_t> sp;
    guid(sp, kStreamProps);
    le(sp, 78 + wfx.size(), 8);
    guid(sp, kAudioMedia);
    guid(sp, kNoErrorCorrection);
    le(sp, 0, 8);
    le(sp, wfx.size(), 4);
    le(sp, 0, 4);
    le(sp, 1, 2);
    le(sp, 0, 4);
    sp.insert(sp.end(), wfx.begin(), wfx.end());
    std::vector<uint8_t> out;
    guid(out, kHeader);
    le(out, 30 + fp.size() + sp.size(), 8);
    le(out, 2, 4);
    le(out, 0x0201, 2);
    out.insert(out.end(), fp.begin(), fp.end());
    out.insert(out.end(), sp.begin(), sp.end());
    guid(out, kData);
    le(out, 50 + count * packet_size, 8);
    guid(out, kFileId);
    le(out, count, 8);
    le(out, 0x0101, 2);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t t = static_cast<uint32_t>(i * ms_per_packet);
        out.push_back(0x82);
        out.push_back(0);
        out.push_back(0);
        out.push_back(0x08);  // padding length in a byte
        out.push_back(0x5D);  // byte-sized stream, object number and replicated length; dword offset
        out.push_back(0);     // no padding
        le(out, t, 4);
        le(out, ms_per_packet, 2);
        out.push_back(0x81);  // stream 1, key frame
        out.push_back(static_cast<uint8_t>(i));
        le(out, 0, 4);
        out.push_back(8);
        le(out, ba, 4);
        le(out, t, 4);
        out.insert(out.end(), packets.begin() + static_cast<long>(i * ba), packets.begin() + static_cast<long>((i + 1) * ba));
    }
    return out;
}

}  // namespace asfwrite
