// Display output: the picture moves between the 480x272 LCD and a TV (640x480
// NTSC or 640x576 PAL), and the toolkit, the system-control device, the
// engine's video output, the picture decoder and the recording encoder follow.
#pragma once

enum : int {
  TV_STANDARD_NTSC = 0,
  TV_STANDARD_PAL = 1,
  // Values of request 3.
  DISPLAY_OUT_LCD = 13,
  DISPLAY_OUT_NTSC = 24,
  DISPLAY_OUT_PAL = 25,
};

int sysdev_tv_state();
int sysdev_display_output(int value);
int tvout_enable();
int tvout_disable();
int tv_output_480();
int tv_output_576();
int tvout_set_standard(int standard);
int tvout_get_standard();
// The device link's open: setting 30 as the standard word.
void tvout_remember_standard(int standard);
// At device open: the output is the LCD.
void tvout_mark_off();
// Back to the LCD when the TV is in use (wake-up after a failed start).
void tvout_to_lcd();

// The recording encoder's side of a switch (defined with the engine's recording
// path): state 1 TV on, 0 off; the encoder follows while it runs. Reached
// through the hooks below.
int rec_encoder_tvout(int state, int value);

// What a switch tells the floors above: the picture viewer (its decode, which
// a switch waits for, and its OSD), the image decoder's output, the engine's
// video output, the recording encoder and the toolkit's screen size. Set once
// at start-up; an empty entry is skipped (nothing to wait for, nothing to tell).
struct tvout_hooks_t {
  int (*photo_wait_decode)();
  int (*photo_decode_state)();
  void (*photo_schedule_osd)(int output);
  int (*picture_output_off)();
  int (*video_tv_480)();
  int (*video_tv_576)();
  int (*video_lcd)();
  int (*encoder_tvout)(int state, int value);
  void (*screen_size)(int width, int height);
};
// The table stays the caller's (a static one); nullptr takes the hooks out.
void tvout_set_hooks(const tvout_hooks_t* hooks);

// Back to the words of a fresh start (tests).
void tvout_reset_for_test();
