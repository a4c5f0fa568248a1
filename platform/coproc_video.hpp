// Video decoding of the simulated coprocessor's programs (libavcodec), drawn
// into the display's video layer. Used by platform/coproc.cpp only.
#pragma once
#include <cstddef>
#include <cstdint>

struct coproc_video_t;

// A decoder for the program's codec name ("mpeg4", "divx311", "h264", "mpeg2",
// "wmv"), or null when it cannot be made. disp_w x disp_h is the picture size
// on the display (0: the frame's own size), centred.
coproc_video_t* coproc_video_open(const char* codec_name, int width, int height, int disp_w, int disp_h);
// Decodes one compressed frame and draws what comes out; the number of
// pictures drawn, or -1 when the decoder refuses the data.
int coproc_video_decode(coproc_video_t* v, const uint8_t* data, size_t len);
void coproc_video_flush(coproc_video_t* v);
uint64_t coproc_video_frames(const coproc_video_t* v);
void coproc_video_close(coproc_video_t* v);
