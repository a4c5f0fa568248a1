// The engine's calls into other subsystems, and small shared helpers. The
// popup menu is reached through the engine's hooks (engine_hooks.hpp).
#include <chrono>
#include <cstring>
#include <thread>

#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "core/result.hpp"
#include "core/volume.hpp"
#include "engine/engine_hooks.hpp"
#include "engine/engine_internal.hpp"
#include "media/info/minfo.hpp"

int32_t eng_fail(int code) { return result_new(1, RESULT_CLASS_ARGUMENT, -1, ENG_SUBMODULE, code); }

void eng_disk_wake() {
    ++E.disk_wakes;
    app_disk_wake();
}

// The engine's part of the disk-idle rule: a piece above 30 seconds, no A-B
// repeat, and more than 9 seconds still to play. The mark itself (and the
// shell's part of the rule) is the disk layer's.
bool eng_disk_may_idle() {
    int duration = engine_shared.duration_s.load();
    return duration > 30 && engine_shared.ab_state.load() == 0 && duration - engine_shared.position_s.load() > 9;
}

void eng_mark_disk_idle() {
    ++E.disk_idle_marks;
    app_mark_disk_idle(1);  // the rule, the engine's words included, is the core's
}

void eng_volume_fade_in() { volume_fade_in(); }

int eng_sysdev_volume(int left, int right) {
    int r = sysdev_req5_6(left, right);
    if (r < 0) return r;
    return sysdev_req25_26(left, right);
}

int eng_app_current_id() { return app_current_id(); }

int eng_minfo_set_type(media_object_t* m) { return minfo_set_type(m); }

void eng_popup_tracks(media_object_t* m) {
    const engine_hooks_t& hooks = engine_hooks();
    if (hooks.popup_set_audio_tracks) hooks.popup_set_audio_tracks(m->audio_track_count);
    if (m->audio_track_count != 0) {
        int sel = hooks.popup_get_audio_track ? hooks.popup_get_audio_track() : 1;
        m->audio_track = static_cast<int16_t>(sel - 1);
    }
}

void eng_popup_pan_scan(int percent) {
    if (auto pan_scan = engine_hooks().popup_set_pan_scan) pan_scan(percent);
}

int eng_setting(int slot, int fallback) {
    int v = env_get(slot);
    return v == ENV_BAD_SLOT ? fallback : v;  // a slot outside the store
}

void eng_sleep_ms(int ms) {
    if (ms > 0) sleep_sec_usec(ms / 1000, (ms % 1000) * 1000L);
}

int64_t eng_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
