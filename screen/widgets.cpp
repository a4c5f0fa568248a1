#include "screen/widgets.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/env_store.hpp"
#include "screen/bidi.hpp"
#include "screen/gui.hpp"
#include "screen/ui_text.hpp"

int marquee_step = 1;
int marquee_period_ms = 50;

namespace {
struct scroll_skin {
  GdkPixbuf *top, *bottom, *track, *thumb;
} g_sb;

void load_scroll_skin() {
  if (g_sb.top) return;
  g_sb.top = skin_image("scroll_top");
  g_sb.bottom = skin_image("scroll_bottom");
  g_sb.track = skin_image("scroll_track");
  g_sb.thumb = skin_image("scroll_thumb");
}

void queue(GtkWidget* w, int x, int y, int width, int height) {
  if (w) gtk_widget_queue_draw_area(w, x, y, width, height);
}

ucs2_t g_popup_text[512];
}  // namespace

// ---- Scroll bar ----

void scrollbar_init(scrollbar_t* bar, int height, GtkWidget* widget, GdkPixbuf* target, int x, int y) {
  load_scroll_skin();
  bar->widget = widget;
  bar->target = target;
  bar->x = x;
  bar->y = y;
  bar->width = 7;
  bar->height = height;
  bar->track = height - 12;
  bar->track_image = g_sb.track ? GDK_PIXBUF(g_object_ref(g_sb.track)) : nullptr;
  bar->thumb_image = g_sb.thumb ? GDK_PIXBUF(g_object_ref(g_sb.thumb)) : nullptr;
  bar->thumb_length = 0;
  bar->position_count = 0;
}

void scrollbar_set_height(scrollbar_t* bar, int height) {
  bar->height = height;
  bar->track = height - 12;
}

void scrollbar_set_range(scrollbar_t* bar, int page, int total) {
  if (total < 2) {
    bar->position_count = 1;
    bar->thumb_length = bar->track;
    return;
  }
  bar->position_count = total;
  if (page < total) {
    bar->thumb_length = int(unsigned(page) * unsigned(bar->track) / unsigned(total));
    if (bar->thumb_length < 8) bar->thumb_length = 8;
  } else {
    bar->thumb_length = bar->track;
  }
}

void scrollbar_set_pos(scrollbar_t* bar, int pos, int total) {
  if (total != 0 && total != bar->position_count)
    bar->position_count = unsigned(total) <= 10u ? bar->track : int(unsigned(bar->track) * 10u / unsigned(total));
  int offset = 0;
  if (bar->position_count >= 2) offset = std::max(pos, 0) * (bar->track - bar->thumb_length) / (bar->position_count - 1);
  if (g_sb.top) gdk_pixbuf_copy_area(g_sb.top, 0, 0, 7, 6, bar->target, bar->x, bar->y);
  if (g_sb.bottom) gdk_pixbuf_copy_area(g_sb.bottom, 0, 0, 7, 6, bar->target, bar->x, bar->y + 6 + bar->track);
  if (bar->track_image) draw_vstretch(bar->track_image, bar->target, bar->x, bar->y + 6, bar->track);
  if (bar->position_count > 0 && bar->thumb_image)
    draw_vstretch(bar->thumb_image, bar->target, bar->x + 1, bar->y + 6 + offset, bar->thumb_length);
  queue(bar->widget, bar->x, bar->y, bar->width, bar->height);
}

void scrollbar_free(scrollbar_t* bar) {
  if (bar->track_image) g_object_unref(bar->track_image);
  if (bar->thumb_image) g_object_unref(bar->thumb_image);
  bar->track_image = bar->thumb_image = nullptr;
}

GtkWidget* vscroll_new(int height) {
  load_scroll_skin();
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 7, height);
  if (g_sb.track) draw_vstretch(g_sb.track, pb, 0, 0, height);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 7, height);
  GdkColor grey = {0, 0x4444, 0x4444, 0x4444};
  gtk_widget_modify_bg(area, GTK_STATE_NORMAL, &grey);
  g_signal_connect(area, "expose_event", G_CALLBACK(ui_expose_handler ? ui_expose_handler : osd_expose), pb);
  g_object_set_data(G_OBJECT(area), "pixbuf_frame", pb);
  return area;
}

void vscroll_set_range(GtkWidget* widget, int page, int range) {
  GdkPixbuf* pb = GDK_PIXBUF(g_object_get_data(G_OBJECT(widget), "pixbuf_frame"));
  int height = pb ? gdk_pixbuf_get_height(pb) : 0;
  int thumb = height;
  if (range > 1) thumb = std::max(range > 0 ? height * page / range : height, 8);
  g_object_set_data(G_OBJECT(widget), "vscroll_scroller_size", GINT_TO_POINTER(thumb));
  g_object_set_data(G_OBJECT(widget), "vscroll_range_size", GINT_TO_POINTER(range));
  vscroll_set_pos(widget, 0, range);
}

void vscroll_set_pos(GtkWidget* widget, int pos, int range) {
  GdkPixbuf* pb = GDK_PIXBUF(g_object_get_data(G_OBJECT(widget), "pixbuf_frame"));
  if (!pb) return;
  int height = gdk_pixbuf_get_height(pb);
  int thumb = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "vscroll_scroller_size"));
  if (range == 0) range = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "vscroll_range_size"));
  // Range 1 has one position at the top; a range of 0 or below (none stored)
  // is kept there too rather than divided by, which would put the thumb above
  // the bar's image.
  int offset = range <= 1 ? 0 : pos * (height - thumb) / (range - 1);
  if (g_sb.track) draw_vstretch(g_sb.track, pb, 0, 0, height);
  if (g_sb.thumb) draw_vstretch(g_sb.thumb, pb, 1, offset, thumb);
  gtk_widget_queue_draw(widget);
}

void vscroll_destroy(GtkWidget* widget) {
  GdkPixbuf* pb = GDK_PIXBUF(g_object_get_data(G_OBJECT(widget), "pixbuf_frame"));
  if (pb) g_object_unref(pb);
  gtk_widget_destroy(widget);
}

// ---- List box ----

void listbox_init(listbox_t* box, int width, int height, int x2, int row_height, int text_y, int visible_rows,
                  GtkWidget* widget, GdkPixbuf* target, int x, int y, GdkPixbuf* row_cache, listbox_bg_fn row_bg,
                  listbox_focus_fn focus_cb, int column_count, ui_colour_t text_colour, void* focus_arg,
                  ui_colour_t focus_line_colour) {
  *box = listbox_t{};
  box->width = width;
  box->height = height;
  box->x2 = x2;
  box->row_height = row_height;
  box->text_y = text_y;
  box->visible_rows = visible_rows;
  box->widget = widget;
  box->target = target;
  box->x = x;
  box->y = y;
  box->row_cache = row_cache;
  box->row_bg = row_bg;
  box->focus_cb = focus_cb;
  box->column_count = std::clamp(column_count, 0, 5);
  box->text_colour = text_colour;
  box->focus_arg = focus_arg;
  box->focus_line_colour = focus_line_colour;
}

void listbox_set_column(listbox_t* box, int index, int kind, int x, int width, int strip) {
  if (index < 0 || index >= box->column_count) return;
  box->columns[index] = {kind, x, width, strip};
}

void draw_scroll_rows(int direction, GdkPixbuf* pb, int, int y, int, int row_height, int rows) {
  if (direction == 0 || !pb || row_height <= 0) return;
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  if (direction > 0) {
    for (int band = rows; band >= 0; --band) {
      int src = y + band * row_height, dst = y + (band + direction) * row_height;
      if (dst + row_height > h || src + row_height > h) continue;
      gdk_pixbuf_copy_area(pb, 0, src, w, row_height, pb, 0, dst);
    }
  } else {
    for (int band = 1; band <= rows; ++band) {
      int src = y + band * row_height, dst = y + (band + direction) * row_height;
      if (dst < 0 || src + row_height > h) continue;
      gdk_pixbuf_copy_area(pb, 0, src, w, row_height, pb, 0, dst);
    }
  }
}

namespace {
void draw_row(listbox_t* box, int row, const listbox_value_t* values) {
  GdkPixbuf* cache = box->row_cache;
  const int cw = gdk_pixbuf_get_width(cache);
  draw_fill(cache, 0, 0, row * box->row_height, cw, box->row_height);
  const int ry = row * box->row_height + box->text_y;
  static ucs2_t visual[1025];
  for (int i = 0; i < box->column_count; ++i) {
    const listbox_column_t& col = box->columns[i];
    const listbox_value_t& v = values[i];
    if (!box->rtl) {
      if (col.kind == 0) {
        draw_text(v.text, cache, box->text_colour, 0, col.x, ry, col.x + col.width);
      } else if (col.kind == 1) {
        int tx = col.x + std::max(0, (col.width - font_text_width(v.text)) / 2);
        draw_text(v.text, cache, box->text_colour, 0, tx, ry, col.x + col.width);
      } else if (col.kind == 2 && v.cell >= 0) {
        draw_strip_cell_copy(cache, col.x, ry, col.strip, int(v.cell));
      }
      continue;
    }
    const int cx = box->width - col.x - col.width;
    if (col.kind == 0 || col.kind == 1) {
      if (!v.text) continue;
      bidi_to_visual(visual, 1024, v.text);
      if (col.kind == 0) {
        int room = col.x + col.width > box->width ? box->width - col.x : col.width;
        int start = 0;
        int tw = font_fit_tail(visual, room, &start);
        draw_text(visual + start, cache, box->text_colour, 0, cx + col.width - tw, ry, cx + col.width);
      } else {
        int tx = cx + std::max(0, (col.width - font_text_width(visual)) / 2);
        draw_text(visual, cache, box->text_colour, 0, tx, ry, cx + col.width);
      }
    } else if (col.kind == 2 && v.cell >= 0) {
      draw_strip_cell_copy(cache, cx + col.width - draw_strip_cell_width(col.strip), ry, col.strip, int(v.cell));
    }
  }
}

void show_rows(listbox_t* box) {
  if (!box->shown) return;
  int h = box->rows_drawn * box->row_height;
  if (box->row_bg) box->row_bg(box->x, box->y, box->width, h);
  draw_copy_keyed(box->row_cache, 0, 0, box->width, h, box->target, box->x, box->y);
  queue(box->widget, box->x, box->y, box->width, h);
}
}  // namespace

void listbox_push_top(listbox_t* box, const listbox_value_t* values) {
  if (!box->row_cache || box->visible_rows <= 0) return;
  if (box->rows_drawn >= 1) draw_scroll_rows(1, box->row_cache, 0, 0, 0, box->row_height, box->visible_rows);
  if (box->rows_drawn < box->visible_rows) ++box->rows_drawn;
  draw_row(box, 0, values);
  show_rows(box);
}

void listbox_push_bottom(listbox_t* box, const listbox_value_t* values) {
  if (!box->row_cache || box->visible_rows <= 0) return;
  if (box->rows_drawn == box->visible_rows)
    draw_scroll_rows(-1, box->row_cache, 0, 0, 0, box->row_height, box->rows_drawn);
  if (box->rows_drawn < box->visible_rows) ++box->rows_drawn;
  draw_row(box, box->rows_drawn - 1, values);
  show_rows(box);
}

void listbox_focus_next(listbox_t* box, const listbox_value_t* values) { listbox_push_top(box, values); }
void listbox_focus_prev(listbox_t* box, const listbox_value_t* values) { listbox_push_bottom(box, values); }

void listbox_set_focus(listbox_t* box, int row) {
  if (!box->shown) return;
  if (row != 0 && row >= box->rows_drawn) return;
  const int rh = box->row_height;
  int old = box->focus_row;
  if (old >= 0 && old < box->rows_drawn && old != row) {
    if (box->row_bg) box->row_bg(box->x, box->y + old * rh, box->width, rh);
    draw_copy_keyed(box->row_cache, 0, old * rh, box->width, rh, box->target, box->x, box->y + old * rh);
    queue(box->widget, box->x, box->y + old * rh, box->width, rh);
  }
  box->focus_row = row;
  int r = std::max(row, 0);
  int ry = box->y + r * rh;
  if (box->row_bg) box->row_bg(box->x, ry, box->width, rh);
  if (box->focus_cb) box->focus_cb(box->focus_arg, box->x, ry, box->width, rh);
  draw_copy_keyed(box->row_cache, 0, r * rh, box->width, rh, box->target, box->x, ry);
  if (box->focus_lines) {
    draw_fill(box->target, box->focus_line_colour, box->x, ry, box->width, 1);
    draw_fill(box->target, box->focus_line_colour, box->x, ry + rh - 1, box->width, 1);
  }
  queue(box->widget, box->x, ry, box->width, rh);
}

void listbox_set_focus_style(listbox_t* box, int on) {
  box->focus_lines = on;
  listbox_set_focus(box, box->focus_row);
}

void listbox_clear(listbox_t* box) {
  if (box->row_cache) gdk_pixbuf_fill(box->row_cache, 0);
  box->rows_drawn = 0;
  if (box->shown) {
    if (box->row_bg) box->row_bg(box->x, box->y, box->width, box->height);
    queue(box->widget, box->x, box->y, box->width, box->height);
  }
}

void listbox_repaint(listbox_t* box) {
  if (!box->shown) return;
  if (box->row_bg) box->row_bg(box->x, box->y, box->width, box->height);
  draw_copy_keyed(box->row_cache, 0, 0, box->width, box->rows_drawn * box->row_height, box->target, box->x, box->y);
  queue(box->widget, box->x, box->y, box->width, box->height);
}

void listbox_set_visible_rows(listbox_t* box, int n) {
  box->visible_rows = n;
  if (box->rows_drawn > n) box->rows_drawn = n;
}

void listbox_free(listbox_t* box) {
  if (box->row_cache) g_object_unref(box->row_cache);
  box->row_cache = nullptr;
}

// ---- Pop-up menu ----

void popup_init(popup_menu_t* menu, GtkWidget* widget, GdkPixbuf* target, int row_height, int text_x, int text_y,
                int width, ui_colour_t text, ui_colour_t bg, ui_colour_t hi_text, ui_colour_t hi_bg,
                ui_colour_t inner_light, ui_colour_t outer_light, ui_colour_t inner_dark, ui_colour_t outer_dark) {
  *menu = popup_menu_t{};
  menu->widget = widget;
  menu->target = target;
  menu->row_height = row_height;
  menu->text_x = text_x;
  menu->text_y = text_y;
  menu->width = width;
  menu->height = 4;
  const ui_colour_t c[8] = {text, bg, hi_text, hi_bg, inner_light, outer_light, inner_dark, outer_dark};
  std::memcpy(menu->colours, c, sizeof c);
  // The saved background covers the tallest menu (six rows and the frame), so
  // closing any menu restores everything it drew over.
  menu->save = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, std::max(100, 4 + 6 * row_height));
}

void popup_reset(popup_menu_t* menu) {
  menu->count = 0;
  menu->height = 4;
}

void popup_add(popup_menu_t* menu, int text_id, int value) {
  if (menu->count >= 6) return;
  menu->text_ids[menu->count] = text_id;
  menu->values[menu->count] = value;
  ++menu->count;
  menu->height += menu->row_height;
}

namespace {
void popup_row(popup_menu_t* menu, int i, bool focused) {
  const int ry = menu->y + i * menu->row_height + 2;
  draw_fill(menu->target, focused ? menu->colours[3] : menu->colours[1], menu->x + 2, ry, menu->width - 4,
            menu->row_height);
  ui_text(ui_text_current, menu->text_ids[i], 0, g_popup_text);
  draw_text(g_popup_text, menu->target, focused ? menu->colours[2] : menu->colours[0], 0, menu->x + menu->text_x + 2,
            ry + menu->text_y, menu->x + menu->width - 2);
}
}  // namespace

void popup_draw(popup_menu_t* menu, int x, int y) {
  menu->x = x;
  menu->y = y;
  const int w = menu->width, h = menu->height;
  if (menu->save) draw_copy(menu->target, x, y, w, std::min(h, gdk_pixbuf_get_height(menu->save)), menu->save, 0, 0);
  GdkPixbuf* t = menu->target;
  const ui_colour_t* c = menu->colours;
  draw_fill(t, c[5], x, y, w, 1);
  draw_fill(t, c[4], x + 1, y + 1, w - 2, 1);
  draw_fill(t, c[5], x, y, 1, h);
  draw_fill(t, c[4], x + 1, y + 1, 1, h - 2);
  draw_fill(t, c[6], x, y + h - 2, w - 2, 1);
  draw_fill(t, c[7], x, y + h - 1, w, 1);
  draw_fill(t, c[6], x + w - 2, y + 1, 1, h - 2);
  draw_fill(t, c[7], x + w - 1, y, 1, h);
  draw_fill(t, c[1], x + 2, y + 2, w - 4, h - 4);
  for (int i = 0; i < menu->count; ++i) popup_row(menu, i, i == menu->focused);
  menu->shown = 1;
  queue(menu->widget, x, y, w, h);
}

void popup_highlight(popup_menu_t* menu, int item) {
  // Only rows of the menu's items are drawn: an item number outside them
  // (a caller's slip) would draw below the menu and read past its text ids.
  if (menu->focused >= 0 && menu->focused < menu->count) {
    popup_row(menu, menu->focused, false);
    queue(menu->widget, menu->x + 2, menu->y + menu->focused * menu->row_height + 2, menu->width - 4, menu->row_height);
  }
  menu->focused = item;
  if (item >= 0 && item < menu->count) {
    popup_row(menu, item, true);
    queue(menu->widget, menu->x + 2, menu->y + item * menu->row_height + 2, menu->width - 4, menu->row_height);
  }
}

void popup_close(popup_menu_t* menu) {
  if (menu->save) {
    draw_copy(menu->save, 0, 0, menu->width, std::min(menu->height, gdk_pixbuf_get_height(menu->save)), menu->target,
              menu->x, menu->y);
  }
  menu->focused = 0;
  menu->shown = 0;
  queue(menu->widget, menu->x, menu->y, menu->width, menu->height);
}

void popup_free(popup_menu_t* menu) {
  if (menu->save) g_object_unref(menu->save);
  menu->save = nullptr;
}

// ---- Marquee ----

void marquee_init(marquee_t* m, GdkPixbuf* target, GtkWidget* widget, int x, int window_width, int window_height,
                  void (*draw_cb)(marquee_t*)) {
  m->target = target;
  m->widget = widget;
  m->x = x;
  m->window_width = window_width;
  m->window_height = window_height;
  m->draw_cb = draw_cb;
}

void marquee_alloc(marquee_t* m, int text_width, int text_height, int window_width, int window_height) {
  m->text_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, text_width, text_height);
  m->text_width = text_width;
  m->text_height = text_height;
  m->window_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, window_width, window_height);
  m->window_pixbuf_width = window_width;
  m->window_pixbuf_height = window_height;
  m->timer = 0;
}

void marquee_start(marquee_t* m, int y) {
  marquee_stop(m);
  switch (env_get(ENV_TEXT_SCROLL_SPEED)) {
    case 1: marquee_step = 1; marquee_period_ms = 80; break;
    case 2: marquee_step = 1; marquee_period_ms = 50; break;
    case 3: marquee_step = 2; marquee_period_ms = 83; break;
    case 4: marquee_step = 2; marquee_period_ms = 50; break;
    case 5: marquee_step = 3; marquee_period_ms = 83; break;
    default: break;
  }
  m->y = y;
  m->offset = 0;
  m->step = marquee_step;
  m->timer = g_timeout_add(guint(marquee_period_ms), marquee_tick, m);
}

void marquee_stop(marquee_t* m) {
  if (m->timer) g_source_remove(m->timer);
  m->timer = 0;
}

gboolean marquee_tick(gpointer data) {
  auto* m = static_cast<marquee_t*>(data);
  ui_lock();
  if (m->window_pixbuf) draw_copy(m->window_pixbuf, 0, 0, m->window_width, m->window_height, m->target, m->x, m->y);
  if (m->text_pixbuf)
    draw_copy_keyed(m->text_pixbuf, m->offset, 0, m->window_width, m->text_height, m->target, m->x, m->y);
  queue(m->widget, m->x, m->y, m->window_width, m->window_height);
  int next = m->offset + m->step;
  int limit = m->drawn_width - m->window_width;
  if (next > limit) {
    m->offset = limit;
    m->step = -marquee_step;
  } else {
    m->offset = next;
  }
  if (m->offset < 0) {
    m->offset = 0;
    m->step = marquee_step;
  }
  ui_unlock();
  return TRUE;
}

// ---- Level field ----

void level_field_init(level_field_t* f, GtkWidget* widget, GdkPixbuf* target, int x, int y, int maximum) {
  f->widget = widget;
  f->target = target;
  f->x = x;
  f->y = y;
  f->maximum = maximum;
  f->focused = 0;
  f->value = 0;
}

void level_field_draw(level_field_t* f, int value) {
  if (!f->focused) return;
  f->value = value;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", value);
  ucs2_t text[3];
  ucs2_from_ascii(buf, 2, text);
  const int x = f->x, y = f->y;
  draw_fill(f->target, 0, x + 12, y - 4, 16, 16);
  draw_text(text, f->target, 0x999999ff, 0, x + 12, y - 4, -1);
  queue(f->widget, x + 12, y - 4, 16, 16);
  // A field with maximum 0 shows only its first segment instead of dividing
  // by zero.
  int n = f->maximum ? value * 20 / f->maximum : 0;
  for (int i = 0; i < 20; ++i) {
    int bx = x + 32 + 4 * i;
    if (i <= n) {
      draw_fill(f->target, 0x7cc623ff, bx, y, 2, 7);
    } else {
      draw_fill(f->target, 0, bx, y, 2, 7);
      draw_fill(f->target, 0x7cc623ff, bx, y + 3, 2, 2);
    }
  }
  queue(f->widget, x + 32, y, 78, 7);
}

void level_field_focus(level_field_t* f, int on) {
  if (on == f->focused) return;
  if (on == 1) {
    GdkPixbuf* mark = ui_screen.level_focus_mark;
    if (mark) draw_copy_keyed(mark, 0, 0, 10, 7, f->target, f->x, f->y);
    queue(f->widget, f->x, f->y, 10, 7);
    f->focused = 1;
    level_field_draw(f, f->value);
  } else {
    draw_fill(f->target, 0, f->x, f->y - 4, 110, 16);
    queue(f->widget, f->x, f->y - 4, 110, 16);
    f->focused = on;
  }
}
