/*
 * Turns text of a named encoding into fixed, 0-terminated UCS-2 fields and offers the length,
 * blank and "Unknown" helpers that work on such fields.
 */
#include "media/media_charset.hpp"

#include "core/charset.hpp"

#include <cstring>

const char* media_code_page_name(int code_page) { return charset_code_page_name(code_page); }

size_t media_to_ucs2(const void* in, size_t len, const char* from, uint16_t* field, size_t field_units) {
  if (field_units == 0) return 0;
  std::memset(field, 0, field_units * 2);
  if (!in || len == 0) return 0;
  unsigned char buf[1024];
  // One unit is kept back for the closing 0. The buffer also limits a text to 512 units, however
  // large the field.
  size_t cap = (field_units - 1) * 2;
  if (cap > sizeof(buf)) cap = sizeof(buf);
  size_t got = 0;
  charset_convert_retry(in, len, from, "UCS-2LE", '?', buf, cap, nullptr, &got);
  size_t units = got / 2;
  for (size_t i = 0; i < units; ++i) field[i] = static_cast<uint16_t>(buf[2 * i] | (buf[2 * i + 1] << 8));
  // A text ends at its first 0 unit.
  return media_ucs2_len(field, field_units);
}

size_t media_ucs2_len(const uint16_t* text, size_t max_units) {
  size_t n = 0;
  while (n < max_units && text[n] != 0) ++n;
  return n;
}

void media_ucs2_unknown(uint16_t* field) {
  static const char kUnknown[] = "Unknown";
  // sizeof counts the closing 0, so 8 units are written.
  for (size_t i = 0; i < sizeof(kUnknown); ++i) field[i] = static_cast<uint16_t>(kUnknown[i]);
}

bool media_ucs2_blank(const uint16_t* text, size_t max_units) {
  // An empty text is blank too.
  for (size_t i = 0; i < max_units && text[i] != 0; ++i)
    if (text[i] > 0x20) return false;
  return true;
}
