// The built-in skin images: every picture the toolkit loads exists with the
// size and channel count the screens rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "screen/draw.hpp"

namespace {

struct SkinSize {
  const char* name;
  int w, h, channels;
};

const SkinSize kSkins[] = {
    {"strip00", 117, 12, 4}, {"strip01", 335, 16, 4}, {"strip02", 234, 23, 3}, {"strip03", 138, 7, 4},
    {"strip04", 145, 15, 4}, {"strip05", 496, 16, 4}, {"strip06", 88, 13, 4},  {"strip07", 78, 8, 4},
    {"strip08", 40, 8, 4},   {"strip09", 161, 7, 4},  {"strip10", 52, 13, 4},  {"strip11", 48, 13, 4},
    {"strip12", 28, 17, 4},  {"strip13", 54, 13, 4},  {"strip14", 154, 14, 4}, {"strip15", 68, 10, 4},
    {"strip16", 80, 1, 4},   {"strip17", 16, 4, 4},   {"strip18", 212, 23, 4}, {"strip19", 81, 27, 3},
    {"strip20", 96, 17, 3},  {"strip21", 60, 17, 3},  {"strip22", 124, 30, 4}, {"strip23", 66, 20, 4},
    {"strip24", 10, 16, 4},
    {"background", 480, 272, 3},
    {"softkey_cap1", 15, 16, 3}, {"softkey_cap2", 15, 16, 3}, {"softkey_cap3", 15, 16, 3},
    {"softkey_field", 1, 16, 3}, {"softkey_end", 7, 16, 3}, {"alt_bg_column", 1, 20, 3},
    {"alt_badge", 64, 17, 3}, {"alt_updown", 18, 16, 3}, {"alt_leftright", 20, 16, 3},
    {"alt_field", 1, 16, 3}, {"alt_end", 6, 16, 3},
    {"picture_folder", 86, 86, 4}, {"picture_music", 86, 86, 4}, {"level_focus", 10, 7, 4},
    {"bar_end_left", 40, 23, 4}, {"bar_end_right", 31, 23, 4}, {"effect_header", 40, 23, 4}, {"effect_cell", 31, 23, 4}, {"music_column", 1, 20, 3},
    {"status_bg", 1, 20, 3}, {"battery_frame", 21, 20, 4}, {"battery_bar", 3, 8, 4},
    {"battery_special", 42, 14, 4}, {"clock_icon", 15, 20, 4}, {"speaker_icon", 15, 20, 4},
    {"usb_host_badge", 101, 18, 3},
    {"box_frame_left", 2, 84, 3}, {"box_frame_mid", 1, 84, 3}, {"box_frame_right", 2, 84, 3},
    {"box_progress_left", 6, 15, 3}, {"box_progress_mid", 1, 15, 3}, {"box_progress_right", 6, 15, 3},
    {"box_bar_cap", 1, 8, 4}, {"box_bar_column", 1, 8, 3}, {"box_busy", 21, 8, 3},
    {"scroll_top", 7, 6, 3}, {"scroll_bottom", 7, 6, 3}, {"scroll_track", 7, 1, 4}, {"scroll_thumb", 5, 1, 3},
    {"splash_progress", 1170, 1, 3},
};

TEST(Skin, EveryImageHasItsSizeAndFormat) {
  const char* dump = std::getenv("SCREEN_SKIN_DUMP");
  for (const SkinSize& s : kSkins) {
    GdkPixbuf* pb = skin_image(s.name);
    ASSERT_NE(pb, nullptr) << s.name;
    EXPECT_EQ(gdk_pixbuf_get_width(pb), s.w) << s.name;
    EXPECT_EQ(gdk_pixbuf_get_height(pb), s.h) << s.name;
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pb), s.channels) << s.name;
    if (dump) gdk_pixbuf_save(pb, (std::string(dump) + "/" + s.name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
  }
  EXPECT_EQ(skin_image("no_such_image"), nullptr);
}

// The message-box icons are drawn keyed with the next pixel's red as alpha:
// no pixel may have red 0, so each icon is drawn whole.
TEST(Skin, MessageBoxIconsHaveNoZeroRed) {
  GdkPixbuf* pb = skin_image("strip21");
  ASSERT_NE(pb, nullptr);
  const uint8_t* p = gdk_pixbuf_get_pixels(pb);
  const int rs = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 60; ++x) EXPECT_NE(p[y * rs + x * 3], 0) << x << "," << y;
  g_object_unref(pb);
}

// Icons whose cell stands for a state or a kind: each cell is a picture of
// its own (no two alike, none empty), drawn inside its cell, and the "off"
// cell of a switch badge (repeat, shuffle, A-B) is darker than its "on"
// cells.
struct StripCells {
  const char* name;
  int cell_w, cells;
  int off_cell;  // -1: no off state
};

const StripCells kStateStrips[] = {
    {"strip01", 67, 5, -1},  // playing, stopped, paused, fast forward, rewind
    {"strip04", 29, 5, -1},  // movie, music, photo, documents, all files
    {"strip05", 16, 31, -1},  // media kinds, album, folder, title
    {"strip10", 13, 4, -1},  // all music, folder, sub-folders, play list
    {"strip11", 16, 3, 0},   // repeat off, all, current track
    {"strip12", 14, 2, 0},   // shuffle off, on
    {"strip13", 18, 3, 0},   // A-B off, A set, A and B set
    {"strip14", 14, 11, -1},  // status-bar icons
};

struct cell_view {
  const uint8_t* px;
  int rs, h;
  const uint8_t* at(int x, int y) const { return px + size_t(y) * size_t(rs) + size_t(x) * 4; }
};

TEST(Skin, StateIconsAreDistinctAndStayInTheirCells) {
  for (const StripCells& s : kStateStrips) {
    GdkPixbuf* pb = skin_image(s.name);
    ASSERT_NE(pb, nullptr) << s.name;
    ASSERT_EQ(gdk_pixbuf_get_n_channels(pb), 4) << s.name;
    const cell_view v{gdk_pixbuf_get_pixels(pb), gdk_pixbuf_get_rowstride(pb), gdk_pixbuf_get_height(pb)};
    std::vector<double> light(size_t(s.cells), 0);
    for (int c = 0; c < s.cells; ++c) {
      int ink = 0;
      for (int y = 0; y < v.h; ++y)
        for (int x = 0; x < s.cell_w; ++x) {
          const uint8_t* p = v.at(c * s.cell_w + x, y);
          if (p[3] == 0) continue;
          ++ink;
          light[size_t(c)] += (p[0] + p[1] + p[2]) * p[3] / 255.0;
        }
      EXPECT_GT(ink, 12) << s.name << " cell " << c << " is empty";
      // Shapes end before the cell's edge columns, so neighbours never touch.
      if (std::string(s.name) != "strip05" && std::string(s.name) != "strip14") {
        for (int y = 0; y < v.h; ++y) {
          EXPECT_EQ(v.at(c * s.cell_w, y)[3], 0) << s.name << " cell " << c << " left edge, row " << y;
          EXPECT_EQ(v.at(c * s.cell_w + s.cell_w - 1, y)[3], 0) << s.name << " cell " << c << " right edge, row " << y;
        }
      }
      for (int d = 0; d < c; ++d) {
        bool same = true;
        for (int y = 0; y < v.h && same; ++y)
          same = std::memcmp(v.at(c * s.cell_w, y), v.at(d * s.cell_w, y), size_t(s.cell_w) * 4) == 0;
        EXPECT_FALSE(same) << s.name << ": cells " << d << " and " << c << " look the same";
      }
    }
    if (s.off_cell >= 0)
      for (int c = 0; c < s.cells; ++c)
        if (c != s.off_cell) {
          EXPECT_LT(light[size_t(s.off_cell)], light[size_t(c)]) << s.name << ": off cell not darker than " << c;
        }
    g_object_unref(pb);
  }
}

}  // namespace
