// Reference AC-3 decoding with liba52, used only by tests and tools to
// produce PCM to compare our decoder against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ac3ref {

enum class mix_t { stereo, mono, native, dolby };  // dolby: liba52's matrix-surround stereo

struct pcm_t {
    int channels = 0;        // interleaved channel count
    int sample_rate = 0;
    std::vector<float> samples;  // interleaved, full scale = 32768
};

// Decodes a whole AC-3 elementary stream. stereo and mono use the library's
// own downmix without level adjustment; native keeps the coded channels in
// the library's order (LFE first when present). Returns false on failure.
bool decode(const std::vector<uint8_t>& stream, mix_t mix, pcm_t& out, std::string* error = nullptr);

}  // namespace ac3ref
