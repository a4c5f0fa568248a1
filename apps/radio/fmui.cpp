// The FM radio screen: a dark panel with the dial scale, the frequency in
// large digits, a needle over a lit bar that follows the frequency across the
// band, the band's end labels, the preset label and a grid of 25 presets.
// Every call draws into the work image and queues exactly what it changed;
// nothing is drawn while the screen is not shown.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "apps/radio/radio.hpp"
#include "apps/recorder/recorder.hpp"
#include "core/env_store.hpp"
#include "screen/draw.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/inline_image.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"

namespace {

constexpr ui_colour_t kPanel = 0x101010ff;
constexpr ui_colour_t kLabelText = 0x8bfd01ff;
constexpr ui_colour_t kBandText = 0xffffffff;
constexpr ui_colour_t kCellText = 0x101010ff;
constexpr int kNeedleMax = 244;
constexpr int kScaleX = 23, kScaleY = 144;
constexpr int kCellW = 30, kCellH = 11;
constexpr int kBandStrip = 3, kDigitStrip = 2;
constexpr int kTextTitle = 84, kTextAdd = 85, kTextDelete = 86, kTextSettings = 87, kTextStart = 3;

struct images_t {
  GdkPixbuf* cap_left = nullptr;
  GdkPixbuf* cap_right = nullptr;
  GdkPixbuf* scale = nullptr;
  GdkPixbuf* bar_lit = nullptr;
  GdkPixbuf* bar_unlit = nullptr;
  GdkPixbuf* needle = nullptr;
  GdkPixbuf* badge = nullptr;
  GdkPixbuf* tuner_badge = nullptr;
  GdkPixbuf* grid_header = nullptr;
  GdkPixbuf* cell[3] = {};  // empty, stored, current
  GdkPixbuf* focus[2] = {};
  GdkPixbuf* preset_icon = nullptr;
  bool loaded = false;
};

images_t g_img;
int g_shown = 0;
int g_label_state = 0;
int g_needle = 0;
int g_band_min = 87500, g_band_max = 108000;
char g_freq_text[16] = {};
char g_preset_text[32] = {};
char g_cell_text[RADIO_PRESETS][16] = {};

// The built-in pictures as inline image data, made at compile time.
template <int W, int H, int C = 3>
constexpr inline_image_t<W, H, C> solid(uint32_t fill) {
  auto img = inline_header<W, H, C>();
  img.fill(fill, 0, 0, W, H);
  return img;
}

// A framed box: fill, a one-pixel light top/left edge and a dark bottom/right edge.
template <int W, int H>
constexpr inline_image_t<W, H, 3> framed(uint32_t fill, uint32_t light, uint32_t dark) {
  auto img = solid<W, H>(fill);
  img.fill(light, 0, 0, W, 1);
  img.fill(light, 0, 0, 1, H);
  img.fill(dark, 0, H - 1, W, 1);
  img.fill(dark, W - 1, 0, 1, H);
  return img;
}

// The dial: a dark strip, a tick every 12 pixels (long ones every 5th) and
// two plain label areas at its ends.
constexpr inline_image_t<260, 34, 3> make_scale() {
  auto img = solid<260, 34>(kPanel);
  img.fill(0x303438ff, 27, 11, 244 + 7, 4);
  for (int i = 0; i <= 20; ++i) {
    const int x = 30 + i * 244 / 20;
    const int len = i % 5 == 0 ? 8 : 4;
    img.fill(0x9aa4aeff, x, 3 + (8 - len), 1, len);
  }
  return img;
}

constexpr inline_image_t<7, 12, 4> make_needle() {
  auto img = solid<7, 12, 4>(0x00000000);
  img.fill(0xff3030ff, 3, 0, 1, 12);
  img.fill(0xff6060ff, 1, 0, 5, 2);
  return img;
}

constexpr auto kCapData = framed<5, 105>(0x2a2f36ff, 0x5a6470ff, 0x15181cff);
constexpr auto kScaleData = make_scale();
constexpr auto kBarLitData = solid<1, 4>(0xffb020ff);
constexpr auto kBarUnlitData = solid<1, 4>(0x303438ff);
constexpr auto kNeedleData = make_needle();
constexpr auto kBadgeData = framed<37, 15>(0x1c3b1cff, 0x8bfd01ff, 0x0c1c0cff);
constexpr auto kTunerBadgeData = framed<20, 13>(0x203050ff, 0x6fb6ffff, 0x101828ff);
constexpr auto kGridHeaderData = framed<162, 13>(0x22262bff, 0x4a525cff, 0x101214ff);
constexpr inline_image_t<kCellW, kCellH, 3> kCellData[3] = {
    framed<kCellW, kCellH>(0x202428ff, 0x30363cff, 0x181b1eff),
    framed<kCellW, kCellH>(0xb8c2ccff, 0xe0e6ecff, 0x6a747eff),
    framed<kCellW, kCellH>(0x8bfd01ff, 0xc8ff80ff, 0x4a8a00ff)};
constexpr inline_image_t<34, 15, 3> kFocusData[2] = {framed<34, 15>(kPanel, 0xfdeb01ff, 0xfdeb01ff),
                                                     framed<34, 15>(kPanel, 0xffffffff, 0xffffffff)};
constexpr auto kPresetIconData = framed<48, 13>(0x3a2a10ff, 0xffb020ff, 0x1a1208ff);

// A pixbuf with the pixels of an inline image. Copied row by row here: the
// toolkit's own inline loader refuses a picture of fewer than 24 pixel bytes
// (the 1x4 bar columns) as corrupt.
template <int W, int H, int C>
GdkPixbuf* from_inline(const inline_image_t<W, H, C>& img) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, C == 4, 8, W, H);
  if (!pb) return nullptr;
  guchar* px = gdk_pixbuf_get_pixels(pb);
  const int rs = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < H; ++y) std::memcpy(px + y * rs, img.bytes + 24 + y * W * C, static_cast<size_t>(W * C));
  return pb;
}

// The fifteen built-in pictures of the screen, loaded once.
void load_images() {
  if (g_img.loaded) return;
  g_img.loaded = true;
  g_img.cap_left = from_inline(kCapData);
  g_img.cap_right = from_inline(kCapData);
  g_img.scale = from_inline(kScaleData);
  g_img.bar_lit = from_inline(kBarLitData);
  g_img.bar_unlit = from_inline(kBarUnlitData);
  g_img.needle = from_inline(kNeedleData);
  g_img.badge = from_inline(kBadgeData);
  g_img.tuner_badge = from_inline(kTunerBadgeData);
  g_img.grid_header = from_inline(kGridHeaderData);
  for (int i = 0; i < 3; ++i) g_img.cell[i] = from_inline(kCellData[i]);
  for (int i = 0; i < 2; ++i) g_img.focus[i] = from_inline(kFocusData[i]);
  g_img.preset_icon = from_inline(kPresetIconData);
}

void put(GdkPixbuf* pb, int x, int y) {
  if (!pb || !ui_work_pixbuf) return;
  draw_copy(pb, 0, 0, gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb), ui_work_pixbuf, x, y);
}

// Queues a rectangle of the work image for repaint.
void queue(int x, int y, int w, int h) { osd_compose(OSD_LAYER_MAIN, x, y - 20, w, h); }

void to_ucs2(const char* text, ucs2_t* out, size_t units) {
  size_t i = 0;
  for (; text[i] && i + 1 < units; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[i] = 0;
}

void text_id(int id, ucs2_t* out) {
  if (ui_text(ui_text_current, id, 0, out) != 0) out[0] = 0;
}

bool drawable() { return g_shown && ui_work_pixbuf; }

}  // namespace

void fmui_init_hook() {}
void fmui_teardown_hook() {}

void fmui_build() {
  load_images();
  if (!g_shown && ui_work_pixbuf) {
    g_shown = 1;
    g_label_state = 0;
    osd_show_top_bar();
    softkey_show();
    osd_set_image_bg(1);
    osd_clear(0, 20, 480, 232);
    draw_fill(ui_work_pixbuf, kPanel, 14, 82, 451, 105);
    put(g_img.cap_left, 10, 82);
    put(g_img.cap_right, 465, 82);
    put(g_img.badge, 170, 117);
    put(g_img.scale, kScaleX, kScaleY);
    g_needle = 0;
    fmui_needle(0);
    put(g_img.grid_header, 295, 89);
    fmui_preset_grid();
    queue(0, 20, 480, 232);
    put(g_img.tuner_badge, 23, 110);
    fmui_band_label(RADIO_DEFAULT_REGION, 87500, 108000);
  } else if (!g_shown) {
    // No toolkit (tests without a display): the screen counts as shown.
    g_shown = 1;
    g_label_state = 0;
  }
  ucs2_t title[UI_TEXT_OUT_UNITS];
  text_id(kTextTitle, title);
  if (ui_work_pixbuf) osd_title(title);
  fmui_softkeys();
}

void fmui_hide() {
  g_shown = 0;
  recorder_screen_hide();  // the recording bar goes with the screen
}

int fmui_shown() { return g_shown; }

void fmui_softkeys() {
  if (!drawable()) return;
  ucs2_t text[UI_TEXT_OUT_UNITS];
  text_id(g_label_state ? kTextDelete : kTextAdd, text);
  softkey_label(2, text);
  text_id(kTextSettings, text);
  softkey_label(1, text);
  text_id(kTextStart, text);
  softkey_label(0, text);
}

void fmui_band_label(int region, int minimum, int maximum) {
  g_band_min = minimum;
  g_band_max = maximum;
  if (!drawable()) return;
  draw_fill(ui_work_pixbuf, kPanel, 23, 128, 24, 7);
  draw_strip_cell(ui_work_pixbuf, 23, 128, kBandStrip, region);
  if (g_img.scale) {
    draw_copy(g_img.scale, 7, 21, 20, 8, ui_work_pixbuf, 30, 165);
    draw_copy(g_img.scale, 237, 21, 20, 8, ui_work_pixbuf, 260, 165);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%4.1f", minimum / 1000.0);
  draw_text8(text, ui_work_pixbuf, kBandText, kPanel, 30, 165, -1);
  std::snprintf(text, sizeof text, "%3.f", maximum / 1000.0);
  draw_text8(text, ui_work_pixbuf, kBandText, kPanel, 260, 165, -1);
  queue(23, 128, 24, 7);
  queue(30, 165, 260, 8);
}

void fmui_show_frequency(int khz, int preset_number) {
  std::snprintf(g_freq_text, sizeof g_freq_text, "%6.2f", khz / 1000.0);
  if (!g_shown) return;
  if (ui_work_pixbuf) {
    draw_fill(ui_work_pixbuf, 0x000000ff, 57, 110, 108, 23);
    draw_digits(ui_work_pixbuf, 57, 110, kDigitStrip, g_freq_text);
    queue(57, 110, 108, 23);
  }
  int span = g_band_max - g_band_min;
  if (span > 0) fmui_needle(static_cast<int>(static_cast<long>(khz - g_band_min) * kNeedleMax / span));
  if (preset_number >= 0) fmui_preset_label(1, preset_number);
}

void fmui_needle(int position) {
  if (position < 0 || position > kNeedleMax) return;
  if (position == g_needle && position != 0) return;
  const int old = g_needle;
  g_needle = position;
  if (!drawable() || !g_img.scale) return;
  GdkPixbuf* work = ui_work_pixbuf;
  draw_copy(g_img.scale, old + 4, 5, 7, 12, work, old + 27, 149);
  if (position > old) {
    if (old > 3)
      draw_hstretch(g_img.bar_lit, work, old + 27, 155, position - old + 3);
    else
      draw_hstretch(g_img.bar_lit, work, old + 30, 155, position - old);
  } else if (position < old) {
    draw_hstretch(g_img.bar_unlit, work, position + 30, 155, old - position);
  }
  draw_blend(g_img.needle, 0, 0, 7, 12, work, position + 27, 149);
  int lo = std::min(old, position);
  int hi = std::max(old, position);
  queue(lo + 27, 149, hi - lo + 10, 12);
}

int fmui_needle_position() { return g_needle; }

void fmui_preset_label(int on, int number) {
  if (on == 1)
    std::snprintf(g_preset_text, sizeof g_preset_text, "PRESET CH %02d", number);
  else
    std::snprintf(g_preset_text, sizeof g_preset_text, "NON PRESET");
  if (!g_shown) return;
  g_label_state = on == 1 ? 1 : 0;
  ucs2_t text[UI_TEXT_OUT_UNITS];
  if (ui_work_pixbuf) {
    draw_fill(ui_work_pixbuf, kPanel, 62, 92, 200, 16);
    if (on == 1)
      put(g_img.preset_icon, 230, 117);
    else
      draw_fill(ui_work_pixbuf, kPanel, 230, 117, 48, 13);
    to_ucs2(g_preset_text, text, UI_TEXT_OUT_UNITS);
    draw_text(text, ui_work_pixbuf, kLabelText, kPanel, 62, 92, -1);
    queue(62, 92, 200, 16);
    queue(230, 117, 48, 13);
  }
  if (ui_work_pixbuf) {
    text_id(g_label_state ? kTextDelete : kTextAdd, text);
    softkey_label(2, text);
  }
}

int fmui_preset_label_state() { return g_label_state; }

void fmui_preset_cell(int index, int khz, int kind) {
  if (index < 0 || index >= RADIO_PRESETS) return;
  if (kind == 1 || kind == 2)
    std::snprintf(g_cell_text[index], sizeof g_cell_text[index], "%5.2f", khz / 1000.0);
  else
    g_cell_text[index][0] = 0;
  if (!drawable()) return;
  const int x = 295 + 33 * (index % 5), y = 108 + 15 * (index / 5);
  put(g_img.cell[kind == 2 ? 2 : kind == 1 ? 1 : 0], x, y);
  if (kind == 1 || kind == 2) {
    // Right-aligned to end at x + 28; a text wider than the room that leaves
    // (three-digit frequencies in the byte font) starts just inside the
    // cell's frame instead, so its first column is not lost on the panel.
    int w = font_text_width8(g_cell_text[index]);
    draw_text8(g_cell_text[index], ui_work_pixbuf, kCellText, 0, std::max(x + 28 - w, x + 1), y + 2, x + kCellW);
  }
  queue(x, y, kCellW, kCellH);
}

void fmui_preset_grid() {
  for (int i = 0; i < RADIO_PRESETS; ++i) {
    int khz = env_get(ENV_FM_PRESETS + i);
    fmui_preset_cell(i, khz, khz > 0 ? 1 : 0);
  }
  if (drawable()) queue(295, 108, 165, 75);
}

const char* fmui_last_frequency_text() { return g_freq_text; }
const char* fmui_last_preset_text() { return g_preset_text; }
const char* fmui_last_cell_text(int index) { return index >= 0 && index < RADIO_PRESETS ? g_cell_text[index] : ""; }
