// Demodulator register access over the USB tuner link.
#include <cstdio>
#include <cstring>

#include "broadcast/driver/kvusb.hpp"
#include "broadcast/driver/pn3030.hpp"

namespace {

// Reads and writes demodulator registers and switches the transport stream over the USB link, in
// one of two protocols chosen by the link mode. Mode 1 sends five-byte commands to node 1; mode 2
// sends eight-byte setup packets to node 0 and has them executed by a control request. In other
// modes, including the initial 0, the accesses return -1 without sending anything, so the mode
// must be set first. One recursive lock keeps the steps of an exchange together, and a negative
// result means failure.
constexpr int kCtrlNode = 0;
constexpr int kCmdNode = 1;
constexpr int kStreamNode = 2;
constexpr uint8_t kPageReg = 0x04;
constexpr int kBurstMax = 512;

enum : uint8_t { RT_OUT = 0x40, RT_IN = 0xC0 };
enum : uint8_t { VREQ_TS_START = 0xB0, VREQ_TS_STOP = 0xB1, VREQ_WRITE = 0xB6, VREQ_READ = 0xB7, VREQ_BURST = 0xB8 };
enum : uint8_t { CMD_WRITE = 0x00, CMD_READ = 0x01, CMD_BURST = 0x03, CMD_TS_START = 0x04, CMD_TS_STOP = 0x05 };

uint16_t g_link_mode = 0;

// Multi-byte fields go low byte first whatever the host's byte order: a length of 0x0102 is stored
// as 0x02, 0x01.
void setup_packet(uint8_t* p, uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t length) {
  p[0] = type;
  p[1] = req;
  p[2] = static_cast<uint8_t>(value & 0xFF);
  p[3] = static_cast<uint8_t>(value >> 8);
  p[4] = static_cast<uint8_t>(index & 0xFF);
  p[5] = static_cast<uint8_t>(index >> 8);
  p[6] = static_cast<uint8_t>(length & 0xFF);
  p[7] = static_cast<uint8_t>(length >> 8);
}

// Link mode 2: a setup packet and its execution; the write's result unless the
// transfer itself failed.
int control_out(uint8_t req, uint16_t value, uint16_t index) {
  uint8_t p[8];
  setup_packet(p, RT_OUT, req, value, index, 0);
  int w = kvusb_write(kCtrlNode, p, sizeof p);
  if (w < 0) return w;
  int x = kvusb_ctrl_exec(0);
  return x < 0 ? x : w;
}

int command(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
  const uint8_t p[5] = {b0, b1, b2, b3, b4};
  return kvusb_write(kCmdNode, p, sizeof p);
}

}  // namespace

// Zeroed whenever the stream is started or stopped, even if the link mode then refuses the
// request.
int pn3030_ts_fill = 0;

void pn3030_set_link_mode(uint16_t mode) { g_link_mode = mode; }
uint16_t pn3030_link_mode() { return g_link_mode; }

// Recursive because a field write holds it while calling the byte read and byte write, which lock
// it again. The mutex is never deleted, so it stays valid for threads still running while static
// objects are destroyed at exit.
std::recursive_mutex& pn3030_link_lock() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

int PN3030_Byte_Write(uint8_t chip, uint8_t reg, uint8_t value) {
  std::lock_guard<std::recursive_mutex> g(pn3030_link_lock());
  if (g_link_mode == 1) {
    int r = command(CMD_WRITE, chip, reg, value, 0x00);
    if (r < 0) std::printf("err: PN3030_Byte_Write(0x%02x, 0x%02x, 0x%02x)\r\n", chip, reg, value);
    return r;
  }
  // The register number travels in the packet's value field and the new byte in its index field,
  // so no data follows. Writing 0x02 to register 0x04 sends 40 B6 04 00 02 00 00 00; `chip` is not
  // sent in this mode.
  if (g_link_mode == 2) return control_out(VREQ_WRITE, reg, value);
  return -1;
}

int PN3030_Byte_Read(uint8_t chip, uint8_t reg, uint8_t* value) {
  std::lock_guard<std::recursive_mutex> g(pn3030_link_lock());
  if (g_link_mode == 1) {
    int r = command(CMD_READ, chip, reg, 0xFF, 0xFF);
    if (r < 0) {
      std::printf("err1: PN3030_Byte_Read(0x%02x, 0x%02x, ...)\r\n", chip, reg);
      return r;
    }
    // The answer comes back on the node that took the command, so the lock must span both steps or
    // another thread could collect it.
    r = kvusb_read(kCmdNode, value, 1);
    if (r < 0) std::printf("err2: PN3030_Byte_Read(0x%02x, 0x%02x, 0x%02x)\r\n", chip, reg, *value);
    return r;
  }
  if (g_link_mode == 2) {
    uint8_t p[8];
    setup_packet(p, RT_IN, VREQ_READ, reg, 0, 1);
    int w = kvusb_write(kCtrlNode, p, sizeof p);
    // Without its setup packet the byte read would be whatever the node held
    // last, taken as the register's value: a failed setup write is the result.
    int r = w < 0 ? w : kvusb_read(kCtrlNode, value, 1);
    kvusb_ctrl_exec(1);
    if (r < 0) std::printf("err: PN3030_Byte_Read(0x%02x, 0x%02x, 0x%02x)\r\n", chip, reg, *value);
    return r;
  }
  return -1;
}

int PN3030_Field_Write(uint8_t chip, uint8_t reg, uint8_t mask, uint8_t value) {
  std::lock_guard<std::recursive_mutex> g(pn3030_link_lock());
  uint8_t old = 0;
  int r = PN3030_Byte_Read(chip, reg, &old);
  // `value` must already be shifted into place and lie within `mask`, because it is ORed in
  // unmasked. Old 0xA5 with mask 0x0F and value 0x03 becomes 0xA3. The lock held since the read
  // keeps another thread's change to the other bits from being lost.
  if (r >= 0) r = PN3030_Byte_Write(chip, reg, static_cast<uint8_t>((old & ~mask) | value));
  if (r < 0) std::printf("err: PN3030_Field_Write(0x%02x, 0x%02x, 0x%02x 0x%02x)\r\n", chip, reg, mask, value);
  return r;
}

// The lock covers just this one write. A caller whose next access depends on the page should hold
// pn3030_link_lock() across both, or another thread may select a different page in between.
int PN3030_Reg_Page_Sel(uint8_t page) {
  int r = PN3030_Byte_Write(PN3030_ADDR, kPageReg, page);
  if (r < 0) std::printf("err: PN3030_Reg_Page_Sel(0x%02x)\r\n", page);
  return r;
}

int PN3030_Burst_Read(uint8_t chip, uint8_t reg, uint8_t* buf, uint16_t len) {
  std::lock_guard<std::recursive_mutex> g(pn3030_link_lock());
  if (g_link_mode == 1) {
    // Here the length goes high byte first, unlike in a setup packet: 0x0180 is sent as 0x01,
    // 0x80.
    int r = command(CMD_BURST, chip, reg, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF));
    if (r < 0) {
      std::printf("err: PN3030_Burst_Read(0x%02x, 0x%02x, .., 0x%04x)\r\n", chip, reg, len);
      return r;
    }
    // The data comes through a local buffer of one stream block; a longer
    // request is cut to it.
    uint8_t local[kBurstMax];
    int n = len > kBurstMax ? kBurstMax : len;
    r = kvusb_read(kStreamNode, local, n);
    if (r < 0) {
      std::printf("err: PN3030_Burst_Read(0x%02x, 0x%02x, .., 0x%04x)\r\n", chip, reg, len);
      return 0;
    }
    // A short read copies just the bytes that arrived; the rest of `buf` keeps its old contents.
    std::memcpy(buf, local, static_cast<size_t>(r < n ? r : n));
    std::printf("PN3030_Burst_Read(0x%02x, 0x%02x, 0x%02x, %d)\r\n", chip, reg, n > 0 ? local[0] : 0, len);
    return 0;
  }
  if (g_link_mode == 2) {
    uint8_t p[8];
    setup_packet(p, RT_OUT, VREQ_BURST, reg, len, 0);
    // Each step only after the one before it went through (as for a byte read).
    int r = kvusb_write(kCtrlNode, p, sizeof p);
    if (r >= 0) r = kvusb_ctrl_exec(0);
    // In this mode the data arrives on the command node and goes straight into `buf`, which must
    // hold the full `len` bytes; the result is the read's own.
    if (r >= 0) r = kvusb_read(kCmdNode, buf, len);
    if (r < 0) std::printf("err: PN3030_Burst_Read(0x%02x, 0x%02x, .., 0x%04x)\r\n", chip, reg, len);
    return r;
  }
  return -1;
}

namespace {

int ts_mode(bool start) {
  std::lock_guard<std::recursive_mutex> g(pn3030_link_lock());
  std::puts(start ? "### USB_TS_Mode_START ###\r" : "### USB_TS_Mode_STOP ###\r");
  pn3030_ts_fill = 0;
  int r;
  if (g_link_mode == 1) r = command(start ? CMD_TS_START : CMD_TS_STOP, 0, 0, 0, 0);
  else if (g_link_mode == 2) r = control_out(start ? VREQ_TS_START : VREQ_TS_STOP, 0, 0);
  else return -1;
  if (r < 0) std::puts(start ? "err: USB_TS_Mode_START()\r" : "err: USB_TS_Mode_STOP()\r");
  return r;
}

}  // namespace

int USB_TS_Mode_START() { return ts_mode(true); }
int USB_TS_Mode_STOP() { return ts_mode(false); }
