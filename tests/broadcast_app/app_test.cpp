// The channel table and its file, the frequency list and the channel scan,
// channel steps and the band switch, and reception control, with a fake tuner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "broadcast/app/dmbui.hpp"
#include "shell/startup/system_device.hpp"
#include "core/app_state.hpp"
#include "apps/system/usb_mode.hpp"
#include "engine/engine.hpp"
#include "engine/engine_internal.hpp"
#include "engine/engine_types.hpp"
#include "core/sysdev.hpp"
#include "engine/imgdec.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/gui.hpp"
#include "screen/msgbox.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "tests/broadcast_app/dmb_fixture.hpp"

namespace fs = std::filesystem;

namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char(v >> (8 * i) & 0xFF);
}

struct rec_t {
  int subch, tmid, ascty, dscty, addr, freq;
  std::string label;  // written as 64 bytes, padded with NUL (or cut without one)
};

std::string table_bytes(int band, int tv, int radio, int count, const std::vector<rec_t>& recs,
                        uint32_t magic = DMB_TABLE_MAGIC, uint32_t trailer = DMB_TABLE_TRAILER) {
  std::string s;
  for (uint32_t w : {uint32_t(band), uint32_t(tv), uint32_t(radio), uint32_t(count), 7u, magic}) put32(s, w);
  for (const auto& r : recs) {
    for (int w : {r.subch, r.tmid, r.ascty, r.dscty, r.addr, r.freq}) put32(s, uint32_t(w));
    std::string label = r.label;
    label.resize(64, '\0');
    s += label;
  }
  put32(s, trailer);
  return s;
}

rec_t tv(int subch, const char* label) { return {subch, 1, 0, 24, 0, 175280, label}; }
rec_t radio(int subch, const char* label) { return {subch, 0, 0, 0, 0, 177008, label}; }

std::string run_reader(const std::string& path) {
  std::string cmd = "python3 '" + std::string(TEST_SOURCE_DIR) + "/tests/broadcast_app/fic_info.py' '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return st == 0 ? out : "ERROR " + out;
}

class Table : public DmbTest {};

}  // namespace

TEST_F(Table, LoadAcceptsOnlyWholeWellFramedFiles) {
  std::string long_label(70, 'L');
  struct load_case {
    const char* what;
    std::string bytes;
    int state;          // table_state after the load
    int count;          // records kept
    int band;
  };
  std::string good = table_bytes(1, 1, 0, 3, {tv(1, "One"), radio(2, "Two"), tv(3, "Three")});
  std::string padded = good + "xx";
  std::string big_count = table_bytes(0, 0, 0, 51, std::vector<rec_t>(51, tv(1, "A")));
  std::string negative = table_bytes(0, 0, 0, -1, {});
  const load_case cases[] = {
      {"a good file", good, 1, 3, 1},
      {"no records", table_bytes(0, 0, 0, 0, {}), 1, 0, 0},
      {"a wrong trailer", table_bytes(0, 0, 0, 1, {tv(1, "A")}, DMB_TABLE_MAGIC, 1), -1, 0, 0},
      {"a wrong magic", table_bytes(0, 0, 0, 1, {tv(1, "A")}, 5), -1, 0, 0},
      {"bytes after the trailer (not read)", padded, 1, 3, 1},
      {"a count the file does not hold", table_bytes(0, 0, 0, 4, {tv(1, "A")}), -1, 0, 0},
      {"more records than the table takes", big_count, -1, 0, 0},
      {"a negative count", negative, -1, 0, 0},
      {"a band that does not exist", table_bytes(2, 0, 0, 1, {tv(1, "A")}), -1, 0, 0},
      {"no band (-1)", table_bytes(-1, 0, 0, 1, {tv(1, "A")}), -1, 0, 0},
      {"a short header", std::string(10, '\0'), -1, 0, 0},
  };
  for (const auto& c : cases) {
    write_file(system_file("FIC_INFO.SYS"), c.bytes);
    dmb_reset_for_test();
    dmb_init();
    EXPECT_EQ(dmb_player.table_state.load(), c.state) << c.what;
    EXPECT_EQ(dmb_table.count, c.count) << c.what;
    EXPECT_EQ(dmb_table.band, c.band) << c.what;
    if (c.state < 0) {
      EXPECT_EQ(dmb_table.records, nullptr) << c.what;
    }
  }
  // A label that fills its 64 bytes (no NUL) is cut to 63 and its NUL.
  write_file(system_file("FIC_INFO.SYS"), table_bytes(0, 0, 0, 1, {tv(1, long_label.c_str())}));
  dmb_reset_for_test();
  dmb_init();
  ASSERT_EQ(dmb_table.count, 1);
  EXPECT_EQ(std::strlen(dmb_table.records[0].label), 63u);
}

TEST_F(Table, StoredPositionsBeyondTheirBandStartAtTheFirstChannel) {
  write_file(system_file("FIC_INFO.SYS"),
             table_bytes(0, 9, 2, 3, {tv(1, "One"), tv(2, "Two"), radio(3, "Three")}));
  dmb_reset_for_test();
  dmb_init();
  ASSERT_EQ(dmb_player.table_state.load(), 1);
  EXPECT_EQ(dmb_table.tv_channel, 0);
  EXPECT_EQ(dmb_table.radio_channel, 0);
  EXPECT_EQ(dmb_build_list(), 1);
  EXPECT_EQ(dmb_player.list_count.load(), 2);
  EXPECT_EQ(dmb_player.list_pos.load(), 0);
  ASSERT_NE(dmb_current_channel(), nullptr);
  EXPECT_STREQ(dmb_current_channel()->label, "One");
  // a TV position that a timer entry set past the table's records: no list
  // (the switch-in then scans); within them, the list is built
  dmb_table.tv_channel = 3;
  dmb_player.list_pos = 0;
  EXPECT_EQ(dmb_build_list(), -6);
  dmb_table.tv_channel = 2;
  EXPECT_EQ(dmb_build_list(), 1);
}

// A negative stored channel (of either band) gives no list: the switch-in
// then scans the channels again.
TEST_F(Table, ANegativeStoredChannelMakesTheSwitchInScan) {
  struct neg_case {
    int tv, radio;
  } cases[] = {{-1, 0}, {0, -3}};
  usb_mode_set(USB_MODE_NONE);
  for (const neg_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tv) + " " + std::to_string(c.radio));
    write_file(system_file("FIC_INFO.SYS"),
               table_bytes(0, c.tv, c.radio, 3, {tv(1, "One"), tv(2, "Two"), radio(3, "Three")}));
    dmb_reset_for_test();
    dmb_init();
    ASSERT_EQ(dmb_player.table_state.load(), 1);
    EXPECT_EQ(dmb_table.tv_channel, c.tv);
    EXPECT_EQ(dmb_table.radio_channel, c.radio);
    EXPECT_EQ(dmb_build_list(), -6);
    ui_lock();  // the main loop hands the switch-in over under the toolkit lock
    dmb_on_engine_msg(PLAYER_START);
    ui_unlock();
    EXPECT_EQ(dmb_deferred_kind(), 5) << "the channels are scanned";
    dmb_cancel_deferred();
    msgbox_close();
    dmb_hide_screen();
  }
}

// The init runs once a start-up: a second call leaves the table and the
// state of a running application as they are.
TEST_F(Table, ASecondInitLeavesARunningApplicationAsItIs) {
  write_file(system_file("FIC_INFO.SYS"), table_bytes(0, 1, 0, 3, {tv(1, "One"), tv(2, "Two"), radio(3, "Three")}));
  dmb_reset_for_test();
  ASSERT_EQ(dmb_init(), 1);
  ASSERT_EQ(dmb_table.count, 3);
  dmb_player.list_pos = 1;
  dmb_player.state = DMB_STATE_POPUP;
  dmb_player.stop_reason = 1;
  write_file(system_file("FIC_INFO.SYS"), table_bytes(1, 0, 0, 1, {radio(3, "Other")}));
  EXPECT_EQ(dmb_init(), 1);
  EXPECT_EQ(dmb_table.count, 3);
  EXPECT_EQ(dmb_table.band, 0);
  EXPECT_EQ(dmb_player.list_pos.load(), 1);
  EXPECT_EQ(dmb_player.state.load(), DMB_STATE_POPUP);
  EXPECT_EQ(dmb_player.stop_reason.load(), 1);
}

TEST_F(Table, SavedFileReadsBackInPythonAndInTheApplication) {
  make_table(3, 2);
  std::snprintf(dmb_table.records[4].label, 64, "%s", "Caf\xc3\xa9 FM");
  dmb_table.reserved = 77;
  dmb_player.list_pos = 2;
  ASSERT_EQ(dmb_save_table(), 1);
  EXPECT_FALSE(fs::exists(system_file("FIC_INFO.TMP")));
  std::string json = run_reader(system_file("FIC_INFO.SYS"));
  EXPECT_NE(json.find("\"band\": 0"), std::string::npos) << json;
  EXPECT_NE(json.find("\"tv\": 2"), std::string::npos) << json;
  EXPECT_NE(json.find("\"reserved\": 77"), std::string::npos) << json;
  EXPECT_NE(json.find("\"label\": \"TV 3\""), std::string::npos) << json;
  EXPECT_NE(json.find("Caf\\u00e9 FM"), std::string::npos) << json;
  EXPECT_NE(json.find("\"freq\": 177008"), std::string::npos) << json;
  dmb_reset_for_test();
  dmb_init();
  EXPECT_EQ(dmb_player.table_state.load(), 1);
  EXPECT_EQ(dmb_table.count, 5);
  EXPECT_EQ(dmb_table.tv_channel, 2);
  EXPECT_EQ(dmb_table.reserved, 77);
  EXPECT_STREQ(dmb_table.records[4].label, "Caf\xc3\xa9 FM");
}

// A failed save keeps the old file whole and clears the changed mark: the
// next change saves again.
TEST_F(Table, AFailedSaveKeepsTheOldFileAndClearsTheChangedMark) {
  make_table(2, 0);
  ASSERT_EQ(dmb_save_table(), 1);
  std::string before = read_file(system_file("FIC_INFO.SYS"));
  dmb_player.list_pos = 1;
  dmb_mark_changed();
  // A folder in the temporary file's place: the new file cannot be made.
  fs::create_directories(system_file("FIC_INFO.TMP"));
  EXPECT_EQ(dmb_poll_pending(), 0);
  EXPECT_EQ(dmb_table_changed(), 0);
  EXPECT_EQ(read_file(system_file("FIC_INFO.SYS")), before);
  fs::remove(system_file("FIC_INFO.TMP"));
  EXPECT_EQ(dmb_poll_pending(), 0) << "nothing changed since";
  dmb_mark_changed();
  EXPECT_EQ(dmb_poll_pending(), 1);
  EXPECT_EQ(dmb_table_changed(), 0);
  EXPECT_NE(read_file(system_file("FIC_INFO.SYS")), before);
}

TEST_F(Table, ServiceCallbackTrimsLabelsAndStopsAtTheTableSize) {
  make_table(0, 0);
  dmb_player.list_count = 0;
  EXPECT_EQ(dmb_service_found_cb(1, 1, 0, 24, 0, "   "), 0);
  EXPECT_EQ(dmb_table.count, 0) << "a label of blanks is not stored";
  dmb_service_found_cb(2, 1, 0, 24, 0, "  News TV       ");
  ASSERT_EQ(dmb_table.count, 1);
  EXPECT_STREQ(dmb_table.records[0].label, "News TV");
  EXPECT_EQ(dmb_player.list_count.load(), 1);
  // Leading blanks go before a long label is cut to 63 bytes.
  dmb_service_found_cb(3, 1, 0, 24, 0, (std::string(10, ' ') + std::string(70, 'A')).c_str());
  ASSERT_EQ(dmb_table.count, 2);
  EXPECT_EQ(std::string(dmb_table.records[1].label), std::string(63, 'A'));
  for (int i = 0; i < 60; ++i) dmb_service_found_cb(10 + i, 1, 0, 24, 0, "Channel");
  EXPECT_EQ(dmb_table.count, DMB_MAX_CHANNELS);
  EXPECT_EQ(dmb_player.list_count.load(), DMB_MAX_CHANNELS);
  // The band lists of the timer and setup screens hold 20 each.
  EXPECT_EQ(dmb_count_channels(0), DMB_MAX_BAND_LIST);
  EXPECT_EQ(dmb_count_channels(1), 0);
  EXPECT_EQ(dmb_count_channels(2), -1);
  EXPECT_STREQ(dmb_channel_label(0, 1), "News TV");
  EXPECT_EQ(dmb_channel_label(0, 0), nullptr);
  EXPECT_EQ(dmb_channel_label(0, 21), nullptr);
  char out[8];
  EXPECT_EQ(dmb_channel_label(0, 1, out, sizeof out), 1);
  EXPECT_STREQ(out, "News TV");
}

namespace {
class FreqList : public DmbTest {};
}  // namespace

TEST_F(FreqList, LinesOfTheFile) {
  struct freq_case {
    const char* what;
    std::string text;
    std::vector<int> expect;
  };
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += std::to_string(170000 + i) + "\n";
  std::vector<int> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back(170000 + i);
  const freq_case cases[] = {
      {"short, too small and too large lines", "175280\nx\n12\n1000000\n", {175280}},
      {"blanks and text after the digits", "  181280 kHz \r\n\t183008\r\n", {181280, 183008}},
      {"sixty lines", sixty, fifty},
  };
  for (const auto& c : cases) {
    write_file(system_file("DMB_FREQ_LIST.txt"), c.text);
    dmb_read_freq_list();
    std::vector<int> got;
    for (int i = 0; i < dmb_freq_count(); ++i) got.push_back(dmb_freq_at(i));
    EXPECT_EQ(got, c.expect) << c.what;
  }
}

TEST_F(FreqList, AMissingOrUselessFileIsWrittenWithTheBuiltInList) {
  std::string expect;
  for (int f : {181280, 183008, 184736, 205280, 207008, 208736, 175280, 177008, 178736, 187280, 189008, 190736,
                199280, 201008, 202736, 211280, 213008, 214736})
    expect += std::to_string(f) + "\r\n";
  for (bool present : {false, true}) {
    if (present) write_file(system_file("DMB_FREQ_LIST.txt"), "nothing\nhere\n");
    else fs::remove(system_file("DMB_FREQ_LIST.txt"));
    EXPECT_EQ(dmb_read_freq_list(), 18);
    EXPECT_EQ(read_file(system_file("DMB_FREQ_LIST.txt")), expect);
  }
}

namespace {

class Scan : public DmbTest {
 protected:
  void SetUp() override {
    DmbTest::SetUp();
    write_file(system_file("DMB_FREQ_LIST.txt"), "175280\r\n177008\r\n178736\r\n");
    g_tuner.ensembles[175280] = {{1, 1, 0, 24, 0, "KBS 1TV         "}, {2, 0, 0, 0, 0, "KBS Radio       "}};
    g_tuner.ensembles[178736] = {{5, 1, 0, 24, 0, "MBC TV          "}, {6, 3, 0, 5, 17, "Data"}};
    usb_mode_set(USB_MODE_NONE);
  }
};

}  // namespace

TEST_F(Scan, ScansEveryFrequencySavesTheTableAndTunesTheFirstChannel) {
  dmb_channel_scan(0);
  ASSERT_EQ(dmb_scan_state(), 1);
  ASSERT_TRUE(run_until([] { return dmb_scan_state() == 0; }, 15000)) << "the scan did not end";
  EXPECT_EQ(dmb_scan_percent()->load(), 100);
  ASSERT_EQ(dmb_table.count, 4);
  EXPECT_STREQ(dmb_table.records[0].label, "KBS 1TV");
  EXPECT_EQ(dmb_table.records[2].freq_khz, 178736);
  EXPECT_EQ(dmb_player.list_count.load(), 2);
  // Every frequency was tried in scan mode; the one without an ensemble five times.
  int tries_177 = 0;
  for (auto& t : g_tuner.tunes) tries_177 += t.first == 177008 && t.second == 0;
  EXPECT_EQ(tries_177, 5);
  // The first TV channel was tuned and its stream component selected.
  ASSERT_FALSE(g_tuner.tunes.empty());
  EXPECT_EQ(g_tuner.tunes.back(), (std::pair<int, int>{175280, 1}));
  ASSERT_FALSE(g_tuner.selects.empty());
  EXPECT_EQ(g_tuner.selects.back(), (std::vector<int>{2, 1, 0}));
  auto cmds = posted();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), DMB_CMD_OPEN), cmds.end());
  std::string json = run_reader(system_file("FIC_INFO.SYS"));
  EXPECT_NE(json.find("\"label\": \"MBC TV\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"packet_addr\": 17"), std::string::npos) << json;
}

TEST_F(Scan, BackDuringTheScanKeepsWhatWasFound) {
  dmb_channel_scan(0);
  ASSERT_TRUE(run_until([] { return dmb_table.count >= 2; }, 8000));
  dmb_key_handler(2);  // back with no error: the scan ends at once
  EXPECT_EQ(dmb_scan_state(), 0);
  EXPECT_EQ(dmb_table.count, 2);
  EXPECT_EQ(g_tuner.tunes.back(), (std::pair<int, int>{175280, 1})) << "the first channel is tuned";
  EXPECT_TRUE(fs::exists(system_file("FIC_INFO.SYS")));
  EXPECT_EQ(dmb_scan_percent()->load(), 100);
}

// A scan that leaves the band without a channel (none at all, or only
// channels of the other band) ends with an empty list, a cleared status line
// and the last status untouched, and ends the tuning state.
TEST_F(Scan, AScanWithoutAChannelOfTheBandClearsTheStatusLine) {
  for (bool radio_found : {false, true}) {
    SCOPED_TRACE(radio_found ? "a radio channel only" : "nothing received");
    g_tuner.ensembles.clear();
    if (radio_found) g_tuner.ensembles[177008] = {{2, 0, 0, 0, 0, "KBS Radio       "}};
    const uint16_t earlier[] = {'o', 'l', 'd', 0};
    dmbui_status_line(earlier, 0);
    dmb_player.last_status = 0;
    dmb_channel_scan(0);
    ASSERT_TRUE(run_until([] { return dmb_scan_state() == 0; }, 15000)) << "the scan did not end";
    EXPECT_EQ(dmb_player.list_count.load(), 0);
    EXPECT_EQ(dmb_table.count, radio_found ? 1 : 0);
    EXPECT_EQ(dmb_tuning.load(), 0);
    EXPECT_EQ(dmb_player.last_status.load(), 0);
    EXPECT_EQ(dmbui_status_shown(), 0);
  }
}

// A scan started from an empty table tunes its first channel on the live
// stream's path, whatever the engine was given to open before.
TEST_F(Scan, TheFirstChannelOfAScanPlaysTheLiveStream) {
  std::snprintf(engine_shared.path, sizeof engine_shared.path, "%s", "/mnt/hdd/Music/a.mp3");
  dmb_channel_scan(0);
  ASSERT_TRUE(run_until([] { return dmb_scan_state() == 0; }, 15000)) << "the scan did not end";
  ASSERT_EQ(dmb_player.list_count.load(), 2);
  auto cmds = posted();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), DMB_CMD_OPEN), cmds.end());
  EXPECT_STREQ(engine_shared.path, DMB_TV_PATH);
}

// A scan whose tuner went away (-620) and that is left with back stays
// marked as running: the next start, once the tuner answers, scans again
// instead of playing the part of the list found so far.
TEST_F(Scan, BackAfterTheTunerWentLeavesTheScanToBeRestarted) {
  sysdev_reset_for_test();
  plat_sysdev_reset();
  ASSERT_GE(sysdev_open(), 0);
  dmb_channel_scan(0);
  ASSERT_TRUE(run_until([] { return dmb_table.count >= 2; }, 8000));
  ASSERT_EQ(dmb_scan_state(), 1);
  g_tuner.present = false;
  ASSERT_TRUE(run_until([] { return dmb_player.last_status.load() == DMB_ST_NO_RECEIVER; }, 15000));
  dmb_player.screen_shown = 1;
  dmb_key_entry(2);  // back with the error shown: the screen is left
  EXPECT_EQ(dmb_player.screen_shown.load(), 0);
  EXPECT_EQ(dmb_scan_state(), 1);
  g_tuner.present = true;
  ui_lock();  // the main loop hands the switch-in over under the toolkit lock
  dmb_on_engine_msg(PLAYER_START);
  ui_unlock();
  EXPECT_TRUE(run_until([] { return dmb_deferred_kind() == 5; }, 5000)) << "the scan is scheduled again";
  dmb_player.screen_shown = 0;
  usb_leave_mode(USB_MODE_HOST_DMB);
  sysdev_reset_for_test();
}

TEST_F(Scan, PercentageFollowsTheFrequencies) {
  std::string text;
  for (int i = 0; i < 18; ++i) text += std::to_string(180000 + i) + "\n";
  write_file(system_file("DMB_FREQ_LIST.txt"), text);
  g_tuner.present = true;
  dmb_channel_scan(0);
  dmb_stop_status_timer();
  for (int i = 0; i < 9; ++i) {
    dmb_channel_scan(-1);
    dmb_stop_status_timer();
  }
  EXPECT_EQ(dmb_scan_percent()->load(), 50);
}

namespace {

class Channels : public DmbTest {
 protected:
  void SetUp() override {
    DmbTest::SetUp();
    make_table(12, 0);
    dmb_player.screen_shown = 1;
    dmbui_set_panels(DMBUI_PANELS_FULL);
    dmb_player.stop_reason = 0;
  }
  void TearDown() override {
    dmb_player.screen_shown = 0;
    DmbTest::TearDown();
  }
};

}  // namespace

TEST_F(Channels, StepsWrapAroundAndQuickStepsRetuneOnce) {
  ASSERT_EQ(dmb_player.list_count.load(), 12);
  dmb_key_handler(3);  // left on the first channel
  EXPECT_EQ(dmb_player.list_pos.load(), 11);
  EXPECT_EQ(dmb_player.focus_row.load(), 9) << "the page of entries 2 to 11, focus on its last row";
  dmb_key_handler(4);  // right on the last channel
  EXPECT_EQ(dmb_player.list_pos.load(), 0);
  EXPECT_EQ(dmb_player.focus_row.load(), 0);
  dmb_key_handler(4);
  dmb_key_handler(4);
  EXPECT_EQ(dmb_player.list_pos.load(), 2);
  EXPECT_EQ(dmb_player.focus_row.load(), 2);
  EXPECT_EQ(dmb_deferred_kind(), DMB_CMD_RETUNE);
  int runs = dmb_deferred_runs();
  run_for(1000);
  EXPECT_EQ(dmb_deferred_runs(), runs + 1) << "only the last of quick steps tunes";
  EXPECT_EQ(dmb_deferred_kind(), 0);
}

TEST_F(Channels, NoStepsWhileRecordingAndRemoteKeysAreMapped) {
  dmb_player.recording = 1;
  dmb_key_handler(4);
  EXPECT_EQ(dmb_player.list_pos.load(), 0);
  dmb_player.recording = 0;
  dmb_remote_key(3);  // the remote's left is the right
  EXPECT_EQ(dmb_player.list_pos.load(), 1);
  dmb_remote_key(4);
  EXPECT_EQ(dmb_player.list_pos.load(), 0);
}

TEST_F(Channels, BandSwitchWithoutChannelsOfTheOtherBandOnlyTellsSo) {
  dmb_key_handler(1);
  EXPECT_EQ(g_app_state.box_state.load(), 1);
  EXPECT_EQ(dmb_table.band, 0);
  EXPECT_EQ(dmb_deferred_kind(), 0);
}

TEST_F(Channels, BandSwitchSelectsTheOtherBandAndSchedulesItsRetune) {
  make_table(3, 2);
  dmb_player.list_pos = 2;
  dmb_key_handler(1);
  EXPECT_EQ(dmb_table.band, 1);
  EXPECT_EQ(dmb_table.tv_channel, 2);
  EXPECT_EQ(dmb_player.list_count.load(), 2);
  EXPECT_STREQ(engine_shared.path, DMB_RADIO_PATH);
  EXPECT_EQ(dmb_deferred_kind(), DMB_CMD_RETUNE_BAND);
  EXPECT_EQ(dmb_table_changed(), 1);
  EXPECT_EQ(dmb_get_mode(), 1);
}

// The image decoder's layer belongs to the photo viewer while it is in front
// of TV reception: the long press of the remote-only key takes the layer away
// from it (the viewer decodes its picture again when it comes back) instead of
// returning to it; it changes nothing in the radio band (the viewer is
// returned to there), while recording, without reception or without the screen.
TEST_F(Channels, LongRemoteKeyOverThePhotoViewerClearsTheStillPictureByte) {
  struct key_case {
    const char* what;
    int band, stop_reason, recording, shown, byte_after;
  };
  const key_case cases[] = {
      {"TV band, receiving", 0, 0, 0, 1, 0},
      {"radio band", 1, 0, 0, 1, 1},
      {"recording", 0, 0, 1, 1, 1},
      {"reception stopped", 0, 5, 0, 1, 1},
      {"screen not shown", 0, 0, 0, 0, 1},
  };
  make_table(2, 2);
  app_slot_set(SLOT_BACKGROUND, -1);  // nothing to return to: the viewer stays where it is
  app_slot_set(SLOT_FOREGROUND, APP_PHOTO);
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.what);
    dmb_table.band = c.band;
    dmb_player.stop_reason = c.stop_reason;
    dmb_player.recording = c.recording;
    dmb_player.screen_shown = c.shown;
    picture_layer_set(1);
    EXPECT_EQ(dmb_key_handler(265), 1);
    EXPECT_EQ(picture_layer_state(), c.byte_after);
    EXPECT_EQ(app_slot_get(SLOT_FOREGROUND), APP_PHOTO);
  }
  dmb_player.recording = 0;
  app_slot_set(SLOT_FOREGROUND, -1);
  picture_layer_set(0);
}

// Leaving the radio band takes its slideshow pictures off the decoder's layer.
TEST_F(Channels, BandSwitchFromTheRadioBandClearsTheStillPictureByte) {
  struct band_case {
    int from, byte_after;
  } cases[] = {{1, 0}, {0, 1}};
  for (const band_case& c : cases) {
    SCOPED_TRACE(c.from);
    make_table(3, 2);
    dmb_select_band(c.from, 1);
    dmbui_set_panels(DMBUI_PANELS_FULL);
    picture_layer_set(1);
    dmb_key_handler(1);
    EXPECT_EQ(dmb_table.band, 1 - c.from);
    EXPECT_EQ(picture_layer_state(), c.byte_after);
  }
  picture_layer_set(0);
}

// Back ends on the main menu with stop_reason 0 whichever way reception ended,
// so that nothing reads a stopped reception into a later start.
TEST_F(Channels, BackLeavesStopReasonZero) {
  struct back_case {
    const char* what;
    int stop_reason, by_recorder;
  } cases[] = {
      {"receiving: reception goes on in the background", 0, 0},
      {"stopped on the screen", 5, 0},
      {"started by the recorder", 0, 1},
      {"signal lost", 2, 0},
  };
  for (const back_case& c : cases) {
    SCOPED_TRACE(c.what);
    dmb_player.screen_shown = 1;
    dmb_player.stop_reason = c.stop_reason;
    dmb_player.by_recorder = c.by_recorder;
    dmb_key_entry(2);  // under the toolkit lock, as the main loop calls it
    EXPECT_EQ(dmb_player.stop_reason.load(), 0);
    EXPECT_EQ(dmb_reception_stopped(), 0);
    EXPECT_EQ(dmb_player.screen_shown.load(), 0);
  }
  dmb_player.by_recorder = 0;
  usb_mode_set(USB_MODE_NONE);
}

// Back while receiving leaves reception in the background, with the retune
// of a channel step still to come: the stream follows the channel that the
// list and the saved table name. A back that stops reception drops what was
// scheduled, so that nothing starts the tuner again behind the main menu.
TEST_F(Channels, BackWhileReceivingKeepsTheRetuneOfAChannelStep) {
  sysdev_reset_for_test();
  plat_sysdev_reset();
  ASSERT_GE(sysdev_open(), 0);
  ASSERT_EQ(usb_mode_set(USB_MODE_HOST_DMB), 1);
  posted();
  dmb_key_entry(4);  // right: the next channel, retuned 700 ms on
  ASSERT_EQ(dmb_deferred_kind(), DMB_CMD_RETUNE);
  dmb_key_entry(2);
  EXPECT_EQ(dmb_player.screen_shown.load(), 0);
  EXPECT_EQ(dmb_player.list_pos.load(), 1);
  EXPECT_EQ(dmb_deferred_kind(), DMB_CMD_RETUNE);
  ASSERT_TRUE(run_until([] { return dmb_deferred_kind() == 0; }, 3000));
  std::vector<int> cmds = posted();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), DMB_CMD_RETUNE), cmds.end()) << "the stream moves to the new channel";
  // stopped on the screen: back closes the link and drops a pending start
  dmb_player.screen_shown = 1;
  dmb_player.stop_reason = 5;
  dmb_schedule(1, 500);
  dmb_key_entry(2);
  EXPECT_EQ(dmb_deferred_kind(), 0);
  EXPECT_NE(usb_mode_get(), USB_MODE_HOST_DMB);
  sysdev_reset_for_test();
}

// An alarm or timer entry naming a band that does not exist changes nothing:
// stored in the table's header, it would make the saved table unreadable.
TEST_F(Channels, AStartOnABandThatDoesNotExistChangesNothing) {
  make_table(3, 2);
  dmb_table.tv_channel = 1;
  dmb_start_channel(2, 0);
  EXPECT_EQ(dmb_table.band, 0);
  EXPECT_EQ(dmb_table.tv_channel, 1);
  EXPECT_EQ(dmb_pending_band.load(), -1);
  dmb_start_channel(1, 1);
  EXPECT_EQ(dmb_table.band, 1);
  EXPECT_EQ(dmb_table.radio_channel, 1);
  EXPECT_EQ(dmb_pending_band.load(), 1);
}

// At power-off nothing this application scheduled runs any more: a pending
// start would open the tuner link again after the exit closed it.
TEST_F(Channels, NothingScheduledRunsAfterTheExit) {
  app_slot_set(SLOT_BACKGROUND, DMB_APP_ID);
  dmb_schedule(1, 500);
  dmb_exit();
  EXPECT_EQ(dmb_deferred_kind(), 0);
  const int opens = g_tuner.link_opens;
  run_for(800);
  EXPECT_EQ(g_tuner.link_opens, opens);
  app_slot_set(SLOT_BACKGROUND, -1);
}

// The status bar's play marks belong to the background player: without its
// screen and without that slot (another player in it) this application's
// state does not overwrite them.
TEST_F(Channels, TheStatusMarksOfAnotherBackgroundPlayerStay) {
  if (!osd_status_layer) GTEST_SKIP() << "no status bar layer";
  auto marks = [] {
    std::vector<uint8_t> v;
    const int stride = gdk_pixbuf_get_rowstride(osd_status_layer), nc = gdk_pixbuf_get_n_channels(osd_status_layer);
    const uint8_t* px = gdk_pixbuf_get_pixels(osd_status_layer);
    for (int y = 0; y < 20; ++y)
      for (int x = 291; x < 327; ++x)
        for (int k = 0; k < nc; ++k) v.push_back(px[y * stride + x * nc + k]);
    return v;
  };
  dmb_hide_screen();
  app_slot_set(SLOT_BACKGROUND, APP_MUSIC);
  osd_icon_309(6);
  osd_icon_291(4);
  const std::vector<uint8_t> before = marks();
  dmb_status_icons(1306);
  EXPECT_EQ(marks(), before);
  dmb_status_icons(-2);
  EXPECT_EQ(marks(), before);
  app_slot_set(SLOT_BACKGROUND, -1);
}

// Back from the popup menu opened over the screen (state 4002), the soft-key
// bar shows the screen's own keys again, not the popup's.
TEST_F(Channels, BackFromThePopupTheSoftKeysAreTheScreens) {
  GdkPixbuf* bar = ui_screen.osd_softkey_pixbuf;
  if (!bar) GTEST_SKIP() << "no soft-key bar";
  auto pixels = [bar] {
    const uint8_t* p = gdk_pixbuf_get_pixels(bar);
    return std::vector<uint8_t>(p, p + size_t(gdk_pixbuf_get_rowstride(bar)) * size_t(gdk_pixbuf_get_height(bar)));
  };
  dmb_player.screen_shown = 0;
  dmb_show_screen();
  softkey_set_mode(0);
  dmbui_softkeys();
  const std::vector<uint8_t> own = pixels();
  const ucs2_t popup[] = {'P', 'o', 'p', 'u', 'p', 0};
  softkey_labels(popup, popup, popup);  // the popup's bar
  ASSERT_NE(pixels(), own);
  dmb_player.state = DMB_STATE_POPUP;
  ui_lock();
  dmb_on_engine_msg(PLAYER_REENTER);
  ui_unlock();
  EXPECT_EQ(pixels(), own);
  EXPECT_EQ(dmb_player.state.load(), DMB_STATE_NORMAL);
}

// With the tuner link still up (USB mode 5) a fresh switch-in only draws the
// screen again, also when reception was stopped on the screen: the select key
// restarts it, not the switch-in.
TEST_F(Channels, SwitchInWithTheTunerLinkUpOnlyRedraws) {
  sysdev_reset_for_test();
  plat_sysdev_reset();
  ASSERT_GE(sysdev_open(), 0);
  ASSERT_EQ(usb_mode_set(USB_MODE_HOST_DMB), 1);
  const int opens = g_tuner.link_opens;
  for (int reason : {0, 5}) {
    SCOPED_TRACE(reason);
    dmb_player.stop_reason = reason;
    ASSERT_EQ(usb_mode_get(), USB_MODE_HOST_DMB);
    ui_lock();  // the main loop hands notifications over under the toolkit lock
    dmb_on_engine_msg(PLAYER_START);
    ui_unlock();
    EXPECT_EQ(dmb_player.stop_reason.load(), reason);
    EXPECT_EQ(dmb_player.starting.load(), 0);
    EXPECT_EQ(dmb_deferred_kind(), 0) << "no start of reception scheduled";
    EXPECT_EQ(g_tuner.link_opens, opens);
  }
  // in the radio band no channel label is drawn as the title here: the next
  // start notification draws it
  make_table(2, 2);
  dmb_select_band(1, 1);
  dmb_player.stop_reason = 0;
  ui_lock();
  dmb_on_engine_msg(PLAYER_START);
  ui_unlock();
  EXPECT_EQ(dmb_label_shown.load(), -1);
  dmb_player.stop_reason = 5;
  // the select key on the stopped screen schedules the start
  dmb_key_entry(1);
  EXPECT_EQ(dmb_deferred_kind(), 1);
  usb_leave_mode(USB_MODE_HOST_DMB);
  sysdev_reset_for_test();
}

namespace {
class Reception : public DmbTest {};
}  // namespace

TEST_F(Reception, ChannelWithoutFrequencyIsNotTuned) {
  make_table(1, 0);
  dmb_table.records[0].freq_khz = 0;
  EXPECT_EQ(dmb_tune_current(1), -1);
  EXPECT_TRUE(g_tuner.tunes.empty());
  EXPECT_EQ(dmb_player.last_status.load(), DMB_ST_TUNE_FAILED);
  EXPECT_EQ(dmb_player.stop_reason.load(), 4);
}

TEST_F(Reception, TuningRetriesFiveTimesThenReports) {
  make_table(1, 0);
  EXPECT_EQ(dmb_tune_current(1), -1);
  EXPECT_EQ(g_tuner.tunes.size(), 5u);
  EXPECT_EQ(dmb_player.last_status.load(), DMB_ST_TUNE_FAILED);
  g_tuner.ensembles[175280] = {};
  EXPECT_EQ(dmb_tune_current(1), 1);
  EXPECT_EQ(g_tuner.selects.back(), (std::vector<int>{2, 10, 0}));
  EXPECT_EQ(g_tuner.restarts, 1);
  EXPECT_EQ(dmb_table_changed(), 1) << "a retune through the engine saves the channel";
}

TEST_F(Reception, UnknownStatusCodesAreTheLostSignal) {
  make_table(1, 0);
  dmb_player.stop_reason = 0;
  dmb_report_result(-12345, 2);
  EXPECT_EQ(dmb_player.last_status.load(), DMB_ST_SIGNAL_LOST);
  EXPECT_EQ(dmb_player.stop_reason.load(), 2);
  EXPECT_EQ(g_app_state.box_state.load(), 0);
  EXPECT_EQ(dmb_deferred_kind(), 0) << "a lost signal waits for the ten-second retry";
}

TEST_F(Reception, TheLimitOfEngineErrorsRetunes) {
  make_table(1, 0);
  // Lost-signal errors from the engine: each before the last is reported,
  // the last schedules a retune.
  auto errors_until_retune = [](int limit) {
    for (int i = 1; i <= limit; ++i) {
      dmb_set_engine_arg(DMB_ST_SIGNAL_LOST);
      dmb_on_engine_msg(DMB_NOTE_ERROR);
      if (i < limit) {
        ASSERT_NE(dmb_deferred_kind(), DMB_CMD_RETUNE) << i << " of " << limit;
      }
    }
    EXPECT_EQ(dmb_deferred_kind(), DMB_CMD_RETUNE) << limit;
  };
  dmb_error_count = 0;
  dmb_error_limit = 300;
  errors_until_retune(300);
  // The retune, posted to the engine, starts the count again with a limit of 10.
  sysdev_reset_for_test();
  plat_sysdev_reset();
  ASSERT_GE(sysdev_open(), 0);
  ASSERT_EQ(usb_mode_set(USB_MODE_HOST_DMB), 1);
  posted();
  ASSERT_TRUE(run_until([] { return dmb_error_limit.load() == 10; }, 5000));
  EXPECT_EQ(posted(), std::vector<int>{DMB_CMD_RETUNE});
  EXPECT_EQ(dmb_error_count.load(), 0);
  errors_until_retune(10);
  usb_leave_mode(USB_MODE_HOST_DMB);
  sysdev_reset_for_test();
}

TEST_F(Reception, ATunerThatNeverAnswersEndsInNoReceiver) {
  make_table(1, 0);
  g_tuner.present = false;
  dmb_player.stop_reason = 4;
  dmb_start_status_timer(1);
  ASSERT_TRUE(run_until([] { return dmb_player.last_status.load() == DMB_ST_NO_RECEIVER; }, 9000));
  EXPECT_FALSE(dmb_poll_running());
  EXPECT_EQ(dmb_deferred_kind(), -1) << "a retry in three seconds";
  EXPECT_EQ(dmb_reception_stopped(), 1);
}

TEST_F(Reception, WithoutTheTunerLinkTheStartReportsNoReceiver) {
  make_table(1, 0);
  g_tuner.link_ok = false;
  g_tuner.present = false;
  dmb_player.stop_reason = 6;
  dmb_start_reception(1);
  EXPECT_EQ(dmb_player.last_status.load(), DMB_ST_NO_RECEIVER);
  EXPECT_EQ(dmb_deferred_kind(), -1);
  EXPECT_EQ(dmb_player.stop_reason.load(), 4);
}

// What a reported result stops and whether a retry follows in three seconds.
// A lost signal while a start is in progress is tried again like the other
// reception errors: stopped with reason 4 and nothing scheduled, reception
// would stay off for good.
TEST_F(Reception, ReportedResultsStopAndRetryByCode) {
  make_table(1, 0);
  struct {
    int code, starting;
    bool present;
    int want_status, want_stop, want_deferred;
  } cases[] = {
      {DMB_ST_SIGNAL_LOST, 1, true, DMB_ST_SIGNAL_LOST, 4, -1},
      {DMB_ST_SIGNAL_LOST, 0, true, DMB_ST_SIGNAL_LOST, 2, 0},
      {DMB_ST_TUNE_FAILED, 0, true, DMB_ST_TUNE_FAILED, 4, -1},
      {DMB_ST_NO_SIGNAL, 1, true, DMB_ST_NO_SIGNAL, 4, -1},
      {DMB_ST_NO_SIGNAL, 0, false, DMB_ST_NO_RECEIVER, 4, -1},
      {DMB_ST_DISK_FULL_REC, 0, false, DMB_ST_DISK_FULL_REC, 2, 0},
  };
  for (const auto& c : cases) {
    dmb_cancel_deferred();
    dmb_player.stop_reason = 0;
    dmb_player.starting = c.starting;
    g_tuner.present = c.present;
    dmb_report_result(c.code, 2);
    EXPECT_EQ(dmb_player.last_status.load(), c.want_status) << c.code << " starting " << c.starting;
    EXPECT_EQ(dmb_player.stop_reason.load(), c.want_stop) << c.code << " starting " << c.starting;
    EXPECT_EQ(dmb_deferred_kind(), c.want_deferred) << c.code << " starting " << c.starting;
    if (c.want_deferred) {
      EXPECT_EQ(dmb_deferred_delay(), 3000) << c.code;
    }
  }
  dmb_player.starting = 0;
  g_tuner.present = true;
}

// Waiting for the engine to stop gives the toolkit lock up meanwhile: the
// engine thread draws under it while it stops (bars, status line), and with
// the lock held the wait would stall to its ten-second end while the engine
// stood blocked.
TEST_F(Reception, TheEngineWaitLetsTheEngineThreadDraw) {
  eng_ctl.last_accepted = ENG_CMD_PLAY;  // busy
  std::atomic<bool> drew{false};
  ui_lock();
  std::thread engine([&] {
    ui_lock();  // a drawing step of the stopping engine
    drew = true;
    eng_ctl.last_accepted = ENG_CMD_STOP;
    ui_unlock();
  });
  dmb_engine_wait(-1);
  const bool drew_before_the_end = drew.load();
  ui_unlock();
  engine.join();
  EXPECT_TRUE(drew_before_the_end);
  EXPECT_EQ(engine_is_busy(), 0);
}

// The poll that finds the tuner gives it a second (the poll sleeps), then
// ends and schedules the retune half a second on.
TEST_F(Reception, ThePollThatFindsTheTunerSchedulesTheRetune) {
  make_table(1, 0);
  dmb_player.stop_reason = 4;
  dmb_start_status_timer(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dmb_receiver_poll(nullptr), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(dmb_poll_running());
  EXPECT_EQ(dmb_player.stop_reason.load(), 0);
  EXPECT_EQ(dmb_deferred_kind(), DMB_CMD_RETUNE);
  EXPECT_EQ(dmb_deferred_delay(), 500);
}

// The retune posted to the engine is given half a second to be taken up
// before the error count starts again with its limit of 10 (and the plain
// retune first shows "Tuning..." for 10 ms without the lock).
TEST_F(Reception, TheRetuneWaitsHalfASecondAfterItsPost) {
  make_table(1, 0);
  sysdev_reset_for_test();
  plat_sysdev_reset();
  ASSERT_GE(sysdev_open(), 0);
  ASSERT_EQ(usb_mode_set(USB_MODE_HOST_DMB), 1);
  struct {
    int kind;
    std::chrono::milliseconds at_least;
  } cases[] = {{DMB_CMD_RETUNE, std::chrono::milliseconds(510)}, {DMB_CMD_RETUNE_BAND, std::chrono::milliseconds(500)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    posted();
    dmb_error_count = 7;
    dmb_error_limit = 300;
    dmb_schedule(c.kind, 500);
    dmb_cancel_deferred();  // run here, not by the timer
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dmb_deferred_run(nullptr), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least);
    EXPECT_EQ(posted(), std::vector<int>{c.kind});
    EXPECT_EQ(dmb_error_count.load(), 0);
    EXPECT_EQ(dmb_error_limit.load(), 10);
  }
  usb_leave_mode(USB_MODE_HOST_DMB);
  sysdev_reset_for_test();
}
