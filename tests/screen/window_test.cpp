// The device window on a user display of its own: twice the panel's size,
// its pixels the composed panel, its keys those of the front panel.
#include <gtest/gtest.h>
#include <cstdio>
#include <gdk/gdkkeysyms.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tests/support/display_check.hpp"
#include "platform/display/display.hpp"
#include "screen_test_util.hpp"
#include "tests/support/private_x.hpp"

namespace {

struct KeySeen {
  int key;
  bool down, remote;
};
std::vector<KeySeen> g_keys;
void sink(int key, bool down, bool remote) { g_keys.push_back({key, down, remote}); }

class DeviceWindow : public ::testing::Test {
 protected:
  static inline test_x::private_x* server = nullptr;
  static inline std::string display;

  static void SetUpTestSuite() {
    if (!ensure_gui()) return;
    // A second X server stands in for the user's display.
    server = new test_x::private_x("1024x600x24");
    display = server->name;
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    REQUIRE_TEST_DISPLAY();
    ASSERT_TRUE(ensure_gui()) << "the toolkit could not open the display";
    ASSERT_FALSE(display.empty()) << "the second X server (the user display) did not start";
  }
};

TEST_F(DeviceWindow, ShowsThePanelTwiceAsLargeAndTakesKeys) {
  setenv("DEVICE_DISPLAY", display.c_str(), 1);
  unsetenv("DEVICE_HEADLESS");
  ASSERT_EQ(plat_window_start(), 1);
  GtkWidget* win = GTK_WIDGET(plat_window_widget());
  ASSERT_NE(win, nullptr);
  // The system's own windows that earlier tests of this process left shown
  // repaint their part of the panel when they are exposed: they are hidden
  // while the panel holds the test's picture.
  std::vector<GtkWidget*> hidden;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (w != win && gtk_widget_get_visible(w)) {
      gtk_widget_hide(w);
      hidden.push_back(w);
    }
  }
  g_list_free(tops);
  pump(50);
  // Something recognisable on the panel: a red and a blue block.
  uint16_t* fb = plat_fb_pixels();
  auto paint = [fb] {
    auto lock = plat_fb_lock();  // the window composes the panel from it in the toolkit's loop
    for (int y = 0; y < 272; ++y)
      for (int x = 0; x < 480; ++x) fb[y * 480 + x] = x < 240 ? 0xf800 : 0x001f;
    plat_fb_touch();
  };
  // A server that has just started may map the window late: the panel is
  // painted again until the window shows all of it.
  GdkPixbuf* grab = nullptr;
  auto shown = [&] {
    return grab && rgb_at(grab, 2 * 100, 2 * 50) == 0xff0000u && rgb_at(grab, 2 * 239 + 1, 2 * 271 + 1) == 0xff0000u &&
           rgb_at(grab, 2 * 240, 0) == 0x0000ffu;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    paint();
    pump(100);
    if (grab) g_object_unref(grab);
    grab = gdk_pixbuf_get_from_drawable(nullptr, win->window, nullptr, 0, 0, 0, 0, 960, 544);
  } while (!shown() && std::chrono::steady_clock::now() < deadline);
  for (GtkWidget* w : hidden) gtk_widget_show(w);
  gint w = 0, h = 0;
  gdk_drawable_get_size(win->window, &w, &h);
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 544);
  ASSERT_NE(grab, nullptr);
  EXPECT_EQ(rgb_at(grab, 2 * 100, 2 * 50), 0xff0000u);
  EXPECT_EQ(rgb_at(grab, 2 * 239 + 1, 2 * 271 + 1), 0xff0000u);
  EXPECT_EQ(rgb_at(grab, 2 * 240, 0), 0x0000ffu);
  g_object_unref(grab);

  // Keys typed on the user's display reach the key sink: arrows, Enter,
  // Escape, F1..F3; with Shift they come from the remote.
  plat_window_set_key_sink(sink);
  g_keys.clear();
  struct Case {
    guint keyval;
    GdkModifierType mods;
    int key;
    bool remote;
  } cases[] = {{GDK_Down, GdkModifierType(0), 6, false}, {GDK_Return, GdkModifierType(0), 1, false},
               {GDK_Escape, GdkModifierType(0), 2, false}, {GDK_F2, GdkModifierType(0), 8, false},
               {GDK_Up, GDK_SHIFT_MASK, 5, true}};
  for (const Case& c : cases) {
    g_keys.clear();
    ASSERT_TRUE(gdk_test_simulate_key(win->window, -1, -1, c.keyval, c.mods, GDK_KEY_PRESS));
    ASSERT_TRUE(gdk_test_simulate_key(win->window, -1, -1, c.keyval, c.mods, GDK_KEY_RELEASE));
    pump(150);
    ASSERT_EQ(g_keys.size(), 2u) << c.keyval;
    EXPECT_EQ(g_keys[0].key, c.key);
    EXPECT_TRUE(g_keys[0].down);
    EXPECT_FALSE(g_keys[1].down);
    EXPECT_EQ(g_keys[0].remote, c.remote) << c.keyval;
  }
  plat_window_set_key_sink(nullptr);
}

}  // namespace
