// The music screen: draws the player's state into the work image and keeps
// the moving parts current with toolkit timeouts (progress and lyrics every
// 500 ms, the 20-bar spectrum every 50 ms, the no-picture animation).
// Every entry remembers what it is given and draws only while shown.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/music/music.hpp"
#include "apps/music/music_links.hpp"
#include "core/env_store.hpp"
#include "core/ftype.hpp"
#include "engine/engine.hpp"
#include "engine/imgdec.hpp"
#include "media/lyrics/lyrics.hpp"
#include "media/media_charset.hpp"
#include "screen/bidi.hpp"
#include "screen/draw.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"

namespace {

constexpr uint32_t kGreen = 0x8bfd01ff;
constexpr uint32_t kWhite = 0xffffffff;
constexpr uint32_t kLyricsGrey = 0x777777ff;
constexpr uint32_t kFrameDark = 0x101010ff;
constexpr uint32_t kPanel = 0x1c2f4dff;
constexpr uint32_t kBarFilled = 0x6fb6ffff;
constexpr uint32_t kBarEmpty = 0x303848ff;
constexpr uint32_t kEqColour = 0xffdb4bff;
constexpr int kTextUnits = 256;
// Counts text without its terminator, so the buffers that use it are declared with one unit more,
// while kTextUnits already includes the terminator.
constexpr int kLyricsUnits = 200;
constexpr int kBars = 20;
// Bar heights run from 0 to kLevels - 1. A height of h means that rows 0 to h - 1 are lit.
constexpr int kLevels = 27;
// The frame drawn in draw_static_parts is 236 wide, which leaves two pixels on either side of this
// bar.
constexpr int kProgressWidth = 232;
constexpr int kAnimMs = 2500;
constexpr int kAlbumW = 160, kAlbumH = 100;
constexpr int kTypeJpeg = 112;
// The image decoder's user byte while it holds the album picture.
constexpr int kAlbumLayerUser = 3;

// Holds the last values given to the screen, so that musicui_draw_screen can rebuild everything
// from here after the screen was hidden.
struct screen_t {
  int shown = 0;
  int icon_cell = 1;
  int number = 0, count = 0;
  int th = 0, tm = 0, ts = 0;
  ucs2_t title[kTextUnits] = {};
  ucs2_t tags[3][kTextUnits] = {};  // artist, title, album
  ucs2_t lyrics[kLyricsUnits + 1] = {};
  int kbps = 0, khz = 0;
  int fill = 0;
  int elapsed_shown = -1;  // seconds of the time drawn in the elapsed field, -1 before any
  int time_mode = 0, lyrics_flag = 0;
  int16_t bands[10] = {};
  int heights[kBars] = {};
  // The last first-band reading that was not zero. The starting value of -52 gives a height of 0
  // in musicui_bar_targets.
  int last_first = -52;
  std::string album_path;
  // The screen's picture: the fetched album picture, album_w x album_h at its
  // top left (0 x 0: none), and the path it was decoded from.
  GdkPixbuf* album = nullptr;
  // A width above 0 implies that album is set, because decode_album stores the size only after a
  // successful fetch. draw_album_now relies on this.
  int album_w = 0, album_h = 0;
  std::string album_decoded;
  int anim_phase = 0;
  // GLib source ids, with 0 meaning that no timer runs. An id must go back to 0 whenever its
  // source ends.
  guint t_progress = 0, t_spectrum = 0, t_anim = 0;
  GdkPixbuf* anim[2] = {nullptr, nullptr};
};

screen_t S;

// The gate for all drawing: it gives null while the screen is hidden, so the helpers can be called
// at any time and then paint nothing.
GdkPixbuf* pb() { return S.shown ? ui_work_pixbuf : nullptr; }

// Coordinates are those of the work image, whose row 20 is row 0 of the main layer. The title at y
// 20 is therefore composed at layer row 0.
void repaint(int x, int y, int w, int h) {
  if (pb()) osd_compose(OSD_LAYER_MAIN, x, y - 20, w, h);
}

void clear(int x, int y, int w, int h) {
  if (pb()) osd_clear(x, y, w, h);
}

// Cuts the text to units - 1 and always terminates it. A null src gives an empty text.
void copy_text(ucs2_t* dst, int units, const uint16_t* src) {
  int i = 0;
  if (src)
    for (; i < units - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
}

bool rtl() {
  int cp = env_get(ENV_CODE_PAGE);
  return cp == 6 || cp == 7;
}

// Draws a text line ending at clip_x; right-to-left code pages draw the
// display-order text and, when too long, only its tail that fits.
void draw_line(const ucs2_t* text, uint32_t colour, int x, int y, int clip_x) {
  GdkPixbuf* p = pb();
  if (!p || !text) return;
  if (!rtl()) {
    draw_text(text, p, colour, 0, x, y, clip_x);
    return;
  }
  // One static buffer serves every call, so its content lasts only until the next line is drawn.
  static ucs2_t visual[1025];
  // A result of 0 means there is no display-order text to use, so the line is drawn in its stored
  // order.
  if (bidi_to_visual(visual, 1025, text) == 0) copy_text(visual, 1025, text);
  int start = 0;
  // start skips the units that do not fit, and the returned width places the rest flush against
  // clip_x. With clip_x 166 and a width of 100, drawing starts at x 66.
  int width = font_fit_tail(visual, clip_x - x, &start);
  draw_text(visual + start, p, colour, 0, clip_x - width, y, clip_x);
}

// Blends from blue to yellow over levels 0 to 8 and from yellow to orange up to 17, then stays
// orange. Level 4 gives 48 + 207 * 4 / 8 = 151 red, 180 green and 96 blue, that is 0x97b460ff. The
// pieces meet without a jump, since level 8 is exactly yellow.
uint32_t level_colour(int level) {
  struct rgb { int r, g, b; };
  const rgb a{48, 146, 192}, y{255, 215, 0}, o{255, 132, 0};
  rgb c;
  if (level >= 17) {
    c = o;
  } else if (level <= 8) {
    c = {a.r + (y.r - a.r) * level / 8, a.g + (y.g - a.g) * level / 8, a.b + (y.b - a.b) * level / 8};
  } else {
    int k = level - 8;
    c = {y.r + (o.r - y.r) * k / 9, y.g + (o.g - y.g) * k / 9, y.b + (o.b - y.b) * k / 9};
  }
  // The casts come before the shifts because a red of 255 moved up 24 bits does not fit a signed
  // int.
  return uint32_t(c.r) << 24 | uint32_t(c.g) << 16 | uint32_t(c.b) << 8 | 0xff;
}

// Paints into the work image only. The caller repaints the spectrum once after all its rows, not
// once per row.
void paint_level(int bar, int level, bool lit) {
  GdkPixbuf* p = pb();
  if (!p) return;
  int x = 224 + 12 * bar;
  // Rows are two pixels apart and count upwards: level 0 is at y 123 and level 26 at y 71, both
  // inside the frame.
  int y = 123 - 2 * level;
  if (lit) {
    draw_fill(p, level_colour(level), x, y, 7, 1);
  } else {
    // The unlit pattern is one pixel wider than a lit row.
    for (int i = 0; i < 8; ++i) draw_fill(p, (i & 1) ? 0x050505ff : 0x303ba6ff, x + i, y, 1, 1);
  }
}

// Paints the half-open range from..to, counted in pixels from the left end of the bar, so
// neighbouring parts neither overlap nor leave a gap.
void draw_progress_part(int from, int to, bool filled) {
  GdkPixbuf* p = pb();
  if (!p || to <= from) return;
  draw_fill(p, filled ? kBarFilled : kBarEmpty, 227 + from, 173, to - from, 4);
  repaint(227 + from, 173, to - from, 4);
}

void draw_tags_now() {
  if (!pb()) return;
  // The tags and the lyrics share this rectangle. Each clears all of it before drawing, so
  // switching between them leaves nothing of the other behind.
  clear(0, 170, 206, 64);
  static const int cells[3] = {6, 30, 27};
  bool r = rtl();
  for (int i = 0; i < 3; ++i) {
    int y = 170 + 22 * i;
    draw_strip_cell(pb(), r ? 166 : 20, y, 5, cells[i]);
    if (r)
      draw_line(S.tags[i], kWhite, 0, y, 166);
    else
      draw_line(S.tags[i], kWhite, 40, y, 206);
  }
  repaint(0, 170, 206, 64);
}

void draw_lyrics_now() {
  if (!pb()) return;
  clear(0, 170, 206, 64);
  draw_text_wrapped(S.lyrics, pb(), kLyricsGrey, 0, 15, 170, 4, rtl() ? 1.0f : 0.0f, 16, 190, rtl() ? 1 : 0);
  repaint(0, 170, 206, 64);
}

// Decides which of the two owns the shared text area. The setting alone is not enough: a track
// without lyrics keeps showing its tags.
bool lyrics_shown() { return S.lyrics_flag && music_has_lyrics(); }

void draw_time(int x, int h, int m, int s) {
  if (!pb()) return;
  char buf[16];
  // The hours are shown whole ("%1d" is a width at least): a track of ten
  // hours or more would otherwise read as one of 0 to 9 hours. Such a text
  // is a digit wider than the 70-pixel field, which then grows to hold it.
  std::snprintf(buf, sizeof buf, "%1d:%02d:%02d", h, m, s);
  // Nine pixels are allowed per character: "1:02:03" needs 63 and keeps the 70-pixel field, while
  // "10:02:03" needs 72.
  const int w = std::max(70, static_cast<int>(std::strlen(buf)) * 9);
  clear(x, 182, w, 12);
  // Negative hours stand for an unknown time and leave the field blank.
  if (h >= 0) draw_digits(pb(), x, 182, 0, buf);
  repaint(x, 182, w, 12);
}

// Shows the other picture and returns 1 to keep the timeout going. When it returns 0 GLib drops
// the source, so the id is cleared first; otherwise a later stop would try to remove a source that
// is gone.
int anim_step() {
  if (!pb() || !S.anim[0]) {
    S.t_anim = 0;
    return 0;
  }
  S.anim_phase ^= 1;
  clear(60, 67, 86, 86);
  GdkPixbuf* a = S.anim[S.anim_phase];
  // Without a second picture this phase stays black or background only, so the first picture
  // blinks.
  if (a) draw_blend(a, 0, 0, 86, 86, pb(), 60, 67);
  repaint(60, 67, 86, 86);
  return 1;
}

int anim_tick(void*) { return player_locked_timeout(anim_step); }

void start_animation() {
  // The two pictures are loaded once and kept. The extra reference keeps the skin's own picture
  // alive for as long as this screen holds it.
  if (!S.anim[0] && ui_screen.picture_music) {
    S.anim[0] = GDK_PIXBUF(g_object_ref(ui_screen.picture_music));
    S.anim[1] = skin_image("picture_music_alt");
  }
  if (S.t_anim) g_source_remove(S.t_anim);
  S.t_anim = 0;
  // anim_step flips the phase before it draws, so starting at 1 shows picture 0 first. The direct
  // call below draws it at once instead of after the first 2500 ms.
  S.anim_phase = 1;
  anim_step();
  if (pb()) S.t_anim = ui_timeout_add(kAnimMs, anim_tick, nullptr);
}

void stop_animation() {
  if (S.t_anim) g_source_remove(S.t_anim);
  S.t_anim = 0;
}

// Decodes the album picture with the image decoder into the screen's picture:
// its brief information first (a picture inside the track is read as a JPEG at
// its offset); a JPEG file, or any picture inside the track, that is not
// progressive is decoded to at most 160 x 100 and fetched. False when there is
// no picture to show (the animation runs instead).
bool decode_album(const char* path, uint32_t offset, uint32_t length) {
  if (!path || !path[0]) return false;
  // The length, not the offset, tells a picture inside the track from a picture file of its own.
  const bool inside = length != 0;
  union {
    media_brief_image_t image;
    media_brief_audio_t audio;
    media_brief_video_t video;
  } brief{};
  if (media_info_brief(&brief, path, inside ? 1 : 0, static_cast<int>(offset)) < 0) return false;
  const media_brief_image_t& b = brief.image;
  if (!(inside || ftype_from_name(path) == kTypeJpeg) || b.progressive) return false;
  // The matching kvnavi_preview_end is in musicui_leave, not here, so the early returns below need
  // no clean-up.
  kvnavi_preview_begin();
  picture_layer_set(kAlbumLayerUser);
  int x = 0, y = 0, w = 0, h = 0;
  if (imgdec_decode_thumb(path, nullptr, b.width, b.height, 0, 0, kAlbumW, kAlbumH, &x, &y, &w, &h, length,
                          offset) < 0)
    return false;
  // Made once at the largest size and reused for each later picture. The limits on w and h below
  // keep the fetch inside it.
  if (!S.album) S.album = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kAlbumW, kAlbumH);
  w = std::min(w, kAlbumW);
  h = std::min(h, kAlbumH);
  if (!S.album || w <= 0 || h <= 0 ||
      imgdec_fetch_pixels(gdk_pixbuf_get_pixels(S.album), IMGDEC_FETCH_RGB, w, h, gdk_pixbuf_get_rowstride(S.album)) < 0)
    return false;
  // Set last, after the pixels have arrived. On any earlier return the size stays 0 x 0, as
  // musicui_album_image left it, and the animation is shown.
  S.album_w = w;
  S.album_h = h;
  return true;
}

void draw_album_now() {
  if (!pb()) return;
  clear(10, 50, 186, 120);
  if (S.album_w <= 0) {
    start_animation();
  } else {
    // Centres the picture in the 186 x 120 box at (10, 50). A full 160 x 100 picture lands at (23,
    // 60).
    const int x = (186 - S.album_w) / 2 + 10, y = (120 - S.album_h) / 2 + 50;
    draw_copy(S.album, 0, 0, S.album_w, S.album_h, pb(), x, y);
  }
  repaint(10, 50, 186, 120);
}

// Order matters, because later fills cover earlier ones: the black box over the panel leaves a
// border of four pixels. Nothing is composed here; musicui_draw_screen does that at its end.
void draw_static_parts() {
  GdkPixbuf* p = pb();
  if (!p) return;
  // Album box and side panel.
  draw_fill(p, kPanel, 6, 46, 194, 128);
  draw_fill(p, 0x000000ff, 10, 50, 186, 120);
  // Spectrum frame with its corner pieces.
  draw_fill(p, 0x000000ff, 216, 60, 252, 73);
  draw_fill(p, kFrameDark, 216, 60, 252, 1);
  draw_fill(p, kFrameDark, 216, 132, 252, 1);
  draw_fill(p, kFrameDark, 216, 60, 1, 73);
  draw_fill(p, kFrameDark, 467, 60, 1, 73);
  draw_strip_cell(p, 216, 60, 17, 0);
  draw_strip_cell(p, 464, 60, 17, 1);
  draw_strip_cell(p, 216, 129, 17, 2);
  draw_strip_cell(p, 464, 129, 17, 3);
  // Progress frame and empty bar.
  draw_fill(p, kFrameDark, 225, 171, 236, 8);
  draw_fill(p, kBarEmpty, 227, 173, kProgressWidth, 4);
  // Effect panel.
  draw_fill(p, kPanel, 216, 210, 253, 23);
}

void draw_rates_now() {
  GdkPixbuf* p = pb();
  if (!p) return;
  draw_fill(p, kPanel, 218, 212, 86, 18);
  char buf[16];
  ucs2_t u[16];
  // A negative rate is unknown and leaves its place empty, while the unit "kHz" is drawn in either
  // case.
  if (S.kbps >= 0) {
    musicui_format_rate(S.kbps, buf, sizeof buf);
    ucs2_from_ascii(buf, static_cast<int>(std::strlen(buf)), u);
    draw_text_font(u, p, kWhite, 0, 221, 217, 262, FONT_ASCII10);
  }
  if (S.khz >= 0) {
    std::snprintf(buf, sizeof buf, "%d", S.khz);
    ucs2_from_ascii(buf, static_cast<int>(std::strlen(buf)), u);
    draw_text_font(u, p, kWhite, 0, 262, 217, 282, FONT_ASCII10);
  }
  ucs2_from_ascii("kHz", 3, u);
  draw_text_font(u, p, kWhite, 0, 282, 217, 304, FONT_ASCII10);
  repaint(216, 210, 253, 23);
}

// Heights and painted rows must be reset together, since musicui_spectrum_tick paints only the
// rows that differ from the stored heights.
void spectrum_reset() {
  for (int i = 0; i < kBars; ++i) {
    S.heights[i] = 0;
    for (int l = 0; l < kLevels; ++l) paint_level(i, l, false);
  }
  repaint(216, 60, 252, 73);
}

// Returns 1 whatever the tick reports. musicui_progress_tick gives 0 while the duration is not
// known, and passing that on would end the timeout before the track has one.
int progress_cb(void*) {
  return player_locked_timeout([] {
    musicui_progress_tick();
    return 1;
  });
}

int spectrum_cb(void*) {
  return player_locked_timeout([] {
    musicui_spectrum_tick();
    return 1;
  });
}

// Clearing the id through the reference makes a second call harmless.
void remove_source(guint& id) {
  if (id) g_source_remove(id);
  id = 0;
}

}  // namespace

// ---------------------------------------------------------------- entries

void musicui_format_rate(int kbps, char* out, int size) {
  // 320 becomes "320kb" and 1411 becomes "1.4Mb".
  if (kbps < 1000)
    std::snprintf(out, static_cast<size_t>(size), "%dkb", kbps);
  else
    std::snprintf(out, static_cast<size_t>(size), "%.1fMb", kbps / 1000.0);
}

// Spreads 10 bands over 20 bars. Band values from -52 to 0 map to heights 0 to 26. Odd bars take
// one band each, even bars from 2 on the mean of their two neighbours, and bar 0 continues the
// slope of the first two bands. With s[0] = -20 and s[1] = -28, bars 0 to 3 become 14, 16, 14 and
// 12.
void musicui_bar_targets(const int16_t* s, int* h) {
  int v = ((s[0] - s[1]) >> 2) + ((s[0] + 52) >> 1) - 4;
  h[0] = std::clamp(v, 0, kLevels - 1);
  for (int k = 0; k < 10; ++k) h[2 * k + 1] = std::clamp((s[k] + 52) >> 1, 0, kLevels - 1);
  for (int k = 1; k < 10; ++k) h[2 * k] = std::clamp((s[k - 1] + s[k] + 104) >> 2, 0, kLevels - 1);
}

int musicui_is_shown() { return S.shown; }
int musicui_animating() { return S.t_anim ? 1 : 0; }
int musicui_fill() { return S.fill; }
int musicui_icon_cell() { return S.icon_cell; }
int musicui_bar_height(int bar) { return bar >= 0 && bar < kBars ? S.heights[bar] : -1; }
const uint16_t* musicui_title_text() { return S.title; }
const uint16_t* musicui_tag_text(int line) { return line >= 0 && line < 3 ? S.tags[line] : nullptr; }
const uint16_t* musicui_lyrics_text() { return S.lyrics; }
void musicui_info_get(int* kbps, int* khz, int* total_s) {
  if (kbps) *kbps = S.kbps;
  if (khz) *khz = S.khz;
  // Gives -1 when the total time is unknown, which is stored as negative hours.
  if (total_s) *total_s = S.th < 0 ? -1 : S.th * 3600 + S.tm * 60 + S.ts;
}
void musicui_counter_get(int* number, int* count) {
  if (number) *number = S.number;
  if (count) *count = S.count;
}

void musicui_draw_screen() {
  // Must come first, since pb() gives null until it is set and nothing below would draw.
  S.shown = 1;
  GdkPixbuf* p = pb();
  if (p) {
    osd_set_image_bg(1);
    clear(0, 20, 480, 20);
    clear(0, 40, 480, 212);
    draw_static_parts();
    osd_show_top_bar();
    softkey_show();
  }
  // draw_static_parts has just painted an empty bar. With fill at 0 the progress tick below paints
  // the whole filled part again, not just the change since the last tick.
  S.fill = 0;
  // From here the stored values go back through their own entries, which draw them now that the
  // screen counts as shown.
  musicui_title(S.title);
  musicui_counter(S.number, S.count);
  S.lyrics_flag = env_get(ENV_LYRICS);
  if (lyrics_shown())
    draw_lyrics_now();
  else
    draw_tags_now();
  musicui_status_icon(S.icon_cell);
  musicui_total_time(S.th, S.tm, S.ts);
  musicui_rates(S.kbps, S.khz);
  musicui_draw_effects(env_get(ENV_BBE), env_get(ENV_BBE + 1), env_get(ENV_BBE + 3), env_get(ENV_MP_ENHANCE));
  int preset = env_get(ENV_EQ_PRESET);
  // Keeps the index into the band settings within its seven groups of five. Band 3 of preset 2,
  // for example, is read at offset 13.
  if (preset < 0 || preset > 6) preset = 0;
  int bands[5];
  for (int i = 0; i < 5; ++i) bands[i] = env_get(ENV_EQ_BANDS + 5 * preset + i);
  musicui_draw_eq(preset, bands);
  musicui_draw_badges(env_get(ENV_MUSIC_BOUNDARY), env_get(ENV_MUSIC_REPEAT), env_get(ENV_MUSIC_SHUFFLE));
  musicui_ab_badge(0);
  musicui_progress_tick();
  spectrum_reset();
  if (p) {
    ucs2_t t[UI_TEXT_OUT_UNITS];
    if (ui_text(ui_text_current, 71, 0, t) == 0) osd_title(t);
    musicui_softkeys();
    osd_compose(OSD_LAYER_MAIN, 0, 0, 480, 232);
  }
}

// The progress timer is not touched here. music_screen_timers decides about it, because lyrics may
// go on being followed while the screen is hidden.
void musicui_leave() {
  remove_source(S.t_anim);
  remove_source(S.t_spectrum);
  kvnavi_preview_end();
  S.shown = 0;
}

// Marks the screen as shown without drawing it; musicui_draw_screen is the entry that also paints.
void musicui_set_active() { S.shown = 1; }

void musicui_softkeys() {
  if (!pb()) return;
  ucs2_t a[UI_TEXT_OUT_UNITS], b[UI_TEXT_OUT_UNITS], c[UI_TEXT_OUT_UNITS];
  ui_text(ui_text_current, 72, 0, a);
  ui_text(ui_text_current, 73, 0, b);
  ui_text(ui_text_current, 74, 0, c);
  softkey_set_mode(0);
  softkey_labels(a, b, c);
  softkey_show();
}

void musicui_status_icon(int cell) {
  S.icon_cell = cell;
  if (!pb()) return;
  clear(226, 150, 67, 16);
  if (cell >= 0) draw_strip_cell(pb(), 226, 150, 1, cell);
  repaint(226, 150, 67, 16);
}

void musicui_title(const uint16_t* text) {
  // musicui_draw_screen passes S.title itself, which is already in place.
  if (text != S.title) copy_text(S.title, kTextUnits, text);
  if (!pb()) return;
  clear(0, 20, 425, 20);
  draw_line(S.title, kGreen, 5, 22, 425);
  repaint(0, 20, 425, 20);
}

void musicui_counter(int number, int count) {
  S.number = number;
  S.count = count;
  if (!pb()) return;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d / %04d", number, count);
  clear(430, 29, 50, 8);
  draw_text8(buf, pb(), kGreen, 0, 430, 29, 480);
  repaint(430, 29, 50, 8);
}

// The three values are not stored, and their common area is cleared as a whole, so a caller must
// pass all three even when one has changed.
void musicui_draw_badges(int boundary, int repeat, int shuffle) {
  if (!pb()) return;
  clear(373, 150, 67, 17);
  draw_strip_cell(pb(), 373, 152, 10, boundary);
  draw_strip_cell(pb(), 394, 152, 11, repeat);
  draw_strip_cell(pb(), 418, 150, 12, shuffle);
  repaint(373, 150, 67, 17);
}

void musicui_ab_badge(int state) {
  if (!pb()) return;
  clear(440, 152, 18, 13);
  if (state >= 0) draw_strip_cell(pb(), 440, 152, 13, state);
  repaint(440, 152, 18, 13);
}

void musicui_total_time(int h, int m, int s) {
  S.th = h;
  S.tm = m;
  S.ts = s;
  draw_time(393, h, m, s);
}

void musicui_elapsed_time(int h, int m, int s) {
  // Recorded only when the time really reaches the screen, so musicui_elapsed_shown does not
  // report a time that was never drawn.
  if (pb()) S.elapsed_shown = h * 3600 + m * 60 + s;
  draw_time(227, h, m, s);
}

int musicui_elapsed_shown() { return S.elapsed_shown; }

void musicui_progress(int fill) {
  // Only the difference to the old fill is painted. Going from 100 to 103 fills three pixels at x
  // 327, and going back empties the same three.
  fill = std::clamp(fill, 0, kProgressWidth);
  int old = S.fill;
  S.fill = fill;
  if (!pb()) return;
  if (fill > old)
    draw_progress_part(old, fill, true);
  else if (fill < old)
    draw_progress_part(fill, old, false);
}

void musicui_tags(const uint16_t* title, const uint16_t* album, const uint16_t* artist) {
  // The rows are stored in drawing order, artist, title, album, which differs from the order of
  // the parameters.
  copy_text(S.tags[0], kTextUnits, artist);
  copy_text(S.tags[1], kTextUnits, title);
  copy_text(S.tags[2], kTextUnits, album);
  if (!lyrics_shown()) draw_tags_now();
}

void musicui_lyrics(const uint16_t* text) {
  copy_text(S.lyrics, kLyricsUnits + 1, text);
  if (lyrics_shown()) draw_lyrics_now();
}

void musicui_clear_lyrics() {
  S.lyrics[0] = 0;
  if (lyrics_shown()) draw_lyrics_now();
}

void musicui_rates(int kbps, int khz) {
  S.kbps = kbps;
  S.khz = khz;
  draw_rates_now();
}

void musicui_draw_effects(int bbe, int mach3bass, int surround, int mp_enhance) {
  GdkPixbuf* p = pb();
  if (!p) return;
  draw_fill(p, kPanel, 330, 210, 139, 23);
  ucs2_t u[8];
  const char* labels[4] = {"BBE", "M3B", "MPE", "3DS"};
  const int xs[4] = {342, 376, 409, 444};
  // Follows the order of the labels, so surround, the third parameter, is drawn last.
  int values[4] = {bbe, mach3bass, mp_enhance, surround};
  for (int i = 0; i < 4; ++i) {
    ucs2_from_ascii(labels[i], 3, u);
    draw_text_font(u, p, kWhite, 0, xs[i], 211, xs[i] + 24, FONT_ASCII10);
    // A value above 10 shows its label with nothing below it.
    if (values[i] > 10) continue;
    char buf[8];
    if (i == 2)
      std::snprintf(buf, sizeof buf, "%s", values[i] ? "on" : "off");
    else
      std::snprintf(buf, sizeof buf, "%d", values[i]);
    ucs2_from_ascii(buf, static_cast<int>(std::strlen(buf)), u);
    draw_text_font(u, p, kWhite, 0, xs[i], 222, xs[i] + 24, FONT_ASCII10);
  }
  repaint(330, 210, 139, 23);
}

void musicui_draw_eq(int preset, const int* bands) {
  GdkPixbuf* p = pb();
  if (!p) return;
  draw_fill(p, kPanel, 306, 213, 23, 20);
  draw_strip_cell(p, 306, 213, 9, preset);
  for (int i = 0; i < 5; ++i) {
    // Maps -8..8 to a column of 0 to 8 pixels: -8 gives none, 0 gives 4 and 8 gives 8. Columns
    // grow upwards from y 230.
    int h = std::clamp((bands[i] + 8) / 2, 0, 8);
    if (h > 0) draw_fill(p, kEqColour, 309 + 4 * i, 230 - h, 2, h);
  }
  repaint(306, 213, 23, 20);
}

void musicui_album_image(int mode, const char* path, uint32_t offset, uint32_t length) {
  if (mode == 0) {
    S.album_path.clear();
    stop_animation();
    clear(10, 50, 186, 120);
    // Only whether path is null counts here: an empty string starts the animation, and null leaves
    // the box blank. The kept picture is not dropped, so mode 2 can still show it later.
    if (path) start_animation();
    repaint(10, 50, 186, 120);
    return;
  }
  // A timer left running would draw the animation over the new picture at its next step.
  stop_animation();
  const std::string wanted = path ? path : "";
  // Mode 2 shows the picture this screen fetched for the same path, as it
  // kept it, and does not fetch from the decoder again: by then the decoder
  // may hold another screen's picture (the browser's preview, a slide), and a
  // fetch would show that one as the album picture. Without a kept picture
  // of that path it decodes as mode 1 does.
  if (mode == 1 || S.album_w <= 0 || S.album_decoded != wanted) {
    // Dropping the old size first means a failed decode cannot leave the previous track's picture
    // on show. The result of decode_album needs no check, because draw_album_now goes by the size.
    S.album_w = S.album_h = 0;
    S.album_decoded = wanted;
    decode_album(path, offset, length);
  }
  S.album_path = wanted;
  draw_album_now();
}

int musicui_progress_tick() {
  int dur = engine_shared.duration_s.load();
  // Also protects the division by dur below.
  if (dur <= 0) return 0;
  int pos = engine_shared.position_s.load();
  if (S.shown) {
    // Time mode 1 counts down the remaining time. A position past the end would make it negative,
    // so it is held at 0.
    int t = S.time_mode == 1 ? dur - pos : pos;
    if (t < 0) t = 0;
    musicui_elapsed_time(t / 3600, t / 60 % 60, t % 60);
    // The product is formed in 64 bits so that it cannot overflow. At 90 s of 240 s the fill is 90
    // * 232 / 240 = 87 pixels. A position outside the track leaves the bar as it is.
    if (pos >= 0 && pos <= dur) musicui_progress(static_cast<int>(int64_t(pos) * kProgressWidth / dur));
  }
  // Runs while the screen is hidden too, so S.lyrics is up to date when the screen is drawn again.
  if (lyrics_shown()) {
    lyrics_state_t* st = music_lyrics();
    // Seconds become hundredths of a second. The target must be set before lyrics_next is called
    // on the state.
    st->target = pos * 100;
    if (st->timing) st->timing->scale = 1000;
    lyrics_next(st);
    const uint8_t* first = lyrics_line(st, 0);
    // Both bytes are tested because a 16-bit character may have a zero low byte. If both are zero
    // there is no line yet, and the text shown before stays.
    if (first && (first[0] || first[1])) {
      ucs2_t text[kLyricsUnits + 1] = {};
      int n = 0;
      for (int i = 0; i < LYRICS_LINES; ++i) {
        const uint8_t* line = lyrics_line(st, i);
        ucs2_t part[LYRICS_LINE_SIZE] = {};
        // Lines of type 65 are converted from UTF-8. Others are read as 16-bit units with the low
        // byte first, so the bytes 0x41 0x30 give 0x3041.
        if (st->type == 65) {
          size_t len = strnlen(reinterpret_cast<const char*>(line), LYRICS_LINE_SIZE);
          media_to_ucs2(line, len, "UTF-8", part, LYRICS_LINE_SIZE);
        } else {
          for (int k = 0; k + 1 < LYRICS_LINE_SIZE && k / 2 < LYRICS_LINE_SIZE - 1; k += 2)
            part[k / 2] = static_cast<ucs2_t>(line[k] | line[k + 1] << 8);
        }
        int plen = 0;
        while (plen < LYRICS_LINE_SIZE && part[plen]) ++plen;
        if (i > 0) {
          if (n + 1 > kLyricsUnits) break;
          text[n++] = '\n';
        }
        // A line that does not fit is left out whole, together with those after it. n never passes
        // kLyricsUnits, which leaves room for the terminator.
        if (n + plen > kLyricsUnits) break;
        for (int k = 0; k < plen; ++k) text[n++] = part[k];
      }
      text[n] = 0;
      copy_text(S.lyrics, kLyricsUnits + 1, text);
      if (S.shown) draw_lyrics_now();
    }
  }
  return 1;
}

int musicui_spectrum_tick() {
  int16_t s[10];
  engine_read_spectrum(s);
  // A first band of 0 would count as full height, so the last other reading is used in its place.
  if (s[0] == 0)
    s[0] = static_cast<int16_t>(S.last_first);
  else
    S.last_first = s[0];
  std::memcpy(S.bands, s, sizeof s);
  int target[kBars];
  musicui_bar_targets(s, target);
  for (int i = 0; i < kBars; ++i) {
    int h = target[i];
    // Bars rise at once but fall by at most one level per tick. A bar at 20 with a target of 5
    // goes to 19, and a full bar takes 26 ticks, or 1.3 s at 50 ms, to empty.
    if (h < S.heights[i] - 1) h = S.heights[i] - 1;
    if (h > S.heights[i])
      for (int l = S.heights[i]; l < h; ++l) paint_level(i, l, true);
    else
      for (int l = h; l < S.heights[i]; ++l) paint_level(i, l, false);
    S.heights[i] = h;
  }
  repaint(216, 60, 252, 73);
  return 1;
}

// Mode 0 starts the timers afresh with the current settings, mode 1 stops both, and mode 2 stops
// the spectrum but keeps the progress timer while lyrics need it.
void music_screen_timers(int mode) {
  if (mode == 0) {
    // Starting again without removing the old sources would overwrite their ids, and they would
    // then run on with no way to stop them.
    remove_source(S.t_progress);
    remove_source(S.t_spectrum);
    S.time_mode = env_get(ENV_TIME_DISPLAY);
    S.lyrics_flag = env_get(ENV_LYRICS);
    // Brings the time and the bar up to date at once instead of after the first 500 ms.
    musicui_progress_tick();
    S.t_progress = ui_timeout_add(500, progress_cb, nullptr);
    if (env_get(ENV_SPECTRUM)) {
      spectrum_reset();
      S.t_spectrum = ui_timeout_add(50, spectrum_cb, nullptr);
    }
  } else if (mode == 1) {
    remove_source(S.t_progress);
    remove_source(S.t_spectrum);
  } else if (mode == 2) {
    remove_source(S.t_spectrum);
    if (!lyrics_shown()) remove_source(S.t_progress);
  }
}

// Replaces the progress timer by one with the caller's interval. Clearing the flag keeps the ticks
// from stepping the lyrics meanwhile; music_screen_timers(0) reads the setting again and brings
// back the normal rate.
void musicui_seek_timer(int ms) {
  remove_source(S.t_progress);
  S.lyrics_flag = 0;
  S.t_progress = ui_timeout_add(static_cast<guint>(ms), progress_cb, nullptr);
}

void status_icon_291(int cell) {
  // Does nothing until the status layer exists, so the queue code may call this without checking.
  if (osd_status_layer) osd_icon_291(cell);
}

void status_icon_309(int cell) {
  if (osd_status_layer) osd_icon_309(cell);
}
