// Drawn widgets of the list and setting screens: scroll bar, list box with
// its row cache, pop-up menu, marquee and level field.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>

#include "screen/draw.hpp"

struct scrollbar_t {
  GtkWidget* widget;
  GdkPixbuf* target;
  int x, y;
  int width;
  int height;
  int track;
  GdkPixbuf* track_image;
  GdkPixbuf* thumb_image;
  int thumb_length;
  int position_count;
};

struct listbox_column_t {
  int kind;  // 0 text, 1 centred text, 2 icon cell
  int x;
  int width;
  int strip;
};

using listbox_bg_fn = void (*)(int x, int y, int w, int h);
using listbox_focus_fn = void (*)(void* arg, int x, int y, int w, int h);

struct listbox_t {
  GtkWidget* widget;
  GdkPixbuf* target;
  int x, y, width, height;
  int x2;
  void* focus_arg;
  ui_colour_t text_colour;
  ui_colour_t focus_line_colour;
  GdkPixbuf* row_cache;
  int row_height;
  int text_y;
  int visible_rows;
  int rows_drawn;
  int focus_lines;
  int shown;
  int rtl;
  int focus_row;
  int column_count;
  listbox_column_t columns[5];
  listbox_bg_fn row_bg;
  listbox_focus_fn focus_cb;
};

// One value per column: a UCS-2 text for kinds 0 and 1, a cell number for kind 2.
union listbox_value_t {
  const ucs2_t* text;
  intptr_t cell;
};

struct popup_menu_t {
  GtkWidget* widget;
  GdkPixbuf* target;
  int x, y;
  int width;
  int height;
  int row_height;
  int text_x;
  int text_y;
  int count;
  int shown;
  int focused;
  int text_ids[6];
  int values[6];
  GdkPixbuf* save;
  ui_colour_t colours[8];  // text, bg, hi text, hi bg, inner light, outer light, inner dark, outer dark
};

struct marquee_t {
  GtkWidget* widget;
  GdkPixbuf* target;
  int x, y;
  int window_width, window_height;
  GdkPixbuf* window_pixbuf;
  int window_pixbuf_width, window_pixbuf_height;
  GdkPixbuf* text_pixbuf;
  int text_width;
  int drawn_width;
  int text_height;
  int offset;
  int step;
  guint timer;
  void (*draw_cb)(marquee_t*);
};

struct level_field_t {
  int x, y;
  GtkWidget* widget;
  GdkPixbuf* target;
  int focused;
  int value;
  int maximum;
};

extern int marquee_step;
extern int marquee_period_ms;

void scrollbar_init(scrollbar_t* bar, int height, GtkWidget* widget, GdkPixbuf* target, int x, int y);
void scrollbar_set_height(scrollbar_t* bar, int height);
void scrollbar_set_range(scrollbar_t* bar, int page, int total);
void scrollbar_set_pos(scrollbar_t* bar, int pos, int total);
void scrollbar_free(scrollbar_t* bar);
GtkWidget* vscroll_new(int height);
void vscroll_set_range(GtkWidget* widget, int page, int range);
void vscroll_set_pos(GtkWidget* widget, int pos, int range);
void vscroll_destroy(GtkWidget* widget);

void listbox_init(listbox_t* box, int width, int height, int x2, int row_height, int text_y, int visible_rows,
                  GtkWidget* widget, GdkPixbuf* target, int x, int y, GdkPixbuf* row_cache, listbox_bg_fn row_bg,
                  listbox_focus_fn focus_cb, int column_count, ui_colour_t text_colour, void* focus_arg,
                  ui_colour_t focus_line_colour);
void listbox_set_column(listbox_t* box, int index, int kind, int x, int width, int strip);
void listbox_push_top(listbox_t* box, const listbox_value_t* values);
void listbox_push_bottom(listbox_t* box, const listbox_value_t* values);
// The same two operations under the names the list screens of the other
// subsystems use: focus_next inserts a row at the top, focus_prev appends one
// at the bottom.
void listbox_focus_next(listbox_t* box, const listbox_value_t* values);
void listbox_focus_prev(listbox_t* box, const listbox_value_t* values);
void listbox_set_focus(listbox_t* box, int row);
void listbox_set_focus_style(listbox_t* box, int on);
void listbox_clear(listbox_t* box);
void listbox_repaint(listbox_t* box);
void listbox_set_visible_rows(listbox_t* box, int n);
void listbox_free(listbox_t* box);
void draw_scroll_rows(int direction, GdkPixbuf* pb, int unused1, int y, int unused2, int row_height, int rows);

void popup_init(popup_menu_t* menu, GtkWidget* widget, GdkPixbuf* target, int row_height, int text_x, int text_y,
                int width, ui_colour_t text, ui_colour_t bg, ui_colour_t hi_text, ui_colour_t hi_bg,
                ui_colour_t inner_light, ui_colour_t outer_light, ui_colour_t inner_dark, ui_colour_t outer_dark);
void popup_reset(popup_menu_t* menu);
void popup_add(popup_menu_t* menu, int text_id, int value);
void popup_draw(popup_menu_t* menu, int x, int y);
void popup_highlight(popup_menu_t* menu, int item);
void popup_close(popup_menu_t* menu);
void popup_free(popup_menu_t* menu);

void marquee_init(marquee_t* m, GdkPixbuf* target, GtkWidget* widget, int x, int window_width, int window_height,
                  void (*draw_cb)(marquee_t*));
void marquee_alloc(marquee_t* m, int text_width, int text_height, int window_width, int window_height);
void marquee_start(marquee_t* m, int y);
void marquee_stop(marquee_t* m);
gboolean marquee_tick(gpointer m);

void level_field_init(level_field_t* f, GtkWidget* widget, GdkPixbuf* target, int x, int y, int maximum);
void level_field_draw(level_field_t* f, int value);
void level_field_focus(level_field_t* f, int on);
