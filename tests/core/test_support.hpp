// A private device folder for each test, removed afterwards.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "platform/path_map.hpp"

class DeviceFolder {
 public:
  DeviceFolder() {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/player-test-XXXXXX";
    root_ = mkdtemp(tmpl);
    // Made up front because copy_fixture does not create the target's folder.
    std::filesystem::create_directories(root_ + "/hdd/.system");
    plat_set_device_root(root_);
  }
  ~DeviceFolder() {
    plat_set_device_root("");
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  std::string system(const std::string& name) const { return root_ + "/hdd/.system/" + name; }

 private:
  std::string root_;
};

inline std::vector<unsigned char> read_bytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void copy_fixture(const std::string& set, const std::string& name, const std::string& to) {
  // Replaces an existing target; a fixture that is not there throws.
  std::filesystem::copy_file(std::string(TEST_FIXTURES) + "/core/" + set + "/" + name, to,
                             std::filesystem::copy_options::overwrite_existing);
}
