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

#include "broadcast/driver/drv_dmb.hpp"
#include "broadcast/driver/kvusb.hpp"
#include "platform/kvusb_sim.hpp"
#include "platform/path_map.hpp"

namespace tuner_test {

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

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
  }
  static std::filesystem::path dir(const std::string& name) { return std::filesystem::path(root()) / "tuner" / name; }
};

}  // namespace tuner_test
