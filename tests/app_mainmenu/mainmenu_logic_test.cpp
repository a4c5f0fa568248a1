// Main menu without a display: the item tables of both layouts, the moves of
// the selection, the keys and what each item does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/common/app_module.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/key.hpp"
#include "menu_gui.hpp"

// What the menu asked of the other modules, in order.
static std::vector<std::string> g_calls_seen;

// The menu links against this definition, so its request for a browser position ends up as a text
// entry in the log. Group and position are joined in one string, for example "position 11 1", and
// tests compare whole strings, so a changed format here breaks the expected logs below.
void kvnavi_set_position(int group, int position) {
  g_calls_seen.push_back("position " + std::to_string(group) + " " + std::to_string(position));
}
void setup_select_page(int page) { g_calls_seen.push_back("setup page " + std::to_string(page)); }
void recorder_select_kind(int kind) { g_calls_seen.push_back("recorder kind " + std::to_string(kind)); }
// Logs the reset and returns 1 without touching the settings, so a test that answers Yes finds
// "defaults" in the log and its settings as they were.
int setup_load_defaults() {
  g_calls_seen.push_back("defaults");
  return 1;
}

namespace {

// SetUp puts this into mainmenu_switch. It notes the wanted id and returns 1, but no application
// changes, so a test can press select again and again and still be in the menu.
int record_switch(int id) {
  g_calls_seen.push_back("goto " + std::to_string(id));
  return 1;
}

// Modules with just an id and a name; the callbacks are null. The registry is given the addresses
// of these entries, so they need static storage that lasts as long as the registration.
const app_module_t kFakes[] = {
    {APP_BROWSER, "browser", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {APP_RECENT, "recent", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {APP_SETUP, "setup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {APP_RECORDER, "recorder", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {APP_TIMERREC, "timer", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {APP_RADIO, "radio", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {APP_DMB, "dmb", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The menu state, the settings, the registry and the call log are shared by the whole process, so
// SetUp brings the parts these tests rely on to a known start. A test that depends on another
// setting has to set it itself.
class MainMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    mainmenu_init();
    // Choosing the layout also puts the selections of the three pages back to 0, which is why
    // tests can count key presses from position 0 without setting it.
    mainmenu_set_layout(1);
    mainmenu_state.page = 0;
    mainmenu_switch = record_switch;
    env_set(ENV_MENU_STYLE, 0);
    // With resume on, a media item logs its switch alone. Tests that expect the extra "position"
    // entry have to turn it off.
    env_set(ENV_BROWSER_RESUME, 1);
    for (const auto& m : kFakes) app_module_register(&m);
    g_app_state.box_state = 0;
    // Cleared last, so that nothing logged during the set-up counts against a test.
    g_calls_seen.clear();
  }
  void TearDown() override {
    for (const auto& m : kFakes) app_module_unregister(m.id);
  }
  // Sends the codes straight to mainmenu_key_handler. The test of the default settings question
  // uses mainmenu_key_entry instead, because that is where an open question takes the keys.
  static void keys(std::initializer_list<int> ks) {
    for (int k : ks) mainmenu_key_handler(k);
  }
  // Reads the page that is current at the time of the call, so after a key that changes the page
  // it gives another page's selection.
  static int sel() { return mainmenu_state.selected[mainmenu_state.page]; }
};

}  // namespace

// The lists run by position on the page and hold item numbers. The two differ: in the full layout
// position 2 of page 1 is item 4. The smaller layout leaves items out and closes the gap, so on
// page 0 item 9 moves from position 9 to position 7.
TEST_F(MainMenu, ItemTablesOfBothLayouts) {
  struct layout_case {
    int full;
    int page;
    std::vector<int> items;
  };
  const layout_case cases[] = {
      {1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {1, 1, {0, 1, 4, 5, 3, 6, 7, 8, 2}},
      {1, 2, {0, 1, 2, 3, 4, 5}},
      {0, 0, {0, 1, 2, 3, 4, 6, 7, 9}},
      {0, 1, {0, 1, 2, 3, 4, 5, 7, 8}},
      {0, 2, {0, 1, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    mainmenu_set_layout(c.full);
    EXPECT_EQ(mainmenu_state.count[c.page], int(c.items.size())) << c.full << "/" << c.page;
    // Runs past the last item up to MENU_MAX_ITEMS, so the positions after it are checked to give
    // -1 as well.
    for (int p = 0; p < MENU_MAX_ITEMS; ++p) {
      int want = p < int(c.items.size()) ? c.items[p] : -1;
      EXPECT_EQ(mainmenu_item_at(c.page, p), want) << c.full << "/" << c.page << "/" << p;
    }
  }
  // Both grids are 460 pixels wide, 5 * 92 and 4 * 115. The offsets centre a 64-pixel icon and a
  // 92-pixel name in the pitch, rounded down: (92 - 64) / 2 = 14 and (115 - 64) / 2 = 25 for
  // icons, 0 and (115 - 92) / 2 = 11 for names.
  mainmenu_set_layout(1);
  EXPECT_EQ(mainmenu_grid.columns, 5);
  EXPECT_EQ(mainmenu_grid.pitch, 92);
  EXPECT_EQ(mainmenu_grid.icon_offset, 14);
  EXPECT_EQ(mainmenu_grid.name_offset, 0);
  mainmenu_set_layout(0);
  EXPECT_EQ(mainmenu_grid.columns, 4);
  EXPECT_EQ(mainmenu_grid.pitch, 115);
  EXPECT_EQ(mainmenu_grid.icon_offset, 25);
  EXPECT_EQ(mainmenu_grid.name_offset, 11);
}

TEST_F(MainMenu, SelectionMoves) {
  struct move_case {
    const char* what;
    int key, from, n, m, to;
  };
  // Here n is the number of items and m the number of columns. Left and right wrap over all n
  // items. With two rows, up and down both lead to the other row: 7 goes to 7 - 5 = 2, and 3 goes
  // to 3 + 5 = 8. If that cell is empty the selection stays: from 4 the target is 9, which does
  // not exist when n is 9.
  const move_case cases[] = {
      {"right from Browser to DMB", KEY_RIGHT, 4, 10, 5, 5},
      {"right from Setup wraps to Movie", KEY_RIGHT, 9, 10, 5, 0},
      {"left from Movie to Setup", KEY_LEFT, 0, 10, 5, 9},
      {"left from DMB to Browser", KEY_LEFT, 5, 10, 5, 4},
      {"up from Movie to DMB", KEY_UP, 0, 10, 5, 5},
      {"up from DMB to Movie", KEY_UP, 5, 10, 5, 0},
      {"down from Radio back to Music", KEY_DOWN, 6, 10, 5, 1},
      {"setup page: down from Recorder to row 0", KEY_DOWN, 7, 9, 5, 2},
      {"setup page: down from column 4 stays in row 0", KEY_DOWN, 4, 9, 5, 4},
      {"setup page: up from column 4 skips the empty cell", KEY_UP, 4, 9, 5, 4},
      {"setup page: up from column 3 to the bottom row", KEY_UP, 3, 9, 5, 8},
      {"rows of four: up from Movie to Browser", KEY_UP, 0, 8, 4, 4},
      {"record page of five: up from Video to Timer Rec.", KEY_UP, 0, 5, 4, 4},
      {"record page of five: up from Audio stays", KEY_UP, 1, 5, 4, 1},
      {"record page of six: right past the end", KEY_RIGHT, 5, 6, 5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(mainmenu_move(c.key, c.from, c.n, c.m), c.to) << c.what;
}

TEST_F(MainMenu, KeysMoveTheSelectionAndRepeatsToo) {
  // A key code carries the key in its low byte and the key's state above it. A repeat moves like a
  // press, so three rights lead from 0 to 3, down adds a row of five to give 8, and a repeated up
  // returns to 3.
  keys({KEY_RIGHT, KEY_RIGHT, KEY_STATE_REPEAT << 8 | KEY_RIGHT});
  EXPECT_EQ(sel(), 3);
  keys({KEY_DOWN});
  EXPECT_EQ(sel(), 8);
  keys({KEY_STATE_REPEAT << 8 | KEY_UP});
  EXPECT_EQ(sel(), 3);
  keys({KEY_STATE_LONG << 8 | KEY_RIGHT, 0x400 | KEY_RIGHT});  // long press, release: nothing
  EXPECT_EQ(sel(), 3);
  EXPECT_TRUE(g_calls_seen.empty());
}

TEST_F(MainMenu, MediaItemsGoThroughTheBrowserAndResetItsPositionWithoutResume) {
  struct media_case {
    int position, resume;
    std::vector<std::string> log;
  };
  // Without resume the position must be set before the switch, and the log comparison checks that
  // order. The group numbers belong to the items at positions 0 to 4; the last case repeats
  // position 1 with resume on and expects no position call.
  const media_case cases[] = {
      {0, 0, {"position 11 1", "goto 1"}},
      {1, 0, {"position 61 1", "goto 2"}},
      {2, 0, {"position 111 1", "goto 3"}},
      {3, 0, {"position 161 1", "goto 6"}},
      {4, 0, {"position 1 1", "goto 4"}},
      {1, 1, {"goto 2"}},
  };
  for (const auto& c : cases) {
    g_calls_seen.clear();
    env_set(ENV_BROWSER_RESUME, c.resume);
    mainmenu_state.selected[0] = int8_t(c.position);
    keys({KEY_SELECT});
    EXPECT_EQ(g_calls_seen, c.log) << c.position;
    // The choice is kept for the next start.
    EXPECT_EQ(env_get(ENV_MAINMENU_FIRST), 0);
    // The first slot holds the page and the slot 1 + p the selection of page p, so page 0 has its
    // selection in the second slot.
    EXPECT_EQ(env_get(ENV_MAINMENU_FIRST + 1), c.position);
  }
}

TEST_F(MainMenu, EveryItemOfEveryPageActs) {
  struct item_case {
    int page, position;
    std::vector<std::string> log;
    int page_after;
  };
  // An empty log marks an item that opens another page of the menu and switches nothing: position
  // 7 leads to page 2 and position 9 to page 1. On the Setup page the item number is not the page
  // sent to setup in all cases: position 5 holds item 6 but asks for page 7, and position 7 holds
  // item 8 but asks for page 6.
  const item_case cases[] = {
      {0, 5, {"goto 14"}, 0},
      {0, 6, {"goto 7"}, 0},
      {0, 7, {}, 2},
      {0, 8, {"goto 9"}, 0},
      {0, 9, {}, 1},
      {1, 0, {"setup page 0", "goto 10"}, 1},
      {1, 1, {"setup page 1", "goto 10"}, 1},
      {1, 2, {"setup page 4", "goto 10"}, 1},  // Movie
      {1, 3, {"setup page 5", "goto 10"}, 1},  // Music
      {1, 4, {"setup page 3", "goto 10"}, 1},  // Information
      {1, 5, {"setup page 7", "goto 10"}, 1},  // DMB
      {1, 6, {"setup page 8", "goto 10"}, 1},  // Radio
      {1, 7, {"setup page 6", "goto 10"}, 1},  // Recorder
      {1, 8, {"setup page 2", "goto 10"}, 1},  // System
      {2, 0, {"recorder kind 0", "goto 8"}, 2},
      {2, 1, {"recorder kind 1", "goto 8"}, 2},
      {2, 2, {"recorder kind 100", "goto 8"}, 2},
      {2, 3, {"recorder kind 2", "goto 8"}, 2},
      {2, 4, {"recorder kind 3", "goto 8"}, 2},
      {2, 5, {"goto 13"}, 2},
  };
  for (const auto& c : cases) {
    g_calls_seen.clear();
    // Page and selection are set anew for each case, since the case before may have left the menu
    // on another page.
    mainmenu_state.page = int8_t(c.page);
    mainmenu_state.selected[c.page] = int8_t(c.position);
    keys({KEY_SELECT});
    EXPECT_EQ(g_calls_seen, c.log) << c.page << "/" << c.position;
    EXPECT_EQ(mainmenu_state.page, c.page_after) << c.page << "/" << c.position;
    EXPECT_EQ(g_app_state.box_state.load(), 0);
  }
}

// An item acts by its id alone: whether its application is registered or
// not, the menu switches to it (what an absent one shows is the switch's
// business), and the function key of page 0 opens Recent Files the same way.
TEST_F(MainMenu, ItemsSwitchWhetherOrNotTheirApplicationIsRegistered) {
  struct missing_case {
    int app, page, position, key;
    std::string last;
  };
  // The last two items on page 2 with APP_DMB and APP_RADIO go to the recorder, id 8, even while
  // the module named in the case is absent. For KEY_FUNCTION the position plays no part in the
  // expected result.
  const missing_case cases[] = {
      {APP_DMB, 0, 5, KEY_SELECT, "goto 14"},   {APP_RADIO, 0, 6, KEY_SELECT, "goto 7"},
      {APP_RECENT, 0, 8, KEY_SELECT, "goto 9"}, {APP_BROWSER, 0, 1, KEY_SELECT, "goto 2"},
      {APP_SETUP, 1, 3, KEY_SELECT, "goto 10"}, {APP_RECORDER, 2, 0, KEY_SELECT, "goto 8"},
      {APP_TIMERREC, 2, 5, KEY_SELECT, "goto 13"}, {APP_DMB, 2, 2, KEY_SELECT, "goto 8"},
      {APP_RADIO, 2, 3, KEY_SELECT, "goto 8"},  {APP_RECENT, 0, 0, KEY_FUNCTION, "goto 9"},
  };
  for (const auto& c : cases) {
    app_module_unregister(c.app);
    g_calls_seen.clear();
    g_app_state.box_state = 0;
    mainmenu_state.page = int8_t(c.page);
    mainmenu_state.selected[c.page] = int8_t(c.position);
    keys({c.key});
    ASSERT_FALSE(g_calls_seen.empty()) << c.app;
    // Compares the last entry alone, because setup and recorder items log their page or kind
    // before the switch.
    EXPECT_EQ(g_calls_seen.back(), c.last) << c.app;
    EXPECT_EQ(g_app_state.box_state.load(), 0) << c.app << ": no notice of the menu's own";
    // Puts the removed module back, so that each case runs with exactly one of the fakes missing.
    for (const auto& m : kFakes)
      if (m.id == c.app) app_module_register(&m);
  }
}

TEST_F(MainMenu, BackLeavesSubPagesThenTheMenuAndSavesEveryTime) {
  mainmenu_state.page = 0;
  mainmenu_state.selected[0] = 9;
  keys({KEY_SELECT});  // Setup page
  ASSERT_EQ(mainmenu_state.page, 1);
  keys({KEY_RIGHT, KEY_RIGHT});
  keys({KEY_BACK});
  EXPECT_EQ(mainmenu_state.page, 0);
  // The stored page is 1 although the menu already shows page 0: back saves first and changes the
  // page afterwards. The two moves to the right are stored as selection 2 of page 1.
  EXPECT_EQ(env_get(ENV_MAINMENU_FIRST), 1);
  EXPECT_EQ(env_get(ENV_MAINMENU_FIRST + 2), 2);
  EXPECT_TRUE(g_calls_seen.empty());
  keys({KEY_BACK});
  EXPECT_EQ(g_calls_seen, std::vector<std::string>{"goto 9000"});
  EXPECT_EQ(env_get(ENV_MAINMENU_FIRST), 0);
  EXPECT_EQ(env_get(ENV_MAINMENU_FIRST + 1), 9);
}

// Page 0 goes to Recent Files and page 2 ignores the key. Page 1 opens the default settings
// question, which has its own test because it needs the GUI.
TEST_F(MainMenu, FunctionKeyByPage) {
  mainmenu_state.page = 0;
  keys({KEY_FUNCTION});
  EXPECT_EQ(g_calls_seen, std::vector<std::string>{"goto 9"});
  g_calls_seen.clear();
  mainmenu_state.page = 2;
  keys({KEY_FUNCTION});
  EXPECT_TRUE(g_calls_seen.empty());
  EXPECT_EQ(mainmenu_question_open(), 0);
}

TEST_F(MainMenu, DefaultSettingsQuestion) {
  NEED_GUI();
  mainmenu_state.page = 1;
  mainmenu_key_entry(KEY_FUNCTION);
  ASSERT_EQ(mainmenu_question_open(), 1);
  // The question opens on choice 0, Yes; choice 1 is No.
  EXPECT_EQ(mainmenu_question_choice(), 0);
  // While the question is up the keys belong to it.
  mainmenu_key_entry(KEY_RIGHT);
  EXPECT_EQ(mainmenu_question_choice(), 1);
  // The right key changed the answer but must not also reach the icons behind the question.
  EXPECT_EQ(mainmenu_state.selected[1], 0);
  mainmenu_key_entry(KEY_SELECT);  // No
  EXPECT_EQ(mainmenu_question_open(), 0);
  EXPECT_TRUE(g_calls_seen.empty());
  mainmenu_key_entry(KEY_FUNCTION);
  mainmenu_key_entry(KEY_LEFT);
  mainmenu_key_entry(KEY_LEFT);  // back on Yes
  mainmenu_key_entry(KEY_SELECT);
  EXPECT_EQ(g_calls_seen, std::vector<std::string>{"defaults"});
  g_calls_seen.clear();
  mainmenu_key_entry(KEY_FUNCTION);
  mainmenu_key_entry(KEY_BACK);  // closes without resetting
  EXPECT_EQ(mainmenu_question_open(), 0);
  EXPECT_TRUE(g_calls_seen.empty());
  EXPECT_EQ(mainmenu_state.page, 1);
  // Opening the menu closes a question left open.
  mainmenu_key_entry(KEY_FUNCTION);
  mainmenu_open(0);
  EXPECT_EQ(mainmenu_question_open(), 0);
}

TEST_F(MainMenu, StripLookTurnsUpAndDownIntoVolume) {
  env_set(ENV_MENU_STYLE, 1);
  env_set(ENV_VOLUME, 20);
  mainmenu_state.selected[0] = 2;
  // In this look a repeat counts as a full step: 20 goes to 22 with one press and one repeat. The
  // selection stays put, and at 40 a further step up has no effect.
  keys({KEY_UP, KEY_STATE_REPEAT << 8 | KEY_UP});
  EXPECT_EQ(env_get(ENV_VOLUME), 22);
  keys({KEY_DOWN});
  EXPECT_EQ(env_get(ENV_VOLUME), 21);
  EXPECT_EQ(sel(), 2);
  env_set(ENV_VOLUME, 40);
  keys({KEY_UP});
  EXPECT_EQ(env_get(ENV_VOLUME), 40);
  // Left and right still move; the strip scrolls to keep the selection in view.
  mainmenu_state.first_visible[0] = 0;
  // Six cells are in view, so the first visible item is the selection minus 5 once the selection
  // leaves the right edge: 6 gives 1 and 9 gives 4. Wrapping to 0 moves the strip back to its
  // start, and wrapping left to 9 brings it to 4 again.
  keys({KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT});
  EXPECT_EQ(sel(), 6);
  EXPECT_EQ(mainmenu_state.first_visible[0], 1);
  keys({KEY_RIGHT, KEY_RIGHT, KEY_RIGHT});
  EXPECT_EQ(sel(), 9);
  EXPECT_EQ(mainmenu_state.first_visible[0], 4);
  keys({KEY_RIGHT});
  EXPECT_EQ(sel(), 0);
  EXPECT_EQ(mainmenu_state.first_visible[0], 0);
  keys({KEY_LEFT});
  EXPECT_EQ(sel(), 9);
  EXPECT_EQ(mainmenu_state.first_visible[0], 4);
  env_set(ENV_MENU_STYLE, 0);
}

TEST_F(MainMenu, RestoreBringsDamagedSettingsIntoRange) {
  struct restore_case {
    int page, s0, s1, s2;
    int want_page, w0, w1, w2;
  };
  // The page is limited to 0..2 and each selection to the last item of its page. In the full
  // layout, set by SetUp, the pages have 10, 9 and 6 items, so the upper limits are 9, 8 and 5.
  // The first case is in range and must come back unchanged.
  const restore_case cases[] = {
      {2, 7, 8, 5, 2, 7, 8, 5},
      {-4, 99, -1, 6, 0, 9, 0, 5},
      {3, 10, 9, 100, 2, 9, 8, 5},
  };
  for (const auto& c : cases) {
    env_set(ENV_MAINMENU_FIRST, c.page);
    env_set(ENV_MAINMENU_FIRST + 1, c.s0);
    env_set(ENV_MAINMENU_FIRST + 2, c.s1);
    env_set(ENV_MAINMENU_FIRST + 3, c.s2);
    mainmenu_restore();
    EXPECT_EQ(mainmenu_state.page, c.want_page);
    EXPECT_EQ(mainmenu_state.selected[0], c.w0);
    EXPECT_EQ(mainmenu_state.selected[1], c.w1);
    EXPECT_EQ(mainmenu_state.selected[2], c.w2);
  }
}

// A position names different items in the two layouts, so an old selection cannot be carried over:
// position 7 of page 0 opens the Record page in the full layout and the Setup page in the smaller
// one.
TEST_F(MainMenu, LayoutSwitchResetsEverySelection) {
  mainmenu_state.selected[0] = 7;
  mainmenu_state.selected[1] = 3;
  mainmenu_state.selected[2] = 4;
  mainmenu_set_layout(0);
  EXPECT_EQ(mainmenu_state.selected[0], 0);
  EXPECT_EQ(mainmenu_state.selected[1], 0);
  EXPECT_EQ(mainmenu_state.selected[2], 0);
  // In the layout without the receiver, Setup sits at position 7.
  mainmenu_state.selected[0] = 7;
  keys({KEY_SELECT});
  EXPECT_EQ(mainmenu_state.page, 1);
  // Position 6 holds item 7 in this layout, which asks for setup page 8. Opening the Setup page
  // before it logged nothing, so the log holds these two calls alone.
  mainmenu_state.selected[1] = 6;  // Radio
  keys({KEY_SELECT});
  EXPECT_EQ(g_calls_seen, (std::vector<std::string>{"setup page 8", "goto 10"}));
}

TEST_F(MainMenu, BrowserBackFocusesTheGroupIcon) {
  struct group_case {
    int group, position;
  };
  // The same groups that the media items set, read the other way round: a group leads back to the
  // position of its icon. The menu starts on page 2 to show that the call also returns it to page
  // 0.
  const group_case cases[] = {{11, 0}, {61, 1}, {111, 2}, {161, 3}, {1, 4}};
  for (const auto& c : cases) {
    mainmenu_state.page = 2;
    mainmenu_focus_group(c.group);
    EXPECT_EQ(mainmenu_state.page, 0);
    EXPECT_EQ(mainmenu_state.selected[0], c.position) << c.group;
  }
}

TEST(AppModuleRegistry, FindsRegisteredModulesOnly) {
  // Static because the registry hands back this very address, as the comparison with &music
  // checks.
  static const app_module_t music = {APP_MUSIC, "music", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  static const app_module_t bad = {16, "bad", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(app_module_available(APP_MUSIC), 0);
  EXPECT_EQ(app_module_register(&music), 1);
  EXPECT_EQ(app_module_find(APP_MUSIC), &music);
  EXPECT_EQ(app_module_available(APP_MUSIC), 1);
  // Refused registrations return 0, for an id of 16 as for a null pointer. Lookups of 0 and 16
  // give null.
  EXPECT_EQ(app_module_register(&bad), 0);
  EXPECT_EQ(app_module_register(nullptr), 0);
  EXPECT_EQ(app_module_find(0), nullptr);
  EXPECT_EQ(app_module_find(16), nullptr);
  app_module_unregister(APP_MUSIC);
  EXPECT_EQ(app_module_available(APP_MUSIC), 0);
}
