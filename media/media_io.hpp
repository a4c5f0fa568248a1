// Small helpers over the disk file layer for the media parsers and readers.
#pragma once
#include <cstring>
#include <cstddef>
#include <cstdint>

// Reads exactly n bytes (looping over short reads); false when fewer came.
bool mio_read(int slot, void* buf, size_t n);
// Reads up to n bytes; the number read (0 at the end or on failure).
size_t mio_read_some(int slot, void* buf, size_t n);
// Seeks like lseek (0 set, 1 current, 2 end); the new offset or -1. Offsets that
// do not fit the layer's 32-bit offsets fail.
int64_t mio_seek(int slot, int64_t offset, int whence);
// Skips n bytes from the current position; false when the seek failed.
bool mio_skip(int slot, int64_t n);
// The current offset, or -1.
int64_t mio_tell(int slot);
// The file size (a seek to the end), the position restored; -1 on failure.
int64_t mio_size(int slot);

// Big- and little-endian fields.
inline uint32_t mio_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t mio_be24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
inline uint16_t mio_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t mio_le32(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
inline uint16_t mio_le16(const uint8_t* p) { return static_cast<uint16_t>((p[1] << 8) | p[0]); }
inline uint64_t mio_le64(const uint8_t* p) { return (uint64_t{mio_le32(p + 4)} << 32) | mio_le32(p); }
// The format tag of a wave format block of `size` bytes. Encoders write
// multichannel sound (and sometimes plain stereo) in the extensible form: tag
// 0xFFFE, with the real tag in the first two bytes of the sub-format at 24.
// The containers here use 0xFFFE as their own "no sound" mark, so the block's
// word taken as it stands makes such a film play silent and such a WAV
// unplayable; the sub-format's tag is what the sound is.
inline uint16_t mio_wave_tag(const uint8_t* fmt, uint64_t size) {
  // The sub-formats that carry a plain tag share the rest of their GUID.
  static const uint8_t kBase[12] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38};
  uint16_t tag = size >= 2 ? mio_le16(fmt) : 0;
  if (tag == 0xFFFE && size >= 40 && mio_le16(fmt + 16) >= 22 && std::memcmp(fmt + 26, kBase, 12) == 0 &&
      fmt[38] == 0x9B && fmt[39] == 0x71)
    tag = mio_le16(fmt + 24);
  return tag;
}
// A 28-bit size of four 7-bit bytes, most significant first.
inline uint32_t mio_syncsafe(const uint8_t* p) {
  return (uint32_t{p[0] & 0x7Fu} << 21) | (uint32_t{p[1] & 0x7Fu} << 14) | (uint32_t{p[2] & 0x7Fu} << 7) |
         (p[3] & 0x7Fu);
}

// Four bytes equal to a four-character code, ignoring ASCII case.
inline bool mio_same_nocase(const uint8_t* a, const char* b) {
  for (int i = 0; i < 4; ++i) {
    uint8_t x = a[i], y = static_cast<uint8_t>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}
