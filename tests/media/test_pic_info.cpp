// Picture information against independent writers and readers: EXIF written by
// exiftool, sizes and depths as ImageMagick's identify gives them, the memory
// marker walk, damaged headers, and a replay of mutated pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "shell/startup/media_register.hpp"
#include "media/info/minfo.hpp"
#include "media/info/pic_info.hpp"
#include "media_test_util.hpp"
#include "tools/fuzz_media/fuzz_picture_body.hpp"

namespace {

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string host(const std::string& name) { return mt::device_root() + "/hdd/" + name; }

// Makes a picture on the simulated disk with ImageMagick (and exiftool).
std::string make(const std::string& name, const std::string& convert_args, const std::string& exif_args = "") {
  std::string h = host(name);
  EXPECT_EQ(sh("convert " + convert_args + " '" + h + "' 2>/dev/null"), 0) << name;
  if (!exif_args.empty()) {
    EXPECT_EQ(sh("exiftool -q -overwrite_original " + exif_args + " '" + h + "' >/dev/null"), 0) << name;
  }
  return mt::dev_path(name);
}

std::string identify(const std::string& name, const std::string& format) {
  std::string out = host(name) + ".id";
  sh("identify -format '" + format + "' '" + host(name) + "[0]' > '" + out + "' 2>/dev/null");
  std::ifstream f(out);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// A JPEG held in memory, put on the disk and parsed: the parse's result and
// the picture depth it leaves.
struct jpeg_parse_t {
  int result = 0;
  int depth = 0;
};
jpeg_parse_t parse_jpeg(const std::vector<uint8_t>& bytes) {
  jpeg_parse_t r;
  mt::opened_t o(mt::put_file("parsed.jpg", bytes), 112);
  EXPECT_TRUE(o.ok());
  if (!o.ok() || jpeg_info_open(&o.mo) != 1) return r;
  r.result = jpeg_info_parse(&o.mo, MINFO_ALL);
  r.depth = o.mo.picture_depth;
  jpeg_info_close(&o.mo);
  return r;
}

class PicInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    minfo_unregister_all();
    ASSERT_EQ(minfo_register_all(), 1);
  }
};

TEST_F(PicInfo, ExifWrittenByExiftool) {
  std::string p = make("camera.jpg", "-size 640x480 -seed 1 plasma:",
                       "-Make=Camcorp -Model='Snapper X1' -ModifyDate='2024:05:01 10:20:30' -ExposureTime=1/125 "
                       "-FNumber=2.8 -ISO=100 -ShutterSpeedValue=1/256");
  media_brief_image_t b{};
  ASSERT_GE(media_info_brief(&b, p.c_str(), 0, 0), 0);
  EXPECT_EQ(b.width, 640);
  EXPECT_EQ(b.height, 480);
  EXPECT_STREQ(b.kind, "JPEG");
  EXPECT_STREQ(b.make, "Camcorp");
  EXPECT_STREQ(b.model, "Snapper X1");
  EXPECT_STREQ(b.date_time, "2024:05:01 10:20:30");
  EXPECT_STREQ(b.exposure, "1/125 sec");
  EXPECT_STREQ(b.f_number, "F2.8");
  EXPECT_STREQ(b.iso, "100");
  EXPECT_STREQ(b.shutter, "1/256 sec");
  EXPECT_EQ(b.progressive, 0);
}

TEST_F(PicInfo, LongTextsAreCutAndTerminated) {
  std::string longer(120, 'M');
  std::string p = make("long.jpg", "-size 32x32 xc:gray", "-Make=" + longer + " -Model=" + longer);
  media_brief_image_t b{};
  ASSERT_GE(media_info_brief(&b, p.c_str(), 0, 0), 0);
  EXPECT_EQ(std::string(b.make), std::string(31, 'M'));
  EXPECT_EQ(std::string(b.model), std::string(63, 'M'));
}

TEST_F(PicInfo, SizesAndDepthsAsIdentifySays) {
  struct pic {
    const char* name;
    const char* args;
    int depth;  // the parsers' depth
    const char* kind;
  };
  const pic cases[] = {
      {"rgb.png", "-size 33x17 -seed 5 plasma: -depth 8", 24, "PNG"},
      {"rgba.png", "-size 40x20 -seed 6 plasma: -alpha set -channel A -evaluate set 50% +channel -depth 8", 24, "PNG"},
      {"grey.png", "-size 21x9 gradient: -type Grayscale -depth 8", 8, "PNG"},
      {"deep.png", "-size 12x12 -seed 7 plasma: -depth 16", 48, "PNG"},  // 16 bits a sample
      {"pic.bmp", "-size 70x35 xc:blue -type TrueColor", 24, "BMP"},
      {"prog.jpg", "-size 99x66 -seed 3 plasma: -interlace JPEG", 24, "P-JPEG"},
  };
  for (const auto& c : cases) {
    std::string p = make(c.name, c.args);
    media_brief_image_t b{};
    ASSERT_GE(media_info_brief(&b, p.c_str(), 0, 0), 0) << c.name;
    std::string wh = identify(c.name, "%wx%h");
    EXPECT_EQ(std::to_string(b.width) + "x" + std::to_string(b.height), wh) << c.name;
    EXPECT_EQ(b.bits_per_pixel, c.depth) << c.name;
    EXPECT_STREQ(b.kind, c.kind) << c.name;
  }
  // A GIF is a file of the other group: its brief is left as the caller gave it.
  std::string gif = make("pic.gif", "-size 50x30 -seed 2 plasma: -colors 200");
  media_brief_image_t b{};
  b.width = 7;
  ASSERT_GE(media_info_brief(&b, gif.c_str(), 0, 0), 0);
  EXPECT_EQ(b.width, 7);
  EXPECT_EQ(b.height, 0);
  EXPECT_STREQ(b.kind, "");
}

TEST_F(PicInfo, TopDownBmpIsUnshowable) {
  // A negative height (top-down rows) is kept with its sign by the parser; the
  // brief gives 0 so that the viewer refuses it.
  std::string p = make("td.bmp", "-size 8x6 xc:green -type TrueColor");
  std::string h = host("td.bmp");
  std::fstream f(h, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(22);
  int32_t neg = -6;
  f.write(reinterpret_cast<const char*>(&neg), 4);
  f.close();
  mt::opened_t o(p, 111);
  ASSERT_TRUE(o.ok());
  ASSERT_EQ(bmp_info_open(&o.mo), 1);
  ASSERT_EQ(bmp_info_parse(&o.mo, MINFO_ALL), 1);
  EXPECT_EQ(o.mo.height, -6);
  media_brief_image_t b{};
  media_info_brief(&b, p.c_str(), 0, 0);
  EXPECT_EQ(b.height, 0);
}

std::vector<uint8_t> jpeg_bytes(const std::string& name, const std::string& args) {
  make(name, args);
  std::ifstream f(host(name), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

TEST_F(PicInfo, MarkerWalkInMemory) {
  auto base = jpeg_bytes("m.jpg", "-size 48x40 xc:white");
  auto prog = jpeg_bytes("mp.jpg", "-size 48x40 xc:white -interlace JPEG");
  media_brief_image_t r{};
  EXPECT_EQ(jpeg_scan_markers(&r, base.data(), unsigned(base.size())), 1);
  EXPECT_EQ(r.width, 48);
  EXPECT_EQ(r.height, 40);
  EXPECT_EQ(r.progressive, 0);
  EXPECT_EQ(jpeg_scan_markers(&r, prog.data(), unsigned(prog.size())), 1);
  EXPECT_EQ(r.progressive, 1);
  // Cut after the frame header: the size is known, the picture is not complete.
  size_t sof = 2;
  while (sof + 1 < base.size() && !(base[sof] == 0xFF && base[sof + 1] == 0xC0)) ++sof;
  ASSERT_LT(sof + 12, base.size());
  EXPECT_EQ(jpeg_scan_markers(&r, base.data(), unsigned(sof + 12)), -1601);
  EXPECT_EQ(r.width, 48);
  EXPECT_EQ(jpeg_scan_markers(&r, base.data(), 20), -1);
  EXPECT_EQ(jpeg_scan_markers(nullptr, base.data(), 20), -1);
  std::vector<uint8_t> bad = {0x00, 0xD8, 0xFF};
  EXPECT_EQ(jpeg_scan_markers(&r, bad.data(), 3), -1602);
  std::vector<uint8_t> nff = {0xFF, 0xD8, 0x12, 0x34};
  EXPECT_EQ(jpeg_scan_markers(&r, nff.data(), 4), -1603);
  std::vector<uint8_t> low = {0xFF, 0xD8, 0xFF, 0x10};
  EXPECT_EQ(jpeg_scan_markers(&r, low.data(), 4), -1604);
  // Two start markers: after the scan header's length the depth is still 1 and
  // the walk reads the scan header's first byte as a marker, as the file walk does.
  std::vector<uint8_t> twice = {0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 8,    0,    16,   0,    16,
                                1,    1,    0x11, 0,    0xFF, 0xDA, 0x00, 0x08, 1,    1,    0,    0,    0x3F,
                                0,    0xFF, 0xD9, 0xFF, 0xD9};
  EXPECT_EQ(jpeg_scan_markers(&r, twice.data(), unsigned(twice.size())), -1603);
  EXPECT_EQ(r.width, 16);
  std::string p = mt::put_file("twice.jpg", twice);
  mt::opened_t o(p, 112);
  ASSERT_EQ(jpeg_info_open(&o.mo), 1);
  EXPECT_EQ(jpeg_info_parse(&o.mo, MINFO_ALL), -1603);
  jpeg_info_close(&o.mo);
}

TEST_F(PicInfo, MarkerLengthsBelowTheirFixedPartAreErrors) {
  // SOI, then a segment whose length is below its fixed part: the walk goes on
  // where the length sends it (at most two bytes back), finds no 0xFF there and
  // stops, in the file and in memory alike. A frame header still gives its size.
  // A JFIF segment too short for its 14 bytes is refused by the file walk; the
  // memory walk skips it and finds no size.
  struct bad_case {
    const char* what;
    std::vector<uint8_t> bytes;
    int size;  // width and height the file walk found
    int file_result, memory_result;
  };
  const bad_case cases[] = {
      {"L = 0", {0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x00, 0xFF, 0xD9}, 0, PIC_ERR_JPEG_NO_FF, PIC_ERR_JPEG_NO_FF},
      {"L = 1", {0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x01, 0xFF, 0xD9}, 0, PIC_ERR_JPEG_NO_FF, PIC_ERR_JPEG_NO_FF},
      {"SOF L = 5", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x05, 8, 0, 16, 0, 16, 0xFF, 0xD9}, 16, PIC_ERR_JPEG_NO_FF,
       PIC_ERR_JPEG_NO_FF},
      {"APP0 L = 10", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x0A, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0xFF, 0xD9, 0, 0, 0, 0},
       0, PIC_ERR_JFIF_SHORT, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = mt::put_file("bad.jpg", c.bytes);
    mt::opened_t o(p, 112);
    ASSERT_TRUE(o.ok());
    ASSERT_EQ(jpeg_info_open(&o.mo), 1);
    EXPECT_EQ(jpeg_info_parse(&o.mo, MINFO_ALL), c.file_result);
    EXPECT_EQ(o.mo.width, c.size);
    EXPECT_EQ(o.mo.height, c.size);
    jpeg_info_close(&o.mo);
    media_brief_image_t r{};
    EXPECT_EQ(jpeg_scan_markers(&r, c.bytes.data(), unsigned(c.bytes.size())), c.memory_result);
  }
}

// An EXIF text whose value offset lies in the file: a value that runs past the
// end is a short read; an offset at or beyond the end is refused with -1. The
// same for a tag whose value is not kept (the image description): its value
// is read all the same.
TEST_F(PicInfo, ExifValueOutsideTheFile) {
  struct exif_case {
    uint8_t tag;            // 0x01xx
    uint32_t value_offset;  // from the TIFF header, which starts at file offset 12
    int want;
  };
  const exif_case cases[] = {{0x0F, 24, PIC_ERR_EXIF_VALUE}, {0x0F, 27, PIC_ERR_EXIF_VALUE}, {0x0F, 28, -1},
                             {0x0F, 200, -1},                {0x0E, 24, PIC_ERR_EXIF_VALUE}, {0x0E, 200, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tag) + " at " + std::to_string(c.value_offset));
    std::vector<uint8_t> v = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 34, 'E', 'x', 'i', 'f', 0, 0,
                              'I', 'I', 0x2A, 0, 8, 0, 0, 0,
                              1, 0,                                   // one IFD0 entry
                              c.tag, 0x01, 2, 0, 20, 0, 0, 0,         // ASCII, 20 bytes
                              uint8_t(c.value_offset), 0, 0, 0,
                              0, 0, 0, 0,                             // no next IFD
                              0xFF, 0xD9};
    ASSERT_EQ(v.size(), 40u);
    EXPECT_EQ(parse_jpeg(v).result, c.want);
  }
}

// Bits per sample written with fewer than three values (a grey picture's
// one): the values the entry holds are summed, not bytes after its value
// field (here the next entry's tag, 0x0112, which would give 8 + 274).
TEST_F(PicInfo, BitsPerSampleOfFewerThanThreeValues) {
  struct depth_case {
    uint8_t count;
    uint8_t first, second;
    int want;
  };
  const depth_case cases[] = {{1, 8, 0, 8}, {2, 8, 8, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.count));
    std::vector<uint8_t> v = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 46, 'E', 'x', 'i', 'f', 0, 0,
                              'I', 'I', 0x2A, 0, 8, 0, 0, 0,
                              2, 0,                                      // two IFD0 entries
                              0x02, 0x01, 3, 0, c.count, 0, 0, 0,        // bits per sample, SHORT
                              c.first, 0, c.second, 0,
                              0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,  // orientation 1
                              0, 0, 0, 0,                                // no next IFD
                              0xFF, 0xD9};
    ASSERT_EQ(v.size(), 52u);
    const jpeg_parse_t r = parse_jpeg(v);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.depth, c.want);
  }
}

// A frame header of 0 x 0: the size comes from the EXIF pixel dimensions, as
// they are (a 32-bit width, a 16-bit height).
TEST_F(PicInfo, SizeFromExifWhenTheFrameGivesNone) {
  struct size_case {
    uint32_t w;
    uint16_t h;
  };
  for (const size_case& c : {size_case{640, 480}, size_case{70000, 480}}) {
    SCOPED_TRACE(c.w);
    std::vector<uint8_t> v = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 46, 'E', 'x', 'i', 'f', 0, 0,
                              'I', 'I', 0x2A, 0, 8, 0, 0, 0, 2, 0,
                              0x02, 0xA0, 4, 0, 1, 0, 0, 0,  // pixel X dimension, LONG
                              uint8_t(c.w), uint8_t(c.w >> 8), uint8_t(c.w >> 16), uint8_t(c.w >> 24),
                              0x03, 0xA0, 3, 0, 1, 0, 0, 0,  // pixel Y dimension, SHORT
                              uint8_t(c.h), uint8_t(c.h >> 8), 0, 0,
                              0, 0, 0, 0,
                              0xFF, 0xC0, 0x00, 11, 8, 0, 0, 0, 0, 1, 1, 0x11, 0,
                              0xFF, 0xD9};
    std::string p = mt::put_file("exif_size.jpg", v);
    mt::opened_t o(p, 112);
    ASSERT_TRUE(o.ok());
    ASSERT_EQ(jpeg_info_open(&o.mo), 1);
    EXPECT_EQ(jpeg_info_parse(&o.mo, MINFO_ALL), 1);
    EXPECT_EQ(o.mo.width, int32_t(c.w));
    EXPECT_EQ(o.mo.height, c.h);
    jpeg_info_close(&o.mo);
  }
}

TEST_F(PicInfo, FormatsOfTheExifValues) {
  char t[16];
  struct fmt_case {
    int kind;  // 0 exposure, 1 aperture, 2 shutter
    int64_t num, den;
    const char* want;
  };
  const fmt_case cases[] = {
      {0, 1, 125, "1/125 sec"}, {0, 10, 10, "1 sec"},  {0, 5, 2, "2.50 sec"}, {0, 0, 5, ""},
      {1, 28, 10, "F2.8"},      {1, 5, 0, ""},         {2, 8, 1, "1/256 sec"}, {2, 0, 1, "1 sec"},
      {2, -1, 1, "2.00 sec"},   {2, 7, 0, ""},
      {2, 2147483647, 1, "1/4611686018427387904 sec"},  // 2^62: the largest that prints as a long
      {2, -40, 1, "1099511627776.00 sec"},
      {2, -2147483647, 1, ""},  // 2 to that power is 0: nothing
  };
  for (const auto& c : cases) {
    t[0] = 0;
    if (c.kind == 0) pic_format_exposure(t, sizeof t, uint32_t(c.num), uint32_t(c.den));
    if (c.kind == 1) pic_format_aperture(t, sizeof t, uint32_t(c.num), uint32_t(c.den));
    if (c.kind == 2) pic_format_shutter(t, sizeof t, int32_t(c.num), int32_t(c.den));
    EXPECT_EQ(std::string(t), std::string(c.want).substr(0, sizeof t - 1)) << c.kind << " " << c.num << "/" << c.den;
  }
}

// Mutated pictures through the brief and the fuzz target's body (every picture
// parser, the memory walk): no crash, no sanitizer report.
TEST_F(PicInfo, ReplayOfMutatedPictures) {
  std::vector<std::vector<uint8_t>> seeds;
  for (auto [n, a, e] : {std::tuple{"s1.jpg", "-size 64x48 -seed 4 plasma:", "-Make=A -Model=B -ISO=200 -FNumber=4"},
                         std::tuple{"s2.jpg", "-size 64x48 xc:red -interlace JPEG", "-ExposureTime=1/30"},
                         std::tuple{"s3.png", "-size 20x20 xc:red", ""},
                         std::tuple{"s4.gif", "-size 20x20 xc:red", ""},
                         std::tuple{"s5.bmp", "-size 20x20 xc:red", ""}}) {
    make(n, a, e);
    std::ifstream f(host(n), std::ios::binary);
    seeds.emplace_back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  const char* names[] = {"r.jpg", "r.jpg", "r.png", "r.gif", "r.bmp"};
  std::string hdd = mt::device_root() + "/hdd";
  std::mt19937 rng(18);
  for (size_t s = 0; s < seeds.size(); ++s) {
    for (int i = 0; i < 120; ++i) {
      std::vector<uint8_t> v = seeds[s];
      int flips = 1 + int(rng() % 8);
      // Damage the headers more often than the pixels.
      size_t span = std::min<size_t>(v.size(), i % 3 ? 400 : v.size());
      for (int k = 0; k < flips; ++k) v[rng() % span] = uint8_t(rng());
      if (i % 5 == 0) v.resize(rng() % v.size());
      std::string p = mt::put_file(names[s], v);
      media_brief_image_t b{};
      media_info_brief(&b, p.c_str(), 0, 0);
      EXPECT_EQ(b.make[sizeof b.make - 1], 0);
      EXPECT_EQ(b.model[sizeof b.model - 1], 0);
      fuzz_media::run_picture(hdd, v.data(), v.size());
    }
  }
}

}  // namespace
