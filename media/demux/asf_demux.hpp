// ASF demultiplexer: header objects, fixed-size data packets split into
// payloads, video media objects reassembled, audio payloads handed through,
// seeking by the simple index or by a packet search. One file at a time: the
// context is reached through one module-wide pointer.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int {
  ASF_OK = 0,
  ASF_END = 1,
  ASF_ERR_SIZE = 2,  // header too large, private data out of range, object overflow
  ASF_ERR_READ = 4,
  ASF_ERR_SEEK = 16,
  ASF_ERR_NO_FILE_PROPS = 32,
  ASF_CUT = 64,
  ASF_NO_INDEX = 128,
  ASF_BEYOND = 512,
  ASF_ERR_PACKET_SIZE = 1024,
};

enum : int { ASF_KIND_AUDIO = 1, ASF_KIND_VIDEO = 2 };

constexpr uint32_t ASF_NO_VIDEO = 0x0FFFEEEE;
constexpr uint16_t ASF_NO_AUDIO = 0xFFEE;
constexpr uint32_t ASF_MAX_PRIVATE = 30;
constexpr int ASF_MAX_PAYLOADS = 64;
constexpr uint32_t ASF_INDEX_WINDOW = 2500;
constexpr uint32_t ASF_PENDING_AUDIO = 35000;
// The header and packet buffer lies this far into the context (the 32-byte
// boundary at or below byte 46,963); the fixed fields end before it.
constexpr uint32_t ASF_BUFFER_AT = 46963u & ~31u;

// (user, buffer, n, packet number) -> 0 when all n bytes came.
using asf_read_fn = int (*)(void* user, void* dst, uint32_t n, uint32_t packet);
// (user, absolute offset) -> 0 on success.
using asf_seek_fn = int (*)(void* user, uint64_t offset);

struct asf_video_desc_t {
  uint32_t width, height;
  uint32_t private_len;
  uint8_t private_data[ASF_MAX_PRIVATE];
  uint32_t fourcc;  // as the four bytes read little-endian
};

struct asf_audio_desc_t {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t sample_rate;
  uint32_t bytes_per_sec;
  uint16_t block_align;
  uint16_t options;
};

struct asf_payload_t {
  uint8_t stream;
  uint8_t object;
  uint8_t key;
  uint32_t time_ms;  // presentation time, preroll not yet removed
  uint32_t offset;   // into the media object
  uint32_t object_size;
  uint32_t length;
  uint32_t data_at;  // where the payload data starts in the packet buffer
};

struct asf_demux_t {
  asf_payload_t payloads[ASF_MAX_PAYLOADS];
  int payload_count;
  uint32_t send_time;
  // assembly
  uint8_t video_complete, audio_ready, have_object;
  uint32_t objects_started;
  uint32_t object_size, object_time, object_key;
  uint8_t object_number;
  uint32_t audio_taken;
  uint32_t audio_len, audio_time;
  uint32_t assembled, copied;
  // position: the packet being taken apart (payload_index > 0) or the next
  // one to read (payload_index 0)
  uint32_t packet;
  int payload_index;
  uint32_t pending_len, pending_time;
  // streams
  int video_stream, audio_stream;  // -1 until declared
  uint32_t packet_size;
  int64_t packet_count;  // -1 for a broadcast file
  uint32_t duration_ms, preroll_ms;
  asf_read_fn read;
  asf_seek_fn seek;
  void* user;
  uint64_t first_packet, index_offset, file_size;
  uint32_t packets_parsed;  // packets read and parsed since the open (reads and seeks)
  // index cache
  uint32_t index_packets[ASF_INDEX_WINDOW];
  uint32_t index_entries, window_first, window_end, index_interval_ms;
  uint32_t max_header;
  uint8_t pending[ASF_PENDING_AUDIO];
  uint8_t* buffer;  // header and packet buffer at ASF_BUFFER_AT, max_header bytes
};
static_assert(sizeof(asf_demux_t) <= ASF_BUFFER_AT, "the fixed fields end before the packet buffer");

size_t asf_demux_context_size(uint32_t max_header);
void asf_demux_init(asf_demux_t* c, asf_read_fn read, asf_seek_fn seek, void* user);
int asf_demux_open(asf_video_desc_t* video, asf_audio_desc_t* audio, uint32_t* duration_ms, uint32_t* interval_ms);
int asf_demux_read(uint8_t* dst, uint32_t capacity, uint32_t* length, uint32_t* time_ms, uint8_t* key, int* kind);
// index_mode: the simple index entry of *ms, read in key-frame mode.
// Otherwise a walk from the packet its time suggests (packet count x ms /
// duration), a packet at a time: back while the objects start after *ms, on
// while they start before it.
int asf_demux_seek(uint32_t* ms, int index_mode);
uint32_t asf_div10000(uint64_t hundred_ns);
