// A device folder with ensembles from the generator, the simulated tuner reset,
// and the link opened in host mode.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include "broadcast/driver/drv_dmb.hpp"
#include "broadcast/driver/kvusb.hpp"
#include "platform/kvusb_sim.hpp"
#include "platform/path_map.hpp"
#include "tests/support/shell.hpp"

namespace tuner_test {

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string run(const std::string& cmd) { return test_shell::capture(cmd); }

// Writes an ensemble with the generator into root/tuner/<name>.
inline bool make_ensemble(const std::string& root, const std::string& name, const std::string& args) {
  std::string cmd = "python3 " TEST_SOURCE_DIR "/tools/dab_ensemble/dab_ensemble.py '" + root + "/tuner/" + name +
                    "' --seconds 2 " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

struct found_t {
  int subch, tmid, ascty, dscty, addr;
  std::string label;
};
inline std::vector<found_t>& found() {
  static std::vector<found_t> f;
  return f;
}
inline int collect(int subch, int tmid, int ascty, int dscty, int addr, const char* label) {
  found().push_back({subch, tmid, ascty, dscty, addr, label});
  return 0;
}
inline int wait_go_on(int, int) { return 0; }

// Ensembles are made once per test binary run (the generator takes a second).
class TunerTest : public ::testing::Test {
 protected:
  static std::string& root() {
    static std::string r;
    return r;
  }
  // The ensembles live in the build tree under a name that follows the
  // generator's text; parallel test processes race to rename a finished folder
  // into place, and the losers use the winner's.
  static void SetUpTestSuite() {
    if (!root().empty()) return;
    auto gen = read_bytes(TEST_SOURCE_DIR "/tools/dab_ensemble/dab_ensemble.py");
    size_t h = std::hash<std::string>()(std::string(gen.begin(), gen.end()));
    std::string final_dir = std::string(TEST_BINARY_DIR) + "/test_data/ensembles_" + std::to_string(h);
    std::error_code ec;
    if (!std::filesystem::exists(final_dir + "/tuner/many/ensemble.txt", ec)) {
      std::filesystem::create_directories(std::string(TEST_BINARY_DIR) + "/test_data", ec);
      std::string tmpl_s = std::string(TEST_BINARY_DIR) + "/test_data/ens_tmp_XXXXXX";
      std::vector<char> tmpl(tmpl_s.begin(), tmpl_s.end());
      tmpl.push_back(0);
      ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
      std::string tmp = tmpl.data();
      ASSERT_TRUE(make_ensemble(tmp, "a", "--preset a --eti-seconds 1"));
      ASSERT_TRUE(make_ensemble(tmp, "b", "--preset b --eti-seconds 1"));
      ASSERT_TRUE(make_ensemble(tmp, "many", "--preset a --frequency 199280 --extra-services 9 --eti-seconds 1"));
      std::filesystem::rename(tmp, final_dir, ec);
      if (ec) std::filesystem::remove_all(tmp, ec);
    }
    root() = final_dir;
  }
  void SetUp() override {
    plat_set_device_root(root());
    plat_kvusb_reset();
    ASSERT_TRUE(plat_kvusb_plugged());
    ASSERT_EQ(kvusb_open(), 0);
    kvusb_host_start(1);
    drv_dmb_set_wait_callback(wait_go_on);
    found().clear();
  }
  void TearDown() override {
    kvusb_host_start(0);
    kvusb_close();
    plat_kvusb_set_plugged(true);
    plat_set_device_root("");
    std::error_code ec;
    if (!own_.empty()) std::filesystem::remove_all(own_, ec);
  }
  static std::filesystem::path dir(const std::string& name) { return std::filesystem::path(root()) / "tuner" / name; }
  // A device folder of its own with a copy of one ensemble whose ensemble.txt
  // gets the extra lines; it becomes the device root until the test ends.
  std::string device_with(const std::string& name, const std::string& extra) {
    own_ = root() + "/../own_" + std::to_string(getpid());
    std::error_code ec;
    std::filesystem::remove_all(own_, ec);
    std::filesystem::create_directories(own_ + "/tuner", ec);
    std::filesystem::copy(dir(name), own_ + "/tuner/" + name, ec);
    EXPECT_FALSE(ec);
    std::ofstream add(own_ + "/tuner/" + name + "/ensemble.txt", std::ios::app);
    add << extra;
    add.close();
    plat_set_device_root(own_);
    return own_;
  }
  std::string own_;
};

}  // namespace tuner_test
