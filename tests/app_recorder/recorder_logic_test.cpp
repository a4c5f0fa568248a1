// The recorder's start checks in the process: the free space for each kind,
// the file named in the recordings folder, and the size limit going on in a
// new file with the next counter.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/display_check.hpp"
#include "apps/recorder/recorder.hpp"
#include "core/app_state.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/key.hpp"
#include "engine/engine_types.hpp"
#include "engine/rec.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 0x100000;

bool gui_ready() {
  static int state = 0;
  if (state == 0) state = std::getenv("DISPLAY") && font_open() == 1 && gui_init() >= 0 ? 1 : -1;
  return state == 1;
}

class RecorderStart : public ::testing::Test {
 protected:
  std::string root;
  void SetUp() override {
    root = (fs::temp_directory_path() / ("recorder_logic_" + std::to_string(getpid()))).string();
    fs::remove_all(root);
    for (const char* d : {"hdd/.system", "usb", "dev", "root"}) fs::create_directories(root + "/" + d);
    plat_set_device_root(root);
    REQUIRE_TEST_DISPLAY();
    if (!gui_ready()) GTEST_SKIP() << "needs the private X server (DISPLAY)";
    plat_mount_reset();
    hdd_reset_for_tests();
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    ASSERT_EQ(recorder_reset_for_test(), 1);
    g_app_state.box_state = 0;
  }
  void TearDown() override {
    if (recorder_record_state() == REC_STATE_RECORDING) recorder_start(REC_STATE_RECORDING);
    filedb_release();
    fs::remove_all(root);
  }
  std::string path() const { return engine_shared.path; }
};

TEST_F(RecorderStart, NineMibRefusesVideoAndStartsAudio) {
  filedb_set_disk_space(100 * kMiB, 9 * kMiB);
  engine_shared.path[0] = 0;
  recorder_select_kind(REC_KIND_VIDEO);
  EXPECT_EQ(recorder_start(REC_STATE_IDLE), -310) << "the status of the \"Disk full.\" box";
  EXPECT_EQ(recorder_record_state(), REC_STATE_IDLE);
  EXPECT_EQ(g_app_state.box_state.load(), 1) << "\"Disk full.\" is shown";
  EXPECT_EQ(path(), "") << "nothing was named";
  g_app_state.box_state = 0;

  recorder_select_kind(REC_KIND_AUDIO);
  EXPECT_EQ(recorder_start(REC_STATE_IDLE), 0);
  EXPECT_EQ(recorder_record_state(), REC_STATE_RECORDING);
  EXPECT_EQ(g_app_state.box_state.load(), 0);
  EXPECT_EQ(path().rfind("/mnt/hdd/RECORD/AUDIO/AUDIO_", 0), 0u) << path();
  EXPECT_EQ(path().substr(path().size() - 8), "_001.mp3") << path();

  recorder_select_kind(REC_KIND_VOICE);
  filedb_set_disk_space(100 * kMiB, kMiB - 1);
  recorder_start(REC_STATE_RECORDING);
  EXPECT_EQ(recorder_start(REC_STATE_RECORDED), -310);
  EXPECT_EQ(g_app_state.box_state.load(), 1) << "below 1 MiB even audio is refused";
  g_app_state.box_state = 0;
}

TEST_F(RecorderStart, SizeLimitGoesOnInANewFile) {
  filedb_set_disk_space(100 * kMiB, 50 * kMiB);
  recorder_select_kind(REC_KIND_AUDIO);
  ASSERT_EQ(recorder_start(REC_STATE_IDLE), 0);
  std::string first = path();
  // the engine wrote the first file, then stopped at the size limit
  std::ofstream(root + "/hdd" + first.substr(8)) << "mp3";
  filedb_add_path(first.c_str() + 8, 64);
  recorder_set_engine_arg(-330);
  recorder_on_engine_msg(5023);
  EXPECT_EQ(recorder_record_state(), REC_STATE_RECORDING);
  EXPECT_EQ(g_app_state.box_state.load(), 0) << "no box: the recording goes on";
  std::string second = path();
  EXPECT_NE(second, first);
  EXPECT_EQ(second.substr(0, second.size() - 7), first.substr(0, first.size() - 7));
  EXPECT_EQ(second.substr(second.size() - 7), "002.mp3") << second;
  // any other error ends it with a box that stays
  recorder_set_engine_arg(-12345);
  recorder_on_engine_msg(0);
  recorder_on_engine_msg(5023);
  EXPECT_EQ(recorder_record_state(), REC_STATE_IDLE);
  EXPECT_EQ(g_app_state.box_state.load(), 1);
}

// Leaving within the second after a start: the armed start is dropped with
// the screen, so no recording begins behind the main menu.
TEST_F(RecorderStart, LeavingDropsTheArmedStart) {
  filedb_set_disk_space(100 * kMiB, 50 * kMiB);
  recorder_select_kind(REC_KIND_AUDIO);
  // Source ids count up: the timeouts the start adds are those above a mark.
  const guint mark = g_timeout_add(60000, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
  g_source_remove(mark);
  const auto timeouts_since_mark = [mark] {
    int n = 0;
    for (guint id = mark + 1; id < mark + 200; ++id) {
      GSource* src = g_main_context_find_source_by_id(nullptr, id);
      if (src && src->source_funcs == &g_timeout_funcs && !g_source_is_destroyed(src)) ++n;
    }
    return n;
  };
  ASSERT_EQ(recorder_start(REC_STATE_IDLE), 0);
  EXPECT_EQ(timeouts_since_mark(), 2) << "the armed start and the elapsed-time clock";
  recorder_on_engine_msg(3013);
  EXPECT_EQ(recorder_record_state(), REC_STATE_IDLE);
  EXPECT_EQ(timeouts_since_mark(), 0) << "a start is still armed after the screen went";
}

// A start from the playback of a recording stops the playback and names the
// next file; the recording stays prepared as the engine left it (the engine
// prepares again itself when a playback ends).
TEST_F(RecorderStart, StartAfterPlaybackLeavesThePreparedRecording) {
  filedb_set_disk_space(100 * kMiB, 50 * kMiB);
  recorder_select_kind(REC_KIND_AUDIO);
  ASSERT_EQ(rec_mode(), REC_KIND_AUDIO);
  rec_prepare(REC_KIND_VOICE);  // a mode the recorder did not ask for, to see a second call
  ASSERT_EQ(recorder_start(REC_STATE_PLAYING), 0);
  EXPECT_EQ(recorder_record_state(), REC_STATE_RECORDING);
  EXPECT_EQ(rec_mode(), REC_KIND_VOICE) << "the recorder prepared the recording again";
}

// A fresh showing is the screen's build: the third soft key labelled, F1 and
// F2 get their labels with the first recording's soft keys.
TEST_F(RecorderStart, FreshShowingLabelsTheThirdSoftKeyOnly) {
  GdkPixbuf* bar = ui_screen.osd_softkey_pixbuf;
  ASSERT_NE(bar, nullptr);
  const auto pixels = [bar] {
    const guchar* p = gdk_pixbuf_get_pixels(bar);
    return std::vector<guchar>(p, p + gdk_pixbuf_get_rowstride(bar) * gdk_pixbuf_get_height(bar));
  };
  recorder_select_kind(REC_KIND_AUDIO);
  recorder_on_engine_msg(0);
  const std::vector<guchar> shown = pixels();
  recorder_screen_build();  // soft key 2 alone
  EXPECT_EQ(pixels(), shown) << "the showing labelled more than the build";
  recorder_on_engine_msg(3013);
}

// Building the screen draws the name of the file last named in its field.
TEST_F(RecorderStart, BuildingTheScreenShowsTheFileName) {
  filedb_set_disk_space(100 * kMiB, 50 * kMiB);
  recorder_select_kind(REC_KIND_AUDIO);
  ASSERT_EQ(recorder_start(REC_STATE_IDLE), 0);
  ASSERT_NE(recorder_file_name()[0], 0);
  recorder_on_engine_msg(3013);
  const auto name_pixels = [] {
    const int n = gdk_pixbuf_get_n_channels(ui_work_pixbuf), rs = gdk_pixbuf_get_rowstride(ui_work_pixbuf);
    const guchar* px = gdk_pixbuf_get_pixels(ui_work_pixbuf);
    int lit = 0;
    for (int y = 226; y < 242; ++y)
      for (int x = 116; x < 276; ++x) {
        const guchar* p = px + y * rs + x * n;
        if (p[0] != 0x10 || p[1] != 0x10 || p[2] != 0x10) ++lit;
      }
    return lit;
  };
  recorder_show_name(nullptr);
  ASSERT_EQ(name_pixels(), 0);
  recorder_screen_build();
  EXPECT_GT(name_pixels(), 0) << "the name field stayed empty";
  recorder_on_engine_msg(3013);
}

// Leaving while the playback of a video recording opens takes its "Loading"
// box away with the screen.
TEST_F(RecorderStart, LeavingClosesTheLoadingBox) {
  filedb_set_disk_space(100 * kMiB, 50 * kMiB);
  recorder_select_kind(REC_KIND_VIDEO);
  ASSERT_EQ(recorder_start(REC_STATE_IDLE), 0);
  recorder_start(REC_STATE_RECORDING);
  ASSERT_EQ(recorder_record_state(), REC_STATE_RECORDED);
  main_window_show();
  recorder_key_handler(KEY_SELECT);  // play the recording back
  ASSERT_EQ(recorder_record_state(), REC_STATE_PLAYING);
  ASSERT_EQ(g_app_state.box_state.load(), 1) << "the Loading box";
  recorder_on_engine_msg(3013);
  EXPECT_EQ(g_app_state.box_state.load(), 0) << "the Loading box stayed after the screen went";
  EXPECT_EQ(recorder_record_state(), REC_STATE_IDLE);
}

// Init runs once: a second call keeps a running recording; the first of a
// run clears the whole record (no name, kind or naming left from before).
TEST_F(RecorderStart, InitRunsOnceAndTheFirstClearsTheRecord) {
  filedb_set_disk_space(100 * kMiB, 50 * kMiB);
  recorder_select_kind(REC_KIND_VOICE);
  ASSERT_EQ(recorder_start(REC_STATE_IDLE), 0);
  recorder_start(REC_STATE_RECORDING);
  ASSERT_NE(std::string(recorder_state_json()).find("VOICE_"), std::string::npos);
  // A second init leaves the running recording as it is.
  ASSERT_EQ(recorder_init(), 1);
  EXPECT_EQ(recorder_get_kind(), REC_KIND_VOICE);
  EXPECT_NE(std::string(recorder_state_json()).find("VOICE_"), std::string::npos);
  // The first init of a run clears the record.
  ASSERT_EQ(recorder_reset_for_test(), 1);
  EXPECT_EQ(recorder_get_kind(), 0);
  EXPECT_EQ(recorder_record_state(), REC_STATE_IDLE);
  EXPECT_NE(std::string(recorder_state_json()).find("\"file\": \"\""), std::string::npos) << recorder_state_json();
}

}  // namespace
