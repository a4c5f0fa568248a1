// Request numbers of the coprocessor's program manager (mgr_ioctl_t) and of its
// decoder control and image decoder nodes (dec_ioctl_t). Requests are matched
// on the full 32-bit number.
#pragma once
#include <cstdint>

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
