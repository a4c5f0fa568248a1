// Helpers of the PAD module that the frame path does not use: hex dumps, bit
// reversal, CRC engines with their CRC-8 presets, and a small bit reader.
#include <cstddef>
#include <cstdio>

#include "broadcast/pad/pad.hpp"

namespace {

// Offers hex dumps, bit reversal, CRC calculation by table or by bit, and an MSB-first bit reader.
// The CRC-8 functions share one polynomial and a start value of 0xFF and differ in how they take
// the input and whether they complement the result. The unreflected calculations rest on crc_bit,
// also used to fill the tables, so both ways agree for the same parameters. The bit reader keeps
// its position in a pointer plus the bits left in a cached byte.
constexpr uint32_t kCrc8Poly = 0x1D;

// Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t width_mask(int width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

struct crc8_table_t {
  uint32_t v[256];
  crc8_table_t() { pad_crc_make_table(8, kCrc8Poly, false, v); }
};

const uint32_t* crc8_table() {
  // Built on the first call and shared afterwards; the language makes this initialisation
  // thread-safe.
  static const crc8_table_t table;
  return table.v;
}

// One more bit into a CRC register of the given width, MSB first.
uint32_t crc_bit(uint32_t crc, int width, uint32_t poly, uint32_t bit) {
  uint32_t top = (crc >> (width - 1)) & 1u;
  crc = (crc << 1) & width_mask(width);
  return top != bit ? crc ^ poly : crc;
}

// Whole bytes go through the table and the rest bit by bit: 20 bits are two table steps and then
// the top four bits of p[2]. The result is not complemented; the callers do that.
uint8_t crc8_bytes_then_bits(const uint8_t* p, size_t bits) {
  pad_crc_model_t m{8, crc8_table(), 0xFF, 0, 0xFF, false, false};
  uint32_t crc = pad_crc_table(m, p, bits / 8);
  for (size_t i = bits / 8 * 8; i < bits; ++i) crc = crc_bit(crc, 8, kCrc8Poly, (p[i >> 3] >> (7 - (i & 7))) & 1u);
  return static_cast<uint8_t>(crc);
}

}  // namespace

void pad_hex_dump(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) std::printf("0x%02X, ", p[i]);
  std::printf("\n");
}

void pad_hex_dump_reverse(const uint8_t* p, size_t n) {
  for (size_t i = n; i > 0; --i) std::printf("0x%02X, ", p[i - 1]);
  std::printf("\n");
}

// With n of 4, 0011 becomes 1100; bits of v above n are dropped.
uint32_t pad_bit_reverse(uint32_t v, int n) {
  uint32_t r = 0;
  for (int i = 0; i < n && i < 32; ++i) r |= ((v >> i) & 1u) << (n - 1 - i);
  return r;
}

// poly is given in its normal form for reflected tables too, as it is reversed here. For width 8
// and polynomial 0x1D, entry 1 is 0x1D.
void pad_crc_make_table(int width, uint32_t poly, bool reflected, uint32_t table[256]) {
  const uint32_t mask = width_mask(width);
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc;
    if (reflected) {
      uint32_t rpoly = pad_bit_reverse(poly, width);
      crc = b;
      for (int k = 0; k < 8; ++k) crc = crc & 1u ? (crc >> 1) ^ rpoly : crc >> 1;
    } else if (width >= 8) {
      crc = b << (width - 8);
      for (int k = 0; k < 8; ++k) crc = crc_bit(crc, width, poly, 0);
    } else {
      // The register is narrower than a byte, so the byte cannot be preloaded and is fed in bit by
      // bit.
      crc = 0;
      for (int k = 7; k >= 0; --k) crc = crc_bit(crc, width, poly, (b >> k) & 1u);
    }
    table[b] = crc & mask;
  }
}

uint32_t pad_crc_table(const pad_crc_model_t& m, const uint8_t* p, size_t n) {
  const uint32_t wmask = width_mask(m.width);
  uint32_t crc = m.init & wmask;
  if (m.reflect_in) {
    // The reflected loop holds the register reversed, so the start value is reversed as well, and
    // the result is turned back unless reflected output is wanted.
    crc = pad_bit_reverse(crc, m.width);
    for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ m.table[(crc ^ p[i]) & 0xFFu];
    if (!m.reflect_out) crc = pad_bit_reverse(crc, m.width);
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (m.width >= 8) {
        uint32_t idx = ((crc >> (m.width - 8)) ^ p[i]) & 0xFFu;
        crc = ((crc << 8) ^ m.table[idx]) & wmask;
      } else {
        // Moves the narrow register to the top of the byte, where it meets the first bits of the
        // input.
        uint32_t idx = ((crc << (8 - m.width)) ^ p[i]) & 0xFFu;
        crc = m.table[idx] & wmask;
      }
    }
    if (m.reflect_out) crc = pad_bit_reverse(crc, m.width);
  }
  return (crc ^ m.final_xor) & m.mask;
}

uint32_t pad_crc_bitwise(int width, uint32_t poly, uint32_t init, const uint8_t* p, size_t bits) {
  uint32_t crc = init & width_mask(width);
  // Bit 10, for example, is bit 5 of p[1].
  for (size_t i = 0; i < bits; ++i) crc = crc_bit(crc, width, poly, (p[i >> 3] >> (7 - (i & 7))) & 1u);
  return crc;
}

uint8_t pad_crc8_table(const uint8_t* p, size_t n) {
  pad_crc_model_t m{8, crc8_table(), 0xFF, 0xFF, 0xFF, false, false};
  return static_cast<uint8_t>(pad_crc_table(m, p, n));
}

uint8_t pad_crc8_bits(const uint8_t* p, size_t bits) { return static_cast<uint8_t>(~crc8_bytes_then_bits(p, bits)); }

uint8_t pad_crc8_bytes(const uint8_t* p, size_t n) { return static_cast<uint8_t>(~crc8_bytes_then_bits(p, n * 8)); }

// Gives the complement of pad_crc8_bits for the same input. 40 bits are one 32-bit word and then
// eight single bits.
uint8_t pad_crc8_bits32(const uint8_t* p, size_t bits) {
  uint32_t crc = 0xFF;
  size_t i = 0;
  for (; i + 32 <= bits; i += 32) {
    const uint8_t* q = p + i / 8;
    uint32_t word = static_cast<uint32_t>(q[0]) << 24 | static_cast<uint32_t>(q[1]) << 16 |
                    static_cast<uint32_t>(q[2]) << 8 | q[3];
    for (int k = 31; k >= 0; --k) crc = crc_bit(crc, 8, kCrc8Poly, (word >> k) & 1u);
  }
  for (; i < bits; ++i) crc = crc_bit(crc, 8, kCrc8Poly, (p[i >> 3] >> (7 - (i & 7))) & 1u);
  return static_cast<uint8_t>(crc);
}

void pad_bits_init(pad_bits_t* b, const uint8_t* p) {
  b->p = p;
  b->cache = 0;
  b->left = 0;
}

uint32_t pad_bits_read(pad_bits_t* b, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n && i < 32; ++i) {
    // A byte is loaded only when a bit of it is needed, so a read ending on a byte boundary does
    // not touch the next one. The caller has to keep reads within the buffer.
    if (b->left == 0) {
      b->cache = *b->p++;
      b->left = 8;
    }
    --b->left;
    v = v << 1 | ((b->cache >> b->left) & 1u);
  }
  return v;
}

void pad_bits_skip(pad_bits_t* b, size_t n) {
  if (n <= static_cast<size_t>(b->left)) {
    b->left -= static_cast<int>(n);
    return;
  }
  // With 3 bits left, skipping 14 uses those, steps over one byte and loads the next with 5 bits
  // left.
  n -= static_cast<size_t>(b->left);
  b->left = 0;
  b->p += n / 8;
  if (n % 8) {
    b->cache = *b->p++;
    b->left = 8 - static_cast<int>(n % 8);
  }
}

size_t pad_bits_between(const pad_bits_t* earlier, const pad_bits_t* later) {
  // The pointer is already past the cached byte, so the bits left are subtracted: 11 bits after
  // the start, the pointer is 2 bytes on with 5 left, and 16 - 5 is 11.
  auto taken = [](const pad_bits_t* b) { return static_cast<ptrdiff_t>(0) - b->left; };
  ptrdiff_t bits = (later->p - earlier->p) * 8 + taken(later) - taken(earlier);
  return bits > 0 ? static_cast<size_t>(bits) : 0;
}

size_t pad_bits_bytes(const pad_bits_t* b, const uint8_t* start) { return static_cast<size_t>(b->p - start); }
