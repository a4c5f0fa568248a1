// Registry of the application modules present in this build.
#include "apps/common/app_module.hpp"

#include <atomic>

namespace {

constexpr int kMaxId = 15;

// Function-local so that registrations made by other objects' static
// initialisers find it constructed whatever the initialisation order.
std::atomic<const app_module_t*>* table() {
  static std::atomic<const app_module_t*> modules[kMaxId + 1];
  return modules;
}

}  // namespace

int app_module_register(const app_module_t* module) {
  if (module == nullptr || module->id < 1 || module->id > kMaxId) return 0;
  table()[module->id].store(module);
  return 1;
}

const app_module_t* app_module_find(int id) {
  if (id < 1 || id > kMaxId) return nullptr;
  return table()[id].load();
}

int app_module_available(int id) { return app_module_find(id) != nullptr ? 1 : 0; }

void app_module_unregister(int id) {
  if (id >= 1 && id <= kMaxId) table()[id].store(nullptr);
}
