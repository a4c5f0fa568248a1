// Programming the boot flash from the image file on the disk root.
#include <fcntl.h>

#include "boot_test_util.hpp"
#include "shell/hooks_core.hpp"
#include "core/filedb.hpp"
#include "core/flash.hpp"
#include "screen/msgbox.hpp"
#include "screen/ui_text.hpp"

namespace {

class FlashTest : public BootFolder {
 protected:
  void TearDown() override {
    if (db_) filedb_release();
    BootFolder::TearDown();
  }
  void place_image(const std::string& fixture_name) {
    std::filesystem::copy_file(fixture(fixture_name), hdd("R7_PTIM"));
  }
  bool image_there() const { return std::filesystem::exists(hdd("R7_PTIM")); }
  // Known contents everywhere, so that any erase or program shows.
  void fill_flash(uint8_t value) {
    put_file(root() + "/flash.bin", std::string(NOR_FLASH_BYTES, static_cast<char>(value)));
    plat_nor_reset();
  }
  std::vector<uint8_t> flash() {
    plat_nor_flush();
    return file_bytes(root() + "/flash.bin");
  }
  // The database of the disk, with the image file in it.
  void scan_disk() {
    ASSERT_EQ(filedb_init(), 0);
    db_ = true;
    ASSERT_EQ(filedb_scan_disk(), 0);
  }
  int run_locked() {
    ui_lock();
    int r = flash_update_from_file();
    ui_unlock();
    return r;
  }
  bool db_ = false;
};

TEST(FlashBoard, AcceptedKinds) {
  struct row {
    uint8_t b[3];
    bool ok;
  };
  const row rows[] = {
      {{1, 0x3B, 0x44}, true},  {{9, 0x22, 0x44}, true},  {{1, 0x22, 0x44}, false}, {{9, 0x3B, 0x44}, false},
      {{1, 0x3B, 0x45}, false}, {{0, 0x3B, 0x44}, false}, {{2, 0x3B, 0x44}, false}, {{0, 0, 0}, false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(flash_board_accepted(r.b), r.ok) << int(r.b[0]) << " " << int(r.b[1]) << " " << int(r.b[2]);
  EXPECT_FALSE(flash_board_accepted(nullptr));
}

// Everything that must leave the flash and the file alone: nothing erased,
// nothing programmed, no box, the user's file still there.
TEST_F(FlashTest, RejectedImagesTouchNothing) {
  struct row {
    const char* file;  // null: no image
    int result;
  };
  const row rows[] = {
      {nullptr, FLASH_NO_IMAGE},
      {"image_empty.bin", FLASH_EMPTY},
      {"image_bad_marker1.bin", FLASH_BAD_MARKER1},
      {"image_bad_marker2.bin", FLASH_BAD_MARKER2},
      {"image_cut_header.bin", FLASH_BAD_MARKER2},
      {"image_65_blocks.bin", FLASH_BAD_BLOCK_COUNT},
      {"image_missing_block.bin", FLASH_SHORT_IMAGE},
  };
  // Three blocks announced, two there: a copy cut short.
  {
    auto bytes = file_bytes(fixture("image_2blocks.bin"));
    bytes[3] = 3;
    put_file(root() + "/image_missing_block.bin", std::string(bytes.begin(), bytes.end()));
  }
  fill_flash(0x5A);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file ? r.file : "no file");
    std::filesystem::remove(hdd("R7_PTIM"));
    if (r.file && std::string(r.file) == "image_missing_block.bin")
      std::filesystem::copy_file(root() + "/image_missing_block.bin", hdd("R7_PTIM"));
    else if (r.file)
      place_image(r.file);
    plat_nor_clear_stats();
    EXPECT_EQ(flash_update_from_file(), r.result);
    auto s = plat_nor_stats();
    EXPECT_EQ(s.block_erases + s.chip_erases + s.programs, 0);
    EXPECT_EQ(image_there(), r.file != nullptr);
    EXPECT_EQ(msgbox_state_word.load(), 0);
  }
  auto bytes = flash();
  ASSERT_EQ(bytes.size(), size_t(NOR_FLASH_BYTES));
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x5A), static_cast<long>(NOR_FLASH_BYTES));
}


TEST_F(FlashTest, NoMemoryDevice) {
  place_image("image_2blocks.bin");
  plat_nor_set_missing(true);
  EXPECT_EQ(flash_update_from_file(), FLASH_NO_IMAGE);
  plat_nor_set_missing(false);
  EXPECT_TRUE(image_there());
}

TEST_F(FlashTest, ImageIsProgrammedAndFileAndNodeGo) {
  if (!gui()) GTEST_SKIP() << "needs the private X server (DISPLAY)";
  fill_flash(0x00);  // all bits 0: programming without erasing would leave zeros
  place_image("image_2blocks.bin");
  put_file(hdd("keep.mp3"), "x");
  scan_disk();
  ASSERT_GT(filedb_find("/keep.mp3", 1), 0);
  ASSERT_GT(filedb_find("/R7_PTIM", 1), 0);
  plat_nor_clear_stats();
  plat_sysdev_clear_log();

  EXPECT_EQ(run_locked(), FLASH_PROGRAMMED);

  auto image = file_bytes(fixture("image_2blocks.bin"));
  auto bytes = flash();
  ASSERT_EQ(bytes.size(), size_t(NOR_FLASH_BYTES));
  EXPECT_TRUE(std::equal(image.begin() + 10, image.end(), bytes.begin())) << "flash differs from the image";
  // Blocks past the image keep what they held.
  EXPECT_EQ(std::count(bytes.begin() + 2 * 0x10000, bytes.end(), 0), static_cast<long>(NOR_FLASH_BYTES - 2 * 0x10000));
  auto s = plat_nor_stats();
  EXPECT_EQ(s.block_erases, 2);
  EXPECT_EQ(s.programs, 65536);
  EXPECT_EQ(s.sequence_errors, 0);
  EXPECT_EQ(s.stray_writes, 0);
  EXPECT_EQ(s.program_conflicts, 0);
  EXPECT_FALSE(image_there());
  EXPECT_EQ(filedb_find("/R7_PTIM", 1), 0);
  EXPECT_GT(filedb_find("/keep.mp3", 1), 0);
  // The saved database no longer lists it either.
  filedb_release();
  ASSERT_EQ(filedb_init(), 0);
  ASSERT_EQ(filedb_load(), 0);
  EXPECT_EQ(filedb_find("/R7_PTIM", 1), 0);
  // The box told the user, and the display request went out.
  ui_lock();
  EXPECT_GT(msgbox_state(), 0);
  msgbox_close();
  main_window_show();
  ui_unlock();
  bool display11 = false;
  for (const auto& e : plat_sysdev_log()) display11 = display11 || (e.kind == 'q' && e.number == 3 && e.arg == 11);
  EXPECT_TRUE(display11);
}

// An image whose data ends inside its last block is programmed as far as its
// data goes; the rest of that block stays erased, and a lone last byte is
// programmed with 0xFF above it. The file is then gone.
TEST_F(FlashTest, ShortLastBlockIsProgrammed) {
  if (!gui()) GTEST_SKIP() << "needs the private X server (DISPLAY)";
  struct row {
    const char* file;
    int words;
  } rows[] = {{"image_short.bin", 49152}, {"image_odd_end.bin", 65536}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    fill_flash(0x00);
    std::filesystem::remove(hdd("R7_PTIM"));
    place_image(r.file);
    plat_nor_clear_stats();
    EXPECT_EQ(run_locked(), FLASH_PROGRAMMED);
    auto image = file_bytes(fixture(r.file));
    auto bytes = flash();
    ASSERT_EQ(bytes.size(), size_t(NOR_FLASH_BYTES));
    const size_t data = image.size() - 10;
    EXPECT_TRUE(std::equal(image.begin() + 10, image.end(), bytes.begin())) << "flash differs from the image";
    EXPECT_TRUE(std::all_of(bytes.begin() + long(data), bytes.begin() + 2 * 0x10000, [](uint8_t b) { return b == 0xFF; }))
        << "the rest of the last block is erased";
    EXPECT_EQ(plat_nor_stats().block_erases, 2);
    EXPECT_EQ(plat_nor_stats().programs, r.words);
    EXPECT_FALSE(image_there());
    ui_lock();
    msgbox_close();
    main_window_show();
    ui_unlock();
  }
}

TEST_F(FlashTest, BytesPastTheImageAreNotProgrammed) {
  if (!gui()) GTEST_SKIP() << "needs the private X server (DISPLAY)";
  place_image("image_2blocks_tail.bin");
  EXPECT_EQ(run_locked(), FLASH_PROGRAMMED);
  auto bytes = flash();
  EXPECT_EQ(plat_nor_stats().programs, 65536);
  EXPECT_EQ(bytes[2 * 0x10000], 0xFF);
  ui_lock();
  msgbox_close();
  main_window_show();
  ui_unlock();
}

TEST_F(FlashTest, FailedVerifyKeepsTheFileAndClosesTheBox) {
  if (!gui()) GTEST_SKIP() << "needs the private X server (DISPLAY)";
  fill_flash(0x00);
  place_image("image_2blocks.bin");
  plat_nor_set_block_protected(1, true);
  EXPECT_EQ(run_locked(), FLASH_VERIFY_FAILED);
  EXPECT_TRUE(image_there());
  ui_lock();
  EXPECT_EQ(msgbox_state(), 0);
  ui_unlock();
  // The next start programs it once the block takes writes again.
  plat_nor_set_block_protected(1, false);
  EXPECT_EQ(run_locked(), FLASH_PROGRAMMED);
  auto image = file_bytes(fixture("image_2blocks.bin"));
  auto bytes = flash();
  EXPECT_TRUE(std::equal(image.begin() + 10, image.end(), bytes.begin()));
  ui_lock();
  msgbox_close();
  main_window_show();
  ui_unlock();
}

}  // namespace

namespace {

// What the progress box's hooks saw, with the flash and the device link as
// they stood at each call.
std::vector<std::string>& box_events() {
  static std::vector<std::string> events;
  return events;
}

bool display_request_sent() {
  for (const auto& e : plat_sysdev_log())
    if (e.kind == 'q' && e.number == SYSREQ_OUTPUT && e.arg == 11) return true;
  return false;
}

void note_box(const std::string& what) {
  box_events().push_back(what + " erased=" + std::to_string(plat_nor_stats().block_erases) +
                         " display=" + std::to_string(display_request_sent()));
}

void record_show() { note_box("show"); }
void record_pause(long us) { note_box("pause " + std::to_string(us)); }
void record_hide() { note_box("hide"); }

const flash_hooks_t kRecordingHooks = {record_show, record_pause, record_hide};

}  // namespace

// The box comes before the first erase, the display request after the box and
// before the pause that lets the user see it; only a failed verify hides it.
// Without a toolkit: the hooks record instead of drawing.
TEST_F(FlashTest, ProgressBoxHooksFrameProgramming) {
  struct row {
    const char* name;
    bool protect_block;
    int result;
    std::vector<std::string> events;
  };
  const std::vector<row> rows = {
      {"programmed", false, FLASH_PROGRAMMED,
       {"show erased=0 display=0", "pause 100000 erased=0 display=1"}},
      {"verify fails", true, FLASH_VERIFY_FAILED,
       {"show erased=0 display=0", "pause 100000 erased=0 display=1", "hide erased=2 display=1"}},
  };
  struct restore_player_hooks {
    ~restore_player_hooks() { player_hooks_install_core(); }
  } restore;
  flash_set_hooks(&kRecordingHooks);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fill_flash(0x00);
    place_image("image_2blocks.bin");
    plat_nor_set_block_protected(1, r.protect_block);
    plat_nor_clear_stats();
    plat_sysdev_clear_log();
    box_events().clear();
    EXPECT_EQ(flash_update_from_file(), r.result);
    plat_nor_set_block_protected(1, false);
    EXPECT_EQ(box_events(), r.events);
    std::filesystem::remove(hdd("R7_PTIM"));
  }
}

// An image for another board and an image of no blocks erase nothing, and
// neither is tried again: the file and its node go (the empty one counts as
// programmed, behind the box).
TEST_F(FlashTest, WrongBoardAndEmptyImagesGoWithoutErasing) {
  struct row {
    const char* name;
    const char* file;
    bool other_board;
    int result;
    std::vector<std::string> events;
  };
  const std::vector<row> rows = {
      {"other board", "image_2blocks.bin", true, FLASH_WRONG_BOARD, {}},
      {"no blocks", "image_zero_blocks.bin", false, FLASH_PROGRAMMED,
       {"show erased=0 display=0", "pause 100000 erased=0 display=1"}},
  };
  struct restore_player_hooks {
    ~restore_player_hooks() { player_hooks_install_core(); }
  } restore;
  flash_set_hooks(&kRecordingHooks);
  const uint8_t own[SYSREC_BOARD_SIZE] = {1, 0x3B, 0x44, 0, 0, 0, 0};
  const uint8_t other[SYSREC_BOARD_SIZE] = {1, 0x22, 0x44, 0, 0, 0, 0};
  fill_flash(0x5A);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    plat_sysdev_set_board(r.other_board ? other : own);
    place_image(r.file);
    put_file(hdd("keep.mp3"), "x");
    scan_disk();
    ASSERT_GT(filedb_find("/R7_PTIM", 1), 0);
    plat_nor_clear_stats();
    plat_sysdev_clear_log();
    box_events().clear();
    EXPECT_EQ(flash_update_from_file(), r.result);
    EXPECT_EQ(box_events(), r.events);
    auto s = plat_nor_stats();
    EXPECT_EQ(s.block_erases + s.chip_erases + s.programs, 0);
    EXPECT_FALSE(image_there());
    EXPECT_EQ(filedb_find("/R7_PTIM", 1), 0);
    EXPECT_GT(filedb_find("/keep.mp3", 1), 0);
    filedb_release();
    db_ = false;
  }
  plat_sysdev_set_board(own);
}

// Without hooks the flash is still programmed, with the display request.
TEST_F(FlashTest, ProgramsWithoutHooks) {
  struct restore_player_hooks {
    ~restore_player_hooks() { player_hooks_install_core(); }
  } restore;
  flash_set_hooks(nullptr);
  fill_flash(0x00);
  place_image("image_2blocks.bin");
  plat_sysdev_clear_log();
  EXPECT_EQ(flash_update_from_file(), FLASH_PROGRAMMED);
  EXPECT_TRUE(display_request_sent());
  auto image = file_bytes(fixture("image_2blocks.bin"));
  auto bytes = flash();
  EXPECT_TRUE(std::equal(image.begin() + 10, image.end(), bytes.begin()));
}
