// Reading the test-stream format of BSAC access units: for each unit a
// 4-byte big-endian length, then the unit; and decoding them one by one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/bsac/bsac_decoder.hpp"
#include "tools/lib/out_file.hpp"
#include "tools/lib/wav_header.hpp"

namespace bsactool {

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits the file into units; false when a length runs past the end.
inline bool split_units(const std::vector<uint8_t>& file, std::vector<std::vector<uint8_t>>& units) {
    size_t p = 0;
    while (p + 4 <= file.size()) {
        uint32_t n = (uint32_t{file[p]} << 24) | (uint32_t{file[p + 1]} << 16) | (uint32_t{file[p + 2]} << 8) | file[p + 3];
        p += 4;
        if (n > file.size() - p) return false;
        units.emplace_back(file.begin() + static_cast<long>(p), file.begin() + static_cast<long>(p + n));
        p += n;
    }
    return p == file.size();
}

// Decodes one unit in direct mode; writes 1,024 samples per channel to pcm
// (silence after an error). Returns the decoder's error word.
inline int decode_unit(bsac_decoder_t* d, const std::vector<uint8_t>& unit, int channels, std::vector<int16_t>& pcm) {
    std::vector<uint16_t> words((unit.size() + 1) / 2);
    for (size_t i = 0; i + 1 < unit.size(); i += 2) words[i / 2] = static_cast<uint16_t>((unit[i] << 8) | unit[i + 1]);
    if (unit.size() & 1) words.back() = static_cast<uint16_t>(unit.back() << 8);
    int ok = words.empty() ? 0 : bsac_decode_frame(d, words.data(), static_cast<uint16_t>(words.size()), 1);
    int err = ok ? 0 : (d->error ? d->error : kBsacErrorFrame);
    uint16_t n = 0;
    const int16_t* out = bsac_get_pcm(d, &n);
    if (!ok) {
        pcm.insert(pcm.end(), 1024u * static_cast<size_t>(channels), 0);
    } else if (channels == 2) {
        pcm.insert(pcm.end(), out, out + 2048);
    } else {
        for (int i = 0; i < 1024; ++i) pcm.push_back(out[2 * i]);
    }
    return err;
}

// The PCM as a 16-bit WAV file; false when a write failed.
inline bool write_wav(tool_output::out_file& out, const std::vector<int16_t>& pcm, int channels, int rate) {
    uint8_t h[44];
    tool_output::wav_header(h, channels, rate, static_cast<uint32_t>(pcm.size() * 2));
    std::vector<uint8_t> body(pcm.size() * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        body[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) & 0xFF);
        body[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
    }
    return out.write(h, sizeof h) && out.write(body.data(), body.size());
}

}  // namespace bsactool
