// The RF tuner on the demodulator's I2C master (type 1: low-IF tuner at 0x61
// with a fractional-N synthesiser; types 0, 2, 3 offered).
#pragma once
#include <cstdint>

constexpr uint8_t RF_TUNER_ADDR = 0x61;
constexpr uint8_t RF_TUNER_ADDR_ALT = 0x60;

// The PLL of one type 1 programming: band found (-1 none), VCO in MHz, integer
// and fractional parts, and the register image bytes.
struct rf_pll_t {
  int band = -1;
  float f = 0, vco = 0;
  unsigned n = 0, frac = 0;
  uint8_t band_byte = 0, tracking = 0, divider = 0, n_byte = 0, frac_bytes[3] = {};
};
// Band search and PLL arithmetic for a frequency in MHz (no register access).
rf_pll_t rf_tuner_plan(float mhz);

int INIT_TUNER(int type, float mhz);
int rf_tuner_gain_read(int type, uint16_t* gain, uint8_t* lna);
int rf_i2c_read(uint8_t dev, uint8_t reg, uint8_t* value);
int rf_i2c_read_block(uint8_t dev, uint8_t reg, uint8_t* buf, int count);
int rf_i2c_write(uint8_t dev, uint8_t reg, uint8_t value);
int rf_i2c_write_block(uint8_t dev, uint8_t reg, const uint8_t* data, int count);
