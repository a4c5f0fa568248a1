// The message box's text and the UI texts it is compared with, as UTF-16
// strings a test can compare and print.
#pragma once
#include <string>

#include "screen/msgbox.hpp"
#include "screen/ui_text.hpp"

namespace box_text {

// UI text `id` of the current language.
inline std::u16string ui_words(int id) {
  ucs2_t t[UI_TEXT_OUT_UNITS] = {};
  ui_text(ui_text_current, id, 0, t);
  std::u16string out;
  for (const ucs2_t* p = t; *p; ++p) out += static_cast<char16_t>(*p);
  return out;
}

// The text of the open message box ("" while none is open).
inline std::u16string shown() {
  std::u16string out;
  for (const ucs2_t* p = msgbox_shown_text(); p && *p; ++p) out += static_cast<char16_t>(*p);
  return out;
}

}  // namespace box_text
