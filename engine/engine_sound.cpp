// Volume, equaliser, sound-effect levels and the spectrum.
#include <algorithm>

#include "engine/dec_ioctl.hpp"
#include "engine/engine_internal.hpp"

namespace {

void recompute_gain_offset() {
    if (!E.sfx_on) return;
    int v = std::max<int>(E.vol_left, E.vol_right);
    engine_set_gain_offset(static_cast<int>(sfx_set_volume(v)) - v);
}

int send_eq(int16_t enable) {
    if (E.h_decode < 0) return -1;
    eq_record_t rec = E.eq;
    rec.enable = enable;
    return engine_dec_ioctl(DEC_EQ_SET, &rec);
}

bool all_bands_zero() {
    for (int16_t b : E.eq.band)
        if (b) return false;
    return true;
}

}  // namespace

void engine_set_eq_bypass(int on) { E.eq_bypass = on; }

int engine_set_equalizer(int b1, int b2, int b3, int b4, int b5) {
    const int in[5] = {b1, b2, b3, b4, b5};
    bool strong = false;
    for (int i = 0; i < 5; ++i) {
        E.eq.band[i] = static_cast<int8_t>(static_cast<uint8_t>(in[i] & 0xff));
        strong = strong || E.eq.band[i] > 2;
    }
    E.eq.enable = 1;
    E.eq_strong = strong;
    if (E.eq_bypass && all_bands_zero()) {
        E.eq.enable = 0;
        if (send_eq(0) < 0) return -1;
        E.eq.enable = 1;
        return 1;
    }
    if (E.sfx_on && !eng_has_video()) {
        sfx_set_extra_gain(strong ? 1 : 0);
        recompute_gain_offset();
        if (send_eq(1) < 0) {
            E.eq.enable = 0;
            return -1;
        }
        return 1;
    }
    E.eq.enable = 0;
    if (send_eq(0) < 0) return -1;
    E.eq.enable = 1;
    return 1;
}

int engine_set_effect_params(int l1, int l2, int l3, int l4) {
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
    if (r < 0) return r;
    if (E.sfx_on) recompute_gain_offset();
    else engine_set_gain_offset(0);
    return r;
}

int engine_read_spectrum(int16_t* out) {
    auto quiet = [&] {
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
    if (E.eq.enable != 0) return engine_dec_ioctl(DEC_SPECTRUM, out) < 0 ? -1 : 1;
    quiet();
    E.eq.enable = 1;
    if (send_eq(1) < 0) E.eq.enable = 0;
    return 1;
}
