// Page rendering pipeline: views, scroll reuse, cartoon crops, coordinates.
#include <cstdio>
#include <cstring>

#include "docview/engine/pagedoc.hpp"

int pagedoc_read_page_block(pagedoc_t* doc, int page, uint8_t** out, uint32_t* out_len);

namespace {

void report(pagedoc_t* doc, int v) {
  if (doc->progress) doc->progress(v);
}
bool cancelled(pagedoc_t* doc) { return doc->cancel && doc->cancel() == 1; }

// Turns a page position into a screen position; any rotation other than 0 and 1 is handled as 2.
// On a page of 600 by 800, the point (10, 20) goes to (779, 10) in rotation 1 and to (20, 589) in
// rotation 2.
inline void to_screen(const pagedoc_t* doc, int px, int py, int* sx, int* sy) {
  switch (doc->rotation) {
    case 0: *sx = px; *sy = py; break;
    case 1: *sx = doc->page_h - 1 - py; *sy = px; break;
    default: *sx = py; *sy = doc->page_w - 1 - px; break;
  }
}

}  // namespace

// Ends work on the document after an error or a cancel: the code goes out through the progress
// callback, the file is closed and the pool is released. Setting the file to -1 keeps a second
// failure from closing it again and makes pagedoc_page_region_count refuse the document.
void pagedoc_fail(pagedoc_t* doc, int code) {
  if (doc->progress) doc->progress(code);
  if (doc->file >= 0) pagedoc_fclose(doc->file);
  doc->file = -1;
  pagedoc_pool_release();
}

// Writes one 16-bit pixel, low byte first, at a position in page coordinates. Positions outside
// the draw box are dropped, which confines a scroll repaint to its strip.
void pagedoc_put_pixel(pagedoc_t* doc, uint8_t* pixels, int px, int py, uint16_t value) {
  int sx, sy;
  to_screen(doc, px, py, &sx, &sy);
  if (sx < doc->draw_x0 || sx > doc->draw_x1 || sy < doc->draw_y0 || sy > doc->draw_y1) return;
  int cx = sx - doc->view_x0, cy = sy - doc->view_y0;
  // The draw box can reach past the view: a reflow scroll in a view of 400 rows from 399 up to 1
  // sets its last row to 404, while the view ends at 400. This test keeps such rows out of the
  // buffer.
  if (cx < 0 || cy < 0 || cx >= doc->view_w || cy >= doc->view_h) return;
  uint8_t* p = pixels + static_cast<size_t>(cy) * doc->stride + static_cast<size_t>(cx) * 2;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

// Counterpart of pagedoc_put_pixel with the same limits; outside them it gives false and leaves
// the value untouched.
bool pagedoc_get_pixel(const pagedoc_t* doc, const uint8_t* pixels, int px, int py, uint16_t* value) {
  int sx, sy;
  to_screen(doc, px, py, &sx, &sy);
  if (sx < doc->draw_x0 || sx > doc->draw_x1 || sy < doc->draw_y0 || sy > doc->draw_y1) return false;
  int cx = sx - doc->view_x0, cy = sy - doc->view_y0;
  if (cx < 0 || cy < 0 || cx >= doc->view_w || cy >= doc->view_h) return false;
  const uint8_t* p = pixels + static_cast<size_t>(cy) * doc->stride + static_cast<size_t>(cx) * 2;
  *value = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return true;
}

// Turns an inclusive box and swaps its corners so that the first stays the smaller one. In
// rotation 1 with H 800, columns 10 to 19 and rows 20 to 39 become columns 760 to 779 and rows 10
// to 19. Every other rotation is taken as 2, so callers leave the function out for an upright
// page.
void pagedoc_rotate_box(int W, int H, int* x0, int* y0, int* x1, int* y1, int rotation) {
  int a = *x0, b = *y0, c = *x1, d = *y1;
  if (rotation == 1) {
    *x0 = H - 1 - d; *y0 = a; *x1 = H - 1 - b; *y1 = c;
  } else {
    *x0 = b; *y0 = W - 1 - c; *x1 = d; *y1 = W - 1 - a;
  }
}

// Takes a box in page coordinates and compares it with the draw box on the screen. Both are
// inclusive, so sharing a single row or column counts as visible.
int pagedoc_box_visible(const pagedoc_t* doc, int x0, int y0, int x1, int y1) {
  if (doc->rotation != 0) pagedoc_rotate_box(doc->page_w, doc->page_h, &x0, &y0, &x1, &y1, doc->rotation);
  if (x1 < doc->draw_x0 || x0 > doc->draw_x1 || y0 > doc->draw_y1 || y1 < doc->draw_y0) return 0;
  return 1;
}

// Cuts a page box down to the draw box by turning it to the screen, clipping it there and turning
// it back. The result is 1 even if nothing is left; the box then comes back inverted, with a first
// side greater than its second.
int pagedoc_clip_box(const pagedoc_t* doc, int* x0, int* y0, int* x1, int* y1) {
  int a = *x0, b = *y0, c = *x1, d = *y1;
  const int rot = doc->rotation;
  if (rot != 0) pagedoc_rotate_box(doc->page_w, doc->page_h, &a, &b, &c, &d, rot);
  if (a < doc->draw_x0) a = doc->draw_x0;
  if (c > doc->draw_x1) c = doc->draw_x1;
  if (b < doc->draw_y0) b = doc->draw_y0;
  if (d > doc->draw_y1) d = doc->draw_y1;
  if (rot == 0) {
    *x0 = a; *y0 = b; *x1 = c; *y1 = d;
  } else if (rot == 1) {
    // screen (sx, sy) = (H - 1 - py, px)
    *x0 = b; *x1 = d; *y0 = doc->page_h - 1 - c; *y1 = doc->page_h - 1 - a;
  } else {
    // screen (sx, sy) = (py, W - 1 - px)
    *x0 = doc->page_w - 1 - d; *x1 = doc->page_w - 1 - b; *y0 = a; *y1 = c;
  }
  return 1;
}

// Moves the picture inside its own buffer and fills the uncovered band with white. Positive values
// mean that the view went right or down, so the content moves left or up. One axis is handled per
// call, dx before dy. Gives 1 when moved, 0 when nothing would remain or both are zero, and -1
// when memory runs out.
int pagedoc_shift_bitmap(int dx, int dy, pagedoc_bitmap_t* p) {
  const int w = p->width, h = p->height;
  const size_t rb = p->row_bytes;
  if (dx != 0) {
    int a = dx < 0 ? -dx : dx;
    if (a >= w) return 0;
    // Source and target overlap within a row, so each row is copied aside first; one buffer serves
    // all the rows.
    auto* tmp = static_cast<uint8_t*>(pagedoc_alloc(static_cast<long>(rb)));
    if (!tmp) return -1;
    for (int r = 0; r < h; ++r) {
      uint8_t* row = p->pixels + r * rb;
      pagedoc_memcpy(tmp, row, rb);
      // With dx -3 and a width of 10, the first 7 pixels move to column 3 and columns 0 to 2 turn
      // white.
      if (dx < 0) {
        pagedoc_memcpy(row + a * 2, tmp, static_cast<size_t>(w - a) * 2);
        pagedoc_memset(row, 0xFF, static_cast<size_t>(a) * 2);
      } else {
        pagedoc_memcpy(row, tmp + a * 2, static_cast<size_t>(w - a) * 2);
        pagedoc_memset(row + (w - a) * 2, 0xFF, static_cast<size_t>(a) * 2);
      }
    }
    pagedoc_free(tmp);
    return 1;
  }
  if (dy > 0) {
    if (dy >= h) return 0;
    // The row ranges overlap, which memmove allows and memcpy doesn't.
    std::memmove(p->pixels, p->pixels + dy * rb, (h - dy) * rb);
    pagedoc_memset(p->pixels + (h - dy) * rb, 0xFF, dy * rb);
    return 1;
  }
  if (dy < 0) {
    int a = -dy;
    if (a >= h) return 0;
    std::memmove(p->pixels + a * rb, p->pixels, (h - a) * rb);
    pagedoc_memset(p->pixels, 0xFF, a * rb);
    return 1;
  }
  return 0;
}

// Copies a window of a whole-page picture into a target, either a new record or, with reuse, the
// existing pixels of the given one. Depth, reserved and size are left alone, so the caller fills
// them in for a new record. Null means that the window or the target doesn't fit.
pagedoc_bitmap_t* pagedoc_crop_bitmap(const pagedoc_bitmap_t* whole, pagedoc_bitmap_t* target, int x, int y, int w,
                                      int h, int rotation, int reuse) {
  const int F = whole->full_width, G = whole->full_height;
  if (rotation == 1) {
    // In rotation 1 the position counts from the right edge: for a full width of 1000, a window of
    // 300 and x 100, the window starts at 600.
    x = F - w - x;
    if (x < 0) x = 0;
  }
  // A window larger than the page shrinks to it, and one that runs over the edge is pushed back
  // inside.
  if (F < w) { w = F; x = 0; } else if (F - x < w) x = F - w;
  if (G < h) { h = G; y = 0; } else if (G - y < h) y = G - h;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (w < 1 || h < 1 || x + w > whole->width || y + h > whole->height) return nullptr;
  if (!target) {
    target = static_cast<pagedoc_bitmap_t*>(pagedoc_alloc(sizeof(pagedoc_bitmap_t)));
    if (!target) return nullptr;
  }
  // With reuse the rows are written straight into the old buffer, so its size has to match the
  // clipped window exactly.
  if (reuse && (target->width != w || target->height != h || !target->pixels)) return nullptr;
  target->full_width = F;
  target->full_height = G;
  target->kind = whole->kind;
  target->rotation = whole->rotation;
  target->width = w;
  target->height = h;
  // Rows are packed without padding, which the copy loop relies on when it steps by w * 2 bytes.
  target->row_bytes = static_cast<uint16_t>(w * 2);
  if (!reuse) {
    target->pixels = static_cast<uint8_t*>(pagedoc_calloc(static_cast<long>(h) * w, 2));
    if (!target->pixels) return nullptr;
  }
  for (int i = 0; i < h; ++i)
    pagedoc_memcpy(target->pixels + static_cast<size_t>(i) * w * 2,
                whole->pixels + static_cast<size_t>(y + i) * whole->row_bytes + static_cast<size_t>(x) * 2,
                static_cast<size_t>(w) * 2);
  return target;
}

// Reads the region count of a page by stepping over the records in front of it, without loading
// the page. A negative result is an error code; running out of memory has by then also been
// reported through pagedoc_fail.
int pagedoc_page_region_count(pagedoc_t* doc, int page) {
  if (!pagedoc_valid(doc)) return -2;
  if (doc->file < 0) return PAGEDOC_BAD_DOCUMENT;
  if (page < 0 || page >= doc->page_count) return PAGEDOC_BAD_DOCUMENT;
  uint8_t* block;
  uint32_t len;
  int rc = pagedoc_read_page_block(doc, page, &block, &len);
  if (rc == PAGEDOC_NO_MEMORY) {
    pagedoc_fail(doc, PAGEDOC_NO_MEMORY);
    return rc;
  }
  if (rc) return rc;
  // The position is 64 bits wide, so adding a length taken from the data can't wrap round and slip
  // past the end test.
  uint64_t at = 0;
  bool bad = false;
  // Once a read would pass the end, bad stays set and each later read yields 0. The loops stop on
  // it, and the one test at the end covers them all.
  auto need = [&](uint64_t n) { if (at + n > len) bad = true; return !bad; };
  auto u16 = [&]() -> uint32_t { if (!need(2)) return 0; uint32_t v = pagedoc_le16(block + at); at += 2; return v; };
  auto u32 = [&]() -> uint32_t { if (!need(4)) return 0; uint32_t v = pagedoc_le32(block + at); at += 4; return v; };
  const int32_t first = doc->page_ranges[2 * page], last = doc->page_ranges[2 * page + 1];
  // A negative first index means that the page has no such records.
  for (int32_t i = first; first >= 0 && i <= last && !bad; ++i) {
    if (!need(1)) break;
    uint8_t type = block[at++];
    // The length of this record depends on two counts stored in front: with n 2 and m 1 there are
    // 23 bytes to step over.
    if (type == 3) { uint32_t n = u16(), m = u16(); if (need(10ull * n + 3ull * m)) at += 10ull * n + 3ull * m; }
    else if (type == 4) { uint32_t n = u16(); if (need(3ull * n)) at += 3ull * n; }
    else if (type != 1) { if (need(6)) at += 6; }
    if (need(4)) at += 4;
    int32_t size = static_cast<int32_t>(u32());
    // The size is read as signed; zero or less means that no data follows.
    if (size > 0 && need(static_cast<uint32_t>(size))) at += static_cast<uint32_t>(size);
  }
  uint32_t p = u16();
  for (uint32_t k = 0; k < p && !bad; ++k) {
    // These two fields are 32 bits wide from version 22 on and 16 bits before; a wrong width would
    // shift everything read after them.
    uint32_t a = doc->version >= 22 ? u32() : u16();
    uint32_t b = doc->version >= 22 ? u32() : u16();
    if (need(4)) at += 4;
    // The second group of 4 bytes is present only when the two numbers differ.
    if (a != b && need(4)) at += 4;
  }
  uint32_t count = u16();
  if (block) pagedoc_free(block);
  if (bad) return PAGEDOC_BAD_DOCUMENT;
  return static_cast<int>(count);
}

namespace {

// Clips the view to the turned page: x, y, width and height in screen coordinates.
void clip_view(int rot, int W, int H, int* x, int* y, int* w, int* h) {
  // Width and height of the page as it lies on the screen; they change places when it is turned.
  const int hext = rot == 0 ? W : H, vext = rot == 0 ? H : W;
  if (rot != 1) {
    // A page narrower than the view shrinks the view to the page. Otherwise the start is pulled
    // back: with a width of 1000 and a view of 300, x 800 becomes 700.
    if (hext < *w) { *w = hext; *x = 0; } else if (hext - *x < *w) *x = hext - *w;
    if (*x < 0) *x = 0;
  } else {
    // The scroll position counts from the right edge; kept inside the page like the others.
    if (hext < *w) { *w = hext; *x = 0; }
    else {
      // The position is converted to one counted from the left before it is limited, so 100 on the
      // same page becomes 600.
      int xs = hext - *w - *x;
      if (xs < 0) xs = 0;
      if (xs > hext - *w) xs = hext - *w;
      *x = xs;
    }
  }
  if (vext < *h) { *h = vext; *y = 0; } else if (vext - *y < *h) *y = vext - *h;
  if (*y < 0) *y = 0;
}

// Paints the draw box: composition and text layer. 1, or the error/cancel code after it
// has been carried out.
int paint(pagedoc_t* doc, uint8_t* pixels, bool full) {
  report(doc, 40);
  // The composition comes before the text layer, so the text lands on top of it. On any failure
  // pagedoc_fail has already run, and the callers just return null.
  if (pagedoc_compose_page(doc, 0, pixels, 1) < 0) { pagedoc_fail(doc, PAGEDOC_NO_MEMORY); return -1; }
  if (cancelled(doc)) { pagedoc_fail(doc, PAGEDOC_CANCELLED); return -2; }
  report(doc, 60);
  if (cancelled(doc)) { pagedoc_fail(doc, PAGEDOC_CANCELLED); return -2; }
  if (pagedoc_draw_text_layer(doc, pixels, 0, 0) < 0) { pagedoc_fail(doc, PAGEDOC_NO_MEMORY); return -1; }
  if (cancelled(doc)) { pagedoc_fail(doc, PAGEDOC_CANCELLED); return -2; }
  report(doc, 80);
  // Only a full render asks once more here.
  if (full && cancelled(doc)) { pagedoc_fail(doc, PAGEDOC_CANCELLED); return -2; }
  return 1;
}

}  // namespace

// Renders the page view, by shifting the previous picture and painting the uncovered strip where
// possible and otherwise into a new buffer. On success the result is prev itself or a new picture
// that replaces the freed prev.
pagedoc_bitmap_t* pagedoc_render_view(pagedoc_t* doc, int page, int zoom, int view_w, int view_h, int x, int y,
                                      pagedoc_bitmap_t* prev) {
  if (!pagedoc_valid(doc)) return nullptr;
  report(doc, 0);
  if (page < 0 || page >= doc->page_count) return nullptr;
  // Every other value is stored as 2, so the comparison with the rotation of a previous picture
  // works on the same three values that the turning functions know.
  if (doc->rotation != 0 && doc->rotation != 1) doc->rotation = 2;
  if (zoom < 6) zoom = 6;
  // The old zoom must be read before it is overwritten, since the reuse test needs it.
  const int old_zoom = doc->zoom;
  // Page sizes are stored for 100 percent: a width of 850 at zoom 150 gives 1275.
  const int W = static_cast<int>(static_cast<long>(doc->page_sizes[2 * page]) * zoom / 100);
  const int H = static_cast<int>(static_cast<long>(doc->page_sizes[2 * page + 1]) * zoom / 100);
  doc->zoom = zoom;
  doc->page_w = W;
  doc->page_h = H;
  const int rot = doc->rotation;
  int w = view_w, h = view_h;
  // This may shrink the view, so everything after it, the reuse test included, works with the
  // clipped size.
  clip_view(rot, W, H, &x, &y, &w, &h);

  if (prev) {
    // The shift handles one axis, so at least one coordinate must be unchanged. A view box left by
    // the reflow view belongs to another layout, hence the last condition.
    bool applies = page == doc->loaded_page && zoom == old_zoom && prev->kind == 0 && prev->rotation == rot &&
                   w == doc->view_w && h == doc->view_h && prev->width == w && prev->height == h &&
                   (x == doc->view_x0 || y == doc->view_y0) && !doc->reflow;
    if (applies) {
      const int dx = x - doc->view_x0, dy = y - doc->view_y0;
      if (dx == 0 && dy == 0) return prev;
      bool fresh = false;
      const int lx0 = doc->view_x0, ly0 = doc->view_y0, lx1 = doc->view_x1, ly1 = doc->view_y1;
      // The draw box becomes exactly the uncovered band. When a view of columns 100 to 399 moves
      // to 150, columns 400 to 449 are painted; when it moves to 60, columns 60 to 99. A shift
      // that doesn't succeed falls through to a full render.
      if (dy == 0) {
        if ((dx < 0 ? -dx : dx) >= w || pagedoc_shift_bitmap(dx, 0, prev) != 1) fresh = true;
        else {
          doc->draw_x0 = dx < 0 ? x : lx1 + 1;
          doc->draw_x1 = dx < 0 ? lx0 - 1 : x + w - 1;
          doc->draw_y0 = y;
          doc->draw_y1 = y + h - 1;
        }
      } else {
        if ((dy < 0 ? -dy : dy) >= h || pagedoc_shift_bitmap(0, dy, prev) != 1) fresh = true;
        else {
          doc->draw_y0 = dy < 0 ? y : ly1 + 1;
          doc->draw_y1 = dy < 0 ? ly0 - 1 : y + h - 1;
          doc->draw_x0 = x;
          doc->draw_x1 = x + w - 1;
        }
      }
      if (!fresh) {
        // Painting counts buffer positions from the view box, so the box is moved to match the
        // shifted pixels first.
        doc->view_x0 = x;
        doc->view_y0 = y;
        doc->view_x1 = x + w - 1;
        doc->view_y1 = y + h - 1;
        doc->target = prev->pixels;
        if (paint(doc, prev->pixels, false) != 1) return nullptr;
        doc->target = nullptr;
        report(doc, 100);
        return prev;
      }
    }
    // Reached when the old picture couldn't be reused; its pointer is dead from here on.
    pagedoc_free_page(doc, prev);
  }

  // The group list is the layout of the reflow view; with it gone, that view lays the page out
  // again when it is next needed.
  if (doc->groups) pagedoc_free(doc->groups);
  doc->groups = nullptr;
  doc->group_count = 0;
  doc->view_x0 = doc->view_y0 = doc->view_x1 = doc->view_y1 = 0;
  doc->draw_x0 = doc->draw_y0 = doc->draw_x1 = doc->draw_y1 = 0;
  doc->reflow = 0;

  report(doc, 20);
  if (cancelled(doc)) { pagedoc_fail(doc, PAGEDOC_CANCELLED); return nullptr; }
  int sel = pagedoc_select_page(doc, page);
  if (sel == 0) return nullptr;
  if (sel == PAGEDOC_CANCELLED) {
    if (cancelled(doc)) { pagedoc_fail(doc, PAGEDOC_CANCELLED); return nullptr; }
  } else if (sel < 0) {
    pagedoc_fail(doc, PAGEDOC_NO_MEMORY);
    return nullptr;
  }
  if (cancelled(doc)) { pagedoc_fail(doc, PAGEDOC_CANCELLED); return nullptr; }
  if (doc->flags[4] == 2) {
    pagedoc_suppress_overlaps(doc);
    if (cancelled(doc)) { pagedoc_fail(doc, PAGEDOC_CANCELLED); return nullptr; }
  }
  // An empty page has no picture; a row wider than 32,767 pixels would not fit
  // the record's 16-bit row bytes.
  if (w < 1 || h < 1 || w > 32767) return nullptr;
  const uint32_t row_bytes = static_cast<uint32_t>(w) * 2;
  // Computed in 64 bits, so a large view is refused by the limit below and doesn't wrap to a small
  // allocation.
  const uint64_t size = static_cast<uint64_t>(row_bytes) * h;
  doc->view_x0 = doc->draw_x0 = x;
  doc->view_y0 = doc->draw_y0 = y;
  doc->view_x1 = doc->draw_x1 = x + w - 1;
  doc->view_y1 = doc->draw_y1 = y + h - 1;
  doc->view_w = w;
  doc->view_h = h;
  // Must be set before painting, because pagedoc_put_pixel steps through the rows with it.
  doc->stride = w * 2;
  auto* bm = static_cast<pagedoc_bitmap_t*>(pagedoc_alloc(sizeof(pagedoc_bitmap_t)));
  uint8_t* pixels = size <= 0x7FFFFF00u ? static_cast<uint8_t*>(pagedoc_alloc(static_cast<long>(size))) : nullptr;
  if (!bm || !pixels) { pagedoc_fail(doc, PAGEDOC_NO_MEMORY); return nullptr; }
  // White is the ground on which composition and text are painted.
  pagedoc_memset(pixels, 0xFF, size);
  doc->target = pixels;
  if (paint(doc, pixels, true) != 1) return nullptr;
  bm->kind = 0;
  bm->rotation = static_cast<uint8_t>(rot);
  bm->width = w;
  bm->height = h;
  // The full size is given in screen terms, as the cropping and the scroll limits expect it.
  bm->full_width = rot == 0 ? W : H;
  bm->full_height = rot == 0 ? H : W;
  bm->depth = 16;
  bm->reserved = 0;
  bm->row_bytes = static_cast<uint16_t>(row_bytes);
  bm->size = static_cast<uint32_t>(size);
  bm->pixels = pixels;
  doc->target = nullptr;
  doc->reflow = 0;
  report(doc, 100);
  return bm;
}

// Entry for the page view. A page without regions in a cartoon document is rendered once as a
// whole, kept in the cache and cropped for each view; all other pages go straight to
// pagedoc_render_view.
pagedoc_bitmap_t* pagedoc_render_page(pagedoc_t* doc, int page, int zoom, int view_w, int view_h, int x, int y,
                                      pagedoc_bitmap_t* prev) {
  if (!pagedoc_valid(doc)) return nullptr;
  if (doc->cartoon && page >= 0 && page < doc->page_count) {
    int regions = pagedoc_page_region_count(doc, page);
    // pagedoc_page_region_count has already reported this failure, so it isn't reported a second
    // time.
    if (regions == PAGEDOC_NO_MEMORY) return nullptr;
    if (regions == 0) {
      // A previous picture is cropped from the cache only while the cache is
      // there (a picture freed meanwhile took the cache with it: the crop
      // would read a null cache); otherwise, or when the crop is refused,
      // the page is rendered afresh.
      if (prev && doc->cartoon_pixels && prev->kind == 0) {
        // A temporary record on the stack wraps the cached pixels so that the crop can read them;
        // it owns nothing. The window is copied into the buffer of prev, which is then returned.
        pagedoc_bitmap_t whole{};
        whole.kind = prev->kind;
        whole.rotation = prev->rotation;
        whole.width = whole.full_width = doc->cartoon_w;
        whole.height = whole.full_height = doc->cartoon_h;
        whole.depth = 16;
        whole.row_bytes = static_cast<uint16_t>(doc->cartoon_w * 2);
        whole.size = static_cast<uint32_t>(doc->cartoon_w * doc->cartoon_h * 2);
        whole.pixels = doc->cartoon_pixels;
        if (pagedoc_crop_bitmap(&whole, prev, x, y, view_w, view_h, doc->rotation, 1)) return prev;
      }
      if (prev) pagedoc_free_page(doc, prev);
      if (doc->cartoon_pixels) pagedoc_free(doc->cartoon_pixels);
      doc->cartoon_pixels = nullptr;
      doc->reflow = 0;
      int fw = 0, fh = 0;
      // The whole page is sized at a zoom of at least 6 %, the smallest the
      // page view draws at: below it the view would cover only a corner of
      // the page and the cache would lack the rest.
      pagedoc_get_page_size(doc, page, zoom < 6 ? 6 : zoom, &fw, &fh);
      pagedoc_bitmap_t* whole = pagedoc_render_view(doc, page, zoom, fw, fh, 0, 0, nullptr);
      if (!whole) return nullptr;
      // The cache takes over the pixels of the whole picture, and its size is stored with it for
      // later crops.
      doc->cartoon_w = whole->width;
      doc->cartoon_h = whole->height;
      doc->cartoon_pixels = whole->pixels;
      pagedoc_bitmap_t* out = pagedoc_crop_bitmap(whole, nullptr, x, y, view_w, view_h, doc->rotation, 0);
      if (!out) {
        pagedoc_fail(doc, PAGEDOC_NO_MEMORY);
        return nullptr;
      }
      // The crop leaves these three fields unset in a new record.
      out->depth = 16;
      out->reserved = 0;
      out->size = static_cast<uint32_t>(out->height) * out->row_bytes;
      // Only the record is freed; its pixels live on in the cache.
      pagedoc_free(whole);
      return out;
    }
  }
  return pagedoc_render_view(doc, page, zoom, view_w, view_h, x, y, prev);
}
