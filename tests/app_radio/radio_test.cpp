// The FM radio against the simulated tuner: regions and stepping, the held
// key and its seek, the auto scan into presets, adding and deleting presets,
// damaged settings, the remote keys and the texts of the screen.
#include <algorithm>
#include <map>

#include "tests/support/display_check.hpp"
#include "core/filedb.hpp"
#include "tests/support/call_recorder.hpp"
#include "engine/engine_types.hpp"

#include "radio_fixture.hpp"
#include "screen/draw.hpp"
#include "tests/support/toolkit.hpp"

namespace {

std::vector<std::string> tuner_requests() {
  std::vector<std::string> out;
  for (const auto& e : plat_sysdev_log())
    if (e.kind == 'q' && (e.number == 9 || e.number == 10 || e.number == 11))
      out.push_back(std::to_string(e.number) + ":" + std::to_string(e.arg));
  return out;
}

}  // namespace

TEST_F(RadioTest, RegionsSetTheBandAndStepsWrapAtItsEnds) {
  struct row {
    int region, minimum, maximum, step;
    int from, key, to;
  } rows[] = {
      {0, 87500, 108000, 100, 108000, 4, 87500},
      {1, 80600, 110300, 50, 80600, 3, 110300},
      {2, 87500, 108000, 50, 87550, 3, 87500},
      {3, 76000, 90000, 50, 90000, 4, 76000},  // Japan: up from 90.0 gives 76.0
      {4, 87500, 108000, 100, 87500, 3, 108000},
      {5, 87500, 108000, 100, 99900, 4, 100000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("region " + std::to_string(r.region));
    start_at(r.from, r.region);
    radio_view_t v = radio_view();
    EXPECT_EQ(v.band.minimum, r.minimum);
    EXPECT_EQ(v.band.maximum, r.maximum);
    EXPECT_EQ(v.band.step, r.step);
    EXPECT_EQ(radio_band_min(), r.minimum);
    EXPECT_EQ(radio_band_max(), r.maximum);
    plat_sysdev_clear_log();
    radio_key_handler(r.key);
    EXPECT_EQ(env_get(ENV_FM_FREQUENCY), r.to);
    EXPECT_EQ(plat_sysdev_fm_frequency(), r.to) << "the tuner follows the step";
  }
}

TEST_F(RadioTest, ARegionOutsideTheTableNeverLeavesABandThatStallsTheSeek) {
  for (int bad : {6, -1, 99}) {
    SCOPED_TRACE(bad);
    env_set(ENV_FM_REGION, bad);
    env_set(ENV_FM_FREQUENCY, 89100);
    radio_reset_for_test();
    radio_view_t v = radio_view();
    EXPECT_GT(v.band.step, 0);
    EXPECT_LT(v.band.minimum, v.band.maximum);
    radio_on_engine_msg(3011);
    radio_set_region(bad);  // the popup's change with a bad value keeps the limits
    EXPECT_EQ(radio_view().band.step, v.band.step);
    radio_key_handler(4);
    EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 89100 + v.band.step);
  }
}

TEST_F(RadioTest, StartSendsTheRoutingTheTunerAndStereoInOrder) {
  env_set(ENV_FM_STEREO, 0);
  start_at(95900);
  std::vector<std::string> seen;
  for (const auto& e : plat_sysdev_log())
    if (e.kind == 'q' && e.number != 15 && e.number != 24) seen.push_back(std::to_string(e.number) + ":" + std::to_string(e.arg));
  std::vector<std::string> want = {"43:0", "16:2", "36:6", "37:6", "9:95900", "11:95900", "33:0", "22:1"};
  EXPECT_TRUE(std::search(seen.begin(), seen.end(), want.begin(), want.end()) != seen.end())
      << ::testing::PrintToString(seen);
  EXPECT_FALSE(plat_sysdev_fm_stereo());
  EXPECT_STREQ(fmui_last_frequency_text(), " 95.90");
  // Halt switches the tuner off and keeps the radio halted until select.
  radio_on_engine_msg(3014);
  EXPECT_EQ(plat_sysdev_fm_frequency(), 0);
  EXPECT_EQ(radio_is_halted(), 1);
  EXPECT_EQ(radio_is_playing(), 1);
  radio_key_handler(1);
  EXPECT_EQ(plat_sysdev_fm_frequency(), 95900);
  EXPECT_EQ(radio_is_halted(), 0);
  // Halted and then opened anew from the main menu: the keys work at once.
  radio_on_engine_msg(3014);
  radio_on_engine_msg(3011);
  EXPECT_EQ(plat_sysdev_fm_frequency(), 95900);
  radio_key_handler(4);
  EXPECT_EQ(plat_sysdev_fm_frequency(), 96000);
  // Halted and then handed over by the recorder: listening too.
  radio_on_engine_msg(3014);
  radio_on_engine_msg(3016);
  EXPECT_EQ(plat_sysdev_fm_frequency(), 96000);
  EXPECT_EQ(radio_is_halted(), 0);
  EXPECT_EQ(radio_view().handover, 1);
}

// Back from the popup the radio only restarts the tuner on the screen it
// left; a re-entry from elsewhere builds the screen.
TEST_F(RadioTest, ReEnterFromThePopupRestartsWithoutBuilding) {
  start_at(95900);
  radio_key_handler(8);
  ASSERT_EQ(radio_get_mode(), 2);
  radio_leave_reset();
  auto routed = [] {
    int n = 0;
    for (const auto& e : plat_sysdev_log()) n += e.kind == 'q' && e.number == 16;
    return n;
  };
  plat_sysdev_clear_log();
  radio_on_engine_msg(3001);
  EXPECT_EQ(radio_view().shown, 0);
  EXPECT_EQ(radio_get_mode(), 1);
  EXPECT_EQ(routed(), 0) << "no screen: the tuner's routing is not sent";
  radio_on_engine_msg(3001);
  EXPECT_EQ(radio_view().shown, 1);
  EXPECT_EQ(routed(), 1);
}

TEST_F(RadioTest, HeldKeyStepsThreeTimesThenSeeksAndTheReleaseStopsOnTheNextStation) {
  stations({{88500, 30, ""}, {90100, 50, ""}, {93300, 40, ""}});
  start_at(89500);
  radio_key_handler(3);  // the press
  for (int repeat = 0; repeat < 3; ++repeat) radio_key_handler(771);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 89500 - 4 * 100);
  EXPECT_EQ(radio_seek_running(), 0);
  radio_key_handler(771);  // the fourth repeat starts the seek
  ASSERT_NE(radio_seek_running(), 0);
  // Still held: the seek passes the first station found and goes on.
  radio_key_handler(771);
  int ticks = 0;
  while (radio_view().seek_state != 2 && ticks++ < 100) radio_seek_tick();
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 88500);
  EXPECT_NE(radio_seek_running(), 0);
  // Released: it stands on a station, so the release ends it at once.
  radio_key_handler(1027);
  EXPECT_EQ(radio_seek_running(), 0);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 88500);
  EXPECT_FALSE(plat_sysdev_fm_muted());
}

TEST_F(RadioTest, ASeekReleasedBetweenStationsStopsOnTheNextOneFound) {
  stations({{101300, 55, ""}});
  start_at(100000);
  radio_key_handler(4);
  for (int repeat = 0; repeat < 4; ++repeat) radio_key_handler(772);
  ASSERT_NE(radio_seek_running(), 0);
  radio_key_handler(1028);
  EXPECT_LT(seek_to_end(), 2000);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 101300);
  EXPECT_EQ(plat_sysdev_fm_frequency(), 101300);
}

TEST_F(RadioTest, ASeekThatFindsNothingEndsAfterOneTurnOfTheBandEvenOffTheGrid) {
  stations({});
  for (int start : {89100, 89150, 87500, 108000}) {
    SCOPED_TRACE(start);
    start_at(start);
    radio_key_handler(3);
    for (int repeat = 0; repeat < 4; ++repeat) radio_key_handler(771);
    ASSERT_NE(radio_seek_running(), 0);
    radio_key_handler(1027);
    int ticks = seek_to_end();
    EXPECT_LT(ticks, 2000) << "the seek never ended";
    EXPECT_LE(ticks, 206) << "more than one turn of the band (205 channels)";
  }
}

TEST_F(RadioTest, AutoScanKeepsTheStrongest25InAscendingOrder) {
  // Thirty stations 600 kHz apart with distinct levels 1..30.
  std::vector<station_t> list;
  std::map<int, int> level_of;
  for (int i = 0; i < 30; ++i) {
    int khz = 87600 + 600 * i, level = (i * 7) % 30 + 1;
    list.push_back({khz, level, ""});
    level_of[khz] = level;
  }
  stations(list);
  start_at(99000);
  scan_to_end();
  EXPECT_EQ(radio_scan_running(), 0);
  std::vector<int> want;
  for (auto& [khz, level] : level_of)
    if (level > 5) want.push_back(khz);
  EXPECT_EQ(presets(), want);
  EXPECT_EQ(radio_view().candidates, 30);
  EXPECT_EQ(env_get(ENV_FM_PRESET_MODE), 1);
  EXPECT_EQ(env_get(ENV_FM_PRESET_INDEX), 0);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), want.front());
  EXPECT_EQ(plat_sysdev_fm_frequency(), want.front());
  EXPECT_STREQ(fmui_last_preset_text(), "PRESET CH 01");
  EXPECT_FALSE(plat_sysdev_fm_muted()) << "the scan unmutes at its end";
}

TEST_F(RadioTest, AutoScanFindingFewStationsStoresThemAndOneFindingNoneReturns) {
  stations({{88100, 40, ""}, {95900, 70, ""}, {101300, 55, ""}});
  start_at(99000);
  scan_to_end();
  EXPECT_EQ(presets(), (std::vector<int>{88100, 95900, 101300}));
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 88100);

  stations({});
  start_at(99000);
  scan_to_end();
  EXPECT_TRUE(presets().empty());
  EXPECT_EQ(env_get(ENV_FM_PRESET_MODE), 0);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 99000) << "back to where the scan started";
  EXPECT_EQ(plat_sysdev_fm_frequency(), 99000);
}

TEST_F(RadioTest, AKeyDuringTheScanEndsItWhereItStands) {
  stations({{88100, 40, ""}, {105000, 70, ""}});
  start_at(99000);
  radio_scan_start();
  // Into the band past the first station, then a key.
  for (int i = 0; i < 40; ++i) radio_scan_tick();
  ASSERT_NE(radio_scan_running(), 0);
  EXPECT_EQ(radio_get_scan_flag(), 2);
  radio_key_handler(6);
  EXPECT_EQ(radio_scan_running(), 0);
  EXPECT_EQ(presets(), std::vector<int>{88100});
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 88100) << "on preset 1";
  // With nothing found yet the frequency reached is kept.
  stations({{105000, 70, ""}});
  start_at(99000);
  radio_scan_start();
  for (int i = 0; i < 10; ++i) radio_scan_tick();
  int reached = env_get(ENV_FM_FREQUENCY);
  radio_scan_stop();
  EXPECT_EQ(radio_scan_running(), 0);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), reached);
  EXPECT_EQ(env_get(ENV_FM_PRESET_COUNT), 0);
}

TEST_F(RadioTest, AddingPresetsKeepsThemInOrderAndRefusesDuplicatesAndA26th) {
  start_at(95900);
  set_presets({88100, 101300});
  radio_key_handler(9);
  EXPECT_EQ(presets(), (std::vector<int>{88100, 95900, 101300}));
  EXPECT_EQ(env_get(ENV_FM_PRESET_MODE), 0) << "adding does not enter preset mode";
  env_set(ENV_FM_FREQUENCY, 87500);
  radio_key_handler(9);
  env_set(ENV_FM_FREQUENCY, 107900);
  radio_key_handler(9);
  EXPECT_EQ(presets(), (std::vector<int>{87500, 88100, 95900, 101300, 107900}));
  EXPECT_EQ(fmui_last_cell_text(0), std::string("87.50"));
  // The same frequency again: "Already registered." and nothing changes.
  env_set(ENV_FM_FREQUENCY, 95900);
  radio_key_handler(9);
  EXPECT_EQ(radio_view().last_notice, 4);
  EXPECT_EQ(presets().size(), 5u);
  // A full list: "Preset is full.".
  std::vector<int> full;
  for (int i = 0; i < 25; ++i) full.push_back(88000 + 200 * i);
  set_presets(full);
  env_set(ENV_FM_FREQUENCY, 107900);
  radio_key_handler(9);
  EXPECT_EQ(radio_view().last_notice, 3);
  EXPECT_EQ(presets(), full);
}

TEST_F(RadioTest, DeletingPresets) {
  start_at(95900);
  set_presets({88100, 95900, 101300});
  env_set(ENV_FM_PRESET_INDEX, 2);
  radio_key_handler(1);  // preset mode on preset 3
  EXPECT_EQ(env_get(ENV_FM_PRESET_MODE), 1);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 101300);
  radio_key_handler(9);  // delete the last: the one before becomes current
  EXPECT_EQ(presets(), (std::vector<int>{88100, 95900}));
  EXPECT_EQ(env_get(ENV_FM_PRESET_INDEX), 1);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 95900);
  EXPECT_EQ(env_get(ENV_FM_PRESETS + 2), 0);
  env_set(ENV_FM_PRESET_INDEX, 0);
  radio_key_handler(9);
  EXPECT_EQ(presets(), std::vector<int>{95900});
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 95900);
  radio_key_handler(9);  // the only one: preset mode ends, the frequency stays
  EXPECT_TRUE(presets().empty());
  EXPECT_EQ(env_get(ENV_FM_PRESET_MODE), 0);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 95900);
  EXPECT_STREQ(fmui_last_preset_text(), "NON PRESET");
}

TEST_F(RadioTest, PresetModeStepsOverStoredPresetsOnly) {
  start_at(95900);
  set_presets({88100, 95900, 101300});
  env_set(ENV_FM_PRESET_INDEX, 0);
  radio_key_handler(1);
  radio_key_handler(3);  // down from the first wraps to the last stored
  EXPECT_EQ(env_get(ENV_FM_PRESET_INDEX), 2);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 101300);
  radio_key_handler(4);
  EXPECT_EQ(env_get(ENV_FM_PRESET_INDEX), 0);
  EXPECT_STREQ(fmui_last_preset_text(), "PRESET CH 01");
}

TEST_F(RadioTest, DamagedPresetSettingsAreKeptInsideTheGrid) {
  start_at(95900);
  env_set(ENV_FM_PRESET_COUNT, 400);
  env_set(ENV_FM_PRESET_INDEX, -7);
  for (int i = 0; i < 25; ++i) env_set(ENV_FM_PRESETS + i, 88000 + 100 * i);
  radio_key_handler(1);  // preset mode with an index far outside
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 88000);
  radio_key_handler(9);  // deleting works on the clamped index
  EXPECT_EQ(env_get(ENV_FM_PRESET_COUNT), 24);
  env_set(ENV_FM_PRESET_INDEX, 9999);
  radio_key_handler(4);
  EXPECT_GE(env_get(ENV_FM_PRESET_INDEX), 0);
  EXPECT_LT(env_get(ENV_FM_PRESET_INDEX), 25);
}

TEST_F(RadioTest, RemoteKeysAreMappedOrDropped) {
  start_at(95900);
  set_presets({});
  radio_remote_key(4);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 96000);
  radio_remote_key(2);  // back is the preset key on the remote
  EXPECT_EQ(presets(), std::vector<int>{96000});
  radio_remote_key(5);  // dropped
  radio_remote_key(7);
  EXPECT_EQ(radio_view().recording, 0);
  app_set_current(APP_PHOTO);
  radio_remote_key(2);  // over the photo viewer back is dropped
  EXPECT_EQ(presets(), std::vector<int>{96000});
}

TEST_F(RadioTest, ScreenTextsAndNeedle) {
  start_at(87500);
  EXPECT_STREQ(fmui_last_frequency_text(), " 87.50");
  EXPECT_EQ(fmui_needle_position(), 0);
  radio_key_handler(3);  // wraps to 108.00
  EXPECT_STREQ(fmui_last_frequency_text(), "108.00");
  EXPECT_EQ(fmui_needle_position(), 244);
  fmui_needle(300);
  EXPECT_EQ(fmui_needle_position(), 244) << "beyond the scale is ignored";
  fmui_preset_label(1, 7);
  EXPECT_STREQ(fmui_last_preset_text(), "PRESET CH 07");
  EXPECT_EQ(fmui_preset_label_state(), 1);
  fmui_preset_cell(3, 89100, 1);
  EXPECT_STREQ(fmui_last_cell_text(3), "89.10");
  fmui_preset_cell(3, 0, 0);
  EXPECT_STREQ(fmui_last_cell_text(3), "");
  // Hiding the screen also hides the recording bar drawn on it.
  standin_clear_calls();
  fmui_hide();
  EXPECT_EQ(fmui_shown(), 0);
  const std::vector<std::string> calls = standin_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "recorder_screen_hide()"), calls.end());
}

TEST_F(RadioTest, BackLeavesTheTunerOnAndStopClearsIt) {
  start_at(95900);
  radio_key_handler(2);
  EXPECT_EQ(plat_sysdev_fm_frequency(), 95900) << "the radio plays on in the background";
  EXPECT_EQ(radio_view().shown, 0);
  radio_on_engine_msg(3013);
  EXPECT_EQ(plat_sysdev_fm_frequency(), 0);
  EXPECT_EQ(tuner_requests().back(), "10:0");
}

TEST_F(RadioTest, RecordingNamesAFreshFileAndTogglesBack) {
  ASSERT_EQ(filedb_init(), 0);
  ASSERT_EQ(filedb_scan_disk(), 0);
  start_at(95900);
  app_set_current(APP_RADIO);
  ASSERT_EQ(radio_record_toggle(), 1);
  radio_view_t v = radio_view();
  EXPECT_EQ(v.recording, 1);
  EXPECT_EQ(v.mode, RADIO_MODE_RECORDING);
  std::string path = engine_shared.path;
  EXPECT_EQ(path.rfind("/mnt/hdd/RECORD/RADIO/RADIO_", 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - 8), "_001.mp3") << path;
  EXPECT_EQ(v.last_notice, 0);
  // Keys that would retune do nothing while recording.
  radio_key_handler(4);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 95900);
  radio_record_toggle();
  v = radio_view();
  EXPECT_EQ(v.recording, 0);
  EXPECT_EQ(v.mode, RADIO_MODE_LISTENING);
  // A file of that name on the disk: the next recording takes the next number.
  std::filesystem::create_directories(root + "/hdd/RECORD/RADIO");
  std::ofstream(root + "/hdd" + path.substr(8)) << "recorded";
  radio_record_toggle();
  std::string next = engine_shared.path;
  EXPECT_NE(next, path);
  EXPECT_EQ(next.substr(next.size() - 8), "_002.mp3") << next;
  radio_record_toggle();
  filedb_release();
}

namespace {

// The pixels of one colour in a rectangle of a pixbuf: their count and the
// columns of the leftmost and rightmost one.
struct ink_t {
  int count = 0, left = 1 << 20, right = -1;
};

ink_t ink_of(GdkPixbuf* pb, uint32_t rgb, int x0, int y0, int w, int h) {
  ink_t ink;
  const int n = gdk_pixbuf_get_n_channels(pb), rs = gdk_pixbuf_get_rowstride(pb);
  const uint8_t* px = gdk_pixbuf_get_pixels(pb);
  for (int y = std::max(0, y0); y < std::min(gdk_pixbuf_get_height(pb), y0 + h); ++y)
    for (int x = std::max(0, x0); x < std::min(gdk_pixbuf_get_width(pb), x0 + w); ++x) {
      const uint8_t* p = px + y * rs + x * n;
      if ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != rgb) continue;
      ++ink.count;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
    }
  return ink;
}

}  // namespace

// The preset grid in the work image with the real byte font: every stored
// frequency shows whole inside its cell, three-digit ones included, and the
// shorter ones keep their right edge where the grid's texts end.
TEST_F(RadioTest, PresetCellsShowTheWholeFrequency) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  constexpr uint32_t kText = 0x101010;
  ui_lock();
  fmui_build();
  struct cell_case {
    int index, khz, kind;
    const char* text;
  } cases[] = {{0, 101300, 1, "101.30"}, {1, 108000, 2, "108.00"}, {2, 89100, 1, "89.10"}, {7, 87500, 2, "87.50"},
               {24, 100000, 1, "100.00"}};
  for (const cell_case& c : cases) {
    SCOPED_TRACE(c.text);
    fmui_preset_cell(c.index, c.khz, c.kind);
    EXPECT_STREQ(fmui_last_cell_text(c.index), c.text);
    // The text alone, drawn on a plain ground.
    GdkPixbuf* ref = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 16);
    ASSERT_NE(ref, nullptr);
    gdk_pixbuf_fill(ref, 0xffffffff);
    draw_text8(c.text, ref, kText << 8 | 0xff, 0, 10, 2, -1);
    const ink_t want = ink_of(ref, kText, 0, 0, 64, 16);
    g_object_unref(ref);
    ASSERT_GT(want.count, 0);
    // The cell's face inside its one-pixel frame holds every pixel of the
    // text (a pixel drawn on the panel beside it is lost: same colour).
    const int x = 295 + 33 * (c.index % 5), y = 108 + 15 * (c.index / 5);
    const ink_t got = ink_of(ui_work_pixbuf, kText, x + 1, y + 1, 28, 9);
    EXPECT_EQ(got.count, want.count) << "pixels of the text inside the cell";
    EXPECT_EQ(got.right - got.left, want.right - want.left);
    const int width = font_text_width8(c.text);
    if (width <= 28) {
      EXPECT_EQ(got.right - x, want.right - 10 + 28 - width) << "ends where the grid's texts end";
    } else {
      EXPECT_EQ(got.left - x, want.left - 10 + 1) << "starts just inside the cell's frame";
    }
  }
  ui_unlock();
}

// The lit bar follows the needle at y 155: moving right lights the columns
// over the gap (from x 30 at the start), moving left puts the unlit column back.
TEST_F(RadioTest, TheLitBarFollowsTheNeedle) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  constexpr uint32_t kLit = 0xffb020, kUnlit = 0x303438;
  ui_lock();
  fmui_build();
  fmui_needle(100);
  // 4 rows from x 30 up to the needle's left edge (127)
  EXPECT_EQ(ink_of(ui_work_pixbuf, kLit, 30, 155, 97, 4).count, 97 * 4);
  fmui_needle(40);
  EXPECT_EQ(ink_of(ui_work_pixbuf, kLit, 30, 155, 37, 4).count, 37 * 4);
  EXPECT_EQ(ink_of(ui_work_pixbuf, kUnlit, 71, 155, 59, 4).count, 59 * 4);  // right of the needle
  fmui_needle(0);
  ui_unlock();
}

// A frequency or a preset near the int limits, from a settings file whose
// guards hold: a step, a seek or the needle would overflow the int they are
// worked out in. Such a value loads as the default (89.1 MHz, or an empty
// preset), and the keys go on from there.
TEST_F(RadioTest, StoredFrequenciesAtTheIntLimitsLoadAsTheDefault) {
  const struct {
    const char* what;
    int frequency, preset0, mode;
    std::vector<int> keys;
    int after;
  } cases[] = {
      {"frequency at the top", INT32_MAX, 0, 0, {4}, 89200},
      {"frequency at the bottom", INT32_MIN, 0, 0, {3}, 89000},
      {"preset at the top", 95000, INT32_MAX, 1, {4, 1, 4}, 95100},
      {"preset at the bottom", 95000, INT32_MIN + 1, 1, {4, 1, 3}, 94900},
      {"far outside the band, no overflow", 200000, 0, 0, {}, 200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    radio_exit();
    env_set(ENV_FM_REGION, 4);
    env_set(ENV_FM_FREQUENCY, c.frequency);
    env_set(ENV_FM_PRESET_MODE, c.mode);
    env_set(ENV_FM_PRESET_INDEX, 1);
    env_set(ENV_FM_PRESET_COUNT, 2);
    env_set(ENV_FM_PRESETS, c.preset0);
    env_set(ENV_FM_PRESETS + 1, 95000);
    ASSERT_EQ(env_save(), 1);
    ASSERT_EQ(env_load(), 1);
    radio_reset_for_test();
    radio_on_engine_msg(3011);
    for (int k : c.keys) radio_key_handler(k);
    EXPECT_EQ(env_get(ENV_FM_FREQUENCY), c.after);
  }
}
