// Recent Files bookkeeping against the settings dumps: ring wrap, removal,
// the matching deletions and the check against the file database.
#include "tests/app_recent/recent_fixture.hpp"

namespace {

// Builds a list of recent entries from a settings dump or by adding them, changes it, and reads it
// back through the list's own calls and through the saved dump. Entry indexes run from the oldest
// at 0 to the newest, whichever physical slot the head names, while visible rows run newest first
// and map back to those indexes. Each case loads its own dump before it touches the list, so
// nothing carries over. The position value often serves as a label: the numbers left after a
// removal show which entries stayed.
TEST_F(RecentTest, WrappedRingFromADumpReadsOldestToNewest) {
  settings_dump_t d;
  d.set(148, 3);
  // With ten slots, entry i sits at (head + i) % 10, so head 8 puts the three entries in slots 8,
  // 9 and 0.
  d.set(149, 8);
  d.entry(8, 0, {2, 11, 100, 0, 0, 61, 500, 0}, "/Music/a.mp3");
  d.entry(8, 1, {1, 22, 100, 0, 1, 11, 600, 0}, "/Video/v.avi");
  d.entry(8, 2, {6, 33, 100, 0, 1, 161, 700, 0}, "/Docs/t.txt");
  load(d);
  ASSERT_EQ(recent_count(), 3);
  EXPECT_EQ(recent_get_field(0, RECENT_POSITION), 11);
  EXPECT_EQ(recent_get_field(1, RECENT_POSITION), 22);
  EXPECT_EQ(recent_get_field(2, RECENT_POSITION), 33);  // physical slot 160, after the wrap
  EXPECT_STREQ(recent_get_path(2), "/Docs/t.txt");
  EXPECT_EQ(visible(), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(recent_find_kind(1), 1);
  EXPECT_EQ(recent_find_kind(2), 0);
  EXPECT_EQ(recent_find_kind(7), -1);

  // An index must lie in 0..count-1, so 3 is already one too far here. A field must be the first
  // word of a ring: 149 and 230 lie just outside the rings, and 155 falls inside the ring that
  // starts at 150.
  struct bad_t {
    int index, field;
  } bad[] = {{-1, 150}, {3, 150}, {1000, 150}, {0, 149}, {0, 230}, {0, 155}, {0, 0}};
  for (auto b : bad) EXPECT_EQ(recent_get_field(b.index, b.field), -1) << b.index << " " << b.field;
  EXPECT_EQ(recent_get_path(-1), nullptr);
  EXPECT_EQ(recent_get_path(3), nullptr);
}

TEST_F(RecentTest, AddingPastTenOverwritesTheOldestAndStoresCountAndHead) {
  load(settings_dump_t{});
  for (int n = 1; n <= 12; ++n) {
    std::string p = "/Music/" + std::to_string(n) + ".mp3";
    ASSERT_EQ(recent_add(2, n, 100 + n, 0, 0, 61, 1000 + n, p.c_str(), n), 1);
    EXPECT_EQ(env_get(ENV_RECENT_COUNT), std::min(n, 10));
    // The head stays 0 until the ring is full, then moves one slot per add: after n = 12 it is 2,
    // with entries 11 and 12 in slots 0 and 1 and entry 3 the oldest.
    EXPECT_EQ(env_get(ENV_RECENT_HEAD), std::max(0, n - 10));
  }
  settings_dump_t d = saved();
  EXPECT_EQ(d.get(148), 10);
  EXPECT_EQ(d.get(149), 2);
  for (int i = 0; i < 10; ++i) {
    const int n = i + 3;  // entries 1 and 2 were overwritten
    EXPECT_EQ(d.field(i, 150), 2);
    EXPECT_EQ(d.field(i, 160), n);
    EXPECT_EQ(d.field(i, 170), 100 + n);
    EXPECT_EQ(d.field(i, 210), 1000 + n);
    EXPECT_EQ(d.field(i, 220), n);
    EXPECT_EQ(d.path(i), "/Music/" + std::to_string(n) + ".mp3");
  }
  // The guards around the rings are untouched.
  EXPECT_EQ(d.get(146), 987651234);
  // The last ring covers words 220 to 229, so a write one slot too far would land on this word.
  EXPECT_EQ(d.get(230), 567891234);
  EXPECT_EQ(d.text_at(11), "567891234");
}

TEST_F(RecentTest, EntriesSurviveARestartWithTheSettingsFiles) {
  load(settings_dump_t{});
  recent_add(2, 45, 180, 0, 2, 61, 777, "/Music/Sub/c.flac", 4);
  recent_add(7, 3, 0, 0, 1, 0, 778, nullptr, 0);
  env_set(ENV_FM_PRESETS + 3, 95000);  // preset 3 inside the band, so the start-up check keeps it
  // Called for its effect of writing the settings files; without it env_load() below would not
  // find the two entries.
  saved();
  // A new start: the store loads the dump and Recent Files binds it again.
  ASSERT_EQ(env_load(), 1);
  ASSERT_EQ(recent_init(), 1);
  ASSERT_EQ(recent_count(), 2);
  recent_entry_t e;
  ASSERT_EQ(recent_get_entry(0, &e), 1);
  EXPECT_EQ(e.kind, 2);
  EXPECT_EQ(e.position, 45);
  EXPECT_EQ(e.total, 180);
  EXPECT_EQ(e.source, 2);
  EXPECT_EQ(e.group, 61);
  EXPECT_EQ(e.stamp, 777);
  EXPECT_EQ(e.queue_pos, 4);
  EXPECT_STREQ(e.path, "/Music/Sub/c.flac");
  // The same record is filled again, so the empty path below also shows that the call overwrites
  // the path left from entry 0.
  ASSERT_EQ(recent_get_entry(1, &e), 1);
  EXPECT_EQ(e.kind, 7);
  EXPECT_STREQ(e.path, "") << "a radio entry has no path";
}

TEST_F(RecentTest, DeletingMovesLaterEntriesTowardsTheHead) {
  settings_dump_t d;
  d.set(148, 4);
  d.set(149, 7);  // entries at physical 7, 8, 9, 0
  const char* files[] = {"/Music/a.mp3", "/Music/b.mp3", "/Music/Sub/c.flac", "/Video/v.avi"};
  for (int i = 0; i < 4; ++i) d.entry(7, i, {i == 3 ? 1 : 2, i, 10, 0, 0, 61, 0, 0}, files[i]);
  load(d);
  // Removes slot 8: c.flac moves from slot 9 to 8 and v.avi from 0 to 9, across the wrap. The head
  // stays 7 and only the count drops.
  ASSERT_EQ(recent_delete(1, -1), 1);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/Music/a.mp3", "/Music/Sub/c.flac", "/Video/v.avi"}));
  EXPECT_EQ(recent_get_field(2, RECENT_KIND), 1);
  // Index 3 was valid before the removal; with three entries left it is past the end.
  EXPECT_EQ(recent_delete(3, -1), -1);
  EXPECT_EQ(recent_delete(-1, -1), -1);
  settings_dump_t s = saved();
  EXPECT_EQ(s.get(148), 3);
  EXPECT_EQ(s.get(149), 7);
  EXPECT_EQ(s.path(1), "/Music/Sub/c.flac");
  EXPECT_EQ(s.field(2, 160), 3);
  // The visible list still names the same entries after the removal.
  EXPECT_EQ(visible(), (std::vector<int>{2, 1, 0}));
  EXPECT_STREQ(recent_get_path(recent_visible_index(0)), "/Video/v.avi");
}

TEST_F(RecentTest, FindRemovesEarlierEntriesOfTheSameItem) {
  load(settings_dump_t{});
  add_music("/Music/a.mp3", 10, 0);   // 0: same item
  add_music("/Music/b.mp3", 11, 0);   // 1: other file
  add_music("/Music/a.mp3", 12, 3);   // 2: same file from the play list
  recent_add(7, 2, 0, 0, 1, 0, 0, nullptr, 0);        // 3: preset 2
  recent_add(7, 2, 0, 0, 0, 0, 0, nullptr, 0);        // 4: 2 kHz by frequency: other source
  recent_add(1, 13, 0, 0, 0, 11, 0, "/Music/a.mp3", 0);  // 5: same path, other kind
  add_music("/Music/a.mp3", 14, 0);   // 6: same item again

  // Leading and trailing white space of the given path does not count.
  EXPECT_EQ(recent_find(2, 0, 0, 0, 0, "  /Music/a.mp3 \n"), 1);
  std::vector<int> pos;
  for (int i = 0; i < recent_count(); ++i) pos.push_back(recent_get_field(i, RECENT_POSITION));
  EXPECT_EQ(pos, (std::vector<int>{11, 12, 2, 2, 13}));

  EXPECT_EQ(recent_find(7, 2, 0, 1, 0, nullptr), 1);
  pos.clear();
  for (int i = 0; i < recent_count(); ++i) pos.push_back(recent_get_field(i, RECENT_POSITION));
  EXPECT_EQ(pos, (std::vector<int>{11, 12, 2, 13}));
  // Both radio entries have position 2, so the list of positions cannot tell which one went; the
  // source left here, 0, shows it was the preset entry.
  EXPECT_EQ(recent_get_field(2, RECENT_SOURCE), 0);
}

TEST_F(RecentTest, FindWithoutAPathStopsAtTheFirstEntryOfTheKind) {
  load(settings_dump_t{});
  add_music("", 1, 0);
  add_music("", 2, 0);
  add_music("/Music/b.mp3", 3, 0);
  // Null and the empty string are different requests: null must leave all three entries in place,
  // so that the next call still has two to remove.
  recent_find(2, 0, 0, 0, 0, nullptr);
  EXPECT_EQ(recent_count(), 3) << "nothing to compare with: no entry goes";
  recent_find(2, 0, 0, 0, 0, "");
  EXPECT_EQ(recent_count(), 1) << "an empty path matches the entries stored without one";
  EXPECT_EQ(recent_get_field(0, RECENT_POSITION), 3);
}

TEST_F(RecentTest, RemoveMatchingByModeForTheBrowsersDeletions) {
  struct case_t {
    int kind, mode;
    const char* full_path;
    // Mode 0 removes entries of the kind with the same path, from any source (2 and 5). Mode 1
    // also wants source 3, so only 5 goes. Mode 2 ignores the path and removes the kind's source 3
    // entries (3 and 5).
    std::vector<int> left;  // positions of the entries that stay, oldest first
  } cases[] = {
      {6, 0, "/mnt/hdd/Docs/t.txt", {1, 3, 4, 6}},
      {6, 1, "/mnt/hdd/Docs/t.txt", {1, 2, 3, 4, 6}},
      {6, 2, nullptr, {1, 2, 4, 6}},
      {6, 0, nullptr, {1, 2, 3, 4, 5, 6}},
      {6, 0, "/Docs/t.txt", {1, 2, 3, 4, 5, 6}},  // not below the disk's mount point
      {6, 0, "/mnt/hdd/Docs/none.txt", {1, 2, 3, 4, 5, 6}},
      {15, 2, nullptr, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    // Each case removes entries, so the list is emptied and the six are added afresh.
    load(settings_dump_t{});
    recent_add(6, 1, 9, 0, 1, 161, 0, "/Docs/u.txt", 0);
    recent_add(6, 2, 9, 0, 1, 161, 0, "/Docs/t.txt", 0);
    recent_add(6, 3, 9, 0, 3, 161, 0, "/Docs/u.txt", 0);
    recent_add(2, 4, 9, 0, 3, 61, 0, "/Docs/t.txt", 0);
    recent_add(6, 5, 9, 0, 3, 161, 0, "/Docs/t.txt", 0);
    recent_add(15, 6, 9, 0, 3, 161, 0, "/Docs/t.txt", 0);
    recent_remove_matching(c.kind, c.mode, c.full_path);
    std::vector<int> left;
    for (int i = 0; i < recent_count(); ++i) left.push_back(recent_get_field(i, RECENT_POSITION));
    EXPECT_EQ(left, c.left) << "kind " << c.kind << " mode " << c.mode;
    EXPECT_EQ(env_get(ENV_RECENT_COUNT), recent_count());
  }
}

TEST_F(RecentTest, BadCountOrHeadInTheSettingsEmptiesTheListInsteadOfReadingPastIt) {
  struct words_t {
    // Valid counts are 0 to 10 and valid heads 0 to 9. Each pair breaks at least one limit, and
    // {3, 10} shows that a good count does not excuse a head one past the last slot.
    int count, head;
  } bad[] = {{11, 0}, {-1, 0}, {3, 10}, {3, -1}, {INT32_MIN, 5}, {5, INT32_MAX}};
  for (auto w : bad) {
    load(settings_dump_t{});
    // A real entry is stored first, so an empty list afterwards comes from rejecting the words and
    // not from having had nothing in it.
    add_music("/Music/a.mp3");
    env_set(ENV_RECENT_COUNT, w.count);
    env_set(ENV_RECENT_HEAD, w.head);
    EXPECT_EQ(recent_count(), 0) << w.count << " " << w.head;
    EXPECT_EQ(recent_get_field(0, RECENT_KIND), -1);
    // Reading the list is enough to repair it: no add or delete has run since the bad words were
    // set, yet both are back to 0.
    EXPECT_EQ(env_get(ENV_RECENT_COUNT), 0);
    EXPECT_EQ(env_get(ENV_RECENT_HEAD), 0);
    recent_refresh();
    EXPECT_EQ(recent_visible_count(), 0);
    ASSERT_EQ(recent_add(2, 7, 9, 0, 0, 61, 0, "/Music/b.mp3", 0), 1);
    EXPECT_EQ(recent_count(), 1);
    EXPECT_EQ(recent_get_field(0, RECENT_POSITION), 7);
  }
}

TEST_F(RecentTest, LongPathsAreCutToTheRecordAndStayTerminated) {
  load(settings_dump_t{});
  std::string long_path = "/" + std::string(700, 'n');
  add_music(long_path.c_str());
  // The path has 701 characters; the record keeps 511 and the terminating zero.
  EXPECT_EQ(std::strlen(recent_get_path(0)), 511u);
  // The search has to cut its argument to the same length, or 701 characters would never equal the
  // stored 511 and the entry could not be found.
  recent_find(2, 0, 0, 0, 0, long_path.c_str());
  EXPECT_EQ(recent_count(), 0) << "the cut path still identifies the item";
}

TEST_F(RecentTest, RefreshDeletesStaleEntriesAndShowsTheRestNewestFirst) {
  settings_dump_t d;
  d.set(ENV_FM_PRESETS + 4, 85000);
  d.set(ENV_FM_PRESETS + 5, 101000);
  struct entry_t {
    // In order: kind, position, total, extra, source, group, stamp, queue position. For radio
    // entries the position holds a frequency in kHz (source 0) or a preset number (source 1).
    std::vector<int32_t> fields;
    const char* path;
    // Says whether the entry stays in the ring, not whether it is shown: kind 20 and the radio
    // entries stay but get no visible row.
    bool stays;
  } entries[] = {
      {{2, 1, 9, 0, 0, 61, 0, 0}, "/Music/a.mp3", true},
      {{2, 2, 9, 0, 0, 61, 0, 0}, "/Music/gone.mp3", false},
      {{1, 3, 9, 0, 1, 11, 0, 0}, "/Music/b.mp3", false},      // a music file under the movie kind
      {{2, 4, 9, 0, 0, 61, 0, 0}, "/Music/Sub", false},        // a folder
      {{20, 5, 9, 0, 0, 0, 0, 0}, "/Music/none.mp3", true},    // unknown kind: kept, hidden
      {{7, 80000, 0, 0, 0, 0, 0, 0}, "", true},                // inside the band
      {{7, 100000, 0, 0, 0, 0, 0, 0}, "", false},              // outside
      {{7, 4, 0, 0, 1, 0, 0, 0}, "", true},                    // preset 4: 85 MHz
      {{7, 5, 0, 0, 1, 0, 0, 0}, "", false},                   // preset 5: 101 MHz
      {{6, 8, 9, 0, 1, 161, 0, 0}, " /Docs/t.txt ", true},     // trimmed before the look-up
  };
  d.set(148, 10);
  d.set(149, 6);
  // Entries 1, 2 and 3 are stale in a row. Each deletion moves the next entry into the freed
  // index, so a walk that stepped on after deleting would miss one.
  for (int i = 0; i < 10; ++i) d.entry(6, i, entries[i].fields, entries[i].path);
  load(d, 3);  // Japan: 76000..90000 kHz
  std::vector<int> kept;
  for (const auto& e : entries) {
    if (e.stays) kept.push_back(e.fields[1]);
  }
  // The first pass checks what load() left, the second the list after one more refresh, which must
  // change nothing.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<int> got, shown;
    for (int i = 0; i < recent_count(); ++i) got.push_back(recent_get_field(i, RECENT_POSITION));
    EXPECT_EQ(got, kept);
    for (int r = 0; r < recent_visible_count(); ++r)
      shown.push_back(recent_get_field(recent_visible_index(r), RECENT_POSITION));
    EXPECT_EQ(shown, (std::vector<int>{8, 1})) << "the visible list names the right entries after deletions";
    EXPECT_EQ(env_get(ENV_RECENT_COUNT), recent_count());
    // The result is an entry index, not a visible row: the text is the newest of five kept
    // entries, so 4, although its row is 0.
    EXPECT_EQ(recent_find_kind(6), recent_count() - 1);
    EXPECT_EQ(recent_find_kind(2), 0);
    EXPECT_EQ(recent_find_kind(7), -1) << "radio entries are kept but not shown";
    recent_refresh();
  }
  // A picture file passes the group test under any file kind.
  recent_add(2, 9, 9, 0, 0, 61, 0, "/Photos/p.jpg", 0);
  recent_refresh();
  EXPECT_EQ(recent_visible_count(), 3);
  EXPECT_EQ(recent_visible_index(0), recent_count() - 1);
}

TEST_F(RecentTest, PlayListEntriesStayOnlyWhileTheirFileIsInTheList) {
  load(settings_dump_t{});
  playlist_t* music = dpl_list_for_kind(GROUP_AUDIO);
  playlist_t* movies = dpl_list_for_kind(GROUP_VIDEO);
  ASSERT_NE(music, nullptr);
  ASSERT_NE(movies, nullptr);
  ASSERT_EQ(dpl_append(music, node("/Music/a.mp3"), 0), 1);
  ASSERT_EQ(dpl_append(movies, node("/Music/b.mp3"), 0), 1);  // in the wrong group's list
  // Source 3 marks an entry as coming from the play list, and such an entry is looked up in the
  // list of its own group. The same file with source 0, as in the third entry, needs no list.
  add_music("/Music/a.mp3", 1, 3);
  add_music("/Music/b.mp3", 2, 3);
  add_music("/Music/b.mp3", 3, 0);
  recent_refresh();
  std::vector<int> got;
  for (int i = 0; i < recent_count(); ++i) got.push_back(recent_get_field(i, RECENT_POSITION));
  EXPECT_EQ(got, (std::vector<int>{1, 3}));
  EXPECT_EQ(visible(), (std::vector<int>{1, 0}));

  // The file itself stays in the database; losing its place in the play list is enough for the
  // entry to go.
  dpl_remove_node(music, node("/Music/a.mp3"));
  recent_refresh();
  EXPECT_EQ(recent_count(), 1);
  EXPECT_EQ(visible(), (std::vector<int>{0}));
}

TEST_F(RecentTest, DeletedFileDisappearsAtTheNextRefresh) {
  load(settings_dump_t{});
  recent_add(6, 5, 10, 0, 1, 161, 0, "/Docs/t.txt", 0);
  recent_add(6, 6, 10, 0, 1, 161, 0, "/Docs/u.txt", 0);
  recent_refresh();
  EXPECT_EQ(recent_visible_count(), 2);
  ASSERT_EQ(filedb_remove(node("/Docs/t.txt")), 0);
  recent_refresh();
  EXPECT_EQ(recent_visible_count(), 1);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/Docs/u.txt"}));
  // The deletion made by the refresh reaches the stored settings too, with the remaining entry
  // moved down to the head.
  EXPECT_EQ(saved().path(0), "/Docs/u.txt");
}

}  // namespace
