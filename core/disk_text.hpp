// Text helpers of the disk modules: UTF-8 <-> UCS-2LE conversion of names and
// paths, each one charset_convert (core/charset.hpp); the UCS-2 string
// routines themselves are core/wstr.
#pragma once
#include <cstddef>
#include <cstdint>

// Converts UTF-8 text (len bytes, a terminator inside it ends it) to UCS-2 units.
// Writes at most out_units units including a 0 terminator. Returns the number of
// units written without the terminator, or -1 for malformed UTF-8, a character
// outside the basic plane, or text that does not fit.
int disk_utf8_to_ucs2(const char* in, size_t len, uint16_t* out, size_t out_units);
// Converts a 0-terminated UCS-2 text to UTF-8 into out_size bytes (terminator
// included). Returns the bytes written without the terminator, or -1 for an
// unpaired surrogate or text that does not fit.
int disk_ucs2_to_utf8(const uint16_t* in, char* out, size_t out_size);
