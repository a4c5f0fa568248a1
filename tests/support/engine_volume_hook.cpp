// The engine applies the volume levels, as the player's start-up sets it.
#include "core/volume.hpp"
#include "engine/engine.hpp"

namespace {

const volume_hooks_t kVolumeHooks = {engine_set_volume, nullptr};
[[maybe_unused]] const bool g_installed = (volume_set_hooks(&kVolumeHooks), true);

}  // namespace
