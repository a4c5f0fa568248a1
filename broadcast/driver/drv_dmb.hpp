// The receiver driver: the one interface through which the DMB/DAB application,
// the channel scan, the block writer and the engine thread use the USB tuner.
#pragma once
#include <cstdint>

// Called once per service component found in the ensemble: sub-channel id,
// TMId, ASCTy, DSCTy, packet address, the 16-character blank-padded label.
using dmb_service_cb_t = int (*)(int subch, int tmid, int ascty, int dscty, int packet_addr,
                                 const char* label);
// The application's wait callback between tuning steps: positive aborts,
// negative means no lock, 0 goes on.
using dmb_app_wait_cb_t = int (*)(int, int);

void drv_dmb_set_wait_callback(dmb_app_wait_cb_t cb);
int drv_dmb_tune(int freq_khz, int tune_mode);
int drv_dmb_start_fic(dmb_service_cb_t cb);
int drv_dmb_select_service(int kind, int subch, uint16_t packet_addr);
int drv_dmb_enable_ts(int on);
void drv_dmb_restart_ts();
int drv_dmb_read_ts(void* buf, int len);
int drv_dmb_get_signal_status(int* rssi, int* snr);
int drv_dmb_set_link_mode(int mode);

// Offered, called by nobody in the player.
int drv_dmb_start_dmb_service(int subch);
int drv_dmb_test_read();
int drv_dmb_find_component(int subch, int* tmid, int* ascty, int* dscty, int* packet_addr);
int drv_dmb_get_dls();
// Two further entries that do nothing; 0.
int drv_dmb_spare1();
int drv_dmb_spare2();

// Records of the last FIC decoding (valid until the next drv_dmb_start_fic).
struct fic_ensemble_t;
struct fic_service_t;
const fic_ensemble_t* drv_dmb_ensemble();
const fic_service_t* drv_dmb_services();
