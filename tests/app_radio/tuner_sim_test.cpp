// The simulated FM tuner and clock: a station's WAV file heard through the
// audio output (against sox's own resampling), mono, mute and silent
// stations, and the wake-up alarm kept across power-ons.
#include <unistd.h>

#include <cmath>
#include <thread>

#include "shell/startup/system_device.hpp"
#include "core/sysdev.hpp"
#include "core/volume.hpp"
#include "platform/audio_out.hpp"
#include "platform/fm_sound.hpp"
#include "platform/sysdev_abi.hpp"
#include "radio_fixture.hpp"
#include "tests/support/audio_level.hpp"
#include "tests/support/wav_read.hpp"
#include "tests/support/wait_until.hpp"

namespace {

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// The best correlation of 4096 frames of out (from its first audible frame)
// with ref at any offset of ref below limit.
double best_match(const std::vector<int16_t>& out, const std::vector<int16_t>& ref, size_t limit) {
  size_t first = test_audio::first_audible(out);
  double best = -1;
  for (size_t k = 0; k < limit && 2 * (k + 4096) <= ref.size(); ++k) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < 4096; ++i) {
      if (2 * (first + i) + 1 >= out.size()) return best;
      double x = out[2 * (first + i)], y = ref[2 * (k + i)];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

class TunerSim : public RadioTest {
 protected:
  std::string capture;
  void SetUp() override {
    RadioTest::SetUp();
    if (sh("command -v sox >/dev/null") != 0) GTEST_SKIP() << "needs sox";
    // A rising tone, so that a wrong offset does not correlate.
    ASSERT_EQ(sh("sox -n -b 16 -r 22050 -c 1 '" + root + "/station.wav' synth 2 sine 300-1200 vol 0.5"), 0);
    ASSERT_EQ(sh("sox '" + root + "/station.wav' -r 44100 -c 2 '" + root + "/ref.wav'"), 0);
    capture = root + "/capture.wav";
    audio_out_set_target(capture);
    audio_out_set_capture_paced(false);
  }
  void TearDown() override {
    fm_sound_stop();
    audio_out_close();
    audio_out_set_target("");
    audio_out_capture_pacing_from_env();
    RadioTest::TearDown();
  }
  // Plays the tuner at a frequency for a while and returns the capture.
  std::vector<int16_t> listen(int khz, int ms, int stereo = 1) {
    // The tuner's sound passes the output volume: these checks want it whole.
    sysdev_request(SYSREQ_VOLUME_L, SYSDEV_VOLUME_MAX);
    sysdev_request(SYSREQ_VOLUME_R, SYSDEV_VOLUME_MAX);
    sysdev_req9_start(khz);
    sysdev_req33(stereo);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    sysdev_req10_stop();
    audio_out_close();
    return test_wav::read_wav16(capture);
  }
};

}  // namespace

TEST_F(TunerSim, StationSoundResampledLikeSox) {
  std::vector<int16_t> ours;
  ASSERT_TRUE(fm_load_wav_44k_stereo(root + "/station.wav", &ours));
  std::vector<int16_t> ref = test_wav::read_wav16(root + "/ref.wav");
  ASSERT_FALSE(ref.empty());
  EXPECT_NEAR(double(ours.size()), double(ref.size()), 4.0);
  EXPECT_GT(test_audio::correlation(ours, ref, 0, 0, ref.size() / 2 - 1), 0.995);
  std::vector<int16_t> none;
  EXPECT_FALSE(fm_load_wav_44k_stereo(root + "/missing.wav", &none));
  std::ofstream(root + "/bad.wav") << "RIFF....WAVEnot a wav";
  EXPECT_FALSE(fm_load_wav_44k_stereo(root + "/bad.wav", &none));
}

TEST_F(TunerSim, TheTunedStationIsHeardAndAStationWithoutSoundIsSilent) {
  stations({{95900, 70, "station.wav"}, {101300, 55, ""}});
  std::vector<int16_t> ref = test_wav::read_wav16(root + "/ref.wav");
  std::vector<int16_t> out = listen(95900, 600);
  ASSERT_GT(out.size(), 2u * 8192);
  EXPECT_GT(test_audio::level_db(out, 0, test_audio::first_audible(out), 4096), -12);
  EXPECT_GT(best_match(out, ref, 44100 / 2), 0.98) << "the capture is the station's sound";

  std::remove(capture.c_str());
  audio_out_set_target(capture);
  out = listen(101300, 300);
  for (int16_t s : out) ASSERT_EQ(s, 0) << "a station without sound is silence";
}

TEST_F(TunerSim, MonoMixesBothChannelsAndMuteSilences) {
  ASSERT_EQ(sh("sox -n -b 16 -r 44100 -c 2 '" + root + "/stereo.wav' synth 1 sine 440 sine 660 vol 0.4"), 0);
  stations({{95900, 70, "stereo.wav"}});
  std::vector<int16_t> out = listen(95900, 300, 0);
  size_t first = test_audio::first_audible(out);
  ASSERT_LT(2 * (first + 100), out.size());
  for (size_t i = first; 2 * i + 1 < out.size(); ++i) ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;

  std::remove(capture.c_str());
  audio_out_set_target(capture);
  sysdev_req9_start(95900);
  sysdev_req15_on();  // muted
  size_t before = fm_sound_frames();
  EXPECT_TRUE(test_wait::until([&] { return fm_sound_frames() > before; })) << "the tuner keeps running while muted";
  sysdev_req10_stop();
  audio_out_close();
  out = test_wav::read_wav16(capture);
  size_t loud = 0;
  for (size_t i = 8820; i < out.size(); ++i) loud += out[i] != 0;
  EXPECT_EQ(loud, 0u) << "after the unmuted start, the muted tuner is silent";
  sysdev_req15_off();
}

TEST_F(TunerSim, TheFmInputOfARecordingIsTheStationsSound) {
  stations({{95900, 70, "station.wav"}});
  sysdev_req9_start(95900);
  std::vector<int16_t> in(2 * 8192);
  plat_sysdev_fm_read_input(in.data(), 8192);
  std::vector<int16_t> ref = test_wav::read_wav16(root + "/ref.wav");
  EXPECT_GT(test_audio::correlation(in, ref, 0, 0, 8192), 0.98);
  sysdev_req10_stop();
  plat_sysdev_fm_read_input(in.data(), 8192);
  for (int16_t s : in) ASSERT_EQ(s, 0) << "with the tuner off the input is silent";
}

TEST_F(TunerSim, TheWakeUpAlarmIsKeptAndWakesThePlayer) {
  const long now = plat_time();
  // An alarm a minute ahead, written through the clock record.
  ASSERT_EQ(sysdev_write_record(static_cast<time_t>(now + 60), 0), 0);
  EXPECT_EQ(plat_sysdev_alarm_time(), now + 60);
  EXPECT_EQ(plat_sysdev_status_byte(STATUS_REASON), 0);
  // While the player runs the alarm raises reason 2 when its time comes ...
  plat_clock_set_offset(90);
  ASSERT_NE(sysdev_status_record(), nullptr);
  EXPECT_EQ(sysdev_status_record()[STATUS_REASON], 2);
  // ... until a new wake-up is written.
  const long next = plat_time() + 600;
  ASSERT_EQ(sysdev_write_record(static_cast<time_t>(next), 0), 0);
  EXPECT_EQ(sysdev_status_record()[STATUS_REASON], 0);

  // Powered off before its time: the next power-on after it is reason 1.
  plat_sysdev_reset();
  sysdev_reset_for_test();
  EXPECT_EQ(plat_sysdev_alarm_time(), next) << "kept in the device folder";
  plat_clock_set_offset(700);
  EXPECT_EQ(sysdev_open(), 1);
  // Once only: the following power-on is an ordinary one.
  plat_sysdev_reset();
  sysdev_reset_for_test();
  plat_clock_set_offset(800);
  EXPECT_EQ(sysdev_open(), 0);
  // An alarm cleared (written in the past) never wakes.
  ASSERT_EQ(sysdev_write_record(static_cast<time_t>(plat_time() - 1), 0), 0);
  plat_sysdev_reset();
  sysdev_reset_for_test();
  plat_clock_set_offset(5000);
  EXPECT_EQ(sysdev_open(), 0);
}
