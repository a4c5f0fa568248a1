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
#include "tools/lib/open_input.hpp"
#include "tools/lib/out_file.hpp"
#include "tools/lib/wav_header.hpp"

namespace {

std::vector<uint8_t> g_in;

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
    if (!tool_input::read_all("vorbis_decode", argv[a], g_in)) return 1;
    // The output is written as it is decoded; its header gets the sizes at
    // the end, and a run that decodes nothing leaves no file.
    tool_output::out_file out("vorbis_decode", argv[a + 1]);
    if (!out.open()) return 1;
    uint8_t header[44];
    tool_output::wav_header(header, 2, 0, 0);
    out.write(header, sizeof header);

    media_object_t mo{};
    audio_format_t fmt{};
    if (vorbis_plugin_open(&mo, &fmt) != 1) {
        std::fprintf(stderr, "vorbis_decode: decoder set-up failed\n");
        return 1;
    }
    const size_t cap = 512 * 1024;
    void* area = dec_low_alloc(cap);
    dec_buffer_t buf{};
    if (!area || !dec_buffer_set_data(&buf, area)) {
        std::fprintf(stderr, "vorbis_decode: no memory for the decoder's output\n");
        return 1;
    }
    uint32_t bytes = 0;
    bool refused = false;
    // A chained stream whose links have other rates cannot be one WAV file:
    // the first rate is kept in the header and the change is reported.
    int first_rate = 0;
    uint32_t rate_changed_at = 0;
    auto take = [&]() {
        if (buf.length && first_rate == 0) first_rate = fmt.sample_rate;
        if (buf.length && fmt.sample_rate != first_rate && rate_changed_at == 0) rate_changed_at = bytes / 4 + 1;
        out.write(area, buf.length);
        bytes += buf.length;
    };
    for (size_t pos = 0, n = 0; pos < g_in.size() && !out.failed(); pos += n) {
        n = pages ? page_size(pos) : std::min(chunk, g_in.size() - pos);
        buf.time_ms = 0;
        if (vorbis_plugin_decode(&fmt, g_in.data() + pos, static_cast<int>(n), &buf) < 0) {
            std::fprintf(stderr, "vorbis_decode: %s: chunk at %zu refused\n", argv[a], pos);
            refused = true;
            continue;
        }
        take();
    }
    // End of the stream: calls without input until nothing more comes out.
    do {
        vorbis_plugin_decode(&fmt, nullptr, 0, &buf);
        take();
    } while (buf.length != 0 && !out.failed());
    // Why the stream stopped short, asked before the plug-in closes.
    const int failure = vorbis_plugin_failure();
    const bool out_of_room = oggv_input_out_of_room();
    vorbis_plugin_close(&mo);
    dec_low_free(area, cap);
    const int rate = first_rate ? first_rate : fmt.sample_rate;
    if (out.failed()) {
        out.commit();  // says why the output cannot be written
        return 1;
    }
    const int err = oggv_stream_error();
    // The player plays nothing more of a stream from where the decoder
    // stopped: neither does the tool, and it says why with a failing exit.
    auto why = [&]() {
        if (err == -129)
            std::fprintf(stderr, "vorbis_decode: %s: the stream's setup does not fit the decoder's memory (%zu bytes)\n", argv[a],
                         oggv_arena_size());
        else if (failure == kVorbisBeyondMemory || out_of_room)
            std::fprintf(stderr,
                         "vorbis_decode: %s: an Ogg page, or a packet's work areas, larger than the decoder's memory (%zu bytes) leaves beside the stream's setup\n",
                         argv[a], oggv_arena_size());
        else if (rate <= 0 || err == -132)
            std::fprintf(stderr, "vorbis_decode: %s: not an Ogg Vorbis file\n", argv[a]);
        else
            std::fprintf(stderr, "vorbis_decode: %s: damaged stream\n", argv[a]);
    };
    if (bytes == 0) {
        out.discard();
        why();
        return 1;
    }
    tool_output::wav_header(header, 2, rate, bytes);
    out.write_at(0, header, sizeof header);
    if (!out.commit()) return 1;
    std::fprintf(stderr, "%u frames, %d Hz, %d channels, arena peak %zu of %zu\n",
                 bytes / 4, rate, fmt.channels, oggv_arena_peak(), oggv_arena_size());
    if (rate_changed_at) {
        std::fprintf(stderr, "vorbis_decode: %s: the sample rate changes from %d Hz to %d Hz after %u frames (a chained stream); the output is written at %d Hz\n",
                     argv[a], first_rate, fmt.sample_rate, rate_changed_at - 1, first_rate);
        return 1;
    }
    if (failure != 0 || refused) {
        std::fprintf(stderr, "vorbis_decode: %s: decoding stopped before the end of the file\n", argv[a]);
        why();
        return 1;
    }
    return 0;
}
