// The device status monitor (battery, charger, power and restart requests,
// USB cable, earphones, hold switch, AV cable, alarm flag, display key) and
// the shell's side of a USB mode change.
#pragma once

enum : int {
  USB_STATE_NONE = 0,
  USB_STATE_DEVICE = 1,
  USB_STATE_MASS_STORAGE = 2,
  USB_STATE_HOST = 3,
  USB_STATE_HOST_DMB = 5,
  OUTPUT_CHECK_MS = 1000,
};

void app_status_monitor();
void app_set_usb_state(int state);
void app_usb_enter(int code);
void app_set_usb_leave_time(long t);
void app_set_busy_flag(int v);
int app_get_busy_flag();
// Forgets what the monitor has acted on (tests).
void app_status_reset();
// Lets the next pass read both records at once (tests).
void app_status_reset_pacing();
