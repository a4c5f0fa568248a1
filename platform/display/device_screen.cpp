// The device's own screens: a USB symbol or a power symbol and a few lines of
// text in the font device's 16-pixel font, centred on a dark panel.
#include "platform/display/device_screen.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display/display.hpp"
#include "platform/path_map.hpp"

namespace {

std::atomic<int> g_kind{PLAT_SCREEN_NONE};

constexpr uint32_t kBackground = 0x121c2c;
constexpr uint32_t kSymbol = 0x6fb6ff;
constexpr uint32_t kTitle = 0xffffff;
constexpr uint32_t kText = 0xa8b4c4;

// Glyphs 0x20..0x7E of font 1 of the font device image: 32 bytes a glyph,
// byte c rows 0..7 of column c, byte 16 + c rows 8..15; one width byte each.
constexpr long kWidthsAt = 0x200000;
constexpr int kFirst = 0x20, kLast = 0x7e;

struct font_t {
  bool loaded = false;
  uint8_t glyphs[kLast - kFirst + 1][32] = {};
  uint8_t widths[kLast - kFirst + 1] = {};
};

std::mutex g_font_lock;
font_t g_font;

// Loads the font on first use and keeps it. A failed load leaves loaded false, so the next call
// tries again. The returned pointer stays valid without the lock, because g_font is static and not
// written again once loaded.
const font_t* font() {
  std::lock_guard<std::mutex> g(g_font_lock);
  if (g_font.loaded) return &g_font;
  std::ifstream in(plat_map_path("/dev/mrfont"), std::ios::binary);
  if (!in) return nullptr;
  // Glyphs are stored from code 0 on, 32 bytes apart, so the space (0x20) begins at byte 1024.
  in.seekg(long(kFirst) * 32);
  in.read(reinterpret_cast<char*>(g_font.glyphs), sizeof g_font.glyphs);
  in.seekg(kWidthsAt + kFirst);
  in.read(reinterpret_cast<char*>(g_font.widths), sizeof g_font.widths);
  // One test covers both reads: a short first read sets the fail state, and the later seek and
  // read then do nothing.
  if (!in) return nullptr;
  g_font.loaded = true;
  return &g_font;
}

// Draws into the caller's buffer, which must hold w * h * 3 bytes with no padding between rows.
// The shapes reach the buffer through put, which drops pixels outside it, so they may overlap the
// edges.
struct canvas_t {
  uint8_t* rgb;
  int w, h;
  void put(int x, int y, uint32_t c) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = rgb + (size_t(y) * size_t(w) + size_t(x)) * 3;
    p[0] = uint8_t(c >> 16);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c);
  }
  void rect(int x, int y, int rw, int rh, uint32_t c) {
    for (int j = y; j < y + rh; ++j)
      for (int i = x; i < x + rw; ++i) put(i, j, c);
  }
  void disc(double cx, double cy, double r, uint32_t c) {
    for (int j = int(cy - r) - 1; j <= int(cy + r) + 1; ++j)
      for (int i = int(cx - r) - 1; i <= int(cx + r) + 1; ++i)
        if ((i - cx) * (i - cx) + (j - cy) * (j - cy) <= r * r) put(i, j, c);
  }
  // The thickness t grows inward from r. The gap is in radians and must not cross the bottom,
  // where the angle jumps from pi to -pi. The default gap of 0 to 0 leaves the ring closed, as
  // both comparisons are strict.
  void ring(double cx, double cy, double r, double t, uint32_t c, double gap_from = 0, double gap_to = 0) {
    for (int j = int(cy - r) - 1; j <= int(cy + r) + 1; ++j)
      for (int i = int(cx - r) - 1; i <= int(cx + r) + 1; ++i) {
        double d = std::sqrt((i - cx) * (i - cx) + (j - cy) * (j - cy));
        double a = std::atan2(i - cx, cy - j);  // 0 at the top, clockwise
        if (d <= r && d >= r - t && !(a > gap_from && a < gap_to)) put(i, j, c);
      }
  }
  // Stamps discs of diameter t less than a pixel apart, which rounds the ends and makes them reach
  // t / 2 past the end points. A length of 62 gives n = 63, so 64 discs; n is at least 1, so the
  // division holds for a single point.
  void line(double x0, double y0, double x1, double y1, double t, uint32_t c) {
    int n = int(std::hypot(x1 - x0, y1 - y0)) + 1;
    for (int k = 0; k <= n; ++k) disc(x0 + (x1 - x0) * k / n, y0 + (y1 - y0) * k / n, t / 2, c);
  }
  // Row j reaches half * j / height to either side: with half 12 and height 18, row 0 is the tip
  // and row 9 reaches 6 pixels.
  void triangle_up(double cx, double top, double half, double height, uint32_t c) {
    for (int j = 0; j < int(height); ++j) {
      double span = half * j / height;
      for (int i = int(cx - span); i <= int(cx + span); ++i) put(i, int(top) + j, c);
    }
  }
  // Must skip the same characters as text(), or centred lines shift. Bytes above 0x7e fail the
  // range test whether char is signed or not.
  int text_width(const font_t& f, const char* s) {
    int n = 0;
    for (; *s; ++s)
      if (*s >= kFirst && *s <= kLast) n += f.widths[*s - kFirst];
    return n;
  }
  void text(const font_t& f, int x, int y, const char* s, uint32_t c) {
    for (; *s; ++s) {
      if (*s < kFirst || *s > kLast) continue;
      const uint8_t* g = f.glyphs[*s - kFirst];
      int cw = f.widths[*s - kFirst];
      // The width byte comes from the font image, so the columns are capped at the 16 a glyph
      // holds. Row 10 of column 3, for example, is bit 2 of byte 19.
      for (int col = 0; col < cw && col < 16; ++col)
        for (int row = 0; row < 16; ++row)
          if (g[col + (row < 8 ? 0 : 16)] >> (row & 7) & 1) put(x + col, y + row, c);
      x += cw;
    }
  }
  // Without a font the text is left out and the symbols still appear.
  void centred(const font_t* f, int y, const char* s, uint32_t c) {
    if (f) text(*f, (w - text_width(*f, s)) / 2, y, s, c);
  }
};

// The USB trident, about 90 pixels high, centred on cx with its top at y.
void usb_symbol(canvas_t& cv, double cx, double y) {
  cv.triangle_up(cx, y, 12, 18, kSymbol);
  cv.line(cx, y + 16, cx, y + 78, 6, kSymbol);
  cv.disc(cx, y + 82, 9, kSymbol);
  cv.line(cx, y + 62, cx - 26, y + 44, 5, kSymbol);
  cv.line(cx - 26, y + 44, cx - 26, y + 34, 5, kSymbol);
  cv.disc(cx - 26, y + 30, 7, kSymbol);
  cv.line(cx, y + 52, cx + 26, y + 36, 5, kSymbol);
  cv.line(cx + 26, y + 36, cx + 26, y + 28, 5, kSymbol);
  cv.rect(int(cx + 19), int(y + 14), 14, 14, kSymbol);
}

// The power symbol: an open ring with a bar through its gap.
void power_symbol(canvas_t& cv, double cx, double cy) {
  // The gap spans 0.6 radians, about 34 degrees, to each side of the top, leaving room for the
  // bar.
  cv.ring(cx, cy, 40, 7, kSymbol, -0.6, 0.6);
  cv.line(cx, cy - 46, cx, cy - 6, 7, kSymbol);
}

}  // namespace

// No framebuffer pixel changes here, so the generation is raised to show that the picture did.
void plat_device_screen_show(int kind) {
  g_kind = kind;
  plat_fb_touch();
}

int plat_device_screen_kind() { return g_kind.load(); }

// Returning true makes plat_display_compose stop at once, so these screens appear even when the
// panel is dark.
bool plat_device_screen_compose(uint8_t* rgb, int w, int h) {
  // Read once, so a change during drawing cannot mix two screens.
  int kind = g_kind.load();
  if (kind == PLAT_SCREEN_NONE) return false;
  canvas_t cv{rgb, w, h};
  cv.rect(0, 0, w, h, kBackground);
  const font_t* f = font();
  // The offsets below are laid out for 272 rows and centred on taller modes: at 480 rows top is
  // 104, which puts the USB title at row 264.
  int top = (h - 272) / 2;
  switch (kind) {
    case PLAT_SCREEN_USB:
      usb_symbol(cv, w / 2.0, top + 40);
      cv.centred(f, top + 160, "USB connected", kTitle);
      cv.centred(f, top + 190, "The computer is using the disk.", kText);
      cv.centred(f, top + 212, "Pulling the cable (U) powers the player off.", kText);
      break;
    case PLAT_SCREEN_USB_OFF:
      usb_symbol(cv, w / 2.0, top + 40);
      cv.centred(f, top + 160, "USB cable removed", kTitle);
      cv.centred(f, top + 190, "The player powers off.", kText);
      break;
    // Takes PLAT_SCREEN_POWER_OFF and also any value without a case of its own.
    default:
      power_symbol(cv, w / 2.0, top + 100);
      cv.centred(f, top + 170, "Power off", kTitle);
      break;
  }
  return true;
}
