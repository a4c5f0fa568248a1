// The player binary driven by keys: a file and a folder deleted through the
// browser's option menu are gone from the disk folder, the disk image made
// from it passes fsck.fat, and mdir lists exactly what is left.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/disk_image.hpp"
#include "tests/support/player_run.hpp"

namespace {

std::string run_command(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(BrowserOpsInThePlayer, DeletesAFileAndAFolderAndTheImageAgrees) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !std::filesystem::exists(std::string(TEST_BINARY_DIR) + "/player"))
    GTEST_SKIP() << "needs the private X server and the player";
  char t[] = "/tmp/browser-ops-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  const std::string r = t;
  std::filesystem::create_directories(r + "/hdd/Docs/Old/Inner");
  std::ofstream(r + "/hdd/Docs/a.txt") << "first";
  std::ofstream(r + "/hdd/Docs/b.txt") << "second";
  std::ofstream(r + "/hdd/Docs/Old/c.txt") << "third";
  std::ofstream(r + "/hdd/Docs/Old/Inner/d.txt") << "fourth";

  // Menu -> Documents (fourth icon) -> Docs: [Old, a.txt, b.txt].
  // Each step waits for the view or the list it leads to.
  const std::string script = "until app 5 30000\ntap right\ntap right\ntap right\n"
                             "tap select\nuntil app 4\nuntil browser.length 1 15000\n"
                             "tap select\nuntil browser.folder_path /Docs 15000\nuntil browser.length 3 15000\n"
                             "tap down\ntap f1\nuntil browser.view 1\n"
                             "state " + r + "/menu.json\n"
                             "tap down\ntap down\ntap select\nuntil-not browser.view 1\n"
                             "state " + r + "/ask.json\n"
                             "tap left\ntap select\nuntil browser.length 2 15000\nuntil browser.view 0\n"
                             "state " + r + "/file.json\n"
                             "tap f1\nuntil browser.view 1\ntap down\ntap select\nuntil-not browser.view 1\ntap left\n"
                             "tap select\nuntil browser.length 1 30000\nuntil browser.view 0 30000\n"
                             "state " + r + "/folder.json\n"
                             "quit\n";
  ASSERT_EQ(player_run::run(r, script), 0);
  const std::string menu = player_run::slurp(r + "/menu.json"), ask = player_run::slurp(r + "/ask.json"),
                    file = player_run::slurp(r + "/file.json"), folder = player_run::slurp(r + "/folder.json");
  EXPECT_NE(menu.find("\"view\": 1"), std::string::npos) << menu;
  EXPECT_NE(ask.find("\"view\": 6"), std::string::npos) << ask;
  EXPECT_NE(file.find("\"length\": 2"), std::string::npos) << file;
  EXPECT_NE(folder.find("\"view\": 0"), std::string::npos) << folder;
  EXPECT_NE(folder.find("\"length\": 1"), std::string::npos) << folder;

  EXPECT_FALSE(std::filesystem::exists(r + "/hdd/Docs/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(r + "/hdd/Docs/Old"));
  EXPECT_TRUE(std::filesystem::exists(r + "/hdd/Docs/b.txt"));

  // A small image of what is left, checked by tools nobody here wrote.
  const std::string img = r + "/check.img", part = r + "/part.img";
  plat_disk_image_options small;
  small.volume_bytes = 40ull << 20;
  small.sectors_per_cluster = 1;
  ASSERT_EQ(plat_disk_image_build(r + "/hdd", img, small, nullptr), 0);
  int status = 0;
  run_command("dd if='" + img + "' of='" + part + "' bs=1M skip=1 conv=sparse 2>/dev/null", &status);
  const std::string fsck = run_command("fsck.fat -n '" + part + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << fsck;
  const std::string listing = run_command("MTOOLS_SKIP_CHECK=1 mdir -b -i '" + img + "@@1048576' ::/Docs 2>&1", &status);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_NE(listing.find("b.txt"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("a.txt"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Old"), std::string::npos) << listing;
  std::error_code ec;
  std::filesystem::remove_all(r, ec);
}

TEST(BrowserOpsInThePlayer, PlayListPanelFilledReorderedAndKeptInItsFile) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !std::filesystem::exists(std::string(TEST_BINARY_DIR) + "/player"))
    GTEST_SKIP() << "needs the private X server and the player";
  char t[] = "/tmp/browser-pl-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  const std::string r = t;
  std::filesystem::create_directories(r + "/hdd/Music");
  for (const char* n : {"a", "b", "c"})
    std::filesystem::copy_file(std::string(TEST_FIXTURES) + "/engine/sine1k_2s.wav", r + "/hdd/Music/" + n + ".wav");
  // Music -> the Music folder; add a.wav and b.wav from the menu; to the panel;
  // move b.wav up; delete the (now second) a.wav entry.
  // Each step waits for the view, the list or the panel it leads to.
  const std::string script = "until app 5 30000\ntap right\ntap select\nuntil app 4\nuntil-not browser.length 0\n"
                             "tap select\nuntil browser.folder_path /Music\nuntil browser.length 3\n"
                             "tap f1\nuntil browser.view 1\ntap down\ntap select\nuntil browser.pl_length 1\n"
                             "until browser.view 0\n"
                             "tap down\ntap f1\nuntil browser.view 1\ntap down\ntap select\n"
                             "until browser.pl_length 2\nuntil browser.view 0\n"
                             "tap f2\nuntil browser.view 2\nsync\n"
                             "state " + r + "/panel.json\n"
                             "tap f1\nuntil browser.view 3\ntap down\ntap select\nuntil browser.pl_focus 0\n"
                             "state " + r + "/moved.json\n"
                             "tap back\nuntil browser.view 2\ntap down\ntap f1\nuntil browser.view 3\n"
                             "tap up\ntap up\ntap select\nuntil-not browser.view 3\n"
                             "tap left\ntap select\nuntil browser.pl_length 1\nuntil browser.view 2\n"
                             "state " + r + "/deleted.json\n"
                             "quit\n";
  ASSERT_EQ(player_run::run(r, script), 0);
  const std::string panel = player_run::slurp(r + "/panel.json"), moved = player_run::slurp(r + "/moved.json"),
                    deleted = player_run::slurp(r + "/deleted.json");
  EXPECT_NE(panel.find("\"view\": 2"), std::string::npos) << panel;
  EXPECT_NE(panel.find("\"layout\": 2"), std::string::npos) << panel;
  EXPECT_NE(panel.find("\"pl_length\": 2"), std::string::npos) << panel;
  EXPECT_NE(panel.find("\"pl_focus\": 1"), std::string::npos) << "the new last entry is focused: " << panel;
  EXPECT_NE(moved.find("\"pl_focus\": 0"), std::string::npos) << moved;
  EXPECT_NE(moved.find("\"view\": 3"), std::string::npos) << "the menu stays open: " << moved;
  EXPECT_NE(deleted.find("\"pl_length\": 1"), std::string::npos) << deleted;
  EXPECT_NE(deleted.find("\"view\": 2"), std::string::npos) << deleted;
  // The play list saved at power-off holds b.wav alone; the files stay.
  for (const char* n : {"a", "b", "c"}) EXPECT_TRUE(std::filesystem::exists(r + "/hdd/Music/" + n + ".wav"));
  EXPECT_TRUE(std::filesystem::exists(r + "/hdd/.system/music.dpl")) << "the play list is saved";
  std::error_code ec;
  std::filesystem::remove_all(r, ec);
}

TEST(BrowserOpsInThePlayer, UsbHostViewCopiesAFolderTreeAndAFile) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !std::filesystem::exists(std::string(TEST_BINARY_DIR) + "/player"))
    GTEST_SKIP() << "needs the private X server and the player";
  char t[] = "/tmp/browser-usb-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  const std::string r = t;
  std::filesystem::create_directories(r + "/hdd/Target");
  std::filesystem::create_directories(r + "/usb/Album/Deep");
  std::ofstream(r + "/usb/Album/x.txt") << "one";
  std::ofstream(r + "/usb/Album/Deep/y.txt") << std::string(70000, 'y');
  std::ofstream(r + "/usb/top.txt") << "three";
  // The stick is attached; Browser (all files) -> F3 host mode -> the device
  // list; copy Album (a tree) into the disk's root; then top.txt; back leaves
  // host mode.
  const std::string script = "until app 5 30000\ndevice stick on\ntap right\ntap right\n"
                             "tap right\ntap right\ntap select\nuntil app 4\nuntil browser.folder_path /\n"
                             "tap f3\nuntil browser.view 4 60000\nuntil-not browser.usb_length 0\nsync\n"
                             "state " + r + "/list.json\n"
                             // The copy runs in the key's handler: sync waits for its end.
                             "tap f1\nuntil browser.view 5\ntap select\nuntil browser.view 4\nsync\n"
                             "state " + r + "/tree.json\n"
                             "tap down\ntap right\nuntil browser.view 5\ntap select\nuntil browser.view 4\nsync\n"
                             "tap back\nuntil browser.view 0 30000\nuntil browser.layout 0\n"
                             "state " + r + "/left.json\n"
                             "quit\n";
  ASSERT_EQ(player_run::run(r, script), 0);
  const std::string list = player_run::slurp(r + "/list.json"), tree = player_run::slurp(r + "/tree.json"),
                    left = player_run::slurp(r + "/left.json");
  EXPECT_NE(list.find("\"view\": 4"), std::string::npos) << list;
  EXPECT_NE(list.find("\"layout\": 3"), std::string::npos) << list;
  EXPECT_NE(tree.find("\"view\": 4"), std::string::npos) << "the view stays on the device list: " << tree;
  EXPECT_NE(left.find("\"layout\": 0"), std::string::npos) << left;
  EXPECT_NE(left.find("\"view\": 0"), std::string::npos) << left;
  int status = 0;
  const std::string diff = run_command("diff -r '" + r + "/usb/Album' '" + r + "/hdd/Album' 2>&1", &status);
  EXPECT_EQ(status, 0) << diff;
  EXPECT_EQ(player_run::slurp(r + "/hdd/top.txt"), "three");
  EXPECT_EQ(player_run::slurp(r + "/usb/top.txt"), "three") << "nothing is written to the device";
  std::error_code ec;
  std::filesystem::remove_all(r, ec);
}

TEST(BrowserOpsInThePlayer, FilesCopiedWhileThePlayerWasOffAreListed) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !std::filesystem::exists(std::string(TEST_BINARY_DIR) + "/player"))
    GTEST_SKIP() << "needs the private X server and the player";
  char t[] = "/tmp/browser-offline-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  const std::string r = t;
  std::filesystem::create_directories(r + "/hdd/Docs");
  std::ofstream(r + "/hdd/Docs/a.txt") << "first";
  // Menu -> Documents -> Docs, listed; the player goes off.
  auto docs = [&r](const std::string& until, const std::string& dump) {
    return "until app 5 30000\ntap right\ntap right\ntap right\ntap select\nuntil app 4\n"
           "until browser.length 1 15000\ntap select\nuntil browser.folder_path /Docs 15000\n" +
           until + "\nstate " + r + "/" + dump + "\nquit\n";
  };
  ASSERT_EQ(player_run::run(r, docs("until browser.length 1 15000", "first.json")), 0);
  ASSERT_TRUE(std::filesystem::exists(r + "/hdd/.system/R7_ENTRY.SYS")) << "the first start wrote its database";
  // A file is copied into the disk folder while the player is off.
  std::ofstream(r + "/hdd/Docs/b.txt") << "second";
  ASSERT_EQ(player_run::run(r, docs("until browser.length 2 15000", "second.json")), 0);
  const std::string second = player_run::slurp(r + "/second.json");
  EXPECT_NE(second.find("\"length\": 2"), std::string::npos) << "the new file is listed: " << second;
  std::error_code ec;
  std::filesystem::remove_all(r, ec);
}

TEST(BrowserOpsInThePlayer, CopyFromAPulledStickFailsWithAnError) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !std::filesystem::exists(std::string(TEST_BINARY_DIR) + "/player"))
    GTEST_SKIP() << "needs the private X server and the player";
  char t[] = "/tmp/browser-pulled-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  const std::string r = t;
  std::filesystem::create_directories(r + "/hdd/Target");
  std::filesystem::create_directories(r + "/usb");
  std::ofstream(r + "/usb/top.txt") << "three";
  // The device list is shown, then the stick is pulled and its file copied.
  const std::string script = "until app 5 30000\ndevice stick on\ntap right\ntap right\n"
                             "tap right\ntap right\ntap select\nuntil app 4\nuntil browser.folder_path /\n"
                             "tap f3\nuntil browser.view 4 60000\nuntil-not browser.usb_length 0\nsync\n"
                             "device stick off\n"
                             "tap f1\nuntil browser.view 5\ntap select\nuntil browser.view 8 30000\nsync\n"
                             "state " + r + "/failed.json\nscreenshot " + r + "/failed.png\n"
                             "quit\n";
  ASSERT_EQ(player_run::run(r, script), 0);
  const std::string failed = player_run::slurp(r + "/failed.json");
  EXPECT_NE(failed.find("\"view\": 8"), std::string::npos) << "the copy reports its failure: " << failed;
  EXPECT_FALSE(std::filesystem::exists(r + "/hdd/top.txt")) << "nothing came from the pulled stick";
  std::error_code ec;
  std::filesystem::remove_all(r, ec);
}

}  // namespace

namespace {

// Pixels of a screenshot's rectangle near an RGB colour.
int near_colour(GdkPixbuf* pb, uint32_t rgb, int x0, int y0, int w, int h) {
  int n = 0;
  const int rs = gdk_pixbuf_get_rowstride(pb), ch = gdk_pixbuf_get_n_channels(pb);
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const guchar* p = gdk_pixbuf_get_pixels(pb) + y * rs + x * ch;
      n += std::abs(p[0] - int(rgb >> 16 & 255)) < 12 && std::abs(p[1] - int(rgb >> 8 & 255)) < 12 &&
           std::abs(p[2] - int(rgb & 255)) < 12;
    }
  return n;
}

}  // namespace

// The option menu beside the focused folder shows its first item whole, and
// the info panel's header shows the icon of what it describes: the folder's
// for a folder, the file's own for a file.
TEST(BrowserOpsInThePlayer, TheMenuIsWholeAndTheInfoHeaderShowsTheEntrysIcon) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !std::filesystem::exists(std::string(TEST_BINARY_DIR) + "/player"))
    GTEST_SKIP() << "needs the private X server and the player";
  player_run::device_dir dev("browser-menu-e2e");
  const std::string& r = dev.root;
  std::filesystem::create_directories(r + "/hdd/Music");
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + r + "/hdd/Music/a.wav' synth 1 sine 440 2>/dev/null").c_str()),
            0);
  // Menu -> Music (second icon): [Music]; its menu; then into it: [a.wav].
  const std::string script = "until app 5 30000\ntap right\ntap select\nuntil app 4\nuntil browser.length 1\n"
                             "until-not browser.described 0\n"
                             "tap f1\nuntil browser.view 1\nsync\n"
                             "screenshot " + r + "/menu.png\n"
                             "tap back\nuntil browser.view 0\ntap select\nuntil browser.folder 2\n"
                             "until-not browser.described 0\nsync\n"
                             "screenshot " + r + "/file.png\n"
                             "state " + r + "/file.json\n"
                             "quit\n";
  ASSERT_EQ(player_run::run(r, script), 0);
  EXPECT_NE(player_run::slurp(r + "/file.json").find("\"length\": 1"), std::string::npos);
  GdkPixbuf* menu = gdk_pixbuf_new_from_file((r + "/menu.png").c_str(), nullptr);
  GdkPixbuf* file = gdk_pixbuf_new_from_file((r + "/file.png").c_str(), nullptr);
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(file, nullptr);
  // The menu at (50, 52), 125 wide: its first row's highlight (0x2c5dff)
  // from y 54 on, also the rows the focused list row shares with it (up to
  // y 61); its grey body below.
  EXPECT_GT(near_colour(menu, 0x2c5dff, 52, 54, 121, 8), 400) << "the first item's top is cut";
  EXPECT_GT(near_colour(menu, 0xdadada, 52, 72, 121, 14), 400) << "the second item on the menu's grey";
  EXPECT_EQ(near_colour(menu, 0xdadada, 176, 72, 4, 14), 0) << "the menu is 125 pixels wide";
  // The header icon at (349, 145): the folder's yellow for the folder, none
  // of it for the sound file.
  EXPECT_GT(near_colour(menu, 0xf7bf07, 349, 145, 16, 16), 10);
  EXPECT_EQ(near_colour(file, 0xf7bf07, 349, 145, 16, 16), 0) << "a folder icon for a file";
  g_object_unref(menu);
  g_object_unref(file);
}

// Clearing the music play list while the music player plays from it: the
// player takes the deletion over (it stops its song first), the browser
// waits for its report, and then has the keys again; the play list is empty,
// the player has left slot 0 and back leaves for the main menu.
TEST(BrowserOpsInThePlayer, ClearingThePlayListThePlayerPlaysFromGivesTheKeysBack) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !std::filesystem::exists(std::string(TEST_BINARY_DIR) + "/player"))
    GTEST_SKIP() << "needs the private X server and the player";
  char t[] = "/tmp/browser-clear-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  const std::string r = t;
  std::filesystem::create_directories(r + "/hdd/Music");
  for (const char* n : {"a", "b"})
    ASSERT_EQ(player_run::sh("sox -n -r 22050 -c 2 -b 16 '" + r + "/hdd/Music/" + n + ".wav' synth 20 sine 440 gain -8"),
              0);
  // Music -> the Music folder; add a.wav; to the panel; play it; back to the
  // browser (the panel again); the panel's menu down to "Delete All"; Yes.
  const std::string script = "until app 5 30000\ntap right\ntap select\nuntil app 4\nuntil-not browser.length 0\n"
                             "tap select\nuntil browser.folder_path /Music\nuntil browser.length 2\n"
                             "tap f1\nuntil browser.view 1\ntap down\ntap select\nuntil browser.pl_length 1\n"
                             "until browser.view 0\ntap f2\nuntil browser.view 2\n"
                             "tap select\nuntil app 2 30000\nuntil-not engine_state 1306 30000\n"
                             "tap back\nuntil app 4 30000\nuntil browser.view 2\n"
                             "tap f1\nuntil browser.view 3\ntap down\ntap down\ntap down\ntap down\n"
                             "until browser.menu 15\ntap select\nuntil-not browser.view 3\n"
                             "tap left\ntap select\nuntil browser.pl_length 0 30000\nuntil browser.view 2 30000\nsync\n"
                             "state " + r + "/cleared.json\n"
                             "tap back\nuntil app 5 30000\nsync\n"
                             "state " + r + "/menu.json\n"
                             "quit\n";
  ASSERT_EQ(player_run::run(r, script), 0) << "the player hung or did not power off cleanly";
  const std::string cleared = player_run::slurp(r + "/cleared.json"), menu = player_run::slurp(r + "/menu.json");
  EXPECT_EQ(player_run::json_field(cleared, "pl_length"), 0) << cleared;
  EXPECT_NE(cleared.find("\"slots\": [-1,"), std::string::npos) << "the stopped player left slot 0: " << cleared;
  EXPECT_EQ(player_run::json_field(menu, "app"), 5) << menu;
  for (const char* n : {"a", "b"}) EXPECT_TRUE(std::filesystem::exists(r + "/hdd/Music/" + n + ".wav")) << "files stay";
  std::error_code ec;
  std::filesystem::remove_all(r, ec);
}
