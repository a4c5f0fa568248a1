// A test program linked with the whole player runs with the hooks the player's
// start-up installs (the core's and the screen's, the engine's), set here
// before main and any engine thread.
#include "shell/hooks_core.hpp"
#include "shell/hooks_install.hpp"

namespace {
[[maybe_unused]] const bool g_installed =
    (player_hooks_install_core(), player_hooks_install_engine(), true);
}  // namespace
