// Both looks and both layouts drawn into the work image on the private X
// server, checked at the positions the layout gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/display_check.hpp"
#include "apps/common/app_module.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "core/env_store.hpp"
#include "core/key.hpp"
#include "menu_gui.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"
#include "screen/ui_text_data.hpp"

namespace {

struct rgb_t {
  int r, g, b;
  bool operator==(const rgb_t& o) const { return r == o.r && g == o.g && b == o.b; }
};

rgb_t at(int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(ui_work_pixbuf) + size_t(y) * gdk_pixbuf_get_rowstride(ui_work_pixbuf) +
                    size_t(x) * gdk_pixbuf_get_n_channels(ui_work_pixbuf);
  return {p[0], p[1], p[2]};
}

// Pixels of one colour in a rectangle of the work image.
int count(int x, int y, int w, int h, rgb_t c) {
  int n = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) n += at(i, j) == c;
  return n;
}

int lit(int x, int y, int w, int h) {
  int n = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) n += !(at(i, j) == rgb_t{0, 0, 0});
  return n;
}

void save(const char* name) {
  std::string path = std::string(TEST_BINARY_DIR) + "/mainmenu_" + name + ".png";
  gdk_pixbuf_save(ui_work_pixbuf, path.c_str(), "png", nullptr, nullptr);
}

class MenuDrawn : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DISPLAY();
    if (!menu_gui_ready()) GTEST_SKIP() << "needs the private X server (DISPLAY)";
    mainmenu_init();
    mainmenu_set_layout(1);
    mainmenu_state.page = 0;
    env_set(ENV_MENU_STYLE, 0);
    env_set(ENV_WALLPAPER, 0);
  }
  void TearDown() override {
    env_set(ENV_MENU_STYLE, 0);
    mainmenu_set_layout(1);
  }
};

constexpr rgb_t kName{0x99, 0x99, 0x99};
constexpr rgb_t kNameSelected{0x10, 0x10, 0x10};
constexpr rgb_t kFrame{0x74, 0xf1, 0x01};
constexpr rgb_t kStripName{0xcc, 0xcc, 0xcc};
constexpr rgb_t kArrow{0xe8, 0xee, 0xf8};

}  // namespace

TEST_F(MenuDrawn, IconsIconsAndNamesAtTheGridPositions) {
  struct grid_case {
    int full, page, columns, pitch, count;
  };
  const grid_case cases[] = {
      {1, 0, 5, 92, 10}, {1, 1, 5, 92, 9}, {1, 2, 5, 92, 6},
      {0, 0, 4, 115, 8}, {0, 1, 4, 115, 8}, {0, 2, 4, 115, 5},
  };
  for (const auto& c : cases) {
    mainmenu_set_layout(c.full);
    mainmenu_state.page = int8_t(c.page);
    mainmenu_state.selected[c.page] = 1;
    mainmenu_open(0);
    save(("grid_" + std::to_string(c.full) + "_" + std::to_string(c.page)).c_str());
    for (int p = 0; p < 10; ++p) {
      int r = p / c.columns, col = p % c.columns;
      if (r > 1) break;
      int ix = 10 + c.pitch * col + (c.pitch - 64) / 2, iy = 43 + 105 * r;
      int nx = 10 + c.pitch * col + (c.pitch - 92) / 2, ny = 107 + 106 * r;
      std::string what = std::to_string(c.full) + "/" + std::to_string(c.page) + "/" + std::to_string(p);
      if (p < c.count) {
        // The tile fills the icon's square; its corners stay background.
        EXPECT_GT(lit(ix + 8, iy + 8, 48, 48), 48 * 48 * 9 / 10) << what;
        EXPECT_EQ(lit(ix, iy, 1, 1), 0) << what;
        EXPECT_EQ(lit(ix - 4, iy, 3, 64), 0) << what;
        if (p == 1) {
          EXPECT_GT(count(nx, ny, 92, 16, kNameSelected), 10) << what;
          EXPECT_EQ(count(nx, ny, 92, 16, kName), 0) << what;
          EXPECT_GT(lit(nx + 2, ny, 88, 16), 88 * 16 / 2) << what;  // the highlight under it
        } else {
          EXPECT_GT(count(nx, ny, 92, 16, kName), 10) << what;
          EXPECT_EQ(count(nx, ny, 92, 16, kNameSelected), 0) << what;
        }
      } else {
        EXPECT_EQ(lit(ix, iy, 64, 64), 0) << what << " is beyond the page";
        EXPECT_EQ(lit(nx, ny, 92, 16), 0) << what << " is beyond the page";
      }
    }
  }
}

TEST_F(MenuDrawn, MovingRedrawsOnlyTheTwoNameCells) {
  mainmenu_state.selected[0] = 4;
  mainmenu_open(0);
  EXPECT_GT(count(10 + 92 * 4, 107, 92, 16, kNameSelected), 10);
  mainmenu_key_handler(KEY_RIGHT);  // Browser -> DMB on the second row
  EXPECT_EQ(count(10 + 92 * 4, 107, 92, 16, kNameSelected), 0);
  EXPECT_GT(count(10 + 92 * 4, 107, 92, 16, kName), 10);
  EXPECT_GT(count(10, 213, 92, 16, kNameSelected), 10);
  save("grid_moved");
}

TEST_F(MenuDrawn, StripLookFrameNameAndArrows) {
  env_set(ENV_MENU_STYLE, 1);
  mainmenu_state.selected[0] = 2;
  mainmenu_state.first_visible[0] = 0;
  mainmenu_open(0);
  save("strip_first");
  EXPECT_EQ(ui_screen.softkey_visible, 0);
  // The frame of the selected third cell, none on the others.
  const int x2 = 100 + 48 * 2;
  EXPECT_EQ(count(x2, 216, 40, 1, kFrame), 40);
  EXPECT_EQ(count(x2, 255, 40, 1, kFrame), 40);
  EXPECT_EQ(count(100, 216, 40, 1, kFrame), 0);
  // Small icons in the six cells.
  for (int i = 0; i < 6; ++i) EXPECT_GT(lit(100 + 48 * i + 8, 224, 24, 24), 24 * 24 * 9 / 10) << i;
  // The English name centred under the selected cell, in the small font.
  int name_px = count(0, 259, 480, 10, kStripName);
  EXPECT_GT(name_px, 10);
  int left = 480, right = 0;
  for (int y = 259; y < 269; ++y)
    for (int x = 0; x < 480; ++x)
      if (at(x, y) == kStripName) left = std::min(left, x), right = std::max(right, x);
  EXPECT_NEAR((left + right) / 2.0, x2 + 20, 3.0);
  // More than six items from the first: the right arrow only.
  EXPECT_GT(count(388, 228, 9, 15, kArrow), 10);
  EXPECT_EQ(count(83, 228, 9, 15, kArrow), 0);
  // Moving past the sixth cell scrolls: both arrows, the frame on the last cell.
  for (int i = 0; i < 4; ++i) mainmenu_key_handler(KEY_RIGHT);
  EXPECT_EQ(mainmenu_state.first_visible[0], 1);
  EXPECT_EQ(count(100 + 48 * 5, 216, 40, 1, kFrame), 40);
  EXPECT_GT(count(83, 228, 9, 15, kArrow), 10);
  EXPECT_GT(count(388, 228, 9, 15, kArrow), 10);
  save("strip_scrolled");
  // On the Record page of six items nothing is hidden: no arrows.
  mainmenu_state.page = 2;
  mainmenu_state.selected[2] = 0;
  mainmenu_state.first_visible[2] = 0;
  mainmenu_draw();
  EXPECT_EQ(count(83, 228, 9, 15, kArrow), 0);
  EXPECT_EQ(count(388, 228, 9, 15, kArrow), 0);
}

TEST_F(MenuDrawn, EveryIconIsItsOwn) {
  // Distinct pictures: no two large icons of a page are the same image.
  const int items[3] = {10, 9, 6};
  for (int page = 0; page < 3; ++page)
    for (int a = 0; a < items[page]; ++a) {
      GdkPixbuf* ia = mainmenu_icon(page, a, 0);
      GdkPixbuf* sa = mainmenu_icon(page, a, 1);
      ASSERT_NE(ia, nullptr);
      ASSERT_NE(sa, nullptr);
      EXPECT_EQ(gdk_pixbuf_get_width(ia), 64);
      EXPECT_EQ(gdk_pixbuf_get_width(sa), 36);
      for (int b = 0; b < a; ++b) {
        GdkPixbuf* ib = mainmenu_icon(page, b, 0);
        size_t n = size_t(gdk_pixbuf_get_rowstride(ia)) * 64;
        EXPECT_NE(memcmp(gdk_pixbuf_get_pixels(ia), gdk_pixbuf_get_pixels(ib), n), 0) << page << ": " << a << " " << b;
      }
    }
  EXPECT_EQ(mainmenu_icon(0, 10, 0), nullptr);
  EXPECT_EQ(mainmenu_icon(3, 0, 0), nullptr);
}

TEST_F(MenuDrawn, NamesStayInsideTheirCellsInEveryLanguage) {
  // Every page of the full layout (five 92-pixel cells a row) in every
  // interface language, each position selected in turn: the name pixels of
  // both rows lie inside the cells, every cell of an item has its name, and
  // a name is centred on its cell.
  const int pages[3] = {0, 1, 2};
  for (int lang = 0; lang < ui_text_language_count; ++lang) {
    ui_text_select(lang);
    for (int page : pages) {
      for (int sel = 0; sel < mainmenu_state.count[page]; ++sel) {
        mainmenu_state.page = int8_t(page);
        mainmenu_state.selected[page] = int8_t(sel);
        mainmenu_open(0);
        const std::string what = "language " + std::to_string(lang) + " page " + std::to_string(page) +
                                 " selected " + std::to_string(sel);
        if (sel == 0) save(("lang_" + std::to_string(lang) + "_page_" + std::to_string(page)).c_str());
        for (int row = 0; row < 2; ++row) {
          const int ny = 107 + 106 * row;
          for (int x = 0; x < 480; ++x) {
            int c = (x - 10) / 92;
            bool in_cell = x >= 10 && c < 5 && c + 5 * row < mainmenu_state.count[page];
            if (in_cell) continue;
            EXPECT_EQ(count(x, ny, 1, 16, kName) + count(x, ny, 1, 16, kNameSelected), 0)
                << what << ": name pixel at x " << x << " row " << row;
          }
        }
        for (int p = 0; p < mainmenu_state.count[page]; ++p) {
          const int nx = 10 + 92 * (p % 5), ny = 107 + 106 * (p / 5);
          const rgb_t colour = p == sel ? kNameSelected : kName;
          int left = 480, right = -1;
          for (int y = ny; y < ny + 16; ++y)
            for (int x = nx; x < nx + 92; ++x)
              if (at(x, y) == colour) left = std::min(left, x), right = std::max(right, x);
          ASSERT_GE(right, left) << what << ": no name at " << p;
          EXPECT_NEAR((left + right) / 2.0, nx + 46, 5.0) << what << ": name at " << p;
        }
      }
    }
  }
  ui_text_select(0);
}

namespace {

// The rows of a name cell that hold name pixels of a colour: the font's height.
int name_rows(int x, int y, rgb_t c) {
  int first = -1, last = -1;
  for (int j = y; j < y + 16; ++j)
    if (count(x, j, 92, 1, c) > 0) {
      if (first < 0) first = j;
      last = j;
    }
  return first < 0 ? 0 : last - first + 1;
}

}  // namespace

// "Recent Files" (96 pixels in the 16-pixel font, 4 more than its cell) is
// drawn in the same font as the other names, not in the small font;
// selected or not, it stays inside its cell.
TEST_F(MenuDrawn, RecentFilesIsInTheFontOfTheOtherNames) {
  for (int selected : {0, 8}) {
    mainmenu_state.selected[0] = int8_t(selected);
    mainmenu_open(0);
    const rgb_t colour = selected == 8 ? kNameSelected : kName;
    const int recent_x = 10 + 92 * 3, row2 = 213;
    EXPECT_NEAR(name_rows(recent_x, row2, colour), name_rows(10 + 92 * 4, 107, kName), 1) << "selected " << selected;
    EXPECT_GE(name_rows(recent_x, row2, colour), 10) << "the 16-pixel font";
    // Nothing of it spills into the cells beside it.
    EXPECT_EQ(count(recent_x - 4, row2, 4, 16, colour), 0);
    EXPECT_EQ(count(recent_x + 92, row2, 4, 16, colour), 0);
  }
}

// Every name wider than its cell, in every language: still in the 16-pixel
// font (not the small one), centred and cut at the cell's edges, so that
// its ink spans the cell.
TEST_F(MenuDrawn, ANameWiderThanItsCellIsCentredAndCutAtBothEdges) {
  int wide = 0;
  for (int lang = 0; lang < ui_text_language_count; ++lang) {
    ui_text_select(lang);
    for (int page = 0; page < 3; ++page) {
      mainmenu_state.page = int8_t(page);
      mainmenu_state.selected[page] = 0;
      mainmenu_open(0);
      for (int p = 1; p < mainmenu_state.count[page]; ++p) {
        ucs2_t name[UI_TEXT_OUT_UNITS];
        mainmenu_item_name(page, mainmenu_item_at(page, p), 0, name);
        if (font_text_width(name) <= 94) continue;
        ++wide;
        const int nx = 10 + 92 * (p % 5), ny = 107 + 106 * (p / 5);
        const std::string what = "language " + std::to_string(lang) + " page " + std::to_string(page) + " at " +
                                 std::to_string(p);
        EXPECT_GE(name_rows(nx, ny, kName), 10) << what << ": the 16-pixel font";
        int left = 480, right = -1;
        for (int y = ny; y < ny + 16; ++y)
          for (int x = nx; x < nx + 92; ++x)
            if (at(x, y) == kName) left = std::min(left, x), right = std::max(right, x);
        EXPECT_LE(left, nx + 4) << what << ": from the cell's left edge";
        EXPECT_GE(right, nx + 84) << what << ": to its right edge";
      }
    }
  }
  ui_text_select(0);
  EXPECT_GT(wide, 0) << "some name is wider than its cell";
}
