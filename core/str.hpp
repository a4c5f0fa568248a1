// Routines on 0-terminated 8-bit strings. A bad argument is reported by writing
// class 2 (argument), sub-module 2 (text) and the routine's code into the
// optional result word (callers set it to 1 first) and returning -1, except where
// a routine says otherwise. The routines that write into a destination take its
// size in bytes (terminator included) and refuse a copy that would not fit
// (codes 33 to 35), so that a long source never writes past the destination.
#pragma once
#include <cstddef>

#include "core/result.hpp"

// Argument-error codes of this family.
enum str_error_t : int {
  STR_ERR_INDEX_CHAR_NO_TEXT = 4,
  STR_ERR_LAST_INDEX_NO_TEXT = 5,
  STR_ERR_INDEX_OF_NO_TEXT = 6,
  STR_ERR_INDEX_OF_NO_NEEDLE = 7,
  STR_ERR_INDEX_OF_NEITHER = 8,
  STR_ERR_DELETE_NO_TEXT = 9,
  STR_ERR_DELETE_POSITION = 10,
  STR_ERR_DELETE_COUNT = 11,
  STR_ERR_ANY_NO_TEXT = 12,
  STR_ERR_ANY_NO_SET = 13,
  STR_ERR_LEFT_NO_SOURCE = 15,
  STR_ERR_LEFT_NO_DEST = 16,
  STR_ERR_LEFT_NEITHER = 17,
  STR_ERR_LEFT_SHORT = 18,
  STR_ERR_RIGHT_NO_SOURCE = 19,
  STR_ERR_RIGHT_NO_DEST = 20,
  STR_ERR_RIGHT_NEITHER = 21,
  STR_ERR_RIGHT_SHORT = 22,
  STR_ERR_LOWER_NO_TEXT = 23,
  STR_ERR_UPPER_NO_TEXT = 24,
  STR_ERR_TRIM_LEFT_NO_TEXT = 25,
  STR_ERR_TRIM_RIGHT_NO_TEXT = 26,
  STR_ERR_MID_NEITHER = 28,
  STR_ERR_MID_NO_SOURCE = 29,
  STR_ERR_MID_NO_DEST = 30,
  STR_ERR_MID_START = 31,
  STR_ERR_MID_COUNT = 32,
  // The destination is too small for the characters and the terminator.
  STR_ERR_LEFT_DEST_SIZE = 33,
  STR_ERR_RIGHT_DEST_SIZE = 34,
  STR_ERR_MID_DEST_SIZE = 35,
};

// A null or empty text sorts before any non-empty text (-1 / 1); two null or
// empty texts are equal (0); otherwise strcmp. Reports nothing.
int str_compare_nullsafe(const char* a, const char* b, result_code_t* result);
// Index of the first / last occurrence of ch, -1 when absent.
int str_index_of_char(const char* text, int ch, result_code_t* result);
int str_last_index_of_char(const char* text, int ch, result_code_t* result);
// Index of the first occurrence of needle, -1 when absent.
int str_index_of(const char* text, const char* needle, result_code_t* result);
// For each character of set in order, its first occurrence in text: the first
// one found is returned, -1 when none occurs.
int str_index_of_any(const char* text, const char* set, result_code_t* result);
// Removes count characters at position, moves the tail down and zeroes the bytes
// freed at the end. Returns the new length.
int str_delete(char* text, size_t position, size_t count, result_code_t* result);
// Copies the first / last count characters of src and a terminator into dst
// (dst_size bytes). Returns the destination's length.
int str_left(const char* src, char* dst, size_t dst_size, size_t count, result_code_t* result);
int str_right(const char* src, char* dst, size_t dst_size, size_t count, result_code_t* result);
// Copies count characters from start and a terminator into dst (dst_size bytes).
// Returns the destination's length; on a bad argument the result word (set from
// 1), which is negative.
int str_mid(const char* src, char* dst, size_t dst_size, size_t start, size_t count);
// Letters A-Z to a-z / a-z to A-Z in place; 1, or the (negative) result word when
// there is no text.
int str_to_lower(char* text);
int str_to_upper(char* text);
// Removes leading white space (moving the text down) / trailing white space
// (overwritten with 0 bytes) in place; 1, or the (negative) result word when
// there is no text.
int str_trim_left(char* text);
int str_trim_right(char* text);
// str_trim_right, then str_trim_left.
int str_trim(char* text);
