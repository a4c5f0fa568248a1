// The main menu's part of the toolkit's start and tear-down, as the player's
// start-up installs it; the other screens are not linked here.
#include "apps/mainmenu/mainmenu.hpp"
#include "screen/screen_ext.hpp"

namespace {

screen_ext_hooks_t screen_hooks() {
  screen_ext_hooks_t h{};
  h.mainmenu_load_images = mainmenu_load_images;
  h.mainmenu_teardown = mainmenu_teardown_hook;
  return h;
}

const screen_ext_hooks_t kScreenHooks = screen_hooks();
[[maybe_unused]] const bool g_installed = (screen_set_ext_hooks(&kScreenHooks), true);

}  // namespace
