// The tuner as the DMB/DAB application reaches it: the receiver driver and the
// USB tuner link, through one table that tests may fill with fakes. Until the
// driver is linked, a missing function answers like a missing tuner.
#include "broadcast/app/dmb_app.hpp"
#include "broadcast/driver/kvusb.hpp"

extern int drv_dmb_tune(int freq_khz, int tune_mode) __attribute__((weak));
extern int drv_dmb_start_fic(dmb_service_cb_t cb) __attribute__((weak));
extern int drv_dmb_select_service(int kind, int subch, uint16_t packet_addr) __attribute__((weak));
extern void drv_dmb_restart_ts() __attribute__((weak));
extern int drv_dmb_read_ts(void* buf, int len) __attribute__((weak));
extern void drv_dmb_set_wait_callback(dmb_app_wait_cb_t cb) __attribute__((weak));
extern int kvusb_open() __attribute__((weak));
extern int kvusb_close() __attribute__((weak));
extern int kvusb_host_start(int on) __attribute__((weak));
extern int kvusb_tuner_present() __attribute__((weak));

namespace {

int tune(int f, int mode) { return drv_dmb_tune ? drv_dmb_tune(f, mode) : -1; }
int start_fic(dmb_service_cb_t cb) { return drv_dmb_start_fic ? drv_dmb_start_fic(cb) : -1; }
int select_service(int kind, int subch, uint16_t addr) {
  return drv_dmb_select_service ? drv_dmb_select_service(kind, subch, addr) : -1;
}
void restart_ts() {
  if (drv_dmb_restart_ts) drv_dmb_restart_ts();
}
int read_ts(void* buf, int len) { return drv_dmb_read_ts ? drv_dmb_read_ts(buf, len) : -1; }
void set_wait(dmb_app_wait_cb_t cb) {
  if (drv_dmb_set_wait_callback) drv_dmb_set_wait_callback(cb);
}
int link_open() { return kvusb_open ? kvusb_open() : -1; }
int link_close() { return kvusb_close ? kvusb_close() : -1; }
int host_start(int on) { return kvusb_host_start ? kvusb_host_start(on) : -1; }
int tuner_present() { return kvusb_tuner_present ? kvusb_tuner_present() : 0; }

constexpr dmb_hw_t kDriver = {tune,    start_fic,  select_service, restart_ts, read_ts,
                              set_wait, link_open, link_close,     host_start, tuner_present};

}  // namespace

dmb_hw_t dmb_hw = kDriver;

void dmb_hw_reset() { dmb_hw = kDriver; }
