/*
 * Compares, searches, edits and copies 0-terminated byte strings. Routines with a result-word
 * argument, str_compare_nullsafe aside, pass a bad argument to fail, which writes the word and
 * gives -1; those without one return a fresh word from fail_word. Arguments are checked before any
 * byte is written, so a refused call leaves the text and the destination as they were. No state is
 * kept between calls.
 */
#include "core/str.hpp"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

// Gives the same -1 as a search that finds nothing, so only the result word tells a bad argument
// from an absent match.
int fail(result_code_t* result, int code) {
  result_make(result, 0, RESULT_CLASS_ARGUMENT, 0, RESULT_SUBMODULE_TEXT, code);
  return -1;
}

// A fresh result word carrying the code, returned by the routines without a
// result-word argument.
int fail_word(int code) {
  return result_new(0, RESULT_CLASS_ARGUMENT, 0, RESULT_SUBMODULE_TEXT, code);
}

// Lengths and indexes past INT_MAX are held there instead of turning negative and looking like a
// failure.
int as_int(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// isspace is undefined for negative values other than EOF, which bytes from 0x80 become where char
// is signed; the cast prevents that.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int str_compare_nullsafe(const char* a, const char* b, result_code_t* /*result*/) {
  bool a_empty = !a || a[0] == 0;
  bool b_empty = !b || b[0] == 0;
  if (a_empty && b_empty) return 0;
  if (a_empty) return -1;
  if (b_empty) return 1;
  return std::strcmp(a, b);
}

int str_index_of_char(const char* text, int ch, result_code_t* result) {
  if (!text) return fail(result, STR_ERR_INDEX_CHAR_NO_TEXT);
  const char* p = std::strchr(text, ch);
  return p ? as_int(static_cast<size_t>(p - text)) : -1;
}

int str_last_index_of_char(const char* text, int ch, result_code_t* result) {
  if (!text) return fail(result, STR_ERR_LAST_INDEX_NO_TEXT);
  const char* p = std::strrchr(text, ch);
  return p ? as_int(static_cast<size_t>(p - text)) : -1;
}

int str_index_of(const char* text, const char* needle, result_code_t* result) {
  if (!text && !needle) return fail(result, STR_ERR_INDEX_OF_NEITHER);
  if (!text) return fail(result, STR_ERR_INDEX_OF_NO_TEXT);
  if (!needle) return fail(result, STR_ERR_INDEX_OF_NO_NEEDLE);
  const char* p = std::strstr(text, needle);
  return p ? as_int(static_cast<size_t>(p - text)) : -1;
}

int str_index_of_any(const char* text, const char* set, result_code_t* result) {
  if (!text && !set) return fail(result, STR_ERR_INDEX_OF_NEITHER);
  if (!text) return fail(result, STR_ERR_ANY_NO_TEXT);
  if (!set) return fail(result, STR_ERR_ANY_NO_SET);
  // The order of set decides, not the place in text: "hello" with set "oh" gives 4 for the o,
  // although h stands at 0.
  for (const char* s = set; *s; ++s) {
    const char* p = std::strchr(text, *s);
    if (p) return as_int(static_cast<size_t>(p - text));
  }
  return -1;
}

int str_delete(char* text, size_t position, size_t count, result_code_t* result) {
  if (!text) return fail(result, STR_ERR_DELETE_NO_TEXT);
  size_t len = std::strlen(text);
  if (position > len) return fail(result, STR_ERR_DELETE_POSITION);
  // The subtraction cannot wrap, because position is at most len here; position + count could.
  if (count > len - position) return fail(result, STR_ERR_DELETE_COUNT);
  std::memmove(text + position, text + position + count, len - position - count);
  // Supplies the new terminator too, since the move does not carry the old one. Deleting 2 at 1
  // from "abcdef" moves "def" to index 1, zeroes bytes 4 and 5 and returns 4.
  std::memset(text + len - count, 0, count);
  return as_int(len - count);
}

int str_left(const char* src, char* dst, size_t dst_size, size_t count, result_code_t* result) {
  if (!src && !dst) return fail(result, STR_ERR_LEFT_NEITHER);
  if (!src) return fail(result, STR_ERR_LEFT_NO_SOURCE);
  if (!dst) return fail(result, STR_ERR_LEFT_NO_DEST);
  size_t len = std::strlen(src);
  if (len < count) return fail(result, STR_ERR_LEFT_SHORT);
  // The terminator needs a byte of its own, so a count equal to dst_size is refused, and a
  // dst_size of 0 refuses everything.
  if (count >= dst_size) return fail(result, STR_ERR_LEFT_DEST_SIZE);
  std::memmove(dst, src, count);
  dst[count] = 0;
  return as_int(count);
}

int str_right(const char* src, char* dst, size_t dst_size, size_t count, result_code_t* result) {
  if (!src && !dst) return fail(result, STR_ERR_RIGHT_NEITHER);
  if (!src) return fail(result, STR_ERR_RIGHT_NO_SOURCE);
  if (!dst) return fail(result, STR_ERR_RIGHT_NO_DEST);
  size_t len = std::strlen(src);
  if (len < count) return fail(result, STR_ERR_RIGHT_SHORT);
  if (count >= dst_size) return fail(result, STR_ERR_RIGHT_DEST_SIZE);
  // The last 2 characters of "abcdef" start at 6 - 2 = 4, giving "ef"; memmove allows dst to
  // overlap src.
  std::memmove(dst, src + (len - count), count);
  dst[count] = 0;
  return as_int(count);
}

int str_mid(const char* src, char* dst, size_t dst_size, size_t start, size_t count) {
  if (!src && !dst) return fail_word(STR_ERR_MID_NEITHER);
  if (!src) return fail_word(STR_ERR_MID_NO_SOURCE);
  if (!dst) return fail_word(STR_ERR_MID_NO_DEST);
  size_t len = std::strlen(src);
  if (start > len) return fail_word(STR_ERR_MID_START);
  if (count > len - start) return fail_word(STR_ERR_MID_COUNT);
  if (count >= dst_size) return fail_word(STR_ERR_MID_DEST_SIZE);
  std::memmove(dst, src + start, count);
  dst[count] = 0;
  return as_int(count);
}

int str_to_lower(char* text) {
  if (!text) return fail_word(STR_ERR_LOWER_NO_TEXT);
  for (char* p = text; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  return 1;
}

int str_to_upper(char* text) {
  if (!text) return fail_word(STR_ERR_UPPER_NO_TEXT);
  for (char* p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return 1;
}

int str_trim_left(char* text) {
  if (!text) return fail_word(STR_ERR_TRIM_LEFT_NO_TEXT);
  size_t skip = 0;
  while (text[skip] != 0 && is_space(text[skip])) ++skip;
  // The + 1 takes the terminator along; a text of white space alone becomes empty.
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return 1;
}

int str_trim_right(char* text) {
  if (!text) return fail_word(STR_ERR_TRIM_RIGHT_NO_TEXT);
  size_t len = std::strlen(text);
  while (len > 0 && is_space(text[len - 1])) text[--len] = 0;
  return 1;
}

int str_trim(char* text) {
  int r = str_trim_right(text);
  // A null text stops here with the word from str_trim_right.
  if (r != 1) return r;
  return str_trim_left(text);
}
