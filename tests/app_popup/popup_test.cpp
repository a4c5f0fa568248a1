// The popup bar's keys against the settings store and the engine: values
// change and apply at once, up/down/select store, back restores the focused
// item and re-applies it; limits wrap for lists and stop for numbers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "docview/viewer/docview.hpp"
#include "docview/text/textui.hpp"
#include "apps/popup/popup.hpp"
#include "apps/radio/radio.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "engine/engine_internal.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "platform/sysdev_sim.hpp"
#include "core/sysdev.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "tests/support/display_check.hpp"

namespace {

bool gui_ready() {
  static int state = 0;
  if (state == 0) state = std::getenv("DISPLAY") && font_open() == 1 && gui_init() >= 0 ? 1 : -1;
  return state == 1;
}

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

// Values out of range never reach the texts: the store puts them back to
// their defaults when it loads, and the bar shows what the store holds.
TEST_F(PopupTest, StoredValuesOutOfRangeAreCorrectedBeforeTheirText) {
  env_set(ENV_EQ_PRESET, 99);
  env_set(ENV_MUSIC_REPEAT, -4);
  env_correct_ranges();
  open(1);
  EXPECT_EQ(popup_value(12), 0);
  EXPECT_EQ(text(12), "NOR");
  EXPECT_EQ(popup_value(19), 0);
  EXPECT_EQ(text(19), "Off");
}

// Every item the bar names from a list of texts, with a value outside that
// list in a settings file whose guards hold: the bar names the item's
// default, never a text past the list (another item's text, or a read past
// the text table for a value far outside).
TEST_F(PopupTest, ValuesOutsideAnItemsTextsLoadAsItsDefault) {
  std::vector<int> named;  // items of kind 0 with a slot
  for (int i = 0; i < POPUP_ITEMS; ++i)
    if (popup_items[i].kind == 0 && popup_items[i].slot >= 0) named.push_back(i);
  ASSERT_GE(named.size(), 25u);
  const auto context_of = [](int item) {
    for (int c = 0; c < POPUP_CONTEXTS; ++c)
      if (item >= popup_contexts[c].first && item < popup_contexts[c].first + popup_contexts[c].count) return c;
    return -1;
  };
  // The text each item shows for its slot's default.
  env_reset_part1(1);
  env_reset_part2();
  env_reset_sched();
  std::map<int, std::string> want;
  for (int i : named) {
    int lo, hi, def;
    ASSERT_EQ(env_slot_range(popup_items[i].slot, &lo, &hi, &def), 1) << "item " << i;
    EXPECT_EQ(lo, popup_items[i].minimum) << "item " << i;
    env_set(popup_items[i].slot, def);
    popup_select_context(context_of(i));
    want[i] = text(i);
    EXPECT_NE(want[i], "") << "item " << i;
  }
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    for (int i : named) {
      int lo, hi, def;
      env_slot_range(popup_items[i].slot, &lo, &hi, &def);
      const int v[4] = {hi + 1, lo - 1, 1 << 30, -(1 << 30)};
      env_set(popup_items[i].slot, v[which]);
    }
    ASSERT_EQ(env_save(), 1);
    ASSERT_EQ(env_load(), 1);
    for (int i : named) {
      popup_select_context(context_of(i));
      EXPECT_EQ(text(i), want[i]) << "item " << i << " (slot " << popup_items[i].slot << ")";
    }
  }
}

// Without play-list entries the item ends at "Sub-folder [S]"; a stored
// "Playlist [P]" is shown as it is until the user moves off it.
TEST_F(PopupTest, BoundaryOffersThePlayListOnlyWithEntries) {
  env_set(ENV_MUSIC_BOUNDARY, 3);
  open(1);
  EXPECT_EQ(popup_items[18].maximum, 2);
  EXPECT_EQ(popup_value(18), 3);
  EXPECT_EQ(text(18), "Playlist [P]");
  keys({kDown, kDown, kDown, kDown, kDown, kDown});
  ASSERT_EQ(popup_focus_item(), 18);
  keys({kRight});
  EXPECT_EQ(text(18), "All [A]") << "past the shorter list's end it wraps";
  keys({kLeft});
  EXPECT_EQ(text(18), "Sub-folder [S]");
  keys({kBack});
  EXPECT_EQ(env_get(ENV_MUSIC_BOUNDARY), 3);
}

// A value off its item's step grid (set at run time) stops at the limit
// instead of passing it by part of a step.
TEST_F(PopupTest, StepsOffTheGridStopAtTheLimit) {
  const struct {
    int stored, key, expect;
  } cases[] = {{145, kRight, 150}, {75, kLeft, 70}, {150, kRight, 150}, {70, kLeft, 70}, {100, kRight, 110}};
  for (const auto& c : cases) {
    env_set(ENV_MUSIC_SPEED, c.stored);
    open(1);
    keys({kDown, kDown, kDown, kDown, kDown});
    ASSERT_EQ(popup_focus_item(), 17);
    keys({c.key});
    EXPECT_EQ(popup_value(17), c.expect) << c.stored;
    keys({c.key});
    EXPECT_GE(popup_value(17), 70) << c.stored;
    EXPECT_LE(popup_value(17), 150) << c.stored;
    keys({kBack});
  }
}

// A number at its limit stays there, and the key still applies it at once.
TEST_F(PopupTest, AtTheLimitTheValueIsAppliedAgain) {
  if (!sysdev_is_open()) sysdev_open();
  env_set(ENV_LCD_BRIGHTNESS, 12);
  open(3);
  keys({kDown, kDown});
  ASSERT_EQ(popup_focus_item(), 23);
  plat_sysdev_clear_log();
  keys({kRight});
  EXPECT_EQ(popup_value(23), 12);
  int sent = 0;
  for (const sysdev_log_entry_t& e : plat_sysdev_log())
    if (e.kind == 'q' && e.number == SYSREQ_BRIGHTNESS && e.arg == 12) ++sent;
  EXPECT_EQ(sent, 1);
  keys({kBack});
}

// Every item's title and value texts come from the interface language's
// table, the document viewer's and the recorder's included.
TEST_F(PopupTest, TitlesAndValueTextsComeFromTheTextTable) {
  env_set(ENV_RADIO_QUALITY, 2);
  env_set(ENV_RADIO_CHANNEL, 1);
  env_set(ENV_DOC_SCROLL_STEP, 20);
  env_set(ENV_DOC_VIEW_FIRST, 1);
  env_set(ENV_DOC_VIEW_FIRST + 1, 3);
  env_set(ENV_DOC_VIEW_FIRST + 2, 25);
  const struct {
    int context, item;
    const char* title;
    const char* value;
  } cases[] = {
      {6, 44, "Record Bitrate", "192 kbps"}, {6, 45, "Record Channel", "Mono"},
      {10, 57, "Auto Scroll", "Off"},        {10, 58, "Move Step", "20 %"},
      {10, 59, "Rotate", "90\xc2\xb0"},      {10, 60, "Zoom To", "Actual Size"},
      {10, 61, "Zoom Step", "25 %"},         {1, 12, "Equalizer", "NOR"},
  };
  for (const auto& c : cases) {
    open(c.context);
    char t[256];
    popup_title_text(c.item, t, sizeof t);
    EXPECT_EQ(std::string(t), c.title) << c.item;
    EXPECT_EQ(text(c.item), c.value) << c.item;
  }
  open(10);
  char t[256];
  popup_title_text(56, t, sizeof t);
  EXPECT_EQ(std::string(t), "Go To");
}

// Closing the bar draws the owner's own labels into the soft-key bar, whatever
// the bar held when it opened.
TEST_F(PopupTest, ClosingRedrawsTheOwnersSoftKeys) {
  REQUIRE_TEST_DISPLAY();
  if (!gui_ready()) GTEST_SKIP() << "needs the private X server (DISPLAY)";
  GdkPixbuf* bar = ui_screen.osd_softkey_pixbuf;
  ASSERT_NE(bar, nullptr);
  const auto pixels = [bar] {
    const guchar* p = gdk_pixbuf_get_pixels(bar);
    return std::vector<guchar>(p, p + gdk_pixbuf_get_rowstride(bar) * gdk_pixbuf_get_height(bar));
  };
  softkey_set_mode(0);
  softkey_draw_caps();
  textui_softkeys();
  const std::vector<guchar> labels = pixels();
  softkey_draw_caps();  // the bar without labels, as another screen may leave it
  ASSERT_NE(pixels(), labels);
  open(3);
  keys({kBack});
  ASSERT_EQ(g_switched, std::vector<int>{APP_TEXTVIEW});
  EXPECT_EQ(softkey_mode(), 0);
  EXPECT_TRUE(pixels() == labels) << "the text viewer's labels are not back";
}

// The engine's subtitle choice reaches the item while the bar is closed
// without drawing over the soft keys of the screen in front.
TEST_F(PopupTest, SubtitleChoiceLeavesTheOwnersSoftKeys) {
  REQUIRE_TEST_DISPLAY();
  if (!gui_ready()) GTEST_SKIP() << "needs the private X server (DISPLAY)";
  GdkPixbuf* bar = ui_screen.osd_softkey_pixbuf;
  ASSERT_NE(bar, nullptr);
  open(0);
  keys({kDown, kDown, kDown, kDown, kDown, kDown});
  ASSERT_EQ(popup_focus_item(), 6);
  keys({kBack});
  ASSERT_NE(app_current_id(), APP_POPUP);
  softkey_set_mode(0);
  softkey_draw_caps();
  textui_softkeys();
  const guchar* p = gdk_pixbuf_get_pixels(bar);
  const std::vector<guchar> labels(p, p + gdk_pixbuf_get_rowstride(bar) * gdk_pixbuf_get_height(bar));
  EXPECT_EQ(popup_set_subtitle(2, 1), 1);
  EXPECT_EQ(popup_get_subtitle(), 1);
  EXPECT_TRUE(std::vector<guchar>(p, p + labels.size()) == labels) << "the bar's item was drawn over the soft keys";
}

// "Go To" ranges over the open document's pages: its maximum is the page
// count as the viewer gives it (0 with no document), its value the page.
TEST_F(PopupTest, GoToFollowsTheDocumentPages) {
  open(10);
  EXPECT_EQ(popup_items[56].maximum, docview_get_page_count());
  EXPECT_EQ(popup_value(56), docview_get_page());
  const std::string expect = docview_get_page() == 0 ? "" : "Page " + std::to_string(docview_get_page());
  EXPECT_EQ(text(56), expect);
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

// A number with a unit keeps the unit whole in every menu language, not only
// in those whose unit is plain ASCII.
TEST_F(PopupTest, NumberUnitsInEveryLanguage) {
  const struct {
    int language;
    const char* expect;
  } cases[] = {
      {UI_LANG_ENGLISH, "5 Sec"},          {UI_LANG_KOREAN, "5 \xec\xb4\x88"},
      {UI_LANG_CHINESE_SIMPLIFIED, "5 \xe7\xa7\x92"}, {UI_LANG_CHINESE_TRADITIONAL, "5 \xe7\xa7\x92"},
      {UI_LANG_JAPANESE, "5 \xe7\xa7\x92"}, {UI_LANG_FRENCH, "5 s"},
      {UI_LANG_RUSSIAN, "5 \xd1\x81"},
  };
  open(3);
  keys({kRight, kRight, kRight, kRight, kRight});
  for (const auto& c : cases) {
    ui_text_select(c.language);
    EXPECT_EQ(text(21), c.expect) << "language " << c.language;
  }
  // Hebrew's unit is three letters and a mark, none of them ASCII but the mark.
  ui_text_select(UI_LANG_HEBREW);
  const std::string he = text(21);
  EXPECT_EQ(he.size(), std::string("5 ").size() + 2 + 2 + 1) << he;
  EXPECT_NE(he.find("\xd7\xa9"), std::string::npos) << he;
  ui_text_select(UI_LANG_ENGLISH);
}

TEST_F(PopupTest, AudioTracksFollowTheOpenFile) {
  EXPECT_EQ(popup_set_audio_tracks(3), 1);
  EXPECT_EQ(popup_get_audio_track(), 1);
  EXPECT_EQ(popup_items[7].minimum, 1);
  EXPECT_EQ(popup_items[7].maximum, 3);
  popup_set_audio_tracks(2);
  EXPECT_EQ(popup_items[7].maximum, 2);
  EXPECT_EQ(popup_set_audio_tracks(0), 1);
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
