/*
 * Answers a setting lookup from a replaceable function, or through env_get when none is set.
 */
#include "core/disk_settings.hpp"

#include "core/env_store.hpp"

#include <atomic>

namespace {
std::atomic<int (*)(int)> g_source{nullptr};
}

int disk_setting(int slot) {
  if (auto f = g_source.load()) return f(slot);
  return env_get(slot);
}

void disk_set_setting_source(int (*get)(int slot)) { g_source = get; }
