// Display modes, zoom and the video output (panel or TV): the requests to the
// video decoder and the picture rectangle the movie screen must leave alone.
// Called from the main loop, toolkit callbacks and the engine thread; one lock
// keeps each caller's request sequence whole.
#include <mutex>

#include "core/sysdev.hpp"
#include "engine/dec_ioctl.hpp"
#include "engine/engine_internal.hpp"
#include "engine/video_rect.hpp"

extern void movieui_set_video_rect(int x, int y, int w, int h) __attribute__((weak));

namespace {

std::mutex g_display_lock;
video_rect_t g_rect{0, 0, 480, 272};

bool no_video() { return engine_video_cfg.kind == VKIND_NONE; }

int apply_locked(int m) {
    if (no_video()) {
        E.display_mode = m;
        return 1;
    }
    const bool playing = E.play_state == PLAY_PLAYING;
    const bool backlight = sysdev_power_state() != 0;
    if (playing && backlight) sysdev_power_off();
    if (E.output_mode == 1) {
        g_rect = video_rect_for(engine_video_cfg.width, engine_video_cfg.height, m,
                                static_cast<uint32_t>(E.default_zoom));
        if (movieui_set_video_rect) movieui_set_video_rect(g_rect.x, g_rect.y, g_rect.w, g_rect.h);
    }
    int32_t word = m;
    int r = engine_dec_ioctl(DEC_DISPLAY_MODE, &word);
    if (r >= 0 && E.file_flag) engine_set_window(255, 255);
    if (playing && backlight) sysdev_power_on();  // on every path, the refusal included
    if (r < 0) return -1;
    E.display_mode = m;
    return 1;
}

// Sends an output request (none without video), then re-applies the mode.
int output_locked(uint32_t request, int mode) {
    if (!no_video()) {
        if (engine_dec_ioctl(request, nullptr) < 0) return -1;
        E.output_mode = mode;
        apply_locked(E.display_mode);
    } else {
        E.output_mode = mode;
    }
    return 1;
}

int tv_480_locked() {
    return E.tv_variant == 2 ? output_locked(DEC_OUT_TV_480_2, 4) : output_locked(DEC_OUT_TV_480_1, 2);
}

int tv_576_locked() {
    return E.tv_variant == 2 ? output_locked(DEC_OUT_TV_576_2, 5) : output_locked(DEC_OUT_TV_576_1, 3);
}

}  // namespace

int engine_apply_display_mode(int m) {
    std::lock_guard<std::mutex> g(g_display_lock);
    return apply_locked(m);
}

int engine_set_zoom_percent(int p) {
    std::lock_guard<std::mutex> g(g_display_lock);
    if (p == E.default_zoom) return 1;
    int32_t word = p;
    if (engine_dec_ioctl(DEC_ZOOM, &word) < 0) return -1;
    E.default_zoom = p;
    apply_locked(E.display_mode);
    return 1;
}

int engine_output_lcd() {
    std::lock_guard<std::mutex> g(g_display_lock);
    return output_locked(DEC_OUT_LCD, 1);
}

int engine_output_tv_480() {
    std::lock_guard<std::mutex> g(g_display_lock);
    return tv_480_locked();
}

int engine_output_tv_576() {
    std::lock_guard<std::mutex> g(g_display_lock);
    return tv_576_locked();
}

int engine_set_tv_variant(int flag) {
    std::lock_guard<std::mutex> g(g_display_lock);
    E.tv_variant = flag ? 2 : 1;
    if (E.output_mode == 2 || E.output_mode == 4) tv_480_locked();
    if (E.output_mode == 3 || E.output_mode == 5) tv_576_locked();
    return 1;
}

int engine_set_tv_lines(int flag) {
    std::lock_guard<std::mutex> g(g_display_lock);
    if (E.output_mode == 1) return 1;
    if (flag)
        tv_576_locked();
    else
        tv_480_locked();
    return 1;
}

void engine_video_rect(int* x, int* y, int* w, int* h) {
    std::lock_guard<std::mutex> g(g_display_lock);
    *x = g_rect.x;
    *y = g_rect.y;
    *w = g_rect.w;
    *h = g_rect.h;
}
