// One open media file, the container readers' record, the 4 MiB read-ahead
// ring and the words the engine shares with the readers, parsers and codec
// plug-ins. Words that one thread writes and another reads are std::atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/coproc_abi.hpp"

// ---------------------------------------------------------------------------
// media_object_t: one open media file. The engine clears it, copies the path and
// type code in; the readers and parsers fill the rest.
struct media_object_t {
    int32_t handle;             // disk-file-layer handle slot of the open file
    char path[512];             // NUL-terminated, beginning "/mnt/hdd" for files
    uint64_t file_size;
    uint8_t type;               // ftype_t
    int32_t bit_rate;           // bit/s, audio and video together
    int32_t duration;           // seconds
    int32_t largest_chunk;      // AVI suggested buffer size, 0 when none
    int32_t video_format;       // format_id_t
    char video_codec[256];
    double frame_rate;
    int32_t width;
    int32_t height;
    int16_t picture_depth;
    int32_t audio_format;       // format_id_t
    char audio_codec[256];
    int16_t channels;           // for MPEG audio the mode code (1 mono .. 4 dual)
    char channel_mode[30];
    int32_t sample_rate;
    int32_t audio_bit_rate;     // bit/s
    char rate_mode[4];          // "VBR" or "CBR"
    int16_t bits_per_sample;    // 8 makes the feeder widen samples to 16 bits
    int16_t audio_track;        // selected, 0-based
    int16_t audio_track_count;  // 0: no audio
    int16_t subtitle_streams;
    uint64_t stream_samples;    // total samples of the audio stream (FLAC STREAMINFO)
    int32_t priv_size;
    void* priv;                 // the reader's or parser's own record
};

// ---------------------------------------------------------------------------
// stream_reader_t: one container reader, registered once and found by type code.
struct stream_reader_t {
    int32_t types[8];  // ftype_t codes, 0 for an empty entry
    // (media, 512, pointer to the engine's end-of-file flag) -> <0 failure, else 0 or a warning
    int (*open)(media_object_t* m, int arg, void* eof_flag);
    // fills at most the descriptor's length; out kind 1 video, 2 audio, 3 subtitle, 0 nothing.
    // 3 at the end of the stream, negative on failure (broadcast: -2 lost, -3 reopen audio)
    int (*read)(media_object_t* m, dec_buffer_t* buf, int* kind);
    // in/out position in ms; negative on failure
    int (*seek)(media_object_t* m, uint32_t* ms);
    int (*close)(media_object_t* m);
    stream_reader_t* next;  // registry link
};

// ---------------------------------------------------------------------------
// readahead_ring_t: the 4 MiB read-ahead ring. The engine fills it from the
// file (the tuner pump for live broadcast); the readers take from it.
constexpr uint32_t RING_SIZE = 0x400000;
constexpr uint32_t RING_FULL_MARK = 0x3ff000;
constexpr uint32_t RING_WAKE_MARK = 0x180000;
constexpr uint32_t RING_THRESHOLD_DEFAULT = 0x80000;

struct readahead_ring_t {
    uint8_t* data;                     // RING_SIZE bytes
    std::atomic<uint32_t> chunk;       // bytes read per step: 512 after open, 4096 after pre-feed
    std::atomic<uint32_t> rd;          // read offset
    std::atomic<uint32_t> wr;          // write offset
    std::atomic<uint32_t> avail;       // bytes available
    std::atomic<int32_t> idle;         // found full; filling waits for the threshold
    std::atomic<int32_t> end;          // the file was read to its end
    std::atomic<int32_t> disk_managed; // only then the ring powers the disk
    std::atomic<int32_t> disk_wake;    // a later refill may find the disk asleep
    std::atomic<uint32_t> threshold;   // 0x80000 unless PreReadDataMin says otherwise
    std::atomic<int32_t> image_busy;   // set by the image decoder
    std::atomic<int32_t> type;         // type code of the open media
    std::atomic<uint32_t> generation;  // counts the resets; a block read across one is not committed
};

// The file callbacks readers use (hdd_read, hdd_lseek, hdd_close).
struct engine_file_ops_t {
    int (*read)(int handle, void* buf, int len);
    int (*seek)(int handle, int offset, int whence);
    int (*close)(int handle);
    int whence_set, whence_cur, whence_end;  // 0, 1, 2
};

// ---------------------------------------------------------------------------
// engine_shared_t: the words the players read and write directly.
struct engine_shared_t {
    std::atomic<int32_t> duration_s;
    std::atomic<int32_t> position_s;
    std::atomic<int32_t> position_ms;
    std::atomic<int32_t> open_progress;   // 0..100
    std::atomic<int32_t> abort;           // make an open or trick loop give up
    std::atomic<int32_t> trick_dir;       // -1 backward, else forward
    char path[512];                       // written by the player before 1301/1309/1341
    char shot_path[512];                  // screenshot path (5040)
    std::atomic<int32_t> ab_a_s;          // A-B repeat: A point (s)
    std::atomic<int32_t> ab_b_s;          // B point (s)
    std::atomic<int32_t> ab_state;        // 2 while A-B repeat runs
    std::atomic<int32_t> output_delay_ms; // subtracted from subtitle start times
};

// ---------------------------------------------------------------------------
// The engine's words that the readers, parsers and plug-ins use (engine thread),
// defined in media_words.cpp.
extern engine_shared_t engine_shared;
extern readahead_ring_t engine_ring;
extern engine_file_ops_t engine_file_ops;
extern audio_format_t engine_audio_fmt;   // its kind word is the engine's audio kind
extern video_config_t engine_video_cfg;   // its kind word is the engine's video kind
extern dec_buffer_t engine_audio_desc;    // the audio buffer taken this turn
extern dec_buffer_t engine_video_desc;    // the video buffer taken this turn
extern dec_buffer_t* engine_cur_desc;     // the descriptor handed to the reader's read
extern media_object_t engine_media;       // the engine's one media object
extern std::atomic<int32_t> engine_sw_audio_mode;  // 0 video types, 1, 2 Ogg, 3 WAV/FLAC
// The broadcast wait flag: set by the play-time reader while the source is
// live reception (no file) and its sound has not come yet; cleared when it
// comes and at every pre-feed. The BSAC plug-in trims its frames' tails then.
extern std::atomic<int32_t> engine_live_wait;
// The file-source flag: 1 while the media opened is a file, 0 for live
// reception (the broadcast pseudo paths); set by the engine's open.
extern std::atomic<int32_t> engine_file_source;
