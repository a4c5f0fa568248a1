// Reading the samples of a 16-bit PCM WAV file in tests (audio captures,
// reference conversions).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace test_wav {

// Samples of a 16-bit PCM WAV file (any chunk layout); empty when it does not read.
inline std::vector<int16_t> read_wav16(const std::string& path, int* rate = nullptr, int* channels = nullptr) {
  std::vector<int16_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t h[12];
  if (fread(h, 1, 12, f) != 12) {
    fclose(f);
    return out;
  }
  for (;;) {
    uint8_t ck[8];
    if (fread(ck, 1, 8, f) != 8) break;
    uint32_t len = ck[4] | ck[5] << 8 | ck[6] << 16 | static_cast<uint32_t>(ck[7]) << 24;
    if (memcmp(ck, "fmt ", 4) == 0) {
      std::vector<uint8_t> b(len);
      if (fread(b.data(), 1, len, f) != len) break;
      if (channels) *channels = b[2] | b[3] << 8;
      if (rate) *rate = static_cast<int>(b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24);
    } else if (memcmp(ck, "data", 4) == 0) {
      out.resize(len / 2);
      size_t n = fread(out.data(), 2, out.size(), f);
      out.resize(n);
      break;
    } else {
      fseek(f, len + (len & 1), SEEK_CUR);
    }
  }
  fclose(f);
  return out;
}

// Raw signed 16-bit little-endian samples (ffmpeg's -f s16le).
inline std::vector<int16_t> read_s16le(const std::string& path) {
  std::vector<int16_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t b[2];
  while (fread(b, 1, 2, f) == 2) out.push_back(static_cast<int16_t>(b[0] | b[1] << 8));
  fclose(f);
  return out;
}

}  // namespace test_wav
