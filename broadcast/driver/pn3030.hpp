// The demodulator: register access over the USB tuner link (link mode 1: 5-byte
// commands on node 1; link mode 2: vendor control transfers through node 0) and
// the chip control built on it (initialisation, lock, signal figures, paths,
// buffers and interrupts). Every access takes the chip address; callers pass 0x68.
#pragma once
#include <cstdint>
#include <mutex>

constexpr uint8_t PN3030_ADDR = 0x68;

// Link state.
void pn3030_set_link_mode(uint16_t mode);  // 0 none, 1, 2
uint16_t pn3030_link_mode();
// One lock around each register access sequence: the GUI thread's scan and the
// engine thread's retune share the link. Recursive: sequences nest.
std::recursive_mutex& pn3030_link_lock();
// The transport-stream staging buffer's fill count (reset by the stream commands).
extern int pn3030_ts_fill;

// Register access.
int PN3030_Byte_Write(uint8_t chip, uint8_t reg, uint8_t value);
int PN3030_Byte_Read(uint8_t chip, uint8_t reg, uint8_t* value);
int PN3030_Field_Write(uint8_t chip, uint8_t reg, uint8_t mask, uint8_t value);
int PN3030_Reg_Page_Sel(uint8_t page);
int PN3030_Burst_Read(uint8_t chip, uint8_t reg, uint8_t* buf, uint16_t len);
int USB_TS_Mode_START();
int USB_TS_Mode_STOP();

// Chip control.
int pn3030_check_interface();
int INIT_PN3030(int tuner_type);
int pn3030_control_bits(int a, int b, int c, int d, int e);
int SOFT_RESET();
int OFDM_LOCK_STAT();
int ALL_LOCK_STAT(uint8_t* agc, uint8_t* coarse, uint8_t* time, uint8_t* ofdm);
int OFDM_STAT(uint8_t* sync, int* stat, uint8_t* flag3, int* snr_n, int* snr3, float* snr_db);
int pn3030_rf_level(int tuner_type, float* dbm, int* percent);
// The level in dBm from the tuner's LNA step L, gain word G and the AGC value A.
float pn3030_level_dbm(int lna, unsigned gain, int agc);
// SNR in dB from the measure N (the last SNR for N = 0).
float pn3030_snr_db(int n, float last);
int SET_PATH_DMB_MSC1(int subch, int enable);
int SET_PATH_DMB_STREAM2(int subch, int enable);
int SET_PATH_DAB_AUDIO(int subch);
int SET_PATH_PACKET1(int subch, uint16_t addr);
int SET_PATH_PACKET2(int subch, uint16_t addr);
int GET_PATHS(int* msc1, int* stream2, int* packet1, int* packet2);
int SETUP_INTERRUPT();
int INT_INIT_DMB();
int pn3030_int_unmask(int kind);
int SETUP_MSC1_MEM(uint16_t start, uint16_t size);
int pn3030_fic_buffer_reset();
int pn3030_pad_buffer_on();
int GET_PAD(uint8_t* buf, int* len);
int pn3030_ofdm_lock_quick();
// Restores the static values (last SNR, sync-loss count) of a fresh start (tests).
void pn3030_reset_state();
