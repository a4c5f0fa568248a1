// Demodulator control: interface check, initialisation, lock and signal
// figures, output paths, buffers and interrupts.
#include <cmath>
#include <cstdio>

#include "broadcast/driver/kvusb.hpp"
#include "broadcast/driver/pn3030.hpp"
#include "broadcast/driver/rf_tuner.hpp"

namespace {

// Controls the demodulator through byte registers on numbered pages, so a register number means
// something only together with the selected page. Operations that touch the chip hold the
// recursive link lock across the page select and the accesses after it: another thread cannot
// change the page in between, and one operation may call another. The selected page outlives a
// call, and SETUP_MSC1_MEM depends on that. Paths, buffers and interrupts are set on page 2, the
// reset and signal measures on page 0. Between calls, only the last SNR and the sync-loss count
// are kept here.
constexpr uint8_t A = PN3030_ADDR;
using lock_t = std::lock_guard<std::recursive_mutex>;

// Page 2 registers.
enum : uint8_t {
  R_INT_SETUP = 0x1C, R_PATH_MSC1 = 0x67, R_PATH_STREAM2 = 0x68, R_PATH_AUDIO = 0x69,
  R_PKT1_ADDR = 0x6A, R_PKT1_SUB = 0x6B, R_PKT2_ADDR = 0x6C, R_PKT2_SUB = 0x6D,
  R_INT_CTRL0 = 0xA0, R_INT_CTRL1 = 0xA1, R_INT_STATUS = 0xA3,
  R_MSC1_START_HI = 0xA4, R_MSC1_CTRL = 0xA5, R_OUT_SEL = 0xB0, R_FIC_CTRL = 0xB1, R_PAD_CTRL = 0xB3,
  R_PAD_LEN = 0xB4, R_INT_CFG = 0xB9, R_MSC1_START_LO = 0xD0, R_LOCK = 0xD5, R_STATE = 0xD6,
  R_MSC1_SIZE_HI = 0xD9, R_MSC1_SIZE_LO = 0xDA,
};
// Burst reads go through this one port, and the selected page decides which buffer answers;
// GET_PAD uses page 6.
constexpr uint8_t R_PORT = 0x10;
constexpr uint8_t ACK = 0x88;

float g_last_snr = 0.0f;
// Counts OFDM_STAT calls that found no lock and state 2. A call that finds lock leaves the count
// as it is; an unlocked call in another state clears it.
uint8_t g_sync_loss = 0;

int w(uint8_t reg, uint8_t v) { return PN3030_Byte_Write(A, reg, v); }

// 0x80, 0x04, then the last value, to a buffer's control register.
int buffer_sequence(uint8_t reg, uint8_t last) {
  int r = w(reg, 0x80);
  if (r >= 0) r = w(reg, 0x04);
  if (r >= 0) r = w(reg, last);
  return r;
}

}  // namespace

void pn3030_reset_state() {
  g_last_snr = 0.0f;
  g_sync_loss = 0;
}

int pn3030_check_interface() {
  lock_t g(pn3030_link_lock());
  uint8_t id = 0, test = 0;
  // The register must read back the chip's own address, 0x68. The write and read-back of 3 below
  // then shows that writes arrive too.
  if (PN3030_Byte_Read(A, 0x01, &id) < 0 || id != PN3030_ADDR) return -1;
  if (w(0x05, 3) < 0) return -1;
  kvusb_delay_ms(1);
  if (PN3030_Byte_Read(A, 0x05, &test) < 0 || test != 3) return -1;
  return 0;
}

// Results of the single table writes are dropped; a negative return comes from a page select.
int INIT_PN3030(int type) {
  struct tv_t { uint8_t v06, v33, v42, v43, v6f, vaf; };
  static const tv_t kTypes[4] = {
      {0x70, 0x20, 0x00, 0x40, 0x00, 0x0B},
      {0x10, 0x22, 0x90, 0x1A, 0x03, 0x08},
      {0x70, 0x22, 0x00, 0x40, 0x00, 0x0B},
      {0x10, 0x20, 0x00, 0x40, 0x03, 0x08},
  };
  lock_t g(pn3030_link_lock());
  // Only types 0 to 3 have values; any other number gets those of type 1, the
  // tuner fitted, instead of a read past the table.
  const tv_t& t = kTypes[(type >= 0 && type <= 3) ? type : 1];
  int r = PN3030_Reg_Page_Sel(0);
  if (r < 0) return r;
  // The rows are a sequence, not a set: 0x03 is written as 0x80 and later as 0x00, with 0x06 and
  // 0x09 set in between, so sorting or merging rows changes what the chip sees.
  const uint8_t page0[][2] = {
      {0x03, 0x80}, {0x06, t.v06}, {0x09, 0x60}, {0x03, 0x00}, {0x10, 0x4A}, {0x12, 0x0D}, {0x16, 0x6B},
      {0x19, 0x44}, {0x1A, 0x02}, {0x1E, 0x64}, {0x1F, 0x64}, {0x25, 0x09}, {0x33, t.v33}, {0x42, t.v42},
      {0x43, t.v43}, {0x53, 0x17}, {0x55, 0x00}, {0x56, 0x01}, {0x6B, 0x2D}, {0x6F, t.v6f}, {0x73, 0x0C},
      {0x8B, 0x37}, {0xAF, t.vaf}, {0xD0, 0x0F}, {0x91, 0x07}, {0x92, 0x37}, {0x93, 0x1E}, {0x98, 0x5D},
      {0x99, 0x53}, {0x9A, 0x4D}, {0x9B, 0x43}, {0x9C, 0x3D}, {0x9D, 0x33}, {0x9E, 0x2D}, {0xC8, 0x60},
      {0xC9, 0x30}, {0xCA, 0x20}, {0xCB, 0x50}, {0xCC, 0x07}, {0xCD, 0x41},
  };
  for (auto& p : page0) w(p[0], p[1]);
  if ((r = PN3030_Reg_Page_Sel(1)) < 0) return r;
  w(0x12, 0x09);
  w(0x14, 0xF6);
  PN3030_Reg_Page_Sel(2);
  const uint8_t page2[][2] = {{0x20, 0x00}, {0x22, 0x0A}, {0x25, 0x17}, {0x26, 0x7C},
                              {0x59, 0x01}, {0xF5, 0x07}, {0x08, 0x67}};
  for (auto& p : page2) w(p[0], p[1]);
  // Register 0x10 is the control register only on page 0. The 0xCB completes the pair begun by
  // 0x4A in the page 0 table, the same pair SOFT_RESET writes, so the settings go in between the
  // two.
  if ((r = PN3030_Reg_Page_Sel(0)) < 0) return r;
  w(0x10, 0xCB);
  return 0;
}

int pn3030_control_bits(int a, int b, int c, int d, int e) {
  lock_t g(pn3030_link_lock());
  // 0xCE leaves bits 0, 4 and 5 free for a, b and c. With a = 1, b = 0, c = 1 the byte is 0xEF.
  // Only the lowest bit of each argument counts.
  int r = w(0x0E, static_cast<uint8_t>((a & 1) | (b & 1) << 4 | (c & 1) << 5 | 0xCE));
  if (r < 0) return r;
  return w(0x0F, static_cast<uint8_t>((d & 1) | (e & 1) << 1 | 0x0C));
}

int SOFT_RESET() {
  lock_t g(pn3030_link_lock());
  std::printf("##### SOFT_RESET #####\r\n");
  PN3030_Reg_Page_Sel(0);
  w(0x10, 0x4A);
  w(0x10, 0xCB);
  return 0;
}

// Returns 0 once three polls have found lock with the expected fields. Success takes at least 3 x
// 35 = 105 ms of waiting, and ten unlocked polls wait 500 ms before the -1.
int OFDM_LOCK_STAT() {
  lock_t g(pn3030_link_lock());
  int good = 0;
  for (int poll = 0; poll < 10; ++poll) {
    uint8_t s = 0, st = 0, r17 = 0, r71 = 0;
    PN3030_Reg_Page_Sel(2);
    PN3030_Byte_Read(A, R_LOCK, &s);
    PN3030_Byte_Read(A, R_STATE, &st);
    PN3030_Reg_Page_Sel(0);
    PN3030_Byte_Read(A, 0x17, &r17);
    PN3030_Byte_Read(A, 0x71, &r71);
    // 0xFF has the lock bit set too, so it must be sorted out before that bit is tested.
    if (s == 0xFF) continue;
    if (!(s & 1)) {
      kvusb_delay_ms(50);
    } else if ((r17 & 0x1F) == 7 && (r71 & 0x1F) == 3 && (st & 0xF) == 6) {
      kvusb_delay_ms(35);
      if (++good == 3) return 0;
    } else {
      // Lock with other field values starts the count again, while an unlocked poll only waits and
      // keeps it.
      good = 0;
    }
  }
  return -1;
}

// Asks for the lock bit alone, once, and waits at most 50 ms in total.
int pn3030_ofdm_lock_quick() {
  lock_t g(pn3030_link_lock());
  for (int poll = 0; poll < 5; ++poll) {
    uint8_t s = 0;
    PN3030_Reg_Page_Sel(2);
    PN3030_Byte_Read(A, R_LOCK, &s);
    if (s != 0xFF && (s & 1)) return 0;
    if (s != 0xFF) kvusb_delay_ms(10);
  }
  return -1;
}

int ALL_LOCK_STAT(uint8_t* agc, uint8_t* coarse, uint8_t* time, uint8_t* ofdm) {
  lock_t g(pn3030_link_lock());
  uint8_t s = 0, st = 0;
  int r = PN3030_Reg_Page_Sel(2);
  if (r >= 0) r = PN3030_Byte_Read(A, R_LOCK, &s);
  if (r >= 0) r = PN3030_Byte_Read(A, R_STATE, &st);
  // The outputs are written only when all accesses worked. A return of 0 means the flags were
  // read, not that they are set.
  if (r < 0) return r;
  *agc = (st >> 6) & 1;
  *coarse = (st >> 4) & 1;
  *time = (st >> 5) & 1;
  *ofdm = s & 1;
  return 0;
}

float pn3030_snr_db(int n, float last) {
  // The last figure already has the 1.56 taken off, so it goes back unchanged.
  if (n == 0) return last;
  if (n <= 14) return static_cast<float>(35.0 - 1.56);
  if (n <= 160) {
    double l = std::log10(static_cast<double>(n));
    // For n = 100 this is 100 / (10 - 4) - 5 = 11.67, and 10.11 after the 1.56. The divisor stays
    // above zero from 15 to 160; the fixed ends are 33.44 and 5.44 dB.
    auto v = static_cast<float>(100.0 / (std::sqrt(static_cast<double>(n)) - l * l) - 5.0);
    return static_cast<float>(v - 1.56);
  }
  return static_cast<float>(7.0 - 1.56);
}

// Returns 0 with lock and -1 without. A failed access also returns a negative value and leaves the
// outputs not yet reached untouched.
int OFDM_STAT(uint8_t* sync, int* stat, uint8_t* flag3, int* snr_n, int* snr3, float* snr_db) {
  lock_t g(pn3030_link_lock());
  uint8_t lo = 0, hi = 0;
  int r = PN3030_Reg_Page_Sel(0);
  if (r < 0) return r;
  if ((r = PN3030_Field_Write(A, 0x1C, 0x10, 0x10)) < 0) return r;
  if ((r = PN3030_Byte_Read(A, 0x26, &lo)) < 0 || (r = PN3030_Byte_Read(A, 0x27, &hi)) < 0) return r;
  *stat = ((hi & 0xF) << 8) + lo;
  if ((r = PN3030_Field_Write(A, 0x82, 0x01, 0x01)) < 0) return r;
  if ((r = PN3030_Byte_Read(A, 0x7E, &lo)) < 0 || (r = PN3030_Byte_Read(A, 0x7F, &hi)) < 0) return r;
  int n = ((hi & 0x1F) << 8) + lo;
  *snr_n = n;
  // A measure of 0 repeats the previous SNR, though snr_n still reports the 0. The tripled figure
  // drops the fraction first: 33.44 gives 33 x 3 = 99, not 100.
  g_last_snr = pn3030_snr_db(n, g_last_snr);
  *snr_db = g_last_snr;
  *snr3 = 3 * static_cast<int>(g_last_snr);
  uint8_t s = 0, st = 0;
  if ((r = PN3030_Reg_Page_Sel(2)) < 0) return r;
  if ((r = PN3030_Byte_Read(A, R_LOCK, &s)) < 0 || (r = PN3030_Byte_Read(A, R_STATE, &st)) < 0) return r;
  *sync = static_cast<uint8_t>((s & 6) >> 1);
  *flag3 = (s >> 3) & 1;
  if (s & 1) return 0;
  if ((st & 0xF) == 2) {
    // Testing for equality fires the reset as the count reaches 5, not on each call that follows.
    if (++g_sync_loss == 5) SOFT_RESET();
  } else {
    g_sync_loss = 0;
  }
  return -1;
}

// Small gain words and large ones with a high LNA step use AGC tables; the rest use a linear
// formula. Both tables must stay in falling order because the first threshold reached wins. With
// gain 0, lna 2 and agc 405 the row 400 gives 13 - 2 = 11 dBm.
float pn3030_level_dbm(int lna, unsigned gain, int agc) {
  unsigned v = gain & 0x1FF;
  int f14 = (gain >> 14) & 1, f15 = (gain >> 15) & 1;
  if (v <= 11 && lna <= 12) {
    static const int kLow[][2] = {{600, 15}, {450, 14}, {400, 13}, {370, 12}, {350, 11}, {330, 10},
                                  {310, 9}, {290, 8}, {275, 7}, {260, 6}, {0, 5}};
    // An AGC value above the table (1023) counts as the top range.
    for (auto& k : kLow)
      if (agc >= k[0]) return static_cast<float>(k[1] - lna);
  } else if (v > 380 && lna > 9) {
    static const int kHigh[][2] = {{405, -51}, {385, -52}, {355, -53}, {345, -54}, {325, -55}, {315, -56}, {305, -57},
                                   {295, -58}, {275, -59}, {265, -60}, {255, -61}, {235, -62}, {0, -63}};
    // For example, gain word 400, lna 10 and agc 300 match the row 295: -58 - 30 = -88 dBm.
    for (auto& k : kHigh)
      if (agc >= k[0]) return static_cast<float>(k[1] - 3 * lna);
  }
  // A word of 100 with bit 14 set gives -13.3 - 22 - 3 = -38.3 dBm.
  return static_cast<float>(-0.133 * v - 22.0 * f14 - 13.0 * f15 - 3.0);
}

int pn3030_rf_level(int type, float* dbm, int* percent) {
  lock_t g(pn3030_link_lock());
  uint16_t gain = 0;
  uint8_t lna = 0, lo = 0, hi = 0;
  int r = rf_tuner_gain_read(type, &gain, &lna);
  if (r < 0) return r;
  // The tuner read goes through the I2C master and leaves page 2 selected, so page 0 has to be
  // chosen after it.
  PN3030_Reg_Page_Sel(0);
  PN3030_Field_Write(A, 0x53, 0x80, 0x80);
  PN3030_Byte_Read(A, 0x66, &lo);
  PN3030_Byte_Read(A, 0x67, &hi);
  // Ten bits: 100 in the high register and 1 in the low one make 401.
  int agc = (hi << 2) | (lo & 3);
  // The percentage puts -120 dBm at 0 and +10 dBm at 100, so -55 dBm is 50. It is not clamped.
  float level = pn3030_level_dbm(lna, gain, agc);
  *dbm = level;
  *percent = static_cast<int>((level + 120.0) / 130.0 * 100.0);
  return 0;
}

namespace {

int path_write(uint8_t reg, int subch, int enable) {
  int r = PN3030_Reg_Page_Sel(2);
  if (r < 0) return r;
  // Bit 7 enables the path: sub-channel 5 is written as 0x85, or 0x05 when disabled. Page 2 stays
  // selected for the caller's next write.
  return w(reg, static_cast<uint8_t>((enable ? 0x80 : 0) | (subch & 0x7F)));
}

}  // namespace

int SET_PATH_DMB_MSC1(int subch, int enable) {
  lock_t g(pn3030_link_lock());
  std::printf("### SET_PATH_DMB_MSC1(%d, %d) ###\r\n", subch, enable);
  int r = path_write(R_PATH_MSC1, subch, enable);
  if (r < 0) return r;
  return w(R_OUT_SEL, 0x21);
}

int SET_PATH_DMB_STREAM2(int subch, int enable) {
  lock_t g(pn3030_link_lock());
  return path_write(R_PATH_STREAM2, subch, enable);
}

int SET_PATH_DAB_AUDIO(int subch) {
  lock_t g(pn3030_link_lock());
  path_write(R_PATH_AUDIO, subch, 1);
  // SET_PATH_DMB_MSC1 writes 0x21 to this same register, so the later of the two calls decides its
  // value.
  w(R_OUT_SEL, 0x20);
  return 0;
}

namespace {

int packet_path(uint8_t addr_reg, uint8_t sub_reg, int subch, uint16_t addr) {
  lock_t g(pn3030_link_lock());
  PN3030_Reg_Page_Sel(2);
  // Sub-channel 5 with address 0x2A3 is written as 0xA3 here and 0x16 below; GET_PATHS shifts that
  // 0x16 right by two to get 5 back.
  w(addr_reg, static_cast<uint8_t>(addr & 0xFF));
  // A packet address has 10 bits: only bits 8-9 go beside the sub-channel, so
  // an address out of range cannot spill into the sub-channel field.
  w(sub_reg, static_cast<uint8_t>(((subch & 0x3F) << 2) | ((addr >> 8) & 3)));
  return 0;
}

}  // namespace

int SET_PATH_PACKET1(int subch, uint16_t addr) { return packet_path(R_PKT1_ADDR, R_PKT1_SUB, subch, addr); }
int SET_PATH_PACKET2(int subch, uint16_t addr) { return packet_path(R_PKT2_ADDR, R_PKT2_SUB, subch, addr); }

// Reports the sub-channel numbers without the enable bit, so a disabled path still shows its
// number. Nothing is stored unless all four reads succeed.
int GET_PATHS(int* msc1, int* stream2, int* packet1, int* packet2) {
  lock_t g(pn3030_link_lock());
  uint8_t v[4] = {};
  int r = PN3030_Reg_Page_Sel(2);
  if (r < 0) return r;
  const uint8_t regs[4] = {R_PATH_MSC1, R_PATH_STREAM2, R_PKT1_SUB, R_PKT2_SUB};
  for (int i = 0; i < 4; ++i)
    if ((r = PN3030_Byte_Read(A, regs[i], &v[i])) < 0) return r;
  *msc1 = v[0] & 0x7F;
  *stream2 = v[1] & 0x7F;
  *packet1 = v[2] >> 2;
  *packet2 = v[3] >> 2;
  return 0;
}

int SETUP_INTERRUPT() {
  lock_t g(pn3030_link_lock());
  int r = PN3030_Reg_Page_Sel(2);
  if (r >= 0) r = w(R_INT_SETUP, 0x0F);
  if (r >= 0) r = w(R_INT_CFG, 0x30);
  return r;
}

// Clearing a bit unmasks it. A kind without a case returns 0 before any access, and so does not
// select page 2 either.
int pn3030_int_unmask(int kind) {
  lock_t g(pn3030_link_lock());
  uint8_t bits;
  switch (kind) {
    case 0: bits = 0x1C; break;
    case 1: bits = 0xE0; break;
    case 3: bits = 0x01; break;
    case 5: bits = 0x02; break;
    default: return 0;
  }
  int r = PN3030_Reg_Page_Sel(2);
  if (r < 0) return r;
  for (uint8_t reg : {R_INT_CTRL0, R_INT_CTRL1}) {
    uint8_t v = 0;
    // Read, clear, write back: the bits of the other kinds keep their state.
    if ((r = PN3030_Byte_Read(A, reg, &v)) < 0) return r;
    if ((r = w(reg, static_cast<uint8_t>(v & ~bits))) < 0) return r;
  }
  return 0;
}

int SETUP_MSC1_MEM(uint16_t start, uint16_t size) {
  lock_t g(pn3030_link_lock());
  std::printf("### SETUP_MSC1_MEM(%d, %d) ###\r\n", start, size);
  // No page select: the caller has page 2 selected (the interrupt unmask
  // before it leaves it there).
  int r = w(R_MSC1_START_HI, static_cast<uint8_t>(start >> 4));
  if (r >= 0) r = w(R_MSC1_START_LO, static_cast<uint8_t>(start & 0xF));
  if (r >= 0) r = w(R_MSC1_SIZE_HI, static_cast<uint8_t>(size >> 4));
  if (r >= 0) r = w(R_MSC1_SIZE_LO, static_cast<uint8_t>(size & 0xF));
  if (r >= 0) r = buffer_sequence(R_MSC1_CTRL, 0x0A);
  return r;
}

int INT_INIT_DMB() {
  lock_t g(pn3030_link_lock());
  // Must come before the buffer set-up, which relies on the page 2 this selects.
  int r = pn3030_int_unmask(1);
  if (r < 0) return r;
  r = SETUP_MSC1_MEM(512, 512);
  return r < 0 ? r : 0;
}

int pn3030_fic_buffer_reset() {
  lock_t g(pn3030_link_lock());
  int r = PN3030_Reg_Page_Sel(2);
  if (r < 0) return r;
  return buffer_sequence(R_FIC_CTRL, 0x0A);
}

int pn3030_pad_buffer_on() {
  lock_t g(pn3030_link_lock());
  int r = PN3030_Reg_Page_Sel(2);
  if (r < 0) return r;
  return buffer_sequence(R_PAD_CTRL, 0x0A);
}

// Returns 1 with a block in buf, or 0 with buf and len untouched when none is pending. The length
// is a byte from the chip, so buf needs room for 255.
int GET_PAD(uint8_t* buf, int* len) {
  lock_t g(pn3030_link_lock());
  uint8_t st = 0, n = 0;
  PN3030_Reg_Page_Sel(2);
  PN3030_Byte_Read(A, R_INT_STATUS, &st);
  if (!(st & 0x02)) return 0;
  PN3030_Byte_Read(A, R_PAD_LEN, &n);
  *len = n;
  PN3030_Reg_Page_Sel(6);
  PN3030_Burst_Read(A, R_PORT, buf, n);
  // The control register is on page 2, so the page goes back before the block is acknowledged.
  PN3030_Reg_Page_Sel(2);
  w(R_PAD_CTRL, ACK);
  return 1;
}
