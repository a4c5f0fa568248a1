// Helpers of the document engine tests: the lent memory region, fixtures and their manifests,
// reference pictures, progress recording.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "docview/engine/pagedoc.hpp"

namespace dvt {

// 5,701,632 bytes, what lend() passes on when no size is given.
constexpr size_t kRegionSize = 0x570000;

// One buffer serves the whole test program, and it is neither cleared nor reallocated between
// tests. The 64 bytes of slack let a caller lend slightly more than kRegionSize; a larger size
// would run past the vector.
inline std::vector<unsigned char>& region() {
  static std::vector<unsigned char> r(kRegionSize + 64);
  return r;
}

// Lends the engine a fresh region of the viewer's size (or a smaller one).
inline void lend(size_t size = kRegionSize) {
  // ASSERT_EQ needs a void function and leaves only lend(): the calling test runs on with the
  // failure recorded.
  ASSERT_EQ(pagedoc_set_memory_region(region().data(), size), 1);
}

inline std::string fixture(const std::string& name) { return std::string(TEST_FIXTURES) + "/docview/" + name; }

// A file that cannot be opened gives an empty vector, which read_netpbm() and the fuzzer's split()
// reject by their size checks.
inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string temp_path(const std::string& name) {
  return std::string(TEST_BINARY_DIR) + "/docview_" + name;
}

// Replaces an earlier file of that name. The stream closes on return, so the caller can open the
// path at once.
inline std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string p = temp_path(name);
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

// The writer's manifest: "key values..." lines.
struct manifest_t {
  // A key may occur on several lines; equal keys keep their file order, which rows() relies on.
  std::multimap<std::string, std::vector<std::string>> lines;
  // Suits keys that occur once, since find() may pick any of several equal ones. A missing key or
  // value gives -999999, so the test's comparison fails instead of the lookup throwing.
  long num(const std::string& key, size_t i = 0) const {
    auto it = lines.find(key);
    if (it == lines.end() || it->second.size() <= i) return -999999;
    return std::stol(it->second[i]);
  }
  std::vector<std::vector<long>> rows(const std::string& key) const {
    std::vector<std::vector<long>> out;
    auto range = lines.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      std::vector<long> r;
      // Base 0 follows the prefix: 0x1F reads as 31 and 010 as 8, where num() would read 10.
      for (auto& s : it->second) r.push_back(std::stol(s, nullptr, 0));
      out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> words(const std::string& key) const {
    auto it = lines.find(key);
    return it == lines.end() ? std::vector<std::string>{} : it->second;
  }
};

inline manifest_t manifest(const std::string& name) {
  manifest_t m;
  std::ifstream f(fixture(name));
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ss(line);
    std::string key, w;
    ss >> key;
    std::vector<std::string> vals;
    while (ss >> w) vals.push_back(w);
    // Blank lines leave the key empty and are dropped; a key without values is kept with an empty
    // list.
    if (!key.empty()) m.lines.emplace(key, vals);
  }
  return m;
}

// A picture as 8-bit RGB triples (PBM ink = black).
struct picture_t {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

// Reads P4 and P6 only. Any other kind returns false, though the size fields of pic may already be
// set.
inline bool read_netpbm(const std::string& path, picture_t* pic) {
  std::vector<uint8_t> d = read_file(path);
  if (d.size() < 3 || d[0] != 'P') return false;
  const char kind = static_cast<char>(d[1]);
  size_t pos = 2;
  int fields[3] = {0, 0, 1};
  // P4 has no maximum value in its header. For P6 it is read to get past it but not applied:
  // samples are copied as they are.
  const int need = kind == '4' ? 2 : 3;
  for (int i = 0; i < need; ++i) {
    while (pos < d.size() && (isspace(d[pos]) || d[pos] == '#')) {
      if (d[pos] == '#') while (pos < d.size() && d[pos] != '\n') ++pos;
      else ++pos;
    }
    int v = 0;
    while (pos < d.size() && isdigit(d[pos])) v = v * 10 + (d[pos++] - '0');
    fields[i] = v;
  }
  // Exactly one whitespace byte ends the header; skipping more could swallow pixel bytes that look
  // like whitespace.
  ++pos;
  pic->w = fields[0];
  pic->h = fields[1];
  pic->rgb.assign(static_cast<size_t>(pic->w) * pic->h * 3, 0);
  if (kind == '4') {
    // Rows are padded to whole bytes: 612 pixels take 77.
    const int rb = (pic->w + 7) / 8;
    for (int y = 0; y < pic->h; ++y)
      for (int x = 0; x < pic->w; ++x) {
        // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
        bool ink = (d[pos + static_cast<size_t>(y) * rb + x / 8] >> (7 - x % 8)) & 1;
        uint8_t v = ink ? 0 : 255;
        uint8_t* p = &pic->rgb[(static_cast<size_t>(y) * pic->w + x) * 3];
        p[0] = p[1] = p[2] = v;
      }
    return true;
  }
  if (kind == '6') {
    std::copy(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + pic->rgb.size()), pic->rgb.begin());
    return true;
  }
  return false;
}

// Pixels are 16-bit, low byte first, and rows are row_bytes apart, so the result compares directly
// with rgb565().
inline uint16_t pixel(const pagedoc_bitmap_t* bm, int x, int y) {
  const uint8_t* p = bm->pixels + static_cast<size_t>(y) * bm->row_bytes + x * 2;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Drops the low bits without rounding: (255, 128, 8) gives 0xFC01.
inline uint16_t rgb565(int r, int g, int b) {
  return static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

// Progress values seen by the engine's callback; a cancel query that answers 1 at call n.
struct recorder_t {
  // The callbacks are plain functions without a context argument, so their state sits in statics
  // that outlive a test; reset() clears it.
  static std::vector<int>& seen() { static std::vector<int> v; return v; }
  static int& cancel_at() { static int n = -1; return n; }
  static int& queries() { static int n = 0; return n; }
  static void progress(int v) { seen().push_back(v); }
  // Queries count from 0: with cancel_at() at 2 the third one answers 1 and later ones 0 again.
  // The default -1 matches none.
  static int cancel() { return queries()++ == cancel_at() ? 1 : 0; }
  static void reset(int at = -1) {
    seen().clear();
    cancel_at() = at;
    queries() = 0;
  }
};

// Opens a fixture with the recorder attached; fails the test when it does not open.
inline pagedoc_t* open_fixture(const std::string& name, int cartoon = 0) {
  pagedoc_t* doc = nullptr;
  int r = pagedoc_open(&doc, fixture(name).c_str(), recorder_t::progress, recorder_t::cancel, nullptr, nullptr, cartoon);
  // EXPECT, because ASSERT cannot be used in a function returning a value; callers must check for
  // nullptr themselves.
  EXPECT_GE(r, 0) << name;
  return r >= 0 ? doc : nullptr;
}

}  // namespace dvt
