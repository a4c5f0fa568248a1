/*
 * Holds one hook table by value; installing overwrites all of it, unlocked.
 */
#include "engine/engine_hooks.hpp"

namespace {
engine_hooks_t g_hooks;
}  // namespace

void engine_hooks_set(const engine_hooks_t& hooks) { g_hooks = hooks; }

const engine_hooks_t& engine_hooks() { return g_hooks; }
