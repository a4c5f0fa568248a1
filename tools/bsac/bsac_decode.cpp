// Decodes ER BSAC access units to a 16-bit WAV file, output k following unit
// k. Usage: bsac_decode [--portable] IN.frames IN.asc OUT.wav [layers]
// With a layer count L only the layers up to L are decoded (16 + L kbit/s per
// channel). --portable selects the portable kernels; the decoder has no
// others, so it changes nothing (accepted for the benchmark scripts).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/bsac/bsac_stream.hpp"
#include "tools/lib/open_input.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--portable") {
        ++argv;
        --argc;
    }
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: bsac_decode [--portable] IN.frames IN.asc OUT.wav [layers]\n");
        return 2;
    }
    int kbps = 0;
    if (argc == 5) {
        char* end = nullptr;
        long layers = std::strtol(argv[4], &end, 10);
        if (!end || *end || layers < 0 || layers > 63) {
            std::fprintf(stderr, "bsac_decode: the layer count must be 0..63\n");
            return 2;
        }
        kbps = 16 + static_cast<int>(layers);
    }
    std::vector<uint8_t> frames_file, asc;
    if (!tool_input::read_all("bsac_decode", argv[1], frames_file) || !tool_input::read_all("bsac_decode", argv[2], asc))
        return 1;
    bsac_asc_t cfg{};
    if (bsac_parse_asc(asc.data(), static_cast<int>(asc.size()), &cfg) != 0) {
        std::fprintf(stderr, "bsac_decode: %s: not an ER BSAC configuration\n", argv[2]);
        return 1;
    }
    std::vector<std::vector<uint8_t>> units;
    if (!bsactool::split_units(frames_file, units)) {
        std::fprintf(stderr, "bsac_decode: %s: truncated unit\n", argv[1]);
        return 1;
    }
    if (units.empty()) {
        std::fprintf(stderr, "bsac_decode: %s: no access units\n", argv[1]);
        return 1;
    }
    static bsac_decoder_t dec;
    static bsac_storage_t store;
    bsac_open_with(&dec, &store, cfg.channels, cfg.rate_index, kbps);
    std::vector<int16_t> pcm;
    pcm.reserve(units.size() * 1024u * static_cast<size_t>(cfg.channels));
    int errors = 0;
    for (const auto& u : units)
        if (bsactool::decode_unit(&dec, u, cfg.channels, pcm)) ++errors;
    tool_output::out_file out("bsac_decode", argv[3]);
    if (!out.open()) return 1;
    bsactool::write_wav(out, pcm, cfg.channels, bsac_index_rate(cfg.rate_index));
    if (!out.commit()) return 1;
    if (errors) std::fprintf(stderr, "bsac_decode: %d of %zu units refused\n", errors, units.size());
    return errors ? 3 : 0;
}
