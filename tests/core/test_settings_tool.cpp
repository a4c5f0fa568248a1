// tools/settings changes slots of the three settings files; the store must
// load what it wrote as whole, undamaged files, and a refused change must
// leave every file as it was.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/env_store.hpp"
#include "test_support.hpp"

namespace {

const char* const kFiles[] = {"__vars_env1.dump", "__vars_env2.dump", "__vars_env_sched.dump"};

// Runs the tool on the device folder; its exit status, its standard output in *out.
int settings(const DeviceFolder& dev, const std::string& args, std::string* out = nullptr) {
  std::string out_file = dev.root() + "/tool.out";
  std::string cmd = "python3 " + std::string(TEST_SOURCE_DIR) + "/tools/settings --root '" + dev.root() + "' " + args +
                    " >'" + out_file + "' 2>'" + dev.root() + "/tool.err'";
  int st = std::system(cmd.c_str());
  if (out) {
    auto bytes = read_bytes(out_file);
    out->assign(bytes.begin(), bytes.end());
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct SettingsTool : ::testing::Test {
  DeviceFolder dev;
  void SetUp() override {
    for (auto* f : kFiles) copy_fixture("intact", f, dev.system(f));
  }
};

TEST_F(SettingsTool, ReadsTheSlotsTheStoreReads) {
  std::string out;
  ASSERT_EQ(settings(dev, "get 114 34 39 131 string:13", &out), 0);
  EXPECT_EQ(out, "33\n5\n-7\n101300\n/mnt/hdd/Video\n");
}

TEST_F(SettingsTool, WritesFilesTheStoreLoadsWhole) {
  ASSERT_EQ(settings(dev, "set 114=7 34=2 232=95000 sched:5=4444 string:13=/mnt/hdd/Films"), 0);
  for (auto* f : kFiles) EXPECT_FALSE(std::filesystem::exists(dev.system(f) + ".tmp")) << f;
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_check_all(), 0);
  EXPECT_FALSE(env_is_dirty());
  EXPECT_EQ(env_get(ENV_VOLUME), 7);
  EXPECT_EQ(env_get(ENV_LANGUAGE), 2);
  EXPECT_EQ(env_get(ENV_FM_PRESETS), 95000);
  EXPECT_EQ(env_sched_get(5), 4444);
  EXPECT_STREQ(env_get_string(13), "/mnt/hdd/Films");
  // The rest stays as it was.
  EXPECT_EQ(env_get(ENV_CLOCK_OFFSET), 3600);
  EXPECT_EQ(env_get(ENV_BALANCE), -7);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 101300);
  EXPECT_STREQ(reinterpret_cast<char*>(recring_get(env_string_list(), 0)), "/mnt/hdd/Music/two.mp3");
  EXPECT_EQ(intring_get(env_list_for_id(ENV_SCHED_FIRST_LIST), 0), 1111);
}

TEST_F(SettingsTool, RefusesWhatWouldDamageTheFilesAndChangesNothing) {
  const char* const refused[] = {
      "set 0=1",            // a guard word of part 1
      "set 258=1",          // a guard word of part 2
      "set sched:64=1",     // a guard word of the timers
      "set string:11=x",    // a guard text
      "set 148=11",         // Recent Files count beyond its ring
      "set sched:2=10",     // timer head beyond its ring
      "set 259=1",          // no such slot
      "set -1=1",
      "set 114=loud",
      "set 114=4294967296",
      "set 114",
      "set 114=9 0=1",      // one refused change stops them all
      "set 114=999",        // values no screen gives the slot
      "set 114=41",
      "set 114=-5",
      "set 34=99",
      "set 12=75",          // off its step of 10
      "set 45=10",          // an equaliser band beyond -9..9
      "set 232=5",          // an FM preset neither empty nor in a band
      "set 114=12 34=11",
      "get string:20",
      "frobnicate 114",
  };
  for (const char* args : refused) {
    EXPECT_NE(settings(dev, args), 0) << args;
    for (auto* f : kFiles)
      EXPECT_EQ(read_bytes(dev.system(f)), read_bytes(std::string(TEST_FIXTURES) + "/core/intact/" + f))
          << args << ": " << f;
  }
}

// The edges of each range are taken, and the start-up keeps them as they are.
TEST_F(SettingsTool, TakesTheEdgesOfEachRange) {
  ASSERT_EQ(settings(dev, "set 114=40 34=10 12=150 45=-9 232=0 233=108000"), 0);
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_correct_ranges(), 0);
  EXPECT_EQ(env_get(ENV_VOLUME), 40);
  EXPECT_EQ(env_get(ENV_LANGUAGE), 10);
  EXPECT_EQ(env_get(ENV_FM_PRESETS), 0);
  EXPECT_EQ(env_get(ENV_FM_PRESETS + 1), 108000);
}

// Each file as the damaged set has it (short, a ring count out of its ring, a
// broken guard): the tool says so and writes none of the three files.
TEST_F(SettingsTool, DamagedOrMissingFilesAreReportedNotRewritten) {
  for (auto* damaged : kFiles) {
    for (auto* f : kFiles) copy_fixture(damaged == f ? "damaged" : "intact", f, dev.system(f));
    std::vector<std::vector<unsigned char>> before;
    for (auto* f : kFiles) before.push_back(read_bytes(dev.system(f)));
    EXPECT_EQ(settings(dev, "set 114=9 200=1 sched:5=1"), 1) << damaged;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(read_bytes(dev.system(kFiles[i])), before[i]) << damaged;
  }
  std::filesystem::remove(dev.system("__vars_env_sched.dump"));
  EXPECT_EQ(settings(dev, "get 114"), 1);
  auto err = read_bytes(dev.root() + "/tool.err");
  EXPECT_NE(std::string(err.begin(), err.end()).find("start the player once"), std::string::npos);
}

}  // namespace
