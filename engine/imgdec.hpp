// Pictures on the coprocessor's image decoder: loading a file into the input
// area, choosing the decode scale, the window that shows a part of the decoded
// picture in the output frame (zoom and pan), and thumbnails for screens.
#pragma once
#include <cstdint>

// The engine words of the image decoder.
struct imgdec_words_t {
    uint16_t image_w = 0, image_h = 0;   // as the caller gives them
    uint16_t dec_w = 0, dec_h = 0;       // decoded size, width a multiple of 16
    uint16_t dec_w0 = 0;                 // decoded width before the multiple-of-16 step
    uint16_t view_w = 0, view_h = 0;     // zoomed picture as shown
    uint16_t org_x = 0, org_y = 0;       // source origin of the shown part
    uint16_t src_w = 0, src_h = 0;       // source size of the shown part
    uint16_t shown_w = 0, shown_h = 0;   // destination size last sent
};

// Output frame of an output mode: 640x480 for 2 and 4, 640x576 for 3 and 5,
// the LCD's 480x272 for every other mode.
void imgdec_frame(int mode, int* width, int* height);
// Decode scale for the viewer: k (picture divided by 2^k) and the decoded size.
// Width and height must be above 0; returns k, or -1 for a 0 size.
int imgdec_view_scale(int w, int h, int mode, int* dec_w, int* dec_w0, int* dec_h);
// Decode scale for a thumbnail target a x b (k at most 3); -1 for a 0 size.
int imgdec_thumb_scale(int w, int h, int a, int b, int* dec_w, int* dec_w0, int* dec_h);

int imgdec_open_view(const char* path, int width, int height, int ignored, int zoom);
int imgdec_zoom(int zoom, int mode);
int imgdec_pan(int dx, int dy);
int imgdec_decode_thumb(const char* path, const uint8_t* data, int width, int height, int dst_x, int dst_y,
                        int target_w, int target_h, int* out_x, int* out_y, int* out_w, int* out_h,
                        uint32_t data_length, uint32_t file_offset);
// The pixel format code of a thumbnail fetch: 3-byte RGB.
constexpr int IMGDEC_FETCH_RGB = 163;
// Copies the last thumbnail into an RGB buffer of width x height pixels with the
// given row stride, clipped to it.
int imgdec_fetch_pixels(uint8_t* pixels, int format, int width, int height, int stride);
// The image device's delivery request under its other name: code 163
// (IMG_FORMAT_RGB) copies the last thumbnail into the caller's buffer of the
// given size and row width, like imgdec_fetch_pixels.
int imgdec_set_rotation(uint8_t* buffer, int code, int width, int height, int stride);
int imgdec_refresh();
int imgdec_output_on();
int imgdec_output_off();
int imgdec_stop();
int imgdec_true(int angle);
int imgdec_set_window(const void* window_record);
// 1 while a load and decode runs.
int imgdec_busy();
imgdec_words_t imgdec_words();
uint8_t* engine_picture_buffer(uint32_t* size);
// The picture decoder's mapped output memory: after engine_decode_still(1) at
// least 0x570000 bytes that another user (the document engine) may borrow
// until it calls imgdec_stop. Null while the decoder memory is not mapped.
void* imgdec_work_buffer();

// Which screen's still picture the image decoder's layer holds: 0 none, 1 the
// photo viewer, 2 the browser's picture preview, 3 the music screen's album
// picture. Cleared whenever the decoder is stopped or switched into or out of
// still-picture decoding, and by a screen that puts its own picture there; a
// user that finds another value on its return decodes its picture again.
int picture_layer_state();
void picture_layer_set(int user);
