// ER BSAC audio decoder in fixed point: bare BSAC frames (each starting with
// its own 11-bit length) in, 1,024 interleaved 16-bit sample pairs per frame
// out. One decoder per process: the instance and its large buffers belong to
// the caller, the per-frame state is module-static.
#pragma once

#include <cstdint>

struct bsac_config_t {
    int16_t struct_size;     // get: 24
    int16_t decode_kbps;     // set: kbit/s per channel selecting the top layer (< 16: all)
    int16_t channels;        // set: 1 or 2; get: last set (0 after a reset)
    int32_t rate;            // set: sampling-frequency index; get: frequency in Hz
    int16_t spare;           // get: 0
    uint16_t frame_samples;  // get: the instance's frame length word
    int32_t option;          // set: stored only
    int32_t error;           // get: 0 or 4
};

struct bsac_init_params_t {
    int32_t word;        // not read
    int16_t small_ring;  // nonzero: 128-word input ring, else 2048
};

// Ring of 16-bit words with an MSB-first bit reader.
struct bsac_ring_t {
    uint16_t* start;
    uint16_t* write_pos;
    uint16_t* read_pos;
    uint16_t capacity;
    uint16_t bits;       // current word, unread bits left-aligned
    uint16_t bits_left;  // unread bits in `bits`
};

struct bsac_decoder_t {
    int32_t frame_samples;
    uint16_t pcm_count;
    int32_t* spectrum[2];  // reconstructed spectrum per channel (in the work area)
    int16_t* overlap[2];   // overlap-add timeline per channel, 2,048 values
    uint8_t window_sequence[2];
    int32_t info_channels;
    int32_t info_rate_index;
    int16_t window_shape[2][2];  // [channel][0 current, 1 previous]
    int16_t cur_channel;
    bsac_ring_t input;
    uint16_t* input_storage;
    int16_t input_words;
    bsac_ring_t frame;
    uint16_t* frame_storage;
    int16_t frame_words;
    int16_t first_frame;
    int16_t decode_kbps;
    int32_t sample_rate;
    int16_t channels;
    int16_t frame_size;
    int16_t* pcm_out;
    int32_t option;
    int16_t short_start;
    int32_t error;
    uint8_t* tns_storage[2];
    uint8_t* work_area;
    uint8_t* layer_work;
    uint8_t* layer_table;
};

// Sizes of the storage the caller hands to bsac_init.
constexpr int kBsacOverlapBytes = 8192;  // two halves of 4,096 bytes: 2,048 samples a channel
constexpr int kBsacInputWords = 2048;
constexpr int kBsacSmallInputWords = 128;
constexpr int kBsacFrameWords = 2048;
constexpr int kBsacTnsRecordBytes = 3624;
constexpr int kBsacWorkBytes = 19148;
constexpr int kBsacLayerEndsAt = 18948;  // work area: the bit where each enhancement layer ends, 100 x int16
constexpr int kBsacLayerWorkBytes = 4000;
constexpr int kBsacLayerTableBytes = 1200;
constexpr int kBsacPcmValues = 2048;
constexpr int kBsacErrorFrame = 4;

// Stores the storage pointers and resets the decoder. 0.
int bsac_init(bsac_decoder_t* d, void* reserved0, void* overlap, void* reserved1, void* reserved2, void* input_storage,
              void* frame_storage, void* tns_storage, void* work_area, void* layer_work, void* layer_table,
              const bsac_init_params_t* params);
// Command 0 get, 1 set, 2 clear the error, 3 store frame_samples. 0, or -1 for another command.
int bsac_config(bsac_decoder_t* d, int command, bsac_config_t* cfg);
void bsac_set_output(bsac_decoder_t* d, int16_t* buffer);
void bsac_reset(bsac_decoder_t* d);
// 1 when a frame was decoded into the output buffer, 0 otherwise (error in `error`).
int bsac_decode_frame(bsac_decoder_t* d, const uint16_t* words, uint16_t count, uint16_t direct);
int16_t* bsac_get_pcm(bsac_decoder_t* d, uint16_t* count_out);

// Ring operations.
uint16_t bsac_ring_words(const bsac_ring_t* r);
uint16_t bsac_ring_bits(const bsac_ring_t* r);
void bsac_ring_put(bsac_ring_t* r, const uint16_t* words, uint16_t n);
uint16_t bsac_getbits(bsac_ring_t* r, uint16_t* out, int n);
void bsac_peekbits(bsac_ring_t* r, uint16_t* out, int n);
int bsac_getbytes(bsac_ring_t* r, uint8_t* dst, int n);

// Sampling frequency of an index 0..12, 0 for others.
int32_t bsac_index_rate(int index);

// The storage of one decoder, laid out for a caller that wants all of it in
// one place (the plug-in and the tools).
struct bsac_storage_t {
    alignas(8) uint8_t overlap[kBsacOverlapBytes];
    alignas(8) uint16_t input[kBsacInputWords];
    alignas(8) uint16_t frame[kBsacFrameWords];
    alignas(8) uint8_t tns[2 * kBsacTnsRecordBytes];
    alignas(8) uint8_t work[kBsacWorkBytes];
    alignas(8) uint8_t layer_work[kBsacLayerWorkBytes];
    alignas(8) uint8_t layer_table[kBsacLayerTableBytes];
    alignas(8) int16_t pcm[kBsacPcmValues];
};
// Zero-fills the instance and the storage, runs bsac_init (2048-word ring),
// configures it and sets the output. 0.
int bsac_open_with(bsac_decoder_t* d, bsac_storage_t* s, int channels, int rate_index, int decode_kbps);

// The fields of an AudioSpecificConfig the decoder needs. 0, or -1 when the
// record is too short or not an ER BSAC configuration (object type 22) with
// 1 or 2 channels and a rate index 0..12.
struct bsac_asc_t {
    int object_type;
    int rate_index;
    int channels;
};
int bsac_parse_asc(const uint8_t* asc, int len, bsac_asc_t* out);
