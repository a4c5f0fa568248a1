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
int popup_set_audio_tracks(int count);
int popup_get_audio_track();
void popup_set_pan_scan(int percent);

// The application switch the bar closes with (app_goto; tests put a recorder here).
extern int (*popup_switch)(int id);

// State for tests and the state dump.
int popup_context();
int popup_focus_item();  // table index of the focused item, -1 none
int popup_value(int item);
// The value text and the title of an item as UTF-8 (for tests).
void popup_value_text(int item, char* out, int size);
void popup_title_text(int item, char* out, int size);
const char* popup_state_json();

// The soft-key labels of the bar's owner drawn again (closing the bar).
void popup_owner_softkeys(int owner);

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* popup_app_module();
