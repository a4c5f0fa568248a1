// The play-list panel of the file browser (layout 2, views 2 and 3): the
// current group's play list on the right half, played from, reordered and
// emptied through its own menu.
#include "apps/browser/kvnavi_playlist.hpp"

#include <algorithm>
#include <cstdio>

#include "apps/browser/kvnavi.hpp"
#include "apps/browser/kvnavi_links.hpp"
#include "apps/browser/kvnavi_ops.hpp"
#include "apps/browser/kvnavi_screen.hpp"
#include "core/app_state.hpp"
#include "core/key.hpp"
#include "core/playlist.hpp"
#include "screen/draw.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"
#include "screen/widgets.hpp"

namespace {

constexpr int kSelect = KEY_SELECT, kBack = KEY_BACK, kRight = KEY_RIGHT, kUp = KEY_UP, kDown = KEY_DOWN,
              kFunction = KEY_FUNCTION, kMenu = KEY_MENU, kToggle = KEY_NINTH;
constexpr int kPanelX = 290, kListY = 40, kRowH = 21, kRows = KVNAVI_ROWS;
constexpr int kCounterX = 463, kBarH = 210;
constexpr ui_colour_t kTitleText = 0x92cfffff, kCounter = 0xc4c4c4ff, kLine = 0xb6b6b6ff;
// Over a background image the panel has a two-tone frame and a solid focus bar.
constexpr ui_colour_t kFrameOuter = 0x3c5679ff, kFrameInner = 0x2f486cff, kImageFocus = 0x07114bff;
// The list box's place: x, width and scroll-bar x, on a plain background and
// over an image.
struct panel_geometry {
  int x, width, scroll_x;
};
constexpr panel_geometry kPlain{291, 182, 473}, kOverImage{292, 179, 471};

struct panel_t {
  listbox_t list{};
  scrollbar_t bar{};
  bool made = false;
  int image_bg = 0;  // the background the list box was made for
  int group = 0;
  int top = 0;
  int bottom = -1;
} P;

playlist_t* shown() { return P.group ? dpl_list_for_kind(P.group) : nullptr; }
int length() {
  const playlist_t* l = shown();
  return l ? l->items.count : 0;
}

bool can_draw() { return ui_work_pixbuf != nullptr && navui_ready(); }

void row_bg(int x, int y, int w, int h) { osd_fill_background(x, y, w, h, ui_work_pixbuf, x, y); }
void focus_bar(void*, int x, int y, int w, int h) {
  draw_fill(ui_work_pixbuf, osd_image_bg() ? kImageFocus : 0x333333ff, x, y, w, h);
}

// The list box is made for the background in use, and made again when that
// changes (the wallpaper or the menu style was switched in between).
bool ensure_panel() {
  const int image = osd_image_bg() ? 1 : 0;
  if (P.made && P.image_bg == image) return true;
  if (!can_draw()) return P.made;
  if (P.made) {
    listbox_free(&P.list);
    scrollbar_free(&P.bar);
  }
  P.made = false;
  const panel_geometry& g = image ? kOverImage : kPlain;
  GdkPixbuf* cache = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, g.width, kRows * kRowH);
  if (!cache) return false;
  gdk_pixbuf_fill(cache, 0);
  listbox_init(&P.list, g.width, 212, g.scroll_x, kRowH, 3, kRows, ui_screen.ui_drawing_area, ui_work_pixbuf,
               g.x, kListY, cache, row_bg, focus_bar, 2, 0xffffffff, nullptr, 0xfdeb01ff);
  P.list.shown = 1;
  P.list.focus_lines = 1;
  scrollbar_init(&P.bar, kBarH, ui_screen.ui_drawing_area, ui_work_pixbuf, g.scroll_x, kListY);
  scrollbar_set_range(&P.bar, kRows, 0);
  P.image_bg = image;
  P.made = true;
  return true;
}

int group_cell(int group) {
  switch (group) {
    case GROUP_VIDEO: return 0;
    case GROUP_AUDIO: return 6;
    case GROUP_IMAGE: return 16;
    default: return 22;
  }
}

void draw_title() {
  ucs2_t t[16];
  ucs2_from_ascii("Playlist", 8, t);
  kvnavi_panel_header(t, 362, 23, group_cell(P.group), length() > 0 ? kvnavi.playlist_focus : -1, length());
}

void draw_rows() {
  if (!ensure_panel()) return;
  kvnavi_panel_columns(0);
  kvnavi_panel_clear();
  const playlist_t* l = shown();
  for (int i = P.top; l && i <= P.bottom; ++i) {
    const filedb_node_t* n = filedb_node(l->items.ids[i]);
    static const ucs2_t empty[1] = {0};
    kvnavi_panel_push(-1, n && n->name ? n->name : empty);
  }
  if (length() > 0) kvnavi_panel_focus(kvnavi.playlist_focus - P.top);
}

void move_focus(int step) {
  const int n = length();
  if (n <= 0) return;
  // Past either end the focus wraps and the window is placed by the list's
  // rule (the first rows, or the last page); a step out of the window
  // scrolls it by one row.
  int f = kvnavi.playlist_focus + step;
  int top = P.top;
  if (f < 0 || f >= n) {
    f = f < 0 ? n - 1 : 0;
    top = -1;
  } else if (f < P.top) {
    top = P.top - 1;
  } else if (f > P.bottom) {
    top = P.top + 1;
  }
  kvnavi_pl_list(P.group, f, top);
  kvnavi_restart_marquee_timer();
}

// A held up or down key in page mode: the file list's page jumps over the play list.
void page_jump(int direction) {
  const int target = kvnavi_page_target(direction, P.top, kvnavi.page_multiplier, length());
  if (target < 0) return;
  kvnavi_pl_list(P.group, target, -1);
  kvnavi_count_page_jump();
}

void open_menu() {
  if (length() <= 0) return;
  const playlist_t* l = shown();
  const filedb_node_t* n = filedb_node(l->items.ids[kvnavi.playlist_focus]);
  // Off before the menu is drawn beside the focus row: redrawing that row
  // afterwards would paint over the menu.
  kvnavi_pl_highlight(0);
  if (kvnavi_menu_build(kvnavi.playlist_focus - P.top, KVNAVI_MENU_PLAYLIST, P.group, n ? n->type : 0) > 0)
    kvnavi_set_view(KVNAVI_VIEW_PLAYLIST_MENU);
}

}  // namespace

void kvnavi_panel_header(const ucs2_t* title, int title_x, int title_y, int icon_cell, int focus, int length) {
  if (!can_draw()) return;
  osd_clear(kPanelX, 20, 190, 20);
  if (osd_image_bg()) {
    // Over a background image the title row is the header image, a strip
    // darkening from the frame's outer blue to its inner one, with the word
    // on it; the frame runs down both sides and along the bottom.
    static GdkPixbuf* header = nullptr;
    if (!header && (header = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 190, 20)))
      for (int y = 0; y < 20; ++y) {
        auto mix = [y](int shift) {
          const int a = (kFrameOuter >> shift) & 0xff, b = (kFrameInner >> shift) & 0xff;
          return static_cast<ui_colour_t>(a + (b - a) * y / 19) << shift;
        };
        draw_fill(header, mix(24) | mix(16) | mix(8) | 0xff, 0, y, 190, 1);
      }
    if (header) gdk_pixbuf_copy_area(header, 0, 0, 190, 20, ui_work_pixbuf, kPanelX, 20);
    draw_fill(ui_work_pixbuf, kFrameOuter, kPanelX, 40, 1, 212);
    draw_fill(ui_work_pixbuf, kFrameInner, kPanelX + 1, 40, 1, 212);
    draw_fill(ui_work_pixbuf, kFrameOuter, 478, 40, 1, 212);
    draw_fill(ui_work_pixbuf, kFrameInner, 479, 40, 1, 212);
    draw_fill(ui_work_pixbuf, kFrameOuter, kPanelX, 250, 190, 1);
    draw_fill(ui_work_pixbuf, kFrameInner, kPanelX, 251, 190, 1);
  } else {
    draw_fill(ui_work_pixbuf, 0x000000ff, kPanelX, 20, 190, 19);
    draw_fill(ui_work_pixbuf, kLine, kPanelX, 39, 190, 1);
    draw_fill(ui_work_pixbuf, kLine, kPanelX, 40, 1, 212);
  }
  if (icon_cell >= 0) draw_strip_cell(ui_work_pixbuf, 339, 23, 5, icon_cell);
  if (title) draw_text(title, ui_work_pixbuf, kTitleText, 0, title_x, title_y, 465);
  char a[8], b[8];
  std::snprintf(a, sizeof a, "%03d", focus + 1);
  std::snprintf(b, sizeof b, "%03d", length);
  draw_text8(a, ui_work_pixbuf, kCounter, 0, kCounterX, 22, -1);
  draw_text8(b, ui_work_pixbuf, kCounter, 0, kCounterX, 30, -1);
  // The panel's scroll bar goes with its counter: ten rows of the length,
  // the focus as its position.
  if (ensure_panel()) {
    scrollbar_set_range(&P.bar, kRows, length);
    scrollbar_set_pos(&P.bar, std::max(focus, 0), length);
  }
  osd_compose(OSD_LAYER_MAIN, kPanelX, 0, 190, 232);
}

void kvnavi_panel_columns(int icons) {
  if (!ensure_panel()) return;
  // The device list's names are light blue, the play list's white.
  P.list.text_colour = icons ? 0xbce0ffff : 0xffffffff;
  if (icons) {
    listbox_set_column(&P.list, 0, 2, 1, 16, 5);
    listbox_set_column(&P.list, 1, 0, 17, 164, 0);
  } else {
    listbox_set_column(&P.list, 0, 2, 1, 0, 5);
    listbox_set_column(&P.list, 1, 0, 1, 180, 0);
  }
}

void kvnavi_panel_clear() {
  if (ensure_panel()) listbox_clear(&P.list);
}

void kvnavi_panel_push(int cell, const ucs2_t* text) {
  if (!ensure_panel()) return;
  listbox_value_t v[2];
  v[0].cell = cell;
  v[1].text = text;
  listbox_push_bottom(&P.list, v);
}

void kvnavi_panel_focus(int row) {
  if (ensure_panel()) listbox_set_focus(&P.list, row);
}

int kvnavi_pl_show(int group) {
  if (group == GROUP_ALL) {
    std::fprintf(stderr, "kvnavi_pl_show media_group_type is ALL\n");
    return 0;
  }
  kvnavi_cancel_timers();
  kvnavi_preview_end();
  navui_set_layout(KVNAVI_LAYOUT_PLAYLIST);
  kvnavi_list_folder(*kvnavi.folder, std::max(kvnavi.focus, 0));
  kvnavi_pl_list(group, kvnavi.playlist_focus, -1);
  kvnavi.multiplier_length = length();
  kvnavi_set_repeat_profile(length());
  return 1;
}

int kvnavi_pl_list(int group, int focus, int top) {
  if (group == GROUP_ALL) return 0;
  P.group = group;
  const int n = length();
  focus = n > 0 ? std::clamp(focus, 0, n - 1) : 0;
  kvnavi.playlist_focus = focus;
  if (top < 0) {
    int b = 0;
    kvnavi_window(focus, n, &top, &b);
  }
  P.top = std::max(top, 0);
  P.bottom = std::min(P.top + kRows - 1, n - 1);
  if (focus > P.bottom && n > 0) {
    P.top = std::max(focus - (kRows - 1), 0);
    P.bottom = std::min(P.top + kRows - 1, n - 1);
  }
  draw_rows();
  draw_title();
  return 1;
}

void kvnavi_pl_hide() {
  const int layout = osd_image_bg() && kvnavi.group != GROUP_ALL ? KVNAVI_LAYOUT_INFO : KVNAVI_LAYOUT_LIST;
  navui_set_layout(layout);
  if (can_draw()) osd_clear(kPanelX, 20, 190, 20);
  kvnavi_list_folder(*kvnavi.folder, std::max(kvnavi.focus, 0));
  kvnavi_restart_info_timer();
  // The info panel comes back describing the focused file at once.
  if (layout == KVNAVI_LAYOUT_INFO && kvnavi.focus >= 0 && kvnavi.focus < kvnavi.list.count)
    navui_info_describe(kvnavi.list.ids[kvnavi.focus], kvnavi.group);
}

int kvnavi_keys_playlist(int key) {
  switch (key & KEY_WORD_MASK) {
    case kSelect: return kvnavi_pl_play();
    case kBack: return kvnavi_leave(KVNAVI_BACK);
    case kRight:
    case key_word(KEY_STATE_REPEAT, KEY_RIGHT):
    case kFunction: open_menu(); break;
    case kUp:
    case key_word(KEY_STATE_REPEAT, KEY_UP):
      if (kvnavi.hold_state) page_jump(-1);
      else move_focus(-1);
      break;
    case kDown:
    case key_word(KEY_STATE_REPEAT, KEY_DOWN):
      if (kvnavi.hold_state) page_jump(1);
      else move_focus(1);
      break;
    case kMenu:
      kvnavi_set_view(KVNAVI_VIEW_LIST);
      break;
    case kToggle:
      if (kvnavi.group == GROUP_ALL) break;
      if (navui.layout == KVNAVI_LAYOUT_PLAYLIST || navui.layout == KVNAVI_LAYOUT_USB) {
        kvnavi_pl_hide();
        kvnavi_set_view(KVNAVI_VIEW_LIST);
      } else {
        kvnavi_pl_show(kvnavi.group);
      }
      kvnavi_restart_marquee_timer();
      break;
    case key_word(KEY_STATE_REPEAT_RELEASE, KEY_UP):
    case key_word(KEY_STATE_REPEAT_RELEASE, KEY_DOWN):
      kvnavi.hold_state = 0;
      kvnavi_restart_marquee_timer();
      break;
    default: break;
  }
  return 1;
}

int kvnavi_pl_play() {
  const playlist_t* l = shown();
  if (!l || l->items.count == 0 || navui.layout == KVNAVI_LAYOUT_USB) return 1;
  const int i = kvnavi.playlist_focus;
  const filedb_node_t* n = filedb_node(l->items.ids[i]);
  const int value = l->values ? l->values[i] : 0;
  kvnavi.view = KVNAVI_VIEW_LIST;
  switch (P.group) {
    case GROUP_VIDEO:
      movie_open(2, i, 1, GROUP_VIDEO, 0);
      return kvnavi_leave(APP_MOVIE);
    case GROUP_AUDIO:
      music_open(2, i, 1, GROUP_AUDIO, 0, 1);
      return kvnavi_leave(APP_MUSIC);
    case GROUP_IMAGE:
      photo_open(2, i, 1, GROUP_IMAGE, 0, 0);
      return kvnavi_leave(APP_PHOTO);
    case GROUP_TEXT:
      if (n && n->type == 161) {
        textview_open(i, 1, GROUP_TEXT, value);
        return kvnavi_leave(APP_TEXTVIEW);
      }
      if (n && (n->type == 162 || n->type == 163)) {
        docview_open(i, 1, GROUP_TEXT, value, 0);
        return kvnavi_leave(APP_DOCVIEW);
      }
      break;
    default: break;
  }
  kvnavi.view = KVNAVI_VIEW_PLAYLIST;
  return 1;
}

int kvnavi_pl_move(int direction) {
  playlist_t* l = shown();
  const int n = length();
  const int i = kvnavi.playlist_focus;
  const int j = i + direction;
  if (!l || j < 0 || j >= n) return 0;
  if (dpl_swap(l, i, j) < 0) return 0;
  int top = P.top;
  if (j < top) top = j;
  else if (j >= top + kRows) top = j - (kRows - 1);
  kvnavi_pl_list(P.group, j, top);
  return 1;
}

void kvnavi_pl_marquee_start() {
  const playlist_t* l = shown();
  const int i = kvnavi.playlist_focus;
  if (!l || i < 0 || i >= l->items.count) return;
  navui_marquee_start(l->items.ids[i], i - P.top, KVNAVI_VIEW_PLAYLIST);
}

namespace {
// The focus lines of the panel's list while the panel is in that layout.
void panel_highlight(int layout, int on) {
  if (!P.made || !can_draw() || navui.layout != layout) return;
  if (P.list.focus_lines == (on ? 1 : 0)) return;
  listbox_set_focus_style(&P.list, on ? 1 : 0);
}
}  // namespace

void kvnavi_pl_highlight(int on) { panel_highlight(KVNAVI_LAYOUT_PLAYLIST, on); }
void kvnavi_usb_highlight(int on) { panel_highlight(KVNAVI_LAYOUT_USB, on); }

int kvnavi_pl_focus() { return kvnavi.playlist_focus; }
int kvnavi_pl_top() { return P.top; }
int kvnavi_pl_group() { return P.group; }

void kvnavi_pl_after_delete(int kind, int index) {
  if (kind == 2) {
    kvnavi_pl_list(P.group, 0, 0);
    return;
  }
  const int t = P.top, n = length();
  int focus = index - 1 >= t ? index - 1 : index;
  int top = t;
  if (index - 1 < t && n - 1 < t) {
    top = t - 1;
    focus = index - 1;
  }
  kvnavi_pl_list(P.group, std::max(focus, 0), std::max(top, 0));
}

void kvnavi_pl_free() {
  if (P.made) {
    listbox_free(&P.list);
    scrollbar_free(&P.bar);
  }
  P.made = false;
}
