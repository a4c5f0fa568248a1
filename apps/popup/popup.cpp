// The popup menu: one table of items for the eleven contexts of the players
// and viewers, the bar's two-field form, value changes applied at once,
// storing on up, down and select, restoring on back.
#include "apps/popup/popup.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include "apps/common/app_module.hpp"
#include "apps/music/music.hpp"
#include "apps/movie/movie.hpp"
#include "apps/radio/radio.hpp"
#include "apps/recorder/recorder.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "broadcast/app/dmbui.hpp"
#include "docview/text/textview.hpp"
#include "docview/text/textui.hpp"
#include "docview/viewer/docui.hpp"
#include "docview/viewer/docview.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "core/playlist.hpp"
#include "core/sysdev.hpp"
#include "core/volume.hpp"
#include "engine/engine.hpp"
#include "engine/engine_subtitle.hpp"
#include "core/charset.hpp"
#include "screen/gui.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "core/filedb.hpp"
#include "media/info/minfo.hpp"

// enabled, kind, title, first value text, minimum, maximum, step, slot
popup_item_t popup_items[POPUP_ITEMS] = {
    {1, 0, 294, 295, 0, 2, 1, ENV_ASPECT_RATIO},      // 0 Aspect Ratio
    {1, 4, 311, -1, 70, 300, 10, -1},                 // 1 Pan & Scan
    {1, 4, 289, -1, 70, 150, 10, ENV_MOVIE_SPEED},    // 2 Playback Speed
    {1, 0, 273, 274, 0, 2, 1, ENV_SUBTITLE},          // 3 Subtitle
    {1, 4, 306, -1, -300000, 300000, 500, -1},        // 4 Subtitle Sync
    {1, 0, 277, 278, 0, 7, 1, ENV_SUBTITLE_COLOUR},   // 5 Subtitle Color
    {1, 1, 307, 309, -1, -1, 1, ENV_SUBTITLE_TRACK},  // 6 Subtitle Tracks
    {1, 1, 308, 309, -1, -1, 1, ENV_AUDIO_TRACK},     // 7 Audio Tracks
    {1, 0, 286, 287, 0, 1, 1, ENV_3D_STEREO},         // 8 3D Stereo
    {1, 4, 160, -1, 1, 12, 1, ENV_LCD_BRIGHTNESS},    // 9 LCD Brightness
    {1, 0, 161, 162, 0, 1, 1, ENV_CONTRAST},          // 10 Contrast
    {1, 0, 304, 305, 0, 0, 1, -1},                    // 11 Screenshot
    {1, 0, 206, 10000, 0, 6, 1, ENV_EQ_PRESET},       // 12 Equalizer
    {1, 4, 207, -1, 0, 10, 1, ENV_BBE},               // 13 BBE
    {1, 4, 208, -1, 0, 10, 1, ENV_MACH3BASS},         // 14 Mach3Bass
    {1, 0, 209, 210, 0, 1, 1, ENV_MP_ENHANCE},        // 15 MP Enhance
    {1, 4, 212, -1, 0, 10, 1, ENV_3D_SURROUND},       // 16 3D Surround
    {1, 4, 330, -1, 70, 150, 10, ENV_MUSIC_SPEED},    // 17 Playback Speed
    {1, 0, 318, 319, 0, 3, 1, ENV_MUSIC_BOUNDARY},    // 18 Boundary
    {1, 0, 323, 324, 0, 2, 1, ENV_MUSIC_REPEAT},      // 19 Repeat
    {1, 0, 327, 328, 0, 1, 1, ENV_MUSIC_SHUFFLE},     // 20 Shuffle
    {1, 2, 438, 439, 0, 60, 1, -1},                   // 21 Auto Scroll
    {1, 0, 418, 419, 0, 12, 1, ENV_DOCVIEW_OPTION},   // 22 Colors
    {1, 4, 160, -1, 1, 12, 1, ENV_LCD_BRIGHTNESS},    // 23 LCD Brightness
    {1, 0, 432, 433, 0, 1, 1, ENV_TEXT_REMOTE},       // 24 Remote Control
    {1, 0, 173, 174, 0, 7, 1, ENV_CODE_PAGE},         // 25 System Language
    {1, 0, 392, 393, 0, 0, 1, -1},                    // 26 Channel Scan
    {1, 0, 294, 295, 0, 2, 1, ENV_ASPECT_RATIO},      // 27 Aspect Ratio
    {1, 4, 311, -1, 70, 300, 10, -1},                 // 28 Pan & Scan
    {1, 0, 286, 287, 0, 1, 1, ENV_3D_STEREO},         // 29 3D Stereo
    {1, 4, 160, -1, 1, 12, 1, ENV_LCD_BRIGHTNESS},    // 30 LCD Brightness
    {1, 0, 161, 162, 0, 1, 1, ENV_CONTRAST},          // 31 Contrast
    {1, 0, 304, 305, 0, 0, 1, -1},                    // 32 Screenshot
    {1, 0, 392, 393, 0, 0, 1, -1},                    // 33 Channel Scan
    {1, 0, 206, 10000, 0, 6, 1, ENV_EQ_PRESET},       // 34 Equalizer
    {1, 4, 207, -1, 0, 10, 1, ENV_BBE},               // 35 BBE
    {1, 4, 208, -1, 0, 10, 1, ENV_MACH3BASS},         // 36 Mach3Bass
    {1, 0, 209, 210, 0, 1, 1, ENV_MP_ENHANCE},        // 37 MP Enhance
    {1, 4, 212, -1, 0, 10, 1, ENV_3D_SURROUND},       // 38 3D Surround
    {1, 0, 388, 389, 0, 2, 1, ENV_DMB_SLIDESHOW},     // 39 Slideshow
    {1, 0, 409, 410, 0, 0, 1, -1},                    // 40 Auto Scan
    {1, 0, 411, 412, 0, 0, 1, -1},                    // 41 Clear Preset
    {1, 0, 399, 400, 0, 1, 1, ENV_FM_STEREO},         // 42 Stereo
    {1, 0, 402, 403, 0, 5, 1, ENV_FM_REGION},         // 43 Region
    {1, 0, 42, 370, 0, 2, 1, ENV_RADIO_QUALITY},      // 44 Record Bitrate
    {1, 0, 43, 374, 1, 2, 1, ENV_RADIO_CHANNEL},      // 45 Record Channel
    {1, 0, 350, 351, 0, 3, 1, ENV_VIDEO_QUALITY},     // 46 Video Quality
    {1, 0, 355, 356, 0, 2, 1, ENV_AUDIO_QUALITY},     // 47 Audio Quality
    {1, 0, 359, 360, 1, 2, 1, ENV_AUDIO_CHANNEL},     // 48 Audio Channel
    {1, 4, 347, -1, 1, 9, 1, ENV_LINEIN_VOLUME},      // 49 Line-in Volume
    {1, 0, 362, 363, 0, 2, 1, ENV_LINEIN_QUALITY},    // 50 Line-in Quality
    {1, 0, 366, 367, 1, 2, 1, ENV_LINEIN_CHANNEL},    // 51 Line-in Channel
    {1, 4, 347, -1, 1, 9, 1, ENV_LINEIN_VOLUME},      // 52 Line-in Volume
    {1, 0, 376, 377, 0, 2, 1, ENV_MIC_QUALITY},       // 53 Mic. Quality
    {1, 4, 348, -1, 1, 9, 1, ENV_MIC_VOLUME},         // 54 Mic. Volume
    {1, 4, 349, -1, 0, 9, 1, ENV_MIC_AGC},            // 55 Mic. AGC
    {1, 3, 150, 151, 1, 1, 1, -1},                    // 56 Go To
    {1, 2, 134, 135, 0, 60, 1, -1},                   // 57 Auto Scroll
    {1, 4, 137, -1, 10, 60, 5, ENV_DOC_SCROLL_STEP},  // 58 Move Step
    {1, 0, 140, 141, 0, 2, 1, ENV_DOC_VIEW_FIRST},    // 59 Rotate
    {1, 0, 144, 145, 0, 3, 1, ENV_DOC_VIEW_FIRST + 1},  // 60 Zoom To
    {1, 4, 149, -1, 5, 50, 5, ENV_DOC_VIEW_FIRST + 2},  // 61 Zoom Step
    {1, 0, 432, 433, 0, 1, 1, ENV_DOC_REMOTE},        // 62 Remote Control
};

// Each row is a slice of popup_items: first index, count and owning application. Context 6 is {40,
// 6}, so it covers items 40 to 45. The slices follow one another without gaps, and the switches
// below test table indexes directly, so inserting a row means renumbering both. Context 2 has a
// count of 0 and shows an empty bar.
const popup_context_t popup_contexts[POPUP_CONTEXTS] = {
    {0, 12, APP_MOVIE}, {12, 9, APP_MUSIC},    {21, 0, APP_PHOTO},    {21, 5, APP_TEXTVIEW},
    {26, 7, APP_DMB},   {33, 7, APP_DMB},      {40, 6, APP_RADIO},    {46, 4, APP_RECORDER},
    {50, 3, APP_RECORDER}, {53, 3, APP_RECORDER}, {56, 7, APP_DOCVIEW},
};

int (*popup_switch)(int id) = app_goto;

namespace {

constexpr int kSelect = 1, kBack = 2, kLeft = 3, kRight = 4, kUp = 5, kDown = 6, kMenu = 8;
// Offset found on the arrow codes 771 to 774; the key handler subtracts it so that they act as 3
// to 6.
constexpr int kRepeat = 768;

// One value per table row, not per context, so a row without a settings slot keeps its value while
// other contexts are open. The entry for item 4 is not the live one; see value_of.
struct popup_state_t {
  int context = 0;
  int focus = 0;  // index within the context
  int values[POPUP_ITEMS] = {};
} g_popup;

const popup_context_t& ctx() { return popup_contexts[g_popup.context]; }

// Turns the focus into a table index: context 6 with focus 2 gives 40 + 2 = 42. An empty context
// gives -1, which callers must test before indexing the table.
int focused_item() { return ctx().count > 0 ? ctx().first + g_popup.focus : -1; }

// The subtitle shift is held outside this module, so item 4 is read from there each time rather
// than from a copy that could go stale.
int value_of(int item) { return item == 4 ? subtitle_shift_get() : g_popup.values[item]; }

// units counts the terminator too, so at most units - 1 characters are written and the result is
// always terminated.
void utf8_to_ucs2(const char* s, ucs2_t* out, int units) {
  // The numbers formatted here are ASCII; two-byte UTF-8 is taken as well.
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p && n < units - 1; ++p) {
    // The test of p[1] stops a lead byte at the very end of the string from making the extra ++p
    // step over the terminator. As an example, c3 a9 becomes 3 << 6 | 0x29 = 0xe9.
    if (*p >= 0xc0 && p[1]) {
      out[n++] = static_cast<ucs2_t>((*p & 0x1f) << 6 | (p[1] & 0x3f));
      ++p;
    } else {
      out[n++] = *p;
    }
  }
  out[n] = 0;
}

void ucs2_to_utf8(const ucs2_t* s, char* out, int size) {
  int n = 0;
  // Leaves room for the longest sequence, three bytes, plus the terminator, so a character is
  // never cut in half. A size of 4 or less gives an empty string; size must be at least 1 for the
  // terminator.
  for (; *s && n < size - 4; ++s) {
    if (*s < 0x80) {
      out[n++] = static_cast<char>(*s);
    } else if (*s < 0x800) {
      out[n++] = static_cast<char>(0xc0 | *s >> 6);
      out[n++] = static_cast<char>(0x80 | (*s & 0x3f));
    } else {
      out[n++] = static_cast<char>(0xe0 | *s >> 12);
      out[n++] = static_cast<char>(0x80 | (*s >> 6 & 0x3f));
      out[n++] = static_cast<char>(0x80 | (*s & 0x3f));
    }
  }
  out[n] = 0;
}

// out must already be terminated and hold UI_TEXT_OUT_UNITS units. What does not fit is cut off,
// and the result stays terminated.
void append_units(ucs2_t* out, const ucs2_t* s) {
  int n = 0;
  while (out[n] && n < UI_TEXT_OUT_UNITS - 1) ++n;
  for (; *s && n < UI_TEXT_OUT_UNITS - 1; ++s) out[n++] = *s;
  out[n] = 0;
}

// Widens each byte to one unit, which is right for ASCII only; text in another encoding has to be
// converted first.
void append_ascii(ucs2_t* out, const char* s) {
  int n = 0;
  while (out[n] && n < UI_TEXT_OUT_UNITS - 1) ++n;
  for (; *s && n < UI_TEXT_OUT_UNITS - 1; ++s) out[n++] = static_cast<unsigned char>(*s);
  out[n] = 0;
}

// A negative id marks a missing text and is caught before the lookup. A failed lookup also leaves
// an empty string, so callers can draw the buffer without checking.
void text_or_empty(int id, ucs2_t* out) {
  if (id < 0 || ui_text(ui_text_current, id, 0, out) != 0) out[0] = 0;
}

void title_text(int item, ucs2_t* out) { text_or_empty(popup_items[item].title, out); }

// Builds the text from the item's kind, using value_of so that item 4 shows the live shift. out
// must hold UI_TEXT_OUT_UNITS units.
void value_text(int item, ucs2_t* out) {
  const popup_item_t& it = popup_items[item];
  const int v = value_of(item);
  char s[32];
  out[0] = 0;
  switch (it.kind) {
    case 0:
      // Value texts have consecutive ids starting at the minimum, not at zero: item 45 has first
      // text 374 and minimum 1, so value 2 shows text 375.
      text_or_empty(it.first_text + (v - it.minimum), out);
      break;
    case 1: {
      // The engine names the entry: the subtitle file's class, "Divx #n" for a
      // stream of the film, "Track #n" for an audio track, "None" for 0.
      char name[ENGINE_LABEL_BYTES] = {};
      // Items 6 and 7 are the only rows of kind 1, so whatever is not 6 is the audio track.
      if (item == 6) engine_subtitle_name(v, name);
      else engine_audio_track_name(v, name);
      name[sizeof name - 1] = 0;
      size_t written = 0;
      charset_convert_retry(name, std::strlen(name), "CP949", "UCS-2LE", '?', out,
                            (UI_TEXT_OUT_UNITS - 1) * sizeof(ucs2_t), nullptr, &written);
      // The converter counts bytes while out is indexed in units, hence the division. The capacity
      // passed above holds back one unit for this terminator.
      out[written / sizeof(ucs2_t)] = 0;
      break;
    }
    case 2:
      // Zero has a text of its own; other values are the number followed by the unit text, whose
      // id is the next one.
      if (v == 0) {
        text_or_empty(it.first_text, out);
      } else {
        std::snprintf(s, sizeof s, "%ld", static_cast<long>(v));
        utf8_to_ucs2(s, out, UI_TEXT_OUT_UNITS);
        // The unit text is appended unit for unit: passing it through UTF-8
        // and then byte for byte garbled every unit outside ASCII.
        ucs2_t unit[UI_TEXT_OUT_UNITS];
        text_or_empty(it.first_text + 1, unit);
        append_units(out, unit);
      }
      break;
    case 3:
      // As in kind 2, zero has its own text, but here the text comes before the number.
      if (v == 0) {
        text_or_empty(it.first_text, out);
      } else {
        text_or_empty(it.first_text + 1, out);
        std::snprintf(s, sizeof s, "%ld", static_cast<long>(v));
        append_ascii(out, s);
      }
      break;
    default:
      // Plain numbers are stored as integers and scaled for display only: a shift of 1500 shows as
      // +1.5, a speed of 120 as 1.2 X, a zoom of 110 as 110 %.
      if (item == 4) std::snprintf(s, sizeof s, "%+.1lf", v / 1000.0);
      else if (item == 1 || item == 28 || item == 58 || item == 61) std::snprintf(s, sizeof s, "%ld %%", static_cast<long>(v));
      else if (item == 2 || item == 17) std::snprintf(s, sizeof s, "%1.1f X", v / 100.0);
      else std::snprintf(s, sizeof s, "%ld", static_cast<long>(v));
      utf8_to_ucs2(s, out, UI_TEXT_OUT_UNITS);
      break;
  }
}

void draw() {
  const int item = focused_item();
  ucs2_t title[UI_TEXT_OUT_UNITS], value[UI_TEXT_OUT_UNITS];
  // Both fields start out empty, so a context without items clears the bar's texts instead of
  // drawing uninitialised buffers.
  title[0] = value[0] = 0;
  if (item >= 0) {
    title_text(item, title);
    value_text(item, value);
  }
  softkey_alt_left(title);
  softkey_alt_right(value, 0, 0x101010ff);
}

// The preset's bands to the engine, and the owner screen's preset display
// (item 12 the music screen's badge, item 34 the radio screen's value box).
void equaliser(int item, int preset) {
  // Bounds the index into the band settings, which hold five values for each of seven presets:
  // preset 2, band 3 is at ENV_EQ_BANDS + 13.
  if (preset < 0 || preset > 6) return;
  int bands[5];
  for (int b = 0; b < 5; ++b) bands[b] = env_get(ENV_EQ_BANDS + 5 * preset + b);
  engine_set_equalizer(bands[0], bands[1], bands[2], bands[3], bands[4]);
  if (item == 34) dmbui_draw_value_box(preset, bands[0], bands[1], bands[2], bands[3], bands[4]);
  else if (app_slot_get(SLOT_BACKGROUND) == APP_MUSIC && musicui_is_shown()) musicui_draw_eq(preset, bands);
}

// Effects from items mp, bbe, bass, surround (their current values).
void effects(int mp, int bbe, int bass, int surround) {
  // The engine takes all four effects in one call, so changing one sends the other three again
  // from the popup's values. They belong to the same context, so popup_select_context has loaded
  // them by then.
  const int* v = g_popup.values;
  engine_set_effect_params(v[mp], v[bbe], v[bass], v[surround]);
  // The index of the first item tells the two owners apart: 15 belongs to the music context, 37 to
  // the second broadcast context.
  if (mp == 15 && musicui_is_shown()) musicui_draw_effects(v[bbe], v[bass], v[surround], v[mp]);
  if (mp == 37) dmbui_draw_effects(v[bbe], v[bass], v[surround], v[mp]);
}

// Makes a changed value take effect at once, without storing it. Items that fall to the default
// have no immediate effect: 18 to 20 act in store, while 21, 39, 56, 57 and 61 wait for select in
// run_action.
void apply(int item, int v) {
  switch (item) {
    case 0:
    case 27: engine_apply_display_mode(v); break;
    case 1:
    case 28: engine_set_zoom_percent(v); break;
    case 2: movie_defer_setting(5052, v); break;
    case 3:
      movie_set_subtitle_display(v);
      movieui_set_subtitle_size(v);
      engine_subtitle_set_visible(v);
      break;
    case 5: movieui_set_subtitle_colour(v); break;
    case 6:
      if (popup_items[6].maximum >= 2) movie_defer_setting(5051, v);
      break;
    case 7:
      // With a single audio track the value wraps from 1 back to 1, so there is no change to pass
      // on.
      if (popup_items[7].maximum > 1) movie_defer_setting(5050, v);
      break;
    case 8:
    case 29: sysdev_effect_enable_video(v); break;
    case 9:
    case 23:
    case 30: sysdev_req21(v); break;
    case 10:
    case 31: sysdev_set_41(v); break;
    case 12:
    case 34: equaliser(item, v); break;
    case 13:
    case 14:
    case 15:
    case 16: effects(15, 13, 14, 16); break;
    case 35:
    case 36:
    case 37:
    case 38: effects(37, 35, 36, 38); break;
    case 17: music_delay_action(MUSIC_DELAY_SPEED, v); break;
    case 22: textview_set_colors(v); break;
    case 25: textview_set_code_page(v); break;
    case 42: sysdev_req33(v); break;
    case 43: radio_set_region(v); break;
    case 44:
    case 47:
    case 50:
    case 53: recui_quality_changed(v); break;
    case 45:
    case 48:
    case 51: recui_channel_changed(v); break;
    case 46: recui_video_quality_changed(v); break;
    case 58: docview_set_step(v); break;
    case 59: docview_set_rotation(v); break;
    case 60: docview_set_zoom_to(v); break;
    default: break;
  }
}

// Writes the item's value to its settings slot and, for the three play-order items, passes it to
// the music player as well. Items without a slot, such as the screenshot, write nothing.
void store(int item) {
  if (item < 0) return;
  const int v = g_popup.values[item];
  // The slot is written only at the end of this function, so the badge of the changed item must
  // come from v; the other two are read from the settings.
  if ((item >= 18 && item <= 20) && musicui_is_shown())
    musicui_draw_badges(item == 18 ? v : env_get(ENV_MUSIC_BOUNDARY), item == 19 ? v : env_get(ENV_MUSIC_REPEAT),
                        item == 20 ? v : env_get(ENV_MUSIC_SHUFFLE));
  if (item == 18) music_apply_boundary(v, 1);
  if (item == 19) music_repeat_changed(v);
  if (item == 20) music_set_shuffle(v);
  if (popup_items[item].slot >= 0) env_set(popup_items[item].slot, v);
}

// Returns the bar to its normal form before the owner's labels are drawn into it, then switches to
// the owner. The photo viewer and the recorder have no case in popup_owner_softkeys, so no labels
// are drawn for them here.
void close_bar() {
  const int owner = ctx().owner;
  softkey_set_mode(0);
  softkey_draw_caps();
  softkey_show();
  popup_owner_softkeys(owner);
  popup_switch(owner);
}

// What select does with the focused item. For most items apply has already put the value into
// effect, so the default only stores it.
void run_action(int item) {
  const int v = item >= 0 ? g_popup.values[item] : 0;
  switch (item) {
    case 11: movie_screenshot(); break;
    case 21: textview_set_autoscroll(v); break;
    case 26:
    case 33: dmb_show_channel_list(); break;
    case 32: dmb_capture(); break;
    // apply has no case for this item, so the mode changes on select and not while stepping
    // through the values. Moving away with up or down stores the value without setting the mode.
    // Item 61 works the same way.
    case 39:
      dmb_set_slideshow_mode(v);
      store(item);
      break;
    case 40: radio_scan_start(); break;
    case 41: radio_clear_presets(); break;
    case 56: docview_goto_page(v); break;
    case 57: docview_set_autoscroll(v); break;
    case 61:
      docview_set_zoom_step(v);
      store(item);
      break;
    default: store(item); break;
  }
}

// direction is -1 or 1. Items that are actions rather than values are handled first and return
// early, since they have nothing to step through.
void change(int direction) {
  const int item = focused_item();
  if (item < 0) return;
  const popup_item_t& it = popup_items[item];
  if (item == 26 || item == 33 || item == 40 || item == 41) {
    // Here the bar closes before the action starts, whereas the select key runs the action first
    // and closes afterwards.
    close_bar();
    run_action(item);
    return;
  }
  // A capture leaves the bar open, so it can be taken again with the next key press.
  if (item == 11 || item == 32) {
    run_action(item);
    return;
  }
  if (item == 4) {
    // Steps by 500 and stops at the limits without wrapping: 299800 plus one step gives 300000.
    // The new shift goes straight to its holder, so neither g_popup.values nor apply is involved.
    int shift = subtitle_shift_get() + direction * it.step;
    if (shift < it.minimum) shift = it.minimum;
    if (shift > it.maximum) shift = it.maximum;
    subtitle_shift_set(shift);
    draw();
    return;
  }
  int v = g_popup.values[item];
  // A value off the step grid (a speed of 75 stored by hand, say) would pass
  // its limit by a whole step: such a step stops at the limit instead, so
  // the engine is never given a value outside the item's range.
  if (direction < 0) {
    // Value lists and tracks (kinds 0 and 1) wrap around at the end: item 0 at value 0 goes left
    // to 2. Numbers and pages stay at their limit.
    if (v > it.minimum) v = v - it.step < it.minimum ? it.minimum : v - it.step;
    else if (it.kind <= 1) v = it.maximum;
  } else {
    if (v < it.maximum) v = v + it.step > it.maximum ? it.maximum : v + it.step;
    else if (it.kind <= 1) v = it.minimum;
  }
  // Must come before both calls below: draw reads the value from here, and so does effects, which
  // apply calls without passing v.
  g_popup.values[item] = v;
  draw();
  apply(item, v);
}

}  // namespace

// Prepares the state that popup_open and the key handler work on, so it has to run before the bar
// opens. An index out of range falls back to context 0, which lets ctx() index without a check.
void popup_select_context(int context) {
  if (context < 0 || context >= POPUP_CONTEXTS) context = 0;
  g_popup.context = context;
  g_popup.focus = 0;
  const popup_context_t& c = ctx();
  for (int i = c.first; i < c.first + c.count; ++i) {
    // Items without a slot keep what they had; pan and scan, for one, keeps the percentage given
    // to popup_set_pan_scan.
    if (popup_items[i].slot < 0) continue;
    g_popup.values[i] = env_get(popup_items[i].slot);
  }
  // Both auto scroll items start at zero on each selection instead of showing the last speed
  // chosen.
  g_popup.values[21] = 0;
  g_popup.values[57] = 0;
  // Page and page count come from the viewer on each selection, because another document may have
  // been opened in the meantime.
  g_popup.values[56] = docview_get_page();
  popup_items[56].maximum = docview_get_page_count();
  for (int i : {6, 7}) {
    // The table starts these two ranges at -1, meaning not yet known. Until a real count arrives,
    // the stored track serves as the maximum: a stored 3 gives the range 1 to 3, a stored 0 gives
    // only 0. Once the minimum is set, this block no longer runs for that item.
    if (popup_items[i].minimum < 0) {
      const int v = env_get(popup_items[i].slot);
      popup_items[i].minimum = v > 0 ? 1 : 0;
      popup_items[i].maximum = v > 0 ? v : 0;
      g_popup.values[i] = v > 0 ? v : 0;
    }
  }
}

int popup_open(int mode) {
  if (mode != 0) return 1;
  if (g_popup.context == 1) {
    // The fourth boundary choice is offered only while this list has entries. The check is made on
    // each opening, since the list may have been filled or emptied since the last one.
    const playlist_t* list = dpl_list_for_kind(61);
    popup_items[18].maximum = list && list->items.count > 0 ? 3 : 2;
  }
  softkey_draw_alt();
  draw();
  return 1;
}

int popup_key_handler(int key) {
  ui_lock();
  // Drops the bits above the low twelve, so only the key code itself is compared.
  int k = key & 0xfff;
  if (k >= kRepeat + kLeft && k <= kRepeat + kDown) k -= kRepeat;
  const int n = ctx().count;
  // Besides having nothing to change, an empty context would make the focus arithmetic below
  // divide by zero. This early return must release the lock itself.
  if (n <= 0 && k != kSelect && k != kBack && k != kMenu) {
    ui_unlock();
    return 1;  // a context without items only closes
  }
  const int item = focused_item();
  switch (k) {
    case kUp:
      // Stores the item being left before the focus moves; back can therefore undo only changes to
      // the item in focus.
      store(item);
      // Adding n - 1 instead of subtracting 1 keeps the operand from going negative: from 0 in a
      // context of 12 the focus goes to 11.
      g_popup.focus = (g_popup.focus + n - 1) % n;
      draw();
      break;
    case kDown:
      store(item);
      g_popup.focus = (g_popup.focus + 1) % n;
      draw();
      break;
    case kLeft: change(-1); break;
    case kRight: change(1); break;
    case kSelect:
      if (item >= 0) run_action(item);
      close_bar();
      break;
    case kBack:
    case kMenu:
      // Items without a slot have no stored value to return to, so pan and scan and the subtitle
      // shift keep their changes.
      if (item >= 0 && popup_items[item].slot >= 0) {
        const int stored = env_get(popup_items[item].slot);
        // An unchanged item is not applied again, which spares the player a needless setting. The
        // value is written back before apply because effects reads it from g_popup.values.
        if (stored != g_popup.values[item]) {
          g_popup.values[item] = stored;
          apply(item, stored);
        }
      }
      close_bar();
      break;
    default: break;
  }
  ui_unlock();
  return 1;
}

// With entry 0 current, the range starts at 0 so that "None" can be shown; otherwise it starts at
// 1. The entry is stored at once, without waiting for a key.
int popup_set_subtitle(int count, int entry) {
  popup_items[6].minimum = entry == 0 ? 0 : 1;
  popup_items[6].maximum = count;
  g_popup.values[6] = entry;
  env_set(ENV_SUBTITLE_TRACK, entry);
  // The engine calls this while the movie screen is in front: the item is
  // drawn only into the bar's own two-field form, never over the movie's
  // soft keys.
  if (app_current_id() == APP_POPUP && focused_item() == 6) draw();
  return 1;
}

int popup_get_subtitle() { return g_popup.values[6]; }

// Adjusts the range to the film's track count and keeps the current track if it still exists.
// Going from no tracks to 3 gives the range 1 to 3 with track 1 chosen; a repeated call with 0
// changes nothing.
int popup_set_audio_tracks(int count) {
  popup_item_t& it = popup_items[7];
  int& v = g_popup.values[7];
  if (count > 0) {
    const int before = v;
    if (it.maximum <= 0) {
      it.minimum = 1;
      v = 1;
    }
    // A track beyond the new count falls back to the first: track 4 with a count of 2 becomes 1.
    if (v > count) v = 1;
    if (v != before) env_set(ENV_AUDIO_TRACK, v);
    // Set last, because the test above needs the old maximum to tell whether there were tracks
    // before.
    it.maximum = count;
  } else if (it.maximum > 0) {
    it.minimum = 0;
    v = 0;
    env_set(ENV_AUDIO_TRACK, 0);
    it.maximum = 0;
  }
  return 1;
}

int popup_get_audio_track() { return g_popup.values[7]; }

// The movie and broadcast contexts each have a pan and scan row, and neither has a slot, so both
// are kept in step here. The bar is not redrawn.
void popup_set_pan_scan(int percent) {
  g_popup.values[1] = percent;
  g_popup.values[28] = percent;
}

int popup_context() { return g_popup.context; }
int popup_focus_item() { return focused_item(); }
int popup_value(int item) { return item >= 0 && item < POPUP_ITEMS ? value_of(item) : 0; }

namespace {
// Accepts any table index, not just one of the current context. A bad index gives an empty string;
// a size of zero or less leaves out untouched.
void item_text_utf8(int item, char* out, int size, void (*text)(int, ucs2_t*)) {
  if (size <= 0) return;
  out[0] = 0;
  if (item < 0 || item >= POPUP_ITEMS) return;
  ucs2_t t[UI_TEXT_OUT_UNITS];
  text(item, t);
  ucs2_to_utf8(t, out, size);
}
}  // namespace

void popup_value_text(int item, char* out, int size) { item_text_utf8(item, out, size, value_text); }
void popup_title_text(int item, char* out, int size) { item_text_utf8(item, out, size, title_text); }

const char* popup_state_json() {
  // The returned pointer refers to this string, so it stays valid until the next call on the same
  // thread; a caller that needs the text longer must copy it.
  thread_local std::string s;
  if (app_current_id() != APP_POPUP) return "";
  const int item = focused_item();
  s = "{\"context\": " + std::to_string(g_popup.context) + ", \"item\": " + std::to_string(item) +
      ", \"value\": " + std::to_string(item >= 0 ? value_of(item) : 0) + ", \"text\": \"";
  // the value text the bar shows, as a JSON string
  char text[4 * UI_TEXT_OUT_UNITS];
  popup_value_text(item, text, sizeof text);
  for (const char* c = text; *c; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    // Quotes and backslashes get a backslash in front and control characters become spaces, which
    // keeps the string valid JSON. Bytes of multi-byte UTF-8 are all 0x80 or above and pass
    // unchanged.
    if (u == '"' || u == '\\') s += '\\';
    if (u < 0x20) s += ' ';
    else s += *c;
  }
  s += "\"}";
  return s.c_str();
}

void popup_owner_softkeys(int owner) {
  switch (owner) {
    case APP_MOVIE: movieui_softkeys(); break;
    case APP_MUSIC:
      if (musicui_is_shown()) musicui_softkeys();
      break;
    case APP_TEXTVIEW: textui_softkeys(); break;
    case APP_DMB: dmbui_softkeys(); break;
    case APP_RADIO: fmui_softkeys(); break;
    case APP_DOCVIEW: noticeui_text(); break;
    default: break;
  }
}

namespace {
const app_module_t kPopupModule = {
    .id = APP_POPUP,
    .name = "popup",
    .open = popup_open,
    .key_entry = popup_key_handler,
};
}  // namespace
const app_module_t* popup_app_module() { return &kPopupModule; }
