/*
 * Gives each test a temporary device tree and points the platform layer at it, then takes both
 * away again. Mount and disk state is reset before and after the test, so that nothing carries
 * over.
 */
#include "tests/core_disk/disk_fixture.hpp"

#include "core/hdd.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void DeviceFolder::SetUp() {
  std::string tmpl = (fs::temp_directory_path() / "disk_test_XXXXXX").string();
  // mkdtemp replaces the X's in place, so root_ is taken from tmpl only afterwards.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  for (const char* d : {"hdd", "usb", "dev", "root"}) fs::create_directories(root_ + "/" + d);
  plat_set_device_root(root_);
  plat_mount_reset();
  hdd_reset_for_tests();
}

void DeviceFolder::TearDown() {
  hdd_reset_for_tests();
  plat_mount_reset();
  plat_set_device_root("");
  // With an error code, remove_all does not throw on a filesystem error.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void DeviceFolder::write_file(const std::string& p, const std::string& data) const {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream f(p, std::ios::binary);
  f << data;
}

std::string DeviceFolder::read_file(const std::string& p) const {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
