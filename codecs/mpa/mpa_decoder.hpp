// MPEG audio decoder (MPEG-1, MPEG-2 and MPEG-2.5; Layers I, II and III) in
// integer arithmetic, with one static instance: mpa_init starts a new stream
// and gives up the one before. It allocates no memory.
//
// Calling pattern: mpa_default_format, then mpa_init once per stream; then for
// each block of input one mpa_decode_frame with data, and after every call that
// returned non-zero further calls with no data (length 0) until one returns 0.
// Every call that delivers PCM overwrites the output buffer from its start.
// At the end of the stream, calls without input deliver what is still
// buffered (the last frame, which no header follows): see mpa_drain.
//
// A return above 1 is the frame's length in samples per channel (384, 576 or
// 1152), and info->delivered is twice that. A return of 1 marks the first
// granule of an MPEG-1 Layer III frame, whose samples come with the next
// call. Every frame is decoded as it comes, a "Xing", "Info" or "VBRI" header
// frame too (it holds no audio and gives silence).
#pragma once
#include <cstdint>

// Per-call result record, owned by the caller.
struct mpa_frame_info_t {
    void* instance;          // written by mpa_init
    uint32_t bit_rate;       // bit/s of the last delivered frame
    uint32_t sample_rate;    // Hz
    uint16_t channels;       // 1 or 2
    uint32_t status;         // 0 for a delivered frame
    int16_t* pcm;            // caller's output: 1,152 interleaved left/right pairs
    uint32_t delivered;      // samples per channel x 2 in pcm; 0 when nothing was delivered
    uint16_t frame_slots;    // frame length in slots
    uint16_t buffered;       // bytes still buffered inside the decoder
};

// Open parameters, read once by mpa_init.
struct mpa_params_t {
    uint32_t sample_rate;  // required rate in Hz, 0 = any
    uint8_t skip_check;    // 1 disables the next-frame check
    uint32_t reserved1;    // stored, never used
    uint32_t downmix;      // 1: a two-channel Layer III stream decodes as one channel
    uint8_t reserved2;     // stored, never used
};

// Three words a software codec writes into its plug-in's record at open.
struct codec_defaults_t {
    uint32_t word[3];
};

// The decoder's own stream-information record (information query kind 0).
struct mpa_decoder_info_t {
    uint32_t size;             // 32
    uint16_t samples;          // samples per channel of the last output
    uint8_t stereo;            // channel count == 2
    uint16_t sample_rate;      // Hz (low 16 bits)
    uint16_t bit_rate_kbps;
    uint16_t frame_slots;
    uint16_t skipped;          // bytes skipped while searching
    uint16_t buffered;         // bytes buffered
    uint32_t status;
    uint16_t layer;
    uint32_t mode;
};

// Status codes of the decoder (frame-info status word).
enum : uint32_t {
    MPA_OK = 0,
    MPA_NO_SYNC = 1,
    MPA_NEED_DATA = 2,
    MPA_BAD_HEADER = 3,
    MPA_L3_FAILED = 4,
    MPA_BAD_LAYER = 5,
    MPA_L3_SIDE_INFO = 6,
    MPA_L3_HUFFMAN = 7,
    MPA_L3_RESERVOIR = 8,
    MPA_NO_OUTPUT = 9,
};

int mpa_init(mpa_frame_info_t* info, const mpa_params_t* params);
void mpa_default_format(codec_defaults_t* defaults);
uint16_t mpa_decode_frame(mpa_frame_info_t* info, const uint8_t* data, uint32_t length);

// True when a call without input can deliver nothing more: what is left is no
// sync, or a frame that is not complete. Meaningful after a call returned 0.
bool mpa_input_exhausted();

// End of stream: calls without input until nothing more can be delivered,
// handing every non-zero return to take(returned).
template <class Take>
void mpa_drain(mpa_frame_info_t* info, Take&& take) {
    // Every call that returns 0 without exhausting the input consumes at
    // least one byte, so the loop ends; the bound only guards against misuse.
    for (int guard = 0; guard < 65536; ++guard) {
        const uint16_t r = mpa_decode_frame(info, nullptr, 0);
        if (r != 0) {
            take(r);
        } else if (mpa_input_exhausted()) {
            return;
        }
    }
}

// Information query: kind 0 fills *out and returns 0; kind 1 returns 0; kind 2
// clears the skipped-bytes count and returns 0; any other kind returns -1.
int mpa_query(int kind, mpa_decoder_info_t* out);

// Progress hook installed by mpa_init: returns its first argument, no effect.
void* mpa_output_callback(void* data, int value);
