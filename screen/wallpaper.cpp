/*
 * Keeps one 480 x 272 RGB wallpaper in a static buffer that a pixbuf wraps without copying, so
 * file reads, picture copies and drawing calls all work on the same memory. The buffer is filled
 * either from the saved raw file or from a picture, which is then saved. Background fills use it
 * once the pixbuf exists and both flags are set.
 */
#include "screen/wallpaper.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/hdd.hpp"
#include "screen/draw.hpp"
#include "screen/gui.hpp"

uint8_t wallpaper_buffer[WALLPAPER_BYTES];
GdkPixbuf* wallpaper_pixbuf = nullptr;

namespace {
int g_use_image = 0;
int g_wallpaper_on = 0;

// The row stride 1440 is 480 * 3, without padding. The buffer is static, so no destroy function is
// passed, and later loads change the pixels under the same pixbuf.
void make_pixbuf() {
  if (!wallpaper_pixbuf)
    wallpaper_pixbuf = gdk_pixbuf_new_from_data(wallpaper_buffer, GDK_COLORSPACE_RGB, FALSE, 8, 480, 272, 1440,
                                                nullptr, nullptr);
}
}  // namespace

void osd_set_image_bg(int flag) { g_use_image = flag; }
int osd_image_bg() { return g_use_image; }
void osd_set_wallpaper_on(int flag) { g_wallpaper_on = flag; }

void osd_fill_background(int sx, int sy, int w, int h, GdkPixbuf* dst, int dx, int dy) {
  if (!dst) return;
  // This flag outranks the wallpaper flag: at 0 the area gets plain colour 0 whatever the other
  // says.
  if (g_use_image == 0) {
    draw_fill(dst, 0, dx, dy, w, h);
    return;
  }
  GdkPixbuf* src = g_wallpaper_on && wallpaper_pixbuf ? wallpaper_pixbuf : osd_bg_image;
  if (src) draw_copy(src, sx, sy, w, h, dst, dx, dy);
}

// Source and destination coordinates are equal, so a cleared part lines up with the background
// around it.
void osd_clear(int x, int y, int w, int h) { osd_fill_background(x, y, w, h, ui_work_pixbuf, x, y); }

int wallpaper_load() {
  int slot = hdd_open(WALLPAPER_PATH, O_RDONLY, 0);
  if (slot < 0) return -1;
  struct stat st;
  if (hdd_stat(WALLPAPER_PATH, &st) != 0) {
    hdd_close(slot);
    return -1;
  }
  size_t start;
  if (st.st_size == WALLPAPER_BYTES) {
    start = 0;
  } else if (st.st_size == WALLPAPER_OLD_BYTES) {
    std::memset(wallpaper_buffer, 0, sizeof wallpaper_buffer);
    // 28800 bytes are 20 rows of 1440, so the older, shorter image starts at row 20 and the rows
    // above stay black from the memset.
    start = 28800;
  } else {
    hdd_close(slot);
    return -1;
  }
  const long size = long(st.st_size);
  long total = 0;
  for (;;) {
    size_t want = size_t(std::min<long>(8192, size - total));
    ssize_t got = hdd_read(slot, wallpaper_buffer + start + size_t(total), want);
    if (got > 0) total += got;
    // A short or failed read ends the loop, as does reaching the file's size.
    if (got != ssize_t(want) || total >= size) break;
  }
  hdd_close(slot);
  if (total <= 0) return -1;
  make_pixbuf();
  return 1;
}

int wallpaper_apply(int level) {
  if (level == 0) return 1;
  if (!wallpaper_pixbuf) return -1;
  // Level 2 gives 1.2 and level -3 gives 0.7. The factor works on the current pixels, so
  // successive calls compound.
  float factor = float(1.0 + 0.1 * level);
  draw_scale_brightness(wallpaper_pixbuf, factor, 0, 0, 480, 272);
  return 1;
}

int wallpaper_save() {
  int slot = hdd_open(WALLPAPER_PATH, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC, 0644);
  if (slot < 0) return -1;
  ssize_t n = hdd_write(slot, wallpaper_buffer, WALLPAPER_BYTES);
  hdd_close(slot);
  return n == WALLPAPER_BYTES ? 1 : -1;
}

int wallpaper_from_image(const char* path, int type) {
  int code = type & 0xff;
  if (code != 111 && code != 112 && code != 113 && code != 218) return -50;
  if (!image_file_ok(path, type, 0, 0)) return -100;
  GdkPixbuf* pic = image_load_file(path, 1, 480, 272);
  if (!pic) return -1;
  make_pixbuf();
  // Covers the previous wallpaper first, since a smaller picture leaves a border.
  draw_fill(wallpaper_pixbuf, 0x101010ff, 0, 0, 480, 272);
  const int pw = gdk_pixbuf_get_width(pic), ph = gdk_pixbuf_get_height(pic);
  const int n = gdk_pixbuf_get_n_channels(pic), rs = gdk_pixbuf_get_rowstride(pic);
  const uint8_t* px = gdk_pixbuf_get_pixels(pic);
  // Centred; what is larger than the screen is cropped equally on both sides.
  int dx = pw < 480 ? (480 - pw) / 2 : 0, sx = pw < 480 ? 0 : (pw - 480) / 2, cw = std::min(pw, 480);
  // A height of 200 gives dy 36 and sy 0; a height of 300 gives dy 0, sy 14 and 272 copied rows.
  int dy = ph < 272 ? (272 - ph) / 2 : 0, sy = ph < 272 ? 0 : (ph - 272) / 2, chh = std::min(ph, 272);
  if (n >= 3) {
    for (int y = 0; y < chh; ++y)
      for (int x = 0; x < cw; ++x) {
        // The source may have padded rows and a fourth channel, hence its own stride and step;
        // only three bytes are copied.
        const uint8_t* s = px + size_t(sy + y) * size_t(rs) + size_t(sx + x) * size_t(n);
        uint8_t* d = wallpaper_buffer + size_t(dy + y) * 1440 + size_t(dx + x) * 3;
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
  }
  draw_floor_bytes(wallpaper_pixbuf);
  g_object_unref(pic);
  return wallpaper_save();
}
