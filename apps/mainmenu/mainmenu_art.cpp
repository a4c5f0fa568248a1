// The menu's icons, painted once at start-up: a rounded, lit tile in the
// item's colour with a white symbol and its soft shadow, 64x64, and the same
// scaled to 36x36 for the strip look. Shapes are antialiased by 4x4
// supersampling.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "apps/mainmenu/mainmenu.hpp"

namespace {

// Paints the menu's icons, name highlight and arrows in floating point and converts them to
// pixbufs that stay in static tables. mainmenu_make_images drives it: for each item paint_icon
// builds the tile on a canvas, has the item's symbol function draw on a second one, lays the two
// together and converts the result. A pen turns shapes into inside tests, and canvas::cover
// samples these and blends or erases pixels. Shapes are applied in call order, so a cut removes
// only what was painted before it. The getters lend the stored images and give null until they are
// made.
struct colour {
  double r, g, b, a;
};
// Takes 0xRRGGBB. Colour channels stay on the 0 to 255 scale while alpha runs from 0 to 1.
colour rgb(unsigned v, double a = 1.0) { return {double(v >> 16 & 255), double(v >> 8 & 255), double(v & 255), a}; }

// A float RGBA canvas (straight alpha).
struct canvas {
  int w, h;
  // Row by row, four values a pixel: red, green, blue, alpha. Everything starts fully transparent.
  std::vector<double> px;
  canvas(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_ * 4, 0.0) {}

  // Draws c over the pixel, with its alpha scaled by the covered share. Dividing by the resulting
  // alpha keeps the colour straight: half-covered white on an empty pixel stays 255 at alpha 0.5,
  // while on opaque black it becomes 127.5 at alpha 1.
  void blend(int x, int y, colour c, double cover) {
    if (x < 0 || y < 0 || x >= w || y >= h || cover <= 0) return;
    double* p = &px[(size_t(y) * w + x) * 4];
    double sa = c.a * std::min(cover, 1.0), da = p[3];
    double oa = sa + da * (1 - sa);
    // Nothing visible in either layer; without this the divisions below would be by zero.
    if (oa <= 0) return;
    p[0] = (c.r * sa + p[0] * da * (1 - sa)) / oa;
    p[1] = (c.g * sa + p[1] * da * (1 - sa)) / oa;
    p[2] = (c.b * sa + p[2] * da * (1 - sa)) / oa;
    p[3] = oa;
  }
  void erase(int x, int y, double cover) {
    if (x < 0 || y < 0 || x >= w || y >= h || cover <= 0) return;
    // Only alpha shrinks. The colour left behind has no effect at alpha 0, because blend weighs
    // the old colour by its alpha.
    px[(size_t(y) * w + x) * 4 + 3] *= 1 - std::min(cover, 1.0);
  }

  // Runs f(x, y) -> inside over the box with 4x4 samples a pixel; paints or
  // erases by the covered share. shade(x, y) gives the colour at a pixel.
  template <class Inside, class Shade>
  void cover(double x0, double y0, double x1, double y1, Inside inside, Shade shade, bool cut = false) {
    // The box is widened to whole pixels and cut to the canvas. It only limits the work: a shape
    // with a box that is too small loses its edges, while one too large just costs more tests.
    int ix0 = std::max(0, int(std::floor(x0))), iy0 = std::max(0, int(std::floor(y0)));
    int ix1 = std::min(w - 1, int(std::ceil(x1))), iy1 = std::min(h - 1, int(std::ceil(y1)));
    for (int y = iy0; y <= iy1; ++y)
      for (int x = ix0; x <= ix1; ++x) {
        // Samples lie at 1/8, 3/8, 5/8 and 7/8 of the pixel each way. A rectangle that starts at x
        // 19.5 takes two of the four columns of pixel 19, so 8 of 16 samples and a cover of 0.5.
        int n = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx)
            if (inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)) ++n;
        if (n == 0) continue;
        // A cut ignores the shade and only lowers alpha.
        if (cut) erase(x, y, n / 16.0);
        else blend(x, y, shade(x, y), n / 16.0);
      }
  }
};

// Shapes over one canvas, painted in a colour or cut out of what is there.
struct pen {
  // A reference, so several pens can work on one canvas in turn; the canvas must outlive them.
  canvas& cv;
  colour c;
  bool cut = false;
  double ox = 0, oy = 0;  // offset of the following shapes

  // The colour is copied into the function, so a later change to the pen does not reach it.
  auto flat() const { return [col = c](int, int) { return col; }; }

  void rect(double x, double y, double w, double h) {
    x += ox, y += oy;
    // Left and top edges belong to the rectangle, right and bottom do not, so two that touch never
    // count a sample twice.
    cv.cover(x, y, x + w, y + h, [=](double px, double py) { return px >= x && px < x + w && py >= y && py < y + h; },
             flat(), cut);
  }
  static bool in_rrect(double px, double py, double x, double y, double w, double h, double r) {
    if (px < x || px >= x + w || py < y || py >= y + h) return false;
    // Finds the nearest point of the rectangle shrunk by r on each side; the sample is inside when
    // it lies within r of that point. Only the corners are rounded off this way. r must not exceed
    // half of either side, or the clamp limits cross.
    double cx = std::clamp(px, x + r, x + w - r), cy = std::clamp(py, y + r, y + h - r);
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
  }
  void rrect(double x, double y, double w, double h, double r) {
    x += ox, y += oy;
    cv.cover(x, y, x + w, y + h, [=](double px, double py) { return in_rrect(px, py, x, y, w, h, r); }, flat(), cut);
  }
  void circle(double cx, double cy, double r) {
    cx += ox, cy += oy;
    cv.cover(cx - r, cy - r, cx + r, cy + r,
             [=](double px, double py) { return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r; }, flat(), cut);
  }
  // Ring of radius r and thickness t, between the angles a0..a1 in degrees
  // (0 to the right, counting clockwise on the screen).
  void arc(double cx, double cy, double r, double t, double a0 = 0, double a1 = 360) {
    cx += ox, cy += oy;
    // The thickness is split evenly about r: radius 16 and thickness 4 cover 14 to 18.
    double ro = r + t / 2, ri = r - t / 2;
    cv.cover(cx - ro, cy - ro, cx + ro, cy + ro,
             [=](double px, double py) {
               double d2 = (px - cx) * (px - cx) + (py - cy) * (py - cy);
               if (d2 > ro * ro || d2 < ri * ri) return false;
               if (a1 - a0 >= 360) return true;
               double a = std::atan2(py - cy, px - cx) * 180 / M_PI;
               // atan2 gives -180 to 180, so angles below a0 are raised by full turns before the
               // comparison. For -50 to 50, a point at -30 stays and is kept, while one at -90
               // becomes 270 and is dropped.
               if (a < a0) a += 360;
               if (a < a0) a += 360;
               return a <= a1;
             },
             flat(), cut);
  }
  void line(double x1, double y1, double x2, double y2, double t) {
    x1 += ox, y1 += oy, x2 += ox, y2 += oy;
    double r = t / 2, dx = x2 - x1, dy = y2 - y1, len2 = dx * dx + dy * dy;
    cv.cover(std::min(x1, x2) - r, std::min(y1, y2) - r, std::max(x1, x2) + r, std::max(y1, y2) + r,
             [=](double px, double py) {
               // u is the place along the segment nearest to the sample, held to its ends, which
               // makes the ends round. A segment of no length has u 0 and gives a dot.
               double u = len2 > 0 ? std::clamp(((px - x1) * dx + (py - y1) * dy) / len2, 0.0, 1.0) : 0.0;
               double qx = x1 + u * dx - px, qy = y1 + u * dy - py;
               return qx * qx + qy * qy <= r * r;
             },
             flat(), cut);
  }
  // Points come as x, y pairs and the outline closes itself from the last to the first. The loop
  // shifts the points by the offset and collects the box that cover needs.
  void poly(std::initializer_list<double> pts) {
    std::vector<double> v(pts);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
      v[i] += ox, v[i + 1] += oy;
      x0 = std::min(x0, v[i]), x1 = std::max(x1, v[i]);
      y0 = std::min(y0, v[i + 1]), y1 = std::max(y1, v[i + 1]);
    }
    size_t n = v.size() / 2;
    cv.cover(x0, y0, x1, y1,
             [&v, n](double px, double py) {
               bool in = false;
               for (size_t i = 0, j = n - 1; i < n; j = i++) {
                 double xi = v[2 * i], yi = v[2 * i + 1], xj = v[2 * j], yj = v[2 * j + 1];
                 // Each edge crossed to the right of the sample flips the result, and an odd
                 // number of crossings means inside. The first test leaves out horizontal edges,
                 // so yj - yi is never zero in the division.
                 if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
               }
               return in;
             },
             flat(), cut);
  }
};

// ---------------------------------------------------------------- symbols
// Each draws in white on a transparent layer; cut-outs go through `cut`.
using symbol_fn = void (*)(canvas&);

pen paint(canvas& cv) { return pen{cv, rgb(0xffffff)}; }
// The colour has no effect, since a cutting pen only erases.
pen hole(canvas& cv) {
  pen p{cv, rgb(0)};
  p.cut = true;
  return p;
}

void sym_film(canvas& cv) {
  auto p = paint(cv);
  p.rrect(17, 13, 30, 38, 3);
  auto c = hole(cv);
  // Five holes down each side, 7 apart, from 15.5 to 47.5, within the strip's 13 to 51.
  for (int i = 0; i < 5; ++i) {
    c.rrect(19.5, 15.5 + 7 * i, 3.5, 4, 0.8);
    c.rrect(41, 15.5 + 7 * i, 3.5, 4, 0.8);
  }
  c.rect(25, 15, 14, 34);
  // Painted after the window was cut, so the white triangle stands in the opening.
  p.poly({28, 24, 28, 40, 38.5, 32});
}

void sym_note(canvas& cv) {
  auto p = paint(cv);
  p.circle(23.5, 44, 5.6);
  p.circle(41.5, 40, 5.6);
  // The stems start at the centres of the heads' height and near their right edges, so the shapes
  // join without a gap.
  p.line(28.3, 44, 28.3, 19, 2.8);
  p.line(46.3, 40, 46.3, 15, 2.8);
  p.poly({27, 17.5, 47.6, 12.5, 47.6, 19.5, 27, 24.5});
}

void sym_picture(canvas& cv) {
  auto p = paint(cv);
  p.rrect(12, 17, 40, 31, 3);
  auto c = hole(cv);
  c.rect(15.5, 20.5, 33, 24);
  // The base of the hills is at 44.5, the lower edge of the cut at 20.5 + 24, so they rest on the
  // frame.
  p.poly({16, 44.5, 26, 31, 33, 39, 37, 35, 48, 44.5});
  p.circle(41, 27, 3.4);
}

void sym_doc(canvas& cv) {
  auto p = paint(cv);
  p.poly({18, 11, 37, 11, 47, 21, 47, 53, 18, 53});
  auto c = hole(cv);
  // Cuts a thin line along the slanted corner, then the small triangle is painted back as the
  // folded flap.
  c.poly({36, 11, 36, 22, 47, 22, 47, 21, 37, 11});
  p.poly({38.5, 12.5, 38.5, 19.5, 45.5, 19.5});
  // Text lines are cut 6 apart, the last one 13 wide instead of 19.
  for (int i = 0; i < 4; ++i) c.rrect(23, 27 + 6 * i, i == 3 ? 13 : 19, 2.6, 1.3);
}

void sym_folder(canvas& cv) {
  auto p = paint(cv);
  p.rrect(11, 17, 18, 9, 2.5);
  p.rrect(11, 21, 42, 29, 3);
  auto c = hole(cv);
  c.rect(11, 25.5, 42, 1.6);
}

void sym_tv(canvas& cv) {
  auto p = paint(cv);
  p.line(25, 12, 32, 20, 2.2);
  p.line(40, 11, 32, 20, 2.2);
  p.rrect(11, 20, 42, 29, 4);
  auto c = hole(cv);
  c.rrect(15, 24, 34, 21, 2);
  p.rrect(22, 51, 20, 3, 1.5);
  p.poly({29, 28, 29, 41, 39, 34.5});
}

void sym_radio(canvas& cv) {
  auto p = paint(cv);
  p.line(17, 26, 44, 13, 2.2);
  p.circle(44, 13, 2.2);
  p.rrect(10, 25, 44, 27, 4);
  auto c = hole(cv);
  // The speaker is built by turns: cut to 8, paint to 5.5, cut to 2. Another order would fill or
  // erase the ring.
  c.circle(24, 39, 8);
  p.circle(24, 39, 5.5);
  c.circle(24, 39, 2);
  c.rrect(36, 31, 13, 3, 1.5);
  c.rrect(36, 37, 13, 3, 1.5);
  c.rrect(36, 43, 13, 3, 1.5);
}

void sym_record(canvas& cv) {
  auto p = paint(cv);
  // The ring reaches in to radius 14 and the red disc out to 10, which leaves a clear gap of 4.
  p.arc(32, 32, 16, 4);
  pen red{cv, rgb(0xff3b30)};
  red.circle(32, 32, 10);
}

void sym_clock(canvas& cv) {
  auto p = paint(cv);
  p.circle(32, 32, 19);
  auto c = hole(cv);
  c.circle(32, 32, 15.5);
  for (int i = 0; i < 12; ++i) {
    // One mark each 30 degrees. Every third starts further in, at 11.5 rather than 13, so the
    // quarter hours are longer; all end at 14.2, inside the cut of 15.5.
    double a = i * M_PI / 6, r0 = i % 3 == 0 ? 11.5 : 13, r1 = 14.2;
    p.line(32 + r0 * std::cos(a), 32 + r0 * std::sin(a), 32 + r1 * std::cos(a), 32 + r1 * std::sin(a), 1.5);
  }
  p.line(32, 32, 32, 21, 2.6);
  p.line(32, 32, 40, 36, 2.6);
  p.circle(32, 32, 2.4);
}

void sym_gear(canvas& cv) {
  auto p = paint(cv);
  p.circle(32, 32, 14);
  for (int i = 0; i < 8; ++i) {
    double a = i * M_PI / 4, ca = std::cos(a), sa = std::sin(a);
    // Turns a point given along and across the tooth's direction into canvas coordinates about the
    // centre 32, 32, and returns one of the two.
    auto at = [&](double along, double across, bool xcoord) {
      double x = 32 + along * ca - across * sa, y = 32 + along * sa + across * ca;
      return xcoord ? x : y;
    };
    // A tooth runs from 12 to 20 out from the centre and narrows from 9 to 6.4 wide. Starting
    // inside the disc of radius 14 joins it to the body.
    p.poly({at(12, -4.5, true), at(12, -4.5, false), at(20, -3.2, true), at(20, -3.2, false), at(20, 3.2, true),
            at(20, 3.2, false), at(12, 4.5, true), at(12, 4.5, false)});
  }
  auto c = hole(cv);
  c.circle(32, 32, 6);
}

void sym_display(canvas& cv) {
  auto p = paint(cv);
  p.rrect(10, 14, 44, 30, 3);
  auto c = hole(cv);
  c.rect(13.5, 17.5, 37, 23);
  p.rect(29, 44, 6, 6);
  p.rrect(21, 49, 22, 3.5, 1.7);
  p.circle(32, 29, 4.2);
  for (int i = 0; i < 8; ++i) {
    double a = i * M_PI / 4;
    // Eight rays from 6.5 to 8.8 around a disc of radius 4.2, so a gap stays between disc and
    // rays.
    p.line(32 + 6.5 * std::cos(a), 29 + 6.5 * std::sin(a), 32 + 8.8 * std::cos(a), 29 + 8.8 * std::sin(a), 1.6);
  }
}

void sym_speaker(canvas& cv) {
  auto p = paint(cv);
  p.rect(12, 25, 9, 14);
  p.poly({20, 25, 31, 15, 31, 49, 20, 39});
  // Three waves about one centre, 6 apart, each open to the right between -50 and 50 degrees.
  p.arc(32, 32, 7, 3, -50, 50);
  p.arc(32, 32, 13, 3, -50, 50);
  p.arc(32, 32, 19, 3, -50, 50);
}

void sym_chip(canvas& cv) {
  auto p = paint(cv);
  for (int i = 0; i < 4; ++i) {
    // Pins are centred at 20, 28, 36 and 44 on all four sides and reach 2 pixels under the body,
    // which spans 16 to 48.
    double o = 20 + 8 * i;
    p.rrect(o - 1.6, 10, 3.2, 8, 1);
    p.rrect(o - 1.6, 46, 3.2, 8, 1);
    p.rrect(10, o - 1.6, 8, 3.2, 1);
    p.rrect(46, o - 1.6, 8, 3.2, 1);
  }
  p.rrect(16, 16, 32, 32, 4);
  auto c = hole(cv);
  c.rrect(22, 22, 20, 20, 2);
  p.rrect(26, 26, 12, 12, 1.5);
}

void sym_info(canvas& cv) {
  auto p = paint(cv);
  p.circle(32, 32, 19);
  auto c = hole(cv);
  c.circle(32, 21.5, 3.4);
  c.rrect(28.8, 28, 6.4, 17, 1.5);
  c.rect(26.5, 28, 4, 3);
  c.rect(26.5, 42.5, 11, 3);
}

void sym_mic(canvas& cv) {
  auto p = paint(cv);
  p.rrect(25, 10, 14, 26, 7);
  auto c = hole(cv);
  for (int i = 0; i < 3; ++i) c.rect(27, 17 + 5 * i, 10, 1.4);
  // Angles grow clockwise on the screen, so 0 to 180 is the lower half, a cradle under the
  // microphone.
  p.arc(32, 28, 12, 3, 0, 180);
  p.line(32, 40, 32, 49, 3);
  p.rrect(23, 48, 18, 3.6, 1.8);
}

void sym_camera(canvas& cv) {
  auto p = paint(cv);
  p.rrect(9, 21, 32, 24, 4);
  p.poly({40, 30, 55, 21, 55, 45, 40, 36});
  auto c = hole(cv);
  c.circle(25, 33, 6.5);
  p.circle(25, 33, 4);
  pen red{cv, rgb(0xff3b30)};
  red.circle(14.5, 26, 2.2);
}

// Symbols with a small recording dot in the corner.
void rec_badge(canvas& cv) {
  // Must come after the base symbol. The cut of radius 9 clears room, then white to 7.5 and red to
  // 5.5 leave a white ring separated from the symbol by a clear gap.
  auto c = hole(cv);
  c.circle(49, 49, 9);
  pen white{cv, rgb(0xffffff)};
  white.circle(49, 49, 7.5);
  pen red{cv, rgb(0xff3b30)};
  red.circle(49, 49, 5.5);
}
void sym_note_rec(canvas& cv) { sym_note(cv), rec_badge(cv); }
void sym_tv_rec(canvas& cv) { sym_tv(cv), rec_badge(cv); }
void sym_radio_rec(canvas& cv) { sym_radio(cv), rec_badge(cv); }
void sym_clock_rec(canvas& cv) { sym_clock(cv), rec_badge(cv); }
void sym_mic_rec(canvas& cv) { sym_mic(cv), rec_badge(cv); }

struct icon_desc {
  // Draws on a canvas of 64x64; the shapes' coordinates are fixed to that size.
  symbol_fn symbol;
  unsigned top, bottom;  // tile gradient
};

// By page and item id.
const icon_desc kMain[10] = {
    {sym_film, 0x6e8cff, 0x2a3fb8},    {sym_note, 0xffa64d, 0xd9480f},  {sym_picture, 0x7ddc6a, 0x2b8a3e},
    {sym_doc, 0x4fd1c5, 0x0b7285},     {sym_folder, 0xffd54f, 0xe08a00}, {sym_tv, 0xe879f9, 0x862e9c},
    {sym_radio, 0x5cc8ff, 0x1864ab},   {sym_record, 0xff6b6b, 0xb02020}, {sym_clock, 0x9c88ff, 0x4c3bb0},
    {sym_gear, 0xa9b8c8, 0x495867},
};
// Ordered by item id, as act in the menu uses it, not by position on the page.
const icon_desc kSetup[9] = {
    {sym_display, 0x74c0fc, 0x1c5fa8}, {sym_speaker, 0xffa64d, 0xd9480f}, {sym_chip, 0xa9b8c8, 0x495867},
    {sym_info, 0x66d9e8, 0x0c8599},    {sym_film, 0x6e8cff, 0x2a3fb8},    {sym_note, 0xffa64d, 0xd9480f},
    {sym_tv, 0xe879f9, 0x862e9c},      {sym_radio, 0x5cc8ff, 0x1864ab},   {sym_mic_rec, 0xff8787, 0xb02020},
};
const icon_desc kRecord[6] = {
    {sym_camera, 0x6e8cff, 0x2a3fb8},    {sym_note_rec, 0xffa64d, 0xd9480f}, {sym_tv_rec, 0xe879f9, 0x862e9c},
    {sym_radio_rec, 0x5cc8ff, 0x1864ab}, {sym_mic, 0xff8787, 0xb02020},     {sym_clock_rec, 0x9c88ff, 0x4c3bb0},
};
const icon_desc* const kPages[MENU_PAGES] = {kMain, kSetup, kRecord};
// Must match the lengths of the three arrays above: it limits both the painting loop and
// mainmenu_icon.
constexpr int kPageItems[MENU_PAGES] = {10, 9, 6};

// Returns a new pixbuf that the caller owns, or null when it cannot be allocated.
GdkPixbuf* to_pixbuf(const canvas& cv) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, cv.w, cv.h);
  if (!pb) return nullptr;
  guchar* d = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < cv.h; ++y)
    for (int x = 0; x < cv.w; ++x) {
      const double* p = &cv.px[(size_t(y) * cv.w + x) * 4];
      // Rows are stepped by the pixbuf's own stride, which may be longer than four bytes a pixel.
      guchar* o = d + y * stride + x * 4;
      for (int k = 0; k < 3; ++k) o[k] = guchar(std::lround(std::clamp(p[k], 0.0, 255.0)));
      o[3] = guchar(std::lround(std::clamp(p[3], 0.0, 1.0) * 255));
    }
  return pb;
}

// Lays a transparent layer onto the canvas, optionally as a flat tint.
void lay(canvas& dst, const canvas& layer, double dx, double dy, const colour* tint) {
  int ox = int(dx), oy = int(dy);
  for (int y = 0; y < layer.h; ++y)
    for (int x = 0; x < layer.w; ++x) {
      const double* p = &layer.px[(size_t(y) * layer.w + x) * 4];
      if (p[3] <= 0) continue;
      // The layer's alpha is passed on as the cover, so the colour itself is opaque here. With a
      // tint of alpha 0.35, a half-covered pixel adds 0.175.
      colour c = tint ? *tint : colour{p[0], p[1], p[2], 1.0};
      dst.blend(x + ox, y + oy, c, p[3]);
    }
}

// Paints from back to front: tile shadow, body, rim, gloss, symbol shadow, symbol. Each step
// blends over the ones before, so the order is part of the look.
GdkPixbuf* paint_icon(const icon_desc& d) {
  canvas cv(ICON_LARGE, ICON_LARGE);
  colour top = rgb(d.top), bottom = rgb(d.bottom);
  // Tile: a soft outer shadow, the gradient body, a darker rim, a gloss.
  pen shadow{cv, rgb(0, 0.35)};
  // The same size as the tile but one pixel right and three down, so it shows past the right and
  // lower edges.
  shadow.rrect(3, 5, 59, 59, 13);
  auto grad = [&](int, int y) {
    double t = std::clamp((y - 2) / 58.0, 0.0, 1.0);
    return colour{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t, 1};
  };
  cv.cover(2, 2, 61, 61, [](double px, double py) { return pen::in_rrect(px, py, 2, 2, 59, 59, 12); }, grad);
  // The rim is what lies in the tile's outline but not in one set in by 1.2 on each side, with the
  // corner radius reduced by the same 1.2.
  cv.cover(2, 2, 61, 61,
           [](double px, double py) {
             return pen::in_rrect(px, py, 2, 2, 59, 59, 12) && !pen::in_rrect(px, py, 3.2, 3.2, 56.6, 56.6, 10.8);
           },
           [](int, int) { return rgb(0, 0.3); });
  // The upper part of the tile less an ellipse centred at 32, 42. The light area therefore ends
  // near y 24.7 in the middle and comes further down at the sides.
  cv.cover(4, 4, 59, 30,
           [](double px, double py) {
             return pen::in_rrect(px, py, 4, 4, 55, 28, 10) && (px - 32) * (px - 32) / 900 + (py - 42) * (py - 42) / 300 > 1;
           },
           [](int, int) { return rgb(0xffffff, 0.22); });
  // Symbol with its shadow.
  canvas sym(ICON_LARGE, ICON_LARGE);
  // The symbol gets a canvas of its own because its cuts erase: drawn straight onto the tile they
  // would make holes in it, while here the tile shows through them.
  d.symbol(sym);
  colour dark = rgb(0, 0.35);
  lay(cv, sym, 1, 2, &dark);
  lay(cv, sym, 0, 0, nullptr);
  return to_pixbuf(cv);
}

// Indexed by page and item id. Each entry filled holds one reference, dropped in
// mainmenu_free_images.
GdkPixbuf* g_large[MENU_PAGES][MENU_MAX_ITEMS];
GdkPixbuf* g_small[MENU_PAGES][MENU_MAX_ITEMS];
// Also the sign that the images have been made, for mainmenu_make_images and
// mainmenu_images_loaded.
GdkPixbuf* g_highlight = nullptr;
GdkPixbuf* g_arrows[2] = {nullptr, nullptr};

GdkPixbuf* paint_highlight(int width) {
  canvas cv(width, 16);
  double w = width;
  cv.cover(0, 0, w, 16, [w](double px, double py) { return pen::in_rrect(px, py, 1, 0, w - 2, 16, 7); },
           [](int, int y) {
             double t = y / 15.0;
             return colour{255 - 40 * t, 214 - 60 * t, 92 - 70 * t, 1};
           });
  cv.cover(3, 1, w - 3, 7, [w](double px, double py) { return pen::in_rrect(px, py, 3, 1, w - 6, 6, 3); },
           [](int, int) { return rgb(0xffffff, 0.35); });
  return to_pixbuf(cv);
}

GdkPixbuf* paint_arrow(int right) {
  canvas cv(9, 15);
  pen p{cv, rgb(0xe8eef8)};
  if (right) p.poly({1, 1, 8.5, 7.5, 1, 14});
  else p.poly({8, 1, 0.5, 7.5, 8, 14});
  return to_pixbuf(cv);
}

}  // namespace

void mainmenu_make_images() {
  if (g_highlight) return;
  for (int page = 0; page < MENU_PAGES; ++page)
    for (int i = 0; i < kPageItems[page]; ++i) {
      g_large[page][i] = paint_icon(kPages[page][i]);
      // Scaled from the finished large icon, so a change to a symbol reaches both sizes; no large
      // icon means no small one.
      g_small[page][i] = g_large[page][i]
                             ? gdk_pixbuf_scale_simple(g_large[page][i], ICON_SMALL, ICON_SMALL, GDK_INTERP_HYPER)
                             : nullptr;
    }
  // Set after the icons, since a highlight that exists makes later calls return at once. The width
  // of 92 equals the pitch of the five-column grid.
  g_highlight = paint_highlight(92);
  g_arrows[0] = paint_arrow(0);
  g_arrows[1] = paint_arrow(1);
}

void mainmenu_free_images() {
  for (int page = 0; page < MENU_PAGES; ++page)
    for (int i = 0; i < MENU_MAX_ITEMS; ++i) {
      if (g_large[page][i]) g_object_unref(g_large[page][i]);
      if (g_small[page][i]) g_object_unref(g_small[page][i]);
      // Clearing the pointers prevents a second unref and, with the highlight cleared below, lets
      // the images be made again. Pointers lent out earlier must no longer be used unless their
      // holder took a reference.
      g_large[page][i] = g_small[page][i] = nullptr;
    }
  for (GdkPixbuf** p : {&g_highlight, &g_arrows[0], &g_arrows[1]})
    if (*p) {
      g_object_unref(*p);
      *p = nullptr;
    }
}

int mainmenu_images_loaded() { return g_highlight != nullptr ? 1 : 0; }

GdkPixbuf* mainmenu_icon(int page, int item, int small) {
  // The item is an id, not a position; -1 from an empty position gives null.
  if (page < 0 || page >= MENU_PAGES || item < 0 || item >= kPageItems[page]) return nullptr;
  return small ? g_small[page][item] : g_large[page][item];
}
GdkPixbuf* mainmenu_highlight() { return g_highlight; }
GdkPixbuf* mainmenu_arrow(int right) { return g_arrows[right ? 1 : 0]; }

void mainmenu_load_images() {
  mainmenu_make_images();
  // This also resets the selections, so saved ones have to be restored afterwards.
  mainmenu_set_layout(1);
}

// Images live as long as the process; the toolkit's tear-down leaves them.
void mainmenu_teardown_hook() {}
