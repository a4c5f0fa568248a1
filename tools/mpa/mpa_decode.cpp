// Decodes an MPEG audio file to raw 16-bit stereo PCM (little-endian) with the
// calling pattern of the playback engine's plug-in: 32 bytes per call, then
// calls without input while the decoder delivers. Mono output is doubled.
//
// usage: mpa_decode <in.mp3> <out.raw>

#include <cstdio>
#include <vector>

#include "codecs/mpa/mpa_decoder.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mpa_decode <in> <out.raw>\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(in);
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    static int16_t pcm[1152 * 2];
    mpa_frame_info_t info{};
    info.pcm = pcm;
    mpa_params_t params{};
    codec_defaults_t defaults{};
    mpa_default_format(&defaults);
    mpa_init(&info, &params);
    long frames = 0;
    auto take = [&](uint16_t r) {
        const uint32_t samples = info.delivered / 2;
        if (r == 0 || !(samples == 384 || samples == 576 || samples == 1152)) return;
        ++frames;
        for (uint32_t i = 0; i < samples; ++i) {
            int16_t lr[2] = {pcm[2 * i], info.channels == 1 ? pcm[2 * i] : pcm[2 * i + 1]};
            std::fwrite(lr, sizeof lr, 1, out);
        }
    };
    for (size_t pos = 0; pos + 32 <= data.size(); pos += 32) {
        uint16_t r = mpa_decode_frame(&info, &data[pos], 32);
        take(r);
        while (r != 0) {
            r = mpa_decode_frame(&info, nullptr, 0);
            take(r);
        }
    }
    std::fclose(out);
    mpa_decoder_info_t q{};
    mpa_query(0, &q);
    std::fprintf(stderr, "%ld frames, %u Hz, skipped %u, status %u\n", frames, info.sample_rate, q.skipped, q.status);
    return 0;
}
