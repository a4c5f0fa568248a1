// The player as a user with a desktop sees it: a second X server stands in for
// the user's display, the device window opens there, keys are typed into it
// (xdotool) and its own pixels are grabbed (xwd). The window must show the
// composed panel at twice its size, the same panel the screenshots save, and
// at the end the device's own picture of why it powers off.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_window/user_display.hpp"
#include "tests/support/display_check.hpp"
#include "platform/coproc_abi.hpp"
#include "platform/display/device_screen.hpp"
#include "platform/display/display.hpp"
#include "platform/path_map.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"

namespace fs = std::filesystem;

namespace {

// Output of a command run on the user's display.
std::string on_display(const std::string& display, const std::string& command) {
  std::string out;
  if (FILE* p = popen(("DISPLAY=" + display + " timeout 20 " + command + " 2>/dev/null").c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool wait_for(const std::function<bool()>& ready, int timeout_ms) {
  for (int t = 0; t < timeout_ms; t += 100) {
    if (ready()) return true;
    usleep(100000);
  }
  return ready();
}

// An image as 0xRRGGBB words.
struct Image {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

Image read_png(const std::string& path) {
  Image img;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!pb) return img;
  img.w = gdk_pixbuf_get_width(pb);
  img.h = gdk_pixbuf_get_height(pb);
  const int n = gdk_pixbuf_get_n_channels(pb), rs = gdk_pixbuf_get_rowstride(pb);
  const uint8_t* base = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const uint8_t* p = base + y * rs + x * n;
      img.px.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  g_object_unref(pb);
  return img;
}

uint32_t be32(const std::string& d, size_t at) {
  return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 | uint32_t(uint8_t(d[at + 2])) << 8 |
         uint8_t(d[at + 3]);
}

// Scales a masked channel value to 8 bits.
uint32_t channel(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  int shift = __builtin_ctz(mask);
  uint32_t max = mask >> shift;
  return ((v & mask) >> shift) * 255 / max;
}

// A TrueColor ZPixmap dump as xwd writes it.
Image read_xwd(const std::string& data) {
  Image img;
  if (data.size() < 100 || be32(data, 4) != 7 || be32(data, 8) != 2) return img;
  const uint32_t header = be32(data, 0), w = be32(data, 16), h = be32(data, 20), byte_order = be32(data, 28);
  const uint32_t bpp = be32(data, 44), bpl = be32(data, 48), ncolors = be32(data, 76);
  const uint32_t rmask = be32(data, 56), gmask = be32(data, 60), bmask = be32(data, 64);
  const size_t start = header + size_t(ncolors) * 12;
  if ((bpp != 16 && bpp != 32) || data.size() < start + size_t(bpl) * h) return img;
  img.w = int(w);
  img.h = int(h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + start + size_t(y) * bpl + x * (bpp / 8);
      uint32_t v = 0;
      for (uint32_t b = 0; b < bpp / 8; ++b) v |= uint32_t(p[b]) << (byte_order == 0 ? 8 * b : 8 * (bpp / 8 - 1 - b));
      img.px.push_back(channel(v, rmask) << 16 | channel(v, gmask) << 8 | channel(v, bmask));
    }
  return img;
}

uint32_t q565(uint32_t rgb) { return (rgb >> 19 & 31) << 11 | (rgb >> 10 & 63) << 5 | (rgb >> 3 & 31); }

// Panel pixels whose 2x2 block in the window shows another colour (compared
// as RGB565, the panel's own depth); -1 when the sizes do not match.
int window_differs(const Image& window, const Image& panel) {
  if (window.w != panel.w * 2 || window.h != panel.h * 2) return -1;
  int differ = 0;
  for (int y = 0; y < panel.h; ++y)
    for (int x = 0; x < panel.w; ++x) {
      uint32_t want = q565(panel.at(x, y));
      bool same = true;
      for (int d = 0; d < 4; ++d) same = same && q565(window.at(2 * x + (d & 1), 2 * y + (d >> 1))) == want;
      differ += !same;
    }
  return differ;
}

int panel_differs(const Image& a, const Image& b) {
  if (a.w != b.w || a.h != b.h) return -1;
  int differ = 0;
  for (size_t i = 0; i < a.px.size(); ++i) differ += a.px[i] != b.px[i];
  return differ;
}

// The device's own screen as the simulation draws it into the panel (the
// headless picture), with the font the player installed under root.
Image device_screen(const std::string& root, int kind) {
  plat_set_device_root(root);
  plat_device_screen_show(kind);
  std::vector<uint8_t> rgb(size_t(PLAT_FB_MAX_W) * PLAT_FB_MAX_H * 3);
  Image img;
  plat_display_compose(rgb.data(), &img.w, &img.h);
  plat_device_screen_show(PLAT_SCREEN_NONE);
  for (int i = 0; i < img.w * img.h; ++i)
    img.px.push_back(uint32_t(rgb[size_t(i) * 3]) << 16 | uint32_t(rgb[size_t(i) * 3 + 1]) << 8 | rgb[size_t(i) * 3 + 2]);
  return img;
}

int count_colour(const Image& img, uint32_t rgb) {
  int n = 0;
  for (uint32_t p : img.px) n += p == rgb;
  return n;
}

// How a run ends: the power key, or the USB cable plugged in and pulled.
struct Ending {
  int depth;
  char key;
};
void PrintTo(const Ending& e, std::ostream* os) { *os << "depth " << e.depth << ", key " << e.key; }

// The player under test; a failed check leaves it running: end it before its display goes.
struct Player {
  pid_t pid;
  ~Player() {
    if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
  }
};

// The device window's id on the user's display, empty when none showed up in time.
std::string device_window(const std::string& display) {
  std::string id;
  wait_for(
      [&] {
        id = on_display(display, "xdotool search --onlyvisible --name '^Player$'");
        return !id.empty();
      },
      90000);
  return id.substr(0, id.find('\n'));
}

// A key pressed and released in the window as a user types it.
void type_key(const std::string& display, const std::string& window_id, const std::string& key) {
  on_display(display, "xdotool windowfocus --sync " + window_id + " keydown " + key + " sleep 0.15 keyup " + key);
}

class DeviceWindowOnUserDisplay : public ::testing::TestWithParam<Ending> {};

TEST_P(DeviceWindowOnUserDisplay, ShowsThePanelAsItChangesAndTakesTheKeys) {
  REQUIRE_TEST_DISPLAY();
  ASSERT_EQ(std::system("{ command -v Xvfb && command -v xdotool && command -v xwd; } >/dev/null"), 0)
      << "needs Xvfb, xdotool and xwd (tools/setup.sh installs them)";
  char tmpl[] = "/tmp/player-window-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  test_x::private_x user("1280x800x" + std::to_string(GetParam().depth), root + "/xvfb.log");
  ASSERT_FALSE(user.name.empty()) << "Xvfb did not start: " << player_run::slurp(root + "/xvfb.log");
  fs::create_directories(root + "/hdd");

  // The script only looks: the keys come from the window.
  player_run::options opt;
  opt.env = {{"DEVICE_HEADLESS", "0"}, {"DEVICE_DISPLAY", user.name}};
  opt.timeout_s = 60;
  opt.stderr_file = root + "/player.err";
  Player player{player_run::start(
      root, "until app 5 60000\nsync\nstate " + root + "/home.json\nscreenshot " + root + "/home.png\n", opt)};

  const std::string window_id = device_window(user.name);
  ASSERT_FALSE(window_id.empty()) << "no device window on " << user.name << "; the player said:\n"
                                  << player_run::slurp(root + "/player.err") << "the X server said:\n"
                                  << player_run::slurp(root + "/xvfb.log");
  auto grab = [&] { return read_xwd(on_display(user.name, "xwd -silent -id " + window_id)); };
  auto type = [&](const std::string& key) { type_key(user.name, window_id, key); };

  // Up and showing the main menu, not the boot splash.
  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/home.png"); }, 60000));
  EXPECT_EQ(player_run::json_field(player_run::slurp(root + "/home.json"), "app"), 5);
  // (A screenshot is written under another name and renamed: it is whole once it is there.)
  Image home = read_png(root + "/home.png");
  ASSERT_EQ(home.w, 480);
  // The soft-key bar is drawn: the boot splash is gone from the panel.
  EXPECT_EQ(q565(home.at(1, 262)), q565(0x676767)) << "the panel still shows the boot splash";
  Image shown = grab();
  ASSERT_EQ(shown.w, 960);
  ASSERT_EQ(shown.h, 544);
  // The clock in the top bar may turn between the two pictures: a few digits.
  EXPECT_LT(window_differs(shown, home), 400) << "the window does not show the panel";
  EXPECT_GE(window_differs(shown, home), 0);

  // A key typed into the window moves the menu's focus; the window follows,
  // and the S key saves the panel as it is now.
  // A loaded machine may lose a typed key before the window has the focus:
  // a few tries, each checked.
  const std::string saved = root + "/screenshot.png";
  Image moved;
  for (int attempt = 0; attempt < 3 && panel_differs(moved, home) <= 500; ++attempt) {
    fs::remove(saved);
    type("Right");
    wait_for([&] { return window_differs(grab(), home) > 400; }, 5000);
    for (int press = 0; press < 3 && !fs::exists(saved); ++press) {
      type("s");
      wait_for([&] { return fs::exists(saved); }, 5000);
    }
    moved = read_png(saved);
  }
  ASSERT_EQ(moved.w, 480) << "the S key saved nothing";
  EXPECT_GT(panel_differs(moved, home), 500) << "the key did not reach the menu";
  shown = grab();
  EXPECT_LT(window_differs(shown, moved), 400) << "the window did not follow the panel";
  EXPECT_GE(window_differs(shown, moved), 0);

  // Until the shown picture matches (or the player has ended): its exit
  // status then, or -2 while it runs.
  int status = -2;
  auto shows = [&](const Image& want, int timeout_ms) {
    for (int t = 0; t < timeout_ms && status == -2; t += 50) {
      int st = 0;
      if (waitpid(player.pid, &st, WNOHANG) == player.pid) {
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        player.pid = -1;
        break;
      }
      if (window_differs(grab(), want) == 0) return true;
      usleep(50000);
    }
    return false;
  };

  if (GetParam().key == 'u') {
    // The cable plugged in: the PC has the disk and the device says so.
    const Image usb = device_screen(root, PLAT_SCREEN_USB);
    ASSERT_GT(count_colour(usb, 0xffffff), 100) << "no text in the USB screen: the font is missing";
    type("u");
    EXPECT_TRUE(shows(usb, 20000)) << "the window does not show the USB screen";
  }
  // Pulling the cable, or the power key, ends the run in order: the window
  // shows why the player goes dark before it goes.
  const Image last = device_screen(root, GetParam().key == 'u' ? PLAT_SCREEN_USB_OFF : PLAT_SCREEN_POWER_OFF);
  ASSERT_GT(count_colour(last, 0xffffff), 50) << "no text in the last picture: the font is missing";
  type(std::string(1, GetParam().key));
  EXPECT_TRUE(shows(last, 30000)) << "the window never showed the last picture; the player said:\n"
                                  << player_run::slurp(root + "/player.err");
  if (status == -2) {
    status = player_run::finish(player.pid, opt);
    player.pid = -1;
  }
  EXPECT_EQ(status, 0);
  fs::remove_all(root);
}

// A key typed into the window is one press, as the key's own time says: a
// tap moves the browser's focus by one entry (one typed under the hold
// switch never acts) and back leaves the browser.
// The system's key poll shares its loop with the window's events, so a
// release that only the events carried came too late and every tap looked
// held (two steps, a long back that did nothing).
TEST(DeviceWindowKeys, ATapIsOnePressAndBackLeaves) {
  REQUIRE_TEST_DISPLAY();
  ASSERT_EQ(std::system("{ command -v Xvfb && command -v xdotool && command -v sox; } >/dev/null"), 0)
      << "needs Xvfb, xdotool and sox (tools/setup.sh installs them)";
  char tmpl[] = "/tmp/player-window-keys-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  test_x::private_x user("1024x768x24", root + "/xvfb.log");
  ASSERT_FALSE(user.name.empty()) << "Xvfb did not start: " << player_run::slurp(root + "/xvfb.log");
  fs::create_directories(root + "/hdd");
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
    ASSERT_EQ(std::system(("sox -n -r 8000 -b 16 -c 1 " + root + "/hdd/" + name + " synth 2 sine 440").c_str()), 0);

  // The script opens the music browser and then only looks: the keys that
  // are checked come from the window.
  player_run::options opt;
  opt.env = {{"DEVICE_HEADLESS", "0"}, {"DEVICE_DISPLAY", user.name}};
  opt.timeout_s = 120;
  opt.stderr_file = root + "/player.err";
  // It tells the test when the hold switch is on and off again; once the
  // focus moved, it looks a while longer for a late second step.
  const std::string script = "until app 5 30000\nsync\ntap right\ntap select\nuntil app 4 15000\n"
                             "until browser.length 4 15000\nsync\nstate " + root + "/ready.json\n"
                             "until key_hold 2 30000 state " + root + "/hold.json\n"
                             "until key_hold 0 30000 state " + root + "/free.json\n"
                             "until-not browser.focus 0 20000\nwait 1500\nstate " + root + "/moved.json\n"
                             "until app 5 20000\nstate " + root + "/back.json\nquit\n";
  Player player{player_run::start(root, script, opt)};
  const std::string window_id = device_window(user.name);
  ASSERT_FALSE(window_id.empty()) << player_run::slurp(root + "/player.err");
  auto type = [&](const std::string& key) { type_key(user.name, window_id, key); };

  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/ready.json"); }, 60000)) << player_run::slurp(root + "/player.err");
  ASSERT_EQ(player_run::json_field(player_run::slurp(root + "/ready.json"), "focus"), 0);
  // Under the hold switch a key does nothing, then or later: the pause after
  // it is the "later".
  type("h");
  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/hold.json"); }, 30000)) << "the hold switch did not turn on";
  type("Down");
  usleep(2500000);
  type("h");
  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/free.json"); }, 30000)) << "the hold switch did not turn off";
  type("Down");
  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/moved.json"); }, 30000));
  const std::string moved = player_run::slurp(root + "/moved.json");
  EXPECT_EQ(player_run::json_field(moved, "app"), 4);
  EXPECT_EQ(player_run::json_field(moved, "focus"), 1) << "one tap of down (and one under the hold switch) moved the focus by another count";

  type("Escape");
  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/back.json"); }, 30000));
  EXPECT_EQ(player_run::json_field(player_run::slurp(root + "/back.json"), "app"), 5) << "back did not leave the browser";
  int status = player_run::finish(player.pid, opt);
  player.pid = -1;
  EXPECT_EQ(status, 0) << player_run::slurp(root + "/player.err");
  fs::remove_all(root);
}

// A key held down past the user's display's own repeat delay comes as more
// presses with no release between them; the window's loop may deliver such a
// repeat only after the key is up again (it waits while the system tells a
// tap from a held key). A repeat is not a press of the device's key: a tap of
// down moves the browser's focus by one entry. Pressing the key again on the
// late repeat counted one press as two (the menu language stepped over
// languages).
TEST(DeviceWindowKeys, TheDisplaysOwnKeyRepeatIsNotASecondPress) {
  REQUIRE_TEST_DISPLAY();
  ASSERT_EQ(std::system("{ command -v Xvfb && command -v xdotool && command -v sox; } >/dev/null"), 0)
      << "needs Xvfb, xdotool and sox (tools/setup.sh installs them)";
  char tmpl[] = "/tmp/player-window-repeat-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  test_x::private_x user("1024x768x24", root + "/xvfb.log");
  ASSERT_FALSE(user.name.empty()) << "Xvfb did not start: " << player_run::slurp(root + "/xvfb.log");
  fs::create_directories(root + "/hdd");
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
    ASSERT_EQ(std::system(("sox -n -r 8000 -b 16 -c 1 " + root + "/hdd/" + name + " synth 2 sine 440").c_str()), 0);

  player_run::options opt;
  opt.env = {{"DEVICE_HEADLESS", "0"}, {"DEVICE_DISPLAY", user.name}};
  opt.timeout_s = 120;
  opt.stderr_file = root + "/player.err";
  // The music browser; then the script only looks until the focus moved,
  // and a while longer for a late second step.
  const std::string script = "until app 5 30000\nsync\ntap right\ntap select\nuntil app 4 15000\n"
                             "until browser.length 4 15000\nsync\nstate " + root + "/ready.json\n"
                             "until-not browser.focus 0 30000\nwait 2000\nstate " + root + "/moved.json\nquit\n";
  Player player{player_run::start(root, script, opt)};
  const std::string window_id = device_window(user.name);
  ASSERT_FALSE(window_id.empty()) << player_run::slurp(root + "/player.err");
  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/ready.json"); }, 60000)) << player_run::slurp(root + "/player.err");
  ASSERT_EQ(player_run::json_field(player_run::slurp(root + "/ready.json"), "focus"), 0);

  // A tap of down (150 ms, well inside the quarter of a second after which
  // the system takes a key as held), and the display's repeat of it while
  // it is down and the system still waits to tell a tap from a held key.
  std::thread tap([&] {
    on_display(user.name, "xdotool windowfocus --sync " + window_id + " keydown Down sleep 0.15 keyup Down");
  });
  const bool repeated = send_key_repeat(user.name, window_id, "Down", 60);
  tap.join();
  if (!repeated) std::fprintf(stderr, "the repeat came too late to be sent while the key was down\n");
  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/moved.json"); }, 60000)) << player_run::slurp(root + "/player.err");
  const std::string moved = player_run::slurp(root + "/moved.json");
  EXPECT_EQ(player_run::json_field(moved, "app"), 4);
  EXPECT_EQ(player_run::json_field(moved, "focus"), 1) << "one tap of down moved the focus by another count";
  const int status = player_run::finish(player.pid, opt);
  player.pid = -1;
  EXPECT_EQ(status, 0) << player_run::slurp(root + "/player.err");
  if (!HasFailure()) fs::remove_all(root);
}

// USB host from the browser as a user does it in the window: F3 in the
// all-files view starts the connection wait, and the window's M key plugs the
// stick (DEVICE_ROOT/usb) in, whose files the browser then lists.
TEST(DeviceWindowKeys, TheStickKeyPlugsAUsbStickIntoTheHostPort) {
  REQUIRE_TEST_DISPLAY();
  ASSERT_EQ(std::system("{ command -v Xvfb && command -v xdotool; } >/dev/null"), 0)
      << "needs Xvfb and xdotool (tools/setup.sh installs them)";
  char tmpl[] = "/tmp/player-window-stick-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  test_x::private_x user("1024x768x24", root + "/xvfb.log");
  ASSERT_FALSE(user.name.empty()) << "Xvfb did not start: " << player_run::slurp(root + "/xvfb.log");
  fs::create_directories(root + "/hdd/.system");
  fs::create_directories(root + "/usb/Photos");
  std::ofstream(root + "/usb/notes.txt") << "on the stick\n";

  player_run::options opt;
  opt.env = {{"DEVICE_HEADLESS", "0"}, {"DEVICE_DISPLAY", user.name}};
  opt.timeout_s = 150;
  opt.stderr_file = root + "/player.err";
  // Main menu item 4 is the browser of all files; F3 there asks for the stick.
  const std::string script = "until app 5 30000\nsync\ntap right\ntap right\n"
                             "tap right\ntap right\ntap select\n"
                             "until browser.group 1 15000\nsync\ntap f3\nuntil browser.view 9 15000\nstate " + root +
                             "/waiting.json\nuntil browser.view 4 60000\nsync\nstate " + root +
                             "/listed.json\nquit\n";
  Player player{player_run::start(root, script, opt)};
  const std::string window_id = device_window(user.name);
  ASSERT_FALSE(window_id.empty()) << player_run::slurp(root + "/player.err");
  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/waiting.json"); }, 60000)) << player_run::slurp(root + "/player.err");
  EXPECT_EQ(player_run::json_field(player_run::slurp(root + "/waiting.json"), "view"), 9);
  type_key(user.name, window_id, "m");
  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/listed.json"); }, 70000)) << player_run::slurp(root + "/player.err");
  const std::string listed = player_run::slurp(root + "/listed.json");
  EXPECT_EQ(player_run::json_field(listed, "view"), 4) << "the stick's list: " << listed;
  EXPECT_EQ(player_run::json_field(listed, "usb_length"), 2) << listed;
  int status = player_run::finish(player.pid, opt);
  player.pid = -1;
  EXPECT_EQ(status, 0) << player_run::slurp(root + "/player.err");
  fs::remove_all(root);
}

// Closing the device window is the power key: a line-in recording running
// then is stopped and kept, and the player powers off in order. A close
// request that did nothing left the recording going on unseen.
TEST(DeviceWindowClose, TheCloseRequestPowersOffAndKeepsTheRecording) {
  REQUIRE_TEST_DISPLAY();
  ASSERT_EQ(std::system("{ command -v Xvfb && command -v xdotool && command -v ffprobe; } >/dev/null"), 0)
      << "needs Xvfb, xdotool and ffprobe (tools/setup.sh installs them)";
  char tmpl[] = "/tmp/player-window-close-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  test_x::private_x user("1024x768x24", root + "/xvfb.log");
  ASSERT_FALSE(user.name.empty()) << "Xvfb did not start: " << player_run::slurp(root + "/xvfb.log");
  fs::create_directories(root + "/hdd");

  player_run::options opt;
  opt.env = {{"DEVICE_HEADLESS", "0"}, {"DEVICE_DISPLAY", user.name}};
  opt.timeout_s = 120;
  opt.stderr_file = root + "/player.err";
  // Main menu item 7 is Record; its second item records line-in sound. The
  // script then only waits: the window's close request ends the run.
  std::string script = "until app 5 30000\nsync\n";
  for (int i = 0; i < 7; ++i) script += "tap right\n";
  script += "tap select\nsync\ntap right\ntap select\nuntil app 8 20000\nsync\n"
            "tap f1\nuntil recorder.record_state 1 15000\nuntil position_s 2 20000\nstate " + root +
            "/recording.json\nwait 600000\n";
  Player player{player_run::start(root, script, opt)};
  const std::string window_id = device_window(user.name);
  ASSERT_FALSE(window_id.empty()) << player_run::slurp(root + "/player.err");
  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/recording.json"); }, 90000)) << player_run::slurp(root + "/player.err");
  EXPECT_EQ(player_run::json_field(player_run::slurp(root + "/recording.json"), "record_state"), 1);

  ASSERT_TRUE(send_close_request(user.name, window_id));
  opt.timeout_s = 60;
  const int status = player_run::finish(player.pid, opt);
  player.pid = -1;
  EXPECT_EQ(status, 0) << "the player did not power off on the close request:\n" << player_run::slurp(root + "/player.err");
  std::vector<std::string> kept;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root + "/hdd/RECORD/AUDIO", ec)) kept.push_back(e.path().string());
  ASSERT_EQ(kept.size(), 1u) << "the recording was not kept";
  std::string seconds = on_display(user.name, "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + kept[0] + "'");
  EXPECT_GT(std::atof(seconds.c_str()), 1.5) << kept[0];
  if (!HasFailure()) fs::remove_all(root);
}

// Pixels of one RGB565 colour in a rectangle of the window.
int count_565(const Image& img, uint16_t colour, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y0 + h, img.h); ++y)
    for (int x = std::max(x0, 0); x < std::min(x0 + w, img.w); ++x) n += q565(img.at(x, y)) == colour;
  return n;
}

// A large JPEG opened in the photo viewer goes to the coprocessor's decoder,
// and the hourglass stands in the middle of the panel while it decodes. The
// window must show it then: the decode runs under the toolkit's lock (a key
// handler's), so a window painted only by the toolkit stayed frozen on the
// file list until the picture was there.
TEST(DeviceWindowBusyMark, TheHourglassShowsWhileALargePictureDecodes) {
  REQUIRE_TEST_DISPLAY();
  ASSERT_EQ(std::system("{ command -v Xvfb && command -v xwd && command -v xdotool && command -v ffmpeg; } >/dev/null"), 0)
      << "needs Xvfb, xwd, xdotool and ffmpeg (tools/setup.sh installs them)";
  char tmpl[] = "/tmp/player-window-busy-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  test_x::private_x user("1024x768x24", root + "/xvfb.log");
  ASSERT_FALSE(user.name.empty()) << "Xvfb did not start: " << player_run::slurp(root + "/xvfb.log");
  fs::create_directories(root + "/hdd/Pictures");
  // 4000 x 3000, baseline, small enough for the decoder's input area.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=s=4000x3000 -vf noise=alls=16:allf=u "
                         "-frames:v 1 -q:v 3 " + root + "/hdd/Pictures/big.jpg").c_str()), 0);
  ASSERT_LT(fs::file_size(root + "/hdd/Pictures/big.jpg"), IMG_INPUT_SIZE) << "the test picture outgrew the input area";

  // While the hold file exists the simulated decoder waits before it starts,
  // as a slow one would: the test sees the window during the decode however
  // fast or busy the machine is.
  const std::string hold = root + "/decoder.hold";
  player_run::options opt;
  opt.env = {{"DEVICE_HEADLESS", "0"}, {"DEVICE_DISPLAY", user.name}, {"DEVICE_IMAGE_HOLD", hold}};
  opt.timeout_s = 150;
  opt.stderr_file = root + "/player.err";
  // Main menu: Movie -> Music -> Photo; the photo list and its preview
  // (itself a decode), then the test opens the picture with the window's key.
  const std::string script = "until app 5 30000\nsync\ntap right\ntap right\ntap select\n"
                             "until browser.group 111 15000\ntap select\nuntil browser.length 1 15000\n"
                             "until browser.preview 2 60000\nsync\nstate " + root + "/list.json\n"
                             "until photo.decode_state 1 90000\nsync\nstate " + root + "/shown.json\nquit\n";
  Player player{player_run::start(root, script, opt)};
  const std::string window_id = device_window(user.name);
  ASSERT_FALSE(window_id.empty()) << player_run::slurp(root + "/player.err");
  auto grab = [&] { return read_xwd(on_display(user.name, "xwd -silent -id " + window_id)); };
  // The hourglass (18 x 28 at the panel's centre) is amber inside: at twice
  // the size, some hundreds of the window's pixels.
  auto hourglass = [](const Image& shown) { return count_565(shown, 0xfea0, 480 - 40, 272 - 60, 80, 120); };

  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/list.json"); }, 90000)) << player_run::slurp(root + "/player.err");
  EXPECT_EQ(player_run::json_field(player_run::slurp(root + "/list.json"), "preview"), 2) << "the preview is up";
  EXPECT_LT(hourglass(grab()), 50) << "the list itself shows the mark's colour";
  std::ofstream(hold) << "held\n";
  type_key(user.name, window_id, "Return");
  const bool seen = wait_for([&] { return hourglass(grab()) > 300; }, 60000);
  EXPECT_TRUE(seen) << "the window never showed the hourglass while the picture decoded";
  EXPECT_FALSE(fs::exists(root + "/shown.json")) << "the picture came while the decoder was held";
  fs::remove(hold);
  ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/shown.json"); }, 60000)) << player_run::slurp(root + "/player.err");
  EXPECT_EQ(player_run::json_field(player_run::slurp(root + "/shown.json"), "decode_state"), 1);
  // Once the picture is up the mark is gone from the window too.
  EXPECT_TRUE(wait_for([&] { return hourglass(grab()) < 50; }, 10000));
  const int status = player_run::finish(player.pid, opt);
  player.pid = -1;
  EXPECT_EQ(status, 0) << player_run::slurp(root + "/player.err");
  if (!HasFailure()) fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Depths, DeviceWindowOnUserDisplay, ::testing::Values(Ending{24, 'p'}, Ending{16, 'u'}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return "Depth" + std::to_string(info.param.depth) +
                                  (info.param.key == 'u' ? "UsbCablePulled" : "PowerKey");
                         });

}  // namespace
