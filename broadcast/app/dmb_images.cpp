// The built-in images of the DMB/DAB screen: RGB pixel data made at compile
// time from small descriptions (gradients, a framed header, the band markers'
// letters) and loaded once as inline images.
#include "broadcast/app/dmb_images.hpp"

#include <cstdint>

#include "screen/inline_image.hpp"

namespace {

GdkPixbuf* g_images[DMB_IMG_COUNT];

constexpr uint32_t mix(uint32_t a, uint32_t b, int k, int n) {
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

template <typename Image>
constexpr void letters(Image& img, const char* text, int x, int y, uint32_t colour) {
  for (; *text; ++text, x += 6)
    for (const auto& g : kGlyphs)
      if (g.c == *text)
        for (int r = 0; r < 7; ++r)
          for (int b = 0; b < 5; ++b)
            if (g.rows[r] >> (4 - b) & 1) img.fill(colour, x + b, y + r, 1, 1);
}

// Header: a dark blue panel top, a lighter title band from y 20 with the
// wells of the signal bars and the band marker.
constexpr auto make_header() {
  auto h = inline_header<112, 40, 3>();
  for (int y = 0; y < 40; ++y)
    h.fill(y < 20 ? mix(0x243552FF, 0x101A2CFF, y, 19) : mix(0x2E4468FF, 0x16233BFF, y - 20, 19), 0, y, 112, 1);
  h.fill(0x0A1220FF, 18, 23, 9, 10);
  h.fill(0x0A1220FF, 43, 23, 59, 11);
  h.fill(0x5A7090FF, 0, 39, 112, 1);
  return h;
}

// A vertical gradient from `top` to `bottom`, starting again every `period` rows.
template <int W, int H>
constexpr auto vertical_gradient(uint32_t top, uint32_t bottom, int period) {
  auto img = inline_header<W, H, 3>();
  for (int y = 0; y < H; ++y) img.fill(mix(top, bottom, y % period, period - 1), 0, y, W, 1);
  return img;
}

constexpr auto make_row_line() {
  auto line = inline_header<101, 1, 3>();
  line.fill(0x2A3A58FF, 0, 0, 101, 1);
  return line;
}

constexpr auto make_markers() {
  auto m = inline_header<55, 11, 3>();
  m.fill(0x1F6FD0FF, 0, 0, 18, 11);
  letters(m, "TV", 3, 2, 0xFFFFFFFF);
  m.fill(0xD07A1FFF, 18, 0, 37, 11);
  letters(m, "RADIO", 19, 2, 0xFFFFFFFF);
  return m;
}

// The logo is drawn keyed: every colour in it has some red, so that the
// whole picture is copied.
constexpr auto make_logo() {
  auto logo = inline_header<51, 22, 3>();
  logo.fill(0x2A5FA8FF, 0, 0, 51, 22);
  logo.fill(0xF0C020FF, 2, 2, 47, 18);
  letters(logo, "DAB", 16, 7, 0x102040FF);
  return logo;
}

// A green cross on the status line's own box colour.
constexpr auto make_status_icon() {
  auto icon = inline_header<10, 15, 3>();
  icon.fill(0x101010FF, 0, 0, 10, 15);
  icon.fill(0x8BFD01FF, 4, 2, 2, 11);
  icon.fill(0x8BFD01FF, 1, 6, 8, 2);
  return icon;
}

constexpr auto kHeader = make_header();
constexpr auto kBottom = vertical_gradient<112, 21>(0x16233BFF, 0x243552FF, 21);
constexpr auto kRow = vertical_gradient<1, 212>(0x1A2740FF, 0x0C1424FF, 21);
constexpr auto kRowLine = make_row_line();
constexpr auto kClock = vertical_gradient<1, 23>(0x3A1A1AFF, 0x1A0A0AFF, 23);
constexpr auto kMarkers = make_markers();
constexpr auto kLogo = make_logo();
constexpr auto kStatusIcon = make_status_icon();

template <typename Image>
GdkPixbuf* load(const Image& img) {
  // A copy of the pixels, so that nothing draws into read-only data.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkPixbuf* pb = gdk_pixbuf_new_from_inline(sizeof img.bytes, img.bytes, TRUE, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return pb;
}

}  // namespace

void dmb_images_load() {
  if (g_images[0]) return;
  g_images[DMB_IMG_HEADER] = load(kHeader);
  g_images[DMB_IMG_BOTTOM] = load(kBottom);
  g_images[DMB_IMG_ROW] = load(kRow);
  g_images[DMB_IMG_ROW_LINE] = load(kRowLine);
  g_images[DMB_IMG_CLOCK] = load(kClock);
  g_images[DMB_IMG_MARKERS] = load(kMarkers);
  g_images[DMB_IMG_LOGO] = load(kLogo);
  g_images[DMB_IMG_STATUS_ICON] = load(kStatusIcon);
}

GdkPixbuf* dmb_image(int id) {
  dmb_images_load();
  return id >= 0 && id < DMB_IMG_COUNT ? g_images[id] : nullptr;
}
