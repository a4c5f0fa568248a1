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

// Starts the player with the script and waits for it to end; with
// interrupt_when, sends SIGINT once the script has written that file.
RunResult run_player(const std::string& script, const std::string& root, const std::string& interrupt_when = {}) {
  std::filesystem::create_directories(root + "/hdd");
  player_run::options opt;
  opt.timeout_s = 180;
  opt.interrupt_when = interrupt_when;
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
      "until app 5 30000\n"
      "tap down\n"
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
  RunResult r = run_player("until app 5 30000\nstate " + tmp.path + "/s.json\nquit\n", tmp.path);
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(slurp(tmp.path + "/s.json").find("\"volume\": 20"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(tmp.path + "/hdd/.system/__vars_env1.dump"), 584u);
}

TEST(PlayerRun, InterruptShutsDownInOrder) {
  TempRoot tmp;
  // Interrupted as soon as the menu is up: a fresh store is saved 5 s after
  // start-up at the earliest, so the files were written by the orderly shut-down.
  // The script is still running (its last line a long pause) when the
  // interrupt comes: the shut-down ends it.
  RunResult r = run_player("until app 5 30000\nstate " + tmp.path + "/up.json\nwait 60000\n", tmp.path, tmp.path + "/up.json");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(std::filesystem::file_size(tmp.path + "/hdd/.system/__vars_env1.dump"), 584u);
  EXPECT_EQ(std::filesystem::file_size(tmp.path + "/hdd/.system/__vars_env_sched.dump"), 260u);
  std::string log = slurp(tmp.path + "/sysdev.log");
  auto last = log.rfind("request 18 ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(log.substr(last, 14), "request 18 0 -");
}

// Only an interrupt asks for the orderly shut-down: a terminate request keeps
// its default and ends the process at once.
TEST(PlayerRun, TerminateEndsTheProcessAtOnce) {
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd");
  player_run::options opt;
  opt.timeout_s = 120;
  pid_t pid = player_run::start(tmp.path, "until app 5 30000\nstate " + tmp.path + "/up.json\nwait 60000\n", opt);
  for (int i = 0; i < 900 && !std::filesystem::exists(tmp.path + "/up.json"); ++i) usleep(100000);
  ASSERT_TRUE(std::filesystem::exists(tmp.path + "/up.json"));
  kill(pid, SIGTERM);
  EXPECT_EQ(player_run::finish(pid, opt), 128 + SIGTERM);
}

// A song played for more than 20 seconds is in Recent Files after a power-off
// and resumes at its place after the restart.
TEST(PlayerRun, RecentFilesResumeAfterARestart) {
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd/Songs");
  std::string song = tmp.path + "/hdd/Songs/long.wav";
  ASSERT_EQ(std::system(("sox -n -r 22050 -c 2 -b 16 '" + song + "' synth 40 sine 440 gain -12").c_str()), 0);
  RunResult first = run_player("until app 5 30000\nremote select\nuntil position_s 23 90000\nstate " + tmp.path + "/s1.json\nquit\n", tmp.path);
  ASSERT_EQ(first.status, 0);
  std::string s1 = slurp(tmp.path + "/s1.json");
  EXPECT_NE(s1.find("\"app\": 2"), std::string::npos) << s1;
  EXPECT_NE(s1.find("\"path\": \"/mnt/hdd/Songs/long.wav\""), std::string::npos) << s1;

  RunResult second = run_player("until app 5 30000\ntap f1\nuntil app 9 30000\nstate " + tmp.path + "/s2.json\ntap select\nuntil app 2 30000\nuntil-not position_s 0 30000\nstate " +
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

// A Recent Files entry of a song played from a folder with its sub-folders
// ("Sub-folder [S]") keeps, in its last field, how many folder levels lie
// between the song and the folder the queue was built from. Resumed from the
// list, the song plays in a queue built from that folder again: the counter
// shows every song below it, and no song beside it.
TEST(PlayerRun, RecentFilesResumeASongInANestedFolderWithItsQueue) {
  TempRoot tmp;
  const std::string hdd = tmp.path + "/hdd/";
  for (const char* f : {"Music/Album/CD1/a.wav", "Music/Album/CD1/b.wav", "Music/Album/CD2/c.wav", "Music/Other/d.wav"}) {
    std::filesystem::create_directories(std::filesystem::path(hdd + f).parent_path());
    ASSERT_EQ(std::system(("sox -n -r 22050 -c 2 -b 16 '" + hdd + f + "' synth 30 sine 440 gain -12").c_str()), 0) << f;
  }
  ASSERT_EQ(run_player("until app 5 30000\nquit\n", tmp.path).status, 0);  // the settings files
  const struct {
    int depth;
    int songs;  // in the queue it resumes in
  } cases[] = {{1, 2}, {2, 3}, {3, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    // One entry: kind 2 (music) at 5 s of 30, boundary 2, the depth last;
    // "Sub-folder [S]" chosen in the player (slots 4 and 5).
    const std::string entry = "set 148=1 149=0 150=2 160=5 170=30 180=0 190=2 200=61 210=0 220=" +
                              std::to_string(c.depth) + " 4=2 5=2 string:1=/Music/Album/CD1/a.wav";
    ASSERT_EQ(std::system(("python3 " + std::string(TEST_SOURCE_DIR) + "/tools/settings --root '" + tmp.path + "' " +
                           entry)
                              .c_str()),
              0);
    RunResult r = run_player("until app 5 30000\ntap f1\nuntil app 9 30000\ntap select\nuntil app 2 30000\n"
                             "until music.opening 0 30000\nstate " + tmp.path + "/s.json\nquit\n",
                             tmp.path);
    ASSERT_EQ(r.status, 0);
    std::string s = slurp(tmp.path + "/s.json");
    EXPECT_NE(s.find("\"path\": \"/mnt/hdd/Music/Album/CD1/a.wav\""), std::string::npos) << s;
    EXPECT_EQ(player_run::json_field(s, "counter_count"), c.songs) << s;
  }
}

namespace {
int32_t slot_in(const std::string& file, int slot) {
  std::string b = slurp(file);
  if (b.size() < 4u * static_cast<size_t>(slot) + 4) return INT32_MIN;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + 4 * slot;
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
void poke(const std::string& file, int slot, int32_t value) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(4 * slot);
  uint32_t v = static_cast<uint32_t>(value);
  char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  f.write(b, 4);
}
}  // namespace

// Settings values out of range (an equaliser preset of 10^9 overflowed the
// engine at every start), a damaged play list and a folder where a settings
// file belongs: the player starts without a word about them, puts the preset
// back in range (the screens name it from a list of texts), plays at the
// lowest volume from a volume below 0 (kept as stored: the volume's readers
// clamp it), starts the damaged list empty and saves every part it can.
TEST(PlayerRun, HostileSettingsAndStateFilesNeverStopTheRun) {
  TempRoot tmp;
  const std::string sys = tmp.path + "/hdd/.system/";
  ASSERT_EQ(run_player("until app 5 30000\nquit\n", tmp.path).status, 0);
  poke(sys + "__vars_env1.dump", 42, 1000000000);
  poke(sys + "__vars_env1.dump", 114, -151900351);
  poke(sys + "__vars_env1.dump", 34, 523);
  std::filesystem::remove(sys + "__vars_env2.dump");
  std::filesystem::create_directory(sys + "__vars_env2.dump");
  std::ofstream(sys + "music.dpl") << "not a play list";

  // A key the system has read comes from the key poll, which starts after
  // the start-up's messages: by then any box of the start-up is up.
  RunResult r = run_player("until app 5 30000\ntap down\nsync\nstate " + tmp.path + "/s.json\nquit\n", tmp.path);
  ASSERT_EQ(r.status, 0) << "the player did not power off cleanly";
  std::string s = slurp(tmp.path + "/s.json");
  EXPECT_EQ(player_run::json_field(s, "volume"), -151900351) << s;
  EXPECT_NE(s.find("\"out_volume\": [0, 0]"), std::string::npos) << s;
  EXPECT_EQ(player_run::json_field(s, "box_state"), 0) << "nothing is shown about the reset files: " << s;
  // The folder in place of env2 cannot be written, so no settings file is
  // (a save opens all three before it writes one): the run used the corrected values,
  // and the file keeps what it had.
  EXPECT_EQ(slot_in(sys + "__vars_env1.dump", 42), 1000000000);
  EXPECT_EQ(slot_in(sys + "__vars_env1.dump", 114), -151900351);
  EXPECT_EQ(slot_in(sys + "__vars_env1.dump", 34), 523);
  EXPECT_TRUE(std::filesystem::is_directory(sys + "__vars_env2.dump"));
  EXPECT_EQ(std::filesystem::file_size(sys + "__vars_env_sched.dump"), 260u);
  // The damaged play list starts empty; its file is written again only after
  // the list changes.
  EXPECT_FALSE(std::filesystem::exists(sys + "music.dpl.bad"));
  EXPECT_EQ(slurp(sys + "music.dpl"), "not a play list");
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
  RunResult r = run_player("until app 5 30000\nstate " + tmp.path + "/s.json\nquit\n", tmp.path);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(player_run::json_field(slurp(tmp.path + "/s.json"), "volume"), 9);
}

// The key script, its screenshots and state dumps are found where the player
// was started from, as a user gives them on the command line.
TEST(PlayerRun, KeyScriptPathsAreRelativeToWhereItRuns) {
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd");
  std::filesystem::create_directories(tmp.path + "/work/out");
  std::ofstream(tmp.path + "/work/mine.txt") << "until app 5 30000\nscreenshot out/shot.png\nstate out/state.json\nquit\n";
  player_run::options opt;
  opt.cwd = tmp.path + "/work";
  opt.env = {{"DEVICE_KEYS", "mine.txt"}};
  ASSERT_EQ(player_run::run(tmp.path, "", opt), 0);
  EXPECT_TRUE(std::filesystem::exists(tmp.path + "/work/out/shot.png"));
  EXPECT_EQ(player_run::json_field(slurp(tmp.path + "/work/out/state.json"), "app"), 5);
}

// A key script that is not there ends the run at once with a message naming it;
// nothing is started and nothing of the device folder is written.
TEST(PlayerRun, AMissingKeyScriptEndsTheRun) {
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd");
  player_run::options opt;
  opt.cwd = tmp.path;
  opt.env = {{"DEVICE_KEYS", "no-such-script.txt"}};
  opt.stderr_file = tmp.path + "/err.txt";
  opt.timeout_s = 20;
  EXPECT_EQ(player_run::run(tmp.path, "", opt), 2);
  std::string err = slurp(tmp.path + "/err.txt");
  EXPECT_NE(err.find("key script no-such-script.txt (in " + tmp.path + "): No such file or directory"),
            std::string::npos)
      << err;
  EXPECT_FALSE(std::filesystem::exists(tmp.path + "/hdd/.system"));
}

// A display that does not answer ends the start-up with a message naming it
// and a failing status, never a run reported as clean.
TEST(PlayerRun, ADisplayThatDoesNotOpenFailsTheStart) {
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd");
  player_run::options opt;
  opt.env = {{"DISPLAY", ":4999"}};
  opt.stderr_file = tmp.path + "/err.txt";
  opt.timeout_s = 60;
  EXPECT_NE(player_run::run(tmp.path, "until app 5 30000\nquit\n", opt), 0);
  std::string err = slurp(tmp.path + "/err.txt");
  EXPECT_NE(err.find("player: cannot open the display :4999"), std::string::npos) << err;
}

// Ctrl-C in a terminal interrupts every process of the command: the player and
// the shell that started it with its private X server (tools/lib/xvfb.sh, as
// run.sh does). The player shuts down in order and its X server stays until
// the player has gone: no X error, status 0.
TEST(PlayerRun, CtrlCInATerminalEndsWithoutAnXError) {
  TempRoot tmp;
  std::filesystem::create_directories(tmp.path + "/hdd");
  // The script is still running (its last line a long pause) when the interrupt comes.
  std::ofstream(tmp.path + "/keys.txt") << "until app 5 30000\nstate " + tmp.path + "/up.json\nwait 60000\n";
  std::ofstream(tmp.path + "/run.sh") << ". '" TEST_SOURCE_DIR "/tools/lib/xvfb.sh'\n"
                                      << "unset DEVICE_DISPLAY\nstart_private_x || exit 99\n"
                                      << "'" TEST_BINARY_DIR "/player'\necho \"status $?\"\n";
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // the terminal's process group: the shell and all it starts
    setenv("DEVICE_ROOT", tmp.path.c_str(), 1);
    setenv("DEVICE_KEYS", (tmp.path + "/keys.txt").c_str(), 1);
    setenv("DEVICE_AUDIO", "null", 1);
    setenv("DEVICE_HEADLESS", "1", 1);
    if (!std::freopen((tmp.path + "/out.txt").c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(126);
    execlp("bash", "bash", (tmp.path + "/run.sh").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 600 && !std::filesystem::exists(tmp.path + "/up.json"); ++i) usleep(100000);
  ASSERT_TRUE(std::filesystem::exists(tmp.path + "/up.json"));
  kill(-pid, SIGINT);
  int st = -1;
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, &st, WNOHANG) == pid) break;
    usleep(100000);
    if (i == 299) {
      kill(-pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
  }
  std::string out = slurp(tmp.path + "/out.txt");
  EXPECT_NE(out.find("status 0"), std::string::npos) << out;
  EXPECT_EQ(out.find("X server"), std::string::npos) << out;
}
