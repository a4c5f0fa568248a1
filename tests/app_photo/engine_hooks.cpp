// The viewer runs here on the real engine, without the other screens: the
// engine sees the viewer's decode state through its hook, as in the player,
// set before main and any engine thread.
#include "apps/photo/photo.hpp"
#include "engine/engine_hooks.hpp"

namespace {
[[maybe_unused]] const bool g_installed = [] {
  engine_hooks_t hooks;
  hooks.photo_decode_state = photo_get_decode_state;
  engine_hooks_set(hooks);
  return true;
}();
}  // namespace
