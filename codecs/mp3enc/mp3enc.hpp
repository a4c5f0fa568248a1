// Fixed-point MPEG audio Layer III encoder (MPEG-1, MPEG-2 and the 2.5
// extension): 16-bit PCM in, stream bytes out. One encoder exists at a time;
// its state lives in fixed static areas, nothing comes from the heap.
#pragma once
#include <cstdint>

struct mp3enc_instance_t;
using mp3enc_handle_t = mp3enc_instance_t*;

// Filled by the caller of mp3enc_create.
struct mp3enc_create_req_t {
    mp3enc_handle_t handle;  // out: the encoder, or null when the settings are refused
    int32_t option;          // carried, not read
    int32_t bit_rate;        // kbit/s
    int32_t sample_rate;     // Hz
    uint16_t channels;       // 1 or 2
};

// The ten-word creation record: 0 record size (40), 5 bit rate in kbit/s,
// 6 sample rate in Hz, 8 channel count (low 16 bits), 9 quality selector;
// the other words are carried and not read.
struct mp3enc_params_t {
    int32_t word[10];
};
mp3enc_params_t mp3enc_default_params();  // {40, 3, 1, 2, 1, 128, 44100, 0, 2, 50}

// Memory records of the algorithm interface: 0 the instance, 1 the work area,
// with this machine's sizes and alignments.
struct mp3enc_mem_rec_t {
    uint32_t size;
    int32_t alignment;
    int32_t space;  // 17: external data memory
    int32_t attrs;  // 1: persistent
    void* base;
};
// Creation status: code 0 success, 1 bad record count, 2 wrong record size,
// 3 misaligned area, 4 settings refused; index of the record that failed.
struct mp3enc_status_t {
    int32_t code;
    uint16_t index;
};
int mp3enc_alg_num_alloc();
int mp3enc_alg_alloc(const mp3enc_params_t* params, void* parent, mp3enc_mem_rec_t recs[2]);
int mp3enc_alg_free(mp3enc_handle_t handle, mp3enc_mem_rec_t recs[2]);
// Creates the one encoder from the record (defaults when null); with a status
// record the memory records are checked first. Null when refused.
mp3enc_handle_t mp3enc_alg_create(const mp3enc_params_t* params, mp3enc_status_t* status);
// Creates an encoder of the caller's own in the two areas the records give
// (bases at least as large and as aligned as mp3enc_alg_alloc asks), beside
// the one encoder: for a second stream encoded at the same time in another
// thread. The status record, when given, tells a refusal as above.
mp3enc_handle_t mp3enc_alg_create_in(const mp3enc_params_t* params, mp3enc_status_t* status,
                                     const mp3enc_mem_rec_t recs[2]);

// Creates the encoder. Returns null (and stores null) when the sample rate,
// bit rate and channel count do not make a valid stream.
mp3enc_handle_t mp3enc_create(mp3enc_create_req_t* req);
// The three format words of the codec plug-in interface: {2, 1, 1}.
void mp3enc_default_format(int32_t out[3]);
// Encodes count interleaved values (left, right; for one channel only the
// first of each pair is used). Writes the finished stream bytes to out and
// returns their number (0 while nothing is finished or on a null handle).
// At most 2 x 1441 bytes per 2304 values.
int32_t mp3enc_encode(mp3enc_handle_t* handle, const int16_t* values, uint16_t count, uint8_t* out);
// Ends the stream: pads the staged samples with silence until every input
// sample is inside an encoded frame, fills the bit reservoir of the last
// frame and writes the rest of the stream to out (at most mp3enc_flush_max
// bytes). The encoder is then spent; a new stream needs mp3enc_create.
int32_t mp3enc_flush(mp3enc_handle_t* handle, uint8_t* out);
constexpr int32_t mp3enc_flush_max = 4 * 1441;

// What set-up derived, for tests and tools.
struct mp3enc_setup_info_t {
    int32_t mpeg1;         // 1 MPEG-1, 0 MPEG-2 / 2.5
    int32_t mode;          // 0 stereo, 1 joint stereo, 3 mono
    int32_t frame_size;    // samples per channel per frame
    int32_t lowpass_hz;    // bit-rate lowpass
    int32_t lowpass_band;  // first zeroed subband (32 = none)
    int32_t side_bytes;    // header and side information
    int32_t delay;         // samples of silence ahead of the input in the decoded stream
};
bool mp3enc_get_info(mp3enc_handle_t handle, mp3enc_setup_info_t* info);

// Fixed-point helpers of the encoder.
int32_t mp3enc_shr(int32_t x, int16_t n);
int32_t mp3enc_shl(int32_t x, int16_t n);
int32_t mp3enc_shr_round(int32_t x, int16_t n);
int32_t mp3enc_mul31(int32_t a, int32_t b);
int16_t mp3enc_norm(int32_t x);
int32_t mp3enc_sat16(int32_t x);
int32_t mp3enc_pow2(int16_t k, int16_t f);

// The analysis window C[i] of the polyphase filterbank, as C[i] x 2^31.
int32_t mp3enc_analysis_window_q31(int i);
