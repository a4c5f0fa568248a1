// Scroll bar, list box, pop-up menu, marquee and level field on plain images.
#include <gtest/gtest.h>

#include <cstring>

#include "core/env_store.hpp"
#include "screen/draw.hpp"
#include "screen/ui_text.hpp"
#include "screen/widgets.hpp"
#include "screen_test_util.hpp"

namespace {

GdkPixbuf* image(bool alpha, int w, int h, uint32_t fill = 0) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  gdk_pixbuf_fill(pb, fill);
  return pb;
}

TEST(ScrollBar, RangeAndPosition) {
  GdkPixbuf* target = image(false, 20, 130);
  scrollbar_t bar{};
  scrollbar_init(&bar, 112, nullptr, target, 2, 3);  // track 100
  EXPECT_EQ(bar.track, 100);
  struct Case {
    int page, total, thumb, count;
  } cases[] = {{10, 100, 10, 100}, {2, 100, 8, 100}, {20, 15, 100, 15}, {5, 1, 100, 1}, {5, 0, 100, 1}};
  for (const Case& c : cases) {
    scrollbar_set_range(&bar, c.page, c.total);
    EXPECT_EQ(bar.thumb_length, c.thumb) << c.page << "/" << c.total;
    EXPECT_EQ(bar.position_count, c.count) << c.page << "/" << c.total;
  }
  // Stored count 100: position 99 puts the thumb at track - thumb, -3 at 0.
  scrollbar_set_range(&bar, 10, 100);
  GdkPixbuf* thumb = skin_image("scroll_thumb");
  const uint32_t tc = rgb_at(thumb, 2, 0);
  scrollbar_set_pos(&bar, 99, 100);
  EXPECT_EQ(rgb_at(target, 3 + 2, 3 + 6 + 90), tc);
  EXPECT_EQ(rgb_at(target, 3 + 2, 3 + 6 + 99), tc);
  EXPECT_NE(rgb_at(target, 3 + 2, 3 + 6 + 89), tc);
  scrollbar_set_pos(&bar, -3, 100);
  EXPECT_EQ(rgb_at(target, 5, 9), tc);
  EXPECT_NE(rgb_at(target, 5, 9 + 10), tc);
  // A new total: at most 10 gives the track as count, else track * 10 / total.
  scrollbar_set_pos(&bar, 0, 7);
  EXPECT_EQ(bar.position_count, 100);
  scrollbar_set_pos(&bar, 0, 250);
  EXPECT_EQ(bar.position_count, 4);
  scrollbar_set_pos(&bar, 0, -1);
  EXPECT_EQ(bar.position_count, 0);
  scrollbar_free(&bar);
  g_object_unref(thumb);
  g_object_unref(target);
}

struct ListFixture : ::testing::Test {
  GdkPixbuf* target = nullptr;
  GdkPixbuf* cache = nullptr;
  listbox_t box{};
  static inline int bg_calls = 0;
  static inline int focus_calls = 0;
  static inline int focus_y = -1;
  static void bg(int, int, int, int) { ++bg_calls; }
  static void focus(void* arg, int x, int y, int w, int h) {
    ++focus_calls;
    focus_y = y;
    draw_fill(static_cast<GdkPixbuf*>(arg), 0x0000ffff, x, y, w, h);
  }
  void SetUp() override {
    test_font_image();
    draw_load_strips();
    target = image(false, 200, 100);
    cache = image(true, 200, 60);
    listbox_init(&box, 200, 60, 0, 20, 2, 3, nullptr, target, 0, 10, cache, bg, focus, 1, 0xffffffff, target,
                 0xff0000ff);
    listbox_set_column(&box, 0, 0, 4, 190, 0);
    listbox_set_column(&box, 3, 0, 4, 10, 0);  // past the column count: ignored
    box.shown = 1;
    bg_calls = focus_calls = 0;
  }
  void TearDown() override {
    listbox_free(&box);
    g_object_unref(target);
  }
  void push_bottom(const char* s) {
    auto t = u(s);
    listbox_value_t v[1];
    v[0].text = t.data();
    listbox_push_bottom(&box, v);
  }
  void push_top(const char* s) {
    auto t = u(s);
    listbox_value_t v[1];
    v[0].text = t.data();
    listbox_push_top(&box, v);
  }
  // The cached row r, as drawn text alone.
  std::vector<uint8_t> row(int r) {
    const uint8_t* p = gdk_pixbuf_get_pixels(cache) + size_t(r) * 20 * gdk_pixbuf_get_rowstride(cache);
    return std::vector<uint8_t>(p, p + 20 * size_t(gdk_pixbuf_get_rowstride(cache)));
  }
  std::vector<uint8_t> drawn(const char* s) {
    GdkPixbuf* one = image(true, 200, 20);
    draw_text(u(s).data(), one, 0xffffffff, 0, 4, 2, 194);
    const uint8_t* p = gdk_pixbuf_get_pixels(one);
    std::vector<uint8_t> v(p, p + 20 * size_t(gdk_pixbuf_get_rowstride(one)));
    g_object_unref(one);
    return v;
  }
};

TEST_F(ListFixture, PushBottomScrollsAFullBox) {
  EXPECT_EQ(box.column_count, 1);
  push_bottom("one");
  push_bottom("two");
  push_bottom("three");
  EXPECT_EQ(box.rows_drawn, 3);
  push_bottom("four");
  EXPECT_EQ(box.rows_drawn, 3);
  EXPECT_EQ(row(0), drawn("two"));
  EXPECT_EQ(row(2), drawn("four"));
  EXPECT_GT(bg_calls, 0);
}

TEST_F(ListFixture, PushTopOnEmptyAndFullBox) {
  push_top("alpha");
  EXPECT_EQ(box.rows_drawn, 1);
  EXPECT_EQ(row(0), drawn("alpha"));
  push_top("beta");
  push_top("gamma");
  push_top("delta");
  EXPECT_EQ(box.rows_drawn, 3);
  EXPECT_EQ(row(0), drawn("delta"));
  EXPECT_EQ(row(2), drawn("beta"));
}

// The list box's services under their other names: focus-next scrolls in at
// the top as push-top does, focus-prev at the bottom as push-bottom does.
TEST_F(ListFixture, FocusNextAndPrevScrollAsPushTopAndBottom) {
  struct Case {
    void (*push)(listbox_t*, const listbox_value_t*);
    const char* first_row;
    const char* last_row;
  } cases[] = {{listbox_focus_next, "delta", "beta"}, {listbox_focus_prev, "beta", "delta"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_row);
    listbox_clear(&box);
    for (const char* s : {"alpha", "beta", "gamma", "delta"}) {
      auto t = u(s);
      listbox_value_t v[1];
      v[0].text = t.data();
      c.push(&box, v);
    }
    EXPECT_EQ(box.rows_drawn, 3);
    EXPECT_EQ(row(0), drawn(c.first_row));
    EXPECT_EQ(row(1), drawn("gamma"));
    EXPECT_EQ(row(2), drawn(c.last_row));
  }
}

TEST_F(ListFixture, FocusRules) {
  push_bottom("a");
  push_bottom("b");
  listbox_set_focus(&box, 3);  // not drawn: nothing
  EXPECT_EQ(focus_calls, 0);
  listbox_set_focus(&box, 1);
  EXPECT_EQ(focus_calls, 1);
  EXPECT_EQ(focus_y, 10 + 20);
  EXPECT_EQ(rgb_at(target, 150, 35), 0x0000ffu);
  listbox_set_focus_style(&box, 1);
  EXPECT_EQ(rgb_at(target, 150, 30), 0xff0000u);
  EXPECT_EQ(rgb_at(target, 150, 49), 0xff0000u);
  listbox_clear(&box);
  EXPECT_EQ(box.rows_drawn, 0);
  // Row 0 with nothing drawn still shows the focus at row 0.
  focus_calls = 0;
  listbox_set_focus(&box, 0);
  EXPECT_EQ(focus_calls, 1);
  EXPECT_EQ(focus_y, 10);
  box.shown = 0;
  listbox_set_focus(&box, 0);
  EXPECT_EQ(focus_calls, 1);
}

TEST_F(ListFixture, RightToLeftShowsTheTailOfALongText) {
  box.rtl = 1;
  listbox_set_column(&box, 0, 0, 4, 60, 0);
  // A left-to-right text keeps its order; too long for 60 pixels, its tail
  // is drawn right-aligned ending at width - x = 196.
  push_bottom("ABCDEFGHIJKL");
  GdkPixbuf* one = image(true, 200, 20);
  auto full = u("ABCDEFGHIJKL");
  int start = 0;
  int tw = font_fit_tail(full.data(), 60, &start);
  EXPECT_GT(start, 0);
  draw_text(full.data() + start, one, 0xffffffff, 0, 200 - 4 - 60 + 60 - tw, 2, 196);
  const uint8_t* p = gdk_pixbuf_get_pixels(one);
  EXPECT_EQ(row(0), std::vector<uint8_t>(p, p + 20 * size_t(gdk_pixbuf_get_rowstride(one))));
  g_object_unref(one);
}

// A text too wide for its column is cut at the column's edge in the 16-pixel
// font; the kinds are text, centred text and icon cell, and any other kind
// draws nothing.
TEST_F(ListFixture, ATooWideTextIsCutAtTheColumnEdge) {
  auto text = u("ABCDEFGHIJ");
  const int width = font_text_width_n(text.data(), FONT_ASCII10) + 2;
  ASSERT_GT(font_text_width(text.data()), width);
  listbox_set_column(&box, 0, 0, 4, width, 0);
  push_bottom("ABCDEFGHIJ");
  GdkPixbuf* one = image(true, 200, 20);
  draw_text(text.data(), one, 0xffffffff, 0, 4, 2, 4 + width);
  const uint8_t* p = gdk_pixbuf_get_pixels(one);
  EXPECT_EQ(row(0), std::vector<uint8_t>(p, p + 20 * size_t(gdk_pixbuf_get_rowstride(one))));
  listbox_set_column(&box, 0, 3, 4, width, 0);
  push_bottom("ABCDEFGHIJ");
  GdkPixbuf* none = image(true, 200, 20);
  p = gdk_pixbuf_get_pixels(none);
  EXPECT_EQ(row(1), std::vector<uint8_t>(p, p + 20 * size_t(gdk_pixbuf_get_rowstride(none))));
  g_object_unref(one);
  g_object_unref(none);
}

TEST(ScrollRows, BandsMoveWithoutLeavingTheImage) {
  GdkPixbuf* pb = image(false, 4, 9);
  for (int b = 0; b < 3; ++b) draw_fill(pb, uint32_t(b + 1) << 24 | 0xff, 0, b * 3, 4, 3);
  draw_scroll_rows(1, pb, 0, 0, 0, 3, 3);  // band 2 would land past the end: skipped
  EXPECT_EQ(rgb_at(pb, 0, 0) >> 16, 1u);
  EXPECT_EQ(rgb_at(pb, 0, 3) >> 16, 1u);
  EXPECT_EQ(rgb_at(pb, 0, 6) >> 16, 2u);
  draw_scroll_rows(-1, pb, 0, 0, 0, 3, 3);
  EXPECT_EQ(rgb_at(pb, 0, 0) >> 16, 1u);
  EXPECT_EQ(rgb_at(pb, 0, 3) >> 16, 2u);
  draw_scroll_rows(0, pb, 0, 0, 0, 3, 3);
  g_object_unref(pb);
}

TEST(Popup, SixItemsAndBevel) {
  test_font_image();
  GdkPixbuf* t = image(false, 200, 150, 0x123456ff);
  popup_menu_t m{};
  popup_init(&m, nullptr, t, 18, 4, 1, 100, 0xffffffff, 0x202020ff, 0x000000ff, 0xf7bf07ff, 0x808080ff, 0xa0a0a0ff,
             0x404040ff, 0x101010ff);
  for (int i = 0; i < 7; ++i) popup_add(&m, TEXT_YES, i);
  EXPECT_EQ(m.count, 6);
  EXPECT_EQ(m.height, 4 + 6 * 18);
  popup_reset(&m);
  popup_add(&m, TEXT_YES, 0);
  popup_add(&m, TEXT_NO, 1);
  popup_draw(&m, 10, 20);
  EXPECT_EQ(rgb_at(t, 10, 20), 0xa0a0a0u);        // outer light
  EXPECT_EQ(rgb_at(t, 11, 21), 0x808080u);        // inner light
  EXPECT_EQ(rgb_at(t, 109, 20 + 39), 0x101010u);  // outer dark
  EXPECT_EQ(rgb_at(t, 13, 23), 0xf7bf07u);        // focused row 0
  EXPECT_EQ(rgb_at(t, 13, 23 + 18), 0x202020u);
  popup_highlight(&m, 1);
  EXPECT_EQ(rgb_at(t, 13, 23), 0x202020u);
  EXPECT_EQ(rgb_at(t, 13, 23 + 18), 0xf7bf07u);
  popup_close(&m);
  EXPECT_EQ(rgb_at(t, 13, 23), 0x123456u);
  EXPECT_EQ(m.shown, 0);
  EXPECT_EQ(m.focused, 0);
  popup_free(&m);
  g_object_unref(t);
}

// A full menu of 20-pixel rows is 124 pixels high: closing it must give back
// every pixel it covered, the bottom rows included.
TEST(Popup, ClosingATallMenuRestoresAllOfIt) {
  test_font_image();
  GdkPixbuf* t = image(false, 200, 200, 0x123456ff);
  popup_menu_t m{};
  popup_init(&m, nullptr, t, 20, 4, 1, 100, 0xffffffff, 0x202020ff, 0x000000ff, 0xf7bf07ff, 0x808080ff, 0xa0a0a0ff,
             0x404040ff, 0x101010ff);
  for (int i = 0; i < 6; ++i) popup_add(&m, TEXT_YES, i);
  ASSERT_EQ(m.height, 124);
  popup_draw(&m, 10, 20);
  EXPECT_EQ(rgb_at(t, 10, 20 + 123), 0x101010u);
  popup_close(&m);
  for (int y = 20; y < 20 + 124; ++y) {
    for (int x = 10; x < 110; ++x) ASSERT_EQ(rgb_at(t, x, y), 0x123456u) << x << "," << y;
  }
  popup_free(&m);
  g_object_unref(t);
}

TEST(Marquee, TimingFromTheSettingAndBackAndForth) {
  GdkPixbuf* t = image(false, 100, 20);
  marquee_t m{};
  marquee_init(&m, t, nullptr, 0, 40, 16, nullptr);
  marquee_alloc(&m, 100, 16, 40, 16);
  m.drawn_width = 45;
  struct Case {
    int slot, step, period;
  } cases[] = {{1, 1, 80}, {5, 3, 83}, {0, 3, 83}, {4, 2, 50}, {9, 2, 50}, {2, 1, 50}, {3, 2, 83}};
  for (const Case& c : cases) {
    env_set(ENV_TEXT_SCROLL_SPEED, c.slot);
    marquee_start(&m, 2);
    EXPECT_EQ(marquee_step, c.step) << c.slot;
    EXPECT_EQ(marquee_period_ms, c.period) << c.slot;
    EXPECT_NE(m.timer, 0u);
  }
  // Step 2 over a limit of 5: 2, 4, 5 (turn), 3, 1, 0 (turn), 2.
  const int want[] = {2, 4, 5, 3, 1, 0, 2};
  for (int w : want) {
    marquee_tick(&m);
    EXPECT_EQ(m.offset, w);
  }
  marquee_stop(&m);
  EXPECT_EQ(m.timer, 0u);
  // A text no wider than the window stays at 0.
  m.drawn_width = 30;
  m.offset = 0;
  m.step = 2;
  marquee_tick(&m);
  EXPECT_EQ(m.offset, 0);
  g_object_unref(m.text_pixbuf);
  g_object_unref(m.window_pixbuf);
  g_object_unref(t);
  env_set(ENV_TEXT_SCROLL_SPEED, 0);
}

TEST(LevelField, DigitsAndSegments) {
  test_font_image();
  GdkPixbuf* t = image(false, 160, 30);
  level_field_t f{};
  level_field_init(&f, nullptr, t, 0, 10, 20);
  level_field_draw(&f, 5);  // not focused: nothing, the value is not stored
  EXPECT_EQ(f.value, 0);
  EXPECT_EQ(rgb_at(t, 32, 10), 0u);
  level_field_focus(&f, 1);
  auto segments = [&] {
    int full = 0;
    for (int i = 0; i < 20; ++i) full += rgb_at(t, 32 + 4 * i, 10) == 0x7cc623u;
    return full;
  };
  EXPECT_EQ(segments(), 1);  // value 0: one full segment
  EXPECT_EQ(rgb_at(t, 36, 13), 0x7cc623u) << "a dot";
  level_field_draw(&f, 20);
  EXPECT_EQ(segments(), 20);
  // 123 shows "12": the same pixels as drawing "12".
  level_field_draw(&f, 123);
  GdkPixbuf* ref = image(false, 160, 30);
  draw_text(u("12").data(), ref, 0x999999ff, 0, 12, 6, -1);
  for (int y = 6; y < 22; ++y)
    for (int x = 12; x < 28; ++x) ASSERT_EQ(rgb_at(t, x, y), rgb_at(ref, x, y));
  level_field_focus(&f, 0);
  EXPECT_EQ(rgb_at(t, 40, 10), 0u);
  g_object_unref(ref);
  g_object_unref(t);
}

}  // namespace

namespace {
// Arguments no screen passes but that would divide by zero or draw a row
// that is not the menu's: each is turned away.
TEST(WidgetGuards, NoDivisionByZeroAndNoRowOutsideTheMenu) {
  test_font_image();
  GdkPixbuf* t = image(false, 200, 150, 0x123456ff);
  level_field_t f{};
  level_field_init(&f, nullptr, t, 0, 10, 0);  // maximum 0
  level_field_focus(&f, 1);
  level_field_draw(&f, 7);
  EXPECT_EQ(rgb_at(t, 32, 10), 0x7cc623u) << "the first segment";
  EXPECT_NE(rgb_at(t, 36, 10), 0x7cc623u);

  popup_menu_t m{};
  popup_init(&m, nullptr, t, 18, 4, 1, 100, 0xffffffff, 0x202020ff, 0x000000ff, 0xf7bf07ff, 0x808080ff, 0xa0a0a0ff,
             0x404040ff, 0x101010ff);
  popup_add(&m, TEXT_YES, 0);
  popup_draw(&m, 10, 20);
  const uint32_t below = rgb_at(t, 13, 23 + 2 * 18);
  popup_highlight(&m, 6);
  EXPECT_EQ(rgb_at(t, 13, 23), 0x202020u) << "row 0 no longer focused";
  EXPECT_EQ(rgb_at(t, 13, 23 + 2 * 18), below) << "nothing drawn below the menu";
  popup_highlight(&m, -1);
  popup_free(&m);

  GdkPixbuf* src = image(false, 4, 4, 0xff0000ff);
  GdkPixbuf* before = gdk_pixbuf_copy(t);
  draw_tile_block(src, 0, 0, 0, 4, t, 0, 0, -1);  // a block of no width
  EXPECT_EQ(std::memcmp(gdk_pixbuf_get_pixels(t), gdk_pixbuf_get_pixels(before),
                        size_t(gdk_pixbuf_get_rowstride(t)) * 150),
            0);
  g_object_unref(before);
  g_object_unref(src);
  g_object_unref(t);
}
}  // namespace
