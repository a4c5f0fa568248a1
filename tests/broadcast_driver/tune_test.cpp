// Tuning: the initialisation writes and the RF tuner's PLL from the chip log,
// lock, the signal figures, the wait callback and a missing tuner.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "broadcast/driver/pn3030.hpp"
#include "broadcast/driver/pn3030_offered.hpp"
#include "broadcast/driver/rf_tuner.hpp"
#include "tuner_fixture.hpp"

using namespace tuner_test;

namespace {

struct write_t {
  int page, reg, value;
  bool operator==(const write_t& o) const { return page == o.page && reg == o.reg && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const write_t& w) {
  return os << "{" << w.page << ", 0x" << std::hex << w.reg << ", 0x" << w.value << std::dec << "}";
}

TEST(RfTunerPlan, BandsAndPll) {
  rf_pll_t p = rf_tuner_plan(181.28f);
  EXPECT_EQ(p.band, 4);
  EXPECT_EQ(p.n, 44u);
  EXPECT_EQ(p.frac, 487936u);
  EXPECT_EQ(p.n_byte, 0x2C);
  EXPECT_EQ(p.divider, 0x88);
  EXPECT_EQ(p.band_byte, 0x90);
  EXPECT_EQ(p.tracking, 0x87);
  EXPECT_EQ(p.frac_bytes[0], 0x00);
  EXPECT_EQ(p.frac_bytes[1], 0x72);
  EXPECT_EQ(p.frac_bytes[2], 0x27);

  p = rf_tuner_plan(1458.0f);
  EXPECT_EQ(p.band, 19);
  EXPECT_EQ(p.n, 89u);
  EXPECT_EQ(p.divider, 0x30);
  EXPECT_EQ(p.band_byte, 0x70);
  EXPECT_EQ(p.tracking, 0x81);

  EXPECT_EQ(rf_tuner_plan(300.0f).band, -1);
}

TEST(SignalFigures, SnrAndLevel) {
  EXPECT_EQ(pn3030_snr_db(0, 0.0f), 0.0f);
  EXPECT_NEAR(pn3030_snr_db(100, 0.0f), 10.11f, 0.005f);
  EXPECT_EQ(pn3030_snr_db(0, 7.5f), 7.5f);
  EXPECT_NEAR(pn3030_snr_db(10, 0.0f), 33.44f, 0.001f);
  EXPECT_NEAR(pn3030_snr_db(500, 0.0f), 5.44f, 0.001f);
  // The figure is stored in single precision first, then 1.56 comes off in
  // double precision: to the last bit (0x417d3e45 and 0x417a1d59).
  EXPECT_EQ(pn3030_snr_db(57, 0.0f), 15.827702522277832f);
  EXPECT_EQ(pn3030_snr_db(58, 0.0f), 15.63216495513916f);
  EXPECT_EQ(pn3030_level_dbm(10, 400, 500), -81.0f);
  EXPECT_EQ(pn3030_level_dbm(3, 5, 610), 12.0f);
  EXPECT_NEAR(pn3030_level_dbm(5, 0xC064, 300), -0.133f * 100 - 22 - 13 - 3, 0.001f);
}

class TuneTest : public TunerTest {};

TEST_F(TuneTest, InitialisationWritesAndPll) {
  plat_kvusb_clear_log();
  testing::internal::CaptureStdout();
  EXPECT_EQ(drv_dmb_tune(181280, 0), 0);
  std::string out = testing::internal::GetCapturedStdout();
  for (const char* banner : {"### drv_dmb_enable_ts(0) ###\r\n", "### USB_TS_Mode_STOP ###\r\n", "### INIT_TUNER ###\r\n",
                             "### INIT_PN3030 ###\r\n", "### OFDM_LOCK_STAT ###\r\n",
                             "### SET_PATH_DMB_MSC1(0, 0) ###\r\n"})
    EXPECT_NE(out.find(banner), std::string::npos) << banner;
  EXPECT_EQ(out.find("UNLOCK"), std::string::npos);
  EXPECT_NEAR(plat_kvusb_tuned_khz(), 181280, 2);

  // The register writes of the chip initialisation: from the reset of register
  // 0x03 to the release of page 0 register 0x10.
  std::vector<write_t> w;
  for (auto& e : plat_kvusb_log())
    if (e.kind == 'R') w.push_back({e.a, e.b, e.c});
  size_t start = 0;
  while (start < w.size() && !(w[start] == write_t{0, 0x03, 0x80})) ++start;
  ASSERT_GT(start, 0u);
  const std::vector<write_t> want = {
      // (a page select is logged in the page it was written in)
      {2, 0x04, 0}, {0, 0x03, 0x80}, {0, 0x06, 0x10}, {0, 0x09, 0x60}, {0, 0x03, 0x00}, {0, 0x10, 0x4A},
      {0, 0x12, 0x0D}, {0, 0x16, 0x6B}, {0, 0x19, 0x44}, {0, 0x1A, 0x02}, {0, 0x1E, 0x64}, {0, 0x1F, 0x64},
      {0, 0x25, 0x09}, {0, 0x33, 0x22}, {0, 0x42, 0x90}, {0, 0x43, 0x1A}, {0, 0x53, 0x17}, {0, 0x55, 0x00},
      {0, 0x56, 0x01}, {0, 0x6B, 0x2D}, {0, 0x6F, 0x03}, {0, 0x73, 0x0C}, {0, 0x8B, 0x37}, {0, 0xAF, 0x08},
      {0, 0xD0, 0x0F}, {0, 0x91, 0x07}, {0, 0x92, 0x37}, {0, 0x93, 0x1E}, {0, 0x98, 0x5D}, {0, 0x99, 0x53},
      {0, 0x9A, 0x4D}, {0, 0x9B, 0x43}, {0, 0x9C, 0x3D}, {0, 0x9D, 0x33}, {0, 0x9E, 0x2D}, {0, 0xC8, 0x60},
      {0, 0xC9, 0x30}, {0, 0xCA, 0x20}, {0, 0xCB, 0x50}, {0, 0xCC, 0x07}, {0, 0xCD, 0x41}, {0, 0x04, 1},
      {1, 0x12, 0x09}, {1, 0x14, 0xF6}, {1, 0x04, 2}, {2, 0x20, 0x00}, {2, 0x22, 0x0A}, {2, 0x25, 0x17},
      {2, 0x26, 0x7C}, {2, 0x59, 0x01}, {2, 0xF5, 0x07}, {2, 0x08, 0x67}, {2, 0x04, 0}, {0, 0x10, 0xCB},
      // control bits (0, 1, 1, 1, 0) once more
      {0, 0x0E, 0xFE}, {0, 0x0F, 0x0D},
  };
  ASSERT_GE(w.size(), start - 1 + want.size());
  std::vector<write_t> got(w.begin() + static_cast<long>(start) - 1, w.begin() + static_cast<long>(start - 1 + want.size()));
  EXPECT_EQ(got, want);

  // The RF tuner: the 68 default bytes from 0x73, and the PLL bytes at 0x82.
  std::vector<int> pll;
  for (auto& e : plat_kvusb_log())
    if (e.kind == 'I' && e.a == 0x61 && e.b >= 0x82 && e.b <= 0x88) pll.push_back(e.c);
  ASSERT_GE(pll.size(), 14u);  // defaults, then the PLL block
  std::vector<int> last(pll.end() - 7, pll.end());
  EXPECT_EQ(last, (std::vector<int>{0x90, 0x09, 0x2C, 0x88, 0x00, 0x72, 0x27}));
  EXPECT_EQ(plat_kvusb_tuner_reg(0x73), 0x80);
  EXPECT_EQ(plat_kvusb_tuner_reg(0xB6), 0x08);
  EXPECT_EQ(plat_kvusb_tuner_reg(0x75), 0x87);
}

TEST_F(TuneTest, SignalStatusOfALockedEnsemble) {
  ASSERT_EQ(drv_dmb_tune(181280, 1), 0);
  int rssi = 0, snr = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(drv_dmb_get_signal_status(&rssi, &snr), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rssi, 8100);
  // 10.1067 dB (about 10.11) in truncated hundredths.
  EXPECT_EQ(snr, 1010);
  EXPECT_NE(out.find("### ALL_LOCK_STAT: AGC=1 Coarse=1 Time=1 OFDM=1 ###\r\n"), std::string::npos);
  EXPECT_NE(out.find("--- OFDM_STAT() = 0 ---\r\n"), std::string::npos);
  float dbm = 0;
  int percent = 0;
  EXPECT_EQ(pn3030_rf_level(1, &dbm, &percent), 0);
  EXPECT_EQ(dbm, -81.0f);
  EXPECT_EQ(percent, 30);
  EXPECT_EQ(drv_dmb_get_signal_status(nullptr, nullptr), 0);
}

TEST_F(TuneTest, NoEnsembleTunesWithoutLockAndFicFails) {
  // Tuning reports success without lock; the FIC then fails.
  testing::internal::CaptureStdout();
  EXPECT_EQ(drv_dmb_tune(175280, 0), 0);
  EXPECT_EQ(drv_dmb_start_fic(collect), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("### fic_api.cpp:"), std::string::npos);
  EXPECT_NE(out.find("### can't get FIC data. no interrupt ###\r\n"), std::string::npos);
  EXPECT_NE(out.find("RF signal is Bad ?. FIC_FIRST_DEC failed.\r"), std::string::npos);
  EXPECT_TRUE(found().empty());
  int rssi = 0;
  EXPECT_EQ(drv_dmb_get_signal_status(&rssi, nullptr), -1);
}

int g_wait_calls;
int abort_second(int, int) { return ++g_wait_calls == 2 ? 5 : 0; }
int no_lock(int, int) { return ++g_wait_calls == 3 ? -1 : 0; }
int g_wait_args[2];
int record_args(int a, int b) {
  g_wait_args[0] = a;
  g_wait_args[1] = b;
  return 0;
}

TEST_F(TuneTest, WaitCallbackAbortsAndReportsNoLock) {
  g_wait_calls = 0;
  drv_dmb_set_wait_callback(abort_second);
  plat_kvusb_clear_log();
  EXPECT_EQ(drv_dmb_tune(181280, 0), 5);
  EXPECT_EQ(g_wait_calls, 2);
  // No lock poll: register 0xD5 of page 2 was never asked for.
  for (auto& e : plat_kvusb_log())
    if (e.kind == 'p' && e.a == 0 && e.bytes.size() == 8) {
      EXPECT_FALSE(e.bytes[1] == 0xB7 && e.bytes[2] == 0xD5);
    }

  g_wait_calls = 0;
  drv_dmb_set_wait_callback(no_lock);
  testing::internal::CaptureStdout();
  EXPECT_EQ(drv_dmb_tune(181280, 1), -1);
  // written as it is, with no line end of its own
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("----- OFDM UNLOCK !!! -----\r"), std::string::npos);
  EXPECT_EQ(out.find("----- OFDM UNLOCK !!! -----\r\n"), std::string::npos);

  drv_dmb_set_wait_callback(record_args);
  drv_dmb_tune(181280, 1);
  EXPECT_EQ(g_wait_args[0], 2);
  EXPECT_EQ(g_wait_args[1], 10);
  drv_dmb_tune(181280, 0);
  EXPECT_EQ(g_wait_args[0], 4);
}

TEST_F(TuneTest, UnpluggedTunerFailsAtOnce) {
  plat_kvusb_set_plugged(false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(drv_dmb_tune(181280, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("PN3030 Interface Error"), std::string::npos);
  EXPECT_LT(drv_dmb_start_fic(collect), 0);
  EXPECT_LT(drv_dmb_get_signal_status(nullptr, nullptr), 0);
  uint8_t b[512];
  EXPECT_EQ(drv_dmb_read_ts(b, 512), 0);
  EXPECT_EQ(kvusb_tuner_present(), 0);
}

TEST_F(TuneTest, SelectServiceKinds) {
  ASSERT_EQ(drv_dmb_tune(181280, 1), 0);
  EXPECT_EQ(drv_dmb_select_service(2, 2, 0) >= 0, true);
  EXPECT_EQ(plat_kvusb_reg(2, 0x67), 0x82);
  EXPECT_EQ(plat_kvusb_reg(2, 0xB0), 0x21);
  EXPECT_EQ(drv_dmb_select_service(1, 1, 0), 0);
  EXPECT_EQ(plat_kvusb_reg(2, 0x69), 0x81);
  EXPECT_EQ(plat_kvusb_reg(2, 0xB0), 0x20);
  EXPECT_EQ(drv_dmb_select_service(4, 3, 0x305), 0);
  EXPECT_EQ(plat_kvusb_reg(2, 0x6A), 0x05);
  EXPECT_EQ(plat_kvusb_reg(2, 0x6B), (3 << 2) | 3);
  plat_kvusb_clear_log();
  EXPECT_EQ(drv_dmb_select_service(5, 1, 0), -1);
  EXPECT_TRUE(plat_kvusb_log().empty());
}

}  // namespace

namespace {

// Every tuner type takes any frequency, also one no band covers, without harm.
TEST_F(TuneTest, TunerTypesAndOddFrequencies) {
  for (int type = 0; type <= 3; ++type)
    for (float mhz : {181.28f, 1458.0f, 300.0f, -5.0f, 0.0f, 1e9f})
      EXPECT_EQ(INIT_TUNER(type, mhz), 0) << type << " " << mhz;
  EXPECT_EQ(INIT_TUNER(4, 181.28f), -1);
  // Type 0: one write at 0x60 with the divider of (m + 38.912) x 62.5 (13761 for 181.28).
  plat_kvusb_clear_log();
  INIT_TUNER(0, 181.28f);
  std::vector<int> regs, vals;
  for (auto& e : plat_kvusb_log())
    if (e.kind == 'I') {
      EXPECT_EQ(e.a, 0x60);
      regs.push_back(e.b);
      vals.push_back(e.c);
    }
  ASSERT_EQ(vals.size(), 11u);
  EXPECT_EQ(regs[0], (13761 >> 12) & 7);
  EXPECT_EQ(vals[0], (13761 >> 6) & 0x3F);
  EXPECT_EQ(vals[1], (13761 + 1) & 0x3F);
  EXPECT_EQ(vals[2], 0x53);
  EXPECT_EQ(vals[10], 0x66);
  // -5 MHz: (33.912 x 62.5) gives 2119; 1e9 MHz holds in no integer: 0.
  struct divider_case {
    float mhz;
    int n;
  } dividers[] = {{-5.0f, 2119}, {1e9f, 0}};
  for (const divider_case& d : dividers) {
    SCOPED_TRACE(d.mhz);
    plat_kvusb_clear_log();
    INIT_TUNER(0, d.mhz);
    regs.clear();
    vals.clear();
    for (auto& e : plat_kvusb_log())
      if (e.kind == 'I') {
        regs.push_back(e.b);
        vals.push_back(e.c);
      }
    ASSERT_EQ(vals.size(), 11u);
    EXPECT_EQ(regs[0], (d.n >> 12) & 7);
    EXPECT_EQ(vals[0], (d.n >> 6) & 0x3F);
    EXPECT_EQ(vals[1], (d.n + 1) & 0x3F);
  }
}

// Band tracking follows the tuner's report band by band, rewrites the PLL
// only where the divider code changes, and never leaves the part of the
// table the frequency was found in.
TEST_F(TuneTest, BandTrackingStaysInItsPartOfTheTable) {
  struct tracking_case {
    float mhz;
    int nibble;
    std::vector<int> tracking;  // writes to 0x75 after the defaults
    std::vector<int> band_bytes;  // PLL block writes (their first byte, at 0x82)
  };
  const tracking_case cases[] = {
      {181.28f, 8, {0x87}, {0x90}},
      {181.28f, 15, {0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B},
       {0x90, 0x20}},
      {181.28f, 2, {0x87, 0x86, 0x85, 0x84, 0x83}, {0x90}},
      {1458.0f, 0, {0x81}, {0x70}},
      {1458.0f, 13, {0x81, 0x82}, {0x70}},
  };
  for (const auto& tc : cases) {
    plat_kvusb_set_tracking(tc.nibble);
    plat_kvusb_clear_log();
    EXPECT_EQ(INIT_TUNER(1, tc.mhz), 0);
    std::vector<int> tracking, band_bytes;
    for (auto& e : plat_kvusb_log())
      if (e.kind == 'I' && e.a == 0x61 && e.b == 0x75) tracking.push_back(e.c);
      else if (e.kind == 'I' && e.a == 0x61 && e.b == 0x82) band_bytes.push_back(e.c);
    ASSERT_FALSE(tracking.empty());
    ASSERT_FALSE(band_bytes.empty());
    tracking.erase(tracking.begin());      // the default register block
    band_bytes.erase(band_bytes.begin());
    EXPECT_EQ(tracking, tc.tracking) << tc.mhz << " " << tc.nibble;
    EXPECT_EQ(band_bytes, tc.band_bytes) << tc.mhz << " " << tc.nibble;
  }
  plat_kvusb_set_tracking(8);
}

// The chip initialisation writes the values of the tuner type asked for; a
// number no tuner has gets those of type 1. A packet path keeps the
// sub-channel whole whatever the address.
TEST_F(TuneTest, InitialisationByTypeAndPacketPath) {
  struct type_case {
    int type;
    int v06, v33, v42, v43, v6f, vaf;
  };
  const type_case cases[] = {
      {0, 0x70, 0x20, 0x00, 0x40, 0x00, 0x0B}, {1, 0x10, 0x22, 0x90, 0x1A, 0x03, 0x08},
      {2, 0x70, 0x22, 0x00, 0x40, 0x00, 0x0B}, {3, 0x10, 0x20, 0x00, 0x40, 0x03, 0x08},
      {7, 0x10, 0x22, 0x90, 0x1A, 0x03, 0x08}, {-1, 0x10, 0x22, 0x90, 0x1A, 0x03, 0x08},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(INIT_PN3030(tc.type), 0) << tc.type;
    const int got[6] = {plat_kvusb_reg(0, 0x06), plat_kvusb_reg(0, 0x33), plat_kvusb_reg(0, 0x42),
                        plat_kvusb_reg(0, 0x43), plat_kvusb_reg(0, 0x6F), plat_kvusb_reg(0, 0xAF)};
    const int want[6] = {tc.v06, tc.v33, tc.v42, tc.v43, tc.v6f, tc.vaf};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << tc.type << " value " << i;
    EXPECT_EQ(plat_kvusb_reg(0, 0x10), 0xCB) << tc.type;
  }
  struct path_case {
    int subch;
    uint16_t addr;
    int r6a, r6b;
  };
  for (const path_case& pc : {path_case{5, 0x3FF, 0xFF, 0x17}, path_case{5, 0x123, 0x23, 0x15},
                              path_case{5, 0xFFFF, 0xFF, 0x17}, path_case{63, 0, 0x00, 0xFC}}) {
    EXPECT_EQ(SET_PATH_PACKET1(pc.subch, pc.addr), 0);
    EXPECT_EQ(plat_kvusb_reg(2, 0x6A), pc.r6a) << pc.addr;
    EXPECT_EQ(plat_kvusb_reg(2, 0x6B), pc.r6b) << pc.addr;
  }
}

// The buffer set-ups write their start and size registers and the control
// sequence in the page the caller selected, without a page select of their own.
TEST_F(TuneTest, BufferSetupsWriteInTheSelectedPage) {
  struct setup_case {
    const char* name;
    int (*setup)(uint16_t, uint16_t);
    uint16_t start, size;
    std::vector<write_t> want;
  };
  const setup_case cases[] = {
      {"msc1", SETUP_MSC1_MEM, 512, 512,
       {{2, 0xA4, 0x20}, {2, 0xD0, 0}, {2, 0xD9, 0x20}, {2, 0xDA, 0}, {2, 0xA5, 0x80}, {2, 0xA5, 0x04},
        {2, 0xA5, 0x0A}}},
      {"msc2", SETUP_MSC2_MEM, 6, 385,
       {{2, 0xB0, 0x10}, {2, 0xA9, 1}, {2, 0xD1, 2}, {2, 0xDB, 96}, {2, 0xDC, 1}, {2, 0xAA, 0x80}, {2, 0xAA, 0x04},
        {2, 0xAA, 0x1A}}},
      {"third", SETUP_THIRD_MEM, 7, 9,
       {{2, 0xC4, 3}, {2, 0xD2, 1}, {2, 0xDD, 4}, {2, 0xDE, 1}, {2, 0xC5, 0x80}, {2, 0xC5, 0x04}, {2, 0xC5, 0x2A}}},
  };
  for (const auto& tc : cases) {
    ASSERT_GE(PN3030_Reg_Page_Sel(2), 0);
    plat_kvusb_clear_log();
    EXPECT_GE(tc.setup(tc.start, tc.size), 0) << tc.name;
    std::vector<write_t> got;
    for (auto& e : plat_kvusb_log())
      if (e.kind == 'R') got.push_back({e.a, e.b, e.c});
    EXPECT_EQ(got, tc.want) << tc.name;
  }
}

// The offered buffer soak on a tuner that sends no blocks (nothing tuned):
// it gives up with -1 after its polls instead of waiting for ever.
TEST_F(TuneTest, TheBufferSoakEndsWhenNoBlockComes) { EXPECT_EQ(pn3030_msc1_soak(), -1); }

// A transfer fits the master's data window 0x90 to 0x9F: a write of the
// register byte and up to 15 data bytes, a read of up to 16 bytes.
TEST_F(TuneTest, I2cBlocksFitTheDataWindow) {
  uint8_t data[16];
  for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(rf_i2c_write_block(RF_TUNER_ADDR, 0x10, data, 15), 0);
  EXPECT_EQ(plat_kvusb_tuner_reg(0x10 + 14), 15);
  uint8_t back[16] = {};
  EXPECT_GE(rf_i2c_read_block(RF_TUNER_ADDR, 0x10, back, 5), 0);
  EXPECT_EQ(back[4], 5);
  plat_kvusb_clear_log();
  EXPECT_EQ(rf_i2c_write_block(RF_TUNER_ADDR, 0x10, data, 16), -1);
  EXPECT_EQ(rf_i2c_write_block(RF_TUNER_ADDR, 0x10, data, 0), -1);
  EXPECT_EQ(rf_i2c_read_block(RF_TUNER_ADDR, 0x10, back, 17), -1);
  EXPECT_TRUE(plat_kvusb_log().empty());
}

}  // namespace

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// An ensemble description the tuner cannot read whole (damaged, cut short,
// naming files that are not there, or not text at all) is refused as a
// missing one is: no lock, so the application says there is no signal
// instead of waiting for a FIC or a stream that never comes.
TEST_F(TuneTest, AnEnsembleItCannotReadIsRefusedAsAMissingOne) {
  const std::string made = test_shell::capture("cat '" + (dir("a") / "ensemble.txt").string() + "'");
  ASSERT_NE(made.find("frequency 181280"), std::string::npos) << made;
  ASSERT_NE(made.find("fic fic.bin"), std::string::npos) << made;
  std::string noise(4096, '\0');
  uint32_t x = 7;
  for (char& c : noise) c = char((x = x * 1664525u + 1013904223u) >> 24);
  struct junk_case {
    const char* name;
    std::string text;
    bool locks;
  };
  const junk_case cases[] = {
      {"as made", made, true},
      {"cut after its frequency", "frequency 181280\n", false},
      {"a FIC file that is not there", replaced(made, "fic fic.bin", "fic fic.gone"), false},
      {"a sub-channel file that is not there", replaced(made, "subch_2.bin", "subch_2.gone"), false},
      {"a frequency that is no number", replaced(made, "frequency 181280", "frequency 181280x"), false},
      {"an error mask that is no number", made + "fic_error 3 0xZZ\n", false},
      {"a line it does not know", made + "frequenzy 181280\n", false},
      {"random bytes", noise, false},
      {"random bytes after the description", made + noise, false},
  };
  for (const junk_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string own = device_with("a", "");
    std::ofstream(own + "/tuner/a/ensemble.txt", std::ios::binary | std::ios::trunc) << c.text;
    plat_kvusb_reset();
    ASSERT_EQ(kvusb_open(), 0);
    kvusb_host_start(1);
    testing::internal::CaptureStdout();
    drv_dmb_tune(181280, 1);  // as a locked ensemble is tuned (SignalStatusOfALockedEnsemble)
    int rssi = 0;
    const int status = drv_dmb_get_signal_status(&rssi, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.locks ? 0 : -1);
    kvusb_host_start(0);
    kvusb_close();
  }
}

}  // namespace
