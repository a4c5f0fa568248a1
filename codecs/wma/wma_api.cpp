#include "codecs/wma/wma_api.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace wma {

namespace {

// One decoder instance at a time.
wma_core_t* instance() {
    static wma_core_t* core = new (std::nothrow) wma_core_t;
    return core;
}

}  // namespace

int wma_api_reset(wma_context_t* ctx, wma_read_fn read, void* read_ctx) {
    if (!ctx) return WMA_API_NO_CONTEXT;
    if (ctx->decoder) wma_api_close(ctx);
    ctx->format = wma_format_t{};
    ctx->state = 0;
    ctx->read = read;
    ctx->read_ctx = read_ctx;
    ctx->packet_fill = 0;
    ctx->underrun_tolerance = 0;
    ctx->input_pos = 0;
    ctx->samples_out = 0;
    ctx->decoder = nullptr;
    return WMA_API_OK;
}

void wma_set_format(wma_context_t* ctx, uint32_t sample_rate, uint32_t avg_bytes_per_sec, uint32_t block_align,
                    uint16_t version, uint16_t channels, uint16_t options) {
    if (!ctx) return;
    ctx->format.sample_rate = sample_rate;
    ctx->format.avg_bytes_per_sec = avg_bytes_per_sec;
    ctx->format.block_align = block_align;
    ctx->format.version = version;
    ctx->format.channels = channels;
    ctx->format.options = options;
}

int wma_api_open(wma_context_t* ctx) {
    if (!ctx) return WMA_API_NO_CONTEXT;
    ctx->decoder = nullptr;
    ctx->state = 0;
    if (ctx->format.block_align == 0 || ctx->format.block_align > sizeof ctx->packet) return WMA_API_FAIL;
    wma_core_t* core = instance();
    if (!core) return WMA_API_FAIL;
    uint32_t r = core->open(ctx->format);
    if (r == WMA_E_NOTSUPPORTED) return WMA_API_UNSUPPORTED;
    if (r != WMA_OK) return WMA_API_FAIL;
    ctx->decoder = core;
    ctx->state = WMA_STATE_OPENED;
    ctx->packet_fill = 0;
    ctx->underrun_tolerance = 1;
    return WMA_API_OK;
}

int wma_api_decode(wma_context_t* ctx) {
    if (!ctx || !ctx->decoder) return WMA_API_NO_CONTEXT;
    if (!ctx->read) return WMA_API_FAIL;
    const size_t ba = ctx->format.block_align;
    // Gather the packet in blocks of at most 128 bytes.
    while (ctx->packet_fill < ba) {
        int want = static_cast<int>(std::min<size_t>(ba - ctx->packet_fill, sizeof ctx->staging));
        const uint8_t* data = nullptr;
        int got = ctx->read(ctx->read_ctx, want, &data);
        if (got != want || !data) {
            if (ctx->packet_fill == 0) return WMA_API_OK;  // nothing to read yet
            if (ctx->underrun_tolerance > 0) {
                ctx->underrun_tolerance = 0;
                return WMA_API_OK;
            }
            return WMA_API_UNDERRUN;
        }
        std::memcpy(ctx->packet + ctx->packet_fill, data, static_cast<size_t>(want));
        ctx->packet_fill += static_cast<size_t>(want);
        ctx->input_pos += static_cast<uint64_t>(want);
    }
    ctx->packet_fill = 0;
    ctx->state = WMA_STATE_FRAMES;
    // A damaged packet costs its own audio; the decoder restarts at the next one.
    ctx->decoder->decode_packet(ctx->packet, ba);
    ctx->state = WMA_STATE_HEADER;
    return WMA_API_OK;
}

int wma_api_finish(wma_context_t* ctx) {
    if (!ctx || !ctx->decoder) return WMA_API_NO_CONTEXT;
    ctx->packet_fill = 0;  // a partial packet at the end is dropped
    return wma_failed(ctx->decoder->finish_stream()) ? WMA_API_FAIL : WMA_API_OK;
}

int wma_api_pcm_waiting(const wma_context_t* ctx) {
    if (!ctx || !ctx->decoder) return 0;
    return static_cast<int>(ctx->decoder->pcm_frames());
}

int wma_api_get_pcm(wma_context_t* ctx, int16_t* pcm, int count) {
    if (!ctx || !ctx->decoder || !pcm || count <= 0) return 0;
    size_t n = ctx->decoder->take_pcm(pcm, static_cast<size_t>(count));
    ctx->samples_out += n;
    return static_cast<int>(n);
}

int wma_api_close(wma_context_t* ctx) {
    if (!ctx || !ctx->decoder) return WMA_API_NO_CONTEXT;
    ctx->decoder = nullptr;
    ctx->state = 0;
    return WMA_API_OK;
}

}  // namespace wma
