// Conversions checked against text encoded and decoded by Python's codecs
// (tests/fixtures/text/gen.py): real text in each of the thirteen code pages,
// with invalid bytes and characters cut off at the end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/charset.hpp"

namespace {

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct FixtureCase {
  std::string stem, page;
  int fails = 0;
  size_t consumed = 0;
};

std::vector<FixtureCase> load_cases() {
  std::ifstream f(std::string(TEST_FIXTURES) + "/text/cases.txt");
  std::vector<FixtureCase> cases;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    FixtureCase c;
    s >> c.stem >> c.page >> c.fails >> c.consumed;
    cases.push_back(c);
  }
  return cases;
}

std::string hex_diff(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  std::ostringstream s;
  s << "first difference at byte " << i << " of " << got.size() << "/" << want.size();
  return s.str();
}

std::vector<unsigned char> ucs2(const char* ascii) {
  std::vector<unsigned char> v;
  for (const char* p = ascii; *p; ++p) {
    v.push_back(static_cast<unsigned char>(*p));
    v.push_back(0);
  }
  return v;
}

}  // namespace

TEST(CharsetTable, ThirteenNamesEveryOneOpens) {
  const char* want[] = {"CP949",  "CP932", "CP936",   "CP950",   "CP1252",   "CP1251",  "CP1255",
                        "CP1256", "UTF-8", "UTF16LE", "UTF16BE", "UTF-32LE", "UTF-32BE"};
  for (int i = 0; i < CHARSET_CODE_PAGE_COUNT; ++i) {
    ASSERT_STREQ(charset_code_page_name(i), want[i]);
    unsigned char out[8];
    // An empty input converts to nothing when the pair opens.
    EXPECT_EQ(charset_convert("", 0, want[i], "UCS-2LE", out, sizeof out, nullptr, nullptr), 0) << want[i];
  }
  EXPECT_EQ(charset_code_page_name(-1), nullptr);
  EXPECT_EQ(charset_code_page_name(13), nullptr);
  for (const char* other : {"UCS-2LE", "ASCII"})
    EXPECT_EQ(charset_convert("", 0, "UTF-8", other, nullptr, 0, nullptr, nullptr), 0) << other;
}

// Every fixture through charset_convert_retry and charset_convert_g_retry; the
// expected output, failure count and consumed count come from Python's codecs.
TEST(CharsetFixtures, RetryMatchesReferenceOnRealText) {
  std::vector<FixtureCase> cases = load_cases();
  ASSERT_GE(cases.size(), 13u);
  int clean_pages = 0;
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.stem);
    std::string base = std::string(TEST_FIXTURES) + "/text/" + c.stem;
    std::vector<unsigned char> in = read_file(base + ".in");
    std::vector<unsigned char> want = read_file(base + ".ucs2");
    ASSERT_FALSE(in.empty());
    const std::vector<unsigned char> original = in;

    std::vector<unsigned char> out(in.size() * 4 + 16, 0xEE);
    size_t used = 99999, written = 99999;
    int r = charset_convert_retry(in.data(), in.size(), c.page.c_str(), "UCS-2LE", CHARSET_FILLER, out.data(),
                                  out.size(), &used, &written);
    EXPECT_EQ(r, c.fails);
    EXPECT_EQ(used, c.consumed);
    out.resize(written);
    EXPECT_TRUE(out == want) << hex_diff(out, want);
    EXPECT_TRUE(in == original) << "the caller's input was changed";

    gsize gw = 0;
    char* g = charset_convert_g_retry(reinterpret_cast<const char*>(in.data()), static_cast<gssize>(in.size()),
                                      c.page.c_str(), "UCS-2LE", CHARSET_FILLER, &gw);
    ASSERT_NE(g, nullptr);
    std::vector<unsigned char> gout(g, g + gw);
    g_free(g);
    if (c.fails < 5)
      EXPECT_TRUE(gout == want) << hex_diff(gout, want);
    else
      EXPECT_TRUE(gout == ucs2("???"));
    EXPECT_TRUE(in == original);

    if (c.fails == 0) {
      ++clean_pages;
      // The plain conversion agrees, and g_convert too.
      std::vector<unsigned char> plain(in.size() * 4 + 16);
      size_t w = 0;
      ASSERT_EQ(charset_convert(in.data(), in.size(), c.page.c_str(), "UCS-2LE", plain.data(), plain.size(),
                                nullptr, &w),
                0);
      plain.resize(w);
      EXPECT_TRUE(plain == want);
      char* p = charset_convert_g(reinterpret_cast<const char*>(in.data()), static_cast<gssize>(in.size()),
                                  c.page.c_str(), "UCS-2LE", &gw);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(std::vector<unsigned char>(p, p + gw) == want);
      g_free(p);
      // And back again: UCS-2LE to the page gives the original bytes.
      std::vector<unsigned char> back(in.size() + 16);
      ASSERT_EQ(charset_convert(want.data(), want.size(), "UCS-2LE", c.page.c_str(), back.data(), back.size(),
                                nullptr, &w),
                0);
      back.resize(w);
      EXPECT_TRUE(back == in) << hex_diff(back, in);
    }
  }
  EXPECT_EQ(clean_pages, 13);
}

// Every byte of the single-byte pages against Python's tables; undefined bytes
// take the next byte with them when replaced.
TEST(CharsetFixtures, SingleBytePagesByteByByte) {
  std::ifstream f(std::string(TEST_FIXTURES) + "/text/bytes.txt");
  std::string line;
  int checked = 0, undefined = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string page, byte_hex, unit_hex;
    s >> page >> byte_hex >> unit_hex;
    SCOPED_TRACE(line);
    const unsigned char b = static_cast<unsigned char>(std::stoi(byte_hex, nullptr, 16));
    const unsigned char in[3] = {b, 'A', 'B'};
    unsigned char out[8];
    size_t used = 0, written = 0;
    int r = charset_convert(in, 1, page.c_str(), "UCS-2LE", out, sizeof out, &used, &written);
    int r2 = charset_convert_retry(in, 3, page.c_str(), "UCS-2LE", CHARSET_FILLER, out, sizeof out, nullptr,
                                   &written);
    std::vector<unsigned char> got(out, out + written);
    if (unit_hex == "-") {
      ++undefined;
      EXPECT_EQ(r, EILSEQ);
      EXPECT_EQ(used, 0u);
      EXPECT_EQ(r2, 1);
      EXPECT_TRUE(got == ucs2("??B"));
    } else {
      const int unit = std::stoi(unit_hex, nullptr, 16);
      EXPECT_EQ(r, 0);
      EXPECT_EQ(r2, 0);
      std::vector<unsigned char> want = {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8),
                                         'A', 0, 'B', 0};
      EXPECT_TRUE(got == want);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 4 * 255);
  EXPECT_EQ(undefined, 29);
}

TEST(CharsetConvert, ErrorNumbersAndCounts) {
  unsigned char out[64];
  size_t used = 0, written = 0;
  // An invalid byte after two good ones.
  EXPECT_EQ(charset_convert("ab\xff" "cd", 5, "UTF-8", "UCS-2LE", out, sizeof out, &used, &written), EILSEQ);
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(written, 4u);
  // A character cut off at the end.
  EXPECT_EQ(charset_convert("a\xe4\xb8", 3, "UTF-8", "UCS-2LE", out, sizeof out, &used, &written), EINVAL);
  EXPECT_EQ(used, 1u);
  // Output full: as much as fits.
  EXPECT_EQ(charset_convert("abcdef", 6, "UTF-8", "UCS-2LE", out, 7, &used, &written), E2BIG);
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(written, 6u);
  // Unknown names.
  EXPECT_EQ(charset_convert("a", 1, "NO-SUCH-SET", "UCS-2LE", out, sizeof out, &used, &written), -1);
  EXPECT_EQ(charset_convert("a", 1, "UTF-8", nullptr, out, sizeof out, &used, &written), -1);
  // The terminator passed along terminates the output.
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(charset_convert("hi", 3, "UTF-8", "UCS-2LE", out, sizeof out, nullptr, &written), 0);
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[5], 0);
  // Null arguments are refused before any converter sees them: a null input
  // with a length (not taken for nothing to convert), a null output with a
  // size, a null set name.
  EXPECT_EQ(charset_convert(nullptr, 4, "UTF-8", "UCS-2LE", out, sizeof out, nullptr, nullptr), EINVAL);
  EXPECT_EQ(charset_convert("ab", 2, "UTF-8", "UCS-2LE", nullptr, 8, nullptr, nullptr), EINVAL);
  EXPECT_EQ(charset_convert("a", 1, nullptr, "UCS-2LE", out, sizeof out, nullptr, nullptr), -1);
}

TEST(CharsetConvert, HeldBackCharacterIsFlushed) {
  // CP1255 keeps a letter back in case a point follows; the last letter of an
  // input without its terminator must still come out.
  const char hebrew[] = "\xf9\xec\xe5\xed";  // shin lamed vav final-mem
  unsigned char out[16];
  size_t written = 0;
  ASSERT_EQ(charset_convert(hebrew, 4, "CP1255", "UCS-2LE", out, sizeof out, nullptr, &written), 0);
  ASSERT_EQ(written, 8u);
  EXPECT_EQ(out[6] | out[7] << 8, 0x05DD);
}

TEST(CharsetRetry, RuleCases) {
  struct Case {
    const char* name;
    const char* in;
    size_t len;
    size_t out_size;
    int fails;
    const char* want;  // ASCII text the UCS-2 output spells
  };
  const Case cases[] = {
      // One invalid byte: it and the next byte become two question marks.
      {"invalid byte", "ab\xff" "cd", 6, 64, 1, "ab??d"},
      // Output does not fit: cut at the buffer's end, still success.
      {"output full", "abcdef", 7, 8, 0, "abcd"},
      // The offending byte is the last one: only it is replaced.
      {"last byte", "abc\xff", 4, 64, 1, "abc?"},
      // A character cut off at the end: its two bytes replaced.
      {"cut at the end", "a\xe4\xb8", 3, 64, 1, "a??"},
      // A four-byte form has no UCS-2 unit: two replacements cover it.
      {"outside the plane", "x\xf0\x9f\x98\x80y", 7, 64, 2, "x????y"},
      // More than the attempts can mend: five failures, partial output.
      {"too many", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12, 64, 5, "????????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> in(c.in, c.in + c.len);
    const std::vector<char> original = in;
    std::vector<unsigned char> out(c.out_size, 0);
    size_t written = 0;
    EXPECT_EQ(charset_convert_retry(in.data(), c.len, "UTF-8", "UCS-2LE", CHARSET_FILLER, out.data(), out.size(),
                                    nullptr, &written),
              c.fails);
    std::vector<unsigned char> want = ucs2(c.want);
    if (written > want.size() && out[written - 1] == 0 && out[written - 2] == 0) written -= 2;  // terminator
    out.resize(written);
    EXPECT_TRUE(out == want) << hex_diff(out, want);
    EXPECT_TRUE(in == original);
  }
}

TEST(CharsetRetry, UnknownSetCountsEveryAttempt) {
  unsigned char out[8];
  size_t used = 7;
  EXPECT_EQ(charset_convert_retry("abc", 3, "NO-SUCH-SET", "UCS-2LE", CHARSET_FILLER, out, sizeof out, &used,
                                  nullptr),
            5);
  EXPECT_EQ(used, 0u);
  // Nothing at all to convert succeeds at once.
  EXPECT_EQ(charset_convert_retry(nullptr, 0, "UTF-8", "UCS-2LE", CHARSET_FILLER, out, sizeof out, nullptr, nullptr),
            0);
}

TEST(CharsetGRetry, FillsAndFallsBack) {
  gsize written = 0;
  char* r = charset_convert_g_retry("ab\xff" "cd", 5, "UTF-8", "UCS-2LE", CHARSET_FILLER, &written);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(std::vector<unsigned char>(r, r + written) == ucs2("ab??d"));
  g_free(r);
  // A character cut off at the end is replaced, not dropped.
  r = charset_convert_g_retry("ab\xe4\xb8", 4, "UTF-8", "UCS-2LE", CHARSET_FILLER, &written);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(std::vector<unsigned char>(r, r + written) == ucs2("ab??"));
  g_free(r);
  // Every attempt failing gives "???".
  r = charset_convert_g_retry("abc", 3, "NO-SUCH-SET", "UCS-2LE", CHARSET_FILLER, &written);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(std::vector<unsigned char>(r, r + written) == ucs2("???"));
  g_free(r);
  // A 0-terminated input (negative length).
  r = charset_convert_g_retry("ok", -1, "UTF-8", "UCS-2LE", CHARSET_FILLER, &written);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(std::vector<unsigned char>(r, r + written) == ucs2("ok"));
  g_free(r);
  EXPECT_EQ(charset_convert_g("a", 1, "NO-SUCH-SET", "UTF-8", &written), nullptr);
  EXPECT_EQ(written, 0u);
}
