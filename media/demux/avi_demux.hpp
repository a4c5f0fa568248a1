// AVI demultiplexer: the RIFF structure, a key-frame index and the "movi" data
// cut into stream chunks with time stamps. It reads only through two callbacks.
#pragma once
#include <cstddef>
#include <cstdint>

// Result bits.
enum : int {
  AVI_OK = 0,
  AVI_ERR_READ = 1,
  AVI_ERR_SEEK = 4,
  AVI_END = 8,
  AVI_ERR_STRUCTURE = 16,
  AVI_TRUNCATED = 32,
  AVI_ERR_TOO_LARGE = 64,
  AVI_NO_INDEX = 256,
  AVI_INDEX_FULL = 512,
};

enum : int { AVI_KIND_VIDEO = 0, AVI_KIND_AUDIO = 1, AVI_KIND_SUBTITLE = 2 };

constexpr int AVI_MAX_VIDEO = 2;
constexpr int AVI_MAX_AUDIO = 8;
constexpr int AVI_MAX_SUBTITLE = 8;
constexpr uint32_t AVI_SCRATCH = 8192;
constexpr uint8_t AVI_NONE = 255;
constexpr uint16_t AVI_TAG_NONE = 0xFFFE;

// (user, destination, n) -> 0 when all n bytes came.
using avi_read_fn = int (*)(void* user, void* dst, uint32_t n);
// (user, absolute file offset) -> 0 on success.
using avi_seek_fn = int (*)(void* user, uint64_t offset);

struct avi_index_entry_t {
  uint32_t offset;  // as stored in "idx1"
  uint32_t kind;    // bit 31 video, 30 audio, 29 key frame, 0..28 video frame number
  uint32_t audio_chunks;
  uint32_t audio_bytes;
};
static_assert(sizeof(avi_index_entry_t) == 16);

constexpr uint32_t AVI_ENTRY_VIDEO = 1u << 31;
constexpr uint32_t AVI_ENTRY_AUDIO = 1u << 30;
constexpr uint32_t AVI_ENTRY_KEY = 1u << 29;
constexpr uint32_t AVI_ENTRY_FRAME = (1u << 29) - 1;

struct avi_video_entry_t {
  uint32_t fourcc;  // compression code, as the four bytes read little-endian
  uint32_t rate;
  uint32_t scale;
  uint32_t size;  // width in the low 16 bits, height in the high 16 bits
  uint32_t frames;
};

struct avi_video_list_t {
  uint32_t count;
  avi_video_entry_t v[AVI_MAX_VIDEO];
};

struct avi_audio_track_t {
  uint32_t tag;
  uint32_t sample_rate;
  uint32_t bytes_per_sec;
  uint16_t channels;
  uint16_t block_align;
  uint16_t one;
  uint16_t pad;
};
static_assert(sizeof(avi_audio_track_t) == 20);

struct avi_audio_list_t {
  uint32_t count;
  avi_audio_track_t t[AVI_MAX_AUDIO];
};

struct avi_demux_t {
  uint8_t scratch[AVI_SCRATCH];
  avi_index_entry_t* index;
  uint32_t index_capacity;
  avi_read_fn read;
  avi_seek_fn seek;
  void* user;
  uint32_t video_id[AVI_MAX_VIDEO];
  uint32_t audio_id[AVI_MAX_AUDIO];
  uint32_t subtitle_id[AVI_MAX_SUBTITLE];
  uint64_t data_base;  // file offset of the "movi" list type word
  uint8_t absolute;    // index offsets are file offsets
  uint64_t data_end;
  uint64_t read_pos;  // relative to the data base
  uint32_t entries;
  int32_t cursor;  // index entry, or -1
  uint32_t cursor_ms;
  uint32_t video_start[AVI_MAX_VIDEO];
  uint32_t video_frame[AVI_MAX_VIDEO];
  uint32_t video_rate[AVI_MAX_VIDEO];
  uint32_t video_scale[AVI_MAX_VIDEO];
  uint32_t audio_seconds;
  uint32_t audio_rem;
  uint32_t audio_bps[AVI_MAX_AUDIO];
  uint32_t audio_chunk[AVI_MAX_AUDIO];
  uint32_t audio_rate[AVI_MAX_AUDIO];
  uint16_t audio_tag[AVI_MAX_AUDIO];
  uint8_t mp3_one_frame;
  uint8_t audio_count, video_count, subtitle_count;
  uint8_t sel_video, sel_audio, sel_subtitle;
  uint8_t selected;
  uint8_t audio_index;  // the index is of audio entries
  uint8_t pending;      // a chunk header was read ahead into pending_header
  uint8_t pending_header[8];
};

// Size of a context block with room for this many index entries.
size_t avi_demux_context_size(uint32_t entries);

int avi_demux_open(avi_demux_t* c, avi_read_fn read, avi_seek_fn seek, void* user, avi_video_list_t* video,
                   avi_audio_list_t* audio, uint32_t* subtitles, uint32_t index_capacity);
int avi_demux_select(avi_demux_t* c, int video, int audio, int subtitle, uint32_t* target_ms);
// Out kind: AVI_KIND_*.
int avi_demux_fetch(avi_demux_t* c, uint8_t* dst, uint32_t capacity, uint32_t* length, uint32_t* time_ms, uint8_t* key,
                    int* kind);
int avi_demux_seek(avi_demux_t* c, uint32_t* ms);

uint64_t avi_mul64(uint32_t a, uint32_t b);
// a / b, 0 when b is 0; saturates at 0xFFFFFFFF.
uint32_t avi_div64(uint64_t a, uint32_t b);
uint32_t avi_video_time(const avi_demux_t* c);
// The bit rate in kbit/s of the Layer III frame header at p (size bytes),
// when it is one and its sample rate is sample_rate, else 0; the size of such
// a frame of 1152 samples goes to *frame_bytes.
uint32_t avi_mp3_frame_kbps(const uint8_t* p, uint32_t size, uint32_t sample_rate, uint64_t* frame_bytes);
// Whether a stated byte rate is one an MP3 stream can have: 8 to 320 kbit/s.
bool avi_mp3_byte_rate_plausible(uint32_t bytes_per_sec);
