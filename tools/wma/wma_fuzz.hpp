// The WMA decoder's fuzz body, shared by the libFuzzer target and the unit
// test that replays it over mutated streams: the first eight bytes choose a
// stream format, the rest is fed as packets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/wma/wma_api.hpp"

namespace wmafuzz {

inline void run_one(const uint8_t* data, size_t size) {
    if (size < 8) return;
    static const uint16_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 12345};
    wma::wma_format_t f;
    f.sample_rate = kRates[data[0] & 7];
    f.channels = static_cast<uint16_t>(1 + (data[0] >> 3 & 1));
    f.version = static_cast<uint16_t>(1 + (data[0] >> 4 & 1));
    f.avg_bytes_per_sec = static_cast<uint16_t>(500u + 250u * data[1]);
    f.options = static_cast<uint16_t>(data[2] | data[3] << 8);
    f.block_align = static_cast<uint16_t>(16u + (static_cast<uint32_t>(data[4] | data[5] << 8) % 4000u));
    struct in_t {
        const uint8_t* data;
        size_t size, pos;
    } in{data + 8, size - 8, 0};
    auto read = [](void* ctx, int count, const uint8_t** out) {
        auto* i = static_cast<in_t*>(ctx);
        if (count <= 0 || i->pos + static_cast<size_t>(count) > i->size) return 0;
        *out = i->data + i->pos;
        i->pos += static_cast<size_t>(count);
        return count;
    };
    static wma::wma_context_t ctx;
    wma::wma_api_reset(&ctx, read, &in);
    wma::wma_set_format(&ctx, f.sample_rate, f.avg_bytes_per_sec, f.block_align, f.version, f.channels, f.options);
    if (wma::wma_api_open(&ctx) != wma::WMA_API_OK) return;
    int16_t pcm[4096];
    // Every byte is read once a call makes no more progress three times; a
    // cap on the calls guards against a decoder that would never stop.
    for (int idle = 0, calls = 0; idle < 3 && calls < 1000000; ++calls) {
        const size_t before = in.pos;
        wma::wma_api_decode(&ctx);
        bool got = false;
        while (wma::wma_api_get_pcm(&ctx, pcm, 4096 / f.channels) > 0) got = true;
        idle = (in.pos == before && !got && !wma::wma_decoder_t::progress(ctx.last_word)) ? idle + 1 : 0;
    }
    wma::wma_api_close(&ctx);
}

}  // namespace wmafuzz
