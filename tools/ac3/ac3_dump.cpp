// ac3_dump IN.ac3 OUT.s16 [config] [lfe]: decodes an AC-3 elementary stream
// with our decoder and writes the channels of the output configuration
// (config 0..7, default 2) interleaved; lfe 1 adds the LFE channel.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "codecs/ac3/ac3_decoder.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s in.ac3 out.s16 [config] [lfe]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int config = argc > 3 ? std::atoi(argv[3]) : 2;
    int lfe = argc > 4 ? std::atoi(argv[4]) : 0;
    static const int order[8][6] = {{0, 2}, {1}, {0, 2}, {0, 1, 2}, {0, 2, 3}, {0, 1, 2, 3}, {0, 2, 3, 4}, {0, 1, 2, 3, 4}};
    static const int count[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    ac3::ialg_obj_t* dec = ac3::ac3_create();
    ac3::ac3_params_t p = ac3::ac3_default_params();
    p.out_config = config;
    p.out_channels = count[config] + lfe;
    p.lfe_out = lfe;
    ac3::ac3_init_params(dec, &p);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::vector<int16_t> pcm(6 * 256 * 6);
    size_t pos = 0;
    int frames = 0;
    while (pos + 6 <= data.size()) {
        if (data[pos] != 0x0B || data[pos + 1] != 0x77) {
            ++pos;
            continue;
        }
        int words = ac3::ac3_frame_words(data[pos + 4]);
        if (words == 0 || pos + 2 * static_cast<size_t>(words) > data.size()) break;
        std::vector<uint16_t> w(static_cast<size_t>(words));
        for (int i = 0; i < words; ++i) w[i] = static_cast<uint16_t>(data[pos + 2 * i] << 8 | data[pos + 2 * i + 1]);
        ac3::ac3_set_output(dec, pcm.data());
        uint16_t r = ac3::ac3_decode(dec, w.data(), static_cast<uint32_t>(words));
        if (r == 0) {
            ac3::ac3_status_t st{};
            ac3::ac3_control(dec, 0, &st);
            std::fprintf(stderr, "frame %d: error %d (%s)\n", frames, st.error, ac3::ac3_last_report());
            break;
        }
        for (int n = 0; n < 1536; ++n) {
            for (int k = 0; k < count[config]; ++k) std::fwrite(&pcm[n * 6 + order[config][k]], 2, 1, out);
            if (lfe) std::fwrite(&pcm[n * 6 + 5], 2, 1, out);
        }
        pos += 2 * static_cast<size_t>(words);
        ++frames;
    }
    std::fclose(out);
    std::fprintf(stderr, "%d frames\n", frames);
    return 0;
}
