// The movie screen: the status and soft-key bars of the main window, the
// 480x21 OSD bar (progress strip, times, volume) below the picture, the title
// line, the subtitle text and the bitmap subtitles drawn straight into the
// framebuffer over the video, the OSD's automatic hiding and the TV-out copy.
#include <fcntl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "apps/movie/movie.hpp"
#include "core/app_state.hpp"
#include "core/charset.hpp"
#include "core/env_store.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "engine/engine.hpp"
#include "engine/engine_subtitle.hpp"
#include "media/media_charset.hpp"
#include "media/subtitle/subtitle.hpp"
#include "media/subtitle/xsub.hpp"
#include "platform/display/display.hpp"
#include "platform/plat_dev.hpp"
#include "screen/bidi.hpp"
#include "screen/blit.hpp"
#include "screen/draw.hpp"
#include "screen/font.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/msgbox.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"

namespace {

constexpr int kOsdW = 480, kOsdH = 21, kStripH = 5, kInfoH = 16;
constexpr int kProgressMax = 476;
constexpr int kSubtitleUnits = 1024;
constexpr int kBitmapBoxH = 162;
constexpr long kBuildPauseUs = 250000;
constexpr uint32_t kFilled = 0x4fa8ffff, kEmpty = 0x2a2f3aff, kEnds = 0xa0a0a0ff;
constexpr uint32_t kInfoBg = 0x101418ff, kWhite = 0xffffffff, kGrey = 0x777777ff;
// Arguments of the output request for the TV-out copy of the picture.
constexpr int kSlotTvOutput = 21;  // settings slot: the TV output is on
constexpr int kOutOverlayOn = 16, kOutOverlayOff = 17, kOutRelease = 18, kOutHold = 19;
constexpr uint16_t kSubtitleColours[8] = {0xFFFF, 0xFCB2, 0xF47F, 0x8E5F, 0x8FF3, 0xFFAC, 0x6B6D, 0x3186};
constexpr const char* kCodePages[] = {"CP949",   "CP932",   "CP936",    "CP950",    "CP1252",
                                      "CP1251",  "CP1255",  "CP1256",   "UTF-8",    "UTF16LE",
                                      "UTF16BE", "UTF-32LE", "UTF-32BE"};

struct screen_t {
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;  // the progress strip's drawing area, 480x5 at (0, 0)
  GtkWidget* info = nullptr;  // the info line's, 480x16 at (0, 5)
  GdkPixbuf* osd = nullptr;  // the bar's own picture: strip rows 0..4, info line 5..20
  GdkPixbuf* info_image = nullptr;  // rows 5..20 of osd, the info area's picture
  int built = 0;
  int shown = 0;
  int osd_shown = 0;
  int main_shown = 1;
  int osd_x = -1, osd_y = -1;
  int progress_x = 0;
  int time_width = 0;
  ucs2_t subtitle[kSubtitleUnits + 1] = {};
  int colour = 0;
  int size = 1;
  int box_top = 0, box_h = 0, box_w = 0;
  int bitmap_h = 0, bitmap_w = 0;
  int video_x = 0, video_y = 0, video_w = 0, video_h = 0;
  int subtitle_active = 0;
  guint t_timeout = 0, t_progress = 0, t_tick = 0, t_redraw = 0, t_tv = 0;
  int progress_ms = 0;
  int osd_ms = 5000;
  int stage = 0;
  int tv_active = 0;
  // The screen's own descriptor of the system-control device, for the TV-out
  // requests (-1: not open).
  int ctl_fd = -1;
  ucs2_t title[120] = {};
  int total = 0;
};

screen_t S;
std::mutex g_tv_lock;  // orders the TV-out requests between the idle callback and the stop

int screen_w() { return gdk_fb_screen_width(); }
int screen_h() { return gdk_fb_screen_height(); }
bool tv_size() { return screen_h() != 272; }
bool box_open() { return g_app_state.box_state.load() != 0 || msgbox_state() != MSGBOX_CLOSED; }

void remove(guint& id) {
  if (id) g_source_remove(id);
  id = 0;
}

uint16_t* fb() { return gdk_fb_display_get_fb_mem(); }

void fb_fill(int x, int y, int w, int h, uint16_t v) {
  int sw = screen_w(), sh = screen_h();
  x = std::max(x, 0);
  y = std::max(y, 0);
  w = std::min(w, sw - x);
  h = std::min(h, sh - y);
  if (!fb() || w <= 0 || h <= 0) return;
  blit_fill_rect16(fb(), gdk_fb_screen_stride(), v, x, y, w, h);
  plat_fb_touch();
}

// The 4-bit overlay plane of the TV output: two pixels a byte, 480 bytes a
// row (the font engine's mask layout), as many rows as the tallest TV size.
// The simulated display has no such plane in its hardware: nothing there
// reads it, so the marks below decide nothing of what the panel shows; they
// are kept here as the TV output would find them.
constexpr int kPlaneStride = 480, kPlaneRows = 576;
constexpr uint8_t kPlaneVideo = 0x11, kPlaneSubtitle = 7;
uint8_t g_plane[kPlaneStride * kPlaneRows];

// TV output on, a width of at most 480 and neither window over the picture.
bool tv_plane_in_use() {
  return env_get(kSlotTvOutput) != 0 && screen_w() <= 480 && !S.main_shown && !S.osd_shown;
}

// The eraser: with the plane in use the part over the video rectangle gets
// the noise fill (and the plane its video value), the parts above, left,
// right and below it 0; otherwise the whole rectangle is 0.
void erase(int x, int y, int w, int h) {
  x = std::max(x, 0);
  y = std::max(y, 0);
  w = std::min(w, screen_w() - x);
  h = std::min(h, std::min(screen_h(), kPlaneRows) - y);
  if (w <= 0 || h <= 0) return;
  const int vx = std::max(x, S.video_x), vy = std::max(y, S.video_y);
  const int vr = std::min(x + w, S.video_x + S.video_w), vb = std::min(y + h, S.video_y + S.video_h);
  if (!tv_plane_in_use() || !fb() || fb() != fb_pixels || vr <= vx || vb <= vy) {
    fb_fill(x, y, w, h, 0);
    return;
  }
  fb_fill(x, y, w, vy - y, 0);            // above
  fb_fill(x, vy, vx - x, vb - vy, 0);     // left
  fb_fill(vr, vy, x + w - vr, vb - vy, 0);  // right
  fb_fill(x, vb, w, y + h - vb, 0);       // below
  blit_noise_rect_plane(nullptr, gdk_fb_screen_stride(), g_plane, kPlaneStride, kPlaneVideo, vx, vy, vr - vx, vb - vy);
  plat_fb_touch();
}

// ---- the OSD bar's own picture ----

void osd_put(int x, int y, int w, int h) {
  if (!S.osd || !S.osd_shown) return;
  plat_fb_mirror(S.osd_x, S.osd_y, gdk_pixbuf_get_pixels(S.osd), gdk_pixbuf_get_rowstride(S.osd),
                 gdk_pixbuf_get_n_channels(S.osd), x, y, w, h);
  plat_fb_touch();
  // The rows of the strip go to its area, those of the info line to the other.
  if (S.area && y < kStripH) gtk_widget_queue_draw_area(S.area, x, y, w, std::min(y + h, kStripH) - y);
  if (S.info && y + h > kStripH) {
    const int top = std::max(y, kStripH);
    gtk_widget_queue_draw_area(S.info, x, top - kStripH, w, y + h - top);
  }
}

void draw_strip(int from, int to, uint32_t colour) {
  if (to <= from) return;
  draw_fill(S.osd, colour, from + 2, 0, to - from, kStripH);
}

void draw_strip_frame() {
  draw_fill(S.osd, kEmpty, 0, 0, kOsdW, kStripH);
  draw_fill(S.osd, kEnds, 0, 0, 1, kStripH);
  draw_fill(S.osd, kEnds, kOsdW - 1, 0, 1, kStripH);
}

void create_osd() {
  S.osd = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kOsdW, kOsdH);
  draw_strip_frame();
  draw_fill(S.osd, kInfoBg, 0, kStripH, kOsdW, kInfoH);
  S.window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_title(GTK_WINDOW(S.window), "Movie OSD");
  gtk_window_set_default_size(GTK_WINDOW(S.window), kOsdW, kOsdH);
  GtkWidget* fixed = gtk_fixed_new();
  S.area = gtk_drawing_area_new();
  gtk_widget_set_size_request(S.area, kOsdW, kStripH);
  g_signal_connect(S.area, "expose_event", G_CALLBACK(ui_expose_handler ? ui_expose_handler : osd_expose), S.osd);
  // The info area shows the picture's rows below the strip: a picture over
  // those rows of the same pixels, drawn by the same handler.
  S.info_image = gdk_pixbuf_new_subpixbuf(S.osd, 0, kStripH, kOsdW, kInfoH);
  S.info = gtk_drawing_area_new();
  gtk_widget_set_size_request(S.info, kOsdW, kInfoH);
  g_signal_connect(S.info, "expose_event", G_CALLBACK(ui_expose_handler ? ui_expose_handler : osd_expose), S.info_image);
  gtk_fixed_put(GTK_FIXED(fixed), S.area, 0, 0);
  gtk_fixed_put(GTK_FIXED(fixed), S.info, 0, kStripH);
  gtk_container_add(GTK_CONTAINER(S.window), fixed);
  gtk_window_move(GTK_WINDOW(S.window), (screen_w() - kOsdW) / 2, screen_h() - 41);
}

void volume_icon() {
  // a small speaker at (185, 4) of the info line
  int y = kStripH + 4;
  draw_fill(S.osd, kGrey, 185, y + 2, 3, 4);
  for (int i = 0; i < 4; ++i) draw_fill(S.osd, kGrey, 188 + i, y + 2 - i, 1, 4 + 2 * i);
}

// ---- the main window over the picture ----

void main_show() {
  main_window_show();
  S.main_shown = 1;
  // the whole work image is the panel again
  plat_fb_mirror((screen_w() - 480) / 2, (screen_h() - 272) / 2, gdk_pixbuf_get_pixels(ui_work_pixbuf),
                 gdk_pixbuf_get_rowstride(ui_work_pixbuf), gdk_pixbuf_get_n_channels(ui_work_pixbuf), 0, 0, 480, 272);
  plat_fb_touch();
}

void main_hide() {
  main_window_hide();
  if (S.main_shown) fb_fill((screen_w() - 480) / 2, (screen_h() - 272) / 2, 480, 272, 0);
  S.main_shown = 0;
}

void blank_margins() {
  if (screen_w() <= 480) return;
  int side = (screen_w() - 480) / 2;
  fb_fill(0, 0, side, screen_h(), 0);
  fb_fill(screen_w() - side, 0, side, screen_h(), 0);
}

// ---- the subtitle text ----

int subtitle_base() {
  int h = screen_h();
  int base;
  if (S.main_shown) {
    base = (h - 272) / 2 + 69;
  } else {
    base = S.osd_shown ? h - 183 : h - 162;
    base -= tv_size() ? 30 : 16;
  }
  return base;
}

void draw_subtitle() {
  if (!S.built) return;
  int sw = screen_w();
  if (S.box_h > 0 && S.box_w == sw && !box_open()) erase(0, S.box_top, sw, S.box_h);
  S.box_h = 0;
  if (!S.subtitle[0] || !fb()) return;
  bool dbl = S.size == 2;
  int lines = dbl ? font_count_lines_double(S.subtitle, sw - 10) : font_count_lines(S.subtitle, sw - 10);
  int base = subtitle_base();
  int top = movieui_subtitle_top(base, lines, dbl ? 1 : 0);
  int max_lines = dbl ? 5 : 10;
  uint16_t colour = kSubtitleColours[S.colour & 7];
  // Under TV output the text is marked in the overlay plane too.
  const bool marked = tv_plane_in_use() && top + max_lines * (dbl ? 32 : 16) <= kPlaneRows;
  uint8_t* mask = marked ? g_plane : nullptr;
  const int mask_value = marked ? kPlaneSubtitle : 0;
  if (dbl)
    blit_text16_wrapped_double(S.subtitle, colour, fb(), gdk_fb_screen_stride(), 5, top, sw - 5, max_lines, 0.5f, 1, 1,
                               mask, mask_value);
  else
    blit_text16_wrapped(S.subtitle, colour, fb(), gdk_fb_screen_stride(), 5, top, sw - 5, max_lines, 0.5f, 1, 1,
                        mask, mask_value);
  plat_fb_touch();
  S.box_top = top;
  S.box_h = lines * (dbl ? 32 : 16);
  S.box_w = sw;
}

// A repaint of the main window while its drawing area is hidden blanks the
// panel under it (the window's black background). The X server sends it when
// the area is hidden; on a busy machine it can come after the text was drawn
// at its new place, and the subtitle would be gone from the panel until the
// next line. The text on the panel is drawn again after such a repaint.
gboolean main_background_exposed(GtkWidget*, GdkEventExpose*, gpointer) {
  if (ui_screen.ui_drawing_area && GTK_WIDGET_VISIBLE(ui_screen.ui_drawing_area)) return FALSE;
  if (S.built && S.box_h > 0) draw_subtitle();
  return FALSE;
}

gboolean redraw_fire(gpointer) {
  S.t_redraw = 0;
  draw_subtitle();
  return G_SOURCE_REMOVE;
}

void convert_and_draw(const char* text) {
  if (!text || !text[0]) {
    movieui_subtitle_text(nullptr);
    return;
  }
  int page = env_get(ENV_CODE_PAGE);
  const char* from = subtitle_text_utf8() ? "UTF-8" : page >= 0 && page < 13 ? kCodePages[page] : "CP1252";
  uint8_t out[2048 + 2] = {};
  size_t written = 0;
  // Five failed attempts: nothing converted.
  int n = charset_convert_retry(text, std::strlen(text), from, "UCS-2LE", '?', out, 2048, nullptr, &written) < 5
              ? static_cast<int>(written)
              : 0;
  ucs2_t u[kSubtitleUnits + 1] = {};
  int units = std::min(n / 2, kSubtitleUnits);
  for (int i = 0; i < units; ++i) u[i] = static_cast<ucs2_t>(out[2 * i] | out[2 * i + 1] << 8);
  u[units] = 0;
  movieui_subtitle_text(u);
}

bool empty_line(const char* t) { return !t || !t[0] || (t[0] == ' ' && !t[1]); }

gboolean tick_fire(gpointer) {
  if (!S.subtitle_active) return G_SOURCE_CONTINUE;
  subtitle_state_t* st = subtitle_state();
  if (!st || st->handle < 0) return G_SOURCE_CONTINUE;
  int mode = subtitle_get_mode();
  int now = engine_shared.position_ms.load();
  bool both = mode == 0;
  st->both = both ? 1 : 0;
  subtitle_line_t& a = st->line[0];
  subtitle_line_t& b = st->line[1];
  if (!both) {
    subtitle_line_t& l = st->line[mode - 1 >= 0 && mode - 1 < 2 ? mode - 1 : 0];
    if (l.consumed || now < l.start) return G_SOURCE_CONTINUE;
    if (l.start >= 0) convert_and_draw(l.new_text);
    l.consumed = 1;
  } else {
    // A line of the other class (start -1: the two classes' entries take
    // turns in the file) is due at once and is passed over, never drawn.
    // Waiting for it to fall due instead held both lines for good, and the
    // first lines stayed on the picture to the end of the film.
    const bool pass_a = !a.consumed && a.start < 0, pass_b = !b.consumed && b.start < 0;
    int sa = a.consumed || pass_a ? -1 : a.start, sb = b.consumed || pass_b ? -1 : b.start;
    if (sa >= 0 && sb >= 0 && std::abs(sa - sb) < 250) sa = sb = std::min(sa, sb);
    bool due_a = sa >= 0 && now >= sa, due_b = sb >= 0 && now >= sb;
    if (pass_a) a.consumed = 1;
    if (pass_b) b.consumed = 1;
    if (!due_a && !due_b) {
      if (a.consumed && b.consumed) {
        // both read or passed over: fall through to read the next lines
      } else if (!pass_a && !pass_b) {
        return G_SOURCE_CONTINUE;
      }
    } else {
      movieui_merge_t m{a.new_text, b.new_text, a.shown_text, b.shown_text, due_a, due_b};
      char shown[2 * SUBTITLE_TEXT + 2];
      movieui_merge_two(m, shown, sizeof shown);
      if (due_a) std::snprintf(a.shown_text, sizeof a.shown_text, "%s", a.new_text);
      if (due_b) std::snprintf(b.shown_text, sizeof b.shown_text, "%s", b.new_text);
      convert_and_draw(shown);
      if (due_a) a.consumed = 1;
      if (due_b) b.consumed = 1;
    }
  }
  if (subtitle_next_line(st) < 0) S.subtitle_active = 0;
  return G_SOURCE_CONTINUE;
}

// ---- the OSD time-out: it waits for the picture to move before it counts ----

gboolean timeout_hide(gpointer) {
  S.t_timeout = 0;
  S.stage = 0;
  if (S.osd_shown || S.main_shown) movieui_osd(0);
  return G_SOURCE_REMOVE;
}

gboolean timeout_poll(gpointer) {
  int pos = engine_shared.position_s.load();
  if (S.stage == 0) {
    S.stage = pos + 2;  // the position + 1 s, stored + 1
    return G_SOURCE_CONTINUE;
  }
  if (pos < S.stage - 1) return G_SOURCE_CONTINUE;
  S.stage = -1;
  S.t_timeout = ui_timeout_add(static_cast<guint>(S.osd_ms), timeout_hide, nullptr);
  return G_SOURCE_REMOVE;
}

gboolean progress_fire(gpointer) {
  movieui_progress_draw(0);
  return G_SOURCE_CONTINUE;
}

// ---- TV-out copy ----

constexpr const char* kControlDevice = "/dev/mrr7";

// A TV-out request on the screen's own descriptor; it fails silently when
// that did not open.
void ctl_request(int request, int arg) {
  if (S.ctl_fd >= 0) plat_ioctl(S.ctl_fd, static_cast<unsigned long>(request), arg);
}

gboolean tv_idle(gpointer) {
  std::lock_guard<std::mutex> g(g_tv_lock);
  S.t_tv = 0;
  if (S.main_shown) return G_SOURCE_REMOVE;
  blit_fill_plane4(g_plane, kPlaneStride, kPlaneVideo, 0, 0, screen_w(), std::min(screen_h(), kPlaneRows));
  ctl_request(SYSREQ_OUTPUT, kOutOverlayOn);
  erase(0, 0, screen_w(), screen_h());
  int level = env_get(ENV_LCD_BRIGHTNESS);
  int v = level <= 9 ? 12 : level == 10 ? 16 : level == 11 ? 24 : 36;
  ctl_request(SYSREQ_TV_BRIGHTNESS, v);
  ctl_request(SYSREQ_OUTPUT, kOutRelease);
  S.tv_active = 1;
  return G_SOURCE_REMOVE;
}

}  // namespace

// ---------------------------------------------------------------- pure parts

int movieui_volume_level(int volume) {
  volume = std::clamp(volume, 0, 40);
  return (volume * 20 + 20) / 40;
}

int movieui_progress_x(int position, int duration) {
  if (duration <= 0 || position < 0 || position > duration) return -1;
  return static_cast<int>(static_cast<int64_t>(position) * kProgressMax / duration);
}

int movieui_bitmap_width(int width, int screen_width, int* ratio) {
  if (ratio) *ratio = 0;
  if (width <= screen_width) return width;
  for (int k = 7; k >= 3; --k) {
    if (width * (k - 1) / k < screen_width) {
      if (ratio) *ratio = k;
      return width * (k - 1) / k;
    }
  }
  return -1;
}

int movieui_subtitle_top(int base, int lines, int double_size) {
  int top = double_size ? base + (5 - lines) * 32 : base + (10 - lines) * 16;
  return std::max(top, base);
}

int movieui_merge_two(const movieui_merge_t& in, char* out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  std::string s;
  if (in.first_due && in.second_due) {
    s = in.first_new ? in.first_new : "";
    if (!empty_line(in.second_new)) s += std::string("\n") + in.second_new;
  } else if (in.first_due) {
    s = in.first_new ? in.first_new : "";
    if (!empty_line(in.second_shown)) s += std::string("\n") + in.second_shown;
  } else if (in.second_due) {
    if (!empty_line(in.first_shown)) s = std::string(in.first_shown) + "\n";
    s += in.second_new ? in.second_new : "";
  } else {
    return 0;
  }
  std::snprintf(out, static_cast<size_t>(size), "%s", s.c_str());
  return 1;
}

// ---------------------------------------------------------------- screen

namespace {
void softkey_texts() {
  ucs2_t a[UI_TEXT_OUT_UNITS], b[UI_TEXT_OUT_UNITS], c[UI_TEXT_OUT_UNITS];
  ui_text(ui_text_current, 76, 0, a);
  ui_text(ui_text_current, 77, 0, b);
  ui_text(ui_text_current, 78, 0, c);
  softkey_labels(a, b, c);
}
}  // namespace

void movieui_softkeys() {
  if (!S.shown) return;
  softkey_texts();
  softkey_show();
}

void movieui_show() {
  if (S.shown && S.built) return;
  if (S.ctl_fd < 0) {
    S.ctl_fd = plat_open(kControlDevice, O_RDWR);
    if (S.ctl_fd < 0) std::perror(kControlDevice);
  }
  S.progress_x = 0;
  S.box_h = 0;
  S.box_w = 0;
  S.colour = env_get(ENV_SUBTITLE_COLOUR) & 7;
  osd_set_bg_mode(0);
  draw_fill(ui_work_pixbuf, 0x000000ff, 0, 20, 480, 232);
  osd_compose(OSD_LAYER_MAIN, 0, 0, 480, 232);
  ucs2_t t[UI_TEXT_OUT_UNITS];
  ui_text(ui_text_current, 75, 0, t);
  osd_title(t);
  softkey_texts();
  // A quarter second between the frame and the OSD window with the toolkit
  // lock given up, so the loop puts the frame on the panel meanwhile; a
  // caller that does not hold the lock is not left holding it.
  const int released = ui_unlock();
  sleep_sec_usec(0, kBuildPauseUs);
  if (released) ui_lock();
  if (!S.window) create_osd();
  ucs2_t digit[2] = {'0', 0}, colon[2] = {':', 0};
  int widest = 0;
  for (int d = 0; d < 10; ++d) {
    digit[0] = static_cast<ucs2_t>('0' + d);
    widest = std::max(widest, font_text_width(digit));
  }
  S.time_width = 5 * widest + 2 * font_text_width(colon);
  volume_icon();
  main_show();
  static bool repaint_watched = false;
  if (!repaint_watched && ui_screen.ui_main_window) {
    g_signal_connect_after(ui_screen.ui_main_window, "expose_event", G_CALLBACK(main_background_exposed), nullptr);
    repaint_watched = true;
  }
  osd_show_top_bar();
  softkey_show();
  S.built = 1;
  S.shown = 1;
  S.osd_shown = 1;
  gtk_widget_show_all(S.window);
  S.size = env_get(ENV_SUBTITLE) == 2 ? 2 : 1;
  movieui_place_osd();
  movieui_draw_volume(env_get(ENV_VOLUME));
  movieui_title(S.title[0] ? S.title : nullptr);
  movieui_draw_total(S.total);
  movieui_progress_draw(1);
}

void movieui_leave() {
  movie_screen_timers(0);
  if (S.window) gtk_widget_hide(S.window);
  remove(S.t_redraw);
  if (S.osd_shown && S.osd_y >= 0) fb_fill(S.osd_x, S.osd_y, kOsdW, kOsdH, 0);
  if (tv_size() && !box_open()) fb_fill(0, screen_h() - kBitmapBoxH, screen_w(), kBitmapBoxH, 0);
  if (S.box_h > 0) erase(0, S.box_top, S.box_w, S.box_h);
  S.box_h = 0;
  S.osd_shown = 0;
  S.built = 0;
  movieui_tv_timer(0);
  if (S.ctl_fd >= 0) plat_close(S.ctl_fd);
  S.ctl_fd = -1;
  if (S.shown) main_show();
  S.shown = 0;
}

int movieui_is_shown() { return S.shown; }
int movieui_osd_shown() { return S.osd_shown; }
int movieui_main_shown() { return S.main_shown; }

void movieui_reset() {
  S.progress_x = 0;
  if (S.osd) draw_strip_frame();
  movieui_draw_time(0, 0, 0, 0);
  osd_put(0, 0, kOsdW, kStripH);
}

GtkWidget* movieui_osd_window() { return S.window; }

void movieui_place_osd() {
  if (!S.window) return;
  int x, y;
  if (!S.main_shown) {
    x = (screen_w() - kOsdW) / 2;
    y = tv_size() ? screen_h() - 51 : screen_h() - kOsdH;
  } else {
    x = (screen_w() - 480) / 2;
    y = (screen_h() - 272) / 2 + 231;
  }
  if (x == S.osd_x && y == S.osd_y) return;
  S.osd_x = x;
  S.osd_y = y;
  gtk_window_move(GTK_WINDOW(S.window), x, y);
  osd_put(0, 0, kOsdW, kOsdH);
}

void movieui_osd(int mode) {
  if (!S.built) return;
  if (mode == 1) {
    if (tv_size() && !box_open()) fb_fill(0, screen_h() - kOsdH - kBitmapBoxH, screen_w(), kBitmapBoxH, 0);
    blank_margins();
    main_show();
    S.osd_shown = 1;
    gtk_widget_show_all(S.window);
    S.osd_x = S.osd_y = -1;
    movieui_place_osd();
    movieui_progress_draw(0);
    movieui_title(S.title[0] ? S.title : nullptr);
    movieui_tv_timer(0);
  } else if (mode == 0) {
    if (!box_open()) erase((screen_w() - 480) / 2, screen_h() - kBitmapBoxH, 480, kBitmapBoxH);
    blank_margins();
    if (S.osd_shown && S.osd_y >= 0) fb_fill(S.osd_x, S.osd_y, kOsdW, kOsdH, 0);
    if (S.window) gtk_widget_hide(S.window);
    S.osd_shown = 0;
    main_hide();
    movieui_progress_draw(0);
    S.osd_x = S.osd_y = -1;
    movieui_place_osd();
    movieui_tv_timer(1);
  } else {
    blank_margins();
    main_hide();
    S.osd_shown = 1;
    gtk_widget_show_all(S.window);
    S.osd_x = S.osd_y = -1;
    movieui_place_osd();
    movieui_progress_draw(0);
    movieui_tv_timer(0);
  }
  // The subtitle stays until the redraw puts it where it belongs now (the
  // redraw erases it at its old place first).
  remove(S.t_redraw);
  S.t_redraw = ui_timeout_add(300, redraw_fire, nullptr);
}

void movieui_osd_timeout_start(int ms) {
  movieui_osd_timeout_stop();
  S.osd_ms = ms;
  S.stage = 0;
  S.t_timeout = ui_timeout_add(500, timeout_poll, nullptr);
}

void movieui_osd_timeout_stop() {
  remove(S.t_timeout);
  S.stage = 0;
}

void movieui_progress_start(int ms) {
  if (S.t_progress && S.progress_ms == ms) return;
  movieui_progress_stop();
  S.progress_ms = ms;
  S.t_progress = ui_timeout_add(static_cast<guint>(ms), progress_fire, nullptr);
}

void movieui_progress_stop() {
  remove(S.t_progress);
  S.progress_ms = 0;
}

void movieui_progress_draw(int reset) {
  if (!S.built || !S.osd) return;
  if (reset) {
    S.progress_x = 0;
    draw_strip_frame();
    osd_put(0, 0, kOsdW, kStripH);
    return;
  }
  int dur = engine_shared.duration_s.load();
  if (!S.osd_shown || dur == 0) return;
  int pos = engine_shared.position_s.load();
  movieui_draw_time(pos / 3600, pos / 60 % 60, pos % 60, 0);
  int x = movieui_progress_x(pos, dur);
  if (x < 0 || x == S.progress_x) return;
  if (x > S.progress_x) draw_strip(S.progress_x, x, kFilled);
  else draw_strip(x, S.progress_x, kEmpty);
  int from = std::min(x, S.progress_x) + 2;
  int w = std::abs(x - S.progress_x);
  S.progress_x = x;
  osd_put(from, 0, std::min(w, kOsdW - from), kStripH);
}

void movieui_draw_time(int h, int m, int s, int right) {
  if (!S.built || !S.osd) return;
  char text[16];
  // The hours are shown whole ("%1d" is a width at least): a film of ten
  // hours or more would otherwise read as one of 0 to 9 hours. Such a text
  // is wider than the time width, and its field grows to hold it.
  std::snprintf(text, sizeof text, "%1d:%02d:%02d", h, m, s);
  ucs2_t u[16];
  ucs2_from_ascii(text, static_cast<int>(std::strlen(text)), u);
  const int w = std::max(S.time_width, font_text_width(u));
  int x = right ? kOsdW - w : 0;
  draw_fill(S.osd, kInfoBg, x, kStripH, w, kInfoH);
  draw_text(u, S.osd, kWhite, kInfoBg, x, kStripH, x + w);
  osd_put(x, kStripH, w, kInfoH);
}

void movieui_draw_total(int seconds) {
  S.total = seconds;
  if (seconds < 0) seconds = 0;
  movieui_draw_time(seconds / 3600, seconds / 60 % 60, seconds % 60, 1);
}

void movieui_draw_volume(int volume) {
  if (!S.built || !S.osd) return;
  char text[8];
  std::snprintf(text, sizeof text, "%02d", std::clamp(volume, 0, 99));
  ucs2_t u[8];
  ucs2_from_ascii(text, static_cast<int>(std::strlen(text)), u);
  draw_fill(S.osd, kInfoBg, 197, kStripH, 16, kInfoH);
  draw_text(u, S.osd, kGrey, kInfoBg, 197, kStripH, 213);
  int level = movieui_volume_level(volume);
  draw_fill(S.osd, kFilled, 217, kStripH + 4, 4 * level, 7);
  draw_fill(S.osd, kEmpty, 217 + 4 * level, kStripH + 4, 78 - 4 * level, 7);
  osd_put(185, kStripH, 120, kInfoH);
}

void movieui_title(const uint16_t* name) {
  if (name != S.title) {
    int i = 0;
    for (; name && name[i] && i < 119; ++i) S.title[i] = name[i];
    S.title[i] = 0;
  }
  if (!S.built || !S.main_shown) return;
  draw_fill(ui_work_pixbuf, 0x000000ff, 5, 22, 475, 16);
  int page = env_get(ENV_CODE_PAGE);
  if (page == 6 || page == 7) {
    ucs2_t visual[121] = {};
    bidi_to_visual(visual, 120, S.title);
    int start = 0;
    font_fit_tail(visual, 480, &start);
    draw_text(visual + start, ui_work_pixbuf, kWhite, 0x000000ff, 5, 22, 480);
  } else {
    draw_text(S.title, ui_work_pixbuf, kWhite, 0x000000ff, 5, 22, 480);
  }
  osd_compose(OSD_LAYER_MAIN, 5, 2, 475, 16);
}

void movieui_status_icon(int code) {
  int cell = code == ENG_CMD_PAUSE ? 5 : (code == ENG_CMD_OPEN || code == ENG_CMD_PLAY) ? 6 : code == ENG_CMD_STOP ? 7 : 11;
  osd_icon_309(cell);
  osd_icon_291(cell >= 5 && cell <= 7 ? 0 : 11);
}

void movieui_subtitle_text(const uint16_t* text) {
  int i = 0;
  for (; text && text[i] && i < kSubtitleUnits; ++i) S.subtitle[i] = text[i];
  S.subtitle[i] = 0;
  draw_subtitle();
}

void movieui_set_subtitle_size(int value) { S.size = value == 2 ? 2 : 1; }

void movieui_set_subtitle_colour(int index) {
  S.colour = index & 7;
  draw_subtitle();
}

void movieui_subtitle_tick_start(int ms) {
  movieui_subtitle_tick_stop();
  S.subtitle_active = 1;
  subtitle_sync_to_time(subtitle_state(), engine_shared.position_ms.load());
  S.t_tick = ui_timeout_add(static_cast<guint>(ms), tick_fire, nullptr);
}

void movieui_subtitle_tick_stop() { remove(S.t_tick); }
int movieui_subtitle_tick_running() { return S.t_tick != 0; }

void movieui_set_video_rect(int x, int y, int w, int h) {
  S.video_x = x;
  S.video_y = y;
  S.video_w = w;
  S.video_h = h;
}

void movieui_tv_timer(int start) {
  if (screen_w() > 480) return;
  if (start) {
    if (env_get(kSlotTvOutput) == 0 || S.main_shown || S.osd_shown) return;
    std::lock_guard<std::mutex> g(g_tv_lock);
    remove(S.t_tv);
    S.t_tv = g_idle_add(tv_idle, nullptr);
    ctl_request(SYSREQ_OUTPUT, kOutHold);
    return;
  }
  std::lock_guard<std::mutex> g(g_tv_lock);
  if (S.tv_active) {
    ctl_request(SYSREQ_OUTPUT, kOutHold);
    remove(S.t_tv);
    sysdev_req21(env_get(ENV_LCD_BRIGHTNESS));
    S.tv_active = 0;
    ctl_request(SYSREQ_OUTPUT, kOutOverlayOff);
  }
  remove(S.t_tv);
  ctl_request(SYSREQ_OUTPUT, kOutRelease);
}

// The bitmap subtitle layer's renderer (installed at start-up, xsub_set_renderer).
int subtitle_draw_bitmap(const uint8_t* bitmap, int width, int height, const uint32_t* palette, int show) {
  // reached from the engine thread: the toolkit lock guards the framebuffer
  bool took = !ui_lock_held();
  if (took) ui_lock();
  int result = 1;
  if (S.built && fb()) {
    int sw = screen_w();
    int top = S.main_shown ? (screen_h() - 272) / 2 + 69 : (S.osd_shown ? screen_h() - 183 : screen_h() - 162);
    if (tv_size()) top -= 30;
    if (!show) {
      fb_fill(0, top, sw, kBitmapBoxH, 0);
    } else {
      int ratio = 0;
      int drawn = movieui_bitmap_width(width, sw, &ratio);
      if (drawn < 0 || height > kBitmapBoxH || !bitmap || !palette) {
        result = -1;
      } else {
        fb_fill(0, top, sw, kBitmapBoxH, 0);
        int y = top + kBitmapBoxH - height;
        if (ratio == 0)
          blit_palette_rows(fb(), gdk_fb_screen_stride(), (sw - width) / 2, y, bitmap, width, width, height, palette);
        else
          blit_scaled_copy(fb(), gdk_fb_screen_stride(), (sw - drawn) / 2, y, bitmap, width, width, height, palette,
                           ratio);
        plat_fb_touch();
        S.bitmap_h = height;
        S.bitmap_w = width;
      }
    }
  }
  if (took) ui_unlock();
  return result;
}

const uint16_t* movieui_subtitle_shown() { return S.subtitle; }
int movieui_subtitle_box(int* top, int* height) {
  if (top) *top = S.box_top;
  if (height) *height = S.box_h;
  return S.box_w;
}
int movieui_progress_drawn() { return S.progress_x; }
GdkPixbuf* movieui_osd_image() { return S.osd; }
const uint8_t* movieui_overlay_plane() { return g_plane; }

const char* movie_state_json() {
  thread_local std::string s;
  char text[3 * kSubtitleUnits + 1] = {};
  int n = 0;
  for (int i = 0; S.subtitle[i] && n < 3 * kSubtitleUnits - 3; ++i) {
    ucs2_t c = S.subtitle[i];
    if (c < 0x20 || c == '"' || c == '\\') c = ' ';
    if (c < 0x80) {
      text[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      text[n++] = static_cast<char>(0xc0 | c >> 6);
      text[n++] = static_cast<char>(0x80 | (c & 0x3f));
    } else {
      text[n++] = static_cast<char>(0xe0 | c >> 12);
      text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      text[n++] = static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  char buf[4 * kSubtitleUnits];
  std::snprintf(buf, sizeof buf,
                "{\"play_state\": %d, \"mode\": %d, \"state_word\": %d, \"shown\": %d, \"osd\": %d, \"main\": %d, "
                "\"progress_x\": %d, \"subtitle_entry\": %d, \"subtitle_count\": %d, \"audio_track\": %d, "
                "\"box_top\": %d, \"box_height\": %d, \"subtitle\": \"%s\"}",
                movie_get_play_state(), movie_get_mode(), movie_get_state(), S.shown, S.osd_shown, S.main_shown,
                S.progress_x, engine_subtitle_current(), engine_subtitle_count(), g_movie.audio_track, S.box_top,
                S.box_h, text);
  s = buf;
  return s.c_str();
}
