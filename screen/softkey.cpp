#include "screen/softkey.hpp"

#include "screen/gui.hpp"

namespace {
int g_mode = 0;

GdkPixbuf* bar() { return ui_screen.osd_softkey_pixbuf; }
void recompose(int x, int y, int w, int h) {
  if (ui_screen.softkey_visible == 1) osd_compose(OSD_LAYER_SOFTKEY, x, y, w, h);
}
void paste(GdkPixbuf* img, int x, int y) {
  if (img) draw_copy(img, 0, 0, gdk_pixbuf_get_width(img), gdk_pixbuf_get_height(img), bar(), x, y);
}
void field(GdkPixbuf* column, int x, int y, int width) {
  if (column) draw_hstretch(column, bar(), x, y, width);
}
// A text on row 3 of a 16-row field has its 16-row glyph box reach row 18
// of the bar, one below the field: before a text is drawn that row is
// painted again with the mode-1 background, or the lowest row of the text
// before (a descender) stays under the new one.
void alt_row_below(int x, int width) {
  GdkPixbuf* column = ui_alt_bg_column;
  if (!column || gdk_pixbuf_get_height(column) < 19) return;
  const uint8_t* p = gdk_pixbuf_get_pixels(column) + 18 * gdk_pixbuf_get_rowstride(column);
  const uint32_t alpha = gdk_pixbuf_get_n_channels(column) == 4 ? p[3] : 0xff;
  draw_fill(bar(), uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | alpha, x, 18, width, 1);
}

void mode0_slot(int i) {
  const int x0 = 160 * i;
  paste(ui_softkey_caps[i], x0 + 3, 2);
  field(ui_softkey_field, x0 + 18, 2, 132);
  paste(ui_softkey_end, x0 + 150, 2);
}
}  // namespace

void softkey_init() {
  if (!ui_screen.osd_softkey_pixbuf) ui_screen.osd_softkey_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 480, 20);
  g_mode = 0;
  softkey_draw_caps();
}

void softkey_draw_caps() {
  if (!bar()) return;
  draw_fill(bar(), 0x676767ff, 0, 0, 480, 20);
  draw_fill(bar(), 0x9e9e9eff, 0, 0, 480, 1);
  draw_fill(bar(), 0x343434ff, 0, 19, 480, 1);
  for (int i = 0; i < 3; ++i) mode0_slot(i);
  recompose(0, 0, 480, 20);
}

void softkey_label(int slot, const ucs2_t* text) {
  if (g_mode != 0 || slot < 0 || slot > 2 || !bar()) return;
  const int x0 = 160 * slot;
  field(ui_softkey_field, x0 + 18, 2, 132);
  // The label's 16-row glyph box, on row 3, reaches one row below its
  // 16-row field: that row of the bar is painted again first, or the lowest
  // row of the label before (a descender) stays under the new one.
  draw_fill(bar(), 0x676767ff, x0 + 18, 18, 132, 1);
  draw_text(text, bar(), 0x808080ff, 0, x0 + 23, 3, x0 + 150);
  recompose(x0, 0, 160, 20);
}

void softkey_labels(const ucs2_t* left, const ucs2_t* middle, const ucs2_t* right) {
  softkey_label(0, left);
  softkey_label(1, middle);
  softkey_label(2, right);
}

void softkey_draw_alt() {
  if (!bar()) return;
  g_mode = 1;
  field(ui_alt_bg_column, 0, 0, 480);
  paste(ui_alt_badge, 40, 2);
  paste(ui_alt_updown, 110, 2);
  field(ui_alt_field, 128, 2, 125);
  paste(ui_alt_leftright, 253, 2);
  field(ui_alt_field, 273, 2, 145);
  paste(ui_alt_end, 418, 2);
  recompose(0, 0, 480, 20);
}

void softkey_alt_left(const ucs2_t* text) {
  if (g_mode != 1 || !bar()) return;
  field(ui_alt_field, 128, 2, 125);
  alt_row_below(128, 125);
  draw_text(text, bar(), 0x101010ff, 0, 133, 3, -1);
  recompose(128, 2, 125, 16);
}

void softkey_alt_right(const ucs2_t* text, int, uint32_t colour) {
  if (g_mode != 1 || !bar()) return;
  field(ui_alt_field, 273, 2, 145);
  alt_row_below(273, 145);
  draw_text(text, bar(), colour, 0, 278, 3, -1);
  recompose(273, 2, 145, 16);
}

void softkey_show() {
  osd_compose(OSD_LAYER_SOFTKEY, 0, 0, 480, 20);
  ui_screen.softkey_visible = 1;
}

void softkey_clear() {
  draw_fill(ui_work_pixbuf, 0, 0, 252, 480, 20);
  if (ui_screen.ui_drawing_area) gtk_widget_queue_draw_area(ui_screen.ui_drawing_area, 0, 252, 480, 20);
  ui_screen.softkey_visible = 0;
}

void softkey_set_mode(int mode) { g_mode = mode; }
int softkey_mode() { return g_mode; }
