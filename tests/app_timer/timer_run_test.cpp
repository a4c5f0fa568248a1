// The timer list in the whole player across two power-ons: a line-in audio
// recording made two minutes ahead through the list and its form, the wake-up it
// programs, the player switched off; then switched on by the device clock
// after that minute (start reason 1), which starts the recording and consumes
// the one-shot entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/display_check.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"

namespace {

using player_run::json_field;
using player_run::slurp;

}  // namespace

TEST(TimerRun, ARecordingSetInTheListWakesThePlayerAndStarts) {
  REQUIRE_TEST_DISPLAY();
  if (access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) != 0) GTEST_SKIP() << "no player";
  const std::string root = (std::filesystem::temp_directory_path() / ("timer_run_" + std::to_string(getpid()))).string();
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/hdd/.system");
  const std::string r = root + "/";
  test_x::private_x x;
  ASSERT_FALSE(x.name.empty());
  player_run::options opt;
  // The device clock starts ten minutes into the current hour, so "two
  // minutes ahead" never wraps past an hour or a day, whenever the test runs.
  const long now = static_cast<long>(time(nullptr));
  const long offset = (now - now % 3600 + 600 + 5) - now;
  opt.env = {{"DISPLAY", x.name}, {"DEVICE_CLOCK_OFFSET", std::to_string(offset)}};
  opt.timeout_s = 120;

  // First run: Record page, its sixth item (the timer list), a new entry.
  std::string script = "until app 5 30000\n";
  for (int i = 0; i < 7; ++i) script += "tap right\n";
  script += "tap select\nsync\n";
  for (int i = 0; i < 5; ++i) script += "tap right\n";
  script += "tap select\nuntil app 13 20000\nuntil timer.timer_shown 1\nsync\n"
            "state " + r + "list.json\n"
            "tap f1\nuntil timer.timer_form 10\nsync\n"
            "state " + r + "form.json\n"
            "screenshot " + r + "form.png\n"
            "tap down\n";
  for (int i = 0; i < 4; ++i) script += "tap right\n";  // DMB TV -> Line-in Audio
  script += "tap down\ntap down\ntap down\n"  // channel, recurrence, time
            "tap right\ntap right\ntap up\ntap up\n"  // minute + 2
            "tap select\n"
            "tap select\nuntil timer.timer_count 1\nuntil timer.timer_form 0\n"
            "state " + r + "saved.json\n"
            "tap back\nuntil app 5\n"
            "state " + r + "menu.json\n"
            "quit\n";
  ASSERT_EQ(player_run::run(root, script, opt), 0);
  std::string list = slurp(r + "list.json");
  EXPECT_EQ(json_field(list, "app"), 13) << list;
  EXPECT_EQ(json_field(list, "timer_count"), 0);
  std::string form = slurp(r + "form.json");
  EXPECT_EQ(json_field(form, "timer_form"), 10) << form;
  std::string saved = slurp(r + "saved.json");
  EXPECT_EQ(json_field(saved, "timer_count"), 1) << saved;
  EXPECT_EQ(json_field(saved, "timer_form"), 0);
  EXPECT_NE(saved.find("\"timer_entries\": [[10, "), std::string::npos) << saved;
  EXPECT_GT(json_field(saved, "timer_wakeup"), 0) << "the wake-up is programmed";
  EXPECT_EQ(json_field(slurp(r + "menu.json"), "app"), 5);
  ASSERT_TRUE(std::filesystem::exists(r + "alarm.bin")) << "the device keeps the wake-up";

  // Second run, four minutes later on the device clock: woken by the alarm.
  opt.env = {{"DISPLAY", x.name}, {"DEVICE_CLOCK_OFFSET", std::to_string(offset + 240)}};
  ASSERT_EQ(player_run::run(root, "until app 8 30000\nstate " + r + "woken.json\nquit\n", opt), 0);
  std::string woken = slurp(r + "woken.json");
  EXPECT_EQ(json_field(woken, "timer_count"), 0) << "the one-shot entry was consumed: " << woken;
  // The recorder starts the line-in audio recording; without the recorder in
  // the build its stand-in records the start.
  bool recorder_in_front = json_field(woken, "app") == 8;
  bool recorder_called = woken.find("recorder_start(0)") != std::string::npos;
  EXPECT_TRUE(recorder_in_front || recorder_called) << woken;
  if (!HasFailure()) std::filesystem::remove_all(root);
}
