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

// Left channel of interleaved stereo as doubles.
inline std::vector<double> left_channel(const std::vector<int16_t>& v) {
  std::vector<double> out(v.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = v[2 * i];
  return out;
}

// The RMS of what is left of n samples of x (from sample from) after the
// best-aligned stretch of ref, at its best gain, is taken away, relative to
// their own RMS: near 0 when x plays ref at some level, near 1 or above for
// another sound. The lag is searched over all of ref, coarsely then finely.
inline double aligned_residual(const std::vector<double>& x, size_t from, size_t n, const std::vector<double>& ref) {
  if (n == 0 || from + n > x.size() || ref.size() < n) return 1e9;
  auto score = [&](size_t lag) {
    double xy = 0, yy = 0;
    for (size_t i = 0; i < n; i += 4) {
      xy += x[from + i] * ref[lag + i];
      yy += ref[lag + i] * ref[lag + i];
    }
    return yy > 0 ? xy / std::sqrt(yy) : 0;
  };
  size_t best = 0;
  double best_s = -1e300;
  for (size_t lag = 0; lag + n <= ref.size(); lag += 8) {
    double sc = score(lag);
    if (sc > best_s) best_s = sc, best = lag;
  }
  size_t lo = best > 8 ? best - 8 : 0;
  for (size_t lag = lo; lag <= best + 8 && lag + n <= ref.size(); ++lag) {
    double sc = score(lag);
    if (sc > best_s) best_s = sc, best = lag;
  }
  double xy = 0, yy = 0, xx = 0;
  for (size_t i = 0; i < n; ++i) {
    xy += x[from + i] * ref[best + i];
    yy += ref[best + i] * ref[best + i];
    xx += x[from + i] * x[from + i];
  }
  double g = yy > 0 ? xy / yy : 0, err = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = x[from + i] - g * ref[best + i];
    err += d * d;
  }
  return xx > 0 ? std::sqrt(err / xx) : 1e9;
}

// The frequency (Hz) of a clean tone in the left channel of stereo frames
// over a span, by counting its rising zero crossings.
inline double tone_hz(const std::vector<int16_t>& frames, int rate, size_t from, size_t count) {
  int crossings = 0;
  for (size_t i = from + 1; i < from + count && 2 * i + 1 < frames.size(); ++i)
    crossings += frames[2 * (i - 1)] < 0 && frames[2 * i] >= 0;
  return crossings * static_cast<double>(rate) / static_cast<double>(count);
}

}  // namespace test_audio
