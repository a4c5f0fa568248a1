// A test program of the whole player runs with the hooks the player's start-up
// installs, set before any test starts.
#include "app/hooks_core.hpp"

namespace {
[[maybe_unused]] const bool g_installed = (player_hooks_install_core(), true);
}  // namespace
