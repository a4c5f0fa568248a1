// The USB tuner link: control node 0, register node 1, stream node 2.
#pragma once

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
