// Text conversion for the media-information code, through the core's
// charset_convert_retry.
#pragma once
#include <cstddef>
#include <cstdint>

// The iconv names of the text code-page setting, indexed 0..12; nullptr outside.
const char* media_code_page_name(int code_page);

// Converts a text into a 0-terminated UCS-2LE field of field_units units: at most
// field_units - 1 units are written, the rest of the field is zero. Unconvertible
// bytes become '?'. Returns the number of units written.
size_t media_to_ucs2(const void* in, size_t len, const char* from, uint16_t* field, size_t field_units);

// Length in units of a 0-terminated UCS-2 text held in a field of max_units units.
size_t media_ucs2_len(const uint16_t* text, size_t max_units);
// Copies the UCS-2 text "Unknown" (with its 0) into a field of at least 8 units.
void media_ucs2_unknown(uint16_t* field);
// A UCS-2 text is blank when none of its units up to the first 0 is above 0x20.
bool media_ucs2_blank(const uint16_t* text, size_t max_units);
