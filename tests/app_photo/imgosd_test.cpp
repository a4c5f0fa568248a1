// The image overlay window: its creation, showing and hiding, the picture
// loaders it switches, the display size switch around it, its framebuffer
// marks and pan limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "tests/support/display_check.hpp"
#include "apps/photo/photo.hpp"
#include "core/ftype.hpp"
#include "core/key.hpp"
#include "engine/imgdec.hpp"
#include "tests/app_photo/photo_disk.hpp"
#include "platform/display/display.hpp"
#include "platform/path_map.hpp"
#include "screen/draw.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/msgbox.hpp"
#include "screen/pixbuf_target.hpp"
#include "screen/ui_text.hpp"
#include "tests/screen/screen_test_util.hpp"
#include "tests/support/alloc_watch.hpp"

namespace {

// The panel is read under its lock: a decode in another thread draws on it.
int lit(int x0, int y0, int w, int h) {
  auto lock = plat_fb_lock();
  const uint16_t* fb = plat_fb_pixels();
  int stride = plat_fb_stride(), n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) n += fb[y * stride + x] != 0;
  return n;
}

TEST(ImgOsd, MarksAreCentredAndRemovedOnlyOnTheirScreen) {
  ASSERT_GE(gdk_fb_display_resolution_change(480, 272), 0);
  std::fill(plat_fb_pixels(), plat_fb_pixels() + 480 * 272, uint16_t(0));
  EXPECT_EQ(imgosd_icon_large(1), 1);
  // 58 x 70 at (211, 101): nothing outside it.
  EXPECT_GT(lit(211, 101, 58, 70), 500);
  EXPECT_EQ(lit(0, 0, 480, 101), 0);
  EXPECT_EQ(lit(0, 171, 480, 101), 0);
  EXPECT_EQ(lit(0, 101, 211, 70), 0);
  imgosd_icon_large(0);
  EXPECT_EQ(lit(0, 0, 480, 272), 0);
  EXPECT_EQ(imgosd_icon_small(1), 1);
  EXPECT_GT(lit(231, 122, 18, 28), 100);  // 18 x 28 at ((480-18)/2, (272-28)/2)
  EXPECT_EQ(lit(0, 0, 231, 272), 0);
  imgosd_icon_small(0);
  // Drawn on the LCD, left alone after a switch to 640 x 480.
  imgosd_icon_large(1);
  ASSERT_GE(gdk_fb_display_resolution_change(640, 480), 0);
  plat_fb_pixels()[5] = 0x1234;
  imgosd_icon_large(0);
  EXPECT_EQ(plat_fb_pixels()[5], 0x1234);
  ASSERT_GE(gdk_fb_display_resolution_change(480, 272), 0);
}

TEST(ImgOsd, PanStaysInsideThePicture) {
  ASSERT_GE(gdk_fb_display_resolution_change(480, 272), 0);
  imgosd_view_t& v = imgosd_view();
  v = imgosd_view_t{2.0, 20, 0, 1000, 500};  // fitted 480 x 240, zoomed 960 x 480
  imgosd_draw_panned(-50, 0);
  EXPECT_EQ(v.pan_x, 0);
  imgosd_draw_panned(500, 0);
  EXPECT_EQ(v.pan_x, 480);
  imgosd_draw_panned(0, 1000);
  EXPECT_EQ(v.pan_y, 480 - 272);
  // A picture no wider than the screen keeps its offset.
  v = imgosd_view_t{1.0, 0, 0, 300, 200};
  imgosd_draw_panned(32, 32);
  EXPECT_EQ(v.pan_x, 0);
  EXPECT_EQ(v.pan_y, 0);
  // The largest case, zoom 2.0 on the 640 x 576 output, stays inside the
  // 1280 x 1152 picture buffer.
  ASSERT_GE(gdk_fb_display_resolution_change(640, 576), 0);
  v = imgosd_view_t{2.0, 0, 0, 1000, 1000};  // 576 x 576 fitted, 1152 x 1152 zoomed
  imgosd_draw_panned(5000, 5000);
  EXPECT_EQ(v.pan_x, 1152 - 640);
  EXPECT_EQ(v.pan_y, 1152 - 576);
  v = imgosd_view_t{2.0, 0, 0, 2000, 500};  // 640 x 160 fitted, 1280 x 320 zoomed
  imgosd_draw_panned(5000, 5000);
  EXPECT_EQ(v.pan_x, 1280 - 640);
  EXPECT_EQ(v.pan_y, 0);
  ASSERT_GE(gdk_fb_display_resolution_change(480, 272), 0);
}


// ---- The window on the private X server ----

// Runs the toolkit's loop until the condition holds or the deadline passes,
// holding the toolkit's lock around each turn as the GUI thread does (the
// toolkit lets go of it while it dispatches).
bool pump_until(const std::function<bool()>& done, int ms = 20000) {
  const bool take = !ui_lock_held();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (take) gdk_threads_enter();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    gdk_window_process_all_updates();
    gdk_flush();
    bool met = done();
    if (take) gdk_threads_leave();
    if (met) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

uint16_t panel(int x, int y) {
  auto lock = plat_fb_lock();
  return plat_fb_pixels()[y * plat_fb_stride() + x];
}

std::vector<uint8_t> encoded(const char* format, bool alpha) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 13, 7);
  gdk_pixbuf_fill(pb, 0x3c8c3cff);
  gchar* data = nullptr;
  gsize length = 0;
  gboolean ok = gdk_pixbuf_save_to_buffer(pb, &data, &length, format, nullptr, nullptr);
  g_object_unref(pb);
  std::vector<uint8_t> out;
  if (ok) out.assign(reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + length);
  g_free(data);
  return out;
}

class ImgOsdWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensure_gui(); }
  void SetUp() override {
    REQUIRE_TEST_DISPLAY();
    ASSERT_TRUE(ensure_gui()) << "the toolkit could not open the display";
    ASSERT_GE(gdk_fb_display_resolution_change(480, 272), 0);
    main_window_show();
  }
  void TearDown() override {
    imgosd_hide();
    msgbox_close();
    pump_until([] { return !imgosd_is_shown(); });
  }
};

TEST_F(ImgOsdWindow, CreationMakesAnUndecoratedFullScreenToplevelWithTheFailureImage) {
  imgosd_hide();  // before any show: nothing
  ASSERT_EQ(imgosd_show(), 1);
  GtkWidget* w = imgosd_window();
  ASSERT_NE(w, nullptr);
  // The toolkit record holds the window, so the size switch and the tear-down find it.
  EXPECT_EQ(ui_screen.overlay_window, w);
  EXPECT_EQ(GTK_WINDOW(w)->type, GTK_WINDOW_TOPLEVEL);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "R7 OSD ImageView !");
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(w)));
  ASSERT_TRUE(pump_until([&] { return w->window && gdk_window_is_viewable(w->window); }));
  EXPECT_TRUE(gdk_window_get_state(w->window) & GDK_WINDOW_STATE_FULLSCREEN);
  gint dw = 0, dh = 0;
  gtk_window_get_default_size(GTK_WINDOW(w), &dw, &dh);
  EXPECT_EQ(dw, 480);
  EXPECT_EQ(dh, 272);
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(w)), 0u);
  ASSERT_EQ(ui_screen.overlay_area, gtk_bin_get_child(GTK_BIN(w)));
  gint rw = 0, rh = 0;
  gtk_widget_get_size_request(ui_screen.overlay_area, &rw, &rh);
  EXPECT_EQ(rw, 480);
  EXPECT_EQ(rh, 272);
  GdkPixbuf* pb = imgosd_pixbuf();
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pb), 1280);
  EXPECT_EQ(gdk_pixbuf_get_height(pb), 1152);
  EXPECT_EQ(gdk_pixbuf_get_rowstride(pb), 3840);
  EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pb));
  // The crossed-out picture: 58 x 70 with transparent corners and a red cross.
  GdkPixbuf* fail = imgosd_failure_image();
  ASSERT_NE(fail, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(fail), 58);
  EXPECT_EQ(gdk_pixbuf_get_height(fail), 70);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(fail));
  EXPECT_EQ(px(fail, 0, 0)[3], 0);
  int red = 0;
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 58; ++x) {
      const uint8_t* p = px(fail, x, y);
      red += p[3] == 255 && p[0] > 240 && p[1] < 16 && p[2] < 16;
    }
  EXPECT_GT(red, 100);
}

TEST_F(ImgOsdWindow, ShowClearsOnlyTheScreenSizedCornerOnceAndSwitchesTheLoaders) {
  std::vector<uint8_t> target(64 * 1024);
  imgosd_set_target_buffer(target.data(), target.size());
  EXPECT_EQ(imgosd_target_set(), 1);
  imgosd_clear_target_set();
  struct Case {
    int w, h;
  } sizes[] = {{480, 272}, {640, 480}, {640, 576}};
  for (const Case& c : sizes) {
    SCOPED_TRACE(c.w);
    imgosd_hide();
    ASSERT_GE(gdk_fb_display_resolution_change(c.w, c.h), 0);
    if (imgosd_pixbuf()) gdk_pixbuf_fill(imgosd_pixbuf(), 0x555555ff);
    ASSERT_EQ(imgosd_show(), 1);
    GdkPixbuf* pb = imgosd_pixbuf();
    ASSERT_NE(pb, nullptr);
    if (c.w == 480) {
      // The first show made the picture: fill it now and show again from hidden.
      imgosd_hide();
      gdk_pixbuf_fill(pb, 0x555555ff);
      imgosd_show();
    }
    EXPECT_EQ(rgb_at(pb, 0, 0), 0u);
    EXPECT_EQ(rgb_at(pb, c.w - 1, c.h - 1), 0u);
    EXPECT_EQ(rgb_at(pb, c.w, 0), 0x555555u);  // right of the screen
    EXPECT_EQ(rgb_at(pb, 0, c.h), 0x555555u);  // below it
    EXPECT_EQ(rgb_at(pb, 1279, 1151), 0x555555u);
    gint rw = 0, rh = 0;
    gtk_widget_get_size_request(ui_screen.overlay_area, &rw, &rh);
    EXPECT_EQ(rw, c.w);
    EXPECT_EQ(rh, c.h);
    // Shown already: 1 at once, nothing cleared.
    gdk_pixbuf_fill(pb, 0x555555ff);
    EXPECT_EQ(imgosd_show(), 1);
    EXPECT_EQ(rgb_at(pb, 0, 0), 0x555555u);
    // imgosd_show_b never clears.
    imgosd_hide();
    EXPECT_EQ(imgosd_show_b(), 1);
    EXPECT_EQ(rgb_at(pb, 0, 0), 0x555555u);
  }
  ASSERT_GE(gdk_fb_display_resolution_change(480, 272), 0);

  // While the overlay is shown, a picture the three loaders load lands in
  // the target buffer; hidden, it gets memory of its own.
  struct Format {
    const char* name;
    bool alpha;
  } formats[] = {{"jpeg", false}, {"png", false}, {"png", true}, {"bmp", false}};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    std::vector<uint8_t> file = encoded(f.name, f.alpha);
    ASSERT_FALSE(file.empty());
    imgosd_show();
    GdkPixbuf* on = pixbuf_target_load_data(file.data(), file.size(), nullptr);
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_pixels(on), target.data());
    EXPECT_EQ(gdk_pixbuf_get_rowstride(on), 13 * (f.alpha ? 4 : 3));
    g_object_unref(on);
    imgosd_hide();
    GdkPixbuf* off = pixbuf_target_load_data(file.data(), file.size(), nullptr);
    ASSERT_NE(off, nullptr);
    EXPECT_NE(gdk_pixbuf_get_pixels(off), target.data());
    g_object_unref(off);
  }
  imgosd_set_target_buffer(nullptr, 0);
}

// Hiding the overlay leaves the panel to what lies beneath it: a message box
// shown above keeps its pixels, the main window repaints its own, and where no
// window is the background shows.
TEST_F(ImgOsdWindow, HidingShowsWhatLiesBeneath) {
  struct Case {
    const char* name;
    bool main_shown, box;
  } cases[] = {{"main window", true, false}, {"background", false, false}, {"message box above", false, true}};
  const uint16_t work565 = 0x07e0;  // the main window's pure green
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    draw_fill(ui_work_pixbuf, 0x00ff00ff, 0, 0, 480, 272);
    if (c.main_shown) main_window_show();
    else main_window_hide();
    gtk_widget_queue_draw(ui_screen.ui_main_window);
    imgosd_show_b();
    gdk_pixbuf_fill(imgosd_pixbuf(), 0xff0000ff);
    imgosd_queue_all();
    ASSERT_TRUE(pump_until([] { return panel(5, 5) == 0xf800 && panel(240, 136) == 0xf800; }));
    if (c.box) {
      msgbox_create();
      msgbox_clear();
      msgbox_show_message(u("Overlay test").data(), 0);
      ASSERT_TRUE(pump_until([] { return panel(240, 136) != 0xf800; }));
    }
    const uint16_t box_pixel = panel(240, 136);
    imgosd_hide();
    if (c.main_shown) {
      EXPECT_TRUE(pump_until([&] { return panel(5, 5) == work565 && panel(479, 271) == work565; }));
    } else if (c.box) {
      // The box's own pixels, the background beside it.
      EXPECT_TRUE(pump_until([&] { return panel(240, 136) == box_pixel && panel(5, 5) == 0; }))
          << std::hex << panel(240, 136) << " " << box_pixel << " " << panel(5, 5);
      msgbox_close();
    } else {
      EXPECT_TRUE(pump_until([] { return panel(5, 5) == 0 && panel(479, 271) == 0; }));
    }
  }
  main_window_show();
}

// The display size switch hides the overlay, gives its drawing area the new
// size, redraws the software view for it and shows the overlay again; a hidden
// overlay stays hidden.
TEST_F(ImgOsdWindow, SizeSwitchResizesAndRedrawsAShownOverlay) {
  ASSERT_EQ(imgosd_show(), 1);
  GtkWidget* w = imgosd_window();
  int hides = 0, shows = 0;
  gulong h1 = g_signal_connect(w, "hide", G_CALLBACK(+[](GtkWidget*, gpointer n) { ++*static_cast<int*>(n); }), &hides);
  gulong h2 = g_signal_connect(w, "show", G_CALLBACK(+[](GtkWidget*, gpointer n) { ++*static_cast<int*>(n); }), &shows);
  struct Mode {
    int w, h;
  } modes[] = {{640, 480}, {640, 576}, {480, 272}};
  int n = 0;
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.h);
    ++n;
    gdk_pixbuf_fill(imgosd_pixbuf(), 0);
    screen_set_size(m.w, m.h);
    EXPECT_EQ(hides, n);
    EXPECT_EQ(shows, n);
    EXPECT_TRUE(imgosd_is_shown());
    gint rw = 0, rh = 0;
    gtk_widget_get_size_request(ui_screen.overlay_area, &rw, &rh);
    EXPECT_EQ(rw, m.w);
    EXPECT_EQ(rh, m.h);
    // No picture was decoded: the redraw for the new size puts the failure
    // image in the middle of the new screen.
    const uint8_t* centre = px(imgosd_pixbuf(), (m.w - 58) / 2 + 29, (m.h - 70) / 2 + 35);
    EXPECT_TRUE(centre[0] > 240 && centre[1] < 16 && centre[2] < 16) << "no redraw at " << m.w << "x" << m.h;
  }
  imgosd_hide();
  hides = shows = 0;
  screen_set_size(640, 480);
  EXPECT_EQ(shows, 0);
  EXPECT_FALSE(imgosd_is_shown());
  screen_set_size(480, 272);
  g_signal_handler_disconnect(w, h1);
  g_signal_handler_disconnect(w, h2);
}

}  // namespace

namespace {

// A device folder of the test's own for the software view's files.
std::string view_root() {
  static const std::string root = [] {
    std::string r = std::filesystem::temp_directory_path() / ("imgosd_view_" + std::to_string(getpid()));
    std::filesystem::create_directories(r + "/hdd");
    return r;
  }();
  plat_set_device_root(root);
  return root;
}

// The spinner's first 31 x 30 cell (icon strip 22) over black at (x0, y0) of the panel.
bool spinner_cell_on_panel(int x0, int y0) {
  static GdkPixbuf* cell = [] {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 31, 30);
    gdk_pixbuf_fill(pb, 0);
    draw_strip_cell(pb, 0, 0, 22, 0);
    return pb;
  }();
  int same = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 31; ++x) {
      const uint8_t* p = px(cell, x, y);
      const uint16_t want = uint16_t((p[0] & 0xf8) << 8 | (p[1] & 0xfc) << 3 | p[2] >> 3);
      same += panel(x0 + x, y0 + y) == want;
    }
  return lit(x0, y0, 31, 30) > 20 && same == 31 * 30;
}

// The spinner centred on the 480 x 272 panel over black, and nothing else lit.
bool spinner_on_panel() {
  return spinner_cell_on_panel(224, 121) && lit(0, 0, 480, 121) == 0 && lit(0, 151, 480, 121) == 0;
}

// Waits for the condition on the panel, polled (the panel is read under its lock).
bool panel_shows(const std::function<bool()>& seen, int seconds = 30) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
    if (seen()) return true;
  return false;
}

// An 800 x 600 JPEG of one colour at /mnt/hdd/<name>, shown in software on
// the overlay shown afresh; the view's decode state.
int show_plain_picture(const std::string& root, const std::string& name, const std::string& colour) {
  const std::string make = "convert -size 800x600 xc:" + colour + " '" + root + "/hdd/" + name + "'";
  if (std::system(make.c_str()) != 0) return -100;
  imgosd_hide();
  if (imgosd_show() != 1) return -101;
  ui_lock_section lock;
  return photo_show_sw(("/mnt/hdd/" + name).c_str(), 800, 600, 1, 112, 0);
}

// Writes the file into the pipe the viewer's decode waits on.
void feed_pipe(const std::string& pipe, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(data.empty());
  int fd = open(pipe.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (size_t done = 0; done < data.size();) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    ASSERT_GT(n, 0);
    done += size_t(n);
  }
  close(fd);
}

}  // namespace

// The software view puts the busy spinner on the panel before it decodes and
// keeps it there while the decode runs: the picture comes through a pipe that
// the test fills only once it has seen the spinner, and the picture replaces
// the spinner when the decode is done. The rows land in the engine's picture
// buffer.
TEST_F(ImgOsdWindow, SoftwareViewShowsTheBusySpinnerWhileItDecodes) {
  const std::string root = view_root();
  std::vector<uint8_t> picture_buffer(0x680000);
  imgosd_set_target_buffer(picture_buffer.data(), picture_buffer.size());
  ASSERT_EQ(std::system(("convert -size 800x600 xc:blue -interlace JPEG '" + root + "/blue.jpg'").c_str()), 0);
  const std::string pipe = root + "/hdd/big.jpg";
  unlink(pipe.c_str());
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

  imgosd_hide();
  ASSERT_EQ(imgosd_show(), 1);  // black
  int state = 0;
  std::thread viewer([&] {
    ui_lock();
    state = photo_show_sw("/mnt/hdd/big.jpg", 800, 600, 1, 112, 0);
    ui_unlock();
  });
  bool seen = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !seen && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
    seen = spinner_on_panel();
  EXPECT_TRUE(seen) << "no spinner on the panel while the decode waits for its data";
  // Now the data: the decode finishes and draws the picture.
  feed_pipe(pipe, root + "/blue.jpg");
  viewer.join();
  EXPECT_EQ(state, 1);
  EXPECT_EQ(busy_spinner.image, nullptr) << "the spinner stopped";
  // 800 x 600 fitted to 362 x 272 at x 59: blue in the middle, no spinner.
  const uint16_t middle = panel(240, 136);
  EXPECT_GT(middle & 0x1f, 0x18) << std::hex << middle;
  EXPECT_LT(middle >> 11, 4) << std::hex << middle;
  EXPECT_EQ(panel(20, 136), 0);
  EXPECT_GT(picture_buffer[2], 200) << "the decoded rows in the picture buffer";
  unlink(pipe.c_str());
  imgosd_set_target_buffer(nullptr, 0);
}

// A picture with alpha is shown as opaque: its colours, whatever their alpha,
// are what the overlay shows (transparent red stays red, not black).
TEST_F(ImgOsdWindow, SoftwareViewShowsAPictureWithAlphaAsOpaque) {
  const std::string root = view_root();
  std::vector<uint8_t> picture_buffer(0x680000);
  imgosd_set_target_buffer(picture_buffer.data(), picture_buffer.size());
  GdkPixbuf* pic = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 40, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = gdk_pixbuf_get_pixels(pic) + y * gdk_pixbuf_get_rowstride(pic) + x * 4;
      const bool left = x < 20;
      p[0] = left ? 255 : 0;
      p[1] = left ? 0 : 255;
      p[2] = 0;
      p[3] = left ? 0 : 255;  // the red half fully transparent
    }
  ASSERT_TRUE(gdk_pixbuf_save(pic, (root + "/hdd/alpha.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(pic);
  imgosd_hide();
  ASSERT_EQ(imgosd_show(), 1);
  ui_lock();
  const int state = photo_show_sw("/mnt/hdd/alpha.png", 40, 20, 0, 113, 0);
  ui_unlock();
  EXPECT_EQ(state, 1);
  // Small enough to stay 40 x 20, centred at (220, 126) on black.
  GdkPixbuf* pb = imgosd_pixbuf();
  EXPECT_EQ(rgb_at(pb, 225, 136), 0xff0000u);
  EXPECT_EQ(rgb_at(pb, 255, 136), 0x00ff00u);
  EXPECT_EQ(rgb_at(pb, 210, 136), 0u);
  imgosd_set_target_buffer(nullptr, 0);
}

// A BMP whose 47 bytes claim about 3.69 GB in its headers: the view shows the
// crossed-out picture, and the loader never reserves what the headers claim.
TEST_F(ImgOsdWindow, SoftwareViewShowsABmpClaimingGigabytesAsCrossedOut) {
  const std::string root = view_root();
  std::vector<uint8_t> picture_buffer(0x680000);
  imgosd_set_target_buffer(picture_buffer.data(), picture_buffer.size());
  struct bomb {
    const char* name;
    int w, h;  // as the header gives them
  } bombs[] = {{"bmp_info_size_3690mb.bmp", 100, 100}, {"bmp_pixels_at_3690mb.bmp", 4, 4}};
  for (const bomb& b : bombs) {
    SCOPED_TRACE(b.name);
    std::filesystem::copy_file(std::string(TEST_FIXTURES) + "/screen/" + b.name, root + "/hdd/" + b.name,
                               std::filesystem::copy_options::overwrite_existing);
    imgosd_hide();
    ASSERT_EQ(imgosd_show(), 1);
    int state = 0;
    {
      alloc_watch::scope watch;
      ui_lock();
      state = photo_show_sw(("/mnt/hdd/" + std::string(b.name)).c_str(), b.w, b.h, 0, 111, 0);
      ui_unlock();
      EXPECT_LT(alloc_watch::largest().load(), size_t{64} << 20) << "the largest allocation of the show";
    }
    EXPECT_EQ(state, -11);
    // The crossed-out picture's red cross at the centre of a black picture.
    GdkPixbuf* pb = imgosd_pixbuf();
    int red = 0;
    for (int y = 101; y < 171; ++y)
      for (int x = 211; x < 269; ++x) {
        const uint32_t c = rgb_at(pb, x, y);
        red += (c >> 16) > 0xf0 && ((c >> 8) & 0xff) < 0x10 && (c & 0xff) < 0x10;
      }
    EXPECT_GT(red, 100);
    EXPECT_EQ(rgb_at(pb, 20, 20), 0u);
  }
  imgosd_set_target_buffer(nullptr, 0);
}

// A picture that cannot be shown after a zoomed and panned one shows the
// crossed-out mark in the middle of the panel: the view goes back to the
// corner the mark is drawn in. Left at the pan, it would show what is left of
// the picture before and not the mark.
TEST_F(ImgOsdWindow, SoftwareViewFailingAfterAPannedPictureShowsTheMark) {
  const std::string root = view_root();
  std::vector<uint8_t> picture_buffer(0x680000);
  imgosd_set_target_buffer(picture_buffer.data(), picture_buffer.size());
  ASSERT_EQ(std::system(("convert -size 800x600 xc:blue -quality 95 '" + root + "/hdd/blue.jpg'").c_str()), 0);
  std::filesystem::copy_file(std::string(TEST_FIXTURES) + "/screen/bmp_info_size_3690mb.bmp",
                             root + "/hdd/bomb.bmp", std::filesystem::copy_options::overwrite_existing);
  imgosd_hide();
  ASSERT_EQ(imgosd_show(), 1);
  ui_lock();
  const int shown = photo_show_sw("/mnt/hdd/blue.jpg", 800, 600, 1, 112, 0);
  const int zoomed = photo_redraw_sw(2.0);
  imgosd_draw_panned(120, 80);
  const int panned_x = imgosd_view().pan_x, panned_y = imgosd_view().pan_y;
  const int failed = photo_show_sw("/mnt/hdd/bomb.bmp", 100, 100, 0, 111, 0);
  ui_unlock();
  ASSERT_EQ(shown, 1);
  ASSERT_EQ(zoomed, 1);
  ASSERT_TRUE(panned_x != 0 || panned_y != 0) << "the zoomed view was panned";
  EXPECT_EQ(failed, -11);
  EXPECT_EQ(imgosd_view().pan_x, 0);
  EXPECT_EQ(imgosd_view().pan_y, 0);
  auto red = [](uint16_t v) { return (v >> 11) > 24 && ((v >> 5) & 63) < 12 && (v & 31) < 6; };
  EXPECT_TRUE(pump_until([&] {
    int n = 0;
    for (int y = 101; y < 171; ++y)
      for (int x = 211; x < 269; ++x) n += red(panel(x, y));
    return n > 100;
  })) << "the red cross in the middle of the panel";
  imgosd_set_target_buffer(nullptr, 0);
}

// Zoomed in and back out, a 4:3 picture is drawn whole again where the fit puts
// it: a red band on its left edge and a green one on its right, blue between,
// fitted 362 x 272 at x 59 on the panel. The screenshot after the zoom-out
// shows both bands whole, black on either side. (Scaled with offsets 0 the
// picture would start at its own column 130: no red band, and green stretched
// over the right part of the rectangle.)
TEST_F(ImgOsdWindow, SoftwareViewZoomedBackOutDrawsTheWholePictureInPlace) {
  const std::string root = view_root();
  std::vector<uint8_t> picture_buffer(0x680000);
  imgosd_set_target_buffer(picture_buffer.data(), picture_buffer.size());
  ASSERT_EQ(std::system(("convert -size 800x600 xc:blue -fill red -draw 'rectangle 0,0 99,599' -fill lime "
                         "-draw 'rectangle 700,0 799,599' -quality 95 '" + root + "/hdd/bands.jpg'")
                            .c_str()),
            0);
  imgosd_hide();
  ASSERT_EQ(imgosd_show(), 1);
  ui_lock();
  const int state = photo_show_sw("/mnt/hdd/bands.jpg", 800, 600, 1, 112, 0);
  const int in = photo_redraw_sw(1.5);
  const int out = photo_redraw_sw(1.0);
  ui_unlock();
  ASSERT_EQ(state, 1);
  EXPECT_EQ(in, 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(imgosd_view().pan_x, 0);
  auto red = [](uint16_t v) { return (v >> 11) > 24 && ((v >> 5) & 63) < 12 && (v & 31) < 6; };
  auto green = [](uint16_t v) { return (v >> 11) < 6 && ((v >> 5) & 63) > 50 && (v & 31) < 6; };
  ASSERT_TRUE(pump_until([&] { return red(panel(70, 136)) && green(panel(410, 136)); }))
      << std::hex << panel(70, 136) << " " << panel(410, 136);
  const std::string file = root + "/zoomed_out.png";
  ASSERT_EQ(plat_display_screenshot(file.c_str()), 0);
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  auto kind = [&](int x) {
    const uint32_t c = rgb_at(shot, x, 136);
    const int r = c >> 16, g = (c >> 8) & 0xff, b = c & 0xff;
    if (r < 24 && g < 24 && b < 24) return 'k';
    if (r > 200 && g < 60 && b < 60) return 'r';
    if (g > 200 && r < 60 && b < 60) return 'g';
    if (b > 200 && r < 60 && g < 60) return 'b';
    return '?';
  };
  // Columns: black to 58, red 59..103 (100 of 800 columns at 362/800), blue,
  // green 376..420, black from 421; a column of slack at each edge.
  for (int x = 0; x < 480; ++x) {
    const char want = x < 58 ? 'k' : x >= 60 && x < 102 ? 'r' : x >= 106 && x < 374 ? 'b' : x >= 378 && x < 420 ? 'g'
                    : x >= 422 ? 'k' : 0;
    if (want) EXPECT_EQ(kind(x), want) << "column " << x << " " << std::hex << rgb_at(shot, x, 136);
  }
  g_object_unref(shot);
  imgosd_set_target_buffer(nullptr, 0);
}

// The redraw after a change of output (zoom 0.0) with no decoded picture, here
// one the size test refused (decode state 0), shows the crossed-out picture
// again on black and reports -1, also when the loaders' buffer was not handed
// out again since: there is nothing to scale.
TEST_F(ImgOsdWindow, SoftwareViewRedrawForANewOutputWithoutAPictureShowsTheFailure) {
  view_root();
  std::vector<uint8_t> picture_buffer(0x680000);
  imgosd_set_target_buffer(picture_buffer.data(), picture_buffer.size());
  imgosd_hide();
  ASSERT_EQ(imgosd_show(), 1);
  ui_lock();
  // 5000 x 5000 x 3 bytes do not fit the 0x680000-byte buffer: not decoded.
  const int state = photo_show_sw("/mnt/hdd/huge.bmp", 5000, 5000, 0, 111, 0);
  gdk_pixbuf_fill(imgosd_pixbuf(), 0x204060ff);
  imgosd_clear_target_set();
  const int redrawn = photo_redraw_sw(0.0);
  ui_unlock();
  EXPECT_EQ(state, 0);
  EXPECT_EQ(redrawn, -1);
  GdkPixbuf* pb = imgosd_pixbuf();
  EXPECT_EQ(rgb_at(pb, 20, 20), 0u) << "the picture filled with black first";
  int cross = 0;
  for (int y = 101; y < 171; ++y)
    for (int x = 211; x < 269; ++x) {
      const uint32_t c = rgb_at(pb, x, y);
      cross += (c >> 16) > 0xf0 && ((c >> 8) & 0xff) < 0x10 && (c & 0xff) < 0x10;
    }
  EXPECT_GT(cross, 100) << "the crossed-out picture centred";
  imgosd_set_target_buffer(nullptr, 0);
}

// The viewer covered (a message, the popup) and shown again, with a zoomed
// and panned picture decoded in software: when another user took the image
// decoder meanwhile, the picture is decoded again at its zoom and offset;
// when the decoder stayed with the viewer, the overlay only comes back up
// (so even a file gone meanwhile keeps its picture on the screen).
TEST_F(ImgOsdWindow, ViewerShownAgainKeepsItsZoomAndOffset) {
  const std::string root = view_root();
  std::filesystem::create_directories(root + "/hdd/Pics");
  ASSERT_EQ(std::system(("convert -size 800x600 xc:blue -fill red -draw 'rectangle 300,200 499,399' '" + root +
                         "/hdd/Pics/a.png'")
                            .c_str()),
            0);
  std::vector<uint8_t> picture_buffer(0x680000);
  imgosd_set_target_buffer(picture_buffer.data(), picture_buffer.size());
  photo_disk_up();
  const int node = filedb_find("/Pics/a.png", 1);
  ASSERT_GT(node, 0);
  ASSERT_EQ(photo_open(0, node, 0, GROUP_IMAGE, 0, 0), 1);
  EXPECT_GT(photo_command(PHOTO_OPEN), 0);
  ASSERT_EQ(photo_get_decode_state(), 2);
  photo_key_handler(KEY_SELECT);
  ASSERT_EQ(photo_state().zoom_step, 1);
  const imgosd_view_t zoomed = imgosd_view();
  photo_key_handler(KEY_RIGHT);
  photo_key_handler(KEY_DOWN);
  const imgosd_view_t panned = imgosd_view();
  ASSERT_TRUE(panned.pan_x != zoomed.pan_x || panned.pan_y != zoomed.pan_y) << "the pan moves the view";

  struct again_case {
    const char* what;
    int decoder_user;
    bool remove_file;
  };
  const again_case cases[] = {
      {"the decoder was taken: decoded again", 2, false},
      {"the decoder stayed: the overlay comes back", 1, true},
  };
  for (const auto& c : cases) {
    photo_command(PHOTO_CLOSE);
    EXPECT_FALSE(imgosd_is_shown()) << c.what;
    picture_layer_set(c.decoder_user);
    if (c.remove_file) std::filesystem::remove(root + "/hdd/Pics/a.png");
    photo_command(PHOTO_SHOW_AGAIN);
    EXPECT_EQ(photo_get_decode_state(), 2) << c.what;
    EXPECT_EQ(photo_state().zoom_step, 1) << c.what;
    EXPECT_EQ(imgosd_view().zoom, panned.zoom) << c.what;
    EXPECT_EQ(imgosd_view().pan_x, panned.pan_x) << c.what;
    EXPECT_EQ(imgosd_view().pan_y, panned.pan_y) << c.what;
    EXPECT_TRUE(imgosd_is_shown()) << c.what;
    EXPECT_EQ(picture_layer_state(), 1) << c.what;
  }
  photo_disk_down();
  imgosd_set_target_buffer(nullptr, 0);
}

// The software view with the loaders' buffer of its own, as the engine hands it out.
class SoftwareView : public ImgOsdWindow {
 protected:
  std::string root;
  std::vector<uint8_t> picture_buffer = std::vector<uint8_t>(0x680000);
  void SetUp() override {
    ImgOsdWindow::SetUp();
    root = view_root();
    imgosd_set_target_buffer(picture_buffer.data(), picture_buffer.size());
  }
  void TearDown() override {
    ImgOsdWindow::TearDown();
    imgosd_set_target_buffer(nullptr, 0);
  }
};

// The spinner of a new picture stands centred in the screen-sized corner of
// the overlay's picture, also while the view is still panned over the zoomed
// picture before it: on the panel it stands off the centre by the pan until
// the new picture brings the view back to the corner.
TEST_F(SoftwareView, SpinnerOfANewPictureIsCentredInTheCorner) {
  ASSERT_EQ(std::system(("convert -size 800x600 xc:blue '" + root + "/next.jpg'").c_str()), 0);
  const std::string pipe = root + "/hdd/next.jpg";
  unlink(pipe.c_str());
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(show_plain_picture(root, "black.jpg", "black"), 1);
  ui_lock();
  const int zoomed = photo_redraw_sw(1.5);
  ui_unlock();
  ASSERT_EQ(zoomed, 1);
  const int pan_x = imgosd_view().pan_x, pan_y = imgosd_view().pan_y;
  ASSERT_TRUE(pan_x > 0 && pan_y > 0 && pan_x < 224 && pan_y < 121) << pan_x << "," << pan_y;
  int state = 0;
  std::thread viewer([&] {
    ui_lock();
    state = photo_show_sw("/mnt/hdd/next.jpg", 800, 600, 1, 112, 0);
    ui_unlock();
  });
  EXPECT_TRUE(panel_shows([&] { return spinner_cell_on_panel(224 - pan_x, 121 - pan_y); }))
      << "no spinner at the screen's centre of the overlay's corner";
  feed_pipe(pipe, root + "/next.jpg");
  viewer.join();
  EXPECT_EQ(state, 1);
  EXPECT_EQ(imgosd_view().pan_x, 0);
  EXPECT_EQ(imgosd_view().pan_y, 0);
  unlink(pipe.c_str());
}

// A zoom whose new decode fails (the file gone since the loaders' buffer was
// handed out again) is the current zoom all the same: the crossed-out picture
// is shown, and the same zoom asked again draws nothing.
TEST_F(SoftwareView, ZoomWhoseDecodeFailsIsStillTheCurrentZoom) {
  ASSERT_EQ(show_plain_picture(root, "gone.jpg", "blue"), 1);
  ui_lock();
  imgosd_set_target_buffer(picture_buffer.data(), picture_buffer.size());
  std::filesystem::remove(root + "/hdd/gone.jpg");
  const int zoomed = photo_redraw_sw(2.0);
  const double zoom = imgosd_view().zoom;
  GdkPixbuf* pb = imgosd_pixbuf();
  const uint32_t centre = rgb_at(pb, 240, 136);
  gdk_pixbuf_fill(pb, 0x204060ff);
  const int again = photo_redraw_sw(2.0);
  ui_unlock();
  EXPECT_EQ(zoomed, -1);
  EXPECT_EQ(zoom, 2.0);
  EXPECT_GT(centre >> 16, 0xf0u) << std::hex << centre << ": the red cross in the middle";
  EXPECT_EQ(again, 1);
  EXPECT_EQ(rgb_at(pb, 20, 20), 0x204060u) << "nothing drawn the second time";
}

// A redraw from a thread that holds no toolkit lock (the main thread at
// power-off, switching the TV output back to the panel) leaves the lock as it
// found it: taken again after the spinner's pause, it would stay with that
// thread, and every other thread that draws would wait for it.
TEST_F(SoftwareView, RedrawWithoutTheLockLeavesItFree) {
  ASSERT_EQ(show_plain_picture(root, "tv.jpg", "blue"), 1);
  int redrawn = 0, held = -1;
  std::thread other([&] {
    redrawn = photo_redraw_sw(1.5);
    held = ui_lock_held();
    if (held) ui_unlock();
  });
  other.join();
  EXPECT_EQ(redrawn, 1);
  EXPECT_EQ(held, 0) << "the redraw came back holding the toolkit lock";
  EXPECT_EQ(imgosd_view().zoom, 1.5);
}
