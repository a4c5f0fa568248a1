// Whether the test display (DISPLAY) takes clients. A test that needs it is
// skipped when DISPLAY is not set and fails with a message naming the display
// when nothing answers there, before any toolkit call could crash on it.
//
// The check is the X connection handshake over the local socket, without the
// toolkit: a test process that only starts the player opens no toolkit of its
// own.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace test_display {

// The X connection set-up on a connected socket (closed here): "" when the
// server accepts it, otherwise why not. Least significant byte first,
// protocol 11.0, no authorisation; the reply's first byte is 1 when the
// server accepts. The request is sent without SIGPIPE: a server that closed
// the connection before it came is named, not the death of the test process.
inline std::string setup_problem(int fd) {
  const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  unsigned char reply = 0;
  const bool answered =
      send(fd, request, sizeof request, MSG_NOSIGNAL) == ssize_t(sizeof request) && read(fd, &reply, 1) == 1;
  close(fd);
  if (!answered) return "the X server closed the connection while setting it up";
  if (reply != 1) return "the X server refused the connection";
  return "";
}

// "" when the display answers (or is not a local one this check can reach);
// otherwise why it does not.
inline std::string local_display_problem(const std::string& name) {
  // ":N" or ":N.S" (also "unix:N"); any other form is left to the toolkit.
  std::string rest = name;
  if (rest.rfind("unix:", 0) == 0) rest = rest.substr(4);
  if (rest.empty() || rest[0] != ':') return "";
  const std::string number = rest.substr(1, rest.find('.') == std::string::npos ? std::string::npos : rest.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return "";
  const std::string path = "/tmp/.X11-unix/X" + number;
  // The server listens on the abstract name and on the file; either will do.
  bool connected = false;
  int fd = -1;
  for (int abstract = 1; abstract >= 0 && !connected; --abstract) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "no socket for the X connection";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + abstract, path.c_str(), path.size());
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + abstract + path.size());
    connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    if (!connected) close(fd);
  }
  if (!connected) return "no X server listens there";
  return setup_problem(fd);
}

enum class state { absent, open, refused };

// Checked once per process.
inline state check(std::string* why = nullptr) {
  static std::string problem;
  static const state s = [] {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return state::absent;
    problem = local_display_problem(name);
    return problem.empty() ? state::open : state::refused;
  }();
  if (why) *why = problem;
  return s;
}

inline std::string refused_message() {
  std::string why;
  check(&why);
  const char* name = std::getenv("DISPLAY");
  return std::string("cannot open the test display ") + (name ? name : "") + ": " + why +
         " (test.sh starts a private X server and sets DISPLAY)";
}

}  // namespace test_display

// In a test or its fixture's SetUp: skipped without DISPLAY, failed (and the
// test body not run) when the display does not answer.
#define REQUIRE_TEST_DISPLAY()                                                            \
  do {                                                                                     \
    const test_display::state display_state_ = test_display::check();                     \
    if (display_state_ == test_display::state::absent)                                    \
      GTEST_SKIP() << "needs the private X server (DISPLAY)";                             \
    if (display_state_ == test_display::state::refused) GTEST_FAIL() << test_display::refused_message(); \
  } while (0)
