// Ogg Vorbis decoder in integer arithmetic, one static instance.
//
// Calling pattern: oggv_default_format and oggv_init once when a stream opens,
// then oggv_decode repeatedly with a fresh `out` and `requested`. The decoder
// pulls its input itself through the read callback given to oggv_set_reader
// (16-bit words, the earlier byte of the stream in the high half). Output is
// 16-bit interleaved stereo: channel 0 left, channel 1 right (channel 0 twice
// for a mono stream); further channels are decoded but not output.
#pragma once
#include <cstddef>
#include <cstdint>

struct oggv_state_t;

struct oggv_io_t {
    oggv_state_t* state;  // set by oggv_init
    int32_t status;       // outcome of the last call (see below)
    int32_t bitrate;      // nominal bit rate, -1 until known
    int32_t rate;         // Hz, 0 until the headers are read
    int16_t channels;     // 0 until the headers are read
    int16_t* out;         // caller's buffer
    uint16_t requested;   // samples wanted, a multiple of 64 below 32,768
    uint16_t produced;    // samples written; a multiple of 64 except at a stream end
};

// Status values after oggv_decode.
enum : int32_t {
    OGGV_OK = 1,
    OGGV_OK_STARVED = 2,     // samples produced, but the input ran dry
    OGGV_NEED_DATA = -2,     // nothing produced, more input is needed
    OGGV_GAVE_UP = -139,     // too much input without a single page
};

// Read callback: store up to `words` 16-bit words, return how many were stored.
using oggv_read_fn = int (*)(int16_t* out, int words);
void oggv_set_reader(oggv_read_fn fn);

// Writes the three words of the plug-in's codec record (1, 4, 5).
void oggv_default_format(uint32_t defaults[3]);
int oggv_init(oggv_io_t* io);
int oggv_decode(oggv_io_t* io);
// Drops buffered input and packets; the stream's setup stays.
void oggv_reset(oggv_io_t* io);

// Memory accounting of the decoder's arena (bytes).
size_t oggv_arena_size();
size_t oggv_arena_peak();
void oggv_arena_peak_reset();
