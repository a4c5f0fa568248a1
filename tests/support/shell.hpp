// Shell commands from a test: their status, or what they write.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_shell {

inline int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// What a shell command writes to its standard output; its status (as pclose
// gives it, -1 when it did not start) in *status when asked.
inline std::string capture(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = st;
  return out;
}

}  // namespace test_shell
