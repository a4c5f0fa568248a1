// RF tuner programming through the demodulator's I2C master (page 2).
#include "broadcast/driver/rf_tuner.hpp"

#include <mutex>

#include "broadcast/driver/kvusb.hpp"
#include "broadcast/driver/pn3030.hpp"

namespace {

using lock_t = std::lock_guard<std::recursive_mutex>;

// Page 2 registers of the I2C master.
enum : uint8_t {
  I_DEV = 0x13, I_REG = 0x14, I_DIR = 0x15, I_MODE = 0x16, I_CFG = 0x18, I_COUNT = 0x19, I_START = 0x1A,
  I_DATA = 0x90,
};
constexpr uint8_t START_WRITE = 0x11, START_READ = 0x35;

struct band_t {
  float lower, upper;
  uint8_t p0, p1, p2;
};
constexpr band_t kBands[] = {
    {170.0f, 171.6f, 2, 3, 1},   {171.6f, 174.8f, 2, 4, 1},   {174.8f, 176.35f, 2, 5, 1},
    {176.35f, 179.85f, 2, 6, 1}, {179.85f, 183.35f, 2, 7, 1}, {183.35f, 188.85f, 2, 8, 1},
    {188.85f, 191.85f, 2, 9, 1}, {191.85f, 195.85f, 2, 10, 1}, {195.85f, 200.85f, 2, 11, 1},
    {200.85f, 205.85f, 2, 12, 1}, {205.85f, 211.85f, 2, 13, 1}, {211.85f, 216.85f, 2, 14, 1},
    {216.85f, 221.85f, 2, 15, 1}, {221.85f, 226.85f, 0, 6, 2},  {226.85f, 231.85f, 0, 7, 2},
    {231.85f, 236.85f, 0, 8, 2},  {236.85f, 240.85f, 0, 9, 2},  {240.85f, 250.85f, 0, 10, 2},
    {250.85f, 254.0f, 0, 11, 2},  {1445.0f, 1460.0f, 1, 1, 3},  {1460.0f, 1495.0f, 1, 2, 3},
};
constexpr int kVhfBands = 19;
constexpr int kAllBands = 21;

constexpr uint8_t kDefaults[68] = {
    0x80, 0x9A, 0x8D, 0xC3, 0x11, 0x03, 0x00, 0x20, 0x40, 0x20, 0x06, 0x05, 0xB0, 0x00, 0x33, 0x90, 0x09,
    0x32, 0x88, 0xFD, 0xF1, 0x2B, 0xFF, 0xB2, 0x94, 0xCE, 0x55, 0x2A, 0x7F, 0x81, 0x7F, 0x81, 0x01, 0xC6,
    0x40, 0x46, 0x7E, 0x13, 0x05, 0x00, 0x02, 0x00, 0x00, 0xE0, 0x80, 0x01, 0xB0, 0x00, 0x08, 0x00, 0x1F,
    0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x21, 0x08,
};

bool g_first_programming = true;  // set at start, never cleared

int vco_mult(int p2) {
  static const int m[4] = {8, 4, 2, 1};
  return p2 >= 0 && p2 < 4 ? m[p2] : 0;
}

int divider_field(int p2) {
  static const int d[4] = {0, 1, 2, 6};
  return p2 >= 0 && p2 < 4 ? d[p2] : 0;
}

void plan_band(rf_pll_t* p, int band) {
  const band_t& b = kBands[band];
  p->band = band;
  p->vco = p->f * static_cast<float>(vco_mult(b.p2));
  p->band_byte = static_cast<uint8_t>(b.p0 << 6 | b.p2 << 4);
  p->tracking = static_cast<uint8_t>(0x80 | b.p1);
  p->divider = static_cast<uint8_t>(divider_field(b.p2) << 3 | (band < kVhfBands ? 0x80 : 0));
  float q = p->vco / 16.384f;
  p->n = static_cast<unsigned>(q);
  p->frac = static_cast<unsigned>((q - static_cast<float>(p->n)) * 1048576.0f);
  p->n_byte = static_cast<uint8_t>(p->n & 0xFF);
  p->divider = static_cast<uint8_t>(p->divider | ((p->n >> 8) & 3));
  p->frac_bytes[0] = static_cast<uint8_t>(p->frac & 0xFF);
  p->frac_bytes[1] = static_cast<uint8_t>((p->frac >> 8) & 0xFF);
  p->frac_bytes[2] = static_cast<uint8_t>(0x20 | ((p->frac >> 16) & 0xF));
}

int write_pll(const rf_pll_t& p) {
  const uint8_t pll[7] = {p.band_byte, 0x09, p.n_byte, p.divider, p.frac_bytes[0], p.frac_bytes[1], p.frac_bytes[2]};
  int r = rf_i2c_write_block(RF_TUNER_ADDR, 0x82, pll, 7);
  kvusb_delay_ms(1);
  return r;
}

void program_type1(float m) {
  if (g_first_programming) {
    static const uint8_t kChunks[5][2] = {{0x73, 15}, {0x82, 15}, {0x91, 15}, {0xA0, 15}, {0xAF, 8}};
    for (auto& ch : kChunks) rf_i2c_write_block(RF_TUNER_ADDR, ch[0], kDefaults + (ch[0] - 0x73), ch[1]);
    uint8_t v = 0, cal = 0;
    rf_i2c_read(RF_TUNER_ADDR, 0x7F, &v);
    rf_i2c_write(RF_TUNER_ADDR, 0x7F, static_cast<uint8_t>((v & 0x3F) | 0x40));
    rf_i2c_read(RF_TUNER_ADDR, 0x68, &cal);
    int wv = cal >> 4;
    if (wv > 13) wv = 13;
    rf_i2c_write(RF_TUNER_ADDR, 0x74, static_cast<uint8_t>(wv << 4 | 0x0A));
    rf_i2c_write(RF_TUNER_ADDR, 0x7F, static_cast<uint8_t>((v & 0x3F) | 0x80));
  }
  rf_pll_t p = rf_tuner_plan(m);
  if (p.band < 0) return;
  rf_i2c_write(RF_TUNER_ADDR, 0x75, p.tracking);
  write_pll(p);
  // Tracking stays within the part of the table the band was found in: a step
  // up from the last VHF band would otherwise land in L-band and program a VCO
  // of f x 1 for a VHF frequency (and a step down from L0 the reverse).
  int lo = p.band < kVhfBands ? 0 : kVhfBands, hi = p.band < kVhfBands ? kVhfBands : kAllBands;
  for (int pass = 0; pass < 15; ++pass) {
    uint8_t t = 0;
    rf_i2c_read(RF_TUNER_ADDR, 0x70, &t);
    t >>= 4;
    if (t >= 4 && t <= 12) break;
    int nb = t < 4 ? p.band - 1 : p.band + 1;
    if (nb < lo || nb >= hi) break;
    int old_p2 = kBands[p.band].p2;
    plan_band(&p, nb);
    rf_i2c_write(RF_TUNER_ADDR, 0x75, p.tracking);
    if (kBands[nb].p2 != old_p2) write_pll(p);
    kvusb_delay_ms(1);
  }
}

// The divider of types 0 and 3; 0 for a frequency no tuner covers. The range
// check keeps a negative or huge frequency out of the float-to-integer
// conversion, whose result would be undefined there.
// The integer part of (m + 38.912) x 62.5. A frequency so far off that no
// integer holds the value (the conversion is undefined there) gives 0.
unsigned type03_divider(float m) {
  const double v = (m + 38.912) * 62.5;
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return static_cast<unsigned>(static_cast<int>(v));
}

void program_type0(float m) {
  unsigned n = type03_divider(m) & 0x7FFF;
  const uint8_t d[12] = {static_cast<uint8_t>((n >> 12) & 7), static_cast<uint8_t>((n >> 6) & 0x3F),
                         static_cast<uint8_t>((n + 1) & 0x3F), 0x53, 0x01, 0x03, 0x80, 0x69, 0x59, 0xC3, 0x0C, 0x66};
  // No register byte: the first data byte takes the register byte's place.
  rf_i2c_write_block(RF_TUNER_ADDR_ALT, d[0], d + 1, 11);
}

void program_type2(float m) {
  double lo2 = 0.0;
  if (m >= 1450.0f && m <= 1492.0f) lo2 = m < 1464.0f ? 1259.84 : m < 1478.0f ? 1261.824 : 1263.808;
  else if (!(m >= 174.0f && m <= 240.0f)) return;
  auto div = static_cast<unsigned>((m - lo2 + 38.912) * 62.5 * 64.0) & 0xFFFFF;  // integer and 6-bit fraction
  uint8_t setup = m < 202.0f ? 0x41 : m < 205.0f ? 0x43 : 0x45;
  const uint8_t d[13] = {static_cast<uint8_t>(div >> 14), static_cast<uint8_t>(div >> 6), static_cast<uint8_t>(div & 0x3F),
                         1, setup, 0x20, 0x0C, 2, 0x80, 0x10, 3, 0x66, 0x00};
  rf_i2c_write_block(RF_TUNER_ADDR_ALT, 0, d, 13);
}

void program_type3(float m) {
  unsigned n = type03_divider(m) & 0x7FFF;
  const uint8_t words[6][3] = {{0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)},
                               {1, 0x80, 0x00}, {2, 0x16, 0x40}, {3, 0x00, 0x80}, {4, 0x0C, 0x20}, {6, 0x40, 0x10}};
  for (auto& wd : words) rf_i2c_write_block(RF_TUNER_ADDR, wd[0], wd + 1, 2);
}

// Page 2 and the device address: the start of every transfer.
int i2c_setup(uint8_t dev) {
  int r = PN3030_Reg_Page_Sel(2);
  if (r >= 0) r = PN3030_Byte_Write(PN3030_ADDR, I_DEV, dev);
  return r;
}

}  // namespace

rf_pll_t rf_tuner_plan(float mhz) {
  rf_pll_t p;
  p.f = static_cast<float>(static_cast<double>(mhz) + 0.85);
  int lo = p.f <= 1000.0f ? 0 : kVhfBands, hi = p.f <= 1000.0f ? kVhfBands : kAllBands;
  for (int b = lo; b < hi; ++b)
    if (kBands[b].lower < p.f && p.f <= kBands[b].upper) {
      plan_band(&p, b);
      break;
    }
  return p;
}

int rf_i2c_write_block(uint8_t dev, uint8_t reg, const uint8_t* data, int count) {
  lock_t g(pn3030_link_lock());
  // The master's data window is 0x90 to 0x9F: the register byte and at most
  // 15 data bytes (the largest write the tuner's programming makes).
  if (count < 1 || count > 15) return -1;
  int r = i2c_setup(dev);
  if (r < 0) return r;
  const uint8_t seq[][2] = {{I_CFG, 0x12}, {I_DIR, 1}, {I_COUNT, static_cast<uint8_t>(count + 1)}, {I_MODE, 0x90},
                            {I_DATA, reg}};
  for (auto& s : seq)
    if ((r = PN3030_Byte_Write(PN3030_ADDR, s[0], s[1])) < 0) return r;
  for (int i = 0; i < count; ++i)
    if ((r = PN3030_Byte_Write(PN3030_ADDR, static_cast<uint8_t>(I_DATA + 1 + i), data[i])) < 0) return r;
  r = PN3030_Byte_Write(PN3030_ADDR, I_START, START_WRITE);
  kvusb_delay_ms(1);
  return r < 0 ? r : 0;
}

int rf_i2c_write(uint8_t dev, uint8_t reg, uint8_t value) {
  rf_i2c_write_block(dev, reg, &value, 1);
  return 0;
}

// A failed set-up write ends the read: reading 0x90 after it would hand back
// whatever an earlier transfer left there as if the tuner had answered.
int rf_i2c_read_block(uint8_t dev, uint8_t reg, uint8_t* buf, int count) {
  lock_t g(pn3030_link_lock());
  if (count < 1 || count > 16) return -1;  // the data window 0x90 to 0x9F
  int r = i2c_setup(dev);
  if (r < 0) return r;
  const uint8_t seq[][2] = {{I_REG, reg}, {I_CFG, 0x12}, {I_DIR, 0}, {I_COUNT, static_cast<uint8_t>(count)},
                            {I_MODE, 0x90}, {I_START, START_READ}};
  for (auto& s : seq)
    if ((r = PN3030_Byte_Write(PN3030_ADDR, s[0], s[1])) < 0) return r;
  kvusb_delay_ms(1);
  if (count == 1) return PN3030_Byte_Read(PN3030_ADDR, I_DATA, buf);
  return PN3030_Burst_Read(PN3030_ADDR, I_DATA, buf, static_cast<uint16_t>(count));
}

int rf_i2c_read(uint8_t dev, uint8_t reg, uint8_t* value) {
  rf_i2c_read_block(dev, reg, value, 1);
  return 0;
}

int INIT_TUNER(int type, float mhz) {
  lock_t g(pn3030_link_lock());
  switch (type) {
    case 0: program_type0(mhz); return 0;
    case 1: program_type1(mhz); return 0;
    case 2: program_type2(mhz); return 0;
    case 3: program_type3(mhz); return 0;
    default: return -1;
  }
}

int rf_tuner_gain_read(int /*type*/, uint16_t* gain, uint8_t* lna) {
  uint8_t b[5] = {};
  int r = rf_i2c_read_block(RF_TUNER_ADDR, 0x6E, b, 5);
  if (r < 0) return r;
  *lna = b[0] & 0x1F;
  *gain = static_cast<uint16_t>(b[4] << 8 | b[3]);
  return 0;
}
