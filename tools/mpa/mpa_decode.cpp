// Decodes an MPEG audio file to raw 16-bit stereo PCM (little-endian) with the
// calling pattern of the playback engine's plug-in: 32 bytes per call, then
// calls without input while the decoder delivers, and at the end of the file
// the last, shorter block and calls without input until nothing is left. Mono
// output is doubled. Every frame is decoded, a leading header frame ("Xing",
// "Info", "VBRI") too, as one frame of silence.
//
// usage: mpa_decode [--portable] <in.mp3> <out.raw>
//        mpa_decode [--portable] --null <in.mp3>     decode only (for benchmarks)
// The decoder has only the portable code the device runs: --portable, which
// the other decoding tools share, changes nothing.

#include <cstdio>
#include <cstring>
#include <vector>

#include <optional>

#include "codecs/mpa/mpa_decoder.hpp"
#include "tools/lib/open_input.hpp"
#include "tools/lib/out_file.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--portable") == 0) {
        --argc;
        ++argv;
    }
    const bool null_output = argc == 3 && std::strcmp(argv[1], "--null") == 0;
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: mpa_decode [--portable] <in> <out.raw>\n       mpa_decode [--portable] --null <in>\n");
        return 2;
    }
    const char* in_path = null_output ? argv[2] : argv[1];
    std::vector<uint8_t> data;
    if (!tool_input::read_all("mpa_decode", in_path, data)) return 1;
    std::optional<tool_output::out_file> out;
    if (!null_output) {
        out.emplace("mpa_decode", argv[2]);
        if (!out->open()) return 1;
    }
    static int16_t pcm[1152 * 2];
    static int16_t block[1152 * 2];
    mpa_frame_info_t info{};
    info.pcm = pcm;
    mpa_params_t params{};
    codec_defaults_t defaults{};
    mpa_default_format(&defaults);
    mpa_init(&info, &params);
    long frames = 0;
    auto take = [&](uint16_t r) {
        if (r <= 1) return;
        ++frames;
        const uint32_t samples = info.delivered / 2;
        if (!out) return;
        const bool mono = info.channels == 1;
        for (uint32_t i = 0; i < samples; ++i) {
            block[2 * i] = pcm[2 * i];
            block[2 * i + 1] = mono ? pcm[2 * i] : pcm[2 * i + 1];
        }
        out->write(block, 4 * size_t{samples});
    };
    const size_t size = data.size();
    for (size_t pos = 0; pos < size; pos += 32) {
        const uint32_t len = static_cast<uint32_t>(size - pos < 32 ? size - pos : 32);
        uint16_t r = mpa_decode_frame(&info, &data[pos], len);
        take(r);
        while (r != 0) {
            r = mpa_decode_frame(&info, nullptr, 0);
            take(r);
        }
    }
    mpa_drain(&info, take);
    if (out && out->failed()) {
        out->commit();  // says why the output cannot be written
        return 1;
    }
    mpa_decoder_info_t q{};
    mpa_query(0, &q);
    std::fprintf(stderr, "%ld frames, %u Hz, skipped %u, status %u\n", frames, info.sample_rate, q.skipped, q.status);
    if (frames == 0) {
        std::fprintf(stderr, "mpa_decode: %s: no MPEG audio frames found\n", in_path);
        return 1;
    }
    return !out || out->commit() ? 0 : 1;
}
