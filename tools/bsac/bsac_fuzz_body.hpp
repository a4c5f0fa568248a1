// Body of the BSAC fuzz target and of its replay test. The first byte picks
// the configuration (channels, sampling-rate index, decoding rate); the rest
// is a raw stream of BSAC frames, decoded twice: in 64-byte blocks as the
// plug-in feeds it, and frame by frame in direct mode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/bsac/bsac_decoder.hpp"

namespace bsac_fuzz {

// Returns the number of frames decoded (for the caller's curiosity only).
inline int run(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bsac_decoder_t dec;
    static bsac_storage_t store;
    static const int kKbps[8] = {0, 16, 17, 20, 24, 32, 48, 80};
    const int channels = (data[0] & 1) ? 1 : 2;
    const int rate = (data[0] >> 1) % 13;
    const int kbps = kKbps[data[0] >> 5];
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    int frames = 0;
    bsac_open_with(&dec, &store, channels, rate, kbps);
    uint16_t words[32];
    for (size_t off = 0; off < n; off += 64) {
        for (int i = 0; i < 32; ++i) {
            size_t a = off + 2 * static_cast<size_t>(i), b = a + 1;
            words[i] = static_cast<uint16_t>(((a < n ? p[a] : 0) << 8) | (b < n ? p[b] : 0));
        }
        int got = bsac_decode_frame(&dec, words, 32, 0);
        for (int guard = 0; got && guard < 64; ++guard) {
            bsac_config_t cfg{};
            bsac_config(&dec, 0, &cfg);
            if (cfg.error) bsac_reset(&dec);
            ++frames;
            got = bsac_decode_frame(&dec, nullptr, 0, 0);
        }
    }
    bsac_open_with(&dec, &store, channels, rate, kbps);
    std::vector<uint16_t> unit;
    for (size_t off = 0; off + 2 <= n;) {
        size_t len = static_cast<size_t>((p[off] << 3) | (p[off + 1] >> 5));
        if (len < 2) len = 2;
        if (len > n - off) len = n - off;
        unit.assign((len + 1) / 2, 0);
        for (size_t i = 0; i < len; ++i) unit[i / 2] = static_cast<uint16_t>(unit[i / 2] | (p[off + i] << (i % 2 ? 0 : 8)));
        frames += bsac_decode_frame(&dec, unit.data(), static_cast<uint16_t>(unit.size()), 1);
        off += len;
    }
    return frames;
}

}  // namespace bsac_fuzz
