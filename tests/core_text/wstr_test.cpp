#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wstr.hpp"

namespace {
// A UCS-2 string from UTF-16 text (all test texts stay in the basic plane).
std::vector<uint16_t> W(const std::u16string& s) {
  std::vector<uint16_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}
std::u16string S(const uint16_t* p) {
  std::u16string s;
  while (*p) s.push_back(static_cast<char16_t>(*p++));
  return s;
}
int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

TEST(Wstr, LengthCopyAndRange) {
  auto a = W(u"héllo");
  EXPECT_EQ(wstr_len(a.data()), 5u);
  EXPECT_EQ(wstr_len(W(u"").data()), 0u);
  EXPECT_EQ(wstr_len(nullptr), 0u);

  uint16_t buf[16];
  std::fill(std::begin(buf), std::end(buf), 0xAAAA);
  uint16_t* end = wstr_copy(buf, a.data());
  EXPECT_EQ(end, buf + 6);  // just past the terminator
  EXPECT_EQ(S(buf), u"héllo");
  EXPECT_EQ(buf[6], 0xAAAA);

  uint16_t* t = wstr_copy_range(buf, a.data() + 1, a.data() + 4);
  EXPECT_EQ(t, buf + 3);
  EXPECT_EQ(*t, 0);
  EXPECT_EQ(S(buf), u"éll");
  EXPECT_EQ(wstr_copy_range(buf, a.data(), a.data()), buf);
  EXPECT_EQ(buf[0], 0);
}

TEST(Wstr, AppendWritesAtTheEnd) {
  uint16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), 0xAAAA);
  buf[0] = u'a';
  buf[1] = 0;
  wstr_append(buf, W(u"bcd").data());
  EXPECT_EQ(S(buf), u"abcd");
  // Exactly fills the destination: 7 units and the terminator, nothing beyond.
  wstr_append(buf, W(u"efg").data());
  EXPECT_EQ(S(buf), u"abcdefg");
  wstr_append(buf, W(u"").data());
  EXPECT_EQ(S(buf), u"abcdefg");
  uint16_t empty[4] = {0, 0xAAAA, 0xAAAA, 0xAAAA};
  wstr_append(empty, W(u"xy").data());
  EXPECT_EQ(S(empty), u"xy");
  EXPECT_EQ(empty[3], 0xAAAA);
}

TEST(Wstr, Comparisons) {
  struct Case {
    std::u16string a, b;
    int exact, nocase;  // signs
  };
  const Case cases[] = {
      {u"abc", u"abc", 0, 0},
      {u"abc", u"ABCD", 1, -1},  // length decides when folded
      {u"ABC", u"abc", -1, 0},
      {u"ab", u"abc", -1, -1},
      {u"Ärger", u"ärger", -1, 0},  // non-ASCII letters fold
      {u"ПРИВЕТ", u"привет", -1, 0},
      {u"1", u"!", 1, 1},
      {u"\uffff", u"a", 1, 1},  // unsigned units
      {u"Ⓐ", u"ⓐ", -1, -1},  // a symbol, not a letter: not folded
      {u"", u"", 0, 0},
  };
  for (const Case& c : cases) {
    auto a = W(c.a), b = W(c.b);
    SCOPED_TRACE(std::string(c.a.begin(), c.a.end()));
    EXPECT_EQ(sign(wstr_compare(a.data(), b.data())), c.exact);
    EXPECT_EQ(sign(wstr_compare_nocase(a.data(), b.data())), c.nocase);
    EXPECT_EQ(sign(wstr_compare_nocase(b.data(), a.data())), -c.nocase);
  }
  // Values: the unit difference, and the length difference when folded equal.
  EXPECT_EQ(wstr_compare(W(u"ab").data(), W(u"ad").data()), 'b' - 'd');
  EXPECT_EQ(wstr_compare(W(u"\uffff").data(), W(u"").data()), 0xffff);
  EXPECT_EQ(wstr_compare_nocase(W(u"abc").data(), W(u"ABCDE").data()), -2);

  auto x = W(u"abcX"), y = W(u"abcY"), s = W(u"ab");
  EXPECT_EQ(wstr_ncompare(x.data(), y.data(), 3), 0);
  EXPECT_EQ(wstr_ncompare(x.data(), y.data(), 4), 'X' - 'Y');
  // Shorter than count: the full comparison.
  EXPECT_EQ(wstr_ncompare(s.data(), x.data(), 3), wstr_compare(s.data(), x.data()));
  EXPECT_EQ(wstr_ncompare(s.data(), W(u"ab").data(), 5), 0);
}

TEST(Wstr, FindLastCount) {
  auto a = W(u"a/b/c");
  EXPECT_EQ(wstr_find_unit(a.data(), u'/'), a.data() + 1);
  EXPECT_EQ(wstr_last_unit(a.data(), u'/'), a.data() + 3);
  EXPECT_EQ(wstr_count_unit(a.data(), u'/'), 2u);
  EXPECT_EQ(wstr_find_unit(a.data(), u'z'), nullptr);
  EXPECT_EQ(wstr_last_unit(a.data(), u'z'), nullptr);
  EXPECT_EQ(wstr_count_unit(a.data(), u'z'), 0u);
  EXPECT_EQ(wstr_find_unit(a.data(), 0), a.data() + 5);
  EXPECT_EQ(wstr_last_unit(a.data(), 0), a.data() + 5);
  // The search reaches 512 units: a unit at 511 is found, at 512 not.
  std::vector<uint16_t> long_text(600, u'x');
  long_text.back() = 0;
  long_text[511] = u'!';
  EXPECT_EQ(wstr_find_unit(long_text.data(), u'!'), long_text.data() + 511);
  long_text[511] = u'x';
  long_text[512] = u'!';
  EXPECT_EQ(wstr_find_unit(long_text.data(), u'!'), nullptr);
  EXPECT_EQ(wstr_last_unit(long_text.data(), u'!'), long_text.data() + 512);
}

TEST(Wstr, NextLineSplitsTexts) {
  uint16_t line[WSTR_LINE_MAX + 1];
  auto t = W(u"a\nb");
  const uint16_t* p = wstr_next_line(line, t.data());
  EXPECT_EQ(S(line), u"a");
  EXPECT_EQ(p, t.data() + 2);
  p = wstr_next_line(line, p);
  EXPECT_EQ(S(line), u"b");
  EXPECT_EQ(p, t.data() + 3);  // the terminator
  EXPECT_EQ(wstr_next_line(line, p), nullptr);

  // Split loop: empty lines are kept, a trailing line feed ends the text.
  auto u = W(u"one\n\nthree\n");
  std::vector<std::u16string> lines;
  for (const uint16_t* q = u.data(); (q = wstr_next_line(line, q)) != nullptr;) lines.push_back(S(line));
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"one", u"", u"three"}));

  // A line longer than the limit is cut there and continues as the next line,
  // never writing past the line buffer.
  std::vector<uint16_t> big(WSTR_LINE_MAX + 100, u'y');
  big.back() = 0;
  std::vector<uint16_t> dst(WSTR_LINE_MAX + 1);
  p = wstr_next_line(dst.data(), big.data());
  EXPECT_EQ(wstr_len(dst.data()), WSTR_LINE_MAX);
  EXPECT_EQ(p, big.data() + WSTR_LINE_MAX);
  p = wstr_next_line(dst.data(), p);
  EXPECT_EQ(wstr_len(dst.data()), 99u);
  EXPECT_EQ(*p, 0);
}
