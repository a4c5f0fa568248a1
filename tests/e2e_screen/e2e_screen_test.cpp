// End to end on the private X server: boot splash, GUI thread, the stand-in
// home screen driven by key events, and PNG screenshots of the composed panel
// checked against the positions and colours of the layout.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tools/lib/filedb_enter.hpp"
#include "tests/support/display_check.hpp"
#include "core/env_store.hpp"
#include "platform/display/display.hpp"
#include "platform/path_map.hpp"
#include "screen/font.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/gui_thread.hpp"
#include "screen/msgbox.hpp"
#include "tests/e2e_screen/screen_standin.hpp"
#include "screen/splash.hpp"
#include "screen/ui_text.hpp"

namespace fs = std::filesystem;

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits (20 s at most) until the GUI thread's loop had an idle turn: the
// repaints and key handling queued before are done then.
bool gui_idle_turn() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  gdk_threads_enter();
  gdk_threads_add_idle_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        **static_cast<std::shared_ptr<std::atomic<bool>>*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<std::atomic<bool>>(done),
      [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); });
  gdk_threads_leave();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!*done && std::chrono::steady_clock::now() < deadline) sleep_ms(2);
  return *done;
}

// Waits (30 s at most) for a condition; its last value.
template <typename F>
bool wait_for(F f) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!f() && std::chrono::steady_clock::now() < deadline) sleep_ms(5);
  return f();
}

// A panel colour as it comes back from RGB565.
uint32_t q565(uint32_t rgb) {
  unsigned r = rgb >> 19 & 31, g = rgb >> 10 & 63, b = rgb >> 3 & 31;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

struct Shot {
  GdkPixbuf* pb = nullptr;
  explicit Shot(const std::string& path) { pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr); }
  ~Shot() {
    if (pb) g_object_unref(pb);
  }
  uint32_t at(int x, int y) const {
    const uint8_t* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  int count(int x0, int y0, int x1, int y1, uint32_t rgb) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += at(x, y) == rgb;
    return n;
  }
};

class E2eScreen : public ::testing::Test {
 protected:
  static inline std::string root;
  static inline pthread_t gui{};
  static inline bool started = false;

  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    root = fs::temp_directory_path() / ("e2e_screen_" + std::to_string(getpid()));
    fs::create_directories(root + "/hdd/.system");
    plat_set_device_root(root);
    setenv("DEVICE_HEADLESS", "1", 1);
    plat_fb_set_mode(480, 272);
  }
  static void TearDownTestSuite() {
    if (started) {
      ui_lock();
      gui_quit();
      ui_unlock();
      pthread_join(gui, nullptr);
    }
    // E2E_SCREEN_KEEP keeps the screenshots for a look.
    if (!root.empty() && !std::getenv("E2E_SCREEN_KEEP")) fs::remove_all(root);
  }
  void SetUp() override {
    REQUIRE_TEST_DISPLAY();
  }
  std::string shot(const char* name) {
    if (started) EXPECT_TRUE(gui_idle_turn()) << "the GUI thread serves the queued repaints";
    std::string path = root + "/" + name;
    EXPECT_EQ(plat_display_screenshot(path.c_str()), 0);
    return path;
  }
  static void key(int k) {
    screen_standin_key(1 << 12 | k);
    if (started) gui_idle_turn();
  }
  // Moves the list's focus to an entry, wherever an earlier case left it.
  static void focus(int entry) {
    while (screen_standin_focus() < entry) key(6);
    while (screen_standin_focus() > entry) key(5);
  }
  static void start_gui() {
    if (started) return;
    // As start-up does: the splash first (it opens the font device), then the GUI.
    if (font_fd < 0) {
      splash_start();
      splash_stop();
    }
    gui_thread_init();
    pthread_create(&gui, nullptr, gui_thread_main, nullptr);
    started = true;
    screen_standin_open(0);
  }
};

TEST_F(E2eScreen, SplashMessageAndProgressLine) {
  // The splash comes before the GUI; when an earlier case started it, its
  // repaints are held off while the screenshot is taken, and the panel is
  // repainted whole afterwards. The progress line is drawn by its interval
  // timer: it is waited for first.
  for (int i = 0; i < 480 * 272; ++i) plat_fb_pixels()[i] = 0x2104;  // what the panel showed at power-on
  ASSERT_EQ(splash_start(), 1);
  splash_text(2);
  auto line_drawn = [] {
    auto lock = plat_fb_lock();
    const uint16_t* row = plat_fb_pixels() + 238 * 480;
    for (int x = 181; x < 298; ++x)
      if (row[x] == 0x2104) return false;
    return true;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!line_drawn() && std::chrono::steady_clock::now() < deadline) sleep_ms(5);
  ui_lock();
  std::string path = root + "/splash.png";
  EXPECT_EQ(plat_display_screenshot(path.c_str()), 0);
  splash_stop();
  if (started) gdk_fb_display_resolution_change(480, 272);
  ui_unlock();
  Shot s(path);
  ASSERT_NE(s.pb, nullptr);
  // White text with its black outline in the 120 x 12 area at (180, 224);
  // the rest of the panel as it was.
  EXPECT_GT(s.count(180, 224, 300, 236, 0xffffff), 20);
  EXPECT_GT(s.count(180, 224, 300, 236, 0x000000), 20);
  EXPECT_EQ(s.count(0, 0, 480, 224, q565(0x202020)), 480 * 224);
  // The progress line: 117 pixels at (181, 238), different from the panel.
  int line = 0;
  for (int x = 181; x < 298; ++x) line += s.at(x, 238) != s.at(100, 238);
  EXPECT_EQ(line, 117);
  EXPECT_EQ(s.at(180, 238), s.at(100, 238));
}

TEST_F(E2eScreen, HomeScreenBarsAndList) {
  start_gui();
  focus(0);
  Shot s(shot("home.png"));
  ASSERT_NE(s.pb, nullptr);
  // Soft-key bar: rows 252 (0x9e9e9e) and 271 (0x343434), body 0x676767,
  // labels in 0x808080 from x0 + 23.
  EXPECT_EQ(s.at(1, 252), q565(0x9e9e9e));
  EXPECT_EQ(s.at(1, 271), q565(0x343434));
  EXPECT_EQ(s.at(1, 262), q565(0x676767));
  for (int k = 0; k < 3; ++k) EXPECT_GT(s.count(160 * k + 23, 255, 160 * k + 150, 271, q565(0x808080)), 5) << k;
  // Status bar: battery frame at 455..475 with four level bars at y 6..13.
  int bars = 0;
  for (int x : {460, 464, 468, 472}) bars += s.at(x, 9) != s.at(x, 4);
  EXPECT_EQ(bars, 4);
  // The clock's digits and the title are light on the dark bar.
  // (The status text colour 0xffffff70 is blended over the bar.)
  auto light = [&](int x0, int x1) {
    int n = 0;
    for (int y = 2; y < 18; ++y)
      for (int x = x0; x < x1; ++x) n += (s.at(x, y) >> 16) > (s.at(x, 1) >> 16) + 0x30;
    return n;
  };
  EXPECT_GT(light(403, 447), 15);
  EXPECT_GT(light(5, 100), 15);
  // The focused row 0 shows the focus line at its bottom, the scroll bar at x 472.
  EXPECT_EQ(s.at(200, 20 + 28), q565(0x6fb6ff));
  EXPECT_NE(s.at(475, 30), s.at(200, 100));
}

TEST_F(E2eScreen, MessageBoxesOfEveryStyle) {
  start_gui();
  // Entry 0: information with an Ok button at (92, 55) of the box at (113, 94).
  focus(0);
  key(1);
  {
    Shot s(shot("msg0.png"));
    EXPECT_EQ(s.at(113 + 93, 94 + 56), q565(0x9eb6ff));
    EXPECT_EQ(s.at(113 + 92, 94 + 57), q565(0xe3f8ff));
    EXPECT_GT(s.count(113 + 2, 94 + 31, 113 + 252, 94 + 47, 0xffffff), 20) << "message text at y 31";
    EXPECT_GT(s.count(113 + 27, 94 + 2, 113 + 200, 94 + 18, q565(0xc4d3e9)), 10) << "title at (27, 2)";
  }
  key(2);
  EXPECT_EQ(msgbox_state(), 0);
  // Entry 5: the question; left/right swap the highlighted button.
  focus(5);
  EXPECT_EQ(screen_standin_focus(), 5);
  key(1);
  {
    Shot s(shot("question.png"));
    EXPECT_EQ(s.at(113 + 57, 94 + 56), q565(0x9eb6ff));
    EXPECT_EQ(s.at(113 + 134, 94 + 56), q565(0x7194aa));
  }
  key(4);
  {
    Shot s(shot("question_no.png"));
    EXPECT_EQ(s.at(113 + 57, 94 + 56), q565(0x7194aa));
    EXPECT_EQ(s.at(113 + 134, 94 + 56), q565(0x9eb6ff));
  }
  key(1);
  // Entry 6: the percentage box runs to 100 and closes itself.
  key(6);
  key(1);
  // The bar drawn some way (the percentage grows with the box's timer).
  // (read under the lock: the box's timer writes the level under it)
  ASSERT_TRUE(wait_for([] {
    gdk_threads_enter();
    const bool drawn = msgbox_state() == 2 && msgbox_progress_level > 30;
    gdk_threads_leave();
    return drawn;
  }));
  {
    Shot s(shot("progress.png"));
    EXPECT_GT(s.count(113 + 103, 94 + 56, 113 + 148, 94 + 72, q565(0xf7bf07)), 5) << "percentage text";
    int bar = 0;
    for (int x = 18; x < 235; ++x) bar += s.at(113 + x, 94 + 44) != s.at(113 + 234, 94 + 44);
    EXPECT_GT(bar, 20);
  }
  EXPECT_TRUE(wait_for([] { return msgbox_state() == 0; })) << "the box closes itself at 100";
  // Back on the list, the panel shows the list where the box was.
  Shot s(shot("after_progress.png"));
  EXPECT_NE(s.at(113 + 93, 94 + 56), q565(0x9eb6ff));
}

TEST_F(E2eScreen, PopupMenuAndLevelField) {
  start_gui();
  focus(8);
  key(1);
  {
    Shot s(shot("popup.png"));
    // Bevel: outer light at (300, 60), the highlighted first row inside.
    EXPECT_EQ(s.at(300, 60), q565(0x8aa6cc));
    EXPECT_EQ(s.at(301, 61), q565(0x6f94bd));
    EXPECT_EQ(s.at(303, 63), q565(0x9eb6ff));
    EXPECT_EQ(s.at(303, 63 + 20), q565(0x22354f));
  }
  key(6);
  {
    Shot s(shot("popup_down.png"));
    EXPECT_EQ(s.at(303, 63), q565(0x22354f));
    EXPECT_EQ(s.at(303, 63 + 20), q565(0x9eb6ff));
  }
  key(2);
  key(6);
  key(6);
  EXPECT_EQ(screen_standin_focus(), 10);
  env_set(ENV_VOLUME, 10);
  key(1);
  {
    Shot s(shot("level.png"));
    // Ten of twenty: segments 0..10 full bars at x 180 + 32 + 4i, y 130..136.
    int full = 0;
    for (int i = 0; i < 20; ++i) full += s.at(180 + 32 + 4 * i, 130) == q565(0x7cc623);
    EXPECT_EQ(full, 11);
    EXPECT_GT(s.count(192, 126, 208, 142, q565(0x999999)), 5) << "two digits at (x + 12, y - 4)";
  }
  key(2);
}

}  // namespace

namespace {

// The GUI thread ends at gui_quit with the toolkit lock released. Its end is
// for good, so this runs in a process of its own (a fresh run of this binary)
// and the other cases keep their GUI whatever the order they run in.
TEST_F(E2eScreen, GuiThreadEndsWithTheLockReleased) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start_gui();
        ui_lock();
        gui_quit();
        ui_unlock();
        if (pthread_join(gui, nullptr) != 0) std::_Exit(2);
        started = false;
        std::atomic<bool> took{false};
        std::thread other([&] {
          ui_lock();
          took = true;
          ui_unlock();
        });
        for (int i = 0; i < 100 && !took; ++i) sleep_ms(10);
        other.join();
        fs::remove_all(root);  // this process's own folder: no teardown follows _Exit
        std::_Exit(took ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// A quit asked for before the GUI thread has entered its loop (start-up
// giving up right after starting it) still ends the thread once it runs,
// instead of being lost while no loop runs and leaving the thread for good.
TEST_F(E2eScreen, GuiQuitAskedBeforeTheLoopRunsEndsTheThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (font_fd < 0) {
          splash_start();
          splash_stop();
        }
        if (gui_thread_init() != 1) std::_Exit(3);
        gui_quit();
        if (pthread_create(&gui, nullptr, gui_thread_main, nullptr) != 0) std::_Exit(4);
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 60;
        const bool ended = pthread_timedjoin_np(gui, nullptr, &deadline) == 0;
        fs::remove_all(root);  // this process's own folder: no teardown follows _Exit
        std::_Exit(ended ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

TEST_F(E2eScreen, FontsPageAndWallpaperFromAPicture) {
  start_gui();
  focus(14);
  key(1);
  {
    Shot s(shot("fonts.png"));
    // Font 0 rows 40..47, font 1 rows 60..75, font 2 rows 104..113, double size from 124.
    EXPECT_GT(s.count(20, 40, 300, 48, q565(0xe8eef8)), 50);
    EXPECT_GT(s.count(20, 60, 300, 76, q565(0xe8eef8)), 50);
    EXPECT_GT(s.count(20, 80, 300, 96, q565(0xf7bf07)), 50);
    EXPECT_GT(s.count(20, 104, 300, 114, q565(0xe8eef8)), 50);
    EXPECT_EQ(s.count(20, 114, 300, 124, q565(0xe8eef8)), 0) << "font 2 is 10 rows high";
    EXPECT_GT(s.count(20, 124, 300, 156, q565(0x6fb6ff)), 100);
  }
  key(2);
  // A picture on the disk becomes the wallpaper; the list is redrawn on it.
  fs::create_directories(root + "/hdd/Pictures");
  GdkPixbuf* pic = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 480, 272);
  gdk_pixbuf_fill(pic, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pic, (root + "/hdd/Pictures/plasma.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(pic);
  // Made after the disk scan: it is entered as the scan would have.
  ASSERT_GT(filedb_enter::path("/Pictures/plasma.png"), 0);
  env_set(ENV_WALLPAPER_BRIGHTNESS, 0);
  key(6);
  key(1);
  EXPECT_EQ(fs::file_size(root + "/hdd/.system/wallpaper.rgb"), 391680u);
  key(2);
  Shot s(shot("wallpaper.png"));
  EXPECT_EQ(s.at(300, 150), q565(0x336699)) << "list rows drawn on the wallpaper";
}

}  // namespace
