// The document viewer's frame, drawn through the toolkit.
#include "docview/viewer/docui.hpp"

#include "screen/draw.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"

namespace {
constexpr int kTextTitle = 130, kTextSoft0 = 131;
int g_bars_shown = 1;
}  // namespace

void docui_show() {
  docui_set_bars(1);
  if (ui_work_pixbuf) {
    draw_fill(ui_work_pixbuf, 0x00000000, 0, 20, 480, 232);
    osd_compose(OSD_LAYER_MAIN, 0, 0, 480, 232);
  }
  ucs2_t title[UI_TEXT_OUT_UNITS];
  if (ui_text(ui_text_current, kTextTitle, 0, title) == 0) osd_title(title);
  docui_softkeys();
}

void docui_softkeys() {
  for (int i = 0; i < 3; ++i) {
    ucs2_t t[UI_TEXT_OUT_UNITS];
    if (ui_text(ui_text_current, kTextSoft0 + i, 0, t) != 0) t[0] = 0;
    softkey_label(i, t);
  }
}

void noticeui_text() { docui_softkeys(); }

void docui_set_bars(int on) {
  if (on) {
    osd_show_top_bar();
    softkey_show();
    g_bars_shown = on;
  } else {
    ui_screen.status_visible = 0;
    ui_screen.softkey_visible = 0;
    g_bars_shown = 0;
  }
}

int docui_bars_shown() { return g_bars_shown; }
