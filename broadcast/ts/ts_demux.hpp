// MPEG-2 transport-stream demultiplexer with the MPEG-4 systems layer of T-DMB:
// packets, PID filter, sections, program tables, object descriptors, SL
// packets and access units. All state lives in one caller-allocated block.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int {
  TS_OK = 0,
  TS_ERR_READ = 0x8100,
  TS_ERR_NO_PAT = 0x8200,
  TS_ERR_NO_PROGRAM = 0x8400,
  TS_ERR_CONTEXT = 0x8800,
  TS_ERR_PAYLOAD = 0x9000,
  TS_ERR_TOO_BIG = 0xa000,
  TS_ERR_FIRST_READ = 5,
};

// Results of ts_read_packet.
enum : int {
  TSP_PAYLOAD = 0,
  TSP_NOT_FILTERED = 1,
  TSP_NO_PAYLOAD = 2,
  TSP_REPEAT = 3,
  TSP_BUDGET = 4,
  TSP_READ_FAIL = 5,
};

constexpr uint32_t TS_CONTEXT_SIZE = 316976;
constexpr uint16_t TS_NO_PID = 8191;
constexpr int TS_MAX_ES = 8;
constexpr int TS_MAX_FILTER = 16;
constexpr uint32_t TS_SIDE_SIZE = 300000;
constexpr int TS_MAX_QUEUED = 63;

struct ts_demux_t;
using ts_read_cb_t = int (*)(ts_demux_t* ctx, void* buf, uint32_t n);
using ts_seek_cb_t = int (*)(ts_demux_t* ctx, uint64_t offset);

struct ts_program_t {
  uint16_t number;
  uint16_t pmt_pid;
};

struct ts_track_info_t {
  uint16_t video_pid;
  uint32_t video_coding;  // 0 none, 1 MPEG-1, 2 MPEG-2, 3 MPEG-4 visual, 4 H.264, 5 AVC parameter sets
  uint8_t video_present;
  uint32_t width, height;
  uint16_t audio_pid;
  uint32_t audio_coding;  // 0 none, 1 MPEG-1, 2 MPEG-2, 3 ADTS, 4 LATM, 5 AAC LC, 6 ER BSAC, 7 AC-3, else object type
  uint8_t audio_present;
  uint8_t channels;
  uint16_t raw_aac;
  uint32_t sample_rate;
  uint32_t bit_rate;
};
static_assert(sizeof(ts_track_info_t) == 40);

// A stamp of more than 32 bits as the context keeps it: high and low words.
struct ts_stamp32_t {
  uint32_t high, low;
};
inline ts_stamp32_t ts_stamp32(uint64_t v) { return {uint32_t(v >> 32), uint32_t(v)}; }
inline uint64_t ts_stamp64(ts_stamp32_t s) { return uint64_t(s.high) << 32 | s.low; }

// MSB-first reader over the bytes from `rd` to `end`; a read past the end
// gives zero bits and sets *over.
struct ts_bit_reader_t {
  uint32_t consumed;   // bits consumed
  uint8_t left;        // bits left in `current`
  uint8_t current;
  const uint8_t* rd;   // the next byte to load
  const uint8_t* end;
  void start(const uint8_t* p, uint32_t n) {
    consumed = 0;
    left = 0;
    current = 0;
    rd = p;
    end = p + n;
  }
  uint32_t get(unsigned k, bool* over) {
    uint32_t v = 0;
    for (unsigned i = 0; i < k; ++i) {
      if (left == 0) {
        if (rd == end) {
          *over = true;
          v <<= 1;
          continue;
        }
        current = *rd++;
        left = 8;
      }
      --left;
      v = (v << 1) | ((current >> left) & 1u);
      ++consumed;
    }
    return v;
  }
  uint64_t get64(unsigned k, bool* over) {
    if (k <= 32) return get(k, over);
    uint64_t hi = get(k - 32, over);
    return hi << 32 | get(32, over);
  }
};

struct ts_sl_t {
  uint8_t use_au_start, au_start, use_au_end, au_end, use_rap, rap, rau_only, use_padding, padding, padding_bits;
  uint8_t use_ts, dts_flag;
  ts_stamp32_t dts;
  uint8_t cts_flag;
  ts_stamp32_t cts;
  uint8_t use_idle, idle, duration_flag;
  uint32_t ts_resolution, ocr_resolution;
  uint8_t ts_length, ocr_length, ocr_flag;
  ts_stamp32_t ocr;
  uint8_t au_length_bits;
  uint32_t au_length;
  uint8_t ib_length, ib_flag;
  uint32_t instant_bitrate;
  uint8_t dp_length, dp_flag;
  uint32_t dp;
  uint8_t au_seq_length;
  uint32_t au_seq;
  uint8_t pkt_seq_length;
  uint32_t pkt_seq;
  uint32_t time_scale;
  uint16_t au_duration, cu_duration;
};

struct ts_es_t {
  uint16_t es_id;
  uint8_t oti;
  uint8_t m4_type;
  ts_sl_t sl;
  ts_sl_t sl_saved;
  uint8_t sl_buf[376];
  uint32_t sl_len;
  uint16_t pid;
  uint8_t stream_type;
  // In the spare byte: AVC parameter sets still to go before the next video
  // unit. Cleared with their length once put, the sets would be gone for the
  // first video unit after the selection's rewind (its sound probe reads the
  // pictures before the first sound unit) or after a seek, and the decoder
  // would be given pictures it cannot decode until the stream repeated its
  // sets, which a stream carrying them only in its configuration never does.
  uint8_t ps_pending;
  uint8_t saved_pkt[188];
  uint8_t saved_len;
  // MPEG-1/2 video: the start of the next picture, cut off the unit before it.
  // A cut is looked for in each packet's payload as it comes, with 3 bytes of
  // the data before it, so what is carried never exceeds 3 + 184 bytes.
  uint8_t carry[188];
  uint8_t carry_len;
  uint8_t pts_present;
  ts_stamp32_t pts;
  uint8_t dts_present;
  ts_stamp32_t dts;
  uint8_t pes_id;
  uint8_t pes_align;  // the data_alignment_indicator of the PES packet being taken in
  int32_t pes_left;  // -1: up to the next PES packet; 0 also when no PES packet is being taken in
  uint32_t taken;
  uint8_t skip_pending;
  uint32_t skip;     // header bytes, or an AVC unit's length field, still to skip
  // the first bytes of a PES packet whose header length is not among them,
  // kept to be read with the stream's next packet
  uint8_t head[8];
  uint8_t head_len;
  uint8_t audio_cfg;
  uint16_t channel_cfg;
  uint32_t rate_or_lsize;   // audio: sample rate; AVC: lengthSizeMinusOne
  uint32_t bitrate_or_pslen;  // AC-3: kbit/s; AVC: bytes of parameter sets
  // audio: the audio kind code; AVC: the parameter sets, each behind 00 00 00 01
  union {
    uint32_t audio_kind;
    uint8_t ps[64];
  };
};

struct ts_filter_t {
  uint16_t pid;
  uint8_t used;
  uint8_t cc;  // 0xFF: no packet seen yet
  uint32_t errors;
};

struct ts_demux_t {
  uint8_t program_count;
  uint8_t capacity;
  ts_program_t programs[255];
  uint8_t time_mode;
  uint32_t sel_mode, sel_param;
  uint16_t tsid;
  uint32_t packet_counter;
  uint8_t sync_offset;  // where the last packet starts in pkt (below 188)
  // One packet of the longest stride (204) and the bytes read behind it to
  // re-align a packet found up to 187 bytes in: 376 bytes would be overrun
  // when a 204-byte packet is found off its start.
  uint8_t pkt[412];
  uint8_t payload_len;
  uint8_t extra;
  ts_filter_t filter[TS_MAX_FILTER];
  uint16_t filter_count;
  ts_track_info_t track;
  ts_es_t es[TS_MAX_ES];
  uint8_t es_count;
  uint8_t od_idx, scene_idx, audio_idx, video_idx, spare_idx;
  uint8_t section[4096];
  uint16_t sec_len;
  uint32_t sec_held;
  uint8_t last_sec_num;
  int8_t sec_num;
  uint8_t sec_complete;
  uint16_t network_pid;
  // access units
  uint32_t saved_a, saved_v;
  uint8_t cur;          // 0 audio, 1 video
  uint8_t* side_buf;    // the side buffer at the end of the context
  uint32_t side_bytes;
  uint8_t side_pending;
  uint32_t queued;
  uint32_t unit_end[TS_MAX_QUEUED];
  uint8_t q_ts_present[TS_MAX_QUEUED + 1];
  // per queued unit, the data_alignment_indicator of its PES header, which a
  // unit handed from the queue reports as one read directly does
  uint8_t q_align[TS_MAX_QUEUED + 1];
  ts_stamp32_t q_ts[TS_MAX_QUEUED + 1];
  ts_bit_reader_t bits;
  ts_read_cb_t read;
  ts_seek_cb_t seek;
  uint8_t side[TS_SIDE_SIZE];
};
static_assert(sizeof(ts_demux_t) <= TS_CONTEXT_SIZE);

uint32_t ts_context_size();
int ts_open(ts_demux_t* c, uint32_t size, ts_read_cb_t read, ts_seek_cb_t seek, uint8_t* capacity,
            ts_program_t* list, uint8_t time_mode);
struct ts_adapt_flags_t {
  uint8_t discontinuity, random_access, es_priority;
};
// Reads the next packet into `packet` (the context's packet buffer; room for
// a packet with its extra bytes and the bytes read to re-align it). The packet
// starts at *sync_offset; its payload is its last *payload_len bytes
// (ts_packet_payload).
int ts_read_packet(ts_demux_t* c, uint16_t* pid, uint8_t* pusi, uint8_t* packet, uint8_t* sync_offset,
                   uint8_t* payload_len, int adapt_mode, ts_adapt_flags_t* flags, bool budget_on, uint32_t budget);
inline const uint8_t* ts_packet_payload(const uint8_t* packet, uint8_t sync_offset, uint8_t payload_len) {
  return packet + sync_offset + 188 - payload_len;
}
int ts_set_pids(ts_demux_t* c, uint32_t pids);

// PID filter
void ts_filter_add(ts_demux_t* c, uint16_t pid);
void ts_filter_remove(ts_demux_t* c, uint16_t pid);
ts_filter_t* ts_filter_find(ts_demux_t* c, uint16_t pid);
uint32_t ts_filter_take_errors(ts_demux_t* c, uint16_t pid);  // read and clear
bool ts_filter_test(ts_demux_t* c, uint16_t pid);
uint8_t ts_filter_cc(ts_demux_t* c, uint16_t pid);  // 0xFF: no packet seen yet, or no such PID
void ts_filter_set_cc(ts_demux_t* c, uint16_t pid, uint8_t cc);
uint32_t ts_filter_errors(ts_demux_t* c, uint16_t pid);
void ts_filter_clear_errors(ts_demux_t* c, uint16_t pid);
void ts_filter_raise_errors(ts_demux_t* c, uint16_t pid);

// Section assembly and tables (handler returns 0 when it accepts the section).
using ts_section_handler_t = int (*)(ts_demux_t* c);
void ts_section_reset(ts_demux_t* c);
void ts_section_feed(ts_demux_t* c, const uint8_t* p, uint32_t n, uint8_t pusi, uint8_t table_id,
                     ts_section_handler_t handler);
int ts_pat_handler(ts_demux_t* c);
int ts_pmt_handler(ts_demux_t* c);
int ts_od_handler(ts_demux_t* c);

// MPEG-4 systems
uint32_t ts_parse_iod(ts_demux_t* c, const uint8_t* p, uint32_t n);
uint32_t ts_parse_es_desc(ts_demux_t* c, const uint8_t* p, uint32_t n);
// An object descriptor update command (tag 1) with the object descriptors it
// holds, and one object descriptor (tag 1) with its ES descriptors.
uint32_t ts_parse_od_update(ts_demux_t* c, const uint8_t* p, uint32_t n);
uint32_t ts_parse_od(ts_demux_t* c, const uint8_t* p, uint32_t n);
// A decoder configuration descriptor (tag 4) for the stream of es_id (a record
// is added for a stream not yet known), with its decoder specific information
// (tag 5), read by the record's stream type and object type.
uint32_t ts_parse_dec_config(ts_demux_t* c, uint16_t es_id, const uint8_t* p, uint32_t n);
uint32_t ts_parse_dec_specific(ts_es_t* r, const uint8_t* p, uint32_t n);
uint32_t ts_parse_sl_config(ts_sl_t* sl, const uint8_t* p, uint32_t n);
// Parses an SL packet header with the bit reader given (the context's), or a
// reader of its own; returns its length in bytes, or n with *complete false
// when it runs past the bytes given.
uint32_t ts_parse_sl_header(ts_sl_t* sl, ts_bit_reader_t* b, const uint8_t* p, uint32_t n, bool* complete);
uint32_t ts_parse_sl_header(ts_sl_t* sl, const uint8_t* p, uint32_t n, bool* complete);
ts_es_t* ts_es_find(ts_demux_t* c, uint16_t es_id);

int ts_select_program(ts_demux_t* c, uint32_t mode, uint32_t param, ts_track_info_t* out);
void ts_au_reset(ts_demux_t* c);
int ts_read_access_unit(ts_demux_t* c, uint8_t* buf, uint32_t* len, uint8_t* dts_present, uint32_t* dts_ms,
                        uint8_t* ts_present, uint32_t* ts_ms, uint8_t* stream, uint8_t* align, uint32_t* damage);
// Difference of two raw stamps of the last unit's clock in ms, modulo its wrap;
// negative values (a stamp before the base) come back as -1.
int64_t ts_stamp_diff_ms(uint64_t later, uint64_t earlier, uint32_t resolution, uint8_t bits);
// PTS/DTS of 5 bytes with marker bits (33 bits).
uint64_t ts_read_pts(const uint8_t* p);
