// The browser's hooks as the player's start-up installs them.
#include "tests/support/browser_hooks.hpp"

namespace {

screen_ext_hooks_t screen_hooks() {
  screen_ext_hooks_t h{};
  browser_screen_hooks(h);
  return h;
}

const screen_ext_hooks_t kScreenHooks = screen_hooks();

bool install() {
  screen_set_ext_hooks(&kScreenHooks);
  browser_install_hooks();
  return true;
}

[[maybe_unused]] const bool g_installed = install();

}  // namespace
