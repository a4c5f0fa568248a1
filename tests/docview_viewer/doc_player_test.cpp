// The player with a key script: a page-image document opened from the file
// browser, zoomed, scrolled, bookmarked, the bars hidden and shown, and left
// with Back (first back to zoom level 0, then to the browser).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include "tests/support/display_check.hpp"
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

// A device folder (made from the mkdtemp template) whose disk holds the
// three-page document as /Docs/book.pvx; empty when it could not be made.
std::string book_device(char* tmpl) {
  if (!mkdtemp(tmpl)) return "";
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/hdd/.system");
  std::filesystem::create_directories(root + "/hdd/Docs");
  std::filesystem::copy_file(std::string(TEST_FIXTURES) + "/docview/text.pvx", root + "/hdd/Docs/book.pvx");
  return root;
}

TEST(DocPlayer, OpenZoomScrollBookmarkAndBack) {
  REQUIRE_TEST_DISPLAY();
  char tmpl[] = "/tmp/docview-e2e-XXXXXX";
  const std::string root = book_device(tmpl);
  ASSERT_FALSE(root.empty());

  auto shot = [&](const std::string& n) { return "screenshot " + root + "/" + n + ".png\nstate " + root + "/" + n + ".json\n"; };
  // Each step waits for what it stands for; sync lets the panel catch up.
  const std::string script = "until app 5 30000\ntap right\ntap right\ntap right\n"
                             "tap select\nuntil app 4\nuntil browser.length 1 5000\ntap select\n"
                             "until browser.folder_path /Docs 5000\nuntil browser.length 1 5000\n"
                             "tap select\nuntil app 15\nuntil docview.shown 1\nuntil docview.page_count 3\nsync\n" +
                             shot("open") + "tap select\nuntil docview.level 1\nsync\n" + shot("zoom") +
                             "tap down\nsync\n" + shot("down") + "tap f3\nuntil docview.bars 0\nsync\n" +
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

// The page lives in the framebuffer only: wherever the main window is
// repainted from its own image (the area under a closing message box, the
// window moved to the middle of a TV picture), the viewer draws the page
// again, so no blank page or blank box-sized hole stays. On the panel and on
// the TV output, and back on the panel.
TEST(DocPlayer, ThePageComesBackWhereverTheWindowWasRepainted) {
  REQUIRE_TEST_DISPLAY();
  char tmpl[] = "/tmp/docview-repaint-XXXXXX";
  const std::string root = book_device(tmpl);
  ASSERT_FALSE(root.empty());
  auto shot = [&](const std::string& n) { return "sync\nscreenshot " + root + "/" + n + ".png\nstate " + root + "/" + n + ".json\n"; };
  // Each closed box (and each screen-size change) is followed by one redraw.
  // The window's own repaint on entering is done (sync) before the page is
  // turned: on a busy machine it could land after the turn's drawing.
  const std::string script = "until app 5 30000\ntap right\ntap right\ntap right\n"
                             "tap select\nuntil app 4\nuntil browser.length 1 5000\ntap select\n"
                             "until browser.folder_path /Docs 5000\nuntil browser.length 1 5000\n"
                             "tap select\nuntil app 15\nuntil docview.shown 1\nuntil docview.page_count 3\n"
                             "sync\ntap right\nuntil docview.page 2\n" + shot("page") +
                             "tap f1\nuntil docview.message 1\n" + shot("boxed") +
                             "until docview.message 0\nuntil docview.redraws 1\n" + shot("closed") +
                             "device av on\nuntil docview.view.0 640\nuntil docview.redraws 2\n" + shot("tv") +
                             "tap f1\nuntil docview.message 1\n" + shot("tv_boxed") +
                             "until docview.message 0\nuntil docview.redraws 3\n" + shot("tv_closed") +
                             "device av off\nuntil docview.view.0 480\nuntil docview.redraws 4\n" + shot("panel") +
                             "tap back\nuntil app 4\nquit\n";
  player_run::options opt;
  opt.timeout_s = 180;
  ASSERT_EQ(player_run::run(root, script, opt), 0) << "the player did not power off cleanly";

  // The box (254 x 84) stands in the middle of the screen.
  const int bx = (480 - 254) / 2, by = (272 - 84) / 2;
  const int page_box = count_colour(root + "/page.png", 0xffffff, bx - 1, by, 256, 84);
  ASSERT_GT(page_box, 256 * 84 / 2) << "the page is paper where the box will stand";
  EXPECT_EQ(json_field(viewer(slurp(root + "/boxed.json")), "message"), 1);
  EXPECT_LT(count_colour(root + "/boxed.png", 0xffffff, bx + 2, by + 2, 250, 80), page_box / 2) << "the box is up";
  EXPECT_GT(count_colour(root + "/boxed.png", 0xffffff, 0, 40, 480, 40), 8000) << "the page around the box";
  EXPECT_EQ(json_field(viewer(slurp(root + "/closed.json")), "page"), 2);
  EXPECT_EQ(count_colour(root + "/closed.png", 0xffffff, bx - 1, by, 256, 84), page_box) << "the page under the box";

  const std::string tv = slurp(root + "/tv.json");
  auto view_w = [](const std::string& json) {
    const auto at = json.find("\"view\": [");
    return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + 9);
  };
  ASSERT_EQ(view_w(viewer(tv)), 640) << tv;
  const screenshot::image tv_png(root + "/tv.png");
  ASSERT_NE(tv_png.pb, nullptr);
  const int tv_h = gdk_pixbuf_get_height(tv_png.pb);
  const int tx = (640 - 254) / 2, ty = (tv_h - 84) / 2;
  const int tv_box = count_colour(root + "/tv.png", 0xffffff, tx - 1, ty, 256, 84);
  EXPECT_GT(tv_box, 256 * 84 / 2) << "the page fills the middle of the TV picture";
  EXPECT_LT(count_colour(root + "/tv_boxed.png", 0xffffff, tx + 2, ty + 2, 250, 80), tv_box / 2) << "the box is up";
  EXPECT_EQ(count_colour(root + "/tv_closed.png", 0xffffff, tx - 1, ty, 256, 84), tv_box) << "the page under the box";
  EXPECT_EQ(view_w(viewer(slurp(root + "/panel.json"))), 480);
  EXPECT_GT(count_colour(root + "/panel.png", 0xffffff, bx - 1, by, 256, 84), 256 * 84 / 2) << "the page on the panel again";

  std::error_code ec;
  if (!HasFailure()) std::filesystem::remove_all(root, ec);
}

// Damaged documents opened from the browser: the viewer shows its empty
// screen (the bars, no page, no busy icon, no message) and Back returns to
// the browser.
TEST(DocPlayer, ADamagedDocumentShowsTheEmptyScreenAndBackLeaves) {
  REQUIRE_TEST_DISPLAY();
  char tmpl[] = "/tmp/docview-damaged-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl, docs = root + "/hdd/Docs/";
  std::filesystem::create_directories(root + "/hdd/.system");
  std::filesystem::create_directories(docs);
  const std::string whole = slurp(std::string(TEST_FIXTURES) + "/docview/text.pvx");
  ASSERT_GT(whole.size(), 1000u);
  std::string flipped = whole;
  for (size_t i = 0; i < flipped.size(); i += 7) flipped[i] = char(flipped[i] ^ (1 << (i % 8)));
  std::string noise(4096, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
  // In the browser's order (by name).
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a_empty.pvx", ""},
      {"b_hundred.pvx", whole.substr(0, 100)},
      {"c_truncated.pvx", whole.substr(0, whole.size() / 2)},
      {"d_flipped.pvx", flipped},
      {"e_random.pvx", noise},
  };
  for (const auto& f : files) std::ofstream(docs + f.first, std::ios::binary) << f.second;

  std::string script = "until app 5 30000\ntap right\ntap right\ntap right\n"
                       "tap select\nuntil app 4\nuntil browser.length 1 5000\ntap select\n"
                       "until browser.folder_path /Docs 5000\nuntil browser.length 5 5000\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string n = root + "/" + std::to_string(i);
    if (i > 0) script += "tap down\nuntil browser.focus " + std::to_string(i) + " 5000\n";
    script += "tap select\nuntil app 15\nuntil docview.loaded 1\nsync\nscreenshot " + n + ".png\nstate " + n +
              ".json\ntap back\nuntil app 4\nsync\nstate " + n + "_back.json\n";
  }
  script += "quit\n";
  ASSERT_EQ(player_run::run(root, script), 0) << "the player did not power off cleanly";

  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    const std::string n = root + "/" + std::to_string(i), json = slurp(n + ".json");
    EXPECT_EQ(json_field(json, "app"), 15);
    EXPECT_LE(json_field(viewer(json), "page_count"), 0);
    EXPECT_EQ(json_field(json, "box_state"), 0) << "no message";
    // The busy icon (18x28, centred) is gone; the status bar is drawn.
    EXPECT_EQ(count_colour(n + ".png", 0x000000, 231, 122, 18, 28), 18 * 28);
    EXPECT_LT(count_colour(n + ".png", 0x000000, 0, 0, 480, 20), 480 * 20 - 500);
    EXPECT_EQ(json_field(slurp(n + "_back.json"), "app"), 4) << "Back returns to the browser";
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// Recent Files resumes a document at its stored page, in cartoon mode too.
TEST(DocPlayer, RecentFilesResumesAtTheStoredPage) {
  REQUIRE_TEST_DISPLAY();
  char tmpl[] = "/tmp/docview-recent-XXXXXX";
  const std::string root = book_device(tmpl);
  ASSERT_FALSE(root.empty());
  recent_entry::store(root, {15, (1 << 28) | 3, 3, 0, 1, 161, 1614935250, 0}, "/Docs/book.pvx");
  const std::string script = recent_entry::keys_to_resume(15) +
                             "until docview.page_count 3\n"
                             "state " + root + "/resumed.json\n"
                             "tap select\nsync\n"
                             "state " + root + "/select.json\n"
                             "tap back\nuntil app 4\n"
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

// The font device's 16-pixel glyphs, as the player draws them.
struct glyphs16 {
  std::vector<uint8_t> image;
  glyphs16() {
    std::ifstream in(std::string(TEST_BINARY_DIR) + "/generated/screen/mrfont.img", std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  bool ok() const { return image.size() >= 65536u * 33u; }
  int width(char c) const { return image[65536u * 32u + uint8_t(c)]; }
  int width(const std::string& t) const {
    int w = 0;
    for (char c : t) w += width(c);
    return w;
  }
  // Column-major, bit 0 at the top; rows 8..15 in the glyph's second half.
  bool bit(char c, int col, int row) const {
    const uint8_t* g = &image[size_t(uint8_t(c)) * 32u];
    return row < 8 ? (g[col] >> row & 1) : (g[16 + col] >> (row - 8) & 1);
  }
};

// A text drawn at (x, 22) of the screenshot is whole and readable: every pixel
// of its glyphs is white, and every pixel of its cells beside a glyph pixel
// (left, right, above, below) is the dark outline, whatever the page shows.
void expect_whole_and_outlined(const screenshot::image& shot, const glyphs16& font, const std::string& text, int x,
                               const std::string& where) {
  constexpr int y = 22;
  const int w = font.width(text);
  ASSERT_LE(x + w, 480) << where << ": \"" << text << "\" runs past the panel";
  int missing = 0, bright_edge = 0, edges = 0, cx = x;
  for (char c : text) {
    const int cw = std::min(font.width(c), 16);
    auto glyph = [&](int col, int row) { return col >= 0 && col < cw && row >= 0 && row < 16 && font.bit(c, col, row); };
    for (int col = 0; col < cw; ++col)
      for (int row = 0; row < 16; ++row) {
        const uint8_t* p = shot.at(cx + col, y + row);
        if (glyph(col, row)) {
          missing += !(p[0] > 240 && p[1] > 240 && p[2] > 240);
        } else if (glyph(col - 1, row) || glyph(col + 1, row) || glyph(col, row - 1) || glyph(col, row + 1)) {
          ++edges;
          bright_edge += p[0] > 100 || p[1] > 100 || p[2] > 100;
        }
      }
    cx += font.width(c);
  }
  EXPECT_EQ(missing, 0) << where << ": pixels of \"" << text << "\" not drawn white";
  EXPECT_GT(edges, 0) << where;
  EXPECT_EQ(bright_edge, 0) << where << ": bright pixels beside \"" << text << "\" (no outline)";
}

// The file name, the zoom and the page counter over a white page: each is
// drawn whole, white with a dark outline, inside the panel (the counter ends two
// pixels before its right edge, the zoom text 12 pixels before the counter).
// The third page of the document is 400 points wide against 612 for the
// others, and the default fit mode (fit width) makes it 120 % on turning to
// it, so that it fills the panel's width as the first page does at 78 %.
TEST(DocPlayer, NameZoomAndCounterAreWholeAndOutlinedOnEveryPage) {
  REQUIRE_TEST_DISPLAY();
  const glyphs16 font;
  ASSERT_TRUE(font.ok()) << "the built font image";
  char tmpl[] = "/tmp/docview-osd-XXXXXX";
  const std::string root = book_device(tmpl);
  ASSERT_FALSE(root.empty());
  auto shot = [&](const std::string& n) { return "sync\nscreenshot " + root + "/" + n + ".png\nstate " + root + "/" + n + ".json\n"; };
  const std::string script = "until app 5 30000\ntap right\ntap right\ntap right\ntap select\nuntil app 4\n"
                             "until browser.length 1 5000\ntap select\nuntil browser.folder_path /Docs 5000\nuntil browser.length 1 5000\n"
                             "tap select\nuntil app 15\nuntil docview.page_count 3\n" +
                             shot("page1") + "tap right\nuntil docview.page 2\ntap right\nuntil docview.page 3\n" +
                             shot("page3") + "quit\n";
  ASSERT_EQ(player_run::run(root, script), 0) << "the player did not power off cleanly";

  struct page_case {
    const char* name;
    int page, zoom, image_width;
    const char* counter;
  } cases[] = {{"page1", 1, 78, 477, "1/3"}, {"page3", 3, 120, 480, "3/3"}};
  for (const auto& c : cases) {
    const std::string json = slurp(root + "/" + c.name + ".json");
    const std::string v = viewer(json);
    ASSERT_EQ(json_field(v, "page"), c.page) << json;
    EXPECT_EQ(json_field(v, "zoom"), c.zoom) << v;
    EXPECT_EQ(json_field(v, "level"), 0) << v;
    EXPECT_NE(v.find("\"image\": [" + std::to_string(c.image_width) + ", "), std::string::npos) << v;
    const screenshot::image png(root + "/" + c.name + ".png");
    ASSERT_NE(png.pb, nullptr) << c.name;
    const std::string zoom = std::to_string(c.zoom) + "%";
    const int w1 = font.width(c.counter) + 2, w2 = font.width(zoom) + 12;
    expect_whole_and_outlined(png, font, c.counter, 480 - w1, c.name);
    expect_whole_and_outlined(png, font, zoom, 480 - w1 - w2, c.name);
    expect_whole_and_outlined(png, font, "book.pvx", 0, c.name);
    // The page itself is white paper below the texts' row.
    EXPECT_GT(count_colour(root + "/" + c.name + ".png", 0xffffff, 0, 40, 480, 60), 480 * 60 / 2) << c.name;
  }
  std::error_code ec;
  if (!std::getenv("DOCVIEW_KEEP")) std::filesystem::remove_all(root, ec);
}

}  // namespace
