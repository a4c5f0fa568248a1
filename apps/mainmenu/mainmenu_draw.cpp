// Main menu drawing: the grid look (icons with names) and the strip look
// (six small icons with the selected name underneath).
#include <algorithm>
#include <cstring>

#include "apps/mainmenu/mainmenu.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "screen/draw.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/ui_text_data.hpp"
#include "screen/wallpaper.hpp"
#include "apps/movie/movie.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "core/filedb.hpp"
#include "core/playlist.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"

namespace {

// Name texts: base + item id per page; page titles and left soft-key labels.
constexpr int kNameBase[MENU_PAGES] = {10, 22, 33};
constexpr int kTitle[MENU_PAGES] = {8, 20, 31};
constexpr int kSoftkeyLeft[MENU_PAGES] = {9, 21, 1};

// Colours are packed as red, green, blue, alpha from the top byte down, the order in which
// draw_name_centred takes them apart. kStripDim is therefore black at alpha 0x80, about half
// see-through.
constexpr ui_colour_t kNameColour = 0x999999ff;
constexpr ui_colour_t kNameSelectedColour = 0x101010ff;
constexpr ui_colour_t kStripFrame = 0x74f101ff;
constexpr ui_colour_t kStripName = 0xccccccff;
constexpr ui_colour_t kStripDim = 0x00000080;

constexpr int kNameW = 92, kNameH = 16;
// Six cells of 40 pixels, 48 apart, start at x 100, so the last one covers 340 to 379. This leaves
// room for the scroll arrows that mainmenu_draw_page_icons puts at x 83 and 388.
constexpr int kStripCells = 6, kStripX = 100, kStripStep = 48, kStripY = 216, kStripCell = 40;
constexpr int kStripNameY = 259, kStripNameH = 10;

// Top left corners, in work image pixels, of one position's icon and of its name cell.
struct grid_pos {
  int icon_x, icon_y, name_x, name_y;
};

// Turns a position on the page (not an item id) into pixels, row by row. With 4 columns, position
// 5 would be row 1, column 1: icon y 148, name y 213. Icon rows are 105 apart but name rows 106,
// so the bands cleared in draw_grid_names must use the same 107 + 106 * r.
grid_pos grid_place(int position) {
  const auto& g = mainmenu_grid;
  int r = position / g.columns, c = position % g.columns;
  return {10 + g.pitch * c + g.icon_offset, 43 + 105 * r, 10 + g.pitch * c + g.name_offset, 107 + 106 * r};
}

// A null image draws nothing, so callers can pass the result of an icon, arrow or highlight lookup
// straight in.
void blend_image(GdkPixbuf* img, int x, int y) {
  if (!img || !ui_work_pixbuf) return;
  draw_blend(img, 0, 0, gdk_pixbuf_get_width(img), gdk_pixbuf_get_height(img), ui_work_pixbuf, x, y);
}

// Black behind the menu while a video plays in the background, so it shows.
bool video_behind() {
  int bg = app_slot_get(SLOT_BACKGROUND);
  // Play state 0 is MOVIE_PLAYING. A paused film does not count as video behind the menu.
  if (bg == APP_MOVIE) return movie_get_play_state() == 0;
  if (bg == APP_DMB) return dmb_get_mode() == 0 && !dmb_signal_lost();
  return false;
}

// Video behind the menu rules out the image background. Otherwise the wallpaper needs both its
// setting and a loaded picture, while menu style 1 turns the image background on whatever the
// wallpaper setting says.
void choose_background() {
  int use = 0;
  if (!video_behind()) {
    if (env_get(ENV_WALLPAPER) == 1 && wallpaper_pixbuf) use = 1;
    if (env_get(ENV_MENU_STYLE) == 1) use = 1;
  }
  osd_set_image_bg(use);
}

// A name centred in its 92 x 16 cell in the 16-pixel font. One wider than
// the cell is centred too and cut at both of the cell's edges: it is drawn
// whole on a scratch strip whose ground is a colour other than the name's,
// and the strip's middle 92 columns are put into the cell.
void draw_name_centred(const ucs2_t* name, ui_colour_t colour, int x, int y) {
  const int w = font_text_width(name);
  if (w <= kNameW) {
    // A name 60 pixels wide starts 16 pixels into the cell.
    draw_text(name, ui_work_pixbuf, colour, 0, x + (kNameW - w) / 2, y, x + kNameW);
    return;
  }
  GdkPixbuf* strip = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, kNameH);
  if (!strip) return;
  // The exclusive-or inverts red, green and blue and keeps alpha: 0x999999ff gives 0x666666ff. No
  // byte equals its own inverse, so the ground differs from the name colour in every channel.
  const ui_colour_t ground = colour ^ 0xffffff00u;
  gdk_pixbuf_fill(strip, ground);
  draw_text(name, strip, colour, 0, 0, 0, w);
  const uint8_t* src = gdk_pixbuf_get_pixels(strip);
  const int src_rs = gdk_pixbuf_get_rowstride(strip), src_n = gdk_pixbuf_get_n_channels(strip);
  uint8_t* dst = gdk_pixbuf_get_pixels(ui_work_pixbuf);
  const int dst_rs = gdk_pixbuf_get_rowstride(ui_work_pixbuf), dst_n = gdk_pixbuf_get_n_channels(ui_work_pixbuf);
  const int dst_w = gdk_pixbuf_get_width(ui_work_pixbuf), dst_h = gdk_pixbuf_get_height(ui_work_pixbuf);
  // A name 120 pixels wide gives 14, so strip columns 14 to 105 reach the cell.
  const int from = (w - kNameW) / 2;
  const uint8_t gr = uint8_t(ground >> 24), gg = uint8_t(ground >> 16), gb = uint8_t(ground >> 8);
  // The loops stop at the right and bottom edges of the work image only, so x and y must not be
  // negative.
  for (int j = 0; j < kNameH && y + j < dst_h; ++j)
    for (int i = 0; i < kNameW && x + i < dst_w; ++i) {
      const uint8_t* p = src + size_t(j) * size_t(src_rs) + size_t(from + i) * size_t(src_n);
      // Ground pixels are skipped so that the highlight or background already in the cell stays
      // visible around the letters.
      if (p[0] == gr && p[1] == gg && p[2] == gb) continue;
      uint8_t* q = dst + size_t(y + j) * size_t(dst_rs) + size_t(x + i) * size_t(dst_n);
      q[0] = p[0], q[1] = p[1], q[2] = p[2];
      if (dst_n == 4) q[3] = 0xff;
    }
  g_object_unref(strip);
}

// The names of both grid rows, the selected one over the highlight, each
// centred in its 92 x 16 cell.
void draw_grid_names() {
  const int page = mainmenu_state.page;
  const int n = mainmenu_state.count[page];
  const int sel = mainmenu_state.selected[page];
  // The whole band of each row is cleared and every name drawn again, which also removes the
  // highlight from the item selected before.
  for (int r = 0; r < mainmenu_grid.rows; ++r) osd_clear(0, 107 + 106 * r, 480, kNameH);
  for (int p = 0; p < n && p < mainmenu_grid.columns * mainmenu_grid.rows; ++p) {
    grid_pos at = grid_place(p);
    ucs2_t name[UI_TEXT_OUT_UNITS];
    mainmenu_item_name(page, mainmenu_item_at(page, p), 0, name);
    // The highlight goes down first, because the name is drawn on top of it.
    if (p == sel) blend_image(mainmenu_highlight(), at.name_x, at.name_y);
    const ui_colour_t colour = p == sel ? kNameSelectedColour : kNameColour;
    draw_name_centred(name, colour, at.name_x, at.name_y);
  }
}

// The second argument is ignored: the highlight follows mainmenu_state.selected, which must be up
// to date before the call. One call also corrects the name that has just lost the selection, since
// all names are redrawn.
void draw_grid_item(int position, int) {
  int page = mainmenu_state.page;
  int item = mainmenu_item_at(page, position);
  if (item < 0) return;
  grid_pos at = grid_place(position);
  osd_clear(at.icon_x, at.icon_y, ICON_LARGE, ICON_LARGE);
  blend_image(mainmenu_icon(page, item, 0), at.icon_x, at.icon_y);
  draw_grid_names();
}

void draw_strip_item(int position, int selected) {
  int page = mainmenu_state.page;
  int item = mainmenu_item_at(page, position);
  // With first_visible 2, position 4 is cell 2 and lands at x 196. Positions scrolled out of the
  // six cells are not drawn.
  int cell = position - mainmenu_state.first_visible[page];
  if (item < 0 || cell < 0 || cell >= kStripCells) return;
  int x = kStripX + kStripStep * cell;
  osd_clear(x, kStripY, kStripCell, kStripCell);
  if (selected) {
    // Dimming is needed only over an image background, where the icon could be hard to make out.
    if (osd_image_bg()) draw_fill_alpha(ui_work_pixbuf, kStripDim, x, kStripY, kStripCell, kStripCell);
    draw_fill(ui_work_pixbuf, kStripFrame, x, kStripY, kStripCell, 1);
    draw_fill(ui_work_pixbuf, kStripFrame, x, kStripY + kStripCell - 1, kStripCell, 1);
    draw_fill(ui_work_pixbuf, kStripFrame, x, kStripY, 1, kStripCell);
    draw_fill(ui_work_pixbuf, kStripFrame, x + kStripCell - 1, kStripY, 1, kStripCell);
  }
  // The inset of 2 keeps the icon's top left corner off the one-pixel frame.
  blend_image(mainmenu_icon(page, item, 1), x + 2, kStripY + 2);
  // Only the selected item owns the name line. Drawing an item as unselected leaves the old name
  // there until the next selected item clears it.
  if (!selected) return;
  osd_clear(0, kStripNameY, 480, kStripNameH);
  ucs2_t name[UI_TEXT_OUT_UNITS];
  mainmenu_item_name(page, item, 1, name);
  // The name is centred under its cell, not on the screen. For the first cell, centred on x 120, a
  // name of 260 pixels would start at -10 and is moved to 0.
  int tx = x + kStripCell / 2 - font_text_width_n(name, FONT_ASCII10) / 2;
  if (tx < 0) tx = 0;
  draw_text_font(name, ui_work_pixbuf, kStripName, 0, tx, kStripNameY, -1, FONT_ASCII10);
}

}  // namespace

void mainmenu_refresh_style() { choose_background(); }

int mainmenu_look() { return env_get(ENV_MENU_STYLE) == 1 ? MENU_LOOK_STRIP : MENU_LOOK_GRID; }

// The text is emptied before the checks, so a bad page or a negative item yields a name that can
// still be drawn. Page 1, item 3 reads text 22 + 3 = 25.
void mainmenu_item_name(int page, int item, int english, ucs2_t* out) {
  out[0] = 0;
  if (page < 0 || page >= MENU_PAGES || item < 0) return;
  ui_text(english ? kvgui_text_english : ui_text_current, kNameBase[page] + item, 0, out);
}

void mainmenu_draw_item(int position, int selected) {
  if (!ui_work_pixbuf) return;
  if (mainmenu_look() == MENU_LOOK_STRIP) draw_strip_item(position, selected);
  else draw_grid_item(position, selected);
}

// Draws every visible item without strip selection. In the strip look the caller must follow with
// mainmenu_draw_item for the selected one; the grid look already highlights its name through
// draw_grid_names.
void mainmenu_draw_page_icons() {
  if (!ui_work_pixbuf) return;
  int page = mainmenu_state.page;
  int n = mainmenu_state.count[page];
  if (mainmenu_look() == MENU_LOOK_GRID) {
    for (int p = 0; p < n; ++p) {
      int item = mainmenu_item_at(page, p);
      grid_pos at = grid_place(p);
      osd_clear(at.icon_x, at.icon_y, ICON_LARGE, ICON_LARGE);
      blend_image(mainmenu_icon(page, item, 0), at.icon_x, at.icon_y);
    }
    draw_grid_names();
    return;
  }
  int first = mainmenu_state.first_visible[page];
  // Two extra rows above and below the cells are cleared as well.
  osd_clear(0, kStripY - 2, 480, kStripCell + 4);
  for (int p = first; p < n && p < first + kStripCells; ++p) draw_strip_item(p, 0);
  if (first > 0) blend_image(mainmenu_arrow(0), 83, 228);
  // With 8 items and first 1, 7 remain from the first visible one, so the right arrow shows; with
  // first 2 exactly 6 remain and it does not.
  if (n - first > kStripCells) blend_image(mainmenu_arrow(1), 388, 228);
}

void mainmenu_draw() {
  if (!ui_work_pixbuf) return;
  int page = mainmenu_state.page;
  // The corrected page is written back, because the drawing functions below read mainmenu_state
  // again and index their tables with it.
  if (page < 0 || page >= MENU_PAGES) page = mainmenu_state.page = MENU_PAGE_MAIN;
  int n = mainmenu_state.count[page];
  if (mainmenu_state.selected[page] >= n) mainmenu_state.selected[page] = 0;
  // This comes before any drawing because draw_strip_item asks osd_image_bg() whether to dim its
  // cell.
  choose_background();
  bool strip = mainmenu_look() == MENU_LOOK_STRIP;
  if (strip) {
    int s = mainmenu_state.selected[page];
    int first = mainmenu_state.first_visible[page];
    // The visible window moves just far enough to hold the selection: with first 0, selecting 6
    // gives first 1; with first 4, selecting 2 gives first 2.
    if (s < first) first = s;
    if (s >= first + kStripCells) first = s - kStripCells + 1;
    mainmenu_state.first_visible[page] = int8_t(first);
    osd_set_bg_mode(1);
    softkey_clear();
    // The strip look has no soft-key bar and clears 252 rows, the grid look 232. The osd_compose
    // call at the end uses the same two heights.
    osd_clear(0, 20, 480, 252);
  } else {
    osd_clear(0, 20, 480, 232);
    osd_set_bg_mode(0);
    softkey_set_mode(0);
    softkey_draw_caps();
    softkey_show();
  }
  ucs2_t text[UI_TEXT_OUT_UNITS];
  ui_text(ui_text_current, kTitle[page], 0, text);
  osd_title(text);
  osd_show_top_bar();
  // Static storage keeps the label text valid after this function returns.
  static ucs2_t left[UI_TEXT_OUT_UNITS];
  static const ucs2_t empty[1] = {0};
  ui_text(ui_text_current, kSoftkeyLeft[page], 0, left);
  softkey_set_mode(0);
  softkey_labels(left, empty, empty);  // composed only while the bar is shown
  mainmenu_draw_page_icons();
  mainmenu_draw_item(mainmenu_state.selected[page], 1);
  osd_compose(OSD_LAYER_MAIN, 0, 0, 480, strip ? 252 : 232);
}
