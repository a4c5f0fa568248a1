// The framebuffer display's additions: the mapped pixels (fixed for the whole
// run) and the run-time resolution change between the panel and TV sizes.
#pragma once
#include <cstdint>

uint16_t* gdk_fb_display_get_fb_mem();
int gdk_fb_display_resolution_change(int width, int height);
// The display size where the toolkit's screen width and height are used.
int gdk_fb_screen_width();
int gdk_fb_screen_height();
int gdk_fb_screen_stride();
