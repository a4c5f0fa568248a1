// Records shared between the playback engine, the stream readers, the media
// parsers, the codec plug-ins and the simulated coprocessor.
//
// Device records (dec_buffer_t, audio_format_t, video_config_t, display_config_t,
// eq_record_t, clock_rec_t ...) have a fixed layout checked by static_assert.
// Words that one thread writes and another reads are std::atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Command and notification codes (engine_cmd_t / engine_note_t). The command
// codes double as the engine's state words.
enum engine_cmd_t : int32_t {
    ENG_CMD_OPEN = 1301,          // open the shared path and play from the start
    ENG_CMD_PLAY = 1302,          // playing (one feeding turn per loop)
    ENG_CMD_PAUSE = 1303,
    ENG_CMD_STOP = 1306,
    ENG_CMD_RESTART = 1307,
    ENG_CMD_REOPEN = 1309,        // reopen and play from the shared position
    ENG_CMD_START_OPENED = 1310,
    ENG_CMD_EXIT = 1312,
    ENG_CMD_JUMP_FWD = 1321,
    ENG_CMD_JUMP_BACK = 1322,
    ENG_CMD_SCAN = 1331,
    ENG_CMD_SCAN_END = 1332,
    ENG_CMD_REC_START = 1341,
    ENG_CMD_REC_STOP = 1342,
    ENG_CMD_REC_RUN = 1343,
    ENG_CMD_REC_PAUSE = 1344,
    ENG_CMD_REC_STOP_ENC = 1345,
    ENG_CMD_STOP_KEEP = 1352,
    ENG_CMD_STOP_END = 5022,      // stop and notify 5022
    ENG_CMD_STOP_ERROR = 5023,    // stop and notify 5023
    ENG_CMD_STOP_5025 = 5025,     // stop and notify 5026
    ENG_CMD_STOP_5030 = 5030,     // stop and notify 5031
    ENG_CMD_SCREENSHOT = 5040,
    ENG_CMD_AUDIO_TRACK = 5050,
    ENG_CMD_SUBTITLE_RESET = 5051,
    ENG_CMD_SPEED = 5052,
    ENG_CMD_PITCH = 5053,
    ENG_CMD_RETUNE = 6000,
    ENG_CMD_RETUNE2 = 6001,
};

enum engine_note_t : int32_t {
    ENG_NOTE_STARTED = 5021,
    ENG_NOTE_ENDED = 5022,
    ENG_NOTE_ERROR = 5023,
    ENG_NOTE_INFO = 5024,
    ENG_NOTE_STOPPED_5025 = 5026,
    ENG_NOTE_STOPPED_5030 = 5031,
    ENG_NOTE_SCREENSHOT = 5041,
    ENG_NOTE_RESTARTED = 1308,
};

// Message types and queue keys of the two System V queues.
constexpr long ENG_MSG_TYPE_CMD = 103;   // engine inbox (key 103)
constexpr long ENG_MSG_TYPE_NOTE = 101;  // UI inbox (key 101)
constexpr int ENG_QUEUE_KEY_CMD = 103;
constexpr int ENG_QUEUE_KEY_NOTE = 101;
constexpr int32_t ENG_SENDER_ENGINE = 52;

// One queue message: the type word and a 16-byte body of four signed words.
struct engine_msg_t {
    long mtype;
    int32_t sender;  // app_id_t of the poster, 52 for the engine's notifications
    int32_t code;    // engine_cmd_t or engine_note_t
    int32_t arg;     // parameter or status code (-1 or 0 where none)
    int32_t spare;
};
constexpr size_t ENG_MSG_BODY = 16;
static_assert(sizeof(engine_msg_t) - offsetof(engine_msg_t, sender) == ENG_MSG_BODY);

// ---------------------------------------------------------------------------
// play_state_t: the media engine's play state.
enum play_state_t : int32_t {
    PLAY_OPENED = 0,
    PLAY_STOPPED = 1,
    PLAY_FF = 3,
    PLAY_REW = 4,
    PLAY_PLAYING = 6,
    PLAY_FF_PAUSING = 7,
    PLAY_REW_PAUSING = 8,
};

// dec_video_kind_t: the first word of the video configuration; chooses the program.
using dec_video_kind_t = int32_t;
constexpr dec_video_kind_t VKIND_MPEG4 = 0;
constexpr dec_video_kind_t VKIND_DIVX311 = 2;
constexpr dec_video_kind_t VKIND_WMV = 3;
constexpr dec_video_kind_t VKIND_H264 = 4;
constexpr dec_video_kind_t VKIND_MPEG2 = 5;
constexpr dec_video_kind_t VKIND_MPEG2B = 6;
constexpr dec_video_kind_t VKIND_NONE = 7;  // no video

// dec_audio_kind_t: the first word of audio_format_t.
using dec_audio_kind_t = int32_t;
constexpr dec_audio_kind_t AKIND_UNDECODED = -1;  // audio present but not decoded
constexpr dec_audio_kind_t AKIND_G7XX_FIRST = 0;  // 0..4 the coprocessor's G.7xx family
constexpr dec_audio_kind_t AKIND_G7XX_LAST = 4;
constexpr dec_audio_kind_t AKIND_NONE = 5;        // no audio
constexpr dec_audio_kind_t AKIND_PCM = 6;         // PCM through the codec plug-in (WAV)
constexpr dec_audio_kind_t AKIND_MP3_HW = 7;      // MP3 on the coprocessor
constexpr dec_audio_kind_t AKIND_ASF_A = 8;       // the ASF reader's kinds (WMA)
constexpr dec_audio_kind_t AKIND_ASF_B = 9;
constexpr dec_audio_kind_t AKIND_VORBIS = 14;
constexpr dec_audio_kind_t AKIND_BCAST_A = 15;
constexpr dec_audio_kind_t AKIND_MPA_A = 16;      // MPEG audio in software
constexpr dec_audio_kind_t AKIND_MPA = 17;
constexpr dec_audio_kind_t AKIND_AVI = 18;
constexpr dec_audio_kind_t AKIND_AC3 = 19;
constexpr dec_audio_kind_t AKIND_BCAST_B = 20;    // paced at three quarters
constexpr dec_audio_kind_t AKIND_FLAC = 41;

// ---------------------------------------------------------------------------
// dec_buffer_t: the 76-byte buffer descriptor exchanged with the decoder and
// encoder drivers. `addr` is the driver's 32-bit address; the engine translates it
// into its own mapping of the area before it hands the descriptor on, so readers
// and plug-ins reach the data with dec_buffer_data(). The engine maps the buffer
// areas below 4 GiB so a translated address fits the 32-bit word.
struct dec_buffer_t {
    uint32_t addr;          // 0  data address
    uint32_t length;        // 4  capacity on entry, bytes placed on return
    uint32_t drv_index;     // 8  the driver's own word (not read by the system)
    uint32_t flags;         // 12 flag word (program-stream reader: 0, or 2 for a dropped picture)
    int32_t sec;            // 16 time stamp, seconds
    int32_t usec;           // 20 time stamp, microseconds
    uint32_t reserved24[2]; // 24
    int32_t trick;          // 32 1 during trick play
    int32_t time_ms;        // 36 time stamp in ms, set by the stream reader
    uint32_t reserved40[2]; // 40
    uint8_t key_frame;      // 48 key-frame byte (AVI, ASF, program stream)
    uint8_t reserved49[3];
    int32_t bytes_per_sec;  // 52 audio: output bytes per second (software codec)
    int32_t sample_rate;    // 56 audio: sample rate (software codec)
    uint32_t reserved60[2]; // 60
    int32_t gain;           // 68 audio: output gain (gain offset x 3 / 2 without video, else 0)
    int32_t pacing;         // 72 video: pacing word, 1 normally, 0 while pre-feeding video alone
};
static_assert(sizeof(dec_buffer_t) == 76);
static_assert(offsetof(dec_buffer_t, length) == 4);
static_assert(offsetof(dec_buffer_t, flags) == 12);
static_assert(offsetof(dec_buffer_t, sec) == 16);
static_assert(offsetof(dec_buffer_t, usec) == 20);
static_assert(offsetof(dec_buffer_t, trick) == 32);
static_assert(offsetof(dec_buffer_t, time_ms) == 36);
static_assert(offsetof(dec_buffer_t, key_frame) == 48);
static_assert(offsetof(dec_buffer_t, bytes_per_sec) == 52);
static_assert(offsetof(dec_buffer_t, sample_rate) == 56);
static_assert(offsetof(dec_buffer_t, gain) == 68);
static_assert(offsetof(dec_buffer_t, pacing) == 72);

// The data of a descriptor whose address the engine has translated.
inline uint8_t* dec_buffer_data(const dec_buffer_t* b) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(b->addr));
}
// Points a descriptor at memory of the caller. The memory must lie below 4 GiB
// (engine areas, or dec_low_alloc for tests); returns false when it does not.
inline bool dec_buffer_set_data(dec_buffer_t* b, void* p) {
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    if (v > 0xffffffffu) return false;
    b->addr = static_cast<uint32_t>(v);
    return true;
}
// Memory below 4 GiB for descriptors made outside the engine (tests, tools).
// Zero-filled; released with dec_low_free (same size).
void* dec_low_alloc(size_t size);
void dec_low_free(void* p, size_t size);

// ---------------------------------------------------------------------------
// audio_format_t (52 bytes): written by the stream reader's open, completed by
// the start step, sent to the decoder and handed to the codec plug-ins.
struct audio_format_t {
    int32_t kind;            // 0  dec_audio_kind_t
    uint8_t channels;        // 4  1 = mono (at most 2 after the start)
    uint8_t pad5[3];
    int32_t bytes_per_sec;   // 8  output bytes per second (sample rate x 4)
    int32_t sample_rate;     // 12 Hz
    int32_t kbps;            // 16 bytes per second x 8 / 1000
    uint8_t one;             // 20 1
    uint8_t pad21[3];
    uint16_t asf_options;    // 24 the ASF encoder-options word
    uint16_t pad26;
    int32_t asf_block_align; // 28
    uint8_t with_video;      // 32 1 when the media has video and audio tracks
    uint8_t pad33[3];
    uint32_t area_size;      // 36 size of the audio buffer area
    uint32_t desc_count;     // 40 number of audio buffer descriptors
    uint32_t desc_capacity;  // 44 capacity of one audio descriptor
    int32_t bit_rate;        // 48 bit/s (the MPEG audio plug-in writes it)
};
static_assert(sizeof(audio_format_t) == 52);
static_assert(offsetof(audio_format_t, channels) == 4);
static_assert(offsetof(audio_format_t, bytes_per_sec) == 8);
static_assert(offsetof(audio_format_t, sample_rate) == 12);
static_assert(offsetof(audio_format_t, kbps) == 16);
static_assert(offsetof(audio_format_t, one) == 20);
static_assert(offsetof(audio_format_t, asf_options) == 24);
static_assert(offsetof(audio_format_t, asf_block_align) == 28);
static_assert(offsetof(audio_format_t, with_video) == 32);
static_assert(offsetof(audio_format_t, area_size) == 36);
static_assert(offsetof(audio_format_t, desc_count) == 40);
static_assert(offsetof(audio_format_t, desc_capacity) == 44);

// Video configuration (48 bytes): the reader's open writes kind, size, the
// size-valid byte, the seekable byte and its own words; the start step the rest.
struct video_config_t {
    int32_t kind;            // 0  dec_video_kind_t (7 = no video)
    int32_t width;           // 4
    int32_t height;          // 8
    uint8_t zero;            // 12 0
    uint8_t size_valid;      // 13 the reader's: the size is valid
    uint8_t one;             // 14 1
    uint8_t seekable;        // 15 0: the file's index cannot be used for seeking
    int32_t duration_ms;     // 16 the reader's: duration in ms
    uint32_t area_size;      // 20 size of the video buffer area
    uint32_t desc_count;     // 24 2600
    uint32_t desc_capacity;  // 28 capacity of one video descriptor
    int32_t reader_words[3]; // 32 the reader's
    int32_t avi_flag;        // 44 1 for the AVI family
};
static_assert(sizeof(video_config_t) == 48);
static_assert(offsetof(video_config_t, seekable) == 15);
static_assert(offsetof(video_config_t, area_size) == 20);
static_assert(offsetof(video_config_t, avi_flag) == 44);

// Display configuration (32 bytes, request 0x8020681e).
struct display_config_t {
    uint8_t zero0;           // 0
    uint8_t one;             // 1
    uint16_t video_width;    // 2
    uint16_t video_height;   // 4
    uint16_t zero6;          // 6
    uint16_t zero8;          // 8
    uint16_t pad10;
    int32_t picture_buffers; // 12 6 to 12
    int32_t one16;           // 16
    int32_t disp_width;      // 20
    int32_t disp_height;     // 24
    int32_t zero28;          // 28
};
static_assert(sizeof(display_config_t) == 32);
static_assert(offsetof(display_config_t, picture_buffers) == 12);
static_assert(offsetof(display_config_t, disp_height) == 24);

// eq_record_t (12 bytes): five signed bands and the enable word.
struct eq_record_t {
    int16_t band[5];
    int16_t enable;
};
static_assert(sizeof(eq_record_t) == 12);

// {seconds, microseconds}: start time (0x80086821) and the clocks
// (0x40046842 audio, 0x40046845 video).
struct clock_rec_t {
    int32_t sec;
    int32_t usec;
};
static_assert(sizeof(clock_rec_t) == 8);

// Special clock values in the seconds field.
constexpr int32_t CLOCK_NONE_YET = 0x3fffffff;
constexpr int32_t CLOCK_AUDIO_RAN_OUT = 0x1fffffff;
constexpr int32_t CLOCK_UNAVAILABLE = 0x7fffffff;
constexpr int32_t CLOCK_LIVE_WAITING = 0x2fffffff;

// Image decoder area reservations (0x40086860 and 0x40106861).
struct img_out_area_t {
    uint32_t budget;
    uint32_t offset;  // out
};
static_assert(sizeof(img_out_area_t) == 8);
struct img_work_area_t {
    uint32_t size0, size1, size2;
    uint32_t offset;  // out
};
static_assert(sizeof(img_work_area_t) == 16);

// Picture window (0x8004685c): two 16-bit values.
struct window_rec_t {
    uint16_t a, b;
};
static_assert(sizeof(window_rec_t) == 4);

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
// codec_plugin_t: one software codec plug-in record, looked up by format id.
struct codec_plugin_t {
    int32_t format_id;  // format_id_t
    int (*open)(media_object_t* m, audio_format_t* fmt);
    int32_t reserved;   // always 0
    int (*decode)(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out);
    int (*close)(media_object_t* m);
    codec_plugin_t* next;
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
// The engine's words that the readers, parsers and plug-ins use (engine thread).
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
