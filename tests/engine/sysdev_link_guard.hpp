// A test that opens the system-control device link (sysdev_open)
// closes it again when it ends, with what the opening set: the device's
// volume 0 and the held fade. The tests after it play with the link closed,
// as they were made for.
#pragma once

#include "core/sysdev.hpp"
#include "core/volume.hpp"
#include "platform/sysdev_sim.hpp"

struct sysdev_link_guard {
    int fade = volume_get_fade_state();
    ~sysdev_link_guard() {
        sysdev_reset_for_test();
        plat_sysdev_reset();
        volume_set_fade_state(fade);
    }
};
