// Demodulator operations that the player itself does not call: gain settings,
// synchroniser and debug figures, the other buffers and their tests.
#include <cstdio>
#include <cstring>

#include "broadcast/driver/fic_api.hpp"
#include "broadcast/driver/kvusb.hpp"
#include "broadcast/driver/pn3030.hpp"
#include "broadcast/driver/pn3030_offered.hpp"
#include "broadcast/driver/rf_tuner.hpp"

namespace {

// Exercises parts of the demodulator for bring-up and tests: tuning, gain, synchroniser figures
// and the data buffers. The buffer readers share one pattern: see a status bit on page 2, select
// the buffer's own page, burst-read its port, and where the block is acknowledged return to page 2
// for that write. The two buffer set-up functions select no page themselves, so their caller must
// have page 2 selected. Many link results are dropped here, so a return of 0 often means only that
// the steps were run.
constexpr uint8_t A = PN3030_ADDR;
using lock_t = std::lock_guard<std::recursive_mutex>;
constexpr uint8_t R_INT_STATUS = 0xA3, R_INT_STATUS2 = 0xC3, R_PORT = 0x10, ACK = 0x88;
constexpr int kBlock = 512;
constexpr int kIrqPolls = 100;

int w(uint8_t reg, uint8_t v) { return PN3030_Byte_Write(A, reg, v); }
// The result of the read is dropped; the caller gets 0 when the read stores nothing.
uint8_t rd(uint8_t reg) {
  uint8_t v = 0;
  PN3030_Byte_Read(A, reg, &v);
  return v;
}
// High byte first: the two reads are made in register order.
uint16_t rd16(uint8_t hi_reg) {
  const uint8_t hi = rd(hi_reg);
  const uint8_t lo = rd(static_cast<uint8_t>(hi_reg + 1));
  return static_cast<uint16_t>(hi << 8 | lo);
}

// The start and size registers, then the control sequence, in whatever page
// the caller left selected.
int buffer_setup(uint8_t start_hi, uint8_t start_lo, uint8_t size_hi, uint8_t size_lo, uint8_t ctrl, int shift,
                 uint16_t start, uint16_t size, uint8_t last) {
  // Low bits kept apart from the high byte: with shift 2 the mask is 3 and a start of 1001 splits
  // into 250 and 1. Shift 2 reaches 1023, shift 1 reaches 511.
  const uint8_t mask = static_cast<uint8_t>((1 << shift) - 1);
  int r = w(start_hi, static_cast<uint8_t>(start >> shift));
  if (r >= 0) r = w(start_lo, static_cast<uint8_t>(start & mask));
  if (r >= 0) r = w(size_hi, static_cast<uint8_t>(size >> shift));
  if (r >= 0) r = w(size_lo, static_cast<uint8_t>(size & mask));
  if (r >= 0) r = w(ctrl, 0x80);
  if (r >= 0) r = w(ctrl, 0x04);
  if (r >= 0) r = w(ctrl, last);
  return r;
}

// Polls the interrupt status for a bit, 1 ms apart; false after the polls.
bool wait_irq(uint8_t bit, int polls) {
  for (int i = 0; i < polls; ++i) {
    // Selecting the page in each round also means that page 2 is selected when this returns true.
    PN3030_Reg_Page_Sel(2);
    if (rd(R_INT_STATUS) & bit) return true;
    kvusb_delay_ms(1);
  }
  return false;
}

}  // namespace

// The tuner's result is dropped, so an unknown type returns 0 as well.
int pn3030_tune(int type, float mhz) {
  INIT_TUNER(type, mhz);
  return 0;
}

int pn3030_mode_byte(int flag) { return w(0x05, flag ? 0x13 : 0x03); }

int pn3030_wake(int flag, int type) {
  lock_t g(pn3030_link_lock());
  if (flag) {
    w(0x05, 0x23);
  } else {
    // The check itself writes 3 to register 0x05, replacing a 0x23 left by a call with the flag
    // set; the full initialisation follows.
    pn3030_check_interface();
    INIT_PN3030(type);
  }
  return 0;
}

int pn3030_retune_reacquire(int type, float mhz) {
  lock_t g(pn3030_link_lock());
  PN3030_Reg_Page_Sel(0);
  w(0x10, 0x4A);
  INIT_TUNER(type, mhz);
  w(0x10, 0xCB);
  PN3030_Reg_Page_Sel(0);
  PN3030_Field_Write(A, 0xCD, 0x80, 0x80);
  w(0xCD, 0xD1);
  // There is no delay between polls, so the wait lasts only as long as 22 register reads.
  for (int i = 0; i < 22; ++i) {
    uint8_t s = rd(0xCE);
    if (s == 1) return 0;
    if (s == 3) return 1;
  }
  return -1;  // the state never settled
}

int pn3030_gain_pair(uint8_t value) {
  lock_t g(pn3030_link_lock());
  PN3030_Reg_Page_Sel(1);
  w(0x15, value);
  return w(0x17, value);
}

int pn3030_gain_field(int index, uint8_t value) {
  lock_t g(pn3030_link_lock());
  PN3030_Reg_Page_Sel(1);
  // Index in the top three bits, value in the low five: index 4 with value 9 is 0x89. A value
  // above 31 loses its high bits.
  return w(0x1A, static_cast<uint8_t>((index & 7) << 5 | (value & 0x1F)));
}

int pn3030_gain_fields_43(uint8_t v4, uint8_t v3) {
  pn3030_gain_field(4, v4);
  return pn3030_gain_field(3, v3);
}

int pn3030_gain_fields_01(uint8_t v0, uint8_t v1) {
  pn3030_gain_field(0, v0);
  return pn3030_gain_field(1, v1);
}

// The 16-bit figures are divided by 2 to the power 20, so they stay below 0.0625; 0x8000 gives
// 0.03125.
int pn3030_sync_figures1(uint8_t* b29, float* f1, float* f2, float* f3) {
  lock_t g(pn3030_link_lock());
  PN3030_Reg_Page_Sel(2);
  *b29 = rd(0x29);
  *f1 = static_cast<float>(rd16(0x2F) / 1048576.0);
  *f2 = static_cast<float>(rd16(0x32) / 1048576.0);
  *f3 = static_cast<float>(rd16(0x2D) / 1048576.0);
  return 0;
}

// The two fractions have different scales: f1 is divided by 2 to the power 20, f2 by 65535, so
// that 0xFFFF gives exactly 1.
int pn3030_sync_figures2(uint8_t* bit3, uint8_t* b5b, float* f1, float* f2, uint16_t* v) {
  lock_t g(pn3030_link_lock());
  PN3030_Reg_Page_Sel(2);
  *bit3 = (rd(0x55) >> 3) & 1;
  *b5b = rd(0x5B);
  *f1 = static_cast<float>(rd16(0x5D) / 1048576.0);
  *f2 = static_cast<float>(rd16(0x60) / 65535.0);
  *v = rd16(0x62);
  return 0;
}

int pn3030_debug_capture(uint8_t selector, int out[4]) {
  lock_t g(pn3030_link_lock());
  PN3030_Reg_Page_Sel(0);
  w(0x9F, selector);
  // Register 0x90 is held at 1 around the four reads. These are 0xA1 to 0xA4 on page 0, not the
  // interrupt and buffer registers with those numbers on page 2.
  w(0x90, 1);
  for (int i = 0; i < 4; ++i) out[i] = rd(static_cast<uint8_t>(0xA1 + i));
  w(0x90, 0);
  return 0;
}

int SETUP_MSC2_MEM(uint16_t start, uint16_t size) {
  lock_t g(pn3030_link_lock());
  // This is the output select register that SET_PATH_DMB_MSC1 and SET_PATH_DAB_AUDIO also write,
  // so their choice is replaced.
  int r = w(0xB0, 0x10);
  if (r < 0) return r;
  return buffer_setup(0xA9, 0xD1, 0xDB, 0xDC, 0xAA, 2, start, size, 0x1A);
}

int SETUP_THIRD_MEM(uint16_t start, uint16_t size) {
  lock_t g(pn3030_link_lock());
  return buffer_setup(0xC4, 0xD2, 0xDD, 0xDE, 0xC5, 1, start, size, 0x2A);
}

int pn3030_small_buffer_on() {
  lock_t g(pn3030_link_lock());
  int r = PN3030_Reg_Page_Sel(2);
  if (r >= 0) r = w(0xCA, 0x40);
  if (r >= 0) r = w(0xCB, 0x80);
  if (r >= 0) r = w(0xCB, 0x04);
  if (r >= 0) r = w(0xCB, 0x0A);
  return r;
}

// Serves what is pending in one pass and returns 0 even if nothing was. buf must hold 512 bytes.
int pn3030_interrupt_service(uint8_t* buf) {
  lock_t g(pn3030_link_lock());
  PN3030_Reg_Page_Sel(2);
  uint8_t st = rd(R_INT_STATUS), st2 = rd(R_INT_STATUS2);
  if (st & 0x08) {
    // On overflow the block is neither read nor acknowledged, and the other sources are not looked
    // at in this pass.
    if (st & 0xC0) {
      std::printf("MSC1 BUFFER OVERFLOW\n");
      return -1;
    }
    PN3030_Reg_Page_Sel(8);
    PN3030_Burst_Read(A, R_PORT, buf, kBlock);
    PN3030_Reg_Page_Sel(2);
    w(0xA5, ACK);
  }
  if (st & 0x04) PN3030_Reg_Page_Sel(7);
  if (st2 & 0x08) PN3030_Reg_Page_Sel(9);
  if (st & 0x02) {
    int len = 0;
    // GET_PAD selects its pages itself, so it works whichever page the lines above left.
    GET_PAD(buf, &len);
  }
  return 0;
}

int pn3030_fic_read_strict(uint8_t* buf, int mode) {
  lock_t g(pn3030_link_lock());
  static const int kFibs[4] = {12, 3, 4, 6};
  PN3030_Reg_Page_Sel(2);
  for (int i = 0; i < kIrqPolls; ++i) {
    if (rd(R_INT_STATUS) & 1) {
      // Checked before the burst reads, so a refused frame leaves buf untouched.
      if (rd(0xD7) != 0 || rd(0xD8) != 0) return -1;
      int fibs = kFibs[(mode >= 0 && mode <= 3) ? mode : 0];
      // The 12-FIB frame lies in two pages of 180 bytes, so buf needs 360 bytes. A mode outside 0
      // to 3 is read this way too.
      if (fibs == 12) {
        PN3030_Reg_Page_Sel(4);
        PN3030_Burst_Read(A, R_PORT, buf, 180);
        PN3030_Reg_Page_Sel(5);
        PN3030_Burst_Read(A, R_PORT, buf + 180, 180);
      } else {
        PN3030_Reg_Page_Sel(4);
        PN3030_Burst_Read(A, R_PORT, buf, static_cast<uint16_t>(fibs * FIC_FIB_BYTES));
      }
      PN3030_Reg_Page_Sel(2);
      w(0xB1, ACK);
      return 0;
    }
    // With 100 polls the wait for a frame ends after about 400 ms.
    kvusb_delay_ms(4);
  }
  return -1;
}

// Passes when 500 blocks in a row arrive, 256,000 bytes in all; their content is not examined.
int pn3030_msc1_soak() {
  lock_t g(pn3030_link_lock());
  uint8_t buf[kBlock];
  SETUP_MSC1_MEM(512, 512);
  for (int i = 0; i < 500; ++i) {
    // A buffer that never fills ends the test instead of hanging it.
    if (!wait_irq(0x08, kIrqPolls)) return -1;
    PN3030_Reg_Page_Sel(8);
    PN3030_Burst_Read(A, R_PORT, buf, kBlock);
    PN3030_Reg_Page_Sel(2);
    w(0xA5, ACK);
  }
  return 0;
}

int pn3030_small_buffer_read(uint8_t* buf128) {
  lock_t g(pn3030_link_lock());
  pn3030_small_buffer_on();
  // On a timeout buf128 stays untouched. Each call sets the buffer up again first.
  if (!wait_irq(0x02, kIrqPolls)) return -1;
  PN3030_Reg_Page_Sel(16);
  PN3030_Burst_Read(A, R_PORT, buf128, 128);
  return 0;
}

int pn3030_msc2_capture(int subch, uint8_t* capture, int* captured) {
  lock_t g(pn3030_link_lock());
  PN3030_Reg_Page_Sel(2);
  w(0x75, static_cast<uint8_t>(0x80 | (subch & 0x7F)));
  kvusb_delay_ms(500);
  PN3030_Reg_Page_Sel(2);
  int size = rd16(0x76);
  // A size of 800 becomes 400. One of 1200 becomes 600, still too large, and so ends as 512, as
  // does a size of 0.
  if (size > kBlock) size /= 2;
  // The capture buffer holds 1,280 bytes; a block never runs past it.
  if (size <= 0 || size > kBlock) size = kBlock;
  SETUP_MSC2_MEM(0, static_cast<uint16_t>(size));
  *captured = 0;
  // The poll limit ends the loop when blocks stop coming. The return is 0 even then, so captured
  // tells how much arrived.
  for (int i = 0; i < 10000 && *captured < PN3030_MSC2_CAPTURE_BYTES; ++i) {
    PN3030_Reg_Page_Sel(2);
    if (!(rd(R_INT_STATUS) & 0x04)) continue;
    int n = size;
    // With blocks of 512 the third is cut to 256, filling the 1,280 bytes exactly.
    if (*captured + n > PN3030_MSC2_CAPTURE_BYTES) n = PN3030_MSC2_CAPTURE_BYTES - *captured;
    PN3030_Reg_Page_Sel(7);
    PN3030_Burst_Read(A, R_PORT, capture + *captured, static_cast<uint16_t>(n));
    *captured += n;
    PN3030_Reg_Page_Sel(2);
    // The acknowledge value with bit 4 added, just as this buffer's set-up ends in 0x1A where MSC1
    // uses 0x0A.
    w(0xAA, 0x98);
  }
  return 0;
}

int pn3030_spare1() { return 0; }
int pn3030_spare2() { return 0; }
int pn3030_spare3() { return 0; }
