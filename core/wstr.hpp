// Routines on 0-terminated UCS-2 strings (arrays of 16-bit units ending with a
// 0 unit; lengths count units). Screen text is UCS-2 little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

// The longest line wstr_next_line copies, and the reach of wstr_find_unit.
inline constexpr size_t WSTR_LINE_MAX = 512;

// Units before the terminator (0 for a null string).
size_t wstr_len(const uint16_t* s);
// Copies src with its terminator; returns the position just past the copied
// terminator in dst.
uint16_t* wstr_copy(uint16_t* dst, const uint16_t* src);
// Appends src (with its terminator) at the end of the string in dst, which
// must have room for it.
void wstr_append(uint16_t* dst, const uint16_t* src);
// Copies the units from first up to (not including) end, then a 0 unit; returns
// the position of that terminator.
uint16_t* wstr_copy_range(uint16_t* dst, const uint16_t* first, const uint16_t* end);
// Unit-by-unit comparison as unsigned 16-bit values: a's unit minus b's at the
// first difference, 0 when both end together.
int wstr_compare(const uint16_t* a, const uint16_t* b);
// wstr_compare over the first count units; when either string is shorter than
// count units, the full wstr_compare.
int wstr_ncompare(const uint16_t* a, const uint16_t* b, size_t count);
// Comparison with letters folded to lower case, over the shorter length; when
// those units are equal, length of a minus length of b.
int wstr_compare_nocase(const uint16_t* a, const uint16_t* b);
// First occurrence of unit among the first WSTR_LINE_MAX units; null when the
// terminator or the end of that reach comes first. A search for 0 finds the
// terminator.
const uint16_t* wstr_find_unit(const uint16_t* s, uint16_t unit);
// Copies the next line of src into dst and returns where the following line
// starts: the position after a line feed (10) found among the first
// WSTR_LINE_MAX units, else the terminator's position. A line longer than
// WSTR_LINE_MAX units is cut there and the rest returned as the next line, so
// dst must hold WSTR_LINE_MAX + 1 units. Returns null without writing when src is
// empty (or null).
const uint16_t* wstr_next_line(uint16_t* dst, const uint16_t* src);
// Last occurrence of unit (a search for 0 finds the terminator); null when absent.
const uint16_t* wstr_last_unit(const uint16_t* s, uint16_t unit);
// Occurrences of unit before the terminator.
size_t wstr_count_unit(const uint16_t* s, uint16_t unit);
