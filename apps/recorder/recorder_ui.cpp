// The recording panel: a 468x36 bar near the bottom of the main area with
// the record-state icon, the kind icon, the file name, the elapsed time and
// the option values; the recorder's soft keys and its one-second clock.
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "apps/recorder/recorder.hpp"
#include "core/env_store.hpp"
#include "engine/engine_types.hpp"
#include "screen/draw.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"

namespace {

// Positions on the work image.
constexpr int kPanelX = 6, kPanelY = 216, kPanelW = 468, kPanelH = 36;
// The panel ends at 6 + 468 = 474, which leaves four pixels for the right cap.
constexpr int kCapRightX = 470;
constexpr int kStateX = 12, kStateY = 221, kStateSize = 27;
constexpr int kKindX = 43, kKindY = 223;
constexpr int kNameX = 116, kNameY = 226, kNameW = 160, kFieldH = 16;
constexpr int kTimeX = 286, kTimeY = 226, kTimeW = 50;
constexpr int kVideoPicX = 346, kVideoPicY = 220;
// Two columns and two rows of boxes for the video kind. With boxes of 52x13 they cover x 358 to
// 409 and 413 to 464, y 220 to 232 and 235 to 247, all inside the panel, which ends at y 252.
constexpr int kBoxLeftX = 358, kBoxRightX = 413, kBoxTopY = 220, kBoxLowY = 235;
constexpr int kAudioLeftX = 349, kAudioRightX = 406, kAudioY = 222;
constexpr int kBoxW = 52, kBoxH = 13;
constexpr int kValueInset = 5, kMonoInset = 11;
// The main layer starts this far down the work image. Drawing uses work image positions; queue
// subtracts this when it hands an area to the compositor.
constexpr int kMainTop = 20;

// Colours are red, green, blue and alpha from the high byte down: this one is red 255, green 54,
// blue 127, opaque.
constexpr ui_colour_t kNameColour = 0xff367fff;
constexpr ui_colour_t kTimeColour = 0xa2a2a2ff;
constexpr ui_colour_t kFieldBg = 0x101010ff;
constexpr ui_colour_t kValueColour = 0xccccccff;
constexpr ui_colour_t kPanelFill = 0x202428ff;
constexpr ui_colour_t kBoxFill = 0x3a4048ff;
constexpr ui_colour_t kBoxLight = 0x5a6470ff;
constexpr ui_colour_t kBoxDark = 0x101214ff;

constexpr int kStripCaps = 17, kStripKind = 18, kStripState = 19;
constexpr int kCellIdle = 0, kCellRecording = 1, kCellPaused = 2;
constexpr int kFontSmall = 2;

// Text ids.
constexpr int kTextDots = 1, kTextStart = 3, kTextStop = 4, kTextSettings = 32, kTextHideOsd = 78;
constexpr int kTitleVideo = 39, kTitleAudio = 40, kTitleMic = 44;

struct quality_t {
    int w, h, kbps;
};
// Indexed by the stored video quality: index 2 is shown as 640x480 and 800kbps. The clamp in
// recorder_show_video_quality goes with the four entries here.
constexpr quality_t kVideoQuality[4] = {{368, 272, 500}, {368, 272, 800}, {640, 480, 800}, {640, 480, 1000}};
constexpr int kAudioKbps[3] = {64, 128, 192};

struct screen_t {
    // Gates the value boxes and the state icon. The name and time fields do not look at it; they
    // need only a work image.
    int shown = 0;
    int kind = 0;
    int softkey_mode = 0;
    // The GLib source id of the running clock, 0 when stopped. clock_tick also uses it to notice
    // that it has been stopped.
    guint clock = 0;
    int blink = 0;
};
screen_t g_screen;

// The panel's own images, made once when the toolkit starts (recui_load_images):
// the value box as a left cap, a middle column stretched to the box's width and
// a right cap (corners transparent, so the panel shows there), and the video
// picture of the video recorder.
struct images_t {
    GdkPixbuf* box_left = nullptr;
    GdkPixbuf* box_middle = nullptr;
    GdkPixbuf* box_right = nullptr;
    GdkPixbuf* video_picture = nullptr;
};
images_t g_images;
constexpr int kCapW = 2, kVideoPicW = 10, kVideoPicH = 26;

GdkPixbuf* new_image(int w, int h) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    // A new pixbuf's memory is not cleared by GDK, so it is filled with transparent black; pixels
    // that are never put, such as the box corners, let the panel show through.
    gdk_pixbuf_fill(pb, 0);
    return pb;
}

// Opaque pixels of an image with an alpha channel.
void put(GdkPixbuf* pb, ui_colour_t colour, int x, int y, int w, int h) {
    guchar* px = gdk_pixbuf_get_pixels(pb);
    // Rows are stepped by the rowstride, which may be larger than width times four because GDK may
    // pad them. There is no bounds check, so the rectangle must lie inside the image.
    const int rs = gdk_pixbuf_get_rowstride(pb);
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c) {
            guchar* p = px + r * rs + c * 4;
            // The low byte of the colour is ignored and alpha is always written as 255.
            p[0] = guchar(colour >> 24), p[1] = guchar(colour >> 16), p[2] = guchar(colour >> 8), p[3] = 255;
        }
}

// One column of the box: light top, fill, dark bottom; `edge` columns have
// transparent corners and one colour between them.
void box_column(GdkPixbuf* pb, int x, bool edge, ui_colour_t edge_colour) {
    if (edge) {
        // Starts at row 1 and is 13 - 2 = 11 rows high, so rows 0 and 12 stay transparent and the
        // box looks rounded.
        put(pb, edge_colour, x, 1, 1, kBoxH - 2);
        return;
    }
    put(pb, kBoxLight, x, 0, 1, 1);
    put(pb, kBoxFill, x, 1, 1, kBoxH - 2);
    put(pb, kBoxDark, x, kBoxH - 1, 1, 1);
}

void make_images() {
    // The left cap has its edge column outside and a plain column inside; the right cap is the
    // mirror image with a dark edge, which together with the light top and dark bottom gives a
    // raised look.
    g_images.box_left = new_image(kCapW, kBoxH);
    box_column(g_images.box_left, 0, true, kBoxLight);
    box_column(g_images.box_left, 1, false, 0);
    g_images.box_middle = new_image(1, kBoxH);
    box_column(g_images.box_middle, 0, false, 0);
    g_images.box_right = new_image(kCapW, kBoxH);
    box_column(g_images.box_right, 0, false, 0);
    box_column(g_images.box_right, 1, true, kBoxDark);
    g_images.video_picture = new_image(kVideoPicW, kVideoPicH);
    put(g_images.video_picture, 0x000000ff, 0, 0, kVideoPicW, kVideoPicH);
    // The inner area of 6x18 at (2, 4) leaves a black frame two pixels wide at the sides and four
    // at the top and bottom.
    put(g_images.video_picture, 0x5080c0ff, 2, 4, 6, 18);
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void queue(int x, int y, int w, int h) { osd_compose(OSD_LAYER_MAIN, x, y - kMainTop, w, h); }

bool can_draw() { return ui_work_pixbuf != nullptr; }

void text_of(int id, ucs2_t* out) {
    // A failed lookup gives an empty text, so callers can draw the buffer without testing for an
    // error.
    if (ui_text(ui_text_current, id, 0, out) != 0) out[0] = 0;
}

void ascii(const char* s, ucs2_t* out, size_t units) {
    size_t n = std::strlen(s);
    // Keeps one unit for the terminator: with 24 units at most 23 characters are copied. units
    // must be at least 1, or the subtraction would wrap.
    if (n >= units) n = units - 1;
    ucs2_from_ascii(s, static_cast<int>(n), out);
    out[n] = 0;
}


void value_box(int x, int y) {
    if (!g_images.box_left) return;
    draw_blend(g_images.box_left, 0, 0, kCapW, kBoxH, ui_work_pixbuf, x, y);
    // The one-pixel middle is repeated for columns 2 to 49, 48 times, and the right cap follows at
    // column 50: 2 + 48 + 2 = 52.
    for (int i = kCapW; i < kBoxW - kCapW; ++i) draw_blend(g_images.box_middle, 0, 0, 1, kBoxH, ui_work_pixbuf, x + i, y);
    draw_blend(g_images.box_right, 0, 0, kCapW, kBoxH, ui_work_pixbuf, x + kBoxW - kCapW, y);
}

void value_text(int x, int y, const char* s, int inset) {
    if (!can_draw()) return;
    // The box is drawn again each time because its opaque fill wipes out the previous value; a
    // shorter text would otherwise leave old letters behind.
    value_box(x, y);
    ucs2_t t[24];
    ascii(s, t, 24);
    draw_text_font(t, ui_work_pixbuf, kValueColour, 0, x + inset, y + 2, x + kBoxW - 1, kFontSmall);
    queue(x, y, kBoxW, kBoxH);
}

void state_icon(int cell) {
    // The shown test matters when a clock is stopped after the panel has gone: the icon must not
    // appear on another application's screen.
    if (!can_draw() || !g_screen.shown) return;
    // The cell is blended, so the old one is painted over first or it would show through.
    draw_fill(ui_work_pixbuf, kPanelFill, kStateX, kStateY, kStateSize, kStateSize);
    draw_strip_cell_blend(ui_work_pixbuf, kStateX, kStateY, kStripState, cell);
    queue(kStateX, kStateY, kStateSize, kStateSize);
}

gboolean clock_tick(gpointer) {
    ui_lock();
    // Tested under the lock, since the clock may have been stopped while this tick was waiting for
    // it.
    if (g_screen.clock) {
        int s = engine_shared.position_s;
        if (s < 0) s = 0;
        // Splits whole seconds: 3725 gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, shown as
        // 1:02:05. A negative position is shown as zero.
        recorder_show_time(s / 3600, s / 60 % 60, s % 60);
        // The icon blinks only in soft-key mode 1, recording. During a playback the time advances
        // and the icon stays still.
        if (g_screen.softkey_mode == 1) {
            g_screen.blink ^= 1;
            state_icon(g_screen.blink ? kCellRecording : kCellIdle);
        }
    }
    ui_unlock();
    return g_screen.clock ? TRUE : FALSE;
}

}  // namespace

void recui_load_images() {
    // The left cap stands for the whole set, so a second call neither makes nor leaks images.
    if (!g_images.box_left) make_images();
}

// Stores the kind without drawing. recorder_select_kind calls it so that a later
// recorder_screen_build knows which panel to draw.
void recorder_screen_set_kind(int kind) { g_screen.kind = kind; }
int recorder_screen_shown() { return g_screen.shown; }
void recorder_screen_hide() { g_screen.shown = 0; }

void recorder_screen_build() {
    // Set before the test for a work image, so recorder_screen_shown gives the right answer even
    // when nothing can be drawn.
    g_screen.shown = 1;
    if (!can_draw()) return;
    osd_show_top_bar();
    softkey_set_mode(0);
    softkey_draw_caps();
    softkey_show();
    osd_set_image_bg(g_screen.kind == REC_KIND_VIDEO ? 0 : 1);
    // Clears 480x232 from y 20 down to 252, which takes in the panel, so the panel has to be drawn
    // after it.
    osd_clear(0, kMainTop, 480, 232);
    recorder_draw_panel(g_screen.kind);
    recorder_show_time(0, 0, 0);
    recorder_show_name(recorder_file_name());
    queue(0, kMainTop, 480, 232);
    ucs2_t soft[UI_TEXT_OUT_UNITS];
    text_of(g_screen.kind == REC_KIND_VIDEO ? kTextHideOsd : kTextDots, soft);
    softkey_label(2, soft);
}

void recorder_draw_panel(int kind) {
    // Sets both fields itself, so the panel can be drawn without recorder_screen_build. They must
    // be set before the value entries below are called, since those return when the panel is not
    // shown and choose their positions by the kind.
    g_screen.shown = 1;
    g_screen.kind = kind;
    if (!can_draw()) return;
    draw_fill(ui_work_pixbuf, kPanelFill, kPanelX, kPanelY, kPanelW, kPanelH);
    draw_strip_cell_blend(ui_work_pixbuf, kPanelX, kPanelY, kStripCaps, 0);
    draw_strip_cell_blend(ui_work_pixbuf, kCapRightX, kPanelY, kStripCaps, 1);
    draw_strip_cell_blend(ui_work_pixbuf, kStateX, kStateY, kStripState, kCellIdle);
    // The clamp keeps the cell within 0 to 3; kind 100, broadcast, gets cell 3.
    draw_strip_cell_blend(ui_work_pixbuf, kKindX, kKindY, kStripKind, clamp(kind, 0, 3));
    draw_fill(ui_work_pixbuf, kFieldBg, kNameX, kNameY, kNameW, kFieldH);
    draw_fill(ui_work_pixbuf, kFieldBg, kTimeX, kTimeY, kTimeW, kFieldH);
    ucs2_t title[UI_TEXT_OUT_UNITS];
    switch (kind) {
    case REC_KIND_VIDEO:
        text_of(kTitleVideo, title);
        osd_title(title);
        if (g_images.video_picture)
            draw_blend(g_images.video_picture, 0, 0, kVideoPicW, kVideoPicH, ui_work_pixbuf, kVideoPicX, kVideoPicY);
        recorder_show_video_quality(env_get(ENV_VIDEO_QUALITY));
        recorder_show_channels(env_get(ENV_AUDIO_CHANNEL));
        recorder_show_audio_quality(env_get(ENV_AUDIO_QUALITY));
        break;
    case REC_KIND_AUDIO:
        text_of(kTitleAudio, title);
        osd_title(title);
        recorder_show_channels(env_get(ENV_LINEIN_CHANNEL));
        recorder_show_audio_quality(env_get(ENV_LINEIN_QUALITY));
        break;
    case REC_KIND_FM:
        // FM sets no title here, so the one already in the top bar stays.
        recorder_show_channels(env_get(ENV_RADIO_CHANNEL));
        recorder_show_audio_quality(env_get(ENV_RADIO_QUALITY));
        recorder_show_time(0, 0, 0);
        break;
    default:
        text_of(kTitleMic, title);
        osd_title(title);
        // The microphone is shown as mono always, with no setting read for it.
        recorder_show_channels(1);
        recorder_show_audio_quality(env_get(ENV_MIC_QUALITY));
        break;
    }
    queue(kPanelX, kPanelY, kPanelW, kPanelH);
}

void recorder_show_video_quality(int index) {
    if (!g_screen.shown || g_screen.kind != REC_KIND_VIDEO) return;
    // The index comes from stored settings or the popup, so it is clamped rather than used to read
    // past the table.
    const quality_t& q = kVideoQuality[clamp(index, 0, 3)];
    char s[24];
    std::snprintf(s, sizeof s, "%dx%d", q.w, q.h);
    value_text(kBoxLeftX, kBoxTopY, s, kValueInset);
    std::snprintf(s, sizeof s, "%dkbps", q.kbps);
    value_text(kBoxRightX, kBoxTopY, s, kValueInset);
}

void recorder_show_audio_quality(int index) {
    if (!g_screen.shown) return;
    char s[24];
    std::snprintf(s, sizeof s, "%dkbps", kAudioKbps[clamp(index, 0, 2)]);
    // The video panel puts this in the lower right box, under the video bitrate; the audio panels
    // have a single row.
    if (g_screen.kind == REC_KIND_VIDEO) value_text(kBoxRightX, kBoxLowY, s, kValueInset);
    else value_text(kAudioRightX, kAudioY, s, kValueInset);
}

void recorder_show_channels(int channels) {
    if (!g_screen.shown) return;
    // Any value other than 1 is shown as STEREO. MONO gets the larger inset of 11 because it is
    // the shorter word and would otherwise sit to the left in its box.
    bool mono = channels == 1;
    int x = g_screen.kind == REC_KIND_VIDEO ? kBoxLeftX : kAudioLeftX;
    int y = g_screen.kind == REC_KIND_VIDEO ? kBoxLowY : kAudioY;
    value_text(x, y, mono ? "MONO" : "STEREO", mono ? kMonoInset : kValueInset);
}

void recorder_show_name(const ucs2_t* name) {
    if (!can_draw()) return;
    draw_fill(ui_work_pixbuf, kFieldBg, kNameX, kNameY, kNameW, kFieldH);
    // A null name just leaves the field empty.
    if (name) draw_text_field(name, ui_work_pixbuf, kNameColour, kNameX, kNameY, kNameW, 0);
    queue(kNameX, kNameY, kNameW, kFieldH);
    recorder_show_time(0, 0, 0);
}

void recorder_show_time(int hours, int minutes, int seconds) {
    if (!can_draw()) return;
    char s[24];
    std::snprintf(s, sizeof s, "%d:%02d:%02d", hours, minutes, seconds);
    ucs2_t t[24];
    ascii(s, t, 24);
    draw_fill(ui_work_pixbuf, kFieldBg, kTimeX, kTimeY, kTimeW, kFieldH);
    // the small font when the large one does not fit the field
    draw_text_field(t, ui_work_pixbuf, kTimeColour, kTimeX, kTimeY, kTimeW, 0);
    queue(kTimeX, kTimeY, kTimeW, kFieldH);
}

void recorder_soft_keys(int mode) {
    // Remembered even when nothing can be drawn, because clock_tick decides by it whether to
    // blink.
    g_screen.softkey_mode = mode;
    if (!can_draw()) return;
    bool fm = g_screen.kind == REC_KIND_FM;
    ucs2_t a[UI_TEXT_OUT_UNITS], b[UI_TEXT_OUT_UNITS], c[UI_TEXT_OUT_UNITS];
    switch (mode) {
    case 1:
        text_of(kTextStop, a);
        text_of(kTextDots, b);
        softkey_label(0, a);
        softkey_label(1, b);
        // In the other kinds the third key keeps its label during a recording.
        if (fm) softkey_label(2, b);
        break;
    case 3:
        text_of(kTextStart, a);
        text_of(kTextDots, b);
        // An empty third label, passed along because softkey_labels takes all three at once.
        c[0] = 0;
        softkey_labels(a, b, c);
        break;
    default:
        text_of(kTextStart, a);
        softkey_label(0, a);
        if (fm) break;  // the FM screen keeps its own keys beside it
        text_of(kTextSettings, b);
        softkey_label(1, b);
        text_of(g_screen.kind == REC_KIND_VIDEO ? kTextHideOsd : kTextDots, c);
        softkey_label(2, c);
        break;
    }
}

void recorder_clock_stop(int paused) {
    // Removed only when a clock runs, and the id is then zeroed, so stopping twice is harmless and
    // only redraws the icon.
    if (g_screen.clock) g_source_remove(g_screen.clock);
    g_screen.clock = 0;
    g_screen.blink = 0;
    state_icon(paused ? kCellPaused : kCellIdle);
}

void recorder_clock_start() {
    // Stopping first means there is never more than one clock source. It also puts the idle cell
    // up and blink at 0, so the first tick, one second later, shows the recording cell.
    recorder_clock_stop(0);
    g_screen.clock = g_timeout_add(1000, clock_tick, nullptr);
}

// The popup's changes go through the same entries as the panel, so they draw nothing while the
// panel is hidden, and the video quality only for the video kind.
void recui_quality_changed(int value) { recorder_show_audio_quality(value); }
void recui_channel_changed(int value) { recorder_show_channels(value); }
void recui_video_quality_changed(int value) { recorder_show_video_quality(value); }
