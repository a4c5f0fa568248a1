// Decodes an Ogg Vorbis file to a 16-bit stereo WAV file with the calling
// pattern of the playback engine's plug-in: the input is handed over in chunks
// (4096 bytes, or the size given with -c), the decoder pulls it through its
// read callback and is asked for 1024 samples at a time.
//
// usage: vorbis_decode [-c CHUNK] <in.ogg> <out.wav>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/vorbis/oggv_decoder.hpp"

namespace {

std::vector<uint8_t> g_in;
size_t g_avail;  // bytes handed over so far
size_t g_pos;    // bytes taken by the decoder

int read_words(int16_t* out, int words) {
    const size_t want = static_cast<size_t>(words) * 2;
    size_t n = std::min(want, g_avail - g_pos);
    if (g_avail < g_in.size()) n &= ~size_t{1};
    if (n == 0) return 0;
    for (size_t i = 0; i < n; i += 2) {
        const uint8_t hi = g_in[g_pos + i];
        const uint8_t lo = i + 1 < n ? g_in[g_pos + i + 1] : 0;
        out[i / 2] = static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
    }
    g_pos += n;
    // An odd final byte is padded; the page search never needs it.
    return static_cast<int>((n + 1) / 2);
}

void put32(FILE* f, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}
void put16(FILE* f, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

}  // namespace

int main(int argc, char** argv) {
    size_t chunk = 4096;
    int a = 1;
    if (argc > 2 && std::strcmp(argv[1], "-c") == 0) {
        chunk = std::strtoul(argv[2], nullptr, 10);
        a = 3;
    }
    if (argc - a != 2 || chunk == 0) {
        std::fprintf(stderr, "usage: vorbis_decode [-c CHUNK] <in.ogg> <out.wav>\n");
        return 2;
    }
    FILE* in = std::fopen(argv[a], "rb");
    if (!in) {
        std::perror(argv[a]);
        return 1;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) g_in.insert(g_in.end(), buf, buf + n);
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

    uint32_t defaults[3];
    oggv_default_format(defaults);
    oggv_io_t io{};
    oggv_set_reader(read_words);
    oggv_init(&io);
    static int16_t pcm[1024];
    uint32_t bytes = 0;
    int rate = 0;
    while (true) {
        g_avail = std::min(g_in.size(), g_avail + chunk);
        while (true) {
            io.out = pcm;
            io.requested = 1024;
            oggv_decode(&io);
            for (int i = 0; i < io.produced; ++i) put16(out, static_cast<uint16_t>(pcm[i]));
            bytes += io.produced * 2u;
            if (io.rate) rate = io.rate;
            if (io.produced == 0) break;
        }
        if (g_avail == g_in.size()) break;
    }
    std::fseek(out, 4, SEEK_SET);
    put32(out, 36 + bytes);
    std::fseek(out, rate_pos, SEEK_SET);
    put32(out, static_cast<uint32_t>(rate));
    put32(out, static_cast<uint32_t>(rate) * 4);
    std::fseek(out, 40, SEEK_SET);
    put32(out, bytes);
    std::fclose(out);
    std::fprintf(stderr, "%u frames, %d Hz, %d channels, arena peak %zu of %zu\n", bytes / 4, rate, io.channels,
                 oggv_arena_peak(), oggv_arena_size());
    return 0;
}
