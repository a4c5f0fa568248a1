// Anti-aliased text layer and reflow view: ramps, coverage, run-list scaling, overlaps,
// reading order and vertical placement.
#include <cstring>
#include <set>
#include <vector>

#include "docview_support.hpp"

using namespace dvt;

namespace {

struct Text : ::testing::Test {
  void SetUp() override {
    lend();
    recorder_t::reset();
  }
};

// Replaces the loaded page's regions with the given ones (pool memory, as the loader makes).
void set_regions(pagedoc_t* doc, const std::vector<pagedoc_region_t>& regions) {
  auto* r = static_cast<pagedoc_region_t*>(pagedoc_calloc(static_cast<long>(regions.size()), sizeof(pagedoc_region_t)));
  ASSERT_NE(r, nullptr);
  std::memcpy(r, regions.data(), regions.size() * sizeof(pagedoc_region_t));
  doc->regions = r;
  doc->region_count = static_cast<uint16_t>(regions.size());
}

int glyph_of(const pagedoc_t* doc, char c) {
  for (uint32_t i = 0; i < doc->text_count; ++i)
    if (doc->text[i] == static_cast<uint8_t>(c)) return static_cast<int>(i);
  return -1;
}

// Renders page 1 as loaded with its text layer alone: no objects, no watermark.
pagedoc_bitmap_t* render_text_only(pagedoc_t* doc) {
  doc->flags[4] = 0;
  doc->placement_count = 0;
  doc->flags[6] = 0;
  return pagedoc_render_view(doc, 1, 100, 480, 272, 0, 0, nullptr);
}

// Pixels other than white in the columns x0..x1 - 1.
int ink_between(const pagedoc_bitmap_t* bm, int x0, int x1) {
  int n = 0;
  for (int y = 0; y < bm->height; ++y)
    for (int x = x0; x < x1 && x < bm->width; ++x) n += pixel(bm, x, y) != 0xFFFF;
  return n;
}

std::set<uint16_t> ramp_colours(int r, int g, int b, int avg_r, int avg_g, int avg_b) {
  uint8_t ramp[27];
  pagedoc_make_ramp(ramp, r, g, b, avg_r, avg_g, avg_b, true);
  std::set<uint16_t> out;
  for (int k = 0; k < 9; ++k) out.insert(rgb565(ramp[18 + k], ramp[9 + k], ramp[k]));
  return out;
}

}  // namespace

TEST(Ramp, BlackOnWhiteAndOnNothingCounted) {
  uint8_t ramp[27];
  pagedoc_make_ramp(ramp, 0, 0, 0, 248, 252, 248, true);
  // Steps 27, 28, 27: coverage 9 is the text colour, coverage 1 eight ninths to the background.
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(ramp[k], (8 - k) * 27) << "blue " << k;
    EXPECT_EQ(ramp[9 + k], (8 - k) * 28) << "green " << k;
    EXPECT_EQ(ramp[18 + k], (8 - k) * 27) << "red " << k;
  }
  EXPECT_EQ(ramp[18], 216);
  EXPECT_EQ(ramp[9], 224);
  pagedoc_make_ramp(ramp, 0, 0, 0, 0, 0, 0, false);
  EXPECT_EQ(ramp[0], 224);
  EXPECT_EQ(ramp[9], 224);
  EXPECT_EQ(ramp[18], 224);
  // Light text over a dark picture: the ramp runs down towards the picture and the step
  // truncates toward zero.
  pagedoc_make_ramp(ramp, 250, 250, 250, 40, 45, 50, true);
  EXPECT_EQ(ramp[8], 250);
  EXPECT_EQ(ramp[18 + 0], 250 + 8 * ((40 - 250) / 9));
  EXPECT_EQ(ramp[9 + 0], 250 + 8 * ((45 - 250) / 9));
  EXPECT_EQ(ramp[0], 250 + 8 * ((50 - 250) / 9));
}

TEST_F(Text, TextOnWhiteUsesExactlyTheRampColours) {
  pagedoc_t* doc = open_fixture("text.pvx");
  ASSERT_NE(doc, nullptr);
  for (int rot : {0, 1}) {
    pagedoc_set_rotation(doc, rot);
    int w, h;
    pagedoc_get_page_size(doc, 0, 100, &w, &h);
    pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 100, w, h, 0, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    std::set<uint16_t> black = ramp_colours(0, 0, 0, 248, 252, 248);
    std::set<uint16_t> red = ramp_colours(170, 0, 0, 248, 252, 248);
    std::map<uint16_t, int> seen;
    for (int y = 0; y < bm->height; ++y)
      for (int x = 0; x < bm->width; ++x) ++seen[pixel(bm, x, y)];
    int stray = 0;
    for (auto& [colour, n] : seen)
      if (colour != 0xFFFF && !black.count(colour) && !red.count(colour)) stray += n;
    EXPECT_EQ(stray, 0) << "every text pixel is a ramp entry";
    for (uint16_t c : black) EXPECT_GT(seen[c], 0) << "all nine coverage levels occur: " << std::hex << c;
    EXPECT_GT(seen[rgb565(170, 0, 0)], 0);
    pagedoc_free_page(doc, bm);
  }
  pagedoc_close(doc);
}

TEST_F(Text, CoverageCountsNineSubpixels) {
  pagedoc_t* doc = open_fixture("golden.pvx");
  ASSERT_NE(doc, nullptr);
  std::vector<uint8_t> pixels(4 * 2 * 2, 0xFF);
  doc->rotation = 0;
  doc->page_w = 4;
  doc->page_h = 2;
  doc->view_x0 = doc->draw_x0 = 0;
  doc->view_y0 = doc->draw_y0 = 0;
  doc->view_x1 = doc->draw_x1 = 3;
  doc->view_y1 = doc->draw_y1 = 1;
  doc->view_w = 4;
  doc->view_h = 2;
  doc->stride = 8;
  // A 12 x 6 mask: cell (0, 0) full, cell (0, 1) four bits, cell (1, 2) one bit, cell (1, 3) none.
  std::vector<uint8_t> bits(6 * 2, 0);
  std::vector<uint8_t*> rows(6);
  for (int r = 0; r < 6; ++r) rows[r] = &bits[r * 2];
  auto set = [&](int r, int c) { rows[r][c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8)); };
  for (int r = 0; r < 3; ++r) for (int c = 0; c < 3; ++c) set(r, c);
  set(0, 3); set(0, 4); set(1, 5); set(2, 3);
  set(4, 7);
  uint8_t ramp[27];
  for (int k = 0; k < 27; ++k) ramp[k] = static_cast<uint8_t>(k * 9);
  ASSERT_EQ(pagedoc_draw_coverage(doc, ramp, pixels.data(), rows.data(), 12, 6, 0, 0, 3, 0), 1);
  auto px = [&](int x, int y) { return static_cast<uint16_t>(pixels[(y * 4 + x) * 2] | (pixels[(y * 4 + x) * 2 + 1] << 8)); };
  auto colour = [&](int c) { return rgb565(ramp[18 + c - 1], ramp[9 + c - 1], ramp[c - 1]); };
  EXPECT_EQ(px(0, 0), colour(9));
  EXPECT_EQ(px(1, 0), colour(4));
  EXPECT_EQ(px(2, 1), colour(1));
  EXPECT_EQ(px(3, 1), 0xFFFF) << "no coverage, nothing painted";
  EXPECT_EQ(px(3, 0), 0xFFFF);
  pagedoc_close(doc);
}

TEST(RunScale, RunListsScaleWithoutLosingRuns) {
  lend();
  pagedoc_pool_init();
  // A 10 x 4 glyph: a 1-pixel column at 0, a run 4..9 on row 1, nothing on row 2, a dot at 9.
  const uint8_t list[] = {0, 0, 0xFF, 0, 0, 4, 9, 0xFF, 0xFF, 9, 9, 0xFF};
  auto* runs = static_cast<uint8_t*>(pagedoc_alloc(sizeof list));
  std::memcpy(runs, list, sizeof list);
  struct { int tw, th; } sizes[] = {{10, 4}, {20, 8}, {3, 2}, {1, 1}, {30, 3}};
  for (auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.tw) + "x" + std::to_string(s.th));
    std::vector<uint8_t> bits(static_cast<size_t>((s.tw + 7) / 8) * s.th, 0);
    std::vector<uint8_t*> rows(s.th);
    for (int r = 0; r < s.th; ++r) rows[r] = &bits[static_cast<size_t>(r) * ((s.tw + 7) / 8)];
    pagedoc_mask_t m{};
    m.src_width = 10;
    m.src_height = 4;
    m.dst_width = s.tw;
    m.dst_height = s.th;
    m.dst_rows = rows.data();
    ASSERT_EQ(pagedoc_scale_run_list(runs, &m, 500, 500), 1);
    auto bit = [&](int r, int c) { return (rows[r][c / 8] >> (7 - c % 8)) & 1; };
    int ink = 0;
    for (int r = 0; r < s.th; ++r) for (int c = 0; c < s.tw; ++c) ink += bit(r, c);
    EXPECT_GT(ink, 0);
    EXPECT_EQ(bit(0, 0), 1) << "the top left pixel is ink";
    if (s.tw == 10 && s.th == 4) {
      // Same size: the glyph itself.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 10; ++c) {
          int want = (c == 0 && r < 2) || (r == 1 && c >= 4) || (r == 3 && c == 9);
          EXPECT_EQ(bit(r, c), want) << r << "," << c;
        }
    }
  }
  pagedoc_mask_t m{};
  EXPECT_EQ(pagedoc_scale_run_list(runs, nullptr, 500, 500), 0);
  EXPECT_EQ(pagedoc_scale_run_list(nullptr, &m, 500, 500), 0);
  pagedoc_pool_release();
}

TEST_F(Text, OverlapSuppressionHidesTheEarlierGlyph) {
  pagedoc_t* doc = open_fixture("full24.pvx");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(pagedoc_select_page(doc, 1), 1);
  set_regions(doc, {
                       {0x8000 | 100, 100, 0, 0, 50, 50},  // hidden under region 1
                       {0x4000 | 110, 105, 1, 0, 50, 50},
                       {0xC000 | 300, 100, 2, 0, 50, 50},  // touched only within the margin by region 3
                       {0xC000 | 340, 100, 3, 0, 50, 50},
                   });
  EXPECT_EQ(pagedoc_suppress_overlaps(doc), 1);
  EXPECT_EQ(doc->regions[0].colour, PAGEDOC_NO_COLOUR);
  EXPECT_EQ(doc->regions[1].colour, 0);
  EXPECT_EQ(doc->regions[2].colour, 0) << "overlap of 10 is inside the 10-unit margin";
  EXPECT_EQ(doc->regions[3].colour, 0) << "the last region has nothing after it";
  pagedoc_close(doc);
}

TEST_F(Text, RegionsWithoutColourAndBadIndicesAreNotDrawn) {
  pagedoc_t* doc = open_fixture("full24.pvx");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(pagedoc_select_page(doc, 1), 1);
  const int g = glyph_of(doc, 'A');
  ASSERT_GE(g, 0);
  set_regions(doc, {{0xC000 | 10, 10, static_cast<uint16_t>(g), 0xFFFF, 60, 60},
                    {0xC000 | 200, 10, 999, 0, 60, 60},
                    {0xC000 | 400, 10, static_cast<uint16_t>(g), 77, 60, 60}});
  pagedoc_bitmap_t* bm = render_text_only(doc);
  // The render reloads nothing (page 1 is loaded): only the third region draws, in black.
  ASSERT_NE(bm, nullptr);
  int ink_left = 0, ink_mid = 0, black = 0;
  for (int y = 0; y < bm->height; ++y)
    for (int x = 0; x < bm->width; ++x) {
      uint16_t p = pixel(bm, x, y);
      if (p == 0xFFFF) continue;
      // At 180 dpi and 100 %, s(v) = 0.4 v: the regions start at 4, 80 and 160 pixels.
      if (x < 60) ++ink_left;
      if (x >= 70 && x < 120) ++ink_mid;
      black += p == 0;
    }
  EXPECT_GT(black, 0) << "a colour index beyond the table draws black";
  EXPECT_EQ(ink_left, 0) << "a region without colour is not drawn";
  EXPECT_EQ(ink_mid, 0) << "a glyph index beyond the text table is skipped";
  pagedoc_free_page(doc, bm);
  pagedoc_close(doc);
}

// A group whose first region is never followed by a last one (a damaged
// document) is drawn up to the page's last region; nothing is read past the
// region table (here an allocation of its own, so a read past it is seen).
TEST_F(Text, AGroupNeverClosedEndsAtTheLastRegion) {
  pagedoc_t* doc = open_fixture("full24.pvx");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(pagedoc_select_page(doc, 1), 1);
  const auto g = static_cast<uint16_t>(glyph_of(doc, 'A'));
  std::vector<pagedoc_region_t> regions = {{PAGEDOC_REGION_FIRST | 10, 10, g, 0, 60, 60}, {200, 10, g, 0, 60, 60}};
  doc->regions = regions.data();
  doc->region_count = static_cast<uint16_t>(regions.size());
  pagedoc_bitmap_t* bm = render_text_only(doc);
  ASSERT_NE(bm, nullptr);
  // At 180 dpi and 100 %, s(v) = 0.4 v: the regions start at 4 and 80 pixels.
  EXPECT_GT(ink_between(bm, 0, 60), 0) << "the group's first region";
  EXPECT_GT(ink_between(bm, 70, 120), 0) << "the table's last region ends the group";
  EXPECT_EQ(ink_between(bm, 60, 70) + ink_between(bm, 120, bm->width), 0);
  pagedoc_free_page(doc, bm);
  doc->regions = nullptr;  // the table is the test's own
  doc->region_count = 0;
  pagedoc_close(doc);
}

TEST(Reflow, CharacterClasses) {
  struct { uint16_t code; int cls; } cases[] = {
      {'\'', 2}, {'"', 2}, {0x201C, 2}, {0xFF5E, 2}, {'+', 3}, {'-', 3}, {0x2014, 3}, {'j', 1}, {'g', 1}, {'q', 1},
      {'a', 4}, {'x', 4}, {'i', 6}, {'t', 6}, {'b', 6}, {'.', 5}, {',', 5}, {'_', 5}, {'A', 6}, {'0', 6},
      {' ', 6}, {0x00E9, 0}, {0x4E00, 0}, {0x00A0, 0},
  };
  for (auto& c : cases) EXPECT_EQ(pagedoc_char_class(c.code), c.cls) << std::hex << c.code;
}

namespace {
struct placed_t { int region, x, top, w, h; };
void collect(void* ctx, const pagedoc_flow_glyph_t& g) {
  static_cast<std::vector<placed_t>*>(ctx)->push_back({g.region, g.x, g.top, g.w, g.h});
}
}  // namespace

TEST_F(Text, ReflowPlacesGlyphsByClassAndWraps) {
  pagedoc_t* doc = open_fixture("full24.pvx");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(pagedoc_select_page(doc, 1), 1);
  // One group "Aeg.-"y" of glyphs at 180 dpi, then a long group that must wrap.
  const char word[] = "Aeg.-\"y";
  std::vector<pagedoc_region_t> regions;
  for (int i = 0; i < 7; ++i) {
    uint16_t flags = (i == 0 ? 0x8000 : 0) | (i == 6 ? 0x4000 : 0);
    regions.push_back({static_cast<uint16_t>(flags | (100 + 30 * i)), 100, static_cast<uint16_t>(glyph_of(doc, word[i])), 0, 25, 30});
  }
  for (int i = 0; i < 40; ++i) {
    uint16_t flags = (i == 0 ? 0x8000 : 0) | (i == 39 ? 0x4000 : 0);
    regions.push_back({static_cast<uint16_t>(flags | (100 + 30 * i)), 200, static_cast<uint16_t>(glyph_of(doc, 'a')), 0, 25, 30});
  }
  set_regions(doc, regions);
  doc->reflow_zoom = 100;
  uint8_t marks[64] = {};
  doc->repeat_marks = nullptr;
  ASSERT_EQ(pagedoc_mark_repeats(doc, marks), 1);
  pagedoc_group_t* groups;
  ASSERT_EQ(pagedoc_build_groups(doc, &groups), 2);
  doc->groups = groups;
  doc->group_count = 2;
  std::vector<placed_t> placed;
  const int L = 300;
  pagedoc_reflow_flow(doc, L, 100, collect, &placed);
  ASSERT_EQ(placed.size(), 47u);
  const int hmax = pagedoc_max_glyph_height(doc);
  const int LH = pagedoc_line_height(doc, hmax);
  const int line_top = placed[0].top + placed[0].h - LH;  // 'A' rests on the line bottom
  const int B = line_top + LH;
  EXPECT_EQ(line_top, 10);
  EXPECT_EQ(placed[1].top + placed[1].h, B) << "'e' rests on the line";
  EXPECT_EQ(placed[2].top, B - placed[2].h * 6 / 7) << "'g' hangs below by a seventh";
  EXPECT_EQ(placed[3].top + placed[3].h, B) << "'.' on the line";
  EXPECT_EQ(placed[4].top, line_top + (LH - placed[4].h) / 2) << "'-' in the middle";
  EXPECT_EQ(placed[5].top, line_top) << "the quotation mark at the top";
  for (size_t i = 1; i < placed.size(); ++i) {
    EXPECT_LE(placed[i].x + placed[i].w, L - 10) << "glyph " << i << " within the line";
    if (placed[i].top == placed[i - 1].top && i != 7) {
      EXPECT_EQ(placed[i].x, placed[i - 1].x + placed[i - 1].w + 100 / 25);
    }
  }
  int lines = 1;
  for (size_t i = 8; i < placed.size(); ++i) lines += placed[i].x == 10;
  EXPECT_GE(lines, 2) << "the long group wraps";
  pagedoc_close(doc);
}

TEST_F(Text, ReflowDropsRepeatedGroupsAndReadsColumnsFromTheRight) {
  for (const char* name : {"full24.pvx", "full22.pvx"}) {
    SCOPED_TRACE(name);
    lend();
    pagedoc_t* doc = open_fixture(name);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(pagedoc_select_page(doc, 1), 1);
    const uint16_t a = static_cast<uint16_t>(glyph_of(doc, 'a')), e = static_cast<uint16_t>(glyph_of(doc, 'e'));
    set_regions(doc, {
                         {0x8000 | 100, 100, a, 0, 20, 20}, {0x4000 | 121, 100, e, 0, 20, 20},  // heading
                         {0x8000 | 102, 101, a, 0, 20, 20}, {0x4000 | 123, 101, e, 0, 20, 20},  // its copy
                         {0xC000 | 600, 100, e, 0, 20, 20},                                      // right column
                         {0xC000 | 600, 300, a, 0, 20, 20},
                     });
    uint8_t marks[6];
    ASSERT_EQ(pagedoc_mark_repeats(doc, marks), 1);
    EXPECT_EQ(std::vector<uint8_t>(marks, marks + 6), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0}));
    doc->repeat_marks = static_cast<uint8_t*>(pagedoc_alloc(6));
    std::memcpy(doc->repeat_marks, marks, 6);
    pagedoc_group_t* g;
    ASSERT_EQ(pagedoc_build_groups(doc, &g), 3);
    std::vector<int> firsts{g[0].first, g[1].first, g[2].first};
    if (doc->flags[10] == 2) {
      EXPECT_EQ(firsts, (std::vector<int>{4, 5, 2})) << "right column first";
    } else {
      EXPECT_EQ(firsts, (std::vector<int>{2, 4, 5}));
    }
    EXPECT_EQ(g[firsts[0] == 2 ? 0 : 2].x1, 123 + 20) << "a closed group's corner is one past its last pixel";
    pagedoc_close(doc);
  }
}

TEST_F(Text, ReflowViewScrollsLikeAFreshRender) {
  for (int rot : {0, 1, 2}) {
    SCOPED_TRACE("rotation " + std::to_string(rot));
    lend();
    pagedoc_t* doc = open_fixture("text.pvx");
    ASSERT_NE(doc, nullptr);
    pagedoc_set_rotation(doc, rot);
    const int vw = rot == 0 ? 480 : 272, vh = rot == 0 ? 272 : 480;
    pagedoc_bitmap_t* bm = pagedoc_render_page_alt(doc, 0, 0, 100, vw, vh, 0, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->kind, 1);
    EXPECT_EQ(bm->row_bytes % 4, 0);
    int fw, fh;
    ASSERT_EQ(pagedoc_get_page_size(doc, 0, 100, &fw, &fh), 1);
    EXPECT_EQ(fw, bm->full_width) << "the page size is the reflowed one";
    EXPECT_EQ(fh, bm->full_height);
    EXPECT_GT(rot == 0 ? fh : fw, 272 * 2) << "a page of text reflows into several screens";
    int pos = 0;
    for (int step : {40, 40, -25, 100}) {
      pos += step;
      const int x = rot == 0 ? 0 : pos, y = rot == 0 ? pos : 0;
      pagedoc_bitmap_t* next = pagedoc_render_page_alt(doc, 0, 0, 100, vw, vh, x, y, bm);
      ASSERT_EQ(next, bm) << "reused for a scroll";
      std::vector<uint8_t> scrolled(bm->pixels, bm->pixels + bm->size);
      pagedoc_bitmap_t* fresh = pagedoc_render_page_alt(doc, 0, 0, 100, vw, vh, x, y, nullptr);
      ASSERT_NE(fresh, nullptr);
      EXPECT_EQ(scrolled, std::vector<uint8_t>(fresh->pixels, fresh->pixels + fresh->size)) << "at " << pos;
      // The fresh picture takes over; the old one is released.
      pagedoc_free(bm->pixels);
      pagedoc_free(bm);
      bm = fresh;
    }
    pagedoc_free_page(doc, bm);
    // A page without text has no reflow view.
    EXPECT_EQ(pagedoc_render_page_alt(doc, 2, 0, 100, vw, vh, 0, 0, nullptr), nullptr);
    EXPECT_TRUE(pagedoc_valid(doc));
    pagedoc_close(doc);
  }
}

// While the reflow view is shown, every page reports its reflowed size, also
// one other than the page shown; asking does not spoil the next scroll.
TEST_F(Text, ReflowStateGivesEveryPageItsReflowedSize) {
  for (int rot : {0, 1}) {
    SCOPED_TRACE("rotation " + std::to_string(rot));
    lend();
    pagedoc_t* doc = open_fixture("text.pvx");
    ASSERT_NE(doc, nullptr);
    ASSERT_GE(doc->page_count, 2);
    pagedoc_set_rotation(doc, rot);
    const int vw = rot == 0 ? 480 : 272, vh = rot == 0 ? 272 : 480;
    // Page 1's reflowed size, from its own render.
    pagedoc_bitmap_t* one = pagedoc_render_page_alt(doc, 1, 0, 100, vw, vh, 0, 0, nullptr);
    ASSERT_NE(one, nullptr);
    const int w1 = one->full_width, h1 = one->full_height;
    pagedoc_free_page(doc, one);
    int tw = 0, th = 0;
    ASSERT_EQ(pagedoc_get_page_size(doc, 1, 100, &tw, &th), 1);
    EXPECT_EQ(tw, w1);
    EXPECT_EQ(th, h1);
    // Page 0 shown: page 1 still answers with its reflowed size, not the page table's.
    pagedoc_bitmap_t* bm = pagedoc_render_page_alt(doc, 0, 0, 100, vw, vh, 0, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    int w = 0, h = 0;
    ASSERT_EQ(pagedoc_get_page_size(doc, 1, 100, &w, &h), 1);
    EXPECT_EQ(w, w1);
    EXPECT_EQ(h, h1);
    ASSERT_EQ(pagedoc_get_page_size(doc, 0, 100, &w, &h), 1);
    EXPECT_EQ(w, bm->full_width);
    EXPECT_EQ(h, bm->full_height);
    // A scroll of page 0 after the question paints what a fresh render shows.
    ASSERT_EQ(pagedoc_get_page_size(doc, 1, 100, &w, &h), 1);
    const int x = rot == 0 ? 0 : 60, y = rot == 0 ? 60 : 0;
    pagedoc_bitmap_t* next = pagedoc_render_page_alt(doc, 0, 0, 100, vw, vh, x, y, bm);
    ASSERT_EQ(next, bm);
    std::vector<uint8_t> scrolled(bm->pixels, bm->pixels + bm->size);
    pagedoc_bitmap_t* fresh = pagedoc_render_page_alt(doc, 0, 0, 100, vw, vh, x, y, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(scrolled, std::vector<uint8_t>(fresh->pixels, fresh->pixels + fresh->size));
    pagedoc_free(bm->pixels);
    pagedoc_free(bm);
    pagedoc_free_page(doc, fresh);
    // A page view ends the reflow state: the page table's size again.
    pagedoc_bitmap_t* view = pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr);
    ASSERT_NE(view, nullptr);
    pagedoc_free_page(doc, view);
    ASSERT_EQ(pagedoc_get_page_size(doc, 1, 100, &w, &h), 1);
    EXPECT_EQ(rot == 0 ? w : h, doc->page_sizes[2]);
    pagedoc_close(doc);
  }
}

// A previous reflow picture of another view size is not reused: the result
// has the size asked for and shows what a fresh render shows.
TEST_F(Text, ReflowReuseNeedsTheSameViewSize) {
  pagedoc_t* doc = open_fixture("text.pvx");
  ASSERT_NE(doc, nullptr);
  pagedoc_bitmap_t* bm = pagedoc_render_page_alt(doc, 0, 0, 100, 480, 272, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr);
  pagedoc_bitmap_t* next = pagedoc_render_page_alt(doc, 0, 0, 100, 400, 200, 0, 40, bm);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->width, 400);
  EXPECT_EQ(next->height, 200);
  std::vector<uint8_t> got(next->pixels, next->pixels + next->size);
  pagedoc_bitmap_t* fresh = pagedoc_render_page_alt(doc, 0, 0, 100, 400, 200, 0, 40, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(got, std::vector<uint8_t>(fresh->pixels, fresh->pixels + fresh->size));
  pagedoc_free(next->pixels);
  pagedoc_free(next);
  pagedoc_free_page(doc, fresh);
  pagedoc_close(doc);
}

namespace {

// Renders page 1 of full24.pvx with only the given regions (no objects, no watermark).
std::vector<uint16_t> render_regions(const std::vector<pagedoc_region_t>& regions, int flag4, int* w, int* h) {
  lend();
  pagedoc_t* doc = nullptr;
  EXPECT_GT(pagedoc_open(&doc, fixture("full24.pvx").c_str(), nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(pagedoc_select_page(doc, 1), 1);
  set_regions(doc, regions);
  doc->placement_count = 0;
  doc->flags[6] = 0;
  doc->flags[4] = static_cast<uint8_t>(flag4);
  pagedoc_bitmap_t* bm = pagedoc_render_view(doc, 1, 100, 480, 272, 0, 0, nullptr);
  std::vector<uint16_t> px;
  if (bm) {
    *w = bm->width;
    *h = bm->height;
    for (int y = 0; y < bm->height; ++y)
      for (int x = 0; x < bm->width; ++x) px.push_back(pixel(bm, x, y));
  }
  pagedoc_close(doc);
  return px;
}

}  // namespace

TEST_F(Text, FakeBoldCopyIsDrawnOnePixelApartOnBothAxes) {
  pagedoc_t* doc = open_fixture("full24.pvx");
  const uint16_t a = static_cast<uint16_t>(glyph_of(doc, 'a')), e = static_cast<uint16_t>(glyph_of(doc, 'e'));
  pagedoc_close(doc);
  // Page 1 is at 180 dpi: copies within 180 / 90 = 2 units count as one word printed twice.
  const std::vector<pagedoc_region_t> word = {{0x8000 | 100, 100, a, 0, 40, 40}, {0x4000 | 141, 100, e, 0, 40, 40}};
  std::vector<pagedoc_region_t> copy = word;
  copy[0].x = 0x8000 | 101;
  copy[1].x = 0x4000 | 142;
  std::vector<pagedoc_region_t> both = word;
  both.insert(both.end(), copy.begin(), copy.end());
  int w, h;
  std::vector<uint16_t> alone = render_regions(copy, 0, &w, &h);
  std::vector<uint16_t> twice = render_regions(both, 0, &w, &h);
  ASSERT_EQ(alone.size(), twice.size());
  int ink = 0;
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 1 < w; ++x) {
      uint16_t p = alone[static_cast<size_t>(y) * w + x];
      if (p == 0xFFFF) continue;
      ++ink;
      ASSERT_EQ(twice[static_cast<size_t>(y + 1) * w + x + 1], p) << x << "," << y;
    }
  EXPECT_GT(ink, 50);
}

TEST_F(Text, BoxGroupsCutAGroupAtItsBox) {
  pagedoc_t* doc = open_fixture("full24.pvx");
  const uint16_t a = static_cast<uint16_t>(glyph_of(doc, 'a'));
  pagedoc_close(doc);
  // Box 0 of the group keyed to page 1 spans x 0..300 (units of 180 dpi). A word from 250 to
  // 370 has its point one fifth in inside that box: nothing is painted right of the box.
  std::vector<pagedoc_region_t> word;
  for (int i = 0; i < 4; ++i) {
    uint16_t flags = (i == 0 ? 0x8000 : 0) | (i == 3 ? 0x4000 : 0);
    word.push_back({static_cast<uint16_t>(flags | (250 + 30 * i)), 100, a, 0, 30, 40});
  }
  int w, h;
  std::vector<uint16_t> plain = render_regions(word, 0, &w, &h);
  std::vector<uint16_t> cut = render_regions(word, 2, &w, &h);
  const int edge = 100 * 300 * 72 / (180 * 100);  // s'(300)
  int right_plain = 0, right_cut = 0, left_cut = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (x >= edge) {
        right_plain += plain[i] != 0xFFFF;
        right_cut += cut[i] != 0xFFFF;
      } else {
        left_cut += cut[i] != 0xFFFF;
      }
    }
  EXPECT_GT(right_plain, 0);
  EXPECT_EQ(right_cut, 0);
  EXPECT_GT(left_cut, 0);
}

TEST_F(Text, AGroupWhoseMaskThePoolCannotHoldFailsTheRender) {
  pagedoc_t* doc = open_fixture("full24.pvx");
  const uint16_t a = static_cast<uint16_t>(glyph_of(doc, 'a'));
  pagedoc_close(doc);
  // One group from (100, 100) to (4850, 4850) in units of 180 dpi: its mask at
  // three times 100 % is 5,700 x 5,700 sub-pixels (4.1 MB), more than the pool
  // has left. Like any allocation failure, that ends the render with an error;
  // the group is not quietly left out.
  const std::vector<pagedoc_region_t> group = {{0x8000 | 100, 100, a, 0, 40, 40}, {0x4000 | 4810, 4810, a, 0, 40, 40}};
  int w = 0, h = 0;
  EXPECT_TRUE(render_regions(group, 0, &w, &h).empty());
}
