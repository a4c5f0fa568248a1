// The movie screen's and the subtitle list's rules that need no engine run:
// geometry of the OSD bar and the subtitles, the two-class merge, the default
// subtitle entry carried from movie to movie, the labels, and the screenshot's
// colour conversion against ffmpeg's.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/display_check.hpp"
#include "apps/movie/movie.hpp"
#include "core/env_store.hpp"
#include "core/sysdev.hpp"
#include "platform/display/display.hpp"
#include "platform/sysdev_sim.hpp"
#include "engine/engine.hpp"
#include "engine/engine_subtitle.hpp"
#include "media/subtitle/subtitle.hpp"
#include "media/subtitle/xsub.hpp"
#include "screen/gui.hpp"
#include "screen/ui_text.hpp"
#include "tests/support/toolkit.hpp"

namespace {

TEST(MovieScreen, VolumeLevelAndProgressPosition) {
  EXPECT_EQ(movieui_volume_level(40), 20);  // the whole bar
  EXPECT_EQ(movieui_volume_level(0), 0);
  EXPECT_EQ(movieui_volume_level(1), 1);   // 0.5 rounds up
  EXPECT_EQ(movieui_volume_level(21), 11);
  EXPECT_EQ(movieui_volume_level(99), 20);  // never past the bar
  EXPECT_EQ(movieui_progress_x(0, 100), 0);
  EXPECT_EQ(movieui_progress_x(50, 100), 238);
  EXPECT_EQ(movieui_progress_x(100, 100), 476);
  EXPECT_EQ(movieui_progress_x(101, 100), -1);  // past the end: not drawn
  EXPECT_EQ(movieui_progress_x(5, 0), -1);      // no duration
  EXPECT_EQ(movieui_progress_x(7200, 7201), 475);  // no overflow on long films
}

struct bitmap_case_t {
  int width, screen, drawn, ratio;
};

TEST(MovieScreen, BitmapSubtitleWidths) {
  const bitmap_case_t cases[] = {
      {800, 480, -1, 0},   // even ratio 3 leaves 533
      {540, 480, 462, 7},  // the first ratio that fits
      {480, 480, 480, 0},  // unscaled
      {700, 640, 600, 7},
      {600, 480, 450, 4},  // 7, 6 and 5 leave 514, 500 and 480
  };
  for (const auto& c : cases) {
    int ratio = -5;
    EXPECT_EQ(movieui_bitmap_width(c.width, c.screen, &ratio), c.drawn) << c.width;
    EXPECT_EQ(ratio, c.ratio) << c.width;
  }
}

TEST(MovieScreen, SubtitleTextIsBottomAlignedNeverAboveItsBase) {
  EXPECT_EQ(movieui_subtitle_top(94, 1, 0), 94 + 9 * 16);
  EXPECT_EQ(movieui_subtitle_top(94, 10, 0), 94);
  EXPECT_EQ(movieui_subtitle_top(94, 14, 0), 94);  // too many lines: from the base down
  EXPECT_EQ(movieui_subtitle_top(60, 2, 1), 60 + 3 * 32);
  EXPECT_EQ(movieui_subtitle_top(60, 7, 1), 60);
}

struct merge_case_t {
  const char *a_new, *b_new, *a_shown, *b_shown;
  bool a_due, b_due;
  const char* shown;
};

TEST(MovieScreen, TwoClassMerge) {
  const merge_case_t cases[] = {
      {"one", "two", "", "", true, true, "one\ntwo"},
      {"one", " ", "", "", true, true, "one"},          // a single blank keeps only the first
      {"one", "", "", "old", true, false, "one\nold"},  // the second's shown text stays
      {"one", "", "", " ", true, false, "one"},
      {"", "two", "kept", "", false, true, "kept\ntwo"},
      {"", "two", "", "", false, true, "two"},
  };
  for (const auto& c : cases) {
    movieui_merge_t m{c.a_new, c.b_new, c.a_shown, c.b_shown, c.a_due, c.b_due};
    char out[64];
    EXPECT_EQ(movieui_merge_two(m, out, sizeof out), 1);
    EXPECT_STREQ(out, c.shown);
  }
  movieui_merge_t none{"a", "b", "", "", false, false};
  char out[8];
  EXPECT_EQ(movieui_merge_two(none, out, sizeof out), 0);
}

// The bitmap renderer is reached from the engine thread: it waits for the
// toolkit lock before it touches the framebuffer.
TEST(MovieScreen, BitmapSubtitleWaitsForTheToolkitLock) {
  gui_threads_init();
  ui_lock();
  std::atomic<bool> done{false};
  std::thread engine([&] {
    const uint8_t px[4] = {1, 2, 3, 0};
    const uint32_t palette[4] = {0, 0xffffffff, 0xff0000ff, 0x00ff00ff};
    subtitle_draw_bitmap(px, 2, 2, palette, 1);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load()) << "drew while the toolkit lock was held";
  ui_unlock();
  engine.join();
  EXPECT_TRUE(done.load());
}

// The toolkit decides on screen-size changes by the movie's OSD window (the
// dithered TV output starts only while neither it nor the main window shows):
// the window it is given is the one the movie shows and hides, in every OSD
// mode; it sits above the soft keys while the main window shows and at the
// panel's foot over the picture alone.
TEST(MovieScreen, TheToolkitSeesTheOsdWindowTheMovieShows) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ui_lock();
  movieui_show();
  GtkWidget* osd = movieui_osd_window();
  ASSERT_NE(osd, nullptr);
  EXPECT_TRUE(GTK_IS_WINDOW(osd));
  EXPECT_TRUE(GTK_WIDGET_VISIBLE(osd));
  int x = -1, y = -1, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(osd), &x, &y);
  gtk_window_get_size(GTK_WINDOW(osd), &w, &h);
  EXPECT_EQ(x, (480 - w) / 2);
  EXPECT_EQ(y + h, 272 - 20) << "above the soft-key bar";
  // A fixed container with the 480x5 progress area at (0, 0) and the 480x16
  // info area at (0, 5).
  GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(osd));
  ASSERT_TRUE(fixed && GTK_IS_FIXED(fixed));
  GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
  ASSERT_EQ(g_list_length(children), 2u);
  const int want[2][4] = {{0, 0, 480, 5}, {0, 5, 480, 16}};
  int i = 0;
  for (GList* c = children; c; c = c->next, ++i) {
    GtkWidget* area = GTK_WIDGET(c->data);
    EXPECT_TRUE(GTK_IS_DRAWING_AREA(area));
    int cx = -1, cy = -1, cw = 0, ch = 0;
    gtk_container_child_get(GTK_CONTAINER(fixed), area, "x", &cx, "y", &cy, nullptr);
    gtk_widget_get_size_request(area, &cw, &ch);
    EXPECT_EQ(cx, want[i][0]);
    EXPECT_EQ(cy, want[i][1]);
    EXPECT_EQ(cw, want[i][2]);
    EXPECT_EQ(ch, want[i][3]);
  }
  g_list_free(children);
  struct mode_case {
    int mode;
    bool shown;
  } cases[] = {{0, false}, {2, true}, {0, false}, {1, true}};
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.mode);
    movieui_osd(c.mode);
    EXPECT_EQ(GTK_WIDGET_VISIBLE(osd) != 0, c.shown);
    EXPECT_EQ(movieui_osd_shown() != 0, c.shown);
    EXPECT_EQ(movieui_osd_window(), osd);
    if (c.mode == 2) {
      gtk_window_get_position(GTK_WINDOW(osd), &x, &y);
      EXPECT_EQ(y + h, 272) << "the picture alone: at the foot";
    }
  }
  movieui_leave();
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(osd));
  ui_unlock();
}

// A repaint of the OSD window (another window moved away from it, say) puts
// its image back on the panel where the window stands, as the main window's
// repaints do, not only on the toolkit's own window.
TEST(MovieScreen, ARepaintOfTheOsdWindowPutsItsImageBackOnThePanel) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ui_lock();
  movieui_show();
  GtkWidget* osd = movieui_osd_window();
  ASSERT_NE(osd, nullptr);
  int x = -1, y = -1;
  gtk_window_get_position(GTK_WINDOW(osd), &x, &y);
  // The window shown again where it stood before (after an earlier case in
  // this process) reaches the panel with its first repaint: the panel is
  // read once the server's events so far are handled.
  for (int round = 0; round < 2; ++round) {
    gdk_display_sync(gdk_display_get_default());
    ui_unlock();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    ui_lock();
  }
  uint16_t* fb = plat_fb_pixels();
  const size_t stride = size_t(plat_fb_stride());
  const size_t at = size_t(y + 10) * stride + size_t(x + 100);
  uint16_t shown = 0;
  {
    auto lock = plat_fb_lock();
    shown = fb[at];
    fb[at] = uint16_t(shown ^ 0xffff);  // the panel loses the OSD's pixel
  }
  gtk_widget_queue_draw(osd);
  ui_unlock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto back = [&] {
    auto lock = plat_fb_lock();
    return fb[at] == shown;
  };
  while (!back() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);  // the toolkit's dispatch takes its lock itself
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(back()) << "the panel still misses the OSD's pixel";
  ui_lock();
  movieui_leave();
  ui_unlock();
}

// The screen with the picture alone (neither bar nor main window) and a
// subtitle text drawn at its foot; its box.
void subtitle_at_the_foot(const uint16_t* text, int* top, int* height) {
  movieui_show();
  movieui_osd(0);
  movieui_subtitle_text(text);
  movieui_subtitle_box(top, height);
}

// White pixels (the subtitle's colour 0) in rows of the panel.
int white_in_rows(int top, int height) {
  const uint16_t* fb = plat_fb_pixels();
  const int stride = plat_fb_stride();
  auto lock = plat_fb_lock();
  int n = 0;
  for (int y = top; y < top + height; ++y)
    for (int x = 0; x < 480; ++x) n += fb[y * stride + x] == 0xffff;
  return n;
}

// Hiding the main window makes the X server send it a repaint, which blanks
// the panel under it; on a busy machine the repaint can come after the
// subtitle was drawn at the foot. The subtitle is drawn again after it and
// stays on the panel.
TEST(MovieScreen, ASubtitleBlankedByALateRepaintOfTheMainWindowIsDrawnAgain) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ui_lock();
  const uint16_t text[] = {'L', 'a', 't', 'e', ' ', 'l', 'i', 'n', 'e', 0};
  int top = 0, height = 0;
  subtitle_at_the_foot(text, &top, &height);
  ASSERT_GT(height, 0);
  auto white = [&] { return white_in_rows(top, height); };
  const int drawn = white();
  ASSERT_GT(drawn, 20) << "the subtitle's white text";
  // the late repaint, as the X server sends it for the whole window
  GdkEvent* repaint = gdk_event_new(GDK_EXPOSE);
  repaint->expose.window = GDK_WINDOW(g_object_ref(ui_screen.ui_main_window->window));
  repaint->expose.area = GdkRectangle{0, 0, 480, 272};
  repaint->expose.region = gdk_region_rectangle(&repaint->expose.area);
  gtk_widget_send_expose(ui_screen.ui_main_window, repaint);
  gdk_event_free(repaint);
  EXPECT_EQ(white(), drawn) << "the subtitle left the panel with the repaint";
  movieui_leave();
  ui_unlock();
}

// A change of the OSD mode leaves the subtitle on the panel where it was; the
// redraw 300 ms later erases it there and draws it where it belongs with the
// bar shown.
TEST(MovieScreen, AnOsdChangeKeepsTheSubtitleUntilItsRedraw) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ui_lock();
  const uint16_t text[] = {'S', 't', 'a', 'y', 's', 0};
  int top = 0, height = 0;
  subtitle_at_the_foot(text, &top, &height);
  ASSERT_GT(height, 0);
  // The rows of the box above the bar's place at the foot (y 251 on).
  const int rows = std::min(height, 272 - 21 - top);
  auto white_at = [&](int from) { return white_in_rows(from, rows); };
  const int drawn = white_at(top);
  ASSERT_GT(drawn, 20);
  movieui_osd(2);  // the bar alone
  EXPECT_EQ(white_at(top), drawn) << "the subtitle left before its redraw";
  ui_unlock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto moved = [&] {
    int t = 0, h = 0;
    ui_lock();
    movieui_subtitle_box(&t, &h);
    ui_unlock();
    return t != top && h > 0;
  };
  while (!moved() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(moved()) << "the subtitle was not drawn again";
  ui_lock();
  int now = 0;
  movieui_subtitle_box(&now, &height);
  EXPECT_LT(now, top) << "above the bar";
  EXPECT_EQ(white_at(top), 0) << "still at its old place";
  EXPECT_GE(white_in_rows(now, height), drawn) << "drawn whole at its new place";
  movieui_leave();
  ui_unlock();
}

// Ten hours or more keep every hour digit in the info line: "10:00:05"
// starts with "1", its second cell is the "0" that starts "0:00:05", and the
// right-aligned total ends at the bar's right edge with its last digit.
TEST(MovieScreen, TimesOfTenHoursShowEveryHourDigit) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ui_lock();
  movieui_show();
  GdkPixbuf* pb = movieui_osd_image();
  ASSERT_NE(pb, nullptr);
  auto cell = [pb](int x) {
    std::vector<uint8_t> v;
    const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 5; y < 21; ++y)
      for (int i = x; i < x + 8; ++i)
        for (int c = 0; c < 3; ++c) v.push_back(gdk_pixbuf_get_pixels(pb)[y * stride + i * n + c]);
    return v;
  };
  movieui_draw_time(0, 0, 5, 0);
  const auto zero = cell(0), colon = cell(8);
  movieui_draw_time(10, 0, 5, 0);
  EXPECT_NE(cell(0), zero) << "the first cell is the 1";
  EXPECT_EQ(cell(8), zero) << "the second cell is the 0";
  EXPECT_NE(cell(8), colon);
  movieui_draw_time(0, 0, 5, 1);
  const auto last = cell(472);
  movieui_draw_time(10, 0, 5, 1);
  EXPECT_EQ(cell(472), last) << "the total's last digit stays at the right edge";
  movieui_leave();
  ui_unlock();
}

// The TV-out copy talks to the system-control device through the screen's
// own descriptor, opened when the screen is shown: here the system's link is
// closed, and the requests still reach the device.
TEST(MovieScreen, TvOutRequestsGoThroughTheScreensOwnDescriptor) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ASSERT_FALSE(sysdev_is_open());
  env_set(ENV_DITHERING, 1);  // TV output on
  ui_lock();
  movieui_show();
  plat_sysdev_clear_log();
  auto has = [](long arg) {
    for (const sysdev_log_entry_t& e : plat_sysdev_log())
      if (e.kind == 'q' && e.number == 3 && e.arg == arg) return true;
    return false;
  };
  movieui_osd(0);  // neither the bar nor the main window: the copy starts
  EXPECT_TRUE(has(19));
  movieui_osd(1);
  EXPECT_TRUE(has(18));
  movieui_leave();
  ui_unlock();
  env_set(ENV_DITHERING, 0);
}

// TV output on with both bars hidden: the TV-out start fills the overlay
// plane with 0x11 and erases the screen, which puts the noise over the video
// rectangle and 0 around it; a subtitle is then marked with 7 in the plane.
TEST(MovieScreen, UnderTvOutputTheVideoGetsTheNoiseAndThePlaneTheMarks) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  env_set(ENV_DITHERING, 1);  // TV output on
  ui_lock();
  movieui_show();
  movieui_set_video_rect(100, 50, 200, 100);
  movieui_osd(0);  // both windows hidden: the TV-out copy starts
  ui_unlock();
  const uint8_t* plane = movieui_overlay_plane();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (plane[10 * 480 + 5] != 0x11 && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(plane[10 * 480 + 5], 0x11) << "the whole plane is filled";
  EXPECT_EQ(plane[270 * 480 + 239], 0x11);
  const uint16_t* fb = plat_fb_pixels();
  const int stride = plat_fb_stride();
  ASSERT_NE(fb, nullptr);
  auto px = [&](int x, int y) { return fb[size_t(y) * size_t(stride) + size_t(x)]; };
  EXPECT_NE(px(150, 60), 0) << "noise over the video";
  EXPECT_NE(px(299, 149), 0);
  EXPECT_EQ(px(50, 60), 0) << "left of it";
  EXPECT_EQ(px(350, 60), 0) << "right of it";
  EXPECT_EQ(px(150, 20), 0) << "above it";
  EXPECT_EQ(px(150, 200), 0) << "below it";
  ui_lock();
  static const uint16_t text[] = {'W', 'W', 'W', 0};
  movieui_subtitle_text(text);
  int top = 0, height = 0;
  ASSERT_EQ(movieui_subtitle_box(&top, &height), 480);
  int marked = 0;
  for (int y = top; y < top + height; ++y)
    for (int x = 0; x < 480; ++x) {
      const uint8_t b = plane[y * 480 + x / 2];
      marked += ((x % 2 == 0) ? b >> 4 : b & 15) == 7;
    }
  EXPECT_GT(marked, 20) << "the subtitle's pixels carry 7";
  movieui_subtitle_text(nullptr);
  movieui_leave();
  ui_unlock();
  env_set(ENV_DITHERING, 0);
}

TEST(MovieScreenshot, PathLongerThanItsFieldIsRefused) {
  char out[40];
  EXPECT_EQ(movie_screenshot_path("/RECORD/SCREENSHOT/a.bmp", out, sizeof out), 1);
  EXPECT_STREQ(out, "/mnt/hdd/RECORD/SCREENSHOT/a.bmp");
  std::string longer(40, 'x');
  EXPECT_EQ(movie_screenshot_path(("/" + longer).c_str(), out, sizeof out), -400);
  EXPECT_STREQ(out, "");
}

// ffmpeg makes a planar 4:2:2 picture and its own RGB of it (each chroma pair
// used for both pixels, as ours does); ours must agree.
TEST(MovieScreenshot, Yuv422ToBgrMatchesFfmpeg) {
  char tmpl[] = "/tmp/movie_yuvXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string d = tmpl;
  const int w = 96, h = 64;
  std::string src = "-f lavfi -i testsrc=size=96x64:rate=1,boxblur=6:2 -frames:v 1";
  ASSERT_EQ(std::system(("ffmpeg -v error -y " + src + " -pix_fmt yuv422p -f rawvideo '" + d + "/p.yuv'").c_str()), 0);
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f rawvideo -pix_fmt yuv422p -s 96x64 -i '" + d +
                         "/p.yuv' -pix_fmt bgr24 -sws_flags neighbor+accurate_rnd -f rawvideo '" + d + "/p.bgr'")
                            .c_str()),
            0);
  auto slurp = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
  };
  std::vector<uint8_t> yuv = slurp(d + "/p.yuv"), ref = slurp(d + "/p.bgr");
  std::system(("rm -rf '" + d + "'").c_str());
  ASSERT_EQ(yuv.size(), size_t(w * h * 2));
  ASSERT_EQ(ref.size(), size_t(w * h * 3));
  std::vector<uint8_t> ours(w * h * 3);
  movie_yuv422_to_bgr(yuv.data(), w, h, ours.data());
  double se = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) {
      double diff = double(ours[size_t(h - 1 - y) * w * 3 + x]) - ref[size_t(y) * w * 3 + x];  // ours bottom-up
      se += diff * diff;
    }
  double psnr = 10 * std::log10(255.0 * 255.0 / std::max(se / (w * h * 3), 1e-9));
  EXPECT_GT(psnr, 40) << psnr;
}

struct default_case_t {
  const char* what;
  int user, external, embedded;
  int32_t saved[4];  // count, selected, external, embedded
  int expected;
};

TEST(SubtitleEntries, DefaultEntryCarriesTheChoice) {
  const default_case_t cases[] = {
      {"two classes, no saved state", 0, 3, 0, {0, 0, 0, 0}, 2},
      {"two embedded streams only", 0, 0, 2, {0, 0, 0, 0}, 1},
      {"nothing at all", 0, 0, 0, {0, 0, 0, 0}, 0},
      {"one external entry", 0, 1, 0, {0, 0, 0, 0}, 1},
      {"embedded 2 of 2, now only 1 embedded", 3, 3, 1, {3, 3, 1, 2}, 4},
      {"embedded chosen, none now, 3 external", 3, 3, 0, {3, 3, 1, 2}, 2},
      {"embedded chosen, none now, 1 external", 3, 1, 0, {3, 3, 1, 2}, 1},
      {"embedded chosen, kept", 2, 1, 2, {3, 2, 1, 2}, 2},
      {"external 1 of 1, now two classes", 1, 3, 0, {1, 1, 1, 0}, 2},
      {"off stays off", 0, 1, 1, {2, 0, 1, 1}, 0},
      {"external chosen, only embedded now", 1, 0, 2, {1, 1, 1, 0}, 1},
      {"external beyond the new count", 3, 1, 0, {3, 3, 3, 0}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine_subtitle_default(c.user, c.external, c.embedded, c.saved), c.expected) << c.what;
}

TEST(SubtitleEntries, LabelsAndSelectionOutsideTheList) {
  engine_subtitle_reset_for_tests();
  char label[ENGINE_LABEL_BYTES];
  EXPECT_EQ(engine_subtitle_select(1), -1);  // no entries
  EXPECT_EQ(engine_subtitle_is_external(), -1);
  engine_subtitle_name(0, label);
  EXPECT_STREQ(label, "None");
  // a movie with two embedded streams and no subtitle file next to it
  media_object_t m{};
  std::snprintf(m.path, sizeof m.path, "/mnt/hdd/nothing_here.avi");
  m.type = 11;
  m.subtitle_streams = 2;
  xsub_free();
  ASSERT_EQ(engine_subtitle_open(&m), 1);
  EXPECT_EQ(xsub_ring_has_room(1), 1);  // the bitmap subtitle buffers are ready
  EXPECT_EQ(engine_subtitle_count(), 2);
  EXPECT_EQ(engine_subtitle_current(), 1);
  EXPECT_EQ(engine_subtitle_is_external(), 0);
  engine_subtitle_name(1, label);
  EXPECT_STREQ(label, "Divx #1");
  engine_subtitle_name(2, label);
  EXPECT_STREQ(label, "Divx #2");
  engine_subtitle_name(3, label);
  EXPECT_STREQ(label, "None");
  // past the count: "None" is stored, nothing is chosen
  EXPECT_EQ(engine_subtitle_select(7), 1);
  EXPECT_EQ(engine_subtitle_current(), 0);
  EXPECT_EQ(engine_subtitle_is_external(), 1);
  EXPECT_EQ(engine_subtitle_select(-3), 1);
  EXPECT_EQ(engine_subtitle_current(), 0);
  EXPECT_EQ(engine_subtitle_select(2), 1);
  EXPECT_EQ(engine_subtitle_current(), 2);
  EXPECT_EQ(engine_subtitle_save(), 1);
  EXPECT_EQ(engine_subtitle_count(), 0);
  engine_subtitle_reset_for_tests();
}

TEST(AudioTracks, LabelsAndRefusals) {
  char label[ENGINE_LABEL_BYTES];
  engine_audio_track_name(0, label);
  EXPECT_STREQ(label, "None");
  engine_audio_track_name(2, label);
  EXPECT_STREQ(label, "Track #2");
  media_object_t ps{};
  ps.type = 14;  // an MPEG program stream
  ps.audio_track_count = 1;
  EXPECT_EQ(engine_select_audio_track(&ps, 1), -1);
  media_object_t avi{};
  avi.type = 11;
  avi.audio_track_count = 2;
  // A refused track leaves the sound's plug-in open: closed first, a film
  // would play on without sound.
  static int closes = 0;
  static codec_plugin_t sound{9901, nullptr, 0, nullptr, [](media_object_t*) { return ++closes; }, nullptr};
  codec_registry_clear();
  ASSERT_EQ(codec_register(&sound), 1);
  ASSERT_EQ(codec_lookup(9901, -1), 1);
  EXPECT_EQ(engine_select_audio_track(&avi, 0), -1);
  EXPECT_EQ(engine_select_audio_track(&avi, -1), -1);
  EXPECT_EQ(engine_select_audio_track(&avi, 3), -1);
  EXPECT_EQ(closes, 0) << "the plug-in was closed for a refused track";
  codec_lookup(-1, -1);
  codec_registry_clear();
  EXPECT_EQ(engine_select_audio_track(nullptr, 1), -1);
  avi.audio_track_count = 0;
  EXPECT_EQ(engine_select_audio_track(&avi, 1), -1);
}

}  // namespace
