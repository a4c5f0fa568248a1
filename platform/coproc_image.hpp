// The coprocessor's image decoder: decodes the compressed picture in its input
// area (baseline JPEG with libjpeg, GIF and the rest with gdk-pixbuf) to the
// size the decode record asks for, shows a window of it in the display's video
// layer, and makes scaled thumbnail copies for the caller's buffer.
// The caller serialises the calls (the node's lock); a decode may give that
// lock up while it works (below).
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/coproc_abi.hpp"

// Decodes `length` bytes to width x height RGB; 0, or -EINVAL when the data
// cannot be decoded, the size is 0, the length passes the input area or the
// picture is larger than 4096 x 4096 pixels (a JPEG at its reduced size).
// With `held`, the caller's lock is released for the decoding itself and
// taken again before the picture is stored: the display goes on composing
// the video layer (and the panel goes on showing what the system draws) while
// a large picture decodes. Decodes stay one at a time among themselves.
int coproc_image_decode(const uint8_t* data, size_t length, int width, int height,
                        std::unique_lock<std::mutex>* held = nullptr);
// Stores the window; mode 0 shows it in the video layer (while output is on),
// mode 2 makes the thumbnail copy, which the next refresh or output on shows
// at the window's destination. -EINVAL without a decoded picture.
int coproc_image_window(const img_window_rec_t& w);
// Output on (shows the last window) or off (clears the video layer).
void coproc_image_output(bool on);
// Draws the last window again when output is on.
void coproc_image_refresh();
// Copies the thumbnail into the caller's buffer, clipped to it. 0 or -EINVAL.
int coproc_image_fetch(const img_fetch_rec_t& f);
// Forgets the picture (decoder stopped); output off.
void coproc_image_reset();

// Inspection for tests.
bool coproc_image_output_on();
int coproc_image_decoded_width();
int coproc_image_decoded_height();
img_window_rec_t coproc_image_last_window();
// Decodes JPEG data with libjpeg at 1/denominator (1, 2, 4, 8) into RGB rows.
// Returns false for data libjpeg refuses, CMYK/YCCK pictures included, and
// for a decoded size over 4096 x 4096 pixels.
bool coproc_image_jpeg_rgb(const uint8_t* data, size_t length, int denominator, int* width, int* height,
                           uint8_t** rgb);
// Pixels coproc_image_jpeg_rgb decoded since the start (the work done; tests).
uint64_t coproc_image_pixels_decoded();
