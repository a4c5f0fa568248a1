#include "core/disk_text.hpp"

int disk_utf8_to_ucs2(const char* in, size_t len, uint16_t* out, size_t out_units) {
  if (!in || !out || out_units == 0) return -1;
  const auto* s = reinterpret_cast<const unsigned char*>(in);
  size_t i = 0, n = 0;
  while (i < len && s[i] != 0) {
    uint32_t c = s[i];
    int extra;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else {
      return -1;  // four-byte forms lie outside the basic plane
    }
    for (int k = 1; k <= extra; ++k) {
      if (i + static_cast<size_t>(k) >= len) return -1;
      unsigned char b = s[i + static_cast<size_t>(k)];
      if ((b & 0xC0) != 0x80) return -1;
      c = (c << 6) | (b & 0x3F);
    }
    if ((extra == 1 && c < 0x80) || (extra == 2 && c < 0x800)) return -1;  // overlong
    if (c >= 0xD800 && c <= 0xDFFF) return -1;
    if (n + 1 >= out_units) return -1;
    out[n++] = static_cast<uint16_t>(c);
    i += static_cast<size_t>(extra) + 1;
  }
  out[n] = 0;
  return static_cast<int>(n);
}

int disk_ucs2_to_utf8(const uint16_t* in, char* out, size_t out_size) {
  if (!in || !out || out_size == 0) return -1;
  size_t n = 0;
  for (const uint16_t* p = in; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDFFF) return -1;
    unsigned char buf[3];
    size_t k;
    if (c < 0x80) {
      buf[0] = static_cast<unsigned char>(c);
      k = 1;
    } else if (c < 0x800) {
      buf[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      buf[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      k = 2;
    } else {
      buf[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      buf[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      buf[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      k = 3;
    }
    if (n + k >= out_size) return -1;
    for (size_t j = 0; j < k; ++j) out[n++] = static_cast<char>(buf[j]);
  }
  out[n] = 0;
  return static_cast<int>(n);
}
