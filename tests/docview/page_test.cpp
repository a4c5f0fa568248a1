// Page loading: region bit streams, objects borrowed across pages, block boundaries, run lists.
#include <cstring>

#include "docview_support.hpp"

using namespace dvt;

namespace {

// Bits written most significant first, as the region stream holds them.
struct bits_t {
  std::vector<int> b;
  bits_t& msb(unsigned v, int k) { for (int i = k - 1; i >= 0; --i) b.push_back((v >> i) & 1); return *this; }
  bits_t& lsb(unsigned v, int k) { for (int i = 0; i < k; ++i) b.push_back((v >> i) & 1); return *this; }
  bits_t& bit(int v) { b.push_back(v); return *this; }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out((b.size() + 7) / 8);
    for (size_t i = 0; i < b.size(); ++i) if (b[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
  }
};

const uint8_t kWidths[6] = {10, 9, 6, 3, 7, 7};

std::vector<pagedoc_region_t> decode(const bits_t& b, uint32_t count) {
  std::vector<pagedoc_region_t> out(count);
  std::vector<uint8_t> bytes = b.bytes();
  pagedoc_decode_regions(bytes.data(), static_cast<uint32_t>(bytes.size()), kWidths, out.data(), count);
  return out;
}

}  // namespace

TEST(Regions, AbsoluteAndRelativeBranchesOfEveryField) {
  bits_t b;
  // Region 0: first of a group, absolute everything.
  b.bit(1).bit(0).bit(0).lsb(700, 10).lsb(300, 9).bit(0).lsb(12, 6).bit(0).lsb(5, 3).bit(0).lsb(40, 7).bit(0).lsb(50, 7);
  // Region 1: last of the group, relative position (+3, -2), next glyph, same colour, width -4, height +3.
  b.bit(0).bit(1).bit(1).msb(3 + 5, 5).msb(-2 + 8, 4).bit(1).bit(1).bit(1).msb(0, 3).bit(1).msb(7, 3);
  auto r = decode(b, 2);
  EXPECT_EQ(r[0].x, 0x8000 | 700);
  EXPECT_EQ(r[0].y, 300);
  EXPECT_EQ(r[0].glyph, 12);
  EXPECT_EQ(r[0].colour, 5);
  EXPECT_EQ(r[0].width, 40);
  EXPECT_EQ(r[0].height, 50);
  EXPECT_EQ(r[1].x, 0x4000 | (700 + 40 + 3));
  EXPECT_EQ(r[1].y, 298);
  EXPECT_EQ(r[1].glyph, 13);
  EXPECT_EQ(r[1].colour, 5);
  EXPECT_EQ(r[1].width, 36);
  EXPECT_EQ(r[1].height, 53);
}

TEST(Regions, EdgeCasesOfTheBitStream) {
  {
    // The first region may be relative: x = 0 + 0 + v(5) - 5, y = 0 + v(4) - 8, wrapping.
    bits_t b;
    b.bit(0).bit(0).bit(1).msb(9, 5).msb(10, 4).bit(1).bit(1).bit(1).msb(6, 3).bit(1).msb(2, 3);
    auto r = decode(b, 1);
    EXPECT_EQ(r[0].x, 4);
    EXPECT_EQ(r[0].y, 2);
    EXPECT_EQ(r[0].glyph, 1) << "prev glyph 0 + 1";
    EXPECT_EQ(r[0].colour, 0);
    EXPECT_EQ(r[0].width, 2);
    EXPECT_EQ(r[0].height, 0xFFFE) << "16-bit wrap";
  }
  {
    // A relative x that passes 14 bits stays below the group flags.
    bits_t b;
    b.bit(0).bit(0).bit(0).lsb(1000, 10).lsb(0, 9).bit(0).lsb(0, 6).bit(0).lsb(0, 3).bit(0).lsb(0, 7).bit(0).lsb(0, 7);
    auto r0 = decode(b, 1)[0];
    EXPECT_EQ(r0.x, 1000);
    bits_t c;
    c.bit(0).bit(0).bit(0).lsb(1023, 10).lsb(0, 9).bit(0).lsb(0, 6).bit(0).lsb(0, 3).bit(0).lsb(127, 7).bit(0).lsb(0, 7);
    for (int i = 0; i < 200; ++i) c.bit(0).bit(0).bit(1).msb(31, 5).msb(8, 4).bit(1).bit(1).bit(1).msb(4, 3).bit(1).msb(4, 3);
    auto r = decode(c, 201);
    for (auto& reg : r) EXPECT_EQ(reg.x & 0xC000, 0) << "no region set the group flags";
  }
  {
    // Consecutive glyph and same colour cost one bit each; bits past the end read as 0.
    bits_t b;
    b.bit(1).bit(1).bit(1).msb(5, 5).msb(8, 4).bit(1).bit(1).bit(1).msb(4, 3).bit(1).msb(4, 3);
    EXPECT_EQ(b.b.size(), 3u + 9 + 1 + 1 + 4 + 4);
    auto r = decode(b, 3);
    EXPECT_EQ(r[0].x, 0xC000);
    EXPECT_EQ(r[1].x, 0) << "read from zero bits past the end: absolute 0";
    EXPECT_EQ(r[2].glyph, 0);
  }
}

TEST(Regions, FixtureStreamsDecodeToTheWriterLayout) {
  lend();
  for (const char* name : {"full21.pvx", "full22.pvx", "full24.pvx"}) {
    SCOPED_TRACE(name);
    pagedoc_t* doc = open_fixture(name);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(pagedoc_select_page(doc, 1), 1);
    ASSERT_EQ(doc->region_count, 5);
    const uint16_t expect[5][6] = {{0x8000 | 20, 100, 1, 0, 20, 24}, {0x4000 | 41, 101, 2, 0, 21, 23},
                                   {0x8000 | 80, 100, 4, 1, 10, 10}, {85, 95, 5, 1, 12, 14},
                                   {0x4000 | 1000, 900, 3, 2, 30, 30}};
    for (int i = 0; i < 5; ++i) {
      const pagedoc_region_t& r = doc->regions[i];
      EXPECT_EQ((std::vector<uint16_t>{r.x, r.y, r.glyph, r.colour, r.width, r.height}),
                std::vector<uint16_t>(expect[i], expect[i] + 6)) << "region " << i;
    }
    pagedoc_close(doc);
  }
}

TEST(PageLoad, ObjectsBorrowedFromEarlierPages) {
  lend();
  for (const char* name : {"full21.pvx", "full22.pvx", "full24.pvx"}) {
    SCOPED_TRACE(name);
    pagedoc_t* doc = open_fixture(name);
    ASSERT_NE(doc, nullptr);
    for (uint32_t i = 0; i < doc->object_count; ++i) EXPECT_EQ(doc->objects[i].type, PAGEDOC_OBJ_NOT_LOADED);
    ASSERT_EQ(pagedoc_select_page(doc, 0), 1);
    EXPECT_EQ(doc->placement_count, 6);
    EXPECT_EQ(doc->placements[5].first, 1u);
    EXPECT_EQ(doc->placements[5].second, 4u);
    EXPECT_EQ(doc->placements[5].x1, 130) << "different indices carry a second corner";
    const pagedoc_object_t* o = doc->objects;
    EXPECT_EQ(o[0].type, 0);
    EXPECT_EQ(o[1].type, 2);
    EXPECT_EQ(o[2].type, 1);
    EXPECT_EQ(o[2].rows, nullptr) << "a JPEG object keeps its data and has no rows";
    EXPECT_GT(o[2].size, 0);
    EXPECT_EQ(o[3].type, 3);
    EXPECT_EQ(pagedoc_le16(o[3].header), 2) << "segment count";
    EXPECT_EQ(o[3].colour_count, 4);
    EXPECT_EQ(o[4].type, 4);
    EXPECT_EQ(o[4].colour_count, 2);
    // 8 x 101 (101 bytes, JBIG) and 80 x 10 (100 bytes, raw) pictures both give their rows.
    ASSERT_NE(o[0].rows, nullptr);
    ASSERT_NE(o[1].rows, nullptr);
    EXPECT_EQ(o[1].size, 100) << "stored raw";
    EXPECT_NE(o[0].size, 101) << "stored as JBIG";
    for (int y = 0; y < 101; ++y) EXPECT_EQ(o[0].rows[y][0], (y % 2) ? 0x55 : 0xAA) << y;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 80; ++x)
        EXPECT_EQ((o[1].rows[y][x / 8] >> (7 - x % 8)) & 1, (x == y || x == 79 - y) ? 1 : 0);

    ASSERT_EQ(pagedoc_select_page(doc, 1), 1);
    EXPECT_EQ(o[0].type, PAGEDOC_OBJ_NOT_LOADED) << "not named by page 1";
    EXPECT_EQ(o[1].type, 2) << "borrowed";
    EXPECT_EQ(o[2].type, PAGEDOC_OBJ_NOT_LOADED);
    EXPECT_EQ(o[3].type, 3) << "borrowed";
    EXPECT_EQ(o[5].type, 0) << "its own";

    ASSERT_EQ(pagedoc_select_page(doc, 2), 1);
    EXPECT_EQ(doc->page_ranges[4], -1);
    EXPECT_EQ(o[0].type, 0);
    EXPECT_EQ(o[5].type, 0);
    EXPECT_EQ(o[1].type, PAGEDOC_OBJ_NOT_LOADED);

    for (int page : {3, 4}) {
      ASSERT_EQ(pagedoc_select_page(doc, page), 1) << "stored block of " << (page == 3 ? 50 : 51) << " bytes";
      const pagedoc_object_t& b = o[page + 3];
      ASSERT_NE(b.rows, nullptr);
      EXPECT_EQ(b.rows[0][0], 0xFF);
      EXPECT_EQ(b.rows[1][0], 0x00);
    }
    // Selecting the loaded page again does not touch the file.
    const int file = doc->file;
    doc->file = -1;
    EXPECT_EQ(pagedoc_select_page(doc, 4), 1);
    doc->file = file;
    EXPECT_EQ(pagedoc_release_page(doc), 1);
    EXPECT_EQ(doc->placement_count, 0);
    for (uint32_t i = 0; i < doc->object_count; ++i) EXPECT_EQ(o[i].type, PAGEDOC_OBJ_NOT_LOADED);
    EXPECT_EQ(pagedoc_select_page(doc, 99), 0);
    pagedoc_close(doc);
  }
}

TEST(RunLists, RowsOfRunsEndedBy0xFF) {
  lend();
  pagedoc_pool_init();
  // 12 x 3 picture (2 bytes a row).
  const uint8_t pic[] = {0b11100011, 0b10000000,   // runs 0-2, 6-8
                         0b00000000, 0b00010000,   // run 11 (open at the right edge)
                         0b01111111, 0b11110000};  // run 1-11
  int status;
  uint8_t* list = pagedoc_build_run_list(pic, 2, 12, 3, 0, 0, 11, 2, &status);
  ASSERT_EQ(status, 1);
  std::vector<uint8_t> got(list, list + 11);
  EXPECT_EQ(got, (std::vector<uint8_t>{0, 2, 6, 8, 0xFF, 11, 11, 0xFF, 1, 11, 0xFF}));
  // A box inside the picture counts from its own left edge.
  list = pagedoc_build_run_list(pic, 2, 12, 3, 6, 0, 9, 0, &status);
  ASSERT_EQ(status, 1);
  EXPECT_EQ(std::vector<uint8_t>(list, list + 3), (std::vector<uint8_t>{0, 2, 0xFF}));
  struct { int x0, y0, x1, y1; } none[] = {{5, 0, 4, 2}, {0, 2, 11, 1}, {0, 0, 12, 2}, {0, 0, 11, 3}, {-1, 0, 3, 1}};
  for (auto& b : none) {
    EXPECT_EQ(pagedoc_build_run_list(pic, 2, 12, 3, b.x0, b.y0, b.x1, b.y1, &status), nullptr);
    EXPECT_EQ(status, 0);
  }
  // A run's offsets are bytes and 0xFF ends a row: a box of 255 pixels
  // (offsets 0 to 254) gets its list, a wider one none, where its offsets
  // would wrap and its 256th pixel would read as the row's end.
  std::vector<uint8_t> wide(38, 0xFF);  // 300 x 1, every pixel set
  list = pagedoc_build_run_list(wide.data(), 38, 300, 1, 10, 0, 264, 0, &status);
  ASSERT_EQ(status, 1);
  EXPECT_EQ(std::vector<uint8_t>(list, list + 3), (std::vector<uint8_t>{0, 254, 0xFF}));
  EXPECT_EQ(pagedoc_build_run_list(wide.data(), 38, 300, 1, 10, 0, 265, 0, &status), nullptr);
  EXPECT_EQ(status, 0);
  pagedoc_pool_release();
}

// Fields up to 32 bits wide are read whole and keep their low 16 bits.
TEST(Regions, WideFieldsKeepTheirLow16Bits) {
  const uint8_t widths[6] = {14, 20, 24, 17, 32, 18};
  bits_t b;
  b.bit(0).bit(0).bit(0).lsb(100, 14).lsb(0x12345, 20).bit(0).lsb(0xABCDEF, 24).bit(0).lsb(0x1FFFF, 17);
  b.bit(0).lsb(0xDEADBEEFu, 32).bit(0).lsb(0x30007, 18);
  std::vector<uint8_t> bytes = b.bytes();
  pagedoc_region_t r{};
  pagedoc_decode_regions(bytes.data(), static_cast<uint32_t>(bytes.size()), widths, &r, 1);
  EXPECT_EQ(r.x, 100);
  EXPECT_EQ(r.y, 0x2345);
  EXPECT_EQ(r.glyph, 0xCDEF);
  EXPECT_EQ(r.colour, 0xFFFF);
  EXPECT_EQ(r.width, 0xBEEF);
  EXPECT_EQ(r.height, 0x0007);
}
