// Decoding into a given buffer with the tight rowstride, and the has-alpha mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "tools/lib/filedb_enter.hpp"
#include "platform/path_map.hpp"
#include "screen/draw.hpp"
#include "screen/pixbuf_target.hpp"
#include "tests/support/picture_summary_hook.hpp"

namespace {

std::string fixture(const char* name) { return std::string(TEST_FIXTURES) + "/screen/" + name; }

struct TargetTest : ::testing::Test {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4096, 0xee);
  void SetUp() override {
    gdk_pixbuf__jpeg_set_target_buffer(buffer.data());
    gdk_pixbuf__png_set_target_buffer(buffer.data());
    gdk_pixbuf__bmp_set_target_buffer(buffer.data());
    gdk_pixbuf_set_target_length(buffer.size());
    gdk_pixbuf__jpeg_set_use_target_buffer(1);
    gdk_pixbuf__png_set_use_target_buffer(1);
    gdk_pixbuf__bmp_set_use_target_buffer(1);
  }
  void TearDown() override {
    gdk_pixbuf__jpeg_set_use_target_buffer(0);
    gdk_pixbuf__png_set_use_target_buffer(0);
    gdk_pixbuf__bmp_set_use_target_buffer(0);
  }
};

TEST_F(TargetTest, BmpRowsAreTightAndMatchAnIndependentDecoder) {
  GdkPixbuf* pb = pixbuf_target_load_file(fixture("rgb5x2.bmp").c_str(), nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_rowstride(pb), 15);
  EXPECT_EQ(gdk_pixbuf_get_pixels(pb), buffer.data());
  // ImageMagick's own decode of the same file, as raw RGB.
  std::FILE* p = popen(("convert " + fixture("rgb5x2.bmp") + " -depth 8 rgb:-").c_str(), "r");
  ASSERT_NE(p, nullptr);
  uint8_t ref[30];
  ASSERT_EQ(std::fread(ref, 1, 30, p), 30u);
  pclose(p);
  EXPECT_EQ(std::memcmp(buffer.data(), ref, 30), 0);
  EXPECT_EQ(buffer[30], 0xee) << "nothing written past the picture";
  // Releasing the pixbuf leaves the buffer alone.
  g_object_unref(pb);
  EXPECT_EQ(std::memcmp(buffer.data(), ref, 30), 0);
}

TEST_F(TargetTest, AlphaDecidesChannelsAndRowstride) {
  struct Case {
    const char* file;
    int channels, rowstride;
  } cases[] = {{"alpha7x3.png", 4, 28}, {"rgb7x3.png", 3, 21}, {"argb4x3.bmp", 4, 16}, {"gray9x4.jpg", 3, 27}};
  for (const Case& c : cases) {
    GdkPixbuf* pb = pixbuf_target_load_file(fixture(c.file).c_str(), nullptr);
    ASSERT_NE(pb, nullptr) << c.file;
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pb), c.channels) << c.file;
    EXPECT_EQ(gdk_pixbuf_get_rowstride(pb), c.rowstride) << c.file;
    EXPECT_EQ(gdk_pixbuf_get_pixels(pb), buffer.data()) << c.file;
    // The same pixels as the library's own decode.
    GdkPixbuf* ref = gdk_pixbuf_new_from_file(fixture(c.file).c_str(), nullptr);
    ASSERT_NE(ref, nullptr);
    for (int y = 0; y < gdk_pixbuf_get_height(ref); ++y)
      EXPECT_EQ(std::memcmp(gdk_pixbuf_get_pixels(pb) + y * c.rowstride,
                            gdk_pixbuf_get_pixels(ref) + y * gdk_pixbuf_get_rowstride(ref), size_t(c.rowstride)),
                0)
          << c.file << " row " << y;
    g_object_unref(ref);
    g_object_unref(pb);
  }
  // A grayscale picture is expanded to three equal samples.
  GdkPixbuf* g = pixbuf_target_load_file(fixture("gray9x4.jpg").c_str(), nullptr);
  for (int i = 0; i < 9 * 4; ++i) {
    EXPECT_EQ(buffer[i * 3], buffer[i * 3 + 1]);
    EXPECT_EQ(buffer[i * 3], buffer[i * 3 + 2]);
  }
  g_object_unref(g);
}

// Samples of a pixbuf made over the target that differ from the library's own
// decode of the same file (flags off), or -1 when their sizes differ.
int differing_from_library(GdkPixbuf* pb, const std::string& file) {
  GdkPixbuf* ref = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!ref) return -1;
  const int w = gdk_pixbuf_get_width(ref), h = gdk_pixbuf_get_height(ref), n = gdk_pixbuf_get_n_channels(ref);
  int differ = -1;
  if (w == gdk_pixbuf_get_width(pb) && h == gdk_pixbuf_get_height(pb) && n == gdk_pixbuf_get_n_channels(pb)) {
    differ = 0;
    const int rs = gdk_pixbuf_get_rowstride(ref), prs = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w * n; ++i)
        differ += gdk_pixbuf_get_pixels(pb)[y * prs + i] != gdk_pixbuf_get_pixels(ref)[y * rs + i];
  }
  g_object_unref(ref);
  return differ;
}

// Loads a 23 x 17 picture with its flag on: made over the buffer with the
// tight rowstride, nothing written past it, the library's pixels.
void expect_decoded_into(std::vector<uint8_t>& big, const std::string& file, const char* name, int channels) {
  std::fill(big.begin(), big.end(), uint8_t{0xee});
  GdkPixbuf* pb = pixbuf_target_load_file(file.c_str(), nullptr);
  ASSERT_NE(pb, nullptr) << name;
  EXPECT_EQ(gdk_pixbuf_get_pixels(pb), big.data()) << name;
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pb), channels) << name;
  EXPECT_EQ(gdk_pixbuf_get_rowstride(pb), 23 * channels) << name;
  EXPECT_EQ(big[size_t(23 * 17 * channels)], 0xee) << name << ": written past the picture";
  EXPECT_EQ(differing_from_library(pb, file), 0) << name;
  g_object_unref(pb);
}

// JPEG and PNG files as other tools write them (progressive, grayscale,
// palette, 16-bit, interlaced) decode straight into the buffer with the
// colours the library's own decode gives.
TEST_F(TargetTest, JpegAndPngKindsDecodeIntoTheBufferAsTheLibraryDoes) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/target_kinds_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  struct Kind {
    const char* name;
    const char* convert;  // ImageMagick options for a 23 x 17 picture
    int channels;
  } kinds[] = {
      {"prog.jpg", "-interlace JPEG -quality 90", 3},
      {"gray.jpg", "-colorspace Gray", 3},
      {"rgb.png", "", 3},
      {"rgba.png", "-alpha set -channel A -evaluate set 60% +channel", 4},
      {"pal.png", "-colors 7 PNG8:", 3},
      {"paltrns.png", "-transparent lime -colors 7 PNG8:", 4},  // a palette with a transparency chunk
      {"deep.png", "-depth 16 PNG48:", 3},
      {"gray.png", "-colorspace Gray", 3},
      {"laced.png", "-interlace PNG", 3},
  };
  std::vector<uint8_t> big(23 * 17 * 4 + 64, 0xee);
  gdk_pixbuf__jpeg_set_target_buffer(big.data());
  gdk_pixbuf__png_set_target_buffer(big.data());
  gdk_pixbuf_set_target_length(big.size());
  for (const Kind& k : kinds) {
    std::string opts = k.convert;
    std::string prefix;
    if (size_t colon = opts.rfind(' '); opts.size() && opts.back() == ':') {
      prefix = colon == std::string::npos ? opts : opts.substr(colon + 1);
      opts = colon == std::string::npos ? "" : opts.substr(0, colon);
    }
    const std::string file = dir + "/" + k.name;
    ASSERT_EQ(std::system(("convert -size 23x17 gradient:red-blue -fill lime -draw 'circle 11,8 11,2' " + opts + " " +
                           prefix + file).c_str()),
              0)
        << k.name;
    expect_decoded_into(big, file, k.name, k.channels);
  }
  gdk_pixbuf__jpeg_set_target_buffer(buffer.data());
  gdk_pixbuf__png_set_target_buffer(buffer.data());
  gdk_pixbuf_set_target_length(buffer.size());
  std::filesystem::remove_all(dir);
}

// BMP files as other tools write them (every depth, colour tables, channel
// masks, run-length coding, the old core header) decode straight into the
// buffer with the pixels the library's own decode gives; run-length pictures
// have alpha, their pixels no run reaches stay transparent.
TEST_F(TargetTest, BmpKindsDecodeIntoTheBufferAsTheLibraryDoes) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/target_bmp_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string picture = "-size 23x17 gradient:red-blue -fill lime -draw 'circle 11,8 11,2'";
  const std::string see_through = dir + "/see_through.png";
  ASSERT_EQ(std::system(("convert " + picture + " -alpha set -channel A -fx 'i/w' +channel " + see_through).c_str()),
            0);
  struct Kind {
    const char* name;
    const char* command;  // %s: the picture's options or the see-through file, then the output
    int channels;
  } kinds[] = {
      {"rgb24.bmp", "convert %s BMP3:%s", 3},
      {"core.bmp", "convert %s BMP2:%s", 3},
      {"pal8.bmp", "convert %s -colors 200 -type Palette -compress None BMP3:%s", 3},
      {"pal4.bmp", "convert %s -colors 12 -type Palette BMP3:%s", 3},
      {"mono.bmp", "convert %s -monochrome BMP3:%s", 3},
      {"rle8.bmp", "convert %s -colors 200 -type Palette -compress RLE BMP3:%s", 4},
      {"fields32.bmp", "convert %s -alpha set -channel A -evaluate set 60%% +channel BMP:%s", 4},
      {"bgra.bmp", "ffmpeg -loglevel error -y -i %s -pix_fmt bgra %s", 4},
      {"rgb555.bmp", "ffmpeg -loglevel error -y -i %s -pix_fmt rgb555 %s", 3},
      {"rgb565.bmp", "ffmpeg -loglevel error -y -i %s -pix_fmt rgb565 %s", 3},
      {"rgb444.bmp", "ffmpeg -loglevel error -y -i %s -pix_fmt rgb444 %s", 3},
      {"gray.bmp", "ffmpeg -loglevel error -y -i %s -pix_fmt gray %s", 3},
      {"rgb4.bmp", "ffmpeg -loglevel error -y -i %s -pix_fmt rgb4_byte %s", 3},
  };
  std::vector<uint8_t> big(23 * 17 * 4 + 64, 0xee);
  gdk_pixbuf__bmp_set_target_buffer(big.data());
  gdk_pixbuf_set_target_length(big.size());
  for (const Kind& k : kinds) {
    const std::string file = dir + "/" + k.name;
    const bool from_file = std::strncmp(k.command, "ffmpeg", 6) == 0;
    char command[512];
    std::snprintf(command, sizeof command, k.command, (from_file ? see_through : picture).c_str(), file.c_str());
    ASSERT_EQ(std::system(command), 0) << k.name;
    expect_decoded_into(big, file, k.name, k.channels);
  }

  // A 4-bit run-length picture (nobody's tool here writes one): runs of two
  // alternating colours, a move over pixels, indices as they are, a short
  // line; the pixels skipped stay transparent.
  std::vector<uint8_t> rle4 = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // size and offset below
                               40, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 1, 0, 4, 0, 2, 0, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  for (uint8_t c : {0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x80, 0x80, 0x80, 0x00})
    rle4.push_back(c);  // red, green, blue, grey (each as blue, green, red, spare)
  const size_t pixels_at = rle4.size();
  for (uint8_t c : {5, 0x12, 0, 0,              // row 0: 1 2 1 2 1, line ends
                    0, 2, 2, 0,                 // move right 2
                    0, 5, 0x31, 0x23, 0x10, 0,  // row 1 from x 2: 3 1 2 3 1 (padded)
                    0, 0, 7, 0x33, 0, 1})       // row 2: seven times 3, end
    rle4.push_back(c);
  rle4[10] = uint8_t(pixels_at);
  rle4[2] = uint8_t(rle4.size());
  const std::string rle4_file = dir + "/rle4.bmp";
  ASSERT_TRUE(g_file_set_contents(rle4_file.c_str(), reinterpret_cast<const char*>(rle4.data()), gssize(rle4.size()),
                                  nullptr));
  std::fill(big.begin(), big.end(), uint8_t{0xee});
  GdkPixbuf* pb = pixbuf_target_load_file(rle4_file.c_str(), nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_pixels(pb), big.data());
  EXPECT_EQ(gdk_pixbuf_get_rowstride(pb), 28);
  EXPECT_EQ(differing_from_library(pb, rle4_file), 0);
  // Bottom row (row 0 of the file) pixel 5 and 6: no run reached them.
  EXPECT_EQ(big[2 * 28 + 5 * 4 + 3], 0);
  EXPECT_EQ(big[2 * 28 + 0 * 4 + 3], 0xff);
  EXPECT_EQ(big[2 * 28 + 1], 0xff) << "index 1 is green";
  g_object_unref(pb);

  gdk_pixbuf__bmp_set_target_buffer(buffer.data());
  gdk_pixbuf_set_target_length(buffer.size());
  std::filesystem::remove_all(dir);
}

// A damaged file with the flag on fails with the library's kind of message
// and leaves no pixbuf.
TEST_F(TargetTest, DamagedJpegAndPngFail) {
  const std::vector<uint8_t> jpeg = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                                     0xff, 0xd9};
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0};
  GError* err = nullptr;
  EXPECT_EQ(pixbuf_target_load_data(jpeg.data(), jpeg.size(), &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(std::string(err->message).rfind("Error interpreting JPEG image file (", 0), 0u) << err->message;
  g_clear_error(&err);
  EXPECT_EQ(pixbuf_target_load_data(png.data(), png.size(), &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(std::string(err->message).rfind("Fatal error in PNG image file: ", 0), 0u) << err->message;
  g_clear_error(&err);
}

TEST_F(TargetTest, RefusesPicturesThatDoNotFitOrHaveNoBuffer) {
  gdk_pixbuf_set_target_length(40);  // 7 x 3 x 4 = 84 does not fit
  GError* err = nullptr;
  EXPECT_EQ(pixbuf_target_load_file(fixture("alpha7x3.png").c_str(), &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->message, "Insufficient memory to load PNG file");
  g_clear_error(&err);
  EXPECT_EQ(buffer[0], 0xee);
  gdk_pixbuf_set_target_length(buffer.size());
  gdk_pixbuf__bmp_set_target_buffer(nullptr);
  EXPECT_EQ(pixbuf_target_load_file(fixture("rgb5x2.bmp").c_str(), &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->message, "Not enough memory to load bitmap image");
  g_clear_error(&err);
}

TEST_F(TargetTest, FlagsOffLoadAsTheLibraryDoes) {
  TearDown();
  GdkPixbuf* pb = pixbuf_target_load_file(fixture("rgb5x2.bmp").c_str(), nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_NE(gdk_pixbuf_get_pixels(pb), buffer.data());
  EXPECT_EQ(buffer[0], 0xee);
  g_object_unref(pb);
}

// A BMP whose headers claim gigabytes is refused before the library sees it,
// with every flag off too: the library reserved what the headers claimed.
TEST(TargetOff, BmpClaimingGigabytesIsRefusedBeforeTheLibrary) {
  for (const char* name : {"bmp_info_size_3690mb.bmp", "bmp_pixels_at_3690mb.bmp"}) {
    GError* err = nullptr;
    EXPECT_EQ(pixbuf_target_load_file(fixture(name).c_str(), &err), nullptr) << name;
    ASSERT_NE(err, nullptr) << name;
    EXPECT_STREQ(err->message, "BMP image has bogus header data") << name;
    g_clear_error(&err);
  }
}

TEST(HasAlpha, ClearingKeepsChannelsAndRowstride) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 5, 2);
  int rs = gdk_pixbuf_get_rowstride(pb);
  EXPECT_EQ(pixbuf_has_alpha(pb), 1);
  EXPECT_EQ(gdk_pixbuf_set_has_alpha(pb, 0), pb);
  EXPECT_EQ(pixbuf_has_alpha(pb), 0);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pb), 4);
  EXPECT_EQ(gdk_pixbuf_get_rowstride(pb), rs);
  gdk_pixbuf_set_has_alpha(pb, 3);  // bit 0 only
  EXPECT_EQ(pixbuf_has_alpha(pb), 1);
  g_object_unref(pb);
}

TEST(ImageBrief, ProgressiveJpegFlagAndSize) {
  // The brief reads device paths: put the pictures on a disk of the test's own.
  const std::string root = std::string(TEST_BINARY_DIR) + "/tests/screen/brief_device_" + std::to_string(getpid());
  std::filesystem::create_directories(root + "/hdd");
  plat_set_device_root(root);
  for (const char* f : {"progressive64x48.jpg", "gray9x4.jpg"}) {
    std::filesystem::copy_file(fixture(f), root + "/hdd/" + f, std::filesystem::copy_options::overwrite_existing);
    ASSERT_GT(filedb_enter::path(std::string("/") + f), 0) << "entered as the disk scan would";
  }
  struct Case {
    const char* path;
    int w, h, progressive;
  } cases[] = {{"/mnt/hdd/progressive64x48.jpg", 64, 48, 1}, {"/mnt/hdd/gray9x4.jpg", 9, 4, 0}};
  for (const Case& c : cases) {
    int w = 0, h = 0, prog = -1;
    ASSERT_EQ(image_read_brief(c.path, &w, &h, &prog), 0) << c.path;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(prog, c.progressive) << c.path;
  }
  // The size check reads the media layer's summary of the file: none before
  // the start-up hooks it up.
  screen_set_ext_hooks(nullptr);
  EXPECT_EQ(image_file_ok("/mnt/hdd/progressive64x48.jpg", 112, 1, 12288), 0);
  install_picture_summary();
  // 64 x 48 progressive needs 12,288 bytes: within a budget of that size, not one less.
  EXPECT_EQ(image_file_ok("/mnt/hdd/progressive64x48.jpg", 112, 1, 12288), 1);
  EXPECT_EQ(image_file_ok("/mnt/hdd/progressive64x48.jpg", 112, 1, 12287), 0);
  EXPECT_EQ(image_file_ok("/mnt/hdd/none.jpg", 112, 0, 0), 0);
  // A picture under a name the media layer does not know has no summary.
  std::filesystem::copy_file(fixture("gray9x4.jpg"), root + "/hdd/gray9x4.xyz",
                             std::filesystem::copy_options::overwrite_existing);
  filedb_enter::path("/gray9x4.xyz");
  EXPECT_EQ(image_file_ok("/mnt/hdd/gray9x4.jpg", 112, 0, 0), 1);
  EXPECT_EQ(image_file_ok("/mnt/hdd/gray9x4.xyz", 112, 0, 0), 0);
  screen_set_ext_hooks(nullptr);
  plat_set_device_root("");
}

}  // namespace
