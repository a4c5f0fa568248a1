// Rendering pipeline and composition: exact pages, rotations, scroll reuse, cartoon mode,
// JPEG and JBIG objects against independent decoders, failures.
#include <cstring>
#include <random>

#include "docview_support.hpp"

using namespace dvt;

namespace {

struct Render : ::testing::Test {
  void SetUp() override {
    lend();
    recorder_t::reset();
  }
};

std::vector<uint16_t> pixels_of(const pagedoc_bitmap_t* bm) {
  std::vector<uint16_t> v;
  for (int y = 0; y < bm->height; ++y)
    for (int x = 0; x < bm->width; ++x) v.push_back(pixel(bm, x, y));
  return v;
}

// Compares a render with a picture (8-bit RGB) turned to RGB565; returns the mismatch count.
int mismatches(const pagedoc_bitmap_t* bm, const picture_t& pic, int ox = 0, int oy = 0) {
  int bad = 0;
  for (int y = 0; y < bm->height; ++y)
    for (int x = 0; x < bm->width; ++x) {
      const uint8_t* p = pic.at(x + ox, y + oy);
      bad += pixel(bm, x, y) != rgb565(p[0], p[1], p[2]);
    }
  return bad;
}

// The view of the page with its top left corner at (x, y), from a whole-page render.
std::vector<uint16_t> crop(const std::vector<uint16_t>& whole, int ww, int x, int y, int w, int h) {
  std::vector<uint16_t> v;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) v.push_back(whole[static_cast<size_t>(y + r) * ww + x + c]);
  return v;
}

}  // namespace

TEST_F(Render, BilevelPageIsPixelExactAndTurnsLikeImageMagick) {
  // Page 0 of scan.pvx: a 72-dpi page whose picture is a JBIG object; references from jbgtopbm
  // and from ImageMagick's -rotate 90 and -rotate 270.
  struct { int rotation; const char* reference; } cases[] = {
      {0, "scan_p0.pbm"}, {1, "scan_p0_r90.pbm"}, {2, "scan_p0_r270.pbm"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.reference);
    picture_t ref;
    ASSERT_TRUE(read_netpbm(fixture(c.reference), &ref));
    pagedoc_t* doc = open_fixture("scan.pvx");
    ASSERT_NE(doc, nullptr);
    pagedoc_set_rotation(doc, c.rotation);
    int w, h;
    pagedoc_get_page_size(doc, 0, 100, &w, &h);
    ASSERT_EQ(w, ref.w);
    ASSERT_EQ(h, ref.h);
    pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 100, w, h, 0, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->kind, 0);
    EXPECT_EQ(bm->rotation, c.rotation);
    EXPECT_EQ(bm->depth, 16);
    EXPECT_EQ(bm->row_bytes, w * 2);
    EXPECT_EQ(bm->size, static_cast<uint32_t>(w * 2 * h));
    EXPECT_EQ(bm->full_width, w);
    EXPECT_EQ(bm->full_height, h);
    EXPECT_EQ(mismatches(bm, ref), 0);
    // A 480 x 272 view somewhere inside.
    pagedoc_bitmap_t* view = pagedoc_render_page(doc, 0, 100, 480, 272, 37, 101, bm);
    ASSERT_NE(view, nullptr);
    const int x = c.rotation == 1 ? ref.w - 480 - 37 : 37;
    EXPECT_EQ(mismatches(view, ref, x, 101), 0) << "rotation 1 counts scroll x from the right";
    pagedoc_free_page(doc, view);
    pagedoc_close(doc);
  }
}

// An object the page loader left without rows is unpacked by the composer
// itself: the page is the same jbgtopbm picture, and the composer's table is
// not left on the object.
TEST_F(Render, AnObjectWithoutRowsIsUnpackedWhenItIsPainted) {
  picture_t ref;
  ASSERT_TRUE(read_netpbm(fixture("scan_p0.pbm"), &ref));
  pagedoc_t* doc = open_fixture("scan.pvx");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(pagedoc_select_page(doc, 0), 1);
  pagedoc_object_t& o = doc->objects[0];
  ASSERT_NE(o.rows, nullptr);
  ASSERT_GT((o.width + 7) / 8 * o.height, 100) << "a picture JBIG-KIT unpacks";
  uint8_t** loaded = o.rows;
  o.rows = nullptr;
  pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 100, ref.w, ref.h, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(mismatches(bm, ref), 0);
  EXPECT_EQ(o.rows, nullptr) << "the composer's table is not left on the object";
  pagedoc_free_page(doc, bm);
  o.rows = loaded;
  pagedoc_close(doc);
}

TEST_F(Render, TurnedRendersAreTheUnturnedOneTurned) {
  for (const char* name : {"text.pvx", "jpeg.pvx", "scan.pvx"}) {
    for (int page : {0, 1}) {
      SCOPED_TRACE(std::string(name) + " page " + std::to_string(page));
      lend();
      pagedoc_t* doc = open_fixture(name);
      ASSERT_NE(doc, nullptr);
      if (page >= doc->page_count) { pagedoc_close(doc); continue; }
      const int zoom = 70;
      int w, h;
      pagedoc_get_page_size(doc, page, zoom, &w, &h);
      pagedoc_bitmap_t* bm = pagedoc_render_page(doc, page, zoom, w, h, 0, 0, nullptr);
      ASSERT_NE(bm, nullptr);
      std::vector<uint16_t> flat = pixels_of(bm);
      pagedoc_free_page(doc, bm);
      for (int rot : {1, 2}) {
        pagedoc_set_rotation(doc, rot);
        pagedoc_bitmap_t* t = pagedoc_render_page(doc, page, zoom, h, w, 0, 0, nullptr);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->width, h);
        ASSERT_EQ(t->height, w);
        int bad = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // rotation 1: page (x, y) at screen (h - 1 - y, x); rotation 2: at (y, w - 1 - x).
            uint16_t got = rot == 1 ? pixel(t, h - 1 - y, x) : pixel(t, y, w - 1 - x);
            bad += got != flat[static_cast<size_t>(y) * w + x];
          }
        EXPECT_EQ(bad, 0) << "rotation " << rot;
        pagedoc_free_page(doc, t);
      }
      pagedoc_close(doc);
    }
  }
}

TEST_F(Render, ScrollsEqualFreshRendersOfTheSameView) {
  std::mt19937 rng(12);
  struct { const char* name; int page; int zoom; } cases[] = {
      {"text.pvx", 0, 150}, {"scan.pvx", 0, 100}, {"jpeg.pvx", 0, 260}, {"jpeg.pvx", 0, 45}, {"full24.pvx", 0, 300}};
  for (auto& c : cases) {
    for (int rot : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " zoom " + std::to_string(c.zoom) + " rotation " + std::to_string(rot));
      lend();
      pagedoc_t* doc = open_fixture(c.name);
      ASSERT_NE(doc, nullptr);
      pagedoc_set_rotation(doc, rot);
      int W, H;
      pagedoc_get_page_size(doc, c.page, c.zoom, &W, &H);
      pagedoc_bitmap_t* whole = pagedoc_render_page(doc, c.page, c.zoom, W, H, 0, 0, nullptr);
      ASSERT_NE(whole, nullptr);
      std::vector<uint16_t> ref = pixels_of(whole);
      pagedoc_free_page(doc, whole);
      const int vw = std::min(W, 240), vh = std::min(H, 160);
      int x = 0, y = 0;
      pagedoc_bitmap_t* bm = pagedoc_render_page(doc, c.page, c.zoom, vw, vh, x, y, nullptr);
      ASSERT_NE(bm, nullptr);
      for (int step = 0; step < 25; ++step) {
        const int d = static_cast<int>(rng() % 90) - 45;
        if (rng() % 2) x += d; else y += d;
        x = std::max(0, std::min(x, W - vw));
        y = std::max(0, std::min(y, H - vh));
        recorder_t::reset();
        pagedoc_bitmap_t* next = pagedoc_render_page(doc, c.page, c.zoom, vw, vh, x, y, bm);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next, bm) << "a scroll smaller than the view reuses the picture";
        bm = next;
        const int sx = rot == 1 ? W - vw - x : x;
        ASSERT_EQ(pixels_of(bm), crop(ref, W, sx, y, vw, vh)) << "step " << step << " at " << x << "," << y;
      }
      pagedoc_free_page(doc, bm);
      pagedoc_close(doc);
    }
  }
}

TEST_F(Render, ViewRulesAtTheEdges) {
  pagedoc_t* doc = open_fixture("scan.pvx");
  ASSERT_NE(doc, nullptr);
  // Page index equal to the count: null, progress 0 only.
  recorder_t::reset();
  EXPECT_EQ(pagedoc_render_page(doc, 2, 100, 480, 272, 0, 0, nullptr), nullptr);
  EXPECT_EQ(recorder_t::seen(), std::vector<int>{0});
  EXPECT_TRUE(pagedoc_valid(doc));
  // Zoom below 6 renders at 6 %.
  pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 2, 480, 272, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(bm->width, 612 * 6 / 100);
  EXPECT_EQ(bm->height, 792 * 6 / 100);
  pagedoc_free_page(doc, bm);
  // A page smaller than the view: the page's size at position 0, 0; scrolls beyond pulled back.
  bm = pagedoc_render_page(doc, 0, 50, 480, 600, 100, 100, nullptr);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(bm->width, 306);
  EXPECT_EQ(bm->height, 396);
  pagedoc_free_page(doc, bm);
  bm = pagedoc_render_page(doc, 0, 100, 480, 272, 5000, 5000, nullptr);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(doc->view_x0, 612 - 480);
  EXPECT_EQ(doc->view_y0, 792 - 272);
  // The same position again: the same picture untouched, progress 0 only.
  recorder_t::reset();
  std::vector<uint16_t> before = pixels_of(bm);
  pagedoc_bitmap_t* again = pagedoc_render_page(doc, 0, 100, 480, 272, 5000, 5000, bm);
  EXPECT_EQ(again, bm);
  EXPECT_EQ(recorder_t::seen(), std::vector<int>{0});
  EXPECT_EQ(pixels_of(again), before);
  // x and y at once: a fresh render that releases the previous picture.
  uint8_t* old_pixels = bm->pixels;
  pagedoc_bitmap_t* fresh = pagedoc_render_page(doc, 0, 100, 480, 272, 10, 10, bm);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(pagedoc_pool_block_size(old_pixels) == 0 || fresh->pixels == old_pixels, true);
  // Rotation 1 with scroll x 0 shows the right edge of the turned page (the page's top edge).
  pagedoc_set_rotation(doc, 1);
  pagedoc_bitmap_t* turned = pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, fresh);
  ASSERT_NE(turned, nullptr);
  EXPECT_EQ(doc->view_x0, 792 - 480);
  pagedoc_free_page(doc, turned);
  EXPECT_EQ(pagedoc_free_page(doc, nullptr), 0);
  pagedoc_close(doc);
}

// Cartoon mode's two guards. Below zoom 6 the page view draws at 6 %: the
// whole page for the cache is sized at 6 % too, so views far from the corner
// equal the page view's (a cache sized at the asked zoom would hold only the
// page's corner). A previous picture whose cache went with another picture is
// rendered afresh, the same view as a fresh render (the crop would read
// through the missing cache).
TEST_F(Render, CartoonGuardsBelowZoomSixAndAfterTheCacheWent) {
  struct view_t {
    int zoom, x, y;
  } views[] = {{2, 0, 0}, {2, 30, 40}, {5, 20, 30}, {6, 10, 10}};
  for (const view_t& v : views) {
    SCOPED_TRACE("zoom " + std::to_string(v.zoom) + " at " + std::to_string(v.x) + "," + std::to_string(v.y));
    lend();
    pagedoc_t* plain = open_fixture("scan.pvx", 0);
    ASSERT_NE(plain, nullptr);
    pagedoc_bitmap_t* want = pagedoc_render_page(plain, 0, v.zoom, 16, 16, v.x, v.y, nullptr);
    ASSERT_NE(want, nullptr);
    const std::vector<uint16_t> expected = pixels_of(want);
    pagedoc_free_page(plain, want);
    pagedoc_close(plain);
    lend();
    pagedoc_t* doc = open_fixture("scan.pvx", 1);
    ASSERT_NE(doc, nullptr);
    pagedoc_bitmap_t* got = pagedoc_render_page(doc, 0, v.zoom, 16, 16, v.x, v.y, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(pixels_of(got), expected);
    pagedoc_free_page(doc, got);
    pagedoc_close(doc);
  }

  lend();
  pagedoc_t* doc = open_fixture("scan.pvx", 1);
  ASSERT_NE(doc, nullptr);
  pagedoc_bitmap_t* first = pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr);
  ASSERT_NE(first, nullptr);
  pagedoc_bitmap_t* other = pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr);
  ASSERT_NE(other, nullptr);
  pagedoc_free_page(doc, other);
  ASSERT_EQ(doc->cartoon_pixels, nullptr) << "the cache went with the other picture";
  pagedoc_bitmap_t* again = pagedoc_render_page(doc, 0, 100, 480, 272, 40, 200, first);
  ASSERT_NE(again, nullptr);
  const std::vector<uint16_t> scrolled = pixels_of(again);
  pagedoc_free_page(doc, again);
  pagedoc_bitmap_t* fresh = pagedoc_render_page(doc, 0, 100, 480, 272, 40, 200, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(scrolled, pixels_of(fresh));
  pagedoc_free_page(doc, fresh);
  pagedoc_close(doc);
}

// A colour segment whose colour index is past its object's palette is not
// painted: its colour would come from whatever lies after the palette. The
// object here has one white colour, so its box stays the page's white where
// only that segment lies.
TEST_F(Render, ASegmentWithAColourThePaletteLacksIsNotPainted) {
  pagedoc_t* doc = open_fixture("bad_segment_colour.pvx");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(pagedoc_select_page(doc, 0), 1);
  pagedoc_object_t& o = doc->objects[0];
  ASSERT_EQ(o.type, PAGEDOC_OBJ_SEGMENTS);
  ASSERT_EQ(o.colour_count, 1);
  ASSERT_EQ(pagedoc_le16(o.header), 2);
  ASSERT_EQ(pagedoc_le16(o.header + 4), 9) << "the first segment names colour 9";
  o.colours[0] = o.colours[1] = o.colours[2] = 255;
  uint8_t* second = o.header + 4 + 10;  // colour 0 over the whole page: cut to one pixel
  for (int i = 2; i < 10; ++i) second[i] = 0;
  const pagedoc_placement_t& pl = doc->placements[0];
  pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 100, 100, 80, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr);
  const std::vector<uint16_t> px = pixels_of(bm);
  // The first segment covers (0, 0)-(10, 5) of the object; its column 0 holds
  // the picture's set bits.
  int painted = 0;
  for (int y = pl.y0; y < pl.y0 + 5; ++y)
    for (int x = pl.x0 + 1; x <= pl.x0 + 10; ++x) painted += px[static_cast<size_t>(y) * bm->width + x] != 0xFFFF;
  EXPECT_EQ(painted, 0);
  pagedoc_free_page(doc, bm);
  pagedoc_close(doc);
}

TEST_F(Render, CartoonModeRendersOnceAndCrops) {
  std::vector<std::vector<uint16_t>> cartoon_views;
  const int xs[] = {0, 40, 40, 130, 5000};
  const int ys[] = {0, 0, 200, 200, 60};
  for (int cartoon : {1, 0}) {
    lend();
    pagedoc_t* doc = open_fixture("scan.pvx", cartoon);
    ASSERT_NE(doc, nullptr);
    pagedoc_bitmap_t* bm = nullptr;
    for (int i = 0; i < 5; ++i) {
      recorder_t::reset();
      bm = pagedoc_render_page(doc, 0, 100, 480, 272, xs[i], ys[i], cartoon ? bm : nullptr);
      ASSERT_NE(bm, nullptr);
      if (cartoon) {
        if (i == 0) {
          EXPECT_EQ(std::count(recorder_t::seen().begin(), recorder_t::seen().end(), 100), 1);
          EXPECT_NE(doc->cartoon_pixels, nullptr);
          EXPECT_EQ(doc->cartoon_w, 612);
          EXPECT_EQ(doc->cartoon_h, 792);
        } else {
          // Only the region count's block read reports (its inflate); nothing is rendered.
          for (int v : recorder_t::seen()) EXPECT_EQ(v, 20) << "later views are copied out of the whole page";
        }
        cartoon_views.push_back(pixels_of(bm));
      } else {
        EXPECT_EQ(pixels_of(bm), cartoon_views[i]) << "view " << i;
        pagedoc_free_page(doc, bm);
      }
    }
    if (cartoon) pagedoc_free_page(doc, bm);
    EXPECT_EQ(doc->cartoon_pixels, nullptr) << "freeing a picture releases the whole-page cache";
    pagedoc_close(doc);
  }
  // A page with text is rendered view by view even in cartoon mode.
  lend();
  pagedoc_t* doc = open_fixture("text.pvx", 1);
  pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(doc->cartoon_pixels, nullptr);
  pagedoc_free_page(doc, bm);
  bm = pagedoc_render_page(doc, 2, 100, 480, 272, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr);
  EXPECT_NE(doc->cartoon_pixels, nullptr) << "page 2 has no text";
  pagedoc_free_page(doc, bm);
  pagedoc_close(doc);
}

TEST_F(Render, JpegObjectsDecodeLikeDjpegSampledByTheMap) {
  picture_t ref;
  ASSERT_TRUE(read_netpbm(fixture("jpeg_ref.ppm"), &ref));
  ASSERT_EQ(ref.w, 160);
  ASSERT_EQ(ref.h, 120);
  auto rdiv = [](long a, long b) { return static_cast<int>(a / b + (a % b > b / 2 ? 1 : 0)); };
  for (int zoom : {100, 200, 250, 50, 75, 33}) {
    SCOPED_TRACE("zoom " + std::to_string(zoom));
    lend();
    pagedoc_t* doc = open_fixture("jpeg.pvx");
    ASSERT_NE(doc, nullptr);
    int W, H;
    pagedoc_get_page_size(doc, 0, zoom, &W, &H);
    pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, zoom, W, H, 0, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    const int X0 = pagedoc_scale(zoom, 20, 72), Y0 = X0;
    const int tw = pagedoc_scale(zoom, 160, 72), th = pagedoc_scale(zoom, 120, 72);
    // Expected picture: white, then each target pixel the smallest of the source pixels mapped to it.
    std::vector<int> exp(static_cast<size_t>(tw) * th * 3, 255);
    const int sw = 160, sh = 120;
    if (sw < tw) {
      const int s = th < tw ? sw : sh, d = th < tw ? tw : th;
      for (int i = 0; i < th; ++i)
        for (int k = 0; k < tw; ++k) {
          int sx = rdiv(static_cast<long>(k) * s, d), sy = rdiv(static_cast<long>(i) * s, d);
          if (sx >= sw || sy >= sh) continue;
          for (int ch = 0; ch < 3; ++ch) exp[(static_cast<size_t>(i) * tw + k) * 3 + ch] = ref.at(sx, sy)[ch];
        }
    } else {
      const int s = sh < sw ? sw : sh, d = sh < sw ? tw : th;
      for (int i = 0; i < sh; ++i)
        for (int j = 0; j < sw; ++j) {
          int tx = rdiv(static_cast<long>(j) * d, s), ty = rdiv(static_cast<long>(i) * d, s);
          if (tx >= tw || ty >= th) continue;
          for (int ch = 0; ch < 3; ++ch) {
            int& e = exp[(static_cast<size_t>(ty) * tw + tx) * 3 + ch];
            e = std::min(e, static_cast<int>(ref.at(j, i)[ch]));
          }
        }
    }
    int bad = 0;
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x) {
        const int* e = &exp[(static_cast<size_t>(y) * tw + x) * 3];
        bad += pixel(bm, X0 + x, Y0 + y) != rgb565(e[0], e[1], e[2]);
      }
    EXPECT_EQ(bad, 0);
    // The greyscale JPEG at the page's corner is not drawn.
    EXPECT_EQ(pixel(bm, 0, 0), 0xFFFF);
    pagedoc_free_page(doc, bm);
    pagedoc_close(doc);
  }
}

TEST_F(Render, CompositionOfTheObjectKinds) {
  pagedoc_t* doc = open_fixture("full24.pvx");
  ASSERT_NE(doc, nullptr);
  // Page 0 at 100 dpi, zoom 250: s(v) = 1.8 v.
  pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 250, 1000, 1000, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr);
  auto at = [&](int x, int y) { return pixel(bm, pagedoc_scale(250, x, 100), pagedoc_scale(250, y, 100)); };
  // Type 2 at (30, 10), 80 x 10, clear colour (250, 250, 250) counts as white: only set bits.
  EXPECT_EQ(at(30 + 40, 10 + 2), 0xFFFF);
  EXPECT_EQ(at(30, 10), rgb565(255, 0, 0)) << "set bits in the second colour (b, g, r = 0, 0, 255)";
  // Type 4 at (10, 120), clear colour (240, 240, 240) is not white: every bit painted.
  EXPECT_EQ(at(10 + 15, 120), rgb565(240, 240, 240));
  EXPECT_EQ(at(10, 120 + 7), rgb565(0, 0, 128));
  // Type 3 at (100, 30): segment colours inside the frame, the last palette entry on the strokes.
  EXPECT_EQ(at(100 + 15, 30 + 15), rgb565(0, 200, 0));
  EXPECT_EQ(at(100 + 47, 30 + 15), rgb565(0, 0, 200));
  EXPECT_EQ(at(100, 30 + 15), rgb565(0, 0, 0));
  pagedoc_free_page(doc, bm);
  // Page 1 places a solid 16 x 16 type-0 object with set colour black: a filled box.
  bm = pagedoc_render_page(doc, 1, 100, 480, 272, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr);
  const int s16 = pagedoc_scale(100, 16, 180);
  for (int y = 0; y < s16; ++y)
    for (int x = 0; x < s16; ++x) EXPECT_EQ(pixel(bm, x, y), 0x0000);
  pagedoc_free_page(doc, bm);
  // A solid watermark scaled far beyond the page (2,500 x 1,500 pixels,
  // centred) is still painted where it crosses the view, in 0xCFFF.
  doc->wm_scale = 22500;
  for (uint32_t i = 0; i < doc->wm_width * doc->wm_height; ++i) doc->wm_picture[16 + i] = 1;  // all ink
  bm = pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr);
  int marks = 0;
  for (int y = 0; y < bm->height; ++y)
    for (int x = 0; x < bm->width; ++x) marks += pixel(bm, x, y) == 0xCFFF;
  EXPECT_GT(marks, 0);
  pagedoc_free_page(doc, bm);
  pagedoc_close(doc);
}

TEST(Scale, ThinLinesSurviveReductionAndPartsMatchTheWhole) {
  lend();
  pagedoc_pool_init();
  // A 600 x 600 picture with one vertical and one horizontal line one pixel wide.
  const int n = 600, rb = (n + 7) / 8;
  std::vector<uint8_t> bits(static_cast<size_t>(rb) * n, 0);
  std::vector<uint8_t*> rows(n);
  for (int y = 0; y < n; ++y) {
    rows[y] = &bits[static_cast<size_t>(y) * rb];
    rows[y][301 / 8] |= static_cast<uint8_t>(0x80 >> (301 % 8));
  }
  std::memset(rows[450], 0xFF, rb);
  pagedoc_object_t o{};
  o.type = 0;
  o.width = o.height = n;
  o.rows = rows.data();
  const int t = pagedoc_scale(10, 600, 600);  // zoom 10 at 600 dpi
  ASSERT_EQ(t, 7);
  int w, h;
  uint8_t** m = pagedoc_scale_bilevel(&o, t, t, 0, 0, t - 1, t - 1, &w, &h);
  ASSERT_NE(m, nullptr);
  int col = -1, row = -1;
  for (int x = 0; x < t; ++x) if (m[0][x / 8] & (0x80 >> (x % 8))) col = x;
  for (int y = 0; y < t; ++y) if (m[y][0] & 0x80) row = y;
  EXPECT_EQ(col, 4) << "the vertical line is still there";
  EXPECT_EQ(row, 5) << "the horizontal line is still there";
  // Every part of a reduction or an enlargement equals the same part of the whole.
  for (int target : {7, 123, 600, 1337}) {
    uint8_t** whole = pagedoc_scale_bilevel(&o, target, target, 0, 0, target - 1, target - 1, &w, &h);
    ASSERT_NE(whole, nullptr);
    std::mt19937 rng(target);
    for (int k = 0; k < 20; ++k) {
      int c0 = static_cast<int>(rng() % target), r0 = static_cast<int>(rng() % target);
      int c1 = std::min(target - 1, c0 + static_cast<int>(rng() % 50)), r1 = std::min(target - 1, r0 + static_cast<int>(rng() % 50));
      int pw, ph;
      uint8_t** part = pagedoc_scale_bilevel(&o, target, target, c0, r0, c1, r1, &pw, &ph);
      ASSERT_NE(part, nullptr);
      ASSERT_EQ(pw, c1 - c0 + 1);
      for (int y = r0; y <= r1; ++y)
        for (int x = c0; x <= c1; ++x) {
          int a = (whole[y][x / 8] >> (7 - x % 8)) & 1;
          int b = (part[y - r0][(x - c0) / 8] >> (7 - (x - c0) % 8)) & 1;
          ASSERT_EQ(a, b) << "target " << target << " at " << x << "," << y;
        }
      pagedoc_free_rows(part);
    }
    pagedoc_free_rows(whole);
  }
  pagedoc_free_rows(m);
  pagedoc_pool_release();
}

TEST_F(Render, CancelAtEveryQuestionKillsTheDocument) {
  for (int at = 0;; ++at) {
    SCOPED_TRACE("cancel at " + std::to_string(at));
    lend();
    pagedoc_t* doc = open_fixture("text.pvx");
    ASSERT_NE(doc, nullptr);
    recorder_t::reset(at);
    pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr);
    if (bm) {
      pagedoc_free_page(doc, bm);
      pagedoc_close(doc);
      EXPECT_GE(at, 6);
      break;
    }
    EXPECT_EQ(recorder_t::seen().back(), -2);
    EXPECT_EQ(std::count(recorder_t::seen().begin(), recorder_t::seen().end(), -2), 1) << "reported once";
    EXPECT_FALSE(pagedoc_valid(doc)) << "the handle is dead";
    EXPECT_EQ(pagedoc_pool_state().chunk_count, 0);
    EXPECT_EQ(pagedoc_close(doc), 0);
    EXPECT_EQ(pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr), nullptr);
    ASSERT_LT(at, 100);
  }
}

TEST_F(Render, OutOfMemoryDuringARenderKillsTheDocument) {
  lend(1500000);
  pagedoc_t* doc = open_fixture("scan.pvx");
  ASSERT_NE(doc, nullptr);
  recorder_t::reset();
  pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr) << "a view fits";
  recorder_t::reset();
  EXPECT_EQ(pagedoc_render_page(doc, 0, 300, 1836, 2376, 0, 0, bm), nullptr) << "a whole page at 300 % does not";
  EXPECT_EQ(recorder_t::seen().back(), -1);
  EXPECT_FALSE(pagedoc_valid(doc));
  EXPECT_EQ(pagedoc_pool_state().chunk_count, 0);
  EXPECT_EQ(pagedoc_region_entry_count(), 1);
}

TEST_F(Render, ProgressOfARender) {
  pagedoc_t* doc = open_fixture("scan.pvx");
  recorder_t::reset();
  pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr);
  // 0, 20, the block's inflate (20, 20), the object's JBIG decode (30 before
  // it and 30 after each of the four 1 KiB pieces of its data), 40, 60, 80, 100.
  EXPECT_EQ(recorder_t::seen(), (std::vector<int>{0, 20, 20, 20, 30, 30, 30, 30, 30, 40, 60, 80, 100}));
  recorder_t::reset();
  bm = pagedoc_render_page(doc, 0, 100, 480, 272, 0, 30, bm);
  EXPECT_EQ(recorder_t::seen(), (std::vector<int>{0, 40, 60, 80, 100})) << "a scroll repaints one strip";
  pagedoc_free_page(doc, bm);
  pagedoc_close(doc);
}

TEST_F(Render, DocrenderWritesThePng) {
  const std::string out = temp_path("render.png");
  std::remove(out.c_str());
  std::string cmd = std::string(DOCRENDER_PATH) + " " + fixture("scan.pvx") + " 0 " + out +
                    " --zoom 100 --rotation 1 --view 480 272 --scroll 10 20";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint8_t> png = read_file(out);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ((png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19], 480) << "width";
  EXPECT_EQ((png[20] << 24) | (png[21] << 16) | (png[22] << 8) | png[23], 272) << "height";
  EXPECT_NE(std::system((std::string(DOCRENDER_PATH) + " /nonexistent 0 " + out + " 2>/dev/null").c_str()), 0);
}

// An empty view has no picture and is no failure: the document stays; a view
// wider than a 16-bit row of pixels holds is refused the same way (its row
// bytes would wrap and the painting would run past the pixels).
TEST_F(Render, EmptyAndOverwideViewsGiveNoPictureAndKeepTheDocument) {
  struct view_t { int zoom, w, h; };
  for (view_t v : {view_t{100, 0, 100}, view_t{100, 100, 0}, view_t{6000, 40000, 2}}) {
    SCOPED_TRACE(std::to_string(v.w) + "x" + std::to_string(v.h) + " at " + std::to_string(v.zoom));
    pagedoc_t* doc = open_fixture("scan.pvx");
    ASSERT_NE(doc, nullptr);
    recorder_t::reset();
    EXPECT_EQ(pagedoc_render_view(doc, 0, v.zoom, v.w, v.h, 0, 0, nullptr), nullptr);
    for (int v : recorder_t::seen()) EXPECT_GE(v, 0) << "no failure reported";
    EXPECT_TRUE(pagedoc_valid(doc));
    pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 100, 120, 80, 0, 0, nullptr);
    EXPECT_NE(bm, nullptr) << "the document still renders";
    if (bm) pagedoc_free_page(doc, bm);
    pagedoc_close(doc);
    lend();
  }
}
