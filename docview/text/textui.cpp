// The text viewer's screen, drawn into the shared work image.
#include "docview/text/textui.hpp"

#include <cstdio>
#include <cstring>

#include "core/env_store.hpp"
#include "screen/bidi.hpp"
#include "screen/draw.hpp"
#include "screen/gui.hpp"
#include "screen/inline_image.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/widgets.hpp"

const textui_theme_t textui_themes[TEXTUI_THEME_COUNT] = {
    {0xffffffff, 0x101010ff, 0xe5e5e5ff, 0xcacacaff}, {0xc8c8c8ff, 0x191919ff, 0xebebebff, 0xc3c3c3ff},
    {0xaaaaaaff, 0x050505ff, 0xb9b9b9ff, 0xafafafff}, {0x8c8c8cff, 0x050505ff, 0xa1a1a1ff, 0x979797ff},
    {0x371515ff, 0xddd795ff, 0x685050ff, 0x897878ff}, {0x10262aff, 0xa2d2a2ff, 0x4d5c5fff, 0x758082ff},
    {0x290e21ff, 0xce9a9aff, 0x5e4c59ff, 0x82747eff}, {0x10102aff, 0x9fbed8ff, 0x4d4d5fff, 0x757582ff},
    {0x4b4b4bff, 0xe6e6e6ff, 0x737373ff, 0x878787ff}, {0x323232ff, 0xe6e6e6ff, 0x5a5a5aff, 0x6f6f6fff},
    {0x101010ff, 0xbbbbbbff, 0x353535ff, 0x606060ff}, {0x101010ff, 0xcdcdcdff, 0x303030ff, 0x454545ff},
    {0x00000000, 0xffffffff, 0x00000000, 0x3c3c3cff},
};

namespace {

constexpr int kBarY = 20, kBarH = 20;
constexpr int kAreaX = 0, kAreaY = 40, kAreaW = 473, kAreaH = 212;
constexpr int kRowX = 10, kRowY = 43, kRowPitch = 20, kRowW = 463, kRowH = 16, kRowClip = 471;
constexpr int kSepY = 59;
constexpr int kPercentX = 424, kPercentW = 56, kPercentRight = 474, kPercentY = 28;
constexpr int kNameX = 10, kNameY = 23, kNameClip = 424, kNameField = 424, kNameFit = 440;
constexpr uint32_t kNameColour = 0x8bfd01ff, kPercentColour = 0xa2a2a2ff;
constexpr int kTextTitle = 88, kTextSoft0 = 89;
constexpr int kCodePageHebrew = 6, kCodePageArabic = 7;

struct screen_t {
  bool images = false;
  GdkPixbuf* bar = nullptr;        // 1 x 20 RGB, stretched across the name bar
  GdkPixbuf* separator = nullptr;  // 3 x 2 RGBA
  bool drawn = false;
  int theme = 0;
  scrollbar_t scroll{};
  bool scroll_ready = false;
};
screen_t S;

GdkPixbuf* work() { return S.drawn ? ui_work_pixbuf : nullptr; }

// Rectangles are in work-image coordinates, which are the drawing area's.
void repaint(int x, int y, int w, int h) {
  if (work() && ui_screen.ui_drawing_area) gtk_widget_queue_draw_area(ui_screen.ui_drawing_area, x, y, w, h);
}

bool right_to_left() {
  const int cp = env_get(ENV_CODE_PAGE);
  return cp == kCodePageHebrew || cp == kCodePageArabic;
}

// The name bar: a dark blue-grey, lighter at the top, with a bright bottom line.
constexpr inline_image_t<1, kBarH, 3> make_bar_data() {
  auto img = inline_header<1, kBarH, 3>();
  for (int y = 0; y < kBarH; ++y) {
    const int v = 0x3a - y;
    uint8_t* px = img.bytes + 24 + 3 * y;
    px[0] = static_cast<uint8_t>(v / 2);
    px[1] = static_cast<uint8_t>(v * 3 / 4);
    px[2] = static_cast<uint8_t>(v);
  }
  uint8_t* last = img.bytes + 24 + 3 * (kBarH - 1);
  last[0] = 0x5a;
  last[1] = 0x68;
  last[2] = 0x78;
  return img;
}
constexpr auto kBarData = make_bar_data();
// The separator pattern; every theme rewrites its pixels.
constexpr auto kSeparatorData = inline_header<3, 2, 4>();

void make_images() {
  if (S.images) return;
  S.images = true;
  // Copies of the pixels: the separator is written by every theme.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  S.bar = gdk_pixbuf_new_from_inline(sizeof kBarData.bytes, kBarData.bytes, TRUE, nullptr);
  S.separator = gdk_pixbuf_new_from_inline(sizeof kSeparatorData.bytes, kSeparatorData.bytes, TRUE, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void stretch_bar(int x, int width) {
  if (!work()) return;
  for (int i = 0; i < width; ++i) draw_copy(S.bar, 0, 0, 1, kBarH, ui_work_pixbuf, x + i, kBarY);
}

}  // namespace

void textui_open() {
  make_images();
  if (!S.drawn) {
    S.drawn = true;
    stretch_bar(0, 480);
    textui_set_theme(env_get(ENV_DOCVIEW_OPTION));
    if (ui_work_pixbuf) {
      scrollbar_init(&S.scroll, kAreaH, ui_screen.ui_drawing_area, ui_work_pixbuf, kAreaW, kAreaY);
      S.scroll_ready = true;
    }
    osd_show_top_bar();
    softkey_show();
    repaint(0, 0, 480, 232);
  }
  ucs2_t title[UI_TEXT_OUT_UNITS];
  if (ui_text(ui_text_current, kTextTitle, 0, title) == 0) osd_title(title);
  textui_softkeys();
}

void textui_close() {
  S.drawn = false;
  if (S.scroll_ready) scrollbar_free(&S.scroll);
  S.scroll_ready = false;
}

int textui_shown() { return S.drawn ? 1 : 0; }

void textui_softkeys() {
  for (int i = 0; i < 3; ++i) {
    ucs2_t t[UI_TEXT_OUT_UNITS];
    if (ui_text(ui_text_current, kTextSoft0 + i, 0, t) != 0) t[0] = 0;
    softkey_label(i, t);
  }
}

int textui_theme() { return S.theme; }

void textui_set_theme(int theme) {
  if (theme >= 0) S.theme = theme >= TEXTUI_THEME_COUNT ? 0 : theme;
  if (!work()) return;
  const textui_theme_t& t = textui_themes[S.theme];
  draw_fill(ui_work_pixbuf, t.background, kAreaX, kAreaY, kAreaW, kAreaH);
  draw_fill(S.separator, t.sep_b, 0, 0, 1, 1);
  draw_fill(S.separator, t.background, 1, 0, 2, 1);
  draw_fill(S.separator, t.sep_a, 0, 1, 1, 1);
  draw_fill(S.separator, t.background, 1, 1, 2, 1);
  for (int k = 0; k < TEXTVIEW_SEPARATORS; ++k)
    draw_tile_block(S.separator, 0, 0, 3, 2, ui_work_pixbuf, kRowX, kSepY + kRowPitch * k, -1);
  repaint(kAreaX, kAreaY, kAreaW, kAreaH);
}

void textui_title(const ucs2_t* name) {
  static const ucs2_t kUnknown[] = {'?', '?', '?', 0};
  if (!name || !name[0]) name = kUnknown;
  ucs2_t shown[1025];
  const ucs2_t* text = name;
  if (right_to_left()) {
    if (bidi_to_visual(shown, 1024, name) > 0) {
      int start = 0;
      font_fit_tail(shown, kNameFit, &start);
      text = shown + (start > 0 ? start : 0);
    }
  }
  if (!work()) return;
  stretch_bar(kNameX, kNameField);
  draw_text(text, ui_work_pixbuf, kNameColour, 0, kNameX, kNameY, kNameClip);
  repaint(kNameX, kNameY, 430, 16);
}

void textui_percent_text(double value, char* out, int size) {
  if (!(value >= 0)) value = 0;  // also a value that is not a number
  if (value > 100) value = 100;
  std::snprintf(out, static_cast<size_t>(size), "%.2f %%", value);
}

void textui_percent(double value) {
  char text[32];
  textui_percent_text(value, text, sizeof text);
  ucs2_t wide[32];
  ucs2_from_ascii(text, static_cast<int>(std::strlen(text)) + 1, wide);
  if (!work()) return;
  const int w = font_text_width_n(wide, FONT_ASCII10);
  stretch_bar(kPercentX, kPercentW);
  draw_text_font(wide, ui_work_pixbuf, kPercentColour, 0, kPercentRight - w, kPercentY, 480, FONT_ASCII10);
  repaint(kPercentX, kPercentY, kPercentW, 10);
}

void textui_draw_row(const ucs2_t* text, int row) {
  if (!work() || row < 0 || row >= TEXTVIEW_ROWS_SHOWN) return;
  const textui_theme_t& t = textui_themes[S.theme];
  const int y = kRowY + kRowPitch * row;
  draw_fill(ui_work_pixbuf, t.background, kRowX, y, kRowW, kRowH);
  if (text && text[0]) {
    int x = kRowX;
    if (right_to_left()) x = kRowClip - font_text_width(text);
    draw_text(text, ui_work_pixbuf, t.text, 0, x, y, kRowClip);
  }
  repaint(kRowX, y, kRowW, kRowH);
}

void textui_scroll_rows(int direction) {
  if (!work()) return;
  if (direction < 0) {
    for (int r = 1; r < TEXTVIEW_ROWS_SHOWN; ++r)
      draw_copy(ui_work_pixbuf, 0, kRowY + kRowPitch * r, kAreaW, kRowH, ui_work_pixbuf, 0, kRowY + kRowPitch * (r - 1));
  } else {
    for (int r = TEXTVIEW_ROWS_SHOWN - 2; r >= 0; --r)
      draw_copy(ui_work_pixbuf, 0, kRowY + kRowPitch * r, kAreaW, kRowH, ui_work_pixbuf, 0, kRowY + kRowPitch * (r + 1));
  }
  repaint(kAreaX, kAreaY, kAreaW, kAreaH);
}

void textui_scroll_range(int page, int total) {
  if (S.scroll_ready && work()) scrollbar_set_range(&S.scroll, page, total);
}

void textui_scroll_pos(int position, int total) {
  if (S.scroll_ready && work()) scrollbar_set_pos(&S.scroll, position, total);
}

void textui_init_hook() {}
void textui_teardown_hook() {}
