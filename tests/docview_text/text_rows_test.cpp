// The text viewer's rows against an independent model: samples converted by
// iconv into every encoding, wrapped rows computed by a Python model from the
// font image's advance widths, right-to-left rows against fribidi; and the
// files that must not hang it (a line longer than the window, binary data,
// a sparse 3 GiB file).
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <random>

#include "apps/common/app_module.hpp"
#include "apps/system/app_avail.hpp"
#include "apps/system/app_msgbox.hpp"
#include "docview/text/textui.hpp"
#include "core/app_state.hpp"
#include "screen/draw.hpp"
#include "tests/docview_text/text_fixture.hpp"
#include "tests/support/box_text.hpp"
#include "tests/support/display_check.hpp"
#include "tests/support/toolkit.hpp"

namespace {

using textfix::row_t;
using textfix::TextTest;

constexpr int kKeyLeft = 3, kKeyRight = 4, kKeyUp = 5, kKeyDown = 6;

struct sample_t {
  int code_page;       // the code-page setting while the file is read
  const char* iconv;   // target of iconv
  const char* codec;   // the model's Python codec
  const char* file;
  const char* words;   // UTF-8 words the sample is made of
  bool bom;            // a byte-order mark leads the text
  int encoding;        // what the viewer must detect
};

const sample_t kSamples[] = {
    {TEXT_CP949, "CP949", "cp949", "k949.txt", "안녕하세요 세계 한국어 문서", false, TEXT_CP949},
    {TEXT_CP932, "CP932", "cp932", "j932.txt", "こんにちは 世界 日本語 テキスト", false, TEXT_CP932},
    {TEXT_CP936, "CP936", "gbk", "c936.txt", "你好 世界 中文 文本", false, TEXT_CP936},
    {TEXT_CP950, "CP950", "cp950", "c950.txt", "你好 世界 繁體 中文", false, TEXT_CP950},
    {TEXT_CP1252, "CP1252", "cp1252", "w1252.txt", "Café déjà vu naïve Ærø façade", false, TEXT_CP1252},
    {TEXT_CP1251, "CP1251", "cp1251", "w1251.txt", "Привет мир Съешь же ещё", false, TEXT_CP1251},
    {TEXT_CP1255, "CP1255", "cp1255", "w1255.txt", "שלום עולם ספר טקסט", false, TEXT_CP1255},
    {TEXT_CP1256, "CP1256", "cp1256", "w1256.txt", "مرحبا بالعالم كتاب نص", false, TEXT_CP1256},
    {TEXT_CP1252, "UTF-8", "utf-8", "u8.txt", "Grüße 你好 Привет ਊ Ċ", true, TEXT_UTF8},
    {TEXT_CP1252, "UTF-16LE", "utf-16-le", "u16le.txt", "Grüße 你好 Привет ਊ Ċ", true, TEXT_UTF16LE},
    {TEXT_CP1252, "UTF-16BE", "utf-16-be", "u16be.txt", "Grüße 你好 Привет ਊ Ċ", true, TEXT_UTF16BE},
    {TEXT_CP1252, "UTF-32LE", "utf-32-le", "u32le.txt", "Grüße 你好 Привет ਊ Ċ", true, TEXT_UTF32LE},
    {TEXT_CP1252, "UTF-32BE", "utf-32-be", "u32be.txt", "Grüße 你好 Привет ਊ Ċ", true, TEXT_UTF32BE},
};

// Lines of every length from empty to several rows, a CR LF line, a line of
// 250 zero-width control characters and no line feed after the last line.
std::string sample_text(const std::string& words, bool bom) {
  std::string s = bom ? "\xEF\xBB\xBF" : "";
  for (int i = 0; i < 60; ++i) {
    s += std::to_string(i) + ":";
    for (int k = 0; k < (i * 7) % 53; ++k) s += " " + words.substr(0, words.find(' ', (k * 5) % words.size()));
    if (i == 17) s += "\r";
    if (i == 23) s += std::string(250, '\x01');
    if (i != 59) s += "\n";
  }
  return s;
}

class TextRows : public TextTest {
 protected:
  void make_samples() {
    for (const sample_t& s : kSamples) {
      const std::string src = host("Texts/src.utf8");
      std::ofstream(src, std::ios::binary) << sample_text(s.words, s.bom);
      int st = 0;
      textfix::shell("iconv -f UTF-8 -t " + std::string(s.iconv) + " " + textfix::quote(src) + " > " +
                         textfix::quote(host(std::string("Texts/") + s.file)),
                     &st);
      ASSERT_EQ(st, 0) << s.iconv;
      std::filesystem::remove(src);
    }
  }
  // Every row of the file, from the top by page down until the page stays
  // (the last page down shows the empty rest after the last line).
  std::vector<row_t> page_through() {
    std::vector<row_t> all;
    for (int page = 0; page < 1000; ++page) {
      std::vector<row_t> rows = screen();
      for (const row_t& r : rows)
        if (r.part > 0 && r.offset < textview_get_total()) all.push_back(r);
      textview_key_entry(kKeyRight);
      if (screen() == rows) break;
    }
    return all;
  }
};

TEST_F(TextRows, EveryEncodingWrapsLikeTheModel) {
  make_samples();
  scan();
  for (const sample_t& s : kSamples) {
    SCOPED_TRACE(s.file);
    env_set(ENV_CODE_PAGE, s.code_page);
    open(std::string("Texts/") + s.file);
    EXPECT_EQ(textview_encoding(), s.encoding);
    const std::vector<row_t> want = model(std::string("Texts/") + s.file, s.codec);
    ASSERT_GT(want.size(), 60u);
    const std::vector<row_t> got = page_through();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "row " << i;
    textview_show(2);
  }
}

TEST_F(TextRows, LineStepsFollowTheModelBothWays) {
  make_samples();
  scan();
  for (const char* file : {"u16be.txt", "k949.txt"}) {
    SCOPED_TRACE(file);
    const sample_t& s = *std::find_if(std::begin(kSamples), std::end(kSamples),
                                      [&](const sample_t& x) { return std::string(x.file) == file; });
    env_set(ENV_CODE_PAGE, s.code_page);
    open(std::string("Texts/") + file);
    const std::vector<row_t> want = model(std::string("Texts/") + file, s.codec);
    const int steps = static_cast<int>(want.size()) - TEXTVIEW_ROWS;
    for (int i = 1; i <= steps; ++i) {
      textview_key_entry(kKeyDown);
      ASSERT_EQ(screen()[0], want[static_cast<size_t>(i)]) << "down " << i;
      ASSERT_EQ(screen()[TEXTVIEW_ROWS - 1], want[static_cast<size_t>(i + TEXTVIEW_ROWS - 1)]);
    }
    for (int i = steps - 1; i >= 0; --i) {
      textview_key_entry(kKeyUp);
      ASSERT_EQ(screen()[0], want[static_cast<size_t>(i)]) << "up to " << i;
    }
    // Page up from the end comes back to the top in whole pages.
    for (int i = 0; i < 40; ++i) textview_key_entry(kKeyRight);
    for (int i = 0; i < 40; ++i) textview_key_entry(kKeyLeft);
    EXPECT_EQ(screen()[0], want[0]);
    textview_show(2);
  }
}

TEST_F(TextRows, ReopeningKeepsThePlaceAnotherFileStartsAtTheTop) {
  make_samples();
  scan();
  env_set(ENV_CODE_PAGE, TEXT_CP1252);
  open("Texts/w1252.txt");
  textview_key_entry(kKeyRight);
  textview_key_entry(kKeyDown);
  const row_t place = screen()[0];
  ASSERT_GT(place.offset, 0);
  textview_show(2);
  EXPECT_EQ(textview_get_position(), place.offset);
  open("Texts/w1252.txt");
  EXPECT_EQ(screen()[0], place);
  textview_show(2);
  open("Texts/u8.txt");
  EXPECT_EQ(screen()[0].offset, 0);
  EXPECT_EQ(screen()[0].part, 1);
}

// Right-to-left rows are drawn in the order fribidi gives.
TEST_F(TextRows, HebrewRowsAreDrawnInFribidiOrder) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "שלום עולם " + std::to_string(100 + i) + " ספר טקסט\n";
  write("Texts/he.txt", "\xEF\xBB\xBF" + text);
  scan();
  env_set(ENV_CODE_PAGE, TEXT_CP1255);
  open("Texts/he.txt");
  EXPECT_EQ(textview_encoding(), TEXT_UTF8);
  std::ofstream(host("Texts/plain.utf8"), std::ios::binary) << text;
  std::istringstream ref(textfix::shell("fribidi --nopad --nobreak --charset UTF-8 " +
                                        textfix::quote(host("Texts/plain.utf8"))));
  std::string want;
  for (int r = 0; r < TEXTVIEW_ROWS && std::getline(ref, want); ++r) {
    ucs2_t visual[1025];
    textview_row_text(r, visual, 1);
    gchar* got = g_utf16_to_utf8(visual, -1, nullptr, nullptr, nullptr);
    std::string g = got ? got : "";
    g_free(got);
    // The byte-order mark stays part of the first line.
    for (size_t at; (at = g.find("\xEF\xBB\xBF")) != std::string::npos;) g.erase(at, 3);
    EXPECT_EQ(g, want) << "row " << r;
  }
}

// The code-page setting, not the file's encoding, decides the direction: a
// UTF-8 file read with a left-to-right code page draws its Hebrew rows as
// stored; with the Hebrew code page every row reads right to left, as
// fribidi orders a right-to-left paragraph. The byte-order mark stays at the
// head of the first line and is drawn with it.
TEST_F(TextRows, OnlyTheHebrewOrArabicCodePageReordersRows) {
  const std::string text =
      "שלום עולם 123 ספר\n"
      "Shalom means שלום עולם in Hebrew\n"
      "plain Latin line\n";
  write("Texts/he_latin.txt", "\xEF\xBB\xBF" + text);
  scan();
  auto drawn = [](int r) {
    ucs2_t visual[1025];
    textview_row_text(r, visual, 1);
    gchar* got = g_utf16_to_utf8(visual, -1, nullptr, nullptr, nullptr);
    std::string g = got ? got : "";
    g_free(got);
    return g;
  };
  env_set(ENV_CODE_PAGE, TEXT_CP1252);
  open("Texts/he_latin.txt");
  ASSERT_EQ(textview_encoding(), TEXT_UTF8);
  std::istringstream lines(text);
  std::string want;
  for (int r = 0; r < 3 && std::getline(lines, want); ++r)
    EXPECT_EQ(drawn(r), (r == 0 ? "\xEF\xBB\xBF" : "") + want) << "row " << r << " in stored order";
  EXPECT_EQ(screen()[0].units.front(), 0xFEFF);
  EXPECT_EQ(screen()[1].offset, 3 + int(text.find('\n')) + 1);
  textview_show(2);

  env_set(ENV_CODE_PAGE, TEXT_CP1255);
  open("Texts/he_latin.txt");
  std::ofstream(host("Texts/he_latin.utf8"), std::ios::binary) << text;
  std::istringstream ref(textfix::shell("fribidi --rtl --nopad --nobreak --charset UTF-8 " +
                                        textfix::quote(host("Texts/he_latin.utf8"))));
  for (int r = 0; r < 3 && std::getline(ref, want); ++r) {
    std::string g = drawn(r);
    if (r == 0) {
      ASSERT_NE(g.find("\xEF\xBB\xBF"), std::string::npos) << "the first row draws its byte-order mark";
      g.erase(g.find("\xEF\xBB\xBF"), 3);
    }
    EXPECT_EQ(g, want) << "row " << r << " right to left";
  }
}

// Every line break is searched by code unit: a UTF-16 character whose low
// byte is 0x0A does not end a line.
TEST_F(TextRows, WideEncodingsCutLinesByCodeUnit) {
  // U+0A0A, U+010A, U+0A00 and line feeds, UTF-16LE with its mark.
  const std::string bytes = std::string("\xFF\xFE", 2) + std::string("\x0A\x0A\x0A\x01\x00\x0A\x0A\x00", 8) +
                            std::string("A\0", 2) + std::string("\x0A\x00", 2) + std::string("B\0", 2);
  write("Texts/units.txt", bytes);
  scan();
  open("Texts/units.txt");
  auto rows = screen();
  EXPECT_EQ(rows[0].offset, 0);
  EXPECT_EQ(rows[0].units, (std::vector<uint16_t>{0xFEFF, 0x0A0A, 0x010A, 0x0A00}));
  EXPECT_EQ(rows[1].offset, 10);
  EXPECT_EQ(rows[1].units, (std::vector<uint16_t>{'A'}));
  EXPECT_EQ(rows[2].offset, 14);
  EXPECT_EQ(rows[2].units, (std::vector<uint16_t>{'B'}));
  // The row after the last line shows the empty rest; the rows below it show nothing.
  EXPECT_EQ(rows[3].part, 1);
  EXPECT_TRUE(rows[3].units.empty());
  EXPECT_EQ(rows[4].part, 0);
}

// UTF-16 and UTF-32 are told only by their byte-order mark: without it the
// file is read in the code page, a line being its bytes up to 0x0A, and the
// zero byte of a wide letter ends the row it is drawn in. So each row shows at
// most its line's first letter, and every row after the first starts with the
// zero byte left over from the line feed: what the README tells users.
TEST_F(TextRows, WideTextWithoutItsMarkIsReadInTheCodePage) {
  struct wide_case {
    const char* iconv;
    int code_page;
    std::vector<std::vector<uint16_t>> rows;  // the first rows shown
  };
  const wide_case cases[] = {
      {"UTF-16LE", TEXT_CP1252, {{'A'}, {}, {}}},
      {"UTF-16LE", TEXT_CP949, {{'A'}, {}, {}}},
      {"UTF-16BE", TEXT_CP1252, {{}, {}, {}}},
      {"UTF-32LE", TEXT_CP1252, {{'A'}, {}, {}}},
  };
  for (const wide_case& c : cases) {
    SCOPED_TRACE(std::string(c.iconv) + " in code page " + std::to_string(c.code_page));
    const std::string src = host("Texts/src.utf8");
    std::ofstream(src, std::ios::binary) << "Alpha\nBravo\nCharlie\n";
    int st = 0;
    textfix::shell("iconv -f UTF-8 -t " + std::string(c.iconv) + " " + textfix::quote(src) + " > " +
                       textfix::quote(host("Texts/wide.txt")),
                   &st);
    ASSERT_EQ(st, 0);
    std::filesystem::remove(src);
    env_set(ENV_CODE_PAGE, c.code_page);
    scan();
    open("Texts/wide.txt");
    const auto rows = screen();
    for (size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(rows[r].units, c.rows[r]) << "row " << r;
    textview_show(2);
    filedb_release();
  }
}

TEST_F(TextRows, ByteOrderMarks) {
  struct mark_case {
    std::vector<uint8_t> head;
    int want;
  };
  const mark_case cases[] = {
      {{0x00, 0x00, 0xFE, 0xFF}, TEXT_UTF32BE}, {{0xFF, 0xFE, 0x00, 0x00}, TEXT_UTF32LE},
      {{0xFF, 0xFE, 0x41, 0x00}, TEXT_UTF16LE}, {{0xFE, 0xFF, 0x00, 0x41}, TEXT_UTF16BE},
      {{0xEF, 0xBB, 0xBF, 0x41}, TEXT_UTF8},    {{0xEF, 0xBB}, TEXT_CP1251},
      {{0x41, 0x42, 0x43, 0x44}, TEXT_CP1251},  {{}, TEXT_CP1251},
  };
  for (const mark_case& c : cases)
    EXPECT_EQ(textview_detect_encoding(c.head.data(), static_cast<int>(c.head.size()), TEXT_CP1251), c.want);
}

// Pages down until the page stays; the offsets of the first rows, or an
// empty list when more than `limit` pages went by.
std::vector<int64_t> first_rows_to_the_end(int limit) {
  std::vector<int64_t> firsts;
  textview_row_t rows[TEXTVIEW_ROWS];
  for (int i = 0; i < limit; ++i) {
    textview_rows(rows);
    firsts.push_back(rows[0].offset);
    textview_key_entry(kKeyRight);
    textview_row_t after[TEXTVIEW_ROWS];
    textview_rows(after);
    if (after[0].offset == rows[0].offset && after[0].part == rows[0].part) return firsts;
  }
  return {};
}

TEST_F(TextRows, LinesLongerThanTheWindowAndBinaryFilesDoNotHang) {
  // 200,000 bytes without a line feed, then two short lines.
  write("Texts/long.txt", std::string(200000, 'x') + "\nend one\nend two\n");
  std::string binary(300000, '\0');
  std::mt19937 rng(7);
  for (char& c : binary) c = static_cast<char>(rng() % 256 == 10 ? 0 : rng() % 256);
  write("Texts/binary.txt", binary);
  scan();
  env_set(ENV_CODE_PAGE, TEXT_CP1252);
  open("Texts/long.txt");
  // Paging down and back up shows the same pages: pieces of the long line
  // are found alike from both sides.
  std::vector<std::vector<row_t>> pages{screen()};
  for (int i = 0; i < 5000; ++i) {
    textview_key_entry(kKeyRight);
    if (screen() == pages.back()) break;
    pages.push_back(screen());
  }
  ASSERT_GT(pages.size(), 300u);
  for (size_t i = pages.size() - 1; i-- > 0;) {
    textview_key_entry(kKeyLeft);
    ASSERT_EQ(screen(), pages[i]) << "page " << i;
  }
  std::vector<int64_t> firsts = first_rows_to_the_end(5000);
  ASSERT_FALSE(firsts.empty()) << "paging never reached the end";
  for (size_t i = 1; i < firsts.size(); ++i) ASSERT_GE(firsts[i], firsts[i - 1]);
  auto rows = screen();
  bool saw_end = false;
  for (const row_t& r : rows) saw_end |= r.units == std::vector<uint16_t>{'e', 'n', 'd', ' ', 't', 'w', 'o'};
  EXPECT_TRUE(saw_end);
  // Back to the top in pieces of the window, line by line too.
  for (int i = 0; i < 5000 && (screen()[0].offset > 0 || screen()[0].part > 1); ++i) textview_key_entry(kKeyLeft);
  EXPECT_EQ(screen()[0].offset, 0);
  EXPECT_EQ(screen()[0].part, 1);
  textview_key_entry(kKeyRight);
  EXPECT_EQ(screen()[0].part, 11);
  for (int i = 0; i < 10; ++i) textview_key_entry(kKeyUp);
  EXPECT_EQ(screen()[0].offset, 0);
  EXPECT_EQ(screen()[0].part, 1);
  textview_show(2);

  open("Texts/binary.txt");
  firsts = first_rows_to_the_end(5000);
  ASSERT_FALSE(firsts.empty());
  for (int i = 0; i < 20; ++i) textview_key_entry(kKeyUp);
  for (int i = 0; i < 20; ++i) textview_key_entry(kKeyDown);
}

// Stepping back finds the previous line in the window held: a file within
// one window is read once however the rows move, and a long file is read
// again only when the first row leaves the window (about once every 48 KiB
// going up), with the same rows as a fresh open shows there.
TEST_F(TextRows, LineUpAndPageUpReuseTheWindow) {
  std::string small, big;
  for (int i = 0; i < 300; ++i) small += "line " + std::to_string(i) + " of a short file\n";
  for (int i = 0; i < 6000; ++i) big += "row " + std::to_string(i) + std::string(20 + i % 40, 'a' + i % 26) + "\n";
  ASSERT_GT(big.size(), 200000u);
  write("Texts/small.txt", small);
  write("Texts/big.txt", big);
  scan();
  env_set(ENV_CODE_PAGE, TEXT_CP1252);
  open("Texts/small.txt");
  for (int i = 0; i < 60; ++i) textview_key_entry(kKeyDown);
  const int loads = textview_file_reads();
  for (int i = 0; i < 60; ++i) textview_key_entry(kKeyUp);
  for (int i = 0; i < 5; ++i) textview_key_entry(kKeyRight);
  for (int i = 0; i < 5; ++i) textview_key_entry(kKeyLeft);
  EXPECT_EQ(textview_file_reads(), loads) << "no read for rows already in the window";
  EXPECT_EQ(screen()[0].offset, 0);
  textview_show(2);

  open("Texts/big.txt");
  std::vector<std::vector<row_t>> pages{screen()};
  for (int i = 0; i < 1000; ++i) {
    textview_key_entry(kKeyRight);
    if (screen() == pages.back()) break;
    pages.push_back(screen());
  }
  ASSERT_GT(pages.size(), 500u);
  const int at_end = textview_file_reads();
  int ups = 0;
  for (; ups < 10000 && screen()[0].offset > 0; ++ups) textview_key_entry(kKeyUp);
  EXPECT_EQ(screen()[0].offset, 0);
  const int reads = textview_file_reads() - at_end;
  EXPECT_LE(reads, static_cast<int>(big.size() / 49152) + 2) << ups << " lines up";
  EXPECT_GT(ups, 5000);
  // Page by page down again, then up: the same pages both ways.
  for (size_t i = 1; i < pages.size(); ++i) {
    textview_key_entry(kKeyRight);
    ASSERT_EQ(screen(), pages[i]) << "page " << i;
  }
  for (size_t i = pages.size() - 1; i-- > 0;) {
    textview_key_entry(kKeyLeft);
    ASSERT_EQ(screen(), pages[i]) << "page " << i;
  }
  textview_show(2);
}

// A file that became shorter than the kept reading position opens at its
// top, not on an empty page.
TEST_F(TextRows, AFileThatShrankOpensAtTheTop) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
  write("Texts/shrink.txt", text);
  scan();
  env_set(ENV_CODE_PAGE, TEXT_CP1252);
  open("Texts/shrink.txt");
  for (int i = 0; i < 15; ++i) textview_key_entry(kKeyRight);
  ASSERT_GT(screen()[0].offset, 1000);
  textview_show(2);
  write("Texts/shrink.txt", "only\ntwo lines\n");
  open("Texts/shrink.txt");
  const std::vector<row_t> rows = screen();
  ASSERT_EQ(rows.size(), static_cast<size_t>(TEXTVIEW_ROWS));
  EXPECT_EQ(rows[0].offset, 0);
  EXPECT_EQ(rows[0].part, 1);
  EXPECT_EQ(rows[0].units, (std::vector<uint16_t>{'o', 'n', 'l', 'y'}));
  EXPECT_EQ(rows[1].offset, 5);
  textview_show(2);
}

TEST_F(TextRows, SparseFileOfThreeGigabytes) {
  const std::string path = host("Texts/huge.txt");
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const char tail[] = "last line\n";
    ASSERT_EQ(pwrite(fd, tail, sizeof tail - 1, (int64_t{3} << 30) - 10), 10);
    close(fd);
  }
  scan();
  open("Texts/huge.txt");
  EXPECT_EQ(textview_get_total(), int64_t{3} << 30);
  for (int i = 0; i < 50; ++i) textview_key_entry(kKeyRight);
  auto rows = screen();
  EXPECT_GT(rows[0].offset, 0);
  for (int i = 0; i < 50; ++i) textview_key_entry(kKeyLeft);
  EXPECT_EQ(screen()[0].offset, 0);
}

// The scroll bar works in ints: its thumb is placed by position x track
// length / positions. For files past a few megabytes the viewer hands it
// offsets scaled down so that product holds, and the thumb still stands where
// the first row stands in the file.
TEST_F(TextRows, ScrollBarFiguresOfLargeFilesStayWithinTheBarsInts) {
  struct {
    const char* name;
    int64_t size;
    int position;
  } cases[] = {
      {"small.txt", 4096, 2048},
      {"sixteen.txt", int64_t{16} << 20, 12 << 20},
      {"threegig.txt", int64_t{3} << 30, 2000000000},
  };
  constexpr int64_t kLongestTrack = 272;  // no bar is longer than the screen
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = host(std::string("Texts/") + c.name);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "end\n", 4, c.size - 4), 4);
    close(fd);
  }
  scan();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = node(std::string("Texts/") + c.name);
    ASSERT_GT(n, 0);
    ASSERT_EQ(textview_open(n, 0, 161, c.position), 1);
    ASSERT_EQ(textview_show(0), 1);
    const int64_t first = screen()[0].offset;
    EXPECT_NEAR(static_cast<double>(first), c.position, 70000.0);
    int pos = 0, total = 0;
    textview_scroll_figures(&pos, &total);
    ASSERT_GT(total, 0);
    EXPECT_GE(pos, 0);
    EXPECT_LE(int64_t{pos} * kLongestTrack, int64_t{INT32_MAX}) << "the thumb's product holds in an int";
    EXPECT_NEAR(static_cast<double>(pos) / total, static_cast<double>(first) / static_cast<double>(c.size + 1), 0.001);
    textview_show(2);
  }
}

}  // namespace

namespace {

// Runs the default main context for a while (the toolkit's timeouts).
void pump(int ms) {
  const gint64 until = g_get_monotonic_time() + gint64{ms} * 1000;
  while (g_get_monotonic_time() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
}

// Runs the default main context until cond holds; false after timeout_ms.
template <class F>
bool pump_until(F cond, int timeout_ms = 30000) {
  const gint64 until = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  while (!cond()) {
    if (g_get_monotonic_time() >= until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
  return true;
}

// The menu key in a build without the popup menu: the switch refuses, says
// so, and shows the viewer again; the text stays with its keys, and a later
// show opens the file again (the popup's return flag did not stay set).
TEST_F(TextRows, MenuKeyWithoutThePopupMenuLeavesTheViewerUsable) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  std::string text;
  for (int i = 0; i < 100; ++i) text += "row " + std::to_string(i) + "\n";
  write("Texts/menu.txt", text);
  scan();
  app_module_register(textview_app_module());
  g_app_state.current_app = APP_TEXTVIEW;
  app_unbuilt_ignore(0);
  const int popup_built = app_is_built(APP_POPUP);
  app_mark_unbuilt(APP_POPUP);
  open("Texts/menu.txt");
  textview_key_entry(8);
  EXPECT_EQ(box_text::shown(), box_text::ui_words(496)) << "the notice names the missing application";
  EXPECT_EQ(g_app_state.current_app.load(), APP_TEXTVIEW);
  ui_lock();
  app_msgbox_close(0);
  ui_unlock();
  ASSERT_EQ(screen().size(), static_cast<size_t>(TEXTVIEW_ROWS));
  textview_key_entry(kKeyRight);
  EXPECT_GT(screen()[0].offset, 0) << "the keys still page";
  textview_show(2);
  ASSERT_EQ(textview_show(1), 1);
  EXPECT_EQ(screen().size(), static_cast<size_t>(TEXTVIEW_ROWS)) << "shown again in full, not taken for the popup's return";
  textview_show(2);
  if (popup_built) app_mark_built(APP_POPUP);
  app_unbuilt_ignore(1);
}

TEST_F(TextRows, PlayListEntryOpensAtItsValueAndAutoScrollEndsWithTheViewer) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "row " + std::to_string(i) + "\n";
  write("Texts/list.txt", text);
  scan();
  const int64_t line20 = static_cast<int64_t>(text.find("row 20\n"));
  playlist_t* list = dpl_list_for_kind(161);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(dpl_append(list, static_cast<uint16_t>(node("Texts/list.txt")), static_cast<int32_t>(line20)), 1);
  ASSERT_EQ(textview_open(node("Texts/list.txt"), 0, 7, 0), 1);
  EXPECT_EQ(textview_open(list->items.count, 1, 161, static_cast<int>(line20)), -1) << "an index past the list";
  EXPECT_EQ(textview_get_from_list(), 0) << "a refused entry keeps the file open before";
  EXPECT_EQ(textview_get_group(), 7);
  ASSERT_EQ(textview_open(list->items.count - 1, 1, 161, static_cast<int>(line20)), 1);
  ASSERT_EQ(textview_show(0), 1);
  EXPECT_EQ(screen()[0].offset, line20);
  EXPECT_EQ(textview_get_from_list(), 1);

  textview_set_autoscroll(1);
  ASSERT_TRUE(pump_until([&] { return screen()[0].offset != line20; })) << "no tick";
  const int64_t after_tick = screen()[0].offset;
  EXPECT_EQ(after_tick, static_cast<int64_t>(text.find("row 30\n")));
  textview_key_entry(kKeyDown);  // a key stops it
  const int64_t stopped = screen()[0].offset;
  pump(1300);
  EXPECT_EQ(screen()[0].offset, stopped);

  textview_set_autoscroll(1);
  textview_show(2);
  pump(1300);
  EXPECT_EQ(textview_get_position(), stopped) << "no tick after the viewer was left";
}

// The bookmark's message says what the play list did with it, and an index
// that no longer names this file (the list changed while the text was open)
// never overwrites another file's value: the bookmark is appended instead.
TEST_F(TextRows, BookmarkMessageSaysWhatTheListDid) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  std::string text;
  for (int i = 0; i < 100; ++i) text += "row " + std::to_string(i) + "\n";
  write("Texts/mark.txt", text);
  write("Texts/other.txt", "other\n");
  scan();
  const auto mark = static_cast<uint16_t>(node("Texts/mark.txt"));
  const auto other = static_cast<uint16_t>(node("Texts/other.txt"));
  const int64_t row2 = static_cast<int64_t>(text.find("row 2\n"));
  using box_text::shown;
  auto words = box_text::ui_words;
  ASSERT_FALSE(words(487).empty());
  enum how_t { kBrowser, kList, kStaleList };
  struct case_t {
    const char* what;
    how_t how;
    int others_before;  // entries of the other file in the list first
    int message;
    int count_after;
  };
  const case_t cases[] = {
      {"from the browser", kBrowser, 3, 487, 4},
      {"from the browser, list full", kBrowser, 100, 474, 100},
      {"from its list entry", kList, 3, 487, 4},
      {"from an entry that now names another file", kStaleList, 3, 487, 5},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    playlist_t* list = dpl_list_for_kind(161);
    ASSERT_NE(list, nullptr);
    list->items.count = 0;
    for (int i = 0; i < c.others_before; ++i) ASSERT_EQ(dpl_append(list, other, 77), 1);
    if (c.how == kBrowser) {
      ASSERT_EQ(textview_open(mark, 0, 161, 0), 1);
    } else {
      ASSERT_EQ(dpl_append(list, mark, 0), 1);
      ASSERT_EQ(textview_open(list->items.count - 1, 1, 161, 0), 1);
    }
    ASSERT_EQ(textview_show(0), 1);
    const int index = list->items.count - 1;
    if (c.how == kStaleList) {  // the list changed meanwhile
      list->items.ids[index] = other;
      list->values[index] = 77;
    }
    for (int i = 0; i < 3; ++i) textview_key_entry(kKeyLeft);  // the same file opens where it was left
    textview_key_entry(kKeyDown);
    textview_key_entry(kKeyDown);
    ASSERT_EQ(screen()[0].offset, row2);
    textview_key_entry(7);
    EXPECT_EQ(shown(), words(c.message));
    EXPECT_EQ(list->items.count, c.count_after);
    if (c.message == 487) {
      const int at = c.how == kList ? index : list->items.count - 1;
      EXPECT_EQ(list->items.ids[at], mark);
      EXPECT_EQ(list->values[at], row2);
    }
    for (int i = 0; i < c.others_before && i < list->items.count; ++i) {
      EXPECT_EQ(list->values[i], 77) << "another file's value stays";
    }
    if (c.how == kStaleList) {
      EXPECT_EQ(list->values[index], 77);
    }
    textview_key_entry(1);  // closes the message
    EXPECT_TRUE(shown().empty());
    textview_show(2);
  }
}

}  // namespace

namespace {

TEST_F(TextRows, PopupSettersThemeAndCodePage) {
  write("Texts/p.txt", "\xCF\xF0\xE8\xE2\xE5\xF2\n");  // "Привет" in CP1251
  scan();
  env_set(ENV_CODE_PAGE, TEXT_CP1252);
  open("Texts/p.txt");
  EXPECT_EQ(screen()[0].units[0], 0x00CF) << "read as CP1252 first";
  textview_set_code_page(TEXT_CP1251);
  EXPECT_EQ(textview_encoding(), TEXT_CP1251);
  EXPECT_EQ(screen()[0].units, (std::vector<uint16_t>{0x041F, 0x0440, 0x0438, 0x0432, 0x0435, 0x0442}));
  textview_set_code_page(99);
  EXPECT_EQ(textview_encoding(), TEXT_CP949);
  struct theme_case {
    int set, want;
  };
  for (const theme_case c : {theme_case{4, 4}, {-1, 4}, {12, 12}, {13, 0}, {99, 0}}) {
    textview_set_colors(c.set);
    EXPECT_EQ(textui_theme(), c.want) << c.set;
    // Row 0's background is the theme's background colour.
    const uint8_t* p = gdk_pixbuf_get_pixels(ui_screen.ui_work_pixbuf) + 45 * gdk_pixbuf_get_rowstride(ui_screen.ui_work_pixbuf) +
                       470 * gdk_pixbuf_get_n_channels(ui_screen.ui_work_pixbuf);
    const uint32_t bg = textui_themes[c.want].background;
    EXPECT_EQ(p[0], bg >> 24 & 0xff);
    EXPECT_EQ(p[1], bg >> 16 & 0xff);
    EXPECT_EQ(p[2], bg >> 8 & 0xff);
  }
  // The name field is cleared with the bar over 424 pixels from x 10, so a
  // longer earlier name leaves nothing behind up to x 433.
  GdkPixbuf* work = ui_screen.ui_work_pixbuf;
  const int stride = gdk_pixbuf_get_rowstride(work), nc = gdk_pixbuf_get_n_channels(work);
  auto pixel = [&](int x, int y) {
    const uint8_t* q = gdk_pixbuf_get_pixels(work) + y * stride + x * nc;
    return uint32_t{q[0]} << 16 | uint32_t{q[1]} << 8 | q[2];
  };
  const uint32_t bar = pixel(5, 30);
  draw_fill(work, 0xff00ffff, 424, 23, 20, 16);
  const ucs2_t name[] = {'a', 0};
  textui_title(name);
  EXPECT_EQ(pixel(430, 30), bar) << "the field's right end is cleared too";
  EXPECT_EQ(pixel(436, 30), 0xff00ffu) << "and nothing past it";
  char text[32];
  for (const auto& [v, want] : {std::pair<double, const char*>{-1.0, "0.00 %"}, {12.345, "12.35 %"}, {250.0, "100.00 %"}}) {
    textui_percent_text(v, text, sizeof text);
    EXPECT_STREQ(text, want);
  }
}

}  // namespace
