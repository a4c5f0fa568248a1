// The media coprocessor's interface as the device defines it: request numbers
// of the program manager, the decoder, image and encoder nodes (matched on the
// full 32-bit number), the records they exchange (fixed layouts, checked by
// static_assert), and where a video picture lands in an output frame. Shared by
// the engine, the readers, the codec plug-ins and the simulated coprocessor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Program manager and decoder node requests.
enum mgr_ioctl_t : uint32_t {
    MGR_UNLOAD = 0x80046b01,  // argument 0
    MGR_LOAD = 0x80046b00,    // pointer to the NUL-terminated program name
};

enum dec_ioctl_t : uint32_t {
    DEC_VIDEO_CONFIG = 0x80306800,   // video_config_t
    DEC_VIDEO_START = 0x40306801,    // video_config_t
    DEC_VIDEO_STOP = 0x40306802,
    DEC_VIDEO_RELEASE = 0x6803,
    DEC_VIDEO_TAKE = 0x404c6804,     // dec_buffer_t
    DEC_VIDEO_GIVE = 0x804c6805,     // dec_buffer_t
    DEC_VIDEO_CODEC = 0x80046808,    // pointer to the codec name
    DEC_VIDEO_BASE = 0x40046809,     // 32-bit out
    DEC_VIDEO_PAUSE = 0x8004680b,    // value 1 pause, 0 resume
    DEC_TRICK_REW = 0x404c680c,      // dec_buffer_t
    DEC_TRICK_FF = 0x404c680d,
    DEC_TRICK_END = 0x404c680e,
    DEC_VIDEO_STOP_A = 0x681f,       // before the release (and before a restart)
    DEC_VIDEO_STOP_B = 0x6820,       // after the release
    DEC_START_TIME = 0x80086821,     // clock_rec_t
    DEC_APPLY_START = 0x6822,
    DEC_DISPLAY_CONFIG = 0x8020681e, // display_config_t
    DEC_OUT_LCD = 0x6828,
    DEC_OUT_TV_480_1 = 0x6829,
    DEC_OUT_TV_576_1 = 0x682a,
    DEC_OUT_TV_480_2 = 0x682b,
    DEC_OUT_TV_576_2 = 0x682c,
    DEC_OUTPUT_MODE = 0x8004682d,    // pointer to the output mode
    DEC_DISPLAY_MODE = 0x8004682e,
    DEC_ZOOM = 0x8004682f,           // pointer to the zoom percent
    DEC_AUDIO_CONFIG = 0x80346832,   // audio_format_t
    DEC_AUDIO_START = 0x80346833,    // audio_format_t
    DEC_AUDIO_STOP = 0x6834,
    DEC_AUDIO_RELEASE = 0x6836,
    DEC_AUDIO_TAKE = 0x404c6837,     // dec_buffer_t
    DEC_AUDIO_GIVE = 0x6838,         // dec_buffer_t
    DEC_AUDIO_CODEC = 0x8004683b,    // pointer to the codec name
    DEC_AUDIO_BASE = 0x4004683c,     // 32-bit out
    DEC_AUDIO_PAUSE = 0x8004683e,    // value 1 pause, 0 resume
    DEC_EQ_SET = 0x800c683f,         // eq_record_t
    DEC_EQ_REQ = 0x400c6840,         // 12-byte record
    DEC_SPECTRUM = 0x40146841,       // ten int16 out
    DEC_AUDIO_CLOCK = 0x40046842,    // clock_rec_t out
    DEC_AUDIO_FLUSH = 0x6843,
    DEC_VIDEO_FLUSH = 0x6844,
    DEC_VIDEO_CLOCK = 0x40046845,    // clock_rec_t out
    DEC_GAIN_OFFSET = 0x80046846,    // pointer to int16
    DEC_WINDOW = 0x8004685c,         // window_rec_t
    DEC_SOURCE = 0x8004685f,         // pointer to the source word
    IMG_CODEC = 0x80046850,          // pointer to "image"
    IMG_START = 0x6856,
    IMG_OUT_AREA = 0x40086860,       // img_out_area_t
    IMG_WORK_AREA = 0x40106861,      // img_work_area_t
    IMG_STOP = 0x6852,
    IMG_REQ_6853 = 0x6853,
    IMG_REQ_6857 = 0x6857,
    IMG_REQ_6851 = 0x80106851,
    IMG_REQ_6859 = 0x80146859,
    IMG_REQ_685D = 0x8010685d,
    IMG_REQ_685E = 0x8008685e,
};

// Poll events of the decoder nodes: ready for output.
constexpr short DEC_POLL_READY = 4;
// Size of the image decoder node's memory.
constexpr uint32_t IMG_NODE_SIZE = 0xd00000;

// ---- Image decoder records ----
// The compressed picture goes into the input area of the image node's memory,
// after the output and work areas. A file longer than the area is not loaded.
constexpr uint32_t IMG_INPUT_OFFSET = 0x950000;
constexpr uint32_t IMG_INPUT_SIZE = IMG_NODE_SIZE - IMG_INPUT_OFFSET;
// Pixel format code of the thumbnail copy: RGB, 3 bytes a pixel.
constexpr uint16_t IMG_FORMAT_RGB = 163;
// Window modes.
constexpr uint16_t IMG_WINDOW_SHOW = 0;
constexpr uint16_t IMG_WINDOW_THUMB = 2;

struct img_decode_rec_t {
    uint32_t length;   // compressed bytes in the input area
    uint16_t width;    // decoded width, a multiple of 16
    uint16_t height;   // decoded height
    uint32_t zero;
    uint8_t one;
    uint8_t pad[3];
};
static_assert(sizeof(img_decode_rec_t) == 16);

struct img_window_rec_t {
    uint16_t src_x, src_y, src_w, src_h, line;
    uint16_t dst_x, dst_y, dst_w, dst_h, mode;
};
static_assert(sizeof(img_window_rec_t) == 20);

// The thumbnail copy. The address is a pointer of this machine, followed by the
// buffer's geometry so that the copy stays inside it.
struct img_fetch_rec_t {
    uint16_t format;
    uint16_t pad;
    uint32_t width;     // pixels a row of the buffer holds
    uint32_t height;    // rows of the buffer
    uint32_t stride;    // bytes from one row to the next
    uint8_t* pixels;
};
static_assert(sizeof(img_fetch_rec_t) == 24);

// ---------------------------------------------------------------------------
// Encoder nodes.
// ---- Requests of the encoder control node /dev/iencode (enc_ioctl_t) ----
enum enc_ioctl_t : uint32_t {
    ENC_VIDEO_CODEC = 0x80206a0b,  // 32-byte name
    ENC_TVOUT = 0x6a50,            // value: TV-out state
    ENC_VIDEO_CONFIG = 0x806c6a00, // rec_video_cfg_t
    ENC_VIDEO_BASE = 0x40046a0c,   // out: 32-bit physical base
    ENC_AUDIO_CODEC = 0x80206a3a,  // 32-byte name
    ENC_AUDIO_CONFIG = 0x80286a32, // rec_audio_cfg_t
    ENC_AUDIO_BASE = 0x40046a3b,   // out: 32-bit physical base
    ENC_AUDIO_START = 0x6a33,      // rec_audio_cfg_t
    ENC_VIDEO_START = 0x6a01,      // rec_video_cfg_t
    ENC_VIDEO_TAKE = 0x404c6a04,   // dec_buffer_t
    ENC_VIDEO_GIVE = 0x6a05,       // value 0
    ENC_AUDIO_TAKE = 0x404c6a36,   // dec_buffer_t
    ENC_AUDIO_GIVE = 0x6a37,       // value 0
    ENC_VIDEO_STOP_A = 0x6a02,
    ENC_VIDEO_STOP_B = 0x6a03,
    ENC_AUDIO_STOP_A = 0x6a34,
    ENC_AUDIO_STOP_B = 0x6a35,
};

// The audio configuration record (40 bytes).
struct rec_audio_cfg_t {
    int32_t kind;          // 0  6 PCM for the encoder, 7 MP3 while the writer opens
    uint8_t channels;      // 4
    uint8_t pad5[3];
    int32_t sample_rate;   // 8  44100
    int32_t kbps;          // 12 bit rate in kbit/s
    uint32_t zero16[2];    // 16
    uint32_t area_size;    // 24 0x300000
    uint32_t v512;         // 28 512
    uint32_t zero32[2];    // 32
};
static_assert(sizeof(rec_audio_cfg_t) == 40);
static_assert(offsetof(rec_audio_cfg_t, sample_rate) == 8);
static_assert(offsetof(rec_audio_cfg_t, kbps) == 12);
static_assert(offsetof(rec_audio_cfg_t, area_size) == 24);
static_assert(offsetof(rec_audio_cfg_t, v512) == 28);

// The video configuration record (108 bytes).
struct rec_video_cfg_t {
    uint8_t zero0[4];      // 0
    uint8_t frame_rate;    // 4  30
    uint8_t key_spacing;   // 5  120 frames between key frames
    uint8_t zero6[2];
    uint32_t width;        // 8
    uint32_t height;       // 12
    uint32_t width2;       // 16
    uint32_t height2;      // 20
    uint8_t zero24[2];
    uint8_t zero26;        // 26
    uint8_t zero27;        // 27
    uint32_t kbps;         // 28
    uint32_t one32;        // 32
    uint32_t zero36;
    uint32_t v40;          // 40 32768
    uint32_t v44;          // 44 32768
    uint16_t v48;          // 48 1000
    uint8_t one50;         // 50
    uint8_t zero51[9];
    uint32_t one60;        // 60
    uint32_t area_size;    // 64 0x200000
    uint32_t v68;          // 68 300
    uint8_t zero72[32];
    uint8_t tv_standard;   // 104 0 NTSC, 1 PAL
    uint8_t zero105[3];
};
static_assert(sizeof(rec_video_cfg_t) == 108);
static_assert(offsetof(rec_video_cfg_t, width) == 8);
static_assert(offsetof(rec_video_cfg_t, kbps) == 28);
static_assert(offsetof(rec_video_cfg_t, v48) == 48);
static_assert(offsetof(rec_video_cfg_t, one60) == 60);
static_assert(offsetof(rec_video_cfg_t, area_size) == 64);
static_assert(offsetof(rec_video_cfg_t, tv_standard) == 104);

constexpr uint32_t REC_AUDIO_AREA = 0x300000;
constexpr uint32_t REC_VIDEO_AREA = 0x200000;
constexpr int32_t REC_SAMPLE_RATE = 44100;

// ---------------------------------------------------------------------------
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
// Where a video picture lands in an output frame for a display mode and a
// zoom: the engine tells the movie screen, the coprocessor scales into it.
struct video_rect_t {
    int x = 0, y = 0, w = 0, h = 0;
};

constexpr int DISPLAY_MODE_ASPECT = 0;
constexpr int DISPLAY_MODE_FULL = 1;
constexpr int DISPLAY_MODE_368 = 2;

// The picture rectangle of a vw x vh video in a frame_w x frame_h frame
// (480x272 on the panel). Mode 0 keeps the aspect, mode 2 is a 368-wide
// picture (scaled with the frame), any other mode fills the frame. A video
// without a size counts as one of the frame's size. Width is aligned up to
// 16, height to 8, and the result centred.
inline video_rect_t video_rect_for(int vw, int vh, int mode, uint32_t zoom, int frame_w = 480, int frame_h = 272) {
    const uint32_t fw = static_cast<uint32_t>(std::max(frame_w, 16));
    const uint32_t fh = static_cast<uint32_t>(std::max(frame_h, 8));
    uint32_t w = fw, h = fh;
    if (mode == DISPLAY_MODE_ASPECT) {
        uint32_t uvw = vw > 0 && vh > 0 ? static_cast<uint32_t>(vw) : fw;
        uint32_t uvh = vw > 0 && vh > 0 ? static_cast<uint32_t>(vh) : fh;
        // 64-bit products: sizes come from the file
        w = static_cast<uint32_t>(uint64_t{uvw} * fh / uvh);
        h = fh;
        if (w > fw) {
            w = fw;
            h = static_cast<uint32_t>(uint64_t{uvh} * fw / uvw);
        }
    } else if (mode == DISPLAY_MODE_368) {
        w = 368 * fw / 480;
    }
    if (zoom != 100) {
        w = std::min<uint32_t>(static_cast<uint32_t>(uint64_t{w} * zoom / 100), fw);
        h = std::min<uint32_t>(static_cast<uint32_t>(uint64_t{h} * zoom / 100), fh);
    }
    w = std::min((w + 15) & ~15u, fw & ~15u);
    h = std::min((h + 7) & ~7u, fh & ~7u);
    // Never an empty rectangle: a zoom of 0 or a picture far taller than
    // wide would round to 0 and the film would play with no pixel of it
    // shown (sound over a black screen). It keeps at least one cell.
    if (w == 0) w = 16;
    if (h == 0) h = 8;
    video_rect_t r;
    r.w = static_cast<int>(w);
    r.h = static_cast<int>(h);
    r.x = static_cast<int>((fw - w) / 2);
    r.y = static_cast<int>((fh - h) / 2);
    return r;
}
