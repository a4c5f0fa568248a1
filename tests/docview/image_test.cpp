// Page images: JPEG decoders against djpeg and the sampling maps of the scaler, JBIG decoder limits,
// 16-bit picture conversion.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "docview_support.hpp"

using namespace dvt;

namespace {

struct Images : ::testing::Test {
  void SetUp() override {
    lend();
    pagedoc_pool_init();
  }
  void TearDown() override { pagedoc_pool_release(); }
};

// A JPEG made by libjpeg's encoder: colour c(x, y) from the callback.
template <class F>
std::vector<uint8_t> encode_jpeg(int w, int h, int components, F colour) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * components);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) {
      uint8_t rgb[3];
      colour(x, static_cast<int>(c.next_scanline), rgb);
      for (int k = 0; k < components; ++k) row[static_cast<size_t>(x) * components + k] = rgb[k];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> v(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return v;
}

struct plot_log_t {
  static std::map<std::pair<int, int>, std::vector<uint32_t>>& calls() {
    static std::map<std::pair<int, int>, std::vector<uint32_t>> m;
    return m;
  }
  static int plot(pagedoc_t*, uint8_t*, int r, int g, int b, int, int, int dx, int dy) {
    calls()[{dx, dy}].push_back(static_cast<uint32_t>(r << 16 | g << 8 | b));
    return 1;
  }
};

}  // namespace

TEST_F(Images, WholeAndCroppedDecodesEqualDjpeg) {
  pagedoc_t* doc = open_fixture("jpeg.pvx");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(pagedoc_select_page(doc, 0), 1);
  const pagedoc_object_t& o = doc->objects[0];
  ASSERT_EQ(o.type, PAGEDOC_OBJ_JPEG);
  picture_t ref;
  ASSERT_TRUE(read_netpbm(fixture("jpeg_ref.ppm"), &ref));
  int w, h, rb;
  uint8_t* bgr = pagedoc_decode_jpeg_rgb(o.data, static_cast<uint32_t>(o.size), &w, &h, &rb);
  ASSERT_NE(bgr, nullptr);
  ASSERT_EQ(w, ref.w);
  ASSERT_EQ(h, ref.h);
  EXPECT_EQ(rb, w * 3);
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = bgr + static_cast<size_t>(y) * rb + x * 3;
      const uint8_t* q = ref.at(x, y);
      bad += p[0] != q[2] || p[1] != q[1] || p[2] != q[0];
    }
  EXPECT_EQ(bad, 0) << "blue, green, red of djpeg's picture";
  uint8_t* win = pagedoc_decode_jpeg_crop(o.data, static_cast<uint32_t>(o.size), &w, &h, &rb, 150, -5, 400, 9);
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(w, 10) << "clamped to the image";
  EXPECT_EQ(h, 10);
  EXPECT_EQ(win[0], ref.at(150, 0)[2]);
  EXPECT_EQ(win[(9 * 10 + 9) * 3 + 2], ref.at(159, 9)[0]);
  pagedoc_close(doc);
}

TEST_F(Images, BadJpegDataEndsTheDecode) {
  auto colour = [](int x, int y, uint8_t* c) { c[0] = static_cast<uint8_t>(x * 4); c[1] = static_cast<uint8_t>(y * 4); c[2] = 90; };
  std::vector<uint8_t> good = encode_jpeg(48, 32, 3, colour);
  std::vector<uint8_t> grey = encode_jpeg(48, 32, 1, colour);
  size_t sos = 0;
  while (sos + 1 < good.size() && !(good[sos] == 0xFF && good[sos + 1] == 0xDA)) ++sos;
  ASSERT_LT(sos + 1, good.size());
  const long cut = static_cast<long>(sos + (good.size() - sos) / 2);
  std::vector<uint8_t> noise(500);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 97 + 13);
  struct { const char* what; std::vector<uint8_t> data; int scaled; } cases[] = {
      {"whole", good, 1},
      {"ends early: finishes on the supplied end marker", std::vector<uint8_t>(good.begin(), good.begin() + cut), 1},
      {"greyscale is refused", grey, 0},
      {"not a JPEG", noise, 0},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20), 0},
  };
  for (auto& c : cases) {
    plot_log_t::calls().clear();
    int r = pagedoc_decode_jpeg_scaled(nullptr, c.data.data(), static_cast<uint32_t>(c.data.size()), 48, 32, 0, 0,
                                       47, 31, 0, 0, nullptr, plot_log_t::plot);
    EXPECT_EQ(r, c.scaled) << c.what;
    if (c.scaled) {
      EXPECT_EQ(plot_log_t::calls().size(), 48u * 32u) << c.what;
    }
    int w, h, rb;
    uint8_t* p = pagedoc_decode_jpeg_rgb(c.data.data(), static_cast<uint32_t>(c.data.size()), &w, &h, &rb);
    EXPECT_EQ(p != nullptr, c.scaled == 1) << c.what;
    if (p) pagedoc_free(p);
  }
  uint8_t none = 0;
  EXPECT_EQ(pagedoc_decode_jpeg_scaled(nullptr, &none, 0, 10, 10, 0, 0, 9, 9, 0, 0, nullptr, plot_log_t::plot), 0)
      << "zero-length data";
  EXPECT_EQ(pagedoc_pool_state().block_count, 0) << "every failure released what it took";
}

// libjpeg works in the engine's pool while the engine decodes: its buffers
// are there during the decode and all back after it; a region too small for
// them ends the decode with its failure result instead of falling back on the
// system heap. libjpeg used outside the engine (the encoder of these tests)
// keeps the heap.
namespace {
uint32_t g_peak_in_use = 0;
int plot_watch(pagedoc_t*, uint8_t*, int, int, int, int, int, int, int) {
  g_peak_in_use = std::max(g_peak_in_use, pagedoc_pool_in_use());
  return 1;
}
}  // namespace

TEST_F(Images, LibjpegWorksInTheEnginePool) {
  auto colour = [](int x, int y, uint8_t* c) { c[0] = static_cast<uint8_t>(x); c[1] = static_cast<uint8_t>(y); c[2] = 60; };
  std::vector<uint8_t> j = encode_jpeg(320, 240, 3, colour);
  const uint32_t before = pagedoc_pool_in_use();
  const int blocks = pagedoc_pool_state().block_count;
  g_peak_in_use = 0;
  ASSERT_EQ(pagedoc_decode_jpeg_scaled(nullptr, j.data(), static_cast<uint32_t>(j.size()), 160, 120, 0, 0, 159, 119, 0,
                                       0, nullptr, plot_watch),
            1);
  // the decoder's own blocks (job, map, one row) are a few KiB; libjpeg's
  // image pool alone is more than 16000 bytes
  EXPECT_GT(g_peak_in_use, before + 16000) << g_peak_in_use;
  EXPECT_EQ(pagedoc_pool_in_use(), before) << "everything libjpeg took is back";
  EXPECT_EQ(pagedoc_pool_state().block_count, blocks);
  int w = 0, h = 0, rb = 0;
  uint8_t* rgb = pagedoc_decode_jpeg_rgb(j.data(), static_cast<uint32_t>(j.size()), &w, &h, &rb);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(w, 320);
  pagedoc_free(rgb);
  EXPECT_EQ(pagedoc_pool_in_use(), before);
  // A region with room for the decoder's blocks but not for libjpeg's pools.
  pagedoc_pool_release();
  static uint8_t small[20000];
  ASSERT_EQ(pagedoc_set_memory_region(small, sizeof small), 1);
  pagedoc_pool_init();
  EXPECT_EQ(pagedoc_decode_jpeg_scaled(nullptr, j.data(), static_cast<uint32_t>(j.size()), 160, 120, 0, 0, 159, 119, 0,
                                       0, nullptr, plot_watch),
            0);
  EXPECT_EQ(pagedoc_decode_jpeg_rgb(j.data(), static_cast<uint32_t>(j.size()), &w, &h, &rb), nullptr);
  EXPECT_EQ(pagedoc_pool_state().block_count, 0) << "the failure released what it took";
}

TEST_F(Images, ScaledDecodeMapsEachTargetPixelToItsNearestSources) {
  auto stripes = [](int x, int y, uint8_t* c) { c[0] = static_cast<uint8_t>((x % 2) * 255); c[1] = static_cast<uint8_t>((y % 2) * 255); c[2] = 128; };
  {
    // 100 x 50 to 200 x 100: map(t) = rdiv(t x 100, 200); target 1 maps to source 0.
    std::vector<uint8_t> j = encode_jpeg(100, 50, 3, stripes);
    plot_log_t::calls().clear();
    ASSERT_EQ(pagedoc_decode_jpeg_scaled(nullptr, j.data(), static_cast<uint32_t>(j.size()), 200, 100, 0, 0, 199, 99, 0,
                                         0, nullptr, plot_log_t::plot), 1);
    auto& calls = plot_log_t::calls();
    EXPECT_EQ(calls.size(), 200u * 100u);
    using at = std::pair<int, int>;
    EXPECT_EQ(calls[at(1, 0)], calls[at(0, 0)]);
    EXPECT_EQ(calls[at(0, 1)], calls[at(0, 0)]);
    EXPECT_EQ(calls[at(2, 2)], calls[at(3, 2)]) << "target 2 and 3 both from source 1";
    for (auto& [at, v] : calls) EXPECT_EQ(v.size(), 1u);
  }
  {
    // 400 x 300 to 200 x 150: map(i) = rdiv(i x 200, 400); sources 0, 1 land on 0 and 2, 3 on 1.
    std::vector<uint8_t> j = encode_jpeg(400, 300, 3, stripes);
    plot_log_t::calls().clear();
    ASSERT_EQ(pagedoc_decode_jpeg_scaled(nullptr, j.data(), static_cast<uint32_t>(j.size()), 200, 150, 0, 0, 199, 149,
                                         0, 0, nullptr, plot_log_t::plot), 1);
    auto& calls = plot_log_t::calls();
    EXPECT_EQ(calls.size(), 200u * 150u);
    for (auto& [at, v] : calls) ASSERT_EQ(v.size(), 4u) << at.first << "," << at.second;
    // Window 10..19 x 5..9: only its pixels, offsets from the window's corner.
    plot_log_t::calls().clear();
    ASSERT_EQ(pagedoc_decode_jpeg_scaled(nullptr, j.data(), static_cast<uint32_t>(j.size()), 200, 150, 10, 5, 19, 9, 0,
                                         0, nullptr, plot_log_t::plot), 1);
    EXPECT_EQ(calls.size(), 50u);
    EXPECT_EQ(calls.begin()->first, (std::pair<int, int>{0, 0}));
    EXPECT_EQ(calls.rbegin()->first, (std::pair<int, int>{9, 4}));
  }
}

TEST_F(Images, BilevelDecoderChecksItsOutput) {
  pagedoc_t* doc = open_fixture("scan.pvx");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(pagedoc_select_page(doc, 0), 1);
  const pagedoc_object_t& o = doc->objects[0];
  ASSERT_GT(o.size, 100);
  std::vector<uint8_t> jbg(o.data, o.data + o.size);
  picture_t ref;
  ASSERT_TRUE(read_netpbm(fixture("scan_p0.pbm"), &ref));
  uint8_t* bits = pagedoc_decode_bilevel(doc, jbg.data(), static_cast<uint32_t>(jbg.size()), 612, 792);
  ASSERT_NE(bits, nullptr);
  int bad = 0;
  for (int y = 0; y < 792; ++y)
    for (int x = 0; x < 612; ++x) bad += ((bits[y * 77 + x / 8] >> (7 - x % 8)) & 1) != (ref.at(x, y)[0] == 0);
  EXPECT_EQ(bad, 0) << "like jbgtopbm";
  pagedoc_free(bits);
  // The document hears 30 while JBIG-KIT decodes, not only before and after.
  // JBIG-KIT decodes the page's plane into the engine's pool: while it
  // decodes, the pool holds it (77 x 792 bytes), and afterwards only the
  // bitmap handed out.
  static std::vector<int> heard;
  static uint32_t peak;
  heard.clear();
  peak = 0;
  const uint32_t before = pagedoc_pool_in_use();
  pagedoc_progress_fn keep = doc->progress;
  doc->progress = [](int v) {
    heard.push_back(v);
    peak = std::max(peak, pagedoc_pool_in_use());
  };
  bits = pagedoc_decode_bilevel(doc, jbg.data(), static_cast<uint32_t>(jbg.size()), 612, 792);
  doc->progress = keep;
  ASSERT_NE(bits, nullptr);
  EXPECT_GE(peak, before + 77u * 792u) << "the plane is decoded in the pool";
  EXPECT_LT(pagedoc_pool_in_use(), before + 2u * 77u * 792u) << "JBIG-KIT gave its memory back";
  pagedoc_free(bits);
  EXPECT_LE(pagedoc_pool_in_use(), before + 1024u);
  EXPECT_GE(heard.size(), 1 + (jbg.size() + 1023) / 1024) << jbg.size() << " bytes";
  EXPECT_GT(heard.size(), 2u);
  for (int v : heard) EXPECT_EQ(v, 30);
  EXPECT_EQ(pagedoc_decode_bilevel(doc, jbg.data(), static_cast<uint32_t>(jbg.size()), 612, 791), nullptr)
      << "larger than the caller expects";
  EXPECT_EQ(pagedoc_decode_bilevel(doc, jbg.data(), static_cast<uint32_t>(jbg.size()), 611, 792), nullptr);
  EXPECT_EQ(pagedoc_decode_bilevel(doc, jbg.data(), 30, 612, 792), nullptr) << "truncated";
  std::vector<uint8_t> junk(jbg.size(), 0x5A);
  EXPECT_EQ(pagedoc_decode_bilevel(doc, junk.data(), static_cast<uint32_t>(junk.size()), 612, 792), nullptr);
  EXPECT_EQ(pagedoc_decode_bilevel(doc, nullptr, 0, 0, 0), nullptr);
  pagedoc_close(doc);
}

// JBIG-KIT decodes in the engine's pool: what it takes stays within the need
// the image header implies, nothing comes from the system heap, and an image
// whose need the pool cannot hold is refused before JBIG-KIT starts (the
// library would end the process on a failed allocation).
TEST_F(Images, BilevelDecodesInThePoolWithinTheHeadersNeed) {
  const std::string dir = testing::TempDir() + "jbig_pool_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  struct Case {
    int w, h;
    const char* options;  // pbmtojbg's
  } cases[] = {
      {612, 792, "-q"},          // sequential, one layer
      {612, 792, "-d 3"},        // three differential layers
      {1700, 2200, "-d 1"},      // a page scanned at 200 dpi
      {2550, 3300, "-q"},        // and at 300 dpi
      {2550, 3300, "-d 6"},      // with the most layers the engine takes
      {33, 7, "-q"},             // a strip
  };
  static size_t lowest_free;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.options);
    const std::string pbm = dir + "/p.pbm", jbg_path = dir + "/p.jbg";
    {
      // A page of rings and noise, written as a raw PBM.
      std::ofstream f(pbm, std::ios::binary);
      f << "P4\n" << c.w << " " << c.h << "\n";
      uint32_t noise = 12345;
      std::vector<uint8_t> row(size_t(c.w + 7) / 8);
      for (int y = 0; y < c.h; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < c.w; ++x) {
          noise = noise * 1103515245u + 12345u;
          const int dx = x - c.w / 2, dy = y - c.h / 3;
          const bool ink = (dx * dx + dy * dy) / 2048 % 3 == 0 || (noise >> 24) < 6;
          if (ink) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        }
        f.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
      }
    }
    ASSERT_EQ(std::system(("pbmtojbg " + std::string(c.options) + " '" + pbm + "' '" + jbg_path + "'").c_str()), 0);
    std::vector<uint8_t> jbg = read_file(jbg_path);
    ASSERT_GT(jbg.size(), 20u);
    const uint64_t need = pagedoc_bilevel_memory_need(jbg.data());
    const int heap_before = pagedoc_jbig_heap_blocks();

    pagedoc_pool_release();
    lend();
    pagedoc_pool_init();
    const size_t free_before = pagedoc_region_largest_free();
    lowest_free = free_before;
    pagedoc_t doc{};
    doc.progress = [](int) { lowest_free = std::min(lowest_free, pagedoc_region_largest_free()); };
    uint8_t* bits = pagedoc_decode_bilevel(&doc, jbg.data(), static_cast<uint32_t>(jbg.size()), c.w, c.h);
    ASSERT_NE(bits, nullptr);
    const size_t plane = size_t(c.w + 7) / 8 * size_t(c.h);
    EXPECT_GE(free_before - lowest_free, plane) << "the plane is decoded in the pool";
    EXPECT_LE(free_before - lowest_free, need) << "more than the header's need";
    EXPECT_EQ(pagedoc_jbig_heap_blocks(), heap_before);
    pagedoc_free(bits);
    EXPECT_EQ(pagedoc_pool_in_use(), 0u) << "JBIG-KIT gave its memory back";

    // A region whose largest piece is short of the need: refused, nothing taken.
    pagedoc_pool_release();
    lend(size_t(need) - 64);
    pagedoc_pool_init();
    EXPECT_EQ(pagedoc_decode_bilevel(&doc, jbg.data(), static_cast<uint32_t>(jbg.size()), c.w, c.h), nullptr);
    EXPECT_EQ(pagedoc_jbig_heap_blocks(), heap_before);
    EXPECT_EQ(pagedoc_pool_in_use(), 0u);

    // A region of just the need holds the whole decode: the bitmap handed
    // out is the decoder's own plane, no second plane beside it.
    pagedoc_pool_release();
    lend(size_t(need) + 64);
    pagedoc_pool_init();
    bits = pagedoc_decode_bilevel(&doc, jbg.data(), static_cast<uint32_t>(jbg.size()), c.w, c.h);
    EXPECT_NE(bits, nullptr) << "a region of " << need << " bytes";
    EXPECT_EQ(pagedoc_jbig_heap_blocks(), heap_before);
    if (bits) pagedoc_free(bits);
    EXPECT_EQ(pagedoc_pool_in_use(), 0u);
  }
  pagedoc_pool_release();
  lend();
  pagedoc_pool_init();
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(Images, SixteenBitPicturesToBlueGreenRed) {
  // u32 width 3, u32 height 2, then 16-bit pixels.
  std::vector<uint8_t> d = {3, 0, 0, 0, 2, 0, 0, 0};
  const uint16_t px[6] = {0xFFFF, 0x0000, 0xF800, 0x07E0, 0x001F, 0x1234};
  for (uint16_t p : px) { d.push_back(static_cast<uint8_t>(p)); d.push_back(static_cast<uint8_t>(p >> 8)); }
  int w, h, rb;
  uint8_t* out = pagedoc_rgb565_to_bgr(d.data(), static_cast<uint32_t>(d.size()), &w, &h, &rb);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(rb, 9);
  for (int i = 0; i < 6; ++i) {
    const uint16_t p = px[i];
    EXPECT_EQ(out[i * 3], (p >> 8) & 0xF8) << i;
    EXPECT_EQ(out[i * 3 + 1], (p & 0x7E0) >> 3) << i;
    EXPECT_EQ(out[i * 3 + 2], (p << 3) & 0xFF) << i;
  }
  uint8_t* win = pagedoc_rgb565_crop_to_bgr(d.data(), static_cast<uint32_t>(d.size()), &w, &h, &rb, 1, 1, 9, 9);
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(win[2], (0x001F << 3) & 0xFF);
  d.pop_back();
  EXPECT_EQ(pagedoc_rgb565_to_bgr(d.data(), static_cast<uint32_t>(d.size()), &w, &h, &rb), nullptr) << "short data";
}

TEST_F(Images, WindowDecodersAgreeWithTheWholePicture) {
  auto colour = [](int x, int y, uint8_t* c) { c[0] = static_cast<uint8_t>(x * 5); c[1] = static_cast<uint8_t>(y * 7); c[2] = static_cast<uint8_t>(x ^ y); };
  std::vector<uint8_t> j = encode_jpeg(40, 30, 3, colour);
  int w, h, rb;
  uint8_t* whole = pagedoc_decode_jpeg_rgb(j.data(), static_cast<uint32_t>(j.size()), &w, &h, &rb);
  ASSERT_NE(whole, nullptr);
  // Same size: the window crop is a plain crop of the whole picture.
  int cw, ch;
  uint8_t* crop = pagedoc_decode_jpeg_window_crop(j.data(), static_cast<uint32_t>(j.size()), 40, 30, 5, 6, 14, 29, &cw, &ch);
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(cw, 10);
  EXPECT_EQ(ch, 24);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(crop[(y * cw + x) * 3 + k], whole[(y + 6) * rb + (x + 5) * 3 + k]);
  // Halving a 2 x 2 window into one pixel averages pairwise: ((a + b) / 2 + c) / 2 ...
  uint32_t count = 0;
  uint8_t* one = pagedoc_decode_jpeg_window(j.data(), static_cast<uint32_t>(j.size()), 10, 10, 11, 11, 1, 1, &count);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(count, 3u);
  for (int k = 0; k < 3; ++k) {
    int v = whole[10 * rb + 10 * 3 + k];
    v = (v + whole[10 * rb + 11 * 3 + k]) / 2;
    v = (v + whole[11 * rb + 10 * 3 + k]) / 2;
    v = (v + whole[11 * rb + 11 * 3 + k]) / 2;
    EXPECT_EQ(one[k], v) << k;
  }
  EXPECT_EQ(pagedoc_decode_jpeg_window(j.data(), static_cast<uint32_t>(j.size()), 50, 50, 60, 60, 4, 4, &count), nullptr)
      << "a window outside the picture";
}

// A picture of several planes decodes to its plane 0, as jbgtopbm -p 0 gives it.
TEST_F(Images, BilevelDecoderTakesPlaneZeroOfSeveral) {
  const std::string dir = testing::TempDir() + "jbig_planes_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const int w = 64, h = 40;
  {
    std::ofstream f(dir + "/g.pgm", std::ios::binary);
    f << "P5\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f.put(static_cast<char>(y < 20 ? (x * 4 / w) * 85 : ((x + y) % 4) * 85));
  }
  ASSERT_EQ(std::system(("pbmtojbg -b '" + dir + "/g.pgm' '" + dir + "/g.jbg'").c_str()), 0);
  ASSERT_EQ(std::system(("jbgtopbm -p 0 -b '" + dir + "/g.jbg' '" + dir + "/p0.pbm'").c_str()), 0);
  std::vector<uint8_t> jbg = read_file(dir + "/g.jbg");
  ASSERT_GT(jbg.size(), 20u);
  ASSERT_GT(jbg[2], 1) << "planes";
  picture_t ref;
  ASSERT_TRUE(read_netpbm(dir + "/p0.pbm", &ref));
  uint8_t* bits = pagedoc_decode_bilevel(nullptr, jbg.data(), static_cast<uint32_t>(jbg.size()), w, h);
  ASSERT_NE(bits, nullptr);
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bad += ((bits[y * 8 + x / 8] >> (7 - x % 8)) & 1) != (ref.at(x, y)[0] == 0);
  EXPECT_EQ(bad, 0);
  pagedoc_free(bits);
  std::system(("rm -rf '" + dir + "'").c_str());
}
