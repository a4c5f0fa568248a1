// Helpers of the BSAC decoder tests: the test streams and a decoder instance.
#pragma once

#include <string>
#include <vector>

#include "codecs/bsac/bsac_decoder.hpp"
#include "codecs/bsac/bsac_internal.hpp"
#include "tools/bsac/bsac_stream.hpp"

namespace bsactest {

// Loads a test stream from its two fixture files and gives the tests a decoder and the 16-bit
// words it reads. A test checks ok first, opens a decoder_t with the channels and rate index from
// asc, then passes units through words_of.
struct stream_t {
    std::vector<std::vector<uint8_t>> units;
    bsac_asc_t asc{};
    bool ok = false;
};

inline std::string fixture(const std::string& name) { return std::string(TEST_FIXTURES) + "/bsac/" + name; }

inline stream_t load(const std::string& name) {
    stream_t s;
    std::vector<uint8_t> asc = bsactool::read_file(fixture(name + ".asc"));
    // The units are split only if the configuration parses, and a stream without units counts as
    // failed.
    s.ok = bsac_parse_asc(asc.data(), static_cast<int>(asc.size()), &s.asc) == 0 &&
           bsactool::split_units(bsactool::read_file(fixture(name + ".frames")), s.units) && !s.units.empty();
    return s;
}

// One decoder with its storage (the decoder is single-instance anyway).
struct decoder_t {
    bsac_decoder_t d{};
    bsac_storage_t store{};
    // A kbps of 0 decodes all layers.
    void open(int channels, int rate_index, int kbps = 0) { bsac_open_with(&d, &store, channels, rate_index, kbps); }
};

// The first byte goes in the high half, and an odd last byte is padded with zero: 12 34 56 (hex)
// gives 1234 5600.
inline std::vector<uint16_t> words_of(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> w((bytes.size() + 1) / 2);
    for (size_t i = 0; i < bytes.size(); ++i) w[i / 2] = static_cast<uint16_t>(w[i / 2] | (bytes[i] << (i % 2 ? 0 : 8)));
    return w;
}

inline const char* const kStreams[] = {
    "bsac_48k_stereo_64k_long", "bsac_48k_stereo_96k",      "bsac_48k_stereo_64k_kbd",
    "bsac_48k_stereo_64k_tns",  "bsac_48k_stereo_32k",      "bsac_48k_mono_64k",
    "bsac_44k_stereo_96k_toggle", "bsac_44k_stereo_40k_kbd", "bsac_44k_mono_48k",
    "bsac_44k_mono_48k_tns",    "bsac_44k_mono_32k_toggle",
};

}  // namespace bsactest
