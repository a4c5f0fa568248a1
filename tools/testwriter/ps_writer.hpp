// Test-side writer of what ffmpeg does not make in MPEG program streams: VCD
// files of 2352-byte CD sectors in a RIFF "CDXA" wrapper, and the
// repeat_first_field bit of film material. Header-only; used by the tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace testwriter {

constexpr size_t CD_SECTOR = 2352;
constexpr size_t CD_FORM2_DATA = 2324;

// Wraps 2324-byte packs (a "-f vcd" stream) into Mode 2 Form 2 sectors after
// empty sectors of channel 0 and a RIFF "CDXA" header.
inline std::vector<uint8_t> wrap_cdxa(const std::vector<uint8_t>& packs, int empty_sectors) {
  size_t sectors = (packs.size() + CD_FORM2_DATA - 1) / CD_FORM2_DATA + static_cast<size_t>(empty_sectors);
  uint32_t data_size = static_cast<uint32_t>(sectors * CD_SECTOR);
  std::vector<uint8_t> out;
  auto le32 = [&](uint32_t x) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  le32(36 + data_size);
  out.insert(out.end(), {'C', 'D', 'X', 'A', 'f', 'm', 't', ' '});
  le32(16);
  for (int i = 0; i < 16; ++i) out.push_back(0);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  le32(data_size);
  for (size_t s = 0; s < sectors; ++s) {
    uint8_t sector[CD_SECTOR] = {};
    std::memset(sector + 1, 0xFF, 10);  // sync: 00, ten FF, 00
    sector[15] = 2;                     // mode 2
    bool empty = static_cast<int>(s) < empty_sectors;
    uint8_t sub[4] = {1, static_cast<uint8_t>(empty ? 0 : 1), static_cast<uint8_t>(empty ? 0x20 : 0x62), 0};
    std::memcpy(sector + 16, sub, 4);
    std::memcpy(sector + 20, sub, 4);
    if (!empty) {
      size_t from = (s - static_cast<size_t>(empty_sectors)) * CD_FORM2_DATA;
      size_t n = packs.size() - from < CD_FORM2_DATA ? packs.size() - from : CD_FORM2_DATA;
      std::memcpy(sector + 24, packs.data() + from, n);
    }
    out.insert(out.end(), sector, sector + CD_SECTOR);
  }
  return out;
}

// Sets repeat_first_field in the picture coding extensions of the first
// pictures (in place: the length of the stream does not change). Returns the
// number of extensions changed.
inline int set_repeat_first_field(std::vector<uint8_t>& stream, int pictures) {
  int done = 0;
  for (size_t i = 0; i + 8 < stream.size() && done < pictures; ++i) {
    if (stream[i] || stream[i + 1] || stream[i + 2] != 1 || stream[i + 3] != 0xB5) continue;
    if ((stream[i + 4] >> 4) != 8) continue;  // picture coding extension
    stream[i + 7] |= 0x02;
    ++done;
  }
  return done;
}

// Gives the sub-streams numbered from in the private stream 1 packets of an
// MPEG-2 program stream the number to (in place). Returns the packets changed.
inline int renumber_private_substream(std::vector<uint8_t>& stream, uint8_t from, uint8_t to) {
  int done = 0;
  for (size_t i = 0; i + 9 < stream.size(); ++i) {
    if (stream[i] || stream[i + 1] || stream[i + 2] != 1 || stream[i + 3] != 0xBD) continue;
    size_t sub = i + 9 + stream[i + 8];  // after the PES header
    if (sub < stream.size() && stream[sub] == from) {
      stream[sub] = to;
      ++done;
    }
  }
  return done;
}

}  // namespace testwriter
