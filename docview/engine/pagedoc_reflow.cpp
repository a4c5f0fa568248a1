// Reflow view: the page's glyphs laid out again in reading order in lines of the view's width,
// as black anti-aliased text on white.
#include <cstring>

#include "docview/engine/pagedoc.hpp"

namespace {

// Marks of table T (top of the line) and signs of table M (centred).
const uint16_t kTopMarks[] = {0x0027, 0x0022, 0x007E, 0x005E, 0x0060, 0x201C, 0x201D, 0x00A8, 0x00AF, 0x00B0,
                              0x00B2, 0x00B3, 0x00B4, 0x00B9, 0x00BA, 0x02C6, 0x02C7, 0x02C9, 0x02D8, 0x02D9,
                              0x02DA, 0x02DC, 0x02DD, 0x0384, 0x0385, 0x2018, 0x2019, 0x201B, 0x201C, 0x201D,
                              0x2032, 0x2033, 0x203E, 0x2074, 0x207F, 0xFF02, 0xFF07, 0xFF3E, 0xFF40, 0xFF5E};
static_assert(sizeof(kTopMarks) / sizeof(kTopMarks[0]) == 40);
const uint16_t kMiddleSigns[] = {0x002B, 0x003D, 0x002D, 0x002A, 0x2022, 0x2025,
                                 0x2026, 0x2013, 0x2014, 0x2015, 0xFF0D, 0xFF1D};
static_assert(sizeof(kMiddleSigns) / sizeof(kMiddleSigns[0]) == 12);

// The fixed grey ramp of the reflow view (coverage 1 to 9), the same in every channel.
const uint8_t kGrey[9] = {224, 196, 168, 140, 112, 84, 56, 28, 0};

// Only an answer of exactly 1 counts as a cancel; a document without the callback can't be
// cancelled.
bool cancelled(pagedoc_t* doc) { return doc->cancel && doc->cancel() == 1; }

// A glyph without text yields code 0, which pagedoc_char_class puts in class 6, so the flow still
// stands it on the bottom of the line.
uint16_t code_of(const pagedoc_t* doc, const pagedoc_region_t& r) {
  return r.glyph < doc->text_count && doc->text ? doc->text[r.glyph] : 0;
}

// Each glyph has four values in glyph_boxes: left, top, right, bottom, with both ends inclusive.
// An inverted box is refused here, so the width and height computed later as difference plus one
// are at least 1.
bool glyph_ok(const pagedoc_t* doc, const pagedoc_region_t& r) {
  if (r.glyph >= doc->text_count || !doc->glyph_boxes) return false;
  const uint16_t* b = doc->glyph_boxes + 4 * r.glyph;
  return b[2] >= b[0] && b[3] >= b[1];
}

// Decides both how groups are ordered and which step between two glyphs counts as a line break in
// the source.
bool vertical(const pagedoc_t* doc) { return doc->flags[10] == 2; }

// Pointer table and bit rows share one allocation, so a single pagedoc_free of the result releases
// both. The total is computed in 64 bits and refused above the limit before it is narrowed to
// long; null also stands for an empty size.
uint8_t** new_rows(int h, int row_bytes) {
  if (h < 1 || row_bytes < 1) return nullptr;
  uint64_t total = static_cast<uint64_t>(h) * (sizeof(uint8_t*) + row_bytes);
  if (total > 0x7FFFFF00u) return nullptr;
  auto* block = static_cast<uint8_t*>(pagedoc_alloc(static_cast<long>(total)));
  if (!block) return nullptr;
  auto** rows = reinterpret_cast<uint8_t**>(block);
  uint8_t* bits = block + static_cast<size_t>(h) * sizeof(uint8_t*);
  for (int r = 0; r < h; ++r) rows[r] = bits + static_cast<size_t>(r) * row_bytes;
  return rows;
}

// Group boxes hold 16-bit coordinates; values beyond that range stick to the nearest end instead
// of wrapping to the other side of the page.
int16_t clamp16(long v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

// The class tells pagedoc_reflow_flow where a glyph stands in its line: 2 at the top, 1 with its
// tail below the bottom, 4, 5 and 6 on the bottom, 3 and 0 centred. For example 'a' gives 4, 'b'
// gives 6 and '.' gives 5.
int pagedoc_char_class(uint16_t code) {
  for (uint16_t t : kTopMarks)
    if (code == t) return 2;
  for (uint16_t m : kMiddleSigns)
    if (code == m) return 3;
  // Letters with a tail are tested before the next line, which would otherwise put them in class
  // 4.
  if (code == 'j' || code == 'y' || code == 'p' || code == 'g' || code == 'q') return 1;
  // The range test must come first: strchr also finds the terminating zero, so code 0 would match.
  if (code >= 'a' && code <= 'z' && !std::strchr("ifbdhklt", code)) return 4;
  if (code == '.' || code == ',' || code == '_') return 5;
  if (code < 128) return 6;
  return 0;
}

// Finds the tallest glyph on the page, which serves as the scale reference for the whole layout.
// The result lies between 20 and 129: blanks are left out, and a glyph taller than 129 rows, such
// as a large initial, doesn't shrink the rest of the text.
int pagedoc_max_glyph_height(pagedoc_t* doc) {
  int hmax = 20;
  for (int i = 0; i < doc->region_count; ++i) {
    const pagedoc_region_t& r = doc->regions[i];
    if (!glyph_ok(doc, r)) continue;
    const uint16_t code = code_of(doc, r);
    if (code == 0x0020 || code == 0x00A0) continue;
    const uint16_t* b = doc->glyph_boxes + 4 * r.glyph;
    const int h = b[3] - b[1];
    if (h < 129 && h + 1 > hmax) hmax = h + 1;
  }
  return hmax;
}

// Converts the reference height to the height of a line in view pixels. With hmax 40, u is 30 and
// 480 / 30 gives 16 pixels at 100 percent, 24 at 150. The zoom is read from the document, so
// pagedoc_reflow_flow must be called with that same reflow_zoom or lines and glyphs would scale
// differently.
int pagedoc_line_height(pagedoc_t* doc, int hmax) {
  const int zoom = doc->reflow_zoom > 0 ? doc->reflow_zoom : 100;
  const int u = (hmax * 72) / 96;
  return u > 0 ? ((hmax * 12) / u) * zoom / 100 : 16 * zoom / 100;
}

// Scales a glyph box by 12 / u, the factor used for the line height, then by the zoom. The box is
// read unchecked, so glyph_ok has to pass first. With hmax 40 (u = 30), a glyph 22 wide and 40
// high becomes 9 by 16, and 13 by 24 at zoom 150.
void pagedoc_glyph_out_size(pagedoc_t* doc, int hmax, int zoom, int glyph, int* width, int* height) {
  const uint16_t* b = doc->glyph_boxes + 4 * glyph;
  const int u = (hmax * 72) / 96 > 0 ? (hmax * 72) / 96 : 1;
  int h = ((b[3] - b[1] + 1) * 12) / u;
  int wn = (b[2] - b[0] + 1) * 12;
  // The width is rounded to the nearest pixel while the height is cut off: 264 / 30 leaves 24, at
  // least half of 30, so 8 becomes 9.
  int w = wn / u + (wn % u >= u / 2 ? 1 : 0);
  w = zoom * w / 100;
  h = zoom * h / 100;
  *width = w < 1 ? 1 : w;
  *height = h < 1 ? 1 : h;
}

// Flags the regions of groups that are printed twice at nearly the same place, so that the flow
// sets their text once. The marks array needs region_count bytes. Yields 1, or -1 when memory runs
// out.
int pagedoc_mark_repeats(pagedoc_t* doc, uint8_t* marks) {
  const int n = doc->region_count;
  pagedoc_memset(marks, 0, static_cast<size_t>(n));
  // First and last are region indexes, count is the number of regions between them, and the box is
  // inclusive. A first of -1 means that no group is open.
  struct box_t { int first, last, count, x0, y0, x1, y1; };
  int groups = 0;
  for (int i = 0; i < n; ++i)
    if (doc->regions[i].x & PAGEDOC_REGION_FIRST) ++groups;
  if (groups == 0) return 1;
  auto* g = static_cast<box_t*>(pagedoc_calloc(groups, sizeof(box_t)));
  if (!g) return -1;
  int count = 0;
  box_t cur{-1, -1, 0, 1 << 30, 1 << 30, -1, -1};
  for (int i = 0; i < n; ++i) {
    const pagedoc_region_t& r = doc->regions[i];
    const int x = r.x & PAGEDOC_REGION_X_MASK;
    // A new first region drops a group that was still open, so only groups with both ends get into
    // the table.
    if (r.x & PAGEDOC_REGION_FIRST) cur = box_t{i, -1, 0, 1 << 30, 1 << 30, -1, -1};
    // Regions outside an open group take no part in the comparison.
    if (cur.first < 0) continue;
    ++cur.count;
    if (x < cur.x0) cur.x0 = x;
    if (r.y < cur.y0) cur.y0 = r.y;
    if (x + r.width - 1 > cur.x1) cur.x1 = x + r.width - 1;
    if (r.y + r.height - 1 > cur.y1) cur.y1 = r.y + r.height - 1;
    if ((r.x & PAGEDOC_REGION_LAST) && count < groups) {
      cur.last = i;
      g[count++] = cur;
      cur = box_t{-1, -1, 0, 1 << 30, 1 << 30, -1, -1};
    }
  }
  // Two copies may be shifted against each other by a twentieth of an inch, which is 15 pixels at
  // 300 dpi.
  const unsigned lim = static_cast<unsigned>(pagedoc_page_dpi(doc, doc->loaded_page)) / 20u;
  // The cheap tests on count and size come first, then the offset, then the first and last glyph.
  // The glyphs in between aren't compared.
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      const box_t &a = g[i], &b = g[j];
      if (a.count != b.count || a.x1 - a.x0 != b.x1 - b.x0 || a.y1 - a.y0 != b.y1 - b.y0) continue;
      const unsigned dx = static_cast<unsigned>(a.x0 > b.x0 ? a.x0 - b.x0 : b.x0 - a.x0);
      const unsigned dy = static_cast<unsigned>(a.y0 > b.y0 ? a.y0 - b.y0 : b.y0 - a.y0);
      if (dx > lim || dy > lim) continue;
      if (doc->regions[a.first].glyph != doc->regions[b.first].glyph ||
          doc->regions[a.last].glyph != doc->regions[b.last].glyph)
        continue;
      // The earlier copy is marked and the later one stays. Of three copies the first is matched
      // by the second and the second by the third, so just the last is laid out.
      for (int k = a.first; k <= a.last; ++k) marks[k] = 1;
      break;
    }
  }
  pagedoc_free(g);
  return 1;
}

// Puts the groups into reading order by exchanging pairs in place. The relation isn't transitive:
// of three groups that overlap in steps, each can come before the next in a circle. It therefore
// doesn't meet the ordering that std::sort demands, and the result depends on this order of
// passes.
int pagedoc_order_groups(pagedoc_t* doc, pagedoc_group_t* g, int count) {
  const bool vert = vertical(doc);
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j) {
      const pagedoc_group_t &a = g[i], &b = g[j];
      bool swap;
      // Vertical text runs in columns from right to left: a group wholly to the right comes first,
      // and within a shared column the higher one does.
      if (vert) swap = b.x0 > a.x1 || (b.x1 >= a.x0 && b.y0 < a.y0);
      else swap = b.y1 + 3 < a.y0 || (a.y1 + 3 >= b.y0 && (b.x0 + b.x1) / 2 < (a.x0 + a.x1) / 2);
      if (swap) {
        pagedoc_group_t t = g[i];
        g[i] = g[j];
        g[j] = t;
      }
    }
  return 1;
}

// Collects the unmarked regions into one record per group, in reading order. The result is the
// number of groups kept, 0 when the page has no first region, or -1 when memory runs out. A list
// stored in out belongs to the caller, even if no group was kept.
int pagedoc_build_groups(pagedoc_t* doc, pagedoc_group_t** out) {
  *out = nullptr;
  int count = 0;
  for (int i = 0; i < doc->region_count; ++i)
    if (doc->regions[i].x & PAGEDOC_REGION_FIRST) ++count;
  if (count == 0) return 0;
  auto* g = static_cast<pagedoc_group_t*>(pagedoc_calloc(count, sizeof(pagedoc_group_t)));
  if (!g) return -1;
  // The boxes start inverted so that the first region sets all four sides, and 0xFFFF stands for
  // an end not yet seen.
  for (int k = 0; k < count; ++k) g[k] = pagedoc_group_t{0xFFFF, 0xFFFF, 30000, 30000, -1, -1};
  int cur = 0;
  for (int i = 0; i < doc->region_count && cur < count; ++i) {
    if (doc->repeat_marks && doc->repeat_marks[i]) continue;
    const pagedoc_region_t& r = doc->regions[i];
    const int x = r.x & PAGEDOC_REGION_X_MASK;
    pagedoc_group_t& grp = g[cur];
    if (r.x & PAGEDOC_REGION_FIRST) grp.first = static_cast<uint16_t>(i);
    if (x < grp.x0) grp.x0 = clamp16(x);
    if (r.y < grp.y0) grp.y0 = clamp16(r.y);
    if (x + r.width - 1 > grp.x1) grp.x1 = clamp16(x + r.width - 1);
    if (r.y + r.height - 1 > grp.y1) grp.y1 = clamp16(r.y + r.height - 1);
    if (r.x & PAGEDOC_REGION_LAST) {
      grp.last = static_cast<uint16_t>(i);
      // From here on the right and bottom sides lie one past the last pixel; the gap test in
      // pagedoc_reflow_flow measures from this side.
      grp.x1 = clamp16(grp.x1 + 1);
      grp.y1 = clamp16(grp.y1 + 1);
      ++cur;
    }
  }
  // Only closed groups with a first region are laid out. A record left open
  // (a group marked as a repeat) keeps first = last = 0xFFFF: the flow would
  // walk it from region 65535, far past the page's region table.
  int kept = 0;
  // The kept records move forward in the same array, which works because kept can't run ahead of
  // k.
  for (int k = 0; k < cur; ++k)
    if (g[k].first != 0xFFFF && g[k].first <= g[k].last) g[kept++] = g[k];
  pagedoc_order_groups(doc, g, kept);
  *out = g;
  return kept;
}

// Walks the groups in order and gives each glyph its place in lines of length L, then returns the
// height of the whole text. Measuring passes no visitor and painting passes one; both take the
// same walk, so the painted text fits the measured height. The groups must already be stored in
// the document.
int pagedoc_reflow_flow(pagedoc_t* doc, int L, int zoom, void (*visit)(void*, const pagedoc_flow_glyph_t&), void* ctx) {
  const int hmax = pagedoc_max_glyph_height(doc);
  const int LH = pagedoc_line_height(doc, hmax);
  // Distance from one line top to the next: at zoom 100 with a line height of 16 it is 16 + 4 + 10
  // - 1 = 29.
  const int advance = LH + LH / 4 + zoom / 10 - 1;
  const bool vert = vertical(doc);
  // A margin of 10 pixels is kept at the left and top, and the wrap test below keeps the same at
  // the right.
  int x = 10, y = 10;
  int prev = -1;
  for (int k = 0; k < doc->group_count; ++k) {
    const pagedoc_group_t& g = doc->groups[k];
    int placed = 0;
    for (int i = g.first; i <= g.last && i < doc->region_count; ++i) {
      if (doc->repeat_marks && doc->repeat_marks[i]) continue;
      const pagedoc_region_t& r = doc->regions[i];
      if (!glyph_ok(doc, r)) continue;
      const uint16_t code = code_of(doc, r);
      if (code == 0x00A0) continue;
      // Spaces at either end of a group or at the start of a line would only indent the text; the
      // gap between groups is added after the loop.
      if (code == 0x0020 && (i == g.first || i == g.last || x == 10)) continue;
      int w, h;
      pagedoc_glyph_out_size(doc, hmax, zoom, r.glyph, &w, &h);
      // A glyph wider than the line is still placed after the wrap, so the walk goes on.
      bool new_line = x + w > L - 10;
      if (!new_line && prev > 0 && i > 0) {
        const pagedoc_region_t& p = doc->regions[prev];
        const int px = p.x & PAGEDOC_REGION_X_MASK, rx = r.x & PAGEDOC_REGION_X_MASK;
        // Line breaks of the source are kept too. In horizontal text a glyph breaks the line when
        // it starts below the bottom of the previous one: after a glyph at y 100 with height 20,
        // one at 121 breaks and one at 120 doesn't. Vertical text breaks on a step to the left of
        // more than the previous width.
        new_line = vert ? rx + p.width < px : p.y + p.height < r.y;
      }
      if (new_line) {
        y += advance;
        x = 10;
      }
      const int B = y + LH;
      int top;
      switch (pagedoc_char_class(code)) {
        case 2: top = y; break;
        // A seventh of the glyph hangs below the line: at height 14 the top is B - 12, leaving 2
        // rows underneath.
        case 1: top = B - (h * 6) / 7; break;
        case 4: case 5: case 6: top = B - h; break;
        default: top = y + (LH - h) / 2; break;
      }
      if (visit) visit(ctx, pagedoc_flow_glyph_t{i, x, top, w, h});
      x += w + zoom / 25;
      prev = i;
      ++placed;
    }
    const bool last = k + 1 == doc->group_count;
    // A group of a single glyph gets no gap when the next group starts less than 10 pixels past
    // its right side, so a word split into single letters stays together. With a right side of 50,
    // a start at 59 joins and one at 60 is spaced.
    if (placed == 1 && !last && doc->groups[k + 1].x0 < g.x1 + 10) continue;
    // Near the right margin the gap is left out, since the next glyph will mostly wrap anyway.
    if (x + LH / 2 < L - 10) x += LH / 2;
  }
  return y + advance;
}

// The lines run along the width of the unturned page, which on a turned screen is the height of
// the view. The groups are taken from the document and not from the arguments, so they have to be
// stored there before this call.
int pagedoc_reflow_measure(pagedoc_t* doc, int, int, const uint8_t*, const pagedoc_group_t*, int, int* width,
                           int* height) {
  const int L = doc->rotation == 0 ? doc->view_w : doc->view_h;
  *width = L;
  *height = pagedoc_reflow_flow(doc, L, doc->reflow_zoom, nullptr, nullptr);
  return 1;
}

// Scales the run list of one glyph into the bit rows given by the caller. A result of 0 means
// there is nothing to draw, and a negative one is a failure.
int pagedoc_glyph_mask(pagedoc_t* doc, int glyph, int width, int height, uint8_t** rows) {
  if (glyph < 0 || static_cast<uint32_t>(glyph) >= doc->text_count) return 0;
  const uint16_t* b = doc->glyph_boxes + 4 * glyph;
  uint8_t* own = nullptr;
  const uint8_t* runs;
  // In low-memory mode the runs are fetched for this call and freed below; otherwise they are
  // borrowed from the document's table and must not be freed here.
  if (doc->low_memory) {
    int status;
    own = pagedoc_glyph_runs(doc, glyph, &status);
    if (status < 0) return -1;
    runs = own;
  } else {
    runs = doc->glyph_runs ? doc->glyph_runs[glyph] : nullptr;
  }
  if (!runs) return 0;
  pagedoc_mask_t m{};
  m.src_width = b[2] - b[0] + 1;
  m.src_height = b[3] - b[1] + 1;
  m.dst_width = width;
  m.dst_height = height;
  m.dst_rows = rows;
  int rc = pagedoc_scale_run_list(runs, &m, 500, 500);
  if (own) pagedoc_free(own);
  return rc;
}

namespace {

// What the painting visitor needs between glyphs. The ramp holds nine greys for each of three
// channels, and failed stays set once any glyph fails.
struct paint_ctx_t {
  pagedoc_t* doc;
  uint8_t* pixels;
  uint8_t ramp[27];
  int failed;
};

// Visitor of the painting walk. The glyph is scaled to three times its size in both directions, so
// each pixel is covered by 9 mask bits and their number picks the grey.
void paint_glyph(void* c, const pagedoc_flow_glyph_t& gl) {
  auto* ctx = static_cast<paint_ctx_t*>(c);
  pagedoc_t* doc = ctx->doc;
  // The walk has no way to stop early, so after a failure the remaining glyphs are passed over.
  if (ctx->failed) return;
  if (!pagedoc_box_visible(doc, gl.x, gl.top, gl.x + gl.w, gl.top + gl.h)) return;
  const int K = 3 * gl.w, N = 3 * gl.h;
  // One bit per mask column, rounded up to whole bytes: a glyph 7 pixels wide has 21 columns in 3
  // bytes.
  uint8_t** mask = new_rows(N, (K + 7) / 8);
  if (!mask) { ctx->failed = 1; return; }
  int rc = pagedoc_glyph_mask(doc, doc->regions[gl.region].glyph, K, N, mask);
  if (rc < 0) ctx->failed = 1;
  else if (rc > 0 && pagedoc_draw_coverage(doc, ctx->ramp, ctx->pixels, mask, K, N, gl.x, gl.top, 3, 1) < 0)
    ctx->failed = 1;
  pagedoc_free(mask);
}

int paint_flow(pagedoc_t* doc, uint8_t* pixels) {
  paint_ctx_t ctx{doc, pixels, {}, 0};
  for (int ch = 0; ch < 3; ++ch) pagedoc_memcpy(ctx.ramp + 9 * ch, kGrey, 9);
  // The page width must hold the measured line length at this point; with another value the glyphs
  // would wrap elsewhere than in the measured layout.
  const int L = doc->page_w;
  pagedoc_reflow_flow(doc, L, doc->reflow_zoom, paint_glyph, &ctx);
  return ctx.failed ? -1 : 1;
}

}  // namespace

namespace {

// The repeat marks and the ordered group list of the loaded page, kept in the
// document. The number of groups, or -1 when memory runs out.
int lay_out_groups(pagedoc_t* doc) {
  // The old list goes first and the count is cleared with it, so a failure further down leaves a
  // document without groups and not one with a dangling list.
  if (doc->groups) pagedoc_free(doc->groups);
  doc->groups = nullptr;
  doc->group_count = 0;
  if (doc->region_count == 0) return 0;
  if (!doc->repeat_marks) {
    doc->repeat_marks = static_cast<uint8_t*>(pagedoc_alloc(doc->region_count));
    if (!doc->repeat_marks) return -1;
  }
  // The marks must be complete before the groups are built, because pagedoc_build_groups skips
  // marked regions.
  if (pagedoc_mark_repeats(doc, doc->repeat_marks) < 0) return -1;
  pagedoc_group_t* g;
  int n = pagedoc_build_groups(doc, &g);
  if (n < 0) return -1;
  doc->groups = g;
  doc->group_count = n;
  return n;
}

}  // namespace

// Size of a page in the reflow view. The page rendered last is answered from the stored size; any
// other is selected and laid out, which replaces the loaded page. Gives 1, or the result of the
// step that failed.
int pagedoc_reflow_page_size(pagedoc_t* doc, int page, int* width, int* height) {
  if (page == doc->reflow_page && doc->reflow_w > 0) {
    *width = doc->reflow_w;
    *height = doc->reflow_h;
    return 1;
  }
  // Another page: its own layout at the reflow view's line length and zoom,
  // which loads it.
  const int sel = pagedoc_select_page(doc, page);
  if (sel <= 0) return sel;
  if (!doc->groups && lay_out_groups(doc) < 0) return PAGEDOC_NO_MEMORY;
  return pagedoc_reflow_measure(doc, 0, 0, doc->repeat_marks, doc->groups, doc->group_count, width, height);
}

// Lays out the loaded page and paints the visible part into a new 16-bit buffer. The result is 1
// with the buffer left in reflow_pixels_out, 0 when there is nothing to show, or -1 on failure.
int pagedoc_render_reflow(pagedoc_t* doc, int vw, int vh, int* row_bytes, int scroll) {
  const int n = lay_out_groups(doc);
  if (n < 0) return -1;
  if (n == 0) return 0;
  pagedoc_group_t* g = doc->groups;
  int L, Hr;
  pagedoc_reflow_measure(doc, 0, 0, doc->repeat_marks, g, n, &L, &Hr);
  doc->reflow_w = L;
  doc->reflow_h = Hr;
  // The turning between page and screen coordinates works from these two, so they must hold the
  // reflowed size before anything is painted.
  doc->page_w = L;
  doc->page_h = Hr;
  // Rows are padded to a multiple of 4 bytes: 5 pixels take 10 bytes and get 12. The sum has to
  // fit the 16-bit row size of the bitmap record.
  const int rb = (vw * 2 + 3) / 4 * 4;
  if (vw < 1 || vh < 1 || rb > 0xFFFF) return 0;
  auto* pixels = static_cast<uint8_t*>(pagedoc_calloc(rb, vh));
  if (!pixels) return -1;
  pagedoc_memset(pixels, 0xFF, static_cast<size_t>(rb) * vh);
  doc->stride = rb;
  if (doc->rotation == 0) {
    int y = scroll;
    // The upper limit is applied before zero, so a text shorter than the view starts at the top:
    // 300 rows in a view of 400 give -100, then 0.
    if (y > Hr - vh) y = Hr - vh;
    if (y < 0) y = 0;
    doc->view_x0 = 0;
    doc->view_y0 = y;
  } else {
    int x = scroll;
    // In this rotation the scroll position counts from the far edge: with a text height of 1000, a
    // view of 300 and a scroll of 100, the view starts at 600.
    if (doc->rotation == 1) x = Hr - vw - scroll;
    if (x > Hr - vw) x = Hr - vw;
    if (x < 0) x = 0;
    doc->view_x0 = x;
    doc->view_y0 = 0;
  }
  doc->view_x1 = doc->view_x0 + vw - 1;
  doc->view_y1 = doc->view_y0 + vh - 1;
  // A fresh picture is painted in full, so the draw box equals the view; pagedoc_scroll_reflow
  // narrows it to a strip.
  doc->draw_x0 = doc->view_x0;
  doc->draw_y0 = doc->view_y0;
  doc->draw_x1 = doc->view_x1;
  doc->draw_y1 = doc->view_y1;
  doc->target = pixels;
  int rc = paint_flow(doc, pixels);
  doc->target = nullptr;
  if (rc < 0) {
    pagedoc_free(pixels);
    return -1;
  }
  *row_bytes = rb;
  doc->reflow_pixels_out = pixels;
  return 1;
}

// Moves the previous picture and paints just the strip that came into view. 1 means the picture is
// up to date, -1 that memory ran out; 0 and 2 tell the caller to render afresh, 2 standing for a
// move on both axes.
int pagedoc_scroll_reflow(pagedoc_t* doc, int x, int y, pagedoc_bitmap_t* prev) {
  const int x0 = doc->view_x0, y0 = doc->view_y0, x1 = doc->view_x1, y1 = doc->view_y1;
  const int vw = doc->view_w, vh = doc->view_h;
  const bool dx = x != x0, dy = y != y0;
  if (!dx && !dy) return 1;
  if (dx && dy) return 2;
  // The old and new views have to overlap, otherwise nothing of the picture can be kept.
  if (dx && !(x0 - vw < x && x < x1)) return 0;
  if (dy && !(y0 - vh < y && y < y1)) return 0;
  int s = pagedoc_shift_bitmap(x - x0, y - y0, prev);
  if (s < 0) return -1;
  if (s == 0) return 0;
  if (dx) {
    doc->draw_x0 = x < x0 ? x : x1;
    doc->draw_x1 = x < x0 ? x0 : x1 + (x - x0);
    doc->draw_y0 = y0;
    doc->draw_y1 = y1;
  } else {
    // The strip reaches a few rows into the part that was kept. Moving a view of rows 0 to 399
    // down by 50 paints rows 394 to 449.
    doc->draw_y0 = y < y0 ? y : y1 - 5;
    doc->draw_y1 = y < y0 ? y0 + 5 : y1 + (y - y0);
    doc->draw_x0 = x0;
    doc->draw_x1 = x1;
  }
  // The view box has to move before painting, because pixel positions in the buffer are counted
  // from it.
  doc->view_x0 = x;
  doc->view_y0 = y;
  doc->view_x1 = x + vw - 1;
  doc->view_y1 = y + vh - 1;
  doc->stride = prev->row_bytes;
  return paint_flow(doc, prev->pixels) < 0 ? -1 : 1;
}

// Renders a page in the reflow view, by scrolling the previous picture if it still fits and
// otherwise from scratch. On success the caller goes on with the returned picture alone: it is
// either prev itself or a new one that replaces the freed prev.
pagedoc_bitmap_t* pagedoc_render_page_alt(pagedoc_t* doc, int page, int, int zoom, int vw, int vh, int x, int y,
                                          pagedoc_bitmap_t* prev) {
  if (!pagedoc_valid(doc)) return nullptr;
  const bool was_reflow = doc->reflow != 0;
  // The last view box is kept aside because it is cleared just below; the scroll path puts it
  // back, as the shift is measured from it.
  const int lx0 = doc->view_x0, ly0 = doc->view_y0, lx1 = doc->view_x1, ly1 = doc->view_y1;
  doc->reflow = 1;
  doc->view_x0 = doc->view_y0 = doc->view_x1 = doc->view_y1 = 0;
  if (cancelled(doc)) { pagedoc_fail(doc, PAGEDOC_CANCELLED); return nullptr; }
  if (page < 0 || page >= doc->page_count) return nullptr;
  // Read before the new page number is stored, since the reuse test compares the two.
  const int old_page = doc->reflow_page;
  int sel = pagedoc_select_page(doc, page);
  if (sel == 0) return nullptr;
  if (sel == PAGEDOC_CANCELLED) {
    if (cancelled(doc)) { pagedoc_fail(doc, PAGEDOC_CANCELLED); return nullptr; }
  } else if (sel < 0) {
    pagedoc_fail(doc, PAGEDOC_NO_MEMORY);
    return nullptr;
  }
  // Without a first region no group can be formed, so the page has nothing to lay out.
  bool starts = false;
  for (int i = 0; i < doc->region_count && !starts; ++i) starts = doc->regions[i].x & PAGEDOC_REGION_FIRST;
  if (!starts) return nullptr;
  if (zoom < 20) zoom = 20;
  if (prev) {
    // Reused only when the previous picture is the last reflow render of this
    // view size: a picture of another size, or one after a page-view render
    // (whose view box is not the reflowed page's), shifted in place would be
    // returned with the old size and the wrong text.
    if (was_reflow && old_page == page && zoom == doc->reflow_zoom && prev->kind == 1 && prev->rotation == doc->rotation &&
        prev->width == vw && prev->height == vh && doc->view_w == vw && doc->view_h == vh) {
      // Scroll positions clipped to the reflowed page, in screen terms.
      const int W = doc->rotation == 0 ? doc->reflow_w : doc->reflow_h;
      const int H = doc->rotation == 0 ? doc->reflow_h : doc->reflow_w;
      int sx = doc->rotation == 1 ? W - vw - x : x, sy = y;
      // The text scrolls along one axis only: down the screen when upright, across it when turned.
      if (doc->rotation == 0) sx = 0;
      else sy = 0;
      if (sx > W - vw) sx = W - vw;
      if (sy > H - vh) sy = H - vh;
      if (sx < 0) sx = 0;
      if (sy < 0) sy = 0;
      doc->view_x0 = lx0;
      doc->view_y0 = ly0;
      doc->view_x1 = lx1;
      doc->view_y1 = ly1;
      doc->page_w = doc->reflow_w;
      doc->page_h = doc->reflow_h;
      // A size query of another page loaded that page meanwhile: this page came
      // back without its groups, and the scroll would paint nothing new.
      int r = doc->groups || lay_out_groups(doc) >= 0 ? pagedoc_scroll_reflow(doc, sx, sy, prev) : -1;
      if (r == 1) return prev;
      if (r == -1) { pagedoc_fail(doc, PAGEDOC_NO_MEMORY); return nullptr; }
      if (r == -2) { pagedoc_fail(doc, PAGEDOC_CANCELLED); return nullptr; }
    }
    // The old picture can't be reused from here on, and its pointer is dead after this call.
    pagedoc_free_page(doc, prev);
  }
  // These values describe the picture about to be made; the next call compares its own arguments
  // with them to decide on reuse.
  doc->view_w = vw;
  doc->view_h = vh;
  doc->reflow_zoom = zoom;
  doc->reflow_page = page;
  doc->zoom = zoom;
  if (doc->groups) pagedoc_free(doc->groups);
  doc->groups = nullptr;
  doc->group_count = 0;
  int row_bytes = 0;
  const int scroll = doc->rotation == 0 ? y : x;
  int rc = pagedoc_render_reflow(doc, vw, vh, &row_bytes, scroll);
  if (rc < 0) { pagedoc_fail(doc, PAGEDOC_NO_MEMORY); return nullptr; }
  if (rc == 0) return nullptr;
  uint8_t* pixels = doc->reflow_pixels_out;
  doc->reflow_pixels_out = nullptr;
  if (cancelled(doc)) { pagedoc_fail(doc, PAGEDOC_CANCELLED); return nullptr; }
  auto* bm = static_cast<pagedoc_bitmap_t*>(pagedoc_alloc(sizeof(pagedoc_bitmap_t)));
  if (!bm) { pagedoc_fail(doc, PAGEDOC_NO_MEMORY); return nullptr; }
  // Kind 1 marks a reflow picture and 0 a page view, which keeps either renderer from shifting a
  // picture of the other.
  bm->kind = 1;
  bm->rotation = static_cast<uint8_t>(doc->rotation);
  bm->width = vw;
  bm->height = vh;
  // The full size is given as seen on the screen, so width and height change places when the page
  // is turned.
  bm->full_width = doc->rotation == 0 ? doc->reflow_w : doc->reflow_h;
  bm->full_height = doc->rotation == 0 ? doc->reflow_h : doc->reflow_w;
  bm->depth = 16;
  bm->reserved = 0;
  bm->row_bytes = static_cast<uint16_t>(row_bytes);
  bm->size = static_cast<uint32_t>(row_bytes) * vh;
  bm->pixels = pixels;
  return bm;
}
