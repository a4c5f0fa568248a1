// ac3_undither [--short] IN.ac3 OUT.ac3: clears every dither flag of an AC-3
// stream and repairs both CRC words, so that decoders that differ only in
// their dither generators produce comparable output. --short also sets the
// block-switch flag of every channel in the odd blocks (and in every block of
// each third frame), giving streams that mix 512- and 256-sample transforms;
// the flag changes nothing else in the bit stream.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/ac3/ac3_stream_edit.hpp"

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
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<ac3edit::frame_t> frames = ac3edit::split_frames(data);
    if (frames.empty()) {
        std::fprintf(stderr, "%s: no AC-3 frames\n", argv[1]);
        return 1;
    }
    long bad = ac3edit::undither(frames, short_blocks);
    if (bad >= 0) {
        std::fprintf(stderr, "frame %ld does not decode\n", bad);
        return 1;
    }
    std::vector<uint8_t> out = ac3edit::join_frames(frames);
    std::ofstream o(argv[2], std::ios::binary);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    std::fprintf(stderr, "%zu frames\n", frames.size());
    return 0;
}
