// Names converted between UTF-8 and UCS-2 (core/disk_text, ftype_from_ucs2_name)
// against Unicode's own character data (the Debian package unicode-data) and
// against GLib's UTF-8 reader: every character of the basic plane converts to
// its own unit and back to the same bytes; characters outside it, surrogates,
// malformed and cut-short UTF-8 do not convert at all.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/disk_text.hpp"
#include "core/ftype.hpp"

namespace {

constexpr const char* kUnicodeData = "/usr/share/unicode/UnicodeData.txt";

// The code points UnicodeData.txt lists; of a "First>"/"Last>" range the two
// ends and every 61st code between them.
std::vector<uint32_t> listed_code_points() {
  std::vector<uint32_t> out;
  std::ifstream f(kUnicodeData);
  std::string line;
  uint32_t range_first = 0;
  while (std::getline(f, line)) {
    const size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    const uint32_t c = static_cast<uint32_t>(std::stoul(line.substr(0, semi), nullptr, 16));
    const std::string name = line.substr(semi + 1, line.find(';', semi + 1) - semi - 1);
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ", First>") == 0) {
      range_first = c;
      continue;
    }
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ", Last>") == 0) {
      for (uint32_t k = range_first; k < c; k += 61) out.push_back(k);
    }
    out.push_back(c);
  }
  return out;
}

std::string utf8_of(uint32_t c) {
  char b[8] = {};
  return std::string(b, static_cast<size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), b)));
}

}  // namespace

TEST(NameText, EveryCharacterUnicodeListsConvertsOnlyInsideTheBasicPlane) {
  const std::vector<uint32_t> codes = listed_code_points();
  ASSERT_GT(codes.size(), 20000u) << kUnicodeData << " missing (Debian package unicode-data)";
  int inside = 0, outside = 0, surrogates = 0;
  for (uint32_t c : codes) {
    if (c == 0) continue;
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << c);
    const std::string name = "n" + utf8_of(c) + ".mp3";
    uint16_t units[16] = {};
    const int n = disk_utf8_to_ucs2(name.data(), name.size() + 1, units, 16);
    if (c >= 0xD800 && c <= 0xDFFF) {
      // Encoded like a character, a surrogate is still malformed UTF-8.
      EXPECT_EQ(n, -1);
      ++surrogates;
    } else if (c <= 0xFFFF) {
      ASSERT_EQ(n, 6);
      const uint16_t want[] = {'n', static_cast<uint16_t>(c), '.', 'm', 'p', '3', 0};
      ASSERT_EQ(std::memcmp(units, want, sizeof want), 0);
      char back[32];
      ASSERT_EQ(disk_ucs2_to_utf8(units, back, sizeof back), static_cast<int>(name.size()));
      ASSERT_EQ(std::string(back), name);
      ASSERT_EQ(ftype_from_ucs2_name(units), 64);
      ++inside;
    } else {
      EXPECT_EQ(n, -1);
      // The same character as a UTF-16 pair does not convert back either.
      const uint32_t v = c - 0x10000;
      const uint16_t pair[] = {'n', static_cast<uint16_t>(0xD800 + (v >> 10)),
                               static_cast<uint16_t>(0xDC00 + (v & 0x3FF)), '.', 'm', 'p', '3', 0};
      char back[32];
      EXPECT_EQ(disk_ucs2_to_utf8(pair, back, sizeof back), -1);
      EXPECT_EQ(ftype_from_ucs2_name(pair), 231);
      ++outside;
    }
  }
  EXPECT_GT(inside, 15000);
  EXPECT_GT(outside, 5000);
  EXPECT_GT(surrogates, 4);
}

// Byte sequences of one to four bytes inside a name: converted exactly when
// GLib finds them well-formed and every character in the basic plane, with
// the units GLib reads; refused otherwise.
TEST(NameText, MalformedUtf8IsRefusedAsGLibRefusesIt) {
  std::vector<std::string> seqs;
  for (int a = 1; a < 256; ++a) seqs.push_back(std::string(1, char(a)));
  for (int a = 0x80; a < 256; ++a)
    for (int b = 1; b < 256; ++b) seqs.push_back({char(a), char(b)});
  const int thirds[] = {0x01, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int a = 0xE0; a < 0x100; ++a)
    for (int b = 1; b < 256; ++b)
      for (int c : thirds) seqs.push_back({char(a), char(b), char(c)});
  for (int a = 0xF0; a < 0x100; ++a)
    for (int b : thirds)
      for (int c : thirds) seqs.push_back({char(a), char(b), char(c), char(0x80)});
  int taken = 0, refused = 0;
  for (const std::string& s : seqs) {
    const std::string name = "a" + s + ".mp3";
    bool ok = g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
    std::vector<uint16_t> want;
    if (ok) {
      glong count = 0;
      gunichar* chars = g_utf8_to_ucs4_fast(name.data(), static_cast<glong>(name.size()), &count);
      for (glong i = 0; i < count; ++i) {
        ok = ok && chars[i] <= 0xFFFF;
        want.push_back(static_cast<uint16_t>(chars[i]));
      }
      g_free(chars);
    }
    uint16_t units[16] = {};
    const int n = disk_utf8_to_ucs2(name.data(), name.size(), units, 16);
    if (ok) {
      ASSERT_EQ(n, static_cast<int>(want.size())) << testing::PrintToString(s);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), units)) << testing::PrintToString(s);
      ++taken;
    } else {
      ASSERT_EQ(n, -1) << testing::PrintToString(s);
      ++refused;
    }
  }
  EXPECT_GT(taken, 1000);
  EXPECT_GT(refused, 10000);
}

// A name cut at a bad character is no name: neither the part before the bad
// character nor whatever followed it in the buffer is looked at.
TEST(NameText, ANameThatDoesNotConvertIsNotClassifiedByItsBeginning) {
  const uint16_t lone[] = {'s', '.', 'm', 'p', '3', 0xD800, 0};
  EXPECT_EQ(ftype_from_ucs2_name(lone), 231);
  const uint16_t pair_after[] = {'s', '.', 'm', 'p', '3', 0xD83C, 0xDFB5, 0};
  EXPECT_EQ(ftype_from_ucs2_name(pair_after), 231);
  uint16_t units[16];
  std::fill(std::begin(units), std::end(units), uint16_t(0x4141));
  EXPECT_EQ(disk_utf8_to_ucs2("s.mp3\xff", 7, units, 16), -1);
  EXPECT_EQ(disk_utf8_to_ucs2("s.mp3\xe2\x82", 8, units, 16), -1) << "cut short at the end";
  // A tag character (U+E0041) is refused like any character outside the
  // basic plane, not dropped from the name.
  EXPECT_EQ(disk_utf8_to_ucs2("s\xf3\xa0\x81\x81.mp3", 10, units, 16), -1);
  // Text that does not fit is refused whole, terminator included.
  EXPECT_EQ(disk_utf8_to_ucs2("abc", 4, units, 3), -1);
  EXPECT_EQ(disk_utf8_to_ucs2("abc", 4, units, 4), 3);
  const uint16_t abc[] = {'a', 'b', 'c', 0};
  char out[4];
  EXPECT_EQ(disk_ucs2_to_utf8(abc, out, 3), -1);
  EXPECT_EQ(disk_ucs2_to_utf8(abc, out, 4), 3);
  EXPECT_STREQ(out, "abc");
}
