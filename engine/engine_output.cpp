// The video output switches (panel, or TV with 480 or 576 lines in one of
// two variants). Kept apart from the display modes so that a binary can bring
// its own switches.
#include <mutex>

#include "platform/coproc_abi.hpp"
#include "engine/engine_display.hpp"
#include "engine/engine_internal.hpp"

namespace {

// Sends an output request (none without video), then re-applies the mode;
// a refused request leaves the output mode as it was. The new output mode is
// recorded before the mode is re-applied: re-applying it under the old one
// would leave the movie screen, back on the panel, with the rectangle of
// whatever video last played there.
int output_locked(uint32_t request, int mode) {
    if (engine_video_cfg.kind != VKIND_NONE) {
        if (engine_dec_ioctl(request, nullptr) < 0) return -1;
        E.output_mode = mode;
        eng_apply_display_mode_locked(E.display_mode);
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

int engine_output_lcd() {
    std::lock_guard<std::mutex> g(eng_display_lock());
    return output_locked(DEC_OUT_LCD, 1);
}

int engine_output_tv_480() {
    std::lock_guard<std::mutex> g(eng_display_lock());
    return tv_480_locked();
}

int engine_output_tv_576() {
    std::lock_guard<std::mutex> g(eng_display_lock());
    return tv_576_locked();
}

int engine_set_tv_variant(int flag) {
    std::lock_guard<std::mutex> g(eng_display_lock());
    E.tv_variant = flag ? 2 : 1;
    if (E.output_mode == 2 || E.output_mode == 4) tv_480_locked();
    if (E.output_mode == 3 || E.output_mode == 5) tv_576_locked();
    return 1;
}

int engine_set_tv_lines(int flag) {
    std::lock_guard<std::mutex> g(eng_display_lock());
    if (E.output_mode == 1) return 1;
    if (flag)
        tv_576_locked();
    else
        tv_480_locked();
    return 1;
}
