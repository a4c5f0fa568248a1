// Anti-aliased text layer: glyph regions grouped into words, rasterised at three times the
// output resolution and painted with nine-step colour ramps.
#include <cstring>

#include "docview/engine/pagedoc.hpp"

namespace {

inline bool bit(uint8_t* const* rows, int r, int c) { return (rows[r][c >> 3] >> (7 - (c & 7))) & 1; }
inline void set_bit(uint8_t** rows, int r, int c) { rows[r][c >> 3] |= static_cast<uint8_t>(0x80 >> (c & 7)); }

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

int16_t clamp16(long v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Three-times scale with rounding.
int t3(int zoom, int v, int dpi) {
  int64_t num = static_cast<int64_t>(zoom) * v * 216, den = static_cast<int64_t>(dpi) * 100;
  int64_t q = num / den;
  if (num % den > static_cast<int64_t>(dpi) * 50) ++q;
  return static_cast<int>(q);
}

void draw_box_page(const pagedoc_t* doc, int* x0, int* y0, int* x1, int* y1) {
  *x0 = -0x3FFFFFFF; *y0 = -0x3FFFFFFF; *x1 = 0x3FFFFFFF; *y1 = 0x3FFFFFFF;
  pagedoc_clip_box(doc, x0, y0, x1, y1);
}

// Groups of the text layer (box corners inclusive).
int build_layer_groups(pagedoc_t* doc, pagedoc_group_t** out) {
  *out = nullptr;
  int count = 0;
  for (int i = 0; i < doc->region_count; ++i)
    if (doc->regions[i].x & PAGEDOC_REGION_FIRST) ++count;
  if (count == 0) return 0;
  auto* g = static_cast<pagedoc_group_t*>(pagedoc_calloc(count, sizeof(pagedoc_group_t)));
  if (!g) return -1;
  for (int k = 0; k < count; ++k) g[k] = pagedoc_group_t{0xFFFF, 0xFFFF, 30000, 30000, -1, -1};
  int cur = 0;
  for (int i = 0; i < doc->region_count && cur < count; ++i) {
    const pagedoc_region_t& r = doc->regions[i];
    const int x = r.x & PAGEDOC_REGION_X_MASK;
    pagedoc_group_t& grp = g[cur];
    if (r.x & PAGEDOC_REGION_FIRST) grp.first = static_cast<uint16_t>(i);
    if (x < grp.x0) grp.x0 = clamp16(x);
    if (r.y < grp.y0) grp.y0 = clamp16(r.y);
    long x1 = static_cast<long>(x) + r.width - 1, y1 = r.height ? static_cast<long>(r.y) + r.height - 1 : r.y;
    if (x1 > grp.x1) grp.x1 = clamp16(x1);
    if (y1 > grp.y1) grp.y1 = clamp16(y1);
    if (r.x & PAGEDOC_REGION_LAST) {
      if (grp.first == 0xFFFF) grp.first = cur == 0 ? 0 : static_cast<uint16_t>(g[cur - 1].last + 1);
      grp.last = static_cast<uint16_t>(i);
      ++cur;
    }
  }
  *out = g;
  return count;
}

}  // namespace

void pagedoc_make_ramp(uint8_t* ramp, int tr, int tg, int tb, int ar, int ag, int ab, bool counted) {
  const int text[3] = {tb, tg, tr};
  const int avg[3] = {ab, ag, ar};
  for (int ch = 0; ch < 3; ++ch) {
    int step = counted ? (avg[ch] - text[ch]) / 9 : (255 - text[ch]) / 9;
    for (int k = 0; k < 9; ++k) ramp[ch * 9 + k] = static_cast<uint8_t>(text[ch] + (8 - k) * step);
  }
}

uint8_t* pagedoc_glyph_runs(pagedoc_t* doc, int glyph, int* status) {
  *status = 0;
  if (!doc || !doc->atlas || !doc->glyph_boxes || glyph < 0 || static_cast<uint32_t>(glyph) >= doc->text_count)
    return nullptr;
  const uint16_t* b = doc->glyph_boxes + 4 * glyph;
  return pagedoc_build_run_list(doc->atlas, (doc->atlas_width + 7) / 8, doc->atlas_width, doc->atlas_height, b[0], b[1],
                                b[2], b[3], status);
}

int pagedoc_scale_run_list(const uint8_t* runs, pagedoc_mask_t* m, int A, int B) {
  if (!m) return 0;
  if (!runs) {
    pagedoc_release_mask(pagedoc_mask_t{nullptr, nullptr, m->dst_bits, m->dst_rows, 0, 0, 0, 0, 0, 0});
    m->dst_bits = nullptr;
    m->dst_rows = nullptr;
    return 0;
  }
  const int sw = m->src_width, sh = m->src_height, tw = m->dst_width, th = m->dst_height;
  if (sw < 1 || sh < 1 || tw < 1 || th < 1 || !m->dst_rows) return 1;
  const uint32_t block = pagedoc_pool_block_size(runs);
  const uint32_t length = block > PAGEDOC_BLOCK_HEAD ? block - PAGEDOC_BLOCK_HEAD : 0;
  uint8_t** mid = new_rows(sh, (tw + 7) / 8);
  auto* S = static_cast<int*>(pagedoc_calloc(sw + 1, sizeof(int)));
  auto* E = static_cast<int*>(pagedoc_calloc(sw + 1, sizeof(int)));
  if (!mid || !S || !E) {
    if (mid) pagedoc_free(mid);
    if (S) pagedoc_free(S);
    if (E) pagedoc_free(E);
    return -1;
  }
  const long g = static_cast<long>(tw) * 1000 / sw;
  for (int i = 0; i <= sw; ++i) {
    long v = i * g;
    int s = static_cast<int>(v / 1000) + (v % 1000 > A ? 1 : 0);
    int e = static_cast<int>(v / 1000) + (v % 1000 > B ? 1 : 0);
    S[i] = s > tw - 1 ? tw - 1 : s;
    E[i] = e > tw - 1 ? tw - 1 : e;
  }
  uint32_t at = 0;
  for (int j = 0; j < sh && at < length; ++j) {
    while (at < length && runs[at] != 0xFF) {
      if (at + 1 >= length) { at = length; break; }
      int a = runs[at], b = runs[at + 1];
      at += 2;
      if (b > sw - 1) b = sw - 1;
      if (a > b) continue;
      for (int c = S[a]; c <= E[b]; ++c) set_bit(mid, j, c);
    }
    ++at;  // the row's 0xFF
  }
  pagedoc_free(S);
  pagedoc_free(E);
  int rc = pagedoc_scale_runs_vertical(m->dst_rows, mid, tw, th, sh, static_cast<int>(static_cast<long>(th) * 1000 / sh), A, B);
  pagedoc_free(mid);
  return rc;
}

int pagedoc_draw_coverage(pagedoc_t* doc, const uint8_t* ramp, uint8_t* pixels, uint8_t** rows, int K, int N, int x,
                          int y, int f, int reflow) {
  if (!doc) return 0;
  if (f < 1) f = 3;
  int w = K / f, h = N / f;
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  auto* count = static_cast<uint8_t*>(pagedoc_calloc(w, h));
  if (!count) return -1;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < K; ++j)
      if (bit(rows, i, j)) {
        int ci = i / f, cj = j / f;
        if (ci >= h || cj >= w) continue;
        uint8_t& c = count[static_cast<size_t>(ci) * w + cj];
        if (c < 9) ++c;
      }
  int r0 = 0, r1 = h, c0 = 0, c1 = w;
  if (reflow == 0 && doc->flags[4] == 2) {
    const int dpi = pagedoc_page_dpi(doc, doc->loaded_page);
    auto s2 = [&](int v) { return static_cast<int>(static_cast<int64_t>(doc->zoom) * v * 72 / (static_cast<int64_t>(dpi) * 100)); };
    const int px = x + w / 5, py = y + h / 5;
    bool found = false;
    for (int g = 0; g < doc->box_group_count && !found; ++g) {
      const pagedoc_box_group_t& bg = doc->box_groups[g];
      if (bg.key != doc->loaded_page || bg.count == 0) continue;
      for (int b = 0; b < bg.count; ++b) {
        const uint16_t* box = bg.boxes + 4 * b;
        int bx0 = s2(box[0]), by0 = s2(box[1]), bx1 = s2(box[2]), by1 = s2(box[3]);
        if (px > bx0 && px < bx1 && py > by0 && py < by1) {
          c0 = bx0 - x > 0 ? bx0 - x : 0;
          c1 = bx1 - x < w ? bx1 - x : w;
          r0 = by0 - y > 0 ? by0 - y : 0;
          r1 = by1 - y < h ? by1 - y : h;
          found = true;
          break;
        }
      }
    }
  }
  for (int i = r0; i < r1; ++i)
    for (int j = c0; j < c1; ++j) {
      int c = count[static_cast<size_t>(i) * w + j];
      if (c == 0) continue;
      pagedoc_put_pixel(doc, pixels, x + j, y + i, pagedoc_rgb565(ramp[18 + c - 1], ramp[9 + c - 1], ramp[c - 1]));
    }
  pagedoc_free(count);
  return 1;
}

int pagedoc_suppress_overlaps(pagedoc_t* doc) {
  const int n = doc->region_count;
  for (int i = 0; i < n; ++i) {
    pagedoc_region_t& ri = doc->regions[i];
    const int xi = ri.x & PAGEDOC_REGION_X_MASK, yi = ri.y, wi = ri.width, hi = ri.height;
    const int m = wi / 5;
    for (int j = i + 1; j < n; ++j) {
      const pagedoc_region_t& rj = doc->regions[j];
      const int xj = rj.x & PAGEDOC_REGION_X_MASK, yj = rj.y;
      if (xj + rj.width - 1 - m > xi && yj + rj.height - 1 - m > yi && xj + m < xi + wi - 1 && yj + m < yi + hi - 1) {
        ri.colour = PAGEDOC_NO_COLOUR;
        break;
      }
    }
  }
  return 1;
}

int pagedoc_draw_text_layer(pagedoc_t* doc, uint8_t* pixels, int, int) {
  if (!doc || doc->region_count == 0 || !doc->regions) return 1;
  if (!doc->groups) {
    pagedoc_group_t* g;
    int n = build_layer_groups(doc, &g);
    if (n < 0) return -1;
    if (n == 0) return 1;
    doc->groups = g;
    doc->group_count = n;
  }
  const int G = doc->group_count;
  const int z = doc->zoom < 6 ? 6 : doc->zoom;
  const int d = pagedoc_page_dpi(doc, doc->loaded_page);
  auto s = [&](int v) { return pagedoc_scale(z, v, d); };
  auto* ramps = static_cast<uint8_t*>(pagedoc_calloc(G, 27));
  if (!ramps) return -1;
  int bx0, by0, bx1, by1;
  draw_box_page(doc, &bx0, &by0, &bx1, &by1);
  for (int k = 0; k < G; ++k) {
    const pagedoc_group_t& g = doc->groups[k];
    // A group that was never closed, or whose regions lie past the page's
    // region table (a damaged document), would be walked past the end of
    // that table: it is skipped, or cut at the table's last region.
    if (g.first == 0xFFFF || g.first >= doc->region_count) continue;
    const int X0 = s(g.x0), Y0 = s(g.y0), X1 = s(g.x1), Y1 = s(g.y1);
    if (!pagedoc_box_visible(doc, X0 - 5, Y0 - 5, X1 + 5, Y1 + 5)) continue;
    const int last = g.last < doc->region_count ? g.last : doc->region_count - 1;
    int ci = doc->regions[g.first].colour;
    if (ci == PAGEDOC_NO_COLOUR) {
      for (int i = g.first + 1; i <= last; ++i)
        if (doc->regions[i].colour < doc->colour_count) { ci = doc->regions[i].colour; break; }
    }
    int tr = 0, tg = 0, tb = 0;
    if (ci != PAGEDOC_NO_COLOUR && ci < doc->colour_count) {
      tr = doc->colours[3 * ci];
      tg = doc->colours[3 * ci + 1];
      tb = doc->colours[3 * ci + 2];
    }
    long sr = 0, sg = 0, sb = 0, n = 0;
    const int ax0 = X0 > bx0 ? X0 : bx0, ax1 = X1 < bx1 ? X1 : bx1;
    const int ay0 = Y0 > by0 ? Y0 : by0, ay1 = Y1 < by1 ? Y1 : by1;
    for (int py = ay0; py <= ay1; ++py)
      for (int px = ax0; px <= ax1; ++px) {
        uint16_t v;
        if (!pagedoc_get_pixel(doc, pixels, px, py, &v)) continue;
        sr += (v >> 8) & 0xF8;
        sg += (v & 0x7E0) >> 3;
        sb += (v & 0x1F) << 3;
        ++n;
      }
    if (n > 0) pagedoc_make_ramp(ramps + 27 * k, tr, tg, tb, static_cast<int>(sr / n), static_cast<int>(sg / n), static_cast<int>(sb / n), true);
    else pagedoc_make_ramp(ramps + 27 * k, tr, tg, tb, 0, 0, 0, false);
  }
  for (int k = 0; k < G; ++k) {
    const pagedoc_group_t& g = doc->groups[k];
    if (g.first == 0xFFFF || g.first >= doc->region_count) continue;
    const int X0 = s(g.x0), Y0 = s(g.y0), X1 = s(g.x1), Y1 = s(g.y1);
    if (!pagedoc_box_visible(doc, X0 - 5, Y0 - 5, X1 + 5, Y1 + 5)) continue;
    const int last = g.last < doc->region_count ? g.last : doc->region_count - 1;
    auto span3 = [&](int lo, int hi) {
      int64_t J = (static_cast<int64_t>(z) * (static_cast<int64_t>(hi) * 216 - static_cast<int64_t>(lo) * 216 + 216) / 100) / d;
      int64_t v = 3 * ((J + 2) / 3);
      return v < 1 ? int64_t{1} : v;
    };
    const int64_t K64 = span3(g.x0, g.x1), N64 = span3(g.y0, g.y1);
    // A mask no pool could hold fails like any allocation, before int arithmetic overflows.
    if (K64 > 0x3FFFFFFF || N64 > 0x3FFFFFFF) { pagedoc_free(ramps); return -1; }
    const int K = static_cast<int>(K64), N = static_cast<int>(N64);
    uint8_t** mask = new_rows(N, (K + 7) / 8);
    if (!mask) { pagedoc_free(ramps); return -1; }
    for (int i = g.first; i <= last; ++i) {
      const pagedoc_region_t& r = doc->regions[i];
      const int x = r.x & PAGEDOC_REGION_X_MASK;
      if (r.colour == PAGEDOC_NO_COLOUR || r.width == 0) continue;
      // A glyph index past the text table (a damaged document) would read
      // its box and runs from beyond the glyph tables: not drawn.
      if (r.glyph >= doc->text_count || !doc->glyph_boxes) continue;
      if (!pagedoc_box_visible(doc, s(x) - 5, s(r.y) - 5, s(x) + s(r.width) + 5, s(r.y) + s(r.height) + 5)) continue;
      int ox = t3(z, x - g.x0, d), oy = t3(z, r.y - g.y0, d);
      int gw = t3(z, r.width, d), gh = t3(z, r.height, d);
      if (gw == 0) gw = 1;
      if (gh == 0) gh = 1;
      if (ox < 0) ox = 0;
      if (oy < 0) oy = 0;
      if (ox + gw >= K) { if (ox >= K) { ox = K - 1; gw = 1; } else gw = K - ox; }
      if (oy + gh >= N) { if (oy >= N) { oy = N - 1; gh = 1; } else gh = N - oy; }
      const uint16_t* box = doc->glyph_boxes + 4 * r.glyph;
      if (box[2] < box[0] || box[3] < box[1]) continue;
      const int sw = box[2] - box[0] + 1, sh = box[3] - box[1] + 1;
      const uint8_t* runs;
      uint8_t* own = nullptr;
      if (doc->low_memory) {
        int status;
        own = pagedoc_glyph_runs(doc, r.glyph, &status);
        if (status < 0) { pagedoc_free(mask); pagedoc_free(ramps); return -1; }
        runs = own;
      } else {
        runs = doc->glyph_runs ? doc->glyph_runs[r.glyph] : nullptr;
      }
      if (!runs) continue;
      pagedoc_mask_t m{};
      m.src_width = sw;
      m.src_height = sh;
      m.dst_width = gw;
      m.dst_height = gh;
      m.dst_row_bytes = (gw + 7) / 8;
      m.dst_rows = new_rows(gh, m.dst_row_bytes);
      int rc = m.dst_rows ? pagedoc_scale_run_list(runs, &m, 500, 500) : -1;
      if (own) pagedoc_free(own);
      if (rc < 0) {
        if (m.dst_rows) pagedoc_free(m.dst_rows);
        pagedoc_free(mask);
        pagedoc_free(ramps);
        return -1;
      }
      for (int rr = 0; rr < gh; ++rr)
        for (int cc = 0; cc < gw; ++cc)
          if (bit(m.dst_rows, rr, cc) && oy + rr < N && ox + cc < K) set_bit(mask, oy + rr, ox + cc);
      pagedoc_free(m.dst_rows);
    }
    int px = X0, py = Y0;
    if (k > 0) {
      const pagedoc_group_t& p = doc->groups[k - 1];
      const int pn = p.last - p.first, gn = g.last - g.first;
      const unsigned lim = static_cast<uint16_t>(d / 90);
      const unsigned dxu = static_cast<uint16_t>(g.x0 > p.x0 ? g.x0 - p.x0 : p.x0 - g.x0);
      const unsigned dyu = static_cast<uint16_t>(g.y0 > p.y0 ? g.y0 - p.y0 : p.y0 - g.y0);
      if (pn == gn && g.x1 - g.x0 == p.x1 - p.x0 && g.y1 - g.y0 == p.y1 - p.y0 && dxu <= lim && dyu <= lim) {
        int e = g.x0 - p.x0;
        if (z > 200) e = e * (z + 100) / 200;
        px = X0 + e;
        py = Y0 + e;
      }
    }
    int rc = pagedoc_draw_coverage(doc, ramps + 27 * k, pixels, mask, K, N, px, py, 3, 0);
    pagedoc_free(mask);
    if (rc < 0) { pagedoc_free(ramps); return -1; }
  }
  pagedoc_free(ramps);
  return 1;
}
