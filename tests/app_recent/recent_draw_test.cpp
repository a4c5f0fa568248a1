// What the Recent Files screen puts on the work image, on the private X
// server (DISPLAY); skipped without one.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <fstream>

#include "tests/support/display_check.hpp"
#include "core/app_state.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/wallpaper.hpp"
#include "tests/app_recent/recent_fixture.hpp"

namespace {

// Checks the Recent Files screen by counting exact-colour pixels in fixed rectangles of
// ui_work_pixbuf instead of comparing whole images. The two counting helpers read single pixels
// through rgb_at, and gui_ready brings the GUI up once for the whole process. The fixture fills
// the list with three entries before each test; the tests then open the screen, in some cases send
// keys, and sample the rows.
uint32_t rgb_at(GdkPixbuf* pb, int x, int y) {
  // Rows can end in padding bytes, so the step from row to row is the rowstride, not width times
  // channels.
  const uint8_t* p = gdk_pixbuf_get_pixels(pb) + size_t(y) * gdk_pixbuf_get_rowstride(pb) +
                     size_t(x) * gdk_pixbuf_get_n_channels(pb);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Pixels of one colour in a rectangle of the work image.
int count_colour(uint32_t rgb, int x, int y, int w, int h) {
  int n = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) n += rgb_at(ui_work_pixbuf, i, j) == rgb;
  return n;
}

// Pixels that differ from the screen background (black or the background image).
int count_drawn(int x, int y, int w, int h) {
  GdkPixbuf* bg = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 480, 272);
  // The reference has the work image's coordinates, so both can be compared at the same (i, j).
  osd_fill_background(0, 0, 480, 272, bg, 0, 0);
  int n = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) n += rgb_at(ui_work_pixbuf, i, j) != rgb_at(bg, i, j);
  g_object_unref(bg);
  return n;
}

bool gui_ready() {
  // -1 means not tried, 0 failed, 1 ready. It becomes 0 before the attempt, so a failure is
  // remembered and later tests skip without trying again.
  static int state = -1;
  if (state >= 0) return state == 1;
  state = 0;
  if (!std::getenv("DISPLAY")) return false;
  // Static, so the address given to font_use_image stays valid after this function returns.
  static font_image_t image;
  std::ifstream in(std::string(TEST_BINARY_DIR) + "/generated/screen/mrfont.img", std::ios::binary);
  in.read(reinterpret_cast<char*>(&image), sizeof image);
  // A short read sets the stream's fail bit, so a truncated font file counts as not ready, just
  // like a missing one.
  if (!in) return false;
  font_use_image(&image);
  gui_init();
  main_window_show();
  state = 1;
  return true;
}

constexpr uint32_t kWhite = 0xffffff, kFocusLine = 0xfdeb01, kTitle = 0x8bfd01;
constexpr int kRowY = 40, kRowH = 21;

class RecentDraw : public RecentTest {
 protected:
  void SetUp() override {
    // Comes before the skips because googletest runs TearDown even for a skipped test.
    RecentTest::SetUp();
    REQUIRE_TEST_DISPLAY();
    if (!gui_ready()) GTEST_SKIP() << "needs the private X server (DISPLAY)";
    load(settings_dump_t{});
    recent_add(6, 1, 9, 0, 1, 161, 0, "/Docs/t.txt", 0);
    // The radio entry sits between two files, so it is row 1 whichever end of the list is shown
    // first.
    recent_add(7, 89100, 0, 0, 0, 0, 0, "", 0);
    recent_add(2, 3, 9, 0, 2, 61, 0, "/Music/a.mp3", 0);
    app_slot_set(SLOT_BACKGROUND, -1);
    recent_open(2);
  }
  void TearDown() override {
    recent_open(2);
    RecentTest::TearDown();
  }
  // Row 3, the first free one, starts at 40 + 3 * 21 = 103.
  int row_y(int row) const { return kRowY + row * kRowH; }
};

TEST_F(RecentDraw, RowsTitleAndFocusLines) {
  recent_open(1);
  EXPECT_EQ(osd_image_bg(), 1);
  EXPECT_GT(count_colour(kTitle, 5, 22, 200, 16), 20) << "the title row's text";
  for (int row = 0; row < 3; ++row) {
    EXPECT_GT(count_colour(kWhite, 17, row_y(row) + 3, 292, 16), 10) << "name of row " << row;
    EXPECT_GT(count_colour(kWhite, 320, row_y(row) + 3, 90, 16), 10) << "date of row " << row;
  }
  EXPECT_GT(count_colour(kWhite, 437, row_y(0) + 3, 43, 16), 5) << "percentage of a file";
  EXPECT_EQ(count_colour(kWhite, 437, row_y(1) + 3, 43, 16), 0) << "a radio entry shows no percentage";
  EXPECT_GT(count_drawn(411, row_y(0) + 3, 25, 16), 10) << "source mark of a file";
  EXPECT_EQ(count_drawn(411, row_y(1) + 3, 25, 16), 0) << "no source mark for the radio";
  EXPECT_EQ(count_drawn(0, row_y(3), 480, 252 - row_y(3)), 0) << "nothing below the last row";

  // The focus lines frame the focused row and follow the focus.
  EXPECT_EQ(count_colour(kFocusLine, 0, row_y(0), 480, 1), 480);
  // The bottom line of row 0 is y = 60, directly above row 1's top line at 61.
  EXPECT_EQ(count_colour(kFocusLine, 0, row_y(0) + kRowH - 1, 480, 1), 480);
  recent_key_handler(6);
  EXPECT_EQ(count_colour(kFocusLine, 0, row_y(0), 480, 1), 0);
  EXPECT_EQ(count_colour(kFocusLine, 0, row_y(1), 480, 1), 480);
}

TEST_F(RecentDraw, DeletingRedrawsTheRows) {
  recent_open(1);
  recent_key_handler(5);  // the last row
  recent_key_handler(8);
  EXPECT_EQ(count_drawn(0, row_y(2), 480, 252 - row_y(2)), 0) << "the deleted row is gone";
  EXPECT_EQ(count_colour(kFocusLine, 0, row_y(1), 480, 1), 480) << "the focus moved up to the new last row";
  recent_key_handler(9);
  // Covers y = 40 to 102, all three former rows.
  EXPECT_EQ(count_colour(kWhite, 0, row_y(0), 480, 3 * kRowH), 0) << "delete all leaves an empty list";
}

TEST_F(RecentDraw, NoBackgroundImageWhileALivePictureIsBehind) {
  // The stand-ins report a DMB TV picture with a signal and a movie playing.
  for (int player : {APP_DMB, APP_MOVIE}) {
    app_slot_set(SLOT_BACKGROUND, player);
    recent_open(2);
    recent_open(1);
    EXPECT_EQ(osd_image_bg(), 0) << "player " << player;
    // Over 4800 of the 9600 pixels must be black, which leaves room for the title text.
    EXPECT_GT(count_colour(0x000000, 0, 20, 480, 20), 480 * 20 / 2) << "the title row is a black fill";
  }
  app_slot_set(SLOT_BACKGROUND, -1);
  recent_open(11);
  EXPECT_EQ(osd_image_bg(), 1);
}

}  // namespace
