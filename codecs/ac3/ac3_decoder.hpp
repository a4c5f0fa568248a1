// AC-3 decoder in integer arithmetic behind an algorithm-interface function
// table. One static instance; the caller hands it one whole frame at a time
// as 16-bit words in host order and collects six blocks of 256 samples in six
// interleaved 16-bit slots.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ac3 {

// Memory record in the shape of the algorithm interface.
struct ialg_mem_rec_t {
    uint32_t size;
    int32_t alignment;
    int32_t space;
    int32_t attrs;
    void* base;
};

struct ialg_obj_t;
struct ialg_fxns_t;

// The nine leading slots of an algorithm's function table.
struct ialg_fxns_t {
    const ialg_fxns_t* implementation_id;
    void (*activate)(ialg_obj_t*);
    int (*alloc)(const void* params, ialg_fxns_t** parent, ialg_mem_rec_t* recs);
    int (*control)(ialg_obj_t*, int cmd, void* status);
    void (*deactivate)(ialg_obj_t*);
    int (*free)(ialg_obj_t*, ialg_mem_rec_t* recs);
    int (*init)(ialg_obj_t*, const ialg_mem_rec_t* recs, ialg_obj_t* parent, const void* params);
    void (*moved)(ialg_obj_t*, const ialg_mem_rec_t*, ialg_obj_t*, const void*);
    int (*num_alloc)();
};

// Every instance begins with the pointer to its table.
struct ialg_obj_t {
    const void* fxns;
};

using ac3_block_hook_t = void (*)(void* instance, int block);

// The AC-3 decoder's table: the nine base slots, then its own.
struct ac3_fxns_t {
    ialg_fxns_t ialg;                                                   // slots 0..8
    uint16_t (*decode)(ialg_obj_t*, const uint16_t* words, uint32_t length);  // 9
    int16_t* (*get_output)(ialg_obj_t*, uint32_t* samples);             // 10
    void* (*reserved)(ialg_obj_t*, void* arg);                          // 11
    void (*set_output)(ialg_obj_t*, int16_t* pcm);                      // 12
    void (*set_aux)(ialg_obj_t*, int32_t word);                         // 13
    void (*set_block_hook)(ialg_obj_t*, ac3_block_hook_t hook);         // 14
};

// Open parameters: 16 32-bit words.
struct ac3_params_t {
    int32_t size;            // 0: record size (64)
    int32_t unused1;         // 1
    int32_t stored;          // 2: kept, not read by decoding
    int32_t karaoke_set;     // 3: karaoke level set 0..3
    int32_t compression;     // 4: 3 = RF mode, else line modes 0..2
    int32_t lfe_out;         // 5: 1 = LFE output on
    int32_t out_config;      // 6: 0 Lt/Rt, 1 1/0, 2 2/0 (Lo/Ro), 3 3/0, 4 2/1, 5 3/1, 6 2/2, 7 3/2
    int32_t out_channels;    // 7: output channel count
    float pcm_scale;         // 8
    int32_t stereo_mode;     // 9: 0 auto, 1 Lt/Rt, 2 Lo/Ro, 3 Lt/Rt
    int32_t dual_mono;       // 10: 0 both, 1 first, 2 second, 3 mixed
    float cut_scale;         // 11
    float boost_scale;       // 12
    int16_t channel_map[6];  // 13..15: slots of L, C, R, Ls, Rs, LFE
};
static_assert(sizeof(ac3_params_t) == 64, "parameter record is 16 words");
static_assert(offsetof(ac3_params_t, pcm_scale) == 32 && offsetof(ac3_params_t, channel_map) == 52);

ac3_params_t ac3_default_params();

// Status written by control command 0.
struct ac3_status_t {
    int16_t full_channels;   // full-bandwidth channels of the stream
    int16_t lfe;             // the stream's LFE flag
    int32_t error;           // decoder error code
};
static_assert(sizeof(ac3_status_t) == 8);

// Error codes.
enum : int32_t {
    kErrNone = 0,
    kErrSync = 1,
    kErrSampleRate = 2,
    kErrDataRate = 3,
    kErrBsid = 4,
    kErrDeltaBa = 5,
    kErrLevelCorr = 6,
    kErrSkip = 8,
    kErrCplReuse = 9,
    kErrCplDualMono = 10,
    kErrRematReuse = 11,
    kErrCplExpReuse = 12,
    kErrExpReuse = 13,
    kErrLfeExpReuse = 14,
    kErrBandwidth = 15,
    kErrBaReuse = 16,
    kErrSnrReuse = 17,
    kErrLeakReuse = 18,
};

// Instance creation: clears the static instance and initialises it with the
// defaults. Returns the instance (never null in practice).
ialg_obj_t* ac3_create();
// An instance of the caller's own, beside the static one, for a second stream
// decoded at the same time in another thread: made in storage of at least
// ac3_instance_bytes() bytes aligned as heap storage is (null when it is not), then as
// ac3_create. No delete operation: the storage stays the caller's.
ialg_obj_t* ac3_create_in(void* storage, size_t bytes);
size_t ac3_instance_bytes();

// Runs init (slot 6) with explicit parameters on an instance made by ac3_create.
int ac3_init_params(ialg_obj_t* inst, const ac3_params_t* params);

// One-line forwarders to the table's slots.
int ac3_control(ialg_obj_t* inst, int cmd, void* status);
uint16_t ac3_decode(ialg_obj_t* inst, const uint16_t* words, uint32_t length);
int16_t* ac3_get_output(ialg_obj_t* inst, uint32_t* samples);
void* ac3_reserved(ialg_obj_t* inst, void* arg);
void ac3_set_output(ialg_obj_t* inst, int16_t* pcm);
void ac3_set_aux(ialg_obj_t* inst, int32_t word);
void ac3_set_block_hook(ialg_obj_t* inst, ac3_block_hook_t hook);

// The decoder's function table.
extern const ac3_fxns_t kAc3Fxns;

// The last message passed to the reporting routine (null when none yet).
const char* ac3_last_report();

// The decoder has one inverse transform, the portable one: there is no
// vector path to select. Kept for the tools' --portable option; returns
// false.
bool ac3_use_vector_transform(bool on);

// The downmix matrix of the last frame, [output][coded channel] in the
// order L, C, R, Ls, Rs, LFE with 14 fraction bits, and whether it may overload.
void ac3_get_matrix(ialg_obj_t* inst, int32_t out[6][6], bool* overload);

// Decodes one frame on a private instance and reports the bit position of
// each audio block and the full-bandwidth channel count (for tools that edit
// streams). Returns 0, or the error code.
int ac3_probe_blocks(const uint16_t* words, uint32_t length, uint32_t bitpos[6], int* nfchans);

// The fixed-point steps of reconstruction, as the decoder takes them.
// A channel's gain for one block from its gain word (log2 of the gain with
// the integer field at bit 27), the stream's dialogue level (0..31; -1 for
// none), the PCM scale and the channel's exponent offset of the block
// before: the gain is mantissa / 2^30 x 2^exponent, and the coefficients
// carry the new offset (0 or 1) that the mixing takes back out.
struct ac3_gain_t {
    int32_t mantissa;
    int exponent;
    int offset;
};
ac3_gain_t ac3_block_gain(int32_t gain_word, int dialnorm, float pcm_scale, int prev_offset);
// One transform word x of a channel mixed into an output word with the matrix
// coefficient coef (14 fraction bits) and the channel's exponent offset.
int32_t ac3_mix_word(int32_t coef, int offset, int32_t x);

// Frame size in 16-bit words from the fscod/frmsizecod byte; 0 when invalid.
int ac3_frame_words(uint8_t code_byte);

// Frame-level operations through one dispatcher: 0 reset, 1 frame
// information, 2 CRC over a span, 3 decode one block.
struct ac3_op_result_t {
    int32_t result;      // (code << 16) + 0x701, or -1
    const void* record;  // frame summary for operation 1
};
struct ac3_frame_summary_t {
    uint32_t frame_words;
    uint32_t crc1_words;
    uint32_t header;     // fscod << 30 | frmsizecod << 24 | bsid << 16 | bsmod << 8 | acmod << 4 | lfeon
};
ac3_op_result_t ac3_dispatch(ialg_obj_t* inst, int op, const uint16_t* words, uint32_t a, uint32_t b);

// CRC-16 (x^16 + x^15 + x^2 + 1) remainder over words, high byte first.
uint16_t ac3_crc(const uint16_t* words, uint32_t count, uint16_t start);

}  // namespace ac3
