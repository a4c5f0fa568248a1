// The block writer in the tuner pump's place, recordings and their names.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/app_state.hpp"
#include "core/filedb.hpp"
#include "core/journal.hpp"
#include "engine/engine.hpp"
#include "engine/engine_types.hpp"
#include "broadcast/app/dmbui.hpp"
#include "tests/broadcast_app/dmb_fixture.hpp"
#include "tests/support/shell.hpp"

namespace fs = std::filesystem;

namespace {

class Writer : public DmbTest {
 protected:
  void SetUp() override {
    DmbTest::SetUp();
    if (!engine_ring.data) engine_ring.data = ring_.data();
    engine_ring.wr = 0;
    engine_ring.avail = 0;
  }
  void TearDown() override {
    if (engine_ring.data == ring_.data()) engine_ring.data = nullptr;
    DmbTest::TearDown();
  }
  std::vector<uint8_t> ring_ = std::vector<uint8_t>(RING_SIZE);
};

}  // namespace

TEST_F(Writer, BlocksFillTheRingAndWrapAtItsEnd) {
  engine_ring.wr = RING_SIZE - 512;
  EXPECT_EQ(dmbrec_write_block(), 1);
  EXPECT_EQ(engine_ring.wr.load(), 0u) << "a block that ends at the ring's end leaves the offset at 0";
  EXPECT_EQ(engine_ring.avail.load(), 512u);
  EXPECT_EQ(engine_ring.data[RING_SIZE - 1], 255);
  engine_ring.wr = RING_SIZE - 100;
  EXPECT_EQ(dmbrec_write_block(), 1);
  EXPECT_EQ(engine_ring.wr.load(), 412u);
  EXPECT_EQ(engine_ring.data[RING_SIZE - 1], uint8_t(512 + 99));
  EXPECT_EQ(engine_ring.data[0], uint8_t(512 + 100));
  EXPECT_EQ(engine_ring.data[411], uint8_t(512 + 511));
  // A full ring stores nothing; a short read stores nothing.
  engine_ring.avail = RING_FULL_MARK + 1;
  uint32_t wr = engine_ring.wr.load();
  EXPECT_EQ(dmbrec_write_block(), -1);
  EXPECT_EQ(engine_ring.wr.load(), wr);
  engine_ring.avail = 0;
  g_tuner.short_reads = 1;
  EXPECT_EQ(dmbrec_write_block(), -1);
  EXPECT_EQ(engine_ring.avail.load(), 0u);
}

// The engine resets the ring when it opens the live stream, which the tuner
// pump may be filling already: a block read across the reset is dropped, so
// that the reader's offset and the writer's stay together.
TEST_F(Writer, ABlockReadAcrossARingResetIsDropped) {
  engine_ring.rd = 0;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(dmbrec_write_block(), 1);
  ASSERT_EQ(engine_ring.wr.load(), 4096u);
  g_tuner.during_read = [] { engine_ring_reset(); };
  EXPECT_EQ(dmbrec_write_block(), -1);
  EXPECT_EQ(engine_ring.wr.load(), 0u);
  EXPECT_EQ(engine_ring.avail.load(), 0u);
  const unsigned first = g_tuner.next_byte;
  EXPECT_EQ(dmbrec_write_block(), 1);
  EXPECT_EQ(engine_ring.wr.load(), 512u);
  EXPECT_EQ(engine_ring.avail.load(), 512u);
  EXPECT_EQ(engine_ring.rd.load(), 0u);
  EXPECT_EQ(engine_ring.data[0], uint8_t(first)) << "the reader's first byte is the newest block's";
}

namespace {

FILE* g_stream = nullptr;
int read_stream(void* buf, int len) {
  size_t n = g_stream ? fread(buf, 1, size_t(len), g_stream) : 0;
  return int(n);
}

using test_shell::capture;

class Recording : public Writer {
 protected:
  void SetUp() override {
    Writer::SetUp();
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    filedb_set_disk_space(uint64_t(1) << 34, uint64_t(1) << 33);
    make_table(2, 0);
    dmb_player.stop_reason = 0;
    app_set_current(APP_MAINMENU);
  }
  void TearDown() override {
    filedb_release();
    Writer::TearDown();
  }
  // The recording's file on the host, found under RECORD/DMB.
  std::string recorded() const {
    for (auto& e : fs::directory_iterator(host("RECORD/DMB"))) return e.path().string();
    return "";
  }
  // Sends the whole 512-byte blocks of a transport stream through the block
  // writer as the tuner pump would; their count, 0 when it failed.
  size_t record_stream(const std::string& ts) {
    size_t blocks = read_file(ts).size() / 512;
    g_stream = fopen(ts.c_str(), "rb");
    if (!g_stream) return 0;
    dmb_hw.read_ts = read_stream;
    if (dmb_record_toggle() != 0 || !run_until([] { return dmbrec_is_enabled() == 1; }, 3000)) blocks = 0;
    for (size_t i = 0; i < blocks; ++i) {
      if (engine_ring.avail.load() > RING_FULL_MARK) engine_ring.avail = 0;  // the stream reader's part
      if (dmbrec_write_block() != 1) blocks = 0;
    }
    fclose(g_stream);
    g_stream = nullptr;
    if (dmb_record_toggle() != 1) blocks = 0;
    return blocks;
  }
};

}  // namespace

TEST_F(Recording, PausedBlocksStayOutAndTheLastPieceIsKept) {
  ASSERT_EQ(dmb_record_toggle(), 0);
  EXPECT_EQ(dmb_player.recording.load(), 1);
  EXPECT_EQ(dmb_player.stop_reason.load(), 1);
  ASSERT_TRUE(run_until([] { return dmbrec_is_enabled() == 1; }, 3000)) << "the file opens a second later";
  for (int i = 0; i < 9; ++i) dmbrec_write_block();  // one whole piece and one staged block
  dmbrec_enable(0);
  for (int i = 0; i < 3; ++i) dmbrec_write_block();  // paused: not recorded
  dmbrec_enable(1);
  dmbrec_write_block();
  EXPECT_EQ(dmbrec_written(), 10u * 512);
  EXPECT_EQ(dmb_record_toggle(), 1);
  EXPECT_EQ(dmb_player.recording.load(), 0);
  std::string path = recorded();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).extension(), ".dmb");
  std::string data = read_file(path);
  ASSERT_EQ(data.size(), 10u * 512);
  for (size_t i = 0; i < 9 * 512; ++i) ASSERT_EQ(uint8_t(data[i]), uint8_t(i)) << i;
  for (size_t i = 0; i < 512; ++i) ASSERT_EQ(uint8_t(data[9 * 512 + i]), uint8_t(12 * 512 + i)) << i;
  // Entered in the file database as a DMB TV recording.
  std::string rel = path.substr(host("").size() - 1);
  EXPECT_GT(filedb_find(rel.c_str(), 0), 0) << rel;
}

TEST_F(Recording, AFullDiskStopsTheRecordingAndKeepsWhatWasWritten) {
  filedb_set_disk_space(uint64_t(1) << 34, 1048576 + 65536);
  ASSERT_EQ(dmb_record_toggle(), 0);
  ASSERT_TRUE(run_until([] { return dmbrec_is_enabled() == 1; }, 3000));
  uint64_t free_at_open = 0;
  filedb_disk_space(nullptr, &free_at_open);  // the folders of the new name took their clusters
  ASSERT_GT(free_at_open, 1048576u + 4096u);
  // The writer's own thread ends the recording: no turn of the toolkit's loop
  // is needed for it.
  for (int i = 0; i < 400 && dmb_player.recording.load(); ++i) dmbrec_write_block();
  EXPECT_EQ(dmb_player.recording.load(), 0);
  EXPECT_EQ(dmb_player.last_status.load(), DMB_ST_DISK_FULL_REC);
  uint64_t written = dmbrec_written();
  EXPECT_GT(written + 1048576, free_at_open);
  EXPECT_LE(written - 512 + 1048576, free_at_open);
  std::string path = recorded();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(read_file(path).size(), written) << "whole pieces and the staged rest";
  EXPECT_EQ(g_app_state.box_state.load(), 0) << "the writer's codes show no message";
}

TEST_F(Recording, RefusedStarts) {
  filedb_set_disk_space(uint64_t(1) << 34, 1000);
  EXPECT_EQ(dmb_record_toggle(), 1);
  EXPECT_EQ(dmb_player.recording.load(), 0);
  EXPECT_EQ(g_app_state.box_state.load(), 1);
  g_app_state.box_state = 0;
  filedb_set_disk_space(uint64_t(1) << 34, uint64_t(1) << 33);
  dmb_player.stop_reason = 4;
  EXPECT_EQ(dmb_record_toggle(), 1);
  EXPECT_EQ(dmb_player.recording.load(), 0) << "no recording without reception";
  EXPECT_EQ(g_app_state.box_state.load(), 0);
}

// A label keeps every character a FAT long name holds, whole; only what it
// cannot hold (or the file database cannot) becomes '_', so no path separator
// survives.
TEST(RecordName, LabelsKeepEveryCharacterALongNameHolds) {
  struct name_case {
    const char* label;
    int channel;
    const char* expect;
  };
  const name_case cases[] = {
      {"KBS 1TV", 0, "KBS 1TV"},
      {"Radio Caf\xc3\xa9", 0, "Radio Caf\xc3\xa9"},
      {"\xed\x95\x9c\xea\xb5\xad TV", 1, "\xed\x95\x9c\xea\xb5\xad TV"},
      {"\xed\x95\x9c\xea\xb5\xad", 11, "\xed\x95\x9c\xea\xb5\xad"},
      {"A-Z 0-9 (FM) +1", 0, "A-Z 0-9 (FM) +1"},
      {"../../etc/passwd", 0, "_._.._etc_passwd"},
      {".hidden", 0, "_hidden"},
      {"a/b\\c:d*e?f\"g<h>i|j", 0, "a_b_c_d_e_f_g_h_i_j"},
      {"tab\there\nnl\x7f", 0, "tab_here_nl_"},
      {"bad \xc3 byte", 0, "bad _ byte"},            // a lead byte without its continuation
      {"stray \x80\x80 bytes", 0, "stray _ bytes"},  // continuation bytes without a lead
      {"over\xc0\xaflong", 0, "over_long"},          // an overlong '/'
      {"emoji \xf0\x9f\x93\xbb", 0, "emoji _"},      // outside the basic plane
      {"", 0, "CH01"},
      {nullptr, 2, "CH03"},
  };
  for (const auto& c : cases) {
    char out[DMB_LABEL_BYTES + 1];
    dmb_safe_name(c.label, c.channel, out, sizeof out);
    EXPECT_STREQ(out, c.expect) << (c.label ? c.label : "(null)");
  }
  // A short output never holds half a character.
  char small[5];
  dmb_safe_name("\xea\xb0\x80\xea\xb0\x80", 0, small, sizeof small);
  EXPECT_STREQ(small, "\xea\xb0\x80");
}

// The recording of a channel whose label is not ASCII is named after the
// label as it is, and the database holds it under that name.
TEST_F(Recording, ARecordingIsNamedAfterTheLabelAsItIs) {
  std::snprintf(dmb_table.records[0].label, DMB_LABEL_BYTES, "%s", "Radio Caf\xc3\xa9 / 1");
  dmb_player.list_pos = 0;
  ASSERT_EQ(dmb_record_toggle(), 0);
  ASSERT_TRUE(run_until([] { return dmbrec_is_enabled() == 1; }, 3000));
  for (int i = 0; i < 8; ++i) dmbrec_write_block();
  EXPECT_EQ(dmb_record_toggle(), 1);
  std::string path = recorded();
  ASSERT_FALSE(path.empty());
  std::string name = fs::path(path).filename().string();
  EXPECT_EQ(name.rfind("DMB_Radio Caf\xc3\xa9 _ 1_", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 8), "_001.dmb") << name;
  EXPECT_EQ(std::string(dmb_record_path()).substr(std::strlen("/mnt/hdd")), "/RECORD/DMB/" + name);
  EXPECT_GT(filedb_find(("/RECORD/DMB/" + name).c_str(), 0), 0);
  EXPECT_EQ(read_file(path).size(), 8u * 512);
}

// A transport stream made by ffmpeg goes through the block writer into a
// recording that ffprobe reads as the same stream.
TEST_F(Recording, ARecordedStreamIsTheReceivedStream) {
  std::string ts = host("source.ts");
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i "
                         "sine=frequency=500:sample_rate=48000 -t 2 -c:v mpeg2video -c:a mp2 -f mpegts '" +
                         ts + "'")
                            .c_str()),
            0);
  std::string source = read_file(ts);
  size_t blocks = record_stream(ts);
  ASSERT_GT(blocks, 20u);
  std::string path = recorded();
  ASSERT_FALSE(path.empty());
  std::string rec = read_file(path);
  // The stream as it came, every block of it.
  EXPECT_EQ(rec, source.substr(0, blocks * 512));
  std::string probe = capture("ffprobe -v error -show_entries format=format_name:stream=codec_name -of compact '" +
                              path + "' 2>&1");
  EXPECT_NE(probe.find("codec_name=mpeg2video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=mp2"), std::string::npos) << probe;
  EXPECT_NE(probe.find("format_name=mpegts"), std::string::npos) << probe;
}

// A T-DMB television stream with BSAC sound (tools/broadcast/tsmux.py) goes
// through the block writer: the recording is the stream, the BSAC units
// included.
TEST_F(Recording, ARecordedBsacStreamIsTheReceivedStream) {
  std::string ts = host("source.ts"), h264 = host("v.h264");
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 2 -c:v libx264 "
                         "-profile:v baseline -pix_fmt yuv420p -bf 0 '" + h264 + "' && python3 '" +
                         std::string(TEST_SOURCE_DIR) + "/tools/broadcast/tsmux.py' dmb --video '" + h264 +
                         "' --fps 15 --bsac '" + std::string(TEST_FIXTURES) + "/bsac/bsac_48k_stereo_64k_long' -o '" +
                         ts + "'")
                            .c_str()),
            0);
  std::string source = read_file(ts);
  size_t blocks = record_stream(ts);
  ASSERT_GT(blocks, 20u);
  std::string path = recorded();
  ASSERT_FALSE(path.empty());
  std::string rec = read_file(path);
  EXPECT_EQ(rec, source.substr(0, blocks * 512));
  // The units as they went in: the first BSAC unit's bytes are in the recording.
  std::string frames = read_file(std::string(TEST_FIXTURES) + "/bsac/bsac_48k_stereo_64k_long.frames");
  ASSERT_GT(frames.size(), 4u);
  size_t n = (static_cast<uint8_t>(frames[2]) << 8) | static_cast<uint8_t>(frames[3]);
  EXPECT_NE(rec.find(frames.substr(4, std::min<size_t>(n, 100))), std::string::npos);
}

// A recording is the raw stream as it came, in whole 512-byte blocks,
// wherever the last block ends (inside a transport packet or an MP2 frame):
// nothing received is cut away at the stop.
TEST_F(Recording, ARecordingHoldsEveryBlockReceived) {
  struct stream_case {
    int band;
    const char* make;  // ffmpeg's output options
  };
  const stream_case cases[] = {
      {0, "-f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i sine=frequency=500:sample_rate=48000 -t 3 "
          "-c:v mpeg2video -c:a mp2 -f mpegts"},
      {1, "-f lavfi -i sine=frequency=500:sample_rate=48000 -t 3 -c:a mp2 -b:a 160k -f mp2"},
  };
  const int saved_band = dmb_table.band;
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.band);
    std::error_code ec;  // the other case's recording goes: recorded() then finds this one
    for (auto& e : fs::directory_iterator(host("RECORD/DMB"), ec)) fs::remove(e.path(), ec);
    dmb_table.band = c.band;
    const std::string src = host("source.bin");
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y " + std::string(c.make) + " '" + src + "'").c_str()), 0);
    const std::string source = read_file(src);
    const size_t blocks = record_stream(src);
    ASSERT_GT(blocks, 20u);
    const std::string path = recorded();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).extension(), c.band == 0 ? ".dmb" : ".mp2");
    const std::string rec = read_file(path);
    EXPECT_EQ(rec.size(), blocks * 512);
    EXPECT_EQ(rec, source.substr(0, blocks * 512)) << "the stream as it came";
  }
  dmb_table.band = saved_band;
}

// A recording stopped before a single block reached it is what the user
// started and stopped: the empty file stays, entered in the file database as
// a recording of its band (17 television, 63 radio), and the next one takes
// the next name.
TEST_F(Recording, AStopBeforeTheFirstBlockKeepsAndListsTheEmptyFile) {
  struct band_case {
    int band;
    int type;
    const char* ext;
  };
  const int saved_band = dmb_table.band;
  for (const band_case& c : {band_case{0, 17, ".dmb"}, band_case{1, 63, ".mp2"}}) {
    SCOPED_TRACE(c.band);
    std::error_code ec;  // the other band's recordings go: recorded() then finds this one
    for (auto& e : fs::directory_iterator(host("RECORD/DMB"), ec)) fs::remove(e.path(), ec);
    dmb_table.band = c.band;
    ASSERT_EQ(dmb_record_toggle(), 0);
    ASSERT_TRUE(run_until([] { return dmbrec_is_enabled() == 1; }, 3000)) << "the file opens a second later";
    const std::string empty = recorded();
    ASSERT_FALSE(empty.empty()) << "the file is open";
    EXPECT_EQ(dmb_record_toggle(), 1);
    ASSERT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
    EXPECT_EQ(fs::path(empty).extension(), c.ext);
    const std::string rel = empty.substr(host("").size() - 1);
    const int id = filedb_find(rel.c_str(), 0);
    ASSERT_GT(id, 0) << rel;
    EXPECT_EQ(int(filedb_node(unsigned(id))->type), c.type);
    EXPECT_EQ(filedb_node(unsigned(id))->size, 0u);

    ASSERT_EQ(dmb_record_toggle(), 0);
    ASSERT_TRUE(run_until([] { return dmbrec_is_enabled() == 1; }, 3000));
    for (int i = 0; i < 8; ++i) dmbrec_write_block();
    EXPECT_EQ(dmb_record_toggle(), 1);
    std::string next;
    for (auto& e : fs::directory_iterator(host("RECORD/DMB")))
      if (e.path().string() != empty) next = e.path().string();
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.substr(next.size() - 8), std::string("_002") + c.ext) << next;
    EXPECT_TRUE(fs::exists(empty)) << "the empty one stays";
  }
  dmb_table.band = saved_band;
}

// The disk journal names a recording before its file exists, so a power loss
// at any moment after the file was made leaves it to the next start (which
// tells the user). Seen in the order the disk's folders change: the journal
// is renamed into place before the recording's file is created.
TEST_F(Recording, TheJournalNamesTheRecordingBeforeItsFileIsMade) {
  fs::create_directories(host("RECORD/DMB"));
  fs::create_directories(host(".system"));
  // The database holds changes not yet saved: the journal is on the disk
  // already, and the only write of it from here on is the recording's entry.
  journal_note_unsaved();
  const int fd = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(fd, 0);
  // The file is made under an unfinished-file name and renamed to its own
  // once its number is noted: it appears under its name by that rename.
  ASSERT_GE(inotify_add_watch(fd, host("RECORD/DMB").c_str(), IN_CREATE | IN_MOVED_TO), 0);
  ASSERT_GE(inotify_add_watch(fd, host(".system").c_str(), IN_MOVED_TO), 0);
  ASSERT_EQ(dmb_record_toggle(), 0);
  ASSERT_TRUE(run_until([] { return dmbrec_is_enabled() == 1; }, 3000)) << "the file opens a second later";
  const std::string file = fs::path(recorded()).filename().string();
  std::vector<std::string> order;  // "journal" or "file", as the events came
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      const std::string name = ev->len ? ev->name : "";
      if ((ev->mask & IN_MOVED_TO) && name == "R7_ENTRY.JNL") order.push_back("journal");
      if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && name == file) order.push_back("file");
      at += ssize_t(sizeof(inotify_event) + ev->len);
    }
  close(fd);
  const std::string journal = read_file(system_file("R7_ENTRY.JNL"));
  EXPECT_EQ(dmb_record_toggle(), 1);
  ASSERT_FALSE(file.empty());
  const auto made = std::find(order.begin(), order.end(), "file");
  ASSERT_NE(made, order.end()) << "the file was made";
  EXPECT_NE(std::find(order.begin(), made, "journal"), made) << "the file was made before the journal named it";
  // The entry names the file and, once the journal made it, its number.
  EXPECT_NE(journal.find("recording #"), std::string::npos) << journal;
  EXPECT_NE(journal.find(" /mnt/hdd/RECORD/DMB/" + file + "\n"), std::string::npos) << journal;
}

TEST_F(Recording, NoScreenshotInTheRadioBandOrWithoutReception) {
  struct shot_case {
    int band, stop_reason;
  };
  const shot_case cases[] = {{1, 0}, {0, 4}, {0, 2}};
  for (const auto& c : cases) {
    dmb_table.band = c.band;
    dmb_player.stop_reason = c.stop_reason;
    engine_shared.shot_path[0] = 0;
    dmb_capture();
    EXPECT_EQ(dmb_player.busy_box.load(), 0) << c.band << " " << c.stop_reason;
    EXPECT_EQ(engine_shared.shot_path[0], 0);
    EXPECT_EQ(g_app_state.box_state.load(), 0);
  }
  EXPECT_TRUE(posted().empty());
  // Receiving TV on a full disk: the notice, nothing posted.
  dmb_table.band = 0;
  dmb_player.stop_reason = 0;
  filedb_set_disk_space(uint64_t(1) << 34, 1000);
  dmb_capture();
  EXPECT_EQ(g_app_state.box_state.load(), 1);
  EXPECT_TRUE(posted().empty());
}

// The engine answers the screenshot command also when it could not write the
// picture: only a file that was written is entered in the file database.
TEST_F(Recording, OnlyAWrittenScreenshotIsEntered) {
  for (const char* content : {static_cast<const char*>(nullptr), "", "BM picture"}) {
    char name[FILEDB_PATH_BYTES];
    ASSERT_GE(filedb_new_record_name("/RECORD", "SCREENSHOT", "shot", "bmp", name), 0);
    if (content) std::ofstream(host(name + 1), std::ios::binary) << content;
    const std::string full = std::string("/mnt/hdd") + name;
    ASSERT_LT(full.size(), sizeof engine_shared.shot_path);
    std::memcpy(engine_shared.shot_path, full.c_str(), full.size() + 1);
    dmb_player.busy_box = 1;
    dmb_on_engine_msg(DMB_NOTE_SHOT);
    EXPECT_EQ(dmb_player.busy_box.load(), 0) << name;
    if (content && *content) {
      EXPECT_GT(filedb_find(name, 0), 0) << name;
    } else {
      EXPECT_LE(filedb_find(name, 0), 0) << name;
    }
  }
}

TEST_F(Recording, StoppingGivesTheListItsTenRowsBack) {
  ASSERT_EQ(dmb_record_toggle(), 0);
  dmbui_list_rec_mode(1);  // the screen's recording form, as when the player is current
  EXPECT_EQ(dmbui_list_rows(), 9);
  EXPECT_EQ(dmb_record_toggle(), 1);
  EXPECT_EQ(dmbui_list_rows(), 10);
}
