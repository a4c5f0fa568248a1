// The framebuffer display's additions: the mapped pixels (fixed for the whole
// run) and the run-time resolution change between the panel and TV sizes.
#pragma once
#include <cstdint>

// The display's open and close as the backend does them: the framebuffer is
// mapped once with a fixed length at open (done at the first use here) and
// unmapped with the same length at close, which also restores the mode of
// the open.
int gdk_fb_display_open();
void gdk_fb_display_close();
uint16_t* gdk_fb_display_get_fb_mem();
int gdk_fb_display_resolution_change(int width, int height);
// The display size where the toolkit's screen width and height are used.
int gdk_fb_screen_width();
int gdk_fb_screen_height();
// The display's stride: the driver's line length in bytes.
int gdk_fb_display_stride();
// The same in pixels, as the screens that write 16-bit pixels straight into
// the framebuffer step their rows.
int gdk_fb_screen_stride();
