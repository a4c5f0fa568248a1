// Registry of the application modules present in this build.
#include "apps/common/app_module.hpp"

#include <atomic>

#include "apps/system/app_avail.hpp"

namespace {

constexpr int kMaxId = 15;

std::atomic<const app_module_t*>* table() {
  static std::atomic<const app_module_t*> modules[kMaxId + 1];
  return modules;
}

// The entry of a registered module, or null.
template <typename F>
F entry_of(int id, F app_module_t::*field) {
  const app_module_t* m = app_module_find(id);
  return m ? m->*field : nullptr;
}

}  // namespace

int app_module_register(const app_module_t* module) {
  if (module == nullptr || module->id < 1 || module->id > kMaxId) return 0;
  table()[module->id].store(module);
  app_mark_built(module->id);
  return 1;
}

const app_module_t* app_module_find(int id) {
  if (id < 1 || id > kMaxId) return nullptr;
  return table()[id].load();
}

// A registered module; tests may mark an application built without one.
int app_module_available(int id) {
  if (id < 1 || id > kMaxId) return 0;
  return app_module_find(id) != nullptr || app_is_built(id) ? 1 : 0;
}

void app_module_unregister(int id) {
  if (id < 1 || id > kMaxId) return;
  table()[id].store(nullptr);
  app_mark_unbuilt(id);
}

int app_module_key(int id, int key) {
  auto f = entry_of(id, &app_module_t::key_entry);
  return f ? f(key) : 0;
}

int app_module_open(int id, int mode) {
  auto f = entry_of(id, &app_module_t::open);
  return f ? f(mode) : 0;
}

int app_module_message(int id, int code) {
  auto f = entry_of(id, &app_module_t::on_msg);
  return f ? f(code) : 0;
}

void app_module_engine_arg(int id, int arg) {
  if (auto f = entry_of(id, &app_module_t::set_engine_arg)) f(arg);
}

void app_module_close_notice(int id, int flag) {
  if (auto f = entry_of(id, &app_module_t::close_notice)) f(flag);
}

int app_module_remote_key(int id, int key) {
  auto f = entry_of(id, &app_module_t::remote_key);
  return f ? f(key) : 0;
}

int app_module_state(int id, int absent) {
  auto f = entry_of(id, &app_module_t::get_state);
  return f ? f() : absent;
}
