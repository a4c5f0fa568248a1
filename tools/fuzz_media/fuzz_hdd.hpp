// The simulated disk of a libFuzzer run: a fresh folder (in memory where there
// is one) that every input is written into as a file.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/path_map.hpp"

namespace fuzz_media {
inline const std::string& hdd_dir() {
  static const std::string dir = [] {
    // A memory file system where there is one: every input is written as a file.
    char shm[] = "/dev/shm/fuzz_media_XXXXXX";
    char tmpl[] = "/tmp/fuzz_media_XXXXXX";
    std::string root = mkdtemp(shm) ? shm : mkdtemp(tmpl) ? tmpl : "";
    if (root.empty()) std::abort();
    static std::string made = root;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    std::string hdd = root + "/hdd";
    mkdir(hdd.c_str(), 0700);
    plat_set_device_root(root);
    return hdd;
  }();
  return dir;
}
}  // namespace fuzz_media
