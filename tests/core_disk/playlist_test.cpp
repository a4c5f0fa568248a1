#include "core/disk_settings.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/playlist.hpp"
#include "tests/core_disk/db_util.hpp"
#include "tests/core_disk/disk_fixture.hpp"

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <cstring>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

std::map<int, int> g_settings;
int fake_setting(int slot) { return g_settings.count(slot) ? g_settings[slot] : 0; }

// A scanned collection: /Music/{A,B}, /Video, /Photos, nested music.
class ListTest : public DeviceFolder {
 protected:
  void SetUp() override {
    DeviceFolder::SetUp();
    g_settings.clear();
    disk_set_setting_source(fake_setting);
    write_file(host("Music/A/a1.mp3"), "1");
    write_file(host("Music/A/a2.mp3"), "2");
    write_file(host("Music/A/a3.flac"), "3");
    write_file(host("Music/A/cover.jpg"), "c");
    write_file(host("Music/B/deep/b1.mp3"), "4");
    write_file(host("Music/B/b0.wav"), "5");
    write_file(host("Music/m.mp3"), "6");
    write_file(host("Photos/p1.jpg"), "7");
    write_file(host("Photos/p2.png"), "8");
    write_file(host("Video/v.avi"), "9");
    write_file(host("Docs/t1.txt"), "t");
    write_file(host("Docs/t2.txt"), "t");
    write_file(host("root.mp3"), "r");
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    ASSERT_EQ(playq_init_all(), 0);
  }
  void TearDown() override {
    playlist_free_all();
    filedb_release();
    disk_set_setting_source(nullptr);
    DeviceFolder::TearDown();
  }
  uint16_t id(const char* rel) { return static_cast<uint16_t>(node_of(rel)); }
  std::vector<std::string> items(const playlist_t* l) {
    std::vector<std::string> out;
    for (int i = 0; i < l->items.count; ++i) out.push_back(node_name(l->items.ids[i]));
    return out;
  }
  // Item names in play order.
  std::vector<std::string> played(const playlist_t* l) {
    std::vector<std::string> out;
    for (int s = 0; s < l->order->count; ++s) out.push_back(node_name(l->items.ids[l->order->ids[s]]));
    return out;
  }
  bool is_permutation(const playlist_t* l) {
    std::vector<int> seen(l->items.count, 0);
    if (l->order->count != l->items.count) return false;
    for (int s = 0; s < l->order->count; ++s) {
      if (l->order->ids[s] >= l->items.count || seen[l->order->ids[s]]++) return false;
    }
    return true;
  }
};

TEST_F(ListTest, FolderQueries) {
  unsigned music = static_cast<unsigned>(node_of("/Music"));
  idlist_t list;
  ASSERT_EQ(idlist_init(&list, 0), 0);
  EXPECT_EQ(list.capacity, 3000);
  // The root with selector 61: the folders with music below, and the root's own music.
  filedb_collect_kind(&list, 1, GROUP_AUDIO, 0);
  std::vector<std::string> got;
  for (int i = 0; i < list.count; ++i) got.push_back(node_name(list.ids[i]));
  EXPECT_EQ(got, (std::vector<std::string>{"Music", "root.mp3"}));
  filedb_collect_kind(&list, 1, GROUP_AUDIO, 1);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(node_name(list.ids[0]), "root.mp3");
  filedb_collect_kind(&list, 1, GROUP_ALL, 0);
  EXPECT_EQ(list.count, 5);
  EXPECT_EQ(filedb_nth_file(static_cast<unsigned>(node_of("/Music/A")), id("/Music/A/a3.flac"), GROUP_AUDIO), 2);
  EXPECT_EQ(filedb_nth_file(static_cast<unsigned>(node_of("/Music/A")), id("/Music/A/cover.jpg"), GROUP_AUDIO), -1);
  EXPECT_EQ(filedb_nth_file(id("/root.mp3"), 1, GROUP_AUDIO), -3);
  EXPECT_EQ(filedb_nth_file(60000, 1, GROUP_AUDIO), -1);
  EXPECT_EQ(filedb_folder_has(music, GROUP_AUDIO, 1), 1);
  EXPECT_EQ(filedb_folder_has(music, GROUP_IMAGE, 1), 1) << "the cover below";
  EXPECT_EQ(filedb_folder_has(music, GROUP_IMAGE, 0), 0) << "not directly in it";
  EXPECT_EQ(filedb_folder_has(music, GROUP_VIDEO, 1), 0);
  EXPECT_EQ(filedb_folder_has(music, 64, 1), 0) << "a single code is not a counter";
  EXPECT_EQ(filedb_folder_has(music, 64, 0), 1);
  EXPECT_EQ(filedb_first_file_of(static_cast<unsigned>(node_of("/Music/A")), GROUP_IMAGE), id("/Music/A/cover.jpg"));
  EXPECT_EQ(filedb_first_file_of(0, GROUP_AUDIO), 0);
  EXPECT_EQ(filedb_first_of_group(GROUP_TEXT), id("/Docs/t1.txt"));
  // Next folder with music directly in it, in pre-order, wrapping to the root.
  unsigned a = static_cast<unsigned>(node_of("/Music/A")), b = static_cast<unsigned>(node_of("/Music/B"));
  unsigned deep = static_cast<unsigned>(node_of("/Music/B/deep"));
  EXPECT_EQ(filedb_next_folder_with(music, GROUP_AUDIO), a);
  EXPECT_EQ(filedb_next_folder_with(a, GROUP_AUDIO), b);
  EXPECT_EQ(filedb_next_folder_with(b, GROUP_AUDIO), deep);
  EXPECT_EQ(filedb_next_folder_with(deep, GROUP_AUDIO), 1u) << "the root holds root.mp3";
  EXPECT_EQ(filedb_next_folder_with(1, GROUP_AUDIO), music);
  EXPECT_EQ(filedb_next_folder_with(static_cast<unsigned>(node_of("/Video")), GROUP_VIDEO),
            static_cast<unsigned>(node_of("/Video"))) << "the only folder finds itself";
  EXPECT_EQ(filedb_next_folder_with(id("/root.mp3"), GROUP_AUDIO), 0) << "not a folder";
  EXPECT_EQ(filedb_next_folder_with(1, 999), 0);
  EXPECT_EQ(filedb_ancestor(id("/root.mp3"), 0), id("/root.mp3"));
  EXPECT_EQ(filedb_ancestor(id("/root.mp3"), 1), 1);
  EXPECT_EQ(filedb_ancestor(id("/root.mp3"), 2), 0);
  EXPECT_EQ(filedb_depth_between(1, id("/Music/B/deep/b1.mp3")), 4);
  EXPECT_EQ(filedb_depth_between(id("/Music/B/deep/b1.mp3"), id("/Music/B/deep/b1.mp3")), 0);
  EXPECT_EQ(filedb_depth_between(a, id("/Music/B/deep/b1.mp3")), -1);
  // Node-id lists.
  list.count = 1;
  list.ids[0] = 7;
  idlist_remove_at(&list, 5);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.ids[0], 0);
  EXPECT_EQ(idlist_find(&list, 0), -1);
  for (uint16_t v : {5, 6, 7, 6}) list.ids[list.count++] = v;
  EXPECT_EQ(idlist_find(&list, 6), 1);
  idlist_remove_at(&list, 1);
  EXPECT_EQ(std::vector<uint16_t>(list.ids, list.ids + list.count), (std::vector<uint16_t>{5, 7, 6}));
  // Positions outside the list change nothing.
  for (int at : {3, 100, -1}) {
    idlist_remove_at(&list, at);
    EXPECT_EQ(std::vector<uint16_t>(list.ids, list.ids + list.count), (std::vector<uint16_t>{5, 7, 6})) << at;
  }
  idlist_free(&list);
  idlist_free(nullptr);
}

// The search for the next folder with music reads the per-group counts: a
// sub-folder whose counts show no music is passed over (here they are stale:
// T below S holds music, S's count says none), and the search goes on with
// the next sibling.
TEST_F(ListTest, NextFolderWithPassesOverFoldersWhoseCountsShowNone) {
  write_file(host("P/S/T/t.mp3"), "t");
  write_file(host("Q/q.mp3"), "q");
  ASSERT_EQ(filedb_scan_disk(), 0);
  unsigned p = static_cast<unsigned>(node_of("/P")), s = static_cast<unsigned>(node_of("/P/S"));
  ASSERT_GT(p, 0u);
  EXPECT_EQ(filedb_next_folder_with(p, GROUP_AUDIO), static_cast<unsigned>(node_of("/P/S/T")));
  filedb_node(s)->counts[FILEDB_COUNT_AUDIO] = 0;
  EXPECT_EQ(filedb_next_folder_with(p, GROUP_AUDIO), static_cast<unsigned>(node_of("/Q")));
  // Counts that show music where no folder holds any: the search ends.
  const uint8_t text_type = filedb_node(id("/Docs/t1.txt"))->type;
  for (unsigned n = 2; n < filedb_table()->count; ++n) {
    filedb_node_t* node = filedb_node(n);
    if (node && node->type != FTYPE_FOLDER && ftype_in_group(GROUP_AUDIO, node->type)) node->type = text_type;
  }
  EXPECT_EQ(filedb_next_folder_with(p, GROUP_AUDIO), 0);
}

TEST_F(ListTest, AppendRemoveSwapAndCurrent) {
  playlist_t* l = dpl_list_for_kind(GROUP_VIDEO);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(dpl_list_for_kind(GROUP_OTHER), nullptr);
  EXPECT_EQ(dpl_append(nullptr, 1, 0), -1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(dpl_append(l, static_cast<uint16_t>(1000 + i), i), 1);
  EXPECT_NE(dpl_changed_stamp(l), 0);
  EXPECT_EQ(dpl_append(l, 7, 0), 0) << "full";
  EXPECT_EQ(l->items.count, 100);
  // Removing before the current item moves current back; so does removing the last.
  l->current = 50;
  ASSERT_EQ(dpl_remove_at(l, 10), 1);
  EXPECT_EQ(l->current, 49);
  EXPECT_EQ(l->values[10], 11) << "values moved down";
  l->current = 98;
  ASSERT_EQ(dpl_remove_at(l, 98), 1);
  EXPECT_EQ(l->current, 97);
  EXPECT_EQ(dpl_remove_at(l, 500), -1);
  // Swap: -4 for equal positions and no stamp; current follows its item.
  dpl_mark_changed(l, 0);
  EXPECT_EQ(dpl_swap(l, 2, 2), -4);
  EXPECT_EQ(dpl_changed_stamp(l), 0);
  EXPECT_EQ(dpl_swap(l, 2, 500), -2);
  l->current = 3;
  ASSERT_EQ(dpl_swap(l, 3, 8), 0);
  EXPECT_EQ(l->current, 8);
  EXPECT_EQ(l->values[8], 3);
  EXPECT_EQ(dpl_set_value(l, 0, 77), 0);
  EXPECT_EQ(dpl_set_value(l, 5000, 1), -2);
  EXPECT_EQ(dpl_set_value(playq_of_group(GROUP_VIDEO), 0, 1), -2);
  EXPECT_EQ(dpl_mark_changed(playq_of_group(GROUP_VIDEO), 1), -2);
  EXPECT_EQ(dpl_clear(l), 0);
  EXPECT_EQ(l->items.count, 0);
  EXPECT_EQ(l->values[5], 0);
  // Remove every occurrence of a node.
  for (uint16_t v : {4, 5, 4, 6, 4}) dpl_append(l, v, v);
  l->current = 4;
  EXPECT_EQ(dpl_remove_all_of_node(l, 4), 3);
  EXPECT_EQ(std::vector<uint16_t>(l->items.ids, l->items.ids + l->items.count), (std::vector<uint16_t>{5, 6}));
  EXPECT_EQ(l->values[0], 5);
  EXPECT_EQ(l->values[1], 6);
  EXPECT_LT(l->current, l->items.count);
}

// A whole folder: its files of the list's group first, then each sub-folder
// depth first; nothing for a file or a deleted node, -2 for an id past the
// database, -1 without a list.
TEST_F(ListTest, AddFolderTakesTheGroupsFilesDepthFirst) {
  playlist_t* l = dpl_list_for_kind(GROUP_AUDIO);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(dpl_add_folder(l, id("/Music")), 6);
  EXPECT_EQ(items(l), (std::vector<std::string>{"m.mp3", "a1.mp3", "a2.mp3", "a3.flac", "b0.wav", "b1.mp3"}));
  dpl_clear(l);
  EXPECT_EQ(dpl_add_folder(l, id("/Music/A/a1.mp3")), 0);
  const uint16_t deep = id("/Music/B/deep");
  ASSERT_EQ(filedb_remove(deep), 0);
  EXPECT_EQ(dpl_add_folder(l, deep), 0) << "the deleted folder";
  EXPECT_EQ(l->items.count, 0);
  EXPECT_EQ(dpl_add_folder(l, filedb_table()->count), -2);
  EXPECT_EQ(dpl_add_folder(nullptr, id("/Music")), -1);
}

TEST_F(ListTest, OrderRemoveAndNodeRemovalWithOrder) {
  idlist_t o;
  idlist_init(&o, 10);
  for (uint16_t v : {2, 0, 1}) o.ids[o.count++] = v;
  ASSERT_EQ(order_remove(&o, 1), 0);
  EXPECT_EQ(std::vector<uint16_t>(o.ids, o.ids + o.count), (std::vector<uint16_t>{1, 0}));
  EXPECT_EQ(order_remove(&o, 2), -1);
  idlist_free(&o);
  playlist_t* q = playq_of_group(GROUP_AUDIO);
  ASSERT_NE(q->order, nullptr);
  for (uint16_t v : {10, 11, 12, 13}) dpl_append(q, v, 0);
  // Order 3, 1, 0, 2 with current at slot 2 (item 10).
  uint16_t ord[] = {3, 1, 0, 2};
  std::memcpy(q->order->ids, ord, sizeof ord);
  q->current = 2;
  ASSERT_EQ(dpl_remove_node(q, 11), 1);  // item position 1, order slot 1
  EXPECT_EQ(std::vector<uint16_t>(q->order->ids, q->order->ids + q->order->count), (std::vector<uint16_t>{2, 0, 1}));
  EXPECT_EQ(q->current, 1);
  EXPECT_EQ(q->items.ids[q->order->ids[q->current]], 10) << "the current item stays current";
  EXPECT_EQ(dpl_remove_node(q, 99), 0);
  EXPECT_EQ(playq_find(q, 13), 0);
  EXPECT_EQ(playq_find(q, 99), -1);
}

TEST_F(ListTest, ShufflePutsTheChosenFileFirst) {
  playlist_t* q = playq_of_group(GROUP_AUDIO);
  for (int n = 0; n < 200; ++n) dpl_append(q, static_cast<uint16_t>(100 + n), 0);
  for (uint16_t first : {100, 150, 299}) {
    ASSERT_EQ(playq_shuffle(q, first), 0);
    EXPECT_TRUE(is_permutation(q));
    EXPECT_EQ(q->items.ids[q->order->ids[0]], first);
  }
  ASSERT_EQ(playq_shuffle(q, 0), 0);
  EXPECT_TRUE(is_permutation(q));
  ASSERT_EQ(playq_unshuffle(q), 0);
  for (int s = 0; s < q->order->count; ++s) EXPECT_EQ(q->order->ids[s], s);
  EXPECT_EQ(playq_shuffle(playq_of_group(GROUP_VIDEO), 1), -2);
  EXPECT_EQ(playq_shuffle(nullptr, 1), -1);
}

TEST_F(ListTest, SaveAndLoadPlayListFiles) {
  playlist_t* music = dpl_list_for_kind(GROUP_AUDIO);
  dpl_append(music, id("/Music/A/a1.mp3"), 11);
  dpl_append(music, id("/Music/B/deep/b1.mp3"), 22);
  dpl_append(music, id("/root.mp3"), 33);
  music->current = 1;  // order is 0 1 2: the second item
  EXPECT_EQ(dpl_save_changed(0), 1) << "only the changed list";
  EXPECT_EQ(dpl_changed_stamp(music), 0);
  EXPECT_EQ(dpl_save_changed(0), 0);
  EXPECT_EQ(dpl_save_changed(1), 4) << "all lists";
  std::string f = read_file(host(".system/music.dpl"));
  ASSERT_GE(f.size(), 12u);
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(f[at]) | static_cast<uint8_t>(f[at + 1]) << 8 |
                                 static_cast<uint8_t>(f[at + 2]) << 16 | static_cast<uint8_t>(f[at + 3]) << 24);
  };
  EXPECT_EQ(u32(0), 12345u);
  EXPECT_EQ(f.substr(8, 20), "/Music/B/deep/b1.mp3");
  EXPECT_EQ(u32(f.size() - 4), 67890u);
  // The empty movie list: start marker, count 0, empty current path, end marker.
  std::string m = read_file(host(".system/movie.dpl"));
  EXPECT_EQ(m, std::string("\x39\x30\0\0\0\0\0\0\x32\x09\x01\0", 12));
  // Load with shuffle on: the current item plays first.
  g_settings[ENV_MUSIC_SHUFFLE] = 1;
  dpl_clear(music);
  EXPECT_EQ(dpl_load_all(), 4);
  ASSERT_EQ(music->items.count, 3);
  EXPECT_EQ(music->values[1], 22);
  EXPECT_EQ(music->current, 0);
  EXPECT_EQ(music->items.ids[music->order->ids[0]], id("/Music/B/deep/b1.mp3"));
  EXPECT_TRUE(is_permutation(music));
}

// A save that fails half-way (the disk full) leaves the file of the last save
// whole, and the list changed for the next idle turn.
TEST_F(ListTest, FailedSaveKeepsTheLastSavedFile) {
  playlist_t* music = dpl_list_for_kind(GROUP_AUDIO);
  dpl_append(music, id("/Music/A/a1.mp3"), 1);
  dpl_append(music, id("/root.mp3"), 2);
  ASSERT_EQ(dpl_save_changed(0), 1);
  const std::string saved = read_file(host(".system/music.dpl"));
  ASSERT_GT(saved.size(), 40u);
  dpl_append(music, id("/Music/m.mp3"), 3);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {20, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  int written = dpl_save_changed(0);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, prev);
  EXPECT_EQ(written, 0);
  EXPECT_NE(dpl_changed_stamp(music), 0);
  EXPECT_EQ(read_file(host(".system/music.dpl")), saved);
  EXPECT_EQ(dpl_save_changed(0), 1);
  EXPECT_EQ(dpl_load_all(), 1) << "the music list's file alone";
  EXPECT_EQ(music->items.count, 3);
}

// Builds a .dpl file from item paths.
std::string dpl_bytes(const std::string& current, const std::vector<std::string>& paths, int count_field,
                      bool end = true) {
  std::string f;
  auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(static_cast<char>(v >> (8 * i)));
  };
  le(12345, 4);
  le(static_cast<uint32_t>(count_field), 2);
  le(static_cast<uint32_t>(current.size()), 2);
  f += current;
  for (const std::string& p : paths) {
    le(54321, 4);
    le(static_cast<uint32_t>(p.size()), 2);
    f += p;
    le(7, 4);
  }
  if (end) le(67890, 4);
  return f;
}

TEST_F(ListTest, DamagedAndStalePlayListFiles) {
  playlist_t* music = dpl_list_for_kind(GROUP_AUDIO);
  struct Case {
    const char* what;
    std::string bytes;
    int items;
    bool counted;
  } cases[] = {
      {"count 5 but 3 items", dpl_bytes("", {"/Music/m.mp3", "/root.mp3", "/Music/A/a1.mp3"}, 5), 3, false},
      {"a video file in the music list", dpl_bytes("", {"/Video/v.avi", "/root.mp3"}, 2), 1, true},
      {"a folder and a missing file", dpl_bytes("", {"/Music", "/gone.mp3", "/root.mp3"}, 3), 1, true},
      {"no end marker", dpl_bytes("", {"/root.mp3"}, 1, false), 0, false},
      {"path longer than 511", dpl_bytes("", {"/root.mp3", std::string(600, 'a')}, 2), 1, false},
      {"current path longer than 511", dpl_bytes(std::string(600, 'a'), {"/root.mp3"}, 1), 0, false},
      {"item running past the data", dpl_bytes("", {"/root.mp3"}, 1).substr(0, 20) + std::string("\x32\x09\x01\0", 4),
       0, false},
      {"case differs (paths are exact)", dpl_bytes("", {"/ROOT.MP3"}, 1), 0, true},
      {"empty", "", 0, false},
  };
  for (const Case& c : cases) {
    write_file(host(".system/music.dpl"), c.bytes);
    int loaded = dpl_load_all();
    EXPECT_EQ(music->items.count, c.items) << c.what;
    EXPECT_EQ(loaded, c.counted ? 1 : 0) << c.what;
    if (music->order) {
      EXPECT_EQ(music->order->count, music->items.count) << c.what;
    }
    // A damaged file keeps what came before the damage; the file stays as it
    // is until the list changes, and then holds the list whole.
    EXPECT_EQ(dpl_damaged_lists(), c.counted ? 0 : 1) << c.what;
    EXPECT_FALSE(fs::exists(host(".system/music.dpl.bad"))) << c.what;
    EXPECT_EQ(dpl_changed_stamp(music), 0) << c.what;
    EXPECT_EQ(dpl_save_changed(0), 0) << c.what;
    EXPECT_EQ(read_file(host(".system/music.dpl")), c.bytes) << c.what;
    if (!c.counted) {
      dpl_append(music, id("/Music/A/a2.mp3"), 0);
      EXPECT_EQ(dpl_save_changed(0), 1) << c.what;
      EXPECT_EQ(dpl_load_all(), 1) << c.what;
      EXPECT_EQ(dpl_damaged_lists(), 0) << c.what;
      EXPECT_EQ(music->items.count, c.items + 1) << c.what;
    }
  }
}

// Without the system folder a changed list is not written (nor the folder
// made): it stays changed for a later save.
TEST_F(ListTest, MissingSystemFolderSkipsTheList) {
  fs::remove_all(host(".system"));
  playlist_t* music = dpl_list_for_kind(GROUP_AUDIO);
  dpl_append(music, id("/Music/m.mp3"), 0);
  EXPECT_EQ(dpl_save_changed(0), 0);
  EXPECT_FALSE(fs::exists(host(".system")));
  EXPECT_NE(dpl_changed_stamp(music), 0);
  fs::create_directories(host(".system"));
  EXPECT_EQ(dpl_save_changed(0), 1);
  EXPECT_TRUE(fs::exists(host(".system/music.dpl")));
}

TEST_F(ListTest, FolderInPlaceOfAPlayListFile) {
  fs::create_directories(host(".system/photo.dpl"));
  write_file(host(".system/music.dpl"), dpl_bytes("", {"/root.mp3"}, 1));
  EXPECT_EQ(dpl_load_all(), 1);
  EXPECT_EQ(dpl_damaged_lists(), 1);
  EXPECT_EQ(dpl_list_for_kind(GROUP_AUDIO)->items.count, 1);
  EXPECT_EQ(dpl_list_for_kind(GROUP_IMAGE)->items.count, 0);
  // The folder is left alone; the other lists are still written.
  dpl_append(dpl_list_for_kind(GROUP_IMAGE), id("/Photos/p1.jpg"), 0);
  dpl_append(dpl_list_for_kind(GROUP_AUDIO), id("/Music/m.mp3"), 0);
  EXPECT_EQ(dpl_save_changed(0), 1);
  EXPECT_TRUE(fs::is_directory(host(".system/photo.dpl")));
  EXPECT_NE(dpl_changed_stamp(dpl_list_for_kind(GROUP_IMAGE)), 0);
}

TEST_F(ListTest, QueuesFromFoldersAndBoundaries) {
  // A folder: its files, then each sub-folder depth first.
  playlist_t* q = playq_build_from_folder(static_cast<unsigned>(node_of("/Music")), GROUP_AUDIO);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(items(q), (std::vector<std::string>{"m.mp3", "a1.mp3", "a2.mp3", "a3.flac", "b0.wav", "b1.mp3"}));
  EXPECT_EQ(q->current, 0);
  EXPECT_EQ(playq_build_from_folder(id("/root.mp3"), GROUP_AUDIO), nullptr);
  EXPECT_EQ(playq_build_from_folder(1, GROUP_OTHER), nullptr);
  // Boundaries around a file.
  struct Case {
    int boundary;
    std::vector<std::string> want;
  } cases[] = {
      {0, {"root.mp3", "m.mp3", "a1.mp3", "a2.mp3", "a3.flac", "b0.wav", "b1.mp3"}},
      {1, {"a1.mp3", "a2.mp3", "a3.flac"}},
      {2, {"a1.mp3", "a2.mp3", "a3.flac"}},
      {3, {"a1.mp3", "a2.mp3", "a3.flac"}},
  };
  for (const Case& c : cases) {
    g_settings[ENV_MUSIC_BOUNDARY] = c.boundary;
    q = playq_rebuild_for(id("/Music/A/a2.mp3"), 1);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(items(q), c.want) << c.boundary;
    EXPECT_EQ(q->items.ids[q->order->ids[q->current]], id("/Music/A/a2.mp3")) << c.boundary;
  }
  // Level 2 with boundary 2: the file's grandparent and everything below.
  g_settings[ENV_MUSIC_BOUNDARY] = 2;
  q = playq_rebuild_for(id("/Music/A/a2.mp3"), 2);
  EXPECT_EQ(q->items.count, 6);
  // A level above the root: the walk passes the root, and the queue is filled
  // from the root (the file's queue holds the file).
  g_settings[ENV_MUSIC_BOUNDARY] = 1;
  q = playq_rebuild_for(id("/root.mp3"), 3);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(items(q), (std::vector<std::string>{"root.mp3"}));
  EXPECT_EQ(q->items.ids[q->order->ids[q->current]], id("/root.mp3"));
  // Boundary 1 with shuffle: only the folder, the file first.
  g_settings[ENV_MUSIC_BOUNDARY] = 1;
  g_settings[ENV_MUSIC_SHUFFLE] = 1;
  q = playq_rebuild_for(id("/Music/A/a3.flac"), 1);
  EXPECT_EQ(q->items.count, 3);
  EXPECT_EQ(q->current, 0);
  EXPECT_EQ(q->items.ids[q->order->ids[0]], id("/Music/A/a3.flac"));
  q = playq_select(q, 1);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->order->ids[q->current], 1);
  EXPECT_EQ(q->order->ids[0], 1) << "reshuffled with the selected item first";
  // Other groups: the file's own folder only.
  playlist_t* photos = playq_rebuild_for(id("/Photos/p2.png"), 1);
  EXPECT_EQ(items(photos), (std::vector<std::string>{"p1.jpg", "p2.png"}));
  EXPECT_EQ(photos->current, 1);
  EXPECT_EQ(playq_rebuild_for(static_cast<unsigned>(node_of("/Music")), 1), nullptr);
  // The next folder with music after the file's folder.
  g_settings[ENV_MUSIC_SHUFFLE] = 0;
  g_settings[ENV_MUSIC_BOUNDARY] = 1;
  q = playq_for_file(id("/Music/A/a1.mp3"));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(items(q), (std::vector<std::string>{"b0.wav"}));
  q = playq_rebuild_music(2, id("/Music/B/b0.wav"));
  EXPECT_EQ(items(q), (std::vector<std::string>{"b0.wav", "b1.mp3"}));
}

// A damaged database whose two folders each name their parent as their first
// sub-folder: the queue is built once over each folder, not along every path
// round the loops (which doubles at each and never ends).
TEST_F(ListTest, FoldersLinkedBelowThemselvesAreTakenOnce) {
  const unsigned music = static_cast<unsigned>(node_of("/Music"));
  for (const char* sub : {"/Music/A", "/Music/B"}) filedb_node(static_cast<unsigned>(node_of(sub)))->first_folder = static_cast<uint16_t>(music);
  playlist_t* q = playq_build_from_folder(music, GROUP_TEXT);
  ASSERT_NE(q, nullptr);
  std::vector<std::string> got = items(q);
  std::vector<std::string> once = got;
  std::sort(once.begin(), once.end());
  EXPECT_EQ(std::unique(once.begin(), once.end()), once.end()) << "a file listed twice";
  q = playq_build_from_folder(music, GROUP_AUDIO);
  ASSERT_NE(q, nullptr);
  got = items(q);
  EXPECT_EQ(std::count(got.begin(), got.end(), "m.mp3"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "a1.mp3"), 1);
}

TEST_F(ListTest, QueueCapacityFitsTheDatabase) {
  // The text queue holds 5 files until it is fitted.
  playlist_t* text = playq_of_group(GROUP_TEXT);
  EXPECT_EQ(text->items.capacity, 5);
  write_file(host("Docs/t3.txt"), "t");
  ASSERT_GT(filedb_add_path("/Docs/t3.txt", 0), 0);
  EXPECT_EQ(text->items.capacity, 3 + 100);
  // The music queue: 15000 with few files shrinks to files + 100.
  playlist_t* music = playq_of_group(GROUP_AUDIO);
  EXPECT_EQ(music->items.capacity, 15000);
  filedb_node_t* root = filedb_node(1);
  struct Case {
    int files, capacity_before, capacity_after;
  } cases[] = {{120, 15000, 220}, {200, 220, 220}, {215, 220, 315}, {14950, 315, 15000}, {0, 15000, 100}};
  for (const Case& c : cases) {
    root->counts[FILEDB_COUNT_AUDIO] = static_cast<uint16_t>(c.files);
    ASSERT_EQ(music->items.capacity, c.capacity_before);
    ASSERT_EQ(playq_fit_capacity(GROUP_AUDIO), 0);
    EXPECT_EQ(music->items.capacity, c.capacity_after) << c.files;
    EXPECT_EQ(music->order->capacity, c.capacity_after) << c.files;
  }
  EXPECT_EQ(playq_fit_capacity(GROUP_OTHER), -1);
}

}  // namespace
