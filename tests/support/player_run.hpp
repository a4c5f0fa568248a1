// Running the player binary from a test: a device folder, a key script, the
// process status, and reading what the run left behind (state dumps, logs).
#pragma once
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/shell.hpp"

namespace player_run {

using test_shell::capture;
using test_shell::sh;

// The player binary is built.
inline bool player_built() { return access((std::string(TEST_BINARY_DIR) + "/player").c_str(), X_OK) == 0; }

// The player can run: it is built and the suite's X server is there.
inline bool ready() { return std::getenv("DISPLAY") && player_built(); }

// A device folder of a test's own (name_<pid> in the temporary directory) with
// an empty disk and its .system folder; removed at the end.
struct device_dir {
  std::string root;
  explicit device_dir(const std::string& name) {
    root = (std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/hdd/.system");
  }
  ~device_dir() { std::filesystem::remove_all(root); }
  std::string hdd(const std::string& rel) const { return root + "/hdd/" + rel; }
  device_dir(const device_dir&) = delete;
  device_dir& operator=(const device_dir&) = delete;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One integer field of a state dump ("app": 5 -> 5), INT32_MIN when absent.
inline int json_field(const std::string& json, const std::string& name) {
  auto at = json.find("\"" + name + "\": ");
  if (at == std::string::npos) return INT32_MIN;
  return std::atoi(json.c_str() + at + name.size() + 4);
}

struct options {
  std::vector<std::pair<std::string, std::string>> env = {};  // set in the player's environment
  int timeout_s = 60;
  int interrupt_after_ms = -1;  // SIGINT this long after the start
  std::string interrupt_when = {};  // SIGINT once this file exists (the script writes it)
  std::string cwd = {};         // the directory it runs in (default: the test's)
  std::string stderr_file = {}; // its standard error goes here when set
};

// Starts the player headless on the device folder with the script (written to
// root/keys.txt) and returns its process id; opt.env may override any variable.
inline pid_t start(const std::string& root, const std::string& script, const options& opt = {}) {
  std::ofstream(root + "/keys.txt") << script;
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DEVICE_ROOT", root.c_str(), 1);
    setenv("DEVICE_KEYS", (root + "/keys.txt").c_str(), 1);
    setenv("DEVICE_AUDIO", "null", 1);
    setenv("DEVICE_HEADLESS", "1", 1);
    for (const auto& kv : opt.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
    if (!opt.stderr_file.empty() && !std::freopen(opt.stderr_file.c_str(), "w", stderr)) _exit(126);
    std::string exe = std::string(TEST_BINARY_DIR) + "/player";
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits for the player started by start(): its exit status, 128 + signal, or
// -1 when it did not end in time (it is killed then).
inline int finish(pid_t pid, const options& opt = {}) {
  bool interrupted = false;
  for (int i = 0; i < opt.timeout_s * 10; ++i) {
    if (opt.interrupt_after_ms >= 0 && i * 100 == opt.interrupt_after_ms) kill(pid, SIGINT);
    if (!interrupted && !opt.interrupt_when.empty() && access(opt.interrupt_when.c_str(), F_OK) == 0) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    usleep(100000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Runs the player to its end (start, then finish).
inline int run(const std::string& root, const std::string& script, const options& opt = {}) {
  return finish(start(root, script, opt), opt);
}

}  // namespace player_run
