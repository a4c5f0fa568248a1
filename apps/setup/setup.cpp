// Setup: the option table, the navigation levels, the keys, the live
// previews, commit and revert, the defaults reset and the language switch.
#include "apps/setup/setup.hpp"
#include "platform/sysdev_sim.hpp"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/common/app_module.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "apps/music/music.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/key.hpp"
#include "core/playlist.hpp"
#include "core/sysdev.hpp"
#include "core/tvout.hpp"
#include "core/volume.hpp"
#include "engine/engine.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"
#include "apps/timer/timerrec.hpp"
#include "media/info/minfo.hpp"

namespace {

// The kind of an option decides how keys act on it: takes_left_right() lists the kinds changed in
// place, enters_edit() those that need level 2. K_INFO is in neither and is display only.
constexpr int K_LIST = SETUP_LIST, K_SLIDER = SETUP_SLIDER, K_DUR = SETUP_DURATION, K_SPEED = SETUP_SPEED,
              K_CHOICE = SETUP_CHOICE, K_EQ = SETUP_EQUALIZER, K_DATE = SETUP_DATETIME, K_TOD = SETUP_TIMEOFDAY,
              K_VT = SETUP_VALUETEXT, K_CH = SETUP_CHANNEL, K_INFO = SETUP_INFO;

}  // namespace

// kind, gap, title, first value text, minimum, maximum, step, slot
setup_option_t setup_options[SETUP_OPTIONS] = {
    // Display: General, Wallpaper, Appearance
    {K_SLIDER, -1, 160, 0, 1, 12, 1, ENV_LCD_BRIGHTNESS},
    {K_CHOICE, -1, 161, 162, 0, 1, 1, ENV_CONTRAST},
    {K_CHOICE, -1, 164, 165, 0, 1, 1, ENV_TV_STANDARD},
    {K_CHOICE, -1, 167, 168, 0, 1, 1, ENV_WALLPAPER},
    {K_SLIDER, -1, 170, 0, -9, 9, 1, ENV_WALLPAPER_BRIGHTNESS},
    {K_INFO, 60, 171, 0, 0, 0, 0, -1},
    {K_VT, -1, 172, 10007, 0, 10, 1, ENV_LANGUAGE},
    {K_VT, -1, 173, 174, 0, 7, 1, ENV_CODE_PAGE},
    {K_SLIDER, -1, 184, 0, 1, 5, 1, ENV_TEXT_SCROLL_SPEED},
    {K_CHOICE, -1, 185, 186, 0, 1, 1, ENV_MENU_STYLE},
    // Sound: General, ToneCraft
    {K_CHOICE, 17, 194, 195, 0, 2, 1, ENV_SPEAKER},
    {K_SLIDER, 17, 198, 0, 0, 40, 1, ENV_VOLUME},
    {K_SLIDER, 17, 199, 0, -20, 20, 1, ENV_BALANCE},
    {K_CHOICE, 17, 200, 201, 0, 1, 1, ENV_STEREO},
    {K_CHOICE, 17, 203, 204, 0, 1, 1, ENV_PITCH_CORRECTION},
    {K_EQ, 5, 206, 10000, 0, 6, 1, ENV_EQ_BANDS},
    {K_SLIDER, 11, 207, 0, 0, 10, 1, ENV_BBE},
    {K_SLIDER, 11, 208, 0, 0, 10, 1, ENV_MACH3BASS},
    {K_CHOICE, 11, 209, 210, 0, 1, 1, ENV_MP_ENHANCE},
    {K_SLIDER, 11, 212, 0, 0, 10, 1, ENV_3D_SURROUND},
    // System: General, Alarm, Power
    {K_DATE, -1, 220, 0, 0, 0, 0, ENV_CLOCK_OFFSET},
    {K_CHOICE, -1, 221, 222, 0, 1, 1, ENV_BOOT_RESUME},
    {K_CHOICE, -1, 224, 225, 0, 1, 1, ENV_BROWSER_RESUME},
    {K_VT, 17, 227, 228, 0, 5, 1, ENV_ALARM_MODE},
    {K_TOD, 17, 234, 0, 0, 0, 0, ENV_ALARM_TIME},
    {K_DUR, 17, 235, 236, 0, 360, 10, ENV_ALARM_DURATION},
    {K_VT, 17, 238, 239, 0, 2, 1, ENV_ALARM_RECURRING},
    {K_CH, 17, 242, 243, 0, 0, 1, ENV_ALARM_CHANNEL},
    {K_DUR, -1, 245, 246, 0, 240, 10, ENV_SLEEP_TIMER},
    {K_DUR, -1, 248, 249, 0, 360, 10, ENV_LCD_OFF},
    {K_DUR, -1, 251, 252, 0, 360, 10, ENV_SYSTEM_OFF},
    {K_CHOICE, -1, 254, 255, 0, 1, 1, ENV_POWER_SAVE},
    // Information
    {K_INFO, -1, 263, 0, 0, 0, 0, -1},
    {K_INFO, -1, 264, 0, 0, 0, 0, -1},
    {K_INFO, -1, 265, 0, 0, 0, 0, -1},
    {K_INFO, -1, 266, 0, 0, 0, 0, -1},
    // Movie Player: General, Screen
    {K_CHOICE, 17, 273, 274, 0, 2, 1, ENV_SUBTITLE},
    {K_VT, 17, 277, 278, 0, 7, 1, ENV_SUBTITLE_COLOUR},
    {K_CHOICE, 17, 286, 287, 0, 1, 1, ENV_3D_STEREO},
    {K_SPEED, 17, 289, 0, 70, 150, 10, ENV_MOVIE_SPEED},
    {K_CHOICE, 17, 290, 291, 0, 2, 1, ENV_MOVIE_REPEAT},
    {K_CHOICE, -1, 294, 295, 0, 2, 1, ENV_ASPECT_RATIO},
    {K_CHOICE, -1, 298, 299, 0, 1, 1, ENV_TV_TYPE},
    {K_CHOICE, -1, 301, 302, 0, 1, 1, ENV_DITHERING},
    // Music Player: General, Display
    {K_LIST, 11, 318, 319, 0, 3, 1, ENV_MUSIC_BOUNDARY},
    {K_CHOICE, 11, 323, 324, 0, 2, 1, ENV_MUSIC_REPEAT},
    {K_CHOICE, 11, 327, 328, 0, 1, 1, ENV_MUSIC_SHUFFLE},
    {K_SPEED, 11, 330, 0, 70, 150, 10, ENV_MUSIC_SPEED},
    {K_CHOICE, -1, 331, 332, 0, 1, 1, ENV_LYRICS},
    {K_CHOICE, -1, 334, 335, 0, 1, 1, ENV_TIME_DISPLAY},
    {K_CHOICE, -1, 337, 338, 0, 1, 1, ENV_ALBUM_IMAGE},
    // Recorder: General, Video, Audio
    {K_SLIDER, -1, 347, 0, 1, 9, 1, ENV_LINEIN_VOLUME},
    {K_SLIDER, -1, 348, 0, 1, 9, 1, ENV_MIC_VOLUME},
    {K_SLIDER, -1, 349, 0, 0, 9, 1, ENV_MIC_AGC},
    {K_VT, -1, 350, 351, 0, 3, 1, ENV_VIDEO_QUALITY},
    {K_VT, -1, 355, 356, 0, 2, 1, ENV_AUDIO_QUALITY},
    {K_CHOICE, -1, 359, 360, 1, 2, 1, ENV_AUDIO_CHANNEL},
    {K_VT, 17, 362, 363, 0, 2, 1, ENV_LINEIN_QUALITY},
    {K_CHOICE, 17, 366, 367, 1, 2, 1, ENV_LINEIN_CHANNEL},
    {K_VT, 17, 369, 370, 0, 2, 1, ENV_RADIO_QUALITY},
    {K_CHOICE, 17, 373, 374, 1, 2, 1, ENV_RADIO_CHANNEL},
    {K_VT, 17, 376, 377, 0, 2, 1, ENV_MIC_QUALITY},
    // DMB
    {K_CHOICE, -1, 385, 386, 0, 1, 1, ENV_DMB_CHANNEL_LIST},
    {K_CHOICE, -1, 388, 389, 0, 2, 1, ENV_DMB_SLIDESHOW},
    // Radio
    {K_CHOICE, -1, 399, 400, 0, 1, 1, ENV_FM_STEREO},
    {K_LIST, -1, 402, 403, 0, 5, 1, ENV_FM_REGION},
};

// Options per tab, in table order. Option indices are running sums of these counts, so adding or
// moving a table row means changing the count here too. Tab 6 starts at 3+3+4+5+5+3 = 23, the
// alarm mode row.
const int setup_tab_counts_default[SETUP_TABS] = {3, 3, 4, 5, 5, 3, 5, 4, 4, 5, 3, 4, 3, 3, 3, 5, 2, 2};

namespace {

// Tabs per page; the sum over all pages must equal the number of entries in
// setup_tab_counts_default.
constexpr int kTabsPerPage[SETUP_PAGES] = {3, 2, 3, 1, 2, 2, 3, 1, 1};
// Tab numbers counted across all pages, not within one page: the alarm tab is the second tab of
// page 2, so 3+2+1 = 6.
constexpr int kAlarmTab = 6, kSoundTab = 3, kToneTab = 4, kInfoTab = 8, kSystemTab = 5;
constexpr int kTop = 77;
constexpr int kYearMax = 2037;  // the clock offset is a 32-bit slot

// Key words.
constexpr int kSelect = 1, kBack = 2, kLeft = 3, kRight = 4, kUp = 5, kDown = 6, kMenu = 8, kRemote = 9;
// Offset added to an arrow key's code while it is held; setup_key_handler() takes it off again, so
// 771 becomes 3 (left).
constexpr int kRepeat = 768;

// Everything the screen remembers between keys. Level 0 is the tab row, level 1 the option list,
// level 2 editing inside one option. The values in items and eq are working copies that reach the
// store only through setup_apply().
struct setup_state_t {
  int page = 0;
  int tab = 0;
  // Tab number across all pages; it must be recomputed whenever page or tab changes, because
  // build_tab() finds its options from it.
  int global_tab = 0;
  int focus = 0;
  int level = 0;
  // Visible rows per tab. Only the alarm entry ever departs from the defaults, and option indices
  // are never computed from this array, so hiding a row does not shift the tabs behind it.
  int tab_counts[SETUP_TABS];
  int item_count = 0;
  setup_item_t items[SETUP_MAX_ITEMS];
  int8_t eq[SETUP_EQ_PRESETS][SETUP_EQ_BANDS];
  int eq_preset = 0;
  // 0 selects the preset; 1 and up select a band, so the band index is the column minus one.
  int eq_column = 0;
  // 0 year, 1 month, 2 day, 3 hour, 4 minute.
  int date_field = 0;
  int channel_max = 0;
};

// The items must start zeroed: preview() tests an item's option pointer for null to see whether
// the row was ever created.
setup_state_t g_setup = [] {
  setup_state_t s;
  std::memcpy(s.tab_counts, setup_tab_counts_default, sizeof s.tab_counts);
  std::memset(s.items, 0, sizeof s.items);
  std::memset(s.eq, 0, sizeof s.eq);
  return s;
}();

void warn(const char* what) { std::fprintf(stderr, "setup: %s\n", what); }

// Sums the tabs of the pages before this one: page 2 gives 3+2 = 5.
int first_tab_of(int page) {
  int t = 0;
  for (int p = 0; p < page; ++p) t += kTabsPerPage[p];
  return t;
}

// Uses the default counts on purpose of indexing the fixed table; the visible counts would give
// wrong rows for tabs after a shortened alarm tab.
int first_option_of(int global_tab) {
  int o = 0;
  for (int t = 0; t < global_tab; ++t) o += setup_tab_counts_default[t];
  return o;
}

// Valid only for pointers into setup_options, since it is the distance from the start of that
// array.
int option_index(const setup_option_t* o) { return static_cast<int>(o - setup_options); }

// Null when the tab has no row at the focus index, so callers must test it. It does not look at
// the level: an item is also returned while the tab row is active.
setup_item_t* focused() {
  return g_setup.focus >= 0 && g_setup.focus < g_setup.item_count ? &g_setup.items[g_setup.focus] : nullptr;
}

int focused_index() {
  const setup_item_t* it = focused();
  return it ? option_index(it->option) : -1;
}

// The user's time is the platform clock plus a stored offset; setting the time changes the offset
// and leaves the clock alone.
time_t shown_time() { return static_cast<time_t>(plat_time()) + env_get(ENV_CLOCK_OFFSET); }

// The committed value that changed() and revert() measure against. Set Time has no stored value of
// its own and is worked out from the clock; an option without a slot gives its minimum. The
// equalizer spans many slots and is handled by the callers before they get here.
int stored_value(const setup_option_t* o) {
  const int index = option_index(o);
  if (index == OPT_SET_TIME) return static_cast<int>(shown_time());
  return o->slot >= 0 ? env_get(o->slot) : o->minimum;
}

// Refills the working copy from the store, dropping unsaved edits. A preset out of range becomes 0
// and each band is held to -9..9, which also keeps the cast to int8_t exact.
void load_eq() {
  g_setup.eq_preset = env_get(ENV_EQ_PRESET);
  if (g_setup.eq_preset < 0 || g_setup.eq_preset >= SETUP_EQ_PRESETS) g_setup.eq_preset = 0;
  for (int p = 0; p < SETUP_EQ_PRESETS; ++p)
    for (int b = 0; b < SETUP_EQ_BANDS; ++b) {
      // The bands lie preset after preset in consecutive slots; setup_apply() and changed() use
      // the same formula and must stay in step with it.
      int v = env_get(ENV_EQ_BANDS + SETUP_EQ_BANDS * p + b);
      if (v < -9) v = -9;
      if (v > 9) v = 9;
      g_setup.eq[p][b] = static_cast<int8_t>(v);
    }
}

// Sends the working copy, so edits are heard before they are stored.
void eq_preview() {
  const int8_t* b = g_setup.eq[g_setup.eq_preset];
  engine_set_equalizer(b[0], b[1], b[2], b[3], b[4]);
}

// The engine takes all four effects in one call, so the three not being edited are filled in from
// the store and only the previewed one is replaced.
void effects_preview(int index, int value) {
  int mp = env_get(ENV_MP_ENHANCE), bbe = env_get(ENV_BBE), bass = env_get(ENV_MACH3BASS),
      surround = env_get(ENV_3D_SURROUND);
  if (index == OPT_MP_ENHANCE) mp = value;
  if (index == OPT_BBE) bbe = value;
  if (index == OPT_MACH3BASS) bass = value;
  if (index == OPT_3D_SURROUND) surround = value;
  engine_set_effect_params(mp, bbe, bass, surround);
}

// The channel option's range for an alarm mode; the stored channel is reset
// when it lies outside.
void channel_range(int mode) {
  // The maximum is written into the shared option table, where change_value() reads its upper
  // limit.
  setup_option_t& o = setup_options[OPT_ALARM_CHANNEL];
  // Modes outside 3 to 5 return early and leave both the maximum and the stored channel as they
  // were.
  if (mode == 3) o.maximum = dmb_count_channels(0);
  else if (mode == 4) o.maximum = dmb_count_channels(1);
  else if (mode == 5) o.maximum = env_get(ENV_FM_PRESET_COUNT);
  else return;
  if (o.maximum < 0) o.maximum = 0;
  const int stored = env_get(ENV_ALARM_CHANNEL);
  // The reset goes to the store at once, not at commit. With a maximum of 6, a stored 9 becomes 0
  // while a stored 6 is kept.
  if (stored < 0 || stored > o.maximum) env_set(ENV_ALARM_CHANNEL, 0);
}

bool alarm_shows_channel(int mode) { return mode >= 3 && mode <= 5; }

void build_tab(int focus_option);

void draw_focus(setup_item_t* it, int on, int editing);

// Redraws the tab (after the background changed) with the focus on `focus`,
// which keeps its uncommitted value.
void rebuild_keeping(int focus, int value) {
  // build_tab() refills every item from the store, so the pending value has to be put back
  // afterwards or the row would show the old one.
  build_tab(focus);
  if (focus < g_setup.item_count) {
    setup_item_t* it = &g_setup.items[focus];
    it->value = value;
    if (it->set_value) it->set_value(it, value);
  }
}

bool takes_left_right(int kind);

// The title's mark follows the option list; the value widget is focused for
// the kinds that left/right change, and for the others only while edited.
void draw_focus(setup_item_t* it, int on, int editing) {
  setupui_title(it, on, editing);
  if (it->set_focus) it->set_focus(it, on && (editing || takes_left_right(it->option->kind)));
}

// Live preview of a value; returns 0 when the preview failed.
int preview(setup_item_t* it, int value) {
  const int index = option_index(it->option);
  switch (index) {
    case OPT_LCD_BRIGHTNESS: sysdev_req21(value); break;
    case OPT_CONTRAST: sysdev_set_41(value); break;
    case OPT_TV_STANDARD:
      // Unlike most previews this one writes its slot straight away, so changed() then finds the
      // option already stored.
      env_set(ENV_TV_STANDARD, value);
      tvout_set_standard(value);
      engine_set_tv_lines(value);
      break;
    case OPT_WALLPAPER:
      if (value == 0) {
        osd_set_wallpaper_on(0);
      } else {
        // A wallpaper that cannot be loaded turns the option back to "Don't Use".
        if (!wallpaper_pixbuf && wallpaper_load() < 0) {
          osd_set_wallpaper_on(0);
          it->value = 0;
          if (it->set_value) it->set_value(it, 0);
          return 0;
        }
        // Brightness is applied before the wallpaper is switched on, so it does not appear at the
        // wrong level first.
        wallpaper_apply(env_get(ENV_WALLPAPER_BRIGHTNESS));
        osd_set_wallpaper_on(1);
      }
      // Wallpaper is row 0 of its tab, hence the fixed focus. The redraw is skipped while the
      // movie application is in the background slot.
      if (app_slot_get(SLOT_BACKGROUND) != APP_MOVIE) rebuild_keeping(0, value);
      break;
    case OPT_WALLPAPER_BRIGHTNESS:
      // Wallpaper brightness is row 1 of the same tab; the tab is redrawn only if both loading and
      // applying succeeded.
      if (wallpaper_load() >= 0 && wallpaper_apply(value) >= 0) rebuild_keeping(1, value);
      break;
    case OPT_MENU_LANGUAGE:
      // All texts on screen come from the selected table, so the frame, the tab row and the
      // options are drawn again. The store still holds the old language until commit, so the
      // rebuilt row is given the pending value by hand.
      if (setup_set_language_table(value) == 1) {
        const int focus = g_setup.focus;
        setupui_frame(g_setup.page);
        setupui_tab_row(g_setup.page, g_setup.tab, 1, 0);
        build_tab(focus);
        if (setup_item_t* f = focused()) {
          f->value = value;
          if (f->set_value) f->set_value(f, value);
          draw_focus(f, 1, 0);
        }
      }
      break;
    case OPT_SPEAKER: sysdev_req8_by_state(value); break;
    case OPT_VOLUME:
      volume_set(value);
      osd_volume(value);
      break;
    case OPT_BALANCE: volume_apply_current(value); break;
    case OPT_STEREO: sysdev_req27(value); break;
    case OPT_PITCH:
      // With a movie in the background the change goes through the movie player's delayed
      // settings; otherwise it goes straight to the engine.
      if (app_slot_get(SLOT_BACKGROUND) == APP_MOVIE) movie_delay_engine_setting(5053, value);
      else engine_set_pitch_correction(value);
      break;
    case OPT_EQUALIZER: eq_preview(); break;
    case OPT_BBE:
    case OPT_MACH3BASS:
    case OPT_MP_ENHANCE:
    case OPT_3D_SURROUND: effects_preview(index, value); break;
    case OPT_ALARM_MODE: {
      // The range must be settled before the channel row is shown: this call may reset the stored
      // channel that is read below.
      channel_range(value);
      const bool show = alarm_shows_channel(value);
      // The channel row exists only for modes 3 to 5. Going from mode 2 to 3 raises the count from
      // 4 to 5, and item_count follows so that move_option() cannot reach a hidden row.
      g_setup.tab_counts[kAlarmTab] = show ? 5 : 4;
      setupui_channel_mode(value);
      if (g_setup.global_tab == kAlarmTab) {
        g_setup.item_count = g_setup.tab_counts[kAlarmTab];
        setup_item_t* ch = &g_setup.items[4];
        if (!ch->option) break;
        if (show) {
          const int v = env_get(ENV_ALARM_CHANNEL);
          // The row is created again at the position remembered in the item, which works because
          // build_tab() lays out all five rows even when the last one is then hidden.
          setupui_create(ch, ch->option, ch->top, v);
        } else {
          setupui_hide(ch);
        }
      }
      break;
    }
    case OPT_SUBTITLE:
      movie_set_subtitle_mode(value);
      engine_subtitle_set_visible(value);
      break;
    case OPT_3D_STEREO: sysdev_effect_enable_video(value); break;
    case OPT_MOVIE_SPEED: movie_delay_engine_setting(5052, value); break;
    case OPT_ASPECT: engine_apply_display_mode(value); break;
    case OPT_TV_TYPE: engine_set_tv_variant(value); break;
    case OPT_MUSIC_SPEED: music_delay_action(MUSIC_DELAY_SPEED, value); break;
    case OPT_FM_STEREO: sysdev_req33(value); break;
    default: break;
  }
  return 1;
}

// Tells whether the working value differs from the store. For the equalizer the preset and every
// band of every preset count, not just the visible ones.
bool changed(const setup_item_t* it) {
  const int index = option_index(it->option);
  if (index == OPT_EQUALIZER) {
    if (env_get(ENV_EQ_PRESET) != g_setup.eq_preset) return true;
    for (int p = 0; p < SETUP_EQ_PRESETS; ++p)
      for (int b = 0; b < SETUP_EQ_BANDS; ++b)
        if (env_get(ENV_EQ_BANDS + SETUP_EQ_BANDS * p + b) != g_setup.eq[p][b]) return true;
    return false;
  }
  // The time moves on by itself, so no comparison with the value taken when the tab was drawn
  // would mean anything; callers must treat this option separately.
  if (index == OPT_SET_TIME) return true;
  return it->value != stored_value(it->option);
}

// Takes the stored value back into the item, redraws it, then undoes the live preview as well.
void revert(setup_item_t* it) {
  const int index = option_index(it->option);
  if (index == OPT_EQUALIZER) {
    load_eq();
    setupui_eq_state(g_setup.eq, g_setup.eq_preset, g_setup.eq_column, 0);
    if (it->set_value) it->set_value(it, g_setup.eq_preset);
    eq_preview();
    return;
  }
  it->value = stored_value(it->option);
  if (it->set_value) it->set_value(it, it->value);
  // Set Time has no preview to undo; only the clock display is refreshed.
  if (index == OPT_SET_TIME) {
    osd_clock_refresh();
    return;
  }
  // Previewing the stored value puts the device back, since the abandoned preview had already
  // changed it.
  preview(it, it->value);
}

void store(int slot, int value) {
  if (slot >= 0) env_set(slot, value);
}

void go_menu() { app_goto(APP_MAINMENU); }

// ---- Building a tab.

void build_tab(int focus_option) {
  setupui_clear_options();
  const int gt = g_setup.global_tab;
  const int first = first_option_of(gt);
  // The full default count is used even on the alarm tab, so that the channel row has an option
  // and a position when a later mode change reveals it.
  int n = setup_tab_counts_default[gt];
  if (n > SETUP_MAX_ITEMS) n = SETUP_MAX_ITEMS;
  int top = kTop;
  int alarm_mode = -1;
  g_setup.item_count = 0;
  for (int i = 0; i < n; ++i) {
    setup_option_t* o = &setup_options[first + i];
    const int index = first + i;
    if (index == OPT_BOUNDARY) {
      const playlist_t* list = dpl_list_for_kind(61);
      // The fourth choice is offered only while the playlist of kind 61 has entries; a missing
      // list counts as empty.
      o->maximum = list && list->items.count > 0 ? 3 : 2;
    }
    if (index == OPT_ALARM_MODE) alarm_mode = env_get(ENV_ALARM_MODE);
    if (index == OPT_ALARM_CHANNEL) {
      // Runs before the value is read below, so a channel that no longer fits is shown as already
      // reset. The mode row comes earlier in the table, so alarm_mode is set by now.
      channel_range(env_get(ENV_ALARM_MODE));
      setupui_channel_mode(alarm_mode);
    }
    if (index == OPT_EQUALIZER) {
      load_eq();
      setupui_eq_state(g_setup.eq, g_setup.eq_preset, 0, 0);
    }
    int value = index == OPT_SET_TIME ? static_cast<int>(shown_time()) : (o->slot >= 0 ? env_get(o->slot) : 0);
    // The option's slot is only the first band of the first preset; the row shows the preset
    // number instead.
    if (index == OPT_EQUALIZER) value = g_setup.eq_preset;
    top = setupui_create(&g_setup.items[i], o, top, value);
    ++g_setup.item_count;
  }
  if (gt == kAlarmTab) {
    const bool show = alarm_shows_channel(env_get(ENV_ALARM_MODE));
    g_setup.tab_counts[kAlarmTab] = show ? 5 : 4;
    if (!show && g_setup.item_count == 5) setupui_hide(&g_setup.items[4]);
    g_setup.item_count = g_setup.tab_counts[kAlarmTab];
  }
  if (gt == kSystemTab) osd_clock_refresh();
  // The range check comes after the alarm tab was shortened, so a focus on a hidden row is
  // dropped.
  if (focus_option >= 0 && focus_option < g_setup.item_count && g_setup.level >= 1) {
    g_setup.focus = focus_option;
    draw_focus(&g_setup.items[focus_option], 1, 0);
  }
}

void show_tab(int tab) {
  const int count = kTabsPerPage[g_setup.page];
  // The remainder of a negative number is negative in C++, hence the second step: with 3 tabs, -1
  // becomes 2 and 3 becomes 0.
  g_setup.tab = (tab % count + count) % count;
  g_setup.global_tab = first_tab_of(g_setup.page) + g_setup.tab;
  g_setup.focus = 0;
  setupui_tab_row(g_setup.page, g_setup.tab, 1, 1);
  build_tab(-1);
}

bool takes_left_right(int kind) {
  return kind == K_SLIDER || kind == K_DUR || kind == K_SPEED || kind == K_CHOICE || kind == K_VT || kind == K_CH;
}

bool enters_edit(int kind) { return kind == K_LIST || kind == K_EQ || kind == K_DATE || kind == K_TOD; }

// The index must be in range; key_level0() calls this only when the tab has rows.
void enter_option(int focus) {
  g_setup.focus = focus;
  g_setup.level = 1;
  setupui_tab_row(g_setup.page, g_setup.tab, 1, 0);
  draw_focus(&g_setup.items[focus], 1, 0);
}

// The focus index is left as it is, so focused() still returns an item afterwards.
void to_tab_row() {
  g_setup.level = 0;
  setupui_tab_row(g_setup.page, g_setup.tab, 1, 1);
}

// Level 1 up/down: commit, unfocus, move.
// Commits the focused option as the focus leaves it or select closes setup.
// "Set Time" is committed only where its editing ends: its value is the time
// shown when the tab was drawn, and committing that on a focus move or on
// select set the clock back by every minute since (timers and the alarm run
// by that clock).
void commit_in_list() {
  if (focused_index() != OPT_SET_TIME) setup_apply();
}

void move_option(int step) {
  setup_item_t* it = focused();
  if (!it) return;
  // Must come before the focus moves, because setup_apply() works on whatever item is focused.
  commit_in_list();
  draw_focus(it, 0, 0);
  const int next = g_setup.focus + step;
  // Running off either end leads to the tab row rather than wrapping: with 5 rows, down from row 4
  // gives 5 and leaves the list.
  if (next < 0 || next >= g_setup.item_count) {
    to_tab_row();
    return;
  }
  g_setup.focus = next;
  draw_focus(&g_setup.items[next], 1, 0);
}

// Moves the value one step and stops at the limits. With a step of 10 and a maximum of 150, 145
// becomes 150, and 150 stays and returns without another preview.
void change_value(int direction) {
  setup_item_t* it = focused();
  if (!it) return;
  const setup_option_t* o = it->option;
  int v = it->value;
  if (direction < 0) v = v - o->step < o->minimum ? o->minimum : v - o->step;
  else v = v + o->step > o->maximum ? o->maximum : v + o->step;
  if (v == it->value) return;
  // Set before the preview, because a wallpaper that fails to load writes 0 back into the item,
  // and assigning later would overwrite that.
  it->value = v;
  if (it->set_value) it->set_value(it, v);
  preview(it, v);
}

// ---- Level 2.

void leave_edit(bool commit) {
  setup_item_t* it = focused();
  // The level drops first because reverting may rebuild the tab, and build_tab() looks at the
  // level.
  g_setup.level = 1;
  if (!it) return;
  // Calls setup_apply() directly, not commit_in_list(), since this is the one place where an
  // edited time is stored.
  if (commit) setup_apply();
  else if (changed(it)) revert(it);
  if (option_index(it->option) == OPT_EQUALIZER) setupui_eq_state(g_setup.eq, g_setup.eq_preset, g_setup.eq_column, 0);
  // The cursor is taken away before the value is drawn again, so the row returns to its plain
  // look.
  setupui_date_cursor(-1);
  if (it->set_value) it->set_value(it, option_index(it->option) == OPT_EQUALIZER ? g_setup.eq_preset : it->value);
  draw_focus(it, 1, 0);
}

void enter_edit() {
  setup_item_t* it = focused();
  if (!it) return;
  g_setup.level = 2;
  const int index = option_index(it->option);
  if (index == OPT_EQUALIZER) {
    // Editing starts from the stored bands, at the preset column.
    load_eq();
    g_setup.eq_column = 0;
    setupui_eq_state(g_setup.eq, g_setup.eq_preset, 0, 1);
  }
  if (it->option->kind == K_DATE || it->option->kind == K_TOD) {
    // A date option starts at the year; a time of day has no date fields and starts at the hour.
    g_setup.date_field = it->option->kind == K_DATE ? 0 : 3;
    setupui_date_cursor(g_setup.date_field);
  }
  if (it->set_value) it->set_value(it, index == OPT_EQUALIZER ? g_setup.eq_preset : it->value);
  draw_focus(it, 1, 1);
}

// Left and right walk the columns, up and down change the preset or a band. Left from column 0
// commits and leaves.
void eq_key(int key) {
  setup_item_t* it = focused();
  int& col = g_setup.eq_column;
  bool change = false;
  if (key == kRight) {
    if (col < SETUP_EQ_BANDS) ++col;
  } else if (key == kLeft) {
    if (col == 0) {
      // The return matters: the code below redraws the equalizer in its editing state.
      leave_edit(true);
      return;
    }
    --col;
  } else if (key == kUp || key == kDown) {
    if (col == 0) {
      // Up goes to the previous preset and wraps. Adding the count minus one equals subtracting
      // one without a negative remainder: with 4 presets, 0 goes to 3.
      g_setup.eq_preset = (g_setup.eq_preset + (key == kUp ? SETUP_EQ_PRESETS - 1 : 1)) % SETUP_EQ_PRESETS;
    } else {
      int8_t& band = g_setup.eq[g_setup.eq_preset][col - 1];
      if (key == kUp && band < 9) ++band;
      if (key == kDown && band > -9) --band;
    }
    change = true;
  }
  setupui_eq_state(g_setup.eq, g_setup.eq_preset, col, 1);
  if (it && it->set_value) it->set_value(it, g_setup.eq_preset);
  if (change) eq_preview();
}

void date_key(int key) {
  setup_item_t* it = focused();
  if (!it) return;
  // Left from this field ends the edit, so for a time of day that is the hour, not the year.
  const int first = it->option->kind == K_DATE ? 0 : 3;
  int& f = g_setup.date_field;
  if (key == kRight) {
    if (f < 4) ++f;
  } else if (key == kLeft) {
    if (f == first) {
      leave_edit(true);
      return;
    }
    --f;
  } else if (key == kUp || key == kDown) {
    const int d = key == kUp ? 1 : -1;
    time_t t = it->value;
    struct tm tm {};
    localtime_r(&t, &tm);
    if (f == 0) tm.tm_year += d;
    if (f == 1) tm.tm_mon += d;
    if (f == 2) tm.tm_mday += d;
    if (f == 3) tm.tm_hour += d;
    if (f == 4) tm.tm_min += d;
    // With -1 mktime works out daylight saving for the new date itself; keeping the old flag could
    // shift the hour when a change crosses the switch.
    tm.tm_isdst = -1;
    // mktime carries overflowing fields: 31 January with the month raised becomes 3 March, or 2
    // March in a leap year, and 23:59 plus a minute moves to the next day.
    const time_t n = mktime(&tm);
    struct tm check {};
    // A rejected step returns before the item is touched, so the last good time stays. For
    // example, raising the year from 2037 does nothing.
    if (n == static_cast<time_t>(-1) || !localtime_r(&n, &check)) return;
    if (check.tm_year + 1900 < 1970 || check.tm_year + 1900 > kYearMax) return;
    // The item holds an int, so the time must fit 32 bits; near the start of 1970 a local time can
    // also lie before the epoch.
    if (it->option->kind == K_TOD && (n < 0 || n > INT32_MAX)) return;
    it->value = static_cast<int>(n);
  }
  setupui_date_cursor(f);
  if (it->set_value) it->set_value(it, it->value);
}

void list_key(int key) {
  setup_item_t* it = focused();
  if (!it) return;
  if (key == kLeft) {
    leave_edit(true);
    return;
  }
  if (key == kRight) {
    warn("blank");
    return;
  }
  const setup_option_t* o = it->option;
  int v = it->value;
  // Up lowers the value and down raises it, following the order of entries in a vertical list.
  // Both stop at the ends, and each move is previewed but not stored until the edit is left.
  if (key == kUp) v = v - o->step < o->minimum ? o->minimum : v - o->step;
  if (key == kDown) v = v + o->step > o->maximum ? o->maximum : v + o->step;
  if (v == it->value) return;
  it->value = v;
  if (it->set_value) it->set_value(it, v);
  preview(it, v);
}

void key_level2(int key) {
  const setup_item_t* it = focused();
  if (!it) {
    g_setup.level = 1;
    return;
  }
  switch (it->option->kind) {
    case K_LIST: list_key(key); break;
    case K_EQ: eq_key(key); break;
    case K_DATE:
    case K_TOD: date_key(key); break;
    // A kind without an editor cannot stay at level 2, where its keys would have no effect.
    default: g_setup.level = 1; break;
  }
}

void key_level1(int key) {
  setup_item_t* it = focused();
  if (!it) {
    to_tab_row();
    return;
  }
  const int kind = it->option->kind;
  // Up and down are dealt with first, so the branches below see only left and right.
  if (key == kUp) move_option(-1);
  else if (key == kDown) move_option(1);
  else if (takes_left_right(kind)) change_value(key == kLeft ? -1 : 1);
  else if (enters_edit(kind) && key == kRight) enter_edit();
  else warn("blank");
}

void key_level0(int key) {
  if (key == kLeft) show_tab(g_setup.tab - 1);
  else if (key == kRight) show_tab(g_setup.tab + 1);
  else if (g_setup.item_count > 0) enter_option(key == kDown ? 0 : g_setup.item_count - 1);
  else warn("blank");
}

}  // namespace

// ---- Entries.

void setup_select_page(int page) {
  if (page < 0 || page >= SETUP_PAGES) page = 0;
  g_setup.page = page;
  g_setup.global_tab = first_tab_of(page);
}

int setup_open(int mode) {
  // Any other mode is reported as handled without touching the screen or the state.
  if (mode != 0) return 1;
  app_set_key_repeat_profile(2);
  setupui_frame(g_setup.page);
  g_setup.tab = 0;
  g_setup.global_tab = first_tab_of(g_setup.page);
  g_setup.focus = 0;
  // Level 0 has to be set before build_tab(), which would otherwise draw a focused row.
  g_setup.level = 0;
  setupui_date_cursor(-1);
  setupui_tab_row(g_setup.page, 0, 1, 1);
  build_tab(-1);
  return 1;
}

int setup_key_handler(int key) {
  // The lock is held until the end, so the cases must leave by break; a return inside the switch
  // would keep it locked.
  ui_lock();
  int k = key & 0xfff;
  // Only arrows repeat. A held select or back keeps its offset and falls through to the default
  // case, so holding it cannot leave the screen twice.
  if (k >= kRepeat + kLeft && k <= kRepeat + kDown) k -= kRepeat;
  switch (k) {
    case kLeft:
    case kRight:
    case kUp:
    case kDown:
      if (g_setup.level == 0) key_level0(k);
      else if (g_setup.level == 1) key_level1(k);
      else key_level2(k);
      break;
    case kSelect:
      if (g_setup.level == 2) {
        leave_edit(true);
      } else {
        commit_in_list();
        go_menu();
      }
      break;
    case kBack:
      if (g_setup.level == 2) {
        leave_edit(false);
      } else if (g_setup.level == 1) {
        setup_item_t* it = focused();
        // The first press undoes a pending change, the next one leaves. Set Time is left out
        // because changed() is always true for it and back would never reach the menu.
        if (it && focused_index() != OPT_SET_TIME && changed(it)) revert(it);
        else go_menu();
      } else {
        go_menu();
      }
      break;
    case kMenu:
    case kRemote:
      if (g_setup.global_tab == kInfoTab) mainmenu_set_layout(k == kMenu ? 0 : 1);
      break;
    default: break;
  }
  ui_unlock();
  return 1;
}

void setup_notify_change(int code, int value) {
  if (app_current_id() != APP_SETUP) return;
  if (code == ENV_EQ_PRESET && g_setup.global_tab == kToneTab) {
    // Row 0 of this tab is the equalizer. If its preset changes from outside during an edit, the
    // edit is given up and the stored bands are loaded.
    if (g_setup.level == 2 && g_setup.focus == 0) {
      g_setup.level = 1;
      setupui_tab_row(g_setup.page, g_setup.tab, 1, 0);
      revert(&g_setup.items[0]);
      draw_focus(&g_setup.items[0], 1, 0);
    } else if (setup_item_t* it = focused(); it && g_setup.level > 0) {
      revert(it);
    } else if (g_setup.item_count > 0) {
      revert(&g_setup.items[0]);
    }
  } else if (code == ENV_VOLUME && g_setup.global_tab == kSoundTab && g_setup.item_count > 1) {
    // Volume is row 1 of the sound tab. Only the shown value is updated; running preview() here
    // would set the volume again.
    setup_item_t* it = &g_setup.items[1];
    it->value = value;
    if (it->set_value) it->set_value(it, value);
  }
}

// Commits the focused item and passes it on where storing alone is not enough. Returns 0 only when
// nothing is focused.
int setup_apply() {
  setup_item_t* it = focused();
  if (!it) return 0;
  const int index = option_index(it->option);
  const int v = it->value;
  switch (index) {
    case OPT_SLEEP_TIMER:
      // Stored before arming, as app_arm_sleep_timer() is given no duration.
      env_set(ENV_SLEEP_TIMER, v);
      if (v == 0) app_cancel_sleep_timer();
      else app_arm_sleep_timer();
      break;
    case OPT_EQUALIZER:
      env_set(ENV_EQ_PRESET, g_setup.eq_preset);
      for (int p = 0; p < SETUP_EQ_PRESETS; ++p)
        for (int b = 0; b < SETUP_EQ_BANDS; ++b) env_set(ENV_EQ_BANDS + SETUP_EQ_BANDS * p + b, g_setup.eq[p][b]);
      break;
    case OPT_SET_TIME: {
      time_t clock = 0;
      if (sysdev_read_record1(&clock) >= 0) {
        // Chosen time minus clock time, in 64 bits so the subtraction cannot overflow: clock 1000
        // and choice 4600 give 3600. A difference outside 32 bits is not stored.
        const long long offset = static_cast<long long>(v) - static_cast<long long>(clock);
        if (offset >= INT32_MIN && offset <= INT32_MAX) env_set(ENV_CLOCK_OFFSET, static_cast<int>(offset));
      }
      osd_clock_refresh();
      // The alarm follows the user's time, so a new offset calls for a new wake-up time.
      setup_reprogram_wakeup();
      break;
    }
    case OPT_MUSIC_REPEAT:
      music_repeat_changed(v);
      store(ENV_MUSIC_REPEAT, v);
      break;
    case OPT_BOUNDARY:
      music_apply_boundary(v, 1);
      store(ENV_MUSIC_BOUNDARY, v);
      break;
    case OPT_SHUFFLE:
      music_set_shuffle(v);
      store(ENV_MUSIC_SHUFFLE, v);
      break;
    default:
      if (it->option->slot >= 0) store(it->option->slot, v);
      // These three options decide when the alarm is next due, so a change to any of them programs
      // the clock again.
      if (index == OPT_WAKEUP_TIME || index == OPT_ALARM_MODE || index == OPT_RECURRING) setup_reprogram_wakeup();
      break;
  }
  return 1;
}

// The device raises an alarm only at the wake-up time programmed into its
// clock, also while the player is on. Asking the schedule for the event due
// now (mode 0) programs nothing: an alarm set here would be missed and, at
// power-off, moved to the next day. The next event is programmed instead.
int setup_reprogram_wakeup() { return timerrec_next_event(1); }

// Selects the text table without storing a valid choice; setup_apply() does that. An invalid
// number falls back to language 0, stores it and returns -1, on which the preview skips its
// redraw.
int setup_set_language_table(int language) {
  if (language < 0 || language > 10) {
    ui_text_select(0);
    env_set(ENV_LANGUAGE, 0);
    return -1;
  }
  ui_text_select(language);
  return 1;
}


int setup_load_defaults() {
  // The reset must come first: the calls below read their values back from the store and pass them
  // to the device, the engine and the players. The rows of an open tab are not rebuilt here.
  env_reset_part1(0);
  sysdev_req21(env_get(ENV_LCD_BRIGHTNESS));
  tvout_set_standard(env_get(ENV_TV_STANDARD));
  setup_set_language_table(env_get(ENV_LANGUAGE));
  sysdev_req8_by_state(env_get(ENV_SPEAKER));
  volume_set(env_get(ENV_VOLUME));
  osd_volume(env_get(ENV_VOLUME));
  volume_apply_current(env_get(ENV_BALANCE));
  sysdev_req27(env_get(ENV_STEREO));
  music_set_shuffle(env_get(ENV_MUSIC_SHUFFLE));
  music_apply_boundary(env_get(ENV_MUSIC_BOUNDARY), 1);
  // Brings the working copy in line with the store, since eq_preview() sends that copy.
  load_eq();
  eq_preview();
  engine_set_effect_params(env_get(ENV_MP_ENHANCE), env_get(ENV_BBE), env_get(ENV_MACH3BASS),
                           env_get(ENV_3D_SURROUND));
  engine_apply_display_mode(env_get(ENV_ASPECT_RATIO));
  movie_set_subtitle_mode(env_get(ENV_SUBTITLE));
  sysdev_req33(env_get(ENV_FM_STEREO));
  app_cancel_sleep_timer();
  setup_reprogram_wakeup();
  osd_set_wallpaper_on(0);
  mainmenu_refresh_style();
  return 1;
}

// ---- State for tests and the dump.

setup_view_t setup_view() {
  // The values are matched by position, so their order must follow the members of setup_view_t.
  return {g_setup.page, g_setup.tab, g_setup.global_tab, g_setup.focus, g_setup.level, g_setup.item_count,
          g_setup.eq_preset, g_setup.eq_column, g_setup.date_field};
}

int setup_item_value(int i) {
  // Option values may be negative (balance goes down to -20), so -1 could not mark a bad index.
  if (i < 0 || i >= g_setup.item_count) return INT32_MIN;
  return g_setup.items[i].value;
}

int setup_item_focus(int i) {
  if (i < 0 || i >= g_setup.item_count) return -1;
  return g_setup.items[i].focus;
}

int setup_item_option(int i) {
  if (i < 0 || i >= g_setup.item_count) return -1;
  return option_index(g_setup.items[i].option);
}

int setup_eq_level(int preset, int band) {
  if (preset < 0 || preset >= SETUP_EQ_PRESETS || band < 0 || band >= SETUP_EQ_BANDS) return INT32_MIN;
  return g_setup.eq[preset][band];
}

const char* setup_state_json() {
  // Keeps the text alive after the return; the pointer holds until the next call on the same
  // thread.
  thread_local std::string s;
  if (app_current_id() != APP_SETUP) return "";
  s = "{\"page\": " + std::to_string(g_setup.page) + ", \"tab\": " + std::to_string(g_setup.tab) +
      ", \"global_tab\": " + std::to_string(g_setup.global_tab) + ", \"level\": " + std::to_string(g_setup.level) +
      ", \"focus\": " + std::to_string(g_setup.focus) + ", \"option\": " + std::to_string(focused_index()) +
      ", \"value\": " + std::to_string(focused() ? focused()->value : 0) + "}";
  return s.c_str();
}

void setup_info_text(int option, char* out, size_t size) {
  if (size == 0) return;
  // Cleared first, so an unknown option, absent board data or a failed disk query yields an empty
  // text.
  out[0] = 0;
  const uint8_t* board = sysdev_board_info();
  if (option == OPT_FIRMWARE && board) {
    // Bytes 2, 5 and 'b' give "2.05b"; a zero third byte prints as a space.
    std::snprintf(out, size, "%d.%02d%c", board[0], board[1], board[2] ? board[2] : ' ');
  } else if (option == OPT_APP_VERSION) {
    std::snprintf(out, size, "%s%c", "1.81", board && board[2] ? board[2] : ' ');
  } else if (option == OPT_HDD_FREE || option == OPT_HDD_TOTAL) {
    uint64_t total = 0, free_bytes = 0;
    if (filedb_disk_space(&total, &free_bytes) < 0) return;
    setup_format_size(option == OPT_HDD_TOTAL ? total : free_bytes, option == OPT_HDD_TOTAL, out, size);
  }
}

void setup_format_size(uint64_t bytes, int total, char* out, size_t size) {
  constexpr uint64_t kGiB = 1073741824ull;
  // A total is always shown in GB, free space only above 1 GiB. 536870912 bytes read "512.0 MB" as
  // free space and "0.5 GB" as a total; exactly 1 GiB free reads "1024.0 MB".
  if (!total && bytes <= kGiB)
    std::snprintf(out, size, "%.1lf MB", static_cast<double>(bytes) / 1048576.0);
  else
    std::snprintf(out, size, "%.1lf GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

namespace {
// The hooks through which the application framework reaches this screen; members not named here
// are left at their defaults.
const app_module_t kSetupModule = {
    .id = APP_SETUP,
    .name = "setup",
    .open = setup_open,
    .key_entry = setup_key_handler,
};
}  // namespace
const app_module_t* setup_app_module() { return &kSetupModule; }
