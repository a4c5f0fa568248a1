// Fixed-point MPEG audio Layer III encoder (MPEG-1, MPEG-2 and the 2.5
// extension): 16-bit PCM in, stream bytes out. One encoder exists at a time;
// its state lives in two fixed static areas (instance and work area), nothing
// comes from the heap. Callers reach it through the entry functions or its
// function table in the shape of the algorithm interface.
#pragma once
#include <cstdint>

struct mp3enc_instance_t;
using mp3enc_handle_t = mp3enc_instance_t*;

// Filled by the caller of mp3enc_create.
struct mp3enc_create_req_t {
    mp3enc_handle_t handle;  // out: the encoder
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

// Memory records of the algorithm interface: 0 the instance (18,812 bytes),
// 1 the used part of the work area (30,528 bytes). The sizes are the
// encoder's fixed budget; its records fit inside them on this machine too.
struct mp3enc_mem_rec_t {
    uint32_t size;
    int32_t alignment;
    int32_t space;  // 17: external data memory
    int32_t attrs;  // 1: persistent
    void* base;
};
constexpr uint32_t mp3enc_instance_bytes = 18812;
constexpr uint32_t mp3enc_work_bytes = 30528;
constexpr uint32_t mp3enc_work_area_bytes = 35136;  // the static work area; its tail is unused
constexpr int mp3enc_ring_words = 736;             // the output ring, 1,472 bytes
constexpr int mp3enc_step_values = 64;             // values per processing step of mp3enc_encode

// Creation status: code 0 success, 1 bad record count, 2 wrong record size,
// 3 misaligned area, 4 initialisation failed; index of the record that failed.
struct mp3enc_status_t {
    int32_t code;
    uint16_t index;
};

// The encoder's function table: the nine words of the algorithm interface,
// then the six encoder slots. Every slot but moved is filled.
struct ialg_fxns_t {
    const void* self;  // the nine-word part of this table
    void (*activate)(mp3enc_handle_t);
    int (*alloc)(const mp3enc_params_t* params, void* parent, mp3enc_mem_rec_t recs[2]);
    int (*control)(mp3enc_handle_t, int cmd);
    void (*deactivate)(mp3enc_handle_t);
    int (*free)(mp3enc_handle_t, mp3enc_mem_rec_t recs[2]);
    int (*init)(mp3enc_handle_t, const mp3enc_mem_rec_t recs[2], mp3enc_handle_t parent, const mp3enc_params_t* params);
    void (*moved)(mp3enc_handle_t);  // null
    int (*num_alloc)();
    // encoder slots 9 to 14
    int16_t (*process)(mp3enc_handle_t, const int16_t* values, uint16_t count);
    int32_t (*read_output)(mp3enc_handle_t, uint16_t* dst, int32_t n);
    int32_t (*flush_output)(mp3enc_handle_t, uint16_t* dst);
    uint16_t (*read_bits)(mp3enc_handle_t, uint16_t* dst);
    int16_t* (*input_buffer)(mp3enc_handle_t);
    void (*reserved)(mp3enc_handle_t);
};
extern const ialg_fxns_t mp3enc_fxns;
// The table an instance carries in its first word.
const ialg_fxns_t* mp3enc_fxns_of(mp3enc_handle_t handle);

void mp3enc_alg_activate(mp3enc_handle_t handle);
int mp3enc_alg_num_alloc();
// Fills the two records (sizes above, space 17, attributes 1; alignment 4 for
// the work area and this machine's pointer alignment for the instance, which
// holds pointers); returns 2.
int mp3enc_alg_alloc(const mp3enc_params_t* params, void* parent, mp3enc_mem_rec_t recs[2]);
// 0 for commands 0 and 1, -1 for any other; changes nothing.
int mp3enc_alg_control(mp3enc_handle_t handle, int cmd);
void mp3enc_alg_deactivate(mp3enc_handle_t handle);
// Writes the instance and work-area addresses into the records' bases; returns 2.
int mp3enc_alg_free(mp3enc_handle_t handle, mp3enc_mem_rec_t recs[2]);
// Sets the instance at handle up over the work area of recs[1] from the
// record (defaults when null). Always 0: settings that make no valid stream
// leave the instance created but not ready.
int mp3enc_alg_init(mp3enc_handle_t handle, const mp3enc_mem_rec_t recs[2], mp3enc_handle_t parent,
                    const mp3enc_params_t* params);
// Encodes count values (count / 2 pairs, taken as 16-bit). Negative on an
// error: -3 when the instance is not ready; -1 when bytes of a frame had to
// wait for room in the output ring (the values were taken); -2 when bytes
// still waiting find no room (the values were not taken: read and repeat).
int16_t mp3enc_process(mp3enc_handle_t handle, const int16_t* values, uint16_t count);
// Copies up to n whole words waiting in the output ring (earlier byte in the
// high half) into dst; returns how many.
int32_t mp3enc_read_output(mp3enc_handle_t handle, uint16_t* dst, int32_t n);
// Copies every waiting word and the partial word when it holds a byte (that
// byte in the high half) into dst (room for mp3enc_ring_words words); returns
// the byte count.
int32_t mp3enc_flush_output(mp3enc_handle_t handle, uint16_t* dst);
// The next 16 bits of the ring's words, most significant first (also into dst).
uint16_t mp3enc_read_bits(mp3enc_handle_t handle, uint16_t* dst);
// The 64-value input buffer in the work area.
int16_t* mp3enc_input_buffer(mp3enc_handle_t handle);
void mp3enc_reserved(mp3enc_handle_t handle);

// Creates the one encoder in its static areas from the record (defaults when
// null); with a status record the memory records are checked first (null and
// status 1, 2 or 3 when they fail). Settings that make no valid stream still
// give an instance, one that is not ready. There is only this one encoder:
// every creation clears both areas and starts over, so a handle from an
// earlier creation then encodes with the new settings.
mp3enc_handle_t mp3enc_alg_create(const mp3enc_params_t* params, mp3enc_status_t* status);
// Creates the encoder from the request and stores it in the request. Settings
// that make no valid stream give an instance that is not ready (it encodes
// nothing; its process slot returns -3, also for zero values).
mp3enc_handle_t mp3enc_create(mp3enc_create_req_t* req);
// The three format words of the codec plug-in interface: {2, 1, 1}.
void mp3enc_default_format(int32_t out[3]);
// Encodes count interleaved values (left, right; for one channel only the
// first of each pair is used) in steps of 64 values, draining the output ring
// after each step. Writes the finished stream bytes to out and returns their
// number (0 while nothing is finished, on a null handle or an instance that is
// not ready). At most 2 x 1441 bytes per 2304 values.
int32_t mp3enc_encode(mp3enc_handle_t* handle, const int16_t* values, uint16_t count, uint8_t* out);
// Ends the stream: pads the staged samples with silence until every input
// sample is inside an encoded frame, fills the bit reservoir of the last
// frame and writes the rest of the stream to out (at most mp3enc_flush_max
// bytes). The encoder is then spent; a new stream needs mp3enc_create.
// Without this end, a recorder that simply stops calling mp3enc_encode loses
// the end of every recording: the staged samples (up to a frame plus the
// encoder's delay) and the frames still held in the output ring never reach
// the file.
int32_t mp3enc_flush(mp3enc_handle_t* handle, uint8_t* out);
constexpr int32_t mp3enc_flush_max = 4 * 1441;

// Inspection for tests and tools: what set-up derived.
struct mp3enc_setup_info_t {
    int32_t mpeg1;         // 1 MPEG-1, 0 MPEG-2 / 2.5
    int32_t mode;          // 0 stereo, 1 joint stereo, 3 mono
    int32_t frame_size;    // samples per channel per frame
    int32_t lowpass_hz;    // bit-rate lowpass
    int32_t lowpass_band;  // first zeroed subband (32 = none)
    int32_t side_bytes;    // header and side information
    int32_t delay;         // samples of silence ahead of the input in the decoded stream
    int32_t quality;       // quality level from the selector: 7 (60), 5 (70), else 9
    int32_t fast_search;   // 1 with the adaptive step-size search (selector 30)
};
// False (and info untouched) when the instance is not ready.
bool mp3enc_get_info(mp3enc_handle_t handle, mp3enc_setup_info_t* info);

// Fixed-point helpers of the encoder.
int32_t mp3enc_shr(int32_t x, int16_t n);
int32_t mp3enc_shl(int32_t x, int16_t n);
int32_t mp3enc_shr_round(int32_t x, int16_t n);
int32_t mp3enc_mul31(int32_t a, int32_t b);
int16_t mp3enc_norm(int32_t x);
int32_t mp3enc_sat16(int32_t x);
int32_t mp3enc_pow2(int16_t k, int16_t f);

// Quantisation: xrpow = |x|^(3/4) x 2^7.75 from the exponent and mantissa
// tables (m >= 0); the step factor of a global gain, 2^(3/16 (210 - gain))
// x 0.7501 x 64 (saturated); and one quantised magnitude, about
// |x|^(3/4) x 2^-21.25 x 0.7501 x 2^(-3/16 (gain - 210)) rounded.
int32_t mp3enc_pow34(int32_t m);
int32_t mp3enc_step_factor(int gain);
inline int32_t mp3enc_quantise_line(int32_t xrpow, int32_t factor) {
    const int64_t q = (static_cast<int64_t>(xrpow >> 16) * (factor >> 3) + 32768) >> 16;
    return q > 32767 ? 32767 : static_cast<int32_t>(q);
}

// The eight aliasing butterflies between the 18 lines of a subband (lines)
// and those of the subband below (ending at lines[-1]), from the old values of
// both: h' = h cs_i + g ca_i and g' = g cs_i - h ca_i, i = 0..7, h line 17 - i
// below and g line i, with the Q15 coefficients; bits 15..46 of each sum.
void mp3enc_alias_reduce(int32_t* lines);

// One row of 32 subband samples of the analysis filterbank from the 512
// samples of buf at positions p - 286 to p + 225; subband b lands at
// position P[b] of the row, P = {0, 1, 16, 17, 8, 9, 24, 25, 4, 5, 20, 21,
// ...} (pairs of subbands in bit-reversed order), odd subbands at odd
// positions. The samples carry the scale the quantiser assumes.
void mp3enc_polyphase(const int16_t* buf, int p, int32_t out[32]);
// The windowed 36-point long MDCT of one subband: mp3enc_mdct_window folds
// the previous granule's 18 samples and the current 18 with the encoder's
// merged window (72 values) into 18 values, mp3enc_mdct18 turns them into
// the 18 lines (the low 32 bits of each).
void mp3enc_mdct_window(const int16_t* window, int32_t out18[18], const int32_t* previous, const int32_t* current);
void mp3enc_mdct18(int32_t out[18], const int32_t in18[18]);
// The stream writer. Main data goes into a byte buffer; each frame's header
// and side information wait in a ring of header entries and are put into
// the byte stream when the bit total reaches the frame's position.
// mp3enc_bitstream_init empties both (the first entry due at bit 0);
// mp3enc_put_bits appends the n low bits of value, most significant first,
// to the main stream and mp3enc_put_header_bits to the header entry being
// written; mp3enc_format_frame writes one frame of the bits_per_frame given
// from the frame's quantised values; mp3enc_fill_ancillary writes n fill
// bits ("WQZN", then "1.60" when 32 bits remain, then alternating bits).
void mp3enc_bitstream_init(mp3enc_handle_t handle);
void mp3enc_put_bits(mp3enc_handle_t handle, uint32_t value, int n);
void mp3enc_put_header_bits(mp3enc_handle_t handle, uint32_t value, int n);
void mp3enc_format_frame(mp3enc_handle_t handle, int bits_per_frame, const int16_t (*ix)[2][576], const void* scalefac);
void mp3enc_fill_ancillary(mp3enc_handle_t handle, int n);

// The merged window of the long block (72 values) for mp3enc_mdct_window.
const int16_t* mp3enc_long_window();

// The analysis window C[i] of the polyphase filterbank, as C[i] x 2^31.
int32_t mp3enc_analysis_window_q31(int i);
