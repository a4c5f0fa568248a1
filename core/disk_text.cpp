#include "core/disk_text.hpp"

#include <cstring>

#include "core/charset.hpp"
#include "core/wstr.hpp"

// Both directions are one charset_convert. Any error it reports counts as a
// failure here, not only a converter that cannot be opened: after an invalid
// or cut-short sequence, or a full buffer, the output holds only the part
// before it and no terminator, and a caller that took it as converted would
// look up, open or classify a name cut at the bad character (or read past the
// text into whatever the buffer held).

int disk_utf8_to_ucs2(const char* in, size_t len, uint16_t* out, size_t out_units) {
  if (!in || !out || out_units == 0) return -1;
  const size_t n = strnlen(in, len);
  size_t written = 0;
  if (charset_convert(in, n, "UTF-8", "UCS-2LE", out, (out_units - 1) * sizeof(uint16_t), nullptr, &written) != 0)
    return -1;
  const size_t units = written / sizeof(uint16_t);
  // The converter drops some characters outside the basic plane (the tag
  // characters U+E0000..U+E007F) instead of refusing them like the others:
  // a name that lost a character would name another file. Each character of
  // well-formed UTF-8 begins with one byte that is not 10xxxxxx.
  size_t characters = 0;
  for (size_t i = 0; i < n; ++i) characters += (static_cast<unsigned char>(in[i]) & 0xC0) != 0x80;
  if (characters != units) return -1;
  out[units] = 0;
  return static_cast<int>(units);
}

int disk_ucs2_to_utf8(const uint16_t* in, char* out, size_t out_size) {
  if (!in || !out || out_size == 0) return -1;
  const size_t units = wstr_len(in);
  size_t written = 0;
  if (charset_convert(in, (units + 1) * sizeof(uint16_t), "UCS-2LE", "UTF-8", out, out_size, nullptr, &written) != 0)
    return -1;
  return static_cast<int>(written) - 1;
}
