// Shared set-up of the boot tests: a private device folder per test, the
// simulated devices back at their start state, and the toolkit's GUI thread
// (started once, when a display is there) for the message boxes.
#pragma once
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/startup/system_device.hpp"
#include "../screen/screen_test_util.hpp"
#include "core/app_state.hpp"
#include "core/hdd.hpp"
#include "core/sysdev.hpp"
#include "platform/mount.hpp"
#include "platform/nor_flash.hpp"
#include "platform/path_map.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/gui_thread.hpp"
#include "tests/support/call_recorder.hpp"
#include "core/filedb.hpp"
#include "core/playlist.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"

inline bool boot_gui_running() { return test_gui_thread_start("boot_gui"); }

inline std::vector<uint8_t> file_bytes(const std::string& path) {
  // A missing file reads as empty, so a test that must tell the two apart has to check for
  // existence itself.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void put_file(const std::string& path, const std::string& data) {
  // Missing parent folders are made first, because opening the stream would not create them; an
  // existing file is replaced whole.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline std::string fixture(const std::string& name) { return std::string(TEST_FIXTURES) + "/boot/" + name; }

// A derived fixture that overrides SetUp or TearDown has to call these as well: the base SetUp
// before it uses gui() or the folder, the base TearDown last, since that removes the folder.
class BootFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = boot_gui_running();  // first: it sets a device folder of its own
    std::string tmpl = (std::filesystem::temp_directory_path() / "boot_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    for (const char* d : {"hdd/.system", "usb", "dev", "root/proc"})
      std::filesystem::create_directories(root_ + "/" + d);
    // Set before the resets and the open below, so that a device path they look up falls in this
    // test's folder.
    plat_set_device_root(root_);
    plat_mount_reset();
    hdd_reset_for_tests();
    plat_nor_reset();
    plat_nor_set_missing(false);
    // Both sides are reset before the open: opening an already open device sends nothing, so the
    // start sequence would be left out.
    sysdev_reset_for_test();
    plat_sysdev_reset();
    sysdev_open();
    // Comes last so that calls recorded during the set-up do not count as the test's own.
    standin_clear_calls();
  }
  void TearDown() override {
    plat_nor_reset();
    hdd_reset_for_tests();
    plat_mount_reset();
    // The root is cleared before the folder goes, so it never names a deleted one.
    plat_set_device_root("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string hdd(const std::string& name) const { return root_ + "/hdd/" + name; }
  std::string root() const { return root_; }
  bool gui() const { return gui_; }

 private:
  std::string root_;
  bool gui_ = false;
};
