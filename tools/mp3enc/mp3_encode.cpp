// Encodes a 16-bit PCM WAV file (mono or stereo) to MP3 with the recorder's
// calling pattern: the PCM is handed over in pieces of interleaved pairs
// (mono input is doubled into pairs), the encoded bytes are written as they come.
//
// usage: mp3_encode [--portable] [--selector N] IN.wav OUT.mp3 [kbps]   (default 128)
//
// --portable keeps to the portable code (the encoder has no other kernels, so
// the stream is the same). --selector N creates the encoder with quality
// selector N (30: the adaptive step-size search) and feeds it blocks of 2,304
// values directly instead of through the recorder's glue.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/mp3enc/mp3enc.hpp"
#include "codecs/mp3enc/mp3enc_glue.hpp"
#include "tools/lib/open_input.hpp"
#include "tools/lib/out_file.hpp"
#include "tools/mp3enc/wav_read.hpp"


// The stream through an encoder created with the given quality selector.
bool encode_direct(const std::vector<uint8_t>& pcm, int rate, int channels, int kbps, int selector,
                   tool_output::out_file& out) {
    mp3enc_params_t params = mp3enc_default_params();
    params.word[5] = kbps;
    params.word[6] = rate;
    params.word[8] = channels;
    params.word[9] = selector;
    mp3enc_handle_t h = mp3enc_alg_create(&params, nullptr);
    std::vector<int16_t> values(2304);
    static uint8_t area[mp3enc_flush_max + 2 * 2882];
    bool ok = true;
    for (size_t pos = 0; pos + 4 <= pcm.size(); pos += 4608) {
        const size_t n = pcm.size() - pos < 4608 ? (pcm.size() - pos) / 4 * 2 : 2304;
        for (size_t i = 0; i < n; ++i) values[i] = static_cast<int16_t>(pcm[pos + 2 * i] | pcm[pos + 2 * i + 1] << 8);
        const int32_t got = mp3enc_encode(&h, values.data(), static_cast<uint16_t>(n), area);
        ok = ok && out.write(area, static_cast<size_t>(got));
    }
    const int32_t got = mp3enc_flush(&h, area);
    return ok && out.write(area, static_cast<size_t>(got));
}

int main(int argc, char** argv) {
    int selector = -1;
    if (argc > 1 && std::strcmp(argv[1], "--portable") == 0) {
        // the encoder's kernels are all portable: nothing to switch
        --argc;
        ++argv;
    }
    if (argc > 2 && std::strcmp(argv[1], "--selector") == 0) {
        selector = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: mp3_encode [--portable] [--selector N] IN.wav OUT.mp3 [kbps]\n");
        return 2;
    }
    const int kbps = argc == 4 ? std::atoi(argv[3]) : 128;
    if (!tool_input::usable("mp3_encode", argv[1])) return 1;
    std::vector<uint8_t> pcm;
    int rate = 0, channels = 0;
    if (!mp3enc_tool::read_wav(argv[1], pcm, rate, channels) || channels < 1 || channels > 2) {
        std::fprintf(stderr, "mp3_encode: %s: not a 16-bit mono or stereo PCM WAV file\n", argv[1]);
        return 1;
    }
    if (channels == 1) {  // the encoder takes pairs and uses the first value of each
        std::vector<uint8_t> pairs(pcm.size() / 2 * 4);
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
            std::memcpy(&pairs[2 * i], &pcm[i], 2);
            std::memcpy(&pairs[2 * i + 2], &pcm[i], 2);
        }
        pcm.swap(pairs);
    }
    const mp3enc_audio_rec_t audio{rate, channels, kbps};
    if (!mp3enc_glue_open(0, &audio)) {
        std::fprintf(stderr, "mp3_encode: cannot encode %d Hz, %d channel(s) at %d kbit/s\n", rate, channels, kbps);
        return 1;
    }
    tool_output::out_file out("mp3_encode", argv[2]);
    if (!out.open()) {
        mp3enc_glue_close(0, nullptr);
        return 1;
    }
    if (selector >= 0) {
        mp3enc_glue_close(0, nullptr);
        encode_direct(pcm, rate, channels, kbps, selector, out);
        return out.commit() ? 0 : 1;
    }
    // pieces of 8,000 bytes, not a multiple of the encoder's block, as a recorder would hand them over
    constexpr int32_t kPiece = 8000;
    static uint8_t area[(kPiece / mp3enc_glue_block_bytes + 2) * 2882 + 4 * 1441];
    for (size_t pos = 0; pos < pcm.size(); pos += kPiece) {
        const int32_t n = static_cast<int32_t>(pcm.size() - pos < kPiece ? pcm.size() - pos : kPiece);
        mp3enc_glue_out_t o{area, 0};
        mp3enc_glue_encode(0, &pcm[pos], n, &o);
        out.write(area, static_cast<size_t>(o.length));
    }
    mp3enc_glue_out_t o{area, 0};
    mp3enc_glue_close(0, &o);
    out.write(area, static_cast<size_t>(o.length));
    return out.commit() ? 0 : 1;
}
