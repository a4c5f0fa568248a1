// Output volume, speaker switch, sound effects and FM tuner requests.
//
// The fade words are plain shared words: the fade-in starts in the engine
// thread, its ticks run in the GUI thread and volume keys come from the main
// thread. A volume change during a fade removes the timeout before it stores
// the level reached.
#include "core/volume.hpp"

#include <fcntl.h>

#include <atomic>
#include <mutex>

#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/hook_table.hpp"
#include "core/key.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "platform/plat_dev.hpp"

namespace {

// Turns volume levels, speaker modes, effect switches and tuner calls into engine volume pairs and
// device requests. A level is split by balance_split and reaches the engine through
// volume_apply_pair, which drops it while the effect bracket is open. The fade state in g_audio
// decides whether volume_set applies a level, ignores it or ends a running fade. The same shared
// words cache what was last sent to the device, so repeated requests can be skipped.
hook_table<volume_hooks_t> g_hooks;

struct audio_words_t {
  std::atomic<int> fade_state{FADE_BEFORE_OPEN};
  std::atomic<int> fade_level{0};
  std::atomic<guint> fade_timer{0};
  std::atomic<int> output_mode{SPEAKER_AUTO_OFF};
  std::atomic<int> output_sense{0};
  std::atomic<int> tv_audio{0};
  // The caches start at -1, which matches neither 0 nor 1, so the first request for either value
  // reaches the device.
  std::atomic<int> req8_cache{-1};
  std::atomic<int> bracket_open{0};
  std::atomic<int> effect_cache{-1};
  std::atomic<int> tuner_started{0};
  std::atomic<int> req33_cache{-1};
};

audio_words_t g_audio;

void reapply_output() { sysdev_req8_by_state(g_audio.output_mode.load()); }

// Unlike reapply_output this starts from the stored setting, and a valid one also replaces
// output_mode.
void reapply_output_for_setting() { sysdev_req8_by_state(env_get(ENV_SPEAKER)); }

void apply_setting_split(int balance) {
  int left = 0, right = 0;
  balance_split(env_get(ENV_VOLUME), balance, &left, &right);
  volume_apply_pair(left, right);
}

bool replaced_player_is_video() {
  int previous = app_slot_get(SLOT_PREVIOUS);
  return previous == APP_MOVIE || previous == APP_DMB;
}

void start_fade_timer(guint interval_ms) {
  // The exchange hands the old id to one caller only, so two threads cannot both remove the same
  // timeout.
  guint old = g_audio.fade_timer.exchange(0);
  if (old) g_source_remove(old);
  guint id = g_timeout_add_full(FADE_PRIORITY, interval_ms, volume_fade_tick, nullptr, nullptr);
  g_audio.fade_timer = id;
}

}  // namespace

// ---- Volume ----

int volume_set(int level) {
  // Levels outside the setting's range would reach the device as huge words.
  if (level < 0) level = 0;
  if (level > VOLUME_MAX) level = VOLUME_MAX;
  switch (g_audio.fade_state.load()) {
    // While held, the level is neither applied nor stored; the caller just gets the clamped value
    // back.
    case FADE_HOLD:
      return level;
    case FADE_RUNNING:
      volume_fade_stop();
      // The requested level gives way to the one the fade has reached. With a setting of 30 and
      // fade_level at 12, a call for 31 stores and applies 12.
      level = g_audio.fade_level.load();
      env_set(ENV_VOLUME, level);
      break;
    default:
      break;
  }
  int left = 0, right = 0;
  balance_split(level, env_get(ENV_BALANCE), &left, &right);
  volume_apply_pair(left, right);
  return level;
}

int volume_apply_current(int balance) {
  apply_setting_split(balance);
  return 1;
}

// Lowers one channel and leaves the other at the full level. Level 30 with balance -10 gives left
// 30 and right 30 + (-300 / 20) = 15; balance 20 brings left to 0. The division truncates toward
// zero, so level 5 with balance -3 still gives 5 on both sides. Either output pointer may be null.
void balance_split(int level, int balance, int* left, int* right) {
  // A balance outside its range would drive a channel below zero.
  if (balance < -BALANCE_RANGE) balance = -BALANCE_RANGE;
  if (balance > BALANCE_RANGE) balance = BALANCE_RANGE;
  int l = level, r = level;
  if (balance < 0) r = level + (level * balance) / BALANCE_RANGE;
  else if (balance > 0) l = level - (level * balance) / BALANCE_RANGE;
  if (left) *left = l;
  if (right) *right = r;
}

int volume_apply_pair(int left, int right) {
  // A pair arriving inside the bracket is dropped yet reported as 1. effect_bracket_off applies
  // the setting again in FADE_DIRECT, and during a fade the next tick after closing brings the
  // level back.
  if (g_audio.bracket_open.load()) return 1;
  if (auto apply = g_hooks.get(&volume_hooks_t::engine_set_volume))
    apply(static_cast<uint16_t>(left), static_cast<uint16_t>(right));
  return 1;
}

void volume_set_fade_state(int state) {
  g_audio.fade_state = state;
  reapply_output_for_setting();
}

int volume_get_fade_state() { return g_audio.fade_state.load(); }
int volume_get_fade_level() { return g_audio.fade_level.load(); }
guint volume_fade_timer() { return g_audio.fade_timer.load(); }

void volume_fade_in() {
  if (g_audio.fade_state.load() == FADE_DIRECT) return;
  reapply_output_for_setting();
  int setting = env_get(ENV_VOLUME);
  if (setting <= 9) {
    // The state must change before volume_set: FADE_HOLD would make it return without applying,
    // and FADE_RUNNING would replace the setting with the fade level.
    g_audio.fade_state = FADE_DIRECT;
    volume_set(setting);
    return;
  }
  // The level is stored before the state, so a volume_set that sees FADE_RUNNING does not pick up
  // an old level. A setting of 30 takes 26 ticks, applying 5 to 30, about 2.6 seconds.
  g_audio.fade_level = FADE_START_LEVEL;
  g_audio.fade_state = FADE_RUNNING;
  start_fade_timer(FADE_TICK_MS);
}

gboolean volume_fade_tick(gpointer) {
  // Another thread may have ended the fade while this tick was due; returning FALSE lets GLib drop
  // the timeout.
  if (g_audio.fade_state.load() == FADE_DIRECT) {
    g_audio.fade_timer = 0;
    return FALSE;
  }
  int level = g_audio.fade_level.load();
  int left = 0, right = 0;
  balance_split(level, env_get(ENV_BALANCE), &left, &right);
  volume_apply_pair(left, right);
  if (auto show = g_hooks.get(&volume_hooks_t::show_level)) show(level);
  // The setting is read again on each tick, so raising it during the fade moves the end point.
  if (env_get(ENV_VOLUME) > level) {
    g_audio.fade_level = level + 1;
    return TRUE;
  }
  // This removes the timeout that is being dispatched, which GLib allows; the FALSE after it does
  // no further removal.
  volume_fade_stop();
  return FALSE;
}

void volume_fade_stop() {
  guint id = g_audio.fade_timer.exchange(0);
  if (id) g_source_remove(id);
  g_audio.fade_state = FADE_DIRECT;
}

void volume_mute_loud_video() {
  if (!replaced_player_is_video() || g_audio.fade_state.load() != FADE_DIRECT) return;
  reapply_output_for_setting();
  // Only the output goes silent. In FADE_DIRECT volume_set leaves ENV_VOLUME alone, so
  // volume_fade_in_video can still read the target.
  if (env_get(ENV_VOLUME) > 20) volume_set(0);
}

void volume_fade_in_video() {
  if (!replaced_player_is_video() || g_audio.fade_state.load() != FADE_DIRECT) return;
  reapply_output_for_setting();
  int setting = env_get(ENV_VOLUME);
  if (setting <= 19) {
    volume_set(setting);
    return;
  }
  // Silence has to come before FADE_RUNNING is set; afterwards volume_set would stop the fade and
  // store its level as the setting. A setting of 24 then plays 20 to 24 in five ticks.
  volume_set(0);
  g_audio.fade_level = FADE_VIDEO_LEVEL;
  g_audio.fade_state = FADE_RUNNING;
  start_fade_timer(FADE_VIDEO_TICK_MS);
  // Clearing the slot makes replaced_player_is_video false, so a later call does not fade again
  // for the same switch.
  app_slot_set(SLOT_PREVIOUS, -1);
}

// ---- Speaker switch ----

int sysdev_req8_by_state(int mode) {
  int value;
  switch (mode) {
    case SPEAKER_OFF: value = 1; break;
    case SPEAKER_ON: value = 0; break;
    case SPEAKER_AUTO_OFF:
      // In the automatic mode, a sense value of exactly 1 or any non-zero TV value gives 1,
      // speaker off.
      value = (g_audio.output_sense.load() == 1 || g_audio.tv_audio.load() != 0) ? 1 : 0;
      break;
    default:
      return -1;
  }
  g_audio.output_mode = mode;
  return sysdev_set_output(value);
}

int sysdev_set_output(int value) {
  if (value < 0 || value > 1) return -1;
  if (value == g_audio.req8_cache.load()) return 1;
  int r = sysdev_request(SYSREQ_SPEAKER, value);
  // Only a value the device took is cached: a refused one in the cache would
  // skip every later request for it, leaving the speaker in the other state
  // (sounding with earphones in, or silent without them).
  if (r >= 0) g_audio.req8_cache = value;
  return r;
}

// Stores the mode without a device request; it takes effect at the next reapply_output. Values
// outside the three modes are ignored.
void audio_set_output_mode(int mode) {
  if (mode >= SPEAKER_OFF && mode <= SPEAKER_ON) g_audio.output_mode = mode;
}

void audio_output_sense(int value) {
  g_audio.output_sense = value;
  key_set_remote_enabled(value == 1);
  // Before the open the value is only recorded; the first fade call afterwards works it into the
  // speaker state.
  if (g_audio.fade_state.load() != FADE_BEFORE_OPEN) reapply_output();
}

int audio_output_sense_get() { return g_audio.output_sense.load(); }

void audio_output_tv(int value) {
  g_audio.tv_audio = value;
  if (g_audio.fade_state.load() != FADE_BEFORE_OPEN) reapply_output();
}

// ---- Sound effects ----

void effect_bracket_on() {
  if (g_audio.bracket_open.load()) return;
  sysdev_request(SYSREQ_EFFECT_BRACKET, 2);
  sysdev_request(SYSREQ_EFFECT_BRACKET, 3);
  g_audio.bracket_open = 1;
}

// The bracket is a flag, not a count: one call closes it however often effect_bracket_on ran.
void effect_bracket_off() {
  if (!g_audio.bracket_open.load()) return;
  // The flag is cleared first, since volume_apply_pair would otherwise drop the pair sent on the
  // next line.
  g_audio.bracket_open = 0;
  if (g_audio.fade_state.load() == FADE_DIRECT) apply_setting_split(env_get(ENV_BALANCE));
}

int effect_bracket_is_open() { return g_audio.bracket_open.load(); }

int sysdev_effect_enable(int on) {
  on = on ? 1 : 0;
  if (g_audio.effect_cache.load() == on) return 1;
  effect_bracket_on();
  if (on) sysdev_request(40, 5);
  sysdev_request(39, on ? 10 : 0);
  sysdev_request(34, on ? 6 : 0);
  sysdev_request(35, on ? 7 : 0);
  g_audio.effect_cache = on;
  effect_bracket_off();
  return 1;
}

int sysdev_effect_enable_video(int on) {
  int background = app_slot_get(SLOT_BACKGROUND);
  if (background != APP_MOVIE && background != APP_DMB) return 1;
  return sysdev_effect_enable(on);
}

// ---- FM tuner, inputs and gains ----

int sysdev_req15_on() {
  effect_bracket_on();
  return sysdev_request(SYSREQ_FM_MUTE, 4);
}

int sysdev_req15_off() {
  effect_bracket_off();
  return sysdev_request(SYSREQ_FM_MUTE, 5);
}

int sysdev_req11(int khz) {
  // Inside an open bracket the tune request goes out alone, which leaves the bracket to whoever
  // opened it.
  if (g_audio.bracket_open.load()) return sysdev_request(SYSREQ_FM_TUNE, khz);
  sysdev_req15_on();
  int r = sysdev_request(SYSREQ_FM_TUNE, khz);
  sysdev_req15_off();
  return r;
}

int sysdev_req9_start(int khz) {
  if (g_audio.tuner_started.load()) return 1;
  // Remembers whether this call opens the bracket, so one that was already open stays open at the
  // end. Either way sysdev_req11 finds it open and sends just the tune request.
  bool muted = !g_audio.bracket_open.load();
  if (muted) sysdev_req15_on();
  sysdev_request(SYSREQ_FM_START, khz);
  sleep_sec_usec(0, 500);
  sysdev_req11(khz);
  g_audio.tuner_started = 1;
  if (muted) sysdev_req15_off();
  return 1;
}

int sysdev_req10_stop() {
  if (!g_audio.tuner_started.load()) return 1;
  int r = sysdev_request(SYSREQ_FM_STOP, 0);
  g_audio.tuner_started = 0;
  return r;
}

int sysdev_req14() { return static_cast<int>(sysdev_answer(SYSREQ_FM_LEVEL, 0)); }

int sysdev_req33(int stereo) {
  // The cached value counts only while the tuner runs; with it stopped, the request is sent even
  // for an unchanged value.
  if (g_audio.tuner_started.load() && stereo == g_audio.req33_cache.load()) return 1;
  int r = sysdev_request(SYSREQ_FM_STEREO, stereo);
  g_audio.req33_cache = stereo;
  return r;
}

int sysdev_req16(int input) {
  if (input < 0 || input > 3) return -1;
  return sysdev_request(SYSREQ_INPUT, input);
}

int fm_tuner_started() { return g_audio.tuner_started.load(); }

long sysdev_answer(int request, int arg) {
  if (!sysdev_is_open()) return -1;
  return sysdev_request_answer(request, arg);
}

void volume_set_hooks(const volume_hooks_t* hooks) { g_hooks.set(hooks); }

void audio_reset_for_test() {
  // The timeout goes first, because volume_fade_tick ends early only in FADE_DIRECT and would keep
  // running after the reset.
  guint id = g_audio.fade_timer.exchange(0);
  if (id) g_source_remove(id);
  g_audio.fade_state = FADE_BEFORE_OPEN;
  g_audio.fade_level = 0;
  g_audio.output_mode = SPEAKER_AUTO_OFF;
  g_audio.output_sense = 0;
  g_audio.tv_audio = 0;
  g_audio.req8_cache = -1;
  g_audio.bracket_open = 0;
  g_audio.effect_cache = -1;
  g_audio.tuner_started = 0;
  g_audio.req33_cache = -1;
}
