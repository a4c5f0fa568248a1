// The BSAC codec plug-in: 64-byte staging block, one decoder instance.
#include "codecs/bsac/bsac_plugin.hpp"

#include <cstring>

#include "codecs/bsac/bsac_decoder.hpp"

namespace {

bsac_decoder_t g_dec;
bsac_storage_t g_store;
uint8_t g_block[64];
int g_held = 0;
int g_channels = 2;

int rate_index_of(int32_t hz) {
    static const int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (int i = 0; i < 12; ++i)
        if (kRates[i] == hz) return i;
    return 3;
}

}  // namespace

int bsac_plugin_decode_kbps(int32_t bit_rate, int channels) {
    if (bit_rate <= 0 || channels <= 0) return 0;
    int per_channel = (bit_rate + 1000 * channels - 1) / (1000 * channels);
    // A rate at or below the base layer, or beyond what any layer reaches,
    // decodes every layer the frames carry.
    if (per_channel <= 16 || per_channel >= 16 + 63) return 0;
    return per_channel;
}

int bsac_plugin_open(media_object_t*, audio_format_t* fmt) {
    g_held = 0;
    g_channels = fmt && fmt->channels == 1 ? 1 : 2;
    int rate = fmt ? rate_index_of(fmt->sample_rate) : 3;
    int kbps = fmt ? bsac_plugin_decode_kbps(fmt->bit_rate, g_channels) : 0;
    bsac_open_with(&g_dec, &g_store, g_channels, rate, kbps);
    return 1;
}

int bsac_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out) {
    uint8_t* dst = out ? dec_buffer_data(out) : nullptr;
    uint32_t cap = out ? out->length : 0;
    uint32_t done = 0;
    auto run_block = [&]() {
        uint16_t words[32];
        for (int i = 0; i < 32; ++i) words[i] = static_cast<uint16_t>((g_block[2 * i] << 8) | g_block[2 * i + 1]);
        int got = bsac_decode_frame(&g_dec, words, 32, 0);
        while (got == 1) {
            bsac_config_t cfg{};
            bsac_config(&g_dec, 0, &cfg);
            if (cfg.error) bsac_reset(&g_dec);
            uint16_t n = 0;
            const int16_t* pcm = bsac_get_pcm(&g_dec, &n);
            uint32_t bytes = 2u * n;
            if (dst && done + bytes <= cap) {
                if (g_channels == 1) {
                    // A mono stream's second values are 0: repeat the first channel.
                    auto* o = reinterpret_cast<int16_t*>(dst + done);
                    for (int i = 0; i < n / 2; ++i) o[2 * i] = o[2 * i + 1] = pcm[2 * i];
                } else {
                    std::memcpy(dst + done, pcm, bytes);
                }
                done += bytes;
            }
            got = bsac_decode_frame(&g_dec, nullptr, 0, 0);
        }
    };
    if (len == 0 && g_held > 0) {
        // The end of the stream: the bytes short of a block complete the last frame.
        std::memset(g_block + g_held, 0, 64 - g_held);
        run_block();
        g_held = 0;
    }
    for (int i = 0; i < len && in; ++i) {
        g_block[g_held++] = in[i];
        if (g_held == 64) {
            run_block();
            g_held = 0;
        }
    }
    if (out) {
        out->length = done;
        if (fmt) {
            out->sample_rate = fmt->sample_rate;
            out->bytes_per_sec = fmt->sample_rate * 4;
        }
    }
    return 1;
}
