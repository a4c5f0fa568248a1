// MPEG program-stream demultiplexer: PES packets sorted into a video queue and
// an audio queue with their time stamps; pictures handed out whole, audio in
// pieces; duration from the first and last time stamps; seeking by an
// estimated byte position refined by a scan for an intra picture. All state is
// module-wide: one program stream at a time. It prints short trace lines to
// standard output.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t MP2_workAreaSize = 0x20000;
constexpr uint32_t MP2_VIDEO_QUEUE = 2000000;
constexpr uint32_t MP2_AUDIO_QUEUE = 409600;
constexpr uint32_t MP2_VIDEO_RESERVE = 200000;
constexpr uint32_t MP2_AUDIO_RESERVE = 40960;
constexpr uint32_t MP2_TIME_ENTRIES = 2048;

enum : int {
  MP2_OK = 0,
  MP2_END = 1,
  MP2_BUSY = 2,  // no picture or sound now: the other queue is full
  MP2_VIDEO_FULL = 3,
  MP2_AUDIO_FULL = 4,
  MP2_MISSING = 5,
  MP2_BAD_STATE = 6,
};

enum : int { MP2_STREAM_UNKNOWN = 0, MP2_STREAM_PS1 = 1, MP2_STREAM_PS2 = 2, MP2_STREAM_VIDEO = 4 };
enum : int { MP2_AUDIO_NONE = 0, MP2_AUDIO_AC3 = 1, MP2_AUDIO_MPA = 2, MP2_AUDIO_MP3 = 3, MP2_AUDIO_LPCM = 4 };

struct MP2_streamInfo {
  uint32_t duration_ms;
  uint32_t video_type;  // 0 none, 1 MPEG-1, 2 MPEG-2
  uint16_t width, height;
  uint32_t aspect;
  uint32_t pulldown;
  uint32_t audio_type;
  uint32_t audio_bytes_per_sec;
  uint32_t sample_rate;
  uint32_t channels;
};

// Time stamps of one queue: the 33-bit stamp (its top bit as a flag word and
// its low 32 bits) and the queue byte count from which it applies, counted by
// the table's running count of the bytes put in its queue since the queue was
// last emptied.
struct MP2_timeTable {
  struct entry_t {
    uint32_t high;
    uint32_t low;
    uint64_t bytes;
  };
  entry_t entry[MP2_TIME_ENTRIES];
  int write;
  int read;  // -1 when empty
  uint64_t count;  // bytes put in the queue
};

using MP2_readFn = int (*)(void* buf, int n);            // bytes read, 0 at the end
// The position reached, -1 when the seek failed.
using MP2_seekFn = int64_t (*)(int64_t offset, int whence);
using MP2_tellFn = int64_t (*)();
using MP2_levelFn = void (*)(int video_percent, int audio_percent);

// The queues belong to the caller and last until the next open; a queue given
// as nullptr: that stream is not queued (its packets are ignored).
int MP2_open(uint8_t* work, uint8_t* video_queue, uint32_t video_size, uint32_t prefill, uint8_t* audio_queue,
             uint32_t audio_size, MP2_readFn read, MP2_seekFn seek, MP2_tellFn tell, MP2_levelFn level,
             MP2_streamInfo* info, int64_t file_size);
int MP2_demuxStep();
int MP2_getVideoFrame(uint8_t** address, uint32_t* size, uint32_t* decode_ms, uint32_t* display_ms, int whole,
                      int consume, int* intra);
int MP2_getAudioFrame(uint8_t* dst, uint32_t* length, uint32_t* time_ms);
int MP2_seek(uint32_t* ms);
int MP2_getVideoQueueLevel(uint32_t* bytes);
int MP2_getAudioQueueLevel(uint32_t* bytes);
int MP2_checkVideoQueueWrap();
int MP2_checkAudioQueueWrap();
// Offset of the first picture start code (or of a sequence header followed by
// a picture); intra set for an I picture; -1 when none.
int MP2_findVideoStartCode(const uint8_t* buf, uint32_t len, int* intra);
// Moves the video read position on by a picture handed out without consuming it.
void MP2_consumeVideo(uint32_t size);

// The frame_rate_code of the sequence header.
unsigned MP2_frameRateCode();
// Bytes of the video queue the picture search has looked at since the open
// (for tests: the search looks at each byte about once).
uint64_t MP2_searchedBytes();
// The average distance of intra pictures the open measured (0 ms: too few).
uint32_t MP2_intraIntervalMs();
uint32_t MP2_intraIntervalBytes();
// Puts a queue's read and write positions where they are given (tests: a
// queue broken by its caller); audio 0 the video queue, 1 the audio queue.
void MP2_setQueuePositions(int audio, uint32_t read, uint32_t write);
// The time tables (tests): audio 0 the video table, 1 the audio table.
const MP2_timeTable* MP2_timeTableOf(int audio);

uint32_t MP2_ptsToMs(uint64_t pts);
uint64_t MP2_msToPts(uint32_t ms);
uint64_t MP2_mul64(uint64_t a, uint64_t b);
uint64_t MP2_div64(uint64_t a, uint64_t b);  // 0 for b = 0
uint64_t MP2_add64(uint64_t a, uint64_t b);
// a - b modulo 2^33.
uint64_t MP2_ptsSub(uint64_t a, uint64_t b);
