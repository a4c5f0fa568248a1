// Video decoding of the simulated coprocessor's programs (libavcodec), drawn
// into the display's video layer. Used by platform/coproc.cpp only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/coproc_abi.hpp"

struct coproc_video_t;

// A decoder for the program's codec name ("mpeg4", "divx311", "h264", "mpeg2",
// "wmv"), or null when it cannot be made. tag is the stream's FourCC (the
// "wmv" program takes its version from it); extra the codec's private bytes.
coproc_video_t* coproc_video_open(const char* codec_name, uint32_t tag, int width, int height,
                                  const uint8_t* extra = nullptr, size_t extra_len = 0);
// The picture's rectangle in the video layer (scaled into it); an empty one
// shows the frame at its own size, centred.
void coproc_video_set_rect(coproc_video_t* v, const video_rect_t& r);
// Decodes one compressed frame and, when show is set, draws what comes out
// (a late frame is decoded for the ones after it but not drawn); the number
// of pictures drawn, or -1 when the decoder refuses the data.
int coproc_video_decode(coproc_video_t* v, const uint8_t* data, size_t len, bool show = true);
// The second picture of the last frame decoded, when that frame held two
// (MPEG-4 "packed" frames): whether there is one, and decoding it (drawn when
// show is set; the number of pictures drawn, or -1).
bool coproc_video_has_held(const coproc_video_t* v);
int coproc_video_decode_held(coproc_video_t* v, bool show = true);
void coproc_video_drop_held(coproc_video_t* v);
void coproc_video_flush(coproc_video_t* v);
uint64_t coproc_video_frames(const coproc_video_t* v);
uint64_t coproc_video_dropped(const coproc_video_t* v);
// The last picture drawn, at its size on the display, as RGB565; false when
// none was drawn since the size last changed or it does not fit in cap bytes.
bool coproc_video_last_picture(const coproc_video_t* v, uint16_t* w, uint16_t* h, uint8_t* pixels, size_t cap);
// The same picture as planar YUV 4:2:2 (Y plane, then U and V at half width),
// made from the decoded frame at the size it is shown.
bool coproc_video_last_picture_yuv(coproc_video_t* v, uint16_t* w, uint16_t* h, uint8_t* pixels, size_t cap);
void coproc_video_close(coproc_video_t* v);
