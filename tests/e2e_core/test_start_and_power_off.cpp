// Runs the player binary on a fresh device folder with a key script and
// checks what a user would see of it: the state it reports, the files it
// writes and the device requests it makes, up to the power-off.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/player_run.hpp"

namespace {

using player_run::slurp;

struct RunResult {
  int status = -1;
  std::string root;
};

// Starts the player with the script and waits up to a minute for it to end;
// with interrupt_after_ms, sends SIGINT that long after the start.
RunResult run_player(const std::string& script, const std::string& root, int interrupt_after_ms = -1) {
  std::filesystem::create_directories(root + "/hdd");
  player_run::options opt;
  opt.interrupt_after_ms = interrupt_after_ms;
  return {player_run::run(root, script, opt), root};
}

struct TempRoot {
  std::string path;
  TempRoot() {
    char t[] = "/tmp/player-e2e-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

TEST(PlayerRun, StartsKeysReachTheMenuAndPowerKeyShutsDown) {
  TempRoot tmp;
  RunResult r = run_player(
      "wait 1500\n"
      "tap down\n"
      "wait 300\n"
      "state " + tmp.path + "/s1.json\n"
      "quit\n",
      tmp.path);
  ASSERT_EQ(r.status, 0) << "the player did not power off cleanly";
  std::string s1 = slurp(tmp.path + "/s1.json");
  EXPECT_NE(s1.find("\"app\": 5"), std::string::npos) << s1;
  EXPECT_NE(s1.find("\"exit_code\": 0"), std::string::npos) << s1;
  // The settings were created with the system folder and saved at power-off.
  EXPECT_EQ(std::filesystem::file_size(tmp.path + "/hdd/.system/__vars_env1.dump"), 584u);
  EXPECT_EQ(std::filesystem::file_size(tmp.path + "/hdd/.system/__vars_env2.dump"), 10692u);
  EXPECT_EQ(std::filesystem::file_size(tmp.path + "/hdd/.system/__vars_env_sched.dump"), 260u);
  // The device saw the open sequence first and the power-off last.
  std::string log = slurp(tmp.path + "/sysdev.log");
  EXPECT_EQ(log.find("request 23 0"), 0u) << log.substr(0, 200);
  auto last = log.rfind("request 18 ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(log.substr(last, 14), "request 18 9 -");
}

TEST(PlayerRun, DamagedSettingsAreResetAndTheRunGoesOn) {
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/.system");
  std::ofstream(tmp.path + "/hdd/.system/__vars_env1.dump") << "garbage";
  RunResult r = run_player("wait 1000\nstate " + tmp.path + "/s.json\nquit\n", tmp.path);
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(slurp(tmp.path + "/s.json").find("\"volume\": 20"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(tmp.path + "/hdd/.system/__vars_env1.dump"), 584u);
}

TEST(PlayerRun, InterruptShutsDownInOrder) {
  TempRoot tmp;
  RunResult r = run_player("wait 500\n", tmp.path, 3000);
  ASSERT_EQ(r.status, 0);
  // A fresh store is saved 5 s after start-up at the earliest: files that exist
  // after 3 s were written by the orderly shut-down.
  EXPECT_EQ(std::filesystem::file_size(tmp.path + "/hdd/.system/__vars_env1.dump"), 584u);
  EXPECT_EQ(std::filesystem::file_size(tmp.path + "/hdd/.system/__vars_env_sched.dump"), 260u);
  std::string log = slurp(tmp.path + "/sysdev.log");
  auto last = log.rfind("request 18 ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(log.substr(last, 14), "request 18 0 -");
}

// A song played for more than 20 seconds is in Recent Files after a power-off
// and resumes at its place after the restart.
TEST(PlayerRun, RecentFilesResumeAfterARestart) {
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  std::string song = tmp.path + "/hdd/Songs/long.wav";
  ASSERT_EQ(std::system(("sox -n -r 22050 -c 2 -b 16 '" + song + "' synth 40 sine 440 gain -12").c_str()), 0);
  RunResult first = run_player("wait 4000\nremote select\nwait 24000\nstate " + tmp.path + "/s1.json\nquit\n", tmp.path);
  ASSERT_EQ(first.status, 0);
  std::string s1 = slurp(tmp.path + "/s1.json");
  EXPECT_NE(s1.find("\"app\": 2"), std::string::npos) << s1;
  EXPECT_NE(s1.find("\"path\": \"/mnt/hdd/Songs/long.wav\""), std::string::npos) << s1;

  RunResult second = run_player("wait 4000\ntap f1\nwait 1500\nstate " + tmp.path + "/s2.json\ntap select\nwait 3000\nstate " +
                                    tmp.path + "/s3.json\nquit\n",
                                tmp.path);
  ASSERT_EQ(second.status, 0);
  EXPECT_NE(slurp(tmp.path + "/s2.json").find("\"app\": 9"), std::string::npos);
  std::string s3 = slurp(tmp.path + "/s3.json");
  EXPECT_NE(s3.find("\"app\": 2"), std::string::npos) << s3;
  auto at = s3.find("\"position_s\": ");
  ASSERT_NE(at, std::string::npos);
  int position = std::atoi(s3.c_str() + at + 14);
  EXPECT_GE(position, 22) << s3;  // resumed near where the first run stopped, not from the start
}

// A setting changed with tools/settings while the player is off is the one the
// next run uses.
TEST(PlayerRun, ASettingChangedWithTheSettingsToolIsUsed) {
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/.system");
  for (const char* f : {"__vars_env1.dump", "__vars_env2.dump", "__vars_env_sched.dump"})
    std::filesystem::copy_file(std::string(TEST_FIXTURES) + "/core/intact/" + f, tmp.path + "/hdd/.system/" + f);
  ASSERT_EQ(std::system(("python3 " + std::string(TEST_SOURCE_DIR) + "/tools/settings --root '" + tmp.path +
                         "' set 114=9")
                            .c_str()),
            0);
  RunResult r = run_player("wait 1500\nstate " + tmp.path + "/s.json\nquit\n", tmp.path);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(player_run::json_field(slurp(tmp.path + "/s.json"), "volume"), 9);
}
