// Volume, balance, fade-in, speaker switch, sound effects and tuner requests.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/sysdev.hpp"
#include "core/volume.hpp"
#include "engine/engine.hpp"
#include "output_support.hpp"
#include "platform/sysdev_sim.hpp"

using pairs_t = std::vector<std::pair<int, int>>;
using words_t = std::vector<std::string>;

TEST(Balance, SplitTable) {
  // A positive balance lowers the left side and a negative one the right, by level * |balance| /
  // 20 with the fraction dropped; the other side keeps the full level. For 7 and 3 the cut is
  // 1.05, so 1, which leaves 6. For 1 and 19 it is 0.95, so 0, and both sides stay at 1.
  struct Case {
    int level, balance, left, right;
  } cases[] = {
      {30, 0, 30, 30},   {30, 10, 15, 30},  {30, -5, 30, 23},  // 30 - 7.5 truncates to 23
      {20, 20, 0, 20},   {20, -20, 20, 0},  {7, 3, 6, 7},      {7, -3, 7, 6},
      {1, 19, 1, 1},     {40, 1, 38, 40},   {0, -20, 0, 0},
      // Out-of-range balances clamp to the full swing instead of going negative.
      {30, 40, 0, 30},   {30, -100, 30, 0},
  };
  for (const auto& c : cases) {
    // No split gives -1, so a side that balance_split failed to write would show up as a mismatch.
    int l = -1, r = -1;
    balance_split(c.level, c.balance, &l, &r);
    EXPECT_EQ(l, c.left) << c.level << " " << c.balance;
    EXPECT_EQ(r, c.right) << c.level << " " << c.balance;
  }
}

TEST_F(OutputTest, VolumeSetFollowsTheFadeState) {
  env_set(ENV_BALANCE, 10);
  volume_set_fade_state(FADE_HOLD);
  // The result is the level accepted, not proof that it was applied: in the hold state 30 comes
  // back although no pair reaches the engine.
  EXPECT_EQ(volume_set(30), 30);
  EXPECT_TRUE(engine_pairs().empty()) << "hold applies nothing";
  volume_set_fade_state(FADE_DIRECT);
  EXPECT_EQ(volume_set(30), 30);
  volume_set_fade_state(FADE_BEFORE_OPEN);
  EXPECT_EQ(volume_set(12), 12);
  // Holds one pair from each of the two states that apply, direct and before-open. Balance 10
  // halves the left side: 30 gives 15 and 12 gives 6.
  EXPECT_EQ(engine_pairs(), (pairs_t{{15, 30}, {6, 12}}));
  // Levels out of range are clamped before they reach the device.
  env_set(ENV_BALANCE, 0);
  clear_engine_pairs();
  EXPECT_EQ(volume_set(-3), 0);
  EXPECT_EQ(volume_set(99), 40);
  EXPECT_EQ(engine_pairs(), (pairs_t{{0, 0}, {40, 40}}));
  env_set(ENV_VOLUME, 30);
  clear_engine_pairs();
  // The argument is a balance, and it is used in place of the stored one, which is 0 here. The
  // level comes from ENV_VOLUME: 30 at balance -5 cuts the right side to 23. The result is 1 for
  // success, not the level.
  EXPECT_EQ(volume_apply_current(-5), 1);
  EXPECT_EQ(engine_pairs(), (pairs_t{{30, 23}}));
}

TEST_F(OutputTest, FadeInRisesFromFiveToTheSettingAndStops) {
  env_set(ENV_VOLUME, 20);
  // The fade has to start from the hold state. In the direct state volume_fade_in does nothing, as
  // LowSettingAppliesAtOnceAndDirectSkipsTheFade checks.
  volume_set_fade_state(FADE_HOLD);
  volume_fade_in();
  EXPECT_EQ(volume_get_fade_state(), FADE_RUNNING);
  EXPECT_NE(volume_fade_timer(), 0u);
  EXPECT_TRUE(engine_pairs().empty()) << "the first level comes with the first tick";
  int ticks = 0;
  while (volume_fade_tick(nullptr)) ASSERT_LT(++ticks, 100);
  // The loop counts only the ticks that returned true. The last tick applies level 20 and returns
  // false, so it is added here: 15 + 1 = 16, one for each level from 5 to 20.
  ++ticks;
  EXPECT_EQ(ticks, 16);
  pairs_t want;
  for (int v = 5; v <= 20; ++v) want.emplace_back(v, v);
  EXPECT_EQ(engine_pairs(), want);
  EXPECT_EQ(volume_get_fade_state(), FADE_DIRECT);
  EXPECT_EQ(volume_fade_timer(), 0u);
  // The fade moves only the level at the engine; the stored setting is its target and stays as it
  // was.
  EXPECT_EQ(env_get(ENV_VOLUME), 20);
}

namespace {
// The levels the status OSD was asked to show, each with the number of level
// pairs the device had seen by then.
std::vector<std::pair<int, int>>& shown_levels() {
  static std::vector<std::pair<int, int>> shown;
  return shown;
}
// Taking the pair count at the moment of the call is what proves the order: if a level were shown
// before it was applied, the count would be one lower.
void record_shown_level(int level) { shown_levels().emplace_back(level, static_cast<int>(engine_pairs().size())); }
const volume_hooks_t kShowingHooks = {engine_set_volume, record_shown_level};
// With the engine entry null, a fade has to skip the apply step and still call the second hook.
const volume_hooks_t kNoEngineHooks = {nullptr, record_shown_level};
}  // namespace

// Each step of a fade-in shows its level once the engine applied it; without
// the engine's entry the fade still runs and shows, and nothing reaches the device.
TEST_F(OutputTest, FadeStepsShowTheirLevelsAfterApplyingThem) {
  struct Case {
    const volume_hooks_t* hooks;
    bool applied;
  } cases[] = {{&kShowingHooks, true}, {&kNoEngineHooks, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.applied ? "with the engine" : "without the engine");
    volume_set_hooks(c.hooks);
    clear_engine_pairs();
    shown_levels().clear();
    env_set(ENV_VOLUME, 12);
    volume_set_fade_state(FADE_HOLD);
    volume_fade_in();
    int ticks = 0;
    while (volume_fade_tick(nullptr)) ASSERT_LT(++ticks, 100);
    std::vector<std::pair<int, int>> want;
    // With the engine, level 5 is shown after 1 pair and level 12 after 8. Without it the count
    // stays 0 throughout.
    for (int v = 5, n = 1; v <= 12; ++v, ++n) want.emplace_back(v, c.applied ? n : 0);
    EXPECT_EQ(shown_levels(), want);
    EXPECT_EQ(volume_get_fade_state(), FADE_DIRECT);
  }
}

TEST_F(OutputTest, FadeInRunsOnTheMainContext) {
  env_set(ENV_VOLUME, 12);
  env_set(ENV_BALANCE, -20);
  volume_set_fade_state(FADE_HOLD);
  volume_fade_in();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Here the real timer drives the fade, where the other tests call the tick by hand. TRUE lets an
  // iteration block until a source is ready, so the deadline is checked only between iterations.
  while (volume_get_fade_state() != FADE_DIRECT && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(volume_get_fade_state(), FADE_DIRECT);
  pairs_t want;
  // Balance -20 is the full swing to the left, so the right side is 0 at every step.
  for (int v = 5; v <= 12; ++v) want.emplace_back(v, 0);
  EXPECT_EQ(engine_pairs(), want);
}

TEST_F(OutputTest, LowSettingAppliesAtOnceAndDirectSkipsTheFade) {
  // A setting of 9 is applied in one step with no timer, while 12 in the tests above still fades.
  env_set(ENV_VOLUME, 9);
  volume_set_fade_state(FADE_HOLD);
  volume_fade_in();
  EXPECT_EQ(volume_get_fade_state(), FADE_DIRECT);
  EXPECT_EQ(volume_fade_timer(), 0u);
  EXPECT_EQ(engine_pairs(), (pairs_t{{9, 9}}));
  clear_engine_pairs();
  plat_sysdev_clear_log();
  env_set(ENV_VOLUME, 30);
  // The first half left the state at direct, so this call has no fade to start and sends neither
  // levels nor requests.
  volume_fade_in();
  EXPECT_TRUE(engine_pairs().empty());
  EXPECT_TRUE(requests().empty());
}

TEST_F(OutputTest, VolumeKeyDuringFadeKeepsTheLevelReached) {
  env_set(ENV_VOLUME, 25);
  volume_set_fade_state(FADE_HOLD);
  volume_fade_in();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(volume_fade_tick(nullptr));  // applied 5, 6, 7
  clear_engine_pairs();
  // The level asked for is dropped. The fade had applied 5, 6 and 7, so its next level, 8, is
  // applied, stored as the setting and returned, and the timer is removed. A key press during a
  // fade therefore cannot jump to 15.
  EXPECT_EQ(volume_set(15), 8);
  EXPECT_EQ(env_get(ENV_VOLUME), 8);
  EXPECT_EQ(volume_get_fade_state(), FADE_DIRECT);
  EXPECT_EQ(volume_fade_timer(), 0u);
  EXPECT_EQ(engine_pairs(), (pairs_t{{8, 8}}));
  EXPECT_FALSE(volume_fade_tick(nullptr)) << "a late tick ends itself";
  EXPECT_EQ(engine_pairs().size(), 1u);
}

TEST_F(OutputTest, ComingBackFromVideo) {
  // mute_applied is what volume_mute_loud_video sends, and fades tells whether
  // volume_fade_in_video then starts a fade. Muting needs a video player in the previous slot, the
  // direct state and a setting above 20: 21 is muted, 20 is not.
  struct Case {
    int previous, state, setting;
    pairs_t mute_applied;
    bool fades;
  } cases[] = {
      {APP_MOVIE, FADE_DIRECT, 30, {{0, 0}}, true},
      {APP_DMB, FADE_DIRECT, 21, {{0, 0}}, true},
      {APP_MOVIE, FADE_DIRECT, 20, {}, true},  // not too loud, but faded in all the same
      {APP_MOVIE, FADE_HOLD, 30, {}, false},
      {APP_MUSIC, FADE_DIRECT, 30, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.previous) + " " + std::to_string(c.state) + " " + std::to_string(c.setting));
    env_set(ENV_VOLUME, c.setting);
    app_slot_set(SLOT_PREVIOUS, c.previous);
    volume_set_fade_state(c.state);
    clear_engine_pairs();
    volume_mute_loud_video();
    EXPECT_EQ(engine_pairs(), c.mute_applied);
    // Drops the pair sent by the mute, so that the {0, 0} checked below can only come from the
    // start of the fade.
    clear_engine_pairs();
    volume_fade_in_video();
    if (c.fades) {
      EXPECT_EQ(engine_pairs(), (pairs_t{{0, 0}}));
      EXPECT_EQ(volume_get_fade_state(), FADE_RUNNING);
      // The fade after video goes on from level 20, not from 5, once the zero pair has been sent.
      EXPECT_EQ(volume_get_fade_level(), 20);
      EXPECT_NE(volume_fade_timer(), 0u);
      // Starting the fade uses up the previous slot. Where no fade starts, the slot keeps its
      // value.
      EXPECT_EQ(app_slot_get(SLOT_PREVIOUS), -1);
      // Removes the timer so that a running fade does not carry over into the next case.
      volume_fade_stop();
    } else {
      EXPECT_EQ(volume_fade_timer(), 0u);
      EXPECT_EQ(app_slot_get(SLOT_PREVIOUS), c.previous);
    }
  }
  // Below 20 the setting is applied at once.
  env_set(ENV_VOLUME, 19);
  app_slot_set(SLOT_PREVIOUS, APP_MOVIE);
  volume_set_fade_state(FADE_DIRECT);
  clear_engine_pairs();
  volume_fade_in_video();
  EXPECT_EQ(engine_pairs(), (pairs_t{{19, 19}}));
  EXPECT_EQ(volume_fade_timer(), 0u);
}

TEST_F(OutputTest, SpeakerSwitchTable) {
  // Request 8 with value 1 silences the speaker and 0 turns it on. The first two modes ignore both
  // inputs. In auto-off, earphones at 1 or TV audio at 2 silence it, while earphones at 2 do not
  // count as plugged in.
  struct Case {
    int mode, earphones, tv, want;  // want: request 8 value, -1 refused
  } cases[] = {
      {SPEAKER_OFF, 0, 0, 1},      {SPEAKER_ON, 1, 2, 0},      {SPEAKER_AUTO_OFF, 0, 0, 0},
      {SPEAKER_AUTO_OFF, 1, 0, 1}, {SPEAKER_AUTO_OFF, 0, 2, 1}, {SPEAKER_AUTO_OFF, 2, 0, 0},
      {3, 0, 0, -1},               {-1, 0, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.earphones) + " " + std::to_string(c.tv));
    audio_reset_for_test();
    // The reset goes back to before-open, where nothing is switched, so the state has to be set to
    // direct before the sensors are fed.
    volume_set_fade_state(FADE_DIRECT);
    audio_output_sense(c.earphones);
    audio_output_tv(c.tv);
    // Leave the opposite value in the cache so that the request shows.
    if (c.want >= 0) sysdev_set_output(1 - c.want);
    // Cleared after the cache is primed, so that only the request made by sysdev_req8_by_state is
    // left to compare.
    plat_sysdev_clear_log();
    int r = sysdev_req8_by_state(c.mode);
    if (c.want < 0) {
      EXPECT_EQ(r, -1);
      EXPECT_TRUE(requests().empty());
    } else {
      EXPECT_EQ(requests_of({8}), words_t{"8:" + std::to_string(c.want)});
    }
  }
}

TEST_F(OutputTest, EarphonesAndTvAudioSwitchTheSpeakerInAutoOff) {
  env_set(ENV_SPEAKER, SPEAKER_AUTO_OFF);
  audio_output_sense(0);
  volume_set_fade_state(FADE_DIRECT);
  EXPECT_EQ(requests_of({8}), words_t{"8:0"});
  audio_output_sense(1);
  audio_output_sense(1);
  EXPECT_EQ(requests_of({8}), (words_t{"8:0", "8:1"})) << "the cache keeps repeats off the device";
  EXPECT_EQ(audio_output_sense_get(), 1);
  audio_output_sense(0);
  // TV audio silences the speaker even with the earphones out, and its return to 0 turns the
  // speaker on again. The log is not cleared in this test, so the list below holds the whole
  // history.
  audio_output_tv(2);
  audio_output_tv(0);
  EXPECT_EQ(requests_of({8}), (words_t{"8:0", "8:1", "8:0", "8:1", "8:0"}));
}

TEST_F(OutputTest, OutputSwitchRefusalsAndBeforeOpen) {
  audio_reset_for_test();  // back to before-open
  audio_output_sense(1);
  audio_output_tv(2);
  EXPECT_TRUE(requests().empty()) << "before the device is opened nothing is switched";
  // Only 0 and 1 are valid outputs; other values are refused before a request is made.
  EXPECT_EQ(sysdev_set_output(2), -1);
  EXPECT_EQ(sysdev_set_output(-1), -1);
  EXPECT_TRUE(requests().empty());
  plat_sysdev_refuse_request(SYSREQ_SPEAKER);
  EXPECT_EQ(sysdev_set_output(1), -1);
  plat_sysdev_refuse_request(0);
  EXPECT_EQ(sysdev_set_output(1), 1) << "a refused value is not cached";
  // The refused attempt is logged as well. The second 8:1 shows that the failure left the cache
  // alone; otherwise the retry would have been held back.
  EXPECT_EQ(requests_of({8}), (words_t{"8:1", "8:1"}));
}

TEST_F(OutputTest, EffectSwitchIsBracketedAndCached) {
  env_set(ENV_VOLUME, 30);
  env_set(ENV_BALANCE, 10);
  volume_set_fade_state(FADE_DIRECT);
  plat_sysdev_clear_log();
  EXPECT_EQ(sysdev_effect_enable(1), 1);
  EXPECT_EQ(sysdev_effect_enable(5), 1) << "any non-zero is on";
  EXPECT_EQ(requests_of({24, 34, 35, 39, 40}), (words_t{"24:2", "24:3", "40:5", "39:10", "34:6", "35:7"}));
  // One pair for two calls: the second call found the effect already on and did not open the
  // bracket again. Volume 30 at balance 10 gives 15 and 30.
  EXPECT_EQ(engine_pairs(), (pairs_t{{15, 30}})) << "closing the bracket re-applies the volume";
  EXPECT_EQ(effect_bracket_is_open(), 0);
  plat_sysdev_clear_log();
  EXPECT_EQ(sysdev_effect_enable(0), 1);
  // Switching off sends 0 to 39, 34 and 35 but nothing to 40, which is set only when switching on.
  EXPECT_EQ(requests_of({24, 34, 35, 39, 40}), (words_t{"24:2", "24:3", "39:0", "34:0", "35:0"}));
  // While the bracket is open the volume is held back.
  effect_bracket_on();
  clear_engine_pairs();
  EXPECT_EQ(volume_set(20), 20);
  EXPECT_TRUE(engine_pairs().empty());
  effect_bracket_off();
  // Closing applies the stored setting, 30, and not the 20 passed to volume_set while the bracket
  // was open. volume_set does not store its level, so a caller that wants to keep it has to write
  // ENV_VOLUME.
  EXPECT_EQ(engine_pairs(), (pairs_t{{15, 30}}));
}

TEST_F(OutputTest, VideoEffectOnlyForTheVideoPlayers) {
  struct Case {
    int background;
    bool sends;
  } cases[] = {{APP_MOVIE, true}, {APP_DMB, true}, {APP_MUSIC, false}, {0, false}, {-1, false}};
  for (const auto& c : cases) {
    // Without the reset the cache would hold back the request in the second case, because the
    // effect would already be on.
    audio_reset_for_test();
    app_slot_set(SLOT_BACKGROUND, c.background);
    plat_sysdev_clear_log();
    // The result is 1 even when nothing is sent, so the log has to tell the cases apart.
    EXPECT_EQ(sysdev_effect_enable_video(1), 1);
    EXPECT_EQ(!requests_of({39}).empty(), c.sends) << c.background;
  }
}

TEST_F(OutputTest, RadioStartSequenceAndRepeats) {
  ASSERT_EQ(sysdev_req16(2), 1);
  ASSERT_EQ(sysdev_req36_37(6), 1);
  EXPECT_EQ(sysdev_req9_start(98100), 1);
  EXPECT_EQ(sysdev_req33(1), 1);
  // A start sends the frequency twice, with request 9 and then 11, between mute 15:4 and unmute
  // 15:5.
  EXPECT_EQ(requests(), (words_t{"16:2", "36:6", "37:6", "24:2", "24:3", "15:4", "9:98100", "11:98100", "15:5",
                                 "33:1"}));
  EXPECT_EQ(plat_sysdev_fm_frequency(), 98100);
  EXPECT_EQ(fm_tuner_started(), 1);
  plat_sysdev_clear_log();
  // A start on a running tuner returns 1 without retuning: 101300 is never sent. Changing the
  // station takes sysdev_req11.
  EXPECT_EQ(sysdev_req9_start(101300), 1);
  EXPECT_EQ(sysdev_req33(1), 1);
  EXPECT_TRUE(requests().empty()) << "a started tuner and an unchanged stereo send nothing";
  EXPECT_EQ(sysdev_req33(0), 1);
  sysdev_req10_stop();
  sysdev_req10_stop();
  EXPECT_EQ(requests(), (words_t{"33:0", "10:0"}));
  EXPECT_EQ(plat_sysdev_fm_frequency(), 0);
  plat_sysdev_clear_log();
  EXPECT_EQ(sysdev_req33(0), 1);
  EXPECT_EQ(requests(), words_t{"33:0"}) << "with the tuner off the cache does not hold it back";
}

TEST_F(OutputTest, TuneIsMutedUnlessTheBracketIsOpen) {
  sysdev_req11(90000);
  EXPECT_EQ(requests(), (words_t{"24:2", "24:3", "15:4", "11:90000", "15:5"}));
  plat_sysdev_clear_log();
  // The caller opens the mute bracket here, so the tune inside adds no 15:4 or 15:5 of its own,
  // and the log has the same shape as for the single tune above.
  sysdev_req15_on();
  sysdev_req11(90100);
  sysdev_req15_off();
  EXPECT_EQ(requests(), (words_t{"24:2", "24:3", "15:4", "11:90100", "15:5"}));
  // Starting inside an open bracket neither mutes nor unmutes.
  plat_sysdev_clear_log();
  effect_bracket_on();
  sysdev_req9_start(90200);
  EXPECT_EQ(requests(), (words_t{"24:2", "24:3", "9:90200", "11:90200"}));
  // The start leaves the bracket as it found it; closing it remains the caller's task.
  EXPECT_EQ(effect_bracket_is_open(), 1);
}

TEST_F(OutputTest, SeekPicksTheStrongestStepFromTheBoard) {
  {
    std::ofstream fm(root + "/fm.txt");
    fm << "# kHz level\n98000 12\n98100 41\n98200 63\n98300 20 # weak neighbour\n";
  }
  plat_sysdev_reset();  // reload the stations
  sysdev_req9_start(97900);
  // A station has to beat the threshold strictly. From 98000 to 98400 the levels are 12, 41, 63,
  // 20 and 0: 41 passes 30, 63 passes 41, and the rest fall short, so 98200 wins.
  int best = -1, best_level = 30;  // threshold
  std::vector<int> levels;
  for (int step = 1; step <= 5; ++step) {
    int khz = 97900 + 100 * step;
    sysdev_req11(khz);
    int level = sysdev_req14();
    levels.push_back(level);
    if (level > best_level) best = khz, best_level = level;
  }
  EXPECT_EQ(levels, (std::vector<int>{12, 41, 63, 20, 0})) << "no station: no signal";
  EXPECT_EQ(best, 98200);
}

TEST_F(OutputTest, InputsAndGainPairs) {
  for (int bad : {-1, 4, 100}) EXPECT_EQ(sysdev_req16(bad), -1);
  EXPECT_TRUE(requests().empty());
  for (int input = 0; input <= 3; ++input) EXPECT_EQ(sysdev_req16(input), 1);
  // Input 3 was already selected by the loop, yet 16:3 is sent again: input requests are not
  // cached.
  EXPECT_EQ(sysdev_req16_3(), 1);
  EXPECT_EQ(sysdev_req5_6(11, 17), 1);
  EXPECT_EQ(plat_sysdev_volume_left(), 11);
  EXPECT_EQ(plat_sysdev_volume_right(), 17);
  EXPECT_EQ(sysdev_req25_26(3, 4), 1);
  // One value goes to both sides, as 30:9 and 31:9, whereas the pairs 5/6 and 25/26 take a value
  // for each.
  EXPECT_EQ(sysdev_req30_31(9), 1);
  EXPECT_EQ(sysdev_req38(2), 1);
  EXPECT_EQ(requests(), (words_t{"16:0", "16:1", "16:2", "16:3", "16:3", "5:11", "6:17", "25:3", "26:4", "30:9",
                                 "31:9", "38:2"}));
  plat_sysdev_refuse_request(SYSREQ_VOLUME_R);
  // Refusing the right half alone is enough to fail the whole pair.
  EXPECT_EQ(sysdev_req5_6(1, 2), -1);
  plat_sysdev_refuse_request(0);
}

TEST_F(OutputTest, SignalLevelFailsWhileTheLinkIsClosed) {
  sysdev_reset_for_test();
  audio_reset_for_test();
  // -1 means the read failed. It differs from 0, which the seek test gets on a frequency with no
  // station.
  EXPECT_EQ(sysdev_req14(), -1);
  EXPECT_EQ(sysdev_answer(SYSREQ_USB_CONTROLLER, 6), -1);
}
