// ASF object and type GUIDs: parsed from their text form into the bytes a
// file stores (the first three groups little-endian).
#pragma once
#include <array>
#include <cstdint>

using asf_guid_t = std::array<uint8_t, 16>;

namespace asf_detail {
constexpr uint8_t hex(char c) {
  return static_cast<uint8_t>(c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - 'a' + 10);
}
constexpr uint8_t byte_at(const char* s, int i) { return static_cast<uint8_t>(hex(s[i]) << 4 | hex(s[i + 1])); }
}  // namespace asf_detail

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
constexpr asf_guid_t asf_guid(const char* s) {
  using asf_detail::byte_at;
  return {byte_at(s, 6),  byte_at(s, 4),  byte_at(s, 2),  byte_at(s, 0),  byte_at(s, 11), byte_at(s, 9),
          byte_at(s, 16), byte_at(s, 14), byte_at(s, 19), byte_at(s, 21), byte_at(s, 24), byte_at(s, 26),
          byte_at(s, 28), byte_at(s, 30), byte_at(s, 32), byte_at(s, 34)};
}

// The table, position 1 first.
extern const asf_guid_t asf_guid_table[45];
