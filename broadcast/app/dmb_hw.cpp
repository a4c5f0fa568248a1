// The tuner as the DMB/DAB application reaches it: the receiver driver and the
// USB tuner link, through one table that tests may fill with fakes.
#include "broadcast/app/dmb_app.hpp"
#include "broadcast/driver/kvusb.hpp"

namespace {

int tune(int f, int mode) { return drv_dmb_tune(f, mode); }
int start_fic(dmb_service_cb_t cb) { return drv_dmb_start_fic(cb); }
int select_service(int kind, int subch, uint16_t addr) { return drv_dmb_select_service(kind, subch, addr); }
void restart_ts() { drv_dmb_restart_ts(); }
int read_ts(void* buf, int len) { return drv_dmb_read_ts(buf, len); }
void set_wait(dmb_app_wait_cb_t cb) { drv_dmb_set_wait_callback(cb); }
int link_open() { return kvusb_open(); }
int link_close() { return kvusb_close(); }
int host_start(int on) { return kvusb_host_start(on); }
int tuner_present() { return kvusb_tuner_present(); }

constexpr dmb_hw_t kDriver = {tune,    start_fic,  select_service, restart_ts, read_ts,
                              set_wait, link_open, link_close,     host_start, tuner_present};

}  // namespace

dmb_hw_t dmb_hw = kDriver;

void dmb_hw_reset() { dmb_hw = kDriver; }
