// The player with a key script: a page-image document opened from the file
// browser, zoomed, scrolled, bookmarked, the bars hidden and shown, and left
// with Back (first back to zoom level 0, then to the browser).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/recent_entry.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/screenshot_colour.hpp"

namespace {

using player_run::json_field;
using player_run::slurp;
using screenshot::count_colour;


std::string viewer(const std::string& json) {
  const auto at = json.find("\"docview\": ");
  return at == std::string::npos ? std::string() : json.substr(at);
}

TEST(DocPlayer, OpenZoomScrollBookmarkAndBack) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the private X server (DISPLAY)";
  char tmpl[] = "/tmp/docview-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/hdd/.system");
  std::filesystem::create_directories(root + "/hdd/Docs");
  std::filesystem::copy_file(std::string(TEST_FIXTURES) + "/docview/text.pvx", root + "/hdd/Docs/book.pvx");

  auto shot = [&](const std::string& n) { return "screenshot " + root + "/" + n + ".png\nstate " + root + "/" + n + ".json\n"; };
  // Each step waits for what it stands for; sync lets the panel catch up.
  const std::string script = "until app 5 30000\ntap right\nwait 200\ntap right\nwait 200\ntap right\nwait 200\n"
                             "tap select\nuntil app 4\nwait 1000\ntap select\nwait 1000\n"
                             "tap select\nuntil app 15\nuntil docview.shown 1\nuntil docview.page_count 3\nsync\n" +
                             shot("open") + "tap select\nuntil docview.level 1\nsync\n" + shot("zoom") +
                             "tap down\nwait 800\nsync\n" + shot("down") + "tap f3\nuntil docview.bars 0\nsync\n" +
                             shot("hidden") + "tap f3\nuntil-not docview.bars 0\n" +
                             "tap f1\nuntil docview.message 1\nsync\n" + shot("message") +
                             "tap select\nuntil docview.message 0\n" + "tap back\nuntil docview.level 0\nsync\n" +
                             shot("level0") + "tap back\nuntil app 4\nsync\n" + shot("back") + "quit\n";
  if (std::getenv("DOCVIEW_KEEP")) std::fprintf(stderr, "device folder %s\n", root.c_str());
  ASSERT_EQ(player_run::run(root, script), 0) << "the player did not power off cleanly";

  const std::string open = viewer(slurp(root + "/open.json"));
  EXPECT_EQ(json_field(slurp(root + "/open.json"), "app"), 15);
  EXPECT_EQ(json_field(open, "page"), 1);
  EXPECT_EQ(json_field(open, "page_count"), 3);
  EXPECT_EQ(json_field(open, "level"), 0);
  // The page is white paper with dark text below the status bar.
  EXPECT_GT(count_colour(root + "/open.png", 0xffffff, 0, 40, 480, 200), 60000);

  const std::string zoom = viewer(slurp(root + "/zoom.json"));
  EXPECT_EQ(json_field(zoom, "level"), 1);
  EXPECT_GT(json_field(zoom, "zoom"), json_field(open, "zoom"));
  EXPECT_GT(json_field(viewer(slurp(root + "/down.json")), "scroll_y"), json_field(zoom, "scroll_y"));
  EXPECT_EQ(json_field(viewer(slurp(root + "/hidden.json")), "bars"), 0);
  // Bars hidden: the page reaches the top row of the panel.
  EXPECT_GT(count_colour(root + "/hidden.png", 0xffffff, 0, 0, 480, 20), 3000);
  EXPECT_EQ(json_field(viewer(slurp(root + "/message.json")), "message"), 1);
  EXPECT_GT(count_colour(root + "/message.png", 0xffffff, 0, 40, 480, 40), 8000) << "the page stays under the box";
  EXPECT_EQ(json_field(slurp(root + "/level0.json"), "app"), 15) << "Back from a zoom level stays";
  EXPECT_EQ(json_field(viewer(slurp(root + "/level0.json")), "level"), 0);
  EXPECT_EQ(json_field(slurp(root + "/back.json"), "app"), 4) << "Back at level 0 returns to the browser";
  EXPECT_EQ(json_field(viewer(slurp(root + "/back.json")), "shown"), 0);

  // The bookmark (page 1) is in the text play list saved at power-off.
  const std::string dpl = slurp(root + "/hdd/.system/txt.dpl");
  const std::string name = "/Docs/book.pvx";
  const auto at = dpl.rfind(name);
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(dpl.size(), at + name.size() + 4);
  EXPECT_EQ(uint8_t(dpl[at + name.size()]), 1);

  std::error_code ec;
  if (!std::getenv("DOCVIEW_KEEP")) std::filesystem::remove_all(root, ec);
}

// Recent Files resumes a document at its stored page, in cartoon mode too.
TEST(DocPlayer, RecentFilesResumesAtTheStoredPage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the private X server (DISPLAY)";
  char tmpl[] = "/tmp/docview-recent-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/hdd/.system");
  std::filesystem::create_directories(root + "/hdd/Docs");
  std::filesystem::copy_file(std::string(TEST_FIXTURES) + "/docview/text.pvx", root + "/hdd/Docs/book.pvx");
  recent_entry::store(root, {15, (1 << 28) | 3, 3, 0, 1, 161, 1614935250, 0}, "/Docs/book.pvx");
  const std::string script = recent_entry::keys_to_resume(2500) +
                             "state " + root + "/resumed.json\n"
                             "tap select\nwait 500\n"
                             "state " + root + "/select.json\n"
                             "tap back\nwait 1200\n"
                             "state " + root + "/back.json\n"
                             "quit\n";
  ASSERT_EQ(recent_entry::run(root, script), 0);
  const std::string resumed = slurp(root + "/resumed.json");
  EXPECT_EQ(json_field(resumed, "app"), 15);
  EXPECT_EQ(json_field(viewer(resumed), "page"), 3);
  EXPECT_EQ(json_field(viewer(resumed), "cartoon"), 1);
  EXPECT_EQ(json_field(viewer(slurp(root + "/select.json")), "level"), 0) << "no zoom levels in cartoon mode";
  EXPECT_EQ(json_field(slurp(root + "/back.json"), "app"), 4);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
