// The DAB radio layout of the DMB/DAB screen (logo, sound settings, bit rate,
// spectrum, label history) and the slideshow layout (MOT pictures with the
// newest dynamic label laid over them for five seconds).
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "apps/photo/photo.hpp"
#include "apps/system/app_players.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "broadcast/app/dmb_images.hpp"
#include "broadcast/app/dmb_lock.hpp"
#include "broadcast/app/dmbui.hpp"
#include "core/env_store.hpp"
#include "engine/engine.hpp"
#include "engine/imgdec.hpp"
#include "media/info/pic_info.hpp"
#include "screen/blit.hpp"
#include "screen/draw.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"

namespace {

constexpr ui_colour_t kWhite = 0xFFFFFFFF, kLabel = 0x8BFD01FF, kGrey = 0x888888FF, kBoxFill = 0x171C25FF;
constexpr ui_colour_t kEqLit = 0xFFDB4BFF, kStripFill = 0x101010FF;
constexpr int kBars = 20, kSegments = 27, kTextW = 245, kRowPitch = 21, kHistoryRows = 5;
constexpr int kPicW = 368, kPicH = 232, kPicY = 20;
constexpr uint32_t kRamp[17] = {0x3092C0, 0x5DA497, 0x89B56F, 0xA5BF54, 0xC0C93A, 0xD9D123, 0xEED610, 0xFDD801, 0xFFD700,
                                0xFFD100, 0xFFC800, 0xFFBD00, 0xFFB100, 0xFFA400, 0xFF9900, 0xFF8F00, 0xFF8700};
constexpr uint32_t kRampTop = 0xFF8400, kUnlit = 0x303BA6;

struct radio_t {
  int bitrate = 0;
  int heights[kBars] = {};
  int last_b0 = -52;
  std::atomic<guint> spectrum_timer{0};
  time_t last_time = 0;
  int last_lines = 0;
  std::atomic<int> history_entries{0};  // texts shown since the radio layout came up
  std::vector<uint16_t> last_text;
  int overlay_lines = 0, overlay_y = 0;
  std::atomic<guint> overlay_timer{0};
  std::atomic<int> overlays_drawn{0};
  GdkPixbuf* strip = nullptr;  // 212x23 sound-effect strip
};
radio_t R;

GdkPixbuf* work() { return ui_work_pixbuf; }
bool in_radio() { return dmbui_active() && dmbui_layout() == DMBUI_LAYOUT_RADIO && work(); }

void cancel(std::atomic<guint>& timer) {
  guint id = timer.exchange(0);
  if (id) g_source_remove(id);
}

void text_font(const char* s, ui_colour_t colour, int x, int y) {
  ucs2_t u[32];
  int n = int(std::min<size_t>(std::strlen(s), 31));
  ucs2_from_ascii(s, n, u);
  draw_text_font(u, work(), colour, 0, x, y, x + 60, FONT_ASCII10);
}

// The sound-effect strip is the toolkit's shared image (made here when the
// toolkit was not started, as in the screen's own tests).
void build_strip() {
  if (!ui_effect_strip) ui_effect_strip = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 212, 23);
  if (!ui_effect_header) ui_effect_header = skin_image("effect_header");
  if (!ui_effect_cell) ui_effect_cell = skin_image("effect_cell");
  R.strip = ui_effect_strip;
  gdk_pixbuf_fill(R.strip, 0x101010FF);
  if (ui_effect_header)
    draw_blend(ui_effect_header, 0, 0, gdk_pixbuf_get_width(ui_effect_header), gdk_pixbuf_get_height(ui_effect_header),
               R.strip, 0, 0);
  if (ui_effect_cell)
    for (int x : {43, 77, 111, 145, 179})
      draw_blend(ui_effect_cell, 0, 0, gdk_pixbuf_get_width(ui_effect_cell), gdk_pixbuf_get_height(ui_effect_cell),
                 R.strip, x, 0);
  const char* labels[4] = {"BBE", "M3B", "MPE", "3DS"};
  const int xs[4] = {83, 116, 150, 184};
  for (int i = 0; i < 4; ++i) {
    ucs2_t u[4];
    ucs2_from_ascii(labels[i], 3, u);
    draw_text_font(u, R.strip, kWhite, 0, xs[i], 3, xs[i] + 24, FONT_ASCII10);
  }
}

uint32_t rgba(uint32_t rgb) { return rgb << 8 | 0xFF; }

void paint_segment(int bar, int k, bool lit) {
  uint32_t c = lit ? (k < 17 ? kRamp[k] : kRampTop) : kUnlit;
  draw_fill(work(), rgba(c), 38 + 15 * bar, 124 - 2 * k, 8, 1);
}

void draw_text_box() {
  draw_fill(work(), 0x2E3D52FF, 36, 138, 297, 1);
  draw_fill(work(), 0x2E3D52FF, 36, 248, 297, 1);
  draw_fill(work(), 0x67768CFF, 36, 139, 297, 1);
  draw_fill(work(), 0x67768CFF, 36, 247, 297, 1);
  draw_fill(work(), kBoxFill, 36, 140, 297, 107);
  dmbui_queue(36, 138, 297, 111);
}

// In local time, as the status bar's clock shows it.
void draw_time(time_t when, int y, ui_colour_t colour) {
  struct tm tm{};
  localtime_r(&when, &tm);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  ucs2_t u[8];
  ucs2_from_ascii(buf, 5, u);
  draw_text(u, work(), colour, 0, 41, y, 83);
}

int overlay_expire(void*) {
  R.overlay_timer = 0;
  dmb_lock_guard lock;
  if (R.overlay_lines >= 1 && R.overlay_lines <= 4) dmbui_queue(10, R.overlay_y, 348, 21 * R.overlay_lines);
  R.overlay_lines = 0;
  return 0;
}

// The overlay is drawn straight into the framebuffer by the caller (the
// stream reader in the engine thread, holding the toolkit lock). A previous
// overlay's area is queued first and the lock given up for 200 ms, so that
// the toolkit repaints the picture there before the new text goes on it.
void show_overlay(const uint16_t* text) {
  cancel(R.overlay_timer);
  if (R.overlay_lines >= 1 && R.overlay_lines <= 4) {
    dmbui_queue(10, R.overlay_y, 348, 21 * R.overlay_lines);
    app_sleep_unlocked(200000);
    // The screen may have gone or changed meanwhile.
    if (!dmbui_active() || dmbui_layout() != DMBUI_LAYOUT_SLIDE) return;
  }
  // Counted as the lines actually drawn (1 to 4): the expiry repaints only an
  // overlay of 1 to 4 lines, so a longer text counted whole would stay on the
  // picture for good.
  int lines = font_count_lines(text, 348);
  if (lines > 4) lines = 4;
  if (lines < 1) lines = 1;
  R.overlay_lines = lines;
  R.overlay_y = 250 - 21 * lines;
  uint16_t* fb = gdk_fb_display_get_fb_mem();
  if (fb) {
    int stride = gdk_fb_screen_stride();
    uint16_t* origin = fb + ui_screen.main_y * stride + ui_screen.main_x;
    blit_text16_wrapped(text, 0xFFFF, origin, stride, 10, R.overlay_y, 348, 4, 0.5f, 1, 1, nullptr, 0);
  }
  cancel(R.overlay_timer);
  R.overlay_timer = g_timeout_add_full(200, 5000, overlay_expire, nullptr, nullptr);
  ++R.overlays_drawn;
}

void show_history(const uint16_t* text, int is_label) {
  time_t now = time(nullptr) + env_get(ENV_CLOCK_OFFSET);
  if (!is_label && !R.last_text.empty() && now == R.last_time) return;
  int lines = font_count_lines(text, kTextW);
  if (lines > kHistoryRows) return;
  if (lines < 1) lines = 1;
  int r = kHistoryRows - lines;
  if (!R.last_text.empty() && r > 0) {
    for (int k = r - 1; k >= 0; --k)
      gdk_pixbuf_copy_area(work(), 41, 143 + kRowPitch * k, 287, 16, work(), 41, 143 + kRowPitch * (k + lines));
    int y = 143 + kRowPitch * lines;
    draw_time(R.last_time, y, kGrey);
    draw_text_wrapped(R.last_text.data(), work(), kGrey, 0, 83, y, r, 0.0f, kRowPitch, kTextW, 0);
  }
  draw_fill(work(), kBoxFill, 41, 143, 287, kRowPitch * lines);
  osd_clock_refresh();
  draw_time(now, 143, is_label ? kLabel : kWhite);
  draw_text_wrapped(text, work(), is_label ? kLabel : kWhite, 0, 83, 143, kHistoryRows, 0.0f, kRowPitch, kTextW, 0);
  dmbui_queue(41, 143, 287, 106);
  R.last_time = now;
  R.last_lines = lines;
  ++R.history_entries;
  size_t n = 0;
  while (text[n] && n < 1024) ++n;
  R.last_text.assign(text, text + n);
  R.last_text.push_back(0);
}

}  // namespace

void dmbui_radio_enter(int previous) {
  if (!dmbui_active() || !work()) return;
  if (previous == DMBUI_LAYOUT_SLIDE) {
    imgdec_output_off();
    draw_fill(work(), 0x000000FF, 0, kPicY, kPicW, kPicH);
    dmbui_queue(0, kPicY, kPicW, kPicH);
  }
  if (previous != DMBUI_LAYOUT_RADIO) {
    draw_copy_keyed(dmb_image(DMB_IMG_LOGO), 0, 0, 51, 22, work(), 38, 33);
    dmbui_queue(38, 33, 51, 22);
    build_strip();
    draw_copy(R.strip, 0, 0, 212, 23, work(), 121, 34);
    dmbui_queue(121, 34, 212, 23);
    R.last_text.clear();
    R.last_lines = 0;
    R.history_entries = 0;
    draw_text_box();
    dmbui_queue(0, kPicY, kPicW, kPicH);
  }
  dmbui_draw_sound();
  dmbui_bitrate(R.bitrate);
  dmbui_spectrum_reset();
  dmbui_spectrum_start();
}

void dmbui_draw_sound() {
  dmbui_draw_effects(env_get(ENV_BBE), env_get(ENV_MACH3BASS), env_get(ENV_3D_SURROUND), env_get(ENV_MP_ENHANCE));
  int p = env_get(ENV_EQ_PRESET);
  // A preset outside the seven (a settings file written elsewhere) would
  // take its bands from unrelated settings, and a large one overflows the
  // slot arithmetic: the first preset is shown then.
  if (p < 0 || p > 6) p = 0;
  int b[5];
  for (int i = 0; i < 5; ++i) b[i] = env_get(ENV_EQ_BANDS + 5 * p + i);
  dmbui_draw_value_box(p, b[0], b[1], b[2], b[3], b[4]);
}

void dmbui_draw_effects(int bbe, int mach3bass, int surround, int enhance) {
  if (!in_radio() || !R.strip) return;
  struct field_t {
    int sx, to, x1, x10, value;
  };
  const field_t fields[3] = {{83, 204, 211, 208, bbe}, {117, 238, 245, 242, mach3bass}, {185, 306, 313, 310, surround}};
  for (const auto& f : fields) {
    draw_copy(R.strip, f.sx, 12, 20, 8, work(), f.to, 46);
    if (f.value < 0 || f.value > 10) continue;
    char buf[4];
    std::snprintf(buf, sizeof buf, "%d", f.value);
    text_font(buf, kWhite, f.value == 10 ? f.x10 : f.x1, 46);
  }
  draw_copy(R.strip, 150, 12, 20, 8, work(), 271, 46);
  if (enhance == 0) text_font("off", kWhite, 274, 46);
  else if (enhance == 1) text_font("on", kWhite, 275, 46);
  dmbui_queue(204, 46, 125, 8);
}

void dmbui_draw_value_box(int preset, int b1, int b2, int b3, int b4, int b5) {
  if (!in_radio() || !R.strip) return;
  draw_copy(R.strip, 47, 3, 23, 20, work(), 168, 37);
  if (preset >= 0 && preset <= 6) draw_strip_cell_blend(work(), 168, 37, 9, preset);
  const int bands[5] = {b1, b2, b3, b4, b5};
  for (int i = 0; i < 5; ++i) {
    int h = (bands[i] + 8) / 2;
    for (int j = 0; j < 8; ++j)
      if (h >= j) draw_fill(work(), kEqLit, 171 + 4 * i, 53 - j, 2, 1);
  }
  dmbui_queue(168, 37, 23, 20);
}

void dmbui_bitrate_text(int kbps, char* out, int size) {
  if (kbps == 0) out[0] = 0;
  else if (kbps < 1000) std::snprintf(out, size_t(size), "%dkb", kbps);
  else std::snprintf(out, size_t(size), "%.1fMb", kbps / 1000.0);
}

void dmbui_bitrate(int kbps) {
  dmb_lock_guard lock;  // the stream reader calls this from the engine thread
  R.bitrate = kbps;
  if (!in_radio() || kbps == 0 || !R.strip) return;
  char buf[16];
  dmbui_bitrate_text(kbps, buf, sizeof buf);
  draw_copy(R.strip, 0, 7, ui_effect_header ? gdk_pixbuf_get_width(ui_effect_header) : 40, 8, work(), 121, 41);
  text_font(buf, kWhite, 126, 41);
  dmbui_queue(126, 41, 30, 8);
}

void dmbui_spectrum_start() {
  dmbui_spectrum_stop();
  R.spectrum_timer = g_timeout_add_full(200, 50, dmbui_spectrum_tick, nullptr, nullptr);
  std::fill(std::begin(R.heights), std::end(R.heights), 0);
}

void dmbui_spectrum_stop() {
  cancel(R.spectrum_timer);
  dmbui_spectrum_reset();
}

void dmbui_spectrum_reset() {
  if (!in_radio() || dmbui_status_shown()) return;
  std::fill(std::begin(R.heights), std::end(R.heights), 0);
  R.last_b0 = -52;
  for (int i = 0; i < kBars; ++i)
    for (int k = 0; k < kSegments; ++k) paint_segment(i, k, false);
  dmbui_queue(38, 71, 300, 54);
}

int dmbui_spectrum_tick(void*) {
  dmb_lock_guard lock;
  if (!in_radio()) return 1;
  int16_t b[10];
  engine_read_spectrum(b);
  if (b[0] == 0) b[0] = int16_t(R.last_b0);
  else R.last_b0 = b[0];
  int h[kBars];
  h[0] = ((b[0] - b[1]) >> 2) + ((b[0] + 52) >> 1) - 4;
  for (int k = 0; k < 10; ++k) h[2 * k + 1] = (b[k] + 52) >> 1;
  for (int k = 1; k < 10; ++k) h[2 * k] = (b[k - 1] + b[k] + 104) >> 2;
  for (int i = 0; i < kBars; ++i) {
    int v = std::clamp(h[i], 0, kSegments - 1);
    int prev = R.heights[i];
    if (v < prev) v = prev - 1;
    if (v > prev) {
      for (int k = prev + 1; k <= v; ++k) paint_segment(i, k, true);
      dmbui_queue(38 + 15 * i, 123 - 2 * v, 8, 2 * (v - prev) + 2);
    } else if (v < prev) {
      for (int k = v + 1; k <= prev; ++k) paint_segment(i, k, false);
      dmbui_queue(38 + 15 * i, 123 - 2 * prev, 8, 2 * (prev - v) + 2);
    }
    R.heights[i] = v;
  }
  return 1;
}

const int* dmbui_spectrum_heights() { return R.heights; }
int dmbui_history_lines() { return R.last_lines; }
int dmbui_history_entries() { return R.history_entries.load(); }

int dmbui_overlay_shown() { return R.overlay_timer.load() != 0 ? 1 : 0; }
int dmbui_overlays_drawn() { return R.overlays_drawn.load(); }

void dmbui_overlay_stop() {
  cancel(R.overlay_timer);
  R.overlay_lines = 0;
}

void dmbui_show_text(const uint16_t* text, int is_label) {
  if (!text) return;
  dmb_lock_guard lock;
  if (!dmbui_active() || !work()) return;
  int layout = dmbui_layout();
  if (layout == DMBUI_LAYOUT_RADIO) show_history(text, is_label);
  else if (layout == DMBUI_LAYOUT_SLIDE && !is_label) show_overlay(text);
}

namespace {

std::atomic<int> g_slide_length{0};
std::atomic<int> g_slides_shown{0};

// True when the slide's picture went on the screen.
bool take_slide(const uint8_t* data, int length) {
  media_brief_image_t info{};
  if (jpeg_scan_markers(&info, data, unsigned(length)) < 0) return false;
  if (info.progressive && (info.width > kPicW || info.height > 272)) return false;
  dmbui_set_layout(DMBUI_LAYOUT_SLIDE);
  // The picture's place is worked out on the whole panel height: centred in
  // 368 x 272 from the top of the screen.
  int w = std::min<int>(info.width, kPicW), h = std::min<int>(info.height, 272);
  int x0 = (kPicW - w) / 2, y0 = (272 - h) / 2;
  if (info.progressive) {
    imgdec_output_off();
    draw_fill(work(), 0x000000FF, 0, kPicY, kPicW, kPicH);
    // Decoded at the size the decoder reports, into a buffer of exactly that
    // size: a picture larger than its markers said is refused, not overrun.
    size_t stride = size_t(info.width) * 3, capacity = stride * info.height;
    std::vector<uint8_t> rgb(capacity);
    const bool decoded = jpeg_load_memory(rgb.data(), int(stride), data, unsigned(length), capacity) > 0;
    if (decoded) {
      GdkPixbuf* pic = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, info.width, info.height,
                                                int(stride), nullptr, nullptr);
      // Drawn into the work image only inside the picture area: rows of a
      // picture taller than 232 that fall on the status or soft-key bar
      // would paint over the bars, which nothing redraws.
      int top = std::max(y0, kPicY), bottom = std::min(y0 + h, kPicY + kPicH);
      if (bottom > top) draw_copy(pic, 0, top - y0, w, bottom - top, work(), x0, top);
      g_object_unref(pic);
    }
    dmbui_queue(0, kPicY, kPicW, kPicH);
    return decoded;
  }
  // The image decoder was made ready for pictures when the radio's sound
  // started (the engine's open of a live DAB service). A picture the decoder
  // refuses (damaged or cut short) leaves the last one.
  // The picture area of the screen is cleared so that the decoder's layer
  // shows through it: a progressive slide drawn there before would
  // otherwise cover the new picture. The decode gives up the toolkit lock;
  // a screen left or changed meanwhile gets no picture.
  int ox = 0, oy = 0, ow = 0, oh = 0;
  if (imgdec_decode_thumb(nullptr, data, info.width, info.height, x0, y0, w, h, &ox, &oy, &ow, &oh,
                          uint32_t(length), 0) > 0 &&
      dmbui_active() && work() && dmbui_layout() == DMBUI_LAYOUT_SLIDE) {
    draw_fill(work(), 0x000000FF, 0, kPicY, kPicW, kPicH);
    dmbui_queue(0, kPicY, kPicW, kPicH);
    imgdec_refresh();
    return true;
  }
  return false;
}

}  // namespace

void dmbui_show_slide(const uint8_t* data, int length) {
  if (!data || length <= 0) return;
  dmb_lock_guard lock;
  if (!dmbui_active() || !work()) return;
  if (take_slide(data, length)) ++g_slides_shown;
  g_slide_length = length;
}

int dmbui_last_slide_length() { return g_slide_length.load(); }
int dmbui_slides_shown() { return g_slides_shown.load(); }
