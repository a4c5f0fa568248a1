// Shared helpers of the screen toolkit tests.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/env_store.hpp"
#include "platform/path_map.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/gui_thread.hpp"
#include "screen/ui_text.hpp"

// The font image the build generated, loaded once into memory and handed to
// the font engine (no device needed).
inline font_image_t* test_font_image() {
  static font_image_t* img = [] {
    auto* p = new font_image_t;
    std::ifstream in(std::string(TEST_BINARY_DIR) + "/generated/screen/mrfont.img", std::ios::binary);
    in.read(reinterpret_cast<char*>(p), sizeof(font_image_t));
    if (!in) {
      delete p;
      return static_cast<font_image_t*>(nullptr);
    }
    font_use_image(p);
    return p;
  }();
  return img;
}

inline std::vector<ucs2_t> u(const char* s) {
  std::vector<ucs2_t> v;
  for (; *s; ++s) v.push_back(uint8_t(*s));
  v.push_back(0);
  return v;
}

inline const uint8_t* px(GdkPixbuf* pb, int x, int y) {
  return gdk_pixbuf_get_pixels(pb) + size_t(y) * gdk_pixbuf_get_rowstride(pb) + size_t(x) * gdk_pixbuf_get_n_channels(pb);
}

inline uint32_t rgb_at(GdkPixbuf* pb, int x, int y) {
  const uint8_t* p = px(pb, x, y);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Runs the toolkit's loop for a while in the calling thread, holding the
// toolkit lock as the GUI thread does around its loop (the toolkit lets go of
// it while it waits and dispatches).
inline void pump(int ms = 60) {
  const bool take = !ui_lock_held();
  auto turn = [take] {
    if (take) gdk_threads_enter();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    gdk_window_process_all_updates();
    gdk_flush();
    if (take) gdk_threads_leave();
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    turn();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  turn();
}

// The GUI set-up once per process, on the private X server (DISPLAY), with a
// device folder of the process's own. False without a display.
inline bool ensure_gui() {
  if (!std::getenv("DISPLAY")) return false;
  static bool done = false, ok = false;
  if (done) return ok;
  done = true;
  static std::string root =
      std::filesystem::temp_directory_path() / ("screen_gui_" + std::to_string(getpid()));
  std::filesystem::create_directories(root + "/hdd/.system");
  plat_set_device_root(root);
  test_font_image();
  env_set(ENV_WALLPAPER, 1);  // on, with no wallpaper file in the new device folder
  ok = gui_init() >= 0;
  if (ok) pump(200);
  return ok;
}

// The toolkit as the player runs it: its GUI thread in the toolkit's loop,
// started once per process (with a device folder of its own, named after tag)
// when a display is there. It is ended and joined after the last test, so
// that it is never still in the toolkit's loop while the process exits.
namespace test_gui_detail {
inline pthread_t thread;
inline bool running = false;
struct JoinAtEnd : ::testing::Environment {
  void TearDown() override {
    if (!running) return;
    gui_quit();
    pthread_join(thread, nullptr);
    running = false;
  }
};
inline ::testing::Environment* const join_at_end = ::testing::AddGlobalTestEnvironment(new JoinAtEnd);
}  // namespace test_gui_detail

inline bool test_gui_thread_start(const char* tag) {
  if (!std::getenv("DISPLAY")) return false;
  static bool started = [tag] {
    static std::string root = std::filesystem::temp_directory_path() / (std::string(tag) + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(root + "/hdd/.system");
    plat_set_device_root(root);
    test_font_image();
    gui_thread_init();
    test_gui_detail::running = pthread_create(&test_gui_detail::thread, nullptr, gui_thread_main, nullptr) == 0;
    return test_gui_detail::running;
  }();
  return started;
}
