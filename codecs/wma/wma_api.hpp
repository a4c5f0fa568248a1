// The WMA decoder's calling interface: a context bound to an input callback
// that serves the stream's packets, open/decode/PCM/close entries with small
// integer results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/wma/wma_core.hpp"

namespace wma {

// Input callback: sets *data to count bytes of the stream and returns count;
// 0 when fewer bytes are queued, -1 when there is no input at all.
using wma_read_fn = int (*)(void* ctx, int count, const uint8_t** data);

// API results.
constexpr int WMA_API_OK = 0;
constexpr int WMA_API_FAIL = 1;
constexpr int WMA_API_NO_CONTEXT = 2;
constexpr int WMA_API_UNDERRUN = 6;
constexpr int WMA_API_UNSUPPORTED = 7;

// API states.
constexpr int WMA_STATE_OPENED = 3;
constexpr int WMA_STATE_HEADER = 6;
constexpr int WMA_STATE_FRAMES = 7;

struct wma_context_t {
    wma_format_t format;
    int state = 0;
    wma_read_fn read = nullptr;
    void* read_ctx = nullptr;
    uint8_t staging[128] = {};
    uint8_t packet[65536 / 3] = {};  // the packet being gathered
    size_t packet_fill = 0;
    int underrun_tolerance = 0;
    uint64_t input_pos = 0;
    uint64_t samples_out = 0;
    wma_core_t* decoder = nullptr;
};

// Closes a previous decoder, clears the context and binds the input callback; 0.
int wma_api_reset(wma_context_t* ctx, wma_read_fn read, void* read_ctx);
// Stores the stream format.
void wma_set_format(wma_context_t* ctx, uint32_t sample_rate, uint32_t avg_bytes_per_sec, uint32_t block_align,
                    uint16_t version, uint16_t channels, uint16_t options);
// Builds the decoder from the stored format: 0, 7 not supported, 1 other
// failures (block align 0 included), 2 no context.
int wma_api_open(wma_context_t* ctx);
// Reads one packet and decodes it: 0 progress (or nothing to read yet), 6 the
// input came up short inside a packet, 2 no decoder.
int wma_api_decode(wma_context_t* ctx);
// Copies up to count sample frames of interleaved 16-bit PCM; the number copied.
int wma_api_get_pcm(wma_context_t* ctx, int16_t* pcm, int count);
// The end of the input: decodes a last frame still held for the next packet
// (superframe mode). WMA_API_OK, or WMA_API_FAIL when that frame is incomplete.
int wma_api_finish(wma_context_t* ctx);
// Sample frames waiting.
int wma_api_pcm_waiting(const wma_context_t* ctx);
// Releases the decoder: 2 when none was open, else 0.
int wma_api_close(wma_context_t* ctx);

}  // namespace wma
