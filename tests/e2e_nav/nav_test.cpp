// The player run headless with a device folder and a key script. Every main
// menu item, every file kind of the browser and every soft key of the screens
// that are built lead somewhere the user can come back from; held keys seek in
// the music player; the no-picture animation moves; the hold switch and the USB
// cable show what they do. Checked on the state dumps and screenshots.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/player_run.hpp"

namespace fs = std::filesystem;
using player_run::json_field;
using player_run::ready;
using player_run::sh;
using player_run::slurp;

namespace {

constexpr int kMainMenu = 5, kBrowser = 4, kMovie = 1, kMusic = 2, kRecent = 9, kRadio = 7, kTimerList = 13,
              kRecorder = 8, kDmb = 14, kSetup = 10;

struct Device : player_run::device_dir {
  using device_dir::device_dir;
  // A 60-second tone: long enough that seeking stays inside it.
  void song(const std::string& rel, int hz) const {
    ASSERT_EQ(sh("sox -n -b 16 -r 8000 -c 1 '" + hdd(rel) + "' synth 60 sine " + std::to_string(hz) + " vol 0.3"), 0);
  }
};

// A key script with named state dumps and what each must show.
struct Script {
  std::string text;
  const std::string& root;
  struct check_t {
    std::string name, what;
    int app;        // the current application, -1 any
    bool box_open;  // the message box
    bool left;      // the step opened something: a notice or another application
    int view = -1;  // the browser's view: 0 its list, 1 any other, -1 not checked
  };
  std::vector<check_t> checks;
  int n = 0;

  explicit Script(const std::string& r) : root(r) {}
  Script& line(const std::string& l) {
    text += l + "\n";
    return *this;
  }
  // A tap, then the condition it leads to (a line of the script), or sync
  // when the key's handler does all it does.
  Script& key(const std::string& k, const std::string& then = "sync") { return line("tap " + k).line(then); }
  std::string dump() {
    std::string name = "s" + std::to_string(n++) + ".json";
    line("state " + root + "/" + name);
    return name;
  }
  // The step took the user somewhere: a notice is up or another application is current.
  void left_from(int app, const std::string& what) { checks.push_back({dump(), what, app, false, true}); }
  // The user is on the application with no box open.
  void at(int app, const std::string& what) { checks.push_back({dump(), what, app, false, false}); }
  // The user is on the application with no box open, in its list (view 0) or
  // in one of the views it opens over the list.
  void in_view(int app, bool over_list, const std::string& what) {
    checks.push_back({dump(), what, app, false, false, over_list ? 1 : 0});
  }

  void verify() const {
    for (const auto& c : checks) {
      std::string s = slurp(root + "/" + c.name);
      ASSERT_FALSE(s.empty()) << c.what << ": no state dump";
      int app = json_field(s, "app"), box = json_field(s, "box_state");
      if (c.left) {
        EXPECT_TRUE(box == 1 || app != c.app) << c.what << ": nothing happened: " << s;
      } else {
        EXPECT_EQ(app, c.app) << c.what << ": " << s;
        EXPECT_EQ(box, 0) << c.what << ": " << s;
        if (c.view >= 0) {
          EXPECT_EQ(json_field(s, "view") != 0, c.view == 1) << c.what << ": " << s;
        }
      }
    }
  }
};

GdkPixbuf* load(const std::string& path) {
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  EXPECT_NE(pb, nullptr) << path;
  return pb;
}

uint32_t pixel(GdkPixbuf* pb, int x, int y) {
  const uint8_t* p =
      gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The pixels of a rectangle as one string, to compare areas between shots.
std::string area(GdkPixbuf* pb, int x, int y, int w, int h) {
  std::string out;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) out += std::to_string(pixel(pb, i, j)) + ",";
  return out;
}

uint32_t q565(uint32_t rgb) {
  unsigned r = rgb >> 19 & 31, g = rgb >> 10 & 63, b = rgb >> 3 & 31;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

}  // namespace

// Every item of the main menu and of its Record and Setup pages opens its
// screen, and back from it comes home to the menu with no box left open; the
// menu's soft keys too. Each step waits for the screen it leads to, so a busy
// machine only makes the run longer.
TEST(NoDeadEnds, EveryMainMenuItemAndSoftKeyLeadsBack) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("nav_menu");
  Script s(dev.root);
  s.line("until app 5 30000");
  s.at(kMainMenu, "start");
  // Main page: Movie Music Photo Document Browser DMB Radio Record Recent-Files Setup;
  // the five file kinds open the browser on their view.
  struct item_t {
    const char* name;
    int opens;        // the application the item opens
    int sub_items;    // the items of its page (Record, Setup), 0 for none
    const int* sub_opens;
  };
  static const int kRecordOpens[] = {kRecorder, kRecorder, kDmb, kRadio, kRecorder, kTimerList};
  static const int kSetupOpens[] = {kSetup, kSetup, kSetup, kSetup, kSetup, kSetup, kSetup, kSetup, kSetup};
  const item_t items[] = {{"Movie", kBrowser, 0, nullptr},  {"Music", kBrowser, 0, nullptr},
                          {"Photo", kBrowser, 0, nullptr},  {"Document", kBrowser, 0, nullptr},
                          {"Browser", kBrowser, 0, nullptr}, {"DMB", kDmb, 0, nullptr},
                          {"Radio", kRadio, 0, nullptr},    {"Record", kMainMenu, 6, kRecordOpens},
                          {"Recent Files", kRecent, 0, nullptr}, {"Setup", kMainMenu, 9, kSetupOpens}};
  // Opens the item under the selection and comes back with back; the DMB/DAB
  // player starts with a channel scan that waits for the receiver: the first
  // back ends the scan, the second leaves.
  auto open_and_back = [&](int opens, const std::string& what) {
    s.line("tap select");
    s.line("until app " + std::to_string(opens) + " 20000");
    s.at(opens, what);
    if (opens == kDmb) {
      s.line("until dmb.scan_state 1 20000");
      s.line("tap back");
      s.line("until dmb.scan_state 0 20000");
    }
    s.line("tap back");
    s.line("until app 5 20000");
    s.line("until box_state 0 20000");
    s.at(kMainMenu, what + ", back");
  };
  for (int i = 0; i < 10; ++i) {
    if (i > 0) s.line("tap right");
    const std::string item = std::string("main menu ") + items[i].name;
    if (!items[i].sub_items) {
      open_and_back(items[i].opens, item);
      continue;
    }
    s.line("tap select");  // the page of the item
    for (int j = 0; j < items[i].sub_items; ++j) {
      if (j > 0) s.line("tap right");
      open_and_back(items[i].sub_opens[j], item + " page, item " + std::to_string(j));
    }
    s.line("tap back");
    s.at(kMainMenu, item + " page, back");
  }
  // Main menu soft keys: Recent Files on the left one, the others do nothing.
  s.line("tap f1");
  s.line("until app 9 20000");
  s.at(kRecent, "main menu soft key 1");
  // Recent Files soft keys (an empty list here): the screen stays usable.
  for (const char* k : {"f1", "f2", "f3"}) {
    s.line(std::string("tap ") + k);
    s.line("sync");
    s.at(kRecent, std::string("Recent Files soft key ") + k);
  }
  s.line("tap back");
  s.line("until app 5 20000");
  s.at(kMainMenu, "main menu soft key 1, back");
  s.line("tap f2");
  s.line("sync");
  s.at(kMainMenu, "main menu soft key 2");
  s.line("tap f3");
  s.line("sync");
  s.at(kMainMenu, "main menu soft key 3");

  s.line("quit");
  const std::string err = dev.root + "/stderr.txt";
  ASSERT_EQ(player_run::run(dev.root, s.text, {.timeout_s = 300, .stderr_file = err}), 0);
  s.verify();
  // Every step came to the screen it waited for.
  EXPECT_EQ(slurp(err).find("time-out"), std::string::npos) << slurp(err);
}

TEST(NoDeadEnds, EveryFileKindOfTheBrowserAndEverySoftKeyLeadsBack) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("nav_dead_ends");
  dev.song("e_song.wav", 440);
  fs::copy_file(std::string(TEST_FIXTURES) + "/browser/picture.jpg", dev.hdd("b_picture.jpg"));
  std::ofstream(dev.hdd("c_text.txt")) << "A line of text.\n";
  std::ofstream(dev.hdd("d_doc.pvx")) << "not a real document";
  ASSERT_EQ(sh("ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -t 1 -c:v mpeg4 '" +
               dev.hdd("a_movie.avi") + "'"),
            0);

  Script s(dev.root);
  s.line("until app 5 30000");
  // The browser (all files): the fifth item of the main menu.
  for (int i = 0; i < 4; ++i) s.key("right");
  s.key("select", "until app 4 20000");
  s.line("until-not browser.length 0 20000");
  s.at(kBrowser, "browser");
  const char* kinds[] = {"a movie", "a picture", "a text file", "a document"};
  const int viewers[] = {kMovie, 3, 6, 15};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) s.key("down");
    s.key("select", "until-not app 4 20000");
    s.left_from(kBrowser, std::string("browser: ") + kinds[i]);
    s.line("until app " + std::to_string(viewers[i]) + " 20000");
    if (i == 0) {
      s.line("until engine_state 1302 20000");
      s.at(kMovie, "browser: a movie plays");
    }
    s.key("back", "until app 4 20000");
    s.at(kBrowser, std::string("browser: ") + kinds[i] + ", back");
  }
  s.key("down");
  s.key("select", "until app 2 20000");
  s.line("until engine_state 1302 20000");
  s.at(kMusic, "browser: a song");
  // Music soft keys: the bookmark notice, Settings, the A-B repeat.
  s.key("f1", "until box_state 1 20000").line("sync");
  s.line("screenshot " + dev.root + "/notice.png");  // the bookmark notice
  s.left_from(kMusic, "music soft key 1");
  s.key("back", "until box_state 0 20000");
  s.at(kMusic, "music soft key 1, back");
  s.key("f2", "until-not app 2 20000");
  s.left_from(kMusic, "music soft key 2");
  s.key("back", "until app 2 20000");
  s.at(kMusic, "music soft key 2, back");
  s.key("f3");
  s.at(kMusic, "music soft key 3");
  s.key("back", "until app 4 20000");
  s.at(kBrowser, "music player, back");
  // Browser soft keys: the option menu (left) and the USB host view (right)
  // open over the list; the middle one does nothing in the all-files group.
  s.key("f1", "until-not browser.view 0 20000");
  s.in_view(kBrowser, true, "browser soft key 1");
  s.key("back", "until browser.view 0 20000");
  s.in_view(kBrowser, false, "browser soft key 1, back");
  s.key("f2");
  s.in_view(kBrowser, false, "browser soft key 2");
  s.key("f3", "until-not browser.view 0 20000");
  s.in_view(kBrowser, true, "browser soft key 3");
  // No stick is attached: the connection failed notice (the browser's message view, 8).
  s.key("back", "until browser.view 8 20000");
  s.in_view(kBrowser, true, "browser soft key 3, back");
  s.key("back", "until browser.view 0 20000");
  s.in_view(kBrowser, false, "browser soft key 3, notice closed");
  s.key("back", "until app 5 20000");
  s.at(kMainMenu, "browser, back");
  s.line("quit");

  const std::string err = dev.root + "/stderr.txt";
  ASSERT_EQ(player_run::run(dev.root, s.text, {.timeout_s = 240, .stderr_file = err}), 0);
  s.verify();
  EXPECT_EQ(slurp(err).find("time-out"), std::string::npos) << slurp(err);
  // The notice over the browser: the box with its highlighted Ok button.
  GdkPixbuf* notice = load(dev.root + "/notice.png");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(pixel(notice, 113 + 93, 94 + 56), q565(0x9eb6ff));
  g_object_unref(notice);
}

TEST(MusicKeys, HeldLeftOrRightSeeksATappedRightChangesTrackAndTheAnimationMoves) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("nav_music_keys");
  dev.song("a_one.wav", 440);
  dev.song("b_two.wav", 660);
  std::string r = dev.root + "/";
  std::string script =
      "until app 5 30000\n"
      "tap right\n"     // Movie -> Music
      "tap select\nuntil app 4 20000\nuntil-not browser.length 0 20000\n"   // the browser's music view
      "tap select\nuntil path /mnt/hdd/a_one.wav 20000\nuntil engine_state 1302 20000\n"   // a_one.wav plays
      "state " + r + "before.json\n"
      // Held keys measure the device's own time; after the release the
      // engine ends its scan and plays again.
      "hold right 2000\nsync\nuntil engine_state 1302 20000\n"
      "state " + r + "held.json\n"
      // Long enough that the scan back outweighs what plays on between the
      // two states however slowly the machine runs the script.
      "hold left 1500\nsync\nuntil engine_state 1302 20000\n"
      "state " + r + "back.json\n"
      "tap right\nuntil path /mnt/hdd/b_two.wav 20000\nuntil engine_state 1302 20000\n"
      "until music.opening 0 20000\nuntil music.animation 1 20000\nsync\n"
      "state " + r + "tapped.json\n";
  // The animation changes its picture on a timer of its own (every 2.5 s):
  // shots spread over its period on the device's clock see both pictures.
  for (int i = 0; i < 4; ++i) script += "screenshot " + r + "anim" + std::to_string(i) + ".png\nwait 1250\n";
  script += "quit\n";
  ASSERT_EQ(player_run::run(dev.root, script), 0);

  std::string before = slurp(r + "before.json"), held = slurp(r + "held.json"), tapped = slurp(r + "tapped.json");
  ASSERT_NE(before.find("/mnt/hdd/a_one.wav"), std::string::npos) << before;
  EXPECT_EQ(json_field(held, "app"), kMusic);
  EXPECT_NE(held.find("/mnt/hdd/a_one.wav"), std::string::npos) << "holding right keeps the track: " << held;
  EXPECT_GE(json_field(held, "position_s"), json_field(before, "position_s") + 8) << before << "\n" << held;
  std::string back = slurp(r + "back.json");
  EXPECT_NE(back.find("/mnt/hdd/a_one.wav"), std::string::npos) << "holding left keeps the track: " << back;
  EXPECT_LT(json_field(back, "position_s"), json_field(held, "position_s")) << held << "\n" << back;
  EXPECT_NE(tapped.find("/mnt/hdd/b_two.wav"), std::string::npos) << "tapping right changes it: " << tapped;

  // No album picture: the two pictures of the animation take turns (every
  // 2.5 s) at (60, 67), 86 x 86.
  std::set<std::string> seen;
  std::vector<std::string> shots;
  for (int i = 0; i < 4; ++i) {
    GdkPixbuf* pb = load(r + "anim" + std::to_string(i) + ".png");
    ASSERT_NE(pb, nullptr);
    shots.push_back(area(pb, 60, 67, 86, 86));
    seen.insert(shots.back());
    g_object_unref(pb);
  }
  EXPECT_EQ(seen.size(), 2u) << "the animation alternates two pictures";
}

TEST(DeviceControls, HoldSwitchOnlyHoldsTheKeysAndTheUsbCableShowsItsScreen) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("nav_device");
  std::string r = dev.root + "/";
  std::string script = "until app 5 30000\nsync\nscreenshot " + r + "free.png\n"
                       "device hold on\nuntil key_hold 2 20000\nsync\n"
                       "screenshot " + r + "hold.png\nstate " + r + "hold.json\n"
                       "tap right\nsync\n"
                       "device hold off\nuntil key_hold 0 20000\nsync\n"
                       "screenshot " + r + "released.png\nstate " + r + "released.json\n"
                       "device usb on\nuntil usb_state 2 20000\nuntil key_hold 1 20000\nsync\n"
                       "screenshot " + r + "usb.png\nstate " + r + "usb.json\n"
                       "device usb off\n";
  // Pulling the cable powers the player off (exit code 9: status 0).
  ASSERT_EQ(player_run::run(dev.root, script), 0);

  EXPECT_EQ(json_field(slurp(r + "hold.json"), "key_hold"), 2);
  EXPECT_EQ(json_field(slurp(r + "released.json"), "key_hold"), 0);
  std::string usb = slurp(r + "usb.json");
  EXPECT_EQ(json_field(usb, "usb_state"), 2) << usb;
  EXPECT_EQ(json_field(usb, "key_hold"), 1) << usb;

  GdkPixbuf* free_ = load(r + "free.png");
  GdkPixbuf* hold = load(r + "hold.png");
  GdkPixbuf* released = load(r + "released.png");
  GdkPixbuf* screen = load(r + "usb.png");
  GdkPixbuf* last = load(r + "screen.png");
  ASSERT_TRUE(free_ && hold && released && screen && last);
  // The switch only holds the keys: the status bar's icon field at (273, 3)
  // stays as it was.
  EXPECT_EQ(area(hold, 273, 3, 14, 14), area(free_, 273, 3, 14, 14));
  EXPECT_EQ(area(released, 273, 3, 14, 14), area(free_, 273, 3, 14, 14));
  // The device's USB screen over the whole panel while the PC has the disk,
  // and its last picture before it went dark says so (the same dark panel,
  // other text).
  const uint32_t panel = 0x121c2c;  // drawn by the device at full colour depth
  for (GdkPixbuf* pb : {screen, last}) {
    EXPECT_EQ(pixel(pb, 2, 2), panel);
    EXPECT_EQ(pixel(pb, 477, 269), panel);
    EXPECT_EQ(pixel(pb, 240, 125), 0x6fb6ffu) << "the USB symbol";
  }
  EXPECT_NE(area(screen, 0, 150, 480, 80), area(last, 0, 150, 480, 80));
  for (GdkPixbuf* pb : {free_, hold, released, screen, last}) g_object_unref(pb);
}

// A key script that goes on after the device went off (the cable pulled ends
// the player from its main loop, not through the power key) stops there: its
// state dumps must not read what the exit tears down (a use after free, or a
// damaged heap and a crash at the end of an otherwise orderly power-off).
TEST(DeviceControls, ScriptGoingOnAfterTheCablePulledEndsCleanly) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("nav_late_script");
  std::string script = "until app 5 30000\ndevice usb on\nuntil usb_state 2 20000\nsync\ndevice usb off\n";
  // Dumps spread over the next seconds of the device, while it tears down.
  for (int i = 0; i < 40; ++i) script += "wait 150\nstate " + dev.root + "/late.json\n";
  EXPECT_EQ(player_run::run(dev.root, script), 0) << "the player did not end in order";
}
