// ac3_ref_dump IN.ac3 OUT.s16 [stereo|mono|native|dolby]: reference PCM through liba52.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/ac3/ac3_ref.hpp"
#include "tools/lib/open_input.hpp"
#include "tools/lib/out_file.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s in.ac3 out.s16 [stereo|mono|native|dolby]\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> data;
    if (!tool_input::read_all("ac3_ref_dump", argv[1], data)) return 1;
    ac3ref::mix_t mix = ac3ref::mix_t::stereo;
    if (argc > 3 && !std::strcmp(argv[3], "mono")) mix = ac3ref::mix_t::mono;
    if (argc > 3 && !std::strcmp(argv[3], "native")) mix = ac3ref::mix_t::native;
    if (argc > 3 && !std::strcmp(argv[3], "dolby")) mix = ac3ref::mix_t::dolby;
    ac3ref::pcm_t pcm;
    std::string err;
    if (!ac3ref::decode(data, mix, pcm, &err)) {
        std::fprintf(stderr, "ac3_ref_dump: %s: %s\n", argv[1], err.c_str());
        return 1;
    }
    if (pcm.samples.empty()) {
        std::fprintf(stderr, "ac3_ref_dump: %s: no AC-3 frames found\n", argv[1]);
        return 1;
    }
    std::vector<int16_t> s16(pcm.samples.size());
    for (size_t i = 0; i < s16.size(); ++i) {
        long s = std::lrint(pcm.samples[i]);
        if (s > 32767) s = 32767;
        if (s < -32768) s = -32768;
        s16[i] = static_cast<int16_t>(s);
    }
    tool_output::out_file out("ac3_ref_dump", argv[2]);
    if (!out.open()) return 1;
    out.write(s16.data(), s16.size() * sizeof(int16_t));
    if (!out.commit()) return 1;
    std::fprintf(stderr, "%d channels, %d Hz, %zu samples\n", pcm.channels, pcm.sample_rate, pcm.samples.size());
    return 0;
}
