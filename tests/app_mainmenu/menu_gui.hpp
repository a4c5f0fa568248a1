// The toolkit on the private X server for the tests that show boxes or draw.
#pragma once
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/display_check.hpp"
#include "platform/path_map.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"

// Sets the toolkit up once; false without a display.
inline bool menu_gui_ready() {
  static int state = 0;  // 0 not tried, 1 ready, -1 not possible
  if (state == 0) {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
      state = -1;
    } else {
      const std::string root =
          std::filesystem::temp_directory_path() / ("mainmenu_gui_" + std::to_string(getpid()));
      std::filesystem::create_directories(root + "/hdd/.system");
      plat_set_device_root(root);
      state = font_open() == 1 && gui_init() >= 0 ? 1 : -1;
    }
  }
  return state == 1;
}

inline void menu_gui_pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    gdk_flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
}

#define NEED_GUI()                                                    \
  do {                                                                \
    REQUIRE_TEST_DISPLAY();                                         \
    if (!menu_gui_ready()) GTEST_SKIP() << "needs the private X server (DISPLAY)"; \
  } while (0)
