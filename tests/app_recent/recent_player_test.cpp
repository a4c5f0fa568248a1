// The player binary with a key script: Recent Files reached from the main
// menu on a device whose settings hold entries, a stale one dropped at
// start-up, one deleted with the soft key, the rest kept after power-off.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "tests/support/display_check.hpp"
#include "tests/support/player_run.hpp"

#include "tests/app_recent/recent_fixture.hpp"

namespace {

using player_run::json_field;
using player_run::slurp;

int run_player(const std::string& root, const std::string& script) {
  player_run::options opt;
  opt.env = {{"TZ", "UTC"}};
  return player_run::run(root, script, opt);
}

// Pixels of one colour in a rectangle of a screenshot; the panel keeps 16 bits
// a pixel, so each channel may be off by the bits it lost.
int count_colour(GdkPixbuf* pb, uint32_t rgb, int x, int y, int w, int h) {
  if (!pb) return -1;
  int n = 0;
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) {
      const uint8_t* p = gdk_pixbuf_get_pixels(pb) + size_t(j) * gdk_pixbuf_get_rowstride(pb) +
                         size_t(i) * gdk_pixbuf_get_n_channels(pb);
      n += std::abs(int(p[0]) - int(rgb >> 16 & 255)) < 8 && std::abs(int(p[1]) - int(rgb >> 8 & 255)) < 4 &&
           std::abs(int(p[2]) - int(rgb & 255)) < 8;
    }
  }
  return n;
}

struct shot_t {
  GdkPixbuf* pb;
  explicit shot_t(const std::string& path) : pb(gdk_pixbuf_new_from_file(path.c_str(), nullptr)) {}
  ~shot_t() {
    if (pb) g_object_unref(pb);
  }
};

// Reads the second settings dump of the device folder.
settings_dump_t dump_of(const std::string& root) {
  settings_dump_t d;
  std::string b = slurp(root + "/hdd/.system/__vars_env2.dump");
  if (b.size() == settings_dump_t::kBytes) d.bytes.assign(b.begin(), b.end());
  return d;
}

constexpr int kRowY = 40, kRowH = 21;

TEST(RecentPlayer, ListFromTheMenuDropsStaleEntriesDeletesAndKeepsTheRest) {
  REQUIRE_TEST_DISPLAY();
  char tmpl[] = "/tmp/recent-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/hdd/.system");
  std::filesystem::create_directories(root + "/hdd/Music");
  std::filesystem::create_directories(root + "/hdd/Docs");
  std::ofstream(root + "/hdd/Music/song.mp3") << "not really audio";
  std::ofstream(root + "/hdd/Docs/notes.txt") << "notes";

  // Oldest first: a track, a file that is gone, a text (head 9: the ring wraps).
  settings_dump_t d;
  d.set(148, 3);
  d.set(149, 9);
  d.entry(9, 0, {2, 60, 240, 0, 0, 61, 1614935250, 0}, "/Music/song.mp3");
  d.entry(9, 1, {2, 10, 100, 0, 0, 61, 1614935250, 0}, "/Music/gone.mp3");
  d.entry(9, 2, {6, 5, 10, 0, 1, 161, 1614935250, 0}, "/Docs/notes.txt");
  std::ofstream(root + "/hdd/.system/__vars_env2.dump", std::ios::binary)
      .write(reinterpret_cast<const char*>(d.bytes.data()), std::streamsize(d.bytes.size()));

  // Main menu, grid look: "Recent Files" is the fourth icon of the second row.
  const std::string script =
      "until app 5 30000\nsync\n"
      "tap down\ntap right\ntap right\ntap right\n"
      "tap select\nuntil app 9\nsync\n"
      "screenshot " + root + "/list.png\n"
      "state " + root + "/list.json\n"
      "tap f2\nsync\n"
      "screenshot " + root + "/deleted.png\n"
      "tap back\nuntil app 5\n"
      "state " + root + "/menu.json\n"
      "quit\n";
  if (std::getenv("RECENT_KEEP")) std::fprintf(stderr, "device folder %s\n", root.c_str());
  ASSERT_EQ(run_player(root, script), 0) << "the player did not power off cleanly";

  EXPECT_EQ(json_field(slurp(root + "/list.json"), "app"), 9);
  EXPECT_EQ(json_field(slurp(root + "/menu.json"), "app"), 5);

  {
    shot_t list(root + "/list.png");
    ASSERT_NE(list.pb, nullptr);
    EXPECT_GT(count_colour(list.pb, 0x8bfd01, 5, 22, 200, 16), 20) << "title row";
    for (int row = 0; row < 2; ++row)
      EXPECT_GT(count_colour(list.pb, 0xffffff, 17, kRowY + row * kRowH + 3, 292, 16), 10) << "row " << row;
    EXPECT_EQ(count_colour(list.pb, 0xffffff, 17, kRowY + 2 * kRowH + 3, 292, 16), 0)
        << "the stale entry is not listed";
    EXPECT_EQ(count_colour(list.pb, 0xfdeb01, 0, kRowY, 480, 1), 480) << "focus on the newest row";
  }
  {
    shot_t deleted(root + "/deleted.png");
    ASSERT_NE(deleted.pb, nullptr);
    EXPECT_GT(count_colour(deleted.pb, 0xffffff, 17, kRowY + 3, 292, 16), 10);
    EXPECT_EQ(count_colour(deleted.pb, 0xffffff, 17, kRowY + kRowH + 3, 292, 16), 0);
  }

  // What survives the power-off: the track alone, stored in the wrapped slots.
  settings_dump_t after = dump_of(root);
  EXPECT_EQ(after.get(148), 1);
  EXPECT_EQ(after.get(149), 9);
  EXPECT_EQ(after.path(0), "/Music/song.mp3");
  EXPECT_EQ(after.field(0, 160), 60);
  EXPECT_EQ(after.field(0, 170), 240);

  std::error_code ec;
  if (!std::getenv("RECENT_KEEP")) std::filesystem::remove_all(root, ec);
}

}  // namespace
