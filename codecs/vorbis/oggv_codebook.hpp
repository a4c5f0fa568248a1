// Codebooks of a Vorbis setup header: packed decode tables of 16-bit cells,
// entry decoding, and vectors dequantised at a fixed-point position chosen by
// the caller (a value v stands for v x 2^point of the book's value).
//
// Decode tables: bit 15 of a cell marks a leaf. Books whose leaf values fit
// 15 bits keep one cell per leaf, two per tree node (node n at cells 2n and
// 2n + 1, a node cell holding the child's node number). Larger leaf values
// take two cells: a node's cells start at an index and hold, per child, the
// child's cell index or the high 15 bits of the leaf value, followed by the
// low 16 bits of its leaf children (see book_walk).
//
// What a leaf holds (`dec_kind`): 0 the entry number; 1 the entry's
// multiplicands packed `q_bits` apart; 2 the entry's column indexes into
// `q_values`, packed `q_bits` apart; 3 the number of the used entry, whose
// `dim` multiplicands lie in `q_values`.
#pragma once
#include <bit>
#include <cstdint>

#include "codecs/vorbis/oggv_bitwise.hpp"
#include "codecs/vorbis/oggv_ogg.hpp"

// The number of bits of v (0 for 0).
inline int oggv_ilog(uint32_t v) { return 32 - std::countl_zero(v); }

// Fields in the order of the book record; the one extra field fills the
// hole before q_values, so that a host with 8-byte pointers takes 64 bytes.
struct codebook_t {
    int32_t dim;
    int32_t entry_count;
    int32_t used_count;
    int16_t dec_maxlength;
    uint16_t* dec_cells;       // none without a table (fewer than two used entries)
    int16_t dec_node_bytes;    // 2 in every usable book
    int16_t dec_leaf_cells;    // 1 or 2
    int16_t dec_kind;          // 0 to 3, see above
    int32_t q_min_mant;        // minimum: mantissa x 2^q_minp
    int16_t q_minp;
    int32_t q_del_mant;        // delta, already divided by 2^q_bits
    int16_t q_delp;
    int16_t q_seq;
    int16_t q_bits;
    uint16_t q_mask;
    // A book with one used entry has no table: its leaf value (-1: no used
    // entry at all); its code length is dec_maxlength.
    int32_t single_value;
    uint16_t* q_values;        // kinds 2 and 3
};
template <>
struct oggv_device_size<codebook_t> {
    static constexpr uint32_t value = 52;
};

// Reads one codebook from the setup header into `book`; its tables come from
// the top of the decoder's arena, its scratch from the bottom (released in
// every case). 0, or -1 on any error.
int vorbis_book_unpack(oggpack_buffer* r, codebook_t* book);
// True when the last vorbis_book_unpack failed for want of arena room.
bool vorbis_book_short_of_room();

// The leaf value of the next codeword, or -1 (the reader is then past the end).
int32_t ogg_decode_packed_entry_number(const codebook_t* book, oggpack_buffer* r);
// The entry number of the next codeword; -1 at the end of the packet or
// when the book's leaves do not hold entry numbers.
int32_t vorbis_book_entry(const codebook_t* book, oggpack_buffer* r);
// One vector of `dim` values at fixed-point position `point`: 0, or -1.
int vorbis_book_decode_vector(const codebook_t* book, oggpack_buffer* r, int32_t* vector, int point);
// The same arithmetic, for callers outside the floors and residues.
int vorbis_book_vector_plain(const codebook_t* book, oggpack_buffer* r, int32_t* vector, int point);
// n / dim vectors; value k of vector j is added to out[j + k n / dim]. All
// or nothing: when a codeword is missing nothing is added. 0, or -1.
int vorbis_book_spread_add(const codebook_t* book, int32_t* out, oggpack_buffer* r, int n, int point,
                           int32_t* scratch);
// Vectors added to out[0 .. n - 1] in order (the last one cut at n): 0, or -1.
int vorbis_book_run_add(const codebook_t* book, int32_t* out, oggpack_buffer* r, int n, int point, int32_t* scratch);
// The same, storing instead of adding.
int vorbis_book_run_set(const codebook_t* book, int32_t* out, oggpack_buffer* r, int n, int point, int32_t* scratch);
// Vectors whose values are dealt to the `ch` arrays in turn from index
// `offset` until n positions of every array are filled: 0, or -1.
int vorbis_book_decodevv_add(const codebook_t* book, int32_t** channels, int offset, int ch, oggpack_buffer* r, int n,
                             int point, int32_t* scratch);

// v x 2^e, the power applied in two steps (e / 2 rounded down, then the
// rest); left shifts keep the low 32 bits, right shifts are arithmetic.
int32_t oggv_scale_pow2(int32_t v, int e);
