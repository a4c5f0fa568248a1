// The USB tuner link: control node 0, register node 1, stream node 2.
#pragma once

constexpr int KVUSB_NODES = 3;

// Control requests on node 0.
enum kvusb_request_t : int {
  KVUSB_CUC_OPEN = 0,
  KVUSB_REQ_CLOSE = 1,
  KVUSB_CUC_DEVICE_START = 2,
  KVUSB_REQ_DEVICE_STOP = 3,
  KVUSB_CUC_HOST_START = 4,
  KVUSB_REQ_HOST_STOP = 5,
  KVUSB_REQ_STATUS = 8,
  KVUSB_REQ_CTRL_EXEC = 13,  // 0 host-to-device, 1 device-to-host
  KVUSB_REQ_TS_RESTART = 15,
  KVUSB_REQ_TS_ON = 16,
  KVUSB_REQ_TS_OFF = 17,
};
constexpr int KVUSB_STATUS_TUNER = 0x08;  // status bit: a tuner is attached

int kvusb_open();
int kvusb_close();
int kvusb_host_start(int on);
int kvusb_device_start(int on);
int kvusb_tuner_present();
int kvusb_status();
int kvusb_request(int request, int arg);
int kvusb_enable_ts(int on);
int kvusb_read(int node, void* buf, int count);
int kvusb_write(int node, const void* buf, int count);
int kvusb_ctrl_exec(int direction);
void kvusb_delay_ms(int ms);
// Descriptor of a node, -1 while closed (tests).
int kvusb_descriptor(int node);
