// The check the display tests make before they touch the toolkit: a server
// that takes clients passes, no server or one that drops the connection is
// named in the failure.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/display_check.hpp"
#include "tests/support/private_x.hpp"

TEST(DisplayCheck, AServerThatTakesClientsPasses) {
  test_x::private_x server("320x200x16");
  ASSERT_FALSE(server.name.empty()) << "Xvfb did not start";
  EXPECT_EQ(test_display::local_display_problem(server.name), "");
  EXPECT_EQ(test_display::local_display_problem(server.name + ".0"), "");
}

// A display number that no server holds now: one a server just gave up.
std::string freed_display() {
  test_x::private_x server("320x200x16");
  return server.name;
}

TEST(DisplayCheck, NoServerOrADroppedConnectionIsNamed) {
  const std::string gone = freed_display();
  ASSERT_FALSE(gone.empty()) << "Xvfb did not start";
  EXPECT_EQ(test_display::local_display_problem(gone), "no X server listens there");

  // Something listens on a display's socket but closes the connection before
  // the set-up completes, as a server that resets does.
  int listener = -1;
  std::string name;
  for (int attempt = 0; attempt < 5 && listener < 0; ++attempt) {
    name = freed_display();
    ASSERT_FALSE(name.empty());
    const std::string path = "/tmp/.X11-unix/X" + name.substr(1);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, path.c_str(), path.size());
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Another run's server may have taken the number meanwhile: try another.
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size())) != 0 ||
        listen(listener, 4) != 0) {
      close(listener);
      listener = -1;
    }
  }
  ASSERT_GE(listener, 0);
  std::thread dropper([listener] {
    int c = accept(listener, nullptr, nullptr);
    if (c >= 0) close(c);
  });
  EXPECT_EQ(test_display::local_display_problem(name), "the X server closed the connection while setting it up");
  dropper.join();
  close(listener);
  // The server may close before the set-up request is even sent: still named.
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  close(ends[1]);
  EXPECT_EQ(test_display::setup_problem(ends[0]), "the X server closed the connection while setting it up");
  // Names this check cannot reach are left to the toolkit.
  EXPECT_EQ(test_display::local_display_problem("otherhost:0"), "");
}
