// Operations of the screens above the toolkit (applications, document viewer,
// picture view) that the toolkit calls: the image loading and tear-down of
// gui_init and gui_teardown, the movie OSD's placement on a new output size,
// the photo and document redraw, the language table, the picture summary. The start-up sets the
// table once; an empty entry does nothing (the language falls back to
// ui_text_select, "is the document shown" to no).
#pragma once
#include <gtk/gtk.h>

struct screen_ext_hooks_t {
  // Movie screen.
  void (*movie_tv_timer)(int on);
  void (*movie_place_osd)();
  GtkWidget* (*movie_osd_window)();
  // Software photo view: redraw for a new output size (zoom 0.0 = current).
  int (*photo_redraw)(double zoom);
  // Document viewer.
  void (*docview_set_screen_size)(int width, int height);
  int (*docview_is_shown)();
  void (*docview_arm_redraw)();
  // Image loading of the screens (gui_init), in this order.
  void (*mainmenu_load_images)();
  void (*navui_init_list)();
  void (*navui_init_hook)();
  void (*fmui_init_hook)();
  void (*textui_init_hook)();
  void (*recui_load_images)();
  // Tear-down of the screens (gui_teardown), in this order (draw_nop between
  // the navigator's and the text viewer's).
  void (*mainmenu_teardown)();
  void (*navui_free_list)();
  void (*navui_teardown)();
  void (*textui_teardown)();
  void (*fmui_teardown)();
  // Selects the UI text table of a language value (setup screens).
  void (*set_language_table)(int language);
  // The media layer's brief summary of a picture file: width, height and the
  // progressive-JPEG flag; 0 or more, or a negative status when the file
  // cannot be read or its type is unknown.
  int (*picture_summary)(const char* path, int* width, int* height, int* progressive);
};
// The table stays the caller's (a static one); nullptr takes the hooks out.
void screen_set_ext_hooks(const screen_ext_hooks_t* hooks);

// The calls through the table.
void screen_ext_movie_tv_timer(int on);
void screen_ext_movie_place_osd();
GtkWidget* screen_ext_movie_osd_window();
// The redraw's result (-1 also without a hook).
int screen_ext_photo_redraw(double zoom);
void screen_ext_docview_set_screen_size(int width, int height);
int screen_ext_docview_is_shown();
void screen_ext_docview_arm_redraw();
void screen_ext_init_screens();
void screen_ext_teardown_screens();
void screen_ext_set_language_table(int language);
// A negative status without the hook.
int screen_ext_picture_summary(const char* path, int* width, int* height, int* progressive);
