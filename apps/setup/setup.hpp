// Setup: nine pages of tabs of options, each bound to a settings slot. A
// change is previewed on the device at once, committed to the settings store
// when the focus leaves the option or the user confirms, and reverted on back.
#pragma once
#include <cstdint>
#include <cstddef>
#include <ctime>

#include <gdk-pixbuf/gdk-pixbuf.h>

// Option kinds.
enum : int {
  SETUP_LIST = 0,
  SETUP_SLIDER = 1,
  SETUP_DURATION = 2,
  SETUP_SPEED = 3,
  SETUP_CHOICE = 4,
  SETUP_EQUALIZER = 5,
  SETUP_DATETIME = 6,
  SETUP_TIMEOFDAY = 7,
  SETUP_VALUETEXT = 8,
  SETUP_CHANNEL = 9,
  SETUP_INFO = 10,
};

struct setup_option_t {
  int32_t kind;
  int32_t gap;         // extra pixels below the row; -1 means 22
  int32_t title;       // text id
  int32_t first_text;  // text id of the first value
  int32_t minimum, maximum, step;
  int32_t slot;        // -1 none
};

struct setup_item_t;
using setup_focus_fn = void (*)(setup_item_t*, int on);
using setup_value_fn = void (*)(setup_item_t*, int value);
using setup_redraw_fn = void (*)(setup_item_t*);

struct setup_item_t {
  setup_option_t* option;
  GdkPixbuf* image;
  void* widget;
  int top, bottom;
  int value;
  int focus;
  setup_focus_fn set_focus;
  setup_value_fn set_value;
  setup_redraw_fn redraw;
};

enum : int {
  SETUP_OPTIONS = 66,
  SETUP_TABS = 18,
  SETUP_PAGES = 9,
  SETUP_MAX_ITEMS = 5,
  SETUP_EQ_PRESETS = 7,
  SETUP_EQ_BANDS = 5,
};

// Option indexes in the table (tab order).
enum setup_index_t : int {
  OPT_LCD_BRIGHTNESS = 0, OPT_CONTRAST, OPT_TV_STANDARD, OPT_WALLPAPER, OPT_WALLPAPER_BRIGHTNESS, OPT_PREVIEW,
  OPT_MENU_LANGUAGE, OPT_SYSTEM_LANGUAGE, OPT_TEXT_SCROLL, OPT_MENU_STYLE,
  OPT_SPEAKER, OPT_VOLUME, OPT_BALANCE, OPT_STEREO, OPT_PITCH,
  OPT_EQUALIZER, OPT_BBE, OPT_MACH3BASS, OPT_MP_ENHANCE, OPT_3D_SURROUND,
  OPT_SET_TIME, OPT_BOOT_RESUME, OPT_BROWSER_RESUME,
  OPT_ALARM_MODE, OPT_WAKEUP_TIME, OPT_ALARM_DURATION, OPT_RECURRING, OPT_ALARM_CHANNEL,
  OPT_SLEEP_TIMER, OPT_LCD_OFF, OPT_SYSTEM_OFF, OPT_POWER_SAVE,
  OPT_FIRMWARE, OPT_APP_VERSION, OPT_HDD_FREE, OPT_HDD_TOTAL,
  OPT_SUBTITLE, OPT_SUBTITLE_COLOUR, OPT_3D_STEREO, OPT_MOVIE_SPEED, OPT_MOVIE_REPEAT,
  OPT_ASPECT, OPT_TV_TYPE, OPT_DITHERING,
  OPT_BOUNDARY, OPT_MUSIC_REPEAT, OPT_SHUFFLE, OPT_MUSIC_SPEED,
  OPT_LYRICS, OPT_TIME_DISPLAY, OPT_ALBUM_IMAGE,
  OPT_LINEIN_VOLUME, OPT_MIC_VOLUME, OPT_MIC_AGC,
  OPT_VIDEO_QUALITY, OPT_AUDIO_QUALITY, OPT_AUDIO_CHANNEL,
  OPT_LINEIN_QUALITY, OPT_LINEIN_CHANNEL, OPT_RADIO_QUALITY, OPT_RADIO_CHANNEL, OPT_MIC_QUALITY,
  OPT_DMB_CHANNEL_LIST, OPT_DMB_SLIDESHOW,
  OPT_FM_STEREO, OPT_FM_REGION,
};

extern setup_option_t setup_options[SETUP_OPTIONS];
extern const int setup_tab_counts_default[SETUP_TABS];

// ---- Entries.
void setup_select_page(int page);
int setup_open(int mode);
int setup_key_handler(int key);
void setup_notify_change(int code, int value);
int setup_load_defaults();
// Selects the UI texts of a menu language: 1; a value outside 0..10 selects
// English, stores 0 and gives -1 (the toolkit calls it at start-up too).
int setup_set_language_table(int language);
int setup_apply();
// Reprograms the wake-up after the alarm changed.
int setup_reprogram_wakeup();

// ---- State for tests and the state dump.
struct setup_view_t {
  int page, tab, global_tab, focus, level;
  int item_count;
  int eq_preset, eq_column, date_field;
};
setup_view_t setup_view();
// The current value of item i of the shown tab (INT32_MIN when none).
int setup_item_value(int i);
// The option index of item i of the shown tab (-1 when none).
int setup_item_option(int i);
// Whether item i's value widget is drawn focused (0 or 1; -1 when none).
int setup_item_focus(int i);
const char* setup_state_json();
// The text an information option shows (UTF-8).
void setup_info_text(int option, char* out, size_t size);
// A disk size as the information tab shows it (free: MB up to 1 GiB, else GB).
void setup_format_size(uint64_t bytes, int total, char* out, size_t size);
// The equaliser edit copy (preset, band).
int setup_eq_level(int preset, int band);

// ---- Screen (setup_screen.cpp).
void setupui_frame(int page);
void setupui_tab_row(int page, int tab, int selected, int focused);
void setupui_clear_options();
// Fills item for the option and draws it from top; returns the bottom.
int setupui_create(setup_item_t* item, setup_option_t* option, int top, int value);
void setupui_title(setup_item_t* item, int focused, int editing);
void setupui_hide(setup_item_t* item);
// The equaliser widget's current state (edit copy, preset, focused column).
void setupui_eq_state(const int8_t (*bands)[SETUP_EQ_BANDS], int preset, int column, int editing);
// The date field the cursor is on (-1 none).
void setupui_date_cursor(int field);
// The alarm mode the channel widget shows its labels for.
void setupui_channel_mode(int mode);
// Pixel x where a choice value starts (tests).
int setupui_choice_x(int count, int index);
// How far the next choice value's mark starts beyond the width of the text
// before it (the mark of 14 pixels included), for `count` values whose texts
// are `text_widths` wide in all.
int setupui_choice_gap(int text_widths, int count);
// Lit pixels of a slider's bar.
int setupui_slider_lit(int value, int minimum, int maximum);
// Lit segments of an equaliser band.
int setupui_eq_segments(int level);
void setupui_free_images();

// ---- Services of other modules.
void engine_subtitle_set_visible(int mode);
void movie_set_subtitle_mode(int mode);
void movie_delay_engine_setting(int code, int value);
int dmb_count_channels(int band);
int dmb_channel_label(int band, int n, char* out, int size);

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* setup_app_module();
