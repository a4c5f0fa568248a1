// The setup screen: the frame with title and soft keys, the tab row, and one
// widget per option kind, drawn into the shared work image. Every drawing
// queues the rectangle it changed. Without a work image (logic tests) the
// items are still filled and nothing is drawn.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "apps/common/app_module.hpp"
#include "apps/setup/setup.hpp"
#include "core/app_state.hpp"
#include "core/charset.hpp"
#include "core/env_store.hpp"
#include "screen/draw.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"
#include "apps/movie/movie.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "core/filedb.hpp"
#include "core/playlist.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"

namespace {

constexpr ui_colour_t kSeparator = 0xa7a7a7ff;
constexpr ui_colour_t kWhite = 0xffffffff;
constexpr ui_colour_t kEqPanel = 0x303030ff, kEqEdge = 0x101010ff, kEqArrow = 0x858585ff;
constexpr ui_colour_t kInactive = 0x999999ff;
constexpr ui_colour_t kFocusFrame = 0x8bfd01ff, kPlainFrame = 0x747474ff;
constexpr ui_colour_t kBandLabel = 0x777777ff;
constexpr ui_colour_t kLitBar = 0x8bfd01ff, kUnlitBar = 0x505050ff;
constexpr ui_colour_t kTabFill = 0x3a5a8aff, kTabCap = 0x2d4a73ff;
constexpr int kMarks = 6, kEqStrip = 16;
constexpr int kValueX = 210;
constexpr int kTabBase[SETUP_PAGES] = {157, 192, 217, 261, 271, 316, 344, 384, 398};
constexpr int kPageTitle[SETUP_PAGES] = {153, 188, 213, 257, 267, 312, 340, 380, 394};

// The built-in images: slider columns, tab caps and middle, preset boxes, frame.
struct images_t {
  GdkPixbuf* lit = nullptr;
  GdkPixbuf* unlit = nullptr;
  GdkPixbuf* cap_left = nullptr;
  GdkPixbuf* tab_mid = nullptr;
  GdkPixbuf* cap_right = nullptr;
  GdkPixbuf* box_focus = nullptr;
  GdkPixbuf* box_plain = nullptr;
  GdkPixbuf* frame = nullptr;
} g_img;

const int8_t (*g_eq)[SETUP_EQ_BANDS] = nullptr;
int g_eq_preset = 0, g_eq_column = 0, g_eq_editing = 0;
int g_date_field = -1;
int g_channel_mode = -1;

GdkPixbuf* solid(int w, int h, ui_colour_t c) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  if (p) draw_fill(p, c, 0, 0, w, h);
  return p;
}

void load_images() {
  if (g_img.lit) return;
  g_img.lit = solid(1, 10, kLitBar);
  g_img.unlit = solid(1, 10, kUnlitBar);
  g_img.cap_left = solid(19, 20, kTabCap);
  g_img.tab_mid = solid(1, 20, kTabFill);
  g_img.cap_right = solid(7, 20, kTabCap);
  g_img.box_focus = solid(40, 14, kFocusFrame);
  g_img.box_plain = solid(40, 14, kPlainFrame);
  g_img.frame = solid(1, 1, kPlainFrame);
}

bool can_draw() {
  if (!ui_work_pixbuf) return false;
  load_images();
  return true;
}

void queue(int x, int y, int w, int h) { osd_compose(OSD_LAYER_MAIN, x, y - 20, w, h); }

void clear(int x, int y, int w, int h) { osd_clear(x, y, w, h); }

void text_of(int id, ucs2_t* out) {
  if (ui_text(ui_text_current, id, 0, out) != 0) out[0] = 0;
}

void ascii(const char* s, ucs2_t* out) { ucs2_from_ascii(s, static_cast<int>(std::strlen(s)), out); }

void draw_id(int id, ui_colour_t c, int x, int y) {
  ucs2_t t[UI_TEXT_OUT_UNITS];
  text_of(id, t);
  draw_text(t, ui_work_pixbuf, c, 0, x, y, -1);
}

void draw_ascii(const char* s, ui_colour_t c, int x, int y) {
  ucs2_t t[128];
  ascii(s, t);
  draw_text(t, ui_work_pixbuf, c, 0, x, y, -1);
}

int id_width(int id) {
  ucs2_t t[UI_TEXT_OUT_UNITS];
  text_of(id, t);
  return font_text_width(t);
}

void frame_rect(int x, int y, int w, int h, ui_colour_t c) {
  draw_fill(ui_work_pixbuf, c, x, y, w, 1);
  draw_fill(ui_work_pixbuf, c, x, y + h - 1, w, 1);
  draw_fill(ui_work_pixbuf, c, x, y, 1, h);
  draw_fill(ui_work_pixbuf, c, x + w - 1, y, 1, h);
}

int gap_of(const setup_option_t* o) { return o->gap < 0 ? 22 : o->gap; }

int clamp_value(setup_item_t* it, int v) {
  const setup_option_t* o = it->option;
  if (o->kind == SETUP_CHOICE) {
    if (v < o->minimum) {
      std::fprintf(stderr, "setup: range underflow on setup-option\n");
      return o->minimum;
    }
    if (v > o->maximum) {
      std::fprintf(stderr, "setup: range overflow on setup-option\n");
      return o->maximum;
    }
    return v;
  }
  if (v < o->minimum) {
    std::fprintf(stderr, "setup: range underflow\n");
    return o->minimum;
  }
  if (v > o->maximum) {
    std::fprintf(stderr, "setup: range overflow\n");
    return o->maximum;
  }
  return v;
}

// ---- Widgets.

void draw_list(setup_item_t* it) {
  const setup_option_t* o = it->option;
  const int rows = o->maximum - o->minimum + 1;
  clear(kValueX, it->top, 270, it->bottom - it->top);
  for (int i = 0; i < rows; ++i) {
    const int row = it->top + 2 + 18 * i;
    draw_id(o->first_text + i, kWhite, 235, row);
    if (o->minimum + i == it->value) draw_strip_cell(ui_work_pixbuf, 217, row + 3, kMarks, it->focus ? 2 : 3);
  }
  frame_rect(kValueX, it->top, 200, 18 * rows + 2, it->focus ? kFocusFrame : kPlainFrame);
  queue(kValueX, it->top, 270, it->bottom - it->top);
}

void draw_slider(setup_item_t* it) {
  const setup_option_t* o = it->option;
  // The number ends at x 220; the widest ("-20") starts at 196, where the
  // title's field ends, so clearing from there leaves the title whole.
  constexpr int kNumberLeft = 196;
  clear(kNumberLeft, it->top, 480 - kNumberLeft, 16);
  char s[16];
  std::snprintf(s, sizeof s, "%d", it->value);
  ucs2_t t[16];
  ascii(s, t);
  draw_text(t, ui_work_pixbuf, kWhite, 0, 220 - font_text_width(t), it->top, -1);
  const int lit = setupui_slider_lit(it->value, o->minimum, o->maximum);
  if (lit > 0) draw_hstretch(g_img.lit, ui_work_pixbuf, 231, it->top + 3, lit);
  if (lit < 168) draw_hstretch(g_img.unlit, ui_work_pixbuf, 231 + lit, it->top + 3, 168 - lit);
  queue(kNumberLeft, it->top, 480 - kNumberLeft, 16);
}

void draw_duration(setup_item_t* it) {
  const setup_option_t* o = it->option;
  clear(kValueX, it->top, 220, 16);
  if (it->value == 0) {
    draw_id(o->first_text, kWhite, kValueX, it->top);
  } else {
    char s[16];
    std::snprintf(s, sizeof s, "%d ", it->value);
    ucs2_t t[UI_TEXT_OUT_UNITS];
    ascii(s, t);
    const int n = static_cast<int>(std::strlen(s));
    text_of(o->first_text + 1, t + n);
    draw_text(t, ui_work_pixbuf, kWhite, 0, kValueX, it->top, -1);
  }
  queue(kValueX, it->top, 220, 16);
}

void draw_speed(setup_item_t* it) {
  clear(kValueX, it->top, 220, 16);
  char s[16];
  std::snprintf(s, sizeof s, "%1.1f X", it->value / 100.0);
  draw_ascii(s, kWhite, kValueX, it->top);
  queue(kValueX, it->top, 220, 16);
}

void draw_choice(setup_item_t* it) {
  const setup_option_t* o = it->option;
  const int count = o->maximum - o->minimum + 1;
  clear(kValueX, it->top, 270, 16);
  int texts = 0;
  for (int i = 0; i < count; ++i) texts += id_width(o->first_text + i);
  const int gap = setupui_choice_gap(texts, count);
  int x = kValueX;
  for (int i = 0; i < count; ++i) {
    if (count < 3) x = setupui_choice_x(count, i);
    const bool selected = o->minimum + i == it->value;
    draw_strip_cell(ui_work_pixbuf, x, it->top + 2, kMarks, selected ? (it->focus ? 4 : 5) : 6);
    draw_id(o->first_text + i, kWhite, x + 14, it->top);
    x += id_width(o->first_text + i) + gap;
  }
  queue(kValueX, it->top, 270, 16);
}

void draw_value_text(setup_item_t* it) {
  const setup_option_t* o = it->option;
  clear(kValueX, it->top, 220, 16);
  draw_id(o->first_text + it->value - o->minimum, kWhite, kValueX, it->top);
  queue(kValueX, it->top, 220, 16);
}

void draw_equalizer(setup_item_t* it) {
  const int top = it->top;
  draw_fill(ui_work_pixbuf, kEqPanel, kValueX, top, 208, 52);
  frame_rect(kValueX, top, 208, 52, kEqEdge);
  const int preset = g_eq_preset;
  const int prev = (preset + SETUP_EQ_PRESETS - 1) % SETUP_EQ_PRESETS, next = (preset + 1) % SETUP_EQ_PRESETS;
  draw_id(10000 + prev, kInactive, 231, top + 13);
  GdkPixbuf* box = g_eq_editing && g_eq_column == 0 ? g_img.box_focus : g_img.box_plain;
  frame_rect(225, top + 26, 40, 14, box == g_img.box_focus ? kFocusFrame : kPlainFrame);
  draw_id(10000 + preset, kWhite, 231, top + 27);
  draw_id(10000 + next, kInactive, 231, top + 41);
  draw_fill(ui_work_pixbuf, kEqArrow, 218, top + 24, 4, 4);
  for (int b = 0; b < SETUP_EQ_BANDS; ++b) {
    const int level = g_eq ? g_eq[preset][b] : 0;
    const int x = 272 + 28 * b;
    const int lit = setupui_eq_segments(level);
    for (int s = 0; s < 19; ++s) {
      const int y = top + 12 + 2 * (18 - s);
      if (s < lit) draw_strip_copy(kEqStrip, 16 * b % 80, 0, 10, 1, ui_work_pixbuf, x + 4, y);
      else draw_fill(ui_work_pixbuf, kBandLabel, x + 4, y, 10, 1);
    }
    char s[8];
    std::snprintf(s, sizeof s, "%+3d", level);
    draw_ascii(s, kBandLabel, 274 + 28 * b, top + 2);
    if (g_eq_editing && g_eq_column == b + 1) frame_rect(x, top + 1, 22, 50, kFocusFrame);
  }
  queue(kValueX, top, 208, 52);
}

void draw_date(setup_item_t* it) {
  time_t t = it->value;
  struct tm tm {};
  localtime_r(&t, &tm);
  clear(kValueX, it->top, 270, 16);
  char s[16];
  const bool full = it->option->kind == SETUP_DATETIME;
  struct field_t {
    int x, value, index;
  };
  const field_t fields[5] = {{210, tm.tm_year + 1900, 0}, {266, tm.tm_mon + 1, 1}, {301, tm.tm_mday, 2},
                             {full ? 352 : 210, tm.tm_hour, 3}, {full ? 387 : 245, tm.tm_min, 4}};
  for (const field_t& f : fields) {
    if (!full && f.index < 3) continue;
    std::snprintf(s, sizeof s, f.index == 0 ? "%04d" : "%02d", f.value);
    draw_ascii(s, kWhite, f.x, it->top);
    const int w = f.index == 0 ? 40 : 20;
    if (f.index == 0 || f.index == 1) draw_ascii("/", kWhite, f.x + w + 4, it->top);
    if (f.index == 3) draw_ascii(":", kWhite, f.x + w + 4, it->top);
    if (it->focus && g_date_field == f.index) draw_strip_cell(ui_work_pixbuf, f.x + w - 2, it->top + 2, kMarks, 7);
  }
  queue(kValueX, it->top, 270, 16);
}

void draw_channel(setup_item_t* it) {
  const setup_option_t* o = it->option;
  clear(kValueX, it->top, 270, 16);
  const int n = it->value;
  if (n == 0) {
    draw_id(o->first_text, kWhite, kValueX, it->top);
  } else if (g_channel_mode == 3 || g_channel_mode == 4) {
    char label[512] = {};
    ucs2_t t[UI_TEXT_OUT_UNITS] = {};
    size_t written = 0;
    if (dmb_channel_label(g_channel_mode == 3 ? 0 : 1, n, label, sizeof label) > 0 && label[0]) {
      // What converted up to a byte the code page does not hold is shown.
      charset_convert(label, std::strlen(label), "CP949", "UCS-2LE", t, sizeof t, nullptr, &written);
      t[written / sizeof(ucs2_t) < UI_TEXT_OUT_UNITS ? written / sizeof(ucs2_t) : UI_TEXT_OUT_UNITS - 1] = 0;
      draw_text(t, ui_work_pixbuf, kWhite, 0, kValueX, it->top, -1);
    } else {
      draw_id(o->first_text, kWhite, kValueX, it->top);
    }
  } else if (g_channel_mode == 5) {
    ucs2_t t[UI_TEXT_OUT_UNITS];
    text_of(o->first_text + 1, t);
    int len = 0;
    while (t[len] && len < 200) ++len;
    char s[16];
    std::snprintf(s, sizeof s, "%02d ", n);
    ascii(s, t + len);
    draw_text(t, ui_work_pixbuf, kWhite, 0, kValueX, it->top, -1);
  }
  queue(kValueX, it->top, 270, 16);
}

void draw_preview(setup_item_t* it) {
  // A quarter of the wallpaper is 120 x 68, ten rows more than the box of
  // "No image": both are cleared whole. The tab's build, the only caller,
  // has queued the whole option area already, so the queue of the box
  // leaves none of the picture's rows unpainted.
  constexpr int kW = 120, kBoxH = 58, kPictureH = 68;
  clear(kValueX, it->top, kW, kPictureH);
  if (!wallpaper_pixbuf && wallpaper_load() >= 0) wallpaper_apply(env_get(ENV_WALLPAPER_BRIGHTNESS));
  if (!wallpaper_pixbuf) {
    frame_rect(kValueX, it->top, kW, kBoxH, kPlainFrame);
    draw_text8("No image", ui_work_pixbuf, kWhite, 0, kValueX + 28, it->top + 25, -1);
  } else {
    GdkPixbuf* small = gdk_pixbuf_scale_simple(wallpaper_pixbuf, kW, kPictureH, GDK_INTERP_BILINEAR);
    if (small) {
      draw_copy(small, 0, 0, kW, kPictureH, ui_work_pixbuf, kValueX, it->top);
      g_object_unref(small);
    }
    frame_rect(kValueX, it->top, kW, kPictureH, kPlainFrame);
  }
  queue(kValueX, it->top, kW, kBoxH);
}

void draw_info(setup_item_t* it) {
  const int index = static_cast<int>(it->option - setup_options);
  if (index == OPT_PREVIEW) {
    draw_preview(it);
    return;
  }
  char s[64];
  setup_info_text(index, s, sizeof s);
  clear(kValueX, it->top, 270, 16);
  draw_ascii(s, kWhite, kValueX, it->top);
  queue(kValueX, it->top, 270, 16);
}

void redraw(setup_item_t* it) {
  if (!can_draw()) return;
  switch (it->option->kind) {
    case SETUP_LIST: draw_list(it); break;
    case SETUP_SLIDER: draw_slider(it); break;
    case SETUP_DURATION: draw_duration(it); break;
    case SETUP_SPEED: draw_speed(it); break;
    case SETUP_CHOICE: draw_choice(it); break;
    case SETUP_VALUETEXT: draw_value_text(it); break;
    case SETUP_EQUALIZER: draw_equalizer(it); break;
    case SETUP_DATETIME:
    case SETUP_TIMEOFDAY: draw_date(it); break;
    case SETUP_CHANNEL: draw_channel(it); break;
    case SETUP_INFO: draw_info(it); break;
    default: break;
  }
}

void set_focus(setup_item_t* it, int on) {
  it->focus = on;
  const int kind = it->option->kind;
  if (kind == SETUP_SLIDER || kind == SETUP_INFO || kind == SETUP_EQUALIZER) return;
  redraw(it);
}

void set_value(setup_item_t* it, int value) {
  if (it->option->kind == SETUP_SLIDER || it->option->kind == SETUP_CHOICE) value = clamp_value(it, value);
  it->value = value;
  redraw(it);
}

}  // namespace

int setupui_choice_x(int count, int index) { return kValueX + 270 * index / (count > 0 ? count : 1); }

// Three or more values follow each other 40 pixels on; texts too long for
// that (the longer languages) close up, down to 18 (the mark and 4 pixels of
// room), so that the last one still ends inside the row's 270 pixels.
int setupui_choice_gap(int text_widths, int count) {
  constexpr int kGap = 40, kMinGap = 18, kMark = 14, kRow = 270;
  if (count < 2) return kGap;
  const int room = (kRow - kMark - text_widths) / (count - 1);
  return std::clamp(room, kMinGap, kGap);
}

int setupui_slider_lit(int value, int minimum, int maximum) {
  if (maximum <= minimum) return 0;
  if (value < minimum) value = minimum;
  if (value > maximum) value = maximum;
  return (value - minimum) * 168 / (maximum - minimum);
}

int setupui_eq_segments(int level) {
  if (level < -9) level = -9;
  if (level > 9) level = 9;
  return level + 10;
}

void setupui_eq_state(const int8_t (*bands)[SETUP_EQ_BANDS], int preset, int column, int editing) {
  g_eq = bands;
  g_eq_preset = preset;
  g_eq_column = column;
  g_eq_editing = editing;
}

void setupui_date_cursor(int field) { g_date_field = field; }
void setupui_channel_mode(int mode) { g_channel_mode = mode; }

// Whether a picture plays behind the screen (the image background then stays off).
static bool live_picture_behind() {
  const int player = app_slot_get(SLOT_BACKGROUND);
  if (player == APP_DMB) return dmb_get_mode() == 0 && dmb_signal_lost() == 0;
  if (player == APP_MOVIE) return movie_not_playing() == 0;
  return false;
}

void setupui_frame(int page) {
  if (!can_draw()) return;
  if (page < 0 || page >= SETUP_PAGES) page = 0;
  osd_set_image_bg(live_picture_behind() ? 0 : 1);
  osd_show_top_bar();
  softkey_set_mode(0);
  softkey_draw_caps();
  softkey_show();
  clear(0, 20, 480, 26);
  draw_fill(ui_work_pixbuf, kSeparator, 0, 46, 480, 2);
  clear(0, 48, 480, 204);
  queue(0, 20, 480, 232);
  ucs2_t title[UI_TEXT_OUT_UNITS];
  text_of(kPageTitle[page], title);
  osd_title(title);
  ucs2_t soft[3][UI_TEXT_OUT_UNITS];
  for (int i = 0; i < 3; ++i) text_of(kPageTitle[page] + 1 + i, soft[i]);
  softkey_labels(soft[0], soft[1], soft[2]);
}

void setupui_tab_row(int page, int tab, int selected, int focused) {
  if (!can_draw()) return;
  static constexpr int kTabsPerPage[SETUP_PAGES] = {3, 2, 3, 1, 2, 2, 3, 1, 1};
  if (page < 0 || page >= SETUP_PAGES) return;
  for (int i = 0; i < kTabsPerPage[page]; ++i) {
    const int x = 32 + 126 * i;
    clear(x, 26, 126, 20);
    const bool sel = selected && i == tab;
    if (sel) {
      draw_copy(g_img.cap_left, 0, 0, 19, 20, ui_work_pixbuf, x, 26);
      draw_hstretch(g_img.tab_mid, ui_work_pixbuf, 51 + 126 * i, 26, 100);
      draw_copy(g_img.cap_right, 0, 0, 7, 20, ui_work_pixbuf, 151 + 126 * i, 26);
    }
    const int w = id_width(kTabBase[page] + i);
    draw_id(kTabBase[page] + i, kWhite, x + (126 - w) / 2, 30);
    if (sel && focused) draw_strip_cell(ui_work_pixbuf, 38 + 126 * i + (100 - w) / 2, 31, kMarks, 0);
    queue(x, 26, 126, 20);
  }
}

void setupui_clear_options() {
  if (!can_draw()) return;
  clear(0, 48, 480, 204);
  queue(0, 48, 480, 204);
}

int setupui_create(setup_item_t* it, setup_option_t* option, int top, int value) {
  it->option = option;
  it->image = ui_work_pixbuf;
  it->widget = ui_work_pixbuf ? ui_screen.ui_drawing_area : nullptr;
  it->top = top;
  it->focus = 0;
  it->set_focus = set_focus;
  it->set_value = set_value;
  it->redraw = option->kind == SETUP_CHANNEL || option->kind == SETUP_INFO ? redraw : nullptr;
  const int gap = gap_of(option);
  if (option->kind == SETUP_LIST) it->bottom = top + 18 * (option->maximum - option->minimum) + 21 + gap;
  else if (option->kind == SETUP_EQUALIZER) it->bottom = top + gap + 62;
  else it->bottom = top + 16 + gap;
  if (option->kind == SETUP_SLIDER || option->kind == SETUP_CHOICE) value = clamp_value(it, value);
  it->value = value;
  if (can_draw()) {
    setupui_title(it, 0, 0);
    redraw(it);
  }
  return it->bottom;
}

void setupui_title(setup_item_t* it, int focused, int editing) {
  if (!can_draw()) return;
  clear(40, it->top, 20, 16);
  if (focused) draw_strip_cell(ui_work_pixbuf, 40, it->top + 1, kMarks, editing ? 1 : 0);
  clear(60, it->top, 135, 16);
  draw_id(it->option->title, kWhite, 60, it->top);
  queue(40, it->top, 155, 16);
}

void setupui_hide(setup_item_t* it) {
  if (!can_draw()) return;
  clear(0, it->top, 480, it->bottom - it->top);
  queue(0, it->top, 480, it->bottom - it->top);
}

void setupui_free_images() {
  for (GdkPixbuf** p : {&g_img.lit, &g_img.unlit, &g_img.cap_left, &g_img.tab_mid, &g_img.cap_right, &g_img.box_focus,
                        &g_img.box_plain, &g_img.frame}) {
    if (*p) g_object_unref(*p);
    *p = nullptr;
  }
}
