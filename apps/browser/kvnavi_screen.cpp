/*
 * Paints the browser's screen into the shared work pixbuf and queues the changed rectangles on the
 * drawing area. The drawing resources live in one record, R, which navui_build fills through
 * make_records; entry points that need them return early until then. navui_set_layout picks the
 * widths that the title, list and marquee calls read afterwards. For a focused file,
 * navui_info_describe gets the text from kvnavi_describe_file, tries a thumbnail in preview mode,
 * and notes in navui.preview_state what the preview area shows. navui_free_list releases the lot,
 * so that a later build starts afresh.
 */
#include "apps/browser/kvnavi_screen.hpp"
#include "apps/browser/kvnavi_ops.hpp"
#include "apps/browser/kvnavi_playlist.hpp"
#include "apps/browser/kvnavi_usb.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "apps/browser/kvnavi.hpp"
#include "apps/browser/kvnavi_links.hpp"
#include "apps/common/app_module.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/disk_text.hpp"
#include "core/wstr.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "engine/engine.hpp"
#include "engine/imgdec.hpp"
#include "engine/imgdec_sw.hpp"
#include "screen/pixbuf_target.hpp"
#include "screen/bidi.hpp"
#include "screen/draw.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"
#include "screen/widgets.hpp"

navui_state_t navui;

// The list box's row background and focus bar (toolkit callbacks).
void navui_row_bg(int x, int y, int w, int h);
void navui_focus_bar(void*, int x, int y, int w, int h);

namespace {

constexpr int kTitleY = 20, kTitleH = 20;
constexpr int kPanelHeaderH = 20;
constexpr int kMarkX = 401, kMarkY = 68, kMarkSize = 40;
constexpr int kPreviewRows = 100;            // the preview pixbuf is 163 x 100
constexpr int kPreviewPixelBudget = 49536;   // the software JPEG decode's budget
// The file type that kvnavi_preview_picture sends to the image decoder, unless the picture is
// progressive.
constexpr int kTypeJpeg = 112;
// The image decoder's user byte while the preview mode holds it.
constexpr int kPreviewLayerUser = 2;
// RGB rows without padding: 163 * 3 = 489 bytes. The fetch in kvnavi_preview_picture computes byte
// offsets with it.
constexpr int kPreviewStride = NAVUI_PREVIEW_W * 3;

// Resources kept across builds of the screen. `made` says whether they exist; navui_free_list
// resets the whole record, which clears it.
struct screen_records_t {
  bool made;
  listbox_t list;
  scrollbar_t bar;
  marquee_t marquee;
  // The marquee field for the file list, set by navui_set_layout. The play-list panel uses its own
  // position and widths instead.
  int marquee_x, marquee_w;
  GdkPixbuf* title_bg;      // 1 x 20 column stretched over the title row
  GdkPixbuf* panel_header;  // 170 x 20
  GdkPixbuf* preview_bg;    // 163 x 86
  GdkPixbuf* group_picture; // 163 x 86, the group's picture over the preview background
  GdkPixbuf* mark;          // the unsupported-file mark, RGBA
  // Non-zero makes navui_focus_bar draw nothing, neither bar nor connector.
  int dimmed;
} R;

// Static storage behind g_preview. The pixbuf is made without a destroy function, so releasing it
// frees only the wrapper and these bytes stay.
uint8_t g_preview_pixels[kPreviewStride * kPreviewRows];
// Exists only in preview mode: kvnavi_preview_begin creates it and kvnavi_preview_end drops it.
GdkPixbuf* g_preview = nullptr;

GtkWidget* area() { return ui_screen.ui_drawing_area; }
GdkPixbuf* work() { return ui_work_pixbuf; }

// Drawing into the work pixbuf shows nothing by itself; the widget has to be told which rectangle
// to repaint. Without a widget this does nothing.
void queue(int x, int y, int w, int h) {
  if (area()) gtk_widget_queue_draw_area(area(), x, y, w, h);
}

// Takes one byte of a 0xRRGGBBAA colour: shift 24 of 0x3a4658ff gives the red, 0x3a.
uint8_t ch(uint32_t c, int shift) { return uint8_t(c >> shift); }

// A vertical gradient between two colours into a w x h pixbuf (RGB or RGBA).
GdkPixbuf* gradient(int w, int h, uint32_t top, uint32_t bottom, bool alpha) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  const int n = alpha ? 4 : 3, rs = gdk_pixbuf_get_rowstride(pb);
  uint8_t* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < h; ++y) {
    // The blend factor runs from 0 to 255, so the last row is exactly `bottom`: with h = 20, row
    // 10 gives 2550 / 19 = 134 and row 19 gives 255. A single row takes `top` and avoids dividing
    // by zero.
    const int f = h > 1 ? y * 255 / (h - 1) : 0;
    uint8_t c[4];
    for (int k = 0; k < 4; ++k) {
      int a = ch(top, 24 - 8 * k), b = ch(bottom, 24 - 8 * k);
      c[k] = uint8_t(a + (b - a) * f / 255);
    }
    // Copies n bytes of the four computed, so an RGB pixbuf simply leaves out the alpha.
    for (int x = 0; x < w; ++x) std::memcpy(px + y * rs + x * n, c, size_t(n));
  }
  return pb;
}

// Builds a red ring with a slash by testing each pixel's squared distance from the centre, which
// needs no square root. With size 40 the centre is 19.5, the outer radius 19 and the inner 14.
GdkPixbuf* make_mark() {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kMarkSize, kMarkSize);
  // New pixbufs hold undefined bytes; the zero fill makes the pixels that the loop skips
  // transparent.
  gdk_pixbuf_fill(pb, 0);
  const int rs = gdk_pixbuf_get_rowstride(pb);
  uint8_t* px = gdk_pixbuf_get_pixels(pb);
  const double c = (kMarkSize - 1) / 2.0, outer = kMarkSize / 2.0 - 1, inner = outer - 5;
  for (int y = 0; y < kMarkSize; ++y)
    for (int x = 0; x < kMarkSize; ++x) {
      double dx = x - c, dy = y - c, d2 = dx * dx + dy * dy;
      bool ring = d2 <= outer * outer && d2 >= inner * inner;
      // The slash is the band around dx + dy = 0, from bottom left to top right. The limit works
      // out at 27.04, so |dx + dy| may reach 5.2; the first test keeps its ends inside the ring.
      bool bar = d2 <= outer * outer && (dx + dy) * (dx + dy) <= 2 * 2.6 * 2.6 * 2;  // the slash
      if (!ring && !bar) continue;
      uint8_t* p = px + y * rs + x * 4;
      p[0] = 0xe0, p[1] = 0x30, p[2] = 0x30, p[3] = 0xff;
    }
  return pb;
}

// Runs its body once until navui_free_list resets R. What may change between builds, such as the
// text direction and the target, is set again by navui_build.
void make_records() {
  if (R.made) return;
  R.made = true;
  R.title_bg = gradient(1, kTitleH, 0x3a4658ff, 0x161c26ff, false);
  R.panel_header = gradient(170, kPanelHeaderH, 0x4a5568ff, 0x232a36ff, false);
  R.preview_bg = gradient(NAVUI_PREVIEW_W, NAVUI_PREVIEW_H, 0x1e2530ff, 0x0b0e13ff, false);
  R.mark = make_mark();
  // Sized for the full 473-pixel list, so the narrower 283-pixel list of the other layouts fits
  // too.
  GdkPixbuf* cache = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 473, KVNAVI_ROWS * NAVUI_ROW_H);
  gdk_pixbuf_fill(cache, 0);
  listbox_init(&R.list, 473, NAVUI_LIST_H, 473, NAVUI_ROW_H, 3, KVNAVI_ROWS, area(), work(), NAVUI_LIST_X,
               NAVUI_LIST_Y, cache, navui_row_bg, navui_focus_bar, 2, 0xffffffff, nullptr, NAVUI_FOCUS_LINE);
  // Column 0 takes the icon cell and column 1 the name, in the order in which row_values fills its
  // two values.
  listbox_set_column(&R.list, 0, 2, 1, 16, 5);
  listbox_set_column(&R.list, 1, 0, 18, 454, 0);
  scrollbar_init(&R.bar, NAVUI_LIST_H, area(), work(), 0, NAVUI_LIST_Y);
  scrollbar_set_range(&R.bar, KVNAVI_ROWS, 0);
  R.marquee = marquee_t{};
  marquee_init(&R.marquee, work(), area(), 25, 454, 16, nullptr);
  // Allocated for the full-width list. navui_marquee_start allocates again when a field of another
  // width is needed.
  marquee_alloc(&R.marquee, NAVUI_MARQUEE_W, 16, 454, 16);
  R.marquee_x = 25;
  R.marquee_w = 454;
}

// Non-zero for the two code pages laid out right to left. It changes the list's direction, the
// marquee's position and the order of characters in paths and scrolling names.
int rtl() {
  int cp = env_get(ENV_CODE_PAGE);
  return cp == 6 || cp == 7;
}

// A failed lookup gives an empty string, so callers can draw the result without checking. `out`
// needs room for UI_TEXT_OUT_UNITS, as the callers here provide.
void text_of(int id, ucs2_t* out) {
  if (ui_text(ui_text_current, id, 0, out) != 0) out[0] = 0;
}

// Longer text is cut to leave one unit for the terminator: a 1024-unit buffer takes at most 1023
// characters. `units` must be at least 1, or the subtraction wraps.
void ascii_to_ucs2(const std::string& s, ucs2_t* out, size_t units) {
  size_t n = std::min(s.size(), units - 1);
  ucs2_from_ascii(s.data(), int(n), out);
}

// Id 0 means no node, and a deleted node counts as absent, so callers have just one null test to
// make.
const filedb_node_t* live(unsigned id) {
  const filedb_node_t* n = id ? filedb_node(id) : nullptr;
  return n && !n->deleted ? n : nullptr;
}

// Paints a part of the title row, which lets the icon, path and counter be redrawn separately. It
// queues nothing; the plain style ends in a grey line at row 39.
void title_background(int x, int w) {
  if (osd_image_bg() && R.title_bg) {
    draw_hstretch(R.title_bg, work(), x, kTitleY, w);
  } else {
    draw_fill(work(), 0x000000ff, x, kTitleY, w, kTitleH);
    draw_fill(work(), 0xb6b6b6ff, x, kTitleY + kTitleH - 1, w, 1);
  }
}

// A null source, such as a group picture not made yet, leaves the area as it was.
void blit_preview_area(GdkPixbuf* src) {
  if (!src) return;
  draw_copy(src, 0, 0, NAVUI_PREVIEW_W, NAVUI_PREVIEW_H, work(), NAVUI_PREVIEW_X, NAVUI_PREVIEW_Y);
  queue(NAVUI_PREVIEW_X, NAVUI_PREVIEW_Y, NAVUI_PREVIEW_W, NAVUI_PREVIEW_H);
}

// Starts below the header strip, so that clearing the text keeps the icon of the described entry.
void clear_text_area() {
  const int y = NAVUI_PANEL_Y + kPanelHeaderH;
  draw_fill(work(), NAVUI_INFO_BG, NAVUI_PANEL_X, y, 170, NAVUI_PANEL_BOTTOM - y);
  queue(NAVUI_PANEL_X, y, 170, NAVUI_PANEL_BOTTOM - y);
}

// The header strip of the info panel with the icon of the described entry.
constexpr int kFolderCell = 28;
// The strip is painted before the icon, otherwise the previous entry's icon would show around the
// new one.
void draw_header_icon(int cell) {
  if (R.panel_header) draw_copy(R.panel_header, 0, 0, 170, kPanelHeaderH, work(), NAVUI_PANEL_X, NAVUI_PANEL_Y);
  draw_strip_cell(work(), 349, NAVUI_PANEL_Y + 1, 5, cell);
  queue(NAVUI_PANEL_X, NAVUI_PANEL_Y, 170, kPanelHeaderH);
}

void draw_info_panel_frame() {
  // Frame of the preview area, the header strip with its icon, the bottom line.
  draw_fill(work(), 0x262626ff, NAVUI_PREVIEW_X - 3, NAVUI_PREVIEW_Y - 3, NAVUI_PREVIEW_W + 6, 1);
  // The frame stands two pixels clear of the picture: it begins 3 before it and ends at its size +
  // 2, which makes size + 6 in all. Picture blits therefore never touch it.
  draw_fill(work(), 0x262626ff, NAVUI_PREVIEW_X - 3, NAVUI_PREVIEW_Y + NAVUI_PREVIEW_H + 2, NAVUI_PREVIEW_W + 6, 1);
  draw_fill(work(), 0x262626ff, NAVUI_PREVIEW_X - 3, NAVUI_PREVIEW_Y - 3, 1, NAVUI_PREVIEW_H + 6);
  draw_fill(work(), 0x262626ff, NAVUI_PREVIEW_X + NAVUI_PREVIEW_W + 2, NAVUI_PREVIEW_Y - 3, 1, NAVUI_PREVIEW_H + 6);
  draw_header_icon(kFolderCell);
  draw_fill(work(), 0x495055ff, NAVUI_PANEL_X, NAVUI_PANEL_BOTTOM, 170, 1);
  clear_text_area();
  queue(292, 40, 188, 212);
}

// The connector of the info layout from the panel to the focus row.
void draw_connector(int row_y, int row_h) {
  // Mixes red, green and blue separately and keeps alpha at 0xff. Halfway between channel values
  // 0x26 and 0x80 it gives 38 + 90 / 2 = 83, or 0x53; signed arithmetic lets a channel fall as
  // well as rise.
  auto blend = [](uint32_t a, uint32_t b, int num, int den) {
    uint32_t out = 0xff;
    for (int s = 24; s >= 8; s -= 8) {
      int ca = ch(a, s), cb = ch(b, s);
      out |= uint32_t(ca + (cb - ca) * num / std::max(den, 1)) << s;
    }
    return out;
  };
  // The one-pixel column between list and panel. It brightens from the list's top down to the
  // focus row, is solid beside that row and fades again towards the bottom.
  const int x = 290;
  for (int y = NAVUI_LIST_Y; y < row_y; ++y)
    draw_fill(work(), blend(0x262626ff, NAVUI_FOCUS_LINE, y - NAVUI_LIST_Y, row_y - NAVUI_LIST_Y), x, y, 1, 1);
  draw_fill(work(), NAVUI_FOCUS_LINE, x, row_y, 1, row_h);
  const int end = NAVUI_LIST_Y + NAVUI_LIST_H;
  for (int y = row_y + row_h; y < end; ++y)
    draw_fill(work(), blend(NAVUI_FOCUS_LINE, 0x262626ff, y - row_y - row_h, end - row_y - row_h), x, y, 1, 1);
  queue(x, NAVUI_LIST_Y, 1, NAVUI_LIST_H);
}

// The group's picture: a large icon over the preview background with the
// group's name outlined.
void make_group_picture(int group) {
  // Replaces the cached picture. It is copied from the plain background so that the icon and name
  // of the last group don't show through.
  if (R.group_picture) g_object_unref(R.group_picture);
  R.group_picture = gdk_pixbuf_copy(R.preview_bg);
  int cell = -1, text = -1;
  switch (group) {
    case GROUP_VIDEO: cell = 0, text = 10; break;
    case GROUP_AUDIO: cell = 1, text = 11; break;
    case GROUP_IMAGE: cell = 2, text = 12; break;
    case GROUP_TEXT: cell = 3, text = 13; break;
    default: break;
  }
  // Recorded before the early return, so a group without an icon keeps its plain background and
  // isn't built again on the next call.
  navui.group_picture_group = group;
  if (cell < 0) return;
  GdkPixbuf* icon = mainmenu_icon(0, cell, 0);
  if (icon && gdk_pixbuf_get_has_alpha(icon))
    draw_blend(icon, 0, 0, gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon), R.group_picture, 25, 10);
  ucs2_t name[UI_TEXT_OUT_UNITS];
  text_of(text, name);
  // The outline is four dark copies, each shifted one pixel left, right, up or down from (95, 52).
  // The white text must come last to cover their middle.
  for (auto [dx, dy] : {std::pair{94, 52}, std::pair{96, 52}, std::pair{95, 51}, std::pair{95, 53}})
    draw_text(name, R.group_picture, 0x101010ff, 0, dx, dy, NAVUI_PREVIEW_W);
  draw_text(name, R.group_picture, 0xffffffff, 0, 95, 52, NAVUI_PREVIEW_W);
}

void draw_folder_counts(const filedb_node_t* n) {
  ucs2_t t[64];
  ascii_to_ucs2("files in folder :", t, 64);
  draw_text_font(t, work(), 0xa2a2a2ff, 0, 316, 174, NAVUI_TEXT_CLIP, 2);
  static const int cells[FILEDB_COUNTS] = {0, 6, 16, 22, 26};
  for (int i = 0; i < FILEDB_COUNTS; ++i) {
    // Columns are 30 pixels apart and each number is centred under its icon. For i = 2, ix is 376
    // and the centre 383, so a number 12 pixels wide starts at 377.
    const int ix = 316 + 30 * i, centre = ix + 7;
    draw_strip_cell(work(), ix, 197, 5, cells[i]);
    char num[16];
    std::snprintf(num, sizeof num, "%d", n->counts[i]);
    ascii_to_ucs2(num, t, 64);
    draw_text_font(t, work(), 0xa2a2a2ff, 0, centre - font_text_width_n(t, 2) / 2, 219, NAVUI_TEXT_CLIP, 2);
  }
  navui.info_text = "files in folder :";
}

void draw_info_text(const std::string& text) {
  // The descriptions separate lines with "\r\n"; only the "\n" is passed on for drawing.
  // navui.info_text keeps the text with both.
  std::string lines;
  for (char c : text)
    if (c != '\r') lines += c;
  static ucs2_t t[1024];
  ascii_to_ucs2(lines, t, 1024);
  draw_text_lines_font(t, work(), NAVUI_INFO_COLOUR, 0, NAVUI_TEXT_X, NAVUI_TEXT_Y, 5, 0.0f, 170, NAVUI_TEXT_CLIP,
                       NAVUI_TEXT_LINE, 2);
  navui.info_text = text;
}

// While this is true, navui_info_describe makes no thumbnail. A film that isn't playing doesn't
// count; a broadcast counts in mode 1 even without signal, and in other modes while the signal
// holds.
bool live_picture_for_preview() {
  int bg = app_slot_get(SLOT_BACKGROUND);
  if (bg == APP_MOVIE) return movie_get_play_state() == PLAYER_PLAYING;
  if (bg == APP_DMB) return dmb_get_mode() == 1 || !dmb_signal_lost();
  return false;
}

std::string fixed2(double v, const char* unit) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2lf%s", v, unit);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- toolkit hooks

void navui_row_bg(int x, int y, int w, int h) { osd_fill_background(x, y, w, h, work(), x, y); }

// The list box calls this when it paints the focus row. Drawing the connector here keeps it level
// with the row wherever the focus goes.
void navui_focus_bar(void*, int x, int y, int w, int h) {
  if (R.dimmed) return;
  if (osd_image_bg())
    draw_fill_alpha(work(), 0x00000055, x, y, w, h);
  else
    draw_fill(work(), 0x333333ff, x, y, w, h);
  if (navui.layout == KVNAVI_LAYOUT_INFO) draw_connector(y, h);
}

void navui_init_list() {
  if (!R.made) R.list.row_cache = nullptr;
}

// The play-list, operation and USB parts are released even if this screen was never built; the
// rest needs the records.
void navui_free_list() {
  kvnavi_pl_free();
  kvnavi_ops_free();
  kvnavi_usb_free();
  if (!R.made) return;
  // The marquee has to stop before the loop below releases the two pixbufs it draws with.
  navui_marquee_stop();
  listbox_free(&R.list);
  scrollbar_free(&R.bar);
  for (GdkPixbuf** pb : {&R.title_bg, &R.panel_header, &R.preview_bg, &R.group_picture, &R.mark,
                         &R.marquee.window_pixbuf, &R.marquee.text_pixbuf}) {
    if (*pb) g_object_unref(*pb);
    *pb = nullptr;
  }
  // Clears `made`, so the next navui_build creates the records again.
  R = screen_records_t{};
  navui.built = 0;
}
void navui_init_hook() {}
void navui_teardown_hook() {}

// ---------------------------------------------------------------- drawing

bool navui_ready() { return work() != nullptr; }

void navui_build(int live_picture_behind) {
  if (!navui_ready()) return;
  make_records();
  // The records outlive a single build, so the direction, widget and target are refreshed each
  // time.
  R.list.rtl = rtl();
  // A live picture behind the screen turns the image background off. The title, focus bar and
  // marquee then choose their plain colours through osd_image_bg().
  osd_set_image_bg(live_picture_behind ? 0 : 1);
  R.dimmed = 0;
  R.list.focus_lines = 1;
  R.list.shown = 1;
  R.list.widget = area();
  R.list.target = work();
  osd_show_top_bar();
  softkey_set_mode(0);
  softkey_draw_caps();
  softkey_show();
  osd_clear(0, 20, 480, 232);
  osd_compose(OSD_LAYER_MAIN, 0, 0, 480, 232);
  title_background(0, 480);
  // From here on the icon, path and counter calls draw; before it they return without painting.
  navui.built = 1;
  navui.stored_length = 0;
  ucs2_t title[UI_TEXT_OUT_UNITS];
  text_of(45, title);
  osd_title(title);
}

void navui_set_layout(int layout) {
  // The layout and title width are stored even when nothing can be drawn yet. Layouts above the
  // info layout leave the title only 290 pixels, since a panel takes the right side.
  navui.layout = layout & 0xff;
  navui.title_width = navui.layout <= KVNAVI_LAYOUT_INFO ? 480 : 290;
  if (!navui_ready() || !R.made) return;
  // Only the full-width layout gets 473 pixels; the others share the row with a panel or
  // connector.
  R.list.width = navui.layout == KVNAVI_LAYOUT_LIST ? 473 : 283;
  R.marquee_x = rtl() ? 9 : 25;
  R.marquee_w = navui.layout == KVNAVI_LAYOUT_LIST ? 454 : 265;
  osd_clear(0, 40, 480, 212);
  if (navui.layout == KVNAVI_LAYOUT_INFO) draw_info_panel_frame();
  queue(0, 40, 480, 212);
}

void navui_draw_group_icon(int group) {
  if (!navui_ready() || !navui.built) return;
  int cell = kvnavi_menu_item_of_group(group);
  title_background(0, 29);
  draw_strip_cell(work(), 0, 22, 4, cell);
  queue(0, kTitleY, 29, kTitleH);
}

void navui_draw_path(unsigned folder) {
  if (!navui_ready() || !navui.built) return;
  const int w = navui.title_width;
  // The path lies between the icon's 29 columns and the counter's 22. With a 480-pixel title it
  // covers 429 pixels, from 29 up to 458, where the counter begins.
  title_background(29, w - 22 - 29);
  static ucs2_t path[FILEDB_PATH_UNITS];
  // Right-to-left code pages need the path in display order; the others draw it as stored.
  int r = rtl() ? filedb_display_path(int(folder), path) : filedb_path_ucs2(folder, path);
  if (r < 0 || path[0] == 0) ascii_to_ucs2("???", path, FILEDB_PATH_UNITS);  // no path
  draw_text(path, work(), NAVUI_PATH_COLOUR, 0, 30, 22, w - 22);
  queue(29, kTitleY, w - 22 - 29, kTitleH);
}

// Shows the 1-based position above the length: focus 4 of 12 gives "0005" over "0012". A negative
// length means unchanged, so the stored length and the scrollbar's range are kept.
void navui_draw_counter(int focus, int length) {
  if (length >= 0) navui.stored_length = length;
  if (!navui_ready() || !navui.built) return;
  const int w = navui.title_width, x = w - 22;
  title_background(x, 22);
  char a[16], b[16];
  std::snprintf(a, sizeof a, "%04d", focus + 1);
  std::snprintf(b, sizeof b, "%04d", navui.stored_length);
  draw_text8(a, work(), NAVUI_COUNTER_COLOUR, 0, x, 22, w);
  draw_text8(b, work(), NAVUI_COUNTER_COLOUR, 0, x, 30, w);
  queue(x, kTitleY, 22, kTitleH);
  if (length >= 0) scrollbar_set_range(&R.bar, KVNAVI_ROWS, length);
  // A focus of -1, shown as "0000", must not reach the scrollbar as a negative position.
  scrollbar_set_pos(&R.bar, std::max(focus, 0), navui.stored_length);
}

// Picks three text ids from the view, and in the list view also from the group, layout and USB
// mode. The USB mode matters only for the group of all files outside the USB layout.
void navui_softkeys(int view, int group, int layout, int usb_mode) {
  if (!navui_ready()) return;
  int ids[3] = {-1, -1, -1};
  if (view == KVNAVI_VIEW_LIST) {
    if (group == GROUP_ALL) {
      if (layout == KVNAVI_LAYOUT_USB) ids[0] = 55, ids[1] = 51, ids[2] = 54;
      else ids[0] = 55, ids[1] = 1, ids[2] = usb_mode == 5 ? 1 : 53;
    } else if (layout == KVNAVI_LAYOUT_PLAYLIST) {
      ids[0] = 55, ids[1] = 47, ids[2] = 50;
    } else {
      ids[0] = 55, ids[1] = 46, ids[2] = 49;
    }
  } else if (view == 1 || view == 3) {
    ids[0] = ids[1] = ids[2] = 1;
  } else if (view == 2) {
    ids[0] = 55, ids[1] = 48, ids[2] = 50;
  } else if (view == 4) {
    ids[0] = 55, ids[1] = 52, ids[2] = 54;
  } else {
    // An unknown view keeps the present labels; the -1 ids never reach the lookup below.
    return;
  }
  ucs2_t t[UI_TEXT_OUT_UNITS];
  for (int i = 0; i < 3; ++i) {
    text_of(ids[i], t);
    softkey_label(i, t);
  }
}

void navui_softkey(int slot, int text_id) {
  if (!navui_ready()) return;
  ucs2_t t[UI_TEXT_OUT_UNITS];
  text_of(text_id, t);
  softkey_label(slot, t);
}

void navui_list_clear() {
  if (!navui_ready() || !R.made) return;
  listbox_clear(&R.list);
}

namespace {
// A missing or deleted node gives an empty row instead of none, so the rows stay in step with
// their indexes. The empty string is static because the pointer is used after this returns.
void row_values(uint16_t node, listbox_value_t v[2]) {
  static const ucs2_t empty[1] = {0};
  const filedb_node_t* n = live(node);
  v[0].cell = n ? (n->type == FTYPE_FOLDER ? kFolderCell : type_icon_cell(n->type)) : -1;
  v[1].text = n && n->name ? n->name : empty;
}
}  // namespace

void navui_list_push_bottom(uint16_t node) {
  if (!navui_ready() || !R.made) return;
  listbox_value_t v[2];
  row_values(node, v);
  listbox_push_bottom(&R.list, v);
}

void navui_list_push_top(uint16_t node) {
  if (!navui_ready() || !R.made) return;
  listbox_value_t v[2];
  row_values(node, v);
  listbox_push_top(&R.list, v);
}

// While the list is dimmed, navui_focus_bar returns before drawing the connector, so the plain
// grey column painted here is what remains.
void navui_list_focus(int row) {
  if (!navui_ready() || !R.made) return;
  if (navui.layout == KVNAVI_LAYOUT_INFO) {
    // The connector is redrawn with the focus row.
    draw_fill(work(), 0x262626ff, 290, NAVUI_LIST_Y, 1, NAVUI_LIST_H);
  }
  listbox_set_focus(&R.list, row);
}

void navui_list_dim(int dim) {
  if (!navui_ready() || !R.made) return;
  // Redrawing the focus row in the style it has would paint over what lies
  // on it (an option menu opened beside it).
  if (R.dimmed == dim && R.list.focus_lines == (dim ? 0 : 1)) return;
  // Set before the style call, because navui_focus_bar reads it while the list box redraws the
  // row.
  R.dimmed = dim;
  listbox_set_focus_style(&R.list, dim ? 0 : 1);
}

// Scrolls a name only when it is wider than its field. `row` counts from the top of the visible
// list, not from the start of the folder.
void navui_marquee_start(uint16_t node, int row, int view) {
  if (!navui_ready() || !R.made || (view != KVNAVI_VIEW_LIST && view != KVNAVI_VIEW_PLAYLIST)) return;
  const filedb_node_t* n = live(node);
  if (!n || !n->name) return;
  static ucs2_t visual[1025];
  const ucs2_t* name = n->name;
  // If reordering yields nothing, the name is used in its stored order.
  if (rtl() && bidi_to_visual(visual, 1024, name) > 0) name = visual;
  // The play-list panel's field lies over its focus row; it is two pixels
  // wider while a film plays behind the screen.
  int field_x = R.marquee_x, field_w = R.marquee_w;
  if (view == KVNAVI_VIEW_PLAYLIST) {
    field_x = NAVUI_PL_MARQUEE_X;
    const bool film = app_slot_get(SLOT_BACKGROUND) == APP_MOVIE && movie_get_play_state() == PLAYER_PLAYING;
    field_w = film ? NAVUI_PL_MARQUEE_W_FILM : NAVUI_PL_MARQUEE_W;
  }
  // The text pixbuf is NAVUI_MARQUEE_W wide, so a longer name scrolls only up to that width.
  const int width = std::min(font_text_width(name), NAVUI_MARQUEE_W);
  // A name that fits returns before the stop below, so a marquee already running is ended only by
  // navui_marquee_stop.
  if (width <= field_w) return;
  // Stopped first, because its pixbufs may be replaced and its position changes underneath it.
  marquee_stop(&R.marquee);
  marquee_t& m = R.marquee;
  // The list and the panel use fields of different widths; the buffers are made again only when
  // the width changes.
  if (m.window_pixbuf_width != field_w) {
    if (m.window_pixbuf) g_object_unref(m.window_pixbuf);
    if (m.text_pixbuf) g_object_unref(m.text_pixbuf);
    marquee_alloc(&m, NAVUI_MARQUEE_W, 16, field_w, 16);
  }
  m.x = field_x;
  m.window_width = field_w;
  m.target = work();
  m.widget = area();
  const int y = NAVUI_LIST_Y + row * NAVUI_ROW_H + 3;
  // The window gets the screen's background at its own position and then the tint of the focus
  // bar, so the scrolling field doesn't stand out from the row around it.
  osd_fill_background(m.x, y, m.window_width, 16, m.window_pixbuf, 0, 0);
  if (view == KVNAVI_VIEW_PLAYLIST)
    draw_fill(m.window_pixbuf, osd_image_bg() ? 0x07114bff : 0x333333ff, 0, 0, m.window_width, 16);
  else if (osd_image_bg())
    draw_fill_alpha(m.window_pixbuf, 0x00000055, 0, 0, m.window_width, 16);
  else
    draw_fill(m.window_pixbuf, 0x333333ff, 0, 0, m.window_width, 16);
  // Wipes the previous name, which would otherwise show behind a shorter one.
  gdk_pixbuf_fill(m.text_pixbuf, 0);
  draw_text(name, m.text_pixbuf, 0xffffffff, 0, 0, 0, NAVUI_MARQUEE_W);
  m.drawn_width = width;
  marquee_start(&m, y);
  navui.marquee_on = 1;
}

void navui_marquee_stop() {
  if (!R.made) return;
  if (navui.marquee_on) marquee_stop(&R.marquee);
  navui.marquee_on = 0;
}

// Prepares the picture when the group changes but doesn't paint over a thumbnail;
// navui_show_preview_area is the call that replaces one.
void navui_group_picture(int group) {
  if (!navui_ready() || !R.made) return;
  if (!R.group_picture || navui.group_picture_group != group) make_group_picture(group);
  if (navui.layout == KVNAVI_LAYOUT_INFO && navui.preview_state != KVNAVI_PREVIEW_PICTURE) {
    blit_preview_area(R.group_picture);
    navui.preview_state = KVNAVI_PREVIEW_GROUP;
  }
}

void navui_show_preview_area() {
  if (!navui_ready() || !R.made || navui.layout != KVNAVI_LAYOUT_INFO) return;
  if (!R.group_picture || navui.group_picture_group != kvnavi.group) make_group_picture(kvnavi.group);
  blit_preview_area(R.group_picture);
  navui.preview_state = KVNAVI_PREVIEW_GROUP;
}

// Drops what belonged to the last entry without describing the new one, which keeps fast scrolling
// cheap: no file is opened until navui_info_describe runs.
void navui_info_focus_moved() {
  if (!navui_ready() || !R.made || navui.layout != KVNAVI_LAYOUT_INFO) return;
  if (navui.preview_state == KVNAVI_PREVIEW_PICTURE) {
    blit_preview_area(R.group_picture);
    navui.preview_state = KVNAVI_PREVIEW_GROUP;
    imgdec_output_off();
  }
  navui.described = 0;
  // The flag lets repeated focus moves skip the fill; navui_info_describe clears it when it draws
  // new text.
  if (!navui.info_cleared) {
    clear_text_area();
    navui.info_cleared = 1;
    navui.info_text.clear();
  }
}

// A folder gets its counts and the group picture. A file gets its text, then either a thumbnail or
// the bare background, with the mark if its stored value is negative.
void navui_info_describe(uint16_t node, int) {
  if (!navui_ready() || !R.made || navui.layout != KVNAVI_LAYOUT_INFO) return;
  const filedb_node_t* n = live(node);
  if (!n) return;
  clear_text_area();
  navui.info_cleared = 0;
  navui.unsupported_shown = 0;
  navui.described = node;
  draw_header_icon(n->type == FTYPE_FOLDER ? kFolderCell : type_icon_cell(n->type));
  if (n->type == FTYPE_FOLDER) {
    draw_folder_counts(n);
    blit_preview_area(R.group_picture);
    navui.preview_state = KVNAVI_PREVIEW_GROUP;
    return;
  }
  std::string text;
  media_brief_image_t image{};
  int result = kvnavi_describe_file(node, &text, &image);
  draw_info_text(text);
  bool shown = false;
  // A thumbnail needs a positive result from kvnavi_describe_file, and no live picture may be on
  // show.
  if (ftype_category(n->type) == GROUP_IMAGE && result > 0 && !live_picture_for_preview()) {
    char path[FILEDB_PATH_BYTES];
    if (filedb_full_path(node, path) >= 0) {
      kvnavi_preview_begin();
      shown = kvnavi_preview_picture(path, n->type, int(image.width), int(image.height), image.progressive);
    }
  }
  if (shown) {
    draw_copy(g_preview, 0, 0, NAVUI_PREVIEW_W, NAVUI_PREVIEW_H, work(), NAVUI_PREVIEW_X, NAVUI_PREVIEW_Y);
    queue(NAVUI_PREVIEW_X, NAVUI_PREVIEW_Y, NAVUI_PREVIEW_W, NAVUI_PREVIEW_H);
    navui.preview_state = KVNAVI_PREVIEW_PICTURE;
    return;
  }
  // Remembers the first failure and keeps a negative value already stored. The lower limit matters
  // for the 16-bit cast: -40000 would otherwise wrap to 25536 and look like success.
  if (result < 0 && filedb_get_file_value(node) >= 0)
    filedb_set_file_value(node, int16_t(std::max(result, -32768)));
  draw_copy(R.preview_bg, 0, 0, NAVUI_PREVIEW_W, NAVUI_PREVIEW_H, work(), NAVUI_PREVIEW_X, NAVUI_PREVIEW_Y);
  // Read back from the database rather than taken from `result`, so a file marked earlier shows
  // the mark even if its description succeeded now.
  if (filedb_get_file_value(node) < 0) {
    draw_blend(R.mark, 0, 0, kMarkSize, kMarkSize, work(), kMarkX, kMarkY);
    navui.unsupported_shown = 1;
  }
  queue(NAVUI_PREVIEW_X, NAVUI_PREVIEW_Y, NAVUI_PREVIEW_W, NAVUI_PREVIEW_H);
  navui.preview_state = KVNAVI_PREVIEW_CLEARED;
}

// ---------------------------------------------------------------- preview mode

void kvnavi_preview_begin() {
  // Calling this again while the mode is on does nothing, so navui_info_describe can call it for
  // each picture. The mode lasts until kvnavi_preview_end.
  if (navui.preview_on) return;
  navui.preview_on = 1;
  engine_decode_still(0);
  picture_layer_set(kPreviewLayerUser);
  // These switches act on the loaders as a whole, not on one load, which is why kvnavi_preview_end
  // must turn them back.
  gdk_pixbuf__jpeg_set_use_target_buffer(1);
  gdk_pixbuf__png_set_use_target_buffer(1);
  gdk_pixbuf__bmp_set_use_target_buffer(1);
  if (!g_preview)
    g_preview = gdk_pixbuf_new_from_data(g_preview_pixels, GDK_COLORSPACE_RGB, FALSE, 8, NAVUI_PREVIEW_W,
                                         kPreviewRows, kPreviewStride, nullptr, nullptr);
}

void kvnavi_preview_end() {
  if (!navui.preview_on) return;
  navui.preview_on = 0;
  gdk_pixbuf__jpeg_set_use_target_buffer(0);
  gdk_pixbuf__png_set_use_target_buffer(0);
  gdk_pixbuf__bmp_set_use_target_buffer(0);
  if (g_preview) g_object_unref(g_preview);
  g_preview = nullptr;
  imgdec_stop();
}

// Lends the pixbuf without adding a reference. It is null outside preview mode, and the pointer is
// no longer valid after kvnavi_preview_end.
GdkPixbuf* kvnavi_preview_pixbuf() { return navui.preview_on ? g_preview : nullptr; }

// Needs kvnavi_preview_begin first. On false the caller must draw something else, as the pixbuf
// then holds no finished picture.
bool kvnavi_preview_picture(const char* device_path, int type, int width, int height, int progressive) {
  if (!g_preview) return false;
  std::memset(g_preview_pixels, 0, sizeof g_preview_pixels);
  // The background goes in first, so it forms the margins around a picture smaller than the area.
  draw_copy(R.preview_bg, 0, 0, NAVUI_PREVIEW_W, NAVUI_PREVIEW_H, g_preview, 0, 0);
  if (type == kTypeJpeg && !progressive) {
    // The image decoder makes the thumbnail; it is fetched centred into the
    // preview pixbuf.
    int x = 0, y = 0, w = 0, h = 0;
    if (imgdec_decode_thumb(device_path, nullptr, width, height, 0, 0, NAVUI_THUMB_W, NAVUI_THUMB_H, &x, &y, &w, &h,
                            0, 0) < 0)
      return false;
    // The decoder reports the size it made. It is held to the thumbnail box before the centring
    // and the fetch rely on it.
    w = std::min(w, NAVUI_THUMB_W);
    h = std::min(h, NAVUI_THUMB_H);
    if (w <= 0 || h <= 0) return false;
    // Centres the picture. A 100 x 60 thumbnail in 163 x 86 gets ox = 31 and oy = 13, so its first
    // byte is at 13 * 489 + 31 * 3 = 6450.
    const int ox = (NAVUI_PREVIEW_W - w) / 2, oy = (NAVUI_PREVIEW_H - h) / 2;
    return imgdec_fetch_pixels(g_preview_pixels + oy * kPreviewStride + ox * 3, IMGDEC_FETCH_RGB, w, h,
                               kPreviewStride) >= 0;
  }
  // A BMP or PNG through the toolkit's loader for its format, a progressive
  // JPEG by the software decode within the preview's pixel budget (a
  // power-of-two reduction); either lands in the engine's picture buffer.
  GdkPixbuf* pic = jpeg_load_file(device_path, progressive ? 1 : 0, width, height, kPreviewPixelBudget);
  if (!pic) return false;
  // A picture with alpha keeps its 4-byte pixels but is shown as opaque.
  if (pixbuf_has_alpha(pic)) gdk_pixbuf_set_has_alpha(pic, 0);
  // Read now because `pic` is released before the scaling factors are computed.
  const int w = gdk_pixbuf_get_width(pic), h = gdk_pixbuf_get_height(pic);
  int fw = 0, fh = 0;
  fit_size_keep_aspect(w, h, NAVUI_THUMB_W, NAVUI_THUMB_H, &fw, &fh);
  // Null also when no usable size results, so the single release of `pic` below serves both
  // outcomes.
  GdkPixbuf* src = fw > 0 && fh > 0 ? pixbuf_opaque_source(pic) : nullptr;
  g_object_unref(pic);
  if (!src) return false;
  const int ox = (NAVUI_PREVIEW_W - fw) / 2, oy = (NAVUI_PREVIEW_H - fh) / 2;
  // The offsets appear twice: first for the rectangle to fill, then for where the scaled source
  // begins. Without the second pair the picture would be shifted inside its rectangle.
  gdk_pixbuf_scale(src, g_preview, ox, oy, fw, fh, ox, oy, double(fw) / w, double(fh) / h, GDK_INTERP_TILES);
  g_object_unref(src);
  return true;
}

// ---------------------------------------------------------------- texts

std::string kvnavi_format_size(uint64_t s) {
  // 1023 gives "1023Byte" and 1536 gives "1.50KB". Rounding can reach the next unit's value:
  // 1048575 gives "1024.00KB". MB is the largest unit, so 2147483648 gives "2048.00MB".
  char b[64];
  if (s < 1024) {
    std::snprintf(b, sizeof b, "%lldByte", static_cast<long long>(s));
    return b;
  }
  if (s < 1048576) return fixed2(double(s) / 1024, "KB");
  return fixed2(double(s) / 1048576, "MB");
}

// Hours wrap after a day: 90061 seconds, which is 25:01:01, gives "01:01:01".
std::string kvnavi_format_duration(uint32_t seconds) {
  char b[32];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", (seconds / 3600u) % 24u, (seconds / 60u) % 60u, seconds % 60u);
  return b;
}

// Gives two lines, the codec and then for example "44kHz, 128kbps, Stereo". Values 3 and 4 stand
// for stereo modes, not channel counts; an unlisted value leaves the line ending after the comma.
std::string kvnavi_audio_line(const char* codec, int sample_khz, long kbps, int channels) {
  char b[96];
  std::snprintf(b, sizeof b, "\r\n%dkHz, %ldkbps, ", sample_khz, kbps);
  std::string s = std::string(codec ? codec : "") + b;
  switch (channels) {
    case 1: s += "Mono"; break;
    case 2: s += "Stereo"; break;
    case 3: s += "J.Stereo"; break;
    case 4: s += "DualCh."; break;
    case 5:
    case 6: s += "Ch." + std::to_string(channels); break;
    default: break;
  }
  return s;
}

// Makes three lines: the size, the duration with the codec, and the rates. The line break after
// the codec comes from kvnavi_audio_line.
std::string kvnavi_describe_audio(const media_brief_audio_t& b) {
  return kvnavi_format_size(b.size) + "\r\n" + kvnavi_format_duration(b.duration) + ", " +
         kvnavi_audio_line(b.codec, b.sample_khz, long(b.audio_kbps), b.channels);
}

// Makes five lines: size, picture size with codec, frame and bit rate, duration with audio codec,
// and audio rates.
std::string kvnavi_describe_video(const media_brief_video_t& b) {
  char pic[320], vid[96];
  std::snprintf(pic, sizeof pic, "%dx%d, %s", b.width, b.height, b.video_codec);
  std::snprintf(vid, sizeof vid, "%.2lffps, %ldkbps", b.frame_rate, long(b.video_kbps));
  return kvnavi_format_size(b.size) + "\r\n" + pic + "\r\n" + vid + "\r\n" + kvnavi_format_duration(b.duration) +
         ", " + kvnavi_audio_line(b.audio_codec, b.sample_khz, long(b.audio_kbps), b.channels);
}

std::string kvnavi_describe_image(const media_brief_image_t& b) {
  // Reads at most the array's size, since a field that fills its array may have no terminator.
  auto field = [](const char* f, size_t n) { return std::string(f, strnlen(f, n)); };
  char pic[96];
  if (b.bits_per_pixel)
    std::snprintf(pic, sizeof pic, "%dx%d, %dbit, %s", b.width, b.height, b.bits_per_pixel,
                  field(b.kind, sizeof b.kind).c_str());
  else
    std::snprintf(pic, sizeof pic, "%dx%d, %s", b.width, b.height, field(b.kind, sizeof b.kind).c_str());
  std::string s = kvnavi_format_size(b.size) + "\r\n" + pic;
  // The first field decides for its group: without an ISO value the aperture and exposure are left
  // out too, and without a make the model is.
  if (b.iso[0])
    s += "\r\n" + field(b.iso, sizeof b.iso) + ", " + field(b.f_number, sizeof b.f_number) + ", " +
         field(b.exposure, sizeof b.exposure);
  if (b.make[0]) s += "\r\n" + field(b.make, sizeof b.make) + ", " + field(b.model, sizeof b.model);
  if (b.date_time[0]) s += "\r\n" + field(b.date_time, sizeof b.date_time);
  return s;
}

// A negative return means the file can't be used, which navui_info_describe stores. A missing node
// or a folder returns 1 and leaves `text` untouched; when details can't be read, the text is the
// size alone.
int kvnavi_describe_file(uint16_t node, std::string* text, media_brief_image_t* image) {
  const filedb_node_t* n = live(node);
  if (!n || n->type == FTYPE_FOLDER) return 1;
  char path[FILEDB_PATH_BYTES];
  if (filedb_full_path(node, path) < 0) {
    if (text) *text = kvnavi_format_size(n->size);
    return -1;
  }
  const int group = ftype_category(n->type);
  int r = 1;
  std::string t;
  if (group == GROUP_AUDIO) {
    media_brief_audio_t b{};
    r = media_info_brief(&b, path, 0, 0);
    t = r >= 0 ? kvnavi_describe_audio(b) : kvnavi_format_size(n->size);
  } else if (group == GROUP_VIDEO) {
    media_brief_video_t b{};
    r = media_info_brief(&b, path, 0, 0);
    t = r >= 0 ? kvnavi_describe_video(b) : kvnavi_format_size(n->size);
  } else if (group == GROUP_IMAGE) {
    media_brief_image_t b{};
    r = media_info_brief(&b, path, 0, 0);
    t = r >= 0 ? kvnavi_describe_image(b) : kvnavi_format_size(n->size);
    if (r >= 0) {
      // For a picture whose details were read, the engine's verdict on its dimensions replaces the
      // reader's result. `image` is filled whatever that verdict is.
      r = engine_image_fits(b.width, b.height, b.progressive, n->type, b.size & 0xffffffffu);
      if (image) *image = b;
    }
  } else {
    t = kvnavi_format_size(n->size);
  }
  if (text) *text = t;
  return r;
}
