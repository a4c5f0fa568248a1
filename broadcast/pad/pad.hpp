// Programme-associated data of DAB audio: Layer II frame check, F-PAD and X-PAD
// sub-fields, data groups per application type, the dynamic label decoder and
// the MOT object reassembly for slide shows.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t PAD_GROUP_SIZE = 16384;
constexpr uint32_t MOT_BODY_SIZE = 81920;

// A gathered data group (DLS or MOT).
struct pad_group_t {
  uint32_t app_type;   // application type of the last sub-field
  uint32_t last_len;   // length of the last sub-field
  uint32_t length;     // gathered bytes
  uint8_t data[PAD_GROUP_SIZE];
};

struct pad_dls_label_t {
  const uint8_t* text;
  const char* charset;
  int length;
  uint8_t crc_error;
};

struct mot_object_t {
  uint8_t content_type;
  uint16_t content_subtype;
  uint32_t body_size;
  const uint8_t* body;
};

using pad_dls_cb_t = void (*)(const pad_dls_label_t* label);
using pad_mot_cb_t = void (*)(const mot_object_t* object);

struct mot_state_t {
  uint32_t body_size;
  uint16_t header_size;
  uint8_t content_type;
  uint16_t content_subtype;
  uint16_t transport_id;
  uint16_t next_segment;
  uint8_t done;
  uint32_t fill;
  uint8_t body[MOT_BODY_SIZE];
  pad_mot_cb_t callback;
};

struct dls_segment_t {
  uint8_t toggle;
  uint8_t first_last;
  uint8_t command;
  uint8_t length_or_command;
  uint8_t charset_or_number;
  uint16_t crc;
};

struct dls_state_t {
  uint8_t mask;
  dls_segment_t segments[8];
  uint8_t text_length;
  uint8_t text[130];
  uint8_t crc_error;
  pad_dls_cb_t callback;
};

struct xpad_subfield_t {
  uint8_t length;
  uint32_t app_type;
  const uint8_t* data;  // lowest address; the bytes are stored in reverse order
};

struct xpad_desc_t {
  uint32_t kind;  // 0 none, 1 short, 2 variable, 3 reserved, 4 F-PAD type 2, 5 types 1 and 3
  uint32_t ci_flag;
  uint8_t count;
  xpad_subfield_t sub[4];
};

struct pad_context_t {
  // frame information
  uint8_t mpeg_id;
  uint32_t layer;
  uint32_t bit_rate;     // kbit/s
  uint32_t sample_rate;  // Hz
  uint8_t mode;
  uint8_t protection;    // 0: header CRC present
  uint32_t frame_length;
  uint8_t mode_ext;
  const uint8_t* frame;
  uint8_t scf_crc_len;
  xpad_desc_t xpad;
  uint8_t mot_enabled;
  uint32_t announced;
  pad_group_t mot_group;
  mot_state_t mot;
  uint8_t dls_enabled;
  pad_group_t dls_group;
  dls_state_t dls;
  // kept by the frame check and the X-PAD reader for the frames that follow
  uint32_t side_end;     // bytes of the frame used by header, CRC and side information
  uint32_t short_app;    // application type a short X-PAD without indicator continues
};

// Sets the callbacks and switches, clears both data groups and the dynamic
// label; the MOT object state (the last object delivered) stays, so the
// context is meant to live for the whole run.
void pad_init(pad_context_t* c, pad_dls_cb_t dls, pad_mot_cb_t mot);
void pad_set_frame_info(pad_context_t* c, uint32_t frame_length, uint32_t bit_rate, uint8_t mode);
int mp2_parse_header(uint32_t word, pad_context_t* c);
int mp2_check_frame(pad_context_t* c);
int pad_extract(pad_context_t* c, xpad_desc_t* x);
int pad_dispatch(pad_context_t* c, xpad_desc_t* x, dls_state_t* dls);
void pad_mot_enable(pad_context_t* c, int on);
void pad_dls_enable(pad_context_t* c, int on);
int dls_decode(pad_group_t* group, dls_state_t* dls);
// Character set name of a DLS character set field.
const char* dls_charset_name(unsigned field);

int td_mot_parse(mot_state_t* s, uint32_t length, const uint8_t* group);
int mot_state_reset(mot_state_t* s);

// CRC-16 with polynomial 0x1021 over bytes, MSB first, from init; not complemented.
uint16_t pad_crc16_ccitt(const uint8_t* p, size_t n, uint16_t init);
// The first Layer II sync (top 12 bits set) in a buffer, or null.
const uint8_t* mp2_find_sync(const uint8_t* p, size_t n);

// ---- Helpers offered beyond what the frame path uses ----
// Writes each byte as "0x%02X, " and then a newline; the second from the last byte back.
void pad_hex_dump(const uint8_t* p, size_t n);
void pad_hex_dump_reverse(const uint8_t* p, size_t n);
// The lowest n bits of v in reverse order.
uint32_t pad_bit_reverse(uint32_t v, int n);

// A table-driven CRC of up to 32 bits; the table comes from pad_crc_make_table
// (reflected tables for reflected input).
struct pad_crc_model_t {
  int width;
  const uint32_t* table;
  uint32_t init;
  uint32_t final_xor;
  uint32_t mask;
  bool reflect_in;
  bool reflect_out;
};
void pad_crc_make_table(int width, uint32_t poly, bool reflected, uint32_t table[256]);
uint32_t pad_crc_table(const pad_crc_model_t& m, const uint8_t* p, size_t n);
// A bitwise CRC of up to 32 bits, MSB first, over the first `bits` bits of p.
uint32_t pad_crc_bitwise(int width, uint32_t poly, uint32_t init, const uint8_t* p, size_t bits);
// CRC-8 with polynomial 0x1D from 0xFF: table-driven with final XOR 0xFF; over a
// bit string (whole bytes by table, the rest bit by bit), complemented; over
// whole bytes, complemented; over a bit string taken 32 bits at a time, as it is.
uint8_t pad_crc8_table(const uint8_t* p, size_t n);
uint8_t pad_crc8_bits(const uint8_t* p, size_t bits);
uint8_t pad_crc8_bytes(const uint8_t* p, size_t n);
uint8_t pad_crc8_bits32(const uint8_t* p, size_t bits);

// MSB-first bit reader: a pointer, the cached byte and the bits left in it.
struct pad_bits_t {
  const uint8_t* p;  // next byte to load
  uint8_t cache;
  int left;
};
void pad_bits_init(pad_bits_t* b, const uint8_t* p);
uint32_t pad_bits_read(pad_bits_t* b, int n);  // n up to 32
void pad_bits_skip(pad_bits_t* b, size_t n);
// Bits taken by `later` since `earlier` (two readers over the same bytes).
size_t pad_bits_between(const pad_bits_t* earlier, const pad_bits_t* later);
// Bytes touched from `start` on, the partly read byte included.
size_t pad_bits_bytes(const pad_bits_t* b, const uint8_t* start);
