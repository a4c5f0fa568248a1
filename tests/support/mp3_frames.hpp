// The MPEG-1 layer III frames of a raw MP3 stream walked header to header:
// every frame must begin where the one before it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mp3_frames {

struct walk_t {
  size_t frames = 0;       // whole frames, one after another from byte 0
  size_t odd_frames = 0;   // of them, frames of an odd length
  size_t end = 0;          // where the last whole frame ends
  long short_by = 0;       // bytes the frame begun at `end` lacks (0: none begun)
  std::string broken;      // why the walk stopped before the data's end, if it did
};

// The length of the MPEG-1 layer III frame whose header is at p, or 0.
inline size_t frame_length(const uint8_t* p) {
  static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kRate[4] = {44100, 48000, 32000, 0};
  if (p[0] != 0xFF || (p[1] & 0xFE) != 0xFA) return 0;  // sync, MPEG-1, layer III
  const int kbps = kKbps[p[2] >> 4], rate = kRate[(p[2] >> 2) & 3];
  if (!kbps || !rate) return 0;
  return static_cast<size_t>(144 * kbps * 1000 / rate + ((p[2] >> 1) & 1));
}

inline walk_t walk(const std::string& data) {
  walk_t w;
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  while (w.end < data.size()) {
    if (data.size() - w.end < 4) {
      w.broken = "a piece of a header at " + std::to_string(w.end);
      break;
    }
    const size_t n = frame_length(p + w.end);
    if (!n) {
      w.broken = "no frame header at " + std::to_string(w.end) + " after " + std::to_string(w.frames) + " frames";
      break;
    }
    if (w.end + n > data.size()) {
      w.short_by = static_cast<long>(w.end + n - data.size());
      break;
    }
    ++w.frames;
    w.odd_frames += n & 1;
    w.end += n;
  }
  return w;
}

}  // namespace mp3_frames
