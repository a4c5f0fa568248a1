// Page composition: placed pictures, bi-level and colour-segment images, watermark; the
// painting primitives and the 1-bit scalers.
#include <cstring>

#include "docview/engine/pagedoc.hpp"

namespace {

// Bits run from the high end of each byte: column 10 is bit 0x20 of byte 1. Neither bit helper
// checks bounds, so the caller must keep r and c inside the rows.
inline bool bit(uint8_t* const* rows, int r, int c) { return (rows[r][c >> 3] >> (7 - (c & 7))) & 1; }
// Ors the bit in and cannot clear one, so target rows must start out zeroed.
inline void set_bit(uint8_t** rows, int r, int c) { rows[r][c >> 3] |= static_cast<uint8_t>(0x80 >> (c & 7)); }

// Rounds to the nearest integer with an exact half going down: 5 / 10 gives 0, 6 / 10 gives 1. The
// callers pass p >= 0 and q > 0.
int rround(long p, long q) {
  long v = p / q;
  if (p % q > q / 2) ++v;
  return static_cast<int>(v);
}

// Near-white counts as white: 250 and up in all three channels. The test is the same for each
// channel, so the byte order does not matter here.
bool is_white(const uint8_t* c) { return c[0] > 249 && c[1] > 249 && c[2] > 249; }

// The draw box in page coordinates (the inverse turn of the screen box).
void draw_box_page(const pagedoc_t* doc, int* x0, int* y0, int* x1, int* y1) {
  *x0 = -0x3FFFFFFF; *y0 = -0x3FFFFFFF; *x1 = 0x3FFFFFFF; *y1 = 0x3FFFFFFF;
  // The starting box is larger than a page can be and is narrowed in place. Its limits lie near
  // half the int range, which leaves room to subtract an offset from them.
  pagedoc_clip_box(doc, x0, y0, x1, y1);
}

// A zeroed row table of h rows of row_bytes each (rows in one block after the table).
uint8_t** new_rows(int h, int row_bytes) {
  if (h < 1 || row_bytes < 1) return nullptr;
  // Summed in 64 bits so that a huge h * row_bytes meets the limit below instead of wrapping to a
  // small block. The limit also keeps the total within a signed 32-bit long.
  uint64_t total = static_cast<uint64_t>(h) * sizeof(uint8_t*) + static_cast<uint64_t>(h) * row_bytes;
  if (total > 0x7FFFFF00u) return nullptr;
  auto* block = static_cast<uint8_t*>(pagedoc_alloc(static_cast<long>(total)));
  if (!block) return nullptr;
  auto** rows = reinterpret_cast<uint8_t**>(block);
  uint8_t* bits = block + static_cast<size_t>(h) * sizeof(uint8_t*);
  for (int r = 0; r < h; ++r) rows[r] = bits + static_cast<size_t>(r) * row_bytes;
  return rows;
}

}  // namespace

// For tables built by new_rows, such as the result of pagedoc_scale_bilevel: their bits lie in the
// same block as the table, so one free returns both.
void pagedoc_free_rows(uint8_t** rows) {
  if (rows) pagedoc_free(rows);
}

// Converts a length in dots to pixels, with 72 pixels to the inch at zoom 100: 300 dots at 300 dpi
// give 100 * 300 * 72 / 100 / 300 = 72. The product is taken in 64 bits because it can exceed int;
// fractions are cut off.
int pagedoc_scale(int zoom, int v, int dpi) {
  if (dpi < 1) dpi = 1;
  return static_cast<int>((static_cast<int64_t>(zoom) * v * 72 / 100) / dpi);
}

// A page stored with 0 dots per inch takes the document's resolution: every
// scale of that page would divide by 0 (a crash, on a damaged or hand-made
// file).
int pagedoc_page_dpi(const pagedoc_t* doc, int page) {
  // The range test comes before the lookup because callers may pass loaded_page, which is -1 until
  // a page is loaded.
  if (doc->page_dpi && page >= 0 && page < doc->page_count && doc->page_dpi[page]) return doc->page_dpi[page];
  return doc->version_dpi > 0 ? doc->version_dpi : 72;
}

// Both corners are inclusive. The colour arrives blue first, the order of the palette bytes,
// whereas pagedoc_rgb565 takes red first.
int pagedoc_fill_box(pagedoc_t* doc, uint8_t* pixels, int x0, int y0, int x1, int y1, int blue, int green, int red) {
  if (!doc || !pixels) return 0;
  int dx0, dy0, dx1, dy1;
  draw_box_page(doc, &dx0, &dy0, &dx1, &dy1);
  // Clipping first keeps the loops to the drawable part. A box wholly outside ends up with x1 < x0
  // or y1 < y0, paints nothing and still returns 1.
  if (x0 < dx0) x0 = dx0;
  if (y0 < dy0) y0 = dy0;
  if (x1 > dx1) x1 = dx1;
  if (y1 > dy1) y1 = dy1;
  const uint16_t v = pagedoc_rgb565(red, green, blue);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) pagedoc_put_pixel(doc, pixels, x, y, v);
  return 1;
}

// The plot callback given to the JPEG decoder. Each channel is replaced only by a darker value, so
// the white parts of a picture leave what is already on the page.
int pagedoc_plot_darken(pagedoc_t* doc, uint8_t* pixels, int red, int green, int blue, int x, int y, int dx, int dy) {
  if (!doc) return 0;
  uint16_t cur;
  // A point that cannot be read back is passed over and still reported as done.
  if (!pagedoc_get_pixel(doc, pixels, x + dx, y + dy, &cur)) return 1;
  unsigned v = cur;
  // The stored channel is widened to 8 bits with zero low bits before comparing. Over a stored red
  // of 248, an incoming 100 is kept as 96, while 255 is not lower and changes nothing.
  if (red < static_cast<int>(cur >> 8 & 0xF8)) v = (v & 0x07FF) | ((red & 0xF8) << 8);
  if (green < static_cast<int>((cur & 0x7E0) >> 3)) v = (v & 0xF81F) | ((green & 0xFC) << 3);
  if (blue < static_cast<int>((cur & 0x1F) << 3)) v = (v & 0xFFE0) | ((blue & 0xFF) >> 3);
  pagedoc_put_pixel(doc, pixels, x + dx, y + dy, static_cast<uint16_t>(v));
  return 1;
}

// Paints scaled rows with the first two palette entries, entry 0 for clear bits and entry 1 for
// set bits. It reads six palette bytes unchecked, so the caller must make sure that two colours
// exist.
int pagedoc_draw_mask(pagedoc_t* doc, int, uint8_t* pixels, uint8_t** rows, int width, int height, int x, int y,
                      const uint8_t* palette) {
  if (!doc) return 0;
  // With a near-white entry 0 the clear pixels are left alone, so pictures painted earlier show
  // through the gaps.
  const bool only_set = is_white(palette);
  const uint16_t clear = pagedoc_rgb565(palette[2], palette[1], palette[0]);
  const uint16_t set = pagedoc_rgb565(palette[5], palette[4], palette[3]);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      if (bit(rows, r, c)) pagedoc_put_pixel(doc, pixels, x + c, y + r, set);
      else if (!only_set) pagedoc_put_pixel(doc, pixels, x + c, y + r, clear);
    }
  return 1;
}

// Returns 0 for all clear, 1 for all set, 2 for mixed and -1 without rows or colours. Compose uses
// 0 and 1 directly as the palette index of a plain fill, which saves scaling the picture.
int pagedoc_bilevel_uniform(const pagedoc_object_t* o) {
  if (!o->rows || !o->colours) return -1;
  bool any_set = false, any_clear = false;
  for (int r = 0; r < o->height; ++r)
    for (int c = 0; c < o->width; ++c) {
      if (bit(o->rows, r, c)) any_set = true;
      else any_clear = true;
      // One pixel of each kind settles the answer, so a mixed picture is seldom read to its end.
      if (any_set && any_clear) return 2;
    }
  return any_set ? 1 : 0;
}

// Scales the object to tw by th but returns only the part c0..c1, r0..r1, both ends inclusive and
// in target pixels. The caller frees the result with pagedoc_free_rows; null means bad sizes or no
// memory, and then out_w and out_h may be unset.
uint8_t** pagedoc_scale_bilevel(const pagedoc_object_t* o, int tw, int th, int c0, int r0, int c1, int r1,
                                int* out_w, int* out_h) {
  const int w = o->width, h = o->height;
  if (!o->rows || w < 1 || h < 1 || tw < 1 || th < 1 || c1 < c0 || r1 < r0) return nullptr;
  const int a = c1 - c0 + 1, b = r1 - r0 + 1;
  // The byte count is the part's width rounded up: 9 columns give (8 + 8) / 8 = 2 bytes.
  uint8_t** out = new_rows(b, (c1 - c0 + 8) / 8);
  if (!out) return nullptr;
  *out_w = a;
  *out_h = b;
  // Enlarging walks the target pixels and looks up the source pixel of each, so no target pixel is
  // left as a hole between copies.
  if (tw > w) {
    const int n = (tw > th ? tw : th) + 10;
    auto* table = static_cast<int*>(pagedoc_calloc(n, sizeof(int)));
    if (!table) { pagedoc_free_rows(out); return nullptr; }
    // One table serves both axes, with its ratio taken from the longer target side. This relies on
    // width and height being scaled alike, as compose does.
    const long num = tw > th ? w : h, den = tw > th ? tw : th;
    for (int i = 0; i < n; ++i) table[i] = rround(i * num, den);
    for (int i = r0; i <= r1 && i < n; ++i) {
      const int sr = table[i];
      // Rounding can land one past the last source line: for 100 lines enlarged to 300, target 299
      // gives 29900 / 300, rounded up to 100. Such a line is not read.
      if (sr >= h) continue;
      for (int j = c0; j <= c1 && j < n; ++j) {
        const int sc = table[j];
        if (sc < w && bit(o->rows, sr, sc)) set_bit(out, i - r0, j - c0);
      }
    }
    pagedoc_free(table);
    return out;
  }
  // Reducing: every set source pixel sets the target pixel it maps to, so thin lines stay.
  // A part holds exactly the pixels of the same part of the whole picture, so a view drawn
  // in strips equals one drawn at once.
  const bool by_width = h < w;
  const int n = (by_width ? w : h) + 10;
  // Again one ratio, from the longer source side, serves rows and columns. The table now runs the
  // other way, from source position to target position.
  const long p = by_width ? w : h, q = by_width ? tw : th;
  auto* table = static_cast<int*>(pagedoc_calloc(n, sizeof(int)));
  if (!table) { pagedoc_free_rows(out); return nullptr; }
  // For 300 source pixels reduced to 100, positions 2, 3 and 4 all map to target 1, and a set bit
  // in one of them is enough to set it.
  for (int i = 0; i < n; ++i) table[i] = rround(i * q, p);
  const int col_cap = rround(static_cast<long>(tw) * p, q) < w - 1 ? rround(static_cast<long>(tw) * p, q) : w - 1;
  const int row_cap = rround(static_cast<long>(th) * p, q) < h - 1 ? rround(static_cast<long>(th) * p, q) : h - 1;
  auto range = [&](int lo_t, int hi_t, int cap, int* lo, int* hi) {
    // Inverts the mapping to find the source span that can reach the wanted targets. The slack of
    // a few positions at each end absorbs rounding; the tests on tr and tc in the loops then
    // decide exactly.
    long l = (static_cast<long>(lo_t) - 2) * p / q - 1, u = (static_cast<long>(hi_t) + 3) * p / q + 1;
    *lo = l < 0 ? 0 : static_cast<int>(l);
    *hi = u > cap ? cap : static_cast<int>(u);
  };
  int i0, i1, j0, j1;
  range(r0, r1, row_cap, &i0, &i1);
  range(c0, c1, col_cap, &j0, &j1);
  for (int i = i0; i <= i1; ++i) {
    // Positions rounded past the end fold onto the last target row: of 300 reduced to 100, source
    // 299 maps to 100 and becomes 99.
    int tr = table[i] > th - 1 ? th - 1 : table[i];
    if (tr < r0 || tr > r1) continue;
    const uint8_t* row = o->rows[i];
    for (int j = j0; j <= j1; ++j) {
      if (!((row[j >> 3] >> (7 - (j & 7))) & 1)) continue;
      int tc = table[j] > tw - 1 ? tw - 1 : table[j];
      if (tc < c0 || tc > c1) continue;
      set_bit(out, tr - r0, tc - c0);
    }
  }
  pagedoc_free(table);
  return out;
}

namespace {

// Start and end maps of run scaling over n source positions onto t targets.
bool run_maps(int n, int t, int step, int A, int B, int** S, int** E) {
  *S = static_cast<int*>(pagedoc_calloc(n + 1, sizeof(int)));
  *E = static_cast<int*>(pagedoc_calloc(n + 1, sizeof(int)));
  if (!*S || !*E) {
    if (*S) pagedoc_free(*S);
    if (*E) pagedoc_free(*E);
    return false;
  }
  // step is thousandths of a target pixel per source pixel, and A and B are the remainders above
  // which a start or an end rounds up. With step 2500 and A = B = 500, source positions 1 and 2
  // map to 2 and 5. The clamp keeps both maps inside the target.
  for (int i = 0; i <= n; ++i) {
    long v = static_cast<long>(i) * step;
    int s = static_cast<int>(v / 1000) + (v % 1000 > A ? 1 : 0);
    int e = static_cast<int>(v / 1000) + (v % 1000 > B ? 1 : 0);
    (*S)[i] = s > t - 1 ? t - 1 : s;
    (*E)[i] = e > t - 1 ? t - 1 : e;
  }
  // From here the caller owns both maps and must free them.
  return true;
}

}  // namespace

// Stretches the vertical runs of set bits, column by column, from sh rows to th rows. target must
// be zeroed and at least columns wide. Returns 1, also when there is nothing to scale, or -1 when
// memory runs out.
int pagedoc_scale_runs_vertical(uint8_t** target, uint8_t** source, int columns, int th, int sh, int step, int A,
                                int B) {
  if (th < 1 || sh < 1) return 1;
  int *S, *E;
  if (!run_maps(sh, th, step, A, B, &S, &E)) return -1;
  for (int c = 0; c < columns; ++c) {
    int i = 0;
    while (i < sh) {
      if (!bit(source, i, c)) { ++i; continue; }
      int k = i;
      while (k + 1 < sh && bit(source, k + 1, c)) ++k;
      // step is cut to whole thousandths, so a run touching the last source row is drawn to the
      // last target row explicitly. From 3 rows to 10, step is 3333 and E[2] would be only 7, not
      // 9.
      int from = S[i], to = k == sh - 1 ? th - 1 : E[k];
      if (to < from) to = from;  // a run never vanishes
      for (int r = from; r <= to; ++r) set_bit(target, r, c);
      i = k + 1;
    }
  }
  pagedoc_free(S);
  pagedoc_free(E);
  return 1;
}

// Scales in two passes: runs are stretched sideways into mid, which has the source height and the
// target width, and mid is then stretched downwards into dst_rows. The mask keeps its own rows;
// only mid is released here.
int pagedoc_scale_mask_runs(pagedoc_mask_t* m, int A, int B, int) {
  const int sw = m->src_width, sh = m->src_height, tw = m->dst_width, th = m->dst_height;
  if (sw < 1 || sh < 1 || tw < 1 || th < 1 || !m->src_rows || !m->dst_rows) return 1;
  uint8_t** mid = new_rows(sh, (tw + 7) / 8);
  if (!mid) return -1;
  int *S, *E;
  if (!run_maps(sw, tw, static_cast<int>(static_cast<long>(tw) * 1000 / sw), A, B, &S, &E)) {
    pagedoc_free_rows(mid);
    return -1;
  }
  for (int r = 0; r < sh; ++r) {
    int i = 0;
    while (i < sw) {
      if (!bit(m->src_rows, r, i)) { ++i; continue; }
      int k = i;
      while (k + 1 < sw && bit(m->src_rows, r, k + 1)) ++k;
      int from = S[i], to = k == sw - 1 ? tw - 1 : E[k];
      if (to < from) to = from;
      for (int c = from; c <= to; ++c) set_bit(mid, r, c);
      i = k + 1;
    }
  }
  pagedoc_free(S);
  pagedoc_free(E);
  int rc = pagedoc_scale_runs_vertical(m->dst_rows, mid, tw, th, sh, static_cast<int>(static_cast<long>(th) * 1000 / sh),
                                       A, B);
  pagedoc_free_rows(mid);
  return rc;
}

// Takes the mask by value, so the caller's copy still holds the old pointers and must not be used
// again. Separate bit blocks are optional: paint_watermark leaves them null because new_rows keeps
// the bits with the table.
int pagedoc_release_mask(pagedoc_mask_t m) {
  if (m.src_rows) {
    pagedoc_free(m.src_rows);
    if (m.src_bits) pagedoc_free(m.src_bits);
  }
  if (m.dst_rows) {
    pagedoc_free(m.dst_rows);
    if (m.dst_bits) pagedoc_free(m.dst_bits);
  }
  return 1;
}

namespace {

void paint_segments(pagedoc_t* doc, uint8_t* pixels, const pagedoc_object_t* o, const pagedoc_placement_t& pl,
                    uint8_t** M, int ow, int oh, int cx0, int cy0, int zoom, int dpi) {
  const uint8_t* pal = o->colours;
  const int pal_count = o->colour_count;
  // Without a palette or header there is nothing to paint with, and a
  // segment whose colour index is at or past the palette's count is skipped:
  // its colour would be read from past the palette's end.
  if (!pal || pal_count < 1 || !o->header) return;
  // The same scaling as pagedoc_scale, with the two divisions joined.
  auto s3 = [&](int v) { return static_cast<int>(static_cast<int64_t>(zoom) * v * 72 / (static_cast<int64_t>(dpi) * 100)); };
  const int OX = s3(pl.x0), OY = s3(pl.y0);
  auto m = [&](int r, int c) { return bit(M, r, c); };
  // Palette entries are three bytes, blue first.
  auto colour = [&](int k) { return pagedoc_rgb565(pal[3 * k + 2], pal[3 * k + 1], pal[3 * k]); };
  int bx0, by0, bx1, by1;
  draw_box_page(doc, &bx0, &by0, &bx1, &by1);
  // Painting order matters: background in colour 0, then the segments, then the set mask pixels in
  // the last colour on top of both.
  if (!is_white(pal))
    for (int r = 0; r < oh; ++r)
      for (int c = 0; c < ow; ++c) pagedoc_put_pixel(doc, pixels, cx0 + c, cy0 + r, colour(0));
  const int segs = pagedoc_le16(o->header);
  for (int k = 0; k < segs; ++k) {
    // Records are 10 bytes, starting 4 bytes into the header: colour index, then left, top, right
    // and bottom in the object's own dots, 16 bits each.
    const uint8_t* s = o->header + 4 + 10 * k;
    const int idx = pagedoc_le16(s);
    if (idx >= pal_count) continue;  // a colour the palette does not have
    int sx0 = s3(pagedoc_le16(s + 2)), sy0 = s3(pagedoc_le16(s + 4));
    int sx1 = s3(pagedoc_le16(s + 6)), sy1 = s3(pagedoc_le16(s + 8));
    // The mask row through the segment's middle. M begins at page point (cx0, cy0), hence the
    // shift.
    int r = OY + (sy0 + sy1) / 2 - cy0;
    if (0 < r && r < oh - 1) {
      int c = OX + sx0 - cx0 - 1;
      // If the pixel just outside the edge is clear but the next one out is set, the segment grows
      // by one to close that gap. The bounds on c keep both neighbours inside M.
      if (0 < c && c < ow - 1 && !m(r, c) && m(r, c - 1)) --sx0;
      c = OX + sx1 - cx0 + 1;
      if (0 < c && c < ow - 1 && !m(r, c) && m(r, c + 1)) ++sx1;
    }
    // The same gap test for top and bottom, along the middle column of the segment as just
    // widened.
    int c = OX + (sx0 + sx1) / 2 - cx0;
    if (0 < c && c < ow - 1) {
      int rr = OY + sy0 - cy0 - 1;
      if (0 < rr && rr < oh - 1 && !m(rr, c) && m(rr - 1, c)) --sy0;
      rr = OY + sy1 - cy0 + 1;
      if (0 < rr && rr < oh - 1 && !m(rr, c) && m(rr + 1, c)) ++sy1;
    }
    const uint16_t v = colour(idx);
    int y0 = OY + sy0, y1 = OY + sy1, x0 = OX + sx0, x1 = OX + sx1;
    // Segments cover the whole object, not just the visible part, so they are cut to the draw box
    // here.
    if (y0 < by0) y0 = by0;
    if (y1 > by1) y1 = by1;
    if (x0 < bx0) x0 = bx0;
    if (x1 > bx1) x1 = bx1;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) pagedoc_put_pixel(doc, pixels, x, y, v);
  }
  const int fi = pal_count - 1;
  const uint16_t F = colour(fi);
  for (int r = 0; r < oh; ++r)
    for (int cc = 0; cc < ow; ++cc)
      if (m(r, cc)) pagedoc_put_pixel(doc, pixels, cx0 + cc, cy0 + r, F);
  if (doc->rotation == 0) return;
  const int Fr = pal[3 * fi + 2], Fg = pal[3 * fi + 1], Fb = pal[3 * fi];
  // On a turned page, clear pixels lying between diagonal strokes are blended to soften the steps.
  // The neighbours are read from M, not from the page, so one blended pixel does not trigger
  // another.
  for (int r = 2; r <= oh - 2; ++r)
    for (int cc = 2; cc <= ow - 2; ++cc) {
      if (m(r, cc) || m(r, cc - 1) || m(r, cc + 1)) continue;
      const bool ul = m(r - 1, cc - 1), ur = m(r - 1, cc + 1), up = m(r - 1, cc);
      const bool ll = r + 1 < oh && m(r + 1, cc - 1), lr = r + 1 < oh && m(r + 1, cc + 1), lo = r + 1 < oh && m(r + 1, cc);
      if (!((ul && lr) || (ur && ll) || (ur && lo) || (ul && lo) || (ll && up) || (lr && up))) continue;
      uint16_t cur;
      if (!pagedoc_get_pixel(doc, pixels, cx0 + cc, cy0 + r, &cur)) continue;
      // Half ink, half page, reduced to the channel's width in one shift. The largest red is (255
      // + 248) >> 4 = 31, which still fits 5 bits.
      unsigned red = (Fr + ((cur >> 11) & 0x1F) * 8) >> 4;
      unsigned green = (Fg + ((cur >> 5) & 0x3F) * 4) >> 3;
      unsigned blue = (Fb + (cur & 0x1F) * 8) >> 4;
      pagedoc_put_pixel(doc, pixels, cx0 + cc, cy0 + r, static_cast<uint16_t>((red << 11) | (green << 5) | blue));
    }
}

int paint_watermark(pagedoc_t* doc, uint8_t* pixels, int zoom) {
  const int w = static_cast<int>(doc->wm_width), h = static_cast<int>(doc->wm_height);
  if (!doc->wm_picture || w < 1 || h < 1) return 1;
  // wm_scale 90 means natural size at zoom 100: a width of 200 at zoom 50 becomes 90 * 200 / 90 *
  // 50 / 100 = 100.
  int64_t tw64 = static_cast<int64_t>(doc->wm_scale) * w / 90 * zoom / 100;
  int64_t th64 = static_cast<int64_t>(doc->wm_scale) * h / 90 * zoom / 100;
  if (tw64 < 1) tw64 = 1;
  if (th64 < 1) th64 = 1;
  // A size no pool could hold fails like any allocation, before int arithmetic overflows.
  if (tw64 > 0x3FFFFFFF || th64 > 0x3FFFFFFF) return -1;
  const int tw = static_cast<int>(tw64), th = static_cast<int>(th64);
  pagedoc_mask_t m{};
  m.src_width = w;
  m.src_height = h;
  m.dst_width = tw;
  m.dst_height = th;
  m.src_row_bytes = (w + 7) / 8;
  m.dst_row_bytes = (tw + 7) / 8;
  m.src_rows = new_rows(h, m.src_row_bytes);
  m.dst_rows = new_rows(th, m.dst_row_bytes);
  if (!m.src_rows || !m.dst_rows) {
    // Either table may be null here; the release skips the one that is missing.
    pagedoc_release_mask(m);
    return -1;
  }
  const uint8_t* cells = doc->wm_picture + 16;
  // The stored picture has one byte per cell, and only the value 1 counts as ink.
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      if (cells[static_cast<size_t>(r) * w + c] == 1) set_bit(m.src_rows, r, c);
  if (pagedoc_scale_mask_runs(&m, 500, 500, 0) < 0) {
    pagedoc_release_mask(m);
    return -1;
  }
  // The margin follows the zoom, 10 pixels at zoom 100. Positions 1, 2, 4 and 5 are the corners, 3
  // is the centre, and other values leave the mark at the top left without a margin.
  const int margin = zoom / 10, W = doc->page_w, H = doc->page_h;
  int left = 0, top = 0;
  switch (doc->wm_position) {
    case 1: left = margin; top = margin; break;
    case 2: left = W - tw - margin; top = margin; break;
    case 3: left = W / 2 - tw / 2; top = H / 2 - th / 2; break;
    case 4: left = margin; top = H - th - margin; break;
    case 5: left = W - tw - margin; top = H - th - margin; break;
    default: break;
  }
  int bx0, by0, bx1, by1;
  draw_box_page(doc, &bx0, &by0, &bx1, &by1);
  const int r0 = by0 - top > 0 ? by0 - top : 0, r1 = by1 - top < th - 1 ? by1 - top : th - 1;
  const int c0 = bx0 - left > 0 ? bx0 - left : 0, c1 = bx1 - left < tw - 1 ? bx1 - left : tw - 1;
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c)
      if (bit(m.dst_rows, r, c)) pagedoc_put_pixel(doc, pixels, left + c, top + r, 0xCFFF);
  pagedoc_release_mask(m);
  return 1;
}

}  // namespace

namespace {
// The row table compose makes for an object that has none: h rows of
// (w + 7) / 8 bytes cut in order from the object's data when that small
// picture is stored packed (at most 100 bytes), else from what
// pagedoc_decode_bilevel unpacks. Lent to the object while it is painted.
struct unpacked_rows {
  pagedoc_object_t* object = nullptr;
  uint8_t* bits = nullptr;  // unpacked by JBIG-KIT (null for a packed picture)
  uint8_t** table = nullptr;
  // 1 with the table on the object; 0 when the data cannot be unpacked (the
  // object is skipped); -1 when the table cannot be allocated.
  int make(pagedoc_t* doc, pagedoc_object_t* o) {
    const long row_bytes = (o->width + 7) / 8, h = o->height;
    // Returning 0 here makes compose pass over an object with no size or no data.
    if (row_bytes < 1 || h < 1 || !o->data || o->size <= 0) return 0;
    const uint8_t* from = nullptr;
    // 40 by 20 pixels take 5 * 20 = 100 bytes and are read as packed; 41 by 20 take 120 and go
    // through the decoder.
    if (row_bytes * h <= 100) {
      // A packed picture shorter than its rows cannot be cut into them.
      if (o->size < row_bytes * h) return 0;
      from = o->data;
    } else {
      bits = pagedoc_decode_bilevel(doc, o->data, static_cast<uint32_t>(o->size), o->width, o->height);
      if (!bits) return 0;
      from = bits;
    }
    table = static_cast<uint8_t**>(pagedoc_alloc(h * static_cast<long>(sizeof(uint8_t*))));
    if (!table) return -1;
    for (long r = 0; r < h; ++r) table[r] = const_cast<uint8_t*>(from) + r * row_bytes;
    object = o;
    o->rows = table;
    return 1;
  }
  // Takes the lent table off the object before freeing it, or the next paint would find rows that
  // point to released memory.
  ~unpacked_rows() {
    if (object) object->rows = nullptr;
    if (table) pagedoc_free(table);
    if (bits) pagedoc_free(bits);
  }
};
}  // namespace

int pagedoc_compose_page(pagedoc_t* doc, int, uint8_t* pixels, int watermark_mode) {
  if (!doc) return 0;
  const int z = doc->zoom < 6 ? 6 : doc->zoom;
  const int dpi = pagedoc_page_dpi(doc, doc->loaded_page);
  // JPEG pictures are painted in the first pass and all other objects in the second, so text and
  // masks end up above the photographs.
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < doc->placement_count; ++k) {
      const pagedoc_placement_t& pl = doc->placements[k];
      if (pl.first >= doc->object_count) continue;
      pagedoc_object_t* o = &doc->objects[pl.first];
      if (o->type == PAGEDOC_OBJ_NOT_LOADED) continue;
      const bool jpeg = o->type == PAGEDOC_OBJ_JPEG;
      if ((pass == 0) != jpeg) continue;
      const int X0 = pagedoc_scale(z, pl.x0, dpi), Y0 = pagedoc_scale(z, pl.y0, dpi);
      const int tw = pagedoc_scale(z, o->width, dpi), th = pagedoc_scale(z, o->height, dpi);
      // Corners are inclusive, hence the - 1.
      int X1 = X0 + tw - 1, Y1 = Y0 + th - 1;
      if (X1 < X0) X1 = X0;
      if (Y1 < Y0) Y1 = Y0;
      if (!pagedoc_box_visible(doc, X0, Y0, X1, Y1) || tw < 1 || th < 1) continue;
      int cx0 = X0, cy0 = Y0, cx1 = X1, cy1 = Y1;
      pagedoc_clip_box(doc, &cx0, &cy0, &cx1, &cy1);
      if (cx1 < cx0 || cy1 < cy0) continue;
      if (jpeg) {
        // The decoder gets the full scaled size, then the visible part relative to the picture,
        // then the page point where that part begins.
        if (o->data && o->size > 0)
          pagedoc_decode_jpeg_scaled(doc, o->data, static_cast<uint32_t>(o->size), tw, th, cx0 - X0, cy0 - Y0,
                                     cx1 - X0, cy1 - Y0, cx0, cy0, pixels, pagedoc_plot_darken);
        continue;
      }
      // An object the loader left without rows gets a table here, cut from its
      // packed picture (small ones) or from the picture JBIG-KIT unpacks; the
      // table and the unpacked bytes go once the object is painted.
      unpacked_rows own;
      if (!o->rows) {
        const int got = own.make(doc, o);
        if (got < 0) return -1;
        if (got == 0) continue;
      }
      if (o->type == PAGEDOC_OBJ_BILEVEL) {
        int u = pagedoc_bilevel_uniform(o);
        if (u < 0) continue;
        // u doubles as the palette index. A pure white fill is left out so that it does not cover
        // pictures from the first pass.
        if (u == 0 || u == 1) {
          const uint8_t* c = o->colours + 3 * u;
          if (!(c[0] == 255 && c[1] == 255 && c[2] == 255)) pagedoc_fill_box(doc, pixels, cx0, cy0, cx1, cy1, c[0], c[1], c[2]);
          continue;
        }
      }
      // A two-colour painting reads six palette bytes: an object with fewer
      // than two colours (a damaged palette image) is not painted rather than
      // read past its palette.
      if (o->type != PAGEDOC_OBJ_SEGMENTS && (!o->colours || o->colour_count < 2)) continue;
      int ow = 0, oh = 0;
      uint8_t** M = pagedoc_scale_bilevel(o, tw, th, cx0 - X0, cy0 - Y0, cx1 - X0, cy1 - Y0, &ow, &oh);
      if (!M) continue;
      if (o->type == PAGEDOC_OBJ_SEGMENTS) paint_segments(doc, pixels, o, pl, M, ow, oh, cx0, cy0, z, dpi);
      else pagedoc_draw_mask(doc, 0, pixels, M, ow, oh, cx0, cy0, o->colours);
      pagedoc_free_rows(M);
    }
  }
  // The watermark comes last so that it lies over the finished page.
  if (watermark_mode <= 1 && doc->flags[6] == 1) {
    if (paint_watermark(doc, pixels, z) < 0) return -1;
  }
  return 1;
}
