// The option menu beside the focused entry and the file operations behind it:
// which items each kind of entry gets, where the menu opens, the deletion
// question (No keeps everything), deletions that reach the disk, the database
// and the play lists, and a deletion the disk refuses, which keeps them all.
#include <sys/stat.h>

#include <filesystem>

#include "apps/browser/kvnavi_ops.hpp"
#include "apps/browser/kvnavi_playlist.hpp"
#include "apps/browser/kvnavi_usb.hpp"
#include "apps/system/usb_mode.hpp"
#include "core/sysdev.hpp"
#include "platform/sysdev_sim.hpp"
#include "core/key.hpp"
#include "tests/app_browser/browser_fixture.hpp"

namespace {

constexpr int kSelect = 1, kBack = 2, kLeft = 3, kRight = 4, kUp = 5, kDown = 6, kFunction = 7, kMenuKey = 8, kToggle = 9;

class OpsDisk : public BrowserDisk {
 protected:
  void populate() override {
    for (const char* f : {"Music/a.mp3", "Music/b.mp3", "Docs/t.txt", "Docs/u.txt", "Docs/Sub/v.txt",
                          "Docs/Sub/w.txt", "Pics/p.jpg"})
      write(f, "data");
  }
  static std::vector<int> menu() {
    std::vector<int> v;
    for (int i = 0; i < kvnavi_menu_count(); ++i) v.push_back(kvnavi_menu_value(i));
    return v;
  }
  // Opens the group and walks the path of folder names from its root.
  void go(int selector, std::initializer_list<const char*> folders) {
    kvnavi_open(selector);
    kvnavi_list_folder(FILEDB_ROOT, 0);
    for (const char* f : folders) {
      while (focused() != f && kvnavi.focus + 1 < kvnavi.list.count) kvnavi_keys_list(kDown);
      ASSERT_EQ(focused(), f);
      kvnavi_keys_list(kSelect);
    }
  }
  void focus_on(const std::string& name) {
    kvnavi_list_folder(*kvnavi.folder, 0);
    while (focused() != name && kvnavi.focus + 1 < kvnavi.list.count) kvnavi_keys_list(kDown);
    ASSERT_EQ(focused(), name);
  }
  // Picks a menu value by walking the highlight.
  static void pick(int value) {
    int guard = 0;
    while (kvnavi_menu_value(kvnavi_menu_focus()) != value && guard++ < 8) kvnavi_key_entry(kDown);
    ASSERT_EQ(kvnavi_menu_value(kvnavi_menu_focus()), value);
    kvnavi_key_entry(kSelect);
  }
};

TEST_F(OpsDisk, MenuItemsFollowTheEntryAndTheGroup) {
  go(2, {"Music"});
  focus_on("a.mp3");
  ASSERT_EQ(kvnavi_open_list_menu(0), 1);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST_MENU);
  EXPECT_EQ(menu(), (std::vector<int>{0, 3, 5}));
  kvnavi_key_entry(kBack);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);

  kvnavi_open(2);
  kvnavi_list_folder(FILEDB_ROOT, 0);
  focus_on("Music");
  kvnavi_key_entry(kFunction);
  EXPECT_EQ(menu(), (std::vector<int>{8, 10, 11})) << "a music folder";
  kvnavi_key_entry(kLeft);

  // All files: the function key uses the group (no slide show, no wallpaper);
  // the right key on a picture uses the picture's own group.
  go(5, {"Pics"});
  focus_on("p.jpg");
  kvnavi_key_entry(kFunction);
  EXPECT_EQ(menu(), (std::vector<int>{0, 5}));
  kvnavi_key_entry(kFunction);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  kvnavi_key_entry(kRight);
  EXPECT_EQ(menu(), (std::vector<int>{0, 1, 5, 6}));
  kvnavi_key_entry(kBack);
  kvnavi_list_folder(FILEDB_ROOT, 0);
  focus_on("Docs");
  kvnavi_key_entry(kFunction);
  EXPECT_EQ(menu(), (std::vector<int>{11})) << "a folder in the all-files group";
}

// Up and down move the menu's highlight one item a press, wrapping at either
// end; a held key's repeats do not move it on.
TEST_F(OpsDisk, MenuHighlightMovesOnePressAtATime) {
  go(2, {"Music"});
  focus_on("a.mp3");
  ASSERT_EQ(kvnavi_open_list_menu(0), 1);
  ASSERT_EQ(menu(), (std::vector<int>{0, 3, 5}));
  const int repeat_down = 3 << 8 | kDown, repeat_up = 3 << 8 | kUp;
  const struct {
    int key;
    int value;
  } steps[] = {{kDown, 3}, {repeat_down, 3}, {kDown, 5}, {kDown, 0}, {kUp, 5}, {repeat_up, 5}, {repeat_down, 5}};
  for (const auto& s : steps) {
    kvnavi_key_entry(s.key);
    EXPECT_EQ(kvnavi_menu_value(kvnavi_menu_focus()), s.value) << s.key;
  }
  kvnavi_key_entry(kBack);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
}

// Back, left and the function key close each of the three menus back to
// the list it belongs to; the key entry hands each view to its handler.
TEST_F(OpsDisk, EachMenuClosesBackToItsList) {
  kvnavi_open(2);
  struct {
    int (*handler)(int);
    int menu_view, list_view;
  } const menus[] = {{kvnavi_keys_list_menu, KVNAVI_VIEW_LIST_MENU, KVNAVI_VIEW_LIST},
                     {kvnavi_keys_playlist_menu, KVNAVI_VIEW_PLAYLIST_MENU, KVNAVI_VIEW_PLAYLIST},
                     {kvnavi_keys_copy_target, KVNAVI_VIEW_USB_MENU, KVNAVI_VIEW_USB}};
  for (const auto& m : menus) {
    for (int key : {kBack, kLeft, kFunction}) {
      kvnavi.view = m.menu_view;
      m.handler(key);
      EXPECT_EQ(kvnavi.view, m.list_view) << m.menu_view << " " << key;
      kvnavi.view = m.menu_view;
      kvnavi_key_entry(key);
      EXPECT_EQ(kvnavi.view, m.list_view) << m.menu_view << " " << key << " through the key entry";
    }
  }
  kvnavi_set_view(KVNAVI_VIEW_LIST);
}

TEST_F(OpsDisk, MenuOpensAboveEntriesNearTheBottom) {
  EXPECT_EQ(kvnavi_menu_build(-1, KVNAVI_MENU_FILE, GROUP_AUDIO, 0), 0) << "nothing focused";
  kvnavi_open(2);
  ASSERT_EQ(kvnavi_menu_build(2, KVNAVI_MENU_FILE, GROUP_AUDIO, 0), 3);
  EXPECT_EQ(kvnavi_menu_y(), 2 * 21 + 52);
  ASSERT_EQ(kvnavi_menu_build(9, KVNAVI_MENU_FILE, GROUP_AUDIO, 0), 3);
  EXPECT_EQ(kvnavi_menu_y(), 9 * 21 + 52 - (4 + 3 * 16)) << "drawn above the entry, 16 pixels a row";
  ASSERT_EQ(kvnavi_menu_build(7, KVNAVI_MENU_FILE, GROUP_AUDIO, 0), 3);
  EXPECT_EQ(kvnavi_menu_y(), 7 * 21 + 52) << "199 + 52 reaches y 251: still below";
  ASSERT_EQ(kvnavi_menu_build(8, KVNAVI_MENU_FILE, GROUP_AUDIO, 0), 3);
  EXPECT_EQ(kvnavi_menu_y(), 8 * 21 + 52 - 52) << "220 + 52 passes y 252: above";
}

TEST_F(OpsDisk, NoKeepsTheFileAndYesDeletesItEverywhere) {
  go(4, {"Docs"});
  focus_on("u.txt");
  const int id = node("/Docs/u.txt");
  playlist_t* list = dpl_list_for_kind(GROUP_TEXT);
  ASSERT_NE(list, nullptr);
  ASSERT_GT(dpl_append(list, uint16_t(id), 0), 0);
  kvnavi_key_entry(kFunction);
  pick(5);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_CONFIRM_FILES);
  EXPECT_EQ(kvnavi_question_choice(), 1) << "questions start on No";
  kvnavi_key_entry(kSelect);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  EXPECT_TRUE(std::filesystem::exists(host("Docs/u.txt")));

  kvnavi_key_entry(kFunction);
  pick(5);
  kvnavi_key_entry(kLeft);  // Yes
  kvnavi_key_entry(kSelect);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  EXPECT_FALSE(std::filesystem::exists(host("Docs/u.txt")));
  EXPECT_LE(node("/Docs/u.txt"), 0) << "gone from the database";
  EXPECT_LT(playq_find(list, uint16_t(id)), 0) << "gone from the play list";
  EXPECT_EQ(listed(), (std::vector<std::string>{"Sub", "t.txt"}));
  EXPECT_TRUE(std::filesystem::exists(host("Docs/t.txt")));
}

TEST_F(OpsDisk, DeletionTheDiskRefusesKeepsEveryReference) {
  go(4, {"Docs"});
  focus_on("t.txt");
  const int id = node("/Docs/t.txt");
  playlist_t* list = dpl_list_for_kind(GROUP_TEXT);
  ASSERT_GT(dpl_append(list, uint16_t(id), 0), 0);
  // The name now holds a folder with a file in it: the disk cannot remove it
  // as a file.
  std::filesystem::remove(host("Docs/t.txt"));
  std::filesystem::create_directories(host("Docs/t.txt"));
  write("Docs/t.txt/keep", "kept");
  kvnavi_key_entry(kFunction);
  pick(5);
  kvnavi_key_entry(kLeft);
  kvnavi_key_entry(kSelect);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_MESSAGE) << "the failure is shown";
  EXPECT_EQ(node("/Docs/t.txt"), id) << "the database keeps the entry";
  EXPECT_GE(playq_find(list, uint16_t(id)), 0) << "the play list keeps the entry";
  EXPECT_TRUE(std::filesystem::exists(host("Docs/t.txt/keep")));
  kvnavi_key_entry(kBack);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST) << "the browser stays usable";
}

// A player's report of a deletion it took over: done relists the folder at
// the old top entry; failed shows the notice, which back closes.
TEST_F(OpsDisk, APlayersDeletionReportEndsTheWait) {
  go(2, {"Music"});
  focus_on("b.mp3");
  const int id = node("/Music/b.mp3");
  struct {
    int result;
    int view;
  } const cases[] = {{-1, KVNAVI_VIEW_MESSAGE}, {1, KVNAVI_VIEW_LIST}};
  for (const auto& c : cases) {
    // The question is open, "Yes" went to the player, which took it over.
    kvnavi_key_entry(kFunction);
    pick(5);
    ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_CONFIRM_FILES);
    kvnavi.busy = 1;
    kvnavi_delete_done(0, id, c.result);
    EXPECT_EQ(kvnavi.busy, 0) << c.result;
    EXPECT_EQ(kvnavi.view, c.view) << c.result;
    if (kvnavi.view == KVNAVI_VIEW_MESSAGE) kvnavi_key_entry(kBack);
    EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST) << c.result;
  }
  EXPECT_LE(node("/Music/b.mp3"), 0) << "done: gone from the database";
  EXPECT_EQ(listed(), (std::vector<std::string>{"a.mp3"}));
}

TEST_F(OpsDisk, FolderDeletionRemovesTheTree) {
  go(4, {"Docs"});
  focus_on("Sub");
  kvnavi_key_entry(kFunction);
  pick(11);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_CONFIRM_FOLDER);
  kvnavi_key_entry(kBack);
  EXPECT_TRUE(std::filesystem::exists(host("Docs/Sub/v.txt"))) << "back deletes nothing";
  kvnavi_key_entry(kFunction);
  pick(11);
  kvnavi_key_entry(kLeft);
  kvnavi_key_entry(kSelect);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  EXPECT_FALSE(std::filesystem::exists(host("Docs/Sub")));
  EXPECT_LE(node("/Docs/Sub/v.txt"), 0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"t.txt", "u.txt"}));
}

TEST_F(OpsDisk, AddToPlayListFileFolderAndFullList) {
  go(2, {"Music"});
  focus_on("b.mp3");
  playlist_t* list = dpl_list_for_kind(GROUP_AUDIO);
  ASSERT_NE(list, nullptr);
  const int before = list->items.count;
  kvnavi_key_entry(kFunction);
  pick(3);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  ASSERT_EQ(list->items.count, before + 1);
  EXPECT_EQ(list->items.ids[before], node("/Music/b.mp3"));

  kvnavi_open(2);
  kvnavi_list_folder(FILEDB_ROOT, 0);
  focus_on("Music");
  kvnavi_key_entry(kFunction);
  pick(10);
  EXPECT_EQ(list->items.count, before + 3) << "the folder's two files";

  while (dpl_append(list, uint16_t(node("/Music/a.mp3")), 0) > 0) {
  }
  go(2, {"Music"});
  focus_on("a.mp3");
  kvnavi_key_entry(kFunction);
  pick(3);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_MESSAGE) << "Playlist is full.";
  kvnavi_key_entry(kSelect);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
}

class LongTextFolder : public OpsDisk {
 protected:
  void populate() override {
    for (int i = 0; i < 25; ++i) write("Pages/f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt", "p");
  }
};

// Deleting the focused file in the middle of a page relists the folder at
// the page's first row.
TEST_F(LongTextFolder, DeletingInTheMiddleOfAPageFocusesItsFirstRow) {
  go(4, {"Pages"});
  kvnavi_list_folder(*kvnavi.folder, 12);
  ASSERT_EQ(kvnavi.top, 12);
  for (int i = 0; i < 3; ++i) kvnavi_keys_list(kDown);
  ASSERT_EQ(focused(), "f15.txt");
  kvnavi_key_entry(kFunction);
  pick(5);
  kvnavi_key_entry(kLeft);
  kvnavi_key_entry(kSelect);
  EXPECT_FALSE(std::filesystem::exists(host("Pages/f15.txt")));
  EXPECT_EQ(kvnavi.list.count, 24);
  EXPECT_EQ(kvnavi.top, 12);
  EXPECT_EQ(kvnavi.focus, 12);
  EXPECT_EQ(focused(), "f12.txt");
}

class PlayListPanel : public OpsDisk {
 protected:
  void populate() override {
    for (int i = 0; i < 25; ++i) write("Music/t" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".mp3", "d");
  }
  playlist_t* list() { return dpl_list_for_kind(GROUP_AUDIO); }
  void fill(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string p = "/Music/t" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".mp3";
      ASSERT_GT(dpl_append(list(), uint16_t(node(p.c_str())), 0), 0);
    }
  }
  std::vector<std::string> entries() {
    std::vector<std::string> v;
    for (int i = 0; i < list()->items.count; ++i) v.push_back(name_of(list()->items.ids[i]));
    return v;
  }
};

TEST_F(PlayListPanel, ShowMoveAndKeysOfTheRefusedAllFilesGroup) {
  EXPECT_EQ(kvnavi_pl_show(GROUP_ALL), 0) << "no panel for all files";
  fill(3);
  kvnavi_open(2);
  kvnavi_key_entry(kToggle);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  EXPECT_EQ(navui.layout, KVNAVI_LAYOUT_PLAYLIST);
  EXPECT_EQ(kvnavi_pl_focus(), 0);
  kvnavi_key_entry(kDown);
  EXPECT_EQ(kvnavi_pl_focus(), 1);
  kvnavi_key_entry(kFunction);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST_MENU);
  EXPECT_EQ(menu(), (std::vector<int>{0, 12, 13, 14, 15}));
  pick(12);  // Move Up
  EXPECT_EQ(entries(), (std::vector<std::string>{"t01.mp3", "t00.mp3", "t02.mp3"}));
  EXPECT_EQ(kvnavi_pl_focus(), 0);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST_MENU) << "the menu stays for repeated moves";
  EXPECT_EQ(kvnavi_menu_value(kvnavi_menu_focus()), 12);
  kvnavi_key_entry(kSelect);  // the first entry cannot move up
  EXPECT_EQ(entries(), (std::vector<std::string>{"t01.mp3", "t00.mp3", "t02.mp3"}));
  kvnavi_key_entry(kBack);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  kvnavi_key_entry(kMenuKey);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST) << "to the file list, the panel stays";
  EXPECT_EQ(navui.layout, KVNAVI_LAYOUT_PLAYLIST);
  kvnavi_key_entry(kMenuKey);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  kvnavi_key_entry(kToggle);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  EXPECT_NE(navui.layout, KVNAVI_LAYOUT_PLAYLIST) << "the panel is hidden";
}

TEST_F(PlayListPanel, MoveUpAtTheWindowTopMovesTheWindow) {
  fill(12);
  kvnavi_open(2);
  kvnavi_pl_show(GROUP_AUDIO);
  kvnavi_pl_list(GROUP_AUDIO, 10, 10);
  EXPECT_EQ(kvnavi_pl_top(), 10);
  EXPECT_EQ(kvnavi_pl_move(-1), 1);
  EXPECT_EQ(kvnavi_pl_focus(), 9);
  EXPECT_EQ(kvnavi_pl_top(), 9);
  kvnavi_pl_list(GROUP_AUDIO, 11, -1);
  EXPECT_EQ(kvnavi_pl_move(1), 0) << "the last entry cannot move down";
}

TEST_F(PlayListPanel, DeleteOneEntryThenAllKeepsTheFiles) {
  fill(12);
  kvnavi_open(2);
  kvnavi_key_entry(kToggle);
  kvnavi_pl_list(GROUP_AUDIO, 11, 11);  // the last entry alone in the window
  kvnavi_key_entry(kFunction);
  pick(14);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_CONFIRM_FILES);
  kvnavi_key_entry(kLeft);
  kvnavi_key_entry(kSelect);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  EXPECT_EQ(list()->items.count, 11);
  EXPECT_EQ(kvnavi_pl_focus(), 10) << "the window and the focus move up by one";
  EXPECT_EQ(kvnavi_pl_top(), 10);
  kvnavi_key_entry(kFunction);
  pick(15);
  kvnavi_key_entry(kBack);
  EXPECT_EQ(list()->items.count, 11) << "back clears nothing";
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  kvnavi_key_entry(kFunction);
  pick(15);
  kvnavi_key_entry(kLeft);
  kvnavi_key_entry(kSelect);
  EXPECT_EQ(list()->items.count, 0);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST) << "the empty panel keeps the keys";
  kvnavi_key_entry(kFunction);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST) << "no menu on an empty list";
  EXPECT_TRUE(std::filesystem::exists(host("Music/t11.mp3"))) << "play-list deletions keep the files";
}

// A file deleted from the file list while the play-list panel is shown: the
// panel is filled again from its first entry, without the deleted file.
TEST_F(PlayListPanel, DeletingAFileBesideThePanelRelistsThePanelAtItsStart) {
  fill(5);
  kvnavi_open(2);
  kvnavi_list_folder(FILEDB_ROOT, 0);
  kvnavi_key_entry(kSelect);  // into Music
  kvnavi_key_entry(kToggle);
  ASSERT_EQ(navui.layout, KVNAVI_LAYOUT_PLAYLIST);
  for (int i = 0; i < 4; ++i) kvnavi_key_entry(kDown);
  ASSERT_EQ(kvnavi_pl_focus(), 4);
  kvnavi_key_entry(kMenuKey);  // to the file list, the panel stays
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  focus_on("t04.mp3");
  kvnavi_key_entry(kFunction);
  pick(5);
  kvnavi_key_entry(kLeft);
  kvnavi_key_entry(kSelect);
  EXPECT_FALSE(std::filesystem::exists(host("Music/t04.mp3")));
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  EXPECT_EQ(navui.layout, KVNAVI_LAYOUT_PLAYLIST);
  EXPECT_EQ(entries(), (std::vector<std::string>{"t00.mp3", "t01.mp3", "t02.mp3", "t03.mp3"}));
  EXPECT_EQ(kvnavi_pl_focus(), 0);
  EXPECT_EQ(kvnavi_pl_top(), 0);
}

// A player that took over the deletion of a play-list entry reports its
// index: the window and the focus follow that index as for a deletion done
// at once (the last entry, alone in its window, moves both up by one).
TEST_F(PlayListPanel, APlayersReportOfAnEntryDeletionPlacesTheFocus) {
  fill(12);
  kvnavi_open(2);
  kvnavi_key_entry(kToggle);
  kvnavi_pl_list(GROUP_AUDIO, 11, 11);
  kvnavi_key_entry(kFunction);
  pick(14);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_CONFIRM_FILES);
  // The player stopped its song, removed the entry and reports.
  kvnavi.busy = 1;
  ASSERT_GE(dpl_remove_at(list(), 11), 0);
  kvnavi_delete_done(1, 11, 1);
  EXPECT_EQ(kvnavi.busy, 0);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  EXPECT_EQ(kvnavi_pl_focus(), 10);
  EXPECT_EQ(kvnavi_pl_top(), 10);
}

// Single steps of up and down: a step out of the window scrolls it by one
// row; past either end the focus wraps to the first rows or the last page.
TEST_F(PlayListPanel, StepsScrollTheWindowByOneRowAndWrap) {
  fill(12);
  kvnavi_open(2);
  kvnavi_key_entry(kToggle);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  struct step_case {
    const char* what;
    int focus, top, key, want_focus, want_top;
  };
  const step_case cases[] = {
      {"down below the window", 9, 0, kDown, 10, 1},
      {"up above the window", 1, 1, kUp, 0, 0},
      {"down inside the window", 3, 0, kDown, 4, 0},
      {"down from the last entry", 11, 2, kDown, 0, 0},
      {"up from the first entry", 0, 0, kUp, 11, 2},
  };
  for (const auto& c : cases) {
    kvnavi_pl_list(GROUP_AUDIO, c.focus, c.top);
    kvnavi_key_entry(c.key);
    EXPECT_EQ(kvnavi_pl_focus(), c.want_focus) << c.what;
    EXPECT_EQ(kvnavi_pl_top(), c.want_top) << c.what;
  }
}

// The shell's hold notification puts the panel into page mode like the file
// list: held keys jump pages over a list of more than 20 entries, and the
// release of the held key ends page mode for the next single step.
TEST_F(PlayListPanel, HeldKeysJumpPagesUntilTheRelease) {
  fill(25);
  kvnavi_open(2);
  kvnavi_key_entry(kToggle);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  kvnavi_draw_title(1);
  kvnavi_key_entry(kDown);
  EXPECT_EQ(kvnavi_pl_focus(), 10) << "a page down";
  EXPECT_EQ(kvnavi_pl_top(), 10);
  EXPECT_EQ(kvnavi.jump_count, 1);
  kvnavi_key_entry(kUp);
  EXPECT_EQ(kvnavi_pl_focus(), 0) << "a page up";
  kvnavi_key_entry(kUp);
  EXPECT_EQ(kvnavi_pl_focus(), 15) << "a page up from the top goes to the last page";
  kvnavi_key_entry(key_word(KEY_STATE_REPEAT_RELEASE, KEY_DOWN));
  EXPECT_EQ(kvnavi.hold_state, 0);
  kvnavi_key_entry(kDown);
  EXPECT_EQ(kvnavi_pl_focus(), 16) << "one entry after the release";
  dpl_clear(list());
  fill(20);
  kvnavi_pl_list(GROUP_AUDIO, 0, -1);
  kvnavi_draw_title(1);
  kvnavi_key_entry(kDown);
  EXPECT_EQ(kvnavi_pl_focus(), 0) << "twenty entries do not jump";
  kvnavi_key_entry(key_word(KEY_STATE_REPEAT_RELEASE, KEY_UP));
  EXPECT_EQ(kvnavi.hold_state, 0);
}

// Key 9 in the play-list view hides the panel only where it is shown; in the
// list or info layout it shows the panel and keeps the play-list view.
TEST_F(PlayListPanel, ToggleKeyShowsThePanelWhereItIsHidden) {
  fill(3);
  kvnavi_open(2);
  ASSERT_NE(navui.layout, KVNAVI_LAYOUT_PLAYLIST);
  kvnavi_set_view(KVNAVI_VIEW_PLAYLIST);
  kvnavi_key_entry(kToggle);
  EXPECT_EQ(navui.layout, KVNAVI_LAYOUT_PLAYLIST);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  kvnavi_key_entry(kToggle);
  EXPECT_NE(navui.layout, KVNAVI_LAYOUT_PLAYLIST);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
}

// Coming back to the panel from the file list (menu key, "to Playlist") or
// from its menu: the key-repeat profile follows the play list's length.
TEST_F(PlayListPanel, ReturningToThePanelTakesThePlayListsRepeatProfile) {
  fill(25);
  kvnavi_open(2);
  kvnavi_key_entry(kToggle);
  EXPECT_EQ(g_app_state.key_repeat_profile, 12);
  kvnavi_key_entry(kMenuKey);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  EXPECT_EQ(g_app_state.key_repeat_profile, 1) << "the file list holds a single folder";
  kvnavi_key_entry(kMenuKey);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  EXPECT_EQ(g_app_state.key_repeat_profile, 12);
  kvnavi_key_entry(kFunction);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST_MENU);
  kvnavi_keys_playlist_menu(kDown);
  EXPECT_EQ(kvnavi_menu_value(kvnavi_menu_focus()), 12);
  kvnavi_keys_playlist_menu(kLeft);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_PLAYLIST);
  EXPECT_EQ(g_app_state.key_repeat_profile, 12);
}

TEST_F(PlayListPanel, SelectPlaysTheEntryFromThePlayList) {
  fill(2);
  kvnavi_open(2);
  kvnavi_key_entry(kToggle);
  kvnavi_key_entry(kDown);
  kvnavi_key_entry(kSelect);
  EXPECT_TRUE(left_for(APP_MUSIC));
}

class DeviceFolders : public OpsDisk {
 protected:
  void populate() override {
    write("A/B/f.txt", "f");
    write("A/C/", "");
    write("A/g.txt", "g");
    write(std::string(200, 'n') + "/" + std::string(200, 'm') + "/" + std::string(100, 'o') + "/", "");
    write(std::string(200, 'n') + "/" + std::string(200, 'm') + "/" + std::string(101, 'p') + "/", "");
    for (int i = 0; i < 25; ++i) write("Many/f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt", "m");
  }
  static std::string focus_name() {
    char s[512];
    return kvnavi_usb_focus_name(s, sizeof s) ? s : "";
  }
};

TEST_F(DeviceFolders, FolderNavigationAndTheRefusals) {
  kvnavi_open(2);
  EXPECT_EQ(kvnavi_otg_show(), 0) << "refused outside the all-files group";
  kvnavi_open(5);
  kvnavi.view = KVNAVI_VIEW_USB;
  kvnavi_usb_list_for_tests("/mnt/hdd/A");
  EXPECT_EQ(kvnavi_usb_count(), 3);
  EXPECT_EQ(focus_name(), "B") << "folders first";
  kvnavi_key_entry(kSelect);
  EXPECT_STREQ(kvnavi_usb_path(), "/mnt/hdd/A/B");
  kvnavi_key_entry(kSelect);  // a file: nothing
  EXPECT_STREQ(kvnavi_usb_path(), "/mnt/hdd/A/B");
  kvnavi_key_entry(kLeft);
  EXPECT_STREQ(kvnavi_usb_path(), "/mnt/hdd/A");
  EXPECT_EQ(focus_name(), "B") << "the folder left is focused";
  kvnavi_key_entry(kDown);
  kvnavi_key_entry(kDown);
  EXPECT_EQ(focus_name(), "g.txt");
  kvnavi_key_entry(kDown);
  EXPECT_EQ(focus_name(), "B") << "down wraps";
  kvnavi_key_entry(kFunction);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_USB_MENU);
  EXPECT_EQ(menu(), (std::vector<int>{16}));
  kvnavi_key_entry(kBack);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_USB);

  // A path of 511 bytes is entered; an entry whose path would be longer is
  // not offered at all.
  const std::string deep = "/mnt/hdd/" + std::string(200, 'n') + "/" + std::string(200, 'm');
  kvnavi_usb_list_for_tests(deep.c_str());
  ASSERT_EQ(kvnavi_usb_count(), 1);
  EXPECT_EQ(focus_name(), std::string(100, 'o'));
  kvnavi_key_entry(kSelect);
  EXPECT_EQ(std::string(kvnavi_usb_path()).size(), 511u);
  kvnavi_key_entry(kLeft);
  // An unreadable folder keeps the previous listing.
  kvnavi_usb_list_for_tests("/mnt/hdd/no/such/folder");
  EXPECT_EQ(std::string(kvnavi_usb_path()), deep);
}

TEST_F(DeviceFolders, ConnectionFailureShowsTheNoticeAndReturnsToTheList) {
  kvnavi_open(5);
  kvnavi.view = KVNAVI_VIEW_USB_WAIT;
  kvnavi_otg_event(-2);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_MESSAGE);
  kvnavi_key_entry(kSelect);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
}

// The device's reports act in whatever view the browser is in: a volume
// mounted after the wait was left still brings up the device list.
TEST_F(DeviceFolders, DeviceReportsActInEveryView) {
  const int views[] = {KVNAVI_VIEW_LIST, KVNAVI_VIEW_MESSAGE, KVNAVI_VIEW_USB};
  for (int view : views) {
    SCOPED_TRACE(view);
    kvnavi_open(5);
    kvnavi.view = view;
    kvnavi_otg_event(2);  // found, with no status text: nothing to wait for
    kvnavi_otg_event(3);  // mounted
    EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_USB);
    EXPECT_EQ(navui.layout, KVNAVI_LAYOUT_USB);
    kvnavi_usb_leave();
    EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  }
}

// The menu key between the file list and the device list sets the key-repeat
// profile from the list that gets the keys: held keys page through the 25
// device entries, not by the file list's few.
TEST_F(DeviceFolders, TheMenuKeySetsTheRepeatProfileOfTheListWithTheKeys) {
  kvnavi_open(5);
  ASSERT_EQ(kvnavi_otg_show(), 1);
  kvnavi_set_view(KVNAVI_VIEW_USB);
  kvnavi_usb_list_for_tests("/mnt/hdd/Many");
  ASSERT_EQ(kvnavi_usb_count(), 25);
  kvnavi_key_entry(kMenuKey);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  EXPECT_EQ(g_app_state.key_repeat_profile, 1) << "the file list's " << kvnavi.list.count << " entries";
  kvnavi_key_entry(kMenuKey);
  ASSERT_EQ(kvnavi.view, KVNAVI_VIEW_USB);
  EXPECT_EQ(g_app_state.key_repeat_profile, 12) << "the device list's 25 entries";
  kvnavi_usb_leave();
}

// A held up or down key on a long device folder jumps by pages, as in the
// file list, and its release ends page mode.
TEST_F(DeviceFolders, HeldKeysJumpByPagesInTheDeviceList) {
  kvnavi_open(5);
  kvnavi.view = KVNAVI_VIEW_USB;
  kvnavi_usb_list_for_tests("/mnt/hdd/Many");
  ASSERT_EQ(kvnavi_usb_count(), 25);
  EXPECT_EQ(kvnavi.multiplier_length, 25) << "the device list is the list shown last";
  kvnavi_draw_title(1);  // the shell's hold notification: page mode
  const int repeat_down = 3 << 8 | kDown, repeat_up = 3 << 8 | 5;
  struct {
    int key;
    int focus;
  } const steps[] = {{repeat_down, 10}, {repeat_down, 20}, {repeat_down, 0}, {repeat_up, 15}, {repeat_up, 5}};
  for (const auto& s : steps) {
    kvnavi_key_entry(s.key);
    EXPECT_EQ(kvnavi_usb_focus(), s.focus) << s.key;
  }
  EXPECT_EQ(kvnavi.jump_count, 5);
  kvnavi_key_entry(4 << 8 | kDown);  // released
  EXPECT_EQ(kvnavi.hold_state, 0);
  kvnavi_key_entry(kDown);
  EXPECT_EQ(kvnavi_usb_focus(), 6) << "one entry at a time again";
  EXPECT_STREQ(kvnavi_usb_path(), "/mnt/hdd/Many");
}

// Every way out of host mode gives the keys back: a leave the shell reports
// nothing about (the mode already ended) closes the panel at once.
TEST_F(DeviceFolders, LeavingHostModeAlwaysGivesTheKeysBack) {
  kvnavi_open(5);
  ASSERT_EQ(usb_mode_get(), USB_MODE_NONE);
  for (int key : {kBack, kToggle}) {
    ASSERT_EQ(kvnavi_otg_show(), 1);
    kvnavi_set_view(KVNAVI_VIEW_USB);
    kvnavi_key_entry(key);
    EXPECT_EQ(kvnavi.busy, 0) << key;
    EXPECT_EQ(navui.layout, KVNAVI_LAYOUT_LIST) << key;
    EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST) << key;
  }
}

// An entry into host mode that fails at once (the controller refuses) shows
// its notice instead of a wait that nothing ends; back returns to the list.
TEST_F(DeviceFolders, AnEntryThatFailsAtOnceShowsTheNotice) {
  sysdev_open();
  kvnavi_open(5);
  ASSERT_EQ(navui.layout, KVNAVI_LAYOUT_LIST);
  usb_reset_for_test();
  plat_sysdev_refuse_request(SYSREQ_USB_CONTROLLER, 0);
  kvnavi_key_entry(kToggle);
  plat_sysdev_refuse_request(0);
  EXPECT_EQ(usb_mode_get(), USB_MODE_NONE);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_MESSAGE);
  kvnavi_key_entry(kBack);
  EXPECT_EQ(kvnavi.view, KVNAVI_VIEW_LIST);
  usb_reset_for_test();
  hdd_mount(0);
}

}  // namespace
