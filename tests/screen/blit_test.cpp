// RGB565 pixel library and the boot splash on the simulated framebuffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/display/display.hpp"
#include "platform/path_map.hpp"
#include "core/env_store.hpp"
#include "screen/bidi.hpp"
#include "screen/blit.hpp"
#include "screen/gui.hpp"
#include "screen/splash.hpp"
#include "screen_test_util.hpp"

namespace {

TEST(Blit, ColourConversion) {
  struct Case {
    uint32_t rgba;
    uint16_t v;
  } cases[] = {{0xffffffff, 0xffff}, {0xff000000, 0xf800}, {0x00ff00ff, 0x07e0},
               {0x0000ffff, 0x001f}, {0x070307ff, 0x0000}, {0x08040800, 0x0821}};
  for (const Case& c : cases) EXPECT_EQ(blit_rgba_to_rgb565(c.rgba), c.v) << std::hex << c.rgba;
  EXPECT_EQ(blit_average_rgba(0xff0000ff, 0x00ff00ff), 0x7f7f00ffu);
  EXPECT_EQ(blit_average_rgba(0x01010100, 0x02020200), 0x010101ffu);
}

TEST(Blit, FillCopyAndKeyedCopy) {
  uint16_t dst[4 * 3];
  std::fill(std::begin(dst), std::end(dst), 0x1234);
  blit_fill_rect16(dst, 4, 0xabcd, 1, 1, 2, 2);
  EXPECT_EQ(dst[0], 0x1234);
  EXPECT_EQ(dst[5], 0xabcd);
  EXPECT_EQ(dst[10], 0xabcd);
  EXPECT_EQ(dst[11], 0x1234);
  const uint16_t src[2 * 2] = {0x0000, 0x0001, 0xffff, 0x0000};
  uint16_t k[2 * 2] = {7, 7, 7, 7};
  blit_copy_rect16_keyed(src, 2, 0, 0, 2, 2, k, 2, 0, 0);
  EXPECT_EQ(k[0], 7);
  EXPECT_EQ(k[1], 1);
  EXPECT_EQ(k[2], 0xffff);
  EXPECT_EQ(k[3], 7);
  uint16_t c[2 * 2] = {7, 7, 7, 7};
  blit_copy_rect16(src, 2, 0, 0, 2, 2, c, 2, 0, 0);
  EXPECT_EQ(c[0], 0);
}

TEST(Blit, ScaledPaletteRows) {
  uint32_t pal[256] = {};
  for (int i = 0; i < 256; ++i) pal[i] = uint32_t(i) << 24 | 0xff;  // red ramp
  const uint8_t row[7] = {0, 16, 32, 48, 64, 80, 96};
  uint16_t out[16];
  std::fill(std::begin(out), std::end(out), 0xdead);
  blit_scaled_copy(out, 16, 0, 0, row, 7, 7, 1, pal, 3);
  // 7 pixels at ratio 3: groups (0,16,32) and (48,64,80) give 2 each, 96 alone.
  const uint8_t want_red[5] = {8, 24, 56, 72, 96};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], blit_rgba_to_rgb565(uint32_t(want_red[i]) << 24 | 0xff)) << i;
  EXPECT_EQ(out[5], 0xdead);
  std::fill(std::begin(out), std::end(out), 0xdead);
  blit_scaled_copy(out, 16, 0, 0, row, 7, 7, 1, pal, 8);
  blit_scaled_copy(out, 16, 0, 0, row, 7, 7, 1, pal, 2);
  EXPECT_EQ(out[0], 0xdead);
  // Two left-over pixels: the first averaged with its neighbour, the last alone.
  const uint8_t five[5] = {0, 30, 60, 90, 120};
  blit_scaled_copy(out, 16, 0, 0, five, 5, 5, 1, pal, 3);
  EXPECT_EQ(out[2], blit_rgba_to_rgb565(uint32_t(105) << 24 | 0xff));
  EXPECT_EQ(out[3], blit_rgba_to_rgb565(uint32_t(120) << 24 | 0xff));
  uint16_t plain[7];
  blit_palette_rows(plain, 7, 0, 0, row, 7, 7, 1, pal);
  EXPECT_EQ(plain[6], blit_rgba_to_rgb565(0x600000ff));
}

TEST(Blit, MaskPlaneFillWritesWholeBytes) {
  uint8_t plane[2 * 8] = {};
  blit_fill_plane4(plane, 8, 0x5a, 2, 1, 5, 1);  // 5 / 2 = 2 bytes from byte 1
  EXPECT_EQ(plane[8 + 0], 0);
  EXPECT_EQ(plane[8 + 1], 0x5a);
  EXPECT_EQ(plane[8 + 2], 0x5a);
  EXPECT_EQ(plane[8 + 3], 0);
  EXPECT_EQ(plane[1], 0);
}

TEST(Blit, FramebufferTextClearsSixteenRows) {
  test_font_image();
  plat_fb_set_mode(480, 272);
  uint16_t* fb = plat_fb_pixels();
  for (int y = 95; y < 120; ++y)
    for (int x = 0; x < 100; ++x) fb[y * 480 + x] = 0x1111;
  uint16_t* saved = fb_pixels;
  fb_pixels = fb;
  fb_draw_text(u(".").data(), 0xffff, 10, 100, 50, 0);
  fb_pixels = saved;
  for (int x = 10; x < 60; ++x) {
    EXPECT_EQ(fb[99 * 480 + x], 0x1111);
    EXPECT_NE(fb[100 * 480 + x], 0x1111);
    EXPECT_NE(fb[115 * 480 + x], 0x1111);
    EXPECT_EQ(fb[116 * 480 + x], 0x1111);
  }
  EXPECT_EQ(fb[100 * 480 + 60], 0x1111);
}

TEST(Blit, WrappedTextAlignmentNeverStartsLeftOfX) {
  test_font_image();
  std::vector<uint16_t> buf(200 * 40, 0), ref(200 * 40, 0);
  std::vector<ucs2_t> wide(40, 'W');
  wide.back() = 0;
  // Lines wider than the width (one unit taken alone) are never placed left of x.
  blit_text16_wrapped(u("WWW").data(), 0xffff, buf.data(), 200, 20, 0, 4, 2, 1.0f, 1, 0, nullptr, 0);
  font_draw_text_rgb565(u("W").data(), 0xffff, ref.data(), 20, 0, -1, 200, 1, 0, nullptr, 0);
  font_draw_text_rgb565(u("W").data(), 0xffff, ref.data(), 20, 16, -1, 200, 1, 0, nullptr, 0);
  EXPECT_EQ(buf, ref);
}

// With the Hebrew or Arabic code page both sizes draw a line in display
// order, placed by its logical width; with another code page as stored.
TEST(Blit, WrappedTextOfBothSizesIsDrawnInDisplayOrder) {
  test_font_image();
  const std::vector<ucs2_t> hebrew = {0x05D0, 0x05D1, 0x05D2, ' ', '1', '2', 0}, arabic = {0x0628, 0x0644, 0x0627,
                                                                                          0x0628, 0};
  struct row {
    int page;
    const std::vector<ucs2_t>& text;
    bool twice;
  };
  const int saved = env_get(ENV_CODE_PAGE);
  for (const row& r : {row{6, hebrew, false}, row{6, hebrew, true}, row{7, arabic, false}, row{7, arabic, true},
                       row{4, hebrew, true}}) {
    env_set(ENV_CODE_PAGE, r.page);
    std::vector<uint16_t> buf(300 * 40, 0), want(300 * 40, 0);
    (r.twice ? blit_text16_wrapped_double : blit_text16_wrapped)(r.text.data(), 0xffff, buf.data(), 300, 10, 2, 280,
                                                                   1, 0.5f, 1, 1, nullptr, 0);
    const int lw = r.twice ? font_text_width_double(r.text.data()) : font_text_width(r.text.data());
    const int lx = 10 + int(0.5f * float(280 - lw));
    std::vector<ucs2_t> shown(1025, 0);
    if (r.page == 6 || r.page == 7)
      ASSERT_GT(bidi_to_visual(shown.data(), 1024, r.text.data()), 0);
    else
      std::copy(r.text.begin(), r.text.end(), shown.begin());
    if (r.twice)
      font_draw_text_rgb565_outline(shown.data(), 0xffff, want.data(), lx, 2, -1, 300, 1, 1, nullptr, 0);
    else
      font_draw_text_rgb565(shown.data(), 0xffff, want.data(), lx, 2, -1, 300, 1, 1, nullptr, 0);
    EXPECT_EQ(buf, want) << "code page " << r.page << (r.twice ? ", double size" : ", single size");
  }
  env_set(ENV_CODE_PAGE, saved);
}

// A line longer than the line limit (512 units) goes on in the next row: the
// second row shows the line's last 88 units, and no third row is drawn.
// A line longer than the line buffer is cut to 1,024 units: the next row
// shows the next line, for lines of 513 to well over 1,024 units.
TEST(Blit, LongLineIsCutAndTheNextLineTakesTheNextRow) {
  test_font_image();
  plat_fb_set_mode(480, 272);
  uint16_t* fb = plat_fb_pixels();
  auto rows = [&](int y0, int y1) { return std::vector<uint16_t>(fb + y0 * 480, fb + y1 * 480); };
  auto paint = [&] { std::fill(fb, fb + 60 * 480, uint16_t{0x1111}); };
  uint16_t* saved = fb_pixels;
  fb_pixels = fb;
  const ucs2_t next[] = {'A', 'b', 0};
  paint();
  fb_draw_text(next, 0xffff, 0, 16, 300, 0);
  const std::vector<uint16_t> want = rows(16, 32);
  for (size_t units : {513u, 600u, 1024u, 1025u, 1500u}) {
    std::vector<ucs2_t> text(units, 'W');
    text.push_back(10);
    text.insert(text.end(), next, next + 3);
    paint();
    fb_draw_text_wrapped(text.data(), 0xffff, 0, 0, 300, 2, 0.0f, 0);
    EXPECT_EQ(rows(16, 32), want) << units << " units: the second row is not the second line";
  }
  fb_pixels = saved;
}

TEST(Splash, MessagesProgressLineAndStop) {
  test_font_image();
  // The splash opens the font device, installed into a device folder of the test's own.
  std::string root = std::string(TEST_BINARY_DIR) + "/tests/screen/splash_device_" + std::to_string(getpid());
  plat_set_device_root(root);
  plat_fb_set_mode(480, 272);
  uint16_t* fb = plat_fb_pixels();
  for (int i = 0; i < 480 * 272; ++i) fb[i] = 0x4208;  // the panel's picture at start
  ASSERT_EQ(splash_start(), 1);
  // White text with a black outline inside the 120 x 12 area at (180, 224).
  auto count = [&](uint16_t v) {
    int n = 0;
    for (int y = 224; y < 236; ++y)
      for (int x = 180; x < 300; ++x) n += fb[y * 480 + x] == v;
    return n;
  };
  int white0 = count(0xffff);
  EXPECT_GT(white0, 20);
  EXPECT_GT(count(0x0000), white0 / 2);
  for (int x = 0; x < 480; ++x) EXPECT_EQ(fb[223 * 480 + x], 0x4208) << "row above the message";
  // Message 1 after message 2 leaves no trace of 2: compare with message 1 drawn alone.
  splash_progress_text(1);
  std::vector<uint16_t> one(fb + 224 * 480, fb + 236 * 480);
  splash_progress_text(2);
  splash_progress_text(1);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), fb + 224 * 480));
  // Out of range shows message 0.
  splash_progress_text(0);
  std::vector<uint16_t> zero(fb + 224 * 480, fb + 236 * 480);
  splash_progress_text(7);
  EXPECT_TRUE(std::equal(zero.begin(), zero.end(), fb + 224 * 480));
  // The progress line steps through its frames at (181, 238).
  int frame = splash_frame;
  splash_tick(0);
  EXPECT_EQ(splash_frame.load(), (frame + 1) % 10);
  std::vector<uint16_t> a(fb + 238 * 480 + 181, fb + 238 * 480 + 181 + 117);
  splash_tick(0);
  std::vector<uint16_t> b(fb + 238 * 480 + 181, fb + 238 * 480 + 181 + 117);
  EXPECT_NE(a, b);
  EXPECT_EQ(fb[238 * 480 + 180], 0x4208);
  EXPECT_EQ(fb[238 * 480 + 298], 0x4208);
  // The timer runs by itself: frames advance (twice, so a tick already under
  // way when the count was read does not pass for one).
  EXPECT_TRUE(splash_timer_running());
  int before = splash_frame;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto advanced = [&] { return (splash_frame.load() - before + 10) % 10 >= 2; };
  while (!advanced() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(advanced());
  // The line moves on while another thread holds the toolkit's lock (start-up
  // draws its first screens under it): the steps do not wait for it.
  ASSERT_TRUE(gui_toolkit_trylock());
  const std::vector<uint16_t> held(fb + 238 * 480 + 181, fb + 238 * 480 + 181 + 117);
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto moved = [&] { return !std::equal(held.begin(), held.end(), fb + 238 * 480 + 181); };
  while (!moved() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  gui_toolkit_unlock();
  EXPECT_TRUE(moved()) << "the progress line stood still while the toolkit was busy";
  // The stop returns once the last tick has ended: nothing draws after it.
  splash_stop(0);
  EXPECT_FALSE(splash_timer_running());
  int stopped = splash_frame;
  std::vector<uint16_t> line(fb + 238 * 480, fb + 239 * 480);
  splash_timer_off();
  EXPECT_EQ(splash_frame.load(), stopped);
  EXPECT_TRUE(std::equal(line.begin(), line.end(), fb + 238 * 480));
  EXPECT_GE(font_fd, 0) << "the font device was opened";
  font_close();
}

TEST(Splash, WithoutThePanelMemoryNothingIsDrawn) {
  test_font_image();
  std::string root = std::string(TEST_BINARY_DIR) + "/tests/screen/splash_nomem_" + std::to_string(getpid());
  plat_set_device_root(root);
  plat_display_set_mem_missing(true);
  uint16_t* fb = plat_fb_pixels();
  for (int i = 0; i < 480 * 272; ++i) fb[i] = 0x4208;
  splash_fb = nullptr;
  font_close();
  EXPECT_EQ(splash_start(), -1);
  // The fonts serve the rest of the system all the same: opened before the
  // panel's memory, which the start would otherwise return at first.
  EXPECT_GE(font_fd, 0) << "the font device was not opened";
  font_close();
  EXPECT_EQ(splash_progress_text(1), 1);
  for (int i = 0; i < 480 * 272; ++i) ASSERT_EQ(fb[i], 0x4208);
  EXPECT_EQ(splash_stop(0), 1);
  plat_display_set_mem_missing(false);
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

// The progress line of the boot splash is drawn from a SIGALRM handler under
// the framebuffer lock. A SIGALRM that comes to a thread while it holds the
// lock waits until the thread lets go: run at once, its handler would wait
// for its own thread for ever.
volatile sig_atomic_t g_holding = 0, g_ran_while_held = 0, g_ran = 0;

void take_the_framebuffer_lock(int) {
  if (g_holding) {
    g_ran_while_held = 1;
    return;
  }
  auto lock = plat_fb_lock();
  g_ran = 1;
}

TEST(Display, AnAlarmToTheThreadHoldingTheFramebufferLockWaitsUntilItLetsGo) {
  struct sigaction probe {}, old {};
  probe.sa_handler = take_the_framebuffer_lock;
  sigemptyset(&probe.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &probe, &old), 0);
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  ASSERT_EQ(sigismember(&before, SIGALRM), 0);
  g_holding = g_ran_while_held = g_ran = 0;
  {
    auto lock = plat_fb_lock();
    g_holding = 1;
    pthread_kill(pthread_self(), SIGALRM);
    g_holding = 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!g_ran && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(g_ran_while_held, 0) << "the handler ran in the thread that held the lock";
  EXPECT_EQ(g_ran, 1) << "the alarm was lost";
  // The thread's own mask is back.
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGALRM), 0);
  sigaction(SIGALRM, &old, nullptr);
}

// The composed panel: the video layer shows where the framebuffer holds 0;
// the screenshot is a PNG of exactly that.
TEST(Display, VideoLayerShowsThroughZeroAndScreenshotsCompose) {
  ASSERT_EQ(plat_fb_set_mode(640, 480), 1);
  EXPECT_EQ(plat_fb_set_mode(800, 600), -1);
  EXPECT_EQ(plat_fb_width(), 640);
  ASSERT_EQ(plat_fb_set_mode(480, 272), 1);
  uint16_t* fb = plat_fb_pixels();
  uint16_t* video = plat_video_layer();
  for (int i = 0; i < 480 * 272; ++i) {
    fb[i] = (i % 480) < 240 ? 0 : 0xf800;
    video[i] = 0x07e0;
  }
  std::vector<uint8_t> rgb(640 * 576 * 3);
  int w = 0, h = 0;
  plat_display_compose(rgb.data(), &w, &h);
  ASSERT_EQ(w, 480);
  ASSERT_EQ(h, 272);
  EXPECT_EQ(rgb[(10 * 480 + 10) * 3 + 1], 0xff) << "green video through a 0 pixel";
  EXPECT_EQ(rgb[(10 * 480 + 300) * 3 + 0], 0xff) << "red framebuffer pixel on top";
  EXPECT_EQ(rgb[(10 * 480 + 300) * 3 + 1], 0x00);
  const std::string png = std::string(TEST_BINARY_DIR) + "/tests/screen/compose_" + std::to_string(getpid()) + ".png";
  ASSERT_EQ(plat_display_screenshot(png.c_str()), 0);
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pb), 480);
  EXPECT_EQ(rgb_at(pb, 10, 10), 0x00ff00u);
  EXPECT_EQ(rgb_at(pb, 300, 10), 0xff0000u);
  g_object_unref(pb);
  std::remove(png.c_str());
  plat_video_clear();
  EXPECT_EQ(video[5], 0);
  // The mirror of an RGB image lands at its window's place, clipped to the mode.
  std::vector<uint8_t> img(4 * 2 * 3, 0xff);
  plat_fb_mirror(478, 271, img.data(), 12, 3, 0, 0, 4, 2);
  EXPECT_EQ(fb[271 * 480 + 479], 0xffff);
  EXPECT_EQ(plat_display_map_phys(PLAT_PANEL_FB_PHYS, 0x44fff), fb);
  EXPECT_EQ(plat_display_map_phys(0x100000, 0x1000), nullptr);
}

}  // namespace
