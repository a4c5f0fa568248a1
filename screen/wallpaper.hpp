// Screen backgrounds: black or a picture (the user's wallpaper, else the
// built-in background), and the wallpaper file /mnt/hdd/.system/wallpaper.rgb.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>

constexpr int WALLPAPER_BYTES = 391680;      // 480 x 272 x 3
constexpr int WALLPAPER_OLD_BYTES = 334080;  // 480 x 232 x 3, shown 20 rows down
constexpr const char* WALLPAPER_PATH = "/mnt/hdd/.system/wallpaper.rgb";

extern uint8_t wallpaper_buffer[WALLPAPER_BYTES];
extern GdkPixbuf* wallpaper_pixbuf;

void osd_set_image_bg(int flag);
int osd_image_bg();
void osd_set_wallpaper_on(int flag);
void osd_fill_background(int sx, int sy, int w, int h, GdkPixbuf* dst, int dx, int dy);
void osd_clear(int x, int y, int w, int h);
int wallpaper_load();
int wallpaper_apply(int level);
int wallpaper_save();
int wallpaper_from_image(const char* path, int type);
