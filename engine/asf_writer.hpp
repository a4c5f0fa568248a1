// The ASF writer of video recordings: a header with one MP3 audio stream
// (stream 1) and one MPEG-4 video stream (stream 2), a data object of
// fixed-size packets and a simple index of key frames. It writes through two
// callbacks and knows nothing of files.
#pragma once
#include <cstddef>
#include <cstdint>

// Callbacks: write returns 0 when all bytes went out, non-zero otherwise; seek
// moves to an offset from the start of the output.
using asf_write_cb = int (*)(const void* data, uint32_t length);
using asf_seek_cb = int (*)(uint64_t offset);

// The audio description (WAVEFORMATEX essentials). Tag 0xFFEE means no audio.
struct asf_audio_desc_t {
    uint16_t format_tag;
    uint16_t channels;
    uint32_t sample_rate;
    uint32_t bytes_per_sec;
};
constexpr uint16_t ASF_NO_AUDIO_TAG = 0xFFEE;

constexpr uint32_t ASF_CODEC_DATA_MAX = 18;
struct asf_video_desc_t {
    uint32_t width;
    uint32_t height;
    uint32_t codec_len;  // bytes of codec_data used (at most ASF_CODEC_DATA_MAX)
    uint8_t codec_data[ASF_CODEC_DATA_MAX];
    char fourcc[4];
};

// One simple-index entry while recording.
struct asf_index_entry_t {
    uint32_t time_ms;       // presentation time (time + preroll)
    uint32_t first_packet;
    uint16_t packet_count;
    uint8_t in_use;
    uint8_t pad;
};

// Results of the payload calls.
enum : int {
    ASF_OK = 0,
    ASF_NO_AUDIO_STREAM = 2,
    ASF_FAILED = 8,
    ASF_AUDIO_TOO_LONG = 64,
    ASF_NO_INDEX = 128,
};

// The writer's state. It lives at the start of the work area; the packet
// buffer and the index entries follow it there (asf_work_size).
struct asf_writer_t {
    uint64_t packet_count;
    uint32_t first_time, last_time;
    uint32_t fill;
    uint32_t preroll;
    uint32_t send_time;
    uint32_t video_objects, audio_objects;
    int32_t failed;
    uint32_t payloads;
    char fourcc[4];
    asf_audio_desc_t audio;
    uint32_t audio_props_size, codec_list_size, video_props_size;
    uint32_t header_size;
    uint32_t header_objects;
    // index
    int32_t index_on;
    uint32_t index_capacity;
    uint32_t index_interval;
    uint32_t next_boundary;
    uint32_t current_entry;
    uint32_t index_written;  // entries of the written simple index, 0 when none
    asf_write_cb write;
    asf_seek_cb seek;
    uint32_t packet_size;
    uint8_t* packet;
    asf_index_entry_t* entries;
    // checkpoints (asf_set_checkpoints): the header rewritten every so many packets
    uint32_t checkpoint_packets;
    const asf_video_desc_t* checkpoint_video;
};

// Bytes of a work area for one packet, the index entries and the state.
size_t asf_work_size(uint32_t packet_size, uint32_t entries, int, int);
// Prepares the writer in `work` (asf_work_size bytes for the packet size and
// the index capacity that asf_set_index will get) and returns it.
asf_writer_t* asf_writer_place(void* work, uint32_t packet_size);
void asf_writer_init(asf_writer_t* w, asf_write_cb write, asf_seek_cb seek, const asf_audio_desc_t* audio,
                     const char fourcc[4], uint32_t packet_size, uint32_t preroll_ms);
void asf_set_index(asf_writer_t* w, uint32_t capacity, uint32_t interval_ms);
int asf_write_header(asf_writer_t* w, const asf_video_desc_t* video, const asf_audio_desc_t* audio, int open_flag,
                     uint32_t max_bitrate);
int asf_write_video(asf_writer_t* w, const uint8_t* data, uint32_t length, uint32_t time_ms, int key);
int asf_write_audio(asf_writer_t* w, const uint8_t* data, uint32_t length, uint32_t time_ms);
int asf_write_index(asf_writer_t* w);
int asf_flush_packet(asf_writer_t* w);
// Every `packets` packets the header is rewritten with the sizes and the
// duration so far (as a finished file without an index), so a file cut off by
// a power loss still tells its length and where its data ends. `video` must
// outlive the writer; 0 packets switches it off.
void asf_set_checkpoints(asf_writer_t* w, uint32_t packets, const asf_video_desc_t* video);
// Writes the header again over the first one (as asf_write_header with the
// flag and rate given), then moves the output back to the end of the data.
// Payloads waiting in the packet are flushed first. ASF_OK or ASF_FAILED.
int asf_rewrite_header(asf_writer_t* w, const asf_video_desc_t* video, int open_flag, uint32_t max_bitrate);
uint64_t asf_ms_to_100ns(uint64_t ms);
// The file size the final header reports (header, data object, index).
uint64_t asf_file_size(const asf_writer_t* w, uint32_t codec_len);

// A file this writer was making when it was cut off (a power loss, a crash):
// its header may tell the length of an earlier checkpoint, or none. The
// mending reads the file through `read` (0 when all `length` bytes at `offset`
// came), makes the File Properties and Data objects tell the whole packets on
// disk (their count, the file size, the play and send durations from the
// packets' time stamps), writes the header back through `write_at` (0 on
// success) and gives in *keep_size the size the file must be cut to (a packet
// written in part is dropped). Returns 1 when it mended the header, 0 when the
// file is whole already (its index is written), -1 when it is not a file of
// this writer or could not be read or written, ASF_MEND_NOTHING_PLAYABLE
// (nothing written) when the file was cut before its first whole picture.
// A picture written in part is dropped with the packets after it.
constexpr int ASF_MEND_NOTHING_PLAYABLE = 2;
using asf_read_at_cb = int (*)(void* ctx, uint64_t offset, void* data, uint32_t length);
using asf_write_at_cb = int (*)(void* ctx, uint64_t offset, const void* data, uint32_t length);
int asf_mend_cut_file(asf_read_at_cb read, asf_write_at_cb write_at, void* ctx, uint64_t file_size,
                      uint64_t* keep_size);
