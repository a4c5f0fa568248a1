// ac3_ref_dump IN.ac3 OUT.s16 [stereo|mono|native]: reference PCM through liba52.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/ac3/ac3_ref.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s in.ac3 out.s16 [stereo|mono|native]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ac3ref::mix_t mix = ac3ref::mix_t::stereo;
    if (argc > 3 && !std::strcmp(argv[3], "mono")) mix = ac3ref::mix_t::mono;
    if (argc > 3 && !std::strcmp(argv[3], "native")) mix = ac3ref::mix_t::native;
    ac3ref::pcm_t pcm;
    std::string err;
    if (!ac3ref::decode(data, mix, pcm, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    for (float v : pcm.samples) {
        long s = std::lrint(v);
        if (s > 32767) s = 32767;
        if (s < -32768) s = -32768;
        int16_t x = static_cast<int16_t>(s);
        std::fwrite(&x, 2, 1, f);
    }
    std::fclose(f);
    std::fprintf(stderr, "%d channels, %d Hz, %zu samples\n", pcm.channels, pcm.sample_rate, pcm.samples.size());
    return 0;
}
