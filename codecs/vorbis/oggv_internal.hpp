// Pieces of the Vorbis decoder that tests reach directly.
#pragma once
#include <cstdint>

#include "codecs/vorbis/oggv_bitwise.hpp"
#include "codecs/vorbis/oggv_ogg.hpp"

namespace oggv {

// Output sample i (0 <= i < n) of a block from its kept values `v` (as
// oggv_imdct leaves them): y[n/4 - 1 - j] at 2j, y[3n/4 - 1 - j] at 2j + 1;
// y is odd about n/4 and even about 3n/4.
inline int64_t block_sample(const int32_t* v, int n, int i) {
    const int q = n / 4;
    if (i < q) return v[2 * (q - 1 - i)];
    if (i < 2 * q) return -static_cast<int64_t>(v[2 * (i - q)]);
    if (i < 3 * q) return v[2 * (3 * q - 1 - i) + 1];
    return v[2 * (i - 3 * q) + 1];
}

// CRC-32 of an Ogg page (checksum field taken as stored).
uint32_t page_crc(const uint8_t* p, uint32_t n);

}  // namespace oggv

// Inverse MDCT of a block of n samples (64 to 8192; other sizes are left
// alone), in place: `vector` holds the n/2 spectral values in Q23 and
// receives the n/2 kept values of the block's n outputs (see block_sample).
void oggv_imdct(int n, int32_t* vector);

// The rising half of the window of a block of 2h samples (h from 32 to
// 4096), h values in Q15; none for other sizes.
const uint16_t* oggv_window(int h);

struct oggv_setup_t;
// The stream information of the current logical stream (one static record).
struct oggv_info_t {
    int16_t version;
    int16_t channels;
    int32_t rate;             // Hz; 0 until an identification header was accepted
    int32_t bitrate_upper;
    int32_t bitrate_nominal;
    int32_t bitrate_lower;
    int32_t spare;
    oggv_setup_t* setup;      // the codec setup (top of the arena)
};
oggv_info_t* oggv_stream_info();

// The DSP state of the current logical stream (top of the arena), from the
// end of its headers to its end.
struct oggv_dsp_t {
    oggv_info_t* stream_info;
    oggpack_buffer reader;     // the current packet
    int32_t* vector_scratch;   // one codebook vector of the largest dimension
    int32_t** spectrum;        // per channel: residue, then spectrum, then the kept transform values
    int32_t** overlap_keep;    // per channel: the previous block's y[3n/4 + j], j < n/4
    int16_t out_first;         // output samples of the current block still to be made; -1 before the first
    int16_t out_limit;
    int32_t prev_long;         // block flags of the previous and the current packet
    int32_t cur_long;
    int64_t granule;           // granule position reached, -1 unknown
    int64_t last_seq;          // packet number of the last audio packet - 3, -1 none
    int64_t samples_done;      // samples since tracking started, -1 off
};
template <>
struct oggv_device_size<oggv_dsp_t> {
    static constexpr uint32_t value = 76;
};
// The DSP state, or none while headers are read.
const oggv_dsp_t* oggv_dsp_state();

// The records of a stream's codec setup, all taken from the top of the
// arena and sized from the setup header's counts. Pointers are 8 bytes
// here, so the records with pointers are larger than on the device.

// A mode: the block size (0 short, 1 long) and the mapping number.
struct oggv_mode_t {
    int16_t blockflag;
    int16_t mapping;
};
template <>
struct oggv_device_size<oggv_mode_t> {
    static constexpr uint32_t value = 4;
};

// A mapping: its submaps, the submap of every channel, per submap its floor
// and residue, and the coupling steps.
struct oggv_mapping_t {
    int16_t submaps;
    int16_t* chmux;           // submap per channel; none with one submap
    int16_t* submap_list;     // per submap: floor number, residue number
    int16_t coupling_steps;
    int16_t* coupling;        // per step: magnitude channel, angle channel
};
template <>
struct oggv_device_size<oggv_mapping_t> {
    static constexpr uint32_t value = 20;
};

struct oggv_floor0_t {
    int32_t order;
    int32_t rate;
    int32_t barkmap;
    int16_t ampbits;
    int16_t ampdb;
    int16_t book_count;
    int16_t books[16];
};
template <>
struct oggv_device_size<oggv_floor0_t> {
    static constexpr uint32_t value = 52;
};

// The words of a floor 1 class.
enum : int {
    kFloor1ClassDim = 0,
    kFloor1ClassSubBits = 1,
    kFloor1ClassMaster = 2,
    kFloor1ClassSubBooks = 3,  // 8 of them, -1 for none
    kFloor1ClassWords = 12,    // the last is spare
};
// The most posts a floor 1 header can give: 31 partitions of classes of
// dimension 8, and the two implicit ones.
constexpr int kFloor1MaxPosts = 2 + 31 * 8;

struct oggv_floor1_t {
    int16_t* classes;          // kFloor1ClassWords per class
    int16_t* partition_class;  // per partition
    uint16_t* xs;              // X of every post: 0, 2^rangebits, then the listed ones
    int16_t* sorted;           // post indexes by ascending X
    int16_t* high_neighbour;   // per post (from the third on)
    int16_t* low_neighbour;
    int16_t partitions;
    int16_t posts;             // the two implicit posts included
    int16_t mult;
};
template <>
struct oggv_device_size<oggv_floor1_t> {
    static constexpr uint32_t value = 32;
};

// A residue. `grouping` (24 bits + 1 in the header) is kept in 32 bits:
// a 16-bit copy would cut large groupings and change the partitions.
struct oggv_residue_t {
    int16_t type;
    int16_t* cascade;      // per class: the stages that have a book
    int16_t* stage_books;  // per class 8 book numbers, 255 for none
    int32_t begin;
    int32_t end;
    int32_t grouping;
    int16_t classes;
    int16_t class_book;
    int16_t stages;        // the highest used stage + 1
};
template <>
struct oggv_device_size<oggv_residue_t> {
    static constexpr uint32_t value = 28;
};

struct codebook_t;
// The codec setup of a logical stream (top of the arena).
struct oggv_setup_t {
    int32_t blocksizes[2];  // short, long
    oggv_mode_t* modes;
    oggv_mapping_t* mappings;
    int16_t* floor_types;   // 0 or 1 per floor
    void** floors;          // oggv_floor0_t or oggv_floor1_t per floor
    oggv_residue_t* residues;
    codebook_t* books;
    int16_t mode_count;
    int16_t mapping_count;
    int16_t floor_count;
    int16_t residue_count;
    int16_t book_count;
};
template <>
struct oggv_device_size<oggv_setup_t> {
    static constexpr uint32_t value = 44;
};

// Words of per-packet data that a floor of the current stream keeps between
// its two stages: order + 1 (floor 0), the number of posts (floor 1).
int oggv_floor0_memo_size(const oggv_floor0_t* floor);
int oggv_floor1_memo_size(const oggv_floor1_t* floor);
// Floor i of the current stream's setup and its type (0 or 1); none (and
// -1) past the floor count or before the setup header.
const void* oggv_setup_floor(int i, int* type);

struct oggv_packet_t;
// Parses one header packet into `info` (the decoder's stream information,
// oggv_stream_info): 0 identification or comment accepted, 1 setup
// complete, -129 no room, -132 not Vorbis, -133 bad header, -134 version.
int oggv_header_parse(oggv_info_t* info, const oggv_packet_t* pk);
// The short (0) or long (1) block size of the stream, -1 before its
// identification header.
int oggv_info_blocksize(const oggv_info_t* info, int which);
// The block size of an audio packet of the stream `info` describes: -135
// not an audio packet, -136 no data, no setup yet or a bad mode number.
int oggv_packet_blocksize(const oggv_info_t* info, const oggv_packet_t* pk);
