// Decodes the WMA audio of an ASF file to a 16-bit WAV file through the
// engine plug-in's calling pattern (open, decode per payload chunk, drain,
// close). Usage: wma_decode [--portable] IN.asf OUT.wav
// --portable is accepted for the benchmarks' portable column: the decoder is
// portable code only, so the output and the cost are the same.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "codecs/wma/wma_plugin.hpp"
#include "media/info/minfo_formats.hpp"
#include "tools/lib/open_input.hpp"
#include "tools/lib/out_file.hpp"
#include "tools/lib/wav_header.hpp"
#include "tools/wma/asf_walk.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--portable") == 0) {
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: wma_decode [--portable] IN.asf OUT.wav\n");
        return 2;
    }
    std::vector<uint8_t> file;
    if (!tool_input::read_all("wma_decode", argv[1], file)) return 1;
    asfwalk::audio_t a;
    if (!asfwalk::walk(file, a)) {
        std::fprintf(stderr, "wma_decode: %s: no WMA audio stream\n", argv[1]);
        return 1;
    }
    audio_format_t fmt{};
    fmt.kind = AKIND_ASF_A;
    fmt.channels = static_cast<uint8_t>(a.fmt.channels);
    fmt.sample_rate = static_cast<int32_t>(a.fmt.sample_rate);
    fmt.bit_rate = static_cast<int32_t>(a.fmt.avg_bytes_per_sec * 8);
    fmt.asf_options = a.fmt.options;
    fmt.asf_block_align = static_cast<int32_t>(a.fmt.block_align);
    media_object_t mo{};
    mo.audio_format = a.fmt.version == 1 ? FORMAT_WMA1 : FORMAT_WMA2;
    if (wma_plugin_open(&mo, &fmt) != 1) {
        std::fprintf(stderr, "wma_decode: %s: the decoder refuses the stream format\n", argv[1]);
        return 1;
    }
    // The PCM goes straight to the file, unbuffered (no copies): the header's
    // sizes are filled in at the end where the output can seek, else they
    // stay at the largest value. The plug-in's output is always stereo.
    tool_output::out_file out("wma_decode", argv[2]);
    if (!out.open()) {
        wma_plugin_close(&mo);
        return 1;
    }
    std::setvbuf(out.get(), nullptr, _IONBF, 0);
    uint8_t h[44];
    tool_output::wav_header(h, 2, static_cast<int>(a.fmt.sample_rate), 0xFFFFFFFFu);
    bool ok = out.write(h, sizeof h);
    const size_t cap = 256 * 1024;
    void* mem = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (mem == MAP_FAILED) {
        std::perror("wma_decode");
        wma_plugin_close(&mo);
        return 1;
    }
    uint64_t data = 0;
    auto call = [&](const uint8_t* p, int n) {
        dec_buffer_t d{};
        dec_buffer_set_data(&d, mem);
        d.length = static_cast<uint32_t>(cap);
        int rc = wma_plugin_decode(&fmt, p, n, &d);
        ok = ok && out.write(mem, d.length);
        data += d.length;
        return rc < 0 ? -1 : static_cast<int>(d.length);
    };
    // The payloads in chunks of a few packets, as the stream reader delivers them.
    const size_t chunk = a.fmt.block_align * 4;
    for (size_t pos = 0; pos < a.bytes.size(); pos += chunk) {
        size_t n = std::min(chunk, a.bytes.size() - pos);
        if (call(a.bytes.data() + pos, static_cast<int>(n)) < 0) std::fprintf(stderr, "wma_decode: decode error\n");
    }
    for (int i = 0; i < 10000 && call(nullptr, 0) > 0; ++i) {
    }
    wma_plugin_close(&mo);
    munmap(mem, cap);
    if (ok && data == 0) {
        out.discard();
        std::fprintf(stderr, "wma_decode: %s: no audio decoded\n", argv[1]);
        return 1;
    }
    if (ok && data <= 0xFFFFFFFFu - 36 && std::fseek(out.get(), 0, SEEK_SET) == 0) {
        tool_output::wav_header(h, 2, static_cast<int>(a.fmt.sample_rate), static_cast<uint32_t>(data));
        out.write(h, sizeof h);
    }
    return out.commit() ? 0 : 1;
}
