// The software JPEG load against djpeg's scaled decode of the same file, the
// buffer bounds of the file and memory loads, and refused colour spaces.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>  // after <cstdio>

#include "apps/photo/photo.hpp"
#include "engine/imgdec_sw.hpp"
#include "platform/path_map.hpp"
#include "screen/pixbuf_target.hpp"

namespace fs = std::filesystem;

namespace {

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// The three loaders' flags, as the overlay and the browser's preview set them.
void loaders_use_target(int on) {
  gdk_pixbuf__jpeg_set_use_target_buffer(on);
  gdk_pixbuf__png_set_use_target_buffer(on);
  gdk_pixbuf__bmp_set_use_target_buffer(on);
}

class PhotoSoftware : public ::testing::Test {
 protected:
  std::string dir;
  // The engine's picture buffer as the engine hands it to the loaders.
  std::vector<uint8_t> picture_buffer = std::vector<uint8_t>(0x680000);
  void SetUp() override {
    dir = fs::temp_directory_path() / ("photo_sw_" + std::to_string(getpid()));
    fs::create_directories(dir + "/hdd");
    plat_set_device_root(dir);
    imgosd_set_target_buffer(picture_buffer.data(), picture_buffer.size());
  }
  void TearDown() override {
    imgosd_set_target_buffer(nullptr, 0);
    fs::remove_all(dir);
  }
  std::string make(const std::string& name, const std::string& args) {
    EXPECT_EQ(sh("convert " + args + " '" + dir + "/hdd/" + name + "' 2>/dev/null"), 0);
    return "/mnt/hdd/" + name;
  }
  std::vector<uint8_t> bytes(const std::string& name) {
    std::ifstream f(dir + "/hdd/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
  }
  // djpeg's decode at 1/d as raw RGB (the PPM body).
  std::vector<uint8_t> djpeg(const std::string& name, int d, int* w, int* h) {
    std::string out = dir + "/ref.ppm";
    if (sh("djpeg -scale 1/" + std::to_string(d) + " -ppm -outfile '" + out + "' '" + dir + "/hdd/" + name + "'") != 0)
      return {};
    std::ifstream f(out, std::ios::binary);
    std::string magic;
    int maxval;
    f >> magic >> *w >> *h >> maxval;
    f.get();
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
  }
};

TEST_F(PhotoSoftware, ScaledLoadMatchesDjpeg) {
  struct load_case {
    int w, h, budget, denom;
  };
  const load_case cases[] = {
      {2000, 1000, 1464320, 2},  // 2,000,000 pixels: halved once
      {1200, 1200, 1464320, 1},  // 1,440,000 pixels: below the budget
      {640, 480, 49536, 4},      // the preview budget
      {1280, 960, 49536, 8},
      {3000, 2000, 49536, 8},    // 1/8 at most, even above the budget
      {5, 3, 10, 2},             // an odd width gives the larger half
  };
  for (const auto& c : cases) {
    std::string name = std::to_string(c.w) + ".jpg";
    std::string p = make(name, "-size " + std::to_string(c.w) + "x" + std::to_string(c.h) + " -seed 3 plasma:");
    GdkPixbuf* pb = jpeg_load_file(p.c_str(), 1, c.w, c.h, c.budget);
    ASSERT_NE(pb, nullptr) << name;
    int rw = 0, rh = 0;
    auto ref = djpeg(name, c.denom, &rw, &rh);
    EXPECT_EQ(gdk_pixbuf_get_width(pb), rw) << name;
    EXPECT_EQ(gdk_pixbuf_get_height(pb), rh) << name;
    EXPECT_EQ(gdk_pixbuf_get_rowstride(pb), rw * 3) << name;
    ASSERT_EQ(ref.size(), size_t(rw) * rh * 3);
    if (gdk_pixbuf_get_width(pb) == rw && gdk_pixbuf_get_height(pb) == rh) {
      double se = 0;
      const uint8_t* px = gdk_pixbuf_get_pixels(pb);
      for (size_t i = 0; i < ref.size(); ++i) se += (double(px[i]) - ref[i]) * (double(px[i]) - ref[i]);
      double mse = se / double(ref.size());
      EXPECT_TRUE(mse == 0 || 10 * std::log10(255.0 * 255 / mse) > 40) << name << " mse " << mse;
    }
    g_object_unref(pb);
  }
}

// A grey JPEG (one component) comes out as RGB rows of its grey, the same
// values djpeg gives: one-byte rows under the three-byte picture would garble it.
TEST_F(PhotoSoftware, AGreyPictureLoadsAsItsGreyInEveryColour) {
  std::string p = make("grey.jpg", "-size 96x64 -seed 7 plasma: -colorspace Gray -type Grayscale");
  ASSERT_EQ(sh("identify -format %[channels] '" + dir + "/hdd/grey.jpg' | grep -q gray"), 0) << "a one-component file";
  GdkPixbuf* pb = jpeg_load_file(p.c_str(), 1, 96, 64, 1464320);
  ASSERT_NE(pb, nullptr);
  int rw = 0, rh = 0;
  auto ref = djpeg("grey.jpg", 1, &rw, &rh);
  ASSERT_EQ(rw, 96);
  ASSERT_EQ(rh, 64);
  ASSERT_EQ(ref.size(), size_t(rw) * rh) << "djpeg's grey map";
  ASSERT_EQ(gdk_pixbuf_get_width(pb), rw);
  ASSERT_EQ(gdk_pixbuf_get_height(pb), rh);
  const uint8_t* px = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  int off = 0;
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x)
      for (int c = 0; c < 3; ++c) off += std::abs(int(px[y * stride + 3 * x + c]) - ref[size_t(y) * rw + x]) > 1;
  EXPECT_EQ(off, 0) << "samples away from the grey";
  g_object_unref(pb);
}

// Every load of the view lands in the engine's picture buffer: libjpeg's rows,
// and the toolkit's loaders while their flags are on (the overlay shown).
// With the flags off a loader keeps to memory of its own.
TEST_F(PhotoSoftware, LoadsLandInTheEnginesPictureBuffer) {
  std::string jpg = make("p.jpg", "-size 64x48 -seed 5 plasma:");
  GdkPixbuf* pb = jpeg_load_file(jpg.c_str(), 1, 64, 48, 1464320);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_pixels(pb), picture_buffer.data());
  g_object_unref(pb);
  EXPECT_NE(picture_buffer[0] | picture_buffer[1] | picture_buffer[2], 0) << "unreferencing left the rows";
  struct file_case {
    const char* name;
    const char* args;
    int rowstride;  // tight: width x 3, or x 4 with alpha
  } files[] = {{"p.bmp", "-size 5x2 xc:red -type TrueColor", 15},
               {"p.png", "-size 7x3 xc:blue", 21},
               {"a.png", "-size 7x3 xc:'rgba(255,0,0,0.5)' -define png:color-type=6", 28},
               {"q.jpg", "-size 9x4 xc:green", 27}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::string p = make(f.name, f.args);
    loaders_use_target(1);
    GdkPixbuf* on = jpeg_load_file(p.c_str(), 0, 0, 0, 1464320);
    loaders_use_target(0);
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_pixels(on), picture_buffer.data());
    EXPECT_EQ(gdk_pixbuf_get_rowstride(on), f.rowstride);
    g_object_unref(on);
    GdkPixbuf* off = jpeg_load_file(p.c_str(), 0, 0, 0, 1464320);
    ASSERT_NE(off, nullptr);
    EXPECT_NE(gdk_pixbuf_get_pixels(off), picture_buffer.data());
    g_object_unref(off);
  }
  // No buffer handed out: libjpeg has nowhere to decode to.
  imgosd_set_target_buffer(nullptr, 0);
  EXPECT_EQ(jpeg_load_file(jpg.c_str(), 1, 64, 48, 1464320), nullptr);
}

TEST_F(PhotoSoftware, APictureLargerThanItsHeaderSaysIsRefused) {
  // The caller's size decides the buffer; the real picture would pass its end.
  std::string p = make("lie.jpg", "-size 400x300 xc:gray");
  EXPECT_EQ(jpeg_load_file(p.c_str(), 1, 200, 150, 1464320), nullptr);
  EXPECT_EQ(jpeg_load_file(p.c_str(), 1, 0, 150, 1464320), nullptr);
  EXPECT_EQ(jpeg_load_file("/mnt/hdd/none.jpg", 1, 400, 300, 1464320), nullptr);
}

TEST_F(PhotoSoftware, CmykIsRefusedAndErrorsReturn) {
  std::string p = make("cmyk.jpg", "-size 40x30 xc:blue -colorspace CMYK");
  EXPECT_EQ(jpeg_load_file(p.c_str(), 1, 40, 30, 1464320), nullptr);
  sh("head -c 2000 /dev/urandom > '" + dir + "/hdd/junk.jpg'");
  EXPECT_EQ(jpeg_load_file("/mnt/hdd/junk.jpg", 1, 40, 30, 1464320), nullptr);
}

TEST_F(PhotoSoftware, MemoryLoadKeepsToTheCapacity) {
  make("m.jpg", "-size 64x32 -seed 4 plasma:");
  auto data = bytes("m.jpg");
  std::vector<uint8_t> out(64 * 3 * 32 + 16, 0xEE);
  EXPECT_EQ(jpeg_load_memory(out.data(), 64 * 3, data.data(), unsigned(data.size()), 64 * 3 * 32), 1);
  for (size_t i = 64 * 3 * 32; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  // Too small a buffer: refused before a row is written.
  std::vector<uint8_t> small(64 * 3 * 8, 0xEE);
  EXPECT_EQ(jpeg_load_memory(small.data(), 64 * 3, data.data(), unsigned(data.size()), small.size()), -1);
  // Damaged data: -1, never an exit.
  std::vector<uint8_t> junk(300, 0x42);
  EXPECT_EQ(jpeg_load_memory(out.data(), 64 * 3, junk.data(), unsigned(junk.size()), out.size()), -1);
  // A cut picture finishes with what it has.
  EXPECT_EQ(jpeg_load_memory(out.data(), 64 * 3, data.data(), unsigned(data.size() / 2), out.size()), 1);
}


// The memory source hands out the whole data at once, then only end-of-image
// markers; a skip past the end leaves it empty so that the next read gets
// the marker, never a byte after the data.
TEST(PhotoJpegSource, EndOfImageAfterTheDataAndAfterASkipPastIt) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  const std::vector<uint8_t> data = {0xFF, 0xD8, 1, 2, 3, 4, 5, 6};
  photo_jpeg_mem_src(&cinfo, data.data(), data.size());
  jpeg_source_mgr* src = cinfo.src;
  jpeg_source_mgr* first = src;
  EXPECT_EQ(src->next_input_byte, data.data());
  EXPECT_EQ(src->bytes_in_buffer, data.size());
  src->init_source(&cinfo);
  EXPECT_EQ(src->bytes_in_buffer, data.size());
  src->skip_input_data(&cinfo, 0);
  src->skip_input_data(&cinfo, -3);
  EXPECT_EQ(src->bytes_in_buffer, data.size());
  src->skip_input_data(&cinfo, 3);
  EXPECT_EQ(src->next_input_byte, data.data() + 3);
  EXPECT_EQ(src->bytes_in_buffer, data.size() - 3);
  src->skip_input_data(&cinfo, 100);  // past the end
  EXPECT_EQ(src->bytes_in_buffer, 0u);
  for (int read = 0; read < 3; ++read) {
    ASSERT_TRUE(src->fill_input_buffer(&cinfo));
    ASSERT_EQ(src->bytes_in_buffer, 2u);
    EXPECT_EQ(src->next_input_byte[0], 0xFF);
    EXPECT_EQ(src->next_input_byte[1], JPEG_EOI);
    src->skip_input_data(&cinfo, 5);  // past the marker too: empty again
    EXPECT_EQ(src->bytes_in_buffer, 0u);
  }
  // Installed again on the same decompressor: the same record, reset.
  photo_jpeg_mem_src(&cinfo, data.data() + 2, 4);
  EXPECT_EQ(cinfo.src, first);
  EXPECT_EQ(cinfo.src->bytes_in_buffer, 4u);
  jpeg_destroy_decompress(&cinfo);
}

// A JPEG whose data runs out in the middle of a skipped segment (a comment
// after the picture's data) is finished with end-of-image markers: the same
// picture as the whole file, and no read past the cut (a heap copy of just
// the bytes kept).
TEST_F(PhotoSoftware, ADataCutInTheMiddleOfASkipFinishesThePicture) {
  make("c.jpg", "-size 48x32 -seed 7 plasma:");
  auto whole = bytes("c.jpg");
  ASSERT_GT(whole.size(), 4u);
  ASSERT_EQ(whole[whole.size() - 2], 0xFF);
  ASSERT_EQ(whole[whole.size() - 1], 0xD9);
  std::vector<uint8_t> with_comment(whole.begin(), whole.end() - 2);
  const size_t comment_length = 1000;
  with_comment.push_back(0xFF);
  with_comment.push_back(0xFE);
  with_comment.push_back(uint8_t(comment_length >> 8));
  with_comment.push_back(uint8_t(comment_length & 0xff));
  const size_t cut = with_comment.size() + 200;  // 200 of the comment's 998 bytes
  with_comment.resize(with_comment.size() + comment_length - 2, 'c');
  with_comment.push_back(0xFF);
  with_comment.push_back(0xD9);
  std::vector<uint8_t> want(48 * 3 * 32, 0), got(48 * 3 * 32, 0x55);
  ASSERT_EQ(jpeg_load_memory(want.data(), 48 * 3, with_comment.data(), unsigned(with_comment.size()), want.size()), 1);
  std::unique_ptr<uint8_t[]> kept(new uint8_t[cut]);
  std::copy(with_comment.begin(), with_comment.begin() + long(cut), kept.get());
  EXPECT_EQ(jpeg_load_memory(got.data(), 48 * 3, kept.get(), unsigned(cut), got.size()), 1);
  EXPECT_EQ(got, want);
  // Cut inside a comment before the frame: no picture, and still no read
  // past the cut.
  std::vector<uint8_t> early = {0xFF, 0xD8, 0xFF, 0xFE, 0x03, 0xE8};
  early.resize(40, 'c');
  std::unique_ptr<uint8_t[]> early_kept(new uint8_t[early.size()]);
  std::copy(early.begin(), early.end(), early_kept.get());
  EXPECT_EQ(jpeg_load_memory(got.data(), 48 * 3, early_kept.get(), unsigned(early.size()), got.size()), -1);
}

}  // namespace
