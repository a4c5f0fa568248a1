/*
 * Checks how files and folders enter the file database after its first scan, and how names for new
 * recordings are picked. The tests start from filedb_scan_disk, with node 1 as the root, then
 * change the disk and call filedb_add_path, filedb_rescan_folder or the record name functions. A
 * file must be on the disk before its path is added. Node number 0 means no node, and negative
 * results are error codes.
 */
#include "core/disk_settings.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "tests/core_disk/db_util.hpp"
#include "tests/core_disk/disk_fixture.hpp"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

class UpdateTest : public DeviceFolder {
 protected:
  void SetUp() override {
    DeviceFolder::SetUp();
    ASSERT_EQ(filedb_init(), 0);
  }
  void TearDown() override {
    // Reverse order of SetUp: the database is released while the base fixture is still in place.
    filedb_release();
    DeviceFolder::TearDown();
  }
};

// A folder's children are kept with sub-folders before files, both sorted without regard to case.
// Additions must land inside the order Alpha, b.mp3, d.mp3 left by the scan.
TEST_F(UpdateTest, AddPathPlacesNodesInOrder) {
  write_file(host("Music/b.mp3"), "b");
  write_file(host("Music/d.mp3"), "d");
  fs::create_directories(host("Music/Alpha"));
  ASSERT_EQ(filedb_scan_disk(), 0);
  unsigned music = static_cast<unsigned>(node_of("/Music"));
  // A folder sorting after every sub-folder goes right before the first file.
  fs::create_directories(host("Music/zeta"));
  int z = filedb_add_path("/Music/zeta", 0);
  ASSERT_GT(z, 0);
  EXPECT_EQ(child_names(music), (std::vector<std::string>{"Alpha", "zeta", "b.mp3", "d.mp3"}));
  EXPECT_EQ(filedb_first_folder(music), node_of("/Music/Alpha"));
  // A folder sorting first becomes the first sub-folder.
  fs::create_directories(host("Music/_first"));
  // In plain byte order 'A' (0x41) would come before '_' (0x5f). The underscore goes first here,
  // which fits letters compared in lower case, where 'a' is 0x61.
  int f = filedb_add_path("/Music/_first", 0);
  EXPECT_EQ(filedb_first_folder(music), f);
  // Files: in order, the first file updated when it goes first.
  write_file(host("Music/a.mp3"), "aaaa");
  write_file(host("Music/c.MP3"), "c");
  write_file(host("Music/e.mp3"), "e");
  // Read before the three files go in. They hold 4, 1 and 1 bytes, so free space must fall by
  // exactly 6: file sizes count, not whole disk blocks.
  uint64_t free0;
  filedb_disk_space(nullptr, &free0);
  int a = filedb_add_path("/Music/a.mp3", 0);
  EXPECT_EQ(filedb_first_file(music), a);
  EXPECT_GT(filedb_add_path("/Music/c.MP3", 0), 0);
  EXPECT_GT(filedb_add_path("/Music/e.mp3", 0), 0);
  EXPECT_EQ(child_names(music),
            (std::vector<std::string>{"_first", "Alpha", "zeta", "a.mp3", "b.mp3", "c.MP3", "d.mp3", "e.mp3"}));
  // Links agree in both directions.
  std::vector<uint16_t> fwd;
  // Follows the forward links until 0 ends the chain; the back link of each later node must then
  // name the one before it.
  for (uint16_t c = filedb_first_folder(music); c; c = filedb_next(c)) fwd.push_back(c);
  for (size_t i = 1; i < fwd.size(); ++i) EXPECT_EQ(filedb_prev(fwd[i]), fwd[i - 1]);
  // Two scanned files plus three added ones make 5, and the root must show the same, because an
  // addition also counts in the folders above.
  EXPECT_EQ(filedb_node(music)->counts[FILEDB_COUNT_AUDIO], 5);
  EXPECT_EQ(filedb_node(1)->counts[FILEDB_COUNT_AUDIO], 5);
  uint64_t free1;
  filedb_disk_space(nullptr, &free1);
  EXPECT_EQ(free0 - free1, 6u);
  EXPECT_EQ(filedb_node(static_cast<unsigned>(a))->size, 4u);
  EXPECT_EQ(filedb_node(static_cast<unsigned>(a))->type, 64);
  EXPECT_EQ(filedb_is_dirty(), 1);
  // -7 means the name is already in the folder, in whatever case, and -1 that the path is not on
  // the disk. /Nowhere/x.mp3 also lacks a known folder, yet gives -1 and not -3, so the disk is
  // checked first.
  struct Case {
    const char* path;
    int type;
    int result;
  } cases[] = {
      {"/Music/a.mp3", 0, -7},  {"/Music/A.MP3", 0, -7}, {"/Music/zeta", 0, -7}, {"/Music/none.mp3", 0, -1},
      {"/Nowhere/x.mp3", 0, -1},
  };
  // Needed on a case-sensitive file system, where /Music/A.MP3 would otherwise fail with -1 before
  // its name is compared with a.mp3.
  write_file(host("Music/A.MP3"), "same name in another case");
  for (const Case& c : cases) EXPECT_EQ(filedb_add_path(c.path, c.type), c.result) << c.path;
  write_file(host("Other/x.mp3"), "x");
  EXPECT_EQ(filedb_add_path("/Other/x.mp3", 0), -3) << "the folder is not in the database";
  // An explicit type is kept; a file into an empty folder is its only member.
  fs::create_directories(host("Empty"));
  int e = filedb_add_path("/Empty", 0);
  write_file(host("Empty/rec.bin"), "r");
  int r = filedb_add_path("/Empty/rec.bin", 17);
  ASSERT_GT(r, 0);
  EXPECT_EQ(filedb_node(static_cast<unsigned>(r))->type, 17);
  EXPECT_EQ(filedb_first_file(static_cast<unsigned>(e)), r);
  EXPECT_EQ(filedb_first_folder(static_cast<unsigned>(e)), 0);
  EXPECT_EQ(filedb_prev(static_cast<unsigned>(r)), 0);
  EXPECT_EQ(filedb_next(static_cast<unsigned>(r)), 0);
}

TEST_F(UpdateTest, RescanAddsCopiedTreeBreadthFirst) {
  ASSERT_EQ(filedb_scan_disk(), 0);
  write_file(host("Copied/a.mp3"), "a");
  write_file(host("Copied/L1/b.jpg"), "b");
  write_file(host("Copied/L1/L2/c.txt"), "c");
  write_file(host("Copied/L1/L2/.hidden"), "h");
  ASSERT_EQ(filedb_rescan_folder(1, "Copied"), 0);
  EXPECT_GT(node_of("/Copied/a.mp3"), 0);
  EXPECT_GT(node_of("/Copied/L1/b.jpg"), 0);
  EXPECT_GT(node_of("/Copied/L1/L2/c.txt"), 0);
  EXPECT_EQ(node_of("/Copied/L1/L2/.hidden"), 0);
  EXPECT_LT(node_of("/Copied/L1"), node_of("/Copied/L1/L2")) << "breadth first";
  EXPECT_EQ(filedb_node(1)->counts[FILEDB_COUNT_TEXT], 1);
  // A refreshed file gets a fresh node (fresh size, value 0); no duplicate.
  int a = node_of("/Copied/a.mp3");
  filedb_set_file_value(static_cast<unsigned>(a), -3);
  write_file(host("Copied/a.mp3"), "longer");
  ASSERT_EQ(filedb_rescan_folder(1, "Copied"), 0);
  // Looked up again by path, since the number in a may no longer stand for this file after the
  // rescan.
  int a2 = node_of("/Copied/a.mp3");
  EXPECT_EQ(filedb_node(static_cast<unsigned>(a2))->size, 6u);
  EXPECT_EQ(filedb_get_file_value(static_cast<unsigned>(a2)), 0);
  EXPECT_EQ(child_names(static_cast<unsigned>(node_of("/Copied"))), (std::vector<std::string>{"L1", "a.mp3"}));
  EXPECT_EQ(filedb_node(1)->counts[FILEDB_COUNT_AUDIO], 1);
  EXPECT_EQ(filedb_rescan_folder(1, ""), -1);
  EXPECT_EQ(filedb_rescan_folder(1, nullptr), -1);
  EXPECT_EQ(filedb_rescan_folder(1, "missing"), -2);
  // A single file.
  write_file(host("Copied/new.flac"), "f");
  // A file gives a result above 0, while the folder rescans above give 0, so success has to be
  // tested as not negative.
  EXPECT_GT(filedb_rescan_folder(static_cast<unsigned>(node_of("/Copied")), "new.flac"), 0);
}

// A recording added from another thread while the main thread saves.
TEST_F(UpdateTest, AdditionsFromAnotherThreadDuringSaves) {
  fs::create_directories(host("RECORD/VOICE"));
  for (int i = 0; i < 100; ++i) write_file(host("RECORD/VOICE/r" + std::to_string(1000 + i) + ".wav"), "w");
  ASSERT_EQ(filedb_scan_disk(), 0);
  // Takes the entries out of the database while the files stay on the disk, where filedb_add_path
  // needs them.
  for (int i = 0; i < 100; ++i) filedb_remove(static_cast<unsigned>(node_of("/RECORD/VOICE/r" + std::to_string(1000 + i) + ".wav")));
  // The thread checks no results; the count of 100 at the end does that. Until the join, use
  // EXPECT and not ASSERT: returning with a joinable std::thread calls std::terminate.
  std::thread engine([] {
    for (int i = 0; i < 100; ++i) filedb_add_path(("/RECORD/VOICE/r" + std::to_string(1000 + i) + ".wav").c_str(), 0);
  });
  for (int k = 0; k < 20; ++k) {
    // Set by hand, so that a round does not depend on the thread having added something since the
    // last save.
    filedb_set_dirty(1);
    EXPECT_EQ(filedb_save(), 0);
  }
  engine.join();
  // Saved after the join, so the last additions are included. The load then makes the counts below
  // come from the saved database and not from memory.
  ASSERT_EQ(filedb_save(), 0);
  ASSERT_EQ(filedb_load(), 0);
  EXPECT_EQ(child_names(static_cast<unsigned>(node_of("/RECORD/VOICE"))).size(), 100u);
  EXPECT_EQ(filedb_node(1)->counts[FILEDB_COUNT_AUDIO], 100);
}

// Builds the name up to its counter from the system time plus the clock offset setting. With
// tm_year 124, tm_mon 2 and tm_mday 5, the prefix Capture gives Capture_240305_, as tm_year counts
// from 1900 and tm_mon from 0.
std::string stem_today(const char* prefix) {
  time_t now = std::time(nullptr) + disk_setting(ENV_CLOCK_OFFSET);
  struct tm tm;
  localtime_r(&now, &tm);
  char s[64];
  std::snprintf(s, sizeof s, "%s_%02d%02d%02d_", prefix, tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
  return s;
}

// The functions create the folders and their nodes but not the file itself, so the test writes and
// adds a file wherever the database is to count it.
TEST_F(UpdateTest, RecordingNamesCountUp) {
  ASSERT_EQ(filedb_scan_disk(), 0);
  char out[512];
  ASSERT_EQ(filedb_new_record_name("/RECORD", "SCREENSHOT", "Capture", "bmp", out), 0);
  std::string stem = stem_today("Capture");
  EXPECT_EQ(std::string(out), "/RECORD/SCREENSHOT/" + stem + "001.bmp");
  EXPECT_TRUE(fs::is_directory(host("RECORD/SCREENSHOT")));
  EXPECT_GT(node_of("/RECORD/SCREENSHOT"), 0);
  // Files 001, 002 and 007 of the stem, and one with another extension.
  for (const char* n : {"001.bmp", "002.bmp", "007.bmp", "009.jpg"}) {
    std::string rel = "/RECORD/SCREENSHOT/" + stem + n;
    write_file(host(rel.substr(1)), "x");
    ASSERT_GT(filedb_add_path(rel.c_str(), 0), 0);
  }
  ASSERT_EQ(filedb_new_record_name("/RECORD", "SCREENSHOT", "Capture", "bmp", out), 0);
  EXPECT_EQ(std::string(out), "/RECORD/SCREENSHOT/" + stem + "008.bmp");
  // A file on the disk the database does not know is never overwritten.
  write_file(host("RECORD/SCREENSHOT/" + stem + "008.bmp"), "stray");
  ASSERT_EQ(filedb_new_record_name("/RECORD", "SCREENSHOT", "Capture", "bmp", out), 0);
  EXPECT_EQ(std::string(out), "/RECORD/SCREENSHOT/" + stem + "009.bmp");
  // Past 999 the counter goes on with four digits.
  for (const char* n : {"998.bmp", "999.bmp"}) {
    std::string rel = "/RECORD/SCREENSHOT/" + stem + n;
    write_file(host(rel.substr(1)), "x");
    ASSERT_GT(filedb_add_path(rel.c_str(), 0), 0);
  }
  ASSERT_EQ(filedb_new_record_name("/RECORD", "SCREENSHOT", "Capture", "bmp", out), 0);
  EXPECT_EQ(std::string(out), "/RECORD/SCREENSHOT/" + stem + "1000.bmp");
  write_file(host(std::string(out).substr(1)), "x");
  ASSERT_GT(filedb_add_path(out, 0), 0);
  // As text, 1000 sorts before 998, so the counter must compare numbers; going by the last name in
  // the folder would give 1000 again.
  ASSERT_EQ(filedb_new_record_name("/RECORD", "SCREENSHOT", "Capture", "bmp", out), 0);
  EXPECT_EQ(std::string(out), "/RECORD/SCREENSHOT/" + stem + "1001.bmp");
  // The second form in /RECORD.
  ASSERT_EQ(filedb_new_record_name2("FM", "8750", "mp3", out), 0);
  EXPECT_EQ(std::string(out), "/RECORD/FM/" + stem_today("FM_8750") + "001.mp3");
  ASSERT_EQ(filedb_new_record_name2("VOICE", nullptr, "wav", out), 0);
  EXPECT_EQ(std::string(out), "/RECORD/VOICE/" + stem_today("VOICE") + "001.wav");
  // A second part in UTF-8 (a channel label) is kept whole, and the counter
  // finds the names made with it.
  const std::string cafe = stem_today("DMB_Radio Caf\xc3\xa9");
  ASSERT_EQ(filedb_new_record_name2("DMB", "Radio Caf\xc3\xa9", "dmb", out), 0);
  EXPECT_EQ(std::string(out), "/RECORD/DMB/" + cafe + "001.dmb");
  write_file(host(std::string(out).substr(1)), "x");
  ASSERT_GT(filedb_add_path(out, 0), 0);
  ASSERT_EQ(filedb_new_record_name2("DMB", "Radio Caf\xc3\xa9", "dmb", out), 0);
  EXPECT_EQ(std::string(out), "/RECORD/DMB/" + cafe + "002.dmb");
  // The calls run while the table is filled. In the longer function the code is the position of
  // the null argument, -1 to -5; in the shorter one -5 stands for a bad second part. There \xc3
  // lacks its second byte, and the \xf0 sequence lies above U+FFFF, too large for one 16-bit unit.
  struct Case {
    int result;
    int got;
  } cases[] = {
      {-1, filedb_new_record_name(nullptr, "S", "P", "e", out)},
      {-2, filedb_new_record_name("/R", nullptr, "P", "e", out)},
      {-3, filedb_new_record_name("/R", "S", nullptr, "e", out)},
      {-4, filedb_new_record_name("/R", "S", "P", nullptr, out)},
      {-5, filedb_new_record_name("/R", "S", "P", "e", nullptr)},
      {-1, filedb_new_record_name2(nullptr, nullptr, "e", out)},
      {-2, filedb_new_record_name2("S", nullptr, "e", nullptr)},
      // second parts that cannot be a name: a path separator, broken UTF-8,
      // a character the database's UCS-2 names cannot hold
      {-5, filedb_new_record_name2("DMB", "../x", "e", out)},
      {-5, filedb_new_record_name2("DMB", "a\\b", "e", out)},
      {-5, filedb_new_record_name2("DMB", "bad\xc3", "e", out)},
      {-5, filedb_new_record_name2("DMB", "\xf0\x9f\x93\xbb", "e", out)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.result);
  // A folder that cannot be created (a file is in the way).
  write_file(host("Blocked"), "file");
  EXPECT_EQ(filedb_new_record_name("/Blocked", "S", "P", "e", out), -6);
}

// The recording folders removed from the disk behind the database's back (from
// a PC): the next name makes them again, and the new file can be added.
TEST_F(UpdateTest, RecordingFoldersRemovedBehindTheDatabaseAreMadeAgain) {
  ASSERT_EQ(filedb_scan_disk(), 0);
  char out[512];
  ASSERT_EQ(filedb_new_record_name2("VOICE", nullptr, "wav", out), 0);
  int record = node_of("/RECORD"), voice = node_of("/RECORD/VOICE");
  ASSERT_GT(voice, 0);
  struct Case {
    const char* removed;
  } cases[] = {{"RECORD/VOICE"}, {"RECORD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    fs::remove_all(host(c.removed));
    ASSERT_EQ(filedb_new_record_name2("VOICE", nullptr, "wav", out), 0);
    // rfind from position 0 tests for a prefix. The counter is left open, because the second round
    // deletes a file from the disk that the first one added to the database.
    EXPECT_EQ(std::string(out).rfind("/RECORD/VOICE/" + stem_today("VOICE"), 0), 0u) << out;
    // Has to come before write_file, which makes missing parent folders itself and would hide a
    // folder that was not made again.
    EXPECT_TRUE(fs::is_directory(host("RECORD/VOICE")));
    EXPECT_FALSE(fs::exists(host(std::string(out).substr(1))));
    // the same nodes, no second entry of either folder
    EXPECT_EQ(node_of("/RECORD"), record);
    EXPECT_EQ(node_of("/RECORD/VOICE"), voice);
    write_file(host(std::string(out).substr(1)), "RIFF");
    EXPECT_GT(filedb_add_path(out, 0), 0);
  }
}

}  // namespace
