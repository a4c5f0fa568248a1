// Body of the Vorbis fuzz target and its replay test: the input is taken as an
// Ogg Vorbis file whose page checksums are made right (so that mutations reach
// the headers and packets instead of being dropped as damaged pages), then
// decoded through the plug-in in chunks whose size the first byte chooses.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/vorbis/oggv_internal.hpp"
#include "codecs/vorbis/vorbis_plugin.hpp"
#include "engine/engine_types.hpp"

namespace vorbis_fuzz {

inline void fix_checksums(std::vector<uint8_t>& v) {
    for (size_t i = 0; i + 27 <= v.size(); ++i) {
        if (std::memcmp(&v[i], "OggS", 4) != 0) continue;
        const size_t h = 27 + v[i + 26];
        if (i + h > v.size()) break;
        size_t body = 0;
        for (size_t k = 27; k < h; ++k) body += v[i + k];
        if (i + h + body > v.size()) break;
        const uint32_t c = oggv::page_crc(&v[i], static_cast<uint32_t>(h + body));
        for (int k = 0; k < 4; ++k) v[i + 22 + static_cast<size_t>(k)] = static_cast<uint8_t>(c >> (8 * k));
        i += h + body - 1;
    }
}

// Returns the number of output bytes (for the caller's curiosity only).
inline size_t run(const uint8_t* data, size_t size) {
    std::vector<uint8_t> v(data, data + size);
    fix_checksums(v);
    const size_t chunk = size ? 1 + (data[0] % 16) * 512 + data[0] : 1;
    media_object_t mo{};
    audio_format_t fmt{};
    if (vorbis_plugin_open(&mo, &fmt) != 1) return 0;
    static constexpr size_t kCap = 512 * 1024;
    static void* area = dec_low_alloc(kCap);
    dec_buffer_t buf{};
    if (!area || !dec_buffer_set_data(&buf, area)) return 0;
    size_t total = 0;
    for (size_t pos = 0; pos < v.size(); pos += chunk) {
        vorbis_plugin_decode(&fmt, v.data() + pos, static_cast<int>(std::min(chunk, v.size() - pos)), &buf);
        total += buf.length;
    }
    for (int i = 0; i < 1000; ++i) {
        vorbis_plugin_decode(&fmt, nullptr, 0, &buf);
        total += buf.length;
        if (!buf.length) break;
    }
    vorbis_plugin_close(&mo);
    return total;
}

}  // namespace vorbis_fuzz
