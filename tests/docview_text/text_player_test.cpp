// The player with a key script: a text file opened from the file browser,
// paged and scrolled, bookmarked into the text play list, and left with Back
// to the browser; the bookmark is stored in the text play list.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/display_check.hpp"
#include "tests/support/recent_entry.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/screenshot_colour.hpp"

namespace {

using player_run::json_field;
using player_run::slurp;
using screenshot::count_colour;


// The "textview" object of a state dump.
std::string viewer(const std::string& json) {
  const auto at = json.find("\"textview\": ");
  return at == std::string::npos ? std::string() : json.substr(at);
}

TEST(TextPlayer, OpenPageBookmarkAndBackToTheBrowser) {
  REQUIRE_TEST_DISPLAY();
  char tmpl[] = "/tmp/textview-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/hdd/.system");
  std::filesystem::create_directories(root + "/hdd/Texts");
  {
    std::ofstream out(root + "/hdd/Texts/book.txt", std::ios::binary);
    for (int i = 0; i < 300; ++i) out << "Line " << i << " of the book\n";
  }

  // Main menu: the fourth icon is Text; the browser lists the folder, then the file.
  const std::string to_text = "until app 5 30000\ntap right\ntap right\ntap right\n"
                              "tap select\nuntil app 4\nuntil browser.length 1 15000\ntap select\n"
                              "until browser.folder_path /Texts 15000\nuntil browser.length 1 15000\n"
                              "tap select\nuntil app 6 15000\nuntil textview.open 1\nsync\n";
  const std::string script = to_text +
                             "state " + root + "/open.json\n"
                             "screenshot " + root + "/open.png\n"
                             "tap right\ntap down\ntap down\nsync\n"
                             "state " + root + "/moved.json\n"
                             "tap f1\nuntil textview.message 1\n"
                             "state " + root + "/message.json\n"
                             "tap select\nuntil textview.message 0\n"
                             "tap back\nuntil app 4\n"
                             "state " + root + "/back.json\n"
                             "quit\n";
  if (std::getenv("TEXTVIEW_KEEP")) std::fprintf(stderr, "device folder %s\n", root.c_str());
  ASSERT_EQ(player_run::run(root, script), 0) << "the player did not power off cleanly";

  const std::string open = slurp(root + "/open.json");
  EXPECT_EQ(json_field(open, "app"), 6);
  EXPECT_EQ(json_field(viewer(open), "open"), 1);
  EXPECT_EQ(json_field(viewer(open), "position"), 0);
  // Theme 0: dark text on white rows, the file name in green in the name bar.
  EXPECT_GT(count_colour(root + "/open.png", 0xffffff, 10, 43, 400, 16), 3000);
  EXPECT_GT(count_colour(root + "/open.png", 0x101010, 10, 43, 400, 16), 50);
  EXPECT_GT(count_colour(root + "/open.png", 0x8bfd01, 10, 23, 200, 16), 20);

  // Ten lines a page, then two lines down: the first row is line 12.
  const std::string moved = slurp(root + "/moved.json");
  EXPECT_NE(viewer(moved).find("\"Line 12 of the book\""), std::string::npos) << viewer(moved);
  const int position = json_field(viewer(moved), "position");
  EXPECT_GT(position, 0);

  EXPECT_EQ(json_field(viewer(slurp(root + "/message.json")), "message"), 1);
  const std::string back = slurp(root + "/back.json");
  EXPECT_EQ(json_field(back, "app"), 4) << "Back returns to the file browser";
  EXPECT_EQ(json_field(viewer(back), "open"), 0);

  // The bookmark went into the text play list saved at power-off: the
  // file's path followed by the first row's byte offset.
  const std::string dpl = slurp(root + "/hdd/.system/txt.dpl");
  const std::string name = "/Texts/book.txt";
  const auto at = dpl.rfind(name);
  ASSERT_NE(at, std::string::npos) << "no play-list entry";
  ASSERT_GE(dpl.size(), at + name.size() + 4);
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k) value |= uint32_t(uint8_t(dpl[at + name.size() + k])) << (8 * k);
  EXPECT_EQ(int(value), position);

  std::error_code ec;
  if (!std::getenv("TEXTVIEW_KEEP")) std::filesystem::remove_all(root, ec);
}

// Recent Files resumes a text at the stored byte offset; Back returns to the browser.
TEST(TextPlayer, RecentFilesResumesAtTheStoredRow) {
  REQUIRE_TEST_DISPLAY();
  char tmpl[] = "/tmp/textview-recent-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/hdd/.system");
  std::filesystem::create_directories(root + "/hdd/Docs");
  std::string text;
  for (int i = 0; i < 100; ++i) text += "Row " + std::to_string(i) + "\n";
  std::ofstream(root + "/hdd/Docs/notes.txt", std::ios::binary) << text;
  const int offset = static_cast<int>(text.find("Row 40\n"));

  recent_entry::store(root, {6, offset, static_cast<int32_t>(text.size()), 0, 1, 161, 1614935250, 0}, "/Docs/notes.txt");

  const std::string script = recent_entry::keys_to_resume(6) + "until textview.open 1\n" +
                             "state " + root + "/resumed.json\n"
                             "tap back\nuntil app 4\n"
                             "state " + root + "/back.json\n"
                             "quit\n";
  ASSERT_EQ(recent_entry::run(root, script), 0);
  const std::string resumed = slurp(root + "/resumed.json");
  EXPECT_EQ(json_field(resumed, "app"), 6);
  EXPECT_EQ(json_field(viewer(resumed), "position"), offset);
  EXPECT_NE(viewer(resumed).find("\"Row 40\""), std::string::npos);
  EXPECT_EQ(json_field(slurp(root + "/back.json"), "app"), 4);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// The "text" array of a viewer record: each row as the dump writes it.
std::vector<std::string> row_texts(const std::string& v) {
  std::vector<std::string> rows;
  const auto text_at = v.find("\"text\": [");
  if (text_at == std::string::npos) return rows;
  const size_t close = v.find(']', text_at);
  for (size_t at = v.find('"', text_at + 9); at != std::string::npos && at < close;) {
    const size_t end = v.find('"', at + 1);
    rows.push_back(v.substr(at + 1, end - at - 1));
    at = v.find('"', end + 1);
  }
  return rows;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// A new device reads a text without a byte-order mark in its code page,
// CP949, and a line wider than the screen breaks at the character that does
// not fit any more, inside a word too.
TEST(TextPlayer, NewDeviceReadsTheKoreanCodePageAndWrapsAtTheRowWidth) {
  REQUIRE_TEST_DISPLAY();
  char tmpl[] = "/tmp/textview-cp949-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/hdd/.system");
  std::filesystem::create_directories(root + "/hdd/Texts");
  const std::string words =
      "A longer line that wraps onto the next row of the text viewer because it is wider than the screen, "
      "and then some more words to fill a third row of the viewer.";
  std::ofstream(root + "/hdd/Texts/korean.txt", std::ios::binary) << "\xbe\xc8\xb3\xe7, \xbc\xbc\xb0\xe8\n" << words << "\n";
  const std::string script = "until app 5 20000\nsync\ntap right\ntap right\ntap right\n"
                             "tap select\nuntil app 4\nuntil browser.length 1 15000\nsync\ntap select\n"
                             "until browser.folder_path /Texts 15000\nuntil browser.length 1 15000\nsync\ntap select\nuntil app 6 15000\nsync\n"
                             "state " + root + "/open.json\nquit\n";
  ASSERT_EQ(player_run::run(root, script), 0) << "the player did not power off cleanly";
  const std::string v = viewer(slurp(root + "/open.json"));
  EXPECT_EQ(json_field(v, "open"), 1) << v;
  EXPECT_NE(v.find("\"\\uc548\\ub155, \\uc138\\uacc4\""), std::string::npos) << v;
  // The rows of the long line put together again give the line, each full
  // row 57 characters of 8 pixels (456 of the row's 461).
  const std::vector<std::string> rows = row_texts(v);
  ASSERT_GE(rows.size(), 4u) << v;
  std::string joined;
  for (size_t r = 1; r < rows.size() && !rows[r].empty(); ++r) joined += rows[r];
  EXPECT_EQ(joined, words) << v;
  EXPECT_EQ(rows[1], words.substr(0, 57)) << v;
  EXPECT_EQ(rows[2], words.substr(57, 57)) << v;
  EXPECT_EQ(rows[3], words.substr(114)) << v;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}


// Rows break where the next character would pass 461 pixels (57 narrow or 28
// wide characters): a line without spaces, lines that fill a row exactly and
// one character more, a line cut inside a word; line down over them and line
// up back to the top show the same rows again.
TEST(TextPlayer, RowsBreakAtTheRowWidthAndScrollBackUp) {
  REQUIRE_TEST_DISPLAY();
  char tmpl[] = "/tmp/textview-rows-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/hdd/.system");
  std::filesystem::create_directories(root + "/hdd/Texts");
  const std::string ga = "\xea\xb0\x80";  // a 16-pixel character (U+AC00)
  std::string words = repeat("word ", 20);
  words.pop_back();
  const std::vector<std::string> lines = {"top", std::string(150, 'x'), std::string(57, 'y'), std::string(58, 'z'),
                                          words, repeat(ga, 28) + "!", repeat(ga, 29)};
  std::string file = "\xEF\xBB\xBF";
  for (const std::string& l : lines) file += l + "\n";
  for (int i = 0; i < 20; ++i) file += "end " + std::to_string(i) + "\n";
  std::ofstream(root + "/hdd/Texts/rows.txt", std::ios::binary) << file;
  // The rows as the dump writes them, top to bottom.
  const std::string g = "\\uac00";
  std::vector<std::string> want = {"\\ufefftop",
                                   std::string(57, 'x'),
                                   std::string(57, 'x'),
                                   std::string(36, 'x'),
                                   std::string(57, 'y'),
                                   std::string(57, 'z'),
                                   "z",
                                   words.substr(0, 57),
                                   words.substr(57),
                                   repeat(g, 28) + "!",
                                   repeat(g, 28),
                                   g};
  for (int i = 0; i < 20; ++i) want.push_back("end " + std::to_string(i));
  std::string script = "until app 5 20000\nsync\ntap right\ntap right\ntap right\n"
                       "tap select\nuntil app 4\nuntil browser.length 1 15000\nsync\ntap select\n"
                       "until browser.folder_path /Texts 15000\nuntil browser.length 1 15000\nsync\ntap select\n"
                       "until app 6 15000\nuntil textview.open 1\nsync\nstate " + root + "/s0.json\n";
  script += repeat("tap down\n", 13) + "sync\nstate " + root + "/s13.json\n";
  script += repeat("tap up\n", 5) + "sync\nstate " + root + "/s8.json\n";
  script += repeat("tap up\n", 8) + "sync\nstate " + root + "/s0b.json\nquit\n";
  ASSERT_EQ(player_run::run(root, script), 0) << "the player did not power off cleanly";
  const struct {
    const char* file;
    size_t first;
  } shots[] = {{"s0", 0}, {"s13", 13}, {"s8", 8}, {"s0b", 0}};
  for (const auto& shot : shots) {
    const std::string v = viewer(slurp(root + "/" + shot.file + ".json"));
    const std::vector<std::string> got = row_texts(v);
    ASSERT_EQ(got.size(), 10u) << shot.file << ": " << v;
    for (size_t r = 0; r < 10; ++r) EXPECT_EQ(got[r], want[shot.first + r]) << shot.file << " row " << r;
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

namespace {

// A text that begins with a byte-order mark looks like the same text without
// one: the mark takes no room and draws nothing, in UTF-8 and UTF-16.
TEST(TextPlayer, AByteOrderMarkIsNotDrawn) {
  REQUIRE_TEST_DISPLAY();
  char tmpl[] = "/tmp/textview-bom-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/hdd/.system");
  std::filesystem::create_directories(root + "/hdd/Texts");
  const std::string line = "Hello from the text viewer";
  std::string wide = "\xFF\xFE";  // UTF-16LE with its mark
  for (char c : line + "\n") wide += std::string{c, '\0'};
  struct Kind {
    const char* name;
    std::string bytes;
  } kinds[] = {{"a_plain.txt", line + "\n"}, {"b_utf8.txt", "\xEF\xBB\xBF" + line + "\n"}, {"c_utf16.txt", wide}};
  for (const Kind& k : kinds) std::ofstream(root + "/hdd/Texts/" + k.name, std::ios::binary) << k.bytes;
  std::string script = "until app 5 20000\nsync\ntap right\ntap right\ntap right\n"
                       "tap select\nuntil app 4\nuntil browser.length 1 15000\nsync\ntap select\n"
                       "until browser.folder_path /Texts 15000\nuntil browser.length 3 15000\nsync\n";
  for (int i = 0; i < 3; ++i) {
    if (i) script += "tap down\nuntil browser.focus " + std::to_string(i) + " 15000\nsync\n";
    script += "tap select\nuntil app 6 15000\nuntil textview.open 1\nsync\n"
              "screenshot " + root + "/" + std::to_string(i) + ".png\n"
              "tap back\nuntil app 4 15000\nsync\n";
  }
  script += "quit\n";
  ASSERT_EQ(player_run::run(root, script), 0) << "the player did not power off cleanly";
  // The first row holds dark text; the rows of the three files are the same pixels.
  EXPECT_GT(screenshot::count_colour(root + "/0.png", 0x101010, 10, 43, 463, 16), 50);
  for (const char* other : {"/1.png", "/2.png"})
    EXPECT_EQ(screenshot::count_changed(root + "/0.png", root + other, 0, 43, 480, 16), 0) << other;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace

// Paging down a text of 20 lines: the second page shows lines 10 to 19, the
// next page down the empty rest after the last line (100 %), where paging
// down stays; page up brings lines 10 to 19 back.
TEST(TextPlayer, PageDownPastTheLastLineShowsItsEmptyRest) {
  REQUIRE_TEST_DISPLAY();
  char tmpl[] = "/tmp/textview-end-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/hdd/.system");
  std::filesystem::create_directories(root + "/hdd/Texts");
  std::string text;
  for (int i = 0; i < 20; ++i) text += "Line " + std::to_string(i) + "\n";
  std::ofstream(root + "/hdd/Texts/short.txt", std::ios::binary) << text;
  std::string script = "until app 5 20000\nsync\ntap right\ntap right\ntap right\n"
                       "tap select\nuntil app 4\nuntil browser.length 1 15000\nsync\ntap select\n"
                       "until browser.folder_path /Texts 15000\nuntil browser.length 1 15000\nsync\ntap select\n"
                       "until app 6 15000\nuntil textview.open 1\nsync\n";
  const char* keys[] = {"right", "right", "right", "left"};
  for (int i = 0; i < 4; ++i)
    script += std::string("tap ") + keys[i] + "\nsync\nstate " + root + "/p" + std::to_string(i) + ".json\n";
  script += "quit\n";
  ASSERT_EQ(player_run::run(root, script), 0) << "the player did not power off cleanly";
  std::vector<std::string> last_page, empty(10);
  for (int i = 10; i < 20; ++i) last_page.push_back("Line " + std::to_string(i));
  const struct {
    const char* what;
    std::vector<std::string> rows;
    int end_of_text;
    int position;
  } steps[] = {
      {"page 2", last_page, 0, static_cast<int>(text.find("Line 10"))},
      {"past the last line", empty, 1, static_cast<int>(text.size())},
      {"again: it stays", empty, 1, static_cast<int>(text.size())},
      {"page up", last_page, 0, static_cast<int>(text.find("Line 10"))},
  };
  for (int i = 0; i < 4; ++i) {
    const std::string v = viewer(slurp(root + "/p" + std::to_string(i) + ".json"));
    EXPECT_EQ(row_texts(v), steps[i].rows) << steps[i].what << ": " << v;
    EXPECT_EQ(json_field(v, "end_of_text"), steps[i].end_of_text) << steps[i].what;
    EXPECT_EQ(json_field(v, "position"), steps[i].position) << steps[i].what;
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
