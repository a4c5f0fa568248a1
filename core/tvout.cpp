// Display output switch between the LCD and a TV.
#include "core/tvout.hpp"

#include "core/env_store.hpp"

#include <atomic>

#include "core/hook_table.hpp"
#include "core/sysdev.hpp"
#include "core/volume.hpp"

namespace {

// Moves the picture between the LCD and a TV and tells the other parts about it through optional
// hooks. tvout_enable and tvout_disable first wait for a picture decode, then flip g_tv_on,
// reroute the sound, and pass the new size and output to the screen, the device and the video
// hooks. g_tv_on also guards both against repeating a switch, while g_standard remembers the TV
// format so tvout_set_standard can skip a change to the same one.
std::atomic<int> g_tv_on{0};
std::atomic<int> g_standard{TV_STANDARD_NTSC};
hook_table<tvout_hooks_t> g_hooks;

bool decode_finished() {
  // Without a picture decode nothing has to wait.
  auto wait = g_hooks.get(&tvout_hooks_t::photo_wait_decode);
  // A negative wait result refuses the switch: the caller returns -1 with g_tv_on untouched, so a
  // later call can try again.
  return !wait || wait() >= 0;
}

void picture_output_off_when_done() {
  auto state = g_hooks.get(&tvout_hooks_t::photo_decode_state);
  auto off = g_hooks.get(&tvout_hooks_t::picture_output_off);
  if (state && state() == 1 && off) off();
}

void schedule_picture_osd(int value) {
  if (auto osd = g_hooks.get(&tvout_hooks_t::photo_schedule_osd)) osd(value);
}

void encoder_tvout(int state, int value) {
  if (auto encoder = g_hooks.get(&tvout_hooks_t::encoder_tvout)) encoder(state, value);
}

// Taking the entry as a member pointer lets the three video outputs share one check for an empty
// hook.
void video_output(int (*tvout_hooks_t::*entry)()) {
  if (auto video = g_hooks.get(entry)) video();
}

void screen_set_size(int width, int height) {
  if (auto size = g_hooks.get(&tvout_hooks_t::screen_size)) size(width, height);
}

}  // namespace

int sysdev_tv_state() { return g_tv_on.load(); }

int sysdev_display_output(int value) {
  sysdev_request(SYSREQ_OUTPUT, value);
  return 1;
}

int tvout_enable() {
  if (g_tv_on.load()) return 1;
  if (!decode_finished()) return -1;
  g_tv_on = 1;
  // Any non-zero value here makes SPEAKER_AUTO_OFF turn the speaker off; tvout_disable passes 0 to
  // lift that.
  audio_output_tv(2);
  sysdev_display_off();
  // The standard of setting 30 (the setup stores it there first).
  int standard = env_get(ENV_TV_STANDARD);
  if (standard == TV_STANDARD_NTSC) {
    tv_output_480();
    encoder_tvout(0, 2);
  } else if (standard == TV_STANDARD_PAL) {
    tv_output_576();
    encoder_tvout(0, 3);
  }
  return 1;
}

int tv_output_480() {
  screen_set_size(640, 480);
  // The result is kept for the return value only, so the hooks below run whatever the device
  // answered.
  int r = sysdev_request(SYSREQ_OUTPUT, DISPLAY_OUT_NTSC);
  picture_output_off_when_done();
  video_output(&tvout_hooks_t::video_tv_480);
  schedule_picture_osd(DISPLAY_OUT_NTSC);
  g_standard = TV_STANDARD_NTSC;
  return r;
}

int tv_output_576() {
  screen_set_size(640, 576);
  int r = sysdev_request(SYSREQ_OUTPUT, DISPLAY_OUT_PAL);
  picture_output_off_when_done();
  video_output(&tvout_hooks_t::video_tv_576);
  schedule_picture_osd(DISPLAY_OUT_PAL);
  g_standard = TV_STANDARD_PAL;
  return r;
}

int tvout_disable() {
  if (!g_tv_on.load()) return 1;
  if (!decode_finished()) return -1;
  g_tv_on = 0;
  audio_output_tv(0);
  screen_set_size(480, 272);
  int r = sysdev_request(SYSREQ_OUTPUT, DISPLAY_OUT_LCD);
  picture_output_off_when_done();
  video_output(&tvout_hooks_t::video_lcd);
  encoder_tvout(1, 1);
  sysdev_display_on();
  schedule_picture_osd(DISPLAY_OUT_LCD);
  return r;
}

int tvout_set_standard(int standard) {
  if (standard != TV_STANDARD_NTSC && standard != TV_STANDARD_PAL) {
    // An unknown value is only remembered; no size or output request goes out.
    g_standard = standard;
    return 1;
  }
  // On the LCD nothing happens: the switch to the TV takes setting 30.
  if (!g_tv_on.load() || standard == g_standard.load()) return 1;
  int r;
  if (standard == TV_STANDARD_NTSC) {
    screen_set_size(640, 480);
    r = sysdev_request(SYSREQ_OUTPUT, DISPLAY_OUT_NTSC);
  } else {
    screen_set_size(640, 576);
    r = sysdev_request(SYSREQ_OUTPUT, DISPLAY_OUT_PAL);
  }
  g_standard = standard;
  return r;
}

int tvout_get_standard() { return g_standard.load(); }

void tvout_remember_standard(int standard) { g_standard = standard; }

void tvout_mark_off() { g_tv_on = 0; }

void tvout_to_lcd() {
  // The result is dropped, so when the decode wait fails the TV stays in use.
  if (g_tv_on.load()) tvout_disable();
}

void tvout_set_hooks(const tvout_hooks_t* hooks) { g_hooks.set(hooks); }

void tvout_reset_for_test() {
  g_tv_on = 0;
  g_standard = TV_STANDARD_NTSC;
}
