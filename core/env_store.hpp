// The settings store: numbered int slots, schedule slots and string slots,
// persisted whole in three dump files in the system folder and checked by guards.
#pragma once
#include <cstdint>
#include <ctime>

#include "core/result.hpp"
#include "core/ring.hpp"

enum : int {
  ENV_INT_SLOTS = 259,
  ENV_PART1_SLOTS = 146,  // ids 0..145
  ENV_PART2_FIRST = 146,  // ids 146..258
  ENV_SCHED_SLOTS = 65,
  ENV_STRING_SLOTS = 20,
  ENV_STRING_SIZE = 512,
  ENV_LIST_RINGS = 19,
};

// Slot numbers that more than one module uses.
enum env_slot_t : int {
  ENV_CLOCK_OFFSET = 1,
  ENV_MUSIC_PLAYLIST_ACTIVE = 3,
  ENV_MUSIC_BOUNDARY = 4,
  ENV_MUSIC_LAST_FOLDER_BOUNDARY = 5,
  ENV_MUSIC_REPEAT = 6,
  ENV_MUSIC_SHUFFLE = 7,
  ENV_LYRICS = 8,
  ENV_TIME_DISPLAY = 9,
  ENV_ALBUM_IMAGE = 10,
  ENV_SPECTRUM = 11,
  ENV_MUSIC_SPEED = 12,
  ENV_SUBTITLE = 15,
  ENV_SUBTITLE_COLOUR = 16,
  ENV_ASPECT_RATIO = 17,
  ENV_TV_TYPE = 18,
  ENV_3D_STEREO = 20,
  ENV_DITHERING = 21,
  ENV_SUBTITLE_TRACK = 22,
  ENV_AUDIO_TRACK = 23,
  ENV_MOVIE_REPEAT = 24,
  ENV_MOVIE_SPEED = 25,
  ENV_LCD_BRIGHTNESS = 28,
  ENV_CONTRAST = 29,
  ENV_TV_STANDARD = 30,
  ENV_TEXT_SCROLL_SPEED = 31,
  ENV_WALLPAPER = 32,
  ENV_WALLPAPER_BRIGHTNESS = 33,
  ENV_LANGUAGE = 34,
  ENV_MENU_STYLE = 35,
  ENV_SPEAKER = 38,
  ENV_BALANCE = 39,
  ENV_STEREO = 40,
  ENV_PITCH_CORRECTION = 41,
  ENV_EQ_PRESET = 42,
  ENV_EQ_BANDS = 43,  // seven presets of five bands, 43..77
  ENV_BBE = 78,
  ENV_MACH3BASS = 79,
  ENV_MP_ENHANCE = 80,
  ENV_3D_SURROUND = 81,
  ENV_CODE_PAGE = 84,
  ENV_DOCVIEW_OPTION = 85,
  ENV_TEXT_REMOTE = 86,
  ENV_SLEEP_TIMER = 89,
  ENV_ALARM_MODE = 91,
  ENV_ALARM_TIME = 92,
  ENV_ALARM_DURATION = 93,
  ENV_ALARM_RECURRING = 94,
  ENV_ALARM_CHANNEL = 95,
  ENV_LINEIN_VOLUME = 97,
  ENV_MIC_VOLUME = 98,
  ENV_MIC_AGC = 99,
  ENV_VIDEO_QUALITY = 100,
  ENV_AUDIO_QUALITY = 101,
  ENV_AUDIO_CHANNEL = 102,
  ENV_LINEIN_QUALITY = 103,
  ENV_LINEIN_CHANNEL = 104,
  ENV_RADIO_QUALITY = 105,
  ENV_RADIO_CHANNEL = 106,
  ENV_MIC_QUALITY = 107,
  ENV_MAINMENU_FIRST = 109,  // 109..112
  ENV_VOLUME = 114,
  ENV_LCD_OFF = 115,
  ENV_SYSTEM_OFF = 116,
  ENV_POWER_SAVE = 119,
  ENV_DMB_CHANNEL_LIST = 123,
  ENV_DMB_SLIDESHOW = 124,
  ENV_FM_STEREO = 126,
  ENV_FM_REGION = 127,
  ENV_FM_PRESET_INDEX = 129,
  ENV_FM_PRESET_MODE = 130,
  ENV_FM_FREQUENCY = 131,
  ENV_BROWSER_RESUME = 132,
  ENV_BOOT_RESUME = 133,
  ENV_DOC_SCROLL_STEP = 135,
  ENV_DOC_VIEW_FIRST = 136,  // 136..138
  ENV_DOC_REMOTE = 139,
  ENV_RESUME_MARK = 147,
  ENV_RECENT_COUNT = 148,
  ENV_RECENT_HEAD = 149,
  ENV_RECENT_FIRST_LIST = 150,  // eight lists of ten, 150..229
  ENV_FM_PRESET_COUNT = 231,
  ENV_FM_PRESETS = 232,  // 25 frequencies, 232..256
};

// Schedule slots.
enum : int {
  ENV_SCHED_COUNT = 1,
  ENV_SCHED_HEAD = 2,
  ENV_SCHED_FIRST_LIST = 4,  // six lists of ten, 4..63
};

// Returned by env_get / env_sched_get for a slot outside the store.
constexpr int ENV_BAD_SLOT = INT32_MIN;

// Host-independent names of the three dump files.
extern const char* const ENV_FILE_PART1;
extern const char* const ENV_FILE_PART2;
extern const char* const ENV_FILE_SCHED;

int env_get(int slot);
// Returns 1, 0 when the value was already stored, -1 for a slot outside the store.
int env_set(int slot, int value);
int env_sched_get(int slot);
int env_sched_set(int slot, int value);
// The slot's 512-byte text, or null for a slot outside the store.
char* env_get_string(int slot);
int env_set_string(int slot, const char* text);
int env_clear_range(int base, int offset, int count);
int env_add_clamped(int slot, int delta, int maximum);
intring_t* env_list_for_id(int list_id);
recring_t* env_string_list();

int env_load();
result_code_t env_save();

int env_check_all();
int env_check_part1();
int env_check_part2();
int env_check_sched();
void env_reset_part1(int delete_file);
void env_reset_part2();
void env_reset_sched();

// Puts every slot whose readers cannot take a value outside its range (see
// the store) back to its default when it lies outside; returns the number of
// slots changed. env_load runs it after the guards; every other slot keeps
// the value it was loaded with.
int env_correct_ranges();
// The range and default of a slot that env_correct_ranges checks: 1, or 0 for another slot.
int env_slot_range(int slot, int* lo, int* hi, int* def);
// Of the last env_load: bit k set when part k (env1, env2, schedule) was on the
// disk but damaged or not a file; and the number of slots put back in range.
int env_damaged_parts();
int env_corrected_slots();

// Dirty flag and time of the last change (0 after a save), read by the main loop.
bool env_is_dirty();
time_t env_change_time();
void env_touch();  // renews the change time of a dirty store
// Dates the last change `seconds` earlier: tests age a change instead of
// waiting for the clock.
void env_age_change_for_test(int seconds);
