// The popup bar's keys against the settings store and the engine: values
// change and apply at once, up/down/select store, back restores the focused
// item and re-applies it; limits wrap for lists and stop for numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/popup/popup.hpp"
#include "apps/radio/radio.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "engine/engine_internal.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"

namespace {

constexpr int kSelect = 1, kBack = 2, kLeft = 3, kRight = 4, kUp = 5, kDown = 6;

std::vector<int> g_switched;
int record_switch(int id) {
  g_switched.push_back(id);
  return 1;
}

class PopupTest : public ::testing::Test {
 protected:
  std::string root;
  void SetUp() override {
    char t[] = "/tmp/popup_test_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    root = t;
    std::filesystem::create_directories(root + "/hdd/.system");
    plat_set_device_root(root);
    plat_mount_reset();
    env_reset_part1(0);
    g_switched.clear();
    popup_switch = record_switch;
  }
  void TearDown() override {
    popup_switch = app_goto;
    plat_mount_reset();
    plat_set_device_root("");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  static void keys(std::initializer_list<int> ks) {
    for (int k : ks) popup_key_handler(k);
  }
  static void open(int context) {
    popup_select_context(context);
    popup_open(0);
  }
  static std::string text(int item) {
    char s[256];
    popup_value_text(item, s, sizeof s);
    return s;
  }
};

TEST_F(PopupTest, EqualiserChangesLiveAndBackRestoresIt) {
  open(1);
  ASSERT_EQ(popup_focus_item(), 12);
  keys({kRight});
  EXPECT_EQ(popup_value(12), 1);
  EXPECT_EQ(text(12), "ROC");
  EXPECT_EQ(eng_eq_get().band[0], 7) << "the engine gets preset 1's bands at once";
  EXPECT_EQ(eng_eq_get().band[4], 9);
  EXPECT_EQ(env_get(ENV_EQ_PRESET), 0);
  keys({kBack});
  EXPECT_EQ(popup_value(12), 0);
  EXPECT_EQ(eng_eq_get().band[0], 0) << "back re-applies the stored preset";
  ASSERT_EQ(g_switched.size(), 1u);
  EXPECT_EQ(g_switched[0], APP_MUSIC) << "the bar returns to its owner";
  EXPECT_EQ(env_get(ENV_EQ_PRESET), 0);
}

TEST_F(PopupTest, MovingOnStoresAndSelectStoresAndCloses) {
  open(1);
  keys({kLeft});  // preset 0 wraps to 6
  EXPECT_EQ(popup_value(12), 6);
  keys({kDown});
  EXPECT_EQ(env_get(ENV_EQ_PRESET), 6) << "down stores the item it leaves";
  EXPECT_EQ(popup_focus_item(), 13);
  for (int i = 0; i < 15; ++i) keys({kRight});
  EXPECT_EQ(popup_value(13), 10) << "numbers stop at their maximum";
  keys({kUp, kUp});
  EXPECT_EQ(env_get(ENV_BBE), 10);
  EXPECT_EQ(popup_focus_item(), 20) << "up from the first item goes to the last";
  keys({kRight, kSelect});
  EXPECT_EQ(env_get(ENV_MUSIC_SHUFFLE), 1);
  EXPECT_EQ(g_switched.size(), 1u);
}

TEST_F(PopupTest, LimitsWrapForListsAndStopForTheSubtitleShift) {
  env_set(ENV_SUBTITLE, 2);
  open(0);
  keys({kDown, kDown, kDown});
  ASSERT_EQ(popup_focus_item(), 3);
  EXPECT_EQ(text(3), "Double");
  keys({kRight});
  EXPECT_EQ(popup_value(3), 0) << "Double wraps to Off";
  keys({kDown});
  ASSERT_EQ(popup_focus_item(), 4);
  for (int i = 0; i < 601; ++i) keys({kRight});
  EXPECT_EQ(popup_value(4), 300000);
  EXPECT_EQ(text(4), "+300.0");
  keys({kRight});
  EXPECT_EQ(popup_value(4), 300000) << "the shift stays at its end";
}

TEST_F(PopupTest, ContextWithoutItemsIgnoresTheKeys) {
  open(2);
  EXPECT_EQ(popup_focus_item(), -1);
  keys({kLeft, kRight, kUp, kDown});
  EXPECT_TRUE(g_switched.empty());
  keys({kBack});
  ASSERT_EQ(g_switched.size(), 1u);
  EXPECT_EQ(g_switched[0], APP_PHOTO);
}

TEST_F(PopupTest, StoredValuesOutOfRangeAreClampedBeforeTheirText) {
  env_set(ENV_EQ_PRESET, 99);
  env_set(ENV_MUSIC_REPEAT, -4);
  open(1);
  EXPECT_EQ(popup_value(12), 6);
  EXPECT_EQ(text(12), "USR");
  EXPECT_EQ(popup_value(19), 0);
  EXPECT_EQ(text(19), "Off");
}

TEST_F(PopupTest, BoundaryOffersThePlayListOnlyWithEntries) {
  env_set(ENV_MUSIC_BOUNDARY, 3);
  open(1);
  EXPECT_EQ(popup_items[18].maximum, 2);
  EXPECT_EQ(popup_value(18), 2);
}

TEST_F(PopupTest, ValueTextsOfEachKind) {
  open(3);
  EXPECT_EQ(text(21), "Off");
  env_set(ENV_DOC_SCROLL_STEP, 15);
  open(10);
  EXPECT_EQ(popup_focus_item(), 56);
  EXPECT_EQ(text(58), "15 %");
  open(1);
  EXPECT_EQ(text(17), "1.0 X");
  popup_set_pan_scan(100);
  EXPECT_EQ(text(1), "100 %");
  open(3);
  keys({kRight, kRight, kRight, kRight, kRight});
  EXPECT_EQ(text(21), "5 Sec");
}

TEST_F(PopupTest, AudioTracksFollowTheOpenFile) {
  popup_set_audio_tracks(3);
  EXPECT_EQ(popup_get_audio_track(), 1);
  EXPECT_EQ(popup_items[7].minimum, 1);
  EXPECT_EQ(popup_items[7].maximum, 3);
  popup_set_audio_tracks(2);
  EXPECT_EQ(popup_items[7].maximum, 2);
  popup_set_audio_tracks(0);
  EXPECT_EQ(popup_get_audio_track(), 0);
  EXPECT_EQ(popup_items[7].maximum, 0);
  EXPECT_EQ(env_get(ENV_AUDIO_TRACK), 0);
}

// The radio's region item sets the band at once; the frequency, its tuning
// and the dial's needle stay as they are until the next tune.
TEST_F(PopupTest, RadioRegionSetsTheBandAndLeavesTheTuning) {
  env_set(ENV_FM_REGION, 4);
  env_set(ENV_FM_FREQUENCY, 88000);
  env_set(ENV_FM_PRESET_MODE, 0);
  ASSERT_EQ(radio_init(), 1);
  radio_on_engine_msg(3011);
  const int needle = fmui_needle_position();
  ASSERT_EQ(needle, (88000 - 87500) * 244 / 20500);
  open(6);
  keys({kDown, kDown, kDown});
  ASSERT_EQ(popup_focus_item(), 43);
  keys({kLeft});  // Korea -> Japan
  EXPECT_EQ(radio_band_min(), 76000);
  EXPECT_EQ(radio_band_max(), 90000);
  EXPECT_EQ(fmui_needle_position(), needle);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 88000);
  radio_on_engine_msg(3013);
  radio_reset_for_test();
}

TEST_F(PopupTest, TrackItemsLoadFromTheSettingsAndBackRestoresThem) {
  popup_set_audio_tracks(0);
  popup_set_audio_tracks(3);
  env_set(ENV_AUDIO_TRACK, 3);
  open(0);
  EXPECT_EQ(popup_value(7), 3) << "the stored track is shown";
  keys({kDown, kDown, kDown, kDown, kDown, kDown, kDown});
  ASSERT_EQ(popup_focus_item(), 7);
  keys({kRight});
  EXPECT_EQ(popup_value(7), 1) << "a track list wraps";
  keys({kBack});
  EXPECT_EQ(popup_value(7), 3) << "back gives the stored track again";
  EXPECT_EQ(env_get(ENV_AUDIO_TRACK), 3);
  popup_set_audio_tracks(0);
}

}  // namespace
