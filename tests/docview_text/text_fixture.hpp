// A device folder with text files, the scanned file database and the built
// font image, for the text viewer's tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/disk_settings.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/playlist.hpp"
#include "docview/text/textview.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "tests/support/shell.hpp"

namespace textfix {

// The wrap model is given this same path, so the viewer and the model measure text with the same
// advance widths.
inline std::string font_path() { return std::string(TEST_BINARY_DIR) + "/generated/screen/mrfont.img"; }

// The static's initialiser reads the file on the first call only; later tests share that one
// image, which lives until the process ends.
inline font_image_t* font() {
  static font_image_t* image = [] {
    auto* p = new font_image_t;
    std::ifstream in(font_path(), std::ios::binary);
    in.read(reinterpret_cast<char*>(p), sizeof(font_image_t));
    return p;
  }();
  return image;
}

// Runs a shell command; its standard output.
inline std::string shell(const std::string& cmd, int* status = nullptr) { return test_shell::capture(cmd, status); }

// Single quotes keep spaces and shell characters literal, so s must not contain a single quote
// itself.
inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// One row as the model prints it: offset, part, code points.
struct row_t {
  int64_t offset;
  // Counts the rows of a wrapped line from 1; 0 marks a row below the end of the text.
  int part;
  std::vector<uint16_t> units;
  // The part matters: two full rows of one long line of x have equal units and differ only here.
  bool operator==(const row_t& o) const { return offset == o.offset && part == o.part && units == o.units; }
};

// GoogleTest prints failed comparisons through this operator. Offset 10, part 1 and the letter A
// give {10, 1, 41}; std::dec is restored so that the next row's offset is not printed in hex.
inline std::ostream& operator<<(std::ostream& os, const row_t& r) {
  os << "{" << r.offset << ", " << r.part << ",";
  for (uint16_t u : r.units) os << " " << std::hex << u << std::dec;
  return os << "}";
}

// A test writes its files, calls scan(), then open(), and compares screen() with model() or with
// literal rows.
class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "textview_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    for (const char* d : {"hdd/.system", "hdd/Texts", "usb", "dev", "root"})
      std::filesystem::create_directories(root_ + "/" + d);
    font_use_image(font());
    // The screen's images, as the toolkit makes them at start-up.
    if (!ui_screen.ui_work_pixbuf) ui_screen.ui_work_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 480, 272);
    if (!ui_screen.osd_status_pixbuf) ui_screen.osd_status_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 480, 20);
    // The one image here with an alpha channel. Like the others it is global and outlives the
    // test, hence the null check.
    if (!osd_status_layer) osd_status_layer = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 480, 20);
    if (!ui_screen.osd_softkey_pixbuf)
      ui_screen.osd_softkey_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 480, 20);
  }
  void TearDown() override {
    // Leaving the viewer comes first, which also ends auto-scroll, before the lists and the
    // database are released.
    textview_show(2);
    playlist_free_all();
    filedb_release();
    disk_set_setting_source(nullptr);
    hdd_reset_for_tests();
    plat_mount_reset();
    plat_set_device_root("");
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string host(const std::string& rel) const { return root_ + "/hdd/" + rel; }
  // The temporary stream closes at the end of the statement, so the bytes are in the file on
  // return.
  void write(const std::string& rel, const std::string& data) {
    std::ofstream(host(rel), std::ios::binary) << data;
  }
  // Scans the disk after the files are in place.
  void scan() {
    plat_set_device_root(root_);
    plat_mount_reset();
    hdd_reset_for_tests();
    disk_set_setting_source(env_get);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    ASSERT_EQ(playq_init_all(), 0);
  }
  int node(const std::string& rel) { return filedb_find(("/" + rel).c_str(), 0); }
  // Opens a file in the viewer from the browser (position 0).
  void open(const std::string& rel) {
    const int n = node(rel);
    ASSERT_GT(n, 0) << rel;
    // Position 0 does not force the top: a file just left and opened again returns to its kept
    // row.
    ASSERT_EQ(textview_open(n, 0, 161, 0), 1);
    ASSERT_EQ(textview_show(0), 1);
  }
  // The rows on the screen now, with their text.
  std::vector<row_t> screen() {
    std::vector<row_t> out;
    textview_row_t rows[TEXTVIEW_ROWS];
    if (textview_rows(rows) != TEXTVIEW_ROWS) return out;
    for (int r = 0; r < TEXTVIEW_ROWS; ++r) {
      ucs2_t text[1025];
      textview_row_text(r, text);
      row_t row{rows[r].offset, rows[r].part, {}};
      // Copying stops at the first zero unit, so a zero byte in the text cuts the row there.
      for (const ucs2_t* p = text; *p; ++p) row.units.push_back(*p);
      out.push_back(row);
    }
    return out;
  }
  // The model's rows of a file read with a Python codec.
  std::vector<row_t> model(const std::string& rel, const std::string& codec) {
    int st = 0;
    std::string out = shell("python3 " + quote(std::string(TEST_SOURCE_DIR) + "/tests/docview_text/wrap_model.py") +
                                " " + quote(font_path()) + " " + quote(host(rel)) + " " + codec,
                            &st);
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(st, 0) << "the wrap model failed";
    std::vector<row_t> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      row_t r{};
      // The line "10 1 41 42" gives offset 10, part 1 and units 0x41, 0x42; a line with only two
      // numbers is an empty row.
      ls >> r.offset >> r.part;
      std::string hex;
      while (ls >> hex) r.units.push_back(static_cast<uint16_t>(std::stoul(hex, nullptr, 16)));
      rows.push_back(r);
    }
    return rows;
  }
  std::string root_;
};

}  // namespace textfix
