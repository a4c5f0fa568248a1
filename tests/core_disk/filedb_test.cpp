/*
 * Checks the file database from end to end: built by a scan of the disk, saved to and loaded from
 * its file, searched by path, and changed by removals and new nodes. Tests write plain files under
 * the host folder; opening the raw disk turns that folder into a FAT image, which the scan then
 * reads. All of them work on the one table that filedb_table() gives, so each test starts it
 * afresh through the fixture. Where a test damages the image, it first opens the disk to bring the
 * image up to date, because a later rebuild would wipe the damage out.
 */
#include "core/fat32.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "platform/disk_image.hpp"
#include "platform/mount.hpp"
#include "tests/core_disk/db_util.hpp"
#include "tests/core_disk/disk_fixture.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Adds the database's lifetime to the device folder. The table outlives a single test, so it is
// set up and released around each one, and no nodes carry over from one test to the next.
class FiledbTest : public DeviceFolder {
 protected:
  // The base folder has to exist first. If filedb_init fails, the ASSERT marks the test as failed
  // before its body runs.
  void SetUp() override {
    DeviceFolder::SetUp();
    ASSERT_EQ(filedb_init(), 0);
  }
  // Undoes SetUp in reverse order: the database goes first, while the device folder it was filled
  // from is still there.
  void TearDown() override {
    filedb_release();
    DeviceFolder::TearDown();
  }
  // A small music and picture collection.
  void make_collection() {
    // The names mix upper and lower case so that the sorting tests can tell case-blind order from
    // byte order: by bytes "Song A.MP3" and "song b.mp3" would compare on S against s, not on A
    // against b.
    write_file(host("b folder/song b.mp3"), "bb");
    write_file(host("b folder/Song A.MP3"), "a");
    write_file(host("b folder/deep/x.flac"), std::string(5000, 'f'));
    write_file(host("A folder/pic.jpg"), "jpg");
    write_file(host("A folder/clip.avi"), "avi");
    write_file(host("A folder/notes.txt"), "t");
    write_file(host("A folder/sub.srt"), "s");
    write_file(host("A folder/unknown.xyz"), "u");
    write_file(host("top.mp3"), "top");
    write_file(host(".system/state.bin"), "hidden");
    write_file(host(".dotfile.mp3"), "hidden too");
    // A dot name is left out by the scan, so this file only serves to create "c/empty" on the
    // host. In the database both "c" and "c/empty" exist and add nothing to the counts.
    write_file(host("c/empty/.keep"), "");
  }
  std::string db_file() const { return host(".system/R7_ENTRY.SYS"); }
};

// GIF and TIFF files are counted with the other files of a folder, and a
// folder listed for the photo group leaves them out.
TEST_F(FiledbTest, GifAndTiffAreOtherFilesInCountsAndPhotoLists) {
  write_file(host("Pics/a.jpg"), "jpg");
  write_file(host("Pics/b.gif"), "gif");
  write_file(host("Pics/c.tif"), "tif");
  write_file(host("Pics/d.TIFF"), "tif");
  write_file(host("Pics/e.png"), "png");
  ASSERT_EQ(filedb_scan_disk(), 0);
  const unsigned pics = node_of("/Pics");
  const filedb_node_t* folder = filedb_node(pics);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->counts[FILEDB_COUNT_IMAGE], 2) << "a.jpg and e.png";
  EXPECT_EQ(folder->counts[FILEDB_COUNT_OTHER], 3) << "b.gif, c.tif and d.TIFF";
  idlist_t list{};
  ASSERT_EQ(idlist_init(&list, 16), 0);
  // The list is used twice without being emptied by the test. The second call must start it over:
  // it expects 3 entries, where appending to the two photos would give 5.
  filedb_collect_kind(&list, pics, GROUP_IMAGE, 1);
  std::vector<std::string> photos;
  for (int i = 0; i < list.count; ++i) photos.push_back(node_name(list.ids[i]));
  EXPECT_EQ(photos, (std::vector<std::string>{"a.jpg", "e.png"}));
  filedb_collect_kind(&list, pics, GROUP_OTHER, 1);
  EXPECT_EQ(list.count, 3);
  idlist_free(&list);
}

// Pins down the shape of the tree. Ids are handed out level by level, folders stand before files
// within a folder, and each group is sorted without regard to case. Other tests lean on these ids,
// so a change of order here reaches further than this test.
TEST_F(FiledbTest, ScanBuildsSortedBreadthFirstTreeWithCounts) {
  make_collection();
  fs::last_write_time(host("top.mp3"), fs::file_time_type::clock::now());
  ASSERT_EQ(filedb_scan_disk(), 0);
  filedb_t* db = filedb_table();
  ASSERT_GE(db->count, 2);
  EXPECT_EQ(node_name(0), "/");
  EXPECT_EQ(node_name(1), "/");
  // Nodes 0 and 1 are both named "/". Node 0 only leads to node 1 through first_folder; node 1 is
  // the root that holds the disk's contents. That leaves 0 free to mean "none" in links and "not
  // found" from filedb_find.
  EXPECT_EQ(filedb_node(0)->first_folder, 1);
  EXPECT_EQ(child_names(1), (std::vector<std::string>{"A folder", "b folder", "c", "top.mp3"}));
  EXPECT_EQ(child_names(2), (std::vector<std::string>{"clip.avi", "notes.txt", "pic.jpg", "sub.srt", "unknown.xyz"}));
  EXPECT_EQ(child_names(3), (std::vector<std::string>{"deep", "Song A.MP3", "song b.mp3"}));
  // Breadth first: the root's children get ids 2..5, then A folder's children.
  EXPECT_EQ(node_of("/A folder"), 2);
  EXPECT_EQ(node_of("/top.mp3"), 5);
  EXPECT_EQ(node_of("/A folder/clip.avi"), 6);
  const filedb_node_t* root = filedb_node(1);
  EXPECT_EQ(root->counts[FILEDB_COUNT_VIDEO], 1);
  // Counts include everything below a folder: top.mp3, the two songs in "b folder" and deep/x.flac
  // make 4. "b folder" itself has 3 of them, and "deep" has 1.
  EXPECT_EQ(root->counts[FILEDB_COUNT_AUDIO], 4);
  EXPECT_EQ(root->counts[FILEDB_COUNT_IMAGE], 1);
  EXPECT_EQ(root->counts[FILEDB_COUNT_TEXT], 1);
  EXPECT_EQ(root->counts[FILEDB_COUNT_OTHER], 2) << "srt (211) and unknown (231)";
  EXPECT_EQ(filedb_node(3)->counts[FILEDB_COUNT_AUDIO], 3);
  EXPECT_EQ(filedb_node(node_of("/b folder/deep"))->counts[FILEDB_COUNT_AUDIO], 1);
  const filedb_node_t* x = filedb_node(node_of("/b folder/deep/x.flac"));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->size, 5000u);
  EXPECT_EQ(x->type, 73);
  EXPECT_NE(x->cluster, 0u);
  struct stat st;
  ASSERT_EQ(stat(host("b folder/deep/x.flac").c_str(), &st), 0);
  uint16_t date, time;
  plat_fat_datetime(st.st_mtime, &date, &time);
  // The date word sits in the upper 16 bits and the time word in the lower 16, so packed values
  // compare in time order. FAT stores time in two-second steps, which is why the expected value
  // goes through plat_fat_datetime instead of using st_mtime as it is.
  EXPECT_EQ(x->mtime, static_cast<uint32_t>(date) << 16 | time);
  EXPECT_EQ(filedb_find("/.system", 0), 0) << "dot names are not in the database";
  EXPECT_EQ(filedb_find("/.dotfile.mp3", 0), 0);
  uint64_t total = 0, free_bytes = 0;
  ASSERT_EQ(filedb_disk_space(&total, &free_bytes), 0);
  EXPECT_GE(total, 1ull << 29);
  EXPECT_LT(free_bytes, total);
  EXPECT_TRUE(fs::exists(db_file())) << "the scan saved the database";
  EXPECT_EQ(filedb_is_dirty(), 0);
}

TEST_F(FiledbTest, LoadGivesTheSavedTree) {
  make_collection();
  ASSERT_EQ(filedb_scan_disk(), 0);
  filedb_t* db = filedb_table();
  uint64_t total0, free0;
  filedb_disk_space(&total0, &free0);
  // notes.txt has id 7, right after clip.avi with id 6, so live nodes lie on both sides of the
  // gap. Saving must keep the gap, because links are stored as node ids and closing it up would
  // shift each id behind it.
  filedb_remove(static_cast<unsigned>(node_of("/A folder/notes.txt")));  // a deleted node in the middle
  // The nodes are copied out because filedb_init and filedb_load replace the table's contents;
  // pointers into db->nodes would not keep the old values for comparison.
  std::vector<filedb_node_t> before(db->nodes, db->nodes + db->count);
  std::vector<std::string> names;
  for (unsigned i = 0; i < db->count; ++i) names.push_back(node_name(i));
  ASSERT_EQ(filedb_save(), 0);
  ASSERT_EQ(filedb_init(), 0);
  ASSERT_EQ(filedb_load(), 0);
  ASSERT_EQ(db->count, before.size());
  for (unsigned i = 0; i < db->count; ++i) {
    const filedb_node_t& a = before[i];
    const filedb_node_t& b = db->nodes[i];
    // A deleted node is saved as a marker and a flag only, without name, links or size, so nothing
    // but the flag can be compared.
    if (a.deleted) {
      EXPECT_TRUE(b.deleted) << i;
      continue;
    }
    EXPECT_EQ(node_name(i), names[i]) << i;
    EXPECT_EQ(a.type, b.type) << i;
    EXPECT_EQ(a.parent, b.parent) << i;
    EXPECT_EQ(a.prev, b.prev) << i;
    EXPECT_EQ(a.next, b.next) << i;
    EXPECT_EQ(a.cluster, b.cluster) << i;
    if (b.type == 1) {
      EXPECT_EQ(a.first_folder, b.first_folder) << i;
      EXPECT_EQ(a.first_file, b.first_file) << i;
    } else {
      EXPECT_EQ(a.size, b.size) << i;
      EXPECT_EQ(a.mtime, b.mtime) << i;
    }
  }
  EXPECT_TRUE(db->nodes[node_of("/A folder/clip.avi") + 1].deleted) << "the deleted node keeps its id";
  EXPECT_EQ(filedb_node(1)->counts[FILEDB_COUNT_TEXT], 0);
  uint64_t total1, free1;
  filedb_disk_space(&total1, &free1);
  EXPECT_EQ(total1, total0);
  // notes.txt holds the single byte "t". The figure grows by the file's size in bytes, not by the
  // clusters it took up on the disk.
  EXPECT_EQ(free1, free0 + 1) << "the removed file's size went back to free space";
  EXPECT_LE(db->capacity, db->count + FILEDB_SPARE_SLOTS) << "trimmed";
}

// The file of a database with only the two root nodes, byte by byte.
std::vector<uint8_t> minimal_file() {
  // Offsets the damage cases rely on: version length at 0, version text at 4, total bytes at 12,
  // free bytes at 20, header marker at 28, node count at 32. Node 0 takes bytes 34 to 67, node 1
  // bytes 68 to 101, and the end marker 102 to 105. Moving or resizing a field here means
  // correcting those offsets too.
  std::vector<uint8_t> f;
  auto le = [&](uint64_t v, int n) {
    // Writes the lowest n bytes of v, low byte first. For example le(12345, 4) gives 39 30 00 00
    // in hexadecimal.
    for (int i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le(8, 4);
  for (char c : std::string("8.0.4.31")) f.push_back(static_cast<uint8_t>(c));
  le(1000, 8);
  le(600, 8);
  le(12345, 4);
  le(2, 2);
  for (int id = 0; id < 2; ++id) {
    le(54321, 4);
    le(0, 1);      // live
    le(1, 1);      // folder
    le(2, 4);      // cluster
    le('/', 2);
    le(0, 2);
    le(0, 2);      // parent
    le(0, 2);      // prev
    le(0, 2);      // next
    le(id == 0 ? 1 : 0, 2);  // first sub-folder
    le(0, 2);      // first file
    for (int k = 0; k < 5; ++k) le(0, 2);  // counts
  }
  le(67890, 4);
  return f;
}

TEST_F(FiledbTest, MinimalDatabaseFileLayout) {
  filedb_t* db = filedb_table();
  static const uint16_t root[] = {'/', 0};
  // The first node made in an empty table gets id 0 and the second id 1, so the two calls must
  // keep this order. Node 0 is given first folder 1 and node 1 is given none, as in the expected
  // bytes.
  ASSERT_EQ(filedb_new_folder_node(db, 0, root, 0, 0, 0, 2, 1, 0, nullptr), 0);
  ASSERT_EQ(filedb_new_folder_node(db, 0, root, 0, 0, 0, 2, 0, 0, nullptr), 1);
  filedb_set_disk_space(1000, 600);
  ASSERT_EQ(filedb_save(), 0);
  std::string bytes = read_file(db_file());
  std::vector<uint8_t> want = minimal_file();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), want);
  // A folder record has 30 fixed bytes: 10 for marker, flag, type and cluster, 6 for parent and
  // sibling links, 4 for first folder and first file, 10 for the counts. The name "/" and its
  // terminator add 4, and the whole file comes to 106 bytes.
  EXPECT_EQ(bytes.size(), 4 + 8 + 16 + 4 + 2 + 2 * (30 + 4) + 4u);
  EXPECT_FALSE(fs::exists(db_file() + ".new")) << "the temporary file was renamed";
  ASSERT_EQ(filedb_load(), 0);
  EXPECT_EQ(db->count, 2);
  EXPECT_EQ(filedb_first_folder(0), 1);
}

// A full database of long names makes a file of more than 1 MiB; it loads
// whole instead of being taken for a cut one (deleted, and the disk scanned
// again at every start).
TEST_F(FiledbTest, DatabaseFileAboveOneMebibyteLoads) {
  filedb_t* db = filedb_table();
  static const uint16_t root[] = {'/', 0};
  ASSERT_EQ(filedb_new_folder_node(db, 0, root, 0, 0, 0, 2, 1, 0, nullptr), 0);
  ASSERT_EQ(filedb_new_folder_node(db, 0, root, 0, 0, 0, 2, 0, 0, nullptr), 1);
  const int files = 14000;
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "track %05d of the disk.mp3", i);  // 26 units
    uint16_t wide[32] = {};
    for (int k = 0; name[k]; ++k) wide[k] = static_cast<uint8_t>(name[k]);
    // The returned id must follow on from the two root nodes, so file i gets i + 2. A file record
    // has 24 fixed bytes plus two for each name unit and for the terminator; these names make it
    // 80 bytes, and 14000 such records give 1120000 bytes, above the 1048576 asked for below.
    ASSERT_EQ(filedb_new_file_node(db, 0, wide, 1, 0, 0, 0, 64, 1, 0, 0), i + 2);
  }
  ASSERT_EQ(filedb_save(), 0);
  ASSERT_GT(fs::file_size(db_file()), 1048576u);
  ASSERT_EQ(filedb_init(), 0);
  EXPECT_EQ(filedb_load(), 0);
  EXPECT_EQ(db->count, files + 2);
  EXPECT_TRUE(fs::exists(db_file()));
}

// A save that fails half-way (the disk full) leaves the last saved file whole
// and the database dirty.
TEST_F(FiledbTest, FailedSaveKeepsTheLastSavedFile) {
  make_collection();
  ASSERT_EQ(filedb_scan_disk(), 0);
  const std::string saved = read_file(db_file());
  ASSERT_GT(saved.size(), 100u);
  filedb_remove(static_cast<unsigned>(node_of("/A folder/notes.txt")));
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
  // signal ignored, the write fails with an error instead, and filedb_save can return it.
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  // 64 bytes is less than even the smallest database file, so the save is bound to stop part-way.
  // Only the soft limit is lowered; the hard limit stays, since an ordinary process could not
  // raise it again.
  struct rlimit small = {64, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  int r = filedb_save();
  // The limit and the signal handler go back before anything is checked, so that the second save,
  // and test output sent to a file, are not cut off as well.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, prev);
  EXPECT_LT(r, 0);
  EXPECT_EQ(filedb_is_dirty(), 1);
  EXPECT_EQ(read_file(db_file()), saved);
  EXPECT_EQ(filedb_save(), 0);
  EXPECT_NE(read_file(db_file()), saved);
}

// Each case spoils one thing in the minimal file. The result tells how far the loader got: -1 no
// file, -2 too short, -3 wrong end marker, -4 wrong version, -5 a bad header marker, count or
// record. Whatever the reason, the file must be gone and the table empty afterwards, so that
// nothing half loaded is used.
TEST_F(FiledbTest, DamagedFilesAreRefusedAndDeleted) {
  struct Case {
    const char* what;
    int result;
    void (*damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"version differs in one character", -4, [](std::vector<uint8_t>& f) { f[11] = '2'; }},
      {"truncated by one byte", -3, [](std::vector<uint8_t>& f) { f.pop_back(); }},
      {"three bytes", -2, [](std::vector<uint8_t>& f) { f.resize(3); }},
      {"version length huge", -4, [](std::vector<uint8_t>& f) { f[3] = 0x7F; }},
      {"header marker", -5, [](std::vector<uint8_t>& f) { f[28] ^= 1; }},
      {"node marker", -5, [](std::vector<uint8_t>& f) { f[34] ^= 1; }},
      {"count beyond the records", -5, [](std::vector<uint8_t>& f) { f[32] = 3; }},
      {"count of one", -5, [](std::vector<uint8_t>& f) { f[32] = 1; }},
      {"record cut inside the name", -5,
       [](std::vector<uint8_t>& f) {
         // Byte 46 is where the terminator of node 0's name would begin, so the name runs on into
         // the end. The end marker is put back because without it the loader would stop at -3, as
         // in the case cut by one byte, and not reach the record.
         f.resize(46);
         for (uint8_t b : {0x32, 0x09, 0x01, 0x00}) f.push_back(b);  // 67890
       }},
      {"link beyond the nodes", -5, [](std::vector<uint8_t>& f) { f[48] = 9; }},
      {"first file beyond the nodes", -5, [](std::vector<uint8_t>& f) { f[90] = 2; }},
      {"root is a file", -5, [](std::vector<uint8_t>& f) { f[39] = 64; }},
      {"root is deleted", -5,
       [](std::vector<uint8_t>& f) {
         // A deleted record ends after its flag. Dropping bytes 73 to 101 leaves the marker at 68
         // and the flag at 72, which makes node 1 a well-formed deleted node; the load must fail
         // because a root may not be deleted, not because the record is broken.
         f.erase(f.begin() + 73, f.begin() + 102);  // node 1 becomes a deleted record
         f[72] = 1;
       }},
      {"name of 256 units", -5,
       [](std::vector<uint8_t>& f) {
         // The 255 units go in between "/" and its terminator at byte 80, so the name has 256
         // units. One unit fewer still loads, as the test of odd records shows.
         for (int i = 0; i < 255; ++i) f.insert(f.begin() + 80, {'a', 0});
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = minimal_file();
    c.damage(f);
    write_file(db_file(), std::string(f.begin(), f.end()));
    EXPECT_EQ(filedb_load(), c.result) << c.what;
    EXPECT_FALSE(fs::exists(db_file())) << c.what << ": a damaged file is deleted";
    EXPECT_EQ(filedb_table()->count, 0) << c.what;
  }
  EXPECT_EQ(filedb_load(), -1) << "missing file";
  EXPECT_EQ(filedb_entry_exists(), 0);
}

// What the loader takes as it comes: bytes between the last record and the
// end marker, a file of type 0, an empty name, a name of 255 units.
TEST_F(FiledbTest, OddButSafeRecordsLoad) {
  // Node 2, a file under the root, appended to the two root folders.
  auto with_file = [](uint8_t type, const std::u16string& name) {
    std::vector<uint8_t> f = minimal_file();
    // The count and the root's first file must change together with the added record: id 2 is
    // valid as a link only once the count is 3. Byte 90 is the low byte of node 1's first-file
    // field.
    f[32] = 3;  // node count
    f[90] = 2;  // the root's first file
    std::vector<uint8_t> rec;
    auto le = [&](uint64_t v, int n) {
      for (int i = 0; i < n; ++i) rec.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    le(54321, 4);
    le(0, 1);
    le(type, 1);
    le(5, 4);  // cluster
    for (char16_t u : name) le(u, 2);
    le(0, 2);
    le(1, 2);  // parent
    le(0, 2);
    le(0, 2);
    le(77, 4);  // size
    le(0, 4);   // time
    // The record goes in front of the last four bytes, because the end marker has to stay at the
    // very end of the file.
    f.insert(f.end() - 4, rec.begin(), rec.end());
    return f;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    unsigned count;
  } cases[] = {
      {"bytes before the end marker", [] {
         std::vector<uint8_t> f = minimal_file();
         f.insert(f.end() - 4, {0, 0, 7});
         return f;
       }(), 2},
      {"a file of type 0", with_file(0, u"x"), 3},
      {"an empty name", with_file(61, u""), 3},
      {"a name of 255 units", with_file(61, std::u16string(255, u'a')), 3},
  };
  for (const Case& c : cases) {
    write_file(db_file(), std::string(c.file.begin(), c.file.end()));
    EXPECT_EQ(filedb_load(), 0) << c.what;
    EXPECT_TRUE(fs::exists(db_file())) << c.what << ": kept";
    EXPECT_EQ(filedb_table()->count, c.count) << c.what;
    if (c.count == 3) {
      EXPECT_EQ(filedb_first_file(1), 2) << c.what;
      EXPECT_EQ(filedb_node(2)->size, 77u) << c.what;
    }
  }
}

TEST_F(FiledbTest, LookupPathsAndValues) {
  make_collection();
  ASSERT_EQ(filedb_scan_disk(), 0);
  EXPECT_EQ(filedb_find("/", 0), 1);
  EXPECT_EQ(filedb_find("", 0), 0);
  EXPECT_EQ(filedb_find(nullptr, 0), 0);
  EXPECT_EQ(filedb_find("relative", 0), 0);
  int id = filedb_find("/b folder/Song A.MP3", 0);
  ASSERT_GT(id, 1);
  // The second argument chooses the comparison: 0 wants the exact case, 1 ignores it. The same
  // path therefore finds nothing here and the song on the next line.
  EXPECT_EQ(filedb_find("/B FOLDER/song a.mp3", 0), 0);
  EXPECT_EQ(filedb_find("/B FOLDER/song a.mp3", 1), id);
  EXPECT_EQ(filedb_find("/b folder/", 0), 0) << "a trailing slash names no node";
  EXPECT_EQ(filedb_find("/b folder//Song A.MP3", 0), 0);
  EXPECT_EQ(filedb_find("/top.mp3/x", 0), 0) << "a file has no children";
  // A path that does not convert names nothing, not the node its beginning names.
  ASSERT_GT(node_of("/top.mp3"), 1);
  EXPECT_EQ(filedb_find("/top.mp3\xff", 0), 0);
  EXPECT_EQ(filedb_find("/top.mp3\xf0\x9f\x8e\xb5", 0), 0) << "a character outside the basic plane";
  char out[512];
  EXPECT_EQ(filedb_full_path(1, out), 9);
  EXPECT_STREQ(out, "/mnt/hdd/");
  filedb_full_path(static_cast<unsigned>(node_of("/top.mp3")), out);
  EXPECT_STREQ(out, "/mnt/hdd/top.mp3");
  EXPECT_EQ(filedb_path_utf8(static_cast<unsigned>(id), out), 0);
  EXPECT_STREQ(out, "/b folder/Song A.MP3");
  EXPECT_EQ(filedb_path_utf8(60000, out), -1);
  // Names whose paths do not convert give -1, not the converter's error
  // number (which the callers' sign test would take for a path).
  const std::u16string bad[] = {
      std::u16string(u"a") + char16_t(0xD800) + u"b",  // an unpaired surrogate
      std::u16string(200, u'\u4e00'),                  // 600 bytes of UTF-8
  };
  // The second name needs 200 times 3 bytes, more than the 512 bytes of out, while the first fails
  // because half a surrogate pair has no UTF-8 form. Both must come back as the same -1.
  for (const std::u16string& name : bad) {
    std::vector<uint16_t> units(name.begin(), name.end());
    units.push_back(0);
    int odd = filedb_new_file_node(filedb_table(), 0, units.data(), FILEDB_ROOT, 0, 0, 0, 61, 1, 0, 0);
    ASSERT_GT(odd, 1);
    EXPECT_EQ(filedb_path_utf8(static_cast<unsigned>(odd), out), -1) << name.size();
  }
  EXPECT_EQ(filedb_get_file_value(1), -10);
  EXPECT_EQ(filedb_set_file_value(1, 3), -2);
  EXPECT_EQ(filedb_set_file_value(60000, 3), -1);
  EXPECT_EQ(filedb_set_file_value(static_cast<unsigned>(id), -10), 0);
  EXPECT_EQ(filedb_get_file_value(static_cast<unsigned>(id)), -10);
  // Adding 0x10000 leaves the low 16 bits alone, so the call reaches the same node. An id that
  // must be refused has to be out of range within 16 bits, like the 60000 used above.
  EXPECT_EQ(filedb_get_file_value(static_cast<unsigned>(id) + 0x10000), -10) << "ids are 16-bit";
}

TEST_F(FiledbTest, RemoveKeepsChainsAndCounts) {
  write_file(host("one/only.jpg"), "j");
  write_file(host("two/sub/a.mp3"), "a");
  write_file(host("two/file.mp3"), "f");
  ASSERT_EQ(filedb_scan_disk(), 0);
  unsigned one = static_cast<unsigned>(node_of("/one"));
  unsigned only = static_cast<unsigned>(node_of("/one/only.jpg"));
  ASSERT_EQ(filedb_node(1)->counts[FILEDB_COUNT_IMAGE], 1);
  ASSERT_EQ(filedb_remove(only), 0);
  // The removed file was the only one in its folder, so the folder's own link has to be cleared as
  // well. Its count is taken off at "one" and at the root above it.
  EXPECT_EQ(filedb_first_file(one), 0);
  EXPECT_EQ(filedb_node(one)->counts[FILEDB_COUNT_IMAGE], 0);
  EXPECT_EQ(filedb_node(1)->counts[FILEDB_COUNT_IMAGE], 0);
  EXPECT_EQ(filedb_is_dirty(), 1);
  EXPECT_EQ(filedb_remove(only), -1) << "already deleted";
  EXPECT_EQ(filedb_remove(60000), -1);
  unsigned two = static_cast<unsigned>(node_of("/two"));
  unsigned sub = static_cast<unsigned>(node_of("/two/sub"));
  unsigned a = static_cast<unsigned>(node_of("/two/sub/a.mp3"));
  ASSERT_EQ(filedb_remove(a), 0);
  ASSERT_EQ(filedb_remove(sub), 0);
  // Sub-folders and files share one sibling chain. Once "sub" is gone the next node in the chain
  // is file.mp3, and moving the folder link on to it would present a file as a folder.
  EXPECT_EQ(filedb_first_folder(two), 0) << "the next sibling is a file";
  EXPECT_EQ(child_names(two), std::vector<std::string>{"file.mp3"});
  EXPECT_EQ(filedb_node(two)->counts[FILEDB_COUNT_AUDIO], 1);
  // Counters never go below zero.
  EXPECT_EQ(filedb_add_counts(two, -5, -5, -5, -5, -5), 0);
  EXPECT_EQ(filedb_node(two)->counts[FILEDB_COUNT_AUDIO], 0);
  EXPECT_EQ(filedb_add_counts(a, 1, 0, 0, 0, 0), -1) << "not a folder";
  filedb_set_disk_space(100, 10);
  // Taking 11 from 10 returns -1 but still sets the figure to 0 instead of wrapping round to a
  // huge unsigned number.
  EXPECT_EQ(filedb_add_free_bytes(-11), -1);
  uint64_t fr;
  filedb_disk_space(nullptr, &fr);
  EXPECT_EQ(fr, 0u);
  EXPECT_EQ(filedb_disk_space(nullptr, nullptr), -1);
}

TEST_F(FiledbTest, FreeNodeFigures) {
  filedb_t tmp{};
  ASSERT_EQ(filedb_alloc(&tmp, 20, 4096), 0);
  filedb_t saved = *filedb_table();
  static const uint16_t n[] = {'n', 0};
  struct Case {
    int used, deleted, want;
  } cases[] = {{10, 7, 10}, {18, 7, 9}, {20, 0, 0}, {16, 3, 7}, {15, 3, 5}};
  for (const Case& c : cases) {
    tmp.count = 0;
    tmp.pool_used = 0;
    // The second argument marks a node as deleted from the start, so the first c.deleted nodes are
    // deleted ones and the rest are live.
    for (int i = 0; i < c.used; ++i) filedb_new_file_node(&tmp, i < c.deleted, n, 0, 0, 0, 0, 64, 1, 1, 0);
    *filedb_table() = tmp;
    EXPECT_EQ(filedb_free_nodes(), c.want) << c.used << "/" << c.deleted;
    EXPECT_EQ(filedb_has_free_nodes(), c.want > 4 ? 1 : 0);
  }
  *filedb_table() = saved;
  // A full database reuses deleted slots, preferring one whose old name is long enough.
  tmp.count = 0;
  tmp.pool_used = 0;
  static const uint16_t longer[] = {'l', 'o', 'n', 'g', 0};
  // Fills all 20 slots, so a new node can only take over a deleted one. Slot 7 has the four-letter
  // name "long", the others "n"; that difference decides which slot is chosen below.
  for (int i = 0; i < 20; ++i) filedb_new_file_node(&tmp, 0, i == 7 ? longer : n, 0, 0, 0, 0, 64, 1, 1, 0);
  tmp.nodes[3].deleted = 1;
  tmp.nodes[7].deleted = 1;
  int reuse = -1;
  static const uint16_t mid[] = {'m', 'i', 'd', 0};
  // "mid" has 3 units and fits over "long" in slot 7, which reuse = 1 reports. "huger" has 5 and
  // fits over neither old name, so the first deleted slot, 3, is given with reuse = 0 and the name
  // needs new room in the pool.
  EXPECT_EQ(filedb_free_slot(&tmp, &reuse, mid), 7);
  EXPECT_EQ(reuse, 1);
  static const uint16_t huge[] = {'h', 'u', 'g', 'e', 'r', 0};
  EXPECT_EQ(filedb_free_slot(&tmp, &reuse, huge), 3);
  EXPECT_EQ(reuse, 0);
  uint32_t used = tmp.pool_used;
  EXPECT_EQ(filedb_new_file_node(&tmp, 0, mid, 0, 0, 0, 0, 64, 1, 1, 0), 7);
  EXPECT_EQ(tmp.pool_used, used) << "the name went over the old one";
  filedb_free(&tmp);
}

// Names sort case-blind on letters only: a circled capital (a symbol, not a
// letter) keeps its own code and sorts before the small circled letters.
TEST_F(FiledbTest, NamesSortFoldingLettersOnly) {
  // If circled letters were folded, U+24B7 would become U+24D1 and sort after U+24D0. Left as it
  // is, it sorts before it, so the order of the last two names shows which rule is in use.
  for (const char* n : {"\u24D0.mp3", "\u24B7.mp3", "b.mp3", "A.mp3", "\u00E9t\u00E9.mp3", "\u00C9cole.mp3"})
    write_file(host(n), "x");
  ASSERT_EQ(filedb_scan_disk(), 0);
  EXPECT_EQ(child_names(1), (std::vector<std::string>{"A.mp3", "b.mp3", "\u00C9cole.mp3", "\u00E9t\u00E9.mp3",
                                                      "\u24B7.mp3", "\u24D0.mp3"}));
}

TEST_F(FiledbTest, ScanOfEmptyVolumeAndLargeFolder) {
  ASSERT_EQ(filedb_scan_disk(), 0);
  EXPECT_EQ(filedb_table()->count, 2);
  // 3500 files in one folder: the first 3000 in directory order, then sorted.
  fs::create_directories(host("big"));
  // Starting at 10000 gives each number five digits, so byte order and number order agree and the
  // names that are kept can be foretold.
  for (int i = 0; i < 3500; ++i) std::ofstream(host("big/f" + std::to_string(10000 + i) + ".mp3")).put('x');
  ASSERT_EQ(filedb_scan_disk(), 0);
  unsigned big = static_cast<unsigned>(node_of("/big"));
  std::vector<std::string> names = child_names(big);
  int host_files = 0;
  for (auto& e : fs::directory_iterator(host("big"))) host_files += e.is_regular_file();
  ASSERT_EQ(host_files, 3500);
  ASSERT_EQ(names.size(), 3000u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The image lists host names in byte order, so the first 3000 are f10000..f12999.
  EXPECT_EQ(names.front(), "f10000.mp3");
  EXPECT_EQ(names.back(), "f12999.mp3");
  EXPECT_EQ(filedb_node(big)->counts[FILEDB_COUNT_AUDIO], 3000);
}

TEST_F(FiledbTest, DamagedVolumeGivesStatus11AndGoesOn) {
  write_file(host("good/a.mp3"), "a");
  write_file(host("zbad/b.mp3"), "b");
  // Build the image, then damage the entry of "zbad" (start cluster 0) in place;
  // the signature stays, so the next open keeps the damaged image.
  int vol = fat_open("/dev/hda", 0);
  ASSERT_GE(vol, 0);
  fat_close(vol);
  std::string img = root_ + "/dev/hda";
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> data(1 << 20);
  // Find the short entry "ZBAD" in the root directory region and clear its cluster.
  uint64_t part = 2048 * 512ull;
  f.seekg(static_cast<std::streamoff>(part));
  char bs[512];
  f.read(bs, 512);
  uint32_t reserved = static_cast<uint8_t>(bs[14]) | static_cast<uint8_t>(bs[15]) << 8;
  uint32_t fatsz = static_cast<uint8_t>(bs[36]) | static_cast<uint8_t>(bs[37]) << 8 |
                   static_cast<uint8_t>(bs[38]) << 16;
  // The data area begins after the reserved sectors and both FATs. The root folder is looked for
  // at its very start, which is where cluster 2 lies.
  uint64_t data_off = part + (reserved + 2ull * fatsz) * 512;
  char root[4096];
  f.seekg(static_cast<std::streamoff>(data_off));
  f.read(root, sizeof root);
  bool patched = false;
  for (int i = 0; i < 128; ++i) {
    // Entries are 32 bytes, so 4096 bytes hold 128 of them. Comparing the 8-byte short name passes
    // over the long-name entries that stand before it.
    if (std::memcmp(root + 32 * i, "ZBAD~1  ", 8) == 0) {
      // FAT32 splits the start cluster into a high word at byte 20 and a low word at byte 26 of
      // the entry. Both are cleared to make it 0, which is no valid cluster for a sub-folder.
      f.seekp(static_cast<std::streamoff>(data_off + 32 * i + 20));
      f.write("\0\0", 2);
      f.seekp(static_cast<std::streamoff>(data_off + 32 * i + 26));
      f.write("\0\0", 2);
      patched = true;
    }
  }
  f.close();
  ASSERT_TRUE(patched);
  EXPECT_EQ(filedb_scan_disk(), 11);
  EXPECT_GT(node_of("/good/a.mp3"), 0) << "the scan went on";
  EXPECT_GT(node_of("/zbad"), 0);
  EXPECT_EQ(filedb_first_file(static_cast<unsigned>(node_of("/zbad"))), 0);
  // A damaged boot record: the scan fails and leaves no slot open. (Opening the
  // disk first brings the image up to date with the database file just saved.)
  fat_close(fat_open("/dev/hda", 0));
  {
    std::fstream g(img, std::ios::in | std::ios::out | std::ios::binary);
    // Bytes 510 and 511 hold the boot sector's closing signature; without it the volume does not
    // open. Unlike a damaged sub-folder, this leaves nothing to scan, so the result is -1 and not
    // 11.
    g.seekp(static_cast<std::streamoff>(part + 510));
    g.write("\0\0", 2);
  }
  EXPECT_EQ(filedb_scan_disk(), -1);
  EXPECT_EQ(plat_open_count("/mnt/hdd"), 0);
  for (int s = 0; s < HDD_SLOT_COUNT; ++s) EXPECT_EQ(hdd_slot_fd(s), 0) << s;
  // Without the raw disk the scan cannot start.
  fs::remove(img);
  // A folder of the same name keeps the image from being written anew at this path, so the raw
  // disk stays unavailable during the scan.
  fs::create_directory(img);
  EXPECT_EQ(filedb_scan_disk(), -1);
}

// A root folder the scan cannot open (its cluster word 0, or past the volume)
// is damage like any folder's: status 11, the two root nodes, and the
// database saved, so that start-up shows "Please check disk." and goes on.
TEST_F(FiledbTest, UnreadableRootGivesStatus11WithTheRootNodes) {
  write_file(host("a.mp3"), "a");
  for (uint32_t cluster : {0u, 0x0FFFFFF0u}) {
    SCOPED_TRACE(cluster);
    // Removes the file saved by the pass before, so that finding it at the end proves that this
    // scan saved it.
    fs::remove(db_file());
    int vol = fat_open("/dev/hda", 0);  // brings the image up to date
    ASSERT_GE(vol, 0);
    fat_close(vol);
    std::string img = root_ + "/dev/hda";
    {
      std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
      uint8_t word[4] = {uint8_t(cluster), uint8_t(cluster >> 8), uint8_t(cluster >> 16), uint8_t(cluster >> 24)};
      // Byte 44 of the boot sector is FAT32's root cluster field, four bytes with the low one
      // first, and the partition starts at sector 2048. The rest of the boot record stays whole,
      // so the volume opens and only its root cannot be read.
      f.seekp(static_cast<std::streamoff>(2048 * 512ull + 44));
      f.write(reinterpret_cast<const char*>(word), 4);
    }
    EXPECT_EQ(filedb_scan_disk(), 11);
    filedb_t* db = filedb_table();
    ASSERT_EQ(db->count, 2u);
    const filedb_node_t* n0 = filedb_node(0);
    const filedb_node_t* n1 = filedb_node(1);
    ASSERT_TRUE(n0 && n1);
    EXPECT_EQ(n0->type, FTYPE_FOLDER);
    // Even without a readable root the two nodes must be linked as after a normal scan, with node
    // 0 leading to node 1 and node 1 empty, since the loader refuses a file with fewer than two
    // nodes.
    EXPECT_EQ(n0->next, 1);
    EXPECT_EQ(n0->first_folder, 1);
    EXPECT_EQ(n1->prev, 0);
    EXPECT_EQ(n1->next, 0);
    EXPECT_EQ(n1->parent, 0);
    EXPECT_EQ(n1->first_file, 0);
    EXPECT_TRUE(fs::exists(db_file())) << "saved";
    // The next change of the folder rebuilds a good image.
    write_file(host("b" + std::to_string(cluster) + ".mp3"), "b");
  }
}

}  // namespace
