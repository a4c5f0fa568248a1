// The engine's calls into other subsystems, and small shared helpers.
//
// Services of subsystems that may not be linked into a given binary (the main
// loop's disk marks, the volume fade, the popup menu, the media database) are
// reached through weak references: when absent the engine goes on without them.
#include <chrono>
#include <cstring>
#include <thread>

#include "core/result.hpp"
#include "engine/engine_internal.hpp"

extern int env_get(int slot) __attribute__((weak));
extern void app_disk_wake() __attribute__((weak));
extern void app_mark_disk_idle(int flag) __attribute__((weak));
extern void volume_fade_in() __attribute__((weak));
extern int sysdev_req5_6(int a, int b) __attribute__((weak));
extern int sysdev_req25_26(int a, int b) __attribute__((weak));
extern int app_current_id() __attribute__((weak));
extern void popup_set_audio_tracks(int count) __attribute__((weak));
extern int popup_get_audio_track() __attribute__((weak));
extern void popup_set_pan_scan(int percent) __attribute__((weak));
// The media subsystem's type lookup.
int minfo_set_type(media_object_t* m);

int32_t eng_fail(int code) { return result_new(1, RESULT_CLASS_ARGUMENT, -1, ENG_SUBMODULE, code); }

void eng_disk_wake() {
    ++E.disk_wakes;
    if (app_disk_wake) app_disk_wake();
}

void eng_mark_disk_idle() {
    ++E.disk_idle_marks;
    if (app_mark_disk_idle) app_mark_disk_idle(1);
}

void eng_volume_fade_in() {
    if (volume_fade_in) volume_fade_in();
}

int eng_sysdev_volume(int left, int right) {
    int r = 1;
    if (sysdev_req5_6) {
        r = sysdev_req5_6(left, right);
        if (r < 0) return r;
    }
    if (sysdev_req25_26) r = sysdev_req25_26(left, right);
    return r;
}

int eng_app_current_id() { return app_current_id ? app_current_id() : 0; }

int eng_minfo_set_type(media_object_t* m) { return minfo_set_type(m); }

void eng_popup_tracks(media_object_t* m) {
    if (popup_set_audio_tracks) popup_set_audio_tracks(m->audio_track_count);
    if (m->audio_track_count != 0) {
        int sel = popup_get_audio_track ? popup_get_audio_track() : 1;
        m->audio_track = static_cast<int16_t>(sel - 1);
    }
}

void eng_popup_pan_scan(int percent) {
    if (popup_set_pan_scan) popup_set_pan_scan(percent);
}

int eng_setting(int slot, int fallback) {
    if (!env_get) return fallback;
    int v = env_get(slot);
    return v == INT32_MIN ? fallback : v;  // a slot outside the store
}

void eng_sleep_ms(int ms) {
    if (ms > 0) sleep_sec_usec(ms / 1000, (ms % 1000) * 1000L);
}

int64_t eng_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
