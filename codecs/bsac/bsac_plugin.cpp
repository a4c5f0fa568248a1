// The BSAC codec plug-in: 64-byte staging block, one decoder instance.
#include "codecs/bsac/bsac_plugin.hpp"

#include <cstdlib>
#include <cstring>

#include "codecs/bsac/bsac_decoder.hpp"

namespace {

bsac_decoder_t g_dec;
bsac_storage_t g_store;
uint8_t g_block[64];
int g_held = 0;
int g_channels = 2;

// Sampling-frequency index of a rate; 48000 Hz and any rate not listed give 3.
int rate_index_of(int32_t hz) {
    static const struct {
        int32_t hz;
        int index;
    } kRates[] = {{96000, 0}, {88200, 1}, {64000, 2}, {44100, 4}, {32000, 5},  {24000, 6},
                  {22050, 7}, {16000, 8}, {12000, 9}, {11025, 10}, {8000, 11}};
    for (const auto& r : kRates)
        if (r.hz == hz) return r.index;
    return 3;
}

// Pairs at the end of a frame that the live tail trim looks at: the ninth-last
// to the second-last, each against the last pair.
constexpr int kTrimPairs = 8;
constexpr int kTrimTolerance = 63;

// Bytes to drop at the end of one frame of interleaved stereo PCM (`pairs`
// sample pairs) while live reception waits for its sound: after the first of
// the ninth-last .. second-last pairs whose left and right values each lie
// within 63 of the last pair's (as unsigned 16-bit numbers), the rest goes.
uint32_t live_tail_trim(const int16_t* pcm, int pairs) {
    if (pairs <= kTrimPairs) return 0;
    const int16_t* last = pcm + 2 * (pairs - 1);
    auto near = [](int16_t a, int16_t b) {
        return std::abs(static_cast<int>(static_cast<uint16_t>(a)) - static_cast<int>(static_cast<uint16_t>(b))) <=
               kTrimTolerance;
    };
    for (int back = kTrimPairs; back >= 1; --back) {
        const int16_t* p = last - 2 * back;
        if (near(p[0], last[0]) && near(p[1], last[1])) return 4u * static_cast<uint32_t>(back);
    }
    return 0;
}

}  // namespace

int bsac_plugin_decode_kbps(int32_t bit_rate) { return bit_rate >= 32 && bit_rate <= 64 ? bit_rate : 32; }

int bsac_plugin_open(media_object_t*, audio_format_t* fmt) {
    g_held = 0;
    // The stream carries no channel count: a mono stream decoded as two
    // channels is refused frame by frame (silence), so the record's mono
    // stands; everything else is two channels.
    g_channels = fmt && fmt->channels == 1 ? 1 : 2;
    int rate = fmt ? rate_index_of(fmt->sample_rate) : 3;
    bsac_open_with(&g_dec, &g_store, g_channels, rate, bsac_plugin_decode_kbps(fmt ? fmt->bit_rate : 0));
    return 1;
}

int bsac_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out) {
    uint8_t* dst = out ? dec_buffer_data(out) : nullptr;
    uint32_t cap = out ? out->length : 0;
    uint32_t done = 0;
    const bool trim = engine_live_wait.load() != 0;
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
            // Only what fits the room the record's length gives is written:
            // every frame of the chunk regardless would run past the end of
            // the engine's buffer. The engine's room holds many frames, more
            // than any one chunk gives, so nothing is lost in play.
            if (dst && done + bytes <= cap) {
                auto* o = reinterpret_cast<int16_t*>(dst + done);
                if (g_channels == 1) {
                    // A mono stream's second values are 0: the first channel goes to both.
                    for (int i = 0; i < n / 2; ++i) o[2 * i] = o[2 * i + 1] = pcm[2 * i];
                } else {
                    std::memcpy(o, pcm, bytes);
                }
                if (trim) bytes -= live_tail_trim(o, n / 2);
                done += bytes;
            }
            got = bsac_decode_frame(&g_dec, nullptr, 0, 0);
        }
    };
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
            out->bytes_per_sec = fmt->bytes_per_sec;
        }
    }
    return 1;
}
