// The Recent Files list screen: the texts of its rows, its keys, and what
// it draws on the work image (the drawing cases need the private X server).
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "core/app_state.hpp"
#include "screen/gui.hpp"
#include "screen/font.hpp"
#include "tests/app_recent/recent_fixture.hpp"

namespace {

constexpr int kSelect = 1, kBack = 2, kUp = 5, kDown = 6, kMenu = 8, kDeleteAll = 9;

// 5 March 2021 09:07:30 UTC.
constexpr int kMarch5 = 1614935250;

TEST_F(RecentTest, RowTextsOfEachKind) {
  load(settings_dump_t{});
  env_set(ENV_FM_PRESETS + 3, 101500);
  struct case_t {
    std::vector<int32_t> f;  // kind, position, total, extra, source, group, stamp
    const char* path;
    const char* name;
    const char* percent;
    int source_cell;
  } cases[] = {
      {{7, 3, 0, 0, 1, 0, kMarch5}, "", "FM Radio 101.50 MHz [PRESET : 4]", " ", -1},
      {{7, 89100, 0, 0, 0, 0, kMarch5}, "", "FM Radio 89.10 MHz", " ", -1},
      {{7, 40, 0, 0, 1, 0, kMarch5}, "", "FM Radio  0.00 MHz [PRESET : 41]", " ", -1},  // no such preset
      {{15, 25, 200, 0, 1, 161, kMarch5}, "/Docs/book.pdf", "book.pdf", "12%", 1},
      {{15, 0x30000019, 200, 0, 3, 161, kMarch5}, "/Docs/book.pdf", "book.pdf", "12%", 3},  // cartoon view bit
      {{2, 90, 180, 0, 2, 61, kMarch5}, "/Music/a.mp3", "a.mp3", "50%", 2},
      {{2, 181, 180, 0, 0, 61, kMarch5}, "/Music/a.mp3", "a.mp3", "0%", 0},  // past the end
      {{1, 10, 0, 0, 1, 11, kMarch5}, "/Video/v.avi", "v.avi", "0%", 1},    // no total
      {{1, -5, 100, 0, 1, 11, kMarch5}, "/Video/v.avi", "v.avi", "0%", 1},
      {{1, 2000000000, 2100000000, 0, 1, 11, kMarch5}, "/Video/v.avi", "v.avi", "95%", 1},  // no overflow
      {{6, 1, 3, 0, 1, 161, kMarch5}, "noslash.txt", "noslash.txt", "33%", 1},
  };
  for (const auto& c : cases) {
    recent_add(c.f[0], c.f[1], c.f[2], c.f[3], c.f[4], c.f[5], c.f[6], c.path, 0);
    recent_row_text_t t;
    recent_row_text(recent_count() - 1, &t);
    EXPECT_STREQ(t.name, c.name);
    EXPECT_STREQ(t.percent, c.percent) << c.name;
    EXPECT_STREQ(t.date, "03.05 09:07");
    EXPECT_EQ(t.source_cell, c.source_cell) << c.name;
  }
  recent_row_text_t t;
  recent_row_text(recent_count() - 2, &t);  // the long movie
  EXPECT_EQ(t.icon_cell, type_icon_cell(filedb_node(node("/Video/v.avi"))->type));
  recent_add(2, 1, 2, 0, 0, 61, 0, "/Music/deleted.mp3", 0);
  recent_row_text(recent_count() - 1, &t);
  EXPECT_EQ(t.icon_cell, type_icon_cell(0)) << "a file gone since the last check shows the icon of type 0";
  recent_row_text(99, &t);
  EXPECT_STREQ(t.name, "");
}

class RecentKeys : public RecentTest {
 protected:
  void SetUp() override {
    RecentTest::SetUp();
    load(settings_dump_t{});
    recent_add(6, 1, 9, 0, 1, 161, 0, "/Docs/t.txt", 0);
    recent_add(6, 2, 9, 0, 1, 161, 0, "/Docs/u.txt", 0);
    recent_add(2, 3, 9, 0, 0, 61, 0, "/Music/a.mp3", 0);
    recent_open(2);
    ASSERT_EQ(recent_open(1), 1);
    app_set_current(APP_RECENT);
  }
  void TearDown() override {
    recent_open(2);
    RecentTest::TearDown();
  }
  int focused_position() { return recent_get_field(recent_visible_index(recent_focus()), RECENT_POSITION); }
};

TEST_F(RecentKeys, UpAndDownWrapAroundTheList) {
  EXPECT_EQ(recent_is_open(), 1);
  EXPECT_EQ(visible(), (std::vector<int>{2, 1, 0}));
  struct step_t {
    int key, focus;
  } steps[] = {{kUp, 2}, {kDown, 0}, {kDown, 1}, {774, 2}, {774, 0}, {773, 2}, {kUp, 1}, {3, 1}, {4, 1}, {7, 1}};
  for (auto s : steps) {
    recent_key_handler(s.key);
    EXPECT_EQ(recent_focus(), s.focus) << "key " << s.key;
  }
}

TEST_F(RecentKeys, DeletingTheLastRowMovesTheFocusUp) {
  recent_key_handler(kUp);  // last row: the oldest entry
  recent_key_handler(kMenu);
  EXPECT_EQ(recent_count(), 2);
  EXPECT_EQ(recent_visible_count(), 2);
  EXPECT_EQ(recent_focus(), 1);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/Docs/u.txt", "/Music/a.mp3"}));
  EXPECT_EQ(saved().get(148), 2);
  // A middle row: the focus stays on the row, now the next older entry.
  recent_key_handler(kUp);
  EXPECT_EQ(recent_focus(), 0);
  recent_key_handler(kMenu);
  EXPECT_EQ(recent_focus(), 0);
  EXPECT_EQ(focused_position(), 2);
  recent_key_handler(kMenu);
  EXPECT_EQ(recent_count(), 0);
  EXPECT_EQ(recent_visible_count(), 0);
  EXPECT_EQ(recent_focus(), 0);
  EXPECT_EQ(recent_is_open(), 1) << "deleting keeps the screen open";
}

TEST_F(RecentKeys, DeleteAllEmptiesTheRingsAndTheStoredWords) {
  recent_key_handler(kDown);
  recent_key_handler(kDeleteAll);
  EXPECT_EQ(recent_count(), 0);
  EXPECT_EQ(recent_visible_count(), 0);
  EXPECT_EQ(recent_focus(), 0);
  settings_dump_t d = saved();
  EXPECT_EQ(d.get(148), 0);
  EXPECT_EQ(d.get(149), 0);
  // An empty list: the keys change nothing and nothing breaks.
  for (int key : {kUp, kDown, kMenu, kDeleteAll, kSelect, 773, 774}) {
    recent_key_handler(key);
    EXPECT_EQ(recent_focus(), 0);
    EXPECT_EQ(recent_is_open(), 1);
    EXPECT_EQ(app_current_id(), APP_RECENT);
  }
}

TEST_F(RecentKeys, BackClosesTheScreenForTheMainMenu) {
  recent_key_handler(kBack);
  EXPECT_EQ(recent_is_open(), 0);
  EXPECT_EQ(app_current_id(), APP_MAINMENU);
}

TEST_F(RecentKeys, SelectResumesTheFocusedEntry) {
  recent_key_handler(kDown);  // /Docs/u.txt
  recent_key_handler(kSelect);
  EXPECT_EQ(recent_is_open(), 0);
  EXPECT_EQ(app_current_id(), APP_TEXTVIEW);
}

// A resume that opens nothing: the screen is marked closed, as for every
// select, and stays in front taking its keys.
TEST_F(RecentKeys, SelectOfAnEntryThatOpensNothingKeepsTheScreen) {
  recent_add(6, 4, 9, 0, 1, 161, 0, "/Docs/gone.txt", 0);
  ASSERT_EQ(recent_open(11), 1);
  ASSERT_EQ(recent_visible_index(0), 3);
  recent_key_handler(kSelect);
  EXPECT_EQ(recent_is_open(), 0);
  EXPECT_EQ(app_current_id(), APP_RECENT);
  recent_key_handler(kDown);
  EXPECT_EQ(recent_focus(), 1) << "the screen still takes its keys";
}

TEST_F(RecentKeys, OpenModes) {
  recent_key_handler(kDown);
  recent_open(1);  // already open: nothing is rebuilt
  EXPECT_EQ(recent_focus(), 1);
  recent_open(11);  // refill
  EXPECT_EQ(recent_focus(), 0);
  recent_add(2, 7, 9, 0, 0, 61, 0, "/Music/b.mp3", 0);
  EXPECT_EQ(recent_visible_count(), 3) << "adding does not change the shown list";
  recent_open(5);
  EXPECT_EQ(recent_visible_count(), 3);
  recent_open(2);
  EXPECT_EQ(recent_is_open(), 0);
  recent_open(11);  // closed: the screen is built, the shown list is not rebuilt
  EXPECT_EQ(recent_visible_count(), 3);
  recent_open(1);
  EXPECT_EQ(recent_visible_count(), 4);
  EXPECT_EQ(focused_position(), 7);
  recent_add(6, 4, 9, 0, 1, 161, 0, "/Docs/v.txt", 0);
  recent_key_handler(kDown);
  recent_open(11);  // open: rebuilt and refilled, the focus on the first row
  EXPECT_EQ(recent_visible_count(), 5);
  EXPECT_EQ(recent_focus(), 0);
}

TEST_F(RecentKeys, ComingBackFromAnotherApplicationFillsTheListAgain) {
  // Left by back, the screen is marked closed: opening it again from another
  // application fills it with the entries stored meanwhile.
  recent_key_handler(kBack);
  app_set_current(APP_RADIO);
  recent_add(2, 7, 9, 0, 0, 61, 0, "/Music/b.mp3", 0);
  recent_open(1);
  app_set_current(APP_RECENT);
  EXPECT_EQ(recent_is_open(), 1);
  EXPECT_EQ(recent_visible_count(), 4);
  EXPECT_EQ(focused_position(), 7);
}

}  // namespace
