// Power lost in the middle of disk work: a child process copies a folder from
// the stick onto the disk, records into a file, deletes a folder, saving the
// database as the system does, and is killed with SIGKILL at a random moment.
// The next start (journal_recover, then the load or the scan) must find the
// database and the disk in agreement, no unfinished copy file left, and say
// what it recovered.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "core/fileops.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/journal.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "tests/core_disk/disk_fixture.hpp"

namespace fs = std::filesystem;

namespace {

int* g_mend_calls = nullptr;

class JournalTest : public DeviceFolder {
 protected:
  void SetUp() override {
    DeviceFolder::SetUp();
    plat_usb_set_attached(true);
    plat_volume_set_mounted("/mnt/mrums", true);
    journal_reset_for_tests();
  }
  void TearDown() override {
    filedb_release();
    journal_reset_for_tests();
    DeviceFolder::TearDown();
  }

  void make_content() {
    for (int i = 0; i < 40; ++i) write_file(usb("Album/t" + std::to_string(i) + ".mp3"), std::string(48000 + i, 'a'));
    for (int i = 0; i < 300; ++i) write_file(host("Old/o" + std::to_string(i) + ".mp3"), std::string(100, 'o'));
    write_file(host("Keep/k.mp3"), "k");
  }

  // The work of a session, as the system does it; never returns.
  [[noreturn]] static void session() {
    filedb_init();
    if (filedb_load() < 0) filedb_scan_disk();
    // the recorder's folder is made and listed before the recording
    path_mkdirs("/mnt/hdd/Rec");
    filedb_add_path("/Rec", 0);
    // a recording: written piece by piece, added to the database at its end
    int ticket = journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/r.mp3");
    int h = hdd_open("/mnt/hdd/Rec/r.mp3", O_WRONLY | O_CREAT | O_TRUNC | O_SYNC, 0644);
    std::string piece(4096, 'r');
    for (int i = 0; i < 60; ++i) hdd_write(h, piece.data(), piece.size());
    hdd_close(h);
    journal_end_recording(ticket, "/mnt/hdd/Rec/r.mp3", 0);
    filedb_save();
    // a copy from the stick, then the database made to show it
    fileops_copy("Album", 1, "/mnt/mrums", "/mnt/hdd", nullptr);
    filedb_scan_disk();
    // a folder deleted, the database saved in the next idle turn
    fileops_delete_tree("/mnt/hdd/Old");
    filedb_save();
    _exit(0);
  }

  // Files under the disk (host view), relative, with their sizes.
  std::map<std::string, uint64_t> disk_files() const {
    std::map<std::string, uint64_t> out;
    std::string base = root_ + "/hdd";
    for (auto& e : fs::recursive_directory_iterator(base)) {
      std::string rel = e.path().string().substr(base.size());
      if (rel.rfind("/.system", 0) == 0 || !e.is_regular_file()) continue;
      out[rel] = e.file_size();
    }
    return out;
  }

  static std::map<std::string, uint64_t> db_files() {
    std::map<std::string, uint64_t> out;
    filedb_t* db = filedb_table();
    for (unsigned id = 2; id < db->count; ++id) {
      filedb_node_t* n = filedb_node(id);
      if (!n || n->deleted || !n->name || n->type == FTYPE_FOLDER) continue;
      char path[FILEDB_PATH_BYTES];
      if (filedb_path_utf8(id, path) < 0) continue;
      out[path] = n->size;
    }
    return out;
  }

  // Runs the session in a child and kills it after `ms` (-1: lets it finish);
  // true when the child was killed before it finished.
  bool run_session(int ms) {
    pid_t pid = fork();
    if (pid == 0) session();
    if (ms >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
  }

  // The next start: recovery, then the database loaded or the disk scanned.
  journal_report_t next_start() {
    filedb_release();
    journal_reset_for_tests();
    hdd_reset_for_tests();
    journal_report_t report;
    journal_recover(&report);
    EXPECT_EQ(filedb_init(), 0);
    if (filedb_load() < 0) {
      EXPECT_GE(filedb_scan_disk(), 0);
    }
    return report;
  }
};

TEST_F(JournalTest, AFinishedSessionLeavesNoJournal) {
  make_content();
  ASSERT_FALSE(run_session(-1));
  EXPECT_FALSE(fs::exists(root_ + "/hdd/.system/R7_ENTRY.JNL"));
  journal_report_t r = next_start();
  EXPECT_EQ(r.interrupted, 0);
  EXPECT_EQ(db_files(), disk_files());
  EXPECT_EQ(disk_files().count("/Album/t7.mp3"), 1u);
  EXPECT_EQ(disk_files().count("/Old/o1.mp3"), 0u);
}

TEST_F(JournalTest, KilledAtRandomMomentsTheNextStartAgreesWithTheDisk) {
  // How long a whole session takes here, then kills spread over that time.
  make_content();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_FALSE(run_session(-1));
  int whole = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 rng(seed);
  int killed = 0, recovered = 0;
  for (int trial = 0; trial < 12; ++trial) {
    std::error_code ec;
    fs::remove_all(root_ + "/hdd", ec);
    fs::create_directories(root_ + "/hdd");
    make_content();
    // a database of the disk as it was before the session
    filedb_release();
    hdd_reset_for_tests();
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    filedb_release();
    int at = std::uniform_int_distribution<int>(0, std::max(whole, 1))(rng);
    bool was_killed = run_session(at);
    killed += was_killed;
    journal_report_t r = next_start();
    recovered += r.interrupted;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", trial " + std::to_string(trial) + ", killed after " +
                 std::to_string(at) + " of " + std::to_string(whole) + " ms");
    EXPECT_EQ(db_files(), disk_files()) << "the database lists what is on the disk";
    for (auto& [path, size] : disk_files())
      EXPECT_EQ(path.find(".part~"), std::string::npos) << path << " stayed behind";
    if (r.interrupted) {
      uint16_t text[160];
      journal_report_text(r, text, 160);
      if (r.recordings + r.copies + r.deletes + r.leftovers > 0) {
        EXPECT_NE(text[0], 0) << "the user is told";
      }
    }
    if (fs::exists(root_ + "/hdd/Rec/r.mp3") && fs::file_size(root_ + "/hdd/Rec/r.mp3") > 0) {
      EXPECT_EQ(db_files().count("/Rec/r.mp3"), 1u) << "a cut recording is listed";
    }
  }
  EXPECT_GT(killed, 0) << "some kill landed in the middle of the work";
  EXPECT_GT(recovered, 0);
}

TEST_F(JournalTest, ARecordingTheDatabaseCannotListKeepsTheJournalPastSaves) {
  // The recording's folder is made after the database was: adding the file
  // fails, so saves must not drop the journal, and the next start scans.
  write_file(host("Keep/k.mp3"), "k");
  ASSERT_EQ(filedb_init(), 0);
  ASSERT_EQ(filedb_scan_disk(), 0);
  int ticket = journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/r.mp3");
  write_file(host("Rec/r.mp3"), std::string(5000, 'r'));
  EXPECT_LE(journal_end_recording(ticket, "/mnt/hdd/Rec/r.mp3", 0), 0);
  ASSERT_EQ(filedb_save(), 0);
  EXPECT_TRUE(fs::exists(root_ + "/hdd/.system/R7_ENTRY.JNL")) << "the save must not drop the journal";
  ASSERT_EQ(filedb_save(), 0);
  EXPECT_TRUE(fs::exists(root_ + "/hdd/.system/R7_ENTRY.JNL"));
  journal_report_t r = next_start();
  EXPECT_EQ(r.interrupted, 1);
  EXPECT_EQ(db_files(), disk_files());
  EXPECT_EQ(db_files().count("/Rec/r.mp3"), 1u);
  // Once the next start scanned, saves remove the journal again.
  ASSERT_EQ(filedb_save(), 0);
  EXPECT_FALSE(fs::exists(root_ + "/hdd/.system/R7_ENTRY.JNL"));
}

TEST_F(JournalTest, AListedRecordingLetsTheSaveDropTheJournal) {
  write_file(host("Rec/old.mp3"), "o");
  ASSERT_EQ(filedb_init(), 0);
  ASSERT_EQ(filedb_scan_disk(), 0);
  int ticket = journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/r.mp3");
  EXPECT_TRUE(fs::exists(root_ + "/hdd/.system/R7_ENTRY.JNL"));
  write_file(host("Rec/r.mp3"), std::string(5000, 'r'));
  EXPECT_GT(journal_end_recording(ticket, "/mnt/hdd/Rec/r.mp3", 0), 0);
  ASSERT_EQ(filedb_save(), 0);
  EXPECT_FALSE(fs::exists(root_ + "/hdd/.system/R7_ENTRY.JNL"));
  journal_report_t r = next_start();
  EXPECT_EQ(r.interrupted, 0);
  EXPECT_EQ(db_files().count("/Rec/r.mp3"), 1u);
}

// Cut off between making a recording's file and its first byte: the empty
// file goes at the next start and the report says a file was removed; a cut
// recording with data beside it is kept and counted as kept.
TEST_F(JournalTest, AnEmptyCutRecordingIsRemovedAndTold) {
  write_file(host("Rec/old.mp3"), "o");
  ASSERT_EQ(filedb_init(), 0);
  ASSERT_EQ(filedb_scan_disk(), 0);
  journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/empty.dmb");
  journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/data.dmb");
  journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Gone/never_made.dmb");  // its folder is not there
  write_file(host("Rec/empty.dmb"), "");
  write_file(host("Rec/data.dmb"), std::string(4096, 'd'));
  journal_report_t r = next_start();
  EXPECT_EQ(r.interrupted, 1);
  EXPECT_EQ(r.recordings, 1);
  EXPECT_EQ(r.leftovers, 1);
  EXPECT_FALSE(fs::exists(host("Rec/empty.dmb")));
  EXPECT_TRUE(fs::exists(host("Rec/data.dmb")));
  EXPECT_FALSE(fs::exists(host("Gone")));
  EXPECT_EQ(db_files(), disk_files());
  uint16_t text[160];
  journal_report_text(r, text, 160);
  std::string s;
  for (int i = 0; text[i]; ++i) s += static_cast<char>(text[i]);
  EXPECT_EQ(s, "Switched off while busy: 1 recording kept, 1 unfinished file removed.");
}

// A copy cut off by a power loss leaves its unfinished file in its
// destination: the next start removes it and tells one copy cut short, not
// also an unfinished file; one elsewhere is still told as removed.
TEST_F(JournalTest, ACutCopyIsToldOnce) {
  struct Case {
    const char* stray;  // an unfinished file outside the copy's destination, or none
    const char* told;
  } cases[] = {{nullptr, "Switched off while busy: 1 copy cut short."},
               {"Other/x.mp3.part~", "Switched off while busy: 1 copy cut short, 1 unfinished file removed."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    write_file(host("Album/t1.mp3"), "1");
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    journal_begin(JOURNAL_COPY, "/mnt/hdd/Album");
    write_file(host("Album/Sub/t2.mp3.part~"), std::string(3000, 'p'));
    if (c.stray) write_file(host(c.stray), "s");
    journal_report_t r = next_start();
    EXPECT_EQ(r.copies, 1);
    EXPECT_EQ(r.leftovers, c.stray ? 1 : 0);
    EXPECT_FALSE(fs::exists(host("Album/Sub/t2.mp3.part~")));
    uint16_t text[160];
    journal_report_text(r, text, 160);
    std::string s;
    for (int i = 0; text[i]; ++i) s += static_cast<char>(text[i]);
    EXPECT_EQ(s, c.told);
    filedb_release();
  }
}

// Cut off while a recording's file is being made, before and after its
// number reached the journal: the next start leaves no empty file under the
// recording's name (a kept recording that does not play) and says a file was
// removed.
TEST_F(JournalTest, CutWhileTheRecordingsFileIsMadeLeavesNoEmptyRecording) {
  for (journal_step_t step : {JOURNAL_STEP_FILE_MADE, JOURNAL_STEP_NUMBER_WRITTEN}) {
    SCOPED_TRACE("cut at step " + std::to_string(step));
    std::error_code ec;
    fs::remove_all(root_ + "/hdd", ec);
    fs::create_directories(root_ + "/hdd/Rec");
    filedb_release();
    journal_reset_for_tests();
    hdd_reset_for_tests();
    static journal_step_t cut_at;
    cut_at = step;
    const pid_t pid = fork();
    if (pid == 0) {
      journal_set_step_hook_for_tests([](journal_step_t now) {
        if (now == cut_at) raise(SIGKILL);  // the power goes
      });
      journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/cut.asf");
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the work did not reach the step";
    journal_report_t r = next_start();
    EXPECT_EQ(r.interrupted, 1);
    EXPECT_EQ(r.recordings, 0);
    EXPECT_EQ(r.leftovers, 1);
    EXPECT_EQ(disk_files(), (std::map<std::string, uint64_t>{})) << "nothing of the recording stays";
  }
  // Not cut: the file is under its own name, empty, and the next start
  // removes it as before.
  journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/whole.asf");
  EXPECT_EQ(disk_files(), (std::map<std::string, uint64_t>{{"/Rec/whole.asf", 0}}));
  EXPECT_EQ(next_start().leftovers, 1);
  EXPECT_FALSE(fs::exists(host("Rec/whole.asf")));
}

// Killed after a copy finished but before the database was saved: the copy
// on the disk is whole, so the next start scans the disk and says nothing.
TEST_F(JournalTest, AKillAfterAFinishedCopyIsNotReported) {
  make_content();
  ASSERT_EQ(filedb_init(), 0);
  ASSERT_EQ(filedb_scan_disk(), 0);
  filedb_release();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    filedb_init();
    filedb_load();
    int r = fileops_copy("Album", 1, "/mnt/mrums", "/mnt/hdd", nullptr);
    char c = r == 1 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    for (;;) pause();  // waits for the kill, the database not saved
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(c, 'y') << "the copy finished";
  journal_report_t r = next_start();
  EXPECT_EQ(r.interrupted, 1) << "the database was not saved: the disk is scanned";
  EXPECT_EQ(r.copies, 0);
  EXPECT_EQ(r.recordings + r.deletes + r.leftovers, 0);
  uint16_t text[160];
  journal_report_text(r, text, 160);
  EXPECT_EQ(text[0], 0) << "no warning";
  EXPECT_EQ(db_files(), disk_files());
  EXPECT_EQ(db_files().count("/Album/t39.mp3"), 1u);
}

// The journal is a file a PC can write: a line naming a stored file, empty or
// not, leaves it as it is; only the file the journal made for a recording is
// removed (when empty) or kept and counted.
TEST_F(JournalTest, OnlyTheFileTheJournalMadeIsRemoved) {
  write_file(host("Music/empty.mp3"), "");
  write_file(host("Music/song.asf"), std::string(3000, 's'));
  ASSERT_EQ(filedb_init(), 0);
  ASSERT_EQ(filedb_scan_disk(), 0);
  path_mkdirs("/mnt/hdd/Rec");
  journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/cut.mp3");  // cut before its first byte
  ASSERT_TRUE(fs::exists(host("Rec/cut.mp3")));
  // a stored empty file put in the place of a recording the journal made
  journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/swapped.mp3");
  write_file(host("Rec/swapped.mp3.tmp"), "");  // made while the first is there: another inode
  fs::remove(host("Rec/swapped.mp3"));
  fs::rename(host("Rec/swapped.mp3.tmp"), host("Rec/swapped.mp3"));
  // lines a PC added, with and without a number
  {
    std::string text = read_file(root_ + "/hdd/.system/R7_ENTRY.JNL");
    struct stat st{};
    ASSERT_EQ(stat(host("Music/song.asf").c_str(), &st), 0);
    text += "recording /mnt/hdd/Music/empty.mp3\n";
    text += "recording #1 /mnt/hdd/Music/empty.mp3\n";
    text += "recording #" + std::to_string(st.st_ino + 1) + " /mnt/hdd/Music/song.asf\n";
    text += "recording /mnt/hdd/Music/song.asf\n";
    write_file(root_ + "/hdd/.system/R7_ENTRY.JNL", text);
  }
  int mended = 0;
  g_mend_calls = &mended;
  filedb_release();
  journal_reset_for_tests();
  hdd_reset_for_tests();
  journal_report_t r;
  journal_recover(&r, [](const char*) {
    ++*g_mend_calls;
    return JOURNAL_MEND_NOTHING_PLAYABLE;
  });
  g_mend_calls = nullptr;
  EXPECT_EQ(r.interrupted, 1);
  EXPECT_EQ(r.leftovers, 1);
  EXPECT_EQ(r.recordings, 0);
  EXPECT_EQ(mended, 0) << "an empty file is not mended; no other file is the journal's";
  EXPECT_FALSE(fs::exists(host("Rec/cut.mp3")));
  EXPECT_TRUE(fs::exists(host("Rec/swapped.mp3")));
  EXPECT_TRUE(fs::exists(host("Music/empty.mp3")));
  EXPECT_EQ(read_file(host("Music/song.asf")), std::string(3000, 's'));
}

// Lines put into the journal with the player off (a PC writing the disk's
// system folder) are neither told nor acted on: a copy and a delete that the
// player never began, and a recording line that names a stored empty file by
// its real number. The player's own line alongside them still counts.
TEST_F(JournalTest, LinesThePlayerDidNotWriteAreNeitherToldNorActedOn) {
  write_file(host("Music/empty.mp3"), "");
  write_file(host("Video/film.avi"), std::string(2000, 'v'));
  ASSERT_EQ(filedb_init(), 0);
  ASSERT_EQ(filedb_scan_disk(), 0);
  journal_begin(JOURNAL_COPY, "/mnt/hdd/Album");  // the player's own, cut short
  {
    std::string text = read_file(root_ + "/hdd/.system/R7_ENTRY.JNL");
    struct stat st{};
    ASSERT_EQ(stat(host("Music/empty.mp3").c_str(), &st), 0);
    text += "copy /mnt/hdd/Music\n";
    text += "delete /mnt/hdd/Video\n";
    text += "recording #" + std::to_string(st.st_ino) + " /mnt/hdd/Music/empty.mp3\n";
    // a line of the player's form whose seal does not match its path
    const size_t own = text.find("copy ~");
    ASSERT_NE(own, std::string::npos) << text;
    text += text.substr(own, text.find('\n', own) - own - 5) + "Music\n";
    write_file(root_ + "/hdd/.system/R7_ENTRY.JNL", text);
  }
  filedb_release();
  journal_reset_for_tests();
  hdd_reset_for_tests();
  journal_report_t r;
  journal_recover(&r, [](const char*) { return JOURNAL_MEND_NOTHING_PLAYABLE; });
  EXPECT_EQ(r.interrupted, 1);
  EXPECT_EQ(r.copies, 1);
  EXPECT_EQ(r.deletes, 0);
  EXPECT_EQ(r.recordings, 0);
  EXPECT_EQ(r.leftovers, 0);
  EXPECT_TRUE(fs::exists(host("Music/empty.mp3")));
  uint16_t text[128];
  journal_report_text(r, text, 128);
  std::string said;
  for (int i = 0; text[i]; ++i) said += char(text[i]);
  EXPECT_EQ(said, "Switched off while busy: 1 copy cut short.");
}

// A recording whose writer does not open ends at once: the empty file the
// journal made for it goes with it.
TEST_F(JournalTest, ARecordingThatNeverBeganLeavesNoFile) {
  ASSERT_EQ(filedb_init(), 0);
  ASSERT_EQ(filedb_scan_disk(), 0);
  path_mkdirs("/mnt/hdd/Rec");
  ASSERT_GT(filedb_add_path("/Rec", 0), 0);
  int ticket = journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/r.mp3");
  ASSERT_TRUE(fs::exists(host("Rec/r.mp3")));
  journal_end(ticket);
  EXPECT_FALSE(fs::exists(host("Rec/r.mp3")));
  // An empty recording the user started and stopped stays, listed.
  ticket = journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/s.mp3");
  EXPECT_GT(journal_end_recording(ticket, "/mnt/hdd/Rec/s.mp3", 0), 0);
  EXPECT_TRUE(fs::exists(host("Rec/s.mp3")));
}

// A recording that could not start changes nothing the database file lacks:
// its journal goes at once, and a power-off then costs no scan of the disk.
TEST_F(JournalTest, ARecordingThatNeverBeganLeavesNoJournal) {
  ASSERT_EQ(filedb_init(), 0);
  ASSERT_EQ(filedb_scan_disk(), 0);
  path_mkdirs("/mnt/hdd/Rec");
  ASSERT_EQ(filedb_is_dirty(), 0);
  int ticket = journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/r.mp3");
  EXPECT_TRUE(fs::exists(root_ + "/hdd/.system/R7_ENTRY.JNL"));
  journal_end(ticket);
  EXPECT_FALSE(fs::exists(root_ + "/hdd/.system/R7_ENTRY.JNL"));
  journal_report_t r = next_start();
  EXPECT_EQ(r.interrupted, 0);
  // With changes the database file lacks, the journal stays until the save.
  ASSERT_GT(filedb_add_path("/Rec", 0), 0);
  ticket = journal_begin(JOURNAL_RECORDING, "/mnt/hdd/Rec/s.mp3");
  journal_end(ticket);
  EXPECT_TRUE(fs::exists(root_ + "/hdd/.system/R7_ENTRY.JNL"));
  ASSERT_EQ(filedb_save(), 0);
  EXPECT_FALSE(fs::exists(root_ + "/hdd/.system/R7_ENTRY.JNL"));
}

TEST_F(JournalTest, TheReportSaysWhatWasRecovered) {
  journal_report_t r;
  r.interrupted = 1;
  r.recordings = 2;
  r.leftovers = 1;
  uint16_t text[160];
  journal_report_text(r, text, 160);
  std::string s;
  for (int i = 0; text[i]; ++i) s += static_cast<char>(text[i]);
  EXPECT_EQ(s, "Switched off while busy: 2 recordings kept, 1 unfinished file removed.");
  journal_report_text(journal_report_t{}, text, 160);
  EXPECT_EQ(text[0], 0);
}

// The message box takes two lines of 250 pixels (the font's Latin letters are
// 8 pixels wide): every mix of counts is broken at spaces into lines that fit,
// and says each count.
int eight_pixels_a_unit(const uint16_t* t) {
  int n = 0;
  while (t[n]) ++n;
  return 8 * n;
}

TEST_F(JournalTest, TheReportFitsTheBoxBrokenAtWords) {
  const int counts[] = {0, 1, 2, 12};
  int said = 0;
  for (int a : counts)
    for (int b : counts)
      for (int c : counts)
        for (int d : counts) {
          journal_report_t r;
          r.interrupted = 1, r.recordings = a, r.copies = b, r.deletes = c, r.leftovers = d;
          uint16_t text[160];
          journal_report_text(r, text, 160, eight_pixels_a_unit, 250, 2);
          std::string s;
          for (int i = 0; text[i]; ++i) s += static_cast<char>(text[i]);
          SCOPED_TRACE(s);
          if (a + b + c + d == 0) {
            EXPECT_EQ(s, "");
            continue;
          }
          ++said;
          const auto feed = s.find('\n');
          EXPECT_EQ(s.find('\n', feed == std::string::npos ? s.size() : feed + 1), std::string::npos) << "two lines";
          for (const std::string& line : {s.substr(0, feed), feed == std::string::npos ? "" : s.substr(feed + 1)}) {
            EXPECT_LE(8 * int(line.size()), 250);
            if (!line.empty()) {
              EXPECT_NE(line.front(), ' ');
              EXPECT_NE(line.back(), ' ');
            }
          }
          // Words stay whole: each line ends on a word's end (a comma, a full
          // stop or a word followed by the next line's word).
          if (feed != std::string::npos) {
            EXPECT_TRUE(std::isalpha(uint8_t(s[feed + 1])) || std::isdigit(uint8_t(s[feed + 1]))) << s;
            EXPECT_NE(s[feed - 1], ' ');
          }
          std::string flat = s;  // the words, the line feed taken as a space
          std::replace(flat.begin(), flat.end(), '\n', ' ');
          if (a) {
            EXPECT_NE(flat.find(std::to_string(a) + (a == 1 ? " recording kept" : " recordings kept")), std::string::npos);
          }
          if (b + c) {
            EXPECT_TRUE(flat.find(std::to_string(b)) != std::string::npos ||
                        flat.find(std::to_string(b + c)) != std::string::npos);
          }
          if (d) {
            EXPECT_NE(flat.find(std::to_string(d) + " "), std::string::npos);
          }
        }
  EXPECT_EQ(said, 255);
  // What the user met: a recording, a copy and its leftover, in full words.
  journal_report_t r;
  r.interrupted = 1, r.recordings = 1, r.copies = 1, r.leftovers = 1;
  uint16_t text[160];
  journal_report_text(r, text, 160, eight_pixels_a_unit, 250, 2);
  std::string s;
  for (int i = 0; text[i]; ++i) s += static_cast<char>(text[i]);
  EXPECT_EQ(s, "1 recording kept, 1 copy cut\nshort, 1 part file removed.");
}

}  // namespace
