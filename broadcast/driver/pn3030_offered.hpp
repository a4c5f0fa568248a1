// Demodulator operations offered beyond what the player calls (tests, bring-up).
#pragma once
#include <cstdint>

constexpr int PN3030_MSC2_CAPTURE_BYTES = 1280;

int pn3030_tune(int type, float mhz);
int pn3030_mode_byte(int flag);
int pn3030_wake(int flag, int type);
// 0 state 1, 1 state 3, -1 when the state register settles on neither.
int pn3030_retune_reacquire(int type, float mhz);
int pn3030_gain_pair(uint8_t value);
int pn3030_gain_field(int index, uint8_t value);
int pn3030_gain_fields_43(uint8_t v4, uint8_t v3);
int pn3030_gain_fields_01(uint8_t v0, uint8_t v1);
int pn3030_sync_figures1(uint8_t* b29, float* f1, float* f2, float* f3);
int pn3030_sync_figures2(uint8_t* bit3, uint8_t* b5b, float* f1, float* f2, uint16_t* v);
int pn3030_debug_capture(uint8_t selector, int out[4]);
int SETUP_MSC2_MEM(uint16_t start, uint16_t size);
int SETUP_THIRD_MEM(uint16_t start, uint16_t size);
int pn3030_small_buffer_on();
// One pass of the interrupt service; buf takes a 512-byte MSC1 block or a PAD block.
int pn3030_interrupt_service(uint8_t* buf);
// FIC read that takes only a frame without CRC errors (0), else -1.
int pn3030_fic_read_strict(uint8_t* buf, int mode);
int pn3030_msc1_soak();
int pn3030_small_buffer_read(uint8_t* buf128);
// Captures MSC2 blocks of a sub-channel into capture (PN3030_MSC2_CAPTURE_BYTES).
int pn3030_msc2_capture(int subch, uint8_t* capture, int* captured);
// Three further entries that do nothing; 0.
int pn3030_spare1();
int pn3030_spare2();
int pn3030_spare3();
