#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/str.hpp"

namespace {
// The code of a result word filled by the family, checked for class and sub-module.
int code_of(result_code_t w) {
  EXPECT_LT(w, 0);
  EXPECT_EQ(result_field(w, RESULT_FIELD_CLASS), RESULT_CLASS_ARGUMENT);
  EXPECT_EQ(result_field(w, RESULT_FIELD_SUBMODULE), RESULT_SUBMODULE_TEXT);
  return result_field(w, RESULT_FIELD_CODE);
}
}  // namespace

TEST(Str, CompareNullsafe) {
  EXPECT_EQ(str_compare_nullsafe(nullptr, "a", nullptr), -1);
  EXPECT_EQ(str_compare_nullsafe("a", "", nullptr), 1);
  EXPECT_EQ(str_compare_nullsafe(nullptr, "", nullptr), 0);
  EXPECT_EQ(str_compare_nullsafe("", nullptr, nullptr), 0);
  EXPECT_LT(str_compare_nullsafe("abc", "abd", nullptr), 0);
  EXPECT_EQ(str_compare_nullsafe("abc", "abc", nullptr), 0);
}

TEST(Str, Searches) {
  result_code_t r = 1;
  EXPECT_EQ(str_index_of_char("banana", 'n', &r), 2);
  EXPECT_EQ(str_last_index_of_char("banana", 'n', &r), 4);
  EXPECT_EQ(str_index_of_char("banana", 'x', &r), -1);
  EXPECT_EQ(str_index_of("banana", "nan", &r), 2);
  EXPECT_EQ(str_index_of("banana", "nab", &r), -1);
  EXPECT_EQ(str_index_of_any("abc", "cb", &r), 2);  // the set's first character is tried first
  EXPECT_EQ(str_index_of_any("abc", "xyb", &r), 1);
  EXPECT_EQ(str_index_of_any("abc", "xyz", &r), -1);
  EXPECT_EQ(r, 1);  // no error written

  struct Case {
    int (*call)(result_code_t*);
    int code;
  };
  const Case errors[] = {
      {[](result_code_t* w) { return str_index_of_char(nullptr, 'a', w); }, 4},
      {[](result_code_t* w) { return str_last_index_of_char(nullptr, 'a', w); }, 5},
      {[](result_code_t* w) { return str_index_of(nullptr, nullptr, w); }, 8},
      {[](result_code_t* w) { return str_index_of(nullptr, "a", w); }, 6},
      {[](result_code_t* w) { return str_index_of("a", nullptr, w); }, 7},
      {[](result_code_t* w) { return str_index_of_any(nullptr, nullptr, w); }, 8},
      {[](result_code_t* w) { return str_index_of_any(nullptr, "a", w); }, 12},
      {[](result_code_t* w) { return str_index_of_any("a", nullptr, w); }, 13},
  };
  for (const Case& c : errors) {
    result_code_t w = 1;
    EXPECT_EQ(c.call(&w), -1);
    EXPECT_EQ(code_of(w), c.code);
    EXPECT_EQ(c.call(nullptr), -1);  // the word is optional
  }
}

TEST(Str, DeleteLeftRightMid) {
  char t[16] = "abcdefgh";
  result_code_t r = 1;
  EXPECT_EQ(str_delete(t, 2, 3, &r), 5);
  EXPECT_STREQ(t, "abfgh");
  EXPECT_EQ(std::memcmp(t + 5, "\0\0\0\0", 4), 0);  // freed bytes zeroed
  EXPECT_EQ(str_delete(t, 5, 0, &r), 5);
  EXPECT_EQ(str_delete(t, 6, 0, &r), -1);
  EXPECT_EQ(code_of(r), 10);
  r = 1;
  EXPECT_EQ(str_delete(t, 3, 3, &r), -1);
  EXPECT_EQ(code_of(r), 11);
  r = 1;
  EXPECT_EQ(str_delete(nullptr, 0, 0, &r), -1);
  EXPECT_EQ(code_of(r), 9);
  EXPECT_STREQ(t, "abfgh");

  char d[4];
  r = 1;
  EXPECT_EQ(str_left("hello", d, sizeof d, 3, &r), 3);
  EXPECT_STREQ(d, "hel");
  EXPECT_EQ(str_right("hello", d, sizeof d, 2, &r), 2);
  EXPECT_STREQ(d, "lo");
  EXPECT_EQ(str_mid("hello", d, sizeof d, 1, 3), 3);
  EXPECT_STREQ(d, "ell");
  EXPECT_EQ(str_mid("hello", d, sizeof d, 5, 0), 0);
  EXPECT_STREQ(d, "");
  EXPECT_EQ(r, 1);

  struct Case {
    int (*call)(char*, result_code_t*);
    int code;
  };
  const Case errors[] = {
      {[](char* o, result_code_t* w) { return str_left(nullptr, nullptr, 4, 1, w); }, 17},
      {[](char* o, result_code_t* w) { return str_left(nullptr, o, 4, 1, w); }, 15},
      {[](char*, result_code_t* w) { return str_left("ab", nullptr, 4, 1, w); }, 16},
      {[](char* o, result_code_t* w) { return str_left("ab", o, 4, 3, w); }, 18},
      {[](char* o, result_code_t* w) { return str_left("hello", o, 4, 4, w); }, 33},
      {[](char* o, result_code_t* w) { return str_right(nullptr, nullptr, 4, 1, w); }, 21},
      {[](char* o, result_code_t* w) { return str_right(nullptr, o, 4, 1, w); }, 19},
      {[](char*, result_code_t* w) { return str_right("ab", nullptr, 4, 1, w); }, 20},
      {[](char* o, result_code_t* w) { return str_right("ab", o, 4, 3, w); }, 22},
      {[](char* o, result_code_t* w) { return str_right("hello", o, 4, 4, w); }, 34},
  };
  for (const Case& c : errors) {
    char out[4] = "xyz";
    result_code_t w = 1;
    EXPECT_EQ(c.call(out, &w), -1);
    EXPECT_EQ(code_of(w), c.code);
    EXPECT_STREQ(out, "xyz");  // nothing written on a refusal
  }
  // str_mid returns its result word.
  char out[4] = "xyz";
  EXPECT_EQ(code_of(str_mid(nullptr, nullptr, 4, 0, 0)), 28);
  EXPECT_EQ(code_of(str_mid(nullptr, out, 4, 0, 0)), 29);
  EXPECT_EQ(code_of(str_mid("ab", nullptr, 4, 0, 0)), 30);
  EXPECT_EQ(code_of(str_mid("ab", out, 4, 3, 0)), 31);
  EXPECT_EQ(code_of(str_mid("ab", out, 4, 1, 2)), 32);
  EXPECT_EQ(code_of(str_mid("hello", out, 4, 0, 4)), 35);
  EXPECT_STREQ(out, "xyz");
}

TEST(Str, CaseAndTrim) {
  char t[] = "Hello, Wörld 09";
  EXPECT_EQ(str_to_upper(t), 1);
  EXPECT_STREQ(t, "HELLO, WöRLD 09");  // only a-z change
  EXPECT_EQ(str_to_lower(t), 1);
  EXPECT_STREQ(t, "hello, wörld 09");
  EXPECT_EQ(code_of(str_to_lower(nullptr)), 23);
  EXPECT_EQ(code_of(str_to_upper(nullptr)), 24);
  EXPECT_EQ(code_of(str_trim_left(nullptr)), 25);
  EXPECT_EQ(code_of(str_trim_right(nullptr)), 26);
  EXPECT_EQ(code_of(str_trim(nullptr)), 26);

  struct Case {
    const char* in;
    const char* both;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {"  x  ", "x", "x  ", "  x"},
      {"   ", "", "", ""},
      {"", "", "", ""},
      {"\t\r\n a b \v\f", "a b", "a b \v\f", "\t\r\n a b"},
      {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},  // high bytes are not white space
  };
  for (const Case& c : cases) {
    char a[32], b[32], d[32];
    std::strcpy(a, c.in);
    std::strcpy(b, c.in);
    std::strcpy(d, c.in);
    EXPECT_EQ(str_trim(a), 1);
    EXPECT_STREQ(a, c.both);
    str_trim_left(b);
    EXPECT_STREQ(b, c.left);
    str_trim_right(d);
    EXPECT_STREQ(d, c.right);
  }
  // Trailing white space is overwritten with 0 bytes.
  char z[] = "ab  ";
  str_trim_right(z);
  EXPECT_EQ(std::memcmp(z, "ab\0\0", 5), 0);
}
