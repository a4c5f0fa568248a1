// Display modes and zoom: the requests to the video decoder and the picture
// rectangle the movie screen must leave alone. Called from the main loop,
// toolkit callbacks and the engine thread; one lock keeps each caller's
// request sequence whole (the output switches share it, engine_output.cpp).
#include <mutex>

#include "core/sysdev.hpp"
#include "platform/coproc_abi.hpp"
#include "engine/engine_display.hpp"
#include "engine/engine_hooks.hpp"
#include "engine/engine_internal.hpp"


namespace {

video_rect_t g_rect{0, 0, 480, 272};

}  // namespace

std::mutex& eng_display_lock() {
    static std::mutex m;
    return m;
}

int eng_apply_display_mode_locked(int m) {
    if (engine_video_cfg.kind == VKIND_NONE) {
        E.display_mode = m;
        return 1;
    }
    const bool playing = E.play_state == PLAY_PLAYING;
    const bool backlight = sysdev_power_state() != 0;
    if (playing && backlight) sysdev_power_off();
    if (E.output_mode == 1) {
        g_rect = video_rect_for(engine_video_cfg.width, engine_video_cfg.height, m,
                                static_cast<uint32_t>(E.default_zoom));
        if (auto show = engine_hooks().movie_video_rect) show(g_rect.x, g_rect.y, g_rect.w, g_rect.h);
    }
    int32_t word = m;
    int r = engine_dec_ioctl(DEC_DISPLAY_MODE, &word);
    if (r >= 0 && E.file_flag) engine_set_window(255, 255);
    // On every path, the refusal included: switched back on only after a
    // mode the decoder took, a refused one would leave the panel dark while
    // the film plays on, with nothing on it to leave by.
    if (playing && backlight) sysdev_power_on();
    if (r < 0) return -1;
    E.display_mode = m;
    return 1;
}

int engine_apply_display_mode(int m) {
    std::lock_guard<std::mutex> g(eng_display_lock());
    return eng_apply_display_mode_locked(m);
}

int engine_set_zoom_percent(int p) {
    std::lock_guard<std::mutex> g(eng_display_lock());
    if (p == E.default_zoom) return 1;
    int32_t word = p;
    if (engine_dec_ioctl(DEC_ZOOM, &word) < 0) return -1;
    E.default_zoom = p;
    eng_apply_display_mode_locked(E.display_mode);
    return 1;
}

void engine_video_rect(int* x, int* y, int* w, int* h) {
    std::lock_guard<std::mutex> g(eng_display_lock());
    *x = g_rect.x;
    *y = g_rect.y;
    *w = g_rect.w;
    *h = g_rect.h;
}
