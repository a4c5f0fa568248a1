// Screens the simulated device shows by itself, over whatever the system drew:
// while the disk is handed to a PC as mass storage (request 29 with 1 until 29
// with 4), and when the device powers off. Text comes
// from the device's own 16-pixel font (the font device image).
#pragma once
#include <cstdint>

enum plat_device_screen_t : int {
  PLAT_SCREEN_NONE = 0,
  PLAT_SCREEN_USB = 1,        // "USB connected": the disk belongs to the PC
  PLAT_SCREEN_POWER_OFF = 2,  // powering off
  PLAT_SCREEN_USB_OFF = 3,    // the USB cable was pulled: powering off
};

void plat_device_screen_show(int kind);
int plat_device_screen_kind();

// Draws the device's screen into an RGB buffer of w x h pixels; false (and
// nothing drawn) while the system's own picture is shown.
bool plat_device_screen_compose(uint8_t* rgb, int w, int h);
