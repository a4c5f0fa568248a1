// One fuzz run of the MP3 encoder: the first bytes choose the sample rate, bit
// rate, channel count and the size of the pieces the recorder hands over (valid
// and invalid values alike); the rest is PCM, with some bytes turned into extreme
// samples. The output areas are exactly as large as the glue promises, so an
// overrun shows under ASan. A stream that was made must decode without a skip.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/mp3enc/mp3enc.hpp"
#include "codecs/mp3enc/mp3enc_glue.hpp"
#include "codecs/mpa/mpa_decoder.hpp"
#include "tests/codec_mpa/mpa_test_util.hpp"

namespace mp3enc_fuzz {

// Decodes the stream with the project's decoder; returns false on a skipped byte.
inline bool decodes_cleanly(const std::vector<uint8_t>& stream) {
    return mpa_test::decode(stream, mpa_params_t{}, 32, true).skipped == 0;
}

// Returns the number of stream bytes made (0 when the settings were refused).
inline size_t run(const uint8_t* data, size_t size) {
    static const int32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 0, -44100, 96000};
    static const int32_t kbps[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160,
                                   192, 224, 256, 288, 320, 352, 448, 0, -1, 100000};
    if (size < 4) return 0;
    const mp3enc_audio_rec_t audio{rates[data[0] % 12], data[1] % 4, kbps[data[2] % 24]};
    const int32_t piece = 1 + (data[3] * 37) % 9000;
    data += 4;
    size -= 4;
    // PCM: bytes as they come, every 0xA5 byte followed by a selector becomes an extreme pair
    std::vector<uint8_t> pcm(data, data + size);
    for (size_t i = 0; i + 4 <= pcm.size(); i += 4)
        if (pcm[i] == 0xA5) {
            const uint8_t v = pcm[i + 1] & 1 ? 0x7F : 0x80;
            pcm[i + 1] = v;
            pcm[i + 3] = pcm[i + 2] & 1 ? 0x80 : 0x7F;
            pcm[i] = v == 0x7F ? 0xFF : 0x00;
            pcm[i + 2] = pcm[i + 3] == 0x7F ? 0xFF : 0x00;
        }
    if (!mp3enc_glue_open(0, &audio)) return 0;
    std::vector<uint8_t> stream;
    for (size_t pos = 0; pos < pcm.size(); pos += static_cast<size_t>(piece)) {
        const int32_t n = static_cast<int32_t>(pcm.size() - pos < static_cast<size_t>(piece) ? pcm.size() - pos : piece);
        std::vector<uint8_t> area(static_cast<size_t>((n + 4607) / 4608 + 1) * 2882);
        mp3enc_glue_out_t out{area.data(), 0};
        mp3enc_glue_encode(0, &pcm[pos], n, &out);
        if (out.length < 0 || static_cast<size_t>(out.length) > area.size()) std::abort();
        stream.insert(stream.end(), area.begin(), area.begin() + out.length);
    }
    std::vector<uint8_t> area(2 * 2882 + 4 * 1441);
    mp3enc_glue_out_t out{area.data(), 0};
    mp3enc_glue_close(0, &out);
    if (out.length < 0 || static_cast<size_t>(out.length) > area.size()) std::abort();
    stream.insert(stream.end(), area.begin(), area.begin() + out.length);
    if (!stream.empty() && !decodes_cleanly(stream)) std::abort();
    return stream.size();
}

}  // namespace mp3enc_fuzz
