// Output volume with balance and fade-in, the speaker switch, the sound-effect
// switch and the FM tuner, input and gain requests of the system-control device.
#pragma once

#include <glib.h>

#include "core/sysdev.hpp"  // the volume pairs (requests 5/6, 25/26)

// Fade states.
enum : int {
  FADE_HOLD = 0,
  FADE_RUNNING = 1,
  FADE_DIRECT = 2,
  FADE_BEFORE_OPEN = 3,
};

// Speaker modes (setting 38).
enum : int {
  SPEAKER_OFF = 0,
  SPEAKER_AUTO_OFF = 1,
  SPEAKER_ON = 2,
};

enum : int {
  FADE_START_LEVEL = 5,
  FADE_VIDEO_LEVEL = 20,
  FADE_TICK_MS = 100,
  FADE_VIDEO_TICK_MS = 250,
  FADE_PRIORITY = 200,
  BALANCE_RANGE = 20,
  VOLUME_MAX = 40,
};

// ---- Volume ----
int volume_set(int level);
int volume_apply_current(int balance);
void balance_split(int level, int balance, int* left, int* right);
int volume_apply_pair(int left, int right);
void volume_set_fade_state(int state);
int volume_get_fade_state();
int volume_get_fade_level();
// Id of the running fade timeout, 0 when none.
guint volume_fade_timer();
void volume_fade_in();
gboolean volume_fade_tick(gpointer data);
void volume_fade_stop();
void volume_mute_loud_video();
void volume_fade_in_video();

// ---- Speaker switch (request 8: 1 speaker off, 0 speaker on) ----
int sysdev_req8_by_state(int mode);
int sysdev_set_output(int value);
void audio_set_output_mode(int mode);
void audio_output_sense(int value);
int audio_output_sense_get();
void audio_output_tv(int value);

// ---- Sound effects ----
void effect_bracket_on();
void effect_bracket_off();
int effect_bracket_is_open();
int sysdev_effect_enable(int on);
int sysdev_effect_enable_video(int on);

// ---- FM tuner, inputs and gains ----
int sysdev_req15_on();
int sysdev_req15_off();
int sysdev_req11(int khz);
int sysdev_req9_start(int khz);
int sysdev_req10_stop();
int sysdev_req14();
int sysdev_req33(int stereo);
int sysdev_req16(int input);
int fm_tuner_started();

// The answer of a request (not just success), for the requests whose answer is
// a value: the FM signal level and the USB host flags. -1 before the link is
// open or when the device refuses.
long sysdev_answer(int request, int arg);

// What the volume asks of the floors above: the engine applies a level pair,
// and the status OSD shows each step of a fade-in. Set once at start-up; an
// empty entry is skipped.
struct volume_hooks_t {
  int (*engine_set_volume)(int left, int right);
  void (*show_level)(int level);
};
// The table stays the caller's (a static one); nullptr takes the hooks out.
void volume_set_hooks(const volume_hooks_t* hooks);

// Back to the words of a fresh start (tests).
void audio_reset_for_test();
