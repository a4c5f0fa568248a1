// The popup menu: the soft-key bar's two-field form over a player or viewer,
// one item of the owner's context at a time; left and right change the value
// at once, up and down step through the items, select acts and closes, back
// restores the focused item and closes.
#pragma once
#include <cstdint>

struct popup_item_t {
  int32_t enabled;
  int32_t kind;        // 0 value list, 1 tracks, 2 number with unit, 3 page, 4 number
  int32_t title;       // text id
  int32_t first_text;  // text id of the first value text, -1 none
  int32_t minimum, maximum, step;
  int32_t slot;        // settings slot, -1 none
};

struct popup_context_t {
  int first, count, owner;
};

enum : int { POPUP_ITEMS = 63, POPUP_CONTEXTS = 11 };

extern popup_item_t popup_items[POPUP_ITEMS];
extern const popup_context_t popup_contexts[POPUP_CONTEXTS];

void popup_select_context(int context);
int popup_open(int mode);
int popup_key_handler(int key);
int popup_set_subtitle(int count, int entry);
int popup_get_subtitle();
void popup_set_audio_tracks(int count);
int popup_get_audio_track();
void popup_set_pan_scan(int percent);

// The application switch the bar closes with (app_goto; tests put a recorder here).
extern int (*popup_switch)(int id);

// State for tests and the state dump.
int popup_context();
int popup_focus_item();  // table index of the focused item, -1 none
int popup_value(int item);
// The value text of an item as UTF-8 (for tests).
void popup_value_text(int item, char* out, int size);
const char* popup_state_json();

// Services of players and viewers that are not all built (weak in popup_links.cpp).
void movie_defer_setting(int code, int value);
void movie_set_subtitle_display(int value);
void movieui_set_subtitle_size(int value);
void movieui_set_subtitle_colour(int value);
void movie_screenshot();
int subtitle_shift_get();
void subtitle_shift_set(int ms);
void textview_set_colors(int value);
void textview_set_code_page(int value);
void textview_set_autoscroll(int value);
void dmb_show_channel_list();
void dmb_capture();
void dmb_set_slideshow_mode(int value);
void radio_scan_start();
void radio_clear_presets();
void radio_change_region(int value);
void recui_quality_changed(int value);
void recui_channel_changed(int value);
void recui_video_quality_changed(int value);
int docview_get_page();
int docview_get_page_count();
void docview_goto_page(int page);
void docview_set_autoscroll(int value);
void docview_set_step(int value);
void docview_set_rotation(int value);
void docview_set_zoom_to(int value);
void docview_set_zoom_step(int value);
void popup_owner_softkeys(int owner);
