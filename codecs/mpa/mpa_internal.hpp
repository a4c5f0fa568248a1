// Internal state of the MPEG audio decoder, shared by its stages.
#pragma once
#include <cstdint>

#include "codecs/mpa/mpa_decoder.hpp"

namespace mpa {

// Input buffer: 4,096 bytes, kept byte by byte: an odd last byte of a push
// is kept too, as dropping it would cut a byte out of the stream at every
// odd-length push and break the frame it falls in. It is large enough for
// the longest legal frame (a Layer II
// frame at 160 kbit/s and 8 kHz is 2,881 bytes; MPEG-1 at 384 kbit/s and
// 32 kHz, 1,728 bytes) plus the next header and one push, so that every legal
// stream can be buffered whole: a ring of 1,704 bytes could never hold such
// a frame, and the stream would play nothing.
constexpr uint32_t kInputBytes = 4096;
// Layer III main-data reservoir: 966 16-bit words (1,932 bytes), room for the
// longest main data of one frame (1,420 bytes) plus the largest back
// reference (511 bytes).
constexpr uint32_t kReservoirWords = 966;
constexpr uint32_t kReservoirBits = kReservoirWords * 16;

// A linear byte buffer read bit by bit, most significant bit first. Unread
// bytes are moved to the start when room is needed.
struct bit_buffer {
    uint8_t* data;
    uint32_t capacity;
    uint32_t write;  // bytes written
    uint32_t read;   // bit position of the reader
};

void bb_reset(bit_buffer& b);
uint32_t bb_bits_buffered(const bit_buffer& b);
// Appends n bytes; when they do not fit beside the unread bytes, the unread
// bytes are discarded first (and at most capacity bytes are kept).
void bb_append(bit_buffer& b, const uint8_t* src, uint32_t n);
void bb_compact(bit_buffer& b);
uint32_t bb_peek_slow(const bit_buffer& b, uint32_t at_bit, int n);

// Peeks n (0..32) bits at a bit position; bits past the written end read as 0.
inline uint32_t bb_peek(const bit_buffer& b, uint32_t at_bit, int n) {
    const uint32_t first = at_bit / 8;
    if (n <= 0 || first + 8 > b.write) return bb_peek_slow(b, at_bit, n);
    // Eight whole bytes are buffered: one big-endian word.
    uint64_t w;
    __builtin_memcpy(&w, b.data + first, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return static_cast<uint32_t>((w << (at_bit % 8)) >> (64 - n));
}

// Reads n (0..32) bits.
inline uint32_t bb_read(bit_buffer& b, int n) {
    const uint32_t v = bb_peek(b, b.read, n);
    b.read += static_cast<uint32_t>(n);
    return v;
}

// The reservoir: a ring of 16-bit words filled a byte at a time, high byte
// first. `level` counts the bits written ahead of the reader; it goes
// negative when a granule's data runs past what was written, and bits past
// the written end read as 0.
struct reservoir {
    uint16_t words[kReservoirWords];
    uint32_t write;  // word the next byte goes to
    bool half;       // that word holds its high byte only
    uint32_t read;   // bit position of the reader in the ring
    int32_t level;
};

inline uint32_t res_write_bit(const reservoir& r) { return r.write * 16 + (r.half ? 8u : 0u); }

inline void res_append(reservoir& r, uint8_t byte) {
    if (!r.half) {
        r.words[r.write] = static_cast<uint16_t>(byte << 8);
        r.half = true;
    } else {
        r.words[r.write] = static_cast<uint16_t>(r.words[r.write] | byte);
        r.half = false;
        if (++r.write == kReservoirWords) r.write = 0;
    }
    r.level += 8;
    // A full ring overwrites its oldest byte: the reader moves on with it.
    if (r.level > static_cast<int32_t>(kReservoirBits)) {
        r.level = static_cast<int32_t>(kReservoirBits);
        r.read = res_write_bit(r);
    }
}

// Moves the reader by n bits (back when negative).
inline void res_skip(reservoir& r, int32_t n) {
    int64_t p = static_cast<int64_t>(r.read) + n;
    p %= kReservoirBits;
    if (p < 0) p += kReservoirBits;
    r.read = static_cast<uint32_t>(p);
    r.level -= n;
}

// The 64 bits from ring position `pos` on, most significant first; bits past
// `valid` (the bits written from `pos` on) read as 0.
inline uint64_t res_window(const reservoir& r, uint32_t pos, int32_t valid) {
    if (valid <= 0) return 0;
    uint32_t byte = pos / 8;
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) {
        const uint16_t word = r.words[byte >> 1];
        w = (w << 8) | ((byte & 1) ? (word & 0xFFu) : (word >> 8));
        if (++byte == 2 * kReservoirWords) byte = 0;
    }
    w <<= pos % 8;
    return valid >= 64 ? w : w & ~(~uint64_t{0} >> valid);
}

// Reads n (0..32) bits.
inline uint32_t res_read(reservoir& r, int n) {
    if (n <= 0) return 0;
    const uint32_t v = static_cast<uint32_t>(res_window(r, r.read, r.level) >> (64 - n));
    res_skip(r, n);
    return v;
}

struct frame_header {
    int version;  // 1 MPEG-1, 0 MPEG-2, 2 MPEG-2.5, 3 reserved
    int layer;    // 1..3 (4 = reserved code)
    int protection;
    int bitrate_index;
    int rate_index;
    int padding;
    int private_bit;
    int mode;
    int mode_ext;
    int copyright;
    int original;
    int emphasis;
    int channels;
    int sblimit;
    int alloc_table;
    int bound;
    uint32_t slots;
    int multiplier;
    int bits_per_slot;
    uint32_t sample_rate;
    uint32_t kbps;
    int version_index;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
};

struct granule_channel {
    int part2_3_length;
    int big_values;
    int global_gain;
    int scalefac_compress;
    int window_switching;
    int block_type;
    int mixed_block;
    int table_select[3];
    int subblock_gain[3];
    int region0_count;
    int region1_count;
    int preflag;
    int scalefac_scale;
    int count1table_select;
};

struct side_info {
    int main_data_begin;
    int private_bits;
    int scfsi[2][4];
    granule_channel gr[2][2];
};

using hook_fn = void* (*)(void*, int);

struct decoder {
    frame_header hdr;
    mpa_params_t params;
    int16_t* pcm;
    hook_fn hook;

    bool header_pending;
    uint32_t frame_start;  // bit position of the sync byte of the current frame
    uint32_t status;
    uint32_t skipped;
    uint16_t last_samples;
    int locked_layer;
    int last_layer;
    int granules;         // granules of the last Layer III frame still to deliver
    int granule_counter;  // granules of it decoded

    // CRC mismatch counters, cleared with every frame consumed. The CRC word
    // is read but not verified, so nothing raises them.
    uint16_t crc_mismatches[2];

    bit_buffer in;
    uint8_t in_data[kInputBytes];
    reservoir res;

    // Layer III.
    side_info si;
    uint8_t scalefac_l[2][23];
    uint8_t scalefac_s[2][13][3];
    int32_t spectrum[2][576];
    int32_t reorder[576];
    int32_t overlap[2][576];  // 28 fraction bits

    // Layers I and II, per frame.
    int16_t allocation[2][32];
    int16_t scfsi[2][32];
    int16_t scale_index[2][3][32];  // 63: no allocation
    int16_t codes[2][3][32];
    int16_t fractions[2][3][32];    // requantised, 15 fraction bits

    int32_t subband[2][1152];  // 28 fraction bits, block b at 32b..32b + 31
    // Synthesis state per channel: [low/high transform outputs][phase
    // parity][row][column] (see mpa_synth.cpp), and the phase (0..15) shared
    // by both channels.
    int32_t synth[2][2][2][16][8];
    unsigned phase;
};

extern decoder g_dec;

// Stages.
bool layer1_decode(decoder& d);
bool layer2_decode(decoder& d);
// Layer III: reads side information and fills the reservoir (once per frame).
uint32_t layer3_frame_start(decoder& d);
// Decodes granule gr; returns the status (0 = success).
uint32_t layer3_granule(decoder& d, int gr);
void synth_run(decoder& d, int channels, int blocks);

inline int16_t sat16(int64_t v) {
    if (static_cast<uint64_t>(v + 32768) > 65535u) return v < 0 ? -32768 : 32767;
    return static_cast<int16_t>(v);
}
// The Layer III stages (requantisation, M/S, antialias, IMDCT, overlap) keep
// their products within 32 bits this way: an overloaded line cut to 32 bits
// would change its sign and come out as a full-scale click of the other
// polarity. A stream its encoder made far too loud holds such lines.
inline int32_t sat32(int64_t v) {
    if (static_cast<uint64_t>(v - INT32_MIN) > UINT32_MAX) return v < 0 ? INT32_MIN : INT32_MAX;
    return static_cast<int32_t>(v);
}
inline void call_hook(decoder& d, void* p) {
    if (d.hook) d.hook(p, 0);
}

}  // namespace mpa
