#include "media/subtitle/xsub.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

struct xsub_state_t {
  uint8_t* packet = nullptr;
  uint8_t* ring = nullptr;
  uint8_t* field = nullptr;
  uint8_t* index = nullptr;
  int width = 0, height = 0;
  uint32_t rd = 0, wr = 0, used = 0;
  int start = -1, end = -1;
  int pw = 0, ph = 0;
  uint32_t palette[4] = {};
  uint8_t shown = 0;
};
xsub_state_t X;
std::atomic<int> g_visible{1};

void ring_copy_out(uint8_t* dst, uint32_t n) {
  if (n == 0) return;
  uint32_t first = XSUB_RING - X.rd < n ? XSUB_RING - X.rd : n;
  std::memcpy(dst, X.ring + X.rd, first);
  if (n > first) std::memcpy(dst + first, X.ring, n - first);
  X.rd = (X.rd + n) % XSUB_RING;
  X.used -= n;
}

void ring_skip(uint32_t n) {
  X.rd = (X.rd + n) % XSUB_RING;
  X.used -= n;
}

void ring_copy_in(const uint8_t* src, uint32_t n) {
  if (n == 0) return;
  uint32_t first = XSUB_RING - X.wr < n ? XSUB_RING - X.wr : n;
  std::memcpy(X.ring + X.wr, src, first);
  if (n > first) std::memcpy(X.ring, src + first, n - first);
  X.wr = (X.wr + n) % XSUB_RING;
  X.used += n;
}

// Set at start-up, read by the engine thread.
std::atomic<xsub_renderer_t> g_renderer{nullptr};

int draw(bool show) {
  xsub_renderer_t renderer = g_renderer.load();
  if (!renderer) return 0;
  return renderer(X.index, X.pw, X.ph, X.palette, show ? 1 : 0);
}

// [HH:MM:SS.mmm-...]: the time at offset at; -1 when a digit is not one
// (any other byte would push the time far past an int's range).
int packet_time(const uint8_t* p, int at) {
  static const int kDigits[9] = {0, 1, 3, 4, 6, 7, 9, 10, 11};
  int d[9];
  for (int i = 0; i < 9; ++i) {
    uint8_t c = p[at + kDigits[i]];
    if (c < '0' || c > '9') return -1;
    d[i] = c - '0';
  }
  return ((d[0] * 10 + d[1]) * 3600 + (d[2] * 10 + d[3]) * 60 + d[4] * 10 + d[5]) * 1000 + d[6] * 100 + d[7] * 10 +
         d[8];
}

void set_pixel(int row, int col, int value) {
  size_t p = static_cast<size_t>(row) * X.pw + col;
  int shift = 6 - 2 * static_cast<int>(p % 4);
  X.field[p / 4] = static_cast<uint8_t>((X.field[p / 4] & ~(3 << shift)) | ((value & 3) << shift));
}

// One field of run-length data into rows first, first + 2, ...
void decode_field(const uint8_t* data, uint32_t len, int first) {
  uint64_t np = 0, nibbles = uint64_t{len} * 2;
  auto nibble = [&]() -> int {
    int v = 0;
    if (np < nibbles) v = (np & 1) ? (data[np / 2] & 0x0F) : (data[np / 2] >> 4);
    ++np;
    return v;
  };
  for (int row = first; row < X.ph; row += 2) {
    int x = 0;
    while (x < X.pw) {
      // Codes of 4, 8, 12 or 16 bits: each further nibble only while the
      // value so far stays below 4, 16 and 64 in turn.
      int v = nibble();
      if (v < 4) {
        v = v << 4 | nibble();
        if (v < 16) {
          v = v << 4 | nibble();
          if (v < 64) v = v << 4 | nibble();
        }
      }
      int run = v >> 2, value = v & 3;
      if (run == 0 || run > X.pw - x) run = X.pw - x;  // a run past the row ends with it
      for (int i = 0; i < run; ++i) set_pixel(row, x + i, value);
      x += run;
    }
    if (np & 1) ++np;  // each row starts on a whole byte
  }
}

// Decodes the packet in the buffer; false for a packet that is dropped.
bool decode(uint32_t size) {
  const uint8_t* p = X.packet;
  if (size < XSUB_HEADER) return false;
  int start = packet_time(p, 1), end = packet_time(p, 14);
  if (start < 0 || end < 0) return false;
  int w = p[27] | (p[28] << 8), h = p[29] | (p[30] << 8);
  uint32_t first_len = p[39] | (p[40] << 8);
  if (w <= 0 || h <= 0 || w > X.width || h > X.height) return false;
  if (first_len > size - XSUB_HEADER) return false;  // the first field runs past the packet
  X.pw = w;
  X.ph = h;
  X.palette[0] = 0;
  for (int i = 0; i < 3; ++i) {
    uint32_t r = p[44 + 3 * i], g = p[45 + 3 * i], b = p[46 + 3 * i];
    uint32_t c = (r << 24) | (g << 16) | (b << 8);
    X.palette[i + 1] = (c == 0 ? 0x06060600u : c) | 0xFF;
  }
  std::memset(X.field, 0, static_cast<size_t>(X.width) * X.height / 4 + 1);
  std::memset(X.index, 0, static_cast<size_t>(X.width) * X.height);
  decode_field(p + XSUB_HEADER, first_len, 0);
  decode_field(p + XSUB_HEADER + first_len, size - XSUB_HEADER - first_len, 1);
  for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) X.index[i] = (X.field[i / 4] >> (6 - 2 * (i % 4))) & 3;
  X.start = start;
  X.end = end;
  return true;
}

// The next chunk of the ring into the packet buffer; false when none is left.
bool take_next() {
  while (X.used >= 4) {
    uint8_t l[4];
    ring_copy_out(l, 4);
    uint32_t n = static_cast<uint32_t>(l[0] | (l[1] << 8) | (l[2] << 16) | (uint32_t{l[3]} << 24));
    if (n > X.used) {  // cannot happen for chunks pushed here; the ring is emptied
      X.rd = X.wr = X.used = 0;
      return false;
    }
    if (n > XSUB_PACKET || n < XSUB_HEADER) {
      ring_skip(n);  // too large or too small for a packet: dropped
      continue;
    }
    ring_copy_out(X.packet, n);
    if (decode(n)) return true;
  }
  return false;
}

}  // namespace

int xsub_alloc(int width, int spare, int height) {
  (void)spare;
  xsub_free();
  if (width <= 0 || height <= 0) return -1;
  X.width = width;
  X.height = height;
  X.packet = static_cast<uint8_t*>(std::calloc(1, XSUB_PACKET));
  X.ring = static_cast<uint8_t*>(std::calloc(1, XSUB_RING));
  X.field = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(width) * height / 4 + 1));
  X.index = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(width) * height));
  if (!X.packet || !X.ring || !X.field || !X.index) {
    xsub_free();
    return -1;
  }
  X.rd = X.wr = X.used = 0;
  X.start = X.end = -1;
  X.shown = 0;
  return 0;
}

int xsub_ring_has_room(uint32_t n) {
  if (!X.ring) return -1;
  return uint64_t{X.used} + n + 4 <= XSUB_RING ? 1 : -1;
}

int xsub_push_chunk(const uint8_t* data, uint32_t size) {
  // A chunk that does not fit would overwrite chunks not yet decoded.
  if (!X.ring || xsub_ring_has_room(size) != 1) return -1;
  uint8_t l[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                  static_cast<uint8_t>(size >> 24)};
  ring_copy_in(l, 4);
  ring_copy_in(data, size);
  return 0;
}

int xsub_update(int t) {
  if (!X.ring) return -1;
  if (X.end == -1) {
    if (!take_next()) return -1;
  }
  if (X.start == -1 && t >= X.end) {
    X.shown = 0;
    std::memset(X.index, 0, static_cast<size_t>(X.pw) * X.ph);
    draw(false);
    X.end = -1;
  } else if (X.start != -1 && t >= X.start) {
    bool visible = g_visible.load() != 0;
    X.shown = visible ? 1 : 0;
    draw(visible);
    X.start = -1;
  }
  return 0;
}

int xsub_reset() {
  X.rd = X.wr = X.used = 0;
  X.start = X.end = -1;
  if (!X.shown) return -1;
  X.shown = 0;
  return draw(false);
}

void xsub_set_visible(int on) {
  g_visible.store(on ? 1 : 0);
  if (!on && X.shown && X.index) draw(false);
}

void xsub_free() {
  if (X.shown && X.index) draw(false);
  std::free(X.packet);
  std::free(X.ring);
  std::free(X.field);
  std::free(X.index);
  X = xsub_state_t{};
}

void xsub_set_renderer(xsub_renderer_t draw) { g_renderer.store(draw); }

xsub_view_t xsub_view() {
  xsub_view_t v{X.start, X.end, X.pw, X.ph, X.index, {X.palette[0], X.palette[1], X.palette[2], X.palette[3]}, X.shown};
  return v;
}
