// Pixel library over toolkit images: fills, copies, blending, stretching,
// the icon strips, text into images, image loading and the common repaint
// handler. Colours are 0xRRGGBBAA words.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdint>

#include "screen/font.hpp"

using ui_colour_t = uint32_t;

struct icon_strip_t {
  GdkPixbuf* image;
  int height;
  int cell_width;
  int cell_count;
};

constexpr int ICON_STRIP_COUNT = 25;
extern icon_strip_t icon_strips[ICON_STRIP_COUNT];

using ui_expose_fn = gboolean (*)(GtkWidget*, GdkEventExpose*, gpointer);
extern ui_expose_fn ui_expose_handler;

// Shared line buffer of the text wrappers (1024 units and a terminator).
extern ucs2_t draw_line_buffer[1025];
// The next line of a text up to a line feed into dst (1,025 units): a longer
// line is cut to 1,024 units and the text goes on after its line feed. Null
// for an empty rest, which ends the line loops.
const ucs2_t* draw_next_line(ucs2_t* dst, const ucs2_t* src);

// Pixel operations.
void draw_fill(GdkPixbuf* pb, ui_colour_t colour, int x, int y, int w, int h);
void draw_fill_alpha(GdkPixbuf* pb, ui_colour_t colour, int x, int y, int w, int h);
void draw_scale_brightness(GdkPixbuf* pb, float factor, int x, int y, int w, int h);
void draw_copy(GdkPixbuf* src, int sx, int sy, int w, int h, GdkPixbuf* dst, int dx, int dy);
void draw_copy_keyed(GdkPixbuf* src, int sx, int sy, int w, int h, GdkPixbuf* dst, int dx, int dy);
void draw_blend(GdkPixbuf* src, int sx, int sy, int w, int h, GdkPixbuf* dst, int dx, int dy);
void draw_tile_block(GdkPixbuf* src, int sx, int sy, int w, int h, GdkPixbuf* dst, int dx, int dy, int count);
void draw_hstretch(GdkPixbuf* src, GdkPixbuf* dst, int x, int y, int width);
void draw_vstretch(GdkPixbuf* src, GdkPixbuf* dst, int x, int y, int height);
GdkPixbuf* draw_new_hstretched(GdkPixbuf* src, int width);
void draw_floor_bytes(GdkPixbuf* pb);
void draw_button(GdkPixbuf* pb, int x, int y, int w, int h, ui_colour_t fill, ui_colour_t light, ui_colour_t dark,
                 const ucs2_t* label, ui_colour_t text_colour);

// Icon strips.
void draw_load_strips();
void draw_strip_cell(GdkPixbuf* dst, int x, int y, int strip, int cell);
void draw_strip_cell_blend(GdkPixbuf* dst, int x, int y, int strip, int cell);
void draw_strip_cell_copy(GdkPixbuf* dst, int x, int y, int strip, int cell);
void draw_strip_copy(int strip, int sx, int sy, int w, int h, GdkPixbuf* dst, int dx, int dy);
int draw_strip_cell_width(int strip);
void draw_digits(GdkPixbuf* dst, int x, int y, int strip, const char* text);
int type_icon_cell(int type_code);

// Text into images.
void draw_text(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t bg, int x, int y, int clip_x);
void draw_text8(const char* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t bg, int x, int y, int clip_x);
void draw_text_double(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t bg, int x, int y, int clip_x);
void draw_text_font(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t bg, int x, int y, int clip_x,
                    int font);
void draw_text_wrapped(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t bg, int x, int y,
                       int max_lines, float align, int line_h, int width, int bidi);
// Texts of fixed 16-pixel-high fields (soft keys, main-menu names): the
// 16-pixel font when the text fits the width, else the 10-pixel ASCII font
// when the text is ASCII and fits there; -1 when it fits in neither.
int draw_field_font(const ucs2_t* text, int width);
// Draws a text into the field (x, y, width x 16) in the font above, the
// small font lowered so that its baseline sits near the large one's, left
// aligned or centred, never past the field's right edge. Returns the font.
int draw_text_field(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, int x, int y, int width, int centre);
void draw_text_wrapped_refresh(GtkWidget* widget, GdkPixbuf* pb, const ucs2_t* text, ui_colour_t colour,
                               ui_colour_t bg, int x, int y, int max_lines, float align, int width);
void draw_text_lines_double(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t bg, int x, int y,
                            int max_lines, float align, int width);
void draw_text_lines_double_refresh(GtkWidget* widget, GdkPixbuf* pb, const ucs2_t* text, ui_colour_t colour,
                                    ui_colour_t bg, int x, int y, int max_lines, float align, int width);
void draw_text_lines_font(const ucs2_t* text, GdkPixbuf* pb, ui_colour_t colour, ui_colour_t bg, int x, int y,
                          int max_lines, float align, int width, int clip_x, int line_h, int font);

// Images and screen.
GdkPixbuf* image_load_file(const char* path, int mode, int max_w, int max_h);
void fit_size_keep_aspect(int w, int h, int max_w, int max_h, int* out_w, int* out_h);
int image_size_ok(int type_code, int w, int h, int against_budget, int progressive, uint32_t budget);
// The picture summary the budget check needs: size and the progressive-JPEG flag; -1 when unreadable.
int image_read_brief(const char* path, int* width, int* height, int* progressive);
int image_file_ok(const char* path, int type_code, int against_budget, uint32_t budget);
gboolean osd_expose(GtkWidget* widget, GdkEventExpose* event, gpointer pixbuf);
void screen_set_size(int width, int height);
// The panel follows the system's windows as they hide: what a window leaves
// shows the background, and the windows beneath repaint. Installed once by
// gui_init.
void panel_repaint_on_window_hide();
void widget_set_bg_pixbuf(GtkWidget* widget, GdkPixbuf* pb);
void widget_set_bg_colour(GtkWidget* widget, uint32_t pixel);

// Small operations.
void* identity(void* p);
void draw_nop();
int draw_pixbuf_info(GdkPixbuf* pb, int* width, int* height, int* rowstride, uint8_t** pixels);
void debug_dump_bytes(const uint8_t* data, int n);

// A built-in skin image by name (a new reference over constant pixels), or null.
GdkPixbuf* skin_image(const char* name);
