// The main menu (application 5): a page of large icons that starts the
// players and tools, with the Setup and Record sub-pages. Two looks (the
// grid of icons with names, the strip of six small icons), two layouts (with
// and without the broadcast receiver's items).
#pragma once
#include <cstdint>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "screen/font.hpp"

enum : int { MENU_PAGE_MAIN = 0, MENU_PAGE_SETUP = 1, MENU_PAGE_RECORD = 2, MENU_PAGES = 3 };
enum : int { MENU_LOOK_GRID = 0, MENU_LOOK_STRIP = 1 };
constexpr int MENU_MAX_ITEMS = 10;

struct mainmenu_state_t {
  int8_t page;
  int8_t selected[MENU_PAGES];
  int8_t first_visible[MENU_PAGES];  // strip look
  int8_t count[MENU_PAGES];
};
extern mainmenu_state_t mainmenu_state;

// Module words of the grid.
struct mainmenu_grid_t {
  int columns;      // 5, or 4 without the receiver
  int rows;         // 2
  int pitch;        // 460 / columns
  int icon_offset;  // (pitch - 64) / 2
  int name_offset;  // (pitch - 92) / 2
  int full_layout;  // 1 full, 0 without the receiver
};
extern mainmenu_grid_t mainmenu_grid;

// The application switch the menu uses (app_goto; tests put a recorder here).
extern int (*mainmenu_switch)(int id);

int mainmenu_init();
void mainmenu_restore();
void mainmenu_set_layout(int full);
void mainmenu_draw();
// Takes a changed menu style (settings slot 35) and wallpaper setting: chooses
// the background the next drawing of the menu uses (setup's default reset).
void mainmenu_refresh_style();
int mainmenu_open(int flag);
int mainmenu_key_entry(int key);
int mainmenu_key_handler(int key);
int mainmenu_defaults_question_key(int key);
// Start-up hook of the toolkit: makes the icons, then selects the full layout.
void mainmenu_load_images();
void mainmenu_teardown_hook();

// The item id at a position of a page in the current layout; -1 when none.
int mainmenu_item_at(int page, int position);
// The selection after a move key (3 left, 4 right, 5 up, 6 down) from s on a
// page of n items in a grid of m columns.
int mainmenu_move(int key, int s, int n, int m);
// The browser's back to the menu: page 0 with the icon of a media group.
void mainmenu_focus_group(int group);
// 1 while the "Load default settings?" question is up; its choice (0 Yes, 1 No).
int mainmenu_question_open();
int mainmenu_question_choice();

// Drawing (mainmenu_draw.cpp).
int mainmenu_look();
void mainmenu_draw_page_icons();
void mainmenu_draw_item(int position, int selected);
// Name of an item as UCS-2 in the current language (english: the English table).
void mainmenu_item_name(int page, int item, int english, ucs2_t* out);

// Icons (mainmenu_art.cpp): 64x64 and 36x36 RGBA images of the items.
enum : int { ICON_LARGE = 64, ICON_SMALL = 36 };

GdkPixbuf* mainmenu_icon(int page, int item, int small);
GdkPixbuf* mainmenu_highlight();   // 92x16 name highlight
GdkPixbuf* mainmenu_arrow(int right);  // 9x15
int mainmenu_images_loaded();
void mainmenu_make_images();
void mainmenu_free_images();

// Services of other modules that the menu calls.
void kvnavi_set_position(int group, int position);
void setup_select_page(int page);
void recorder_select_kind(int kind);
int setup_load_defaults();
void debug_read_ini();

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* mainmenu_app_module();
