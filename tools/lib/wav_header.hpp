// The 44-byte header of a 16-bit PCM WAV file, as the decoding tools write it.
#pragma once

#include <cstdint>
#include <cstring>

namespace tool_output {

// `data_bytes` is the size of the sample data; a size the RIFF length cannot
// hold gives the largest length.
inline void wav_header(uint8_t (&h)[44], int channels, int rate, uint32_t data_bytes) {
    auto put = [&h](int at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memcpy(h, "RIFF", 4);
    put(4, data_bytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu : 36 + data_bytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, static_cast<uint32_t>(channels), 2);
    put(24, static_cast<uint32_t>(rate), 4);
    put(28, static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) * 2, 4);
    put(32, static_cast<uint32_t>(channels) * 2, 2);
    put(34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    put(40, data_bytes, 4);
}

}  // namespace tool_output
