// A test program linked with the whole player runs the engine with the hooks
// the player's start-up installs, set here before main and any engine thread.
#include "app/hooks_install.hpp"

namespace {
[[maybe_unused]] const bool g_installed = (player_hooks_install_engine(), true);
}  // namespace
