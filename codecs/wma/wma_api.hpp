// The WMA decoder's calling interface: a context that pulls the stream's
// packets through a read callback, with reset, format, open, decode, PCM and
// close entries that give small integer results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/wma/wma_core.hpp"

namespace wma {

// Read callback: sets *data to count bytes of the stream and returns count;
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
constexpr int WMA_STATE_RESYNC = 8;

struct wma_context_t {
    wma_format_t format;
    int state = 0;
    uint8_t end_of_data = 0;      // 0, 1 (inside a frame) or 2 (at a packet header)
    uint8_t packet_finished = 0;
    uint8_t started = 0;
    uint32_t packet_left = 0;     // bytes of the current packet still to read
    bool new_packet = false;
    uint64_t input_pos = 0;       // bytes delivered so far
    uint8_t staging[128] = {};
    int underrun_tolerance = 0;
    uint64_t samples_out = 0;
    wma_decoder_t* decoder = nullptr;
    wma_read_fn read = nullptr;
    void* read_ctx = nullptr;
    uint32_t last_word = 0;       // the decoder's last result word
    uint32_t last_failure = 0;    // the last failure word of the last decode call (0: none)
};

// Closes a previous decoder, clears the context and binds the read callback; 0.
int wma_api_reset(wma_context_t* ctx, wma_read_fn read, void* read_ctx);
// Stores the stream format.
void wma_set_format(wma_context_t* ctx, uint16_t sample_rate, uint16_t avg_bytes_per_sec, uint16_t block_align,
                    uint16_t version, uint16_t channels, uint16_t options);
// Builds the decoder from the stored format: 0, 7 not supported, 1 other
// failures (a block align of 0 or above 21845 included), 2 no context.
int wma_api_open(wma_context_t* ctx);
// Decodes until one sub-frame's PCM is ready or the input runs dry: 0
// progress, 6 the input came up short inside a frame, 1 a packet header could
// not be read, 2 no decoder.
int wma_api_decode(wma_context_t* ctx);
// Copies up to count sample frames of the waiting sub-frame's 16-bit PCM,
// channels interleaved; with a second buffer (not pcm + 1) two channels are
// split, left into pcm and right into pcm2. The number copied.
int wma_api_get_pcm(wma_context_t* ctx, int16_t* pcm, int count, int16_t* pcm2 = nullptr);
// Releases the decoder and its heap buffer: 2 when none was open, else 0.
int wma_api_close(wma_context_t* ctx);

}  // namespace wma
