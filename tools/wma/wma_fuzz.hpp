// The WMA decoder's fuzz body, shared by the libFuzzer target and the unit
// test that replays it over mutated streams: the first eight bytes choose a
// stream format, the rest is fed as packets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/wma/wma_core.hpp"

namespace wmafuzz {

inline void run_one(const uint8_t* data, size_t size) {
    if (size < 8) return;
    static const uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 12345};
    wma::wma_format_t f;
    f.sample_rate = kRates[data[0] & 7];
    f.channels = static_cast<uint16_t>(1 + (data[0] >> 3 & 1));
    f.version = static_cast<uint16_t>(1 + (data[0] >> 4 & 1));
    f.avg_bytes_per_sec = 500u + 250u * data[1];
    f.options = static_cast<uint16_t>(data[2] | data[3] << 8);
    f.block_align = 16u + (static_cast<uint32_t>(data[4] | data[5] << 8) % 4000u);
    static wma::wma_core_t core;
    if (core.open(f) != wma::WMA_OK) return;
    data += 8;
    size -= 8;
    int16_t pcm[4096];
    for (size_t pos = 0; pos < size; pos += f.block_align) {
        size_t n = size - pos < f.block_align ? size - pos : f.block_align;
        core.decode_packet(data + pos, n);
        while (core.take_pcm(pcm, 4096 / f.channels) > 0) {
        }
    }
}

}  // namespace wmafuzz
