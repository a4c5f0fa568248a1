// Document interface: open with progress and cancel, refusal of bad files, information,
// page sizes, passwords, close.
#include <cstring>

#include "docview_support.hpp"

using namespace dvt;

namespace {

// Opens fixture documents through the public interface and compares the result with manifests
// written beside them, with a file typed by hand, and with damaged copies patched in memory and
// written to temporary files. Each test starts from a freshly lent region and an empty recorder,
// whose callbacks log the progress values and can answer a chosen cancel question with 1. A failed
// open has to report its code through the progress callback, null the handle and return all pool
// memory. Damage inside one page's block, in contrast, must surface only when that page is loaded.
// Tests that open several files lend or reset again in between where an earlier round could
// influence the next.
struct Open : ::testing::Test {
  void SetUp() override {
    lend();
    recorder_t::reset();
  }
};

}  // namespace

TEST_F(Open, DocumentsReportWhatTheWriterPutIn) {
  for (const char* name : {"full21", "full22", "full24", "text", "scan", "jpeg"}) {
    SCOPED_TRACE(name);
    manifest_t m = manifest(std::string(name) + ".txt");
    pagedoc_t* doc = open_fixture(std::string(name) + ".pvx");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->version, m.num("version"));
    EXPECT_EQ(doc->page_count, m.num("pages"));
    EXPECT_EQ(doc->object_count, static_cast<uint32_t>(m.num("objects")));
    EXPECT_EQ(doc->text_count, static_cast<uint32_t>(m.num("text_count")));
    pagedoc_info_t info;
    // The fill pattern makes an untouched field recognisable: the 16-bit field checked below must
    // still hold 0xABAB after the call.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(pagedoc_get_info(doc, &info), 1);
    EXPECT_EQ(std::string(info.path), fixture(std::string(name) + ".pvx"));
    EXPECT_EQ(info.page_count, m.num("pages"));
    EXPECT_EQ(info.unchanged, 0xABAB) << "left as it was";
    EXPECT_EQ(info.dpi, m.num("dpi"));
    EXPECT_EQ(info.dpi_again, m.num("dpi"));
    EXPECT_EQ(info.flag3, m.num("flag3"));
    EXPECT_EQ(info.flag10, m.num("flag10"));
    EXPECT_EQ(info.flag4, m.num("flag4"));
    EXPECT_EQ(info.has_text, m.num("has_text"));
    EXPECT_EQ(pagedoc_get_flag3(doc), m.num("flag3"));
    for (auto& p : m.rows("page")) {
      const int page = static_cast<int>(p[0]);
      // Pages 1 and 2 of the full documents have 0 in the per-page
      // resolution table: they take the version's, as pages without a table do.
      EXPECT_EQ(pagedoc_page_dpi(doc, page), p[3]);
      // The table is flat, with two entries for each page: page 3 uses entries 6 and 7.
      EXPECT_EQ(doc->page_ranges[2 * page], p[4]);
      EXPECT_EQ(doc->page_ranges[2 * page + 1], p[5]);
      for (int rot : {0, 1, 2}) {
        pagedoc_set_rotation(doc, rot);
        for (int zoom : {100, 37, 250}) {
          int w = -1, h = -1;
          ASSERT_EQ(pagedoc_get_page_size(doc, page, zoom, &w, &h), 1);
          // Scaled sizes are truncated, not rounded: 480 at zoom 37 gives 177, from 177.6.
          // Rotations 1 and 2 both swap width and height, and the scaling is the same either way.
          long ew = p[1] * zoom / 100, eh = p[2] * zoom / 100;
          EXPECT_EQ(w, rot == 0 ? ew : eh);
          EXPECT_EQ(h, rot == 0 ? eh : ew);
        }
      }
      // The rotation belongs to the document and lasts until it is set again, so it is put back
      // before the next page.
      pagedoc_set_rotation(doc, 0);
      EXPECT_EQ(pagedoc_page_region_count(doc, page), p[6]);
    }
    int w, h;
    EXPECT_EQ(pagedoc_get_page_size(doc, doc->page_count, 100, &w, &h), 0) << "a page equal to the count";
    EXPECT_EQ(pagedoc_get_page_size(doc, -1, 100, &w, &h), 0);
    EXPECT_EQ(pagedoc_close(doc), 1);
    EXPECT_EQ(pagedoc_pool_state().chunk_count, 0) << "close gives the whole pool back";
    // The old pointer is passed on purpose: the calls have to recognise a closed handle and return
    // 0 although its memory has gone back to the pool.
    EXPECT_EQ(pagedoc_close(doc), 0) << "a closed handle is dead";
    EXPECT_EQ(pagedoc_get_info(doc, &info), 0);
    EXPECT_EQ(pagedoc_set_rotation(doc, 1), 0);
  }
}

TEST_F(Open, OptionalItemsAreKept) {
  for (const char* name : {"full21.pvx", "full22.pvx", "full24.pvx"}) {
    SCOPED_TRACE(name);
    pagedoc_t* doc = open_fixture(name);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->outline_count, 2u);
    EXPECT_EQ(doc->outline[0].values[5], 6);
    EXPECT_STREQ(reinterpret_cast<const char*>(doc->outline[1].text), "Chapter two");
    ASSERT_EQ(doc->box_group_count, 2);
    EXPECT_EQ(doc->box_groups[0].key, 1);
    EXPECT_EQ(doc->box_groups[0].count, 2);
    EXPECT_EQ(doc->box_groups[0].boxes[6], 600);
    // A group without boxes is still kept and counted, as is the f9 item of length zero below.
    EXPECT_EQ(doc->box_groups[1].count, 0);
    ASSERT_EQ(doc->f5_item.length, 14u);
    EXPECT_EQ(std::memcmp(doc->f5_item.bytes, "kept item five", 14), 0);
    EXPECT_EQ(doc->wm_scale, 90u);
    EXPECT_EQ(doc->wm_position, 3u);
    EXPECT_EQ(doc->wm_width, 10u);
    EXPECT_EQ(doc->wm_height, 6u);
    ASSERT_EQ(doc->f9_count, 2u);
    EXPECT_EQ(doc->f9_items[0].length, 4u);
    EXPECT_EQ(std::memcmp(doc->f9_items[0].bytes, "nine", 4), 0);
    EXPECT_EQ(doc->f9_items[1].length, 0u);
    ASSERT_NE(doc->page_values, nullptr);
    EXPECT_EQ(doc->page_values[0], 3);
    EXPECT_EQ(doc->page_values[1], 7) << "pages without a value get the default";
    EXPECT_EQ(doc->default_page_value, 7);
    // The pieces add up to 40 bytes.
    EXPECT_EQ(doc->ext_page_records_len, 2u + 10 + 2 + 2 + 20 + 2 + 2);
    EXPECT_EQ(doc->ext_records_len, 12u);
    // Two six-byte records lie back to back, with no separator or terminator between them.
    EXPECT_EQ(std::memcmp(doc->ext_records, "recordsecond", 12), 0);
    // Block index of the boundary pages: 50 bytes stored raw, 51 inflated.
    EXPECT_EQ(doc->blocks[3].unpacked, 50u);
    // A raw block has equal stored and unpacked sizes. 50 bytes is the largest size kept raw, a
    // limit that the short raw block test relies on as well.
    EXPECT_EQ(doc->blocks[3].stored, 50u);
    EXPECT_EQ(doc->blocks[4].unpacked, 51u);
    EXPECT_NE(doc->blocks[4].stored, 51u);
    pagedoc_close(doc);
  }
}

// The document can hold two separate password values, and each check function accepts only the
// text that matches its own. The failing texts differ in case, are empty, or add a seventh
// character, which still counts because it lies within the first 8.
TEST_F(Open, PasswordsMatchTheWeightedSum) {
  pagedoc_t* doc = open_fixture("full24.pvx");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(pagedoc_has_password(doc), 1);
  struct { const char* text; int open; int alt; } cases[] = {
      {"secret", 1, 0}, {"other", 0, 1}, {"Secret", 0, 0}, {"", 0, 0}, {"secret!", 0, 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(pagedoc_check_password(doc, c.text), c.open) << c.text;
    EXPECT_EQ(pagedoc_check_password_alt(doc, c.text), c.alt) << c.text;
  }
  // Only the first 8 characters count.
  EXPECT_EQ(pagedoc_password_sum("abcdefgh"), pagedoc_password_sum("abcdefghXYZ"));
  pagedoc_close(doc);
  doc = open_fixture("text.pvx");
  EXPECT_EQ(pagedoc_has_password(doc), 0);
  EXPECT_EQ(pagedoc_check_password_alt(doc, "anything"), 1) << "no second value: any text passes";
  pagedoc_close(doc);
}

TEST_F(Open, GoldenFileByHand) {
  // golden.pvx is typed byte by byte (tools/docwriter/make_fixtures.py); the writer must agree.
  std::vector<uint8_t> bytes = read_file(fixture("golden.pvx"));
  ASSERT_EQ(bytes.size(), 223u);
  // The version text starts at offset 12 and its digits are bytes 5 and 7, hence 17 and 19. The
  // tests that patch the version use the same offsets.
  EXPECT_EQ(bytes[17], '2');
  EXPECT_EQ(bytes[19], '1');
  pagedoc_t* doc = open_fixture("golden.pvx");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->version, 21);
  EXPECT_EQ(doc->version_dpi, 300);
  EXPECT_EQ(doc->page_count, 1);
  EXPECT_EQ(doc->text_count, 0u) << "units in the text table but no atlas: no text";
  EXPECT_EQ(doc->colour_count, 1);
  EXPECT_EQ(doc->colours[0], 0x10);
  EXPECT_EQ(doc->colours[2], 0x30);
  EXPECT_EQ(std::vector<uint8_t>(doc->field_widths, doc->field_widths + 6), (std::vector<uint8_t>{14, 14, 8, 4, 8, 8}));
  // The page must be selected first: the placements and the object rows checked below describe the
  // selected page.
  ASSERT_EQ(pagedoc_select_page(doc, 0), 1);
  ASSERT_EQ(doc->placement_count, 1);
  EXPECT_EQ(doc->placements[0].x0, 3);
  EXPECT_EQ(doc->placements[0].y0, 4);
  EXPECT_EQ(doc->placements[0].x1, 3) << "equal indices repeat the corner";
  EXPECT_EQ(doc->region_count, 0);
  const pagedoc_object_t& o = doc->objects[0];
  EXPECT_EQ(o.type, 0);
  EXPECT_EQ(o.width, 8);
  EXPECT_EQ(o.height, 2);
  ASSERT_NE(o.rows, nullptr);
  // One byte covers the 8 pixels of a row. 0xA5 and 0x5A are bitwise complements, so swapped or
  // inverted rows would be noticed.
  EXPECT_EQ(o.rows[0][0], 0xA5);
  EXPECT_EQ(o.rows[1][0], 0x5A);
  pagedoc_close(doc);
}

// Pins the exact order for the smallest document. The values do not only rise, as 80 is followed
// by 45, so a progress display must cope with steps backwards.
TEST_F(Open, ProgressSequenceOfAnOpen) {
  pagedoc_t* doc = open_fixture("golden.pvx");
  ASSERT_NE(doc, nullptr);
  // 0, after the header words 20, text table 20 (+20 around its inflate) 25, 40, atlas inflate,
  // 35, 40, 60, 80, 45, 100.
  EXPECT_EQ(recorder_t::seen(), (std::vector<int>{0, 20, 20, 20, 20, 25, 40, 20, 20, 35, 40, 60, 80, 45, 100}));
  pagedoc_close(doc);
  // The recorder appends to its list, so without a reset the second open would be judged together
  // with the first.
  recorder_t::reset();
  doc = open_fixture("text.pvx");
  const std::vector<int>& s = recorder_t::seen();
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s.front(), 0);
  EXPECT_EQ(s.back(), 100);
  EXPECT_NE(std::find(s.begin(), s.end(), 30), s.end()) << "the atlas's JBIG decode reports 30";
  pagedoc_close(doc);
}

TEST_F(Open, CancelAtEveryQuestionGivesMinusTwo) {
  for (const char* name : {"golden.pvx", "full24.pvx", "text.pvx"}) {
    int at = 0;
    // Cancels at question 0, then at 1, and so on, until the open finishes before reaching the
    // chosen question. An open that asks six questions fails for 0 to 5 and succeeds at 6, so the
    // final value of at is the number of questions asked.
    for (;; ++at) {
      SCOPED_TRACE(std::string(name) + " cancel at " + std::to_string(at));
      recorder_t::reset(at);
      // A junk non-null value, so that finding null afterwards proves the open wrote the handle
      // itself.
      pagedoc_t* doc = reinterpret_cast<pagedoc_t*>(0x1);
      int r = pagedoc_open(&doc, fixture(name).c_str(), recorder_t::progress, recorder_t::cancel, nullptr, nullptr, 0);
      if (r >= 0) {
        EXPECT_LT(recorder_t::queries(), at + 1) << "opened although the query answered 1";
        pagedoc_close(doc);
        break;
      }
      EXPECT_EQ(r, PAGEDOC_CANCELLED);
      EXPECT_EQ(doc, nullptr);
      EXPECT_EQ(recorder_t::seen().back(), -2);
      EXPECT_EQ(pagedoc_pool_state().chunk_count, 0);
      // Stops the otherwise endless loop should an open keep being cancelled.
      ASSERT_LT(at, 1000);
    }
    EXPECT_GE(at, 6) << name << ": the open asks at its fixed points";
  }
}

TEST_F(Open, FilesThatAreNotDocumentsGiveMinusThree) {
  std::vector<uint8_t> good = read_file(fixture("golden.pvx"));
  // Overwrites bytes of a copy in place, so the length stays the same and only the named field is
  // damaged. Offset 4 holds the little-endian page data offset, and 12 + 25 is the start of the
  // text table, whose stored size sits at +4 and whose stream begins at +8.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  // Each row breaks one check. The offset 8 points into the header words, 0xFFFF is 65535 in a
  // file of 223 bytes, and four 0xFF bytes read as -1. '/' is the character just below '0'. Where
  // the licence text is not installed, 300 letters stand in for it, so the last row works on any
  // system.
  struct { const char* what; std::vector<uint8_t> bytes; } cases[] = {
      {"version 2.8", patched(12 + 5, {'2', '.', '8'})},
      {"version 1.1", patched(12 + 5, {'1', '.', '1'})},
      {"version bytes below the digits", patched(12 + 5, {'1', '.', '/'})},
      {"empty", {}},
      {"header words only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
      {"page data offset before the front matter", patched(4, {8, 0, 0, 0})},
      {"page data offset past the end", patched(4, {0xFF, 0xFF, 0, 0})},
      {"text table S negative", patched(12 + 25 + 4, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"text table not zlib", patched(12 + 25 + 8, {0x12, 0x34})},
      {"text of the GPL", read_file("/usr/share/common-licenses/GPL-3").empty()
                              ? std::vector<uint8_t>(300, 'x') : read_file("/usr/share/common-licenses/GPL-3")},
  };
  for (auto& c : cases) {
    recorder_t::reset();
    pagedoc_t* doc = reinterpret_cast<pagedoc_t*>(0x1);
    std::string path = write_temp("notdoc.pvx", c.bytes);
    int r = pagedoc_open(&doc, path.c_str(), recorder_t::progress, recorder_t::cancel, nullptr, nullptr, 0);
    EXPECT_EQ(r, PAGEDOC_BAD_DOCUMENT) << c.what;
    EXPECT_EQ(doc, nullptr) << c.what;
    ASSERT_FALSE(recorder_t::seen().empty());
    EXPECT_EQ(recorder_t::seen().back(), -3) << c.what << ": the callback sees the failure first";
    EXPECT_EQ(pagedoc_pool_state().chunk_count, 0) << c.what;
  }
  pagedoc_t* doc = nullptr;
  // A file that cannot be opened gives the same code as one that is no document, and null
  // callbacks are accepted.
  EXPECT_EQ(pagedoc_open(&doc, "/nonexistent/doc.pvx", nullptr, nullptr, nullptr, nullptr, 0), PAGEDOC_BAD_DOCUMENT);
}

// The version is computed from bytes 5 and 7 whatever they hold ("1.;" is
// 21, like golden's "2.1"), and a document whose last page block is cut
// short opens: the pages before it show, and only loading the cut page fails.
TEST_F(Open, VersionBytesAndACutLastBlock) {
  std::vector<uint8_t> odd = read_file(fixture("golden.pvx"));
  odd[12 + 5] = '1';
  odd[12 + 6] = '.';
  // ';' is 59 and '0' is 48, so this byte counts as 11 and the version becomes 1 * 10 + 11 = 21.
  odd[12 + 7] = ';';
  pagedoc_t* doc = nullptr;
  ASSERT_GT(pagedoc_open(&doc, write_temp("version21.pvx", odd).c_str(), nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(doc->version, 21);
  pagedoc_close(doc);

  lend();
  std::vector<uint8_t> good = read_file(fixture("full24.pvx"));
  const manifest_t m = manifest("full24.txt");
  const long pages = m.num("pages");
  // With a single page the loop below would render nothing and the test would show nothing about
  // the intact pages.
  ASSERT_GE(pages, 2);
  // The last page's block ends the file, so dropping 3 bytes shortens that block alone.
  std::vector<uint8_t> cut(good.begin(), good.end() - 3);
  doc = nullptr;
  // A successful open returns the page count, here still including the page that cannot be loaded.
  ASSERT_EQ(pagedoc_open(&doc, write_temp("cut.pvx", cut).c_str(), nullptr, nullptr, nullptr, nullptr, 0), pages);
  for (int p = 0; p + 1 < pages; ++p) {
    SCOPED_TRACE(p);
    pagedoc_bitmap_t* bm = pagedoc_render_page(doc, p, 100, 480, 272, 0, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    pagedoc_free_page(doc, bm);
  }
  EXPECT_EQ(pagedoc_select_page(doc, static_cast<int>(pages) - 1), PAGEDOC_BAD_DOCUMENT);
  pagedoc_close(doc);
}

TEST_F(Open, ARawPageBlockShorterThanItsContentSpoilsOnlyItsPage) {
  std::vector<uint8_t> bytes = read_file(fixture("golden.pvx"));
  auto le32 = [&](size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 | uint32_t{bytes[at + 3]} << 24;
  };
  // The page data offset leads to the first block, which starts with its unpacked size, then its
  // stored size, four little-endian bytes each.
  const size_t block = le32(4);
  const uint32_t stored = le32(block + 4);
  ASSERT_LE(le32(block), 50u) << "the golden page block is stored raw";
  // Keeps stored + 1 at 50 or less. The block is then still read as raw and not handed to inflate,
  // and changing the lowest byte of the size is enough.
  ASSERT_LT(stored, 50u);
  bytes[block] = static_cast<uint8_t>(stored + 1);  // one byte more than it holds
  const std::string path = write_temp("shortraw.pvx", bytes);
  pagedoc_t* doc = nullptr;
  ASSERT_EQ(pagedoc_open(&doc, path.c_str(), nullptr, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(pagedoc_select_page(doc, 0), PAGEDOC_BAD_DOCUMENT);
  EXPECT_EQ(pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr), nullptr);
  pagedoc_close(doc);
}

TEST_F(Open, BadCountsAndIndicesAreRefusedOrSkipped) {
  std::ifstream list(fixture("bad.txt"));
  std::string name;
  int code;
  int seen = 0;
  // Each line names a fixture and the result its open must give: a negative code for a refusal,
  // otherwise the page count.
  while (list >> name >> code) {
    ++seen;
    SCOPED_TRACE(name);
    // A fresh region for every file, so nothing left by one damaged document can affect the next.
    lend();
    pagedoc_t* doc = nullptr;
    int r = pagedoc_open(&doc, fixture(name + ".pvx").c_str(), nullptr, nullptr, nullptr, nullptr, 0);
    if (code < 0) {
      EXPECT_EQ(r, code);
      EXPECT_EQ(doc, nullptr);
      continue;
    }
    ASSERT_EQ(r, code);
    if (name == "bad_truncated_blocks") {
      // Its one page block is cut short: the open indexes it, loading it fails.
      EXPECT_EQ(pagedoc_select_page(doc, 0), PAGEDOC_BAD_DOCUMENT);
      pagedoc_close(doc);
      continue;
    }
    if (name == "bad_blocksize") {
      // A block claiming 2 GiB unpacked spoils only its own page: the open
      // indexes it, and loading it runs out of the pool.
      EXPECT_EQ(pagedoc_select_page(doc, 0), PAGEDOC_NO_MEMORY);
      EXPECT_EQ(pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr), nullptr);
      pagedoc_close(doc);
      continue;
    }
    // Every page renders without reading or writing outside a buffer, turned and not.
    for (int rot : {0, 1, 2}) {
      pagedoc_set_rotation(doc, rot);
      for (int zoom : {100, 300}) {
        pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, zoom, 480, 272, 0, 0, nullptr);
        ASSERT_NE(bm, nullptr) << "rotation " << rot << " zoom " << zoom;
        pagedoc_free_page(doc, bm);
      }
    }
    // These look at what the last render of page 0 left loaded. The damaged parts are dropped or
    // have null data, while the page around them still rendered.
    if (name == "bad_placement") { EXPECT_EQ(doc->placement_count, 1) << "placements naming missing objects dropped"; }
    if (name == "bad_jbigsize" || name == "bad_rawsize") { EXPECT_EQ(doc->objects[0].rows, nullptr); }
    if (name == "bad_bigglyph") { EXPECT_EQ(doc->glyph_runs[0], nullptr) << "does not fit the scratch"; }
    if (name == "bad_glyphbox") { EXPECT_EQ(doc->glyph_runs[0], nullptr) << "box outside the atlas"; }
    pagedoc_close(doc);
  }
  // Without this a missing or shortened list would let the test pass having checked little or
  // nothing.
  EXPECT_GE(seen, 15);
}

TEST_F(Open, OutOfMemoryGivesMinusOneAndReleasesThePool) {
  // Lend ever larger regions: every open either fails with -1 or succeeds; never anything else.
  int failures = 0, successes = 0;
  // Twenty sizes from 20000 to 400000 bytes. The range has to cross the point where the document
  // starts to fit, which the two counts at the end confirm.
  for (size_t size = 20000; size <= 400000; size += 20000) {
    lend(size);
    recorder_t::reset();
    pagedoc_t* doc = nullptr;
    int r = pagedoc_open(&doc, fixture("text.pvx").c_str(), recorder_t::progress, nullptr, nullptr, nullptr, 0);
    if (r < 0) {
      EXPECT_EQ(r, PAGEDOC_NO_MEMORY) << size;
      EXPECT_EQ(recorder_t::seen().back(), -1);
      EXPECT_EQ(doc, nullptr);
      EXPECT_EQ(pagedoc_pool_state().chunk_count, 0);
      // A single entry means that every piece taken during the failed open was returned and
      // merged.
      EXPECT_EQ(pagedoc_region_entry_count(), 1) << "the region is whole again";
      ++failures;
    } else {
      EXPECT_EQ(r, 3);
      pagedoc_close(doc);
      ++successes;
    }
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

// A page whose bi-level picture the pool cannot hold fails with -1, never as a
// blank page reported done: over ever larger regions, the scanned page either
// shows its ink or its render ends with -1.
TEST_F(Open, BilevelPictureThePoolCannotHoldFailsTheRender) {
  int short_of_memory = 0, drawn = 0;
  for (size_t size = 40000; size <= 400000; size += 10000) {
    SCOPED_TRACE(size);
    lend(size);
    recorder_t::reset();
    pagedoc_t* doc = nullptr;
    // Regions too small even to open the document are skipped here; this test is about memory
    // running out during the render.
    if (pagedoc_open(&doc, fixture("scan.pvx").c_str(), recorder_t::progress, nullptr, nullptr, nullptr, 0) < 0) continue;
    // Clears the values of the open, so the last one recorded below comes from the render.
    recorder_t::reset();
    pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 100, 120, 80, 100, 100, nullptr);
    ASSERT_FALSE(recorder_t::seen().empty());
    if (!bm) {
      EXPECT_EQ(recorder_t::seen().back(), PAGEDOC_NO_MEMORY);
      ++short_of_memory;
    } else {
      EXPECT_EQ(recorder_t::seen().back(), 100);
      int ink = 0;
      // Pixels take two bytes, and a pixel is ink unless both are 0xFF, which is white. The 120 by
      // 80 window has 9600 pixels, so the limit of 500 asks for roughly 5 percent ink.
      for (uint32_t i = 0; i + 1 < bm->size; i += 2) ink += bm->pixels[i] != 0xFF || bm->pixels[i + 1] != 0xFF;
      EXPECT_GT(ink, 500) << "a page reported done shows its picture";
      pagedoc_free_page(doc, bm);
      ++drawn;
    }
    pagedoc_close(doc);
  }
  EXPECT_GT(short_of_memory, 0);
  EXPECT_GT(drawn, 0);
}

// The unpacked size of a front-matter section only sizes its buffer: a
// section whose stream gives fewer bytes than announced, even far more than
// zlib could make of its stored bytes, opens with what it holds.
TEST_F(Open, FrontMatterSectionsLargerThanTheirStreamsOpen) {
  const manifest_t m = manifest("text.txt");
  std::vector<uint8_t> bytes = read_file(fixture("text.pvx"));
  const long front = m.num("front_start");
  const size_t text_u = static_cast<size_t>(front + m.num("offset_text_table"));
  // The atlas section has 17 bytes in front of its unpacked size. Both positions point at an
  // unpacked size followed four bytes later by the stored size, so one loop can patch both.
  const size_t atlas_u = static_cast<size_t>(front + m.num("offset_atlas_section") + 17);
  for (size_t at : {text_u, atlas_u}) {
    const uint32_t stored = pagedoc_le32(bytes.data() + at + 4);
    // Deflate cannot expand data by more than about 1032 to 1, so this size is out of reach for
    // the stream: 100 stored bytes would announce 103200 + 4096 = 107296. The loop below writes it
    // lowest byte first.
    const uint32_t big = stored * 1032u + 4096u;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(big >> (8 * i));
  }
  pagedoc_t* doc = nullptr;
  ASSERT_EQ(pagedoc_open(&doc, write_temp("bigsections.pvx", bytes).c_str(), nullptr, nullptr, nullptr, nullptr, 0),
            m.num("pages"));
  EXPECT_EQ(static_cast<long>(doc->text_count), m.num("text_count"));
  pagedoc_bitmap_t* bm = pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr);
  // Copied out because the bitmap is freed and the region lent anew before the unpatched document
  // is rendered for comparison.
  std::vector<uint8_t> got(bm->pixels, bm->pixels + bm->size);
  pagedoc_free_page(doc, bm);
  pagedoc_close(doc);
  lend();
  pagedoc_t* plain = open_fixture("text.pvx");
  ASSERT_NE(plain, nullptr);
  bm = pagedoc_render_page(plain, 0, 100, 480, 272, 0, 0, nullptr);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(got, std::vector<uint8_t>(bm->pixels, bm->pixels + bm->size)) << "the same page";
  pagedoc_free_page(plain, bm);
  pagedoc_close(plain);
}

TEST_F(Open, EmptyDocumentAndReopen) {
  pagedoc_t* doc = open_fixture("empty.pvx");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->page_count, 0);
  // Without pages there is no block index at all, so code that walks the blocks has to check the
  // page count first.
  EXPECT_EQ(doc->blocks, nullptr);
  EXPECT_EQ(pagedoc_render_page(doc, 0, 100, 480, 272, 0, 0, nullptr), nullptr);
  pagedoc_close(doc);
  // A cancel at the very first question returns before the file is opened.
  recorder_t::reset(0);
  doc = nullptr;
  // The path does not exist, so getting -2 and not -3 proves that the first question comes before
  // any access to the file. Progress still reports 0 before the cancel.
  EXPECT_EQ(pagedoc_open(&doc, "/nonexistent", recorder_t::progress, recorder_t::cancel, nullptr, nullptr, 0), -2);
  EXPECT_EQ(recorder_t::seen(), (std::vector<int>{0, -2}));
}
