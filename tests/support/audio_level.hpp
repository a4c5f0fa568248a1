// Levels and likeness of captured audio (interleaved 16-bit stereo) in tests:
// the output stage changes the level of what is played, so a capture is
// compared with its source by level and by shape rather than sample by sample.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_audio {

constexpr double kSilent = -1000.0;

// RMS level in dB against full scale of one channel over a range of frames;
// kSilent when the range is empty or all zero.
inline double level_db(const std::vector<int16_t>& s, int channel, size_t from_frame, size_t frames) {
  double acc = 0;
  size_t n = 0;
  for (size_t i = from_frame; i < from_frame + frames && 2 * i + 1 < s.size(); ++i, ++n) {
    double v = s[2 * i + static_cast<size_t>(channel)];
    acc += v * v;
  }
  if (n == 0 || acc == 0) return kSilent;
  return 20 * std::log10(std::sqrt(acc / static_cast<double>(n)) / 32768.0);
}

// Normalised correlation of the left channels of out (from frame lag) and ref
// (from frame 0) over a number of frames; 0 when either is silent there.
inline double correlation(const std::vector<int16_t>& out, const std::vector<int16_t>& ref, size_t lag,
                          size_t from, size_t frames) {
  double xy = 0, xx = 0, yy = 0;
  for (size_t i = from; i < from + frames; ++i) {
    if (2 * (i + lag) >= out.size() || 2 * i >= ref.size()) break;
    double x = out[2 * (i + lag)], y = ref[2 * i];
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// The first frame of out that is not silent.
inline size_t first_audible(const std::vector<int16_t>& out) {
  size_t first = 0;
  while (2 * first + 1 < out.size() && out[2 * first] == 0 && out[2 * first + 1] == 0) ++first;
  return first;
}

// The frame of out where ref starts (its lag): the first lag, up to the first
// audible frame of out, at which 4096 frames from there correlate above 0.95
// (the start of out may be silent, or a few LSB loud, while a volume fade
// begins); the best lag when none does.
inline size_t start_of(const std::vector<int16_t>& out, const std::vector<int16_t>& ref) {
  size_t first = first_audible(out);
  size_t best = first;
  double best_c = -2;
  for (size_t lag = 0; lag <= first + 256; ++lag) {
    size_t from = first > lag ? first - lag : 0;  // frame of ref heard first
    double c = correlation(out, ref, lag, from, 4096);
    if (c > 0.95) return lag;
    if (c > best_c) {
      best_c = c;
      best = lag;
    }
  }
  return best;
}

// The smallest correlation of out with ref over blocks of frames (ref starting
// at frame lag of out), skipping blocks where ref is silent and the blocks
// before out first reaches -60 dBFS (where a fade-in starts, the rounding to
// whole LSB outweighs the signal); -1 when out ends before ref does.
inline double worst_block_correlation(const std::vector<int16_t>& out, const std::vector<int16_t>& ref, size_t lag,
                                      size_t block) {
  double worst = 1;
  bool heard = false;
  for (size_t from = 0; 2 * (from + block) <= ref.size(); from += block) {
    if (2 * (lag + from + block) > out.size()) return -1;
    heard = heard || level_db(out, 0, lag + from, block) >= -60;
    if (!heard) continue;
    if (level_db(ref, 0, from, block) < -80) continue;
    worst = std::min(worst, correlation(out, ref, lag, from, block));
  }
  return worst;
}

}  // namespace test_audio
