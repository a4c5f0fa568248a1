// An X server of a test's own: the players that tests start at the same time
// share the suite's server, and their windows can cover each other there.
// The server picks a free number itself and reports it through a pipe.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace test_x {

struct private_x {
  pid_t pid = -1;
  std::string name;  // ":N", empty when the server did not start

  explicit private_x(const std::string& geometry = "640x576x16", const std::string& log_path = "/dev/null") {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      if (!std::freopen(log_path.c_str(), "w", stderr)) _exit(126);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The number can come in more than one write: read to the end of the line.
    std::string number;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name = ":" + number;
  }
  ~private_x() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  private_x(const private_x&) = delete;
  private_x& operator=(const private_x&) = delete;
};

}  // namespace test_x
