// ac3_undither [--short] IN.ac3 OUT.ac3: clears every dither flag of an AC-3
// stream and repairs both CRC words, so that decoders that differ only in
// their dither generators produce comparable output. --short also sets the
// block-switch flag of every channel in the odd blocks (and in every block of
// each third frame), giving streams that mix 512- and 256-sample transforms;
// the flag changes nothing else in the bit stream.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/ac3/ac3_stream_edit.hpp"
#include "tools/lib/open_input.hpp"
#include "tools/lib/out_file.hpp"

int main(int argc, char** argv) {
    bool short_blocks = argc > 1 && std::string(argv[1]) == "--short";
    if (short_blocks) {
        ++argv;
        --argc;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [--short] in.ac3 out.ac3\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> data;
    if (!tool_input::read_all("ac3_undither", argv[1], data)) return 1;
    std::vector<ac3edit::frame_t> frames = ac3edit::split_frames(data);
    if (frames.empty()) {
        std::fprintf(stderr, "ac3_undither: %s: no AC-3 frames\n", argv[1]);
        return 1;
    }
    long bad = ac3edit::undither(frames, short_blocks);
    if (bad >= 0) {
        std::fprintf(stderr, "ac3_undither: %s: frame %ld does not decode\n", argv[1], bad);
        return 1;
    }
    std::vector<uint8_t> bytes = ac3edit::join_frames(frames);
    tool_output::out_file out("ac3_undither", argv[2]);
    if (!out.open()) return 1;
    out.write(bytes.data(), bytes.size());
    if (!out.commit()) return 1;
    std::fprintf(stderr, "%zu frames\n", frames.size());
    return 0;
}
