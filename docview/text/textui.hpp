// The text viewer's screen: the name bar with the file name and the share
// read, ten text rows with dotted separators in one of 13 colour themes, the
// scroll bar, the title and the soft keys. It keeps no text of its own.
#pragma once
#include <cstdint>

#include "screen/font.hpp"

constexpr int TEXTUI_THEME_COUNT = 13;
constexpr int TEXTVIEW_ROWS_SHOWN = 10;
constexpr int TEXTVIEW_SEPARATORS = 9;

struct textui_theme_t {
  uint32_t background, text, sep_a, sep_b;  // 0xRRGGBBAA
};
extern const textui_theme_t textui_themes[TEXTUI_THEME_COUNT];

void textui_open();
void textui_close();
void textui_softkeys();
void textui_set_theme(int theme);
int textui_theme();
void textui_title(const ucs2_t* name);
void textui_percent(double value);
// The text "%.2f %%" shows for a value (clamped to 0..100).
void textui_percent_text(double value, char* out, int size);
void textui_draw_row(const ucs2_t* text, int row);
void textui_scroll_rows(int direction);
void textui_scroll_range(int page, int total);
void textui_scroll_pos(int position, int total);
int textui_shown();
void textui_init_hook();
void textui_teardown_hook();
