/*
 * Reads the little-endian header fields byte by byte and refuses the picture at the first claim
 * that its data or the pixel limit cannot bear.
 */
#include "platform/bmp_header.hpp"

namespace {
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
}  // namespace

bool plat_bmp_header_fits(const uint8_t* data, size_t length, uint64_t max_pixels) {
  constexpr size_t kFileHeader = 14, kCoreHeader = 12;
  if (!data || length < kFileHeader + kCoreHeader) return false;
  const uint64_t pixels_at = le32(data + 10), info_size = le32(data + 14);
  if (pixels_at > length || kFileHeader + info_size > length) return false;
  uint64_t w = 0, h = 0;
  if (info_size == kCoreHeader) {
    w = le16(data + 18);
    h = le16(data + 20);
  } else {
    if (length < 26) return false;
    // Held in 64 bits so that a height of -2147483648 can be negated.
    const int64_t sw = int32_t(le32(data + 18)), sh = int32_t(le32(data + 22));  // negative height: top down
    w = sw < 0 ? 0 : uint64_t(sw);
    h = uint64_t(sh < 0 ? -sh : sh);
  }
  // Neither side exceeds 2^31, so the 64-bit product cannot wrap.
  return w > 0 && h > 0 && w * h <= max_pixels;
}
