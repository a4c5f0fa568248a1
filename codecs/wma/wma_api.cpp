#include "codecs/wma/wma_api.hpp"

#include <algorithm>
#include <cstring>

namespace wma {

namespace {

// One decoder at a time, in static storage.
wma_decoder_t g_decoder;

// The largest block align: the plug-in must be able to queue three packets in
// its 64 KiB ring, and a block align of 0 would never make a packet.
constexpr uint32_t kMaxBlockAlign = 65536 / 3;

// The decoder's input callback: the current packet in blocks of at most 128
// bytes, copied into the staging buffer.
uint32_t api_input(const uint8_t** data, uint32_t* count, void* vctx) {
    auto* ctx = static_cast<wma_context_t*>(vctx);
    if (!ctx || !data || !count || !ctx->read) return WMA_E_INVALIDARG;
    if (ctx->packet_left == 0) {
        ctx->packet_left = ctx->format.block_align;
        ctx->new_packet = true;
    }
    const int want = static_cast<int>(std::min<uint32_t>(ctx->packet_left, sizeof ctx->staging));
    const uint8_t* src = nullptr;
    const int got = ctx->read(ctx->read_ctx, want, &src);
    *data = ctx->staging;
    if (got != want || !src) {
        *count = 0;
        // The first short read after an open is no input yet; later ones
        // are an underrun.
        if (ctx->underrun_tolerance == 0) return WMA_E_ONHOLD;
        ++ctx->underrun_tolerance;
        return WMA_NEW_PACKET;
    }
    std::memcpy(ctx->staging, src, static_cast<size_t>(want));
    *count = static_cast<uint32_t>(want);
    ctx->packet_left -= static_cast<uint32_t>(want);
    ctx->input_pos += static_cast<uint64_t>(want);
    if (ctx->new_packet) {
        ctx->new_packet = false;
        return WMA_NEW_PACKET;
    }
    return WMA_OK;
}

// Reads and drops the rest of the current packet; false when the input ran
// out first (the rest is dropped on a later call).
bool skip_packet_rest(wma_context_t* ctx) {
    while (ctx->packet_left > 0) {
        const int want = static_cast<int>(std::min<uint32_t>(ctx->packet_left, sizeof ctx->staging));
        const uint8_t* src = nullptr;
        if (ctx->read(ctx->read_ctx, want, &src) != want) return false;
        ctx->packet_left -= static_cast<uint32_t>(want);
        ctx->input_pos += static_cast<uint64_t>(want);
    }
    return true;
}

}  // namespace

int wma_api_reset(wma_context_t* ctx, wma_read_fn read, void* read_ctx) {
    if (!ctx) return WMA_API_NO_CONTEXT;
    if (ctx->decoder) wma_api_close(ctx);
    *ctx = wma_context_t{};
    ctx->read = read;
    ctx->read_ctx = read_ctx;
    return WMA_API_OK;
}

void wma_set_format(wma_context_t* ctx, uint16_t sample_rate, uint16_t avg_bytes_per_sec, uint16_t block_align,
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
    // The decoder is bound first: a close after a failed open releases what
    // an earlier open of it kept. It decodes nothing until an open succeeds
    // (state 0).
    ctx->decoder = &g_decoder;
    ctx->state = 0;
    // Refused here rather than decoded into nothing: see kMaxBlockAlign.
    if (ctx->format.block_align == 0 || ctx->format.block_align > kMaxBlockAlign) return WMA_API_FAIL;
    const uint32_t r = g_decoder.open(ctx->format, api_input, ctx);
    if (r == WMA_E_NOTSUPPORTED) return WMA_API_UNSUPPORTED;
    if (r != WMA_OK) return WMA_API_FAIL;
    ctx->state = WMA_STATE_OPENED;
    ctx->underrun_tolerance = 1;
    ctx->end_of_data = 0;
    ctx->packet_finished = 0;
    ctx->started = 0;
    ctx->packet_left = 0;
    ctx->new_packet = false;
    return WMA_API_OK;
}

int wma_api_decode(wma_context_t* ctx) {
    if (!ctx || !ctx->decoder || ctx->state == 0) return WMA_API_NO_CONTEXT;
    wma_decoder_t& d = *ctx->decoder;
    int result = WMA_API_OK;
    ctx->last_failure = 0;
    auto note = [ctx](uint32_t r) {
        ctx->last_word = r;
        if (wma_failed(r) && r != WMA_E_NOMOREDATA && r != WMA_E_ONHOLD) ctx->last_failure = r;
    };
    if (ctx->state == WMA_STATE_OPENED) ctx->state = WMA_STATE_HEADER;
    for (bool again = true; again;) {
        again = false;
        if (ctx->state == WMA_STATE_RESYNC) {
            // A new packet from the input position; the rest of the broken
            // one is read away first so that packets stay in step.
            if (!skip_packet_rest(ctx)) break;
            ctx->packet_left = 0;
            ctx->state = WMA_STATE_HEADER;
        }
        if (ctx->state == WMA_STATE_HEADER) {
            if (ctx->end_of_data != 1 && (ctx->packet_finished || ctx->end_of_data == 2 || !ctx->started)) {
                ctx->packet_finished = 0;
                ctx->end_of_data = 0;
                ctx->started = 1;
                const uint32_t r = d.packet_start();
                note(r);
                if (r == WMA_E_NOMOREDATA) {
                    ctx->end_of_data = 2;
                    break;
                }
                if (wma_failed(r) && r != WMA_E_LOSTSYNC) {
                    // The header is read again by the next call. Going on to
                    // the frame step instead would decode frames the header
                    // never announced (those a packet lost before it left
                    // over) and report a short read there as one inside a
                    // frame: a stream fed in small pieces then never comes to
                    // its end, the caller's decode loop running for good.
                    ctx->end_of_data = 2;
                    result = WMA_API_FAIL;
                    break;
                }
            }
            ctx->state = WMA_STATE_FRAMES;
        }
        if (ctx->end_of_data == 1) {
            ctx->end_of_data = 0;
            ctx->state = WMA_STATE_HEADER;
        }
        const uint32_t r = d.frame_step();
        note(r);
        switch (r) {
        case WMA_OK:
            break;
        case WMA_NO_MORE_FRAMES:
        case WMA_E_LOSTSYNC:
            ctx->packet_finished = 1;
            ctx->state = WMA_STATE_HEADER;
            break;
        case WMA_E_NOMOREDATA:
            ctx->end_of_data = 1;
            break;
        case WMA_E_BROKEN_FRAME: {
            // A frame that ran into the next packet leaves that packet's
            // first block taken but unread and the input right after it:
            // reading the rest of that packet away as well lost it, and its
            // first block, read again by the packet start, was then joined
            // to the blocks of the packet after it, so that every later
            // frame broke too. That packet starts again from its start.
            const bool next_waiting = d.next_packet_unread();
            d.reset();
            ctx->packet_finished = 1;
            ctx->state = next_waiting ? WMA_STATE_HEADER : WMA_STATE_RESYNC;
            again = true;
            break;
        }
        case WMA_E_ONHOLD:
            result = WMA_API_UNDERRUN;
            break;
        default:
            // The reset leaves no frame in the packet: the next frame step
            // finishes it without starting a new packet in the input.
            d.reset();
            ctx->state = WMA_STATE_HEADER;
            break;
        }
    }
    if (ctx->underrun_tolerance > 1) ctx->underrun_tolerance = 0;
    return result;
}

int wma_api_get_pcm(wma_context_t* ctx, int16_t* pcm, int count, int16_t* pcm2) {
    if (!ctx || !ctx->decoder || ctx->state == 0 || !pcm || count <= 0) return 0;
    const bool split = pcm2 && pcm2 != pcm + 1 && ctx->format.channels == 2;
    const int n = ctx->decoder->emit(pcm, split ? pcm2 : nullptr, std::min(count, 32767));
    ctx->samples_out += static_cast<uint64_t>(n);
    return n;
}

int wma_api_close(wma_context_t* ctx) {
    if (!ctx || !ctx->decoder) return WMA_API_NO_CONTEXT;
    ctx->decoder->close();
    ctx->decoder = nullptr;
    ctx->state = 0;
    return WMA_API_OK;
}

}  // namespace wma
