// The browser's rules without a screen: focus windows, page jumps, repeat
// profiles, info texts, folder listing by group, keys and the hand-over of a
// chosen file.
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/browser/kvnavi.hpp"
#include "apps/browser/kvnavi_screen.hpp"
#include "core/app_state.hpp"
#include "tests/app_browser/browser_fixture.hpp"

namespace {

struct WindowCase {
  int index, n, top, bottom;
};

TEST(BrowserRules, FocusWindowKeepsAFullPageWhereItCan) {
  const WindowCase cases[] = {
      {5, 10, 0, 9},    // exactly one page: the whole page, focus row 5
      {20, 25, 15, 24}, // near the end: the last full page
      {0, 0, 0, -1},    // empty
      {3, 5, 0, 4},     // shorter than a page
      {12, 30, 12, 21}, // a full page fits below: the entry becomes the top row
      {29, 30, 20, 29},
  };
  for (const auto& c : cases) {
    int top = -7, bottom = -7;
    kvnavi_window(c.index, c.n, &top, &bottom);
    EXPECT_EQ(top, c.top) << c.index << "/" << c.n;
    EXPECT_EQ(bottom, c.bottom) << c.index << "/" << c.n;
  }
}

TEST(BrowserRules, PageTargetsWrapAndOnlyLongListsJump) {
  struct Case {
    int dir, top, m, n, target;
  } const cases[] = {
      {1, 0, 1, 1000, 10},    {1, 985, 10, 1000, 0},  {1, 889, 10, 1000, 989}, {1, 899, 10, 1000, 0},
      {-1, 0, 1, 1000, 990},  {-1, 5, 1, 1000, 0},    {-1, 500, 10, 1000, 400}, {1, 0, 1, 20, -1},
      {-1, 0, 1, 20, -1},     {1, 0, 1, 21, 10},      {1, 10, 1, 21, 0},        {-1, 0, 1, 21, 11},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kvnavi_page_target(c.dir, c.top, c.m, c.n), c.target)
        << c.dir << " " << c.top << " " << c.m << " " << c.n;
}

TEST(BrowserRules, MultiplierAndRepeatProfile) {
  EXPECT_EQ(kvnavi_accelerated_multiplier(1000), 10);
  EXPECT_EQ(kvnavi_accelerated_multiplier(250), 2);
  EXPECT_EQ(kvnavi_accelerated_multiplier(199), 1);
  EXPECT_EQ(kvnavi_accelerated_multiplier(0), 1);
  EXPECT_EQ(kvnavi_repeat_profile(20, -1), 1);
  EXPECT_EQ(kvnavi_repeat_profile(21, -1), 12);
  EXPECT_EQ(kvnavi_repeat_profile(21, APP_MUSIC), 10);
  EXPECT_EQ(kvnavi_repeat_profile(21, APP_MOVIE), 10);
  EXPECT_EQ(kvnavi_repeat_profile(21, APP_RADIO), 12);
  EXPECT_EQ(kvnavi_following_group(GROUP_IMAGE), GROUP_TEXT);
  EXPECT_EQ(kvnavi_following_group(GROUP_TEXT), GROUP_VIDEO);
  EXPECT_EQ(kvnavi_following_group(GROUP_ALL), GROUP_ALL);
  EXPECT_EQ(kvnavi_group_of_selector(5), GROUP_ALL);
  EXPECT_EQ(kvnavi_group_of_selector(6), 0);
}

TEST(BrowserTexts, SizesDurationsAndAudioLines) {
  EXPECT_EQ(kvnavi_format_size(0), "0Byte");
  EXPECT_EQ(kvnavi_format_size(1023), "1023Byte");
  EXPECT_EQ(kvnavi_format_size(1024), "1.00KB");
  EXPECT_EQ(kvnavi_format_size(1536), "1.50KB");
  EXPECT_EQ(kvnavi_format_size(3145728), "3.00MB");
  EXPECT_EQ(kvnavi_format_size(5ull << 32), "20480.00MB");
  EXPECT_EQ(kvnavi_format_duration(0), "00:00:00");
  EXPECT_EQ(kvnavi_format_duration(3725), "01:02:05");
  EXPECT_EQ(kvnavi_format_duration(90000), "01:00:00");  // a time of day
  const struct {
    int channels;
    const char* tail;
  } ch[] = {{1, "Mono"}, {2, "Stereo"}, {3, "J.Stereo"}, {4, "DualCh."}, {5, "Ch.5"}, {6, "Ch.6"}, {7, ""}, {0, ""}};
  for (const auto& c : ch)
    EXPECT_EQ(kvnavi_audio_line("MP3", 44, 128, c.channels), std::string("MP3\r\n44kHz, 128kbps, ") + c.tail);
}

TEST(BrowserTexts, BriefRecordsMakeTheirLines) {
  media_brief_audio_t a{};
  a.size = 1536;
  a.duration = 61;
  a.audio_kbps = 128;
  a.sample_khz = 44;
  a.channels = 2;
  std::strcpy(a.codec, "MPEG1 Layer3");
  EXPECT_EQ(kvnavi_describe_audio(a), "1.50KB\r\n00:01:01, MPEG1 Layer3\r\n44kHz, 128kbps, Stereo");

  media_brief_video_t v{};
  v.size = 3145728;
  v.width = 640;
  v.height = 480;
  v.frame_rate = 25;
  v.video_kbps = 900;
  v.duration = 3600;
  v.sample_khz = 48;
  v.audio_kbps = 192;
  v.channels = 1;
  std::strcpy(v.video_codec, "XVID");
  std::strcpy(v.audio_codec, "MP3");
  EXPECT_EQ(kvnavi_describe_video(v),
            "3.00MB\r\n640x480, XVID\r\n25.00fps, 900kbps\r\n01:00:00, MP3\r\n48kHz, 192kbps, Mono");

  media_brief_image_t i{};
  i.size = 1023;
  i.width = 320;
  i.height = 200;
  std::strcpy(i.kind, "JPEG");
  EXPECT_EQ(kvnavi_describe_image(i), "1023Byte\r\n320x200, JPEG");
  i.bits_per_pixel = 24;
  std::strcpy(i.iso, "ISO100");
  std::strcpy(i.f_number, "F2.8");
  std::strcpy(i.exposure, "1/60");
  std::strcpy(i.make, "Maker");
  std::strcpy(i.model, "Model 1");
  std::strcpy(i.date_time, "2020:01:02 03:04:05");
  EXPECT_EQ(kvnavi_describe_image(i),
            "1023Byte\r\n320x200, 24bit, JPEG\r\nISO100, F2.8, 1/60\r\nMaker, Model 1\r\n2020:01:02 03:04:05");
  // A field that fills its array is taken to its end, not past it.
  std::memset(i.kind, 'K', sizeof i.kind);
  i.iso[0] = i.make[0] = i.date_time[0] = 0;
  EXPECT_EQ(kvnavi_describe_image(i), "1023Byte\r\n320x200, 24bit, KKKKKKKKKKKKKKKK");
}

// ---------------------------------------------------------------- a small disk

class MixedFolder : public BrowserDisk {
  void populate() override {
    write("Music/zed/z.mp3");
    write("Music/Alpha/a.mp3");
    write("Music/pics/p.jpg");   // no music: hidden in the music group
    write("Music/empty/");
    write("Music/b.mp3");
    write("Music/A.mp3");
    write("Music/c.MP3");
    write("Music/notes.txt");
    write("Music/cover.jpg");
    write("top.mp3");
    write("Docs/readme.txt");
  }
};

TEST_F(MixedFolder, FoldersFirstThenFilesCaseInsensitiveByGroup) {
  kvnavi_open(5);  // all files
  EXPECT_EQ(kvnavi.group, GROUP_ALL);
  EXPECT_EQ(listed(), (std::vector<std::string>{"Docs", "Music", "top.mp3"}));
  ASSERT_EQ(kvnavi_keys_list(6), 1);  // down to Music
  ASSERT_EQ(kvnavi_keys_list(1), 1);  // enter
  EXPECT_EQ(listed(), (std::vector<std::string>{"Alpha", "empty", "pics", "zed", "A.mp3", "b.mp3", "c.MP3",
                                                "cover.jpg", "notes.txt"}));
  EXPECT_EQ(focused(), "Alpha");
  EXPECT_EQ(std::string(env_get_string(17)), "/Music");

  kvnavi_open(2);  // music: folders without music and other files are left out
  EXPECT_EQ(kvnavi.group, GROUP_AUDIO);
  EXPECT_EQ(listed(), (std::vector<std::string>{"Music", "top.mp3"}));
  kvnavi_keys_list(4);  // right enters a folder
  EXPECT_EQ(listed(), (std::vector<std::string>{"Alpha", "zed", "A.mp3", "b.mp3", "c.MP3"}));
  EXPECT_EQ(std::string(env_get_string(14)), "/Music");

  // Each group remembers its own item and folder.
  kvnavi_open(5);
  EXPECT_EQ(focused(), "Alpha");
  EXPECT_EQ(listed().size(), 9u);
}

TEST_F(MixedFolder, LeftGoesUpWithTheFolderFocusedAndLeavesAtTheRoot) {
  kvnavi_open(2);
  kvnavi_keys_list(1);  // into Music
  kvnavi_keys_list(6);  // zed
  kvnavi_keys_list(1);  // into zed
  EXPECT_EQ(listed(), (std::vector<std::string>{"z.mp3"}));
  kvnavi_keys_list(3);
  EXPECT_EQ(focused(), "zed");
  kvnavi_keys_list(3);
  EXPECT_EQ(focused(), "Music");
  EXPECT_FALSE(left_for(KVNAVI_BACK));
  kvnavi_keys_list(3);  // an entry of the root: back to the main menu
  EXPECT_TRUE(left_for(KVNAVI_BACK));
}

TEST_F(MixedFolder, BackLeavesForTheMainMenuAndTheNextOpenReturnsToTheItem) {
  kvnavi_open(5);
  kvnavi_keys_list(6);
  kvnavi_keys_list(1);
  kvnavi_keys_list(6);
  kvnavi_keys_list(6);
  ASSERT_EQ(focused(), "pics");
  kvnavi_keys_list(2);
  EXPECT_TRUE(left_for(KVNAVI_BACK));
  kvnavi_open(0);
  EXPECT_EQ(focused(), "pics");
  EXPECT_EQ(kvnavi.focus, 2);
}

TEST_F(MixedFolder, SelectingMusicBuildsTheQueueAndSwitchesToTheMusicPlayer) {
  kvnavi_open(2);
  kvnavi_keys_list(1);  // into Music
  for (int i = 0; i < 3; ++i) kvnavi_keys_list(6);
  ASSERT_EQ(focused(), "b.mp3");
  const int b = node("/Music/b.mp3");
  kvnavi_keys_list(1);
  EXPECT_TRUE(left_for(2));
  EXPECT_EQ(app_current_id(), APP_MUSIC);
  playlist_t* q = playq_of_group(GROUP_AUDIO);
  ASSERT_NE(q, nullptr);
  ASSERT_GT(q->items.count, 0);
  int cur = q->order ? q->order->ids[q->current] : q->current;
  EXPECT_EQ(q->items.ids[cur], b);
}

TEST_F(MixedFolder, OtherGroupsGoToTheirApplicationsAndOtherFilesDoNothing) {
  kvnavi_open(5);
  kvnavi_keys_list(6);
  kvnavi_keys_list(1);  // Music, all files
  for (int i = 0; i < 7; ++i) kvnavi_keys_list(6);
  ASSERT_EQ(focused(), "cover.jpg");
  kvnavi_keys_list(1);
  EXPECT_TRUE(left_for(3));
  app_set_current(APP_BROWSER);
  kvnavi_open(0);
  kvnavi_keys_list(6);
  ASSERT_EQ(focused(), "notes.txt");
  kvnavi_keys_list(1);
  EXPECT_TRUE(left_for(6));
  app_set_current(APP_BROWSER);
  kvnavi_open(0);
  kvnavi_keys_list(4);  // right on a file: its option menu, nothing switches
  EXPECT_EQ(app_current_id(), APP_BROWSER);
}

TEST_F(MixedFolder, EmptyFolderIgnoresTheListKeys) {
  kvnavi_open(5);
  kvnavi_keys_list(6);
  kvnavi_keys_list(1);
  kvnavi_keys_list(6);
  ASSERT_EQ(focused(), "empty");
  kvnavi_keys_list(1);
  EXPECT_EQ(kvnavi.list.count, 0);
  EXPECT_EQ(kvnavi.focus, -1);
  EXPECT_EQ(kvnavi.items[KVNAVI_GI_ALL], 0);
  for (int k : {1, 4, 5, 6, 7}) EXPECT_EQ(kvnavi_keys_list(k), 1);
  EXPECT_EQ(kvnavi.focus, -1);
  EXPECT_EQ(app_current_id(), APP_BROWSER);
  // Nothing is remembered: the next open of the group starts at the root.
  kvnavi_open(0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"Docs", "Music", "top.mp3"}));
}

TEST_F(MixedFolder, BrowserResumeOpensTheStoredFolderOrTheRoot) {
  env_set(ENV_BROWSER_RESUME, 1);
  env_set_string(14, "/music/ALPHA");  // found without regard to case
  kvnavi_open(2);
  EXPECT_EQ(listed(), (std::vector<std::string>{"a.mp3"}));
  kvnavi.items[KVNAVI_GI_MUSIC] = 0;
  env_set_string(14, "/Music/gone");
  kvnavi_open(2);
  EXPECT_EQ(listed(), (std::vector<std::string>{"Music", "top.mp3"}));
  // With resume off a stored folder is not used.
  env_set(ENV_BROWSER_RESUME, 0);
  kvnavi.items[KVNAVI_GI_MUSIC] = 0;
  env_set_string(14, "/Music/Alpha");
  kvnavi_open(2);
  EXPECT_EQ(listed(), (std::vector<std::string>{"Music", "top.mp3"}));
}

TEST_F(MixedFolder, AMissingRememberedItemFallsBackToTheRoot) {
  kvnavi_set_position(GROUP_AUDIO, node("/Music/zed/z.mp3"));
  kvnavi_open(2);
  EXPECT_EQ(focused(), "z.mp3");
  ASSERT_EQ(filedb_remove(unsigned(node("/Music/zed/z.mp3"))), 0);
  kvnavi_open(0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"Music", "top.mp3"}));
  EXPECT_EQ(kvnavi.focus, 0);
}

// With "Browser Resume" on the stored folder stands only for no remembered
// item: a remembered item that is gone gives the root as well.
TEST_F(MixedFolder, AMissingRememberedItemFallsBackToTheRootWithResumeOn) {
  env_set(ENV_BROWSER_RESUME, 1);
  kvnavi_set_position(GROUP_AUDIO, node("/Music/Alpha/a.mp3"));
  kvnavi_open(2);
  EXPECT_EQ(focused(), "a.mp3");
  ASSERT_EQ(filedb_remove(unsigned(node("/Music/Alpha/a.mp3"))), 0);
  kvnavi_open(0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"Music", "top.mp3"})) << "not the stored folder";
  EXPECT_EQ(kvnavi.focus, 0);
  env_set(ENV_BROWSER_RESUME, 0);
}

TEST_F(MixedFolder, MenuKeyCyclesTheMediaGroupsAndAllFilesStays) {
  kvnavi_open(3);
  EXPECT_EQ(kvnavi.group, GROUP_IMAGE);
  kvnavi_keys_list(8);
  EXPECT_EQ(kvnavi.group, GROUP_TEXT);
  EXPECT_EQ(listed(), (std::vector<std::string>{"Docs", "Music"}));
  kvnavi_keys_list(8);
  EXPECT_EQ(kvnavi.group, GROUP_VIDEO);
  EXPECT_EQ(kvnavi.list.count, 0);
  kvnavi_keys_list(8);
  EXPECT_EQ(kvnavi.group, GROUP_AUDIO);
  kvnavi_open(5);
  kvnavi_keys_list(8);
  EXPECT_EQ(kvnavi.group, GROUP_ALL);
  EXPECT_EQ(kvnavi_get_group(), GROUP_ALL);
}

TEST_F(MixedFolder, BusyDropsEveryKey) {
  kvnavi_open(5);
  kvnavi.busy = 1;
  kvnavi_key_entry(6);
  kvnavi_key_entry(2);
  EXPECT_EQ(kvnavi.focus, 0);
  EXPECT_FALSE(left_for(KVNAVI_BACK));
  kvnavi_refresh(0);
  EXPECT_EQ(kvnavi.busy, 0);
  kvnavi_key_entry(6);
  EXPECT_EQ(kvnavi.focus, 1);
}

TEST_F(MixedFolder, HoldNotificationCancelsTheTimersAndTheReleaseRestartsThem) {
  kvnavi_open(2);  // the info layout: both timers run
  EXPECT_NE(kvnavi.info_timer, 0u);
  EXPECT_NE(kvnavi.marquee_timer, 0u);
  kvnavi_draw_title(1);
  EXPECT_EQ(kvnavi.info_timer, 0u);
  EXPECT_EQ(kvnavi.marquee_timer, 0u);
  EXPECT_EQ(kvnavi.hold_state, 1);
  kvnavi_keys_list(0x406);
  EXPECT_EQ(kvnavi.hold_state, 0);
  EXPECT_NE(kvnavi.info_timer, 0u);
  EXPECT_NE(kvnavi.marquee_timer, 0u);
  kvnavi_open(5);  // all files: no info panel, so no info timer
  EXPECT_EQ(kvnavi.info_timer, 0u);
  EXPECT_NE(kvnavi.marquee_timer, 0u);
}

TEST_F(MixedFolder, FolderLookupAndPositions) {
  EXPECT_EQ(kvnavi_folder_exists("/MUSIC/alpha"), 1);
  EXPECT_EQ(kvnavi_folder_exists("/Music/none"), 0);
  EXPECT_EQ(kvnavi_folder_exists(nullptr), 0);
  kvnavi_open(3);
  kvnavi_set_position(7, node("/Docs/readme.txt"));  // not a group: the current group's item
  EXPECT_EQ(kvnavi.items[KVNAVI_GI_PHOTO], node("/Docs/readme.txt"));
  EXPECT_EQ(kvnavi.group, GROUP_IMAGE);
  kvnavi_set_group_position(GROUP_AUDIO, 4);
  EXPECT_EQ(kvnavi.group, GROUP_AUDIO);
  EXPECT_EQ(kvnavi.show_playlist_on_open, 1);
  EXPECT_EQ(kvnavi.playlist_focus, 4);
  kvnavi_open(0);
  EXPECT_EQ(kvnavi.show_playlist_on_open, 0);
}

// ---------------------------------------------------------------- long lists

class LongFolder : public BrowserDisk {
 protected:
  static int count_for(const std::string& name) {
    if (name.find("Long1000") != std::string::npos) return 1000;
    if (name.find("Exactly20") != std::string::npos) return 20;
    if (name.find("TwentyOne") != std::string::npos) return 21;
    return 25;
  }
  void populate() override {
    const int n = count_for(::testing::UnitTest::GetInstance()->current_test_info()->name());
    char name[32];
    for (int i = 0; i < n; ++i) {
      std::snprintf(name, sizeof name, "f%04d.mp3", i);
      write(std::string("L/") + name);
    }
  }
  void enter() {
    kvnavi_open(5);
    kvnavi_keys_list(1);
  }
};

TEST_F(LongFolder, WrapAndScrollByOneRow) {
  enter();
  ASSERT_EQ(kvnavi.list.count, 25);
  EXPECT_EQ(kvnavi.top, 0);
  EXPECT_EQ(kvnavi.bottom, 9);
  for (int i = 0; i < 9; ++i) kvnavi_keys_list(6);
  EXPECT_EQ(kvnavi.focus, 9);
  EXPECT_EQ(kvnavi.top, 0);
  kvnavi_keys_list(6);  // below the window: it scrolls by one
  EXPECT_EQ(kvnavi.focus, 10);
  EXPECT_EQ(kvnavi.top, 1);
  EXPECT_EQ(kvnavi.bottom, 10);
  kvnavi_keys_list(5);
  kvnavi_keys_list(5);  // above the window: scrolls down by one
  EXPECT_EQ(kvnavi.focus, 8);
  EXPECT_EQ(kvnavi.top, 1);
  for (int i = 0; i < 8; ++i) kvnavi_keys_list(5);
  EXPECT_EQ(kvnavi.focus, 0);
  EXPECT_EQ(kvnavi.top, 0);
  EXPECT_EQ(kvnavi.bottom, 9);
  kvnavi_keys_list(5);  // up on entry 0: the last entry, drawn as the last page
  EXPECT_EQ(kvnavi.focus, 24);
  EXPECT_EQ(kvnavi.top, 15);
  EXPECT_EQ(kvnavi.bottom, 24);
  EXPECT_EQ(focused(), "f0024.mp3");
  kvnavi_keys_list(6);  // down on the last: entry 0, window from the top
  EXPECT_EQ(kvnavi.focus, 0);
  EXPECT_EQ(kvnavi.top, 0);
  EXPECT_EQ(kvnavi.bottom, 9);
  EXPECT_EQ(kvnavi.items[KVNAVI_GI_ALL], kvnavi.list.ids[0]);
}

TEST_F(LongFolder, OpeningAtAnEntryNearTheEndShowsTheLastPage) {
  kvnavi_set_position(GROUP_ALL, node("/L/f0020.mp3"));
  kvnavi_open(5);
  EXPECT_EQ(kvnavi.focus, 20);
  EXPECT_EQ(kvnavi.top, 15);
  EXPECT_EQ(kvnavi.bottom, 24);
}

TEST_F(LongFolder, Long1000PageJumpsAccelerateAfterTenJumps) {
  enter();
  ASSERT_EQ(kvnavi.list.count, 1000);
  EXPECT_EQ(app_slot_get(4), 150000);  // profile 12 sets its first interval
  kvnavi_draw_title(1);                // the shell: page mode
  EXPECT_EQ(kvnavi.hold_state, 1);
  EXPECT_EQ(kvnavi.page_multiplier, 1);
  for (int i = 0; i < 10; ++i) kvnavi_keys_list(0x306);
  EXPECT_EQ(kvnavi.top, 100);
  EXPECT_EQ(kvnavi.focus, 100);
  EXPECT_EQ(kvnavi.page_multiplier, 1);
  kvnavi_keys_list(0x306);  // the 11th jump switches to jumps of length/100 pages
  EXPECT_EQ(kvnavi.top, 110);
  EXPECT_EQ(kvnavi.hold_state, 2);
  EXPECT_EQ(kvnavi.page_multiplier, 10);
  kvnavi_keys_list(0x306);
  EXPECT_EQ(kvnavi.top, 210);
  kvnavi_list_folder(*kvnavi.folder, 985);
  EXPECT_EQ(kvnavi.top, 985);
  kvnavi_keys_list(0x306);  // from top 985: wrap
  EXPECT_EQ(kvnavi.focus, 0);
  kvnavi_keys_list(0x305);  // page up from the top: the last page
  EXPECT_EQ(kvnavi.focus, 990);
  kvnavi_keys_list(0x406);  // release ends page mode
  EXPECT_EQ(kvnavi.hold_state, 0);
  kvnavi_keys_list(0x306);  // a repeat outside page mode moves by one
  EXPECT_EQ(kvnavi.focus, 991);
}

TEST_F(LongFolder, Exactly20NeverPages) {
  enter();
  ASSERT_EQ(kvnavi.list.count, 20);
  EXPECT_EQ(app_slot_get(4), 150000);
  kvnavi_draw_title(1);
  kvnavi_keys_list(0x306);
  EXPECT_EQ(kvnavi.focus, 0);
  EXPECT_EQ(kvnavi.top, 0);
}

TEST_F(LongFolder, TwentyOneUsesTheLongListProfile) {
  app_slot_set(SLOT_BACKGROUND, APP_MUSIC);
  enter();
  ASSERT_EQ(kvnavi.list.count, 21);
  EXPECT_EQ(g_app_state.key_repeat_profile.load(), 10);
  app_slot_set(SLOT_BACKGROUND, -1);
  kvnavi_keys_list(3);
  kvnavi_keys_list(1);
  EXPECT_EQ(g_app_state.key_repeat_profile.load(), 12);
  kvnavi_keys_list(3);
  EXPECT_EQ(g_app_state.key_repeat_profile.load(), 1);  // the root's two entries
}

// ---------------------------------------------------------------- media

class MediaFolder : public BrowserDisk {
  void populate() override {
    copy_fixture("tone.mp3", "Songs/tone.mp3");
    copy_fixture("voice.wav", "Songs/voice.wav");
    write("Songs/broken.mp3", std::string(3000, 'z'));
    copy_fixture("picture.jpg", "Pics/one.jpg");
    copy_fixture("picture.jpg", "Pics/two.jpg");
    copy_fixture("picture.png", "Pics/three.png");
    copy_fixture("picture.tif", "Pics/scan.tif");
    // The same picture cut after 1000 of its 1.64 KB, as a copy broken off.
    std::ifstream whole(std::string(TEST_FIXTURES) + "/browser/picture.jpg", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    write("Cut/cut.jpg", bytes.substr(0, 1000));
    write("Pics/Sub/");
    write("Plain/a.txt");
  }
};

TEST_F(MediaFolder, FilesAreDescribedFromTheirMediaBrief) {
  std::string text;
  EXPECT_GE(kvnavi_describe_file(uint16_t(node("/Songs/tone.mp3")), &text, nullptr), 0);
  EXPECT_EQ(text.rfind("16.73KB\r\n00:00:01, ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n44kHz, 128kbps, Stereo"), std::string::npos) << text;
  EXPECT_GE(kvnavi_describe_file(uint16_t(node("/Songs/voice.wav")), &text, nullptr), 0);
  EXPECT_NE(text.find("8kHz, 128kbps, Mono"), std::string::npos) << text;
  media_brief_image_t img{};
  EXPECT_GT(kvnavi_describe_file(uint16_t(node("/Pics/one.jpg")), &text, &img), 0);
  EXPECT_EQ(text.rfind("1.64KB\r\n320x200", 0), 0u) << text;
  EXPECT_EQ(img.width, 320);
  EXPECT_LT(kvnavi_describe_file(uint16_t(node("/Songs/broken.mp3")), &text, nullptr), 0);
  EXPECT_EQ(text, "2.93KB");
  EXPECT_EQ(kvnavi_describe_file(uint16_t(node("/Plain/a.txt")), &text, nullptr), 1);
  EXPECT_EQ(text, "1Byte");
  // A TIFF is one of the other files: its size alone, though the toolkit
  // could read its 640x480 picture.
  EXPECT_EQ(kvnavi_describe_file(uint16_t(node("/Pics/scan.tif")), &text, nullptr), 1);
  char size[32];
  std::snprintf(size, sizeof size, "%.2fKB",
                double(std::filesystem::file_size(std::string(TEST_FIXTURES) + "/browser/picture.tif")) / 1024);
  EXPECT_EQ(text, size);
}

// A JPEG cut short is checked as any picture, by its brief and the picture
// decoder's answer to its size: positive, so it gets a preview of what could
// be decoded, not the unsupported mark.
TEST_F(MediaFolder, ACutJpegIsCheckedByItsBriefAndSize) {
  std::string text;
  EXPECT_GT(kvnavi_describe_file(uint16_t(node("/Cut/cut.jpg")), &text, nullptr), 0);
  EXPECT_EQ(text.rfind("1000Byte\r\n320x200", 0), 0u) << text;
  EXPECT_GT(kvnavi_describe_file(uint16_t(node("/Pics/two.jpg")), &text, nullptr), 0);
}

TEST_F(MediaFolder, RandomPictureTakesAJpegOfTheSameFolder) {
  char out[512] = {};
  EXPECT_EQ(kvnavi_random_picture(node("/Pics/three.png"), out), 1);
  std::string p = out;
  EXPECT_TRUE(p == "/mnt/hdd/Pics/one.jpg" || p == "/mnt/hdd/Pics/two.jpg") << p;
  EXPECT_EQ(kvnavi_random_picture(node("/Plain/a.txt"), out), 0);
}

}  // namespace

namespace {

// A track among pictures of several kinds, a sub-folder and a folder without
// any JPEG or without any picture.
class AlbumFolder : public BrowserDisk {
  void populate() override {
    for (const char* f : {"Album/01.png", "Album/02.jpg", "Album/03.bmp", "Album/04.png", "Album/05.jpg",
                          "Album/06.gif", "Album/07.jpeg", "Album/track.mp3", "Album/Scans/back.jpg",
                          "Plain/one.png", "Plain/two.bmp", "Plain/t.mp3", "Bare/t.mp3", "Bare/notes.txt"})
      write(f);
  }
};

}  // namespace

// The music player's background picture: the folder's pictures (files only)
// become the folder list; from a random place in it the first JPEG on,
// wrapping; the generator is seeded with the count when the count changes.
TEST_F(AlbumFolder, RandomPictureWalksOnToTheFirstJpegFromARandomStart) {
  const int track = node("/Album/track.mp3");
  ASSERT_GT(track, 0);
  // The six pictures (the GIF is no picture the browser lists). Seeded with
  // the count when it differs from the last seed, not again while it stays:
  // the next two calls take the first two numbers after srand(6).
  char first[FILEDB_PATH_BYTES] = {};
  ASSERT_EQ(kvnavi_random_picture(track, first), 1);
  std::string names;
  for (int i = 0; i < kvnavi.list.count; ++i) {
    char p[FILEDB_PATH_BYTES] = {};
    filedb_full_path(kvnavi.list.ids[i], p);
    names += std::string(p) + " ";
  }
  ASSERT_EQ(kvnavi.list.count, 6) << names;
  kvnavi.random_seed_count = 0;
  std::srand(6);
  int starts[2];
  for (int& s : starts) s = std::rand() % 6;
  std::srand(6);
  for (int call = 0; call < 2; ++call) {
    char out[FILEDB_PATH_BYTES] = {};
    ASSERT_EQ(kvnavi_random_picture(track, out), 1);
    ASSERT_EQ(kvnavi.list.count, 6) << "pictures of the folder, without the sub-folder and the track";
    int want = -1;
    for (int k = 0; k < 6 && want < 0; ++k) {
      const uint16_t id = kvnavi.list.ids[(starts[call] + k) % 6];
      const filedb_node_t* n = filedb_node(id);
      if (n && n->type == 112) want = id;
    }
    ASSERT_GT(want, 0);
    char path[FILEDB_PATH_BYTES] = {};
    ASSERT_GE(filedb_full_path(unsigned(want), path), 0);
    EXPECT_STREQ(out, path) << "call " << call << ", start " << starts[call];
    EXPECT_NE(std::string(out).find(".jp"), std::string::npos) << out;
  }
}

TEST_F(AlbumFolder, NoJpegLeavesTheBufferNoPictureGivesZero) {
  char out[FILEDB_PATH_BYTES] = "unchanged";
  EXPECT_EQ(kvnavi_random_picture(node("/Plain/t.mp3"), out), 1);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(kvnavi_random_picture(node("/Bare/t.mp3"), out), 0);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(kvnavi_folder_exists("/album/02.JPG"), 1) << "the database lookup ignores case";
  EXPECT_EQ(kvnavi_folder_exists("/Album/02.png"), 0);
}
