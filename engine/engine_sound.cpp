// Volume, equaliser, sound-effect levels and the spectrum.
#include <algorithm>
#include <mutex>

#include "platform/coproc_abi.hpp"
#include "engine/engine_internal.hpp"

namespace {

// Guards E.eq. It isn't recursive, so none of the eng_eq_* helpers may be called with it held, and
// a get followed by a set is two separate steps.
std::mutex g_eq_lock;

// The setters below only keep the offset: the feeder hands it to the decoder
// with every PCM buffer, so nothing is sent from here.
void recompute_gain_offset() {
    if (!E.sfx_on) return;
    int v = std::max<int>(E.vol_left, E.vol_right);
    // The louder channel sets the offset: with volumes 20 and 28 and a returned 24, it becomes 24
    // - 28 = -4.
    E.gain_offset = static_cast<int16_t>(static_cast<int>(sfx_set_volume(v)) - v);
}

int send_eq(int16_t enable) {
    if (E.h_decode < 0) return -1;
    // Only this copy gets the flag, so what the decoder is sent can differ from E.eq.enable.
    eq_record_t rec = eng_eq_get();
    rec.enable = enable;
    return engine_dec_ioctl(DEC_EQ_SET, &rec);
}

bool all_bands_zero() {
    eq_record_t rec = eng_eq_get();
    for (int16_t b : rec.band)
        if (b) return false;
    return true;
}

}  // namespace

eq_record_t eng_eq_get() {
    std::lock_guard<std::mutex> g(g_eq_lock);
    return E.eq;
}

void eng_eq_set_enable(int16_t enable) {
    std::lock_guard<std::mutex> g(g_eq_lock);
    E.eq.enable = enable;
}

void eng_eq_set_bands(const int16_t bands[5]) {
    std::lock_guard<std::mutex> g(g_eq_lock);
    for (int i = 0; i < 5; ++i) E.eq.band[i] = bands[i];
}

void eng_eq_reapply() {
    eq_record_t r = eng_eq_get();
    engine_set_equalizer(r.band[0], r.band[1], r.band[2], r.band[3], r.band[4]);
}

void engine_set_eq_bypass(int on) { E.eq_bypass = on; }

int engine_set_equalizer(int b1, int b2, int b3, int b4, int b5) {
    const int in[5] = {b1, b2, b3, b4, b5};
    int16_t bands[5];
    bool strong = false;
    for (int i = 0; i < 5; ++i) {
        // Keeps the low byte and reads it as signed: 254 becomes -2, 3 stays 3.
        bands[i] = static_cast<int8_t>(static_cast<uint8_t>(in[i] & 0xff));
        strong = strong || bands[i] > 2;
    }
    eng_eq_set_bands(bands);
    eng_eq_set_enable(1);
    E.eq_strong = strong;
    if (E.eq_bypass && all_bands_zero()) {
        // Cleared before the send, so a failed send leaves 0 behind and engine_read_spectrum can
        // take its resend path. On success the stored flag returns to 1 although the decoder was
        // sent 0.
        eng_eq_set_enable(0);
        if (send_eq(0) < 0) return -1;
        eng_eq_set_enable(1);
        return 1;
    }
    if (E.sfx_on && !eng_has_video()) {
        sfx_set_extra_gain(strong ? 1 : 0);
        recompute_gain_offset();
        if (send_eq(1) < 0) {
            eng_eq_set_enable(0);
            return -1;
        }
        return 1;
    }
    eng_eq_set_enable(0);
    if (send_eq(0) < 0) return -1;
    eng_eq_set_enable(1);
    return 1;
}

int engine_set_effect_params(int l1, int l2, int l3, int l4) {
    // Stored even when effects are off or a video is present; only the calls below depend on that.
    E.fx_level[0] = l1;
    E.fx_level[1] = l2;
    E.fx_level[2] = l3;
    E.fx_level[3] = l4;
    if (E.sfx_on && !eng_has_video()) {
        sfx_set_levels(l1, l2, l3, l4);
        recompute_gain_offset();
    }
    return 1;
}

int engine_set_volume(int left, int right) {
    E.vol_left = static_cast<uint16_t>(left);
    E.vol_right = static_cast<uint16_t>(right);
    int r = eng_sysdev_volume(left, right);
    // On failure the new volumes are already stored, but gain_offset keeps its earlier value.
    if (r < 0) return r;
    if (E.sfx_on) recompute_gain_offset();
    else E.gain_offset = 0;
    return r;
}

int engine_read_spectrum(int16_t* out) {
    auto quiet = [&] {
        // The caller's buffer must hold at least ten values.
        for (int i = 0; i < 10; ++i) out[i] = -52;
    };
    // paused decoders play nothing either, whatever the play state says
    if (E.muted || E.play_state != PLAY_PLAYING || E.pause_state == 1 || E.pause_state == 2) {
        quiet();
        return 1;
    }
    if (E.eq_bypass && all_bands_zero()) {
        quiet();
        return 1;
    }
    if (eng_eq_get().enable != 0) return engine_dec_ioctl(DEC_SPECTRUM, out) < 0 ? -1 : 1;
    quiet();
    // This call still reports quiet levels; the next can read the decoder. A failed send puts the
    // flag back to 0, so a later call tries again.
    eng_eq_set_enable(1);
    if (send_eq(1) < 0) eng_eq_set_enable(0);
    return 1;
}
