// The toolkit set up once in a test process on the private X server, with the
// built font image: the work image, the main window and the GUI's images.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>

#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/ui_text.hpp"

namespace test_toolkit {

// False without an X server or without the font image.
inline bool ready() {
  static const bool ok = [] {
    if (!std::getenv("DISPLAY")) return false;
    // Static: the toolkit may open the font device over it later.
    static font_image_t image;
    font_image_t* img = &image;
    std::ifstream in(std::string(TEST_BINARY_DIR) + "/generated/screen/mrfont.img", std::ios::binary);
    in.read(reinterpret_cast<char*>(img), sizeof(font_image_t));
    if (!in) return false;
    font_use_image(img);
    gui_init();
    return ui_work_pixbuf != nullptr;
  }();
  return ok;
}

}  // namespace test_toolkit
