// Where a video picture lands in an output frame for a display mode and a
// zoom: shared by the engine (which tells the movie screen) and the
// simulated coprocessor (which scales into it).
#pragma once
#include <algorithm>
#include <cstdint>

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
    if (w == 0) w = 16;
    if (h == 0) h = 8;
    video_rect_t r;
    r.w = static_cast<int>(w);
    r.h = static_cast<int>(h);
    r.x = static_cast<int>((fw - w) / 2);
    r.y = static_cast<int>((fh - h) / 2);
    return r;
}
