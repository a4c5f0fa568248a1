// The boot-flash image at start-up, seen from outside: the player binary on a
// device folder with the image on its disk.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/display_check.hpp"
#include "boot_test_util.hpp"

namespace {

struct run_t {
  // Stays -1 when the run had to be killed, so a hang cannot pass for an exit code.
  int status = -1;
  std::string root;
};

run_t run_player(const std::string& root, const std::string& script) {
  std::filesystem::create_directories(root + "/hdd");
  std::ofstream(root + "/keys.txt") << script;
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DEVICE_ROOT", root.c_str(), 1);
    setenv("DEVICE_KEYS", (root + "/keys.txt").c_str(), 1);
    setenv("DEVICE_AUDIO", "null", 1);
    setenv("DEVICE_HEADLESS", "1", 1);
    std::string exe = std::string(TEST_BINARY_DIR) + "/player";
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, and the 127 shows up as the run's status.
    _exit(127);
  }
  run_t r;
  r.root = root;
  // Up to 900 polls, 100 ms apart, give the player about 90 seconds. With WNOHANG, waitpid returns
  // 0 while the child still runs.
  for (int i = 0; i < 900; ++i) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      // A death by signal becomes 128 plus its number, so SIGSEGV (11) reads 139 and differs from
      // the 0 and 22 the tests expect.
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return r;
    }
    usleep(100000);
  }
  kill(pid, SIGKILL);
  // Reaps the killed child before returning, so it can no longer write into the folder that
  // TearDown removes.
  waitpid(pid, nullptr, 0);
  return r;
}

class PlayerBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DISPLAY();
    char t[] = "/tmp/player-boot-XXXXXX";
    root_ = mkdtemp(t);
    std::filesystem::create_directories(root_ + "/hdd");
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown also runs after a SetUp that ended early, when root_ may still be empty.
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  std::string root_;
};

TEST_F(PlayerBoot, ImageIsProgrammedAndTheRunEndsWithRestart) {
  std::filesystem::copy_file(fixture("image_2blocks.bin"), root_ + "/hdd/R7_PTIM");
  run_t r = run_player(root_, "until app 5 60000\nquit\n");  // the restart ends the run first
  EXPECT_EQ(r.status, 22);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/hdd/R7_PTIM"));
  auto image = file_bytes(fixture("image_2blocks.bin"));
  auto flash = file_bytes(root_ + "/flash.bin");
  ASSERT_EQ(flash.size(), size_t(NOR_FLASH_BYTES));
  // The first 10 bytes of the image do not go to the chip, so byte 10 is expected at flash offset
  // 0.
  EXPECT_TRUE(std::equal(image.begin() + 10, image.end(), flash.begin())) << "flash differs from the image";
  // Past the image's data the flash must still read as erased, 0xFF.
  EXPECT_TRUE(std::all_of(flash.begin() + (image.size() - 10), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

// An image whose data ends inside its last block, from the user's side: it is
// programmed at start-up, the file goes and the run ends with the restart.
TEST_F(PlayerBoot, ImageWithAShortLastBlockIsProgrammed) {
  std::filesystem::copy_file(fixture("image_short.bin"), root_ + "/hdd/R7_PTIM");
  run_t r = run_player(root_, "until app 5 60000\nquit\n");
  EXPECT_EQ(r.status, 22);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/hdd/R7_PTIM"));
  auto image = file_bytes(fixture("image_short.bin"));
  auto flash = file_bytes(root_ + "/flash.bin");
  ASSERT_EQ(flash.size(), size_t(NOR_FLASH_BYTES));
  EXPECT_TRUE(std::equal(image.begin() + 10, image.end(), flash.begin())) << "flash differs from the image";
}

TEST_F(PlayerBoot, DamagedImageStaysAndTheRunGoesOn) {
  std::filesystem::copy_file(fixture("image_bad_marker2.bin"), root_ + "/hdd/R7_PTIM");
  run_t r = run_player(root_, "until app 5 30000\nquit\n");
  // No restart here: the script's own quit ends the run with 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/hdd/R7_PTIM"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/flash.bin")) << "nothing was written to the flash";
}

}  // namespace
