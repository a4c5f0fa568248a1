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

struct oggv_sync_t;

// The decoder's state (one static instance).
struct oggv_state_t {
    uint8_t ready;      // 1 once the headers are read and the DSP state exists
    int32_t bitrate;    // -1 until known
    int32_t rate;       // 0 until known
    int16_t channels;   // 0 until known
    int32_t status;     // outcome of the current or last call
    int16_t* staging;   // the 32-frame staging block
    oggv_sync_t* sync;
};

struct oggv_io_t {
    oggv_state_t* state;  // set by oggv_init
    int32_t status;       // outcome of the last call (see below)
    int32_t bitrate;      // nominal bit rate, -1 until known
    int32_t rate;         // Hz, 0 until the headers are read
    int16_t channels;     // 0 until the headers are read
    int16_t* out;         // caller's buffer
    uint16_t requested;   // samples wanted, a multiple of 64 below 32,768
    uint16_t produced;    // samples written; a multiple of 64 (see oggv_drain)
};

// Status values after oggv_decode.
enum : int32_t {
    OGGV_OK = 1,
    OGGV_OK_STARVED = 2,     // samples produced, but the input ran dry
    OGGV_NEED_DATA = -2,     // nothing produced, more input is needed
    OGGV_GAVE_UP = -139,     // 300 passes without output, or 100 reads in one pull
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
// At the end of the input: writes the frames of a partly filled 32-frame
// block (fewer than 32) and empties it; returns the samples written.
int oggv_drain(oggv_io_t* io);
// The header error that stopped the stream, 0 when none: -129 the setup did
// not fit the decoder's memory, -132 not Vorbis, -133 bad header, -134 an
// unknown Vorbis version.
int oggv_stream_error();
// The granule position (sample of the logical stream) of the next frame
// oggv_decode will hand out, or -1 until a packet's granule position has
// placed the decoded samples.
int64_t oggv_next_output_position();
// How many logical streams have ended so far (a chained stream's next link
// begins after each); it only ever grows.
uint32_t oggv_links_ended();
// True when the arena had no room for a read of input or for a packet's work
// areas since the stream's setup was read: a page larger than the memory
// left beside the setup. A decoder that gives up so cannot go on with this
// stream.
bool oggv_input_out_of_room();

// Life cycle of the state (oggv_init runs oggv_start).
int oggv_start(oggv_state_t* st);      // clears the give-up and open flags, opens
int oggv_open_state(oggv_state_t* st); // empties the arena, builds the Ogg layer
void oggv_clear();
void oggv_new_link(oggv_state_t* st);  // ends the logical stream: setup released
void oggv_release_top();               // releases the DSP state and the setup
void oggv_drop_stream();               // nothing more is decoded until oggv_init
int oggv_pull_input(oggv_state_t* st); // runs the input pump once; 0

// Memory accounting of the decoder's arena (bytes).
size_t oggv_arena_size();
size_t oggv_arena_peak();
void oggv_arena_peak_reset();
