// Decodes an Ogg Vorbis file to a 16-bit stereo WAV file through the playback
// engine's plug-in: the input is handed over in chunks (4096 bytes, the size
// given with -c, or with -p one whole Ogg page a chunk, as the engine's Ogg
// reader hands them), then calls without input drain the end of the stream.
//
// usage: vorbis_decode [--portable] [-c CHUNK | -p] <in.ogg> <out.wav>
//
// --portable keeps to the portable code the device runs. The decoder has no
// vector kernels, so both give the same output; the flag is taken like the
// other codec tools take it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/vorbis/oggv_decoder.hpp"
#include "codecs/vorbis/vorbis_plugin.hpp"

namespace {

std::vector<uint8_t> g_in;

void put32(FILE* f, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}
void put16(FILE* f, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

// Bytes from pos to the end of the Ogg page that starts there; where no page
// starts, the bytes up to the next capture pattern (at most 4096).
size_t page_size(size_t pos) {
    const size_t left = g_in.size() - pos;
    if (left < 27 || std::memcmp(&g_in[pos], "OggS", 4) != 0 || left < 27u + g_in[pos + 26]) {
        size_t n = 1;
        while (n < left && n < 4096 && (left - n < 4 || std::memcmp(&g_in[pos + n], "OggS", 4) != 0)) ++n;
        return n;
    }
    size_t n = 27u + g_in[pos + 26];
    for (size_t i = 0; i < g_in[pos + 26]; ++i) n += g_in[pos + 27 + i];
    return std::min(n, left);
}

}  // namespace

int main(int argc, char** argv) {
    size_t chunk = 4096;
    bool pages = false;
    int a = 1;
    if (argc > 1 && std::strcmp(argv[1], "--portable") == 0) a = 2;
    if (argc > a + 1 && std::strcmp(argv[a], "-c") == 0) {
        chunk = std::strtoul(argv[a + 1], nullptr, 10);
        a += 2;
    } else if (argc > a && std::strcmp(argv[a], "-p") == 0) {
        pages = true;
        a += 1;
    }
    if (argc - a != 2 || chunk == 0) {
        std::fprintf(stderr, "usage: vorbis_decode [--portable] [-c CHUNK | -p] <in.ogg> <out.wav>\n");
        return 2;
    }
    FILE* in = std::fopen(argv[a], "rb");
    if (!in) {
        std::perror(argv[a]);
        return 1;
    }
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) g_in.insert(g_in.end(), block, block + n);
    std::fclose(in);
    FILE* out = std::fopen(argv[a + 1], "wb");
    if (!out) {
        std::perror(argv[a + 1]);
        return 1;
    }
    std::fwrite("RIFF\0\0\0\0WAVEfmt ", 1, 16, out);
    put32(out, 16);
    put16(out, 1);
    put16(out, 2);
    const long rate_pos = std::ftell(out);
    put32(out, 0);
    put32(out, 0);
    put16(out, 4);
    put16(out, 16);
    std::fwrite("data\0\0\0\0", 1, 8, out);

    media_object_t mo{};
    audio_format_t fmt{};
    if (vorbis_plugin_open(&mo, &fmt) != 1) {
        std::fprintf(stderr, "decoder set-up failed\n");
        return 1;
    }
    const size_t cap = 512 * 1024;
    void* area = dec_low_alloc(cap);
    dec_buffer_t buf{};
    if (!area || !dec_buffer_set_data(&buf, area)) return 1;
    uint32_t bytes = 0;
    auto take = [&]() {
        std::fwrite(area, 1, buf.length, out);
        bytes += buf.length;
    };
    for (size_t pos = 0, n = 0; pos < g_in.size(); pos += n) {
        n = pages ? page_size(pos) : std::min(chunk, g_in.size() - pos);
        buf.time_ms = 0;
        if (vorbis_plugin_decode(&fmt, g_in.data() + pos, static_cast<int>(n), &buf) < 0) {
            std::fprintf(stderr, "chunk at %zu refused\n", pos);
            continue;
        }
        take();
    }
    // End of the stream: calls without input until nothing more comes out.
    do {
        vorbis_plugin_decode(&fmt, nullptr, 0, &buf);
        take();
    } while (buf.length != 0);
    vorbis_plugin_close(&mo);
    dec_low_free(area, cap);
    const int rate = fmt.sample_rate;
    std::fseek(out, 4, SEEK_SET);
    put32(out, 36 + bytes);
    std::fseek(out, rate_pos, SEEK_SET);
    put32(out, static_cast<uint32_t>(rate));
    put32(out, static_cast<uint32_t>(rate) * 4);
    std::fseek(out, 40, SEEK_SET);
    put32(out, bytes);
    std::fclose(out);
    if (bytes == 0) {
        // Nothing decoded: say why.
        const int err = oggv_stream_error();
        if (err == -129)
            std::fprintf(stderr, "%s: the stream's setup does not fit the decoder's memory (%zu bytes)\n", argv[a],
                         oggv_arena_size());
        else if (rate <= 0 || err == -132)
            std::fprintf(stderr, "%s: not an Ogg Vorbis file\n", argv[a]);
        else
            std::fprintf(stderr, "%s: no audio decoded (damaged stream, or pages larger than the decoder takes in)\n",
                         argv[a]);
        return 1;
    }
    std::fprintf(stderr, "%u frames, %d Hz, %d channels, arena peak %zu of %zu (%zu without the optional tables)\n",
                 bytes / 4, rate, fmt.channels, oggv_arena_peak(), oggv_arena_size(), oggv_arena_peak_needed());
    if (oggv_stream_error() == -129) std::fprintf(stderr, "%s: a link's setup does not fit the decoder's memory\n", argv[a]);
    return 0;
}
