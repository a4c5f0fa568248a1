// The simulated USB DMB/DAB tuner behind "/dev/kvusb0" (control), "/dev/kvusb1"
// (commands, burst data) and "/dev/kvusb2" (stream).
//
// No radio is received: a demodulator model with paged 8-bit registers and an
// RF tuner model on its I2C master (device 0x61) hand out the FIC and the
// sub-channel bytes as they are after demodulation and error correction. The
// ensembles come from DEVICE_ROOT/tuner/<name>/ensemble.txt (tools/dab_ensemble
// writes them; the format is described there). The tuned frequency follows the
// PLL bytes written to the RF tuner; the chip locks when it is within 100 kHz of
// an ensemble whose signal is on.
//
// Control requests on node 0: 0 open, 1 close, 2/3 device mode, 4/5 host mode,
// 8 status (bit 0 host mode, bit 3 tuner attached while in host mode),
// 13 execute the last setup packet (0 out, 1 in), 15 stream restart,
// 16/17 with 2 stream on/off for node 2. An unplugged tuner fails every
// transfer with ENODEV; status still answers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One entry of the chip log (the first 200000).
struct kvusb_log_entry_t {
  char kind;   // 'q' control request, 'p' packet written to a node, 'R' register
               // write, 'I' RF tuner register write, 'S' stream block delivered
  int a = 0;   // request / node / page / I2C device / sub-channel
  int b = 0;   // argument / register / bytes delivered
  int c = 0;   // result / value
  std::vector<uint8_t> bytes;  // packets
};

// Installs the three nodes (idempotent; plat_open calls it).
void plat_kvusb_register();
// A fresh chip and tuner, the log cleared, the plug control forgotten.
void plat_kvusb_reset();
// Until the plug control is used the tuner is attached while DEVICE_ROOT/tuner
// exists. Plugs or unplugs the tuner (key script "device tuner on|off").
void plat_kvusb_set_plugged(bool plugged);
bool plat_kvusb_plugged();
// Turns the signal of the ensemble on a frequency (kHz, within 100 kHz) on or
// off; 0 applies to every ensemble.
void plat_kvusb_set_signal(int khz, bool on);
// XOR mask for the CRC error mask of the next FIC frames (tests).
void plat_kvusb_set_fic_error_mask(uint16_t mask, int frames);

std::vector<kvusb_log_entry_t> plat_kvusb_log();
void plat_kvusb_clear_log();
// The frequency the RF tuner is programmed to, kHz (0 before programming).
int plat_kvusb_tuned_khz();
// Current register value (tests).
uint8_t plat_kvusb_reg(int page, int reg);
uint8_t plat_kvusb_tuner_reg(int reg);
// The band-tracking state the RF tuner reports in the high nibble of its
// register 0x70 (8, settled, after a reset; tests).
void plat_kvusb_set_tracking(int nibble);
// Puts a record of up to 255 bytes into the demodulator's PAD buffer; it stays
// until the PAD buffer is acknowledged (tests).
void plat_kvusb_set_pad(const std::vector<uint8_t>& record);
