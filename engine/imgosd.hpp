// The image overlay window: a full-screen window that shows a screen-sized
// part of its 1280 x 1152 picture, moved by the pan offset;
// the switching of the picture loaders into that buffer; and the two marks
// drawn straight into the framebuffer (hourglass, crossed-out picture).
// Everything runs under the toolkit lock, except imgosd_set_target_buffer,
// which the engine calls from its own thread too.
#pragma once
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>

// Creates the window once (nothing when it exists): the failure image, an
// undecorated full-screen top-level window, the overlay pixbuf (memory of its
// own, apart from the engine's picture buffer that software decodes write)
// and a drawing area of the screen's size.
void imgosd_create();
// Shows the window (created first when needed): the loaders decode into their
// target buffer from now on, the drawing area gets the screen size and the
// screen-sized top-left part of the picture is filled with black. Returns 1,
// at once when the window is shown already.
int imgosd_show();
// The same without the black fill (the picture buffer holds the picture).
int imgosd_show_b();
// Hides the window, when it exists, and switches the loaders back to their
// own memory.
int imgosd_hide();
int imgosd_is_shown();
// Moves the pan offset by (dx, dy) within the zoomed picture and repaints.
void imgosd_draw_panned(int dx, int dy);
// Draws (1) or removes (0) the centred crossed-out picture or hourglass.
int imgosd_icon_large(int on);
int imgosd_icon_small(int on);
// Gives the JPEG, PNG and BMP loaders their target buffer (length bytes long)
// and sets the target-set flag.
void imgosd_set_target_buffer(uint8_t* buffer, size_t length);
int imgosd_target_set();
void imgosd_clear_target_set();
// Overlay state read by the software view.
struct imgosd_view_t {
  double zoom;
  int pan_x, pan_y;
  int pic_w, pic_h;  // the software picture's own size
};
imgosd_view_t& imgosd_view();
GtkWidget* imgosd_window();    // null before the first show
GdkPixbuf* imgosd_pixbuf();    // 1280 x 1152 RGB, null before the first show
GdkPixbuf* imgosd_failure_image();  // 58 x 70 RGBA, null before the first show
void imgosd_queue_all();       // repaint the whole drawing area
