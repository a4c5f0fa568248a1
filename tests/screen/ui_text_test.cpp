// UI text lookup and the toolkit lock.
#include <gtest/gtest.h>
#include <gdk/gdk.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>
#include <thread>

#include "core/env_store.hpp"
#include "screen/gui.hpp"
#include "screen/ui_text.hpp"
#include "screen/ui_text_data.hpp"

namespace {

std::u16string s16(const ucs2_t* p) {
  std::u16string s;
  for (; *p; ++p) s.push_back(char16_t(*p));
  return s;
}

TEST(UiText, LookupByIdAndEntry) {
  ucs2_t out[UI_TEXT_OUT_UNITS];
  struct Case {
    int id, entry;
    const char16_t* want;
  } cases[] = {{453, 1, u"No"}, {453, 0, u"Yes"}, {0, 0, u"UTF-8"}, {519, 0, u"END"}, {10000, 3, u"CLA"},
               {10007, 0, u"English"}, {10012, 0, u"Fran\u00e7ais"}, {141, 0, u"0\u00b0"}, {151, 0, u""}};
  for (const Case& c : cases) {
    EXPECT_EQ(ui_text(kvgui_text_english, c.id, c.entry, out), 0) << c.id;
    EXPECT_EQ(s16(out), std::u16string(c.want)) << c.id;
  }
  // The common table is the same in every language.
  for (int lang = 0; lang < ui_text_language_count; ++lang) {
    ui_text(ui_text_language_tables[lang], 10000, 3, out);
    EXPECT_EQ(s16(out), u"CLA") << lang;
  }
}

// The text is converted from the encoding that entry 0 of the table names,
// and the conversion's result comes back: an encoding nobody knows gives -1
// and an empty text, a text too long for the 512-byte output its error with
// the part that fitted, terminated.
TEST(UiText, ConvertsFromTheTablesOwnEncoding) {
  std::vector<const char*> latin(520, "");
  latin[0] = "ISO-8859-1";
  latin[2] = "Fran\xe7" "ais";
  ucs2_t out[UI_TEXT_OUT_UNITS];
  EXPECT_EQ(ui_text(latin.data(), 2, 0, out), 0);
  EXPECT_EQ(s16(out), u"Fran\u00e7ais");
  std::vector<const char*> unknown(latin);
  unknown[0] = "NO-SUCH-ENCODING";
  out[0] = 'x';
  EXPECT_EQ(ui_text(unknown.data(), 2, 0, out), -1);
  EXPECT_EQ(out[0], 0);
  const std::string long_text(300, 'a');
  latin[3] = long_text.c_str();
  EXPECT_EQ(ui_text(latin.data(), 3, 0, out), E2BIG);
  EXPECT_EQ(s16(out), std::u16string(UI_TEXT_OUT_UNITS - 1, u'a'));
}

TEST(UiText, LanguageSelectionRepairsTheSetting) {
  ui_text_select(UI_LANG_GERMAN);
  EXPECT_EQ(ui_text_current, ui_text_language_tables[6]);
  env_set(ENV_LANGUAGE, 11);
  ui_text_select(11);
  EXPECT_EQ(ui_text_current, kvgui_text_english);
  EXPECT_EQ(env_get(ENV_LANGUAGE), 0);
  ui_text_select(-1);
  EXPECT_EQ(ui_text_current, kvgui_text_english);
}

class LockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gui_threads_init();
  }
};

TEST_F(LockTest, CallsDoNotNest) {
  EXPECT_EQ(ui_lock(), 1);
  EXPECT_EQ(ui_lock(), 1);
  EXPECT_EQ(ui_lock_held(), 1);
  EXPECT_EQ(ui_unlock(), 1);
  EXPECT_EQ(ui_unlock(), 0);
  // The lock is free: another thread takes it at once.
  std::atomic<bool> took{false};
  std::thread t([&] {
    ui_lock();
    took = true;
    ui_unlock();
  });
  t.join();
  EXPECT_TRUE(took);
}

TEST_F(LockTest, UnlockNeverReleasesAnotherThreadsHold) {
  std::atomic<int> stage{0};
  std::thread holder([&] {
    ui_lock();
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    ui_unlock();
    stage = 3;
  });
  while (stage != 1) std::this_thread::yield();
  EXPECT_EQ(ui_unlock(), 0);
  // The holder still has it: a try from here must wait until it lets go.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    ui_lock();
    got = true;
    ui_unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  stage = 2;
  waiter.join();
  holder.join();
  EXPECT_TRUE(got);
}

}  // namespace

#include "core/filedb.hpp"

namespace {

TEST(DisplayPath, ParentPathSlashAndName) {
  filedb_t* db = filedb_table();
  ASSERT_EQ(filedb_alloc(db, 16, 4096), 0);
  const uint16_t counts[FILEDB_COUNTS] = {};
  const uint16_t root_name[] = {0};
  const uint16_t music[] = {'M', 'u', 's', 'i', 'c', 0};
  const uint16_t song[] = {'s', 'o', 'n', 'g', '.', 'm', 'p', '3', 0};
  const uint16_t top[] = {'a', '.', 't', 'x', 't', 0};
  // Node 0 is "none"; the root is node 1.
  int root = filedb_new_folder_node(db, 0, root_name, 0, 0, 0, 0, 0, 0, counts);
  if (root == 0) root = filedb_new_folder_node(db, 0, root_name, 0, 0, 0, 0, 0, 0, counts);
  ASSERT_EQ(root, FILEDB_ROOT);
  int folder = filedb_new_folder_node(db, 0, music, FILEDB_ROOT, 0, 0, 0, 0, 0, counts);
  int file = filedb_new_file_node(db, 0, song, uint16_t(folder), 0, 0, 0, 64, 1000, 0, 0);
  int in_root = filedb_new_file_node(db, 0, top, FILEDB_ROOT, 0, 0, 0, 161, 10, 0, 0);
  ASSERT_GT(folder, 1);
  ASSERT_GT(file, 1);
  ucs2_t out[FILEDB_PATH_UNITS];
  env_set(ENV_CODE_PAGE, 0);
  EXPECT_EQ(filedb_display_path(file, out), 0);
  EXPECT_EQ(s16(out), u"/Music/song.mp3");
  // The root's path already ends with "/": no second one.
  filedb_display_path(in_root, out);
  EXPECT_EQ(s16(out), u"/a.txt");
  filedb_display_path(folder, out);
  EXPECT_EQ(s16(out), u"/Music");
  // A node without parent gives its name alone.
  const uint16_t loose[] = {'x', 0};
  int orphan = filedb_new_file_node(db, 0, loose, 0, 0, 0, 0, 64, 1, 0, 0);
  filedb_display_path(orphan, out);
  EXPECT_EQ(s16(out), u"x");
  filedb_free(db);
}

}  // namespace
