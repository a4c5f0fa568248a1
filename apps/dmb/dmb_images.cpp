// The built-in images of the DMB/DAB screen, drawn once from small
// descriptions: gradients, a framed header and the band markers' letters.
#include "apps/dmb/dmb_images.hpp"

#include <cstdint>
#include <cstring>

#include "screen/draw.hpp"

namespace {

// Paints a small set of pixbufs from rectangle fills and keeps them in one table. dmb_image is the
// way in: it has build run if needed, then hands out the stored pointer. build creates each image
// with make, shades it line by line with mix and writes its lettering with letters. The table
// keeps the references, so callers only borrow the images.
GdkPixbuf* g_images[DMB_IMG_COUNT];

GdkPixbuf* make(int w, int h, bool alpha) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha ? TRUE : FALSE, 8, w, h);
  gdk_pixbuf_fill(pb, alpha ? 0x00000000 : 0x000000FF);
  return pb;
}

// Colours are 0xRRGGBBAA. Each of the three colour bytes moves k/n of the way from a to b, and the
// result is opaque whatever the inputs' alpha. Red from 0x24 to 0x10 at k 10 of 19 is 36 - 200/19
// = 26, since integer division drops the fraction.
uint32_t mix(uint32_t a, uint32_t b, int k, int n) {
  uint32_t out = 0;
  for (int s = 8; s < 32; s += 8) {
    int ca = int(a >> s & 0xFF), cb = int(b >> s & 0xFF);
    out |= uint32_t(ca + (cb - ca) * k / (n > 0 ? n : 1)) << s;
  }
  return out | 0xFF;
}

// 5x7 glyphs of the marker letters, one row a byte (bit 4 leftmost).
struct glyph_t {
  char c;
  uint8_t rows[7];
};
constexpr glyph_t kGlyphs[] = {
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x0A, 0x0A, 0x04}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
};

// Each character takes 6 pixels, five for the glyph and one gap. A character with no glyph in the
// table draws nothing but still takes its cell.
void letters(GdkPixbuf* pb, const char* text, int x, int y, uint32_t colour) {
  for (; *text; ++text, x += 6)
    for (const auto& g : kGlyphs)
      if (g.c == *text)
        for (int r = 0; r < 7; ++r)
          for (int b = 0; b < 5; ++b)
            if (g.rows[r] >> (4 - b) & 1) draw_fill(pb, colour, x + b, y + r, 1, 1);
}

void build() {
  // Header: a dark blue panel top, a lighter title band from y 20 with the
  // wells of the signal bars and the band marker.
  GdkPixbuf* h = make(112, 40, false);
  for (int y = 0; y < 40; ++y) draw_fill(h, y < 20 ? mix(0x243552FF, 0x101A2CFF, y, 19) : mix(0x2E4468FF, 0x16233BFF, y - 20, 19), 0, y, 112, 1);
  draw_fill(h, 0x0A1220FF, 18, 23, 9, 10);
  draw_fill(h, 0x0A1220FF, 43, 23, 59, 11);
  draw_fill(h, 0x5A7090FF, 0, 39, 112, 1);
  g_images[DMB_IMG_HEADER] = h;
  GdkPixbuf* b = make(112, 21, false);
  for (int y = 0; y < 21; ++y) draw_fill(b, mix(0x16233BFF, 0x243552FF, y, 20), 0, y, 112, 1);
  g_images[DMB_IMG_BOTTOM] = b;
  GdkPixbuf* row = make(1, 212, false);
  // The gradient restarts every 21 lines, so the 212 lines hold ten full list rows and the first
  // two lines of another.
  for (int y = 0; y < 212; ++y) draw_fill(row, mix(0x1A2740FF, 0x0C1424FF, y % 21, 20), 0, y, 1, 1);
  g_images[DMB_IMG_ROW] = row;
  GdkPixbuf* line = make(101, 1, false);
  draw_fill(line, 0x2A3A58FF, 0, 0, 101, 1);
  g_images[DMB_IMG_ROW_LINE] = line;
  GdkPixbuf* clock = make(1, 23, false);
  for (int y = 0; y < 23; ++y) draw_fill(clock, mix(0x3A1A1AFF, 0x1A0A0AFF, y, 22), 0, y, 1, 1);
  g_images[DMB_IMG_CLOCK] = clock;
  GdkPixbuf* m = make(55, 11, false);
  draw_fill(m, 0x1F6FD0FF, 0, 0, 18, 11);
  letters(m, "TV", 3, 2, 0xFFFFFFFF);
  draw_fill(m, 0xD07A1FFF, 18, 0, 37, 11);
  letters(m, "RADIO", 19, 2, 0xFFFFFFFF);
  g_images[DMB_IMG_MARKERS] = m;
  GdkPixbuf* logo = make(51, 22, true);
  draw_fill(logo, 0x2A5FA8FF, 0, 0, 51, 22);
  draw_fill(logo, 0xF0C020FF, 2, 2, 47, 18);
  letters(logo, "DAB", 16, 7, 0x102040FF);
  g_images[DMB_IMG_LOGO] = logo;
  GdkPixbuf* icon = make(10, 15, true);
  draw_fill(icon, 0x8BFD01FF, 4, 2, 2, 11);
  draw_fill(icon, 0x8BFD01FF, 1, 6, 8, 2);
  g_images[DMB_IMG_STATUS_ICON] = icon;
}

}  // namespace

void dmb_images_load() {
  // Slot 0 stands for the whole set: once it holds an image, build is not run again.
  if (!g_images[0]) build();
}

GdkPixbuf* dmb_image(int id) {
  dmb_images_load();
  return id >= 0 && id < DMB_IMG_COUNT ? g_images[id] : nullptr;
}
