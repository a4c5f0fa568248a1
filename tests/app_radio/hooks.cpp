// The radio's hooks as the player's start-up installs them: a long key press
// stops a running scan.
#include "apps/radio/radio.hpp"
#include "core/key.hpp"

namespace {

const key_hooks_t kKeyHooks = {radio_scan_running, radio_scan_stop, nullptr};

[[maybe_unused]] const bool g_installed = (key_set_hooks(&kKeyHooks), true);

}  // namespace
