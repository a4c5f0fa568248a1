// Resuming Recent Files entries, opening the first file of a group and
// deleting folder trees, over a scanned media file database.
#include <filesystem>
#include <fstream>
#include <string>

#include "apps/system/app_switch.hpp"
#include "core/disk_settings.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/playlist.hpp"
#include "platform/mount.hpp"
#include "shell/startup/main_loop.hpp"
#include "tests/core_switch/switch_test.hpp"

namespace fs = std::filesystem;

namespace {

int no_setting(int) { return 0; }

struct ResumeDbTest : SwitchTest {
  void SetUp() override {
    SwitchTest::SetUp();
    if (IsSkipped()) return;
    fs::remove_all(host(""));
    fs::create_directories(host(".system"));
    for (const char* f : {"Music/a.mp3", "Music/b.mp3", "Music/sub/c.mp3", "Video/v.avi", "Docs/t.txt"}) {
      fs::create_directories(fs::path(host(f)).parent_path());
      std::ofstream(host(f)) << f;
    }
    disk_set_setting_source(no_setting);
    plat_mount_reset();
    hdd_reset_for_tests();
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    ASSERT_EQ(playq_init_all(), 0);
    standin_clear_calls();
  }
  void TearDown() override {
    if (!IsSkipped()) {
      playlist_free_all();
      filedb_release();
      hdd_reset_for_tests();
      plat_mount_reset();
      disk_set_setting_source(nullptr);
    }
    SwitchTest::TearDown();
  }
  static std::string host(const std::string& rel) { return switch_test_root() + "/hdd/" + rel; }
  static int node(const char* path) { return filedb_find(path, 0); }
  static std::string n(int v) { return std::to_string(v); }
};

}  // namespace

TEST_F(ResumeDbTest, FileEntries) {
  const int b = node("/Music/b.mp3");
  const int v = node("/Video/v.avi");
  const int t = node("/Docs/t.txt");
  ASSERT_GT(b, 0);
  ASSERT_GT(v, 0);
  ASSERT_GT(t, 0);
  // b.mp3 stands second in the music play list.
  playlist_t* music_list = dpl_list_for_kind(61);
  ASSERT_NE(music_list, nullptr);
  ASSERT_EQ(dpl_append(music_list, static_cast<uint16_t>(node("/Music/a.mp3")), 0), 1);
  ASSERT_EQ(dpl_append(music_list, static_cast<uint16_t>(b), 0), 1);

  struct row {
    const char* name;
    fake_recent_t entry;
    int background;
    int result;
    strings opened;  // the open and group calls
    int current, bg_after;
  };
  std::vector<row> rows = {
      {"music from its folder",
       {2, 50, 1, 61, 0, "/Music/b.mp3"},
       0,
       1,
       {"music_apply_boundary(1)", "music_open(2," + n(b) + ",0,0,50,1)", "music_set_group(61)"},
       APP_MUSIC,
       APP_MUSIC},
      {"music with boundary 2 takes the stored value",
       {2, 50, 2, 61, 4, "/Music/b.mp3"},
       0,
       1,
       {"music_apply_boundary(2)", "music_open(2," + n(b) + ",0,0,50,4)", "music_set_group(61)"},
       APP_MUSIC,
       APP_MUSIC},
      {"music from the play list opens its position",
       {2, 50, 3, 61, 0, "/Music/b.mp3"},
       0,
       1,
       {"music_apply_boundary(3)", "music_open(2,1,1,61,50,1)", "music_set_group(61)"},
       APP_MUSIC,
       APP_MUSIC},
      {"music in the background", {2, 50, 1, 61, 0, "/Music/b.mp3"}, 1, 1,
       {"music_apply_boundary(1)", "music_open(2," + n(b) + ",0,0,50,1)", "music_set_group(61)"}, APP_RECENT,
       APP_MUSIC},
      {"movie", {1, 33, 1, 11, 0, "/Video/v.avi"}, 0, 1, {"movie_open(2," + n(v) + ",0,0,33)", "movie_set_group(11)"},
       APP_MOVIE, APP_MOVIE},
      {"text", {6, 120, 1, 161, 0, "/Docs/t.txt"}, 1, 1,
       {"textview_open(" + n(t) + ",0,0,120)", "textview_set_group(161)"}, APP_TEXTVIEW, -1},
      {"movie from a play list it is no longer in", {1, 33, 3, 11, 0, "/Video/v.avi"}, 0, -1, {}, APP_RECENT, -1},
      {"file gone from the disk", {2, 50, 1, 61, 0, "/Music/gone.mp3"}, 0, -1, {}, APP_RECENT, -1},
      {"path with a different case", {2, 50, 1, 61, 0, "/music/B.MP3"}, 0, -1, {}, APP_RECENT, -1},
  };
  for (const row& r : rows) {
    SwitchTest::SetUp();
    start(-1, -1, APP_RECENT);
    g_fake.recents = {r.entry};
    EXPECT_EQ(app_resume_recent(0, r.background), r.result) << r.name;
    strings opened;
    for (const auto& c : calls())
      if (c.find("_open(") != std::string::npos || c.find("_set_group(") != std::string::npos ||
          c.find("apply_boundary") != std::string::npos)
        opened.push_back(c);
    EXPECT_EQ(opened, r.opened) << r.name;
    EXPECT_EQ(app_current_id(), r.current) << r.name;
    EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), r.bg_after) << r.name;
  }
  // The viewers are shown even when asked for the background.
  EXPECT_EQ(g_fake.recents[0].kind, 2);

  // Shuffled: b.mp3 is item 1 of the play list but plays first. Resuming it
  // opens item 1, the song the entry names.
  ASSERT_NE(music_list->order, nullptr);
  ASSERT_EQ(music_list->order->count, 2);
  music_list->order->ids[0] = 1;
  music_list->order->ids[1] = 0;
  SwitchTest::SetUp();
  start(-1, -1, APP_RECENT);
  g_fake.recents = {{2, 50, 3, 61, 0, "/Music/b.mp3"}};
  EXPECT_EQ(app_resume_recent(0, 0), 1);
  EXPECT_TRUE(has(calls(), "music_open(2,1,1,61,50,1)"));
}

// A shuffled music play list: the entry opens the song's place in the list,
// not the slot the shuffle gave it (that slot names another song).
TEST_F(ResumeDbTest, AShuffledPlayListResumesTheSameSong) {
  const int a = node("/Music/a.mp3");
  const int b = node("/Music/b.mp3");
  playlist_t* music_list = dpl_list_for_kind(61);
  ASSERT_NE(music_list, nullptr);
  ASSERT_EQ(dpl_append(music_list, static_cast<uint16_t>(a), 0), 1);
  ASSERT_EQ(dpl_append(music_list, static_cast<uint16_t>(b), 0), 1);
  ASSERT_EQ(playq_shuffle(music_list, static_cast<uint16_t>(b)), 0);
  ASSERT_EQ(playq_find(music_list, static_cast<uint16_t>(b)), 0) << "b plays first in the shuffled order";
  start(-1, -1, APP_RECENT);
  g_fake.recents = {{2, 50, 3, 61, 0, "/Music/b.mp3"}};
  EXPECT_EQ(app_resume_recent(0, 0), 1);
  EXPECT_TRUE(has(calls(), "music_open(2,1,1,61,50,1)")) << "b stands at position 1 of the list";
}

TEST_F(ResumeDbTest, ResumeOrOpenFirstFileOfTheGroup) {
  // No entry: the first music file of the database, from the start; from
  // the main menu the player is shown (not the browser's music view).
  start(-1, -1, APP_MAINMENU);
  EXPECT_EQ(app_resume_or_open(2, 61, 0), 1);
  const int first = filedb_first_of_group(61);
  ASSERT_GT(first, 0);
  EXPECT_TRUE(has(calls(), "music_open(2," + std::to_string(first) + ",0,0,0,1)"));
  EXPECT_EQ(app_current_id(), APP_MUSIC);
  EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), APP_MUSIC);
  EXPECT_TRUE(has(calls(), "music_on_engine_msg(3011)"));
  EXPECT_FALSE(has(calls(), "kvnavi_open(2)"));

  // The newest entry of the kind wins.
  SwitchTest::SetUp();
  start(-1, -1, APP_MAINMENU);
  const int b = node("/Music/b.mp3");
  g_fake.recents = {{2, 10, 1, 61, 0, "/Music/a.mp3"}, {1, 5, 1, 11, 0, "/Video/v.avi"},
                    {2, 70, 1, 61, 0, "/Music/b.mp3"}};
  EXPECT_EQ(app_resume_or_open(2, 61, 1), 1);
  EXPECT_TRUE(has(calls(), "music_open(2," + std::to_string(b) + ",0,0,70,1)"));
  EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), APP_MUSIC);
  EXPECT_EQ(app_current_id(), APP_MAINMENU);

  // An entry whose file is gone falls back to the first file.
  SwitchTest::SetUp();
  start(-1, -1, APP_MAINMENU);
  g_fake.recents = {{2, 70, 1, 61, 0, "/Music/gone.mp3"}};
  EXPECT_EQ(app_resume_or_open(2, 61, 0), 1);
  EXPECT_TRUE(has(calls(), "music_open(2," + std::to_string(first) + ",0,0,0,1)"));

  // No image in the database: nothing to open.
  SwitchTest::SetUp();
  start(-1, -1, APP_MAINMENU);
  EXPECT_EQ(app_resume_or_open(3, 111, 0), -1);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(app_current_id(), APP_MAINMENU);
}

// The remote's long function key: music in the background goes over to FM
// radio (and stays there); FM radio in the background or on the screen goes
// back to music; anything else does nothing.
TEST_F(ResumeDbTest, RemoteFunctionKeySwitchesBetweenMusicAndRadio) {
  struct row {
    const char* what;
    int bg, cur;
    int bg_after;
    bool music_opened;
  } rows[] = {
      {"music in the background, its screen shown", APP_MUSIC, APP_MUSIC, APP_RADIO, false},
      {"music in the background behind the main menu", APP_MUSIC, APP_MAINMENU, APP_RADIO, false},
      {"FM radio in the background", APP_RADIO, APP_MAINMENU, APP_MUSIC, true},
      {"FM radio on the screen only", -1, APP_RADIO, APP_MUSIC, true},
      {"nothing playing", -1, APP_MAINMENU, -1, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    SwitchTest::SetUp();
    start(r.bg, -1, r.cur);
    EXPECT_EQ(app_remote_key(KEY_FUNCTION_LONG), 1);
    EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), r.bg_after);
    bool opened = false;
    for (const auto& c : calls()) opened = opened || c.rfind("music_open(", 0) == 0;
    EXPECT_EQ(opened, r.music_opened);
    if (r.bg_after == -1) {
      EXPECT_TRUE(calls().empty());
    }
  }
}

TEST_F(ResumeDbTest, DeleteFolderOfThePlayingFile) {
  start(APP_MUSIC, -1, APP_BROWSER);
  fake_resume_set(g_fake.music, 1000, "/mnt/hdd/Music/sub/c.mp3");
  g_fake.music_not_playing = 0;
  g_app_state.key_repeat_profile = 10;
  const int music = node("/Music");
  ASSERT_GT(music, 0);
  int r = app_delete_node_tree(music);
  EXPECT_GE(r, 0);
  EXPECT_FALSE(fs::exists(host("Music")));
  EXPECT_TRUE(has(calls(), "music_on_engine_msg(3014)")) << "the player left its screen first";
  EXPECT_EQ(g_app_state.key_repeat_profile.load(), 12);
  EXPECT_TRUE(fs::exists(host("Video/v.avi")));
}

TEST_F(ResumeDbTest, DeleteOtherFolderLeavesThePlayer) {
  start(APP_MUSIC, -1, APP_BROWSER);
  fake_resume_set(g_fake.music, 1000, "/mnt/hdd/Music/sub/c.mp3");
  g_fake.music_not_playing = 0;
  EXPECT_GE(app_delete_node_tree(node("/Video")), 0);
  EXPECT_FALSE(fs::exists(host("Video")));
  EXPECT_TRUE(fs::exists(host("Music/sub/c.mp3")));
  EXPECT_FALSE(has(calls(), "music_on_engine_msg(3014)"));
  // The playing file's own folder, one level up from a sibling folder: not above it.
  EXPECT_GE(app_delete_node_tree(node("/Docs")), 0);
  EXPECT_FALSE(has(calls(), "music_on_engine_msg(3014)"));
}

TEST_F(ResumeDbTest, DeleteBadNodes) {
  EXPECT_EQ(app_delete_node_tree(0), -1);
  EXPECT_EQ(app_delete_node_tree(-5), -1);
  EXPECT_EQ(app_delete_node_tree(60000), -1);
  EXPECT_TRUE(fs::exists(host("Music/a.mp3")));
}
