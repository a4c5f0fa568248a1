// A table of function pointers through which a module calls the floors above
// it. The start-up sets it once, before the threads that call through it run;
// tests set their own. The table itself stays the caller's (a static one).
#pragma once
#include <atomic>

template <typename Table>
class hook_table {
 public:
  void set(const Table* table) { table_.store(table); }
  // The entry's function, or nullptr when no table or no such entry is set.
  template <typename F>
  F get(F Table::*entry) const {
    const Table* table = table_.load();
    return table ? table->*entry : nullptr;
  }

 private:
  std::atomic<const Table*> table_{nullptr};
};
